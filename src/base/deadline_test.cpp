/*
 * Checks that deadline sums and duration casts clamp to the limits of the target type instead of
 * wrapping round, and that waits built on them really wait. The first two tests compare computed
 * values at and near the limits. The last runs two waits with enormous limits, which a second
 * thread has to end after 200 ms.
 */
#include "base/deadline.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <thread>

#include "base/cancel.hpp"
#include "base/channel.hpp"

namespace quorvane::base {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

TEST(Deadline, SumsBeyondTheClockSaturate) {
  const Steady::time_point now = Steady::now();
  // Ten billion seconds fit in milliseconds but not in the clock's nanoseconds.
  EXPECT_EQ(saturating_deadline(now, milliseconds(10'000'000'000'000)), Steady::time_point::max());
  EXPECT_EQ(saturating_deadline(now, std::chrono::hours::max()), Steady::time_point::max());
  EXPECT_EQ(saturating_deadline(now, Seconds(1e300)), Steady::time_point::max());
  EXPECT_EQ(saturating_deadline(now, Seconds(std::numeric_limits<double>::infinity())), Steady::time_point::max());
  // NaN fails ordered comparisons, so a plain range check would let it through to an undefined
  // integer conversion; the expected answer is the latest time.
  EXPECT_EQ(saturating_deadline(now, Seconds(std::numeric_limits<double>::quiet_NaN())), Steady::time_point::max());
  EXPECT_EQ(saturating_deadline(now, std::chrono::duration<std::uint64_t>(std::numeric_limits<std::uint64_t>::max())),
            Steady::time_point::max());
  // The exact sum lies one second below the clock's minimum, so the clamp has to work at the low
  // end too.
  EXPECT_EQ(saturating_deadline(Steady::time_point::min() + 1s, -2s), Steady::time_point::min());
  // Just inside the range, and ordinary sums, stay exact.
  const auto room = Steady::time_point::max() - now;
  EXPECT_EQ(saturating_deadline(now, room), Steady::time_point::max());
  EXPECT_EQ(saturating_deadline(now, room - 1ns), Steady::time_point::max() - 1ns);
  EXPECT_EQ(saturating_deadline(now, 1500ms), now + 1500ms);
  EXPECT_EQ(saturating_deadline(now, -3s), now - 3s);
}

TEST(Deadline, DurationCastRoundsUpAndSaturates) {
  // 0.0011 s is 1.1 ms; truncating to 1 ms would end a wait early.
  EXPECT_EQ(saturating_duration_cast<milliseconds>(Seconds(0.0011)), 2ms);
  EXPECT_EQ(saturating_duration_cast<milliseconds>(Seconds(1e10)), milliseconds(10'000'000'000'000));
  EXPECT_EQ(saturating_duration_cast<milliseconds>(Seconds(1e300)), milliseconds::max());
  EXPECT_EQ(saturating_duration_cast<milliseconds>(Seconds(-1e300)), milliseconds::min());
  EXPECT_EQ(saturating_duration_cast<std::chrono::nanoseconds>(std::chrono::hours::max()),
            std::chrono::nanoseconds::max());
}

TEST(Deadline, HugeWaitsWaitInsteadOfEndingAtOnce) {
  // A wrapped deadline would lie in the past and end these waits at once with "timed out".
  CancellationToken token;
  // The thread holds a copy of the token, so cancelling the copy must wake the waiter on the
  // original.
  std::jthread canceller([token] {
    std::this_thread::sleep_for(200ms);
    token.cancel();
  });
  EXPECT_TRUE(token.wait_for(std::chrono::hours::max()));

  auto [tx, rx] = make_oneshot<int>();
  std::jthread sender([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(200ms);
    tx.send(7);
  });
  auto got = rx.wait_for(std::chrono::duration<double>(1e300));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 7);
}

}  // namespace
}  // namespace quorvane::base
