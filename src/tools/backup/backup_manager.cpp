#include "tools/backup/backup_manager.hpp"

#include "base/fd.hpp"
#include "base/hash.hpp"
#include "tools/backup/fs_ops.hpp"
#include "tools/util/path.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::tools::backup {
namespace {

namespace fs = std::filesystem;

IoError poisoned() { return IoError{IoErrorKind::Other, "lock poisoned"}; }

bool exists_following_links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::string unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return std::to_string(secs < 0 ? 0 : secs);
}

constexpr std::string_view kTurnPrefix = "turn-";

// The part of `path` below `base` when `base` is a leading part of it, compared component by component as
// spelled: empty components (from repeated or trailing separators) and "." are ignored, as the system
// ignores them, while ".." is a name like any other, since after a link it leads elsewhere than its text
// suggests. None when `base` does not lead `path`.
std::optional<fs::path> relative_below(const fs::path& path, const fs::path& base) {
  const auto ignored = [](const fs::path& part) { return part.empty() || part == "."; };
  auto it = path.begin();
  const auto skip_ignored = [&] {
    while (it != path.end() && ignored(*it)) ++it;
  };
  for (const auto& part : base) {
    if (ignored(part)) continue;
    skip_ignored();
    if (it == path.end() || *it != part) return std::nullopt;
    ++it;
  }
  fs::path rest;
  for (; it != path.end(); ++it) {
    if (!ignored(*it)) rest /= *it;
  }
  return rest;
}

std::string link_reason(const base::fs::WalkError& stop) {
  return fmt::format("the path leads through a symbolic link: {}", path_text(stop.at));
}

}  // namespace

// A claim on one path in one turn: released on destruction unless committed as recorded.
class BackupManager::Claim {
 public:
  Claim(BackupManager* manager, std::string turn_id, PathKey key)
      : manager_(manager), turn_id_(std::move(turn_id)), key_(std::move(key)) {}
  Claim(Claim&& other) noexcept
      : manager_(std::exchange(other.manager_, nullptr)),
        turn_id_(std::move(other.turn_id_)),
        key_(std::move(other.key_)) {}
  Claim& operator=(Claim&&) = delete;
  ~Claim() {
    if (manager_ != nullptr) manager_->release_claim(turn_id_, key_, false);
  }
  void commit() {
    if (manager_ != nullptr) std::exchange(manager_, nullptr)->release_claim(turn_id_, key_, true);
  }

 private:
  BackupManager* manager_;
  std::string turn_id_;
  PathKey key_;
};

std::optional<fs::path> backup_root() { return util::quorvane_user_dir("checkpoints"); }

bool is_valid_turn_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

BackupManager::BackupManager(fs::path workspace, std::optional<fs::path> workspace_real, fs::path session_dir,
                             bool case_insensitive)
    : workspace_(std::move(workspace)),
      workspace_real_(std::move(workspace_real)),
      session_dir_(std::move(session_dir)),
      case_insensitive_(case_insensitive) {}

std::expected<std::shared_ptr<BackupManager>, IoError> BackupManager::create_session(const fs::path& workspace) {
  const auto root = backup_root();
  if (!root) return std::unexpected(IoError{IoErrorKind::NotFound, "cannot resolve home directory"});
  return create_session(workspace, *root);
}

std::expected<std::shared_ptr<BackupManager>, IoError> BackupManager::create_session(const fs::path& workspace,
                                                                                     const fs::path& root) {
  fs::path session_dir = root / workspace_key(workspace) / base::uuid_v4();
  if (auto made = fs_ops::make_private_dirs(session_dir); !made) return std::unexpected(made.error());
  const bool folded = volume_is_case_insensitive(workspace);
  std::error_code ec;
  // Kept as spelled: a ".." after a link is not the lexical parent, so the text is not normalised.
  fs::path absolute = fs::absolute(workspace, ec);
  if (ec) absolute = workspace;
  // Where the workspace really is now: a rollback walks there from the file-system root, link-free.
  std::optional<fs::path> real;
  if (fs::path resolved = fs::canonical(absolute, ec); !ec && resolved.is_absolute()) real = std::move(resolved);
  return std::shared_ptr<BackupManager>(
      new BackupManager(std::move(absolute), std::move(real), std::move(session_dir), folded));
}

fs::path BackupManager::turn_dir(const std::string& turn_id) const {
  return session_dir_ / (std::string(kTurnPrefix) + turn_id);
}

std::expected<void, IoError> BackupManager::begin_turn(const std::string& turn_id) {
  if (!is_valid_turn_id(turn_id)) {
    return std::unexpected(IoError{IoErrorKind::InvalidInput, fmt::format("invalid turn id: {:?}", turn_id)});
  }
  std::unique_lock lock(turn_mutex_);
  if (turn_poisoned_) return {};
  current_turn_ = turn_id;
  return {};
}

std::optional<std::string> BackupManager::current_turn() const {
  std::shared_lock lock(turn_mutex_);
  return current_turn_;
}

std::expected<std::string, IoError> BackupManager::require_turn() const {
  std::shared_lock lock(turn_mutex_);
  if (turn_poisoned_) return std::unexpected(poisoned());
  if (!current_turn_) {
    return std::unexpected(IoError{IoErrorKind::InvalidInput, "no active turn \xE2\x80\x94 call begin_turn() first"});
  }
  return *current_turn_;
}

void BackupManager::poison_for_test(LockId which) {
  (which == LockId::CurrentTurn ? turn_poisoned_ : recorded_poisoned_) = true;
}

std::expected<std::vector<std::string>, IoError> BackupManager::list_turns() const {
  std::vector<std::string> ids;
  struct stat st {};
  if (::stat(session_dir_.c_str(), &st) != 0) return ids;
  auto dir = base::DirStream::open(session_dir_);
  if (!dir) return std::unexpected(IoError::from_error_code(dir.error()));
  for (;;) {
    const dirent* entry = dir->next();
    if (entry == nullptr) {
      const int err = errno;
      if (err != 0) return std::unexpected(IoError::from_errno(err));
      break;
    }
    const std::string raw = entry->d_name;
    if (raw == "." || raw == "..") continue;
    const std::string name = path_text(fs::path(raw));
    if (!name.starts_with(kTurnPrefix)) continue;
    if (!exists_following_links(session_dir_ / raw / "manifest.json")) continue;
    ids.push_back(name.substr(kTurnPrefix.size()));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::expected<Manifest, IoError> BackupManager::read_manifest(const fs::path& turn_dir) {
  auto text = fs_ops::read_file(turn_dir / "manifest.json");
  if (!text) return std::unexpected(text.error());
  auto manifest = parse_manifest(*text);
  if (!manifest) {
    return std::unexpected(IoError{IoErrorKind::InvalidData, fmt::format("invalid manifest: {}", manifest.error())});
  }
  return std::move(*manifest);
}

std::expected<void, IoError> BackupManager::append_to_manifest(const fs::path& turn_dir, const std::string& turn_id,
                                                               const Change& change) {
  std::lock_guard lock(manifest_mutex_);
  Manifest manifest;
  if (exists_following_links(turn_dir / "manifest.json")) {
    auto read = read_manifest(turn_dir);
    if (!read) return std::unexpected(read.error());
    manifest = std::move(*read);
  } else {
    manifest.turn_id = turn_id;
    manifest.started_at = unix_seconds_now();
  }
  manifest.changes.push_back(change);
  std::string text;
  try {
    text = serialize_manifest(manifest);
  } catch (const std::exception& e) {
    return std::unexpected(IoError{IoErrorKind::Other, fmt::format("serialize manifest: {}", e.what())});
  }
  return fs_ops::write_file_atomic(turn_dir / "manifest.json", text);
}

std::expected<std::optional<BackupManager::Claim>, IoError> BackupManager::claim(const std::string& turn_id,
                                                                                 const PathKey& key) {
  std::unique_lock lock(recorded_mutex_);
  if (recorded_poisoned_) return std::unexpected(poisoned());
  for (;;) {
    TurnSet& set = recorded_[turn_id];
    const auto it = set.find(key);
    if (it == set.end()) {
      set.emplace(key, ClaimState::InProgress);
      return std::optional<Claim>(std::in_place, this, turn_id, key);
    }
    if (it->second == ClaimState::Recorded) return std::optional<Claim>();
    // Another save or commit of this path is under way: its outcome decides.
    recorded_cv_.wait(lock);
  }
}

void BackupManager::release_claim(const std::string& turn_id, const PathKey& key, bool recorded) {
  {
    std::lock_guard lock(recorded_mutex_);
    const auto turn = recorded_.find(turn_id);
    if (turn != recorded_.end()) {
      if (recorded && !recorded_poisoned_) {
        turn->second[key] = ClaimState::Recorded;
      } else {
        turn->second.erase(key);
      }
    }
  }
  recorded_cv_.notify_all();
}

bool BackupManager::is_recorded(const std::string& turn_id, const PathKey& key) const {
  std::lock_guard lock(recorded_mutex_);
  const auto turn = recorded_.find(turn_id);
  return turn != recorded_.end() && turn->second.contains(key);
}

std::expected<void, IoError> BackupManager::save_before_write(const fs::path& path) {
  const fs::path canonical = canonicalize_or_normalize(path);
  const PathKey key(canonical, case_insensitive_);
  auto turn_id = require_turn();
  if (!turn_id) return std::unexpected(turn_id.error());
  auto claimed = claim(*turn_id, key);
  if (!claimed) return std::unexpected(claimed.error());
  if (!*claimed) return {};

  const fs::path turn = turn_dir(*turn_id);
  const fs::path originals = turn / "originals";
  if (auto made = fs_ops::make_private_dirs(originals); !made) return std::unexpected(made.error());

  Change change{ChangeOp::Create, path_text(canonical), std::nullopt};
  struct stat st {};
  if (::stat(canonical.c_str(), &st) == 0) {
    auto name = fs_ops::copy_into(canonical, originals, path_hash(canonical));
    if (!name) return std::unexpected(name.error());
    change.op = ChangeOp::Modify;
    change.backup = "originals/" + *name;
  } else if (errno != ENOENT && errno != ENOTDIR) {
    // The file may exist: recording it as created would let a rollback delete it.
    return std::unexpected(IoError::from_errno(errno));
  }
  if (auto appended = append_to_manifest(turn, *turn_id, change); !appended) {
    if (change.backup) ::unlink((turn / *change.backup).c_str());
    return appended;
  }
  (*claimed)->commit();
  return {};
}

std::optional<WorkspaceSnapshot> BackupManager::snapshot_workspace(const fs::path& workspace) {
  std::string turn_id;
  {
    std::shared_lock lock(turn_mutex_);
    if (turn_poisoned_ || !current_turn_) return std::nullopt;
    turn_id = *current_turn_;
  }
  const fs::path turn = turn_dir(turn_id);
  if (!fs_ops::make_private_dirs(turn / "originals")) return std::nullopt;
  std::string tmpl = (turn / ".staging-XXXXXX").native();
  if (::mkdtemp(tmpl.data()) == nullptr) return std::nullopt;
  WorkspaceSnapshot snapshot;
  snapshot.turn_id = turn_id;
  snapshot.staging_dir = StagingDir(tmpl);
  try {
    scan_and_stage_workspace(
        workspace, snapshot.staging_dir.path(), case_insensitive_,
        [&](const PathKey& key) { return is_recorded(turn_id, key); }, snapshot);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return snapshot;
}

std::expected<void, IoError> BackupManager::commit_snapshot(const fs::path& workspace, WorkspaceSnapshot snapshot) {
  // The staging area with whatever copies no change needed goes when `snapshot` does.
  WorkspaceDiff diff;
  try {
    diff = diff_workspace(workspace, snapshot, case_insensitive_);
  } catch (const std::exception& e) {
    return std::unexpected(IoError{IoErrorKind::Other, e.what()});
  }
  if (diff.empty()) return {};

  const fs::path turn = turn_dir(snapshot.turn_id);
  const fs::path originals = turn / "originals";

  // Records one change unless the path is already recorded in the turn; a staged copy is moved next to
  // the kept copies under a free name first, and removed again if the manifest refuses the entry.
  auto record = [&](const fs::path& path, const std::string* staged) -> std::expected<void, IoError> {
    // A claim fails only on a poisoned record set: the change is then recorded without one.
    auto claimed = claim(snapshot.turn_id, PathKey(path, case_insensitive_));
    if (claimed && !*claimed) return {};
    Change change{staged ? ChangeOp::Modify : ChangeOp::Create, path_text(path), std::nullopt};
    if (staged != nullptr) {
      auto name = fs_ops::move_into(snapshot.staging_dir.path() / *staged, originals, path_hash(path));
      if (!name) return std::unexpected(name.error());
      change.backup = "originals/" + *name;
    }
    if (auto appended = append_to_manifest(turn, snapshot.turn_id, change); !appended) {
      if (change.backup) ::unlink((turn / *change.backup).c_str());
      return appended;
    }
    if (claimed && *claimed) (*claimed)->commit();
    return {};
  };

  for (const auto& [path, staged] : diff.modified) {
    if (auto r = record(path, &staged); !r) return r;
  }
  for (const auto& [path, staged] : diff.deleted) {
    if (auto r = record(path, &staged); !r) return r;
  }
  for (const auto& path : diff.created) {
    if (auto r = record(path, nullptr); !r) return r;
  }
  return {};
}

struct BackupManager::Target {
  base::Fd dir;
  std::string name;
};

std::expected<BackupManager::Target, base::fs::WalkError> BackupManager::open_target(const fs::path& path) const {
  const auto fail = [](int err, fs::path at) {
    return std::unexpected(base::fs::WalkError{std::error_code(err, std::system_category()), std::move(at)});
  };
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return fail(ec.value(), path);
  // The tools record a path either resolved (no link, no "..") or as they named it. A path named below
  // the workspace as the session spells it reached the workspace's resolved directory and went on from
  // there, so its rest is walked from that directory as it was when the session began (or, for a
  // workspace that did not exist then, as it resolves now). Every other path is walked as it stands.
  fs::path reached = absolute;
  if (auto rest = relative_below(absolute, workspace_)) {
    fs::path base = workspace_real_.value_or(workspace_);
    if (!workspace_real_) {
      if (fs::path now = fs::canonical(workspace_, ec); !ec) base = std::move(now);
    }
    reached = rest->empty() ? base : base / *rest;
  }
  const fs::path name = reached.filename();
  if (name.empty() || name == "." || name == "..") return fail(EISDIR, absolute);
  auto dir = base::fs::open_dir_along(reached.parent_path());
  if (!dir) return std::unexpected(std::move(dir.error()));
  return Target{std::move(*dir), name.native()};
}

std::expected<void, IoError> BackupManager::keep_only(const fs::path& turn, Manifest manifest,
                                                      std::vector<Change> kept) {
  manifest.changes = std::move(kept);
  std::string text;
  try {
    text = serialize_manifest(manifest);
  } catch (const std::exception& e) {
    return std::unexpected(IoError{IoErrorKind::Other, fmt::format("serialize manifest: {}", e.what())});
  }
  if (auto written = fs_ops::write_file_atomic(turn / "manifest.json", text); !written) return written;
  // The copies no kept change names go, and so does anything else in the turn directory.
  std::vector<fs::path> keep{turn / "manifest.json", turn / "originals"};
  for (const auto& change : manifest.changes) {
    if (change.backup) keep.push_back(turn / *change.backup);
  }
  const auto kept_path = [&](const fs::path& p) { return std::find(keep.begin(), keep.end(), p) != keep.end(); };
  std::error_code ec;
  for (const fs::path& dir : {turn, turn / "originals"}) {
    fs::directory_iterator it(dir, ec);
    if (ec) {
      if (ec == std::errc::no_such_file_or_directory) continue;
      return std::unexpected(IoError::from_error_code(ec));
    }
    std::vector<fs::path> gone;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (!kept_path(it->path())) gone.push_back(it->path());
    }
    if (ec) return std::unexpected(IoError::from_error_code(ec));
    for (const auto& p : gone) {
      fs::remove_all(p, ec);
      if (ec) return std::unexpected(IoError::from_error_code(ec));
    }
  }
  return {};
}

std::expected<RestoreResult, IoError> BackupManager::restore_to_turn(const std::string& turn_id) {
  auto turns = list_turns();
  if (!turns) return std::unexpected(turns.error());
  const auto found = std::find(turns->begin(), turns->end(), turn_id);
  if (found == turns->end()) {
    return std::unexpected(IoError{IoErrorKind::NotFound, fmt::format("turn {} not found", turn_id)});
  }
  const std::vector<std::string> later(std::next(found), turns->end());
  RestoreResult result;

  for (auto it = later.rbegin(); it != later.rend(); ++it) {
    const fs::path turn = turn_dir(*it);
    auto manifest = read_manifest(turn);
    if (!manifest) return std::unexpected(manifest.error());
    // The changes left alone, last first: the turn keeps them, with their copies, for a later rollback.
    std::vector<Change> kept;
    const auto leave_alone = [&](const Change& change, const base::fs::WalkError& stop) {
      result.not_restored.push_back({change.path, link_reason(stop)});
      kept.push_back(change);
    };
    for (auto change = manifest->changes.rbegin(); change != manifest->changes.rend(); ++change) {
      const fs::path target(change->path);
      if (change->op == ChangeOp::Create) {
        auto place = open_target(target);
        if (!place) {
          const int err = place.error().error.value();
          if (err == ENOENT) continue;  // gone meanwhile
          if (err != ELOOP) return std::unexpected(IoError::from_errno(err));
          leave_alone(*change, place.error());
          continue;
        }
        // Something must exist there (a dangling link counts as nothing); the last name is unlinked
        // itself: a link there goes, never the file it points to.
        struct stat st {};
        if (::fstatat(place->dir.get(), place->name.c_str(), &st, 0) != 0) continue;
        if (::unlinkat(place->dir.get(), place->name.c_str(), 0) != 0) {
          return std::unexpected(IoError::from_errno(errno));
        }
        result.removed.push_back(change->path);
      } else if (change->backup) {
        const fs::path copy = turn / *change->backup;
        if (!exists_following_links(copy)) continue;
        auto place = open_target(target);
        if (!place) {
          const int err = place.error().error.value();
          if (err != ELOOP) return std::unexpected(IoError::from_errno(err));
          leave_alone(*change, place.error());
          continue;
        }
        if (auto restored = fs_ops::restore_file(copy, place->dir.get(), place->name); !restored) {
          return std::unexpected(restored.error());
        }
        result.restored.push_back(change->path);
      }
    }
    if (!kept.empty()) {
      std::reverse(kept.begin(), kept.end());
      if (auto done = keep_only(turn, std::move(*manifest), std::move(kept)); !done) {
        return std::unexpected(done.error());
      }
      result.kept_turns.insert(result.kept_turns.begin(), *it);
      continue;
    }
    std::error_code ec;
    if (fs::exists(turn, ec)) {
      fs::remove_all(turn, ec);
      if (ec) return std::unexpected(IoError::from_error_code(ec));
    }
    // Only a turn whose directory is gone is rolled back: a kept turn is still listed.
    result.rolled_back_turns.insert(result.rolled_back_turns.begin(), *it);
  }

  // Every later turn forgets its recorded paths, the kept ones included: what a kept turn restored may
  // be recorded afresh if its id is begun again, and a path it kept then gets a second change whose
  // copy is undone before the kept one.
  {
    std::lock_guard lock(recorded_mutex_);
    if (!recorded_poisoned_) {
      for (const auto& id : later) recorded_.erase(id);
    }
  }
  recorded_cv_.notify_all();
  return result;
}

}  // namespace quorvane::tools::backup
