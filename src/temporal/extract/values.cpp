// Building values: the helpers the families share, and the dispatch of a matched row to its family.
#include <cstdint>
#include <optional>
#include <utility>

#include "temporal/calendar.hpp"
#include "temporal/extract/internal.hpp"

namespace quorvane::temporal::extract::detail {

// Returns a bit mask for matching items by kind. A span is kSpan alone, while any single value has
// at least kPoint. A date joined to a clock gets no narrower bit, so it can't be taken again as a
// bare date or a bare clock. A part of the day keeps kPod even with a date, which is why DatePod
// in build_clock also tests for the date.
std::uint8_t categories(const Value& v) {
  if (v.span) return kSpan;
  const Single& s = v.single;
  std::uint8_t c = kPoint;
  if (s.exact) return c;
  if (s.date && !s.clock && s.pod < 0) c |= kDate;
  if (s.clock && !s.date) c |= kClock;
  if (s.pod >= 0 && !s.clock) c |= kPod;
  return c;
}

Value single(Single s) {
  Value v;
  v.single = std::move(s);
  return v;
}

Value fixed_date(std::int64_t day, Grain grain) {
  Single s;
  s.date = DatePart{DatePart::Fixed, day, grain, 0, 0};
  return single(std::move(s));
}

// Checks against 2000, a leap year, because no year is known here: February 29 passes, February 30
// does not. The month is tested first, so only 1 to 12 reaches the cast and the lookup.
bool possible_month_day(std::int64_t m, std::int64_t d) {
  return m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(2000, static_cast<std::int32_t>(m));
}

// Returns the same empty result as a plain mismatch, but leaves block set so that the two can be
// told apart.
std::optional<Value> Builder::blocked() const {
  block = true;
  return std::nullopt;
}

// The first list with an entry wins. The test is for presence, so an entry of 0 still counts.
std::optional<int> Builder::weekday(const Gathered& g) const {
  for (int list : {c.lex_wday, c.lex_wday_any, c.lex_zwd}) {
    if (auto v = g.lex(list)) return v;
  }
  return std::nullopt;
}

std::optional<int> Builder::month(const Gathered& g) const {
  if (auto v = g.lex(c.lex_month)) return v;
  return g.lex(c.lex_month_safe);
}

std::optional<std::pair<std::int64_t, int>> Builder::target_month(const Gathered& g) const {
  const CivilDate today = civil_from_days(ref.days);
  if (auto m = month(g)) {
    if (!g.years.empty()) return std::pair{g.years[0]->num, *m};
    // A month already past rolls to next year: in May, month 3 is next year's and month 5 is this
    // year's.
    return std::pair{*m >= today.month ? today.year : today.year + 1, *m};
  }
  if (!g.items.empty()) {
    const Single& s = g.items[0]->value.single;
    if (!s.date || s.clock || s.pod >= 0) return std::nullopt;
    const DatePart& d = *s.date;
    if (d.kind == DatePart::Fixed && d.grain == Grain::Month) {
      const CivilDate cd = civil_from_days(d.day);
      return std::pair{cd.year, cd.month};
    }
    if (d.kind == DatePart::NextMonth) return std::pair{d.a >= today.month ? today.year : today.year + 1, d.a};
    // A date that names no month fails here instead of falling through to the current month.
    return std::nullopt;
  }
  return std::pair{today.year, today.month};
}

std::optional<std::int64_t> Builder::nth_weekday(std::int64_t year, int month, int wd, int ordinal) {
  if (ordinal == -1) {
    auto last = checked_day(year, month, days_in_month(year, month));
    if (!last) return std::nullopt;
    // Steps back from the month's end; adding 7 keeps the remainder from going negative. If the
    // 31st is weekday 2 and wd is 5, (2 - 5 + 7) % 7 = 4 gives the 27th.
    return *last - (weekday_of(*last) - wd + 7) % 7;
  }
  auto first = checked_day(year, month, 1);
  if (!first) return std::nullopt;
  // If the 1st is weekday 3, wd is 1 and ordinal is 2, this is 1 + 5 + 7 = 13.
  const std::int64_t dom = 1 + (wd - weekday_of(*first) + 7) % 7 + 7 * (ordinal - 1);
  // A fifth weekday may not exist, and must not spill into the next month.
  if (dom > days_in_month(year, month)) return std::nullopt;
  return *first + dom - 1;
}

Value Builder::span_from(Single s) {
  Value v;
  v.span = true;
  v.from = std::move(s);
  return v;
}

// One unsuitable short year rejects the whole row; a short_year of 0 sets no limit.
bool Builder::short_years_ok(const RuleRow& row, const Gathered& g) {
  for (const Cap* y : g.years) {
    if (y->short_year == 0) continue;
    if (row.act == Act::MonthYear || row.act == Act::YearMonthDay) continue;
    if (row.act == Act::Year && (y->short_year == 1 || y->short_year == 2)) continue;
    return false;
  }
  return true;
}

// An empty day blocks, unlike a plain mismatch.
std::optional<Value> Builder::fixed_or_none(std::optional<std::int64_t> day, Grain grain) const {
  if (!day) return blocked();
  return fixed_date(*day, grain);
}

std::optional<Value> Builder::build(const RuleRow& row, const Gathered& g) const {
  if (!short_years_ok(row, g)) return std::nullopt;
  // Without a default, compilers can warn about an unlisted act; at run time it yields no value. A
  // new clock act needs a case both here and in build_clock, whose own default also returns
  // nothing.
  switch (row.act) {
    case Act::DayOffset:
    case Act::Weekday:
    case Act::WeekdayInWeek:
    case Act::Bucket:
    case Act::Weekend:
    case Act::MonthDay:
    case Act::MonthDayYear:
    case Act::YearMonthDay:
    case Act::MonthDayYearNum:
    case Act::MonthDayNum:
    case Act::DayOfMonth:
    case Act::Month:
    case Act::MonthYear:
    case Act::Year:
    case Act::Quarter:
    case Act::DateMonthDay:
    case Act::WeekdayDate:
    case Act::NthWeekday:
    case Act::MonthEdge:
    case Act::NumDate:
    case Act::WeekOf:
    case Act::HalfYear:
    case Act::Season:
    case Act::MonthPart:
    case Act::MonthRel:
    case Act::NthUnit:
    case Act::WithYear:
    case Act::SinceDate:
    case Act::NthDayOf:
    case Act::WeekdayCount:
      return build_date(row, g);
    case Act::ClockMeridiem:
    case Act::ClockHM:
    case Act::ClockMilitary:
    case Act::ClockHour:
    case Act::ClockHourMinute:
    case Act::ClockFixed:
    case Act::ClockToHour:
    case Act::ClockBefore:
    case Act::Pod:
    case Act::DayPod:
    case Act::PodClock:
    case Act::DateClock:
    case Act::DatePod:
    case Act::Zoned:
    case Act::ClockShift:
      return build_clock(row, g);
    case Act::Now:
    case Act::Shift:
    case Act::ShiftMinutes:
    case Act::Span:
    case Act::SpanHourClock:
    case Act::SpanFrom:
    case Act::SpanTo:
    case Act::DateSpan:
    case Act::ShiftFrom:
    case Act::ShiftDecimal:
    case Act::ShiftHalf:
    case Act::Unread:
    case Act::ShiftBy:
    case Act::ShiftMonths:
    case Act::Within:
    case Act::Past:
    case Act::NextN:
    case Act::YearRange:
    case Act::MonthRange:
    case Act::ShiftCompound:
    case Act::ShiftFraction:
    case Act::SameTime:
    case Act::HoursOn:
      return build_span_or_offset(row, g);
    case Act::Holiday:
    case Act::LunarDate:
    case Act::HolidayDay:
      return build_holiday(row, g);
  }
  return std::nullopt;
}

}  // namespace quorvane::temporal::extract::detail
