// Hierarchical cancellation tokens.
//
// A `CancellationToken` is a cheap, copyable handle on shared state: every copy observes and triggers the
// same cancellation. `child()` makes a token that is cancelled together with its parent (but cancelling the
// child leaves the parent alone). Cancellation is one-way and sticky.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/deadline.hpp"
namespace quorvane::base {

class CancellationToken {
 public:
  struct State;

  // Unregisters a callback installed with `on_cancel` when destroyed. If the callback is running on
  // another thread at that moment, the destructor waits for it to return, so whatever the callback
  // captured may be destroyed right after the registration. Move-only; a default one holds nothing.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

    // Unregisters now (same as destroying it).
    void reset();

   private:
    friend class CancellationToken;
    Registration(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    std::weak_ptr<State> state_;
    std::uint64_t id_ = 0;
  };

  // A fresh, uncancelled root token.
  CancellationToken();

  // A token cancelled whenever this one is. Cancelling the child does not cancel this token.
  [[nodiscard]] CancellationToken child() const;

  // Cancels this token and all its children; runs every registered callback once. Idempotent.
  void cancel() const;

  [[nodiscard]] bool is_cancelled() const noexcept;

  // Registers `callback` to run once when the token is cancelled. If it is already cancelled the callback
  // runs at once, on the calling thread. The callback may run on any thread and must not block; it must
  // not destroy its own registration.
  [[nodiscard]] Registration on_cancel(std::function<void()> callback) const;

  // Waits until the token is cancelled or the time has passed. Returns true when cancelled.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> duration) const {
    return wait_until(deadline_after(duration));
  }
  bool wait_until(std::chrono::steady_clock::time_point deadline) const;

  // True when both handles share the same state.
  friend bool operator==(const CancellationToken& a, const CancellationToken& b) noexcept {
    return a.state_ == b.state_;
  }

 private:
  explicit CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Sleeps for `duration` unless the token is cancelled first. Returns false when cancelled (also when it
// was cancelled before the call), true when the full time has passed.
template <class Rep, class Period>
bool sleep_with_cancel(const CancellationToken& token, std::chrono::duration<Rep, Period> duration) {
  return !token.wait_for(duration);
}

}  // namespace quorvane::base
