// Seams of the session store towards the process: the task spawner of the asynchronous runtime and the
// clocks. The stdio runtime installs its spawner at start-up; tests install their own spawner and clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace quorvane::session::runtime {

using Task = std::function<void()>;
using Spawner = std::function<void(Task)>;

// Installs the spawner of the asynchronous runtime (or removes it with an empty function). Once one is
// installed, `inside_runtime()` is true and background work of the store runs through it.
void set_spawner(Spawner spawner);

// Whether a runtime spawner is installed: stores built outside the runtime start no background task.
bool inside_runtime();

// Runs `task` detached: through the installed spawner, else on a detached thread of its own.
void spawn_detached(Task task);

// Time of the store beyond the wall clock (which is base::clock()): the monotonic clock that ages the caches,
// and the sleeps of the background deletion tasks. Tests replace it to drive time.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual std::chrono::steady_clock::time_point monotonic() = 0;
  // Blocks until the wall clock reaches `deadline_ms` (milliseconds since the epoch) or the background
  // work is stopped (`stop_background`), whichever comes first.
  virtual void sleep_until_ms(std::uint64_t deadline_ms) = 0;
};

// The timer in force: the real one unless a test replaced it.
std::shared_ptr<Timer> timer();
// Replaces the process-wide timer; an empty pointer restores the real one. For tests.
void set_timer(std::shared_ptr<Timer> timer);

// Wakes every background sleeper and makes later sleeps return at once (process shut-down).
void stop_background();
// Whether `stop_background` was called.
bool background_stopped();

}  // namespace quorvane::session::runtime
