/*
 * Drives `tool.execute` through cmd_execute under the cloud and local profiles and checks what is
 * refused, registered, auto-approved or denied. The fixture gives a test its own directory tree
 * and moves HOME into it, so real user files stay untouched. Requests go out through exec; the
 * answers are read either as a result, which may itself be flagged `is_error`, or as a protocol
 * error. The tests keep these two forms of failure apart.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/channel.hpp"
#include "base/temp_dir_testutil.hpp"
#include "cli_core/handler/security_context.hpp"
#include "cli_core/handler/tool.hpp"

namespace quorvane::cli_core::handler::tool {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ToolHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    // canonical() resolves symbolic links, so requests and expected messages are built from the
    // resolved path. It throws for a path that does not exist, so tmp_ must own a real directory
    // by now.
    root_ = fs::canonical(tmp_.path());
    fs::create_directories(root_ / "ws");
    // Backup sessions go under HOME: keep them in the temporary directory.
    if (const char* old = std::getenv("HOME")) old_home_ = old;
    ::setenv("HOME", (root_ / "home").c_str(), 1);
  }
  // HOME belongs to the whole process and would leak into later tests. A HOME that was unset
  // before is unset again, not left as an empty value.
  void TearDown() override {
    if (old_home_)
      ::setenv("HOME", old_home_->c_str(), 1);
    else
      ::unsetenv("HOME");
  }
  std::string lower(std::string s) const {
    // tolower is undefined for negative values, which non-ASCII bytes have where char is signed;
    // hence the cast.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  Response exec(const json& params, RuntimeProfile profile, std::shared_ptr<SecurityContext> security = nullptr) {
    return cmd_execute(Request::make("1", "tool.execute", params), profile, std::nullopt, std::move(security));
  }
  // An error answer gives "", so a comparison with an expected text fails cleanly instead of
  // dereferencing a missing result.
  static std::string text(const Response& r) {
    return r.result ? (*r.result)["content"][0]["text"].get<std::string>() : "";
  }

  quorvane::testutil::TempDir tmp_{"qv-tool-"};
  fs::path root_;
  std::optional<std::string> old_home_;
};

TEST_F(ToolHandler, CloudProfileRefusals) {
  const std::string ws = (root_ / "ws").native();
  struct Case {
    json params;
    std::string text;
  };
  // The first three cases are refused by tool name alone. The last two name tools the cloud
  // registry offers and are refused by path, taken from `file_path` or `cwd`; the `ls` message
  // carries the path in lower case.
  const std::vector<Case> cases = {
      {{{"name", "python_execute"}}, "tool is not allowed in cloud profile: python_execute"},
      {{{"name", "tool_search"}}, "tool is not allowed in cloud profile: tool_search"},
      {{{"name", "nope"}}, "tool is not allowed in cloud profile: nope"},
      {{{"name", "read"}, {"params", {{"file_path", "/etc/hosts"}}}, {"workspace", ws}},
       "path is outside cloud workspace: /etc/hosts"},
      {{{"name", "ls"}, {"cwd", root_.native()}, {"workspace", ws}},
       "path is outside cloud workspace: " + lower(root_.native())},
  };
  for (const auto& c : cases) {
    Response r = exec(c.params, RuntimeProfile::Cloud);
    ASSERT_TRUE(r.result) << c.params.dump();
    // The whole object is compared, so an extra member would fail too. The additional brace level
    // makes `content` an array with one text object.
    EXPECT_EQ(*r.result, (json{{"content", {{{"type", "text"}, {"text", c.text}}}}, {"is_error", true}}))
        << c.params.dump();
  }
  // Under the local profile the unknown name is an error answer instead.
  Response local = exec({{"name", "nope"}}, RuntimeProfile::Local);
  ASSERT_TRUE(local.error);
  EXPECT_EQ(local.error->message, "unknown tool: nope");
}

TEST_F(ToolHandler, CloudRegistryAndAutoApproval) {
  auto names = [](const tools::ToolRegistry& r) {
    std::vector<std::string> out;
    for (const auto& s : r.tool_schemas(tools::SchemaKind::All)) out.push_back(s["name"]);
    // Sorting makes the comparison independent of the registration order.
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(names(build_registry(root_.native(), std::nullopt, std::nullopt, nullptr, RuntimeProfile::Cloud)),
            (std::vector<std::string>{"edit", "glob", "grep", "ls", "read", "run_process", "web_fetch", "web_search",
                                      "write"}));
  // An absent mode, "direct" and a mode that is not a string are approved. Another string is not,
  // and "Direct" shows that case counts.
  EXPECT_TRUE(permission::should_auto_allow_cloud_tool(RuntimeProfile::Cloud, "run_process", json::object()));
  EXPECT_TRUE(permission::should_auto_allow_cloud_tool(RuntimeProfile::Cloud, "run_process", {{"mode", "direct"}}));
  EXPECT_TRUE(permission::should_auto_allow_cloud_tool(RuntimeProfile::Cloud, "run_process", {{"mode", 3}}));
  EXPECT_FALSE(permission::should_auto_allow_cloud_tool(RuntimeProfile::Cloud, "run_process", {{"mode", "Direct"}}));
  EXPECT_FALSE(permission::should_auto_allow_cloud_tool(RuntimeProfile::Cloud, "run_process", {{"mode", "terminal"}}));
  EXPECT_FALSE(permission::should_auto_allow_cloud_tool(RuntimeProfile::Local, "run_process", json::object()));
  EXPECT_FALSE(permission::should_auto_allow_cloud_tool(RuntimeProfile::Cloud, "read", json::object()));
}

TEST_F(ToolHandler, WithoutSecurityContextNoPolicyApplies) {
  // The same edit that asks in stdio mode runs at once for a caller without a security context.
  const fs::path file = root_ / "e.txt";
  { std::ofstream(file) << "old"; }
  json params = {{"name", "edit"},
                 {"params", {{"file_path", file.native()}, {"old_string", "old"}, {"new_string", "new"}}}};
  Response r = exec(params, RuntimeProfile::Local);
  ASSERT_TRUE(r.result);
  EXPECT_FALSE((*r.result)["is_error"].get<bool>()) << r.to_line();

  // With a context whose broker cannot emit, the prompt is denied with the policy's reason.
  auto [tx, rx] = base::make_channel<std::string>();
  // With the receiver closed before the context exists, nobody can read the prompt, so the call is
  // denied at once instead of waiting for an answer.
  rx.close();
  auto security = SecurityContext::create(tx);
  // The first call already replaced "old", yet the expected text is the denial and not a failed
  // edit.
  r = exec(params, RuntimeProfile::Local, security);
  EXPECT_EQ(text(r), "Permission denied: No workspace specified — write operations require confirmation");
  // A workspace opens its backup session once, also for a refused call.
  params["workspace"] = (root_ / "ws").native();
  params["params"]["file_path"] = "/etc/hosts";
  r = exec(params, RuntimeProfile::Local, security);
  EXPECT_EQ(text(r), "Permission denied: Protect system configuration");
  EXPECT_TRUE(fs::is_directory(root_ / "home/.quorvane/checkpoints"));
  // A trailing slash must not make a second workspace: both spellings have to give the same
  // session.
  EXPECT_EQ(security->ensure_backup((root_ / "ws/").native()), security->ensure_backup((root_ / "ws").native()));
}

}  // namespace
}  // namespace quorvane::cli_core::handler::tool
