// Hook records shared by discovery, the command runs and the hooks methods.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/json_strict.hpp"

namespace quorvane::cli_core::hooks {

enum class HookEventName { PreToolUse, PermissionRequest, PostToolUse, SessionStart, UserPromptSubmit };
inline constexpr std::array<HookEventName, 5> kHookEvents = {
    HookEventName::PreToolUse, HookEventName::PermissionRequest, HookEventName::PostToolUse,
    HookEventName::SessionStart, HookEventName::UserPromptSubmit};

std::string_view event_name_text(HookEventName e);  // "PreToolUse"
std::string_view event_key_name(HookEventName e);   // "pre-tool-use"

enum class HookHandlerType { Command, Prompt, Agent };
std::string_view handler_type_text(HookHandlerType t);

enum class HookTrustStatus { Untrusted, Trusted, Modified };
std::string_view trust_status_text(HookTrustStatus s);

enum class HookSource { User, Project };
std::string_view source_text(HookSource s);

// One handler as read from a hooks file; the command fields are used by the command type only.
struct HookHandlerConfig {
  HookHandlerType type = HookHandlerType::Command;
  std::string command;
  std::optional<std::string> command_windows;
  std::optional<std::uint64_t> timeout;
  bool async = false;
  std::optional<std::string> status_message;
};

struct MatcherGroup {
  std::optional<std::string> matcher;
  std::vector<HookHandlerConfig> hooks;
};

// The five event arrays of one hooks file, in the fixed event order.
struct HookEventsToml {
  std::array<std::vector<MatcherGroup>, 5> groups;
  // The five (event, groups) pairs in the fixed event order.
  std::vector<std::pair<HookEventName, std::vector<MatcherGroup>>> into_groups() &&;
};

struct HookMetadata {
  std::string key;
  HookEventName event_name = HookEventName::PreToolUse;
  HookHandlerType handler_type = HookHandlerType::Command;
  std::optional<std::string> matcher;
  std::optional<std::string> command;
  std::optional<std::string> command_windows;
  std::optional<std::uint64_t> timeout_sec;
  bool async = false;
  std::optional<std::string> status_message;
  std::string source_path;
  HookSource source = HookSource::User;
  std::int64_t display_order = 0;
  bool enabled = true;
  std::string current_hash;
  HookTrustStatus trust_status = HookTrustStatus::Untrusted;
  bool requires_trust = false;
};

struct HookDiscoveryEntry : HookMetadata {
  HookHandlerConfig handler;
  // No matcher matches everything (also no target); a matcher matches an equal target only.
  bool matches(const std::optional<std::string>& target) const;
};

struct HooksListResult {
  std::vector<HookMetadata> hooks;
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
  std::string user_hooks_path;
  std::optional<std::string> project_hooks_path;
};

// JSON forms (keys sorted, absent optionals left out).
nlohmann::json to_json(const HookMetadata& m);
nlohmann::json to_json(const HooksListResult& r);

}  // namespace quorvane::cli_core::hooks
