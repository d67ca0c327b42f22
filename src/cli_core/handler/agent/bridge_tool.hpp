// Tools that the front end declares in an agent request and executes itself.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "cli_core/handler/tool_rpc.hpp"
#include "tools/types.hpp"

namespace quorvane::cli_core::handler::agent {

// One tool of the declaration {"name", "description", "input_schema" | "parameters", "deferred", "tags",
// "prompt_snippet", "prompt_guidelines"}; nothing when it is not an object with a string "name". Its calls
// go through `broker` under the agent request's id.
std::optional<tools::ToolPtr> build_bridge_rpc_tool(const nlohmann::json& declaration,
                                                    std::optional<std::string> agent_request_id, ToolRpcBroker broker);

}  // namespace quorvane::cli_core::handler::agent
