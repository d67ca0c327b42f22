// Holiday dates: fixed-date ones, rule-based ones (Easter, Thanksgiving, Mother's and Father's Day), the
// Chinese lunisolar festivals (months from ICU's Chinese calendar, opened on first use, each starting on
// the China Standard Time day of its accurately computed new moon) and Qingming (the day the sun's
// apparent longitude reaches 15 degrees, in China Standard Time).
#pragma once

#include <cstdint>
#include <optional>

namespace quorvane::temporal {

enum class Holiday : std::uint8_t {
  NewYearsDay,       // 1 January (also 元旦)
  ValentinesDay,     // 14 February
  WomensDay,         // 8 March
  LabourDay,         // 1 May
  ChildrensDay,      // 1 June
  NationalDay,       // 1 October (China)
  Halloween,         // 31 October
  ChristmasEve,      // 24 December
  Christmas,         // 25 December
  NewYearsEve,       // 31 December
  Thanksgiving,      // fourth Thursday of November (United States)
  MothersDay,        // second Sunday of May
  FathersDay,        // third Sunday of June
  Easter,            // Easter Sunday, Gregorian computus
  Qingming,          // solar term at 15 degrees of solar longitude
  LunarNewYearsEve,  // 除夕: the day before the Spring Festival
  SpringFestival,    // 春节: lunar 1/1
  LanternFestival,   // 元宵节: lunar 1/15
  DragonBoat,        // 端午节: lunar 5/5
  Qixi,              // 七夕: lunar 7/7
  MidAutumn,         // 中秋节: lunar 8/15
  DoubleNinth,       // 重阳节: lunar 9/9
};

// Which occurrence of a holiday a phrase names, relative to the reference day.
enum class HolidayWhen : std::uint8_t {
  OnOrAfter,   // the next one, the reference day included ("Christmas", "春节")
  After,       // the next one strictly after the reference day ("next Christmas")
  Before,      // the last one strictly before the reference day ("last Christmas")
  YearOffset,  // the one in the reference year plus an offset ("明年春节", "Christmas next year")
  InYear,      // the one in a given year ("Christmas 2031", "2030年中秋节")
};

// The holiday's day (days since 1970-01-01) in the Gregorian year `year`; none outside years 1..9999,
// for a day outside 0001-01-01..9999-12-31, or for a lunisolar festival when ICU cannot be loaded.
// Lunisolar results are cached per year; safe to call from any thread.
std::optional<std::int64_t> holiday_in_year(Holiday holiday, std::int64_t year);

// The occurrence `when` names. `reference_day` is the reference date; `year` is the year offset for
// YearOffset and the year for InYear (ignored otherwise). None when that occurrence lies outside the
// supported range.
std::optional<std::int64_t> holiday_day(Holiday holiday, HolidayWhen when, std::int64_t reference_day,
                                        std::int64_t year);

// Easter Sunday of a Gregorian year (any year >= 1).
std::int64_t easter_sunday(std::int64_t year);

// The moment, as a Julian day in Universal Time, at which the sun's apparent geocentric longitude
// reaches `degrees` (0 <= degrees < 360) in Gregorian year `year`. Accurate to about a minute for years
// near the present (a truncated planetary theory plus an estimate of the Earth's clock drift).
double solar_longitude_moment(std::int64_t year, double degrees);

// The moment, as a Julian day in Universal Time, of the new moon (sun and moon at the same apparent
// longitude) nearest to the Julian day `julian_day` (Universal Time). Within about a minute for 1900..2100;
// further out the estimate of the Earth's clock drift dominates the error.
double new_moon_moment(double julian_day);

}  // namespace quorvane::temporal
