// Values of holidays: the day of a named holiday in the occurrence the row asks for.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "temporal/calendar.hpp"
#include "temporal/extract_internal.hpp"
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
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace quorvane::temporal::extract::detail
