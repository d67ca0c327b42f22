/*
 * Decides whether a policy rule or a session grant applies to a subject, judged by a file path or
 * a command text. Two pattern dialects are turned into RE2 syntax: path globs go through
 * glob_to_regex and must match the whole path, while command regexes go through translate_regex
 * and are searched for anywhere in the text. Command patterns are compiled once in
 * CompiledRule::from_rule, which rejects those RE2 refuses; path globs are expanded and compiled
 * at match time, and a malformed one simply does not match.
 */
#include "tools/policy/rule.hpp"

#include <re2/re2.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "base/unicode.hpp"
#include "tools/policy/path.hpp"

namespace quorvane::tools::policy {

std::string_view to_string(PolicyDecision::Kind kind) {
  switch (kind) {
    case PolicyDecision::Allow:
      return "allow";
    case PolicyDecision::Deny:
      return "deny";
    case PolicyDecision::Ask:
      return "ask";
    case PolicyDecision::AskDangerous:
      return "ask_dangerous";
  }
  // Reached only when the value is none of the enumerators handled above.
  return "ask";
}

// ---- Glob dialect ---------------------------------------------------------------------------------

namespace {

// Length of the UTF-8 sequence that starts with `lead` (1 for stray bytes).
std::size_t utf8_len(unsigned char lead) {
  // Only the lead byte is examined: 0xC3 >> 5 is 0x6, so it announces two bytes. A sequence cut
  // off by the end of the input is clamped by the callers' substr.
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

std::string quote(std::string_view s) { return RE2::QuoteMeta(re2::StringPiece(s.data(), s.size())); }

// One character (code point) of a class, escaped for use inside RE2 brackets.
std::string class_char(std::string_view c) {
  if (c.size() == 1) {
    char ch = c[0];
    if (ch == '\\' || ch == ']' || ch == '[' || ch == '^' || ch == '-') return std::string("\\") + ch;
  }
  return std::string(c);
}

// Appends the translation to out and returns false on malformed input, when out may hold a partial
// result. Literals are copied by whole code point, so a multi-byte character is never split
// between quoted pieces.
bool glob_to_regex_into(std::string_view p, std::string& out) {
  int brace_depth = 0;
  std::size_t i = 0;
  auto seg_start = [&](std::size_t at) { return at == 0 || p[at - 1] == '/'; };
  while (i < p.size()) {
    char c = p[i];
    if (c == '\\') {
      // A lone trailing backslash has nothing to escape, so the pattern is rejected.
      if (i + 1 >= p.size()) return false;
      std::size_t n = utf8_len(static_cast<unsigned char>(p[i + 1]));
      out += quote(p.substr(i + 1, n));
      i += 1 + n;
      continue;
    }
    if (c == '*') {
      // Two stars cross directories only when they fill a whole segment. In "a**" they fall
      // through to the single-star case, which swallows the run of stars and stays within one
      // segment.
      if (i + 1 < p.size() && p[i + 1] == '*' && seg_start(i) && (i + 2 == p.size() || p[i + 2] == '/')) {
        bool at_start = i == 0;
        bool at_end = i + 2 == p.size();
        if (at_start && at_end) {
          out += ".*";
          i += 2;
        } else if (at_start) {  // "**/" leading: any number of leading segments, zero included
          out += "(?:.*/)?";
          i += 3;
        } else if (at_end) {  // "/**" trailing: everything below; the "/" is already written
          out += ".*";
          i += 2;
        } else {  // "/**/" in the middle: the "/" before is written, so one or more segments
          out += "(?:.*/)?";
          i += 3;
        }
        continue;
      }
      out += "[^/]*";
      while (i < p.size() && p[i] == '*') ++i;
      continue;
    }
    if (c == '?') {
      out += "[^/]";
      ++i;
      continue;
    }
    if (c == '[') {
      std::size_t j = i + 1;
      bool negate = false;
      if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
        negate = true;
        ++j;
      }
      std::string items;
      bool first = true;
      bool closed = false;
      while (j < p.size()) {
        // A "]" in first place is a literal member, so "[]a]" is a class of "]" and "a", and "[]"
        // counts as unclosed.
        if (p[j] == ']' && !first) {
          closed = true;
          break;
        }
        std::size_t n = utf8_len(static_cast<unsigned char>(p[j]));
        std::string_view ch = p.substr(j, n);
        j += n;
        if (j + 1 < p.size() && p[j] == '-' && p[j + 1] != ']') {
          std::size_t m = utf8_len(static_cast<unsigned char>(p[j + 1]));
          std::string_view hi = p.substr(j + 1, m);
          // For sequences of equal length, UTF-8 byte order is code point order, so this catches
          // reversed ranges such as "z-a". Ranges of mixed lengths are left for RE2 to judge at
          // compile time.
          if (hi < ch && hi.size() == ch.size()) return false;
          items += class_char(ch) + "-" + class_char(hi);
          j += 1 + m;
        } else {
          items += class_char(ch);
        }
        first = false;
      }
      if (!closed) return false;
      // Negation also excludes "/", so "[!ab]" becomes "[^/ab]" and cannot step over a segment
      // boundary.
      out += negate ? "[^/" + items + "]" : "[" + items + "]";
      i = j + 1;
      continue;
    }
    if (c == '{') {
      ++brace_depth;
      out += "(?:";
      ++i;
      continue;
    }
    if (c == '}' && brace_depth > 0) {
      --brace_depth;
      out += ")";
      ++i;
      continue;
    }
    // Commas and closing braces are special only inside an open group: "{a,b}" gives "(?:a|b)",
    // while "a,b" stays literal.
    if (c == ',' && brace_depth > 0) {
      out += "|";
      ++i;
      continue;
    }
    std::size_t n = utf8_len(static_cast<unsigned char>(c));
    out += quote(p.substr(i, n));
    i += n;
  }
  return brace_depth == 0;
}

}  // namespace

// The result carries no anchors, so a caller must use a full match. The "s" flag is embedded to
// let "." match newlines whatever options the regex is compiled with.
std::optional<std::string> glob_to_regex(std::string_view pattern) {
  std::string body;
  if (!glob_to_regex_into(pattern, body)) return std::nullopt;
  return "(?s:" + body + ")";
}

bool glob_matches(std::string_view pattern, std::string_view path) {
  auto regex = glob_to_regex(pattern);
  if (!regex) return false;
  RE2::Options options;
  options.set_log_errors(false);
  options.set_dot_nl(true);
  RE2 re(*regex, options);
  if (!re.ok()) return false;
  return RE2::FullMatch(re2::StringPiece(path.data(), path.size()), re);
}

// ---- Regular-expression dialect -------------------------------------------------------------------

namespace {

// Unicode White_Space, as items of a bracket class.
constexpr std::string_view kSpaceItems =
    "\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
    "\\x{3000}";
// Word characters: alphabetic, marks, decimal digits, connector punctuation and the join controls.
constexpr std::string_view kWordItems =
    "\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}\\x{24B6}-\\x{24E9}\\x{1F130}-\\x{1F149}"
    "\\x{1F150}-\\x{1F169}\\x{1F170}-\\x{1F189}";

std::string cls(std::string_view items, bool negate) {
  return std::string(negate ? "[^" : "[") + std::string(items) + "]";
}

// Whether nothing but group ends follows position `i`: the rest of each enclosing alternative is
// empty, up to the end of the pattern. Alternatives after a "|" are skipped to their group's end.
bool only_closings_follow(std::string_view p, std::size_t i) {
  while (i < p.size()) {
    char c = p[i];
    if (c == ')') {
      ++i;
      continue;
    }
    if (c != '|') return false;
    // Skip the other alternatives of the current group to its closing parenthesis.
    int depth = 0;
    bool in_class = false;
    ++i;
    for (; i < p.size(); ++i) {
      char d = p[i];
      if (d == '\\') {
        ++i;
        continue;
      }
      if (in_class) {
        if (d == ']') in_class = false;
        continue;
      }
      if (d == '[')
        in_class = true;
      else if (d == '(')
        ++depth;
      else if (d == ')') {
        if (depth == 0) break;
        --depth;
      }
    }
    if (i >= p.size()) return true;  // the alternative ran to the end of the pattern
  }
  return true;
}

}  // namespace

// Widens the ASCII-only escapes of RE2 to Unicode and rewrites word boundaries. It does not
// validate: a trailing backslash is copied as it stands and makes the later compilation fail.
std::string translate_regex(std::string_view p) {
  const std::string word = cls(kWordItems, false);
  const std::string non_word_line = "[^" + std::string(kWordItems) + "\\n]";
  const std::string non_word = cls(kWordItems, true);
  std::string out;
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c != '\\' || i + 1 >= p.size()) {
      if (in_class && c == ']')
        in_class = false;
      else if (!in_class && c == '[')
        in_class = true;
      out += c;
      continue;
    }
    char e = p[i + 1];
    switch (e) {
      case 's':
        out += in_class ? std::string(kSpaceItems) : cls(kSpaceItems, false);
        break;
      case 'S':
        // A negated set cannot be spliced in as bracket items, so inside a class the escape goes
        // to RE2 unchanged, with its ASCII meaning.
        out += in_class ? std::string("\\S") : cls(kSpaceItems, true);
        break;
      case 'w':
        out += in_class ? std::string(kWordItems) : word;
        break;
      case 'W':
        out += in_class ? std::string("\\W") : non_word;
        break;
      case 'd':
        out += "\\p{Nd}";
        break;
      case 'D':
        out += in_class ? std::string("\\D") : std::string("\\P{Nd}");
        break;
      case 'b': {
        // The rules put \b right after a word. Three forms occur; each is rewritten into consuming
        // classes that keep the meaning of a search (no look-around in RE2).
        std::string_view rest = p.substr(i + 2);
        // For "git\b.*\bpush", the first non-word class takes the space in "git push" and the
        // optional part stays empty. In "git -C x push" the optional part runs on to the space
        // before "push". Newlines are excluded from the class because "." does not cross them
        // either.
        if (!in_class && rest.starts_with(".*\\b")) {
          // word \b .* \b word: at least one non-word character between, the last one before the word.
          out += non_word_line + "(?:.*" + non_word_line + ")?";
          // Six characters are used up, five here and one by the loop, since continue bypasses the
          // increment after the switch.
          i += 5;
          continue;
        }
        if (!in_class && rest.starts_with(".*")) {
          std::string_view after = rest.substr(2);
          while (after.starts_with('(')) after.remove_prefix(1);
          if (after.starts_with("\\s")) {
            // word \b .* \s...: either nothing between, or a run that starts with a non-word character.
            out += "(?:" + non_word_line + ".*)?";
            i += 3;
            continue;
          }
        }
        if (!in_class && only_closings_follow(p, i + 2)) {
          // Consuming a character is harmless here as nothing after it needs one. "rm\b" then
          // matches "rm" and "rm -f" but not "rmé", where RE2's own ASCII boundary would see a
          // word end.
          out += "(?:" + non_word + "|$)";
          break;
        }
        out += "\\b";
        break;
      }
      default:
        // Copying both characters together keeps an escaped bracket from toggling in_class and the
        // second half of a double backslash from starting a new escape.
        out += c;
        out += e;
        break;
    }
    ++i;
  }
  return out;
}

// ---- Rules ----------------------------------------------------------------------------------------

std::optional<CompiledRule> CompiledRule::from_rule(const PolicyRule& rule, const CompiledRule* same_pattern) {
  CompiledRule compiled;
  compiled.kind_ = rule.kind;
  compiled.pattern_ = rule.pattern;
  compiled.tools_ = rule.tools;
  compiled.description_ = rule.description;
  compiled.effect_ = rule.effect;
  if (rule.kind == RuleKind::Command && same_pattern != nullptr && same_pattern->kind_ == rule.kind &&
      same_pattern->pattern_ == rule.pattern && same_pattern->regex_) {
    compiled.regex_ = same_pattern->regex_;
  } else if (rule.kind == RuleKind::Command) {
    RE2::Options options;
    options.set_log_errors(false);
    // The expanded Unicode classes make for large programs, and one that exceeds this budget of 64
    // MiB fails the ok() check below.
    options.set_max_mem(64 << 20);
    auto re = std::make_shared<RE2>(translate_regex(rule.pattern), options);
    if (!re->ok()) {
      spdlog::warn("policy rule regex failed to compile: {} pattern={}", re->error(), rule.pattern);
      return std::nullopt;
    }
    compiled.regex_ = std::move(re);
  }
  return compiled;
}

bool CompiledRule::matches_command_text(std::string_view command) const {
  if (kind_ != RuleKind::Command || !regex_) return false;
  return RE2::PartialMatch(re2::StringPiece(command.data(), command.size()), *regex_);
}

// The subject must equal one of the rule's tools exactly, so a rule with no tools matches nothing.
// A Path or Command rule also fails when its input is absent.
bool CompiledRule::matches(std::string_view subject, const std::optional<std::string>& file_path,
                           const std::optional<std::string>& command,
                           const std::optional<std::filesystem::path>& workspace) const {
  if (std::find(tools_.begin(), tools_.end(), subject) == tools_.end()) return false;
  switch (kind_) {
    case RuleKind::Path: {
      if (!file_path) return false;
      std::string pattern = path::expand_tilde(pattern_);
      static constexpr std::string_view kVar = "${workspace}";
      if (workspace) {
        pattern = path::expand_workspace(pattern, *workspace);
      } else if (pattern.find(kVar) != std::string::npos) {
        // Without a workspace the variable cannot be expanded, and the glob reader would take its
        // braces for a group, matching a literal "$workspace".
        return false;
      }
      // Lowering comes after the expansions, so the inserted directories are folded too and the
      // comparison ignores case.
      return glob_matches(base::unicode::to_lower(pattern), base::unicode::to_lower(*file_path));
    }
    case RuleKind::Command:
      return command && matches_command_text(*command);
    case RuleKind::Any:
      return true;
  }
  return false;
}

bool SessionGrant::matches(std::string_view subject_in, const std::optional<std::string>& file_path,
                           const std::optional<std::string>& command) const {
  if (subject != subject_in) return false;
  // Tested before any glob reading, in which a single star would stop at "/"; here it accepts
  // every path and command of the subject.
  if (pattern == "*") return true;
  // When a path is given it alone decides and the command is not consulted. The exact comparison
  // is needed for names with glob characters: read as a glob, "a[1].txt" matches "a1.txt" but not
  // itself.
  if (file_path) {
    std::string lowered = base::unicode::to_lower(pattern);
    std::string target = base::unicode::to_lower(*file_path);
    // A grant names its file exactly before any glob reading of the pattern.
    if (lowered == target) return true;
    return glob_matches(lowered, target);
  }
  // Commands are compared whole and case-sensitively, with no pattern syntax.
  if (command) return pattern == *command;
  return false;
}

}  // namespace quorvane::tools::policy
