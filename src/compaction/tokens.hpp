#pragma once
// Token estimate of a message and recognition of context-overflow errors. Pure functions.

#include <cstdint>
#include <string_view>

#include "ai/message.hpp"

namespace quorvane::compaction::utils {

// Tokens charged for an image wherever it appears.
inline constexpr std::uint32_t kImageTokens = 1000;

// ceil(bytes / 4), saturating at the largest 32-bit count.
std::uint32_t estimate_text_tokens(std::string_view text);

// Sum of the cost of each part of the message (each text rounded up on its own); saturates.
std::uint32_t estimate_message_tokens(const ai::Message& message);

// True when the error text (lower-cased) names a context or request size overflow.
bool is_context_overflow(std::string_view text);

// a + b, held at the largest value instead of wrapping.
inline std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  return a > UINT32_MAX - b ? UINT32_MAX : a + b;
}
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace quorvane::compaction::utils
