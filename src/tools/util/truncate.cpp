/*
 * Measures the whole input first, then walks its lines from the start, adding up bytes until the
 * next line would break a limit, and copies the kept prefix in one piece.
 */
#include "tools/util/truncate.hpp"

#include <cstdio>

namespace quorvane::tools::util {

TruncationResult truncate_head(std::string_view text, std::size_t max_lines, std::size_t max_bytes) {
  TruncationResult r;
  r.total_bytes = text.size();
  r.max_lines = max_lines;
  r.max_bytes = max_bytes;
  std::size_t n = 1;
  for (char c : text) {
    if (c == '\n') ++n;
  }
  r.total_lines = n;

  std::size_t used = 0;  // running byte count c
  std::size_t kept = 0;
  std::size_t kept_end = 0;  // end offset of the last kept line in `text`
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    if (kept == max_lines) {
      r.truncated = true;
      r.truncated_by = TruncatedBy::Lines;
      break;
    }
    // Only a line followed by another pays for its newline: "a\nb" costs 2 + 1 = 3 and fits a
    // limit of 3.
    std::size_t next = used + (end - pos) + (i + 1 < n ? 1 : 0);
    if (next > max_bytes) {
      r.truncated = true;
      r.truncated_by = TruncatedBy::Bytes;
      if (i == 0) {
        r.first_line_exceeds_limit = true;
        r.output_lines = 0;
        r.output_bytes = 0;
        return r;
      }
      break;
    }
    used = next;
    ++kept;
    kept_end = end;
    // Can be one past the end after the last line, but `i` then reaches `n` before `find` runs
    // again.
    pos = end + 1;
  }
  r.content.assign(text.substr(0, kept == 0 ? 0 : kept_end));
  r.output_lines = kept;
  r.output_bytes = used;
  return r;
}

std::string format_size(std::size_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + "B";
  if (bytes < 1024 * 1024) return std::to_string(bytes / 1024) + "KB";
  char buf[64];
  // 1310720 bytes are exactly 1.25 units and print as 1.2MB.
  std::snprintf(buf, sizeof buf, "%.1fMB", static_cast<double>(bytes) / 1048576.0);
  return buf;
}

}  // namespace quorvane::tools::util
