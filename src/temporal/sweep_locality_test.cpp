// Phrase sweep of locality: what a time is comes from its own clause and the clauses of its plan, never from a word
// in another clause. Each pattern puts a plan beside a clause of another kind, set apart by each of the marks that
// part clauses, either order where both are said, and expects the plan's own answer. Rules the answers follow:
// - A decimal that is no clock in another clause ("ios 18.2 is out") leaves a dotted clock its clock ("lunch 1.30
//   thursday" is 13:30, "the 8.05 train friday" 08:05).
// - A clause is read in the language of its own words: Chinese thanks beside an English plan change nothing, and
//   bare digits go with the words beside them.
// - A clause with no plan gives nothing to the plan: a number ("rent is 9 now", "the kids are 7 and 9"), the end of
//   the work day said before a noun ("COB figures", "close of business numbers"), a deed told with its own day
//   ("sold 25 tickets today"), a weekday and a day word set apart by a comma.
// - "Sun", "Sat" and "Wed" are days where a clock stands right across the line, bar or dot beside them.
// - A header line that dates the event ("Date: 14 May 2026, 1pm") keeps its date however long gone by, and a
//   "Time:" line gives it its clock.
// - A Chinese mark of the past belongs to the time said nearest before it; a space between Chinese words parts two
//   clauses.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "temporal/sweep_testutil.hpp"

// A named namespace of its own: the test files are compiled together in one unit.
namespace quorvane::temporal::sweep::locality {
namespace {

constexpr std::array<const char*, 5> kMarks = {". ", "\n", "\r\n", " | ", " · "};

// `plan` and `other` joined by the mark turned with the reference, in both orders (plan first, then other first).
void both_orders(std::vector<Case>& out, const Ref& r, int salt, const std::string& hint, const std::string& plan,
                 const std::string& other, const Want& want) {
  const std::string mark = kMarks[turn(r, salt, kMarks.size())];
  out.push_back({hint, plan + mark + other, want});
  out.push_back({hint, other + mark + plan, want});
}

std::string lower_first(std::string s) {
  s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;
  p.push_back({"decimal-in-another-clause", [](const Ref& r) {
                 static constexpr std::array<const char*, 5> kOther = {"ios 18.2 is out", "v3.2.1 shipped",
                                                                        "coffee is 3.50 now", "rated it 4.5",
                                                                        "the desk is 1.45 m wide"};
                 std::vector<Case> out;
                 for (const int wd : weekdays_for(r)) {
                   const std::string day = lower_first(kEnWeekdays[static_cast<std::size_t>(wd)]);
                   const std::string other = kOther[turn(r, wd, kOther.size())];
                   both_orders(out, r, wd, "en", "lunch 1.30 " + day, other, Want::at(ahead(r, wd), 13, 30));
                   both_orders(out, r, wd + 1, "en", "the 8.05 train " + day, other, Want::at(ahead(r, wd), 8, 5));
                 }
                 return out;
               }});
  p.push_back({"words-of-the-other-language", [](const Ref& r) {
                 static constexpr std::array<const char*, 5> kZh = {"谢谢", "收到", "好的", "没问题", "辛苦了"};
                 static constexpr std::array<const char*, 4> kJoin = {" ", ". ", "，", "\n"};
                 std::vector<Case> out;
                 for (const int wd : weekdays_for(r)) {
                   const std::string day = lower_first(kEnWeekdays[static_cast<std::size_t>(wd)]);
                   const std::string zh = kZh[turn(r, wd, kZh.size())];
                   const std::string join = kJoin[turn(r, wd + 2, kJoin.size())];
                   out.push_back({"", "the 8.05 train " + day + join + zh, Want::at(ahead(r, wd), 8, 5)});
                   out.push_back({"", "drinks " + day + ", 9?" + join + zh, Want::at(ahead(r, wd), 21)});
                   out.push_back({"", "set an alarm for 5 tomorrow" + join + zh, Want::at(r.day + 1, 5)});
                   // The Chinese plan keeps its own reading beside English thanks.
                   const int zwd = other_weekday(r, wd);
                   out.push_back({"", std::string("周") + kZhWeekdayDigits[static_cast<std::size_t>(zwd)] +
                                          "晚上7点吃饭" + join + "thanks!",
                                  Want::at(ahead(r, zwd), 19)});
                 }
                 return out;
               }});
  p.push_back({"clause-with-no-plan-gives-nothing", [](const Ref& r) {
                 static constexpr std::array<const char*, 6> kOther = {
                     "rent is 9 now",          "the kids are 7 and 9", "COB figures look fine",
                     "EOD reports are late",   "close of business numbers are in", "we're 6 now"};
                 std::vector<Case> out;
                 for (const int wd : weekdays_for(r)) {
                   const std::string day = lower_first(kEnWeekdays[static_cast<std::size_t>(wd)]);
                   both_orders(out, r, wd, "en", "see you " + day, kOther[turn(r, wd, kOther.size())],
                               Want::date(ahead(r, wd)));
                 }
                 return out;
               }});
  p.push_back({"told-deed-beside-a-plan", [](const Ref& r) {
                 static constexpr std::array<const char*, 4> kTold = {"sold 25 tickets today", "we met on monday",
                                                                       "finished the report yesterday",
                                                                       "watching Wednesday"};
                 std::vector<Case> out;
                 for (int i = 0; i < 4; ++i) {
                   const std::string told = kTold[static_cast<std::size_t>(i)];
                   out.push_back({"en", "tmrw 11am, " + told, Want::at(r.day + 1, 11)});
                   out.push_back({"en", told + ", tmrw 11am", Want::at(r.day + 1, 11)});
                 }
                 return out;
               }});
  p.push_back({"short-weekday-beside-a-clock", [](const Ref& r) {
                 static constexpr std::array<int, 3> kShortWords = {0, 3, 6};  // Sun, Wed, Sat
                 static constexpr std::array<const char*, 4> kApart = {"\n", "\r\n", " | ", " · "};
                 std::vector<Case> out;
                 for (const int wd : kShortWords) {
                   const std::string d = kEnWeekdaysShort[static_cast<std::size_t>(wd)];
                   const std::string apart = kApart[turn(r, wd, kApart.size())];
                   out.push_back({"en", d + apart + "2pm", Want::at(ahead(r, wd), 14)});
                   out.push_back({"en", d + apart + "19:00", Want::at(ahead(r, wd), 19)});
                   out.push_back({"en", "at 3" + apart + d, Want::at(ahead(r, wd), 15)});
                   out.push_back({"en", d + apart + "noon", Want::at(ahead(r, wd), 12)});
                 }
                 // The sun and the verb stay words.
                 out.push_back({"en", "the sun\n2pm", answer_of(r, "en", "2pm")});
                 out.push_back({"en", "we sat\n2pm", answer_of(r, "en", "2pm")});
                 return out;
               }});
  p.push_back({"header-dates-the-event", [](const Ref& r) {
                 // A date some months before the reference.
                 const std::int64_t day = r.day - 150 - r.weekday;
                 const CivilDate c = civil_from_days(day);
                 static constexpr std::array<const char*, 12> kMonths = {
                     "January", "February", "March",     "April",   "May",      "June",
                     "July",    "August",   "September", "October", "November", "December"};
                 const std::string month = kMonths[static_cast<std::size_t>(c.month - 1)];
                 const std::string iso = date_text(day);
                 const std::string spelled = month + " " + std::to_string(c.day) + ", " + std::to_string(c.year);
                 std::vector<Case> out;
                 for (const char* apart : {"\n", " | "}) {
                   const std::string a = apart;
                   out.push_back({"en", "Event: leaving lunch" + a + "Date: " + iso + ", 1pm", Want::at(day, 13)});
                   out.push_back({"en", "Subject: team dinner" + a + "Date: " + spelled + a + "Time: 7:30pm",
                                  Want::at(day, 19, 30)});
                   out.push_back({"en", "Date: " + spelled + a + "Time: 8.30am" + a + "What: breakfast briefing",
                                  Want::at(day, 8, 30)});
                 }
                 return out;
               }});
  p.push_back({"chinese-clauses", [](const Ref& r) {
                 static constexpr std::array<const char*, 4> kTold = {"昨天下午4点到的", "昨天已经发邮件了",
                                                                       "上周三见过他了", "前天买好了"};
                 std::vector<Case> out;
                 for (int i = 0; i < 4; ++i) {
                   const std::string told = kTold[static_cast<std::size_t>(i)];
                   out.push_back({"", "后天 brunch 10am " + told, Want::at(r.day + 2, 10)});
                   out.push_back({"", "明天 meeting 3pm " + told, Want::at(r.day + 1, 15)});
                 }
                 const int wd = other_weekday(r, 3);
                 const std::string zwd = std::string("周") + kZhWeekdayDigits[static_cast<std::size_t>(wd)];
                 out.push_back({"zh-Hans", "明天早上9.30开会 停车费7.20块", Want::at(r.day + 1, 9, 30)});
                 out.push_back({"zh-Hans", "明天早上9.30开会 油价涨到8.15了", Want::at(r.day + 1, 9, 30)});
                 out.push_back({"zh-Hans", zwd + "见 42路公交晚点了", Want::date(ahead(r, wd))});
                 return out;
               }});
  return p;
}

TEST(SweepLocality, EachTimeIsReadWhereItStands) {
  report(run(patterns()), [](const std::string& msg) { ADD_FAILURE() << msg; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::locality
