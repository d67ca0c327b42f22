#pragma once
// The permission policy engine of direct tool calls: built-in rules, per-session grants and the
// per-session YOLO switch.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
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
  // Cheap: the built-in rules are compiled on first use (or by `warm`), not here, so that creating the
  // engine at start-up costs nothing before the first request is answered.
  PolicyEngine();

  // Compiles the built-in rules unless that is already done. Safe from any thread: a caller that arrives
  // while another thread compiles waits for it, and no rule is compiled twice. `stop` is polled between
  // rules; a stopped warm-up leaves the remaining rules to the next caller.
  void warm(std::stop_token stop = {}) const;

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

  // The compiled built-in rules (compiled now if no one has done it yet).
  const std::vector<CompiledRule>& rules() const;

 private:
  struct KeyHash {
    std::size_t operator()(const SessionKey& key) const noexcept;
  };

  mutable std::mutex compile_mutex_;
  mutable std::atomic<bool> compiled_{false};
  mutable std::size_t next_rule_ = 0;        // guarded by compile_mutex_
  mutable std::vector<CompiledRule> rules_;  // complete once compiled_ is set
  mutable std::shared_mutex grants_mutex_;
  std::unordered_map<SessionKey, std::vector<SessionGrant>, KeyHash> session_grants_;
  mutable std::shared_mutex yolo_mutex_;
  std::unordered_set<SessionKey, KeyHash> yolo_sessions_;
};

// Whether a command rule of `subject` matches `command` or one of its `segments` (split_command_chain).
bool command_rule_matches(const CompiledRule& rule, std::string_view subject, const std::string& command,
                          const std::vector<std::string_view>& segments);

}  // namespace quorvane::tools::policy
