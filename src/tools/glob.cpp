/*
 * Joins a directory and a glob pattern into one pattern text, walks the file system on a blocking
 * worker and returns the matches as sorted lines. The parameters are checked before any work
 * starts, and the worker then owns the walk while the caller waits for its result. Both sides
 * watch the same cancellation token, so whichever notices a cancel first, the call ends with the
 * same error.
 */
#include "tools/glob.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "base/json_lenient.hpp"
#include "base/tasks.hpp"
#include "base/unicode.hpp"
#include "tools/util/blocking.hpp"
#include "tools/util/glob_match.hpp"
#include "tools/util/params.hpp"
#include "tools/util/path.hpp"

namespace quorvane::tools {

namespace {

constexpr std::size_t kMaxResults = 200;

struct Aborted {};
using WalkOutcome = std::variant<std::vector<std::string>, std::string /* error text */, Aborted>;

}  // namespace

std::string_view GlobTool::name() const { return "glob"; }

std::string_view GlobTool::description() const {
  return "Find files matching a glob pattern (e.g. \"**/*.ts\", \"src/**/*.tsx\"). Returns up to 200 matching file "
         "paths.";
}

nlohmann::json GlobTool::parameters() const {
  return {
      {"type", "object"},
      {"required", {"pattern"}},
      {"properties",
       {{"pattern", {{"type", "string"}, {"description", "Glob pattern to match (e.g. \"**/*.ts\")"}}},
        {"path", {{"type", "string"}, {"description", "Directory to search in (default: working directory)"}}}}},
  };
}

ToolResult GlobTool::execute(nlohmann::json params, std::optional<base::CancellationToken> cancel,
                             const UpdateCallback*) const {
  const std::string* pattern = base::lenient::string(params, "pattern");
  if (pattern == nullptr) return ToolResult::error(util::missing_parameter("pattern"));
  const std::string* path_param = base::lenient::string(params, "path");
  std::filesystem::path base = cwd_;
  if (path_param != nullptr) {
    auto resolved = util::resolve_path_param("path", *path_param, cwd_);
    if (!resolved) return ToolResult::error(std::move(resolved.error()));
    base = std::move(*resolved);
  }
  // The walk opens the pattern's literal components as paths, where a NUL would cut them short.
  if (auto refused = util::nul_in_text_param("pattern", *pattern)) return ToolResult::error(std::move(*refused));
  const std::string full = base::unicode::from_utf8_lossy((base / *pattern).string());

  auto walk = util::GlobWalk::start(full);
  if (!walk) return ToolResult::error("Error: " + walk.error().to_string());

  base::CancellationToken token = cancel ? *cancel : base::CancellationToken{};
  // The closure owns the walk and its own token, because wait can return on a cancel and let
  // execute finish while the worker still runs.
  auto rx = base::spawn_blocking([w = std::move(*walk), token]() mutable -> WalkOutcome {
    w.set_stop_check([&token] { return token.is_cancelled(); });
    std::vector<std::string> found;
    // The cap is tested before next(), so the walk ends at the 200th match and the later sort
    // orders only the paths found so far.
    while (found.size() < kMaxResults) {
      auto item = w.next();
      if (!item) break;
      // One failed item ends the whole call, and the paths already found are dropped.
      if (!*item) return item->error().to_string();
      found.push_back(base::unicode::from_utf8_lossy(**item));
    }
    // The loop also ends on a stop, so this check keeps a partial list from being returned as a
    // complete one.
    if (w.stopped() || token.is_cancelled()) return Aborted{};
    return found;
  });
  auto done = rx.wait(token);
  if (!done) {
    if (done.error() == base::RecvError::Cancelled) return ToolResult::error("Aborted");
    return ToolResult::error(std::string("Error: ") + util::kBackgroundTaskFailed);
  }
  if (std::holds_alternative<Aborted>(*done)) return ToolResult::error("Aborted");
  if (auto* err = std::get_if<std::string>(&*done)) return ToolResult::error("Error: " + *err);
  auto& found = std::get<std::vector<std::string>>(*done);
  if (found.empty()) return ToolResult::text("No files matched the pattern.");
  std::sort(found.begin(), found.end());
  std::string out = fmt::format("{}", fmt::join(found, "\n"));
  if (found.size() == kMaxResults) out += fmt::format("\n\n[Results truncated at {} files]", kMaxResults);
  return ToolResult::text(std::move(out));
}

}  // namespace quorvane::tools
