#pragma once
// Recognition of requests that run Python or pip: the intent of a direct program with arguments (or of
// a whole terminal command), and the terminal guard that splits a shell command into simple commands.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::tools::run_process {

// Run: arguments for the interpreter (without the interpreter). Pip: a uv argument list starting "pip".
struct PythonCommandIntent {
  enum class Kind { Run, Pip };
  Kind kind = Kind::Run;
  std::vector<std::string> args;
  bool operator==(const PythonCommandIntent&) const = default;
};

std::vector<std::string> canonicalize_python_cli_args(const std::vector<std::string>& words);
std::optional<std::vector<std::string>> parse_uv_run_managed_target(const std::vector<std::string>& words);

// Direct form: `program` with `args`. Terminal form: only args[0], the command string, is read.
std::optional<PythonCommandIntent> detect_python_command_intent(bool terminal,
                                                                const std::optional<std::string>& program,
                                                                const std::vector<std::string>& args);

// The simple commands of a terminal command string (words between separators; empty ones dropped).
std::vector<std::vector<std::string>> terminal_simple_commands(std::string_view command);

bool terminal_simple_command_invokes_python(const std::vector<std::string>& words);

}  // namespace quorvane::tools::run_process
