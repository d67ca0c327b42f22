#pragma once
// ls: the entries of one directory, sorted without regard to case, directories marked with "/".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/types.hpp"

namespace quorvane::tools {

struct LsOutput {
  std::vector<std::string> entries;  // display names, "/" appended for directories
  bool limit_reached = false;        // more entries followed the last one listed
};

namespace ls {

// Reads and sorts the whole directory, then lists its first `limit` (>= 1) names. A blocking function
// for the blocking pool. Errors: "Aborted" when `cancel` fires, else the system's text for the open.
std::expected<LsOutput, std::string> list_directory(const std::filesystem::path& path, std::uint64_t limit,
                                                    const std::optional<base::CancellationToken>& cancel);

}  // namespace ls

class LsTool : public Tool {
 public:
  explicit LsTool(std::filesystem::path cwd) : cwd_(std::move(cwd)) {}

  std::string_view name() const override;
  std::string_view description() const override;
  nlohmann::json parameters() const override;
  std::optional<std::vector<std::string_view>> prompt_guidelines() const override;
  ToolResult execute(nlohmann::json params, std::optional<base::CancellationToken> cancel,
                     const UpdateCallback* on_update) const override;

  // How long a listing may take (5 seconds; shorter in tests).
  std::chrono::milliseconds time_limit = std::chrono::seconds(5);

 private:
  std::filesystem::path cwd_;
};

}  // namespace quorvane::tools
