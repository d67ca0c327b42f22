// The "backup." request methods: which conversation turn the following tool calls belong to
// (begin-turn), the turns of a workspace that recorded changes (list-turns), and rolling a workspace
// back to the end of a turn by undoing every later turn (rollback).
//
// The checkpoint session of a workspace lives as long as the process: it is created on first use and
// shared by every later request and tool call for that workspace.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "cli_core/handler/mod.hpp"
#include "cli_core/protocol.hpp"
#include "tools/backup/backup_manager.hpp"

namespace quorvane::cli_core::handler::rollback {

// Routes one "backup." request; any other name answers -1 "unknown backup method: {}". The dispatcher
// calls it only with a security context.
Response handle(Request request, SecurityContext& security);

Response handle_begin_turn(const Request& request, SecurityContext& security);
Response handle_list_turns(const Request& request, SecurityContext& security);
Response handle_rollback(const Request& request, SecurityContext& security);

// The workspace's checkpoint session, created with `BackupManager::create_session` on first use;
// nothing (after logging "failed to create backup session: {}") when it cannot be created.
std::shared_ptr<tools::backup::BackupManager> ensure_backup(SecurityContext& security,
                                                            const std::filesystem::path& workspace);
// The workspace's checkpoint session when one was created, without creating one.
std::shared_ptr<tools::backup::BackupManager> find_backup(SecurityContext& security,
                                                          const std::filesystem::path& workspace);

// The key under which a workspace's session is kept: its path components, so that repeated and trailing
// separators make no difference; nothing is resolved against the file system.
std::string workspace_key(const std::filesystem::path& workspace);

}  // namespace quorvane::cli_core::handler::rollback
