/*
 * Carries one agent chat from a resolved ChatPlan to its closing event line, then stores what it
 * added. run_chat prepares the hooks, tools and history, then runs the loop on the calling thread
 * while a second thread turns the loop's events into output lines. The two share an event channel,
 * a mutex-guarded end reason and a compaction tally that is read only after the join. persist_chat
 * is meant for the outcome of run_chat on the same plan, since its arithmetic relies on the
 * history size and compaction count recorded there.
 */
#include "cli_core/handler/agent/chat.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include <spdlog/spdlog.h>

#include "agent/agent_loop.hpp"
#include "cli_core/handler/agent/bridge_tool.hpp"
#include "cli_core/handler/agent/events.hpp"
#include "cli_core/handler/agent/guards.hpp"
#include "cli_core/handler/agent/hook_points.hpp"
#include "cli_core/handler/agent/summarizer.hpp"
#include "cli_core/handler/tool.hpp"
#include "cli_core/protocol.hpp"
#include "tools/catalogue.hpp"

namespace quorvane::cli_core::handler::agent {

namespace {

using nlohmann::json;
namespace loop = quorvane::agent;

// The loop's compaction settings, continuing the stored summary unless a history was given.
std::optional<loop::AgentCompactionConfig> compaction_config(const ChatPlan& plan) {
  // An empty result leaves the loop's compaction setting unset.
  if (!plan.compaction_enabled) return std::nullopt;
  std::optional<quorvane::session::CompactionData> stored_summary;
  // The stored record counts messages of the stored session, so it would not fit a history
  // supplied with the request.
  if (!plan.messages) {
    // Two levels are checked: the load must succeed and a record must exist. A failed load is
    // treated like a missing record, and the run starts without a summary.
    if (auto loaded = plan.store.load_compaction(plan.session_id); loaded && *loaded) stored_summary = **loaded;
  }
  loop::AgentCompactionConfig c;
  c.summarizer = make_summarizer(plan.settings);
  if (stored_summary) {
    c.summary = stored_summary->summary;
    c.covered_message_count = stored_summary->covered_message_count;
  }
  c.context_window = plan.context_window;
  return c;
}

// The front end's declared tools, else the default ones; those the profile allows, each behind the
// profile's guard.
std::vector<tools::ToolPtr> tool_list(const ChatPlan& plan, const std::optional<std::string>& id,
                                      const ToolRpcBroker& broker) {
  std::vector<tools::ToolPtr> guarded;
  auto guard = [&](tools::ToolPtr tool) {
    guarded.push_back(std::make_shared<ProfileGuardedTool>(std::move(tool), plan.cwd, plan.workspace, plan.profile));
  };
  if (plan.tool_declarations) {
    for (const auto& declaration : *plan.tool_declarations) {
      auto tool = build_bridge_rpc_tool(declaration, id, broker);
      // A declaration that gives no tool, or one whose name the profile does not allow, is left
      // out silently; the remaining declarations are still used.
      if (tool && allows_tool(plan.profile, (*tool)->name())) guard(std::move(*tool));
    }
  } else {
    // Agent runs take no backups of process runs: no workspace, runtime_cwd or manager.
    tools::CatalogueOptions options;
    options.cwd = plan.cwd;
    for (auto& tool : tool::allowed_default_tools(plan.profile, tools::ToolSet::AgentRun, options)) {
      guard(std::move(tool));
    }
  }
  return guarded;
}

// What the forwarder learns from the run's compaction events.
struct CompactionTally {
  // Summed over all compaction events of the run: two that remove 3 and 5 messages give 8.
  std::uint64_t compacted = 0;
  std::optional<std::string> summary;  // of the latest compaction that removed messages
};

}  // namespace

std::expected<ChatOutcome, ChatError> run_chat(ChatPlan& plan, const std::optional<std::string>& id,
                                               const base::LineSender& output, const base::CancellationToken& cancel,
                                               const ToolRpcBroker& broker) {
  auto fail = [](std::int32_t code, std::string message) {
    return std::unexpected(ChatError{code, std::move(message)});
  };
  const std::string& session_id = plan.session_id;
  const std::string& cwd = plan.cwd;

  std::shared_ptr<const ai::Provider> provider = ai::provider::create_provider(plan.settings);
  std::optional<loop::AgentCompactionConfig> compaction = compaction_config(plan);

  // The Cloud profile runs no discovered hooks. It still gets an empty list rather than a null
  // pointer, because hooks is dereferenced further down.
  HookEntries hooks = plan.profile == RuntimeProfile::Cloud ? std::make_shared<const std::vector<HookDiscoveryEntry>>()
                                                            : discover_hook_entries(plan.config_path, cwd);
  HookNotifier notifier(id, output);

  std::vector<tools::ToolPtr> tools = tool_list(plan, id, broker);

  // History and the session hooks.
  std::vector<ai::Message> history;
  if (plan.messages) {
    // This empties the vector but leaves the optional engaged, so the test of plan.messages for
    // the hook source below still sees that a history was given.
    history = std::move(*plan.messages);
  } else {
    auto loaded = plan.store.load(session_id);
    if (!loaded) return fail(kErrorFailed, "failed to load session history: " + loaded.error().display());
    history = std::move(*loaded);
  }
  // A given history counts as "resume" even when it is empty; a stored one only when it holds
  // messages.
  const std::string source = (plan.messages || !history.empty()) ? "resume" : "startup";

  json start_payload = json::object();
  start_payload["hook_event_name"] = "SessionStart";
  start_payload["session_id"] = session_id;
  start_payload["cwd"] = cwd;
  start_payload["model"] = plan.model;
  start_payload["source"] = source;
  if (auto outcome =
          run_hooks_for_event(hooks, HookEventName::SessionStart, source, cwd, start_payload, notifier, cancel);
      outcome.blocked) {
    return fail(kErrorFailed, outcome.block_reason.value_or(""));
  }

  // Without a new message the prompt hook is skipped and the loop continues from the history as it
  // stands.
  if (plan.message) {
    json prompt_payload = json::object();
    prompt_payload["hook_event_name"] = "UserPromptSubmit";
    prompt_payload["session_id"] = session_id;
    prompt_payload["cwd"] = cwd;
    prompt_payload["model"] = plan.model;
    prompt_payload["prompt"] = *plan.message;
    if (auto outcome = run_hooks_for_event(hooks, HookEventName::UserPromptSubmit, std::nullopt, cwd, prompt_payload,
                                           notifier, cancel);
        outcome.blocked) {
      return fail(kErrorFailed, outcome.block_reason.value_or(""));
    }
    ai::Message user = ai::Message::user_text(*plan.message);
    history.push_back(user);
    // Stored only after the hook has let the prompt through, and before the loop, so the message
    // is kept even if the loop fails. It is counted in the history size, which keeps persist_chat
    // from appending it again.
    if (plan.persist) {
      if (auto appended = plan.store.append(session_id, user); !appended) {
        return fail(kErrorFailed, "failed to persist user message: " + appended.error().display());
      }
    }
  }

  // The loop.
  auto [event_tx, event_rx] = base::make_channel<std::optional<loop::AgentEvent>>();
  // Shared ownership lets the event callback keep this cell alive by itself; the mutex guards the
  // reason between the callback and the read after the loop.
  auto end_reason = std::make_shared<std::pair<std::mutex, std::optional<loop::AgentEndReason>>>();
  // Must be taken before history is moved into the config. It includes the new user message: 10
  // stored messages and one new give 11.
  const std::size_t n = history.size();

  loop::AgentLoopConfig config;
  config.provider = provider;
  config.model = plan.model;
  config.system_prompt = plan.system_prompt;
  config.messages = std::move(history);
  config.tools = std::move(tools);
  config.cancel = cancel;
  config.on_event = [tx = event_tx, end_reason](loop::AgentEvent event) {
    // The loop's own end event is held back and only its reason kept, because a fallback reply may
    // still have to go out before the agent_end line. run_chat sends that line itself.
    if (const auto* end = std::get_if<loop::events::AgentEnd>(&event.value)) {
      std::lock_guard lock(end_reason->first);
      end_reason->second = end->reason;
      return;
    }
    tx.send(std::move(event));
  };
  if (!plan.blocked_tool_names.empty()) {
    config.pre_tool_hooks.push_back(
        build_capability_block_hook(plan.blocked_tool_names, plan.blocked_tool_profile_name));
  }
  // With no hook entries neither runtime hook is installed, so tool calls skip building payloads
  // for them.
  if (!hooks->empty()) {
    config.pre_tool_hooks.push_back(build_runtime_pre_tool_hook(hooks, cwd, notifier, session_id, plan.model, cancel));
    config.post_tool_hooks.push_back(
        build_runtime_post_tool_hook(hooks, cwd, notifier, session_id, plan.model, cancel));
  }
  config.compaction = std::move(compaction);
  config.max_turns = plan.max_turns;
  config.enable_auto_extend_max_turns = plan.enable_auto_extend_max_turns;

  // The forwarder: one line per event, in emission order; ends at the marker queued after the loop.
  CompactionTally tally;
  // It takes whatever is queued at once, so a fast stream of deltas costs one wake-up per batch.
  std::thread forwarder([rx = std::move(event_rx), output, id, &tally]() mutable {
    std::deque<std::optional<loop::AgentEvent>> batch;
    while (rx.recv_all(batch)) {
      for (const auto& next : batch) {
        // The empty optional is the end marker. Events queued before it have been written by then,
        // since the batch is walked in order.
        if (!next) return;
        const loop::AgentEvent& event = *next;
        if (const auto* c = std::get_if<loop::events::Compaction>(&event.value)) {
          tally.compacted += c->compacted;
          // An event that removed nothing must not replace the summary of an earlier one that did.
          if (c->compacted > 0) tally.summary = c->summary;
        }
        send_line(output, serialize_event(id, event));
      }
      batch.clear();
    }
  });

  loop::AgentRunResult result = loop::agent_loop::agent_loop(std::move(config));
  // The marker goes in after the loop has returned, behind the events it emitted. Joining then
  // ensures that their lines are queued before the closing lines below, and that tally is no
  // longer being written when it is read.
  event_tx.send(std::nullopt);
  event_tx.reset();
  forwarder.join();

  std::optional<loop::AgentEndReason> reason_cell;
  {
    std::lock_guard lock(end_reason->first);
    reason_cell = end_reason->second;
  }

  ChatOutcome outcome;
  outcome.history_size = n;
  outcome.compacted = tally.compacted;
  outcome.summary = std::move(tally.summary);
  if (!result) {
    // A reason reported by the loop takes precedence; without one, a failed run counts as Error
    // and a successful one as Completed.
    outcome.reason = reason_cell.value_or(loop::AgentEndReason::Error);
    send_line(output, serialize_event(id, loop::AgentEvent{loop::events::AgentEnd{outcome.reason, result.error()}}));
    outcome.messages = std::unexpected(result.error());
    return outcome;
  }

  std::vector<ai::Message> messages = std::move(*result);
  outcome.reason = reason_cell.value_or(loop::AgentEndReason::Completed);
  // The call also appends the reply to messages, so it becomes part of the outcome and
  // persist_chat stores it with the other new messages.
  if (auto fallback = maybe_append_final_reply_fallback(messages, outcome.reason, plan.fallback_texts)) {
    send_line(output, serialize_event(id, loop::AgentEvent{loop::events::MessageComplete{std::move(*fallback)}}));
  }
  send_line(output, serialize_event(id, loop::AgentEvent{loop::events::AgentEnd{outcome.reason, std::nullopt}}));
  outcome.messages = std::move(messages);
  return outcome;
}

void persist_chat(const ChatPlan& plan, const ChatOutcome& outcome) {
  // A failed loop leaves no message list to store, and its compactions are not recorded either.
  // Whether the plan persists at all is not checked here; that is up to the caller.
  if (!outcome.messages) return;
  const std::vector<ai::Message>& messages = *outcome.messages;
  const std::string& session_id = plan.session_id;
  const std::uint64_t c = outcome.compacted;
  const std::size_t n = outcome.history_size;
  // Compaction shortens the front of the conversation, so the new messages begin at n - c instead
  // of n. With n = 11, c = 4 and 9 messages at the end, from is 7 and the last two are appended.
  // When c reaches n, none of the original history is left and appending starts at 0; the test
  // also avoids unsigned wrap-around.
  const std::size_t from = c >= n ? 0 : static_cast<std::size_t>(n - c);
  if (from < messages.size()) {
    std::span<const ai::Message> added(messages.data() + from, messages.size() - from);
    if (auto appended = plan.store.append_all(session_id, added); !appended) {
      spdlog::error("failed to persist agent run messages session_id={}: {}", session_id, appended.error().display());
    }
  }
  if (c > 0) {
    quorvane::session::CompactionData record;
    record.summary = outcome.summary.value_or("");
    // Capped at the history size: c = 14 with n = 11 records 11.
    record.covered_message_count = std::min<std::uint64_t>(c, n);
    if (auto saved = plan.store.save_compaction(session_id, record); !saved) {
      spdlog::error("failed to save compaction record session_id={}: {}", session_id, saved.error().display());
    }
  }
}

}  // namespace quorvane::cli_core::handler::agent
