/*
 * Exercises the retry policy through tables of inputs and expected results: which failures are
 * retried, how long the wait is, how request size sets the stall limit, what the diagnostic line
 * says and how a wait is cut short. Delays are made repeatable by passing the clock reading in.
 * The line sink is shared state that outlives a test, so the sink test puts the previous one back
 * before it asserts.
 */
#include "ai/retry.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "base/json_strict.hpp"

namespace quorvane::ai::retry {
namespace {

using namespace std::chrono;

// Many rows set two rules against each other to pin their order. Abort wording beats a status in
// the text, so "HTTP 503: The operation was ABORTED" is not retried. A readable status beats the
// other words, so "HTTP 404: timeout" is not retried either. Words such as "timed out" count once
// no status can be read, and "unauthorized" outweighs them.
TEST(Retry, RetryableTable) {
  struct Case {
    LlmError error;
    bool retryable;
  };
  const Case cases[] = {
      {LlmError::StreamError("Request aborted"), false},
      {LlmError::RequestFailed("HTTP 503: The operation was ABORTED"), false},
      {LlmError::RequestFailed("HTTP 503: anything"), true},
      {LlmError::RequestFailed("HTTP 404: timeout"), false},
      {LlmError::RequestFailed("HTTP 408: x"), true},
      {LlmError::RequestFailed("HTTP 409: x"), true},
      {LlmError::RateLimited("HTTP 429 retry-after-ms=5: x"), true},
      {LlmError::RequestFailed("HTTP 400: x"), false},
      {LlmError::Unauthorized("HTTP 401: x"), false},
      {LlmError::Unauthorized("HTTP 403: x"), false},
      {LlmError::RequestFailed("HTTP 413: x"), false},
      {LlmError::RequestFailed("HTTP 500: x"), true},
      {LlmError::RequestFailed("HTTP 501: x"), true},
      {LlmError::RequestFailed("HTTP 502: x"), true},
      {LlmError::RequestFailed("HTTP 599: x"), true},
      {LlmError::RequestFailed("HTTP +50: x"), false},            // "+50" reads as 50
      {LlmError::RequestFailed("HTTP abc then HTTP 502"), true},  // first readable occurrence decides
      {LlmError::RequestFailed("Timeout was reached: operation timed out after 1000 ms"), true},
      {LlmError::RequestFailed("unauthorized and timed out"), false},
      {LlmError::StreamError("connection closed before message completed: transfer closed"), true},
      {LlmError::StreamError("Recv failure: Connection reset by peer"), true},
      {LlmError::RequestFailed("Failed to connect to 127.0.0.1 port 9: Connection refused"), true},
      {LlmError::StreamError("text ends in HTTP 50"), false},  // only two bytes after "HTTP "
      {LlmError::StreamError("text ends in HTTP 50 timeout"), true},
      {LlmError::ParseError("Failed to parse SSE payload: x"), false},
      {LlmError::StreamError("Unknown error"), false},
      {no_progress_error(90000), true},
      // Unicode lower-casing: the Kelvin sign lower-cases to an ASCII k.
      {LlmError::StreamError("networ\xE2\x84\xAA connection lost"), true},
      // A typed status decides alone, whatever the text says.
      {LlmError::RequestFailed("no status here").with_http_status(503), true},
      {LlmError::RequestFailed("HTTP 503: x").with_http_status(404), false},
  };
  for (const auto& c : cases) {
    // The display text identifies the failing row, since the rows carry no labels.
    EXPECT_EQ(is_retryable_llm_error(c.error), c.retryable) << c.error.display();
  }
}

TEST(Retry, DelayBoundsAndHints) {
  RetryPolicy p;
  const auto plain = LlmError::RequestFailed("HTTP 503: x").with_http_status(503);
  struct Bound {
    std::uint32_t attempt;
    std::uint64_t lo, hi;
  };
  // The low bound is 500 * 2^(attempt - 1) capped at 8000, and the high bound is the largest whole
  // number below 1.25 times that: attempt 3 gives 2000 and 2499. Attempt 0 counts as attempt 1.
  // Jitter is added after the cap, so a delay may exceed max_delay_ms. The two huge attempts check
  // that the doubling does not overflow into a small delay.
  const Bound bounds[] = {{0, 500, 624},   {1, 500, 624},   {2, 1000, 1249},  {3, 2000, 2499},
                          {4, 4000, 4999}, {5, 8000, 9999}, {64, 8000, 9999}, {4000000000u, 8000, 9999}};
  // Jitter comes from the sub-millisecond digits of the clock: cover none, half and nearly all.
  const auto base = sys_days{year{2026} / 1 / 1};
  // The last value has the same 999999 ns below the millisecond as the third, plus 123 whole
  // milliseconds, which must not push the jitter past its limit.
  for (auto sub : {nanoseconds(0), nanoseconds(500'000), nanoseconds(999'999), nanoseconds(123'999'999)}) {
    for (const auto& b : bounds) {
      auto d = compute_retry_delay_ms(b.attempt, plain, p, base + sub);
      EXPECT_GE(d, b.lo) << b.attempt;
      EXPECT_LE(d, b.hi) << b.attempt;
    }
  }
  // The jitter is 2000 * 0.999999 = 1999.998, so the sum 9999.998 is cut to 9999.
  EXPECT_EQ(compute_retry_delay_ms(5, plain, p, base + nanoseconds(999'999)), 9999u);
  // Half a millisecond selects half of the 125 ms range: 500 + 62.5, cut to 562.
  EXPECT_EQ(compute_retry_delay_ms(1, plain, p, base + nanoseconds(500'000)), 562u);

  struct Hint {
    std::string text;
    std::optional<std::uint64_t> hint;  // the response's retry hint
    std::optional<std::uint64_t> want;  // none: the computed delay
  };
  // A hint above 60000 is dropped, not clamped. Digits are read up to the first other character,
  // so 12abc gives 12, while a missing number or one too large for 64 bits counts as no hint. When
  // the marker occurs twice, the first one wins. Zero is a real hint and means no wait.
  const Hint hints[] = {
      // Hints read from the text (no typed hint).
      {"HTTP 429 retry-after-ms=2000: x", std::nullopt, 2000},
      {"HTTP 429 retry-after-ms=0: x", std::nullopt, 0},
      {"HTTP 429 retry-after-ms=60000: x", std::nullopt, 60000},
      {"HTTP 429 retry-after-ms=60001: x", std::nullopt, std::nullopt},
      {"HTTP 429 retry-after-ms=12abc", std::nullopt, 12},
      {"HTTP 429 retry-after-ms=: x", std::nullopt, std::nullopt},
      {"HTTP 429 retry-after-ms=99999999999999999999999", std::nullopt, std::nullopt},
      {"HTTP 429 retry-after-ms=5: body retry-after-ms=7", std::nullopt, 5},
      {"HTTP 429: body retry-after-ms=7", std::nullopt, 7},
      // The response's typed hint comes first.
      {"HTTP 429 retry-after-ms=5: body retry-after-ms=7", 5, 5},
      {"HTTP 429 retry-after-ms=60001: x", 60001, std::nullopt},
      {"HTTP 429 retry-after-ms=18446744073709551615", 18446744073709551615ull, std::nullopt},
  };
  for (const auto& h : hints) {
    // Several attempts show that a hint is used as it stands and does not grow with the attempt
    // number.
    for (std::uint32_t attempt : {1u, 2u, 7u}) {
      auto d = compute_retry_delay_ms(attempt, LlmError::RateLimited(h.text).with_http_status(429, h.hint), p, base);
      if (h.want) {
        EXPECT_EQ(d, *h.want) << h.text;
      } else {
        // Both calls must use the same attempt and clock reading, otherwise the jitter would
        // differ and equality could not be expected.
        EXPECT_EQ(d, compute_retry_delay_ms(attempt, plain, p, base)) << h.text;
      }
    }
  }
}

TEST(Retry, NoProgressTimeoutBySize) {
  struct Case {
    std::size_t bytes;
    std::uint64_t ms;
  };
  // The rows sit on both sides of each step. The limits change where bytes / 4, rounded down,
  // first passes 50000 and 100000: 200003 / 4 gives 50000, 200004 / 4 gives 50001.
  const Case cases[] = {{0, 90000},       {200003, 90000},  {200004, 180000},
                        {400003, 180000}, {400004, 300000}, {10'000'000, 300000}};
  for (const auto& c : cases) EXPECT_EQ(no_progress_timeout_for_size(c.bytes), c.ms) << c.bytes;

  // The measured text: {"messages":[...],"system":...,"tools":[...]} written compactly.
  auto measured = [](const std::optional<std::string>& system, const std::vector<Message>& m,
                     const std::vector<ToolSchema>& t) {
    // A missing system prompt is written as null and so still adds to the measured size.
    Json body = {
        {"system", system ? Json(*system) : Json(nullptr)}, {"messages", serialize(m)}, {"tools", serialize(t)}};
    return base::json::dump_compact(body).size();
  };
  // {"messages":[{"content":"<text>","role":"user"}],"system":null,"tools":[]}
  const std::size_t overhead = measured(std::nullopt, {Message::user_text("")}, {});
  // Comparing with a literal text keeps the helper honest: the sizes below depend on this overhead
  // being exact.
  EXPECT_EQ(overhead, std::string(R"({"messages":[{"content":"","role":"user"}],"system":null,"tools":[]})").size());
  for (auto [bytes, want] : {std::pair{200003u, 90000u}, {200004u, 180000u}, {400003u, 180000u}, {400004u, 300000u}}) {
    // An x needs no JSON escape and takes one byte, so filling up with bytes - overhead of them
    // makes the whole text exactly the wanted length.
    std::vector<Message> m{Message::user_text(std::string(bytes - overhead, 'x'))};
    EXPECT_EQ(resolve_no_progress_timeout_ms(std::nullopt, m, {}), want) << bytes;
    auto policy = resolve_retry_policy(std::nullopt, m, {});
    EXPECT_EQ(policy.no_progress_timeout_ms, want);
    EXPECT_EQ(policy.max_retries, 3u);
    EXPECT_EQ(policy.base_delay_ms, 500u);
    EXPECT_EQ(policy.max_delay_ms, 8000u);
  }
  // Non-ASCII text counts in UTF-8 bytes.
  std::string heavy;
  for (int i = 0; i < 70000; ++i) heavy += "\xE4\xB8\xAD";  // 210000 bytes
  EXPECT_EQ(resolve_no_progress_timeout_ms("s", {Message::user_text(heavy)}, {}), 180000u);
}

TEST(Retry, ReasonAndNoProgressError) {
  auto e = no_progress_error(90000);
  EXPECT_EQ(e.display(), "Stream error: LLM stream made no semantic progress within 90000ms");
  EXPECT_EQ(get_retry_reason(e), "no-progress-timeout");
  EXPECT_EQ(get_retry_reason(LlmError::RequestFailed("HTTP 503: x").with_http_status(503)), "retryable-error");
  // The reason does not say that a retry is allowed: an unauthorized error, which is not
  // retryable, still gets the general reason.
  EXPECT_EQ(get_retry_reason(LlmError::Unauthorized("HTTP 401: x")), "retryable-error");
}

TEST(Retry, LifecycleLine) {
  // The values follow the declaration order of the event's fields, so reordering those fields
  // changes what this builds.
  RetryLifecycleEvent e{"openai-compatible", 2, 4, 1234, "retryable-error", true, 567, "retrying"};
  EXPECT_EQ(format_retry_lifecycle(e),
            "[quorvane-ai:llm-retry] mode=openai-compatible attempt=2 max_attempts=4 backoff_ms=1234 "
            "reason=retryable-error semantic_started=true last_progress_ms=567 outcome=retrying");

  testing::internal::CaptureStderr();
  emit_retry_lifecycle(e);
  // The success event between the two others must leave no trace, so exactly two lines are
  // expected below.
  e.outcome = "success";
  emit_retry_lifecycle(e);
  e.outcome = "failed";
  e.semantic_started = false;
  e.backoff_ms = 0;
  emit_retry_lifecycle(e);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[quorvane-ai:llm-retry] mode=openai-compatible attempt=2 max_attempts=4 backoff_ms=1234 "
            "reason=retryable-error semantic_started=true last_progress_ms=567 outcome=retrying\n"
            "[quorvane-ai:llm-retry] mode=openai-compatible attempt=2 max_attempts=4 backoff_ms=0 "
            "reason=retryable-error semantic_started=false last_progress_ms=567 outcome=failed\n");
}

// The lines go to the installed sink, one call per line; an empty sink restores stderr.
TEST(Retry, LifecycleLineSink) {
  std::vector<std::string> got;
  // The sink copies the line into a string, because the view need not stay valid after the call.
  // It holds a reference to the local vector and must be removed before that vector goes away.
  auto previous = set_retry_line_sink([&got](std::string_view line) { got.emplace_back(line); });
  RetryLifecycleEvent e{"anthropic", 1, 4, 500, "no-progress-timeout", false, 90000, "retrying"};
  emit_retry_lifecycle(e);
  e.outcome = "success";
  emit_retry_lifecycle(e);
  // Restored before the ASSERT below, which returns from the test on failure and would otherwise
  // leave a sink pointing at a destroyed vector.
  set_retry_line_sink(std::move(previous));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0],
            format_retry_lifecycle({"anthropic", 1, 4, 500, "no-progress-timeout", false, 90000, "retrying"}) + "\n");

  set_retry_line_sink(nullptr);
  testing::internal::CaptureStderr();
  e.outcome = "failed";
  emit_retry_lifecycle(e);
  // The formatted text has no line feed; emitting adds it.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), format_retry_lifecycle(e) + "\n");
}

TEST(Retry, SleepWithCancel) {
  base::CancellationToken token;
  sleep_with_cancel(0, token);  // returns at once
  // The thread captures a copy of the token, which shares its state with the one being waited on.
  // The jthread joins on destruction, so it cannot outlive the test.
  std::jthread canceller([token] {
    std::this_thread::sleep_for(milliseconds(50));
    token.cancel();
  });
  sleep_with_cancel(600'000, token);  // would hang the test for ten minutes if cancel were ignored
  EXPECT_TRUE(token.is_cancelled());
  sleep_with_cancel(600'000, token);  // already cancelled: at once
}

}  // namespace
}  // namespace quorvane::ai::retry
