/*
 * Turns text into a Url record and back into a string. basic_parse decodes the input to code
 * points, strips it and feeds it through a state machine that fills in scheme, credentials, host,
 * port, path, query and fragment, borrowing from a base URL where the input is relative. Host text
 * goes through host_parse, which tells IPv6, opaque, IPv4 and domain hosts apart and uses libidn2,
 * loaded at run time, for labels that need it. Components are percent-encoded while parsing, so
 * the serializers at the end mostly join stored pieces. Form decoding is separate and shares only
 * the percent-decoder and the lossy UTF-8 step.
 */
#include "base/url.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <dlfcn.h>

#include "base/unicode.hpp"

namespace quorvane::base::url {

namespace {

// Stands for the end of input. It lies above U+10FFFF, so no decoded character can equal it, and
// the character class tests below are false for it.
constexpr char32_t kEof = 0xFFFFFFFF;

// ---- Code points -----------------------------------------------------------------------------

// The code points of `s`, invalid UTF-8 read as U+FFFD.
std::u32string decode(std::string_view s) {
  // Declared outside the if because `s` may be pointed at it and is read until the end of the
  // function.
  std::string valid;
  // The loop below reads continuation bytes without checking bounds or form, so it must be given
  // valid UTF-8.
  if (!unicode::is_valid_utf8(s)) {
    valid = unicode::from_utf8_lossy(s);
    s = valid;
  }
  std::u32string out;
  // The byte count is an upper limit on the number of code points, so the vector of characters
  // never has to grow.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    std::size_t n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if (c < 0xE0) {
      cp = c & 0x1F;
      n = 2;
    } else if (c < 0xF0) {
      cp = c & 0x0F;
      n = 3;
    } else {
      cp = c & 0x07;
      n = 4;
    }
    // Each continuation byte adds six bits: E4 B8 AD starts as 4, becomes 0x138 and then 0x4E2D.
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) unicode::append_utf8(out, c);
  return out;
}

bool is_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_hex(char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Folds ASCII letters only, so other characters, and kEof, pass through unchanged.
char32_t lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
// The caller must have checked is_hex first; other characters give a meaningless number.
unsigned hex_value(char32_t c) {
  if (is_digit(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

// ---- Percent-encoding sets ---------------------------------------------------------------------

enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo, Component, Form };

// Tells whether a byte must be written as %XX in a given component. Most sets are built by
// widening another: Query into Path, Path into Userinfo, Userinfo into Component, Component into
// Form. '%' first appears in Component, so with the narrower sets an escape already present in the
// input is kept and not encoded twice.
bool in_set(unsigned char b, Set set) {
  // Controls, DEL and all bytes of non-ASCII characters are encoded in each set, which leaves only
  // printable ASCII for the switch.
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case Set::C0:
      return false;
    case Set::Fragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case Set::Query:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case Set::SpecialQuery:
      return in_set(b, Set::Query) || b == '\'';
    case Set::Path:
      return in_set(b, Set::Query) || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
    case Set::Userinfo:
      return in_set(b, Set::Path) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
             (b >= '[' && b <= '^') || b == '|';
    case Set::Component:
      // The range '$' to '&' covers $, % and &.
      return in_set(b, Set::Userinfo) || (b >= '$' && b <= '&') || b == '+' || b == ',';
    case Set::Form:
      return in_set(b, Set::Component) || b == '!' || (b >= '\'' && b <= ')') || b == '~';
  }
  return true;
}

// Works on the UTF-8 bytes of the character, so one code point can give several escapes: U+00E9
// becomes %C3%A9.
void percent_encode_into(std::string& out, char32_t c, Set set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  unicode::append_utf8(bytes, c);
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (in_set(b, set)) {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    } else {
      out.push_back(ch);
    }
  }
}

// Decodes bytes, not characters, so the result may be invalid UTF-8 and callers pass it through a
// lossy decoder. A '%' without two hex digits after it is copied as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) { return is_hex(static_cast<unsigned char>(c)); };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) && hex(s[i + 2])) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(s[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(s[i + 2]))));
      // Skips the two digits; the loop's own increment skips the '%'.
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// ---- Schemes -------------------------------------------------------------------------------------

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// "file" is special but has no default port, so it gives none, as does any scheme not listed.
std::optional<std::uint16_t> default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

// ---- IDNA through libidn2 ------------------------------------------------------------------------

struct Idn2 {
  using Lookup = int (*)(const std::uint8_t*, std::uint8_t**, int);
  using Free = void (*)(void*);
  // Stays null when the library or the symbol cannot be found, and callers must test it before
  // use.
  Lookup lookup = nullptr;
  Free free = nullptr;
};

// The lookup runs once, on first use, and initialization of the local static is thread-safe. The
// library handle is never closed, so the function pointers stay valid for the life of the process.
const Idn2& idn2() {
  static const Idn2 api = [] {
    Idn2 a;
    void* lib = ::dlopen("libidn2.so.0", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return a;
    a.lookup = reinterpret_cast<Idn2::Lookup>(::dlsym(lib, "idn2_lookup_u8"));
    a.free = reinterpret_cast<Idn2::Free>(::dlsym(lib, "idn2_free"));
    if (a.free == nullptr) a.free = &std::free;
    return a;
  }();
  return api;
}

// libidn2's flags: NFC input, non-transitional processing (UTS #46 mapping included).
constexpr int kIdn2NfcInput = 1;
constexpr int kIdn2Nontransitional = 8;

// Converts one label, given as UTF-8, to its ASCII form. Gives nothing when the library is
// unavailable or refuses the label, which makes the whole host fail to parse.
std::optional<std::string> idn_label_to_ascii(const std::string& label) {
  const auto& api = idn2();
  if (api.lookup == nullptr) return std::nullopt;
  std::uint8_t* out = nullptr;
  int rc = api.lookup(reinterpret_cast<const std::uint8_t*>(label.c_str()), &out, kIdn2NfcInput | kIdn2Nontransitional);
  if (rc != 0 || out == nullptr) {
    if (out != nullptr) api.free(out);
    return std::nullopt;
  }
  // The buffer belongs to libidn2, so it is copied before being released with the library's
  // matching function.
  std::string result(reinterpret_cast<const char*>(out));
  api.free(out);
  return result;
}

bool starts_with_xn(std::u32string_view label) {
  return label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' && label[2] == '-' && label[3] == '-';
}

// Domain to ASCII (not strict). Labels are split at the full stop and its UTS #46 equivalents; an
// ASCII label that does not begin with "xn--" is only lower-cased (the standard's fast path, which also
// keeps CheckHyphens off), every other label goes through libidn2.
std::optional<std::string> domain_to_ascii(std::u32string_view domain) {
  std::string out;
  std::size_t start = 0;
  // Runs one step past the last character so that the final label, which has no separator after
  // it, is handled by the same code.
  for (std::size_t i = 0; i <= domain.size(); ++i) {
    bool end = i == domain.size();
    if (!end) {
      char32_t c = domain[i];
      if (c != '.' && c != 0x3002 && c != 0xFF0E && c != 0xFF61) continue;
    }
    std::u32string_view label = domain.substr(start, i - start);
    bool ascii = std::all_of(label.begin(), label.end(), [](char32_t c) { return c < 0x80; });
    // Plain ASCII labels never reach libidn2, so ordinary host names parse even where the library
    // is not installed. An empty label also takes this path and adds nothing, which keeps a
    // trailing dot.
    if (ascii && !starts_with_xn(label)) {
      for (char32_t c : label) out.push_back(static_cast<char>(lower(c)));
    } else {
      auto converted = idn_label_to_ascii(encode(label));
      if (!converted) return std::nullopt;
      out += *converted;
    }
    // Whichever separator was found, a plain '.' is written, so "a", U+3002, "b" becomes "a.b".
    if (!end) out.push_back('.');
    start = i + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// ---- Hosts ---------------------------------------------------------------------------------------

bool forbidden_host_cp(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Domains are tested after percent-decoding, so a '%' still present here came from a broken or
// doubly encoded escape and is refused. Opaque hosts keep their escapes and use the narrower test.
bool forbidden_domain_cp(char32_t c) { return forbidden_host_cp(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// The IPv4 number parser: nothing on failure; a value above 2^32 is kept as 2^32 + 1 (too big anyway).
std::optional<std::uint64_t> ipv4_number(std::u32string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  // The prefix selects the radix: "0x1F" is hexadecimal and "017" is octal 15, while a lone "0" is
  // too short for either and is read as decimal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" counts as zero.
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char32_t c : s) {
    unsigned d;
    if (radix == 16) {
      if (!is_hex(c)) return std::nullopt;
      d = hex_value(c);
    } else {
      if (!is_digit(c) || (radix == 8 && c > '7')) return std::nullopt;
      d = c - '0';
    }
    v = v * radix + d;
    // Clamping keeps the next multiplication far inside 64 bits however many digits follow, and
    // the clamped value stays too big for the range checks in parse_ipv4.
    if (v > (1ull << 32)) v = (1ull << 32) + 1;
  }
  return v;
}

// Gives at least one part, even for empty input, so callers may use back() without checking.
// "1.2." gives "1", "2" and an empty part.
std::vector<std::u32string_view> split_dots(std::u32string_view s) {
  std::vector<std::u32string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Decides whether a host must be an IPv4 address, looking only at the last label and ignoring one
// trailing dot.
bool ends_in_a_number(std::u32string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::u32string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // Only the last number may exceed one byte, because it fills all the bytes that the earlier ones
  // leave over.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // There are one to four numbers here, giving limits from 2^32 down to 2^8. "127.1" has two, so
  // the last may use 24 bits, and the result is 1 + (127 << 24), or 127.0.0.1.
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t v = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(v);
}

// Parses the text between the brackets. Pieces are stored from the left as they are read, and when
// "::" occurs the ones after it are moved to the right end afterwards.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::u32string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  // Index of the first piece after the "::"; it also records that one was seen, since a second is
  // an error.
  std::optional<int> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> char32_t { return i < in.size() ? in[i] : kEof; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The "::" itself takes up one piece, which stays zero.
    ++piece;
    compress = piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    // The colon after a piece is consumed with that piece further down, so a colon met here is the
    // second of a "::".
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal were really the first decimal number of an embedded
      // IPv4 address, so they are read again.
      p -= length;
      // The IPv4 part fills two pieces, so at most six may come before it.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          int number = static_cast<int>(at(p) - '0');
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A further digit after a leading zero is refused, so "01" is an error here, unlike in
            // a plain IPv4 host, where it is octal.
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one piece: 192 and 168 give 192 * 256 + 168 = 0xC0A8. The
        // piece index moves on after the second and the fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon may not end the address: "1:" fails, while "1::" still has its second colon
      // to read.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Counts the pieces read after the "::". They are swapped to the end, last one first, leaving
    // zeros in the gap: for "::1" the value sits in piece 1 and one swap moves it to piece 7.
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

// Hosts of non-special schemes are neither lower-cased, percent-decoded nor tried as IPv4. Empty
// input is accepted and gives a host with empty text.
std::optional<Host> parse_opaque_host(std::u32string_view in) {
  for (char32_t c : in) {
    if (forbidden_host_cp(c)) return std::nullopt;
  }
  Host h;
  h.kind = HostKind::Opaque;
  for (char32_t c : in) percent_encode_into(h.text, c, Set::C0);
  return h;
}

std::optional<Host> host_parse(std::u32string_view in, bool is_opaque) {
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']' || in.size() < 2) return std::nullopt;
    auto v6 = parse_ipv6(in.substr(1, in.size() - 2));
    if (!v6) return std::nullopt;
    Host h;
    h.kind = HostKind::Ipv6;
    h.ipv6 = *v6;
    return h;
  }
  if (is_opaque) return parse_opaque_host(in);
  if (in.empty()) return std::nullopt;
  // Decoding escapes before the domain steps lets "%C3%A9" count as one non-ASCII letter. Bytes
  // that do not form UTF-8 become U+FFFD.
  std::u32string domain = decode(percent_decode(encode(in)));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  std::u32string ascii_cps(ascii->begin(), ascii->end());
  // Checked on the converted text, because decoding escapes or mapping a label can bring in
  // characters that the raw input did not show.
  for (char32_t c : ascii_cps) {
    if (forbidden_domain_cp(c)) return std::nullopt;
  }
  if (ends_in_a_number(ascii_cps)) {
    auto v4 = parse_ipv4(ascii_cps);
    // A host that looks numeric but does not parse is an error; it never falls back to being a
    // domain.
    if (!v4) return std::nullopt;
    Host h;
    h.kind = HostKind::Ipv4;
    h.ipv4 = *v4;
    return h;
  }
  Host h;
  h.kind = HostKind::Domain;
  h.text = std::move(*ascii);
  return h;
}

// ---- Paths ---------------------------------------------------------------------------------------

bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
// The letter pair must be the whole rest or be followed by a delimiter, so "C:/x" counts and "C:x"
// does not.
bool starts_with_windows_drive_letter(std::u32string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char32_t c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool ieq(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y));
         });
}
// Escaped dots count as dots. They still appear as %2e at this point because path encoding leaves
// '%' alone.
bool single_dot(std::string_view s) { return s == "." || ieq(s, "%2e"); }
bool double_dot(std::string_view s) { return s == ".." || ieq(s, ".%2e") || ieq(s, "%2e.") || ieq(s, "%2e%2e"); }

void shorten_path(Url& url) {
  auto& path = url.path;
  if (url.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
  if (!path.empty()) path.pop_back();
}

// ---- The basic URL parser ------------------------------------------------------------------------

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

std::u32string_view trim_c0_space(std::u32string_view s) {
  while (!s.empty() && s.front() <= 0x20) s.remove_prefix(1);
  while (!s.empty() && s.back() <= 0x20) s.remove_suffix(1);
  return s;
}

// Runs the state machine over the stripped input and gives nothing on the first fatal error. A
// state that wants the next state to see the same character steps `p` back, which the loop's
// increment undoes. `base` may be null and is only read. Optional parts such as query and fragment
// are set to an empty string before entering the state that appends to them.
std::optional<Url> basic_parse(std::string_view raw, const Url* base) {
  std::u32string decoded = decode(raw);
  std::u32string in;
  {
    auto t = trim_c0_space(decoded);
    in.reserve(t.size());
    for (char32_t c : t) {
      // Tabs and line breaks are dropped anywhere in the input, not only at the ends, so a URL
      // broken across lines is joined.
      if (c != 0x09 && c != 0x0A && c != 0x0D) in.push_back(c);
    }
  }
  Url url;
  State state = State::SchemeStart;
  std::u32string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // Signed, because `p` goes down to -1 when a state steps back from the first character.
  const std::ptrdiff_t len = static_cast<std::ptrdiff_t>(in.size());
  auto at = [&](std::ptrdiff_t i) -> char32_t { return (i >= 0 && i < len) ? in[static_cast<std::size_t>(i)] : kEof; };
  auto remaining = [&](std::ptrdiff_t p) -> std::u32string_view {
    if (p + 1 >= len) return {};
    return std::u32string_view(in).substr(static_cast<std::size_t>(p + 1));
  };
  auto rest_from = [&](std::ptrdiff_t p) -> std::u32string_view {
    if (p >= len) return {};
    return std::u32string_view(in).substr(static_cast<std::size_t>(p));
  };

  for (std::ptrdiff_t p = 0;; ++p) {
    const char32_t c = at(p);
    // Taken before the state runs, so it does not reflect a scheme assigned during this same
    // round.
    const bool special = url.special();
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer.push_back(lower(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(lower(c));
        } else if (c == ':') {
          url.scheme = encode(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.special() && base != nullptr && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (url.special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (!remaining(p).empty() && remaining(p).front() == '/') {
            // The slash after the colon is skipped here, and the next state looks for a second
            // one.
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque_path = std::string();
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // No scheme was found after all, so reading starts again from the first character:
          // "foo/bar" is relative, although "foo" looked like a scheme.
          p = -1;
        }
        break;

      case State::NoScheme:
        // Relative input needs a base, and a base with an opaque path can take nothing but a new
        // fragment.
        if (base == nullptr || (base->opaque_path && c != '#')) return std::nullopt;
        if (base->opaque_path && c == '#') {
          url.scheme = base->scheme;
          url.opaque_path = base->opaque_path;
          url.query = base->query;
          url.fragment = std::string();
          state = State::Fragment;
        } else if (base->scheme != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          // "http:x" against an http base is read as relative to it, not as host x.
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        // Must come before the url.special() test below, since the scheme can still be empty on
        // entry and `special` would then be false.
        url.scheme = base->scheme;
        if (c == '/') {
          state = State::RelativeSlash;
        } else if (url.special() && c == '\\') {
          state = State::RelativeSlash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          // The base's query survives only when the input has nothing before its fragment; the
          // fragment of the base is never taken over.
          url.query = base->query;
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            // Drops the base's last segment before the new ones are added: "c" against /a/b gives
            // /a/c.
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // The path is not copied, so input starting with one slash replaces the base's whole
          // path but keeps its host and credentials.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/') {
          // Both slashes are consumed here. When they are absent the character is read again, and
          // the next state skips any number of slashes, so "http:example.com" still reaches the
          // host when there is no http base.
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // An earlier '@' turned out to be part of the credentials, so it is put back in escaped
          // form: "a@b@h" gives the user name "a%40b" and the host h.
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t cp : buffer) {
            // Only the first ':' separates user name and password; later ones are encoded into the
            // password as %3A.
            if (cp == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode_into(password_token_seen ? url.password : url.username, cp, Set::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // Credentials must be followed by a host.
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(c);
        }
        break;

      case State::Host:
        // A colon inside brackets belongs to an IPv6 address and does not start the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = host_parse(buffer, !special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return std::nullopt;
          auto host = host_parse(buffer, !special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer.push_back(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char32_t d : buffer) {
              port = port * 10 + (d - '0');
              // Checking after each digit stops the number long before it could overflow, however
              // many digits are given.
              if (port > 65535) return std::nullopt;
            }
            auto def = default_port(url.scheme);
            if (def && *def == port) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::File:
        url.scheme = "file";
        // A file URL has a host object even when none is named, which makes href() write the "//".
        url.host = Host{};
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            // Input that starts with its own drive letter replaces the base's path; other input
            // only drops the last segment.
            if (!starts_with_windows_drive_letter(rest_from(p))) {
              shorten_path(url);
            } else {
              url.path.clear();
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(rest_from(p)) && !base->path.empty() &&
                is_normalized_windows_drive_letter(base->path[0])) {
              url.path.push_back(base->path[0]);
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            state = State::Path;  // the buffer is kept and becomes the first path segment
          } else if (buffer.empty()) {
            url.host = Host{};
            state = State::PathStart;
          } else {
            auto host = host_parse(buffer, false);
            if (!host) return std::nullopt;
            // "localhost" in a file URL means the same as no host, so both are stored alike.
            if (host->kind == HostKind::Domain && host->text == "localhost") host = Host{};
            url.host = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          std::string segment;
          // The buffer already holds percent-encoded text (ASCII) except for the drive-letter quirk.
          segment = encode(buffer);
          if (double_dot(segment)) {
            shorten_path(url);
            // A final ".." still ends in a slash: /a/b/.. leaves "a" and adds an empty segment,
            // giving /a/. A final "." does the same below, while one in the middle is dropped.
            if (!slash) url.path.emplace_back();
          } else if (single_dot(segment) && !slash) {
            url.path.emplace_back();
          } else if (!single_dot(segment)) {
            // Turns "C|" into "C:" when it is the first segment of a file path, so later
            // drive-letter checks need to know only one form.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) segment[1] = ':';
            url.path.push_back(std::move(segment));
          }
          buffer.clear();
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          }
          if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          std::string enc;
          // Encoded on arrival, so a segment is ready to store once its delimiter is reached.
          percent_encode_into(enc, c, Set::Path);
          buffer.append(enc.begin(), enc.end());
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          // Only controls and non-ASCII characters are escaped here; dots and slashes have no
          // special meaning in an opaque path.
          percent_encode_into(*url.opaque_path, c, Set::C0);
        }
        break;

      case State::Query:
        if (c == '#' || c == kEof) {
          // Special schemes also escape the single quote in queries, as %27.
          Set set = special ? Set::SpecialQuery : Set::Query;
          for (char32_t cp : buffer) percent_encode_into(*url.query, cp, set);
          buffer.clear();
          if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case State::Fragment:
        if (c != kEof) percent_encode_into(*url.fragment, c, Set::Fragment);
        break;
    }
    // Tested after the state has run, so the end of input is itself processed. A state that
    // stepped back at the end gets another round, in which the next state sees kEof.
    if (p >= len) break;
  }
  return url;
}

}  // namespace

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // The piece before the run has already written one colon, so one more makes "::"; a run at
      // the very start must write both. 1,0,0,0,0,0,0,1 gives "1::1".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", a[i]);
    out += buf;
    if (i != 7) out.push_back(':');
  }
  return out;
}

std::string Host::serialize() const {
  switch (kind) {
    case HostKind::Ipv4: {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", ipv4 >> 24, (ipv4 >> 16) & 255, (ipv4 >> 8) & 255, ipv4 & 255);
      return buf;
    }
    case HostKind::Ipv6:
      return "[" + serialize_ipv6(ipv6) + "]";
    case HostKind::Domain:
    case HostKind::Opaque:
      return text;
    case HostKind::Empty:
      return "";
  }
  return "";
}

bool Url::special() const { return is_special_scheme(scheme); }

std::optional<std::uint16_t> Url::port_or_default() const {
  // The stored port is empty when the URL named the default, so the fallback restores the number
  // to connect to.
  if (port) return port;
  return default_port(scheme);
}

std::string Url::host_string() const { return host ? host->serialize() : std::string(); }

// Each segment is written with a slash before it, so an empty last segment gives a trailing slash:
// "a" and "" become "/a/".
std::string Url::path_string() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const auto& segment : path) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host->serialize();
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Without a host, a path whose first segment is empty would begin with "//" and be read back
    // as a host. The "/." prevents this and disappears again on parsing: "foo:/.//x" keeps its
    // form.
    out += "/.";
  }
  out += path_string();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse(std::string_view input, const Url* base) { return basic_parse(input, base); }

// Parses as for a special scheme, so the input is taken as a domain or address and never as an
// opaque host. Nothing is trimmed first.
std::optional<Host> parse_host(std::string_view input) { return host_parse(decode(input), false); }

// Splits at '&' and keeps pairs in input order, with duplicates. Empty stretches such as in "a&&b"
// are skipped, and a name without '=' gets an empty value.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t amp = input.find('&', start);
    if (amp == std::string_view::npos) amp = input.size();
    std::string_view seq = input.substr(start, amp - start);
    start = amp + 1;
    if (seq.empty()) continue;
    std::string_view name = seq, value;
    // Only the first '=' separates: "a=b=c" gives the name "a" and the value "b=c".
    if (auto eq = seq.find('='); eq != std::string_view::npos) {
      name = seq.substr(0, eq);
      value = seq.substr(eq + 1);
    }
    auto decode_part = [](std::string_view s) {
      std::string plus(s);
      // Plus signs must be replaced before percent-decoding, or an escaped plus would turn into a
      // space too: "a+b%2B" gives "a b+".
      std::replace(plus.begin(), plus.end(), '+', ' ');
      return unicode::from_utf8_lossy(percent_decode(plus));
    };
    out.emplace_back(decode_part(name), decode_part(value));
  }
  return out;
}

}  // namespace quorvane::base::url
