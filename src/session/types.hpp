// Records of the session files: the stored line, its header view, the listing entry and the compaction
// summary, with their exact encodings.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ai/message.hpp"
#include "base/json_strict.hpp"
#include "session/errors.hpp"

namespace quorvane::session {

// One line of a session file.
struct StoredSessionRecord {
  std::optional<std::string> record_id;
  std::string ts;
  base::json::JsonBox message;  // the message as stored (images dehydrated); keys sorted at every depth

  bool operator==(const StoredSessionRecord&) const = default;
};

// A record as handed to the front end: the message typed, its images re-inlined.
struct SessionRecord {
  std::optional<std::string> record_id;
  std::string ts;
  ai::Message message;

  // {"message": …, "record_id": …, "ts": …}; record_id left out when absent.
  nlohmann::json to_json() const;
  bool operator==(const SessionRecord&) const = default;
};

// The first-line view of a session file: only `ts`.
struct SessionRecordHeader {
  std::string ts;
};

// An entry of the session list.
struct SessionMeta {
  std::string session_id;
  std::string created_at;
  std::string updated_at;
  std::uint64_t message_count = 0;

  nlohmann::json to_json() const;
  bool operator==(const SessionMeta&) const = default;
};

// The saved summary of a session's old history.
struct CompactionData {
  std::string summary;
  std::uint64_t covered_message_count = 0;
  std::optional<std::string> updated_at;

  nlohmann::json to_json() const;
  bool operator==(const CompactionData&) const = default;
};

namespace store {

// Random UUID v4, lower-case, hyphenated.
std::string new_record_id();
// Current UTC time as YYYY-MM-DDTHH:MM:SS.mmmZ.
std::string now_iso();

// Compact JSON line without the line feed: keys record_id (when present), ts, message.
std::expected<std::string, SessionError> encode_record_line(const StoredSessionRecord& record);
// Decodes one (trimmed) line; the error is the JSON reader's text.
std::expected<StoredSessionRecord, std::string> decode_record_line(std::string_view line);
// As `decode_record_line`, by the strict reader alone (the general reader behind its fast scan).
std::expected<StoredSessionRecord, std::string> decode_record_line_strict(std::string_view line);
// Whether `decode_record_line` succeeds, with its error when it does not; builds no value for the lines
// this store writes.
std::expected<void, std::string> check_record_line(std::string_view line);
std::expected<SessionRecordHeader, std::string> decode_record_header(std::string_view line);

// Pretty JSON, two-space indent, keys summary, covered_message_count, updated_at; no final line feed.
std::expected<std::string, SessionError> encode_compaction(const CompactionData& data);
std::expected<CompactionData, std::string> decode_compaction(std::string_view text);

// The message's JSON form with its referenced images dehydrated.
std::expected<nlohmann::json, SessionError> message_to_storage_value(const ai::Message& message);

// Whether any record's id is absent or blank.
bool has_missing_record_id(const std::vector<StoredSessionRecord>& records);
// Gives every record whose id is absent or blank a fresh id; returns how many were given one.
std::uint64_t fill_missing_record_ids(std::vector<StoredSessionRecord>& records);

}  // namespace store
}  // namespace quorvane::session
