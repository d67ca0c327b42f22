// The state that the stdio process keeps across requests for permissions and backups.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/channel.hpp"
#include "cli_core/handler/permission.hpp"
#include "tools/backup/backup_manager.hpp"
#include "tools/policy/engine.hpp"

namespace quorvane::cli_core::handler {

// One backup session per workspace directory, created on first use.
class BackupSessions {
 public:
  using Creator = std::function<std::expected<std::shared_ptr<tools::backup::BackupManager>, tools::backup::IoError>(
      const std::filesystem::path& workspace)>;

  // `create` makes a new session for a workspace (by default in the per-user backup store).
  explicit BackupSessions(Creator create = {});

  // The workspace's session, created on first use; none (after a warning) when it cannot be created,
  // in which case the next call tries again. Concurrent first calls create exactly one session.
  std::shared_ptr<tools::backup::BackupManager> ensure(std::string_view workspace);

  // The workspace's session when one exists; never creates one.
  std::shared_ptr<tools::backup::BackupManager> find(std::string_view workspace) const;

  // The map key of a workspace text: its components, so that "/w", "/w/" and "/w/./" are one key while
  // "..", links and letter case are kept as written.
  static std::string key_of(std::string_view workspace);

 private:
  Creator create_;
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::shared_ptr<tools::backup::BackupManager>> sessions_;
};

// The policy engine, the permission broker and the per-workspace backup sessions; copies share
// all three. Handed to every plain request of a stdio session; one-shot commands have none.
struct SecurityContext {
  std::shared_ptr<tools::policy::PolicyEngine> policy;
  std::shared_ptr<PermissionBroker> broker;
  std::shared_ptr<BackupSessions> backups;

  // A new context whose broker writes its prompt lines through `output`.
  static std::shared_ptr<SecurityContext> create(base::LineSender output);

  std::shared_ptr<tools::backup::BackupManager> ensure_backup(std::string_view workspace) const {
    return backups->ensure(workspace);
  }
};

}  // namespace quorvane::cli_core::handler
