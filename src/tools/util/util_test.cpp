/*
 * Checks line truncation, size formatting, path resolving and the user directory, mostly by tables
 * or literal expectations. The path tests compare text and need no files on disk. The user
 * directory test changes process-wide environment variables, so it holds guards that put the old
 * values back when it ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "tools/util/path.hpp"
#include "tools/util/truncate.hpp"

namespace quorvane::tools::util {
namespace {

TEST(TruncateHead, Table) {
  struct Case {
    std::string text;
    std::size_t max_lines, max_bytes;
    std::string content;
    bool truncated;
    std::optional<TruncatedBy> by;
    std::size_t total_lines, total_bytes, output_lines, output_bytes;
    bool first_too_long;
  };
  // The second row shows why output_bytes and content differ: the lines "a" and "b" cost 2 + 2 =
  // 4, as "c" still follows, while the content is 3 bytes. A max_lines of 0 is reported as a line
  // cut without setting first_too_long.
  const Case cases[] = {
      {"", 10, 100, "", false, std::nullopt, 1, 0, 1, 0, false},
      {"a\nb\nc", 2, 100, "a\nb", true, TruncatedBy::Lines, 3, 5, 2, 4, false},
      {"aaaa\nbb", 10, 5, "aaaa", true, TruncatedBy::Bytes, 2, 7, 1, 5, false},
      {"abcdef", 10, 5, "", true, TruncatedBy::Bytes, 1, 6, 0, 0, true},
      {"ab", 0, 100, "", true, TruncatedBy::Lines, 1, 2, 0, 0, false},
      {"a\nb", 2, 3, "a\nb", false, std::nullopt, 2, 3, 2, 3, false},
      {"a\n", 10, 100, "a\n", false, std::nullopt, 2, 2, 2, 2, false},
      {"x\r\ny", 10, 100, "x\r\ny", false, std::nullopt, 2, 4, 2, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = truncate_head(c.text, c.max_lines, c.max_bytes);
    EXPECT_EQ(r.content, c.content);
    EXPECT_EQ(r.truncated, c.truncated);
    EXPECT_EQ(r.truncated_by, c.by);
    EXPECT_EQ(r.total_lines, c.total_lines);
    EXPECT_EQ(r.total_bytes, c.total_bytes);
    EXPECT_EQ(r.output_lines, c.output_lines);
    EXPECT_EQ(r.output_bytes, c.output_bytes);
    EXPECT_EQ(r.first_line_exceeds_limit, c.first_too_long);
    EXPECT_EQ(r.max_lines, c.max_lines);
    EXPECT_EQ(r.max_bytes, c.max_bytes);
  }
}

TEST(FormatSize, Table) {
  // Both sides of each unit change are covered: 1023 stays in bytes, and 1048575 is floored to
  // 1023KB just before the MB form starts.
  const std::pair<std::size_t, const char*> cases[] = {
      {0, "0B"},       {512, "512B"},       {1023, "1023B"},    {1024, "1KB"},      {1536, "1KB"},      {16384, "16KB"},
      {51200, "50KB"}, {1048575, "1023KB"}, {1048576, "1.0MB"}, {1572864, "1.5MB"}, {1310720, "1.2MB"},
  };
  for (auto [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
}

TEST(ResolvePath, JoinsWithoutNormalising) {
  EXPECT_EQ(resolve_path("/etc/hosts", "/w"), "/etc/hosts");
  EXPECT_EQ(resolve_path("a/../b", "/w"), "/w/a/../b");
  EXPECT_EQ(resolve_path("~/x", "/w"), "/w/~/x");
  EXPECT_EQ(resolve_path("", "/w"), "/w/");
  // A base that already ends in a slash gets no second one.
  EXPECT_EQ(resolve_path("a", "/w/"), "/w/a");
}

TEST(ResolvePathParam, RefusesANulAnywhereAndOtherwiseResolves) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the bytes after the NUL; a plain literal would end there and the case
  // would test nothing. The absolute value shows that the check comes before absolute paths are
  // returned unchanged.
  for (std::string_view given : {"a.txt\0b"sv, "\0"sv, "/etc/hosts\0/../w/a"sv}) {
    auto r = resolve_path_param("file_path", given, "/w");
    // Stops the test here, since reading error() from a result that holds a value is undefined.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Parameter file_path must not contain NUL");
  }
  auto ok = resolve_path_param("path", "a/b", "/w");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, "/w/a/b");
}

// Restores one environment variable at scope exit, also when a failed assertion returns early.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    // Copied at once, because a later setenv or unsetenv may invalidate the pointer from getenv.
    if (const char* v = std::getenv(name)) old_ = v;
  }
  ~EnvGuard() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  // Empty means the variable was unset, which differs from being set to "".
  std::optional<std::string> old_;
};

TEST(QuorvaneUserDir, HomeThenUserProfileThenNothing) {
  EnvGuard h("HOME"), u("USERPROFILE");
  setenv("HOME", "/h", 1);
  setenv("USERPROFILE", "/u", 1);
  EXPECT_EQ(quorvane_user_dir("checkpoints"), std::filesystem::path("/h/.quorvane/checkpoints"));
  unsetenv("HOME");
  EXPECT_EQ(quorvane_user_dir("checkpoints"), std::filesystem::path("/u/.quorvane/checkpoints"));
  unsetenv("USERPROFILE");
  EXPECT_EQ(quorvane_user_dir("checkpoints"), std::nullopt);
  // An empty HOME still wins, so the result is a relative path.
  setenv("HOME", "", 1);
  EXPECT_EQ(quorvane_user_dir("uv-cache"), std::filesystem::path(".quorvane/uv-cache"));
}

}  // namespace
}  // namespace quorvane::tools::util
