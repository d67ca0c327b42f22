/*
 * Turns an "ask" of the permission policy into one JSON event line and parks the calling thread
 * until another thread delivers the answer, the unheld time runs out or the output is closed.
 * Asker and answerer meet in a PromptState that both own: the asker keeps one reference, the map
 * of pending prompts the other. The request methods at the end read their parameters and pass them
 * to the broker or the policy. authorize_tool_call drives the whole sequence: policy first, then a
 * prompt, then a session grant, and last a fresh look at the file path.
 */
#include "cli_core/handler/permission.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "base/hash.hpp"
#include "base/json_lenient.hpp"
#include "base/json_strict.hpp"
#include "cli_core/handler/security_context.hpp"
#include "tools/policy/subject.hpp"

namespace quorvane::cli_core::handler {

namespace json = base::json;
using Clock = std::chrono::steady_clock;

// The shared state of one waiting prompt: its one-shot answer and its hold switch.
struct PermissionBroker::PromptState {
  // Guards the other fields. Code that needs pending_mutex_ as well takes that one first and this
  // one second, as set_hold does; the reverse order could deadlock.
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<PermissionResponseData> answer;
  bool senders_gone = false;  // the pending entry (answer and hold senders) was dropped
  bool listening = true;      // the prompt still waits and watches its hold switch
  bool held = false;
  // Goes up by one on each accepted hold update, even if `held` keeps its value, so the waiter
  // sees a change that came and went between two wake-ups.
  std::uint64_t hold_version = 0;
};

PermissionBroker::PendingPermission::~PendingPermission() {
  {
    // The flag is set under the mutex, so it cannot slip in between the waiter's test of its
    // condition and its going to sleep; without that the wake-up could be lost.
    std::lock_guard lock(state->mutex);
    state->senders_gone = true;
  }
  state->cv.notify_all();
}

// Absent optionals are written as an explicit null, so the object has the same eleven keys for
// each prompt and the reader need not test for missing ones.
nlohmann::json to_json(const PermissionRequestData& d) {
  auto opt = [](const auto& v) -> nlohmann::json {
    if (v) return nlohmann::json(*v);
    return nullptr;
  };
  return nlohmann::json{
      {"request_id", d.request_id},
      {"tool", d.tool},
      {"params", d.params},
      {"reason", d.reason},
      {"dangerous", d.dangerous},
      {"countdown_seconds", opt(d.countdown_seconds)},
      {"allow_session_scope", d.allow_session_scope},
      {"session_id", opt(d.session_id)},
      {"request_count_for_session", d.request_count_for_session},
      {"grant_subject", opt(d.grant_subject)},
      {"grant_pattern", opt(d.grant_pattern)},
  };
}

bool parse_decision(std::string_view decision) {
  if (decision == "allow") return true;
  if (decision == "deny") return false;
  spdlog::warn("unknown permission decision, defaulting to deny decision={}", decision);
  return false;
}

PermissionBroker::PermissionBroker(base::LineSender output, std::chrono::milliseconds timeout)
    : output_(std::move(output)), timeout_(timeout) {}

void PermissionBroker::remove(const std::string& request_id) {
  // Declared outside the locked block so that the entry is destroyed after pending_mutex_ is
  // released. Its destructor locks the prompt's mutex and wakes the waiter, which need not happen
  // while the map is blocked. An id that is already gone is ignored.
  std::unique_ptr<PendingPermission> entry;
  {
    std::unique_lock lock(pending_mutex_);
    auto it = pending_.find(request_id);
    if (it == pending_.end()) return;
    entry = std::move(it->second);
    pending_.erase(it);
  }
}

std::size_t PermissionBroker::pending_count() const {
  std::shared_lock lock(pending_mutex_);
  return pending_.size();
}

PermissionOutcome PermissionBroker::request_permission(std::string tool, nlohmann::json params, std::string reason,
                                                       std::optional<std::uint64_t> countdown_seconds, bool dangerous,
                                                       bool allow_session_scope,
                                                       std::optional<std::string> session_id) {
  const std::string request_id = "perm-" + base::uuid_v4();
  auto state = std::make_shared<PromptState>();
  {
    // The entry goes into the map before the line is sent. The other way round, a quick answer
    // could arrive first, find no such id and be lost, leaving the prompt to run into its
    // time-out.
    std::unique_lock lock(pending_mutex_);
    pending_[request_id] = std::make_unique<PendingPermission>(state);
  }
  // The prompt ends on every way out: it no longer listens to its hold switch.
  struct StopListening {
    PromptState& s;
    ~StopListening() {
      // `state` is declared earlier and so outlives this guard, while the waiting loop's lock is
      // declared later and is released first; the mutex is therefore free when it is taken here.
      std::lock_guard lock(s.mutex);
      s.listening = false;
    }
  } stop_listening{*state};

  // Must be worked out before `params` is moved into the event data below.
  std::string subject = tools::policy::permission_prompt_subject(tool, params);
  std::uint32_t count = 0;
  {
    std::unique_lock lock(counts_mutex_);
    // The count belongs to the pair of session and subject, and calls without a session share a
    // key of their own. Two prompts for "read" in session "s" carry 1 and 2, while one for "read"
    // without a session starts at 1. The key copies `subject`, which is still needed below.
    count = ++request_counts_[{session_id, subject}];
  }

  PermissionRequestData data;
  data.request_id = request_id;
  data.tool = tool;
  data.params = std::move(params);
  data.reason = std::move(reason);
  data.dangerous = dangerous;
  data.countdown_seconds = countdown_seconds;
  data.allow_session_scope = allow_session_scope;
  data.session_id = session_id;
  data.request_count_for_session = count;
  // The subject is offered only where a session grant is possible; otherwise the line carries
  // null. grant_pattern is not filled in here, so it is null as well.
  if (allow_session_scope) data.grant_subject = std::move(subject);

  // The request id appears twice, in the envelope as "id" and inside the data as "request_id"; an
  // answer refers to the prompt by this id.
  std::string line = "{\"data\":" + json::dump_compact(to_json(data)) +
                     ",\"event\":\"permission_request\",\"id\":" + json::dump_compact(nlohmann::json(request_id)) + "}";
  // With the output closed nobody can see the prompt, so it is denied at once instead of blocking
  // for the whole time-out. The entry was already registered and has to be taken out again.
  if (!output_.send(std::move(line))) {
    spdlog::warn("failed to emit permission_request event: {}", "channel closed");
    remove(request_id);
    return {};
  }
  spdlog::debug("permission_request emitted, waiting for response request_id={} tool={}", request_id, tool);

  // Whole seconds, for the log text only: a time-out of 150 ms is logged as 0s.
  const auto timeout_secs = std::chrono::duration_cast<std::chrono::seconds>(timeout_).count();
  // Call this with the prompt's mutex released: remove() destroys the entry, whose destructor
  // locks that same mutex, and the thread would block itself.
  auto timed_out = [&] {
    spdlog::warn("permission request timed out after {}s — denying request_id={}", timeout_secs, request_id);
    remove(request_id);
    return PermissionOutcome{};
  };

  // The unheld time still to run. It shrinks only by the stretches waited below, not by time spent
  // on hold.
  auto left = std::chrono::duration_cast<Clock::duration>(timeout_);
  bool watching = true;
  std::unique_lock lock(state->mutex);
  for (;;) {
    // The answer is tested before anything else. resolve() stores it and then drops the entry, so
    // both flags may be set when the prompt wakes, and testing senders_gone first would turn an
    // allow into a denial. Coming before the hold test, it also ends a held prompt at once.
    if (state->answer) {
      PermissionResponseData answer = std::move(*state->answer);
      state->answer.reset();
      lock.unlock();
      spdlog::debug("permission response received request_id={} decision={} scope={}", request_id, answer.decision,
                    answer.scope.value_or(""));
      return {parse_decision(answer.decision), std::move(answer.scope)};
    }
    if (state->senders_gone) {
      // The entry went away without an answer.
      lock.unlock();
      spdlog::warn("permission channel closed unexpectedly request_id={}", request_id);
      return {};
    }
    if (watching && state->held) {
      // Held: no time runs down until the switch changes or loses its sender.
      std::uint64_t seen = state->hold_version;
      state->cv.wait(lock, [&] { return state->hold_version != seen || state->senders_gone || state->answer; });
      continue;
    }
    // Tested after the hold, so a prompt held just as its time reaches zero goes on waiting and
    // ends when it is released.
    if (left <= Clock::duration::zero()) {
      lock.unlock();
      return timed_out();
    }
    // A steady clock, so changing the system time neither shortens nor prolongs the wait.
    const auto start = Clock::now();
    const std::uint64_t seen = state->hold_version;
    // A hold update ends this wait early so that the time used so far can be charged before the
    // loop goes round and pauses.
    state->cv.wait_until(lock, start + left, [&] {
      return state->answer || state->senders_gone || (watching && state->hold_version != seen);
    });
    if (state->answer || state->senders_gone) continue;
    // With a time-out of 60 s and a hold after 20 s, 40 s remain; they are still 40 s after five
    // minutes on hold and start running again on release.
    left -= Clock::now() - start;
    if (left < Clock::duration::zero()) left = Clock::duration::zero();
  }
}

bool PermissionBroker::resolve(PermissionResponseData answer) {
  std::unique_ptr<PendingPermission> entry;
  {
    // Finding and erasing happen under one exclusive lock, so of two answers to the same id just
    // one gets the entry and the other returns false.
    std::unique_lock lock(pending_mutex_);
    auto it = pending_.find(answer.request_id);
    if (it != pending_.end()) {
      entry = std::move(it->second);
      pending_.erase(it);
    }
  }
  if (!entry) {
    spdlog::warn("no pending permission request found (may have timed out) request_id={}", answer.request_id);
    return false;
  }
  {
    std::lock_guard lock(entry->state->mutex);
    // A prompt that no longer listens drops the answer.
    if (entry->state->listening) entry->state->answer = std::move(answer);
  }
  entry->state->cv.notify_all();
  return true;  // dropping the entry drops its senders
}

bool PermissionBroker::set_hold(const std::string& request_id, bool held) {
  // Held to the end of the method: it keeps the entry in the map, and with it the state that `s`
  // refers to. A shared lock is enough because the map is not changed and the state has its own
  // mutex.
  std::shared_lock lock(pending_mutex_);
  auto it = pending_.find(request_id);
  if (it == pending_.end()) {
    spdlog::warn("no pending permission request found for hold update request_id={} held={}", request_id, held);
    return false;
  }
  PromptState& s = *it->second->state;
  bool listening = false;
  {
    std::lock_guard g(s.mutex);
    listening = s.listening;
    if (listening) {
      s.held = held;
      ++s.hold_version;
    }
  }
  s.cv.notify_all();
  return listening;
}

// ---- The permission methods -----------------------------------------------------------------------

namespace permission {

namespace {

// Used after the security check in each method, so a request that lacks both is told about the
// security context.
Response missing_params(const Request& request) { return Response::err(request.id, kErrorParams, "missing params"); }

}  // namespace

Response handle_respond(const Request& request, const std::shared_ptr<SecurityContext>& security) {
  if (!security) return Response::err(request.id, kErrorFailed, "permission broker not available");
  if (!request.params) return missing_params(request);
  PermissionResponseData data;
  // Parameters may come as an object or as an array. In an array the values are matched by
  // position, so the order of this field list is part of the protocol.
  auto read = json::read_record<json::Json>(
      *request.params, {.expected = "struct PermissionResponseData"},
      {{"request_id", &data.request_id}, {"decision", &data.decision}, {"scope", &data.scope}});
  if (!read) return Response::err(request.id, kErrorParams, "invalid permission response: " + read.error().message);
  // Reduced to the two known words before the broker sees it; "ALLOW" or "maybe" becomes "deny".
  data.decision = parse_decision(data.decision) ? "allow" : "deny";
  // An unknown scope is dropped without rejecting the answer: "allow" with "forever" still allows
  // this call but grants nothing beyond it.
  if (data.scope && *data.scope != "once" && *data.scope != "session") data.scope.reset();
  // An id that no longer waits is an ordinary result with "resolved": false, not an error.
  bool resolved = security->broker->resolve(std::move(data));
  return Response::ok(request.id, nlohmann::json{{"resolved", resolved}});
}

Response handle_set_hold(const Request& request, const std::shared_ptr<SecurityContext>& security) {
  if (!security) return Response::err(request.id, kErrorFailed, "permission broker not available");
  if (!request.params) return missing_params(request);
  std::string request_id;
  bool held = false;
  auto read = json::read_record<json::Json>(*request.params, {.expected = "struct Params"},
                                            {{"request_id", &request_id}, {"held", &held}});
  if (!read) return Response::err(request.id, kErrorParams, "invalid permission hold params: " + read.error().message);
  bool updated = security->broker->set_hold(request_id, held);
  return Response::ok(request.id, nlohmann::json{{"updated", updated}});
}

Response handle_set_yolo_mode(const Request& request, const std::shared_ptr<SecurityContext>& security) {
  if (!security) return Response::err(request.id, kErrorFailed, "security context not available");
  if (!request.params) return missing_params(request);
  std::string session_id;
  bool enabled = false;
  auto read = json::read_record<json::Json>(*request.params, {.expected = "struct Params"},
                                            {{"session_id", &session_id}, {"enabled", &enabled}});
  if (!read) return Response::err(request.id, kErrorParams, "invalid params: " + read.error().message);
  security->policy->set_yolo_mode(session_id, enabled);
  return Response::ok(request.id, nlohmann::json{{"enabled", enabled}});
}

Response handle_grant_session(const Request& request, const std::shared_ptr<SecurityContext>& security) {
  if (!security) return Response::err(request.id, kErrorFailed, "security context not available");
  if (!request.params) return missing_params(request);
  std::string session_id, subject, pattern;
  auto read =
      json::read_record<json::Json>(*request.params, {.expected = "struct Params"},
                                    {{"session_id", &session_id}, {"subject", &subject}, {"pattern", &pattern}});
  if (!read) return Response::err(request.id, kErrorParams, "invalid params: " + read.error().message);
  // The decision is fixed to Allow; the request chooses only session, subject and pattern.
  security->policy->grant_session(session_id, std::move(subject), std::move(pattern),
                                  tools::policy::PolicyDecision::Allow);
  return Response::ok(request.id, nlohmann::json{{"granted", true}});
}

Response handle_get_yolo_mode(const Request& request, const std::shared_ptr<SecurityContext>& security) {
  if (!security) return Response::err(request.id, kErrorFailed, "security context not available");
  if (!request.params) return missing_params(request);
  std::string session_id;
  auto read =
      json::read_record<json::Json>(*request.params, {.expected = "struct Params"}, {{"session_id", &session_id}});
  if (!read) return Response::err(request.id, kErrorParams, "invalid params: " + read.error().message);
  return Response::ok(request.id, nlohmann::json{{"enabled", security->policy->is_yolo_mode(session_id)}});
}

bool should_auto_allow_cloud_tool(RuntimeProfile profile, std::string_view tool_name, const nlohmann::json& params) {
  if (profile != RuntimeProfile::Cloud || tool_name != "run_process") return false;
  const std::string* mode = base::lenient::string(params, "mode");
  // No mode counts as direct, while {"mode":"terminal"} does not and leads to the usual prompt.
  return mode == nullptr || *mode == "direct";
}

std::optional<std::string> authorize_tool_call(const SecurityContext& security, RuntimeProfile profile,
                                               const ToolCall& call) {
  using tools::policy::PolicyDecision;
  const std::string& name = call.name;
  const nlohmann::json& params = call.params;
  std::optional<std::filesystem::path> workspace_path;
  if (call.workspace) workspace_path = std::filesystem::path(*call.workspace);
  // The file the call reaches, as judged (links followed to the end).
  const auto judged_path = tools::policy::extract_file_path(name, params, call.cwd);
  PolicyDecision decision =
      security.policy->evaluate_for_session(name, params, call.session_id, workspace_path, call.cwd);
  const std::string& reason = decision.reason;
  switch (decision.decision) {
    case PolicyDecision::Allow:
      break;
    case PolicyDecision::Deny:
      return "Permission denied: " + reason;
    case PolicyDecision::Ask:
    case PolicyDecision::AskDangerous: {
      const bool dangerous = decision.decision == PolicyDecision::AskDangerous;
      // Only a plain Ask can be skipped this way; a dangerous call is prompted in the cloud
      // profile too.
      if (!dangerous && should_auto_allow_cloud_tool(profile, name, params)) {
        spdlog::info("cloud profile auto-approved tool.execute tool={}", name);
        break;
      }
      // The 10 is merely sent along for display. The broker does not count it down and waits by
      // its own time-out.
      auto outcome = security.broker->request_permission(name, params, reason,
                                                         dangerous ? std::optional<std::uint64_t>(10) : std::nullopt,
                                                         dangerous, !dangerous, call.session_id);
      // A denial, a time-out and a closed output look the same to the caller: each is refused with
      // the policy's reason for asking.
      if (!outcome.allowed) return "Permission denied: " + reason;
      // The scope is checked against `dangerous` again because it comes from the front end, which
      // could send "session" although it was not offered.
      if (!dangerous && outcome.scope == "session") {
        security.policy->grant_session(
            call.session_id, tools::policy::PolicyEngine::session_grant_subject(name, params),
            tools::policy::PolicyEngine::session_grant_pattern(name, params, call.cwd), PolicyDecision::Allow);
      }
      break;
    }
  }
  // A link changed while the call waited (for an answer to its prompt, say) would send the file
  // elsewhere than judged: the new destination is judged again and must be allowed outright.
  if (judged_path && tools::policy::extract_file_path(name, params, call.cwd) != judged_path) {
    // Say a link led to /w/a when judged and leads to /etc/b after the answer: the paths differ
    // and the policy decides anew. An Ask refuses here as well, since no second prompt is made.
    PolicyDecision again =
        security.policy->evaluate_for_session(name, params, call.session_id, workspace_path, call.cwd);
    if (again.decision != PolicyDecision::Allow) return "Permission denied: " + again.reason;
  }
  return std::nullopt;
}

}  // namespace permission

}  // namespace quorvane::cli_core::handler
