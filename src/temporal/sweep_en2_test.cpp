// Phrase sweep of English chat in which a plan follows a past event with no punctuation between, and of
// meals told in the past with their day and clock run together. Rules the expected answers follow:
// - A chat word that moves on ("lol", "anyway", "ugh", "btw") closes the clause before it: a plan after it
//   ("lost my keys lol anyway dinner Saturday 8pm?") is the next such weekday after today at its clock.
// - A past verb in the date's own clause after such a word keeps the past reading ("ugh we had lunch Monday
//   at 1pm").
// - A meal told in the past with its weekday and clock said without "at" ("we had dinner Saturday 8pm") is
//   the last such weekday on or before today at that clock, a week further back when the clock has not come
//   yet today; the clock is never lost.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "temporal/sweep_testutil.hpp"

// A named namespace of its own: the test files are compiled together in one unit.
namespace quorvane::temporal::sweep::en2 {
namespace {

// The next weekday `wd` after today.
// A weekday and a clock that names its half of the day, told in the past: the last such weekday on or before
// today, a week further back when the clock has not come yet today.
Want gone_at(const Ref& r, int wd, int hour, int minute) {
  std::int64_t day = last_weekday(r.day, wd, true);
  if (day == r.day && hour * 60 + minute > r.minute) day -= 7;
  return Want::at(day, hour, minute);
}

// The clock forms of a time that say which half of the day it is in.
std::vector<ClockForm> told_forms(int hour, int minute) {
  std::vector<ClockForm> out;
  for (ClockForm& f : clock_forms(hour, minute)) {
    if (!f.bare) out.push_back(std::move(f));
  }
  return out;
}

std::string day_word(const Ref& r, int wd) {
  // Full names, short names and lower case, as people type them.
  switch (turn(r, wd, 3)) {
    case 0:
      return kEnWeekdays[static_cast<std::size_t>(wd)];
    case 1:
      return kEnWeekdaysShort[static_cast<std::size_t>(wd)];
    default: {
      std::string s = kEnWeekdays[static_cast<std::size_t>(wd)];
      s[0] = static_cast<char>(s[0] - 'A' + 'a');
      return s;
    }
  }
}

// A weekday as it can be said with nothing around it to make it one: "sat", "sun" and "wed" are ordinary words
// too, so those take their full names.
std::string said_alone(const Ref& r, int wd) {
  if (wd == 0 || wd == 3 || wd == 6) return kEnWeekdays[static_cast<std::size_t>(wd)];
  return day_word(r, wd);
}

struct Meal {
  const char* word;
  int hour;
  int minute;
};
constexpr std::array<Meal, 4> kMeals = {{{"dinner", 20, 0}, {"lunch", 13, 0}, {"breakfast", 9, 30}, {"drinks", 21, 0}}};

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;

  // ---- A plan after a past event and a word that moves the chat on ------------------------------------
  p.push_back({"past-then-move-on-word-then-plan", [](const Ref& r) {
                 static const std::array<const char*, 6> before = {"Dropped my keys somewhere lol anyway",
                                                                   "missed the bus ugh",
                                                                   "forgot my charger anyway",
                                                                   "we won the match haha btw",
                                                                   "spilled coffee on my laptop omg",
                                                                   "my train got cancelled sigh anyways"};
                 static const std::array<const char*, 4> plan = {"dinner", "meeting", "lunch", "call"};
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const Meal& m = kMeals[turn(r, wd, kMeals.size())];
                   const auto forms = told_forms(m.hour, m.minute);
                   const std::string what = plan[turn(r, wd + 1, plan.size())];
                   const std::string text = std::string(before[turn(r, wd, before.size())]) + " " + what + " " +
                                            day_word(r, wd) + " " + forms[turn(r, wd, forms.size())].text + "?";
                   out.push_back({"en", text, Want::at(ahead(r, wd), m.hour, m.minute)});
                 }
                 return out;
               }});
  p.push_back({"past-then-move-on-word-then-see-you", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const auto forms = told_forms(16, 30);
                   const std::string clock = forms[turn(r, wd, forms.size())].text;
                   out.push_back({"en", "lost my wallet lol " + day_word(r, wd) + " at " + clock + " still good?",
                                  Want::at(ahead(r, wd), 16, 30)});
                   out.push_back({"en", "finished the report btw the review is " + day_word(r, wd) + " " + clock,
                                  Want::at(ahead(r, wd), 16, 30)});
                 }
                 return out;
               }});
  // ---- The past verb in the date's own clause still governs it -------------------------------------------
  p.push_back({"move-on-word-then-past-event", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const auto forms = told_forms(13, 0);
                   const std::string clock = forms[turn(r, wd, forms.size())].text;
                   out.push_back({"en", "ugh we had lunch " + day_word(r, wd) + " at " + clock, gone_at(r, wd, 13, 0)});
                   out.push_back({"en", "lol i saw him on " + day_word(r, wd) + " at " + clock, gone_at(r, wd, 13, 0)});
                 }
                 return out;
               }});
  // ---- A meal told in the past, its day and clock said without "at" --------------------------------------
  p.push_back({"past-meal-weekday-clock", [](const Ref& r) {
                 static const std::array<const char*, 4> verb = {"we had", "had", "i had", "we grabbed"};
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const Meal& m = kMeals[turn(r, wd, kMeals.size())];
                   const auto forms = told_forms(m.hour, m.minute);
                   out.push_back({"en",
                                  std::string(verb[turn(r, wd + 2, verb.size())]) + " " + m.word + " " +
                                      day_word(r, wd) + " " + forms[turn(r, wd, forms.size())].text,
                                  gone_at(r, wd, m.hour, m.minute)});
                 }
                 return out;
               }});
  p.push_back({"past-meal-with-someone-weekday-clock", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const auto forms = told_forms(19, 30);
                   out.push_back({"en",
                                  "went out for dinner " + day_word(r, wd) + " " +
                                      forms[turn(r, wd, forms.size())].text + " with the team",
                                  gone_at(r, wd, 19, 30)});
                 }
                 return out;
               }});
  // ---- The same meal said as a plan keeps its day ahead --------------------------------------------------
  p.push_back({"plan-meal-weekday-clock", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const Meal& m = kMeals[turn(r, wd, kMeals.size())];
                   const auto forms = told_forms(m.hour, m.minute);
                   out.push_back({"en",
                                  std::string(m.word) + " " + day_word(r, wd) + " " +
                                      forms[turn(r, wd + 1, forms.size())].text + "?",
                                  Want::at(ahead(r, wd), m.hour, m.minute)});
                 }
                 return out;
               }});
  // ---- A night named after what is done then is an evening event ------------------------------------------
  p.push_back({"named-night-bare-hour", [](const Ref& r) {
                 static const std::array<const char*, 6> night = {"trivia night", "game night",  "quiz night",
                                                                  "date night",   "poker night", "girls night"};
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const int hour = 6 + static_cast<int>(turn(r, wd, 5));  // 6 .. 10, said bare
                   const int minute = turn(r, wd + 1, 2) == 0 ? 0 : 30;
                   const std::string clock = std::to_string(hour) + (minute ? ":30" : "");
                   const std::string what = night[turn(r, wd, night.size())];
                   out.push_back({"en", what + " " + said_alone(r, wd) + ", starts at " + clock,
                                  Want::at(ahead(r, wd), hour + 12, minute)});
                   out.push_back({"en", said_alone(r, wd) + " is " + what + " at " + clock + " dont be late",
                                  Want::at(ahead(r, wd), hour + 12, minute)});
                 }
                 return out;
               }});
  // A night said as good night, or the night word alone, leaves a morning hour as said.
  p.push_back({"good-night-keeps-morning-hour", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   out.push_back({"en", "good night! see you " + said_alone(r, wd) + " at 8:30 in the office",
                                  Want::at(ahead(r, wd), 8, 30)});
                 }
                 return out;
               }});
  // ---- "sat 10-12": a short weekday name that is an ordinary word too, opening the message, with two bare
  // hours (1 to 6 in the afternoon, 7 to 12 as said, as on any other day) --------------------------------
  p.push_back({"short-weekday-word-bare-hours", [](const Ref& r) {
                 struct Hours {
                   int from, to, start;
                 };
                 static const std::array<Hours, 3> hours = {{{10, 12, 10}, {2, 4, 14}, {3, 5, 15}}};
                 static const std::array<const char*, 3> joins = {"-", " to ", " till "};
                 static const std::array<const char*, 3> tails = {"", " works for me", "?"};
                 std::vector<Case> out;
                 for (int wd : {6, 0, 3}) {
                   const Hours& h = hours[turn(r, wd, hours.size())];
                   std::string name = kEnWeekdaysShort[static_cast<std::size_t>(wd)];
                   if (turn(r, wd + 1, 2) == 0) name[0] = static_cast<char>(name[0] - 'A' + 'a');
                   const std::string text = (turn(r, wd + 2, 2) == 0 ? "" : "free ") + name + " " +
                                            std::to_string(h.from) + joins[turn(r, wd, joins.size())] +
                                            std::to_string(h.to) + tails[turn(r, wd + 1, tails.size())];
                   out.push_back({"en", text, Want::at(ahead(r, wd), h.start)});
                 }
                 // The same words as a verb or a thing counted read no time.
                 out.push_back({"en", "i sat 2-3 rows back", Want::none()});
                 out.push_back({"en", "sun 2-3 hours a day", Want::none()});
                 return out;
               }});
  // ---- "worked late on Tuesday": "late" belongs to the verb, the weekday is said ----------------------------
  p.push_back(
      {"late-of-a-verb-weekday", [](const Ref& r) {
         static const std::array<const char*, 4> past = {"i worked late on ", "we stayed up late on ",
                                                         "she came home late on ", "we were out late on "};
         std::vector<Case> out;
         for (int wd : weekdays_for(r)) {
           const std::string day = said_alone(r, wd);
           out.push_back({"en", past[turn(r, wd, past.size())] + day, Want::date(last_weekday(r.day, wd, true))});
           out.push_back({"en", "i'm working late on " + day + " so i cant make it", Want::date(ahead(r, wd))});
         }
         // Said alone, "late" leaves the hours of the day unread.
         out.push_back({"en", "late on Friday", Want::none()});
         return out;
       }});
  // ---- "when did you get back, Friday?": the answer guessed to a question about the past ------------------
  p.push_back({"past-question-then-guessed-day", [](const Ref& r) {
                 static const std::array<const char*, 4> asked = {"when did you get back, ", "what day did it arrive, ",
                                                                  "when did she call, ", "which day did u fly in, "};
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const std::string day = said_alone(r, wd);
                   out.push_back(
                       {"en", asked[turn(r, wd, asked.size())] + day + "?", Want::date(last_weekday(r.day, wd, true))});
                   // A question about a plan or a choice keeps the day ahead.
                   out.push_back({"en", "when did you want to meet, " + day + "?", Want::date(ahead(r, wd))});
                   out.push_back({"en", "which day did they pick, " + day + "?", Want::date(ahead(r, wd))});
                   out.push_back({"en", "got it, " + day + "?", Want::date(ahead(r, wd))});
                 }
                 return out;
               }});
  return p;
}

TEST(Sweep, EnglishChatPlansAfterPastWordsAndPastMeals) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::en2
