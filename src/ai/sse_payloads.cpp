/*
 * Turns body chunks into payloads on demand: next hands out a queued event if there is one, and
 * otherwise pulls a chunk, parses it and queues what it completed. A failure is held back until
 * the queue is empty, so finished events come first. Once ended_ is set, the body is not called
 * again.
 */
#include "ai/sse_payloads.hpp"

#include "base/unicode.hpp"

#include <string>
#include <vector>

namespace quorvane::ai::sse {

bool is_done_marker(std::string_view data) {
  // Event data is valid UTF-8 (the parser checks it), as the trim requires.
  return base::unicode::trim(data) == "[DONE]";
}

std::optional<std::expected<SsePayload, PayloadError>> PayloadStream::next() {
  while (!ended_) {
    if (!ready_.empty()) {
      base::sse::Event ev = std::move(ready_.front());
      ready_.pop_front();
      if (is_done_marker(ev.data)) {
        ended_ = true;  // the rest of the body is not read
        return std::nullopt;
      }
      // Written as a subtraction so the sum cannot overflow; data_bytes_ stays at or below the
      // limit, so it cannot wrap either. Data that lands exactly on the limit still passes.
      if (ev.data.size() > kMaxStreamDataBytes - data_bytes_) {
        ended_ = true;
        return std::unexpected(PayloadError{
            "event data in event stream exceeds " + std::to_string(kMaxStreamDataBytes) + " bytes in total", false});
      }
      data_bytes_ += ev.data.size();
      return SsePayload{std::move(ev.event), std::move(ev.data), std::move(ev.id), ev.retry};
    }
    if (pending_error_) {
      // Reported after every event that completed before the failure.
      ended_ = true;
      return std::unexpected(std::move(*pending_error_));
    }
    if (body_done_) {
      ended_ = true;
      return std::nullopt;
    }
    auto chunk = body_();
    if (!chunk) {
      pending_error_ = std::move(chunk.error());
      continue;
    }
    std::vector<base::sse::Event> events;
    std::expected<void, std::string> parsed;
    if (!*chunk) {
      body_done_ = true;
      parsed = parser_.finish(events);
    } else {
      parsed = parser_.feed(**chunk, events);
    }
    // Queued before the parse result is checked, because one chunk may complete events and then
    // fail.
    for (auto& e : events) ready_.push_back(std::move(e));
    if (!parsed) {
      pending_error_ = PayloadError{parsed.error(), false};
      body_done_ = true;
    }
  }
  return std::nullopt;
}

PayloadStream payloads_from_events(BodySource body) { return PayloadStream(std::move(body)); }

}  // namespace quorvane::ai::sse
