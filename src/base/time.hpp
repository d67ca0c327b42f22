// Wall-clock time: a clock seam that tests can drive, and the UTC text forms the system writes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace quorvane::base {

using SystemTime = std::chrono::system_clock::time_point;

// Source of the current wall-clock time. Implementations must be safe to call from any thread.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual SystemTime now() const = 0;
};

// The real clock.
class SystemClock final : public Clock {
 public:
  SystemTime now() const override { return std::chrono::system_clock::now(); }
};

// A clock that only moves when told to; thread-safe.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(SystemTime start = SystemTime{}) : ns_(to_ns(start)) {}
  SystemTime now() const override {
    return SystemTime{std::chrono::duration_cast<SystemTime::duration>(
        std::chrono::nanoseconds(ns_.load(std::memory_order_acquire)))};
  }
  void set(SystemTime t) { ns_.store(to_ns(t), std::memory_order_release); }
  void advance(std::chrono::nanoseconds d) { ns_.fetch_add(d.count(), std::memory_order_acq_rel); }

 private:
  static std::int64_t to_ns(SystemTime t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  }
  std::atomic<std::int64_t> ns_;
};

// The process-wide clock: the real clock unless a test installed another one.
const Clock& clock();
// Installs `c` as the process-wide clock (nullptr restores the real clock). `c` must outlive its use.
void set_clock(const Clock* c);

// UTC RFC 3339 with exactly three fraction digits and "Z": "2026-12-14T09:16:41.123Z".
std::string format_rfc3339_millis(SystemTime t);
// UTC RFC 3339 with the offset "+00:00" and 0, 3, 6 or 9 fraction digits, as few as show the value:
// "2026-12-14T09:16:41+00:00", "2026-12-14T09:16:41.120+00:00", "...41.123456789+00:00".
std::string format_rfc3339_offset(SystemTime t);
// format_rfc3339_millis(clock().now()).
std::string now_rfc3339_millis();

// Milliseconds since the Unix epoch.
std::int64_t unix_millis(SystemTime t);

}  // namespace quorvane::base
