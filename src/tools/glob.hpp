#pragma once
// glob: paths matching a glob pattern below the working directory or a given directory, up to 200.

#include <filesystem>

#include "tools/types.hpp"

namespace quorvane::tools {

class GlobTool : public Tool {
 public:
  explicit GlobTool(std::filesystem::path cwd) : cwd_(std::move(cwd)) {}

  std::string_view name() const override;
  std::string_view description() const override;
  nlohmann::json parameters() const override;
  // The walk runs on the blocking pool; a cancelled token ends it with the error "Aborted".
  ToolResult execute(nlohmann::json params, std::optional<base::CancellationToken> cancel,
                     const UpdateCallback* on_update) const override;

 private:
  std::filesystem::path cwd_;
};

}  // namespace quorvane::tools
