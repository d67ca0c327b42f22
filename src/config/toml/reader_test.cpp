/*
 * Checks the TOML reader from the outside: documents go through `parse`, and the tests compare
 * either the resulting value tree or the rendered error with literal expectations. `display_of`
 * joins `parse` and `render_error` for the failing documents, while `at` walks the tree of the
 * ones that read. `repeat` builds the deeply nested documents whose error offsets are computed by
 * formula. The tests share no state, so they can run alone or in any order.
 */
#include "config/toml/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace quorvane::config::toml {
namespace {

// The error from `parse` carries no text, so the same `text` has to be passed again for the
// position to become a line and column. A document that reads gives "(parsed)", which matches no
// expected display, so an error that goes missing fails the comparison instead of touching an
// absent error.
std::string display_of(std::string_view text) {
  auto doc = parse(text);
  if (doc) return "(parsed)";
  return render_error(text, doc.error().span(), doc.error().message());
}

// Syntax errors: message, line, column and carets, including the positions that are easy to get wrong
// (first character, end of text with and without a final line feed, multi-byte characters, CR LF).
TEST(TomlReader, SyntaxErrorDisplays) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view display;
  };
  const Case cases[] = {
      {"first character", "=1\n", "TOML parse error at line 1, column 1\n  |\n1 | =1\n  | ^\ninvalid key\n"},
      {"end of text without line feed",
       "a = ", "TOML parse error at line 1, column 5\n  |\n1 | a = \n  |     ^\nexpected a value\n"},
      {"end of text after a line feed", "a = [1,\n",
       "TOML parse error at line 1, column 9\n  |\n1 | a = [1,\n  |         ^\nexpected a value\n"},
      {"multi-byte characters before the position", "k = \"é\" x\n",
       "TOML parse error at line 1, column 9\n  |\n1 | k = \"é\" x\n  |         ^\nexpected newline, `#`\n"},
      {"multi-byte first character", "名 = \"值\"\n",
       "TOML parse error at line 1, column 1\n  |\n1 | 名 = \"值\"\n  | ^\ninvalid key\n"},
      {"CRLF line ends", "a = 1\r\nb = 2 3\r\n",
       "TOML parse error at line 2, column 7\n  |\n2 | b = 2 3\r\n  |       ^\nexpected newline, `#`\n"},
      {"lone carriage return", "a = 1\rb = 2\n",
       "TOML parse error at line 1, column 6\n  |\n1 | a = 1\rb = 2\n  |      ^\nexpected newline, `#`\n"},
      {"repeated key", "a = 1\na = 2\n",
       "TOML parse error at line 2, column 1\n  |\n2 | a = 2\n  | ^\nduplicate key\n"},
      {"table defined twice", "[a]\n[a]\n",
       "TOML parse error at line 2, column 2\n  |\n2 | [a]\n  |  ^\nduplicate key\n"},
      {"dotted key over a scalar", "a = 1\na.b = 2\n",
       "TOML parse error at line 2, column 1\n  |\n2 | a.b = 2\n  | ^\ncannot extend value of type integer with a "
       "dotted key\n"},
      {"dotted key into an inline table", "a = {}\na.b = 1\n",
       "TOML parse error at line 2, column 1\n  |\n2 | a.b = 1\n  | ^\ncannot extend value of type inline table with a "
       "dotted key\n"},
      {"header over a dotted table", "a.b.c = 1\n[a.b]\n",
       "TOML parse error at line 2, column 4\n  |\n2 | [a.b]\n  |    ^\nduplicate key\n"},
      {"dotted key into a header table", "[a.b.c]\nz = 9\n[a]\nb.c.t = 1\n",
       "TOML parse error at line 4, column 3\n  |\n4 | b.c.t = 1\n  |   ^\nduplicate key\n"},
      {"table over an array of tables", "[[a]]\n[a]\n",
       "TOML parse error at line 2, column 2\n  |\n2 | [a]\n  |  ^\nduplicate key\n"},
      {"array of tables over a static array", "a = []\n[[a]]\n",
       "TOML parse error at line 2, column 3\n  |\n2 | [[a]]\n  |   ^\nduplicate key\n"},
      {"header through a static array", "a = [1]\n[a.b]\n",
       "TOML parse error at line 2, column 2\n  |\n2 | [a.b]\n  |  ^\ncannot extend value of type array with a table "
       "header\n"},
      {"leading zero", "a = 01\n",
       "TOML parse error at line 1, column 5\n  |\n1 | a = 01\n  |     ^^\nleading zeros are not allowed\n"},
      {"hex without digits", "a = 0x\n",
       "TOML parse error at line 1, column 5\n  |\n1 | a = 0x\n  |     ^^\ninvalid number\n"},
      {"signed hex", "a = +0x10\n",
       "TOML parse error at line 1, column 5\n  |\n1 | a = +0x10\n  |     ^^^^^\ninvalid number\n"},
      {"double underscore", "a = 1__0\n",
       "TOML parse error at line 1, column 5\n  |\n1 | a = 1__0\n  |     ^^^^\ninvalid number\n"},
      {"invalid escape", "a = \"\\q\"\n",
       "TOML parse error at line 1, column 7\n  |\n1 | a = \"\\q\"\n  |       ^\ninvalid escape sequence\n"},
      {"surrogate escape", "a = \"\\uD800\"\n",
       "TOML parse error at line 1, column 6\n  |\n1 | a = \"\\uD800\"\n  |      ^^^^^^\ninvalid unicode escape\n"},
      {"six closing quotes", "a = \"\"\"x\"\"\"\"\"\"\n",
       "TOML parse error at line 1, column 14\n  |\n1 | a = \"\"\"x\"\"\"\"\"\"\n  |              ^\ntoo many "
       "quotes\n"},
      {"unterminated literal", "a = 'x\n",
       "TOML parse error at line 1, column 5\n  |\n1 | a = 'x\n  |     ^^\nunterminated string\n"},
      {"unterminated multi-line string", "a = \"\"\"\nx",
       "TOML parse error at line 1, column 5\n  |\n1 | a = \"\"\"\n  |     ^^^\nunterminated string\n"},
      {"control character in comment",
       "# \x01"
       "\n",
       "TOML parse error at line 1, column 3\n  |\n1 | # \x01"
       "\n  |   ^\ninvalid character in comment\n"},
      {"day out of range", "a = 1979-02-30\n",
       "TOML parse error at line 1, column 5\n  |\n1 | a = 1979-02-30\n  |     ^^^^^^^^^^\ninvalid datetime\n"},
      {"hour out of range", "a = 1979-05-27T25:00:00\n",
       "TOML parse error at line 1, column 5\n  |\n1 | a = 1979-05-27T25:00:00\n  |     ^^^^^^^^^^^^^^^^\ninvalid "
       "datetime\n"},
      {"offset on a local time", "a = 07:32:00Z\n",
       "TOML parse error at line 1, column 5\n  |\n1 | a = 07:32:00Z\n  |     ^^^^^^^^^\ninvalid datetime\n"},
      {"misspelt boolean", "a = tru\n",
       "TOML parse error at line 1, column 5\n  |\n1 | a = tru\n  |     ^\nexpected a value\n"},
      {"two pairs on one line", "a = 1 b = 2\n",
       "TOML parse error at line 1, column 7\n  |\n1 | a = 1 b = 2\n  |       ^\nexpected newline, `#`\n"},
      {"unclosed header", "[a\n", "TOML parse error at line 1, column 3\n  |\n1 | [a\n  |   ^\nexpected `.`, `]`\n"},
      {"unclosed array-of-tables header", "[[a]\n",
       "TOML parse error at line 1, column 5\n  |\n1 | [[a]\n  |     ^\nexpected `.`, `]]`\n"},
      {"missing comma in inline table", "a = { b = 1 c = 2 }\n",
       "TOML parse error at line 1, column 13\n  |\n1 | a = { b = 1 c = 2 }\n  |             ^\nexpected `,`, `}`\n"},
  };
  for (const Case& c : cases) {
    // A non-fatal check lets the remaining cases run after a mismatch; the name tells which entry
    // failed.
    EXPECT_EQ(display_of(c.text), c.display) << c.name;
  }
}

// Calls `render_error` directly with hand-made spans, so the layout is checked without depending
// on which spans the parser produces.
TEST(TomlReader, DisplayOfLongRangesAndWideLineNumbers) {
  // Carets are cut at the end of the line; the gutter widens with the line number.
  std::string text(99, '\n');
  text += "x = 1\n";
  EXPECT_EQ(render_error(text, Span{99, 200}, "m"),
            "TOML parse error at line 100, column 1\n    |\n100 | x = 1\n    | ^^^^^\nm\n");
  // A range of several bytes shows as many carets as bytes.
  EXPECT_EQ(render_error("k = \"é\"", Span{4, 8}, "m"),
            "TOML parse error at line 1, column 5\n  |\n1 | k = \"é\"\n  |     ^^^^\nm\n");
  // A position beyond the last byte of a text without final line feed.
  EXPECT_EQ(render_error("ab", Span{2, 2}, "m"), "TOML parse error at line 1, column 3\n  |\n1 | ab\n  |   ^\nm\n");
}

// Looks up a direct child; dotted paths need nested calls. A missing key throws, which GoogleTest
// reports as a failure of the running test, instead of dereferencing the end iterator. The result
// refers into `table`, so the parsed document must outlive it.
const Value& at(const Value& table, const std::string& key) {
  auto it = table.table.find(key);
  if (it == table.table.end()) throw std::runtime_error("no key " + key);
  return it->second;
}

// Pins the width chosen at the edges of each range. I64 is preferred, then U64, then I128, then
// U128: 2^64 - 1 is U64, but 2^64 is already I128 although it would fit U128 as well. An integer
// outside these ranges still parses and is marked Overflow, so rejecting it is left to whoever
// reads the value.
TEST(TomlReader, IntegersKeepTheirWidth) {
  auto doc = parse(
      "a = 9223372036854775807\n"
      "b = -9223372036854775808\n"
      "c = 18446744073709551615\n"
      "d = 18446744073709551616\n"
      "e = -9223372036854775809\n"
      "f = 340282366920938463463374607431768211455\n"
      "g = 340282366920938463463374607431768211456\n"
      "h = -170141183460469231731687303715884105728\n"
      "i = -170141183460469231731687303715884105729\n"
      "j = 0xDEAD_beef\n"
      "k = 0o755\n"
      "l = 0b1010\n"
      "m = +1_000\n"
      "n = -0\n");
  // Must be fatal, because the code below dereferences `doc`. The streamed message is evaluated
  // only on failure, when an error is there to read.
  ASSERT_TRUE(doc) << doc.error().message();
  using W = Integer::Width;
  struct Case {
    const char* key;
    W width;
    const char* decimal;
  };
  // Prefixes, underscores and signs do not survive into the decimal text: `0o755` is 7*64 + 5*8 +
  // 5 = 493, `+1_000` is 1000 and `-0` is plain 0.
  const Case cases[] = {
      {"a", W::I64, "9223372036854775807"},
      {"b", W::I64, "-9223372036854775808"},
      {"c", W::U64, "18446744073709551615"},
      {"d", W::I128, "18446744073709551616"},
      {"e", W::I128, "-9223372036854775809"},
      {"f", W::U128, "340282366920938463463374607431768211455"},
      {"g", W::Overflow, ""},
      {"h", W::I128, "-170141183460469231731687303715884105728"},
      {"i", W::Overflow, ""},
      {"j", W::I64, "3735928559"},
      {"k", W::I64, "493"},
      {"l", W::I64, "10"},
      {"m", W::I64, "1000"},
      {"n", W::I64, "0"},
  };
  for (const Case& c : cases) {
    const Value& v = at(*doc, c.key);
    ASSERT_EQ(v.kind, Kind::Integer) << c.key;
    EXPECT_EQ(v.integer.width(), c.width) << c.key;
    // For Overflow the empty `decimal` in the table is only a filler, so the text is not compared.
    if (c.width != W::Overflow) {
      EXPECT_EQ(v.integer.decimal(), c.decimal) << c.key;
    }
  }
  // The magnitude of this value is one more than INT64_MAX, so a conversion that read the digits
  // as a signed number and negated afterwards would fail here.
  EXPECT_EQ(at(*doc, "b").integer.as_i64(), INT64_MIN);
  EXPECT_EQ(at(*doc, "c").integer.as_u64(), UINT64_MAX);
}

// `float_overflow` separates a literal too large for a double from one that spells out infinity:
// `1e999` sets it, `inf` does not. Underflow is no error either: `1e-999` becomes 0.0 with the
// flag clear.
TEST(TomlReader, FloatsAndOverflow) {
  auto doc = parse("a = 1e999\nb = -1e999\nc = 1e-999\nd = inf\ne = -nan\nf = 6.02_2e+2_3\ng = 1E2\nh = -0.0\n");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_TRUE(at(*doc, "a").float_overflow);
  EXPECT_TRUE(at(*doc, "b").float_overflow);
  EXPECT_FALSE(at(*doc, "c").float_overflow);
  EXPECT_EQ(at(*doc, "c").number, 0.0);
  EXPECT_FALSE(at(*doc, "d").float_overflow);
  EXPECT_TRUE(std::isinf(at(*doc, "d").number));
  EXPECT_TRUE(std::isnan(at(*doc, "e").number));
  // Compared exactly, so the underscores in both the fraction and the exponent must be dropped
  // before conversion.
  EXPECT_EQ(at(*doc, "f").number, 6.022e23);
  EXPECT_EQ(at(*doc, "g").number, 100.0);
  // -0.0 compares equal to 0.0, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(at(*doc, "h").number));
}

TEST(TomlReader, DatetimesAreNormalised) {
  struct Case {
    const char* literal;
    const char* text;
  };
  // Separator and zone letters come out as `T` and `Z`. Trailing zeros of the fraction go, along
  // with the point if nothing is left: `.500000` gives `.5` and `.000` gives nothing. Digits after
  // the ninth are cut. Two things are kept as written: absent seconds stay absent, and `+00:00`
  // does not turn into `Z`.
  const Case cases[] = {
      {"1979-05-27T07:32:00Z", "1979-05-27T07:32:00Z"},
      {"1979-05-27 07:32:00z", "1979-05-27T07:32:00Z"},
      {"1979-05-27t07:32:00-07:00", "1979-05-27T07:32:00-07:00"},
      {"1979-05-27T00:32:00.999999+00:00", "1979-05-27T00:32:00.999999+00:00"},
      {"1979-05-27T00:32:00.500000", "1979-05-27T00:32:00.5"},
      {"1979-05-27T00:32:00.000", "1979-05-27T00:32:00"},
      {"1979-05-27T00:32:00.1234567891", "1979-05-27T00:32:00.123456789"},
      {"1979-05-27T07:32Z", "1979-05-27T07:32Z"},
      {"1979-05-27", "1979-05-27"},
      {"07:32:00", "07:32:00"},
      {"07:32", "07:32"},
      {"2000-02-29", "2000-02-29"},
  };
  for (const Case& c : cases) {
    auto doc = parse(std::string("a = ") + c.literal + "\n");
    ASSERT_TRUE(doc) << c.literal << ": " << doc.error().message();
    EXPECT_EQ(at(*doc, "a").kind, Kind::Datetime) << c.literal;
    EXPECT_EQ(at(*doc, "a").text, c.text) << c.literal;
  }
  // 1900 is divisible by 100 but not by 400, so it has no 29 February; 2000 is divisible by 400,
  // which is why the table above accepts that date.
  EXPECT_FALSE(parse("a = 1900-02-29\n"));
  // A date followed by a blank and something that is not a time is a date and then an error.
  EXPECT_FALSE(parse("a = 1979-05-27 x\n"));
  // A blank may stand between date and time, so the reader has to look past it before deciding.
  // Here a comment follows, and the value must end at the date without taking in the blank.
  auto doc = parse("a = 1979-05-27 # comment\n");
  ASSERT_TRUE(doc);
  EXPECT_EQ(at(*doc, "a").text, "1979-05-27");
}

TEST(TomlReader, Strings) {
  // Two layers of escapes apply: `\\` in this source is one backslash for the TOML reader, whereas
  // `\n` and `\r` are real line ends in the document.
  const std::string text =
      "a = \"tab\\there \\\"q\\\" \\u00e9 \\U0001F600 \\e \\x41\"\n"
      "b = 'C:\\path'\n"
      "c = \"\"\"\nline1\nline2\"\"\"\n"
      "d = \"\"\"one \\\n      two\"\"\"\n"
      "e = '''\r\nraw\\n\r\n'''\n"
      "f = \"\"\"two quotes \"\"\"\"\"\n"
      "g = ''''quoted''''\n";
  auto doc = parse(text);
  ASSERT_TRUE(doc) << display_of(text);
  EXPECT_EQ(at(*doc, "a").text, "tab\there \"q\" \xC3\xA9 \xF0\x9F\x98\x80 \x1B A");
  EXPECT_EQ(at(*doc, "b").text, "C:\\path");
  // The line feed right after the opening quotes is not part of the value.
  EXPECT_EQ(at(*doc, "c").text, "line1\nline2");
  // A backslash at the end of a line removes the line feed and the indentation after it; the blank
  // before the backslash stays and separates the words.
  EXPECT_EQ(at(*doc, "d").text, "one two");
  // Literal strings keep `\n` as two characters, but a CR LF line end inside them is stored as a
  // single line feed.
  EXPECT_EQ(at(*doc, "e").text, "raw\\n\n");
  // Five quotes in a row end this string: the last three close it and the two before them are
  // content. A sixth would be the "too many quotes" error.
  EXPECT_EQ(at(*doc, "f").text, "two quotes \"\"");
  EXPECT_EQ(at(*doc, "g").text, "'quoted'");
}

// Covers how headers find their place. `[[p.m]]` goes into the newest element of `p`, which is the
// first one at that point, and `[t]` may still follow `[t.u]` because the earlier header created
// `t` only in passing.
TEST(TomlReader, TablesAndSpans) {
  const std::string text =
      "top = 1\n"
      "[[p]]\n"
      "id = 'a'\n"
      "[[p.m]]\n"
      "n = 1\n"
      "[[p]]\n"
      "x.y = { z = [1, 2,], w = {\n  v = 1,\n} }\n"
      "[t.u]\n"
      "[t]\n"
      "k = true\n";
  auto doc = parse(text);
  ASSERT_TRUE(doc) << display_of(text);
  const Value& p = at(*doc, "p");
  ASSERT_EQ(p.kind, Kind::Array);
  // Fatal, because the elements are indexed below.
  ASSERT_EQ(p.array.size(), 2u);
  EXPECT_EQ(at(p.array[0], "m").array.size(), 1u);
  // A table from a header spans the header; a value spans its literal.
  EXPECT_EQ(text.substr(p.array[1].span.start, p.array[1].span.end - p.array[1].span.start), "[[p]]");
  const Value& id = at(p.array[0], "id");
  EXPECT_EQ(text.substr(id.span.start, id.span.end - id.span.start), "'a'");
  const Value& y = at(at(p.array[1], "x"), "y");
  EXPECT_EQ(at(y, "z").array.size(), 2u);
  EXPECT_EQ(at(at(y, "w"), "v").integer.decimal(), "1");
  EXPECT_TRUE(at(at(*doc, "t"), "k").boolean);
  // A header without any pairs under it still creates its table.
  EXPECT_TRUE(at(at(*doc, "t"), "u").table.empty());
  // Empty and comment-only documents are empty tables; a BOM is skipped.
  for (const char* empty : {"", "  \n# c\n\t\r\n", "\xEF\xBB\xBF"}) {
    auto e = parse(empty);
    ASSERT_TRUE(e) << empty;
    EXPECT_TRUE(e->table.empty());
  }
}

// Returns an empty string for zero, which the level formulas rely on for their smallest documents.
// Reserving first avoids repeated growth for the documents with 300,000 pieces.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Every way of nesting shares one bound: a document whose deepest table, array or date-time stands
// at kMaxNesting reads; one level more fails with "nesting too deep" at the first component or value
// past the bound, and so does a document far deeper (read without deep recursion).
TEST(TomlReader, OneNestingBoundForEveryForm) {
  struct Form {
    const char* name;
    // A document whose deepest table, array or date-time stands at `level`.
    std::string (*document)(std::size_t level);
    // Where the error is found in the document of level kMaxNesting + 1.
    std::size_t error_at;
    bool quadratic = false;  // the document grows with the square of the level: not tried far deeper
  };
  constexpr std::size_t kOver = kMaxNesting + 1;
  // The root table counts as level 0, so `error_at` is the byte offset of whatever opens level
  // kOver. For inline tables, `a = ` takes 4 bytes and each `{b = ` takes 5, so level n opens at 4
  // + 5 * (n - 1). An array of tables uses two levels, the array and its element, hence the `n -
  // 2` in that form; a date-time uses one although it holds nothing.
  const Form forms[] = {
      {"inline arrays", [](std::size_t n) { return "a = " + repeat("[", n) + repeat("]", n) + "\n"; }, 4 + kOver - 1},
      {"inline tables",
       [](std::size_t n) { return "a = " + repeat("{b = ", n - 1) + "{}" + repeat("}", n - 1) + "\n"; },
       4 + 5 * (kOver - 1)},
      {"dotted keys", [](std::size_t n) { return repeat("a.", n) + "b = 1\n"; }, 2 * (kOver - 1)},
      {"dotted keys inside an inline table", [](std::size_t n) { return "t = {" + repeat("a.", n - 1) + "b = 1}\n"; },
       5 + 2 * (kOver - 2)},
      {"table header", [](std::size_t n) { return "[" + repeat("a.", n - 1) + "b]\n"; }, 1 + 2 * (kOver - 1)},
      {"array-of-tables header", [](std::size_t n) { return "[[" + repeat("a.", n - 2) + "b]]\n"; },
       2 + 2 * (kOver - 2)},
      {"nested arrays of tables",
       // Headers [[a]], [[a.a]], … each pass through the previous array to its element: two levels
       // each; a table header below them makes the level odd.
       [](std::size_t n) {
         std::string doc;
         // For n = 4 this gives `[[a]]` and `[[a.a]]`; for n = 3 it gives `[[a]]`, and the line
         // below adds `[a.t]`.
         for (std::size_t i = 1; i <= n / 2; ++i) doc += "[[" + repeat("a.", i - 1) + "a]]\n";
         if (n % 2 == 1) doc += "[" + repeat("a.", n / 2) + "t]\n";
         return doc;
       },
       // Level 126: the 63rd header, whose last component is the 63rd "a".
       [] {
         // Sums the lengths of the 62 headers before the failing one: 2 for `[[`, 2 * (i - 1) for
         // the prefix, 1 for the last `a` and 3 for `]]` with its line feed. That is 4154, and 2 +
         // 2 * 62 more leads to offset 4280. Unlike the other offsets this one does not follow
         // kOver, so changing kMaxNesting means reworking the 63 and 62 here.
         std::size_t at = 0;
         for (std::size_t i = 1; i < 63; ++i) at += 2 + 2 * (i - 1) + 1 + 3;
         return at + 2 + 2 * 62;
       }(),
       true},
      {"date-time", [](std::size_t n) { return repeat("a.", n - 1) + "b = 1979-05-27\n"; }, 2 * (kOver - 1) + 4},
      {"header, dotted key and inline array together",
       [](std::size_t n) {
         // The header uses 60 levels and the dotted key 30, leaving n - 90 for the arrays. The
         // subtraction is unsigned, so this form needs kMaxNesting to be greater than 90.
         return "[" + repeat("h.", 59) + "h]\n" + repeat("d.", 30) + "v = " + repeat("[", n - 90) +
                repeat("]", n - 90) + "\n";
       },
       (1 + 2 * 59 + 3) + 2 * 30 + 4 + (kOver - 90 - 1)},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    // Together with the refusal one level further, this fixes the bound exactly: a limit off by
    // one in either direction fails for the form concerned.
    EXPECT_TRUE(parse(form.document(kMaxNesting))) << form.document(kMaxNesting);
    const std::string over = form.document(kOver);
    auto refused = parse(over);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "nesting too deep");
    EXPECT_EQ(refused.error().span().start, form.error_at) << over;
    // With m headers the text is m * m + 5 * m bytes long, so level 300,000 would need about 22.5
    // GB.
    if (form.quadratic) continue;
    // A reader that recursed once per level before checking the bound could exhaust the stack at
    // the larger size. Only the message is compared, and the document is left out of the failure
    // output because of its length.
    for (const std::size_t level : {3'000u, 300'000u}) {
      auto deep = parse(form.document(level));
      ASSERT_FALSE(deep);
      EXPECT_EQ(deep.error().message(), "nesting too deep");
    }
  }
  // A scalar may stand just below the deepest table.
  EXPECT_TRUE(parse(repeat("a.", kMaxNesting) + "b = 1\n"));
  // The error is displayed at the component that goes past the bound.
  EXPECT_EQ(display_of(repeat("a.", kMaxNesting) + "b.c = 1\n"),
            "TOML parse error at line 1, column " + std::to_string(2 * kMaxNesting + 1) + "\n  |\n1 | " +
                repeat("a.", kMaxNesting) + "b.c = 1\n  |" + std::string(2 * kMaxNesting + 1, ' ') +
                "^\nnesting too deep\n");
}

// 0xC3 announces a two-byte character, but 0x28 is an ordinary `(` and not a continuation byte.
TEST(TomlReader, InvalidUtf8FailsCleanly) { EXPECT_EQ(parse("a = \"\xC3\x28\"\n").error().message(), "invalid UTF-8"); }

}  // namespace
}  // namespace quorvane::config::toml
