#include "agent/tool_exec.hpp"

#include <exception>
#include <mutex>

#include <nlohmann/json.hpp>

#include "agent/tool_results.hpp"
#include "base/channel.hpp"
#include "base/json_strict.hpp"
#include "base/tasks.hpp"
#include "base/unicode.hpp"

namespace quorvane::agent::agent_loop {

namespace {

void emit(const ToolExecutionContext& ctx, AgentEvent event) {
  if (ctx.on_event && *ctx.on_event) (*ctx.on_event)(std::move(event));
}

tools::ToolResult single_text_error(std::string text) { return tools::ToolResult::error(std::move(text)); }

// Forwards interim results as "tool_update" events while the tool runs. Interim results of one call
// are serialised, and none is forwarded once the call has ended, so "tool_end" stays the call's last
// event.
struct UpdateForwarder {
  std::mutex mutex;
  bool open = true;
  std::shared_ptr<const EventCallback> on_event;
  ToolCall call;

  void forward(tools::ToolResult result) {
    std::lock_guard lock(mutex);
    if (!open || !on_event || !*on_event) return;
    (*on_event)(AgentEvent{events::ToolUpdate{call, std::move(result)}});
  }
  void close() {
    std::lock_guard lock(mutex);
    open = false;
  }
};

std::pair<ai::UserContentBlock, bool> run_call(ToolCall call, const ToolExecutionContext& ctx) {
  const std::string id = call.id;
  const std::string name = call.name;

  if (ctx.cancel.is_cancelled()) {
    return {make_tool_result(id, name, single_text_error("Aborted")), true};
  }

  // Pre-tool hooks see the call as the model made it; the last replacement input wins.
  std::optional<nlohmann::json> replacement;
  if (ctx.pre_tool_hooks != nullptr) {
    for (const auto& hook : *ctx.pre_tool_hooks) {
      tools::PreToolUseResult r = hook(call);
      if (r.blocked) {
        const std::string content = build_blocked_tool_result_content(r.source, kBlockedByHook);
        emit(ctx, AgentEvent{events::ToolBlocked{call, std::string(kBlockedByHook), r.source}});
        return {make_tool_result(id, name, single_text_error(content)), false};
      }
      if (r.updated_input) replacement = std::move(r.updated_input);
    }
    // A cancel that arrived while a hook ran stops the call before the tool starts.
    if (ctx.cancel.is_cancelled()) {
      return {make_tool_result(id, name, single_text_error("Aborted")), true};
    }
  }

  const tools::ToolPtr* tool = nullptr;
  if (ctx.tools_by_name != nullptr) {
    if (auto it = ctx.tools_by_name->find(name); it != ctx.tools_by_name->end()) tool = &it->second;
  }
  if (tool == nullptr || !*tool) {
    return {make_tool_result(id, name, single_text_error("Unknown tool: " + name)), true};
  }

  ToolCall effective{id, name, replacement ? std::move(*replacement) : std::move(call.input)};
  emit(ctx, AgentEvent{events::ToolStart{effective}});

  auto forwarder = std::make_shared<UpdateForwarder>();
  forwarder->on_event = ctx.on_event;
  forwarder->call = effective;
  const tools::UpdateCallback on_update = [forwarder](tools::ToolResult r) { forwarder->forward(std::move(r)); };
  tools::ToolResult result = (*tool)->execute(effective.input, ctx.cancel, &on_update);
  forwarder->close();

  if (ctx.post_tool_hooks != nullptr) {
    for (const auto& hook : *ctx.post_tool_hooks) result = hook(effective, std::move(result));
  }

  if (is_explicit_human_deny_result(result)) {
    emit(ctx, AgentEvent{events::ToolBlocked{effective, std::string(kBlockedByExplicitHumanDeny),
                                             ToolBlockSource::ExplicitHumanDeny}});
    const std::string content =
        build_blocked_tool_result_content(ToolBlockSource::ExplicitHumanDeny, kBlockedByExplicitHumanDeny);
    return {make_tool_result(id, name, single_text_error(content)), false};
  }

  emit(ctx, AgentEvent{events::ToolEnd{effective, result}});
  return {make_tool_result(id, name, std::move(result)), true};
}

}  // namespace

std::string build_blocked_tool_result_content(std::optional<ToolBlockSource> source,
                                              std::optional<std::string_view> reason) {
  nlohmann::json j = nlohmann::json::object();
  j["kind"] = "tool_blocked";
  j["reason"] = reason ? nlohmann::json(std::string(*reason)) : nlohmann::json(nullptr);
  j["source"] = source ? nlohmann::json(std::string(tools::to_string(*source))) : nlohmann::json(nullptr);
  return base::json::dump_compact(j);
}

bool is_explicit_human_deny_result(const tools::ToolResult& result) {
  if (!result.is_error) return false;
  std::string joined;
  bool first = true;
  for (const auto& item : result.content) {
    const auto* t = std::get_if<tools::ToolContent::Text>(&item.value);
    if (t == nullptr) continue;
    if (!first) joined += '\n';
    joined += t->text;
    first = false;
  }
  return base::unicode::trim(joined).starts_with(kPermissionDeniedPrefix);
}

std::pair<ai::UserContentBlock, bool> execute_single_tool(ToolCall call, const ToolExecutionContext& context) {
  // A tool or hook that throws breaks its own contract; the call still gets a result so that the
  // model's tool call is answered.
  const std::string id = call.id;
  const std::string name = call.name;
  try {
    return run_call(std::move(call), context);
  } catch (const std::exception& e) {
    return {make_tool_result(id, name, single_text_error(e.what())), true};
  }
}

std::vector<std::pair<ai::UserContentBlock, bool>> execute_tools_concurrently(
    const std::vector<ai::ContentBlock>& blocks, const ToolExecutionContext& context) {
  std::vector<ToolCall> calls;
  for (const auto& b : blocks) {
    if (const auto* use = std::get_if<ai::ContentBlock::ToolUse>(&b.value)) {
      calls.push_back(ToolCall{use->id, use->name, *use->input});
    }
  }
  using Outcome = std::pair<ai::UserContentBlock, bool>;
  std::vector<std::optional<Outcome>> done(calls.size());
  std::vector<base::OneShotReceiver<Outcome>> pending(calls.size());
  // Every call but the last goes to the pool; the last runs here while the others run.
  for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
    auto [tx, rx] = base::make_oneshot<Outcome>();
    pending[i] = std::move(rx);
    auto job = [&call = calls[i], &context, tx = std::move(tx)]() mutable {
      tx.send(execute_single_tool(call, context));
    };
    if (!base::ThreadPool::global().submit(std::move(job))) {
      // No thread could be started: the call runs here instead.
      done[i] = execute_single_tool(calls[i], context);
    }
  }
  if (!calls.empty()) done.back() = execute_single_tool(calls.back(), context);

  // The calls get the run's token themselves; waiting for them to finish is not cut short by it.
  const base::CancellationToken never;
  std::vector<Outcome> out;
  out.reserve(done.size());
  for (std::size_t i = 0; i < done.size(); ++i) {
    if (!done[i]) {
      auto r = pending[i].wait(never);
      if (r) {
        done[i] = std::move(*r);
      } else {
        done[i] = Outcome{make_tool_result(calls[i].id, calls[i].name, single_text_error("Aborted")), true};
      }
    }
    out.push_back(std::move(*done[i]));
  }
  return out;
}

}  // namespace quorvane::agent::agent_loop
