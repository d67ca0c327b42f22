#pragma once
// preview_media: describes a local image, audio or video file for the front end to show in the chat.

#include <filesystem>
#include <optional>
#include <string_view>

#include "tools/types.hpp"

namespace quorvane::tools {

namespace preview_file {

struct MediaKind {
  std::string_view media_type;  // "image", "audio" or "video"
  std::string_view mime_type;
};

// The kind of a lower-cased extension (without the dot), or nothing when unsupported.
std::optional<MediaKind> media_kind(std::string_view lower_extension);

}  // namespace preview_file

class PreviewMediaTool : public Tool {
 public:
  explicit PreviewMediaTool(std::filesystem::path cwd) : cwd_(std::move(cwd)) {}

  std::string_view name() const override;
  std::string_view description() const override;
  nlohmann::json parameters() const override;
  std::optional<std::string_view> prompt_snippet() const override;
  std::optional<std::vector<std::string_view>> prompt_guidelines() const override;
  ToolResult execute(nlohmann::json params, std::optional<base::CancellationToken> cancel,
                     const UpdateCallback* on_update) const override;

 private:
  std::filesystem::path cwd_;
};

}  // namespace quorvane::tools
