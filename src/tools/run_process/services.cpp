/*
 * Translates between the process runner's own types and those of the managed Python runtime, its
 * package-index policy and runtime detection. Calls are forwarded with the caller's directories,
 * enums are mapped value by value, and failures come back as an error text or as none. No state is
 * kept here. Reading an index policy and recording a command's result both choose their directory
 * through package_host_dir, so a caller should pass the same cwd and workspace to both.
 */
#include "tools/run_process/services.hpp"

#include "tools/python_runtime/context.hpp"
#include "tools/python_runtime/host.hpp"
#include "tools/python_runtime/index_policy.hpp"
#include "tools/python_runtime/prewarm.hpp"
#include "tools/runtime_detection.hpp"

namespace quorvane::tools::run_process::services {

namespace {

// The switch has no default, so a compiler that checks enum switches can point out a kind added
// later. A new kind needs a case here and in from_index_kind, which must stay its exact inverse.
python_runtime::PythonPackageCommandKind to_index_kind(PackageKind kind) {
  switch (kind) {
    case PackageKind::Install:
      return python_runtime::PythonPackageCommandKind::Install;
    case PackageKind::Lock:
      return python_runtime::PythonPackageCommandKind::Lock;
    case PackageKind::RuntimeExec:
      return python_runtime::PythonPackageCommandKind::RuntimeExec;
  }
  // Reached only by a value outside the listed kinds; without this return, running off the end of
  // the function would be undefined.
  return python_runtime::PythonPackageCommandKind::Install;
}

PackageKind from_index_kind(python_runtime::PythonPackageCommandKind kind) {
  switch (kind) {
    case python_runtime::PythonPackageCommandKind::Install:
      return PackageKind::Install;
    case python_runtime::PythonPackageCommandKind::Lock:
      return PackageKind::Lock;
    case python_runtime::PythonPackageCommandKind::RuntimeExec:
      return PackageKind::RuntimeExec;
  }
  return PackageKind::Install;
}

// The runtime host directory whose package-index policy file a package command uses: the workspace
// when it already holds a virtual environment, else the session scratch directory around cwd.
OptPath package_host_dir(const Path& cwd, const OptPath& workspace) {
  // The directory used is the one the lookup returns, not the workspace argument itself. A
  // workspace without a virtual environment falls through to the scratch directory.
  if (auto w = python_runtime::workspace_existing_venv(workspace)) return w;
  return python_runtime::normalize_session_scratch_dir(cwd);
}

}  // namespace

// Detection runs again on every call, as nothing is cached here. None means no usable Bun, and
// command rewriting then leaves npm and node calls unchanged.
std::optional<std::string> detected_bun_path() {
  auto detected = runtime_detection::DetectedRuntimes::detect(runtime_detection::infer_bin_dir());
  // The order matters: the detection result must be known to exist before its Bun is asked for.
  if (!detected || !detected->preferred_bun()) return std::nullopt;
  return detected->preferred_bun()->path;
}

EnvPairs resolve_shell_environment(const Path& cwd, const OptPath& workspace, const OptPath& runtime_cwd) {
  return python_runtime::resolve_shell_environment_with_runtime_cwd(cwd, workspace, runtime_cwd);
}

std::expected<std::optional<PythonContext>, std::string> resolve_python_execution_context(
    const Path& cwd, const OptPath& workspace, const OptPath& runtime_cwd, const base::CancellationToken& cancel) {
  // The Auto scope is also what the prewarm start and snapshot pass. Changing it in one place
  // would make them ask about different scopes.
  auto resolved = python_runtime::resolve_python_execution_context_with_runtime_cwd(
      cwd, workspace, runtime_cwd, python_runtime::RuntimeScope::Auto, cancel);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  auto& context = resolved->context;
  // The strings are moved out of the local result, which is not used afterwards. Success from here
  // holds a context; the empty optional that the signature allows is not produced.
  return PythonContext{std::move(context.program), std::move(context.env), std::move(context.venv_dir)};
}

// Success means only that the start request was accepted, and the started value is dropped.
// Whether the environment can be used is answered by require_python_runtime_ready.
std::expected<void, std::string> start_python_runtime_prewarm(const Path& cwd, const OptPath& workspace,
                                                              const OptPath& runtime_cwd) {
  auto started = python_runtime::start_python_runtime_prewarm_with_runtime_cwd(cwd, workspace, runtime_cwd,
                                                                               python_runtime::RuntimeScope::Auto);
  if (!started) return std::unexpected(std::move(started.error()));
  return {};
}

std::expected<void, std::string> require_python_runtime_ready(const Path& cwd, const OptPath& workspace,
                                                              const OptPath& runtime_cwd) {
  auto ready = python_runtime::require_python_runtime_ready(cwd, workspace, runtime_cwd);
  if (!ready) return std::unexpected(std::move(ready.error()));
  return {};
}

std::optional<PrewarmSnapshot> python_runtime_prewarm_snapshot(const Path& cwd, const OptPath& workspace,
                                                               const OptPath& runtime_cwd) {
  auto snapshot = python_runtime::get_python_runtime_prewarm_snapshot_with_runtime_cwd(
      cwd, workspace, runtime_cwd, python_runtime::RuntimeScope::Auto);
  // None means that there is no snapshot, which callers can tell apart from a snapshot whose
  // status is Idle.
  if (!snapshot) return std::nullopt;
  using S = python_runtime::PythonRuntimePrewarmStatus;
  // Idle is also the result for a status that matches no case below.
  PrewarmStatus status = PrewarmStatus::Idle;
  switch (snapshot->status) {
    case S::Idle:
      status = PrewarmStatus::Idle;
      break;
    case S::Preparing:
      status = PrewarmStatus::Preparing;
      break;
    case S::Ready:
      status = PrewarmStatus::Ready;
      break;
    case S::Failed:
      status = PrewarmStatus::Failed;
      break;
    case S::Abandoned:
      status = PrewarmStatus::Abandoned;
      break;
  }
  // The last error is passed on whatever the status, so its presence alone does not mean Failed.
  return PrewarmSnapshot{status, snapshot->last_error};
}

std::optional<std::string> classify_uv_failure(std::string_view text) {
  auto c = python_runtime::classify_uv_failure(text);
  if (!c) return std::nullopt;
  // The name is copied into a string the caller owns.
  return std::string(python_runtime::uv_failure_class_name(*c));
}

bool is_venv_python_path(std::string_view program, const Path& cwd) {
  return python_runtime::is_venv_python_path(program, cwd);
}

std::string redact_url_userinfo(std::string_view text) { return python_runtime::redact_url_credentials(text); }

std::string_view package_kind_name(PackageKind kind) { return python_runtime::to_string(to_index_kind(kind)); }

std::optional<PackageKind> classify_python_package_command(std::string_view command) {
  auto kind = python_runtime::classify_python_package_command(command);
  // No recognised package command stays none and must not reach the enum mapping, whose fallback
  // is Install.
  if (!kind) return std::nullopt;
  return from_index_kind(*kind);
}

std::optional<PackageKind> classify_python_package_process(std::string_view program,
                                                           const std::vector<std::string>& args) {
  auto kind = python_runtime::classify_python_package_process(program, args);
  if (!kind) return std::nullopt;
  return from_index_kind(*kind);
}

std::optional<PackagePolicy> resolve_python_package_policy(const Path& cwd, const OptPath& workspace, PackageKind kind,
                                                           const base::CancellationToken& cancel) {
  // This call can wait on index probes, and the caller's token is handed through so that they can
  // be ended.
  auto decided = python_runtime::resolve_python_package_policy_async(package_host_dir(cwd, workspace),
                                                                     to_index_kind(kind), cancel);
  if (!decided) return std::nullopt;
  // The kind comes from the decision rather than from the request. Either primary field may be
  // empty, so callers must check both before using them.
  PackagePolicy policy{from_index_kind(decided->kind), decided->primary_source_id, decided->primary_index_url, {}};
  // The candidates keep their order, which is the order in which they are to be tried after the
  // primary index.
  for (const auto& c : decided->fallback_candidates) policy.fallbacks.push_back({c.id, c.index_url});
  return policy;
}

void record_python_package_command_result(const Path& cwd, const OptPath& workspace, PackageKind kind,
                                          const std::string& source_id, const std::string& index_url, bool success,
                                          const std::optional<std::string>& failure_class) {
  // The directory is worked out anew on each call, so it follows the state of the workspace at the
  // time of recording.
  python_runtime::record_python_package_command_result(package_host_dir(cwd, workspace), to_index_kind(kind), source_id,
                                                       index_url, success, failure_class);
}

}  // namespace quorvane::tools::run_process::services
