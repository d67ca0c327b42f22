#pragma once
// Running a process request: repair and rewriting, package commands tried against the package indexes
// of the index policy, and one run of a process with its inactivity time-out, cancellation, capped
// output and interim snapshots. Every outcome is a ToolResult; nothing here fails towards the caller.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.hpp"
#include "tools/run_process/types.hpp"
#include "tools/types.hpp"

namespace quorvane::tools::run_process {

struct ProcessRequest {
  ProcessMode mode = ProcessMode::Direct;
  std::optional<std::string> program;
  std::vector<std::string> args;  // terminal mode: the one command string
  std::filesystem::path cwd;
  EnvPairs env;
  std::optional<std::filesystem::path> workspace;
  std::optional<std::filesystem::path> runtime_cwd;
  double timeout_secs = 120.0;  // positive; the longest stretch without output
  std::optional<base::CancellationToken> cancel;
  const UpdateCallback* on_update = nullptr;  // interim snapshots of the output
  // The arguments of a Python run reach the interpreter unchanged (python_execute).
  bool verbatim_python_args = false;
};

// The whole request: repair, rewriting, index attempts for uv package commands, the rewrite note.
ToolResult execute_run_process(const ProcessRequest& request);

// One run of an already repaired request (its program is "terminal" in terminal mode).
ToolResult execute_run_process_once(const ProcessRequest& request);

// The text with the user information of every URL in it replaced by "***" (for logs).
std::string redact_url_userinfo(std::string_view text);

}  // namespace quorvane::tools::run_process
