#pragma once
// Tool results on their way into the history: the model-facing tool_result block of one result, and
// the per-turn pass that replaces binary payloads by a note and moves oversized texts to files in
// the "quorvane-tool-results" folder of the temporary directory.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/message.hpp"
#include "tools/types.hpp"

namespace quorvane::agent::agent_loop {

// A single result above this many characters is persisted.
inline constexpr std::size_t kToolResultPersistChars = 100000;
// The results of one turn are reduced while their sum is above this many characters.
inline constexpr std::size_t kTurnToolResultChars = 200000;
// Characters of a persisted result's preview.
inline constexpr std::size_t kPersistPreviewChars = 1500;
inline constexpr std::string_view kPersistedOutputTag = "<persisted-output>";
inline constexpr std::string_view kToolResultsDirName = "quorvane-tool-results";

// How the text of a tool_result is held: a plain string, or a list of exactly one text block.
enum class TextResultMode { PlainText, SingleTextBlock };

// The tool_result block for one call; shortens results whose full text teaches the model nothing.
ai::UserContentBlock make_tool_result(const std::string& id, const std::string& name, tools::ToolResult result);

// "render_ui: {kind} ready[: {title}]" for a text item holding a JSON object with a string "code".
std::optional<std::string> summarize_render_ui_result(const tools::ToolContent& item);

// The mode and text of a tool_result that holds text, else none.
std::optional<std::pair<TextResultMode, std::string>> text_result_of(const ai::UserContentBlock& block);

// Characters of the block's text when it is a tool_result holding text, else 0.
std::size_t text_result_char_count(const ai::UserContentBlock& block);

// Writes `text` to a new file in the results folder and replaces the block's content by a note
// with a preview (or by a failure note when the file could not be written).
void replace_tool_result_text(ai::UserContentBlock& block, TextResultMode mode, const std::string& text);

// The turn's results (one per call, paired by position with the turn's tool_use blocks), with
// binary payloads replaced and oversized texts persisted. Read results are never persisted.
std::vector<ai::UserContentBlock> prepare_tool_results_for_history(const std::vector<ai::ContentBlock>& tool_uses,
                                                                   std::vector<ai::UserContentBlock> results);

// The id as used in a file name: ASCII letters, digits and '-' kept, every other character '_';
// "tool-result" for an empty id.
std::string sanitize_tool_use_id(std::string_view id);

// The folder persisted results go to.
std::filesystem::path tool_results_dir();

}  // namespace quorvane::agent::agent_loop
