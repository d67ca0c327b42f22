/*
 * Picks a label by the event's type at compile time and joins its fields with colons, so a tool
 * use with id c1 and name ls becomes "use:c1:ls".
 */
#pragma once
// A one-line text for each stream event, so provider tests can compare whole event sequences at once.

#include <string>
#include <type_traits>
#include <variant>

#include "ai/provider.hpp"

namespace quorvane::testutil {

inline std::string describe(const ai::StreamEvent& ev) {
  using ai::StreamEvent;
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        // There is no fallback after these branches: a new event type needs its own, or the lambda
        // would end without returning a string.
        if constexpr (std::is_same_v<T, StreamEvent::TextDelta>) return "text:" + e.text;
        if constexpr (std::is_same_v<T, StreamEvent::ThinkingDelta>) return "thinking:" + e.text;
        if constexpr (std::is_same_v<T, StreamEvent::ToolCallStart>) return "call:" + e.id;
        if constexpr (std::is_same_v<T, StreamEvent::ToolUseStart>) return "use:" + e.id + ":" + e.name;
        if constexpr (std::is_same_v<T, StreamEvent::ToolInputDelta>) return "input:" + e.id + ":" + e.text;
        if constexpr (std::is_same_v<T, StreamEvent::Done>) return "done";
        if constexpr (std::is_same_v<T, StreamEvent::Error>) return "error:" + e.error.display();
      },
      ev.value);
}

}  // namespace quorvane::testutil
