/*
 * Builds single-block or plain-text messages for the tests and reads a tool result back out of
 * one.
 */
#pragma once
// Message builders for the compaction tests.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/message.hpp"

namespace quorvane::compaction::testutil {

inline ai::Message user(std::string text) { return ai::Message::user_text(std::move(text)); }

inline ai::Message assistant(std::string text) {
  return ai::Message::assistant({ai::ContentBlock::text(std::move(text))});
}

// The default name and input cost 4 tokens together: "read" is 4 bytes, and {"path":"a"} is 12
// bytes as compact JSON.
inline ai::Message call(std::string id, std::string name = "read", nlohmann::json input = {{"path", "a"}}) {
  return ai::Message::assistant({ai::ContentBlock::tool_use(std::move(id), std::move(name), std::move(input))},
                                ai::StopReason::ToolUse);
}

// Holds nothing but a tool result, so it completes a call pair and does not count as a real user
// turn.
inline ai::Message results(std::string id, std::string text) {
  return ai::Message::user_blocks(
      {ai::UserContentBlock::tool_result(std::move(id), ai::ToolResultContent::text(std::move(text)))});
}

// Throws when the message is not a user message made of blocks, or the block is missing or of
// another kind.
inline std::string result_text(const ai::Message& m, std::size_t block = 0) {
  const auto& blocks = std::get<ai::UserContent::Blocks>(std::get<ai::Message::User>(m.value).content.value).blocks;
  return std::get<ai::UserContentBlock::ToolResult>(blocks.at(block).value).content.as_text();
}

}  // namespace quorvane::compaction::testutil
