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
      // Outside years 1..9999 there is nothing.
      {Holiday::Christmas, 0, "none"},
      {Holiday::Christmas, 10000, "none"},
      {Holiday::MidAutumn, 10000, "none"},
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

}  // namespace
}  // namespace quorvane::temporal
