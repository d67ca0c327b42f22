/*
 * Runs the polling state machine of the bot channel. A raw answer is parsed into a status, a
 * cursor and policy-checked messages; poll_once then turns these and the old state into a new
 * state and a list of events. WeixinRuntime puts a transport around that step and stores the new
 * state for the next request, while simulate_runtime feeds it recorded responses. The cursor and
 * time-out of one answer shape the next request, so answers have to be applied in order.
 */
#include "cli_core/handler/weixin/runtime.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "base/unicode.hpp"
#include "cli_core/handler/weixin/config.hpp"
#include "cli_core/handler/weixin/inbound.hpp"
#include "cli_core/handler/weixin/values.hpp"

namespace quorvane::cli_core::handler::weixin {

using nlohmann::json;

namespace runtime {

namespace {

constexpr std::int64_t kSessionExpired = -14;
constexpr std::string_view kNotAnObject = "params.response must be an object";

// Takes a snapshot of the state, so the state has to be updated before the event is made.
WeixinRuntimeEvent make_event(RuntimeEventKind kind, std::string action, const WeixinRuntimeState& state) {
  WeixinRuntimeEvent e;
  e.kind = kind;
  e.status = state.status;
  e.action = std::move(action);
  e.cursor = state.cursor;
  e.timeout_ms = state.timeout_ms;
  e.consecutive_failures = state.consecutive_failures;
  return e;
}

}  // namespace

WeixinTransportRequest build_updates_request(const WeixinRuntimeState& state, const WeixinConfig& config) {
  WeixinTransportRequest r;
  r.endpoint = kUpdatesEndpoint;
  r.timeout_ms = state.timeout_ms;
  r.token = config.token;
  // The nested braces make an object with one member. The cursor goes back just as the state holds
  // it.
  r.payload = json{{"get_updates_buf", state.cursor}};
  return r;
}

std::expected<WeixinUpdatesResult, std::string> parse_updates_response(const json& response,
                                                                       const WeixinConfig& config) {
  if (!response.is_object()) return std::unexpected(std::string(kNotAnObject));
  // An absent code counts as 0, so an answer with neither code is a success.
  std::int64_t ret = i64_member(response, "ret").value_or(0);
  std::int64_t errcode = i64_member(response, "errcode").value_or(0);

  WeixinUpdatesResult r;
  r.next_cursor = config::string_field(response, "get_updates_buf");
  r.timeout_ms = u64_member(response, "longpolling_timeout_ms");
  // Tested before the general error case, which would otherwise catch the code and schedule
  // retries for a session that needs a new login.
  if (errcode == kSessionExpired || ret == kSessionExpired) {
    r.status = UpdatesStatus::SessionExpired;
  } else if (ret != 0 || errcode != 0) {
    r.status = UpdatesStatus::RetryableError;
  } else {
    r.status = UpdatesStatus::Ok;
    if (const json* msgs = member(response, "msgs"); msgs != nullptr && msgs->is_array()) {
      for (const json& m : *msgs) r.messages.push_back(inbound::normalize_inbound(m, config));
    }
    // A success returns here and leaves error_code unset.
    return r;
  }
  // `errcode` is preferred and `ret` fills in when it is 0. The status is decided separately:
  // `ret` -14 with `errcode` 7 is an expired session that reports 7.
  r.error_code = errcode != 0 ? errcode : ret;
  return r;
}

std::expected<WeixinPollOnceResult, std::string> poll_once(WeixinRuntimeState state, const json& response,
                                                           const WeixinConfig& config) {
  auto parsed = parse_updates_response(response, config);
  if (!parsed) return std::unexpected(parsed.error());
  // Remembered before the update, so that "connected" is reported on the change and not after each
  // good answer.
  RuntimeStatus before = state.status;
  // Cursor and time-out follow every answer that carries them, error answers included.
  if (!parsed->next_cursor.empty()) state.cursor = parsed->next_cursor;
  if (parsed->timeout_ms) state.timeout_ms = *parsed->timeout_ms;

  WeixinPollOnceResult out;
  switch (parsed->status) {
    case UpdatesStatus::Ok: {
      state.status = RuntimeStatus::Connected;
      state.consecutive_failures = 0;
      if (before != RuntimeStatus::Connected) {
        out.events.push_back(make_event(RuntimeEventKind::StatusChanged, "connected", state));
      }
      bool any = false;
      for (auto& envelope : parsed->messages) {
        // Refused messages are dropped here without an event; their skip reason does not reach the
        // caller.
        if (!envelope.allow) continue;
        any = true;
        auto e = make_event(RuntimeEventKind::MessageReceived, "emit_message", state);
        e.message = std::move(envelope);
        out.events.push_back(std::move(e));
      }
      // A first good answer without allowed messages gives two events, "connected" and then
      // "idle".
      if (!any) out.events.push_back(make_event(RuntimeEventKind::StatusChanged, "idle", state));
      break;
    }
    case UpdatesStatus::RetryableError: {
      state.status = RuntimeStatus::Reconnecting;
      // Counted before the event is made, so failures one and two say "retry" and the third says
      // "backoff_retry". The limit stops the counter from wrapping to 0, which would restart the
      // short retries.
      if (state.consecutive_failures < std::numeric_limits<std::uint32_t>::max()) ++state.consecutive_failures;
      out.events.push_back(make_event(RuntimeEventKind::RetryScheduled,
                                      state.consecutive_failures < 3 ? "retry" : "backoff_retry", state));
      break;
    }
    case UpdatesStatus::SessionExpired: {
      state.status = RuntimeStatus::Degraded;
      // An expired session is not counted as a failure; the next retryable error starts again at
      // 1.
      state.consecutive_failures = 0;
      out.events.push_back(make_event(RuntimeEventKind::SessionExpired, "wait_for_reauth", state));
      break;
    }
  }
  out.state = std::move(state);
  return out;
}

std::expected<WeixinRuntimeSimulation, std::string> simulate_runtime(const std::vector<json>& responses,
                                                                     const WeixinConfig& config) {
  WeixinRuntimeSimulation sim;
  WeixinRuntimeState state = sim.initial;
  std::uint64_t index = 0;
  for (const json& response : responses) {
    auto step = poll_once(state, response, config);
    // One response that is not an object fails the whole simulation; the steps made so far are
    // discarded.
    if (!step) return std::unexpected(step.error());
    state = std::move(step->state);
    WeixinRuntimeStep row;
    row.index = index++;
    row.status = state.status;
    row.cursor = state.cursor;
    row.timeout_ms = state.timeout_ms;
    row.consecutive_failures = state.consecutive_failures;
    for (const auto& e : step->events) {
      if (e.kind == RuntimeEventKind::MessageReceived) ++row.emitted_messages;
    }
    // The last event names the step: "connected" followed by "idle" is shown as "idle", and a step
    // with messages as "emit_message".
    row.action = step->events.empty() ? "idle" : step->events.back().action;
    sim.steps.push_back(std::move(row));
  }
  sim.final_state = std::move(state);
  return sim;
}

std::expected<WeixinPollResult, std::string> parse_poll_result(const json& response,
                                                               std::string_view default_base_url) {
  if (!response.is_object()) return std::unexpected(std::string(kNotAnObject));
  WeixinPollResult r;
  r.status = config::string_field(response, "status");
  if (r.status == "confirmed") {
    std::string account_id = config::string_field(response, "ilink_bot_id");
    std::string token = config::string_field(response, "bot_token");
    if (account_id.empty() || token.empty()) {
      // A confirmation is useless without both credentials, so this is an error. Other statuses
      // are returned as they are, known or not.
      return std::unexpected(std::string("confirmed poll result missing ilink_bot_id or bot_token"));
    }
    r.account_id = std::move(account_id);
    r.token = std::move(token);
    r.base_url = config::trimmed_url_field(response, "baseurl", default_base_url);
    r.user_id = config::optional_string_field(response, "ilink_user_id");
  } else if (r.status == "scaned_but_redirect") {
    r.redirect_host = config::optional_string_field(response, "redirect_host");
  } else {
    // The order is the priority: the first key with a non-blank string supplies the message.
    for (std::string_view key : {"errmsg", "error_msg", "message", "desc"}) {
      if (auto m = config::optional_string_field(response, key)) {
        r.message = std::move(m);
        break;
      }
    }
  }
  return r;
}

}  // namespace runtime

// Has no error return: a failed post and an answer that poll_once rejects both go through
// apply_transport_error and come back as a state with events.
WeixinPollOnceResult WeixinRuntime::poll_once_with_transport_for_request(WeixinTransport& transport,
                                                                         const WeixinTransportRequest& request) {
  WeixinPollOnceResult result;
  auto answer = transport.post(request);
  if (!answer) {
    result = transport::apply_transport_error(state, answer.error());
  } else if (auto step = runtime::poll_once(state, **answer, config); !step) {
    result = transport::apply_transport_error(state, step.error());
  } else {
    // Filled before step->state is moved away. It goes in front of the poll's own events but
    // already shows the state after the answer.
    WeixinRuntimeEvent fetched;
    fetched.kind = RuntimeEventKind::TransportRequested;
    fetched.status = step->state.status;
    fetched.action = "fetch_updates";
    fetched.cursor = step->state.cursor;
    fetched.timeout_ms = step->state.timeout_ms;
    fetched.consecutive_failures = step->state.consecutive_failures;
    result.state = std::move(step->state);
    result.events.reserve(step->events.size() + 1);
    result.events.push_back(std::move(fetched));
    for (auto& e : step->events) result.events.push_back(std::move(e));
  }
  // Without this the next request would repeat the old cursor and time-out.
  state = result.state;
  return result;
}

std::vector<WeixinRuntimeEvent> WeixinRuntime::run_sequence(SequenceTransport& transport) {
  std::vector<WeixinRuntimeEvent> events;
  // Taken once, so a count that shrinks as steps are used cannot shorten the loop.
  const std::size_t polls = transport.remaining();
  for (std::size_t i = 0; i < polls; ++i) {
    // Built anew in each round, because the previous answer may have changed the cursor or
    // time-out. A failed round adds its events and the run goes on.
    WeixinTransportRequest request = build_request();
    auto result = poll_once_with_transport_for_request(transport, request);
    for (auto& e : result.events) events.push_back(std::move(e));
  }
  return events;
}

}  // namespace quorvane::cli_core::handler::weixin
