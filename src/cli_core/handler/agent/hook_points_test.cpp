/*
 * Checks the hook call points of an agent run from both sides: what a tool hook returns to its
 * caller and which lines it queues on the output channel. Most entries are built in memory as
 * already trusted and run real shell commands, whose files in a temporary directory show which
 * commands ran and what they read from standard input. The last test takes the longer path from a
 * project hooks file through discovery and trust to the run. A hook call has finished its commands
 * when it returns, so the tests read files and lines right after it.
 */
#include "cli_core/handler/agent/hook_points.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/temp_dir_testutil.hpp"
#include "cli_core/handler/agent/guards.hpp"

namespace quorvane::cli_core::handler::agent {
namespace {

namespace fs = std::filesystem;
namespace hk = cli_core::hooks;
using nlohmann::json;

using quorvane::testutil::TempDir;

// A missing file reads as an empty string, so a hook that did not run shows up as a failed
// comparison, not as an exception.
std::string read_file(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every line queued so far.
std::vector<std::string> drain(base::Receiver<std::string>& rx) {
  // try_recv does not wait, so lines must be queued before the call; they are also removed, and a
  // second drain returns just the newer ones.
  std::vector<std::string> out;
  while (auto line = rx.try_recv()) out.push_back(std::move(*line));
  return out;
}

// Sets the trust status directly, so no configuration file or hash is involved. Entries of the
// same event share one key, so a test must tell them apart by their effects.
HookDiscoveryEntry trusted_command(const std::string& command, HookEventName event,
                                   std::optional<std::string> matcher = std::nullopt) {
  HookDiscoveryEntry e;
  e.key = "/u/hooks.json:" + std::string(hk::event_key_name(event)) + ":0:0";
  e.event_name = event;
  e.handler_type = hk::HookHandlerType::Command;
  e.matcher = std::move(matcher);
  e.requires_trust = true;
  e.trust_status = hk::HookTrustStatus::Trusted;
  e.source_path = "/u/hooks.json";
  e.handler.command = command;
  return e;
}

HookEntries share(std::vector<HookDiscoveryEntry> entries) {
  return std::make_shared<const std::vector<HookDiscoveryEntry>>(std::move(entries));
}

// Compares whole lines, which fixes the key order and which fields are left out: a running hook
// has no "completed_at" or "duration_ms", while its empty "entries" list is still written.
TEST(HookNotifierLines, ExactShape) {
  auto [tx, rx] = base::make_channel<std::string>();
  hk::HookRunSummary run;
  run.id = "hook-1";
  run.key = "/p/.quorvane/hooks.json:pre-tool-use:0:0";
  run.event_name = HookEventName::PreToolUse;
  run.source_path = "/p/.quorvane/hooks.json";
  run.source = hk::HookSource::Project;
  run.display_order = 2;
  run.status = hk::HookRunStatus::Running;
  run.status_message = "Checking";
  run.started_at = 1000;
  // The line text is built inside the call, so changing `run` afterwards for the second event does
  // not alter the first line.
  HookNotifier("r1", tx)(HookRuntimeEvent{HookRuntimeEvent::Kind::Started, run});

  run.status = hk::HookRunStatus::Blocked;
  run.status_message = "no";
  run.completed_at = 998;  // the wall clock moved back: not clamped
  // 998 - 1000 = -2, passed through as it is.
  run.duration_ms = -2;
  run.entries = {{hk::HookOutputEntryKind::Feedback, "m"}, {hk::HookOutputEntryKind::Warning, "w"}};
  HookNotifier(std::nullopt, tx)(HookRuntimeEvent{HookRuntimeEvent::Kind::Completed, run});

  auto lines = drain(rx);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            R"({"data":{"run":{"display_order":2,"entries":[],"event_name":"PreToolUse","handler_type":"command",)"
            R"("id":"hook-1","key":"/p/.quorvane/hooks.json:pre-tool-use:0:0","source":"project",)"
            R"("source_path":"/p/.quorvane/hooks.json","started_at":1000,"status":"running",)"
            R"("status_message":"Checking"}},"event":"hook.started","id":"r1"})");
  EXPECT_EQ(lines[1], R"({"data":{"run":{"completed_at":998,"display_order":2,"duration_ms":-2,)"
                      R"("entries":[{"kind":"feedback","text":"m"},{"kind":"warning","text":"w"}],)"
                      R"("event_name":"PreToolUse","handler_type":"command","id":"hook-1",)"
                      R"("key":"/p/.quorvane/hooks.json:pre-tool-use:0:0","source":"project",)"
                      R"("source_path":"/p/.quorvane/hooks.json","started_at":1000,"status":"blocked",)"
                      R"("status_message":"no"}},"event":"hook.completed","id":null})");
}

// Four entries, of which one runs: the first has another event, the second fails the matcher, the
// third blocks, and the fourth comes after the block. The third also saves its standard input, so
// the payload can be compared.
TEST(RuntimePreToolHook, BlockIsPolicyDenyAndStopsTheChain) {
  TempDir d;
  auto [tx, rx] = base::make_channel<std::string>();
  auto entries = share({
      // Another event and a matcher in other letter case never run.
      trusted_command("touch " + (d / "post").string(), HookEventName::PostToolUse),
      trusted_command("touch " + (d / "case").string(), HookEventName::PreToolUse, "bash"),
      trusted_command("cat > " + (d / "payload").string() + R"(; echo '{"continue": false, "reason": "no rm"}')",
                      HookEventName::PreToolUse, "Bash"),
      trusted_command("touch " + (d / "after").string(), HookEventName::PreToolUse),
  });
  auto hook = build_runtime_pre_tool_hook(entries, d.path().string(), HookNotifier("r1", tx), "s1", "m1");
  tools::PreToolUseResult r = hook(tools::ToolCall{"c1", "Bash", json{{"cmd", "rm -rf x"}}});

  EXPECT_TRUE(r.blocked);
  EXPECT_EQ(r.source, tools::BlockSource::PolicyDeny);
  EXPECT_EQ(r.reason, "no rm");
  EXPECT_FALSE(r.updated_input);
  // The payload has sorted keys and carries the tool's name and input, but not the call id "c1".
  EXPECT_EQ(read_file((d / "payload").string()),
            R"({"cwd":")" + d.path().string() +
                R"(","hook_event_name":"PreToolUse","model":"m1","session_id":"s1","tool_input":{"cmd":"rm -rf x"},)"
                R"("tool_name":"Bash"})");
  // Each skipped command would have created its own file, so a failure names the entry that ran by
  // mistake.
  for (const char* f : {"post", "case", "after"}) EXPECT_FALSE(fs::exists(d.path() / f)) << f;

  auto lines = drain(rx);
  // One command ran, giving one started and one completed line; skipped entries are not reported.
  ASSERT_EQ(lines.size(), 2u);
  json started = json::parse(lines[0]), completed = json::parse(lines[1]);
  EXPECT_EQ(started["event"], "hook.started");
  EXPECT_EQ(completed["event"], "hook.completed");
  EXPECT_EQ(completed["id"], "r1");
  // The shared run id is what lets a reader of the lines pair a start with its completion.
  EXPECT_EQ(started["data"]["run"]["id"], completed["data"]["run"]["id"]);
  EXPECT_EQ(completed["data"]["run"]["status"], "blocked");
  EXPECT_EQ(completed["data"]["run"]["status_message"], "no rm");
}

// Without a block the chain goes on, so both commands run, yet the first replacement wins: the
// input becomes "ls", not "second". A reason has no meaning without a block and is dropped.
TEST(RuntimePreToolHook, ReplacementWithoutBlockDropsTheReason) {
  TempDir d;
  auto [tx, rx] = base::make_channel<std::string>();
  auto entries = share({
      trusted_command(R"(echo '{"toolInput": {"cmd": "ls"}, "reason": "ignored"}')", HookEventName::PreToolUse),
      trusted_command(R"(echo '{"toolInput": {"cmd": "second"}}')", HookEventName::PreToolUse),
  });
  auto hook = build_runtime_pre_tool_hook(entries, d.path().string(), HookNotifier("r1", tx), "s1", "m1");
  tools::PreToolUseResult r = hook(tools::ToolCall{"c1", "Bash", json{{"cmd", "rm"}}});
  EXPECT_FALSE(r.blocked);
  EXPECT_FALSE(r.reason);
  EXPECT_FALSE(r.source);
  ASSERT_TRUE(r.updated_input);
  EXPECT_EQ(*r.updated_input, json({{"cmd", "ls"}}));
  // Two commands with two lines each.
  EXPECT_EQ(drain(rx).size(), 4u);
}

// The first command asks to stop and to replace the input. After a tool has run neither has an
// effect: the second command still runs and the result comes back unchanged.
TEST(RuntimePostToolHook, ObservesOnly) {
  TempDir d;
  auto [tx, rx] = base::make_channel<std::string>();
  auto entries = share({
      trusted_command("cat > " + (d / "payload").string() + R"(; echo '{"continue": false, "toolInput": 1}')",
                      HookEventName::PostToolUse, "read"),
      trusted_command("touch " + (d / "second").string(), HookEventName::PostToolUse),
  });
  auto hook = build_runtime_post_tool_hook(entries, d.path().string(), HookNotifier(std::nullopt, tx), "s1", "m1");
  tools::ToolResult out = hook(tools::ToolCall{"c1", "read", json{{"file_path", "a"}}}, tools::ToolResult::text("A"));
  EXPECT_EQ(tools::to_json(out), tools::to_json(tools::ToolResult::text("A")));
  EXPECT_TRUE(fs::exists(d.path() / "second"));
  EXPECT_EQ(read_file((d / "payload").string()),
            R"({"cwd":")" + d.path().string() +
                R"(","hook_event_name":"PostToolUse","model":"m1","session_id":"s1","tool_input":{"file_path":"a"},)"
                R"("tool_name":"read","tool_response":{"content":[{"text":"A","type":"text"}],"is_error":false}})");
  auto lines = drain(rx);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(json::parse(lines[1])["data"]["run"]["status"], "completed");
}

TEST(CapabilityBlockHook, ExactNamesOnly) {
  auto hook = build_capability_block_hook({"web_fetch", "Read"}, "interactive-chat");
  struct Case {
    const char* tool;
    bool blocked;
  };
  // "read" differs from the blocked "Read" in letter case and "web_fetch " has a trailing space,
  // so both pass: names are neither folded nor trimmed.
  for (const Case& c : {Case{"web_fetch", true}, Case{"read", false}, Case{"web_fetch ", false}}) {
    tools::PreToolUseResult r = hook(tools::ToolCall{"c", c.tool, json::object()});
    EXPECT_EQ(r.blocked, c.blocked) << c.tool;
    if (c.blocked) {
      EXPECT_EQ(r.source, tools::BlockSource::PolicyDeny);
      EXPECT_EQ(r.reason, "Tool \"web_fetch\" is disabled by the interactive-chat session capability profile.");
    } else {
      EXPECT_FALSE(r.source);
      EXPECT_FALSE(r.reason);
    }
    EXPECT_FALSE(r.updated_input);
  }
}

// Runs the same hook before and after its hash is recorded in the configuration file, which is the
// step that makes it trusted.
TEST(DiscoverHookEntries, TrustFromTheConfigurationFile) {
  TempDir d;
  const std::string cfg = (d / "config.toml").string();
  fs::create_directories(d.path() / "work" / ".quorvane");
  // The temporary stream closes at the end of the statement, so the file is complete before
  // discovery reads it.
  std::ofstream(d.path() / "work" / ".quorvane" / "hooks.json")
      << R"({"hooks": {"SessionStart": [{"matcher": "startup", "hooks": [{"type": "command", "command": "touch s"}]}]}})";
  const std::string work = (d.path() / "work").string();
  HookEntries entries = discover_hook_entries(cfg, work);
  ASSERT_EQ(entries->size(), 1u);
  const HookDiscoveryEntry& e = entries->front();
  EXPECT_EQ(e.key, work + "/.quorvane/hooks.json:session-start:0:0");
  EXPECT_EQ(e.source, hk::HookSource::Project);
  // The configuration file does not exist yet. The entry is listed all the same, and the run below
  // skips it without a line.
  EXPECT_EQ(e.trust_status, hk::HookTrustStatus::Untrusted);

  auto [tx, rx] = base::make_channel<std::string>();
  HookNotifier notifier("r", tx);
  const json payload = json::object();
  run_hooks_for_event(entries, HookEventName::SessionStart, "startup", work, payload, notifier);
  EXPECT_FALSE(fs::exists(d.path() / "work" / "s"));
  EXPECT_TRUE(drain(rx).empty());

  // The table name is quoted because the key holds slashes, dots and colons, which a bare TOML key
  // cannot contain.
  std::ofstream(cfg, std::ios::trunc) << "[hooks.state.\"" << e.key << "\"]\ntrusted_hash = \"" << e.current_hash
                                      << "\"\n";
  // A list keeps the trust status it was discovered with, so the new hash takes effect through a
  // second discovery.
  entries = discover_hook_entries(cfg, work);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->front().trust_status, hk::HookTrustStatus::Trusted);
  // The entry is trusted now, but its matcher is "startup", so "resume" runs nothing.
  run_hooks_for_event(entries, HookEventName::SessionStart, "resume", work, payload, notifier);
  EXPECT_FALSE(fs::exists(d.path() / "work" / "s"));
  run_hooks_for_event(entries, HookEventName::SessionStart, "startup", work, payload, notifier);
  // The command touches the relative path "s", so the file's place also proves that the command
  // ran in `work`.
  EXPECT_TRUE(fs::exists(d.path() / "work" / "s"));
  // Both lines come from the "startup" run; the "resume" run queued none.
  EXPECT_EQ(drain(rx).size(), 2u);
}

}  // namespace
}  // namespace quorvane::cli_core::handler::agent
