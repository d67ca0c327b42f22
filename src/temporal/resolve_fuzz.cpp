// Fuzz target: the time-expression reader. The fuzzer's bytes give the language hint, the reference (day, time of
// day and UTC offset), the zone and the text (made valid UTF-8, as every caller's text is). The reader must answer
// every input without a fault, and answer it the same way when asked again: the matcher keeps its buffers between
// calls, and a second reading must not see anything of the first. The extractor is also asked directly in each
// locale, and every entity it gives must be a piece of the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "temporal/extract/extractor.hpp"
#include "temporal/resolve.hpp"

namespace {

using namespace quorvane::temporal;

constexpr std::string_view kZones[] = {"",           "UTC",           "Asia/Shanghai",   "America/New_York",
                                       "Europe/London", "Australia/Sydney", "Asia/Kolkata", "No/Such_Zone"};
constexpr std::size_t kHeader = 12;

std::int64_t read_int(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v << 8 | p[i];
  return static_cast<std::int64_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeader) return 0;
  const auto hint = static_cast<TemporalLanguage>(data[0] % 4);
  const std::string_view zone = kZones[data[1] % std::size(kZones)];
  FixedOffsetDateTime reference;
  // Days from 1900 to 2100, any second of the day, offsets within a day either way.
  reference.local.days = -25567 + read_int(data + 2, 3) % 73049;
  reference.local.secs = static_cast<std::int32_t>(read_int(data + 5, 3) % 86400);
  reference.offset_seconds = static_cast<std::int32_t>(read_int(data + 8, 3) % 100801) - 50400;
  const bool detected = (data[11] & 1) != 0;
  const std::string text = quorvane::base::unicode::from_utf8_lossy(
      std::string_view(reinterpret_cast<const char*>(data + kHeader), size - kHeader));

  const TemporalResolution first = resolve_temporal(text, reference, zone, hint);
  const TemporalResolution again = resolve_temporal(text, reference, zone, hint);
  if (!(first == again)) __builtin_trap();

  for (const auto locale : {extract::Locale::En, extract::Locale::ZhHans, extract::Locale::ZhHant}) {
    for (const extract::Entity& e : extract::extract(text, locale, reference.local, reference.offset_seconds, zone,
                                                     detected)) {
      if (e.text.empty() || text.find(e.text) == std::string::npos) __builtin_trap();
    }
  }
  return 0;
}
