// Fuzz target: the request-line parser must never crash, hang or leak on any input, and whatever it
// accepts must answer with a well-formed line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli_core/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto request = quorvane::cli_core::parse_request(line);
  if (request) {
    auto answer = quorvane::cli_core::Response::ok(request->id, request->method).to_line();
    if (answer.empty() || answer.front() != '{' || answer.back() != '}') __builtin_trap();
  } else {
    auto answer = quorvane::cli_core::Response::err(std::nullopt, -2, "invalid JSON: " + request.error()).to_line();
    if (answer.find('\n') != std::string::npos) __builtin_trap();
  }
  return 0;
}
