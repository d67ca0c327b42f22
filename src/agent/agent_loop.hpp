#pragma once
// One agent run: model turns and concurrent tool calls under a turn budget that can grow while the
// run makes progress, repeated-call and empty-answer handling, and compaction of the history when
// the context fills.
//
// `agent_loop` runs on the calling thread and returns when the run has ended. The first event is
// always "agent_start" and the last "agent_end". Tool calls of one answer run on the process's
// thread pool, so events may arrive from several threads (see `EventCallback`).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/types.hpp"
#include "ai/message.hpp"
#include "compaction/types.hpp"

namespace quorvane::agent::agent_loop {

inline constexpr std::string_view TOOL_LIMIT_NOTICE =
    "You have reached the tool iteration limit, so you cannot call any more tools. Based on the work and tool "
    "results so far, give the user a concise final answer now: what you did, what you found, and what is still "
    "unfinished.";
inline constexpr std::string_view FINAL_ANSWER_NUDGE =
    "Based on the previous reasoning and tool results, provide a concise final answer to the user now. Do not "
    "output only internal reasoning.";

// Turns added per auto-extension, and the most a run may add.
inline constexpr std::uint32_t kAutoExtendTurns = 8;
inline constexpr std::uint32_t kMaxExtendedTurns = 16;

AgentRunResult agent_loop(AgentLoopConfig config);

// [{"input": normalised input, "name": name}, ...] of the tool_use blocks, as compact JSON.
std::string build_tool_call_signature(const std::vector<ai::ContentBlock>& tool_uses);

// True when fewer than two nudges were sent, the answer's text is blank and it calls no tool.
bool should_retry_empty_final_reply(const ai::AssistantMessage& answer, std::uint32_t nudge_count);

// Puts a non-empty prefix in front of the answer's content and empties it.
void merge_pending_final_reply_prefix(ai::AssistantMessage& answer, std::vector<ai::ContentBlock>& prefix);

// A copy of the history with the text added as user input: joined to a trailing user message when
// `merge`, else as a new user message.
std::vector<ai::Message> build_final_reply_retry_messages(const std::vector<ai::Message>& history,
                                                          std::string_view text, bool merge);

// False for a turn identical to the previous one; else whether any result succeeded.
bool did_turn_make_progress(bool identical_to_previous, const std::vector<ai::UserContentBlock>& results);

// At least two of the last turns made progress.
bool should_auto_extend_turn_budget(const std::vector<bool>& window);

// The settings handed to the compaction functions.
compaction::CompactionParams compaction_params(const AgentCompactionConfig& config);

// compact::check_threshold with the run's settings and the answer's usage.
bool check_compaction_threshold(const std::vector<ai::Message>& history, const AgentCompactionConfig& config,
                                const std::optional<ai::TokenUsage>& usage);

}  // namespace quorvane::agent::agent_loop
