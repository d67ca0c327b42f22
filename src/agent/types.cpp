/*
 * Turns run events and end reasons into their wire form: a name chosen by the position of the
 * variant's alternative, and a JSON payload built by one visitor. Name table and visitor both
 * follow the alternatives of AgentEvent, so a new event needs an entry in each. The tool events
 * share one flat call object, to which results or block details are added.
 */
#include "agent/types.hpp"

#include <nlohmann/json.hpp>

namespace quorvane::agent {

namespace {

// Inherits the call operators of all given lambdas and merges them into one overload set, from
// which std::visit picks by event type. There is no catch-all, so an alternative without a lambda
// does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

using nlohmann::json;

json call_json(const ToolCall& call) {
  json j = json::object();
  j["id"] = call.id;
  j["name"] = call.name;
  j["input"] = call.input;
  return j;
}

// The result is added beside id, name and input, not around them.
json call_result_json(const ToolCall& call, const tools::ToolResult& result) {
  json j = call_json(call);
  j["result"] = tools::to_json(result);
  return j;
}

}  // namespace

std::string_view to_string(AgentEndReason reason) {
  switch (reason) {
    case AgentEndReason::Completed:
      return "completed";
    case AgentEndReason::MaxTurns:
      return "max_turns";
    case AgentEndReason::Aborted:
      return "aborted";
    case AgentEndReason::Error:
      return "error";
  }
  // Reached only with a value outside the enumerators, for instance from a cast.
  return "error";
}

json serialize(AgentEndReason reason) { return json(std::string(to_string(reason))); }

std::string_view event_name(const AgentEvent& event) {
  static constexpr std::string_view kNames[] = {
      "agent_start",      "agent_end",        "turn_start",      "turn_end",
      "text_delta",       "thinking_delta",   "tool_call_start", "tool_use_start",
      "tool_input_delta", "message_complete", "tool_start",      "tool_end",
      "tool_update",      "tool_blocked",     "usage",           "compaction",
  };
  // The table must keep the variant's order: index 2 is TurnStart and gives "turn_start". Swapped
  // entries would still compile and send wrong names.
  return kNames[event.value.index()];
}

std::optional<json> event_data(const AgentEvent& event) {
  // Each lambda spells out its return type because std::visit needs the same type from all of
  // them. The two delta events yield a bare JSON string, not an object.
  return std::visit(
      Overloaded{
          [](const events::AgentStart&) -> std::optional<json> { return std::nullopt; },
          [](const events::AgentEnd& e) -> std::optional<json> {
            json j = json::object();
            // The key is present even without an error, holding null, so readers can rely on it.
            j["error"] = e.error ? json(*e.error) : json(nullptr);
            j["reason"] = serialize(e.reason);
            return j;
          },
          [](const events::TurnStart& e) -> std::optional<json> {
            // A braced list of pairs that start with a string becomes a JSON object, here {"turn":
            // 3} for turn 3.
            return json{{"turn", e.turn}};
          },
          [](const events::TurnEnd& e) -> std::optional<json> {
            return json{{"turn", e.turn}};
          },
          [](const events::TextDelta& e) -> std::optional<json> { return json(e.text); },
          [](const events::ThinkingDelta& e) -> std::optional<json> { return json(e.text); },
          [](const events::ToolCallStart& e) -> std::optional<json> {
            return json{{"tool_id", e.tool_id}};
          },
          [](const events::ToolUseStart& e) -> std::optional<json> {
            return json{{"tool_id", e.tool_id}, {"name", e.name}};
          },
          [](const events::ToolInputDelta& e) -> std::optional<json> {
            return json{{"tool_id", e.tool_id}, {"partial_json", e.partial_json}};
          },
          [](const events::MessageComplete& e) -> std::optional<json> { return ai::serialize(e.message); },
          [](const events::ToolStart& e) -> std::optional<json> { return call_json(e.call); },
          [](const events::ToolEnd& e) -> std::optional<json> { return call_result_json(e.call, e.result); },
          [](const events::ToolUpdate& e) -> std::optional<json> { return call_result_json(e.call, e.result); },
          [](const events::ToolBlocked& e) -> std::optional<json> {
            json j = call_json(e.call);
            j["reason"] = e.reason;
            // A missing source is sent as null, like the missing error of agent_end.
            j["source"] = e.source ? json(std::string(tools::to_string(*e.source))) : json(nullptr);
            return j;
          },
          [](const events::Usage& e) -> std::optional<json> { return ai::serialize(e.usage); },
          [](const events::Compaction& e) -> std::optional<json> {
            return json{{"reason", std::string(compaction::to_string(e.reason))},
                        {"compacted", e.compacted},
                        {"recent", e.recent}};
          },
      },
      event.value);
}

}  // namespace quorvane::agent
