#pragma once
// Shrinking history before a summary: old tool results cut to a preview, and the transcript of the
// messages to summarise. Pure functions; the inputs are never changed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/message.hpp"

namespace quorvane::compaction::trim {

// A user message with plain-string content, or with at least one block that is not a tool result.
bool is_real_user_turn(const ai::Message& message);

// A copy of the list in which the tool results of user messages before the `keep_turns`-th last
// real user turn are cut down to a note with a preview.
std::vector<ai::Message> trim_old_tool_results(const std::vector<ai::Message>& messages, std::size_t keep_turns,
                                               std::size_t tool_result_max_chars,
                                               std::size_t tool_result_preview_chars);

// The content with its text replaced by the trim note (and true), or unchanged (and false).
std::pair<ai::ToolResultContent, bool> trim_tool_result_content(const ai::ToolResultContent& content,
                                                                std::size_t tool_result_max_chars,
                                                                std::size_t tool_result_preview_chars);

// The trim note for a text longer than `tool_result_max_chars` bytes, else none.
std::optional<std::string> trim_tool_result_text(std::string_view text, std::size_t tool_result_max_chars,
                                                 std::size_t tool_result_preview_chars);

// One paragraph per message ("User: ..." / "Assistant: ..."), joined by blank lines; tool results
// show at most `max_tool_result_chars` characters.
std::string render_messages_for_summary(const std::vector<ai::Message>& messages, std::size_t max_tool_result_chars);

// The same over the range [first, last) of the list.
std::string render_messages_for_summary(const std::vector<ai::Message>& messages, std::size_t first, std::size_t last,
                                        std::size_t max_tool_result_chars);

}  // namespace quorvane::compaction::trim
