// The deletion controller: carries out recorded session deletions in two phases, records each phase in
// the tombstone, retries failures with growing delays and removes finished tombstones after a minute.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "session/errors.hpp"
#include "session/tombstone.hpp"

namespace quorvane::session {

struct AdvanceOutcome {
  enum class Kind { Busy, Finished, Missing, RetryAt, Idle };
  Kind kind = Kind::Idle;
  std::uint64_t retry_at = 0;  // with RetryAt: milliseconds since the epoch

  bool operator==(const AdvanceOutcome&) const = default;
  static AdvanceOutcome busy() { return {Kind::Busy}; }
  static AdvanceOutcome finished() { return {Kind::Finished}; }
  static AdvanceOutcome missing() { return {Kind::Missing}; }
  static AdvanceOutcome idle() { return {Kind::Idle}; }
  static AdvanceOutcome retry(std::uint64_t at) { return {Kind::RetryAt, at}; }
};

// Owns one tombstone id of the process-wide set of tombstones being advanced.
class ProcessingGuard {
 public:
  // The guard, or nothing when the id is already held in this process.
  static std::optional<ProcessingGuard> acquire(std::string tombstone_id);
  ProcessingGuard(ProcessingGuard&& other) noexcept;
  ProcessingGuard& operator=(ProcessingGuard&&) = delete;
  ProcessingGuard(const ProcessingGuard&) = delete;
  ~ProcessingGuard();

 private:
  explicit ProcessingGuard(std::string id) : id_(std::move(id)) {}
  std::optional<std::string> id_;
};

// A delete request as callers build it.
struct SessionDeleteIntentInput {
  std::vector<std::string> session_ids;
  std::optional<std::string> linked_session_id;
  std::optional<ChannelPatchSummary> channel_patch;
  bool abandon_scratch = false;
  std::optional<std::string> scratch_root;
};

class SessionDeleteController {
 public:
  SessionDeleteController(std::filesystem::path sessions_dir, std::filesystem::path images_dir);

  std::filesystem::path tombstones_dir() const;
  std::filesystem::path tombstone_path(const std::string& tombstone_id) const;
  std::filesystem::path session_file_path(const std::string& session_id) const;
  std::filesystem::path compaction_path(const std::string& session_id) const;
  std::filesystem::path meta_path(const std::string& session_id) const;
  std::filesystem::path image_dir_path(const std::string& session_id) const;

  // Every tombstone of the directory, in directory order. A missing directory gives none.
  std::expected<std::vector<SessionDeleteTombstone>, DeleteError> read_tombstones() const;
  // Replaces the tombstone's file atomically (temporary file, fsync, rename, directory fsync).
  std::expected<void, DeleteError> write_tombstone(const SessionDeleteTombstone& tombstone) const;
  // Drives one tombstone as far as it can go now.
  std::expected<AdvanceOutcome, DeleteError> advance_tombstone_by_id(const std::string& tombstone_id) const;
  // Advances every tombstone once; stops at the first error.
  std::expected<void, DeleteError> reconcile_all() const;
  // Starts the detached task that follows one tombstone through its retries; returns at once.
  void start_processing(std::string tombstone_id) const;
  // `purged_at` set and at least a minute in the past.
  bool is_gc_expired(const SessionDeleteTombstone& tombstone) const;

  // Delete requests and delete states.
  std::expected<SessionDeleteStatus, DeleteError> commit_intent(SessionDeleteIntentInput input) const;
  std::expected<std::optional<SessionDeleteTombstone>, DeleteError> find_existing_tombstone(
      const std::vector<std::string>& ids) const;
  std::expected<std::vector<SessionDeleteStatus>, DeleteError> list_states(
      const std::optional<std::vector<std::string>>& ids) const;

  const std::filesystem::path& sessions_dir() const { return sessions_dir_; }
  const std::filesystem::path& images_dir() const { return images_dir_; }

 private:
  std::expected<std::optional<SessionDeleteTombstone>, DeleteError> load_tombstone(const std::string& id) const;
  std::expected<void, DeleteError> cleanup_primary(const SessionDeleteTombstone& t) const;
  std::expected<void, DeleteError> cleanup_secondary(const SessionDeleteTombstone& t) const;
  std::expected<AdvanceOutcome, DeleteError> schedule_retry(SessionDeleteTombstone& t, std::string failure,
                                                            SessionDeleteState return_to) const;
  std::expected<void, DeleteError> remove_tombstone_file(const std::string& id) const;

  std::filesystem::path sessions_dir_;
  std::filesystem::path images_dir_;
};

namespace deletion {

inline constexpr std::uint32_t kMaxFailures = 3;
inline constexpr std::uint64_t kGcDelayMs = 60000;

std::expected<void, DeleteError> remove_file_if_exists(const std::filesystem::path& path);
std::expected<void, DeleteError> remove_dir_if_exists(const std::filesystem::path& path);
// Pretty JSON (two spaces, no final line feed) written through base::fs::write_atomic (a temporary file
// beside it, fsync, rename, fsync of the directory); creates the parent directory first.
std::expected<void, DeleteError> write_json_atomic(const std::filesystem::path& target, std::string_view text);
// Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
std::uint64_t now_ms();
// min(5000 * 2^(n-1), 60000), n below 1 counted as 1.
std::uint64_t next_retry_delay_ms(std::uint32_t retry);
void sleep_until(std::uint64_t time_ms);
std::string sanitize_scratch_session_id(std::string_view session_id);

}  // namespace deletion
}  // namespace quorvane::session
