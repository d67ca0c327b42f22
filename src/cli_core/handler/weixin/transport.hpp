// Posting bot API calls. A `WeixinTransportRequest` (built by the pure builders of the runtime and send
// files) goes to a `WeixinTransport`: `HttpWeixinTransport` POSTs it over HTTP(S); `SequenceTransport`
// answers from a scripted list and records what it received, so the poll loop runs without a network.
// Transports never retry and never interpret the service's own error codes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/http.hpp"
#include "cli_core/handler/weixin/types.hpp"

namespace quorvane::cli_core::handler::weixin {

// The outcome of one post: the service's answer, or an error text for the caller to pass on.
using PostResult = std::expected<JsonBox, std::string>;

class WeixinTransport {
 public:
  virtual ~WeixinTransport() = default;
  // Posts one request and waits for its outcome.
  virtual PostResult post(const WeixinTransportRequest& request) = 0;
};

// The real transport. One per method call; nothing is shared between calls.
class HttpWeixinTransport final : public WeixinTransport {
 public:
  // The shortest whole-exchange time-out a post uses: a server-sent long-poll time-out of 0 (or a few
  // ms) would otherwise mean no time-out at all, or a poll that always fails at once.
  static constexpr std::chrono::milliseconds kMinTimeout{1000};
  // The longest one: larger values are clamped so the time-out stays representable.
  static constexpr std::chrono::milliseconds kMaxTimeout{std::chrono::hours(24)};
  // The largest answer body read: the bot API answers small JSON documents (media travel elsewhere), and a
  // server that keeps streaming must not grow the process for as long as the time-out allows.
  static constexpr std::size_t kMaxResponseBytes = 32u * 1024 * 1024;

  explicit HttpWeixinTransport(std::string base_url) : base_url_(std::move(base_url)) {}

  // POSTs `{base_url without trailing "/"}/{endpoint}` with the iLink headers and the body of
  // `transport::build_transport_body`, and returns the parsed JSON answer of a 2xx status. Error texts
  // (endpoint as in the request, never the URL or the token): "invalid Authorization header: {}",
  // "iLink POST {} failed: {}", "iLink POST {} read body failed: {}" (also for a body above
  // kMaxResponseBytes: "response body exceeds {} bytes"), "iLink POST {} HTTP {}: {}" (status with reason
  // phrase, first 200 characters of the body), "iLink POST {} invalid json: {}".
  // A non-empty token is only sent to an https address or to a loopback host over http; redirects are
  // not followed, so the token never reaches another host.
  PostResult post(const WeixinTransportRequest& request) override;

  const std::string& base_url() const { return base_url_; }

 private:
  std::string base_url_;
};

// One scripted answer: a response value or an error text.
struct SequenceTransportStep {
  std::variant<JsonBox, std::string> outcome;
};

class SequenceTransport final : public WeixinTransport {
 public:
  explicit SequenceTransport(std::vector<SequenceTransportStep> steps) : steps_(steps.begin(), steps.end()) {}

  // Records the request, then answers with the next step; "sequence transport exhausted" when none is left.
  PostResult post(const WeixinTransportRequest& request) override;

  const std::vector<WeixinTransportRequest>& requests() const { return requests_; }
  std::size_t remaining() const { return steps_.size(); }

 private:
  std::deque<SequenceTransportStep> steps_;
  std::vector<WeixinTransportRequest> requests_;
};

namespace transport {

// Sent as "base_info" with every object payload.
inline constexpr std::string_view kChannelVersion = "2.2.0";
inline constexpr std::string_view kAppId = "bot";
inline constexpr std::string_view kAppClientVersion = "131584";  // 0x20200

// Content-Type, AuthorizationType, X-WECHAT-UIN (a new random 32-digit hex id per call), iLink-App-Id,
// iLink-App-ClientVersion and, for a non-empty token, "Authorization: Bearer {token}" (token verbatim).
// Fails with "invalid Authorization header: {}" when the token holds a control character.
std::expected<base::http::Headers, std::string> build_transport_headers(const std::string& token);

// The request's payload with "base_info" set (replacing any) when it is an object; other payloads unchanged.
nlohmann::json build_transport_body(const WeixinTransportRequest& request);

// The steps of a `sequence` parameter: each element an object with `response` (any value) or, failing
// that, a string `error`. Errors: "sequence[{}] must be an object",
// "sequence[{}] must include either response or error".
std::expected<std::vector<SequenceTransportStep>, std::string> parse_transport_sequence(const nlohmann::json& elements);

// A failed post: "reconnecting" with one more failure (saturating) and one "retry_scheduled" event whose
// action is "retry:{error}" (first two failures) or "backoff_retry:{error}".
WeixinPollOnceResult apply_transport_error(WeixinRuntimeState state, std::string_view error);

}  // namespace transport

}  // namespace quorvane::cli_core::handler::weixin
