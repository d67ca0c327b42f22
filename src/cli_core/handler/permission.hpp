// Permission prompts of direct tool calls: the broker that emits "permission_request" lines and waits
// for the front end's answer, and the five "permission." request methods.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/channel.hpp"
#include "cli_core/handler/profile.hpp"
#include "cli_core/protocol.hpp"

namespace quorvane::cli_core::handler {

struct SecurityContext;

// The data of one "permission_request" event line.
struct PermissionRequestData {
  std::string request_id;
  std::string tool;
  nlohmann::json params;
  std::string reason;
  bool dangerous = false;
  std::optional<std::uint64_t> countdown_seconds;
  bool allow_session_scope = false;
  std::optional<std::string> session_id;
  std::uint32_t request_count_for_session = 0;
  std::optional<std::string> grant_subject;
  std::optional<std::string> grant_pattern;
};

nlohmann::json to_json(const PermissionRequestData& data);

// The front end's answer to a prompt.
struct PermissionResponseData {
  std::string request_id;
  std::string decision;
  std::optional<std::string> scope;
};

// How one prompt ended.
struct PermissionOutcome {
  bool allowed = false;
  std::optional<std::string> scope;  // the answer's scope; none when the prompt was not answered
};

// "allow" is allowed, "deny" denied; any other text is denied after a warning.
bool parse_decision(std::string_view decision);

// The process's prompts. Thread-safe; shared by every request thread. No lock is held while a prompt
// waits.
class PermissionBroker {
 public:
  // `timeout` is how long an unheld prompt waits for its answer.
  explicit PermissionBroker(base::LineSender output, std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // Emits one prompt line and waits for its end: an answer, 60 seconds of unheld time, or a closed
  // channel. Blocks the calling thread.
  PermissionOutcome request_permission(std::string tool, nlohmann::json params, std::string reason,
                                       std::optional<std::uint64_t> countdown_seconds, bool dangerous,
                                       bool allow_session_scope, std::optional<std::string> session_id);

  // Hands the answer to the waiting prompt; false when no prompt of that id waits.
  bool resolve(PermissionResponseData answer);
  // Pauses (true) or resumes (false) a waiting prompt's time-out; false when no prompt of that id waits.
  bool set_hold(const std::string& request_id, bool held);

  // Number of prompts waiting (for tests).
  std::size_t pending_count() const;

  struct PromptState;

 private:
  // The sending sides of a waiting prompt: dropping it tells the prompt that its answer and hold
  // senders are gone.
  struct PendingPermission {
    explicit PendingPermission(std::shared_ptr<PromptState> s) : state(std::move(s)) {}
    PendingPermission(const PendingPermission&) = delete;
    PendingPermission& operator=(const PendingPermission&) = delete;
    ~PendingPermission();
    std::shared_ptr<PromptState> state;
  };

  void remove(const std::string& request_id);

  base::LineSender output_;
  std::chrono::milliseconds timeout_;
  mutable std::shared_mutex pending_mutex_;
  std::unordered_map<std::string, std::unique_ptr<PendingPermission>> pending_;
  std::shared_mutex counts_mutex_;
  std::map<std::pair<std::optional<std::string>, std::string>, std::uint32_t> request_counts_;
};

namespace permission {

// The five permission methods. `security` may be null (one-shot commands): then they answer -3.
Response handle_respond(const Request& request, const std::shared_ptr<SecurityContext>& security);
Response handle_set_hold(const Request& request, const std::shared_ptr<SecurityContext>& security);
Response handle_set_yolo_mode(const Request& request, const std::shared_ptr<SecurityContext>& security);
Response handle_grant_session(const Request& request, const std::shared_ptr<SecurityContext>& security);
Response handle_get_yolo_mode(const Request& request, const std::shared_ptr<SecurityContext>& security);

// Cloud profile, run_process in direct mode: an Ask of the policy runs without a prompt.
bool should_auto_allow_cloud_tool(RuntimeProfile profile, std::string_view tool_name, const nlohmann::json& params);

// One direct tool call as the permission sequence sees it.
struct ToolCall {
  const std::string& name;
  const nlohmann::json& params;
  const std::optional<std::string>& session_id;
  const std::optional<std::string>& workspace;
  const std::string& cwd;
};

// The permission sequence of a direct tool call (tool.execute): the policy's decision for the session;
// Deny refuses; Ask prompts the front end (no prompt for `should_auto_allow_cloud_tool`), AskDangerous
// prompts with a 10-second countdown and no session scope; an allow answered for the "session" scope
// grants the call's subject for the rest of the session. A file link changed while the call waited is
// judged again and must then be allowed outright. Returns the refusal text ("Permission denied: {reason}")
// or nothing when the call may run. Blocks while a prompt waits.
std::optional<std::string> authorize_tool_call(const SecurityContext& security, RuntimeProfile profile,
                                               const ToolCall& call);

}  // namespace permission

}  // namespace quorvane::cli_core::handler
