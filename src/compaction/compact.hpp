#pragma once
// History compaction: trim old tool results, choose the cut, summarise what lies before it, and
// extend the system prompt with the summary. Also the threshold test that decides when to compact.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/message.hpp"
#include "compaction/types.hpp"

namespace quorvane::compaction::compact {

// True when compaction is enabled and the token count (usage's input plus cache-read tokens, else
// the estimate of every message) is strictly above context_window - reserve_tokens (0 when the
// reserve is not smaller than the window).
bool check_threshold(const std::vector<ai::Message>& messages, const CompactionParams& params,
                     const std::optional<ai::TokenUsage>& usage);

// The prompt with the <history_summary> block appended when the summary is not blank; else a copy.
std::string inject_summary_into_prompt(std::string_view system_prompt, std::string_view summary);

// Asks the params' summarizer; its answer comes back untouched.
std::expected<std::string, std::string> generate_summary(const CompactionParams& params, const std::string& prompt);

// Compacts one message list. Calls the summarizer at most once, on the calling thread; its error is
// returned unchanged. The inputs are not changed.
std::expected<CompactionResult, std::string> compact(const std::vector<ai::Message>& messages,
                                                     std::string_view system_prompt,
                                                     const std::optional<ExistingSummary>& existing,
                                                     const CompactionParams& params, CompactionReason reason);

}  // namespace quorvane::compaction::compact
