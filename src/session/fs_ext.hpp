// File primitives of the session store. Every fd is opened O_CLOEXEC; files the store creates are 0600
// and directories 0700. Errors are errno values.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quorvane::session::fs_ext {

// Appends `text` to the file, creating it when missing; continues after partial writes; no sync.
std::expected<void, int> append_to_file(const std::filesystem::path& path, std::string_view text);

using LineCheck = std::function<bool(std::string_view)>;

// An exclusive advisory lock (flock) on one file, shared by every process of this program: the writers of
// a session file (append, rewrite, read-modify-write, torn-tail repair) hold it, so no two of them, in one
// process or in two, ever work on the file at once. It is taken on the file itself; a whole-file rewrite
// renames a new file over the locked one and a waiter then finds the path naming another file and locks
// that one instead. Released when the lock is destroyed (or the process ends, a kill included).
class FileLock {
 public:
  FileLock() = default;
  // Takes ownership of an open, locked fd.
  explicit FileLock(int fd) : fd_(fd) {}
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // False when the file did not exist and the lock was taken with `LockOpen::Existing`: nothing is held.
  bool holds_file() const { return fd_ >= 0; }
  // The locked file, open for reading and appending (`LockOpen::Append`) or for reading only.
  int fd() const { return fd_; }
  // Closes the file (which releases the lock) and reports a failed close (a lost write) as an errno.
  std::expected<void, int> close();

 private:
  int fd_ = -1;
};

enum class LockOpen {
  Append,    // create the file when missing; the fd appends
  Create,    // create the file when missing; the fd reads
  Existing,  // a missing file holds nothing (`holds_file()` false)
};

// Takes the lock, waiting while another writer holds it; gives up with EWOULDBLOCK after `wait`.
std::expected<FileLock, int> lock_file(const std::filesystem::path& path, LockOpen open,
                                       std::chrono::milliseconds wait = std::chrono::minutes(2));

// Appends `text` to the locked file: when the file ends in an unterminated line, that line is kept and
// terminated if `is_complete_line` accepts it (a record written without a final line feed), and cut away
// otherwise (the torn tail of an append that was killed before it was acknowledged: with the lock held no
// other writer can be in the middle of it). Continues after partial writes; no sync.
std::expected<void, int> append_lines(const FileLock& file, std::string_view text, const LineCheck& is_complete_line);

// Reads a whole file. ENOENT is reported as such so callers can treat a missing file specially.
std::expected<std::string, int> read_file(const std::filesystem::path& path);

// Creates the directory and every missing parent with mode 0700; an existing directory is fine.
std::expected<void, int> create_dirs(const std::filesystem::path& dir);

// Replaces the file's content durably: a temporary file beside it, fsync, rename over it, fsync of the
// directory. Readers see the old or the new content, never a mix.
std::expected<void, int> replace_file(const std::filesystem::path& path, std::string_view text);

// Opens the directory read-only, flushes it to stable storage, closes it.
std::expected<void, int> sync_dir(const std::filesystem::path& dir);

// Writes the whole buffer to the fd, continuing after partial writes (EINTR retried).
std::expected<void, int> write_all(int fd, std::string_view text);

// Removes the temporary files that whole-file rewrites of session and compaction files left behind when
// they were killed (".<name>.jsonl.tmp-<16 hex digits>", ".<name>.compaction.json.tmp-…") directly in
// `dir`: only regular files of this user whose last change is at least `min_age` old, since a live writer
// renames or removes its temporary file within moments. Returns how many were removed; errors are ignored.
std::size_t remove_stale_temp_files(const std::filesystem::path& dir, std::chrono::seconds min_age);

// The in-process lock that serialises the writers of one file (keyed by its path as written).
std::shared_ptr<std::mutex> writer_lock(const std::filesystem::path& path);

}  // namespace quorvane::session::fs_ext
