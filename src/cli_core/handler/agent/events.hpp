// Event lines {"id", "event", "data"} and error lines {"error": {"code", "message"}, "id"} of agent
// requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/types.hpp"
#include "base/channel.hpp"

namespace quorvane::cli_core::handler::agent {

// The event line of one agent event ("data" left out for agent_start).
nlohmann::json serialize_event(const std::optional<std::string>& id, const quorvane::agent::AgentEvent& event);

// An event line with the given name and data.
nlohmann::json make_event_line(const std::optional<std::string>& id, std::string_view event, nlohmann::json data);

// Compact JSON text of a line; the empty text when it cannot be written.
std::string line_text(const nlohmann::json& line);

// Queues the line's text.
void send_line(const base::LineSender& output, const nlohmann::json& line);

// Queues the error line; dropped silently when the channel is closed.
void send_error_response(const base::LineSender& output, const std::optional<std::string>& id, std::int32_t code,
                         std::string_view message);

}  // namespace quorvane::cli_core::handler::agent
