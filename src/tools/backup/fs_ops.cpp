/*
 * Copies, moves and restores backup files, reporting I/O failures as IoError values. Copying and
 * moving try numbered names until an exclusive create, a no-replace rename or a hard link
 * succeeds, so the file system itself decides whether a name is free. Restoring fills a temporary
 * file beside the target and renames it over the target's name. Copying and restoring both get
 * their source from open_source and set the permission bits only once the content is written.
 */
#include "tools/backup/fs_ops.hpp"

#include "base/fd.hpp"
#include "base/fs.hpp"
#include "base/hash.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::tools::backup {

// ENOENT and EINVAL get a kind of their own; other values, such as EISDIR from open_source, stay
// Other and differ only in their text.
IoError IoError::from_errno(int err) {
  IoErrorKind kind = IoErrorKind::Other;
  if (err == ENOENT) kind = IoErrorKind::NotFound;
  if (err == EINVAL) kind = IoErrorKind::InvalidInput;
  return IoError{kind, base::fs::io_error_text(std::error_code(err, std::system_category()))};
}

IoError IoError::from_error_code(const std::error_code& ec) {
  // On POSIX both categories carry errno numbers, so the value can go through from_errno and get
  // the same kind as a direct system call failure.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return from_errno(ec.value());
  }
  return IoError{IoErrorKind::Other, ec.message()};
}

namespace fs_ops {
namespace {

namespace fs = std::filesystem;

// Must directly follow the failing call, since anything run in between may change errno.
std::unexpected<IoError> errno_error() { return std::unexpected(IoError::from_errno(errno)); }

using base::Fd;

// For the stem "abc", n = 0 gives "abc.bak" and n = 2 gives "abc-2.bak".
std::string copy_name(std::string_view stem, unsigned n) {
  return n == 0 ? fmt::format("{}.bak", stem) : fmt::format("{}-{}.bak", stem, n);
}

// Opens `src` for reading and checks it is not a directory; the descriptor and the file's mode.
std::expected<std::pair<Fd, mode_t>, IoError> open_source(const fs::path& src) {
  Fd fd(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errno_error();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno_error();
  // Opening a directory read-only succeeds, so it has to be turned away here, before a destination
  // file is created.
  if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100644
  // becomes 0644.
  return std::pair{std::move(fd), static_cast<mode_t>(st.st_mode & 07777)};
}

// Fills the open file `out` (at `out_path`) from `in` and gives it `mode`; removes it on failure.
std::expected<void, IoError> fill(int in, Fd& out, const fs::path& out_path, mode_t mode) {
  int err = base::fs::copy_fd(in, out.get()).value();
  // fchmod is not subject to the umask, so the copy gets exactly the source's bits.
  if (err == 0 && ::fchmod(out.get(), mode) != 0) err = errno;
  // Closing can report a delayed write error, so its result counts as part of the copy.
  if (err == 0) err = out.close().value();
  if (err != 0) {
    ::unlink(out_path.c_str());
    return std::unexpected(IoError::from_errno(err));
  }
  return {};
}

}  // namespace

std::expected<void, IoError> make_private_dirs(const fs::path& dir) {
  if (auto made = base::fs::create_dir_all_with_mode(dir, base::fs::kPrivateDirMode); !made) {
    return std::unexpected(IoError::from_error_code(made.error()));
  }
  return {};
}

std::expected<void, IoError> write_file_atomic(const fs::path& path, std::string_view content) {
  if (auto written = base::fs::write_atomic(path, content); !written) {
    return std::unexpected(IoError::from_error_code(written.error()));
  }
  return {};
}

std::expected<std::string, IoError> copy_into(const fs::path& src, const fs::path& dir, std::string_view stem) {
  auto source = open_source(src);
  if (!source) return std::unexpected(source.error());
  // Only the descriptor is moved out; the mode stays readable in source->second.
  Fd in = std::move(source->first);
  for (unsigned n = 0;; ++n) {
    std::string name = copy_name(stem, n);
    const fs::path dest = dir / name;
    // O_EXCL makes the name check and the creation one step. Mode 0600 keeps the content private
    // to the owner until fill sets the final mode.
    Fd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) {
      // A taken name only advances n; any other error ends the search, so an unwritable directory
      // cannot loop forever.
      if (errno == EEXIST) continue;
      return errno_error();
    }
    auto filled = fill(in.get(), out, dest, source->second);
    if (!filled) return std::unexpected(filled.error());
    return name;
  }
}

std::expected<std::string, IoError> move_into(const fs::path& src, const fs::path& dir, std::string_view stem) {
  for (unsigned n = 0;; ++n) {
    std::string name = copy_name(stem, n);
    const fs::path dest = dir / name;
#if defined(__linux__)
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) return name;
    if (errno == EEXIST) continue;
    // EINVAL and ENOSYS mean that the file system or kernel lacks the no-replace rename, so the
    // link below is tried. Other errors, such as EXDEV for a move across file systems, are
    // returned.
    if (errno != EINVAL && errno != ENOSYS) return errno_error();
#endif
    // No atomic no-replace rename here: a hard link fails when the name is taken.
    if (::link(src.c_str(), dest.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return errno_error();
    }
    ::unlink(src.c_str());
    return name;
  }
}

std::expected<void, IoError> restore_file(const fs::path& copy, int dir_fd, const std::string& name) {
  auto source = open_source(copy);
  if (!source) return std::unexpected(source.error());
  Fd in = std::move(source->first);
  std::string tmp;
  Fd out;
  // Repeats with a fresh random suffix only while the temporary name is already taken.
  while (!out) {
    tmp = ".quorvane-restore-" + base::uuid_v4().substr(0, 8);
    // Creating the file relative to dir_fd puts it in the target's own directory, which the final
    // rename needs in order to stay within one file system.
    out.reset(::openat(dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out && errno != EEXIST) return errno_error();
  }
  int err = base::fs::copy_fd(in.get(), out.get()).value();
  if (err == 0 && ::fchmod(out.get(), source->second) != 0) err = errno;
  // The file is complete and closed before the rename, so a failure up to here leaves the entry at
  // `name` untouched.
  if (err == 0) err = out.close().value();
  // rename replaces the entry itself: a link at `name` is swapped for the restored file.
  if (err == 0 && ::renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    return std::unexpected(IoError::from_errno(err));
  }
  return {};
}

std::expected<std::string, IoError> read_file(const fs::path& path) {
  auto text = base::fs::read_file(path);
  if (!text) return std::unexpected(IoError::from_error_code(text.error()));
  return std::move(*text);
}

}  // namespace fs_ops
}  // namespace quorvane::tools::backup
