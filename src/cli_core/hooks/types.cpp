/*
 * Turns the hook enums into fixed texts and the hook records into JSON, tests matchers, and splits
 * one parsed hooks file by event. The list conversion calls the record conversion for each hook,
 * which takes its enum texts from the switch functions here. Those texts are views of string
 * literals, so they stay valid for the whole run. Nothing here keeps state between calls.
 */
#include "cli_core/hooks/types.hpp"

#include <nlohmann/json.hpp>

namespace quorvane::cli_core::hooks {

std::string_view event_name_text(HookEventName e) {
  switch (e) {
    case HookEventName::PreToolUse:
      return "PreToolUse";
    case HookEventName::PermissionRequest:
      return "PermissionRequest";
    case HookEventName::PostToolUse:
      return "PostToolUse";
    case HookEventName::SessionStart:
      return "SessionStart";
    case HookEventName::UserPromptSubmit:
      return "UserPromptSubmit";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "";
}

std::string_view event_key_name(HookEventName e) {
  switch (e) {
    case HookEventName::PreToolUse:
      return "pre-tool-use";
    case HookEventName::PermissionRequest:
      return "permission-request";
    case HookEventName::PostToolUse:
      return "post-tool-use";
    case HookEventName::SessionStart:
      return "session-start";
    case HookEventName::UserPromptSubmit:
      return "user-prompt-submit";
  }
  return "";
}

std::string_view handler_type_text(HookHandlerType t) {
  switch (t) {
    case HookHandlerType::Command:
      return "command";
    case HookHandlerType::Prompt:
      return "prompt";
    case HookHandlerType::Agent:
      return "agent";
  }
  return "";
}

std::string_view trust_status_text(HookTrustStatus s) {
  switch (s) {
    case HookTrustStatus::Untrusted:
      return "untrusted";
    case HookTrustStatus::Trusted:
      return "trusted";
    case HookTrustStatus::Modified:
      return "modified";
  }
  return "";
}

std::string_view source_text(HookSource s) { return s == HookSource::User ? "user" : "project"; }

// Pairs slot i of `groups` with kHookEvents[i], so slot 2 comes out as PostToolUse; whoever fills
// `groups` must use the same order. An event without groups still gives a pair, with an empty
// vector. The vectors are moved out, which is why this needs an rvalue.
std::vector<std::pair<HookEventName, std::vector<MatcherGroup>>> HookEventsToml::into_groups() && {
  std::vector<std::pair<HookEventName, std::vector<MatcherGroup>>> out;
  for (std::size_t i = 0; i < kHookEvents.size(); ++i) out.emplace_back(kHookEvents[i], std::move(groups[i]));
  return out;
}

// The comparison is exact and case-sensitive, with no patterns. An empty matcher string still
// counts as a matcher and accepts only an empty target.
bool HookDiscoveryEntry::matches(const std::optional<std::string>& target) const {
  if (!matcher) return true;
  return target && *target == *matcher;
}

// A HookDiscoveryEntry passed here is written as its HookMetadata part, without its `handler`.
nlohmann::json to_json(const HookMetadata& m) {
  nlohmann::json j = nlohmann::json::object();
  j["key"] = m.key;
  j["event_name"] = std::string(event_name_text(m.event_name));
  j["handler_type"] = std::string(handler_type_text(m.handler_type));
  if (m.matcher) j["matcher"] = *m.matcher;
  if (m.command) j["command"] = *m.command;
  if (m.command_windows) j["command_windows"] = *m.command_windows;
  if (m.timeout_sec) j["timeout_sec"] = *m.timeout_sec;
  j["async"] = m.async;
  if (m.status_message) j["status_message"] = *m.status_message;
  j["source_path"] = m.source_path;
  j["source"] = std::string(source_text(m.source));
  j["display_order"] = m.display_order;
  j["enabled"] = m.enabled;
  j["current_hash"] = m.current_hash;
  j["trust_status"] = std::string(trust_status_text(m.trust_status));
  j["requires_trust"] = m.requires_trust;
  return j;
}

nlohmann::json to_json(const HooksListResult& r) {
  nlohmann::json j = nlohmann::json::object();
  // Starts as an array so that an empty list is written as [] and not as null.
  nlohmann::json hooks = nlohmann::json::array();
  for (const auto& h : r.hooks) hooks.push_back(to_json(h));
  j["hooks"] = std::move(hooks);
  j["warnings"] = r.warnings;
  j["errors"] = r.errors;
  j["user_hooks_path"] = r.user_hooks_path;
  if (r.project_hooks_path) j["project_hooks_path"] = *r.project_hooks_path;
  return j;
}

}  // namespace quorvane::cli_core::hooks
