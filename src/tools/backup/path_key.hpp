// Identities derived from paths: the workspace key, the backup key of a file and the name of its
// kept copy.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace quorvane::tools::backup {

// 16 lowercase hex digits naming a workspace's backup directory. Computed from the path as given
// (not canonicalised): empty components and "." after a "/" do not count, so "/tmp/ws", "/tmp/ws/" and
// "/tmp/./ws" share a key while "/tmp/../tmp/ws" does not.
std::string workspace_key(const std::filesystem::path& workspace);

// The path's text with invalid UTF-8 replaced by U+FFFD; the form under which paths are recorded.
std::string path_text(const std::filesystem::path& path);

// The path text lower-cased with the full Unicode lower-case mapping.
std::string fold_case(const std::string& text);

// Identity of a file in the backup records. On a case-insensitive volume the text is case-folded,
// so that "/A/b.TXT" and "/a/B.txt" are one key; on a case-sensitive volume such names are two files and
// two keys.
class PathKey {
 public:
  PathKey(const std::filesystem::path& path, bool case_insensitive);

  const std::string& text() const noexcept { return text_; }
  bool operator==(const PathKey& other) const noexcept { return text_ == other.text_; }

 private:
  std::string text_;
};

struct PathKeyHash {
  std::size_t operator()(const PathKey& key) const noexcept;
};

// Name stem of a file's kept copy: SipHash-1-3 (zero key) of the case-folded path text followed by one
// 0xFF byte, in lowercase hex without leading zeros. Takes any path; does not resolve it.
std::string path_hash(const std::filesystem::path& path);

// The canonical absolute form of the path when the file system can resolve it, else the path unchanged.
std::filesystem::path canonicalize_or_normalize(const std::filesystem::path& path);

// Whether names on the volume holding `dir` are compared without regard to case.
bool volume_is_case_insensitive(const std::filesystem::path& dir);

}  // namespace quorvane::tools::backup
