#pragma once
// What the process runner needs of the managed Python runtime (runtime detection, execution contexts,
// background preparation, uv failure classes) and of the package-index policy. One narrow seam, so
// that the runner does not depend on how those are built.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.hpp"
#include "tools/run_process/types.hpp"

namespace quorvane::tools::run_process::services {

using Path = std::filesystem::path;
using OptPath = std::optional<std::filesystem::path>;

// The Bun that command rewriting uses: the private copy beside the executable, else the system one.
std::optional<std::string> detected_bun_path();

// The environment pairs of a non-Python command (the managed environment first on PATH when one is
// already usable; never prepares anything).
EnvPairs resolve_shell_environment(const Path& cwd, const OptPath& workspace, const OptPath& runtime_cwd);

// A runnable interpreter inside a controlled virtual environment.
struct PythonContext {
  std::string program;
  EnvPairs env;
  OptPath venv_dir;
};

// The managed execution context of the request's runtime host directory (auto scope); may prepare it
// (`cancel` ends that preparation). An error text, or none when there is no context.
std::expected<std::optional<PythonContext>, std::string> resolve_python_execution_context(
    const Path& cwd, const OptPath& workspace, const OptPath& runtime_cwd,
    const base::CancellationToken& cancel = base::CancellationToken{});

// Starts (or reuses) the background preparation of the host directory.
std::expected<void, std::string> start_python_runtime_prewarm(const Path& cwd, const OptPath& workspace,
                                                              const OptPath& runtime_cwd);
// Succeeds when the background preparation is ready; otherwise its readiness text.
std::expected<void, std::string> require_python_runtime_ready(const Path& cwd, const OptPath& workspace,
                                                              const OptPath& runtime_cwd);

enum class PrewarmStatus { Idle, Preparing, Ready, Failed, Abandoned };
struct PrewarmSnapshot {
  PrewarmStatus status = PrewarmStatus::Idle;
  std::optional<std::string> last_error;
};
std::optional<PrewarmSnapshot> python_runtime_prewarm_snapshot(const Path& cwd, const OptPath& workspace,
                                                               const OptPath& runtime_cwd);

// "semantic", "tls", "timeout", "dns", "server", or none.
std::optional<std::string> classify_uv_failure(std::string_view text);

// Whether `program` names the interpreter in the bin directory of a virtual environment.
bool is_venv_python_path(std::string_view program, const Path& cwd);

// The text with the user information of every URL replaced (for logs).
std::string redact_url_userinfo(std::string_view text);

enum class PackageKind { Install, Lock, RuntimeExec };
std::string_view package_kind_name(PackageKind kind);  // "Install", "Lock", "RuntimeExec"

// Package commands given as shell text or as a program with arguments.
std::optional<PackageKind> classify_python_package_command(std::string_view command);
std::optional<PackageKind> classify_python_package_process(std::string_view program,
                                                           const std::vector<std::string>& args);

struct IndexAttempt {
  std::string source_id;
  std::string index_url;
};
// The indexes to try for a package command, in order (empty: run without an index choice).
struct PackagePolicy {
  PackageKind kind = PackageKind::Install;
  std::optional<std::string> primary_source_id;
  std::optional<std::string> primary_index_url;
  std::vector<IndexAttempt> fallbacks;
};
// May probe the indexes when a probe is due (`cancel` ends the probes).
std::optional<PackagePolicy> resolve_python_package_policy(
    const Path& cwd, const OptPath& workspace, PackageKind kind,
    const base::CancellationToken& cancel = base::CancellationToken{});
void record_python_package_command_result(const Path& cwd, const OptPath& workspace, PackageKind kind,
                                          const std::string& source_id, const std::string& index_url, bool success,
                                          const std::optional<std::string>& failure_class);

}  // namespace quorvane::tools::run_process::services
