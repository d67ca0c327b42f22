#pragma once
// File access shared by the two package-index state files (the user-wide health file and the
// per-host policy file): whole-file text reads and write-if-changed through an atomic replace.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::tools::python_runtime {

// The file's bytes; none when it is missing or cannot be read.
std::optional<std::string> read_index_state_text(const std::filesystem::path& path);

// Writes `text` when the file does not already hold exactly these bytes: creates the parent
// directories (0700 when new), then replaces the file through a temporary file and a rename, so a
// crash or a concurrent reader never sees a partial state. Errors: "failed to create parent dir: {}",
// "failed to write {}: {}".
std::expected<void, std::string> write_index_state_text(const std::filesystem::path& path, std::string_view text);

}  // namespace quorvane::tools::python_runtime
