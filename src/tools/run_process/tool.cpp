/*
 * Checks the JSON parameters of a call, turns them into a ProcessRequest and hands that to
 * execute_run_process. The mode decides whether an argument list or a single command string is
 * read, and a refused parameter ends the call with an error result before a process or a backup
 * has started. The run is placed between a workspace snapshot and its commit when both a workspace
 * and a backup manager are set. The remaining methods supply the schema and texts that tell a
 * model how to call the tool. Configuration happens once, through the factory and with_backup;
 * execute is const and keeps the state of a call in its local request.
 */
#include "tools/run_process/tool.hpp"

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "base/json_strict.hpp"
#include "base/process.hpp"
#include "tools/backup/backup_manager.hpp"
#include "tools/run_process/exec.hpp"
#include "tools/run_process/repair.hpp"
#include "tools/util/params.hpp"

namespace quorvane::tools {

namespace run_process {

namespace fs = std::filesystem;

// Works in two passes: the first checks the types and collects the pairs, the second checks their
// content. A value of the wrong type is therefore reported before a bad name, wherever the two
// stand in the object.
std::expected<EnvPairs, std::string> read_env_param(const nlohmann::json& params) {
  EnvPairs env;
  auto it = params.find("env");
  // Only a missing key means "no overrides"; an explicit null is not an object and is refused by
  // the next check.
  if (it == params.end()) return env;
  if (!it->is_object()) return std::unexpected(std::string("Parameter env must be an object with string values"));
  for (const auto& [name, value] : it->items()) {
    if (!value.is_string()) return std::unexpected(std::string("Parameter env must be an object with string values"));
    env.emplace_back(name, value.get<std::string>());
  }
  // The environment block holds "name=value" strings ended by NUL, so such a pair would reach the child
  // as another variable or cut short. The name is shown as a JSON string, so that NUL shows.
  for (const auto& [name, value] : env) {
    if (!base::process::passable_env_name(name)) {
      return std::unexpected("Parameter env names must be non-empty and contain no '=' or NUL: " +
                             base::json::dump_compact(nlohmann::json(name)));
    }
    // The message quotes the variable's name and leaves out the value, which may be long or
    // private.
    if (!base::process::passable_text(value)) {
      return std::unexpected("Parameter env values must not contain NUL: " +
                             base::json::dump_compact(nlohmann::json(name)));
    }
  }
  return env;
}

// A `cwd` that is not a string is treated as absent, not as an error. With workspace /w, "sub"
// gives /w/sub and "/tmp" stays /tmp; an empty string comes back as an empty path and is not
// replaced by the tool's directory.
std::expected<fs::path, std::string> call_cwd(const nlohmann::json& params, const fs::path& tool_cwd,
                                              const std::optional<fs::path>& workspace) {
  auto it = params.find("cwd");
  if (it == params.end() || !it->is_string()) return tool_cwd;
  if (auto refused = util::nul_in_text_param("cwd", it->get_ref<const std::string&>())) return std::unexpected(*refused);
  fs::path given(it->get<std::string>());
  // A relative directory is taken against the call's workspace (else the tool's directory), never
  // against the back end's own working directory.
  if (given.empty() || given.is_absolute()) return given;
  return workspace.value_or(tool_cwd) / given;
}

// Bad values are not reported; they give the fallback. That holds for 0, for -5 and for the string
// "30", while the integer 30 is accepted and converted.
double read_timeout_param(const nlohmann::json& params, double fallback) {
  auto it = params.find("timeout");
  if (it == params.end() || !it->is_number()) return fallback;
  double v = it->get<double>();
  // Written as a negation so that NaN, for which each comparison is false, is rejected as well.
  if (!(v > 0) || !std::isfinite(v)) return fallback;
  return v;
}

// The backup is best effort: a snapshot that could not be taken or committed is logged, and the
// result of `run` is returned either way. `run` is called exactly once, with or without a backup.
ToolResult with_backup(const std::optional<fs::path>& workspace, const std::shared_ptr<backup::BackupManager>& backup,
                       std::string_view tool_name, const std::function<ToolResult()>& run) {
  std::optional<backup::WorkspaceSnapshot> snapshot;
  if (workspace && backup) {
    // Has to happen before `run`, as the state to compare with is gone once the command has
    // changed files.
    snapshot = backup->snapshot_workspace(*workspace);
    if (!snapshot) spdlog::debug("{} backup: snapshot_workspace returned None, skipping", tool_name);
  }
  ToolResult result = run();
  // Set only if a workspace and a manager were given and the snapshot succeeded, so both can be
  // dereferenced here without another test.
  if (snapshot) {
    if (auto committed = backup->commit_snapshot(*workspace, std::move(*snapshot)); !committed) {
      spdlog::warn("{} backup: commit_snapshot failed: {}", tool_name, committed.error().message);
    }
  }
  return result;
}

}  // namespace run_process

namespace {

// This text and the next one are literals with static storage, so the string views that the tool
// returns stay valid for as long as the program runs.
constexpr std::string_view kRunProcessDescription =
    "Execute local commands with structured argv across macOS and Linux. Use this tool for command execution, "
    "environment inspection, git operations, Python workflows, package installation, and repository search when a "
    "normal executable should be called directly. Prefer mode=direct for programs such as python, uv, git, bun, or "
    "rg. Use mode=terminal only when the command requires shell syntax such as pipes, redirects, globs, command "
    "chaining, or shell builtins.";

constexpr std::string_view kRunProcessSnippet =
    "Use run_process for existing scripts, Agent/Skill or workspace dependency setup, CLI tools, command execution, "
    "and environment inspection. Start with mode=direct for regular programs and use mode=terminal only when the "
    "command needs shell syntax. Use python_execute for temporary Python code with one-off packages.";

}  // namespace

// The backup manager stays null here, and run_process::with_backup then runs commands without a
// snapshot. A `runtime_cwd` is searched for a .venv before the call's own directory when a Python
// target is resolved.
RunProcessTool RunProcessTool::with_workspace_and_runtime_cwd(const std::filesystem::path& cwd,
                                                              std::optional<std::filesystem::path> workspace,
                                                              std::optional<std::filesystem::path> runtime_cwd) {
  RunProcessTool tool;
  tool.cwd_ = cwd;
  tool.workspace_ = std::move(workspace);
  tool.runtime_cwd_ = std::move(runtime_cwd);
  return tool;
}

// Callable only on an expiring object, which suits chaining directly onto the factory call; the
// tool is moved out, so the source object should not be used afterwards.
RunProcessTool RunProcessTool::with_backup(std::shared_ptr<backup::BackupManager> backup) && {
  backup_ = std::move(backup);
  return std::move(*this);
}

std::string_view RunProcessTool::name() const { return "run_process"; }
std::string_view RunProcessTool::description() const { return kRunProcessDescription; }

std::vector<std::string_view> RunProcessTool::tags() const {
  return {"process", "command", "argv", "python", "uv", "git", "windows"};
}

// The snippet is the short form of the advice; prompt_guidelines gives the detailed rules, so a
// change in behaviour usually touches both, along with the description.
std::optional<std::string_view> RunProcessTool::prompt_snippet() const { return kRunProcessSnippet; }

// These lines restate rules that the code enforces, for example that terminal mode takes `command`
// and no `args`. Keep them in step with the checks in execute, or a model will be told to send
// calls that are refused.
std::optional<std::vector<std::string_view>> RunProcessTool::prompt_guidelines() const {
  return std::vector<std::string_view>{
      "Use run_process whenever the user wants command execution, environment inspection, git operations, "
      "repository search, or persistent package installation.",
      "Use python_execute instead of run_process for temporary Python code, document generation, spreadsheets, "
      "PDFs, data scripts, and imports that may need one-off PyPI packages.",
      "Use run_process for existing Python scripts, project CLIs, non-Python processes, Agent/Skill dependency "
      "setup, and workspace dependency-management commands tied to a project file such as pyproject.toml.",
      "Start with mode=direct for normal programs and subcommands.",
      "Use mode=terminal only when the command needs shell syntax such as pipes, redirects, globs, command "
      "chaining, or shell builtins.",
      "In mode=terminal, put the full shell command in command as a string and do not pass args.",
      "In mode=direct, put the executable in program and each argument in its own args item.",
      "Keep args literal. Pass argv items without shell quoting and do not repeat program as args[0].",
      "Prefer Python first: use program='python' or 'uv' before JavaScript wrappers or shell adapters.",
      "When JavaScript tooling is required inside Quorvane, prefer Bun. Use program='bun' with args like ['run', "
      "'compile.js'], ['run', 'build'], or ['add', 'pptxgenjs'].",
      "For explicit Python package commands, use program='uv' with args like ['pip', 'install', 'opencv-python'] "
      "so the command stays aligned with the managed runtime.",
      "Use uv for project Python package operations, including package installation and sync after editing "
      "pyproject.toml.",
      "If an existing script or CLI fails because a Python dependency is missing, install that persistent project, "
      "Agent, Skill, or workspace dependency with run_process before rerunning the script.",
      "When using program='python', the tool automatically detects and uses the managed .venv if it exists. Use "
      "'python' for the managed environment.",
  };
}

// Only `mode` is listed as required, because the other parameters depend on it and a flat list
// cannot say so. execute checks those dependent rules itself and does not rely on the schema
// having been applied.
nlohmann::json RunProcessTool::parameters() const {
  using nlohmann::json;
  // Shared by the items of `args` and the values of `env`, both of which must be strings.
  json string_items = {{"type", "string"}};
  return json{
      {"type", "object"},
      {"required", json::array({"mode"})},
      {"properties",
       {{"program",
         {{"type", "string"},
          {"description",
           "Executable to run in direct mode, for example python, uv, git, bun, or rg. Set this only when "
           "mode=direct."}}},
        {"args",
         {{"type", "array"},
          {"items", string_items},
          {"description",
           "Arguments for direct mode only. Pass one argv item per array element without shell quoting."}}},
        {"command",
         {{"type", "string"},
          {"description",
           "Shell command string for terminal mode only. Use this when the command needs shell syntax such as "
           "pipes, redirects, globs, command chaining, or shell builtins."}}},
        {"mode",
         {{"type", "string"},
          {"enum", json::array({"direct", "terminal"})},
          {"description",
           "Execution mode. direct runs a program directly and is the default choice for normal executables. "
           "terminal auto-selects a shell for one command string and is intended only for shell syntax."}}},
        {"cwd", {{"type", "string"}, {"description", "Optional working directory for this process"}}},
        {"timeout", {{"type", "number"}, {"description", "Timeout in seconds (default: 120)"}}},
        {"env",
         {{"type", "object"},
          {"additionalProperties", string_items},
          {"description", "Optional environment variable overrides"}}}}},
  };
}

// Each check returns its own error text, and the request is filled step by step as the checks
// pass. The order fixes which error a call with several mistakes gets: mode first, then the
// parameters of that mode, then env, then cwd.
ToolResult RunProcessTool::execute(nlohmann::json params, std::optional<base::CancellationToken> cancel,
                                   const UpdateCallback* on_update) const {
  using run_process::ProcessMode;
  // Anything but an object cannot contain a mode, so it gets the same error as an object without
  // one.
  if (!params.is_object()) return ToolResult::error("Missing required parameter: mode");
  run_process::ProcessRequest request;
  // A program that is not a string is left unset, just as if it had been omitted, and gets no type
  // error here.
  if (auto it = params.find("program"); it != params.end() && it->is_string()) request.program = it->get<std::string>();
  auto mode_it = params.find("mode");
  if (mode_it == params.end() || !mode_it->is_string()) return ToolResult::error("Missing required parameter: mode");
  const std::string mode = mode_it->get<std::string>();
  if (mode == "direct") {
    request.mode = ProcessMode::Direct;
  } else if (mode == "terminal") {
    request.mode = ProcessMode::Terminal;
  } else {
    return ToolResult::error("Parameter mode must be one of: direct, terminal. Got: " + mode);
  }
  // In direct mode a `command` parameter is not looked at, whereas terminal mode refuses a call
  // that contains `args`.
  if (request.mode == ProcessMode::Direct) {
    // Absent means an empty list. A present value must be an array whose elements are all strings;
    // numbers are refused and not converted, so 8080 has to be sent as "8080".
    if (auto it = params.find("args"); it != params.end()) {
      if (!it->is_array()) return ToolResult::error("Parameter args must be an array of strings");
      for (const auto& a : *it) {
        if (!a.is_string()) return ToolResult::error("Parameter args must be an array of strings");
        request.args.push_back(a.get<std::string>());
      }
    }
    // The program and its arguments reach the child's argument vector (and, for Python, the runtime's
    // preparation): one cut at a NUL is refused before anything runs.
    if (request.program) {
      if (auto refused = util::nul_in_text_param("program", *request.program))
        return ToolResult::error(*refused);
    }
    if (auto refused = util::nul_in_list_param("args", "argument", request.args)) {
      return ToolResult::error(*refused);
    }
  } else {
    auto command = params.find("command");
    // The mere presence of `args` is an error, even an empty array, since a shell takes one
    // command string and separate arguments would be silently lost.
    if (params.contains("args") || command == params.end() || !command->is_string()) {
      return ToolResult::error(std::string(run_process::kTerminalArgsText));
    }
    std::string text = command->get<std::string>();
    // Trimming serves only the blank test; the command goes on with its original spacing.
    if (run_process::trim_text(text).empty()) return ToolResult::error(std::string(run_process::kTerminalEmptyText));
    if (auto refused = util::nul_in_text_param("command", text)) return ToolResult::error(*refused);
    // The command travels as the single element of `args`, which is the form resolve_terminal
    // insists on.
    request.args.push_back(std::move(text));
  }
  auto env = run_process::read_env_param(params);
  if (!env) return ToolResult::error(env.error());
  request.env = std::move(*env);
  auto cwd = run_process::call_cwd(params, cwd_, workspace_);
  if (!cwd) return ToolResult::error(cwd.error());
  request.cwd = std::move(*cwd);
  request.timeout_secs = run_process::read_timeout_param(params, request.mode == ProcessMode::Direct ? 120.0 : 15.0);
  request.workspace = workspace_;
  request.runtime_cwd = runtime_cwd_;
  // An absent token stays absent in the request; the choice of a default is left to the code that
  // runs it.
  request.cancel = std::move(cancel);
  // The pointer is borrowed from the caller and is held by a request that does not outlive this
  // call.
  request.on_update = on_update;
  // The qualified name is needed, because a plain with_backup would find the member function of
  // the same name. Capturing the request by reference is fine, as the function is called before
  // with_backup returns. Since the parameters have been checked by now, a refused call costs no
  // snapshot.
  return run_process::with_backup(workspace_, backup_, "run_process",
                                  [&] { return run_process::execute_run_process(request); });
}

}  // namespace quorvane::tools
