#pragma once
// Permission rules: declarations, their compiled form and matching, the session grant record, and the
// glob dialect and regular-expression dialect that rules are written in.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace quorvane::tools::policy {

// The outcome of one policy evaluation. The first three kinds are also the effects a rule can carry.
struct PolicyDecision {
  enum Kind { Allow, Deny, Ask, AskDangerous };
  Kind decision = Ask;
  std::string reason;
};

std::string_view to_string(PolicyDecision::Kind kind);

enum class RuleKind {
  Path,     // the pattern is a glob over the call's file path
  Command,  // the pattern is a regular expression searched in the call's command text
  Any,      // every call of the rule's subjects
};

struct PolicyRule {
  RuleKind kind = RuleKind::Any;
  std::string_view pattern;
  std::span<const std::string_view> tools;
  std::string_view description;
  PolicyDecision::Kind effect = PolicyDecision::Ask;
};

// A rule ready for matching. Immutable once built; safe to share between threads.
class CompiledRule {
 public:
  // None (after a warning log) when a command pattern does not compile. `same_pattern`, when given, is
  // an already compiled rule of the same kind and pattern whose expression is shared instead of compiled
  // again.
  static std::optional<CompiledRule> from_rule(const PolicyRule& rule, const CompiledRule* same_pattern = nullptr);

  // `file_path` is the normalised lower-case path of the call; `workspace` the workspace directory in
  // the same form (when the call has one).
  bool matches(std::string_view subject, const std::optional<std::string>& file_path,
               const std::optional<std::string>& command, const std::optional<std::filesystem::path>& workspace) const;

  // True when the command rule finds its pattern in `command`. False for other kinds.
  bool matches_command_text(std::string_view command) const;

  RuleKind kind() const { return kind_; }
  std::string_view pattern() const { return pattern_; }
  std::span<const std::string_view> tools() const { return tools_; }
  std::string_view description() const { return description_; }
  PolicyDecision::Kind effect() const { return effect_; }

 private:
  RuleKind kind_ = RuleKind::Any;
  std::string_view pattern_;
  std::shared_ptr<const re2::RE2> regex_;
  std::span<const std::string_view> tools_;
  std::string_view description_;
  PolicyDecision::Kind effect_ = PolicyDecision::Ask;
};

struct SessionGrant {
  std::string subject;
  std::string pattern;
  PolicyDecision::Kind decision = PolicyDecision::Allow;

  // Subject equal; then "*" matches everything; with a file path the pattern matches when it equals
  // the path or reads as a glob matching it (both lower-cased); otherwise, with a command, the pattern
  // must equal the command exactly.
  bool matches(std::string_view subject, const std::optional<std::string>& file_path,
               const std::optional<std::string>& command) const;
};

// ---- Dialects -------------------------------------------------------------------------------------

// Whether the glob `pattern` matches the whole `path`. The pattern must match the whole path; "/" is
// the only separator; "?" is one character other than "/", "*" any run of characters other than "/";
// "**" as a whole segment any number of segments ("a/**" everything below a, "**/x" x at any depth);
// "[...]" a character class ("!" or "^" first negates it), "{a,b}" alternatives, "\" escapes the next
// character. Case-sensitive (callers lower-case both sides). A malformed pattern matches nothing.
bool glob_matches(std::string_view pattern, std::string_view path);

// The glob as an anchored regular expression for RE2, or none when it is malformed.
std::optional<std::string> glob_to_regex(std::string_view pattern);

// Rewrites a rule's regular expression for RE2 so that \s, \S, \w, \W, \d, \D and the rules' uses of
// \b mean their Unicode forms (RE2's own classes are ASCII-only).
std::string translate_regex(std::string_view pattern);

}  // namespace quorvane::tools::policy
