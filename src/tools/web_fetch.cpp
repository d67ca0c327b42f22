/*
 * Fetches a page over HTTP and returns its text behind a short header. `execute` turns the
 * parameters into limits and one deadline, and `do_fetch` then loops over redirects, checking the
 * host of each hop and pinning the transfer to the addresses that passed. The final response goes
 * through length, status and type checks before its body is read under a byte limit, converted and
 * truncated. The deadline and the cancellation token are shared by name lookup, requests and body
 * reading. Failures come back as results whose text starts with a WF_ code.
 */
#include "tools/web_fetch.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json_lenient.hpp"
#include "base/tasks.hpp"
#include "base/unicode.hpp"
#include "tools/util/params.hpp"
#include "tools/util/truncate.hpp"

namespace quorvane::tools {

namespace web_fetch {

namespace {

using Clock = std::chrono::steady_clock;

bool visible_ascii_or_tab(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

bool v4_private(std::uint32_t a) {
  unsigned o1 = a >> 24, o2 = (a >> 16) & 255;
  // The final test, from 224 up, covers multicast, the reserved block above it and the broadcast
  // address.
  return o1 == 0 || o1 == 10 || (o1 == 100 && o2 >= 64 && o2 <= 127) || o1 == 127 || (o1 == 169 && o2 == 254) ||
         (o1 == 172 && o2 >= 16 && o2 <= 31) || (o1 == 192 && o2 == 168) || o1 >= 224;
}

// The bytes are widened before shifting, since a value of 128 or more shifted by 24 would not fit
// a signed int.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The IPv4 addresses that an IPv6 address carries in one of the forms that translate to IPv4 or tunnel
// over it (empty for any other address). A packet to such an address ends up at, or is relayed through,
// one of these IPv4 addresses, so each of them is judged as that address would be.
std::vector<std::uint32_t> embedded_ipv4(const IpAddr& a) {
  const auto& b = a.bytes;
  auto zero = [&](int from, int to) {
    return std::all_of(b.begin() + from, b.begin() + to, [](auto x) { return x == 0; });
  };
  if (zero(0, 10) && b[10] == 0xff && b[11] == 0xff) return {be32(&b[12])};  // ::ffff:0:0/96, mapped
  if (zero(0, 8) && b[8] == 0xff && b[9] == 0xff && zero(10, 12)) {
    return {be32(&b[12])};  // ::ffff:0:0:0/96, translated
  }
  if (zero(0, 12)) return {be32(&b[12])};  // ::/96, compatible
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b) {
    if (zero(4, 12)) return {be32(&b[12])};  // 64:ff9b::/96, well-known NAT64
    if (b[4] == 0x00 && b[5] == 0x01) {
      // 64:ff9b:1::/48, local-use NAT64: the translator's prefix may be /48, /56, /64 or /96 inside it,
      // which puts the IPv4 address at a different place, and which one is in use is not known here. So
      // every reading is judged: the last 32 bits (/96), and bits 72..103 when the address has the /64
      // form (bits 64..71 and the bits after the address zero). The /48 and /56 forms end in 32 zero
      // bits, read as 0.0.0.0 in the /96 place and are refused by that reading.
      std::vector<std::uint32_t> out{be32(&b[12])};
      if (b[8] == 0 && zero(13, 16)) out.push_back(be32(&b[9]));
      return out;
    }
  }
  if (b[0] == 0x20 && b[1] == 0x02) return {be32(&b[2])};  // 2002::/16, 6to4
  // Client bytes f5 ff ff fe invert to 0a 00 00 01, which is 10.0.0.1.
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00) {
    // 2001::/32, Teredo: the server's address, and the client's (mapped) address stored inverted.
    return {be32(&b[4]), ~be32(&b[12])};
  }
  return {};
}

struct LookupOutcome {
  std::vector<IpAddr> addresses;
  std::string error;  // empty on success
};

// Blocks until the system resolver answers and cannot be interrupted, so validate_host runs it on
// another thread and limits only its own waiting.
LookupOutcome lookup_host(const std::string& host) {
  LookupOutcome out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  // The port only fills the service argument; results keep addresses alone, and pin_entries adds
  // the URL's real port.
  int rc = ::getaddrinfo(host.c_str(), "443", &hints, &res);
  if (rc != 0) {
    // EAI_SYSTEM means the reason is in errno, so errno is read before another call can change it.
    out.error = rc == EAI_SYSTEM ? std::string(std::strerror(errno)) : std::string(::gai_strerror(rc));
    return out;
  }
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    IpAddr a;
    if (ai->ai_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      // Copied in network byte order, the layout that be32 and the prefix tests expect.
      std::memcpy(a.bytes.data(), &sin->sin_addr, 4);
    } else if (ai->ai_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      a.v6 = true;
      std::memcpy(a.bytes.data(), &sin6->sin6_addr, 16);
    } else {
      continue;
    }
    out.addresses.push_back(a);
  }
  ::freeaddrinfo(res);
  return out;
}

// Names the whole time budget of the call, not the time one step took.
std::string timeout_text(const Deadline& d) { return "Request timed out after " + std::to_string(d.timeout_ms) + "ms"; }

ToolResult interrupted(Interrupt why, const Deadline& d) {
  if (why == Interrupt::Timeout) return error_result("WF_TIMEOUT", timeout_text(d));
  return error_result("WF_NETWORK_ERROR", "Request failed: request cancelled");
}

// The body length the response declares: Content-Length when the body is not chunked.
std::optional<std::uint64_t> declared_length(const base::http::Headers& headers) {
  if (base::http::find_header(headers, "transfer-encoding")) return std::nullopt;
  auto v = base::http::find_header(headers, "content-length");
  // Nineteen digits at most give 9999999999999999999, which fits 64 bits; a twentieth could
  // overflow the sum below.
  if (!v || v->empty() || v->size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : *v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// Why reading a body stopped early.
struct BodyError {
  std::string message;                 // the text reported with WF_CONTENT_TOO_LARGE
  std::optional<Interrupt> interrupt;  // set when the deadline or the caller ended it
};

// Collects the body chunk by chunk and fails as soon as it would exceed `limit`; a body of exactly
// `limit` bytes is accepted. `expected_size` only guides the reservation, so a wrong declared
// length does no more than cost a reallocation or spare memory.
std::expected<std::string, BodyError> read_body(base::http::Response& response, std::uint64_t limit,
                                                std::uint64_t expected_size) {
  std::string body;
  // Capped by the limit, so a huge declared length cannot reserve more than may be downloaded.
  body.reserve(static_cast<std::size_t>(std::min(expected_size, limit)));
  while (true) {
    auto chunk = response.next_chunk();
    if (!chunk) {
      BodyError e{"Stream error: " + chunk.error().message, std::nullopt};
      if (chunk.error().kind == base::http::ErrorKind::Timeout) e.interrupt = Interrupt::Timeout;
      if (chunk.error().kind == base::http::ErrorKind::Cancelled) e.interrupt = Interrupt::Cancelled;
      return std::unexpected(std::move(e));
    }
    // A successful read without a chunk is the end of the body, unlike an empty chunk, which is
    // skipped.
    if (!*chunk) return body;
    const std::string& piece = **chunk;
    if (piece.empty()) continue;
    // Tested before appending, so `body` itself never grows past the limit.
    std::uint64_t total = body.size() + piece.size();
    if (total > limit) {
      response.close();
      return std::unexpected(
          BodyError{"Downloaded content exceeds limit: " + util::format_size(total) + " > " + util::format_size(limit),
                    std::nullopt});
    }
    body += piece;
  }
}

// "host:port:addr,addr" entries that make the transfer connect to the checked addresses only; the
// host is given with and without a trailing dot, so either spelling of the name finds its entry.
std::vector<std::string> pin_entries(const base::url::Url& url, const std::vector<IpAddr>& addresses) {
  std::vector<std::string> out;
  auto port = url.port_or_default();
  // Address literals arrive with no addresses and need no entry, as there is no name to look up.
  if (addresses.empty() || !port || !url.host) return out;
  std::string list;
  for (const auto& a : addresses) {
    if (!list.empty()) list.push_back(',');
    // IPv6 text needs brackets, because colons also separate the fields of an entry.
    list += a.v6 ? "[" + a.to_string() + "]" : a.to_string();
  }
  std::string host = url.host_string();
  std::string bare = host;
  while (!bare.empty() && bare.back() == '.') bare.pop_back();
  out.push_back(host + ":" + std::to_string(*port) + ":" + list);
  // Host "a.b." on port 8080 yields entries for "a.b.:8080" and "a.b:8080"; a host made only of
  // dots gets no second entry.
  if (bare != host && !bare.empty()) out.push_back(bare + ":" + std::to_string(*port) + ":" + list);
  return out;
}

}  // namespace

// The inverse of be32: the top byte of `a` becomes the first octet.
IpAddr IpAddr::v4_from(std::uint32_t a) {
  IpAddr out;
  out.bytes[0] = static_cast<std::uint8_t>(a >> 24);
  out.bytes[1] = static_cast<std::uint8_t>(a >> 16);
  out.bytes[2] = static_cast<std::uint8_t>(a >> 8);
  out.bytes[3] = static_cast<std::uint8_t>(a);
  return out;
}

std::string IpAddr::to_string() const {
  auto dotted = [](const std::uint8_t* p) {
    return std::to_string(p[0]) + "." + std::to_string(p[1]) + "." + std::to_string(p[2]) + "." + std::to_string(p[3]);
  };
  if (!v6) return dotted(bytes.data());
  bool mapped = std::all_of(bytes.begin(), bytes.begin() + 10, [](auto x) { return x == 0; }) && bytes[10] == 0xff &&
                bytes[11] == 0xff;
  // Mapped addresses keep the dotted tail, so a refusal message shows the IPv4 address that was
  // judged.
  if (mapped) return "::ffff:" + dotted(&bytes[12]);
  std::array<std::uint16_t, 8> pieces{};
  for (int i = 0; i < 8; ++i) pieces[i] = static_cast<std::uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  return base::url::serialize_ipv6(pieces);
}

std::optional<IpAddr> parse_ip(std::string_view text) {
  // inet_pton needs a terminated string, which a view does not guarantee.
  std::string s(text);
  IpAddr a;
  if (::inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) return a;
  if (::inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) {
    a.v6 = true;
    return a;
  }
  return std::nullopt;
}

// Decides whether an address may be contacted. An IPv6 address that carries IPv4 is judged by that
// IPv4 address alone, and one private reading among several is enough to refuse it; the prefix
// tests below serve the remaining IPv6 addresses.
bool is_private_or_reserved_ip(const IpAddr& a) {
  if (!a.v6) return v4_private(be32(a.bytes.data()));
  if (auto v4 = embedded_ipv4(a); !v4.empty()) return std::any_of(v4.begin(), v4.end(), v4_private);
  const auto& b = a.bytes;
  if (b[0] == 0xff) return true;                           // ff00::/8 multicast
  if ((b[0] & 0xfe) == 0xfc) return true;                  // fc00::/7 unique local
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;  // fe80::/10 link-local
  return false;
}

// Compares exactly, so the host must already be in lower case without trailing dots, as
// validate_host prepares it.
bool is_local_hostname(std::string_view host) {
  return host == "localhost" || host.ends_with(".localhost") || host.ends_with(".local") || host.ends_with(".internal");
}

// Expects a lower-case type without parameters; "text/html; charset=utf-8" passes by its prefix,
// but "application/json; charset=utf-8" would not.
bool is_supported_text_type(std::string_view ct) {
  return ct.starts_with("text/") || ct == "application/json" || ct == "application/xml" ||
         ct == "application/xhtml+xml" || ct == "application/javascript" || ct == "application/x-javascript";
}

ToolResult error_result(std::string_view code, std::string_view message) {
  return ToolResult::error(std::string(code) + ": " + std::string(message));
}

// Succeeds with the addresses to pin, or with none when the URL has no host or holds an address
// literal. The error is a Refusal when the host is not allowed or cannot be resolved, and an
// Interrupt when the deadline or the caller ended the wait. Tests that need no network come first,
// so a local name or private literal is refused without a lookup.
HostCheckResult validate_host(const base::url::Url& url, const Deadline& deadline,
                              const base::CancellationToken& cancel) {
  if (!url.host || url.host->kind == base::url::HostKind::Empty) return HostCheck{};
  // Trailing dots go before the name tests, otherwise "localhost." would not match "localhost".
  std::string host(base::unicode::trim_ascii_ws(url.host_string()));
  while (!host.empty() && host.back() == '.') host.pop_back();
  host = base::unicode::ascii_lower(host);

  if (is_local_hostname(host)) return std::unexpected(Refusal{"Local/private hostname is not allowed: " + host});
  // Text that does not parse as an address falls through to the lookup, whose answers are judged
  // as well.
  if (host.find(':') == std::string::npos) {
    if (auto ip = parse_ip(host); ip && !ip->v6) {
      if (is_private_or_reserved_ip(*ip))
        return std::unexpected(Refusal{"Private/reserved IP is not allowed: " + host});
      return HostCheck{};  // an address literal: connected to as written
    }
  }
  // IPv6 literals stand in brackets in a URL, and inet_pton does not accept those.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    if (auto ip = parse_ip(std::string_view(host).substr(1, host.size() - 2)); ip && ip->v6) {
      if (is_private_or_reserved_ip(*ip)) {
        return std::unexpected(Refusal{"Resolved IP is private/reserved: " + host + " -> " + ip->to_string()});
      }
      return HostCheck{};
    }
  }

  if (cancel.is_cancelled()) return std::unexpected(Interrupt::Cancelled);
  if (deadline.passed()) return std::unexpected(Interrupt::Timeout);
  // The lambda owns a copy of the host, because the lookup can still be running after this
  // function has returned on a timeout or cancellation.
  auto rx = base::spawn_blocking([host] { return lookup_host(host); });
  auto got = rx.wait_until(cancel, deadline.at);
  if (!got) {
    if (got.error() == base::RecvError::Cancelled) return std::unexpected(Interrupt::Cancelled);
    if (got.error() == base::RecvError::Timeout) return std::unexpected(Interrupt::Timeout);
    return std::unexpected(Refusal{"DNS lookup failed for " + host + ": lookup could not run"});
  }
  if (!got->error.empty()) return std::unexpected(Refusal{"DNS lookup failed for " + host + ": " + got->error});
  // One refused address rejects the whole name, since the transfer may connect to whichever entry
  // of the list it likes.
  for (const auto& a : got->addresses) {
    if (is_private_or_reserved_ip(a)) {
      return std::unexpected(Refusal{"Resolved IP is private/reserved: " + host + " -> " + a.to_string()});
    }
  }
  // Nothing to connect to: the request would otherwise resolve the name again, unchecked.
  if (got->addresses.empty()) return std::unexpected(Refusal{"DNS lookup failed for " + host + ": no addresses"});
  HostCheck out;
  for (const auto& a : got->addresses) {
    // Drops duplicates while keeping the resolver's order.
    if (std::find(out.addresses.begin(), out.addresses.end(), a) == out.addresses.end()) out.addresses.push_back(a);
  }
  return out;
}

std::expected<std::string, std::string> read_body_with_limit(base::http::Response& response, std::uint64_t limit,
                                                             std::uint64_t expected_size) {
  auto body = read_body(response, limit, expected_size);
  if (!body) return std::unexpected(std::move(body.error().message));
  return std::move(*body);
}

// Follows redirects itself until a response outside 300 to 399 arrives, then turns that response
// into the tool's text. The limits count different things: `max_download_bytes` applies to the raw
// body, `max_output_bytes` to the converted text.
ToolResult do_fetch(const base::url::Url& start, std::uint64_t max_download_bytes, std::uint64_t max_output_bytes,
                    const Deadline& deadline, const base::CancellationToken& cancel) {
  namespace http = base::http;
  base::url::Url current = start;
  std::uint64_t redirects = 0;
  std::optional<http::Response> response;
  while (true) {
    // Repeated for each hop, since a redirect can lead from a public host to a private one.
    auto checked = validate_host(current, deadline, cancel);
    if (!checked) {
      if (auto* refusal = std::get_if<Refusal>(&checked.error())) return error_result("WF_BLOCKED", refusal->message);
      return interrupted(std::get<Interrupt>(checked.error()), deadline);
    }
    // Rounds down, so less than a millisecond left ends as a timeout instead of becoming a request
    // with a zero timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.at - Clock::now());
    if (left.count() < 1) return interrupted(Interrupt::Timeout, deadline);

    http::Request request;
    request.url = current.href();
    request.user_agent = std::string(kUserAgent);
    request.headers.push_back(http::Header{"Accept", std::string(kAccept)});
    // Automatic following would skip validate_host and the pinning for the later hops.
    request.follow_redirects = false;
    request.timeouts.connect = left;
    // Each hop gets what is left of the one budget: after 12000 of 30000 ms, the next request may
    // take 18000 ms.
    request.timeouts.total = left;
    request.resolve = pin_entries(current, checked->addresses);
    auto sent = http::send(std::move(request), cancel);
    if (!sent) {
      // A failure noticed after the deadline counts as a timeout, whatever kind the transport
      // reports.
      if (sent.error().kind == http::ErrorKind::Timeout || deadline.passed()) {
        return interrupted(Interrupt::Timeout, deadline);
      }
      if (sent.error().kind == http::ErrorKind::Cancelled) return interrupted(Interrupt::Cancelled, deadline);
      return error_result("WF_NETWORK_ERROR", "Request failed: " + sent.error().message);
    }
    const std::uint16_t status = sent->status();
    // The whole 3xx range is taken as a redirect, so a 304 without Location ends in WF_REDIRECT.
    if (status < 300 || status > 399) {
      response.emplace(std::move(*sent));
      break;
    }
    auto location = http::find_header(sent->headers(), "location");
    if (!location || !visible_ascii_or_tab(*location)) {
      return error_result("WF_REDIRECT", "Redirect (" + std::to_string(status) + ") without Location header");
    }
    // With a maximum of N, redirect N + 1 fails before its target is parsed, so at most N + 1
    // requests are sent.
    if (++redirects > kMaxRedirects) {
      return error_result("WF_TOO_MANY_REDIRECTS", "Too many redirects (>" + std::to_string(kMaxRedirects) + ")");
    }
    auto next = base::url::parse(*location);
    // A relative Location such as "/login" fails to parse alone and is resolved against the URL
    // that sent it.
    if (!next) next = base::url::parse(*location, &current);
    if (!next) return error_result("WF_REDIRECT", "Invalid redirect URL: " + std::string(*location));
    sent->close();
    current = std::move(*next);
  }

  const std::uint16_t status = response->status();
  std::string content_type = "application/octet-stream";
  if (auto ct = http::find_header(response->headers(), "content-type"); ct && visible_ascii_or_tab(*ct)) {
    content_type = std::string(*ct);
  }
  // "Text/HTML; charset=utf-8" becomes "text/html", the form the exact comparisons below need.
  content_type = base::unicode::ascii_lower(
      base::unicode::trim_ascii_ws(std::string_view(content_type).substr(0, content_type.find(';'))));

  const auto declared = declared_length(response->headers());
  // Tested before status and type, so an error page that declares too many bytes is reported as
  // too large.
  if (declared && *declared > max_download_bytes) {
    return error_result("WF_CONTENT_TOO_LARGE",
                        "Response too large by Content-Length: " + util::format_size(*declared) + " > " +
                            util::format_size(max_download_bytes));
  }
  if (status < 200 || status > 299) {
    return error_result("WF_HTTP_ERROR", "HTTP " + std::to_string(status) + " for " + current.href());
  }
  if (!is_supported_text_type(content_type)) {
    return error_result("WF_UNSUPPORTED_TYPE", "Unsupported content-type: " + content_type);
  }
  // An undeclared length passes 0, which only means that no space is reserved; the limit still
  // applies.
  auto body = read_body(*response, max_download_bytes, declared.value_or(0));
  if (!body) {
    // Stream and size errors seen after the deadline are also reported as a timeout.
    if (body.error().interrupt || deadline.passed()) {
      return interrupted(body.error().interrupt.value_or(Interrupt::Timeout), deadline);
    }
    return error_result("WF_CONTENT_TOO_LARGE", body.error().message);
  }
  response.reset();
  // Taken before the body is moved from, so "Downloaded" reports the raw size rather than that of
  // the converted text.
  const std::size_t downloaded = body->size();

  std::string text = base::unicode::is_valid_utf8(*body) ? std::move(*body) : base::unicode::from_utf8_lossy(*body);
  // Releases the raw bytes before HTML conversion; after the lossy branch they would otherwise be
  // held beside the new text.
  body->clear();
  body->shrink_to_fit();
  if (content_type == "text/html" || content_type == "application/xhtml+xml") text = html_to_text(std::move(text));
  // Tested after conversion, so a page whose markup yields no text gets the placeholder too.
  if (base::unicode::trim(text).empty()) text = "(empty content)";

  std::string out = "URL: " + current.href() + "\nStatus: " + std::to_string(status) +
                    "\nContent-Type: " + content_type + "\nDownloaded: " + util::format_size(downloaded) + "\n\n";
  // Only the page text is truncated; the header lines come on top of `max_output_bytes`.
  out += truncate_text(text, max_output_bytes);
  return ToolResult::text(std::move(out));
}

}  // namespace web_fetch

std::string_view WebFetchTool::name() const { return "web_fetch"; }

std::string_view WebFetchTool::description() const {
  return "Fetch a web page via HTTP GET and return its text content. HTML pages are automatically converted to "
         "plain text. Download limit: 2MB, output limit: 50KB.";
}

// The defaults named in these descriptions are plain text, separate from the constants `execute`
// applies, so a changed default has to be changed in both places.
nlohmann::json WebFetchTool::parameters() const {
  nlohmann::json properties = nlohmann::json::object();
  properties["max_download_bytes"] = {{"description", "Maximum bytes to download (default: 2097152)"},
                                      {"type", "number"}};
  properties["max_output_bytes"] = {{"description", "Maximum bytes of text returned (default: 51200)"},
                                    {"type", "number"}};
  properties["timeout_ms"] = {{"description", "Request timeout in milliseconds (default: 30000)"}, {"type", "number"}};
  properties["url"] = {{"description", "The HTTP or HTTPS URL to fetch"}, {"type", "string"}};
  nlohmann::json schema = nlohmann::json::object();
  schema["properties"] = std::move(properties);
  schema["required"] = nlohmann::json::array({"url"});
  schema["type"] = "object";
  return schema;
}

std::optional<std::string_view> WebFetchTool::prompt_snippet() const {
  return "Use web_fetch to retrieve content from URLs. Returns text content only (HTML is converted to plain text).";
}

std::optional<std::vector<std::string_view>> WebFetchTool::prompt_guidelines() const {
  return std::vector<std::string_view>{
      "Only use web_fetch for http:// and https:// URLs",
      "The tool converts HTML to plain text automatically",
      "Large pages will be truncated; consider fetching specific API endpoints when possible",
      "Timeout defaults to 30 seconds; increase for slow endpoints",
  };
}

ToolResult WebFetchTool::execute(nlohmann::json params, std::optional<base::CancellationToken> cancel,
                                 const UpdateCallback*) const {
  using namespace web_fetch;
  const std::string* raw = base::lenient::string(params, "url");
  if (raw == nullptr) return error_result("WF_INVALID_URL", util::missing_parameter("url"));
  auto url = base::url::parse(*raw);
  if (!url) return error_result("WF_INVALID_URL", "Invalid URL: " + *raw);
  if (url->scheme != "http" && url->scheme != "https") {
    return error_result("WF_INVALID_URL", "Unsupported URL scheme: " + url->scheme);
  }
  // Capped but without a lower bound: a timeout of 0 is kept and ends the call before a request is
  // sent.
  const std::uint64_t timeout_ms =
      std::min(base::lenient::count(params, "timeout_ms").value_or(kDefaultTimeoutMs), kMaxTimeoutMs);
  const std::uint64_t max_download =
      std::clamp(base::lenient::count(params, "max_download_bytes").value_or(kDefaultMaxDownloadBytes), kMinBytes,
                 kMaxDownloadBytesCap);
  // The output limit has a floor but no cap, unlike the download limit.
  const std::uint64_t max_output =
      std::max(base::lenient::count(params, "max_output_bytes").value_or(kDefaultMaxOutputBytes), kMinBytes);
  // Fixed once here, so redirects and slow lookups use up the budget instead of renewing it.
  const Deadline deadline{std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms), timeout_ms};
  const base::CancellationToken token = cancel ? cancel->child() : base::CancellationToken{};
  return do_fetch(*url, max_download, max_output, deadline, token);
}

}  // namespace quorvane::tools
