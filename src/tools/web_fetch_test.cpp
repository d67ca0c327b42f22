#include "tools/web_fetch.hpp"

#include <gtest/gtest.h>

#include <re2/re2.h>
#include <nlohmann/json.hpp>

#include "tools/util/html_text.hpp"

namespace quorvane::tools::web_fetch {
namespace {

std::string text_of(const ToolResult& r) {
  return r.content.empty() ? "" : std::get<ToolContent::Text>(r.content[0].value).text;
}

TEST(WebFetchHtml, Blocks) {
  struct Case {
    const char* html;
    const char* text;
  };
  const Case cases[] = {
      // Paragraphs are lines; no blank line between them and none at the end.
      {"<p>one</p><p>two</p>", "one\ntwo"},
      // Three br tags give one empty line; a br with attributes is only a blank.
      {"a<br><br/><BR />b", "a\n\nb"},
      {"a<br class=\"x\">b", "a b"},
      {"a< br >b</ p ><li>c</LI \t>d", "a\nb\nc\nd"},
      // Unicode white space inside the tag still counts (U+3000, U+00A0).
      {"a<\xe3\x80\x80"
       "br\xc2\xa0>b",
       "a\nb"},
      {"x</td>y</h7>z</h6>w", "x y z\nw"},
      // Scripts go whole, even with a closing style tag inside; an unclosed script leaves its code.
      {"a<script type=x>var s='</style>';</script>b", "a b"},
      {"a<SCRIPT>x</script >y</script>b", "a b"},
      {"a<script>code", "a code"},
      {"a<scripts>x</script>b", "a b"},
      {"a<style>p{}</STYLE>b<noscript>n</noscript>c", "a b c"},
      // A comment leaves nothing, so the words around it join.
      {"foo<!-- <p>x</p> -->bar", "foobar"},
      {"1 < 2 and 3 > 2", "1 2"},
      {"<script>a</script><style>b</style>", ""},
      {"  \n\n lead\n\n\n\ntrail \t\r\n\n", "lead\n\ntrail"},
      {"\xc2\xa0 a \xe2\x80\x83 b\xe3\x80\x80", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
}

TEST(WebFetchHtml, References) {
  struct Case {
    const char* html;
    const char* text;
  };
  const Case cases[] = {
      {"&amp;lt;", "<"},
      {"&amp;#39;", "'"},
      {"&copy; &hellip;", "&copy; &hellip;"},
      {"&#65;&#x41;&#00065;&#x0041;", "AAAA"},
      {"&#X41;", "&#X41;"},
      {"[&#xD800;][&#x110000;][&#99999999999;][&#4294967296;]", "[][][][]"},
      {"a&#160;b", "a b"},
      {"a&nbsp;&nbsp;b&quot;&apos;&gt;", "a b\"'>"},
      // Decimal digits of another script match the pattern, are no number, and go.
      {"x&#\xd9\xa5;y", "xy"},
      {"&#65", "&#65"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), std::string(c.text)) << c.html;
  EXPECT_EQ(html_to_text("&#0;"), std::string("\0", 1));
}

// The hand-written tag scan against the pattern it stands for.
TEST(WebFetchHtml, TagScanMatchesPattern) {
  const RE2 tag("<[^>]+>");
  for (std::string input : {"", "<", ">", "<>", "<<a>", "a<", "<a", "<>x>", "<a<b>c>", "x<\n>y", "<>>", "a<>b<c>d",
                            "1 < 2 and 3 > 2", "<<>>", "<a>b<>c<", "\xe2\x82\xac<\xe2\x82\xac>\xe2\x82\xac"}) {
    std::string by_scan = input, by_pattern = input;
    util::replace_tags_with_blank(by_scan);
    util::replace_all_matches(by_pattern, tag, " ");
    EXPECT_EQ(by_scan, by_pattern) << input;
  }
}

TEST(WebFetchHtml, Truncate) {
  std::string ascii(2000, 'a');
  EXPECT_EQ(truncate_text(ascii, 1024), std::string(1024, 'a') + "\n\n[Truncated: showing 1KB of 1KB]");
  std::string with_nl = ascii;
  with_nl[900] = '\n';
  EXPECT_EQ(truncate_text(with_nl, 1024), std::string(900, 'a') + "\n\n[Truncated: showing 900B of 1KB]");
  std::string early_nl = ascii;
  early_nl[800] = '\n';
  EXPECT_EQ(truncate_text(early_nl, 1024).substr(0, 1024), early_nl.substr(0, 1024));
  // The threshold is 4/5 of the limit: 40960 of 51200 does not move the cut, 40961 does.
  std::string big(60000, 'x');
  big[40960] = '\n';
  EXPECT_EQ(truncate_text(big, 51200).find("[Truncated: showing 50KB of 58KB]"), 51202u);
  big[40960] = 'x';
  big[40961] = '\n';
  EXPECT_EQ(truncate_text(big, 51200), big.substr(0, 40961) + "\n\n[Truncated: showing 40KB of 58KB]");
  // A three-byte character starting at max_bytes - 1 is left out whole.
  std::string euro = std::string(1023, 'a') + "\xe2\x82\xac" + std::string(100, 'b');
  EXPECT_EQ(truncate_text(euro, 1024), std::string(1023, 'a') + "\n\n[Truncated: showing 1023B of 1KB]");
  EXPECT_EQ(truncate_text(std::string(1024, 'a'), 1024), std::string(1024, 'a'));
  EXPECT_EQ(truncate_text(std::string(3 << 20, 'a'), 2 << 20).substr(2 << 20),
            "\n\n[Truncated: showing 2.0MB of 3.0MB]");
}

TEST(WebFetchGuard, Addresses) {
  struct Case {
    const char* addr;
    bool refused;
  };
  const Case cases[] = {
      {"0.0.0.0", true},
      {"0.255.1.1", true},
      {"10.1.2.3", true},
      {"100.63.255.255", false},
      {"100.64.0.0", true},
      {"100.127.255.255", true},
      {"100.128.0.0", false},
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"169.254.169.254", true},
      {"169.255.0.1", false},
      {"172.15.255.255", false},
      {"172.16.0.0", true},
      {"172.31.255.255", true},
      {"172.32.0.0", false},
      {"192.168.1.1", true},
      {"192.169.0.1", false},
      {"223.255.255.255", false},
      {"224.0.0.1", true},
      {"255.255.255.255", true},
      {"192.0.2.1", false},
      {"198.18.0.1", false},
      {"8.8.8.8", false},
      {"::", true},
      {"::1", true},
      {"ff02::1", true},
      {"ff00::", true},
      {"fd00::1", true},
      {"fc00::", true},
      {"fe80::1", true},
      {"febf::1", true},
      {"fec0::1", false},
      {"2001:db8::1", false},
      {"2606:4700::1111", false},
      // Forms that carry an IPv4 address are judged by it.
      {"::ffff:127.0.0.1", true},
      {"::ffff:10.0.0.1", true},
      {"::ffff:8.8.8.8", false},
      {"::127.0.0.1", true},
      {"::8.8.8.8", false},
      {"::0.0.0.2", true},
      {"64:ff9b::7f00:1", true},
      {"64:ff9b::808:808", false},
      // Translated (::ffff:0:0:0/96).
      {"::ffff:0:127.0.0.1", true},
      {"::ffff:0:10.0.0.1", true},
      {"::ffff:0:8.8.8.8", false},
      // Local-use NAT64 (64:ff9b:1::/48): every place the translator may have put the IPv4 address.
      {"64:ff9b:1::7f00:1", true},
      {"64:ff9b:1:fffe::a00:1", true},
      {"64:ff9b:1::808:808", false},
      {"64:ff9b:1:fffe:7f:0:100:0", true},   // 127.0.0.1 in the /64 form (1.0.0.0 in the /96 place)
      {"64:ff9b:1:fffe:8:808:800:0", false},  // 8.8.8.8 in the /64 form (8.0.0.0 in the /96 place)
      {"64:ff9b:1:808:8:800::", true},        // 8.8.8.8 in the /48 form: 0.0.0.0 in the /96 place
      {"64:ff9b:2::7f00:1", false},           // outside both NAT64 prefixes
      // Teredo (2001::/32): server 65.54.227.120, client address inverted in the last 32 bits.
      {"2001:0:4136:e378:8000:63bf:f7f7:f7f7", false},  // client 8.8.8.8
      {"2001:0:4136:e378:8000:63bf:80ff:fffe", true},   // client 127.0.0.1
      {"2001:0:4136:e378:8000:63bf:f5ff:fffe", true},   // client 10.0.0.1
      {"2001:0:a00:1:8000:63bf:f7f7:f7f7", true},       // server 10.0.0.1
      {"2001:4860::8888", false},
      {"2002:7f00:1::", true},
      {"2002:c0a8:101::1", true},
      {"2002:808:808::1", false},
  };
  for (const auto& c : cases) {
    auto ip = parse_ip(c.addr);
    ASSERT_TRUE(ip) << c.addr;
    EXPECT_EQ(is_private_or_reserved_ip(*ip), c.refused) << c.addr;
  }
  EXPECT_EQ(parse_ip("::ffff:127.0.0.1")->to_string(), "::ffff:127.0.0.1");
  EXPECT_EQ(parse_ip("0:0:0:0:0:0:0:1")->to_string(), "::1");
  EXPECT_EQ(parse_ip("fd00:0:0:1::")->to_string(), "fd00:0:0:1::");
}

TEST(WebFetchGuard, NamesAndTypes) {
  for (const char* h : {"localhost", "a.localhost", "printer.local", "db.internal", "x.y.internal"}) {
    EXPECT_TRUE(is_local_hostname(h)) << h;
  }
  for (const char* h : {"local", "internal", "localhost.com", "notlocal", "internal.example"}) {
    EXPECT_FALSE(is_local_hostname(h)) << h;
  }
  for (const char* t : {"text/", "text/plain", "text/html", "text/xml", "application/json", "application/xml",
                        "application/xhtml+xml", "application/javascript", "application/x-javascript"}) {
    EXPECT_TRUE(is_supported_text_type(t)) << t;
  }
  for (const char* t : {"image/png", "application/octet-stream", "application/json5", "text", "application/ld+json"}) {
    EXPECT_FALSE(is_supported_text_type(t)) << t;
  }
}

// Checks that need no network: every refusal below is decided before any lookup or connection.
TEST(WebFetchTool, ParametersAndLiteralRefusals) {
  WebFetchTool tool;
  struct Case {
    nlohmann::json params;
    const char* text;
  };
  const Case cases[] = {
      {nlohmann::json::object(), "WF_INVALID_URL: Missing required parameter: url"},
      {{{"url", 5}}, "WF_INVALID_URL: Missing required parameter: url"},
      {{{"url", nullptr}}, "WF_INVALID_URL: Missing required parameter: url"},
      {nlohmann::json::array({"http://x/"}), "WF_INVALID_URL: Missing required parameter: url"},
      {{{"url", "example.com/page"}}, "WF_INVALID_URL: Invalid URL: example.com/page"},
      {{{"url", "http://[::1/"}}, "WF_INVALID_URL: Invalid URL: http://[::1/"},
      {{{"url", "ftp://example.com/"}}, "WF_INVALID_URL: Unsupported URL scheme: ftp"},
      {{{"url", "file:///etc/passwd"}}, "WF_INVALID_URL: Unsupported URL scheme: file"},
      {{{"url", "HTTP://LOCALHOST./"}}, "WF_BLOCKED: Local/private hostname is not allowed: localhost"},
      {{{"url", "http://Printer.LOCAL/"}}, "WF_BLOCKED: Local/private hostname is not allowed: printer.local"},
      {{{"url", "http://127.1/"}}, "WF_BLOCKED: Private/reserved IP is not allowed: 127.0.0.1"},
      {{{"url", "http://0x7f.1/"}}, "WF_BLOCKED: Private/reserved IP is not allowed: 127.0.0.1"},
      {{{"url", "http://2130706433:8080/"}}, "WF_BLOCKED: Private/reserved IP is not allowed: 127.0.0.1"},
      {{{"url", "http://0/"}}, "WF_BLOCKED: Private/reserved IP is not allowed: 0.0.0.0"},
      {{{"url", "http://169.254.169.254/latest"}}, "WF_BLOCKED: Private/reserved IP is not allowed: 169.254.169.254"},
      {{{"url", "https://[::1]/"}}, "WF_BLOCKED: Resolved IP is private/reserved: [::1] -> ::1"},
      {{{"url", "http://[::ffff:127.0.0.1]/"}},
       "WF_BLOCKED: Resolved IP is private/reserved: [::ffff:7f00:1] -> ::ffff:127.0.0.1"},
      {{{"url", "http://[64:ff9b::a00:1]/"}},
       "WF_BLOCKED: Resolved IP is private/reserved: [64:ff9b::a00:1] -> 64:ff9b::a00:1"},
      {{{"url", "http://[fe80::1]/"}}, "WF_BLOCKED: Resolved IP is private/reserved: [fe80::1] -> fe80::1"},
      // timeout_ms 0 still gives a refusal that needs no waiting.
      {{{"url", "http://10.0.0.1/"}, {"timeout_ms", 0}}, "WF_BLOCKED: Private/reserved IP is not allowed: 10.0.0.1"},
      // A fetch that has to wait at all times out at once.
      {{{"url", "http://198.18.0.1/"}, {"timeout_ms", 0}}, "WF_TIMEOUT: Request timed out after 0ms"},
      {{{"url", "http://example.com/"}, {"timeout_ms", 0}}, "WF_TIMEOUT: Request timed out after 0ms"},
  };
  for (const auto& c : cases) {
    auto r = tool.execute(c.params, std::nullopt, nullptr);
    EXPECT_TRUE(r.is_error) << c.params.dump();
    EXPECT_EQ(text_of(r), c.text) << c.params.dump();
  }
}

TEST(WebFetchTool, Declaration) {
  WebFetchTool tool;
  EXPECT_EQ(
      tool.parameters().dump(),
      R"J({"properties":{"max_download_bytes":{"description":"Maximum bytes to download (default: 2097152)","type":"number"},)J"
      R"J("max_output_bytes":{"description":"Maximum bytes of text returned (default: 51200)","type":"number"},)J"
      R"J("timeout_ms":{"description":"Request timeout in milliseconds (default: 30000)","type":"number"},)J"
      R"("url":{"description":"The HTTP or HTTPS URL to fetch","type":"string"}},"required":["url"],"type":"object"})");
  EXPECT_FALSE(tool.deferred());
  EXPECT_EQ(tool.prompt_guidelines()->size(), 4u);
}

}  // namespace
}  // namespace quorvane::tools::web_fetch
