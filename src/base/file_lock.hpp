// Writers' locks on one file: an exclusive advisory lock (flock) shared by every process of this
// program, and an in-process mutex per path. Every fd is opened O_CLOEXEC; files created here are 0600.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

#include "base/fd.hpp"

namespace quorvane::base::fs {

// An exclusive advisory lock (flock) on one file, shared by every process of this program: the writers of
// a file (append, rewrite, read-modify-write, torn-tail repair) hold it, so no two of them, in one process
// or in two, ever work on the file at once. It is taken on the file itself; a whole-file rewrite renames a
// new file over the locked one and a waiter then finds the path naming another file and locks that one
// instead. Released when the lock is destroyed (or the process ends, a kill included).
class FileLock {
 public:
  FileLock() = default;
  // Takes ownership of an open, locked fd.
  explicit FileLock(Fd fd) : fd_(std::move(fd)) {}

  // False when the file did not exist and the lock was taken with `LockOpen::Existing`: nothing is held.
  bool holds_file() const { return static_cast<bool>(fd_); }
  // The locked file, open for reading and appending (`LockOpen::Append`) or for reading only.
  int fd() const { return fd_.get(); }
  // Closes the file (which releases the lock) and reports a failed close (a lost write).
  std::expected<void, std::error_code> close();

 private:
  Fd fd_;
};

enum class LockOpen {
  Append,    // create the file when missing; the fd appends
  Create,    // create the file when missing; the fd reads
  Existing,  // a missing file holds nothing (`holds_file()` false)
};

// Takes the lock, waiting while another writer holds it; gives up with EWOULDBLOCK after `wait`.
std::expected<FileLock, std::error_code> lock_file(const std::filesystem::path& path, LockOpen open,
                                                   std::chrono::milliseconds wait = std::chrono::minutes(2));

using LineCheck = std::function<bool(std::string_view)>;

// Appends `text` to the locked file: when the file ends in an unterminated line, that line is kept and
// terminated if `is_complete_line` accepts it (a record written without a final line feed), and cut away
// otherwise (the torn tail of an append that was killed before it was acknowledged: with the lock held no
// other writer can be in the middle of it). Continues after partial writes; no sync.
std::expected<void, std::error_code> append_lines(const FileLock& file, std::string_view text,
                                                  const LineCheck& is_complete_line);

// The in-process lock that serialises the writers of one file (keyed by its path as written).
std::shared_ptr<std::mutex> writer_lock(const std::filesystem::path& path);

}  // namespace quorvane::base::fs
