/*
 * Runs the agent requests: it gates a method by profile, then either drives a chat or compacts a
 * stored session. A chat request is first read into one plan, which the run, the storing step and
 * the closing lines all work from; a compaction works straight from the request's params and the
 * session store. Checks run in a fixed order and the first that fails decides the error answered,
 * so moving one changes what callers see. Everything is answered as lines on the output sender.
 */
#include "cli_core/handler/agent.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/types.hpp"
#include "base/hash.hpp"
#include "base/json_lenient.hpp"
#include "cli_core/handler/agent/chat.hpp"
#include "cli_core/handler/agent/events.hpp"
#include "cli_core/handler/agent/resolve.hpp"
#include "cli_core/handler/agent/summarizer.hpp"
#include "cli_core/handler/params.hpp"
#include "cli_core/handler/session.hpp"
#include "compaction/compact.hpp"
#include "session/store.hpp"

namespace quorvane::cli_core::handler::agent {

namespace {

using nlohmann::json;
namespace loop = quorvane::agent;

// Stands in when max_turns is absent, negative, fractional, not a number or above 32 bits. A given
// 0 is kept as 0.
constexpr std::uint32_t kDefaultMaxTurns = 64;

// A non-negative integer written without a sign; a larger one keeps its low 32 bits.
std::uint32_t context_window_param(const json& params) {
  // 4294968296 (2^32 + 1000) comes out as 1000, and 2^32 itself as 0. The unsigned test depends on
  // how the JSON value was made: a parsed 8000 passes, but one set in C++ from a signed int does
  // not and gives the default.
  const json* v = base::lenient::member(params, "context_window");
  if (!v || !v->is_number_unsigned()) return compaction::kDefaultContextWindow;
  return static_cast<std::uint32_t>(v->get<std::uint64_t>());
}

// An integer from 0 to 2^32 - 1 written without a sign; anything else gives the default.
std::uint32_t max_turns_param(const json& params) {
  const json* v = base::lenient::member(params, "max_turns");
  if (!v || !v->is_number_unsigned()) return kDefaultMaxTurns;
  std::uint64_t n = v->get<std::uint64_t>();
  // Tested before the cast, which would otherwise wrap: 4294967296 gives 64 turns here, not 0,
  // while 4294967295 is kept.
  if (n > UINT32_MAX) return kDefaultMaxTurns;
  return static_cast<std::uint32_t>(n);
}

// A directory or file parameter cut at a NUL would name another one: each is refused where the request
// first uses it. The config file is read by provider resolution in configuration mode (no string
// api_key), by system-prompt resolution unless the request brings a non-empty system_prompt, and by
// hook discovery under the local profile.
bool provider_reads_config(const json& params) { return base::lenient::string(params, "api_key") == nullptr; }

bool prompt_reads_config(const json& params) {
  const std::string* prompt = base::lenient::string(params, "system_prompt");
  return prompt == nullptr || prompt->empty();
}

// agent.start and agent.chat: the request's params read once, in the order their errors are answered.
std::expected<ChatPlan, ChatError> read_chat_plan(const Request& request, RuntimeProfile profile) {
  // The lambda's std::unexpected converts to this function's return type, so each check can answer
  // with a plain return.
  auto fail = [](std::int32_t code, std::string message) {
    return std::unexpected(ChatError{code, std::move(message)});
  };
  if (!request.params) return fail(kErrorParams, "missing params");
  const json& params = *request.params;
  std::optional<std::string> message = base::lenient::text(params, "message");
  const json* messages_param = base::lenient::member(params, "messages");
  // Only presence counts here. The content of "messages" is parsed as the last step, so a
  // malformed list is reported after every other error in the params.
  if (!message && !messages_param) return fail(kErrorParams, "missing params.message or params.messages");
  auto refused = [&](std::initializer_list<std::string_view> keys) { return nul_in_path_params(request, keys); };

  if (provider_reads_config(params)) {
    if (auto text = refused({"config_path"})) return fail(kErrorParams, std::move(*text));
  }
  auto resolved = resolve_provider_config(params);
  if (!resolved) return fail(kErrorParams, resolved.error());
  // With a string api_key the check above was skipped, so a bad config_path is first refused here,
  // after provider resolution has had its chance to fail. If both are wrong, the caller sees the
  // provider's error.
  if (prompt_reads_config(params) || profile == RuntimeProfile::Local) {
    if (auto text = refused({"config_path"})) return fail(kErrorParams, std::move(*text));
  }
  std::string system_prompt = resolve_system_prompt(params);
  // A request without a session_id gets a fresh one. The closing events carry the id, which is how
  // the caller learns it.
  std::string session_id = base::lenient::text(params, "session_id").value_or(base::uuid_v4());
  if (auto text = refused({"sessions_dir", "images_dir"})) return fail(kErrorParams, std::move(*text));
  // The plan is built around the store, so it can't exist before the directory params have been
  // checked. That is why the values resolved earlier wait in locals and are moved in below.
  ChatPlan plan(handler::session::resolve_store(request));
  plan.profile = profile;
  plan.settings = std::move(resolved->first);
  plan.model = std::move(resolved->second);
  plan.system_prompt = std::move(system_prompt);
  plan.message = std::move(message);
  plan.session_id = std::move(session_id);
  plan.persist = base::lenient::flag(params, "persist_session").value_or(true);
  plan.compaction_enabled = base::lenient::flag(params, "compaction_enabled").value_or(true);
  plan.context_window = context_window_param(params);
  plan.max_turns = max_turns_param(params);
  plan.enable_auto_extend_max_turns = base::lenient::flag(params, "enable_auto_extend_max_turns").value_or(false);

  const std::optional<std::string> cwd_param = base::lenient::text(params, "cwd");
  // A local run may fall back to the process's own directory; a cloud run must name one, and is
  // refused before the NUL check on the paths.
  if (profile == RuntimeProfile::Cloud && !cwd_param) {
    return fail(kErrorParams, "cloud profile requires params.cwd for agent.start");
  }
  if (auto text = refused({"cwd", "workspace"})) return fail(kErrorParams, std::move(*text));
  plan.cwd = cwd_param.value_or(current_dir_or_dot());
  // Needs plan.cwd to be set already, since the workspace falls back to it.
  plan.workspace = base::lenient::text(params, "workspace").value_or(plan.cwd);
  plan.config_path = base::lenient::text(params, "config_path");
  // A "tools" value that is not an array is passed over without an error, leaving the plan's
  // initial declarations. Blocked names are as lenient, and entries that are not strings are
  // skipped one by one.
  if (const json* declared = base::lenient::member(params, "tools"); declared && declared->is_array()) {
    plan.tool_declarations = *declared;
  }
  if (const json* names = base::lenient::member(params, "blocked_tool_names"); names && names->is_array()) {
    for (const auto& v : *names) {
      if (v.is_string()) plan.blocked_tool_names.insert(v.get<std::string>());
    }
  }
  plan.blocked_tool_profile_name =
      base::lenient::text(params, "blocked_tool_profile_name").value_or("interactive-chat");
  plan.fallback_texts = FinalReplyFallbackParams::from_params(params);

  if (messages_param) {
    auto read = ai::deserialize_messages(*messages_param);
    if (!read) return fail(kErrorParams, "invalid params.messages: " + read.error().message);
    plan.messages = std::move(*read);
  }
  return plan;
}

}  // namespace

// Both chat methods run through here; `start` only decides whether a final response line follows
// the closing event. `id` refers into the by-value `request`, so that must not be moved from while
// `id` is in use.
void handle_chat(Request request, base::LineSender output, base::CancellationToken cancel, ToolRpcBroker broker,
                 RuntimeProfile profile, bool start) {
  const std::optional<std::string>& id = request.id;
  auto plan = read_chat_plan(request, profile);
  if (!plan) return send_error_response(output, id, plan.error().code, plan.error().message);
  auto outcome = run_chat(*plan, id, output, cancel, broker);
  // A run refused at this level gets a plain error response, with no "error" or "done" event from
  // this function.
  if (!outcome) return send_error_response(output, id, outcome.error().code, outcome.error().message);
  const std::string& session_id = plan->session_id;
  const std::string end_reason(loop::to_string(outcome->reason));

  // The run took place but ended in failure. It is told as an "error" event, and for `start` also
  // as an ok response whose result has a non-null "error" and no messages, so a caller has to look
  // inside the result. Returning here keeps a failed run from being persisted below.
  if (!outcome->messages) {
    json data = json::object();
    data["message"] = outcome->messages.error();
    data["session_id"] = session_id;
    send_line(output, make_event_line(id, "error", std::move(data)));
    if (start) {
      json r = json::object();
      r["session_id"] = session_id;
      r["messages"] = json::array();
      r["end_reason"] = end_reason;
      r["error"] = outcome->messages.error();
      output.send(Response::ok(id, std::move(r)).to_line());
    }
    return;
  }

  // Called before "done" is queued, so a client that reacts to that event can't get ahead of this
  // call.
  if (plan->persist) persist_chat(*plan, *outcome);

  json done = json::object();
  done["session_id"] = session_id;
  done["end_reason"] = end_reason;
  send_line(output, make_event_line(id, "done", std::move(done)));

  if (start) {
    json r = json::object();
    r["session_id"] = session_id;
    r["messages"] = ai::serialize(*outcome->messages);
    r["end_reason"] = end_reason;
    // Set explicitly so that the result has the same keys after success and failure.
    r["error"] = nullptr;
    output.send(Response::ok(id, std::move(r)).to_line());
  }
}

// Loads a stored session, compacts it and saves a compaction record beside it; the stored messages
// are not rewritten here. A session_id is required, as a generated one would have nothing to
// compact.
void handle_compact(Request request, base::LineSender output) {
  const std::optional<std::string>& id = request.id;
  auto fail = [&](std::int32_t code, std::string_view message) { send_error_response(output, id, code, message); };

  if (!request.params) return fail(kErrorParams, "missing params");
  const json& params = *request.params;
  auto session_id = base::lenient::text(params, "session_id");
  if (!session_id) return fail(kErrorParams, "missing params.session_id");
  // Paths cut at a NUL are refused where they are first used, as for a chat run.
  if (provider_reads_config(params)) {
    if (auto refused = nul_in_path_params(request, {"config_path"})) return fail(kErrorParams, *refused);
  }
  auto resolved = resolve_provider_config(params);
  if (!resolved) return fail(kErrorParams, resolved.error());
  if (auto refused = nul_in_path_params(request, {"sessions_dir", "images_dir"})) return fail(kErrorParams, *refused);
  const quorvane::session::SessionStore store = handler::session::resolve_store(request);
  auto messages = store.load(*session_id);
  if (!messages) return fail(kErrorFailed, "failed to load session: " + messages.error().display());
  if (messages->empty()) return fail(kErrorParams, "session is empty, nothing to compact");

  // Counts the summary requests, so that a compaction that made no new summary changes no record.
  auto summaries = std::make_shared<std::atomic<int>>(0);
  compaction::Summarizer inner = make_summarizer(resolved->first);
  compaction::CompactionParams settings;
  // Captures by value, so the callable owns all it needs wherever the settings are copied. The
  // count rises before the request is made, so a failing request counts too.
  settings.summarizer = [inner, summaries](const std::string& prompt) {
    summaries->fetch_add(1);
    return inner(prompt);
  };
  settings.context_window = context_window_param(params);

  std::optional<compaction::ExistingSummary> existing;
  // A failed load and an absent record both leave `existing` empty: compaction then starts without
  // an earlier summary, and its result is saved whatever its count.
  if (auto loaded = store.load_compaction(*session_id); loaded && *loaded) {
    existing = compaction::ExistingSummary{(*loaded)->summary, (*loaded)->covered_message_count};
  }
  if (prompt_reads_config(params)) {
    if (auto refused = nul_in_path_params(request, {"config_path"})) return fail(kErrorParams, *refused);
  }
  const std::string system_prompt = resolve_system_prompt(params);

  auto result = compaction::compact::compact(*messages, system_prompt, existing, settings,
                                             compaction::CompactionReason::Threshold);
  if (!result) return fail(kErrorFailed, "compaction failed: " + result.error());

  // The record takes the result's summary and compacted count. When no new summary was made and the
  // stored record already covers more messages than this cut, it stays as it is: saving would pair its
  // summary with a smaller covered count, and the next compaction would summarise those messages again.
  const bool made_summary = summaries->load() > 0;
  // Say the record covers 40 messages and no summary was requested: a cut at 30 leaves it alone, a
  // cut at 40 or 45 is saved. With a new summary, the cut at 30 is saved as well.
  if (made_summary || !existing || existing->covered_message_count <= result->compacted_count) {
    quorvane::session::CompactionData record;
    record.summary = result->summary;
    record.covered_message_count = result->compacted_count;
    if (auto saved = store.save_compaction(*session_id, record); !saved) {
      return fail(kErrorFailed, "failed to save compaction: " + saved.error().display());
    }
  }

  // These figures describe this compaction, not the record. In the case of 40 kept over 30, the
  // answer says 30.
  json r = json::object();
  r["compacted_message_count"] = result->compacted_count;
  r["recent_message_count"] = result->messages.size();
  r["session_id"] = *session_id;
  r["summary_length"] = result->summary.size();
  output.send(Response::ok(id, std::move(r)).to_line());
}

void handle_with_profile(Request request, base::LineSender output, base::CancellationToken cancel, ToolRpcBroker broker,
                         RuntimeProfile profile) {
  // Comes before any name is compared, so a method the profile bars gets this error whether or not
  // it is known below.
  if (!allows_method(profile, request.method)) {
    output.send(
        Response::err(request.id, kErrorMethod, "method is not allowed in cloud profile: " + request.method).to_line());
    return;
  }
  // Each matching branch moves the request away and returns at once, so the later comparisons and
  // the final error still read an intact one.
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
