#pragma once
// render_ui: hands a visual (HTML, SVG, mermaid or React code) to the front end to render in the chat.

#include "tools/types.hpp"

namespace quorvane::tools {

class RenderUiTool : public Tool {
 public:
  std::string_view name() const override;
  std::string_view description() const override;
  nlohmann::json parameters() const override;
  std::optional<std::string_view> prompt_snippet() const override;
  std::optional<std::vector<std::string_view>> prompt_guidelines() const override;
  ToolResult execute(nlohmann::json params, std::optional<base::CancellationToken> cancel,
                     const UpdateCallback* on_update) const override;
};

}  // namespace quorvane::tools
