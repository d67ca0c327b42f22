/*
 * Runs the hook commands that apply to an event and turns what they print into a decision. The
 * walk filters the entries, runs the remaining ones one after another in the given order, and
 * reports each to the notifier before and after. Each command gets the payload as JSON on its
 * stdin; its stdout is read as a response object if it parses as one and is kept as plain text
 * otherwise. A failed command is recorded in its run but never blocks; only a response with
 * "continue": false does, and it ends the walk.
 */
#include "cli_core/hooks/runner.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/hash.hpp"
#include "base/process.hpp"
#include "base/unicode.hpp"

namespace quorvane::cli_core::hooks {

namespace json = base::json;
using json::Doc;
using json::Field;

namespace {

// Wall-clock milliseconds since 1970, never negative: a clock set before the epoch gives 0.
std::int64_t unix_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  if (d.count() < 0) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(ms);
}

// The texts appear in the notification JSON, so changing one changes what its readers see. With no
// default case, a compiler can warn about an enumerator that was added but not handled.
std::string_view kind_text(HookOutputEntryKind k) {
  switch (k) {
    case HookOutputEntryKind::Feedback:
      return "feedback";
    case HookOutputEntryKind::Warning:
      return "warning";
    case HookOutputEntryKind::Error:
      return "error";
  }
  return "";
}

std::string_view status_text(HookRunStatus s) {
  switch (s) {
    case HookRunStatus::Running:
      return "running";
    case HookRunStatus::Completed:
      return "completed";
    case HookRunStatus::Failed:
      return "failed";
    case HookRunStatus::Blocked:
      return "blocked";
  }
  return "";
}

// Lossy UTF-8, trimmed; a capture that hit its cap is marked as cut.
std::string decode(const base::process::Capture& c) {
  // Invalid bytes are replaced before trimming, so both steps work on valid text, and the marker
  // is added last to stay at the very end.
  std::string text(base::unicode::trim(base::unicode::from_utf8_lossy(c.data)));
  if (c.truncated) text += kCutMarker;
  return text;
}

}  // namespace

// Unset optional fields are left out instead of being written as null, while `entries` is always
// there, as an empty array if need be. The whole record sits under the single key "run".
nlohmann::json notification_json(const HookRunSummary& run) {
  nlohmann::json r = nlohmann::json::object();
  r["id"] = run.id;
  r["key"] = run.key;
  r["event_name"] = std::string(event_name_text(run.event_name));
  r["handler_type"] = std::string(handler_type_text(run.handler_type));
  r["source_path"] = run.source_path;
  r["source"] = std::string(source_text(run.source));
  r["display_order"] = run.display_order;
  r["status"] = std::string(status_text(run.status));
  if (run.status_message) r["status_message"] = *run.status_message;
  r["started_at"] = run.started_at;
  if (run.completed_at) r["completed_at"] = *run.completed_at;
  if (run.duration_ms) r["duration_ms"] = *run.duration_ms;
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& e : run.entries) entries.push_back({{"kind", std::string(kind_text(e.kind))}, {"text", e.text}});
  r["entries"] = std::move(entries);
  return nlohmann::json{{"run", std::move(r)}};
}

// All or nothing: text that is not JSON, another kind of value, or one field of the wrong type
// gives nullopt, and the caller then keeps the text as feedback. An object with none of these
// fields, such as {}, is a valid response that asks for nothing.
std::optional<HookCommandResponse> parse_hook_response(std::string_view text) {
  auto doc = json::parse_doc(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  HookCommandResponse r;
  std::optional<json::Json> tool_input;
  auto s =
      json::read_record<Doc>(*doc, {.expected = "struct HookCommandResponse", .allow_array = false},
                             {Field<Doc>("continue", &r.continue_), Field<Doc>("reason", &r.reason),
                              Field<Doc>("toolInput", &tool_input), Field<Doc>("systemMessage", &r.system_message)});
  if (!s) return std::nullopt;
  if (tool_input) r.tool_input = json::JsonBox(std::move(*tool_input));
  return r;
}

// Unset gives 10 seconds; otherwise 0 becomes 1 and 301 becomes 300.
std::uint64_t effective_timeout_secs(std::optional<std::uint64_t> timeout) {
  if (!timeout) return 10;
  return std::clamp<std::uint64_t>(*timeout, 1, 300);
}

// Runs one command to its end. The error text is shown to the user as the run's status message and
// error entry, so each way of failing has its own wording.
std::expected<HookCommandResult, std::string> execute_hook_command(const std::string& command,
                                                                   const std::optional<std::string>& cwd,
                                                                   const nlohmann::json& payload,
                                                                   std::optional<std::uint64_t> timeout,
                                                                   const base::CancellationToken& cancel) {
  base::process::Options opts;
  // As a shell runs the command line, an unknown program is not a spawn failure: the shell starts
  // and exits with 127, which is reported as an exit status.
  opts.argv = {"sh", "-c", command};
  if (cwd) opts.cwd = std::filesystem::path(*cwd);
  std::string text;
  // The strict handler throws on a string that is not valid UTF-8. This happens before anything is
  // started, so there is no process to clean up.
  try {
    text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("failed to serialize hook payload: ") + e.what());
  }
  opts.stdin_data = std::move(text);
  opts.stdout_cap = kHookOutputCap;
  opts.stderr_cap = kHookOutputCap;
  // The deadline covers the payload write as well as the wait; the whole group is killed at once.
  opts.timeout = std::chrono::seconds(effective_timeout_secs(timeout));
  opts.kill_grace = std::chrono::milliseconds(0);
  // Outputs are read to their ends (a background child holding them is waited for up to the
  // time-out), and a payload the command will not take ends the run.
  opts.read_outputs_to_end = true;
  opts.stop_on_stdin_error = true;
  // A cancelled run takes its hook down at once: the group is killed without a grace period.
  auto res = base::process::run(opts, cancel);
  // The order decides which cause is named when several apply. Cancellation goes before a write
  // error or a time-out, and the exit status comes last, since a command that was killed has no
  // useful one.
  if (!res) return std::unexpected("failed to spawn hook command: " + res.error().message);
  if (res->cancelled) return std::unexpected(std::string(kHookCancelled));
  if (res->stdin_error) return std::unexpected("failed to write hook payload: " + *res->stdin_error);
  if (res->timed_out) return std::unexpected(std::string("hook command timed out"));
  // A command ended by a signal has no exit code and is reported as "unknown".
  if (!res->exit_code || *res->exit_code != 0) {
    return std::unexpected("hook command exited with status " +
                           (res->exit_code ? std::to_string(*res->exit_code) : std::string("unknown")));
  }
  HookCommandResult out;
  std::string out_text = decode(res->out);
  std::string err_text = decode(res->err);
  if (!out_text.empty()) {
    // Truncated output is never parsed, as the object may have lost its end; it is shown as
    // feedback with the cut marker. If both outputs are empty, the result has no entries and an
    // empty response, which lets the event proceed.
    auto parsed = res->out.truncated ? std::nullopt : parse_hook_response(out_text);
    if (parsed) {
      out.response = std::move(*parsed);
    } else {
      out.entries.push_back({HookOutputEntryKind::Feedback, out_text});
    }
  }
  if (!err_text.empty()) out.entries.push_back({HookOutputEntryKind::Warning, err_text});
  return out;
}

// Returns what was gathered up to the point where the walk ended, be it the last entry, a block or
// a cancellation.
HookExecutionOutcome run_hooks_for_event(const std::vector<HookDiscoveryEntry>& entries, HookEventName event,
                                         const std::optional<std::string>& target,
                                         const std::optional<std::string>& cwd, const nlohmann::json& payload,
                                         const HookNotifier& notifier, const base::CancellationToken& cancel) {
  HookExecutionOutcome outcome;
  for (const auto& entry : entries) {
    // Cancelling during a command makes that run Failed; this check then stops the walk before the
    // next entry.
    if (cancel.is_cancelled()) return outcome;
    // Entries dropped by these filters leave no trace: no command, no events. Prompt handlers are
    // among them, even though they need no trust.
    if (entry.event_name != event || !entry.enabled) continue;
    if (entry.requires_trust && entry.trust_status != HookTrustStatus::Trusted) continue;
    if (entry.handler_type != HookHandlerType::Command || !entry.matches(target)) continue;

    HookRunSummary run;
    // Taken before the Started notification, so the duration includes the time the notifier takes.
    run.started_at = unix_ms();
    run.id = "hook-" + base::uuid_v4();
    run.key = entry.key;
    run.event_name = event;
    run.handler_type = entry.handler_type;
    run.source_path = entry.source_path;
    run.source = entry.source;
    run.display_order = entry.display_order;
    run.status = HookRunStatus::Running;
    // The configured message is shown while the command runs and stays if it completes; a failure
    // or a block replaces it.
    run.status_message = entry.status_message;
    if (notifier) notifier(HookRuntimeEvent{HookRuntimeEvent::Kind::Started, run});

    auto result = execute_hook_command(entry.handler.command, cwd, payload, entry.handler.timeout, cancel);
    run.completed_at = unix_ms();
    run.duration_ms = *run.completed_at - run.started_at;
    // A failed hook leaves `outcome` untouched, so the walk goes on to the next entry.
    if (!result) {
      run.entries.push_back({HookOutputEntryKind::Error, result.error()});
      run.status = HookRunStatus::Failed;
      run.status_message = result.error();
    } else {
      auto& resp = result->response;
      if (resp.system_message) run.entries.push_back({HookOutputEntryKind::Feedback, *resp.system_message});
      for (auto& e : result->entries) run.entries.push_back(std::move(e));
      // Only an explicit false blocks; an absent or null value means continue. For PostToolUse
      // even false is ignored and the run counts as Completed.
      if (event != HookEventName::PostToolUse && resp.continue_ && !*resp.continue_) {
        outcome.blocked = true;
        outcome.block_reason = resp.reason ? *resp.reason : std::string("blocked by hook");
        run.status = HookRunStatus::Blocked;
        run.status_message = outcome.block_reason;
      } else {
        run.status = HookRunStatus::Completed;
      }
      // The first replacement input wins and later ones are dropped. It is taken from a blocking
      // response too.
      if (!outcome.updated_input && resp.tool_input) outcome.updated_input = std::move(resp.tool_input);
    }
    if (notifier) notifier(HookRuntimeEvent{HookRuntimeEvent::Kind::Completed, std::move(run)});
    // Checked after the notification, so that the blocking run still gets its Completed event.
    if (outcome.blocked) return outcome;
  }
  return outcome;
}

}  // namespace quorvane::cli_core::hooks
