// Holiday dates: a table of the holidays by name, place and rule (a fixed day, a weekday on or after a day, a day
// of the Easter cycle, a lunar day, a solar term), one entry for each way a holiday is kept, and the computations
// behind the rules: Easter by the Gregorian and the Julian computus, the Chinese lunisolar months (from ICU's Chinese
// calendar, opened on first use, each starting on the China Standard Time day of its accurately computed new moon)
// and the 24 solar terms (the China Standard Time day on which the sun's apparent longitude reaches the term's angle).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "temporal/places.hpp"

namespace quorvane::temporal {

// A holiday by the name people call it. Where places keep a holiday of one name on different days (Mother's Day,
// Thanksgiving, Labour Day, National Day), the place says which (see holiday_entry); the comments give the day kept
// where no place says otherwise.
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
  // Days of the places the reader serves.
  MayDay,                // 五一: 1 May, by its date
  EasterSaturday,        // the day before Easter Sunday
  BurnsNight,            // 25 January
  StDavidsDay,           // 1 March
  StGeorgesDay,          // 23 April
  StAndrewsDay,          // 30 November
  RemembranceSunday,     // the second Sunday of November (United Kingdom)
  RemembranceDay,        // 11 November
  StBrigidsDay,          // 1 February
  StBrigidsBankHoliday,  // Ireland: the first Monday of February, or 1 February when that is a Friday
  JuneBankHoliday,       // Ireland: the first Monday of June
  OctoberBankHoliday,    // Ireland: the last Monday of October
  Juneteenth,            // 19 June
  VictoriaDay,           // Canada: the Monday before 25 May
  CanadaDay,             // 1 July
  CivicHoliday,          // Canada: the first Monday of August
  FamilyDay,             // Canada: the third Monday of February
  AustraliaDay,          // 26 January
  AnzacDay,              // 25 April
  KingsBirthday,         // the King's official birthday: the second Monday of June in most of Australia
  MelbourneCup,          // the first Tuesday of November
  WaitangiDay,           // 6 February
  TeachersDay,           // 教师节: 10 September (China)
  YouthDay,              // 青年节: 4 May (China)
  ArmyDay,               // 建军节: 1 August
  PartyFoundingDay,      // 建党节: 1 July
  TreePlantingDay,       // 植树节: 12 March
  BuddhasBirthday,       // 佛诞: lunar 4/8
  EstablishmentDay,      // 香港回归纪念日: 1 July (Hong Kong)
  PeaceMemorialDay,      // 和平纪念日: 28 February (Taiwan)
  MotheringSunday,       // the fourth Sunday of Lent, Mother's Day in the United Kingdom and Ireland
};

// The names a holiday is called by, one entry per holiday: the names said alone ("christmas", "圣诞节"; Chinese ones in
// simplified characters, to which traditional ones are folded) and, in English, the names said only after a
// preposition, a direction or with a year ("new year"), each list separated by '|'. An English name written with an
// apostrophe stands for its spellings with a typographic apostrophe and without one ("mother’s day", "mothers day").
struct HolidayNames {
  Holiday holiday;
  std::string_view names;
  std::string_view short_names = {};
};
std::span<const HolidayNames> holiday_names();

// Which occurrence of a holiday a phrase names, relative to the reference day.
enum class HolidayWhen : std::uint8_t {
  OnOrAfter,   // the next one, the reference day included ("Christmas", "春节")
  After,       // the next one strictly after the reference day ("next Christmas")
  Before,      // the last one strictly before the reference day ("last Christmas")
  YearOffset,  // the one in the reference year plus an offset ("明年春节", "Christmas next year")
  InYear,      // the one in a given year ("Christmas 2031", "2030年中秋节")
};

// One entry of the holiday table: a holiday as the places of the entry keep it.
using HolidayEntry = std::uint16_t;

// The entry by which `place` keeps the holiday called `holiday`: the place's own, else the one kept everywhere; none
// when the name belongs to other places only ("King's Birthday" in the United States).
std::optional<HolidayEntry> holiday_entry(Holiday holiday, Place place);

// The entry's day (days since 1970-01-01) in the Gregorian year `year`; none outside years 1..9999, for a day
// outside 0001-01-01..9999-12-31, or for a lunisolar day when ICU cannot be loaded. Every holiday falls inside its
// year except the lunar days of the twelfth month (Laba), which belong to the Chinese year that ends in `year` and
// can fall in the last days of the year before. Lunisolar and solar-term results are cached; safe to call from any
// thread.
std::optional<std::int64_t> entry_in_year(HolidayEntry entry, std::int64_t year);

// The occurrence of the entry that `when` names. `reference_day` is the reference date; `year` is the year offset
// for YearOffset and the year for InYear (ignored otherwise). None when that occurrence lies outside the supported
// range.
std::optional<std::int64_t> entry_day(HolidayEntry entry, HolidayWhen when, std::int64_t reference_day,
                                      std::int64_t year);

// The same for a holiday as `place` keeps it (by default as it is kept everywhere); none where it is not kept.
std::optional<std::int64_t> holiday_in_year(Holiday holiday, std::int64_t year, Place place = Place::Other);
std::optional<std::int64_t> holiday_day(Holiday holiday, HolidayWhen when, std::int64_t reference_day,
                                        std::int64_t year, Place place = Place::Other);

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
