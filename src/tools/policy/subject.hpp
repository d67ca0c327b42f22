#pragma once
// Policy subjects: the reduction of a tool call to a subject, a file path and a command text.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvane::tools::policy {

using ProgramAndArgs = std::pair<std::string, std::vector<std::string>>;

// The subject of a call: the tool name, except that run_process calls become "run_process_terminal",
// "run_process_direct" or "run_process_python" and python_execute calls "run_process_python".
std::string derive_policy_subject(std::string_view tool_name, const nlohmann::json& params);
std::string permission_prompt_subject(std::string_view tool_name, const nlohmann::json& params);

// The normalised lower-case path of read, write and edit calls with a string file_path.
std::optional<std::string> extract_file_path(std::string_view tool_name, const nlohmann::json& params,
                                             const std::filesystem::path& cwd);

// What a process run or Python call will execute: the terminal command, the command inside a shell
// wrapper (bash -c, cmd /c, pwsh -Command), or the normalised program name followed by its arguments.
std::optional<std::string> extract_command(std::string_view tool_name, const nlohmann::json& params);

// The program and arguments of a direct run after the tool's own repair and the rewrite of Python
// runs through uv; none when args is not an array or the repair fails.
std::optional<ProgramAndArgs> infer_run_process_direct_program_and_args(const nlohmann::json& params);

// The repair a direct run applies before it starts its program (see run_process): the program taken
// from the first argument when missing, and one argument line given to uv, pip or python split into
// shell words.
std::expected<ProgramAndArgs, std::string> infer_direct_program_and_args(const std::optional<std::string>& program,
                                                                         std::vector<std::string> args);

// The program's base name without directories and ".exe", ASCII lower-cased; none when it is blank.
std::optional<std::string> normalize_program_name(std::string_view program);

std::optional<std::string> unwrap_cmd_shell_command(const std::vector<std::string>& args);
std::optional<std::string> unwrap_powershell_command(const std::vector<std::string>& args);

// POSIX shell-style word splitting (quotes and backslashes); an error for an unterminated quote or a
// trailing backslash.
std::expected<std::vector<std::string>, std::string> split_shell_words(std::string_view text);

// The segments of a shell command chain, split outside quotes on ";", "&&", "||", "|" and line breaks.
// Empty segments are dropped; a command without separators gives one segment.
std::vector<std::string_view> split_command_chain(std::string_view command);

}  // namespace quorvane::tools::policy
