/*
 * Checks the paging arithmetic at its numeric limits and the outcomes of a cancellable operation
 * racing its token. The paging tests are pure calls on fixed numbers. The race tests steer the
 * order of events with tokens and one-shot channels, from no token at all to a token and a result
 * that are both ready.
 */
#include "cli_core/handler/session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/channel.hpp"

namespace quorvane::cli_core::handler::session {
namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(SessionPaging, SaturatesInsteadOfWrapping) {
  struct Case {
    std::uint64_t page, per_page;
    std::size_t total, begin, end;
  };
  // Row {3, 2, 5, 4, 5}: page 3 starts at (3 - 1) * 2 = 4, and its end, 6, is clipped to the
  // total, 5. A page past the last entry gives begin and end both equal to the total.
  const Case cases[] = {
      {1, 20, 5, 0, 5},      {2, 2, 5, 2, 4},
      {3, 2, 5, 4, 5},       {4, 2, 5, 5, 5},
      {1, 0, 5, 0, 0},       {0, 2, 5, 0, 2},  // page 0 reads as page 1
      {kMax, kMax, 5, 5, 5}, {kMax, 1, 5, 5, 5},
      {2, kMax, 5, 5, 5},    {(kMax / 2) + 2, 2, 5, 5, 5},  // (page - 1) * per_page would wrap to 2
      {1, kMax, 5, 0, 5},    {1, 20, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.page << " " << c.per_page << " " << c.total);
    const PageRange r = page_range(c.page, c.per_page, c.total);
    EXPECT_EQ(r.begin, c.begin);
    EXPECT_EQ(r.end, c.end);
  }
}

TEST(SessionPaging, WindowClipsToTheEntries) {
  EXPECT_EQ(window(2, 1, 5).begin, 2u);
  EXPECT_EQ(window(2, 1, 5).end, 3u);
  // A plain offset + limit would wrap here: 4 plus the 64-bit maximum comes to 3, an end before
  // the begin.
  EXPECT_EQ(window(4, kMax, 5).end, 5u);
  EXPECT_EQ(window(kMax, kMax, 5).begin, 5u);
  EXPECT_EQ(window(9, 1, 5).end, 5u);
}

TEST(CancellableRace, NoTokenRunsInline) {
  const auto caller = std::this_thread::get_id();
  auto r = run_cancellable<std::thread::id>(std::nullopt, [] { return std::this_thread::get_id(); });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, caller);
}

TEST(CancellableRace, TokenCancelledBeforehandStartsNothing) {
  base::CancellationToken token;
  token.cancel();
  // Atomic because an operation started under a token runs on another thread.
  std::atomic<bool> ran{false};
  auto r = run_cancellable<int>(token, [&ran] {
    ran = true;
    return 1;
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), RaceLoss::Cancelled);
  EXPECT_EQ(race_loss_text(r.error()), "request cancelled");
  EXPECT_FALSE(ran);
}

TEST(CancellableRace, CancellationAbandonsARunningOperation) {
  base::CancellationToken token;
  auto [release_tx, release_rx] = base::make_oneshot<int>();
  auto [done_tx, done_rx] = base::make_oneshot<int>();
  // The 20 ms delay lets run_cancellable pass its first look at the token; a token fired before
  // that would keep the operation from starting, and done_rx would get no value.
  std::thread canceller([token] {
    std::this_thread::sleep_for(20ms);
    token.cancel();
  });
  auto r = run_cancellable<int>(token, [rx = std::move(release_rx), tx = std::move(done_tx)]() mutable {
    auto v = rx.wait_for(30s);  // blocks until the test releases it
    // The fallbacks tell failures apart: -1 means the release never reached the operation, 0 below
    // means the operation never reported back.
    tx.send(v.value_or(-1));
    return 7;
  });
  canceller.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), RaceLoss::Cancelled);
  // The abandoned operation still runs to its end on its own thread.
  release_tx.send(5);
  EXPECT_EQ(done_rx.wait_for(30s).value_or(0), 5);
}

TEST(CancellableRace, OperationFirstGivesItsValue) {
  base::CancellationToken token;
  // The token never fires, so no coin is flipped and the result is fixed.
  auto r = run_cancellable<int>(token, [] { return 42; });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 42);
}

TEST(CancellableRace, BothReadyEitherMayWin) {
  // With the token already fired once the operation has finished, both outcomes occur.
  bool saw_value = false;
  bool saw_cancel = false;
  // The winner of a round is random, so rounds repeat until both outcomes were seen, at most 200
  // times.
  for (int i = 0; i < 200 && !(saw_value && saw_cancel); ++i) {
    base::CancellationToken token;
    auto r = run_cancellable<int>(token, [token] {
      token.cancel();
      return 1;
    });
    (r ? saw_value : saw_cancel) = true;
  }
  EXPECT_TRUE(saw_value);
  EXPECT_TRUE(saw_cancel);
}

}  // namespace
}  // namespace quorvane::cli_core::handler::session
