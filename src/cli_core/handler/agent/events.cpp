/*
 * Builds the JSON lines of agent requests and queues them as text. The event and error builders
 * assemble an object with the request id, and line_text turns it into a string without letting an
 * exception out, so odd data in one event does not end the run that sends it.
 */
#include "cli_core/handler/agent/events.hpp"

namespace quorvane::cli_core::handler::agent {

using nlohmann::json;

namespace {

// A missing id is written as null, so the "id" key is present in event and error lines alike.
json id_value(const std::optional<std::string>& id) { return id ? json(*id) : json(nullptr); }

}  // namespace

json make_event_line(const std::optional<std::string>& id, std::string_view event, json data) {
  json line = json::object();
  line["id"] = id_value(id);
  line["event"] = std::string(event);
  line["data"] = std::move(data);
  return line;
}

json serialize_event(const std::optional<std::string>& id, const quorvane::agent::AgentEvent& event) {
  json line = json::object();
  line["id"] = id_value(id);
  line["event"] = std::string(quorvane::agent::event_name(event));
  if (!std::holds_alternative<quorvane::agent::events::AgentStart>(event.value)) {
    try {
      auto data = quorvane::agent::event_data(event);
      line["data"] = data ? std::move(*data) : json(nullptr);
    } catch (const std::exception&) {
      // If the event's data cannot be built, the line still goes out with null data and keeps its
      // place in the stream.
      line["data"] = nullptr;
    }
  }
  return line;
}

std::string line_text(const json& line) {
  try {
    // Indent -1 keeps the text on one line. Invalid UTF-8 is replaced with U+FFFD; the default
    // handler would throw.
    return line.dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (const std::exception&) {
    return {};
  }
}

void send_line(const base::LineSender& output, const json& line) { output.send(line_text(line)); }

void send_error_response(const base::LineSender& output, const std::optional<std::string>& id, std::int32_t code,
                         std::string_view message) {
  json error = json::object();
  error["code"] = code;
  error["message"] = std::string(message);
  json line = json::object();
  line["error"] = std::move(error);
  line["id"] = id_value(id);
  output.send(line_text(line));
}

}  // namespace quorvane::cli_core::handler::agent
