/*
 * Turns session records, list entries and compaction summaries into JSON, in two styles. The
 * to_json members build generic objects whose keys are sorted on output, while the store encoders
 * write file text with the keys in a fixed order. The encoders and message_to_storage_value catch
 * exceptions and return them as SessionError; the to_json members let them pass. The record id
 * helpers share one test for a missing id, so checking and filling agree.
 */
#include "session/types.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/hash.hpp"
#include "base/time.hpp"
#include "base/unicode.hpp"
#include "session/image_refs.hpp"

namespace quorvane::session {
namespace {

// Invalid UTF-8 is written as U+FFFD; the library's default handler would throw from dump instead.
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

}  // namespace

nlohmann::json SessionMeta::to_json() const {
  return nlohmann::json{{"session_id", session_id},
                        {"created_at", created_at},
                        {"updated_at", updated_at},
                        {"message_count", message_count}};
}

nlohmann::json CompactionData::to_json() const {
  nlohmann::json out{{"summary", summary}, {"covered_message_count", covered_message_count}};
  if (updated_at) out["updated_at"] = *updated_at;
  return out;
}

nlohmann::json SessionRecord::to_json() const {
  nlohmann::json out{{"ts", ts}, {"message", ai::serialize(message)}};
  if (record_id) out["record_id"] = *record_id;
  return out;
}

namespace store {

std::expected<nlohmann::json, SessionError> message_to_storage_value(const ai::Message& message) {
  try {
    nlohmann::json value = ai::serialize(message);
    dehydrate_image_refs(value);
    return value;
  } catch (const std::exception& e) {
    return std::unexpected(SessionError::serialize(e.what()));
  }
}

std::string new_record_id() { return base::uuid_v4(); }

std::string now_iso() { return base::now_rfc3339_millis(); }

std::expected<std::string, SessionError> encode_record_line(const StoredSessionRecord& record) {
  try {
    // The line is put together by hand because a plain json object would sort its keys and place
    // message before record_id and ts.
    std::string out = "{";
    if (record.record_id) {
      out += "\"record_id\":";
      out += nlohmann::json(*record.record_id).dump(-1, ' ', false, kReplace);
      out += ',';
    }
    out += "\"ts\":";
    out += nlohmann::json(record.ts).dump(-1, ' ', false, kReplace);
    out += ",\"message\":";
    out += record.message->dump(-1, ' ', false, kReplace);
    out += '}';
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(SessionError::serialize(e.what()));
  }
}

std::expected<std::string, SessionError> encode_compaction(const CompactionData& data) {
  try {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["summary"] = data.summary;
    out["covered_message_count"] = data.covered_message_count;
    if (data.updated_at) out["updated_at"] = *data.updated_at;
    return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return std::unexpected(SessionError::serialize(e.what()));
  }
}

namespace {

// An id of white space alone counts as missing, just like an absent one.
bool missing_record_id(const StoredSessionRecord& r) { return !r.record_id || base::unicode::is_blank(*r.record_id); }

}  // namespace

bool has_missing_record_id(const std::vector<StoredSessionRecord>& records) {
  return std::any_of(records.begin(), records.end(), missing_record_id);
}

// Present ids are left as they are, even when two records share one; a return of 0 means nothing
// was changed.
std::uint64_t fill_missing_record_ids(std::vector<StoredSessionRecord>& records) {
  std::uint64_t filled = 0;
  for (auto& r : records) {
    if (missing_record_id(r)) {
      r.record_id = new_record_id();
      ++filled;
    }
  }
  return filled;
}

}  // namespace store
}  // namespace quorvane::session
