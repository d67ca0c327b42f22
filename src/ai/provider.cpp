/*
 * Builds the provider for a configured kind and runs the call sequence that providers share. The
 * shared stream is a small state machine: nothing is sent until the first pull, which posts the
 * request, and later pulls turn server-sent payloads into events through a folder supplied by the
 * caller. Events pass through a queue that is emptied before the state is looked at, so whatever
 * was queued last still reaches the caller after the call has ended. The blocking form drains such
 * a stream and keeps only its result.
 */
#include "ai/provider.hpp"

#include <cmath>
#include <deque>

#include <nlohmann/json.hpp>

#include "ai/providers/anthropic.hpp"
#include "ai/providers/google.hpp"
#include "ai/providers/openai.hpp"
#include "ai/sse_payloads.hpp"
#include "base/http.hpp"
#include "base/unicode.hpp"

namespace quorvane::ai {

namespace provider {

namespace {
// Indexed by the numeric value of ProviderType, so the order must match the enum: OpenRouter is 3
// and finds "openrouter". A new kind needs its entry at the same position.
constexpr std::string_view kTypeNames[] = {"anthropic",         "openai", "google", "openrouter",
                                           "openai-compatible", "holvern"};
}

std::string_view as_str(ProviderType t) { return kTypeNames[static_cast<std::size_t>(t)]; }

// The match is exact and case-sensitive: "openai" gives OpenAI, while "OpenAI" or an empty string
// gives an empty optional.
std::optional<ProviderType> provider_type_from_str(std::string_view s) {
  for (std::size_t i = 0; i < std::size(kTypeNames); ++i) {
    if (kTypeNames[i] == s) return static_cast<ProviderType>(i);
  }
  return std::nullopt;
}

std::unique_ptr<Provider> create_provider(ProviderConfig config) {
  switch (config.provider_type) {
    case ProviderType::Anthropic:
      return std::make_unique<providers::anthropic::AnthropicProvider>(std::move(config));
    case ProviderType::Google:
      return std::make_unique<providers::google::GoogleProvider>(std::move(config));
    // OpenAI, OpenRouter, OpenAICompatible and Holvern all land here, and so would a new enum
    // value without a case of its own.
    default:
      return std::make_unique<providers::openai::OpenAIProvider>(std::move(config));
  }
}

}  // namespace provider

// A later Done replaces an earlier one, and an Error returns at once, dropping any message already
// kept. Deltas are skipped, so a stream holding nothing else ends in the StreamError below.
std::expected<AssistantMessage, LlmError> Provider::complete(StreamOptions options) const {
  auto s = stream(std::move(options));
  std::optional<AssistantMessage> kept;
  while (auto ev = s->next()) {
    if (auto* done = std::get_if<StreamEvent::Done>(&ev->value)) {
      kept = std::move(done->message);
    } else if (auto* err = std::get_if<StreamEvent::Error>(&ev->value)) {
      return std::unexpected(std::move(err->error));
    }
  }
  if (kept) return std::move(*kept);
  return std::unexpected(LlmError::StreamError(std::string(kNoMessageReceived)));
}

namespace provider::detail {

bool is_valid_header_value(std::string_view v) {
  for (char c : v) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and fail the < 0x20 test;
    // the cast keeps it valid.
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

bool is_valid_header_name(std::string_view n) {
  if (n.empty()) return false;
  for (char c : n) {
    auto b = static_cast<unsigned char>(c);
    bool ok = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// Only the new name is lowered before the comparison, so entries already in the list must be
// lower-case to be found. Putting "X-Key" over "x-key" replaces the value in place and keeps its
// position.
void put_header(std::vector<std::pair<std::string, std::string>>& headers, std::string name, std::string value) {
  name = base::unicode::ascii_lower(name);
  for (auto& h : headers) {
    if (h.first == name) {
      h.second = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

std::string trim_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Widening is exact, so 0.7f goes out as about 0.699999988, not 0.7. JSON has no NaN or infinity,
// hence the null.
Json temperature_json(float t) {
  double d = static_cast<double>(t);
  if (!std::isfinite(d)) return Json(nullptr);
  return Json(d);
}

namespace {

StreamEvent error_event(LlmError e) { return StreamEvent{StreamEvent::Error{std::move(e)}}; }
StreamEvent aborted() { return error_event(LlmError::StreamError(std::string(kRequestAborted))); }

class SseStream final : public EventStream {
 public:
  // Without a caller's token a fresh one is used, so the later checks need no null test.
  SseStream(HttpCall call, std::unique_ptr<PayloadFolder> folder, std::optional<base::CancellationToken> cancel)
      : call_(std::move(call)), folder_(std::move(folder)), token_(cancel ? *cancel : base::CancellationToken()) {}

  std::optional<StreamEvent> next() override {
    while (true) {
      if (!queue_.empty()) {
        StreamEvent ev = std::move(queue_.front());
        queue_.pop_front();
        return ev;
      }
      switch (phase_) {
        case Phase::Start:
          start();
          break;
        case Phase::Reading:
          read_one();
          break;
        case Phase::Ended:
          return std::nullopt;
      }
    }
  }

 private:
  enum class Phase { Start, Reading, Ended };

  // Queues the last event before ending; next() still hands it out because it empties the queue
  // first.
  void end_with(StreamEvent ev) {
    queue_.push_back(std::move(ev));
    response_.reset();  // closes the connection
    phase_ = Phase::Ended;
  }

  void start() {
    // Checked before the call is built, so a token cancelled early means no request is sent.
    if (token_.is_cancelled()) return end_with(aborted());
    base::http::Request req;
    req.method = "POST";
    req.url = std::move(call_.url);
    for (auto& [k, v] : call_.headers) req.headers.push_back({std::move(k), std::move(v)});
    req.body = std::move(call_.body);
    // No request time-out: a stalled call ends through its token (the caller's stall watchdog).
    auto sent = base::http::send(std::move(req), token_);
    if (!sent) {
      // The token is checked as well as the error kind, so a failure that coincides with a
      // cancellation is reported as the abort.
      if (sent.error().kind == base::http::ErrorKind::Cancelled || token_.is_cancelled()) return end_with(aborted());
      return end_with(error_event(LlmError::RequestFailed(sent.error().message)));
    }
    response_.emplace(std::move(*sent));
    auto status = response_->status();
    if (status < 200 || status > 299) {
      LlmError mapped = error::map_http_error(*response_);
      if (token_.is_cancelled()) return end_with(aborted());
      return end_with(error_event(std::move(mapped)));
    }
    // The lambda keeps a pointer into response_, so payloads_ must not be pulled once response_ is
    // reset. Setting Ended at each reset ensures that, as only Reading calls read_one().
    base::http::Response* r = &*response_;
    payloads_.emplace(sse::payloads_from_events([r]() -> std::expected<std::optional<std::string>, sse::PayloadError> {
      auto chunk = r->next_chunk();
      if (!chunk) {
        return std::unexpected(
            sse::PayloadError{chunk.error().message, chunk.error().kind == base::http::ErrorKind::Cancelled});
      }
      return std::move(*chunk);
    }));
    phase_ = Phase::Reading;
  }

  void read_one() {
    if (token_.is_cancelled()) return end_with(aborted());
    auto item = payloads_->next();
    // The payloads ran out without an error, so the folder's final message becomes the Done event.
    if (!item) {
      AssistantMessage message = folder_->finish();
      return end_with(StreamEvent{StreamEvent::Done{std::move(message)}});
    }
    if (!*item) {
      if (item->error().cancelled || token_.is_cancelled()) return end_with(aborted());
      return end_with(error_event(LlmError::StreamError(item->error().message)));
    }
    const sse::SsePayload& p = **item;
    std::vector<StreamEvent> events;
    bool go_on = folder_->on_payload(p.event, p.data, p.id, events);
    for (auto& e : events) queue_.push_back(std::move(e));
    // The folder ended the call itself: its events are already queued, and finish() is not called,
    // so no Done follows.
    if (!go_on) {
      response_.reset();
      phase_ = Phase::Ended;
    }
  }

  HttpCall call_;
  std::unique_ptr<PayloadFolder> folder_;
  base::CancellationToken token_;
  Phase phase_ = Phase::Start;
  std::optional<base::http::Response> response_;
  std::optional<sse::PayloadStream> payloads_;
  std::deque<StreamEvent> queue_;
};

}  // namespace

std::unique_ptr<EventStream> make_sse_stream(HttpCall call, std::unique_ptr<PayloadFolder> folder,
                                             std::optional<base::CancellationToken> cancel) {
  return std::make_unique<SseStream>(std::move(call), std::move(folder), std::move(cancel));
}

}  // namespace provider::detail
}  // namespace quorvane::ai
