#pragma once
// Tool declarations and the lookup table of tools by name.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ai/message.hpp"
#include "tools/types.hpp"

namespace quorvane::tools {

// The declaration of a tool: {"name", "description", "input_schema", "deferred", "tags"} plus
// "prompt_snippet" and "prompt_guidelines" when the tool has them. Asks each operation once.
nlohmann::json tool_to_schema(const Tool& tool);

// The three-key form {"description", "input_schema", "name"} of a declaration, as tool listings give it.
nlohmann::json to_tool_schema(const nlohmann::json& declaration);

// A declaration as the message model's ToolSchema (name, description, input schema).
ai::ToolSchema to_ai_tool_schema(const Tool& tool);

// Which tools a listing takes.
enum class SchemaKind { All, Static, Deferred };

// Tools by name, built for one request and used by one task at a time. Iteration order is unspecified
// but stable while the registry is unchanged; the static and deferred lists keep the order of the full one.
class ToolRegistry {
 public:
  ToolRegistry() = default;

  // Stores the tool under its name; an earlier tool of the same name is replaced.
  void register_tool(ToolPtr tool);
  // Registers in list order, so the later of two equal names remains.
  void register_all(std::vector<ToolPtr> tools);

  // The tool registered under exactly this name, or nullptr.
  const ToolPtr* get(std::string_view name) const;

  std::vector<nlohmann::json> to_schemas() const;
  std::vector<nlohmann::json> to_static_schemas() const;
  std::vector<nlohmann::json> to_deferred_schemas() const;
  std::vector<nlohmann::json> schemas(SchemaKind kind) const;

  // The same lists in the three-key form of to_tool_schema.
  std::vector<nlohmann::json> tool_schemas(SchemaKind kind) const;
  // The same lists as ToolSchema values.
  std::vector<ai::ToolSchema> ai_tool_schemas(SchemaKind kind) const;

  std::size_t size() const { return tools_.size(); }

 private:
  std::unordered_map<std::string, ToolPtr> tools_;
};

}  // namespace quorvane::tools
