/*
 * Chooses the interpreter and environment Python runs with, and answers readiness and
 * shell-environment queries from the same state. A resolution detects the base interpreter, picks
 * a host directory, takes a background result from the prewarm registry if it still fits, and
 * otherwise goes through a process-wide cache where one caller per host and scope prepares while
 * others wait. Cached contexts are checked again against the disk before reuse. The readiness and
 * shell queries read the registry, cache or disk and start no preparation. Where both are held, a
 * map's lock is taken before an entry's lock.
 */
#include "tools/python_runtime/context.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/unicode.hpp"
#include "tools/python_runtime/fs_util.hpp"
#include "tools/python_runtime/host.hpp"

namespace quorvane::tools::python_runtime {

using detail::canonical_or_same;
using detail::exists_followed;
using detail::text_of;
using std::filesystem::path;

namespace {

// One host and scope. `mu` guards `cached` and `in_flight`; `in_flight` is true while one caller
// prepares without holding `mu`, and `cv` is notified once it is false again.
struct ContextCacheEntry {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<CachedPythonContext> cached;
  bool in_flight = false;
};

// `mu` guards the map, not the contents of its entries. Entries are shared pointers, so a caller
// can drop this lock and keep using its entry even if the map is cleared meanwhile. As the scope
// is part of the key, one host under two scopes has two independent entries.
struct ContextCache {
  std::shared_mutex mu;
  std::map<std::pair<path, RuntimeScope>, std::shared_ptr<ContextCacheEntry>> entries;
};

// The object is never deleted, so a thread still resolving during static destruction finds the map
// intact.
ContextCache& context_cache() {
  static auto* c = new ContextCache();
  return *c;
}

struct BaseRuntime {
  std::optional<path> bin_dir;
  runtime_detection::DetectedRuntimes detected;
  runtime_detection::RuntimeInfo base;
};

std::expected<BaseRuntime, std::string> detect_base() {
  auto bin_dir = runtime_detection::infer_bin_dir();
  auto detected = runtime_detection::DetectedRuntimes::detect(bin_dir);
  if (!detected) return std::unexpected(std::move(detected.error()));
  if (!detected->base_python()) return std::unexpected(std::string(kNoBasePythonText));
  // A copy, taken before `*detected` is moved from in the next statement.
  runtime_detection::RuntimeInfo base = *detected->base_python();
  return BaseRuntime{std::move(bin_dir), std::move(*detected), std::move(base)};
}

// Returns shared ownership so that the caller can wait on the entry after the registry lock is
// gone; waiting under that lock would hold up writers of the registry.
std::shared_ptr<PrewarmEntry> find_prewarm_entry(const path& host) {
  auto& reg = prewarm_registry();
  std::shared_lock lock(reg.mu);
  auto it = reg.entries.find(host);
  if (it == reg.entries.end()) return nullptr;
  return it->second;
}

// What a background preparation of the awaited generation produced, after waiting for it.
std::optional<PreparationResult> await_background_result(PrewarmEntry& entry) {
  std::unique_lock lock(entry.mu);
  auto& s = entry.state;
  // The generation this caller waits for. A later one belongs to a different preparation.
  const std::uint64_t g0 = s.generation;
  // A changed generation also ends the wait, so abandoning a preparation does not leave its
  // waiters blocked.
  entry.cv.wait(lock, [&] { return s.status != PythonRuntimePrewarmStatus::Preparing || s.generation != g0; });
  // If the generation moved on, the current status describes another run and is masked as
  // Preparing. With g0 = 3 and generation 4 now Ready, the last check below is skipped and just a
  // result recorded for 3 can be returned.
  PythonRuntimePrewarmStatus status = s.generation == g0 ? s.status : PythonRuntimePrewarmStatus::Preparing;
  if (auto it = s.completed_results.find(g0); it != s.completed_results.end()) return it->second;
  if (s.last_completed_generation == g0 && s.last_completed_result) return s.last_completed_result;
  if ((status == PythonRuntimePrewarmStatus::Ready || status == PythonRuntimePrewarmStatus::Failed) &&
      s.current_result) {
    return s.current_result;
  }
  // Nothing usable for g0: the resolution goes on to the cache and may prepare synchronously.
  return std::nullopt;
}

}  // namespace

std::optional<path> auto_host_dir(const path& cwd, const std::optional<path>& workspace,
                                  const std::optional<path>& runtime_cwd) {
  if (auto w = workspace_existing_venv(workspace)) return w;
  if (runtime_cwd) {
    if (auto d = normalize_session_scratch_dir(*runtime_cwd)) return d;
  }
  return normalize_session_scratch_dir(cwd);
}

std::expected<ResolvedPythonExecutionContext, std::string> validate_controlled_python_context(
    const path& host, const ResolvedPythonExecutionContext& resolved) {
  const auto& ctx = resolved.context;
  if (!ctx.venv_dir) return std::unexpected(std::string(kOutsideVenvText));
  path venv = canonical_or_same(*ctx.venv_dir);
  path host_venv = canonical_or_same(host / ".venv");
  // Both interpreter paths are made canonical because .venv/bin/python is commonly a link. With a
  // link to /usr/bin/python3, both sides become that link's target and match, whereas a test for a
  // path below .venv would refuse it.
  path venv_python = canonical_or_same(python_path_in_venv(*ctx.venv_dir));
  path program = canonical_or_same(path(ctx.program));
  if (venv == host_venv && venv_python == program) return resolved;
  return std::unexpected(std::string(kOutsideVenvText) + ": " + ctx.program);
}

bool cached_context_is_valid(const CachedPythonContext& cached, std::string_view base_version, const path& host) {
  if (cached.base_version != base_version) return false;
  if (cached.host_dir.compare(host) != 0) return false;
  const auto& venv = cached.resolved.context.venv_dir;
  if (!venv) return false;
  auto rebuild = needs_recreate(*venv, base_version);
  // An error while inspecting the venv counts as invalid, just like a needed rebuild.
  return rebuild && !*rebuild;
}

bool prewarmed_context_is_valid(const ResolvedPythonExecutionContext& resolved, const path& host,
                                std::string_view base_version) {
  // Version and host come from the arguments, so those two comparisons succeed by construction.
  // What decides is whether the context has a venv and whether it needs a rebuild for the
  // normalised base version.
  CachedPythonContext cached{resolved, normalize_version(base_version), host};
  return cached_context_is_valid(cached, cached.base_version, host);
}

std::expected<ResolvedPythonExecutionContext, std::string> resolve_python_execution_context_with_runtime_cwd(
    const path& cwd, const std::optional<path>& workspace, const std::optional<path>& runtime_cwd, RuntimeScope scope,
    const base::CancellationToken& cancel) {
  // 1-3.
  auto base = detect_base();
  if (!base) return std::unexpected(std::move(base.error()));
  std::optional<path> host_opt;
  switch (scope) {
    case RuntimeScope::Auto:
      host_opt = auto_host_dir(cwd, workspace, runtime_cwd);
      break;
    default:
      host_opt = resolve_runtime_host_dir(cwd, workspace, runtime_cwd, scope);
      break;
  }
  if (!host_opt) return std::unexpected(std::string(kNoHostDirText));
  const path host = *host_opt;
  std::optional<std::string> auto_reason;
  // Derived from the workspace alone, whichever host was chosen, so the reason can name a
  // workspace interpreter while a scratch directory hosts the runtime.
  if (workspace) auto_reason = auto_managed_signal_reason(*workspace);

  // 4: a background preparation of this host.
  if (auto entry = find_prewarm_entry(host)) {
    if (auto result = await_background_result(*entry)) {
      // A background failure ends the resolution with its text; there is no synchronous retry. A
      // success that no longer fits falls through to step 5 instead.
      if (const auto* err = std::get_if<std::string>(&*result)) return std::unexpected(*err);
      const auto& resolved = std::get<ResolvedPythonExecutionContext>(*result);
      if (prewarmed_context_is_valid(resolved, host, base->base.version)) {
        return validate_controlled_python_context(host, resolved);
      }
    }
  }

  // 5.
  std::shared_ptr<ContextCacheEntry> entry;
  {
    auto& cache = context_cache();
    // Exclusive, because the lookup may insert a new entry.
    std::unique_lock lock(cache.mu);
    auto& slot = cache.entries[{host, scope}];
    if (!slot) slot = std::make_shared<ContextCacheEntry>();
    entry = slot;
  }
  const std::string version = normalize_version(base->base.version);

  // 6.
  {
    std::unique_lock lock(entry->mu);
    // Each wake-up starts again from the top. After a success the waiter returns the cached
    // context; after a failure it finds neither a context nor a running preparation, leaves the
    // loop and becomes the next preparer.
    while (true) {
      if (entry->cached) {
        if (cached_context_is_valid(*entry->cached, version, host)) return entry->cached->resolved;
        entry->cached.reset();
      }
      if (!entry->in_flight) break;
      entry->cv.wait(lock);
    }
    // Set under the same lock that saw it false, so a single caller gets through. It has to be
    // cleared and `cv` notified afterwards, or later callers for this entry would wait forever.
    entry->in_flight = true;
  }

  // 7: prepare without any lock held.
  std::expected<PythonExecutionContext, std::string> prepared = std::unexpected(std::string());
  auto existing = workspace_existing_venv(workspace);
  // The workspace is its own host: its environment is used as it stands and uv is not run.
  if (existing && existing->compare(host) == 0) {
    path venv = host / ".venv";
    path interpreter = python_path_in_venv(venv);
    // Looked at again because the files may have changed since the host was chosen.
    if (exists_followed(interpreter)) {
      PythonExecutionContext ctx;
      ctx.program = text_of(interpreter);
      ctx.env = build_environment(venv, base->bin_dir, std::nullopt);
      ctx.venv_dir = venv;
      ctx.workspace_bound = true;
      prepared = std::move(ctx);
    } else {
      prepared = std::unexpected(std::string(kNoHostDirText));
    }
  } else {
    UvRunLimits limits;
    // The caller's token takes effect here; the waits above do not look at it.
    limits.token = cancel;
    prepared = ensure_python_environment(host, base->base, base->detected, base->bin_dir, false, limits);
  }

  // 8.
  std::lock_guard lock(entry->mu);
  // Cleared before the three exits below, each of which notifies. Errors are not cached, so one
  // waiter tries again after a failure or a refusal.
  entry->in_flight = false;
  if (!prepared) {
    entry->cached.reset();
    entry->cv.notify_all();
    return std::unexpected(std::move(prepared.error()));
  }
  ResolvedPythonExecutionContext resolved{std::move(*prepared),
                                          auto_reason ? *auto_reason : std::string(kReasonAutoNoWorkspaceBinding)};
  auto checked = validate_controlled_python_context(host, resolved);
  if (!checked) {
    entry->cv.notify_all();
    return checked;
  }
  // Stored after the check and still under the lock, so waiters see a context that passed
  // validation.
  entry->cached = CachedPythonContext{*checked, version, host};
  entry->cv.notify_all();
  return checked;
}

std::expected<PythonRuntimePrewarmSnapshot, std::string> require_python_runtime_ready(
    const path& cwd, const std::optional<path>& workspace, const std::optional<path>& runtime_cwd) {
  auto host = auto_host_dir(cwd, workspace, runtime_cwd);
  if (!host) return std::unexpected(std::string(kNoHostDirText));
  auto& reg = prewarm_registry();
  std::shared_lock rlock(reg.mu);
  auto it = reg.entries.find(*host);
  // A missing entry is reported, not created: asking for readiness starts nothing.
  if (it == reg.entries.end()) return std::unexpected(std::string(kNotReadyText));
  std::lock_guard lock(it->second->mu);
  auto snap = prewarm_snapshot(*host, it->second->state);
  switch (snap.status) {
    case PythonRuntimePrewarmStatus::Ready:
      return snap;
    case PythonRuntimePrewarmStatus::Preparing:
      return std::unexpected(std::string(kPreparingText));
    case PythonRuntimePrewarmStatus::Failed:
      // Prefers the preparation's own error text, so the caller learns why it failed.
      return std::unexpected(snap.last_error ? *snap.last_error : std::string(kNotReadyText));
    default:
      return std::unexpected(std::string(kNotReadyText));
  }
}

EnvPairs resolve_shell_environment_with_runtime_cwd(const path& cwd, const std::optional<path>& workspace,
                                                    const std::optional<path>& runtime_cwd) {
  auto bin_dir = runtime_detection::infer_bin_dir();
  auto detected = runtime_detection::DetectedRuntimes::detect(bin_dir);
  if (!detected || !detected->base_python()) return build_environment(std::nullopt, bin_dir, std::nullopt);
  auto host = auto_host_dir(cwd, workspace, runtime_cwd);
  if (!host) return build_environment(std::nullopt, bin_dir, std::nullopt);
  const std::string version = normalize_version(detected->base_python()->version);

  // 4: a ready background preparation.
  {
    // Copied out under the locks and checked after they are released, since the validity check
    // inspects the venv on disk.
    std::optional<ResolvedPythonExecutionContext> ready;
    {
      auto& reg = prewarm_registry();
      std::shared_lock rlock(reg.mu);
      if (auto it = reg.entries.find(*host); it != reg.entries.end()) {
        std::lock_guard lock(it->second->mu);
        const auto& s = it->second->state;
        if (s.status == PythonRuntimePrewarmStatus::Ready && s.current_result) {
          if (const auto* ctx = std::get_if<ResolvedPythonExecutionContext>(&*s.current_result)) ready = *ctx;
        }
      }
    }
    if (ready && cached_context_is_valid(CachedPythonContext{*ready, version, *host}, version, *host)) {
      return ready->context.env;
    }
  }

  // 5: a cached synchronous context.
  {
    std::optional<CachedPythonContext> cached;
    {
      auto& cache = context_cache();
      std::shared_lock rlock(cache.mu);
      if (auto it = cache.entries.find({*host, RuntimeScope::Auto}); it != cache.entries.end()) {
        std::lock_guard lock(it->second->mu);
        // An entry being prepared is skipped, not waited for; the lookup then goes on to the disk.
        if (!it->second->in_flight && it->second->cached) cached = it->second->cached;
      }
    }
    if (cached && cached_context_is_valid(*cached, version, *host)) return cached->resolved.context.env;
  }

  // 6: an intact environment already on disk.
  auto existing = workspace_existing_venv(workspace);
  bool bound = existing && existing->compare(*host) == 0;
  path venv = *host / ".venv";
  if (exists_followed(python_path_in_venv(venv)) && exists_followed(venv / "pyvenv.cfg")) {
    auto rebuild = needs_recreate(venv, version);
    // An inspection error or a needed rebuild leads to the PATH-only result below, as a shell
    // command must not trigger a rebuild.
    if (rebuild && !*rebuild) return managed_python_environment(*host, venv, bin_dir, bound);
  }
  return build_environment(std::nullopt, bin_dir, std::nullopt);
}

namespace testing {

void clear_context_cache() {
  auto& cache = context_cache();
  // Resolutions already running keep their detached entries and store their results there, where
  // later callers will not find them.
  std::unique_lock lock(cache.mu);
  cache.entries.clear();
}

}  // namespace testing

}  // namespace quorvane::tools::python_runtime
