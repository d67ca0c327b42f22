/*
 * Checks the search code without the network: canned HTML and JSON go through the parsers,
 * hand-built runs through the formatter, and the tool itself is called only with parameters it
 * rejects. The page tests build their input from the link and snippet helpers, whose markup has
 * the shape the patterns look for, and compare whole result lists, so order, dropped entries and
 * empty snippets are covered together. The expected texts are exact, so a change of wording or
 * byte limit in the tool has to be made here too.
 */
#include "tools/web_search.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quorvane::tools::web_search {
namespace {

using Results = std::vector<SearchResult>;

// Gives the first content part or, when there is none, an empty string, so a missing text shows up
// as a failed comparison. A first part of another kind makes std::get throw.
std::string text_of(const ToolResult& r) {
  return r.content.empty() ? "" : std::get<ToolContent::Text>(r.content[0].value).text;
}

TEST(WebSearchText, Operations) {
  // The bytes C2 A0 and E3 80 80 are the no-break and the ideographic space; both count as white
  // space, at the ends as well as between words.
  EXPECT_EQ(normalize_line("\tone\n\xc2\xa0 two  \r\n three\xe3\x80\x80"), "one two three");
  EXPECT_EQ(normalize_line(" \n\t\xc2\xa0"), "");

  EXPECT_EQ(decode_html_entities("&#65;&#x42;&#x63;"), "ABc");
  // Only a lower-case x opens a hexadecimal reference; this one stays as written.
  EXPECT_EQ(decode_html_entities("&#X41;"), "&#X41;");
  // 1114112 is 0x110000, one past the last code point, D800 is a surrogate and the third number
  // does not fit 32 bits. References that name no character vanish, and the text around them
  // closes up.
  EXPECT_EQ(decode_html_entities("a&#1114112;b&#xD800;c&#99999999999;d"), "abcd");
  // The length is given because a string built from the bare literal would end at the NUL and be
  // empty.
  EXPECT_EQ(decode_html_entities("&#0;"), std::string("\0", 1));
  // The result of "&amp;" is decoded again, so "&amp;lt;" ends as "<" and "&amp;#65;" as "A".
  // Names outside the fixed set and a reference without its semicolon are kept.
  EXPECT_EQ(decode_html_entities("&amp;lt;&amp;#65;&nbsp;&copy;&hellip;&#65"), "<A &copy;&hellip;&#65");

  // The leading blank is what the opening tag leaves behind; callers that want it gone pass the
  // result to normalize_line.
  EXPECT_EQ(clean_html_text("<b>word</b>&amp;Co"), " word &Co");
  EXPECT_EQ(clean_html_text("a &lt;b&gt; c"), "a <b> c");

  EXPECT_FALSE(contains_bot_challenge("<div class=\"Anomaly-Modal\">"));
  EXPECT_TRUE(contains_bot_challenge("<script src=\"/dist/anomaly.js\"></script>"));
  EXPECT_TRUE(contains_bot_challenge("<div class=\"anomaly-modal__box\">"));
  EXPECT_TRUE(contains_bot_challenge("Unfortunately, bots use DuckDuckGo too."));

  EXPECT_EQ(urlencoding_encode("a b&c"), "a+b%26c");
  EXPECT_EQ(urlencoding_encode("\xc3\xa9"), "%C3%A9");
  EXPECT_EQ(urlencoding_encode("-._~"), "-._~");
  // A literal plus must become "%2B", since a bare "+" already stands for a blank.
  EXPECT_EQ(urlencoding_encode("a+\n/"), "a%2B%0A%2F");
}

// The class is written before the href because the link pattern needs that order; cls lets a test
// try other class names.
std::string link(std::string_view href, std::string_view title, std::string_view cls = "result__a") {
  return "<a rel=\"nofollow\" class=\"" + std::string(cls) + "\" href=\"" + std::string(href) + "\">" +
         std::string(title) + "</a>";
}
std::string snippet(std::string_view text) {
  return "<a class=\"result__snippet\" href=\"x\">" + std::string(text) + "</a>";
}

TEST(WebSearchHtml, Links) {
  // The redirect link's uddg target, decoded, without the link's other query pairs.
  std::string page =
      "<div>" +
      link("//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.com%2Fa%3Fb%3D1&amp;rut=abc", "<b>Example</b> &amp; Co") +
      snippet("An <b>example</b>\n site") + "</div>";
  // "//" gains "https:", the "&amp;" between the pairs is decoded, and uddg is taken without rut.
  // In the title the blanks left by the tags collapse to "Example & Co".
  EXPECT_EQ(parse_ddg_html_results(page, 5),
            (Results{{"Example & Co", "https://example.com/a?b=1", "An example site"}}));

  // A redirect link without uddg is the link itself; "/" links are on the service's site; bare
  // origins get their "/" path and hosts are lower-cased.
  page = link("/l/?kh=1", "Self") + link("HTTPS://Other.EXAMPLE", "Other") +
         link("https://www.duckduckgo.com/l/?x=1&uddg=", "Empty");
  // The third link has an empty uddg, which resolves to an empty URL, so it gives no result.
  EXPECT_EQ(parse_ddg_html_results(page, 5),
            (Results{{"Self", "https://duckduckgo.com/l/?kh=1", ""}, {"Other", "https://other.example/", ""}}));

  // href before class, result__ab, and a link that is no URL give nothing; an extra class name is fine.
  page = "<a href=\"https://a.example/\" class=\"result__a\">A</a>" + link("https://b.example/", "B", "result__ab") +
         link("https://c.example/", "C", "result__a js-result") + link("http://[::1", "D") +
         link("https://e.example/", "E", "x RESULT__A");
  // D fails to parse because its host bracket is not closed. E is found because the patterns
  // ignore case.
  EXPECT_EQ(parse_ddg_html_results(page, 5),
            (Results{{"C", "https://c.example/", ""}, {"E", "https://e.example/", ""}}));
  // The class name's word boundaries are Unicode ones.
  EXPECT_TRUE(parse_ddg_html_results(link("https://f.example/", "F", "\xc3\xa9result__a"), 5).empty());
  // C3 A9 is a letter and so joins onto the class name, while C2 BB is a quotation mark and ends a
  // word.
  EXPECT_EQ(parse_ddg_html_results(link("https://f.example/", "F", "\xc2\xbbresult__a"), 5).size(), 1u);
}

TEST(WebSearchHtml, DuplicatesWindowsAndLimits) {
  // Same URL twice: one result; an empty first title blocks the second too.
  std::string page = link("https://a.example/", "A") + link("https://a.example", "A2") +
                     link("https://b.example/", " <i></i> ") + link("https://b.example/", "B");
  EXPECT_EQ(parse_ddg_html_results(page, 5), (Results{{"A", "https://a.example/", ""}}));

  // A snippet after the next link belongs to no one before it.
  page = link("https://a.example/", "A") + link("https://b.example/", "B") + snippet("for B");
  // B starts right where A ends, so A's window is empty and its snippet stays blank.
  EXPECT_EQ(parse_ddg_html_results(page, 5),
            (Results{{"A", "https://a.example/", ""}, {"B", "https://b.example/", "for B"}}));

  // The last link's snippet is sought in the 2000 bytes after it only.
  std::string near = link("https://a.example/", "A") + std::string(1900, ' ') + snippet("near");
  // The snippet element is 44 bytes long, so it ends 1944 bytes after the link, inside the window.
  EXPECT_EQ(parse_ddg_html_results(near, 5)[0].snippet, "near");
  std::string far = link("https://a.example/", "A") + std::string(1990, ' ') + snippet("far");
  // Only the first 10 bytes of the element fall inside the window here, too few for a match.
  EXPECT_EQ(parse_ddg_html_results(far, 5)[0].snippet, "");
  // A window end inside a multi-byte character moves down to its start.
  std::string split = link("https://a.example/", "A") + std::string(1999, ' ') + "\xe2\x82\xac";
  // The euro sign takes bytes 1999 to 2001 after the link, so a cut at 2000 would split it; the
  // window ends at 1999 instead.
  EXPECT_EQ(parse_ddg_html_results(split, 5)[0].snippet, "");

  page = link("https://a.example/", "A") + link("https://b.example/", "B") + snippet("s");
  EXPECT_EQ(parse_ddg_html_results(page, 1), (Results{{"A", "https://a.example/", ""}}));
}

// EXPECT_TRUE does not end the test, so a body that fails to decode is reported with its message
// and the caller goes on with an empty payload.
InstantAnswerPayload payload_of(const char* json) {
  auto p = read_instant_answer_payload(json);
  EXPECT_TRUE(p) << (p ? "" : p.error().message);
  return p ? *p : InstantAnswerPayload{};
}

TEST(WebSearchInstant, Payload) {
  auto p = payload_of(R"({"AbstractText":" Rust is a <b>language</b> ","AbstractURL":" https://r.example/ ",
        "Results":[{"Text":"R - official","FirstURL":"https://r.example/"},{"Text":"Docs - the book","FirstURL":"https://d.example/"}],
        "RelatedTopics":[{"Text":"Plain","FirstURL":"https://p.example/"},{"Name":"g","Topics":[{"Text":"N1 - x","FirstURL":"https://n1.example/"}]},
                         {"Text":"Group","FirstURL":"https://g.example/","Topics":[]},{"Text":"","FirstURL":"https://e.example/"},
                         {"Text":"No url"},{"Text":"<i></i>","FirstURL":"https://t.example/"}],
        "Other":5})");
  // The first "Results" item repeats the abstract's trimmed URL and is dropped. "Group" gives
  // nothing, because its empty "Topics" list takes the place of its own link. The last three
  // topics lack text, a URL, or text once the tags are gone.
  EXPECT_EQ(parse_instant_answer_results(p, 20),
            (Results{{"DuckDuckGo Instant Answer", "https://r.example/", "Rust is a language"},
                     {"Docs", "https://d.example/", "Docs - the book"},
                     {"Plain", "https://p.example/", "Plain"},
                     {"N1", "https://n1.example/", "N1 - x"}}));
  EXPECT_EQ(parse_instant_answer_results(p, 2).size(), 2u);

  auto h = payload_of(R"({"Heading":"  ","AbstractText":"t","AbstractURL":"https://h.example/"})");
  // A blank heading is trimmed to an empty title and does not bring back the default one.
  EXPECT_EQ(parse_instant_answer_results(h, 5), (Results{{"", "https://h.example/", "t"}}));
  auto no_url = payload_of(
      R"({"Heading":"H","AbstractText":"t","AbstractURL":"","Results":[{"Text":"x","FirstURL":"https://x/"}]})");
  // Without a URL the abstract is skipped along with its heading, and the items that follow are
  // still read.
  EXPECT_EQ(parse_instant_answer_results(no_url, 5), (Results{{"x", "https://x/", "x"}}));
  EXPECT_TRUE(parse_instant_answer_results(payload_of("{}"), 5).empty());
}

TEST(WebSearchInstant, UndecodableBodies) {
  for (const char* body :
       {R"({"Results":null})", R"({"RelatedTopics":null})", R"({"Heading":5})", R"({"Heading":"a","Heading":"b"})",
        R"({"Results":[{"Text":1}]})", R"({"RelatedTopics":[{"Topics":{}}]})", "not json", "5"}) {
    // Covers null lists, wrong types at the top and in nested items, a repeated known key, text
    // that is not JSON, and valid JSON that is not an object.
    EXPECT_FALSE(read_instant_answer_payload(body)) << body;
  }
  EXPECT_EQ(read_instant_answer_payload(R"({"Results":null})").error().message,
            "invalid type: null, expected a sequence");
  for (const char* body :
       {R"({"Heading":null,"AbstractURL":null,"RelatedTopics":[{"Topics":null,"Text":"a","FirstURL":"u"}]})",
        R"({"Unknown":[1,2],"Unknown":3})"}) {
    // Null is accepted for the optional strings and for "Topics", and a repeated key is accepted
    // when its name is not a listed one.
    EXPECT_TRUE(read_instant_answer_payload(body)) << body;
  }
}

TEST(WebSearchOutput, Format) {
  SearchRun run{"instant_answer", {{"T1", "https://a/", "S1"}, {"T2", "https://b/", ""}}, {"note one"}};
  // The second result has no snippet, so its "Snippet:" line is left out altogether rather than
  // printed empty.
  EXPECT_EQ(format_search_run(run, "q"),
            "Provider: duckduckgo\nSource: instant_answer\nQuery: q\nResults: 2\n\nNotes:\n- note one\n"
            "\n1. T1\n   URL: https://a/\n   Snippet: S1\n\n2. T2\n   URL: https://b/\n");
  SearchRun empty{"html", {}, {}};
  // Without notes the "Notes:" block disappears too, heading included.
  EXPECT_EQ(format_search_run(empty, "q"),
            "Provider: duckduckgo\nSource: html\nQuery: q\nResults: 0\n\nNo results found.\n");
}

TEST(WebSearchOutput, Cut) {
  // total is the size of the uncut text and nl_at a byte offset in that text, not in the title. An
  // nl_at of 0 puts no line feed into the title. total must be at least the size of the text
  // around the title, or the unsigned subtraction for its length wraps.
  auto run_with_text = [](std::size_t total, std::size_t nl_at) {
    // One result whose title fills the text up to `total` bytes with a line feed at `nl_at`.
    SearchRun run{"html", {{"", "u", ""}}, {}};
    // Formatting with an empty title first measures the fixed text around it, so the sizes hold
    // even if the header lines change.
    std::string head = format_search_run(run, "q");
    std::string prefix = head.substr(0, head.find("1. ") + 3);
    std::string suffix = head.substr(head.find("1. ") + 3);
    std::string title(total - prefix.size() - suffix.size(), 't');
    if (nl_at > prefix.size()) title[nl_at - prefix.size()] = '\n';
    run.results[0].title = title;
    std::string out = format_search_run(run, "q");
    EXPECT_EQ((prefix + title + suffix).size(), total);
    return out;
  };
  // A text of exactly kMaxOutputBytes is returned whole, without a note.
  EXPECT_EQ(run_with_text(51200, 0).size(), 51200u);
  std::string cut = run_with_text(60000, 50000);
  // The cut moves back to the line feed at 50000, and the note gives the size kept in whole
  // kilobytes: 50000 / 1024 is 48.8, shown as 48KB.
  EXPECT_EQ(cut.size(), 50000 + std::string("\n\n[Truncated: showing 48KB of full output]").size());
  EXPECT_TRUE(cut.ends_with("\n\n[Truncated: showing 48KB of full output]"));
  cut = run_with_text(60000, 40960);
  // 40960 is four fifths of 51200. A line feed that far back is not used, so the cut stays at the
  // full limit and the note says 50KB.
  EXPECT_TRUE(cut.ends_with("\n\n[Truncated: showing 50KB of full output]"));
  EXPECT_EQ(cut.size(), 51200 + std::string("\n\n[Truncated: showing 50KB of full output]").size());
}

TEST(WebSearchTool, Parameters) {
  WebSearchTool tool;
  for (const auto& params :
       {nlohmann::json::object(), nlohmann::json{{"query", nullptr}}, nlohmann::json{{"query", 5}},
        nlohmann::json{{"query", ""}}, nlohmann::json{{"query", " \n\t\xe3\x80\x80"}}, nlohmann::json::array()}) {
    // A query that is absent, null, not a string, empty or made of white space alone gets the same
    // message, and so do parameters that are not an object.
    auto r = tool.execute(params, std::nullopt, nullptr);
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(text_of(r), "WS_INVALID_PARAMS: Missing required parameter: query") << params.dump();
  }
  // nlohmann::json keeps object keys sorted, which fixes the order in this text. The J delimiters
  // are needed because the descriptions contain a parenthesis followed by a quote, which would end
  // a plain raw string. The numbers in the descriptions repeat kDefaultMaxResults, kMaxResults and
  // kDefaultTimeoutMs, so a change to those constants concerns this text as well.
  EXPECT_EQ(
      tool.parameters().dump(),
      R"J({"properties":{"max_results":{"description":"Maximum number of results to return (default: 5, max: 20)","type":"number"},)J"
      R"("query":{"description":"Search query text","type":"string"},)"
      R"J("timeout_ms":{"description":"Request timeout in milliseconds (default: 12000)","type":"number"}},"required":["query"],"type":"object"})J");
}

}  // namespace
}  // namespace quorvane::tools::web_search
