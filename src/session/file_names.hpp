// The file-name forms of session ids.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "session/errors.hpp"

namespace quorvane::session {

// Each character (Unicode scalar value) kept when it is an ASCII letter, digit or '-', else one '_'.
std::string sanitize_session_id(std::string_view id);

// The path of one of a session's files: `dir / (sanitize_session_id(id) + suffix)`.
std::filesystem::path session_file_in(const std::filesystem::path& dir, std::string_view id, std::string_view suffix);

// Each character kept when it is an ASCII letter, digit, '_' or '.', else one '-'.
std::string sanitize_scratch_id(std::string_view id);

// What `for_each_session_file` calls for each session file: the directory's descriptor, the session id
// and the entry's own name.
using SessionFileVisitor =
    std::function<std::expected<void, SessionError>(int dir_fd, std::string id, const char* raw_name)>;

// Calls `each` for every entry of the sessions directory `dir` whose name, made valid UTF-8 (lossy),
// ends in ".jsonl"; the id is that name with every trailing ".jsonl" removed. Entries come in the
// directory's order. A missing directory has no entries; a failed open or read of the directory is an
// IO error, and the first error `each` returns ends the scan and is returned.
std::expected<void, SessionError> for_each_session_file(const std::filesystem::path& dir,
                                                        const SessionFileVisitor& each);

}  // namespace quorvane::session
