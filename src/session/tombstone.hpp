// Delete tombstones: the record that names the sessions to delete and the progress of their deletion,
// its file format, and the status view handed to callers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvane::session {

enum class SessionDeleteState { Pending, PrimaryDeleted, SecondaryPending, CleanupFailed, Purged };

// "pending", "primary_deleted", "secondary_pending", "cleanup_failed", "purged".
std::string_view to_string(SessionDeleteState state);
std::optional<SessionDeleteState> parse_delete_state(std::string_view text);

struct ChannelPatchSummary {
  std::optional<std::string> channel;
  std::optional<std::string> channel_ref;

  bool operator==(const ChannelPatchSummary&) const = default;
};

struct SessionDeleteStatus {
  std::string tombstone_id;
  std::vector<std::string> session_ids;
  std::optional<std::string> linked_session_id;
  SessionDeleteState state = SessionDeleteState::Pending;
  std::uint64_t requested_at = 0;
  std::uint32_t retry_count = 0;
  std::optional<std::string> last_error;
  std::optional<std::uint64_t> next_retry_at;
  std::optional<ChannelPatchSummary> channel_patch;
  std::optional<std::uint64_t> purged_at;

  // The generic JSON object sent to callers (keys sorted, absent values left out).
  nlohmann::json to_json() const;
};

struct SessionDeleteTombstone {
  std::uint32_t schema_version = 1;
  std::string tombstone_id;
  std::vector<std::string> session_ids;
  std::optional<std::string> linked_session_id;
  SessionDeleteState state = SessionDeleteState::Pending;
  std::uint64_t requested_at = 0;
  std::uint32_t retry_count = 0;
  std::optional<std::string> last_error;
  std::optional<std::uint64_t> next_retry_at;
  bool abandon_scratch = false;
  std::optional<std::string> scratch_root;
  std::optional<ChannelPatchSummary> channel_patch;
  std::optional<std::uint64_t> purged_at;

  SessionDeleteStatus to_status() const;
  bool operator==(const SessionDeleteTombstone&) const = default;
};

// The tombstone file's text: pretty JSON, keys in field order, absent optionals left out, no final line feed.
std::string encode_tombstone(const SessionDeleteTombstone& tombstone);
// Reads a tombstone file's text; the error is the JSON reader's text.
std::expected<SessionDeleteTombstone, std::string> decode_tombstone(std::string_view text);

nlohmann::json channel_patch_to_json(const ChannelPatchSummary& patch);

namespace deletion {

// Trims Unicode white space off each id, drops empty ids and repeats (exact comparison), keeps the order
// of first occurrence.
std::vector<std::string> normalize_session_ids(std::span<const std::string> ids);
std::vector<std::string> normalize_session_ids(std::vector<std::string>&& ids);

}  // namespace deletion
}  // namespace quorvane::session
