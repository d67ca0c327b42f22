#pragma once
// Incremental server-sent-events parser (the event-stream interpretation of the HTML standard).
//
// Bytes are fed in arbitrary chunks; complete events come out in order. Lines end with LF, CR or
// CRLF (a CR at the end of one chunk followed by LF at the start of the next is one line end).
// Lines that begin with ':' are comments. A blank line dispatches the collected event only when
// at least one "data" line was seen; the event type defaults to "message"; the last event id
// persists across events until another "id" line replaces it. A byte-order mark at the very start
// is dropped. The body must be valid UTF-8: the check runs incrementally, so a multi-byte
// character split across chunks is accepted, and the first invalid byte is reported as an error
// after every event completed before it has been delivered.
//
// Memory is bounded: one line (without its line end) may hold at most `Limits::max_line` bytes and
// the data of one event at most `Limits::max_event_data` bytes. A stream that goes past either
// fails as soon as the excess arrives (not at the line end, which may never come), again after the
// events completed before it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::base::sse {

struct Event {
  std::string event;                               // "message" when the block named no type
  std::string data;                                // data lines joined by "\n", untrimmed
  std::string id;                                  // last event id in effect
  std::optional<std::chrono::milliseconds> retry;  // "retry" field of this block, if any

  bool operator==(const Event&) const = default;
};

// Incremental UTF-8 validity check that carries partial sequences across chunks.
class Utf8Validator {
 public:
  // Returns the number of leading bytes of `chunk` that are valid so far (a trailing incomplete
  // sequence counts as valid); less than chunk.size() means an invalid byte at that offset.
  std::size_t feed(std::string_view chunk);
  // True when the input so far ends on a character boundary.
  bool complete() const { return need_ == 0; }
  // Total bytes accepted so far (for error positions).
  std::uint64_t offset() const { return offset_; }

 private:
  int need_ = 0;                         // continuation bytes still expected
  unsigned char lo_ = 0x80, hi_ = 0xBF;  // allowed range of the next continuation byte
  std::uint64_t offset_ = 0;
};

// Default bounds, generous enough for a tool call whose arguments run to megabytes in one event.
inline constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxEventDataBytes = 16 * 1024 * 1024;

struct Limits {
  std::size_t max_line = kMaxLineBytes;             // bytes of one line, its line end not counted
  std::size_t max_event_data = kMaxEventDataBytes;  // bytes of one event's joined data
};

class Parser {
 public:
  Parser() = default;
  explicit Parser(Limits limits) : limits_(limits) {}

  // Parses one chunk and appends the events it completes to `out`. On invalid UTF-8 or a line or
  // event past its limit, the events completed before the fault are still appended and the error
  // text is returned; the parser must not be fed again after an error.
  std::expected<void, std::string> feed(std::string_view chunk, std::vector<Event>& out);

  // End of body: a final line ended by a lone CR has already counted; an event block that no
  // blank line closed is discarded. Reports a truncated UTF-8 sequence at the end.
  std::expected<void, std::string> finish(std::vector<Event>& out);

  // Last event id seen so far (persists across events).
  const std::string& last_event_id() const { return last_id_; }

 private:
  // Both return false (with `error_` set) when a limit is exceeded.
  bool process_line(std::string_view line, std::vector<Event>& out);
  bool consume(std::string_view bytes, std::vector<Event>& out);
  bool line_too_long();

  Limits limits_;
  std::string error_;
  Utf8Validator utf8_;
  std::string line_;
  bool skip_lf_ = false;  // the previous chunk ended with CR
  bool bom_checked_ = false;
  std::string bom_buf_;  // first bytes until the BOM question is settled
  bool failed_ = false;

  std::string event_type_;
  std::string data_;
  bool has_data_ = false;
  std::string last_id_;
  std::optional<std::chrono::milliseconds> retry_;
};

}  // namespace quorvane::base::sse
