/*
 * Checks the guidelines section of the system prompt, the discovery of deferred tools, and the
 * helpers that steer a turn of the agent loop. Tools come from echo_tool and are adjusted through
 * their snippet and guideline fields. The discovery test feeds one list through two recording
 * steps, as consecutive turns would, and then builds visible tools from a separate list of names.
 */
#include "agent/prompt.hpp"

#include <gtest/gtest.h>

#include "agent/agent_loop.hpp"
#include "agent/agent_testutil.hpp"

namespace quorvane::agent::agent_loop {
namespace {

using namespace testutil;

TEST(SystemPrompt, GuidelinesSection) {
  auto plain = echo_tool("plain");
  EXPECT_EQ(build_system_prompt("BASE", {plain}), "BASE");
  auto snippet = echo_tool("read");
  snippet->snippet_ = "reads files";
  snippet->guidelines_ = {"use offsets", "prefer grep"};
  // Has guidelines but no snippet, so its line lands directly under those of read, with nothing
  // naming ls.
  auto only_guidelines = echo_tool("ls");
  only_guidelines->guidelines_ = {"list first"};
  EXPECT_EQ(build_system_prompt("BASE", {plain, snippet, only_guidelines}),
            "BASE\n\n# Tool guidelines\n- read: reads files\n  - use offsets\n  - prefer grep\n  - list first");
}

TEST(VisibleTools, DiscoveryFromToolSearchResults) {
  DeferredTools deferred = {{"ocr", echo_tool("ocr", true)}, {"web", echo_tool("web", true)}};
  std::vector<std::string> discovered;
  // Each result carries the same id "r", so the expected outcome depends on pairing by position.
  auto result = [](std::string text, bool is_error = false) {
    return ai::UserContentBlock::tool_result("r", ai::ToolResultContent::text(std::move(text)), is_error);
  };
  auto search = ai::ContentBlock::tool_use("s", "tool_search", json::object());
  auto other = ai::ContentBlock::tool_use("o", "grep", json::object());
  // The first four pairs add nothing: an error result, text that is not JSON, an unknown name, and
  // a match reported by grep. The fifth gives web and ocr in that order and drops the repeated
  // web.
  record_discovered_deferred_tools(
      {search, search, search, other, search},
      {result(R"({"matches":[{"name":"web"}]})", true), result("not json"), result(R"({"matches":[{"name":"nope"}]})"),
       result(R"({"matches":[{"name":"ocr"}]})"),
       result(R"({"matches":[{"name":"web"},{"name":"ocr"},{"name":"web"}]})")},
      deferred, discovered);
  EXPECT_EQ(discovered, (std::vector<std::string>{"web", "ocr"}));
  // A later search that finds ocr again leaves the list at two names.
  record_discovered_deferred_tools({search}, {result(R"({"matches":[{"name":"ocr"}]})")}, deferred, discovered);
  EXPECT_EQ(discovered.size(), 2u);
  auto always = echo_tool("a");
  // The name "gone" has no deferred tool, so one always-visible tool and two discovered ones make
  // three.
  auto visible = build_turn_visible_tools({always}, deferred, {"ocr", "gone", "web"});
  ASSERT_EQ(visible.size(), 3u);
  EXPECT_EQ(visible[1]->name(), "ocr");
  EXPECT_EQ(visible[2]->name(), "web");
}

TEST(TurnHelpers, FinalReplyMessagesAndProgress) {
  // With the flag true, an empty user message ends up holding just the notice, while "q" gets it
  // after a blank line. With the flag false, or after an assistant message, the notice becomes a
  // message of its own.
  std::vector<ai::Message> h = {ai::Message::user_text("")};
  EXPECT_EQ(dump(build_final_reply_retry_messages(h, "N", true).back()), R"({"content":"N","role":"user"})");
  h = {ai::Message::user_text("q")};
  EXPECT_EQ(dump(build_final_reply_retry_messages(h, "N", true).back()), R"({"content":"q\n\nN","role":"user"})");
  EXPECT_EQ(build_final_reply_retry_messages(h, "N", false).size(), 2u);
  EXPECT_EQ(h.size(), 1u) << "the history is not changed";
  h = {ai::Message::assistant({ai::ContentBlock::text("a")})};
  EXPECT_EQ(build_final_reply_retry_messages(h, "N", true).size(), 2u);

  auto ok = ai::UserContentBlock::tool_result("a", ai::ToolResultContent::text("x"), false);
  auto bad = ai::UserContentBlock::tool_result("b", ai::ToolResultContent::text("x"), true);
  // One successful result outweighs a failed one, but a true first argument denies progress even
  // when the result succeeded.
  EXPECT_TRUE(did_turn_make_progress(false, {bad, ok}));
  EXPECT_FALSE(did_turn_make_progress(true, {ok}));
  EXPECT_FALSE(did_turn_make_progress(false, {bad}));
  // The two histories differ in their last entry alone, and that entry changes the answer.
  EXPECT_TRUE(should_auto_extend_turn_budget({true, false, true}));
  EXPECT_FALSE(should_auto_extend_turn_budget({true, false, false}));

  // Thinking and blank text together still count as an empty reply. A retry is granted at a count
  // of 1 and refused at 2.
  ai::AssistantMessage thinking{
      {ai::ContentBlock::thinking("t"), ai::ContentBlock::text(" ")}, std::nullopt, std::nullopt};
  EXPECT_TRUE(should_retry_empty_final_reply(thinking, 1));
  EXPECT_FALSE(should_retry_empty_final_reply(thinking, 2));
  ai::AssistantMessage call{{ai::ContentBlock::tool_use("i", "n", json::object())}, std::nullopt, std::nullopt};
  // A tool call is not an empty reply, so it is not retried even at a count of 0.
  EXPECT_FALSE(should_retry_empty_final_reply(call, 0));
  // The signature omits the id and sorts keys at both depths, so repeated calls match whatever
  // their ids or key order.
  EXPECT_EQ(
      build_tool_call_signature({ai::ContentBlock::tool_use("i", "n", json::parse(R"({"b":1,"a":{"d":1,"c":2}})"))}),
      R"([{"input":{"a":{"c":2,"d":1},"b":1},"name":"n"}])");
}

}  // namespace
}  // namespace quorvane::agent::agent_loop
