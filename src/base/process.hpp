#pragma once
// Child-process runner over posix_spawn.
//
// The child runs in its own process group with SIGPIPE and the other common signals reset to
// their defaults and an empty signal mask. Its stdin is /dev/null or the given bytes (written
// without blocking the reading of its outputs); stdout and stderr are read through O_CLOEXEC
// pipes into per-stream buffers with caps (reading goes on past a cap, the rest is counted and
// dropped). One poll loop watches both pipes, the child's pidfd and a cancel eventfd. On time-out
// or cancellation the whole group gets SIGTERM, then SIGKILL after a grace period, and the child
// is reaped; the group's id stays reserved until then because the child is not reaped before the
// SIGKILL. A bare program name is looked up on the child's PATH. Cancellation with no grace
// (`kill_grace` 0) kills the group at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "base/cancel.hpp"
#include "base/fd.hpp"

namespace quorvane::base::process {

struct Options {
  std::vector<std::string> argv;  // argv[0] is the program: a path, or a bare name looked up on PATH
  // The child's whole environment; the parent's when absent. Its PATH is the one searched.
  std::optional<std::map<std::string, std::string>> env;
  std::optional<std::filesystem::path> cwd;
  std::optional<std::string> stdin_data;  // /dev/null when absent
  std::size_t stdout_cap = 1 << 20;
  std::size_t stderr_cap = 1 << 20;
  std::optional<std::chrono::milliseconds> timeout;
  std::chrono::milliseconds kill_grace{2000};  // between SIGTERM and SIGKILL
  // After the child exits, how long to keep reading pipes that a left-over descendant still
  // holds open before giving up on them.
  std::chrono::milliseconds linger_after_exit{500};
  // Read the outputs to their ends: a descendant that still holds a pipe after the child exited is
  // waited for up to the time-out (which then kills the group and marks the run timed out) instead
  // of for `linger_after_exit`.
  bool read_outputs_to_end = false;
  // A failed write of `stdin_data` (the child closed its stdin with bytes left to write while it
  // goes on running) ends the run at once: the group is killed and `stdin_error` is set. A child
  // whose stdin was closed by its own exit is judged by its exit alone (no `stdin_error`), however
  // the write and the exit happened to be scheduled.
  bool stop_on_stdin_error = false;
  // On time-out, cancellation or a refused stdin, `run` returns as soon as the group got SIGTERM
  // instead of after the child ended: the grace period, the SIGKILL and the reaping go on on a pool
  // thread, and what the child writes meanwhile is dropped. The result then has no `exit_code` or
  // `signal`. For a caller that only reports the interruption and does not depend on the child being
  // gone when `run` returns.
  bool reap_in_background = false;
  // The time-out counts from the last output received (an inactivity time-out) instead of from
  // the start.
  bool timeout_counts_from_output = false;
  // Receives every piece of output as it is read, on the thread that called `run`, before it is
  // added to the capture (set a cap of 0 to keep nothing there). It must not block for long.
  std::function<void(bool is_stderr, std::string_view data)> on_output;
  // Called once with the child's pid right after it was started.
  std::function<void(int pid)> on_spawn;
};

struct Capture {
  std::string data;         // at most the cap
  std::uint64_t total = 0;  // bytes the child wrote, including the dropped ones
  bool truncated = false;
};

struct Result {
  std::optional<int> exit_code;  // set when the child exited normally
  std::optional<int> signal;     // set when a signal ended it
  bool timed_out = false;
  bool cancelled = false;
  // The system error text when `stdin_data` could not be written whole.
  std::optional<std::string> stdin_error;
  Capture out;
  Capture err;
};

enum class ErrorKind { InvalidArgument, NotFound, PermissionDenied, SpawnFailed, Io };

struct Error {
  ErrorKind kind = ErrorKind::SpawnFailed;
  std::string message;
  int os_error = 0;  // the system error number behind the failure, when there is one
};

// Every child started here is registered, by its process group, from its start until it is
// reaped: `terminate_all_children` ends them at shut-down, and a watchdog process (forked on the
// first registration, out of this process's group) kills the groups still registered when this
// process dies in any way, SIGKILL included. A spawner of its own registers its children the same
// way with `adopt_child_group` / `release_child_group`.

// Registers the child group `group` (the pid of a child started in its own group), starting the
// watchdog on first use. Call it right after the spawn.
void adopt_child_group(pid_t group);
// Forgets `group` once its leader has been reaped.
void release_child_group(pid_t group);
// Shut-down: kills every registered group (SIGKILL) and waits up to `wait` for their runners to
// reap them. True when none is left. A child started later is registered as usual (and killed by
// the watchdog when this process ends).
bool terminate_all_children(std::chrono::milliseconds wait);
// How many child groups are registered now.
std::size_t running_children();

// Runs the child to its end (or time-out/cancellation) and returns what it wrote. A non-zero exit
// status is not an error. It is `spawn`, `pump` and `reap` in turn (see `reap_in_background`).
std::expected<Result, Error> run(const Options& options, const CancellationToken& token);

// Whether an environment variable name reaches a child unchanged: the environment block holds
// "name=value" strings ended by NUL, so a name must be non-empty with no "=" and no NUL. `run` refuses
// any other name.
bool passable_env_name(std::string_view name);

// Whether a text reaches a child unchanged as an argument, an environment value or its working
// directory, and the system as a path: all of these are NUL-terminated strings, so the text must hold
// no NUL (it would be cut there). `run` refuses any other argument, value or directory.
bool passable_text(std::string_view text);

// A started child: its pid (which is also its process group) and this process's ends of its pipes.
struct Child {
  pid_t pid = -1;
  Fd out;  // read end of its stdout, non-blocking
  Fd err;  // read end of its stderr, non-blocking
  Fd in;   // write end of its stdin, non-blocking; empty when stdin is /dev/null or nothing is to be written
};

// Starts the child of `options` in its own process group and registers the group
// (`adopt_child_group`), then calls `on_spawn`. Every child it returns must be passed to `reap`.
// An argument, environment pair or working directory that the child could not receive unchanged (a
// NUL anywhere, an empty name or "=" in a name) is refused with `InvalidArgument` and nothing starts.
std::expected<Child, Error> spawn(const Options& options);

// Feeds the child's stdin, reads its outputs into the result's captures (calling `on_output`) and
// watches the time-out and the token until the child has exited and its pipes are closed or the
// linger time is over; on time-out, cancellation or a refused stdin it terminates the group (TERM,
// then KILL after the grace; `reap_in_background` is not used here). The child is left unreaped: its
// exit status is `reap`'s to collect.
Result pump(Child& child, const Options& options, const CancellationToken& token);

// Waits for the child, forgets its group (`release_child_group`), reads what its pipes still hold
// and records how it ended (`exit_code` or `signal`) in `result`.
void reap(Child& child, const Options& options, Result& result);

// The current process environment as a map.
std::map<std::string, std::string> current_environment();

// Looks `name` up on `path_var` (colon-separated; empty entries mean the current directory) and
// returns the first executable regular file. A name containing '/' is returned unchanged.
std::optional<std::string> find_executable(const std::string& name, const std::string& path_var);

}  // namespace quorvane::base::process
