#pragma once
// Retry policy of a model call: which failures are worth another attempt, how long to wait, the
// size-dependent stall time-out, and the diagnostic line written to stderr for each decision.
// An HTTP error response is judged by the status and retry hint fields of its `LlmError`; every
// other failure by the words of its display text.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/error.hpp"
#include "ai/message.hpp"
#include "base/cancel.hpp"

namespace quorvane::ai::retry {

struct RetryPolicy {
  std::uint32_t max_retries = 3;
  std::uint64_t base_delay_ms = 500;
  std::uint64_t max_delay_ms = 8000;
  std::uint64_t no_progress_timeout_ms = 90000;
};

struct RetryLifecycleEvent {
  std::string mode;  // the provider kind's text form
  std::uint32_t attempt = 0;
  std::uint32_t max_attempts = 0;
  std::uint64_t backoff_ms = 0;
  std::string reason;
  bool semantic_started = false;
  std::uint64_t last_progress_ms = 0;
  std::string outcome;  // "retrying", "failed" (or "success": nothing is written)
};

// 90000, 180000 or 300000 ms by the compact JSON size of {"messages", "system", "tools"}.
std::uint64_t resolve_no_progress_timeout_ms(const std::optional<std::string>& system,
                                             const std::vector<Message>& messages,
                                             const std::vector<ToolSchema>& tools);
// The same from the byte length of that JSON text.
std::uint64_t no_progress_timeout_for_size(std::size_t json_bytes);

RetryPolicy resolve_retry_policy(const std::optional<std::string>& system, const std::vector<Message>& messages,
                                 const std::vector<ToolSchema>& tools);

bool is_retryable_llm_error(const LlmError& error);

// Delay before retry `attempt` (1 for the first): the error's `retry_after_ms` hint when it is at
// most 60000, else the capped exponential delay plus up to 25% jitter from the wall clock.
std::uint64_t compute_retry_delay_ms(std::uint32_t attempt, const LlmError& error, const RetryPolicy& policy);
// The same with the wall-clock reading given.
std::uint64_t compute_retry_delay_ms(std::uint32_t attempt, const LlmError& error, const RetryPolicy& policy,
                                     std::chrono::system_clock::time_point now);

// "no-progress-timeout" or "retryable-error".
std::string_view get_retry_reason(const LlmError& error);

// StreamError "LLM stream made no semantic progress within {}ms".
LlmError no_progress_error(std::uint64_t timeout_ms);

// The "[quorvane-ai:llm-retry] ..." line, without its line feed.
std::string format_retry_lifecycle(const RetryLifecycleEvent& event);
// Writes that line (with a line feed) to the line sink unless the outcome is "success".
void emit_retry_lifecycle(const RetryLifecycleEvent& event);

// Receives each diagnostic line, line feed included. The default writes it whole to stderr and
// flushes. Lines are emitted from any thread; the sink is called under a lock, one line at a time,
// and must not emit lines itself.
using RetryLineSink = std::function<void(std::string_view line)>;
// Installs `sink` (an empty function restores the default) and returns the one it replaces.
RetryLineSink set_retry_line_sink(RetryLineSink sink);

// Waits `ms` milliseconds or until the token is cancelled, whichever comes first.
void sleep_with_cancel(std::uint64_t ms, const base::CancellationToken& cancel);

}  // namespace quorvane::ai::retry
