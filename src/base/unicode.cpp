/*
 * Validates, repairs, trims, compares, lower-cases, cuts and quotes text held as UTF-8 bytes.
 * Strict decoding rests on decode_one, which reports either a whole character or how many bytes to
 * skip, so that the loops built on it can move on past bad input. Simpler helpers look only at
 * ASCII bytes or at the continuation-byte pattern. ICU is reached through icu() by to_lower, for
 * non-ASCII text, and by convert_to_utf8; both test `ok` first, and without the library the former
 * lowers ASCII only while the latter returns nothing.
 */
#include "base/unicode.hpp"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/shared_library.hpp"

namespace quorvane::base::unicode {
namespace {

// ICU serves only full lower-casing of non-ASCII text and charset conversion, both rare, and loading it
// (with its data archive and the shared C++ runtime it pulls in) would be most of the start-up time of a
// short command. So the library is opened on first use and its few entry points are looked up by their
// versioned names.

struct IcuApi {
  // The pointer types are taken from the ICU headers, so calls through them are checked like
  // direct ones.
  decltype(&::u_strFromUTF8) str_from_utf8 = nullptr;
  decltype(&::u_strToLower) str_to_lower = nullptr;
  decltype(&::u_strToUTF8) str_to_utf8 = nullptr;
  decltype(&::u_strToUTF8WithSub) str_to_utf8_with_sub = nullptr;
  decltype(&::ucnv_open) cnv_open = nullptr;
  decltype(&::ucnv_close) cnv_close = nullptr;
  decltype(&::ucnv_setToUCallBack) cnv_set_to_u_callback = nullptr;
  decltype(&::ucnv_toUChars) cnv_to_uchars = nullptr;
  UConverterToUCallback to_u_callback_substitute = nullptr;
  bool ok = false;
};

IcuApi load_icu() {
  IcuApi api;
  SharedLibrary lib("libicuuc.so." QV_ICU_SYMBOL(U_ICU_VERSION_MAJOR_NUM));
  if (!lib.ok()) return api;
  lib.bind(api.str_from_utf8, QV_ICU_SYMBOL(u_strFromUTF8));
  lib.bind(api.str_to_lower, QV_ICU_SYMBOL(u_strToLower));
  lib.bind(api.str_to_utf8, QV_ICU_SYMBOL(u_strToUTF8));
  lib.bind(api.str_to_utf8_with_sub, QV_ICU_SYMBOL(u_strToUTF8WithSub));
  lib.bind(api.cnv_open, QV_ICU_SYMBOL(ucnv_open));
  lib.bind(api.cnv_close, QV_ICU_SYMBOL(ucnv_close));
  lib.bind(api.cnv_set_to_u_callback, QV_ICU_SYMBOL(ucnv_setToUCallBack));
  lib.bind(api.cnv_to_uchars, QV_ICU_SYMBOL(ucnv_toUChars));
  lib.bind(api.to_u_callback_substitute, QV_ICU_SYMBOL(UCNV_TO_U_CALLBACK_SUBSTITUTE));
  // Read again after the lookups, so that callers test one flag before using the pointers.
  api.ok = lib.ok();
  return api;
}

// The loaded library (loaded once, on first use, from any thread); `ok` is false when it is missing.
const IcuApi& icu() {
  // A failed load is kept as well: it is not tried again for the life of the process.
  static const IcuApi api = load_icu();
  return api;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes one sequence at `i`. Returns its length and sets `cp`; on an invalid sequence returns 0
// and sets `bad` to the length of the maximal invalid subpart (>= 1), or `incomplete` when the input
// ends inside a sequence that is valid so far.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& cp, std::size_t& bad, bool& incomplete) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  incomplete = false;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t need;
  // Bounds for the first continuation byte only; later ones take the full 80..BF. Four lead bytes
  // narrow them: E0 and F0 to refuse overlong forms, ED to refuse the surrogates U+D800..U+DFFF,
  // F4 to stop at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // Stray continuation bytes (80..BF), C0 and C1 (which could only start overlong forms) and
    // F5..FF can't begin a character.
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      // The k bytes present are a valid start: E2 82 at the end of the input gives bad = 2.
      incomplete = true;
      bad = k;
      return 0;
    }
    unsigned char t = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80;
    unsigned char h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) {
      // The offending byte is not counted, because it may start the next character: for E2 41, bad
      // is 1 and the 'A' is decoded on its own.
      bad = k;
      return 0;
    }
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (t & 0x3F);
  }
  return need + 1;
}

// Counts an invalid subpart as one character. The result is at least 1, so a loop adding it to its
// index moves forward. `i` must be below s.size().
std::size_t next_char_len(std::string_view s, std::size_t i) {
  char32_t cp;
  std::size_t bad;
  bool inc;
  std::size_t n = decode_one(s, i, cp, bad, inc);
  return n ? n : bad;
}

}  // namespace

// `i` must be below s.size(), as the first byte is read unchecked. An invalid sequence is reported
// with length 1, whatever its subpart's length: stepping through a trailing E2 82 yields two
// replacement characters, where from_utf8_lossy writes one.
DecodedChar decode_at(std::string_view s, std::size_t i) {
  char32_t cp = 0;
  std::size_t bad = 0;
  bool incomplete = false;
  const std::size_t n = decode_one(s, i, cp, bad, incomplete);
  if (n == 0) return {U'\uFFFD', 1, false};
  return {cp, n, true};
}

std::expected<void, Utf8Error> validate_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII (most text) are passed over sixteen bytes at a time.
    while (i + 16 <= s.size()) {
      std::uint64_t a;
      std::uint64_t b;
      std::memcpy(&a, s.data() + i, 8);
      std::memcpy(&b, s.data() + i + 8, 8);
      // A set top bit in any of the sixteen bytes means non-ASCII; the code below then goes on
      // byte by byte up to it. memcpy lets the words be read from an unaligned address.
      if (((a | b) & 0x8080808080808080ULL) != 0) break;
      i += 16;
    }
    if (i >= s.size()) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    std::size_t bad;
    bool inc;
    std::size_t n = decode_one(s, i, cp, bad, inc);
    if (n == 0) {
      Utf8Error e;
      e.valid_up_to = i;
      // error_len stays unset when the input merely ends too early, so a caller reading in pieces
      // can tell "needs more bytes" from "is wrong".
      if (!inc) e.error_len = bad;
      return std::unexpected(e);
    }
    i += n;
  }
  return {};
}

bool is_valid_utf8(std::string_view s) { return validate_utf8(s).has_value(); }

// Copies ASCII runs and valid sequences unchanged and writes one U+FFFD for each maximal invalid
// subpart: 61 E2 82 62 becomes "a", U+FFFD, "b".
std::string from_utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t start = i;
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    out.append(s.substr(start, i - start));
    if (i >= s.size()) break;
    char32_t cp;
    std::size_t bad;
    bool inc;
    std::size_t n = decode_one(s, i, cp, bad, inc);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
      i += bad;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values above U+10FFFF have no UTF-8 form, so the output stays valid whatever
  // `cp` is.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    out.append(kReplacement);
  } else if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // The lead byte takes the top four bits, the others six each: U+20AC gives E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+2000..U+200A are the fixed-width spaces; the zero-width space U+200B is not white space
      // here.
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // ASCII, most text, is told without decoding.
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (!is_white_space(b)) break;
      ++i;
      continue;
    }
    char32_t cp;
    std::size_t bad;
    bool inc;
    std::size_t n = decode_one(s, i, cp, bad, inc);
    // Invalid bytes count as content and end the trimming.
    if (n == 0 || !is_white_space(cp)) break;
    i += n;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    const auto b = static_cast<unsigned char>(s[end - 1]);
    if (b < 0x80) {
      if (!is_white_space(b)) break;
      --end;
      continue;
    }
    std::size_t start = end - 1;
    // Steps back over continuation bytes to a possible lead byte, spanning at most four bytes, the
    // longest UTF-8 sequence.
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) {
      --start;
    }
    char32_t cp;
    std::size_t bad;
    bool inc;
    std::size_t n = decode_one(s, start, cp, bad, inc);
    // The character must fill the whole span. For 20 80 the step back lands on the space, which
    // decodes to length 1, not 2, so the stray 80 is kept along with the space before it.
    if (n != end - start || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) { return trim(s).empty(); }

namespace {
// Does not depend on the locale, and leaves the bytes of multi-byte characters alone, as they lie
// outside 'A'..'Z'.
constexpr char ascii_lower_byte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower_byte(c);
  return out;
}

// `lower_needle` must already be lower-case: text bytes are lowered before they are compared, so
// an upper-case letter after its first byte could never match. An empty needle is found in any
// text.
bool contains_ascii_ci(std::string_view text, std::string_view lower_needle) {
  if (lower_needle.empty()) return true;
  const char first = lower_needle.front();
  const char first_upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
  // Adding on the left, rather than subtracting from text.size(), keeps the unsigned sum from
  // wrapping when the needle is longer than the text.
  for (std::size_t i = 0; i + lower_needle.size() <= text.size(); ++i) {
    // Both cases of the first byte are tested directly, so most positions are passed over without
    // entering the inner loop.
    if (text[i] != first && text[i] != first_upper) continue;
    std::size_t k = 1;
    while (k < lower_needle.size() && ascii_lower_byte(text[i + k]) == lower_needle[k]) ++k;
    if (k == lower_needle.size()) return true;
  }
  return false;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower_byte(a[i]) != ascii_lower_byte(b[i])) return false;
  }
  return true;
}

// Strips six ASCII characters only; unlike trim, it leaves Unicode spaces such as U+00A0 in place.
std::string_view trim_ascii_ws(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::string to_lower(std::string_view input) {
  std::string valid;
  std::string_view s = input;
  if (!is_valid_utf8(s)) {
    // Repaired first, because ICU's strict conversion from UTF-8 fails on ill-formed input.
    valid = from_utf8_lossy(s);
    s = valid;
  }
  bool ascii = true;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return ascii_lower(s);
  const IcuApi& lib = icu();
  if (!lib.ok) return ascii_lower(s);  // without ICU only ASCII letters can be lowered
  UErrorCode err = U_ZERO_ERROR;
  int32_t ulen = 0;
  // A sizing call: without a buffer ICU only stores the needed length in `ulen` and reports an
  // overflow, which is why `err` is reset before the real call.
  lib.str_from_utf8(nullptr, 0, &ulen, s.data(), static_cast<int32_t>(s.size()), &err);
  err = U_ZERO_ERROR;
  std::vector<UChar> u(static_cast<std::size_t>(ulen) + 1);
  lib.str_from_utf8(u.data(), ulen + 1, &ulen, s.data(), static_cast<int32_t>(s.size()), &err);
  if (U_FAILURE(err)) return std::string(s);
  std::vector<UChar> lower(static_cast<std::size_t>(ulen) * 3 + 16);
  err = U_ZERO_ERROR;
  // The empty locale name selects ICU's root rules, so the result does not change with the
  // system's language settings.
  int32_t llen = lib.str_to_lower(lower.data(), static_cast<int32_t>(lower.size()), u.data(), ulen, "", &err);
  // Lower-casing can lengthen text. On overflow `llen` holds the full length needed, so one retry
  // with room for it and a terminator is enough.
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    lower.resize(static_cast<std::size_t>(llen) + 1);
    err = U_ZERO_ERROR;
    llen = lib.str_to_lower(lower.data(), static_cast<int32_t>(lower.size()), u.data(), ulen, "", &err);
  }
  if (U_FAILURE(err)) return std::string(s);
  int32_t olen = 0;
  err = U_ZERO_ERROR;
  // Sized first, then written, as for the conversion from UTF-8 above.
  lib.str_to_utf8(nullptr, 0, &olen, lower.data(), llen, &err);
  std::string out(static_cast<std::size_t>(olen), '\0');
  err = U_ZERO_ERROR;
  lib.str_to_utf8(out.data(), olen, &olen, lower.data(), llen, &err);
  if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) return std::string(s);
  return out;
}

// Returns nothing when ICU is missing, the charset can't be opened or a conversion fails. Bytes
// that merely have no mapping don't count as failure; they are substituted.
std::optional<std::string> convert_to_utf8(std::string_view bytes, const char* charset) {
  const IcuApi& lib = icu();
  if (!lib.ok) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = lib.cnv_open(charset, &status);
  if (U_FAILURE(status) || conv == nullptr) return std::nullopt;
  // With this callback malformed or unmapped bytes become a substitution character, and the
  // conversion goes on.
  lib.cnv_set_to_u_callback(conv, lib.to_u_callback_substitute, nullptr, nullptr, nullptr, &status);
  std::vector<UChar> utf16(bytes.size() * 2 + 16);
  status = U_ZERO_ERROR;
  int32_t n = lib.cnv_to_uchars(conv, utf16.data(), static_cast<int32_t>(utf16.size()), bytes.data(),
                                static_cast<int32_t>(bytes.size()), &status);
  // `n` is then the full length needed. ucnv_toUChars resets the converter at its start, so the
  // second call converts the whole input afresh.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    utf16.resize(static_cast<std::size_t>(n) + 1);
    status = U_ZERO_ERROR;
    n = lib.cnv_to_uchars(conv, utf16.data(), static_cast<int32_t>(utf16.size()), bytes.data(),
                          static_cast<int32_t>(bytes.size()), &status);
  }
  // Closed before the status is looked at, so that the failure path releases the converter too.
  lib.cnv_close(conv);
  if (U_FAILURE(status)) return std::nullopt;
  // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair four for its two units,
  // so this size is enough.
  std::string out(static_cast<std::size_t>(n) * 3 + 4, '\0');
  int32_t len = 0;
  status = U_ZERO_ERROR;
  // An unpaired surrogate becomes U+FFFD; the plain conversion would fail on it.
  lib.str_to_utf8_with_sub(out.data(), static_cast<int32_t>(out.size()), &len, utf16.data(), n, 0xFFFD, nullptr,
                           &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(len));
  return out;
}

// Counts the bytes that are not continuation bytes, which equals the number of characters in valid
// UTF-8. A stray continuation byte adds nothing here, though char_offset counts it as a character.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Both ends of the text are boundaries; positions past the end are not.
bool is_char_boundary(std::string_view s, std::size_t i) {
  if (i == 0 || i == s.size()) return true;
  if (i > s.size()) return false;
  return (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// Moves down, never up, so the result fits in `max_bytes`: for the three bytes E2 82 AC and a
// limit of 2 it is 0.
std::size_t floor_char_boundary(std::string_view s, std::size_t max_bytes) {
  if (max_bytes >= s.size()) return s.size();
  std::size_t i = max_bytes;
  while (i > 0 && !is_char_boundary(s, i)) --i;
  return i;
}

std::string_view truncate_bytes(std::string_view s, std::size_t max_bytes) {
  return s.substr(0, floor_char_boundary(s, max_bytes));
}

// Byte offset just after the first `n` characters, or the text's size when it has fewer.
std::size_t char_offset(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  while (n > 0 && i < s.size()) {
    i += next_char_len(s, i);
    --n;
  }
  return i < s.size() ? i : s.size();
}

std::string_view take_chars(std::string_view s, std::size_t n) { return s.substr(0, char_offset(s, n)); }

std::string quoted_literal(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  auto append_escape = [&out](unsigned char c) {
    out += "\\u{";
    if (c >= 0x10) out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
    out.push_back('}');
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          append_escape(c);
        } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
          append_escape(static_cast<unsigned char>(s[++i]));  // a C1 control character, U+0080..U+009F
        } else {
          // Copies everything else as it is, including the bytes of other multi-byte characters
          // and invalid ones.
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace quorvane::base::unicode
