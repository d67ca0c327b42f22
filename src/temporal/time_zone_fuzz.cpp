// Fuzz target: the reader of compiled zone files and of POSIX TZ rules. Any bytes read as a zone or are
// refused; a zone and a rule answer for every 64-bit instant, the ends of the range included, without
// overflow. Every UTC instant's local time has a reading in the zone with the offset found for it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "temporal/time_zone.hpp"

namespace {

using quorvane::temporal::PosixTzRule;
using quorvane::temporal::TimeZone;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::vector<std::int64_t> instants(std::string_view bytes) {
  std::vector<std::int64_t> out = {
      kMin, kMin + 1, -(std::int64_t{1} << 60) - 1, -1, 0, 1700000000, (std::int64_t{1} << 60) + 1, kMax - 1, kMax};
  // And a few taken from the input itself, so the fuzzer can aim at transitions.
  for (std::size_t at = 0; at + 8 <= bytes.size() && out.size() < 16; at += bytes.size() / 4 + 1) {
    std::int64_t v = 0;
    std::memcpy(&v, bytes.data() + at, 8);
    out.push_back(v);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::int64_t> times = instants(bytes);

  if (auto zone = TimeZone::parse(bytes)) {
    for (const std::int64_t t : times) {
      const std::int32_t offset = zone->offset_at(t);
      if (std::int64_t local = 0; !__builtin_add_overflow(t, std::int64_t{offset}, &local)) {
        if (zone->resolve_local(local).kind == TimeZone::LocalKind::nonexistent) __builtin_trap();
      }
      (void)zone->resolve_local(t);
    }
  }
  if (auto rule = PosixTzRule::parse(bytes)) {
    for (const std::int64_t t : times) {
      const std::int32_t offset = rule->offset_at(t);
      if (offset != rule->std_offset && (!rule->dst_offset || offset != *rule->dst_offset)) __builtin_trap();
    }
  }
  return 0;
}
