// Per-workspace backup store: records every change that tools make to workspace files during a
// conversation turn, keeps byte copies of the files as they were before the turn touched them, and
// rolls a workspace back turn by turn.
//
// On disk, under the backup root (<home>/.quorvane/checkpoints, created 0700):
//   <workspace key>/<session id>/turn-<turn id>/manifest.json
//   <workspace key>/<session id>/turn-<turn id>/originals/<path hash>.bak
//
// One manager per workspace and process, shared (std::shared_ptr) between concurrent tool calls and
// request handlers. Every member function is thread-safe. All file-system work runs on the calling
// thread: call from a request task or the blocking pool, not from a thread that must stay responsive.
#pragma once

#include "base/fs.hpp"
#include "tools/backup/io_error.hpp"
#include "tools/backup/manifest.hpp"
#include "tools/backup/path_key.hpp"
#include "tools/backup/snapshot.hpp"

#include <atomic>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvane::tools::backup {

// A recorded path that a rollback left as it is, and why.
struct NotRestored {
  std::string path;
  std::string reason;
};

// What a rollback did, in the order it did it. rolled_back_turns (in turn order) are the turns whose
// directory it deleted. not_restored lists the changes it would have undone but left alone because the
// path now leads through a symbolic link; kept_turns (in turn order) the later turns that keep those
// changes and their copies, still listed, so that rolling back again once the path is put back finishes
// the job. A later turn is in exactly one of the two lists.
struct RestoreResult {
  std::vector<std::string> restored;
  std::vector<std::string> removed;
  std::vector<std::string> rolled_back_turns;
  std::vector<NotRestored> not_restored;
  std::vector<std::string> kept_turns;
};

// The backup root: <home>/.quorvane/checkpoints, or nothing when no home directory is known.
std::optional<std::filesystem::path> backup_root();

// A turn id names a directory: refuses "", ".", "..", and ids holding "/", "\" or NUL.
bool is_valid_turn_id(std::string_view turn_id);

class BackupManager {
 public:
  // Creates a new backup session for the workspace under the per-user backup root.
  // Fails with not found "cannot resolve home directory" when there is no home directory.
  static std::expected<std::shared_ptr<BackupManager>, IoError> create_session(const std::filesystem::path& workspace);
  // The same under an explicit backup root.
  static std::expected<std::shared_ptr<BackupManager>, IoError> create_session(const std::filesystem::path& workspace,
                                                                               const std::filesystem::path& root);

  BackupManager(const BackupManager&) = delete;
  BackupManager& operator=(const BackupManager&) = delete;

  const std::filesystem::path& session_dir() const noexcept { return session_dir_; }
  std::filesystem::path turn_dir(const std::string& turn_id) const;

  // Makes `turn_id` the current turn. Writes nothing to disk. Fails with invalid input for an id that
  // cannot be a directory name (see is_valid_turn_id); the current turn is then unchanged.
  std::expected<void, IoError> begin_turn(const std::string& turn_id);
  std::optional<std::string> current_turn() const;

  // Ids of the turn directories holding a manifest, in ascending byte order ("10" < "2" < "9").
  // A missing session directory gives an empty list.
  std::expected<std::vector<std::string>, IoError> list_turns() const;

  // Appends one change to <turn_dir>/manifest.json, creating the manifest with `turn_id` and the
  // current time on the first change. Appends of one manager are serialised; the file is replaced
  // atomically. Does not create the turn directory.
  std::expected<void, IoError> append_to_manifest(const std::filesystem::path& turn_dir, const std::string& turn_id,
                                                  const Change& change);

  // Records the state of `path` in the current turn before a tool writes it: a copy and a "modify"
  // change when the file exists, a "create" change when it does not. Only the first save of a path in
  // a turn records anything; a concurrent save of the same path waits for the first to finish. On error
  // nothing is recorded and the next save of the path tries again. The caller logs an error and writes
  // anyway.
  std::expected<void, IoError> save_before_write(const std::filesystem::path& path);

  // Stamps and stages every tracked file of the workspace into the current turn. Nothing when there
  // is no current turn or staging is impossible; the run then goes ahead without backups.
  std::optional<WorkspaceSnapshot> snapshot_workspace(const std::filesystem::path& workspace);
  // Records every tracked file the run modified, deleted or created into the snapshot's turn, keeps the
  // copies those changes need and drops the rest.
  std::expected<void, IoError> commit_snapshot(const std::filesystem::path& workspace, WorkspaceSnapshot snapshot);

  // Undoes every recorded turn after `turn_id`, newest first, and deletes their directories. A recorded
  // path is reached from the file-system root one component at a time, never through a symbolic link
  // (a path named below the workspace as the session spells it goes through the workspace's resolved
  // directory): a path that now leads through one is left untouched and listed in not_restored, and its
  // turn keeps that change and its copy (and nothing else), stays listed and is named in kept_turns,
  // not in rolled_back_turns. A link at the last component is itself replaced or removed.
  std::expected<RestoreResult, IoError> restore_to_turn(const std::string& turn_id);
  // Reads <turn_dir>/manifest.json; invalid data "invalid manifest: {}" when it does not parse.
  static std::expected<Manifest, IoError> read_manifest(const std::filesystem::path& turn_dir);

  // Whether `key` is recorded (or being recorded) in `turn_id`.
  bool is_recorded(const std::string& turn_id, const PathKey& key) const;
  bool case_insensitive() const noexcept { return case_insensitive_; }

  // Marks one of the locks as poisoned, as if a holder had failed while holding it (tests only).
  enum class LockId { CurrentTurn, RecordedPaths };
  void poison_for_test(LockId which);

 private:
  BackupManager(std::filesystem::path workspace, std::optional<std::filesystem::path> workspace_real,
                std::filesystem::path session_dir, bool case_insensitive);

  struct Target;
  // The open directory (for search only) holding `path` and its last name, reached without following a
  // link below the file-system root. A path named below the workspace as the session spells it is
  // reached along the workspace's resolved path as it was when the session began, so a workspace folder
  // or a folder above it that has since been replaced by a link is not followed either; a workspace that
  // did not exist then is resolved as it is now.
  std::expected<Target, base::fs::WalkError> open_target(const std::filesystem::path& path) const;
  // Rewrites the turn's manifest to hold only `kept` and removes every other file of the turn directory
  // but the copies those changes name.
  static std::expected<void, IoError> keep_only(const std::filesystem::path& turn, Manifest manifest,
                                                std::vector<Change> kept);

  class Claim;
  enum class ClaimState { InProgress, Recorded };
  using TurnSet = std::unordered_map<PathKey, ClaimState, PathKeyHash>;

  // The current turn, or the error save_before_write reports.
  std::expected<std::string, IoError> require_turn() const;
  // Claims `key` in `turn_id`: nothing when it is already recorded, a claim otherwise. Waits while
  // another caller holds the claim.
  std::expected<std::optional<Claim>, IoError> claim(const std::string& turn_id, const PathKey& key);
  void release_claim(const std::string& turn_id, const PathKey& key, bool recorded);

  const std::filesystem::path workspace_;  // absolute, spelled as the caller named it
  // The workspace with every link resolved when the session began; none when it could not be resolved.
  const std::optional<std::filesystem::path> workspace_real_;
  const std::filesystem::path session_dir_;
  const bool case_insensitive_;

  mutable std::shared_mutex turn_mutex_;
  std::optional<std::string> current_turn_;
  std::atomic<bool> turn_poisoned_{false};

  mutable std::mutex recorded_mutex_;
  std::condition_variable recorded_cv_;
  std::unordered_map<std::string, TurnSet> recorded_;
  std::atomic<bool> recorded_poisoned_{false};

  std::mutex manifest_mutex_;
};

}  // namespace quorvane::tools::backup
