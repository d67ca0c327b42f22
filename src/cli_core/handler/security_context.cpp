/*
 * Builds the state that requests share and hands out one backup session per workspace.
 * SecurityContext::create wires up the policy engine, the permission broker and the session map.
 * BackupSessions turns a workspace text into a key with key_of and looks it up under mutex_:
 * lookups share the lock, creating a session takes it exclusively.
 */
#include "cli_core/handler/security_context.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <string>

#include "base/fs.hpp"

namespace quorvane::cli_core::handler {

// ---- The security context -------------------------------------------------------------------------

BackupSessions::BackupSessions(Creator create) : create_(std::move(create)) {
  if (!create_) {
    create_ = [](const std::filesystem::path& workspace) {
      return tools::backup::BackupManager::create_session(workspace);
    };
  }
}

// Copies the components one by one: "/w//a/./b/" gives "/w/a/b", "./x" stays "./x", and an empty
// text gives an empty key.
std::string BackupSessions::key_of(std::string_view workspace) {
  std::string key;
  std::size_t i = 0;
  if (workspace.starts_with('/')) key = "/";
  bool first = true;
  while (i < workspace.size()) {
    while (i < workspace.size() && workspace[i] == '/') ++i;
    std::size_t j = i;
    while (j < workspace.size() && workspace[j] != '/') ++j;
    if (j > i) {
      std::string_view part = workspace.substr(i, j - i);
      // "." counts only as the first component of a relative path.
      if (part != "." || (first && key.empty())) {
        if (!key.empty() && key != "/") key += '/';
        key += part;
      }
      first = false;
    }
    i = j;
  }
  return key;
}

std::shared_ptr<tools::backup::BackupManager> BackupSessions::find(std::string_view workspace) const {
  const std::string key = key_of(workspace);
  std::shared_lock lock(mutex_);
  auto it = sessions_.find(key);
  return it == sessions_.end() ? nullptr : it->second;
}

std::shared_ptr<tools::backup::BackupManager> BackupSessions::ensure(std::string_view workspace) {
  const std::string key = key_of(workspace);
  {
    std::shared_lock lock(mutex_);
    if (auto it = sessions_.find(key); it != sessions_.end()) return it->second;
  }
  std::unique_lock lock(mutex_);
  // The shared lock was released before the exclusive one was taken, so another thread may have
  // added the session in between.
  if (auto it = sessions_.find(key); it != sessions_.end()) return it->second;
  // Runs under the exclusive lock, so other callers wait meanwhile. It gets the text as given, not
  // the key.
  auto created = create_(std::filesystem::path(std::string(workspace)));
  if (!created) {
    spdlog::warn("failed to create backup session: {}", created.error().message);
    return nullptr;
  }
  sessions_.emplace(key, *created);
  return *created;
}

std::shared_ptr<SecurityContext> SecurityContext::create(base::LineSender output) {
  auto context = std::make_shared<SecurityContext>();
  context->policy = std::make_shared<tools::policy::PolicyEngine>();
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  // Test seam: black-box tests shorten the prompt time-out instead of waiting a minute.
  if (auto ms = base::fs::env_var("QUORVANE_TEST_PERMISSION_TIMEOUT_MS")) {
    // Text without a leading number, or one out of range, makes stoll throw; the 60 seconds then
    // stay.
    try {
      timeout = std::chrono::milliseconds(std::stoll(*ms));
    } catch (const std::exception&) {
    }
  }
  context->broker = std::make_shared<PermissionBroker>(std::move(output), timeout);
  context->backups = std::make_shared<BackupSessions>();
  return context;
}

}  // namespace quorvane::cli_core::handler
