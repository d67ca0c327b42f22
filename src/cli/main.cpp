// quorvane: the back end of a desktop AI assistant. `quorvane stdio` serves a front end over JSON Lines;
// the other subcommands run one request each and print its answer.
#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <utility>

#include "base/fs.hpp"
#include "cli/command_line.hpp"
#include "cli/oneshot.hpp"
#include "cli_core/runtime/stdio.hpp"

int main(int argc, char** argv) {
  using namespace quorvane;
  std::signal(SIGPIPE, SIG_IGN);
  // One malloc arena for every thread. Each request runs on threads of its own, and with an arena per
  // thread the first request's thread starts from untouched heap pages: about 80 page faults (some 3.5 ms
  // here) that the main arena, already warm from start-up, does not pay. Allocation-heavy work is single-
  // threaded per request and the per-thread caches serve small blocks, so the shared arena costs nothing
  // measurable on the warm path, and fewer arenas hold less idle memory.
  mallopt(M_ARENA_MAX, 1);

  cli::ParsedCommand command = cli::parse_command_line(argc, argv);
  switch (command.kind) {
    case cli::CommandKind::Finish:
      if (!command.out.empty()) (void)base::fs::write_all(STDOUT_FILENO, command.out);
      if (!command.err.empty()) (void)base::fs::write_all(STDERR_FILENO, command.err);
      cli::finish(command.exit_code);
    case cli::CommandKind::Stdio:
      cli_core::runtime::run_stdio_with_options(cli_core::runtime::StdioOptions{
          .app_name = "quorvane",
          .lock_env_var = "QUORVANE_LOCK_FILE",
          .lock_file_name = "quorvane.lock",
          .acquire_lock = true,
          .run_backup_gc = true,
          .cloud_profile = false,
      });
      break;
    case cli::CommandKind::Dispatch:
      cli::dispatch(std::move(command.request));
      break;
    case cli::CommandKind::Streaming:
      cli::dispatch_streaming(std::move(command.request));
      break;
    case cli::CommandKind::SessionDelete:
      cli::dispatch_session_delete(command.request);
      break;
  }
  cli::finish(0);
}
