#pragma once
// Shortening of one long output line for display.

#include <string>
#include <string_view>
#include <utility>

namespace quorvane::tools::util {

inline constexpr std::size_t kMaxLineChars = 1000;
inline constexpr std::size_t kClipHeadChars = 700;
inline constexpr std::size_t kClipTailChars = 300;

// The line unchanged when it has at most 1000 characters; otherwise its first 700 characters,
// " …[line clipped]… " and its last 300 characters. Characters are Unicode scalar values.
// Returns the text and whether it was clipped.
std::pair<std::string, bool> clip_line_for_display(std::string_view line);

}  // namespace quorvane::tools::util
