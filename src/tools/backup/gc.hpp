// Garbage collection of backup sessions: every process that uses a workspace creates a new session
// directory, so sessions idle for more than a week are removed, at start-up and every 12 hours.
#pragma once

#include "tools/backup/io_error.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

namespace quorvane::tools::backup {

inline constexpr std::chrono::seconds kGcPeriod{43200};
inline constexpr std::chrono::seconds kGcMaxIdle{604800};

// The latest modified time of anything below `dir` (links not followed); nothing when there is none.
std::optional<std::chrono::system_clock::time_point> newest_mtime_in_dir(const std::filesystem::path& dir);

// One pass over the per-user backup root: removes every session directory whose newest entry is
// older than `max_idle` (strictly) and workspace directories left empty. Returns the number of sessions
// removed; 0 when there is no home directory or no backup root.
std::expected<std::size_t, IoError> gc_old_sessions(std::chrono::seconds max_idle);
// The same over an explicit root at an explicit time.
std::expected<std::size_t, IoError> gc_old_sessions(std::chrono::seconds max_idle,
                                                    const std::optional<std::filesystem::path>& root,
                                                    std::chrono::system_clock::time_point now);

struct GcTaskOptions {
  std::chrono::milliseconds period = kGcPeriod;
  std::chrono::seconds max_idle = kGcMaxIdle;
  // The backup root of each pass; default: the per-user root.
  std::function<std::optional<std::filesystem::path>()> root;
  // The time of each pass; default: the system clock.
  std::function<std::chrono::system_clock::time_point()> now;
  // Called after each pass with its outcome (from the collector's thread).
  std::function<void(const std::expected<std::size_t, IoError>&)> on_pass;
};

// A running collector: a pass at once, then one per period. Destroying the handle stops the collector
// (a pass under way finishes first).
class GcTask {
 public:
  explicit GcTask(GcTaskOptions options);
  GcTask(GcTask&&) noexcept = default;
  GcTask& operator=(GcTask&&) noexcept = default;
  ~GcTask() = default;

  void stop();

 private:
  std::jthread thread_;
};

// Starts the process-wide collector with the default period, age and root (called once by the stdio
// start-up). It runs on its own thread for the life of the process; a second call does nothing.
void spawn_gc_task();

}  // namespace quorvane::tools::backup
