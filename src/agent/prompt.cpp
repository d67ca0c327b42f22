/*
 * Prepares what the model is given: the system prompt, the visible tools and their declarations.
 * Names found in tool_search results are appended to a discovered list, from which later calls
 * build the visible tools and then their schemas. That list belongs to the caller and carries the
 * discoveries from turn to turn; the functions here keep no state.
 */
#include "agent/prompt.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json_strict.hpp"
#include "base/unicode.hpp"
#include "tools/registry.hpp"

namespace quorvane::agent::agent_loop {

std::string build_system_prompt(std::string_view base, const std::vector<tools::ToolPtr>& tools) {
  std::vector<std::string> lines;
  for (const auto& tool : tools) {
    if (auto snippet = tool->prompt_snippet()) {
      lines.push_back("- " + std::string(tool->name()) + ": " + std::string(*snippet));
    }
    // Independent of the snippet: a tool with guidelines alone gets its indented lines without a
    // name line above them.
    if (auto guidelines = tool->prompt_guidelines()) {
      for (auto g : *guidelines) lines.push_back("  - " + std::string(g));
    }
  }
  std::string out(base);
  if (lines.empty()) return out;
  out += "\n\n# Tool guidelines\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::vector<tools::ToolPtr> build_turn_visible_tools(const std::vector<tools::ToolPtr>& always_visible,
                                                     const DeferredTools& deferred,
                                                     const std::vector<std::string>& discovered) {
  std::vector<tools::ToolPtr> out = always_visible;
  for (const auto& name : discovered) {
    // Names without a deferred tool are skipped. Duplicates are not filtered here, so the caller
    // must pass each name once and not defer a tool that is also always visible.
    if (auto it = deferred.find(name); it != deferred.end()) out.push_back(it->second);
  }
  return out;
}

std::vector<nlohmann::json> build_tool_schemas(const std::vector<tools::ToolPtr>& tools) {
  std::vector<nlohmann::json> out;
  out.reserve(tools.size());
  for (const auto& tool : tools) out.push_back(tools::tool_to_schema(*tool));
  return out;
}

void record_discovered_deferred_tools(const std::vector<ai::ContentBlock>& calls,
                                      const std::vector<ai::UserContentBlock>& results, const DeferredTools& deferred,
                                      std::vector<std::string>& discovered) {
  // Pairing is by position and ids are not compared, so results must be in the order of the calls.
  // Surplus entries on either side are ignored.
  const std::size_t n = std::min(calls.size(), results.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto* use = std::get_if<ai::ContentBlock::ToolUse>(&calls[i].value);
    if (use == nullptr || use->name != "tool_search") continue;
    const auto* result = std::get_if<ai::UserContentBlock::ToolResult>(&results[i].value);
    if (result == nullptr || result->is_error) continue;
    const std::string text = result->content.as_text();
    if (base::unicode::trim(text).empty()) continue;
    // Text that is not the expected JSON shape is passed over without an error, and inside matches
    // a bad entry skips just itself.
    auto parsed = base::json::parse(text);
    if (!parsed || !parsed->is_object()) continue;
    auto matches = parsed->find("matches");
    if (matches == parsed->end() || !matches->is_array()) continue;
    for (const auto& m : *matches) {
      if (!m.is_object()) continue;
      auto name = m.find("name");
      if (name == m.end() || !name->is_string()) continue;
      const auto& s = name->get_ref<const std::string&>();
      if (s.empty()) continue;
      // The search is linear because the vector keeps discovery order, which later decides the
      // order of the tools.
      if (deferred.contains(s) && std::find(discovered.begin(), discovered.end(), s) == discovered.end()) {
        discovered.push_back(s);
      }
    }
  }
}

}  // namespace quorvane::agent::agent_loop
