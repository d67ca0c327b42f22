// Phrase sweep of a day said in one language and a clock said in the other ("明天 brunch 11am?", "周四 gym 7pm",
// "thursday is my day off, 下午4点 coffee?", "7pm 的话 friday 可以吗"): they join into the clock on that day, as a
// day and a clock said in one language do. Rules the expected answers follow:
// - Any day word of either language (周N, 星期N, 禮拜N, 明天, 聽日, 后天, 下周N; an English weekday, "tomorrow",
//   "tmrw", "next <weekday>"), any clock of the other (7pm, at 3pm, 10:30am; 晚上8点, 下午3点, 上午10點, 九点半),
//   a word or two of either language between them, either order; a day said last may be followed by a word of
//   asking or accepting (可以吗, 行吗, "works?").
// - A weekday alone is the next one after today, 周N too; "next <weekday>" and 下周N the one of next week; a bare
//   Chinese hour with a day is read as written (morning).
// - Counter-shapes: a day and clock said together in one language win over a day said in another clause; a day
//   turned down between leaves the clock alone. Near misses: a count, a room number or a past deed between them
//   changes nothing.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "temporal/sweep_testutil.hpp"

// A named namespace of its own: the test files are compiled together in one unit.
namespace quorvane::temporal::sweep::bilingual {
namespace {

// The weekday `wd` of the week after the reference's (weeks from Monday).
std::int64_t next_week(const Ref& r, int wd) { return r.day - (r.weekday + 6) % 7 + 7 + (wd + 6) % 7; }

// The day of the next reading of a clock said alone, the hour under way included.
std::int64_t next_reading(const Ref& r, int hour, int minute = 0) {
  return r.minute <= hour * 60 + minute ? r.day : r.day + 1;
}

struct Day {
  std::string text;
  std::int64_t day;
  const char* hint;  // the hint a message with it is sent with
};

// A Chinese day word for weekday `wd`, picked by `k`.
Day zh_day(const Ref& r, int wd, std::size_t k) {
  const std::string d = kZhWeekdayDigits[static_cast<std::size_t>(wd)];
  switch (k % 7) {
    case 0:
      return {"周" + d, ahead(r, wd), "zh-Hans"};
    case 1:
      return {"星期" + d, ahead(r, wd), "zh-Hans"};
    case 2:
      return {"禮拜" + d, ahead(r, wd), "zh-Hant"};
    case 3:
      return {"明天", r.day + 1, "zh-Hans"};
    case 4:
      return {"聽日", r.day + 1, "zh-Hant"};
    case 5:
      return {"后天", r.day + 2, "zh-Hans"};
    default:
      return {"下周" + d, next_week(r, wd), "zh-Hans"};
  }
}

// An English day word for weekday `wd`, picked by `k`.
Day en_day(const Ref& r, int wd, std::size_t k) {
  const std::string d = lower(kEnWeekdays[static_cast<std::size_t>(wd)]);
  switch (k % 4) {
    case 0:
      return {d, ahead(r, wd), "en"};
    case 1:
      return {"tmrw", r.day + 1, "en"};
    case 2:
      return {"next " + d, next_week(r, wd), "zh-Hans"};
    default:
      return {"on " + d, ahead(r, wd), "zh-Hans"};
  }
}

struct Clock {
  std::string text;
  int hour;
  int minute;
};

// An English clock, picked by `k`, its hour turned by `h` (0..): said with its half of the day.
Clock en_clock(int h, std::size_t k) {
  const int pm = 1 + h % 11, am = 7 + h % 5;
  switch (k % 4) {
    case 0:
      return {std::to_string(pm) + "pm", pm + 12, 0};
    case 1:
      return {"at " + std::to_string(pm) + "pm", pm + 12, 0};
    case 2:
      return {std::to_string(am) + ":30am", am, 30};
    default:
      return {std::to_string(pm) + ":45pm", pm + 12, 45};
  }
}

// A Chinese clock, picked by `k`, its hour turned by `h` (0..): 晚上 6 to 11, 下午 2 to 5, 上午 7 to 11, and a bare
// hour from 7 to 11, which with another day is read as written.
Clock zh_clock(int h, std::size_t k) {
  static const std::array<const char*, 11> kHan = {"一", "两", "三", "四", "五", "六", "七", "八", "九", "十", "十一"};
  const auto han = [&](int n) { return std::string(kHan[static_cast<std::size_t>(n - 1)]); };
  const int evening = 6 + h % 6, afternoon = 2 + h % 4, morning = 7 + h % 5;
  switch (k % 4) {
    case 0:
      return {"晚上" + std::to_string(evening) + "点", evening + 12, 0};
    case 1:
      return {"下午" + han(afternoon) + "点", afternoon + 12, 0};
    case 2:
      return {"上午" + std::to_string(morning) + "點", morning, 0};
    default:
      return {han(morning) + "点半", morning, 30};
  }
}

// Words said between a day and its clock, of either language.
constexpr std::array<const char*, 8> kBetween = {"", "gym", "大概", "那天", "around", "like", "我们", "we could do"};
// Words between a clock said first and its day, and after the day.
constexpr std::array<const char*, 5> kBetweenClockFirst = {"的话", "就", "on", "吧，", "ok,"};
constexpr std::array<const char*, 6> kClosing = {"可以吗", "行吗", "ok?", "works?", "得唔得", ""};

std::string joined(const std::string& a, const std::string& b, const std::string& c) {
  std::string s = a;
  for (const std::string* w : {&b, &c}) {
    if (w->empty()) continue;
    if (!s.empty() && s.back() != ' ' && !(s.size() >= 3 && s.compare(s.size() - 3, 3, "，") == 0)) s += " ";
    s += *w;
  }
  return s;
}

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;

  p.push_back({"day-then-clock-of-the-other-language", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const int h = vary(r, wd, 0, 29);
                   const std::string mid = kBetween[turn(r, wd, kBetween.size())];
                   if (turn(r, wd + 5, 2) == 0) {
                     // A Chinese day and an English clock.
                     const Day zd = zh_day(r, wd, turn(r, wd + 1, 7));
                     const Clock ec = en_clock(h, turn(r, wd + 2, 4));
                     out.push_back({zd.hint, joined(zd.text, mid, ec.text), Want::at(zd.day, ec.hour, ec.minute)});
                   } else {
                     // An English day and a Chinese clock.
                     const Day ed = en_day(r, wd, turn(r, wd + 3, 4));
                     const Clock zc = zh_clock(h, turn(r, wd + 4, 4));
                     out.push_back({ed.hint, joined(ed.text, mid, zc.text), Want::at(ed.day, zc.hour, zc.minute)});
                   }
                 }
                 return out;
               }});

  p.push_back({"clock-then-day-of-the-other-language", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const int h = vary(r, wd + 1, 0, 29);
                   const std::string mid = kBetweenClockFirst[turn(r, wd, kBetweenClockFirst.size())];
                   const std::string close = kClosing[turn(r, wd + 1, kClosing.size())];
                   if (turn(r, wd + 6, 2) == 0) {
                     const Clock ec = en_clock(h, turn(r, wd + 2, 4));
                     const Day zd = zh_day(r, wd, turn(r, wd + 3, 7));
                     out.push_back({zd.hint, joined(ec.text, mid, joined(zd.text, close, "")),
                                    Want::at(zd.day, ec.hour, ec.minute)});
                   } else {
                     // A Chinese clock said first is said with its half of the day.
                     const Clock zc = zh_clock(h, turn(r, wd + 4, 2));
                     const Day ed = en_day(r, wd, turn(r, wd + 5, 4));
                     out.push_back({"zh-Hans", joined(zc.text, mid, joined(ed.text, close, "")),
                                    Want::at(ed.day, zc.hour, zc.minute)});
                   }
                 }
                 return out;
               }});

  // ---- Counter-shapes: a stronger signal keeps its answer ------------------------------------------------
  p.push_back(
      {"day-and-clock-in-one-language-win", [](const Ref& r) {
         std::vector<Case> all;
         const int wd = other_weekday(r, 1);
         const int o = other_weekday(r, 4);
         const std::string zd = kZhWeekdayDigits[static_cast<std::size_t>(wd)];
         const std::string eo = lower(kEnWeekdays[static_cast<std::size_t>(o)]);
         const int h = vary(r, 3, 1, 5);
         const std::string n = std::to_string(h);
         all.push_back(
             {"zh-Hans", "周" + zd + "下午" + n + "点开会, " + eo + " I'm off", Want::at(ahead(r, wd), h + 12)});
         all.push_back({"en", "tmrw " + n + "pm, 不是 周" + zd, Want::at(r.day + 1, h + 12)});
         all.push_back({"zh-Hant", "禮拜" + zd + "下晝" + n + "點, not " + eo, Want::at(ahead(r, wd), h + 12)});
         // The day turned down: the clock alone.
         all.push_back({"zh-Hans", "周" + zd + "不行, " + n + "pm?", Want::at(next_reading(r, h + 12), h + 12)});
         all.push_back({"en", eo + " doesn't work, 下午" + n + "点?", Want::at(next_reading(r, h + 12), h + 12)});
         std::vector<Case> out;
         for (int k = 0; k < 2; ++k) out.push_back(all[turn(r, k * 2, all.size())]);
         return out;
       }});

  // ---- Near misses: counts, rooms and a past deed between change nothing ---------------------------------
  p.push_back({"counts-and-rooms-between-change-nothing", [](const Ref& r) {
                 const int wd = other_weekday(r, 2);
                 const std::string zd = kZhWeekdayDigits[static_cast<std::size_t>(wd)];
                 const std::string ed = lower(kEnWeekdays[static_cast<std::size_t>(wd)]);
                 const int h = vary(r, 5, 1, 5);
                 const std::string n = std::to_string(h);
                 const std::int64_t day = ahead(r, wd);
                 const std::array<Case, 6> cases = {{
                     {"zh-Hans", "周" + zd + " 8 个人 at " + n + "pm 吃火锅", Want::at(day, h + 12)},
                     {"zh-Hans", "周" + zd + " 在 305 会议室, at " + n + "pm", Want::at(day, h + 12)},
                     {"en", ed + " is my 2nd day off, 下午" + n + "点 coffee?", Want::at(day, h + 12)},
                     {"en", "明天 at " + n + "pm, bring 2 laptops and 3 chargers", Want::at(r.day + 1, h + 12)},
                     {"zh-Hant", "星期" + zd + " 3 樓 meeting room, 下晝 " + n + ":30 開始", Want::at(day, h + 12, 30)},
                     // Told in the past: the day gone by.
                     {"zh-Hans", "昨天 我们 at " + n + "pm 见过了", Want::at(r.day - 1, h + 12)},
                 }};
                 std::vector<Case> out;
                 for (int k = 0; k < 2; ++k) out.push_back(cases[turn(r, k * 3, cases.size())]);
                 return out;
               }});
  return p;
}

TEST(Sweep, DayAndClockOfTwoLanguagesJoin) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::bilingual
