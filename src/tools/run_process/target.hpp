#pragma once
// Target resolution: what a request actually spawns. Terminal commands run in a shell picked from
// SHELL and a list of known shells, and are refused when they run Python; direct Python and pip calls
// go to a virtual environment's interpreter or to the managed runtime, never to a system Python.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.hpp"
#include "tools/run_process/types.hpp"
#include "tools/types.hpp"

namespace quorvane::tools::run_process {

inline constexpr std::string_view kTerminalPythonText =
    "run_process terminal mode blocks Python execution. Use python_execute for temporary Python code with packages, "
    "or run_process direct mode with program='python' for existing scripts.";
inline constexpr std::string_view kNoShellText =
    "No supported shell is available for run_process. Use a direct executable or install a shell runtime.";

struct ResolvedProcessTarget {
  std::vector<std::string> args;
  std::string program;
  EnvPairs env;
  bool operator==(const ResolvedProcessTarget&) const = default;
};

// Blocking (file checks, and it may wait for the managed runtime); never spawns anything.
// `verbatim_python_args`: a Python run keeps its argument list exactly as given (python_execute's
// "-c", code, args), instead of joining everything after "-c" into the code. `cancel` ends a wait for,
// or a preparation of, the managed runtime early (the resolution then fails).
std::expected<ResolvedProcessTarget, std::string> resolve_process_target(
    ProcessMode mode, const std::optional<std::string>& program, const std::vector<std::string>& args,
    const std::filesystem::path& cwd, const std::optional<std::filesystem::path>& workspace,
    const std::optional<std::filesystem::path>& runtime_cwd, const EnvPairs& extra, bool verbatim_python_args = false,
    const base::CancellationToken& cancel = base::CancellationToken{});

// Replaces the value of the first pair named `name`, or appends the pair.
void upsert_env(EnvPairs& env, std::string_view name, std::string value);

// Puts the site-packages directories of `venv_dir`/lib in front of PYTHONPATH.
void add_venv_site_packages_to_pythonpath(EnvPairs& env, const std::optional<std::filesystem::path>& venv_dir);

// The note and a blank line in front of the first text item (a new first item when there is none).
ToolResult prepend_run_process_note(ToolResult result, std::string_view note);

// Waits (up to about 15 s) for the background preparation that terminal package installs need.
std::expected<void, std::string> ensure_terminal_python_runtime_ready(
    const std::filesystem::path& cwd, const std::optional<std::filesystem::path>& workspace,
    const std::optional<std::filesystem::path>& runtime_cwd,
    const base::CancellationToken& cancel = base::CancellationToken{});

// The shells tried for terminal mode, in order, de-duplicated case-insensitively.
std::vector<std::string> shell_candidates(const std::optional<std::string>& shell_env);

}  // namespace quorvane::tools::run_process
