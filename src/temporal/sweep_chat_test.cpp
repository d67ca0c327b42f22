// Phrase sweep of chat spellings: weekday short names, "tomorrow" as chat writes it, and clocks written with a
// point, with the shapes the same words take when they name no time. Rules the expected answers follow:
// - A short name ("sat", "sat.", "Sat", "fri") where a day stands (after "see you", "by", "moved to", before a
//   clock, a part of the day or "or <day>") is the next such weekday after today, at its clock.
// - "tmrw", "tmr", "2moro", "tmw" are tomorrow.
// - A clock written H.MM beside a day, after "at", or with am/pm is that clock; "9.00 till 17.00" starts at 9.
// - Counter-shapes: "sat" after its subject is the verb, "sun" after an article or before "was"/"cream" is the sun,
//   "they wed" is the verb, "may I" the verb; a dotted amount ("$7.30", "7.30 kg", "version 7.30") is no clock,
//   and the day said beside it keeps its answer without one.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "temporal/sweep_testutil.hpp"

// A named namespace of its own: the test files are compiled together in one unit.
namespace quorvane::temporal::sweep::chat {
namespace {

// The short names of weekday `wd` as chat writes them.
std::array<std::string, 3> short_names(int wd) {
  std::string cap = kEnWeekdaysShort[static_cast<std::size_t>(wd)];
  std::string low = cap;
  low[0] = static_cast<char>(low[0] - 'A' + 'a');
  return {low, low + ".", cap};
}

// The latest 15:00 at or before the reference.
Want past_three(const Ref& r) { return Want::at(r.minute >= 15 * 60 ? r.day : r.day - 1, 15); }

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;
  p.push_back({"short-name-where-a-day-stands", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int salt : {0, 2, 4}) {
                   const int wd = other_weekday(r, salt);
                   const int wd2 = other_weekday(r, salt + 1);
                   const std::string other = short_names(wd2)[0];
                   for (const std::string& s : short_names(wd)) {
                     const std::int64_t d = ahead(r, wd);
                     out.push_back({"en", "see you " + s, Want::date(d)});
                     out.push_back({"en", "meeting moved to " + s, Want::date(d)});
                     out.push_back({"en", "send it by " + s, Want::date(d)});
                     out.push_back({"en", "free " + s + " or " + other + "?", Want::date(d)});
                     out.push_back({"en", s + " at 3pm", Want::at(d, 15)});
                     out.push_back({"en", "call me " + s + " 4pm", Want::at(d, 16)});
                     out.push_back({"en", "drinks " + s + " evening?", Want::at(d, 18)});
                   }
                   const std::string s = short_names(wd)[0];
                   out.push_back({"en", "dinner " + s + ", 7pm?", Want::at(ahead(r, wd), 19)});
                   out.push_back({"en", "brunch " + s + ". at 11am", Want::at(ahead(r, wd), 11)});
                 }
                 return out;
               }});
  p.push_back({"tomorrow-in-chat-spellings", [](const Ref& r) {
                 std::vector<Case> out;
                 for (const char* t : {"tmrw", "tmr", "2moro", "tmw"}) {
                   const std::string s = t;
                   out.push_back({"en", "see you " + s, Want::date(r.day + 1)});
                   out.push_back({"en", s + " at 3pm", Want::at(r.day + 1, 15)});
                   out.push_back({"en", "dinner at 7pm " + s + "?", Want::at(r.day + 1, 19)});
                   out.push_back({"en", "call me " + s + " 10:30am", Want::at(r.day + 1, 10, 30)});
                 }
                 return out;
               }});
  p.push_back({"short-name-words-that-name-no-day", [](const Ref& r) {
                 std::vector<Case> out = none_all("en", {"we sat down for an hour", "the cat sat on the mat",
                                                         "the sun was out", "sun cream is in the bag", "I love the sun",
                                                         "they wed at last", "may I come", "was sat there for ages",
                                                         "sat nav is broken", "the midnight sun"});
                 out.push_back({"en", "I sat at 3pm", past_three(r)});
                 out.push_back({"en", "we sat there at 3pm", past_three(r)});
                 return out;
               }});
  p.push_back({"dotted-clock-where-a-clock-stands", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int salt : {0, 3}) {
                   const int wd = other_weekday(r, salt);
                   const std::string day = kEnWeekdays[static_cast<std::size_t>(wd)];
                   const std::int64_t d = ahead(r, wd);
                   out.push_back({"en", "lunch " + day + " 12.30", Want::at(d, 12, 30)});
                   out.push_back({"en", day + " at 9.45", Want::at(d, 9, 45)});
                   out.push_back({"en", "dentist " + day + " 4.15pm", Want::at(d, 16, 15)});
                   out.push_back({"en", "9.00 till 17.00 on " + day, Want::at(d, 9)});
                   out.push_back({"en", "train " + day + " 21.05", Want::at(d, 21, 5)});
                   out.push_back({"en", "the 7.15 bus on " + day + " at 7.15am", Want::at(d, 7, 15)});
                 }
                 out.push_back({"en", "see you tmrw at 8.30am", Want::at(r.day + 1, 8, 30)});
                 return out;
               }});
  p.push_back({"dotted-amounts-stay-amounts", [](const Ref& r) {
                 std::vector<Case> out = none_all("en", {"$7.30", "it costs 7.30 dollars", "7.30 kg of rice",
                                                         "version 7.30 is out", "the stock closed at 10.45",
                                                         "priced at 9.50", "gas is 3.59 a gallon"});
                 const int wd = other_weekday(r, 1);
                 const std::string day = kEnWeekdays[static_cast<std::size_t>(wd)];
                 out.push_back({"en", "pay £7.30 by " + day, Want::date(ahead(r, wd))});
                 out.push_back({"en", "7.30 kg to deliver on " + day, Want::date(ahead(r, wd))});
                 out.push_back({"en", "version 7.30 ships on " + day, Want::date(ahead(r, wd))});
                 return out;
               }});
  return p;
}

TEST(Sweep, ChatSpellingsOfDaysAndDottedClocksAndTheirCounterShapes) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::chat
