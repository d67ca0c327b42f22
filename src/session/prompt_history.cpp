/*
 * Finds one user prompt in a session file, either the last that starts before a byte offset or the
 * first after the line at an offset. The backward search takes lines from ReverseLineReader, the
 * forward one from a local buffer; both pass them to parse_prompt_history_value and stop at the
 * first that yields text. The offset returned with a prompt is the start of its line, so it can be
 * handed back as the bound of the next search. Malformed JSON ends either search with an error,
 * but invalid UTF-8 is replaced going backwards and is an error going forwards.
 */
#include "session/prompt_history.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/unicode.hpp"
#include "session/store.hpp"
#include "session/types.hpp"

namespace quorvane::session {

nlohmann::json PromptHistoryEntry::to_json() const {
  return nlohmann::json{{"cursor", {{"offset", cursor.offset}, {"session_id", cursor.session_id}}}, {"value", value}};
}

// ---- ReverseLineReader ---------------------------------------------------------------------------

std::expected<ReverseLineReader, SessionError> ReverseLineReader::create(base::Fd fd, std::uint64_t end) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(SessionError::io(errno));
  // An end past the file is cut to its length; otherwise the first block would run into the end of
  // the file and fail.
  return ReverseLineReader(std::move(fd), std::min<std::uint64_t>(end, static_cast<std::uint64_t>(st.st_size)));
}

// The offset was taken from the stored bytes, so it stays right even where replacing invalid UTF-8
// changes the length of the text.
std::expected<std::optional<std::pair<std::string, std::uint64_t>>, SessionError> ReverseLineReader::next_line() {
  auto line = next_raw_line();
  if (line && *line) (*line)->first = base::unicode::from_utf8_lossy((*line)->first);
  return line;
}

// Between calls, pending_ holds the file's bytes from position_ up to the line feed before the
// last line returned. For "\nab\ncd" the block is read whole, "cd" comes out with offset 4 and
// "ab" with offset 1; then pending_ is empty at position 0, which is the end, so the empty line at
// the start is not reported.
std::expected<std::optional<std::pair<std::string, std::uint64_t>>, SessionError> ReverseLineReader::next_raw_line() {
  auto finish = [](std::string line, std::uint64_t offset) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return std::optional<std::pair<std::string, std::uint64_t>>(std::make_pair(std::move(line), offset));
  };
  for (;;) {
    if (const auto k = pending_.rfind('\n'); k != std::string::npos) {
      std::string line = pending_.substr(k + 1);
      // Cuts off the line feed together with the line, so the next search finds the one before it.
      pending_.resize(k);
      return finish(std::move(line), position_ + k + 1);
    }
    // No line feed is left and nothing precedes pending_, so the rest is the file's first line, at
    // offset 0.
    if (position_ == 0) {
      if (pending_.empty()) return std::optional<std::pair<std::string, std::uint64_t>>{};
      std::string line = std::move(pending_);
      // A moved-from string has no specified content; the next call relies on it being empty to
      // report the start of the file.
      pending_.clear();
      return finish(std::move(line), 0);
    }
    const std::uint64_t block = std::min(kBlockSize, position_);
    position_ -= block;
    std::string buf(block, '\0');
    std::size_t got = 0;
    // pread may return fewer bytes than asked for, so the block is filled in steps; a call
    // interrupted by a signal is repeated.
    while (got < block) {
      const ssize_t n = ::pread(fd_.get(), buf.data() + got, block - got, static_cast<off_t>(position_ + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(SessionError::io(errno));
      }
      // The end was cut to the file's length when the reader was made, so reaching the end of the
      // file here means the file has become shorter since.
      if (n == 0) return std::unexpected(SessionError::io_text("failed to fill whole buffer"));
      got += static_cast<std::size_t>(n);
    }
    ++blocks_read_;
    // The block goes in front of the unfinished line. A line or a multi-byte character split
    // between two blocks is therefore whole again before anyone decodes it.
    pending_.insert(0, buf);
  }
}

namespace store {
namespace {

using Found = std::optional<std::pair<std::string, std::uint64_t>>;

}  // namespace

// Gives nothing for a blank line, a message that is not an object, another role or a prompt
// without text, so a search just moves on. Only a line that does not decode as a record is an
// error.
std::expected<std::optional<std::string>, SessionError> parse_prompt_history_value(
    std::string_view line, const PromptHistorySessionMeta& meta) {
  const std::string_view trimmed = base::unicode::trim(line);
  if (trimmed.empty()) return std::optional<std::string>{};
  auto record = decode_record_line(trimmed);
  if (!record) return std::unexpected(SessionError::deserialize(record.error()));
  const nlohmann::json& message = *record->message;
  if (!message.is_object()) return std::optional<std::string>{};
  const auto role = message.find("role");
  if (role == message.end() || !role->is_string() || role->get_ref<const std::string&>() != "user") {
    return std::optional<std::string>{};
  }
  // A display text from the meta file replaces the content and is used before the content is
  // looked at, so it also serves a message without text. One that is blank after trimming is
  // passed over.
  if (record->record_id && !meta.messages.empty()) {
    const auto it = meta.messages.find(std::string(base::unicode::trim(*record->record_id)));
    if (it != meta.messages.end() && it->second.display_text) {
      const std::string_view display = base::unicode::trim(*it->second.display_text);
      if (!display.empty()) return std::optional<std::string>(std::string(display));
    }
  }
  const auto content = message.find("content");
  if (content == message.end()) return std::optional<std::string>{};
  if (content->is_string()) {
    const std::string_view s = base::unicode::trim(content->get_ref<const std::string&>());
    if (s.empty()) return std::optional<std::string>{};
    return std::optional<std::string>(std::string(s));
  }
  // Text blocks are trimmed and joined by line feeds, and other blocks leave no gap: " x ", an
  // image and "y" give "x\ny".
  if (content->is_array()) {
    std::string joined;
    bool any = false;
    for (const auto& block : *content) {
      if (!block.is_object()) continue;
      const auto type = block.find("type");
      const auto txt = block.find("text");
      if (type == block.end() || !type->is_string() || type->get_ref<const std::string&>() != "text") continue;
      if (txt == block.end() || !txt->is_string()) continue;
      const std::string_view part_text = base::unicode::trim(txt->get_ref<const std::string&>());
      if (part_text.empty()) continue;
      if (any) joined.push_back('\n');
      joined.append(part_text);
      any = true;
    }
    if (any) return std::optional<std::string>(std::move(joined));
  }
  return std::optional<std::string>{};
}

std::expected<Found, SessionError> find_prompt_reverse(const std::filesystem::path& path,
                                                       std::optional<std::uint64_t> end,
                                                       const PromptHistorySessionMeta& meta) {
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // A missing session file counts as a session without prompts; other open errors are returned.
    if (errno == ENOENT) return Found{};
    return std::unexpected(SessionError::io(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(SessionError::io(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // When `end` is the offset of an earlier result, the walk begins with the empty text after the
  // previous line feed, then reaches the line before that result.
  const std::uint64_t limit = end ? std::min(*end, size) : size;
  auto reader = ReverseLineReader::create(std::move(fd), limit);
  if (!reader) return std::unexpected(reader.error());
  // The first line read is the file's last one when the walk starts at the end; without a line feed after
  // it (then it is not empty), it may be the torn tail of an append killed part-way, which is skipped.
  bool first = limit == size;
  for (;;) {
    auto line = reader->next_raw_line();
    if (!line) return std::unexpected(line.error());
    if (!*line) return Found{};
    // The flag is cleared by the first line whatever the test says, so only that line can be
    // skipped as torn. The test sees the stored bytes, before invalid UTF-8 is replaced.
    if (std::exchange(first, false) && store::is_torn_line((*line)->first)) continue;
    (*line)->first = base::unicode::from_utf8_lossy((*line)->first);
    auto value = parse_prompt_history_value((*line)->first, meta);
    if (!value) return std::unexpected(value.error());
    if (*value) return Found(std::make_pair(std::move(**value), (*line)->second));
  }
}

std::expected<Found, SessionError> find_prompt_forward(const std::filesystem::path& path,
                                                       std::optional<std::uint64_t> start,
                                                       const PromptHistorySessionMeta& meta) {
  const base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return Found{};
    return std::unexpected(SessionError::io(errno));
  }
  // `position` is the offset of the next line to hand out, while `file_pos` is how far the file
  // has been read; the second runs ahead by what is still buffered.
  std::uint64_t position = start.value_or(0);
  // A buffered reader of 8192 bytes over the file, from `position`.
  std::string buf;
  std::size_t buf_pos = 0;
  std::uint64_t file_pos = position;
  bool eof = false;
  auto fill = [&]() -> std::expected<void, SessionError> {
    // Drops the consumed bytes but keeps a started line, which the new chunk continues.
    buf.erase(0, buf_pos);
    buf_pos = 0;
    char chunk[8192];
    for (;;) {
      const ssize_t n = ::pread(fd.get(), chunk, sizeof chunk, static_cast<off_t>(file_pos));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(SessionError::io(errno));
      }
      if (n == 0) eof = true;
      file_pos += static_cast<std::uint64_t>(n);
      buf.append(chunk, static_cast<std::size_t>(n));
      return {};
    }
  };
  // One line up to and including its line feed; empty at end of file.
  auto read_line = [&]() -> std::expected<std::string, SessionError> {
    for (;;) {
      const auto nl = buf.find('\n', buf_pos);
      if (nl != std::string::npos) {
        std::string line = buf.substr(buf_pos, nl + 1 - buf_pos);
        buf_pos = nl + 1;
        return line;
      }
      // At the end of the file the remainder is a last line without a line feed. The call after
      // that returns an empty string.
      if (eof) {
        std::string line = buf.substr(buf_pos);
        buf_pos = buf.size();
        return line;
      }
      if (auto r = fill(); !r) return std::unexpected(r.error());
    }
  };
  auto checked = [](std::string line) -> std::expected<std::string, SessionError> {
    if (!base::unicode::is_valid_utf8(line))
      return std::unexpected(SessionError::io_text("stream did not contain valid UTF-8"));
    return line;
  };
  // `start` is the line of a prompt already shown, so it is read and dropped. It still has to be
  // valid UTF-8. A start beyond the file reads nothing, and the loop then ends at once.
  if (start) {
    auto discarded = read_line();
    if (!discarded) return std::unexpected(discarded.error());
    if (auto ok = checked(std::move(*discarded)); !ok)
      return std::unexpected(ok.error());
    else
      position += ok->size();
  }
  for (;;) {
    // Kept before `position` moves past the line, since the cursor must name the line's first
    // byte.
    const std::uint64_t line_offset = position;
    auto raw = read_line();
    if (!raw) return std::unexpected(raw.error());
    // Only the end of the file gives an empty string, because a blank line still carries its line
    // feed.
    if (raw->empty()) return Found{};
    position += raw->size();
    // A torn last line (no line feed) is the tail of an append killed part-way: the walk ends before it.
    if (raw->back() != '\n' && store::is_torn_line(*raw)) return Found{};
    // Comes after the torn-line test, so a tail already taken as torn is not reported as invalid
    // text.
    auto line = checked(std::move(*raw));
    if (!line) return std::unexpected(line.error());
    auto value = parse_prompt_history_value(*line, meta);
    if (!value) return std::unexpected(value.error());
    if (*value) return Found(std::make_pair(std::move(**value), line_offset));
  }
}

}  // namespace store
}  // namespace quorvane::session
