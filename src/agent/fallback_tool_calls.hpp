#pragma once
// Recovery of tool calls that a model wrote into its text ([TOOL_CALL]...[/TOOL_CALL] or
// <minimax:tool_call>...</minimax:tool_call> wrappers holding a hash-style form or <invoke> markup),
// and the canonical copy of a JSON value used to compare tool calls.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/message.hpp"

namespace quorvane::agent::agent_loop {

struct ParsedHashStyleToolCall {
  std::string name;
  nlohmann::json input;  // always an object
};

// Returns the message unchanged when it already holds a tool_use block or when no wrapper parses;
// otherwise with each parsed wrapper replaced by its tool_use blocks and stop_reason tool_use.
ai::Message normalize_assistant_tool_calls(ai::Message message);

// The tool_use blocks of one wrapper's inside; empty when it is not a complete form.
std::vector<ai::ContentBlock> parse_fallback_tool_uses(std::string_view text);

// The hash-style form `{tool => function, args => {--tool name --key value ...}}`.
std::optional<ParsedHashStyleToolCall> parse_hash_style_tool_call(std::string_view body);

// Types one argument or attribute value: JSON when it looks like and parses as JSON, else a string.
nlohmann::json parse_fallback_tool_value(std::string_view text);

// Replaces &quot; &apos; &lt; &gt; and &amp; (in that order).
std::string decode_tool_call_text(std::string_view text);

// The first of the three name groups (double-quoted, single-quoted, bare) that matched and is not
// empty; a group that did not take part is an empty optional.
std::optional<std::string> pick_attribute_value(const std::array<std::optional<std::string_view>, 3>& groups);

// "fallback_tool_use_{n}", n counting from 1 per process.
std::string create_fallback_tool_use_id();

// A deep copy whose objects have their keys in ascending byte order.
nlohmann::json normalize_json_value(const nlohmann::json& value);

}  // namespace quorvane::agent::agent_loop
