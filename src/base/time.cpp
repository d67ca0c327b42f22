/*
 * Turns time points into UTC text and keeps the process-wide clock behind an atomic pointer. Both
 * formatters go through split, which cuts a time into calendar fields, and date_time, which prints
 * the part they share; they differ only in fraction and suffix. The text for the current time is
 * read through clock(), so an installed clock decides it.
 */
#include "base/time.hpp"

#include <fmt/core.h>

namespace quorvane::base {
namespace {

const SystemClock kSystemClock;
std::atomic<const Clock*> g_clock{nullptr};

struct Parts {
  int year;
  unsigned month, day, hour, minute, second;
  std::int64_t nanos;
};

Parts split(SystemTime t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  // Division truncates toward zero, so times before 1970 are shifted down to keep the fraction
  // non-negative: -1 ns gives secs 0 and frac -1, then secs -1 and frac 999'999'999. The day split
  // below does likewise, giving 1969-12-31T23:59:59.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  return Parts{static_cast<int>(ymd.year()),
               static_cast<unsigned>(ymd.month()),
               static_cast<unsigned>(ymd.day()),
               static_cast<unsigned>(rem / 3600),
               static_cast<unsigned>(rem / 60 % 60),
               static_cast<unsigned>(rem % 60),
               frac};
}

std::string date_time(const Parts& p) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", p.year, p.month, p.day, p.hour, p.minute, p.second);
}

}  // namespace

const Clock& clock() {
  const Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : kSystemClock;
}

// The release store pairs with the acquire load in clock(): a thread that sees the pointer also
// sees the clock built behind it.
void set_clock(const Clock* c) { g_clock.store(c, std::memory_order_release); }

std::string format_rfc3339_millis(SystemTime t) {
  Parts p = split(t);
  return fmt::format("{}.{:03}Z", date_time(p), p.nanos / 1'000'000);
}

std::string format_rfc3339_offset(SystemTime t) {
  Parts p = split(t);
  std::string out = date_time(p);
  // Zeros are dropped only in groups of three: 120'000'000 prints ".120", not ".12".
  if (p.nanos == 0) {
  } else if (p.nanos % 1'000'000 == 0) {
    out += fmt::format(".{:03}", p.nanos / 1'000'000);
  } else if (p.nanos % 1'000 == 0) {
    out += fmt::format(".{:06}", p.nanos / 1'000);
  } else {
    out += fmt::format(".{:09}", p.nanos);
  }
  out += "+00:00";
  return out;
}

std::string now_rfc3339_millis() { return format_rfc3339_millis(clock().now()); }

std::int64_t unix_millis(SystemTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace quorvane::base
