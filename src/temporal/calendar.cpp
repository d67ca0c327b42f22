/*
 * Converts between civil dates and day numbers, and builds range-checked date arithmetic, weekday
 * look-up and text output on those conversions. Month steps go from day number to civil date and
 * back, while second steps carry whole days into the day step, which holds the range check.
 * Divisions whose operand may be negative round down, so days before 1970 follow the same formulas
 * as later ones. The functions keep no state between calls.
 */
#include "temporal/calendar.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace quorvane::temporal {

namespace {

// C++ division truncates toward zero; this rounds down, so floor_mod with a positive divisor is
// never negative: -1 by 7 gives quotient -1 and remainder 6.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

void append_padded(std::string& out, std::int64_t v, int width) {
  char buf[24];
  int n = 0;
  // Negating in unsigned arithmetic keeps the magnitude of the smallest 64-bit value
  // representable.
  std::uint64_t u = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0) out.push_back('-');
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

}  // namespace

// Howard Hinnant's days_from_civil / civil_from_days, widened to 64 bits.
std::int64_t days_from_civil(std::int64_t y, std::int32_t m, std::int32_t d) {
  // Years are counted from March, which puts the leap day at the end: January and February belong
  // to the year before.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (m + 9) % 12;
  // With March as 0, (153 * mp + 2) / 5 is the number of days before the month: 31 for April, 61
  // for May.
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 moves the origin from 0000-03-01 to 1970-01-01. For 1970-01-01 the terms are 4 * 146097
  // + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Removes the leap days before dividing by 365; the last term keeps the era's final day, 146096,
  // in year 399 instead of 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<std::int32_t>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<std::int32_t>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

bool is_leap_year(std::int64_t y) { return floor_mod(y, 4) == 0 && (floor_mod(y, 100) != 0 || floor_mod(y, 400) == 0); }

std::int32_t days_in_month(std::int64_t year, std::int32_t month) {
  static constexpr std::array<std::int32_t, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[static_cast<std::size_t>(month - 1)];
}

// The month test comes first because days_in_month indexes a table with it.
bool valid_date(std::int64_t year, std::int32_t month, std::int32_t day) {
  return month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

bool day_in_range(std::int64_t days) { return days >= kMinDay && days <= kMaxDay; }

std::optional<std::int64_t> checked_day(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Bounds are tested in 64 bits before the casts, so a huge month cannot wrap into a valid one.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  if (!valid_date(year, static_cast<std::int32_t>(month), static_cast<std::int32_t>(day))) return std::nullopt;
  return days_from_civil(year, static_cast<std::int32_t>(month), static_cast<std::int32_t>(day));
}

// Day 0 was a Thursday, hence + 4; monday_of uses + 3 to count the days since Monday.
std::int32_t weekday_of(std::int64_t days) { return static_cast<std::int32_t>(floor_mod(days + 4, 7)); }

std::int64_t monday_of(std::int64_t days) { return days - floor_mod(days + 3, 7); }

std::optional<std::int64_t> add_months(std::int64_t days, std::int64_t months) {
  const CivilDate c = civil_from_days(days);
  std::int64_t index = 0;  // months since year 0, January
  if (__builtin_mul_overflow(c.year, std::int64_t{12}, &index) ||
      __builtin_add_overflow(index, std::int64_t{c.month - 1}, &index) ||
      __builtin_add_overflow(index, months, &index)) {
    return std::nullopt;
  }
  const std::int64_t year = floor_div(index, 12);
  const auto month = static_cast<std::int32_t>(floor_mod(index, 12) + 1);
  if (year < 1 || year > 9999) return std::nullopt;
  // 2023-01-31 plus one month has index 24277, giving year 2023, month 2, and day 31 cut to 28.
  const std::int32_t day = std::min(c.day, days_in_month(year, month));
  return days_from_civil(year, month, day);
}

std::optional<std::int64_t> add_days(std::int64_t days, std::int64_t delta) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(days, delta, &out) || !day_in_range(out)) return std::nullopt;
  return out;
}

std::optional<LocalDateTime> add_seconds(const LocalDateTime& t, std::int64_t delta) {
  std::int64_t total = 0;
  if (__builtin_add_overflow(std::int64_t{t.secs}, delta, &total)) return std::nullopt;
  // Floor division borrows from the day: secs 30 with delta -60 totals -30, which is the previous
  // day at 86370 seconds.
  auto day = add_days(t.days, floor_div(total, 86400));
  if (!day) return std::nullopt;
  return LocalDateTime{*day, static_cast<std::int32_t>(floor_mod(total, 86400)), t.nanos};
}

std::string format_date(const LocalDateTime& t) {
  const CivilDate c = civil_from_days(t.days);
  if (c.year >= 0 && c.year <= 9999) {
    // Every answer formats its dates: the common years are written straight into their ten characters.
    const auto y = static_cast<int>(c.year);
    const char out[10] = {static_cast<char>('0' + y / 1000),      static_cast<char>('0' + y / 100 % 10),
                          static_cast<char>('0' + y / 10 % 10),   static_cast<char>('0' + y % 10),
                          '-',
                          static_cast<char>('0' + c.month / 10),  static_cast<char>('0' + c.month % 10),
                          '-',
                          static_cast<char>('0' + c.day / 10),    static_cast<char>('0' + c.day % 10)};
    return std::string(out, sizeof out);
  }
  std::string out;
  // The sign precedes the padding, so year -5 prints as -0005.
  append_padded(out, c.year, 4);
  out.push_back('-');
  append_padded(out, c.month, 2);
  out.push_back('-');
  append_padded(out, c.day, 2);
  return out;
}

std::string format_time(const LocalDateTime& t) {
  const int h = t.secs / 3600, m = t.secs / 60 % 60;
  if (t.secs >= 0 && h < 100) {
    const char out[5] = {static_cast<char>('0' + h / 10), static_cast<char>('0' + h % 10), ':',
                         static_cast<char>('0' + m / 10), static_cast<char>('0' + m % 10)};
    return std::string(out, sizeof out);
  }
  std::string out;
  append_padded(out, h, 2);
  out.push_back(':');
  append_padded(out, m, 2);
  return out;
}

std::string format_weekday(const LocalDateTime& t) {
  static constexpr std::array<std::string_view, 7> kNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                             "Thursday", "Friday", "Saturday"};
  return std::string(kNames[static_cast<std::size_t>(weekday_of(t.days))]);
}

}  // namespace quorvane::temporal
