#include "cli_core/handler/agent.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_core/handler/agent/bridge_tool.hpp"
#include "cli_core/handler/agent/events.hpp"
#include "cli_core/handler/agent/fallback.hpp"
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

TEST(FinalReplyFallback, Rules) {
  FinalReplyFallbackParams p{"EMPTY", std::nullopt, std::nullopt};
  EXPECT_EQ(fallback_text({assistant_text("done")}, AgentEndReason::MaxTurns, p), "<none>");
  EXPECT_EQ(fallback_text({assistant_text(" ")}, AgentEndReason::Completed, p), "EMPTY");
  EXPECT_EQ(fallback_text({assistant_text("")}, AgentEndReason::Completed, {}), "<none>");
  std::vector<ai::Message> seven;
  for (char c = 'A'; c <= 'G'; ++c) seven.push_back(assistant_text(std::string(1, c)));
  seven.push_back(assistant_text(""));
  EXPECT_EQ(fallback_text(seven, AgentEndReason::MaxTurns, {}), "Reached maximum turns\n\nC\n\nD\n\nE\n\nF\n\nG");
  // The newest blocked result, in the list form the agent loop writes, was an explicit denial.
  auto denied = ai::Message::user_blocks({ai::UserContentBlock::tool_result(
      "c1",
      ai::ToolResultContent::blocks({ai::ToolResultBlock::text(
          R"({"kind":"tool_blocked","reason":null,"source":"explicit_human_deny"})")}),
      true)});
  EXPECT_EQ(fallback_text({denied, assistant_text("")}, AgentEndReason::Completed, p), "<none>");
  p.blocked_explicit_reply = "DENIED";
  EXPECT_EQ(fallback_text({denied, assistant_text("")}, AgentEndReason::Completed, p), "DENIED");
}

TEST(BridgeTool, Declarations) {
  auto [tx, rx] = base::make_channel<std::string>();
  ToolRpcBroker broker(tx);
  auto t = build_bridge_rpc_tool(json{{"name", "x"}}, "a", broker);
  ASSERT_TRUE(t);
  EXPECT_EQ((*t)->parameters(), (json{{"type", "object"}, {"properties", json::object()}}));
  EXPECT_FALSE((*t)->prompt_guidelines());
  EXPECT_FALSE(build_bridge_rpc_tool(json{{"name", 1}}, "a", broker));
  auto g = build_bridge_rpc_tool(json{{"name", "y"}, {"input_schema", nullptr}, {"parameters", {{"a", 1}}},
                                      {"prompt_guidelines", {"a", 2, "b"}}, {"deferred", "true"}},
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
  token.cancel();
  auto r = broker.request(std::nullopt, "t", json::object(), token, nullptr);
  EXPECT_EQ(r, tools::ToolResult::error("Tool execution cancelled"));
  EXPECT_EQ(*rx.try_recv(), R"({"data":{"name":"t","params":{},"request_id":"toolrpc-1"},"event":"tool.execute","id":null})");
  EXPECT_EQ(*rx.try_recv(), R"({"data":{"request_id":"toolrpc-1"},"event":"tool.cancel","id":null})");
  EXPECT_FALSE(broker.respond("toolrpc-1", tools::ToolResult::text("late")));
}

TEST(ResolveProvider, InlineMode) {
  auto ok = resolve_provider_config(json{{"api_key", ""}, {"provider_type", "openai"}, {"model", "m"}, {"base_url", ""}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->second, "m");
  EXPECT_EQ(ok->first.base_url, std::optional<std::string>(""));
  EXPECT_EQ(resolve_provider_config(json{{"api_key", "k"}}).error(), "inline mode requires params.provider_type");
  EXPECT_EQ(resolve_provider_config(json{{"api_key", "k"}, {"provider_type", "nope"}}).error(),
            "inline mode requires params.model");
  EXPECT_EQ(resolve_system_prompt(json{{"system_prompt", "mine"}}), "mine");
}

TEST(EventLines, Shapes) {
  quorvane::agent::AgentEvent start{quorvane::agent::events::AgentStart{}};
  EXPECT_EQ(line_text(serialize_event(std::nullopt, start)), R"({"event":"agent_start","id":null})");
  quorvane::agent::AgentEvent delta{quorvane::agent::events::TextDelta{""}};
  EXPECT_EQ(line_text(serialize_event("a", delta)), R"({"data":"","event":"text_delta","id":"a"})");
  auto [tx, rx] = base::make_channel<std::string>();
  send_error_response(tx, std::nullopt, -2, "missing params");
  EXPECT_EQ(*rx.try_recv(), R"({"error":{"code":-2,"message":"missing params"},"id":null})");
}

}  // namespace
}  // namespace quorvane::cli_core::handler::agent
