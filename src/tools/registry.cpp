/*
 * Keeps tools by name and describes them in three forms: a full JSON declaration, a JSON schema
 * cut down to three keys, and the ai::ToolSchema struct. The JSON lists all go through schemas,
 * which filters by deferral and then calls tool_to_schema; tool_schemas trims that result.
 * ai_tool_schemas applies the same filter but builds its structs straight from the tools.
 */
#include "tools/registry.hpp"

#include <nlohmann/json.hpp>

namespace quorvane::tools {

nlohmann::json tool_to_schema(const Tool& tool) {
  nlohmann::json j = nlohmann::json::object();
  j["name"] = std::string(tool.name());
  j["description"] = std::string(tool.description());
  j["input_schema"] = tool.parameters();
  j["deferred"] = tool.deferred();
  nlohmann::json tags = nlohmann::json::array();
  for (auto t : tool.tags()) tags.push_back(std::string(t));
  j["tags"] = std::move(tags);
  // The two prompt keys are present only when the tool supplies them; they are never written as
  // null.
  if (auto snippet = tool.prompt_snippet()) j["prompt_snippet"] = std::string(*snippet);
  if (auto guidelines = tool.prompt_guidelines()) {
    nlohmann::json lines = nlohmann::json::array();
    for (auto g : *guidelines) lines.push_back(std::string(g));
    j["prompt_guidelines"] = std::move(lines);
  }
  return j;
}

// Copies just these three keys, dropping deferred, tags and the prompt texts. A key missing from
// the declaration stays missing.
nlohmann::json to_tool_schema(const nlohmann::json& declaration) {
  nlohmann::json j = nlohmann::json::object();
  for (const char* key : {"description", "input_schema", "name"}) {
    if (auto it = declaration.find(key); it != declaration.end()) j[key] = *it;
  }
  return j;
}

ai::ToolSchema to_ai_tool_schema(const Tool& tool) {
  return ai::ToolSchema{std::string(tool.name()), std::string(tool.description()), tool.parameters()};
}

void ToolRegistry::register_tool(ToolPtr tool) {
  // A null pointer is skipped, so the entries can be dereferenced without a check.
  if (!tool) return;
  // The name is copied out first because the next line moves the tool away.
  std::string name(tool->name());
  // A tool registered under a name already in use replaces the earlier one, so in register_all the
  // last duplicate wins.
  tools_.insert_or_assign(std::move(name), std::move(tool));
}

void ToolRegistry::register_all(std::vector<ToolPtr> tools) {
  for (auto& t : tools) register_tool(std::move(t));
}

// Returns a pointer to the registry's own entry, or nullptr for an unknown name.
const ToolPtr* ToolRegistry::get(std::string_view name) const {
  auto it = tools_.find(std::string(name));
  return it == tools_.end() ? nullptr : &it->second;
}

std::vector<nlohmann::json> ToolRegistry::to_schemas() const { return schemas(SchemaKind::All); }
std::vector<nlohmann::json> ToolRegistry::to_static_schemas() const { return schemas(SchemaKind::Static); }
std::vector<nlohmann::json> ToolRegistry::to_deferred_schemas() const { return schemas(SchemaKind::Deferred); }

std::vector<nlohmann::json> ToolRegistry::schemas(SchemaKind kind) const {
  // Filter first, then declare: a filtered tool's `deferred` is asked once more by tool_to_schema.
  std::vector<const Tool*> picked;
  for (const auto& [name, tool] : tools_) {
    // For Static the right-hand side is false, which picks the tools that are not deferred; for
    // Deferred it is true.
    if (kind == SchemaKind::All || tool->deferred() == (kind == SchemaKind::Deferred)) picked.push_back(tool.get());
  }
  std::vector<nlohmann::json> out;
  out.reserve(picked.size());
  for (const Tool* t : picked) out.push_back(tool_to_schema(*t));
  return out;
}

std::vector<nlohmann::json> ToolRegistry::tool_schemas(SchemaKind kind) const {
  std::vector<nlohmann::json> out = schemas(kind);
  for (auto& s : out) s = to_tool_schema(s);
  return out;
}

}  // namespace quorvane::tools

namespace quorvane::tools {

std::vector<ai::ToolSchema> ToolRegistry::ai_tool_schemas(SchemaKind kind) const {
  std::vector<ai::ToolSchema> out;
  for (const auto& [name, tool] : tools_) {
    if (kind == SchemaKind::All || tool->deferred() == (kind == SchemaKind::Deferred)) {
      out.push_back(to_ai_tool_schema(*tool));
    }
  }
  return out;
}

}  // namespace quorvane::tools
