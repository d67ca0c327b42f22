/*
 * Reduces ids to ASCII text for file names and passes trimming and UTF-8 work on to base::unicode.
 * Both sanitizers go through map_chars, which advances by char_len, so a multi-byte character
 * yields one replacement instead of one per byte. The mapping can merge ids: sanitize_session_id
 * turns both "a/b" and "a_b" into "a_b".
 */
#include "session/text.hpp"

#include "base/unicode.hpp"


namespace quorvane::session::text {
namespace {

// Length of the UTF-8 sequence that starts at s[i] for counting characters; a byte that starts no
// valid sequence counts as one character.
std::size_t char_len(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits pick the length: 0xC3 >> 5 is 6, giving 2, while a stray 0x80
  // matches no pattern and gives 1.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end counts as one byte, which also keeps the loop below within s.
  if (i + n > s.size()) return 1;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

template <class Keep>
std::string map_chars(std::string_view id, Keep keep, char replacement) {
  std::string out;
  out.reserve(id.size());
  for (std::size_t i = 0; i < id.size();) {
    const char c = id[i];
    const std::size_t n = char_len(id, i);
    out.push_back(n == 1 && keep(c) ? c : replacement);
    i += n;
  }
  return out;
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string sanitize_session_id(std::string_view id) {
  return map_chars(id, [](char c) { return ascii_alnum(c) || c == '-'; }, '_');
}

std::string sanitize_scratch_id(std::string_view id) {
  return map_chars(id, [](char c) { return ascii_alnum(c) || c == '_' || c == '.'; }, '-');
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string_view trim(std::string_view s) { return base::unicode::trim(s); }

bool is_valid_utf8(std::string_view s) { return base::unicode::is_valid_utf8(s); }

std::string lossy_utf8(std::string_view s) { return base::unicode::from_utf8_lossy(s); }

}  // namespace quorvane::session::text
