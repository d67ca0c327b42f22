/*
 * Turns a delete request into a tombstone file, then removes the session's files phase by phase,
 * rewriting the tombstone after each phase so that a restart resumes from the last recorded state.
 * commit_intent writes or re-arms the tombstone and start_processing follows it on a detached
 * task, which calls advance_tombstone_by_id and sleeps while that gives a retry time. list_states
 * and reconcile_all drive the same function on the calling thread, so a mutex-guarded set of ids
 * keeps two callers in this process off one tombstone. The controller holds just two directory
 * paths; progress lives on disk.
 */
#include "session/deletion.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unordered_set>

#include "base/fd.hpp"
#include "base/fs.hpp"
#include "base/hash.hpp"
#include "base/time.hpp"
#include "base/unicode.hpp"
#include "session/file_names.hpp"
#include "session/runtime.hpp"

namespace quorvane::session {
namespace {

constexpr const char* kTombstonesDirName = ".delete-tombstones";

// A function-local static is built on first use and its initialisation is thread-safe, so the
// order in which source files are initialised doesn't matter.
std::mutex& processing_mutex() {
  static std::mutex m;
  return m;
}

// Ids now being advanced in this process. Touch the set only while holding processing_mutex.
std::unordered_set<std::string>& processing_tombstones() {
  static std::unordered_set<std::string> set;
  return set;
}

// Tests before adding, because unsigned addition wraps. With a = UINT64_MAX - 5 and b = 10 the sum
// would wrap to 4; here a is greater than UINT64_MAX - 10, so the result is UINT64_MAX.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

// ---- ProcessingGuard -----------------------------------------------------------------------------

std::optional<ProcessingGuard> ProcessingGuard::acquire(std::string tombstone_id) {
  std::lock_guard lock(processing_mutex());
  // The insert is both the test and the claim. Under the lock, two threads asking for the same id
  // can't both see it as new.
  if (!processing_tombstones().insert(tombstone_id).second) return std::nullopt;
  return ProcessingGuard(std::move(tombstone_id));
}

// Moving from an optional leaves it engaged with a moved-from string. Without the reset the old
// guard's destructor would still try to erase an id; after it, just the new guard releases the
// claim.
ProcessingGuard::ProcessingGuard(ProcessingGuard&& other) noexcept : id_(std::move(other.id_)) { other.id_.reset(); }

ProcessingGuard::~ProcessingGuard() {
  if (!id_) return;
  std::lock_guard lock(processing_mutex());
  processing_tombstones().erase(*id_);
}

// ---- module functions ------------------------------------------------------------------------------

namespace deletion {

// A file that is already gone counts as removed. The cleanup phases rely on this, since a retry
// walks again over files an earlier attempt deleted.
std::expected<void, DeleteError> remove_file_if_exists(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(DeleteError::io(errno));
  return {};
}

// Removes the whole tree below the path. A symbolic link is removed itself and not followed.
std::expected<void, DeleteError> remove_dir_if_exists(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(DeleteError::io(ec));
  return {};
}

std::expected<void, DeleteError> write_json_atomic(const std::filesystem::path& target, std::string_view text) {
  const auto parent = target.parent_path();
  if (!parent.empty()) {
    if (auto r = base::fs::create_dir_all_with_mode(parent); !r) return std::unexpected(DeleteError::io(r.error()));
  }
  if (auto r = base::fs::write_atomic(target, text); !r) return std::unexpected(DeleteError::io(r.error()));
  return {};
}

// The early return keeps a negative count from turning into a huge unsigned value.
std::uint64_t now_ms() {
  const auto since = base::clock().now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Gives 5000 for 1, 10000 for 2, 20000 for 3, 40000 for 4 and 60000 from 5 on. schedule_retry
// gives up at kMaxFailures, which is 3, so it uses just the first two.
std::uint64_t next_retry_delay_ms(std::uint32_t retry) {
  const std::uint32_t n = std::max<std::uint32_t>(retry, 1);
  // Also keeps the shift below at 3 or less; a shift by 64 bits or more would be undefined.
  if (n - 1 >= 4) return 60000;  // 5000 * 16 already exceeds the cap
  return std::min<std::uint64_t>(5000ULL << (n - 1), 60000);
}

// A time already reached returns at once without going to the timer.
void sleep_until(std::uint64_t time_ms) {
  if (time_ms > now_ms()) runtime::timer()->sleep_until_ms(time_ms);
}

std::string sanitize_scratch_session_id(std::string_view session_id) {
  return session::sanitize_scratch_id(session_id);
}

}  // namespace deletion

// ---- controller ------------------------------------------------------------------------------------

SessionDeleteController::SessionDeleteController(std::filesystem::path sessions_dir, std::filesystem::path images_dir)
    : sessions_dir_(std::move(sessions_dir)), images_dir_(std::move(images_dir)) {}

std::filesystem::path SessionDeleteController::tombstones_dir() const { return sessions_dir_ / kTombstonesDirName; }

// Joins the id as it stands. write_tombstone and load_tombstone first check that it is a plain
// file name, and a new caller must do the same.
std::filesystem::path SessionDeleteController::tombstone_path(const std::string& tombstone_id) const {
  return tombstones_dir() / (tombstone_id + ".json");
}

std::filesystem::path SessionDeleteController::session_file_path(const std::string& session_id) const {
  return session::session_file_in(sessions_dir_, session_id, ".jsonl");
}

std::filesystem::path SessionDeleteController::compaction_path(const std::string& session_id) const {
  return session::session_file_in(sessions_dir_, session_id, ".compaction.json");
}

std::filesystem::path SessionDeleteController::meta_path(const std::string& session_id) const {
  return session::session_file_in(sessions_dir_, session_id, ".meta.json");
}

std::filesystem::path SessionDeleteController::image_dir_path(const std::string& session_id) const {
  return images_dir_ / session::sanitize_session_id(session_id);
}

// All or nothing: one tombstone that can't be read or decoded fails the whole call, so callers
// don't mistake a partial list for a full one. The missing directory is the normal state before
// the first deletion.
std::expected<std::vector<SessionDeleteTombstone>, DeleteError> SessionDeleteController::read_tombstones() const {
  std::vector<SessionDeleteTombstone> out;
  const auto dir_path = tombstones_dir();
  auto dir = base::DirStream::open(dir_path);
  if (!dir) {
    if (dir.error().value() == ENOENT) return out;
    return std::unexpected(DeleteError::io(dir.error()));
  }
  for (;;) {
    const dirent* entry = dir->next();
    if (entry == nullptr) {
      // A null entry means either the end or a failure, and errno alone separates them. This needs
      // next() to leave errno at 0 at a plain end.
      if (errno != 0) return std::unexpected(DeleteError::io(errno));
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const auto path = dir_path / name;
    unsigned char type = entry->d_type;
    // Some file systems don't report the entry type, so it is looked up. lstat keeps a symbolic
    // link from passing as a regular file; anything not regular is marked DT_DIR merely so that
    // the next test skips it.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) return std::unexpected(DeleteError::io(errno));
      type = S_ISREG(st.st_mode) ? DT_REG : DT_DIR;
    }
    if (type != DT_REG) continue;
    if (std::filesystem::path(name).extension() != ".json") continue;
    auto text_read = base::fs::read_file(path);
    if (!text_read) return std::unexpected(DeleteError::io(text_read.error()));
    if (!base::unicode::is_valid_utf8(*text_read)) {
      return std::unexpected(DeleteError{DeleteError::Kind::Io, "stream did not contain valid UTF-8"});
    }
    auto decoded = decode_tombstone(*text_read);
    if (!decoded) return std::unexpected(DeleteError::serialize(decoded.error()));
    out.push_back(std::move(*decoded));
  }
  return out;
}

std::expected<void, DeleteError> SessionDeleteController::write_tombstone(const SessionDeleteTombstone& t) const {
  // The id names the file: only a plain name may, so no write lands outside the tombstones directory.
  // write_json_atomic creates the tombstones directory.
  if (!base::fs::is_plain_file_name(t.tombstone_id)) return std::unexpected(DeleteError::io(EINVAL));
  return deletion::write_json_atomic(tombstone_path(t.tombstone_id), encode_tombstone(t));
}

std::expected<std::optional<SessionDeleteTombstone>, DeleteError> SessionDeleteController::load_tombstone(
    const std::string& id) const {
  // An id that can't name a file can't have a tombstone, so it counts as missing, whereas
  // write_tombstone answers EINVAL.
  if (!base::fs::is_plain_file_name(id)) return std::optional<SessionDeleteTombstone>{};
  auto text_read = base::fs::read_file(tombstone_path(id));
  if (!text_read) {
    if (text_read.error().value() == ENOENT) return std::optional<SessionDeleteTombstone>{};
    return std::unexpected(DeleteError::io(text_read.error()));
  }
  if (!base::unicode::is_valid_utf8(*text_read)) {
    return std::unexpected(DeleteError{DeleteError::Kind::Io, "stream did not contain valid UTF-8"});
  }
  auto decoded = decode_tombstone(*text_read);
  if (!decoded) return std::unexpected(DeleteError::serialize(decoded.error()));
  return std::optional<SessionDeleteTombstone>(std::move(*decoded));
}

// Stops at the first failure and leaves the remaining ids to the retry, which starts again from
// the first id.
std::expected<void, DeleteError> SessionDeleteController::cleanup_primary(const SessionDeleteTombstone& t) const {
  for (const auto& id : t.session_ids) {
    if (auto r = deletion::remove_file_if_exists(session_file_path(id)); !r) return r;
    if (auto r = deletion::remove_file_if_exists(compaction_path(id)); !r) return r;
  }
  return {};
}

// Removes what is left once the session and compaction files are gone. As in cleanup_primary, the
// first failure ends the pass and a retry repeats it from the start.
std::expected<void, DeleteError> SessionDeleteController::cleanup_secondary(const SessionDeleteTombstone& t) const {
  for (const auto& id : t.session_ids) {
    if (auto r = deletion::remove_file_if_exists(meta_path(id)); !r) return r;
    // An id with an empty file-name form would name the images root itself: never remove that.
    if (!session::sanitize_session_id(id).empty()) {
      if (auto r = deletion::remove_dir_if_exists(image_dir_path(id)); !r) return r;
    }
    // Scratch directories go only when the request asked for it and named a root; otherwise they
    // stay.
    if (t.abandon_scratch && t.scratch_root) {
      const std::string scratch = deletion::sanitize_scratch_session_id(id);
      // "", "." and ".." would name the scratch root or its parent. The user's home folder and the folders
      // above it are never a conversation's scratch directory (a home such as /scratch/alice has the form
      // of one): they are left alone.
      const std::filesystem::path dir = std::filesystem::path(*t.scratch_root) / scratch;
      if (base::fs::is_plain_file_name(scratch) && !base::fs::is_home_or_ancestor(dir)) {
        if (auto r = deletion::remove_dir_if_exists(dir); !r) return r;
      }
    }
  }
  return {};
}

// Counts one failed phase and stores the result. The first failure waits 5000 ms and the second
// 10000 ms, both going back to return_to; the third sets CleanupFailed, which has no retry time.
// If the tombstone can't be written, that error is returned in place of the outcome.
std::expected<AdvanceOutcome, DeleteError> SessionDeleteController::schedule_retry(SessionDeleteTombstone& t,
                                                                                   std::string failure,
                                                                                   SessionDeleteState return_to) const {
  // Stays at the maximum, because a wrap to 0 would start the allowance of attempts over.
  t.retry_count = t.retry_count == UINT32_MAX ? UINT32_MAX : t.retry_count + 1;
  t.last_error = std::move(failure);
  if (t.retry_count >= deletion::kMaxFailures) {
    t.state = SessionDeleteState::CleanupFailed;
    t.next_retry_at.reset();
    if (auto r = write_tombstone(t); !r) return std::unexpected(r.error());
    return AdvanceOutcome::idle();
  }
  const std::uint64_t at = saturating_add(deletion::now_ms(), deletion::next_retry_delay_ms(t.retry_count));
  t.next_retry_at = at;
  t.state = return_to;
  if (auto r = write_tombstone(t); !r) return std::unexpected(r.error());
  return AdvanceOutcome::retry(at);
}

std::expected<void, DeleteError> SessionDeleteController::remove_tombstone_file(const std::string& id) const {
  return deletion::remove_file_if_exists(tombstone_path(id));
}

// A tombstone purged at 1000000 expires from 1060000 on, that moment included. Without purged_at
// it doesn't expire, whatever its state.
bool SessionDeleteController::is_gc_expired(const SessionDeleteTombstone& t) const {
  if (!t.purged_at) return false;
  if (base::clock().now().time_since_epoch().count() <= 0) return false;
  return deletion::now_ms() >= saturating_add(*t.purged_at, deletion::kGcDelayMs);
}

std::expected<AdvanceOutcome, DeleteError> SessionDeleteController::advance_tombstone_by_id(
    const std::string& tombstone_id) const {
  // Held until this function returns, so loading, cleanup and writing of one id don't interleave
  // with another thread of this process. The tombstone is loaded after the claim so that it shows
  // what the previous holder wrote.
  auto guard = ProcessingGuard::acquire(tombstone_id);
  if (!guard) return AdvanceOutcome::busy();
  auto loaded = load_tombstone(tombstone_id);
  if (!loaded) return std::unexpected(loaded.error());
  if (!*loaded) return AdvanceOutcome::missing();
  SessionDeleteTombstone t = std::move(**loaded);
  // Each turn handles one state, so a new tombstone with no failures goes from Pending through
  // PrimaryDeleted and SecondaryPending to Purged in a single call.
  for (;;) {
    if (t.state == SessionDeleteState::Purged) {
      if (is_gc_expired(t)) {
        if (auto r = remove_tombstone_file(tombstone_id); !r) return std::unexpected(r.error());
        return AdvanceOutcome::finished();
      }
      return AdvanceOutcome::idle();
    }
    // A caller arriving before the retry time, such as list_states, does no work and doesn't count
    // as a failure; it gets the stored time back.
    if (t.next_retry_at && *t.next_retry_at > deletion::now_ms()) return AdvanceOutcome::retry(*t.next_retry_at);
    switch (t.state) {
      case SessionDeleteState::Pending: {
        if (auto r = cleanup_primary(t); !r) {
          return schedule_retry(t, r.error().display(), SessionDeleteState::Pending);
        }
        t.state = SessionDeleteState::PrimaryDeleted;
        t.last_error.reset();
        t.next_retry_at.reset();
        // The new state reaches the disk before the next phase begins. If the process stops
        // between cleanup and this write, the phase runs again and finds its files already gone.
        if (auto r = write_tombstone(t); !r) return std::unexpected(r.error());
        break;
      }
      // Removes nothing itself; it just records that the second phase is due.
      case SessionDeleteState::PrimaryDeleted: {
        t.state = SessionDeleteState::SecondaryPending;
        t.last_error.reset();
        t.next_retry_at.reset();
        if (auto r = write_tombstone(t); !r) return std::unexpected(r.error());
        break;
      }
      case SessionDeleteState::SecondaryPending: {
        if (auto r = cleanup_secondary(t); !r) {
          return schedule_retry(t, r.error().display(), SessionDeleteState::SecondaryPending);
        }
        t.state = SessionDeleteState::Purged;
        t.last_error.reset();
        t.next_retry_at.reset();
        // Starts the delay that is_gc_expired measures, and must be stored together with the
        // Purged state, or the tombstone would never be collected.
        t.purged_at = deletion::now_ms();
        if (auto r = write_tombstone(t); !r) return std::unexpected(r.error());
        // The tombstone file stays for now, so list_states can still report the deletion. A later
        // call removes it once it has expired.
        return AdvanceOutcome::finished();
      }
      // No automatic way out of this state: commit_intent re-arms it when a new request names one
      // of its sessions.
      case SessionDeleteState::CleanupFailed:
        return AdvanceOutcome::idle();
      case SessionDeleteState::Purged:
        break;  // handled above
    }
  }
}

std::expected<void, DeleteError> SessionDeleteController::reconcile_all() const {
  auto tombstones = read_tombstones();
  if (!tombstones) return std::unexpected(tombstones.error());
  for (const auto& t : *tombstones) {
    // Passes just the id, so the tombstone is read again under the guard. The copy from the
    // listing may be out of date by then.
    if (auto r = advance_tombstone_by_id(t.tombstone_id); !r) return std::unexpected(r.error());
  }
  return {};
}

void SessionDeleteController::start_processing(std::string tombstone_id) const {
  // The task gets its own copies of the controller and the id, because it may outlive the object
  // it was started from.
  runtime::spawn_detached([controller = *this, id = std::move(tombstone_id)] {
    for (;;) {
      auto outcome = controller.advance_tombstone_by_id(id);
      // Ends on an error as well as on the final outcomes. Busy also ends it, as another caller
      // already holds the id.
      if (!outcome || outcome->kind != AdvanceOutcome::Kind::RetryAt) return;
      // Asked on both sides of the sleep: before it, so that a stopping process doesn't begin a
      // wait, and after it, so that no further deletion starts once the wait is over.
      if (runtime::background_stopped()) return;
      deletion::sleep_until(outcome->retry_at);
      if (runtime::background_stopped()) return;
    }
  });
}

// ---- delete requests and delete states ----------------------------------------------------------------

std::expected<std::optional<SessionDeleteTombstone>, DeleteError> SessionDeleteController::find_existing_tombstone(
    const std::vector<std::string>& ids) const {
  auto tombstones = read_tombstones();
  if (!tombstones) return std::unexpected(tombstones.error());
  // One shared id is enough for a match, and the first matching tombstone in directory order wins.
  const std::unordered_set<std::string> wanted(ids.begin(), ids.end());
  for (auto& t : *tombstones) {
    for (const auto& id : t.session_ids) {
      if (wanted.contains(id)) return std::optional<SessionDeleteTombstone>(std::move(t));
    }
  }
  return std::optional<SessionDeleteTombstone>{};
}

std::expected<SessionDeleteStatus, DeleteError> SessionDeleteController::commit_intent(
    SessionDeleteIntentInput input) const {
  std::vector<std::string> requested = std::move(input.session_ids);
  // Copied and not moved, since the new tombstone below still stores the linked id in its own
  // field. In session_ids it gets the same cleanup as the others.
  if (input.linked_session_id) requested.push_back(*input.linked_session_id);
  std::vector<std::string> ids = deletion::normalize_session_ids(std::move(requested));
  if (ids.empty()) return std::unexpected(DeleteError{DeleteError::Kind::InvalidIntent, "missing session_ids"});

  // Looks for a recorded deletion first, so repeating a request gives the status of the existing
  // tombstone and not a second one.
  auto existing = find_existing_tombstone(ids);
  if (!existing) return std::unexpected(existing.error());
  if (!*existing) {
    SessionDeleteTombstone t;
    t.schema_version = 1;
    t.tombstone_id = base::uuid_v4();
    t.session_ids = std::move(ids);
    t.linked_session_id = std::move(input.linked_session_id);
    t.state = SessionDeleteState::Pending;
    t.requested_at = deletion::now_ms();
    t.retry_count = 0;
    t.abandon_scratch = input.abandon_scratch;
    t.scratch_root = std::move(input.scratch_root);
    t.channel_patch = std::move(input.channel_patch);
    // Must come before start_processing: the task loads the tombstone by id and would end with
    // Missing if the file weren't there yet. After this write the deletion survives a restart.
    if (auto r = write_tombstone(t); !r) return std::unexpected(r.error());
    start_processing(t.tombstone_id);
    // The status shows the tombstone as just written. The task works on its own loaded copy, so
    // its progress doesn't appear here.
    return t.to_status();
  }
  SessionDeleteTombstone t = std::move(**existing);
  if (t.state != SessionDeleteState::CleanupFailed) {
    // Starting again is harmless if a task is already at work, as the second one gets Busy and
    // ends. After a restart it picks the deletion up again.
    start_processing(t.tombstone_id);
    return t.to_status();
  }
  // Re-arm a deletion that was given up: back to the first phase whose files still exist.
  t.retry_count = 0;
  t.last_error.reset();
  t.next_retry_at.reset();
  t.purged_at.reset();
  // Assumes the first phase is done; the loop below sets Pending as soon as one session or
  // compaction file turns up.
  t.state = SessionDeleteState::SecondaryPending;
  for (const auto& id : t.session_ids) {
    bool found = false;
    for (const auto& path : {session_file_path(id), compaction_path(id)}) {
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0) {
        found = true;
        break;
      }
      // Only ENOENT proves a file is absent. With another error the right phase is unknown, so the
      // request fails before the tombstone is rewritten.
      if (errno != ENOENT) return std::unexpected(DeleteError::io(errno));
    }
    if (found) {
      t.state = SessionDeleteState::Pending;
      break;
    }
  }
  if (auto r = write_tombstone(t); !r) return std::unexpected(r.error());
  start_processing(t.tombstone_id);
  return t.to_status();
}

// Not a pure read: it first advances the tombstones, which may delete files and remove expired
// tombstones. An error there fails the listing.
std::expected<std::vector<SessionDeleteStatus>, DeleteError> SessionDeleteController::list_states(
    const std::optional<std::vector<std::string>>& ids) const {
  if (auto r = reconcile_all(); !r) return std::unexpected(r.error());
  // No filter lists all sessions, while a given list that normalises to no ids matches none.
  std::optional<std::unordered_set<std::string>> filter;
  if (ids) {
    auto normalized = deletion::normalize_session_ids(std::span<const std::string>(*ids));
    filter.emplace(normalized.begin(), normalized.end());
  }
  // Read after reconcile_all so that the states are those it has just written.
  auto tombstones = read_tombstones();
  if (!tombstones) return std::unexpected(tombstones.error());
  std::vector<SessionDeleteTombstone> kept;
  for (auto& t : *tombstones) {
    // A tombstone can pass its delay between the reconcile and this test, so it is checked once
    // more.
    if (is_gc_expired(t)) continue;
    if (filter) {
      const bool named = std::any_of(t.session_ids.begin(), t.session_ids.end(),
                                     [&](const std::string& id) { return filter->contains(id); });
      if (!named) continue;
    }
    kept.push_back(std::move(t));
  }
  // Newest request first; requests with the same time keep their directory order.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.requested_at > b.requested_at; });
  std::vector<SessionDeleteStatus> out;
  out.reserve(kept.size());
  for (const auto& t : kept) out.push_back(t.to_status());
  return out;
}

}  // namespace quorvane::session
