/*
 * Checks how a provider configuration and a conversation become a Chat Completions request, and
 * how streamed chunks become events and one final assistant message. The request side is tested
 * through URL, header and body builders, with messages compared as compact JSON text. The response
 * side feeds raw chunk strings through the reader into a fresh folding state per row, then
 * consumes that state to get the message. A last test runs the whole path against a local fake
 * server, where an answer has to be queued before the call that uses it.
 */
#include "ai/providers/openai.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/fake_server_testutil.hpp"
#include "ai/stream_testutil.hpp"
#include "base/json_strict.hpp"

namespace quorvane::ai::providers::openai {
namespace {

using provider::ProviderConfig;
using provider::ProviderType;
using testutil::describe;

// Object keys come out sorted, so expected text must list them alphabetically whatever order the
// code added them in: a call input built as path, then limit is expected as
// {"limit":2,"path":"x"}.
std::string dump(const Json& j) { return base::json::dump_compact(j); }

TEST(OpenAI, Addresses) {
  struct Case {
    ProviderType kind;
    // nullopt selects the kind's default address. The openai-compatible and holvern kinds have
    // none, so their expected URL is the bare path.
    std::optional<std::string> base;
    std::string url;
  };
  const Case cases[] = {
      {ProviderType::OpenAI, std::nullopt, std::string(kOpenAIBaseUrl) + "/v1/chat/completions"},
      {ProviderType::OpenRouter, std::nullopt, "https://openrouter.ai/api/v1/chat/completions"},
      {ProviderType::OpenAICompatible, std::nullopt, "/v1/chat/completions"},
      {ProviderType::Holvern, std::nullopt, "/v1/chat/completions"},
      {ProviderType::OpenAI, "http://h/v1/", "http://h/v1/chat/completions"},
      {ProviderType::OpenAI, "http://h/v1", "http://h/v1/chat/completions"},
      {ProviderType::OpenAI, "http://h/v1beta", "http://h/v1beta/v1/chat/completions"},
      {ProviderType::OpenAI, "http://h/V1", "http://h/V1/v1/chat/completions"},
      {ProviderType::OpenAI, "http://h/v12", "http://h/v12/v1/chat/completions"},
      {ProviderType::OpenAI, "http://h//", "http://h/v1/chat/completions"},
  };
  for (const auto& c : cases) {
    ProviderConfig cfg;
    cfg.provider_type = c.kind;
    cfg.base_url = c.base;
    EXPECT_EQ(request_url(cfg), c.url);
  }
}

// Header order is part of the contract, since the expected value is a vector of pairs:
// content-type first, then authorization, then extra headers from the configuration.
TEST(OpenAI, Headers) {
  using H = std::vector<std::pair<std::string, std::string>>;
  ProviderConfig c;
  c.api_key = "k";
  EXPECT_EQ(build_headers(c), (H{{"content-type", "application/json"}, {"authorization", "Bearer k"}}));
  c.api_key = "";
  EXPECT_EQ(build_headers(c), (H{{"content-type", "application/json"}, {"authorization", "Bearer "}}));
  // A line break cannot appear in a header value. The authorization header is left out entirely,
  // rather than sent with a trimmed key, and the request headers are still built.
  c.api_key = "k\n";
  EXPECT_EQ(build_headers(c), (H{{"content-type", "application/json"}}));
  // DEL (0x7F) is a control character too and is handled like the line break. A check that stopped
  // at codes below 0x20 would miss it.
  c.api_key = "k\x7f";
  EXPECT_EQ(build_headers(c), (H{{"content-type", "application/json"}}));
  c.api_key = "k";
  // Configured names are lowercased before they are merged. "Authorization" therefore replaces the
  // generated bearer value in its existing position instead of adding a second header, and
  // "X-Title" is appended as "x-title".
  c.headers = std::map<std::string, std::string>{{"Authorization", "Token z"}, {"X-Title", "q"}};
  EXPECT_EQ(build_headers(c),
            (H{{"content-type", "application/json"}, {"authorization", "Token z"}, {"x-title", "q"}}));
}

// Leaves max_tokens, tools and temperature at their defaults, so a test that cares about one of
// them sets it on the returned options.
StreamOptions with(std::vector<Message> messages, std::optional<std::string> system = std::nullopt) {
  StreamOptions o;
  o.model = "gpt";
  o.messages = std::move(messages);
  o.system = std::move(system);
  return o;
}

// The tool name is fixed to "read", which the expected call JSON in the body table repeats; change
// both together. The default input is an empty object, which is sent as the argument text "{}".
ContentBlock call(std::string id, Json input = Json::object()) { return ContentBlock::tool_use(id, "read", input); }
UserContentBlock result(std::string id, std::string text) {
  return UserContentBlock::tool_result(id, ToolResultContent::text(std::move(text)));
}
// Spelled out here rather than taken from kMissingToolResult, so a change to the wording sent to
// the model makes the body table fail until this copy is changed as well.
constexpr const char* kSynthetic = "Tool execution did not complete before the conversation ended.";

// Covers the translation of messages, above all the pairing of tool calls with results. A call
// stays pending until its result arrives; whatever is still pending gets a synthetic result before
// the next assistant message or at the end. With calls A and B and a result for B alone, the
// output is B's real result, then A's synthetic one. A result whose id is not pending is dropped,
// which covers both the unknown id Z and the second result for A.
TEST(OpenAI, RequestBodyTable) {
  auto tool_msg = [](std::string id, std::string content) {
    return Json{{"role", "tool"}, {"tool_call_id", id}, {"content", content}};
  };
  // The arguments member is a string holding JSON text, not a nested object, so inputs are
  // compared in their serialized form.
  auto call_json = [](std::string id, std::string args = "{}") {
    return Json{{"id", id}, {"type", "function"}, {"function", {{"name", "read"}, {"arguments", args}}}};
  };
  struct Case {
    const char* name;
    StreamOptions options;
    // The kind decides how earlier thinking is sent back. For openai-compatible, "th" and "ink"
    // are joined and sent as "think" under both reasoning and reasoning_content; holvern gets
    // reasoning alone.
    ProviderType kind;
    // Expected value of the "messages" member alone; the remaining body members are checked in
    // RequestBodyMembers. An assistant message without text has null content, and images inside
    // assistant messages or tool results are skipped. Assistant text pieces join directly ("Hel" +
    // "lo"), whereas text blocks of a tool result join with a line break ("1\n2").
    Json messages;
  };
  const std::vector<Case> cases = {
      {"nothing", with({}), ProviderType::OpenAI, Json::array()},
      {"empty system", with({}, ""), ProviderType::OpenAI, Json::array({{{"role", "system"}, {"content", ""}}})},
      {"assistant text joined",
       with({Message::assistant({ContentBlock::text("Hel"), ContentBlock::image({}), ContentBlock::text("lo")})}),
       ProviderType::OpenAI, Json::array({{{"role", "assistant"}, {"content", "Hello"}}})},
      {"only a tool call: null content and a synthetic result",
       with({Message::assistant({call("a", Json{{"path", "x"}, {"limit", 2}})})}), ProviderType::OpenAI,
       Json::array({{{"role", "assistant"},
                     {"content", nullptr},
                     {"tool_calls", {call_json("a", R"({"limit":2,"path":"x"})")}}},
                    tool_msg("a", kSynthetic)})},
      {"reasoning for openai-compatible",
       with({Message::assistant(
           {ContentBlock::thinking("th"), ContentBlock::thinking("ink"), ContentBlock::text("x")})}),
       ProviderType::OpenAICompatible,
       Json::array(
           {{{"role", "assistant"}, {"content", "x"}, {"reasoning", "think"}, {"reasoning_content", "think"}}})},
      {"reasoning for holvern", with({Message::assistant({ContentBlock::thinking("t")})}), ProviderType::Holvern,
       Json::array({{{"role", "assistant"}, {"content", nullptr}, {"reasoning", "t"}}})},
      {"empty thinking sends nothing", with({Message::assistant({ContentBlock::thinking("")})}),
       ProviderType::OpenAICompatible, Json::array({{{"role", "assistant"}, {"content", nullptr}}})},
      {"B answered, A synthetic",
       with({Message::assistant({call("A"), call("B")}), Message::user_blocks({result("B", "rb")})}),
       ProviderType::OpenAI,
       Json::array({{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", {call_json("A"), call_json("B")}}},
                    tool_msg("B", "rb"),
                    tool_msg("A", kSynthetic)})},
      {"call followed by another assistant message",
       with({Message::assistant({call("A")}), Message::assistant({ContentBlock::text("t")})}), ProviderType::OpenAI,
       Json::array({{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", {call_json("A")}}},
                    tool_msg("A", kSynthetic),
                    {{"role", "assistant"}, {"content", "t"}}})},
      {"orphan and duplicate results dropped; tool message before user parts",
       with({Message::assistant({call("A")}),
             Message::user_blocks({result("Z", "orphan"), result("A", "ra"), result("A", "again"),
                                   UserContentBlock::text("and"),
                                   UserContentBlock::image({"base64", ImageMediaType::Png, "DATA", "ref"})})}),
       ProviderType::OpenAI,
       Json::array({{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", {call_json("A")}}},
                    tool_msg("A", "ra"),
                    {{"role", "user"},
                     {"content",
                      {{{"type", "text"}, {"text", "and"}},
                       {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,DATA"}}}}}}}})},
      {"user text string and single text block",
       with({Message::user_text("s"), Message::user_blocks({UserContentBlock::text("")})}), ProviderType::OpenAI,
       Json::array({{{"role", "user"}, {"content", "s"}},
                    {{"role", "user"}, {"content", {{{"type", "text"}, {"text", ""}}}}}})},
      {"tool result blocks as text",
       with({Message::assistant({call("A")}),
             Message::user_blocks({UserContentBlock::tool_result(
                 "A",
                 ToolResultContent::blocks(
                     {ToolResultBlock::text("1"), ToolResultBlock::image({}), ToolResultBlock::text("2")}),
                 true)})}),
       ProviderType::OpenAI,
       Json::array(
           {{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", {call_json("A")}}}, tool_msg("A", "1\n2")})},
      {"final assistant with two calls", with({Message::user_text("q"), Message::assistant({call("A"), call("B")})}),
       ProviderType::OpenAI,
       Json::array({{{"role", "user"}, {"content", "q"}},
                    {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", {call_json("A"), call_json("B")}}},
                    tool_msg("A", kSynthetic),
                    tool_msg("B", kSynthetic)})},
  };
  for (const auto& c : cases) {
    // The rows share one assertion, so the row's name is what identifies a failing case.
    SCOPED_TRACE(c.name);
    Json body = build_request_body(c.options, c.kind);
    EXPECT_EQ(dump(body["messages"]), dump(c.messages));
  }
}

TEST(OpenAI, RequestBodyMembers) {
  auto o = with({});
  // With nothing set, max_tokens falls back to 8192 and neither temperature nor tools appears.
  // include_usage asks the service to report token counts in the stream, which it otherwise leaves
  // out.
  EXPECT_EQ(dump(build_request_body(o, ProviderType::OpenAI)),
            R"({"max_tokens":8192,"messages":[],"model":"gpt","stream":true,"stream_options":{"include_usage":true}})");
  o.tools = std::vector<ToolSchema>{{"read", "", Json{{"type", "object"}}}};
  o.temperature = 0.7f;
  o.thinking_budget = 5000;  // ignored
  o.max_tokens = 100;
  // The float 0.7f has no exact binary form, and widening it to double exposes the difference,
  // hence 0.699999988079071 instead of 0.7. The thinking budget leaves no trace in the body.
  EXPECT_EQ(dump(build_request_body(o, ProviderType::OpenAI)),
            R"({"max_tokens":100,"messages":[],"model":"gpt","stream":true,"stream_options":{"include_usage":true},)"
            R"("temperature":0.699999988079071,"tools":[{"function":{"description":"","name":"read",)"
            R"("parameters":{"type":"object"}},"type":"function"}]})");
  // A list that is present but empty is treated like an absent one: the tools key is omitted
  // rather than sent as [].
  o.tools = std::vector<ToolSchema>{};
  // JSON has no way to write NaN, so the expected reading is null.
  o.temperature = std::nanf("");
  auto b = build_request_body(o, ProviderType::OpenAI);
  EXPECT_FALSE(b.contains("tools"));
  EXPECT_TRUE(b["temperature"].is_null());
}

// Parse failures are recorded in the same list as the described events, which keeps their order
// relative to the chunks around them.
struct Folded {
  std::vector<std::string> events;
  AssistantMessage message;
};

// Runs the reader and the folding state without a network. One state sees all chunks of a row, so
// fragments accumulate across them. A chunk the reader rejects adds a "parse:" entry and the loop
// goes on, matching fold_payload, where a bad payload yields an error event and the stream
// continues.
Folded fold(const std::vector<std::string>& chunks) {
  StreamState st;
  Folded f;
  for (const auto& c : chunks) {
    auto chunk = parse_chunk(c);
    if (!chunk) {
      f.events.push_back("parse:" + chunk.error().message);
      continue;
    }
    for (const auto& e : st.process_chunk(*chunk)) f.events.push_back(describe(e));
  }
  // into_message can be called just on an expiring state and consumes it, so it has to come after
  // the last chunk.
  f.message = std::move(st).into_message();
  return f;
}

// Wraps a delta object as the sole choice of a chunk. Rows that need a message snapshot, a finish
// reason or usage write out the whole chunk instead.
std::string delta(const std::string& d) { return R"({"choices":[{"index":0,"delta":)" + d + "}]}"; }

// Events show what a listener sees as chunks arrive, while content shows the final message, and
// the two can differ. For reasoning snapshots "ab", "abcd", "xy", the second extends the first, so
// just "cd" is emitted; "xy" does not extend "abcd", so it replaces the stored thinking without an
// event.
TEST(OpenAI, FoldingTable) {
  auto tu = [](std::string id, std::string name, Json in) { return ContentBlock::tool_use(id, name, in); };
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> events;
    // Final order does not follow arrival: thinking comes first, then the joined text, then tool
    // calls by index. Text "T", reasoning "R", text "U" ends as thinking "R" and text "TU".
    std::vector<ContentBlock> content;
    // Translated from the service's finish_reason: "length" gives MaxTokens, "stop" gives EndTurn
    // and "tool_calls" gives ToolUse, even if no call arrived. Without a finish reason it stays
    // empty.
    std::optional<StopReason> stop = std::nullopt;
    // A later usage record replaces the earlier one as a whole instead of merging. After 12 and
    // 34, a record with just completion_tokens 5 leaves 0 and 5.
    TokenUsage usage = {};
  };
  // Tool call fragments are matched by index, and the first id and name stick. A first fragment at
  // index 2 without an id fixes "call_2", so the later id "late" and the second name "h" are
  // ignored. Argument pieces are parsed once joined: "[1" and "]" give [1]. Text that is not valid
  // JSON, or no text at all, gives {}, but a literal null is kept as null.
  const std::vector<Case> cases = {
      {"reasoning wins over reasoning_content",
       {delta(R"({"reasoning":"a","reasoning_content":"b"})")},
       {"thinking:a"},
       {ContentBlock::thinking("a")}},
      {"empty reasoning delta creates no block", {delta(R"({"reasoning":""})")}, {"thinking:"}, {}},
      {"snapshots ab, abcd, xy",
       {R"({"choices":[{"delta":{},"message":{"reasoning":"ab"}}]})",
        R"({"choices":[{"delta":{},"message":{"reasoning":"abcd"}}]})",
        R"({"choices":[{"delta":{},"message":{"reasoning_content":"xy"}}]})"},
       {"thinking:ab", "thinking:cd"},
       {ContentBlock::thinking("xy")}},
      {"empty snapshot still creates the block",
       {R"({"choices":[{"delta":{},"message":{"reasoning":""}}]})"},
       {"thinking:"},
       {ContentBlock::thinking("")}},
      {"empty first content creates a text block",
       {delta(R"({"role":"assistant","content":""})"), delta(R"({"content":"Hi"})")},
       {"text:", "text:Hi"},
       {ContentBlock::text("Hi")}},
      {"thinking after text goes first",
       {delta(R"({"content":"T"})"), delta(R"({"reasoning_content":"R"})"), delta(R"({"content":"U"})")},
       {"text:T", "thinking:R", "text:U"},
       {ContentBlock::thinking("R"), ContentBlock::text("TU")}},
      {"one chunk: thinking, text, tool call in that order",
       {delta(
           R"({"tool_calls":[{"index":0,"id":"c","function":{"name":"f","arguments":"{}"}}],"content":"x","reasoning":"r"})")},
       {"thinking:r", "text:x", "call:c", "use:c:f", "input:c:{}"},
       {ContentBlock::thinking("r"), ContentBlock::text("x"), tu("c", "f", Json::object())}},
      {"fragments by index with the first id",
       {delta(R"({"tool_calls":[{"index":0,"id":"c0","type":"function","function":{"name":"read","arguments":""}}]})"),
        delta(R"({"tool_calls":[{"index":0,"function":{"arguments":"{\"p\""}}]})"),
        delta(R"({"tool_calls":[{"index":0,"id":"other","function":{"arguments":":1"}}]})"),
        delta(R"({"tool_calls":[{"index":0,"function":{"arguments":"}"}}]})"),
        R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})"},
       {"call:c0", "use:c0:read", "input:c0:", "input:c0:{\"p\"", "input:c0::1", "input:c0:}"},
       {tu("c0", "read", Json{{"p", 1}})},
       StopReason::ToolUse},
      {"missing id gives call_{index}; name arriving later",
       {delta(R"({"tool_calls":[{"index":2,"function":{"arguments":"[1"}}]})"),
        delta(R"({"tool_calls":[{"index":2,"id":"late","function":{"name":"g"}}]})"),
        delta(R"({"tool_calls":[{"index":2,"function":{"name":"h","arguments":"]"}}]})")},
       {"call:call_2", "input:call_2:[1", "use:call_2:g", "input:call_2:]"},
       {tu("call_2", "g", Json::array({1}))}},
      {"calls ordered by index; invalid or missing arguments give {}",
       {delta(R"({"tool_calls":[{"index":1,"id":"b","function":{"name":"nb","arguments":"{bad"}}]})"),
        delta(R"({"tool_calls":[{"index":0,"id":"a","function":{"name":"na"}}]})")},
       {"call:b", "use:b:nb", "input:b:{bad", "call:a", "use:a:na"},
       {tu("a", "na", Json::object()), tu("b", "nb", Json::object())}},
      {"arguments reading as null",
       {delta(R"({"tool_calls":[{"index":0,"id":"a","function":{"name":"n","arguments":"null"}}]})")},
       {"call:a", "use:a:n", "input:a:null"},
       {tu("a", "n", Json(nullptr))}},
      {"usage chunks replace",
       {R"({"choices":[],"usage":{"prompt_tokens":12,"completion_tokens":34}})",
        R"({"usage":{"completion_tokens":5}})"},
       {},
       {},
       std::nullopt,
       {0, 5, std::nullopt, std::nullopt}},
      {"finish reasons", {R"({"choices":[{"finish_reason":"length"}]})"}, {}, {}, StopReason::MaxTokens},
      {"stop", {R"({"choices":[{"finish_reason":"stop"}]})"}, {}, {}, StopReason::EndTurn},
      {"tool_calls without calls", {R"({"choices":[{"finish_reason":"tool_calls"}]})"}, {}, {}, StopReason::ToolUse},
      {"second choice ignored",
       {R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"},"finish_reason":"length"}]})"},
       {"text:a"},
       {ContentBlock::text("a")}},
      {"object without choices and usage is ignored", {R"({"id":"x","object":"chat.completion.chunk"})"}, {}, {}},
      {"reader errors; nothing of the chunk applied",
       {R"({"choices":[{"delta":null}]})", R"({"choices":null})",
        R"({"choices":[{"delta":{"tool_calls":[{"id":"x"}]}}]})", R"({"choices":[{"delta":{"tool_calls":[[0,"x"]]}}]})",
        R"({"choices":[],"choices":[]})", R"({"choices":[{"delta":{"content":"a"},"finish_reason":7}]})", "oops",
        R"({"usage":{"prompt_tokens":-1}})"},
       {"parse:invalid type: null, expected struct OpenAIDelta", "parse:invalid type: null, expected a sequence",
        "parse:missing field `index`", "parse:invalid length 2, expected struct OpenAIToolCallDelta with 3 elements",
        "parse:duplicate field `choices`", "parse:invalid type: integer `7`, expected a string",
        "parse:expected value at line 1 column 1", "parse:invalid value: integer `-1`, expected u32"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = fold(c.chunks);
    EXPECT_EQ(f.events, c.events);
    EXPECT_EQ(f.message.content, c.content);
    EXPECT_EQ(f.message.stop_reason, c.stop);
    EXPECT_EQ(f.message.usage, c.usage);
  }
}

// Goes through the real request and stream path, so it also covers what the folding table
// bypasses: the address and headers as sent, the closing Done event, the "[DONE]" marker and
// errors reported inside the stream.
TEST(OpenAI, AgainstFakeServer) {
  testutil::FakeModelServer server;
  ASSERT_TRUE(server.ok());
  ProviderConfig cfg;
  cfg.api_key = "sk-9";
  // Ends in "/v1" on purpose of the address rule: the recorded path must contain that segment
  // once, not twice.
  cfg.base_url = server.base_url() + "/v1";
  cfg.provider_type = ProviderType::OpenAICompatible;
  OpenAIProvider p(cfg);

  // Thinking and call arguments are given in pieces so that joining is exercised: "pl" and "an"
  // become "plan", and the two argument halves become {"path":1}.
  server.push({{"thinking", {"pl", "an"}},
               {"reasoning_field", "reasoning_content"},
               {"text", "ok"},
               {"tool_calls", {{{"id", "c1"}, {"name", "read"}, {"arguments", {"{\"pa", "th\":1}"}}}}},
               {"usage", {{"input_tokens", 3}, {"output_tokens", 4}}}});
  auto s = p.stream(with({Message::user_text("q")}, "sys"));
  std::vector<std::string> events;
  std::optional<AssistantMessage> done;
  while (auto ev = s->next()) {
    events.push_back(describe(*ev));
    // The Done event carries the complete message; for other event kinds get_if returns null and
    // the loop just records them.
    if (auto* d = std::get_if<StreamEvent::Done>(&ev->value)) done = d->message;
  }
  // The leading "text:" is an empty content delta. It opens the text block before any thinking
  // arrives, yet the final message below still puts thinking first.
  EXPECT_EQ(events,
            (std::vector<std::string>{"text:", "thinking:pl", "thinking:an", "text:ok", "call:c1", "use:c1:read",
                                      "input:c1:", "input:c1:{\"pa", "input:c1:th\":1}", "done"}));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->content, (std::vector<ContentBlock>{ContentBlock::thinking("plan"), ContentBlock::text("ok"),
                                                      ContentBlock::tool_use("c1", "read", Json{{"path", 1}})}));
  EXPECT_EQ(done->stop_reason, StopReason::ToolUse);
  EXPECT_EQ(done->usage, (TokenUsage{3, 4, std::nullopt, std::nullopt}));
  auto rec = server.requests(1)[0];
  EXPECT_EQ(rec["path"], "/v1/chat/completions");
  EXPECT_EQ(testutil::recorded_header(rec, "authorization"), "Bearer sk-9");
  EXPECT_EQ(rec["json"]["messages"][0], (Json{{"role", "system"}, {"content", "sys"}}));

  // "[DONE]" ends the answer even when more data follows; an in-stream error object ends the call.
  server.push({{"steps",
                {{{"data", Json{{"choices", {{{"delta", {{"content", "a"}}}}}}}}},
                 {{"data", "[DONE]"}},
                 {{"data", Json{{"choices", {{{"delta", {{"content", "b"}}}}}}}}}}}});
  auto m = p.complete(with({Message::user_text("q")}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->content, std::vector<ContentBlock>{ContentBlock::text("a")});
  // The marker arrived before any finish_reason, so the answer completes without a stop reason and
  // the "b" sent afterwards is not in it.
  EXPECT_EQ(m->stop_reason, std::nullopt);

  server.push({{"steps",
                {{{"data", Json{{"choices", {{{"delta", {{"content", "a"}}}}}}}}},
                 {{"data", Json{{"error", {{"message", "upstream overloaded"}, {"code", 502}}}}}},
                 {{"data", Json{{"choices", {{{"delta", {{"content", "b"}}, {"finish_reason", "stop"}}}}}}}}}}});
  // Read as a stream rather than through complete(), so the text delivered before the failure can
  // be checked as well.
  auto s2 = p.stream(with({Message::user_text("q")}));
  std::vector<std::string> ev2;
  while (auto ev = s2->next()) ev2.push_back(describe(*ev));
  // The error payload is the last thing reported: no text "b" and no "done" follow. Text already
  // handed out is not taken back, so a caller may hold partial output when the error arrives.
  EXPECT_EQ(ev2, (std::vector<std::string>{"text:a", "error:Stream error: upstream overloaded"}));
}

}  // namespace
}  // namespace quorvane::ai::providers::openai
