#pragma once
// Shell-style glob patterns and the directory walk that finds the paths matching them.
//
// Pattern syntax: the pattern is split at "/" into components, each matched against one name in
// one directory. In a component "?" matches one character, "*" any sequence, "[...]" one character
// of a set (ranges such as a-z allowed; "]" right after "[" or "[!" belongs to the set), "[!...]" one
// character outside it; a component that is exactly "**" matches any number of directory levels,
// zero included. Matching is case-sensitive and wildcards match names beginning with ".".
//
// The walk is depth-first; each directory is read completely and its entries visited in ascending
// byte order of their names. A directory that cannot be read yields one walk error where its entries
// would have come. A "**" never descends into a directory that is already one of the directories
// it came through (a symbolic link back up the tree), so a walk always ends.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::tools::util {

// A pattern that does not compile: "Pattern syntax error near position {pos}: {msg}".
struct GlobPatternError {
  std::size_t pos = 0;  // in characters of the pattern text
  std::string_view msg;
  std::string to_string() const;
};

// A directory that could not be read: "attempting to read `{path}` resulted in an error: {os error}".
struct GlobWalkError {
  std::string path;
  int error = 0;  // errno
  std::string to_string() const;
};

// One compiled pattern component (or a whole pattern, for validation).
class GlobPattern {
 public:
  static std::expected<GlobPattern, GlobPatternError> compile(std::string_view pattern);
  // Whether the name (UTF-8) matches; names that are not valid UTF-8 never match.
  bool matches(std::string_view name) const;

  struct Spec {
    char32_t lo, hi;  // a single character has lo == hi
  };
  enum class Kind { Char, AnyChar, AnySequence, AnyRecursive, AnyWithin, AnyExcept };
  struct Token {
    Kind kind;
    char32_t c = 0;
    std::vector<Spec> specs;
  };

 private:
  friend class GlobWalk;
  enum class Result { Match, SubMismatch, EntireMismatch };
  Result match_from(const std::u32string& s, std::size_t si, std::size_t ti) const;

  std::string original_;
  std::vector<Token> tokens_;
  bool recursive_ = false;
  bool has_metachars_ = false;
};

// A lazily walked sequence of matches for one pattern. Not thread-safe; one walk per call.
class GlobWalk {
 public:
  using Item = std::expected<std::string, GlobWalkError>;

  static std::expected<GlobWalk, GlobPatternError> start(std::string_view pattern);

  // The next match or walk error, or nothing at the end. When `should_stop` is given it is asked
  // before every directory read; once it returns true the walk ends and stopped() is true.
  std::optional<Item> next();
  void set_stop_check(std::function<bool()> should_stop) { should_stop_ = std::move(should_stop); }
  bool stopped() const { return stopped_; }

  // Identity of a directory read on the way down, linked to the one above it.
  struct Node {
    unsigned long long dev, ino;
    std::shared_ptr<const Node> parent;
  };
  struct Todo {
    std::string path;
    bool is_dir = false;
    std::size_t idx = 0;                // pattern index; kDone when already known to match
    std::shared_ptr<const Node> chain;  // directories read above this path
    std::optional<GlobWalkError> error;
  };

 private:
  GlobWalk() = default;
  void fill_todo(std::size_t idx, const std::string& path, bool is_dir, const std::shared_ptr<const Node>& chain);

  std::vector<GlobPattern> patterns_;
  bool require_dir_ = false;
  std::vector<Todo> todo_;
  std::optional<std::string> scope_;
  std::function<bool()> should_stop_;
  bool stopped_ = false;
};

}  // namespace quorvane::tools::util
