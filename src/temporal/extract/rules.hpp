// The extractor's data: rule rows and word lists. Each row of `rule_rows()` is one phrase shape; adding a
// phrase is adding a row (see extractor.hpp for the pattern notation).
#pragma once

#include <cstdint>
#include <span>

namespace quorvane::temporal::extract {

// Which locale a row serves: English, Chinese (both scripts; traditional characters are folded to
// simplified ones before matching), or both.
enum class RuleLang : std::uint8_t { En, Zh, Any };

// What a matched row builds. The meaning of the row's arguments `a` and `b` is given per action.
enum class Act : std::uint8_t {
  Now,              // the reference itself, second grain
  DayOffset,        // a: days from the reference day; b = 1: not after "at" ("at the end of the day" is an idiom); 2: an
                    // end-of-day word that yields to a day named after it ("eod Friday"), at the end of the work day
                    // (kWorkdayEndHour); 3: the day said as gone by up to now ("earlier today"), its hours read up to
                    // the reference; 4: the end of the work week ("EOW"), the Friday on or after that day, at the end
                    // of the work day
  DayPod,           // a: days from the reference day, b: part of the day (lexicon value of "pod")
  Weekday,          // capture 0..: the first weekday capture; next occurrence strictly after the anchor day; a = 1: on
                    // or after it ("this Friday"); a = -1: the latest one before the reference day; a = 7: a week
                    // after the next one
  WeekdayInWeek,    // a: weeks from the reference week; the weekday capture picks the day of that week
  Bucket,           // a: grain (Week, Month, Quarter, Year as int), b: buckets from the reference's; b =
                    // kFromReferenceDay: the rest of the reference's own bucket, from the reference day on
  Weekend,          // a: weeks from the reference week; the Saturday of that week
  Shift,            // a: +1 / -1; captures: a number (or "a"/"an" = 1) and a unit
  ShiftMinutes,     // a: signed minutes; b: when 1, a captured number of hours is added (n hours + a)
  MonthDay,         // captures: month then day (in either order for En, see b: 1 = day first); b = 3: a list of
                    // two days of the month ("3月5、6日"), the second a later day; b = 4: a day then a month in numbers
                    // after a weekday ("fri 23.12"), no reading when they name no day
  MonthDayYear,     // b: 1 = day first; captures month, day, year
  YearMonthDay,     // numeric y m d
  MonthDayYearNum,  // numeric m/d/y (English)
  MonthDayNum,      // numeric m/d without a year, day first where the place writes dates so
  DayOfMonth,       // a captured day of month: the next such day
  Month,            // a captured month: the next such month; a = 1: a list of two months ("5、6月"), the second
                    // a later month
  MonthYear,        // captured month and year
  Year,             // captured year; a != 0: a decade, from a captured number of years (a 1: said alone, the
                    // 1930s to the 1990s; 2: after a captured century; 3: of the last century; 6: four digits
                    // only); a = 4 / 5: the first / last decade of a captured century (else of the reference's
                    // century moved by b centuries); a = 7: a century by its ordinal, from its first year
  Quarter,          // a captured quarter number (a: the quarter when none is captured) of the reference year (or of
                    // a captured year)
  ClockMeridiem,    // a: 0 = am, 12 = pm; captures hour [, minute]
  ClockHM,          // captures hour, minute [, second]; 24-hour unless the hour is 1..12 without a leading 0;
                    // b = 1: both said in words, the minutes 10 or more ("at three twenty")
  ClockHour,        // a captured hour, hour grain; 1..12 ambiguous between morning and evening
  ClockHourMinute,  // "3点15", "3点半", "ten past 3" (b = fixed minutes when >= 0, else captured); a: 0 hour
                    // first; minute first: 1 as said, 2 am, 3 pm, 4 the minutes in words only; 5 hour first
                    // with the minutes in five-minute units ("三点三个字", "三點搭九"); 6 the same said with a bare
                    // digit after a traditional 點 (Cantonese "三點三")
  ClockFixed,       // a: hour, b: minute; not ambiguous (noon, midnight)
  ClockToHour,      // a: minutes before the captured hour ("quarter to 4")
  Pod,              // a part of the day today: the captured "pod"/"zpod" value, or a when >= 0; b = 1: of the reference
                    // day, past or not ("this morning")
  PodClock,         // a part of the day applied to a clock
  DateClock,        // a date (or a captured weekday) and a clock time (either order); b = 4: a date and the end of
                    // its work day ("Friday EOD"), a weekday then the next one on or after the reference day (a = 1:
                    // the next one after it, as said alone: "monday after work"); a captured zone
                    // abbreviation after the clock places it in that zone ("2pm CET tomorrow"); b = 1: a
                    // clock kept every day, no date ("daily at 9"); b = 2: a bare hour after a preposition, before a
                    // day other than today ("by 5 tomorrow")
  DatePod,          // a date and a part of the day (either order)
  DateMonthDay,     // a year (or month) bucket followed by month/day: 明年5月1日, 下个月3号; a = 1: a month only;
                    // a = 2: a month only, said as an ordinal beside it ("next month on the 5th"), else no item
  Span,             // two points
  SpanHourClock,    // a bare hour, then a clock: "3-5pm", "三到五点"
  SpanFrom,         // an open interval from a point; b = 1: a point up to now ("since 9pm PST"), which lies before it
  SpanTo,           // an open interval up to a point
  DateSpan,         // a date applied to a span of clock times
  WeekdayDate,      // an item and a weekday: that day of a week item, or a date the weekday should agree with;
                    // a = 1: a day item and a month/day item that must name the same day; a = 3: a week item only
  NthWeekday,       // b: ordinal (0 = captured {dom}, -1 = last); weekday capture (a = 1: the weekend's Saturday);
                    // the month from a month word [and a year], a month item, or the reference month (no month)
  MonthEdge,        // a: 0 first day, 1 last day; of a month word [and year], an item, or (b) 1 the reference
                    // month, 2 the reference year, 3 the reference week, 4 a captured year, 5 the next month's
                    // when the reference month's is past
  ShiftFrom,        // a captured number (1 when none) of units after (a = 1) or before (a = -1) a day item
  ShiftDecimal,     // a: +1 / -1; a decimal number ("1.5") of units
  ShiftHalf,        // a: +1 / -1; a captured number and a half of a unit ("2 and a half days", "an hour and a half")
  Unread,           // a unit with a shift word whose count was not read ("several hours from now"): no time, and
                    // it hides the words inside, so that "from now" does not stand for the reference alone
  ClockMilitary,    // a four-digit 24-hour clock said with "hours" ("0800 hours")
  ShiftBy,          // a: signed count, b: unit (a "unit" word-list value)
  ShiftMonths,      // a: signed months, b: 1 = plus a captured number of years (n years + a months); b: 2 = a
                    // captured number of decades, in the direction of a's sign
  Within,           // captured number and unit: the span from now
  Past,             // captured number and unit: the span from that long before now
  NextN,            // captured number and unit: the span from the next unit on
  NumDate,          // three numbers: year first by its four digits, else month/day/year (day first when b = 1,
                    // where the place writes dates so, or when the first cannot be a month); a = 1: joined by dashes, where a one-digit year is no
                    // date ("a 3-4-3 system")
  YearRange,        // two years: the span from the first
  MonthRange,       // two month words: the span from the first; a = 1: the first in the reference year ("this June")
  ClockBefore,      // minutes before an hour: a = fixed minutes when > 0, else captured; b: 1 = hour first; 2 = said
                    // after "at", where digits are read too ("at 10 to 4")
  Zoned,            // a point with a zone abbreviation (word-list value: offset in minutes) or, b != 0, the fixed offset
                    // b; a: +1 / -1, an offset from UTC said with its sign and a captured number ("UTC+8", "+08:00")
  HalfYear,         // a: first month of the half (1 or 7); of a year item or the reference year
  WeekOf,           // the week (from its Monday) holding a date item
  Season,           // a captured season: a 0 the one under way, else the one starting in the reference year;
                    // 1 the next to start; -1 the last to end; 2 the one under way, else the next; 3 of a captured
                    // year or a year item. An interval from its first day to the next season's first day
  MonthPart,        // a: first day of the part (early 1, mid 11, late 21, middle 15) of a month word [and year], a
                    // month item, or the reference month
  MonthRel,         // a captured month word: a -1 the last one before the reference month, 0 the one of the
                    // reference year, 1 the first one after the reference month
  NthUnit,          // a: unit (4 day, 5 week, 6 month, 7 quarter) of a period item (a week, month, quarter or year)
                    // or of a month word [and year] or a year; b: 0 the captured ordinal's one, 1 the first N, -1 the last N (a
                    // captured N, else 1); 2 / -2 the first / last one of the reference month, 3 / -3 of the
                    // reference year. Weeks
                    // of a longer period are those whose Thursday lies in it (ISO weeks of a year); a week's
                    // first day is its Monday. N > 1 gives the interval over the N units
  ShiftFraction,    // a: +1 / -1; a captured fraction of a unit, with an optional whole number before it ("in 1 1/2
                    // hours"); b = 1: denominator first ("四分之三小时后")
  ShiftCompound,    // a: +1 / -1; two or three captured numbers and units, coarser first ("2 hours and 15 minutes")
  SameTime,         // the reference clock time a: days and b: months away ("this time tomorrow"); minute grain,
                    // day grain when months are given
  Holiday,          // a: which occurrence (a HolidayWhen value; -1: the name is used for a thing, "Christmas
                    // tree", and the phrase is no date; -2: a qualifier no rule reads changes the day, "白色情人节",
                    // and the phrase names no day we know, which also leaves a time said for it unread), b: year offset for HolidayWhen::YearOffset;
                    // captures: the holiday (its Holiday value) [, a year for HolidayWhen::InYear]
  ClockShift,       // a clock item moved by minutes or hours: a +1 / -1; b > 0 fixed minutes ("quarter past
                    // 8pm"), -1 a captured count of a captured unit (minutes or hours), -2 a captured count of
                    // minutes said without a unit ("ten to 8pm": words in steps of five, or more than 12)
  WithYear,         // a point whose date has no year followed by a year ("Thu Jan 9 08:00:00 2031"); a weekday said
                    // with the date that disagrees with the day in that year leaves the phrase unmatched
  SinceDate,        // a date item said as the start of a time up to now ("since March 3", "3月1日至今", "自3月以来"):
                    // a date without a year is its last occurrence on or before the reference day
  NthDayOf,         // the captured ordinal day of a week, month or year item ("the third day of next week")
  WeekdayCount,     // a: +1 / -1; the captured count-th weekday (plural word list "wdays") after or before the
                    // reference day
  HoursOn,          // two bare hours and a date or a part of the day: the span between those clock times on it;
                    // a = 1: the start a clock item, 2: the same with the day said first; b = 1: said without
                    // "from" after the day (see the context check)
  LunarDate,        // a Chinese lunar month and day, the next one on or after the reference day; a: 0 captured month
                    // and day numbers, 1 a month word (list "zlmonth") and a day number, 2 the first month and a day
                    // number, 3 a month number alone, 4 a month word alone (a month alone: its first day, the
                    // month that is under way included); b = 1: the day was said with 初 (one to ten); a captured year
                    // names the Chinese year begun in it ("2019年八月初三")
  HolidayDay,       // the captured ordinal day of a holiday's break, counted from the holiday itself ("国庆假期第三
                    // 天"), only for holidays on a fixed date: a: which occurrence (OnOrAfter: the next such day, the
                    // reference day included; InYear: of a captured year; YearOffset: b years from the reference year)
};

struct RuleRow {
  RuleLang lang;
  std::uint8_t level;  // rules of a level see the items of lower levels only
  const char* pattern;
  Act act;
  int a = 0;
  int b = 0;
};

// A word list entry: `text` (a literal in pattern notation) means `value` in `list`.
struct LexRow {
  const char* list;
  const char* text;
  int value;
};

// Parts of the day: the value of a "pod"/"zpod" entry indexes this table (hours, end may be 24).
struct PodHours {
  int from;
  int to;
  int pm_upto;           // clock hours 1..pm_upto said with it are afternoon or evening hours (+12)
  bool twelve_midnight;  // "12" said with it is the midnight that ends the day
  int small_hours_upto = 0;  // clock hours 1..this said with it stay after-midnight hours ("1 at night")
  bool small_hours_next_day = false;  // those hours, and 0 o'clock, fall after the midnight that ends the day
                                      // ("今晚两点", "今晚零点")
};

// Zones with daylight saving named in the text ("ET", "伦敦时间"): a "tz"/"ztz" word-list value of
// kNamedZoneBase + i names the IANA zone named_zones()[i]; smaller values are fixed offsets in minutes.
inline constexpr int kNamedZoneBase = 100000;

// The hour at which the work day ends, for "EOD", "COB" and "EOW".
inline constexpr int kWorkdayEndHour = 17;

// A Bucket row's `b` for the rest of the reference's own week, month or year ("later this week"): the
// reference day itself, at the bucket's grain.
inline constexpr int kFromReferenceDay = 1000;
std::span<const char* const> named_zones();

std::span<const RuleRow> rule_rows();
std::span<const LexRow> lexicon_rows();
std::span<const PodHours> pod_table();
// Traditional characters that the Chinese rules read as their simplified forms: pairs of UTF-8 texts.
std::span<const char* const[2]> han_folds();

}  // namespace quorvane::temporal::extract
