// The line walk of stored session text, shared by the store's readers and the directory listing.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/unicode.hpp"

namespace quorvane::session::store {

// Calls `each(line, offset)` for every non-blank line of `text` (trimmed; offset of its first byte).
// Lines that start with '{' and end with '}' (every line this store writes) need no trim.
template <class Each>
void for_each_line(std::string_view text, Each&& each) {
  const char* const base = text.data();
  const char* p = base;
  const char* const stop = p + text.size();
  while (p < stop) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(stop - p)));
    const char* line_end = nl == nullptr ? stop : nl;
    std::string_view line(p, static_cast<std::size_t>(line_end - p));
    p = nl == nullptr ? stop : nl + 1;
    if (line.empty()) continue;
    if (line.front() != '{' || line.back() != '}') {
      line = base::unicode::trim(line);
      if (line.empty()) continue;
    }
    each(line, static_cast<std::uint64_t>(line.data() - base));
  }
}

}  // namespace quorvane::session::store
