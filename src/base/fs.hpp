// File-system helpers for user state: atomic replacement, creation with restrictive modes, whole-file
// reads, and home-directory lookup. Errors are `std::error_code` values (system category).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/fd.hpp"

namespace quorvane::base::fs {

using Status = std::expected<void, std::error_code>;

// Directory and file modes for per-user state.
inline constexpr mode_t kPrivateDirMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// The operating system's text for an error, as "No such file or directory (os error 2)".
std::string io_error_text(const std::error_code& ec);

// The path that an access to `path` really reaches: every symbolic link on the way is replaced by
// its target, the last component's too and a dangling one included (as a create through it would
// follow it), "." and ".." are applied to the resolved directories, and names that do not exist
// are kept as they are. A relative path starts at the current directory. Fails with ELOOP after 40
// links, and with the system's error when a component cannot be examined (other than a missing
// one).
std::expected<std::filesystem::path, std::error_code> resolve_links(const std::filesystem::path& path);

// Replaces the file at `path` with `data` atomically: writes a temporary file in the same directory,
// fsyncs it, renames it over the target and fsyncs the directory. A crash leaves either the old or
// the new content, never a mix; on failure the old file is untouched and the temporary removed.
// The existing file's permission bits are kept; a new file gets `new_file_mode`. When `path` is a
// symbolic link, the file it points to (followed to the end) is replaced and the link stays: the
// new content is renamed onto exactly the path `resolve_links` gives.
Status write_atomic(const std::filesystem::path& path, std::string_view data, mode_t new_file_mode = kPrivateFileMode);

// The same replacement with the content written by `fill` into the temporary file's descriptor (a
// copy from another file, say); an error `fill` returns aborts the replacement. The temporary file
// is named ".<name>.tmp-<16 hex digits>" beside the target.
Status write_atomic_with(const std::filesystem::path& path, const std::function<std::error_code(int fd)>& fill,
                         mode_t new_file_mode = kPrivateFileMode);

// ---- Names inside one opened directory, never through a link ---------------------------------------
// These work on one name inside an open directory `dir_fd` and never follow a symbolic link at that
// name, so a tree whose content is not trusted (a cloned repository, say) cannot redirect a write or a
// removal to a file elsewhere by planting a link.

// Opens the directory `name` inside `dir_fd` without following a link: a link there gives ELOOP, another
// kind of file ENOTDIR. With `create_mode`, a missing directory is made first with that mode (less the
// umask).
std::expected<Fd, std::error_code> open_dir_at(int dir_fd, const std::string& name,
                                               std::optional<mode_t> create_mode = std::nullopt);

// Where a walk by `open_dir_beneath` stopped: the error, and the leading part of the walked path up to and
// including the component that could not be opened.
struct WalkError {
  std::error_code error;
  std::filesystem::path at;
};

// Opens the directory `relative` below `dir_fd` one component at a time, each without following a link
// (as `open_dir_at`), so that no link anywhere below `dir_fd` leads the walk elsewhere: a link on the way
// gives ELOOP, another kind of file ENOTDIR, a missing name ENOENT. "." components are skipped; an absolute
// path or a ".." component gives EINVAL, so the walk never leaves `dir_fd`; an empty path opens `dir_fd`'s
// directory again. With `create_mode`, missing directories are made on the way.
std::expected<Fd, WalkError> open_dir_beneath(int dir_fd, const std::filesystem::path& relative,
                                              std::optional<mode_t> create_mode = std::nullopt);

// Opens the directory that `path` names (an absolute path, or one relative to the current directory),
// walking from the file-system root one component at a time without following any link: a link on the way
// gives ELOOP, another kind of file ENOTDIR, a missing name ENOENT. "." and empty components are skipped; a
// ".." goes back to the directory the walk came from (at the root it stays there), which is where the
// system's own lookup of a path without links goes. Every directory is opened for search only (O_PATH), so
// a folder that may be searched but not listed (mode 0711) does not stop the walk; the descriptor returned
// serves as the directory of the *at calls (fstatat, openat, renameat, unlinkat), not for listing or fsync.
// WalkError::at is where the walk stopped: the absolute path of the component that failed, with every ".."
// applied.
std::expected<Fd, WalkError> open_dir_along(const std::filesystem::path& path);

// What tells one file-system object from another over time: its device and inode numbers, and its birth
// time when the file system keeps one, else its change time (nanoseconds since the epoch). An inode
// number freed by a deletion is handed to a later file; the birth time tells the two apart.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  mode_t type = 0;  // the S_IFMT bits
  std::optional<std::int64_t> birth_ns;
  std::int64_t change_ns = 0;
};

// The identity of `name` inside `dir_fd`, a link itself rather than its target.
std::expected<FileIdentity, std::error_code> identity_at(int dir_fd, const std::string& name);

// Reads `name` inside `dir_fd` when it is a regular file: a link gives ELOOP and any other kind of file
// EINVAL (a FIFO is never waited on).
std::expected<std::string, std::error_code> read_regular_file_at(int dir_fd, const std::string& name);

// The atomic replacement of `write_atomic_with` for the name `name` inside `dir_fd`: a temporary file
// ".<name>.tmp-<16 hex digits>" there, renamed over the name. A link at `name` is itself replaced and its
// target left untouched. An existing regular file's permission bits are kept; anything else gives
// `new_file_mode`.
Status write_atomic_at(int dir_fd, const std::string& name, std::string_view data,
                       mode_t new_file_mode = kPrivateFileMode);
Status write_atomic_at_with(int dir_fd, const std::string& name, const std::function<std::error_code(int fd)>& fill,
                            mode_t new_file_mode = kPrivateFileMode);

// Removes `name` inside `dir_fd`: a link (never its target) or a file is unlinked; a directory is
// emptied the same way, one level at a time through descriptors opened without following links, and
// then removed. ENOENT when the name is missing; the first other failure ends the removal.
Status remove_tree_at(int dir_fd, const std::string& name);

// Writes the whole buffer to `fd`, continuing after partial writes and EINTR.
std::error_code write_all(int fd, std::string_view data);

// Copies the rest of `in` to `out` from their current offsets: with copy_file_range where the kernel
// supports it for the pair of files (not across file systems, for one), else with reads and writes.
std::error_code copy_fd(int in, int out);

// Removes the temporary files that replacements by `write_atomic` left behind when they were killed
// (".<name>.tmp-<16 hex digits>") directly in `dir`, for the target names `is_target` accepts: only
// regular files of this user whose last change is at least `min_age` old, since a live writer renames
// or removes its temporary file within moments. Returns how many were removed; errors are ignored.
std::size_t remove_stale_temp_files(const std::filesystem::path& dir, std::chrono::seconds min_age,
                                    const std::function<bool(std::string_view name)>& is_target);

// A name that can be used as one file-name component as it is: not empty, not "." or "..", and free of
// '/', '\\' and NUL.
bool is_plain_file_name(std::string_view name);

// Creates `path` and its missing parents with `mode` (existing directories are left as they are).
Status create_dir_all_with_mode(const std::filesystem::path& path, mode_t mode = kPrivateDirMode);

// Creates or truncates `path` and writes `data` (not atomic); a new file gets `mode`, an existing
// one keeps its mode.
Status write_file_with_mode(const std::filesystem::path& path, std::string_view data, mode_t mode = kPrivateFileMode);

// Appends `data` to `path` with one write (O_APPEND), creating the file with `mode` when missing,
// then fsyncs it when `sync` is true.
Status append_file(const std::filesystem::path& path, std::string_view data, mode_t mode = kPrivateFileMode,
                   bool sync = false);

// Sets the permission bits of `path`.
Status set_mode(const std::filesystem::path& path, mode_t mode);

// fsync of a directory (after creating, renaming or removing entries in it).
Status fsync_dir(const std::filesystem::path& dir);

// Reads the whole file as bytes.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);
// The failures of `read_file` short of a failed read, without reading: opening the file, and EISDIR for a
// directory (for a caller that needs to know whether a read would start, not the bytes).
std::expected<void, std::error_code> check_file_readable(const std::filesystem::path& path);

// Reads the rest of the open file `fd` into `out`, replacing its content: sized from the file's length, so a
// regular file takes one read. A buffer reused across files keeps its allocation. A directory gives EISDIR.
std::expected<void, std::error_code> read_fd_into(int fd, std::string& out);

// The value of an environment variable when it is set (possibly empty).
std::optional<std::string> env_var(const char* name);

// The home directory: $HOME when set and non-empty, else the user database's entry for the real
// user id; none when neither is known.
std::optional<std::filesystem::path> home_dir();

// Whether `dir` is the home directory of `home_dir` or one of its ancestors (the file-system root
// included), both compared in resolved form: links, ".", ".." and repeated or trailing separators do not
// matter. False without a home directory.
bool is_home_or_ancestor(const std::filesystem::path& dir);

// $HOME when set and non-empty, else $USERPROFILE when set and non-empty; none otherwise.
std::optional<std::filesystem::path> home_or_userprofile();

}  // namespace quorvane::base::fs
