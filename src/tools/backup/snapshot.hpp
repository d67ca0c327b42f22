// Workspace snapshot and diff: what a local program run modified, deleted or created among the
// tracked files of a workspace.
#pragma once

#include "tools/backup/path_key.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quorvane::tools::backup {

struct FileStamp {
  std::int64_t mtime_sec = 0;  // the epoch when the file system reports no time
  std::int64_t mtime_nsec = 0;
  std::uint64_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

// One stamped file: its canonical path, stamp and the name of its copy in the staging area.
struct StagedFile {
  std::filesystem::path path;
  FileStamp stamp;
  std::string staged_name;
};

// A snapshot's own staging area inside the turn directory. Owns the directory: it is removed, with the
// copies still in it, when the owner goes (a snapshot dropped without a commit leaves nothing behind).
class StagingDir {
 public:
  StagingDir() = default;
  explicit StagingDir(std::filesystem::path dir) : dir_(std::move(dir)) {}
  StagingDir(StagingDir&& other) noexcept : dir_(std::exchange(other.dir_, {})) {}
  StagingDir& operator=(StagingDir&& other) noexcept;
  StagingDir(const StagingDir&) = delete;
  StagingDir& operator=(const StagingDir&) = delete;
  ~StagingDir();

  const std::filesystem::path& path() const noexcept { return dir_; }

 private:
  std::filesystem::path dir_;
};

// Owned by the caller between snapshot and commit.
struct WorkspaceSnapshot {
  std::string turn_id;     // the commit records into this turn
  StagingDir staging_dir;  // copies of the stamped files
  std::unordered_map<PathKey, StagedFile, PathKeyHash> stamps;
  // Tracked files present at the scan that were not stamped (already recorded in the turn, or their
  // status or copy failed). The commit never records them as created.
  std::unordered_set<PathKey, PathKeyHash> unstamped;
};

struct WorkspaceDiff {
  std::vector<std::pair<std::filesystem::path, std::string>> modified;  // path, staged copy name
  std::vector<std::filesystem::path> created;
  std::vector<std::pair<std::filesystem::path, std::string>> deleted;  // path, staged copy name
  bool empty() const { return modified.empty() && created.empty() && deleted.empty(); }
};

// Directory names never entered (exact, case-sensitive).
bool should_skip_dir(std::string_view name);
// Source, configuration and document files, by extension (ASCII case-insensitive) or whole name.
bool is_tracked_file(const std::filesystem::path& path);

// Calls `visit` with every tracked regular file under the workspace (links not followed, skipped
// directories not entered, unreadable entries passed over), as the canonical path when the workspace
// resolves. Listing order, unsorted.
void walk_tracked_files(const std::filesystem::path& workspace,
                        const std::function<void(const std::filesystem::path&)>& visit);

// Stamps every tracked file and copies it into `staging`. Files for which `skip` holds, and files whose
// status or copy fails, go to `unstamped`.
void scan_and_stage_workspace(const std::filesystem::path& workspace, const std::filesystem::path& staging,
                              bool case_insensitive, const std::function<bool(const PathKey&)>& skip,
                              WorkspaceSnapshot& snapshot);

// Compares the workspace with the snapshot's stamps (modified time and size only).
WorkspaceDiff diff_workspace(const std::filesystem::path& workspace, const WorkspaceSnapshot& snapshot,
                             bool case_insensitive);

// Removes a snapshot's staging area with whatever copies are left in it. Reports nothing.
void cleanup_snapshot_staged(const std::filesystem::path& staging_dir);

}  // namespace quorvane::tools::backup
