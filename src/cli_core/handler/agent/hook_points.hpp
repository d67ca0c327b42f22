// The call points of hook commands in an agent run: discovery of the run's hook entries, the run of one
// hook event, and the notifier that reports hook runs as "hook.started" / "hook.completed" lines.
//
// This build discovers no hook entries, so no hook command runs and no event is ever blocked; the
// hooks module replaces these bodies while the agent handler keeps calling them as it does now.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/channel.hpp"

namespace quorvane::cli_core::handler::agent {

enum class HookEventName { PreToolUse, PostToolUse, SessionStart, UserPromptSubmit };

// One discovered hook of the user or the project.
struct HookDiscoveryEntry {};

using HookEntries = std::shared_ptr<const std::vector<HookDiscoveryEntry>>;

// The combined result of one event's hook runs.
struct HookExecutionOutcome {
  bool blocked = false;
  std::optional<std::string> block_reason;
  std::optional<nlohmann::json> updated_input;
};

// Turns hook runs into lines on the output channel, under the agent request's id.
class HookNotifier {
 public:
  HookNotifier(std::optional<std::string> request_id, base::LineSender output)
      : request_id_(std::move(request_id)), output_(std::move(output)) {}
  const std::optional<std::string>& request_id() const { return request_id_; }
  const base::LineSender& output() const { return output_; }

 private:
  std::optional<std::string> request_id_;
  base::LineSender output_;
};

// The hook entries of one run: the user's and the project's (`cwd`) hooks files, trust taken from the
// configuration file (`config_path`, else the default one). Never fails.
HookEntries discover_hook_entries(const std::optional<std::string>& config_path, const std::string& cwd);

// Runs the entries of `event` whose matcher accepts `matcher_target`, each with `payload` on its
// standard input, and reports every run through `notifier`. Never fails.
HookExecutionOutcome run_hooks_for_event(const HookEntries& entries, HookEventName event,
                                         const std::optional<std::string>& matcher_target, const std::string& cwd,
                                         const nlohmann::json& payload, const HookNotifier& notifier);

}  // namespace quorvane::cli_core::handler::agent
