#include "ai/retry.hpp"

#include <array>
#include <cstdio>
#include <limits>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json_strict.hpp"
#include "base/unicode.hpp"

namespace quorvane::ai::retry {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::string unicode_lower(const std::string& text) { return base::unicode::to_lower(text); }

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

constexpr std::array<std::string_view, 9> kNotRetryable = {
    "invalid api key", "unauthorized", "forbidden",       "authentication",    "permission denied",
    "invalid request", "bad request",  "model not found", "request_too_large",
};

constexpr std::array<std::string_view, 17> kRetryable = {
    "fetch failed",
    "connection error",
    "connection reset",
    "connection refused",
    "connection was closed",
    "err_stream_premature_close",
    "network connection lost",
    "net::err_",
    "server disconnected",
    "socket connection was closed",
    "socket hang up",
    "unexpected eof",
    "incomplete chunked read",
    "no semantic progress",
    "timeout",
    "timed out",
    "connection closed before message completed",
};

// Three bytes as an unsigned number: three digits, or "+" and two digits.
std::optional<unsigned> read_status(std::string_view s) {
  if (s.size() != 3) return std::nullopt;
  std::size_t i = s[0] == '+' ? 1 : 0;
  unsigned v = 0;
  for (; i < 3; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return v;
}

// An error that did not come from the HTTP error mapping (a service's error inside the stream, a
// client text) carries no typed status: the first "HTTP nnn" of its display text stands for one.
std::optional<unsigned> status_in_text(const std::string& text) {
  for (std::size_t pos = text.find("HTTP "); pos != std::string::npos; pos = text.find("HTTP ", pos + 1)) {
    if (text.size() - (pos + 5) < 3) continue;
    if (auto status = read_status(std::string_view(text).substr(pos + 5, 3))) return status;
  }
  return std::nullopt;
}

// Likewise the first "retry-after-ms=" of the display text and the digits right after it, when the
// error carries no typed hint; nullopt when there are no digits or they overflow.
std::optional<std::uint64_t> hint_in_text(const std::string& text) {
  constexpr std::string_view kMarker = "retry-after-ms=";
  const auto pos = text.find(kMarker);
  if (pos == std::string::npos) return std::nullopt;
  std::uint64_t v = 0;
  bool any = false;
  for (std::size_t i = pos + kMarker.size(); i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    any = true;
    auto d = static_cast<std::uint64_t>(text[i] - '0');
    if (v > (kMax - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (!any) return std::nullopt;
  return v;
}

// The default sink: the whole line in one write to stderr, flushed at once.
void write_to_stderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Where the diagnostic lines go.
std::mutex sink_mutex;
RetryLineSink line_sink = write_to_stderr;

}  // namespace

std::uint64_t no_progress_timeout_for_size(std::size_t json_bytes) {
  std::size_t tokens = json_bytes / 4;
  if (tokens > 100000) return 300000;
  if (tokens > 50000) return 180000;
  return 90000;
}

std::uint64_t resolve_no_progress_timeout_ms(const std::optional<std::string>& system,
                                             const std::vector<Message>& messages,
                                             const std::vector<ToolSchema>& tools) {
  nlohmann::json body = nlohmann::json::object();
  body["system"] = system ? nlohmann::json(*system) : nlohmann::json(nullptr);
  body["messages"] = serialize(messages);
  body["tools"] = serialize(tools);
  return no_progress_timeout_for_size(base::json::dump_compact(body).size());
}

RetryPolicy resolve_retry_policy(const std::optional<std::string>& system, const std::vector<Message>& messages,
                                 const std::vector<ToolSchema>& tools) {
  RetryPolicy p;
  p.no_progress_timeout_ms = resolve_no_progress_timeout_ms(system, messages, tools);
  return p;
}

bool is_retryable_llm_error(const LlmError& error) {
  const std::string text = error.display();
  const std::string lower = unicode_lower(text);
  if (contains(lower, "request aborted") || contains(lower, "the operation was aborted")) return false;

  // A status decides alone: the response's own, else one written in the text.
  std::optional<unsigned> status = error.http_status();
  if (!status) status = status_in_text(text);
  if (status) return *status == 408 || *status == 409 || *status == 429 || *status >= 500;
  for (auto k : kNotRetryable)
    if (contains(lower, k)) return false;
  for (auto k : kRetryable)
    if (contains(lower, k)) return true;
  return false;
}

std::uint64_t compute_retry_delay_ms(std::uint32_t attempt, const LlmError& error, const RetryPolicy& policy,
                                     std::chrono::system_clock::time_point now) {
  // The server's hint, when it named one of at most a minute: the response's header, else one written
  // in the text (a body or a stream error may carry it).
  std::optional<std::uint64_t> hint = error.retry_after_ms();
  if (!hint) hint = hint_in_text(error.display());
  if (hint && *hint <= 60000) return *hint;

  std::uint32_t exp = attempt == 0 ? 0 : attempt - 1;
  std::uint64_t factor = exp >= 64 ? kMax : (std::uint64_t{1} << exp);
  std::uint64_t exponential =
      (factor != 0 && policy.base_delay_ms > kMax / factor) ? kMax : policy.base_delay_ms * factor;
  std::uint64_t capped = std::min(exponential, policy.max_delay_ms);

  double f = 0.0;
  auto since_epoch = now.time_since_epoch();
  if (since_epoch.count() >= 0) {
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() % 1'000'000'000;
    f = static_cast<double>(nanos % 1'000'000) / 1'000'000.0;
  }
  double jitter_d = static_cast<double>(capped) * 0.25 * f;
  std::uint64_t jitter = jitter_d <= 0                        ? 0
                         : jitter_d >= 18446744073709551615.0 ? kMax
                                                              : static_cast<std::uint64_t>(jitter_d);
  return capped > kMax - jitter ? kMax : capped + jitter;
}

std::uint64_t compute_retry_delay_ms(std::uint32_t attempt, const LlmError& error, const RetryPolicy& policy) {
  return compute_retry_delay_ms(attempt, error, policy, std::chrono::system_clock::now());
}

std::string_view get_retry_reason(const LlmError& error) {
  return contains(unicode_lower(error.display()), "no semantic progress") ? "no-progress-timeout" : "retryable-error";
}

LlmError no_progress_error(std::uint64_t timeout_ms) {
  return LlmError::StreamError("LLM stream made no semantic progress within " + std::to_string(timeout_ms) + "ms");
}

std::string format_retry_lifecycle(const RetryLifecycleEvent& e) {
  return "[quorvane-ai:llm-retry] mode=" + e.mode + " attempt=" + std::to_string(e.attempt) +
         " max_attempts=" + std::to_string(e.max_attempts) + " backoff_ms=" + std::to_string(e.backoff_ms) +
         " reason=" + e.reason + " semantic_started=" + (e.semantic_started ? "true" : "false") +
         " last_progress_ms=" + std::to_string(e.last_progress_ms) + " outcome=" + e.outcome;
}

void emit_retry_lifecycle(const RetryLifecycleEvent& event) {
  if (event.outcome == "success") return;
  std::string line = format_retry_lifecycle(event) + "\n";
  std::lock_guard lock(sink_mutex);
  line_sink(line);
}

RetryLineSink set_retry_line_sink(RetryLineSink sink) {
  std::lock_guard lock(sink_mutex);
  return std::exchange(line_sink, sink ? std::move(sink) : RetryLineSink(write_to_stderr));
}

void sleep_with_cancel(std::uint64_t ms, const base::CancellationToken& cancel) {
  if (ms == 0) return;
  auto capped = std::min<std::uint64_t>(ms, std::uint64_t{1} << 40);  // far beyond any real delay
  base::sleep_with_cancel(cancel, std::chrono::milliseconds(static_cast<std::int64_t>(capped)));
}

}  // namespace quorvane::ai::retry
