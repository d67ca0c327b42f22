#include "base/url.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/process.hpp"

namespace quorvane::base::url {
namespace {

std::string href_or_failure(std::string_view input, std::string_view base = {}) {
  std::optional<Url> b;
  if (!base.empty()) {
    b = parse(base);
    if (!b) return "<base failure>";
  }
  auto u = parse(input, b ? &*b : nullptr);
  return u ? u->href() : "<failure>";
}

TEST(Url, AbsoluteUrls) {
  struct Case {
    const char* input;
    const char* href;
  };
  const Case cases[] = {
      {"HTTP://EXAMPLE.COM", "http://example.com/"},
      {"  https://a.b/c?d#e \n", "https://a.b/c?d#e"},
      {"ht\ttp://a\n.b/", "http://a.b/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0x7f000001/", "http://127.0.0.1/"},
      {"http://127.0.0.1./", "http://127.0.0.1/"},
      {"http://256.0.0.1/", "<failure>"},
      {"http://1.2.3.4.5/", "<failure>"},
      {"http://foo.09/", "<failure>"},
      {"http://foo.0x/", "<failure>"},
      {"http://09.example/", "http://09.example/"},
      {"http://LOCALHOST./", "http://localhost./"},
      {"http://[::1]/", "http://[::1]/"},
      {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
      {"http://[0:0:0:0:0:0:0:1]:80/", "http://[::1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[::1/", "<failure>"},
      {"http://[1::2::3]/", "<failure>"},
      {"http://exa mple.com/", "<failure>"},
      {"http://exa%20mple.com/", "<failure>"},
      {"http://ex%41mple.com/", "http://example.com/"},
      {"http://a:b@c:d@host/", "http://a:b%40c%3Ad@host/"},
      {"http://@host/", "http://host/"},
      {"foo://h/..", "foo://h/"},
      {"http://user@/", "<failure>"},
      {"http:///x", "http://x/"},
      {"http://host:80/", "http://host/"},
      {"https://host:443/", "https://host/"},
      {"http://host:0443/", "http://host:443/"},
      {"http://host:65536/", "<failure>"},
      {"http://host:12a/", "<failure>"},
      {"http://h/a/./b/../c/%2e%2E/d", "http://h/a/d"},
      {"http://h/a b?c d#e f", "http://h/a%20b?c%20d#e%20f"},
      {"http://h/?'", "http://h/?%27"},
      {"foo://h/?'", "foo://h/?'"},
      {"http://h\\a\\b", "http://h/a/b"},
      // Percent-encode sets: userinfo ("^" included, under any scheme), path ("^" too), query and fragment (not).
      {"foo://a b\"<>`{};=[\\]^|~!$&'()*+,-._:p^@h/",
       "foo://a%20b%22%3C%3E%60%7B%7D%3B%3D%5B%5C%5D%5E%7C~!$&'()*+,-._:p%5E@h/"},
      {"foo://a^b@host/", "foo://a%5Eb@host/"},
      {"wss://a^b:c^d@host/", "wss://a%5Eb:c%5Ed@host/"},
      {"http://h/a^b/^", "http://h/a%5Eb/%5E"},
      {"foo://h/a^b", "foo://h/a%5Eb"},
      {"http://h/?^#^", "http://h/?^#^"},
      {"foo:a^b", "foo:a^b"},
      {"http://a^b@h^st/", "<failure>"},
      {"http://bücher.de/", "http://xn--bcher-kva.de/"},
      {"http://ｅｘａｍｐｌｅ.com/", "http://example.com/"},
      {"http://xn--a.com/", "<failure>"},
      {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"ftp://x/y", "ftp://x/y"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"file://localhost/x", "file:///x"},
      {"file:c:\\x", "file:///c:/x"},
      {"foo:/.//p", "foo:/.//p"},
      {"foo://", "foo://"},
      {"example.com", "<failure>"},
      {"", "<failure>"},
      {"http://", "<failure>"},
  };
  for (const auto& c : cases) EXPECT_EQ(href_or_failure(c.input), c.href) << c.input;
}

TEST(Url, RelativeReferences) {
  const char* base = "http://a/b/c/d;p?q";
  struct Case {
    const char* input;
    const char* href;
  };
  const Case cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g/"},
      {"?y", "http://a/b/c/d;p?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"..", "http://a/b/"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"", "http://a/b/c/d;p?q"},
      {"http:g", "http://a/b/c/g"},
      {"\\\\x\\y", "http://x/y"},
      {"../a", "http://a/b/a"},
      {"https:g", "https://g/"},
  };
  for (const auto& c : cases) EXPECT_EQ(href_or_failure(c.input, base), c.href) << c.input;
  EXPECT_EQ(href_or_failure("x", "mailto:a"), "<failure>");
  EXPECT_EQ(href_or_failure("#f", "mailto:a"), "mailto:a#f");
}

TEST(Url, Components) {
  auto u = parse("https://user:pw@Sub.Example.COM:8443/p/q?x=1#f");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host_string(), "sub.example.com");
  EXPECT_EQ(u->host->kind, HostKind::Domain);
  EXPECT_EQ(u->port_or_default(), 8443);
  EXPECT_EQ(u->path_string(), "/p/q");
  EXPECT_EQ(u->query, "x=1");
  EXPECT_EQ(parse("http://x/")->port_or_default(), 80);

  auto h = parse_host("0x7f.1");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->kind, HostKind::Ipv4);
  EXPECT_EQ(h->ipv4, 0x7f000001u);
  EXPECT_EQ(serialize_ipv6({0, 0, 0, 0, 0, 0, 0, 0}), "::");
  EXPECT_EQ(serialize_ipv6({1, 0, 0, 2, 0, 0, 3, 4}), "1::2:0:0:3:4");
}

TEST(Url, FormUrlencoded) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(parse_form_urlencoded("a=1&&b=x+y&uddg=https%3A%2F%2Fe.com%2F%3Fa%3D1&c&=v&d=%ZZ%e2%82%ac"),
            (Pairs{{"a", "1"}, {"b", "x y"}, {"uddg", "https://e.com/?a=1"}, {"c", ""}, {"", "v"}, {"d", "%ZZ€"}}));
  EXPECT_EQ(parse_form_urlencoded("x=%ff"), (Pairs{{"x", "\xEF\xBF\xBD"}}));
  EXPECT_TRUE(parse_form_urlencoded("").empty());
}

// The same inputs through node's built-in URL class: every href (or failure) must agree.
TEST(Url, AgreesWithNode) {
  auto node = process::find_executable("node", std::getenv("PATH") ? std::getenv("PATH") : "");
  if (!node) GTEST_SKIP() << "node is not installed";
  std::vector<std::pair<std::string, std::string>> cases;  // input, base ("" for none)
  const char* hosts[] = {"example.com",
                         "EXAMPLE.com.",
                         "127.1",
                         "0x7f.1",
                         "0177.1",
                         "0x7F.0.0.1",
                         "4294967295",
                         "4294967296",
                         "1.2.3",
                         "1.2.3.4.",
                         "1.2.3.4..",
                         "0x",
                         "0x.0x",
                         "1.0x100",
                         "09",
                         "a.b.1",
                         "a.1b",
                         "[::]",
                         "[::1]",
                         "[::ffff:127.0.0.1]",
                         "[64:ff9b::8.8.8.8]",
                         "[2002:7f00:1::]",
                         "[::127.0.0.1]",
                         "[1:2:3:4:5:6:7:8]",
                         "[1:2:3:4:5:6:7:8:9]",
                         "[::1.2.3]",
                         "[::01.2.3.4]",
                         "[fe80::1%25eth0]",
                         "bücher.de",
                         "Bücher.DE.",
                         "例え。テスト",
                         "xn--bcher-kva.de",
                         "a..b",
                         "a_b.c",
                         "a*b",
                         "ab--c.com",
                         "%41.com",
                         "%zz.com",
                         "a%2Eb",
                         "x@y",
                         "u:p@h",
                         "u:p:q@h",
                         "@@h",
                         "h:8080",
                         "h:",
                         "h:0",
                         "localhost",
                         "[]",
                         "a<b",
                         "a%00b",
                         "a\x7f"
                         "b"};
  const char* schemes[] = {"http://", "https://", "ftp://", "foo://", "file://"};
  for (const char* s : schemes) {
    for (const char* h : hosts) cases.emplace_back(std::string(s) + h + "/p", "");
  }
  // Not here: "^" in a path, which node 20 leaves as is while the standard now percent-encodes it (see
  // AbsoluteUrls); a path ending in ".." under a non-special scheme, where node 20 drops the empty last
  // segment that the standard keeps ("foo://h/.." is "foo://h/"; see AbsoluteUrls).
  const char* paths[] = {"/a/./b/../c",
                         "/a/%2e/b/%2E%2e/c",
                         "/a b/é?q r'é#f g`",
                         "/x\\y",
                         "//x",
                         "/../x",
                         "/.//x",
                         "/%zz/%41",
                         "/{}|`",
                         "?a=%2&b#c#d",
                         "/C|/x",
                         "/c:/../x",
                         ";p"};
  for (const char* s : {"http://h", "foo://h", "foo:", "file://", "file:///", "mailto:"}) {
    for (const char* p : paths) cases.emplace_back(std::string(s) + p, "");
  }
  const char* bases[] = {"http://a/b/c/d;p?q", "file:///C:/x/y", "foo://h/a/b", "about:blank", "file://h/p"};
  const char* refs[] = {"g",     "../g",   "../../../x", "/g",         "//g/x",   "?y",   "#s",
                        "",      "http:g", "https:g",    "\\g",        "//",      "///x", "C|/z",
                        "/C:/z", "file:z", ".",          "a/./b/../c", "foo:bar", "h:8/x"};
  for (const char* b : bases) {
    for (const char* r : refs) cases.emplace_back(r, b);
  }

  nlohmann::json input = nlohmann::json::array();
  for (const auto& [in, base] : cases) input.push_back({in, base});
  const char* script =
      "let s='';process.stdin.on('data',d=>s+=d).on('end',()=>{const out=JSON.parse(s).map(([i,b])=>{"
      "try{return b?new URL(i,b).href:new URL(i).href}catch(e){return null}});"
      "process.stdout.write(JSON.stringify(out))})";
  process::Options opts;
  opts.argv = {*node, "-e", script};
  opts.stdin_data = input.dump();
  opts.timeout = std::chrono::seconds(60);
  auto run = process::run(opts, CancellationToken{});
  ASSERT_TRUE(run) << run.error().message;
  ASSERT_EQ(run->exit_code, 0) << run->err.data;
  auto expected = nlohmann::json::parse(run->out.data);
  ASSERT_EQ(expected.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [in, base] = cases[i];
    std::string want = expected[i].is_null() ? "<failure>" : expected[i].get<std::string>();
    EXPECT_EQ(href_or_failure(in, base), want) << "input " << nlohmann::json(in).dump() << " base " << base;
  }
}

}  // namespace
}  // namespace quorvane::base::url
