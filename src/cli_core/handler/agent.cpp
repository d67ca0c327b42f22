#include "cli_core/handler/agent.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "agent/agent_loop.hpp"
#include "base/hash.hpp"
#include "cli_core/handler/agent/bridge_tool.hpp"
#include "cli_core/handler/agent/events.hpp"
#include "cli_core/handler/agent/final_reply.hpp"
#include "cli_core/handler/agent/guards.hpp"
#include "cli_core/handler/agent/hook_points.hpp"
#include "cli_core/handler/agent/resolve.hpp"
#include "cli_core/handler/agent/summarizer.hpp"
#include "cli_core/handler/params.hpp"
#include "compaction/compact.hpp"
#include "session/store.hpp"
#include "tools/edit.hpp"
#include "tools/glob.hpp"
#include "tools/grep.hpp"
#include "tools/ls.hpp"
#include "tools/python_execute.hpp"
#include "tools/read.hpp"
#include "tools/web_fetch.hpp"
#include "tools/web_search.hpp"
#include "tools/run_process/tool.hpp"
#include "tools/write.hpp"

namespace quorvane::cli_core::handler::agent {

namespace {

using nlohmann::json;
namespace loop = quorvane::agent;

constexpr std::uint32_t kDefaultContextWindow = compaction::kDefaultContextWindow;
constexpr std::uint32_t kDefaultMaxTurns = 64;
constexpr std::uint32_t kReserveTokens = compaction::kDefaultReserveTokens;
constexpr std::uint32_t kKeepRecentTokens = compaction::kDefaultKeepRecentTokens;

// ---- lenient parameter reading: a value of another type counts as absent ---------------------------

const json* param(const json& params, const char* key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

std::optional<bool> bool_param(const json& params, const char* key) {
  const json* v = param(params, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

// A non-negative integer; a larger one keeps its low 32 bits.
std::uint32_t context_window_param(const json& params) {
  const json* v = param(params, "context_window");
  if (!v || !v->is_number_unsigned()) return kDefaultContextWindow;
  return static_cast<std::uint32_t>(v->get<std::uint64_t>());
}

// An integer from 0 to 2^32 - 1; anything else gives the default.
std::uint32_t max_turns_param(const json& params) {
  const json* v = param(params, "max_turns");
  if (!v || !v->is_number_unsigned()) return kDefaultMaxTurns;
  std::uint64_t n = v->get<std::uint64_t>();
  if (n > UINT32_MAX) return kDefaultMaxTurns;
  return static_cast<std::uint32_t>(n);
}

std::string current_dir_or_dot() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return ".";
  return cwd.string();
}

session::SessionStore make_store(const json& params) {
  std::optional<std::filesystem::path> sessions_dir, images_dir;
  if (auto s = string_param(params, "sessions_dir")) sessions_dir = *s;
  if (auto s = string_param(params, "images_dir")) images_dir = *s;
  return session::SessionStore::create(std::move(sessions_dir), std::move(images_dir));
}

// The default tools of an agent run. The process, Python and web tools join this list with their
// subsystems.
std::vector<tools::ToolPtr> default_tools(const std::string& cwd) {
  return {
      std::make_shared<tools::ReadTool>(cwd), std::make_shared<tools::WriteTool>(cwd),
      std::make_shared<tools::EditTool>(cwd), std::make_shared<tools::GlobTool>(cwd),
      std::make_shared<tools::GrepTool>(cwd, tools::grep::infer_bin_dir()), std::make_shared<tools::LsTool>(cwd),
      // Agent runs take no checkpoints of process runs: no workspace, runtime_cwd or manager.
      std::make_shared<tools::RunProcessTool>(tools::RunProcessTool::with_workspace_and_runtime_cwd(cwd, {}, {})),
      std::make_shared<tools::PythonExecuteTool>(tools::PythonExecuteTool::with_workspace_and_runtime_cwd(cwd, {}, {})),
      std::make_shared<tools::WebSearchTool>(), std::make_shared<tools::WebFetchTool>(),
  };
}

void send_line(const base::LineSender& output, const json& line) { output.send(line_text(line)); }

// What the forwarder learns from the run's compaction events.
struct CompactionTally {
  std::uint64_t compacted = 0;
  std::optional<std::string> summary;  // of the latest compaction that removed messages
};

}  // namespace

void handle_chat(Request request, base::LineSender output, base::CancellationToken cancel, ToolRpcBroker broker,
                 RuntimeProfile profile, bool start) {
  const std::optional<std::string>& id = request.id;
  auto fail = [&](std::int32_t code, std::string_view message) { send_error_response(output, id, code, message); };

  // Reading and resolving.
  if (!request.params) return fail(kErrorParams, "missing params");
  const json& params = *request.params;
  const std::optional<std::string> message = string_param(params, "message");
  const json* messages_param = param(params, "messages");
  if (!message && !messages_param) return fail(kErrorParams, "missing params.message or params.messages");

  auto resolved = resolve_provider_config(params);
  if (!resolved) return fail(kErrorParams, resolved.error());
  auto [settings, model] = std::move(*resolved);
  const std::string system_prompt = resolve_system_prompt(params);
  const std::string session_id = string_param(params, "session_id").value_or(base::uuid_v4());
  const session::SessionStore store = make_store(params);
  const std::uint32_t context_window = context_window_param(params);
  const bool compaction_enabled = bool_param(params, "compaction_enabled").value_or(true);
  const bool persist = bool_param(params, "persist_session").value_or(true);

  std::shared_ptr<const ai::Provider> provider = ai::provider::create_provider(settings);
  compaction::Summarizer summarizer = make_summarizer(settings);

  std::optional<session::CompactionData> stored_summary;
  if (!messages_param) {
    if (auto loaded = store.load_compaction(session_id); loaded && *loaded) stored_summary = **loaded;
  }
  std::optional<loop::AgentCompactionConfig> compaction;
  if (compaction_enabled) {
    loop::AgentCompactionConfig c;
    c.summarizer = summarizer;
    if (stored_summary) {
      c.summary = stored_summary->summary;
      c.covered_message_count = stored_summary->covered_message_count;
    }
    c.compacted_total = 0;
    c.context_window = context_window;
    c.reserve_tokens = kReserveTokens;
    c.keep_recent_tokens = kKeepRecentTokens;
    c.enabled = true;
    compaction = std::move(c);
  }

  const std::optional<std::string> cwd_param = string_param(params, "cwd");
  const std::string cwd = cwd_param.value_or(current_dir_or_dot());
  if (profile == RuntimeProfile::Cloud && !cwd_param) {
    return fail(kErrorParams, "cloud profile requires params.cwd for agent.start");
  }

  HookEntries hooks = profile == RuntimeProfile::Cloud
                          ? std::make_shared<const std::vector<HookDiscoveryEntry>>()
                          : discover_hook_entries(string_param(params, "config_path"), cwd);
  HookNotifier notifier(id, output);

  // Tools.
  std::vector<tools::ToolPtr> kept;
  if (const json* declared = param(params, "tools"); declared && declared->is_array()) {
    for (const auto& declaration : *declared) {
      auto tool = build_bridge_rpc_tool(declaration, id, broker);
      if (tool && allows_tool(profile, (*tool)->name())) kept.push_back(std::move(*tool));
    }
  } else {
    for (auto& tool : default_tools(cwd)) {
      if (allows_tool(profile, tool->name())) kept.push_back(std::move(tool));
    }
  }
  const std::string workspace = string_param(params, "workspace").value_or(cwd);
  std::vector<tools::ToolPtr> tool_list;
  tool_list.reserve(kept.size());
  for (auto& tool : kept) tool_list.push_back(std::make_shared<ProfileGuardedTool>(tool, cwd, workspace, profile));

  // History and the session hooks.
  std::vector<ai::Message> history;
  if (messages_param) {
    auto read = ai::deserialize_messages(*messages_param);
    if (!read) return fail(kErrorParams, "invalid params.messages: " + read.error().message);
    history = std::move(*read);
  } else {
    auto loaded = store.load(session_id);
    if (!loaded) return fail(kErrorFailed, "failed to load session history: " + loaded.error().display());
    history = std::move(*loaded);
  }
  const std::string source = (messages_param || !history.empty()) ? "resume" : "startup";

  json start_payload = json::object();
  start_payload["hook_event_name"] = "SessionStart";
  start_payload["session_id"] = session_id;
  start_payload["cwd"] = cwd;
  start_payload["model"] = model;
  start_payload["source"] = source;
  if (auto outcome = run_hooks_for_event(hooks, HookEventName::SessionStart, source, cwd, start_payload, notifier, cancel);
      outcome.blocked) {
    return fail(kErrorFailed, outcome.block_reason.value_or(""));
  }

  if (message) {
    json prompt_payload = json::object();
    prompt_payload["hook_event_name"] = "UserPromptSubmit";
    prompt_payload["session_id"] = session_id;
    prompt_payload["cwd"] = cwd;
    prompt_payload["model"] = model;
    prompt_payload["prompt"] = *message;
    if (auto outcome =
            run_hooks_for_event(hooks, HookEventName::UserPromptSubmit, std::nullopt, cwd, prompt_payload, notifier,
                                cancel);
        outcome.blocked) {
      return fail(kErrorFailed, outcome.block_reason.value_or(""));
    }
    ai::Message user = ai::Message::user_text(*message);
    history.push_back(user);
    if (persist) {
      if (auto appended = store.append(session_id, user); !appended) {
        return fail(kErrorFailed, "failed to persist user message: " + appended.error().display());
      }
    }
  }

  // The loop.
  auto [event_tx, event_rx] = base::make_channel<std::optional<loop::AgentEvent>>();
  auto end_reason = std::make_shared<std::pair<std::mutex, std::optional<loop::AgentEndReason>>>();
  const std::size_t n = history.size();

  std::set<std::string> blocked;
  if (const json* names = param(params, "blocked_tool_names"); names && names->is_array()) {
    for (const auto& v : *names) {
      if (v.is_string()) blocked.insert(v.get<std::string>());
    }
  }
  const std::string block_profile = string_param(params, "blocked_tool_profile_name").value_or("interactive-chat");
  const FinalReplyFallbackParams fallback_texts = FinalReplyFallbackParams::from_params(params);

  loop::AgentLoopConfig config;
  config.provider = provider;
  config.model = model;
  config.system_prompt = system_prompt;
  config.messages = std::move(history);
  config.tools = std::move(tool_list);
  config.cancel = cancel;
  config.on_event = [tx = event_tx, end_reason](loop::AgentEvent event) {
    if (const auto* end = std::get_if<loop::events::AgentEnd>(&event.value)) {
      std::lock_guard lock(end_reason->first);
      end_reason->second = end->reason;
      return;
    }
    tx.send(std::move(event));
  };
  if (!blocked.empty()) config.pre_tool_hooks.push_back(build_capability_block_hook(blocked, block_profile));
  if (!hooks->empty()) {
    config.pre_tool_hooks.push_back(build_runtime_pre_tool_hook(hooks, cwd, notifier, session_id, model, cancel));
    config.post_tool_hooks.push_back(build_runtime_post_tool_hook(hooks, cwd, notifier, session_id, model, cancel));
  }
  config.compaction = std::move(compaction);
  config.max_turns = max_turns_param(params);
  config.enable_auto_extend_max_turns = bool_param(params, "enable_auto_extend_max_turns").value_or(false);

  // The forwarder: one line per event, in emission order; ends at the marker queued after the loop.
  CompactionTally tally;
  // It takes whatever is queued at once, so a fast stream of deltas costs one wake-up per batch.
  std::thread forwarder([rx = std::move(event_rx), output, id, &tally]() mutable {
    std::deque<std::optional<loop::AgentEvent>> batch;
    while (rx.recv_all(batch)) {
      for (const auto& next : batch) {
        if (!next) return;
        const loop::AgentEvent& event = *next;
        if (const auto* c = std::get_if<loop::events::Compaction>(&event.value)) {
          tally.compacted += c->compacted;
          if (c->compacted > 0) tally.summary = c->summary;
        }
        send_line(output, serialize_event(id, event));
      }
      batch.clear();
    }
  });

  loop::AgentRunResult result = loop::agent_loop::agent_loop(std::move(config));
  event_tx.send(std::nullopt);
  event_tx.reset();
  forwarder.join();

  std::optional<loop::AgentEndReason> reason_cell;
  {
    std::lock_guard lock(end_reason->first);
    reason_cell = end_reason->second;
  }

  if (!result) {
    const loop::AgentEndReason reason = reason_cell.value_or(loop::AgentEndReason::Error);
    send_line(output, serialize_event(id, loop::AgentEvent{loop::events::AgentEnd{reason, result.error()}}));
    json data = json::object();
    data["message"] = result.error();
    data["session_id"] = session_id;
    send_line(output, make_event_line(id, "error", std::move(data)));
    if (start) {
      json r = json::object();
      r["session_id"] = session_id;
      r["messages"] = json::array();
      r["end_reason"] = std::string(loop::to_string(reason));
      r["error"] = result.error();
      output.send(Response::ok(id, std::move(r)).to_line());
    }
    return;
  }

  std::vector<ai::Message> messages = std::move(*result);
  const loop::AgentEndReason reason = reason_cell.value_or(loop::AgentEndReason::Completed);
  if (auto fallback = maybe_append_final_reply_fallback(messages, reason, fallback_texts)) {
    send_line(output, serialize_event(id, loop::AgentEvent{loop::events::MessageComplete{std::move(*fallback)}}));
  }
  send_line(output, serialize_event(id, loop::AgentEvent{loop::events::AgentEnd{reason, std::nullopt}}));

  if (persist) {
    const std::uint64_t c = tally.compacted;
    const std::size_t from = c >= n ? 0 : static_cast<std::size_t>(n - c);
    if (from < messages.size()) {
      std::span<const ai::Message> added(messages.data() + from, messages.size() - from);
      if (auto appended = store.append_all(session_id, added); !appended) {
        spdlog::error("failed to persist agent run messages session_id={}: {}", session_id,
                      appended.error().display());
      }
    }
    if (c > 0) {
      session::CompactionData record;
      record.summary = tally.summary.value_or("");
      record.covered_message_count = std::min<std::uint64_t>(c, n);
      if (auto saved = store.save_compaction(session_id, record); !saved) {
        spdlog::error("failed to save compaction record session_id={}: {}", session_id, saved.error().display());
      }
    }
  }

  json done = json::object();
  done["session_id"] = session_id;
  done["end_reason"] = std::string(loop::to_string(reason));
  send_line(output, make_event_line(id, "done", std::move(done)));

  if (start) {
    json r = json::object();
    r["session_id"] = session_id;
    r["messages"] = ai::serialize(messages);
    r["end_reason"] = std::string(loop::to_string(reason));
    r["error"] = nullptr;
    output.send(Response::ok(id, std::move(r)).to_line());
  }
}

void handle_compact(Request request, base::LineSender output) {
  const std::optional<std::string>& id = request.id;
  auto fail = [&](std::int32_t code, std::string_view message) { send_error_response(output, id, code, message); };

  if (!request.params) return fail(kErrorParams, "missing params");
  const json& params = *request.params;
  auto session_id = string_param(params, "session_id");
  if (!session_id) return fail(kErrorParams, "missing params.session_id");
  auto resolved = resolve_provider_config(params);
  if (!resolved) return fail(kErrorParams, resolved.error());
  const session::SessionStore store = make_store(params);
  auto messages = store.load(*session_id);
  if (!messages) return fail(kErrorFailed, "failed to load session: " + messages.error().display());
  if (messages->empty()) return fail(kErrorParams, "session is empty, nothing to compact");

  // Counts the summary requests, so that a compaction that made no new summary changes no record.
  auto summaries = std::make_shared<std::atomic<int>>(0);
  compaction::Summarizer inner = make_summarizer(resolved->first);
  compaction::CompactionParams settings;
  settings.summarizer = [inner, summaries](const std::string& prompt) {
    summaries->fetch_add(1);
    return inner(prompt);
  };
  settings.keep_turns = 2;
  settings.tool_result_max_chars = 4000;
  settings.tool_result_preview_chars = 200;
  settings.context_window = context_window_param(params);
  settings.reserve_tokens = kReserveTokens;
  settings.keep_recent_tokens = kKeepRecentTokens;
  settings.enabled = true;

  std::optional<compaction::ExistingSummary> existing;
  if (auto loaded = store.load_compaction(*session_id); loaded && *loaded) {
    existing = compaction::ExistingSummary{(*loaded)->summary, (*loaded)->covered_message_count};
  }
  const std::string system_prompt = resolve_system_prompt(params);

  auto result = compaction::compact::compact(*messages, system_prompt, existing, settings,
                                             compaction::CompactionReason::Threshold);
  if (!result) return fail(kErrorFailed, "compaction failed: " + result.error());

  // The record takes the result's summary and compacted count. When no new summary was made and the
  // stored record already covers more messages than this cut, it stays as it is: saving would pair its
  // summary with a smaller covered count, and the next compaction would summarise those messages again.
  const bool made_summary = summaries->load() > 0;
  if (made_summary || !existing || existing->covered_message_count <= result->compacted_count) {
    session::CompactionData record;
    record.summary = result->summary;
    record.covered_message_count = result->compacted_count;
    if (auto saved = store.save_compaction(*session_id, record); !saved) {
      return fail(kErrorFailed, "failed to save compaction: " + saved.error().display());
    }
  }

  json r = json::object();
  r["compacted_message_count"] = result->compacted_count;
  r["recent_message_count"] = result->messages.size();
  r["session_id"] = *session_id;
  r["summary_length"] = result->summary.size();
  output.send(Response::ok(id, std::move(r)).to_line());
}

void handle_with_profile(Request request, base::LineSender output, base::CancellationToken cancel,
                         ToolRpcBroker broker, RuntimeProfile profile) {
  if (!allows_method(profile, request.method)) {
    output.send(
        Response::err(request.id, kErrorMethod, "method is not allowed in cloud profile: " + request.method).to_line());
    return;
  }
  if (request.method == "agent.chat") {
    return handle_chat(std::move(request), std::move(output), std::move(cancel), std::move(broker), profile, false);
  }
  if (request.method == "agent.start") {
    return handle_chat(std::move(request), std::move(output), std::move(cancel), std::move(broker), profile, true);
  }
  if (request.method == "agent.compact") return handle_compact(std::move(request), std::move(output));
  send_error_response(output, request.id, kErrorMethod, "unknown agent method: " + request.method);
}

}  // namespace quorvane::cli_core::handler::agent
