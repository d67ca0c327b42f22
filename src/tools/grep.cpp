/*
 * Runs an external search program over a file or a directory tree and turns its output into short
 * text for the model. GrepTool::execute checks the parameters and fills a SearchRequest;
 * search_content picks the program, builds its arguments, runs it under a time limit and a
 * cancellation token, and reads the outcome. Output lines then pass through format_search_output,
 * which applies the limits on lines and bytes. The target "." stands for a whole-tree search, and
 * both argument builders add their exclusions only for it.
 */
#include "tools/grep.hpp"

#include <sys/stat.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <cstdlib>

#include <fmt/format.h>

#include "base/json_lenient.hpp"
#include "base/process.hpp"
#include "base/unicode.hpp"
#include "tools/util/clip.hpp"
#include "tools/util/params.hpp"
#include "tools/util/path.hpp"
#include "tools/util/truncate.hpp"

namespace quorvane::tools {

namespace {

// Limits the lines of the whole result. The "100" handed to the programs is a limit per file, so a
// search over several files can still bring in more than this.
constexpr std::size_t kMaxMatchLines = 100;
constexpr std::size_t kGrepMaxOutputBytes = 16384;
// The program's output is kept in memory before it is formatted; these caps bound it.
constexpr std::size_t kStdoutCap = 32u << 20;
constexpr std::size_t kStderrCap = 1u << 20;

// A link to a regular file counts as one. A failed stat gives false, so execute handles a missing
// path as a directory and leaves the failure to the run.
bool is_regular_file_following_links(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

namespace grep {

std::optional<std::filesystem::path> infer_bin_dir() {
  std::string exe;
#if defined(__APPLE__)
  std::uint32_t size = 0;
  // With no buffer this call only stores the needed size, which the second call then uses.
  _NSGetExecutablePath(nullptr, &size);
  exe.resize(size);
  if (_NSGetExecutablePath(exe.data(), &size) != 0) return std::nullopt;
  // The reported size includes the terminating NUL, which must not stay in the string as part of
  // the path.
  exe.resize(std::char_traits<char>::length(exe.c_str()));
#else
  std::error_code ec;
  exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return std::nullopt;
#endif
  std::filesystem::path parent = std::filesystem::path(exe).parent_path();
  // An empty parent would turn the later lookup of "rg" into a path relative to the current
  // directory.
  if (exe.empty() || parent.empty()) return std::nullopt;
  return parent;
}

std::vector<std::string> build_rg_args(const std::string& pattern, const std::string& target,
                                       const std::optional<std::string>& include, bool ignore_case) {
  // --max-columns-preview shows the start of a line longer than 1000 bytes instead of leaving its
  // text out.
  std::vector<std::string> args = {
      "-n", "--no-heading", "--color", "never", "--max-count", "100", "--max-columns", "1000", "--max-columns-preview"};
  if (ignore_case) args.emplace_back("-i");
  if (target == ".") {
    for (const char* a : {"--glob", "!node_modules/**", "--glob", "!**/*.map"}) args.emplace_back(a);
  }
  // rg lets the last matching --glob win, so the order matters: an include of "*.map" placed here
  // overrides the exclusion above.
  if (include) {
    args.emplace_back("--glob");
    args.push_back(*include);
  }
  args.emplace_back("-e");
  args.push_back(pattern);
  args.emplace_back("--");
  args.push_back(target);
  return args;
}

std::vector<std::string> build_grep_args(const std::string& pattern, const std::string& target,
                                         const std::optional<std::string>& include, bool ignore_case) {
  // Only a tree needs -r; -I skips binary files and -m stops after 100 matching lines in each
  // file.
  std::vector<std::string> args = {target == "." ? "-rn" : "-n", "--color=never", "-I", "-m", "100"};
  if (ignore_case) args.emplace_back("-i");
  if (target == ".") {
    for (const char* a : {"--exclude-dir", "node_modules", "--exclude", "*.map"}) args.emplace_back(a);
    // The include filter is added for a tree only; a file named as the target is searched whatever
    // the filter says.
    if (include) {
      args.emplace_back("--include");
      args.push_back(*include);
    }
  }
  args.emplace_back("-e");
  args.push_back(pattern);
  args.emplace_back("--");
  args.push_back(target);
  return args;
}

bool command_exists(const std::string& name) {
  const char* path = std::getenv("PATH");
  // getenv returns null when PATH is unset, and a string must not be built from that.
  return base::process::find_executable(name, path != nullptr ? path : "").has_value();
}

std::pair<std::string, bool> clip_line_for_display(std::string_view line) { return util::clip_line_for_display(line); }

// Splits the text at newlines, drops empty lines, clips each remaining line and joins them again
// before the overall cut. The result is empty when no line is left, which search_content relies on
// to tell matches from a bare error.
std::string format_search_output(std::string_view stdout_text) {
  std::string joined;
  std::size_t n = 0;
  std::size_t clipped = 0;
  std::size_t pos = 0;
  // The bound includes size() so that text without a final newline and text with one both end
  // through the npos breaks. For "a\n" the second round starts at 2, finds an empty rest and
  // stops.
  while (pos <= stdout_text.size()) {
    std::size_t nl = stdout_text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? stdout_text.size() : nl;
    std::string_view line = stdout_text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) {
      if (nl == std::string_view::npos) break;
      continue;
    }
    // Clipping comes before the overall cut, so one huge line cannot use up the byte budget. The
    // clipped count covers all lines read, also those the cut removes afterwards.
    auto [shown, was_clipped] = clip_line_for_display(line);
    if (was_clipped) ++clipped;
    if (n != 0) joined.push_back('\n');
    joined += shown;
    ++n;
    if (nl == std::string_view::npos) break;
  }
  if (n == 0) return {};
  util::TruncationResult cut = util::truncate_head(joined, kMaxMatchLines, kGrepMaxOutputBytes);
  std::string out = std::move(cut.content);
  std::vector<std::string> notes;
  // n counts the non-empty lines received, so 250 lines cut to 100 give "showing 100 of 250
  // matches". The byte note follows only when bytes, not lines, were the limit that was hit.
  if (cut.output_lines < n) notes.push_back(fmt::format("showing {} of {} matches", cut.output_lines, n));
  if (cut.truncated_by == util::TruncatedBy::Bytes) {
    notes.push_back(
        fmt::format("output capped at {}. Narrow path/include for more", util::format_size(kGrepMaxOutputBytes)));
  }
  if (clipped > 0)
    notes.push_back(fmt::format("{} long line(s) clipped to {} chars each", clipped, util::kMaxLineChars));
  if (!notes.empty()) out += "\n\n[" + fmt::format("{}", fmt::join(notes, ". ")) + "]";
  return out;
}

ToolResult search_content(const SearchRequest& request, const std::optional<base::CancellationToken>& cancel) {
  std::string program;
  std::vector<std::string> args;
  // A bundled rg comes first, then rg on PATH. grep is the last choice and is not looked up
  // beforehand, so its absence shows up as a failed run.
  if (request.bundled_rg) {
    program = request.bundled_rg->string();
    args = build_rg_args(request.pattern, request.target, request.include, request.ignore_case);
  } else if (command_exists("rg")) {
    program = "rg";
    args = build_rg_args(request.pattern, request.target, request.include, request.ignore_case);
  } else {
    program = "grep";
    args = build_grep_args(request.pattern, request.target, request.include, request.ignore_case);
  }

  base::process::Options options;
  options.argv.reserve(args.size() + 1);
  options.argv.push_back(program);
  for (auto& a : args) options.argv.push_back(std::move(a));
  options.cwd = request.dir;
  options.stdout_cap = kStdoutCap;
  options.stderr_cap = kStderrCap;
  options.timeout = request.time_limit;
  const base::CancellationToken token = cancel ? *cancel : base::CancellationToken{};

  auto ran = base::process::run(options, token);
  if (!ran) return ToolResult::error("Error: " + ran.error().message);
  // Time-out and cancellation are settled before the exit code is looked at, and any output
  // gathered until then is dropped.
  if (ran->timed_out) return ToolResult::error("Search timed out after 30s");
  if (ran->cancelled) return ToolResult::error("Search cancelled");

  const std::string out_text = base::unicode::from_utf8_lossy(ran->out.data);
  const std::string err_text = base::unicode::from_utf8_lossy(ran->err.data);
  // Both programs exit with 1 when nothing matched. The trim is needed for output such as "
  // \n\t\n", because the formatter drops only lines of length zero.
  if (ran->exit_code == 1 && base::unicode::trim(out_text).empty()) return ToolResult::text("No matches found.");
  std::string formatted = format_search_output(out_text);
  // Output wins over the exit code: a search that found matches but also failed on some file with
  // code 2 returns its matches, and the error text is left out.
  if (!formatted.empty()) return ToolResult::text(std::move(formatted));
  // Reached only without any output lines. An empty error text then means no matches, whatever the
  // exit code.
  if (err_text.empty()) return ToolResult::text("No matches found.");
  return ToolResult::error("Error: " + err_text);
}

}  // namespace grep

std::string_view GrepTool::name() const { return "grep"; }

std::string_view GrepTool::description() const {
  return "Search file contents using regex patterns (powered by ripgrep if available, falling back to grep). Returns "
         "up to 100 matching lines with file paths and line numbers.";
}

nlohmann::json GrepTool::parameters() const {
  return {
      {"type", "object"},
      {"required", {"pattern"}},
      {"properties",
       {{"pattern", {{"type", "string"}, {"description", "Regex pattern to search for"}}},
        {"path", {{"type", "string"}, {"description", "File or directory to search in (default: working directory)"}}},
        {"include", {{"type", "string"}, {"description", "Glob pattern to filter files (e.g. \"*.ts\")"}}},
        {"ignore_case", {{"type", "boolean"}, {"description", "Case insensitive search (default: false)"}}}}},
  };
}

ToolResult GrepTool::execute(nlohmann::json params, std::optional<base::CancellationToken> cancel,
                             const UpdateCallback*) const {
  const std::string* pattern = base::lenient::string(params, "pattern");
  if (pattern == nullptr) return ToolResult::error(util::missing_parameter("pattern"));
  const std::string* path_param = base::lenient::string(params, "path");
  std::filesystem::path search_path = cwd_;
  if (path_param != nullptr) {
    auto resolved = util::resolve_path_param("path", *path_param, cwd_);
    if (!resolved) return ToolResult::error(std::move(resolved.error()));
    search_path = std::move(*resolved);
  }
  const std::string* include = base::lenient::string(params, "include");
  // The pattern and the file filter reach the search program's arguments, cut at a NUL.
  if (auto refused = util::nul_in_text_param("pattern", *pattern)) return ToolResult::error(std::move(*refused));
  if (include != nullptr) {
    if (auto refused = util::nul_in_text_param("include", *include)) return ToolResult::error(std::move(*refused));
  }

  grep::SearchRequest request;
  request.pattern = *pattern;
  if (include != nullptr) request.include = *include;
  // An absent flag means a case-sensitive search.
  request.ignore_case = base::lenient::flag(params, "ignore_case").value_or(false);
  request.time_limit = time_limit;
  // A file is searched from its parent directory under its bare name, anything else from inside
  // the directory itself.
  if (is_regular_file_following_links(search_path)) {
    request.dir = search_path.parent_path();
    request.target = base::unicode::from_utf8_lossy(search_path.filename().string());
  } else {
    request.dir = search_path;
    request.target = ".";
  }
  // Looked up on each call; a missing rg beside the executable leaves the choice to PATH.
  if (bin_dir_ && is_regular_file_following_links(*bin_dir_ / "rg")) request.bundled_rg = *bin_dir_ / "rg";
  return grep::search_content(request, cancel);
}

}  // namespace quorvane::tools
