/*
 * Runs Python source given by the caller, optionally installing packages first. The tool's execute
 * method validates the parameters in turn and returns at the first error, then hands the work to
 * execute_python_code inside the backup wrapper. That function starts up to two direct process
 * runs, a uv install and then Python itself, with the same directory, environment and timeout. The
 * tool object only carries the directories and the backup manager, which its factory and
 * with_backup fill in before use.
 */
#include "tools/python_execute.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

#include "tools/run_process/exec.hpp"
#include "tools/run_process/repair.hpp"
#include "tools/util/params.hpp"
#include "tools/run_process/tool.hpp"

namespace quorvane::tools {

namespace python_execute {

double parse_timeout_seconds(const nlohmann::json* value) {
  if (!value || !value->is_number()) return 120.0;
  double v = value->get<double>();
  // Written as a negated comparison so that NaN, which compares false with everything, is refused
  // too.
  if (!(v > 0) || !std::isfinite(v)) return 120.0;
  return v;
}

// Keeps only the text items of the failed result, one per line below the prefix, and drops other
// content.
ToolResult prefix_error(std::string_view prefix, const ToolResult& result) {
  std::string joined;
  bool first = true;
  for (const auto& item : result.content) {
    if (const auto* t = std::get_if<ToolContent::Text>(&item.value)) {
      // The flag, rather than a test for an empty string, keeps the line break after a first item
      // whose text is empty.
      if (!first) joined += "\n";
      joined += t->text;
      first = false;
    }
  }
  return ToolResult::error(std::string(prefix) + ":\n" + joined);
}

// The install and the Python run are each given the full timeout, so a call with packages and a
// timeout of 120 can take about 240 seconds in all.
ToolResult execute_python_code(const std::string& code, const std::vector<std::string>& packages,
                               const std::vector<std::string>& args, const std::filesystem::path& cwd,
                               const run_process::EnvPairs& env, double timeout,
                               const std::optional<base::CancellationToken>& cancel,
                               const std::optional<std::filesystem::path>& workspace,
                               const std::optional<std::filesystem::path>& runtime_cwd,
                               const UpdateCallback* on_update) {
  run_process::ProcessRequest request;
  request.mode = run_process::ProcessMode::Direct;
  request.cwd = cwd;
  request.env = env;
  request.workspace = workspace;
  request.runtime_cwd = runtime_cwd;
  request.timeout_secs = timeout;
  if (!packages.empty()) {
    // Copied before program, cancel and on_update are set, so the install reports no progress
    // through the caller's callback. Settings meant for both runs must be assigned above this
    // line.
    run_process::ProcessRequest install = request;
    install.program = "uv";
    // "--" keeps a package name that starts with "-" from being read as an option of uv.
    install.args = {"pip", "install", "--"};
    install.args.insert(install.args.end(), packages.begin(), packages.end());
    // The install works on a child token, while the Python run below receives the caller's own.
    if (cancel) install.cancel = cancel->child();
    ToolResult installed = run_process::execute_run_process(install);
    // The code is not started when its packages could not be installed; the install output becomes
    // the error text.
    if (installed.is_error) return prefix_error("Package installation failed", installed);
  }
  request.program = "python";
  // Python hands the words after the code to the script: sys.argv[0] is "-c" and the first entry
  // of args is sys.argv[1].
  request.args = {"-c", code};
  request.args.insert(request.args.end(), args.begin(), args.end());
  request.verbatim_python_args = true;
  request.cancel = cancel;
  request.on_update = on_update;
  return run_process::execute_run_process(request);
}

}  // namespace python_execute

namespace {

constexpr std::string_view kPythonExecuteDescription =
    "Execute ad hoc Python source in the Quorvane managed Python runtime without shell quoting, venv activation, or "
    "platform-specific command composition. Use this for temporary Python code, document/spreadsheet generation, "
    "data processing, and Python imports that need one-off PyPI packages.";
constexpr std::string_view kPythonExecuteSnippet =
    "Use python_execute for temporary Python code. Put source in code, list only one-off PyPI dependencies in "
    "packages, and set cwd when generated files belong in a specific directory.";

// A list of non-blank strings without NUL (each reaches a child's argument vector); empty when the key
// is missing. `item` names one entry in the NUL error.
std::expected<std::vector<std::string>, std::string> read_python_string_list(const nlohmann::json& params,
                                                                             const char* key, std::string_view name,
                                                                             std::string_view item) {
  std::vector<std::string> out;
  auto it = params.find(key);
  if (it == params.end()) return out;
  // An explicit null is refused here, because only a missing key stands for an empty list.
  if (!it->is_array()) return std::unexpected("Parameter " + std::string(name) + " must be an array of strings");
  for (const auto& value : *it) {
    // Trimming serves only this test; the value is stored with its surrounding blanks. One bad
    // entry refuses the whole list.
    if (!value.is_string() || run_process::trim_text(value.get_ref<const std::string&>()).empty()) {
      return std::unexpected("Parameter " + std::string(name) + " must be an array of non-empty strings");
    }
    out.push_back(value.get<std::string>());
  }
  if (auto refused = util::nul_in_list_param(name, item, out)) return std::unexpected(*refused);
  return out;
}

}  // namespace

// Leaves the backup manager at its default; with_backup adds one afterwards.
PythonExecuteTool PythonExecuteTool::with_workspace_and_runtime_cwd(const std::filesystem::path& cwd,
                                                                    std::optional<std::filesystem::path> workspace,
                                                                    std::optional<std::filesystem::path> runtime_cwd) {
  PythonExecuteTool tool;
  tool.cwd_ = cwd;
  tool.workspace_ = std::move(workspace);
  tool.runtime_cwd_ = std::move(runtime_cwd);
  return tool;
}

// Callable only on a temporary or moved object, because it moves the tool out into the result. It
// is meant to be chained onto the factory call.
PythonExecuteTool PythonExecuteTool::with_backup(std::shared_ptr<backup::BackupManager> backup) && {
  backup_ = std::move(backup);
  return std::move(*this);
}

std::string_view PythonExecuteTool::name() const { return "python_execute"; }
std::string_view PythonExecuteTool::description() const { return kPythonExecuteDescription; }
std::vector<std::string_view> PythonExecuteTool::tags() const {
  return {"python", "code", "execute_code", "packages", "docx", "xlsx", "windows"};
}
std::optional<std::string_view> PythonExecuteTool::prompt_snippet() const { return kPythonExecuteSnippet; }
std::optional<std::vector<std::string_view>> PythonExecuteTool::prompt_guidelines() const {
  return std::vector<std::string_view>{
      "Use python_execute instead of run_process for temporary Python code, document generation, spreadsheets, "
      "PDFs, data scripts, and imports that may need one-off PyPI packages.",
      "Put Python source in code. Do not wrap it in shell syntax, uv -c, python -c, or cd <dir> && ...",
      "Declare only the temporary code's required PyPI dependencies in packages; Quorvane installs them into the "
      "same managed runtime before executing code.",
      "Do not use packages for persistent Agent, Skill, or workspace dependency setup; use the existing script, CLI, "
      "or project package command through run_process.",
      "Use cwd when generated files should be written relative to a specific directory.",
      "Use args only for sys.argv-style script arguments.",
  };
}

nlohmann::json PythonExecuteTool::parameters() const {
  using nlohmann::json;
  // One schema shared by the entries of packages and args and by the values of env.
  json string_items = {{"type", "string"}};
  return json{
      {"type", "object"},
      {"required", json::array({"code"})},
      {"properties",
       {{"code", {{"type", "string"}, {"description", "Python source code to execute inside the managed runtime"}}},
        {"packages",
         {{"type", "array"},
          {"items", string_items},
          {"description",
           "Optional one-off PyPI package names or requirement specifiers needed by this temporary code"}}},
        {"args",
         {{"type", "array"},
          {"items", string_items},
          {"description", "Optional script arguments exposed through sys.argv after the -c code argument"}}},
        {"cwd", {{"type", "string"}, {"description", "Optional working directory for execution and generated files"}}},
        {"timeout",
         {{"type", "number"},
          {"description", "Timeout in seconds for package installation and Python execution (default: 120)"}}},
        {"env",
         {{"type", "object"},
          {"additionalProperties", string_items},
          {"description", "Optional environment variable overrides"}}}}},
  };
}

ToolResult PythonExecuteTool::execute(nlohmann::json params, std::optional<base::CancellationToken> cancel,
                                      const UpdateCallback* on_update) const {
  // Parameters that are not an object cannot hold any code, so they get the same message as a
  // missing key.
  if (!params.is_object()) return ToolResult::error("Missing required parameter: code");
  auto code_it = params.find("code");
  // The order matters: get_ref throws when the value is not a string, so the type is tested first.
  // Code made only of blanks counts as missing.
  if (code_it == params.end() || !code_it->is_string() ||
      run_process::trim_text(code_it->get_ref<const std::string&>()).empty()) {
    return ToolResult::error("Missing required parameter: code");
  }
  // Taken untrimmed, since leading blanks are part of Python's syntax.
  const std::string code = code_it->get<std::string>();
  // The code, the packages and the arguments reach the argument vectors of uv and Python: one cut at a
  // NUL is refused before any package is installed or the runtime is prepared.
  if (auto refused = util::nul_in_text_param("code", code)) return ToolResult::error(*refused);
  // The key and the displayed name are the same here; the last argument is the singular used for
  // one entry in the NUL error.
  auto packages = read_python_string_list(params, "packages", "packages", "package");
  if (!packages) return ToolResult::error(packages.error());
  auto args = read_python_string_list(params, "args", "args", "argument");
  if (!args) return ToolResult::error(args.error());
  auto env = run_process::read_env_param(params);
  if (!env) return ToolResult::error(env.error());
  // Takes the call's own parameters together with the tool's default directory and the workspace;
  // a failure ends the call before anything is started.
  auto cwd = run_process::call_cwd(params, cwd_, workspace_);
  if (!cwd) return ToolResult::error(cwd.error());
  auto timeout_it = params.find("timeout");
  // The pointer refers into params, which lives until this method returns.
  const double timeout = python_execute::parse_timeout_seconds(timeout_it == params.end() ? nullptr : &*timeout_it);
  // The lambda captures the checked locals by reference, so it has to run before this method
  // returns. Parameter errors have all been returned by now, so a refused call never reaches the
  // backup wrapper.
  return run_process::with_backup(workspace_, backup_, "python_execute", [&] {
    return python_execute::execute_python_code(code, *packages, *args, *cwd, *env, timeout, cancel, workspace_,
                                               runtime_cwd_, on_update);
  });
}

}  // namespace quorvane::tools
