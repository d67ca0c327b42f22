#pragma once
// Whole-line cutting of tool output to a line and byte budget, and byte sizes for people.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::tools::util {

enum class TruncatedBy { Lines, Bytes };

// What truncate_head kept of its input; the calling tool writes its own note from these counts.
struct TruncationResult {
  std::string content;  // kept leading lines joined by "\n", no newline after the last one
  bool truncated = false;
  std::optional<TruncatedBy> truncated_by;
  std::size_t total_lines = 0;  // pieces between "\n" characters, so at least 1
  std::size_t total_bytes = 0;
  std::size_t output_lines = 0;
  // Each kept line's length plus one for its newline when more text follows it in the input,
  // so this can exceed content.size() by one when lines were cut.
  std::size_t output_bytes = 0;
  bool first_line_exceeds_limit = false;
  std::size_t max_lines = 0;
  std::size_t max_bytes = 0;
};

// Keeps a prefix of whole lines of `text` within `max_lines` lines and `max_bytes` bytes.
// The line limit is tested before the byte limit. Never cuts inside a line, never adds a note.
TruncationResult truncate_head(std::string_view text, std::size_t max_lines, std::size_t max_bytes);

// "512B", "16KB" (floor of bytes/1024) or "1.5MB" (one decimal, ties to even); binary units.
std::string format_size(std::size_t bytes);

}  // namespace quorvane::tools::util
