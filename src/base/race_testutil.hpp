// Helpers for tests that race threads against each other: they make the order a test relies on explicit, so
// that its result holds for every schedule the threads may get.
#pragma once

#include <atomic>
#include <climits>

namespace quorvane::testutil {

// Counts the rounds of a thread that loops beside others, so that they can wait until it has really run.
// `finish` marks the thread as gone (call it on every way out, e.g. from a scope guard): waiters then stop
// waiting, so a thread that failed part-way never leaves the others blocked.
class RoundCounter {
 public:
  void round_done() {
    rounds_.fetch_add(1);
    rounds_.notify_all();
  }
  void finish() {
    rounds_.store(kFinished);
    rounds_.notify_all();
  }
  // Blocks until `n` rounds were done or the thread finished.
  void wait_for(int n) const {
    for (int seen = rounds_.load(); seen < n; seen = rounds_.load()) rounds_.wait(seen);
  }

 private:
  static constexpr int kFinished = INT_MAX;
  std::atomic<int> rounds_{0};
};

// Calls `RoundCounter::finish` when the scope ends, however the thread leaves it (a failed ASSERT returns).
class FinishOnExit {
 public:
  explicit FinishOnExit(RoundCounter& counter) : counter_(counter) {}
  FinishOnExit(const FinishOnExit&) = delete;
  FinishOnExit& operator=(const FinishOnExit&) = delete;
  ~FinishOnExit() { counter_.finish(); }

 private:
  RoundCounter& counter_;
};

}  // namespace quorvane::testutil
