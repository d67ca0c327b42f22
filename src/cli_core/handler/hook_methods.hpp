// The hooks request family: hooks.list, hooks.trust, hooks.set-enabled.
#pragma once

#include "cli_core/protocol.hpp"

namespace quorvane::cli_core::handler::hook_methods {

Response cmd_list(Request request);
Response cmd_trust(Request request);
Response cmd_set_enabled(Request request);

// Routes a "hooks." method by its whole name; any other name is -1 "unknown hooks method: {}".
Response handle_hooks(Request request);

}  // namespace quorvane::cli_core::handler::hook_methods
