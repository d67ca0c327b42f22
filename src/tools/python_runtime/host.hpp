#pragma once
// Runtime host directories and their preparation, plus the small shared pieces of the managed Python
// runtime: the uv runner and its failure classes, managed-run environments, the per-user tool
// directories, write-if-changed and the JSON state files.
//
// Every operation here is blocking (file-system calls and waited-for child processes). Errors are
// plain English texts.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/cancel.hpp"
#include "tools/python_runtime/types.hpp"
#include "tools/runtime_detection.hpp"

namespace quorvane::tools::python_runtime {

using runtime_detection::DetectedRuntimes;
using runtime_detection::RuntimeInfo;

// ---- Host directories ------------------------------------------------------------------------------

// Workspace scope: the workspace only. Session-scratch scope: the scratch directory of runtime_cwd,
// else of cwd. Auto: the workspace when it already holds a virtual environment, else as session scratch.
std::optional<std::filesystem::path> resolve_runtime_host_dir(const std::filesystem::path& cwd,
                                                              const std::optional<std::filesystem::path>& workspace,
                                                              const std::optional<std::filesystem::path>& runtime_cwd,
                                                              RuntimeScope scope);

// The canonical form of an existing directory (the path unchanged when it cannot be canonicalised).
std::optional<std::filesystem::path> normalize_workspace_dir(const std::optional<std::filesystem::path>& dir);

// The nearest directory at or above `dir` (canonicalised) whose parent is named "scratch"; none when
// that is the home directory (base::fs::home_dir) or one of its ancestors, which hold the user's own
// files (a home of /scratch/alice, say).
std::optional<std::filesystem::path> normalize_session_scratch_dir(const std::filesystem::path& dir);

// The canonical workspace when both .venv/bin/python and .venv/pyvenv.cfg exist in it.
std::optional<std::filesystem::path> workspace_existing_venv(const std::optional<std::filesystem::path>& workspace);

// "auto-existing-runtime" when `host`/.venv/bin/python exists.
std::optional<std::string> auto_managed_signal_reason(const std::filesystem::path& host);

// The venv joined with bin/python.
std::filesystem::path python_path_in_venv(const std::filesystem::path& venv);

// True when the host directory's parent is named "scratch". The wording of a refusal depends on it;
// what preparation may touch there is only what it created in that very folder (ensure_python_environment).
bool is_session_scratch_host(const std::filesystem::path& host);

// ---- Preparation -----------------------------------------------------------------------------------

// Limits of one uv run.
struct UvRunLimits {
  base::CancellationToken token{};
  std::chrono::milliseconds timeout{std::chrono::minutes(10)};
};

// Prepares `host` (git exclusion, project files, `uv lock`, `uv venv`; all offline) and returns the
// context of its .venv interpreter. An intact, unchanged host costs a few file reads and no process.
// Preparations of one host directory run one at a time in this process. Whatever kind of host it is,
// an existing pyproject.toml, .python-version, uv.lock or .venv that no preparation created in this very
// folder is never overwritten or deleted: the preparation fails naming the file before it writes
// anything. In a session-scratch host what preparation (or a uv run it started) created there is the
// runtime's whatever happened to it since, and is restored, re-locked and rebuilt; in a workspace host
// only while it still is what preparation made (CreatedRecord). The git exclude file is reached without
// following a link below the folder holding .git. No file is written or deleted through a link
// (host_files.hpp); without uv nothing is written.
std::expected<PythonExecutionContext, std::string> ensure_python_environment(
    const std::filesystem::path& host, const RuntimeInfo& base_python, const DetectedRuntimes& runtimes,
    const std::optional<std::filesystem::path>& bin_dir, bool workspace_binding, const UvRunLimits& limits = {});

// Whether the venv must be rebuilt for the interpreter version `expected_version`: missing venv,
// interpreter or pyvenv.cfg, or a "version" (else "version_info") line that differs.
std::expected<bool, std::string> needs_recreate(const std::filesystem::path& venv, std::string_view expected_version);

// A version text with all leading "v" characters removed, then trimmed of white space.
std::string normalize_version(std::string_view version);

// The project template written to pyproject.toml.
inline constexpr std::string_view kProjectTemplate =
    "[project]\n"
    "name = \"quorvane-ws-runtime\"\n"
    "version = \"1.0.0\"\n"
    "requires-python = \">3.10\"\n"
    "dependencies = []\n";
inline constexpr std::string_view kStateDirGitignore = "*\n!.gitignore\n";
inline constexpr std::string_view kGitExcludeLine = ".quorvane/";

// ---- The uv runner and its failures ----------------------------------------------------------------

struct UvOutput {
  std::string stdout_text;  // lossy UTF-8
  std::string stderr_text;
};

// Runs `uv args...` in `dir` with the inherited environment without the variables of `unset_env`, plus
// UV_CACHE_DIR = `cache` (then `extra_env` in order), stdin empty. Errors: "failed to execute {uv}: {system error}"; a
// non-zero exit gives
// "{uv} {args joined by spaces} failed: {stderr, else stdout, else "process exited with status ..."}".
// Time-out and cancellation end the process group and fail the same way. URL credentials are removed
// from the error text.
std::expected<UvOutput, std::string> run_uv(const std::string& uv, const std::vector<std::string>& args,
                                            const std::filesystem::path& dir, const std::filesystem::path& cache,
                                            const UvRunLimits& limits = {}, const EnvPairs& extra_env = {},
                                            const std::vector<std::string>& unset_env = {});

// The runner as preparation uses it: success or the error text.
std::expected<void, std::string> run_process(const std::string& uv, const std::vector<std::string>& args,
                                             const std::filesystem::path& dir, const std::filesystem::path& cache,
                                             const UvRunLimits& limits = {});

enum class UvFailureClass { Semantic, Tls, Timeout, Dns, Server };

// "semantic", "tls", "timeout", "dns", "server".
std::string_view uv_failure_class_name(UvFailureClass c);

// The class of a uv failure text by its (lower-cased) substrings, first matching row wins.
std::optional<UvFailureClass> classify_uv_failure(std::string_view text);

// `text` with the userinfo of every URL ("scheme://user:pass@host") replaced by "***".
std::string redact_url_credentials(std::string_view text);

// ---- Environments and directories ------------------------------------------------------------------

// PATH (venv/bin, the per-user python-tools/bin, `extra`, the inherited PATH; empty when an entry holds
// ':' or the result is not UTF-8), then VIRTUAL_ENV and UV_CACHE_DIR when given.
EnvPairs build_environment(const std::optional<std::filesystem::path>& venv,
                           const std::optional<std::filesystem::path>& extra,
                           const std::optional<std::filesystem::path>& cache);

// build_environment(venv, extra, workspace_uv_cache_dir(host)) + QUORVANE_PYTHON_RUNTIME_ROOT (host) +
// QUORVANE_PYTHON_RUNTIME_MODE ("workspace" when bound, else "session-scratch"). Creates nothing.
EnvPairs managed_python_environment(const std::filesystem::path& host, const std::optional<std::filesystem::path>& venv,
                                    const std::optional<std::filesystem::path>& extra, bool workspace_bound);

// UV_CACHE_DIR when set, else ~/.quorvane/uv-cache, else host/.quorvane/uv-cache.
std::filesystem::path workspace_uv_cache_dir(const std::filesystem::path& host);

struct PythonToolDirectories {
  std::filesystem::path envs;
  std::filesystem::path bin;
  std::filesystem::path uv_cache;
};

// ~/.quorvane/python-tools/{envs,bin} and ~/.quorvane/uv-cache; without a home directory the same under
// <temp>/quorvane. Creates nothing.
PythonToolDirectories persistent_python_tool_directories();

// <temp>/quorvane, the shared fallback root without a home directory, only when it is a real directory
// (not a link) owned by this user with no group or other write access. With `create`, a missing one is
// made with mode 0700 first. None when it is unusable.
std::optional<std::filesystem::path> checked_temp_fallback_root(bool create);

// Whether `program` names the python/python3 interpreter in the bin directory of a virtual environment
// (the parent of its parent holds pyvenv.cfg); relative paths are taken from `cwd`.
bool is_venv_python_path(std::string_view program, const std::filesystem::path& cwd);

// ---- Files -----------------------------------------------------------------------------------------

// Writes `text` unless the file already holds exactly it; returns whether it wrote. Creates missing
// parent directories ("failed to create parent dir: {}"); "failed to write {}: {}". For the user's own
// state: links on the path are followed. Files inside a host directory go through host_files.hpp.
std::expected<bool, std::string> write_if_changed_with_status(const std::filesystem::path& path, std::string_view text);

// The same, run on the blocking pool ("background task failed" when the job cannot complete).
std::expected<void, std::string> write_if_changed_async(const std::filesystem::path& path, std::string_view text);

// Writes a state record as two-space pretty JSON plus a line feed unless the file already holds exactly
// that; the write goes through a temporary file and a rename. "failed to serialize {}: {}".
std::expected<void, std::string> write_json_file(const std::filesystem::path& path,
                                                 const nlohmann::ordered_json& record);

// The document of a JSON state file with members in file order; none when it is missing, unreadable or
// not JSON. Typed readers apply their record rules to it.
std::optional<nlohmann::ordered_json> read_json_document(const std::filesystem::path& path);

// Whole seconds of the wall clock since the Unix epoch; 0 before it.
std::uint64_t now_unix_secs();

}  // namespace quorvane::tools::python_runtime
