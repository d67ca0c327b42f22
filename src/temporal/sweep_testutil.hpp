// The phrase sweep: patterns of chat phrases resolved at every weekday, at five hours of the day, over
// four weeks and three zones, each answer checked against one computed by the rule the phrase follows.
// A pattern passes only when every reference gives the rule's answer, so a reading that holds on a
// weekday afternoon but not on a Sunday just after midnight fails its pattern.
//
// A pattern is a name and a generator: for one reference it returns the phrases to try (a phrase may
// depend on the reference, say the weekday after today) with the answer each must give. Header-only so
// that it stays out of the library the product links.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "temporal/calendar.hpp"
#include "temporal/reference.hpp"
#include "temporal/resolve.hpp"

namespace quorvane::temporal::sweep {

// One reference of the sweep: the wall-clock time sent, its zone and what the rules read off it.
struct Ref {
  std::string zone;
  std::string text;  // %Y-%m-%dT%H:%M:%S as sent
  FixedOffsetDateTime reference;
  std::int64_t day = 0;  // local day number
  int weekday = 0;       // 0 = Sunday .. 6 = Saturday
  int minute = 0;        // minutes since local midnight
};

// The answer a phrase must give: no match, a day, or a day and a clock time.
struct Want {
  bool matched = false;
  std::int64_t day = 0;
  std::optional<int> minute;  // minutes since midnight when a clock time is expected
  static Want none() { return {}; }
  static Want date(std::int64_t d) { return {true, d, std::nullopt}; }
  static Want at(std::int64_t d, int hour, int minute = 0) { return {true, d, hour * 60 + minute}; }
};

struct Case {
  std::string hint;  // en | zh-Hans | zh-Hant
  std::string text;
  Want want;
};

using Generator = std::function<std::vector<Case>(const Ref&)>;

struct Pattern {
  std::string name;
  Generator generate;
};

inline constexpr std::array<const char*, 3> kZones = {"Asia/Shanghai", "America/New_York", "Europe/London"};
// Mondays of the four weeks: an ordinary week, the weeks when New York and London change their clocks in
// spring and autumn, and the week across the year's end.
inline constexpr std::array<const char*, 4> kWeeks = {"2026-06-15", "2026-03-02", "2026-10-19", "2026-12-28"};
inline constexpr std::array<const char*, 5> kHours = {"00:30", "06:00", "12:00", "18:30", "23:30"};

inline std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

inline std::string date_text(std::int64_t day) {
  const CivilDate c = civil_from_days(day);
  return std::to_string(c.year) + "-" + two(c.month) + "-" + two(c.day);
}

inline std::int64_t day_of(const char* ymd) {
  const std::string s(ymd);
  return days_from_civil(std::stoll(s.substr(0, 4)), std::stoi(s.substr(5, 2)), std::stoi(s.substr(8, 2)));
}

// Every reference of the sweep: 3 zones x 4 weeks x 7 days x 5 hours.
inline const std::vector<Ref>& references() {
  static const std::vector<Ref> refs = [] {
    std::vector<Ref> out;
    for (const char* zone : kZones) {
      for (const char* week : kWeeks) {
        for (int d = 0; d < 7; ++d) {
          const std::int64_t day = day_of(week) + d;
          for (const char* hour : kHours) {
            Ref r;
            r.zone = zone;
            r.text = date_text(day) + "T" + hour + ":00";
            auto fixed = fixed_offset_datetime(zone, r.text);
            if (!fixed) continue;  // never: none of the hours falls in a clock change
            r.reference = *fixed;
            r.day = day;
            r.weekday = weekday_of(day);
            r.minute = std::stoi(std::string(hour).substr(0, 2)) * 60 + std::stoi(std::string(hour).substr(3, 2));
            out.push_back(std::move(r));
          }
        }
      }
    }
    return out;
  }();
  return refs;
}

// --- Words the generators put into phrases -------------------------------------------------------------

inline constexpr std::array<const char*, 7> kEnWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                           "Thursday", "Friday", "Saturday"};
inline constexpr std::array<const char*, 7> kEnWeekdaysShort = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// 周一 .. 周日 and 星期一 .. 星期日, indexed 0 = Sunday.
inline constexpr std::array<const char*, 7> kZhWeekdayDigits = {"日", "一", "二", "三", "四", "五", "六"};

// The next day with weekday `wd` on or after `day` (`on_or_after`), or strictly after it.
inline std::int64_t next_weekday(std::int64_t day, int wd, bool on_or_after) {
  int delta = (wd - weekday_of(day) + 7) % 7;
  if (delta == 0 && !on_or_after) delta = 7;
  return day + delta;
}

// The day of the end of the work day said at `r` (17:00): today's, or once it has passed the next work day's (a
// Friday's or a Saturday's evening rolls to Monday).
inline std::int64_t work_day_end_day(const Ref& r) {
  if (r.minute < 17 * 60) return r.day;
  const int next = weekday_of(r.day + 1);
  return r.day + (next == 6 ? 3 : next == 0 ? 2 : 1);
}

// The latest day with weekday `wd` strictly before `day` (or on or before it with `on_or_before`).
inline std::int64_t last_weekday(std::int64_t day, int wd, bool on_or_before) {
  int delta = (weekday_of(day) - wd + 7) % 7;
  if (delta == 0 && !on_or_before) delta = 7;
  return day - delta;
}

// Clock forms of one time of day (hour 0..23, minute), each with the hour it must be read as:
// "7pm" / "7:30pm", "7 pm", "19:00" / "07:00", and the bare "7" / "7:30", which a generator uses only
// where the phrase's context decides the half of the day.
struct ClockForm {
  std::string text;
  bool bare = false;        // no am/pm and not a 24-hour form
  bool explicit24 = false;  // a leading zero or an hour past 12
};

inline std::vector<ClockForm> clock_forms(int hour, int minute) {
  const int h12 = hour % 12 == 0 ? 12 : hour % 12;
  const std::string hm = std::to_string(h12) + (minute ? ":" + two(minute) : "");
  const std::string ampm = hour < 12 ? "am" : "pm";
  return {
      {hm + ampm, false, false},
      {hm + " " + ampm, false, false},
      {two(hour) + ":" + two(minute), false, true},
      {hm, true, false},
  };
}

// A weekday other than the reference's own (so that its next occurrence is not in doubt), picked by `salt`.
inline int other_weekday(const Ref& r, int salt) { return (r.weekday + 1 + salt % 6) % 7; }

// A number that varies with the reference, in [lo, hi].
inline int vary(const Ref& r, int salt, int lo, int hi) {
  return lo + static_cast<int>((r.day * 7 + r.minute / 30 + salt) % (hi - lo + 1));
}

// The clock forms of a time that carry their own half of the day.
inline std::vector<ClockForm> said_clocks(int hour, int minute) {
  std::vector<ClockForm> out;
  for (auto& f : clock_forms(hour, minute)) {
    if (!f.bare) out.push_back(std::move(f));
  }
  return out;
}

// The same texts, each to stay unmatched.
inline std::vector<Case> none_all(const std::string& hint, const std::vector<std::string>& texts) {
  std::vector<Case> out;
  for (const auto& t : texts) out.push_back({hint, t, Want::none()});
  return out;
}

// Three weekdays to name at one reference, turning with its weekday and hour so that every weekday is named
// at each weekday of the reference over the five hours.
inline std::array<int, 3> weekdays_for(const Ref& r) {
  const int h = r.minute / 60 + r.weekday;
  return {h % 7, (h + 3) % 7, (h + 6) % 7};
}

// One of `n` choices, turned with the reference and the weekday named.
inline std::size_t turn(const Ref& r, int wd, std::size_t n) {
  return static_cast<std::size_t>(r.weekday * 5 + r.minute / 60 + wd * 3) % n;
}

// --- Running ---------------------------------------------------------------------------------------------

inline TemporalLanguage language_of(const std::string& hint) {
  if (hint == "en") return TemporalLanguage::En;
  if (hint == "zh-Hans") return TemporalLanguage::ZhHans;
  if (hint == "zh-Hant") return TemporalLanguage::ZhHant;
  return TemporalLanguage::Unknown;
}

inline std::string describe(const Want& w) {
  if (!w.matched) return "no match";
  std::string s = date_text(w.day);
  if (w.minute) s += " " + two(*w.minute / 60) + ":" + two(*w.minute % 60);
  return s;
}

// The weekday `wd` strictly after the reference day.
inline std::int64_t ahead(const Ref& r, int wd) { return next_weekday(r.day, wd, false); }

// A day as a sweep's message says it, and the day it names.
struct Day {
  std::string text;
  std::int64_t day;
};

// A Chinese day ahead: 明天, 后天 or 周X of a weekday other than today's.
inline Day zh_day_ahead(const Ref& r, int salt) {
  switch (turn(r, salt, 3)) {
    case 0:
      return {"明天", r.day + 1};
    case 1:
      return {"后天", r.day + 2};
    default: {
      const int wd = other_weekday(r, salt);
      return {std::string("周") + kZhWeekdayDigits[static_cast<std::size_t>(wd)], ahead(r, wd)};
    }
  }
}

// `s` in lower case (ASCII).
inline std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// The answer `control` gives at `r`: a near miss must give the answer of the same message without its trigger.
inline Want answer_of(const Ref& r, const std::string& hint, const std::string& control) {
  const TemporalResolution res = resolve_temporal(control, r.reference, r.zone, language_of(hint));
  if (!res.matched || !res.target_date) return Want::none();
  const std::int64_t day = day_of(res.target_date->c_str());
  if (!res.target_time) return Want::date(day);
  return Want::at(day, std::stoi(res.target_time->substr(0, 2)), std::stoi(res.target_time->substr(3, 2)));
}

// The failure text of one case, or empty when it gives the rule's answer.
inline std::string check(const Ref& ref, const Case& c) {
  const TemporalResolution r = resolve_temporal(c.text, ref.reference, ref.zone, language_of(c.hint));
  std::string got = "no match";
  if (r.matched) {
    got = r.target_date.value_or("?");
    if (r.target_time) got += " " + *r.target_time;
    got += " from \"" + r.matched_expression.value_or("") + "\"";
  }
  bool ok = r.matched == c.want.matched;
  if (ok && c.want.matched) {
    ok = r.target_date == date_text(c.want.day);
    if (c.want.minute) {
      ok = ok && r.target_time == two(*c.want.minute / 60) + ":" + two(*c.want.minute % 60);
    } else {
      ok = ok && !r.target_time;
    }
  }
  if (ok) return "";
  return "\"" + c.text + "\" at " + kEnWeekdaysShort[ref.weekday] + " " + ref.text + " " + ref.zone + ": expected " +
         describe(c.want) + ", got " + got;
}

struct Result {
  std::string pattern;
  int cases = 0;
  int failures = 0;
  std::vector<std::string> examples;  // the first few failures
};

// Runs every pattern over every reference.
inline std::vector<Result> run(const std::vector<Pattern>& patterns, std::size_t examples = 4) {
  std::vector<Result> out;
  for (const Pattern& p : patterns) {
    Result res;
    res.pattern = p.name;
    for (const Ref& ref : references()) {
      for (const Case& c : p.generate(ref)) {
        ++res.cases;
        std::string why = check(ref, c);
        if (why.empty()) continue;
        ++res.failures;
        if (res.examples.size() < examples) res.examples.push_back(std::move(why));
      }
    }
    out.push_back(std::move(res));
  }
  return out;
}

// Reports each failing pattern as one test failure with its count and first examples, and the size of
// the sweep on standard output.
template <typename Fail>
void report(const std::vector<Result>& results, Fail&& fail) {
  int cases = 0;
  for (const Result& r : results) {
    cases += r.cases;
    if (r.failures == 0) continue;
    std::string msg =
        "pattern " + r.pattern + ": " + std::to_string(r.failures) + " of " + std::to_string(r.cases) + " cases wrong";
    for (const std::string& e : r.examples) msg += "\n  " + e;
    fail(msg);
  }
  std::printf("sweep: %zu patterns, %d cases\n", results.size(), cases);
}

}  // namespace quorvane::temporal::sweep
