#pragma once
// The contract of one agent run: its configuration, the events it reports and how it ends.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ai/message.hpp"
#include "ai/provider.hpp"
#include "base/cancel.hpp"
#include "compaction/types.hpp"
#include "tools/types.hpp"

namespace quorvane::agent {

using compaction::CompactionReason;
using compaction::Summarizer;
using tools::ToolCall;
using ToolBlockSource = tools::BlockSource;

// Runs before a tool call with a copy of the call as the model made it. May block its thread while
// it works; called concurrently for the calls of one answer, so it must be thread-safe.
using PreToolHook = std::function<tools::PreToolUseResult(ToolCall call)>;
// Runs after a tool call with the effective call and the current result; returns the result the
// next hook (and the model) sees. Same threading rules as PreToolHook.
using PostToolHook = std::function<tools::ToolResult(ToolCall call, tools::ToolResult result)>;

enum class AgentEndReason : std::uint8_t { Completed = 0, MaxTurns = 1, Aborted = 2, Error = 3 };

// "completed", "max_turns", "aborted", "error".
std::string_view to_string(AgentEndReason reason);
// The reason as a JSON string.
nlohmann::json serialize(AgentEndReason reason);

struct AgentCompactionConfig {
  Summarizer summarizer;
  // Summary of older history stored with the session, and how many leading messages of `messages`
  // it covers.
  std::optional<std::string> summary;
  std::uint64_t covered_message_count = 0;
  // Running total of messages compacted away; each compaction of the run adds its count.
  std::uint64_t compacted_total = 0;
  std::uint32_t context_window = compaction::kDefaultContextWindow;
  std::uint32_t reserve_tokens = compaction::kDefaultReserveTokens;
  std::uint32_t keep_recent_tokens = compaction::kDefaultKeepRecentTokens;
  // Threshold compaction allowed; overflow recovery needs only the presence of the record.
  bool enabled = true;
};

namespace events {

struct AgentStart {};
struct AgentEnd {
  AgentEndReason reason = AgentEndReason::Completed;
  std::optional<std::string> error;
};
struct TurnStart {
  std::uint32_t turn = 0;
};
struct TurnEnd {
  std::uint32_t turn = 0;
};
struct TextDelta {
  std::string text;
};
struct ThinkingDelta {
  std::string text;
};
struct ToolCallStart {
  std::string tool_id;
};
struct ToolUseStart {
  std::string tool_id;
  std::string name;
};
struct ToolInputDelta {
  std::string tool_id;
  std::string partial_json;
};
struct MessageComplete {
  ai::AssistantMessage message;
};
struct ToolStart {
  ToolCall call;
};
struct ToolEnd {
  ToolCall call;
  tools::ToolResult result;
};
struct ToolUpdate {
  ToolCall call;
  tools::ToolResult result;
};
struct ToolBlocked {
  ToolCall call;
  std::string reason;
  std::optional<ToolBlockSource> source;
};
struct Usage {
  ai::TokenUsage usage;
};
struct Compaction {
  CompactionReason reason = CompactionReason::Threshold;
  std::uint64_t compacted = 0;
  std::uint64_t recent = 0;
  // The summary in force after this compaction (for the caller's compaction record; not part of
  // the event's wire data).
  std::string summary;
};

}  // namespace events

// One step of a run. The alternative order is fixed (it is the order of the wire names).
struct AgentEvent {
  std::variant<events::AgentStart, events::AgentEnd, events::TurnStart, events::TurnEnd, events::TextDelta,
               events::ThinkingDelta, events::ToolCallStart, events::ToolUseStart, events::ToolInputDelta,
               events::MessageComplete, events::ToolStart, events::ToolEnd, events::ToolUpdate, events::ToolBlocked,
               events::Usage, events::Compaction>
      value;
};

// "agent_start", "agent_end", "turn_start", ... by alternative.
std::string_view event_name(const AgentEvent& event);
// The event's "data" value on the wire; none for "agent_start" (which has no "data" key).
std::optional<nlohmann::json> event_data(const AgentEvent& event);

// Receives every event of a run. May be called from any thread (tool calls run on pool threads);
// it must not block and must be safe to call concurrently.
using EventCallback = std::function<void(AgentEvent)>;

// Test seam for slow time-outs: replaces the stall time-out and the retry delays of model calls.
struct RetryTiming {
  std::uint64_t no_progress_timeout_ms = 90000;
  std::uint64_t base_delay_ms = 500;
  std::uint64_t max_delay_ms = 8000;
};

struct AgentLoopConfig {
  // Model service client used for every model call (shared with the caller's summarizer).
  std::shared_ptr<const ai::Provider> provider;
  std::string model;
  // Base system prompt; the run adds tool guidelines and any summary.
  std::string system_prompt;
  // History at the start of the run.
  std::vector<ai::Message> messages;
  // Every tool the run may call, deferred ones included.
  std::vector<tools::ToolPtr> tools;
  // Cancelling it ends the run with "aborted".
  base::CancellationToken cancel;
  EventCallback on_event;
  std::vector<PreToolHook> pre_tool_hooks;
  std::vector<PostToolHook> post_tool_hooks;
  // Absent: the run never compacts.
  std::optional<AgentCompactionConfig> compaction;
  std::optional<std::uint32_t> thinking_budget;
  std::uint32_t max_turns = 64;
  bool enable_auto_extend_max_turns = false;
  // Absent: the retry policy's own values.
  std::optional<RetryTiming> retry_timing;
};

// The final history, or the error text of the model call that ended the run.
using AgentRunResult = std::expected<std::vector<ai::Message>, std::string>;

}  // namespace quorvane::agent
