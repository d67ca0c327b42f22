#pragma once
// Background preparation of a host directory's Python environment ("prewarm"): one operating-system
// thread per preparation and, per host directory, a small state machine (idle, preparing, ready,
// failed, abandoned) with a generation counter. A preparation publishes its result only while the
// entry still has the generation that launched it; abandoning or relaunching makes it stale.
//
// Lock order: the registry's lock before an entry's mutex; never two entry mutexes at once.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "tools/python_runtime/types.hpp"
#include "tools/runtime_detection.hpp"

namespace quorvane::tools::python_runtime {

// The state of one host directory, guarded by its entry's mutex.
struct PythonRuntimePrewarmState {
  std::optional<std::uint64_t> last_completed_generation;
  std::optional<PreparationResult> current_result;
  std::optional<PreparationResult> last_completed_result;
  std::map<std::uint64_t, PreparationResult> completed_results;  // at most 8 after every publication
  std::uint64_t generation = 0;
  bool has_workspace_binding = false;
  PythonRuntimePrewarmStatus status = PythonRuntimePrewarmStatus::Idle;
};

// One entry: the state under its mutex and the condition variable its waiters sleep on.
struct PrewarmEntry {
  std::mutex mu;
  std::condition_variable cv;
  PythonRuntimePrewarmState state;
};

// The process-wide registry: host directory -> entry; entries are never removed.
struct PrewarmRegistry {
  std::shared_mutex mu;
  std::map<std::filesystem::path, std::shared_ptr<PrewarmEntry>> entries;
};
PrewarmRegistry& prewarm_registry();

// Starts a preparation of the request's host directory unless one is running or a valid one is ready;
// returns the entry's snapshot. Errors: the no-host-directory and no-base-Python texts, "failed to spawn
// thread" (the entry is then left failed with that text, so the next start launches again). Blocking
// (runs detection).
std::expected<PythonRuntimePrewarmSnapshot, std::string> start_python_runtime_prewarm_with_runtime_cwd(
    const std::filesystem::path& cwd, const std::optional<std::filesystem::path>& workspace,
    const std::optional<std::filesystem::path>& runtime_cwd, RuntimeScope scope);

// Marks the entry abandoned (creating it when missing); a running preparation becomes stale. Nothing
// happens when the request has no host directory.
void abandon_python_runtime_prewarm_with_runtime_cwd(const std::filesystem::path& cwd,
                                                     const std::optional<std::filesystem::path>& workspace,
                                                     const std::optional<std::filesystem::path>& runtime_cwd,
                                                     RuntimeScope scope);

// The entry's snapshot; none without a host directory or entry. Never creates an entry.
std::optional<PythonRuntimePrewarmSnapshot> get_python_runtime_prewarm_snapshot_with_runtime_cwd(
    const std::filesystem::path& cwd, const std::optional<std::filesystem::path>& workspace,
    const std::optional<std::filesystem::path>& runtime_cwd, RuntimeScope scope);

// The host directory of a prewarm request: a named workspace under the auto scope selects the
// workspace scope.
std::optional<std::filesystem::path> prewarm_host_dir(const std::filesystem::path& cwd,
                                                      const std::optional<std::filesystem::path>& workspace,
                                                      const std::optional<std::filesystem::path>& runtime_cwd,
                                                      RuntimeScope scope);

PythonRuntimePrewarmSnapshot prewarm_snapshot(const std::filesystem::path& host,
                                              const PythonRuntimePrewarmState& state);

// Keeps the 8 newest generations of `completed_results`.
void prune_prewarm_completed_results(PythonRuntimePrewarmState& state);

// The body of a preparation thread: the existing .venv of a bound host, else `ensure_python_environment`;
// a context gets the reason "forced-managed".
std::expected<ResolvedPythonExecutionContext, std::string> prepare_managed_python_context(
    const std::filesystem::path& host, bool has_workspace_binding, const std::optional<std::filesystem::path>& bin_dir,
    const runtime_detection::DetectedRuntimes& runtimes, const runtime_detection::RuntimeInfo& base_python);

namespace testing {
using PrepareFn = std::function<std::expected<ResolvedPythonExecutionContext, std::string>(
    const std::filesystem::path& host, bool has_workspace_binding)>;
// Replaces the preparation body (empty: the real one). Tests only.
void set_prepare_function(PrepareFn fn);
// How many preparation threads have ended (after publishing or discarding). Tests only.
std::uint64_t preparations_finished();
// Makes the next thread launch fail as if the system refused to create a thread. Tests only.
void fail_next_thread_spawn();
}  // namespace testing

}  // namespace quorvane::tools::python_runtime
