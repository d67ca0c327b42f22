#pragma once
// python_execute: runs ad hoc Python source in the managed runtime, after installing the one-off
// packages the call names into that runtime (uv pip install). Both steps are direct-mode process runs.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tools/run_process/types.hpp"
#include "tools/types.hpp"

namespace quorvane::tools {

namespace backup {
class BackupManager;
}

namespace python_execute {

// A positive finite number, else 120 seconds.
double parse_timeout_seconds(const nlohmann::json* value);

// An error result "<prefix>:\n<the result's texts joined by line feeds>".
ToolResult prefix_error(std::string_view prefix, const ToolResult& result);

ToolResult execute_python_code(const std::string& code, const std::vector<std::string>& packages,
                               const std::vector<std::string>& args, const std::filesystem::path& cwd,
                               const run_process::EnvPairs& env, double timeout,
                               const std::optional<base::CancellationToken>& cancel,
                               const std::optional<std::filesystem::path>& workspace,
                               const std::optional<std::filesystem::path>& runtime_cwd,
                               const UpdateCallback* on_update);

}  // namespace python_execute

class PythonExecuteTool : public Tool {
 public:
  static PythonExecuteTool with_workspace_and_runtime_cwd(const std::filesystem::path& cwd,
                                                          std::optional<std::filesystem::path> workspace,
                                                          std::optional<std::filesystem::path> runtime_cwd);
  PythonExecuteTool with_backup(std::shared_ptr<backup::BackupManager> backup) &&;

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
