#include "tools/util/glob_match.hpp"

#include "base/fd.hpp"
#include "base/unicode.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace quorvane::tools::util {
namespace {

constexpr std::size_t kDone = std::numeric_limits<std::size_t>::max();

constexpr std::string_view kErrorWildcards = "wildcards are either regular `*` or recursive `**`";
constexpr std::string_view kErrorRecursive = "recursive wildcards must form a single path component";
constexpr std::string_view kErrorRange = "invalid range pattern";

// Strict UTF-8 decoding; false on any invalid sequence.
bool decode_utf8(std::string_view s, std::u32string& out) {
  // Callers reuse the buffer, so the old content must go. On failure it is left holding the part
  // decoded so far.
  out.clear();
  for (std::size_t i = 0; i < s.size();) {
    const auto c = base::unicode::decode_at(s, i);
    if (!c.valid) return false;
    out.push_back(c.cp);
    i += c.len;
  }
  return true;
}

// Adds no second slash: "/" and "etc" give "/etc", "a" and "b" give "a/b".
std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::string_view last_component(std::string_view path) {
  // The file name of a path as the walk builds it (never ends in "/" except the root).
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // For "/" alone the slash is at 0 and the name comes out empty.
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Follows links; a path that cannot be examined, such as a dangling link, counts as no directory.
bool stat_is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Device and inode together identify a directory whatever path led to it, which is how a link back
// to an ancestor is recognised.
bool chain_contains(const std::shared_ptr<const GlobWalk::Node>& chain, dev_t dev, ino_t ino) {
  for (const GlobWalk::Node* n = chain.get(); n != nullptr; n = n->parent.get()) {
    if (n->dev == static_cast<unsigned long long>(dev) && n->ino == static_cast<unsigned long long>(ino)) return true;
  }
  return false;
}

}  // namespace

std::string GlobPatternError::to_string() const {
  return "Pattern syntax error near position " + std::to_string(pos) + ": " + std::string(msg);
}

std::string GlobWalkError::to_string() const {
  return "attempting to read `" + path + "` resulted in an error: " + std::strerror(error) + " (os error " +
         std::to_string(error) + ")";
}

// Works on code points, so the positions in errors count characters, not bytes.
std::expected<GlobPattern, GlobPatternError> GlobPattern::compile(std::string_view pattern) {
  std::u32string chars;
  if (!decode_utf8(pattern, chars)) {
    // The callers hand over UTF-8 text; anything else cannot name a matchable path.
    chars.clear();
    for (unsigned char b : pattern) chars.push_back(b);
  }
  GlobPattern p;
  p.original_.assign(pattern);
  const std::size_t n = chars.size();
  std::size_t i = 0;
  auto parse_specs = [&](std::size_t from, std::size_t to) {
    std::vector<Spec> specs;
    std::size_t k = from;
    while (k < to) {
      // A range needs a character on both sides of the dash within the brackets. "a-c-" gives the
      // range a to c and then a literal "-". A reversed range such as "c-a" is accepted and
      // matches nothing.
      if (k + 3 <= to && chars[k + 1] == U'-') {
        specs.push_back({chars[k], chars[k + 2]});
        k += 3;
      } else {
        specs.push_back({chars[k], chars[k]});
        k += 1;
      }
    }
    return specs;
  };
  while (i < n) {
    char32_t c = chars[i];
    if (c == U'?') {
      p.has_metachars_ = true;
      p.tokens_.push_back({Kind::AnyChar});
      ++i;
    } else if (c == U'*') {
      p.has_metachars_ = true;
      std::size_t old = i;
      while (i < n && chars[i] == U'*') ++i;
      std::size_t count = i - old;
      if (count > 2) return std::unexpected(GlobPatternError{old + 2, kErrorWildcards});
      if (count == 2) {
        // i == 2 means the "**" opens the pattern; testing it first keeps the index of the
        // preceding character from going below 0. Elsewhere a "/" must stand before it.
        if (i == 2 || chars[i - count - 1] == U'/') {
          if (i < n && chars[i] == U'/') {
            ++i;
          } else if (i != n) {
            return std::unexpected(GlobPatternError{i, kErrorRecursive});
          }
        } else {
          return std::unexpected(GlobPatternError{old - 1, kErrorRecursive});
        }
        std::size_t len = p.tokens_.size();
        if (!(len > 1 && p.tokens_[len - 1].kind == Kind::AnyRecursive)) {
          p.recursive_ = true;
          p.tokens_.push_back({Kind::AnyRecursive});
        }
      } else {
        p.tokens_.push_back({Kind::AnySequence});
      }
    } else if (c == U'[') {
      p.has_metachars_ = true;
      // Four characters are the least a negated class can have. The search for "]" starts one past
      // the first member, so "[!]]" excludes "]". For "[!a-c]" at i = 0 the bracket is at 5, j is
      // 2, the members are characters 2 to 4 and i moves to 6.
      if (i + 4 <= n && chars[i + 1] == U'!') {
        auto it = std::find(chars.begin() + static_cast<std::ptrdiff_t>(i + 3), chars.end(), U']');
        if (it != chars.end()) {
          std::size_t j = static_cast<std::size_t>(it - chars.begin()) - (i + 3);
          p.tokens_.push_back({Kind::AnyExcept, 0, parse_specs(i + 2, i + 3 + j)});
          i += j + 4;
          continue;
        }
      } else if (i + 3 <= n && chars[i + 1] != U'!') {
        auto it = std::find(chars.begin() + static_cast<std::ptrdiff_t>(i + 2), chars.end(), U']');
        if (it != chars.end()) {
          std::size_t j = static_cast<std::size_t>(it - chars.begin()) - (i + 2);
          p.tokens_.push_back({Kind::AnyWithin, 0, parse_specs(i + 1, i + 2 + j)});
          i += j + 3;
          continue;
        }
      }
      return std::unexpected(GlobPatternError{i, kErrorRange});
    } else {
      p.tokens_.push_back({Kind::Char, c});
      ++i;
    }
  }
  return p;
}

// Matches the tokens from ti on against the text from si on, calling itself for the rest after
// each sequence token. SubMismatch tells the caller to try a longer sequence; EntireMismatch tells
// it to give up.
GlobPattern::Result GlobPattern::match_from(const std::u32string& s, std::size_t si, std::size_t ti) const {
  for (; ti < tokens_.size(); ++ti) {
    const Token& t = tokens_[ti];
    if (t.kind == Kind::AnySequence || t.kind == Kind::AnyRecursive) {
      // Try the empty match first, then every longer one; a mismatch of the whole remaining
      // pattern cannot be cured by a longer sequence, which keeps this polynomial.
      for (std::size_t k = si;; ++k) {
        if (t.kind == Kind::AnyRecursive && k > si && s[k - 1] != U'/') {
          if (k >= s.size()) break;
          continue;
        }
        Result r = match_from(s, k, ti + 1);
        if (r != Result::SubMismatch) return r;
        if (k >= s.size()) break;
      }
      return Result::SubMismatch;
    }
    // Text ran out with tokens left. A longer sequence before this point would leave even less
    // text, so the enclosing loops stop as well.
    if (si >= s.size()) return Result::EntireMismatch;
    char32_t c = s[si++];
    bool ok = false;
    switch (t.kind) {
      case Kind::AnyChar:
        ok = true;
        break;
      case Kind::Char:
        ok = c == t.c;
        break;
      case Kind::AnyWithin:
      case Kind::AnyExcept: {
        bool in = std::any_of(t.specs.begin(), t.specs.end(), [c](const Spec& sp) { return c >= sp.lo && c <= sp.hi; });
        ok = t.kind == Kind::AnyWithin ? in : !in;
        break;
      }
      default:
        break;
    }
    if (!ok) return Result::SubMismatch;
  }
  // Leftover text is a SubMismatch because an earlier sequence may still absorb it: "*b" on "abb"
  // fails here at k = 1 and matches at k = 2.
  return si == s.size() ? Result::Match : Result::SubMismatch;
}

bool GlobPattern::matches(std::string_view name) const {
  // Kept per thread to reuse its memory between calls.
  thread_local std::u32string buf;
  // A name that is not valid UTF-8 matches no pattern, "*" included.
  if (!decode_utf8(name, buf)) return false;
  return match_from(buf, 0, 0) == Result::Match;
}

std::expected<GlobWalk, GlobPatternError> GlobWalk::start(std::string_view pattern) {
  // Compiled whole first so that an error position refers to the full pattern. The pieces can
  // still fail by themselves: "[a/b]" is valid as a whole, but its piece "[a" is not.
  if (auto whole = GlobPattern::compile(pattern); !whole) return std::unexpected(whole.error());
  GlobWalk w;
  const std::size_t root_len = !pattern.empty() && pattern.front() == '/' ? 1 : 0;
  w.scope_ = root_len > 0 ? std::string(pattern.substr(0, root_len)) : std::string(".");
  std::string_view rest = pattern.substr(root_len);
  // Split at "/" dropping only a final empty piece.
  std::size_t pos = 0;
  // "a/b/" gives a and b, while "a//b" gives a, an empty piece and b. The empty piece turns "a"
  // into "a/", to which join adds no further slash.
  while (pos < rest.size()) {
    std::size_t slash = rest.find('/', pos);
    std::string_view comp = rest.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    auto compiled = GlobPattern::compile(comp);
    if (!compiled) return std::unexpected(compiled.error());
    w.patterns_.push_back(std::move(*compiled));
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  // True for "" and "/". With the empty component "/" yields the root itself, while "" yields
  // nothing because no path has an empty name.
  if (root_len == pattern.size()) {
    auto empty = GlobPattern::compile("");
    w.patterns_.push_back(std::move(*empty));
  }
  w.require_dir_ = !pattern.empty() && pattern.back() == '/';
  return w;
}

void GlobWalk::fill_todo(std::size_t idx, const std::string& path, bool is_dir,
                         const std::shared_ptr<const Node>& chain) {
  const GlobPattern& pattern = patterns_[idx];
  // Paths below the start directory are built without a leading "./".
  const bool curdir = path == ".";
  auto add = [&](std::string next_path, bool next_is_dir, const std::shared_ptr<const Node>& next_chain) {
    if (idx + 1 == patterns_.size()) {
      todo_.push_back(Todo{std::move(next_path), next_is_dir, kDone, next_chain, std::nullopt});
    } else {
      fill_todo(idx + 1, next_path, next_is_dir, next_chain);
    }
  };

  if (!pattern.has_metachars_) {
    const std::string& s = pattern.original_;
    const bool special = s == "." || s == "..";
    std::string next_path = curdir ? s : join(path, s);
    struct stat st {};
    bool exists = ::stat(next_path.c_str(), &st) == 0;
    bool next_is_dir = exists && S_ISDIR(st.st_mode);
    // A dangling link fails stat but still exists as an entry, so lstat decides; it then counts as
    // no directory.
    if (!exists) exists = ::lstat(next_path.c_str(), &st) == 0;
    // "." and ".." are accepted on the strength of `path` being a directory; other names must
    // exist.
    if ((special && is_dir) || (!special && exists)) add(std::move(next_path), next_is_dir, chain);
    return;
  }
  if (!is_dir) return;
  // Asked once per directory about to be read. Clearing the stack and setting stopped_ makes next
  // return nothing from then on.
  if (should_stop_ && should_stop_()) {
    stopped_ = true;
    todo_.clear();
    return;
  }

  // Opened before it is identified, so that fstat describes the very directory that is read
  // afterwards.
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    todo_.push_back(Todo{{}, false, 0, nullptr, GlobWalkError{path, errno}});
    return;
  }
  struct stat self {};
  if (::fstat(fd.get(), &self) != 0) {
    todo_.push_back(Todo{{}, false, 0, nullptr, GlobWalkError{path, errno}});
    return;
  }
  if (pattern.recursive_ && chain_contains(chain, self.st_dev, self.st_ino)) {
    // A link back to a directory this "**" already came through: going in again would loop.
    return;
  }
  auto dir = base::DirStream::adopt(std::move(fd));
  if (!dir) {
    todo_.push_back(Todo{{}, false, 0, nullptr, GlobWalkError{path, dir.error().value()}});
    return;
  }
  // The children share this node, and its link to the parent chain keeps the ancestors alive for
  // as long as a queued entry needs them.
  auto here = std::make_shared<const Node>(
      Node{static_cast<unsigned long long>(self.st_dev), static_cast<unsigned long long>(self.st_ino), chain});
  struct Child {
    std::string name;
    unsigned char type;
  };
  std::vector<Child> children;
  int read_error = 0;
  for (;;) {
    const dirent* e = dir->next();
    if (e == nullptr) {
      // Null stands for both the end and a failure; errno must be read at once to tell them apart.
      read_error = errno;
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    children.push_back({std::string(name), e->d_type});
  }
  dir->reset();
  // After a failed read the names collected so far are dropped and the error alone is queued.
  if (read_error != 0) {
    todo_.push_back(Todo{{}, false, 0, nullptr, GlobWalkError{path, read_error}});
    return;
  }
  // Pushed in descending order so that the stack pops them ascending.
  std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.name > b.name; });
  todo_.reserve(todo_.size() + children.size());
  for (auto& c : children) {
    std::string child_path = curdir ? c.name : join(path, c.name);
    bool child_dir;
    // The type from the directory entry saves a stat per child. Links need stat to see their
    // target, and DT_UNKNOWN, which some file systems report, is settled by lstat first.
    if (c.type == DT_DIR) {
      child_dir = true;
    } else if (c.type == DT_LNK || c.type == DT_UNKNOWN) {
      struct stat st {};
      if (c.type == DT_UNKNOWN && ::lstat(child_path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        child_dir = S_ISDIR(st.st_mode);
      } else {
        child_dir = stat_is_dir(child_path);
      }
    } else {
      child_dir = false;
    }
    // Keeps the same idx because the name has not been tested yet; next does that when it pops the
    // entry.
    todo_.push_back(Todo{std::move(child_path), child_dir, idx, here, std::nullopt});
  }
  // "." and ".." were skipped while reading, so a pattern such as ".*" gets them here. One that
  // starts with a wildcard does not produce them.
  if (!pattern.tokens_.empty() && pattern.tokens_[0].kind == GlobPattern::Kind::Char && pattern.tokens_[0].c == U'.') {
    for (std::string_view special : {".", ".."}) {
      if (pattern.matches(special)) {
        std::string p = join(path, special);
        bool d = stat_is_dir(p);
        add(std::move(p), d, here);
      }
    }
  }
}

std::optional<GlobWalk::Item> GlobWalk::next() {
  // The first call seeds the stack, so start itself touches no files.
  if (scope_) {
    std::string scope = std::move(*scope_);
    scope_.reset();
    if (!patterns_.empty()) fill_todo(0, scope, stat_is_dir(scope), nullptr);
  }
  for (;;) {
    if (stopped_ || patterns_.empty() || todo_.empty()) return std::nullopt;
    Todo item = std::move(todo_.back());
    todo_.pop_back();
    // An error is one item of the walk; the following call carries on with the rest of the stack.
    if (item.error) return Item(std::unexpected(std::move(*item.error)));
    std::size_t idx = item.idx;
    if (idx == kDone) {
      if (require_dir_ && !item.is_dir) continue;
      return Item(std::move(item.path));
    }
    // Adjacent "**" components act as one. A directory has its children queued under the same
    // "**", so the descent continues, and is then tested against the component after it, which
    // lets "**" stand for no directory at all. When "**" comes last, directories are returned and
    // other entries are skipped.
    if (patterns_[idx].recursive_) {
      std::size_t next = idx;
      while (next + 1 < patterns_.size() && patterns_[next + 1].recursive_) ++next;
      if (item.is_dir) {
        fill_todo(next, item.path, true, item.chain);
        if (stopped_) return std::nullopt;
        // The children are already on the stack, so a directory is returned before what lies below
        // it.
        if (next == patterns_.size() - 1) return Item(std::move(item.path));
        idx = next + 1;
      } else if (next == patterns_.size() - 1) {
        continue;
      } else {
        idx = next + 1;
      }
    }
    if (patterns_[idx].matches(last_component(item.path))) {
      if (idx == patterns_.size() - 1) {
        if (!require_dir_ || item.is_dir) return Item(std::move(item.path));
      } else {
        // Not the last component, so the search goes on below this path; fill_todo finds nothing
        // there if it is no directory.
        fill_todo(idx + 1, item.path, item.is_dir, item.chain);
      }
    }
  }
}

}  // namespace quorvane::tools::util
