/*
 * Prepares Python environments on detached threads and keeps one shared entry per host directory
 * in a process-wide registry. A start resolves the host, detects runtimes, claims a new generation
 * under the entry's mutex and hands that number to the thread. The thread prepares without holding
 * a lock, then takes the mutex and publishes if the number is still current. Abandoning just moves
 * the number on, so no thread has to be cancelled or joined. Snapshots copy the state out under
 * the same mutex.
 */
#include "tools/python_runtime/prewarm.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/unicode.hpp"
#include "tools/python_runtime/context.hpp"
#include "tools/python_runtime/host.hpp"

namespace quorvane::tools::python_runtime {

using std::filesystem::path;

namespace {

constexpr std::size_t kMaxCompletedResults = 8;

std::mutex& test_hooks_mu() {
  static std::mutex* m = new std::mutex();
  return *m;
}
testing::PrepareFn& test_prepare_fn() {
  static auto* f = new testing::PrepareFn();
  return *f;
}
std::atomic<bool> g_fail_next_spawn{false};
std::atomic<std::uint64_t> g_preparations_finished{0};

// Stops at the maximum instead of wrapping: 4 becomes 5, but the largest value stays put. A wrap
// to 0 would place the newest result first in the ordered map, where pruning would remove it.
std::uint64_t bump(std::uint64_t g) { return g == std::numeric_limits<std::uint64_t>::max() ? g : g + 1; }

// Locks the registry exclusively, since a missing entry is inserted, and unlocks it on return.
// Callers then lock the entry through their own shared pointer without holding up lookups of other
// hosts.
std::shared_ptr<PrewarmEntry> fetch_or_create(const path& host) {
  auto& reg = prewarm_registry();
  std::unique_lock lock(reg.mu);
  auto& slot = reg.entries[host];
  if (!slot) slot = std::make_shared<PrewarmEntry>();
  return slot;
}

PreparationResult to_result(std::expected<ResolvedPythonExecutionContext, std::string> r) {
  if (r) return PreparationResult(std::in_place_index<0>, std::move(*r));
  return PreparationResult(std::in_place_index<1>, std::move(r.error()));
}

void run_preparation(path host, bool binding, std::optional<path> bin_dir, runtime_detection::DetectedRuntimes d,
                     runtime_detection::RuntimeInfo base, std::shared_ptr<PrewarmEntry> entry,
                     std::uint64_t generation) {
  std::expected<ResolvedPythonExecutionContext, std::string> outcome = std::unexpected(std::string());
  testing::PrepareFn fake;
  {
    // Copy the hook and let go of its mutex before calling it: a preparation can block for long,
    // and set_prepare_function needs the same mutex.
    std::lock_guard g(test_hooks_mu());
    fake = test_prepare_fn();
  }
  // An exception leaving a thread's function would terminate the process, so a standard one is
  // turned into an ordinary failure text.
  try {
    outcome = fake ? fake(host, binding) : prepare_managed_python_context(host, binding, bin_dir, d, base);
  } catch (const std::exception& e) {
    outcome = std::unexpected(std::string("preparation failed: ") + e.what());
  }
  PreparationResult result = to_result(std::move(outcome));
  std::lock_guard lock(entry->mu);
  auto& s = entry->state;
  // If this thread was launched as generation 1 and an abandon has moved the entry to 2, the
  // result is dropped and the status stays as the abandon set it.
  if (s.generation == generation) {
    s.status = std::holds_alternative<std::string>(result) ? PythonRuntimePrewarmStatus::Failed
                                                           : PythonRuntimePrewarmStatus::Ready;
    s.current_result = result;
    s.completed_results[generation] = result;
    s.last_completed_generation = generation;
    s.last_completed_result = std::move(result);
    prune_prewarm_completed_results(s);
  }
  // Wake waiters even for a stale result, so that they look at the state again. The counter rises
  // after publication, so a test that has seen it rise can read the final state.
  entry->cv.notify_all();
  g_preparations_finished.fetch_add(1);
}

}  // namespace

PrewarmRegistry& prewarm_registry() {
  static auto* reg = new PrewarmRegistry();  // never destroyed: preparation threads may outlive exit
  return *reg;
}

std::optional<path> prewarm_host_dir(const path& cwd, const std::optional<path>& workspace,
                                     const std::optional<path>& runtime_cwd, RuntimeScope scope) {
  // The presence of a workspace counts, not its content: an empty path also turns Auto into the
  // workspace scope.
  RuntimeScope effective = workspace && scope == RuntimeScope::Auto ? RuntimeScope::Workspace : scope;
  return resolve_runtime_host_dir(cwd, workspace, runtime_cwd, effective);
}

// For a shared entry the caller must hold its mutex. Command and reason, or else the error, come
// from the current result; while preparing or after an abandon there is none, and all three stay
// unset.
PythonRuntimePrewarmSnapshot prewarm_snapshot(const path& host, const PythonRuntimePrewarmState& state) {
  PythonRuntimePrewarmSnapshot snap;
  snap.runtime_host_dir = base::unicode::from_utf8_lossy(host.native());
  snap.generation = state.generation;
  snap.status = state.status;
  snap.has_workspace_binding = state.has_workspace_binding;
  if (state.current_result) {
    if (const auto* ctx = std::get_if<ResolvedPythonExecutionContext>(&*state.current_result)) {
      snap.command = ctx->context.program;
      snap.reason = ctx->reason;
    } else {
      snap.last_error = std::get<std::string>(*state.current_result);
    }
  }
  return snap;
}

void prune_prewarm_completed_results(PythonRuntimePrewarmState& state) {
  while (state.completed_results.size() > kMaxCompletedResults) {
    state.completed_results.erase(state.completed_results.begin());  // the map is ordered: smallest first
  }
}

std::expected<ResolvedPythonExecutionContext, std::string> prepare_managed_python_context(
    const path& host, bool has_workspace_binding, const std::optional<path>& bin_dir,
    const runtime_detection::DetectedRuntimes& runtimes, const runtime_detection::RuntimeInfo& base_python) {
  path venv = host / ".venv";
  path interpreter = python_path_in_venv(venv);
  struct stat st {};
  // Existence is enough here; the interpreter is not run. stat follows links, so a dangling link
  // counts as missing and falls through to ensure_python_environment.
  if (has_workspace_binding && ::stat(interpreter.c_str(), &st) == 0) {
    PythonExecutionContext ctx;
    ctx.program = base::unicode::from_utf8_lossy(interpreter.native());
    ctx.env = managed_python_environment(host, venv, bin_dir, true);
    ctx.venv_dir = venv;
    ctx.workspace_bound = true;
    return ResolvedPythonExecutionContext{std::move(ctx), std::string(kReasonForcedManaged)};
  }
  auto ctx = ensure_python_environment(host, base_python, runtimes, bin_dir, has_workspace_binding);
  if (!ctx) return std::unexpected(std::move(ctx.error()));
  return ResolvedPythonExecutionContext{std::move(*ctx), std::string(kReasonForcedManaged)};
}

std::expected<PythonRuntimePrewarmSnapshot, std::string> start_python_runtime_prewarm_with_runtime_cwd(
    const path& cwd, const std::optional<path>& workspace, const std::optional<path>& runtime_cwd, RuntimeScope scope) {
  auto host = prewarm_host_dir(cwd, workspace, runtime_cwd, scope);
  if (!host) return std::unexpected(std::string(kNoHostDirText));
  // Detection can block, so it comes before the entry's mutex is taken. It also runs when a result
  // is ready, because checking that result needs the base interpreter's version.
  auto bin_dir = runtime_detection::infer_bin_dir();
  auto detected = runtime_detection::DetectedRuntimes::detect(bin_dir);
  if (!detected) return std::unexpected(std::move(detected.error()));
  const auto& base = detected->base_python();
  if (!base) return std::unexpected(std::string(kNoBasePythonText));

  auto entry = fetch_or_create(*host);
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(entry->mu);
    auto& s = entry->state;
    // Join the running preparation. It keeps the binding it was launched with, even if this
    // request differs.
    if (s.status == PythonRuntimePrewarmStatus::Preparing) return prewarm_snapshot(*host, s);
    // A stored error, or a context that does not pass the check, falls through to a new launch.
    if (s.current_result) {
      if (const auto* ctx = std::get_if<ResolvedPythonExecutionContext>(&*s.current_result);
          ctx && prewarmed_context_is_valid(*ctx, *host, base->version)) {
        return prewarm_snapshot(*host, s);
      }
    }
    // Claiming the generation and setting Preparing in one critical section keeps concurrent
    // starts from launching twice: the next caller sees Preparing and returns.
    s.generation = bump(s.generation);
    s.status = PythonRuntimePrewarmStatus::Preparing;
    s.has_workspace_binding = workspace.has_value();
    s.current_result.reset();
    generation = s.generation;
  }

  bool spawned = false;
  if (!g_fail_next_spawn.exchange(false)) {
    try {
      // std::thread copies its arguments before the constructor returns, so the thread does not
      // depend on `detected` or `base` living on. A refused thread arrives as std::system_error.
      std::thread(run_preparation, *host, workspace.has_value(), bin_dir, *detected, *base, entry, generation).detach();
      spawned = true;
    } catch (const std::system_error&) {
    }
  }
  if (!spawned) {
    // Leave the entry failed so that the next start launches again instead of waiting forever.
    std::lock_guard lock(entry->mu);
    auto& s = entry->state;
    // The mutex was free in between, so an abandon may have moved the generation on; its status is
    // then kept.
    if (s.generation == generation) {
      s.status = PythonRuntimePrewarmStatus::Failed;
      s.current_result =
          PreparationResult(std::in_place_index<1>, std::string(runtime_detection::kFailedToSpawnThread));
    }
    entry->cv.notify_all();
    return std::unexpected(std::string(runtime_detection::kFailedToSpawnThread));
  }

  // A quick preparation may already have finished, so the returned status need not be Preparing.
  std::lock_guard lock(entry->mu);
  return prewarm_snapshot(*host, entry->state);
}

void abandon_python_runtime_prewarm_with_runtime_cwd(const path& cwd, const std::optional<path>& workspace,
                                                     const std::optional<path>& runtime_cwd, RuntimeScope scope) {
  auto host = prewarm_host_dir(cwd, workspace, runtime_cwd, scope);
  if (!host) return;
  auto entry = fetch_or_create(*host);
  std::lock_guard lock(entry->mu);
  auto& s = entry->state;
  s.generation = bump(s.generation);
  s.status = PythonRuntimePrewarmStatus::Abandoned;
  s.current_result.reset();
  entry->cv.notify_all();
}

std::optional<PythonRuntimePrewarmSnapshot> get_python_runtime_prewarm_snapshot_with_runtime_cwd(
    const path& cwd, const std::optional<path>& workspace, const std::optional<path>& runtime_cwd, RuntimeScope scope) {
  auto host = prewarm_host_dir(cwd, workspace, runtime_cwd, scope);
  if (!host) return std::nullopt;
  auto& reg = prewarm_registry();
  // The shared lock is held while the entry's mutex is taken, which follows the lock order. Using
  // find leaves the registry unchanged for an unknown host.
  std::shared_lock rlock(reg.mu);
  auto it = reg.entries.find(*host);
  if (it == reg.entries.end()) return std::nullopt;
  std::lock_guard lock(it->second->mu);
  return prewarm_snapshot(*host, it->second->state);
}

namespace testing {

void set_prepare_function(PrepareFn fn) {
  std::lock_guard g(test_hooks_mu());
  test_prepare_fn() = std::move(fn);
}

std::uint64_t preparations_finished() { return g_preparations_finished.load(); }

void fail_next_thread_spawn() { g_fail_next_spawn.store(true); }

}  // namespace testing

std::string_view status_name(PythonRuntimePrewarmStatus status) {
  switch (status) {
    case PythonRuntimePrewarmStatus::Idle:
      return "idle";
    case PythonRuntimePrewarmStatus::Preparing:
      return "preparing";
    case PythonRuntimePrewarmStatus::Ready:
      return "ready";
    case PythonRuntimePrewarmStatus::Failed:
      return "failed";
    case PythonRuntimePrewarmStatus::Abandoned:
      return "abandoned";
  }
  // Reached just for a value outside the enumerators.
  return "idle";
}

}  // namespace quorvane::tools::python_runtime
