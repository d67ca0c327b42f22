// Phrase sweep of names and numbers that are not times: street addresses, names in quotes and title marks,
// titles of films and songs, places and dishes named after a weekday, idioms, scores, platform and line
// numbers. Said alone they must stay unmatched at every reference; said beside a real time they must leave
// that time to answer. Habit and filler words ("never mind", "as always", "as usual", 算了, 照旧) take away
// no clock said with them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temporal/sweep_testutil.hpp"

// A namespace of its own: the test sources are built together in one unit.
namespace quorvane::temporal::sweep::names {
namespace {

// Zero-based, so January is 0: the picks below pass 0 and 11 as the bounds of an index, not the
// calendar month numbers 1 to 12.
constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};

// The next occurrence of a clock time: today when it is still ahead of the reference, else tomorrow.
Want next_clock(const Ref& r, int hour, int minute) {
  // The comparison is in minutes of the day and is strict, so a clock equal to the reference
  // minute counts as passed. For 16:00 the sum is 960: a reference at minute 959 gives today, one
  // at minute 960 gives tomorrow. Only cases whose text names no day may use this; the others
  // build Want::at from a day of their own.
  return Want::at(hour * 60 + minute > r.minute ? r.day : r.day + 1, hour, minute);
}

// Builds the table that the test runs. Each entry pairs a label with a function from a reference
// to its cases, so texts and expected answers are worked out afresh for the reference passed in.
// The first group goes through none_all, which takes a language tag and texts but no expected
// time; the second group pairs each text with an explicit Want.
std::vector<Pattern> patterns() {
  std::vector<Pattern> p;

  // ---- Alone: no time ---------------------------------------------------------------------------

  p.push_back({"address-number-month-street", [](const Ref& r) {
                 // The upper bound of 28 keeps the number a valid day in all twelve months, so "28
                 // February Street" contains a genuine date and only the street word tells it
                 // apart.
                 const int n = vary(r, 1, 1, 28);
                 const std::string m = kMonths[static_cast<std::size_t>(vary(r, 2, 0, 11))];
                 return none_all("en", {"I live at " + std::to_string(n) + " " + m + " Street",
                                        "she lives on " + std::to_string(n) + " " + m + " Road",
                                        "the shop is at " + std::to_string(n) + " " + m + " Avenue",
                                        "my address is " + std::to_string(n) + " " + m + " St",
                                        "we're at " + std::to_string(n) + " " + m + " Lane",
                                        "meet at " + std::to_string(n) + " " + m + " Square",
                                        "meet at " + m + " " + std::to_string(n) + "th Street"});
               }});
  p.push_back({"address-house-number", [](const Ref& r) {
                 // 1 to 12 are the hours of a 12-hour clock, so "meet at 7 Downing St" begins
                 // exactly like a meeting at seven.
                 const std::string n = std::to_string(vary(r, 3, 1, 12));
                 return none_all("en", {"meet at " + n + " Downing St", "the office is at " + n + " Baker Street",
                                        "drop it off at " + n + " Old Kent Road"});
               }});
  p.push_back({"address-weekday-street", [](const Ref& r) {
                 const std::string wd = kEnWeekdays[static_cast<std::size_t>(vary(r, 4, 0, 6))];
                 // The house number stays within the clock hours here too, so "meet me at 7 Friday
                 // Street" offers both an hour and a weekday, and neither may be taken.
                 const std::string n = std::to_string(vary(r, 5, 1, 12));
                 return none_all("en", {"the shop on " + wd + " Street", "meet me at " + n + " " + wd + " Street",
                                        "go to " + n + " " + wd + " Ave"});
               }});
  p.push_back({"quoted-name-en", [](const Ref& r) {
                 const std::string wd = kEnWeekdays[static_cast<std::size_t>(vary(r, 6, 0, 6))];
                 // The escaped bytes are the UTF-8 curly double quotes. A hex escape swallows
                 // every hex digit after it, so the opening mark ends its literal before the
                 // weekday is joined on, and the space after the closing mark keeps the "b" of
                 // "by" out of the escape.
                 return none_all("en", {"the '" + wd + " Night' show was great", "did you see \"Tomorrow Never Dies\"",
                                        "we loved \xE2\x80\x9C" + wd + " Morning\xE2\x80\x9D by them",
                                        "the \"" + wd + " Special\" sold out"});
               }});
  p.push_back({"work-title", [](const Ref& r) {
                 static const char* kAdj[] = {"Manic", "Ruby", "Blue", "Lazy", "Stormy"};
                 const std::string wd = kEnWeekdays[static_cast<std::size_t>(vary(r, 7, 0, 6))];
                 // The bounds 0 and 4 are the first and last index of kAdj; adding or removing an
                 // adjective means changing the 4 as well.
                 const std::string adj = kAdj[vary(r, 8, 0, 4)];
                 return none_all("en", {"listening to " + adj + " " + wd, "song of the day: " + adj + " " + wd,
                                        "watching The Day After Tomorrow", "we watched Sunday Bloody Sunday",
                                        adj + " " + wd + " is such a good song"});
               }});
  p.push_back({"weekday-place-or-dish", [](const Ref& r) {
                 const std::string wd = kEnWeekdays[static_cast<std::size_t>(vary(r, 9, 0, 6))];
                 return none_all("en", {"see you at the " + wd + " Club", "the " + wd + " Burger is great",
                                        "drinks at the " + wd + " Bar"});
               }});
  p.push_back({"weekday-in-place-name", [](const Ref& r) {
                 // The second argument of vary differs in every call in this table, running from 1
                 // to 28 though not in file order. A new pattern needs a number not yet used to
                 // keep that so.
                 const std::string wd = kEnWeekdays[static_cast<std::size_t>(vary(r, 27, 0, 6))];
                 return none_all(
                     "en", {"meet me at " + wd + "'s", "listening to December by Weezer", "Yesterday by the Beatles"});
               }});
  // The texts are fixed, so the reference parameter is left unnamed. Each one sets a weekday
  // directly beside a food word, with no clock and no preposition such as "on".
  p.push_back({"day-offer-en", [](const Ref&) {
                 return none_all("en", {"Taco Tuesday deal", "Wednesday wings special", "the Friday fish special",
                                        "Meatless Monday ideas"});
               }});
  p.push_back({"in-a-day-idiom", [](const Ref&) {
                 return none_all(
                     "en", {"you can't learn it in a day", "Rome wasn't built in a day", "I read it in one day",
                            "all in a day's work", "I finished the whole thing in a day", "I can do it in a day"});
               }});
  p.push_back({"day-idioms-en", [](const Ref&) {
                 return none_all("en", {"at the end of the day it's your call", "day in, day out", "one of these days",
                                        "let's call it a day", "those were the days"});
               }});
  p.push_back({"score-en", [](const Ref& r) {
                 // The ranges 10 to 23 and 10 to 59 make every score a well-formed 24-hour clock,
                 // such as 14:21, and both parts always have two digits, so no zero padding is
                 // needed. Only the words around it mark it as a score.
                 const std::string a = std::to_string(vary(r, 10, 10, 23));
                 const std::string b = std::to_string(vary(r, 11, 10, 59));
                 return none_all("en", {"we lost " + a + ":" + b + " in the final", "we won " + a + ":" + b,
                                        "final score " + a + ":" + b, "a " + a + ":" + b + " loss",
                                        "the game ended " + a + ":" + b});
               }});
  p.push_back({"platform-and-line-en", [](const Ref& r) {
                 const std::string n = std::to_string(vary(r, 12, 1, 12));
                 return none_all("en", {"platform " + n + " please", "line " + n + " is delayed",
                                        "we are on platform " + n, "take the number " + n + " bus"});
               }});
  p.push_back({"quoted-name-zh", [](const Ref&) {
                 // none_all takes one language tag for its whole list, so the Traditional texts
                 // need a second call whose cases are appended to this one's. Corner, curly and
                 // straight quotes are all covered, since each is a different character to match.
                 std::vector<Case> out = none_all("zh-Hans", {"去「周末咖啡」坐坐", "我们去“星期五餐厅”吃饭",
                                                              "「周日酒吧」很不错", "去\"周末咖啡\"坐坐"});
                 for (auto& c : none_all("zh-Hant", {"去「週末咖啡」坐坐", "我們去“星期五餐廳”吃飯"})) out.push_back(c);
                 return out;
               }});
  p.push_back({"title-marks-zh", [](const Ref&) {
                 // The titles hold 星期天 and 明天, which are day words when they stand outside the
                 // marks.
                 std::vector<Case> out = none_all("zh-Hans", {"《星期天》这首歌很好听", "我在看《明天会更好》"});
                 for (auto& c : none_all("zh-Hant", {"《星期天》這首歌很好聽"})) out.push_back(c);
                 return out;
               }});
  p.push_back({"address-zh", [](const Ref& r) {
                 // 号 follows a house number but also a day of the month, and 五月 is May, so
                 // "五月街12号" differs from the date "五月12号" by the single character 街. Up to 30, the
                 // number is also a possible day in May.
                 const std::string n = std::to_string(vary(r, 13, 1, 30));
                 std::vector<Case> out = none_all(
                     "zh-Hans", {"我住在五月街" + n + "号", "去中山路" + n + "号", "我家在建国大道" + n + "号"});
                 for (auto& c : none_all("zh-Hant", {"我住在五月街" + n + "號", "去中山路" + n + "號"}))
                   out.push_back(c);
                 return out;
               }});
  p.push_back({"numbered-things-zh", [](const Ref& r) {
                 // "3号" alone could be the third of the month; 线 or 站台 after it makes it a line or
                 // a platform.
                 const std::string n = std::to_string(vary(r, 14, 1, 12));
                 std::vector<Case> out = none_all("zh-Hans", {"坐" + n + "号线", "在" + n + "号站台等你"});
                 for (auto& c : none_all("zh-Hant", {"坐" + n + "號線"})) out.push_back(c);
                 return out;
               }});
  p.push_back(
      {"score-zh", [](const Ref& r) {
         // The same ranges as in score-en, so the score is again a valid clock. It is built once
         // and shared by both scripts.
         const std::string s = std::to_string(vary(r, 15, 10, 23)) + ":" + std::to_string(vary(r, 16, 10, 59));
         std::vector<Case> out = none_all("zh-Hans", {"比分是" + s, "我们" + s + "输了", "主队" + s + "战胜对手"});
         for (auto& c : none_all("zh-Hant", {"我們" + s + "輸了"})) out.push_back(c);
         return out;
       }});
  // 一天 is part of a set phrase in each of these, and none of them names a day that could be
  // answered.
  p.push_back({"idioms-zh", [](const Ref&) {
                 return none_all("zh-Hans", {"他一天到晚玩手机", "罗马不是一天建成的", "总有一天我会去的"});
               }});

  // ---- Beside a real time: the time answers ------------------------------------------------------

  p.push_back({"address-then-time", [](const Ref& r) {
                 std::vector<Case> out;
                 const std::string n = std::to_string(vary(r, 17, 1, 28));
                 const std::string m = kMonths[static_cast<std::size_t>(vary(r, 18, 0, 11))];
                 // The same index picks the weekday put into the text and the one given to
                 // next_weekday, so the sentence and its expected day cannot drift apart.
                 const int wd = other_weekday(r, vary(r, 19, 0, 5));
                 // Each form of 18:30 that said_clocks returns is put into both sentences and must
                 // give the same answer. The day is named in the text, so the expected value does
                 // not depend on the minute of the reference.
                 for (const auto& f : said_clocks(18, 30)) {
                   out.push_back({"en", "I live at " + n + " " + m + " Street, come by tomorrow at " + f.text,
                                  Want::at(r.day + 1, 18, 30)});
                   out.push_back({"en",
                                  std::string("meet at ") + n + " Downing St on " + kEnWeekdays[wd] + " at " + f.text,
                                  Want::at(next_weekday(r.day, wd, false), 18, 30)});
                 }
                 // The day said before an address keeps its day; the house number is no clock.
                 out.push_back({"en", std::string("see you ") + kEnWeekdays[wd] + " at " + n + " Downing St",
                                Want::date(next_weekday(r.day, wd, false))});
                 // Two numbers compete here: the house number before 号 and the 3 before 点. 下午
                 // moves the 3 to 15, and 明天 gives the day, whatever the house number is.
                 out.push_back({"zh-Hans", "我家在建国路" + n + "号，明天下午3点来", Want::at(r.day + 1, 15)});
                 return out;
               }});
  p.push_back(
      {"time-on-month-day-not-street", [](const Ref& r) {
         // "meet at 7pm on May 4th": a month and day said as a date keep their reading.
         std::vector<Case> out;
         const int d = vary(r, 20, 3, 20);
         // The expected date is the next fifth of May or whichever day was picked, counted from
         // the reference. On 10 May, a picked 4 has passed and rolls to next year, while a picked
         // 10 is kept, because only an earlier day rolls over. The check compares days alone, so
         // the minute of the reference plays no part.
         const CivilDate today = civil_from_days(r.day);
         std::int64_t day = days_from_civil(today.year, 5, d);
         if (day < r.day) day = days_from_civil(today.year + 1, 5, d);
         for (const auto& f : said_clocks(19, 0)) {
           out.push_back({"en", "meet at " + f.text + " on May " + std::to_string(d) + "th", Want::at(day, 19)});
         }
         return out;
       }});
  p.push_back(
      {"quote-or-title-then-time", [](const Ref& r) {
         std::vector<Case> out;
         const int wd = other_weekday(r, vary(r, 21, 0, 5));
         // The name is picked from all seven weekdays, independently of wd. When they differ, as
         // in a 'Monday Night' show on Thursday, the answer must follow the Thursday outside the
         // quotes; when they coincide, the case cannot tell the two apart.
         const std::string named = kEnWeekdays[static_cast<std::size_t>(vary(r, 22, 0, 6))];
         for (const auto& f : said_clocks(21, 15)) {
           out.push_back({"en", "the '" + named + " Night' show is on " + kEnWeekdays[wd] + " at " + f.text,
                          Want::at(next_weekday(r.day, wd, false), 21, 15)});
           out.push_back({"en", "watching Friday Night Lights tomorrow at " + f.text, Want::at(r.day + 1, 21, 15)});
           out.push_back({"en", "listening to Manic Monday, see you " + std::string(kEnWeekdays[wd]) + " at " + f.text,
                          Want::at(next_weekday(r.day, wd, false), 21, 15)});
         }
         out.push_back({"zh-Hans", "去「周末咖啡」坐坐，明天下午三点", Want::at(r.day + 1, 15)});
         // The quoted name contains 星期五 while the real day is written as 周 plus a digit from
         // kZhWeekdayDigits, indexed by the same wd. 晚上7点 must come out as 19:00.
         out.push_back({"zh-Hans", std::string("去“星期五餐厅”吃饭，周") + kZhWeekdayDigits[wd] + "晚上7点",
                        Want::at(next_weekday(r.day, wd, false), 19)});
         out.push_back({"zh-Hant", "《星期天》明晚8點開播", Want::at(r.day + 1, 20)});
         return out;
       }});
  p.push_back({"score-or-platform-then-time", [](const Ref& r) {
                 std::vector<Case> out;
                 const int wd = other_weekday(r, vary(r, 23, 0, 5));
                 for (const auto& f : said_clocks(15, 45)) {
                   // The score comes first and is itself a valid clock, so taking the first clock
                   // in the sentence would answer 14:21 instead of 15:45.
                   out.push_back(
                       {"en", "we lost 14:21 in the final, next game " + std::string(kEnWeekdays[wd]) + " at " + f.text,
                        Want::at(next_weekday(r.day, wd, false), 15, 45)});
                   out.push_back({"en", "platform 9 tomorrow at " + f.text, Want::at(r.day + 1, 15, 45)});
                 }
                 // "3号" stands directly before 明天, so it must not be read as a day of the month
                 // that displaces tomorrow.
                 out.push_back({"zh-Hans", "3号线明天上午8点停运", Want::at(r.day + 1, 8)});
                 out.push_back({"zh-Hans", "我们14:21输了，下一场明天下午3点", Want::at(r.day + 1, 15)});
                 return out;
               }});
  p.push_back(
      {"weekday-place-beside-time", [](const Ref& r) {
         std::vector<Case> out;
         const int wd = other_weekday(r, vary(r, 24, 0, 5));
         const std::string place = kEnWeekdays[static_cast<std::size_t>(vary(r, 25, 0, 6))];
         for (const auto& f : said_clocks(19, 30)) {
           // The place name follows the time here and comes before it in the Burger text, so a
           // stray weekday is tried on both sides of the real one.
           out.push_back({"en", std::string(kEnWeekdays[wd]) + " at " + f.text + " at the " + place + " Club",
                          Want::at(next_weekday(r.day, wd, false), 19, 30)});
           out.push_back({"en", "try the " + place + " Burger tomorrow at " + f.text, Want::at(r.day + 1, 19, 30)});
         }
         return out;
       }});
  p.push_back({"place-name-beside-time", [](const Ref& r) {
                 std::vector<Case> out;
                 const std::string wd = kEnWeekdays[static_cast<std::size_t>(vary(r, 28, 0, 6))];
                 for (const auto& f : said_clocks(13, 0)) {
                   // The possessive weekday is a place, so tomorrow must supply the day even when
                   // the two name different days.
                   out.push_back({"en", "dinner at " + wd + "'s tomorrow at " + f.text, Want::at(r.day + 1, 13)});
                 }
                 return out;
               }});
  p.push_back({"filler-never-mind-clock", [](const Ref& r) {
                 std::vector<Case> out;
                 for (const auto& f : said_clocks(16, 0)) {
                   // No day is said, so next_clock decides between today and tomorrow. The text is
                   // tried with and without the comma, as the filler must be passed over even when
                   // it runs straight into the clock.
                   out.push_back({"en", "never mind " + f.text + " works", next_clock(r, 16, 0)});
                   out.push_back({"en", "never mind, " + f.text + " works", next_clock(r, 16, 0)});
                 }
                 // 明天 fixes the day, so this case does not go through next_clock.
                 out.push_back({"zh-Hans", "算了，明天下午4点吧", Want::at(r.day + 1, 16)});
                 return out;
               }});
  p.push_back({"filler-as-always-clock", [](const Ref& r) {
                 std::vector<Case> out;
                 for (const auto& f : said_clocks(9, 15)) {
                   // A bare clock again: 9:15 is minute 555, so any reference from that minute on
                   // expects tomorrow. The next text says tomorrow outright and expects the
                   // following day at every reference.
                   out.push_back({"en", "as always, see you at " + f.text, next_clock(r, 9, 15)});
                   out.push_back({"en", "like always, tomorrow at " + f.text, Want::at(r.day + 1, 9, 15)});
                 }
                 return out;
               }});
  p.push_back(
      {"filler-as-usual-weekday-clock", [](const Ref& r) {
         std::vector<Case> out;
         const int wd = other_weekday(r, vary(r, 26, 0, 5));
         // Computed once, because every case in this entry, in both languages, expects the same
         // day at 19:00. Each answer is one dated clock, even though the fillers speak of habit.
         const std::int64_t day = next_weekday(r.day, wd, false);
         for (const auto& f : said_clocks(19, 0)) {
           out.push_back({"en", std::string("as usual ") + kEnWeekdays[wd] + " at " + f.text, Want::at(day, 19)});
           out.push_back(
               {"en", std::string("as always see you ") + kEnWeekdays[wd] + " at " + f.text, Want::at(day, 19)});
         }
         out.push_back({"zh-Hans", std::string("照旧周") + kZhWeekdayDigits[wd] + "晚上7点", Want::at(day, 19)});
         out.push_back({"zh-Hant", std::string("老樣子，週") + kZhWeekdayDigits[wd] + "晚上7點見", Want::at(day, 19)});
         out.push_back(
             {"zh-Hans", std::string("跟平时一样周") + kZhWeekdayDigits[wd] + "晚上7点见", Want::at(day, 19)});
         out.push_back(
             {"zh-Hant", std::string("跟平時一樣週") + kZhWeekdayDigits[wd] + "晚上7點見", Want::at(day, 19)});
         return out;
       }});
  // These expect a date without a clock, one day after the reference. "A day or two" takes the
  // nearer end of its range.
  p.push_back({"in-a-day-ahead", [](const Ref& r) {
                 // "in a day" said of what is ahead keeps its day.
                 return std::vector<Case>{{"en", "I'll be back in a day", Want::date(r.day + 1)},
                                          {"en", "see you in a day or two", Want::date(r.day + 1)},
                                          {"en", "can you finish it in a day", Want::date(r.day + 1)}};
               }});
  return p;
}

TEST(Sweep, NamesAndNumbersThatAreNotTimes) {
  // ADD_FAILURE records a failure without leaving the test, so one message does not stop later
  // ones from being reported.
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::names
