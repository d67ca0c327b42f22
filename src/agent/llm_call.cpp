/*
 * Runs one model call as a loop of attempts, each streamed under its own child of the run's
 * cancellation token. An attempt moves the provider's events from a pool thread through a channel
 * to the calling thread, which forwards the deltas to the event callback. Its outcome then makes
 * the loop return a message, stop on cancellation, fail, or wait and try again. Once an event
 * other than an error has arrived, a failure is final, because the receiver may already have been
 * shown part of the answer.
 */
#include "agent/llm_call.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "agent/fallback_tool_calls.hpp"
#include "ai/retry.hpp"
#include "base/channel.hpp"
#include "base/tasks.hpp"

namespace quorvane::agent::agent_loop {

namespace {

using Clock = std::chrono::steady_clock;

// Joins several lambdas into one callable, so that std::visit selects the handler by the type of
// the event held.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Goes into the retry records as max_attempts but does not bound the loop, which stops by
// policy.max_retries. The two have to be changed together: four attempts correspond to three
// retries.
constexpr std::uint32_t kMaxAttempts = 4;

// Runs the callback on the thread that called stream_llm_response, so a slow callback delays the
// reading of further events. Without a callback the event is dropped.
void emit(const LlmCallContext& ctx, AgentEvent event) {
  if (ctx.on_event && *ctx.on_event) (*ctx.on_event)(std::move(event));
}

std::uint64_t ms_since(Clock::time_point t) {
  const auto d = Clock::now() - t;
  return d.count() <= 0 ? 0
                        : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// How one attempt ended.
struct AttemptOutcome {
  std::optional<ai::AssistantMessage> message;  // success
  std::optional<ai::LlmError> error;            // failure
  bool aborted = false;                         // the run was cancelled
  bool timed_out = false;                       // no first event within the stall time-out
  // Set by the first event that is not an error; from then on the stall time-out no longer applies
  // and the attempt cannot be retried.
  bool semantic_started = false;
  // The start of the attempt at first, then the arrival of the latest event that is not an error.
  Clock::time_point last_progress;
};

// Pulls the provider's stream on a pool thread so that the wait for each event can be bounded and
// cut short by the run's token without relying on the transfer to notice.
AttemptOutcome run_attempt(const LlmCallContext& ctx, ai::StreamOptions options, std::uint64_t timeout_ms,
                           const base::CancellationToken& attempt_token) {
  AttemptOutcome out;
  out.last_progress = Clock::now();
  auto [tx, rx] = base::make_channel<ai::StreamEvent>();
  auto stream = ctx.provider->stream(std::move(options));
  // The stream and the sender are moved into the task, which holds no reference to this stack
  // frame and may still be running after run_attempt has returned. It ends when the stream has no
  // more events or a send is refused.
  base::ThreadPool::global().submit([stream = std::move(stream), tx = std::move(tx)]() mutable {
    while (auto ev = stream->next()) {
      if (!tx.send(std::move(*ev))) break;
    }
  });

  // Holds the message of Done until the stream is over, so an error that arrives after Done still
  // fails the attempt.
  std::optional<ai::AssistantMessage> kept;
  for (;;) {
    // Checked before each wait, so a cancelled run stops forwarding even when more events are
    // already queued.
    if (ctx.cancel.is_cancelled()) {
      attempt_token.cancel();
      out.aborted = true;
      return out;
    }
    // The deadline applies to the wait for the first event; later waits end by an event,
    // cancellation or the end of the stream, so long pauses inside an answer are allowed. The cap
    // of 2^40 ms, about 34 years, keeps a huge timeout_ms from overflowing the signed conversion
    // or a clock that counts nanoseconds.
    std::expected<ai::StreamEvent, base::RecvError> item =
        out.semantic_started
            ? rx.recv(ctx.cancel)
            : rx.recv_until(ctx.cancel, Clock::now() + std::chrono::milliseconds(static_cast<std::int64_t>(
                                                           std::min<std::uint64_t>(timeout_ms, 1ull << 40))));
    if (!item) {
      switch (item.error()) {
        case base::RecvError::Cancelled:
          attempt_token.cancel();
          out.aborted = true;
          return out;
        case base::RecvError::Timeout:
          // Cancels the attempt's token and not the run's, since the caller checks the run's token
          // before retrying and would end the call.
          attempt_token.cancel();
          out.timed_out = true;
          out.error = ai::retry::no_progress_error(timeout_ms);
          return out;
        default:
          // The stream is over. Deltas without a final Done count as a failure, and their text is
          // not assembled into a partial message.
          if (kept) {
            out.message = std::move(kept);
          } else {
            out.error = ai::LlmError::StreamError(std::string(kNoResponseReceived));
          }
          return out;
      }
    }
    if (auto* err = std::get_if<ai::StreamEvent::Error>(&item->value)) {
      attempt_token.cancel();
      out.error = std::move(err->error);
      return out;
    }
    out.semantic_started = true;
    out.last_progress = Clock::now();
    // Errors have already returned above, but std::visit needs a handler for each alternative,
    // hence the empty one.
    std::visit(
        Overloaded{
            [&](ai::StreamEvent::TextDelta& e) { emit(ctx, AgentEvent{events::TextDelta{std::move(e.text)}}); },
            [&](ai::StreamEvent::ThinkingDelta& e) { emit(ctx, AgentEvent{events::ThinkingDelta{std::move(e.text)}}); },
            [&](ai::StreamEvent::ToolCallStart& e) { emit(ctx, AgentEvent{events::ToolCallStart{std::move(e.id)}}); },
            [&](ai::StreamEvent::ToolUseStart& e) {
              emit(ctx, AgentEvent{events::ToolUseStart{std::move(e.id), std::move(e.name)}});
            },
            [&](ai::StreamEvent::ToolInputDelta& e) {
              emit(ctx, AgentEvent{events::ToolInputDelta{std::move(e.id), std::move(e.text)}});
            },
            [&](ai::StreamEvent::Done& e) { kept = std::move(e.message); },
            [&](ai::StreamEvent::Error&) {},
        },
        item->value);
  }
}

}  // namespace

std::expected<ai::AssistantMessage, std::string> stream_llm_response(const LlmCallContext& ctx,
                                                                     const std::string& system_prompt,
                                                                     const std::vector<ai::Message>& messages,
                                                                     const std::vector<nlohmann::json>& tool_schemas) {
  std::vector<ai::ToolSchema> schemas;
  schemas.reserve(tool_schemas.size());
  // All schemas are read before the first attempt, so one bad declaration fails the call without a
  // request being made.
  for (const auto& value : tool_schemas) {
    auto schema = ai::deserialize_tool_schema(value);
    if (!schema) return std::unexpected("tool schema should be valid ToolSchema: " + schema.error().message);
    schemas.push_back(std::move(*schema));
  }

  const std::optional<std::string> system = system_prompt;
  ai::retry::RetryPolicy policy = ai::retry::resolve_retry_policy(system, messages, schemas);
  // Replaces the timings alone; the number of retries stays as the policy set it.
  if (ctx.retry_timing) {
    policy.no_progress_timeout_ms = ctx.retry_timing->no_progress_timeout_ms;
    policy.base_delay_ms = ctx.retry_timing->base_delay_ms;
    policy.max_delay_ms = ctx.retry_timing->max_delay_ms;
  }
  const std::string mode(ai::provider::as_str(ctx.provider->provider_type()));

  std::uint32_t retry_count = 0;
  for (;;) {
    if (ctx.cancel.is_cancelled()) return std::unexpected(std::string(ai::kRequestAborted));
    // Each attempt needs a fresh child, because a failed one may have cancelled its own. The
    // options are rebuilt for a similar reason: run_attempt consumes them.
    const base::CancellationToken attempt_token = ctx.cancel.child();
    ai::StreamOptions options;
    options.model = ctx.model;
    options.system = system;
    options.messages = messages;
    if (!schemas.empty()) options.tools = schemas;
    options.thinking_budget = ctx.thinking_budget;
    options.cancel = attempt_token;

    AttemptOutcome outcome = run_attempt(ctx, std::move(options), policy.no_progress_timeout_ms, attempt_token);
    if (outcome.message) {
      // Calls written as text are turned into tool_use blocks here, which can also change the stop
      // reason, so both must be taken from the normalized message.
      ai::Message normalized = normalize_assistant_tool_calls(outcome.message->to_message());
      auto& a = std::get<ai::Message::Assistant>(normalized.value);
      return ai::AssistantMessage{std::move(a.content), a.stop_reason, a.usage};
    }
    // A cancelled run ends the call without a retry and without a diagnostic line, whatever the
    // stream reported on its way out.
    if (outcome.aborted || ctx.cancel.is_cancelled()) return std::unexpected(std::string(ai::kRequestAborted));

    // Holds a value here: each return of run_attempt without a message and without aborted sets an
    // error.
    const ai::LlmError& error = *outcome.error;
    // A stall is retried whatever its error says, any other failure only if nothing had arrived
    // and the error is retryable. With max_retries at 3, counts 0, 1 and 2 allow a retry and 3
    // does not.
    const bool retry = retry_count < policy.max_retries &&
                       (outcome.timed_out || (!outcome.semantic_started && ai::retry::is_retryable_llm_error(error)));
    ai::retry::RetryLifecycleEvent record;
    record.mode = mode;
    record.max_attempts = kMaxAttempts;
    record.reason = std::string(ai::retry::get_retry_reason(error));
    record.semantic_started = outcome.semantic_started;
    record.last_progress_ms = ms_since(outcome.last_progress);
    if (!retry) {
      record.attempt = retry_count + 1;
      record.backoff_ms = 0;
      record.outcome = "failed";
      ai::retry::emit_retry_lifecycle(record);
      return std::unexpected(error.display());
    }
    ++retry_count;
    const std::uint64_t delay = ai::retry::compute_retry_delay_ms(retry_count, error, policy);
    // Already incremented, so it numbers the attempt that just failed, as retry_count + 1 does in
    // the failed record: 1 after the first attempt.
    record.attempt = retry_count;
    record.backoff_ms = delay;
    record.outcome = "retrying";
    ai::retry::emit_retry_lifecycle(record);
    // If the run is cancelled during the wait, the check at the top of the loop ends the call
    // before another request starts.
    ai::retry::sleep_with_cancel(delay, ctx.cancel);
  }
}

}  // namespace quorvane::agent::agent_loop
