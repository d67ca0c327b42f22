/*
 * Exercises the profile gates with name tables and with guards over real temporary directories.
 * AllowLists covers the two name lists. The CloudGuard fixture builds a workspace Proj beside a
 * sibling Project2; EdgeList runs a table of calls against it and compares the exact error texts.
 * LinksRootsAndLocal makes its own guards for links, a relative root, no root and the local
 * profile. Expected paths are in lower case because the guard reports paths in normalized form.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "base/temp_dir_testutil.hpp"
#include "cli_core/handler/profile.hpp"

namespace quorvane::cli_core::handler {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(RuntimeProfile, AllowLists) {
  for (const char* m : {"config.load", "anything", "permission.set_hold"}) {
    EXPECT_TRUE(allows_method(RuntimeProfile::Local, m));
  }
  // Local consults no list, so even an unknown tool name passes.
  EXPECT_TRUE(allows_tool(RuntimeProfile::Local, "no-such-tool"));
  for (const char* m : {"ping", "version", "tool.list", "tool.execute", "permission.respond", "session.list",
                        "agent.chat", "temporal.resolve", "request.cancel"}) {
    EXPECT_TRUE(allows_method(RuntimeProfile::Cloud, m)) << m;
  }
  // Near misses: "temporal" and "session" lack the dot of the prefixes, "Ping" differs in case,
  // and of the "permission." names only "permission.respond" is listed.
  for (const char* m :
       {"permission.set_yolo_mode", "permission.set_hold", "config.load", "temporal", "session", "ocr.check", "Ping"}) {
    EXPECT_FALSE(allows_method(RuntimeProfile::Cloud, m)) << m;
  }
  for (const char* t : {"ls", "read", "write", "edit", "glob", "grep", "web_fetch", "web_search", "run_process"}) {
    EXPECT_TRUE(allows_tool(RuntimeProfile::Cloud, t)) << t;
  }
  for (const char* t : {"python_execute", "ocr", "render_ui", "preview_media", "tool_search"}) {
    EXPECT_FALSE(allows_tool(RuntimeProfile::Cloud, t)) << t;
  }
}

// Project2 begins with the letters of Proj, so a plain text prefix test would count it as inside
// the workspace; the cases rely on that.
class CloudGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resolved first because the expected error texts hold resolved paths: a temporary directory
    // reached through a link would otherwise give another text.
    root_ = fs::canonical(tmp_.path());
    proj_ = root_ / "Users/Ann/Proj";
    fs::create_directories(proj_ / "src");
    fs::create_directories(root_ / "Users/Ann/Project2");
  }
  std::string low(const fs::path& p) const {
    std::string s = p.native();
    // The cast matters: std::tolower is undefined for negative values other than EOF, which
    // non-ASCII bytes are where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  GuardResult check(const char* tool, const json& params) const {
    // The workspace is both the call's directory and the root, so "../x.txt" lands one level above
    // the root.
    return ToolExecutionGuard(proj_, proj_, RuntimeProfile::Cloud).validate(tool, params);
  }
  quorvane::testutil::TempDir tmp_{"qv-guard-"};
  fs::path root_, proj_;
};

TEST_F(CloudGuard, EdgeList) {
  // One call and the whole error text it must give.
  struct Case {
    const char* tool;
    json params;
    std::string error;  // empty: passes
  };
  const std::string outside = low(root_ / "users/ann/project2/a.rs");
  const std::vector<Case> cases = {
      {"python_execute", {{"cwd", "/"}}, "tool is not allowed in cloud profile: python_execute"},
      {"read", {{"file_path", low(proj_) + "/SRC/a.rs"}}, ""},
      {"read",
       {{"file_path", (root_ / "Users/Ann/Project2/a.rs").native()}},
       "path is outside cloud workspace: " + outside},
      {"write", {{"file_path", "../x.txt"}}, "path is outside cloud workspace: " + low(root_ / "users/ann/x.txt")},
      {"edit", {{"file_path", 3}}, "missing params.file_path"},
      {"ls", json::object(), ""},
      {"grep", {{"path", "/"}}, "path is outside cloud workspace: /"},
      {"glob", {{"pattern", "**/*.rs"}}, ""},
      {"glob", {{"pattern", "/tmp/*"}}, "glob pattern must be relative in cloud profile"},
      {"glob", {{"pattern", "../*"}}, "glob pattern must not escape the cloud workspace"},
      {"glob", {{"pattern", "src/../lib/*"}}, "glob pattern must not escape the cloud workspace"},
      {"run_process", {{"timeout", 120}}, ""},
      {"run_process", {{"timeout", 120.5}}, "timeout exceeds cloud profile limit: 120.5s > 120s"},
      {"run_process", {{"timeout", 300}}, "timeout exceeds cloud profile limit: 300s > 120s"},
      {"run_process", {{"timeout", "999"}}, ""},
      {"run_process", {{"program", "/bin/BASH"}}, "run_process direct shell wrappers are not allowed in cloud profile"},
      {"run_process",
       {{"program", "powershell.exe"}},
       "run_process direct shell wrappers are not allowed in cloud profile"},
      {"run_process", {{"program", "python3"}}, ""},
      {"run_process",
       {{"args", {"zsh", "-c", "ls"}}},
       "run_process direct shell wrappers are not allowed in cloud profile"},
      {"run_process", json::object(), ""},
      {"run_process", {{"mode", "terminal"}}, "run_process terminal mode is not allowed in cloud profile"},
      {"run_process", {{"mode", "shell"}, {"program", "bash"}}, ""},
      {"run_process", {{"cwd", "/"}}, "path is outside cloud workspace: /"},
      {"web_fetch", {{"url", "http://x"}}, ""},
  };
  for (const auto& c : cases) {
    auto r = check(c.tool, c.params);
    if (c.error.empty()) {
      // The streamed part is evaluated only when the expectation fails, which is exactly when
      // there is an error to read.
      EXPECT_TRUE(r.has_value()) << c.tool << " " << c.params.dump() << ": " << r.error();
    } else {
      // ASSERT rather than EXPECT: it leaves the test before the next statement would read the
      // error of a result that holds a value.
      ASSERT_FALSE(r.has_value()) << c.tool << " " << c.params.dump();
      EXPECT_EQ(r.error(), c.error) << c.tool << " " << c.params.dump();
    }
  }
}

TEST_F(CloudGuard, LinksRootsAndLocal) {
  // A new file below a root reached through a link is inside: both sides are resolved.
  fs::create_directory_symlink(proj_, root_ / "link");
  // Directory and root both go through the link, and the folder "new" used below does not exist
  // yet.
  ToolExecutionGuard via_link(root_ / "link", root_ / "link", RuntimeProfile::Cloud);
  EXPECT_TRUE(via_link.validate("write", {{"file_path", "new/file.txt"}}).has_value());
  // A link inside the root that leads out of it is outside, also for files that do not exist yet.
  fs::create_directory_symlink(root_ / "Users/Ann/Project2", proj_ / "escape");
  // As text this path lies below the root, but resolving "escape" leads to Project2, and the
  // expected error names that resolved place.
  auto r = check("write", {{"file_path", "escape/new.txt"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "path is outside cloud workspace: " + low(root_ / "users/ann/project2/new.txt"));
  // A relative root is taken against the call's directory.
  ToolExecutionGuard relative(root_ / "Users/Ann", fs::path("Proj/"), RuntimeProfile::Cloud);
  // "Proj/" becomes Users/Ann/Proj; its trailing slash must not keep "Proj/src/x" from matching.
  EXPECT_TRUE(relative.validate("read", {{"file_path", "Proj/src/x"}}).has_value());
  EXPECT_FALSE(relative.validate("read", {{"file_path", "Project2/x"}}).has_value());
  // No root at all.
  ToolExecutionGuard no_root(proj_, std::nullopt, RuntimeProfile::Cloud);
  // Empty params would stand for ".", yet the missing root is reported before a path is compared.
  EXPECT_EQ(no_root.validate("ls", json::object()).error(), "cloud profile requires params.workspace or params.cwd");
  // Local: nothing is examined.
  ToolExecutionGuard local(proj_, std::nullopt, RuntimeProfile::Local);
  // Mode and timeout would each be refused under Cloud, and the guard has no root either.
  EXPECT_TRUE(local.validate("run_process", {{"mode", "terminal"}, {"timeout", 1e9}}).has_value());
  EXPECT_TRUE(local.validate("python_execute", {{"cwd", "/"}}).has_value());
}

}  // namespace
}  // namespace quorvane::cli_core::handler
