/*
 * Reduces a tool call to the subject, file path and command text that policy rules are matched
 * against. Each of the three is worked out on its own from the tool name and the JSON parameters,
 * and no state is kept between calls. For direct process runs, the subject and the command text
 * both go through infer_run_process_direct_program_and_args, so they judge the same repaired
 * program and arguments. That function first repairs the call, then rewrites Python runs made
 * through uv, and the shell unwrappers work on its result.
 */
#include "tools/policy/subject.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "base/json_lenient.hpp"
#include "base/unicode.hpp"
#include "tools/policy/path.hpp"

namespace quorvane::tools::policy {

namespace {

// Compares exact lower-case names, so callers pass the result of normalize_program_name. These are
// the shells whose -c argument extract_command unwraps.
bool is_posix_shell(std::string_view name) {
  return name == "sh" || name == "zsh" || name == "bash" || name == "dash" || name == "fish";
}

// A name added here changes the subject to run_process_terminal, but extract_command needs its own
// branch before it can find the inner command of that shell.
bool is_shell(std::string_view name) {
  return is_posix_shell(name) || name == "cmd" || name == "pwsh" || name == "powershell";
}

// The programs for which infer_direct_program_and_args splits a whole argument line into words.
// Other programs keep such a line as one argument.
bool is_python_tool(std::string_view name) {
  return name == "uv" || name == "pip" || name == "python" || name == "python3";
}

bool has_blank(std::string_view s) { return s.find_first_of(" \t") != std::string_view::npos; }

// A `from` at or past the end gives an empty string, which the unwrappers rely on when nothing
// follows the switch.
std::string join(const std::vector<std::string>& words, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

// Rewrites `uv -c ...` and `uv run [options] <python|script.py> ...` into a python run.
void rewrite_uv_python(ProgramAndArgs& call) {
  auto& [program, args] = call;
  if (normalize_program_name(program) != "uv" || args.empty()) return;
  // The arguments stay as they are, so `uv -c code` turns into `python -c code`.
  if (args[0] == "-c") {
    program = "python";
    return;
  }
  if (args[0] != "run") return;
  std::optional<std::size_t> target;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The word after "--" is the target even when it starts with a dash; a "--" at the end leaves
    // no target and the call unchanged.
    if (a == "--") {
      if (i + 1 < args.size()) target = i + 1;
      break;
    }
    // These options take their value from the next word, so both are skipped. Otherwise `uv run
    // --with numpy a.py` would take numpy for the target.
    if (a == "--with" || a == "--from" || a == "--python") {
      ++i;
      continue;
    }
    if (a.empty()) return;
    if (a.starts_with('-')) continue;
    target = i;
    break;
  }
  if (!target) return;
  const std::string& t = args[*target];
  // The interpreter word is erased along with everything before it: for `run --with numpy python
  // a.py` the target is index 3, four words go, and a.py is left.
  if (t == "py" || t == "python" || t == "python3") {
    program = "python";
    args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(*target) + 1);
  } else if (t.size() >= 3 && t.ends_with(".py")) {
    // Here the script itself is kept as the first argument, so `run a.py x` leaves `a.py x`. The
    // reference t points into args and must not be used after the erase.
    program = "python";
    args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(*target));
  }
}

}  // namespace

// Walks the text once, gluing adjacent quoted and plain pieces into one word: a'b c'd gives the
// single word "ab cd".
std::expected<std::vector<std::string>, std::string> split_shell_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      ++i;
      continue;
    }
    // Tracked apart from the word's text so that an empty pair of quotes still yields an empty
    // word.
    in_word = true;
    // Outside quotes a backslash makes the next character literal, and a backslash before a line
    // feed drops both.
    if (c == '\\') {
      if (i + 1 >= text.size()) return std::unexpected(std::string("missing closing quote"));
      if (text[i + 1] != '\n') word += text[i + 1];
      i += 2;
      continue;
    }
    if (c == '\'') {
      std::size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) return std::unexpected(std::string("missing closing quote"));
      word.append(text.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    if (c == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char d = text[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        // Inside double quotes a backslash escapes only these five characters. Before others it is
        // kept, so "\d" stays \d.
        if (d == '\\' && i + 1 < text.size() &&
            (text[i + 1] == '"' || text[i + 1] == '\\' || text[i + 1] == '$' || text[i + 1] == '`' ||
             text[i + 1] == '\n')) {
          if (text[i + 1] != '\n') word += text[i + 1];
          i += 2;
          continue;
        }
        word += d;
        ++i;
      }
      if (!closed) return std::unexpected(std::string("missing closing quote"));
      continue;
    }
    word += c;
    ++i;
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// The segments are views into `command`, so its text must outlive the result. Blanks around a
// segment are kept: "a && b" gives "a " and " b".
std::vector<std::string_view> split_command_chain(std::string_view command) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  char quote = 0;
  auto push = [&](std::size_t end) {
    std::string_view seg = command.substr(start, end - start);
    bool blank = std::all_of(seg.begin(), seg.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
    if (!blank) out.push_back(seg);
  };
  for (std::size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    if (quote) {
      // Within single quotes a backslash is an ordinary character, so only double quotes skip the
      // character after it.
      if (c == '\\' && quote == '"') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    std::size_t len = 0;
    // The doubled operators are tested before the single pipe so that "||" is consumed as one
    // separator.
    if (c == ';' || c == '\n')
      len = 1;
    else if ((c == '&' || c == '|') && i + 1 < command.size() && command[i + 1] == c)
      len = 2;
    else if (c == '|')
      len = 1;
    if (len == 0) continue;
    push(i);
    start = i + len;
    // The loop adds one more. For "a && b" the operator is at 2, start becomes 4 and i becomes 3,
    // so scanning resumes at 4.
    i += len - 1;
  }
  push(command.size());
  return out;
}

// Both slash styles count as separators on every platform: "/usr/bin/Python3" gives "python3" and
// "C:\bin\PWSH.EXE" gives "pwsh". A name ending in a separator is kept whole, and a bare ".exe"
// gives an empty string rather than none.
std::optional<std::string> normalize_program_name(std::string_view program) {
  std::string_view trimmed = base::unicode::trim(program);
  if (trimmed.empty()) return std::nullopt;
  std::string_view name = trimmed;
  std::size_t sep = trimmed.find_last_of("/\\");
  if (sep != std::string_view::npos && sep + 1 < trimmed.size()) name = trimmed.substr(sep + 1);
  std::string lowered = base::unicode::ascii_lower(name);
  if (lowered.size() >= 4 && lowered.ends_with(".exe")) lowered.resize(lowered.size() - 4);
  return lowered;
}

std::expected<ProgramAndArgs, std::string> infer_direct_program_and_args(const std::optional<std::string>& program,
                                                                         std::vector<std::string> args) {
  if (program) {
    auto name = normalize_program_name(*program);
    // Only a lone argument is treated as a whole line: python with the one argument "a.py --x 1"
    // gets three arguments. With two or more, the caller has already separated them.
    if (args.size() == 1 && name && is_python_tool(*name)) {
      std::string_view line = base::unicode::trim(args[0]);
      if (has_blank(line)) {
        auto words = split_shell_words(line);
        if (!words) return std::unexpected(words.error());
        return ProgramAndArgs{*program, std::move(*words)};
      }
    }
    return ProgramAndArgs{*program, std::move(args)};
  }
  if (args.empty()) {
    return std::unexpected(std::string(
        "run_process with mode=direct requires a 'program' parameter. Example: program='git', args=['status']. "
        "DO NOT include the program name in the args array."));
  }
  std::string first = std::move(args[0]);
  std::vector<std::string> rest(std::make_move_iterator(args.begin() + 1), std::make_move_iterator(args.end()));
  if (has_blank(base::unicode::trim(first))) {
    // A failed split is not an error here, unlike above: the first argument is then used whole as
    // the program. With a Python tool in front, "uv pip" followed by "list" becomes uv with the
    // arguments pip and list.
    auto words = split_shell_words(first);
    if (words && !words->empty()) {
      auto name = normalize_program_name((*words)[0]);
      if (name && is_python_tool(*name)) {
        std::string prog = std::move((*words)[0]);
        std::vector<std::string> merged(std::make_move_iterator(words->begin() + 1),
                                        std::make_move_iterator(words->end()));
        merged.insert(merged.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
        return ProgramAndArgs{std::move(prog), std::move(merged)};
      }
    }
  }
  return ProgramAndArgs{std::move(first), std::move(rest)};
}

std::optional<ProgramAndArgs> infer_run_process_direct_program_and_args(const nlohmann::json& params) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find("args");
  if (it == params.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> args;
  for (const auto& a : *it) {
    // Entries that are not strings are left out rather than failing the call.
    if (a.is_string()) args.push_back(a.get<std::string>());
  }
  std::optional<std::string> program;
  if (const std::string* p = base::lenient::string(params, "program")) program = *p;
  auto call = infer_direct_program_and_args(program, std::move(args));
  if (!call) return std::nullopt;
  // Runs after the repair, so a `uv run a.py` given as one string has already been split into
  // words.
  rewrite_uv_python(*call);
  return std::move(*call);
}

std::string derive_policy_subject(std::string_view tool_name, const nlohmann::json& params) {
  if (tool_name == "run_process") {
    const std::string* mode = base::lenient::string(params, "mode");
    if (mode && *mode == "terminal") return "run_process_terminal";
    auto call = infer_run_process_direct_program_and_args(params);
    if (!call) return "run_process_direct";
    auto name = normalize_program_name(call->first);
    if (!name) return "run_process_direct";
    // A shell started directly gets the terminal subject, so rules for terminal commands also
    // cover `bash -c`.
    if (is_shell(*name)) return "run_process_terminal";
    if (*name == "py" || *name == "python" || *name == "python3") return "run_process_python";
    return "run_process_direct";
  }
  if (tool_name == "python_execute") return "run_process_python";
  return std::string(tool_name);
}

std::string permission_prompt_subject(std::string_view tool_name, const nlohmann::json& params) {
  return derive_policy_subject(tool_name, params);
}

std::optional<std::string> extract_file_path(std::string_view tool_name, const nlohmann::json& params,
                                             const std::filesystem::path& cwd) {
  if (tool_name != "read" && tool_name != "write" && tool_name != "edit") return std::nullopt;
  const std::string* file_path = base::lenient::string(params, "file_path");
  if (!file_path) return std::nullopt;
  return path::normalize_for_matching(*file_path, cwd);
}

std::optional<std::string> unwrap_cmd_shell_command(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  const std::string& first = args[0];
  // The length test comes first because the next two checks index and cut the string. The switch
  // must be the first argument: "/C", "dir", "/b" gives "dir /b".
  if (first.size() != 2 || first[0] != '/' ||
      (base::unicode::ascii_lower(first.substr(1)) != "c" && base::unicode::ascii_lower(first.substr(1)) != "k")) {
    return std::nullopt;
  }
  std::string joined = join(args, 1);
  std::string_view trimmed = base::unicode::trim(joined);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Options before the command switch, such as -NoProfile, are passed over. A file switch met first
// ends the search, because what follows it is a script and not command text.
std::optional<std::string> unwrap_powershell_command(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string a = base::unicode::ascii_lower(args[i]);
    if (a == "-c" || a == "-command") {
      std::string joined = join(args, i + 1);
      std::string_view trimmed = base::unicode::trim(joined);
      if (trimmed.empty()) return std::nullopt;
      return std::string(trimmed);
    }
    if (a == "-f" || a == "-file") return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> extract_command(std::string_view tool_name, const nlohmann::json& params) {
  if (tool_name == "python_execute") {
    if (const std::string* code = base::lenient::string(params, "code")) return *code;
    return std::nullopt;
  }
  if (tool_name != "run_process") return std::nullopt;
  const std::string* mode = base::lenient::string(params, "mode");
  if (mode && *mode == "terminal") {
    if (const std::string* command = base::lenient::string(params, "command")) return *command;
    return std::nullopt;
  }
  // A missing mode counts as direct; modes other than terminal and direct yield no command text.
  if (mode && *mode != "direct") return std::nullopt;
  auto call = infer_run_process_direct_program_and_args(params);
  if (!call) return std::nullopt;
  const auto& [program, args] = *call;
  auto name = normalize_program_name(program);
  if (name) {
    if (is_posix_shell(*name)) {
      for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-c" || args[i] == "-lc" || args[i] == "--command") {
          // Only the argument right after the switch is the command; a shell takes later ones as
          // positional parameters. A switch at the end falls through to the plain text below.
          if (i + 1 < args.size()) return args[i + 1];
          break;
        }
      }
    } else if (*name == "cmd") {
      if (auto inner = unwrap_cmd_shell_command(args)) return inner;
    } else if (*name == "pwsh" || *name == "powershell") {
      if (auto inner = unwrap_powershell_command(args)) return inner;
    }
  }
  // The program is named by its normalised name, so "/bin/rm" is judged like "rm".
  std::string text = name && !name->empty() ? *name : program;
  // Arguments are joined without quoting, so git with "commit", "-m", "a b" reads `git commit -m a
  // b`, and patterns have to expect that form.
  for (const auto& a : args) {
    text += ' ';
    text += a;
  }
  return text;
}

}  // namespace quorvane::tools::policy
