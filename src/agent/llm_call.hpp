#pragma once
// One model call of the agent loop: up to four streamed attempts with a stall time-out before the
// first event, retries of failures that happen before anything arrived, a diagnostic line on stderr
// per retry decision, and repair of tool calls written as text.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent/types.hpp"
#include "ai/message.hpp"
#include "ai/provider.hpp"
#include "base/cancel.hpp"

namespace quorvane::agent::agent_loop {

inline constexpr std::string_view kNoResponseReceived = "No response received from LLM";

// What every model call of a run shares.
struct LlmCallContext {
  const ai::Provider* provider = nullptr;
  std::string model;
  std::optional<std::uint32_t> thinking_budget;
  // The run's token; each attempt runs under a child of it.
  base::CancellationToken cancel;
  std::shared_ptr<const EventCallback> on_event;
  std::optional<RetryTiming> retry_timing;
};

// Streams one answer, forwarding its deltas as events. The error text is the failing attempt's
// display text, "Request aborted" when the run was cancelled, or
// "tool schema should be valid ToolSchema: {}" when a declaration does not read.
std::expected<ai::AssistantMessage, std::string> stream_llm_response(const LlmCallContext& context,
                                                                     const std::string& system_prompt,
                                                                     const std::vector<ai::Message>& messages,
                                                                     const std::vector<nlohmann::json>& tool_schemas);

}  // namespace quorvane::agent::agent_loop
