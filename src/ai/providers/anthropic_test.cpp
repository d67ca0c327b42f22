/*
 * Checks the Anthropic provider at three levels: the request pieces as exact strings, the folding
 * of hand-written payloads, and a whole call against a local fake server. The fold() helper drives
 * parse_event and StreamState without any network, so the table in FoldingTable can describe a
 * stream as a plain list of JSON strings. The last test joins the parts through complete() and
 * then inspects the request the server recorded.
 */
#include "ai/providers/anthropic.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/fake_server_testutil.hpp"
#include "ai/stream_testutil.hpp"
#include "base/json_strict.hpp"

namespace quorvane::ai::providers::anthropic {
namespace {

using provider::ProviderConfig;
using testutil::describe;

// Object keys come out in alphabetical order, not in the order they were set, and the expected
// strings below are written that way.
std::string dump(const Json& j) { return base::json::dump_compact(j); }

// One config is changed step by step, so each expectation also depends on the assignments above
// it.
TEST(Anthropic, AddressAndHeaders) {
  ProviderConfig c;
  c.api_key = "sk-1";
  EXPECT_EQ(request_url(c), std::string(kDefaultBaseUrl) + "/v1/messages");
  // Both trailing slashes must go, or the path would start with an empty segment.
  c.base_url = "http://h:1/base//";
  EXPECT_EQ(request_url(c), "http://h:1/base/v1/messages");
  // Pins down that a base ending in "/v1" is taken literally and the segment appears twice.
  c.base_url = "http://h:1/v1";
  EXPECT_EQ(request_url(c), "http://h:1/v1/v1/messages");

  using H = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(build_headers(c),
            (H{{"x-api-key", "sk-1"}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}}));
  // A newline is not allowed in a header value, so the key's header disappears while the two fixed
  // ones stay.
  c.api_key = "sk\n1";
  EXPECT_EQ(build_headers(c), (H{{"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}}));
  c.api_key = "sk\t1";  // tab is allowed
  // Four cases in one map: a name that differs from a fixed header only in case, a value with a
  // carriage return, a name with a space, and a good pair.
  c.headers = std::map<std::string, std::string>{
      {"Anthropic-Version", "2099-01-01"}, {"x-bad", "a\rb"}, {"bad name", "v"}, {"x-extra", "1"}};
  // The overriding value appears in the fixed header's place and under its lower-case name. The
  // two invalid pairs are gone, and the new header comes last.
  EXPECT_EQ(build_headers(c), (H{{"x-api-key", "sk\t1"},
                                 {"anthropic-version", "2099-01-01"},
                                 {"content-type", "application/json"},
                                 {"x-extra", "1"}}));
}

// Works on one options object that gathers settings, so the later bodies still carry the empty
// system string set early on.
TEST(Anthropic, RequestBody) {
  StreamOptions o;
  o.model = "claude-x";
  o.messages = {Message::user_text("hi")};
  EXPECT_EQ(dump(build_request_body(o)),
            R"({"max_tokens":8192,"messages":[{"content":"hi","role":"user"}],"model":"claude-x","stream":true})");

  // An empty system prompt must still be sent, while an empty tool list must leave no "tools" key.
  // The 0.7f below is a float, and widening it to double gives the 0.699999988079071 in the
  // expected text.
  o.system = "";
  o.tools = std::vector<ToolSchema>{};
  o.temperature = 0.7f;
  EXPECT_EQ(dump(build_request_body(o)),
            R"({"max_tokens":8192,"messages":[{"content":"hi","role":"user"}],"model":"claude-x","stream":true,)"
            R"("system":"","temperature":0.699999988079071})");

  o.tools = std::vector<ToolSchema>{{"read", "Read a file", Json{{"type", "object"}}}};
  // 10000 + 4096 = 14096 is more than the default 8192, so max_tokens is raised, and the
  // temperature set earlier vanishes from the body.
  o.thinking_budget = 10000;
  EXPECT_EQ(dump(build_request_body(o)),
            R"({"max_tokens":14096,"messages":[{"content":"hi","role":"user"}],"model":"claude-x","stream":true,)"
            R"("system":"","thinking":{"budget_tokens":10000,"type":"enabled"},)"
            R"("tools":[{"description":"Read a file","input_schema":{"type":"object"},"name":"read"}]})");
  // Already above the 14096 the budget needs, so it is left alone.
  o.max_tokens = 20000;
  EXPECT_EQ(build_request_body(o)["max_tokens"], 20000);
  // One below the limit, which shows that the comparison is exact.
  o.max_tokens = 14095;
  EXPECT_EQ(build_request_body(o)["max_tokens"], 14096);

  // The budget has to go first, because thinking would remove the temperature under test.
  o.thinking_budget.reset();
  // JSON has no infinity, so the key is kept with a null value.
  o.temperature = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(build_request_body(o)["temperature"].is_null());

  // Messages go out in the message model's own form (thinking without a signature).
  StreamOptions m;
  m.model = "x";
  // Covers a thinking block, a tool call and the failed result that answers it. The expected text
  // also fixes that stop_reason and is_error are sent as part of the messages.
  m.messages = {Message::assistant({ContentBlock::thinking("t"), ContentBlock::tool_use("id1", "read", Json{{"p", 1}})},
                                   StopReason::ToolUse),
                Message::user_blocks({UserContentBlock::tool_result("id1", ToolResultContent::text("ok"), true)})};
  EXPECT_EQ(
      dump(build_request_body(m)["messages"]),
      R"([{"content":[{"thinking":"t","type":"thinking"},{"id":"id1","input":{"p":1},"name":"read","type":"tool_use"}],)"
      R"("role":"assistant","stop_reason":"tool_use"},)"
      R"({"content":[{"content":"ok","is_error":true,"tool_use_id":"id1","type":"tool_result"}],"role":"user"}])");
}

// Folds a list of JSON payloads and returns the events (described) and the final message.
struct Folded {
  // Holds both kinds of outcome in the order they occurred: described stream events, and reader
  // failures prefixed with "parse:".
  std::vector<std::string> events;
  AssistantMessage message;
};

// Feeds all payloads to a single StreamState, so blocks, fragments and usage carry over from one
// payload to the next, as in a real stream.
Folded fold(const std::vector<std::string>& payloads) {
  StreamState st;
  Folded f;
  for (const auto& p : payloads) {
    auto ev = parse_event(p);
    if (!ev) {
      f.events.push_back("parse:" + ev.error().message);
      // A payload that cannot be read is noted and skipped; the state is untouched, so later
      // payloads still fold.
      continue;
    }
    for (const auto& e : st.process_event(*ev)) f.events.push_back(describe(e));
  }
  f.message = std::move(st).into_message();
  return f;
}

// Each row gives the payloads and everything fold() should produce from them. A new row needs all
// six values, in the order of the struct.
TEST(Anthropic, FoldingTable) {
  auto tool_use = [](std::string id, std::string name, Json in) { return ContentBlock::tool_use(id, name, in); };
  struct Case {
    const char* name;
    std::vector<std::string> payloads;
    // Payloads that only alter the state, such as message_start, ping and content_block_stop, add
    // nothing here.
    std::vector<std::string> events;
    // Gaps count as blocks: a lone start at index 1 yields an empty text block followed by the
    // real one.
    std::vector<ContentBlock> content;
    // Stays unset when no message_delta in the row gave a reason.
    std::optional<StopReason> stop;
    // The values stand in the order input, output, cache creation, cache read. In the first row
    // {5, 9, nullopt, 3} has 9 from the message_delta in place of the 1 from message_start.
    TokenUsage usage;
  };
  // Some rows include input that must leave no trace: the signature_delta and the start text
  // "ignored" in the first, and the "redacted_thinking" block, which yields neither an event nor
  // content. The fragment row splits {"path":"a"} in the middle of the key, so neither half parses
  // by itself. The row with "{oops" shows that broken fragments are still reported as events while
  // the start input {"k":1} survives. The reader error texts are compared word for word.
  const std::vector<Case> cases = {
      {"text, thinking, usage, stop",
       {R"({"type":"message_start","message":{"id":"m","usage":{"input_tokens":5,"output_tokens":1,"cache_read_input_tokens":3}}})",
        R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"hm"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"s"}})",
        R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":"ignored"}})",
        R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Hi"}})", R"({"type":"ping"})",
        R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":9}})",
        R"({"type":"message_stop"})"},
       {"thinking:hm", "text:Hi"},
       {ContentBlock::thinking("hm"), ContentBlock::text("Hi")},
       StopReason::EndTurn,
       {5, 9, std::nullopt, 3}},
      {"tool call assembled from fragments",
       {R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"tu1","name":"read"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"pa"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"th\":\"a\"}"}})",
        R"({"type":"content_block_stop","index":0})", R"({"type":"message_delta","delta":{"stop_reason":"tool_use"}})"},
       {"call:tu1", "use:tu1:read", "input:tu1:{\"pa", "input:tu1:th\":\"a\"}"},
       {tool_use("tu1", "read", Json{{"path", "a"}})},
       StopReason::ToolUse,
       {}},
      {"invalid fragments keep the start input",
       {R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t","name":"n","input":{"k":1}}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{oops"}})",
        R"({"type":"content_block_stop","index":0})"},
       {"call:t", "use:t:n", "input:t:{oops"},
       {tool_use("t", "n", Json{{"k", 1}})},
       std::nullopt,
       {}},
      {"no input and no fragments gives an empty object",
       {R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t","name":"n"}})",
        R"({"type":"content_block_stop","index":0})"},
       {"call:t", "use:t:n"},
       {tool_use("t", "n", Json::object())},
       std::nullopt,
       {}},
      {"block at index 1 only leaves an empty text block",
       {R"({"type":"content_block_start","index":1,"content_block":{"type":"text"}})",
        R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"x"}})"},
       {"text:x"},
       {ContentBlock::text(""), ContentBlock::text("x")},
       std::nullopt,
       {}},
      {"text delta for a missing block still streams",
       {R"({"type":"content_block_delta","index":4,"delta":{"type":"text_delta","text":"x"}})",
        R"({"type":"content_block_start","index":0,"content_block":{"type":"redacted_thinking","data":"z"}})"},
       {"text:x"},
       {},
       std::nullopt,
       {}},
      {"stop reasons map",
       {R"({"type":"message_delta","delta":{"stop_reason":"refusal"}})"},
       {},
       {},
       StopReason::EndTurn,
       {}},
      {"max tokens",
       {R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"}})"},
       {},
       {},
       StopReason::MaxTokens,
       {}},
      {"stop sequence",
       {R"({"type":"message_delta","delta":{"stop_reason":"stop_sequence"}})"},
       {},
       {},
       StopReason::StopSequence,
       {}},
      {"error event does not end the stream",
       {R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
        R"({"type":"error","error":{}})"},
       {"error:Stream error: Overloaded", "error:Stream error: Unknown error"},
       {},
       std::nullopt,
       {}},
      {"unknown type is a parse error, later payloads still count",
       {R"({"type":"weird"})", R"({"type":"content_block_start","index":0,"content_block":{"type":"text"}})",
        R"({"index":0,"type":"content_block_delta","delta":{"type":"text_delta","text":"ok"}})"},
       {"parse:unknown variant `weird`, expected one of `message_start`, `content_block_start`, `content_block_delta`, "
        "`content_block_stop`, `message_delta`, `message_stop`, `error`, `ping`",
        "text:ok"},
       {ContentBlock::text("ok")},
       std::nullopt,
       {}},
      {"reader errors",
       {R"({"index":0})", R"({"type":"content_block_stop"})", R"({"type":"content_block_stop","index":-1})",
        "not json"},
       {"parse:missing field `type`", "parse:missing field `index`", "parse:invalid value: integer `-1`, expected u32",
        "parse:expected ident at line 1 column 2"},
       {},
       std::nullopt,
       {}},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since all rows share the same four expectations.
    SCOPED_TRACE(c.name);
    auto f = fold(c.payloads);
    EXPECT_EQ(f.events, c.events);
    EXPECT_EQ(f.message.content, c.content);
    EXPECT_EQ(f.message.stop_reason, c.stop);
    EXPECT_EQ(f.message.usage, c.usage);
  }
}

// Uses a real HTTP exchange, so it also covers what the table leaves out: stream(), the event
// framing and the headers as sent.
TEST(Anthropic, AgainstFakeServer) {
  testutil::FakeModelServer server;
  ASSERT_TRUE(server.ok());
  // Scripts the reply in pieces. The ping among them must not show up in the result.
  server.push({{"thinking", "plan"},
               {"text", "Done."},
               {"tool_calls", {{{"id", "toolu_1"}, {"name", "read"}, {"input", {{"path", "a.txt"}}}}}},
               {"ping", true},
               {"usage", {{"input_tokens", 7}, {"output_tokens", 3}, {"cache_read_input_tokens", 2}}}});
  ProviderConfig c;
  c.api_key = "key\x01with-control";
  // The added slash makes sure trimming works in a real request; the recorded path below must
  // still be "/v1/messages".
  c.base_url = server.base_url() + "/";
  c.headers = std::map<std::string, std::string>{{"x-trace", "t1"}};
  AnthropicProvider p(c);
  StreamOptions o;
  o.model = "claude";
  o.messages = {Message::user_text("go")};
  o.system = "sys";
  // Set together with a temperature so that the recorded body can show the temperature being
  // dropped.
  o.thinking_budget = 1024;
  o.temperature = 0.5f;
  auto m = p.complete(std::move(o));
  // Has to be an ASSERT, because the lines below dereference m.
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->content,
            (std::vector<ContentBlock>{ContentBlock::thinking("plan"), ContentBlock::text("Done."),
                                       ContentBlock::tool_use("toolu_1", "read", Json{{"path", "a.txt"}})}));
  EXPECT_EQ(m->stop_reason, StopReason::ToolUse);
  // The cache creation count was not scripted and so must be unset, not 0.
  EXPECT_EQ(m->usage, (TokenUsage{7, 3, std::nullopt, 2}));

  auto rec = server.requests(1)[0];
  EXPECT_EQ(rec["method"], "POST");
  EXPECT_EQ(rec["path"], "/v1/messages");
  EXPECT_FALSE(testutil::recorded_header(rec, "x-api-key"));  // a key with a control character is not sent
  EXPECT_EQ(testutil::recorded_header(rec, "anthropic-version"), "2023-06-01");
  EXPECT_EQ(testutil::recorded_header(rec, "content-type"), "application/json");
  EXPECT_EQ(testutil::recorded_header(rec, "x-trace"), "t1");
  EXPECT_EQ(rec["json"]["max_tokens"], 8192);  // 8192 >= 1024 + 4096
  EXPECT_FALSE(rec["json"].contains("temperature"));
  EXPECT_EQ(rec["json"]["thinking"], (Json{{"type", "enabled"}, {"budget_tokens", 1024}}));
  EXPECT_EQ(rec["json"]["system"], "sys");
}

}  // namespace
}  // namespace quorvane::ai::providers::anthropic
