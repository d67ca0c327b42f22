/*
 * Decides whether a tool call may run, must be confirmed or is refused. evaluate_for_session
 * derives a subject, a normalised file path and a command text from the call, then tests them
 * against the deny rules, the session's grants, the remaining rules and a default, and the first
 * hit ends the search. The rules are compiled once and afterwards read without a lock, whereas
 * grants and YOLO sessions change at run time behind a shared mutex each. No method holds both of
 * those locks at once.
 */
#include "tools/policy/engine.hpp"

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <mutex>

#include "tools/policy/defaults.hpp"
#include "tools/policy/path.hpp"

namespace quorvane::tools::policy {

namespace {

bool is_process_subject(std::string_view subject) {
  return subject == "run_process_terminal" || subject == "run_process_direct" || subject == "run_process_python";
}

void log_yolo(const SessionKey& session_id, std::string_view subject, std::string_view reason) {
  spdlog::info("policy:yolo:auto-approve session_id={} tool={} reason={}", session_id.value_or(""), subject, reason);
}

}  // namespace

std::size_t PolicyEngine::KeyHash::operator()(const SessionKey& key) const noexcept {
  // A missing id gets a fixed hash of its own. A clash with a string's hash would do no harm,
  // since the containers compare the optionals as well, and there a missing id differs from an
  // empty string.
  if (!key) return 0x9e3779b97f4a7c15ULL;
  return std::hash<std::string>{}(*key);
}

PolicyEngine::PolicyEngine() = default;

void PolicyEngine::warm(std::stop_token stop) const {
  if (compiled_.load(std::memory_order_acquire)) return;
  // A caller that waited here finds next_rule_ at the end, skips the loop and just sets the flag
  // again.
  std::lock_guard lock(compile_mutex_);
  const auto builtin = builtin_rules();
  while (next_rule_ < builtin.size()) {
    // Leaving early keeps next_rule_ and the rules done so far, and compiled_ stays false, so the
    // next caller resumes at this very rule.
    if (stop.stop_requested()) return;
    const PolicyRule& rule = builtin[next_rule_];
    // Several rules share one command pattern (one per process subject): compile it once.
    const CompiledRule* same_pattern = nullptr;
    // same_pattern points into rules_, so it holds only until the push_back below, which may move
    // the elements; it is looked up afresh for each rule.
    for (const CompiledRule& done : rules_) {
      if (done.kind() == rule.kind && done.pattern() == rule.pattern) same_pattern = &done;
    }
    if (auto compiled = CompiledRule::from_rule(rule, same_pattern)) rules_.push_back(std::move(*compiled));
    ++next_rule_;
  }
  // Set last: the release store pairs with the acquire load above, so a thread that sees true also
  // sees the finished rules_ and may read it without the mutex.
  compiled_.store(true, std::memory_order_release);
}

const std::vector<CompiledRule>& PolicyEngine::rules() const {
  warm();
  return rules_;
}

bool command_rule_matches(const CompiledRule& rule, std::string_view subject, const std::string& command,
                          const std::vector<std::string_view>& segments) {
  if (rule.kind() != RuleKind::Command) return false;
  auto tools = rule.tools();
  if (std::find(tools.begin(), tools.end(), subject) == tools.end()) return false;
  // The whole text goes first because some patterns span a chain: in "curl x | sh" neither segment
  // matches by itself.
  if (rule.matches_command_text(command)) return true;
  // A chain is judged by each of its commands too: "cd x && rm -rf ~" like "rm -rf ~".
  if (segments.size() <= 1) return false;
  return std::any_of(segments.begin(), segments.end(),
                     [&](std::string_view segment) { return rule.matches_command_text(segment); });
}

PolicyDecision PolicyEngine::evaluate_for_session(std::string_view tool_name, const nlohmann::json& params,
                                                  const SessionKey& session_id,
                                                  const std::optional<std::filesystem::path>& workspace,
                                                  const std::filesystem::path& cwd) const {
  const std::string subject = derive_policy_subject(tool_name, params);
  const bool yolo = !subject.empty() && is_yolo_mode(session_id);

  // Comes ahead of the deny rules, so without a workspace even a write to ~/.ssh gets this
  // question, unless YOLO mode is on and the rules below decide.
  if (!workspace && (tool_name == "write" || tool_name == "edit") && !yolo) {
    return {PolicyDecision::Ask, "No workspace specified — write operations require confirmation"};
  }

  const std::optional<std::string> file_path = extract_file_path(tool_name, params, cwd);
  const std::optional<std::string> command = extract_command(tool_name, params);
  // The workspace is matched in its resolved form, like the file paths it is compared with.
  std::optional<std::filesystem::path> resolved_workspace;
  if (workspace) resolved_workspace = std::filesystem::path(path::normalize_for_matching(workspace->native(), cwd));

  // The commands of a chain, split once for every command rule.
  std::vector<std::string_view> segments;
  if (command && is_process_subject(subject)) segments = split_command_chain(*command);

  for (const CompiledRule& rule : rules()) {
    if (rule.effect() != PolicyDecision::Deny) continue;
    bool hit = rule.kind() == RuleKind::Command ? command && command_rule_matches(rule, subject, *command, segments)
                                                : rule.matches(subject, file_path, command, resolved_workspace);
    if (!hit) continue;
    // Process commands that hit a deny rule are turned into a marked question, while file writes
    // are refused outright.
    bool dangerous = command && is_process_subject(subject);
    return {dangerous ? PolicyDecision::AskDangerous : PolicyDecision::Deny, std::string(rule.description())};
  }

  {
    std::shared_lock lock(grants_mutex_);
    auto it = session_grants_.find(session_id);
    if (it != session_grants_.end()) {
      // Grants are tried in the order they were added. Deny hits have returned by now, so even a
      // "*" grant cannot lift them.
      for (const SessionGrant& grant : it->second) {
        if (grant.matches(subject, file_path, command)) return {grant.decision, "Allowed by session grant"};
      }
    }
  }

  for (const CompiledRule& rule : rules()) {
    if (rule.effect() == PolicyDecision::Deny) continue;
    if (!rule.matches(subject, file_path, command, resolved_workspace)) continue;
    if (yolo && rule.effect() == PolicyDecision::Ask) {
      log_yolo(session_id, subject, rule.description());
      return {PolicyDecision::Allow, std::string(rule.description()) + " (Auto-approved by YOLO mode)"};
    }
    return {rule.effect(), std::string(rule.description())};
  }

  if (yolo) {
    log_yolo(session_id, subject, "No matching rule — defaulting to ask");
    return {PolicyDecision::Allow, "Auto-approved by YOLO mode (no matching rule)"};
  }
  return {PolicyDecision::Ask, "No matching rule — defaulting to ask"};
}

void PolicyEngine::grant_session(const SessionKey& session_id, std::string subject, std::string pattern,
                                 PolicyDecision::Kind decision) {
  std::unique_lock lock(grants_mutex_);
  auto& grants = session_grants_[session_id];
  for (const SessionGrant& g : grants) {
    // The decision is not compared, so the first grant for a subject and pattern stays: an Allow
    // followed by a Deny for the same pair remains an Allow.
    if (g.subject == subject && g.pattern == pattern) return;
  }
  grants.push_back(SessionGrant{std::move(subject), std::move(pattern), decision});
}

void PolicyEngine::set_yolo_mode(const SessionKey& session_id, bool enabled) {
  std::unique_lock lock(yolo_mutex_);
  if (enabled) {
    yolo_sessions_.insert(session_id);
  } else {
    yolo_sessions_.erase(session_id);
  }
}

bool PolicyEngine::is_yolo_mode(const SessionKey& session_id) const {
  std::shared_lock lock(yolo_mutex_);
  return yolo_sessions_.contains(session_id);
}

void PolicyEngine::clear_session_grants(const SessionKey& session_id) {
  std::unique_lock lock(grants_mutex_);
  session_grants_.erase(session_id);
}

void PolicyEngine::clear_session_state(const SessionKey& session_id) {
  clear_session_grants(session_id);
  set_yolo_mode(session_id, false);
}

std::string PolicyEngine::session_grant_subject(std::string_view tool_name, const nlohmann::json& params) {
  return derive_policy_subject(tool_name, params);
}

std::string PolicyEngine::session_grant_pattern(std::string_view tool_name, const nlohmann::json& params,
                                                const std::filesystem::path& cwd) {
  if (tool_name == "run_process" || tool_name == "python_execute") return "*";
  // Escaping makes the grant cover this one file, even when its name contains brackets or stars.
  if (auto file = extract_file_path(tool_name, params, cwd)) return path::escape_glob(*file);
  if (auto command = extract_command(tool_name, params)) return *command;
  return "*";
}

}  // namespace quorvane::tools::policy
