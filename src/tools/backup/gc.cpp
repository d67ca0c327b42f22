/*
 * Deletes backup sessions that have been idle too long, either in a single pass or repeatedly on a
 * background thread. A pass walks root, workspace and session directories, takes a session's age
 * from the newest entry below it, and removes the workspace directory once nothing is left in it.
 * Doubtful cases lean towards keeping: a session with no readable entries or with a time in the
 * future stays. GcTask runs such passes on its own thread, sharing no state with the handle except
 * the stop request, and spawn_gc_task keeps one task for the whole process.
 */
#include "tools/backup/gc.hpp"

#include "base/fd.hpp"

#include "tools/backup/backup_manager.hpp"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::tools::backup {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

Clock::time_point mtime_of(const struct stat& st) {
#if defined(__APPLE__)
  const auto& ts = st.st_mtimespec;
#else
  const auto& ts = st.st_mtim;
#endif
  // Where the system clock ticks in microseconds, the cast drops the remainder: 1500 ns becomes 1
  // µs.
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                       std::chrono::nanoseconds(ts.tv_nsec)));
}

struct Entry {
  std::string name;
  bool is_dir = false;
};

// Tells the caller at which stage listing failed: gc_old_sessions skips a workspace that cannot be
// opened, but ends the pass when reading one breaks off part way.
struct ListError {
  bool opening;  // the directory itself could not be opened
  IoError error;
};

// Lists the directories among the entries of `dir`. Entries whose type cannot be read are passed over.
std::expected<std::vector<std::string>, ListError> list_subdirs(const fs::path& dir) {
  auto d = base::DirStream::open(dir);
  if (!d) return std::unexpected(ListError{true, IoError::from_error_code(d.error())});
  std::vector<std::string> out;
  for (;;) {
    const dirent* e = d->next();
    if (e == nullptr) {
      // A null entry means either the end or a read error, and errno tells them apart, so it is
      // saved before another call can change it.
      const int err = errno;
      if (err != 0) return std::unexpected(ListError{false, IoError::from_errno(err)});
      return out;
    }
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems do not report entry types. The lookup does not follow links, so a link to
    // a directory is not listed, just as with DT_LNK.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(d->fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      is_dir = S_ISDIR(st.st_mode);
    }
    if (is_dir) out.push_back(name);
  }
}

bool dir_is_empty(const fs::path& dir) {
  auto d = base::DirStream::open(dir);
  // A directory that cannot be opened counts as not empty, so the caller leaves it alone.
  if (!d) return false;
  bool empty = true;
  for (const dirent* e; (e = d->next()) != nullptr;) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  return empty;
}

void log_pass(const std::expected<std::size_t, IoError>& outcome) {
  if (!outcome) {
    spdlog::warn("backup GC: scan failed: {}", outcome.error().message);
  } else if (*outcome > 0) {
    spdlog::info("backup GC: removed {} old session(s)", *outcome);
  } else {
    spdlog::debug("backup GC: nothing to clean");
  }
}

}  // namespace

// The time of `dir` itself is not considered, only those of the entries below it. An empty or
// unopenable directory therefore gives nothing.
std::optional<Clock::time_point> newest_mtime_in_dir(const fs::path& dir) {
  auto d = base::DirStream::open(dir);
  if (!d) return std::nullopt;
  std::optional<Clock::time_point> newest;
  const auto consider = [&](std::optional<Clock::time_point> t) {
    if (t && (!newest || *t > *newest)) newest = t;
  };
  std::vector<std::string> subdirs;
  for (const dirent* e; (e = d->next()) != nullptr;) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(d->fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    consider(mtime_of(st));
    // The name is copied because the directory entry may be overwritten by the next read.
    if (S_ISDIR(st.st_mode)) subdirs.emplace_back(name);
  }
  d->reset();
  // An empty subdirectory adds nothing here, but its own time was already counted in the loop
  // above.
  for (const auto& sub : subdirs) consider(newest_mtime_in_dir(dir / sub));
  return newest;
}

std::expected<std::size_t, IoError> gc_old_sessions(std::chrono::seconds max_idle) {
  return gc_old_sessions(max_idle, backup_root(), Clock::now());
}

std::expected<std::size_t, IoError> gc_old_sessions(std::chrono::seconds max_idle, const std::optional<fs::path>& root,
                                                    Clock::time_point now) {
  if (!root) return 0;
  struct stat st {};
  // A root that does not exist yet is a normal state and gives 0, where list_subdirs would report
  // an error.
  if (::stat(root->c_str(), &st) != 0) return 0;

  std::size_t removed = 0;
  auto workspaces = list_subdirs(*root);
  if (!workspaces) return std::unexpected(workspaces.error().error);
  for (const auto& workspace_name : *workspaces) {
    const fs::path workspace = *root / workspace_name;
    auto sessions = list_subdirs(workspace);
    if (!sessions && sessions.error().opening) continue;
    if (!sessions) return std::unexpected(sessions.error().error);
    for (const auto& session_name : *sessions) {
      const fs::path session = workspace / session_name;
      // With no entry to date it by, the session gets `now`, hence an idle time of zero, and is
      // kept.
      const Clock::time_point newest = newest_mtime_in_dir(session).value_or(now);
      // With a limit of 604800 s, a session idle for exactly 604800 s stays and one idle for
      // 604801 s goes.
      if (newest > now || now - newest <= max_idle) continue;
      std::error_code ec;
      fs::remove_all(session, ec);
      // One session that cannot be removed is logged and not counted, and the pass goes on with
      // the next.
      if (ec) {
        spdlog::warn("GC: failed to remove old session: {} path={}", IoError::from_error_code(ec).message,
                     session.string());
      } else {
        spdlog::info("GC: removed old session path={}", session.string());
        ++removed;
      }
    }
    // rmdir refuses a directory that has entries, so a session created just after the check is not
    // lost.
    if (dir_is_empty(workspace)) ::rmdir(workspace.c_str());
  }
  return removed;
}

GcTask::GcTask(GcTaskOptions options)
    : thread_([options = std::move(options)](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        auto next = std::chrono::steady_clock::now();
        for (;;) {
          {
            std::unique_lock lock(mutex);
            // The predicate is never true, so the wait ends only at the deadline or on a stop
            // request. The first deadline has already been reached, which makes the first pass
            // start at once.
            wake.wait_until(lock, stop, next, [] { return false; });
          }
          if (stop.stop_requested()) return;
          spdlog::debug("backup GC: starting scan");
          const auto root = options.root ? options.root() : backup_root();
          const auto now = options.now ? options.now() : Clock::now();
          const auto outcome = gc_old_sessions(options.max_idle, root, now);
          log_pass(outcome);
          if (options.on_pass) options.on_pass(outcome);
          // Counts from the previous deadline, not from the end of the pass, so run time does not
          // shift the schedule. A pass longer than the period is followed at once by the next.
          next += options.period;
        }
      }) {}

// Blocks until a pass under way has finished. A repeated call finds the thread no longer joinable
// and returns.
void GcTask::stop() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void spawn_gc_task() {
  static std::once_flag once;
  // Concurrent callers wait here until the first has built the task; later ones return without
  // starting another.
  std::call_once(once, [] {
    // The logger must outlive the collector's thread, which is joined when static objects go.
    (void)spdlog::default_logger();
    static GcTask task{GcTaskOptions{}};
  });
}

}  // namespace quorvane::tools::backup
