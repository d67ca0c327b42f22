/*
 * Brings file paths into one comparable form and expands the placeholders of rule patterns.
 * normalize_for_matching joins a relative path onto a base, resolves it through the file system
 * and lower-cases it, falling back on normalize_lexically when it cannot be resolved. Patterns
 * take the other route: expand_workspace passes the directory through escape_glob, so that the
 * inserted text has no glob meaning.
 */
#include "tools/policy/path.hpp"

#include <system_error>
#include <vector>

#include "base/fs.hpp"
#include "base/unicode.hpp"

namespace quorvane::tools::policy::path {

namespace fs = std::filesystem;

// For "/w/a/./b/../c" root becomes "/", kept grows to w, a, b, loses b at ".." and gains c, giving
// "/w/a/c". Links on disk play no part.
fs::path normalize_lexically(const fs::path& path) {
  std::vector<fs::path> kept;
  fs::path root;
  for (const auto& part : path) {
    const auto& s = part.native();
    if (part == path.root_name() && !path.root_name().empty() && kept.empty() && root.empty()) {
      root /= part;
      continue;
    }
    if (s == "/" || (part == path.root_directory() && !s.empty() && kept.empty())) {
      root /= part;
      continue;
    }
    // A trailing separator yields an empty last element, which is dropped here.
    if (s.empty() || s == ".") continue;
    if (s == "..") {
      if (!kept.empty() && kept.back().native() != "..") kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  fs::path out = root;
  for (const auto& part : kept) out /= part;
  return out;
}

std::string normalize_for_matching(std::string_view path, const fs::path& base) {
  fs::path given{std::string(path)};
  fs::path joined = given.is_absolute() ? given : base / given;

  // The path that a write or a read really reaches: links followed to the end, the last
  // component's chain included even when it dangles, as the write itself resolves it.
  auto really = base::fs::resolve_links(joined);
  fs::path resolved = really ? std::move(*really) : normalize_lexically(joined);

  // Lower-casing comes last, since the lookup above needs the original spelling on a
  // case-sensitive file system.
  return base::unicode::to_lower(base::unicode::from_utf8_lossy(resolved.native()));
}

bool path_starts_with(std::string_view path, std::string_view root) {
  auto components = [](std::string_view s) {
    std::vector<std::string_view> out;
    // The leading slash counts as a component, so "/w" is not below "w". A root without
    // components, such as an empty one, accepts every path.
    if (s.starts_with('/')) out.emplace_back("/");
    std::size_t i = 0;
    while (i < s.size()) {
      while (i < s.size() && s[i] == '/') ++i;
      std::size_t j = i;
      while (j < s.size() && s[j] != '/') ++j;
      if (j > i) {
        std::string_view c = s.substr(i, j - i);
        if (c != ".") out.push_back(c);
      }
      i = j;
    }
    return out;
  };
  auto p = components(path);
  auto r = components(root);
  if (r.size() > p.size()) return false;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (p[i] != r[i]) return false;
  }
  return true;
}

std::string expand_tilde(std::string_view pattern) {
  if (!pattern.starts_with('~')) return std::string(pattern);
  auto home = base::fs::env_var("HOME");
  if (!home) home = base::fs::env_var("USERPROFILE");
  if (!home) return std::string(pattern);
  return *home + std::string(pattern.substr(1));
}

std::string escape_glob(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '*':
      case '?':
      case '[':
      case ']':
      case '{':
      case '}':
      case ',':
      case '\\':
        out += '\\';
        break;
      default:
        break;
    }
    out += c;
  }
  return out;
}

std::string expand_workspace(std::string_view pattern, const fs::path& workspace) {
  std::string dir = workspace.native();
  while (dir.size() > 1 && dir.ends_with('/')) dir.pop_back();
  // A pattern "${workspace}/**" for the root directory must read "/**", not "//**".
  std::string replacement = escape_glob(dir == "/" ? std::string() : dir);
  static constexpr std::string_view kVar = "${workspace}";
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    // The search resumes in the pattern behind the placeholder, not in the inserted text, so a
    // directory whose own name contains "${workspace}" is not expanded again.
    std::size_t hit = pattern.find(kVar, pos);
    if (hit == std::string_view::npos) break;
    out.append(pattern.substr(pos, hit - pos));
    out += replacement;
    pos = hit + kVar.size();
  }
  out.append(pattern.substr(pos));
  return out;
}

}  // namespace quorvane::tools::policy::path
