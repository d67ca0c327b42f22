// Stdio mode: the single-instance JSON Lines back end on stdin and stdout.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "base/cancel.hpp"
#include "base/channel.hpp"
#include "base/fd.hpp"
#include "cli_core/handler/dispatcher.hpp"
#include "cli_core/handler/profile.hpp"
#include "cli_core/handler/tool_rpc.hpp"
#include "cli_core/protocol.hpp"

namespace quorvane::cli_core::runtime {

struct StdioOptions {
  std::string_view app_name;        // the `runtime` field of the first log line
  std::string_view lock_env_var;    // the variable that may name the lock file
  std::string_view lock_file_name;  // the lock file's name under ~/.quorvane otherwise
  bool acquire_lock = true;
  bool run_backup_gc = true;
  bool cloud_profile = false;
};

// Installs logging, takes the single-instance lock (ending the process with 41 or 42 when it cannot),
// serves requests from stdin until it ends, shuts down and releases the lock. The caller then ends the
// process with exit code 0.
void run_stdio_with_options(const StdioOptions& options);

// Opens and locks the lock file named by the options; returns its descriptor (close-on-exec), which
// holds the lock until it is closed. Ends the process through emit_startup_error_and_exit when it cannot.
base::Fd acquire_stdio_lock(const StdioOptions& options);

// Writes "QUORVANE_STARTUP_ERROR {json}" to stderr and ends the process at once with `exit_code`.
[[noreturn]] void emit_startup_error_and_exit(int exit_code, std::string_view kind, std::string_view message,
                                              const nlohmann::json& details);

// ---- The session, with its seams for tests ---------------------------------------------------------

// Runs one plain request to its answer.
using PlainHandler = std::function<Response(Request, std::shared_ptr<handler::SecurityContext>,
                                            std::optional<base::CancellationToken>, handler::RuntimeProfile)>;
// Runs one streaming ("agent.") request, writing all of its lines itself.
using StreamingHandler = std::function<void(Request, base::LineSender, base::CancellationToken, handler::ToolRpcBroker,
                                            handler::RuntimeProfile)>;

struct StdioSession {
  int in_fd = 0;
  int out_fd = 1;
  // How long shut-down waits for running requests before aborting them.
  std::chrono::milliseconds drain_timeout = std::chrono::seconds(5);
  handler::RuntimeProfile profile = handler::RuntimeProfile::Local;
  PlainHandler plain;          // empty: handler::handle_with_profile
  StreamingHandler streaming;  // empty: the agent requests' handler
};

// The request loop and the shut-down after it: reads requests from `in_fd` until it ends, writes every
// answer to `out_fd`, and returns after the writer has written every queued line.
void run_stdio_session(StdioSession session);

// Method classes of the loop.
bool is_streaming_method(std::string_view method);
bool is_cancellable_method(std::string_view method);

}  // namespace quorvane::cli_core::runtime
