/*
 * Offers the model a tool that takes a visual's type, title and code and hands them back as
 * compact JSON text; no rendering happens here. The schema, snippet and guidelines tell the model
 * what to send. Execution keeps no state: it copies the three strings in turn and stops with an
 * error at the first one it can't get.
 */
#include "tools/render_ui.hpp"

#include "base/json_lenient.hpp"
#include "base/json_strict.hpp"

namespace quorvane::tools {

std::string_view RenderUiTool::name() const { return "render_ui"; }

std::string_view RenderUiTool::description() const {
  return "Render interactive visual content inline in the chat. Use this tool when a visual representation "
         "(chart, diagram, data visualization, interactive widget, styled card, etc.) would be more effective "
         "than plain text. The generated code will be rendered directly in the conversation.";
}

nlohmann::json RenderUiTool::parameters() const {
  // nlohmann::json turns a braced list into an object when every element is a pair starting with a
  // string, and into an array otherwise. So "required" and "enum" become arrays while "properties"
  // becomes an object; a change of bracing can silently change the kind.
  return {
      {"type", "object"},
      {"required", {"type", "title", "code"}},
      {"properties",
       {{"type",
         {{"type", "string"},
          {"enum", {"html", "svg", "mermaid", "react"}},
          {"description",
           "The rendering type. \"html\" for complete HTML with inline CSS/JS (most common, use for charts, "
           "interactive widgets, styled cards, data tables). \"svg\" for vector graphics. \"mermaid\" for "
           "flowcharts, sequence diagrams, etc. \"react\" for React components with hooks."}}},
        {"title", {{"type", "string"}, {"description", "A short descriptive title for the visual content."}}},
        {"code",
         {{"type", "string"},
          {"description",
           "The rendering code. For html: a complete HTML fragment (no DOCTYPE/html/body tags needed, include "
           "<style> and <script> inline). For svg: raw SVG markup. For mermaid: mermaid diagram syntax. For "
           "react: a React component using hooks."}}}}},
  };
}

std::optional<std::string_view> RenderUiTool::prompt_snippet() const {
  return "Use render_ui to generate inline visual content (charts, diagrams, interactive widgets) in the chat.";
}

std::optional<std::vector<std::string_view>> RenderUiTool::prompt_guidelines() const {
  // The views point at string literals, so they stay valid after the vector is returned.
  return std::vector<std::string_view>{
      "Prefer html type for most visualizations — it supports CSS, JS, and external libraries via CDN",
      "Structure html code as: <style> → content HTML → <script> (so content appears early during streaming)",
      "For charts, use Chart.js or D3.js loaded from CDN (cdn.jsdelivr.net or cdnjs.cloudflare.com)",
      "Keep visualizations self-contained — all styles and scripts inline, no external dependencies except CDN",
      "Use mermaid type only for flowcharts, sequence diagrams, and other mermaid-specific diagrams",
      "Use svg type for simple vector graphics that don't need interactivity",
      "Use react type only when the visualization needs React-specific features (hooks, state management)",
  };
}

ToolResult RenderUiTool::execute(nlohmann::json params, std::optional<base::CancellationToken>,
                                 const UpdateCallback*) const {
  nlohmann::json out = nlohmann::json::object();
  // The order decides which key an error names: with only "type" given, the result is "Missing
  // required parameter: title". Other parameters are not copied to the output.
  for (const char* key : {"type", "title", "code"}) {
    const std::string* given = base::lenient::string(params, key);
    if (given == nullptr) return ToolResult::error(std::string("Missing required parameter: ") + key);
    out[key] = *given;
  }
  // nlohmann::json sorts object keys, so the text has code, title, type rather than the loop's
  // order.
  return ToolResult::text(base::json::dump_compact(out));
}

}  // namespace quorvane::tools
