#pragma once
// Settings and results shared by the compaction functions and their callers.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/message.hpp"

namespace quorvane::compaction {

// Writes a summary for a prompt text: the summary text, or an error text. Supplied by the agent
// request handlers (the compaction library never talks to a model service). Called from whichever
// thread runs the compaction; it blocks that thread until the summary is there. Copies share the
// callable's state, so it must be safe to call from several threads.
using Summarizer = std::function<std::expected<std::string, std::string>(const std::string& prompt)>;

// Why a compaction runs: the history passed the size threshold, or the model service reported an
// overflow.
enum class CompactionReason : std::uint8_t { Threshold = 0, Overflow = 1 };

// "Threshold" or "Overflow".
std::string_view to_string(CompactionReason reason);

// Defaults of the compaction settings: the model's context window, the tokens kept free for the
// answer, and the most recent tokens that are never summarised.
inline constexpr std::uint32_t kDefaultContextWindow = 128000;
inline constexpr std::uint32_t kDefaultReserveTokens = 16384;
inline constexpr std::uint32_t kDefaultKeepRecentTokens = 20000;

struct CompactionParams {
  Summarizer summarizer;
  // Tool results of the last this-many real user turns stay untrimmed.
  std::size_t keep_turns = 2;
  // Old tool results longer than this many UTF-8 bytes are trimmed.
  std::size_t tool_result_max_chars = 4000;
  // Characters kept as the preview of a trimmed tool result.
  std::size_t tool_result_preview_chars = 200;
  std::uint32_t context_window = kDefaultContextWindow;
  std::uint32_t reserve_tokens = kDefaultReserveTokens;
  std::uint32_t keep_recent_tokens = kDefaultKeepRecentTokens;
  bool enabled = true;
};

// The summary in force and how many leading messages of the list handed to `compact` it covers.
struct ExistingSummary {
  std::string summary;
  std::uint64_t covered_message_count = 0;
};

struct CompactionResult {
  // The given system prompt with the summary block appended when the summary is not blank.
  std::string system_prompt;
  // The messages kept after the cut, their old tool results trimmed.
  std::vector<ai::Message> messages;
  // The summary now in force (new, reused, or empty when there is none).
  std::string summary;
  // Leading messages replaced by the summary (the cut position).
  std::uint64_t compacted_count = 0;
  CompactionReason reason = CompactionReason::Threshold;
};

}  // namespace quorvane::compaction
