/*
 * Replaces exact text in a file. The edit tool checks its parameters, reads the whole file, counts
 * the matches, builds the new content in memory and only then writes it back, so a refused edit
 * leaves the file untouched. Counting and replacing are separate functions that must agree on what
 * a match is, since the count decides whether the replacement may run and is also reported to the
 * caller.
 */
#include "tools/edit.hpp"

#include <fmt/format.h>

#include <limits>

#include "base/json_lenient.hpp"
#include "base/unicode.hpp"
#include "tools/read.hpp"
#include "tools/util/blocking.hpp"
#include "tools/util/file_write.hpp"
#include "tools/util/params.hpp"
#include "tools/util/path.hpp"

namespace quorvane::tools {

namespace edit {

// Counts matches from left to right without overlap: "aa" occurs once in "aaa". An empty needle
// matches at every character boundary, so "ab" gives 3, and an empty haystack gives 1.
std::size_t count_occurrences(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return base::unicode::char_count(haystack) + 1;
  std::size_t count = 0;
  for (std::size_t pos = haystack.find(needle); pos != std::string_view::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    ++count;
  }
  return count;
}

// Replaces the first match, or all of them, stepping past each match exactly as count_occurrences
// does. Inserted text is never searched again, so a replacement that contains the needle cannot
// loop.
std::string replace_occurrences(std::string_view haystack, std::string_view needle, std::string_view replacement,
                                bool all) {
  std::string out;
  if (needle.empty()) {
    // Every character boundary, the start and the end included.
    out.append(replacement);
    // Only the match at the very start is used: "ab" with "-" becomes "-ab".
    if (!all) {
      out.append(haystack);
      return out;
    }
    // Copies one character at a time and adds the replacement after each: "ab" with "-" becomes
    // "-a-b-", three insertions for a count of 3. Moving to the next boundary keeps the bytes of a
    // multi-byte character together.
    for (std::size_t i = 0; i < haystack.size();) {
      std::size_t next = i + 1;
      while (next < haystack.size() && !base::unicode::is_char_boundary(haystack, next)) ++next;
      out.append(haystack.substr(i, next - i));
      out.append(replacement);
      i = next;
    }
    return out;
  }
  // Marks the end of the text already copied. For "a.b.c" with "." replaced by "-", the loop
  // appends "a-" and "b-", and the tail after the loop adds "c".
  std::size_t from = 0;
  for (std::size_t pos = haystack.find(needle); pos != std::string_view::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    out.append(haystack.substr(from, pos - from));
    out.append(replacement);
    from = pos + needle.size();
    if (!all) break;
  }
  out.append(haystack.substr(from));
  return out;
}

}  // namespace edit

std::string_view EditTool::name() const { return "edit"; }

std::string_view EditTool::description() const {
  return "Edit a file by replacing an exact string match. The old_string must appear exactly once in the file "
         "(unless replace_all is true). Provide enough context to make the match unique.";
}

// replace_all is not in the required list; execute takes it as false when it is missing.
nlohmann::json EditTool::parameters() const {
  return {
      {"type", "object"},
      {"required", {"file_path", "old_string", "new_string"}},
      {"properties",
       {{"file_path", {{"type", "string"}, {"description", "Absolute or relative path to the file"}}},
        {"old_string", {{"type", "string"}, {"description", "The exact string to find and replace"}}},
        {"new_string", {{"type", "string"}, {"description", "The replacement string"}}},
        {"replace_all", {{"type", "boolean"}, {"description", "Replace all occurrences (default: false)"}}}}},
  };
}

ToolResult EditTool::execute(nlohmann::json params, std::optional<base::CancellationToken>,
                             const UpdateCallback*) const {
  const std::string* file_path = base::lenient::string(params, "file_path");
  if (file_path == nullptr) return ToolResult::error(util::missing_parameter("file_path"));
  auto resolved = util::resolve_path_param("file_path", *file_path, cwd_);
  if (!resolved) return ToolResult::error(std::move(resolved.error()));
  const std::filesystem::path path = std::move(*resolved);
  const std::string* old_string = base::lenient::string(params, "old_string");
  if (old_string == nullptr) return ToolResult::error(util::missing_parameter("old_string"));
  const std::string* new_string = base::lenient::string(params, "new_string");
  if (new_string == nullptr) return ToolResult::error(util::missing_parameter("new_string"));
  const bool replace_all = base::lenient::flag(params, "replace_all").value_or(false);

  auto content = read_file_content(path, std::numeric_limits<std::uint64_t>::max());
  if (!content) return ToolResult::error("Error editing file: " + content.error().text);
  // Tested after the read, so an unreadable file is reported before identical strings are.
  if (*old_string == *new_string) return ToolResult::error("Error: old_string and new_string are identical");

  const std::size_t count = edit::count_occurrences(*content, *old_string);
  if (count == 0) return ToolResult::error(fmt::format("Error: old_string not found in {}", path.string()));
  // An ambiguous match is refused rather than guessed. This also covers an empty old_string, which
  // passes without replace_all only when the file is empty, where the count is 1.
  if (count > 1 && !replace_all) {
    return ToolResult::error(fmt::format(
        "Error: old_string found {} times. Use replace_all: true or provide more context to make the match unique.",
        count));
  }
  // Without replace_all the count is exactly 1 here, so replacing the first match replaces the
  // only one.
  std::string updated = edit::replace_occurrences(*content, *old_string, *new_string, replace_all);
  content->clear();

  // Must come before the write, or the saved state would already contain the edit.
  if (backup_) util::run_blocking([this, path] { util::save_before_write(backup_, path); });
  auto written =
      util::run_blocking([path, data = std::move(updated)] { return util::replace_file_content(path, data); });
  // Two layers of failure: the outer result is empty when the background task itself failed, the
  // inner one carries the error of the write.
  if (!written) return ToolResult::error(std::string("Error editing file: ") + util::kBackgroundTaskFailed);
  if (!*written) return ToolResult::error("Error editing file: " + written->error());
  return ToolResult::text(fmt::format("Replaced {} occurrence(s) in {}", replace_all ? count : 1, path.string()));
}

}  // namespace quorvane::tools
