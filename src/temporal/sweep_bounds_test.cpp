// Phrase sweep of the times that bound an event beside the time it starts, and of a time told beside a plan. Rules the
// expected answers follow:
// - A time that bounds the event (its end or a deadline: "till 11", "out by 11", "back by 6", "ends at 1", "wraps up at
//   8", "they close at 10", "the last train's at 11:40", 10点前要走, 十二點結束, 租到十一點) is no start of it: said
//   before or after the start, it leaves the start on the event's day; said with its own day and a start clock
//   without one, that day is the event's ("the quiz wraps up at 10 on friday, get there for 8pm").
// - With no start clock, a bound said without a day of its own gives way to the event's day, which answers alone
//   ("borrowing the van friday, has to be back by 6").
// - Near misses: a bound alone is the time the message gives ("my shift ends at 6pm on friday", 周五下午五点结束),
//   and "by" after a word of arriving is the start ("be there by 7pm on friday").
// - A day gone by said of a thing ("yesterday's curry for tea at 6pm?") dates the thing, not the clock planned; a day
//   turned down beside the day kept ("friday, not saturday — 8pm at mine") gives up its day, not the clock said after
//   it; a price said with a thing sold ("sold my bike for 85.50 on tuesday") leaves the day told as gone by, and a
//   clock told with a day gone by said after it is on that day ("I missed the 8am train on friday").
// An English weekday is the next one after today; 周N likewise.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "temporal/sweep_testutil.hpp"

// A named namespace of its own: the test files are compiled together in one unit.
namespace quorvane::temporal::sweep::bounds {
namespace {

std::string en_day(int wd) { return lower(kEnWeekdays[static_cast<std::size_t>(wd)]); }
std::string zh_day(int wd) { return std::string("周") + kZhWeekdayDigits[static_cast<std::size_t>(wd)]; }
std::string hant_day(int wd) { return std::string("禮拜") + kZhWeekdayDigits[static_cast<std::size_t>(wd)]; }

// An evening clock "h:mm" (h 1..11) with its half of the day said ("7:15pm"), or as a 24-hour clock ("19:15").
std::string evening_clock(const Ref& r, int salt, int h, int m) {
  const std::string mm = m != 0 ? ":" + two(m) : "";
  return turn(r, salt, 2) == 0 ? std::to_string(h) + mm + "pm" : std::to_string(h + 12) + ":" + two(m);
}

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;

  // ---- The start, not the bound ---------------------------------------------------------------------------------
  p.push_back({"start-beside-bound-en", [](const Ref& r) {
                 const int wd = other_weekday(r, 2);
                 const std::string day = en_day(wd);
                 const std::int64_t d = ahead(r, wd);
                 const int h = vary(r, wd, 6, 10);
                 const std::string n = std::to_string(h);
                 const int m = 15 * static_cast<int>(turn(r, wd + 2, 4));
                 // Said after the start, the bound would take the day the start takes.
                 static const std::array<const char*, 6> shapes = {
                     "party DAY? starts H, ends at 1",         "drinks DAY from H, ends at midnight",
                     "dinner DAY? H:30 works, they close at 11", "bowling DAY night? H:30, lanes are ours till 11",
                     "squash DAY evening? H:30, we have to be out by 11", "drinks DAY at H:30, last train's at 11:40"};
                 const std::size_t shape = turn(r, wd, shapes.size());
                 std::string t = shapes[shape];
                 t.replace(t.find("DAY"), 3, day);
                 t.replace(t.find('H'), 1, n);
                 std::vector<Case> out;
                 out.push_back({"en", t, Want::at(d, h + 12, shape < 2 ? 0 : 30)});
                 // The bound said first; the start of an afternoon.
                 const int b = vary(r, wd + 1, 1, 5);
                 out.push_back({"en", "bbq " + day + " from " + std::to_string(b) + ", wraps up at " + n,
                                Want::at(d, b + 12)});
                 out.push_back({"en", "the workshop on " + day + " wraps up at 6, starts at " + std::to_string(b) + "pm",
                                Want::at(d, b + 12)});
                 // The bound's own day is the event's: the start clock takes it.
                 out.push_back({"en", "the quiz finishes at 11 on " + day + " so get there for " +
                                          evening_clock(r, wd + 3, h - 1, m),
                                Want::at(d, h + 11, m)});
                 out.push_back({"en", "drinks tomorrow " + evening_clock(r, wd + 4, h, m) + " - I have to leave by 11",
                                Want::at(r.day + 1, h + 12, m)});
                 return out;
               }});

  p.push_back({"start-beside-bound-zh", [](const Ref& r) {
                 const int wd = other_weekday(r, 4);
                 const std::int64_t d = ahead(r, wd);
                 const int h = vary(r, wd, 6, 10);
                 const bool half = turn(r, wd, 2) == 0;
                 const std::string n = std::to_string(h);
                 std::vector<Case> out;
                 out.push_back({"zh-Hans", zh_day(wd) + "晚上几点出发？" + n + "点" + (half ? "半" : "") + "，11点前回来",
                                Want::at(d, h + 12, half ? 30 : 0)});
                 out.push_back({"zh-Hans", "明天几点吃饭？晚上" + n + "点，11点前要走", Want::at(r.day + 1, h + 12)});
                 out.push_back({"zh-Hant", hant_day(wd) + "夜晚幾點食飯？" + n + "點，11點前返屋企", Want::at(d, h + 12)});
                 out.push_back({"zh-Hans", zh_day(wd) + "的场地租到11点，我们晚上" + n + "点开始", Want::at(d, h + 12)});
                 return out;
               }});

  // ---- The event's day, when no start clock is said ---------------------------------------------------------------
  p.push_back({"day-beside-bound", [](const Ref& r) {
                 const int wd = other_weekday(r, 3);
                 const std::string day = en_day(wd);
                 const std::int64_t d = ahead(r, wd);
                 const std::string h = std::to_string(vary(r, wd, 2, 9));
                 static const std::array<const char*, 4> shapes = {
                     "borrowing the van DAY, has to be back by H", "beach DAY? the car park closes at H",
                     "the hall is ours on DAY but we're out by Hpm", "can you have the kids DAY? back by H"};
                 std::string t = shapes[turn(r, wd, shapes.size())];
                 t.replace(t.find("DAY"), 3, day);
                 t.replace(t.find('H'), 1, h);
                 std::vector<Case> out;
                 out.push_back({"en", t, Want::date(d)});
                 out.push_back({"zh-Hans", zh_day(wd) + "去爬山，" + h + "点之前回来", Want::date(d)});
                 return out;
               }});

  // ---- Near misses: the bound alone, and the time of arriving -------------------------------------------------------
  p.push_back({"bound-alone", [](const Ref& r) {
                 const int wd = other_weekday(r, 5);
                 const std::string day = en_day(wd);
                 const std::int64_t d = ahead(r, wd);
                 const int h = vary(r, wd, 4, 10);
                 const std::string n = std::to_string(h);
                 std::vector<Case> out;
                 out.push_back({"en", "my shift ends at " + n + "pm on " + day + ", can you pick me up?",
                                Want::at(d, h + 12)});
                 out.push_back({"en", "be there by " + n + "pm on " + day, Want::at(d, h + 12)});
                 out.push_back({"en", "the pool closes at " + n + "pm on " + day, Want::at(d, h + 12)});
                 out.push_back({"zh-Hans", zh_day(wd) + "下午" + n + "点结束", Want::at(d, h + 12)});
                 return out;
               }});

  // ---- A told time beside a plan ------------------------------------------------------------------------------------
  p.push_back({"told-beside-plan", [](const Ref& r) {
                 const int wd = other_weekday(r, 1);
                 const int other = (wd + 1) % 7 == r.weekday ? (wd + 2) % 7 : (wd + 1) % 7;
                 const std::int64_t d = ahead(r, wd);
                 const int h = vary(r, wd, 6, 9);
                 const std::string n = std::to_string(h);
                 static const std::array<const char*, 4> things = {"yesterday's curry", "last night's pizza",
                                                                   "last week's lasagne", "yesterday's leftovers"};
                 static const std::array<const char*, 3> prices = {"85.50", "120", "£40"};
                 static const std::array<const char*, 3> sold = {"sold my bike", "sold the sofa", "bought a lamp"};
                 const std::string thing = things[turn(r, wd, things.size())];
                 const std::string deed = sold[turn(r, wd + 1, sold.size())];
                 std::vector<Case> out;
                 // The thing's day dates no clock: the plan's answer is that of the meal planned alone.
                 out.push_back({"en", thing + " for dinner at " + n + "pm?", answer_of(r, "en", "dinner at " + n + "pm?")});
                 // A day turned down beside the day kept.
                 out.push_back({"en", en_day(wd) + ", not " + en_day(other) + " — " + n + ":30pm at mine",
                                Want::at(d, h + 12, 30)});
                 out.push_back({"en", en_day(wd) + " not " + en_day(other) + ", " + n + "pm at the pub",
                                Want::at(d, h + 12)});
                 // A price said with the thing sold changes nothing of the day told.
                 out.push_back({"en", deed + " for " + prices[turn(r, wd + 2, prices.size())] + " on " + en_day(wd),
                                answer_of(r, "en", deed + " on " + en_day(wd))});
                 out.push_back({"en", deed + " on " + en_day(wd), Want::date(last_weekday(r.day, wd, false))});
                 // A clock told with the day after it, both gone by: the clock on that day.
                 out.push_back({"en", "I missed the " + n + "am train on " + en_day(wd) + " lol",
                                Want::at(last_weekday(r.day, wd, false), h)});
                 return out;
               }});
  // ---- An end said after a day, a hard stop, leaving a place by an hour, a shop closing soon -------------------------
  p.push_back({"more-bounds-beside-the-start", [](const Ref& r) {
                 std::vector<Case> out;
                 const int wd = other_weekday(r, 4);
                 const std::string day = en_day(wd);
                 const std::int64_t d = ahead(r, wd);
                 const int h = vary(r, wd, 1, 3);  // an afternoon start
                 const std::string n = std::to_string(h), end = std::to_string(h + 2);
                 out.push_back({"en", "your interview is " + day + " — ends at " + end + ", starts at " + n + ". good luck!",
                                Want::at(d, h + 12)});
                 out.push_back({"en", day + "'s review: starts " + n + ":15pm, hard stop at " + end + ":30",
                                Want::at(d, h + 12, 15)});
                 out.push_back({"en", "we have to be out of the airbnb by 11 on " + day + ", let's start packing at 9",
                                Want::at(d, 9)});
                 const Day z = zh_day_ahead(r, 1);
                 out.push_back({"zh-Hant", z.text + "晚上七點半到，佢哋十點就收舖", Want::at(z.day, 19, 30)});
                 out.push_back({"zh-Hans", z.text + "去那家火锅，6点到，他们11点会打烊", Want::at(z.day, 18)});
                 // Near misses: the end alone is the time given; a stop that is no end; opening, not closing.
                 out.push_back({"en", "your interview on " + day + " ends at " + end + "pm", Want::at(d, h + 14)});
                 out.push_back({"en", day + " at " + n + "pm, no stop at the shop", Want::at(d, h + 12)});
                 out.push_back({"zh-Hans", z.text + "那家店11点才开门", Want::at(z.day, 11)});
                 return out;
               }});
  return p;
}

TEST(Sweep, TheStartOfAnEventNotItsBoundAndATimeToldBesideAPlan) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::bounds
