#pragma once
// The run's system prompt with its tool guidelines, and the tools offered to the model each turn.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ai/message.hpp"
#include "tools/types.hpp"

namespace quorvane::agent::agent_loop {

using DeferredTools = std::unordered_map<std::string, tools::ToolPtr>;

// The base prompt, followed by "\n\n# Tool guidelines\n" and one "- name: snippet" line per tool
// with a snippet and one "  - guideline" line per guideline, when there is any such line.
std::string build_system_prompt(std::string_view base, const std::vector<tools::ToolPtr>& tools);

// The always-visible tools in order, then the discovered deferred tools in discovery order.
std::vector<tools::ToolPtr> build_turn_visible_tools(const std::vector<tools::ToolPtr>& always_visible,
                                                     const DeferredTools& deferred,
                                                     const std::vector<std::string>& discovered);

// The declaration of each tool, in order.
std::vector<nlohmann::json> build_tool_schemas(const std::vector<tools::ToolPtr>& tools);

// Adds the deferred tools named by successful tool_search results of this turn (calls and results
// paired by position) to `discovered`, each name once.
void record_discovered_deferred_tools(const std::vector<ai::ContentBlock>& calls,
                                      const std::vector<ai::UserContentBlock>& results, const DeferredTools& deferred,
                                      std::vector<std::string>& discovered);

}  // namespace quorvane::agent::agent_loop
