#pragma once
// web_search: a query to DuckDuckGo's HTML results page, falling back to its instant-answer JSON API
// when the page fails or lists nothing; the results come back as a numbered text list.
//
// The service's addresses are configuration: the defaults below, or the environment variables
// QUORVANE_WEB_SEARCH_HTML_URL and QUORVANE_WEB_SEARCH_INSTANT_URL (read on every search).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/cancel.hpp"
#include "base/json_strict.hpp"
#include "tools/types.hpp"

namespace quorvane::tools {

class WebSearchTool : public Tool {
 public:
  std::string_view name() const override;
  std::string_view description() const override;
  nlohmann::json parameters() const override;
  std::optional<std::string_view> prompt_snippet() const override;
  std::optional<std::vector<std::string_view>> prompt_guidelines() const override;
  ToolResult execute(nlohmann::json params, std::optional<base::CancellationToken> cancel,
                     const UpdateCallback* on_update) const override;
};

namespace web_search {

inline constexpr std::size_t kDefaultMaxResults = 5;
inline constexpr std::size_t kMaxResults = 20;
inline constexpr std::uint64_t kDefaultTimeoutMs = 12000;
inline constexpr std::uint64_t kMinTimeoutMs = 1000;
inline constexpr std::uint64_t kMaxTimeoutMs = 120000;
inline constexpr std::size_t kMaxOutputBytes = 51200;
// A page or answer larger than this is not read: results pages are far smaller.
inline constexpr std::size_t kMaxBodyBytes = 32u * 1024 * 1024;
inline constexpr std::string_view kUserAgent = "quorvane-tools/web-search";

inline constexpr std::string_view kDefaultHtmlEndpoint = "https://html.duckduckgo.com/html/";
inline constexpr std::string_view kDefaultInstantEndpoint = "https://api.duckduckgo.com/";
// The site whose "/l/" links redirect to a result: links beginning with "/" are made absolute on it.
inline constexpr std::string_view kSiteRoot = "https://duckduckgo.com";
inline constexpr std::string_view kSiteDomain = "duckduckgo.com";

struct Endpoints {
  std::string html;
  std::string instant;
};
// The defaults, each replaced by its environment variable when that is set and not empty.
Endpoints endpoints();

struct SearchResult {
  std::string title;
  std::string url;
  std::string snippet;
  friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

struct SearchRun {
  std::string source;  // "html" or "instant_answer"
  std::vector<SearchResult> results;
  std::vector<std::string> notes;
};

struct InstantItem {
  std::optional<std::string> text;       // "Text"
  std::optional<std::string> first_url;  // "FirstURL"
};

struct RelatedTopic {
  std::optional<std::string> text;
  std::optional<std::string> first_url;
  std::optional<std::vector<InstantItem>> topics;  // "Topics": a group of nested items
};

// The instant-answer endpoint's JSON: listed keys are read by name, others ignored. A listed key
// given twice, of another JSON type, or a list key that is null makes the body undecodable.
struct InstantAnswerPayload {
  std::optional<std::string> heading;        // "Heading"
  std::optional<std::string> abstract_url;   // "AbstractURL"
  std::optional<std::string> abstract_text;  // "AbstractText"
  std::vector<InstantItem> results;          // "Results"
  std::vector<RelatedTopic> related_topics;  // "RelatedTopics"
};

base::json::Result<InstantAnswerPayload> read_instant_answer_payload(std::string_view body);

// Words split at Unicode White_Space and joined by one blank.
std::string normalize_line(std::string_view text);
// A fixed set of named references, then decimal and hexadecimal ones (see util/html_text.hpp).
std::string decode_html_entities(std::string_view text);
// Every tag replaced by a blank, then entities decoded; white space left as it is.
std::string clean_html_text(std::string_view html);
bool contains_bot_challenge(std::string_view html);
// UTF-8 bytes: unreserved ASCII copied, blank as "+", everything else "%XX".
std::string urlencoding_encode(std::string_view query);

// Results of the HTML page, at most max_results (at least 1).
std::vector<SearchResult> parse_ddg_html_results(std::string_view html, std::size_t max_results);
// Results of the instant answer, at most max_results.
std::vector<SearchResult> parse_instant_answer_results(const InstantAnswerPayload& payload, std::size_t max_results);
// Adds at most one result for an instant-answer item.
void push_instant_item(const std::optional<std::string>& first_url, const std::optional<std::string>& text,
                       std::vector<SearchResult>& results, std::unordered_set<std::string>& seen_urls,
                       std::size_t max_results);

// Why a search ended without a result of its own.
struct SearchFailure {
  std::string message;     // the backend's error text
  bool timed_out = false;  // the deadline passed
  bool cancelled = false;  // the caller gave up
};

struct Deadline {
  std::chrono::steady_clock::time_point at;
  std::uint64_t timeout_ms = 0;
};

std::expected<std::vector<SearchResult>, SearchFailure> search_ddg_html(const Endpoints& endpoints,
                                                                        std::string_view query, std::size_t max_results,
                                                                        const Deadline& deadline,
                                                                        const base::CancellationToken& cancel);
std::expected<std::vector<SearchResult>, SearchFailure> search_ddg_instant(const Endpoints& endpoints,
                                                                           std::string_view query,
                                                                           std::size_t max_results,
                                                                           const Deadline& deadline,
                                                                           const base::CancellationToken& cancel);
// The HTML backend, then the instant-answer backend when the first failed or found nothing.
std::expected<SearchRun, SearchFailure> search_duckduckgo(const Endpoints& endpoints, std::string_view query,
                                                          std::size_t max_results, const Deadline& deadline,
                                                          const base::CancellationToken& cancel);

// The tool's output text for a run, cut to kMaxOutputBytes with a note.
std::string format_search_run(const SearchRun& run, std::string_view query);

}  // namespace web_search
}  // namespace quorvane::tools
