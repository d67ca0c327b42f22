// The command tree of the executable: reads the process arguments and says what to run, without
// running it. Help, version and usage errors come back as finished texts with their exit status; every
// other command comes back as the request it would send.
#pragma once

#include <string>

#include "cli_core/protocol.hpp"

namespace quorvane::cli {

enum class CommandKind {
  Stdio,          // hand the process to the stdio back end
  Dispatch,       // one request through the dispatcher, answer printed (`dispatch`)
  Streaming,      // one agent request, every queued line printed (`dispatch_streaming`)
  SessionDelete,  // "session.delete", then wait for the files to go (`dispatch_session_delete`)
  Finish,         // nothing to run: write `out` and `err` and end with `exit_code`
};

struct ParsedCommand {
  CommandKind kind = CommandKind::Finish;
  // The request for Dispatch, Streaming and SessionDelete: no id, the method, and the params (nullptr
  // for "version" and "ping").
  cli_core::Request request;
  // For Finish: help and version texts go to stdout, usage errors and unreadable files to stderr.
  int exit_code = 0;
  std::string out;
  std::string err;
};

// Parses `argv` (argv[0] is the program name) against the command tree. JSON files named by --file
// are read here, so a file that cannot be read or parsed ends as Finish with status 1 and no request.
ParsedCommand parse_command_line(int argc, const char* const* argv);

}  // namespace quorvane::cli
