// The call sequence every provider shares, checked against the loopback fake model server:
// answers, HTTP error mapping, body failures, cancellation and `complete`.

#include "ai/provider.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "ai/fake_server_testutil.hpp"
#include "ai/retry.hpp"
#include "ai/stream_testutil.hpp"
#include "base/hash.hpp"

namespace quorvane::ai {
namespace {

using provider::ProviderType;
using testutil::describe;
using testutil::FakeModelServer;
using Json = nlohmann::json;

std::string base64(std::string_view s) { return base::base64_encode(s); }

// Outcome of one drained stream: every event in its described form, the last Done message and the
// first Error.
struct Collected {
  std::vector<std::string> events;
  std::optional<AssistantMessage> done;
  std::optional<LlmError> error;
};

// Pulls until the stream ends, then once more, since a finished stream must keep returning an
// empty optional.
Collected collect(EventStream& s) {
  Collected c;
  while (auto ev = s.next()) {
    c.events.push_back(describe(*ev));
    if (auto* d = std::get_if<StreamEvent::Done>(&ev->value)) c.done = d->message;
    if (auto* e = std::get_if<StreamEvent::Error>(&ev->value); e && !c.error) c.error = e->error;
  }
  EXPECT_FALSE(s.next());
  return c;
}

// Runs each test once per provider kind. One fake server serves the whole suite and is reset
// before every test, so scripted answers and recorded requests do not carry over.
class Providers : public testing::TestWithParam<ProviderType> {
 protected:
  static void SetUpTestSuite() { server_ = new FakeModelServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test talks to a server that
    // did not start.
    ASSERT_TRUE(server_->ok()) << "fake model server did not start";
    server_->reset();
  }

  // The configured model differs from the "m-1" set in options(), which lets a test tell which of
  // the two was sent.
  std::unique_ptr<Provider> make(std::string key = "k-1") {
    provider::ProviderConfig c;
    c.api_key = std::move(key);
    c.model = "configured-model";
    c.base_url = server_->base_url();
    c.provider_type = GetParam();
    return provider::create_provider(c);
  }
  static StreamOptions options(std::optional<base::CancellationToken> token = std::nullopt) {
    StreamOptions o;
    o.model = "m-1";
    o.messages = {Message::user_text("hi")};
    o.system = "be brief";
    o.cancel = std::move(token);
    return o;
  }
  // A data line in this provider's format carrying the text `t` (JSON-escaped by the caller).
  std::string text_event(const std::string& t) const {
    switch (GetParam()) {
      case ProviderType::Anthropic:
        return "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"" +
               t + "\"}}\n\n";
      case ProviderType::Google:
        return "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"" + t + "\"}]}}]}\n\n";
      // Covers the four kinds that create_provider hands to the OpenAI provider, which therefore
      // share one wire format.
      default:
        return "data: {\"choices\":[{\"delta\":{\"content\":\"" + t + "\"}}]}\n\n";
    }
  }

  static FakeModelServer* server_;
};
FakeModelServer* Providers::server_ = nullptr;

TEST_P(Providers, TextAnswerAndModelFromOptions) {
  // The script is independent of the provider: two text pieces and a token usage, which the checks
  // below expect back as separate deltas, one joined "Hello" and the same counts.
  server_->push({{"text", {"Hel", "lo"}}, {"usage", {{"input_tokens", 10}, {"output_tokens", 2}}}});
  auto c = collect(*make()->stream(options()));
  ASSERT_TRUE(c.done) << testing::PrintToString(c.events);
  EXPECT_FALSE(c.error);
  // The OpenAI-style stream opens with an empty content delta.
  std::vector<std::string> want = {"text:Hel", "text:lo", "done"};
  if (GetParam() != ProviderType::Anthropic && GetParam() != ProviderType::Google) want.insert(want.begin(), "text:");
  EXPECT_EQ(c.events, want);
  ASSERT_FALSE(c.done->content.empty());
  EXPECT_EQ(c.done->content.back(), ContentBlock::text("Hello"));
  EXPECT_EQ(c.done->stop_reason, StopReason::EndTurn);
  ASSERT_TRUE(c.done->usage);
  EXPECT_EQ(c.done->usage->input_tokens, 10u);
  EXPECT_EQ(c.done->usage->output_tokens, 2u);
  auto rec = server_->requests(1)[0];
  // Google carries the model in the request path; the others carry it in the JSON body.
  std::string where =
      GetParam() == ProviderType::Google ? rec["path"].get<std::string>() : rec["json"]["model"].get<std::string>();
  EXPECT_NE(where.find("m-1"), std::string::npos) << where;  // the request's model, not the configured one
}

TEST_P(Providers, HttpErrorMapping) {
  // One scripted HTTP answer with the error kind, the exact display text and the retry decision
  // expected from it.
  struct Case {
    Json answer;
    LlmError::Kind kind;
    std::string display;
    bool retryable;
  };
  // Where both headers are present, retry-after-ms wins: 1500 is shown, not 60 seconds. Alone,
  // retry-after is converted from seconds, so 2 becomes 2000. Of these statuses 429, 500 and 503
  // are retryable, while 400, 401 and 403 are not. An empty body still leaves the trailing colon
  // and space in the text.
  const Case cases[] = {
      {{{"status", 401}, {"body", "bad key"}}, LlmError::Kind::Unauthorized, "Unauthorized: HTTP 401: bad key", false},
      {{{"status", 403}, {"body", "no"}}, LlmError::Kind::Unauthorized, "Unauthorized: HTTP 403: no", false},
      {{{"status", 429}, {"headers", {{"retry-after-ms", "1500"}, {"retry-after", "60"}}}, {"body", "slow"}},
       LlmError::Kind::RateLimited,
       "Rate limited: HTTP 429 retry-after-ms=1500: slow",
       true},
      {{{"status", 503}, {"headers", {{"retry-after", "2"}}}, {"body", "overloaded"}},
       LlmError::Kind::RequestFailed,
       "HTTP request failed: HTTP 503 retry-after-ms=2000: overloaded",
       true},
      {{{"status", 500}, {"body", ""}}, LlmError::Kind::RequestFailed, "HTTP request failed: HTTP 500: ", true},
      {{{"status", 400}, {"body", {{"error", {{"message", "prompt is too long"}}}}}},
       LlmError::Kind::RequestFailed,
       "HTTP request failed: HTTP 400: {\"error\":{\"message\":\"prompt is too long\"}}",
       false},
  };
  for (const auto& c : cases) {
    server_->push(c.answer);
    auto got = collect(*make()->stream(options()));
    // The mapped error is the only event: no delta comes before it and no Done after it.
    ASSERT_EQ(got.events.size(), 1u) << testing::PrintToString(got.events);
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->kind(), c.kind);
    EXPECT_EQ(got.error->display(), c.display);
    EXPECT_EQ(retry::is_retryable_llm_error(*got.error), c.retryable) << c.display;
  }
}

TEST_P(Providers, BodyFailures) {
  // A disconnect after the first event: its event arrives, then a retryable StreamError.
  server_->push({{"steps", {{{"raw", text_event("a")}}, {{"disconnect", true}}}}});
  // The scripted answer sends one complete event and then drops the connection, so the failure
  // arrives in the middle of the body, after a successful status.
  auto cut = collect(*make()->stream(options()));
  ASSERT_EQ(cut.events.size(), 2u) << testing::PrintToString(cut.events);
  EXPECT_EQ(cut.events[0], "text:a");
  ASSERT_TRUE(cut.error);
  EXPECT_EQ(cut.error->kind(), LlmError::Kind::StreamError);
  EXPECT_TRUE(retry::is_retryable_llm_error(*cut.error)) << cut.error->display();
  EXPECT_FALSE(cut.done);

  // Invalid UTF-8 in the body ends the stream with a StreamError after the earlier events.
  std::string bad = text_event("ok") + "data: \xFF\n\n";
  // The byte 0xFF never occurs in valid UTF-8, and JSON text cannot carry it directly, so the
  // script passes the bytes as base64.
  server_->push({{"steps", {{{"raw_b64", base64(bad)}}}}});
  auto invalid = collect(*make()->stream(options()));
  ASSERT_EQ(invalid.events.size(), 2u) << testing::PrintToString(invalid.events);
  EXPECT_EQ(invalid.events[0], "text:ok");
  EXPECT_TRUE(invalid.events[1].starts_with("error:Stream error: invalid UTF-8")) << invalid.events[1];

  // A euro sign split across two HTTP chunks arrives whole.
  std::string euro = text_event("\xE2\x82\xAC");
  // The first chunk ends just after 0xE2 and the second starts with 0x82 0xAC, so neither half is
  // valid UTF-8 by itself. Decoding chunk by chunk would fail here.
  auto split = euro.find("\xE2") + 1;
  server_->push({{"steps", {{{"raw_b64", base64(euro.substr(0, split))}}, {{"raw_b64", base64(euro.substr(split))}}}}});
  auto whole = collect(*make()->stream(options()));
  // The body simply ends after its one event, with no closing marker, and Done still follows
  // because running out of payloads finishes the message.
  EXPECT_EQ(whole.events, (std::vector<std::string>{"text:\xE2\x82\xAC", "done"}));
}

TEST_P(Providers, CancelBeforeAndDuringStream) {
  base::CancellationToken before;
  before.cancel();
  // The token is already cancelled when the stream is created, so the first pull gives the abort
  // error and no answer needs to be scripted.
  auto early = collect(*make()->stream(options(before)));
  EXPECT_EQ(early.events, (std::vector<std::string>{"error:Stream error: Request aborted"}));
  EXPECT_EQ(server_->requests().size(), 0u);  // nothing was sent

  // A stream that stalls (until the client hangs up) after its first event.
  server_->push({{"text", {"a", "b", "c"}}, {"stall_after", 1}});
  base::CancellationToken token;
  // The provider is a temporary that is gone after this statement, so the stream has to own
  // everything it needs for the pulls below.
  auto s = make()->stream(options(token));
  // Started before the loop because the pulls below block during the stall, and the request is
  // only sent by the first of them. The lambda holds a copy of the token; cancelling it must reach
  // the stream's copy.
  std::jthread canceller([token] {
    server_->requests(1);  // waits until the request has reached the server
    // Leaves time for the first event to arrive, so the cancellation is likely to hit a read that
    // is waiting in the stall.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    token.cancel();
  });
  std::vector<std::string> events;
  while (auto ev = s->next()) events.push_back(describe(*ev));
  // Only the last event and the number of aborts are checked, since how many deltas arrive before
  // the cancellation depends on timing.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "error:Stream error: Request aborted");
  EXPECT_EQ(std::count(events.begin(), events.end(), "error:Stream error: Request aborted"), 1);
  auto rec = server_->wait_finished(0);
  EXPECT_TRUE(rec["client_closed"].get<bool>());  // the connection was closed, not left open
  // A cancelled call must not be started again by the retry logic, unlike the cut connection in
  // BodyFailures.
  EXPECT_FALSE(retry::is_retryable_llm_error(LlmError::StreamError("Request aborted")));
}

TEST_P(Providers, CompleteAndConstruction) {
  auto p = make();
  EXPECT_EQ(p->provider_type(), GetParam() == ProviderType::OpenAI ? ProviderType::OpenAI : GetParam());
  server_->push({{"text", "hi there"}});
  auto m = p->complete(options());
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->content.back(), ContentBlock::text("hi there"));

  server_->push({{"status", 401}, {"body", "x"}});
  // The same provider serves a second call after a successful one, and the mapped HTTP error comes
  // back as the unexpected value.
  auto e = p->complete(options());
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().display(), "Unauthorized: HTTP 401: x");
}

// GoogleTest parameter names may not contain a dash, so "openai-compatible" becomes
// "openaicompatible".
INSTANTIATE_TEST_SUITE_P(All, Providers,
                         testing::Values(ProviderType::Anthropic, ProviderType::OpenAI, ProviderType::Google,
                                         ProviderType::OpenRouter, ProviderType::OpenAICompatible,
                                         ProviderType::Holvern),
                         [](const auto& info) {
                           std::string n(provider::as_str(info.param));
                           std::erase(n, '-');
                           return n;
                         });

// Needs no server: building a provider must succeed for every kind even with an empty key and no
// base address.
TEST(ProviderConstruction, KindsAndUnusableAddress) {
  for (auto kind : {ProviderType::Anthropic, ProviderType::OpenAI, ProviderType::Google, ProviderType::OpenRouter,
                    ProviderType::OpenAICompatible, ProviderType::Holvern}) {
    provider::ProviderConfig c;
    c.provider_type = kind;
    auto p = provider::create_provider(c);
    EXPECT_EQ(p->provider_type(), kind);
    // The round trip through the name catches a name table that has lost an entry or holds a
    // duplicate.
    EXPECT_EQ(provider::provider_type_from_str(provider::as_str(kind)), kind);
  }
  // No base address for these kinds: the call fails without reaching the network.
  for (auto kind : {ProviderType::OpenAICompatible, ProviderType::Holvern}) {
    provider::ProviderConfig c;
    c.provider_type = kind;
    StreamOptions o;
    o.model = "m";
    // The missing address shows up as the single event of the first pull, not as a failure of
    // create_provider or stream().
    auto got = collect(*provider::create_provider(c)->stream(std::move(o)));
    ASSERT_EQ(got.events.size(), 1u);
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->kind(), LlmError::Kind::RequestFailed);
  }
}

// `complete` over hand-made streams.
class ScriptedProvider final : public Provider {
 public:
  // Plays back a fixed list of events, so sequences such as two Done events can be tested without
  // a server.
  explicit ScriptedProvider(std::vector<StreamEvent> events) : events_(std::move(events)) {}
  provider::ProviderType provider_type() const override { return ProviderType::Anthropic; }
  std::unique_ptr<EventStream> stream(StreamOptions) const override {
    struct S final : EventStream {
      std::vector<StreamEvent> ev;
      std::size_t i = 0;
      std::optional<StreamEvent> next() override {
        if (i < ev.size()) return ev[i++];
        return std::nullopt;
      }
    };
    auto s = std::make_unique<S>();
    // Each stream gets its own copy of the list and its own position, so every call replays from
    // the start.
    s->ev = events_;
    return s;
  }

 private:
  std::vector<StreamEvent> events_;
};

// One row per rule of complete(): the last Done wins, an Error beats a Done that came before it,
// and a stream with only deltas or with nothing at all gives the "No message received" error.
TEST(ProviderComplete, Table) {
  // The two messages differ in text and in stop reason, so the comparison shows which one was
  // returned.
  AssistantMessage a{{ContentBlock::text("a")}, StopReason::EndTurn, std::nullopt};
  AssistantMessage b{{ContentBlock::text("b")}, std::nullopt, std::nullopt};
  auto err = LlmError::StreamError("boom");
  auto done = [](AssistantMessage m) { return StreamEvent{StreamEvent::Done{std::move(m)}}; };
  auto error = [](LlmError e) { return StreamEvent{StreamEvent::Error{std::move(e)}}; };
  auto text = StreamEvent{StreamEvent::TextDelta{"x"}};

  EXPECT_EQ(ScriptedProvider({done(a), done(b)}).complete({}).value(), b);
  EXPECT_EQ(ScriptedProvider({done(a), error(err)}).complete({}).error(), err);
  EXPECT_EQ(ScriptedProvider({text, text}).complete({}).error().display(), "Stream error: No message received");
  EXPECT_EQ(ScriptedProvider({}).complete({}).error().debug(), "StreamError(\"No message received\")");
}

}  // namespace
}  // namespace quorvane::ai
