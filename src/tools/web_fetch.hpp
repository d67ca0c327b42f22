#pragma once
// web_fetch: one HTTP GET of a model-given URL, returned as text. Redirects are followed here, one
// hop at a time, and every hop's host is checked first: local names, private and reserved
// addresses (IPv6 forms that embed an IPv4 address are judged by that address) and names that
// resolve to any such address are refused. A checked name is resolved once and the request is
// pinned to exactly the checked addresses, so a second, different answer of the resolver (DNS
// rebinding) cannot reach another host. Sizes are checked before and while the body streams; one
// deadline covers the whole fetch.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/cancel.hpp"
#include "base/http.hpp"
#include "base/url.hpp"
#include "tools/types.hpp"

namespace quorvane::tools {

class WebFetchTool : public Tool {
 public:
  std::string_view name() const override;
  std::string_view description() const override;
  nlohmann::json parameters() const override;
  std::optional<std::string_view> prompt_snippet() const override;
  std::optional<std::vector<std::string_view>> prompt_guidelines() const override;
  ToolResult execute(nlohmann::json params, std::optional<base::CancellationToken> cancel,
                     const UpdateCallback* on_update) const override;
};

namespace web_fetch {

inline constexpr std::uint64_t kDefaultMaxDownloadBytes = 2097152;
inline constexpr std::uint64_t kDefaultMaxOutputBytes = 51200;
inline constexpr std::uint64_t kDefaultTimeoutMs = 30000;
inline constexpr std::uint64_t kMinBytes = 1024;
// Upper bounds of the parameters: the body is held in memory whole, and a call should not hold a
// request task for longer than a few minutes.
inline constexpr std::uint64_t kMaxDownloadBytesCap = 32ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxTimeoutMs = 5 * 60 * 1000;
inline constexpr std::uint64_t kMaxRedirects = 5;
inline constexpr std::string_view kUserAgent = "quorvane-tools/web-fetch";
inline constexpr std::string_view kAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

// An IPv4 or IPv6 address.
struct IpAddr {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four

  static IpAddr v4_from(std::uint32_t host_order);
  // Dotted decimal; IPv6 in RFC 5952 form, IPv4-mapped addresses as "::ffff:a.b.c.d".
  std::string to_string() const;
  friend bool operator==(const IpAddr&, const IpAddr&) = default;
};

// Textual IPv4 (dotted decimal) or IPv6 (no brackets) address, as inet_pton reads them.
std::optional<IpAddr> parse_ip(std::string_view text);

// Loopback, private, link-local, shared, multicast and reserved ranges; an IPv6 address that embeds
// an IPv4 address (mapped ::ffff:0:0/96, translated ::ffff:0:0:0/96, compatible ::/96, NAT64
// 64:ff9b::/96 and 64:ff9b:1::/48, 6to4 2002::/16, Teredo 2001::/32) is judged by that IPv4 address;
// one that may carry several (a local-use NAT64 prefix of unknown length, Teredo's server and client)
// is refused when any of them is.
bool is_private_or_reserved_ip(const IpAddr& addr);
// "localhost" or a name ending in ".localhost", ".local" or ".internal".
bool is_local_hostname(std::string_view host);
// text/* and the JSON, XML, XHTML and JavaScript application types.
bool is_supported_text_type(std::string_view content_type);

// When the whole fetch has to be done, and the timeout_ms it came from (for the message).
struct Deadline {
  std::chrono::steady_clock::time_point at;
  std::uint64_t timeout_ms = 0;
  bool passed() const { return std::chrono::steady_clock::now() >= at; }
};

// Why a fetch stopped before it had a result of its own.
enum class Interrupt { Timeout, Cancelled };

// The outcome of a host check: the addresses the request may connect to (empty when the host is an
// address literal or the URL has no host), or a refusal text, or an interruption of the lookup.
struct HostCheck {
  std::vector<IpAddr> addresses;
};
struct Refusal {
  std::string message;
};
using HostCheckResult = std::expected<HostCheck, std::variant<Refusal, Interrupt>>;

// The host test of one hop. Name lookups run on the blocking pool and are waited for until the
// deadline or the token's cancellation.
HostCheckResult validate_host(const base::url::Url& url, const Deadline& deadline,
                              const base::CancellationToken& cancel);

// Reads the body chunk by chunk into one buffer (sized up front for `expected_size` bytes); fails ("Downloaded content
// exceeds limit: {} > {}") before appending the chunk that would take it above `limit`, or with "Stream error: {}".
std::expected<std::string, std::string> read_body_with_limit(base::http::Response& response, std::uint64_t limit,
                                                             std::uint64_t expected_size = 0);

// The fetch loop from the first host check to the finished output.
ToolResult do_fetch(const base::url::Url& url, std::uint64_t max_download_bytes, std::uint64_t max_output_bytes,
                    const Deadline& deadline, const base::CancellationToken& cancel);

// {"{code}: {message}"} with is_error true.
ToolResult error_result(std::string_view code, std::string_view message);

// HTML or XHTML page text to plain text: scripts, styles, comments and tags removed, line breaks and
// block ends as line feeds, a fixed set of character references decoded, whitespace normalised.
std::string html_to_text(std::string html);
// The text cut to at most `max_bytes` bytes (on a character boundary, at a late line feed when there
// is one) with the note "\n\n[Truncated: showing {} of {}]"; unchanged when it fits.
std::string truncate_text(std::string_view text, std::uint64_t max_bytes);

}  // namespace web_fetch
}  // namespace quorvane::tools
