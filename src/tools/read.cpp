/*
 * Serves numbered slices of a text file. execute checks the parameters, stats the path to refuse
 * directories, special files and oversized files early, then has read_file_content load the whole
 * file. Only after that does it count lines, cut out the requested range and number it. Two limits
 * shape the result in turn: the line limit picks the range, then the byte budget may shorten it.
 * The closing notes are computed from what survived both, so they must come last.
 */
#include "tools/read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/fd.hpp"
#include "base/fs.hpp"
#include "base/json_lenient.hpp"
#include "base/unicode.hpp"
#include "tools/util/blocking.hpp"
#include "tools/util/clip.hpp"
#include "tools/util/params.hpp"
#include "tools/util/path.hpp"
#include "tools/util/truncate.hpp"

namespace quorvane::tools {

namespace {

constexpr std::uint64_t kReadDefaultLimit = 200;
constexpr std::uint64_t kReadMaxLimit = 400;
// Applies to the formatted text, line numbers included; the bracketed notes are appended
// afterwards and do not count.
constexpr std::size_t kReadMaxOutputBytes = 16384;
// Caps the limit suggested in the continuation hint, so a 400-line read is told to continue with
// 200.
constexpr std::uint64_t kMaxHintLimit = 200;

std::string os_error_text(int err) { return base::fs::io_error_text(std::error_code(err, std::system_category())); }

}  // namespace

namespace read {

bool is_unbounded_guidance_doc(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  // A path ending in a slash, such as "/w/", has an empty last component and matches nothing.
  if (name.empty() || !base::unicode::is_valid_utf8(name)) return false;
  static constexpr std::array<std::string_view, 4> kNames = {"GEMINI.md", "CLAUDE.md", "AGENTS.md", "SKILL.md"};
  return std::any_of(kNames.begin(), kNames.end(),
                     [&](std::string_view n) { return base::unicode::ascii_iequals(name, n); });
}

std::pair<std::string, bool> clip_line_for_display(std::string_view line) { return util::clip_line_for_display(line); }

}  // namespace read

std::expected<std::string, ReadFileError> read_file_content(const std::filesystem::path& path,
                                                            std::uint64_t max_bytes) {
  // Captures path and limit by value, so the job holds no references into the caller's frame.
  auto job = [path, max_bytes]() -> std::expected<std::string, ReadFileError> {
    // Regular files only: a FIFO, a terminal or this process's own standard input (/dev/stdin)
    // could block the read for good or take the front end's input. The open cannot block
    // (O_NONBLOCK), and what was opened is checked before a single byte is read.
    const base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::unexpected(ReadFileError{os_error_text(errno)});
    struct stat st {};
    // Asks the descriptor, not the path, so a file swapped in after execute's own stat is still
    // caught.
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(ReadFileError{os_error_text(errno)});
    if (!S_ISREG(st.st_mode)) return std::unexpected(ReadFileError{read::kNotRegularFile});
    // Read straight into the buffer; the file's size tells how much room to make first.
    std::string data;
    std::size_t used = 0;
    // The extra byte leaves room for the read that reports end of file: a 10-byte file gets 11
    // bytes, the first read can fill 10 and the next returns 0 without growing the buffer.
    std::size_t room =
        static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), max_bytes)) + 1;
    data.resize(room);
    for (;;) {
      // A full buffer would make the next read ask for zero bytes, and its 0 would pass for end of
      // file. The size starts at 1 or more, so doubling does enlarge it.
      if (used == data.size()) data.resize(data.size() * 2);
      ssize_t n = ::read(fd.get(), data.data() + used, data.size() - used);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(ReadFileError{os_error_text(errno)});
      }
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
      // Checked after each read, because the size from fstat may be outdated by now. The error
      // text is the bare byte count, which execute parses back into a number.
      if (used > max_bytes) return std::unexpected(ReadFileError{std::to_string(used), true});
    }
    data.resize(used);
    // The whole file is validated, so one bad byte fails the read even when it lies outside the
    // requested lines.
    if (!base::unicode::is_valid_utf8(data)) {
      return std::unexpected(ReadFileError{"stream did not contain valid UTF-8"});
    }
    return data;
  };
  // Two layers of failure: the outer result says whether the job ran at all, the inner one is the
  // job's own answer.
  auto r = util::run_blocking(std::move(job));
  if (!r) return std::unexpected(ReadFileError{util::kBackgroundTaskFailed});
  return std::move(*r);
}

std::string_view ReadTool::name() const { return "read"; }

// The 400 lines and 16KB in this text repeat kReadMaxLimit and kReadMaxOutputBytes; change them
// together.
std::string_view ReadTool::description() const {
  return "Read a file's contents. Returns numbered lines. Start with a small slice and expand only as needed. "
         "Output is capped to 400 lines and 16KB.";
}

nlohmann::json ReadTool::parameters() const {
  return {
      {"type", "object"},
      {"required", {"file_path"}},
      {"properties",
       {{"file_path", {{"type", "string"}, {"description", "Absolute or relative path to the file"}}},
        {"offset", {{"type", "number"}, {"description", "Line number to start reading from (1-based)"}}},
        {"limit", {{"type", "number"}, {"description", "Max lines to read (default: 200, max: 400)"}}}}},
  };
}

std::optional<std::vector<std::string_view>> ReadTool::prompt_guidelines() const {
  return std::vector<std::string_view>{
      "Use read for targeted slices, not whole files.",
      "Start with a small range, usually limit <= 200, then expand around the relevant lines.",
      "Use ls, grep, or search results first so read stays focused on the exact file and range you need.",
      "When read output ends with a continuation hint, your next step should usually be another read using the "
      "suggested offset and limit.",
  };
}

ToolResult ReadTool::execute(nlohmann::json params, std::optional<base::CancellationToken>,
                             const UpdateCallback*) const {
  const std::string* file_path = base::lenient::string(params, "file_path");
  if (file_path == nullptr) return ToolResult::error(util::missing_parameter("file_path"));
  auto resolved = util::resolve_path_param("file_path", *file_path, cwd_);
  if (!resolved) return ToolResult::error(std::move(resolved.error()));
  const std::filesystem::path path = std::move(*resolved);

  // Values that count does not accept fall back to the default, while an explicit 0 is raised to
  // 1. Offset must be at least 1 because start is computed as offset - 1.
  std::uint64_t offset = base::lenient::count(params, "offset").value_or(1);
  if (offset == 0) offset = 1;
  std::uint64_t limit = base::lenient::count(params, "limit").value_or(kReadDefaultLimit);
  if (limit == 0) limit = 1;
  if (limit > kReadMaxLimit) limit = kReadMaxLimit;
  const bool guidance = read::is_unbounded_guidance_doc(path);

  auto meta = util::stat_blocking(path);
  if (!meta) return ToolResult::error(std::string("Error reading file: ") + util::kBackgroundTaskFailed);
  if (meta->error != 0) return ToolResult::error("Error reading file: " + os_error_text(meta->error));
  if (S_ISDIR(meta->mode))
    return ToolResult::error(fmt::format("Error: {} is a directory, not a file.", path.string()));
  if (!S_ISREG(meta->mode)) return ToolResult::error(std::string("Error reading file: ") + read::kNotRegularFile);

  const std::uint64_t max_bytes = guidance ? read::kGuidanceCeilingBytes : read::kMaxFileBytes;
  auto too_large = [&](std::uint64_t size) {
    return ToolResult::error(fmt::format("Error: File too large ({}KB). Max: {}KB.", size / 1024, max_bytes / 1024));
  };
  // Refuses by the stat size before anything is read; read_file_content enforces the same limit
  // again in case the file grows in between.
  if (meta->size > max_bytes) return too_large(meta->size);

  auto content = read_file_content(path, max_bytes);
  if (!content) {
    if (content.error().too_large) return too_large(std::stoull(content.error().text));
    return ToolResult::error("Error reading file: " + content.error().text);
  }
  const std::string_view text = *content;

  if (text.empty()) {
    if (offset == 1) return ToolResult::text("");
    return ToolResult::error(fmt::format("Error: offset {} exceeds file length 0.", offset));
  }
  std::uint64_t newlines = 0;
  for (const char *p = text.data(), *end = p + text.size();
       (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr; ++p) {
    ++newlines;
  }
  // A last line without a newline still counts: "a\nb\n" has 2 newlines and 2 lines, "l1\nl2\nl3"
  // has 2 newlines and 3 lines.
  const std::uint64_t total = newlines + (text.back() == '\n' ? 0 : 1);
  const std::uint64_t start = offset - 1;
  if (start >= total) return ToolResult::error(fmt::format("Error: offset {} exceeds file length {}.", offset, total));

  // Find the first wanted line, then format up to `limit` lines from there.
  std::size_t pos = 0;
  // start < total guarantees that each skipped line ends in a newline, so find cannot return npos
  // here.
  for (std::uint64_t i = 0; i < start; ++i) pos = text.find('\n', pos) + 1;
  const std::uint64_t end = std::min(total, start + limit);
  std::string formatted;
  std::size_t clipped = 0;
  for (std::uint64_t n = start; n < end; ++n) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    auto [shown, was_clipped] = util::clip_line_for_display(line);
    if (was_clipped) ++clipped;
    if (n != start) formatted.push_back('\n');
    fmt::format_to(std::back_inserter(formatted), "{:>6}\t{}", n + 1, shown);
  }

  util::TruncationResult cut = util::truncate_head(formatted, static_cast<std::size_t>(limit), kReadMaxOutputBytes);
  std::string output = std::move(cut.content);
  // Counts the lines left after the byte cut, not those requested. With offset 10 and limit 5,
  // start is 9 and 5 lines remain, so the last shown is 14 and the hint says offset=15.
  const std::uint64_t last_shown = start + cut.output_lines;
  std::vector<std::string> notes;
  // Guidance documents get no continuation hint, even when lines remain.
  if (last_shown < total && !guidance) {
    notes.push_back(fmt::format("showing lines {}-{} of {}. Use offset={} limit={} to continue", offset, last_shown,
                                total, last_shown + 1, std::min(limit, kMaxHintLimit)));
  }
  if (cut.truncated) {
    notes.push_back(fmt::format("output capped at {}. Narrow the range or read the next slice",
                                util::format_size(kReadMaxOutputBytes)));
  }
  if (clipped > 0) {
    notes.push_back(fmt::format("{} long line(s) clipped to {} chars each", clipped, util::kMaxLineChars));
  }
  if (!notes.empty()) output += "\n\n[" + fmt::format("{}", fmt::join(notes, ". ")) + "]";
  return ToolResult::text(std::move(output));
}

}  // namespace quorvane::tools
