/*
 * Pins the observable behaviour of the skills handlers: how request roots are read, the exact JSON
 * of a skill, and the codes and texts of failures. The tests call the handler functions directly
 * with in-memory JSON. Where a lookup has to run, they name a user directory that is expected not
 * to exist, so no skill files are needed.
 */
#include "cli_core/handler/skills.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quorvane::cli_core::handler::skills {
namespace {

using nlohmann::json;
using quorvane::skills::types::SkillSource;

TEST(SkillsHandler, ResolveOptionsReadsLeniently) {
  auto none = resolve_options(json());
  EXPECT_FALSE(none.user_dir);
  EXPECT_FALSE(none.project_dir);
  EXPECT_TRUE(none.extra_dirs.empty());
  EXPECT_TRUE(none.commands_dirs.empty());
  EXPECT_FALSE(resolve_options(json::array({"x"})).user_dir);

  // Of the eight commands_dirs entries the last three drop out: one has no dir, one is a bare
  // string, one has a numeric dir. A source of "User" or 1 does not drop its entry but falls back
  // to Project.
  auto o = resolve_options(json::parse(R"({
    "user_dir": "", "project_dir": 7,
    "extra_dirs": ["a", 1, null, "b"],
    "commands_dirs": [
      {"dir": "c1"}, {"dir": "c2", "source": "User"}, {"dir": "c3", "source": "user"},
      {"dir": "c4", "source": "agent"}, {"dir": "c5", "source": 1}, {"source": "user"}, "c6", {"dir": 5}
    ]})"));
  ASSERT_TRUE(o.user_dir);
  // An empty string still counts as a given directory, unlike the number 7 for project_dir, which
  // reads as absent.
  EXPECT_EQ(*o.user_dir, "");
  EXPECT_FALSE(o.project_dir);
  EXPECT_EQ(o.extra_dirs, (std::vector<std::filesystem::path>{"a", "b"}));
  ASSERT_EQ(o.commands_dirs.size(), 5u);
  const SkillSource want[] = {SkillSource::Project, SkillSource::Project, SkillSource::User, SkillSource::Agent,
                              SkillSource::Project};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(o.commands_dirs[i].dir, "c" + std::to_string(i + 1));
    EXPECT_EQ(o.commands_dirs[i].source, want[i]) << i;
  }
  // A lone string is not taken as a list of one.
  EXPECT_TRUE(resolve_options(json{{"extra_dirs", "single"}}).extra_dirs.empty());
}

TEST(SkillsHandler, JsonShapesAndErrors) {
  quorvane::skills::types::Skill s;
  s.name = "n";
  s.path = "/p/SKILL.md";
  s.content = "body";
  s.source = SkillSource::Agent;
  // Package comes first, then executable; the differing values make a swap show up in the dump.
  s.python_runtime.tools = {{"black", "blk"}};
  s.python_runtime.scripts = {{"fmt", "f.py", {"a", "b"}}};
  // Object keys are dumped in sorted order, so the whole text can be compared and an extra key
  // fails the test too.
  EXPECT_EQ(skill_json(s, true).dump(),
            R"({"content":"body","description":"","disable_auto_invocation":false,"file_path":"/p/SKILL.md",)"
            R"("name":"n","python_runtime":{"scripts":[{"name":"fmt","path":"f.py","requirements":["a","b"]}],)"
            R"("tools":[{"executable":"blk","package":"black"}]},"source":"agent"})");
  EXPECT_FALSE(skill_json(s, false).contains("content"));

  auto unknown = handle("skills.Discover", json());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, -1);
  EXPECT_EQ(unknown.error().message, "unknown skills method: skills.Discover");
  for (const json& params : {json(), json{{"name", 3}}, json::array({"n"})}) {
    auto r = handle("skills.get", params);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, -2);
    EXPECT_EQ(r.error().message, "missing params.name");
  }
  // The blanks around the name must come back untouched in the message.
  auto missing = handle("skills.get", json{{"name", " Nope "}, {"user_dir", "/nonexistent-qv"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, -2);
  EXPECT_EQ(missing.error().message, "skill not found:  Nope ");
  auto empty = handle("skills.discover", json{{"user_dir", "/nonexistent-qv"}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->dump(), R"({"skills":[],"total":0})");
}

}  // namespace
}  // namespace quorvane::cli_core::handler::skills
