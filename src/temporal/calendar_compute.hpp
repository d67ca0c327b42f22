// Chinese "Nth weekday of a month" phrases (本月第二个星期三, 下个月最后一个周五, 3个月后的第一个星期一),
// computed by the system itself before the extractor's answer is considered.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "temporal/types.hpp"

namespace quorvane::temporal {

// The fixed pattern, matched against the whole normalized text.
extern const std::string_view calendar_compute_regex;

// A resolution with scope "CalendarCompute" when the text names a period of months, an ordinal and a
// weekday that give an existing day; none otherwise (no pattern match, no period, a year period, an
// unreadable number or weekday, a day that the month does not have, a day outside the supported range).
std::optional<TemporalResolution> try_resolve_calendar_compute(std::string_view normalized,
                                                               const FixedOffsetDateTime& reference,
                                                               TemporalLanguage language, std::string_view timezone);

// Months from the reference month: 本月/这个月 0, 上个月 -1, 下个月 +1, "N个月前" -N, "N个月后" +N.
std::optional<std::int64_t> parse_month_offset(std::string_view period);
// ASCII digits as an unsigned 32-bit number, or Chinese numerals read by the simple positional rules
// (十三 13, 三十 30, 二十五 25; any other run is the value of its first character).
std::optional<std::uint32_t> parse_chinese_number(std::string_view text);
// 日/天 0, 一 1 .. 六 6.
std::optional<std::uint32_t> parse_weekday(std::string_view text);
// The day number of the `ordinal`-th (-1: last) `weekday` (0 = Sunday) of the month; none when the
// month has no such day or the ordinal is 0 or below -1.
std::optional<std::int64_t> nth_weekday_of_month(std::int64_t year, std::int32_t month, std::uint32_t weekday,
                                                 std::int64_t ordinal);

}  // namespace quorvane::temporal
