#pragma once
// Text helpers shared by the web tools: a fixed set of character references, word joining over
// Unicode White_Space, and replacing every match of a pattern.

#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace quorvane::tools::util {

// RE2's \s is ASCII only; this class is Unicode White_Space, for use inside patterns.
#define QV_UNICODE_WS_CLASS \
  "[\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]"

// In this order, each over the whole text: "&nbsp;" to a blank, "&amp;", "&lt;", "&gt;", "&quot;",
// "&#39;" and "&apos;" to their characters, then "&#<digits>;" (any Unicode decimal digits) and
// "&#x<hex>;" (lower-case x) to the character when the number is a Unicode scalar value, else to
// nothing. No other reference is known.
void decode_html_entities_in_place(std::string& text);

// Appends the words of `text` (runs of characters other than White_Space) joined by one blank.
void append_words(std::string& out, std::string_view text);

// Replaces every match of the pattern "<[^>]+>" (a "<", at least one character other than ">", then
// a ">") by one blank, as a leftmost-first scan would; written out because the pages have many tags.
void replace_tags_with_blank(std::string& text);

// Replaces every non-overlapping match of `re`, left to right, by `with` (taken literally).
void replace_all_matches(std::string& text, const re2::RE2& re, std::string_view with);

}  // namespace quorvane::tools::util
