// Front matter, Python runtime blocks and building one skill from a file's text. Pure functions.
#include <charconv>
#include <limits>

#include "base/unicode.hpp"
#include "skills/loader.hpp"

namespace quorvane::skills::loader {
namespace {

using base::unicode::trim;

// Calls fn(line) for each line: split at "\n", a "\r" right before the "\n" removed with it; a last line
// without "\n" counts; an empty text has no lines.
template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      // A last line without "\n" goes out as it stands, so a "\r" at its end stays.
      // parse_frontmatter relies on its later trim to drop it, since its block is cut just before
      // the closing "\n".
      fn(text);
      return;
    }
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    text.remove_prefix(nl + 1);
  }
}

// An optional single "+" or "-", then one or more ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_integer(std::string_view v) {
  // The overflow test works only because the loop below has already limited d to 0-9.
  std::string_view digits = v;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Accumulate as a negative number so that the smallest value fits.
  std::int64_t acc = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : digits) {
    int d = c - '0';
    // Division rounds toward zero, so this is the exact limit for acc * 10 - d. With acc at
    // -922337203685477580, a next digit of 8 is accepted and lands on the minimum, while 9 gives a
    // limit ending in 579 and is refused before the multiplication can overflow.
    if (acc < (kMin + d) / 10) return std::nullopt;
    acc = acc * 10 - d;
  }
  if (negative) return acc;
  // The minimum has no positive counterpart, so negating it would overflow. 9223372036854775808
  // without a minus sign is refused here.
  if (acc == kMin) return std::nullopt;
  return -acc;
}

// Callers pass trimmed lines, so a dash with nothing after it has lost its space and does not
// count as an item.
bool starts_with_item(std::string_view line) { return line.starts_with("- "); }

}  // namespace

// The order of the tests decides the type. Booleans and integers are recognised only unquoted, so
// "true" in quotes stays a string, and anything unmatched falls through as plain text. The caller
// trims first; nothing is trimmed here.
FrontmatterValue parse_frontmatter_value(std::string_view value) {
  if (value.empty()) return std::string();
  if (value == "+" || value == "-") return std::string(value);
  if (value == "true") return true;
  if (value == "false") return false;
  // Leading zeros are lost: 007 becomes 7. A number outside the 64-bit range is not an error but
  // ends up as a string below.
  if (auto n = parse_integer(value)) return *n;
  // Removes one pair of double quotes and leaves backslashes and inner quotes alone. The size test
  // keeps a lone quote, which is both first and last character, from turning into an empty string.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return std::string(value.substr(1, value.size() - 2));
  }
  return std::string(value);
}

ParsedFrontmatter parse_frontmatter(std::string_view text) {
  ParsedFrontmatter out;
  std::size_t start = 0;
  if (text.starts_with("---\n")) {
    start = 4;
  } else if (text.starts_with("---\r\n")) {
    start = 5;
  } else {
    out.body = std::string(text);
    return out;
  }
  // The search begins after the opening line's own newline, so a closing "---" directly below the
  // opening one is not found and the whole text becomes the body. With a blank line between them
  // the block is valid and empty.
  std::size_t close = text.find("\n---", start);
  if (close == std::string_view::npos) {
    out.body = std::string(text);
    return out;
  }
  std::string_view block = text.substr(start, close - start);
  // Skips the four characters of "\n---" only. Whatever else stands on the closing line becomes
  // the start of the body: "--- tail" gives a body beginning with "tail".
  out.body = std::string(trim(text.substr(close + 4)));
  for_each_line(block, [&](std::string_view line) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string key(trim(line.substr(0, colon)));
    // A repeated key keeps its last value. Splitting at the first colon lets values such as URLs
    // contain more of them.
    out.fields.insert_or_assign(std::move(key), parse_frontmatter_value(trim(line.substr(colon + 1))));
  });
  return out;
}

// Strips quotes from each end independently, so they need not be paired, and doubles go before
// singles. "'x'" inside double quotes comes out as x, but double quotes inside single ones
// survive. White space uncovered by the stripping is kept.
std::string clean_scalar(std::string_view text) {
  std::string_view v = trim(text);
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  while (!v.empty() && v.front() == '\'') v.remove_prefix(1);
  while (!v.empty() && v.back() == '\'') v.remove_suffix(1);
  return std::string(v);
}

std::optional<std::pair<std::string, std::string>> parse_key_value(std::string_view line) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(trim(line.substr(0, colon))), clean_scalar(trim(line.substr(colon + 1)))};
}

// Closes the entry being collected and leaves open empty, so a second call does nothing. An entry
// with a blank package is dropped; a blank executable takes the package name.
void finish_tool(std::vector<SkillPythonTool>& tools, std::optional<SkillPythonTool>& open) {
  if (!open) return;
  SkillPythonTool tool = std::move(*open);
  open.reset();
  if (trim(tool.package).empty()) return;
  if (trim(tool.executable).empty()) tool.executable = tool.package;
  tools.push_back(std::move(tool));
}

// Works like finish_tool, but a script needs both a name and a path and neither has a default.
void finish_script(std::vector<SkillPythonScript>& scripts, std::optional<SkillPythonScript>& open) {
  if (!open) return;
  SkillPythonScript script = std::move(*open);
  open.reset();
  if (trim(script.name).empty() || trim(script.path).empty()) return;
  scripts.push_back(std::move(script));
}

// A line-by-line state machine: the current section, at most one open entry of each kind, and a
// flag saying that "- " lines belong to a requirements list. Entries reach the result only through
// finish_tool and finish_script.
SkillPythonRuntime parse_python_runtime(std::string_view body) {
  enum class Section { None, Tools, Scripts };
  SkillPythonRuntime rt;
  Section section = Section::None;
  std::optional<SkillPythonTool> tool;
  std::optional<SkillPythonScript> script;
  bool in_requirements = false;

  for_each_line(body, [&](std::string_view raw) {
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') return;
    if (line == "python_tools:" || line == "python_scripts:") {
      // Either kind may still be open when a header arrives, so both are closed. A section can
      // appear again later and its entries are appended.
      finish_tool(rt.tools, tool);
      finish_script(rt.scripts, script);
      section = line == "python_tools:" ? Section::Tools : Section::Scripts;
      in_requirements = false;
      return;
    }
    if (section == Section::None) return;

    if (section == Section::Tools) {
      std::string_view rest = line;
      if (starts_with_item(line)) {
        finish_tool(rt.tools, tool);
        tool.emplace();
        rest = line.substr(2);
      }
      auto kv = parse_key_value(rest);
      if (!kv) return;
      // Keys that come before any "- " line open an entry by themselves.
      if (!tool) tool.emplace();
      if (kv->first == "package") {
        tool->package = std::move(kv->second);
      } else if (kv->first == "executable" || kv->first == "name") {
        tool->executable = std::move(kv->second);
      }
      return;
    }

    // Scripts section.
    if (starts_with_item(line) && in_requirements) {
      if (script) script->requirements.push_back(clean_scalar(line.substr(2)));
      return;
    }
    std::string_view rest = line;
    if (starts_with_item(line)) {
      finish_script(rt.scripts, script);
      script.emplace();
      rest = line.substr(2);
    }
    // Caught before the key-value split, which would see an empty value and store one empty
    // requirement instead of starting a list.
    if (rest == "requirements:") {
      in_requirements = true;
      return;
    }
    auto kv = parse_key_value(rest);
    if (!kv) return;
    if (!script) script.emplace();
    if (kv->first == "requirements") {
      std::string_view v = trim(kv->second);
      std::vector<std::string> reqs;
      // The value has already lost its outer quotes, so a quoted "[x]" is read as a list too.
      // Without brackets the text is one requirement, commas included.
      if (v.starts_with('[') && v.ends_with(']') && v.size() >= 2) {
        std::string_view inner = v.substr(1, v.size() - 2);
        while (true) {
          std::size_t comma = inner.find(',');
          std::string piece = clean_scalar(inner.substr(0, comma));
          // Dropping empty pieces makes [] an empty list and lets [a, b,] end in a comma.
          if (!piece.empty()) reqs.push_back(std::move(piece));
          if (comma == std::string_view::npos) break;
          inner.remove_prefix(comma + 1);
        }
      } else {
        reqs.push_back(clean_scalar(v));
      }
      script->requirements = std::move(reqs);
    } else if (kv->first == "name") {
      script->name = std::move(kv->second);
    } else if (kv->first == "path") {
      script->path = std::move(kv->second);
    }
    // Any line with a key ends the list, even an unknown key. Lines without a colon returned
    // earlier and leave the flag unchanged.
    in_requirements = false;
  });
  // No header or item follows the last entry, so it has to be closed here or it would be lost.
  finish_tool(rt.tools, tool);
  finish_script(rt.scripts, script);
  return rt;
}

std::optional<Skill> build_skill_from_parsed(ParsedFrontmatter parsed, const std::filesystem::path& path,
                                             std::string_view fallback_name, SkillSource source, bool honour_alias,
                                             bool keep_content, bool parse_python) {
  // Returns a pointer into parsed.fields, or null when the key is missing or its value is not a
  // string.
  auto text_field = [&](const char* key) -> const std::string* {
    auto it = parsed.fields.find(key);
    if (it == parsed.fields.end()) return nullptr;
    return std::get_if<std::string>(&it->second);
  };
  // Empty means the key is missing; a value that is present but not a boolean counts as false. The
  // alias choice below depends on that difference.
  auto flag_field = [&](const char* key) -> std::optional<bool> {
    auto it = parsed.fields.find(key);
    if (it == parsed.fields.end()) return std::nullopt;
    const bool* b = std::get_if<bool>(&it->second);
    return b != nullptr && *b;
  };

  Skill skill;
  const std::string* name = text_field("name");
  // A non-string name such as 42 falls back, while an empty string is used as given. The check
  // that follows covers the fallback too.
  skill.name = name != nullptr ? *name : std::string(fallback_name);
  if (!types::is_valid_skill_name(skill.name)) return std::nullopt;
  if (const std::string* d = text_field("description")) skill.description = *d;
  if (auto v = flag_field("disable-auto-invocation")) {
    skill.disable_auto_invocation = *v;
  } else if (honour_alias) {
    skill.disable_auto_invocation = flag_field("disable-model-invocation").value_or(false);
  }
  // Has to run before the next line, which moves the body away.
  if (parse_python) skill.python_runtime = parse_python_runtime(parsed.body);
  if (keep_content) skill.content = std::move(parsed.body);
  skill.path = base::unicode::from_utf8_lossy(path.native());
  skill.source = source;
  return skill;
}

// Parses the Python blocks even when the content itself is not kept.
std::optional<Skill> build_skill_from_raw(std::string_view text, const std::filesystem::path& path,
                                          std::string_view fallback_name, SkillSource source, bool honour_alias,
                                          bool keep_content) {
  return build_skill_from_parsed(parse_frontmatter(text), path, fallback_name, source, honour_alias, keep_content,
                                 true);
}

// Here include_body governs both the content and the Python blocks, so a caller wanting only the
// front matter skips both.
std::optional<Skill> build_skill_from_frontmatter_raw(std::string_view text, const std::filesystem::path& path,
                                                      std::string_view fallback_name, SkillSource source,
                                                      bool honour_alias, bool include_body) {
  return build_skill_from_parsed(parse_frontmatter(text), path, fallback_name, source, honour_alias, include_body,
                                 include_body);
}

}  // namespace quorvane::skills::loader
