#pragma once
// run_process: runs one local program with an argument list (mode direct) or one shell command string
// (mode terminal), under an inactivity time-out and the call's cancellation, with capped output; with
// a workspace and a backup manager, the workspace files a run changed are recorded in the turn.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tools/run_process/types.hpp"
#include "tools/types.hpp"

namespace quorvane::tools {

namespace backup {
class BackupManager;
}

namespace run_process {

// The env parameter: absent gives no pairs; otherwise an object of strings, pairs in ascending name
// order. The error is "Parameter env must be an object with string values"; after that check, a pair
// the child could not receive unchanged is refused: an empty name, a name with "=" or NUL (the child
// would see another variable or a cut name) or a value with NUL (cut there).
std::expected<EnvPairs, std::string> read_env_param(const nlohmann::json& params);

// The working directory of a call: a `cwd` string (a relative one taken against the workspace, or the
// tool's cwd without one), else the tool's cwd. A `cwd` string with NUL cannot name the directory it
// spells and is refused.
std::expected<std::filesystem::path, std::string> call_cwd(const nlohmann::json& params,
                                                           const std::filesystem::path& tool_cwd,
                                                           const std::optional<std::filesystem::path>& workspace);

// A positive finite number, else `fallback`.
double read_timeout_param(const nlohmann::json& params, double fallback);

// Snapshot before, commit after: runs `run` between the backup operations when both a workspace and
// a manager are given. `log_target` names the tool in the log texts.
ToolResult with_backup(const std::optional<std::filesystem::path>& workspace,
                       const std::shared_ptr<backup::BackupManager>& backup, std::string_view tool_name,
                       const std::function<ToolResult()>& run);

}  // namespace run_process

class RunProcessTool : public Tool {
 public:
  static RunProcessTool with_workspace_and_runtime_cwd(const std::filesystem::path& cwd,
                                                       std::optional<std::filesystem::path> workspace,
                                                       std::optional<std::filesystem::path> runtime_cwd);
  RunProcessTool with_backup(std::shared_ptr<backup::BackupManager> backup) &&;

  std::string_view name() const override;
  std::string_view description() const override;
  nlohmann::json parameters() const override;
  std::vector<std::string_view> tags() const override;
  std::optional<std::string_view> prompt_snippet() const override;
  std::optional<std::vector<std::string_view>> prompt_guidelines() const override;
  ToolResult execute(nlohmann::json params, std::optional<base::CancellationToken> cancel,
                     const UpdateCallback* on_update) const override;

 private:
  std::filesystem::path cwd_;
  std::optional<std::filesystem::path> workspace_;
  std::optional<std::filesystem::path> runtime_cwd_;
  std::shared_ptr<backup::BackupManager> backup_;
};

}  // namespace quorvane::tools
