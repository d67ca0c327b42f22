#include "base/http.hpp"

#include <curl/curl.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <latch>
#include <thread>
#include <tuple>
#include <vector>

#include "base/loopback_server_testutil.hpp"

namespace quorvane::base::http {
namespace {

using testutil::LoopbackServer;
using testutil::ReceivedRequest;
using namespace std::chrono_literals;

std::string chunk(std::string_view s) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", s.size());
  return std::string(size) + std::string(s) + "\r\n";
}

const char* kChunkedHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n"
    "X-Trace:  abc \r\n\r\n";

TEST(Http, PostSendsHeadersAndBodyAndReadsResponse) {
  LoopbackServer server([](int fd, const ReceivedRequest&) {
    LoopbackServer::write_all(fd, "HTTP/1.1 201 Created\r\nContent-Length: 5\r\nX-A: 1\r\nx-a: 2\r\n\r\nhello");
  });
  Request req;
  req.method = "POST";
  req.url = server.url("/v1/things?x=1");
  req.headers = {{"content-type", "application/json"}, {"x-api-key", "k1"}};
  req.body = R"({"a":1})";
  auto r = fetch(req, CancellationToken());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "hello");
  EXPECT_EQ(find_header(r->headers, "X-A"), "1");  // first value wins, any case
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0].head.starts_with("POST /v1/things?x=1 HTTP/1.1\r\n")) << reqs[0].head;
  EXPECT_NE(reqs[0].head.find("\r\nx-api-key: k1"), std::string::npos);
  EXPECT_NE(reqs[0].head.find("\r\ncontent-type: application/json"), std::string::npos);
  EXPECT_EQ(reqs[0].body, R"({"a":1})");
}

TEST(Http, PinnedAddressesReplaceNameResolution) {
  LoopbackServer server([](int fd, const ReceivedRequest&) {
    LoopbackServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  const std::string port = std::to_string(server.port());
  Request req;
  req.url = "http://localhost:" + port + "/p";
  auto plain = fetch(req, CancellationToken());
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->body, "ok");
  // Pinned to another loopback address where nothing listens: the name's own address is not used.
  req.resolve = {"localhost:" + port + ":127.0.0.2"};
  auto pinned = fetch(req, CancellationToken());
  ASSERT_FALSE(pinned);
  EXPECT_EQ(pinned.error().kind, ErrorKind::Connect) << pinned.error().message;
  EXPECT_EQ(server.requests().size(), 1u);
  req.resolve = {"localhost:" + port + ":127.0.0.1\n"};
  EXPECT_EQ(fetch(req, CancellationToken()).error().kind, ErrorKind::InvalidRequest);
}

TEST(Http, HeadArrivesBeforeBodyAndChunksStream) {
  std::latch head_seen(1);
  LoopbackServer server([&](int fd, const ReceivedRequest&) {
    LoopbackServer::write_all(fd, kChunkedHead);
    head_seen.wait();  // the body only follows once the client has seen the head
    LoopbackServer::write_all(fd, chunk("data: a\n\n"));
    LoopbackServer::write_all(fd, chunk("data: b\n\n"));
    LoopbackServer::write_all(fd, "0\r\n\r\n");
  });
  Request req;
  req.url = server.url("/stream");
  auto r = send(req, CancellationToken());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(find_header(r->headers(), "x-trace"), "abc");
  head_seen.count_down();
  std::string body;
  auto ok = for_each_chunk(*r, [&](std::string_view c) {
    body += c;
    return true;
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(body, "data: a\n\ndata: b\n\n");
  auto end = r->next_chunk();
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value());
}

TEST(Http, CancelledStalledStreamEndsAndClosesConnection) {
  std::promise<bool> peer_closed;
  LoopbackServer server([&](int fd, const ReceivedRequest&) {
    LoopbackServer::write_all(fd, kChunkedHead);
    LoopbackServer::write_all(fd, chunk("data: first\n\n"));
    // Stall; report whether the client hung up (bounded so a failing test still ends).
    peer_closed.set_value(LoopbackServer::wait_peer_closed(fd, 20'000));
  });
  CancellationToken token;
  Request req;
  req.url = server.url("/stall");
  auto r = send(req, token);
  ASSERT_TRUE(r) << r.error().message;
  auto first = r->next_chunk();
  ASSERT_TRUE(first && first->has_value());
  EXPECT_EQ(**first, "data: first\n\n");

  std::jthread canceller([token] {
    std::this_thread::sleep_for(50ms);
    token.cancel();
  });
  auto next = r->next_chunk();
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().kind, ErrorKind::Cancelled);
  // The connection is closed at once, not when the response object goes away.
  EXPECT_TRUE(peer_closed.get_future().get());
  auto again = r->next_chunk();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ErrorKind::Cancelled);
}

TEST(Http, CancelBeforeHeadAndAlreadyCancelledToken) {
  std::promise<bool> peer_closed;
  std::promise<void> received;
  LoopbackServer server([&](int fd, const ReceivedRequest&) {
    received.set_value();
    peer_closed.set_value(LoopbackServer::wait_peer_closed(fd, 20'000));
  });
  CancellationToken token;
  // Cancel once the request is at the server (which never answers), however long getting there took.
  std::jthread canceller([token, arrived = received.get_future()] {
    arrived.wait_for(20s);
    token.cancel();
  });
  Request req;
  req.url = server.url("/");
  auto r = send(req, token);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Cancelled);
  EXPECT_TRUE(peer_closed.get_future().get());

  auto again = send(req, token);  // cancelled before the call: nothing is sent
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ErrorKind::Cancelled);
}

TEST(Http, TimeOuts) {
  LoopbackServer server([&](int fd, const ReceivedRequest& req) {
    if (req.head.find("/head-then-stall") != std::string::npos) {
      LoopbackServer::write_all(fd, kChunkedHead);
    }
    LoopbackServer::wait_peer_closed(fd, 20'000);
  });
  struct Case {
    const char* path;
    Timeouts timeouts;
  };
  const Case cases[] = {
      {"/no-head", {30'000ms, std::nullopt, 100ms}},
      {"/no-head", {30'000ms, 100ms, std::nullopt}},
      {"/head-then-stall", {30'000ms, std::nullopt, 100ms}},
      {"/head-then-stall", {30'000ms, 200ms, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Request req;
    req.url = server.url(c.path);
    req.timeouts = c.timeouts;
    // Ends with a time-out, while waiting for the head or (when the head came in time) the body.
    auto r = send(req, CancellationToken());
    std::optional<Error> err;
    if (!r) {
      err = r.error();
    } else if (auto body = r->read_all(); !body) {
      err = body.error();
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind, ErrorKind::Timeout) << err->message;
  }
}

TEST(Http, HeadAndBodyTimeOutsAreSeparate) {
  // /slow-head: head after a pause, body at once. /slow-body: head at once, body after a pause.
  // /trickle: head at once, then one body byte every 50 ms until the client hangs up.
  // A pause ends early when the client hangs up, so the cases that time out do not wait it out. Every
  // limit that must not run out leaves seconds for what comes "at once"; every pause is longer than
  // the limit it must outlast (a lower bound that no load can shorten).
  static constexpr auto kPause = 2500ms;
  static constexpr auto kRoomy = 2000ms;  // < kPause, and seconds for what comes at once
  static constexpr auto kShort = 200ms;   // a limit that is meant to run out
  LoopbackServer server([&](int fd, const ReceivedRequest& req) {
    auto pause = [fd] { LoopbackServer::wait_peer_closed(fd, static_cast<int>(kPause.count())); };
    if (req.head.find("/trickle") != std::string::npos) {
      LoopbackServer::write_all(fd, kChunkedHead);
      pollfd p{fd, POLLIN, 0};
      for (int i = 0; i < 1200 && ::poll(&p, 1, 50) == 0; ++i) LoopbackServer::write_all(fd, chunk("x"));
      LoopbackServer::write_all(fd, "0\r\n\r\n");
      return;
    }
    if (req.head.find("/slow-head") != std::string::npos) pause();
    LoopbackServer::write_all(fd, kChunkedHead);
    if (req.head.find("/slow-body") != std::string::npos) pause();
    LoopbackServer::write_all(fd, chunk("done") + "0\r\n\r\n");
  });
  struct Case {
    const char* path;
    std::optional<std::chrono::milliseconds> head, body;
    const char* want_error;  // nullptr: the whole body arrives
  };
  const Case cases[] = {
      {"/slow-head", 60'000ms, 60'000ms, nullptr},
      {"/slow-head", kShort, std::nullopt, "response head not received within the time-out"},
      {"/slow-head", std::nullopt, kRoomy, nullptr},  // the body limit starts with the head
      {"/slow-body", kRoomy, std::nullopt, nullptr},  // the head limit ends with the head
      {"/slow-body", std::nullopt, kShort, "response body not received within the time-out"},
      {"/trickle", std::nullopt, 500ms, "response body not received within the time-out"},
  };
  // The cases run side by side (each on its own connection), so the pauses overlap.
  std::vector<std::future<std::expected<FullResponse, Error>>> results;
  for (const auto& c : cases) {
    Request req;
    req.url = server.url(c.path);
    req.timeouts.head = c.head;
    req.timeouts.body = c.body;
    results.push_back(std::async(std::launch::async, [req] { return fetch(req, CancellationToken()); }));
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.path) + (c.want_error ? c.want_error : ""));
    auto r = results[i].get();
    if (c.want_error == nullptr) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->body, "done");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, ErrorKind::Timeout);
      EXPECT_EQ(r.error().message, c.want_error);
    }
  }
}

TEST(Http, ErrorsCarryCurlCodeAndUrlReferencesResolve) {
  int port;
  {
    LoopbackServer gone([](int, const ReceivedRequest&) {});
    port = gone.port();
  }
  Request req;
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto refused = fetch(req, CancellationToken());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Connect);
  EXPECT_EQ(refused.error().curl_code, CURLE_COULDNT_CONNECT);
  ASSERT_TRUE(ensure_available());

  const char* page = "https://h.example/a/simple/pip/";
  struct Case {
    const char* base;
    const char* ref;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {page, "../../packages/ab/cd/pip-0.2.tar.gz#sha256=00", "https://h.example/a/packages/ab/cd/pip-0.2.tar.gz"},
      {page, "/packages/x.whl", "https://h.example/packages/x.whl"},
      {page, "x.zip?a=1", "https://h.example/a/simple/pip/x.zip?a=1"},
      {page, "https://files.example/x.whl", "https://files.example/x.whl"},
      {page, "//cdn.example/x.whl", "https://cdn.example/x.whl"},
      {"not a url", "x.whl", std::nullopt},
      {"h.example/simple/", "x.whl", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_url_reference(c.base, c.ref), c.want) << c.base << " + " << c.ref;
}

TEST(Http, RedirectsOnAndOffAndOnlyHttpSchemes) {
  LoopbackServer server([](int fd, const ReceivedRequest& req) {
    if (req.head.starts_with("GET /a ")) {
      LoopbackServer::write_all(fd, "HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n");
    } else if (req.head.starts_with("GET /ftp ")) {
      LoopbackServer::write_all(fd, "HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\n\r\n");
    } else {
      LoopbackServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    }
  });
  Request req;
  req.url = server.url("/a");
  auto off = fetch(req, CancellationToken());
  ASSERT_TRUE(off) << off.error().message;
  EXPECT_EQ(off->status, 302);
  EXPECT_EQ(find_header(off->headers, "location"), "/b");

  req.follow_redirects = true;
  auto on = fetch(req, CancellationToken());
  ASSERT_TRUE(on) << on.error().message;
  EXPECT_EQ(on->status, 200);
  EXPECT_EQ(on->body, "ok");
  EXPECT_FALSE(find_header(on->headers, "location"));  // only the final head is kept

  req.url = server.url("/ftp");
  auto ftp = fetch(req, CancellationToken());
  ASSERT_FALSE(ftp);

  for (const char* url : {"ftp://127.0.0.1/", "file:///etc/passwd", "gopher://127.0.0.1/"}) {
    Request bad;
    bad.url = url;
    auto r = fetch(bad, CancellationToken());
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidRequest) << url << ": " << r.error().message;
  }
}

TEST(Http, ErrorTextsCarryNoUserinfoOrQuery) {
  // A port nothing listens on: bind, read the port, close.
  int port;
  {
    LoopbackServer s([](int, const ReceivedRequest&) {});
    port = s.port();
  }
  Request req;
  req.url = "http://user:hunter2@127.0.0.1:" + std::to_string(port) + "/v1beta/m?alt=sse&key=SECRETKEY";
  req.timeouts.connect = 2000ms;
  auto r = fetch(req, CancellationToken());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Connect) << r.error().message;
  EXPECT_EQ(r.error().message.find("SECRETKEY"), std::string::npos) << r.error().message;
  EXPECT_EQ(r.error().message.find("hunter2"), std::string::npos) << r.error().message;

  EXPECT_EQ(redact_url("https://u:p@example.com:8443/v1/x?key=abc#f"), "https://example.com:8443/v1/x");
  EXPECT_EQ(redact_url("not a url"), "<invalid url>");
}

TEST(Http, ProxyFromEnvironmentAndNoProxy) {
  LoopbackServer server([](int fd, const ReceivedRequest&) {
    LoopbackServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  int dead_port;
  {
    LoopbackServer s([](int, const ReceivedRequest&) {});
    dead_port = s.port();
  }
  std::string proxy = "http://127.0.0.1:" + std::to_string(dead_port);
  for (const char* var : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(var);
  ::setenv("HTTP_PROXY", proxy.c_str(), 1);
  Request req;
  req.url = server.url("/");
  auto via_proxy = fetch(req, CancellationToken());
  ASSERT_FALSE(via_proxy);  // went to the dead proxy
  EXPECT_EQ(via_proxy.error().kind, ErrorKind::Connect);

  ::setenv("NO_PROXY", "127.0.0.1", 1);
  auto direct = fetch(req, CancellationToken());
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("NO_PROXY");
  ASSERT_TRUE(direct) << direct.error().message;
  EXPECT_EQ(direct->body, "ok");
}

TEST(Http, BodyLimit) {
  LoopbackServer server([](int fd, const ReceivedRequest&) {
    LoopbackServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789");
  });
  Request req;
  req.url = server.url("/");
  auto small = fetch(req, CancellationToken(), 9);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().kind, ErrorKind::TooLarge);
  auto exact = fetch(req, CancellationToken(), 10);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->body, "0123456789");
}

TEST(Http, BodyPrefix) {
  // A body that never ends (chunked, written until the client hangs up): the prefix read returns
  // the first bytes and closes the connection instead of reading on.
  LoopbackServer endless([](int fd, const ReceivedRequest&) {
    LoopbackServer::write_all(fd, "HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\n\r\n");
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'e') + "\r\n";
    while (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
    }
  });
  Request req;
  req.url = endless.url("/");
  auto r = send(req, CancellationToken());
  ASSERT_TRUE(r) << r.error().message;
  auto prefix = r->read_prefix(100'000);
  ASSERT_TRUE(prefix) << prefix.error().message;
  EXPECT_TRUE(prefix->truncated);
  EXPECT_EQ(prefix->body, std::string(100'000, 'e'));

  LoopbackServer ten([](int fd, const ReceivedRequest&) {
    LoopbackServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789");
  });
  req.url = ten.url("/");
  for (auto [limit, body, truncated] : {std::tuple<std::size_t, std::string, bool>{4, "0123", true},
                                        {10, "0123456789", false},
                                        {11, "0123456789", false}}) {
    auto resp = send(req, CancellationToken());
    ASSERT_TRUE(resp) << resp.error().message;
    auto got = resp->read_prefix(limit);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->body, body) << limit;
    EXPECT_EQ(got->truncated, truncated) << limit;
  }
}

TEST(Http, PercentEncode) {
  EXPECT_EQ(percent_encode("aZ0-._~"), "aZ0-._~");
  EXPECT_EQ(percent_encode("a b&c=d/e?\n\xC3\xA9"), "a%20b%26c%3Dd%2Fe%3F%0A%C3%A9");
}

}  // namespace
}  // namespace quorvane::base::http

namespace quorvane::base::http {
namespace {

TEST(Http, HeaderInjectionRefusedAndDisconnectNamed) {
  LoopbackServer server([](int fd, const ReceivedRequest& req) {
    if (req.head.find("/cut") != std::string::npos) {
      LoopbackServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
      return;  // the connection closes with the body incomplete
    }
    LoopbackServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  });
  for (Header h : {Header{"x-key", "a\r\nx-evil: 1"}, Header{"x-key", "a\nb"}, Header{"x-k\r\nx", "v"},
                   Header{"x-key", std::string("a\0b", 3)}}) {
    Request req;
    req.url = server.url("/");
    req.headers = {h};
    auto r = fetch(req, CancellationToken());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidRequest);
  }
  EXPECT_TRUE(server.requests().empty());

  Request cut;
  cut.url = server.url("/cut");
  auto r = fetch(cut, CancellationToken());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Transport);
  EXPECT_TRUE(r.error().message.starts_with("connection closed before message completed")) << r.error().message;
}

TEST(Http, ReasonPhrases) {
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(200), "OK");
  EXPECT_EQ(reason_phrase(307), "Temporary Redirect");
  EXPECT_EQ(reason_phrase(599), "<unknown status code>");
  EXPECT_EQ(reason_phrase(0), "<unknown status code>");
}

TEST(Http, HttpsOrLoopback) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/x", true},
      {"HTTPS://example.com", true},
      {"http://127.0.0.1:8080/p", true},
      {"http://127.255.0.9/", true},
      {"http://localhost/", true},
      {"http://LocalHost:1/", true},
      {"http://[::1]:9/", true},
      {"http://user:pw@127.0.0.1/", true},
      {"http://example.com/", false},
      {"example.com/path", false},  // guessed as http
      {"localhost/path", true},     // guessed as http, loopback
      {"http://128.0.0.1/", false},
      {"http://127.0.0.1.example/", false},
      {"http://[::2]/", false},
      {"http://0.0.0.0/", false},
      {"ftp://127.0.0.1/", false},
      {"/only/a/path", false},
      {"", false},
      {"http://", false},
  };
  for (const auto& [url, want] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(is_https_or_loopback(url), want);
  }
}

}  // namespace
}  // namespace quorvane::base::http
