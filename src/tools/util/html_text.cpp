/*
 * Turns markup held in UTF-8 strings into plain text by decoding character references, blanking
 * tags, replacing pattern matches and joining words. The replacing functions work alike: they scan
 * the input, collect the untouched stretches and the replacements in a second string, and move
 * that over the input at the end. When nothing matches, the input is left as it was. Word joining
 * instead appends to a string the caller owns.
 */
#include "tools/util/html_text.hpp"

#include <re2/re2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/unicode.hpp"

namespace quorvane::tools::util {

namespace {

// Compile errors are not logged by RE2 itself because checked() prints them before it aborts.
RE2::Options entity_re_options() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingUTF8);
  o.set_log_errors(false);
  return o;
}

const RE2& checked(const RE2& re) {
  if (!re.ok()) {
    std::fprintf(stderr, "valid regex pattern failed to compile: %s: %s\n", re.pattern().c_str(), re.error().c_str());
    std::abort();
  }
  return re;
}

// The class also takes digits of other scripts, so such a reference matches here and is then
// dropped by replace_references, which gives a value to ASCII digits only.
const RE2& decimal_reference_re() {
  static const RE2 re("&#(\\p{Nd}+);", entity_re_options());
  return checked(re);
}

const RE2& hex_reference_re() {
  static const RE2 re("&#x([0-9a-fA-F]+);", entity_re_options());
  return checked(re);
}

// `from` must not be empty, or the search would find the same place forever. Inserted text is not
// scanned again: replacing "&amp;" in "&amp;amp;" gives "&amp;".
void replace_literal(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = text.find(from);
  if (pos == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t last = 0;
  while (pos != std::string::npos) {
    out.append(text, last, pos - last);
    out.append(to);
    last = pos + from.size();
    pos = text.find(from, last);
  }
  out.append(text, last, std::string::npos);
  text = std::move(out);
}

// Numeric references: the group read in `radix` as a 32-bit number of ASCII digits; a Unicode scalar
// value becomes its character, anything else (too big, a surrogate, other digits) removes the match.
void replace_references(std::string& text, const RE2& re, int radix) {
  // Both patterns begin with these two characters, so text without them skips the regex engine.
  if (text.find("&#") == std::string::npos) return;
  std::string out;
  re2::StringPiece groups[2];
  std::size_t pos = 0;
  bool any = false;
  while (pos < text.size() && re.Match(text, pos, text.size(), RE2::UNANCHORED, groups, 2)) {
    // The groups point into `text`, which is why it must stay unchanged until the loop is over.
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    if (!any) out.reserve(text.size());
    any = true;
    out.append(text, pos, start - pos);
    std::uint64_t value = 0;
    bool ok = !groups[1].empty();
    for (char c : groups[1]) {
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (radix == 16 && c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (radix == 16 && c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        ok = false;
        break;
      }
      value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
      // Checking after each digit keeps the 64-bit value from overflowing, however long the digit
      // run is.
      if (value > 0xFFFFFFFFull) {
        ok = false;
        break;
      }
    }
    // For example, 8364 (0x20AC) is appended as the euro sign, while 55296 (0xD800) is a surrogate
    // and adds nothing.
    if (ok && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF)) {
      base::unicode::append_utf8(out, static_cast<char32_t>(value));
    }
    pos = start + groups[0].size();
  }
  if (!any) return;
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

// Decodes the character at `i` of valid UTF-8 and returns its length.
std::size_t next_code_point(std::string_view s, std::size_t i, char32_t& cp) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  // The lead byte alone gives the length. For E2 82 AC it is 3; the low four bits give 2, and
  // adding six bits from each following byte gives 0x82 and then 0x20AC.
  std::size_t n = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return n;
}

}  // namespace

// The order decides the result, because each step sees the output of the ones before. "&amp;lt;"
// becomes "&lt;" and then "<", and "&#38;#x3C;" also ends as "<" since decimal references go
// before hexadecimal ones. A hexadecimal "&#x26;lt;" stops at "&lt;", as the named step is already
// past.
void decode_html_entities_in_place(std::string& text) {
  if (text.find('&') == std::string::npos) return;
  replace_literal(text, "&nbsp;", " ");
  replace_literal(text, "&amp;", "&");
  replace_literal(text, "&lt;", "<");
  replace_literal(text, "&gt;", ">");
  replace_literal(text, "&quot;", "\"");
  replace_literal(text, "&#39;", "'");
  replace_literal(text, "&apos;", "'");
  replace_references(text, decimal_reference_re(), 10);
  replace_references(text, hex_reference_re(), 16);
}

// A blank is only remembered when seen and written just before the next word, so " a  b " appends
// "a b" with nothing at either end. What `out` already holds is not looked at: a caller that
// appends several texts must put its own separator between them.
void append_words(std::string& out, std::string_view text) {
  bool pending_blank = false;
  bool any = false;
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    // ASCII fast path
    if (b < 0x80) {
      bool ws = b == ' ' || (b >= 0x09 && b <= 0x0D);
      if (ws) {
        pending_blank = any;
      } else {
        if (pending_blank) out.push_back(' ');
        pending_blank = false;
        any = true;
        out.push_back(static_cast<char>(b));
      }
      ++i;
      continue;
    }
    char32_t cp;
    std::size_t n = next_code_point(text, i, cp);
    if (base::unicode::is_white_space(cp)) {
      pending_blank = any;
    } else {
      if (pending_blank) out.push_back(' ');
      pending_blank = false;
      any = true;
      out.append(text.substr(i, n));
    }
    i += n;
  }
}

void replace_tags_with_blank(std::string& text) {
  std::string out;
  std::size_t copied = 0;  // text before this offset is already in `out`
  std::size_t search = 0;
  bool any = false;
  while (true) {
    const std::size_t lt = text.find('<', search);
    if (lt == std::string::npos || lt + 1 >= text.size()) break;
    if (text[lt + 1] == '>') {  // "<>" starts no match; a later "<" may
      // `copied` stays behind, so the skipped "<>" is carried over with the next stretch of plain
      // text.
      search = lt + 1;
      continue;
    }
    // The character after "<" is known not to be ">", so the search starts one further. A second
    // "<" does not restart the tag: "<a<b>" becomes a single blank.
    const std::size_t gt = text.find('>', lt + 2);
    if (gt == std::string::npos) break;  // no ">" left, so no later "<" can match either
    if (!any) out.reserve(text.size());
    any = true;
    out.append(text, copied, lt - copied);
    out.push_back(' ');
    copied = search = gt + 1;
  }
  if (!any) return;
  out.append(text, copied, std::string::npos);
  text = std::move(out);
}

void replace_all_matches(std::string& text, const RE2& re, std::string_view with) {
  std::string out;
  re2::StringPiece match;
  std::size_t pos = 0;
  bool any = false;
  while (pos < text.size() && re.Match(text, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    const auto start = static_cast<std::size_t>(match.data() - text.data());
    if (!any) out.reserve(text.size());
    any = true;
    out.append(text, pos, start - pos);
    out.append(with);
    pos = start + match.size();
    // The character after an empty match is copied by hand and stepped over: "x*" replaced by "-"
    // turns "ab" into "-a-b".
    if (match.empty()) {  // never stall on an empty match
      if (pos < text.size()) out.push_back(text[pos]);
      ++pos;
    }
  }
  if (!any) return;
  // An empty match at the very end leaves `pos` one past the size, where append would throw.
  if (pos < text.size()) out.append(text, pos, std::string::npos);
  text = std::move(out);
}

}  // namespace quorvane::tools::util
