#pragma once
// Path forms used by the permission checks: the comparable form of a file path and the two expansions
// of rule patterns ("~" and "${workspace}").

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::tools::policy::path {

// The comparable form of `path`: joined onto `base` unless absolute, resolved through the file system
// to the path an access really reaches (`base::fs::resolve_links`: every symbolic link followed, the
// last component's chain too even when it dangles, names that do not exist kept; a path that cannot
// be resolved, such as a link loop, is normalised lexically: "." dropped, ".." removes a preceding
// plain name or disappears), invalid UTF-8 replaced by U+FFFD and lower-cased with full Unicode
// lower-casing. Never fails; reads the file system.
std::string normalize_for_matching(std::string_view path, const std::filesystem::path& base);

// The components of `path` rebuilt with "." dropped and ".." removing a preceding plain name (a ".."
// with nothing to remove disappears). Pure.
std::filesystem::path normalize_lexically(const std::filesystem::path& path);

// Whether `path` equals `root` or lies below it, comparing component by component ("/w/ab" is not
// below "/w/a"; doubled or trailing separators make no difference). Both are taken as given.
bool path_starts_with(std::string_view path, std::string_view root);

// "~" at the start of the pattern replaced by the home directory ($HOME, else $USERPROFILE); the
// pattern unchanged when it does not begin with "~" or neither variable is set.
std::string expand_tilde(std::string_view pattern);

// Every "${workspace}" replaced by the workspace directory, its glob characters escaped so that the
// directory is matched literally, and without a trailing separator (so "${workspace}/**" never
// contains "//").
std::string expand_workspace(std::string_view pattern, const std::filesystem::path& workspace);

// `text` with the glob characters * ? [ ] { } , \ escaped by a backslash.
std::string escape_glob(std::string_view text);

}  // namespace quorvane::tools::policy::path
