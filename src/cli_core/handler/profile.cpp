/*
 * Decides what a request may do under a runtime profile. Local passes both name lists and validate
 * without further checks; Cloud must match a listed name and then pass the checks of its tool's
 * parameters. ToolExecutionGuard::validate is the entry for a tool call: it asks allows_tool
 * first, then picks the path, glob, process or timeout check by tool name. The first failing check
 * returns its text as the error and the later ones do not run. The path checks share cwd_ and
 * workspace_root_ and normalize both sides against cwd_ before comparing them.
 */
#include "cli_core/handler/profile.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>

#include "base/json_lenient.hpp"
#include "base/unicode.hpp"
#include "tools/policy/path.hpp"

namespace quorvane::cli_core::handler {

namespace {

// In seconds; the limit itself passes, since validate_timeout refuses larger values only.
constexpr double kCloudTimeoutLimit = 120.0;

// Shortest decimal form: 300 reads "300", 120.5 reads "120.5".
std::string shortest(double v) { return fmt::format("{}", v); }

}  // namespace

bool allows_method(RuntimeProfile profile, std::string_view method) {
  if (profile == RuntimeProfile::Local) return true;
  static constexpr std::array<std::string_view, 9> kExact = {
      "ping",         "version",      "tool.list",      "tool.update",        "tool.execute",
      "tool.respond", "agent.cancel", "request.cancel", "permission.respond",
  };
  // The dot belongs to each prefix: "session.list" passes, while a bare "session" matches neither
  // list.
  static constexpr std::array<std::string_view, 3> kPrefixes = {"agent.", "session.", "temporal."};
  for (auto name : kExact) {
    if (method == name) return true;
  }
  for (auto prefix : kPrefixes) {
    if (method.starts_with(prefix)) return true;
  }
  return false;
}

bool allows_tool(RuntimeProfile profile, std::string_view tool_name) {
  if (profile == RuntimeProfile::Local) return true;
  static constexpr std::array<std::string_view, 9> kCloudTools = {
      "ls", "read", "write", "edit", "glob", "grep", "web_fetch", "web_search", "run_process",
  };
  for (auto name : kCloudTools) {
    if (tool_name == name) return true;
  }
  return false;
}

std::string normalize_for_matching(std::string_view path, const std::filesystem::path& base) {
  return tools::policy::path::normalize_for_matching(path, base);
}

GuardResult validate_relative_pattern(std::string_view pattern) {
  std::filesystem::path p{std::string(pattern)};
  if (p.is_absolute() || pattern.starts_with('/')) {
    return std::unexpected(std::string("glob pattern must be relative in cloud profile"));
  }
  for (const auto& part : p) {
    if (part == ".." || part.has_root_name() || part.has_root_directory()) {
      return std::unexpected(std::string("glob pattern must not escape the cloud workspace"));
    }
  }
  return {};
}

GuardResult ToolExecutionGuard::validate(std::string_view tool_name, const nlohmann::json& params) const {
  // Can run ahead of the Local return because allows_tool itself lets Local through; under Cloud
  // an unknown tool name ends here.
  if (!allows_tool(profile_, tool_name)) {
    return std::unexpected(fmt::format("tool is not allowed in cloud profile: {}", tool_name));
  }
  if (profile_ == RuntimeProfile::Local) return {};
  if (tool_name == "ls" || tool_name == "grep") return validate_param_path(params, "path");
  if (tool_name == "read" || tool_name == "write" || tool_name == "edit") {
    const std::string* file_path = base::lenient::string(params, "file_path");
    // These three tools need a text file_path: a number such as 3 gives the same error as an
    // absent member, with no fallback to the call's directory.
    if (!file_path) return std::unexpected(std::string("missing params.file_path"));
    return validate_path(*file_path);
  }
  if (tool_name == "glob") {
    // The start directory must pass before the pattern is looked at. A missing pattern is no error
    // here.
    if (auto r = validate_param_path(params, "path"); !r) return r;
    if (const std::string* pattern = base::lenient::string(params, "pattern"))
      return validate_relative_pattern(*pattern);
    return {};
  }
  if (tool_name == "run_process") return validate_process_params(params);
  if (tool_name == "python_execute") {
    // Only reachable if the cloud tool list admits python_execute.
    if (auto r = validate_param_path(params, "cwd"); !r) return r;
    return validate_timeout(params);
  }
  return {};
}

GuardResult ToolExecutionGuard::validate_path(std::string_view path) const {
  // Without a root nothing can be inside it, so the call is refused before a path is normalized.
  if (!workspace_root_) {
    return std::unexpected(std::string("cloud profile requires params.workspace or params.cwd"));
  }
  std::string p = normalize_for_matching(path, cwd_);
  // A relative root is taken against the call's directory.
  std::string r = normalize_for_matching(workspace_root_->native(), cwd_);
  if (tools::policy::path::path_starts_with(p, r)) return {};
  return std::unexpected("path is outside cloud workspace: " + p);
}

GuardResult ToolExecutionGuard::validate_param_path(const nlohmann::json& params, std::string_view key) const {
  const std::string* value = base::lenient::string(params, key);
  // A missing or non-text value stands for ".", the call's directory, so that directory must
  // itself lie within the root.
  return validate_path(value ? std::string_view(*value) : std::string_view("."));
}

GuardResult ToolExecutionGuard::validate_timeout(const nlohmann::json& params) const {
  if (!params.is_object()) return {};
  auto it = params.find("timeout");
  // A timeout that is absent or not a JSON number is not judged here. Of the numbers, 120 passes
  // and 120.5 is refused.
  if (it == params.end() || !it->is_number()) return {};
  double timeout = it->get<double>();
  if (timeout > kCloudTimeoutLimit) {
    return std::unexpected(
        fmt::format("timeout exceeds cloud profile limit: {}s > {}s", shortest(timeout), shortest(kCloudTimeoutLimit)));
  }
  return {};
}

GuardResult ToolExecutionGuard::validate_process_params(const nlohmann::json& params) const {
  if (auto r = validate_param_path(params, "cwd"); !r) return r;
  if (profile_ == RuntimeProfile::Cloud) {
    if (auto r = validate_timeout(params); !r) return r;
  }
  const std::string* mode_param = base::lenient::string(params, "mode");
  std::string_view mode = mode_param ? std::string_view(*mode_param) : std::string_view("direct");
  if (profile_ != RuntimeProfile::Cloud) return {};
  if (mode == "terminal")
    return std::unexpected(std::string("run_process terminal mode is not allowed in cloud profile"));
  if (mode != "direct") return {};
  std::optional<std::string> program;
  // A text "program" wins; the first of "args" is consulted only when there is none. The emptiness
  // test has to come before the access to element 0.
  if (const std::string* p = base::lenient::string(params, "program")) {
    program = *p;
  } else if (params.is_object()) {
    auto args = params.find("args");
    if (args != params.end() && args->is_array() && !args->empty() && (*args)[0].is_string()) {
      program = (*args)[0].get<std::string>();
    }
  }
  if (!program) return {};
  std::filesystem::path as_path(*program);
  // Directory, extension and letter case are dropped before the comparison: "/bin/BASH" becomes
  // "bash" and "powershell.exe" becomes "powershell". A path that ends in a slash has an empty
  // stem, so its whole text is compared instead.
  std::string stem = as_path.stem().native();
  std::string name = base::unicode::ascii_lower(stem.empty() ? *program : stem);
  static constexpr std::array<std::string_view, 8> kShells = {"sh",   "zsh",  "cmd",  "bash",
                                                              "dash", "fish", "pwsh", "powershell"};
  for (auto shell : kShells) {
    if (name == shell) {
      return std::unexpected(std::string("run_process direct shell wrappers are not allowed in cloud profile"));
    }
  }
  return {};
}

}  // namespace quorvane::cli_core::handler
