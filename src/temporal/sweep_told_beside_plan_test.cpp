// Phrase sweep of times told in passing beside a plan: a time after "since" tells where a state began ("been at my
// desk since 7am", "since this morning's call ran over") and a time gone by tells what happened; neither moves the
// plan said beside it, which keeps its own day and clock. A meal said alone before a spaced dash names what the day
// after it is for ("a proper dinner — saturday 8pm?"), and starts no range. A plan that really is at the told time
// says so: a day said with "the same time" / "same slot" / 老时间 / 同一时间 takes the clock of the time told before
// it. Chinese: a clock said in the next sentence with 定在 ("set for") is the event's of the day named before.
// Counter-shapes: "since" giving a reason ("since tomorrow's a holiday"), a "since" time said alone (answered as it
// is told), a signed contract (签约了) told of a day gone by.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temporal/sweep_testutil.hpp"

// A namespace of its own: the test sources are built together in one unit.
namespace quorvane::temporal::sweep::told_beside_plan {
namespace {

// A weekday other than the reference's, said in lower case, and the day it names.
Day weekday_ahead(const Ref& r, int salt) {
  const int wd = other_weekday(r, salt);
  return {lower(kEnWeekdays[static_cast<std::size_t>(wd)]), ahead(r, wd)};
}

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;

  p.push_back({"since-told-beside-plan", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int salt = 0; salt < 3; ++salt) {
                   const auto [d, day] = weekday_ahead(r, salt);
                   const int h = vary(r, salt, 1, 9);
                   const std::string hs = std::to_string(h);
                   out.push_back({"en", "been at my desk since 7am 😴 drinks " + d + " at " + hs + "pm?",
                                  Want::at(day, h + 12)});
                   out.push_back({"en", "since this morning's 9am call ran over, let's finish it " + d + " at " + hs +
                                            "pm",
                                  Want::at(day, h + 12)});
                   out.push_back({"en", "free since 3? drinks " + d + " at " + hs + "pm", Want::at(day, h + 12)});
                   out.push_back({"en", "open since 9, come by " + d + " at " + hs + "am", Want::at(day, h)});
                   out.push_back({"en", "up since 5am lol, lunch " + d + " 12:30?", Want::at(day, 12, 30)});
                   out.push_back({"en", "since yesterday's game ran late, lunch " + d + " at 1pm?", Want::at(day, 13)});
                   // A plan without a day: as the plan alone answers it.
                   for (const std::string& plan : {"drinks at " + hs + "?", "come by at " + hs, "call at " + hs + "pm?"}) {
                     const Want alone = answer_of(r, "en", plan);
                     out.push_back({"en", "been at my desk since 7am 😴 " + plan, alone});
                     out.push_back({"en", "open since 9, " + plan, alone});
                     out.push_back({"en", "since this morning's standup ran over, " + plan, alone});
                   }
                   // "since" of a reason: the plan is still its own.
                   out.push_back({"en", "since tomorrow's a holiday, brunch " + d + " at 11am?", Want::at(day, 11)});
                 }
                 return out;
               }});

  p.push_back({"meal-before-dash-names-the-day", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int salt = 0; salt < 2; ++salt) {
                   const auto [d, day] = weekday_ahead(r, salt);
                   out.push_back({"en", "ages ago i promised you a proper dinner — " + d + " 8pm?", Want::at(day, 20)});
                   out.push_back({"en", "we still owe them a lunch - " + d + " 1pm?", Want::at(day, 13)});
                   out.push_back({"en", "long overdue breakfast - " + d + " 9:30am", Want::at(day, 9, 30)});
                 }
                 return out;
               }});

  p.push_back({"same-time-takes-the-told-clock", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int salt = 0; salt < 2; ++salt) {
                   const auto [d, day] = weekday_ahead(r, salt);
                   const int h = vary(r, salt, 1, 11);
                   const std::string hs = std::to_string(h);
                   out.push_back({"en", "the meeting we had yesterday at " + hs + "am? let's do the same slot " + d,
                                  Want::at(day, h)});
                   out.push_back({"en", "we met at " + hs + "pm last week. same time " + d + "?", Want::at(day, h + 12)});
                   out.push_back({"en", "lunch yesterday at 1pm was fun, same time on " + d + "?", Want::at(day, 13)});
                   const Day z = zh_day_ahead(r, salt);
                   out.push_back({"zh-Hans", "昨天下午" + hs + "点开的会，" + z.text + "同一时间再开", Want::at(z.day, h + 12)});
                   out.push_back({"zh-Hans", "上次晚上8点打的球，" + z.text + "老时间？", Want::at(z.day, 20)});
                 }
                 return out;
               }});

  p.push_back({"set-for-in-the-next-sentence", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int salt = 0; salt < 2; ++salt) {
                   const Day z = zh_day_ahead(r, salt);
                   out.push_back({"zh-Hans", z.text + "开会。定在上午9点半", Want::at(z.day, 9, 30)});
                   out.push_back({"zh-Hans", z.text + "聚餐，定在晚上7点", Want::at(z.day, 19)});
                 }
                 return out;
               }});

  return p;
}

TEST(Sweep, TimesToldBesidePlansStayTold) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::told_beside_plan
