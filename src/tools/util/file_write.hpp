#pragma once
// Writing a workspace file for the write and edit tools.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quorvane::tools::backup {
class BackupManager;
}

namespace quorvane::tools::util {

// The error text for a target that exists and is neither a regular file nor a directory.
inline constexpr const char* kNotRegularFileText = "not a regular file";

// Replaces the file's whole content through a temporary file in the same directory and a rename, so a
// failure leaves the old content, never a half-written file. An existing file keeps its mode; a new
// one gets the usual mode for new files (0666 less the process umask). Symbolic links are followed;
// a FIFO, device or socket at the end of them is refused with `kNotRegularFileText`.
// The error is the system's text.
std::expected<void, std::string> replace_file_content(const std::filesystem::path& path, std::string_view data);

// Keeps a copy of the file in the backup store before it is written, when there is a manager; a
// failure is logged as "backup failed for {}: {}" and never stops the write.
void save_before_write(const std::shared_ptr<backup::BackupManager>& backup, const std::filesystem::path& path);

}  // namespace quorvane::tools::util
