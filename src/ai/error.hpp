#pragma once
// Errors of a model call, and the mapping of HTTP error responses onto them.
//
// An error built from an HTTP error response carries the response's status and the server's retry
// hint as fields (`http_status`, `retry_after_ms`), which is what the retry policy reads first; the same
// values are also written into the display text, and for errors without those fields (a service's error
// inside a stream, a client text) the policy reads the "HTTP nnn" and "retry-after-ms=" of that text.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel.hpp"
#include "base/http.hpp"

namespace quorvane::ai {

class LlmError {
 public:
  enum class Kind : std::uint8_t {
    RequestFailed,    // "HTTP request failed: {}"
    ParseError,       // "Failed to parse response: {}"
    StreamError,      // "Stream error: {}"
    Unauthorized,     // "Unauthorized: {}"
    RateLimited,      // "Rate limited: {}"
    ContextOverflow,  // "Context window overflow: {}"
  };

  LlmError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  // Constructors named after the variants.
  static LlmError RequestFailed(std::string m) { return {Kind::RequestFailed, std::move(m)}; }
  static LlmError ParseError(std::string m) { return {Kind::ParseError, std::move(m)}; }
  static LlmError StreamError(std::string m) { return {Kind::StreamError, std::move(m)}; }
  static LlmError Unauthorized(std::string m) { return {Kind::Unauthorized, std::move(m)}; }
  static LlmError RateLimited(std::string m) { return {Kind::RateLimited, std::move(m)}; }
  static LlmError ContextOverflow(std::string m) { return {Kind::ContextOverflow, std::move(m)}; }

  // The same error marked as the answer to an HTTP response with `status`, and the server's retry
  // hint in milliseconds when the response gave one. The message is left as it is.
  LlmError with_http_status(std::uint16_t status, std::optional<std::uint64_t> retry_after_ms = std::nullopt) && {
    http_status_ = status;
    retry_after_ms_ = retry_after_ms;
    return std::move(*this);
  }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // The status of the HTTP error response this error reports; none for every other failure.
  std::optional<std::uint16_t> http_status() const { return http_status_; }
  // The server's retry hint of that response, in milliseconds, unbounded; none without one.
  std::optional<std::uint64_t> retry_after_ms() const { return retry_after_ms_; }

  // The variant's prefix followed by the message, e.g. "Stream error: Request aborted".
  std::string display() const;
  // The variant's name and the message as a quoted, escaped string: `StreamError("Request aborted")`.
  std::string debug() const;

  bool operator==(const LlmError&) const = default;

 private:
  Kind kind_;
  std::string message_;
  std::optional<std::uint16_t> http_status_;
  std::optional<std::uint64_t> retry_after_ms_;
};

// Message of a call whose cancellation token fired.
inline constexpr std::string_view kRequestAborted = "Request aborted";
// Message of `complete` when the stream ended without a final answer.
inline constexpr std::string_view kNoMessageReceived = "No message received";

namespace error {

// Reads the server's retry hint, in milliseconds: "retry-after-ms" (an unsigned decimal number,
// used unchanged), else "retry-after" (seconds, or an HTTP date in the future). Malformed values
// count as absent. `now` is the wall-clock time that a date is measured from.
std::optional<std::uint64_t> extract_retry_after_ms(const base::http::Headers& headers,
                                                    std::chrono::system_clock::time_point now);
std::optional<std::uint64_t> extract_retry_after_ms(const base::http::Headers& headers);

// Parses an HTTP date in any of its three forms (IMF-fixdate, RFC 850, asctime).
std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text);

// The most of an error response's body that is read; a longer body is cut there.
inline constexpr std::size_t kMaxErrorBodyBytes = 1024 * 1024;

// Builds the error of a response whose status is outside 2xx: "HTTP {} retry-after-ms={}: {}" or
// "HTTP {}: {}" with the status, the hint and the body as text; 401/403 give Unauthorized,
// 429 RateLimited, everything else RequestFailed. The status and the hint are also set as the
// error's fields. Reading the body stops when the token the request was sent with fires (a body
// that cannot be read counts as empty). A body longer than `kMaxErrorBodyBytes` is not read past
// that: its first part is the text, followed by " (response body exceeds {} bytes, the rest was not
// read)". Never fails.
LlmError map_http_error(base::http::Response& response);

// The same from a status, headers and the raw body bytes.
LlmError map_http_error(std::uint16_t status, const base::http::Headers& headers, std::string_view body,
                        std::chrono::system_clock::time_point now);

// Decodes a response body to UTF-8 text as HTTP clients do: a byte-order mark selects UTF-8,
// UTF-16BE or UTF-16LE; otherwise the charset of `content_type`, UTF-8 when missing or unknown.
// Malformed sequences become U+FFFD.
std::string decode_body_text(std::string_view body, std::optional<std::string_view> content_type);

}  // namespace error
}  // namespace quorvane::ai
