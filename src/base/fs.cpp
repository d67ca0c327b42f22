/*
 * Reads, writes, copies and removes files and opens directories through POSIX calls, passing their
 * failures on as error codes. The atomic writers all end in `write_atomic_at_with`, which fills a
 * temporary file beside the target and renames it into place; the path-based ones first resolve
 * links and open the directory. The directory walkers open one component at a time relative to a
 * descriptor they hold, so renaming a directory already passed does not redirect them.
 * `last_error` reads errno, so it has to run before another call can overwrite it. The temporary
 * name's format is shared by its writer and the stale-file cleanup.
 */
#include "base/fs.hpp"

#include "base/fd.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include <fmt/core.h>

namespace quorvane::base::fs {
namespace {

using base::Fd;

std::error_code last_error() { return {errno, std::system_category()}; }

// Zero-padded to exactly 16 lower-case hex digits, the form `temp_target_name` recognises; change
// both together. The generator is per thread, so no lock is needed.
std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:016x}", rng());
}

}  // namespace

// A write may take just part of the data, so the loop drops what was written and goes on with the
// rest. Empty data succeeds without a system call. After an error, an unknown part of the data may
// already be in the file.
std::error_code write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // Zero bytes written for a non-empty request is no progress; treating it as an error keeps the
    // loop from spinning.
    if (n == 0) return {EIO, std::system_category()};
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Copies from the current offset of `in` to its end, writing at the current offset of `out`. On
// Linux the kernel is asked to copy first, and the read and write loop takes over where that is
// not supported.
std::error_code copy_fd(int in, int out) {
#if defined(__linux__)
  for (;;) {
    // Null offsets make the call use and advance both descriptors' own positions, so the fallback
    // loop continues where this one stopped, with nothing copied twice.
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) return {};
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // These errors say that this pair of files or this kernel cannot do such a copy, not that the
    // data is bad, so the plain loop gets its turn.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
    return last_error();
  }
#endif
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (auto ec = write_all(out, std::string_view(buf, static_cast<std::size_t>(n)))) return ec;
  }
}

// For ENOENT on Linux this gives "No such file or directory (os error 2)". Codes of other
// categories have their own numbering, which strerror would misread.
std::string io_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return fmt::format("{} (os error {})", std::strerror(ec.value()), ec.value());
  }
  return ec.message();
}

Status fsync_dir(const std::filesystem::path& dir) {
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_error());
  // EINVAL means that the filesystem does not support syncing this descriptor, which is not
  // counted as a failure.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return std::unexpected(last_error());
  return {};
}

// Builds the result in `out`, one component at a time. With /a/l linking to ../b, the path /a/l/x
// goes: `out` is /a, the link puts ".." and "b" before "x", ".." leads to /, and the result is
// /b/x. The last component is resolved as well, and it need not exist.
std::expected<std::filesystem::path, std::error_code> resolve_links(const std::filesystem::path& path) {
  // Components still to resolve, front first; a link's target is pushed in front of the rest.
  std::deque<std::string> todo;
  auto push_front = [&todo](const std::filesystem::path& p) {
    std::vector<std::string> parts;
    for (const auto& part : p) {
      const std::string& s = part.native();
      // The root is already in `out`, and an empty part comes from a trailing slash.
      if (s.empty() || s == "/" || s == ".") continue;
      parts.push_back(s);
    }
    todo.insert(todo.begin(), parts.begin(), parts.end());
  };
  std::filesystem::path out;
  if (path.is_absolute()) {
    out = "/";
  } else {
    std::error_code ec;
    out = std::filesystem::current_path(ec);
    if (ec) return std::unexpected(ec);
  }
  push_front(path);
  int hops = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == "..") {
      // `out` holds no links, so its parent is the directory ".." names.
      if (out != out.root_path()) out = out.parent_path();
      continue;
    }
    std::filesystem::path next = out / part;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      // A name that does not exist (or lies below one) is taken as it is.
      if (errno != ENOENT && errno != ENOTDIR) return std::unexpected(last_error());
      out = std::move(next);
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      out = std::move(next);
      continue;
    }
    // Forty links are followed and the next one fails, which also ends a cycle of links.
    if (++hops > 40) return std::unexpected(std::error_code(ELOOP, std::system_category()));
    // Some links, such as those in /proc, report a length of 0, so 255 stands in for it. readlink
    // adds no terminating null; the text's length is its return value.
    std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = ::readlink(next.c_str(), buf.data(), buf.size());
    if (n < 0) return std::unexpected(last_error());
    std::filesystem::path target(std::string(buf.data(), static_cast<std::size_t>(n)));
    // An absolute target starts again from the root; a relative one continues from `out`, which is
    // still the directory that holds the link.
    if (target.is_absolute()) out = "/";
    push_front(target);
  }
  return out;
}

Status write_atomic(const std::filesystem::path& path, std::string_view data, mode_t new_file_mode) {
  return write_atomic_with(
      path, [data](int fd) { return write_all(fd, data); }, new_file_mode);
}

// Links are resolved first, so writing through a link replaces the file it points to and leaves
// the link in place. It also puts the temporary file in the real target's directory.
Status write_atomic_with(const std::filesystem::path& path, const std::function<std::error_code(int fd)>& fill,
                         mode_t new_file_mode) {
  auto target = resolve_links(path);
  if (!target) return std::unexpected(target.error());
  const std::filesystem::path dir = target->parent_path();
  // Opened for reading rather than with O_PATH, because the same descriptor is synced after the
  // rename.
  Fd dir_fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0) return std::unexpected(last_error());
  return write_atomic_at_with(dir_fd.get(), target->filename().string(), fill, new_file_mode);
}

Status write_atomic_at(int dir_fd, const std::string& name, std::string_view data, mode_t new_file_mode) {
  return write_atomic_at_with(
      dir_fd, name, [data](int fd) { return write_all(fd, data); }, new_file_mode);
}

// A reader of `name` sees either the old content or the complete new one. Failures up to the
// rename remove the temporary file and leave the old entry alone. If the last directory sync
// fails, an error is returned although the new file is already in place.
Status write_atomic_at_with(int dir_fd, const std::string& name, const std::function<std::error_code(int fd)>& fill,
                            mode_t new_file_mode) {
  mode_t mode = new_file_mode;
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // An existing regular file hands on its permission bits; for a missing name or another kind of
    // entry, `new_file_mode` applies.
    if (S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return std::unexpected(last_error());
  }
  const std::string tmp = "." + name + ".tmp-" + random_suffix();
  // O_EXCL refuses a name already in use, and 0600 keeps other users out until the final mode is
  // set. The file is in the target's directory because a rename cannot cross filesystems.
  Fd fd(::openat(dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(last_error());
  // The error arrives by value, so the unlink may change errno without losing it.
  auto fail = [&](std::error_code ec) -> Status {
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    return std::unexpected(ec);
  };
  if (auto ec = fill(fd.get())) return fail(ec);
  // The mode is set explicitly so that the umask does not narrow a kept mode.
  if (::fchmod(fd.get(), mode) != 0) return fail(last_error());
  // The data must be on disk before the rename; otherwise a crash could leave the name pointing to
  // an empty or partial file.
  if (::fsync(fd.get()) != 0) return fail(last_error());
  // Closed by hand because the destructor would drop a write error that is reported at close.
  if (auto ec = fd.close()) return fail(ec);
  // rename replaces the entry itself: a link at `name` is swapped for the new file, never followed.
  if (::renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) != 0) return fail(last_error());
  if (::fsync(dir_fd) != 0 && errno != EINVAL) return std::unexpected(last_error());
  return {};
}

namespace {

// Opens the directory `name` inside `dir_fd` with `access` (O_RDONLY or O_PATH), never following a link.
std::expected<Fd, std::error_code> open_dir_no_follow(int dir_fd, const std::string& name, int access) {
  Fd fd(::openat(dir_fd, name.c_str(), access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    // Saved before the fstatat below can overwrite errno.
    const std::error_code error = last_error();
    // O_DIRECTORY reports a link as "not a directory"; say what it is.
    struct stat st {};
    if (error.value() == ENOTDIR && ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      return std::unexpected(std::error_code(ELOOP, std::system_category()));
    }
    return std::unexpected(error);
  }
  return fd;
}

}  // namespace

// An existing entry is accepted by the mkdir step whatever it is; the open that follows refuses
// links and non-directories. A new directory's mode is subject to the umask.
std::expected<Fd, std::error_code> open_dir_at(int dir_fd, const std::string& name, std::optional<mode_t> create_mode) {
  if (create_mode && ::mkdirat(dir_fd, name.c_str(), *create_mode) != 0 && errno != EEXIST) {
    return std::unexpected(last_error());
  }
  return open_dir_no_follow(dir_fd, name, O_RDONLY);
}

// Refuses a rooted path, ".." and links, so the walk cannot climb out of `dir_fd`. For "a/../b" it
// opens "a", then fails with EINVAL and reports "a/.." as the place. With `create_mode`,
// directories made before a failure stay.
std::expected<Fd, WalkError> open_dir_beneath(int dir_fd, const std::filesystem::path& relative,
                                              std::optional<mode_t> create_mode) {
  std::filesystem::path at;
  const auto fail = [&](std::error_code ec) { return std::unexpected(WalkError{ec, at}); };
  if (relative.has_root_path()) {
    at = relative;
    return fail(std::error_code(EINVAL, std::system_category()));
  }
  // Works on a duplicate, so the caller keeps its own descriptor. An empty path or "." returns
  // this duplicate.
  Fd current(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  if (current.get() < 0) return fail(last_error());
  for (const auto& part : relative) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    at /= part;
    if (name == "..") return fail(std::error_code(EINVAL, std::system_category()));
    auto next = open_dir_at(current.get(), name, create_mode);
    if (!next) return fail(next.error());
    current = std::move(*next);
  }
  return current;
}

// Walks from the root and refuses links on the way. The result is an O_PATH descriptor: good as a
// base for the *at() calls, but not for listing or syncing.
std::expected<Fd, WalkError> open_dir_along(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return std::unexpected(WalkError{ec, path});
  // The directories passed so far, the root first: a ".." drops the last one.
  std::vector<Fd> opened;
  // `opened` holds the root plus one descriptor per name, so both are popped together.
  std::vector<std::string> names;
  const auto here = [&] {
    std::filesystem::path at = "/";
    for (const auto& name : names) at /= name;
    return at;
  };
  Fd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return std::unexpected(WalkError{last_error(), "/"});
  opened.push_back(std::move(root));
  for (const auto& part : absolute.relative_path()) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // At the root, ".." stays at the root, and the root's descriptor is kept.
      if (!names.empty()) {
        names.pop_back();
        opened.pop_back();
      }
      continue;
    }
    auto next = open_dir_no_follow(opened.back().get(), name, O_PATH);
    // Added before the check so that `here()` includes the component that failed.
    names.push_back(name);
    if (!next) return std::unexpected(WalkError{next.error(), here()});
    opened.push_back(std::move(*next));
  }
  return std::move(opened.back());
}

// Describes the entry itself, not what a link points to. Device and inode alone can recur when an
// inode is reused, which the times help to tell apart.
std::expected<FileIdentity, std::error_code> identity_at(int dir_fd, const std::string& name) {
  struct statx stx {};
  if (::statx(dir_fd, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_TYPE | STATX_INO | STATX_CTIME | STATX_BTIME, &stx) != 0) {
    return std::unexpected(last_error());
  }
  auto ns = [](const struct statx_timestamp& t) {
    // 2 s and 5 ns become 2,000,000,005.
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
  };
  FileIdentity id;
  id.device = static_cast<std::uint64_t>(makedev(stx.stx_dev_major, stx.stx_dev_minor));
  id.inode = stx.stx_ino;
  id.type = static_cast<mode_t>(stx.stx_mode) & S_IFMT;
  // Not every filesystem records a birth time; the mask tells whether the field was filled in.
  if (stx.stx_mask & STATX_BTIME) id.birth_ns = ns(stx.stx_btime);
  id.change_ns = ns(stx.stx_ctime);
  return id;
}

std::expected<std::string, std::error_code> read_regular_file_at(int dir_fd, const std::string& name) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  Fd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  // Checked on the open descriptor, so the answer is about the very file that is read next.
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::error_code(EINVAL, std::system_category()));
  std::string out;
  if (auto r = read_fd_into(fd.get(), out); !r) return std::unexpected(r.error());
  return out;
}

// Removes a file or link directly, and a directory after its contents. The first failure stops the
// work, leaving what has not been removed yet. Each level of nesting keeps one directory stream
// open.
Status remove_tree_at(int dir_fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_error());
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0) return std::unexpected(last_error());
    return {};
  }
  // Opened without following a link, so a directory swapped for a link meanwhile is refused (ELOOP).
  auto sub = open_dir_at(dir_fd, name);
  if (!sub) return std::unexpected(sub.error());
  auto stream = DirStream::adopt(std::move(*sub));
  if (!stream) return std::unexpected(stream.error());
  // Names are copied first, because an entry is valid just until the next read and because
  // deleting during a listing can change what it returns.
  std::vector<std::string> names;
  while (const dirent* entry = stream->next()) {
    std::string_view n = entry->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  // `next` clears errno before reading, so a value here means that the listing broke off rather
  // than ended.
  if (errno != 0) return std::unexpected(last_error());
  for (const auto& n : names) {
    // An entry that someone else removed in the meantime counts as done.
    if (auto r = remove_tree_at(stream->fd(), n); !r && r.error().value() != ENOENT) return r;
  }
  stream->reset();
  if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(last_error());
  return {};
}

namespace {

// ".<name>.tmp-<16 lower-case hex digits>": the name `write_atomic_with` gives its temporary file; the
// target's name when it is one.
std::optional<std::string_view> temp_target_name(std::string_view name) {
  constexpr std::string_view kMarker = ".tmp-";
  constexpr std::size_t kSuffix = 16;
  // ".a.tmp-0123456789abcdef" has 23 characters: the last 16 are the suffix, the stem is "a.tmp-",
  // and cutting the marker leaves "a". The shortest accepted name has 22 and yields an empty
  // target.
  if (name.size() < 1 + kMarker.size() + kSuffix || name.front() != '.') return std::nullopt;
  const std::string_view suffix = name.substr(name.size() - kSuffix);
  for (char c : suffix) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  std::string_view stem = name.substr(1, name.size() - 1 - kSuffix);
  if (!stem.ends_with(kMarker)) return std::nullopt;
  stem.remove_suffix(kMarker.size());
  return stem;
}

}  // namespace

std::size_t remove_stale_temp_files(const std::filesystem::path& dir, std::chrono::seconds min_age,
                                    const std::function<bool(std::string_view name)>& is_target) {
  auto stream = DirStream::open(dir);
  // Cleanup is best effort: a directory that cannot be opened counts as nothing removed, and
  // entries that fail are skipped.
  if (!stream) return 0;
  const auto now = std::chrono::system_clock::now();
  std::size_t removed = 0;
  while (const dirent* entry = stream->next()) {
    const auto target = temp_target_name(entry->d_name);
    if (!target || !is_target(*target)) continue;
    struct stat st {};
    if (::fstatat(stream->fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Leaves alone links, directories and files owned by another user than the effective one.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const auto changed =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // A recent file may belong to a writer still filling it. A modification time in the future
    // gives a negative age, which also keeps the file unless `min_age` is negative.
    if (now - changed < min_age) continue;
    if (::unlinkat(stream->fd(), entry->d_name, 0) == 0) ++removed;
  }
  return removed;
}

// Accepts a single component, so joining it to a directory stays inside that directory. "a..b"
// passes, since dots matter just when they are the whole name. A null character would cut the name
// short in a system call.
bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

// With /a present, a call for /a/b/c fails first with ENOENT, makes /a/b by recursion, then makes
// c. Directories created here get exactly `mode`; one that already exists returns success through
// `unless_dir`, before the chmod, and keeps its own.
Status create_dir_all_with_mode(const std::filesystem::path& path, mode_t mode) {
  if (path.empty()) return {};
  // mkdir first, and the parents only when it reports a missing one: a failure names the deepest
  // cause (a file in place of a parent directory reads "Not a directory", a file in place of the
  // directory itself "File exists").
  // The mkdir error, unless the directory exists after all (made meanwhile, or already there).
  auto unless_dir = [&path](std::error_code error) -> Status {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(error);
  };
  if (::mkdir(path.c_str(), mode) != 0) {
    const std::error_code error = last_error();
    if (error.value() != ENOENT) return unless_dir(error);
    std::filesystem::path parent = path.parent_path();
    // Ends the recursion where there is no higher directory to make.
    if (parent.empty() || parent == path) return std::unexpected(error);
    if (auto s = create_dir_all_with_mode(parent, mode); !s) return s;
    // The directory may exist by now: the parent of "a/b/" is "a/b", which the recursion has just
    // made.
    if (::mkdir(path.c_str(), mode) != 0) return unless_dir(last_error());
  }
  // mkdir applies the umask; make the requested mode exact.
  if (::chmod(path.c_str(), mode) != 0) return std::unexpected(last_error());
  return {};
}

// Rewrites the file in place: it is emptied on opening, so a failure midway leaves partial
// content. An existing file keeps its mode.
Status write_file_with_mode(const std::filesystem::path& path, std::string_view data, mode_t mode) {
  // Has to be asked before the open, which creates the file.
  bool existed = ::access(path.c_str(), F_OK) == 0;
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return std::unexpected(last_error());
  if (!existed && ::fchmod(fd.get(), mode) != 0) return std::unexpected(last_error());
  if (auto ec = write_all(fd.get(), data)) return std::unexpected(ec);
  if (auto ec = fd.close()) return std::unexpected(ec);
  return {};
}

// O_APPEND puts each write at the current end of the file, even with other writers about. `mode`
// matters just on creation and is narrowed by the umask. `sync` flushes the file, not its
// directory entry.
Status append_file(const std::filesystem::path& path, std::string_view data, mode_t mode, bool sync) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode));
  if (fd.get() < 0) return std::unexpected(last_error());
  if (auto ec = write_all(fd.get(), data)) return std::unexpected(ec);
  if (sync && ::fsync(fd.get()) != 0) return std::unexpected(last_error());
  if (auto ec = fd.close()) return std::unexpected(ec);
  return {};
}

Status set_mode(const std::filesystem::path& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_error());
  std::string out;
  if (auto r = read_fd_into(fd.get(), out); !r) return std::unexpected(r.error());
  return out;
}

std::expected<void, std::error_code> check_file_readable(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_error());
  struct stat st {};
  // Opening a directory for reading succeeds, so it has to be refused separately.
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return std::unexpected(std::error_code(EISDIR, std::system_category()));
  }
  return {};
}

// Replaces the content of `out` with what lies between the descriptor's current offset and the
// end. The reported size is just a first guess: files that grow, and pipes with no size, are read
// to their end as well. On a read error `out` is left at its buffer size, so callers must not use
// it.
std::expected<void, std::error_code> read_fd_into(int fd, std::string& out) {
  struct stat st {};
  std::size_t capacity = 1 << 16;
  if (::fstat(fd, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::unexpected(std::error_code(EISDIR, std::system_category()));
    // One byte more than the length, so that the end of file is seen by the second read without a resize.
    if (st.st_size > 0) capacity = static_cast<std::size_t>(st.st_size) + 1;
  }
  out.resize(capacity);
  std::size_t got = 0;
  for (;;) {
    // A full buffer must grow before the next read: a request for zero bytes returns 0, which
    // would pass for the end of the file.
    if (got == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return {};
}

// An unset variable gives nullopt and an empty one an empty string; callers that treat them alike
// test for both.
std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// A non-empty HOME wins; otherwise the password entry of the real user is used.
std::optional<std::filesystem::path> home_dir() {
  if (auto h = env_var("HOME"); h && !h->empty()) return std::filesystem::path(*h);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* result = nullptr;
  for (;;) {
    int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result);
    // ERANGE means the buffer is too small for the entry. It doubles until it reaches 1 MiB, so
    // from 16384 bytes there are at most six retries.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    break;
  }
  // `pw_dir` points into `buf`, so the path is copied out before the buffer goes.
  if (result && result->pw_dir && result->pw_dir[0] != '\0') {
    return std::filesystem::path(result->pw_dir);
  }
  return std::nullopt;
}

// True when the components of `dir` are a prefix of those of the home directory. For /home/user,
// the directories /, /home and /home/user match; /home/us differs in its last component, and
// /home/user/x runs past the end. Without a known home the answer is false.
bool is_home_or_ancestor(const std::filesystem::path& dir) {
  auto home = home_dir();
  if (!home) return false;
  // Both sides are resolved alike, so links do not hide a match. `canonical` needs an existing
  // path; for others the absolute path is compared, or the path as given if that fails too.
  const auto resolved = [](const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::path c = std::filesystem::canonical(p, ec);
    if (ec) c = std::filesystem::absolute(p, ec);
    return (ec ? p : c).lexically_normal();
  };
  const std::filesystem::path h = resolved(*home);
  auto hi = h.begin();
  for (const auto& part : resolved(dir)) {
    if (part.empty()) continue;  // a trailing separator
    while (hi != h.end() && hi->empty()) ++hi;
    if (hi == h.end() || *hi != part) return false;
    ++hi;
  }
  return true;
}

// Unlike `home_dir`, this does not consult the password database; an empty variable counts as
// unset.
std::optional<std::filesystem::path> home_or_userprofile() {
  if (auto h = env_var("HOME"); h && !h->empty()) return std::filesystem::path(*h);
  if (auto u = env_var("USERPROFILE"); u && !u->empty()) return std::filesystem::path(*u);
  return std::nullopt;
}

}  // namespace quorvane::base::fs
