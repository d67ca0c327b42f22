#pragma once
// ocr: text recognition in a local image through the local OCR runtime. A deferred tool, found through
// tool_search. Actions: "status" (default without a path), "install", "check", "recognize" (default
// with a path).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "tools/ocr/runtime.hpp"
#include "tools/types.hpp"

namespace quorvane::tools::ocr {

inline constexpr std::uint64_t kMaxImageBytes = 26214400;
inline constexpr std::uint64_t kDefaultMaxTextChars = 12000;
inline constexpr std::uint64_t kDefaultTimeoutSecs = 120;

class OcrTool : public Tool {
 public:
  explicit OcrTool(std::filesystem::path cwd, OcrRuntimeOptions options = {})
      : cwd_(std::move(cwd)), options_(std::move(options)) {}
  std::string_view name() const override;
  std::string_view description() const override;
  nlohmann::json parameters() const override;
  bool deferred() const override { return true; }
  std::vector<std::string_view> tags() const override;
  std::optional<std::string_view> prompt_snippet() const override;
  // `cancel` stops a running OCR runner (its process group is killed).
  ToolResult execute(nlohmann::json params, std::optional<base::CancellationToken> cancel,
                     const UpdateCallback* on_update) const override;

 private:
  std::filesystem::path cwd_;
  OcrRuntimeOptions options_;
};

}  // namespace quorvane::tools::ocr
