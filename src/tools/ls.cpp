/*
 * Lists one directory as plain text, one name per line. `execute` turns the parameters into a path
 * and a limit, checks the path on the calling thread, then hands the reading and sorting to
 * `list_directory` on the blocking pool and waits for at most `time_limit`. The entry limit is
 * applied in the job after sorting and the byte limit in `execute` on the joined text, so one
 * answer can carry notes about both.
 */
#include "tools/ls.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <fmt/format.h>

#include "base/fd.hpp"
#include "base/fs.hpp"
#include "base/json_lenient.hpp"
#include "base/tasks.hpp"
#include "base/unicode.hpp"
#include "tools/util/blocking.hpp"
#include "tools/util/path.hpp"
#include "tools/util/truncate.hpp"

namespace quorvane::tools {

namespace {

// The tool's description and parameter texts repeat these limits as literals, so a change here has
// to be made there too.
constexpr std::uint64_t kLsDefaultLimit = 500;
constexpr std::size_t kLsMaxOutputBytes = 51200;

bool cancelled(const std::optional<base::CancellationToken>& cancel) { return cancel && cancel->is_cancelled(); }

}  // namespace

namespace ls {

std::expected<LsOutput, std::string> list_directory(const std::filesystem::path& path, std::uint64_t limit,
                                                    const std::optional<base::CancellationToken>& cancel) {
  auto dir = base::DirStream::open(path);
  if (!dir) return std::unexpected(base::fs::io_error_text(dir.error()));
  struct Entry {
    std::string lower;
    std::string name;
    bool is_dir;
  };
  std::vector<Entry> entries;
  for (;;) {
    // The token is polled once per entry, so a cancellation takes effect between two entries and
    // not inside a running system call.
    if (cancelled(cancel)) return std::unexpected(std::string("Aborted"));
    const dirent* e = dir->next();
    if (e == nullptr) break;
    std::string_view raw = e->d_name;
    if (raw == "." || raw == "..") continue;
    struct stat st {};
    // Links are not followed, so a link to a directory counts as a plain entry and gets no slash.
    // An entry that has vanished since it was read is skipped instead of failing the whole
    // listing. The call needs the raw bytes of the name, which is why the lossy conversion comes
    // after it.
    if (::fstatat(dir->fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    std::string name = base::unicode::from_utf8_lossy(raw);
    std::string lower = base::unicode::to_lower(name);
    entries.push_back({std::move(lower), std::move(name), S_ISDIR(st.st_mode)});
  }
  dir->reset();
  // The lower-case form decides first and the name itself breaks ties, so "A" comes before "a" and
  // both come before "B", whatever order the system returned them in.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.lower != b.lower) return a.lower < b.lower;
    return a.name < b.name;
  });
  LsOutput out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (cancelled(cancel)) return std::unexpected(std::string("Aborted"));
    // The test comes before the push, so the flag means that at least one entry was left out: 12
    // entries with a limit of 12 end the loop without it, while a limit of 5 sets it at i == 5.
    if (i == limit) {
      out.limit_reached = true;
      break;
    }
    // The slash is added after sorting so that it cannot affect the order: "/" is a higher byte
    // than ".", so "src/" would otherwise land behind "src.txt".
    out.entries.push_back(entries[i].is_dir ? entries[i].name + "/" : std::move(entries[i].name));
  }
  return out;
}

}  // namespace ls

std::string_view LsTool::name() const { return "ls"; }

std::string_view LsTool::description() const {
  return "List directory contents. Returns entries sorted alphabetically, with '/' suffix for directories. Includes "
         "dotfiles. Output is truncated to 500 entries or 50KB (whichever is hit first).";
}

nlohmann::json LsTool::parameters() const {
  return {
      {"type", "object"},
      {"properties",
       {{"path", {{"type", "string"}, {"description", "Directory to list (default: current working directory)"}}},
        {"limit", {{"type", "integer"}, {"description", "Maximum number of entries to return (default: 500)"}}}}},
  };
}

std::optional<std::vector<std::string_view>> LsTool::prompt_guidelines() const {
  return std::vector<std::string_view>{"Use ls to view directory contents instead of bash ls."};
}

ToolResult LsTool::execute(nlohmann::json params, std::optional<base::CancellationToken> cancel,
                           const UpdateCallback*) const {
  const std::string* path_param = base::lenient::string(params, "path");
  std::filesystem::path dir = cwd_;
  if (path_param != nullptr) {
    auto resolved = util::resolve_path_param("path", *path_param, cwd_);
    if (!resolved) return ToolResult::error(std::move(resolved.error()));
    dir = std::move(*resolved);
  }
  std::uint64_t limit = base::lenient::count(params, "limit").value_or(kLsDefaultLimit);
  // With a limit of 0 the job would list nothing, and a full directory would be reported as empty.
  if (limit == 0) limit = 1;

  struct stat st {};
  // Unlike the check of the entries, this one follows links: a link to a directory can be listed,
  // and a broken link is reported as not found.
  if (::stat(dir.c_str(), &st) != 0) return ToolResult::error("Path not found: " + dir.string());
  if (!S_ISDIR(st.st_mode)) return ToolResult::error("Not a directory: " + dir.string());

  // The job gets a child of the call's token, cancelled when the wait gives up, so that a listing
  // that outlives its call stops at its next entry.
  base::CancellationToken job_token = cancel ? cancel->child() : base::CancellationToken{};
  // The captures are copies because after a time-out the job may still be running when this call
  // has returned.
  auto rx = base::spawn_blocking([dir, limit, job_token] {
    return ls::list_directory(dir, limit, std::optional<base::CancellationToken>(job_token));
  });
  auto done = rx.wait_until(std::chrono::steady_clock::now() + time_limit);
  if (!done) {
    if (done.error() == base::RecvError::Timeout) {
      job_token.cancel();
      return ToolResult::error("List directory timed out (5s limit). Try a smaller directory.");
    }
    return ToolResult::error(std::string("List directory failed: ") + util::kBackgroundTaskFailed);
  }
  // Two results are nested here: `done` tells whether the wait succeeded, `*done` whether the
  // listing did.
  if (!*done) {
    if (done->error() == "Aborted") return ToolResult::error("Aborted");
    return ToolResult::error("Cannot read directory: " + done->error());
  }
  const LsOutput& listing = **done;
  if (listing.entries.empty()) return ToolResult::text("(empty directory)");

  std::string joined;
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    if (i != 0) joined.push_back('\n');
    joined += listing.entries[i];
  }
  // The line count is left unbounded because the entry limit has already been applied, so only the
  // bytes can cut the text here.
  util::TruncationResult cut = util::truncate_head(joined, std::numeric_limits<std::size_t>::max(), kLsMaxOutputBytes);
  std::string output = std::move(cut.content);
  std::vector<std::string> notes;
  if (listing.limit_reached) {
    // Doubling saturates instead of wrapping: a limit of 2^63 would otherwise suggest limit=0.
    const std::uint64_t doubled =
        limit > std::numeric_limits<std::uint64_t>::max() / 2 ? std::numeric_limits<std::uint64_t>::max() : limit * 2;
    notes.push_back(fmt::format("{} entries limit reached. Use limit={} for more", limit, doubled));
  }
  if (cut.truncated) notes.push_back(fmt::format("{} limit reached", util::format_size(kLsMaxOutputBytes)));
  if (!notes.empty()) output += "\n\n[" + fmt::format("{}", fmt::join(notes, ". ")) + "]";
  return ToolResult::text(std::move(output));
}

}  // namespace quorvane::tools
