#pragma once
// Repair and rewriting of direct-mode calls before their target is resolved: the program taken from a
// command line given as the first argument, a Python or uv call given as one argument line, npm/pnpm/
// node calls moved to Bun, pip calls moved to uv pip, uv run with a Python target moved to the managed
// interpreter, and the program name repeated as the first argument. Also the checks of terminal
// arguments and of an interpreter given by path.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/run_process/types.hpp"

namespace quorvane::tools::run_process {

inline constexpr std::string_view kTerminalArgsText =
    "run_process with mode=terminal requires command: string. Do not pass args in terminal mode; use mode=direct "
    "for argv.";
inline constexpr std::string_view kTerminalEmptyText =
    "run_process with mode=terminal requires a non-empty command string";
inline constexpr std::string_view kMissingProgramText =
    "run_process with mode=direct requires a 'program' parameter. Example: program='git', args=['status']. DO NOT "
    "include the program name in the args array.";
inline constexpr std::string_view kUnmatchedQuotesText =
    "run_process python compatibility parsing found unmatched quotes. Pass each argument as a separate args item.";
inline constexpr std::string_view kManagedVenvRequiredText =
    "Python execution requires a managed .venv interpreter or VIRTUAL_ENV-backed environment";

// Unicode White_Space trimming that also accepts invalid UTF-8 (then only ASCII blanks are trimmed).
std::string_view trim_text(std::string_view text);

// The program's name: the last path component ("/" or "\"), ASCII lower-cased, without a trailing
// ".exe", ".cmd", ".bat" or ".ps1"; none for a blank text.
std::optional<std::string> normalize_program_name(std::string_view text);

// Removes one pair of matching outer quotes (' or ").
std::string trim_matching_quotes(std::string_view text);

// Shell-like word splitting of an argument line (quotes, backslash escapes).
std::expected<std::vector<std::string>, std::string> parse_python_compat_words(std::string_view text);

// An error text unless `args` holds exactly one non-blank command string.
std::optional<std::string> validate_terminal_args(const std::vector<std::string>& args);

// The program and its arguments of a direct call (see the file comment).
std::expected<ProgramArgs, std::string> infer_direct_program_and_args(const std::optional<std::string>& program,
                                                                      const std::vector<std::string>& args);

struct BunCommandRewrite {
  std::string program;  // the Bun executable
  std::vector<std::string> args;
  std::string note;  // put in front of the tool result
};

// "Quorvane normalized `<program> <args>` to `bun <new args>`."
std::string build_bun_normalization_note(std::string_view program, const std::vector<std::string>& args,
                                         const std::vector<std::string>& new_args);

// npm/pnpm install|add|run and node <script> as Bun commands, when a Bun is available (`bun_path`).
std::optional<BunCommandRewrite> rewrite_direct_command_to_bun(std::string_view program,
                                                               const std::vector<std::string>& args,
                                                               const std::optional<std::string>& bun_path);
// The same with the Bun that runtime detection finds.
std::optional<BunCommandRewrite> rewrite_direct_command_to_bun(std::string_view program,
                                                               const std::vector<std::string>& args);

ProgramArgs rewrite_direct_pip_like_command(std::string_view program, const std::vector<std::string>& args);
ProgramArgs rewrite_direct_uv_run_python_command(std::string_view program, const std::vector<std::string>& args);
std::vector<std::string> normalized_run_process_args(std::string_view program, const std::vector<std::string>& args);

// uv run --project <dir> where <dir> holds SKILL.md and pyproject.toml.
bool is_uv_run_with_skill_project(const std::filesystem::path& cwd, std::string_view program,
                                  const std::vector<std::string>& args);

// Refuses an interpreter given by path that is not inside a virtual environment.
std::optional<std::string> validate_python_process_target(std::string_view program, const std::filesystem::path& cwd);

}  // namespace quorvane::tools::run_process
