/*
 * Builds the headers and body of a bot API call, posts it over HTTP or answers it from a script,
 * and reports failures as error texts. An HTTP post settles address, headers, token rule and
 * time-outs before it sends, then checks the status before it parses JSON; the first step that
 * fails ends it. For the poll loop, such an error text becomes a new runtime state and one event,
 * with the cursor kept so that the next request asks from the same position.
 */
#include "cli_core/handler/weixin/transport.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "ai/error.hpp"
#include "base/cancel.hpp"
#include "base/hash.hpp"
#include "base/json_strict.hpp"
#include "base/unicode.hpp"

namespace quorvane::cli_core::handler::weixin {

using nlohmann::json;
namespace http = base::http;

namespace {

constexpr std::size_t kBodyExcerptChars = 200;

// A new X-WECHAT-UIN value: a random UUID v4 as 32 lower-case hex digits.
std::string new_uin() {
  // std::remove only shifts the kept characters forward, so erase must cut the tail: 36 characters
  // less four hyphens leave 32.
  std::string id = base::uuid_v4();
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  return id;
}

// Refuses line breaks, which would end the header early, but lets tabs and UTF-8 bytes through.
// Without the unsigned cast, a byte such as 0xE4 would be negative where char is signed and would
// be refused as below 0x20.
bool valid_header_value(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

std::string post_error(std::string_view endpoint, std::string_view what, std::string_view detail) {
  std::string text = "iLink POST ";
  text += endpoint;
  text += ' ';
  text += what;
  text += ": ";
  text += detail;
  return text;
}

}  // namespace

namespace transport {

std::expected<http::Headers, std::string> build_transport_headers(const std::string& token) {
  http::Headers headers = {
      {"Content-Type", "application/json"},
      {"AuthorizationType", "ilink_bot_token"},
      {"X-WECHAT-UIN", new_uin()},
      {"iLink-App-Id", std::string(kAppId)},
      {"iLink-App-ClientVersion", std::string(kAppClientVersion)},
  };
  if (!token.empty()) {
    std::string value = "Bearer " + token;
    if (!valid_header_value(value)) {
      return std::unexpected(std::string("invalid Authorization header: failed to parse header value"));
    }
    headers.push_back({"Authorization", std::move(value)});
  }
  return headers;
}

json build_transport_body(const WeixinTransportRequest& request) {
  // Works on a copy, so the caller's request keeps its payload.
  json body = *request.payload;
  // Without the object test, setting a member would throw on an array or string and would turn
  // null into an object.
  if (body.is_object()) body["base_info"] = json{{"channel_version", kChannelVersion}};
  return body;
}

std::expected<std::vector<SequenceTransportStep>, std::string> parse_transport_sequence(const json& elements) {
  std::vector<SequenceTransportStep> steps;
  // Anything but an array counts as an empty script, not as an error.
  if (!elements.is_array()) return steps;
  std::size_t i = 0;
  for (const json& e : elements) {
    if (!e.is_object()) return std::unexpected("sequence[" + std::to_string(i) + "] must be an object");
    // Only the presence of the key is tested, so a null response is a valid answer, and response
    // wins when error is there too.
    if (auto r = e.find("response"); r != e.end()) {
      steps.push_back({JsonBox(*r)});
    } else if (auto err = e.find("error"); err != e.end() && err->is_string()) {
      steps.push_back({err->get<std::string>()});
    } else {
      return std::unexpected("sequence[" + std::to_string(i) + "] must include either response or error");
    }
    ++i;
  }
  return steps;
}

WeixinPollOnceResult apply_transport_error(WeixinRuntimeState state, std::string_view error) {
  state.status = RuntimeStatus::Reconnecting;
  // Wrapping to 0 would make a long outage look like a new one and bring back the "retry:" action.
  if (state.consecutive_failures < std::numeric_limits<std::uint32_t>::max()) ++state.consecutive_failures;
  // Tests the count after the increase: a state that comes in with 2 failures leaves with 3 and
  // gets "backoff_retry:".
  std::string action = state.consecutive_failures < 3 ? "retry:" : "backoff_retry:";
  action += error;
  WeixinRuntimeEvent event;
  event.kind = RuntimeEventKind::RetryScheduled;
  event.status = RuntimeStatus::Reconnecting;
  event.action = std::move(action);
  // Copied before the state is moved into the result; afterwards its cursor would be moved-from.
  event.cursor = state.cursor;
  event.timeout_ms = state.timeout_ms;
  event.consecutive_failures = state.consecutive_failures;
  return {std::move(state), {std::move(event)}};
}

}  // namespace transport

PostResult HttpWeixinTransport::post(const WeixinTransportRequest& request) {
  const std::string& endpoint = request.endpoint;
  // A base address ending in "/base//" loses both slashes and gets one back, giving "/base/"
  // before the endpoint.
  std::string url = base_url_;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += '/';
  url += endpoint;

  auto headers = transport::build_transport_headers(request.token);
  if (!headers) return std::unexpected(headers.error());
  // The bot token never travels in clear text to a host other than this machine.
  if (!request.token.empty() && !http::is_https_or_loopback(url)) {
    return std::unexpected(
        post_error(endpoint, "failed", "the bot token is only sent to an https address or a loopback host"));
  }

  using std::chrono::milliseconds;
  // Compares while still unsigned. Cast first, a huge value such as 2^64-1 would turn negative,
  // and the clamp would raise it to one second instead of lowering it to a day.
  auto wanted = request.timeout_ms > static_cast<std::uint64_t>(kMaxTimeout.count())
                    ? kMaxTimeout
                    : milliseconds(static_cast<milliseconds::rep>(request.timeout_ms));
  // The floor takes effect here: 0 becomes 1000 ms, while 15000 passes unchanged.
  milliseconds total = std::clamp(wanted, kMinTimeout, kMaxTimeout);

  http::Request req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers = std::move(*headers);
  req.body = base::json::dump_compact(transport::build_transport_body(request));
  // Keeps the connect limit from exceeding the limit of the whole exchange.
  req.timeouts.connect = std::min(total, req.timeouts.connect);
  req.timeouts.total = total;
  req.follow_redirects = false;

  // The weixin methods are not cancellable: the time-out is the only bound.
  base::CancellationToken never;
  auto response = http::send(std::move(req), never);
  if (!response) return std::unexpected(post_error(endpoint, "failed", response.error().message));
  auto raw = response->read_all(kMaxResponseBytes);
  if (!raw) return std::unexpected(post_error(endpoint, "read body failed", raw.error().message));
  std::string text = ai::error::decode_body_text(*raw, http::find_header(response->headers(), "content-type"));

  std::uint16_t status = response->status();
  // Checked before parsing, so an error page that is not JSON is still reported with its status
  // and an excerpt.
  if (status < 200 || status > 299) {
    std::string message = "iLink POST " + endpoint + " HTTP " + std::to_string(status) + ' ';
    message += http::reason_phrase(status);
    message += ": ";
    message += base::unicode::take_chars(text, kBodyExcerptChars);
    return std::unexpected(std::move(message));
  }
  auto parsed = base::json::parse(text);
  if (!parsed) return std::unexpected(post_error(endpoint, "invalid json", parsed.error().message));
  return JsonBox(std::move(*parsed));
}

PostResult SequenceTransport::post(const WeixinTransportRequest& request) {
  // Recorded before the check for remaining steps, so a post that finds the script exhausted is
  // listed too.
  requests_.push_back(request);
  if (steps_.empty()) return std::unexpected(std::string("sequence transport exhausted"));
  // Moved out first because pop_front destroys the element; the value or error is then moved from
  // this local step.
  SequenceTransportStep step = std::move(steps_.front());
  steps_.pop_front();
  if (auto* value = std::get_if<JsonBox>(&step.outcome)) return std::move(*value);
  return std::unexpected(std::move(std::get<std::string>(step.outcome)));
}

}  // namespace quorvane::cli_core::handler::weixin
