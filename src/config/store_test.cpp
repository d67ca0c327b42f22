/*
 * Exercises ConfigStore on real files in temporary directories: creation from the template, round
 * trips, exact error texts, symlinks, the default location and concurrent updates. Small helpers
 * read, write and stat files directly, so results are checked on disk without going through the
 * store. The expected errno numbers and texts are those of Linux. HOME and the current directory
 * are process-wide, so the tests that change them put them back.
 */
#include "config/store.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/hash.hpp"
#include "base/temp_dir_testutil.hpp"
#include "config/template.hpp"

namespace quorvane::config {
namespace {

namespace fs = std::filesystem;

using TempDir = quorvane::testutil::TempDir;

// Opened in binary so the bytes compare exactly; a file that can't be opened reads as an empty
// string.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the next step reads it.
void write_all(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // Drops the file type and keeps the permission, set-id and sticky bits, so the result compares
  // directly with 0600. stat follows symlinks, so a link would report its target's mode.
  return st.st_mode & 07777;
}

// Sets or unsets an environment variable for the life of the object.
class EnvOverride {
 public:
  EnvOverride(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change because setenv can invalidate the pointer that
    // getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvOverride() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  // Empty when the variable was unset before, which makes the destructor unset it again instead of
  // leaving an empty string.
  std::optional<std::string> old_;
};

TEST(ConfigTemplate, BytesAndHash) {
  // Sizes count bytes, not characters: the first line checked below takes 11 ASCII bytes, four
  // characters of three bytes each and a newline, 24 in all.
  EXPECT_EQ(CONFIG_TEMPLATE.size(), 977u);
  EXPECT_EQ(base::sha256_hex(CONFIG_TEMPLATE), "aa978e5b0caaee0803acbdc3fc5d881f756dc67ec33d2d14bbab8af544fc320a");
  EXPECT_EQ(std::count(CONFIG_TEMPLATE.begin(), CONFIG_TEMPLATE.end(), '\n'), 32);
  EXPECT_EQ(CONFIG_TEMPLATE.back(), '\n');
  EXPECT_EQ(CONFIG_TEMPLATE.substr(0, 24), "# Quorvane 核心配置\n");
  EXPECT_NE(
      CONFIG_TEMPLATE.find("\n# type = \"openai-compatible\"    # anthropic | openai | google | openai-compatible\n"),
      std::string_view::npos);
  EXPECT_NE(CONFIG_TEMPLATE.find("\n[defaults]\nprovider = \"\"\nmodel = \"\"\n\n"), std::string_view::npos);
  EXPECT_NE(CONFIG_TEMPLATE.find("\n# keep_recent_tokens = 20000 # 保留最近多少 tokens 不压缩\n"),
            std::string_view::npos);
}

TEST(ConfigStore, MissingFileIsCreatedFromTheTemplate) {
  TempDir dir;
  const fs::path path = dir.path() / "home" / ".quorvane" / "config.toml";
  const auto store = ConfigStore::from_path(path);
  auto config = store.load();
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_EQ(*config, AppConfig{});
  EXPECT_EQ(read_all(path), CONFIG_TEMPLATE);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  // The second load parses the template.
  auto again = store.load();
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(*again, AppConfig{});
  EXPECT_EQ(read_all(path), CONFIG_TEMPLATE);
}

TEST(ConfigStore, EmptyFileIsTheDefaultAndIsKept) {
  TempDir dir;
  const fs::path path = dir.path() / "config.toml";
  // An empty file passes the existence check, so it is parsed as an empty document and isn't
  // overwritten with the template.
  write_all(path, "");
  auto config = ConfigStore::from_path(path).load();
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, AppConfig{});
  EXPECT_EQ(read_all(path), "");
}

TEST(ConfigStore, SaveThenLoad) {
  TempDir dir;
  const fs::path path = dir.path() / "a" / "b" / "config.toml";
  const auto store = ConfigStore::from_path(path);
  AppConfig c;
  c.language = "en";
  ProviderConfig p;
  p.id = "p";
  p.type = ProviderType::OpenAI;
  p.api_key = "secret";
  c.providers = {p};
  ASSERT_TRUE(store.save(c));
  EXPECT_EQ(mode_of(path), 0600u);
  auto back = store.load();
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, c);
  // Nothing else is left in the directory (no temporary file, no backup).
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST(ConfigStore, SaveReplacesCommentsAndUnknownKeys) {
  TempDir dir;
  const fs::path path = dir.path() / "config.toml";
  write_all(path, "# mine\nunknown = 1\nlanguage = \"fr\"\n");
  const auto store = ConfigStore::from_path(path);
  auto c = store.load();
  ASSERT_TRUE(c);
  ASSERT_TRUE(store.save(*c));
  // The root keys come before the table headers, since a key after `[defaults]` would belong to
  // that table. The comment and the unknown key are gone because the text is rendered from the
  // AppConfig alone.
  EXPECT_EQ(read_all(path),
            "language = \"fr\"\nproviders = []\n\n[defaults]\nprovider = \"\"\nmodel = \"\"\n\n[compaction]\nenabled = "
            "true\n");
}

TEST(ConfigStore, Errors) {
  TempDir dir;
  // A directory at the path is an input/output error and stays.
  const fs::path as_dir = dir.path() / "dir.toml";
  fs::create_directory(as_dir);
  // Querying a directory succeeds, so no template is written; the failure comes from reading it.
  auto e1 = ConfigStore::from_path(as_dir).load();
  ASSERT_FALSE(e1);
  EXPECT_EQ(e1.error().kind(), ConfigError::Kind::Io);
  EXPECT_EQ(e1.error().display(), "IO error: Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(as_dir));

  // Bytes that are not UTF-8.
  const fs::path latin1 = dir.path() / "latin1.toml";
  // 0xE9 opens a three-byte UTF-8 sequence, but the quote that follows isn't a continuation byte.
  write_all(latin1, "language = \"caf\xE9\"\n");
  auto e2 = ConfigStore::from_path(latin1).load();
  ASSERT_FALSE(e2);
  EXPECT_EQ(e2.error().display(), "IO error: stream did not contain valid UTF-8");

  // A parent component that is a regular file: the file cannot exist, so the load tries to create its
  // directory and fails there; no template is written anywhere.
  const fs::path file = dir.path() / "file";
  write_all(file, "x");
  // The query fails with ENOTDIR, which counts as missing; creating the parent then meets the
  // regular file `file` and reports EEXIST.
  auto e3 = ConfigStore::from_path(file / "config.toml").load();
  ASSERT_FALSE(e3);
  EXPECT_EQ(e3.error().display(), "IO error: File exists (os error 17)");
  // One level deeper, the parent to create is `file/sub`, which can't exist below a regular file,
  // hence ENOTDIR.
  auto e4 = ConfigStore::from_path(file / "sub" / "config.toml").save(AppConfig{});
  ASSERT_FALSE(e4);
  EXPECT_EQ(e4.error().display(), "IO error: Not a directory (os error 20)");
  auto e4b = ConfigStore::from_path(file / "sub" / "config.toml").load();
  ASSERT_FALSE(e4b);
  EXPECT_EQ(e4b.error().display(), "IO error: Not a directory (os error 20)");
  EXPECT_EQ(read_all(file), "x");

  // Invalid content is a parse error with the reader's display.
  const fs::path bad = dir.path() / "bad.toml";
  write_all(bad, "[compaction]\nreserve_tokens = -1\n");
  auto e5 = ConfigStore::from_path(bad).load();
  ASSERT_FALSE(e5);
  EXPECT_EQ(e5.error().kind(), ConfigError::Kind::Parse);
  // The value starts after the 17 bytes of `reserve_tokens = `, hence column 18, and its two
  // characters get two carets.
  EXPECT_EQ(
      e5.error().display(),
      "Parse error: TOML parse error at line 2, column 18\n  |\n2 | reserve_tokens = -1\n  |                  ^^\n"
      "invalid value: integer `-1`, expected u32\n");
  ASSERT_NE(e5.error().parse_error(), nullptr);
}

TEST(ConfigStore, SerializeFailureLeavesTheFileUnchanged) {
  TempDir dir;
  const fs::path path = dir.path() / "config.toml";
  const std::string before = "# keep me\nlanguage = \"de\"\n";
  write_all(path, before);
  AppConfig c;
  c.channels = ChannelsConfig{};
  // TOML has no null, so this value makes rendering fail before anything is written.
  c.channels->weixin = JsonValue(nlohmann::json{{"token", nullptr}});
  auto result = ConfigStore::from_path(path).save(c);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ConfigError::Kind::Serialize);
  EXPECT_EQ(result.error().display(), "Serialize error: unsupported unit type");
  EXPECT_EQ(read_all(path), before);
}

TEST(ConfigStore, SymlinkedFileIsReplacedAtItsTargetKeepingItsMode) {
  TempDir dir;
  const fs::path target = dir.path() / "dotfiles" / "quorvane.toml";
  fs::create_directories(target.parent_path());
  write_all(target, "language = \"en\"\n");
  ::chmod(target.c_str(), 0640);
  const fs::path link = dir.path() / "config.toml";
  fs::create_symlink(target, link);
  AppConfig c;
  c.language = "ja";
  ASSERT_TRUE(ConfigStore::from_path(link).save(c));
  // A rename over the link itself would turn it into a regular file and leave the target with the
  // old text.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(mode_of(target), 0640u);
  auto back = ConfigStore::from_path(link).load();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->language, "ja");
}

TEST(ConfigStore, BareFileNameUsesTheCurrentDirectory) {
  TempDir dir;
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());
  auto config = ConfigStore::from_path("bare.toml").load();
  // Restored before the assertion, which returns from the test on failure and would leave later
  // tests in the temporary directory.
  fs::current_path(old);
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_EQ(read_all(dir.path() / "bare.toml"), CONFIG_TEMPLATE);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ConfigStore, DefaultLocation) {
  struct passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  // Copied because getpwuid may reuse its storage on a later call, such as one made while finding
  // the home directory.
  const fs::path account_home = pw->pw_dir;
  {
    EnvOverride home("HOME", "/some/home");
    EXPECT_EQ(ConfigStore::default_path(), fs::path("/some/home/.quorvane/config.toml"));
    EXPECT_EQ(ConfigStore().path(), fs::path("/some/home/.quorvane/config.toml"));
  }
  {
    EnvOverride home("HOME", "");
    EXPECT_EQ(ConfigStore::default_path(), account_home / ".quorvane" / "config.toml");
  }
  {
    EnvOverride home("HOME", nullptr);
    EXPECT_EQ(ConfigStore::default_path(), account_home / ".quorvane" / "config.toml");
  }
}

TEST(ConfigStore, ConcurrentUpdatesLoseNothing) {
  TempDir dir;
  const fs::path path = dir.path() / "config.toml";
  constexpr int kThreads = 8;
  constexpr int kEach = 10;
  {
    // A jthread joins when it is destroyed, so the block ends only after the 8 * 10 = 80 updates
    // are done.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          ProviderConfig p;
          // Ids run from 0-0 to 7-9 without repeats, so a missing provider means a lost update,
          // not a refused duplicate.
          p.id = std::to_string(t) + "-" + std::to_string(i);
          // Each thread uses its own store object, as each request does.
          auto r = ConfigStore::from_path(path).update([&](AppConfig& c) { return c.add_provider(p); });
          EXPECT_TRUE(r && *r);
        }
      });
    }
  }
  auto config = ConfigStore::from_path(path).load();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->providers.size(), static_cast<std::size_t>(kThreads * kEach));
  // update without a change does not save.
  const std::string before = read_all(path);
  auto r = ConfigStore::from_path(path).update([](AppConfig&) { return false; });
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(read_all(path), before);
}

}  // namespace
}  // namespace quorvane::config
