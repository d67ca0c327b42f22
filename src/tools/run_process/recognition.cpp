/*
 * Decides from words alone whether a request runs Python or pip. One route,
 * detect_python_command_intent, turns a direct program with arguments or a whole terminal command
 * into the arguments to run, and gives no intent when the form is not one it knows. The other
 * route splits a shell string with terminal_simple_commands and asks
 * terminal_simple_command_invokes_python about a resulting word list. Nothing is stored between
 * calls, and no file or process is touched.
 */
#include "tools/run_process/recognition.hpp"

#include <algorithm>
#include <array>

#include "base/unicode.hpp"
#include "tools/run_process/repair.hpp"

namespace quorvane::tools::run_process {

namespace {

namespace uni = base::unicode;

bool is_py(std::string_view w) { return w == "py" || w == "python" || w == "python3"; }

std::vector<std::string> tail(const std::vector<std::string>& v, std::size_t from) {
  if (from >= v.size()) return {};
  return {v.begin() + static_cast<std::ptrdiff_t>(from), v.end()};
}

std::vector<std::string> prefixed(std::string first, const std::vector<std::string>& rest) {
  std::vector<std::string> out{std::move(first)};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

bool has_any(std::string_view text, std::string_view set) { return text.find_first_of(set) != std::string_view::npos; }

// S1, S2 and S3 of the terminal classification.
constexpr std::string_view kS1 = "<>\n$&;\\`|";
// The first set plus both quote characters, for places where a quoted word is also a reason to
// give up.
constexpr std::string_view kS2 = "<>\n$&;\\`|\"'";
constexpr std::string_view kS3 = "\"'\\`$|&;><";

std::vector<std::string> white_words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::string_view(" \t\n\r\v\f").find(text[i]) != std::string_view::npos) ++i;
    std::size_t start = i;
    while (i < text.size() && std::string_view(" \t\n\r\v\f").find(text[i]) == std::string_view::npos) ++i;
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

// The terminal helpers return these fixed intents: Run with no arguments, or just "pip". The words
// typed after them are not carried over, unlike in the direct form.
std::optional<PythonCommandIntent> run_intent() { return PythonCommandIntent{PythonCommandIntent::Kind::Run, {}}; }
std::optional<PythonCommandIntent> pip_intent() { return PythonCommandIntent{PythonCommandIntent::Kind::Pip, {"pip"}}; }

// The tail rules after "python" or "py".
std::optional<PythonCommandIntent> classify_python_tail(std::string_view raw_tail) {
  std::string_view t = trim_text(raw_tail);
  if (t.empty() || t == "-V" || t == "--version") return run_intent();
  // This has to come before the general character test, since the quotes around the code would
  // fail it. The code must be wrapped in one matching pair, so -c "print(1)" is accepted and -c
  // print(1) is not.
  if (t.starts_with("-c ")) {
    std::string_view code = trim_text(t.substr(3));
    if (code.size() >= 2 && (code.front() == '\'' || code.front() == '"') && code.back() == code.front()) {
      return run_intent();
    }
    return std::nullopt;
  }
  if (t.starts_with("-m pip")) {
    if (has_any(t.substr(6), kS2)) return std::nullopt;
    return pip_intent();
  }
  if (has_any(t, kS2)) return std::nullopt;
  auto words = white_words(t);
  if (!words.empty() && words[0] == "pip") return pip_intent();
  return run_intent();
}

std::optional<PythonCommandIntent> detect_terminal(std::string_view command) {
  std::string_view r = trim_text(command);
  for (std::string_view prefix : {"source .venv/bin/activate && ", ". .venv/bin/activate && ",
                                  "source .venv/bin/activate;", ". .venv/bin/activate;"}) {
    // One activation prefix at most is removed, so that "source .venv/bin/activate && python -V"
    // is judged as "python -V".
    if (r.starts_with(prefix)) {
      r = trim_text(r.substr(prefix.size()));
      break;
    }
  }
  if (r.starts_with("uv run")) {
    if (r.find('\'') != std::string_view::npos) return std::nullopt;
    auto quotes = std::count(r.begin(), r.end(), '"');
    // Without quotes the whole command must be free of shell characters. With exactly two, they
    // must enclose the code after -c up to the end, and only the part before is tested. So uv run
    // python -c "a=1;b=2" passes although its code holds a semicolon.
    if (quotes == 0) {
      if (has_any(r, kS1)) return std::nullopt;
    } else if (quotes == 2) {
      auto at = r.find(" -c \"");
      if (at == std::string_view::npos || r.back() != '"') return std::nullopt;
      if (has_any(r.substr(0, at), kS1)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (r == "pip") return pip_intent();
  if (r.starts_with("pip ")) {
    if (has_any(r.substr(4), kS2)) return std::nullopt;
    return pip_intent();
  }
  if (r.starts_with("py")) return classify_python_tail(r.starts_with("python") ? r.substr(6) : r.substr(2));
  if (r.starts_with("uv pip ")) {
    if (has_any(r.substr(7), kS3)) return std::nullopt;
    return pip_intent();
  }
  // The checks above only reject uv run commands; the target is read here. This is the one
  // terminal form whose intent carries real arguments.
  if (auto target = parse_uv_run_managed_target(white_words(r))) {
    return PythonCommandIntent{PythonCommandIntent::Kind::Run, std::move(*target)};
  }
  return std::nullopt;
}

// True for a shell assignment such as A1=x or A=, whose name starts with a letter or underscore.
// "=x" and "1A=x" are ordinary words.
bool is_assignment(std::string_view w) {
  auto eq = w.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(w[0])) return false;
  for (std::size_t i = 1; i < eq; ++i) {
    if (!alpha(w[i]) && !(w[i] >= '0' && w[i] <= '9')) return false;
  }
  return true;
}

}  // namespace

// Code after -c may arrive split into several words, so they are joined with single spaces and one
// outer pair of quotes is removed: -c, 'print(1, and 2)' become -c and print(1, 2). Lists that do
// not start with -c are returned unchanged.
std::vector<std::string> canonicalize_python_cli_args(const std::vector<std::string>& words) {
  if (words.empty() || words[0] != "-c") return words;
  std::string code;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (i > 1) code += ' ';
    code += words[i];
  }
  return {"-c", trim_matching_quotes(trim_text(code))};
}

// Finds the target of "uv run" and returns what the interpreter should receive. For uv run --with
// rich app.py x, the option and its value are skipped and the result is app.py, x. A Python name
// as target is itself left out, while a script stays as the first argument. Other targets give
// nullopt.
std::optional<std::vector<std::string>> parse_uv_run_managed_target(const std::vector<std::string>& words) {
  if (words.size() <= 2 || words[0] != "uv" || words[1] != "run") return std::nullopt;
  std::size_t i = 2;
  while (i < words.size()) {
    const std::string& w = words[i];
    if (w == "--") {
      ++i;
      break;
    }
    // These four options take the next word as their value; other dashed words are skipped alone.
    // The step of two may pass the end of the list, which the check after the loop covers.
    if (w == "--with" || w == "--from" || w == "--python" || w == "--project") {
      i += 2;
      continue;
    }
    if (w.starts_with("-")) {
      ++i;
      continue;
    }
    break;
  }
  if (i >= words.size()) return std::nullopt;
  const std::string& target = words[i];
  if (is_py(target)) return canonicalize_python_cli_args(tail(words, i + 1));
  if (target.size() >= 3 && target.ends_with(".py")) return prefixed(target, tail(words, i + 1));
  return std::nullopt;
}

std::optional<PythonCommandIntent> detect_python_command_intent(bool terminal,
                                                                const std::optional<std::string>& program,
                                                                const std::vector<std::string>& args) {
  using Kind = PythonCommandIntent::Kind;
  if (terminal) {
    if (args.empty()) return std::nullopt;
    return detect_terminal(args[0]);
  }
  if (!program) return std::nullopt;
  // Names are compared exactly here, without removing a directory, changing case or dropping an
  // extension.
  std::vector<std::string> w = prefixed(*program, args);
  if (is_py(w[0])) {
    if (w.size() == 1) return PythonCommandIntent{Kind::Run, {}};
    if (w[1] == "pip") return PythonCommandIntent{Kind::Pip, prefixed("pip", tail(w, 2))};
    // Must be tested before the general Run case below, which would otherwise hand -m pip to the
    // interpreter. python -m pip install x gives pip, install, x.
    if (w[1] == "-m" && w.size() >= 3 && w[2] == "pip")
      return PythonCommandIntent{Kind::Pip, prefixed("pip", tail(w, 3))};
    return PythonCommandIntent{Kind::Run, canonicalize_python_cli_args(tail(w, 1))};
  }
  if (w[0] == "pip" || w[0] == "pip3") return PythonCommandIntent{Kind::Pip, prefixed("pip", tail(w, 1))};
  if (w[0] == "uv") {
    if (w.size() == 1) return std::nullopt;
    // The list from index 1 already starts with "pip", so no prefix is added.
    if (w[1] == "pip") return PythonCommandIntent{Kind::Pip, tail(w, 1)};
    if (w[1] == "-c") return PythonCommandIntent{Kind::Run, canonicalize_python_cli_args(tail(w, 1))};
    if (auto target = parse_uv_run_managed_target(w)) return PythonCommandIntent{Kind::Run, std::move(*target)};
    if (is_py(w[1])) return PythonCommandIntent{Kind::Run, canonicalize_python_cli_args(tail(w, 2))};
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::vector<std::string>> terminal_simple_commands(std::string_view command) {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> current;
  std::string word;
  char quote = 0;
  auto end_word = [&] {
    if (!word.empty()) current.push_back(std::move(word));
    // A moved-from string has an unspecified value, so it is cleared before the next word is
    // collected.
    word.clear();
  };
  auto separator = [&] {
    end_word();
    if (!current.empty()) out.push_back(std::move(current));
    current.clear();
  };
  for (std::size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        word += c;
      continue;
    }
    if (c == '\t' || c == '\r' || c == ' ') {
      end_word();
    } else if (c == '\n' || c == '(' || c == ')' || c == ';') {
      separator();
    } else if (c == '&' || c == '|') {
      if (i + 1 < command.size() && command[i + 1] == c) ++i;
      separator();
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      word += c;
    }
  }
  // Ends the last command, which has no separator after it. If a quote is still open, the rest of
  // the text has been gathered into the last word.
  separator();
  return out;
}

bool terminal_simple_command_invokes_python(const std::vector<std::string>& words) {
  std::size_t i = 0;
  // Each round removes leading assignments and one wrapper, so nested ones are handled: sudo env
  // A=1 python x reaches python in the third round.
  while (true) {
    while (i < words.size() && is_assignment(words[i])) ++i;
    if (i >= words.size()) return false;
    const std::string& word = words[i];
    // Only the lowercase name after the last slash or backslash is compared, so /usr/bin/Python3
    // counts as python3.
    auto sep = word.find_last_of("/\\");
    std::string base =
        uni::ascii_lower(sep == std::string::npos ? std::string_view(word) : std::string_view(word).substr(sep + 1));
    if (base.empty()) return false;
    static constexpr std::array kWrappers = {"env", "time", "sudo", "arch", "nohup", "command"};
    if (std::find(kWrappers.begin(), kWrappers.end(), base) != kWrappers.end()) {
      ++i;
      while (i < words.size() && (words[i].starts_with("-") || is_assignment(words[i]))) ++i;
      if (i >= words.size()) return false;
      continue;
    }
    static constexpr std::array kPython = {"py",     "pip",     "pip3",     "python",     "python3",
                                           "py.exe", "pip.exe", "pip3.exe", "python.exe", "python3.exe"};
    if (std::find(kPython.begin(), kPython.end(), base) != kPython.end()) return true;
    if (base == "uv") {
      std::size_t j = i + 1;
      while (j < words.size()) {
        const std::string& w = words[j];
        if (w == "--") {
          ++j;
          break;
        }
        if (w == "--directory" || w == "--project" || w == "--python" || w == "--config-file") {
          j += 2;
          continue;
        }
        if (w.starts_with("-")) {
          ++j;
          continue;
        }
        break;
      }
      if (j >= words.size()) return false;
      const std::string& sub = words[j];
      // For uv the answer depends on the first word after its options. Any "uv run" counts,
      // whatever its target, whereas "uv sync" does not.
      return sub == "-c" || sub == "py" || sub == "pip" || sub == "run" || sub == "python" || sub == "python3" ||
             sub.ends_with(".py");
    }
    return false;
  }
}

}  // namespace quorvane::tools::run_process
