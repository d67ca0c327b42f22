// Values of offsets from the reference ("in 3 days", "2 hours ago") and of spans between two points or
// from one point.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "temporal/calendar.hpp"
#include "temporal/extract/internal.hpp"

namespace quorvane::temporal::extract::detail {

namespace {

// The two ends of a range of clocks. "from 6 to 8:30 last night", "9-11am tomorrow": a day word said after
// the whole range, which the end's clock took, belongs to the start as well, with its part of the day. One
// said before the end's clock ("from 1pm till tomorrow 11am") is the end's alone, and the end's clock on it
// is read as on that day, not by the start's half of the day.
void join_clock_ends(Single& from, Single& to) {
  if (to.date && !to.date_first && !to.exact && to.clock && !from.date && !from.exact && from.clock) {
    from.date = to.date;
    if (to.clock->pod >= 0 && from.clock->pod < 0) from.clock = with_pod(*from.clock, to.clock->pod);
  }
  if (!to.date || !to.date_first || from.date || from.exact) align_meridiem(from, to);
}

// What one of a unit (values of the "unit" word lists) is: seconds of elapsed time, calendar days or
// calendar months; all zero for no unit.
struct UnitSize {
  std::int64_t seconds = 0, days = 0, months = 0;
};

UnitSize unit_size(int unit) {
  switch (unit) {
    case 1: return {1, 0, 0};
    case 2: return {60, 0, 0};
    case 3: return {3600, 0, 0};
    case 4: return {0, 1, 0};
    case 5: return {0, 7, 0};
    case 9: return {0, 14, 0};
    case 6: return {0, 0, 1};
    case 7: return {0, 0, 3};
    case 8: return {0, 0, 12};
    default: return {};
  }
}

// An exact time of the given grain as a value.
Value exact_value(const LocalDateTime& t, Grain grain) {
  Single s;
  s.exact = t;
  s.exact_grain = grain;
  return single(std::move(s));
}

}  // namespace

std::optional<Value> Builder::build_span_or_offset(const RuleRow& row, const Gathered& g) const {
  const CivilDate today = civil_from_days(ref.days);
  switch (row.act) {
    case Act::Now:
      return exact_value(ref, Grain::Second);
    case Act::Shift: {
      std::int64_t n = g.num(0).value_or(1);
      std::optional<int> unit = g.lex(c.lex_unit);
      if (!unit) {
        unit = g.lex(c.lex_zunit);
        // "2025年以后" is "from 2025 on", not 2025 years later.
        if (unit == 8 && !g.nums.empty() && g.nums[0]->ndigits == 4) return std::nullopt;
      }
      if (!unit) return std::nullopt;
      if (__builtin_mul_overflow(n, std::int64_t{row.a}, &n)) return blocked();
      return shifted(n, *unit);
    }
    case Act::ShiftFraction: {
      auto unit = g.lex(c.lex_unit);
      if (!unit) unit = g.lex(c.lex_zunit);
      if (!unit || g.nums.size() < 2) return std::nullopt;
      const std::size_t k = g.nums.size() - 2;
      const std::int64_t whole = k > 0 ? g.nums[0]->num : 0;
      std::int64_t num = g.nums[k]->num, den = g.nums[k + 1]->num;
      if (row.b == 1) std::swap(num, den);
      if (den < 2 || den > 100 || num < 1 || num >= den || whole > 100000) return blocked();
      const std::int64_t months_per = unit_size(*unit).months;
      if (months_per == 0) return shifted_fraction(whole, num, den, *unit, row.a);
      // Fractions of months and years in whole months ("in 1/2 year", "in 3/4 year").
      const std::int64_t twelfths = (whole * den + num) * months_per;
      if (twelfths % den != 0) return blocked();
      return fixed_or_none(add_months(ref.days, twelfths / den * row.a), Grain::Day);
    }
    case Act::ShiftMinutes: {
      std::int64_t minutes = row.a;
      if (row.b == 2) {
        // "三刻钟后": quarters of an hour, one to three.
        auto n = g.num(0);
        if (!n) return std::nullopt;
        if (*n < 1 || *n > 3) return blocked();
        return shifted(minutes * *n, 2);
      }
      if (row.b == 3) {
        // "in 1h30", "2hrs 15 ago": hours, then the minutes of the next hour without their unit; a = 1 on, -1 back.
        auto hours = g.num(0), mins = g.num(1);
        if (!hours || !mins) return std::nullopt;
        if (*hours > 1000 || *mins >= 60) return blocked();
        return shifted(row.a * (*hours * 60 + *mins), 2);
      }
      if (row.b == 1) {
        auto hours = g.num(0);
        if (!hours) return std::nullopt;
        std::int64_t extra = 0;
        // The whole hours go the way of the half hour: back when it is said back ("两个半小时前").
        if (__builtin_mul_overflow(*hours, std::int64_t{minutes < 0 ? -60 : 60}, &extra) ||
            __builtin_add_overflow(minutes, extra, &minutes)) {
          return blocked();
        }
      }
      return shifted(minutes, 2);
    }
    case Act::Span: {
      Value v;
      v.span = true;
      if (g.items.size() < 2) {
        // A weekday name that is no date alone ("Wed", "Sat") at one end (b = 1: the end, 2: both), the
        // other end a day (with a clock or a part of the day: "Wed to Friday afternoon").
        std::vector<int> days;
        for (const Cap* l : g.lexes) {
          if (l->lex == c.lex_wday || l->lex == c.lex_wday_any) days.push_back(static_cast<int>(l->num));
        }
        auto named = [](int wd) {
          Single s;
          s.date = DatePart{DatePart::NextWeekday, 0, Grain::Day, static_cast<std::int16_t>(wd), 0};
          return s;
        };
        if (row.b == 2) {
          if (days.size() != 2 || !g.items.empty()) return std::nullopt;
          v.from = named(days[0]);
          v.to = named(days[1]);
          return v;
        }
        if (days.size() != 1 || g.items.size() != 1) return std::nullopt;
        const Single& other = g.items[0]->value.single;
        if (!other.date || other.exact || !other.date->day_like()) return std::nullopt;
        v.from = row.b == 1 ? other : named(days[0]);
        v.to = row.b == 1 ? named(days[0]) : other;
        return v;
      }
      if (g.items.size() != 2) return std::nullopt;
      v.from = g.items[0]->value.single;
      v.to = g.items[1]->value.single;
      // A range that ends now ("April until now", "between Monday and now") starts before it.
      if (v.to->exact && *v.to->exact == ref && v.to->exact_grain == Grain::Second) {
        if (!to_start_before(*v.from, ref)) return blocked();
        return v;
      }
      // Two fixed days the second of which comes first are no range of one ("年夜饭～昨天很累"): two times said apart.
      if (v.from->date && v.to->date && v.from->date->kind == DatePart::Fixed && v.to->date->kind == DatePart::Fixed &&
          v.to->date->day < v.from->date->day) {
        return std::nullopt;
      }
      join_clock_ends(*v.from, *v.to);
      return v;
    }
    case Act::SpanHourClock: {
      if (g.items.size() != 1 || g.nums.empty() || g.nums[0]->num > 12 || g.nums[0]->num < 1) return std::nullopt;
      Value v;
      v.span = true;
      Single from;
      from.clock = hour_clock(g.nums[0]->num, g.nums[0]->leading_zero);
      v.from = std::move(from);
      v.to = g.items[0]->value.single;
      join_clock_ends(*v.from, *v.to);
      return v;
    }
    case Act::SpanFrom:
    case Act::SpanTo: {
      if (g.items.size() != 1) return std::nullopt;
      Value v;
      v.span = true;
      (row.act == Act::SpanFrom ? v.from : v.to) = g.items[0]->value.single;
      if (row.b == 1 && !to_start_before(*v.from, ref)) return blocked();
      return v;
    }
    case Act::DateSpan: {
      // A day, a part of the day or both ("last night", "tomorrow evening") said once before or after a
      // range of clocks belongs to both ends.
      const Item* date = nullptr;
      const Item* span = nullptr;
      for (const Item* it : g.items) {
        if ((it->cats & (kDate | kPod)) != 0)
          date = it;
        else if ((it->cats & kSpan) != 0)
          span = it;
      }
      if (date == nullptr || span == nullptr) return std::nullopt;
      const Single& on = date->value.single;
      if (on.date && !on.date->day_like()) return std::nullopt;
      Value v = span->value;
      bool applied = false;
      for (auto* end : {&v.from, &v.to}) {
        if (!*end || (*end)->exact) continue;
        if (on.date && !(*end)->date) {
          (*end)->date = on.date;
          applied = true;
        }
        if (on.pod >= 0 && (*end)->clock && (*end)->clock->pod < 0) {
          (*end)->clock = with_pod(*(*end)->clock, on.pod);
          applied = true;
        }
      }
      if (!applied) return std::nullopt;
      if (on.pod >= 0 && v.from && v.to) align_meridiem(*v.from, *v.to);
      return v;
    }
    case Act::ShiftFrom: {
      const std::int64_t n = g.num(0).value_or(1);
      auto unit = g.lex(c.lex_unit);
      if (!unit) unit = g.lex(c.lex_zunit);
      if (!unit || g.items.empty() || n > 100000) return std::nullopt;
      const Single& base = g.items[0]->value.single;
      const auto& d = base.date;
      if (!d || base.clock || base.pod >= 0 || base.exact || !d->day_like()) return std::nullopt;
      // "2 weeks from monday": a weekday or a date without a year is its next occurrence.
      const auto from = resolve_date(*d, ref.days);
      if (!from) return blocked();
      const std::int64_t k = n * row.a;
      // Days, weeks, fortnights, months and years; no quarters and no units of the clock.
      const UnitSize size = unit_size(*unit);
      if (size.days > 0) return fixed_or_none(add_days(*from, k * size.days), Grain::Day);
      if (size.months == 1 || size.months == 12) return fixed_or_none(add_months(*from, k * size.months), Grain::Day);
      return std::nullopt;
    }
    case Act::ShiftDecimal: {
      if (g.nums.size() < 2) return std::nullopt;
      auto unit = g.lex(c.lex_unit);
      if (!unit) unit = g.lex(c.lex_zunit);
      const Cap& frac = *g.nums[1];
      if (!unit || frac.ndigits < 1 || frac.ndigits > 3) return std::nullopt;
      std::int64_t scale = 1;
      for (int k = 0; k < frac.ndigits; ++k) scale *= 10;
      return shifted_fraction(g.nums[0]->num, frac.num, scale, *unit, row.a);
    }
    case Act::ShiftHalf: {
      auto unit = g.lex(c.lex_unit);
      auto n = g.num(0);
      if (!unit || !n || *n > 1000000) return std::nullopt;
      // Half a month is fifteen days; half a year six months.
      if (*unit == 6 || *unit == 8) {
        const std::int64_t months = *unit == 8 ? *n * 12 + 6 : *n;
        auto day = add_months(ref.days, months * row.a);
        if (day && *unit == 6) day = add_days(*day, 15 * row.a);
        return fixed_or_none(day, Grain::Day);
      }
      return shifted_fraction(*n, 1, 2, *unit, row.a);
    }
    case Act::Unread:
      return blocked();
    case Act::ShiftBy:
      return shifted(row.a, row.b);
    case Act::ShiftMonths: {
      std::int64_t months = row.a;
      if (row.b == 1) {
        auto years = g.num(0);
        if (!years || *years > 100000) return std::nullopt;
        months += (row.a < 0 ? -12 : 12) * *years;
      } else if (row.b == 2) {
        auto decades = g.num(0);
        if (!decades || *decades < 1 || *decades > 1000) return std::nullopt;
        months = (row.a < 0 ? -120 : 120) * *decades;
      }
      return fixed_or_none(add_months(ref.days, months), Grain::Day);
    }
    case Act::Within:
    case Act::Past:
    case Act::NextN: {
      std::int64_t n = g.num(0).value_or(1);
      auto unit = g.lex(c.lex_unit);
      if (!unit) unit = g.lex(c.lex_zunit);
      if (!unit && row.act == Act::Within) unit = 2;  // "半小时内", "within the hour": from now, to the minute
      if (!unit || n < 1) return std::nullopt;
      if (row.act == Act::Within) {
        if (*unit <= 3) {
          return span_from(exact_value({ref.days, ref.secs, 0}, *unit == 1 ? Grain::Second : Grain::Minute).single);
        }
        return span_from(fixed_date(ref.days, Grain::Day).single);
      }
      if (*unit == 7) {
        // Quarters are whole quarters: the past N end where the current one starts, the next N start with
        // the next one.
        const std::int64_t first_of_quarter = ref.days - (today.day - 1);
        const std::int64_t quarters = row.act == Act::Past ? -n : 1;
        if (n > 100000) return std::nullopt;
        auto day = add_months(first_of_quarter, -((today.month - 1) % 3) + quarters * 3);
        if (!day) return blocked();
        return span_from(fixed_date(*day, Grain::Quarter).single);
      }
      if (row.act == Act::Past) {
        auto v = shifted(-n, *unit);
        if (!v) return std::nullopt;
        return span_from(std::move(v->single));
      }
      std::optional<std::int64_t> day;
      const std::int64_t first_of_month = ref.days - (today.day - 1);
      switch (*unit) {
        case 1:
        case 2:
        case 3:
          return span_from(exact_value(ref, *unit == 1 ? Grain::Second : Grain::Minute).single);
        case 4:
          day = add_days(ref.days, 1);
          break;
        case 5:
          day = add_days(monday_of(ref.days), 7);
          break;
        case 6:
          day = add_months(first_of_month, 1);
          break;
        case 8:
          day = checked_day(today.year + 1, 1, 1);
          break;
        default:
          return std::nullopt;
      }
      if (!day) return blocked();
      return span_from(fixed_date(*day, Grain::Day).single);
    }
    case Act::YearRange: {
      if (g.years.size() < 2 || g.years[1]->num < g.years[0]->num) return std::nullopt;
      auto day = checked_day(g.years[0]->num, 1, 1);
      if (!day) return blocked();
      return span_from(fixed_date(*day, Grain::Year).single);
    }
    case Act::MonthRange: {
      // Two month words, or two month numbers ("8到10月").
      std::vector<int> months;
      for (const Cap* l : g.lexes) {
        if (l->lex == c.lex_month || l->lex == c.lex_month_safe) months.push_back(static_cast<int>(l->num));
      }
      if (months.empty()) {
        for (const Cap* n : g.nums) months.push_back(n->num >= 1 && n->num <= 12 ? static_cast<int>(n->num) : 0);
      }
      if (months.size() != 2 || months[0] == 0 || months[1] == 0 || months[0] == months[1]) return std::nullopt;
      const int m1 = months[0], m2 = months[1];
      std::optional<std::int64_t> year;
      if (row.a == 1) {
        year = today.year;
      } else if (!g.items.empty()) {
        // A year item after the months ("next year"): nothing else is read there.
        const Single& y = g.items[0]->value.single;
        if (!y.date || y.clock || y.pod >= 0 || y.exact || y.date->kind != DatePart::Fixed ||
            y.date->grain != Grain::Year) {
          return std::nullopt;
        }
        year = civil_from_days(y.date->day).year - (m1 > m2 ? 1 : 0);
      } else if (!g.years.empty()) {
        // "November to February 2028": the year is the end's; the start lies in the year before.
        year = g.years[0]->num - (m1 > m2 ? 1 : 0);
      } else {
        // A range that holds the reference month starts in the current year (or, running over the new
        // year, the last one): "from July to September" said in August is this July.
        const bool holds = m1 < m2 ? today.month >= m1 && today.month <= m2 : today.month >= m1 || today.month <= m2;
        if (holds) year = today.month >= m1 ? today.year : today.year - 1;
      }
      Single s;
      if (year) {
        auto day = checked_day(*year, m1, 1);
        if (!day) return blocked();
        s.date = DatePart{DatePart::Fixed, *day, Grain::Month, 0, 0};
      } else {
        s.date = DatePart{DatePart::NextMonth, 0, Grain::Month, static_cast<std::int16_t>(m1), 0};
      }
      return span_from(std::move(s));
    }
    case Act::ShiftCompound: {
      if (g.nums.size() < 2) return std::nullopt;
      std::vector<int> units;
      for (const Cap* l : g.lexes) {
        if (l->lex == c.lex_unit || l->lex == c.lex_zunit) units.push_back(static_cast<int>(l->num));
      }
      // Two or three counts: "2 hours and 15 minutes", "2 years 3 months 5 days".
      if ((units.size() != 2 && units.size() != 3) || g.nums.size() < units.size()) return std::nullopt;
      // Coarser unit first: "2 hours and 15 minutes", not "5 minutes and 2 hours".
      auto rank = [](int u) { return u == 9 ? 5 : u == 7 ? 6 : u; };
      for (std::size_t i = 1; i < units.size(); ++i) {
        if (rank(units[i - 1]) <= rank(units[i])) return std::nullopt;
      }
      std::int64_t months = 0, days = 0, seconds = 0;
      for (std::size_t i = 0; i < units.size(); ++i) {
        const std::int64_t n = g.nums[i]->num;
        if (n > 100000) return std::nullopt;
        // "2019年三个月后": a year number, not a count of years.
        if (units[i] == 8 && n >= 1000) return std::nullopt;
        const UnitSize size = unit_size(units[i]);
        if (size.seconds == 0 && size.days == 0 && size.months == 0) return std::nullopt;
        seconds += n * size.seconds;
        days += n * size.days;
        months += n * size.months;
      }
      auto day = add_months(ref.days, months * row.a);
      if (day) day = add_days(*day, days * row.a);
      if (!day) return blocked();
      if (seconds == 0) return fixed_date(*day, Grain::Day);
      // Calendar units first, on the wall clock ("in 1 day and 2 hours": the reference's time of day
      // tomorrow), then the hours, minutes and seconds as elapsed time from that wall-clock time. A time of
      // day that the move of the clocks on that day repeats is read as its earlier reading; one that it skips
      // is read at the offset before the skip (so it lies that much later).
      const LocalDateTime start{*day, ref.secs, 0};
      std::int32_t start_offset = ref_offset;
      if (zone != nullptr && *day != ref.days) {
        const std::int64_t wall = start.days * 86400 + start.secs;
        const TimeZone::LocalInfo info = zone->resolve_local(wall);
        start_offset = info.kind == TimeZone::LocalKind::nonexistent ? zone->offset_at(wall - 86400) : info.offset;
      }
      auto t = elapsed_after(start, start_offset, seconds * row.a);
      if (!t) return blocked();
      return exact_value(*t, units.back() == 1 ? Grain::Second : Grain::Minute);
    }
    case Act::SameTime: {
      if (row.b != 0) return fixed_or_none(add_months(ref.days, row.b), Grain::Day);
      auto day = add_days(ref.days, row.a);
      if (!day) return blocked();
      return exact_value({*day, ref.secs / 60 * 60, 0}, Grain::Minute);
    }
    case Act::HoursOn: {
      // a = 1: the start is a clock item ("from 9:30 to 11 tomorrow"), else a bare hour; a = 2: the same
      // with the day said first ("tomorrow evening from 7pm to 9").
      // a = 3: two bare hours after a weekday said by a word of the weekday list ("sat 10-12").
      const std::size_t hours = row.a == 1 || row.a == 2 ? 1 : 2;
      Single weekday_on;
      if (row.a == 3) {
        const auto wd = weekday(g);
        if (!wd || !g.items.empty() || g.nums.size() < 2) return std::nullopt;
        weekday_on.date = DatePart{DatePart::NextWeekday, 0, Grain::Day, static_cast<std::int16_t>(*wd), 0};
      } else if (g.items.size() != 3 - hours || g.nums.size() < hours) {
        return std::nullopt;
      }
      const Single& on = row.a == 3 ? weekday_on : (row.a == 2 ? g.items.front() : g.items.back())->value.single;
      if (on.clock || on.exact || (on.date && !on.date->day_like()) || (!on.date && on.pod < 0)) return std::nullopt;
      const Cap& h2 = *g.nums[hours - 1];
      if (h2.num > 24 || h2.ndigits > 2) return std::nullopt;
      Single from = on, to = on;
      if (row.a == 1 || row.a == 2) {
        const Single& start = (row.a == 2 ? g.items.back() : g.items.front())->value.single;
        if (!start.clock || start.date || start.exact || start.offset_minutes || start.pod >= 0) return std::nullopt;
        from.clock = start.clock;
      } else {
        const Cap& h1 = *g.nums[0];
        if (h1.num > 24 || h1.ndigits > 2) return std::nullopt;
        // "it ended 1-1 dec 24": the same number twice is a draw or a pair, never a range of hours.
        if (h1.num == h2.num) return std::nullopt;
        from.clock = hour_clock(h1.num, h1.leading_zero);
      }
      to.clock = hour_clock(h2.num, h2.leading_zero);
      if (on.pod >= 0) {
        from.clock = with_pod(*from.clock, on.pod);
        to.clock = with_pod(*to.clock, on.pod);
        from.pod = to.pod = -1;
      }
      align_meridiem(from, to);
      Value v;
      v.span = true;
      v.from = std::move(from);
      v.to = std::move(to);
      return v;
    }
    default:
      break;
  }
  return std::nullopt;
}

std::optional<Value> Builder::shifted_fraction(std::int64_t whole, std::int64_t num, std::int64_t scale, int unit,
                                               int sign) const {
  if (whole > 1000000) return std::nullopt;
  const UnitSize size = unit_size(unit);
  // Months, quarters and years have no fixed length in seconds.
  const std::int64_t per = size.seconds + size.days * 86400;
  if (per == 0) return std::nullopt;
  const std::int64_t secs = (whole * per + num * per / scale) * sign;
  // Days and weeks are calendar arithmetic on the wall clock; hours, minutes and seconds elapsed time.
  auto t = unit >= 4 ? add_seconds(ref, secs) : elapsed_after(ref, ref_offset, secs);
  if (!t) return blocked();
  if (unit >= 4) return fixed_date(t->days, Grain::Day);
  return exact_value(*t, unit == 1 ? Grain::Second : Grain::Minute);
}

std::optional<Value> Builder::shifted(std::int64_t n, int unit) const {
  const UnitSize size = unit_size(unit);
  std::int64_t scaled = 0;
  if (size.seconds > 0) {
    if (__builtin_mul_overflow(n, size.seconds, &scaled)) return blocked();
    auto t = elapsed_after(ref, ref_offset, scaled);
    if (!t) return blocked();
    return exact_value(*t, unit == 1 ? Grain::Second : Grain::Minute);
  }
  if (size.days == 0 && size.months == 0) return std::nullopt;
  if (__builtin_mul_overflow(n, size.days + size.months, &scaled)) return blocked();
  auto day = size.days > 0 ? add_days(ref.days, scaled) : add_months(ref.days, scaled);
  if (!day) return blocked();
  Value v = fixed_date(*day, Grain::Day);
  // A day reached by weeks, months or years is loose; one reached by a count of days is not.
  v.single.date->loose = unit != 4;
  return v;
}

// Elapsed time is counted on the instant, so that across a change of the clocks the answer is the wall-clock
// time the zone shows then: "in 1 hour" at 01:30 before a spring-forward at 02:00 is 03:30, and "in 2 hours" at
// 00:45 before a fall-back at 02:00 is the second 01:45. Without a zone the reference's offset holds throughout.
std::optional<LocalDateTime> Builder::elapsed_after(const LocalDateTime& start, std::int32_t start_offset,
                                                    std::int64_t seconds) const {
  auto fixed = add_seconds(start, seconds);
  if (!fixed || zone == nullptr) return fixed;
  // Both lie within the supported days, so the instant below cannot overflow.
  const std::int64_t instant = fixed->days * 86400 + fixed->secs - start_offset;
  return add_seconds(*fixed, std::int64_t{zone->offset_at(instant)} - start_offset);
}

}  // namespace quorvane::temporal::extract::detail
