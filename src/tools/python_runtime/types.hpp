#pragma once
// Value types of the managed Python runtime: runtime scopes, execution contexts and the externally
// visible state of a background preparation.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorvane::tools::python_runtime {

// Which directory hosts the runtime of a request: auto (default), the workspace ("workspace"), or the
// conversation's session scratch directory ("session-scratch").
enum class RuntimeScope { Auto, Workspace, SessionScratch };

// Environment pairs: applied on top of the inherited environment in list order (a later pair of the
// same name wins).
using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// One runnable interpreter inside a host directory's virtual environment. A plain value.
struct PythonExecutionContext {
  std::string program;            // normally H/.venv/bin/python
  std::vector<std::string> args;  // put before the caller's arguments (empty for every context built here)
  EnvPairs env;
  std::optional<std::filesystem::path> venv_dir;
  bool workspace_bound = false;

  bool operator==(const PythonExecutionContext&) const = default;
};

// Selection reasons.
inline constexpr std::string_view kReasonForcedManaged = "forced-managed";
inline constexpr std::string_view kReasonAutoExistingRuntime = "auto-existing-runtime";
inline constexpr std::string_view kReasonAutoNoWorkspaceBinding = "auto-no-workspace-binding";

struct ResolvedPythonExecutionContext {
  PythonExecutionContext context;
  std::string reason;

  bool operator==(const ResolvedPythonExecutionContext&) const = default;
};

// A preparation's outcome: a context, or the error text.
using PreparationResult = std::variant<ResolvedPythonExecutionContext, std::string>;

enum class PythonRuntimePrewarmStatus { Idle, Preparing, Ready, Failed, Abandoned };

// "idle", "preparing", "ready", "failed", "abandoned".
std::string_view status_name(PythonRuntimePrewarmStatus status);

// The externally visible state of one host directory's preparation.
struct PythonRuntimePrewarmSnapshot {
  std::string runtime_host_dir;
  std::uint64_t generation = 0;
  PythonRuntimePrewarmStatus status = PythonRuntimePrewarmStatus::Idle;
  bool has_workspace_binding = false;
  std::optional<std::string> command;     // interpreter of the ready context
  std::optional<std::string> reason;      // its selection reason
  std::optional<std::string> last_error;  // the failure text of a failed preparation

  bool operator==(const PythonRuntimePrewarmSnapshot&) const = default;
};

// Texts shared by the resolution paths.
inline constexpr std::string_view kNoHostDirText =
    "unable to resolve an isolated Python environment; execution was blocked to avoid falling back to a system Python";
inline constexpr std::string_view kNoBasePythonText =
    "unable to create an isolated Python environment because no base Python runtime is available";
inline constexpr std::string_view kNoUvText =
    "unable to create an isolated Python environment because no uv runtime is available";
inline constexpr std::string_view kOutsideVenvText =
    "resolved Python interpreter is outside the controlled venv; execution was blocked to avoid using a system Python";
inline constexpr std::string_view kNotReadyText =
    "python environment is not ready; wait for prewarm to finish before executing Python";
inline constexpr std::string_view kPreparingText =
    "python environment is preparing; wait until it reaches ready before executing Python";

}  // namespace quorvane::tools::python_runtime
