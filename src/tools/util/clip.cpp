#include "tools/util/clip.hpp"

#include "base/unicode.hpp"

namespace quorvane::tools::util {

std::pair<std::string, bool> clip_line_for_display(std::string_view line) {
  namespace uc = base::unicode;
  // Fast path: a line of at most 1000 bytes has at most 1000 characters.
  if (line.size() <= kMaxLineChars) return {std::string(line), false};
  const std::size_t chars = uc::char_count(line);
  if (chars <= kMaxLineChars) return {std::string(line), false};
  std::string out(uc::take_chars(line, kClipHeadChars));
  out += " \u2026[line clipped]\u2026 ";
  out += line.substr(uc::char_offset(line, chars - kClipTailChars));
  return {std::move(out), true};
}

}  // namespace quorvane::tools::util
