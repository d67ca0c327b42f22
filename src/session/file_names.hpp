// The file-name forms of session ids.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::session {

// Each character (Unicode scalar value) kept when it is an ASCII letter, digit or '-', else one '_'.
std::string sanitize_session_id(std::string_view id);

// Each character kept when it is an ASCII letter, digit, '_' or '.', else one '-'.
std::string sanitize_scratch_id(std::string_view id);

}  // namespace quorvane::session
