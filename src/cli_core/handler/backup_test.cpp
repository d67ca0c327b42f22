/*
 * Exercises the backup methods end to end: requests go through handle() against a real
 * BackupManager, with the workspace and the checkpoints in one temporary directory. A Rig issues
 * the requests and also plays the part of a tool, saving a file's state through the same security
 * context before overwriting it. Each turn is begun before the writes that belong to it, and a
 * rollback is judged both by its answer and by the files left on disk.
 */
#include "cli_core/handler/backup.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/temp_dir_testutil.hpp"
#include "cli_core/handler/security_context.hpp"
#include "tools/policy/engine.hpp"

namespace quorvane::cli_core::handler::backup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using quorvane::testutil::TempDir;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

struct Rig {
  // dir comes before ws because members are initialised in declaration order and ws is built from
  // it.
  TempDir dir;
  fs::path ws = dir.path() / "ws";
  SecurityContext security;

  Rig() {
    fs::create_directories(ws);
    const fs::path root = dir.path() / "checkpoints";
    security.policy = std::make_shared<tools::policy::PolicyEngine>();
    // The factory is called after this constructor has returned, so it holds root by value.
    security.backups = std::make_shared<BackupSessions>(
        [root](const fs::path& workspace) { return tools::backup::BackupManager::create_session(workspace, root); });
  }

  Response call(const std::string& method, json params) {
    return handle(Request::make(std::string("1"), method, params), security);
  }
  json ok(const std::string& method, json params) {
    Response r = call(method, std::move(params));
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value; after a failure the caller gets a null json.
    EXPECT_FALSE(r.error) << r.to_line();
    return r.result ? *r.result : json();
  }
  void begin(const std::string& turn) {
    EXPECT_EQ(ok("backup.begin-turn", {{"turn_id", turn}, {"workspace", ws.string()}}), (json{{"ok", true}}));
  }
  // A tool's write: the backup writer saves the file's state first.
  void tool_write(const std::string& name, const std::string& text) {
    auto manager = security.ensure_backup(ws.string());
    ASSERT_TRUE(manager);
    ASSERT_TRUE(manager->save_before_write(ws / name).has_value());
    put(ws / name, text);
  }
  json turns() { return ok("backup.list-turns", {{"workspace", ws.string()}})["turns"]; }
};

// Turns recorded by the real backup writer, undone through the methods.
TEST(RollbackMethods, UndoesTurnsRecordedByToolWrites) {
  Rig rig;
  put(rig.ws / "a.txt", "v0");
  rig.begin("1");
  rig.tool_write("a.txt", "v1");
  rig.begin("2");
  rig.tool_write("a.txt", "v2");
  rig.tool_write("b.txt", "new");
  rig.begin("3");
  rig.tool_write("a.txt", "v3");
  rig.tool_write("a.txt", "v3b");  // a second write in a turn records nothing more
  EXPECT_EQ(rig.turns(), (json{"1", "2", "3"}));

  const std::string a = (rig.ws / "a.txt").string();
  const std::string b = (rig.ws / "b.txt").string();
  // Turn 1's write stays, turns 2 and 3 are undone. a.txt was saved as v1 in turn 2 and as v2 in
  // turn 3, so it is listed twice and must end as v1; b.txt did not exist before turn 2, so
  // undoing that turn removes it.
  EXPECT_EQ(rig.ok("backup.rollback", {{"turn_id", "1"}, {"workspace", rig.ws.string()}}),
            (json{{"removed", {b}}, {"restored", {a, a}}, {"rolled_back_turns", {"2", "3"}}}));
  EXPECT_EQ(slurp(rig.ws / "a.txt"), "v1");
  EXPECT_FALSE(fs::exists(rig.ws / "b.txt"));
  EXPECT_EQ(rig.turns(), (json{"1"}));

  // An undone turn id used again records its paths afresh.
  rig.begin("2");
  rig.tool_write("a.txt", "again");
  EXPECT_EQ(rig.turns(), (json{"1", "2"}));
  // The trailing slash spells the same workspace differently, and the rollback must still reach
  // the turns recorded under the plain spelling.
  EXPECT_EQ(rig.ok("backup.rollback", {{"turn_id", "1"}, {"workspace", rig.ws.string() + "/"}}),
            (json{{"removed", json::array()}, {"restored", {a}}, {"rolled_back_turns", {"2"}}}));
  EXPECT_EQ(slurp(rig.ws / "a.txt"), "v1");
}

TEST(RollbackMethods, ErrorsAndUnknownNames) {
  Rig rig;
  // No turn was begun: rollback gets itself a session, and the failure comes from looking up turn
  // x in it, hence -3 and not the -2 of bad parameters.
  Response r = rig.call("backup.rollback", {{"turn_id", "x"}, {"workspace", rig.ws.string()}});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, -3);
  EXPECT_EQ(r.error->message, "rollback failed: turn x not found");
  r = rig.call("backup.list", {});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message, "unknown backup method: backup.list");
  r = rig.call("backup.begin-turn", {{"turn_id", "a/b"}, {"workspace", rig.ws.string()}});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, -2);
}

TEST(RollbackMethods, SessionCreationFailure) {
  Rig rig;
  rig.security.backups = std::make_shared<BackupSessions>([](const fs::path&) {
    return std::expected<std::shared_ptr<tools::backup::BackupManager>, tools::backup::IoError>(
        std::unexpected(tools::backup::IoError{tools::backup::IoErrorKind::Other, "no space"}));
  });
  Response r = rig.call("backup.begin-turn", {{"turn_id", "1"}, {"workspace", rig.ws.string()}});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message, "failed to initialize backup manager");
  r = rig.call("backup.rollback", {{"turn_id", "1"}, {"workspace", rig.ws.string()}});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message, "no backup session active");
  // list-turns only looks for an existing session and does not need the failing factory, so it
  // still answers an empty list.
  EXPECT_EQ(rig.ok("backup.list-turns", {{"workspace", rig.ws.string()}}), (json{{"turns", json::array()}}));
}

}  // namespace
}  // namespace quorvane::cli_core::handler::backup
