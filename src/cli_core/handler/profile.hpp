// Runtime profiles: the local profile allows everything; the cloud profile narrows the request methods
// and the tools, and checks every tool call's arguments against one workspace directory.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quorvane::cli_core::handler {

enum class RuntimeProfile {
  Local,
  Cloud,
};

// Whether a request method may be called under `profile`. Names are compared exactly.
bool allows_method(RuntimeProfile profile, std::string_view method);

// Whether a tool may run (and be listed) under `profile`.
bool allows_tool(RuntimeProfile profile, std::string_view tool_name);

// OK, or the refusal text.
using GuardResult = std::expected<void, std::string>;

// The argument checks of one tool call. Built per call; holds no state between calls.
class ToolExecutionGuard {
 public:
  ToolExecutionGuard(std::filesystem::path cwd, std::optional<std::filesystem::path> workspace_root,
                     RuntimeProfile profile)
      : cwd_(std::move(cwd)), workspace_root_(std::move(workspace_root)), profile_(profile) {}

  // Every check for one call: the tool list, then (cloud only) the paths, patterns, time-outs and
  // process modes of the call.
  GuardResult validate(std::string_view tool_name, const nlohmann::json& params) const;
  // The workspace containment of one path (relative paths resolve against the cwd).
  GuardResult validate_path(std::string_view path) const;
  // validate_path on the string parameter `key`, else on ".".
  GuardResult validate_param_path(const nlohmann::json& params, std::string_view key) const;
  // The 120-second cap on a numeric `timeout` parameter.
  GuardResult validate_timeout(const nlohmann::json& params) const;
  // The checks of a run_process call.
  GuardResult validate_process_params(const nlohmann::json& params) const;

 private:
  std::filesystem::path cwd_;
  std::optional<std::filesystem::path> workspace_root_;
  RuntimeProfile profile_;
};

// The comparable form of a path: absolute against `base`, resolved through the file system as far as
// it exists (the rest lexically), lower-cased.
std::string normalize_for_matching(std::string_view path, const std::filesystem::path& base);

// A glob pattern must be relative and must not climb out with "..".
GuardResult validate_relative_pattern(std::string_view pattern);

}  // namespace quorvane::cli_core::handler
