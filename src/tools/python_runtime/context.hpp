#pragma once
// Python execution contexts and the environment of terminal-mode shell commands.
//
// Every Python process the tools start runs with an execution context: an interpreter inside the .venv
// of a runtime host directory plus the environment pairs that put it first. A resolution prefers the
// result of a background preparation of the host directory (waiting for a running one), then a context
// cached in this process, and prepares synchronously only when neither is usable (one caller per host
// directory; the others wait for it). It never falls back to an interpreter outside a host's .venv.
//
// All operations are blocking; asynchronous callers run them as blocking work.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel.hpp"
#include "tools/python_runtime/prewarm.hpp"
#include "tools/python_runtime/types.hpp"

namespace quorvane::tools::python_runtime {

// A context cached by a synchronous resolution.
struct CachedPythonContext {
  ResolvedPythonExecutionContext resolved;
  std::string base_version;  // the base interpreter's version, normalised (no leading "v", trimmed)
  std::filesystem::path host_dir;
};

// The host directory of a resolution (auto rule): the workspace when it already holds .venv/bin/python
// and .venv/pyvenv.cfg, else the session-scratch directory of runtime_cwd, else of cwd.
std::optional<std::filesystem::path> auto_host_dir(const std::filesystem::path& cwd,
                                                   const std::optional<std::filesystem::path>& workspace,
                                                   const std::optional<std::filesystem::path>& runtime_cwd);

// The context to run Python with for this request. Errors: the no-base-Python and no-host-directory
// texts, the background or synchronous preparation's error text, or the controlled-venv refusal.
// `cancel` ends a synchronous preparation's uv run (waiting for a background preparation has no time
// limit, as that preparation always ends).
std::expected<ResolvedPythonExecutionContext, std::string> resolve_python_execution_context_with_runtime_cwd(
    const std::filesystem::path& cwd, const std::optional<std::filesystem::path>& workspace,
    const std::optional<std::filesystem::path>& runtime_cwd, RuntimeScope scope,
    const base::CancellationToken& cancel = base::CancellationToken{});

// The ready snapshot of the host directory's background preparation, else one of the readiness texts
// ("python environment is preparing; ..." means: keep polling).
std::expected<PythonRuntimePrewarmSnapshot, std::string> require_python_runtime_ready(
    const std::filesystem::path& cwd, const std::optional<std::filesystem::path>& workspace,
    const std::optional<std::filesystem::path>& runtime_cwd);

// The environment pairs of a terminal-mode shell command: a usable managed environment first on PATH,
// else PATH only. Never prepares, never waits, never fails.
EnvPairs resolve_shell_environment_with_runtime_cwd(const std::filesystem::path& cwd,
                                                    const std::optional<std::filesystem::path>& workspace,
                                                    const std::optional<std::filesystem::path>& runtime_cwd);

// Accepts the context only when its venv is the host's .venv and its interpreter is that venv's
// bin/python (canonical paths compared).
std::expected<ResolvedPythonExecutionContext, std::string> validate_controlled_python_context(
    const std::filesystem::path& host, const ResolvedPythonExecutionContext& resolved);

// Same base version, same host directory, and a venv that needs no rebuild.
bool cached_context_is_valid(const CachedPythonContext& cached, std::string_view base_version,
                             const std::filesystem::path& host);

bool prewarmed_context_is_valid(const ResolvedPythonExecutionContext& resolved, const std::filesystem::path& host,
                                std::string_view base_version);

namespace testing {
// Forgets every cached context. Tests only.
void clear_context_cache();
}  // namespace testing

}  // namespace quorvane::tools::python_runtime
