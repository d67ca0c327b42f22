// The long-poll state machine of the channel. The front end keeps a `WeixinRuntimeState` and passes it in
// with every call; these functions turn it into the next getupdates request, classify one getupdates
// answer and advance the state with it, listing the events the front end must act on. The free functions
// are pure (no I/O, no clock); `WeixinRuntime` drives the same steps over a transport.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli_core/handler/weixin/transport.hpp"
#include "cli_core/handler/weixin/types.hpp"

namespace quorvane::cli_core::handler::weixin {

namespace runtime {

inline constexpr std::string_view kUpdatesEndpoint = "ilink/bot/getupdates";

// {"get_updates_buf": state.cursor} to ilink/bot/getupdates with the state's time-out and the token.
WeixinTransportRequest build_updates_request(const WeixinRuntimeState& state, const WeixinConfig& config);

// Classifies one answer: errcode or ret -14 is "session_expired", any other non-zero one
// "retryable_error", else "ok" with every message of `msgs` normalised (allowed or not).
// Fails with "params.response must be an object".
std::expected<WeixinUpdatesResult, std::string> parse_updates_response(const nlohmann::json& response,
                                                                       const WeixinConfig& config);

// One transition: cursor and time-out follow the answer, then the status and the events of its class.
std::expected<WeixinPollOnceResult, std::string> poll_once(WeixinRuntimeState state, const nlohmann::json& response,
                                                           const WeixinConfig& config);

// `poll_once` over every answer from the initial state; the first error ends it with no partial result.
std::expected<WeixinRuntimeSimulation, std::string> simulate_runtime(const std::vector<nlohmann::json>& responses,
                                                                     const WeixinConfig& config);

// The login poll's answer: "confirmed" (bot id, token, base address, user id), "scaned_but_redirect"
// (redirect host) or anything else (a message). Fails with "params.response must be an object" and
// "confirmed poll result missing ilink_bot_id or bot_token".
std::expected<WeixinPollResult, std::string> parse_poll_result(const nlohmann::json& response,
                                                               std::string_view default_base_url);

}  // namespace runtime

// One poll context for a method call: the state advances with every poll made through a transport.
struct WeixinRuntime {
  WeixinRuntimeState state;
  WeixinConfig config;

  WeixinTransportRequest build_request() const { return runtime::build_updates_request(state, config); }

  // Posts `request`; a failed post, or an answer that is not an object, becomes a retry event
  // (`transport::apply_transport_error`); a classified answer gets a leading "transport_requested"
  // event. The runtime keeps the new state. Never fails.
  WeixinPollOnceResult poll_once_with_transport_for_request(WeixinTransport& transport,
                                                            const WeixinTransportRequest& request);

  // One poll per scripted step (counted before the first post); the events of all polls in order.
  std::vector<WeixinRuntimeEvent> run_sequence(SequenceTransport& transport);
};

}  // namespace quorvane::cli_core::handler::weixin
