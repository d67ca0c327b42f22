// Phrase sweep of English chat in which a day and its clock are said apart, and of hours after a day said to
// suit. Rules the expected answers follow:
// - A day, then after a comma or question mark a clock that closes the message ("drinks Friday, say around 8?",
//   "movie tomorrow? the showing is at 9:15", "lunch friday, 12:30 work?"): the clock on that day. A weekday said
//   alone is the next one after today; "tomorrow" is the day after the reference.
// - A bare hour in a message about an evening event (drinks, dinner, a party, a movie) is an evening hour, also
//   when the event is in the sentence before and the plan opens with "next one" or "another one".
// - A clock said with am/pm or as a 24-hour clock is kept as said.
// - Hours after a day ("saturday 9-11", "monday 9 to 5") said to suit ("works for me", "is fine") start at the
//   first hour, read in the morning; "Monday 9 to 5" said alone is the working day's idiom and names no time.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "temporal/sweep_testutil.hpp"

// A named namespace of its own: the test files are compiled together in one unit.
namespace quorvane::temporal::sweep::en3 {
namespace {

// The next weekday `wd` after today.
// A weekday as people type it: full name, lower case, or a short name where that is no ordinary word.
std::string day_word(const Ref& r, int wd) {
  std::string s = kEnWeekdays[static_cast<std::size_t>(wd)];
  switch (turn(r, wd, 3)) {
    case 0:
      return s;
    case 1:
      if (wd != 0 && wd != 3 && wd != 6) return kEnWeekdaysShort[static_cast<std::size_t>(wd)];
      [[fallthrough]];
    default:
      s[0] = static_cast<char>(s[0] - 'A' + 'a');
      return s;
  }
}

// A day to name: a weekday, or "tomorrow" every third time.
struct Day {
  std::string text;
  std::int64_t day;
};
Day day_for(const Ref& r, int wd) {
  if (turn(r, wd + 1, 3) == 0) return {"tomorrow", r.day + 1};
  return {day_word(r, wd), ahead(r, wd)};
}

constexpr std::array<const char*, 5> kEvening = {"drinks", "dinner", "party", "movie", "drinks at mine"};
constexpr std::array<const char*, 7> kLead = {"say around ", "around ",    "maybe ",     "",
                                              "at ",         "how about ", "what about "};
// What closes the proposed hour; said with nothing after it, "Tue, 8" is also a weekday and a day of the month.
constexpr std::array<const char*, 5> kClose = {"?", " ok?", " works?", " good?", "??"};

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;

  // ---- A day, then a bare hour after a comma that closes the message --------------------------------------
  p.push_back({"evening-event-day-comma-bare-hour", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const Day d = day_for(r, wd);
                   const int h = 7 + static_cast<int>(turn(r, wd, 3));
                   const std::string text = std::string(kEvening[turn(r, wd, kEvening.size())]) + " " + d.text + ", " +
                                            kLead[turn(r, wd + 1, kLead.size())] + std::to_string(h) +
                                            kClose[turn(r, wd + 2, kClose.size())];
                   out.push_back({"en", text, Want::at(d.day, h + 12)});
                 }
                 return out;
               }});
  p.push_back(
      {"day-first-event-in-clause-comma-bare-hour", [](const Ref& r) {
         static const std::array<const char*, 4> mid = {" we're doing drinks at the usual place, ",
                                                        " dinner at Mario's, ", " the party is at Sam's place, ",
                                                        " we're grabbing drinks after work, "};
         std::vector<Case> out;
         for (int wd : weekdays_for(r)) {
           const Day d = day_for(r, wd);
           const int h = 6 + static_cast<int>(turn(r, wd, 4));
           std::string first = d.text;
           first[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(first[0])));
           out.push_back(
               {"en", first + mid[turn(r, wd, mid.size())] + std::to_string(h) + kClose[turn(r, wd, kClose.size() - 1)],
                Want::at(d.day, h + 12)});
         }
         return out;
       }});
  // ---- A question about the day, then the clock that closes the message ------------------------------------
  p.push_back(
      {"event-day-question-then-clock", [](const Ref& r) {
         static const std::array<const char*, 3> then = {" the showing is at ", " doors open at ", " it starts at "};
         std::vector<Case> out;
         for (int wd : weekdays_for(r)) {
           const Day d = day_for(r, wd);
           // Every form of 21:15: the bare one is evening by the event.
           for (const ClockForm& f : clock_forms(21, 15)) {
             out.push_back(
                 {"en", "movie " + d.text + "?" + then[turn(r, wd, then.size())] + f.text, Want::at(d.day, 21, 15)});
           }
           for (const ClockForm& f : clock_forms(16, 0)) {
             if (!f.bare) out.push_back({"en", "bbq " + d.text + "? we start at " + f.text, Want::at(d.day, 16)});
           }
         }
         return out;
       }});
  p.push_back(
      {"meal-day-comma-or-question-then-clock", [](const Ref& r) {
         std::vector<Case> out;
         for (int wd : weekdays_for(r)) {
           const Day d = day_for(r, wd);
           static const std::array<const char*, 3> marks = {",", "?", "??"};
           const std::string mark = marks[turn(r, wd, marks.size())];
           for (const ClockForm& f : clock_forms(12, 30)) {
             out.push_back(
                 {"en", "lunch " + d.text + mark + " " + f.text + kClose[turn(r, wd, 4)], Want::at(d.day, 12, 30)});
           }
           // A clock that says its half of the day, with no event to tell it.
           for (const ClockForm& f : clock_forms(15, 0)) {
             if (f.bare) continue;
             out.push_back({"en", "can we sync " + d.text + mark + " " + f.text + " work?", Want::at(d.day, 15, 0)});
           }
         }
         return out;
       }});
  // ---- What keeps the hour off the day ---------------------------------------------------------------------
  p.push_back({"day-comma-number-that-counts", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const Day d = day_for(r, wd);
                   // A number that is not the message's last word counts something.
                   out.push_back({"en", "drinks " + d.text + ", 8 of us ok?", Want::date(d.day)});
                   out.push_back({"en", "party " + d.text + ", 6 of us coming", Want::date(d.day)});
                 }
                 return out;
               }});
  // ---- The evening event in the sentence before "next one" --------------------------------------------------
  p.push_back(
      {"evening-event-then-next-one", [](const Ref& r) {
         static const std::array<const char*, 5> before = {"omg the concert was amazing. ", "the party was so fun! ",
                                                           "the gig was insane. ", "loved the movie tonight. ",
                                                           "the gig was insane!! "};
         static const std::array<const char*, 4> next = {"next one is ", "the next one is ", "another one ",
                                                         "next time "};
         std::vector<Case> out;
         for (int wd : weekdays_for(r)) {
           const std::string day = day_word(r, wd);
           const std::string lead =
               std::string(before[turn(r, wd, before.size())]) + next[turn(r, wd + 1, next.size())];
           for (const ClockForm& f : clock_forms(20, 0)) {
             out.push_back({"en", lead + day + " at " + f.text, Want::at(ahead(r, wd), 20)});
           }
           // A daytime event before keeps a formed morning clock as said.
           out.push_back({"en", "the standup ran long. next one is " + day + " at 9am", Want::at(ahead(r, wd), 9)});
         }
         return out;
       }});
  // ---- Hours after a day said to suit -------------------------------------------------------------------------
  p.push_back({"day-hour-range-that-suits", [](const Ref& r) {
                 static const std::array<const char*, 5> suits = {" works for me", " is fine", " works", " ok?",
                                                                  " sounds good"};
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const std::string day = kEnWeekdays[static_cast<std::size_t>(wd)];
                   const std::string s = suits[turn(r, wd, suits.size())];
                   out.push_back({"en", day + " 9-11" + s, Want::at(ahead(r, wd), 9)});
                   out.push_back({"en", day_word(r, wd) + " 10 to 12" + s, Want::at(ahead(r, wd), 10)});
                   out.push_back({"en", day + " 9 to 5" + s, Want::at(ahead(r, wd), 9)});
                 }
                 return out;
               }});
  p.push_back(
      {"day-nine-to-five-idiom", [](const Ref& r) {
         std::vector<Case> out;
         for (int wd : weekdays_for(r)) {
           out.push_back({"en", std::string(kEnWeekdays[static_cast<std::size_t>(wd)]) + " 9 to 5", Want::none()});
         }
         return out;
       }});
  return p;
}

TEST(Sweep, EnglishDayAndClockSaidApartAndHoursThatSuit) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::en3
