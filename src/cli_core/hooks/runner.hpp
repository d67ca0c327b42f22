// Running the hook commands of one event: sh -c with the JSON payload on stdin, the optional JSON
// answer on stdout, and one started/completed report pair per run.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/cancel.hpp"
#include "base/json_strict.hpp"
#include "cli_core/hooks/types.hpp"

namespace quorvane::cli_core::hooks {

enum class HookOutputEntryKind { Feedback, Warning, Error };

struct HookOutputEntry {
  HookOutputEntryKind kind = HookOutputEntryKind::Feedback;
  std::string text;
};

enum class HookRunStatus { Running, Completed, Failed, Blocked };

struct HookRunSummary {
  std::string id;
  std::string key;
  HookEventName event_name = HookEventName::PreToolUse;
  HookHandlerType handler_type = HookHandlerType::Command;
  std::string source_path;
  HookSource source = HookSource::User;
  std::int64_t display_order = 0;
  HookRunStatus status = HookRunStatus::Running;
  std::optional<std::string> status_message;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> completed_at;
  std::optional<std::int64_t> duration_ms;
  std::vector<HookOutputEntry> entries;
};

// {"run": {...}} with sorted keys; the data of "hook.started" / "hook.completed".
nlohmann::json notification_json(const HookRunSummary& run);

struct HookRuntimeEvent {
  enum class Kind { Started, Completed } kind = Kind::Started;
  HookRunSummary run;
};

// Called synchronously from the run; must not block and must accept concurrent calls.
using HookNotifier = std::function<void(HookRuntimeEvent)>;

struct HookCommandResponse {
  std::optional<bool> continue_;
  std::optional<std::string> reason;
  std::optional<base::json::JsonBox> tool_input;
  std::optional<std::string> system_message;
};

struct HookCommandResult {
  HookCommandResponse response;
  std::vector<HookOutputEntry> entries;
};

struct HookExecutionOutcome {
  bool blocked = false;
  std::optional<std::string> block_reason;
  std::optional<base::json::JsonBox> updated_input;
};

// Output beyond this many bytes per stream is dropped and the kept text is marked as cut.
inline constexpr std::size_t kHookOutputCap = 4u << 20;
inline constexpr const char* kCutMarker = "\n[output truncated]";

// Parses a command's (trimmed) standard output as a response; nothing when it is not one.
std::optional<HookCommandResponse> parse_hook_response(std::string_view text);

// The effective time-out: 10 s when absent, 1 s for 0, at most 300 s.
std::uint64_t effective_timeout_secs(std::optional<std::uint64_t> timeout);

// The failure of a command whose run was cancelled.
inline constexpr const char* kHookCancelled = "hook command cancelled";

// Runs one command (own process group; killed with its group at the time-out, and at once when
// `cancel` fires). A command that exits without reading its whole payload is judged by its exit
// status and output; "failed to write hook payload" is for one that closed its input and goes on
// running.
std::expected<HookCommandResult, std::string> execute_hook_command(const std::string& command,
                                                                   const std::optional<std::string>& cwd,
                                                                   const nlohmann::json& payload,
                                                                   std::optional<std::uint64_t> timeout,
                                                                   const base::CancellationToken& cancel = {});

// Runs the entries of `event` that are enabled, trusted (when they need trust), of the command type
// and matching `target`, in order, stopping after a block. Once `cancel` fires the running command
// is killed (its run reported as failed with `kHookCancelled`) and no further entry runs.
HookExecutionOutcome run_hooks_for_event(const std::vector<HookDiscoveryEntry>& entries, HookEventName event,
                                         const std::optional<std::string>& target,
                                         const std::optional<std::string>& cwd, const nlohmann::json& payload,
                                         const HookNotifier& notifier, const base::CancellationToken& cancel = {});

}  // namespace quorvane::cli_core::hooks
