// The sweep of a timed message laid out among other words: a day and its clock on lines of their own, decimals
// that are amounts, sentences and noise around the one that holds the time, night words beside hours of other
// things, English words in Chinese messages and abbreviations before names. Each shape beside its counter-shapes
// (a stronger signal keeps its answer) and its near misses (the trigger in another clause or beside another number
// changes nothing).
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temporal/sweep_testutil.hpp"

namespace quorvane::temporal::sweep::layout {
namespace {

// A weekday other than today, its English and Chinese names and the day it names.
struct Day {
  int wd;
  std::string en;
  std::string zh;  // 周N
  std::int64_t day;
};

Day day_for(const Ref& r, int salt) {
  const int wd = other_weekday(r, salt);
  return {wd, kEnWeekdays[static_cast<std::size_t>(wd)], std::string("周") + kZhWeekdayDigits[static_cast<std::size_t>(wd)],
          next_weekday(r.day, wd, false)};
}

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;
  // A day and its clock on lines of their own read as on one line, in either order, past a label that opens the
  // clock's line; a line that holds no clock after the day's keeps the day alone.
  p.push_back({"a-day-and-its-clock-on-lines-of-their-own", [](const Ref& r) {
                 const Day d = day_for(r, vary(r, 1, 0, 5));
                 const int h = vary(r, 2, 1, 11);
                 const std::string ampm = std::to_string(h) + "pm";
                 return std::vector<Case>{
                     {"en", d.en + "\n" + ampm, Want::at(d.day, h + 12)},
                     {"en", "dentist\n" + d.en + "\n" + ampm + "\nroom 4", Want::at(d.day, h + 12)},
                     {"en", "When: " + d.en + "\nTime: " + ampm + "\nWhere: the office", Want::at(d.day, h + 12)},
                     {"en", ampm + "\n" + d.en, Want::at(d.day, h + 12)},
                     {"en", "tomorrow\n\n" + std::to_string(h) + ":30am", Want::at(r.day + 1, h, 30)},
                     {"zh-Hans", "明天\n下午" + std::to_string(h) + "点", Want::at(r.day + 1, h + 12)},
                     {"zh-Hans", d.zh + "\n晚上" + std::to_string(6 + h % 6) + "点\n老地方", Want::at(d.day, 18 + h % 6)},
                     {"zh-Hant", "聽日\n下晝" + std::to_string(h) + "點", Want::at(r.day + 1, h + 12)},
                     // Counter-shapes: a clock said with the day on its own line keeps its own half of the day.
                     {"en", "run club\n" + d.en + " " + std::to_string(h) + "am\nbring water", Want::at(d.day, h)},
                     // Near misses: a number that counts on the next line, a sentence without a time before.
                     {"en", "see you " + d.en + "\n" + std::to_string(h) + " of us are coming", Want::date(d.day)},
                     {"en", "the concert was amazing\n" + d.en + " at " + ampm, Want::at(d.day, h + 12)},
                     {"zh-Hans", "我们买了" + std::to_string(h) + "张票\n" + d.zh + "晚上见", Want::at(d.day, 18)},
                 };
               }});
  return p;
}

TEST(SweepLayout, TimedMessagesAmongOtherWords) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::layout
