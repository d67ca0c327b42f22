/*
 * Keeps the process-wide spawner, replacement timer and stop flag, each behind its own mutex.
 * Spawner and timer are copied out under their lock and used after its release. Nothing here
 * clears the stop flag, so once set it ends the real timer's current and later sleeps.
 */
#include "session/runtime.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorvane::session::runtime {
namespace {

std::mutex g_spawner_mutex;
Spawner g_spawner;  // guarded by g_spawner_mutex

std::mutex g_stop_mutex;
std::condition_variable g_stop_cv;
bool g_stopped = false;  // guarded by g_stop_mutex

class RealTimer final : public Timer {
 public:
  std::chrono::steady_clock::time_point monotonic() override { return std::chrono::steady_clock::now(); }
  void sleep_until_ms(std::uint64_t deadline_ms) override {
    const auto deadline = std::chrono::system_clock::time_point{} + std::chrono::milliseconds(deadline_ms);
    std::unique_lock lock(g_stop_mutex);
    // The predicate is tested before the first wait, so deadline 0 or an earlier stop returns at
    // once, and again after spurious wake-ups.
    g_stop_cv.wait_until(lock, deadline, [&] { return g_stopped || std::chrono::system_clock::now() >= deadline; });
  }
};

std::mutex g_timer_mutex;
std::shared_ptr<Timer> g_timer;  // guarded by g_timer_mutex; null means the real timer

const std::shared_ptr<Timer>& real_timer() {
  static const std::shared_ptr<Timer> instance = std::make_shared<RealTimer>();
  return instance;
}

}  // namespace

void set_spawner(Spawner spawner) {
  std::lock_guard lock(g_spawner_mutex);
  g_spawner = std::move(spawner);
}

bool inside_runtime() {
  std::lock_guard lock(g_spawner_mutex);
  return static_cast<bool>(g_spawner);
}

void spawn_detached(Task task) {
  Spawner spawner;
  {
    std::lock_guard lock(g_spawner_mutex);
    // Copied so the call happens outside the lock: a spawner that runs the task inline can then
    // re-enter these functions without deadlock.
    spawner = g_spawner;
  }
  if (spawner) {
    spawner(std::move(task));
    return;
  }
  std::thread(std::move(task)).detach();
}

std::shared_ptr<Timer> timer() {
  std::lock_guard lock(g_timer_mutex);
  if (g_timer) return g_timer;
  return real_timer();
}

void set_timer(std::shared_ptr<Timer> timer) {
  std::lock_guard lock(g_timer_mutex);
  g_timer = std::move(timer);
}

void stop_background() {
  {
    std::lock_guard lock(g_stop_mutex);
    // Set under the mutex, or a sleeper between its test and its wait could miss the notification.
    g_stopped = true;
  }
  g_stop_cv.notify_all();
}

}  // namespace quorvane::session::runtime

namespace quorvane::session::runtime {

bool background_stopped() {
  std::lock_guard lock(g_stop_mutex);
  return g_stopped;
}

}  // namespace quorvane::session::runtime
