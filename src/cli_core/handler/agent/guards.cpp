/*
 * Puts checks around the tool calls of an agent run. ProfileGuardedTool validates a call's
 * parameters before the wrapped tool sees them, while the builders return callbacks for the loop:
 * one blocks tools by name, the other two pass calls and results to the configured hooks. The
 * callbacks own or share what they capture, so they can outlive the function that built them.
 */
#include "cli_core/handler/agent/guards.hpp"

#include <memory>

#include <nlohmann/json.hpp>

namespace quorvane::cli_core::handler::agent {

using nlohmann::json;

tools::ToolResult ProfileGuardedTool::execute(json params, std::optional<base::CancellationToken> cancel,
                                              const tools::UpdateCallback* on_update) const {
  // A rejected call comes back as an error result and the inner tool is not run. Validation reads
  // params first because they are moved away in the call below.
  if (auto checked = guard_.validate(inner_->name(), params); !checked) {
    return tools::ToolResult::error(checked.error());
  }
  return inner_->execute(std::move(params), std::move(cancel), on_update);
}

quorvane::agent::PreToolHook build_capability_block_hook(std::set<std::string> blocked, std::string profile_name) {
  // Copies of the returned callback share this one constant set instead of duplicating it.
  auto set = std::make_shared<const std::set<std::string>>(std::move(blocked));
  return [set, profile_name = std::move(profile_name)](tools::ToolCall call) {
    tools::PreToolUseResult result;
    // Names are compared exactly, including case. For other names the result is returned as
    // constructed.
    if (set->contains(call.name)) {
      result.blocked = true;
      result.source = tools::BlockSource::PolicyDeny;
      result.reason = "Tool \"" + call.name + "\" is disabled by the " + profile_name + " session capability profile.";
    }
    return result;
  };
}

namespace {

// The fields common to both tool events; the post-tool hook adds the response itself.
json tool_payload(const char* event, const std::string& session_id, const std::string& cwd, const std::string& model,
                  const tools::ToolCall& call) {
  json payload = json::object();
  payload["hook_event_name"] = event;
  payload["session_id"] = session_id;
  payload["cwd"] = cwd;
  payload["model"] = model;
  payload["tool_name"] = call.name;
  payload["tool_input"] = call.input;
  return payload;
}

}  // namespace

quorvane::agent::PreToolHook build_runtime_pre_tool_hook(HookEntries entries, std::string cwd, HookNotifier notifier,
                                                         std::string session_id, std::string model,
                                                         base::CancellationToken cancel) {
  // Held through a shared pointer, so copies of the callback use the same notifier.
  auto notify = std::make_shared<const HookNotifier>(std::move(notifier));
  return [entries = std::move(entries), cwd = std::move(cwd), notify, session_id = std::move(session_id),
          model = std::move(model), cancel = std::move(cancel)](tools::ToolCall call) {
    json payload = tool_payload("PreToolUse", session_id, cwd, model, call);
    HookExecutionOutcome outcome =
        run_hooks_for_event(entries, HookEventName::PreToolUse, call.name, cwd, payload, *notify, cancel);
    tools::PreToolUseResult result;
    result.blocked = outcome.blocked;
    // Set only when a hook supplied a replacement, so that an absent one can be told from a new
    // input. It is passed on independently of the blocked flag.
    if (outcome.updated_input) result.updated_input = std::move(**outcome.updated_input);
    if (outcome.blocked) {
      // A block by a hook carries the same source as the capability block above; only the reason
      // differs, and it may be absent.
      result.source = tools::BlockSource::PolicyDeny;
      result.reason = std::move(outcome.block_reason);
    }
    return result;
  };
}

quorvane::agent::PostToolHook build_runtime_post_tool_hook(HookEntries entries, std::string cwd, HookNotifier notifier,
                                                           std::string session_id, std::string model,
                                                           base::CancellationToken cancel) {
  auto notify = std::make_shared<const HookNotifier>(std::move(notifier));
  return [entries = std::move(entries), cwd = std::move(cwd), notify, session_id = std::move(session_id),
          model = std::move(model), cancel = std::move(cancel)](tools::ToolCall call, tools::ToolResult result) {
    json payload = tool_payload("PostToolUse", session_id, cwd, model, call);
    payload["tool_response"] = tools::to_json(result);
    // The outcome is ignored because the tool has already run: these hooks can observe the result,
    // but they neither block nor change it, and it is returned as received.
    run_hooks_for_event(entries, HookEventName::PostToolUse, call.name, cwd, payload, *notify, cancel);
    return result;
  };
}

}  // namespace quorvane::cli_core::handler::agent
