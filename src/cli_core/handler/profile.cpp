#include "cli_core/handler/profile.hpp"

#include <array>

namespace quorvane::cli_core::handler {

bool allows_method(RuntimeProfile profile, std::string_view method) {
  if (profile == RuntimeProfile::Local) return true;
  static constexpr std::array<std::string_view, 9> kExact = {
      "ping",         "version",        "tool.list",          "tool.update", "tool.execute",
      "tool.respond", "agent.cancel",   "request.cancel",     "permission.respond",
  };
  static constexpr std::array<std::string_view, 3> kPrefixes = {"agent.", "session.", "temporal."};
  for (auto name : kExact) {
    if (method == name) return true;
  }
  for (auto prefix : kPrefixes) {
    if (method.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace quorvane::cli_core::handler
