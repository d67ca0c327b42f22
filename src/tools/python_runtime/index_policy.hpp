#pragma once
// Which package index a uv package command uses.
//
// Package commands are recognised as shell text or as a program with arguments and sorted into
// Install (uv pip install), Lock (uv add/remove/sync/lock) and RuntimeExec (uv run/venv). For Install
// and Lock the user-wide index health (index_health.hpp, refreshed by index_probe.hpp) and a small
// per-host policy file, "<host>/.quorvane/pypi-index-policy.json", give an ordered list of index
// attempts: Lock commands are pinned to the host's canonical index; Install commands prefer the
// index that served the host last and fall back to the others in ranked order. After each attempt
// the caller records which index it used and whether it worked, in both files.
//
// The host directory is the call's runtime host directory (the workspace when it already holds a
// virtual environment, else the session scratch directory around the working directory), computed
// by the caller; none when there is none, and then only the health file is kept.
//
// Nothing here fails towards the caller: unreadable files count as absent, failed writes are ignored
// (written atomically, so a file is never left half written). No lock: the last writer wins.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.hpp"
#include "tools/python_runtime/index_health.hpp"
#include "tools/python_runtime/index_probe.hpp"

namespace quorvane::tools::python_runtime {

enum class PythonPackageCommandKind { Install, Lock, RuntimeExec };

// "Install", "Lock", "RuntimeExec" (the names log lines carry).
std::string_view to_string(PythonPackageCommandKind kind);

// The index decision for one command. The attempts are (primary_source_id or "unknown",
// primary_index_url) when primary_index_url is present, then each fallback candidate's (id,
// index_url); Install may use all of them, Lock only the first, RuntimeExec has none.
struct PythonPackageCommandPolicy {
  PythonPackageCommandKind kind = PythonPackageCommandKind::Install;
  std::optional<std::string> primary_source_id;
  std::optional<std::string> primary_index_url;
  std::vector<PackageIndexCandidate> fallback_candidates;

  friend bool operator==(const PythonPackageCommandPolicy&, const PythonPackageCommandPolicy&) = default;
};

// The per-host policy file (keys in this order; absent values written as null).
struct WorkspaceIndexPolicyState {
  std::uint32_t version = 1;
  std::optional<std::string> canonical_source_id;  // pinned for Lock commands
  std::optional<std::string> canonical_index_url;
  std::optional<std::string> selected_source_id;  // preferred for Install commands
  std::optional<std::string> selected_index_url;
  std::optional<std::string> selection_reason;  // "auto-install", "initialized-canonical", "successful-install"
  std::optional<std::string> last_lock_source_id;
  std::optional<std::string> last_install_source_id;
  std::optional<std::uint64_t> last_success_at;
  std::optional<std::uint64_t> last_failure_at;
  std::optional<std::string> last_failure_class;

  friend bool operator==(const WorkspaceIndexPolicyState&, const WorkspaceIndexPolicyState&) = default;
};

inline constexpr std::string_view kWorkspaceIndexPolicyFileName = "pypi-index-policy.json";

// A selected index with this many consecutive network failures is abandoned for the best-ranked one.
inline constexpr std::uint32_t kSelectedIndexFailureLimit = 2;

// "dns", "tls", "server", "network", "timeout", "connect": failures that count against an index.
bool is_network_failure_class(std::string_view failure_class);

// Shell text: trimmed, no shell metacharacters, "uv pip install ..." / "uv sync|lock[ ...]",
// "uv add ...", "uv remove ..." / "uv run[ ...]", "uv venv[ ...]".
std::optional<PythonPackageCommandKind> classify_python_package_command(std::string_view command);

// Program exactly "uv" (trimmed) with: pip install -> Install; add, remove, sync, lock -> Lock;
// run, venv -> RuntimeExec.
std::optional<PythonPackageCommandKind> classify_python_package_process(std::string_view program,
                                                                        const std::vector<std::string>& args);

// host_dir / ".quorvane" / "pypi-index-policy.json".
std::filesystem::path workspace_index_policy_path(const std::filesystem::path& host_dir);

// Strict reading (object or an array of the 11 values); none when missing or invalid.
std::optional<WorkspaceIndexPolicyState> parse_workspace_index_policy(std::string_view text);
std::string serialize_workspace_index_policy(const WorkspaceIndexPolicyState& state);
std::optional<WorkspaceIndexPolicyState> read_workspace_index_policy(const std::filesystem::path& path);
std::optional<WorkspaceIndexPolicyState> read_workspace_index_policy_async(const std::filesystem::path& path);

// Writes the policy when its text differs from the file (parents created, temporary file + rename; a
// link at the file's name is replaced, never followed). The policy of a host directory is saved through
// write_host_state_file, which does not follow a linked state directory either.
std::expected<void, std::string> write_json_file(const std::filesystem::path& path,
                                                 const WorkspaceIndexPolicyState& state);

// The decision from the two states without file or network access; may change `policy` (the caller
// saves it). None when there is no candidate to choose. RuntimeExec is answered by every caller
// before this; here it is logged as a broken invariant and gives none.
std::optional<PythonPackageCommandPolicy> resolve_python_package_policy_from_state(
    PythonPackageCommandKind kind, const GlobalIndexHealthState& health, WorkspaceIndexPolicyState& policy,
    const std::vector<PackageIndexCandidate>& candidates);

// The whole resolution: RuntimeExec at once (nothing read or written); otherwise reads the host's
// policy file, refreshes the health (probing when due: the blocking form index after index, the
// asynchronous form all at once), decides, and saves the policy file of the host.
std::optional<PythonPackageCommandPolicy> resolve_python_package_policy_sync(
    const std::optional<std::filesystem::path>& host_dir, PythonPackageCommandKind kind,
    const base::CancellationToken& token = {}, const IndexProbeLimits& limits = {});
std::optional<PythonPackageCommandPolicy> resolve_python_package_policy_async(
    const std::optional<std::filesystem::path>& host_dir, PythonPackageCommandKind kind,
    const base::CancellationToken& token = {}, const IndexProbeLimits& limits = {});

// classify_python_package_process, then the blocking resolution; none for a non-package command.
std::optional<PythonPackageCommandPolicy> resolve_python_package_process_policy(
    const std::optional<std::filesystem::path>& host_dir, std::string_view program,
    const std::vector<std::string>& args, const base::CancellationToken& token = {},
    const IndexProbeLimits& limits = {});

// After one command attempt with (source_id, index_url): updates the record of that index in the
// health file (success, or failure with its class; network classes count a consecutive failure)
// and, with a host directory, the host's policy file.
void record_python_package_command_result(const std::optional<std::filesystem::path>& host_dir,
                                          PythonPackageCommandKind kind, std::string_view source_id,
                                          std::string_view index_url, bool success,
                                          const std::optional<std::string>& failure_class);

}  // namespace quorvane::tools::python_runtime
