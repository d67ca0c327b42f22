/*
 * Repairs and checks a requested program and its arguments. It splits command lines given as one
 * string, drops a repeated program name, and rewrites npm, pnpm and node commands to bun, pip
 * calls to uv, and "uv run python" to python. Decisions are mostly made on the name from
 * normalize_program_name, while the caller's own spelling is returned where nothing is rewritten.
 * The validate functions return nullopt for acceptable input and a message otherwise. Only the
 * lookup of bun and the project and interpreter checks look beyond the given text.
 */
#include "tools/run_process/repair.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "base/unicode.hpp"
#include "tools/run_process/services.hpp"

namespace quorvane::tools::run_process {

namespace {

namespace fs = std::filesystem;

bool is_python_name(std::string_view name) { return name == "py" || name == "python" || name == "python3"; }
// Names for which a single string with spaces is treated as a whole command line; unlike in
// is_python_name, "py" is not among them.
bool is_split_worthy(std::string_view name) {
  return name == "uv" || name == "pip" || name == "python" || name == "python3";
}
bool has_space(std::string_view s) { return s.find(' ') != std::string_view::npos; }

// Decodes one UTF-8 character at `i` (a lone invalid byte counts as one character); sets `len`.
char32_t next_char(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (i + n > s.size()) n = 1;
  for (std::size_t k = 1; k < n; ++k) {
    // Setting n to 1 also ends the loop, and the lead byte is then handled alone.
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) n = 1;
  }
  len = n;
  if (n == 1) return b < 0x80 ? b : 0xFFFD;
  char32_t cp = b & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

// Items are joined without quoting, so the borders of an item that contains spaces are lost.
std::string join(const std::vector<std::string>& items, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < items.size(); ++i) {
    if (i > from) out += ' ';
    out += items[i];
  }
  return out;
}

// The platform's last path component of `part`: trailing separators ignored, none for "..".
std::optional<std::string> last_component(std::string_view part) {
  while (part.size() > 1 && part.back() == '/') part.remove_suffix(1);
  auto sep = part.rfind('/');
  std::string_view name = sep == std::string_view::npos ? part : part.substr(sep + 1);
  if (name.empty() || name == ".." || name == "." || name == "/") return std::nullopt;
  if (!base::unicode::is_valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

}  // namespace

// Returns a view, so the text must outlive the result. Invalid UTF-8 gets only the six ASCII
// blanks trimmed, one byte at a time.
std::string_view trim_text(std::string_view text) {
  if (base::unicode::is_valid_utf8(text)) return base::unicode::trim(text);
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::string> normalize_program_name(std::string_view text) {
  std::string_view trimmed = trim_text(text);
  if (trimmed.empty()) return std::nullopt;
  std::string_view part = trimmed;
  if (auto sep = trimmed.find_last_of("/\\"); sep != std::string_view::npos) part = trimmed.substr(sep + 1);
  // Text that ends in a separator leaves nothing after it, so the whole text goes to
  // last_component, which finds "python" in "/opt/python/".
  if (part.empty()) part = trimmed;
  std::string name(part);
  if (auto component = last_component(part)) name = std::move(*component);
  name = base::unicode::ascii_lower(name);
  for (std::string_view ext : {".exe", ".cmd", ".bat", ".ps1"}) {
    if (name.size() > 3 && name.ends_with(ext)) {
      name.resize(name.size() - 4);
      break;
    }
  }
  return name;
}

// Removes one pair only, and the length test keeps a lone quote character from matching itself.
std::string trim_matching_quotes(std::string_view text) {
  if (text.size() >= 2 &&
      ((text.front() == '\'' && text.back() == '\'') || (text.front() == '"' && text.back() == '"'))) {
    return std::string(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

std::expected<std::vector<std::string>, std::string> parse_python_compat_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool single = false, dbl = false;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 1;
    char32_t c = next_char(text, i, len);
    std::string_view raw = text.substr(i, len);
    i += len;
    // Outside single quotes a backslash makes the next character literal, including within double
    // quotes, so an unquoted C:\x becomes C:x. The next character is copied with all its bytes,
    // and a backslash at the very end is kept.
    if (c == '\\' && !single) {
      if (i < text.size()) {
        std::size_t next_len = 1;
        next_char(text, i, next_len);
        word.append(text.substr(i, next_len));
        i += next_len;
      } else {
        word += '\\';
      }
    } else if (c == '\'' && !dbl) {
      single = !single;
    } else if (c == '"' && !single) {
      dbl = !dbl;
    } else if (!single && !dbl && base::unicode::is_white_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(raw);
    }
  }
  if (single || dbl) return std::unexpected(std::string(kUnmatchedQuotesText));
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::optional<std::string> validate_terminal_args(const std::vector<std::string>& args) {
  if (args.size() != 1) return std::string(kTerminalArgsText);
  if (trim_text(args[0]).empty()) return std::string(kTerminalEmptyText);
  return std::nullopt;
}

// Settles which word is the program. A given program is never changed; its only argument is split
// when it looks like a command line, so uv with "run app.py" gets run and app.py. Without a
// program, the first argument supplies it, and an empty list is an error.
std::expected<ProgramArgs, std::string> infer_direct_program_and_args(const std::optional<std::string>& program,
                                                                      const std::vector<std::string>& args) {
  if (program) {
    auto name = normalize_program_name(*program);
    if (args.size() == 1 && name && is_split_worthy(*name)) {
      std::string_view line = trim_text(args[0]);
      if (has_space(line)) {
        auto words = parse_python_compat_words(line);
        if (!words) return std::unexpected(words.error());
        return ProgramArgs{*program, std::move(*words)};
      }
    }
    return ProgramArgs{*program, args};
  }
  if (args.empty()) return std::unexpected(std::string(kMissingProgramText));
  const std::string& first = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // The first white-space-separated token of the line.
  std::string_view line = trim_text(first);
  std::size_t end = 0;
  while (end < line.size()) {
    std::size_t len = 1;
    if (base::unicode::is_white_space(next_char(line, end, len))) break;
    end += len;
  }
  // The first token is examined before any quote parsing, so a quote error is reported only for
  // the split-worthy names. Other text stays whole, which keeps a program path with spaces, such
  // as "/opt/My App/tool", in one piece.
  auto token_name = normalize_program_name(line.substr(0, end));
  if (token_name && is_split_worthy(*token_name) && has_space(first)) {
    auto words = parse_python_compat_words(first);
    if (!words) return std::unexpected(words.error());
    if (words->empty()) return std::unexpected(std::string(kMissingProgramText));
    std::vector<std::string> merged(words->begin() + 1, words->end());
    // The remaining arguments follow the split words as they came: "python a.py" and -v give
    // python with a.py, -v.
    merged.insert(merged.end(), rest.begin(), rest.end());
    return ProgramArgs{(*words)[0], std::move(merged)};
  }
  return ProgramArgs{first, std::move(rest)};
}

std::string build_bun_normalization_note(std::string_view program, const std::vector<std::string>& args,
                                         const std::vector<std::string>& new_args) {
  std::string before = std::string(program) + " " + join(args);
  std::string after = "bun " + join(new_args);
  return "Quorvane normalized `" + before + "` to `" + after + "`.";
}

// Returns nullopt whenever the command has no known bun form, and the caller keeps the original.
// The result runs bun_path, while the note shows plain "bun".
std::optional<BunCommandRewrite> rewrite_direct_command_to_bun(std::string_view program,
                                                               const std::vector<std::string>& args,
                                                               const std::optional<std::string>& bun_path) {
  auto name = normalize_program_name(program);
  if (!name || !bun_path) return std::nullopt;
  std::vector<std::string> new_args;
  if (*name == "npm" || *name == "pnpm") {
    if (args.empty()) return std::nullopt;
    if (args[0] == "install" || args[0] == "add") {
      bool dev = false;
      std::vector<std::string> packages;
      for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The four spellings become a single -d placed before the packages, wherever they stood:
        // install vite -D turns into add -d vite. Any other option cancels the rewrite, since its
        // meaning would be lost.
        if (a == "-D" || a == "-d" || a == "--dev" || a == "--save-dev") {
          dev = true;
        } else if (a.starts_with("-")) {
          return std::nullopt;
        } else {
          packages.push_back(a);
        }
      }
      // An install without packages is left to the original tool.
      if (packages.empty()) return std::nullopt;
      new_args.push_back("add");
      if (dev) new_args.push_back("-d");
      new_args.insert(new_args.end(), packages.begin(), packages.end());
    } else if (args[0] == "run" && args.size() >= 2 && !args[1].starts_with("-")) {
      new_args.assign(args.begin(), args.end());
    } else {
      return std::nullopt;
    }
  } else if (*name == "node") {
    // Only a script as the first argument is rewritten, so node app.js becomes run app.js. Options
    // such as -e leave the command alone.
    if (args.empty() || args[0].starts_with("-")) return std::nullopt;
    new_args.push_back("run");
    new_args.insert(new_args.end(), args.begin(), args.end());
  } else {
    return std::nullopt;
  }
  std::string note = build_bun_normalization_note(program, args, new_args);
  return BunCommandRewrite{*bun_path, std::move(new_args), std::move(note)};
}

std::optional<BunCommandRewrite> rewrite_direct_command_to_bun(std::string_view program,
                                                               const std::vector<std::string>& args) {
  auto name = normalize_program_name(program);
  // The name is tested first so that bun is looked up only for these three programs.
  if (!name || (*name != "npm" && *name != "pnpm" && *name != "node")) return std::nullopt;
  auto bun = services::detected_bun_path();
  if (!bun) return std::nullopt;
  return rewrite_direct_command_to_bun(program, args, bun);
}

// Sends pip calls to uv: pip install x, python -m pip install x and python pip install x all
// become uv with pip, install, x. Everything else returns with its program and arguments as given.
ProgramArgs rewrite_direct_pip_like_command(std::string_view program, const std::vector<std::string>& args) {
  auto name = normalize_program_name(program);
  if (name && *name == "pip") {
    std::vector<std::string> out{"pip"};
    out.insert(out.end(), args.begin(), args.end());
    return {"uv", std::move(out)};
  }
  if (name && is_python_name(*name) && !args.empty()) {
    if (args.size() >= 2 && args[0].size() == 2) {
      if (args[0] == "-m" && args[1] == "pip") {
        std::vector<std::string> out{"pip"};
        out.insert(out.end(), args.begin() + 2, args.end());
        return {"uv", std::move(out)};
      }
      return {std::string(program), args};
    }
    if (args[0] == "pip") {
      std::vector<std::string> out{"pip"};
      out.insert(out.end(), args.begin() + 1, args.end());
      return {"uv", std::move(out)};
    }
  }
  return {std::string(program), args};
}

// Removes "uv run" and its options in front of a Python name, so uv run -q python3 a.py becomes
// python with a.py. Options are skipped one word at a time; in uv run --with rich python, "rich"
// is taken as the target and the command stays unchanged.
ProgramArgs rewrite_direct_uv_run_python_command(std::string_view program, const std::vector<std::string>& args) {
  ProgramArgs unchanged{std::string(program), args};
  auto name = normalize_program_name(program);
  if (!name || *name != "uv" || args.size() < 2 || args[0] != "run") return unchanged;
  std::size_t i = 1;
  while (i < args.size()) {
    if (args[i] == "--") {
      ++i;
      break;
    }
    if (!args[i].starts_with("-")) break;
    ++i;
  }
  if (i >= args.size() || !is_python_name(args[i])) return unchanged;
  std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  if (!rest.empty() && rest[0] == "-c") {
    // The code may be spread over several words, so it is joined again and loses one outer pair of
    // quotes.
    std::string code = join(rest, 1);
    return {"python", {"-c", trim_matching_quotes(trim_text(code))}};
  }
  return {"python", std::move(rest)};
}

std::vector<std::string> normalized_run_process_args(std::string_view program, const std::vector<std::string>& args) {
  if (args.size() < 2) return args;
  auto a = normalize_program_name(program);
  auto b = normalize_program_name(args[0]);
  if (!a || !b || *a != *b) return args;
  // For uv and the Python names a repeated name is always dropped, so uv with uv, run keeps just
  // run. For other programs it may be a real argument, as in echo echo hi, and is dropped only
  // when an option follows.
  if (*a == "uv" || is_python_name(*a) || args[1].starts_with("-")) return {args.begin() + 1, args.end()};
  return args;
}

// True when the project directory named in a "uv run" command holds both SKILL.md and
// pyproject.toml. The first --project before a "--" decides, in either spelling, and a relative
// directory is resolved against cwd.
bool is_uv_run_with_skill_project(const fs::path& cwd, std::string_view program, const std::vector<std::string>& args) {
  auto name = normalize_program_name(program);
  if (!name || *name != "uv" || args.size() < 2 || args[0] != "run") return false;
  std::optional<std::string> dir;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--") break;
    if (args[i].starts_with("--project=")) {
      dir = args[i].substr(10);
      break;
    }
    if (args[i] == "--project") {
      if (i + 1 >= args.size()) return false;
      dir = args[i + 1];
      break;
    }
  }
  if (!dir) return false;
  fs::path project = fs::path(*dir).is_absolute() ? fs::path(*dir) : cwd / *dir;
  // With an error code, a path that cannot be examined gives false instead of an exception.
  std::error_code ec;
  return fs::is_regular_file(project / "SKILL.md", ec) && fs::is_regular_file(project / "pyproject.toml", ec);
}

std::optional<std::string> validate_python_process_target(std::string_view program, const fs::path& cwd) {
  std::string_view trimmed = trim_text(program);
  fs::path path(trimmed);
  std::size_t components = static_cast<std::size_t>(std::distance(path.begin(), path.end()));
  // A bare name such as "python" has one component and is accepted here. "./python" has two, and
  // so does "/python", because the root counts as one.
  if (components < 2) return std::nullopt;
  auto component = last_component(trimmed);
  if (!component) return std::nullopt;
  std::string lowered = base::unicode::ascii_lower(*component);
  static constexpr std::array kNames = {"python", "python3", "python.exe", "python3.exe", "py.exe"};
  if (std::find(kNames.begin(), kNames.end(), lowered) == kNames.end()) return std::nullopt;
  // An interpreter given by path is refused with a message unless this service recognizes it for
  // the given cwd.
  if (services::is_venv_python_path(trimmed, cwd)) return std::nullopt;
  return std::string(kManagedVenvRequiredText);
}

}  // namespace quorvane::tools::run_process
