/*
 * Pins down how CancellationToken behaves: copies share one state, cancellation travels from
 * parent to descendants but not back, callbacks run once, and waits end early. Callbacks live only
 * as long as the Registration that on_cancel returns, so the cases hold registrations in locals
 * and drop them on purpose to see the effect. Threaded cases join before the locals their lambdas
 * capture by reference go out of scope.
 */
#include "base/cancel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace quorvane::base {
namespace {

using namespace std::chrono_literals;

TEST(CancellationToken, CopiesShareStateAndCancelIsSticky) {
  CancellationToken token;
  CancellationToken copy = token;
  EXPECT_FALSE(copy.is_cancelled());
  token.cancel();
  token.cancel();
  EXPECT_TRUE(copy.is_cancelled());
  EXPECT_TRUE(copy == token);
  EXPECT_FALSE(CancellationToken() == token);
}

TEST(CancellationToken, ChildFollowsParentButNotTheOtherWay) {
  CancellationToken parent;
  auto child = parent.child();
  auto grandchild = child.child();
  auto sibling = parent.child();

  // Cancelling the middle of the chain shows both directions at once: the grandchild below
  // follows, the parent above and the sibling beside do not.
  child.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_FALSE(parent.is_cancelled());
  EXPECT_FALSE(sibling.is_cancelled());

  parent.cancel();
  EXPECT_TRUE(sibling.is_cancelled());
  // A child made from a cancelled parent starts cancelled.
  EXPECT_TRUE(parent.child().is_cancelled());
}

TEST(CancellationToken, DroppedChildrenDoNotKeepCallbacksOnTheParent) {
  CancellationToken parent;
  for (int i = 0; i < 1000; ++i) (void)parent.child();
  // The parent still cancels (and a live child with it) after many short-lived children.
  auto live = parent.child();
  parent.cancel();
  EXPECT_TRUE(live.is_cancelled());
}

TEST(CancellationToken, CallbackRunsOnceAndAtOnceWhenAlreadyCancelled) {
  CancellationToken token;
  int calls = 0;
  auto reg = token.on_cancel([&] { ++calls; });
  token.cancel();
  token.cancel();
  EXPECT_EQ(calls, 1);

  int late = 0;
  // No cancel() follows this registration, so the count of 1 can only come from on_cancel running
  // the callback itself.
  auto reg2 = token.on_cancel([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(CancellationToken, DestroyedRegistrationDoesNotRun) {
  CancellationToken token;
  int calls = 0;
  {
    auto reg = token.on_cancel([&] { ++calls; });
  }
  // The weights 1, 10 and 100 make the sum name the callbacks that ran: 10 is this one alone, 11
  // would add the scoped one and 110 the reset one.
  auto kept = token.on_cancel([&] { calls += 10; });
  auto reset = token.on_cancel([&] { calls += 100; });
  reset.reset();
  token.cancel();
  EXPECT_EQ(calls, 10);
}

TEST(CancellationToken, ParentCancellationRunsChildCallbacks) {
  CancellationToken parent;
  auto child = parent.child();
  std::atomic<int> calls{0};
  auto reg = child.on_cancel([&] { ++calls; });
  parent.cancel();
  EXPECT_EQ(calls.load(), 1);
}

TEST(CancellationToken, RegistrationDestructorWaitsForRunningCallback) {
  CancellationToken token;
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  auto reg = std::make_unique<CancellationToken::Registration>(token.on_cancel([&] {
    entered = true;
    // Keeps the callback running while the main thread reaches reg.reset(); a destructor that did
    // not wait would return with `finished` still false.
    std::this_thread::sleep_for(50ms);
    finished = true;
  }));
  std::thread canceller([&] { token.cancel(); });
  while (!entered) std::this_thread::yield();
  reg.reset();  // must block until the callback has returned
  EXPECT_TRUE(finished.load());
  canceller.join();
}

TEST(CancellationToken, WaitForAndSleepWithCancel) {
  CancellationToken token;
  EXPECT_FALSE(token.wait_for(1ms));
  // The two results have opposite senses: wait_for is true when cancelled, sleep_with_cancel is
  // true when the whole time was slept.
  EXPECT_TRUE(sleep_with_cancel(token, 1ms));

  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    token.cancel();
  });
  // Would take an hour without the cancellation.
  EXPECT_TRUE(token.wait_for(std::chrono::hours(1)));
  canceller.join();
  EXPECT_FALSE(sleep_with_cancel(token, std::chrono::hours(1)));

  CancellationToken parent;
  auto child = parent.child();
  // The cancel may land before or during the sleep below, and either order must give false.
  std::thread parent_canceller([&] { parent.cancel(); });
  EXPECT_FALSE(sleep_with_cancel(child, std::chrono::hours(1)));
  parent_canceller.join();
}

TEST(CancellationToken, ConcurrentCancelAndRegister) {
  for (int round = 0; round < 50; ++round) {
    CancellationToken token;
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    // Sized up front so that each thread assigns its own slot and the vector never reallocates
    // under them.
    std::vector<CancellationToken::Registration> regs(8);
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] { regs[i] = token.on_cancel([&] { ++calls; }); });
    }
    std::thread canceller([&] { token.cancel(); });
    for (auto& t : threads) t.join();
    canceller.join();
    // A callback registered before the cancel is run by it, a later one runs on registration;
    // whichever way the race falls, eight registrations give 8.
    EXPECT_EQ(calls.load(), 8);
  }
}

}  // namespace
}  // namespace quorvane::base
