/*
 * Tests the transport layer, mostly without a network: the header and body builders, the scripted
 * transport and its parser, and the failure counter. One test drives the whole poll loop from a
 * script, which also covers the way each answer changes the state behind the next request. Only
 * the last test opens a connection, to a loopback server that records what it receives.
 */
#include "cli_core/handler/weixin/transport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include <nlohmann/json.hpp>

#include "base/loopback_server_testutil.hpp"
#include "cli_core/handler/weixin/runtime.hpp"

namespace quorvane::cli_core::handler::weixin {
namespace {

using nlohmann::json;

// Only payload and token vary between tests. The scripted transport ignores the endpoint and
// time-out, but the HTTP test relies on this endpoint for the expected path.
WeixinTransportRequest request_with(json payload, std::string token = "") {
  WeixinTransportRequest r;
  r.endpoint = "ilink/bot/sendmessage";
  r.timeout_ms = 15000;
  r.token = std::move(token);
  r.payload = std::move(payload);
  return r;
}

TEST(WeixinTransport, HeadersInOrderTokenVerbatimAndFreshUin) {
  // The spaces around the token show that it is not trimmed: "Bearer " plus " t " gives two spaces
  // before the t.
  auto a = transport::build_transport_headers(" t ");
  auto b = transport::build_transport_headers("");
  ASSERT_TRUE(a && b);
  std::vector<std::string> names;
  for (const auto& h : *a) names.push_back(h.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "AuthorizationType", "X-WECHAT-UIN", "iLink-App-Id",
                                             "iLink-App-ClientVersion", "Authorization"}));
  // The lower-case name also shows that the lookup ignores case.
  EXPECT_EQ(base::http::find_header(*a, "authorization"), "Bearer  t ");
  EXPECT_FALSE(base::http::find_header(*b, "Authorization"));
  // An empty token drops Authorization alone, leaving five of the six headers.
  EXPECT_EQ(b->size(), 5u);
  auto uin_a = std::string(*base::http::find_header(*a, "X-WECHAT-UIN"));
  auto uin_b = std::string(*base::http::find_header(*b, "X-WECHAT-UIN"));
  EXPECT_TRUE(std::regex_match(uin_a, std::regex("[0-9a-f]{32}"))) << uin_a;
  // Each call must draw a new id; equal values would mean that one is reused.
  EXPECT_NE(uin_a, uin_b);
  // The last case needs its explicit length: built from the literal alone, the string would stop
  // at the NUL and hold just "a", a valid token.
  for (std::string bad : {std::string("a\nb"), std::string("a\x7f"), std::string("\x1f"), std::string("a\0b", 3)}) {
    auto r = transport::build_transport_headers(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid Authorization header: failed to parse header value");
  }
  // Tab is the one control character allowed, and the three bytes of the UTF-8 character all lie
  // above 0x7F.
  EXPECT_TRUE(transport::build_transport_headers("a\tb \xe4\xbd\xa0"));
}

TEST(WeixinTransport, BodyAddsBaseInfoToObjectsOnly) {
  // Expected texts have their keys in sorted order, as json objects store them. The first case
  // shows that an existing base_info is replaced whole, not merged.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"a":1,"base_info":5})", R"({"a":1,"base_info":{"channel_version":"2.2.0"}})"},
      {R"({})", R"({"base_info":{"channel_version":"2.2.0"}})"},
      {R"([1])", R"([1])"},
      {R"("s")", R"("s")"},
      {R"(null)", R"(null)"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    auto request = request_with(json::parse(in));
    EXPECT_EQ(transport::build_transport_body(request).dump(), out);
    EXPECT_EQ(request.payload->dump(), json::parse(in).dump());  // the request itself is untouched
  }
}

TEST(WeixinTransport, SequenceAnswersInOrderThenRunsOut) {
  // The first step holds both keys to show that response wins, the second has spaces to show that
  // error texts are kept verbatim, and the third has a null response.
  auto steps = transport::parse_transport_sequence(
      json::parse(R"([{"response": {"ret": 0}, "error": "ignored"}, {"error": " e "}, {"response": null}])"));
  ASSERT_TRUE(steps);
  SequenceTransport t(std::move(*steps));
  auto first = t.post(request_with(json{{"n", 1}}));
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)->dump(), R"({"ret":0})");
  auto second = t.post(request_with(json{{"n", 2}}));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), " e ");
  auto third = t.post(request_with(json{{"n", 3}}));
  ASSERT_TRUE(third);
  // A null answer is still a success; it must not be confused with a failed post.
  EXPECT_TRUE((*third)->is_null());
  auto fourth = t.post(request_with(json{{"n", 4}}));
  ASSERT_FALSE(fourth);
  EXPECT_EQ(fourth.error(), "sequence transport exhausted");
  // Three steps but four requests: the post that found the script exhausted was recorded as well.
  ASSERT_EQ(t.requests().size(), 4u);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(t.requests()[static_cast<std::size_t>(i)].payload->dump(), json({{"n", i + 1}}).dump());
}

TEST(WeixinTransport, ParseSequenceErrors) {
  // A number as error is refused like a missing one. In the third case a valid first step does not
  // save the list, and the index in the message counts from 0.
  const std::pair<const char*, const char*> cases[] = {
      {R"([{"error": 5}])", "sequence[0] must include either response or error"},
      {R"([{}])", "sequence[0] must include either response or error"},
      {R"([{"response": 1}, 5])", "sequence[1] must be an object"},
      {R"([[]])", "sequence[0] must be an object"},
  };
  for (const auto& [in, message] : cases) {
    SCOPED_TRACE(in);
    auto r = transport::parse_transport_sequence(json::parse(in));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), message);
  }
  auto empty = transport::parse_transport_sequence(json::array());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(WeixinTransport, TransportErrorsCountAndSaturate) {
  WeixinRuntimeState s;
  s.cursor = "c";
  s.timeout_ms = 7;
  // Indexed by the failures before the call: counts 1 and 2 give "retry:", 3 and 4 give
  // "backoff_retry:".
  const char* words[] = {"retry:x", "retry:x", "backoff_retry:x", "backoff_retry:x"};
  for (std::uint32_t i = 0; i < 4; ++i) {
    auto r = transport::apply_transport_error(s, "x");
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].action, words[i]);
    EXPECT_EQ(r.events[0].consecutive_failures, i + 1);
    EXPECT_EQ(r.state.status, RuntimeStatus::Reconnecting);
    EXPECT_EQ(r.state.cursor, "c");
    EXPECT_EQ(r.state.timeout_ms, 7u);
    // The function works on its own copy, so the result must be fed back for the count to grow.
    s = r.state;
  }
  // The largest 32-bit unsigned value; one more failure must leave it there instead of wrapping to
  // 0.
  s.consecutive_failures = 4294967295u;
  EXPECT_EQ(transport::apply_transport_error(s, "x").state.consecutive_failures, 4294967295u);
}

TEST(WeixinTransport, RunSequencePollsOncePerStep) {
  // One step for each outcome: an answer that moves the cursor to "c1", a failed post, and an
  // expired session.
  auto steps = transport::parse_transport_sequence(
      json::parse(R"([{"response": {"get_updates_buf": "c1"}}, {"error": "down"}, {"response": {"ret": -14}}])"));
  ASSERT_TRUE(steps);
  SequenceTransport t(std::move(*steps));
  WeixinRuntime rt;
  rt.config.token = "tok";
  auto events = rt.run_sequence(t);
  EXPECT_EQ(t.remaining(), 0u);
  ASSERT_EQ(t.requests().size(), 3u);
  // The third request still asks from "c1", so the failed second poll did not lose the cursor.
  EXPECT_EQ(t.requests()[2].payload->dump(), R"({"get_updates_buf":"c1"})");
  EXPECT_EQ(t.requests()[2].token, "tok");
  std::vector<std::string> actions;
  for (const auto& e : events) actions.push_back(e.action);
  // The first poll yields three events, the failed one only "retry:down" without a leading
  // "fetch_updates", and the last one two.
  EXPECT_EQ(actions, (std::vector<std::string>{"fetch_updates", "connected", "idle", "retry:down", "fetch_updates",
                                               "wait_for_reauth"}));
  EXPECT_EQ(rt.state.status, RuntimeStatus::Degraded);
  // The failed poll had raised the count to 1; the classified answer after it sets it back to 0,
  // even though it reports an expired session.
  EXPECT_EQ(rt.state.consecutive_failures, 0u);
}

// The HTTP transport against a loopback server: the URL, the body and the time-out floor.
TEST(WeixinTransport, HttpPostUrlBodyAndTimeoutFloor) {
  // Atomic because the test sets it while the server's handler, which has to run alongside the
  // blocking post, reads it.
  std::atomic<bool> stall{false};
  testutil::LoopbackServer server([&](int fd, const testutil::ReceivedRequest&) {
    if (stall) {  // never answers; waits for the client to hang up
      testutil::LoopbackServer::wait_peer_closed(fd, 60000);
      return;
    }
    // Content-Length must match the body exactly: {"ret":0} is 9 bytes.
    testutil::LoopbackServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n{\"ret\":0}");
  });
  // Two trailing slashes in the base address must shrink to one before the endpoint.
  HttpWeixinTransport t(server.url("/base//"));
  auto r = t.post(request_with(json{{"msg", 1}}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)->dump(), R"({"ret":0})");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0].head.starts_with("POST /base/ilink/bot/sendmessage HTTP/1.1\r\n")) << reqs[0].head;
  // base_info comes first because keys are sorted, although it is added after msg.
  EXPECT_EQ(reqs[0].body, R"({"base_info":{"channel_version":"2.2.0"},"msg":1})");

  // A time-out of 0 still ends the exchange (after the floor) instead of waiting forever.
  stall = true;
  auto req = runtime::build_updates_request(WeixinRuntimeState{.timeout_ms = 0}, WeixinConfig{});
  auto timed_out = t.post(req);
  ASSERT_FALSE(timed_out);
  // The text says "failed", not "read body failed", because the time-out strikes before any
  // response has arrived.
  EXPECT_TRUE(timed_out.error().starts_with("iLink POST ilink/bot/getupdates failed: ")) << timed_out.error();
}

}  // namespace
}  // namespace quorvane::cli_core::handler::weixin
