// The file-name forms of session ids.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::session {

// Each character (Unicode scalar value) kept when it is an ASCII letter, digit or '-', else one '_'.
std::string sanitize_session_id(std::string_view id);

// The path of one of a session's files: `dir / (sanitize_session_id(id) + suffix)`.
std::filesystem::path session_file_in(const std::filesystem::path& dir, std::string_view id, std::string_view suffix);

// Each character kept when it is an ASCII letter, digit, '_' or '.', else one '-'.
std::string sanitize_scratch_id(std::string_view id);

}  // namespace quorvane::session
