// File operations of the backup store. Kept copies are never overwritten: new copies get a name
// that is free in their directory.
#pragma once

#include "tools/backup/io_error.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::tools::backup::fs_ops {

// Creates `dir` and every missing parent with mode 0700. Existing directories are left as they are.
std::expected<void, IoError> make_private_dirs(const std::filesystem::path& dir);
// Replaces `path` atomically with `content`; a new file is created 0600.
std::expected<void, IoError> write_file_atomic(const std::filesystem::path& path, std::string_view content);

// Copies the regular file `src` (links followed) into `dir` as "<stem>.bak", or "<stem>-<n>.bak" when
// that name is taken. Carries the file's permission bits. Returns the name used. A partial copy is
// removed on failure.
std::expected<std::string, IoError> copy_into(const std::filesystem::path& src, const std::filesystem::path& dir,
                                              std::string_view stem);

// Moves `src` into `dir` under "<stem>.bak" or the first free "<stem>-<n>.bak" without replacing
// anything there. Returns the name used.
std::expected<std::string, IoError> move_into(const std::filesystem::path& src, const std::filesystem::path& dir,
                                              std::string_view stem);

// Puts the content and permission bits of `copy` at the name `name` inside the open directory `dir_fd`:
// writes a temporary file there and renames it over the name, so a symbolic link that has replaced the
// file is replaced, never written through.
std::expected<void, IoError> restore_file(const std::filesystem::path& copy, int dir_fd, const std::string& name);

std::expected<std::string, IoError> read_file(const std::filesystem::path& path);

}  // namespace quorvane::tools::backup::fs_ops
