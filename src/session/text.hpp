// Text helpers of the session store: trimming, UTF-8 checks and the id forms used in file names.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::session::text {

// Removes Unicode White_Space at both ends.
std::string_view trim(std::string_view s);
bool is_blank(std::string_view s);

bool is_valid_utf8(std::string_view s);
// Invalid sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

// Each character (Unicode scalar value) kept when it is an ASCII letter, digit or '-', else one '_'.
std::string sanitize_session_id(std::string_view id);

// Each character kept when it is an ASCII letter, digit, '_' or '.', else one '-'.
std::string sanitize_scratch_id(std::string_view id);

// A name that can be used as one file-name component as it is: not empty, not "." or "..", and free of
// '/', '\\' and NUL.
bool is_plain_file_name(std::string_view name);

}  // namespace quorvane::session::text
