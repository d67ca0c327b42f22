/*
 * Pins the path-derived keys to fixed digests and checks which spellings share one. The workspace
 * key names a directory on disk, so a changed digest would point to another directory than before.
 * The last two tests cover path resolution against real files and the rule for turn ids.
 */
#include "tools/backup/path_key.hpp"
#include "tools/backup/backup_manager.hpp"
#include "tools/backup/test_support.hpp"

#include <gtest/gtest.h>

namespace quorvane::tools::backup {
namespace {

using testing::TempDir;

TEST(WorkspaceKey, SeparatorsAndCurrentDirDoNotCountButParentDirDoes) {
  EXPECT_EQ(workspace_key("/tmp/ws"), "107f7365b4e8a98d");
  // These spellings add just empty components or a "." after a slash, which reach neither the
  // hashed bytes nor the length counter.
  for (const char* same : {"/tmp/ws/", "/tmp/./ws", "/tmp//ws", "//tmp/ws/.", "/tmp/ws/./"}) {
    EXPECT_EQ(workspace_key(same), "107f7365b4e8a98d") << same;
  }
  EXPECT_NE(workspace_key("/tmp/../tmp/ws"), "107f7365b4e8a98d");
  // A leading "." of a relative path is a component; "tmp/ws" and "./tmp/ws" differ.
  EXPECT_NE(workspace_key("./tmp/ws"), workspace_key("tmp/ws"));
  // Components are not simply concatenated: /tm/pws and /tmp/ws differ.
  EXPECT_NE(workspace_key("/tm/pws"), workspace_key("/tmp/ws"));
  EXPECT_EQ(workspace_key("/x").size(), 16u);
}

TEST(PathHash, VectorsAndCaseFolding) {
  EXPECT_EQ(path_hash("abc"), "ef09e0f4895a251d");
  EXPECT_EQ(path_hash("/tmp/abc.txt"), "1130a1cd65193a5d");
  EXPECT_EQ(path_hash("/TMP/ABC.TXT"), "1130a1cd65193a5d");
}

TEST(PathKey, FoldsCaseOnlyForCaseInsensitiveVolumes) {
  EXPECT_EQ(PathKey("/A/b.TXT", true), PathKey("/a/B.txt", true));
  EXPECT_EQ(PathKey("/A/b.TXT", true).text(), "/a/b.txt");
  EXPECT_NE(PathKey("/A/b.TXT", false), PathKey("/a/B.txt", false));
  EXPECT_EQ(PathKey("/A/b.TXT", false).text(), "/A/b.TXT");
  // Full Unicode lower-casing, not ASCII only.
  EXPECT_EQ(PathKey("/\xC3\x84", true), PathKey("/\xC3\xA4", true));
}

TEST(PathText, InvalidUtf8IsReplaced) {
  // The literal is split because "b" is a hex digit and would be read as part of the \xFF escape.
  EXPECT_EQ(path_text(std::filesystem::path("/a\xFF"
                                            "b")),
            "/a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(path_text(std::filesystem::path("/ok/\xC3\xA9")), "/ok/\xC3\xA9");
}

TEST(CanonicalizeOrNormalize, ResolvesExistingPathsAndLeavesOthersAsGiven) {
  TempDir tmp;
  // The temporary directory may itself lie behind a link, so the expected paths start from its
  // canonical form.
  const auto real = std::filesystem::canonical(tmp.path());
  testing::write_file(real / "dir" / "f.txt", "x");
  std::filesystem::create_directory_symlink(real / "dir", real / "link");
  EXPECT_EQ(canonicalize_or_normalize(real / "link" / "." / "f.txt"), real / "dir" / "f.txt");
  EXPECT_EQ(canonicalize_or_normalize(real / "dir" / ".." / "dir" / "f.txt"), real / "dir" / "f.txt");
  const std::filesystem::path missing = real / "link" / ".." / "nope.txt";
  // Compared as native strings, since path equality goes by components and would overlook a
  // doubled slash.
  EXPECT_EQ(canonicalize_or_normalize(missing).native(), missing.native());
}

TEST(TurnId, OnlySinglePathComponentsAreValid) {
  for (const char* ok : {"1", "10", "turn", "a.b", "..a", "...", "  "}) EXPECT_TRUE(is_valid_turn_id(ok)) << ok;
  // The explicit length 3 keeps the NUL inside the last id; without it the string would end after
  // "a".
  for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("../x"), std::string("a/b"),
                          std::string("/abs"), std::string("a\\b"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(is_valid_turn_id(bad)) << bad;
  }
}

}  // namespace
}  // namespace quorvane::tools::backup
