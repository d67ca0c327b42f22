/*
 * Turns a byte stream into server-sent events in stages. Parser::feed takes the valid UTF-8 prefix
 * of a chunk, settles the byte-order mark and passes the rest to consume, which cuts it into lines
 * for process_line; that fills the pending event and appends it to `out` at a blank line. Open
 * characters, lines and blocks stay in members between calls, so chunk borders do not change the
 * result. The first error is final, and finish belongs after the last chunk, since it drops
 * whatever is still open.
 */
#include "base/sse.hpp"

#include <cstring>
#include <limits>

namespace quorvane::base::sse {

std::size_t Utf8Validator::feed(std::string_view chunk) {
  std::size_t i = 0;
  for (; i < chunk.size(); ++i) {
    if (need_ == 0) {
      // Fast path: skip runs of ASCII eight bytes at a time.
      while (i + 8 <= chunk.size()) {
        std::uint64_t word;
        std::memcpy(&word, chunk.data() + i, 8);
        // A set top bit in one of the eight bytes means non-ASCII, which is left to the per-byte
        // code below.
        if ((word & 0x8080808080808080ull) != 0) break;
        i += 8;
      }
      // The skip can land exactly on the end, where chunk[i] would be out of range.
      if (i >= chunk.size()) break;
    }
    auto b = static_cast<unsigned char>(chunk[i]);
    if (need_ > 0) {
      // i stays on the offending byte, so the result counts only the bytes before it.
      if (b < lo_ || b > hi_) break;
      // Only the byte right after the lead can have a narrowed range; later ones take the full
      // one.
      lo_ = 0x80;
      hi_ = 0xBF;
      --need_;
      continue;
    }
    if (b < 0x80) continue;
    // C0 and C1 fall through to the last branch, as they could only start overlong forms of ASCII.
    if (b >= 0xC2 && b <= 0xDF) {
      need_ = 1;
    } else if (b == 0xE0) {
      // E0 followed by less than A0 would be an overlong form of a two-byte character.
      need_ = 2, lo_ = 0xA0;
    } else if (b == 0xED) {
      need_ = 2, hi_ = 0x9F;  // no surrogates
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      need_ = 2;
    } else if (b == 0xF0) {
      need_ = 3, lo_ = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      need_ = 3;
    } else if (b == 0xF4) {
      // F4 followed by 90 or more would lie beyond U+10FFFF.
      need_ = 3, hi_ = 0x8F;
    } else {
      break;
    }
  }
  offset_ += i;
  return i;
}

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string invalid_utf8_text(std::uint64_t offset) {
  return "invalid UTF-8 in event stream at byte " + std::to_string(offset);
}

}  // namespace

std::expected<void, std::string> Parser::feed(std::string_view chunk, std::vector<Event>& out) {
  if (failed_) return std::unexpected(std::string("event stream already failed"));
  std::size_t valid = utf8_.feed(chunk);
  std::string_view good = chunk.substr(0, valid);

  if (!bom_checked_) {
    // Hold back the first bytes until it is clear whether they are a byte-order mark.
    bom_buf_.append(good);
    std::size_t n = std::min(bom_buf_.size(), kBom.size());
    // Waits only while the held bytes are a proper prefix of the mark and the chunk had no invalid
    // byte: EF and BB arriving singly return here, and the third byte decides.
    if (bom_buf_.compare(0, n, kBom.substr(0, n)) == 0 && bom_buf_.size() < kBom.size() && valid == chunk.size()) {
      return {};
    }
    bom_checked_ = true;
    std::string held = std::move(bom_buf_);
    bom_buf_.clear();
    std::string_view rest = held;
    if (rest.starts_with(kBom)) rest.remove_prefix(kBom.size());
    if (!consume(rest, out)) {
      failed_ = true;
      return std::unexpected(error_);
    }
  } else if (!consume(good, out)) {
    failed_ = true;
    return std::unexpected(error_);
  }

  // Comes after consume, so events completed by the valid prefix are delivered first, and a limit
  // exceeded in that prefix is the error reported.
  if (valid < chunk.size()) {
    failed_ = true;
    return std::unexpected(invalid_utf8_text(utf8_.offset()));
  }
  return {};
}

std::expected<void, std::string> Parser::finish(std::vector<Event>& out) {
  if (failed_) return std::unexpected(std::string("event stream already failed"));
  if (!bom_checked_) {
    bom_checked_ = true;
    std::string held = std::move(bom_buf_);
    // A body that ended after EF or EF BB is not consumed; the completeness check below reports
    // it. An empty body passes both.
    if (held != kBom.substr(0, held.size()) && !consume(held, out)) {
      failed_ = true;
      return std::unexpected(error_);
    }
  }
  if (!utf8_.complete()) {
    failed_ = true;
    return std::unexpected("incomplete UTF-8 sequence at end of event stream (byte " + std::to_string(utf8_.offset()) +
                           ")");
  }
  // An unterminated last line and an unclosed event block are dropped.
  line_.clear();
  data_.clear();
  has_data_ = false;
  event_type_.clear();
  retry_.reset();
  return {};
}

bool Parser::line_too_long() {
  error_ = "line in event stream exceeds " + std::to_string(limits_.max_line) + " bytes";
  return false;
}

bool Parser::consume(std::string_view bytes, std::vector<Event>& out) {
  std::size_t i = 0;
  // An empty chunk leaves skip_lf_ set, so an LF arriving after it still belongs to the CR.
  if (skip_lf_ && !bytes.empty()) {
    if (bytes[0] == '\n') i = 1;
    skip_lf_ = false;
  }
  while (i < bytes.size()) {
    // line_ never holds more than max_line bytes, so the subtraction below cannot wrap.
    std::size_t end = i;
    while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r') ++end;
    // Checked before anything is kept, so a line that never ends holds at most the limit.
    if (end - i > limits_.max_line - line_.size()) return line_too_long();
    if (end == bytes.size()) {
      line_.append(bytes.substr(i));
      return true;
    }
    std::string_view piece = bytes.substr(i, end - i);
    // A line that lies wholly in this chunk is parsed in place, without a copy.
    if (line_.empty()) {
      if (!process_line(piece, out)) return false;
    } else {
      line_.append(piece);
      std::string line = std::move(line_);
      line_.clear();
      if (!process_line(line, out)) return false;
    }
    if (bytes[end] == '\r') {
      if (end + 1 < bytes.size()) {
        i = end + 1 + (bytes[end + 1] == '\n' ? 1 : 0);
      } else {
        skip_lf_ = true;  // the LF of this CRLF may arrive in the next chunk
        i = end + 1;
      }
    } else {
      i = end + 1;
    }
  }
  return true;
}

bool Parser::process_line(std::string_view line, std::vector<Event>& out) {
  if (line.empty()) {
    if (has_data_) {
      Event ev;
      ev.event = event_type_.empty() ? std::string("message") : event_type_;
      ev.data = std::move(data_);
      ev.id = last_id_;
      ev.retry = retry_;
      out.push_back(std::move(ev));
    }
    // Reset even when nothing was dispatched, so a block without data cannot pass its type or
    // retry on. last_id_ is kept.
    data_.clear();
    has_data_ = false;
    event_type_.clear();
    retry_.reset();
    return true;
  }
  if (line.front() == ':') return true;  // comment

  std::string_view field = line;
  std::string_view value;
  if (auto colon = line.find(':'); colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }

  if (field == "event") {
    event_type_.assign(value);
  } else if (field == "data") {
    // The joining newline counts: with a limit of 10, "1234" then "12345" needs 4 + 1 + 5 = 10 and
    // still fits.
    std::size_t added = value.size() + (has_data_ ? 1 : 0);
    if (added > limits_.max_event_data - data_.size()) {
      error_ = "event data in event stream exceeds " + std::to_string(limits_.max_event_data) + " bytes";
      return false;
    }
    if (has_data_) data_.push_back('\n');
    data_.append(value);
    has_data_ = true;
  } else if (field == "id") {
    // An id containing NUL leaves the former id in place, while an empty value clears it.
    if (value.find('\0') == std::string_view::npos) last_id_.assign(value);
  } else if (field == "retry") {
    if (value.empty()) return true;
    std::uint64_t ms = 0;
    for (char c : value) {
      // One non-digit drops the whole field, and an earlier retry of the same block stays.
      if (c < '0' || c > '9') return true;
      auto digit = static_cast<std::uint64_t>(c - '0');
      constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      // Tested before multiplying, so the value saturates at kMax instead of wrapping; further
      // digits keep it there, and the cast below always fits.
      ms = ms > (kMax - digit) / 10 ? kMax : ms * 10 + digit;
    }
    retry_ = std::chrono::milliseconds(static_cast<std::int64_t>(ms));
  }
  // Unknown fields are ignored.
  return true;
}

}  // namespace quorvane::base::sse
