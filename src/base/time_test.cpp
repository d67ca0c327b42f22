/*
 * Checks the text forms against fixed instants, and that an installed clock drives the
 * current-time text until the real one is restored.
 */
#include "base/time.hpp"

#include <gtest/gtest.h>

namespace quorvane::base {
namespace {

using namespace std::chrono;

// The cast is needed where the system clock's tick is coarser than a nanosecond.
SystemTime at(std::int64_t ns) { return SystemTime{duration_cast<SystemTime::duration>(nanoseconds(ns))}; }

TEST(Time, Rfc3339Forms) {
  // 2026-12-14T09:16:41Z
  const std::int64_t base = 1797239801LL * 1'000'000'000;
  EXPECT_EQ(format_rfc3339_millis(at(base + 123'456'789)), "2026-12-14T09:16:41.123Z");
  EXPECT_EQ(format_rfc3339_millis(at(base)), "2026-12-14T09:16:41.000Z");
  EXPECT_EQ(format_rfc3339_millis(at(0)), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(format_rfc3339_offset(at(base)), "2026-12-14T09:16:41+00:00");
  EXPECT_EQ(format_rfc3339_offset(at(base + 120'000'000)), "2026-12-14T09:16:41.120+00:00");
  EXPECT_EQ(format_rfc3339_offset(at(base + 123'456'000)), "2026-12-14T09:16:41.123456+00:00");
  EXPECT_EQ(format_rfc3339_offset(at(base + 123'456'789)), "2026-12-14T09:16:41.123456789+00:00");
  // The leap day of a century year that is divisible by 400.
  EXPECT_EQ(format_rfc3339_millis(at(951782400LL * 1'000'000'000)), "2000-02-29T00:00:00.000Z");
}

TEST(Time, ManualClockDrivesNow) {
  ManualClock mc(at(1797239801LL * 1'000'000'000));
  set_clock(&mc);
  EXPECT_EQ(now_rfc3339_millis(), "2026-12-14T09:16:41.000Z");
  mc.advance(milliseconds(1500));
  EXPECT_EQ(now_rfc3339_millis(), "2026-12-14T09:16:42.500Z");
  // `mc` is a local, so the real clock must be back before the test returns; otherwise the global
  // pointer would dangle.
  set_clock(nullptr);
  // A loose bound, ten years before the fixed instant, so the result hardly depends on the
  // machine's date.
  EXPECT_GT(clock().now(), at(1797239801LL * 1'000'000'000) - hours(24 * 365 * 10));
}

}  // namespace
}  // namespace quorvane::base
