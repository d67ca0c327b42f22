#pragma once
// write: creates a file or replaces its whole content, creating missing parent directories.

#include <filesystem>
#include <memory>

#include "tools/types.hpp"

namespace quorvane::tools {

namespace backup {
class BackupManager;
}

class WriteTool : public Tool {
 public:
  // `backup`: when given, a copy of each file as it was is kept in the backup store first.
  explicit WriteTool(std::filesystem::path cwd, std::shared_ptr<backup::BackupManager> backup = nullptr)
      : cwd_(std::move(cwd)), backup_(std::move(backup)) {}

  std::string_view name() const override;
  std::string_view description() const override;
  nlohmann::json parameters() const override;
  ToolResult execute(nlohmann::json params, std::optional<base::CancellationToken> cancel,
                     const UpdateCallback* on_update) const override;

 private:
  std::filesystem::path cwd_;
  std::shared_ptr<backup::BackupManager> backup_;
};

}  // namespace quorvane::tools
