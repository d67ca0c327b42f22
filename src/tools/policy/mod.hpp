#pragma once
// The permission policy engine of direct tool calls: built-in rules, per-session grants and the
// per-session YOLO switch.

#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tools/policy/rule.hpp"
#include "tools/policy/subject.hpp"

namespace quorvane::tools::policy {

// Permission state is keyed by the request's optional session id; calls without one share one state.
using SessionKey = std::optional<std::string>;

// One engine per process, shared by every request thread. All operations are thread-safe and never
// fail; the grants and the YOLO set have a lock each, held only for a few map operations.
class PolicyEngine {
 public:
  PolicyEngine();

  // Decides one call: deny rules, then the session's grants, then the other rules, then the default.
  PolicyDecision evaluate_for_session(std::string_view tool_name, const nlohmann::json& params,
                                      const SessionKey& session_id,
                                      const std::optional<std::filesystem::path>& workspace,
                                      const std::filesystem::path& cwd) const;

  // Adds a grant unless the session already holds one with the same subject and pattern.
  void grant_session(const SessionKey& session_id, std::string subject, std::string pattern,
                     PolicyDecision::Kind decision);
  void set_yolo_mode(const SessionKey& session_id, bool enabled);
  bool is_yolo_mode(const SessionKey& session_id) const;
  void clear_session_grants(const SessionKey& session_id);
  void clear_session_state(const SessionKey& session_id);

  // The subject and pattern of a grant that covers this call: "*" for process runs, the call's file
  // (its glob characters escaped) for read, write and edit, "*" otherwise.
  static std::string session_grant_subject(std::string_view tool_name, const nlohmann::json& params);
  static std::string session_grant_pattern(std::string_view tool_name, const nlohmann::json& params,
                                           const std::filesystem::path& cwd);

  const std::vector<CompiledRule>& rules() const { return rules_; }

 private:
  struct KeyHash {
    std::size_t operator()(const SessionKey& key) const noexcept;
  };

  std::vector<CompiledRule> rules_;
  mutable std::shared_mutex grants_mutex_;
  std::unordered_map<SessionKey, std::vector<SessionGrant>, KeyHash> session_grants_;
  mutable std::shared_mutex yolo_mutex_;
  std::unordered_set<SessionKey, KeyHash> yolo_sessions_;
};

// Whether a command rule of `subject` matches `command` or one of its `segments` (split_command_chain).
bool command_rule_matches(const CompiledRule& rule, std::string_view subject, const std::string& command,
                          const std::vector<std::string_view>& segments);

}  // namespace quorvane::tools::policy
