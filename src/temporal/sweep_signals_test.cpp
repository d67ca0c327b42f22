// Phrase sweep of the signals that settle the half of the day of an hour said without am/pm, each with its
// counter-shapes: the same message with a stronger signal must give the stronger signal's answer. Rules the
// expected answers follow, strongest first:
// - An hour said with am/pm or as a 24-hour clock is kept as said, whatever event the message names.
// - A part of the day said for the clock or its day ("Saturday morning", 上午, 早上, 晚上) puts the hour in it,
//   also when an evening event is named ("drinks Saturday morning at 10", "明天上午看电影10点").
// - The event the clock belongs to: an hour from 5 to 11 said for an evening event (drinks, a party, a concert,
//   喝酒, 聚餐) is an evening hour; one said for a morning activity (breakfast, standup, a morning run) is a
//   morning hour. A clock said for a thing of its own ("concert tickets go on sale Friday at 10") or for a
//   party held by day ("kids party Saturday at 11", "演唱会门票周五10点开抢") is not moved by the event beside it.
// - The end of the work day ("EOD", "COB") is 17:00 on its day unless a clock is said for that day beside it
//   ("by EOD 3pm", "due 4pm COB", "Friday EOD 3pm"): then that clock.
// A weekday said alone is the next one after today; "tomorrow" is the day after the reference.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "temporal/sweep_testutil.hpp"

// A namespace of its own: the test sources are built together in one unit.
namespace quorvane::temporal::sweep::signals {
namespace {

// A day to name in English: a weekday (capitalised or not), or "tomorrow" every third time.
struct Day {
  std::string text;
  std::int64_t day;
};
Day day_en(const Ref& r, int wd) {
  if (turn(r, wd + 1, 3) == 0) return {"tomorrow", r.day + 1};
  std::string s = kEnWeekdays[static_cast<std::size_t>(wd)];
  if (turn(r, wd, 2) == 1) s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return {s, ahead(r, wd)};
}

// A day to name in Chinese: 周N / 星期N, or 明天 (明天 and 聽日 in the traditional script) every third time.
Day day_zh(const Ref& r, int wd, bool hant) {
  if (turn(r, wd + 1, 3) == 0) return {hant && turn(r, wd, 2) == 0 ? "聽日" : "明天", r.day + 1};
  const std::string lead = turn(r, wd, 2) == 0 ? "周" : "星期";
  return {(hant && lead == "周" ? std::string("週") : lead) + kZhWeekdayDigits[static_cast<std::size_t>(wd)],
          ahead(r, wd)};
}

constexpr std::array<const char*, 7> kEveningEn = {"drinks",  "party", "the concert is", "movie",
                                                   "karaoke", "gig",   "stand-up comedy"};
constexpr std::array<const char*, 4> kEveningZh = {"喝酒", "聚餐", "撸串", "去酒吧"};
constexpr std::array<const char*, 4> kEveningHant = {"飲酒", "聚餐", "擼串", "去酒吧"};

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;

  // ---- The event governs a bare hour --------------------------------------------------------------------
  p.push_back({"evening-event-bare-hour-en", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const Day d = day_en(r, wd);
                   const int h = vary(r, wd, 5, 11);
                   const std::string ev = kEveningEn[turn(r, wd, kEveningEn.size())];
                   out.push_back({"en", ev + " " + d.text + " at " + std::to_string(h), Want::at(d.day, h + 12)});
                 }
                 return out;
               }});
  p.push_back(
      {"evening-event-bare-hour-zh", [](const Ref& r) {
         std::vector<Case> out;
         for (int wd : weekdays_for(r)) {
           const int h = vary(r, wd, 6, 10);
           const Day s = day_zh(r, wd, false);
           const Day t = day_zh(r, wd, true);
           out.push_back({"zh-Hans", s.text + kEveningZh[turn(r, wd, kEveningZh.size())] + std::to_string(h) + "点",
                          Want::at(s.day, h + 12)});
           out.push_back({"zh-Hant",
                          t.text + kEveningHant[turn(r, wd + 1, kEveningHant.size())] + std::to_string(h) + "點",
                          Want::at(t.day, h + 12)});
         }
         return out;
       }});
  p.push_back(
      {"morning-activity-bare-hour-en", [](const Ref& r) {
         static const std::array<const char*, 5> morning = {"breakfast", "standup", "morning run", "team standup",
                                                            "stand-up"};
         std::vector<Case> out;
         for (int wd : weekdays_for(r)) {
           const Day d = day_en(r, wd);
           const int h = vary(r, wd, 6, 10);
           const std::string act = morning[turn(r, wd, morning.size())];
           out.push_back({"en", act + " " + d.text + " at " + std::to_string(h), Want::at(d.day, h)});
           // Said after an evening plan, the clock still belongs to the activity nearest to it.
           out.push_back(
               {"en", "drinks later but first " + act + " " + d.text + " at " + std::to_string(h), Want::at(d.day, h)});
           // An hour no morning holds is left to the default: 1 to 3 on another day are afternoon hours.
           // ("breakfast" is also a part of the day of its own, whose hours the rules read.)
           const int late = vary(r, wd, 1, 3);
           if (act != "breakfast") {
             out.push_back({"en", act + " " + d.text + " at " + std::to_string(late), Want::at(d.day, late + 12)});
           }
         }
         return out;
       }});

  // ---- Counter-shapes: a stronger signal keeps its answer ---------------------------------------------
  p.push_back({"evening-event-said-clock-en", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const Day d = day_en(r, wd);
                   // "10:00" and "11:00" have no leading zero: they are no 24-hour forms of a morning hour.
                   const int h = vary(r, wd, 6, 9);
                   const std::string ev = kEveningEn[turn(r, wd, kEveningEn.size())];
                   // A morning hour and an evening one, each said with am/pm or as a 24-hour clock.
                   for (int hour : {h, h + 12}) {
                     const auto forms = said_clocks(hour, 0);
                     const ClockForm& f = forms[turn(r, wd + hour, forms.size())];
                     out.push_back({"en", ev + " " + d.text + " at " + f.text, Want::at(d.day, hour)});
                   }
                 }
                 return out;
               }});
  p.push_back(
      {"evening-event-part-of-day-en", [](const Ref& r) {
         std::vector<Case> out;
         for (int wd : weekdays_for(r)) {
           const int h = vary(r, wd, 8, 11);
           const std::string day = kEnWeekdays[static_cast<std::size_t>(wd)];
           const std::string ev = kEveningEn[turn(r, wd, kEveningEn.size())];
           out.push_back({"en", ev + " " + day + " morning at " + std::to_string(h), Want::at(ahead(r, wd), h)});
           out.push_back({"en", day + " morning " + ev + " at " + std::to_string(h), Want::at(ahead(r, wd), h)});
           out.push_back({"en", ev + " tomorrow morning at " + std::to_string(h), Want::at(r.day + 1, h)});
         }
         return out;
       }});
  p.push_back(
      {"evening-event-part-of-day-zh", [](const Ref& r) {
         static const std::array<const char*, 3> morning = {"上午", "早上", "上午的"};
         static const std::array<const char*, 4> events = {"看电影", "的派对", "喝酒", "的饭局"};
         static const std::array<const char*, 3> events_hant = {"睇電影", "嘅派對", "飲酒"};
         std::vector<Case> out;
         for (int wd : weekdays_for(r)) {
           const int h = vary(r, wd, 8, 11);
           const std::string m = morning[turn(r, wd, morning.size())];
           const Day s = day_zh(r, wd, false);
           const Day t = day_zh(r, wd, true);
           out.push_back({"zh-Hans", s.text + m + events[turn(r, wd + 1, events.size())] + std::to_string(h) + "点",
                          Want::at(s.day, h)});
           out.push_back({"zh-Hant",
                          t.text + "上午" + events_hant[turn(r, wd, events_hant.size())] + std::to_string(h) + "點",
                          Want::at(t.day, h)});
           // The meal's evening gives way to the morning said for its day.
           out.push_back({"zh-Hans", s.text + "早上电影" + std::to_string(h) + "点", Want::at(s.day, h)});
           // ... and the clock said after a comma or as the answer to a question about the day.
           out.push_back({"zh-Hans", s.text + m + "聚餐，" + std::to_string(h) + "点", Want::at(s.day, h)});
           out.push_back({"zh-Hant", t.text + "上午嘅派對幾點？" + std::to_string(h) + "點", Want::at(t.day, h)});
           // With no day, the part of the day said before the event still holds the clock: the next such time.
           const Want next = Want::at(h * 60 > r.minute ? r.day : r.day + 1, h);
           out.push_back({"zh-Hans", m.substr(0, 6) + "看电影" + std::to_string(h) + "点", next});
           out.push_back({"zh-Hant", "上午去睇電影" + std::to_string(h) + "點", next});
         }
         return out;
       }});
  p.push_back({"clock-governed-by-another-noun-en", [](const Ref& r) {
                 static const std::array<const char*, 6> takers = {"concert tickets go on sale ",
                                                                   "movie tickets go on sale ",
                                                                   "registration for the gala opens ",
                                                                   "party setup ",
                                                                   "party invites go out ",
                                                                   "dinner reservations open "};
                 static const std::array<const char*, 4> by_day = {"kids party ", "kids birthday party ",
                                                                   "children's party ", "birthday party for the kids "};
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const Day d = day_en(r, wd);
                   const int h = vary(r, wd, 8, 11);
                   out.push_back({"en", takers[turn(r, wd, takers.size())] + d.text + " at " + std::to_string(h),
                                  Want::at(d.day, h)});
                   out.push_back({"en", by_day[turn(r, wd + 1, by_day.size())] + d.text + " at " + std::to_string(h),
                                  Want::at(d.day, h)});
                 }
                 return out;
               }});
  p.push_back({"clock-governed-by-another-noun-zh", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const int h = vary(r, wd, 8, 11);
                   const std::string n = std::to_string(h);
                   const Day s = day_zh(r, wd, false);
                   const Day t = day_zh(r, wd, true);
                   out.push_back({"zh-Hans", "演唱会门票" + s.text + n + "点开抢", Want::at(s.day, h)});
                   out.push_back({"zh-Hans", s.text + "电影票" + n + "点开售", Want::at(s.day, h)});
                   out.push_back({"zh-Hant", "演唱會門票" + t.text + n + "點開售", Want::at(t.day, h)});
                 }
                 return out;
               }});

  // ---- The end of the work day and a clock said for the same day ---------------------------------------
  p.push_back({"work-end-alone", [](const Ref& r) {
                 std::vector<Case> out;
                 // Today's, or the next work day's once today's has passed.
                 const std::int64_t eod_day = work_day_end_day(r);
                 out.push_back({"en", "send it by EOD", Want::at(eod_day, 17)});
                 out.push_back({"en", "need this COB", Want::at(eod_day, 17)});
                 // "end of the day" is the end of the work day too; "at the end of the day" an idiom.
                 out.push_back({"en", "by the end of the day", Want::at(eod_day, 17)});
                 out.push_back({"en", "finish it by end of the day", Want::at(eod_day, 17)});
                 out.push_back({"en", "at the end of the day it's your call", Want::none()});
                 out.push_back({"en", "at the end of the day, we all want the same", Want::none()});
                 // Its "at" left out, opening a sentence with its own subject: still the idiom.
                 out.push_back({"en", "end of the day it's your call", Want::none()});
                 out.push_back({"en", "but end of the day, we all want the same", Want::none()});
                 out.push_back({"en", "end of the day works?", Want::at(eod_day, 17)});
                 for (int wd : weekdays_for(r)) {
                   const std::string day = kEnWeekdays[static_cast<std::size_t>(wd)];
                   out.push_back({"en", "due " + day + " EOD", Want::at(next_weekday(r.day, wd, true), 17)});
                 }
                 return out;
               }});
  p.push_back({"work-end-with-clock", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const int h = vary(r, wd, 1, 4);
                   const std::string pm = std::to_string(h) + (turn(r, wd, 2) == 0 ? "pm" : " pm");
                   const std::string day = kEnWeekdays[static_cast<std::size_t>(wd)];
                   const std::int64_t on = next_weekday(r.day, wd, true);
                   // With no day of its own, the clock is read as it would be alone: its next reading, the
                   // hour under way included ("EOD 1pm" said late at night is tomorrow's).
                   const std::int64_t alone = r.minute / 60 <= h + 12 ? r.day : r.day + 1;
                   out.push_back({"en", "send it by EOD " + pm, Want::at(alone, h + 12)});
                   out.push_back({"en", "due " + pm + " COB", Want::at(alone, h + 12)});
                   out.push_back({"en", "by end of day, " + pm + " latest", Want::at(alone, h + 12)});
                   out.push_back({"en", "by the end of the day, " + pm, Want::at(alone, h + 12)});
                   out.push_back({"en", "EOD " + std::to_string(h), Want::at(alone, h + 12)});
                   // A day said with it keeps the clock on that day, gone by or not.
                   out.push_back({"en", "EOD today " + pm, Want::at(r.day, h + 12)});
                   out.push_back({"en", "due " + day + " EOD " + pm, Want::at(on, h + 12)});
                   out.push_back({"en", "by COB " + day + " at " + pm, Want::at(on, h + 12)});
                   out.push_back({"en", "EOD tomorrow " + pm, Want::at(r.day + 1, h + 12)});
                   // A clock said before the end of the work day, or as its deadline, is its clock too.
                   out.push_back({"en", "by " + pm + " EOD tomorrow", Want::at(r.day + 1, h + 12)});
                   out.push_back({"en", "need it by " + pm + " eod " + day, Want::at(on, h + 12)});
                   out.push_back({"en", "finish it by end of the day tomorrow", Want::at(r.day + 1, 17)});
                   out.push_back({"en", day + " by the end of the day", Want::at(on, 17)});
                 }
                 return out;
               }});
  return p;
}

TEST(Sweep, HalfOfDaySignalsAndTheirCounterShapes) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::signals
