#pragma once
// Running file-system work of a tool on the blocking pool and waiting for it.

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/cancel.hpp"
#include "base/tasks.hpp"

namespace quorvane::tools::util {

// The text a tool reports when its blocking job could not complete.
inline constexpr const char* kBackgroundTaskFailed = "background task failed";

// Runs `fn` on the blocking pool and waits until it is done (the work is a bounded local file
// operation that the calls do not cancel). Nothing when the job threw or could not be started.
template <class F>
auto run_blocking(F&& fn) -> std::optional<base::BlockingResult<std::invoke_result_t<std::decay_t<F>&>>> {
  auto rx = base::spawn_blocking(std::forward<F>(fn));
  auto r = rx.wait(base::CancellationToken{});
  if (!r) return std::nullopt;
  return std::move(*r);
}

// What stat(2) says of a path (links followed): `error` is the errno of a failed call, else 0.
struct FileStat {
  int error = 0;
  mode_t mode = 0;
  std::uint64_t size = 0;
};

// stat(2) of `path` on the blocking pool; nothing when the job could not run.
inline std::optional<FileStat> stat_blocking(const std::filesystem::path& path) {
  return run_blocking([path] {
    FileStat m;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      m.error = errno;
    } else {
      m.mode = st.st_mode;
      m.size = static_cast<std::uint64_t>(st.st_size);
    }
    return m;
  });
}

}  // namespace quorvane::tools::util
