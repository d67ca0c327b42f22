// Tokens: ASCII words lower-cased, digit runs (ASCII or full-width) with their value, single Han
// characters folded to simplified forms, punctuation folded to ASCII; white space only separates.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/unicode.hpp"
#include "temporal/extract/extract_internal.hpp"
#include "temporal/han_numerals.hpp"

namespace quorvane::temporal::extract::detail {

bool punct_is_dash(const Token& t) { return t.kind == TokKind::Punct && t.norm == "-"; }

bool punct_is(const Token& t, std::string_view chars) {
  return t.kind == TokKind::Punct && t.norm.size() == 1 && chars.find(t.norm[0]) != std::string_view::npos;
}

bool han_in(const Token& t, std::initializer_list<std::string_view> set) {
  if (t.kind != TokKind::Han) return false;
  for (std::string_view s : set) {
    if (t.norm == s) return true;
  }
  return false;
}

namespace {

// The character at `s[i]` (the text is valid UTF-8), moving `i` past it.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto byte = static_cast<unsigned char>(s[i]);
  if (byte < 0x80) {
    ++i;
    return byte;
  }
  const base::unicode::DecodedChar ch = base::unicode::decode_at(s, i);
  i += ch.len;
  return ch.cp;
}

bool is_han(char32_t cp) {
  return cp == 0x3007 || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x20000 && cp <= 0x2FFFF);
}

int digit_of(char32_t cp) {
  if (cp >= '0' && cp <= '9') return static_cast<int>(cp - '0');
  if (cp >= 0xFF10 && cp <= 0xFF19) return static_cast<int>(cp - 0xFF10);
  return -1;
}

bool is_ascii_letter(char32_t cp) { return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'); }

// Punctuation read as its ASCII form (full-width forms, CJK punctuation, dashes); 0 when not punctuation.
char32_t fold_punct(char32_t cp) {
  if (cp < 0x80) return cp;
  if (cp >= 0xFF01 && cp <= 0xFF5E) {
    const char32_t a = cp - 0xFEE0;
    return is_ascii_letter(a) ? 0 : a;
  }
  switch (cp) {
    case 0x3001:
      return ',';
    case 0x3002:
      return '.';
    case 0x301C:
      return '~';
    case 0x2018:
    case 0x2019:
      return '\'';
    case 0x2013:
    case 0x2014:
    case 0x2212:
      return '-';
    default:
      return 0;
  }
}

}  // namespace

std::vector<Token> tokenize(std::string_view s, const std::unordered_map<char32_t, char32_t>& fold) {
  std::vector<Token> out;
  bool space = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    char32_t cp = next_char(s, i);
    if (base::unicode::is_white_space(cp)) {
      space = true;
      continue;
    }
    Token t;
    t.space_before = space;
    space = false;
    t.begin = static_cast<std::uint32_t>(start);
    if (is_ascii_letter(cp)) {
      t.kind = TokKind::Word;
      t.upper = cp >= 'A' && cp <= 'Z';
      t.norm.push_back(static_cast<char>(cp | 0x20));
      while (i < s.size() && is_ascii_letter(static_cast<unsigned char>(s[i])))
        t.norm.push_back(static_cast<char>(s[i++] | 0x20));
    } else if (int d = digit_of(cp); d >= 0) {
      t.kind = TokKind::Num;
      for (;;) {
        t.norm.push_back(static_cast<char>('0' + d));
        if (!t.overflow && (__builtin_mul_overflow(t.value, 10u, &t.value) ||
                            __builtin_add_overflow(t.value, static_cast<unsigned>(d), &t.value))) {
          t.overflow = true;
        }
        if (i >= s.size()) break;
        std::size_t j = i;
        d = digit_of(next_char(s, j));
        if (d < 0) break;
        i = j;
      }
    } else if (is_han(cp)) {
      t.kind = TokKind::Han;
      if (auto it = fold.find(cp); it != fold.end()) {
        cp = it->second;
        t.traditional = true;
      }
      base::unicode::append_utf8(t.norm, cp);
      t.zh = han_numeral(cp);
      // 廿 and 卅 (twenty, thirty) are read only by the number parser: "廿三号", "卅一日".
      if (cp == U'廿') t.zh = 20;
      if (cp == U'卅') t.zh = 30;
      // "元月": the first month ("元月一日"), unless a number stands before 元, a sum of money ("十元月票").
      if (cp == U'元' && i < s.size() && (out.empty() || (out.back().zh < 0 && out.back().kind != TokKind::Num))) {
        std::size_t j = i;
        if (next_char(s, j) == U'月') t.zh = 1;
      }
    } else if (char32_t p = fold_punct(cp); p != 0) {
      t.kind = TokKind::Punct;
      base::unicode::append_utf8(t.norm, p);
    } else {
      t.kind = TokKind::Other;
      base::unicode::append_utf8(t.norm, cp);
    }
    t.end = static_cast<std::uint32_t>(i);
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace quorvane::temporal::extract::detail
