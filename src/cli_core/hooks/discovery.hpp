// Hooks files, their discovery and the trust state of each hook.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli_core/hooks/types.hpp"
#include "config/types.hpp"

namespace quorvane::cli_core::hooks {

// Parses the text of a hooks file; the error is the reader's description.
base::json::Result<HookEventsToml> parse_hooks_file(std::string_view text);

// Reads one hooks file. Missing or not a regular file: nothing, silently. Unreadable or invalid:
// nothing, with one text appended to `errors`.
std::optional<HookEventsToml> load_hooks_file(const std::string& path, std::vector<std::string>& errors);

// "hooks.json" in the parent directory of the configuration file's path ("." when it has none).
std::string user_hooks_path(const std::string& config_path);
std::string resolve_project_hooks_path(const std::string& cwd);

// SHA-256 (lower-case hex) of the compact JSON {"event_name","matcher","handler"}.
std::string compute_hook_hash(HookEventName event, const std::optional<std::string>& matcher,
                              const HookHandlerConfig& handler);

HooksListResult discover_hooks(const std::optional<std::string>& config_path, const std::optional<std::string>& cwd);
std::vector<HookDiscoveryEntry> discover_hook_entries(const std::optional<std::string>& config_path,
                                                      const std::optional<std::string>& cwd);

// Removes the state entries that hold neither `enabled` nor `trusted_hash`.
void cleanup_empty_hook_states(config::AppConfig& config);

}  // namespace quorvane::cli_core::hooks
