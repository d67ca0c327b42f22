#pragma once
// A WHATWG URL parser and serialiser: the basic URL parser (special and non-special schemes, file
// URLs, userinfo, ports, dot segments, percent-encoding sets), the host parser (domains through
// UTS #46 domain-to-ASCII, IPv4 in every number form the standard accepts, IPv6, opaque hosts),
// resolution of a reference against a base URL, and application/x-www-form-urlencoded parsing.
//
// Encoding is always UTF-8. Input that is not valid UTF-8 is read with each invalid sequence
// replaced by U+FFFD. Non-ASCII domain labels (and labels beginning with "xn--") go through
// libidn2, opened on first use; it applies IDNA2008 on top of UTS #46, so it refuses a few symbol
// code points (such as U+2603) that browsers accept.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::base::url {

enum class HostKind {
  Domain,  // an ASCII domain, lower-cased
  Ipv4,
  Ipv6,
  Opaque,  // the host of a non-special URL, percent-encoded
  Empty,   // an empty host ("file:///x", "foo://")
};

struct Host {
  HostKind kind = HostKind::Empty;
  std::string text;                     // Domain and Opaque
  std::uint32_t ipv4 = 0;               // Ipv4
  std::array<std::uint16_t, 8> ipv6{};  // Ipv6, pieces in network order

  // The host's serialisation: "example.com", "127.0.0.1", "[::1]", "".
  std::string serialize() const;
  friend bool operator==(const Host&, const Host&) = default;
};

struct Url {
  std::string scheme;  // lower-case, without ":"
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::vector<std::string> path;      // segments, when the path is not opaque
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // http, https, ws, wss, ftp or file.
  bool special() const;
  // The port, else the scheme's default port (none for schemes without one).
  std::optional<std::uint16_t> port_or_default() const;

  // The URL serialiser's result ("href").
  std::string href() const;
  // The serialised host ("" when there is none).
  std::string host_string() const;
  // The serialised path: the opaque path, or "/" before each segment.
  std::string path_string() const;

  friend bool operator==(const Url&, const Url&) = default;
};

// The basic URL parser: `input` as an absolute URL, or as a reference resolved against `base`.
// None when the input is not a valid URL (the standard's "failure").
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// application/x-www-form-urlencoded parsing of `input` (a query without "?"): name and value
// pairs in order, "+" read as a blank, percent escapes decoded, invalid UTF-8 replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

// The host parser alone (special-scheme rules): a host string such as "0x7f.1" or "[::1]".
std::optional<Host> parse_host(std::string_view input);

// The IPv6 text form of the URL standard: lower-case hex, the first longest run of two or more
// zero pieces written "::", no embedded IPv4 form.
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces);

}  // namespace quorvane::base::url
