/*
 * Checks the Gemini provider at three levels: the address and JSON body built for a request, the
 * folding of response chunks into events and one message, and whole exchanges with a local fake
 * server. Bodies are compared as compact dumps with sorted keys, so a missing field and a changed
 * order of parts both show up. The folding cases send raw chunk text through parse_chunk and then
 * process_chunk, and take the message with into_message only after the last chunk. The server test
 * queues a scripted reply before each call that is meant to reach the server.
 */
#include "ai/providers/google.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/fake_server_testutil.hpp"
#include "ai/stream_testutil.hpp"
#include "base/json_strict.hpp"

namespace quorvane::ai::providers::google {
namespace {

using provider::ProviderConfig;
using testutil::describe;

std::string dump(const Json& j) { return base::json::dump_compact(j); }

// A raw ampersand or hash in the key would cut the query short, and a raw slash or question mark
// in the model would change the path. Dots are left alone, so "../m?x" becomes "..%2Fm%3Fx" and
// stays a single path segment.
TEST(Gemini, AddressEscapesModelAndKey) {
  ProviderConfig c;
  c.api_key = "k&x=1 #/";
  EXPECT_EQ(request_url(c, "gemini-2.5-pro"),
            std::string(kDefaultBaseUrl) +
                "/v1beta/models/gemini-2.5-pro:streamGenerateContent?alt=sse&key=k%26x%3D1%20%23%2F");
  // All three trailing slashes must go, or the path would start with empty segments before
  // "v1beta".
  c.base_url = "http://h:9///";
  c.api_key = "abc";
  EXPECT_EQ(request_url(c, "../m?x"), "http://h:9/v1beta/models/..%2Fm%3Fx:streamGenerateContent?alt=sse&key=abc");
}

// Sets just the model and the messages, so fields a test leaves alone show their defaults in the
// body. The model "g" turns up again in the path the fake server records.
StreamOptions with(std::vector<Message> messages) {
  StreamOptions o;
  o.model = "g";
  o.messages = std::move(messages);
  return o;
}

TEST(Gemini, RequestBody) {
  // The second message has all the assistant block kinds: its thinking and its empty text are left
  // out. The last message holds nothing else, so it yields no entry in "contents" at all. An empty
  // text from the user is kept, in both the plain and the block form.
  auto o =
      with({Message::user_text(""),
            Message::assistant({ContentBlock::text("look"), ContentBlock::tool_use("c1", "read", Json{{"path", "a"}}),
                                ContentBlock::thinking("t"), ContentBlock::text("")}),
            Message::user_blocks({UserContentBlock::tool_result("c1", ToolResultContent::text("body"), true),
                                  UserContentBlock::tool_result("zz", ToolResultContent::text("?")),
                                  UserContentBlock::image({"base64", ImageMediaType::Webp, "D", std::nullopt}),
                                  UserContentBlock::text("")}),
            Message::assistant({ContentBlock::text(""), ContentBlock::thinking("only thinking")})});
  // Function responses carry a name, not an id: "c1" is resolved to "read" through the earlier
  // call, while "zz" matches no call and stands in as its own name. With max_tokens unset, the
  // limit is 8192.
  EXPECT_EQ(dump(build_request_body(o)),
            R"({"contents":[{"parts":[{"text":""}],"role":"user"},)"
            R"({"parts":[{"text":"look"},{"functionCall":{"args":{"path":"a"},"name":"read"}}],"role":"model"},)"
            R"({"parts":[{"functionResponse":{"name":"read","response":{"content":"body"}}},)"
            R"({"functionResponse":{"name":"zz","response":{"content":"?"}}},)"
            R"({"inlineData":{"data":"D","mimeType":"image/webp"}},{"text":""}],"role":"user"}],)"
            R"("generationConfig":{"maxOutputTokens":8192}})");

  o = with({});
  // An empty system text differs from an unset one: it still produces a "systemInstruction" with
  // one empty part.
  o.system = "";
  // The float is widened to a double before it is written, which is why the expected body shows
  // 0.699999988079071 and not 0.7.
  o.temperature = 0.7f;
  o.max_tokens = 10;
  o.thinking_budget = 999;  // not sent
  o.tools = std::vector<ToolSchema>{{"read", "r", Json{{"type", "object"}}}};
  EXPECT_EQ(
      dump(build_request_body(o)),
      R"({"contents":[],"generationConfig":{"maxOutputTokens":10,"temperature":0.699999988079071},)"
      R"("systemInstruction":{"parts":[{"text":""}]},)"
      R"("tools":[{"functionDeclarations":[{"description":"r","name":"read","parameters":{"type":"object"}}]}]})");
  // An empty tool list must behave like an unset one, so the key is missing and not an empty
  // array.
  o.tools = std::vector<ToolSchema>{};
  EXPECT_FALSE(build_request_body(o).contains("tools"));
}

TEST(Gemini, FunctionResponseNamedByNearestEarlierCall) {
  // Call ids restart in every turn: "gemini_call_1" names read first, then write.
  auto o = with({Message::assistant({ContentBlock::tool_use("gemini_call_1", "read", Json::object())}),
                 Message::user_blocks({UserContentBlock::tool_result("gemini_call_1", ToolResultContent::text("a"))}),
                 Message::assistant({ContentBlock::tool_use("gemini_call_1", "write", Json::object())}),
                 Message::user_blocks({UserContentBlock::tool_result("gemini_call_1", ToolResultContent::text("b"))})});
  auto body = build_request_body(o);
  // Index 1 is the first user turn and index 3 the second. A single id-to-name table filled from
  // the whole history would give both responses the same name, so the lookup has to depend on
  // where the result stands.
  EXPECT_EQ(body["contents"][1]["parts"][0]["functionResponse"]["name"], "read");
  EXPECT_EQ(body["contents"][3]["parts"][0]["functionResponse"]["name"], "write");
}

// Wraps the JSON text of a parts array in one candidate. The text is pasted in unchecked, so a
// case can also pass a part that the reader must refuse.
std::string parts(const std::string& p) { return R"({"candidates":[{"content":{"parts":)" + p + "}}]}"; }

TEST(Gemini, FoldingTable) {
  // One row of the table: chunks go in, and events, content, stop reason and usage are compared.
  // The defaults of the last two mean that the service reported neither.
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> events;
    std::vector<ContentBlock> content;
    std::optional<StopReason> stop = std::nullopt;
    TokenUsage usage = {};
  };
  // "Hel" and "lo" give two events but one block "Hello"; the "!" starts a new block because a
  // call lies between. Calls are numbered from 1 within a StreamState, and absent args are passed
  // on as null. In the usage case the second report lacks the candidate count, so the result is 12
  // and 0, not 12 and 5.
  const std::vector<Case> cases = {
      {"text, call, text",
       {parts(R"([{"text":"Hel"}])"), parts(R"([{"text":"lo"}])"),
        parts(R"([{"functionCall":{"name":"read","args":{"p":1}}}])"), parts(R"([{"text":"!"}])")},
       {"text:Hel", "text:lo", "call:gemini_call_1", "use:gemini_call_1:read", "input:gemini_call_1:{\"p\":1}",
        "text:!"},
       {ContentBlock::text("Hello"), ContentBlock::tool_use("gemini_call_1", "read", Json{{"p", 1}}),
        ContentBlock::text("!")}},
      {"two calls, args absent, text before call in one part",
       {parts(R"([{"text":"x","functionCall":{"name":"a"}},{"functionCall":{"name":"b","args":[]}}])")},
       {"text:x", "call:gemini_call_1", "use:gemini_call_1:a", "input:gemini_call_1:null", "call:gemini_call_2",
        "use:gemini_call_2:b", "input:gemini_call_2:[]"},
       {ContentBlock::text("x"), ContentBlock::tool_use("gemini_call_1", "a", Json(nullptr)),
        ContentBlock::tool_use("gemini_call_2", "b", Json::array())}},
      {"first candidate only; thought text counts as text",
       {R"({"candidates":[{"content":{"parts":[{"thought":true,"text":"t"}]},"finishReason":"STOP"},{"content":{"parts":[{"text":"no"}]},"finishReason":"MAX_TOKENS"}]})"},
       {"text:t"},
       {ContentBlock::text("t")},
       StopReason::EndTurn},
      {"last finish reason wins",
       {R"({"candidates":[{"finishReason":"STOP"}]})", R"({"candidates":[{"finishReason":"MAX_TOKENS"}]})"},
       {},
       {},
       StopReason::MaxTokens},
      {"other finish reason", {R"({"candidates":[{"finishReason":"SAFETY"}]})"}, {}, {}, StopReason::EndTurn},
      {"usage replaced, not added",
       {R"({"usageMetadata":{"promptTokenCount":10,"candidatesTokenCount":5,"totalTokenCount":15}})",
        R"({"usageMetadata":{"promptTokenCount":12}})"},
       {},
       {},
       std::nullopt,
       {12, 0, std::nullopt, std::nullopt}},
      {"nulls are absent",
       {R"({"candidates":null,"usageMetadata":null})", R"({"candidates":[{"content":null}]})"},
       {},
       {}},
      {"reader errors",
       {parts(R"([{"functionCall":{"args":{}}}])"), R"({"candidates":[],"candidates":[]})", R"({"candidates":{}})",
        "[1]"},
       {"parse:missing field `name`", "parse:duplicate field `candidates`",
        "parse:invalid type: map, expected a sequence", "parse:invalid type: integer `1`, expected a sequence"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamState st;
    std::vector<std::string> events;
    for (const auto& ch : c.chunks) {
      auto chunk = parse_chunk(ch);
      // A refused chunk is noted as an event and never reaches the state, so one row can list four
      // reader errors and still expect an empty message.
      if (!chunk) {
        events.push_back("parse:" + chunk.error().message);
        continue;
      }
      for (const auto& e : st.process_chunk(*chunk)) events.push_back(describe(e));
    }
    // into_message works on an rvalue and uses up the state, so it has to come after all chunks
    // are folded.
    auto m = std::move(st).into_message();
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(m.content, c.content);
    EXPECT_EQ(m.stop_reason, c.stop);
    EXPECT_EQ(m.usage, c.usage);
  }
}

TEST(Gemini, AgainstFakeServer) {
  testutil::FakeModelServer server;
  ASSERT_TRUE(server.ok());
  ProviderConfig cfg;
  cfg.api_key = "SECRET&key";
  cfg.base_url = server.base_url();
  cfg.provider_type = provider::ProviderType::Google;
  cfg.headers = std::map<std::string, std::string>{{"x-not-sent", "1"}};
  GoogleProvider p(cfg);

  // A data line that is not JSON names the event type, id and raw data, and the stream goes on.
  server.push({{"steps",
                {{{"data", "not json"}, {"id", "7"}},
                 {{"data", Json{{"candidates", {{{"content", {{"parts", {{{"text", "ok"}}}}}}}}}}}}}}});
  auto s = p.stream(with({Message::user_text("q")}));
  std::vector<std::string> events;
  while (auto ev = s->next()) events.push_back(describe(*ev));
  // The parser reads the "n" as the start of null and fails on the "o", hence column 2. The step
  // names no event type, so the SSE default "message" appears. The three bytes are a UTF-8 dash.
  EXPECT_EQ(events,
            (std::vector<std::string>{"error:Failed to parse response: Failed to parse SSE payload: expected ident "
                                      "at line 1 column 2 \xE2\x80\x94 event: message id: 7 raw: not json",
                                      "text:ok", "done"}));
  auto rec = server.requests(1)[0];
  EXPECT_EQ(rec["path"], "/v1beta/models/g:streamGenerateContent");
  EXPECT_EQ(rec["query_params"]["key"][0], "SECRET&key");  // percent-encoded on the wire, decoded by the server
  EXPECT_EQ(rec["query_params"]["alt"][0], "sse");
  EXPECT_EQ(testutil::recorded_header(rec, "content-type"), "application/json");
  // Headers from the configuration are not forwarded by this provider, unlike in the OpenAI one.
  EXPECT_FALSE(testutil::recorded_header(rec, "x-not-sent"));

  // A body without chunks: only Done, empty.
  server.push({{"steps", Json::array()}});
  // The same provider object serves a second call; the empty content shows that nothing from the
  // first answer is carried over.
  auto m = p.complete(with({Message::user_text("q")}));
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->content.empty());
  EXPECT_EQ(m->stop_reason, std::nullopt);
  EXPECT_EQ(m->usage, (TokenUsage{}));

  // The key never reaches an error text, even when the connection fails.
  ProviderConfig dead = cfg;
  dead.base_url = "http://127.0.0.1:1";
  auto e = GoogleProvider(dead).complete(with({Message::user_text("q")}));
  ASSERT_FALSE(e);
  // The kind tells a request that failed outright from an answer that could not be parsed.
  EXPECT_EQ(e.error().kind(), LlmError::Kind::RequestFailed);
  // Only the part of the key before the ampersand is searched for, as it reads the same raw and
  // percent-encoded. The text is printed if the check fails.
  EXPECT_EQ(e.error().display().find("SECRET"), std::string::npos) << e.error().display();
}

}  // namespace
}  // namespace quorvane::ai::providers::google
