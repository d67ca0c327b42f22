// Values of holidays: the day of a named holiday in the occurrence the row asks for.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "temporal/calendar.hpp"
#include "temporal/extract/internal.hpp"
#include "temporal/holidays.hpp"

namespace quorvane::temporal::extract::detail {

bool festival_held_in_evening(int festival) {
  switch (static_cast<Holiday>(festival)) {
    case Holiday::ChristmasEve:
    case Holiday::NewYearsEve:
    case Holiday::Halloween:
    case Holiday::BonfireNight:
    case Holiday::LunarNewYearsEve:
    case Holiday::LanternFestival:
    case Holiday::MidAutumn:
      return true;
    default:
      return false;
  }
}

namespace {

// Whether a side of `v` is the day of a festival that `pred` holds for.
template <typename Pred>
bool on_festival(const Value& v, Pred pred) {
  const auto on = [&](const std::optional<Single>& s) {
    return s && s->date && s->date->festival >= 0 && pred(static_cast<Holiday>(s->date->festival));
  };
  return v.span ? on(v.from) || on(v.to) : on(std::optional<Single>(v.single));
}

}  // namespace

bool on_evening_festival(const Value& v) {
  return on_festival(v, [](Holiday h) { return festival_held_in_evening(static_cast<int>(h)); });
}

bool on_festival_night_to_midnight(const Value& v) {
  return on_festival(v, [](Holiday h) {
    return h == Holiday::NewYearsEve || h == Holiday::LunarNewYearsEve || h == Holiday::ChristmasEve;
  });
}

std::optional<Value> Builder::build_holiday(const RuleRow& row, const Gathered& g) const {
  switch (row.act) {
    case Act::Holiday: {
      // A holiday's name used for a thing ("Christmas tree"), or an occurrence outside the supported
      // range ("last Christmas" in year 1): an item that resolves to nothing and so hides the name
      // inside it, which would otherwise be read in the other direction.
      // A qualifier that makes it another day ("白色情人节"): a phrase that names no day we know.
      if (row.a == -2) return blocked();
      if (row.a < 0 || g.lexes.empty()) return single(Single{});
      // The holiday as the place keeps it, or the place said before its name; a name that only other places keep
      // names no day here.
      auto said_place = g.lex(c.lex_holplace);
      if (!said_place) said_place = g.lex(c.lex_zholplace);
      if (said_place && g.lexes.size() < 2) return std::nullopt;
      const auto holiday = static_cast<Holiday>(g.lexes[said_place ? 1 : 0]->num);
      const auto entry = holiday_entry(holiday, said_place ? static_cast<Place>(*said_place) : place);
      if (!entry) return std::nullopt;
      const std::int64_t year = g.years.empty() ? row.b : g.years[0]->num;
      // The last one before, with b = 1 the reference day included ("since Christmas" said on the day).
      const bool today_too = static_cast<HolidayWhen>(row.a) == HolidayWhen::Before && row.b == 1;
      auto day = entry_day(*entry, static_cast<HolidayWhen>(row.a), today_too ? ref.days + 1 : ref.days, year);
      if (!day) return single(Single{});
      // "valentine's is a saturday this year" said after this year's: the weekday said of it tells the one to
      // come, when that one falls on it.
      if (const auto wd = weekday(g);
          wd && static_cast<HolidayWhen>(row.a) == HolidayWhen::YearOffset && row.b == 0 && *day < ref.days) {
        const auto next = entry_day(*entry, HolidayWhen::OnOrAfter, ref.days, 0);
        if (next && weekday_of(*next) == *wd) day = next;
      }
      Value v = fixed_date(*day, Grain::Day);
      if (static_cast<HolidayWhen>(row.a) == HolidayWhen::OnOrAfter) v.single.date->holiday = static_cast<std::int16_t>(*entry);
      v.single.date->festival = static_cast<int>(holiday);
      return v;
    }
    case Act::LunarDate: {
      const bool month_alone = row.a == 3 || row.a == 4;
      const auto day = month_alone ? std::optional<std::int64_t>(1) : g.num(row.a == 0 ? 1 : 0);
      std::optional<std::int64_t> month;
      if (row.a == 0 || row.a == 3) month = g.num(0);
      if (row.a == 2) month = 1;
      if ((row.a == 1 || row.a == 4) && !g.lexes.empty()) month = g.lexes.back()->num;  // after a year word
      if (!day || !month || *month < 1 || *month > 12 || *day < 1 || *day > (row.b == 1 ? 10 : 30)) return std::nullopt;
      const auto year_word = g.lex(c.lex_zyearword);
      if (!g.years.empty() || year_word) {
        // "2019年八月初三", "明年腊月二十三": that day of the Chinese year begun in that year; a day that
        // month lacks names none.
        if (!short_years_ok(row, g)) return std::nullopt;
        const std::int64_t year = year_word ? civil_from_days(ref.days).year + *year_word : g.years[0]->num;
        const auto found = lunar_date(year, static_cast<int>(*month), static_cast<int>(*day));
        if (!found) return blocked();
        return fixed_date(*found, Grain::Day);
      }
      // The next such day: it falls in the Chinese year begun in the reference year, the one before (the
      // last months of a Chinese year reach into the next Gregorian year) or the one after. A month that
      // began up to 29 days ago is still under way.
      const std::int64_t year = civil_from_days(ref.days).year;
      const std::int64_t floor = month_alone ? ref.days - 29 : ref.days;
      for (std::int64_t y = year - 1; y <= year + 1; ++y) {
        const auto found = lunar_date(y, static_cast<int>(*month), static_cast<int>(*day));
        if (found && *found >= floor) return fixed_date(*found, Grain::Day);
      }
      return single(Single{});
    }
    case Act::HolidayDay: {
      // "国庆假期第三天": the Nth day counted from the holiday itself, for holidays on a fixed date (a break
      // around a lunar festival or a weekday holiday often begins before it, so those are no answer).
      if (g.lexes.empty() || g.nums.empty()) return blocked();
      const auto holiday = static_cast<Holiday>(g.lexes[0]->num);
      static constexpr Holiday kFixed[] = {Holiday::NewYearsDay, Holiday::LabourDay, Holiday::MayDay,
                                           Holiday::NationalDay, Holiday::DoubleTenth};
      const std::int64_t n = g.nums.back()->num;  // after the length of the break ("国庆七天假第三天")
      const auto entry = holiday_entry(holiday, place);
      if (!entry || std::find(std::begin(kFixed), std::end(kFixed), holiday) == std::end(kFixed) || n < 1 || n > 10) {
        return blocked();
      }
      const std::int64_t this_year = civil_from_days(ref.days).year;
      std::optional<std::int64_t> day;
      if (row.a == static_cast<int>(HolidayWhen::OnOrAfter)) {
        // The next such day, today included: this year's, else next year's.
        for (std::int64_t y = this_year; y <= this_year + 1 && !day; ++y) {
          const auto first = entry_in_year(*entry, y);
          if (first && *first + n - 1 >= ref.days) day = *first + n - 1;
        }
      } else {
        if (row.a == static_cast<int>(HolidayWhen::InYear) && (g.years.empty() || !short_years_ok(row, g))) {
          return std::nullopt;
        }
        const std::int64_t year = row.a == static_cast<int>(HolidayWhen::InYear) ? g.years[0]->num : this_year + row.b;
        const auto first = entry_in_year(*entry, year);
        if (first) day = *first + n - 1;
      }
      return fixed_or_none(day, Grain::Day);
    }
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace quorvane::temporal::extract::detail
