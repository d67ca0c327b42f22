#pragma once
// Server-sent-event payloads of a streaming model response.
//
// `sse::payloads_from_events` reads a response body through the event-stream parser and yields one
// `SsePayload` per event, stopping at an event whose data is "[DONE]" (surrounding white space
// ignored) and surfacing a body failure (transport error, invalid UTF-8, a line or event past the
// parser's size limits, or event data past `kMaxStreamDataBytes` in total) once, as its last item.
// It is lazy: nothing is read from the body before the first `next()`.

#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "base/sse.hpp"

namespace quorvane::ai::sse {

struct SsePayload {
  std::string event;  // "message" when the event named none
  std::string data;   // untrimmed
  std::string id;     // last event id in effect
  std::optional<std::chrono::milliseconds> retry;

  bool operator==(const SsePayload&) const = default;
};

// Bound on the event data of one response, all its events together. Every byte of an answer (its text,
// thinking and tool-call arguments) comes from event data, and the stream's wrapping of each piece (one
// event per few tokens, a few hundred bytes each) keeps even a 128k-token answer far below it; a server
// that streams without end fails here instead of growing the answer without bound.
inline constexpr std::size_t kMaxStreamDataBytes = 128 * 1024 * 1024;

// A failure of the body: the HTTP client's description, or the parser's (invalid UTF-8, a line or
// event past its limit).
struct PayloadError {
  std::string message;
  bool cancelled = false;  // the transfer ended because its cancellation token fired

  bool operator==(const PayloadError&) const = default;
};

// Supplies the next piece of the body; an empty optional at its end.
using BodySource = std::function<std::expected<std::optional<std::string>, PayloadError>()>;

class PayloadStream {
 public:
  explicit PayloadStream(BodySource body) : body_(std::move(body)) {}

  // The next payload or error item; an empty optional once the stream has ended. After an error
  // item or "[DONE]" nothing more is read and only empty optionals follow.
  std::optional<std::expected<SsePayload, PayloadError>> next();

 private:
  BodySource body_;
  base::sse::Parser parser_;
  std::deque<base::sse::Event> ready_;
  std::optional<PayloadError> pending_error_;
  bool ended_ = false;
  bool body_done_ = false;
  std::size_t data_bytes_ = 0;  // event data handed out so far
};

PayloadStream payloads_from_events(BodySource body);

// True when `data`, with Unicode White_Space removed from both ends, is exactly "[DONE]".
bool is_done_marker(std::string_view data);

}  // namespace quorvane::ai::sse
