/*
 * Turns a uv command into an ordered choice of package index and feeds the outcome of each attempt
 * back into the state behind the next choice. A command is classified first; then a resolver loads
 * the host's policy, refreshes the health records, lets resolve_python_package_policy_from_state
 * decide and edit the policy, and saves the result. Source ids link the two states: the policy
 * remembers an id, and its health record supplies the URL and failure count.
 * record_python_package_command_result closes the loop, so callers must hand it the id and URL
 * they really used.
 */
#include "tools/python_runtime/index_policy.hpp"

#include <algorithm>
#include <limits>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "base/fs.hpp"
#include "base/json_strict.hpp"
#include "base/unicode.hpp"
#include "tools/python_runtime/host_files.hpp"
#include "tools/python_runtime/index_state_file.hpp"

namespace quorvane::tools::python_runtime {

namespace json = base::json;

namespace {

// Text that is not valid UTF-8 gets a plain ASCII trim. The result is a view into the caller's
// buffer and must not outlive it.
std::string_view trim_package_command(std::string_view text) {
  if (base::unicode::is_valid_utf8(text)) return base::unicode::trim(text);
  // Explicit comparisons work for bytes above 0x7F, whereas std::isspace is undefined for negative
  // char values and depends on the locale.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Both arms are spelled json::Doc because the conditional operator needs one common type for the
// value and for null.
template <class T>
json::Doc policy_nullable(const std::optional<T>& v) {
  return v ? json::Doc(*v) : json::Doc(nullptr);
}

WorkspaceIndexPolicyState empty_index_policy_state() { return WorkspaceIndexPolicyState{}; }

// The host's policy, or an empty one when there is no host, no valid file or another version.
WorkspaceIndexPolicyState load_index_policy(const std::optional<std::filesystem::path>& host_dir) {
  if (!host_dir) return empty_index_policy_state();
  auto text = read_host_state_file(*host_dir, std::string(kWorkspaceIndexPolicyFileName));
  auto stored = text ? parse_workspace_index_policy(*text) : std::nullopt;
  // A file with version 2 may parse, yet it is dropped whole rather than half understood; the
  // empty state used instead carries version 1.
  if (!stored || stored->version != 1) return empty_index_policy_state();
  // *stored is an lvalue inside the optional, so without the move its strings would be copied.
  return std::move(*stored);
}

// Through the opened host directory: the host's content may be a cloned repository, and neither its
// state directory nor the file is followed when it is a link.
void save_index_policy(const std::filesystem::path& host_dir, const WorkspaceIndexPolicyState& state) {
  if (auto written = write_host_state_file(host_dir, std::string(kWorkspaceIndexPolicyFileName),
                                           serialize_workspace_index_policy(state));
      !written) {
    spdlog::debug("package index policy not saved: {}", written.error());
  }
}

const SourceHealthRecord* find_health_record(const GlobalIndexHealthState& health, std::string_view id) {
  auto it = std::find_if(health.sources.begin(), health.sources.end(),
                         [&](const SourceHealthRecord& r) { return r.id == id; });
  return it == health.sources.end() ? nullptr : &*it;
}

// Shared body of the blocking and the asynchronous resolver; concurrent_probes only picks the
// refresh function, and the decision waits for its result in both cases.
std::optional<PythonPackageCommandPolicy> resolve_index_policy(const std::optional<std::filesystem::path>& host_dir,
                                                               PythonPackageCommandKind kind, bool concurrent_probes,
                                                               const base::CancellationToken& token,
                                                               const IndexProbeLimits& limits) {
  // An engaged policy without an index differs from nullopt: the command was recognised, but it
  // has no index to try.
  if (kind == PythonPackageCommandKind::RuntimeExec) return PythonPackageCommandPolicy{kind, {}, {}, {}};
  auto candidates = default_public_index_candidates();
  if (candidates.empty()) return std::nullopt;
  auto policy = load_index_policy(host_dir);
  auto health = concurrent_probes ? refresh_global_index_health_async(candidates, limits, token)
                                  : refresh_global_index_health(candidates, limits, token);
  auto decision = resolve_python_package_policy_from_state(kind, health, policy, candidates);
  if (!decision) return std::nullopt;
  // Saved after the decision because that call edits policy in place. When it gives none, policy
  // is unchanged, so the early return above loses nothing.
  if (host_dir) save_index_policy(*host_dir, policy);
  return decision;
}

}  // namespace

std::string_view to_string(PythonPackageCommandKind kind) {
  switch (kind) {
    case PythonPackageCommandKind::Install:
      return "Install";
    case PythonPackageCommandKind::Lock:
      return "Lock";
    case PythonPackageCommandKind::RuntimeExec:
      return "RuntimeExec";
  }
  // Reached only for a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new kind is left out.
  return "Install";
}

// Exact, case-sensitive match: "timeout" counts, "Timeout" does not. Adding a class here also
// makes it count towards kSelectedIndexFailureLimit, through record_python_package_command_result.
bool is_network_failure_class(std::string_view failure_class) {
  for (std::string_view c : {"dns", "tls", "server", "network", "timeout", "connect"}) {
    if (failure_class == c) return true;
  }
  return false;
}

std::optional<PythonPackageCommandKind> classify_python_package_command(std::string_view command) {
  // Trimming comes before the metacharacter check, so a trailing newline is harmless while one
  // between two commands still gives nullopt.
  std::string_view text = trim_package_command(command);
  if (text.empty()) return std::nullopt;
  // Anything a shell would have to interpret (pipes, lists, redirections, substitutions) is not a
  // plain package command.
  if (text.find_first_of("|&;><`$\n") != std::string_view::npos) return std::nullopt;
  if (!text.starts_with("uv ")) return std::nullopt;
  // The final space demands an argument: text is already trimmed, so a bare "uv pip install" falls
  // through to nullopt.
  if (text.starts_with("uv pip install ")) return PythonPackageCommandKind::Install;
  // sync and lock are accepted bare, add and remove only with an argument. The space after each
  // word marks its end, so "uv locket" is not taken for "uv lock".
  if (text == "uv sync" || text == "uv lock" || text.starts_with("uv sync ") || text.starts_with("uv lock ") ||
      text.starts_with("uv add ") || text.starts_with("uv remove ")) {
    return PythonPackageCommandKind::Lock;
  }
  if (text == "uv run" || text == "uv venv" || text.starts_with("uv run ") || text.starts_with("uv venv ")) {
    return PythonPackageCommandKind::RuntimeExec;
  }
  return std::nullopt;
}

// The arguments are already split, so whole words are compared and no shell check is needed.
// Unlike the text form, a bare {"add"} or {"pip", "install"} is classified too.
std::optional<PythonPackageCommandKind> classify_python_package_process(std::string_view program,
                                                                        const std::vector<std::string>& args) {
  // A path such as "/usr/bin/uv" does not equal "uv" and gives nullopt. The empty test must
  // precede front(), which needs an element.
  if (trim_package_command(program) != "uv" || args.empty()) return std::nullopt;
  const std::string& first = args.front();
  if (first == "pip") {
    if (args.size() > 1 && args[1] == "install") return PythonPackageCommandKind::Install;
    return std::nullopt;
  }
  if (first == "add" || first == "remove" || first == "sync" || first == "lock") return PythonPackageCommandKind::Lock;
  if (first == "run" || first == "venv") return PythonPackageCommandKind::RuntimeExec;
  return std::nullopt;
}

std::filesystem::path workspace_index_policy_path(const std::filesystem::path& host_dir) {
  return host_dir / std::string(kStateDirName) / std::string(kWorkspaceIndexPolicyFileName);
}

// Equal states must give equal text, since write_json_file relies on the comparison to leave an
// unchanged file alone. The keys have to match those in parse_workspace_index_policy.
std::string serialize_workspace_index_policy(const WorkspaceIndexPolicyState& s) {
  json::Doc d = json::Doc::object();
  d["version"] = s.version;
  d["canonical_source_id"] = policy_nullable(s.canonical_source_id);
  d["canonical_index_url"] = policy_nullable(s.canonical_index_url);
  d["selected_source_id"] = policy_nullable(s.selected_source_id);
  d["selected_index_url"] = policy_nullable(s.selected_index_url);
  d["selection_reason"] = policy_nullable(s.selection_reason);
  d["last_lock_source_id"] = policy_nullable(s.last_lock_source_id);
  d["last_install_source_id"] = policy_nullable(s.last_install_source_id);
  d["last_success_at"] = policy_nullable(s.last_success_at);
  d["last_failure_at"] = policy_nullable(s.last_failure_at);
  d["last_failure_class"] = policy_nullable(s.last_failure_class);
  return json::dump_pretty(d, 2) + "\n";
}

// The version is read but not judged here; load_index_policy rejects other versions, while
// read_workspace_index_policy returns them as they stand.
std::optional<WorkspaceIndexPolicyState> parse_workspace_index_policy(std::string_view text) {
  auto doc = json::parse_doc(text);
  if (!doc) return std::nullopt;
  WorkspaceIndexPolicyState s;
  using F = json::Field<json::Doc>;
  // The order of the fields is part of the format along with their names, because an array of
  // values carries no keys and can be matched only by position.
  auto read = json::read_record<json::Doc>(*doc, {.expected = "struct WorkspaceIndexPolicyState"},
                                           {
                                               F("version", &s.version),
                                               F("canonical_source_id", &s.canonical_source_id),
                                               F("canonical_index_url", &s.canonical_index_url),
                                               F("selected_source_id", &s.selected_source_id),
                                               F("selected_index_url", &s.selected_index_url),
                                               F("selection_reason", &s.selection_reason),
                                               F("last_lock_source_id", &s.last_lock_source_id),
                                               F("last_install_source_id", &s.last_install_source_id),
                                               F("last_success_at", &s.last_success_at),
                                               F("last_failure_at", &s.last_failure_at),
                                               F("last_failure_class", &s.last_failure_class),
                                           });
  // Some fields of s may already be filled when the read fails, so s is discarded rather than
  // returned in part. Text that is not JSON at all left earlier without a log line.
  if (!read) {
    spdlog::debug("package index policy file ignored: {}", read.error().message);
    return std::nullopt;
  }
  return s;
}

std::optional<WorkspaceIndexPolicyState> read_workspace_index_policy(const std::filesystem::path& path) {
  auto text = read_index_state_text(path);
  if (!text) return std::nullopt;
  return parse_workspace_index_policy(*text);
}

// The read finishes on the calling thread before this returns.
std::optional<WorkspaceIndexPolicyState> read_workspace_index_policy_async(const std::filesystem::path& path) {
  return read_workspace_index_policy(path);
}

std::expected<void, std::string> write_json_file(const std::filesystem::path& path,
                                                 const WorkspaceIndexPolicyState& state) {
  // A bare name such as "policy.json" has an empty parent path; "." stands for the current
  // directory in the two calls below.
  const auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (auto made = base::fs::create_dir_all_with_mode(parent); !made) {
    return std::unexpected("failed to create parent dir: " + base::fs::io_error_text(made.error()));
  }
  auto dir = open_dir(parent);
  if (!dir) return std::unexpected("failed to write " + path.string() + ": " + base::fs::io_error_text(dir.error()));
  // Only the file name is passed, relative to the directory just opened, which is why the parent
  // must be created and opened first.
  auto w = write_if_changed_in(*dir, path.filename().string(), serialize_workspace_index_policy(state),
                               base::fs::kPrivateFileMode);
  if (!w) return std::unexpected(std::move(w.error()));
  return {};
}

// Both branches touch policy only after an index is found, so a nullopt result leaves it as it
// was.
std::optional<PythonPackageCommandPolicy> resolve_python_package_policy_from_state(
    PythonPackageCommandKind kind, const GlobalIndexHealthState& health, WorkspaceIndexPolicyState& policy,
    const std::vector<PackageIndexCandidate>& candidates) {
  if (kind == PythonPackageCommandKind::RuntimeExec) {
    spdlog::error("runtime exec returned early");
    return std::nullopt;
  }
  auto ranked = ranked_candidates(health.sources, candidates);
  if (kind == PythonPackageCommandKind::Lock) {
    // The URL comes from the health record, not from policy.canonical_index_url. An id without a
    // record falls through, and the best-ranked index becomes the new canonical one.
    if (policy.canonical_source_id) {
      if (const auto* pinned = find_health_record(health, *policy.canonical_source_id)) {
        // The canonical index is pinned whatever its health.
        return PythonPackageCommandPolicy{kind, pinned->id, pinned->index_url, {}};
      }
    }
    if (ranked.empty()) return std::nullopt;
    const auto& best = ranked.front();
    // The first Lock also overwrites the selected index, so the next Install starts from the index
    // used for locking.
    policy.canonical_source_id = best.id;
    policy.selected_source_id = best.id;
    policy.canonical_index_url = best.index_url;
    policy.selected_index_url = best.index_url;
    policy.selection_reason = "initialized-canonical";
    return PythonPackageCommandPolicy{kind, best.id, best.index_url, {}};
  }

  std::optional<PackageIndexCandidate> chosen;
  if (policy.selected_source_id) {
    const auto* selected = find_health_record(health, *policy.selected_source_id);
    // With the limit at 2, a count of 0 or 1 keeps the selected index and 2 drops it. A missing
    // record drops it as well.
    if (selected != nullptr && selected->consecutive_failures < kSelectedIndexFailureLimit) {
      chosen = PackageIndexCandidate{selected->id, selected->index_url, selected->region_hint, selected->priority};
    }
  }
  if (!chosen) {
    // Checked only here, so a selected index that is still usable gives a decision even when
    // nothing is ranked, just without fallbacks.
    if (ranked.empty()) return std::nullopt;
    chosen = ranked.front();
  }
  policy.selected_source_id = chosen->id;
  policy.selected_index_url = chosen->index_url;
  // Set on every Install decision, even if the index stays the same, so it replaces an earlier
  // "successful-install" until the attempt is recorded as a success.
  policy.selection_reason = "auto-install";
  PythonPackageCommandPolicy out{kind, chosen->id, chosen->index_url, {}};
  // chosen holds its own copy, so the entries can be moved out of ranked. With A, B, C ranked and
  // B chosen, B is primary and the fallbacks are A, then C.
  for (auto& c : ranked) {
    if (c.id != chosen->id) out.fallback_candidates.push_back(std::move(c));
  }
  return out;
}

std::optional<PythonPackageCommandPolicy> resolve_python_package_policy_sync(
    const std::optional<std::filesystem::path>& host_dir, PythonPackageCommandKind kind,
    const base::CancellationToken& token, const IndexProbeLimits& limits) {
  return resolve_index_policy(host_dir, kind, false, token, limits);
}

// Only the probing is concurrent; the caller gets the finished decision, not a future.
std::optional<PythonPackageCommandPolicy> resolve_python_package_policy_async(
    const std::optional<std::filesystem::path>& host_dir, PythonPackageCommandKind kind,
    const base::CancellationToken& token, const IndexProbeLimits& limits) {
  return resolve_index_policy(host_dir, kind, true, token, limits);
}

// nullopt has two meanings here: the process is not a package command, or no index could be chosen
// for it.
std::optional<PythonPackageCommandPolicy> resolve_python_package_process_policy(
    const std::optional<std::filesystem::path>& host_dir, std::string_view program,
    const std::vector<std::string>& args, const base::CancellationToken& token, const IndexProbeLimits& limits) {
  auto kind = classify_python_package_process(program, args);
  if (!kind) return std::nullopt;
  return resolve_python_package_policy_sync(host_dir, *kind, token, limits);
}

void record_python_package_command_result(const std::optional<std::filesystem::path>& host_dir,
                                          PythonPackageCommandKind kind, std::string_view source_id,
                                          std::string_view index_url, bool success,
                                          const std::optional<std::string>& failure_class) {
  auto candidates = default_public_index_candidates();
  auto health_path = global_index_health_path();
  // The stored state is used as it is, whatever its version and fingerprint.
  auto health = read_json_file(health_path);
  // Without a readable file a fresh state is built, so the result of this attempt still has
  // records to go into.
  if (!health) health = fresh_global_index_health_state(candidates, network_fingerprint_hash());
  // Must run before the search below, since a later change to the vector could invalidate the
  // iterator.
  ensure_health_candidates(*health, candidates);

  // One clock reading serves both files, so their times for this attempt agree.
  std::uint64_t now = index_clock_now_secs();
  bool network_failure = failure_class && is_network_failure_class(*failure_class);
  auto it = std::find_if(health->sources.begin(), health->sources.end(),
                         [&](const SourceHealthRecord& r) { return r.id == source_id; });
  // An id without a record changes no health entry, but the host's policy below still takes it.
  if (it != health->sources.end()) {
    if (success) {
      it->last_probe_status = "success";
      it->last_success_at = now;
      // The record keeps last_failure_at after a success, whereas the policy below clears both its
      // failure fields.
      it->last_failure_class.reset();
      it->consecutive_failures = 0;
    } else {
      it->last_failure_at = now;
      it->last_failure_class = failure_class;
      // The bound stops the counter from wrapping from its maximum to 0, which would make a
      // failing index look healthy. Failures of other classes neither raise nor reset it.
      if (network_failure && it->consecutive_failures < std::numeric_limits<std::uint32_t>::max()) {
        ++it->consecutive_failures;
      }
    }
    // Updated after failures too, because later decisions take the URL from this record.
    it->index_url = std::string(index_url);
  }
  if (auto written = write_json_file(health_path, *health); !written) {
    spdlog::debug("package index health not saved: {}", written.error());
  }

  if (!host_dir) return;
  // Loaded afresh, so what the resolver saved for this command is kept and only the fields below
  // change.
  auto policy = load_index_policy(host_dir);
  if (success) {
    policy.last_success_at = now;
    policy.last_failure_at.reset();
    policy.last_failure_class.reset();
    if (kind == PythonPackageCommandKind::Install) {
      // The index that worked may have been a fallback: if A failed and B served the command, B is
      // now the first choice for the next Install.
      policy.selected_source_id = std::string(source_id);
      policy.last_install_source_id = std::string(source_id);
      policy.selected_index_url = std::string(index_url);
      policy.selection_reason = "successful-install";
    } else if (kind == PythonPackageCommandKind::Lock) {
      // The index that served the lock becomes the pinned one. The selected index stays, so Lock
      // and Install can differ from here on.
      policy.canonical_source_id = std::string(source_id);
      policy.last_lock_source_id = std::string(source_id);
      policy.canonical_index_url = std::string(index_url);
    }
  } else {
    // The selected index is left alone on failure; the next Install drops it only once its health
    // count reaches the limit.
    policy.last_failure_at = now;
    policy.last_failure_class = failure_class;
    if (kind == PythonPackageCommandKind::Install) policy.last_install_source_id = std::string(source_id);
  }
  save_index_policy(*host_dir, policy);
}

}  // namespace quorvane::tools::python_runtime
