// File primitives of the session store. Every fd is opened O_CLOEXEC; files the store creates are 0600
// and directories 0700. Errors are errno values.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quorvane::session::fs_ext {

// Appends `text` to the file, creating it when missing; continues after partial writes; no sync.
std::expected<void, int> append_to_file(const std::filesystem::path& path, std::string_view text);

using LineCheck = std::function<bool(std::string_view)>;
// `append_to_file` for line-oriented files: when the file ends in an unterminated line, that line is kept
// and terminated if `is_complete_line` accepts it (a record written without a final line feed), and cut
// away otherwise (the torn tail of an append that was interrupted and never acknowledged).
std::expected<void, int> append_lines(const std::filesystem::path& path, std::string_view text,
                                      const LineCheck& is_complete_line);

// Reads a whole file. ENOENT is reported as such so callers can treat a missing file specially.
std::expected<std::string, int> read_file(const std::filesystem::path& path);

// Creates the directory and every missing parent with mode 0700; an existing directory is fine.
std::expected<void, int> create_dirs(const std::filesystem::path& dir);

// Replaces the file's content durably: a temporary file beside it, fsync, rename over it, fsync of the
// directory. Readers see the old or the new content, never a mix.
std::expected<void, int> replace_file(const std::filesystem::path& path, std::string_view text);

// Opens the directory read-only, flushes it to stable storage, closes it.
std::expected<void, int> sync_dir(const std::filesystem::path& dir);

// Writes the whole buffer to the fd, continuing after partial writes (EINTR retried).
std::expected<void, int> write_all(int fd, std::string_view text);

// The in-process lock that serialises the writers of one file (keyed by its path as written).
std::shared_ptr<std::mutex> writer_lock(const std::filesystem::path& path);

}  // namespace quorvane::session::fs_ext
