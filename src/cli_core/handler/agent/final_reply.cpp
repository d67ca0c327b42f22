/*
 * Decides whether a finished conversation needs one more assistant message, and appends it. The
 * checks run in a fixed order and the first that applies settles the matter: an existing answer, a
 * summary after the turn budget ran out, a call denied by the user, then the configured plain
 * texts. The helpers read text out of assistant messages and tool results without changing them;
 * only yield modifies the conversation.
 */
#include "cli_core/handler/agent/final_reply.hpp"

#include <nlohmann/json.hpp>

#include "base/json_lenient.hpp"
#include "base/unicode.hpp"

namespace quorvane::cli_core::handler::agent {

namespace {

using nlohmann::json;
using quorvane::agent::AgentEndReason;

// Text made up only of whitespace counts as blank too.
bool blank(std::string_view s) { return base::unicode::trim(s).empty(); }

std::string text_of(const ai::Message::Assistant& m) {
  std::string out;
  for (const auto& b : m.content) {
    if (const auto* t = std::get_if<ai::ContentBlock::Text>(&b.value)) out += t->text;
  }
  return out;
}

std::string reasoning_of(const ai::Message::Assistant& m) {
  std::string out;
  for (const auto& b : m.content) {
    if (const auto* t = std::get_if<ai::ContentBlock::Thinking>(&b.value)) out += t->thinking;
  }
  return out;
}

// Text and thinking pieces are mixed in block order with a newline between them: thinking "a"
// followed by text "b" gives "a\nb". The flag, not the length of out, decides on the newline, so
// an empty first piece is still followed by one.
std::string visible_text_of(const ai::Message::Assistant& m) {
  std::string out;
  bool first = true;
  for (const auto& b : m.content) {
    const std::string* piece = nullptr;
    if (const auto* t = std::get_if<ai::ContentBlock::Text>(&b.value)) piece = &t->text;
    if (const auto* t = std::get_if<ai::ContentBlock::Thinking>(&b.value)) piece = &t->thinking;
    if (!piece) continue;
    if (!first) out += '\n';
    out += *piece;
    first = false;
  }
  return out;
}

// The text of a tool result: a plain string, or a list that holds exactly one text block (the form the
// agent loop writes its own results in).
std::optional<std::string> tool_result_text(const ai::ToolResultContent& content) {
  if (const auto* t = std::get_if<ai::ToolResultContent::Text>(&content.value)) return t->text;
  const auto& blocks = std::get<ai::ToolResultContent::Blocks>(content.value).blocks;
  if (blocks.size() != 1) return std::nullopt;
  if (const auto* t = std::get_if<ai::ToolResultBlock::Text>(&blocks[0].value)) return t->text;
  return std::nullopt;
}

// The source of the newest blocked tool result of the conversation, when there is one.
std::optional<std::string> newest_block_source(const std::vector<ai::Message>& messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    const auto* user = std::get_if<ai::Message::User>(&it->value);
    if (!user) continue;
    const auto* blocks = std::get_if<ai::UserContent::Blocks>(&user->content.value);
    if (!blocks) continue;
    // Messages are searched from the newest back, but the blocks within one message from first to
    // last. If a single message holds two blocked results, the first one's source is returned.
    for (const auto& block : blocks->blocks) {
      const auto* result = std::get_if<ai::UserContentBlock::ToolResult>(&block.value);
      if (!result) continue;
      auto text = tool_result_text(result->content);
      if (!text) continue;
      // Ordinary tool output is often not JSON. With exceptions turned off, parse returns a
      // discarded value, which fails the object test below and is skipped.
      json parsed = json::parse(*text, nullptr, false);
      if (!parsed.is_object()) continue;
      auto kind = parsed.find("kind");
      if (kind == parsed.end() || *kind != "tool_blocked") continue;
      auto source = parsed.find("source");
      if (source == parsed.end() || !source->is_string()) continue;
      return source->get<std::string>();
    }
  }
  return std::nullopt;
}

// Adds the text as an assistant message that ends the turn, and returns the same message so the
// caller can send it as an event.
std::optional<ai::AssistantMessage> yield(std::vector<ai::Message>& messages, std::string text) {
  ai::AssistantMessage message;
  message.content.push_back(ai::ContentBlock::text(std::move(text)));
  message.stop_reason = ai::StopReason::EndTurn;
  messages.push_back(message.to_message());
  return message;
}

}  // namespace

FinalReplyFallbackParams FinalReplyFallbackParams::from_params(const json& params) {
  // The values are positional and must stay in the order in which the struct declares its fields.
  return {base::lenient::text(params, "fallback_empty_reply"), base::lenient::text(params, "fallback_max_turns_reply"),
          base::lenient::text(params, "fallback_blocked_explicit_reply")};
}

std::optional<ai::AssistantMessage> maybe_append_final_reply_fallback(std::vector<ai::Message>& messages,
                                                                      AgentEndReason reason,
                                                                      const FinalReplyFallbackParams& texts) {
  // 1. A final answer is there.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    const auto* a = std::get_if<ai::Message::Assistant>(&it->value);
    if (!a) continue;
    // Reasoning alone is enough to count as an answer.
    if (!blank(text_of(*a)) || !blank(reasoning_of(*a))) return std::nullopt;
    // Only the newest assistant message is judged. If it is blank, for instance because it holds
    // only tool calls, earlier answers do not prevent a fallback.
    break;
  }

  // 2. Summary of the answers so far when the turn budget ran out.
  if (reason == AgentEndReason::MaxTurns) {
    std::vector<std::string> found;
    // Collects at most five non-blank answers, newest first; blank ones do not use up a place. Of
    // seven answers, the third to the seventh are kept, and the loop below puts them back in
    // chronological order.
    for (auto it = messages.rbegin(); it != messages.rend() && found.size() < 5; ++it) {
      const auto* a = std::get_if<ai::Message::Assistant>(&it->value);
      if (!a) continue;
      std::string visible = visible_text_of(*a);
      if (!blank(visible)) found.push_back(std::move(visible));
    }
    std::string joined;
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
      if (!joined.empty() || it != found.rbegin()) joined += "\n\n";
      joined += *it;
    }
    std::string trimmed(base::unicode::trim(joined));
    // With no earlier answer to show, control falls through to the later steps instead of sending
    // a bare heading.
    if (!trimmed.empty()) {
      std::string heading = texts.max_turns_reply.value_or(kMaxTurnsHeading);
      return yield(messages, heading + "\n\n" + trimmed);
    }
  }

  // 3. The newest blocked call was denied by the user.
  if (auto source = newest_block_source(messages); source && *source == "explicit_human_deny") {
    // A user's denial ends the decision here: without a text for it no reply is added, and the
    // plain texts below are not tried.
    if (texts.blocked_explicit_reply) return yield(messages, *texts.blocked_explicit_reply);
    return std::nullopt;
  }

  // 4. The plain fallback texts.
  const auto& text = reason == AgentEndReason::MaxTurns ? texts.max_turns_reply : texts.empty_reply;
  // After MaxTurns only the max-turns text is considered; empty_reply does not stand in for it,
  // nor does the default heading.
  if (text) return yield(messages, *text);
  return std::nullopt;
}

}  // namespace quorvane::cli_core::handler::agent
