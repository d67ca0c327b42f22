// Values of holidays: the day of a named holiday in the occurrence the row asks for.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "temporal/calendar.hpp"
#include "temporal/extract/extract_internal.hpp"
#include "temporal/holidays.hpp"

namespace quorvane::temporal::extract::detail {

std::optional<Value> Builder::build_holiday(const RuleRow& row, const Gathered& g) const {
  switch (row.act) {
    case Act::Holiday: {
      // A holiday's name used for a thing ("Christmas tree"), or an occurrence outside the supported
      // range ("last Christmas" in year 1): an item that resolves to nothing and so hides the name
      // inside it, which would otherwise be read in the other direction.
      if (row.a < 0 || g.lexes.empty()) return single(Single{});
      const std::int64_t year = g.years.empty() ? row.b : g.years[0]->num;
      const auto day = holiday_day(static_cast<Holiday>(g.lexes[0]->num), static_cast<HolidayWhen>(row.a),
                                   ref.days, year);
      if (!day) return single(Single{});
      return fixed_date(*day, Grain::Day);
    }
    case Act::LunarDate: {
      const bool month_alone = row.a == 3 || row.a == 4;
      const auto day = month_alone ? std::optional<std::int64_t>(1) : g.num(row.a == 0 ? 1 : 0);
      std::optional<std::int64_t> month;
      if (row.a == 0 || row.a == 3) month = g.num(0);
      if (row.a == 2) month = 1;
      if ((row.a == 1 || row.a == 4) && !g.lexes.empty()) month = g.lexes[0]->num;
      if (!day || !month || *month < 1 || *month > 12 || *day < 1 || *day > (row.b == 1 ? 10 : 30)) return std::nullopt;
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
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace quorvane::temporal::extract::detail
