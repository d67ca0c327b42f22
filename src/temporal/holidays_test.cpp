#include "temporal/holidays.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "temporal/calendar.hpp"

namespace quorvane::temporal {
namespace {

std::string date_of(std::optional<std::int64_t> day) {
  if (!day) return "none";
  return format_date(LocalDateTime{*day, 0, 0});
}

std::int64_t day_of(const char* ymd) {
  int y = 0, m = 0, d = 0;
  EXPECT_EQ(std::sscanf(ymd, "%d-%d-%d", &y, &m, &d), 3) << ymd;
  return days_from_civil(y, m, d);
}

TEST(Holidays, DatesInAYear) {
  struct Case {
    Holiday holiday;
    std::int64_t year;
    const char* date;
  };
  const Case cases[] = {
      // Fixed dates, at both ends of the supported range too.
      {Holiday::NewYearsDay, 1, "0001-01-01"},
      {Holiday::NewYearsEve, 9999, "9999-12-31"},
      {Holiday::ValentinesDay, 2024, "2024-02-14"},
      {Holiday::NationalDay, 2030, "2030-10-01"},
      // Rule-based: first weekday of the month before, on and after the first day of the month.
      {Holiday::Thanksgiving, 2024, "2024-11-28"},
      {Holiday::Thanksgiving, 2025, "2025-11-27"},
      {Holiday::Thanksgiving, 2018, "2018-11-22"},  // 1 November a Thursday: the earliest
      {Holiday::Thanksgiving, 2019, "2019-11-28"},  // 1 November a Friday: the latest
      {Holiday::MothersDay, 2024, "2024-05-12"},
      {Holiday::MothersDay, 2022, "2022-05-08"},  // 1 May a Sunday
      {Holiday::FathersDay, 2024, "2024-06-16"},
      {Holiday::FathersDay, 2025, "2025-06-15"},
      // Easter, its extreme dates included.
      {Holiday::Easter, 2024, "2024-03-31"},
      {Holiday::Easter, 2025, "2025-04-20"},
      {Holiday::Easter, 2008, "2008-03-23"},
      {Holiday::Easter, 1818, "1818-03-22"},
      {Holiday::Easter, 2285, "2285-03-22"},
      {Holiday::Easter, 1943, "1943-04-25"},
      {Holiday::Easter, 2038, "2038-04-25"},
      {Holiday::Easter, 2000, "2000-04-23"},
      // Orthodox Easter (Julian computus, given as the Gregorian day): a week or five later, or the same day.
      {Holiday::OrthodoxEaster, 2021, "2021-05-02"},
      {Holiday::OrthodoxEaster, 2023, "2023-04-16"},
      {Holiday::OrthodoxEaster, 2024, "2024-05-05"},
      {Holiday::OrthodoxEaster, 2025, "2025-04-20"},
      {Holiday::OrthodoxEaster, 2010, "2010-04-04"},
      // Julian 25 December: 7 January until the Julian calendar gains another day on 1 March 2100.
      {Holiday::OrthodoxChristmas, 2026, "2026-01-07"},
      {Holiday::OrthodoxChristmas, 2100, "2100-01-07"},
      {Holiday::OrthodoxChristmas, 2101, "2101-01-08"},
      // Chinese calendar, including years with a leap month before the festival (2023: leap 2nd month,
      // 2025: leap 6th month) and a festival that falls in January.
      {Holiday::SpringFestival, 2024, "2024-02-10"},
      {Holiday::SpringFestival, 2025, "2025-01-29"},
      {Holiday::SpringFestival, 2026, "2026-02-17"},
      {Holiday::SpringFestival, 2023, "2023-01-22"},
      {Holiday::SpringFestival, 1900, "1900-01-31"},
      {Holiday::LunarNewYearsEve, 2024, "2024-02-09"},
      {Holiday::LunarNewYearsEve, 2025, "2025-01-28"},
      {Holiday::LanternFestival, 2024, "2024-02-24"},
      {Holiday::LanternFestival, 2025, "2025-02-12"},
      {Holiday::DragonBoat, 2023, "2023-06-22"},
      {Holiday::DragonBoat, 2024, "2024-06-10"},
      {Holiday::DragonBoat, 2025, "2025-05-31"},
      {Holiday::Qixi, 2024, "2024-08-10"},
      {Holiday::Qixi, 2025, "2025-08-29"},
      {Holiday::MidAutumn, 2020, "2020-10-01"},
      {Holiday::MidAutumn, 2023, "2023-09-29"},
      {Holiday::MidAutumn, 2024, "2024-09-17"},
      {Holiday::MidAutumn, 2025, "2025-10-06"},
      {Holiday::DoubleNinth, 2024, "2024-10-11"},
      {Holiday::DoubleNinth, 2025, "2025-10-29"},
      {Holiday::SpringFestival, 2028, "2028-01-26"},
      {Holiday::MidAutumn, 2026, "2026-09-25"},
      // Months whose new moon falls within minutes of midnight China time, where ICU's own new moons
      // land on the wrong day. 2027: 6 February 23:56 (ICU: the 7th).
      {Holiday::SpringFestival, 2027, "2027-02-06"},
      {Holiday::LunarNewYearsEve, 2027, "2027-02-05"},
      {Holiday::LanternFestival, 2027, "2027-02-20"},
      {Holiday::SpringFestival, 2030, "2030-02-03"},  // 3 February 00:07 (ICU: the 2nd)
      {Holiday::LunarNewYearsEve, 2030, "2030-02-02"},
      {Holiday::SpringFestival, 1954, "1954-02-03"},  // 3 February 23:55 (ICU: the 4th)
      {Holiday::Qixi, 2012, "2012-08-23"},            // 17 August 23:54 (ICU: the 18th)
      // Near midnight too, and ICU's day already right: 17 February 1988 23:54, 21 January 1966 23:46.
      {Holiday::SpringFestival, 1988, "1988-02-17"},
      {Holiday::SpringFestival, 1966, "1966-01-21"},
      // Before 1929 the day is Beijing's mean time: 4 February 1916 00:05 in UTC+8 is 3 February 23:51.
      {Holiday::SpringFestival, 1916, "1916-02-03"},
      // 28 September 2057 23:59:58: too close to midnight to overrule ICU's day (the 29th).
      {Holiday::DoubleNinth, 2057, "2057-10-07"},
      // Qingming falls on 4 or 5 April in these years.
      {Holiday::Qingming, 2008, "2008-04-04"},
      {Holiday::Qingming, 2019, "2019-04-05"},
      {Holiday::Qingming, 2020, "2020-04-04"},
      {Holiday::Qingming, 2023, "2023-04-05"},
      {Holiday::Qingming, 2024, "2024-04-04"},
      {Holiday::Qingming, 2025, "2025-04-04"},
      // The Easter cycle, counted from Easter Sunday (2026: 5 April; 2024: 31 March).
      {Holiday::AshWednesday, 2026, "2026-02-18"},
      {Holiday::PalmSunday, 2026, "2026-03-29"},
      {Holiday::MaundyThursday, 2026, "2026-04-02"},
      {Holiday::GoodFriday, 2026, "2026-04-03"},
      {Holiday::EasterMonday, 2026, "2026-04-06"},
      {Holiday::Ascension, 2026, "2026-05-14"},
      {Holiday::Pentecost, 2026, "2026-05-24"},
      {Holiday::WhitMonday, 2026, "2026-05-25"},
      {Holiday::AshWednesday, 2024, "2024-02-14"},
      {Holiday::GoodFriday, 2024, "2024-03-29"},
      {Holiday::EasterMonday, 2024, "2024-04-01"},  // across the end of March
      {Holiday::Ascension, 2024, "2024-05-09"},
      {Holiday::Pentecost, 2024, "2024-05-19"},
      {Holiday::AshWednesday, 2285, "2285-02-04"},  // the earliest Easter
      {Holiday::WhitMonday, 2038, "2038-06-14"},    // the latest Easter
      // United States and United Kingdom, with months starting on the holiday's weekday and just after it.
      {Holiday::MartinLutherKingDay, 2026, "2026-01-19"},
      {Holiday::MartinLutherKingDay, 2024, "2024-01-15"},  // 1 January a Monday: the earliest
      {Holiday::MartinLutherKingDay, 2030, "2030-01-21"},  // 1 January a Tuesday: the latest
      {Holiday::PresidentsDay, 2026, "2026-02-16"},
      {Holiday::PresidentsDay, 2024, "2024-02-19"},
      {Holiday::MemorialDay, 2026, "2026-05-25"},
      {Holiday::MemorialDay, 2021, "2021-05-31"},  // 31 May a Monday
      {Holiday::MemorialDay, 2022, "2022-05-30"},
      {Holiday::IndependenceDay, 2026, "2026-07-04"},
      {Holiday::LaborDay, 2026, "2026-09-07"},
      {Holiday::LaborDay, 2025, "2025-09-01"},  // 1 September a Monday
      {Holiday::ColumbusDay, 2026, "2026-10-12"},
      {Holiday::ColumbusDay, 2024, "2024-10-14"},
      {Holiday::VeteransDay, 2026, "2026-11-11"},
      {Holiday::Thanksgiving, 2026, "2026-11-26"},
      {Holiday::BlackFriday, 2026, "2026-11-27"},
      {Holiday::CyberMonday, 2026, "2026-11-30"},
      {Holiday::BlackFriday, 2024, "2024-11-29"},
      {Holiday::CyberMonday, 2024, "2024-12-02"},  // in December
      {Holiday::BoxingDay, 2026, "2026-12-26"},
      {Holiday::EarlyMayBankHoliday, 2024, "2024-05-06"},
      {Holiday::EarlyMayBankHoliday, 2023, "2023-05-01"},  // 1 May a Monday
      {Holiday::SpringBankHoliday, 2024, "2024-05-27"},
      {Holiday::SpringBankHoliday, 2025, "2025-05-26"},
      {Holiday::SummerBankHoliday, 2024, "2024-08-26"},
      {Holiday::SummerBankHoliday, 2026, "2026-08-31"},  // 31 August a Monday
      // The solar terms of 2024 in China Standard Time; the two after New Year are that January's.
      {Holiday::Xiaohan, 2024, "2024-01-06"},
      {Holiday::Dahan, 2024, "2024-01-20"},
      {Holiday::Lichun, 2024, "2024-02-04"},
      {Holiday::Yushui, 2024, "2024-02-19"},
      {Holiday::Jingzhe, 2024, "2024-03-05"},
      {Holiday::Chunfen, 2024, "2024-03-20"},
      {Holiday::Guyu, 2024, "2024-04-19"},
      {Holiday::Lixia, 2024, "2024-05-05"},
      {Holiday::Xiaoman, 2024, "2024-05-20"},
      {Holiday::Mangzhong, 2024, "2024-06-05"},
      {Holiday::Xiazhi, 2024, "2024-06-21"},  // 20 June 20:51 UTC
      {Holiday::Xiaoshu, 2024, "2024-07-06"},
      {Holiday::Dashu, 2024, "2024-07-22"},
      {Holiday::Liqiu, 2024, "2024-08-07"},
      {Holiday::Chushu, 2024, "2024-08-22"},
      {Holiday::Bailu, 2024, "2024-09-07"},
      {Holiday::Qiufen, 2024, "2024-09-22"},
      {Holiday::Hanlu, 2024, "2024-10-08"},
      {Holiday::Shuangjiang, 2024, "2024-10-23"},
      {Holiday::Lidong, 2024, "2024-11-07"},
      {Holiday::Xiaoxue, 2024, "2024-11-22"},
      {Holiday::Daxue, 2024, "2024-12-06"},
      {Holiday::Dongzhi, 2024, "2024-12-21"},
      {Holiday::Lichun, 2025, "2025-02-03"},
      {Holiday::Dongzhi, 2023, "2023-12-22"},  // 22 December 03:27 UTC
      {Holiday::Hanshi, 2024, "2024-04-03"},
      {Holiday::Hanshi, 2023, "2023-04-04"},
      // More lunisolar festivals. Laba and Xiaonian belong to the Chinese year ending in the given year;
      // the Laba of 2023 falls on 30 December 2022 (the 12th month began on 23 December).
      {Holiday::Zhongyuan, 2024, "2024-08-18"},
      {Holiday::Zhongyuan, 2025, "2025-09-06"},  // after the leap 6th month
      {Holiday::Xiayuan, 2024, "2024-11-15"},
      {Holiday::Laba, 2024, "2024-01-18"},
      {Holiday::Laba, 2025, "2025-01-07"},
      {Holiday::Laba, 2023, "2022-12-30"},
      {Holiday::Laba, 2022, "2022-01-10"},
      {Holiday::Xiaonian, 2023, "2023-01-14"},
      {Holiday::Xiaonian, 2024, "2024-02-02"},
      {Holiday::Xiaonian, 2025, "2025-01-22"},
      {Holiday::Xiaonian, 2026, "2026-02-10"},
      // Outside years 1..9999 there is nothing.
      {Holiday::Christmas, 0, "none"},
      {Holiday::Christmas, 10000, "none"},
      {Holiday::MidAutumn, 10000, "none"},
      {Holiday::Dongzhi, 10000, "none"},
      // So far ahead the calendar year has drifted against the seasons: the 小寒 of 9999 is the one at
      // its end, not the one that fell on 31 December 9998.
      {Holiday::Xiaohan, 9999, "9999-12-31"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(date_of(holiday_in_year(c.holiday, c.year)), c.date)
        << "holiday " << static_cast<int>(c.holiday) << " in " << c.year;
  }
}

// The solar-longitude computation behind Qingming, checked where its moments are well known: the March
// equinoxes (longitude 0) in Universal Time, to within two minutes.
TEST(Holidays, SolarLongitudeMatchesKnownEquinoxes) {
  struct Case {
    std::int64_t year;
    int month, day, hour, minute;
  };
  const Case cases[] = {
      {2000, 3, 20, 7, 35}, {2004, 3, 20, 6, 49},  {2007, 3, 21, 0, 7},   {2012, 3, 20, 5, 14},
      {2016, 3, 20, 4, 30}, {2019, 3, 20, 21, 58}, {2020, 3, 20, 3, 50},  {2023, 3, 20, 21, 24},
      {2024, 3, 20, 3, 6},  {2025, 3, 20, 9, 1},
  };
  for (const Case& c : cases) {
    const double expected = 2440587.5 + static_cast<double>(days_from_civil(c.year, c.month, c.day)) +
                            (c.hour * 60 + c.minute) / 1440.0;
    EXPECT_NEAR(solar_longitude_moment(c.year, 0.0), expected, 2.0 / 1440.0) << c.year;
  }
}

// The solstices and the September equinox, in Universal Time to within two minutes, and the solar terms
// after New Year, which fall in the January and February of the year asked for.
TEST(Holidays, SolarLongitudeMatchesKnownSolsticesAndTerms) {
  struct Case {
    std::int64_t year;
    double degrees;
    int month, day, hour, minute;
  };
  const Case cases[] = {
      {2023, 90, 6, 21, 14, 58},  {2023, 180, 9, 23, 6, 50},  {2023, 270, 12, 22, 3, 27},
      {2024, 90, 6, 20, 20, 51},  {2024, 180, 9, 22, 12, 44}, {2024, 270, 12, 21, 9, 21},
      {2025, 90, 6, 21, 2, 42},   {2025, 180, 9, 22, 18, 19}, {2025, 270, 12, 21, 15, 3},
  };
  for (const Case& c : cases) {
    const double expected = 2440587.5 + static_cast<double>(days_from_civil(c.year, c.month, c.day)) +
                            (c.hour * 60 + c.minute) / 1440.0;
    EXPECT_NEAR(solar_longitude_moment(c.year, c.degrees), expected, 2.0 / 1440.0) << c.year << " " << c.degrees;
  }
  // Every term in every year: in that year, in the order of the seasons from 小寒 (285 degrees) to 冬至
  // (270), 14 to 17 days apart, and on the China Standard Time day of its moment.
  const Holiday terms[] = {Holiday::Xiaohan, Holiday::Dahan,   Holiday::Lichun,  Holiday::Yushui,
                           Holiday::Jingzhe, Holiday::Chunfen, Holiday::Qingming, Holiday::Guyu,
                           Holiday::Lixia,   Holiday::Xiaoman, Holiday::Mangzhong, Holiday::Xiazhi,
                           Holiday::Xiaoshu, Holiday::Dashu,   Holiday::Liqiu,   Holiday::Chushu,
                           Holiday::Bailu,   Holiday::Qiufen,  Holiday::Hanlu,   Holiday::Shuangjiang,
                           Holiday::Lidong,  Holiday::Xiaoxue, Holiday::Daxue,   Holiday::Dongzhi};
  for (const std::int64_t year : {1, 1900, 2000, 2024, 2032, 2100, 3000, 5000}) {
    std::optional<std::int64_t> previous;
    for (std::size_t i = 0; i < std::size(terms); ++i) {
      const auto degrees = solar_term_degrees(terms[i]);
      ASSERT_TRUE(degrees.has_value());
      EXPECT_DOUBLE_EQ(*degrees, std::fmod(285.0 + 15.0 * static_cast<double>(i), 360.0));
      const auto day = holiday_in_year(terms[i], year);
      ASSERT_TRUE(day.has_value()) << year << " term " << i;
      EXPECT_EQ(civil_from_days(*day).year, year) << " term " << i;
      const double local = solar_longitude_moment(year, *degrees) + 8.0 / 24 - 2440587.5;
      EXPECT_EQ(*day, static_cast<std::int64_t>(std::floor(local))) << year << " term " << i;
      if (previous) {
        EXPECT_GE(*day - *previous, 14) << year << " term " << i;
        EXPECT_LE(*day - *previous, 17) << year << " term " << i;
      }
      previous = day;
    }
  }
  EXPECT_FALSE(solar_term_degrees(Holiday::Easter).has_value());
  EXPECT_FALSE(solar_term_degrees(Holiday::Hanshi).has_value());
}

// The new moons that start the lunar months, against published moments in Universal Time (to the minute,
// so within a minute here), found from anywhere in the half month on either side.
TEST(Holidays, NewMoonMatchesKnownMoments) {
  struct Case {
    std::int64_t year;
    int month, day, hour, minute;
  };
  const Case cases[] = {
      {1977, 2, 18, 3, 37},  {2000, 1, 6, 18, 14}, {2017, 8, 21, 18, 30}, {2024, 2, 9, 22, 59},  {2024, 4, 8, 18, 21},
      {2025, 1, 29, 12, 36}, {2026, 2, 17, 12, 1}, {2027, 2, 6, 15, 56},  {2028, 1, 26, 15, 12},
  };
  for (const Case& c : cases) {
    const double expected =
        2440587.5 + static_cast<double>(days_from_civil(c.year, c.month, c.day)) + (c.hour * 60 + c.minute) / 1440.0;
    for (const double from : {-14.0, -7.5, 0.0, 7.5, 14.0}) {
      EXPECT_NEAR(new_moon_moment(expected + from), expected, 1.0 / 1440.0)
          << c.year << "-" << c.month << " from " << from;
    }
  }
}

TEST(Holidays, OccurrenceKeepsTheDirectionOfThePhrase) {
  struct Case {
    Holiday holiday;
    HolidayWhen when;
    const char* reference;
    std::int64_t year;
    const char* date;
  };
  const Case cases[] = {
      {Holiday::Christmas, HolidayWhen::OnOrAfter, "2024-12-25", 0, "2024-12-25"},
      {Holiday::Christmas, HolidayWhen::OnOrAfter, "2024-12-26", 0, "2025-12-25"},
      {Holiday::Christmas, HolidayWhen::After, "2024-12-25", 0, "2025-12-25"},
      {Holiday::Christmas, HolidayWhen::After, "2024-12-24", 0, "2024-12-25"},
      {Holiday::Christmas, HolidayWhen::Before, "2024-12-25", 0, "2023-12-25"},
      {Holiday::Christmas, HolidayWhen::Before, "2024-12-26", 0, "2024-12-25"},
      {Holiday::SpringFestival, HolidayWhen::OnOrAfter, "2025-01-30", 0, "2026-02-17"},
      {Holiday::SpringFestival, HolidayWhen::YearOffset, "2024-12-31", 1, "2025-01-29"},
      {Holiday::MidAutumn, HolidayWhen::YearOffset, "2025-01-01", -1, "2024-09-17"},
      {Holiday::MidAutumn, HolidayWhen::InYear, "2024-05-15", 2025, "2025-10-06"},
      // Laba of the next year can fall in this December: 30 December 2022 belongs to 2023.
      {Holiday::Laba, HolidayWhen::OnOrAfter, "2022-12-29", 0, "2022-12-30"},
      {Holiday::Laba, HolidayWhen::OnOrAfter, "2022-12-30", 0, "2022-12-30"},
      {Holiday::Laba, HolidayWhen::After, "2022-12-30", 0, "2024-01-18"},
      {Holiday::Laba, HolidayWhen::OnOrAfter, "2022-06-01", 0, "2022-12-30"},
      {Holiday::Laba, HolidayWhen::Before, "2022-12-31", 0, "2022-12-30"},
      {Holiday::Laba, HolidayWhen::Before, "2022-12-30", 0, "2022-01-10"},
      {Holiday::Laba, HolidayWhen::Before, "2023-06-01", 0, "2022-12-30"},
      {Holiday::Laba, HolidayWhen::YearOffset, "2022-06-01", 1, "2022-12-30"},
      {Holiday::Xiaonian, HolidayWhen::Before, "2024-01-01", 0, "2023-01-14"},
      {Holiday::GoodFriday, HolidayWhen::Before, "2026-04-03", 0, "2025-04-18"},
      {Holiday::Dongzhi, HolidayWhen::After, "2024-12-21", 0, "2025-12-21"},
      {Holiday::Xiazhi, HolidayWhen::InYear, "2024-05-15", 2032, "2032-06-21"},
      // At the ends of the range the occurrence in the phrase's direction does not exist.
      {Holiday::NewYearsDay, HolidayWhen::Before, "0001-01-01", 0, "none"},
      {Holiday::Christmas, HolidayWhen::Before, "0001-12-25", 0, "none"},
      {Holiday::NewYearsEve, HolidayWhen::After, "9999-12-31", 0, "none"},
      {Holiday::SpringFestival, HolidayWhen::OnOrAfter, "9999-03-01", 0, "none"},
      {Holiday::Christmas, HolidayWhen::YearOffset, "9999-01-01", 1, "none"},
      {Holiday::Christmas, HolidayWhen::YearOffset, "2024-01-01", INT64_MAX, "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(date_of(holiday_day(c.holiday, c.when, day_of(c.reference), c.year)), c.date)
        << "holiday " << static_cast<int>(c.holiday) << " from " << c.reference;
  }
}

// Where places keep a holiday of one name on different days, the place says which; a name kept only in some places
// names no day elsewhere.
TEST(Holidays, ThePlaceSaysWhichDay) {
  struct Case {
    Holiday holiday;
    Place place;
    std::int64_t year;
    const char* date;
  };
  const Case cases[] = {
      // Mother's Day: the second Sunday of May, Mothering Sunday (three weeks before Easter) in the UK and Ireland.
      {Holiday::MothersDay, Place::UnitedStates, 2026, "2026-05-10"},
      {Holiday::MothersDay, Place::Other, 2026, "2026-05-10"},
      {Holiday::MothersDay, Place::Taiwan, 2026, "2026-05-10"},
      {Holiday::MothersDay, Place::UnitedKingdom, 2026, "2026-03-15"},
      {Holiday::MothersDay, Place::Ireland, 2024, "2024-03-10"},
      {Holiday::MotheringSunday, Place::UnitedStates, 2026, "2026-03-15"},
      // Father's Day: the first Sunday of September in Australia and New Zealand, 8 August in Taiwan.
      {Holiday::FathersDay, Place::UnitedKingdom, 2026, "2026-06-21"},
      {Holiday::FathersDay, Place::Victoria, 2026, "2026-09-06"},
      {Holiday::FathersDay, Place::NewZealand, 2025, "2025-09-07"},
      {Holiday::FathersDay, Place::Taiwan, 2026, "2026-08-08"},
      // Thanksgiving: the second Monday of October in Canada.
      {Holiday::Thanksgiving, Place::Canada, 2026, "2026-10-12"},
      {Holiday::Thanksgiving, Place::Canada, 2024, "2024-10-14"},
      {Holiday::Thanksgiving, Place::UnitedKingdom, 2026, "2026-11-26"},
      // National Day, Teachers' Day, Children's Day and Youth Day by place.
      {Holiday::NationalDay, Place::China, 2026, "2026-10-01"},
      {Holiday::NationalDay, Place::HongKong, 2026, "2026-10-01"},
      {Holiday::NationalDay, Place::Taiwan, 2026, "2026-10-10"},
      {Holiday::NationalDay, Place::Singapore, 2026, "2026-08-09"},
      {Holiday::TeachersDay, Place::China, 2026, "2026-09-10"},
      {Holiday::TeachersDay, Place::Taiwan, 2026, "2026-09-28"},
      {Holiday::TeachersDay, Place::Singapore, 2026, "2026-09-04"},  // the first Friday of September
      {Holiday::ChildrensDay, Place::China, 2026, "2026-06-01"},
      {Holiday::ChildrensDay, Place::Taiwan, 2026, "2026-04-04"},
      {Holiday::ChildrensDay, Place::Singapore, 2026, "2026-10-02"},
      {Holiday::YouthDay, Place::China, 2026, "2026-05-04"},
      {Holiday::YouthDay, Place::Singapore, 2026, "2026-07-05"},
      // Labour Day: 1 May, the first Monday of September in North America, the fourth Monday of October in New
      // Zealand, and each Australian state's own.
      {Holiday::LabourDay, Place::China, 2026, "2026-05-01"},
      {Holiday::LabourDay, Place::UnitedKingdom, 2026, "2026-05-01"},
      {Holiday::LabourDay, Place::Canada, 2026, "2026-09-07"},
      {Holiday::LabourDay, Place::NewZealand, 2026, "2026-10-26"},
      {Holiday::LabourDay, Place::NewSouthWales, 2026, "2026-10-05"},
      {Holiday::LabourDay, Place::Victoria, 2026, "2026-03-09"},
      {Holiday::LabourDay, Place::Queensland, 2026, "2026-05-04"},
      {Holiday::LabourDay, Place::WesternAustralia, 2026, "2026-03-02"},
      {Holiday::MayDay, Place::Canada, 2026, "2026-05-01"},
      // The King's Birthday: kept in Australia (Queensland in October, Western Australia's proclaimed each year)
      // and New Zealand only.
      {Holiday::KingsBirthday, Place::NewSouthWales, 2026, "2026-06-08"},
      {Holiday::KingsBirthday, Place::Queensland, 2026, "2026-10-05"},
      {Holiday::KingsBirthday, Place::NewZealand, 2026, "2026-06-01"},
      {Holiday::KingsBirthday, Place::WesternAustralia, 2026, "none"},
      {Holiday::KingsBirthday, Place::UnitedStates, 2026, "none"},
      {Holiday::KingsBirthday, Place::Other, 2026, "none"},
      // The August bank holiday: the last Monday in the UK, the first in Ireland.
      {Holiday::SummerBankHoliday, Place::UnitedKingdom, 2026, "2026-08-31"},
      {Holiday::SummerBankHoliday, Place::Ireland, 2026, "2026-08-03"},
      // Days of one place, kept by the same rule wherever named.
      {Holiday::VictoriaDay, Place::Canada, 2026, "2026-05-18"},
      {Holiday::VictoriaDay, Place::Canada, 2027, "2027-05-24"},  // 24 May a Monday: that day
      {Holiday::VictoriaDay, Place::Canada, 2028, "2028-05-22"},  // 25 May a Thursday
      {Holiday::StBrigidsBankHoliday, Place::Ireland, 2026, "2026-02-02"},
      {Holiday::StBrigidsBankHoliday, Place::Ireland, 2030, "2030-02-01"},  // 1 February a Friday: that day
      {Holiday::OctoberBankHoliday, Place::Ireland, 2026, "2026-10-26"},
      {Holiday::JuneBankHoliday, Place::Ireland, 2026, "2026-06-01"},
      {Holiday::RemembranceSunday, Place::UnitedKingdom, 2026, "2026-11-08"},
      {Holiday::RemembranceSunday, Place::UnitedKingdom, 2027, "2027-11-14"},
      {Holiday::MelbourneCup, Place::Victoria, 2026, "2026-11-03"},
      {Holiday::FamilyDay, Place::Canada, 2026, "2026-02-16"},
      {Holiday::CivicHoliday, Place::Canada, 2026, "2026-08-03"},
      {Holiday::AnzacDay, Place::NewZealand, 2026, "2026-04-25"},
      {Holiday::Juneteenth, Place::UnitedStates, 2026, "2026-06-19"},
      {Holiday::EasterSaturday, Place::NewSouthWales, 2026, "2026-04-04"},
      {Holiday::BuddhasBirthday, Place::HongKong, 2026, "2026-05-24"},  // lunar 4/8
      {Holiday::BuddhasBirthday, Place::HongKong, 2025, "2025-05-05"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(date_of(holiday_in_year(c.holiday, c.year, c.place)), c.date)
        << "holiday " << static_cast<int>(c.holiday) << " place " << static_cast<int>(c.place) << " in " << c.year;
  }
  // The last one before a day, in the place's own way.
  EXPECT_EQ(date_of(holiday_day(Holiday::MothersDay, HolidayWhen::Before, day_of("2026-05-01"), 0,
                                Place::UnitedKingdom)),
            "2026-03-15");
  EXPECT_EQ(date_of(holiday_day(Holiday::Thanksgiving, HolidayWhen::OnOrAfter, day_of("2026-10-13"), 0, Place::Canada)),
            "2027-10-11");
}

// Every holiday that has a name has a day somewhere (that no place is named by two entries of one holiday is checked
// where the table is compiled).
TEST(Holidays, EveryNamedHolidayIsKeptSomewhere) {
  for (const HolidayNames& names : holiday_names()) {
    bool kept = false;
    for (int p = 0; p <= static_cast<int>(Place::India); ++p) {
      kept = kept || holiday_entry(names.holiday, static_cast<Place>(p)).has_value();
    }
    EXPECT_TRUE(kept) << "holiday " << static_cast<int>(names.holiday) << " is kept nowhere";
    EXPECT_FALSE(names.names.empty() && names.short_names.empty());
  }
}

TEST(Places, ZonesTellThePlaceAndItsDateOrder) {
  struct Case {
    const char* zone;
    Place place;
    bool day_first;
  };
  const Case cases[] = {
      {"Europe/London", Place::UnitedKingdom, true},   {"Europe/Dublin", Place::Ireland, true},
      {"Europe/Paris", Place::Europe, true},           {"America/New_York", Place::UnitedStates, false},
      {"America/Indiana/Knox", Place::UnitedStates, false}, {"US/Pacific", Place::UnitedStates, false},
      {"America/Toronto", Place::Canada, false},       {"Canada/Eastern", Place::Canada, false},
      {"Australia/Sydney", Place::NewSouthWales, true}, {"Australia/Perth", Place::WesternAustralia, true},
      {"Pacific/Auckland", Place::NewZealand, true},   {"Asia/Singapore", Place::Singapore, true},
      {"Asia/Hong_Kong", Place::HongKong, true},       {"Asia/Shanghai", Place::China, false},
      {"Asia/Taipei", Place::Taiwan, false},           {"Asia/Tokyo", Place::Japan, false},
      {"Asia/Kolkata", Place::India, true},            {"Asia/Calcutta", Place::India, true},
      {"America/Sao_Paulo", Place::Other, false},      {"UTC", Place::Other, false},
      {"", Place::Other, false},                       {"Europe", Place::Other, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(place_of_zone(c.zone), c.place) << c.zone;
    EXPECT_EQ(writes_day_first(place_of_zone(c.zone)), c.day_first) << c.zone;
  }
}

}  // namespace
}  // namespace quorvane::temporal
