/*
 * Checks the glob matcher at two levels: single components compiled and matched against names in
 * memory, and whole walks over real files in a temporary directory. The first two tests run tables
 * of patterns with expected results. The walk tests share a fixture that builds a small tree,
 * drains a walk into a vector of paths and compares it, order included, where the order matters.
 * The remaining tests cover link cycles, a directory that cannot be opened, and a walk stopped by
 * its callback.
 */
#include "tools/util/glob_match.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/temp_dir_testutil.hpp"

namespace quorvane::tools::util {
namespace {

namespace fs = std::filesystem;

TEST(GlobPattern, SyntaxErrors) {
  struct Case {
    const char* pattern;
    std::size_t pos;
    std::string_view msg;
  };
  const std::string_view wild = "wildcards are either regular `*` or recursive `**`";
  const std::string_view rec = "recursive wildcards must form a single path component";
  const std::string_view range = "invalid range pattern";
  const Case cases[] = {
      {"a***b", 3, wild},   {"a/*****", 4, wild},  {"a/**b", 4, rec},      {"a/bc**", 3, rec},
      {"a**b", 0, rec},     {"abc[def", 3, range}, {"abc[!def", 3, range}, {"abc[]", 3, range},
      {"abc[!]", 3, range}, {"abc[", 3, range},    {"é[", 1, range},
  };
  for (const auto& c : cases) {
    auto p = GlobPattern::compile(c.pattern);
    // The assertion must be fatal, because error() may only be read when no value is held.
    ASSERT_FALSE(p.has_value()) << c.pattern;
    EXPECT_EQ(p.error().pos, c.pos) << c.pattern;
    EXPECT_EQ(p.error().msg, c.msg) << c.pattern;
  }
  EXPECT_EQ(GlobPattern::compile("a***b").error().to_string(),
            "Pattern syntax error near position 3: wildcards are either regular `*` or recursive `**`");
}

TEST(GlobPattern, Matching) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // The row with nine "a" joined by stars cannot match a name ending in "b"; a matcher that
  // retried every star at every position would take extremely long to find that out. "[2-1]" shows
  // that a reversed range compiles and simply matches nothing, and "[abc-]" that a hyphen before
  // the closing bracket stands for itself.
  const Case cases[] = {
      {"*.ts", "a.ts", true},
      {"*.ts", ".ts", true},
      {"*.ts", "a.tsx", false},
      {"*", ".git", true},
      {"c?t", "cat", true},
      {"c?t", "ct", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "abcd", false},
      {"a*a*a*a*a*a*a*a*a", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", false},
      {"a[0-9]b", "a5b", true},
      {"a[!0-9]b", "a5b", false},
      {"a[!0-9]b", "a_b", true},
      {"[]]", "]", true},
      {"[!]]", "a", true},
      {"[abc-]", "-", true},
      {"[2-1]", "1", false},
      {"?", "é", true},
      {"*.TS", "a.ts", false},
      {"[é]", "é", true},
      {"x", "x", true},
  };
  for (const auto& c : cases) {
    auto p = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(p.has_value()) << c.pattern;
    EXPECT_EQ(p->matches(c.name), c.match) << c.pattern << " vs " << c.name;
  }
  EXPECT_FALSE(GlobPattern::compile("*")->matches("\xff"));
}

class GlobWalkTest : public ::testing::Test {
 protected:
  // A fatal failure here makes the framework skip the test body, so no test builds its tree under
  // an empty root.
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    root_ = tmp_.str();
  }
  void touch(const std::string& rel) {
    fs::path p = fs::path(root_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  // Stops at the first walk error and returns the matches found before it; `error` stays untouched
  // when the walk ends normally. The start check is an EXPECT followed by a plain return because a
  // fatal assertion cannot be used in a function that returns a value.
  std::vector<std::string> run(const std::string& pattern, std::string* error = nullptr) {
    std::vector<std::string> out;
    auto w = GlobWalk::start(pattern);
    EXPECT_TRUE(w.has_value());
    if (!w) return out;
    while (auto item = w->next()) {
      if (!*item) {
        if (error) *error = item->error().to_string();
        break;
      }
      out.push_back(**item);
    }
    return out;
  }
  quorvane::testutil::TempDir tmp_{"qv-glob-"};
  std::string root_;
};

TEST_F(GlobWalkTest, RecursiveWalkOrderAndHiddenNames) {
  touch("b.ts");
  touch("a.ts");
  touch("sub/c.ts");
  touch(".hidden/d.ts");
  touch("node_modules/m/e.ts");
  touch("sub/x.js");
  const std::string r = root_;
  // Byte order puts "." before the letters, so .hidden comes first, and directories are sorted
  // among the files rather than before or after them.
  EXPECT_EQ(run(r + "/**/*.ts"), (std::vector<std::string>{r + "/.hidden/d.ts", r + "/a.ts", r + "/b.ts",
                                                           r + "/node_modules/m/e.ts", r + "/sub/c.ts"}));
  EXPECT_EQ(run(r + "/*"),
            (std::vector<std::string>{r + "/.hidden", r + "/a.ts", r + "/b.ts", r + "/node_modules", r + "/sub"}));
  // The trailing slash restricts the matches to directories, yet the returned paths carry no
  // slash.
  EXPECT_EQ(run(r + "/*/"), (std::vector<std::string>{r + "/.hidden", r + "/node_modules", r + "/sub"}));
  EXPECT_EQ(run(r + "/sub/*"), (std::vector<std::string>{r + "/sub/c.ts", r + "/sub/x.js"}));
  EXPECT_EQ(run(r + "/missing/*.ts"), std::vector<std::string>{});
  EXPECT_EQ(run(r + "/sub"), std::vector<std::string>{r + "/sub"});
  // "**" at the end yields the directories below, not files.
  EXPECT_EQ(run(r + "/sub/**"), std::vector<std::string>{});
  touch("sub/deep/z.ts");
  EXPECT_EQ(run(r + "/sub/**"), std::vector<std::string>{r + "/sub/deep"});
  // c.ts is found with "**" standing for zero levels, z.ts with it standing for one.
  EXPECT_EQ(run(r + "/sub/**/*.ts"), (std::vector<std::string>{r + "/sub/c.ts", r + "/sub/deep/z.ts"}));
}

TEST_F(GlobWalkTest, SymlinkLoopsEnd) {
  touch("a/f.ts");
  fs::create_directory_symlink("..", fs::path(root_) / "a" / "up");
  // The link dangles until the next line creates b, which is allowed because making a link does
  // not look at its target.
  fs::create_directory_symlink(root_ + "/b", fs::path(root_) / "a" / "tob");
  touch("b/g.ts");
  fs::create_directory_symlink(root_ + "/a", fs::path(root_) / "b" / "toa");
  auto found = run(root_ + "/**/*.ts");
  // Every file is found, through links where they lead somewhere new, and the walk ends.
  EXPECT_FALSE(found.empty());
  EXPECT_LT(found.size(), 20u);
  EXPECT_NE(std::find(found.begin(), found.end(), root_ + "/a/f.ts"), found.end());
  EXPECT_NE(std::find(found.begin(), found.end(), root_ + "/b/g.ts"), found.end());
  // Reached through root and a, directory b is not yet on the way down, so the link is followed.
  // Inside it, toa leads back to a, which is on the way, and the descent ends.
  EXPECT_NE(std::find(found.begin(), found.end(), root_ + "/a/tob/g.ts"), found.end());
}

TEST_F(GlobWalkTest, UnreadableDirectoryIsAWalkError) {
  // A path beyond PATH_MAX cannot be opened even by root.
  touch("top.ts");
  int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string name(200, 'd');
  // Twenty-five names of 200 bytes plus their slashes make 5025 bytes, more than the 4096 of
  // PATH_MAX on Linux, while each single name stays within the limit for one name. Creating and
  // opening relative to the parent's descriptor avoids ever passing the long path.
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = sub;
    ASSERT_GE(fd, 0);
  }
  ::close(fd);
  std::string error;
  run(root_ + "/**/*.ts", &error);
  // Only the start of the path is compared, since the depth at which the limit is hit depends on
  // the length of the temporary root.
  EXPECT_TRUE(error.starts_with("attempting to read `" + root_ + "/ddd")) << error;
  EXPECT_TRUE(error.ends_with("` resulted in an error: File name too long (os error 36)")) << error;
  // Recursively deleting needs relative steps too.
  std::string cmd = "cd " + root_ + " && rm -rf " + name;
  while (::system(cmd.c_str()) != 0) {
  }
}

TEST_F(GlobWalkTest, StopCheckEndsTheWalk) {
  touch("a/b/c.ts");
  auto w = GlobWalk::start(root_ + "/**/*.ts");
  ASSERT_TRUE(w.has_value());
  w->set_stop_check([] { return true; });
  // An empty result alone could also mean a finished walk; the existing c.ts and the stopped()
  // check below tell the two apart.
  EXPECT_FALSE(w->next().has_value());
  EXPECT_TRUE(w->stopped());
}

}  // namespace
}  // namespace quorvane::tools::util
