/*
 * Pins down the rules and the exact output of the agent handler's parts: the fallback reply for a
 * run without a final answer, bridged tools and their broker, provider resolution, failures before
 * the agent loop, and event lines. The fallback tests work on message lists alone, while the line
 * tests read what was queued on a channel. Lines are compared as whole strings, so a changed key,
 * key order or null fails a test.
 */
#include "cli_core/handler/agent.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_core/handler/agent/bridge_tool.hpp"
#include "cli_core/handler/agent/events.hpp"
#include "cli_core/handler/agent/final_reply.hpp"
#include "cli_core/handler/agent/resolve.hpp"
#include "cli_core/handler/tool_rpc.hpp"

namespace quorvane::cli_core::handler::agent {
namespace {

using nlohmann::json;
using quorvane::agent::AgentEndReason;

ai::Message assistant_text(std::string t) { return ai::Message::assistant({ai::ContentBlock::text(std::move(t))}); }

std::string fallback_text(std::vector<ai::Message> msgs, AgentEndReason reason, FinalReplyFallbackParams p) {
  auto m = maybe_append_final_reply_fallback(msgs, reason, p);
  if (!m) return "<none>";
  return std::get<ai::ContentBlock::Text>(m->content.at(0).value).text;
}

// The parameters are, in order, the reply for an empty answer, the one for the turn limit and the
// one for an explicit denial.
TEST(FinalReplyFallback, Rules) {
  FinalReplyFallbackParams p{"EMPTY", std::nullopt, std::nullopt};
  EXPECT_EQ(fallback_text({assistant_text("done")}, AgentEndReason::MaxTurns, p), "<none>");
  // A text of blanks is no final answer, so the configured reply is used. The next case has the
  // same gap but no configured reply, and nothing is appended.
  EXPECT_EQ(fallback_text({assistant_text(" ")}, AgentEndReason::Completed, p), "EMPTY");
  EXPECT_EQ(fallback_text({assistant_text("")}, AgentEndReason::Completed, {}), "<none>");
  std::vector<ai::Message> seven;
  // Builds the answers A to G and then an empty one. The summary keeps the last five texts that
  // are not empty, so A and B drop out and C to G follow the default heading.
  for (char c = 'A'; c <= 'G'; ++c) seven.push_back(assistant_text(std::string(1, c)));
  seven.push_back(assistant_text(""));
  EXPECT_EQ(fallback_text(seven, AgentEndReason::MaxTurns, {}), "Reached maximum turns\n\nC\n\nD\n\nE\n\nF\n\nG");
  // The newest blocked result, in the list form the agent loop writes, was an explicit denial.
  auto denied = ai::Message::user_blocks({ai::UserContentBlock::tool_result(
      "c1",
      ai::ToolResultContent::blocks(
          {ai::ToolResultBlock::text(R"({"kind":"tool_blocked","reason":null,"source":"explicit_human_deny"})")}),
      true)});
  // An explicit denial without its own reply yields nothing, even though an empty-answer reply is
  // configured: the denial is not passed on to that rule.
  EXPECT_EQ(fallback_text({denied, assistant_text("")}, AgentEndReason::Completed, p), "<none>");
  p.blocked_explicit_reply = "DENIED";
  EXPECT_EQ(fallback_text({denied, assistant_text("")}, AgentEndReason::Completed, p), "DENIED");
}

TEST(FinalReplyFallback, MoreRules) {
  const FinalReplyFallbackParams none;
  const FinalReplyFallbackParams all{"EMPTY", "MAX", "DENIED"};
  auto thinking_only = ai::Message::assistant({ai::ContentBlock::thinking("plan")});
  auto tool_results =
      ai::Message::user_blocks({ai::UserContentBlock::tool_result("c1", ai::ToolResultContent::text("out"), false)});
  // A final answer (text or reasoning) yields nothing, also when tool results follow it.
  EXPECT_EQ(fallback_text({assistant_text("done"), tool_results}, AgentEndReason::MaxTurns, all), "<none>");
  // Reasoning without text already counts as an answer.
  EXPECT_EQ(fallback_text({thinking_only}, AgentEndReason::Completed, all), "<none>");
  // The turn-budget summary takes the visible texts (text and reasoning) of the answers, oldest first.
  auto mixed = ai::Message::assistant({ai::ContentBlock::thinking("T"), ai::ContentBlock::text("A")});
  // Blocks of one message are joined by a line break and messages by a blank line. The final " B "
  // loses its trailing blank but keeps the leading one.
  EXPECT_EQ(fallback_text({mixed, assistant_text(" B "), assistant_text("")}, AgentEndReason::MaxTurns, all),
            "MAX\n\nT\nA\n\n B");
  // Nothing to summarise: the max-turns reply alone, or nothing.
  EXPECT_EQ(fallback_text({assistant_text("")}, AgentEndReason::MaxTurns, all), "MAX");
  // The empty-answer reply does not stand in for a missing max-turns reply, and the default
  // heading is not used when there are no texts to follow it.
  EXPECT_EQ(fallback_text({assistant_text("")}, AgentEndReason::MaxTurns, {"EMPTY", std::nullopt, std::nullopt}),
            "<none>");
  // The empty reply for every other end reason, the empty string included; no assistant message at all.
  EXPECT_EQ(fallback_text({}, AgentEndReason::Aborted, {"", std::nullopt, std::nullopt}), "");
  EXPECT_EQ(fallback_text({}, AgentEndReason::Error, none), "<none>");
  // A newest blocked result from a policy denial falls through to the plain texts; a plain-string
  // result counts as well as the one-block list.
  auto policy = ai::Message::user_blocks({ai::UserContentBlock::tool_result(
      "c2", ai::ToolResultContent::text(R"({"kind":"tool_blocked","reason":"no","source":"policy_deny"})"), true)});
  auto explicit_text = ai::Message::user_blocks({ai::UserContentBlock::tool_result(
      "c3", ai::ToolResultContent::text(R"({"kind":"tool_blocked","reason":null,"source":"explicit_human_deny"})"),
      true)});
  // The same two results are tried in both orders, so the outcome depends on which is newest: the
  // policy denial gives "EMPTY", the explicit one "DENIED".
  EXPECT_EQ(fallback_text({explicit_text, policy, assistant_text("")}, AgentEndReason::Completed, all), "EMPTY");
  EXPECT_EQ(fallback_text({policy, explicit_text, assistant_text("")}, AgentEndReason::Completed, all), "DENIED");
  // A result that is not a block record is passed over on the way back.
  EXPECT_EQ(fallback_text({explicit_text, tool_results, assistant_text("")}, AgentEndReason::Completed, all), "DENIED");
  // The fallback message is appended to the list: one text block, end_turn, no usage.
  std::vector<ai::Message> msgs{assistant_text("")};
  // Here the list is passed directly, not through the helper, so that the append itself can be
  // checked.
  auto m = maybe_append_final_reply_fallback(msgs, AgentEndReason::Completed, all);
  ASSERT_TRUE(m);
  ASSERT_EQ(msgs.size(), 2u);
  // The list element is serialized with its role, while the returned assistant message below has
  // the same fields without one.
  EXPECT_EQ(
      ai::serialize(msgs.back()),
      (json{{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", "EMPTY"}}}}, {"stop_reason", "end_turn"}}));
  EXPECT_EQ(ai::serialize(*m),
            (json{{"content", {{{"type", "text"}, {"text", "EMPTY"}}}}, {"stop_reason", "end_turn"}}));
}

// Covers how a tool declaration is read when fields are missing or have the wrong type.
TEST(BridgeTool, Declarations) {
  auto [tx, rx] = base::make_channel<std::string>();
  ToolRpcBroker broker(tx);
  auto t = build_bridge_rpc_tool(json{{"name", "x"}}, "a", broker);
  ASSERT_TRUE(t);
  // A declaration without a schema gets an object schema with no properties.
  EXPECT_EQ((*t)->parameters(), (json{{"type", "object"}, {"properties", json::object()}}));
  EXPECT_FALSE((*t)->prompt_guidelines());
  // A name that is not a string makes the whole declaration unusable, so no tool is built.
  EXPECT_FALSE(build_bridge_rpc_tool(json{{"name", 1}}, "a", broker));
  // Each field tests one rule: a null "input_schema" is present and so wins over "parameters", the
  // number among the guidelines is dropped, and the string "true" does not count as a boolean.
  auto g = build_bridge_rpc_tool(json{{"name", "y"},
                                      {"input_schema", nullptr},
                                      {"parameters", {{"a", 1}}},
                                      {"prompt_guidelines", {"a", 2, "b"}},
                                      {"deferred", "true"}},
                                 "a", broker);
  ASSERT_TRUE(g);
  EXPECT_TRUE((*g)->parameters().is_null());
  EXPECT_FALSE((*g)->deferred());
  EXPECT_EQ((*g)->prompt_guidelines()->size(), 2u);
}

TEST(ToolRpcBroker, NumbersCallsAndWithdrawsCancelledOnes) {
  auto [tx, rx] = base::make_channel<std::string>();
  ToolRpcBroker broker(tx);
  base::CancellationToken token;
  // The token is cancelled before the request, so the call returns at once; nobody answers in this
  // test.
  token.cancel();
  auto r = broker.request(std::nullopt, "t", json::object(), token, nullptr);
  EXPECT_EQ(r, tools::ToolResult::error("Tool execution cancelled"));
  // The execute line is sent even for a token that is already cancelled, and the cancel line
  // follows with the same request id, so the receiver can match the two.
  EXPECT_EQ(*rx.try_recv(),
            R"({"data":{"name":"t","params":{},"request_id":"toolrpc-1"},"event":"tool.execute","id":null})");
  EXPECT_EQ(*rx.try_recv(), R"({"data":{"request_id":"toolrpc-1"},"event":"tool.cancel","id":null})");
  // A cancelled call is forgotten by the broker, so a late answer finds no waiting call and is
  // refused.
  EXPECT_FALSE(broker.respond("toolrpc-1", tools::ToolResult::text("late")));
}

// An empty API key still selects inline mode, and an empty base URL stays an empty string instead
// of becoming unset.
TEST(ResolveProvider, InlineMode) {
  auto ok =
      resolve_provider_config(json{{"api_key", ""}, {"provider_type", "openai"}, {"model", "m"}, {"base_url", ""}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->second, "m");
  EXPECT_EQ(ok->first.base_url, std::optional<std::string>(""));
  EXPECT_EQ(resolve_provider_config(json{{"api_key", "k"}}).error(), "inline mode requires params.provider_type");
  // The type "nope" is unknown, but the missing model is reported because it is checked first.
  EXPECT_EQ(resolve_provider_config(json{{"api_key", "k"}, {"provider_type", "nope"}}).error(),
            "inline mode requires params.model");
  EXPECT_EQ(resolve_system_prompt(json{{"system_prompt", "mine"}}), "mine");
}

// The lines one request writes, run to its end.
std::vector<std::string> run_lines(const std::string& method, json params, RuntimeProfile profile) {
  auto [tx, rx] = base::make_channel<std::string>();
  {
    // The broker was built from the output sender, so this inner scope ends it before the sender
    // is released.
    ToolRpcBroker broker(tx);
    handle_with_profile(Request::make("q", method, std::move(params)), tx, base::CancellationToken(), broker, profile);
  }
  // The loop below reads until the channel closes, which requires this sender to be gone; with it
  // still open, recv would wait forever.
  tx.reset();
  std::vector<std::string> lines;
  while (auto line = rx.recv()) lines.push_back(std::move(*line));
  return lines;
}

// Each request fails on a different check, and the comparison with a one-element list also proves
// that no event line was written before or after the error.
TEST(HandleChat, FailuresBeforeTheLoopWriteOneErrorLine) {
  const std::string dir = ::testing::TempDir() + "agent_chat_failures";
  // Settings that pass provider resolution, so a case fails on the field it adds. The paths all
  // lie under the test's own temporary directory.
  const json inline_provider = {{"api_key", "k"},
                                {"provider_type", "openai"},
                                {"model", "m"},
                                {"base_url", "http://127.0.0.1:9"},
                                {"system_prompt", "s"},
                                {"sessions_dir", dir + "/sessions"},
                                {"images_dir", dir + "/images"},
                                {"config_path", dir + "/config.toml"}};
  // Keys in `extra` replace those of the same name in the copy.
  auto with = [&](json extra) {
    json p = inline_provider;
    p.update(extra);
    return p;
  };
  auto error_line = [](int code, const std::string& message) {
    return json{{"error", {{"code", code}, {"message", message}}}, {"id", "q"}}.dump();
  };
  // Under the cloud profile a run needs its own working directory.
  EXPECT_EQ(run_lines("agent.start", with({{"message", "hi"}}), RuntimeProfile::Cloud),
            std::vector<std::string>{error_line(-2, "cloud profile requires params.cwd for agent.start")});
  // The text names agent.start for agent.chat as well.
  EXPECT_EQ(run_lines("agent.chat", with({{"message", "hi"}}), RuntimeProfile::Cloud),
            std::vector<std::string>{error_line(-2, "cloud profile requires params.cwd for agent.start")});
  // The provider is resolved before the history is read.
  EXPECT_EQ(run_lines("agent.chat", json{{"api_key", "k"}, {"messages", 5}}, RuntimeProfile::Local),
            std::vector<std::string>{error_line(-2, "inline mode requires params.provider_type")});
  // The provider is complete here, so the history is read, and its one message lacks "content".
  EXPECT_EQ(run_lines("agent.chat", with({{"messages", json::array({json{{"role", "user"}}})}}), RuntimeProfile::Local),
            std::vector<std::string>{error_line(-2, "invalid params.messages: missing field `content`")});
  // A message that is not a string counts as absent.
  EXPECT_EQ(run_lines("agent.start", with({{"message", 5}}), RuntimeProfile::Local),
            std::vector<std::string>{error_line(-2, "missing params.message or params.messages")});
  // An unknown method has code -1, while the parameter and session failures in this test have -2.
  EXPECT_EQ(run_lines("agent.stop", json::object(), RuntimeProfile::Local),
            std::vector<std::string>{error_line(-1, "unknown agent method: agent.stop")});
  // agent.compact checks the session id before the provider.
  EXPECT_EQ(run_lines("agent.compact", json{{"session_id", 42}}, RuntimeProfile::Local),
            std::vector<std::string>{error_line(-2, "missing params.session_id")});
  // An id under which nothing is stored is treated as an empty session, not as an unknown one.
  EXPECT_EQ(run_lines("agent.compact", with({{"session_id", "none"}}), RuntimeProfile::Local),
            std::vector<std::string>{error_line(-2, "session is empty, nothing to compact")});
}

// Optional values are not written alike: an event without a payload has no "data" key and an
// absent token count is left out, but a missing request id, block source, stop reason or error is
// written as null.
TEST(EventLines, Shapes) {
  quorvane::agent::AgentEvent start{quorvane::agent::events::AgentStart{}};
  EXPECT_EQ(line_text(serialize_event(std::nullopt, start)), R"({"event":"agent_start","id":null})");
  // An empty delta still carries its "data" key, which sets it apart from an event without a
  // payload.
  quorvane::agent::AgentEvent delta{quorvane::agent::events::TextDelta{""}};
  EXPECT_EQ(line_text(serialize_event("a", delta)), R"({"data":"","event":"text_delta","id":"a"})");
  auto [tx, rx] = base::make_channel<std::string>();
  namespace ev = quorvane::agent::events;
  auto text = [](const ev::Compaction& e) { return line_text(serialize_event("a", {e})); };
  // The summary the compaction carries for the run's record is not part of the line.
  EXPECT_EQ(text({compaction::CompactionReason::Overflow, 3, 2, "secret summary"}),
            R"({"data":{"compacted":3,"reason":"Overflow","recent":2},"event":"compaction","id":"a"})");
  // The input is given as z, a and printed as a, z, because the JSON object keeps its keys sorted.
  tools::ToolCall call{"c1", "read", json{{"z", 1}, {"a", 2}}};
  EXPECT_EQ(line_text(serialize_event("a", {ev::ToolBlocked{call, "why", std::nullopt}})),
            R"({"data":{"id":"c1","input":{"a":2,"z":1},"name":"read","reason":"why","source":null},)"
            R"("event":"tool_blocked","id":"a"})");
  EXPECT_EQ(
      line_text(serialize_event("a", {ev::ToolEnd{call, tools::ToolResult::text("ok")}})),
      R"({"data":{"id":"c1","input":{"a":2,"z":1},"name":"read","result":{"content":[{"text":"ok","type":"text"}],)"
      R"("is_error":false}},"event":"tool_end","id":"a"})");
  ai::AssistantMessage message;
  message.content.push_back(ai::ContentBlock::text("hi"));
  EXPECT_EQ(
      line_text(serialize_event(std::nullopt, {ev::MessageComplete{message}})),
      R"({"data":{"content":[{"text":"hi","type":"text"}],"stop_reason":null},"event":"message_complete","id":null})");
  // The third count is absent and its key is missing from the line, while the fourth, 7, appears
  // as "cache_read_input_tokens".
  EXPECT_EQ(line_text(serialize_event(std::nullopt, {ev::Usage{ai::TokenUsage{5, 6, std::nullopt, 7}}})),
            R"({"data":{"cache_read_input_tokens":7,"input_tokens":5,"output_tokens":6},"event":"usage","id":null})");
  EXPECT_EQ(line_text(serialize_event(std::nullopt, {ev::AgentEnd{AgentEndReason::MaxTurns, std::nullopt}})),
            R"({"data":{"error":null,"reason":"max_turns"},"event":"agent_end","id":null})");
  // The fragment is not valid JSON by itself, so it travels as an escaped string and is not
  // parsed.
  EXPECT_EQ(line_text(serialize_event(std::nullopt, {ev::ToolInputDelta{"t", "{\"a"}})),
            R"({"data":{"partial_json":"{\"a","tool_id":"t"},"event":"tool_input_delta","id":null})");
  // An error response has "error" and "id" but no "event" key, which is how a reader tells it from
  // an event line.
  send_error_response(tx, std::nullopt, -2, "missing params");
  EXPECT_EQ(*rx.try_recv(), R"({"error":{"code":-2,"message":"missing params"},"id":null})");
}

}  // namespace
}  // namespace quorvane::cli_core::handler::agent
