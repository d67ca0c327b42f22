/*
 * Reads state files whole and writes them only when their bytes change, reporting errors as text
 * rather than exceptions.
 */
#include "tools/python_runtime/index_state_file.hpp"

#include "base/fs.hpp"

namespace quorvane::tools::python_runtime {

std::optional<std::string> read_index_state_text(const std::filesystem::path& path) {
  auto text = base::fs::read_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::expected<void, std::string> write_index_state_text(const std::filesystem::path& path, std::string_view text) {
  // A missing or unreadable file counts as different, so the write goes ahead.
  if (auto current = base::fs::read_file(path); current && *current == text) return {};
  // A bare file name has no parent, so there is no directory to create.
  if (path.has_parent_path()) {
    if (auto made = base::fs::create_dir_all_with_mode(path.parent_path()); !made) {
      return std::unexpected("failed to create parent dir: " + base::fs::io_error_text(made.error()));
    }
  }
  if (auto written = base::fs::write_atomic(path, text); !written) {
    return std::unexpected("failed to write " + path.string() + ": " + base::fs::io_error_text(written.error()));
  }
  return {};
}

}  // namespace quorvane::tools::python_runtime
