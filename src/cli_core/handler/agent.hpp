// The agent requests of the front end: "agent.start" and "agent.chat" (one agent chat run, streamed as
// event lines) and "agent.compact". Every outcome is written as lines on the output channel.
#pragma once

#include "base/cancel.hpp"
#include "base/channel.hpp"
#include "cli_core/handler/profile.hpp"
#include "cli_core/handler/tool_rpc.hpp"
#include "cli_core/protocol.hpp"

namespace quorvane::cli_core::handler::agent {

// Routes "agent.start", "agent.chat" and "agent.compact"; other names get -1 "unknown agent method: {}".
// Returns when the request's last line is queued.
void handle_with_profile(Request request, base::LineSender output, base::CancellationToken cancel, ToolRpcBroker broker,
                         RuntimeProfile profile);

// One agent.start (`start` true) or agent.chat run from its params to its closing lines.
void handle_chat(Request request, base::LineSender output, base::CancellationToken cancel, ToolRpcBroker broker,
                 RuntimeProfile profile, bool start);

// agent.compact: summarises the older part of a stored session and saves the summary.
void handle_compact(Request request, base::LineSender output);

}  // namespace quorvane::cli_core::handler::agent
