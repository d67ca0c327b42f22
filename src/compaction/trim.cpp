/*
 * Shortens a history in two ways, neither of which changes its input. trim_old_tool_results
 * returns a copy where long tool results from before the newest user turns become a short note
 * with a preview; the choice is made in trim_tool_result_text, and "unchanged" travels back up as
 * nullopt and then false. render_messages_for_summary flattens a range of messages into plain text
 * for a summary request. is_real_user_turn tells where turns begin, and the cut-point search
 * relies on it too.
 */
#include "compaction/trim.hpp"

#include <algorithm>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/json_strict.hpp"
#include "base/unicode.hpp"

namespace quorvane::compaction::trim {

namespace {

namespace uni = base::unicode;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Callers skip empty parts before coming here, since one would leave a stray separator behind.
void append_joined(std::string& out, std::string_view part, std::string_view sep) {
  if (!out.empty()) out += sep;
  out += part;
}

std::string tool_result_text(const ai::ToolResultContent& content) { return content.as_text(); }

}  // namespace

// Tool results also travel in user messages, so the role alone is not enough. Plain text counts
// even when empty. A message of blocks needs at least one block that is not a tool result, so an
// empty block list does not count.
bool is_real_user_turn(const ai::Message& message) {
  const auto* user = std::get_if<ai::Message::User>(&message.value);
  if (user == nullptr) return false;
  if (std::holds_alternative<ai::UserContent::Text>(user->content.value)) return true;
  const auto& blocks = std::get<ai::UserContent::Blocks>(user->content.value).blocks;
  return std::any_of(blocks.begin(), blocks.end(), [](const ai::UserContentBlock& b) {
    return !std::holds_alternative<ai::UserContentBlock::ToolResult>(b.value);
  });
}

std::optional<std::string> trim_tool_result_text(std::string_view text, std::size_t tool_result_max_chars,
                                                 std::size_t tool_result_preview_chars) {
  // The limit is in bytes, and a text of exactly that size stays. With a limit of 10 and a preview
  // of 4, twenty letters "x" become a note naming 20 and 4, followed by "xxxx".
  if (text.size() <= tool_result_max_chars) return std::nullopt;
  const std::string_view preview = uni::trim(uni::take_chars(text, tool_result_preview_chars));
  std::string note = "[旧工具结果已裁剪]\n原始长度约 " + std::to_string(text.size()) + " chars，仅保留前 " +
                     std::to_string(std::min(text.size(), tool_result_preview_chars)) + " chars 预览。";
  if (!preview.empty()) {
    note += "\n\n";
    note += preview;
  }
  return note;
}

std::pair<ai::ToolResultContent, bool> trim_tool_result_content(const ai::ToolResultContent& content,
                                                                std::size_t tool_result_max_chars,
                                                                std::size_t tool_result_preview_chars) {
  if (const auto* text = std::get_if<ai::ToolResultContent::Text>(&content.value)) {
    auto note = trim_tool_result_text(text->text, tool_result_max_chars, tool_result_preview_chars);
    if (!note) return {content, false};
    return {ai::ToolResultContent::text(std::move(*note)), true};
  }
  const auto& blocks = std::get<ai::ToolResultContent::Blocks>(content.value).blocks;
  std::string joined;
  // A flag rather than joined.empty() marks the first block, so an empty first block is still
  // followed by its newline. The newlines count towards the limit: two 5-byte blocks make 11
  // bytes.
  bool first = true;
  for (const auto& b : blocks) {
    const auto* t = std::get_if<ai::ToolResultBlock::Text>(&b.value);
    // The note can only carry text, so a single block of another kind leaves the whole content as
    // it is.
    if (t == nullptr) return {content, false};
    if (!first) joined += '\n';
    joined += t->text;
    first = false;
  }
  auto note = trim_tool_result_text(joined, tool_result_max_chars, tool_result_preview_chars);
  if (!note) return {content, false};
  // Blocks stay blocks, as a string stays a string above; several text blocks become one.
  return {ai::ToolResultContent::blocks({ai::ToolResultBlock::text(std::move(*note))}), true};
}

std::vector<ai::Message> trim_old_tool_results(const std::vector<ai::Message>& messages, std::size_t keep_turns,
                                               std::size_t tool_result_max_chars,
                                               std::size_t tool_result_preview_chars) {
  std::vector<ai::Message> out = messages;
  // A zero in either setting turns trimming off. The check also protects the lookup below, where a
  // keep_turns of 0 would read one past the end of turns.
  if (keep_turns == 0 || tool_result_max_chars == 0) return out;
  std::vector<std::size_t> turns;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (is_real_user_turn(messages[i])) turns.push_back(i);
  }
  if (turns.size() <= keep_turns) return out;
  // With user turns at 0, 3 and 4 and keep_turns of 2, this is turns[1] = 3, so messages 0 to 2
  // may be trimmed. The size check above keeps the subtraction from wrapping.
  const std::size_t boundary = turns[turns.size() - keep_turns];
  for (std::size_t i = 0; i < boundary; ++i) {
    auto* user = std::get_if<ai::Message::User>(&out[i].value);
    if (user == nullptr) continue;
    auto* blocks = std::get_if<ai::UserContent::Blocks>(&user->content.value);
    if (blocks == nullptr) continue;
    for (auto& block : blocks->blocks) {
      auto* result = std::get_if<ai::UserContentBlock::ToolResult>(&block.value);
      if (result == nullptr) continue;
      auto [content, changed] =
          trim_tool_result_content(result->content, tool_result_max_chars, tool_result_preview_chars);
      // The block keeps its tool_use_id, so the shortened result still answers its call.
      if (changed) result->content = std::move(content);
    }
  }
  return out;
}

std::string render_messages_for_summary(const std::vector<ai::Message>& messages, std::size_t first, std::size_t last,
                                        std::size_t max_tool_result_chars) {
  std::string out;
  // The range excludes last. An end beyond the list is pulled back, and a first at or past the end
  // gives an empty string.
  last = std::min(last, messages.size());
  for (std::size_t i = first; i < last; ++i) {
    std::string body;
    if (const auto* user = std::get_if<ai::Message::User>(&messages[i].value)) {
      if (const auto* text = std::get_if<ai::UserContent::Text>(&user->content.value)) {
        body = std::string(uni::trim(text->text));
      } else {
        std::string joined;
        bool any = false;
        auto part = [&](std::string_view p) {
          if (any) joined += '\n';
          joined += p;
          any = true;
        };
        for (const auto& block : std::get<ai::UserContent::Blocks>(user->content.value).blocks) {
          std::visit(Overloaded{
                         [&](const ai::UserContentBlock::Text& t) {
                           auto trimmed = uni::trim(t.text);
                           if (!trimmed.empty()) part(trimmed);
                         },
                         [&](const ai::UserContentBlock::Image& img) {
                           part("[image:" + std::string(ai::as_str(img.source.media_type)) + "]");
                         },
                         [&](const ai::UserContentBlock::ToolResult& r) {
                           // The tag is written even for an empty result, so a tool result is
                           // never dropped from the transcript without a trace.
                           const std::string text = tool_result_text(r.content);
                           part("[tool_result:" + r.tool_use_id + "] " +
                                std::string(uni::take_chars(text, max_tool_result_chars)));
                         },
                     },
                     block.value);
        }
        body = std::move(joined);
      }
      // A blank message leaves no "User: " line at all.
      if (!body.empty()) append_joined(out, "User: " + body, "\n\n");
      continue;
    }
    std::string joined;
    bool any = false;
    auto part = [&](std::string_view p) {
      if (any) joined += '\n';
      joined += p;
      any = true;
    };
    for (const auto& block : std::get<ai::Message::Assistant>(messages[i].value).content) {
      // Thinking is left out of the transcript; a message holding nothing else leaves joined empty
      // and is skipped below.
      std::visit(Overloaded{
                     [&](const ai::ContentBlock::Text& t) {
                       auto trimmed = uni::trim(t.text);
                       if (!trimmed.empty()) part(trimmed);
                     },
                     [&](const ai::ContentBlock::Image&) { part("[image]"); },
                     [&](const ai::ContentBlock::ToolUse& u) {
                       const std::string input = base::json::dump_compact(*u.input);
                       // Tool input has its own fixed limit of 500, independent of
                       // max_tool_result_chars.
                       part("[tool_use:" + u.name + "] " + std::string(uni::take_chars(input, 500)));
                     },
                     [&](const ai::ContentBlock::Thinking&) {},
                     [&](const ai::ContentBlock::RedactedThinking&) {},
                 },
                 block.value);
    }
    if (!joined.empty()) append_joined(out, "Assistant: " + joined, "\n\n");
  }
  return out;
}

std::string render_messages_for_summary(const std::vector<ai::Message>& messages, std::size_t max_tool_result_chars) {
  return render_messages_for_summary(messages, 0, messages.size(), max_tool_result_chars);
}

}  // namespace quorvane::compaction::trim
