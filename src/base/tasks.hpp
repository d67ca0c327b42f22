// Tasks on threads: an elastic thread pool (one task per request, and the pool for blocking work), a
// helper that runs a function there and hands back its result, and a set of tasks that can be reaped,
// joined with a deadline and aborted.
//
// Threads are never killed. "Aborting" a task cancels its token and forgets it; the task's owner
// revokes its output (for the stdio lines: by closing the output channel).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/cancel.hpp"
#include "base/channel.hpp"
#include "base/deadline.hpp"

namespace quorvane::base {

// An elastic pool: a job runs on an idle thread when there is one, else on a new thread (no upper
// bound). A thread that stays idle for `idle_timeout` exits.
class ThreadPool {
 public:
  using Job = std::move_only_function<void()>;

  explicit ThreadPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
  // Lets idle threads exit; jobs still queued or running finish on their threads, which are not waited for.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The process-wide pool: request tasks and blocking work. Never destroyed, so threads still running
  // when the process exits touch no destroyed state.
  static ThreadPool& global();

  // Runs `job` on a pool thread. An exception escaping the job is swallowed. Returns false when no
  // thread could be started and none is available (the job is dropped).
  bool submit(Job job);

  std::size_t thread_count() const;
  std::size_t idle_count() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// Result type of spawn_blocking for a function returning R (void becomes std::monostate).
template <class R>
using BlockingResult = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

// Runs `fn` on the pool and returns a receiver for its result. Wait on it with a token and/or deadline;
// RecvError::Closed means the function threw or could not be started.
template <class F>
auto spawn_blocking(F&& fn, ThreadPool& pool = ThreadPool::global())
    -> OneShotReceiver<BlockingResult<std::invoke_result_t<std::decay_t<F>&>>> {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  auto [tx, rx] = make_oneshot<BlockingResult<R>>();
  pool.submit([fn = std::forward<F>(fn), tx = std::move(tx)]() mutable {
    if constexpr (std::is_void_v<R>) {
      fn();
      tx.send(std::monostate{});
    } else {
      tx.send(fn());
    }
  });
  return std::move(rx);
}

// A set of running tasks, each with its own cancellation token. Thread-safe.
class TaskSet {
 public:
  using Task = std::move_only_function<void(const CancellationToken&)>;

  explicit TaskSet(ThreadPool& pool = ThreadPool::global());
  // Aborts whatever is left.
  ~TaskSet();
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;

  // Starts `task` on the pool with a fresh token, or with the given one. Returns false when the pool
  // could not run it (then the task is not in the set).
  bool spawn(Task task);
  bool spawn(CancellationToken token, Task task);

  // Removes every finished task without waiting; returns how many were removed.
  std::size_t reap();

  // Tasks in the set: running ones and finished ones not yet reaped.
  std::size_t size() const;
  bool empty() const { return size() == 0; }

  // Reaps tasks as they finish until the set is empty (true) or the deadline passes (false).
  bool join_until(std::chrono::steady_clock::time_point deadline);
  template <class Rep, class Period>
  bool join_for(std::chrono::duration<Rep, Period> d) {
    return join_until(deadline_after(d));
  }

  // Cancels the token of every task left and empties the set; returns how many were aborted. Their
  // threads run on until their code notices; nothing they do afterwards is waited for.
  std::size_t abort_all();

  struct Shared;

 private:
  ThreadPool& pool_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace quorvane::base
