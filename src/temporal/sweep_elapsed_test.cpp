// Elapsed time across the changes of the clocks: "in 2 hours", "90 minutes ago", "半小时后" said around each
// forward and backward shift of a year in three zones. The answer each must give is computed from instants:
// the reference instant plus the duration, shown as wall-clock time by the zone reader's offset at that
// instant. The changes themselves are found by scanning the zone reader, not written down.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temporal/calendar.hpp"
#include "temporal/resolve.hpp"
#include "temporal/time_zone.hpp"

namespace quorvane::temporal {
namespace {

struct ElapsedShift {
  std::int64_t instant = 0;  // UTC seconds of the first second at the new offset
  std::int32_t before = 0;
  std::int32_t after = 0;
};

// Every change of offset of `zone` during the UTC year `year`, located to the second.
std::vector<ElapsedShift> elapsed_shifts_of(const TimeZone& zone, std::int64_t year) {
  std::vector<ElapsedShift> out;
  const std::int64_t start = days_from_civil(year, 1, 1) * 86400;
  const std::int64_t end = days_from_civil(year + 1, 1, 1) * 86400;
  for (std::int64_t t = start; t < end; t += 3600) {
    const std::int32_t a = zone.offset_at(t);
    const std::int32_t b = zone.offset_at(t + 3600);
    if (a == b) continue;
    std::int64_t lo = t, hi = t + 3600;  // offset_at(lo) == a, offset_at(hi) == b
    while (hi - lo > 1) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      (zone.offset_at(mid) == a ? lo : hi) = mid;
    }
    out.push_back({hi, a, b});
  }
  return out;
}

std::string elapsed_two(std::int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// Wall-clock "%Y-%m-%d" and "%H:%M" of local seconds since 1970-01-01T00:00.
std::pair<std::string, std::string> elapsed_wall(std::int64_t local) {
  const std::int64_t day = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  const std::int64_t secs = local - day * 86400;
  const CivilDate c = civil_from_days(day);
  return {std::to_string(c.year) + "-" + elapsed_two(c.month) + "-" + elapsed_two(c.day),
          elapsed_two(secs / 3600) + ":" + elapsed_two(secs / 60 % 60)};
}

// The reference the resolver receives for the UTC instant `utc`: its wall-clock time and offset in the zone.
// (A request names a repeated wall-clock time ambiguously and is refused before it gets here; the resolver
// itself works on the instant, so references in the repeated hour are tried too.)
FixedOffsetDateTime elapsed_reference_at(const TimeZone& zone, std::int64_t utc) {
  const std::int32_t offset = zone.offset_at(utc);
  const std::int64_t local = utc + offset;
  const std::int64_t day = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  return {LocalDateTime{day, static_cast<std::int32_t>(local - day * 86400), 0}, offset};
}

struct ElapsedPhrase {
  TemporalLanguage language;
  std::string text;
  std::int64_t seconds;  // elapsed time from the reference; negative before it
};

// The phrases said at every reference: N hours (1..3) and 30, 45 and 90 minutes, ahead and back, in English
// and both Chinese scripts, with their idioms of a half hour and an hour and a half.
std::vector<ElapsedPhrase> elapsed_phrases() {
  using L = TemporalLanguage;
  std::vector<ElapsedPhrase> out;
  static const char* kZhHours[] = {"", "一", "两", "三"};
  static const char* kZhtHours[] = {"", "一", "兩", "三"};
  for (int n = 1; n <= 3; ++n) {
    const std::string num = std::to_string(n);
    const std::string unit = n == 1 ? " hour" : " hours";
    const std::int64_t s = n * 3600;
    out.push_back({L::En, "in " + num + unit, s});
    out.push_back({L::En, num + unit + " from now", s});
    out.push_back({L::En, "see you in " + num + unit + "!", s});
    out.push_back({L::En, num + unit + " ago", -s});
    out.push_back({L::ZhHans, num + "小时后", s});
    out.push_back({L::ZhHans, std::string(kZhHours[n]) + "个小时以后", s});
    out.push_back({L::ZhHans, num + "小时前", -s});
    out.push_back({L::ZhHant, num + "小時後", s});
    out.push_back({L::ZhHant, std::string(kZhtHours[n]) + "個小時後", s});
    out.push_back({L::ZhHant, num + "小時前", -s});
  }
  for (int m : {30, 45, 90}) {
    const std::string num = std::to_string(m);
    const std::int64_t s = m * 60;
    out.push_back({L::En, "in " + num + " minutes", s});
    out.push_back({L::En, num + " minutes from now", s});
    out.push_back({L::En, num + " minutes ago", -s});
    out.push_back({L::ZhHans, num + "分钟后", s});
    out.push_back({L::ZhHans, num + "分钟前", -s});
    out.push_back({L::ZhHant, num + "分鐘後", s});
    out.push_back({L::ZhHant, num + "分鐘前", -s});
  }
  const std::vector<ElapsedPhrase> idioms = {
      {L::En, "in an hour", 3600},
      {L::En, "in half an hour", 1800},
      {L::En, "in an hour and a half", 5400},
      {L::En, "an hour and a half from now", 5400},
      {L::En, "in 2 hours and 30 minutes", 9000},
      {L::En, "in 1 hour 45 minutes", 6300},
      {L::ZhHans, "半小时后", 1800},
      {L::ZhHans, "半个钟后", 1800},
      {L::ZhHans, "一个半小时后", 5400},
      {L::ZhHans, "2小时30分钟后", 9000},
      {L::ZhHans, "半小时前", -1800},
      {L::ZhHant, "半小時後", 1800},
      {L::ZhHant, "半個鐘後", 1800},
      {L::ZhHant, "一個半小時後", 5400},
      // N hours and a half in Chinese, on or back, and the Cantonese "個半鐘" (an hour and a half).
      {L::ZhHans, "两个半钟后", 9000},
      {L::ZhHans, "两个半小时前", -9000},
      {L::ZhHans, "过两个半钟", 9000},
      {L::ZhHant, "兩個半鐘頭後", 9000},
      {L::ZhHant, "三個半鐘前", -12600},
      {L::ZhHant, "個半鐘後", 5400},
      {L::ZhHant, "個半鐘前", -5400},
      {L::En, "in a half hour", 1800},
      {L::En, "a half-hour ago", -1800},
  };
  out.insert(out.end(), idioms.begin(), idioms.end());
  return out;
}

constexpr const char* kElapsedZones[] = {"America/New_York", "Europe/London", "Australia/Sydney"};
constexpr std::int64_t kElapsedYears[] = {2026, 2027};

std::string elapsed_language_name(TemporalLanguage l) {
  return l == TemporalLanguage::En ? "en" : l == TemporalLanguage::ZhHans ? "zh-Hans" : "zh-Hant";
}

// Checks that `text` said at the instant `ref_utc` gives the wall-clock time of the instant `want_utc`.
struct ElapsedChecker {
  int cases = 0;
  int failures = 0;
  std::vector<std::string> examples;

  void check(const char* zone_name, const TimeZone& zone, std::int64_t ref_utc, TemporalLanguage language,
             const std::string& text, std::int64_t want_utc) {
    ++cases;
    const FixedOffsetDateTime ref = elapsed_reference_at(zone, ref_utc);
    const auto [want_date, want_time] = elapsed_wall(want_utc + zone.offset_at(want_utc));
    const TemporalResolution r = resolve_temporal(text, ref, zone_name, language);
    if (r.matched && r.target_date == want_date && r.target_time == want_time) return;
    ++failures;
    if (examples.size() >= 8) return;
    const auto [ref_date, ref_time] = elapsed_wall(ref_utc + ref.offset_seconds);
    examples.push_back("\"" + text + "\" (" + elapsed_language_name(language) + ") at " + ref_date + " " + ref_time +
                       " UTC" + std::to_string(ref.offset_seconds / 3600) + " " + zone_name + ": expected " +
                       want_date + " " + want_time + ", got " +
                       (r.matched ? r.target_date.value_or("?") + " " + r.target_time.value_or("-") : "no match"));
  }

  void report(const char* what) {
    EXPECT_EQ(failures, 0) << what << ": " << failures << " of " << cases << " cases wrong";
    for (const std::string& e : examples) ADD_FAILURE() << "  " << e;
    std::printf("%s: %d cases\n", what, cases);
  }
};

TEST(SweepElapsed, HoursAndMinutesAcrossEveryClockChange) {
  // Minutes from the change: the hour before it, where elapsed time ahead crosses it, and a few after, where
  // elapsed time back does.
  static constexpr int kMinutes[] = {-120, -90, -60, -45, -30, -15, -1, 1, 30, 59, 100};
  const std::vector<ElapsedPhrase> phrases = elapsed_phrases();
  ElapsedChecker checker;
  for (const char* name : kElapsedZones) {
    auto zone = locate_zone(name);
    ASSERT_TRUE(zone.has_value()) << name;
    for (const std::int64_t year : kElapsedYears) {
      const std::vector<ElapsedShift> shifts = elapsed_shifts_of(**zone, year);
      // One change forward and one back each year.
      ASSERT_EQ(shifts.size(), 2u) << name << " " << year;
      ASSERT_NE(shifts[0].after > shifts[0].before, shifts[1].after > shifts[1].before) << name << " " << year;
      for (const ElapsedShift& shift : shifts) {
        for (const int minutes : kMinutes) {
          const std::int64_t ref = shift.instant + minutes * 60;
          for (const ElapsedPhrase& p : phrases) {
            checker.check(name, **zone, ref, p.language, p.text, ref + p.seconds);
          }
        }
      }
    }
  }
  checker.report("elapsed time across clock changes");
}

TEST(SweepElapsed, CalendarDaysFirstThenElapsedHours) {
  // "in 1 day and 2 hours" said the day before a change, at the wall-clock time that the instant `m` minutes
  // before the change shows: the day moves the wall clock to that instant (a repeated wall-clock time is read
  // as its first reading, which is the one before the change), and the hours run on from it across the change.
  struct DayAndHours {
    TemporalLanguage language;
    const char* text;
    std::int64_t seconds;
  };
  const DayAndHours phrases[] = {
      {TemporalLanguage::En, "in 1 day and 2 hours", 7200},
      {TemporalLanguage::En, "in 1 day and 30 minutes", 1800},
      {TemporalLanguage::ZhHans, "1天3小时后", 10800},
      {TemporalLanguage::ZhHant, "1天2小時後", 7200},
  };
  ElapsedChecker checker;
  for (const char* name : kElapsedZones) {
    auto zone = locate_zone(name);
    ASSERT_TRUE(zone.has_value()) << name;
    for (const std::int64_t year : kElapsedYears) {
      for (const ElapsedShift& shift : elapsed_shifts_of(**zone, year)) {
        for (const int minutes : {60, 45, 30, 15, 1}) {
          const std::int64_t before_change = shift.instant - minutes * 60;
          // The same wall-clock time a day earlier, at the offset of that day (the one before the change).
          const std::int64_t ref = before_change - 86400;
          ASSERT_EQ((*zone)->offset_at(ref), shift.before);
          for (const DayAndHours& p : phrases) {
            checker.check(name, **zone, ref, p.language, p.text, before_change + p.seconds);
          }
        }
      }
    }
  }
  checker.report("calendar days then elapsed hours across clock changes");
}

TEST(SweepElapsed, WithoutAKnownZoneTheReferenceOffsetHolds) {
  // With no zone, or one the database lacks, elapsed time is read at the reference's own offset: the wall
  // clock moves by the duration even on a day another zone changes its clocks.
  struct NoZone {
    const char* zone;
    const char* text;
    TemporalLanguage language;
    const char* date;
    const char* time;
  };
  const NoZone cases[] = {
      {"", "in 1 hour", TemporalLanguage::En, "2026-03-08", "02:30"},
      {"Mars/Olympus_Mons", "in 1 hour", TemporalLanguage::En, "2026-03-08", "02:30"},
      {"", "2小时后", TemporalLanguage::ZhHans, "2026-03-08", "03:30"},
      {"", "2 hours ago", TemporalLanguage::En, "2026-03-07", "23:30"},
      {"Not a zone", "90分鐘後", TemporalLanguage::ZhHant, "2026-03-08", "03:00"},
  };
  const FixedOffsetDateTime ref{LocalDateTime{days_from_civil(2026, 3, 8), 5400, 0}, -18000};
  for (const NoZone& c : cases) {
    const TemporalResolution r = resolve_temporal(c.text, ref, c.zone, c.language);
    EXPECT_TRUE(r.matched) << c.text << " in \"" << c.zone << "\"";
    EXPECT_EQ(r.target_date.value_or(""), c.date) << c.text << " in \"" << c.zone << "\"";
    EXPECT_EQ(r.target_time.value_or(""), c.time) << c.text << " in \"" << c.zone << "\"";
  }
}

}  // namespace
}  // namespace quorvane::temporal
