// web_search's reading of the service's answers: the HTML results page and the instant-answer JSON,
// and the small text operations both use.

#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/unicode.hpp"
#include "base/url.hpp"
#include "tools/util/html_text.hpp"
#include "tools/web_search.hpp"

namespace quorvane::tools::web_search {

namespace {

using base::json::Absent;
using base::json::Doc;
using base::json::Status;

// Error logging is off because the SearchPatterns constructor reports a pattern that does not
// compile itself.
RE2::Options search_re_options() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingUTF8);
  o.set_log_errors(false);
  return o;
}

// A character that is no word character (nor a double quote): the sides of a class name in a class
// attribute, as a Unicode word boundary sees them (RE2's own \b is ASCII only).
#define QV_WS_NON_WORD "[^\"\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}]"
// Matches a class attribute in which name is bounded on both sides by a quote or a non-word
// character. So "result__a js-result" and "result__a-x" match result__a, while "result__ab" does
// not.
#define QV_WS_CLASS_WITH(name) "class=\"(?:[^\"]*" QV_WS_NON_WORD ")?" name "(?:" QV_WS_NON_WORD "[^\"]*)?\""

struct SearchPatterns {
  // Group 1 is the href, group 2 the link's inner HTML up to the nearest closing tag. The class
  // has to come before the href within the tag, so a link written the other way round is not
  // found. The flags ignore case and let the content run over line ends.
  RE2 link{"(?is)<a[^>]*" QV_WS_CLASS_WITH("result__a") "[^>]*href=\"([^\"]+)\"[^>]*>(.*?)</a>", search_re_options()};
  RE2 snippet{"(?is)<(?:a|div)[^>]*" QV_WS_CLASS_WITH("result__snippet") "[^>]*>(.*?)</(?:a|div)>",
              search_re_options()};

  // A pattern that fails to compile would match nothing and look like a page without results, so
  // the process ends here instead.
  SearchPatterns() {
    for (const RE2* re : {&link, &snippet}) {
      if (!re->ok()) {
        std::fprintf(stderr, "valid regex pattern failed to compile: %s: %s\n", re->pattern().c_str(),
                     re->error().c_str());
        std::abort();
      }
    }
  }
};

// The patterns are compiled on the first call and then shared. The language makes that first
// initialization thread-safe, and matching does not change an RE2 object, so concurrent searches
// can use them together.
const SearchPatterns& search_patterns() {
  static const SearchPatterns patterns;
  return patterns;
}

// The result URL of a link on the page: made absolute, and the service's redirect links ("/l/")
// replaced by their "uddg" target. None when the link is not a URL.
std::optional<std::string> resolve_link(const std::string& href) {
  std::string link = href;
  // "//" has to be tested before "/", since it begins with "/" as well: "//duckduckgo.com/l/" must
  // gain just a scheme, not the site root in front of its own host.
  if (link.starts_with("//")) {
    link = "https:" + link;
  } else if (link.starts_with("/")) {
    link = std::string(kSiteRoot) + link;
  }
  auto url = base::url::parse(link);
  if (!url) return std::nullopt;
  std::string host = base::unicode::ascii_lower(url->host_string());
  if ((host == kSiteDomain || host == "www." + std::string(kSiteDomain)) && url->path_string().starts_with("/l/")) {
    for (auto& [name, value] : base::url::parse_form_urlencoded(url->query.value_or(""))) {
      if (name == "uddg") return std::move(value);
    }
  }
  return url->href();
}

Status read_item(const Doc& v, InstantItem& item) {
  return base::json::read_record<Doc>(v, {.expected = "struct InstantItem"},
                                      {{"Text", &item.text}, {"FirstURL", &item.first_url}});
}

// Appends to out and stops at the first item that fails; the items before it stay in out, which
// does no harm because the readers above it pass the failure on and the payload is dropped.
Status read_items(const Doc& v, std::vector<InstantItem>& out) {
  return base::json::read_sequence<Doc>(v, [&](const Doc& e) -> Status {
    InstantItem item;
    if (auto st = read_item(e, item); !st) return st;
    out.push_back(std::move(item));
    return {};
  });
}

Status read_topic(const Doc& v, RelatedTopic& topic) {
  return base::json::read_record<Doc>(v, {.expected = "struct RelatedTopic"},
                                      {{"Text", &topic.text},
                                       {"FirstURL", &topic.first_url},
                                       {"Topics",
                                        [&](const Doc& t) -> Status {
                                          // A null leaves topics unset, as a missing key does,
                                          // whereas an empty list sets it to an empty group.
                                          // parse_instant_answer_results depends on the
                                          // difference: a topic that has a group does not give its
                                          // own link.
                                          if (t.is_null()) return {};
                                          topic.topics.emplace();
                                          return read_items(t, *topic.topics);
                                        },
                                        Absent::OptionalKey}});
}

}  // namespace

// Decodes in two stages, text to document and then document to payload, and hands back the error
// of whichever stage fails. A partly filled payload is never returned.
base::json::Result<InstantAnswerPayload> read_instant_answer_payload(std::string_view body) {
  auto doc = base::json::parse_doc(body);
  if (!doc) return std::unexpected(doc.error());
  InstantAnswerPayload p;
  // Absent::Default lets a missing list key leave its vector empty. A null is not absent: it
  // reaches the sequence reader, which rejects it.
  auto st = base::json::read_record<Doc>(
      *doc, {.expected = "struct InstantAnswerPayload"},
      {{"Heading", &p.heading},
       {"AbstractURL", &p.abstract_url},
       {"AbstractText", &p.abstract_text},
       {"Results", [&](const Doc& v) { return read_items(v, p.results); }, Absent::Default},
       {"RelatedTopics",
        [&](const Doc& v) {
          return base::json::read_sequence<Doc>(v, [&](const Doc& e) -> Status {
            RelatedTopic topic;
            if (auto s = read_topic(e, topic); !s) return s;
            p.related_topics.push_back(std::move(topic));
            return {};
          });
        },
        Absent::Default}});
  if (!st) return std::unexpected(st.error());
  return p;
}

std::string normalize_line(std::string_view text) {
  std::string out;
  util::append_words(out, text);
  return out;
}

std::string decode_html_entities(std::string_view text) {
  std::string out(text);
  util::decode_html_entities_in_place(out);
  return out;
}

// Tags have to go before entities are decoded. In "a &lt;b&gt; c" the brackets are text and must
// survive as "a <b> c"; decoding first would turn them into a tag and lose them.
std::string clean_html_text(std::string_view html) {
  std::string out(html);
  util::replace_tags_with_blank(out);
  util::decode_html_entities_in_place(out);
  return out;
}

// The comparison is case-sensitive, and one of the three markers anywhere in the page is enough.
bool contains_bot_challenge(std::string_view html) {
  return html.find("anomaly-modal") != std::string_view::npos || html.find("anomaly.js") != std::string_view::npos ||
         html.find("Unfortunately, bots use DuckDuckGo too") != std::string_view::npos;
}

std::string urlencoding_encode(std::string_view query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Three output bytes for one input byte is the worst case, so the string does not grow again in
  // the loop.
  out.reserve(query.size() * 3);
  for (char c : query) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could be negative and the
    // shift below would index outside kHex.
    auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~') {
      out.push_back(c);
    } else if (b == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // The high half comes first: 0xC3 gives kHex[12] and kHex[3], written "%C3".
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

// Works in two passes. The first collects the links of the whole page, because the start of the
// next link bounds the text in which a link's snippet is sought; the second turns links into
// results until max_results is reached.
std::vector<SearchResult> parse_ddg_html_results(std::string_view html, std::size_t max_results) {
  const SearchPatterns& p = search_patterns();
  // start and end are byte offsets into html, and the views point into it, so a LinkMatch is valid
  // only as long as the page text.
  struct LinkMatch {
    std::size_t start, end;
    std::string_view href, content;
  };
  std::vector<LinkMatch> links;
  re2::StringPiece groups[3];
  const re2::StringPiece text(html.data(), html.size());
  // The whole text is passed with a start position rather than a shortened view, so group pointers
  // can be turned into offsets from html.data().
  for (std::size_t pos = 0; pos < html.size() && p.link.Match(text, pos, html.size(), RE2::UNANCHORED, groups, 3);) {
    const auto start = static_cast<std::size_t>(groups[0].data() - html.data());
    const std::size_t end = start + groups[0].size();
    links.push_back(LinkMatch{start, end, std::string_view(groups[1].data(), groups[1].size()),
                              std::string_view(groups[2].data(), groups[2].size())});
    pos = end > start ? end : end + 1;
  }

  std::vector<SearchResult> results;
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < links.size() && results.size() < max_results; ++i) {
    const auto& m = links[i];
    // Entities are decoded before the link is resolved, because an "&amp;" left in the href would
    // spoil the names of the query pairs, uddg among them.
    std::string href(base::unicode::trim(decode_html_entities(m.href)));
    if (href.empty()) continue;
    auto url = resolve_link(href);
    if (!url || url->empty()) continue;
    // The URL is recorded before the title is looked at, so a link with an empty title still uses
    // up its URL.
    if (!seen.insert(*url).second) continue;
    std::string title = normalize_line(clean_html_text(m.content));
    if (title.empty()) continue;

    std::size_t window_end;
    if (i + 1 < links.size()) {
      // Links that were skipped above still end the window, so a snippet that follows one of them
      // is not given to an earlier result.
      window_end = links[i + 1].start;
    } else {
      window_end = std::min(html.size(), m.end + 2000);
      // The 2000-byte limit may fall inside a multi-byte character; moving back to its start keeps
      // the window valid UTF-8 for RE2.
      window_end = base::unicode::floor_char_boundary(html, window_end);
    }
    std::string snippet;
    if (window_end > m.end) {
      const re2::StringPiece window(html.data() + m.end, window_end - m.end);
      re2::StringPiece snippet_groups[2];
      // The match needs the closing tag too, so a snippet that runs past the window is left out
      // rather than cut.
      if (p.snippet.Match(window, 0, window.size(), RE2::UNANCHORED, snippet_groups, 2)) {
        snippet = normalize_line(clean_html_text(std::string_view(snippet_groups[1].data(), snippet_groups[1].size())));
      }
    }
    results.push_back(SearchResult{std::move(title), std::move(*url), std::move(snippet)});
  }
  return results;
}

// The URL is marked as seen only after the other checks pass, so an item without usable text does
// not block a later one with the same URL.
void push_instant_item(const std::optional<std::string>& first_url, const std::optional<std::string>& text,
                       std::vector<SearchResult>& results, std::unordered_set<std::string>& seen_urls,
                       std::size_t max_results) {
  if (results.size() >= max_results) return;
  if (!first_url) return;
  std::string url(base::unicode::trim(*first_url));
  if (url.empty() || !text) return;
  std::string cleaned = normalize_line(clean_html_text(*text));
  if (cleaned.empty()) return;
  if (!seen_urls.insert(url).second) return;
  std::string title;
  // "Docs - the book" gives the title "Docs" and keeps the whole text as snippet; without " - "
  // the text serves as both.
  if (auto dash = cleaned.find(" - "); dash != std::string::npos) {
    title = std::string(base::unicode::trim(std::string_view(cleaned).substr(0, dash)));
  } else {
    title = cleaned;
  }
  results.push_back(SearchResult{std::move(title), std::move(url), std::move(cleaned)});
}

std::vector<SearchResult> parse_instant_answer_results(const InstantAnswerPayload& payload, std::size_t max_results) {
  std::vector<SearchResult> results;
  std::unordered_set<std::string> seen;
  if (payload.abstract_url && payload.abstract_text) {
    std::string url(base::unicode::trim(*payload.abstract_url));
    std::string_view text = base::unicode::trim(*payload.abstract_text);
    if (!url.empty() && !text.empty()) {
      // Recorded before url is moved into the result, so a later item that repeats the abstract's
      // link is dropped.
      seen.insert(url);
      // The fallback title stands in for a missing heading only; a blank heading gives an empty
      // title.
      std::string title = payload.heading ? std::string(base::unicode::trim(*payload.heading))
                                          : std::string("DuckDuckGo Instant Answer");
      results.push_back(SearchResult{std::move(title), std::move(url), normalize_line(clean_html_text(text))});
    }
  }
  for (const auto& item : payload.results) {
    if (results.size() >= max_results) break;
    push_instant_item(item.first_url, item.text, results, seen, max_results);
  }
  for (const auto& topic : payload.related_topics) {
    if (results.size() >= max_results) break;
    if (topic.topics) {
      for (const auto& item : *topic.topics) {
        if (results.size() >= max_results) break;
        push_instant_item(item.first_url, item.text, results, seen, max_results);
      }
    } else {
      push_instant_item(topic.first_url, topic.text, results, seen, max_results);
    }
  }
  // The abstract is the one entry added without a limit check, so this matters when max_results is
  // 0.
  if (results.size() > max_results) results.resize(max_results);
  return results;
}

}  // namespace quorvane::tools::web_search
