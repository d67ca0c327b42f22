// The process-wide cache of per-directory session lists and prompt-history orders, and the filter that
// hides sessions with a recorded deletion.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "session/errors.hpp"
#include "session/types.hpp"

namespace quorvane::session {

// (session id, session file path), newest session first.
using PromptHistorySessions = std::vector<std::pair<std::string, std::filesystem::path>>;

// A session list filled at most once. Concurrent callers that find it empty queue on the cell: the first
// computes, the others then read its value. A failed computation leaves the cell empty.
class SessionListCache {
 public:
  using Scan = std::function<std::expected<std::vector<SessionMeta>, SessionError>()>;
  // A copy of the list, computing it with `scan` when the cell is empty.
  std::expected<std::vector<SessionMeta>, SessionError> get_or_fill(const Scan& scan);

 private:
  std::mutex fill_mutex_;
  std::atomic<bool> filled_{false};
  std::vector<SessionMeta> sessions_;  // written once, before filled_ is set
};

struct GlobalStoreCache {
  std::unordered_map<std::string, std::pair<PromptHistorySessions, std::chrono::steady_clock::time_point>>
      prompt_history_sessions;
  std::unordered_map<std::string, std::pair<std::shared_ptr<SessionListCache>, std::chrono::steady_clock::time_point>>
      session_lists;
};

struct LockedStoreCache {
  std::shared_mutex lock;
  GlobalStoreCache cache;
};

namespace store {

// The one instance of the process, created on first use.
LockedStoreCache& global_cache();

// The map key of a sessions directory: its components, so "a//b/" and "a/b" are one key.
std::string cache_key(const std::filesystem::path& dir);

std::vector<SessionMeta> filter_hidden_metas(std::vector<SessionMeta> metas,
                                             const std::unordered_set<std::string>& hidden);
PromptHistorySessions filter_hidden_sessions(PromptHistorySessions sessions,
                                             const std::unordered_set<std::string>& hidden);

// The cached prompt-history order when younger than `max_age`, filtered by `hidden`.
std::optional<PromptHistorySessions> lookup_prompt_history(const std::filesystem::path& dir,
                                                           std::chrono::nanoseconds max_age,
                                                           const std::unordered_set<std::string>& hidden);
void store_prompt_history(const std::filesystem::path& dir, const PromptHistorySessions& sessions);

// The directory's list cell, reused while younger than 30 seconds, else a fresh empty one.
std::shared_ptr<SessionListCache> session_list_cell(const std::filesystem::path& dir);

// Drops the directory's entries from both maps.
void invalidate(const std::filesystem::path& dir);

}  // namespace store
}  // namespace quorvane::session
