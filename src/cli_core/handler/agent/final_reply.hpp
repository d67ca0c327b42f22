// The final-reply fallback: one more assistant message when a run ended without a final answer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent/types.hpp"
#include "ai/message.hpp"

namespace quorvane::cli_core::handler::agent {

struct FinalReplyFallbackParams {
  std::optional<std::string> empty_reply;
  std::optional<std::string> max_turns_reply;
  std::optional<std::string> blocked_explicit_reply;

  // Each text from its string parameter ("fallback_empty_reply", "fallback_max_turns_reply",
  // "fallback_blocked_explicit_reply"); any other value counts as absent.
  static FinalReplyFallbackParams from_params(const nlohmann::json& params);
};

// Heading of the turn-budget summary when no max-turns reply is given.
inline constexpr const char* kMaxTurnsHeading = "Reached maximum turns";

// Decides whether the conversation gets a fallback reply; when it does, appends it to `messages` and
// returns it.
std::optional<ai::AssistantMessage> maybe_append_final_reply_fallback(std::vector<ai::Message>& messages,
                                                                      quorvane::agent::AgentEndReason reason,
                                                                      const FinalReplyFallbackParams& texts);

}  // namespace quorvane::cli_core::handler::agent
