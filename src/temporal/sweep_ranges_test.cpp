// Phrase sweep of ranges and of hours read from the words around them, resolved at every weekday and hour
// of the sweep. The answer of a range is its start.
//
// Rules the expected answers follow:
// - A day word or part of the day said once before or after a whole range belongs to both ends, whatever
//   the form of either clock; a day word said before the end clock belongs to the end alone, and the start
//   is then the latest reading of its clock before the end.
// - A 24-hour clock is never moved by twelve hours; an end earlier than the start ends on the next day.
// - Two month-day dates joined by a dash or "to" start at the first, read as a month-day alone is (the next
//   occurrence on or after today); a year said after the end belongs to both; a range across the year's end
//   starts in the earlier year.
// - "tonight" with an hour from 1 to 4 is the small hours of the night that follows today, or of the night
//   under way when said before that hour in the small hours; "last night" with such an hour is today's, or
//   yesterday's when said before that hour in the small hours.
// - A bare hour in a clause about an evening event (dinner, party, drinks, a show) is in the evening.
#include <gtest/gtest.h>

#include "temporal/extract/extractor.hpp"
#include "temporal/sweep_testutil.hpp"

namespace quorvane::temporal::sweep::ranges {
namespace {

constexpr std::array<const char*, 12> kMonthsShort = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 12> kMonthsLong = {"January",   "February", "March",    "April",
                                                     "May",       "June",     "July",     "August",
                                                     "September", "October",  "November", "December"};
// Chinese numerals 0..10 for hours said in characters.
constexpr std::array<const char*, 11> kZhNumerals = {"零", "一", "两", "三", "四", "五", "六", "七", "八", "九", "十"};

std::vector<ClockForm> non_bare(int hour, int minute) {
  std::vector<ClockForm> out;
  for (auto& f : clock_forms(hour, minute)) {
    if (!f.bare) out.push_back(f);
  }
  return out;
}

std::vector<ClockForm> only24(int hour, int minute) {
  std::vector<ClockForm> out;
  for (auto& f : clock_forms(hour, minute)) {
    if (f.explicit24) out.push_back(f);
  }
  return out;
}

// A weekday two to six days ahead, different for each reference so that every weekday is named.
int weekday_ahead(const Ref& r, int salt = 0) { return (r.weekday + 2 + (r.minute / 30 + salt) % 5) % 7; }

// The first day on or after today whose clock `hour`:`minute` is not before the reference.
std::int64_t next_clock_day(const Ref& r, int hour, int minute) {
  return r.minute <= hour * 60 + minute ? r.day : r.day + 1;
}

// "tonight" at an hour from 1 to 4: the night under way when said before that hour in the small hours,
// else the night that follows today.
std::int64_t tonight_small_hours_day(const Ref& r, int hour, int minute) {
  return r.minute < 5 * 60 && r.minute < hour * 60 + minute ? r.day : r.day + 1;
}

// Pairs of forms of two clocks: each form of the first with one of the second, turned with the reference so
// that the sweep as a whole says every pair.
template <typename F>
void each_pair(const Ref& r, const std::vector<ClockForm>& a, const std::vector<ClockForm>& b, F&& f) {
  const std::size_t turn = static_cast<std::size_t>(r.day + r.minute / 30);
  for (std::size_t i = 0; i < a.size(); ++i) f(a[i], b[(i + turn) % b.size()]);
}

std::string month_day(std::int64_t day, bool long_name) {
  const CivilDate c = civil_from_days(day);
  return std::string(long_name ? kMonthsLong[c.month - 1] : kMonthsShort[c.month - 1]) + " " + std::to_string(c.day);
}

// "28 Oct": the day before the month.
std::string day_month(std::int64_t day) {
  const CivilDate c = civil_from_days(day);
  return std::to_string(c.day) + " " + kMonthsShort[c.month - 1];
}

std::string zh_month_day(std::int64_t day, const char* day_word) {
  const CivilDate c = civil_from_days(day);
  return std::to_string(c.month) + "月" + std::to_string(c.day) + day_word;
}

std::vector<Pattern> range_patterns() {
  std::vector<Pattern> p;

  // --- A day word or part of the day after the whole range -----------------------------------------
  p.push_back(
      {"range-then-tomorrow-evening", [](const Ref& r) {
         std::vector<Case> out;
         each_pair(r, clock_forms(18, 0), clock_forms(20, 30), [&](const ClockForm& s, const ClockForm& e) {
           out.push_back({"en", "from " + s.text + " to " + e.text + " tomorrow evening", Want::at(r.day + 1, 18)});
           out.push_back({"en", "dinner " + s.text + "-" + e.text + " tomorrow night", Want::at(r.day + 1, 18)});
         });
         return out;
       }});
  p.push_back(
      {"range-then-last-night", [](const Ref& r) {
         std::vector<Case> out;
         each_pair(r, clock_forms(18, 0), clock_forms(20, 30), [&](const ClockForm& s, const ClockForm& e) {
           out.push_back({"en", "between " + s.text + " and " + e.text + " last night", Want::at(r.day - 1, 18)});
           out.push_back({"en", "I was out from " + s.text + " to " + e.text + " last night", Want::at(r.day - 1, 18)});
           out.push_back({"en", "between " + s.text + " & " + e.text + " yesterday evening", Want::at(r.day - 1, 18)});
         });
         return out;
       }});
  p.push_back(
      {"range-then-tomorrow-morning", [](const Ref& r) {
         std::vector<Case> out;
         each_pair(r, clock_forms(7, 0), clock_forms(9, 30), [&](const ClockForm& s, const ClockForm& e) {
           out.push_back({"en", "from " + s.text + " till " + e.text + " tomorrow morning", Want::at(r.day + 1, 7)});
         });
         return out;
       }});
  p.push_back({"range-then-tonight", [](const Ref& r) {
                 std::vector<Case> out;
                 each_pair(r, clock_forms(20, 0), clock_forms(22, 0), [&](const ClockForm& s, const ClockForm& e) {
                   out.push_back({"en", "I'm free " + s.text + " to " + e.text + " tonight", Want::at(r.day, 20)});
                 });
                 return out;
               }});
  p.push_back(
      {"range-then-weekday", [](const Ref& r) {
         std::vector<Case> out;
         const int wd = weekday_ahead(r);
         const std::int64_t day = next_weekday(r.day, wd, false);
         each_pair(r, non_bare(9, 30), non_bare(11, 0), [&](const ClockForm& s, const ClockForm& e) {
           out.push_back({"en", "from " + s.text + " to " + e.text + " on " + kEnWeekdays[wd], Want::at(day, 9, 30)});
         });
         each_pair(r, clock_forms(14, 0), clock_forms(16, 30), [&](const ClockForm& s, const ClockForm& e) {
           out.push_back({"en", "between " + s.text + " and " + e.text + " " + kEnWeekdays[wd] + " afternoon",
                          Want::at(day, 14)});
         });
         return out;
       }});

  // --- A day word or part of the day before the whole range ----------------------------------------
  p.push_back({"range-after-day-word", [](const Ref& r) {
                 std::vector<Case> out;
                 const int wd = weekday_ahead(r, 1);
                 const std::int64_t day = next_weekday(r.day, wd, false);
                 each_pair(r, non_bare(10, 0), non_bare(12, 30), [&](const ClockForm& s, const ClockForm& e) {
                   out.push_back({"en", "tomorrow from " + s.text + " to " + e.text, Want::at(r.day + 1, 10)});
                   out.push_back({"en", std::string(kEnWeekdays[wd]) + " " + s.text + "-" + e.text, Want::at(day, 10)});
                 });
                 each_pair(r, clock_forms(19, 0), clock_forms(21, 0), [&](const ClockForm& s, const ClockForm& e) {
                   out.push_back({"en", "tomorrow evening from " + s.text + " to " + e.text, Want::at(r.day + 1, 19)});
                   out.push_back({"en",
                                  std::string("on ") + kEnWeekdays[wd] + " night between " + s.text + " and " + e.text,
                                  Want::at(day, 19)});
                 });
                 return out;
               }});

  p.push_back({"range-after-day-word-no-from", [](const Ref& r) {
                 const int wd = weekday_ahead(r, 3);
                 const std::int64_t day = next_weekday(r.day, wd, false);
                 const std::string w = kEnWeekdays[wd];
                 return std::vector<Case>{
                     {"en", "tomorrow morning 9-11", Want::at(r.day + 1, 9)},
                     {"en", w + " afternoon 2-4", Want::at(day, 14)},
                     {"en", "this evening 7 to 9", Want::at(r.day, 19)},
                     {"en", "can you do " + w + " 10-12?", Want::at(day, 10)},
                     {"en", "tomorrow night 8 till 11", Want::at(r.day + 1, 20)},
                     // A count, a score or the working day's idiom is no range of hours.
                     {"en", w + " 3-5 hours", Want::date(day)},
                     {"en", w + " 9 to 5", Want::none()},
                 };
               }});

  // --- A day word before the end clock belongs to the end alone ------------------------------------
  p.push_back(
      {"range-day-word-on-end", [](const Ref& r) {
         std::vector<Case> out;
         each_pair(r, non_bare(13, 0), non_bare(11, 0), [&](const ClockForm& s, const ClockForm& e) {
           out.push_back({"en", "from " + s.text + " till tomorrow " + e.text, Want::at(r.day, 13)});
         });
         each_pair(r, non_bare(22, 0), non_bare(2, 30), [&](const ClockForm& s, const ClockForm& e) {
           out.push_back({"en", "the party goes from " + s.text + " until tomorrow at " + e.text, Want::at(r.day, 22)});
         });
         // The start on today even when its clock comes before the end's on the end's day.
         const int wd = weekday_ahead(r, 4);
         each_pair(r, non_bare(9, 0), non_bare(17, 0), [&](const ClockForm& s, const ClockForm& e) {
           out.push_back({"en", "from " + s.text + " till tomorrow " + e.text, Want::at(r.day, 9)});
           out.push_back(
               {"en", "I'm away from " + s.text + " to " + kEnWeekdays[wd] + " " + e.text, Want::at(r.day, 9)});
         });
         out.push_back({"zh-Hans", "从上午9点到明天下午5点", Want::at(r.day, 9)});
         out.push_back({"zh-Hant", "從上午9點到明天下午5點", Want::at(r.day, 9)});
         return out;
       }});

  // --- 24-hour clocks -------------------------------------------------------------------------------
  p.push_back(
      {"range-24h-overnight-on-day", [](const Ref& r) {
         std::vector<Case> out;
         const int wd = weekday_ahead(r, 2);
         const std::int64_t day = next_weekday(r.day, wd, false);
         each_pair(r, non_bare(22, 0), only24(6, 0), [&](const ClockForm& s, const ClockForm& e) {
           out.push_back({"en", "tomorrow from " + s.text + " to " + e.text, Want::at(r.day + 1, 22)});
           out.push_back({"en", "night shift " + s.text + "-" + e.text + " on " + kEnWeekdays[wd], Want::at(day, 22)});
         });
         for (int h : {8, 11}) {
           each_pair(r, only24(h, 0), only24(6, 0), [&](const ClockForm& s, const ClockForm& e) {
             out.push_back({"en", "tomorrow from " + s.text + " to " + e.text, Want::at(r.day + 1, h)});
           });
         }
         return out;
       }});
  p.push_back({"range-24h-overnight-no-day", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int h : {8, 11, 23}) {
                   each_pair(r, only24(h, 0), only24(6, 0), [&](const ClockForm& s, const ClockForm& e) {
                     out.push_back({"en", "from " + s.text + " to " + e.text, Want::at(next_clock_day(r, h, 0), h)});
                   });
                 }
                 return out;
               }});
  p.push_back({"range-24h-start-kept", [](const Ref& r) {
                 std::vector<Case> out;
                 each_pair(r, only24(9, 0), clock_forms(17, 0), [&](const ClockForm& s, const ClockForm& e) {
                   out.push_back({"en", "tomorrow from " + s.text + " to " + e.text, Want::at(r.day + 1, 9)});
                 });
                 each_pair(r, clock_forms(10, 0), only24(13, 0), [&](const ClockForm& s, const ClockForm& e) {
                   out.push_back({"en", "tomorrow " + s.text + "-" + e.text, Want::at(r.day + 1, 10)});
                 });
                 // Two 24-hour clocks: the start as said, its next occurrence. (A shop "open 10:00-03:00" tells its
                 // hours every day, no time.)
                 for (int h : {10, 12}) {
                   out.push_back({"en", "from " + two(h) + ":30 to 23:00", Want::at(next_clock_day(r, h, 30), h, 30)});
                   out.push_back({"en", "on shift " + two(h) + ":00-03:00", Want::at(next_clock_day(r, h, 0), h)});
                 }
                 return out;
               }});

  // --- Month-day ranges ------------------------------------------------------------------------------
  p.push_back(
      {"month-day-range", [](const Ref& r) {
         std::vector<Case> out;
         // Two of the distances at each reference, turned so that the sweep says them all.
         constexpr std::array<int, 5> kAhead = {0, 1, 9, 40, 150};
         const std::size_t turn = static_cast<std::size_t>(r.day + r.minute / 30);
         for (std::size_t j : {turn % kAhead.size(), (turn + 2) % kAhead.size()}) {
           const std::int64_t start = r.day + kAhead[j], end = start + 5;
           const std::string a = month_day(start, false), b = month_day(end, false);
           out.push_back({"en", a + "-" + b, Want::date(start)});
           out.push_back({"en", a + " - " + b, Want::date(start)});
           out.push_back(
               {"en", "I'm away " + month_day(start, true) + " to " + month_day(end, true), Want::date(start)});
           out.push_back({"en", "out of office " + a + "–" + b, Want::date(start)});
           out.push_back({"en", day_month(start) + "-" + day_month(end), Want::date(start)});
           out.push_back({"zh-Hans", zh_month_day(start, "日") + "-" + zh_month_day(end, "日"), Want::date(start)});
           out.push_back({"zh-Hans", zh_month_day(start, "号") + "到" + zh_month_day(end, "号"), Want::date(start)});
           out.push_back({"zh-Hant", zh_month_day(start, "日") + "至" + zh_month_day(end, "日"), Want::date(start)});
         }
         return out;
       }});
  p.push_back({"month-day-range-with-year", [](const Ref& r) {
                 std::vector<Case> out;
                 constexpr std::array<int, 4> kAhead = {3, 60, 200, 300};
                 const std::size_t turn = static_cast<std::size_t>(r.day + r.minute / 30);
                 for (std::size_t j : {turn % kAhead.size(), (turn + 1) % kAhead.size()}) {
                   const std::int64_t start = r.day + kAhead[j], end = start + 6;
                   const CivilDate cs = civil_from_days(start), ce = civil_from_days(end);
                   for (std::int64_t year :
                        {(static_cast<std::int64_t>(j) + r.day) % 2 == 0 ? std::int64_t{2019} : ce.year + 1}) {
                     // The year said after the end; the start lies in the year before when the range crosses it.
                     const std::int64_t y0 = cs.year == ce.year ? year : year - 1;
                     const std::int64_t want = days_from_civil(y0, cs.month, cs.day);
                     const std::string a = month_day(start, false), b = month_day(end, false);
                     const std::string y = std::to_string(year);
                     out.push_back({"en", a + "-" + b + ", " + y, Want::date(want)});
                     out.push_back({"en", a + " - " + b + " " + y, Want::date(want)});
                     out.push_back({"en", day_month(start) + " - " + day_month(end) + " " + y, Want::date(want)});
                     out.push_back({"en", "trip " + month_day(start, true) + " to " + month_day(end, true) + ", " + y,
                                    Want::date(want)});
                     out.push_back({"zh-Hans", y + "年" + zh_month_day(start, "日") + "到" + zh_month_day(end, "日"),
                                    Want::date(days_from_civil(year, cs.month, cs.day))});
                   }
                 }
                 return out;
               }});
  p.push_back({"month-day-range-across-year-end", [](const Ref& r) {
                 std::vector<Case> out;
                 const CivilDate today = civil_from_days(r.day);
                 for (int dec : {27, 30}) {
                   for (int jan : {2, 5}) {
                     // The next Dec `dec` on or after today, unless today lies inside the range.
                     std::int64_t start = days_from_civil(today.year, 12, dec);
                     const std::int64_t prev_start = days_from_civil(today.year - 1, 12, dec);
                     const std::int64_t prev_end = days_from_civil(today.year, 1, jan);
                     const std::int64_t end = days_from_civil(today.year + 1, 1, jan);
                     if ((r.day > prev_start && r.day <= prev_end) || (r.day > start && r.day <= end)) continue;
                     if (start < r.day) start = days_from_civil(today.year + 1, 12, dec);
                     const std::string a = "Dec " + std::to_string(dec), b = "Jan " + std::to_string(jan);
                     out.push_back({"en", a + "-" + b, Want::date(start)});
                     out.push_back({"en", "closed " + a + " - " + b, Want::date(start)});
                     out.push_back({"zh-Hans", "12月" + std::to_string(dec) + "日到1月" + std::to_string(jan) + "日",
                                    Want::date(start)});
                   }
                 }
                 // A year after the end: the start in the year before.
                 out.push_back({"en", "Dec 28 - Jan 3, 2027", Want::date(day_of("2026-12-28"))});
                 out.push_back({"en", "Dec 30-Jan 2, 2031", Want::date(day_of("2030-12-30"))});
                 out.push_back({"en", "December 29 to January 4 2028", Want::date(day_of("2027-12-29"))});
                 return out;
               }});

  // --- Chinese clock ranges --------------------------------------------------------------------------
  p.push_back({"zh-range-day-words", [](const Ref& r) {
                 const int wd = weekday_ahead(r);
                 const std::int64_t day = next_weekday(r.day, wd, false);
                 const std::string w = kZhWeekdayDigits[wd];
                 std::vector<Case> out;
                 // One script at each reference, turned so that the sweep says both.
                 for (const char* hint : {(r.day + r.minute / 30) % 2 == 0 ? "zh-Hans" : "zh-Hant"}) {
                   const bool hant = std::string(hint) == "zh-Hant";
                   const std::string dian = hant ? "點" : "点";
                   const std::string tian = hant ? "明天" : "明天";
                   out.push_back({hint, tian + "下午2" + dian + "到4" + dian, Want::at(r.day + 1, 14)});
                   out.push_back({hint, tian + "下午两" + dian + "到四" + dian + "半", Want::at(r.day + 1, 14)});
                   out.push_back({hint, "从今晚8" + dian + "到10" + dian, Want::at(r.day, 20)});
                   out.push_back({hint, (hant ? "週" : "周") + w + "晚上7" + dian + "到9" + dian, Want::at(day, 19)});
                   out.push_back({hint, "明天9:00-11:00", Want::at(r.day + 1, 9)});
                   out.push_back({hint, "明天上午9" + dian + "到11" + dian + "半", Want::at(r.day + 1, 9)});
                   out.push_back({hint, "明天22:00到06:00", Want::at(r.day + 1, 22)});
                   out.push_back({hint, "从下午1" + dian + "到明天上午11" + dian, Want::at(r.day, 13)});
                   out.push_back({hint, "从晚上10" + dian + "到明天早上6" + dian, Want::at(r.day, 22)});
                   out.push_back({hint, "昨晚7" + dian + "到9" + dian, Want::at(r.day - 1, 19)});
                   out.push_back({hint, "明天下午" + std::string(kZhNumerals[3]) + dian + "至五" + dian,
                                  Want::at(r.day + 1, 15)});
                 }
                 return out;
               }});
  return p;
}

std::vector<Pattern> hour_patterns() {
  std::vector<Pattern> p;
  p.push_back({"tonight-small-hours", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int h = 1; h <= 4; ++h) {
                   // On the hour or at half past, turned with the reference.
                   for (int m : {(r.day + h) % 2 == 0 ? 0 : 30}) {
                     const std::int64_t day = tonight_small_hours_day(r, h, m);
                     const auto forms = clock_forms(h, m);
                     for (std::size_t i = (static_cast<std::size_t>(r.day) + h + m) % 2; i < forms.size(); i += 2) {
                       const ClockForm& f = forms[i];
                       out.push_back({"en", "tonight at " + f.text, Want::at(day, h, m)});
                       out.push_back({"en", "call me at " + f.text + " tonight", Want::at(day, h, m)});
                     }
                   }
                 }
                 return out;
               }});
  p.push_back({"day-night-small-hours", [](const Ref& r) {
                 // The small hours after the evening of a day named with "night".
                 const int wd = weekday_ahead(r);
                 const std::int64_t day = next_weekday(r.day, wd, false);
                 std::vector<Case> out;
                 for (int h = 1; h <= 3; ++h) {
                   const auto forms = clock_forms(h, 0);
                   const ClockForm& f = forms[static_cast<std::size_t>(r.day + h) % forms.size()];
                   out.push_back({"en", "tomorrow night at " + f.text, Want::at(r.day + 2, h)});
                   out.push_back({"en", std::string(kEnWeekdays[wd]) + " night at " + f.text, Want::at(day + 1, h)});
                 }
                 return out;
               }});
  p.push_back({"zh-tonight-small-hours", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int h = 1; h <= 3; ++h) {
                   const std::int64_t day = tonight_small_hours_day(r, h, 0);
                   out.push_back({"zh-Hans", "今晚" + std::to_string(h) + "点", Want::at(day, h)});
                   out.push_back({"zh-Hans", std::string("今天晚上") + kZhNumerals[h] + "点", Want::at(day, h)});
                   out.push_back({"zh-Hant", std::string("今晚") + kZhNumerals[h] + "點", Want::at(day, h)});
                   // 凌晨 said after the evening of a day: the small hours after it.
                   if (r.minute >= 5 * 60) {
                     out.push_back({"zh-Hans", "今晚凌晨" + std::to_string(h) + "点", Want::at(r.day + 1, h)});
                     out.push_back({"zh-Hans", std::string("昨晚凌晨") + kZhNumerals[h] + "点", Want::at(r.day, h)});
                     out.push_back({"zh-Hant", "昨天晚上淩晨" + std::to_string(h) + "點", Want::at(r.day, h)});
                   }
                   out.push_back({"zh-Hans", "明晚凌晨" + std::to_string(h) + "点", Want::at(r.day + 2, h)});
                 }
                 return out;
               }});
  p.push_back({"last-night-small-hours", [](const Ref& r) {
                 std::vector<Case> out;
                 // Said after the night's small hours: the hour is today's.
                 if (r.minute >= 5 * 60) {
                   for (int h = 1; h <= 4; ++h) {
                     const auto forms = clock_forms(h, 0);
                     for (std::size_t i = static_cast<std::size_t>(r.day + h) % 2; i < forms.size(); i += 2) {
                       const ClockForm& f = forms[i];
                       out.push_back({"en", "around " + f.text + " last night", Want::at(r.day, h)});
                       out.push_back({"en", "I went to bed at " + f.text + " last night", Want::at(r.day, h)});
                       out.push_back({"en", "last night around " + f.text, Want::at(r.day, h)});
                     }
                   }
                 }
                 // Said in the small hours before that hour, the night before the one under way.
                 if (r.minute < 5 * 60) {
                   for (int h = 1; h <= 4; ++h) {
                     if (h * 60 <= r.minute) continue;
                     out.push_back({"en", "around " + std::to_string(h) + "am last night", Want::at(r.day - 1, h)});
                     out.push_back({"en", "last night at " + std::to_string(h), Want::at(r.day - 1, h)});
                   }
                 }
                 // Evening hours of last night are yesterday's, at any hour of today.
                 for (int h : {21, 23}) {
                   for (const auto& f : clock_forms(h, 0)) {
                     out.push_back({"en", "around " + f.text + " last night", Want::at(r.day - 1, h)});
                   }
                 }
                 return out;
               }});
  p.push_back(
      {"evening-event-bare-hour", [](const Ref& r) {
         std::vector<Case> out;
         const int wd = weekday_ahead(r);
         const std::int64_t day = next_weekday(r.day, wd, false);
         const std::string w = kEnWeekdays[wd];
         // Each form of the clock once, at an hour from 6 to 9 turned with the reference.
         for (std::size_t i = 0; i < 4; ++i) {
           const int h = 6 + static_cast<int>((static_cast<std::size_t>(r.day + r.minute / 30) + i) % 4);
           const ClockForm f = clock_forms(h + 12, 0)[i];
           {
             const Want want = Want::at(day, h + 12);
             const Want tomorrow = Want::at(r.day + 1, h + 12);
             const std::vector<Case> phrases = {
                 {"en", "the dinner is at " + f.text + " on " + w, want},
                 {"en", "the party on " + w + " starts at " + f.text, want},
                 {"en", "drinks are at " + f.text + " on " + w + " if you can make it", want},
                 {"en", "the show is on " + w + " and it starts at " + f.text, want},
                 {"en", w + "'s concert begins at " + f.text, want},
                 {"en", "we're having a party on " + w + ", it starts at " + f.text, want},
                 {"en", "karaoke on " + w + " at " + f.text, want},
                 {"en", "dinner tomorrow with the team at " + f.text, tomorrow},
                 {"en", "the movie tomorrow is at " + f.text, tomorrow},
             };
             // Every other phrase with each form, turned with the reference.
             for (std::size_t j = (i + static_cast<std::size_t>(r.day)) % 2; j < phrases.size(); j += 2) {
               out.push_back(phrases[j]);
             }
             // A daytime meal keeps a morning hour as said.
             if (f.bare)
               out.push_back({"en", "brunch party on " + w + " at " + std::to_string(h + 2), Want::at(day, h + 2)});
           }
         }
         return out;
       }});
  p.push_back({"zh-evening-event-bare-hour", [](const Ref& r) {
                 std::vector<Case> out;
                 const int wd = weekday_ahead(r);
                 const std::int64_t day = next_weekday(r.day, wd, false);
                 const std::string w = kZhWeekdayDigits[wd];
                 for (int h : {6 + static_cast<int>((r.day + r.minute / 30) % 3)}) {
                   const std::string n = std::to_string(h);
                   out.push_back({"zh-Hans", "周" + w + "的晚宴" + n + "点开始", Want::at(day, h + 12)});
                   out.push_back({"zh-Hans", "周" + w + "的派对" + n + "点开始", Want::at(day, h + 12)});
                   out.push_back({"zh-Hans", "明天的派对" + n + "点", Want::at(r.day + 1, h + 12)});
                   out.push_back({"zh-Hans", "明天聚餐" + n + "点", Want::at(r.day + 1, h + 12)});
                   out.push_back({"zh-Hant", "週" + w + "的電影" + n + "點開始", Want::at(day, h + 12)});
                   out.push_back({"zh-Hans", "周" + w + "音乐会" + n + "点开始", Want::at(day, h + 12)});
                   out.push_back({"zh-Hant", "週" + w + "的演唱會" + n + "點開始", Want::at(day, h + 12)});
                 }
                 return out;
               }});
  return p;
}

// The end of a range with a day said once for both ends: on that day, or the next when it comes earlier on
// the clock than the start.
TEST(Extractor, RangeEndsOnTheDaySaidForBoth) {
  const LocalDateTime at = fixed_offset_datetime("UTC", "2026-10-21T12:00:00")->local;  // a Wednesday
  const auto hhmm = [](const std::optional<extract::Point>& p) {
    return p ? format_date(p->local) + " " + format_time(p->local) : std::string("-");
  };
  struct Row {
    const char* text;
    extract::Locale locale;
    const char* from;
    const char* to;
  };
  for (const Row& row : {
           Row{"from 22:00 to 06:00 on Friday", extract::Locale::En, "2026-10-23 22:00", "2026-10-24 06:00"},
           Row{"tomorrow from 11:00 to 06:00", extract::Locale::En, "2026-10-22 11:00", "2026-10-23 06:00"},
           Row{"between 6 and 8:30 last night", extract::Locale::En, "2026-10-20 18:00", "2026-10-20 20:30"},
           Row{"from 1pm till tomorrow 11am", extract::Locale::En, "2026-10-21 13:00", "2026-10-22 11:00"},
           Row{"明天22:00到06:00", extract::Locale::ZhHans, "2026-10-22 22:00", "2026-10-23 06:00"},
           Row{"from 5 to 7 tomorrow", extract::Locale::En, "2026-10-22 17:00", "2026-10-22 19:00"},
       }) {
    const auto found = extract::extract(row.text, row.locale, at);
    ASSERT_EQ(found.size(), 1u) << row.text;
    EXPECT_EQ(hhmm(found[0].from), row.from) << row.text;
    EXPECT_EQ(hhmm(found[0].to), row.to) << row.text;
  }
}

TEST(Sweep, Ranges) {
  report(run(range_patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

TEST(Sweep, HoursFromTheWordsAround) {
  report(run(hour_patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::ranges
