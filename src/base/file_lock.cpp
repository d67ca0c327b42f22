#include "base/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <thread>

#include "base/deadline.hpp"
#include "base/fs.hpp"

namespace quorvane::base::fs {
namespace {

std::error_code lock_os_error() { return {errno, std::system_category()}; }
std::error_code lock_os_error_or_eio() { return {errno != 0 ? errno : EIO, std::system_category()}; }

std::expected<void, std::error_code> lock_status(std::error_code ec) {
  if (ec) return std::unexpected(ec);
  return {};
}

// Where a file ends in an unterminated line, that line is either a complete record written by another
// program without a final line feed (it is kept and terminated) or the torn tail of an append that was
// cut off (it was never acknowledged and is cut away). Either way the next record starts on a line of its
// own. Returns the text to write before the new data.
std::expected<std::string, std::error_code> repair_unterminated_tail(int fd, const LineCheck& is_complete_line) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(lock_os_error());
  if (st.st_size == 0) return std::string();
  char last = 0;
  if (::pread(fd, &last, 1, st.st_size - 1) != 1) return std::unexpected(lock_os_error_or_eio());
  if (last == '\n') return std::string();
  // Read back to the previous line feed.
  std::string tail;
  off_t pos = st.st_size;
  while (pos > 0) {
    const off_t block = std::min<off_t>(pos, 8192);
    pos -= block;
    std::string buf(static_cast<std::size_t>(block), '\0');
    if (::pread(fd, buf.data(), buf.size(), pos) != block) return std::unexpected(lock_os_error_or_eio());
    const auto nl = buf.rfind('\n');
    if (nl != std::string::npos) {
      tail = buf.substr(nl + 1) + tail;
      pos += static_cast<off_t>(nl + 1);
      break;
    }
    tail = buf + tail;
  }
  if (is_complete_line(tail)) return std::string("\n");
  if (::ftruncate(fd, pos) != 0) return std::unexpected(lock_os_error());
  return std::string();
}

}  // namespace

std::expected<void, std::error_code> FileLock::close() {
  if (auto ec = fd_.close()) return std::unexpected(ec);
  return {};
}

std::expected<FileLock, std::error_code> lock_file(const std::filesystem::path& path, LockOpen open,
                                                   std::chrono::milliseconds wait) {
  int flags = O_CLOEXEC;
  if (open == LockOpen::Append) flags |= O_RDWR | O_APPEND | O_CREAT;
  if (open == LockOpen::Create) flags |= O_RDONLY | O_CREAT;
  if (open == LockOpen::Existing) flags |= O_RDONLY;
  const auto deadline = deadline_after(wait);
  auto pause = std::chrono::microseconds(50);
  for (;;) {
    Fd f(::open(path.c_str(), flags, 0600));
    if (!f) {
      if (errno == ENOENT && open == LockOpen::Existing) return FileLock();
      return std::unexpected(lock_os_error());
    }
    // Poll rather than block, so that a writer that never lets go (a stopped process) costs a bounded wait.
    for (;;) {
      if (::flock(f.get(), LOCK_EX | LOCK_NB) == 0) break;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return std::unexpected(lock_os_error());
      if (std::chrono::steady_clock::now() >= deadline)
        return std::unexpected(std::error_code(EWOULDBLOCK, std::system_category()));
      std::this_thread::sleep_for(pause);
      pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(2));
    }
    // While this process waited, a rewrite may have renamed a new file over the one locked here, or a
    // deletion removed it: then the lock guards nothing and the path is opened again.
    struct stat held {};
    struct stat named {};
    if (::fstat(f.get(), &held) != 0) return std::unexpected(lock_os_error());
    if (::stat(path.c_str(), &named) == 0) {
      if (named.st_dev == held.st_dev && named.st_ino == held.st_ino) return FileLock(std::move(f));
    } else if (errno != ENOENT) {
      return std::unexpected(lock_os_error());
    }
  }
}

std::expected<void, std::error_code> append_lines(const FileLock& file, std::string_view text,
                                                  const LineCheck& is_complete_line) {
  std::string prefix;
  if (is_complete_line && !text.empty()) {
    auto repaired = repair_unterminated_tail(file.fd(), is_complete_line);
    if (!repaired) return std::unexpected(repaired.error());
    prefix = std::move(*repaired);
  }
  if (!prefix.empty()) {
    std::string whole = prefix;
    whole.append(text);
    return lock_status(write_all(file.fd(), whole));
  }
  return lock_status(write_all(file.fd(), text));
}

std::shared_ptr<std::mutex> writer_lock(const std::filesystem::path& path) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::weak_ptr<std::mutex>> registry;
  const std::string key = path.lexically_normal().string();
  std::lock_guard lock(registry_mutex);
  auto& slot = registry[key];
  if (auto existing = slot.lock()) return existing;
  auto fresh = std::make_shared<std::mutex>();
  slot = fresh;
  // Drop entries whose lock nobody holds any more, so the registry stays small.
  if (registry.size() > 64) {
    for (auto it = registry.begin(); it != registry.end();) {
      it = it->second.expired() ? registry.erase(it) : std::next(it);
    }
  }
  return fresh;
}

}  // namespace quorvane::base::fs
