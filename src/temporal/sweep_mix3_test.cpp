// Phrase sweep of titles and names that hold a day word, and of Chinese weekdays named with this week's word.
// A Title Case title of a film, song or book that is the subject of an opinion ("Tomorrow Never Dies is
// underrated") and a weekday said as a first name ("Wednesday Addams is iconic") name no time; a title with a
// clock said keeps its time. A holiday watched as a film gives way to the day word said after it ("watching
// Halloween tonight"). 这周三 / 本周三 / 這週三 stay on this Monday-to-Sunday week even when the day has gone by,
// and a clock said after a comma joins that day.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temporal/sweep_testutil.hpp"

// A namespace of its own: the test sources are built together in one unit.
namespace quorvane::temporal::sweep::mix3 {
namespace {

// The day of weekday `wd` (0 = Sunday) in the Monday-to-Sunday week holding `day`.
std::int64_t in_this_week(std::int64_t day, int wd) {
  const std::int64_t monday = day - (weekday_of(day) + 6) % 7;
  return monday + (wd + 6) % 7;
}

constexpr std::array<const char*, 8> kTitles = {"Tomorrow Never Dies", "Friday Night Lights",  "Manic Monday",
                                                "Ruby Tuesday",        "Saturday Night Fever", "Sunday Bloody Sunday",
                                                "Wednesday Addams",    "Tuesday Weld"};
constexpr std::array<const char*, 8> kOpinions = {"is underrated",   "was so good",         "is stuck in my head",
                                                  "is a classic",    "is still iconic",     "was the best",
                                                  "is so overrated", "was honestly amazing"};

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;

  p.push_back({"title-subject-of-opinion", [](const Ref& r) {
                 std::vector<Case> out;
                 for (std::size_t i = 0; i < kTitles.size(); ++i) {
                   const std::string o = kOpinions[static_cast<std::size_t>(vary(r, static_cast<int>(i), 0, 7))];
                   out.push_back({"en", std::string(kTitles[i]) + " " + o, Want::none()});
                 }
                 return out;
               }});
  p.push_back({"title-subject-after-lead", [](const Ref& r) {
                 const std::string t = kTitles[static_cast<std::size_t>(vary(r, 3, 0, 7))];
                 return std::vector<Case>{{"en", "honestly " + t + " is underrated", Want::none()},
                                          {"en", "ngl " + t + " was so good", Want::none()},
                                          {"en", "omg " + t + " is a banger", Want::none()}};
               }});
  p.push_back(
      {"title-case-header-with-clock-keeps-day", [](const Ref& r) {
         std::vector<Case> out;
         const int wd = other_weekday(r, vary(r, 5, 0, 5));
         const std::int64_t day = next_weekday(r.day, wd, false);
         for (const auto& f : said_clocks(19, 0)) {
           out.push_back({"en", std::string(kEnWeekdays[wd]) + " Night Dinner at " + f.text + "?", Want::at(day, 19)});
           out.push_back({"en", std::string(kEnWeekdays[wd]) + " Meeting at " + f.text, Want::at(day, 19)});
         }
         for (const auto& f : said_clocks(17, 0)) {
           out.push_back({"en", "Tomorrow at " + f.text + " works", Want::at(r.day + 1, 17)});
         }
         return out;
       }});
  p.push_back({"day-said-to-a-person-keeps-day", [](const Ref& r) {
                 const int wd = other_weekday(r, vary(r, 6, 0, 5));
                 const std::int64_t day = next_weekday(r.day, wd, false);
                 return std::vector<Case>{
                     {"en", std::string("see you ") + kEnWeekdays[wd] + " Mike", Want::date(day)},
                     {"en", std::string("love you, see you ") + kEnWeekdays[wd] + " Sarah", Want::date(day)},
                     {"en", std::string(kEnWeekdays[wd]) + " is good for me", Want::date(day)},
                     {"en", "Tomorrow is good for me", Want::date(r.day + 1)}};
               }});
  p.push_back({"title-stuck-in-head-or-on-a-day", [](const Ref& r) {
                 // A title whose weekday differs from tomorrow's is turned down with it ("Manic Monday tomorrow").
                 const std::string t = vary(r, 11, 0, 1) ? "Friday Night Lights" : "Saturday Night Fever";
                 return std::vector<Case>{
                     {"en", "Last Christmas is stuck in my head", Want::none()},
                     {"en", t + " is on tomorrow", Want::date(r.day + 1)},
                     {"en", "Tomorrow Never Dies is on tomorrow, can't wait", Want::date(r.day + 1)}};
               }});
  p.push_back({"weekday-as-first-name", [](const Ref& r) {
                 const std::string n = vary(r, 10, 0, 1) ? "Wednesday Addams" : "Tuesday Weld";
                 return std::vector<Case>{{"en", "my daughter wants to dress up as " + n, Want::none()},
                                          {"en", "I love " + n + " so much", Want::none()},
                                          {"en", "who played " + n + "?", Want::none()}};
               }});
  p.push_back({"weekday-event-told-of-keeps-day", [](const Ref& r) {
                 const int wd = other_weekday(r, vary(r, 9, 0, 5));
                 const std::int64_t day = next_weekday(r.day, wd, false);
                 return std::vector<Case>{
                     {"en", std::string(kEnWeekdays[wd]) + " Market is great", Want::date(day)},
                     {"en", std::string(kEnWeekdays[wd]) + " Standup is so boring", Want::date(day)},
                     {"en", std::string(kEnWeekdays[wd]) + " Brunch is the best", Want::date(day)}};
               }});
  p.push_back({"holiday-watched-then-day-word", [](const Ref& r) {
                 const int wd = other_weekday(r, vary(r, 7, 0, 5));
                 const std::int64_t day = next_weekday(r.day, wd, false);
                 return std::vector<Case>{
                     {"en", "rewatching Halloween tomorrow", Want::date(r.day + 1)},
                     {"en", "streaming Halloween again tomorrow", Want::date(r.day + 1)},
                     {"en", std::string("watching Halloween on ") + kEnWeekdays[wd], Want::date(day)},
                     {"en", std::string("we're rewatching Halloween on ") + kEnWeekdays[wd] + " with the kids",
                      Want::date(day)}};
               }});
  p.push_back({"zh-this-week-weekday-then-clock", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd = 0; wd < 7; ++wd) {
                   const std::int64_t day = in_this_week(r.day, wd);
                   const std::string d = kZhWeekdayDigits[static_cast<std::size_t>(wd)];
                   out.push_back({"zh-Hans", "这周" + d + "晚上一起吃饭，7点", Want::at(day, 19)});
                   out.push_back({"zh-Hans", "本周" + d + "晚上聚餐，7点半", Want::at(day, 19, 30)});
                   out.push_back({"zh-Hant", "這週" + d + "晚上一起吃飯，7點", Want::at(day, 19)});
                 }
                 return out;
               }});
  p.push_back({"zh-bare-weekday-then-clock-stays-ahead", [](const Ref& r) {
                 const int wd = other_weekday(r, vary(r, 8, 0, 5));
                 const std::int64_t day = next_weekday(r.day, wd, false);
                 const std::string d = kZhWeekdayDigits[static_cast<std::size_t>(wd)];
                 return std::vector<Case>{{"zh-Hans", "周" + d + "晚上一起吃饭，7点", Want::at(day, 19)},
                                          {"zh-Hant", "週" + d + "晚上一起吃飯，7點", Want::at(day, 19)}};
               }});
  return p;
}

TEST(Sweep, TitlesNamesAndThisWeekDays) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::mix3
