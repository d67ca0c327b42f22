#include "session/fs_ext.hpp"

#include "base/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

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
  return append_lines(path, text, nullptr);
}

std::expected<void, int> append_lines(const std::filesystem::path& path, std::string_view text,
                                      const LineCheck& is_complete_line) {
  // Read access is needed to look at an unterminated last line.
  const int access = is_complete_line ? O_RDWR : O_WRONLY;
  Fd f(::open(path.c_str(), access | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (f.fd < 0) return std::unexpected(errno);
  std::string prefix;
  if (is_complete_line && !text.empty()) {
    auto repaired = repair_unterminated_tail(f.fd, is_complete_line);
    if (!repaired) return std::unexpected(repaired.error());
    prefix = std::move(*repaired);
  }
  if (!prefix.empty()) {
    std::string whole = prefix;
    whole.append(text);
    if (auto r = write_all(f.fd, whole); !r) return r;
  } else if (auto r = write_all(f.fd, text); !r) {
    return r;
  }
  if (int err = close_checked(f); err != 0) return std::unexpected(err);
  return {};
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
