#include "cli_core/handler/agent/hook_points.hpp"

namespace quorvane::cli_core::handler::agent {

HookEntries discover_hook_entries(const std::optional<std::string>&, const std::string&) {
  return std::make_shared<const std::vector<HookDiscoveryEntry>>();
}

HookExecutionOutcome run_hooks_for_event(const HookEntries&, HookEventName, const std::optional<std::string>&,
                                         const std::string&, const nlohmann::json&, const HookNotifier&) {
  return {};
}

}  // namespace quorvane::cli_core::handler::agent
