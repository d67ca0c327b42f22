// Phrase sweep of a clock said as the answer to a question about tonight (or about another day), with its
// counter-shapes and near misses. Rules the expected answers follow:
// - "<anything> tonight? <h> ...", "今晚<anything>吗？<h>点...": the hour that opens the answer is tonight's, whatever
//   is done then: 5 to 11 in the evening, 12 the midnight that ends the day. The answer may lead with a yes or a
//   proposal ("yeah 8", "how about 10"), and the hour may be taken up or given a place after it ("works for me",
//   "at mine", "ok w u?", 可以, 得唔得, 老地方见); a question that asks either way (跑步不？, 去唔去) turns nothing
//   down. The same holds for another evening asked about ("friday night? 9 at mine").
// - Counter-shapes: an am/pm said with the answer, another day proposed in it, a 24-hour clock.
// - Near misses: a number that counts ("how many coming tonight? 9 so far", "2 friends are coming"), an hour turned
//   down (10点不行): the answer is the one the message gives without it. A question of what time with no clock
//   answers nothing, even with tonight said ("what time tonight?", "今晚几点？").
// "tonight" and 今晚 are the reference day; an English weekday the next one after today.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "temporal/sweep_testutil.hpp"

// A named namespace of its own: the test files are compiled together in one unit.
namespace quorvane::temporal::sweep::tonight {
namespace {

// Hour `h` (5..12) of the evening of `day`: 12 is the midnight that ends it.
Want evening(std::int64_t day, int h, int minute = 0) {
  return h == 12 ? Want::at(day + 1, 0, minute) : Want::at(day, h + 12, minute);
}

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;

  // Each reference tries one weekday (turning with the reference) and, for the counter-shapes and near misses, one
  // shape of each, so that every shape is met at every weekday and hour over the sweep.
  p.push_back({"tonight-answer-en", [](const Ref& r) {
                 static const std::array<const char*, 8> asked = {
                     "bowling tonight?", "run tonight?",           "u around tonight?",     "coffee tonight??",
                     "call tonight?",    "study session tonight?", "still on for tonight?", "gym tonight? 🏋️"};
                 static const std::array<const char*, 5> leads = {"", "yeah ", "sure, ", "how about ", "ok "};
                 static const std::array<const char*, 7> tails = {
                     "", " ok", " works for me", " at mine", " at the usual spot ☕", " is good", " ok w u?"};
                 const int wd = weekdays_for(r)[0];
                 const std::string q = asked[turn(r, wd, asked.size())];
                 const std::string lead = leads[turn(r, wd + 1, leads.size())];
                 const std::string tail = tails[turn(r, wd + 2, tails.size())];
                 const int h = vary(r, wd, 5, 12);
                 const std::string n = std::to_string(h);
                 const std::string day = lower(kEnWeekdays[static_cast<std::size_t>(wd)]);
                 const std::size_t shape = turn(r, wd + 3, 3);
                 std::vector<Case> out;
                 out.push_back({"en", q + " " + lead + n + tail, evening(r.day, h)});
                 // With minutes, and another evening asked about.
                 if (shape == 0) out.push_back({"en", q + " " + n + ":15" + tail, evening(r.day, h, 15)});
                 if (shape != 0) out.push_back({"en", day + " night? " + lead + n + tail, evening(ahead(r, wd), h)});
                 // Counter-shapes: am/pm said with another day, another day proposed.
                 const int m = vary(r, wd + 3, 6, 11);
                 if (shape != 1)
                   out.push_back({"en", q + " nah, " + std::to_string(m) + "am tmrw", Want::at(r.day + 1, m)});
                 if (shape == 1) {
                   out.push_back(
                       {"en", q + " can't sorry, " + day + " " + std::to_string(m) + "am?", Want::at(ahead(r, wd), m)});
                 }
                 // Near misses: a count, and a question of what time with no clock.
                 if (shape == 0) {
                   out.push_back({"en", "how many coming tonight? " + n + " so far 🎉",
                                  answer_of(r, "en", "how many coming tonight?")});
                 } else if (shape == 1) {
                   out.push_back({"en",
                                  "u free tonight? " + std::to_string(vary(r, wd, 2, 4)) + " friends are coming too",
                                  answer_of(r, "en", "u free tonight?")});
                 } else {
                   out.push_back({"en", "what time tonight?", Want::none()});
                 }
                 return out;
               }});

  p.push_back(
      {"tonight-answer-zh", [](const Ref& r) {
         struct Q {
           const char* hint;
           const char* asked;
           const char* hour;  // 点 or 點
         };
         static const std::array<Q, 7> asked = {
             Q{"zh-Hans", "今晚打羽毛球吗？", "点"}, Q{"zh-Hans", "今晚还去跑步不？", "点"},
             Q{"zh-Hans", "今晚出来吗？", "点"},     Q{"zh-Hans", "今晚去不去复习？", "点"},
             Q{"zh-Hant", "今晚打邊爐？", "點"},     Q{"zh-Hant", "今晚去唔去游水？", "點"},
             Q{"zh-Hant", "今晚飲嘢？", "點"}};
         static const std::array<const char*, 8> tails = {"",       "吧", "可以",   "老地方见",
                                                          "得唔得", "ok", "行不行", "图书馆见"};
         const int wd = weekdays_for(r)[1];
         const Q& q = asked[turn(r, wd, asked.size())];
         const std::string tail = tails[turn(r, wd + 1, tails.size())];
         const int h = vary(r, wd, 5, 11);
         const std::string n = std::to_string(h);
         const bool half = turn(r, wd + 2, 2) == 0;
         std::vector<Case> out;
         out.push_back(
             {q.hint, std::string(q.asked) + n + q.hour + (half ? "半" : "") + tail, evening(r.day, h, half ? 30 : 0)});
         // Counter-shape: another day with its part of the day proposed.
         const int m = vary(r, wd + 2, 6, 10);
         out.push_back({q.hint, std::string(q.asked) + "改成明天早上" + std::to_string(m) + q.hour + "吧",
                        Want::at(r.day + 1, m)});
         // Near misses: the hour turned down; a question of what time with no clock.
         if (half) {
           out.push_back(
               {q.hint, std::string(q.asked) + n + q.hour + "不行", answer_of(r, q.hint, std::string(q.asked))});
         } else {
           out.push_back({q.hint, q.hint == std::string("zh-Hant") ? "今晚幾點？" : "今晚几点？", Want::none()});
         }
         return out;
       }});
  return p;
}

TEST(Sweep, ClockAnsweringAQuestionAboutTonight) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::tonight
