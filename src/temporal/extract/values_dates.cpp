// Values of dates: days, weekdays, months, years, parts of months and years, seasons, numeric dates.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "temporal/calendar.hpp"
#include "temporal/extract/internal.hpp"

namespace quorvane::temporal::extract::detail {

namespace {

// First day of a season (0 spring, 1 summer, 2 autumn, 3 winter) in the northern hemisphere's reckoning.
std::optional<std::int64_t> season_start(std::int64_t year, int season) {
  static constexpr std::array<std::pair<int, int>, 4> kStarts = {{{3, 20}, {6, 21}, {9, 23}, {12, 21}}};
  const auto [m, d] = kStarts[static_cast<std::size_t>(season & 3)];
  return checked_day(year, m, d);
}

std::optional<std::int64_t> season_end(std::int64_t year, int season) {
  return season == 3 ? season_start(year + 1, 0) : season_start(year, season + 1);
}

}  // namespace

std::optional<Value> Builder::build_date(const RuleRow& row, const Gathered& g) const {
  const CivilDate today = civil_from_days(ref.days);
  switch (row.act) {
    case Act::DayOffset: {
      // "EOW": the Friday of the work week, the next one when the week's Friday is gone.
      std::int64_t to_friday = row.b == 4 ? (5 - weekday_of(ref.days) + 7) % 7 : 0;
      // Today's end of the work day once it has passed is the next one's, as "EOD 3pm" said then is tomorrow's.
      const bool work_day_over = ref.secs >= kWorkdayEndHour * 3600;
      if (row.b == 4 && to_friday == 0 && work_day_over) to_friday = 7;
      // Past a Friday's or a Saturday's end of the day, the next work day is Monday.
      std::int64_t roll = row.b == 2 && row.a == 0 && work_day_over ? 1 : 0;
      if (roll == 1) {
        const int next = weekday_of(ref.days + 1);
        roll = next == 6 ? 3 : next == 0 ? 2 : 1;
      }
      auto day = add_days(ref.days, row.a + to_friday + roll);
      if (!day) return blocked();
      Value v = fixed_date(*day, Grain::Day);
      v.single.date->earlier = row.b == 3;
      if (row.b == 2 || row.b == 4) v.single.clock = ClockPart{kWorkdayEndHour, 0, 0, Grain::Hour};
      return v;
    }
    case Act::Weekday: {
      auto wd = weekday(g);
      if (!wd) return std::nullopt;
      if (row.a < 0) {
        // "since Monday": the last such day before the reference day.
        const std::int64_t today_idx = ref.days - monday_of(ref.days);
        return fixed_or_none(add_days(ref.days, -(((today_idx - (*wd + 6) % 7) + 6) % 7 + 1)), Grain::Day);
      }
      if (row.a >= 7) {
        // Whole weeks after the coming such day: the row's days, times the count said ("two weeks on Saturday").
        const std::int64_t count = g.num(0).value_or(1);
        if (count < 1 || count > 1000) return std::nullopt;
        std::int64_t delta = (*wd - weekday_of(ref.days) + 7) % 7;
        return fixed_or_none(add_days(ref.days, (delta == 0 ? 7 : delta) + row.a * count), Grain::Day);
      }
      Single s;
      s.date = DatePart{DatePart::NextWeekday, 0, Grain::Day, static_cast<std::int16_t>(*wd), 0};
      s.date->today_counts = row.a == 1;
      return single(std::move(s));
    }
    case Act::WeekdayInWeek: {
      auto wd = weekday(g);
      if (!wd) return std::nullopt;
      auto day = add_days(monday_of(ref.days), std::int64_t{row.a} * 7 + (*wd + 6) % 7);
      if (!day) return blocked();
      Value v = fixed_date(*day, Grain::Day);
      v.single.date->this_week = row.a == 0 && row.lang == RuleLang::Zh;
      return v;
    }
    case Act::Bucket: {
      const auto grain = static_cast<Grain>(row.a);
      if (row.b == kFromReferenceDay) return fixed_date(ref.days, grain);
      const std::int64_t first_of_month = ref.days - (today.day - 1);
      std::optional<std::int64_t> day;
      switch (grain) {
        case Grain::Week:
          day = add_days(monday_of(ref.days), std::int64_t{row.b} * 7);
          break;
        case Grain::Month:
          day = add_months(first_of_month, row.b);
          break;
        case Grain::Quarter:
          day = add_months(first_of_month, -((today.month - 1) % 3) + std::int64_t{row.b} * 3);
          break;
        case Grain::Year:
          day = add_months(first_of_month, -(today.month - 1) + std::int64_t{row.b} * 12);
          break;
        default:
          return std::nullopt;
      }
      return fixed_or_none(day, grain);
    }
    case Act::Weekend: {
      auto day = add_days(monday_of(ref.days), std::int64_t{row.a} * 7 + 5);
      if (!day) return blocked();
      Value v = fixed_date(*day, Grain::Day);
      v.single.date->weekend = row.a == 0;
      return v;
    }
    case Act::MonthDay: {
      std::optional<std::int64_t> m, d;
      if (auto lm = month(g)) {
        m = *lm;
        d = g.num(0);
      } else {
        m = g.num(0);
        d = g.num(1);
      }
      if (!m || !d) return std::nullopt;
      if (row.b == 4) {
        std::swap(m, d);
        if (!possible_month_day(*m, *d)) return std::nullopt;
      }
      if (!possible_month_day(*m, *d)) return blocked();
      // "3月5、6日": the second day of the list is a later day of the month.
      if (row.b == 3 && (g.nums.size() < 3 || g.nums[2]->num <= *d || !possible_month_day(*m, g.nums[2]->num))) {
        return blocked();
      }
      if (month(g) && g.nums.size() > 1) {
        const std::int64_t end = g.nums[1]->num;
        // "September 10 - 31": a range whose other end the month does not have names no day.
        if (!possible_month_day(*m, end)) return blocked();
        // "30 to 2 May", "May 30 - 2": the start lies in a month the phrase does not name.
        if (end <= *d) return blocked();
        // A range of days that holds the reference day starts in the current year ("May 3 to 6" said on
        // May 5 is this May 3).
        auto first = checked_day(today.year, *m, *d);
        auto last = checked_day(today.year, *m, end);
        if (first && last && *first <= ref.days && ref.days <= *last) return fixed_date(*first, Grain::Day);
      }
      Single s;
      s.date = DatePart{DatePart::NextMonthDay, 0, Grain::Day, static_cast<std::int16_t>(*m), static_cast<std::int16_t>(*d)};
      if (auto wd = weekday(g)) s.date->wd = *wd;  // "星期六，三月七号": the weekday picks the year
      return single(std::move(s));
    }
    case Act::MonthDayYear: {
      auto m = month(g);
      auto d = g.num(0);
      if (!m || !d) return std::nullopt;
      std::int64_t year = 0;
      if (!g.years.empty())
        year = g.years[0]->num;
      else if (g.nums.size() > 1 && g.nums[1]->ndigits == 2)
        year = expand_year(*g.nums[1], today.year);
      else
        return std::nullopt;
      auto day = checked_day(year, *m, *d);
      if (!day) return blocked();
      // A range in one month with the year once at its end: both ends must exist, the end after the start.
      if (!g.years.empty() && g.nums.size() > 1 &&
          (!checked_day(year, *m, g.nums[1]->num) || g.nums[1]->num <= *d)) {
        return blocked();
      }
      return fixed_date(*day, Grain::Day);
    }
    case Act::YearMonthDay:
    case Act::MonthDayYearNum: {
      auto m = g.num(0), d = g.num(1);
      if (!m || !d || g.years.empty()) return std::nullopt;
      auto day = checked_day(g.years[0]->num, *m, *d);
      // Year first, a date that names no day is blocked; month, day and year numbers are only not read.
      if (!day) return row.act == Act::YearMonthDay ? blocked() : std::nullopt;
      return fixed_date(*day, Grain::Day);
    }
    case Act::MonthDayNum: {
      auto m = g.num(0), d = g.num(1);
      if (!m || !d) return std::nullopt;
      // Day first where the place writes dates so ("4/11" in London), and wherever the first number cannot be a month
      // ("19/7").
      if (*d <= 12 && (*m > 12 || writes_day_first(place))) std::swap(m, d);
      if (!possible_month_day(*m, *d)) return blocked();
      Single s;
      s.date = DatePart{DatePart::NextMonthDay, 0, Grain::Day, static_cast<std::int16_t>(*m), static_cast<std::int16_t>(*d)};
      return single(std::move(s));
    }
    case Act::DayOfMonth: {
      auto d = g.num(0);
      if (!d) return std::nullopt;
      if (*d < 1 || *d > 31) return blocked();
      Single s;
      s.date = DatePart{DatePart::NextDom, 0, Grain::Day, static_cast<std::int16_t>(*d), 0};
      if (row.b == 2) {
        // "3到5日": two days of the month, a range from the first.
        auto last = g.num(1);
        if (!last || *last <= *d || *last > 31) return blocked();
        Value v;
        v.span = true;
        v.from = s;
        s.date->a = static_cast<int>(*last);
        v.to = std::move(s);
        return v;
      }
      return single(std::move(s));
    }
    case Act::Month: {
      std::optional<std::int64_t> m = month(g);
      if (!m) m = g.num(0);
      if (!m || *m < 1 || *m > 12) return std::nullopt;
      // "5、6月", "五、六月": the second of the list is a later month, written as the first is ("孩子上初一，9月开学"
      // lists none).
      if (row.a == 1 && (g.nums.size() < 2 || g.nums[1]->num <= *m || g.nums[1]->num > 12)) return blocked();
      if (row.a == 1 && (g.nums[0]->ndigits == 0) != (g.nums[1]->ndigits == 0)) return std::nullopt;
      Single s;
      s.date = DatePart{DatePart::NextMonth, 0, Grain::Month, static_cast<std::int16_t>(*m), 0};
      return single(std::move(s));
    }
    case Act::MonthYear: {
      std::optional<std::int64_t> m = month(g);
      if (!m) m = g.num(0);
      if (!m || *m < 1 || *m > 12) return std::nullopt;
      std::int64_t year = 0;
      if (!g.years.empty()) {
        year = g.years[0]->num;
      } else if (month(g) && g.nums.size() == 1 && g.nums[0]->ndigits == 2) {
        year = expand_year(*g.nums[0], today.year);  // "Mar '24"
      } else {
        return std::nullopt;
      }
      return fixed_or_none(checked_day(year, *m, 1), Grain::Month);
    }
    case Act::Year: {
      if (row.a == 4 || row.a == 5) {
        // The first (a 4) or last (a 5) decade of a captured century, else of the reference's century moved
        // by b centuries.
        std::int64_t base = (today.year / 100 + row.b) * 100;
        if (const auto century = g.num(0)) {
          if (*century < 1 || *century > 30) return std::nullopt;
          base = (*century - 1) * 100;
        }
        return fixed_or_none(checked_day(base + (row.a == 5 ? 90 : 0), 1, 1), Grain::Year);
      }
      if (row.a != 0) {
        // A decade: a: 1 said alone (the 1930s to the 1990s, or a four-digit year ending in 0), 2 with its
        // century number, 3 of the last century.
        const auto d = g.num(row.a == 2 ? 1 : 0);
        if (row.a == 7) {
          // A century by its ordinal: its first year, counted as 19世纪 is.
          if (!d || *d < 1 || *d > 30) return std::nullopt;
          return fixed_or_none(checked_day((*d - 1) * 100, 1, 1), Grain::Year);
        }
        if (!d || *d % 10 != 0) return std::nullopt;
        // 6: four digits only ("the 1990s").
        if (row.a == 6 && (g.nums[0]->ndigits != 4 || *d < 1000)) return std::nullopt;
        std::int64_t year = 0;
        if (row.a == 6) year = *d;
        if (row.a == 1 && *d >= 30 && *d <= 90) year = 1900 + *d;
        if (row.a == 1 && *d >= 1000 && *d <= 2990) year = *d;
        if (row.a == 2 && *d <= 90) {
          const auto century = g.num(0);
          if (!century || *century < 1 || *century > 30) return std::nullopt;
          year = (*century - 1) * 100 + *d;
        }
        if (row.a == 3 && *d <= 90) year = (today.year / 100 - 1) * 100 + *d;
        if (year == 0) return std::nullopt;
        return fixed_or_none(checked_day(year, 1, 1), Grain::Year);
      }
      if (g.years.empty()) return std::nullopt;
      return fixed_or_none(checked_day(g.years[0]->num, 1, 1), Grain::Year);
    }
    case Act::Quarter: {
      std::optional<std::int64_t> q = g.num(0);
      if (!q) {
        if (auto o = g.lex(c.lex_ord)) q = *o;
      }
      if (!q && row.a > 0) q = row.a;  // "the last quarter of 2025"
      if (!q || *q < 1 || *q > 4) return std::nullopt;
      const std::int64_t year = g.years.empty() ? today.year : g.years[0]->num;
      auto day = checked_day(year, (*q - 1) * 3 + 1, 1);
      if (!day) return std::nullopt;
      return fixed_date(*day, Grain::Quarter);
    }
    case Act::DateMonthDay: {
      if (g.items.empty()) return std::nullopt;
      const auto& date = g.items[0]->value.single.date;
      if (!date || date->kind != DatePart::Fixed) return std::nullopt;
      // a = 1: a day of the month only ("next month's 5th"); said of a year or a week it names no day, and the number
      // after a day's name is its clock ("tomorrow's 9am").
      if (row.a == 1 && date->grain == Grain::Day) return std::nullopt;
      if (row.a == 1 && date->grain != Grain::Month) return blocked();
      if (row.a == 2 && date->grain != Grain::Month) return std::nullopt;
      const CivilDate base = civil_from_days(date->day);
      std::optional<std::int64_t> day;
      if (date->grain == Grain::Year && !g.nums.empty()) {
        const std::int64_t m = g.nums[0]->num;
        if (g.nums.size() > 1) return fixed_or_none(checked_day(base.year, m, g.nums[1]->num), Grain::Day);
        return fixed_or_none(checked_day(base.year, m, 1), Grain::Month);
      }
      if (date->grain == Grain::Month && g.nums.size() == 1) {
        return fixed_or_none(checked_day(base.year, base.month, g.nums[0]->num), Grain::Day);
      }
      if (date->grain == Grain::Month && row.b == 1 && g.nums.size() == 2) {
        // "from the 10th to the 12th of next month": both days in that month, the first one earlier.
        if (g.nums[1]->num <= g.nums[0]->num || !checked_day(base.year, base.month, g.nums[1]->num)) return blocked();
        return fixed_or_none(checked_day(base.year, base.month, g.nums[0]->num), Grain::Day);
      }
      return std::nullopt;
    }
    case Act::WeekdayDate: {
      if (row.a == 1) {
        // "上周六，3月7号": a day and the date it is said to be, which must be the same day.
        if (g.items.size() != 2) return std::nullopt;
        const Single& day = g.items[0]->value.single;
        const Single& date = g.items[1]->value.single;
        if (!day.date || day.clock || day.pod >= 0 || day.exact || day.date->kind != DatePart::Fixed ||
            day.date->grain != Grain::Day || !date.date || date.clock || date.pod >= 0 || date.exact) {
          return std::nullopt;
        }
        const DatePart& d = *date.date;
        if (d.kind != DatePart::NextMonthDay && d.kind != DatePart::NextDom) return std::nullopt;
        const CivilDate cd = civil_from_days(day.date->day);
        const bool same = d.kind == DatePart::NextMonthDay ? cd.month == d.a && cd.day == d.b : cd.day == d.a;
        // A holiday's name with the date said beside it ("国庆10月3号回老家"): the date is the day of the break meant.
        if (!same) return day.date->festival >= 0 ? std::optional<Value>(g.items[1]->value) : blocked();
        return fixed_date(day.date->day, Grain::Day);
      }
      auto wd = weekday(g);
      if (row.a == 2) {
        // A weekday and a bare day of the month: that day in the first month, from the reference on, where the
        // two agree.
        auto d = g.num(0);
        if (!wd || !d) return std::nullopt;
        if (*d < 1 || *d > 31) return blocked();
        // "friday 7?", "tuesday 10": a number that could be an hour, whose day of this month or the next is not that
        // weekday, is the hour said after the day, not a date.
        if (*d <= 12) {
          bool agrees = false;
          for (int k = 0; k < 2 && !agrees; ++k) {
            const std::int64_t index = today.year * 12 + (today.month - 1) + k;
            const std::optional<std::int64_t> day =
                checked_day(index / 12, static_cast<int>(index % 12) + 1, static_cast<int>(*d));
            agrees = day && weekday_of(*day) == *wd;
          }
          if (!agrees) return std::nullopt;
        }
        Single s;
        s.date = DatePart{DatePart::NextDom, 0, Grain::Day, static_cast<std::int16_t>(*d), 0};
        s.date->wd = *wd;
        return single(std::move(s));
      }
      if (!wd || g.items.empty()) return std::nullopt;
      const Single& base = g.items[0]->value.single;
      if (!base.date || base.clock || base.pod >= 0 || base.exact) return std::nullopt;
      const DatePart& d = *base.date;
      // a = 3: "next week on Friday" reads only a week said before the weekday.
      if (row.a == 3 && (d.kind != DatePart::Fixed || d.grain != Grain::Week)) return std::nullopt;
      if (d.kind == DatePart::Fixed && (d.grain == Grain::Week || (d.grain == Grain::Day && d.loose))) {
        // "Saturday two weeks from now": that weekday of the week the offset reaches.
        return fixed_or_none(add_days(monday_of(d.day), (*wd + 6) % 7), Grain::Day);
      }
      if (!d.day_like() || d.kind == DatePart::NextWeekday) return std::nullopt;
      // "Tuesday, March 17, 2025" when that day is a Monday: no day is named.
      if (d.kind == DatePart::Fixed && d.grain == Grain::Day && weekday_of(d.day) != *wd) return blocked();
      Single s = base;
      // "Friday the 12th" when the 12th is a Thursday: the two words disagree and the date resolves to no
      // day, unless a year read later settles it.
      if (d.kind == DatePart::NextMonthDay || d.kind == DatePart::NextDom) s.date->wd = *wd;
      return single(std::move(s));
    }
    case Act::NthWeekday: {
      int wd = 6;
      if (row.a != 1) {
        auto w = weekday(g);
        if (!w) return std::nullopt;
        wd = *w;
      }
      int ordinal = -1;
      if (row.b == 0) {
        auto n = g.num(0);
        if (!n || *n < 1 || *n > 5) return std::nullopt;
        ordinal = static_cast<int>(*n);
      }
      auto ym = target_month(g);
      if (!ym) return std::nullopt;
      return fixed_or_none(nth_weekday(ym->first, ym->second, wd, ordinal), Grain::Day);
    }
    case Act::MonthEdge: {
      std::optional<std::int64_t> day;
      auto edge_of_month = [&](std::int64_t y, std::int64_t m) {
        return row.a == 0 ? checked_day(y, m, 1) : checked_day(y, m, days_in_month(y, static_cast<std::int32_t>(m)));
      };
      auto edge_of_year = [&](std::int64_t y) { return row.a == 0 ? checked_day(y, 1, 1) : checked_day(y, 12, 31); };
      auto edge_of_week = [&](std::int64_t monday) { return add_days(monday, row.a == 0 ? 0 : 6); };
      if (row.b == 1 || row.b == 5) {
        day = edge_of_month(today.year, today.month);
        // b = 5: the next month's once this month's is past.
        if (row.b == 5 && day && *day < ref.days) {
          day = today.month == 12 ? edge_of_month(today.year + 1, 1) : edge_of_month(today.year, today.month + 1);
        }
      } else if (row.b == 2) {
        day = edge_of_year(today.year);
      } else if (row.b == 3) {
        day = edge_of_week(monday_of(ref.days));
      } else if (row.b == 4) {
        if (g.years.empty()) return std::nullopt;
        day = edge_of_year(g.years[0]->num);
      } else {
        // An item's year, week or quarter; else the month that it or a month word names.
        const Single* it = g.items.empty() ? nullptr : &g.items[0]->value.single;
        if (it && (!it->date || it->clock || it->pod >= 0)) return std::nullopt;
        const Grain grain = it && it->date->kind == DatePart::Fixed ? it->date->grain : Grain::None;
        if (grain == Grain::Year) {
          day = edge_of_year(civil_from_days(it->date->day).year);
        } else if (grain == Grain::Week) {
          day = edge_of_week(it->date->day);
        } else if (grain == Grain::Quarter) {
          // "第二季度末": the last day of the quarter's third month ("…初" keeps the quarter itself).
          if (row.a == 0) return std::nullopt;
          const CivilDate first = civil_from_days(it->date->day);
          day = edge_of_month(first.year, first.month + 2);
        } else {
          auto ym = target_month(g);
          if (!ym) return std::nullopt;
          day = edge_of_month(ym->first, ym->second);
        }
      }
      return fixed_or_none(day, Grain::Day);
    }
    case Act::NumDate: {
      if (g.nums.size() < 3) return std::nullopt;
      const Cap& x = *g.nums[0];
      const Cap& y = *g.nums[1];
      const Cap& z = *g.nums[2];
      if (y.ndigits > 2 || x.ndigits == 3 || z.ndigits == 3 || x.ndigits > 4 || z.ndigits > 4) return std::nullopt;
      // Dashed numbers end in a year of two or four digits: "3-4-3" is a score or a formation.
      if (row.a == 1 && x.ndigits != 4 && z.ndigits == 1) return std::nullopt;
      std::int64_t year = 0, m = 0, d = 0;
      // Dotted numbers are dates only with a four-digit year ("19.07.2030", "2030.07.19"); else versions.
      if (row.b == 1 && x.ndigits != 4 && z.ndigits != 4) return std::nullopt;
      if (x.ndigits == 4) {
        if (z.ndigits > 2) return std::nullopt;
        year = x.num, m = y.num, d = z.num;
      } else if (x.num > 31) {
        if (z.ndigits > 2) return std::nullopt;
        year = expand_year(x, today.year), m = y.num, d = z.num;
      } else {
        year = expand_year(z, today.year);
        const bool day_first = row.b == 1 ? x.num <= 31 && y.num <= 12
                                          : x.num > 12 || (y.num <= 12 && writes_day_first(place));
        m = day_first ? y.num : x.num;
        d = day_first ? x.num : y.num;
      }
      return fixed_or_none(checked_day(year, m, d), Grain::Day);
    }
    case Act::WeekOf: {
      if (g.items.empty()) return std::nullopt;
      const Single& base = g.items[0]->value.single;
      if (!base.date || base.clock || base.pod >= 0 || !base.date->day_like()) return std::nullopt;
      Single s = base;
      s.week_of = true;
      return single(std::move(s));
    }
    case Act::HalfYear: {
      std::int64_t year = today.year;
      if (!g.years.empty()) {
        year = g.years[0]->num;
      } else if (!g.items.empty()) {
        const auto& d = g.items[0]->value.single.date;
        if (!d || d->kind != DatePart::Fixed || d->grain != Grain::Year) return std::nullopt;
        year = civil_from_days(d->day).year;
      }
      return fixed_or_none(checked_day(year, row.a, 1), Grain::Month);
    }
    case Act::Season: {
      auto season = g.lex(c.lex_season);
      if (!season) season = g.lex(c.lex_zseason);
      if (!season) return std::nullopt;
      std::optional<std::int64_t> year;
      auto starts_in = [&](std::int64_t y) { return season_start(y, *season); };
      auto under_way = [&]() -> std::optional<std::int64_t> {
        for (std::int64_t y = today.year - 1; y <= today.year; ++y) {
          auto b = starts_in(y), e = season_end(y, *season);
          if (b && e && *b <= ref.days && ref.days < *e) return y;
        }
        return std::nullopt;
      };
      switch (row.a) {
        case 0:
          year = under_way();
          if (!year) year = today.year;
          break;
        case 1:
        case 2:
          if (row.a == 2) year = under_way();
          for (std::int64_t y = today.year - 1; !year && y <= today.year + 1; ++y) {
            if (auto b = starts_in(y); b && *b > ref.days) year = y;
          }
          break;
        case -1:
          for (std::int64_t y = today.year; !year && y >= today.year - 2; --y) {
            if (auto e = season_end(y, *season); e && *e <= ref.days) year = y;
          }
          break;
        default:
          if (!g.years.empty()) {
            year = g.years[0]->num;
          } else if (!g.items.empty()) {
            const Single& it = g.items[0]->value.single;
            if (!it.date || it.clock || it.pod >= 0 || it.date->kind != DatePart::Fixed ||
                it.date->grain != Grain::Year) {
              return std::nullopt;
            }
            year = civil_from_days(it.date->day).year;
          }
          break;
      }
      if (!year) return blocked();
      auto b = starts_in(*year), e = season_end(*year, *season);
      if (!b || !e) return blocked();
      Value v;
      v.span = true;
      v.from = fixed_date(*b, Grain::Day).single;
      v.to = fixed_date(*e, Grain::Day).single;
      return v;
    }
    case Act::MonthPart: {
      auto ym = target_month(g);
      if (!ym) return std::nullopt;
      return fixed_or_none(checked_day(ym->first, ym->second, row.a), Grain::Day);
    }
    case Act::MonthRel: {
      auto m = month(g);
      if (!m) return std::nullopt;
      std::int64_t year = today.year;
      if (row.a == -1 && *m >= today.month) --year;
      if (row.a == -2 && *m > today.month) --year;  // "since March": the one under way or the last before
      if (row.a > 0 && *m <= today.month) ++year;
      return fixed_or_none(checked_day(year, *m, 1), Grain::Month);
    }
    case Act::WithYear: {
      if (g.items.empty() || g.years.empty()) return std::nullopt;
      Single s = g.items[0]->value.single;
      if (!s.date || s.date->kind != DatePart::NextMonthDay || s.exact || g.items[0]->value.span) {
        return row.a == 1 ? blocked() : std::nullopt;
      }
      auto day = checked_day(g.years[0]->num, s.date->a, s.date->b);
      if (!day) return blocked();
      // The year is read, never moved: a weekday said with the date that the day does not fall on names
      // no day.
      if (s.date->wd >= 0 && weekday_of(*day) != s.date->wd) return blocked();
      s.date = DatePart{DatePart::Fixed, *day, Grain::Day, 0, 0};
      return single(std::move(s));
    }
    case Act::SinceDate: {
      // The start of a time that runs up to now lies on or before the reference day: a date said
      // without a year is its last occurrence, never the next one.
      Value v;
      if (g.items.empty()) {
        // "between 9 and now": a bare hour.
        if (g.nums.empty() || g.nums[0]->num > 23) return std::nullopt;
        v.single.clock = hour_clock(g.nums[0]->num, g.nums[0]->leading_zero);
      } else {
        if (g.items[0]->value.span) return std::nullopt;
        v = g.items[0]->value;
      }
      if (v.single.exact || (!v.single.date && !v.single.clock)) return std::nullopt;
      if (!v.single.date || v.single.clock || v.single.pod >= 0) {
        // A time of day ("since 9am", "从9点到现在"): the latest one not after the reference.
        if (!to_start_before(v.single, ref)) return blocked();
        return v;
      }
      // A date already fixed keeps its own reading ("since last Friday", "自去年3月以来"); one still to come
      // ("from tomorrow until now") starts no time up to now.
      if (v.single.date->kind == DatePart::Fixed) return v.single.date->day > ref.days ? blocked() : std::optional{v};
      if (!to_last_occurrence(v, ref.days, true)) return blocked();
      return v;
    }
    case Act::NthDayOf: {
      auto n = g.num(0);
      if (!n || g.items.empty()) return std::nullopt;
      const Single& base = g.items[0]->value.single;
      if (!base.date || base.clock || base.pod >= 0 || base.exact) return std::nullopt;
      const DatePart& d = *base.date;
      std::optional<std::int64_t> first;
      std::int64_t length = 0;
      if (d.kind == DatePart::Fixed && d.grain == Grain::Week) {
        first = d.day;
        length = 7;
      } else if (d.kind == DatePart::Fixed && (d.grain == Grain::Month || d.grain == Grain::Year)) {
        const CivilDate cd = civil_from_days(d.day);
        first = d.day;
        length = d.grain == Grain::Month ? days_in_month(cd.year, cd.month) : (is_leap_year(cd.year) ? 366 : 365);
      } else if (d.kind == DatePart::NextMonth) {
        first = resolve_date(d, ref.days);
        if (first) length = days_in_month(civil_from_days(*first).year, d.a);
      } else {
        return std::nullopt;
      }
      if (!first || *n < 1 || *n > length) return blocked();
      return fixed_or_none(add_days(*first, *n - 1), Grain::Day);
    }
    case Act::WeekdayCount: {
      auto n = g.num(0);
      auto wd = g.lex(c.lex_wdays);
      if (!wd) wd = g.lex(c.lex_zwd);  // "三个周一后"
      if (!n || !wd || *n < 1 || *n > 1000) return std::nullopt;
      // The first is the next such weekday after the reference day (the last one before it, going back).
      const std::int64_t step = row.a > 0 ? (*wd - weekday_of(ref.days) + 6) % 7 + 1 : -((weekday_of(ref.days) - *wd + 6) % 7 + 1);
      return fixed_or_none(add_days(ref.days, step + (*n - 1) * 7 * row.a), Grain::Day);
    }
    case Act::NthUnit:
      return nth_unit(row, g);
    default:
      break;
  }
  return std::nullopt;
}

// The first and last day of the period a date item names: a week, month, quarter or year bucket, or a
// month named by its number or word (the next such month).
std::optional<std::pair<std::int64_t, std::int64_t>> Builder::period_days(const Item& item, Grain& grain) const {
  const Single& s = item.value.single;
  if (!s.date || s.clock || s.pod >= 0 || s.exact || s.week_of) return std::nullopt;
  const DatePart& d = *s.date;
  std::int64_t first = 0;
  if (d.kind == DatePart::Fixed) {
    first = d.day;
    grain = d.grain;
  } else if (d.kind == DatePart::NextMonth) {
    const CivilDate today = civil_from_days(ref.days);
    auto day = checked_day(d.a >= today.month ? today.year : today.year + 1, d.a, 1);
    if (!day) return std::nullopt;
    first = *day;
    grain = Grain::Month;
  } else {
    return std::nullopt;
  }
  std::optional<std::int64_t> next;
  switch (grain) {
    case Grain::Week:
      next = add_days(first, 7);
      break;
    case Grain::Month:
      next = add_months(first, 1);
      break;
    case Grain::Quarter:
      next = add_months(first, 3);
      break;
    case Grain::Year:
      next = add_months(first, 12);
      break;
    default:
      return std::nullopt;
  }
  if (!next) return std::nullopt;
  return std::pair{first, *next - 1};
}

std::optional<Value> Builder::nth_unit(const RuleRow& row, const Gathered& g) const {
  Grain period = Grain::None;
  std::optional<std::pair<std::int64_t, std::int64_t>> days;
  int which = row.b;
  // The first and last day of a year (`m` 0), or of its month `m`.
  auto whole = [](std::int64_t y, int m) -> std::optional<std::pair<std::int64_t, std::int64_t>> {
    auto first = checked_day(y, m == 0 ? 1 : m, 1);
    auto last = m == 0 ? checked_day(y, 12, 31) : checked_day(y, m, days_in_month(y, m));
    if (!first || !last) return std::nullopt;
    return std::pair{*first, *last};
  };
  if (row.b >= 2 || row.b <= -2) {
    // The reference month (2) or year (3).
    const CivilDate today = civil_from_days(ref.days);
    const bool year = row.b == 3 || row.b == -3;
    days = whole(today.year, year ? 0 : today.month);
    period = year ? Grain::Year : Grain::Month;
    which = row.b > 0 ? 1 : -1;
  } else if (g.items.empty() && !month(g) && !g.years.empty()) {
    // A year ("the last week of 2027").
    days = whole(g.years[0]->num, 0);
    if (!days) return blocked();
    period = Grain::Year;
  } else if (g.items.empty()) {
    // A month word [and year] ("the last week of March").
    if (!month(g)) return std::nullopt;
    auto ym = target_month(g);
    if (!ym) return std::nullopt;
    days = whole(ym->first, ym->second);
    if (!days) return blocked();
    period = Grain::Month;
  } else {
    days = period_days(*g.items[0], period);
  }
  if (!days) return std::nullopt;
  std::optional<std::int64_t> n = g.num(0);
  if (!n) n = g.lex(c.lex_ord);
  if (!n) {
    if (which == 0) return std::nullopt;
    n = 1;
  }
  const auto unit = static_cast<Grain>(row.a);
  // A unit no finer than the period ("the third week of a week") is no phrase of this kind.
  if (unit >= period) return std::nullopt;
  // The first day of each unit of the period, as a count and a function of the index (0-based).
  std::int64_t count = 0;
  std::function<std::optional<std::int64_t>(std::int64_t)> start_of;
  const auto [first, last] = *days;
  switch (unit) {
    case Grain::Day:
      count = last - first + 1;
      start_of = [first](std::int64_t i) { return add_days(first, i); };
      break;
    case Grain::Week: {
      const std::int64_t thursday = first + (4 - weekday_of(first) + 7) % 7;
      const std::int64_t last_thursday = last - (weekday_of(last) - 4 + 7) % 7;
      count = last_thursday < thursday ? 0 : (last_thursday - thursday) / 7 + 1;
      start_of = [thursday](std::int64_t i) { return add_days(thursday - 3, 7 * i); };
      break;
    }
    case Grain::Month:
    case Grain::Quarter: {
      const int months = unit == Grain::Month ? 1 : 3;
      count = period == Grain::Year ? 12 / months : period == Grain::Quarter ? 3 / months : 0;
      start_of = [first, months](std::int64_t i) { return add_months(first, i * months); };
      break;
    }
    default:
      return std::nullopt;
  }
  if (count == 0) return std::nullopt;
  if (*n < 1 || *n > count) return blocked();
  // The nth unit alone (which 0), the first n (1) or the last n (-1), as indexes.
  const std::int64_t from = which == 0 ? *n - 1 : which > 0 ? 0 : count - *n;
  const std::int64_t to = which < 0 ? count - 1 : *n - 1;
  auto a = start_of(from), b = start_of(to);
  if (!a || !b) return blocked();
  if (from == to) return fixed_date(*a, unit);
  Value v;
  v.span = true;
  v.from = fixed_date(*a, unit).single;
  v.to = fixed_date(*b, unit).single;
  return v;
}

}  // namespace quorvane::temporal::extract::detail
