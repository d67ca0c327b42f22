// Fuzz target: the event-stream parser gives the same events and the same error however the body is
// split into chunks. The first input byte picks up to seven split points from the bytes after it; the
// rest is the body, parsed whole, in those chunks, and one byte at a time. Small limits bring the line
// and event-data bounds within reach.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/sse.hpp"

namespace {

using quorvane::base::sse::Event;
using quorvane::base::sse::Limits;
using quorvane::base::sse::Parser;

struct Outcome {
  std::vector<Event> events;
  std::string error;  // empty when the body ended cleanly
  bool operator==(const Outcome&) const = default;
};

Outcome run(std::string_view body, const std::vector<std::size_t>& cuts) {
  Parser parser(Limits{.max_line = 64, .max_event_data = 96});
  Outcome out;
  std::size_t at = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t end = i < cuts.size() ? cuts[i] : body.size();
    if (auto r = parser.feed(body.substr(at, end - at), out.events); !r) {
      out.error = r.error();
      return out;
    }
    at = end;
  }
  if (auto r = parser.finish(out.events); !r) out.error = r.error();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t count = std::min<std::size_t>(data[0] % 8, size - 1);
  const std::uint8_t* picks = data + 1;
  const std::string_view body(reinterpret_cast<const char*>(data + 1 + count), size - 1 - count);

  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i < count; ++i) cuts.push_back(body.empty() ? 0 : picks[i] * body.size() / 255);
  std::sort(cuts.begin(), cuts.end());
  std::vector<std::size_t> bytes;
  for (std::size_t i = 1; i < body.size(); ++i) bytes.push_back(i);

  const Outcome whole = run(body, {});
  if (run(body, cuts) != whole) __builtin_trap();
  if (run(body, bytes) != whole) __builtin_trap();
  return 0;
}
