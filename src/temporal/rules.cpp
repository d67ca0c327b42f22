// The extractor's phrase tables. Pattern notation (see extractor.hpp): elements separated by one space;
// "[x]" optional; "a|b" alternatives; "{list}" a word list or number slot; "{@cat}" an item found by a
// lower level; anything else a literal, whose pieces must touch in the text ("a.m.", "o'clock", "下个月").
#include "temporal/rules.hpp"

#include <array>

namespace quorvane::temporal::extract {

namespace {

using enum RuleLang;
using enum Act;

// These stand in the first number of a Bucket row, with the offset from the current one after it:
// "the week before last" is kWeek, -2 and "next|following quarter" is kQuarter, 1. The "unit" and
// "zunit" rows of kLexicon write the same values as bare digits (week 5, month 6, quarter 7, year
// 8), so a renumbering of Grain has to be carried into both places. The compiler compares none of
// them.
constexpr int kWeek = 5, kMonth = 6, kQuarter = 7, kYear = 8;  // Grain values

// The second field is the level, and it must exceed the level of whatever a row's {@...} slots
// consume. In "tomorrow 2 to 4pm", level 0 finds the date and the clock "4pm", level 3 joins the
// bare 2 to that clock, and level 4 puts the span on the date. The trailing numbers depend on the
// Act: DayPod takes a day offset and a kPods index ("last night" is -1, 3), ShiftMinutes 30, 1
// adds the half to the counted hours (2 gives 150 minutes), and in ClockHourMinute -1 stands where
// the minute comes from a slot instead of the row.
constexpr RuleRow kRules[] = {
    // ---- English: words for days ------------------------------------------------------------------
    {En, 0, "now", Now},
    {En, 0, "right now", Now},
    {En, 0, "today", DayOffset, 0},
    {En, 0, "tomorrow|tmrw|tmr", DayOffset, 1},
    {En, 0, "yesterday", DayOffset, -1},
    {En, 0, "[the] day after tomorrow", DayOffset, 2},
    {En, 0, "[the] day before yesterday", DayOffset, -2},
    {En, 0, "tonight|tonite", DayPod, 0, 2},
    {En, 0, "last night", DayPod, -1, 3},
    // ---- English: weekdays -----------------------------------------------------------------------
    {En, 0, "{wday}", Weekday},
    {En, 0, "on {wday_any}", Weekday},
    {En, 0, "coming|upcoming {wday_any}", Weekday},
    {En, 0, "this {wday_any}", WeekdayInWeek, 0},
    {En, 0, "next {wday_any}", WeekdayInWeek, 1},
    {En, 0, "last|previous|past {wday_any}", WeekdayInWeek, -1},
    {En, 0, "{wday_any} of this week", WeekdayInWeek, 0},
    {En, 0, "{wday_any} this week", WeekdayInWeek, 0},
    {En, 0, "{wday_any} next week", WeekdayInWeek, 1},
    {En, 0, "{wday_any} of next week", WeekdayInWeek, 1},
    {En, 0, "{wday_any} last week", WeekdayInWeek, -1},
    {En, 0, "[on] [the] {wday_any} after next", WeekdayInWeek, 2},
    // ---- English: week, month, quarter and year buckets ------------------------------------------
    {En, 0, "this|current week", Bucket, kWeek, 0},
    {En, 0, "next|following week", Bucket, kWeek, 1},
    {En, 0, "last|previous|past week", Bucket, kWeek, -1},
    {En, 0, "the week after next", Bucket, kWeek, 2},
    {En, 0, "the week before last", Bucket, kWeek, -2},
    {En, 0, "this|current month", Bucket, kMonth, 0},
    {En, 0, "next|following month", Bucket, kMonth, 1},
    {En, 0, "last|previous|past month", Bucket, kMonth, -1},
    {En, 0, "the month after next", Bucket, kMonth, 2},
    {En, 0, "this|current quarter", Bucket, kQuarter, 0},
    {En, 0, "next|following quarter", Bucket, kQuarter, 1},
    {En, 0, "last|previous|past quarter", Bucket, kQuarter, -1},
    {En, 0, "this|current year", Bucket, kYear, 0},
    {En, 0, "next|following year", Bucket, kYear, 1},
    {En, 0, "last|previous|past year", Bucket, kYear, -1},
    {En, 0, "the year after next", Bucket, kYear, 2},
    {En, 0, "[this] weekend", Weekend, 0},
    {En, 0, "next weekend", Weekend, 1},
    {En, 0, "last weekend", Weekend, -1},
    // ---- English: "in N units", "N units ago" ----------------------------------------------------
    {En, 0, "in|within {n} {unit}", Shift, 1},
    {En, 0, "{n} {unit} from now|today", Shift, 1},
    {En, 0, "{n} {unit} later|hence", Shift, 1},
    {En, 0, "{n} {unit} ago|earlier|back", Shift, -1},
    {En, 0, "in half an hour", ShiftMinutes, 30},
    {En, 0, "half an hour ago", ShiftMinutes, -30},
    {En, 0, "in {n} and a half hours", ShiftMinutes, 30, 1},
    {En, 0, "in an|one hour and a half", ShiftMinutes, 90},
    {En, 0, "in a quarter of an hour", ShiftMinutes, 15},
    // ---- English: dates --------------------------------------------------------------------------
    {En, 0, "{month} {dom}", MonthDay, 0, 0},
    {En, 0, "{month} the {dom}", MonthDay, 0, 0},
    {En, 0, "{dom} [of] {month}", MonthDay, 0, 1},
    {En, 0, "the {dom} of {month}", MonthDay, 0, 1},
    {En, 0, "{month} {dom} [,] {year}", MonthDayYear, 0, 0},
    {En, 0, "{dom} [of] {month} [,] {year}", MonthDayYear, 0, 1},
    {En, 0, "[on] the {dom}", DayOfMonth},
    {En, 0, "{month_safe}", Month},
    {En, 0, "in|during {month}", Month},
    {En, 0, "{month} [,] {year}", MonthYear},
    {En, 0, "in {year}", Year},
    {En, 0, "q {d}", Quarter},
    {En, 0, "q {d} [,] {year}", Quarter},
    {En, 0, "[the] {ord} quarter", Quarter},
    {En, 0, "{d} / {d} / {year}", MonthDayYearNum},
    {En, 0, "{d} / {d}", MonthDayNum},
    {Any, 0, "{year} - {d} - {d}", YearMonthDay},
    {Any, 0, "{year} / {d} / {d}", YearMonthDay},
    {Any, 0, "{year} . {d} . {d}", YearMonthDay},
    // ---- English: clock times --------------------------------------------------------------------
    {En, 0, "[at|@] {n} am|a.m.", ClockMeridiem, 0},
    {En, 0, "[at|@] {n} pm|p.m.", ClockMeridiem, 12},
    {En, 0, "[at|@] {d} : {d} am|a.m.", ClockMeridiem, 0},
    {En, 0, "[at|@] {d} : {d} pm|p.m.", ClockMeridiem, 12},
    {Any, 0, "{d} : {d}", ClockHM},
    {Any, 0, "{d} : {d} : {d}", ClockHM},
    {En, 0, "at|@ {d} : {d}", ClockHM},
    {En, 0, "at|@ {d} : {d} : {d}", ClockHM},
    {En, 0, "at|@ {n}", ClockHour},
    {En, 0, "[at] {n} o'clock|oclock", ClockHour},
    {En, 0, "[at] noon|midday", ClockFixed, 12, 0},
    {En, 0, "[at] 12 noon", ClockFixed, 12, 0},
    {En, 0, "[at] midnight", ClockFixed, 0, 0},
    {En, 0, "[at] half past {n}", ClockHourMinute, 0, 30},
    {En, 0, "[at] [a] quarter past {n}", ClockHourMinute, 0, 15},
    {En, 0, "[at] [a] quarter to|till {n}", ClockToHour, 15},
    {En, 0, "[at] {n} minutes|mins past {n}", ClockHourMinute, 1, -1},
    // ---- English: parts of the day ---------------------------------------------------------------
    {En, 0, "[this|in|at] [the] {pod}", Pod, -1},
    // ---- English: combinations -------------------------------------------------------------------
    {En, 1, "{@clock} {@pod}", PodClock},
    {En, 1, "[at] {n} {@pod}", PodClock},
    {En, 1, "{@pod} {@clock}", PodClock},
    {En, 2, "{@date} [at|@|,] {@clock}", DateClock},
    {Any, 2, "{@date} t {@clock}", DateClock},
    {En, 2, "{@clock} [on|,] {@date}", DateClock},
    {En, 2, "{@date} {@pod}", DatePod},
    {En, 2, "[on] the {dom} of {@date}", DateMonthDay},
    // ---- English: intervals ----------------------------------------------------------------------
    {En, 3, "[from] {@point} to|till|until|through|thru|- {@point}", Span},
    {En, 3, "between {@point} and {@point}", Span},
    {En, 3, "[from|between] {n} -|to|and|till|until {@clock}", SpanHourClock},
    {En, 3, "until|till|before|by {@point}", SpanTo},
    {En, 3, "after|since|from {@point}", SpanFrom},
    {En, 4, "{@date} [,] [from|between] {@span}", DateSpan},
    {En, 4, "{@span} [on] {@date}", DateSpan},

    // ---- Chinese: words for days and now ---------------------------------------------------------
    {Zh, 0, "现在|此刻|此时|当前|目前", Now},
    {Zh, 0, "今天|今日|今儿", DayOffset, 0},
    {Zh, 0, "明天|明日|明儿", DayOffset, 1},
    {Zh, 0, "后天", DayOffset, 2},
    {Zh, 0, "大后天", DayOffset, 3},
    {Zh, 0, "昨天|昨日|昨儿", DayOffset, -1},
    {Zh, 0, "前天", DayOffset, -2},
    {Zh, 0, "大前天", DayOffset, -3},
    {Zh, 0, "今晚|今夜", DayPod, 0, 11},
    {Zh, 0, "明晚", DayPod, 1, 11},
    {Zh, 0, "昨晚|昨夜", DayPod, -1, 11},
    {Zh, 0, "今早|今晨", DayPod, 0, 6},
    {Zh, 0, "明早", DayPod, 1, 6},
    // ---- Chinese: weekdays -----------------------------------------------------------------------
    {Zh, 0, "{zwk} {zwd}", Weekday},
    {Zh, 0, "这|本|这个 {zwk} {zwd}", WeekdayInWeek, 0},
    {Zh, 0, "下|下个 {zwk} {zwd}", WeekdayInWeek, 1},
    {Zh, 0, "上|上个 {zwk} {zwd}", WeekdayInWeek, -1},
    {Zh, 0, "下下|下下个 {zwk} {zwd}", WeekdayInWeek, 2},
    {Zh, 0, "上上|上上个 {zwk} {zwd}", WeekdayInWeek, -2},
    // ---- Chinese: week, month, quarter and year buckets ------------------------------------------
    {Zh, 0, "这|本|这个 {zwk}", Bucket, kWeek, 0},
    {Zh, 0, "下|下个 {zwk}", Bucket, kWeek, 1},
    {Zh, 0, "上|上个 {zwk}", Bucket, kWeek, -1},
    {Zh, 0, "下下|下下个 {zwk}", Bucket, kWeek, 2},
    {Zh, 0, "上上|上上个 {zwk}", Bucket, kWeek, -2},
    {Zh, 0, "周末", Weekend, 0},
    {Zh, 0, "这|本|这个 周末", Weekend, 0},
    {Zh, 0, "下|下个 周末", Weekend, 1},
    {Zh, 0, "上|上个 周末", Weekend, -1},
    {Zh, 0, "这个月|本月|这月|当月", Bucket, kMonth, 0},
    {Zh, 0, "下个月|下月", Bucket, kMonth, 1},
    {Zh, 0, "上个月|上月", Bucket, kMonth, -1},
    {Zh, 0, "下下个月", Bucket, kMonth, 2},
    {Zh, 0, "上上个月", Bucket, kMonth, -2},
    {Zh, 0, "这个季度|本季度|这季度", Bucket, kQuarter, 0},
    {Zh, 0, "下个季度|下季度", Bucket, kQuarter, 1},
    {Zh, 0, "上个季度|上季度", Bucket, kQuarter, -1},
    {Zh, 0, "今年|本年", Bucket, kYear, 0},
    {Zh, 0, "明年", Bucket, kYear, 1},
    {Zh, 0, "去年", Bucket, kYear, -1},
    {Zh, 0, "后年", Bucket, kYear, 2},
    {Zh, 0, "前年", Bucket, kYear, -2},
    // ---- Chinese: "N units later/ago" ------------------------------------------------------------
    {Zh, 0, "{n} {zunit} 后|以后|之后|过后", Shift, 1},
    {Zh, 0, "{n} {zunit} 前|以前|之前", Shift, -1},
    {Zh, 0, "过 {n} {zunit}", Shift, 1},
    {Zh, 0, "半 小时|个小时|个钟头 后|以后|之后", ShiftMinutes, 30},
    {Zh, 0, "半 小时|个小时|个钟头 前|以前|之前", ShiftMinutes, -30},
    {Zh, 0, "{n} 个半 小时|钟头 后|以后|之后", ShiftMinutes, 30, 1},
    // ---- Chinese: dates --------------------------------------------------------------------------
    {Zh, 0, "{zyear} 年 {n} 月 {n} 日|号", YearMonthDay},
    {Zh, 0, "{n} 月 {n} 日|号", MonthDay, 0, 0},
    {Zh, 0, "{n} 日|号", DayOfMonth},
    {Zh, 0, "{zyear} 年 {n} 月|月份", MonthYear, 0, 1},
    {Zh, 0, "{n} 月份", Month},
    {Zh, 0, "{n} 月", Month},
    {Zh, 0, "{zyear} 年", Year},
    {Zh, 0, "第 {n} 季度|个季度", Quarter},
    {Zh, 0, "{zyear} 年 第 {n} 季度|个季度", Quarter},
    // ---- Chinese: clock times --------------------------------------------------------------------
    {Zh, 0, "{n} 点|时 [钟]", ClockHour},
    {Zh, 0, "{n} 点 半", ClockHourMinute, 0, 30},
    {Zh, 0, "{n} 点 一刻", ClockHourMinute, 0, 15},
    {Zh, 0, "{n} 点 三刻", ClockHourMinute, 0, 45},
    {Zh, 0, "{n} 点|时 {n} [分]", ClockHourMinute, 0, -1},
    {Zh, 0, "{n} 点|时 {n} 分 {n} 秒", ClockHM},
    {Zh, 0, "正午", ClockFixed, 12, 0},
    {Zh, 0, "午夜", ClockFixed, 0, 0},
    {Zh, 0, "{zpod}", Pod, -1},
    // ---- Chinese: combinations -------------------------------------------------------------------
    {Zh, 1, "{@pod} [的] {@clock}", PodClock},
    {Zh, 2, "{@date} [的] {@clock}", DateClock},
    {Zh, 2, "{@date} [的] {@pod}", DatePod},
    {Zh, 2, "{@date} {n} 月 {n} 日|号", DateMonthDay},
    {Zh, 2, "{@date} {n} 日|号", DateMonthDay},
    {Zh, 2, "{@date} {n} 月|月份", DateMonthDay},
    // ---- Chinese: intervals ----------------------------------------------------------------------
    {Zh, 3, "[从] {@point} 到|至|~|-|—|– {@point}", Span},
    {Zh, 3, "[从] {n} 到|至|~|- {@clock}", SpanHourClock},
    {Zh, 3, "{@point} 以前|之前|前", SpanTo},
    {Zh, 3, "{@point} 以后|之后|后|起", SpanFrom},
    {Zh, 3, "从 {@point} 开始|起", SpanFrom},
    {Zh, 4, "{@date} [的] {@span}", DateSpan},
};

// Each row is list name, spelling, value, and a slot such as {wday} in kRules refers to the list
// by that string, so a name misspelled on either side still compiles. One spelling may sit in
// several lists with different values: "second" is unit 1 and ordinal 2. Weekdays run from 0 for
// Sunday in both languages. "fortnight" has 9, past the eight units listed, so a unit value cannot
// simply be taken as a Grain. "zunit" holds 个月 but not a bare 月: 3个月后 is a shift of three months,
// while 3月 stays the month of March.
constexpr LexRow kLexicon[] = {
    // English weekdays; "wday" leaves out abbreviations that are ordinary words (sat, sun, wed).
    {"wday", "monday", 1}, {"wday", "mon", 1}, {"wday", "tuesday", 2}, {"wday", "tue", 2}, {"wday", "tues", 2},
    {"wday", "wednesday", 3}, {"wday", "thursday", 4}, {"wday", "thu", 4}, {"wday", "thur", 4},
    {"wday", "thurs", 4}, {"wday", "friday", 5}, {"wday", "fri", 5}, {"wday", "saturday", 6},
    {"wday", "sunday", 0},
    {"wday_any", "monday", 1}, {"wday_any", "mon", 1}, {"wday_any", "tuesday", 2}, {"wday_any", "tue", 2},
    {"wday_any", "tues", 2}, {"wday_any", "wednesday", 3}, {"wday_any", "wed", 3}, {"wday_any", "thursday", 4},
    {"wday_any", "thu", 4}, {"wday_any", "thur", 4}, {"wday_any", "thurs", 4}, {"wday_any", "friday", 5},
    {"wday_any", "fri", 5}, {"wday_any", "saturday", 6}, {"wday_any", "sat", 6}, {"wday_any", "sunday", 0},
    {"wday_any", "sun", 0},
    // English months; "month_safe" (a month named alone) leaves out "may" and "march", which are also verbs.
    {"month", "january", 1}, {"month", "jan", 1}, {"month", "february", 2}, {"month", "feb", 2},
    {"month", "march", 3}, {"month", "mar", 3}, {"month", "april", 4}, {"month", "apr", 4}, {"month", "may", 5},
    {"month", "june", 6}, {"month", "jun", 6}, {"month", "july", 7}, {"month", "jul", 7}, {"month", "august", 8},
    {"month", "aug", 8}, {"month", "september", 9}, {"month", "sep", 9}, {"month", "sept", 9},
    {"month", "october", 10}, {"month", "oct", 10}, {"month", "november", 11}, {"month", "nov", 11},
    {"month", "december", 12}, {"month", "dec", 12},
    {"month_safe", "january", 1}, {"month_safe", "february", 2},
    {"month_safe", "april", 4}, {"month_safe", "june", 6}, {"month_safe", "july", 7}, {"month_safe", "august", 8},
    {"month_safe", "september", 9}, {"month_safe", "october", 10}, {"month_safe", "november", 11},
    {"month_safe", "december", 12},
    // English units (Grain values: 1 second, 2 minute, 3 hour, 4 day, 5 week, 6 month, 7 quarter, 8 year).
    {"unit", "second", 1}, {"unit", "seconds", 1}, {"unit", "sec", 1}, {"unit", "secs", 1},
    {"unit", "minute", 2}, {"unit", "minutes", 2}, {"unit", "min", 2}, {"unit", "mins", 2},
    {"unit", "hour", 3}, {"unit", "hours", 3}, {"unit", "hr", 3}, {"unit", "hrs", 3},
    {"unit", "day", 4}, {"unit", "days", 4}, {"unit", "week", 5}, {"unit", "weeks", 5},
    {"unit", "fortnight", 9}, {"unit", "month", 6}, {"unit", "months", 6},
    {"unit", "quarter", 7}, {"unit", "quarters", 7}, {"unit", "year", 8}, {"unit", "years", 8},
    // English ordinals (for quarters and days of the month).
    {"ord", "first", 1}, {"ord", "second", 2}, {"ord", "third", 3}, {"ord", "fourth", 4}, {"ord", "fifth", 5},
    {"ord", "sixth", 6}, {"ord", "seventh", 7}, {"ord", "eighth", 8}, {"ord", "ninth", 9}, {"ord", "tenth", 10},
    {"ord", "eleventh", 11}, {"ord", "twelfth", 12}, {"ord", "thirteenth", 13}, {"ord", "fourteenth", 14},
    {"ord", "fifteenth", 15}, {"ord", "sixteenth", 16}, {"ord", "seventeenth", 17}, {"ord", "eighteenth", 18},
    {"ord", "nineteenth", 19}, {"ord", "twentieth", 20}, {"ord", "twenty-first", 21},
    {"ord", "twenty-second", 22}, {"ord", "twenty-third", 23}, {"ord", "twenty-fourth", 24},
    {"ord", "twenty-fifth", 25}, {"ord", "twenty-sixth", 26}, {"ord", "twenty-seventh", 27},
    {"ord", "twenty-eighth", 28}, {"ord", "twenty-ninth", 29}, {"ord", "thirtieth", 30},
    {"ord", "thirty-first", 31},
    // English number words.
    {"nword", "a", 1}, {"nword", "an", 1}, {"nword", "one", 1}, {"nword", "two", 2}, {"nword", "three", 3},
    {"nword", "four", 4}, {"nword", "five", 5}, {"nword", "six", 6}, {"nword", "seven", 7},
    {"nword", "eight", 8}, {"nword", "nine", 9}, {"nword", "ten", 10}, {"nword", "eleven", 11},
    {"nword", "twelve", 12}, {"nword", "fifteen", 15}, {"nword", "twenty", 20}, {"nword", "thirty", 30},
    {"nword", "forty", 40}, {"nword", "forty-five", 45}, {"nword", "fifty", 50}, {"nword", "sixty", 60},
    {"nword", "ninety", 90}, {"nword", "hundred", 100}, {"nword", "a couple of", 2}, {"nword", "couple of", 2},
    // English parts of the day (values index pod_table()).
    {"pod", "morning", 0}, {"pod", "afternoon", 1}, {"pod", "evening", 2}, {"pod", "night", 3},
    {"pod", "lunch", 4}, {"pod", "lunchtime", 4},
    // Chinese weekdays: the week word and the day character.
    {"zwk", "周", 0}, {"zwk", "星期", 0}, {"zwk", "礼拜", 0},
    {"zwd", "一", 1}, {"zwd", "二", 2}, {"zwd", "三", 3}, {"zwd", "四", 4}, {"zwd", "五", 5}, {"zwd", "六", 6},
    {"zwd", "日", 0}, {"zwd", "天", 0},
    // Chinese units.
    {"zunit", "秒", 1}, {"zunit", "秒钟", 1}, {"zunit", "分钟", 2}, {"zunit", "分", 2},
    {"zunit", "小时", 3}, {"zunit", "个小时", 3}, {"zunit", "钟头", 3}, {"zunit", "个钟头", 3},
    {"zunit", "天", 4}, {"zunit", "日", 4}, {"zunit", "周", 5}, {"zunit", "个周", 5}, {"zunit", "星期", 5},
    {"zunit", "个星期", 5}, {"zunit", "礼拜", 5}, {"zunit", "个礼拜", 5}, {"zunit", "个月", 6},
    {"zunit", "个季度", 7}, {"zunit", "年", 8},
    // Chinese parts of the day.
    {"zpod", "凌晨", 5}, {"zpod", "早上", 6}, {"zpod", "早晨", 6}, {"zpod", "清晨", 6}, {"zpod", "早间", 6},
    {"zpod", "上午", 7}, {"zpod", "中午", 8}, {"zpod", "下午", 9}, {"zpod", "午后", 9}, {"zpod", "傍晚", 10},
    {"zpod", "晚上", 11}, {"zpod", "晚间", 11}, {"zpod", "夜里", 11}, {"zpod", "夜晚", 11},
};

// A row is found by its position, which is the value of the "pod" and "zpod" words and the second
// number of the DayPod rules. Add new rows at the end: one inserted higher up would shift 今晚 (11)
// and 今早 (6) onto other hours without an error. Hours run from 0 to 24, so an evening ends at 24
// and not at 0 of the same day. The ranges overlap (傍晚 17 to 19 meets both 下午 and 晚上), so an hour
// does not lead back to a single row. The third number is 0 just in the rows that end by noon, and
// the flag is set just in those that reach 24.
constexpr PodHours kPods[] = {
    {4, 12, 0, false},   // 0 morning
    {12, 19, 11, false}, // 1 afternoon
    {18, 24, 11, true},  // 2 evening
    {18, 24, 11, true},  // 3 night
    {12, 14, 5, false},  // 4 lunch
    {0, 6, 0, false},    // 5 凌晨
    {6, 9, 0, false},    // 6 早上
    {8, 12, 0, false},   // 7 上午
    {12, 14, 5, false},  // 8 中午
    {13, 18, 11, false}, // 9 下午
    {17, 19, 11, false}, // 10 傍晚
    {18, 24, 11, true},  // 11 晚上
};

// Pairs of a traditional character and the simplified one that the Chinese rows above are written
// in. With them 下個禮拜 becomes 下个礼拜, which fits "下|下个 {zwk}" and gives the week one ahead; unfolded,
// it would match no row. A new phrase whose characters differ between the two scripts needs its
// pairs here too. Several characters may fold to one (鐘 and 鍾 both give 钟), so the original cannot
// be restored from folded text. Both sides of a pair take three bytes in UTF-8, so replacing one
// by the other leaves byte offsets in the text unchanged, a property to keep when adding pairs.
constexpr const char* kFolds[][2] = {
    {"個", "个"}, {"後", "后"}, {"週", "周"}, {"禮", "礼"}, {"點", "点"}, {"鐘", "钟"}, {"鍾", "钟"},
    {"這", "这"}, {"號", "号"}, {"兩", "两"}, {"時", "时"}, {"現", "现"}, {"間", "间"}, {"幾", "几"},
    {"麼", "么"}, {"當", "当"}, {"頭", "头"}, {"從", "从"}, {"開", "开"}, {"過", "过"}, {"萬", "万"},
    {"淩", "凌"}, {"晝", "昼"}, {"兒", "儿"}, {"來", "来"}, {"裡", "里"}, {"裏", "里"},
};

}  // namespace

// The rows come in table order, which is neither level order nor a split by language: the Chinese
// rows start again at level 0 after the English level 4, and rows marked Any stand among the
// English ones. A caller that works from lower levels to higher ones, or for one language, has to
// select by the row's fields and include Any. The span is a view of a constant array with static
// storage, so it can be kept for the whole run and nothing has to be freed.
std::span<const RuleRow> rule_rows() { return kRules; }
// The view covers all lists at once, so a lookup has to compare the list name as well as the
// spelling; by spelling alone, 日 could be the weekday 0 or the unit day 4. Spellings are stored in
// lower case and may hold spaces or hyphens ("a couple of", "twenty-first"), so one entry can
// cover more than one word of the text. Several spellings may share a value, as "tue", "tues" and
// "tuesday" do, so a value does not lead back to one spelling.
std::span<const LexRow> lexicon_rows() { return kLexicon; }
// Index this with a "pod" or "zpod" value, or with the second number of a DayPod rule: 下午 has 9,
// which gives the hours 13 to 18. The -1 in the Pod rules is no index; there the row comes from
// the word matched by the slot. A span does not promise a bounds check on its subscript, so a word
// added with the value 12 needs a thirteenth row here first.
std::span<const PodHours> pod_table() { return kPods; }
// Each element is an array of two C strings, the form to look for at [0] and its replacement at
// [1]. Bind it by reference when looping, since a plain auto copy decays to a pointer and loses
// the length of two. The order of the pairs does not affect the result, because no replacement is
// itself the left side of another pair; keep that so when extending the table.
std::span<const char* const[2]> han_folds() { return kFolds; }

}  // namespace quorvane::temporal::extract
