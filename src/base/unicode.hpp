// UTF-8 and Unicode text helpers: validation, lossy decoding, White_Space trimming, full lower-casing,
// code-point counting and cutting on character boundaries. All functions take and return UTF-8.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::base::unicode {

// Where validation stopped: `valid_up_to` bytes are valid UTF-8; `error_len` is the length of the
// invalid sequence that follows (1 to 3 bytes), or none when the input ends inside a sequence that
// could still be completed by more bytes (useful for text arriving in chunks).
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::optional<std::size_t> error_len;
};

// Checks that `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
std::expected<void, Utf8Error> validate_utf8(std::string_view bytes);
// The same check where the place it failed is not needed.
bool is_valid_utf8(std::string_view bytes);

// Decodes `bytes` as UTF-8, replacing each maximal invalid subpart with U+FFFD (the WHATWG decoder's
// rule): "\xF0\x9F\x98" followed by "x" gives one U+FFFD then "x"; "\xFF\xFF" gives two.
std::string from_utf8_lossy(std::string_view bytes);

// One character decoded at a byte offset.
struct DecodedChar {
  char32_t cp = 0;      // the scalar value; U+FFFD when `valid` is false
  std::size_t len = 1;  // bytes taken: the sequence's length, 1 for a byte that starts no well-formed sequence
  bool valid = true;    // false for a byte that starts no well-formed sequence (bad lead or continuation
                        // byte, overlong form, surrogate, above U+10FFFF, cut off by the end of `s`)
};

// Decodes the UTF-8 character that starts at `s[i]` (`i < s.size()`). An invalid sequence gives
// `valid == false` and a length of one byte, so that stepping on by `len` visits every byte once.
DecodedChar decode_at(std::string_view s, std::size_t i);

// Appends the UTF-8 form of `cp` (a Unicode scalar value; anything else appends U+FFFD).
void append_utf8(std::string& out, char32_t cp);

// True for the characters of the Unicode White_Space property.
bool is_white_space(char32_t cp);

// Remove leading and/or trailing White_Space characters (input must be valid UTF-8).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// True when `s` holds nothing but White_Space characters (or nothing).
bool is_blank(std::string_view s);

// Full Unicode lower-casing (context-free mappings plus final sigma), as by ICU's root locale.
// Invalid UTF-8 is decoded lossily first.
std::string to_lower(std::string_view s);

// ASCII lower-casing: A-Z become a-z, every other byte stays as it is.
std::string ascii_lower(std::string_view s);
// True when `text` holds `lower_needle` (which must be in ASCII lower case) ignoring ASCII case.
bool contains_ascii_ci(std::string_view text, std::string_view lower_needle);
// True when `a` and `b` are equal ignoring ASCII case.
bool ascii_iequals(std::string_view a, std::string_view b);
// `s` without leading and trailing ASCII white space (space, \t, \n, \r, \f, \v).
std::string_view trim_ascii_ws(std::string_view s);

// Converts `bytes` in the encoding named `charset` (any name or alias ICU's converters know: "UTF-16LE",
// "windows-1252", "Shift_JIS", …) to UTF-8, with U+FFFD for malformed input. None for an unknown name.
std::optional<std::string> convert_to_utf8(std::string_view bytes, const char* charset);

// Number of code points in valid UTF-8 (counts lead bytes).
std::size_t char_count(std::string_view s);

// True when byte offset `i` starts a character or is the end of `s`.
bool is_char_boundary(std::string_view s, std::size_t i);

// The largest offset <= max_bytes that is a character boundary.
std::size_t floor_char_boundary(std::string_view s, std::size_t max_bytes);

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view truncate_bytes(std::string_view s, std::size_t max_bytes);

// The first `n` characters (code points) of `s`, all of it when shorter.
std::string_view take_chars(std::string_view s, std::size_t n);

// Byte offset of the start of character number `n` (s.size() when there are fewer).
std::size_t char_offset(std::string_view s, std::size_t n);

// `s` in double quotes with quotes, backslashes and control characters (C0, DEL, C1) escaped ("\n", "\0",
// "\u{1b}", "\u{85}"),
// the form error texts use to show a value as it was given.
std::string quoted_literal(std::string_view s);

}  // namespace quorvane::base::unicode
