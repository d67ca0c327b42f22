/*
 * Converts session deletion records to JSON and cleans up lists of session ids. The status form
 * leaves out the schema version and scratch fields that encode_tombstone writes, and both forms
 * take the state text from one shared table. Optional fields that are unset are omitted, not
 * written as null.
 */
#include "session/tombstone.hpp"

#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/unicode.hpp"

namespace quorvane::session {
namespace {

// Indexed by the integer value of SessionDeleteState, so the order must match the enum; a new
// state also needs the bound of 5 in parse_delete_state raised.
constexpr std::string_view kStateTexts[] = {"pending", "primary_deleted", "secondary_pending", "cleanup_failed",
                                            "purged"};

// A template because the status uses nlohmann::json, which sorts keys, while the tombstone uses
// ordered_json, which keeps insertion order.
template <class Json>
Json patch_value(const ChannelPatchSummary& patch) {
  Json out = Json::object();
  if (patch.channel) out["channel"] = *patch.channel;
  if (patch.channel_ref) out["channel_ref"] = *patch.channel_ref;
  return out;
}

}  // namespace

std::string_view to_string(SessionDeleteState state) { return kStateTexts[static_cast<int>(state)]; }

// The match is exact and case-sensitive; unknown text gives nullopt.
std::optional<SessionDeleteState> parse_delete_state(std::string_view text) {
  for (int i = 0; i < 5; ++i) {
    if (kStateTexts[i] == text) return static_cast<SessionDeleteState>(i);
  }
  return std::nullopt;
}

nlohmann::json channel_patch_to_json(const ChannelPatchSummary& patch) { return patch_value<nlohmann::json>(patch); }

nlohmann::json SessionDeleteStatus::to_json() const {
  nlohmann::json out = nlohmann::json::object();
  out["tombstone_id"] = tombstone_id;
  out["session_ids"] = session_ids;
  if (linked_session_id) out["linked_session_id"] = *linked_session_id;
  out["state"] = std::string(to_string(state));
  out["requested_at"] = requested_at;
  out["retry_count"] = retry_count;
  if (last_error) out["last_error"] = *last_error;
  if (next_retry_at) out["next_retry_at"] = *next_retry_at;
  if (channel_patch) out["channel_patch"] = channel_patch_to_json(*channel_patch);
  if (purged_at) out["purged_at"] = *purged_at;
  return out;
}

SessionDeleteStatus SessionDeleteTombstone::to_status() const {
  // Values are passed by position, so their order has to follow SessionDeleteStatus.
  return SessionDeleteStatus{tombstone_id, session_ids, linked_session_id, state,         requested_at,
                             retry_count,  last_error,  next_retry_at,     channel_patch, purged_at};
}

std::string encode_tombstone(const SessionDeleteTombstone& t) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["schema_version"] = t.schema_version;
  out["tombstone_id"] = t.tombstone_id;
  out["session_ids"] = t.session_ids;
  if (t.linked_session_id) out["linked_session_id"] = *t.linked_session_id;
  out["state"] = std::string(to_string(t.state));
  out["requested_at"] = t.requested_at;
  out["retry_count"] = t.retry_count;
  if (t.last_error) out["last_error"] = *t.last_error;
  if (t.next_retry_at) out["next_retry_at"] = *t.next_retry_at;
  out["abandon_scratch"] = t.abandon_scratch;
  if (t.scratch_root) out["scratch_root"] = *t.scratch_root;
  if (t.channel_patch) out["channel_patch"] = patch_value<nlohmann::ordered_json>(*t.channel_patch);
  if (t.purged_at) out["purged_at"] = *t.purged_at;
  // Indents by two spaces and leaves non-ASCII text unescaped. The replace handler writes U+FFFD
  // for invalid UTF-8, where the default handler would throw.
  return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace deletion {

std::vector<std::string> normalize_session_ids(std::span<const std::string> ids) {
  std::vector<std::string> out;
  // These views point into the caller's strings, not into out, so they hold while ids is
  // unchanged.
  std::unordered_set<std::string_view> taken;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    std::string_view trimmed = base::unicode::trim(id);
    // The first occurrence wins and order is kept: {" b", "a", "b", " "} becomes {"b", "a"}.
    if (trimmed.empty() || taken.contains(trimmed)) continue;
    taken.insert(trimmed);
    out.emplace_back(trimmed);
  }
  return out;
}

std::vector<std::string> normalize_session_ids(std::vector<std::string>&& ids) {
  // The explicit span selects the other overload; strings are copied from ids, not moved.
  return normalize_session_ids(std::span<const std::string>(ids));
}

}  // namespace deletion
}  // namespace quorvane::session
