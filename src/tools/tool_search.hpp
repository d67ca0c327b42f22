#pragma once
// tool_search: ranks deferred tools against a free-text query (English or Chinese) so the model can
// find tools that are not declared to it up front.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_strict.hpp"
#include "tools/types.hpp"

namespace quorvane::tools {

// One catalogue entry.
struct DeferredToolEntry {
  std::string name;
  std::string description;
  std::vector<std::string> tags;
  nlohmann::json input_schema;
};

// The entry of a deferred tool: its name, description, tags and parameters.
DeferredToolEntry deferred_entry_of(const Tool& tool);

// Reads an entry: an object ("name", "description", "input_schema" required; "tags" optional, an
// array of strings) or an array [name, description, tags, input_schema].
base::json::Result<DeferredToolEntry> read_deferred_tool_entry(const base::json::Json& value);

class ToolSearchTool : public Tool {
 public:
  explicit ToolSearchTool(std::vector<DeferredToolEntry> catalogue) : catalogue_(std::move(catalogue)) {}

  std::string_view name() const override;
  std::string_view description() const override;
  nlohmann::json parameters() const override;
  ToolResult execute(nlohmann::json params, std::optional<base::CancellationToken> cancel,
                     const UpdateCallback* on_update) const override;

  const std::vector<DeferredToolEntry>& catalogue() const { return catalogue_; }

 private:
  std::vector<DeferredToolEntry> catalogue_;
};

namespace tool_search {

// The query's search tokens: segmented, trimmed, lower-cased, empty and repeated pieces dropped.
std::vector<std::string> tokens(std::string_view query);

}  // namespace tool_search

}  // namespace quorvane::tools
