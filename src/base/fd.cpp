/*
 * Opens directory streams and closes the handles that Fd and DirStream own, turning errno into
 * error codes.
 */
#include "base/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quorvane::base {

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::error_code Fd::close() {
  // The member is emptied before the close, so even after a failure the destructor does not close
  // a number that may already be reused.
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return {errno, std::system_category()};
  return {};
}

std::expected<DirStream, std::error_code> DirStream::open(const std::filesystem::path& path, int extra_flags) {
  int fd;
  do {
    fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return adopt(Fd(fd));
}

std::expected<DirStream, std::error_code> DirStream::adopt(Fd fd) {
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return std::unexpected(std::error_code(errno, std::system_category()));
  // The stream owns the descriptor from here; on the failure path above, `fd` still closes it.
  fd.release();
  return DirStream(dir);
}

const dirent* DirStream::next() {
  errno = 0;
  return ::readdir(dir_);
}

void DirStream::reset() {
  if (dir_ != nullptr) ::closedir(dir_);
  dir_ = nullptr;
}

}  // namespace quorvane::base
