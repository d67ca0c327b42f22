// Holiday dates: fixed-date ones, rule-based ones (the Easter cycle, the US federal and UK bank holidays
// that fall on a given weekday, Thanksgiving and the days around it, Mother's and Father's Day), the
// Chinese lunisolar festivals (months from ICU's Chinese calendar, opened on first use, each starting on
// the China Standard Time day of its accurately computed new moon) and the 24 solar terms (the China
// Standard Time day on which the sun's apparent longitude reaches the term's angle).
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
  // The Easter cycle, counted from Easter Sunday.
  AshWednesday,    // 46 days before
  PalmSunday,      // 7 days before
  MaundyThursday,  // 3 days before
  GoodFriday,      // 2 days before
  EasterMonday,    // 1 day after
  Ascension,       // 39 days after (a Thursday)
  Pentecost,       // Whit Sunday, 49 days after
  WhitMonday,      // 50 days after
  // United States and United Kingdom.
  MartinLutherKingDay,  // third Monday of January
  PresidentsDay,        // Washington's Birthday: third Monday of February
  MemorialDay,          // last Monday of May
  IndependenceDay,      // 4 July
  LaborDay,             // first Monday of September
  ColumbusDay,          // second Monday of October
  VeteransDay,          // 11 November
  BlackFriday,          // the day after Thanksgiving
  CyberMonday,          // the Monday after Thanksgiving
  BoxingDay,            // 26 December
  EarlyMayBankHoliday,  // first Monday of May
  SpringBankHoliday,    // last Monday of May
  SummerBankHoliday,    // last Monday of August
  // The other 23 solar terms (Qingming above is the 24th), by the sun's apparent longitude.
  Xiaohan,      // 小寒 285 degrees (early January)
  Dahan,        // 大寒 300
  Lichun,       // 立春 315
  Yushui,       // 雨水 330
  Jingzhe,      // 惊蛰 345
  Chunfen,      // 春分 0 (the March equinox)
  Guyu,         // 谷雨 30
  Lixia,        // 立夏 45
  Xiaoman,      // 小满 60
  Mangzhong,    // 芒种 75
  Xiazhi,       // 夏至 90 (the June solstice)
  Xiaoshu,      // 小暑 105
  Dashu,        // 大暑 120
  Liqiu,        // 立秋 135
  Chushu,       // 处暑 150
  Bailu,        // 白露 165
  Qiufen,       // 秋分 180 (the September equinox)
  Hanlu,        // 寒露 195
  Shuangjiang,  // 霜降 210
  Lidong,       // 立冬 225
  Xiaoxue,      // 小雪 240
  Daxue,        // 大雪 255
  Dongzhi,      // 冬至 270 (the December solstice)
  // More Chinese festivals.
  Hanshi,     // 寒食: the day before Qingming
  Zhongyuan,  // 中元节: lunar 7/15
  Xiayuan,    // 下元节: lunar 10/15
  // The two festivals of the last lunar month belong to the Chinese year that ends in the Gregorian year
  // they are counted in: the ones before the Spring Festival of that year.
  Laba,      // 腊八: lunar 12/8, between late December of the year before and late January
  Xiaonian,  // 小年: lunar 12/23, the northern date (the south keeps 12/24)
  DoubleTenth,  // 双十节: 10 October
  // The Orthodox churches' dates, kept in the Julian calendar and given here as Gregorian days.
  OrthodoxEaster,     // Easter Sunday by the Julian computus
  OrthodoxChristmas,  // 25 December of the Julian calendar (7 January from 1901 to 2100)
  ShroveTuesday,      // Mardi Gras: 47 days before Easter
  GivingTuesday,      // the Tuesday after Thanksgiving
  // More days kept by name on a fixed date.
  StPatricksDay,  // 17 March
  BonfireNight,   // Guy Fawkes Night: 5 November (United Kingdom)
  SinglesDay,     // 双十一: 11 November, the shopping festival
  DoubleTwelve,   // 双十二: 12 December, the shopping festival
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
// Every holiday falls inside its year except Laba, which can fall in the last days of the year before.
// Lunisolar and solar-term results are cached per year; safe to call from any thread.
std::optional<std::int64_t> holiday_in_year(Holiday holiday, std::int64_t year);

// The occurrence `when` names. `reference_day` is the reference date; `year` is the year offset for
// YearOffset and the year for InYear (ignored otherwise). None when that occurrence lies outside the
// supported range.
std::optional<std::int64_t> holiday_day(Holiday holiday, HolidayWhen when, std::int64_t reference_day,
                                        std::int64_t year);

// The Gregorian day of lunar month `month` (1..12; a leap month is never meant), day `day` (1..30) of the
// Chinese year that begins in the Gregorian year `year`; none when that month has no such day, outside
// the supported range, or when ICU cannot be loaded. Safe to call from any thread.
std::optional<std::int64_t> lunar_date(std::int64_t year, int month, int day);

// Easter Sunday of a Gregorian year (any year >= 1).
std::int64_t easter_sunday(std::int64_t year);

// Orthodox Easter Sunday of a year (any year >= 1): the Julian computus, its Julian date given as a
// Gregorian day.
std::int64_t orthodox_easter_sunday(std::int64_t year);

// The moment, as a Julian day in Universal Time, at which the sun's apparent geocentric longitude
// reaches `degrees` (0 <= degrees < 360) in Gregorian year `year` (285 and above: in its January to early
// March, the others from the March equinox to December). Accurate to about a minute for years
// near the present (a truncated planetary theory plus an estimate of the Earth's clock drift).
double solar_longitude_moment(std::int64_t year, double degrees);

// The angle of solar longitude of a solar-term holiday (Qingming, Xiaohan .. Dongzhi); none for others.
std::optional<double> solar_term_degrees(Holiday holiday);

// The moment, as a Julian day in Universal Time, of the new moon (sun and moon at the same apparent
// longitude) nearest to the Julian day `julian_day` (Universal Time). Within about a minute for 1900..2100;
// further out the estimate of the Earth's clock drift dominates the error.
double new_moon_moment(double julian_day);

}  // namespace quorvane::temporal
