#include "session/fs_ext.hpp"

#include "base/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <thread>

namespace quorvane::session::fs_ext {
namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

int close_checked(Fd& f) {
  int fd = f.release();
  if (::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

// Where a file ends in an unterminated line, that line is either a complete record written by another
// program without a final line feed (it is kept and terminated) or the torn tail of an append that was
// cut off (it was never acknowledged and is cut away). Either way the next record starts on a line of its
// own. Returns the text to write before the new data, or an errno.
std::expected<std::string, int> repair_unterminated_tail(int fd, const LineCheck& is_complete_line) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  if (st.st_size == 0) return std::string();
  char last = 0;
  if (::pread(fd, &last, 1, st.st_size - 1) != 1) return std::unexpected(errno ? errno : EIO);
  if (last == '\n') return std::string();
  // Read back to the previous line feed.
  std::string tail;
  off_t pos = st.st_size;
  while (pos > 0) {
    const off_t block = std::min<off_t>(pos, 8192);
    pos -= block;
    std::string buf(static_cast<std::size_t>(block), '\0');
    if (::pread(fd, buf.data(), buf.size(), pos) != block) return std::unexpected(errno ? errno : EIO);
    const auto nl = buf.rfind('\n');
    if (nl != std::string::npos) {
      tail = buf.substr(nl + 1) + tail;
      pos += static_cast<off_t>(nl + 1);
      break;
    }
    tail = buf + tail;
  }
  if (is_complete_line(tail)) return std::string("\n");
  if (::ftruncate(fd, pos) != 0) return std::unexpected(errno);
  return std::string();
}

}  // namespace

std::expected<void, int> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return std::unexpected(EIO);  // write-zero
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, int> append_to_file(const std::filesystem::path& path, std::string_view text) {
  Fd f(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (f.fd < 0) return std::unexpected(errno);
  if (auto r = write_all(f.fd, text); !r) return r;
  if (int err = close_checked(f); err != 0) return std::unexpected(err);
  return {};
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, int> FileLock::close() {
  if (fd_ < 0) return {};
  Fd f(fd_);
  fd_ = -1;
  if (int err = close_checked(f); err != 0) return std::unexpected(err);
  return {};
}

std::expected<FileLock, int> lock_file(const std::filesystem::path& path, LockOpen open,
                                       std::chrono::milliseconds wait) {
  int flags = O_CLOEXEC;
  if (open == LockOpen::Append) flags |= O_RDWR | O_APPEND | O_CREAT;
  if (open == LockOpen::Create) flags |= O_RDONLY | O_CREAT;
  if (open == LockOpen::Existing) flags |= O_RDONLY;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::microseconds(50);
  for (;;) {
    Fd f(::open(path.c_str(), flags, 0600));
    if (f.fd < 0) {
      if (errno == ENOENT && open == LockOpen::Existing) return FileLock();
      return std::unexpected(errno);
    }
    // Poll rather than block, so that a writer that never lets go (a stopped process) costs a bounded wait.
    for (;;) {
      if (::flock(f.fd, LOCK_EX | LOCK_NB) == 0) break;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return std::unexpected(errno);
      if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(EWOULDBLOCK);
      std::this_thread::sleep_for(pause);
      pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(2));
    }
    // While this process waited, a rewrite may have renamed a new file over the one locked here, or a
    // deletion removed it: then the lock guards nothing and the path is opened again.
    struct stat held{};
    struct stat named{};
    if (::fstat(f.fd, &held) != 0) return std::unexpected(errno);
    if (::stat(path.c_str(), &named) == 0) {
      if (named.st_dev == held.st_dev && named.st_ino == held.st_ino) return FileLock(f.release());
    } else if (errno != ENOENT) {
      return std::unexpected(errno);
    }
  }
}

std::expected<void, int> append_lines(const FileLock& file, std::string_view text, const LineCheck& is_complete_line) {
  std::string prefix;
  if (is_complete_line && !text.empty()) {
    auto repaired = repair_unterminated_tail(file.fd(), is_complete_line);
    if (!repaired) return std::unexpected(repaired.error());
    prefix = std::move(*repaired);
  }
  if (!prefix.empty()) {
    std::string whole = prefix;
    whole.append(text);
    return write_all(file.fd(), whole);
  }
  return write_all(file.fd(), text);
}

std::expected<std::string, int> read_file(const std::filesystem::path& path) {
  auto content = base::fs::read_file(path);
  if (!content) return std::unexpected(content.error().value());
  return std::move(*content);
}

std::expected<void, int> create_dirs(const std::filesystem::path& dir) {
  if (auto r = base::fs::create_dir_all_with_mode(dir, base::fs::kPrivateDirMode); !r) {
    return std::unexpected(r.error().value());
  }
  return {};
}

std::expected<void, int> sync_dir(const std::filesystem::path& dir) {
  if (auto r = base::fs::fsync_dir(dir.empty() ? std::filesystem::path(".") : dir); !r) {
    return std::unexpected(r.error().value());
  }
  return {};
}

std::expected<void, int> replace_file(const std::filesystem::path& path, std::string_view text) {
  if (auto r = base::fs::write_atomic(path, text, base::fs::kPrivateFileMode); !r) {
    return std::unexpected(r.error().value());
  }
  return {};
}

namespace {

// ".<name>.jsonl.tmp-<16 lower-case hex digits>" or the same for ".compaction.json": the temporary names
// of base::fs::write_atomic for the store's own files.
bool is_store_temp_name(std::string_view name) {
  constexpr std::string_view kMarker = ".tmp-";
  constexpr std::size_t kSuffix = 16;
  if (name.size() < 1 + kMarker.size() + kSuffix || name.front() != '.') return false;
  const std::string_view suffix = name.substr(name.size() - kSuffix);
  if (!std::all_of(suffix.begin(), suffix.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return false;
  }
  std::string_view stem = name.substr(1, name.size() - 1 - kSuffix);
  if (!stem.ends_with(kMarker)) return false;
  stem.remove_suffix(kMarker.size());
  return stem.ends_with(".jsonl") || stem.ends_with(".compaction.json");
}

}  // namespace

std::size_t remove_stale_temp_files(const std::filesystem::path& dir, std::chrono::seconds min_age) {
  DIR* stream = ::opendir(dir.empty() ? "." : dir.c_str());
  if (stream == nullptr) return 0;
  const int dir_fd = ::dirfd(stream);
  const auto now = std::chrono::system_clock::now();
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(stream)) {
    if (!is_store_temp_name(entry->d_name)) continue;
    struct stat st{};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (now - changed < min_age) continue;
    if (::unlinkat(dir_fd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(stream);
  return removed;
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

}  // namespace quorvane::session::fs_ext
