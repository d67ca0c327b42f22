#pragma once
// HTTP(S) client over libcurl.
//
// Each request gets its own curl multi handle, driven by the calling thread with curl_multi_poll;
// nothing runs in the background. `send` returns once the final response head (status and
// headers) has arrived; the body is then pulled chunk by chunk with `Response::next_chunk` (or
// pushed to a callback with `for_each_chunk`). Cancelling the token wakes the poll through
// curl_multi_wakeup, so a stalled transfer ends within milliseconds; destroying or cancelling a
// response closes its connection.
//
// Safe defaults: only http and https (also for redirects), TLS peer and host verification on,
// no signals, proxies from the environment (http_proxy/HTTP_PROXY, https_proxy/HTTPS_PROXY,
// all_proxy/ALL_PROXY, honouring no_proxy/NO_PROXY). Trusted certificates: the system's store, or
// the PEM bundle named by SSL_CERT_FILE when that is set (the usual OpenSSL variable; verification
// itself is never turned off). Error texts never contain a URL's userinfo or query.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.hpp"

namespace quorvane::base::http {

enum class ErrorKind {
  InvalidRequest,  // bad URL, unsupported scheme, bad option
  Connect,         // name resolution or connection failure (incl. proxy)
  Tls,             // TLS handshake or certificate failure
  Timeout,         // connect, total or idle time-out
  Cancelled,       // the token was cancelled
  TooLarge,        // body exceeded the caller's limit
  Transport,       // any other failure while sending or receiving
};

struct Error {
  ErrorKind kind = ErrorKind::Transport;
  std::string message;
  // libcurl's result code (a CURLcode) when the failure came from a transfer, else 0. Lets callers
  // tell apart what `kind` groups together (name resolution and connection refusal are both Connect).
  int curl_code = 0;
};

struct Header {
  std::string name;   // as received (match without regard to case)
  std::string value;  // surrounding blanks removed
};
using Headers = std::vector<Header>;

// First value of the header `name` (ASCII case-insensitive), if present.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

struct Timeouts {
  std::chrono::milliseconds connect{30'000};
  // Whole transfer, from the start of the request to the last body byte; none = no limit.
  std::optional<std::chrono::milliseconds> total;
  // Longest time without receiving any byte (head or body); none = no limit.
  std::optional<std::chrono::milliseconds> idle;
  // From the start of the request to the final response head; none = no limit.
  std::optional<std::chrono::milliseconds> head;
  // From the final response head to the last body byte; none = no limit.
  std::optional<std::chrono::milliseconds> body;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;  // sent when non-empty or when the method is POST/PUT/PATCH
  Timeouts timeouts;
  bool follow_redirects = false;
  long max_redirects = 10;
  std::string user_agent;  // none sent when empty
  // Fixed name-to-address entries ("host:port:addr[,addr...]", IPv6 addresses in brackets): the
  // transfer connects to these addresses instead of resolving the host itself, so a caller that
  // checked the addresses of a name connects to exactly those (CURLOPT_RESOLVE).
  std::vector<std::string> resolve;
};

// A response whose head has arrived. Move-only; not thread-safe (one thread pulls), but the
// token it was sent with may be cancelled from any thread.
class Response {
 public:
  struct Impl;
  explicit Response(std::unique_ptr<Impl> impl);
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  std::uint16_t status() const;
  const Headers& headers() const;

  // The next piece of the body, or an empty optional at its end. After an error or the end,
  // further calls repeat that outcome.
  std::expected<std::optional<std::string>, Error> next_chunk();

  // The rest of the body; fails with TooLarge past `limit` bytes.
  std::expected<std::string, Error> read_all(std::size_t limit = SIZE_MAX);

  struct Prefix {
    std::string body;        // at most the limit's bytes
    bool truncated = false;  // more followed: the connection was closed without reading it
  };
  // The rest of the body, or its first `limit` bytes when it is longer: the read stops as soon as
  // the limit is passed and closes the connection, so an endless body costs at most `limit` bytes.
  std::expected<Prefix, Error> read_prefix(std::size_t limit);

  // Ends the transfer now and closes the connection (also done by the destructor).
  void close();

 private:
  std::unique_ptr<Impl> impl_;
};

// Sends the request and waits for the final response head. A status outside 2xx is not an error.
std::expected<Response, Error> send(Request request, const CancellationToken& token);

// Pulls the body of `response` and hands each chunk to `on_chunk`; stops early (without error)
// when the callback returns false.
std::expected<void, Error> for_each_chunk(Response& response, const std::function<bool(std::string_view)>& on_chunk);

struct FullResponse {
  std::uint16_t status = 0;
  Headers headers;
  std::string body;
};

// Blocking form: sends the request and reads the whole body (at most `limit` bytes).
std::expected<FullResponse, Error> fetch(Request request, const CancellationToken& token, std::size_t limit = SIZE_MAX);

// Loads libcurl now when it is not loaded yet; the error says why it cannot be used.
std::expected<void, Error> ensure_available();

// Resolves `reference` (an absolute URL, an absolute path or a relative reference) against the
// absolute URL `base` (RFC 3986 reference resolution, dot segments removed). The fragment is
// dropped. None when `base` is not an absolute URL or the result does not parse.
std::optional<std::string> resolve_url_reference(std::string_view base, std::string_view reference);

// The URL without userinfo, query and fragment, for log lines ("scheme://host[:port]/path");
// "<invalid url>" when it does not parse.
std::string redact_url(std::string_view url);

// Loads and initialises libcurl now instead of on the first request, so that a background thread can
// take that cost off the first model request. Safe from any thread; a request that starts meanwhile
// waits for the load to finish, and the library is loaded once.
void warm_up();

// Percent-encodes every byte except the unreserved characters (ALPHA DIGIT - . _ ~).
std::string percent_encode(std::string_view text);

// The standard reason phrase of an HTTP status ("Not Found" for 404), "<unknown status code>" for a
// status without one.
std::string_view reason_phrase(std::uint16_t status);

// True when a credential may travel to `url`: it parses as the client reads it (a missing scheme is
// guessed the same way) and its scheme is https, or http with a loopback host ("localhost",
// 127.0.0.0/8, ::1). Anything else, an unparsable URL included, is false.
bool is_https_or_loopback(std::string_view url);

}  // namespace quorvane::base::http
