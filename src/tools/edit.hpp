#pragma once
// edit: replaces an exact piece of a text file's content, once (it must be unique) or everywhere.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "tools/types.hpp"

namespace quorvane::tools {

namespace backup {
class BackupManager;
}

namespace edit {

// Non-overlapping occurrences of `needle`, scanning from the start; an empty needle occurs at every
// character boundary (characters + 1).
std::size_t count_occurrences(std::string_view haystack, std::string_view needle);

// `haystack` with `replacement` in place of every occurrence counted above (the inserted text is not
// searched again), or of the first one only when `all` is false.
std::string replace_occurrences(std::string_view haystack, std::string_view needle, std::string_view replacement,
                                bool all);

}  // namespace edit

class EditTool : public Tool {
 public:
  explicit EditTool(std::filesystem::path cwd, std::shared_ptr<backup::BackupManager> backup = nullptr)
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
