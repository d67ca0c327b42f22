/*
 * Runs jobs on detached threads that start on demand and leave after an idle timeout, and groups
 * tasks so they can be awaited or cancelled together. TaskSet::spawn records an entry, then
 * submits a wrapper to the ThreadPool, which marks the entry done when the task ends. Both classes
 * keep their state and its mutex in a shared block: workers own the pool's block, while wrappers
 * hold the set's only weakly, so either object may go away while jobs run.
 */
#include "base/tasks.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace quorvane::base {

struct ThreadPool::Shared {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Job> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
  std::chrono::milliseconds idle_timeout;

  static void worker(std::shared_ptr<Shared> self) {
    std::unique_lock lock(self->mutex);
    for (;;) {
      if (!self->queue.empty()) {
        // Taken before `stopping` is looked at, so jobs already queued still run after the pool
        // object is gone.
        Job job = std::move(self->queue.front());
        self->queue.pop_front();
        lock.unlock();
        try {
          job();
        } catch (...) {
          // A task's failure is its own; the thread goes back to the pool.
        }
        job = nullptr;  // destroy what the job captured outside the lock
        lock.lock();
        continue;
      }
      if (self->stopping) break;
      ++self->idle;
      // The condition is tested once more at the timeout, so a job queued just then is still
      // taken. The lock is held from there until `threads` drops, so submit never counts on a
      // thread that is leaving.
      bool woken = self->cv.wait_for(lock, self->idle_timeout, [&] { return !self->queue.empty() || self->stopping; });
      --self->idle;
      if (!woken) break;
    }
    --self->threads;
  }
};

ThreadPool::ThreadPool(std::chrono::milliseconds idle_timeout) : shared_(std::make_shared<Shared>()) {
  shared_->idle_timeout = idle_timeout;
}

// Does not wait for the workers; each keeps the shared block alive through its own pointer.
ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->cv.notify_all();
}

ThreadPool& ThreadPool::global() {
  // Never deleted, so the pool stays usable during static destruction.
  static ThreadPool* pool = new ThreadPool();
  return *pool;
}

bool ThreadPool::submit(Job job) {
  std::unique_lock lock(shared_->mutex);
  // A woken thread counts as idle until it holds the lock and takes its job. With two idle
  // threads, two queued jobs are left to them and a third starts a new thread.
  shared_->queue.push_back(std::move(job));
  // Every idle thread will take one queued job; start a thread for the rest.
  if (shared_->queue.size() <= shared_->idle) {
    lock.unlock();
    shared_->cv.notify_one();
    return true;
  }
  try {
    // The new worker first blocks on the mutex held here, so it cannot lower `threads` before the
    // line below raises it.
    std::thread(Shared::worker, shared_).detach();
    ++shared_->threads;
    return true;
  } catch (const std::system_error&) {
    if (shared_->threads > 0) return true;  // an existing thread will get to it
    // The lock has been held since the push, so the last element is still this job.
    shared_->queue.pop_back();
    return false;
  }
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->threads;
}

std::size_t ThreadPool::idle_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->idle;
}

struct TaskSet::Shared {
  struct Entry {
    CancellationToken token;
    bool done = false;
  };
  mutable std::mutex mutex;
  std::condition_variable cv;
  std::map<std::uint64_t, Entry> tasks;
  std::uint64_t next_id = 1;

  std::size_t reap_locked() {
    return std::erase_if(tasks, [](const auto& kv) { return kv.second.done; });
  }
};

TaskSet::TaskSet(ThreadPool& pool) : pool_(pool), shared_(std::make_shared<Shared>()) {}

TaskSet::~TaskSet() { abort_all(); }

bool TaskSet::spawn(Task task) { return spawn(CancellationToken(), std::move(task)); }

bool TaskSet::spawn(CancellationToken token, Task task) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(shared_->mutex);
    id = shared_->next_id++;
    // Entered before the submit, because the task may finish before submit returns.
    shared_->tasks.emplace(id, Shared::Entry{token, false});
  }
  std::weak_ptr<Shared> weak = shared_;
  bool started = pool_.submit([weak, id, token = std::move(token), task = std::move(task)]() mutable {
    // Marking in a destructor makes a task that throws count as finished too.
    struct MarkDone {
      std::weak_ptr<Shared> weak;
      std::uint64_t id;
      ~MarkDone() {
        auto shared = weak.lock();
        if (!shared) return;
        {
          std::lock_guard lock(shared->mutex);
          auto it = shared->tasks.find(id);
          // The entry is gone if abort_all removed it while the task ran.
          if (it != shared->tasks.end()) it->second.done = true;
        }
        shared->cv.notify_all();
      }
    } mark{weak, id};
    task(token);
    task = nullptr;  // what the task holds is released before it counts as finished
  });
  if (!started) {
    std::lock_guard lock(shared_->mutex);
    shared_->tasks.erase(id);
  }
  return started;
}

std::size_t TaskSet::reap() {
  std::lock_guard lock(shared_->mutex);
  return shared_->reap_locked();
}

std::size_t TaskSet::size() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->tasks.size();
}

bool TaskSet::join_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(shared_->mutex);
  for (;;) {
    shared_->reap_locked();
    if (shared_->tasks.empty()) return true;
    if (shared_->cv.wait_until(lock, deadline) == std::cv_status::timeout) {
      // A task may have finished just as the wait timed out.
      shared_->reap_locked();
      return shared_->tasks.empty();
    }
  }
}

// Cancels without waiting. The set forgets these tasks, so a later join_until does not cover them.
std::size_t TaskSet::abort_all() {
  std::map<std::uint64_t, Shared::Entry> left;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->reap_locked();
    left.swap(shared_->tasks);
  }
  // Runs without the mutex, so tasks that end meanwhile can still lock it.
  for (auto& [id, entry] : left) entry.token.cancel();
  return left.size();
}

}  // namespace quorvane::base
