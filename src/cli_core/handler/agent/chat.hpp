// One agent chat run (agent.start, agent.chat): its request read once into a plain record, the run that
// forwards the loop's events as lines, and the storing of what the run added.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/types.hpp"
#include "ai/message.hpp"
#include "ai/provider.hpp"
#include "base/cancel.hpp"
#include "base/channel.hpp"
#include "cli_core/handler/agent/final_reply.hpp"
#include "cli_core/handler/profile.hpp"
#include "cli_core/handler/tool_rpc.hpp"
#include "session/store.hpp"

namespace quorvane::cli_core::handler::agent {

// A failure answered with an error response: the protocol's code and the text.
struct ChatError {
  std::int32_t code = 0;
  std::string message;
};

// Everything a chat run takes from its request, resolved.
struct ChatPlan {
  explicit ChatPlan(quorvane::session::SessionStore session_store) : store(std::move(session_store)) {}

  RuntimeProfile profile = RuntimeProfile::Local;

  // The model and what it is told.
  ai::provider::ProviderConfig settings;
  std::string model;
  std::string system_prompt;
  std::optional<std::string> message;                // the new user message
  std::optional<std::vector<ai::Message>> messages;  // a given history in place of the stored one

  // Where the conversation is stored.
  std::string session_id;
  quorvane::session::SessionStore store;
  bool persist = true;

  // Compaction.
  bool compaction_enabled = true;
  std::uint32_t context_window = 0;

  // The loop's limits.
  std::uint32_t max_turns = 0;
  bool enable_auto_extend_max_turns = false;

  // Tools and hooks.
  std::string cwd;
  std::string workspace;
  std::optional<std::string> config_path;
  std::optional<nlohmann::json> tool_declarations;  // front-end tools in place of the default ones
  std::set<std::string> blocked_tool_names;
  std::string blocked_tool_profile_name;
  FinalReplyFallbackParams fallback_texts;
};

// What a run that reached the loop produced.
struct ChatOutcome {
  // The conversation at the end (the history, the new messages and any fallback reply), or the loop's
  // error text.
  std::expected<std::vector<ai::Message>, std::string> messages;
  quorvane::agent::AgentEndReason reason = quorvane::agent::AgentEndReason::Completed;
  std::size_t history_size = 0;        // messages handed to the loop
  std::uint64_t compacted = 0;         // messages the run's compactions removed
  std::optional<std::string> summary;  // of the latest compaction that removed messages
};

// Runs the plan: the model client, the hooks, the tool list and the history; the SessionStart and
// UserPromptSubmit hooks; the user message (stored when the plan persists); then the loop, each of its
// events queued on `output` as one event line in emission order, closed by the fallback reply (if any)
// and the agent_end line. A failure before the loop starts is returned and nothing of the loop is sent.
// A given history is moved out of the plan into the loop.
std::expected<ChatOutcome, ChatError> run_chat(ChatPlan& plan, const std::optional<std::string>& id,
                                               const base::LineSender& output, const base::CancellationToken& cancel,
                                               const ToolRpcBroker& broker);

// Appends the messages the run added to the stored session and saves its compaction record; failures are
// logged, not answered.
void persist_chat(const ChatPlan& plan, const ChatOutcome& outcome);

}  // namespace quorvane::cli_core::handler::agent
