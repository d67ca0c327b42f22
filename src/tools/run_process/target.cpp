/*
 * Turns a run request into a program, an argument list and an environment, or into an error text.
 * resolve_process_target is the entry: terminal requests go to a shell, recognised Python runs to
 * a virtual environment's interpreter with the managed runtime as fallback, package commands to
 * uv, and other programs pass through with their arguments unchanged. Each path starts from a
 * resolved base environment and edits PATH or PYTHONPATH where Python needs it, before the
 * caller's extra pairs are appended. That order matters, because a list may hold one name twice
 * and the lookup helpers work on the first pair.
 */
#include "tools/run_process/target.hpp"

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <unordered_set>

#include "base/process.hpp"
#include "base/unicode.hpp"
#include "tools/run_process/recognition.hpp"
#include "tools/run_process/repair.hpp"
#include "tools/run_process/services.hpp"

namespace quorvane::tools::run_process {

namespace {

namespace fs = std::filesystem;
using OptPath = std::optional<fs::path>;

// The error_code overload makes a failed check, such as a directory that may not be searched,
// count as "not there" instead of throwing.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::string path_text(const fs::path& p) { return base::unicode::from_utf8_lossy(p.native()); }

// A variable that is set but empty gives an empty string; nullopt means that it is not set at all.
std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// The pointer refers into `env`, so it must be used or copied before pairs are added to the list.
const std::string* first_pair(const EnvPairs& env, std::string_view name) {
  for (const auto& [k, v] : env) {
    if (k == name) return &v;
  }
  return nullptr;
}

// Empty entries are kept: "a::b" gives "a", "" and "b", and an empty value gives one empty entry.
// Joining the pieces again therefore restores the same list.
std::vector<std::string> split_path_list(std::string_view value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto end = value.find(':', start);
    out.emplace_back(value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// An entry that itself contains ':' cannot be expressed in such a list, as it would be read back
// as two entries. The callers then leave the variable as it was.
std::optional<std::string> join_path_list(const std::vector<std::string>& entries) {
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].find(':') != std::string::npos) return std::nullopt;
    if (i > 0) out += ':';
    out += entries[i];
  }
  return out;
}

// Adds without replacing: a name present in both lists ends up twice, the extra pair later.
// first_pair and upsert_env then still work on the earlier one.
void append(EnvPairs& env, const EnvPairs& extra) { env.insert(env.end(), extra.begin(), extra.end()); }

// The Python checks come before the choice of a shell, so a blocked command is refused with the
// Python text even where no shell exists. `args` must hold exactly one element, the whole command
// string; the count is checked further down, so the first block guards against an empty list
// itself.
std::expected<ResolvedProcessTarget, std::string> resolve_terminal(const std::vector<std::string>& args,
                                                                   const fs::path& cwd, const OptPath& workspace,
                                                                   const OptPath& runtime_cwd, const EnvPairs& extra,
                                                                   const base::CancellationToken& cancel) {
  std::optional<EnvPairs> base_env;
  if (!args.empty()) {
    // A command line may chain several commands, so each simple command is tested by itself; one
    // that invokes Python refuses the whole line.
    for (const auto& simple : terminal_simple_commands(args[0])) {
      if (terminal_simple_command_invokes_python(simple)) return std::unexpected(std::string(kTerminalPythonText));
    }
    if (detect_python_command_intent(true, std::nullopt, args))
      return std::unexpected(std::string(kTerminalPythonText));
    // Package installs are allowed in a shell, but they need the managed runtime. Waiting for it
    // first means that the context is resolved only after the preparation has finished.
    if (services::classify_python_package_command(args[0]) == services::PackageKind::Install) {
      if (auto ready = ensure_terminal_python_runtime_ready(cwd, workspace, runtime_cwd, cancel); !ready) {
        return std::unexpected(ready.error());
      }
      auto context = services::resolve_python_execution_context(cwd, workspace, runtime_cwd, cancel);
      if (!context) return std::unexpected(context.error());
      // Resolving can succeed without yielding a context; the ordinary shell environment is then
      // used below.
      if (*context) base_env = (*context)->env;
    }
  }
  EnvPairs env = base_env ? std::move(*base_env) : services::resolve_shell_environment(cwd, workspace, runtime_cwd);
  append(env, extra);
  // Appended after the caller's pairs. They ask programs for plain output without prompts, colours
  // or cursor control.
  append(env, {{"CI", "1"}, {"NONINTERACTIVE", "1"}, {"NO_COLOR", "1"}, {"TERM", "dumb"}});

  std::optional<std::string> shell;
  // Bare shell names are looked up on this process's own PATH, not on the PATH in the environment
  // built above.
  const char* path_env = std::getenv("PATH");
  for (const auto& candidate : shell_candidates(env_var("SHELL"))) {
    fs::path p(candidate);
    // An absolute candidate, typically the value of SHELL, only has to exist; any other one has to
    // be found through PATH.
    bool found = p.is_absolute() ? path_exists(p)
                                 : base::process::find_executable(candidate, path_env ? path_env : "").has_value();
    if (found) {
      shell = candidate;
      break;
    }
  }
  if (!shell) return std::unexpected(std::string(kNoShellText));
  if (args.empty()) return std::unexpected(std::string(kTerminalEmptyText));
  if (args.size() > 1) return std::unexpected(std::string(kTerminalArgsText));
  // The family name decides how the command is handed over, while the program that is started
  // remains the candidate as found.
  auto family = normalize_program_name(*shell);
  if (!family) return std::unexpected(std::string(kNoShellText));
  const std::string& command = args[0];
  std::vector<std::string> shell_args;
  // Each family has its own switch for running a string: "dir" becomes "/C", "dir" for cmd, and
  // "ls | wc" becomes "-c", "ls | wc" for a POSIX-style shell. A command that already is such a
  // switch is passed alone, without a second switch in front.
  if (*family == "cmd") {
    bool own = command.size() == 2 && command[0] == '/' &&
               (command[1] == 'c' || command[1] == 'C' || command[1] == 'k' || command[1] == 'K');
    shell_args = own ? std::vector<std::string>{command} : std::vector<std::string>{"/C", command};
  } else if (*family == "powershell" || *family == "pwsh") {
    bool own = command == "-c" || command == "-f" || command == "-File" || command == "-Command" ||
               command == "-NoProfile" || command == "-NonInteractive";
    shell_args = own ? std::vector<std::string>{command} : std::vector<std::string>{"-Command", command};
  } else {
    shell_args = command.starts_with("-") ? std::vector<std::string>{command} : std::vector<std::string>{"-c", command};
  }
  return ResolvedProcessTarget{std::move(shell_args), *shell, std::move(env)};
}

// Folds two outcomes into one error path: the lookup failed, or it succeeded without finding a
// context. Callers can then rely on having a context.
std::expected<services::PythonContext, std::string> managed_context(const fs::path& cwd, const OptPath& workspace,
                                                                    const OptPath& runtime_cwd,
                                                                    const base::CancellationToken& cancel) {
  auto context = services::resolve_python_execution_context(cwd, workspace, runtime_cwd, cancel);
  if (!context) return std::unexpected(context.error());
  if (!*context) return std::unexpected(std::string(kManagedVenvRequiredText));
  return std::move(**context);
}

std::expected<ResolvedProcessTarget, std::string> managed_run(std::vector<std::string> args, const fs::path& cwd,
                                                              const OptPath& workspace, const OptPath& runtime_cwd,
                                                              const EnvPairs& extra,
                                                              const base::CancellationToken& cancel) {
  auto context = managed_context(cwd, workspace, runtime_cwd, cancel);
  if (!context) return std::unexpected(context.error());
  EnvPairs env = std::move(context->env);
  // Done before the extra pairs are appended, so the new PYTHONPATH is built from the context's
  // own value and not from one the caller passed.
  add_venv_site_packages_to_pythonpath(env, context->venv_dir);
  append(env, extra);
  return ResolvedProcessTarget{std::move(args), std::move(context->program), std::move(env)};
}

// Prefers a virtual environment that already exists on disk and needs no managed context for it.
// The interpreter is started by its full path, and the environment is adjusted so that child
// processes find the same one.
std::expected<ResolvedProcessTarget, std::string> venv_run(std::vector<std::string> args, const fs::path& cwd,
                                                           const OptPath& workspace, const OptPath& runtime_cwd,
                                                           const EnvPairs& extra,
                                                           const base::CancellationToken& cancel) {
  EnvPairs env = services::resolve_shell_environment(cwd, workspace, runtime_cwd);
  OptPath venv;
  // VIRTUAL_ENV takes precedence: when it is set, the .venv directories are not tried, even if it
  // names a directory without an interpreter. Otherwise the first .venv with bin/python wins, in
  // the order runtime directory, working directory, workspace.
  if (const std::string* v = first_pair(env, "VIRTUAL_ENV")) {
    venv = fs::path(*v);
  } else {
    std::vector<fs::path> dirs;
    if (runtime_cwd) dirs.push_back(*runtime_cwd / ".venv");
    dirs.push_back(cwd / ".venv");
    if (workspace) dirs.push_back(*workspace / ".venv");
    for (const auto& d : dirs) {
      if (path_exists(d / "bin" / "python")) {
        venv = d;
        break;
      }
    }
  }
  // Covers both no environment found and a stale VIRTUAL_ENV. The environment built so far is
  // dropped, because managed_run takes its own from the context.
  if (!venv || !path_exists(*venv / "bin" / "python"))
    return managed_run(std::move(args), cwd, workspace, runtime_cwd, extra, cancel);
  upsert_env(env, "VIRTUAL_ENV", path_text(*venv));
  // For /w/.venv the runtime root becomes /w.
  if (venv->has_parent_path()) upsert_env(env, "QUORVANE_PYTHON_RUNTIME_ROOT", path_text(venv->parent_path()));
  // The environment's bin directory goes first, so that `python` and installed scripts started by
  // the child resolve there before any system copy.
  std::vector<std::string> path_entries{path_text(*venv / "bin")};
  std::optional<std::string> old_path;
  // Without a PATH pair in the list, this process's PATH is used; setting PATH to the bin
  // directory alone would hide the system's tools from the child.
  if (const std::string* p = first_pair(env, "PATH"))
    old_path = *p;
  else
    old_path = env_var("PATH");
  if (old_path) {
    auto entries = split_path_list(*old_path);
    path_entries.insert(path_entries.end(), entries.begin(), entries.end());
  }
  if (auto joined = join_path_list(path_entries)) upsert_env(env, "PATH", std::move(*joined));
  add_venv_site_packages_to_pythonpath(env, venv);
  append(env, extra);
  return ResolvedProcessTarget{std::move(args), path_text(*venv / "bin" / "python"), std::move(env)};
}

// Runs uv against the managed environment, naming that environment both through variables and, for
// `uv pip`, through an explicit option.
std::expected<ResolvedProcessTarget, std::string> pip_run(std::vector<std::string> args, const fs::path& cwd,
                                                          const OptPath& workspace, const OptPath& runtime_cwd,
                                                          const EnvPairs& extra,
                                                          const base::CancellationToken& cancel) {
  auto context = managed_context(cwd, workspace, runtime_cwd, cancel);
  if (!context) return std::unexpected(context.error());
  EnvPairs env = std::move(context->env);
  add_venv_site_packages_to_pythonpath(env, context->venv_dir);
  append(env, extra);
  // The environment directory is preferred; the interpreter's path stands in when the context has
  // no directory.
  std::string location = context->venv_dir ? path_text(*context->venv_dir) : context->program;
  env.emplace_back("UV_PYTHON", location);
  env.emplace_back("UV_PROJECT_ENVIRONMENT", location);
  // A caller who already chose an interpreter keeps that choice, since a second --python would
  // compete with it.
  bool has_python = false;
  for (const auto& a : args) {
    if (a == "--python" || a == "-p" || a.starts_with("--python=")) has_python = true;
  }
  if (!args.empty() && args[0] == "pip" && !has_python) {
    // The option goes behind the subcommand: "pip", "install", "x" becomes "pip", "install",
    // "--python", location, "x". The minimum keeps the position within the list when "pip" stands
    // alone, giving "pip", "--python", location.
    auto at = args.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(2, args.size()));
    args.insert(at, {"--python", location});
  }
  return ResolvedProcessTarget{std::move(args), "uv", std::move(env)};
}

}  // namespace

// With SHELL=/bin/zsh the list starts "/bin/zsh", "zsh", "nu", "fish", and the later built-in
// "zsh" is dropped as a duplicate. Without SHELL only the built-in names remain, in their fixed
// order.
std::vector<std::string> shell_candidates(const std::optional<std::string>& shell_env) {
  std::vector<std::string> out;
  std::unordered_set<std::string> keys;
  // Trimming and lower-casing serve only the blank test and the duplicate key; the candidate is
  // stored as it was given.
  auto push = [&](const std::string& candidate) {
    std::string_view trimmed = trim_text(candidate);
    if (trimmed.empty()) return;
    if (!keys.insert(base::unicode::ascii_lower(trimmed)).second) return;
    out.push_back(candidate);
  };
  if (shell_env) {
    std::string shell = base::unicode::from_utf8_lossy(*shell_env);
    push(shell);
    // The bare name is a second chance for the user's shell: if the path in SHELL no longer
    // exists, the same shell may still be found through PATH.
    fs::path p(*shell_env);
    std::string name = p.filename().native();
    if (!name.empty() && base::unicode::is_valid_utf8(name)) push(name);
  }
  for (const char* s : {"nu", "fish", "xonsh", "pwsh", "elvish", "ion", "zsh", "bash", "sh"}) push(s);
  return out;
}

// Later pairs with the same name are left alone, so call this before appending pairs that may
// repeat the name.
void upsert_env(EnvPairs& env, std::string_view name, std::string value) {
  for (auto& [k, v] : env) {
    if (k == name) {
      v = std::move(value);
      return;
    }
  }
  env.emplace_back(std::string(name), std::move(value));
}

void add_venv_site_packages_to_pythonpath(EnvPairs& env, const std::optional<fs::path>& venv_dir) {
  if (!venv_dir) return;
  std::error_code ec;
  // A missing or unreadable lib directory sets the error code, and the environment stays
  // unchanged.
  fs::directory_iterator it(*venv_dir / "lib", ec);
  if (ec) return;
  std::vector<std::string> entries;
  // Each interpreter version has its own directory, as in lib/python3.12/site-packages, so the
  // subdirectories are searched instead of assuming a version.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    fs::path site = it->path() / "site-packages";
    if (path_exists(site)) entries.push_back(path_text(site));
  }
  if (entries.empty()) return;
  std::optional<std::string> old;
  if (const std::string* p = first_pair(env, "PYTHONPATH"))
    old = *p;
  else
    old = env_var("PYTHONPATH");
  // The previous value stays behind the new entries, so modules of the virtual environment are
  // found first.
  if (old) {
    auto more = split_path_list(*old);
    entries.insert(entries.end(), more.begin(), more.end());
  }
  if (auto joined = join_path_list(entries)) upsert_env(env, "PYTHONPATH", std::move(*joined));
}

// Items of other kinds in front of the first text keep their place, and later texts are not
// touched.
ToolResult prepend_run_process_note(ToolResult result, std::string_view note) {
  for (auto& item : result.content) {
    if (auto* text = std::get_if<ToolContent::Text>(&item.value)) {
      text->text = std::string(note) + "\n\n" + text->text;
      return result;
    }
  }
  result.content.insert(result.content.begin(), ToolContent{ToolContent::Text{std::string(note)}});
  return result;
}

// Starts the preparation, then polls until it is ready, fails for a reason that waiting cannot
// cure, or is cancelled.
std::expected<void, std::string> ensure_terminal_python_runtime_ready(const fs::path& cwd, const OptPath& workspace,
                                                                      const OptPath& runtime_cwd,
                                                                      const base::CancellationToken& cancel) {
  if (auto started = services::start_python_runtime_prewarm(cwd, workspace, runtime_cwd); !started) {
    return std::unexpected(started.error());
  }
  // 150 tries with a pause of 100 ms give the 15 seconds; time spent inside the checks comes on
  // top.
  for (int attempt = 0; attempt < 150; ++attempt) {
    auto ready = services::require_python_runtime_ready(cwd, workspace, runtime_cwd);
    if (ready) return {};
    const std::string& text = ready.error();
    // Whether to go on waiting is read from the wording of the error. Changing either phrase where
    // the text is produced would turn "still preparing" into an immediate failure.
    if (text.find("wait for prewarm to finish") == std::string::npos && text.find("preparing") == std::string::npos) {
      return std::unexpected(text);
    }
    // An interrupted pause ends the wait with the last "not ready" text as the error.
    if (!base::sleep_with_cancel(cancel, std::chrono::milliseconds(100))) return std::unexpected(text);
  }
  // The tries are used up, so the recorded status decides which error is reported. It can still be
  // Ready, if the preparation finished during the last pause.
  auto snapshot = services::python_runtime_prewarm_snapshot(cwd, workspace, runtime_cwd);
  using S = services::PrewarmStatus;
  if (!snapshot || snapshot->status == S::Idle || snapshot->status == S::Abandoned) {
    return std::unexpected(std::string("python environment prewarm is required before executing Python"));
  }
  if (snapshot->status == S::Preparing) {
    return std::unexpected(
        std::string("python environment is not ready; wait for prewarm to finish before executing Python"));
  }
  if (snapshot->status == S::Ready) return {};
  return std::unexpected(snapshot->last_error.value_or("python runtime prewarm failed"));
}

// The order of the tests is the rule here: terminal mode first, as it does not use `program`; then
// the skill-project exception; then recognised Python and pip commands; then plain interpreter
// names; and last the unchanged pass-through.
std::expected<ResolvedProcessTarget, std::string> resolve_process_target(
    ProcessMode mode, const std::optional<std::string>& program, const std::vector<std::string>& args,
    const fs::path& cwd, const OptPath& workspace, const OptPath& runtime_cwd, const EnvPairs& extra,
    bool verbatim_python_args, const base::CancellationToken& cancel) {
  if (mode == ProcessMode::Terminal) return resolve_terminal(args, cwd, workspace, runtime_cwd, extra, cancel);
  if (!program) return std::unexpected(std::string(kMissingProgramText));
  // A `uv run` with a skill's own project must use that project's environment, so the detection
  // that would redirect it to another one is skipped.
  const bool skill = is_uv_run_with_skill_project(cwd, *program, args);
  if (!skill) {
    if (auto intent = detect_python_command_intent(false, program, args)) {
      if (intent->kind == PythonCommandIntent::Kind::Run) {
        // Restores the caller's list, because the detected intent may carry rearranged arguments.
        if (verbatim_python_args) intent->args = args;
        return venv_run(std::move(intent->args), cwd, workspace, runtime_cwd, extra, cancel);
      }
      return pip_run(std::move(intent->args), cwd, workspace, runtime_cwd, extra, cancel);
    }
  }
  // Catches interpreter names that the detection did not claim, so that they still do not reach a
  // system Python. Case and surrounding blanks are ignored: " Python3 " counts as python3.
  std::string lowered = base::unicode::ascii_lower(trim_text(*program));
  if (lowered == "py" || lowered == "python" || lowered == "python3") {
    return managed_run(args, cwd, workspace, runtime_cwd, extra, cancel);
  }
  EnvPairs env = services::resolve_shell_environment(cwd, workspace, runtime_cwd);
  append(env, extra);
  // Both variables could direct uv to a different environment than the skill's project. Erasing
  // after the append removes every pair of these names, including those the caller passed.
  if (skill) {
    std::erase_if(env, [](const auto& pair) { return pair.first == "VIRTUAL_ENV"; });
    std::erase_if(env, [](const auto& pair) { return pair.first == "UV_PROJECT_ENVIRONMENT"; });
  }
  return ResolvedProcessTarget{args, *program, std::move(env)};
}

}  // namespace quorvane::tools::run_process
