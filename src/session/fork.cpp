// Copying a session into a new one and giving records without an id one.
#include "session/store.hpp"

#include "base/hash.hpp"

namespace quorvane::session {

std::expected<std::string, SessionError> SessionStore::fork(const std::string& session_id,
                                                            std::uint64_t from_index) const {
  const std::string new_id = base::uuid_v4();
  invalidate_cache();
  auto records = load_stored_records(session_id);  // refuses a deleted session first
  if (!records) return std::unexpected(records.error());
  if (auto r = ensure_session_not_deleted(new_id); !r) return std::unexpected(r.error());
  if (from_index < records->size()) records->resize(static_cast<std::size_t>(from_index));
  store::fill_missing_record_ids(*records);
  if (auto r = rewrite(new_id, *records); !r) return std::unexpected(r.error());
  return new_id;
}

std::expected<std::uint64_t, SessionError> SessionStore::backfill_session_record_ids(
    const std::string& session_id) const {
  invalidate_cache();
  auto records = load_stored_records(session_id);  // refuses a deleted session first
  if (!records) return std::unexpected(records.error());
  const bool any_missing = store::has_missing_record_id(*records);
  if (!any_missing) return 0;
  // Fill under the session's writer lock, so an append that came in meanwhile is kept.
  std::uint64_t filled = 0;
  auto rewritten = modify_records(
      session_id, [&filled](std::vector<StoredSessionRecord>& rs) { filled = store::fill_missing_record_ids(rs); });
  if (!rewritten) return std::unexpected(rewritten.error());
  return filled;
}

std::expected<BackfillCounts, SessionError> SessionStore::backfill_record_ids(
    const std::vector<std::string>& session_ids) const {
  BackfillCounts counts;
  for (const auto& id : session_ids) {
    if (!exists(id)) {
      ++counts.skipped_missing_session;
      continue;
    }
    auto filled = backfill_session_record_ids(id);
    if (!filled) return std::unexpected(filled.error());
    if (*filled > 0) {
      ++counts.updated;
      counts.updated_records += *filled;
    } else {
      ++counts.skipped_unchanged;
    }
  }
  return counts;
}

}  // namespace quorvane::session
