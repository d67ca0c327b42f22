// Sweep of numeric dates in the order of the place: every zone the table of places names, at two references, with
// day and month pairs written both ways. A zone of a place that writes dates day first reads "4/11" as 4 November,
// the others as April 11; a number over 12 is a day wherever it stands. English and Chinese messages read a slash
// date alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temporal/calendar.hpp"
#include "temporal/places.hpp"
#include "temporal/reference.hpp"
#include "temporal/resolve.hpp"

namespace quorvane::temporal::sweep_places {
namespace {

struct Shape {
  TemporalLanguage language;
  const char* before;
  const char* after;
};

constexpr Shape kShapes[] = {
    {TemporalLanguage::En, "", " works for me"},
    {TemporalLanguage::En, "can we do ", " for the launch?"},
    {TemporalLanguage::En, "dentist on ", ""},
    {TemporalLanguage::ZhHans, "", " 开会，记得带电脑"},
    {TemporalLanguage::ZhHant, "", "見"},
};

// Pairs of numbers, first and second as written: both may be a month, or only one of them may.
std::vector<std::pair<int, int>> pairs() {
  std::vector<std::pair<int, int>> out;
  for (int a = 1; a <= 12; ++a) {
    const int b = (a * 5) % 12 + 1;
    if (a == b) continue;
    out.emplace_back(a, b);
    out.emplace_back(b, a);
  }
  for (const auto& [day, month] : {std::pair{13, 4}, std::pair{28, 2}, std::pair{19, 11}, std::pair{25, 12}}) {
    out.emplace_back(day, month);
    out.emplace_back(month, day);
  }
  return out;
}

// The next day, on or after `from`, of month `m` and day `d`.
std::int64_t next_month_day(std::int64_t from, int m, int d) {
  const std::int64_t year = civil_from_days(from).year;
  const std::int64_t day = days_from_civil(year, m, d);
  return day >= from ? day : days_from_civil(year + 1, m, d);
}

TEST(SweepPlaces, NumericDatesInTheOrderOfThePlace) {
  std::vector<std::string> zones;
  for (const NamedZone& z : named_place_zones()) zones.emplace_back(z.zone);
  // Zones named by a prefix of the table, and zones of no place.
  for (const char* z : {"Europe/Paris", "Europe/Berlin", "America/Indiana/Knox", "America/Kentucky/Louisville",
                        "UTC", "America/Sao_Paulo", "Africa/Nairobi"}) {
    zones.emplace_back(z);
  }
  int cases = 0, failures = 0, zones_read = 0;
  std::string examples;
  for (const std::string& zone : zones) {
    bool read = false;
    for (const char* when : {"2026-03-04T09:00:00", "2026-11-20T18:30:00"}) {
      const auto ref = fixed_offset_datetime(zone, when);
      if (!ref) continue;  // a zone this system's database lacks
      read = true;
      const bool day_first = writes_day_first(place_of_zone(zone));
      for (const auto& [x, y] : pairs()) {
        const bool x_is_day = x > 12 || (y <= 12 && day_first);
        const int m = x_is_day ? y : x, d = x_is_day ? x : y;
        const std::string want = format_date(LocalDateTime{next_month_day(ref->local.days, m, d), 0, 0});
        for (const Shape& s : kShapes) {
          const std::string text = s.before + std::to_string(x) + "/" + std::to_string(y) + s.after;
          const TemporalResolution r = resolve_temporal(text, *ref, zone, s.language);
          ++cases;
          if (r.matched && r.target_date == want) continue;
          if (++failures <= 6) {
            examples += "\n  \"" + text + "\" at " + when + " " + zone + ": expected " + want + ", got " +
                        (r.matched ? r.target_date.value_or("?") : std::string("no match"));
          }
        }
      }
    }
    zones_read += read ? 1 : 0;
  }
  EXPECT_EQ(failures, 0) << failures << " of " << cases << " cases wrong" << examples;
  EXPECT_GE(zones_read, 20);
  std::printf("sweep: %d zones, %d cases\n", zones_read, cases);
}

}  // namespace
}  // namespace quorvane::temporal::sweep_places
