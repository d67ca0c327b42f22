// Deadlines from durations that callers choose: the sum saturates at the clock's ends instead of
// overflowing, so a time-out too large for the clock means "no limit in practice" rather than a
// deadline that wrapped into the past (and ended the wait at once).
#pragma once

#include <chrono>
#include <cmath>
#include <limits>
#include <type_traits>

namespace quorvane::base {

// `d` in whole ticks of `To` (rounded up), held within To's range; NaN and +infinity give To::max().
template <class To, class Rep, class Period>
To saturating_duration_cast(std::chrono::duration<Rep, Period> d) {
  static_assert(std::is_integral_v<typename To::rep>, "a duration with whole ticks");
  // Long double holds every tick count of a 64-bit duration exactly, and converting into it cannot
  // overflow, so the range test is exact.
  using Ticks = std::chrono::duration<long double, typename To::period>;
  const long double ticks = std::ceil(std::chrono::duration_cast<Ticks>(d).count());
  constexpr auto hi = static_cast<long double>(std::numeric_limits<typename To::rep>::max());
  constexpr auto lo = static_cast<long double>(std::numeric_limits<typename To::rep>::min());
  if (!(ticks < hi)) return To::max();
  if (ticks <= lo) return To::min();
  return To(static_cast<typename To::rep>(ticks));
}

// `start + d`, held within the clock's range.
template <class Clock, class Dur, class Rep, class Period>
std::chrono::time_point<Clock, Dur> saturating_deadline(std::chrono::time_point<Clock, Dur> start,
                                                        std::chrono::duration<Rep, Period> d) {
  using TimePoint = std::chrono::time_point<Clock, Dur>;
  const Dur step = saturating_duration_cast<Dur>(d);
  const Dur since = start.time_since_epoch();
  if (step > Dur::zero() && since > Dur::max() - step) return TimePoint::max();
  if (step < Dur::zero() && since < Dur::min() - step) return TimePoint::min();
  return start + step;
}

// `d` from now on the steady clock, held within its range.
template <class Rep, class Period>
std::chrono::steady_clock::time_point deadline_after(std::chrono::duration<Rep, Period> d) {
  return saturating_deadline(std::chrono::steady_clock::now(), d);
}

}  // namespace quorvane::base
