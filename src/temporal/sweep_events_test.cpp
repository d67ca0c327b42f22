// Phrase sweep of the events and work words that decide the clock of a message, each with its counter-shapes (a
// stronger signal said beside it keeps the stronger signal's answer) and near misses (the trigger word present but
// bound to another clause or number: the answer is the one the message gives without it). Rules the expected
// answers follow:
// - A meal said right before a day that holds its own part of the day ("dinner tonight", "supper tomorrow night")
//   is part of that day's phrase: a clock said after the question mark or comma ("dinner tonight? 7pm", "...? 7")
//   is on that day, a bare hour in its evening.
// - A night word in an event's name ("night shift", "late show", "graveyard shift", "night class") makes a bare
//   hour from 5 to 11 an evening hour in its own clause; a shift through the night ends in the morning ("the night
//   shift ends at 7"); a night word in another clause changes nothing.
// - The evening of a festival (Christmas Eve, New Year's Eve, NYE, 平安夜, 除夕) said as the clock's day, with no
//   other event, makes a bare hour from 5 to 11 an evening hour; the day is the festival's. A part of the day said
//   for it (morning, 早上), am/pm, or a midday meal keep theirs; a festival said for its day alone gives the day.
// - A midday meal (brunch, lunch) takes 1 and 2 as afternoon hours; 11 and 12 stay as said.
// - After work (下班后, 收工後, "after work") with an evening event takes 1 to 11 as afternoon or evening hours.
// - Karaoke (唱K, K歌, "karaoke") is an evening event, and a clock right after it is its clock.
// - Cantonese 八點三 is 8:15: one digit after 點 counts fives of minutes, also before the words that go on.
// - The hour of an alarm stands alone as the next such waking hour ("set an alarm for 6").
// - A change of plan keeps its new hour ("this saturday's lunch was moved to 1").
// - A table or booking for people is a meal: 1 to 10 are afternoon or evening hours.
// An English weekday alone is the next one after today; 周N the next one (never today's here); "tomorrow" and 明天
// the day after the reference, "tonight" and 今晚 the reference day.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "temporal/holidays.hpp"
#include "temporal/sweep_testutil.hpp"

// A named namespace of its own: the test files are compiled together in one unit.
namespace quorvane::temporal::sweep::events {
namespace {

// The next occurrence of a holiday, the reference day included.
std::int64_t holiday(const Ref& r, Holiday h) { return *holiday_day(h, HolidayWhen::OnOrAfter, r.day, 0); }

// The day of the next reading of hour:minute, the hour under way included (a clock said alone).
std::int64_t next_reading(const Ref& r, int hour) { return r.minute / 60 <= hour ? r.day : r.day + 1; }

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;

  // ---- A meal before a day with its own part of the day, then the clock -----------------------------------
  p.push_back({"meal-before-tonight-then-clock", [](const Ref& r) {
                 static const std::array<const char*, 2> meals = {"dinner", "supper"};
                 struct D {
                   const char* text;
                   std::int64_t day;
                 };
                 const std::array<D, 3> days = {D{"tonight", r.day}, D{"tomorrow night", r.day + 1},
                                                D{"this evening", r.day}};
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const D& d = days[turn(r, wd, days.size())];
                   const std::string m = meals[turn(r, wd + 1, meals.size())];
                   const int h = vary(r, wd, 6, 10);
                   const std::string n = std::to_string(h);
                   out.push_back({"en", m + " " + d.text + "? " + n + "pm", Want::at(d.day, h + 12)});
                   out.push_back({"en", m + " " + d.text + "? " + n, Want::at(d.day, h + 12)});
                   out.push_back({"en", m + " " + d.text + ", " + n + ":30", Want::at(d.day, h + 12, 30)});
                   out.push_back({"en", m + " " + d.text + ", " + n, Want::at(d.day, h + 12)});
                   // Near misses: the writer's own plans after the question, a count after the comma.
                   out.push_back({"en", m + " " + d.text + "? I have a meeting at 3",
                                  answer_of(r, "en", m + " " + d.text)});
                   out.push_back({"en", m + " " + d.text + ", 4 ppl", answer_of(r, "en", m + " " + d.text)});
                 }
                 return out;
               }});

  // ---- A night word in an event's name -------------------------------------------------------------------
  p.push_back({"night-word-in-event-name", [](const Ref& r) {
                 static const std::array<const char*, 6> names = {"night shift starts", "the late show is",
                                                                  "graveyard shift", "night class",
                                                                  "nite shift starts", "the night bus leaves"};
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const std::string name = names[turn(r, wd, names.size())];
                   const std::string day = lower(kEnWeekdays[static_cast<std::size_t>(wd)]);
                   const std::string sd = lower(kEnWeekdaysShort[static_cast<std::size_t>(wd)]);
                   const int h = vary(r, wd, 5, 11);
                   const std::string n = std::to_string(h);
                   out.push_back({"en", name + " " + day + " at " + n, Want::at(ahead(r, wd), h + 12)});
                   out.push_back({"en", name + " " + sd + " at " + n + ":30", Want::at(ahead(r, wd), h + 12, 30)});
                   out.push_back({"en", name + " tomorrow at " + n, Want::at(r.day + 1, h + 12)});
                   // Counter-shapes: am/pm or a 24-hour clock said; the end of a shift through the night.
                   out.push_back({"en", name + " " + day + " at " + n + "am", Want::at(ahead(r, wd), h)});
                   out.push_back({"en", name + " " + day + " at 0" + std::to_string(vary(r, wd, 5, 9)) + ":00",
                                  Want::at(ahead(r, wd), vary(r, wd, 5, 9))});
                   const int e = vary(r, wd + 1, 5, 9);
                   out.push_back({"en", "the night shift ends " + day + " at " + std::to_string(e),
                                  Want::at(ahead(r, wd), e)});
                   // Near misses: the night word in the clause before.
                   out.push_back({"en", "worked the night shift, see you " + day + " at " + n,
                                  answer_of(r, "en", "see you " + day + " at " + n)});
                   out.push_back({"en", "just did a night shift, coffee " + day + " at " + n + "?",
                                  answer_of(r, "en", "coffee " + day + " at " + n + "?")});
                 }
                 return out;
               }});

  // ---- The evening of a festival ---------------------------------------------------------------------------
  p.push_back({"festival-evening", [](const Ref& r) {
                 const std::int64_t xmas_eve = holiday(r, Holiday::ChristmasEve);
                 const std::int64_t nye = holiday(r, Holiday::NewYearsEve);
                 const std::int64_t chuxi = holiday(r, Holiday::LunarNewYearsEve);
                 std::vector<Case> out;
                 const int h = vary(r, 0, 6, 10);
                 const std::string n = std::to_string(h);
                 const int m = vary(r, 1, 8, 11);
                 const std::string mn = std::to_string(m);
                 out.push_back({"en", "christmas eve at " + n, Want::at(xmas_eve, h + 12)});
                 out.push_back({"en", "we're meeting on xmas eve at " + n + ":30", Want::at(xmas_eve, h + 12, 30)});
                 out.push_back({"en", "nye party starts at " + n, Want::at(nye, h + 12)});
                 out.push_back({"en", "NYE at " + n + "?", Want::at(nye, h + 12)});
                 out.push_back({"en", "new year's eve at " + n, Want::at(nye, h + 12)});
                 out.push_back({"zh-Hans", "平安夜" + n + "点半 吃大餐", Want::at(xmas_eve, h + 12, 30)});
                 out.push_back({"zh-Hans", "除夕" + n + "点看春晚", Want::at(chuxi, h + 12)});
                 out.push_back({"zh-Hant", "平安夜" + n + "點見", Want::at(xmas_eve, h + 12)});
                 // Counter-shapes: a part of the day, am, a midday meal; the festival for its day alone.
                 out.push_back({"en", "christmas eve morning at " + mn, Want::at(xmas_eve, m)});
                 out.push_back({"en", "christmas eve at " + mn + "am", Want::at(xmas_eve, m)});
                 out.push_back({"en", "christmas eve brunch at 11", Want::at(xmas_eve, 11)});
                 out.push_back({"zh-Hans", "平安夜早上" + mn + "点", Want::at(xmas_eve, m)});
                 out.push_back({"zh-Hans", "除夕上午" + mn + "点去买菜", Want::at(chuxi, m)});
                 out.push_back({"zh-Hans", "平安夜有空吗", Want::date(xmas_eve)});
                 out.push_back({"en", "are you free on christmas eve?", Want::date(xmas_eve)});
                 // Near misses: another day answered after the festival, the festival in another clause.
                 for (int wd : weekdays_for(r)) {
                   const std::string day = lower(kEnWeekdays[static_cast<std::size_t>(wd)]);
                   out.push_back({"en", "christmas eve? no, " + day + " at " + n,
                                  answer_of(r, "en", "no, " + day + " at " + n)});
                 }
                 out.push_back({"zh-Hans", "平安夜我加班，明天" + mn + "点见", answer_of(r, "zh-Hans", "明天" + mn + "点见")});
                 return out;
               }});

  // ---- A midday meal, an evening event after work -----------------------------------------------------------
  p.push_back({"midday-meal-and-after-work", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const std::string day = lower(kEnWeekdays[static_cast<std::size_t>(wd)]);
                   const int h = vary(r, wd, 1, 2);
                   const std::string n = std::to_string(h);
                   out.push_back({"en", "brunch " + day + " at " + n, Want::at(ahead(r, wd), h + 12)});
                   out.push_back({"en", "lunch " + day + ", " + n + "?", Want::at(ahead(r, wd), h + 12)});
                   out.push_back({"en", "brunch tomorrow at " + n + ":30", Want::at(r.day + 1, h + 12, 30)});
                   // Counter-shapes: 11 and 12 as said; am said.
                   out.push_back({"en", "brunch " + day + " at 11", Want::at(ahead(r, wd), 11)});
                   out.push_back({"en", "brunch " + day + " at " + n + "am", Want::at(ahead(r, wd), h)});
                   // After work with an evening event: 1 to 11.
                   const int w = vary(r, wd, 1, 11);
                   const std::string wn = std::to_string(w);
                   out.push_back({"en", "drinks after work " + day + " at " + wn, Want::at(ahead(r, wd), w + 12)});
                   out.push_back({"zh-Hans", "下班后" + wn + "点喝一杯", Want::at(next_reading(r, w + 12), w + 12)});
                   out.push_back({"zh-Hant", "收工後" + wn + "點飲兩杯", Want::at(next_reading(r, w + 12), w + 12)});
                   const int o = other_weekday(r, wd);
                   out.push_back(
                       {"zh-Hans", "周" + std::string(kZhWeekdayDigits[static_cast<std::size_t>(o)]) + "下班后" + wn +
                                       "点喝一杯",
                        Want::at(ahead(r, o), w + 12)});
                   out.push_back({"en", "drinks after work " + day + " at " + wn + "am", Want::at(ahead(r, wd), w)});
                 }
                 return out;
               }});

  // ---- Karaoke, Cantonese minutes ----------------------------------------------------------------------------
  p.push_back({"karaoke-and-its-clock", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const int o = other_weekday(r, wd);
                   const std::string zd = kZhWeekdayDigits[static_cast<std::size_t>(o)];
                   const std::int64_t zday = ahead(r, o);
                   const int h = vary(r, wd, 6, 10);
                   const std::string n = std::to_string(h);
                   const std::string day = lower(kEnWeekdays[static_cast<std::size_t>(wd)]);
                   out.push_back({"zh-Hans", "周" + zd + "唱K" + n + "点", Want::at(zday, h + 12)});
                   out.push_back({"zh-Hans", "周" + zd + "去KTV" + n + "点半", Want::at(zday, h + 12, 30)});
                   out.push_back({"zh-Hant", "星期" + zd + "K歌" + n + "點", Want::at(zday, h + 12)});
                   out.push_back({"en", "karaoke " + day + ", " + n + "?", Want::at(ahead(r, wd), h + 12)});
                   // Counter-shapes: a part of the day said; am said; the name of a weekly night; a count.
                   out.push_back({"zh-Hans", "周" + zd + "上午唱K" + n + "点", Want::at(zday, h)});
                   out.push_back({"en", "karaoke " + day + " at " + n + "am", Want::at(ahead(r, wd), h)});
                   out.push_back({"en", std::string("Karaoke ") + kEnWeekdays[static_cast<std::size_t>(wd)] + " is the best",
                                  Want::none()});
                   out.push_back({"en", "karaoke " + day + ", 2 mics needed", Want::none()});
                 }
                 return out;
               }});
  p.push_back({"cantonese-minutes", [](const Ref& r) {
                 static const std::array<const char*, 4> hours = {"七", "八", "九", "十"};
                 static const std::array<const char*, 9> digits = {"一", "二", "三", "四", "五", "六", "七", "八", "九"};
                 static const std::array<const char*, 4> after = {"喺銅鑼灣等", "見", "食飯", "喺度等你"};
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const std::size_t hi = turn(r, wd, hours.size());
                   const int d = vary(r, wd, 1, 9);
                   const std::string t = std::string(hours[hi]) + "點" + digits[static_cast<std::size_t>(d - 1)];
                   const std::string a = after[turn(r, wd + 1, after.size())];
                   out.push_back({"zh-Hant", "今晚" + t + a, Want::at(r.day, static_cast<int>(hi) + 19, d * 5)});
                   out.push_back({"zh-Hant", "聽晚" + t + a, Want::at(r.day + 1, static_cast<int>(hi) + 19, d * 5)});
                   // Counter-shapes: a decimal with its measure, minutes said in full.
                   out.push_back({"zh-Hant", "體重" + t + "公斤", Want::none()});
                   out.push_back({"zh-Hant", "今晚" + std::string(hours[hi]) + "點三十" + a,
                                  Want::at(r.day, static_cast<int>(hi) + 19, 30)});
                 }
                 return out;
               }});

  // ---- The hour of an alarm, a change of plan, a table for people -------------------------------------------
  p.push_back({"alarm-change-table", [](const Ref& r) {
                 std::vector<Case> out;
                 static const std::array<int, 4> wake = {5, 7, 8, 9};
                 const int a = wake[static_cast<std::size_t>(vary(r, 0, 0, 3))];
                 const std::string an = std::to_string(a);
                 out.push_back({"en", "set an alarm for " + an, Want::at(next_reading(r, a), a)});
                 out.push_back({"en", "alarm for " + an + " pls", Want::at(next_reading(r, a), a)});
                 out.push_back({"en", "set an alarm for " + an + "pm", Want::at(next_reading(r, a + 12), a + 12)});
                 out.push_back({"en", "set an alarm for " + an + " people", Want::none()});
                 for (int wd : weekdays_for(r)) {
                   const std::string day = lower(kEnWeekdays[static_cast<std::size_t>(wd)]);
                   const int h = vary(r, wd, 1, 2);
                   const int e = vary(r, wd, 6, 9);
                   const int o = other_weekday(r, wd);
                   const std::string od = lower(kEnWeekdays[static_cast<std::size_t>(o)]);
                   out.push_back({"en", "this " + od + "'s lunch was moved to " + std::to_string(h),
                                  Want::at(ahead(r, o), h + 12)});
                   out.push_back({"en", day + "'s dinner got pushed back to " + std::to_string(e),
                                  Want::at(ahead(r, wd), e + 12)});
                   out.push_back({"en", day + "'s dinner got pushed back to " + std::to_string(e) + "am",
                                  Want::at(ahead(r, wd), e)});
                   // Near miss: the number after the change counts something.
                   out.push_back({"en", "the dinner for " + day + " was moved to room " + std::to_string(e),
                                  answer_of(r, "en", "the dinner for " + day + " was moved")});
                   const int t = vary(r, wd + 2, 1, 10);
                   const int ppl = vary(r, wd, 2, 8);
                   out.push_back({"en", "table for " + std::to_string(ppl) + " " + day + " at " + std::to_string(t),
                                  Want::at(ahead(r, wd), t + 12)});
                   out.push_back({"en", "booking for " + std::to_string(ppl) + " " + day + " at " + std::to_string(t),
                                  Want::at(ahead(r, wd), t + 12)});
                   out.push_back({"en", "table for " + std::to_string(ppl) + " " + day + " at " + std::to_string(t) +
                                            "am",
                                  Want::at(ahead(r, wd), t)});
                   out.push_back({"en", "table for " + std::to_string(ppl) + " " + day + " at 12",
                                  Want::at(ahead(r, wd), 12)});
                   // Near miss: a table that is no meal.
                   out.push_back({"en", "table tennis " + day + " at " + std::to_string(t),
                                  answer_of(r, "en", day + " at " + std::to_string(t))});
                 }
                 return out;
               }});
  return p;
}

TEST(Sweep, EventsAndWorkWordsKeepTheirClock) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::events
