// Proleptic Gregorian calendar arithmetic on day numbers (days since 1970-01-01) in 64 bits, and the
// text forms of dates, clock times and weekdays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "temporal/types.hpp"

namespace quorvane::temporal {

struct CivilDate {
  std::int64_t year = 1970;
  std::int32_t month = 1;  // 1 .. 12
  std::int32_t day = 1;    // 1 .. 31
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Day number of a civil date; the date must be valid (see `valid_date`). |year| up to 10^12 is safe.
std::int64_t days_from_civil(std::int64_t year, std::int32_t month, std::int32_t day);
CivilDate civil_from_days(std::int64_t days);
bool is_leap_year(std::int64_t year);
std::int32_t days_in_month(std::int64_t year, std::int32_t month);
bool valid_date(std::int64_t year, std::int32_t month, std::int32_t day);
// True when the day lies in the supported range 0001-01-01 .. 9999-12-31.
bool day_in_range(std::int64_t days);
// The day number of a civil date when it is valid and in range.
std::optional<std::int64_t> checked_day(std::int64_t year, std::int64_t month, std::int64_t day);

// 0 = Sunday .. 6 = Saturday.
std::int32_t weekday_of(std::int64_t days);
// The Monday that starts the ISO-8601 week holding `days`.
std::int64_t monday_of(std::int64_t days);

// Adds whole months (64-bit, any size), keeping the day of month and clamping it to the target month's
// length (Jan 31 + 1 month = Feb 28/29). None when the result leaves the supported range.
std::optional<std::int64_t> add_months(std::int64_t days, std::int64_t months);
// Adds days with overflow and range checks.
std::optional<std::int64_t> add_days(std::int64_t days, std::int64_t delta);
// Adds seconds to a date-time with overflow and range checks.
std::optional<LocalDateTime> add_seconds(const LocalDateTime& t, std::int64_t delta);

// "%Y-%m-%d", "%H:%M" and "%A" (English weekday name) of a local date-time.
std::string format_date(const LocalDateTime& t);
std::string format_time(const LocalDateTime& t);
std::string format_weekday(const LocalDateTime& t);

}  // namespace quorvane::temporal
