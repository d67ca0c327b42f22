// Channels between threads: an unbounded multi-producer queue with counted senders, a one-shot value and
// a watched value. Every blocking receive can be bounded by a cancellation token and/or a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/cancel.hpp"
#include "base/deadline.hpp"

namespace quorvane::base {

// Why a receive returned without a value.
enum class RecvError {
  Closed,     // nothing more will ever arrive
  Empty,      // try_recv only: nothing queued right now
  Timeout,    // the deadline passed
  Cancelled,  // the token was cancelled
};

const char* to_string(RecvError error) noexcept;

namespace detail {

// Waits on `cv` (with `lock` held on its mutex) until `ready()` or the token/deadline fires.
// Returns nullopt when ready, else the reason it gave up.
template <class Ready>
std::optional<RecvError> wait_ready(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                                    const CancellationToken* token,
                                    std::optional<std::chrono::steady_clock::time_point> deadline, Ready ready) {
  if (ready()) return std::nullopt;
  if (token == nullptr) {
    while (!ready()) {
      if (!deadline) {
        cv.wait(lock);
      } else if (cv.wait_until(lock, *deadline) == std::cv_status::timeout && !ready()) {
        return RecvError::Timeout;
      }
    }
    return std::nullopt;
  }
  if (token->is_cancelled()) return RecvError::Cancelled;
  // The callback takes the mutex so that the notification cannot slip between a check and the wait.
  std::mutex* m = lock.mutex();
  lock.unlock();
  CancellationToken::Registration reg = token->on_cancel([m, &cv] {
    std::lock_guard g(*m);
    cv.notify_all();
  });
  lock.lock();
  std::optional<RecvError> result;
  while (!ready()) {
    if (token->is_cancelled()) {
      result = RecvError::Cancelled;
      break;
    }
    if (!deadline) {
      cv.wait(lock);
    } else if (cv.wait_until(lock, *deadline) == std::cv_status::timeout && !ready()) {
      result = token->is_cancelled() ? RecvError::Cancelled : RecvError::Timeout;
      break;
    }
  }
  // Unregister without holding the mutex: a callback running on another thread needs it to finish.
  lock.unlock();
  reg.reset();
  lock.lock();
  if (result && ready()) result.reset();
  return result;
}

template <class T>
struct ChannelShared {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool closed = false;         // close() was called: sends are dropped
  bool receiver_gone = false;  // the receiver was destroyed: sends are dropped
};

}  // namespace detail

template <class T>
class Receiver;

// A cheap, copyable sending handle of an unbounded channel. The channel's receiver ends once every
// sender is gone and the queue is empty. Sending never blocks.
template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : shared_(other.shared_) { acquire(); }
  Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      Sender copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // Queues `value`. Returns false (and drops the value) when the channel was closed, the receiver is
  // gone, or this sender was reset.
  bool send(T value) const {
    if (!shared_) return false;
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->closed || shared_->receiver_gone) return false;
      shared_->queue.push_back(std::move(value));
    }
    shared_->cv.notify_one();
    return true;
  }

  // True when sends are dropped.
  bool is_closed() const {
    if (!shared_) return true;
    std::lock_guard lock(shared_->mutex);
    return shared_->closed || shared_->receiver_gone;
  }

  // Gives up this handle (same as destroying it).
  void reset() { release(); }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<detail::ChannelShared<T>> shared) : shared_(std::move(shared)) { acquire(); }

  void acquire() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  void release() {
    if (!shared_) return;
    bool last = false;
    {
      std::lock_guard lock(shared_->mutex);
      last = --shared_->senders == 0;
    }
    if (last) shared_->cv.notify_all();
    shared_.reset();
  }

  std::shared_ptr<detail::ChannelShared<T>> shared_;
};

// The single receiving end of an unbounded channel (move-only).
template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      mark_gone();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { mark_gone(); }

  // Waits for the next value. nullopt once the channel has ended: no sender left (or closed) and
  // nothing queued.
  std::optional<T> recv() {
    auto r = recv_impl(nullptr, std::nullopt);
    if (r) return std::move(*r);
    return std::nullopt;
  }

  // Like recv(), but gives up when the token is cancelled or the deadline passes.
  std::expected<T, RecvError> recv(const CancellationToken& token) { return recv_impl(&token, std::nullopt); }
  std::expected<T, RecvError> recv_until(std::chrono::steady_clock::time_point deadline) {
    return recv_impl(nullptr, deadline);
  }
  std::expected<T, RecvError> recv_until(const CancellationToken& token,
                                         std::chrono::steady_clock::time_point deadline) {
    return recv_impl(&token, deadline);
  }

  // Takes a queued value without waiting: RecvError::Empty when none is queued but more may come.
  std::expected<T, RecvError> try_recv() {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->queue.empty()) return pop_locked();
    if (ended_locked()) return std::unexpected(RecvError::Closed);
    return std::unexpected(RecvError::Empty);
  }

  // Takes every queued value at once, waiting for at least one. Returns false when the channel has
  // ended (then `out` is left empty).
  bool recv_all(std::deque<T>& out) {
    std::unique_lock lock(shared_->mutex);
    shared_->cv.wait(lock, [&] { return !shared_->queue.empty() || ended_locked(); });
    if (shared_->queue.empty()) return false;
    out.swap(shared_->queue);
    return true;
  }

  // Closes the channel: every later send is dropped. Values already queued can still be received;
  // after them the receiver ends even while senders remain.
  void close() {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->closed = true;
    }
    shared_->cv.notify_all();
  }

  // Number of queued values right now.
  std::size_t queued() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->queue.size();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<detail::ChannelShared<T>> shared) : shared_(std::move(shared)) {}

  bool ended_locked() const { return shared_->closed || shared_->senders == 0; }
  T pop_locked() {
    T value = std::move(shared_->queue.front());
    shared_->queue.pop_front();
    return value;
  }
  std::expected<T, RecvError> recv_impl(const CancellationToken* token,
                                        std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(shared_->mutex);
    auto failed = detail::wait_ready(shared_->cv, lock, token, deadline,
                                     [&] { return !shared_->queue.empty() || ended_locked(); });
    if (failed) return std::unexpected(*failed);
    if (shared_->queue.empty()) return std::unexpected(RecvError::Closed);
    return pop_locked();
  }
  void mark_gone() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_gone = true;
      shared_->queue.clear();
    }
    shared_.reset();
  }

  std::shared_ptr<detail::ChannelShared<T>> shared_;
};

// A new unbounded channel: one sender (copy it for more producers) and its receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto shared = std::make_shared<detail::ChannelShared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

// ---------------------------------------------------------------------------------------------------------
// One-shot: a single value handed from one producer to one consumer.

namespace detail {
template <class T>
struct OneShotShared {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class OneShotReceiver;

template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      drop();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~OneShotSender() { drop(); }

  // Hands over the value; consumes the sender. Returns false when the receiver is already gone (or
  // the value was already sent).
  bool send(T value) {
    if (!shared_) return false;
    bool delivered = false;
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver_gone && !shared_->value) {
        shared_->value.emplace(std::move(value));
        delivered = true;
      }
      shared_->sender_gone = true;
    }
    shared_->cv.notify_all();
    shared_.reset();
    return delivered;
  }

  bool is_closed() const {
    if (!shared_) return true;
    std::lock_guard lock(shared_->mutex);
    return shared_->receiver_gone;
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_oneshot();
  explicit OneShotSender(std::shared_ptr<detail::OneShotShared<T>> s) : shared_(std::move(s)) {}
  void drop() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->sender_gone = true;
    }
    shared_->cv.notify_all();
    shared_.reset();
  }
  std::shared_ptr<detail::OneShotShared<T>> shared_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    if (this != &other) {
      drop();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~OneShotReceiver() { drop(); }

  // Waits for the value. RecvError::Closed when the sender went away without sending.
  std::expected<T, RecvError> wait(const CancellationToken& token) { return wait_impl(&token, std::nullopt); }
  std::expected<T, RecvError> wait_until(std::chrono::steady_clock::time_point deadline) {
    return wait_impl(nullptr, deadline);
  }
  std::expected<T, RecvError> wait_until(const CancellationToken& token,
                                         std::chrono::steady_clock::time_point deadline) {
    return wait_impl(&token, deadline);
  }
  template <class Rep, class Period>
  std::expected<T, RecvError> wait_for(std::chrono::duration<Rep, Period> d) {
    return wait_until(deadline_after(d));
  }
  std::expected<T, RecvError> try_recv() {
    if (!shared_) return std::unexpected(RecvError::Closed);
    std::lock_guard lock(shared_->mutex);
    if (shared_->value) return take_locked();
    return std::unexpected(shared_->sender_gone ? RecvError::Closed : RecvError::Empty);
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_oneshot();
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotShared<T>> s) : shared_(std::move(s)) {}

  T take_locked() {
    T v = std::move(*shared_->value);
    shared_->value.reset();
    shared_->sender_gone = true;  // a one-shot yields its value once
    return v;
  }
  std::expected<T, RecvError> wait_impl(const CancellationToken* token,
                                        std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!shared_) return std::unexpected(RecvError::Closed);
    std::unique_lock lock(shared_->mutex);
    auto failed = detail::wait_ready(shared_->cv, lock, token, deadline,
                                     [&] { return shared_->value.has_value() || shared_->sender_gone; });
    if (failed) return std::unexpected(*failed);
    if (!shared_->value) return std::unexpected(RecvError::Closed);
    return take_locked();
  }
  void drop() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_gone = true;
    shared_->value.reset();
  }

  std::shared_ptr<detail::OneShotShared<T>> shared_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto s = std::make_shared<detail::OneShotShared<T>>();
  return {OneShotSender<T>(s), OneShotReceiver<T>(s)};
}

// ---------------------------------------------------------------------------------------------------------
// Watch: a shared current value that readers can wait on for changes. Copyable handle.

template <class T>
class Watch {
 public:
  explicit Watch(T initial = T{}) : shared_(std::make_shared<Shared>(std::move(initial))) {}

  // Replaces the value and wakes every waiter.
  void set(T value) {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->value = std::move(value);
      ++shared_->version;
    }
    shared_->cv.notify_all();
  }

  // The current value and its version (incremented by every set).
  std::pair<T, std::uint64_t> get() const {
    std::lock_guard lock(shared_->mutex);
    return {shared_->value, shared_->version};
  }
  T value() const { return get().first; }

  // Waits until the version differs from `seen`, then returns the new value and version.
  std::expected<std::pair<T, std::uint64_t>, RecvError> wait_changed(
      std::uint64_t seen, const CancellationToken& token,
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) const {
    std::unique_lock lock(shared_->mutex);
    auto failed = detail::wait_ready(shared_->cv, lock, &token, deadline, [&] { return shared_->version != seen; });
    if (failed) return std::unexpected(*failed);
    return std::pair<T, std::uint64_t>{shared_->value, shared_->version};
  }

  // Waits until `pred(value)` holds and returns that value.
  template <class Pred>
  std::expected<T, RecvError> wait_for_value(
      Pred pred, const CancellationToken& token,
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) const {
    std::unique_lock lock(shared_->mutex);
    auto failed = detail::wait_ready(shared_->cv, lock, &token, deadline,
                                     [&] { return static_cast<bool>(pred(std::as_const(shared_->value))); });
    if (failed) return std::unexpected(*failed);
    return shared_->value;
  }

 private:
  struct Shared {
    explicit Shared(T v) : value(std::move(v)) {}
    mutable std::mutex mutex;
    std::condition_variable cv;
    T value;
    std::uint64_t version = 0;
  };
  std::shared_ptr<Shared> shared_;
};

// ---------------------------------------------------------------------------------------------------------
// The line writer: the one consumer of a channel of ready-made lines, writing each line and "\n" to a
// file descriptor. Lines come out whole and in queue order; a failed write loses its lines and the
// writer goes on. It ends when the channel ends (every sender gone, or closed, and the queue empty).

using LineSender = Sender<std::string>;
using LineReceiver = Receiver<std::string>;

class LineWriter {
 public:
  // Starts the writer thread on `fd` (not owned).
  LineWriter(LineReceiver receiver, int fd);
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;
  ~LineWriter();  // joins

  // Closes the channel (later sends are dropped) without waiting.
  void close();
  // Waits until every queued line is written and the channel has ended.
  void join();

 private:
  LineReceiver receiver_;
  std::thread thread_;
};

}  // namespace quorvane::base
