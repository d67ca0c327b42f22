/*
 * Gives a rough size to texts and messages, and recognises size errors by their wording. A message
 * costs the sum of its parts, each measured by estimate_text_tokens or charged the flat image
 * rate. Totals saturate instead of wrapping, so a huge history cannot look small to a caller that
 * compares it with a limit. The error check shares no state with the estimates.
 */
#include "compaction/tokens.hpp"

#include <array>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/json_strict.hpp"
#include "base/unicode.hpp"

namespace quorvane::compaction::utils {

namespace {

// Entries must be lower case, because they are searched for in lower-cased text. A match anywhere
// inside the error text is enough.
constexpr std::array<std::string_view, 15> kOverflowPhrases = {
    "maximum context length",
    "context length",
    "context window",
    "too many tokens",
    "input_tokens",
    "prompt is too long",
    "reduce the length of the input prompt",
    "exceeds the model context",
    "exceeds the model's maximum context",
    "max_tokens",
    "token limit",
    "request too large",
    "content too large",
    "payload too large",
    "input token count",
};

// Merges several lambdas into one visitor. The visits below have no catch-all, so a new block kind
// will not compile until it is given a cost.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::uint32_t estimate_text_tokens(std::string_view text) {
  // Adding 3 before the division rounds up: 0 bytes give 0, 1 gives 1, 5 give 2. Widening first
  // keeps the addition from wrapping where size_t has 32 bits.
  const std::uint64_t tokens = (static_cast<std::uint64_t>(text.size()) + 3) / 4;
  return tokens > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(tokens);
}

std::uint32_t estimate_message_tokens(const ai::Message& message) {
  std::uint32_t sum = 0;
  auto add = [&sum](std::uint32_t cost) { sum = saturating_add(sum, cost); };
  if (const auto* user = std::get_if<ai::Message::User>(&message.value)) {
    if (const auto* text = std::get_if<ai::UserContent::Text>(&user->content.value)) {
      add(estimate_text_tokens(text->text));
      return sum;
    }
    for (const auto& block : std::get<ai::UserContent::Blocks>(user->content.value).blocks) {
      std::visit(Overloaded{
                     [&](const ai::UserContentBlock::Text& t) { add(estimate_text_tokens(t.text)); },
                     [&](const ai::UserContentBlock::Image&) { add(kImageTokens); },
                     [&](const ai::UserContentBlock::ToolResult& r) {
                       if (const auto* s = std::get_if<ai::ToolResultContent::Text>(&r.content.value)) {
                         add(estimate_text_tokens(s->text));
                         return;
                       }
                       for (const auto& b : std::get<ai::ToolResultContent::Blocks>(r.content.value).blocks) {
                         if (const auto* t = std::get_if<ai::ToolResultBlock::Text>(&b.value)) {
                           add(estimate_text_tokens(t->text));
                         } else {
                           add(kImageTokens);
                         }
                       }
                     },
                 },
                 block.value);
    }
    return sum;
  }
  // Anything that is not a user message must be an assistant one here, or std::get throws.
  // Redacted thinking adds nothing to the sum.
  for (const auto& block : std::get<ai::Message::Assistant>(message.value).content) {
    std::visit(Overloaded{
                   [&](const ai::ContentBlock::Text& t) { add(estimate_text_tokens(t.text)); },
                   [&](const ai::ContentBlock::Image&) { add(kImageTokens); },
                   [&](const ai::ContentBlock::ToolUse& u) {
                     // The id of the call is not counted. "read" with the input {"path":"a"} costs
                     // 1 + 3 = 4.
                     add(estimate_text_tokens(u.name));
                     add(estimate_text_tokens(base::json::dump_compact(*u.input)));
                   },
                   [&](const ai::ContentBlock::Thinking& t) { add(estimate_text_tokens(t.thinking)); },
                   [&](const ai::ContentBlock::RedactedThinking&) {},
               },
               block.value);
  }
  return sum;
}

bool is_context_overflow(std::string_view text) {
  const std::string lower = base::unicode::to_lower(text);
  for (auto phrase : kOverflowPhrases) {
    if (lower.find(phrase) != std::string::npos) return true;
  }
  return false;
}

}  // namespace quorvane::compaction::utils
