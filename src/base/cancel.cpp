/*
 * Cancelling sets a flag, wakes waiters and then runs the callbacks one at a time with the mutex
 * released. Token copies share one State, while registrations refer to it weakly. A child is tied
 * to its parent by an ordinary callback, so cancellation passes down through the same path.
 */
#include "base/cancel.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace quorvane::base {

struct CancellationToken::State {
  std::mutex mutex;
  std::condition_variable cv;
  std::atomic<bool> cancelled{false};
  std::uint64_t next_id = 1;
  // Ids grow, so the map's order runs callbacks in the order they were registered.
  std::map<std::uint64_t, std::function<void()>> callbacks;
  // The callback `cancel` is running right now (0 when none) and the thread running it, so that a
  // registration destroyed concurrently can wait for it to finish.
  std::uint64_t running_id = 0;
  std::thread::id running_thread;
  // A child's link to its parent: unregistered when the child's state goes away, so a long-lived
  // parent does not collect dead children.
  Registration parent_link;

  void cancel() {
    std::unique_lock lock(mutex);
    if (cancelled.load(std::memory_order_relaxed)) return;
    // Set under the mutex so that a waiter cannot miss the wake-up between its check and its
    // sleep. The release pairs with the acquire in is_cancelled, which takes no lock.
    cancelled.store(true, std::memory_order_release);
    cv.notify_all();
    running_thread = std::this_thread::get_id();
    while (!callbacks.empty()) {
      // Taken out of the map before it runs, so it cannot run twice. The lock is dropped for the
      // call so that the callback may use this token itself.
      auto node = callbacks.extract(callbacks.begin());
      running_id = node.key();
      lock.unlock();
      node.mapped()();
      lock.lock();
      running_id = 0;
      cv.notify_all();
    }
  }

  void unregister(std::uint64_t id) {
    std::unique_lock lock(mutex);
    if (callbacks.erase(id) != 0) return;
    // Waiting on the thread that runs the callback would deadlock, since the callback could not
    // return.
    if (running_id == id && running_thread != std::this_thread::get_id()) {
      cv.wait(lock, [&] { return running_id != id; });
    }
  }
};

CancellationToken::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancellationToken::Registration& CancellationToken::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CancellationToken::Registration::~Registration() { reset(); }

void CancellationToken::Registration::reset() {
  if (id_ == 0) return;
  if (auto state = state_.lock()) state->unregister(id_);
  state_.reset();
  id_ = 0;
}

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

CancellationToken CancellationToken::child() const {
  auto child_state = std::make_shared<State>();
  std::weak_ptr<State> weak = child_state;
  // The weak pointer keeps the parent from holding the child alive. If the parent is already
  // cancelled, the callback runs at once and the child starts out cancelled.
  child_state->parent_link = on_cancel([weak] {
    if (auto s = weak.lock()) s->cancel();
  });
  return CancellationToken(std::move(child_state));
}

void CancellationToken::cancel() const { state_->cancel(); }

bool CancellationToken::is_cancelled() const noexcept { return state_->cancelled.load(std::memory_order_acquire); }

CancellationToken::Registration CancellationToken::on_cancel(std::function<void()> callback) const {
  {
    // Check and insertion share one lock: a callback is either in the map before the flag is set,
    // and cancel runs it, or it sees the flag and runs below, outside the lock.
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled.load(std::memory_order_relaxed)) {
      auto id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(callback));
      return Registration(state_, id);
    }
  }
  callback();
  return Registration();
}

bool CancellationToken::wait_until(std::chrono::steady_clock::time_point deadline) const {
  if (is_cancelled()) return true;
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_until(lock, deadline, [&] { return state_->cancelled.load(std::memory_order_relaxed); });
}

}  // namespace quorvane::base
