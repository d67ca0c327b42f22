/*
 * Reads a wall-clock text field by field and pins it to the single UTC offset its zone had at that
 * moment. fixed_offset_datetime finds the zone, has parse_reference_time read the text through a
 * RefReader that consumes it from the front, and then asks the zone for the offset. The first
 * failure ends the work and its reason becomes part of the message returned.
 */
#include "temporal/reference.hpp"

#include <cstdint>

#include "base/unicode.hpp"
#include "temporal/calendar.hpp"
#include "temporal/time_zone.hpp"

namespace quorvane::temporal {

namespace {

constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kTooShort = "premature end of input";
constexpr std::string_view kTooLong = "trailing input";
constexpr std::string_view kOutOfRange = "input is out of range";

// A reader over the reference text that mirrors a strftime-style parser: numbers take 1..width ASCII
// digits after optional leading white space; literals must match exactly.
class RefReader {
 public:
  explicit RefReader(std::string_view s) : s_(s) {}

  // Reads up to `width` digits, so "2024-1-5T9:05:00" is accepted. After a sign the width no
  // longer applies and the digits run on to the first non-digit; white space between sign and
  // digits is an error.
  std::expected<std::int64_t, std::string_view> number(std::size_t width, bool signed_field) {
    skip_space();
    if (signed_field && !s_.empty() && (s_.front() == '-' || s_.front() == '+')) {
      const bool negative = s_.front() == '-';
      s_.remove_prefix(1);
      auto v = digits(SIZE_MAX);
      if (!v) return v;
      return negative ? -*v : *v;
    }
    return digits(width);
  }

  std::expected<void, std::string_view> literal(char c) {
    if (s_.empty()) return std::unexpected(kTooShort);
    if (s_.front() != c) return std::unexpected(kInvalid);
    s_.remove_prefix(1);
    return {};
  }

  bool done() const { return s_.empty(); }

 private:
  void skip_space() {
    while (!s_.empty()) {
      // Decode one character; stop at the first that is not White_Space.
      const auto lead = static_cast<unsigned char>(s_.front());
      std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      // A character cut off by the end of the text is left in place, for digits() to reject as
      // invalid.
      if (len > s_.size()) return;
      char32_t cp = 0;
      if (len == 1) {
        cp = lead;
      } else {
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or
        // four bytes. E3 80 80 gives 3, then 0xC0, then 0x3000.
        cp = lead & (0xFF >> (len + 1));
        for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s_[i]) & 0x3F);
      }
      if (!base::unicode::is_white_space(cp)) return;
      s_.remove_prefix(len);
    }
  }

  std::expected<std::int64_t, std::string_view> digits(std::size_t max) {
    if (s_.empty()) return std::unexpected(kTooShort);
    std::int64_t n = 0;
    std::size_t i = 0;
    for (; i < s_.size() && i < max; ++i) {
      const char c = s_[i];
      if (c < '0' || c > '9') break;
      // Overflow is possible only after a sign, where the number of digits has no limit.
      if (__builtin_mul_overflow(n, std::int64_t{10}, &n) || __builtin_add_overflow(n, std::int64_t{c - '0'}, &n)) {
        return std::unexpected(kOutOfRange);
      }
    }
    if (i == 0) return std::unexpected(kInvalid);
    s_.remove_prefix(i);
    return n;
  }

  std::string_view s_;
};

}  // namespace

std::expected<LocalDateTime, std::string> parse_reference_time(std::string_view text) {
  RefReader r(text);
  std::int64_t field[6] = {};
  static constexpr char kSeparators[5] = {'-', '-', 'T', ':', ':'};
  static constexpr std::int64_t kMin[6] = {INT32_MIN, 1, 1, 0, 0, 0};
  static constexpr std::int64_t kMax[6] = {INT32_MAX, 12, 31, 23, 59, 60};
  for (int i = 0; i < 6; ++i) {
    if (i > 0) {
      if (auto lit = r.literal(kSeparators[i - 1]); !lit) return std::unexpected(std::string(lit.error()));
    }
    auto v = r.number(i == 0 ? 4 : 2, i == 0);
    if (!v) return std::unexpected(std::string(v.error()));
    // These bounds look at one field at a time, so 2023-02-30 passes them; the date as a whole is
    // left to checked_day.
    if (*v < kMin[i] || *v > kMax[i]) return std::unexpected(std::string(kOutOfRange));
    field[i] = *v;
  }
  if (!r.done()) return std::unexpected(std::string(kTooLong));
  auto day = checked_day(field[0], field[1], field[2]);
  if (!day) return std::unexpected(std::string(kOutOfRange));
  LocalDateTime t;
  t.days = *day;
  const bool leap = field[5] == 60;
  // Second 60 is stored as second 59 plus a full second of nanoseconds, so 23:59:60 gives secs
  // 86399 and stays within its day.
  t.secs = static_cast<std::int32_t>(field[3] * 3600 + field[4] * 60 + (leap ? 59 : field[5]));
  t.nanos = leap ? 1'000'000'000 : 0;
  return t;
}

std::expected<FixedOffsetDateTime, std::string> fixed_offset_datetime(std::string_view timezone,
                                                                      std::string_view reference_time) {
  auto zone = locate_zone(timezone);
  if (!zone) {
    return std::unexpected("invalid timezone " + std::string(timezone) + ": failed to parse timezone");
  }
  auto local = parse_reference_time(reference_time);
  if (!local) {
    return std::unexpected("invalid datetime " + std::string(reference_time) + ": " + local.error());
  }
  // Only days and seconds take part, so a leap second gets the offset of second 59.
  const TimeZone::LocalInfo info = (*zone)->resolve_local(local->days * 86400 + local->secs);
  if (info.kind != TimeZone::LocalKind::unique) {
    return std::unexpected("ambiguous local datetime " + std::string(reference_time) + " for timezone " +
                           std::string(timezone));
  }
  return FixedOffsetDateTime{*local, info.offset};
}

}  // namespace quorvane::temporal
