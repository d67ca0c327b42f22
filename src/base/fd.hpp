// Owners of the two kinds of open handles the program keeps: a file descriptor and a directory
// stream. Each closes what it holds when it goes away; `close()` closes early and reports a
// failed close (a delayed write error surfaces there), with EINTR taken as closed.
#pragma once

#include <dirent.h>

#include <expected>
#include <filesystem>
#include <system_error>
#include <utility>

namespace quorvane::base {

// One owned file descriptor (-1 when empty).
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor (errors ignored) and holds `fd` instead.
  void reset(int fd = -1);
  // Closes now; the error of a failed close, none for an empty Fd or EINTR.
  std::error_code close();

 private:
  int fd_ = -1;
};

// One owned directory stream (readdir over an open directory).
class DirStream {
 public:
  DirStream() = default;
  explicit DirStream(DIR* dir) : dir_(dir) {}
  DirStream(DirStream&& o) noexcept : dir_(std::exchange(o.dir_, nullptr)) {}
  DirStream& operator=(DirStream&& o) noexcept {
    if (this != &o) {
      reset();
      dir_ = std::exchange(o.dir_, nullptr);
    }
    return *this;
  }
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  ~DirStream() { reset(); }

  // Opens the directory at `path` (the current directory when empty); `extra_flags` are added to
  // O_RDONLY | O_DIRECTORY | O_CLOEXEC (O_NOFOLLOW, O_NOCTTY). An open interrupted by a signal is retried.
  static std::expected<DirStream, std::error_code> open(const std::filesystem::path& path, int extra_flags = 0);
  // A stream over an open directory descriptor, which it then owns (closed on failure too).
  static std::expected<DirStream, std::error_code> adopt(Fd fd);

  explicit operator bool() const { return dir_ != nullptr; }
  DIR* get() const { return dir_; }
  // The descriptor of the stream, for the *at() calls relative to the directory.
  int fd() const { return ::dirfd(dir_); }
  // The next entry ("." and ".." included), or null at the end; errno is cleared first, so a null
  // with errno set is a read error.
  const dirent* next();
  void reset();

 private:
  DIR* dir_ = nullptr;
};

}  // namespace quorvane::base
