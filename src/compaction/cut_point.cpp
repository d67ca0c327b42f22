/*
 * Picks the index from which a history is kept word for word. The newest messages are added up
 * until they reach the budget; the start then moves to a place where a conversation can resume,
 * first forward and, if nothing there fits, back. starts_call_pair and trim::is_real_user_turn
 * decide what fits.
 */
#include "compaction/cut_point.hpp"

#include <algorithm>
#include <optional>
#include <variant>

#include "compaction/tokens.hpp"
#include "compaction/trim.hpp"

namespace quorvane::compaction::cut_point {

bool starts_call_pair(const std::vector<ai::Message>& messages, std::size_t i) {
  if (i + 1 >= messages.size()) return false;
  const auto* assistant = std::get_if<ai::Message::Assistant>(&messages[i].value);
  if (assistant == nullptr) return false;
  const bool has_call = std::any_of(assistant->content.begin(), assistant->content.end(), [](const auto& b) {
    return std::holds_alternative<ai::ContentBlock::ToolUse>(b.value);
  });
  if (!has_call) return false;
  const auto* user = std::get_if<ai::Message::User>(&messages[i + 1].value);
  if (user == nullptr) return false;
  const auto* blocks = std::get_if<ai::UserContent::Blocks>(&user->content.value);
  // An empty list is refused here because all_of would accept it.
  if (blocks == nullptr || blocks->blocks.empty()) return false;
  return std::all_of(blocks->blocks.begin(), blocks->blocks.end(), [](const ai::UserContentBlock& b) {
    return std::holds_alternative<ai::UserContentBlock::ToolResult>(b.value);
  });
}

std::size_t find_cut_point(const std::vector<ai::Message>& messages, std::uint32_t keep_recent_tokens) {
  const std::size_t n = messages.size();
  std::uint32_t sum = 0;
  std::optional<std::size_t> reached;
  // Testing before the decrement visits n-1 down to 0 without wrapping the unsigned index, and
  // skips an empty history.
  for (std::size_t k = n; k-- > 0;) {
    sum = utils::saturating_add(sum, utils::estimate_message_tokens(messages[k]));
    if (sum >= keep_recent_tokens) {
      reached = k;
      break;
    }
  }
  if (!reached) return 0;
  const std::size_t j = *reached;
  // Going forward can keep less than the budget: with ten messages of 10 tokens and a budget of
  // 30, j is 7, and a user turn at 8 leaves 20 tokens.
  for (std::size_t i = j; i < n; ++i) {
    if (trim::is_real_user_turn(messages[i]) || starts_call_pair(messages, i)) return i;
  }
  if (j == 0) return 0;
  // Going back keeps more than the budget. Every older call pair is tried before any older user
  // turn.
  for (std::size_t i = j; i-- > 0;) {
    if (starts_call_pair(messages, i)) return i;
  }
  for (std::size_t i = j; i-- > 0;) {
    if (trim::is_real_user_turn(messages[i])) return i;
  }
  return 0;
}

}  // namespace quorvane::compaction::cut_point
