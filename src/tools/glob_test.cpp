/*
 * Runs GlobTool on small temporary trees and compares its text with exact expected output. The
 * cases cover matching and order, the cap of 200, parameter and pattern errors, an unreadable
 * directory and a cancelled token. Each test builds its own tree, and expected paths are put
 * together from that tree's absolute path.
 */
#include "tools/glob.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tools/tool_testutil.hpp"

namespace quorvane::tools {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::text_of;

TEST(GlobTool, MatchesSortedAbsolutePaths) {
  TempDir dir;
  const std::string w = dir.str();
  for (const char* f :
       {"b.ts", "a.ts", "sub/c.ts", "src/x.md", "src/inner/y.md", ".git/HEAD", "node_modules/m/i.js", "z.js"}) {
    dir.write(f, "");
  }
  GlobTool tool(dir.path());
  struct Case {
    json params;
    std::string text;
  };
  // The rows pin down these rules: "*" stays within one path component but also returns
  // directories and dot names; a relative path is taken from the working directory; an absolute
  // pattern overrides even a nonexistent path; a missing directory gives no matches, not an error.
  const Case cases[] = {
      {{{"pattern", "**/*.ts"}}, w + "/a.ts\n" + w + "/b.ts\n" + w + "/sub/c.ts"},
      {{{"pattern", "src/*"}}, w + "/src/inner\n" + w + "/src/x.md"},
      {{{"pattern", "*"}},
       w + "/.git\n" + w + "/a.ts\n" + w + "/b.ts\n" + w + "/node_modules\n" + w + "/src\n" + w + "/sub\n" + w +
           "/z.js"},
      {{{"pattern", "**/*.js"}}, w + "/node_modules/m/i.js\n" + w + "/z.js"},
      {{{"pattern", "*.md"}, {"path", "src"}}, w + "/src/x.md"},
      {{{"pattern", "*.md"}, {"path", w + "/src/inner"}}, w + "/src/inner/y.md"},
      {{{"pattern", w + "/sub/*.ts"}, {"path", "/nonexistent"}}, w + "/sub/c.ts"},
      {{{"pattern", "*.nothing"}}, "No files matched the pattern."},
      {{{"pattern", "*.md"}, {"path", "missing"}}, "No files matched the pattern."},
  };
  for (const auto& c : cases) {
    auto r = testing::run(tool, c.params);
    SCOPED_TRACE(c.params.dump());
    EXPECT_FALSE(r.is_error);
    EXPECT_EQ(text_of(r), c.text);
  }
}

TEST(GlobTool, CapsAt200) {
  TempDir dir;
  for (int i = 0; i < 250; ++i) dir.write(fmt::format("f{:03}.txt", i), "");
  auto text = text_of(testing::run(GlobTool(dir.path()), {{"pattern", "*.txt"}}));
  // 200 paths have 199 newlines between them, and the two before the note make 201.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 201);
  EXPECT_TRUE(text.starts_with(dir.str() + "/f000.txt\n"));
  EXPECT_TRUE(text.ends_with("/f199.txt\n\n[Results truncated at 200 files]"));
  // Exactly 200 matches also carry the note, since the walk stops at the cap without looking for
  // another.
  TempDir exact;
  for (int i = 0; i < 200; ++i) exact.write(fmt::format("f{:03}.txt", i), "");
  EXPECT_TRUE(text_of(testing::run(GlobTool(exact.path()), {{"pattern", "*.txt"}}))
                  .ends_with("\n\n[Results truncated at 200 files]"));
}

TEST(GlobTool, Errors) {
  TempDir dir;
  GlobTool tool(dir.path());
  EXPECT_EQ(text_of(testing::run(tool, json::object())), "Missing required parameter: pattern");
  // A value of the wrong type is reported just like an absent one.
  EXPECT_EQ(text_of(testing::run(tool, {{"pattern", 3}})), "Missing required parameter: pattern");
  // Positions count characters of the whole pattern text, the base directory included.
  auto r = testing::run(tool, {{"pattern", "a***b"}});
  EXPECT_TRUE(r.is_error);
  // The third star is at index 3 of "a***b"; the directory's length and one slash come before it.
  EXPECT_EQ(text_of(r), fmt::format("Error: Pattern syntax error near position {}: wildcards are either regular `*` "
                                    "or recursive `**`",
                                    dir.str().size() + 1 + 3));
  EXPECT_TRUE(text_of(testing::run(tool, {{"pattern", "x/**y"}}))
                  .ends_with("recursive wildcards must form a single path component"));
  EXPECT_TRUE(text_of(testing::run(tool, {{"pattern", "[ab"}})).ends_with(": invalid range pattern"));
  // A directory whose own name holds "[" is part of the pattern.
  std::filesystem::create_directory(dir / "br[ket");
  EXPECT_TRUE(testing::run(GlobTool(dir / "br[ket"), {{"pattern", "*"}}).is_error);
}

TEST(GlobTool, UnreadableDirectoryFailsTheCall) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  TempDir dir;
  dir.write("a.ts", "");
  dir.write("locked/b.ts", "");
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::none);
  auto r = testing::run(GlobTool(dir.path()), {{"pattern", "**/*.ts"}});
  // Access is given back before the checks, so that the directory can be read and emptied again.
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_all);
  EXPECT_TRUE(r.is_error);
  // a.ts matches, yet only the error is returned.
  EXPECT_EQ(text_of(r), "Error: attempting to read `" + (dir / "locked").string() +
                            "` resulted in an error: Permission denied (os error 13)");
}

TEST(GlobTool, CancelledWalkIsAborted) {
  TempDir dir;
  dir.write("a/b.txt", "");
  base::CancellationToken token;
  // Cancelling before the call keeps the test independent of how fast the walk is.
  token.cancel();
  auto r = GlobTool(dir.path()).execute({{"pattern", "**/*.txt"}}, token, nullptr);
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(text_of(r), "Aborted");
}

}  // namespace
}  // namespace quorvane::tools
