// The call points of hook commands in an agent run: discovery of the run's hook entries, the run of one
// hook event, and the notifier that reports hook runs as "hook.started" / "hook.completed" lines.
//
// The records and the runs themselves are the hooks module's; this file binds them to one agent
// request (its shared entry list, its working directory and its output channel).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/cancel.hpp"
#include "base/channel.hpp"
#include "cli_core/hooks/runner.hpp"
#include "cli_core/hooks/types.hpp"

namespace quorvane::cli_core::handler::agent {

using HookEventName = cli_core::hooks::HookEventName;
using HookDiscoveryEntry = cli_core::hooks::HookDiscoveryEntry;
using HookExecutionOutcome = cli_core::hooks::HookExecutionOutcome;
using HookRuntimeEvent = cli_core::hooks::HookRuntimeEvent;

// The run's discovered entries, shared read-only by the session hooks and every tool hook of the run.
using HookEntries = std::shared_ptr<const std::vector<HookDiscoveryEntry>>;

// Turns hook runs into lines on the output channel, under the agent request's id (null without one):
// {"data": {"run": {...}}, "event": "hook.started" | "hook.completed", "id"}. The lines go straight to
// the output channel, not through the run's event forwarder. Callable from several threads at once;
// a call only queues one line and never blocks.
class HookNotifier {
 public:
  HookNotifier(std::optional<std::string> request_id, base::LineSender output)
      : request_id_(std::move(request_id)), output_(std::move(output)) {}
  const std::optional<std::string>& request_id() const { return request_id_; }
  const base::LineSender& output() const { return output_; }

  void operator()(HookRuntimeEvent event) const;

 private:
  std::optional<std::string> request_id_;
  base::LineSender output_;
};

// The line text that `HookNotifier` queues for one event.
std::string hook_event_line(const std::optional<std::string>& request_id, const HookRuntimeEvent& event);

// The hook entries of one run: the user's and the project's (`cwd`) hooks files, trust taken from the
// configuration file (`config_path`, else the default one). Every hook is listed, whatever its status;
// the runs pick the ones that may run. Never fails.
HookEntries discover_hook_entries(const std::optional<std::string>& config_path, const std::string& cwd);

// Runs the enabled, trusted command entries of `event` whose matcher accepts `matcher_target`, in order,
// each with `payload` on its standard input in `cwd`, stopping after the first block; every run is
// reported through `notifier`. Cancelling `cancel` kills the running command and runs no further
// entry. Never fails.
HookExecutionOutcome run_hooks_for_event(const HookEntries& entries, HookEventName event,
                                         const std::optional<std::string>& matcher_target, const std::string& cwd,
                                         const nlohmann::json& payload, const HookNotifier& notifier,
                                         const base::CancellationToken& cancel = {});

}  // namespace quorvane::cli_core::handler::agent
