#pragma once
// grep: searches file contents with `rg` (shipped beside the executable, else on PATH) or `grep`.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/types.hpp"

namespace quorvane::tools {

namespace grep {

// The directory holding the running executable, or nothing when it cannot be found.
std::optional<std::filesystem::path> infer_bin_dir();

// Arguments for `rg` and for `grep`. The pattern is passed with -e and the options end with "--"
// before the target, so neither a pattern nor a path that begins with "-" is read as an option.
std::vector<std::string> build_rg_args(const std::string& pattern, const std::string& target,
                                       const std::optional<std::string>& include, bool ignore_case);
std::vector<std::string> build_grep_args(const std::string& pattern, const std::string& target,
                                         const std::optional<std::string>& include, bool ignore_case);

// Whether `name` is an executable on the search path (PATH of the environment).
bool command_exists(const std::string& name);

// The model-facing form of the search program's output: at most 100 lines and 16384 bytes, long lines
// clipped, with a bracketed note on what was left out.
std::string format_search_output(std::string_view stdout_text);

std::pair<std::string, bool> clip_line_for_display(std::string_view line);

struct SearchRequest {
  std::string pattern;
  std::filesystem::path dir;  // where the program runs
  std::string target;         // a file name in `dir`, or "."
  std::optional<std::string> include;
  bool ignore_case = false;
  std::optional<std::filesystem::path> bundled_rg;  // a shipped rg, when there is one
  std::chrono::milliseconds time_limit = std::chrono::seconds(30);
};

// Chooses the program, runs it and turns its outcome into the result. On time-out or cancellation
// the program's whole process group is killed and reaped before the result is returned.
ToolResult search_content(const SearchRequest& request, const std::optional<base::CancellationToken>& cancel);

}  // namespace grep

class GrepTool : public Tool {
 public:
  explicit GrepTool(std::filesystem::path cwd) : GrepTool(std::move(cwd), grep::infer_bin_dir()) {}
  GrepTool(std::filesystem::path cwd, std::optional<std::filesystem::path> bin_dir)
      : cwd_(std::move(cwd)), bin_dir_(std::move(bin_dir)) {}

  std::string_view name() const override;
  std::string_view description() const override;
  nlohmann::json parameters() const override;
  ToolResult execute(nlohmann::json params, std::optional<base::CancellationToken> cancel,
                     const UpdateCallback* on_update) const override;

  // Time allowed to the search program (30 seconds; shorter in tests).
  std::chrono::milliseconds time_limit = std::chrono::seconds(30);

 private:
  std::filesystem::path cwd_;
  std::optional<std::filesystem::path> bin_dir_;
};

}  // namespace quorvane::tools
