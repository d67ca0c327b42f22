/*
 * Keeps session lists and prompt-history orders in memory per directory, under keys made by
 * cache_key. One reader-writer lock guards both maps and is held only for map work. The scan that
 * fills a session list runs later, under the mutex of its own cell, so a slow directory does not
 * hold up the others.
 */
#include "session/cache.hpp"

#include "session/runtime.hpp"

namespace quorvane::session {

std::expected<std::vector<SessionMeta>, SessionError> SessionListCache::get_or_fill(const Scan& scan) {
  // The acquire load pairs with the release store below: a thread that sees true also sees the
  // finished list and may copy it without the mutex.
  if (filled_.load(std::memory_order_acquire)) return sessions_;
  std::lock_guard lock(fill_mutex_);
  // Another caller may have filled the cell while this one waited for the mutex; without this
  // second look it would scan again.
  if (filled_.load(std::memory_order_acquire)) return sessions_;
  auto scanned = scan();
  // filled_ stays false on failure, so the next caller runs its own scan.
  if (!scanned) return std::unexpected(scanned.error());
  sessions_ = std::move(*scanned);
  filled_.store(true, std::memory_order_release);
  return sessions_;
}

namespace store {

LockedStoreCache& global_cache() {
  static LockedStoreCache instance;
  return instance;
}

std::string cache_key(const std::filesystem::path& dir) {
  std::string key;
  bool first = true;
  for (const auto& part : dir) {
    const std::string s = part.string();
    // A trailing slash gives an empty component, and inner dots add nothing: "a/./b/" becomes
    // "a/b". A leading "." is kept, so "./a" and "a" are different keys.
    if (s.empty() || (s == "." && !first)) continue;
    if (!key.empty() && key.back() != '/') key.push_back('/');
    key += s;
    first = false;
  }
  return key;
}

std::vector<SessionMeta> filter_hidden_metas(std::vector<SessionMeta> metas,
                                             const std::unordered_set<std::string>& hidden) {
  if (hidden.empty()) return metas;
  std::erase_if(metas, [&](const SessionMeta& m) { return hidden.contains(m.session_id); });
  return metas;
}

PromptHistorySessions filter_hidden_sessions(PromptHistorySessions sessions,
                                             const std::unordered_set<std::string>& hidden) {
  if (hidden.empty()) return sessions;
  std::erase_if(sessions, [&](const auto& s) { return hidden.contains(s.first); });
  return sessions;
}

std::optional<PromptHistorySessions> lookup_prompt_history(const std::filesystem::path& dir,
                                                           std::chrono::nanoseconds max_age,
                                                           const std::unordered_set<std::string>& hidden) {
  const auto now = runtime::timer()->monotonic();
  auto& c = global_cache();
  std::shared_lock lock(c.lock);
  const auto it = c.cache.prompt_history_sessions.find(cache_key(dir));
  if (it == c.cache.prompt_history_sessions.end()) return std::nullopt;
  // An entry exactly max_age old already counts as expired.
  if (now - it->second.second >= max_age) return std::nullopt;
  return filter_hidden_sessions(it->second.first, hidden);
}

void store_prompt_history(const std::filesystem::path& dir, const PromptHistorySessions& sessions) {
  const auto now = runtime::timer()->monotonic();
  auto& c = global_cache();
  std::unique_lock lock(c.lock);
  c.cache.prompt_history_sessions.insert_or_assign(cache_key(dir), std::make_pair(sessions, now));
}

std::shared_ptr<SessionListCache> session_list_cell(const std::filesystem::path& dir) {
  const auto now = runtime::timer()->monotonic();
  auto& c = global_cache();
  std::unique_lock lock(c.lock);
  auto key = cache_key(dir);
  if (auto it = c.cache.session_lists.find(key); it != c.cache.session_lists.end()) {
    // The cast drops fractions: 29.9 seconds counts as 29 and is reused, 30.0 is not. Age runs
    // from the cell's creation, not from its filling.
    const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(now - it->second.second).count();
    if (whole_seconds <= 29) return it->second.first;
  }
  auto cell = std::make_shared<SessionListCache>();
  c.cache.session_lists.insert_or_assign(std::move(key), std::make_pair(cell, now));
  return cell;
}

void invalidate(const std::filesystem::path& dir) {
  auto& c = global_cache();
  // Callers that already hold a cell keep it through their shared_ptr; only later lookups get a
  // new one.
  const auto key = cache_key(dir);
  std::unique_lock lock(c.lock);
  c.cache.prompt_history_sessions.erase(key);
  c.cache.session_lists.erase(key);
}

}  // namespace store
}  // namespace quorvane::session
