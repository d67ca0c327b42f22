// The one-shot commands' machinery: one request through the dispatcher, the printing of its answer, JSON
// files named on the command line and the streaming form used by the agent commands. Free of any
// command-line parser, so the command tree stays the only user of the parser's headers.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "cli_core/protocol.hpp"
#include "cli_core/runtime/stdio.hpp"

namespace quorvane::cli {

// Ends the process with `code` once everything written so far is out. Threads that handlers left
// running are not waited for.
[[noreturn]] void finish(int code);

// Prints one answer: an error as "error: {}" on stderr and status 1 at once; a string result as its
// characters; any other result as pretty JSON (two spaces, keys in byte order, non-ASCII as itself).
void print_response(const cli_core::Response& response);

// Runs a one-shot request (no id) through the dispatcher under the local profile, without token and
// security context, and prints the answer.
void dispatch(cli_core::Request request);

// The file's content as one JSON value (any kind of value). The error is the line to show after
// "error: ": "cannot read file {}: {}" or "invalid JSON in {}: {}" with the path as given.
std::expected<nlohmann::json, std::string> read_json_file(const std::string& path);

// Sets "config_path" / "sessions_dir" when a value is given (an empty one included).
nlohmann::json params_with_config_path(nlohmann::json params, const std::optional<std::string>& config_path);
nlohmann::json params_with_sessions_dir(nlohmann::json params, const std::optional<std::string>& sessions_dir);

// Runs one "agent." request with an output channel and tool broker of its own, and once every sender of
// that channel is gone prints each queued line followed by "\n" on stdout. Never sets an exit status.
void dispatch_streaming(cli_core::Request request);

// The one-shot "session delete": dispatches "session.delete" and, after "ok" was printed, waits a few
// seconds at most until the deletion it recorded has removed the session's files (or has given up or
// scheduled a retry), so that the files are gone when the process ends.
void dispatch_session_delete(const cli_core::Request& request);

}  // namespace quorvane::cli
