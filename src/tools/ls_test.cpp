/*
 * Runs the tool on temporary directories and compares the text it returns, covering order, path
 * errors, both limits and cancellation. Most tests go through `testing::run` with JSON parameters;
 * the cancellation test calls `execute` and `list_directory` itself because it has to pass in a
 * token.
 */
#include "tools/ls.hpp"

#include <gtest/gtest.h>

#include "tools/tool_testutil.hpp"

namespace quorvane::tools {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::text_of;

// Pads to three digits so that the sorted order is also the numeric order: 7 gives "f007". The
// number must lie between 0 and 999, since a fourth digit would make the unsigned subtraction
// wrap.
std::string fmt_name(int i) {
  std::string digits = std::to_string(i);
  return "f" + std::string(3 - digits.size(), '0') + digits;
}

TEST(LsTool, OrderByLowerCaseThenBytes) {
  TempDir dir;
  for (const char* n : {"b", "A", "a", "B", ".env", "_x", "src.txt"}) dir.write(n, "");
  std::filesystem::create_directory(dir / "src");
  std::filesystem::create_directory(dir / "Zdir");
  std::filesystem::create_directory_symlink(dir / "src", dir / "link");
  dir.write("\xC3\x89t\xC3\xA9", "");  // Été sorts with its lower-case form été, after every ASCII letter
  LsTool tool(dir.path());
  auto r = testing::run(tool, json::object());
  EXPECT_FALSE(r.is_error);
  // "_x" precedes "A" only because the keys are lower case: "_" is 0x5F, between "A" (0x41) and
  // "a" (0x61). The symbolic link has no slash although it points to a directory.
  EXPECT_EQ(text_of(r), ".env\n_x\nA\na\nB\nb\nlink\nsrc/\nsrc.txt\nZdir/\n\xC3\x89t\xC3\xA9");
}

TEST(LsTool, PathsAndErrors) {
  TempDir dir;
  dir.write("sub/f", "");
  dir.write("file", "");
  std::filesystem::create_directory(dir / "empty");
  std::filesystem::create_directory_symlink(dir / "sub", dir / "tosub");
  std::filesystem::create_symlink(dir / "gone", dir / "broken");
  LsTool tool(dir.path());
  EXPECT_EQ(text_of(testing::run(tool, {{"path", "sub"}})), "f");
  // A link given as the path is followed, whereas the same link as an entry is shown without a
  // slash, as the last check of this test expects.
  EXPECT_EQ(text_of(testing::run(tool, {{"path", (dir / "tosub").string()}})), "f");
  auto empty = testing::run(tool, {{"path", "empty"}});
  EXPECT_FALSE(empty.is_error);
  EXPECT_EQ(text_of(empty), "(empty directory)");
  struct Case {
    const char* path;
    std::string text;
  };
  const Case cases[] = {
      {"file", "Not a directory: " + (dir / "file").string()},
      {"missing", "Path not found: " + (dir / "missing").string()},
      {"broken", "Path not found: " + (dir / "broken").string()},
  };
  for (const auto& c : cases) {
    auto r = testing::run(tool, {{"path", c.path}});
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(text_of(r), c.text);
  }
  // A "path" of another type lists the working directory.
  EXPECT_EQ(text_of(testing::run(tool, {{"path", 7}})), "broken\nempty/\nfile\nsub/\ntosub");
}

TEST(LsTool, EntryLimit) {
  TempDir dir;
  for (int i = 0; i < 12; ++i) dir.write(fmt_name(i), "");
  LsTool tool(dir.path());
  struct Case {
    json limit;
    std::size_t lines;
    std::string note;
  };
  // Zero is raised to 1, and 12 equals the number of files, so nothing is left out and no note
  // appears. The values after it, 10.0 among them, are not taken as counts and fall back to the
  // default of 500, which shows all 12 files.
  const Case cases[] = {
      {0, 1, "\n\n[1 entries limit reached. Use limit=2 for more]"},
      {5, 5, "\n\n[5 entries limit reached. Use limit=10 for more]"},
      {12, 12, ""},
      {-3, 12, ""},
      {2.5, 12, ""},
      {10.0, 12, ""},
      {"10", 12, ""},
      {true, 12, ""},
  };
  for (const auto& c : cases) {
    auto text = text_of(testing::run(tool, {{"limit", c.limit}}));
    SCOPED_TRACE(c.limit.dump());
    // The note is cut off first so that its own newlines are not counted. The last name has no
    // newline after it, so 12 names give 11 newlines, hence the + 1 below.
    std::string body = c.note.empty() ? text : text.substr(0, text.size() - c.note.size());
    if (!c.note.empty()) {
      EXPECT_TRUE(text.ends_with(c.note)) << text;
    }
    EXPECT_EQ(static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n')) + 1, c.lines);
    EXPECT_TRUE(body.starts_with("f000\n") || c.lines == 1);
  }
}

TEST(LsTool, ByteBudget) {
  TempDir dir;
  const std::string pad(200, 'n');
  for (int i = 0; i < 300; ++i) dir.write(fmt_name(i) + pad, "");
  auto text = text_of(testing::run(LsTool(dir.path()), json::object()));
  // Each line is 204 bytes plus a newline: 249 lines fit in 51200 bytes.
  EXPECT_TRUE(text.ends_with(fmt_name(248) + pad + "\n\n[50KB limit reached]")) << text.substr(text.size() - 100);
  // Both limits apply: 260 of the 300 files are kept, and their 260 * 205 - 1 = 53299 bytes still
  // exceed 51200.
  auto both = text_of(testing::run(LsTool(dir.path()), {{"limit", 260}}));
  EXPECT_TRUE(both.ends_with("\n\n[260 entries limit reached. Use limit=520 for more. 50KB limit reached]"));
}

TEST(LsTool, CancelledListingIsAborted) {
  TempDir dir;
  dir.write("a", "");
  base::CancellationToken token;
  // Cancelling before the call makes the outcome independent of timing, as the first poll in the
  // read loop already sees it.
  token.cancel();
  auto r = LsTool(dir.path()).execute(json::object(), token, nullptr);
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(text_of(r), "Aborted");
  auto direct = ls::list_directory(dir.path(), 10, token);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error(), "Aborted");
}

}  // namespace
}  // namespace quorvane::tools
