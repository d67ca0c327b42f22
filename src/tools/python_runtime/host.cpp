#include "tools/python_runtime/host.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/fs.hpp"
#include "base/json_strict.hpp"
#include "base/process.hpp"
#include "base/unicode.hpp"
#include "tools/python_runtime/fs_util.hpp"
#include "tools/python_runtime/host_files.hpp"
#include "tools/util/blocking.hpp"
#include "tools/util/path.hpp"

namespace quorvane::tools::python_runtime {

namespace stdfs = std::filesystem;
namespace bfs = ::quorvane::base::fs;
namespace uni = ::quorvane::base::unicode;
using detail::canonical_or_same;
using detail::exists_followed;
using detail::text_of;
using stdfs::path;

namespace {

bool is_directory_followed(const path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string sys_error(int err) { return bfs::io_error_text(std::error_code(err, std::system_category())); }

// The host in its "trailing separator" form.
path with_trailing_separator(const path& host) { return host / ""; }

// Reads a whole file as UTF-8 text; the error is the system error text (or the UTF-8 complaint).
std::expected<std::string, std::pair<int, std::string>> read_text(const path& p) {
  auto bytes = bfs::read_file(p);
  if (!bytes) return std::unexpected(std::make_pair(bytes.error().value(), bfs::io_error_text(bytes.error())));
  if (!uni::is_valid_utf8(*bytes)) {
    return std::unexpected(std::make_pair(EILSEQ, std::string("stream did not contain valid UTF-8")));
  }
  return std::move(*bytes);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// One lock per host directory: preparations of one directory (background threads, including ones whose
// entry was abandoned, and synchronous ones) never run uv there at the same time. Entries are bounded
// by the host directories the process has prepared.
std::shared_ptr<std::mutex> host_lock(const path& host) {
  static std::mutex* map_mu = new std::mutex();
  static auto* locks = new std::map<path, std::shared_ptr<std::mutex>>();
  std::lock_guard g(*map_mu);
  auto& slot = (*locks)[host.lexically_normal()];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

// ---- Git exclusion ---------------------------------------------------------------------------------

// Handles the first .git/info/exclude at or above `host`; returns whether one was handled. From the
// directory holding that .git on, every name is opened without following a link: a .git, info or
// exclude that is a link (into another repository, or anywhere else) is left alone, so the walk ends
// without an exclude file and the state directory's own .gitignore keeps it out of git. So a link planted
// there (by a host directory unpacked from an archive, say) cannot turn the append into a write
// elsewhere.
std::expected<bool, std::string> ensure_git_exclude(const path& host) {
  path dir = host;
  while (true) {
    path exclude = dir / ".git" / "info" / "exclude";
    struct stat st {};
    if (::lstat(exclude.c_str(), &st) == 0) {
      auto top = open_dir(dir);
      if (!top) return std::unexpected("failed to read " + text_of(exclude) + ": " + bfs::io_error_text(top.error()));
      auto info_fd = bfs::open_dir_beneath(top->fd.get(), path(".git") / "info");
      if (!info_fd && info_fd.error().error.value() == ELOOP) return false;
      if (!info_fd)
        return std::unexpected("failed to read " + text_of(exclude) + ": " + bfs::io_error_text(info_fd.error().error));
      const OpenDir info{exclude.parent_path(), std::move(*info_fd)};
      auto text = read_file_in(info, "exclude");
      if (!text && text.error().value() == ELOOP) return false;
      if (!text)
        return std::unexpected("failed to read " + text_of(exclude) + ": " +
                               no_follow_error_text(exclude, text.error()));
      if (!uni::is_valid_utf8(*text)) {
        return std::unexpected("failed to read " + text_of(exclude) + ": stream did not contain valid UTF-8");
      }
      for (std::string_view line : split_lines(*text)) {
        if (uni::trim(line) == kGitExcludeLine) return true;
      }
      std::string updated = std::move(*text);
      if (!updated.empty() && updated.back() != '\n') updated.push_back('\n');
      updated.append(kGitExcludeLine);
      updated.push_back('\n');
      if (auto w = bfs::write_atomic_at(info.fd.get(), "exclude", updated, 0644); !w) {
        return std::unexpected("failed to write " + text_of(exclude) + ": " + bfs::io_error_text(w.error()));
      }
      return true;
    }
    if (!dir.has_parent_path() || dir.parent_path() == dir) return false;
    dir = dir.parent_path();
  }
}

// ---- Files of a host directory ---------------------------------------------------------------------

// Present as a name in the opened directory (a link, dangling or not, counts).
bool exists_in(const OpenDir& dir, const char* name) {
  struct stat st {};
  return ::fstatat(dir.fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool is_link_in(const OpenDir& dir, const char* name) {
  struct stat st {};
  return ::fstatat(dir.fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Whether `name` is a regular file holding exactly `text` (a link never does).
bool holds_exactly(const OpenDir& dir, const char* name, std::string_view text) {
  auto current = read_file_in(dir, name);
  return current && *current == text;
}

std::string refusal_text(const path& file, bool scratch_host) {
  return "refusing to modify " + text_of(file) + ": it was not created by the Python runtime preparation (" +
         (scratch_host ? "move it away)" : "move it away or use the session-scratch scope)");
}

// The uv cache directory. One inside the host (no home directory) is made through the opened host, so
// that a link planted in the state directory is refused rather than followed.
std::expected<void, std::string> create_uv_cache_dir(const OpenDir& host, const path& cache) {
  if (cache == host.path / std::string(kStateDirName) / "uv-cache") {
    auto state = open_subdir(host, std::string(kStateDirName), 0777);
    auto made = state ? open_subdir(*state, "uv-cache", 0777) : std::unexpected(state.error());
    if (!made) return std::unexpected("failed to create uv cache dir: " + no_follow_error_text(cache, made.error()));
    return {};
  }
  std::error_code ec;
  stdfs::create_directories(cache, ec);
  if (ec) return std::unexpected("failed to create uv cache dir: " + bfs::io_error_text(ec));
  return {};
}

std::string exit_status_text(const base::process::Result& r) {
  if (r.exit_code) return "exit status: " + std::to_string(*r.exit_code);
  if (r.signal) return "signal: " + std::to_string(*r.signal);
  return "unknown status";
}

std::string join_args(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out.push_back(' ');
    out += a;
  }
  return out;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

}  // namespace

// ---- Host directories ------------------------------------------------------------------------------

std::optional<path> normalize_workspace_dir(const std::optional<path>& dir) {
  if (!dir || !is_directory_followed(*dir)) return std::nullopt;
  return canonical_or_same(*dir);
}

std::optional<path> normalize_session_scratch_dir(const path& dir) {
  if (!is_directory_followed(dir)) return std::nullopt;
  path c = canonical_or_same(dir);
  while (true) {
    if (!c.has_parent_path() || c.parent_path() == c) return std::nullopt;
    path p = c.parent_path();
    if (p.filename() == "scratch") {
      // A home such as /scratch/alice sits directly below a folder named "scratch" without being a
      // conversation's scratch directory: it holds the user's own files. Every directory further up is an
      // ancestor of this one, so none of them qualifies either.
      if (bfs::is_home_or_ancestor(c)) return std::nullopt;
      return c;
    }
    c = p;
  }
}

std::optional<path> workspace_existing_venv(const std::optional<path>& workspace) {
  auto w = normalize_workspace_dir(workspace);
  if (!w) return std::nullopt;
  if (exists_followed(*w / ".venv" / "bin" / "python") && exists_followed(*w / ".venv" / "pyvenv.cfg")) return w;
  return std::nullopt;
}

std::optional<path> resolve_runtime_host_dir(const path& cwd, const std::optional<path>& workspace,
                                             const std::optional<path>& runtime_cwd, RuntimeScope scope) {
  auto scratch = [&]() -> std::optional<path> {
    if (runtime_cwd) {
      if (auto d = normalize_session_scratch_dir(*runtime_cwd)) return d;
    }
    return normalize_session_scratch_dir(cwd);
  };
  switch (scope) {
    case RuntimeScope::Workspace:
      return normalize_workspace_dir(workspace);
    case RuntimeScope::SessionScratch:
      return scratch();
    case RuntimeScope::Auto:
      break;
  }
  if (auto w = workspace_existing_venv(workspace)) return w;
  return scratch();
}

std::optional<std::string> auto_managed_signal_reason(const path& host) {
  if (exists_followed(host / ".venv" / "bin" / "python")) return std::string(kReasonAutoExistingRuntime);
  return std::nullopt;
}

path python_path_in_venv(const path& venv) { return venv / "bin" / "python"; }

bool is_session_scratch_host(const path& host) {
  path h = host.lexically_normal();
  if (!h.has_filename()) h = h.parent_path();
  return h.has_parent_path() && h.parent_path() != h && h.parent_path().filename() == "scratch";
}

std::string normalize_version(std::string_view version) {
  while (!version.empty() && version.front() == 'v') version.remove_prefix(1);
  std::string s = uni::from_utf8_lossy(version);
  return std::string(uni::trim(s));
}

std::expected<bool, std::string> needs_recreate(const path& venv, std::string_view expected_version) {
  if (!exists_followed(venv)) return true;
  if (!exists_followed(python_path_in_venv(venv))) return true;
  path cfg = venv / "pyvenv.cfg";
  auto text = read_text(cfg);
  if (!text) {
    if (text.error().first == ENOENT) return true;
    return std::unexpected("failed to read " + text_of(cfg) + ": " + text.error().second);
  }
  std::optional<std::string> version, version_info;
  for (std::string_view line : split_lines(*text)) {
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = uni::trim(line.substr(0, eq));
    if (key == "version" && !version) {
      version = normalize_version(line.substr(eq + 1));
      break;
    }
    if (key == "version_info" && !version_info) version_info = normalize_version(line.substr(eq + 1));
  }
  const auto& found = version ? version : version_info;
  if (!found) return true;
  return *found != expected_version;
}

std::expected<PythonExecutionContext, std::string> ensure_python_environment(
    const path& host, const RuntimeInfo& base_python, const DetectedRuntimes& runtimes,
    const std::optional<path>& bin_dir, bool workspace_binding, const UvRunLimits& limits) {
  auto lock_holder = host_lock(host);
  std::lock_guard serial(*lock_holder);

  // 8 first: nothing is written when the preparation cannot finish for want of uv.
  const auto& uv = runtimes.preferred_uv();
  if (!uv) return std::unexpected(std::string(kNoUvText));

  // 3, before the other files: the host directory is opened once and every later name is reached from
  // it without following links (see host_files.hpp).
  {
    std::error_code ec;
    stdfs::create_directories(host, ec);
    if (ec) return std::unexpected("failed to create workspace python runtime dir: " + bfs::io_error_text(ec));
  }
  auto opened = open_dir(host);
  if (!opened) {
    return std::unexpected("failed to create workspace python runtime dir: " + bfs::io_error_text(opened.error()));
  }
  const OpenDir& h = *opened;
  const path root = with_trailing_separator(host);
  const path venv = root / ".venv";
  const path interpreter = python_path_in_venv(venv);
  const std::string version = normalize_version(base_python.version);
  const std::string version_text = version + "\n";

  // What steps 4 to 7 will replace or delete. A link in place of one of these names is replaced or
  // deleted itself, never followed.
  const bool project_changes = !holds_exactly(h, "pyproject.toml", kProjectTemplate);
  const bool version_changes = !holds_exactly(h, ".python-version", version_text);
  bool rebuild = is_link_in(h, ".venv");
  if (!rebuild) {
    auto r = needs_recreate(venv, version);
    if (!r) return std::unexpected(r.error());
    rebuild = *r;
  }
  const bool drop_lock = rebuild || project_changes || version_changes || is_link_in(h, "uv.lock");

  // An existing entry is replaced or deleted only while the record proves it preparation's (see
  // CreatedRecord): in a session-scratch host whatever preparation created in this very folder, in a
  // workspace host only what still is what preparation made. A file preparation never created here is
  // never touched, whatever the folder is called. Checked before anything is written, and again right
  // before each replacement or deletion.
  // A session-scratch host: a folder directly below one named "scratch" that is not the user's home (or
  // above it). Only what preparation created in this folder is the runtime's because of it.
  const bool scratch_named = is_session_scratch_host(host);
  const bool scratch = scratch_named && normalize_session_scratch_dir(host) == canonical_or_same(host);
  // Loaded only when needed: an intact host is confirmed without it.
  std::optional<CreatedRecord> loaded_record;
  auto record = [&]() -> CreatedRecord& {
    if (!loaded_record) loaded_record = CreatedRecord::load(h, scratch);
    return *loaded_record;
  };
  auto ours_or_missing = [&](const char* name) -> std::expected<void, std::string> {
    if (exists_in(h, name) && !record().proves(h, name)) {
      return std::unexpected(refusal_text(root / name, scratch_named));
    }
    return {};
  };
  // Runs `uv args` to make `name`. The name is claimed before uv starts, so that what a run ended
  // half-way (a back end killed or closed meanwhile) leaves is preparation's to replace; once uv ends,
  // what it made is recorded as it is, also after a failure. In a workspace host the claim ends there.
  auto run_uv_for = [&](const char* name, const std::vector<std::string>& args,
                        const path& cache) -> std::expected<void, std::string> {
    if (auto c = record().claim(h, name); !c) return std::unexpected(c.error());
    auto ran = run_process(uv->path, args, root, cache, limits);
    if (auto r = record().settle(h, name); !r) return std::unexpected(r.error());
    if (!scratch) {
      if (auto r = record().unclaim(h, name); !r) return std::unexpected(r.error());
    }
    return ran;
  };
  const std::pair<const char*, bool> touched[] = {{"pyproject.toml", project_changes},
                                                  {".python-version", version_changes},
                                                  {"uv.lock", drop_lock},
                                                  {".venv", rebuild}};
  for (const auto& [name, changes] : touched) {
    if (!changes) continue;
    if (auto ours = ours_or_missing(name); !ours) return std::unexpected(ours.error());
  }
  // A session-scratch host prepared before claims were kept: what the user's record still proves
  // preparation's is claimed, so that it stays the runtime's once the model's uv commands change it.
  if (scratch && !exists_in(h, ".quorvane/runtime-created.json")) {
    for (const auto& [name, changes] : touched) {
      if (!exists_in(h, name) || !record().proves(h, name)) continue;
      if (auto c = record().claim(h, name); !c) return std::unexpected(c.error());
    }
  }

  // 1 and 2: keep the state directory out of git.
  auto excluded = ensure_git_exclude(host);
  if (!excluded) return std::unexpected(excluded.error());
  if (!*excluded) {
    auto state = open_subdir(h, std::string(kStateDirName), 0777);
    if (!state) {
      return std::unexpected("failed to create workspace state dir: " +
                             no_follow_error_text(host / std::string(kStateDirName), state.error()));
    }
    auto w = write_if_changed_in(*state, ".gitignore", kStateDirGitignore, 0644);
    if (!w) return std::unexpected(w.error());
  }

  // 4 and 5.
  const std::pair<const char*, std::string_view> files[] = {{"pyproject.toml", kProjectTemplate},
                                                            {".python-version", version_text}};
  for (const auto& [name, text] : files) {
    if (holds_exactly(h, name, text)) continue;
    if (auto ours = ours_or_missing(name); !ours) return std::unexpected(ours.error());
    if (scratch) {
      if (auto c = record().claim(h, name); !c) return std::unexpected(c.error());
    }
    if (auto r = record().expect_content(name, text); !r) return std::unexpected(r.error());
    if (auto w = bfs::write_atomic_at(h.fd.get(), name, text, 0644); !w) {
      return std::unexpected("failed to write " + text_of(root / name) + ": " + bfs::io_error_text(w.error()));
    }
    if (auto r = record().settle_content(name, text); !r) return std::unexpected(r.error());
  }

  // 7 (failures ignored).
  if (rebuild && exists_in(h, ".venv")) {
    if (auto ours = ours_or_missing(".venv"); !ours) return std::unexpected(ours.error());
    (void)bfs::remove_tree_at(h.fd.get(), ".venv");
  }
  if (drop_lock && exists_in(h, "uv.lock")) {
    if (auto ours = ours_or_missing("uv.lock"); !ours) return std::unexpected(ours.error());
    (void)::unlinkat(h.fd.get(), "uv.lock", 0);
  }

  // 9.
  const path cache = workspace_uv_cache_dir(host);
  if (auto made = create_uv_cache_dir(h, cache); !made) return std::unexpected(made.error());

  // 10 and 11.
  if (!exists_in(h, "uv.lock")) {
    auto ran = run_uv_for(
        "uv.lock",
        {"lock", "--directory", text_of(root), "--python", base_python.path, "--offline", "--no-python-downloads"},
        cache);
    if (!ran) return std::unexpected(ran.error());
  }

  if (!exists_in(h, ".venv") || !exists_followed(interpreter)) {
    auto ran = run_uv_for(
        ".venv",
        {"venv", text_of(venv), "--python", base_python.path, "--allow-existing", "--offline", "--no-python-downloads"},
        cache);
    if (!ran) return std::unexpected(ran.error());
  }

  // 12.
  if (!exists_followed(interpreter)) {
    return std::unexpected("workspace Python runtime missing interpreter: " + text_of(interpreter));
  }

  // 13.
  PythonExecutionContext ctx;
  ctx.program = text_of(interpreter);
  ctx.env = build_environment(venv, bin_dir, workspace_uv_cache_dir(host));
  ctx.env.emplace_back("QUORVANE_PYTHON_RUNTIME_ROOT", text_of(root));
  ctx.venv_dir = venv;
  ctx.workspace_bound = workspace_binding;
  return ctx;
}

// ---- The uv runner ---------------------------------------------------------------------------------

std::expected<UvOutput, std::string> run_uv(const std::string& uv, const std::vector<std::string>& args,
                                            const path& dir, const path& cache, const UvRunLimits& limits,
                                            const EnvPairs& extra_env, const std::vector<std::string>& unset_env) {
  base::process::Options opts;
  opts.argv.push_back(uv);
  opts.argv.insert(opts.argv.end(), args.begin(), args.end());
  auto env = base::process::current_environment();
  for (const auto& name : unset_env) env.erase(name);
  env["UV_CACHE_DIR"] = cache.native();
  for (const auto& [k, v] : extra_env) env[k] = v;
  opts.env = std::move(env);
  opts.cwd = dir;
  opts.timeout = limits.timeout;
  opts.stdout_cap = 4 << 20;
  opts.stderr_cap = 4 << 20;
  auto r = base::process::run(opts, limits.token);
  if (!r) {
    std::string why;
    switch (r.error().kind) {
      case base::process::ErrorKind::NotFound:
        why = sys_error(ENOENT);
        break;
      case base::process::ErrorKind::PermissionDenied:
        why = sys_error(EACCES);
        break;
      default:
        why = r.error().message;
        break;
    }
    return std::unexpected(redact_url_credentials("failed to execute " + uv + ": " + why));
  }
  UvOutput out{uni::from_utf8_lossy(r->out.data), uni::from_utf8_lossy(r->err.data)};
  if (!r->timed_out && !r->cancelled && r->exit_code == 0) return out;
  std::string detail;
  if (r->timed_out) {
    detail = "timed out after " + std::to_string(limits.timeout.count() / 1000) + " s";
  } else if (r->cancelled) {
    detail = "cancelled";
  } else if (auto e = uni::trim(out.stderr_text); !e.empty()) {
    detail = std::string(e);
  } else if (auto o = uni::trim(out.stdout_text); !o.empty()) {
    detail = std::string(o);
  } else {
    detail = "process exited with status " + exit_status_text(*r);
  }
  return std::unexpected(redact_url_credentials(uv + " " + join_args(args) + " failed: " + detail));
}

std::expected<void, std::string> run_process(const std::string& uv, const std::vector<std::string>& args,
                                             const path& dir, const path& cache, const UvRunLimits& limits) {
  auto r = run_uv(uv, args, dir, cache, limits);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

std::string_view uv_failure_class_name(UvFailureClass c) {
  switch (c) {
    case UvFailureClass::Semantic:
      return "semantic";
    case UvFailureClass::Tls:
      return "tls";
    case UvFailureClass::Timeout:
      return "timeout";
    case UvFailureClass::Dns:
      return "dns";
    case UvFailureClass::Server:
      return "server";
  }
  return "semantic";
}

std::optional<UvFailureClass> classify_uv_failure(std::string_view text) {
  std::string lower = uni::to_lower(text);
  struct Row {
    UvFailureClass cls;
    std::vector<std::string_view> needles;
  };
  static const Row rows[] = {
      {UvFailureClass::Semantic,
       {"no solution found", "unsatisfiable", "requires-python", "package not found", "distribution not found",
        "unexpected argument", "unexpected option", "unknown option", "unrecognized option", "invalid value",
        "usage:", "because", "404", "not found"}},
      {UvFailureClass::Tls, {"tls", "certificate", "ssl"}},
      {UvFailureClass::Timeout, {"timed out", "timeout"}},
      {UvFailureClass::Dns, {"dns", "name or service not known"}},
      {UvFailureClass::Server,
       {"429", "500", "502", "503", "504", "server error", "connection refused", "connection reset",
        "network is unreachable", "failed to send request"}},
  };
  for (const auto& row : rows) {
    for (auto n : row.needles) {
      if (contains(lower, n)) return row.cls;
    }
  }
  return std::nullopt;
}

std::string redact_url_credentials(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t scheme = text.find("://", i);
    if (scheme == std::string_view::npos) break;
    std::size_t auth = scheme + 3;
    std::size_t end = auth;
    while (end < text.size()) {
      char c = text[end];
      if (c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' ||
          c == '\'') {
        break;
      }
      ++end;
    }
    std::string_view authority = text.substr(auth, end - auth);
    std::size_t at = authority.rfind('@');
    out.append(text.substr(i, auth - i));
    if (at != std::string_view::npos) {
      out.append("***@");
      out.append(authority.substr(at + 1));
    } else {
      out.append(authority);
    }
    i = end;
  }
  out.append(text.substr(i));
  return out;
}

// ---- Environments and directories ------------------------------------------------------------------

std::optional<path> checked_temp_fallback_root(bool create) {
  std::error_code ec;
  path temp = stdfs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  path root = temp / "quorvane";
  if (create && ::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) return std::nullopt;
  return root;
}

PythonToolDirectories persistent_python_tool_directories() {
  path tools_root;
  if (auto p = util::quorvane_user_dir("python-tools")) {
    tools_root = *p;
  } else {
    std::error_code ec;
    path temp = stdfs::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    tools_root = temp / "quorvane" / "python-tools";
  }
  path cache;
  if (auto p = util::quorvane_user_dir("uv-cache")) {
    cache = *p;
  } else {
    std::error_code ec;
    path temp = stdfs::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    cache = temp / "quorvane" / "uv-cache";
  }
  return {tools_root / "envs", tools_root / "bin", cache};
}

EnvPairs build_environment(const std::optional<path>& venv, const std::optional<path>& extra,
                           const std::optional<path>& cache) {
  std::vector<std::string> entries;
  if (venv) entries.push_back((*venv / "bin").native());
  // The shared temp fallback goes on PATH only while it is a private directory of ours: a directory
  // that another user could fill must not shadow programs.
  bool have_home = util::quorvane_user_dir("python-tools").has_value();
  if (have_home || checked_temp_fallback_root(false)) {
    entries.push_back(persistent_python_tool_directories().bin.native());
  }
  if (extra) entries.push_back(extra->native());
  bool bad = false;
  for (const auto& e : entries) {
    if (e.find(':') != std::string::npos) bad = true;
  }
  if (auto inherited = bfs::env_var("PATH")) {
    std::size_t start = 0;
    while (true) {
      std::size_t c = inherited->find(':', start);
      entries.push_back(inherited->substr(start, c == std::string::npos ? std::string::npos : c - start));
      if (c == std::string::npos) break;
      start = c + 1;
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) joined.push_back(':');
    joined += entries[i];
  }
  if (bad || !uni::is_valid_utf8(joined)) joined.clear();
  EnvPairs env;
  env.emplace_back("PATH", std::move(joined));
  if (venv) env.emplace_back("VIRTUAL_ENV", text_of(*venv));
  if (cache) env.emplace_back("UV_CACHE_DIR", text_of(*cache));
  return env;
}

EnvPairs managed_python_environment(const path& host, const std::optional<path>& venv, const std::optional<path>& extra,
                                    bool workspace_bound) {
  EnvPairs env = build_environment(venv, extra, workspace_uv_cache_dir(host));
  path h = host;
  while (h.native().size() > 1 && h.native().back() == '/') h = path(h.native().substr(0, h.native().size() - 1));
  env.emplace_back("QUORVANE_PYTHON_RUNTIME_ROOT", text_of(h));
  env.emplace_back("QUORVANE_PYTHON_RUNTIME_MODE", workspace_bound ? "workspace" : "session-scratch");
  return env;
}

path workspace_uv_cache_dir(const path& host) {
  if (auto v = bfs::env_var("UV_CACHE_DIR"); v && uni::is_valid_utf8(*v)) return path(*v);
  if (auto p = util::quorvane_user_dir("uv-cache")) return *p;
  return host / ".quorvane" / "uv-cache";
}

bool is_venv_python_path(std::string_view program, const path& cwd) {
  std::string trimmed(uni::trim(uni::from_utf8_lossy(program)));
  if (!uni::is_valid_utf8(program)) return false;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  path p(trimmed);
  std::string name = p.filename().native();
  if (name.empty() || name == "." || name == ".." || name == "/") return false;
  name = uni::ascii_lower(name);
  if (name != "python" && name != "python3" && name != "py.exe" && name != "python.exe" && name != "python3.exe") {
    return false;
  }
  if (!p.is_absolute()) p = cwd / p;
  path venv = p.parent_path().parent_path();
  return exists_followed(venv / "pyvenv.cfg");
}

// ---- Files -----------------------------------------------------------------------------------------

std::expected<bool, std::string> write_if_changed_with_status(const path& file, std::string_view text) {
  if (auto current = read_text(file); current && *current == text) return false;
  if (file.has_parent_path()) {
    std::error_code ec;
    stdfs::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected("failed to create parent dir: " + bfs::io_error_text(ec));
  }
  if (auto w = bfs::write_file_with_mode(file, text, 0644); !w) {
    return std::unexpected("failed to write " + text_of(file) + ": " + bfs::io_error_text(w.error()));
  }
  return true;
}

std::expected<void, std::string> write_if_changed_async(const path& file, std::string_view text) {
  auto r = util::run_blocking([file, t = std::string(text)] { return write_if_changed_with_status(file, t); });
  if (!r) return std::unexpected(std::string(util::kBackgroundTaskFailed));
  if (!*r) return std::unexpected(std::move(r->error()));
  return {};
}

std::expected<void, std::string> write_json_file(const path& file, const nlohmann::ordered_json& record) {
  std::string text;
  try {
    text = record.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return std::unexpected("failed to serialize " + text_of(file) + ": " + e.what());
  }
  text.push_back('\n');
  if (auto current = read_text(file); current && *current == text) return {};
  if (file.has_parent_path()) {
    std::error_code ec;
    stdfs::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected("failed to create parent dir: " + bfs::io_error_text(ec));
  }
  if (auto w = bfs::write_atomic(file, text, 0644); !w) {
    return std::unexpected("failed to write " + text_of(file) + ": " + bfs::io_error_text(w.error()));
  }
  return {};
}

std::optional<nlohmann::ordered_json> read_json_document(const path& file) {
  auto text = read_text(file);
  if (!text) return std::nullopt;
  auto doc = base::json::parse_doc(*text);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

std::uint64_t now_unix_secs() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace quorvane::tools::python_runtime
