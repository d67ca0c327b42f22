/*
 * Runs a DuckDuckGo query and gives the ranked results back as one plain text. The tool's execute
 * turns the JSON parameters into a query, a result limit and a deadline, then search_duckduckgo
 * asks the HTML page first and the Instant Answer endpoint only when that page brings nothing
 * usable. Both backends fetch through get, so they share one deadline and one cancellation token.
 * Failures travel upwards as SearchFailure values, whose flags decide whether the second backend
 * is still tried and which error code the caller sees.
 */
#include "tools/web_search.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/http.hpp"
#include "base/json_lenient.hpp"
#include "base/unicode.hpp"
#include "tools/util/params.hpp"
#include "tools/util/truncate.hpp"

namespace quorvane::tools {

namespace web_search {

namespace {

using Clock = std::chrono::steady_clock;
namespace http = base::http;

// A variable that is set but empty counts as unset, so clearing it brings the fallback back.
std::string env_or(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  if (v != nullptr && *v != '\0') return v;
  return std::string(fallback);
}

// The charset parameter of a Content-Type value, lower-cased and unquoted; empty when none.
std::string charset_of(std::string_view content_type) {
  // Lower-casing the whole value first makes both the parameter name and the charset name
  // case-insensitive: `Text/HTML; Charset="UTF-8"` gives utf-8.
  std::string lower = base::unicode::ascii_lower(content_type);
  std::size_t pos = 0;
  while ((pos = lower.find(';', pos)) != std::string::npos) {
    // Steps past the semicolon just found. The next find then starts inside this parameter and
    // stops at the semicolon that ends it; without the step the loop would find the same one
    // forever.
    ++pos;
    std::size_t end = lower.find(';', pos);
    std::string_view param =
        std::string_view(lower).substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    while (!param.empty() && (param.front() == ' ' || param.front() == '\t')) param.remove_prefix(1);
    if (param.starts_with("charset=")) {
      param.remove_prefix(8);
      while (!param.empty() && (param.back() == ' ' || param.back() == '\t')) param.remove_suffix(1);
      if (param.size() >= 2 && param.front() == '"' && param.back() == '"') param = param.substr(1, param.size() - 2);
      // param is a view into the local lower, so the result has to be a copy.
      return std::string(param);
    }
  }
  return {};
}

// The body as text: the charset that the Content-Type names, UTF-8 when it names none or one that is
// not known; malformed sequences become U+FFFD.
std::string decode_body(const std::string& body, const http::Headers& headers) {
  std::string charset;
  if (auto ct = http::find_header(headers, "content-type")) charset = charset_of(*ct);
  if (charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "unicode-1-1-utf-8") {
    return base::unicode::from_utf8_lossy(body);
  }
  // Reached only for a named charset other than UTF-8. When the conversion fails, the raw bytes
  // are read as UTF-8 instead, so an odd header never fails the search.
  auto converted = base::unicode::convert_to_utf8(body, charset.c_str());
  if (!converted) return base::unicode::from_utf8_lossy(body);
  return base::unicode::from_utf8_lossy(*converted);
}

// Maps a transport error to the flags that the callers branch on. Both flags can be set at once,
// for example when a cancellation is noticed after the deadline.
SearchFailure failure_of(const http::Error& e, const Deadline& deadline) {
  SearchFailure f{e.message};
  // An error of any kind that surfaces once the deadline is over counts as a timeout, since
  // running out of time may show up as some other transport error.
  f.timed_out = e.kind == http::ErrorKind::Timeout || Clock::now() >= deadline.at;
  f.cancelled = e.kind == http::ErrorKind::Cancelled;
  return f;
}

// One GET of `url` with the search User-Agent, redirects followed; the final status and the body
// (read only for a 2xx status).
struct Fetched {
  std::uint16_t status = 0;
  http::Headers headers;
  std::string body;
};

// Sends one request within whatever time the deadline still leaves. Only transport failures become
// errors here; a non-2xx answer is returned as a value with an empty body, so each caller must
// test the status itself.
std::expected<Fetched, SearchFailure> get(const std::string& url, const Deadline& deadline,
                                          const base::CancellationToken& cancel) {
  // The cast drops fractions, so 0.9 ms left becomes 0 and ends the call below without sending a
  // request.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.at - Clock::now());
  if (left.count() < 1) return std::unexpected(SearchFailure{"timed out", true, false});
  http::Request request;
  request.url = url;
  request.user_agent = std::string(kUserAgent);
  request.follow_redirects = true;
  // Both limits get the remaining time, not the full timeout: if the HTML backend used 5000 of
  // 12000 ms, the Instant Answer request gets at most 7000.
  request.timeouts.connect = left;
  request.timeouts.total = left;
  auto response = http::send(std::move(request), cancel);
  if (!response) return std::unexpected(failure_of(response.error(), deadline));
  Fetched out;
  out.status = response->status();
  out.headers = response->headers();
  if (out.status < 200 || out.status > 299) return out;
  auto body = response->read_all(kMaxBodyBytes);
  if (!body) return std::unexpected(failure_of(body.error(), deadline));
  out.body = std::move(*body);
  return out;
}

}  // namespace

// The environment is read on each call, so a changed variable takes effect with the next search.
// The backends append "?q=" to these values, which therefore must not carry a query string of
// their own.
Endpoints endpoints() {
  return Endpoints{env_or("QUORVANE_WEB_SEARCH_HTML_URL", kDefaultHtmlEndpoint),
                   env_or("QUORVANE_WEB_SEARCH_INSTANT_URL", kDefaultInstantEndpoint)};
}

// An empty list is a success here and means that the page held no results; search_duckduckgo tells
// it apart from a failure when it words its note.
std::expected<std::vector<SearchResult>, SearchFailure> search_ddg_html(const Endpoints& endpoints,
                                                                        std::string_view query, std::size_t max_results,
                                                                        const Deadline& deadline,
                                                                        const base::CancellationToken& cancel) {
  auto fetched = get(endpoints.html + "?q=" + urlencoding_encode(query), deadline, cancel);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  if (fetched->status < 200 || fetched->status > 299) {
    return std::unexpected(SearchFailure{"DDG HTML returned HTTP " + std::to_string(fetched->status)});
  }
  std::string text = decode_body(fetched->body, fetched->headers);
  // A challenge page that arrives with a 2xx status passes the test above. Catching it before
  // parsing makes it a failure with its own reason instead of an apparently empty result list.
  if (contains_bot_challenge(text)) return std::unexpected(SearchFailure{"DDG returned bot challenge page"});
  return parse_ddg_html_results(text, max_results);
}

std::expected<std::vector<SearchResult>, SearchFailure> search_ddg_instant(const Endpoints& endpoints,
                                                                           std::string_view query,
                                                                           std::size_t max_results,
                                                                           const Deadline& deadline,
                                                                           const base::CancellationToken& cancel) {
  auto fetched = get(endpoints.instant + "?q=" + urlencoding_encode(query) + "&format=json&no_html=1&skip_disambig=1",
                     deadline, cancel);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  if (fetched->status < 200 || fetched->status > 299) {
    return std::unexpected(SearchFailure{"DDG Instant Answer returned HTTP " + std::to_string(fetched->status)});
  }
  auto payload = read_instant_answer_payload(fetched->body);
  if (!payload) return std::unexpected(SearchFailure{"error decoding response body: " + payload.error().message});
  return parse_instant_answer_results(*payload, max_results);
}

// Falls back from the HTML page to Instant Answer and records the reason in notes. When the second
// backend also finds nothing, the run is still a success with zero results; when it fails, its
// error is returned and the notes are dropped with the run.
std::expected<SearchRun, SearchFailure> search_duckduckgo(const Endpoints& endpoints, std::string_view query,
                                                          std::size_t max_results, const Deadline& deadline,
                                                          const base::CancellationToken& cancel) {
  SearchRun run;
  auto html = search_ddg_html(endpoints, query, max_results, deadline, cancel);
  if (html && !html->empty()) {
    run.source = "html";
    run.results = std::move(*html);
    return run;
  }
  if (html) {
    run.notes.push_back("DDG HTML backend returned no results; switched to Instant Answer backend.");
  } else {
    // The second backend would run under the same deadline and token, so after a timeout or a
    // cancellation it could not succeed either.
    if (html.error().timed_out || html.error().cancelled) return std::unexpected(std::move(html.error()));
    run.notes.push_back("DDG HTML backend failed: " + html.error().message + ". Switched to Instant Answer backend.");
  }
  auto instant = search_ddg_instant(endpoints, query, max_results, deadline, cancel);
  if (!instant) return std::unexpected(std::move(instant.error()));
  run.source = "instant_answer";
  run.results = std::move(*instant);
  return run;
}

std::string format_search_run(const SearchRun& run, std::string_view query) {
  std::string text = "Provider: duckduckgo\nSource: " + run.source + "\nQuery: " + std::string(query) +
                     "\nResults: " + std::to_string(run.results.size()) + "\n";
  if (!run.notes.empty()) {
    text += "\nNotes:\n";
    for (const auto& note : run.notes) text += "- " + note + "\n";
  }
  if (run.results.empty()) {
    text += "\nNo results found.\n";
  } else {
    std::size_t n = 0;
    for (const auto& r : run.results) {
      text += "\n" + std::to_string(++n) + ". " + r.title + "\n   URL: " + r.url + "\n";
      if (!r.snippet.empty()) text += "   Snippet: " + r.snippet + "\n";
    }
  }
  // The limit covers the text before the truncation note, so a shortened output can exceed
  // kMaxOutputBytes by the length of that note.
  if (text.size() <= kMaxOutputBytes) return text;
  std::string_view kept = base::unicode::truncate_bytes(text, kMaxOutputBytes);
  // Ends on a whole line, but only if the last line feed lies beyond byte 40960: one at 40960
  // leaves the cut alone, one at 40961 shortens the text to 40961 bytes. An earlier one would cost
  // too much text.
  if (auto nl = kept.rfind('\n'); nl != std::string_view::npos && nl > 40960) kept = kept.substr(0, nl);
  return std::string(kept) + "\n\n[Truncated: showing " + util::format_size(kept.size()) + " of full output]";
}

}  // namespace web_search

std::string_view WebSearchTool::name() const { return "web_search"; }

std::string_view WebSearchTool::description() const {
  return "Search the web via DuckDuckGo and return ranked results (title, URL, snippet). Use this tool for "
         "discovery, then use web_fetch to read specific pages in detail. Default: 5 results, max: 20.";
}

// The defaults and the maximum are written out in the description texts, while execute takes them
// from constants, so a change to either has to be made in both places.
nlohmann::json WebSearchTool::parameters() const {
  nlohmann::json properties = nlohmann::json::object();
  properties["max_results"] = {{"description", "Maximum number of results to return (default: 5, max: 20)"},
                               {"type", "number"}};
  properties["query"] = {{"description", "Search query text"}, {"type", "string"}};
  properties["timeout_ms"] = {{"description", "Request timeout in milliseconds (default: 12000)"}, {"type", "number"}};
  nlohmann::json schema = nlohmann::json::object();
  schema["properties"] = std::move(properties);
  schema["required"] = nlohmann::json::array({"query"});
  schema["type"] = "object";
  return schema;
}

std::optional<std::string_view> WebSearchTool::prompt_snippet() const {
  return "Use web_search to find relevant web pages, then use web_fetch to read specific pages in detail.";
}

std::optional<std::vector<std::string_view>> WebSearchTool::prompt_guidelines() const {
  return std::vector<std::string_view>{
      "web_search returns a list of titles, URLs, and snippets — use it for discovery",
      "To read the full content of a search result, call web_fetch with the URL",
      "Keep queries concise and specific for better results",
      "Search provider is DuckDuckGo; results may vary from other search engines",
  };
}

ToolResult WebSearchTool::execute(nlohmann::json params, std::optional<base::CancellationToken> cancel,
                                  const UpdateCallback*) const {
  using namespace web_search;
  auto error = [](std::string_view code, std::string_view message) {
    return ToolResult::error(std::string(code) + ": " + std::string(message));
  };
  const std::string* raw = base::lenient::string(params, "query");
  // query is a view of the string that raw points to, so that string must stay unchanged until the
  // result is formatted. A missing query and one of only white space both end up empty and get the
  // same error.
  std::string_view query = raw != nullptr ? base::unicode::trim(*raw) : std::string_view();
  if (query.empty()) return error("WS_INVALID_PARAMS", util::missing_parameter("query"));
  // Out-of-range counts are adjusted silently, not refused: 0 becomes 1, and anything above
  // kMaxResults becomes kMaxResults.
  const std::size_t max_results = static_cast<std::size_t>(std::clamp<std::uint64_t>(
      base::lenient::count(params, "max_results").value_or(kDefaultMaxResults), 1, kMaxResults));
  const std::uint64_t timeout_ms = std::clamp<std::uint64_t>(
      base::lenient::count(params, "timeout_ms").value_or(kDefaultTimeoutMs), kMinTimeoutMs, kMaxTimeoutMs);
  // Fixed once, before the first request, so the timeout covers both backends together.
  const Deadline deadline{std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms), timeout_ms};
  const base::CancellationToken token = cancel ? cancel->child() : base::CancellationToken{};
  auto run = search_duckduckgo(endpoints(), query, max_results, deadline, token);
  if (!run) {
    // Timeout is tested first, so a failure with both flags set reports WS_TIMEOUT; a cancellation
    // before the deadline comes out as WS_SEARCH_FAILED. The message names the clamped timeout,
    // which may differ from the requested one.
    if (run.error().timed_out)
      return error("WS_TIMEOUT", "Search timed out after " + std::to_string(timeout_ms) + "ms");
    return error("WS_SEARCH_FAILED", "Search failed: " + run.error().message);
  }
  return ToolResult::text(format_search_run(*run, query));
}

}  // namespace quorvane::tools
