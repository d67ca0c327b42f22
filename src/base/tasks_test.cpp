#include "base/tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace quorvane::base {
namespace {

using namespace std::chrono_literals;

TEST(ThreadPool, ReusesIdleThreadsAndGrowsWithoutBound) {
  ThreadPool pool(std::chrono::seconds(30));
  // 32 jobs that all block until released need 32 threads at once.
  std::atomic<int> started{0};
  CancellationToken release;
  for (int i = 0; i < 32; ++i) {
    ASSERT_TRUE(pool.submit([&] {
      ++started;
      release.wait_for(std::chrono::minutes(1));
    }));
  }
  while (started < 32) std::this_thread::yield();
  EXPECT_EQ(pool.thread_count(), 32u);
  release.cancel();
  while (pool.idle_count() < 32) std::this_thread::yield();
  // Idle threads take the next jobs: no new thread.
  std::atomic<int> done{0};
  for (int i = 0; i < 10; ++i) pool.submit([&] { ++done; });
  while (done < 10) std::this_thread::yield();
  EXPECT_EQ(pool.thread_count(), 32u);
}

TEST(ThreadPool, IdleThreadsExit) {
  ThreadPool pool(5ms);
  std::atomic<bool> ran{false};
  pool.submit([&] { ran = true; });
  while (!ran) std::this_thread::yield();
  while (pool.thread_count() != 0) std::this_thread::sleep_for(1ms);
  // The pool still works after its threads have gone.
  auto rx = spawn_blocking([] { return 41 + 1; }, pool);
  EXPECT_EQ(rx.wait(CancellationToken()).value(), 42);
}

TEST(SpawnBlocking, ReturnsResultsVoidAndFailures) {
  auto value = spawn_blocking([] { return std::string("done"); });
  EXPECT_EQ(value.wait(CancellationToken()).value(), "done");

  std::atomic<bool> ran{false};
  auto unit = spawn_blocking([&] { ran = true; });
  EXPECT_TRUE(unit.wait(CancellationToken()).has_value());
  EXPECT_TRUE(ran);

  auto thrown = spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_EQ(thrown.wait(CancellationToken()).error(), RecvError::Closed);

  CancellationToken gate;
  auto slow = spawn_blocking([gate] { return gate.wait_for(std::chrono::minutes(1)); });
  EXPECT_EQ(slow.wait_for(5ms).error(), RecvError::Timeout);
  gate.cancel();
  EXPECT_EQ(slow.wait(CancellationToken()).value(), true);
}

TEST(TaskSet, ReapsFinishedTasksAndJoins) {
  TaskSet set;
  std::atomic<int> done{0};
  for (int i = 0; i < 8; ++i) set.spawn([&](const CancellationToken&) { ++done; });
  EXPECT_TRUE(set.join_for(std::chrono::minutes(1)));
  EXPECT_EQ(done.load(), 8);
  EXPECT_EQ(set.size(), 0u);

  CancellationToken release;
  set.spawn([&](const CancellationToken&) { release.wait_for(std::chrono::minutes(1)); });
  set.spawn([](const CancellationToken&) {});
  while (set.reap() == 0) std::this_thread::yield();  // the quick one
  EXPECT_EQ(set.size(), 1u);                          // the blocked one stays until it finishes
  release.cancel();
  EXPECT_TRUE(set.join_for(std::chrono::minutes(1)));
  EXPECT_TRUE(set.empty());
}

TEST(TaskSet, JoinDeadlineThenAbortCancelsLeftoversAndRevokesTheirOutput) {
  auto [tx, rx] = make_channel<std::string>();
  TaskSet set;
  CancellationToken stuck_token;
  // A task that ignores its token for a while, then tries to write once more. It may outlive this
  // test, so it holds only copies.
  CancellationToken unblock;
  set.spawn(stuck_token, [unblock, tx = tx](const CancellationToken&) {
    tx.send("before");
    unblock.wait_for(std::chrono::minutes(1));
    tx.send("after abort");
  });
  // A task that stops on its token.
  set.spawn([tx = tx](const CancellationToken& token) {
    tx.send("waiting");
    token.wait_for(std::chrono::minutes(1));
  });
  set.spawn([tx = tx](const CancellationToken&) { tx.send("quick"); });
  tx.reset();

  // The quick task finishes on its own; the other two outlive any deadline. Wait (bounded) for the quick
  // one rather than assuming it ran within a fixed time on a loaded machine.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (set.size() > 2u && std::chrono::steady_clock::now() < give_up) {
    set.join_until(std::chrono::steady_clock::now() + 10ms);
  }
  EXPECT_FALSE(set.join_until(std::chrono::steady_clock::now() + 20ms));
  EXPECT_EQ(set.size(), 2u);
  // The two long tasks may not have been scheduled yet: take their first lines before the abort, so
  // that closing the output below drops only what they send after it.
  std::multiset<std::string> lines;
  while (lines.size() < 3u) {
    auto line = rx.recv_until(give_up);
    if (!line) break;
    lines.insert(*line);
  }
  EXPECT_EQ(set.abort_all(), 2u);
  EXPECT_TRUE(set.empty());
  EXPECT_TRUE(stuck_token.is_cancelled());
  rx.close();  // revoke the output of everything left running
  unblock.cancel();

  while (auto line = rx.recv()) lines.insert(*line);
  EXPECT_EQ(lines, (std::multiset<std::string>{"before", "waiting", "quick"}));
}

TEST(TaskSet, ThrowingTaskCountsAsFinished) {
  TaskSet set;
  set.spawn([](const CancellationToken&) { throw std::runtime_error("task failed"); });
  EXPECT_TRUE(set.join_for(std::chrono::minutes(1)));
}

}  // namespace
}  // namespace quorvane::base
