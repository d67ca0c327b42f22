// The "backup." request methods: which conversation turn the following tool calls belong to
// (begin-turn), the turns of a workspace that recorded changes (list-turns), and rolling a workspace
// back to the end of a turn by undoing every later turn (rollback).
//
// The backup session of a workspace lives as long as the process: the security context creates it
// on first use and shares it with every later request and tool call for that workspace.
#pragma once

#include <memory>
#include <string>

#include "cli_core/handler/dispatcher.hpp"
#include "cli_core/protocol.hpp"
#include "tools/backup/backup_manager.hpp"

namespace quorvane::cli_core::handler::backup {

// Routes one "backup." request; any other name answers -1 "unknown backup method: {}". The dispatcher
// calls it only with a security context.
Response handle(Request request, SecurityContext& security);

Response handle_begin_turn(const Request& request, SecurityContext& security);
Response handle_list_turns(const Request& request, SecurityContext& security);
Response handle_rollback(const Request& request, SecurityContext& security);

// The workspace's backup session when this process has one (list-turns never needs a new one).
std::shared_ptr<tools::backup::BackupManager> find_backup(SecurityContext& security, const std::string& workspace);

}  // namespace quorvane::cli_core::handler::backup
