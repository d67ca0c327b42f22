/*
 * Runs ReadTool against real files in a temporary directory and compares the exact text it
 * returns, including padding, notes and error messages. lines_file produces numbered input and
 * shown builds the matching expected output, so a wrong offset shows up as a wrong number. The
 * cases cover parameter coercion, file ends, clipping, the byte budget, size caps, special files
 * and path errors.
 */
#include "tools/read.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tools/tool_testutil.hpp"

namespace quorvane::tools {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::text_of;

// Each line ends in a newline, so the file has exactly n lines and line i reads prefix plus i.
std::string lines_file(int n, const std::string& prefix = "l") {
  std::string out;
  for (int i = 1; i <= n; ++i) out += prefix + std::to_string(i) + "\n";
  return out;
}

// Leaves out the final newline, as the tool does: shown(10, 11) is "    10\tl10\n    11\tl11".
std::string shown(int from, int to, const std::string& prefix = "l") {
  std::string out;
  for (int i = from; i <= to; ++i) {
    if (i != from) out += "\n";
    out += fmt::format("{:>6}\t{}{}", i, prefix, i);
  }
  return out;
}

class ReadToolTest : public ::testing::Test {
 protected:
  // The tool's working directory is the temporary one, so bare file names in the tests resolve
  // there.
  ToolResult run(json params) { return testing::run(ReadTool(dir.path()), std::move(params)); }
  TempDir dir;
};

TEST_F(ReadToolTest, SmallFileWithDefaults) {
  dir.write("ab.txt", "a\nb\n");
  auto r = run({{"file_path", "ab.txt"}});
  EXPECT_FALSE(r.is_error);
  EXPECT_EQ(text_of(r), "     1\ta\n     2\tb");
  // Only the line feed splits lines; the carriage return stays part of the shown line. This read
  // also uses an absolute path.
  dir.write("crlf.txt", "a\r\nb\r\n");
  EXPECT_EQ(text_of(run({{"file_path", (dir / "crlf.txt").string()}})), "     1\ta\r\n     2\tb\r");
}

TEST_F(ReadToolTest, OffsetAndLimitCoercion) {
  dir.write("f.txt", lines_file(950));
  struct Case {
    json offset, limit;
    int first, last;
  };
  const Case cases[] = {
      {json(), json(), 1, 200}, {0, json(), 1, 200},    {5.0, json(), 1, 200}, {"5", json(), 1, 200},
      {-3, json(), 1, 200},     {5, json(), 5, 204},    {json(), 0, 1, 1},     {json(), 1000, 1, 400},
      {json(), 2.5, 1, 200},    {json(), "10", 1, 200}, {900, 100, 900, 950},
  };
  for (const auto& c : cases) {
    json params = {{"file_path", "f.txt"}};
    if (!c.offset.is_null()) params["offset"] = c.offset;
    if (!c.limit.is_null()) params["limit"] = c.limit;
    auto text = text_of(run(params));
    SCOPED_TRACE(params.dump());
    EXPECT_TRUE(text.starts_with(shown(c.first, c.first))) << text.substr(0, 40);
    EXPECT_NE(text.find(shown(c.last, c.last)), std::string::npos);
    // The number after the last expected line must not appear as a line prefix, which catches a
    // range that runs one too far.
    EXPECT_EQ(text.find(fmt::format("{:>6}\t", c.last + 1)), std::string::npos);
  }
  EXPECT_EQ(text_of(run({{"file_path", "f.txt"}})),
            shown(1, 200) + "\n\n[showing lines 1-200 of 950. Use offset=201 limit=200 to continue]");
  // The read itself goes up to 400 lines, but the suggested next limit stays at 200.
  EXPECT_EQ(text_of(run({{"file_path", "f.txt"}, {"limit", 1000}})),
            shown(1, 400) + "\n\n[showing lines 1-400 of 950. Use offset=401 limit=200 to continue]");
  EXPECT_EQ(text_of(run({{"file_path", "f.txt"}, {"offset", 10}, {"limit", 5}})),
            shown(10, 14) + "\n\n[showing lines 10-14 of 950. Use offset=15 limit=5 to continue]");
}

TEST_F(ReadToolTest, OffsetsAtAndPastTheEnd) {
  dir.write("empty.txt", "");
  // No final newline here, yet l3 counts as the third line: offset 3 works and offset 4 is past
  // the end.
  dir.write("three.txt", "l1\nl2\nl3");
  auto empty = run({{"file_path", "empty.txt"}});
  EXPECT_FALSE(empty.is_error);
  EXPECT_EQ(text_of(empty), "");
  auto r = run({{"file_path", "empty.txt"}, {"offset", 2}});
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(text_of(r), "Error: offset 2 exceeds file length 0.");
  EXPECT_EQ(text_of(run({{"file_path", "three.txt"}, {"offset", 4}})), "Error: offset 4 exceeds file length 3.");
  EXPECT_EQ(text_of(run({{"file_path", "three.txt"}, {"offset", 3}})), shown(3, 3));
}

TEST_F(ReadToolTest, LongLinesAreClipped) {
  std::string exact(1000, 'x');
  // 700 + 1 + 300 = 1001 characters, one over the limit, so exactly the "m" in the middle is
  // replaced by the marker. The 1000-character line above stays whole.
  std::string longer = std::string(700, 'a') + std::string(1, 'm') + std::string(300, 'z');
  dir.write("long.txt", exact + "\n" + longer + "\n");
  auto text = text_of(run({{"file_path", "long.txt"}}));
  EXPECT_EQ(text, "     1\t" + exact + "\n     2\t" + std::string(700, 'a') + " \u2026[line clipped]\u2026 " +
                      std::string(300, 'z') + "\n\n[1 long line(s) clipped to 1000 chars each]");
  // Characters, not bytes: 1000 two-byte characters stay whole.
  std::string wide;
  for (int i = 0; i < 1000; ++i) wide += "\u00e9";
  dir.write("wide.txt", wide);
  EXPECT_EQ(text_of(run({{"file_path", "wide.txt"}})), "     1\t" + wide);
}

TEST_F(ReadToolTest, ByteBudgetCapsOutput) {
  std::string data;
  // The default 200 lines would take 200 * 97 + 199 = 19599 bytes, so the byte budget ends the
  // output before the line limit does.
  for (int i = 1; i <= 950; ++i) data += std::string(90, 'q') + "\n";
  dir.write("wide.txt", data);
  auto text = text_of(run({{"file_path", "wide.txt"}}));
  // Each shown line is 6 + 1 + 90 = 97 bytes plus a newline: 167 lines fit in 16384 bytes.
  EXPECT_TRUE(
      text.ends_with("\n\n[showing lines 1-167 of 950. Use offset=168 limit=200 to continue. "
                     "output capped at 16KB. Narrow the range or read the next slice]"))
      << text.substr(text.size() - 200);
}

TEST_F(ReadToolTest, SizeCapAndGuidanceDocuments) {
  // One byte over the 8388608 cap. The newlines keep each line at 100 characters or fewer, so no
  // clipping note joins the expected text.
  std::string big(8388609, 'a');
  for (std::size_t i = 100; i < big.size(); i += 100) big[i] = '\n';
  dir.write("big.txt", big);
  dir.write("AGENTS.md", big);
  dir.write("exact.txt", big.substr(0, 8388608));
  // Sizes are divided by 1024 as integers, so the file that is one byte too large also prints as
  // 8192KB.
  EXPECT_EQ(text_of(run({{"file_path", "big.txt"}})), "Error: File too large (8192KB). Max: 8192KB.");
  EXPECT_FALSE(run({{"file_path", "exact.txt"}}).is_error);
  // 400 lines of about 106 bytes far exceed 16384, so the output is capped, but a guidance
  // document gets only the cap note and no hint.
  auto agents = run({{"file_path", "AGENTS.md"}, {"limit", 400}});
  EXPECT_FALSE(agents.is_error);
  auto text = text_of(agents);
  EXPECT_TRUE(text.ends_with("[output capped at 16KB. Narrow the range or read the next slice]"))
      << text.substr(text.size() - 100);
  EXPECT_EQ(text.find("showing lines"), std::string::npos);

  // Guidance documents still stop at a hard ceiling.
  auto huge = dir.write("sub/Claude.MD", "");
  // Extends the empty file to one byte over the ceiling without writing the data. The mixed-case
  // name must still be recognised, or the message would give 8192KB as the maximum.
  ASSERT_EQ(::truncate(huge.c_str(), 32 * 1024 * 1024 + 1), 0);
  EXPECT_EQ(text_of(run({{"file_path", "sub/Claude.MD"}})), "Error: File too large (32768KB). Max: 32768KB.");
}

// Only regular files are read: a device, a FIFO or this process's own standard input is refused
// before anything could block on it or take input meant for someone else.
TEST_F(ReadToolTest, SpecialFilesAreRefused) {
  // Nobody opens the FIFO for writing, so a blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  ::symlink("fifo", (dir.path() / "fifo-link").c_str());
  // The two standard input paths expect the test process not to have a regular file or a directory
  // as its input. The link shows that the target's type is what counts.
  for (const char* path : {"/dev/zero", "/dev/null", "/dev/stdin", "/proc/self/fd/0", "fifo", "fifo-link"}) {
    auto r = run({{"file_path", path}});
    EXPECT_TRUE(r.is_error) << path;
    EXPECT_EQ(text_of(r), "Error reading file: not a regular file") << path;
  }
}

TEST_F(ReadToolTest, Errors) {
  EXPECT_EQ(text_of(run(json::object())), "Missing required parameter: file_path");
  // A value of the wrong type is reported just like a missing one.
  EXPECT_EQ(text_of(run({{"file_path", 5}})), "Missing required parameter: file_path");
  std::filesystem::create_directory(dir / "d");
  std::filesystem::create_directory_symlink(dir / "d", dir / "link");
  EXPECT_EQ(text_of(run({{"file_path", "d"}})), "Error: " + (dir / "d").string() + " is a directory, not a file.");
  // The link is followed to find out that it is a directory, but the message names the link, not
  // its target.
  EXPECT_EQ(text_of(run({{"file_path", "link"}})),
            "Error: " + (dir / "link").string() + " is a directory, not a file.");
  dir.write("bad.txt", "ok\n\xff\xfe\n");
  EXPECT_EQ(text_of(run({{"file_path", "bad.txt"}})), "Error reading file: stream did not contain valid UTF-8");
  auto missing = run({{"file_path", "nope.txt"}});
  EXPECT_TRUE(missing.is_error);
  EXPECT_EQ(text_of(missing), "Error reading file: No such file or directory (os error 2)");
}

TEST_F(ReadToolTest, WideLineNumbers) {
  // The file consists of 1234567 empty lines. The last number has seven digits, so it outgrows the
  // six-column padding and is printed in full; with no lines left, no hint follows.
  dir.write("many.txt", std::string(1234567, '\n'));
  EXPECT_EQ(text_of(run({{"file_path", "many.txt"}, {"offset", 1234567}})), "1234567\t");
}

TEST(ReadHelpers, GuidanceDocuments) {
  EXPECT_TRUE(read::is_unbounded_guidance_doc("/w/AGENTS.md"));
  EXPECT_TRUE(read::is_unbounded_guidance_doc("Claude.MD"));
  EXPECT_TRUE(read::is_unbounded_guidance_doc("x/skill.md"));
  EXPECT_TRUE(read::is_unbounded_guidance_doc("GEMINI.md"));
  // The whole name has to match, not just its ending.
  EXPECT_FALSE(read::is_unbounded_guidance_doc("my-agents.md"));
  EXPECT_FALSE(read::is_unbounded_guidance_doc("/w/"));
  EXPECT_FALSE(read::is_unbounded_guidance_doc("/w/AGENTS.md\xff"));
}

}  // namespace
}  // namespace quorvane::tools
