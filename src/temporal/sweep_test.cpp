// Phrase sweep of the plain readings every other class builds on: a day word or weekday with a clock in
// each of its forms, resolved at every weekday and hour of the sweep.
#include <gtest/gtest.h>

#include "temporal/sweep_testutil.hpp"

namespace quorvane::temporal::sweep::plain {
namespace {

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;
  p.push_back({"tomorrow-at-clock", [](const Ref& r) {
                 std::vector<Case> out;
                 for (const auto& f : clock_forms(15, 30)) {
                   if (f.bare) continue;
                   out.push_back({"en", "tomorrow at " + f.text, Want::at(r.day + 1, 15, 30)});
                 }
                 return out;
               }});
  p.push_back({"next-day-weekday", [](const Ref& r) {
                 const int wd = (r.weekday + 1) % 7;
                 return std::vector<Case>{
                     {"en", std::string("see you ") + kEnWeekdays[wd] + " at 9am", Want::at(r.day + 1, 9)},
                     {"zh-Hans", std::string("周") + kZhWeekdayDigits[wd] + "上午9点见", Want::at(r.day + 1, 9)},
                 };
               }});
  return p;
}

TEST(Sweep, PlainDayWordsAndWeekdays) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::plain
