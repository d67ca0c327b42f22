// The session store: one JSON Lines file per conversation in a sessions directory, its compaction summary,
// the pasted images, prompt history and durable deletion. Built per request; holds no open file and no
// cache (the process-wide caches live in cache.hpp).
//
// Writers of one session file (append, append_all, rewrite, edit, delete) are serialised inside the process
// and, through an advisory lock on the file, across processes, so a read-modify-write never loses a
// concurrent append and the repair of a torn last line never cuts another writer's line. Whole-file
// rewrites go through a temporary file, fsync and rename. Readers take no file lock: they skip a torn last
// line (an append in progress in another process, or one killed part-way).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "session/cache.hpp"
#include "session/deletion.hpp"
#include "session/errors.hpp"
#include "session/image_store.hpp"
#include "session/prompt_history.hpp"
#include "session/record_text.hpp"
#include "session/types.hpp"

namespace quorvane::session {

// What a record-id backfill over several sessions did.
struct BackfillCounts {
  std::uint64_t updated = 0;
  std::uint64_t updated_records = 0;
  std::uint64_t skipped_missing_session = 0;
  std::uint64_t skipped_unchanged = 0;
};

class SessionStore {
 public:
  // Sessions directory: the given one unchanged, else ~/.quorvane/sessions ("/tmp" standing in for an unknown
  // home). Inside the runtime it also starts one detached pass that advances every tombstone.
  static SessionStore create(std::optional<std::filesystem::path> sessions_dir,
                             std::optional<std::filesystem::path> images_dir);

  const std::filesystem::path& sessions_dir() const { return sessions_dir_; }
  const ImageStore& image_store() const { return image_store_; }

  std::filesystem::path file_path(std::string_view session_id) const;
  std::filesystem::path compaction_path(std::string_view session_id) const;
  std::filesystem::path meta_path(std::string_view session_id) const;
  SessionDeleteController delete_controller() const;

  std::expected<void, SessionError> ensure_dir() const;
  std::expected<void, SessionError> ensure_session_not_deleted(const std::string& session_id) const;
  bool exists(const std::string& session_id) const;
  std::expected<std::vector<StoredSessionRecord>, SessionError> load_stored_records(
      const std::string& session_id) const;

  // The stored records with their images re-inlined and their messages typed.
  std::expected<std::vector<SessionRecord>, SessionError> load_ui_records(const std::string& session_id) const;
  std::expected<std::vector<ai::Message>, SessionError> load(const std::string& session_id) const;
  // One page of `load_ui_records` without building what the page does not return: every non-blank line
  // is counted and checked to decode, type and re-inline (one scan; no value built and no image read for
  // the lines the store writes), and only the records at positions [offset, offset + limit) (to the end
  // without a limit) are decoded, re-inlined, typed and handed to `visit` in order, each dropped once
  // visited. Returns the number of records. A page fails wherever, and with the error with which, a whole
  // load fails (the first line in file order that does not decode, else the first record that cannot be
  // re-inlined or typed); a torn last line is skipped as a whole load skips it.
  std::expected<std::uint64_t, SessionError> visit_ui_records(const std::string& session_id, std::uint64_t offset,
                                                              std::optional<std::uint64_t> limit,
                                                              const std::function<void(SessionRecord&&)>& visit) const;
  // The same page as answer text: each record of the page written as `form` (the compact text of
  // `ai::serialize` of its message, or of `SessionRecord::to_json`), the records separated by ',', appended
  // to `out` as they are read, without a value built per record for the lines the store writes.
  // `begin(total, page_bytes)` is called once before the first record, with the number of records and the
  // size of the page's lines (about the size of the text to come). Returns the number of records; the
  // errors, and which comes first, are those of `visit_ui_records` (`out` then holds part of the page).
  std::expected<std::uint64_t, SessionError> append_ui_records_text(
      const std::string& session_id, std::uint64_t offset, std::optional<std::uint64_t> limit, store::RecordText form,
      const std::function<void(std::uint64_t total, std::size_t page_bytes)>& begin, std::string& out) const;

  // Appends one record; returns its new record id.
  std::expected<std::string, SessionError> append(const std::string& session_id, const ai::Message& message) const;
  // Appends one record per message with one write; returns the new record ids in message order.
  std::expected<std::vector<std::string>, SessionError> append_all(const std::string& session_id,
                                                                   std::span<const ai::Message> messages) const;
  std::expected<void, SessionError> rewrite(const std::string& session_id,
                                            const std::vector<StoredSessionRecord>& records) const;
  // Reads the records, lets `change` modify them and rewrites the file, all under the session's writer lock,
  // so that an append of this process is never lost in between (for read-modify-write callers such as the
  // record-id backfill). Makes no pending-deletion check of its own.
  std::expected<void, SessionError> modify_records(
      const std::string& session_id, const std::function<void(std::vector<StoredSessionRecord>&)>& change) const;
  // Replaces the record at `index` (keeping its record id) and drops every later record.
  std::expected<void, SessionError> edit_message(const std::string& session_id, std::uint64_t index,
                                                 const ai::Message& message) const;
  // Drops the record at `index` and every later record.
  std::expected<void, SessionError> delete_message(const std::string& session_id, std::uint64_t index) const;
  std::expected<std::optional<CompactionData>, SessionError> load_compaction(const std::string& session_id) const;
  std::expected<void, SessionError> save_compaction(const std::string& session_id, const CompactionData& data) const;

  // Listing, forking and record-id backfill.
  // The listing of the sessions directory: one entry per "*.jsonl" file in directory order, each with the
  // creation time taken from its first line (else its modification time), its modification time and the
  // number of its non-blank lines; sorted by modification time, newest first, ties in directory order.
  // A missing directory lists as empty.
  std::expected<std::vector<SessionMeta>, SessionError> scan_session_metas_from_fs() const;
  // That listing through the process-wide list cache (`cached_session_list`).
  std::expected<std::vector<SessionMeta>, SessionError> list_sessions() const;
  // Copies the first `from_index` records of `session_id` into a new session with a fresh id (records
  // without an id get one) and returns the new id.
  std::expected<std::string, SessionError> fork(const std::string& session_id, std::uint64_t from_index) const;
  // Gives every record of the session without a (non-blank) record id a new one and rewrites the file when
  // any was given; returns how many records got an id.
  std::expected<std::uint64_t, SessionError> backfill_session_record_ids(const std::string& session_id) const;
  // The backfill over several sessions, in order; sessions that do not exist are counted and skipped. The
  // first failure ends it.
  std::expected<BackfillCounts, SessionError> backfill_record_ids(const std::vector<std::string>& session_ids) const;

  // Caches and hidden sessions.
  void invalidate_cache() const;
  std::expected<std::unordered_set<std::string>, SessionError> hidden_session_ids() const;
  // The session listing's use of the cache: the list computed by `scan` at most once per 30 seconds,
  // filtered by the hidden sessions on every call.
  std::expected<std::vector<SessionMeta>, SessionError> cached_session_list(const SessionListCache::Scan& scan) const;

  // Deletion.
  std::expected<SessionDeleteStatus, SessionError> delete_intent(SessionDeleteIntentInput input) const;
  std::expected<std::vector<SessionDeleteStatus>, SessionError> list_delete_states(
      const std::optional<std::vector<std::string>>& session_ids) const;

  // Prompt history.
  std::expected<std::optional<PromptHistoryEntry>, SessionError> prompt_history_step(
      PromptHistoryDirection direction, const std::optional<PromptHistoryCursor>& cursor,
      const std::optional<std::string>& start_session_id, const std::optional<std::string>& stop_session_id,
      const std::optional<std::string>& skip_value) const;
  std::expected<PromptHistorySessions, SessionError> list_prompt_history_sessions(
      std::chrono::nanoseconds max_age) const;
  std::expected<PromptHistorySessions, SessionError> scan_prompt_history_sessions_from_fs() const;
  std::expected<std::optional<PromptHistoryEntry>, SessionError> find_older_prompt_in_session(
      const std::string& session_id, const std::filesystem::path& path, std::optional<std::uint64_t> end) const;
  std::expected<std::optional<PromptHistoryEntry>, SessionError> find_newer_prompt_in_session(
      const std::string& session_id, const std::filesystem::path& path, std::optional<std::uint64_t> start) const;
  PromptHistorySessionMeta read_prompt_history_meta(const std::string& session_id) const;

 private:
  SessionStore(std::filesystem::path sessions_dir, ImageStore images)
      : sessions_dir_(std::move(sessions_dir)), image_store_(std::move(images)) {}

  std::expected<std::vector<std::string>, SessionError> append_storage_values(const std::string& session_id,
                                                                              std::vector<nlohmann::json> values) const;
  std::expected<std::vector<StoredSessionRecord>, SessionError> read_records_unlocked(
      const std::string& session_id) const;
  std::expected<void, SessionError> rewrite_unlocked(const std::string& session_id,
                                                     const std::vector<StoredSessionRecord>& records) const;
  // Under the session's writer locks: reads the records of the session file, lets `change` modify them and
  // rewrites the file with every record id filled in; out of bounds, with nothing changed, when there is no
  // record `index` (a missing file has none).
  std::expected<void, SessionError> change_records_from(
      const std::string& session_id, std::uint64_t index,
      const std::function<void(std::vector<StoredSessionRecord>&)>& change) const;

  std::filesystem::path sessions_dir_;
  ImageStore image_store_;
};

namespace store {

// Whether an unterminated last line is torn: not UTF-8, or not blank and not one JSON value. Every line
// this store writes is one JSON object, and no cut-off prefix of one is JSON, so such a line is what an
// append killed part-way (or still in progress in another process) left behind, not data.
bool is_torn_line(std::string_view line);
// The text without a torn last line (one that has no line feed and `is_torn_line`).
std::string_view without_torn_tail(std::string_view content);

// Splits a session file's text into its non-blank lines (trimmed) and decodes each.
std::expected<std::vector<StoredSessionRecord>, SessionError> decode_session_text(std::string_view text);

// Removes the temporary files that whole-file rewrites of session and compaction files left behind when
// they were killed (".<name>.jsonl.tmp-<16 hex digits>", ".<name>.compaction.json.tmp-…") directly in
// `dir`, once they are at least `min_age` old (`base::fs::remove_stale_temp_files`). Returns how many
// were removed; errors are ignored.
std::size_t remove_stale_temp_files(const std::filesystem::path& dir, std::chrono::seconds min_age);

}  // namespace store
}  // namespace quorvane::session
