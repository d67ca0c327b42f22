// Prompt history: the user's earlier prompts across the sessions of one directory, read straight from the
// session files, backwards in 8 KiB blocks or forwards line by line.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "base/fd.hpp"
#include "session/errors.hpp"

namespace quorvane::session {

enum class PromptHistoryDirection { Older, Newer };

// "older" / "newer", or the object form {"older": null}; the error is the JSON reader's text.
std::expected<PromptHistoryDirection, std::string> parse_prompt_history_direction(const nlohmann::json& value);

struct PromptHistoryCursor {
  std::string session_id;
  std::uint64_t offset = 0;  // byte offset of the first byte of the prompt's line

  bool operator==(const PromptHistoryCursor&) const = default;
};

// Both keys required; the error is the JSON reader's text.
std::expected<PromptHistoryCursor, std::string> parse_prompt_history_cursor(const nlohmann::json& value);

struct PromptHistoryEntry {
  std::string value;
  PromptHistoryCursor cursor;

  // {"cursor": {"offset": …, "session_id": …}, "value": …}
  nlohmann::json to_json() const;
  bool operator==(const PromptHistoryEntry&) const = default;
};

struct PromptHistoryMessageSupplement {
  std::optional<std::string> display_text;  // key "displayText"
};

struct PromptHistorySessionMeta {
  std::map<std::string, PromptHistoryMessageSupplement> messages;
};

// Reads the meta file's text; any failure gives an empty meta.
PromptHistorySessionMeta decode_prompt_history_meta(std::string_view text);

// Reads a file's lines from a given end towards its start, in blocks of at most 8192 bytes.
class ReverseLineReader {
 public:
  static constexpr std::uint64_t kBlockSize = 8192;

  // Reads the open file `fd`; starts at min(end, file length).
  static std::expected<ReverseLineReader, SessionError> create(base::Fd fd, std::uint64_t end);

  // The next line towards the start (one trailing CR removed, invalid UTF-8 replaced) with the offset of its
  // first byte, or nothing when the start of the file is reached.
  std::expected<std::optional<std::pair<std::string, std::uint64_t>>, SessionError> next_line();
  // As `next_line`, with the line's bytes as stored (one trailing CR removed, nothing replaced).
  std::expected<std::optional<std::pair<std::string, std::uint64_t>>, SessionError> next_raw_line();

  std::uint64_t position() const { return position_; }
  std::uint64_t blocks_read() const { return blocks_read_; }

 private:
  ReverseLineReader(base::Fd fd, std::uint64_t position) : fd_(std::move(fd)), position_(position) {}
  base::Fd fd_;
  std::uint64_t position_ = 0;
  std::string pending_;
  std::uint64_t blocks_read_ = 0;
};

namespace store {

// The prompt text of one stored line, or nothing when the line is not a user prompt.
std::expected<std::optional<std::string>, SessionError> parse_prompt_history_value(
    std::string_view line, const PromptHistorySessionMeta& meta);

// Older search: the last prompt that starts before `end` (the file length when absent).
std::expected<std::optional<std::pair<std::string, std::uint64_t>>, SessionError> find_prompt_reverse(
    const std::filesystem::path& path, std::optional<std::uint64_t> end, const PromptHistorySessionMeta& meta);
// Newer search: the first prompt after the line at `start` (from the file start when absent).
std::expected<std::optional<std::pair<std::string, std::uint64_t>>, SessionError> find_prompt_forward(
    const std::filesystem::path& path, std::optional<std::uint64_t> start, const PromptHistorySessionMeta& meta);

}  // namespace store
}  // namespace quorvane::session
