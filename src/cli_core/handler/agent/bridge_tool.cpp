/*
 * Turns a front-end tool declaration into a tools::Tool whose calls are carried out elsewhere.
 * build_bridge_rpc_tool checks the declaration field by field and copies what has the expected
 * type into a BridgeRpcTool; a field of the wrong type is skipped without an error. The finished
 * tool answers the metadata getters from those copies and hands each execute call to the broker,
 * together with the agent request's id.
 */
#include "cli_core/handler/agent/bridge_tool.hpp"

#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::cli_core::handler::agent {

namespace {

using nlohmann::json;

// The views returned by the getters point into this object's own strings, so they last only as
// long as the tool does and its fields stay unchanged. execute dereferences broker_ unchecked: an
// instance must have its broker set before it is handed out.
class BridgeRpcTool : public tools::Tool {
 public:
  std::string name_;
  std::string description_;
  json input_schema_;
  bool deferred_ = false;
  std::vector<std::string> tags_;
  std::optional<std::string> prompt_snippet_;
  std::optional<std::vector<std::string>> prompt_guidelines_;
  std::optional<std::string> agent_request_id_;
  std::optional<ToolRpcBroker> broker_;

  std::string_view name() const override { return name_; }
  std::string_view description() const override { return description_; }
  json parameters() const override { return input_schema_; }
  bool deferred() const override { return deferred_; }
  std::vector<std::string_view> tags() const override { return {tags_.begin(), tags_.end()}; }
  std::optional<std::string_view> prompt_snippet() const override {
    if (!prompt_snippet_) return std::nullopt;
    return std::string_view(*prompt_snippet_);
  }
  std::optional<std::vector<std::string_view>> prompt_guidelines() const override {
    if (!prompt_guidelines_) return std::nullopt;
    return std::vector<std::string_view>(prompt_guidelines_->begin(), prompt_guidelines_->end());
  }
  tools::ToolResult execute(json params, std::optional<base::CancellationToken> cancel,
                            const tools::UpdateCallback* on_update) const override {
    return broker_->request(agent_request_id_, name_, params, std::move(cancel), on_update);
  }
};

// Elements that are not strings are dropped and the others keep their order: ["a", 2, "b"] gives
// "a", "b".
std::vector<std::string> strings_of(const json& array) {
  std::vector<std::string> out;
  for (const auto& v : array) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

std::optional<tools::ToolPtr> build_bridge_rpc_tool(const json& declaration,
                                                    std::optional<std::string> agent_request_id, ToolRpcBroker broker) {
  if (!declaration.is_object()) return std::nullopt;
  auto name = declaration.find("name");
  if (name == declaration.end() || !name->is_string()) return std::nullopt;
  auto tool = std::make_shared<BridgeRpcTool>();
  tool->name_ = name->get<std::string>();
  if (auto it = declaration.find("description"); it != declaration.end() && it->is_string()) {
    tool->description_ = it->get<std::string>();
  }
  // The presence of the key decides, not its type: "parameters" is read only when "input_schema"
  // is absent. With neither, the tool gets an object schema without properties.
  if (auto it = declaration.find("input_schema"); it != declaration.end()) {
    tool->input_schema_ = *it;
  } else if (auto p = declaration.find("parameters"); p != declaration.end()) {
    tool->input_schema_ = *p;
  } else {
    tool->input_schema_ = json{{"type", "object"}, {"properties", json::object()}};
  }
  if (auto it = declaration.find("deferred"); it != declaration.end() && it->is_boolean()) {
    tool->deferred_ = it->get<bool>();
  }
  if (auto it = declaration.find("tags"); it != declaration.end() && it->is_array()) tool->tags_ = strings_of(*it);
  if (auto it = declaration.find("prompt_snippet"); it != declaration.end() && it->is_string()) {
    tool->prompt_snippet_ = it->get<std::string>();
  }
  if (auto it = declaration.find("prompt_guidelines"); it != declaration.end() && it->is_array()) {
    auto lines = strings_of(*it);
    // A list left empty by the filter, such as [1, null], stays unset, so prompt_guidelines()
    // reports nothing instead of an empty list.
    if (!lines.empty()) tool->prompt_guidelines_ = std::move(lines);
  }
  tool->agent_request_id_ = std::move(agent_request_id);
  tool->broker_ = std::move(broker);
  return tools::ToolPtr(std::move(tool));
}

}  // namespace quorvane::cli_core::handler::agent
