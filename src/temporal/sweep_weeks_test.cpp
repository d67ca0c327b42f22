// Phrase sweep of week words as people say them and of common chat words for times, resolved at every
// weekday and hour of the sweep. The answer of each phrase is computed here by the rule it follows:
//   "this Friday"                 the next Friday on or after today
//   "past Friday", "this past …"   the latest Friday before today
//   "coming Friday"               the next Friday after today
//   "last Friday"                 Friday of the week before this one (Monday to Sunday)
//   这周五 / 本週五 / 呢个礼拜五     Friday of this Monday-to-Sunday week
//   "later this week/month/year"  today
//   "next month on the 5th"       the 5th of next month, whichever side the month is said on
//   EOD, COB                      17:00 of the day (today, or a weekday's next occurrence on or after today)
//   EOW                           17:00 on the Friday on or after today
//   "morn"                        morning; 而家 now; one-letter slips of today and tonight beside a clock.
#include <gtest/gtest.h>

#include "temporal/sweep_testutil.hpp"

// A namespace of its own: the test sources are compiled together in one unit.
namespace quorvane::temporal::sweep::weeks {
namespace {

constexpr int kWorkdayEnd = 17;   // the clock read for EOD, COB and EOW
constexpr int kMorningStart = 4;  // the hour a morning said without a clock starts at

// The Monday of the week holding `day`.
std::int64_t monday(std::int64_t day) { return day - (weekday_of(day) + 6) % 7; }

// The day of weekday `wd` (0 = Sunday) in the Monday-to-Sunday week `weeks` from the one holding `day`.
std::int64_t in_week(std::int64_t day, int wd, int weeks) { return monday(day) + 7 * weeks + (wd + 6) % 7; }

// The first day of the month `months` after the one holding `day`, moved to day of the month `dom`.
std::int64_t month_day(std::int64_t day, int months, int dom) {
  const CivilDate c = civil_from_days(day);
  const int index = c.year * 12 + (c.month - 1) + months;
  return days_from_civil(index / 12, index % 12 + 1, dom);
}

std::string ordinal(int n) {
  const char* suffix = (n % 10 == 1 && n != 11)   ? "st"
                       : (n % 10 == 2 && n != 12) ? "nd"
                       : (n % 10 == 3 && n != 13) ? "rd"
                                                  : "th";
  return std::to_string(n) + suffix;
}

// Days of the month that every month has, and today's when it is one of them.
std::vector<int> days_of_month(const Ref& r) {
  std::vector<int> out = {1, 5, 28};
  const int today = civil_from_days(r.day).day;
  if (today <= 28 && today != 1 && today != 5) out.push_back(today);
  return out;
}

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;
  const auto each_weekday = [](auto make) {
    return [make](const Ref& r) {
      std::vector<Case> out;
      for (int wd = 0; wd < 7; ++wd) make(r, wd, out);
      return out;
    };
  };

  // ---- "this", "past", "coming", "last" before a weekday ---------------------------------------------
  p.push_back({"this-weekday", each_weekday([](const Ref& r, int wd, std::vector<Case>& out) {
                 const Want want = Want::date(next_weekday(r.day, wd, true));
                 out.push_back({"en", std::string("this ") + kEnWeekdays[wd], want});
                 out.push_back({"en", std::string("we can meet this ") + kEnWeekdays[wd], want});
                 out.push_back({"en", std::string("are you free this ") + kEnWeekdaysShort[wd] + "?", want});
               })});
  p.push_back({"this-weekday-at-clock", each_weekday([](const Ref& r, int wd, std::vector<Case>& out) {
                 const std::int64_t day = next_weekday(r.day, wd, true);
                 const int hour = wd % 2 == 0 ? 19 : 9;
                 for (const auto& f : said_clocks(hour, wd == 3 ? 30 : 0)) {
                   out.push_back({"en", std::string("see you this ") + kEnWeekdays[wd] + " at " + f.text,
                                  Want::at(day, hour, wd == 3 ? 30 : 0)});
                 }
               })});
  p.push_back({"this-weekday-night", each_weekday([](const Ref& r, int wd, std::vector<Case>& out) {
                 out.push_back({"en", std::string("party this ") + kEnWeekdays[wd] + " night",
                                Want::at(next_weekday(r.day, wd, true), 18)});
               })});
  p.push_back({"this-past-weekday", each_weekday([](const Ref& r, int wd, std::vector<Case>& out) {
                 const Want want = Want::date(last_weekday(r.day, wd, false));
                 out.push_back({"en", std::string("this past ") + kEnWeekdays[wd], want});
                 out.push_back({"en", std::string("the report from this past ") + kEnWeekdays[wd], want});
               })});
  p.push_back({"past-weekday", each_weekday([](const Ref& r, int wd, std::vector<Case>& out) {
                 const Want want = Want::date(last_weekday(r.day, wd, false));
                 out.push_back({"en", std::string("past ") + kEnWeekdays[wd], want});
                 out.push_back({"en", std::string("the game past ") + kEnWeekdays[wd] + " was great", want});
               })});
  p.push_back({"coming-weekday", each_weekday([](const Ref& r, int wd, std::vector<Case>& out) {
                 const Want want = Want::date(next_weekday(r.day, wd, false));
                 out.push_back({"en", std::string("coming ") + kEnWeekdays[wd], want});
                 out.push_back({"en", std::string("this coming ") + kEnWeekdays[wd] + " works", want});
               })});
  p.push_back({"last-weekday", each_weekday([](const Ref& r, int wd, std::vector<Case>& out) {
                 out.push_back({"en", std::string("last ") + kEnWeekdays[wd], Want::date(in_week(r.day, wd, -1))});
               })});
  p.push_back(
      {"next-week-on-weekday", each_weekday([](const Ref& r, int wd, std::vector<Case>& out) {
         out.push_back({"en", std::string("next week on ") + kEnWeekdays[wd], Want::date(in_week(r.day, wd, 1))});
       })});

  // ---- Chinese: the Monday-to-Sunday week -------------------------------------------------------------
  p.push_back({"zh-this-week-weekday", each_weekday([](const Ref& r, int wd, std::vector<Case>& out) {
                 const Want want = Want::date(in_week(r.day, wd, 0));
                 const std::string d = kZhWeekdayDigits[wd];
                 out.push_back({"zh-Hans", "这周" + d, want});
                 out.push_back({"zh-Hans", "本周" + d + "交报告", want});
                 out.push_back({"zh-Hans", "这个星期" + d, want});
                 out.push_back({"zh-Hant", "這週" + d, want});
                 out.push_back({"zh-Hant", "本週" + d + "交報告", want});
               })});
  p.push_back({"yue-this-week-weekday", each_weekday([](const Ref& r, int wd, std::vector<Case>& out) {
                 const Want want = Want::date(in_week(r.day, wd, 0));
                 const std::string d = kZhWeekdayDigits[wd];
                 out.push_back({"zh-Hans", "呢个礼拜" + d, want});
                 out.push_back({"zh-Hant", "呢個禮拜" + d, want});
                 out.push_back({"zh-Hant", "我哋呢個禮拜" + d + "見", want});
               })});
  p.push_back({"zh-this-week-weekday-clock", each_weekday([](const Ref& r, int wd, std::vector<Case>& out) {
                 const std::int64_t day = in_week(r.day, wd, 0);
                 const std::string d = kZhWeekdayDigits[wd];
                 out.push_back({"zh-Hans", "这周" + d + "下午3点开会", Want::at(day, 15)});
                 out.push_back({"zh-Hant", "這週" + d + "晚上8點", Want::at(day, 20)});
               })});

  // ---- "later this week": from today on -----------------------------------------------------------------
  p.push_back({"later-this-period", [](const Ref& r) {
                 const Want today = Want::date(r.day);
                 return std::vector<Case>{
                     {"en", "later this week", today},   {"en", "I'll send it sometime later this week", today},
                     {"en", "later in the week", today}, {"en", "later this month", today},
                     {"en", "later this year", today},   {"zh-Hans", "这周晚些时候", today},
                     {"zh-Hans", "今年晚些时候", today}, {"zh-Hant", "這個月稍後", today},
                 };
               }});

  // ---- A month word beside "the 5th" ---------------------------------------------------------------------
  p.push_back({"month-word-and-ordinal", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int n : days_of_month(r)) {
                   const Want next = Want::date(month_day(r.day, 1, n));
                   out.push_back({"en", "next month on the " + ordinal(n), next});
                   out.push_back({"en", "the " + ordinal(n) + " next month", next});
                   out.push_back({"en", "on the " + ordinal(n) + " of next month", next});
                   out.push_back({"en", "next month, the " + ordinal(n), next});
                   out.push_back({"en", "the " + ordinal(n) + " last month", Want::date(month_day(r.day, -1, n))});
                   out.push_back({"en", "this month on the " + ordinal(n), Want::date(month_day(r.day, 0, n))});
                 }
                 return out;
               }});
  p.push_back({"month-word-and-ordinal-at-clock", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int n : days_of_month(r)) {
                   for (const auto& f : said_clocks(15, 30)) {
                     out.push_back({"en", "next month on the " + ordinal(n) + " at " + f.text,
                                    Want::at(month_day(r.day, 1, n), 15, 30)});
                   }
                 }
                 return out;
               }});

  // ---- EOD, COB, EOW -----------------------------------------------------------------------------------
  // Today's end of the work day, or tomorrow's once today's has passed; "eod today" names today's all the same.
  p.push_back({"eod-today", [](const Ref& r) {
                 const Want want = Want::at(work_day_end_day(r), kWorkdayEnd);
                 return std::vector<Case>{
                     {"en", "by EOD", want},        {"en", "EOD", want}, {"en", "need this by COB pls", want},
                     {"en", "by end of day", want}, {"en", "eod today?", Want::at(r.day, kWorkdayEnd)},
                 };
               }});
  p.push_back({"eod-tomorrow", [](const Ref& r) {
                 const Want want = Want::at(r.day + 1, kWorkdayEnd);
                 return std::vector<Case>{
                     {"en", "EOD tomorrow", want}, {"en", "by tmrw eod", want}, {"en", "cob tomorrow", want}};
               }});
  p.push_back({"weekday-eod", each_weekday([](const Ref& r, int wd, std::vector<Case>& out) {
                 const Want want = Want::at(next_weekday(r.day, wd, true), kWorkdayEnd);
                 out.push_back({"en", std::string("by ") + kEnWeekdays[wd] + " EOD", want});
                 out.push_back({"en", std::string("eod ") + kEnWeekdays[wd], want});
                 out.push_back({"en", std::string("need the numbers by ") + kEnWeekdaysShort[wd] + " COB", want});
                 out.push_back({"en", std::string("close of business ") + kEnWeekdays[wd], want});
               })});
  // The week's Friday, the next one once this Friday's work day has passed.
  p.push_back({"eow", [](const Ref& r) {
                 const bool over = r.weekday == 5 && r.minute >= kWorkdayEnd * 60;
                 const Want want = Want::at(next_weekday(r.day, 5, !over), kWorkdayEnd);
                 return std::vector<Case>{
                     {"en", "by EOW", want}, {"en", "EOW", want}, {"en", "can you finish it by eow?", want}};
               }});

  // ---- "morn" ------------------------------------------------------------------------------------------
  p.push_back(
      {"weekday-morn", each_weekday([](const Ref& r, int wd, std::vector<Case>& out) {
         const std::int64_t day = next_weekday(r.day, wd, false);
         out.push_back({"en", std::string(kEnWeekdaysShort[wd]) + " morn standup?", Want::at(day, kMorningStart)});
         out.push_back({"en", std::string("see you ") + kEnWeekdays[wd] + " morn", Want::at(day, kMorningStart)});
         out.push_back({"en", std::string(kEnWeekdays[wd]) + " morn at 9", Want::at(day, 9)});
       })});
  p.push_back({"tomorrow-morn", [](const Ref& r) {
                 return std::vector<Case>{
                     {"en", "tmrw morn", Want::at(r.day + 1, kMorningStart)},
                     {"en", "tomorrow morn works", Want::at(r.day + 1, kMorningStart)},
                     {"en", "tmrw morn at 10", Want::at(r.day + 1, 10)},
                     {"en", "call me tmrw morn 8:30", Want::at(r.day + 1, 8, 30)},
                 };
               }});

  // ---- Cantonese 而家 -------------------------------------------------------------------------------------
  p.push_back({"yue-now", [](const Ref& r) {
                 const Want now = Want::at(r.day, r.minute / 60, r.minute % 60);
                 return std::vector<Case>{
                     {"zh-Hant", "而家", now},
                     {"zh-Hant", "我而家出門", now},
                     {"zh-Hans", "我而家出门", now},
                     {"zh-Hant", "然而家裡人都不同意", Want::none()},
                 };
               }});

  // ---- One-letter slips of today and tonight beside a clock ---------------------------------------------------
  p.push_back({"today-slip-at-clock", [](const Ref& r) {
                 std::vector<Case> out;
                 const char* slips[] = {"todya", "tody", "toda", "tdoay", "todat", "tooday"};
                 // Hours whose "HH:00" form is a 24-hour clock (a leading zero or past 12); "10:00" is not.
                 const int hours[] = {7, 9, 13, 15, 17, 19};
                 int i = 0;
                 for (const char* w : slips) {
                   const int hour = hours[i++];
                   for (const auto& f : said_clocks(hour, 0)) {
                     out.push_back({"en", std::string(w) + " at " + f.text, Want::at(r.day, hour)});
                   }
                 }
                 return out;
               }});
  p.push_back({"tonight-slip-at-clock", [](const Ref& r) {
                 std::vector<Case> out;
                 const char* slips[] = {"tonigt", "tonihgt", "tnight", "tonght", "tonigh", "tonightt"};
                 int i = 0;
                 for (const char* w : slips) {
                   const int hour = 20 + i++ % 3;
                   for (const auto& f : clock_forms(hour, 30)) {
                     out.push_back({"en", std::string(w) + " at " + f.text, Want::at(r.day, hour, 30)});
                   }
                   out.push_back({"en", "at " + clock_forms(hour, 0)[0].text + " " + w, Want::at(r.day, hour)});
                 }
                 return out;
               }});
  p.push_back({"slips-without-clock-or-real-words", [](const Ref&) {
                 return std::vector<Case>{
                     {"en", "tonigt", Want::none()},
                     {"en", "what a toady he is", Want::none()},
                     {"en", "todya was fun", Want::none()},
                 };
               }});
  return p;
}

TEST(Sweep, WeekWordsAndCommonWords) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::weeks
