#pragma once
// Where the verbatim-kept tail of a history starts.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ai/message.hpp"

namespace quorvane::compaction::cut_point {

// True when message i is an assistant message with a tool call and message i+1 is a user message
// made only of tool results (and not empty).
bool starts_call_pair(const std::vector<ai::Message>& messages, std::size_t i);

// The position where the kept history starts: the newest messages worth at least
// `keep_recent_tokens` are kept, and the cut lands on a real user turn or on a tool call whose
// results follow it, never between a call and its results. 0 when nothing is to be cut.
std::size_t find_cut_point(const std::vector<ai::Message>& messages, std::uint32_t keep_recent_tokens);

}  // namespace quorvane::compaction::cut_point
