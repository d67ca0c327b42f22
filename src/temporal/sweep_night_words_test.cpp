// Phrase sweep of night words in the name of an event (夜班, 夜更, 值夜, 夜宵, 宵夜, 夜市, 夜跑, 午夜场, late-night,
// night shift, midnight screening), with their counter-shapes and near misses. Rules the expected answers follow:
// - A bare hour said for the event's start is a night hour: 5 to 11 in the evening, 12 the midnight that ends the
//   day. In Chinese the night word governs a clock in its own clause, one after a comma when the clause before ends
//   with it (今天夜班，10点到岗), and one that opens the answer to a question about it (食宵夜？11點旺角等).
// - Counter-shapes: the sleep after a night shift and the end of a shift through the night keep their own hours, in
//   the morning (下夜班后睡到10点, 夜班7点下班, "the night shift ends at 7"); so do an am/pm or a 24-hour clock and a
//   part of the day said for the clock (明早7点). The arrival of a journey through the night is in the morning ("my
//   night flight lands at 7", "the night bus gets in at 5").
// - Near misses: a night word naming another thing (夜班补贴的事), in a clause before ("worked the night shift, see
//   you friday at 10") or in a question of whether it was done (宵夜吃了吗？): the answer is the one the message
//   gives without it.
// A clock said alone is the next such reading (the hour under way included); 今天 and 今日 the reference day, 明天
// the next; an English or Chinese weekday the next one after today.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "temporal/sweep_testutil.hpp"

// A named namespace of its own: the test files are compiled together in one unit.
namespace quorvane::temporal::sweep::night_words {
namespace {

// Night hour `h` (5..12) of `day`: 12 is the midnight that ends it.
Want night(std::int64_t day, int h, int minute = 0) {
  return h == 12 ? Want::at(day + 1, 0, minute) : Want::at(day, h + 12, minute);
}

// The next reading of night hour `h` said alone: today's unless its hour has gone by (the hour under way included).
Want next_night(const Ref& r, int h, int minute = 0) {
  if (h == 12) return Want::at(r.day + 1, 0, minute);
  return Want::at(r.minute / 60 <= h + 12 ? r.day : r.day + 1, h + 12, minute);
}

// The next reading of morning hour `h` said alone.
Want next_morning(const Ref& r, int h) { return Want::at(r.minute / 60 <= h ? r.day : r.day + 1, h); }

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;

  // Each reference tries one weekday and one shape of each kind, turning with the reference, so that every shape is
  // met at every weekday and hour over the sweep.
  p.push_back({"night-word-zh", [](const Ref& r) {
                 const int wd = weekdays_for(r)[2];
                 const int h = vary(r, wd, 5, 12);
                 const std::string n = std::to_string(h);
                 const std::string zwd = std::string("周") + kZhWeekdayDigits[static_cast<std::size_t>(wd)];
                 std::vector<Case> out;
                 // A day, the night event, then its clock.
                 switch (turn(r, wd, 4)) {
                   case 0:
                     out.push_back({"zh-Hans", "今天夜班，" + n + "点到岗", night(r.day, h)});
                     break;
                   case 1:
                     out.push_back({"zh-Hans", "明天夜宵" + n + "点半老地方", night(r.day + 1, h, 30)});
                     break;
                   case 2:
                     out.push_back({"zh-Hans", zwd + "值夜班，" + n + "点到", night(ahead(r, wd), h)});
                     break;
                   default:
                     out.push_back({"zh-Hant", "今日返夜更，" + n + "點開工", night(r.day, h)});
                 }
                 // The night event and its clock alone; the clock answering a question about it.
                 switch (turn(r, wd + 1, 5)) {
                   case 0:
                     out.push_back({"zh-Hans", "夜宵" + n + "点走起🍢", next_night(r, h)});
                     break;
                   case 1:
                     out.push_back({"zh-Hant", "夜市" + n + "點集合", next_night(r, h)});
                     break;
                   case 2:
                     out.push_back({"zh-Hans", "夜跑 " + n + "点 体育场门口见", next_night(r, h)});
                     break;
                   case 3:
                     out.push_back({"zh-Hant", "食宵夜？" + n + "點旺角等", next_night(r, h)});
                     break;
                   default:
                     out.push_back({"zh-Hans", "午夜场" + n + "点，别迟到", next_night(r, h)});
                 }
                 // Counter-shapes: the sleep after the shift, the end of the shift, a part of the day said for the
                 // clock, a 24-hour clock.
                 const int m = vary(r, wd + 2, 6, 10);
                 const std::string mn = std::to_string(m);
                 switch (turn(r, wd + 2, 4)) {
                   case 0:
                     out.push_back({"zh-Hans", "下夜班后睡到" + mn + "点", next_morning(r, m)});
                     break;
                   case 1:
                     out.push_back({"zh-Hans", "夜班" + mn + "点下班", next_morning(r, m)});
                     break;
                   case 2:
                     out.push_back({"zh-Hans", "今晚夜班，明早" + mn + "点下班来接我", Want::at(r.day + 1, m)});
                     break;
                   default:
                     out.push_back({"zh-Hans", "午夜场 00:15 开场", Want::at(r.day + 1, 0, 15)});
                 }
                 // Near misses: the night word names another thing, a day gone by, or a question of whether it was
                 // done.
                 switch (turn(r, wd + 3, 3)) {
                   case 0:
                     out.push_back({"zh-Hans", "夜班补贴的事，" + mn + "点谈",
                                    answer_of(r, "zh-Hans", "工资的事，" + mn + "点谈")});
                     break;
                   case 1:
                     out.push_back({"zh-Hant", "琴晚宵夜食咗兩碗麵😂 聽日" + mn + "點飲茶",
                                    answer_of(r, "zh-Hant", "聽日" + mn + "點飲茶")});
                     break;
                   default:
                     out.push_back({"zh-Hans", "宵夜吃了吗？明天" + mn + "点开会",
                                    answer_of(r, "zh-Hans", "明天" + mn + "点开会")});
                 }
                 return out;
               }});

  p.push_back(
      {"night-word-en", [](const Ref& r) {
         const int wd = weekdays_for(r)[0];
         const int h = vary(r, wd, 5, 12);
         const std::string n = std::to_string(h);
         const std::string day = lower(kEnWeekdays[static_cast<std::size_t>(wd)]);
         const std::string sd = lower(kEnWeekdaysShort[static_cast<std::size_t>(wd)]);
         std::vector<Case> out;
         switch (turn(r, wd, 5)) {
           case 0:
             out.push_back({"en", "late-night ramen at " + n + "? 🍜", next_night(r, h)});
             break;
           case 1:
             out.push_back({"en", "late night study sesh " + sd + " at " + n, night(ahead(r, wd), h)});
             break;
           case 2:
             out.push_back({"en", "night shift " + day + " at " + n, night(ahead(r, wd), h)});
             break;
           case 3:
             out.push_back({"en", "midnight screening " + day + " at " + n, night(ahead(r, wd), h)});
             break;
           default:
             out.push_back({"en", "late-night gaming session tomorrow at " + n + ":30?", night(r.day + 1, h, 30)});
         }
         // Counter-shapes: am/pm, the end of the shift, an arrival.
         const int m = vary(r, wd + 1, 5, 9);
         const std::string mn = std::to_string(m);
         switch (turn(r, wd + 1, 3)) {
           case 0:
             out.push_back({"en", "night shift " + day + " at " + mn + "am", Want::at(ahead(r, wd), m)});
             break;
           case 1:
             out.push_back({"en", "the night shift ends " + day + " at " + mn, Want::at(ahead(r, wd), m)});
             break;
           default:
             // The arrival of a journey through the night is in the morning.
             out.push_back({"en", "my night flight lands at " + mn + " " + day, Want::at(ahead(r, wd), m)});
         }
         // Near miss: the night word in the clause before.
         out.push_back({"en", "worked late night shifts, see you " + day + " at " + n,
                        answer_of(r, "en", "see you " + day + " at " + n)});
         return out;
       }});
  return p;
}

TEST(Sweep, NightWordsMakeANightHour) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::night_words
