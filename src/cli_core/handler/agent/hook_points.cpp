/*
 * Binds the hook runner to one agent request. Discovery yields a shared read-only list of entries,
 * an event run walks that list, and the notifier handed to the runner turns its reports into lines
 * on the request's output channel.
 */
#include "cli_core/handler/agent/hook_points.hpp"

#include <functional>

#include <nlohmann/json.hpp>

#include "base/unicode.hpp"
#include "cli_core/handler/agent/events.hpp"
#include "cli_core/hooks/discovery.hpp"

namespace quorvane::cli_core::handler::agent {

// Any kind other than Started is named "hook.completed", so a further kind needs its own case
// here.
std::string hook_event_line(const std::optional<std::string>& request_id, const HookRuntimeEvent& event) {
  const char* name = event.kind == HookRuntimeEvent::Kind::Started ? "hook.started" : "hook.completed";
  return line_text(make_event_line(request_id, name, cli_core::hooks::notification_json(event.run)));
}

void HookNotifier::operator()(HookRuntimeEvent event) const { output_.send(hook_event_line(request_id_, event)); }

HookEntries discover_hook_entries(const std::optional<std::string>& config_path, const std::string& cwd) {
  // Hook keys and the project file's path are texts: a working directory that is not UTF-8 is read lossily.
  const std::string cwd_text = base::unicode::from_utf8_lossy(cwd);
  return std::make_shared<const std::vector<HookDiscoveryEntry>>(
      cli_core::hooks::discover_hook_entries(config_path, cwd_text));
}

HookExecutionOutcome run_hooks_for_event(const HookEntries& entries, HookEventName event,
                                         const std::optional<std::string>& matcher_target, const std::string& cwd,
                                         const nlohmann::json& payload, const HookNotifier& notifier,
                                         const base::CancellationToken& cancel) {
  // A null list counts as an empty one: the outcome is the default one and no line is sent.
  if (!entries || entries->empty()) return {};
  // The runner gets a reference to the notifier, not a copy, so the notifier must outlive the run.
  return cli_core::hooks::run_hooks_for_event(*entries, event, matcher_target, cwd, payload, std::cref(notifier),
                                              cancel);
}

}  // namespace quorvane::cli_core::handler::agent
