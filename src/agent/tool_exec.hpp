#pragma once
// Execution of the tool calls of one model answer: pre-tool hooks, the tool itself with its interim
// results, post-tool hooks, recognition of a person's refusal, and the events of each step.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "agent/types.hpp"
#include "ai/message.hpp"
#include "base/cancel.hpp"
#include "tools/types.hpp"

namespace quorvane::agent::agent_loop {

inline constexpr std::string_view kBlockedByHook = "blocked by hook";
inline constexpr std::string_view kBlockedByExplicitHumanDeny = "blocked by explicit human deny";
inline constexpr std::string_view kPermissionDeniedPrefix = "Permission denied:";

// What the calls of one turn share; borrowed for the duration of the turn.
struct ToolExecutionContext {
  const std::unordered_map<std::string, tools::ToolPtr>* tools_by_name = nullptr;
  base::CancellationToken cancel;
  std::shared_ptr<const EventCallback> on_event;
  const std::vector<PreToolHook>* pre_tool_hooks = nullptr;
  const std::vector<PostToolHook>* post_tool_hooks = nullptr;
};

// One call: the tool_result block for the next user message, and false exactly when the call was
// blocked (by a pre-tool hook or a person's refusal). Never fails. Runs on the calling thread.
std::pair<ai::UserContentBlock, bool> execute_single_tool(ToolCall call, const ToolExecutionContext& context);

// Every tool_use block of the answer, executed concurrently (on the process's thread pool); the
// results come back in block order. Other blocks are skipped.
std::vector<std::pair<ai::UserContentBlock, bool>> execute_tools_concurrently(
    const std::vector<ai::ContentBlock>& blocks, const ToolExecutionContext& context);

// {"kind":"tool_blocked","reason":...,"source":...} as compact JSON (null for an absent member).
std::string build_blocked_tool_result_content(std::optional<ToolBlockSource> source,
                                              std::optional<std::string_view> reason);

// An error result whose text items, joined by "\n" and trimmed, begin with "Permission denied:".
bool is_explicit_human_deny_result(const tools::ToolResult& result);

}  // namespace quorvane::agent::agent_loop
