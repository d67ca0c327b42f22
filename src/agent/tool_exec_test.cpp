/*
 * Checks the path of a tool call through cancellation, pre-tool hooks, the tool, post-tool hooks
 * and events. Most cases fill a fresh Exec with tools and hooks, call run(), and compare the
 * returned block, its flag and the recorded events as rendered strings. The flag is false just for
 * blocked calls, so an unknown tool or a cancelled call still expects true. The concurrent case
 * calls execute_tools_concurrently itself, and the JSON and refusal helpers are also tested
 * directly.
 */
#include "agent/tool_exec.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "agent/agent_testutil.hpp"

namespace quorvane::agent::agent_loop {
namespace {

using namespace testutil;
using V = std::vector<std::string>;

tools::PreToolUseResult replace_with(json input) {
  tools::PreToolUseResult r;
  r.updated_input = std::move(input);
  return r;
}

tools::PreToolUseResult block(std::optional<ToolBlockSource> source) {
  tools::PreToolUseResult r;
  r.blocked = true;
  r.source = source;
  // This text must not turn up in any expectation: run_call reports kBlockedByHook to both the
  // model and the event, whatever reason the hook gives.
  r.reason = "ignored";
  return r;
}

// The state behind one context. ctx() hands out pointers to the tools and hook lists held here, so
// an Exec must outlive the contexts made from it, and changes to those lists after ctx() are still
// seen through them.
struct Exec {
  std::unordered_map<std::string, tools::ToolPtr> tools;
  std::vector<PreToolHook> pre;
  std::vector<PostToolHook> post;
  Recorder recorder;
  base::CancellationToken cancel;
  // Members are initialised in declaration order, so the recorder has to be declared above this
  // one, which calls it.
  std::shared_ptr<const EventCallback> cb = std::make_shared<const EventCallback>(recorder.callback());

  ToolExecutionContext ctx() {
    ToolExecutionContext c;
    c.tools_by_name = &tools;
    c.cancel = cancel;
    c.on_event = cb;
    c.pre_tool_hooks = &pre;
    c.post_tool_hooks = &post;
    return c;
  }
  // The default input is the JSON object {"m":0}, which is what the expected strings show when no
  // hook replaces it.
  std::pair<ai::UserContentBlock, bool> run(json input = {{"m", 0}}, std::string name = "echo") {
    return execute_single_tool(ToolCall{"c1", std::move(name), std::move(input)}, ctx());
  }
};

// std::get throws std::bad_variant_access when the block is not a tool result, which fails the
// test.
std::string block_text(const ai::UserContentBlock& b) {
  return std::get<ai::UserContentBlock::ToolResult>(b.value).content.as_text();
}

TEST(ToolExec, HookReplacementsAndBlocks) {
  {
    Exec e;
    e.tools["echo"] = echo_tool("echo");
    std::vector<json> seen;
    std::mutex m;
    auto record = [&](ToolCall c) {
      std::lock_guard lock(m);
      seen.push_back(c.input);
    };
    // Both hooks replace the input, yet both are handed {"m":0}, because run_call keeps the
    // replacement apart from the call. The second one overwrites the first, so the tool runs with
    // {"v":"B"}.
    e.pre = {[&](ToolCall c) {
               record(c);
               return replace_with({{"v", "A"}});
             },
             [&](ToolCall c) {
               record(c);
               return replace_with({{"v", "B"}});
             }};
    auto [block, ok] = e.run();
    EXPECT_TRUE(ok);
    EXPECT_EQ(block_text(block), R"(ok {"v":"B"})");
    EXPECT_EQ(seen, (std::vector<json>{{{"m", 0}}, {{"m", 0}}})) << "every hook sees the model's input";
  }
  {
    Exec e;
    e.tools["echo"] = echo_tool("echo");
    // A hook that returns no input does not reset an earlier replacement, so {"v":"A"} survives
    // the second hook.
    e.pre = {[](ToolCall) { return replace_with({{"v", "A"}}); }, [](ToolCall) { return tools::PreToolUseResult{}; }};
    auto [block, ok] = e.run();
    EXPECT_EQ(block_text(block), R"(ok {"v":"A"})");
    // tool_start shows the input the tool really gets, not the one the model sent.
    EXPECT_EQ(e.recorder.rendered({"tool_start"}), (V{R"(tool_start {"id":"c1","input":{"v":"A"},"name":"echo"})"}));
  }
  {
    Exec e;
    e.tools["echo"] = echo_tool("echo");
    int later = 0;
    // The replacement from the first hook is dropped by the block in the second: the event below
    // still carries {"m":0}. The third hook is not reached, since run_call returns from inside its
    // loop.
    e.pre = {[](ToolCall) {
               return replace_with({{"v", "A"}});
             },
             [](ToolCall) { return block(ToolBlockSource::PolicyDeny); },
             [&](ToolCall) {
               ++later;
               return tools::PreToolUseResult{};
             }};
    auto [block, ok] = e.run();
    EXPECT_FALSE(ok);
    EXPECT_EQ(later, 0);
    EXPECT_EQ(block_text(block), R"({"kind":"tool_blocked","reason":"blocked by hook","source":"policy_deny"})");
    EXPECT_EQ(
        e.recorder.rendered(),
        (V{R"(tool_blocked {"id":"c1","input":{"m":0},"name":"echo","reason":"blocked by hook","source":"policy_deny"})"}));
  }
  {
    Exec e;  // no tools at all: the block still wins over "Unknown tool"
    e.pre = {[](ToolCall) { return block(std::nullopt); }};
    auto [block, ok] = e.run();
    EXPECT_FALSE(ok);
    EXPECT_EQ(block_text(block), R"({"kind":"tool_blocked","reason":"blocked by hook","source":null})");
    EXPECT_EQ(
        e.recorder.rendered(),
        (V{R"(tool_blocked {"id":"c1","input":{"m":0},"name":"echo","reason":"blocked by hook","source":null})"}));
  }
}

TEST(ToolExec, UnknownToolCancelledAndPostHooks) {
  {
    // The lookup fails before tool_start is emitted, so no event is expected. The flag is true
    // because nothing blocked the call; the failure shows in is_error instead.
    Exec e;
    auto [block, ok] = e.run({}, "nope");
    EXPECT_TRUE(ok);
    EXPECT_EQ(block_text(block), "Unknown tool: nope");
    EXPECT_TRUE(std::get<ai::UserContentBlock::ToolResult>(block.value).is_error);
    EXPECT_TRUE(e.recorder.rendered().empty());
  }
  {
    Exec e;
    e.tools["echo"] = echo_tool("echo");
    int hooks = 0;
    e.pre = {[&](ToolCall) {
      ++hooks;
      return tools::PreToolUseResult{};
    }};
    // The token is checked ahead of the hooks, so a call cancelled this early runs no hook and
    // emits nothing.
    e.cancel.cancel();
    auto [block, ok] = e.run();
    EXPECT_TRUE(ok);
    EXPECT_EQ(block_text(block), "Aborted");
    EXPECT_EQ(hooks, 0);
    EXPECT_TRUE(e.recorder.rendered().empty());
  }
  {
    Exec e;
    e.tools["echo"] = echo_tool("echo");
    // Post-tool hooks form a chain in which each one gets the result of the one before: the echo
    // text gains "+1" first and then "+2 echo".
    e.post = {[](ToolCall, tools::ToolResult r) {
                std::get<tools::ToolContent::Text>(r.content[0].value).text += "+1";
                return r;
              },
              [](ToolCall c, tools::ToolResult r) {
                std::get<tools::ToolContent::Text>(r.content[0].value).text += "+2 " + c.name;
                return r;
              }};
    auto [block, ok] = e.run();
    EXPECT_EQ(block_text(block), R"(ok {"m":0}+1+2 echo)");
  }
}

TEST(ToolExec, ExplicitHumanDeny) {
  auto err = [](std::vector<tools::ToolContent> items, bool is_error = true) {
    return tools::ToolResult{std::move(items), is_error};
  };
  auto text = [](std::string t) { return tools::ToolContent{tools::ToolContent::Text{std::move(t)}}; };
  auto image = tools::ToolContent{tools::ToolContent::Image{"AAAA", "image/png"}};
  EXPECT_TRUE(is_explicit_human_deny_result(err({text("  Permission denied: no")})));
  // U+3000 is the ideographic space, so trimming has to know Unicode white space and not just
  // ASCII blanks.
  EXPECT_TRUE(is_explicit_human_deny_result(err({text("\u3000Permission denied:")})));
  EXPECT_FALSE(is_explicit_human_deny_result(err({text("Permission denied: no")}, false)));
  // The items are joined by a line feed, giving "Permission\ndenied: x", which lacks the space the
  // prefix needs.
  EXPECT_FALSE(is_explicit_human_deny_result(err({text("Permission"), text("denied: x")})));
  // Items that are not text are skipped, so the joined text is empty and cannot match.
  EXPECT_FALSE(is_explicit_human_deny_result(err({image})));
  EXPECT_FALSE(is_explicit_human_deny_result(err({text("permission denied: lower case")})));

  Exec e;
  // The refusal is known only from the tool's result, so tool_start is already out. tool_blocked
  // then takes the place of tool_end, and the model gets the fixed JSON instead of the tool's own
  // words.
  e.tools["echo"] = std::make_shared<FakeTool>("echo", [](const json&, const auto&, const auto*) {
    return tools::ToolResult::error("Permission denied: user said no");
  });
  auto [block, ok] = e.run();
  EXPECT_FALSE(ok);
  EXPECT_EQ(block_text(block),
            R"({"kind":"tool_blocked","reason":"blocked by explicit human deny","source":"explicit_human_deny"})");
  EXPECT_EQ(
      e.recorder.rendered(),
      (V{R"(tool_start {"id":"c1","input":{"m":0},"name":"echo"})",
         R"(tool_blocked {"id":"c1","input":{"m":0},"name":"echo","reason":"blocked by explicit human deny","source":"explicit_human_deny"})"}));
}

TEST(ToolExec, UpdatesAndUnrewrittenEndResult) {
  Exec e;
  e.tools["write"] = std::make_shared<FakeTool>("write", [](const json&, const auto&, const tools::UpdateCallback* up) {
    // Interim results from another thread, while the call runs.
    std::thread t([up] { (*up)(tools::ToolResult::text("half")); });
    // Joining first fixes the order of the two updates and keeps the thread from using the
    // callback after the call has returned.
    t.join();
    (*up)(tools::ToolResult::text(""));
    // A blank result separates the two views of a call: make_tool_result turns it into "write:
    // success" for the model, while tool_end keeps the three blanks.
    return tools::ToolResult::text("   ");
  });
  auto [block, ok] = e.run(json::object(), "write");
  EXPECT_TRUE(ok);
  EXPECT_EQ(block_text(block), "write: success");
  EXPECT_EQ(
      e.recorder.rendered(),
      (V{R"(tool_start {"id":"c1","input":{},"name":"write"})",
         R"(tool_update {"id":"c1","input":{},"name":"write","result":{"content":[{"text":"half","type":"text"}],"is_error":false}})",
         R"(tool_update {"id":"c1","input":{},"name":"write","result":{"content":[{"text":"","type":"text"}],"is_error":false}})",
         R"(tool_end {"id":"c1","input":{},"name":"write","result":{"content":[{"text":"   ","type":"text"}],"is_error":false}})"}));
}

TEST(ToolExec, ConcurrentCallsKeepBlockOrder) {
  // The first call waits until the second has finished: they can only both complete when they run
  // at the same time, and the results still come back in block order.
  std::mutex m;
  std::condition_variable cv;
  // Guarded by m, as it is written and read on different threads.
  bool second_done = false;
  Exec e;
  e.tools["first"] = std::make_shared<FakeTool>("first", [&](const json&, const auto&, const auto*) {
    std::unique_lock lock(m);
    // The predicate covers the case where the second call finishes before this one starts waiting.
    // There is no timeout, so running the calls one after the other in block order would hang here
    // and not fail an expectation.
    cv.wait(lock, [&] { return second_done; });
    return tools::ToolResult::text("one");
  });
  e.tools["second"] = std::make_shared<FakeTool>("second", [&](const json&, const auto&, const auto*) {
    std::lock_guard lock(m);
    second_done = true;
    cv.notify_all();
    return tools::ToolResult::text("two");
  });
  // The text block yields no result, so four blocks give three. The last call, "missing", runs on
  // the test's own thread while the other two go to the pool.
  std::vector<ai::ContentBlock> blocks = {ai::ContentBlock::tool_use("a", "first", json::object()),
                                          ai::ContentBlock::text("between"),
                                          ai::ContentBlock::tool_use("b", "second", json::object()),
                                          ai::ContentBlock::tool_use("c", "missing", json::object())};
  auto out = execute_tools_concurrently(blocks, e.ctx());
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(block_text(out[0].first), "one");
  EXPECT_EQ(block_text(out[1].first), "two");
  EXPECT_EQ(block_text(out[2].first), "Unknown tool: missing");
  // Per call, start precedes end whatever the interleaving.
  auto events = e.recorder.rendered();
  // Calls a and b give a start and an end each; the unknown tool gives none.
  ASSERT_EQ(events.size(), 4u);
  // Index of the first event with this prefix, or events.size() when there is none, so an absent
  // tool_start cannot count as the earlier one.
  auto pos = [&](const std::string& prefix) {
    return std::find_if(events.begin(), events.end(), [&](const auto& l) { return l.starts_with(prefix); }) -
           events.begin();
  };
  EXPECT_LT(pos(R"(tool_start {"id":"a")"), pos(R"(tool_end {"id":"a")"));
  EXPECT_LT(pos(R"(tool_start {"id":"b")"), pos(R"(tool_end {"id":"b")"));
}

TEST(ToolExec, BlockedContentJson) {
  // Absent values stay in the object as null, so a reader finds the same three members either way.
  EXPECT_EQ(build_blocked_tool_result_content(std::nullopt, std::nullopt),
            R"({"kind":"tool_blocked","reason":null,"source":null})");
  EXPECT_EQ(build_blocked_tool_result_content(ToolBlockSource::PolicyDeny, "blocked by hook"),
            R"({"kind":"tool_blocked","reason":"blocked by hook","source":"policy_deny"})");
}

}  // namespace
}  // namespace quorvane::agent::agent_loop
