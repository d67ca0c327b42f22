/*
 * Pins the byte-level behaviour of the UTF-8 helpers, with inputs spelled as hex escapes so that
 * broken sequences can be written down. The larger groups loop over a local table of inputs and
 * expected results. Lossy decoding and validation are checked against each other on the same rows,
 * while decode_at has its own table because it steps over broken input one byte at a time.
 */
#include "base/unicode.hpp"

#include <gtest/gtest.h>

namespace quorvane::base::unicode {
namespace {

constexpr std::string_view R = "\xEF\xBF\xBD";  // U+FFFD

std::string rep(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += R;
  return s;
}

TEST(Unicode, LossyDecodingReplacesMaximalSubparts) {
  struct Case {
    std::string_view in;
    // Owns its text because rows build it from rep() and concatenation; a view would dangle once
    // those temporaries are gone.
    std::string out;
  };
  // The "a\x80" "b" row is split into two literals because a \x escape takes every hex digit that
  // follows, so the b would otherwise join the escape.
  const Case cases[] = {
      {"plain", "plain"},
      {"h\xC3\xA9llo \xE4\xB8\xAD \xF0\x9F\x98\x80", "h\xC3\xA9llo \xE4\xB8\xAD \xF0\x9F\x98\x80"},
      {"\xFF", rep(1)},
      {"\xFF\xFE", rep(2)},
      {"a\x80"
       "b",
       "a" + rep(1) + "b"},
      {"\xF0\x9F\x98x", rep(1) + "x"},  // truncated 4-byte sequence: one replacement
      {"\xF0\x9F\x98", rep(1)},         // truncated at the end
      {"\xE0\x80\x80", rep(3)},         // overlong: every byte on its own
      {"\xED\xA0\x80", rep(3)},         // surrogate
      {"\xF4\x90\x80\x80", rep(4)},     // above U+10FFFF
      {"\xC0\xAF", rep(2)},             // overlong '/'
      {"\xE2\x82", rep(1)},
      {"\xE2\x82\xACx\xE2", "\xE2\x82\xACx" + rep(1)},
      {"\xF1\x80\x80\xE1\x80\xC2", rep(3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
    // Lossy decoding leaves a string unchanged exactly when it was valid, so the expected output
    // also gives the expected verdict.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(Unicode, ValidationReportsWhereAndWhy) {
  auto e = validate_utf8("ab\xE2\x82");
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().valid_up_to, 2u);
  EXPECT_FALSE(e.error().error_len.has_value());  // could be completed by the next chunk
  // The x cannot continue the sequence, so E2 82 is now a definite error of two bytes instead of
  // an unfinished character.
  e = validate_utf8("ab\xE2\x82x");
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().error_len, 2u);
  e = validate_utf8("\xFF");
  EXPECT_EQ(e.error().error_len, 1u);
}

TEST(Unicode, TrimsWhiteSpaceProperty) {
  // NBSP, ideographic space, line separator, NEL are White_Space; ZWSP and BOM are not.
  EXPECT_EQ(trim("\xC2\xA0\xE3\x80\x80 \t\n x y \xE2\x80\xA8\xC2\x85"), "x y");
  EXPECT_EQ(trim_start("  x  "), "x  ");
  EXPECT_EQ(trim_end("  x  "), "  x");
  EXPECT_EQ(trim("\xE2\x80\x8Bx\xEF\xBB\xBF"), "\xE2\x80\x8Bx\xEF\xBB\xBF");
  EXPECT_EQ(trim(" \xE3\x80\x80 "), "");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim_end("x\xE2\x80"), "x\xE2\x80");  // a broken tail is not White_Space
}

TEST(Unicode, FullLowerCasing) {
  EXPECT_EQ(to_lower("ABC/Def"), "abc/def");
  EXPECT_EQ(to_lower("\xC3\x84PFEL"), "\xC3\xA4pfel");
  // The capital sigma ends the word, so it becomes CF 82 and not the ordinary small sigma CF 83.
  EXPECT_EQ(to_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");  // final sigma
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");  // İ -> i + combining dot above
  // The invalid byte is replaced before casing, so it comes out as U+FFFD.
  EXPECT_EQ(to_lower("A\xFF"), std::string("a") + std::string(R));
}

TEST(Unicode, AsciiCaseHelpers) {
  EXPECT_EQ(ascii_lower("ABC/Def \xC3\x84"), "abc/def \xC3\x84");  // bytes outside A-Z stay
  struct Case {
    std::string_view text, needle;
    bool found;
  };
  for (const auto& c : std::initializer_list<Case>{{"x [TOOL_call] y", "[tool_call]", true},
                                                   {"[Tool_Cal", "[tool_call]", false},
                                                   {"tttool", "tool", true},
                                                   {"", "", true},
                                                   {"", "a", false},
                                                   {"\xC4\xB0", "i", false}}) {
    EXPECT_EQ(contains_ascii_ci(c.text, c.needle), c.found) << c.text << " / " << c.needle;
  }
  EXPECT_TRUE(ascii_iequals("HTTPS://", "https://"));
  EXPECT_FALSE(ascii_iequals("https", "http"));
  EXPECT_FALSE(ascii_iequals("\xC3\x84", "\xC3\xA4"));  // only A-Z fold
  EXPECT_EQ(trim_ascii_ws(" \t\r\n\f\vx y\v "), "x y");
  EXPECT_EQ(trim_ascii_ws("\xC2\xA0x"), "\xC2\xA0x");  // no-break space is not ASCII white space
}

TEST(Unicode, CountsAndCutsOnCharacterBoundaries) {
  // The characters start at byte offsets 0, 1, 3, 6 and 10, and the string is 11 bytes long.
  std::string_view s = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z";  // a é 中 😀 z
  EXPECT_EQ(char_count(s), 5u);
  struct Cut {
    std::size_t max_bytes;
    std::string_view prefix;
  };
  // A limit inside a character falls back to where that character starts: 5 lies within the three
  // bytes at 3 to 5, so the cut is at 3.
  const Cut cuts[] = {{0, ""},
                      {1, "a"},
                      {2, "a"},
                      {3, "a\xC3\xA9"},
                      {5, "a\xC3\xA9"},
                      {6, "a\xC3\xA9\xE4\xB8\xAD"},
                      {9, "a\xC3\xA9\xE4\xB8\xAD"},
                      {10, "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
                      {100, s}};
  for (const auto& c : cuts) EXPECT_EQ(truncate_bytes(s, c.max_bytes), c.prefix) << c.max_bytes;
  EXPECT_EQ(take_chars(s, 0), "");
  EXPECT_EQ(take_chars(s, 2), "a\xC3\xA9");
  EXPECT_EQ(take_chars(s, 4), "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
  // Asking for more characters than there are gives the whole string.
  EXPECT_EQ(take_chars(s, 9), s);
  EXPECT_TRUE(is_char_boundary(s, 3));
  EXPECT_FALSE(is_char_boundary(s, 2));
}

TEST(Unicode, QuotedLiteralEscapes) {
  // The row with \0 passes its length explicitly, since a view made from the bare literal would
  // stop at the NUL. U+0085 is a C1 control and is escaped; U+00A0 lies just past that range and
  // stays.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain é", "\"plain é\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string_view("\n\r\t\0", 4), "\"\\n\\r\\t\\0\""},
      {"\x01\x1b\x7f", "\"\\u{1}\\u{1b}\\u{7f}\""},
      {"a\u0085b\u00a0", "\"a\\u{85}b\u00a0\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(quoted_literal(in), want) << in;
}

TEST(Unicode, DecodesOneCharacterAtAnOffset) {
  struct Case {
    std::string_view text;
    std::size_t at;
    char32_t cp;
    std::size_t len;
    bool valid;
  };
  // An invalid start gives a length of 1 even where several bytes belong together: E4 B8 cut off
  // by the end is one step of one byte here, whereas lossy decoding would replace both bytes with
  // a single U+FFFD.
  const Case cases[] = {
      {"a", 0, U'a', 1, true},
      {"x\xC3\xA9", 1, U'\u00E9', 2, true},
      {"\xE4\xB8\xAD", 0, U'\u4E2D', 3, true},
      {"\xF0\x9F\x98\x80", 0, U'\U0001F600', 4, true},
      {"\xF4\x8F\xBF\xBF", 0, U'\U0010FFFF', 4, true},
      {"\xC0\x80", 0, U'\uFFFD', 1, false},          // overlong
      {"\xE0\x80\x80", 0, U'\uFFFD', 1, false},      // overlong
      {"\xED\xA0\x80", 0, U'\uFFFD', 1, false},      // surrogate
      {"\xF4\x90\x80\x80", 0, U'\uFFFD', 1, false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0, U'\uFFFD', 1, false},  // no such lead byte
      {"\x80", 0, U'\uFFFD', 1, false},              // a lone continuation byte
      {"\xE4\xB8", 0, U'\uFFFD', 1, false},          // cut off by the end
      {"\xE4"
       "a",
       0, U'\uFFFD', 1, false},  // interrupted
  };
  for (const auto& c : cases) {
    const auto d = decode_at(c.text, c.at);
    EXPECT_EQ(d.cp, c.cp) << testing::PrintToString(std::string(c.text));
    EXPECT_EQ(d.len, c.len) << testing::PrintToString(std::string(c.text));
    EXPECT_EQ(d.valid, c.valid) << testing::PrintToString(std::string(c.text));
  }
}

}  // namespace
}  // namespace quorvane::base::unicode
