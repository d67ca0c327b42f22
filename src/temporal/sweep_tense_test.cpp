// Phrase sweep of past and ahead: a date is read as gone by only when a past verb governs it. Plans said
// after a past verb in an earlier clause with no punctuation between, -ed words that describe a noun, names,
// news received or reported, present and passive verbs, questions and requests read ahead; a past verb that
// governs its date keeps the past reading ("I saw her on Friday", "我们周六去了公园", "I got home at 11").
// The answer of each phrase is computed here from the rule, at every reference of the sweep.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "temporal/sweep_testutil.hpp"

// A named namespace of its own: the test files are compiled together in one unit, where an anonymous one
// would meet the other sweeps' helpers.
namespace quorvane::temporal::sweep::tense_sweep {

// A weekday named in a plan: the next one after today.
// A weekday named as told in the past: the last one on or before today.
std::int64_t gone(const Ref& r, int wd) { return last_weekday(r.day, wd, true); }

// A bare hour on a day other than today: 1 to 6 in the afternoon, 7 to 12 as said.
int bare_on_another_day(int hour) { return hour >= 1 && hour <= 6 ? hour + 12 : hour; }

// A clock said alone in a plan: its first reading at or after the reference (an hour said bare may be
// either half of the day; a bare 12 is noon), today or tomorrow. The reference hour itself counts at the
// clock's grain, which the sweep's clocks never meet (none is said at 0, 6, 12, 18 or 23 o'clock).
Want next_reading(const Ref& r, int hour, int minute, bool bare) {
  std::vector<int> hours = {hour};
  if (bare) hours = hour % 12 == 0 ? std::vector<int>{12} : std::vector<int>{hour % 12, hour % 12 + 12};
  for (std::int64_t d = 0; d <= 1; ++d) {
    for (int h : hours) {
      if (d == 1 || h * 60 + minute >= r.minute) return Want::at(r.day + d, h, minute);
    }
  }
  return Want::none();
}

// A clock said alone and told in the past: its latest reading at or before the reference, today or
// yesterday.
Want last_reading(const Ref& r, int hour, int minute, bool bare) {
  std::vector<int> hours = {hour};
  if (bare) hours = hour % 12 == 0 ? std::vector<int>{12} : std::vector<int>{hour % 12 + 12, hour % 12};
  for (std::int64_t d = 0; d <= 1; ++d) {
    for (int h : hours) {
      if (d == 1 || h * 60 + minute <= r.minute) return Want::at(r.day - d, h, minute);
    }
  }
  return Want::none();
}

// A weekday and a clock told in the past: the last such weekday on or before today, a week further back
// when the clock has not come yet today. A bare hour today is its afternoon reading (1 to 6) or as said
// when that has come, else its morning one; on another day it is read as on any other day.
Want gone_at(const Ref& r, int wd, int hour, int minute, bool bare) {
  std::int64_t day = gone(r, wd);
  if (day == r.day) {
    if (bare) {
      const int later = bare_on_another_day(hour);
      if (later * 60 + minute <= r.minute) return Want::at(day, later, minute);
      if ((hour % 12) * 60 + minute <= r.minute) return Want::at(day, hour % 12, minute);
    } else if (hour * 60 + minute <= r.minute) {
      return Want::at(day, hour, minute);
    }
    day -= 7;
  }
  return Want::at(day, bare ? bare_on_another_day(hour) : hour, minute);
}

// The clock forms of a time that say which half of the day it is in.
std::vector<ClockForm> told_forms(int hour, int minute) {
  std::vector<ClockForm> out;
  for (ClockForm& f : clock_forms(hour, minute)) {
    if (!f.bare) out.push_back(std::move(f));
  }
  return out;
}

// One clock form per weekday, turning with the reference, so that every weekday meets every form.
const ClockForm& form_for(const std::vector<ClockForm>& forms, const Ref& r, int wd) {
  return forms[static_cast<std::size_t>(wd + r.weekday + r.minute / 60) % forms.size()];
}

std::string en(int wd) { return kEnWeekdays[static_cast<std::size_t>(wd)]; }
std::string en_short(int wd) { return kEnWeekdaysShort[static_cast<std::size_t>(wd)]; }
// 周X / 週X / 星期X / 禮拜X.
std::string zh(const char* word, int wd) { return std::string(word) + kZhWeekdayDigits[static_cast<std::size_t>(wd)]; }

using Phrase = std::function<std::string(int wd)>;

// A plan on a weekday with a clock in each told form, for every weekday: the next such weekday after today.
Generator plan_at(const char* hint, Phrase phrase_before_clock, int hour, int minute) {
  return [=](const Ref& r) {
    std::vector<Case> out;
    const auto forms = told_forms(hour, minute);
    for (int wd : weekdays_for(r)) {
      out.push_back(
          {hint, phrase_before_clock(wd) + form_for(forms, r, wd).text, Want::at(ahead(r, wd), hour, minute)});
    }
    return out;
  };
}

// A plan on a weekday without a clock, for every weekday.
Generator plan_day(const char* hint, Phrase phrase) {
  return [=](const Ref& r) {
    std::vector<Case> out;
    for (int wd : weekdays_for(r)) out.push_back({hint, phrase(wd), Want::date(ahead(r, wd))});
    return out;
  };
}

// A weekday told in the past, without a clock, for every weekday.
Generator past_day(const char* hint, Phrase phrase) {
  return [=](const Ref& r) {
    std::vector<Case> out;
    for (int wd : weekdays_for(r)) out.push_back({hint, phrase(wd), Want::date(gone(r, wd))});
    return out;
  };
}

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;

  // --- Plans after a past verb in an earlier clause, no punctuation between ---------------------------
  p.push_back({"got-it-see-you-weekday-at-clock", [](const Ref& r) {
                 std::vector<Case> out;
                 const auto forms = told_forms(18, 30);
                 for (int wd : weekdays_for(r)) {
                   const Want want = Want::at(ahead(r, wd), 18, 30);
                   out.push_back({"en", "ok got it see you " + en(wd) + " at " + form_for(forms, r, wd).text, want});
                   out.push_back({"en",
                                  "thanks got it meet you " + en_short(wd) + " at " + form_for(forms, r, wd + 1).text,
                                  want});
                   out.push_back({"en", "ok noted see u " + en(wd) + " at 6:30", Want::at(ahead(r, wd), 18, 30)});
                 }
                 return out;
               }});
  p.push_back({"got-it-subject-plans-weekday", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   out.push_back({"en", "ok got it we meet " + en(wd) + " at 7pm", Want::at(ahead(r, wd), 19)});
                   out.push_back({"en", "got your text I see you on " + en(wd), Want::date(ahead(r, wd))});
                 }
                 return out;
               }});
  p.push_back({"landed-call-you-at-clock", [](const Ref& r) {
                 // A plan with a clock said alone: its next reading, whichever form it takes.
                 std::vector<Case> out;
                 out.push_back({"en", "landed call you at 8", next_reading(r, 8, 0, true)});
                 out.push_back({"en", "Landed call you at 9:15", next_reading(r, 9, 15, true)});
                 out.push_back({"en", "boarded ring you at 3", next_reading(r, 3, 0, true)});
                 out.push_back({"en", "just landed call you at 4:45", next_reading(r, 4, 45, true)});
                 out.push_back({"en", "boarded arriving at 9:40", next_reading(r, 9, 40, true)});
                 out.push_back({"en", "landed heading home at 8", next_reading(r, 8, 0, true)});
                 out.push_back({"en", "landed speak to you at 3", next_reading(r, 3, 0, true)});
                 out.push_back({"en", "I was leaving at 8", last_reading(r, 8, 0, true)});
                 for (const ClockForm& f : told_forms(20, 15)) {
                   out.push_back({"en", "boarded ring you at " + f.text, next_reading(r, 20, 15, false)});
                 }
                 for (const ClockForm& f : told_forms(7, 45)) {
                   out.push_back({"en", "finished work pick me up at " + f.text, next_reading(r, 7, 45, false)});
                 }
                 // Dinner is in the evening.
                 out.push_back({"en", "landed grab dinner at 8?", next_reading(r, 20, 0, false)});
                 return out;
               }});
  p.push_back({"got-home-text-you-day-word", [](const Ref& r) {
                 std::vector<Case> out;
                 for (const ClockForm& f : told_forms(10, 30)) {
                   out.push_back({"en", "got home safe text you tomorrow at " + f.text, Want::at(r.day + 1, 10, 30)});
                 }
                 return out;
               }});

  // --- -ed words that describe a noun, and names -------------------------------------------------------
  p.push_back({"ed-adjective-after-article",
               plan_at(
                   "en", [](int wd) { return "a supervised session on " + en(wd) + " at "; }, 16, 0)});
  p.push_back({"ed-adjective-without-article", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const std::int64_t day = ahead(r, wd);
                   out.push_back({"en", "Guided tour on " + en(wd) + " at 10", Want::at(day, 10)});
                   out.push_back({"en", "supervised session on " + en(wd) + " at 4", Want::at(day, 16)});
                   out.push_back({"en", "Themed party on " + en(wd) + " at 8pm", Want::at(day, 20)});
                 }
                 return out;
               }});
  p.push_back({"ed-adjective-renovated-opens", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   out.push_back({"en", "the renovated gym opens on " + en(wd) + " at 7", Want::at(ahead(r, wd), 7)});
                   out.push_back({"en", "the extended sale ends on " + en(wd), Want::date(ahead(r, wd))});
                   out.push_back({"en", "our newly opened cafe on " + en(wd) + " at 4", Want::at(ahead(r, wd), 16)});
                   out.push_back({"en", "a guided tour on " + en_short(wd) + " at 10am", Want::at(ahead(r, wd), 10)});
                 }
                 return out;
               }});
  p.push_back(
      {"capitalised-names", [](const Ref& r) {
         std::vector<Case> out;
         for (int wd : weekdays_for(r)) {
           out.push_back({"en", "see you at the Met on " + en(wd), Want::date(ahead(r, wd))});
           out.push_back({"en", "coffee at Crooked Tree on " + en(wd) + " at 10am", Want::at(ahead(r, wd), 10)});
           out.push_back({"en", "drinks with Ted on " + en(wd) + " at 8pm", Want::at(ahead(r, wd), 20)});
         }
         return out;
       }});

  // --- News received or reported ----------------------------------------------------------------------
  p.push_back(
      {"got-a-message-that", [](const Ref& r) {
         std::vector<Case> out;
         for (int wd : weekdays_for(r)) {
           out.push_back({"en", "got a message that the class is on " + en(wd), Want::date(ahead(r, wd))});
           out.push_back({"en", "received a notice that the office closes on " + en(wd), Want::date(ahead(r, wd))});
           out.push_back({"en", "got an email saying see you " + en(wd) + " at 3pm", Want::at(ahead(r, wd), 15)});
         }
         return out;
       }});
  p.push_back({"did-they-say-or-pick", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   out.push_back({"en", "Did Tom say " + en(wd) + "?", Want::date(ahead(r, wd))});
                   out.push_back({"en", "did she pick " + en(wd) + " or not", Want::date(ahead(r, wd))});
                   out.push_back({"en", "didn't they suggest " + en(wd) + "?", Want::date(ahead(r, wd))});
                 }
                 return out;
               }});
  p.push_back({"they-said", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   out.push_back({"en", "they said " + en(wd), Want::date(ahead(r, wd))});
                   out.push_back({"en", "they said we meet on " + en(wd) + " at 5pm", Want::at(ahead(r, wd), 17)});
                   out.push_back({"en", "she told me the party is on " + en(wd), Want::date(ahead(r, wd))});
                 }
                 return out;
               }});
  p.push_back({"zh-received-notified", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const Want want = Want::date(ahead(r, wd));
                   out.push_back({"zh-Hans", "收到了" + zh("周", wd) + "见", want});
                   out.push_back({"zh-Hans", "老师通知了" + zh("周", wd) + "考试", want});
                   out.push_back({"zh-Hant", "收到了" + zh("週", wd) + "見", want});
                   out.push_back({"zh-Hant", "老師通知了" + zh("星期", wd) + "考試", want});
                 }
                 return out;
               }});
  p.push_back({"zh-done-then-plan-clock", [](const Ref& r) {
                 // 了 closes the first clause; the clock said after it is a plan, read at its next reading.
                 return std::vector<Case>{
                     {"zh-Hans", "我落地了晚上8点给你打电话", next_reading(r, 20, 0, false)},
                     {"zh-Hans", "到家了九点打给你", next_reading(r, 9, 0, true)},
                     {"zh-Hant", "我落地了晚上8點給你打電話", next_reading(r, 20, 0, false)},
                 };
               }});

  // --- Present and passive verbs read ahead ------------------------------------------------------------
  p.push_back({"present-passive-weekday", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const Want want = Want::date(ahead(r, wd));
                   out.push_back({"en", "my salary gets paid on " + en(wd), want});
                   out.push_back({"en", "the room is booked for " + en(wd), want});
                   out.push_back({"en", "the package arrives on " + en(wd), want});
                   out.push_back({"en", "my flight lands on " + en(wd) + " at 9:40pm", Want::at(ahead(r, wd), 21, 40)});
                 }
                 return out;
               }});
  p.push_back({"gets-paid-on-the-nth", [](const Ref& r) {
                 // A day of the month said ahead of today, within the four weeks to come.
                 std::vector<Case> out;
                 for (int k : {1, 3, 9, 20}) {
                   const std::int64_t day = r.day + k;
                   const int dom = static_cast<int>(civil_from_days(day).day);
                   if (dom > 28) continue;
                   const std::string nth = std::to_string(dom) + (dom % 10 == 1 && dom != 11   ? "st"
                                                                  : dom % 10 == 2 && dom != 12 ? "nd"
                                                                  : dom % 10 == 3 && dom != 13 ? "rd"
                                                                                               : "th");
                   out.push_back({"en", "my rent gets paid on the " + nth, Want::date(day)});
                   out.push_back({"en", "it is booked for the " + nth, Want::date(day)});
                 }
                 return out;
               }});

  // --- Questions and requests about what is ahead -------------------------------------------------------
  p.push_back(
      {"landed-questions-requests", [](const Ref& r) {
         std::vector<Case> out;
         const auto forms = told_forms(17, 0);
         for (int wd : weekdays_for(r)) {
           const Want want = Want::at(ahead(r, wd), 17);
           out.push_back({"en", "landed, could you come " + en(wd) + " at " + form_for(forms, r, wd).text + "?", want});
           out.push_back({"en", "finished early can we meet " + en(wd) + " at 5?", want});
           out.push_back({"en", "got it pls remind me " + en_short(wd) + " at 5pm", want});
         }
         return out;
       }});
  p.push_back({"zh-plan-after-done", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const Want want = Want::at(ahead(r, wd), 15);
                   out.push_back({"zh-Hans", "好的知道了" + zh("周", wd) + "下午3点见", want});
                   out.push_back({"zh-Hant", "好的知道了" + zh("週", wd) + "下午3點見", want});
                 }
                 return out;
               }});

  p.push_back({"ack-then-plan-variants", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   out.push_back({"en", "alright got it see you " + en(wd) + " at 7pm", Want::at(ahead(r, wd), 19)});
                   out.push_back({"en", "got it see ya " + en_short(wd) + " at 7pm", Want::at(ahead(r, wd), 19)});
                   out.push_back({"en", "she called we meet " + en(wd) + " at 3", Want::at(ahead(r, wd), 15)});
                 }
                 return out;
               }});
  p.push_back({"zh-done-then-see-you", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const Want want = Want::date(ahead(r, wd));
                   out.push_back({"zh-Hans", "好的知道了" + zh("周", wd) + "见", want});
                   out.push_back({"zh-Hans", "下班了" + zh("周", wd) + "见", want});
                   out.push_back({"zh-Hans", "吃完饭了" + zh("星期", wd) + "见", want});
                   out.push_back({"zh-Hant", "收到咗" + zh("星期", wd) + "見", want});
                   out.push_back({"zh-Hant", "知道咗" + zh("禮拜", wd) + "見", want});
                 }
                 return out;
               }});
  p.push_back({"done-then-call-at-clock", [](const Ref& r) {
                 return std::vector<Case>{
                     {"en", "just got off work call me at 9", next_reading(r, 9, 0, true)},
                     {"en", "checked in see you at the lobby at 9:30", next_reading(r, 9, 30, true)},
                     {"zh-Hans", "落地了晚上九点给你电话", next_reading(r, 21, 0, false)},
                 };
               }});
  p.push_back({"ed-adjectives-and-names-more", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const std::int64_t day = ahead(r, wd);
                   out.push_back({"en", "the restored library opens " + en(wd) + " at 8", Want::at(day, 8)});
                   out.push_back({"en", "the updated menu starts " + en(wd), Want::date(day)});
                   out.push_back({"en", "our renovated office reopens " + en(wd), Want::date(day)});
                   out.push_back({"en", "a catered lunch on " + en(wd) + " at 12:30", Want::at(day, 12, 30)});
                   out.push_back({"en", "dinner at Seasoned Kitchen on " + en(wd) + " at 7pm", Want::at(day, 19)});
                   out.push_back({"en", "brunch at The Painted Pig on " + en(wd), Want::date(day)});
                 }
                 return out;
               }});
  p.push_back({"did-they-confirm-tell-mention", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const std::int64_t day = ahead(r, wd);
                   out.push_back({"en", "did they confirm " + en(wd) + "?", Want::date(day)});
                   out.push_back({"en", "did you tell her " + en(wd) + " at 3?", Want::at(day, 15)});
                   out.push_back({"en", "did mom mention " + en(wd) + "?", Want::date(day)});
                   out.push_back({"en", "Did you book " + en(wd) + "?", Want::date(day)});
                 }
                 return out;
               }});
  p.push_back({"present-passive-more", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const std::int64_t day = ahead(r, wd);
                   out.push_back({"en", "it gets delivered on " + en(wd), Want::date(day)});
                   out.push_back({"en", "the package is delivered " + en(wd), Want::date(day)});
                   out.push_back({"en", "we're scheduled for " + en(wd) + " at 3", Want::at(day, 15)});
                 }
                 return out;
               }});

  // --- Kept past readings: the past verb governs the date ----------------------------------------------
  p.push_back({"saw-her-on-weekday", past_day("en", [](int wd) { return "I saw her on " + en(wd); })});
  p.push_back(
      {"did-you-see-her-on-weekday", past_day("en", [](int wd) { return "did you see her on " + en(wd) + "?"; })});
  p.push_back({"visited-weekday-after-earlier-clause", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   out.push_back({"en", "ok got it I visited grandma on " + en(wd), Want::date(gone(r, wd))});
                   out.push_back({"en", "got a message that she left on " + en(wd), Want::date(gone(r, wd))});
                   out.push_back({"en", "I think we met on " + en_short(wd), Want::date(gone(r, wd))});
                 }
                 return out;
               }});
  p.push_back({"met-on-weekday-at-clock", [](const Ref& r) {
                 std::vector<Case> out;
                 const auto forms = told_forms(18, 30);
                 for (int wd : weekdays_for(r)) {
                   out.push_back({"en", "we met on " + en(wd) + " at " + form_for(forms, r, wd).text,
                                  gone_at(r, wd, 18, 30, false)});
                   out.push_back({"en", "I saw her on " + en(wd) + " at 9", gone_at(r, wd, 9, 0, true)});
                 }
                 return out;
               }});
  p.push_back({"got-home-at-clock", [](const Ref& r) {
                 std::vector<Case> out;
                 out.push_back({"en", "I got home at 11", last_reading(r, 11, 0, true)});
                 out.push_back({"en", "I got home at 8", last_reading(r, 8, 0, true)});
                 out.push_back({"en", "my flight landed at 4:20", last_reading(r, 4, 20, true)});
                 for (const ClockForm& f : told_forms(21, 15)) {
                   out.push_back({"en", "got home at " + f.text, last_reading(r, 21, 15, false)});
                 }
                 for (const ClockForm& f : told_forms(9, 40)) {
                   out.push_back({"en", "I woke up at " + f.text, last_reading(r, 9, 40, false)});
                 }
                 return out;
               }});
  p.push_back({"zh-went-to-the-park", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const Want want = Want::date(gone(r, wd));
                   out.push_back({"zh-Hans", "我们" + zh("周", wd) + "去了公园", want});
                   out.push_back({"zh-Hans", "我" + zh("星期", wd) + "收到了快递", want});
                   out.push_back({"zh-Hant", "我們" + zh("週", wd) + "去了公園", want});
                   out.push_back({"zh-Hant", "我" + zh("禮拜", wd) + "去咗醫院", want});
                 }
                 return out;
               }});
  p.push_back({"zh-kept-past-more", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const Want want = Want::date(gone(r, wd));
                   out.push_back({"zh-Hans", zh("周", wd) + "我们吃了火锅", want});
                   out.push_back({"zh-Hans", "他" + zh("周", wd) + "已经走了", want});
                   out.push_back({"zh-Hant", "我們" + zh("週", wd) + "交了作業", want});
                   out.push_back({"zh-Hant", "我" + zh("禮拜", wd) + "去咗飲茶", want});
                 }
                 return out;
               }});
  p.push_back({"zh-met-on-weekday-at-clock", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   out.push_back({"zh-Hans", "我们" + zh("周", wd) + "晚上7点见了面", gone_at(r, wd, 19, 0, false)});
                   out.push_back({"zh-Hant", "我們" + zh("週", wd) + "上午10點見了面", gone_at(r, wd, 10, 0, false)});
                 }
                 return out;
               }});
  return p;
}

TEST(Sweep, TheVerbThatGovernsTheDateDecidesPastOrAhead) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace quorvane::temporal::sweep::tense_sweep
