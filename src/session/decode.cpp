// Readers of the store's own JSON files: strict about repeated and missing keys, lenient about unknown ones.
#include <nlohmann/json.hpp>

#include <cstring>
#include <optional>
#include <unordered_set>
#include <utility>

#include "base/json_strict.hpp"
#include "session/prompt_history.hpp"
#include "session/record_text.hpp"
#include "session/tombstone.hpp"
#include "session/types.hpp"

namespace quorvane::session {
namespace {

namespace bj = base::json;
using Doc = bj::Doc;

// The order matters: decode_tombstone casts the position of the matched name straight to
// SessionDeleteState, so "pending" is 0 and "purged" is 4. A name added or moved here needs the
// same change in the enumerators.
constexpr std::string_view kStates[] = {"pending", "primary_deleted", "secondary_pending", "cleanup_failed", "purged"};
// Position 0 is read as Older and the other one as Newer in parse_prompt_history_direction, so the
// order must stay.
constexpr std::string_view kDirections[] = {"older", "newer"};

// Turns a reader error into the plain text these decoders return. T can't be deduced from the
// argument, so each caller names its own result type.
template <class T>
std::expected<T, std::string> fail(bj::Error e) {
  return std::unexpected(std::move(e.message));
}

}  // namespace

namespace store {

std::expected<StoredSessionRecord, std::string> decode_record_line(std::string_view line) {
  // The lines this store writes are read from one scan of their bytes; the strict reader decides the
  // others and gives every error text.
  if (StoredSessionRecord record; read_record_line(line, record)) return record;
  // A record half filled by a failed scan went out of scope with the if above, so the strict
  // reader starts afresh from the whole line.
  return decode_record_line_strict(line);
}

// Accepts and refuses through the same two stages as decode_record_line, but the quick path builds
// no record. A line the scan refuses is not yet wrong: the strict reader has the last word.
std::expected<void, std::string> check_record_line(std::string_view line) {
  if (scans_as_record_line(line)) return {};
  auto record = decode_record_line_strict(line);
  if (!record) return std::unexpected(std::move(record.error()));
  return {};
}

// Parses the whole line first and then picks out the three fields, so malformed JSON is reported
// before a missing or mistyped key.
std::expected<StoredSessionRecord, std::string> decode_record_line_strict(std::string_view line) {
  auto doc = bj::parse_doc(line);
  if (!doc) return fail<StoredSessionRecord>(std::move(doc.error()));
  StoredSessionRecord record;
  auto status =
      bj::read_record<Doc>(*doc, {.expected = "struct StoredSessionRecord"},
                           {{"record_id", &record.record_id}, {"ts", &record.ts}, {"message", &record.message.get()}});
  if (!status) return fail<StoredSessionRecord>(std::move(status.error()));
  return record;
}

// Asks for "ts" alone; the other keys of a record line count as unknown and are passed over. The
// line is still parsed whole, so broken JSON after "ts" is an error here too.
std::expected<SessionRecordHeader, std::string> decode_record_header(std::string_view line) {
  auto doc = bj::parse_doc(line);
  if (!doc) return fail<SessionRecordHeader>(std::move(doc.error()));
  SessionRecordHeader header;
  auto status = bj::read_record<Doc>(*doc, {.expected = "struct SessionRecordHeader"}, {{"ts", &header.ts}});
  if (!status) return fail<SessionRecordHeader>(std::move(status.error()));
  return header;
}

std::expected<CompactionData, std::string> decode_compaction(std::string_view text) {
  auto doc = bj::parse_doc(text);
  if (!doc) return fail<CompactionData>(std::move(doc.error()));
  CompactionData data;
  // A text without "updated_at" is still accepted and leaves that field at its default, while the
  // other two keys must be present.
  auto status = bj::read_record<Doc>(*doc, {.expected = "struct CompactionData"},
                                     {{"summary", &data.summary},
                                      {"covered_message_count", &data.covered_message_count},
                                      {"updated_at", &data.updated_at, bj::Absent::Default}});
  if (!status) return fail<CompactionData>(std::move(status.error()));
  return data;
}

}  // namespace store

std::expected<SessionDeleteTombstone, std::string> decode_tombstone(std::string_view text) {
  auto doc = bj::parse_doc(text);
  if (!doc) return fail<SessionDeleteTombstone>(std::move(doc.error()));
  SessionDeleteTombstone t;
  // Custom readers write into t by reference and hand back just a status, so read_record can treat
  // them like its built-in fields.
  auto read_state = [&](const Doc& v) -> bj::Status {
    auto index = bj::read_unit_variant(v, std::span<const std::string_view>(kStates));
    if (!index) return std::unexpected(std::move(index.error()));
    t.state = static_cast<SessionDeleteState>(*index);
    return {};
  };
  // An explicit null and a missing key are both accepted and leave the tombstone without a patch;
  // an object must carry the fields listed below.
  auto read_patch = [&](const Doc& v) -> bj::Status {
    if (v.is_null()) {
      t.channel_patch.reset();
      return {};
    }
    // Filled apart from t, so the tombstone receives a patch after both fields were read and not a
    // partial one.
    ChannelPatchSummary patch;
    auto s = bj::read_record<Doc>(v, {.expected = "struct ChannelPatchSummary"},
                                  {{"channel", &patch.channel}, {"channel_ref", &patch.channel_ref}});
    if (!s) return s;
    t.channel_patch = std::move(patch);
    return {};
  };
  auto status = bj::read_record<Doc>(*doc, {.expected = "struct SessionDeleteTombstone"},
                                     {{"schema_version", &t.schema_version},
                                      {"tombstone_id", &t.tombstone_id},
                                      {"session_ids", &t.session_ids},
                                      {"linked_session_id", &t.linked_session_id},
                                      {"state", bj::Field<Doc>::Custom(read_state)},
                                      {"requested_at", &t.requested_at},
                                      {"retry_count", &t.retry_count},
                                      {"last_error", &t.last_error},
                                      {"next_retry_at", &t.next_retry_at},
                                      {"abandon_scratch", &t.abandon_scratch, bj::Absent::Default},
                                      {"scratch_root", &t.scratch_root},
                                      {"channel_patch", bj::Field<Doc>::Custom(read_patch), bj::Absent::OptionalKey},
                                      {"purged_at", &t.purged_at}});
  if (!status) return fail<SessionDeleteTombstone>(std::move(status.error()));
  return t;
}

// Reports no error: text that can't be parsed or has the wrong shape gives the same empty result
// as text without messages. Callers can't tell these cases apart.
PromptHistorySessionMeta decode_prompt_history_meta(std::string_view text) {
  auto doc = bj::parse_doc(text);
  if (!doc) return {};
  PromptHistorySessionMeta meta;
  auto read_messages = [&](const Doc& v) -> bj::Status {
    // Checked before the loop because iterating a JSON array or scalar would also work, but
    // without keys to store the entries under.
    if (!v.is_object()) return std::unexpected(bj::invalid_type(v, "a map"));
    for (auto it = v.begin(); it != v.end(); ++it) {
      PromptHistoryMessageSupplement supplement;
      auto s = bj::read_record<Doc>(it.value(), {.expected = "struct PromptHistoryMessageSupplement"},
                                    {{"displayText", &supplement.display_text}});
      // One bad entry fails the whole "messages" field, and with it the whole decode.
      if (!s) return s;
      meta.messages.insert_or_assign(it.key(), std::move(supplement));
    }
    return {};
  };
  auto status = bj::read_record<Doc>(*doc, {.expected = "struct PromptHistorySessionMeta"},
                                     {{"messages", bj::Field<Doc>::Custom(read_messages), bj::Absent::Default}});
  // Returns a fresh value instead of meta, which may already hold the entries read before the one
  // that failed.
  if (!status) return {};
  return meta;
}

// Works on a JSON value that is already parsed, so there is no parse step; the caller gets an
// error text for a name outside kDirections.
std::expected<PromptHistoryDirection, std::string> parse_prompt_history_direction(const nlohmann::json& value) {
  auto index = bj::read_unit_variant(value, std::span<const std::string_view>(kDirections));
  if (!index) return std::unexpected(std::move(index.error().message));
  return *index == 0 ? PromptHistoryDirection::Older : PromptHistoryDirection::Newer;
}

// Both keys are required. The cursor is returned only after the whole record was read, so a partly
// filled one never reaches the caller.
std::expected<PromptHistoryCursor, std::string> parse_prompt_history_cursor(const nlohmann::json& value) {
  PromptHistoryCursor cursor;
  auto status = bj::read_record<nlohmann::json>(value, {.expected = "struct PromptHistoryCursor"},
                                                {{"session_id", &cursor.session_id}, {"offset", &cursor.offset}});
  if (!status) return std::unexpected(std::move(status.error().message));
  return cursor;
}

}  // namespace quorvane::session
