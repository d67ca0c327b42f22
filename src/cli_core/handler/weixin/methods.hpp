// The "weixin." request methods of the WeChat bot bridge. The front end owns the poll state, the batches
// and the timers; every call is stateless. Eight methods are pure computations over their parameters;
// five post to the bot API (or to a scripted transport) and answer with the outcome. Every failure of a
// method is a -2 error; an unknown name is -1 "unknown weixin method: {}". Any number of calls may run at
// once: each builds its own transport.
#pragma once

#include "cli_core/protocol.hpp"

namespace quorvane::cli_core::handler::weixin {

// Routes by the exact method name and answers with the request's one response.
Response handle(const Request& request);

// The pure methods.
Response cmd_normalize_config(const Request& request);
Response cmd_parse_poll_result(const Request& request);
Response cmd_build_updates_request(const Request& request);
Response cmd_parse_updates_response(const Request& request);
Response cmd_poll_once(const Request& request);
Response cmd_simulate_runtime(const Request& request);
Response cmd_normalize_inbound(const Request& request);
Response cmd_plan_batch(const Request& request);

// The transport-backed methods.
Response cmd_poll_live_once(const Request& request);
Response cmd_send_text_live(const Request& request);
Response cmd_send_media_live(const Request& request);
Response cmd_get_upload_url_live(const Request& request);
Response cmd_run_transport_sequence(const Request& request);

}  // namespace quorvane::cli_core::handler::weixin
