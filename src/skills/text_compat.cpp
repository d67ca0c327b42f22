/*
 * Strict UTF-8 decoding drives trimming, lossy repair and validation, and a separate helper reads
 * the home directory from the environment. The three text walks advance by the decoder's length
 * and differ in their answer to a malformed sequence: trimming keeps it as text, repair writes
 * U+FFFD, validation fails.
 */
#include "skills/text_compat.hpp"
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>
namespace quorvane::skills::detail {
namespace {
// Decodes one code point at s[i]; returns length or 0 when invalid (maximal subpart length in *bad).
std::size_t decode(std::string_view s, std::size_t i, char32_t* cp, std::size_t* bad) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) { *cp = b; return 1; }
  std::size_t n; char32_t c; unsigned char lo = 0x80, hi = 0xBF;
  // C0, C1 and F5 to FF never start a character. The tighter second-byte bounds shut out overlong
  // forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
  if (b >= 0xC2 && b <= 0xDF) { n = 2; c = b & 0x1F; }
  else if (b >= 0xE0 && b <= 0xEF) { n = 3; c = b & 0x0F; if (b == 0xE0) lo = 0xA0; if (b == 0xED) hi = 0x9F; }
  else if (b >= 0xF0 && b <= 0xF4) { n = 4; c = b & 0x07; if (b == 0xF0) lo = 0x90; if (b == 0xF4) hi = 0x8F; }
  else { *bad = 1; return 0; }
  std::size_t k = 1;
  for (; k < n; ++k) {
    if (i + k >= s.size()) { *bad = k; return 0; }
    auto t = static_cast<unsigned char>(s[i + k]);
    // The offending byte is not counted as bad, so it is decoded afresh: E2 82 41 skips two bytes
    // and keeps the 41.
    if (t < lo || t > hi) { *bad = k; return 0; }
    lo = 0x80; hi = 0xBF;
    c = (c << 6) | (t & 0x3F);
  }
  *cp = c;
  return n;
}
bool is_ws(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}
}  // namespace
std::string_view trim_ws(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp; std::size_t bad;
    std::size_t n = decode(s, i, &cp, &bad);
    if (n == 0 || !is_ws(cp)) break;
    i += n;
  }
  s.remove_prefix(i);
  // Scan forward recording the end of the last non-space code point.
  std::size_t end = 0; i = 0;
  while (i < s.size()) {
    char32_t cp; std::size_t bad;
    std::size_t n = decode(s, i, &cp, &bad);
    // Malformed bytes count as text, so whitespace before them stays.
    if (n == 0) { i += bad; end = i; continue; }
    i += n;
    if (!is_ws(cp)) end = i;
  }
  return s.substr(0, end);
}
std::string lossy_utf8(std::string_view s) {
  std::string out; out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp; std::size_t bad;
    std::size_t n = decode(s, i, &cp, &bad);
    if (n == 0) { out += "\xEF\xBF\xBD"; i += bad; continue; }
    out.append(s.substr(i, n)); i += n;
  }
  return out;
}
bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp; std::size_t bad;
    std::size_t n = decode(s, i, &cp, &bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}
std::string home_dir() {
  // An empty HOME counts as unset; both give an empty string.
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  return {};
}
}
