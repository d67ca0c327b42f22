/*
 * Sends config requests through handle against a config.toml in a temporary directory and checks
 * what ends up on disk. One test lets sixteen threads change the same file and then loads it once;
 * the other makes a baseline file, sends requests that must be refused and compares the file's
 * time and size. Every request carries config_path, so the tests stay off the user's own
 * configuration.
 */
#include "cli_core/handler/config.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/temp_dir_testutil.hpp"

namespace quorvane::cli_core::handler::config {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using quorvane::testutil::TempDir;

Request request(const std::string& method, json params) { return Request::make(std::string("1"), method, params); }

// Concurrent changing requests on one file each load, change and save as one step: none is lost.
TEST(ConfigMethods, ConcurrentChangesAreAllKept) {
  TempDir dir;
  const std::string path = (dir.path() / "config.toml").string();
  constexpr int kThreads = 16;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop goes on changing it; path is shared by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([i, &path] {
      json provider = {{"id", "p" + std::to_string(i)}, {"type", "openai"}};
      Response r = handle(request("config.add-provider", {{"config_path", path}, {"provider", provider}}));
      EXPECT_FALSE(r.error.has_value()) << r.to_line();
      // Odd i writes wecom and even i writes feishu, so eight threads compete for each channel
      // while the provider ids p0 to p15 stay distinct.
      r = handle(
          request("config.set-channel", {{"config_path", path}, {"name", i % 2 ? "wecom" : "feishu"}, {"config", i}}));
      EXPECT_FALSE(r.error.has_value()) << r.to_line();
    });
  }
  for (auto& t : threads) t.join();
  Response loaded = handle(request("config.load", {{"config_path", path}}));
  ASSERT_TRUE(loaded.result);
  // A lost update would leave fewer than 16 providers. Channels are checked for presence only,
  // since the last writer decides their value.
  EXPECT_EQ((*loaded.result)["providers"].size(), static_cast<std::size_t>(kThreads));
  EXPECT_TRUE((*loaded.result)["channels"].contains("wecom"));
  EXPECT_TRUE((*loaded.result)["channels"].contains("feishu"));
}

TEST(ConfigMethods, RefusalsSaveNothing) {
  TempDir dir;
  const std::string path = (dir.path() / "config.toml").string();
  // This accepted change creates the file; without it last_write_time below would throw.
  ASSERT_FALSE(handle(request("config.set-language", {{"config_path", path}, {"language", "de"}})).error);
  const auto before = fs::last_write_time(path);
  const auto text_before = fs::file_size(path);
  // The cases are two unknown provider ids, a channel name that is not accepted and a null channel
  // config.
  for (const auto& [method, params] :
       std::vector<std::pair<std::string, json>>{{"config.remove-provider", {{"id", "nope"}}},
                                                 {"config.edit-provider", {{"id", "nope"}, {"api_key", "k"}}},
                                                 {"config.set-channel", {{"name", "irc"}, {"config", 1}}},
                                                 {"config.set-channel", {{"name", "weixin"}, {"config", nullptr}}}}) {
    json p = params;
    p["config_path"] = path;
    Response r = handle(request(method, p));
    ASSERT_TRUE(r.error) << method;
  }
  // The time catches a rewrite with identical text; the size still helps where the clock is too
  // coarse to show one.
  EXPECT_EQ(fs::last_write_time(path), before);
  EXPECT_EQ(fs::file_size(path), text_before);
}

}  // namespace
}  // namespace quorvane::cli_core::handler::config
