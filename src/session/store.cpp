#include "session/store.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "base/fd.hpp"
#include "base/file_lock.hpp"
#include "base/fs.hpp"
#include "base/json_strict.hpp"
#include "base/unicode.hpp"
#include "session/file_names.hpp"
#include "session/image_refs.hpp"
#include "session/lines.hpp"
#include "session/runtime.hpp"

namespace quorvane::session {
namespace {

// An unterminated last line is kept (and terminated) unless it is torn.
base::fs::LineCheck record_line_check() {
  return [](std::string_view line) { return !store::is_torn_line(line); };
}

// Both locks of a session file's writer: the in-process mutex (threads of this process queue on it) and
// the file lock (other processes). Released in reverse order.
struct SessionWriterGuard {
  std::shared_ptr<std::mutex> mutex;
  std::unique_lock<std::mutex> held;
  base::fs::FileLock file;
};

std::expected<SessionWriterGuard, SessionError> lock_session_writer(const std::filesystem::path& path,
                                                                    base::fs::LockOpen open) {
  SessionWriterGuard guard;
  guard.mutex = base::fs::writer_lock(path);
  guard.held = std::unique_lock(*guard.mutex);
  auto file = base::fs::lock_file(path, open);
  if (!file) return std::unexpected(SessionError::io(file.error()));
  guard.file = std::move(*file);
  return guard;
}

constexpr std::size_t kReadBlock = 1 << 20;

// The buffer of `read_line_blocks`: left uninitialised (it is read into), sized to what is read.
struct ReadBuffer {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;

  void grow(std::size_t at_least, std::size_t kept) {
    if (size >= at_least) return;
    auto bigger = std::make_unique_for_overwrite<char[]>(at_least);
    if (kept > 0) std::memcpy(bigger.get(), data.get(), kept);
    data = std::move(bigger);
    size = at_least;
  }
};

// Reads the bytes [begin, end) of `fd` (to the end of the file without `end`; `size_hint` is how many are
// expected) through `buffer` and hands them to `block(text, offset, tail)` in order, in blocks of whole lines
// (each ending with a line feed); the bytes after the last line feed come last, with `tail` set. A line
// longer than the buffer grows it. Returns 0 or the errno of a failed read.
template <class Block>
int read_line_blocks(int fd, std::uint64_t begin, std::optional<std::uint64_t> end, std::uint64_t size_hint,
                     ReadBuffer& buffer, Block&& block) {
  buffer.grow(static_cast<std::size_t>(std::clamp<std::uint64_t>(size_hint + 1, 4096, kReadBlock)), 0);
  std::size_t kept = 0;      // bytes of an unfinished line at the front of the buffer
  std::uint64_t at = begin;  // file offset of the buffer's first byte
  for (;;) {
    if (kept == buffer.size) buffer.grow(buffer.size * 2, kept);
    std::size_t want = buffer.size - kept;
    if (end) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *end - (at + kept)));
    char* const data = buffer.data.get();
    const ssize_t n = want == 0 ? 0 : ::pread(fd, data + kept, want, static_cast<off_t>(at + kept));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    const std::size_t have = kept + static_cast<std::size_t>(n);
    if (n == 0) {
      if (have > 0) block(std::string_view(data, have), at, true);
      return 0;
    }
    const void* last = ::memrchr(data, '\n', have);
    if (last == nullptr) {
      kept = have;
      continue;
    }
    const std::size_t cut = static_cast<std::size_t>(static_cast<const char*>(last) - data) + 1;
    block(std::string_view(data, cut), at, false);
    std::memmove(data, data + cut, have - cut);
    kept = have - cut;
    at += cut;
  }
}

// The end of the page [offset, offset + limit) of non-blank lines, saturated; no limit: to the end.
std::uint64_t end_of_page(std::uint64_t offset, std::optional<std::uint64_t> limit) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return limit ? offset + std::min(*limit, kMax - offset) : kMax;
}

// How a whole load fares on the lines it reads: the first line that does not decode fails it before any
// record is re-inlined or typed; else the first record, in file order, that cannot be re-inlined or typed.
struct LoadFaults {
  std::optional<SessionError> undecodable;
  std::optional<SessionError> failed;
};

// Checks one line as a whole load reads it: whether it decodes and, with `typed`, whether its record can be
// re-inlined and typed (its images only opened, not read). No value is built for the lines the store writes;
// another line is decoded in full, which also gives the whole load's error text.
LoadFaults check_line(const ImageStore& images, std::string_view line, bool typed) {
  if (typed ? store::scans_as_typed_record_line(line) : store::scans_as_record_line(line)) return {};
  auto record = store::decode_record_line(line);
  if (!record) return {.undecodable = SessionError::deserialize(std::move(record.error()))};
  if (!typed) return {};
  nlohmann::json& value = record->message.get();
  if (auto r = store::check_image_refs(images, value); !r) return {.failed = std::move(r.error())};
  if (auto message = ai::deserialize_message(value); !message) {
    return {.failed = SessionError::deserialize(std::move(message.error().message))};
  }
  return {};
}

// The lines of a file that a page does not return, checked in file order as a whole load reads them, so
// that a page fails wherever, and with the error with which, the whole load fails.
class OutsideLines {
 public:
  explicit OutsideLines(const ImageStore& images) : images_(images) {}

  // A line before the page (`before_page`) or after it.
  void check(std::string_view line, bool before_page) {
    if (faults_.undecodable) return;
    // After a record that fails, only a line that does not decode can change the answer.
    LoadFaults line_faults = check_line(images_, line, !faults_.failed);
    if (line_faults.undecodable) {
      faults_.undecodable = std::move(line_faults.undecodable);
    } else if (line_faults.failed) {
      faults_.failed = std::move(line_faults.failed);
    } else {
      return;
    }
    settled_ = settled_ || before_page;
  }

  // A line of the page: checked here only once a line before the page has failed, when the page's own
  // lines matter only as far as one of them does not decode.
  void check_page_line(std::string_view line) {
    if (settled_ && !faults_.undecodable) faults_.undecodable = check_line(images_, line, false).undecodable;
  }

  // The whole load's error once a line before the page has failed (every later line is then checked here):
  // the page's own records need not be read.
  std::optional<SessionError> settled() {
    if (!settled_) return std::nullopt;
    return std::move(faults_.undecodable ? faults_.undecodable : faults_.failed);
  }

  // The whole load's error from the faults of the page's records (when nothing before the page failed).
  std::optional<SessionError> with_page(LoadFaults page) {
    if (page.undecodable) return std::move(page.undecodable);
    if (faults_.undecodable) return std::move(faults_.undecodable);
    if (page.failed) return std::move(page.failed);
    return std::move(faults_.failed);
  }

 private:
  const ImageStore& images_;
  LoadFaults faults_;
  bool settled_ = false;  // a line before the page failed
};

// Whether this is the first call for the directory in this process.
bool first_store_of(const std::filesystem::path& dir) {
  static std::mutex mutex;
  static std::unordered_set<std::string> seen;
  std::lock_guard lock(mutex);
  return seen.insert(store::cache_key(dir)).second;
}

// Reads the session file into `content` and puts the trimmed non-blank lines at positions
// [offset, offset + limit) into `page`; returns the number of non-blank lines. The other lines go through
// `outside`, and the read fails when one before the page settles the whole load's error.
std::expected<std::uint64_t, SessionError> read_page(const SessionStore& sessions, const std::string& session_id,
                                                     std::uint64_t offset, std::optional<std::uint64_t> limit,
                                                     std::string& content, std::vector<std::string_view>& page,
                                                     OutsideLines& outside) {
  if (auto r = sessions.ensure_session_not_deleted(session_id); !r) return std::unexpected(r.error());
  {
    // Reading under the writer lock keeps a load from seeing half of an append of this process.
    const auto lock = base::fs::writer_lock(sessions.file_path(session_id));
    std::lock_guard guard(*lock);
    auto read = base::fs::read_file(sessions.file_path(session_id));
    if (!read) {
      if (read.error().value() != ENOENT) return std::unexpected(SessionError::io(read.error()));
    } else {
      content = std::move(*read);
    }
  }
  const std::string_view complete = store::without_torn_tail(content);
  if (!base::unicode::is_valid_utf8(complete)) {
    return std::unexpected(SessionError::io_text("stream did not contain valid UTF-8"));
  }
  // Line boundaries of the non-blank lines first; the lines outside the page are checked on the way.
  std::uint64_t total = 0;
  const std::uint64_t end = end_of_page(offset, limit);
  store::for_each_line(complete, [&](std::string_view line, std::uint64_t) {
    if (total >= offset && total < end) {
      page.push_back(line);
      outside.check_page_line(line);
    } else {
      outside.check(line, total < offset);
    }
    ++total;
  });
  if (auto failed = outside.settled()) return std::unexpected(std::move(*failed));
  return total;
}

}  // namespace

namespace store {

bool is_torn_line(std::string_view line) {
  if (!base::unicode::is_valid_utf8(line)) return true;
  const std::string_view trimmed = base::unicode::trim(line);
  return !trimmed.empty() && !base::json::parse_doc(trimmed).has_value();
}

std::string_view without_torn_tail(std::string_view content) {
  if (content.empty() || content.back() == '\n') return content;
  const auto nl = content.rfind('\n');
  const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
  return is_torn_line(content.substr(start)) ? content.substr(0, start) : content;
}

std::expected<std::vector<StoredSessionRecord>, SessionError> decode_session_text(std::string_view content) {
  std::vector<StoredSessionRecord> out;
  std::size_t start = 0;
  while (start <= content.size()) {
    const auto nl = content.find('\n', start);
    const std::size_t stop = nl == std::string_view::npos ? content.size() : nl;
    const std::string_view line = base::unicode::trim(content.substr(start, stop - start));
    if (!line.empty()) {
      auto record = decode_record_line(line);
      if (!record) return std::unexpected(SessionError::deserialize(record.error()));
      out.push_back(std::move(*record));
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::size_t remove_stale_temp_files(const std::filesystem::path& dir, std::chrono::seconds min_age) {
  return base::fs::remove_stale_temp_files(dir, min_age, [](std::string_view name) {
    return name.ends_with(".jsonl") || name.ends_with(".compaction.json");
  });
}

}  // namespace store

SessionStore SessionStore::create(std::optional<std::filesystem::path> sessions_dir,
                                  std::optional<std::filesystem::path> images_dir) {
  std::filesystem::path dir = sessions_dir ? std::move(*sessions_dir) : home_dir() / ".quorvane" / "sessions";
  SessionStore store(std::move(dir), ImageStore::create(std::move(images_dir)));
  if (runtime::inside_runtime()) {
    // The first store of a directory in this process also clears the temporary files of rewrites that were
    // killed; an hour is far longer than any live rewrite keeps its temporary file.
    const bool first = first_store_of(store.sessions_dir_);
    runtime::spawn_detached([controller = store.delete_controller(), dir = store.sessions_dir_, first] {
      if (first) store::remove_stale_temp_files(dir, std::chrono::hours(1));
      (void)controller.reconcile_all();
    });
  }
  return store;
}

std::filesystem::path SessionStore::file_path(std::string_view session_id) const {
  return session::session_file_in(sessions_dir_, session_id, ".jsonl");
}

std::filesystem::path SessionStore::compaction_path(std::string_view session_id) const {
  return session::session_file_in(sessions_dir_, session_id, ".compaction.json");
}

std::filesystem::path SessionStore::meta_path(std::string_view session_id) const {
  return session::session_file_in(sessions_dir_, session_id, ".meta.json");
}

SessionDeleteController SessionStore::delete_controller() const {
  return SessionDeleteController(sessions_dir_, image_store_.root());
}

std::expected<void, SessionError> SessionStore::ensure_dir() const {
  if (auto r = base::fs::create_dir_all_with_mode(sessions_dir_); !r)
    return std::unexpected(SessionError::io(r.error()));
  return {};
}

std::expected<void, SessionError> SessionStore::ensure_session_not_deleted(const std::string& session_id) const {
  auto states = list_delete_states(std::vector<std::string>{session_id});
  if (!states) return std::unexpected(states.error());
  for (const auto& status : *states) {
    if (std::find(status.session_ids.begin(), status.session_ids.end(), session_id) != status.session_ids.end()) {
      return std::unexpected(SessionError::pending_deletion(session_id));
    }
  }
  return {};
}

bool SessionStore::exists(const std::string& session_id) const {
  if (!ensure_session_not_deleted(session_id)) return false;
  struct stat st {};
  return ::stat(file_path(session_id).c_str(), &st) == 0;
}

std::expected<std::vector<StoredSessionRecord>, SessionError> SessionStore::read_records_unlocked(
    const std::string& session_id) const {
  auto content = base::fs::read_file(file_path(session_id));
  if (!content) {
    if (content.error().value() == ENOENT) return std::vector<StoredSessionRecord>{};
    return std::unexpected(SessionError::io(content.error()));
  }
  // A torn last line (an append killed part-way) is no record: it is skipped here and removed by the next
  // write under the file lock.
  const std::string_view complete = store::without_torn_tail(*content);
  if (!base::unicode::is_valid_utf8(complete)) {
    return std::unexpected(SessionError::io_text("stream did not contain valid UTF-8"));
  }
  return store::decode_session_text(complete);
}

std::expected<std::vector<StoredSessionRecord>, SessionError> SessionStore::load_stored_records(
    const std::string& session_id) const {
  if (auto r = ensure_session_not_deleted(session_id); !r) return std::unexpected(r.error());
  // Reading under the writer lock keeps a load from seeing half of an append of this process.
  const auto lock = base::fs::writer_lock(file_path(session_id));
  std::lock_guard guard(*lock);
  return read_records_unlocked(session_id);
}

std::expected<std::vector<SessionRecord>, SessionError> SessionStore::load_ui_records(
    const std::string& session_id) const {
  auto stored = load_stored_records(session_id);
  if (!stored) return std::unexpected(stored.error());
  std::vector<SessionRecord> out;
  out.reserve(stored->size());
  for (auto& record : *stored) {
    nlohmann::json& value = record.message.get();
    if (auto r = store::hydrate_image_refs(image_store_, value); !r) return std::unexpected(r.error());
    auto message = ai::deserialize_message(value);
    if (!message) return std::unexpected(SessionError::deserialize(message.error().message));
    out.push_back(SessionRecord{std::move(record.record_id), std::move(record.ts), std::move(*message)});
  }
  return out;
}

std::expected<std::uint64_t, SessionError> SessionStore::visit_ui_records(
    const std::string& session_id, std::uint64_t offset, std::optional<std::uint64_t> limit,
    const std::function<void(SessionRecord&&)>& visit) const {
  std::string content;
  std::vector<std::string_view> page;
  OutsideLines outside(image_store_);
  auto total = read_page(*this, session_id, offset, limit, content, page, outside);
  if (!total) return total;
  // Every line of the page is checked once before any record is visited, so that a page fails before it
  // hands out a record where the whole load fails; the values are not kept, so a large page is never held
  // as parsed values all at once.
  LoadFaults faults;
  for (const std::string_view line : page) {
    LoadFaults line_faults = check_line(image_store_, line, !faults.failed);
    if (line_faults.undecodable) {
      faults.undecodable = std::move(line_faults.undecodable);
      break;
    }
    if (line_faults.failed) faults.failed = std::move(line_faults.failed);
  }
  if (auto failed = outside.with_page(std::move(faults))) return std::unexpected(std::move(*failed));
  for (const std::string_view line : page) {
    auto record = store::decode_record_line(line);
    if (!record) return std::unexpected(SessionError::deserialize(record.error()));
    nlohmann::json& value = record->message.get();
    if (auto r = store::hydrate_image_refs(image_store_, value); !r) return std::unexpected(r.error());
    auto message = ai::deserialize_message(value);
    if (!message) return std::unexpected(SessionError::deserialize(message.error().message));
    value = nullptr;
    visit(SessionRecord{std::move(record->record_id), std::move(record->ts), std::move(*message)});
  }
  return total;
}

std::expected<std::uint64_t, SessionError> SessionStore::append_ui_records_text(
    const std::string& session_id, std::uint64_t offset, std::optional<std::uint64_t> limit, store::RecordText form,
    const std::function<void(std::uint64_t total, std::size_t page_bytes)>& begin, std::string& out) const {
  if (auto r = ensure_session_not_deleted(session_id); !r) return std::unexpected(r.error());
  // The file is read twice through one buffer, never held whole: the first pass checks it and finds the
  // page's byte range, the second reads only that range. Bytes before the end found by the first pass do not
  // change afterwards (appends go after them, rewrites replace the file, which the open descriptor keeps).
  base::Fd file{::open(file_path(session_id).c_str(), O_RDONLY | O_CLOEXEC)};
  ReadBuffer buffer;
  std::uint64_t total = 0;
  std::uint64_t page_begin = 0;
  std::uint64_t page_end = 0;
  bool has_page = false;
  bool valid = true;
  OutsideLines outside(image_store_);
  if (!file) {
    if (errno != ENOENT) return std::unexpected(SessionError::io(errno));
  } else {
    const std::uint64_t end = end_of_page(offset, limit);
    auto count = [&](std::string_view block, std::uint64_t at) {
      store::for_each_line(block, [&](std::string_view line, std::uint64_t line_at) {
        if (total >= offset && total < end) {
          if (!std::exchange(has_page, true)) page_begin = at + line_at;
          page_end = at + line_at + line.size();
          outside.check_page_line(line);
        } else {
          outside.check(line, total < offset);
        }
        ++total;
      });
    };
    // Reading under the writer lock keeps a load from seeing half of an append of this process.
    const auto lock = base::fs::writer_lock(file_path(session_id));
    std::lock_guard guard(*lock);
    struct stat st {};
    const std::uint64_t size =
        ::fstat(file.get(), &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    const int err = read_line_blocks(file.get(), 0, std::nullopt, size, buffer,
                                     [&](std::string_view block, std::uint64_t at, bool tail) {
                                       // A torn last line (an append killed part-way, or one in progress in another
                                       // process) is no record.
                                       if (!valid || (tail && store::is_torn_line(block))) return;
                                       if (!base::unicode::is_valid_utf8(block)) {
                                         valid = false;
                                         return;
                                       }
                                       count(block, at);
                                     });
    if (err != 0) return std::unexpected(SessionError::io(err));
  }
  if (!valid) return std::unexpected(SessionError::io_text("stream did not contain valid UTF-8"));
  if (auto failed = outside.settled()) return std::unexpected(std::move(*failed));
  begin(total, static_cast<std::size_t>(page_end - page_begin));
  if (!has_page) {
    if (auto failed = outside.with_page({})) return std::unexpected(std::move(*failed));
    return total;
  }

  // The first line that does not decode is the answer, wherever it lies in the page; before it, the first
  // record that cannot be re-inlined or typed. So after such a record the remaining lines are only decoded.
  std::optional<SessionError> failed;
  std::optional<SessionError> undecodable;
  bool first = true;
  auto write = [&](std::string_view line) {
    if (!failed) {
      if (!first) out.push_back(',');
      if (store::append_record_text(line, form, out)) {
        first = false;
        return;
      }
      if (!first) out.pop_back();
    }
    auto record = store::decode_record_line(line);
    if (!record) {
      undecodable = SessionError::deserialize(record.error());
      return;
    }
    if (failed) return;
    nlohmann::json& value = record->message.get();
    if (auto r = store::hydrate_image_refs(image_store_, value); !r) {
      failed = r.error();
      return;
    }
    auto message = ai::deserialize_message(value);
    if (!message) {
      failed = SessionError::deserialize(message.error().message);
      return;
    }
    value = nullptr;
    SessionRecord typed{std::move(record->record_id), std::move(record->ts), std::move(*message)};
    const nlohmann::json item = form == store::RecordText::Message ? ai::serialize(typed.message) : typed.to_json();
    if (!first) out.push_back(',');
    out += item.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    first = false;
  };
  const int err = read_line_blocks(file.get(), page_begin, page_end, page_end - page_begin, buffer,
                                   [&](std::string_view block, std::uint64_t, bool) {
                                     if (undecodable) return;
                                     store::for_each_line(block, [&](std::string_view line, std::uint64_t) {
                                       if (!undecodable) write(line);
                                     });
                                   });
  if (err != 0) return std::unexpected(SessionError::io(err));
  if (auto error = outside.with_page({std::move(undecodable), std::move(failed)})) {
    return std::unexpected(std::move(*error));
  }
  return total;
}

std::expected<std::vector<ai::Message>, SessionError> SessionStore::load(const std::string& session_id) const {
  auto records = load_ui_records(session_id);
  if (!records) return std::unexpected(records.error());
  std::vector<ai::Message> out;
  out.reserve(records->size());
  for (auto& r : *records) out.push_back(std::move(r.message));
  return out;
}

std::expected<std::string, SessionError> SessionStore::append(const std::string& session_id,
                                                              const ai::Message& message) const {
  auto ids = append_all(session_id, std::span<const ai::Message>(&message, 1));
  if (!ids) return std::unexpected(ids.error());
  return std::move(ids->front());
}

std::expected<std::vector<std::string>, SessionError> SessionStore::append_all(
    const std::string& session_id, std::span<const ai::Message> messages) const {
  std::vector<nlohmann::json> values;
  values.reserve(messages.size());
  for (const auto& m : messages) {
    auto value = store::message_to_storage_value(m);
    if (!value) return std::unexpected(value.error());
    values.push_back(std::move(*value));
  }
  return append_storage_values(session_id, std::move(values));
}

std::expected<void, SessionError> SessionStore::edit_message(const std::string& session_id, std::uint64_t index,
                                                             const ai::Message& message) const {
  invalidate_cache();
  if (auto r = ensure_session_not_deleted(session_id); !r) return std::unexpected(r.error());
  auto value = store::message_to_storage_value(message);
  if (!value) return std::unexpected(value.error());
  return change_records_from(session_id, index, [&](std::vector<StoredSessionRecord>& records) {
    std::optional<std::string> id = records[index].record_id;
    if (!id) id = store::new_record_id();
    records.resize(index);
    records.push_back(StoredSessionRecord{std::move(id), store::now_iso(), std::move(*value)});
  });
}

std::expected<void, SessionError> SessionStore::change_records_from(
    const std::string& session_id, std::uint64_t index,
    const std::function<void(std::vector<StoredSessionRecord>&)>& change) const {
  auto guard = lock_session_writer(file_path(session_id), base::fs::LockOpen::Existing);
  if (!guard) return std::unexpected(guard.error());
  // Without a file there are no records (and nothing was locked, so nothing is read).
  auto records =
      guard->file.holds_file()
          ? read_records_unlocked(session_id)
          : std::expected<std::vector<StoredSessionRecord>, SessionError>(std::vector<StoredSessionRecord>{});
  if (!records) return std::unexpected(records.error());
  if (index >= records->size()) return std::unexpected(SessionError::out_of_bounds(index, records->size()));
  change(*records);
  store::fill_missing_record_ids(*records);
  return rewrite_unlocked(session_id, *records);
}

std::expected<std::vector<std::string>, SessionError> SessionStore::append_storage_values(
    const std::string& session_id, std::vector<nlohmann::json> values) const {
  if (auto r = ensure_session_not_deleted(session_id); !r) return std::unexpected(r.error());
  if (auto r = ensure_dir(); !r) return std::unexpected(r.error());
  std::vector<std::string> ids;
  std::string buffer;
  ids.reserve(values.size());
  for (auto& value : values) {
    StoredSessionRecord record{store::new_record_id(), store::now_iso(), std::move(value)};
    auto line = store::encode_record_line(record);
    if (!line) return std::unexpected(line.error());
    buffer += *line;
    buffer.push_back('\n');
    ids.push_back(std::move(*record.record_id));
  }
  {
    auto guard = lock_session_writer(file_path(session_id), base::fs::LockOpen::Append);
    if (!guard) return std::unexpected(guard.error());
    if (auto r = base::fs::append_lines(guard->file, buffer, record_line_check()); !r) {
      return std::unexpected(SessionError::io(r.error()));
    }
    if (auto r = guard->file.close(); !r) return std::unexpected(SessionError::io(r.error()));
  }
  invalidate_cache();
  return ids;
}

std::expected<void, SessionError> SessionStore::rewrite_unlocked(
    const std::string& session_id, const std::vector<StoredSessionRecord>& records) const {
  if (auto r = ensure_dir(); !r) return std::unexpected(r.error());
  std::string content;
  for (const auto& record : records) {
    auto line = store::encode_record_line(record);
    if (!line) return std::unexpected(line.error());
    content += *line;
    content.push_back('\n');
  }
  if (auto r = base::fs::write_atomic(file_path(session_id), content); !r) {
    return std::unexpected(SessionError::io(r.error()));
  }
  invalidate_cache();
  return {};
}

std::expected<void, SessionError> SessionStore::rewrite(const std::string& session_id,
                                                        const std::vector<StoredSessionRecord>& records) const {
  if (auto r = ensure_dir(); !r) return std::unexpected(r.error());
  auto guard = lock_session_writer(file_path(session_id), base::fs::LockOpen::Create);
  if (!guard) return std::unexpected(guard.error());
  return rewrite_unlocked(session_id, records);
}

std::expected<void, SessionError> SessionStore::modify_records(
    const std::string& session_id, const std::function<void(std::vector<StoredSessionRecord>&)>& change) const {
  if (auto r = ensure_dir(); !r) return std::unexpected(r.error());
  auto guard = lock_session_writer(file_path(session_id), base::fs::LockOpen::Create);
  if (!guard) return std::unexpected(guard.error());
  auto records = read_records_unlocked(session_id);
  if (!records) return std::unexpected(records.error());
  change(*records);
  return rewrite_unlocked(session_id, *records);
}

std::expected<void, SessionError> SessionStore::delete_message(const std::string& session_id,
                                                               std::uint64_t index) const {
  invalidate_cache();
  if (auto r = ensure_session_not_deleted(session_id); !r) return std::unexpected(r.error());
  return change_records_from(session_id, index,
                             [index](std::vector<StoredSessionRecord>& records) { records.resize(index); });
}

std::expected<std::optional<CompactionData>, SessionError> SessionStore::load_compaction(
    const std::string& session_id) const {
  if (auto r = ensure_session_not_deleted(session_id); !r) return std::unexpected(r.error());
  auto content = base::fs::read_file(compaction_path(session_id));
  if (!content) {
    if (content.error().value() == ENOENT) return std::optional<CompactionData>{};
    return std::unexpected(SessionError::io(content.error()));
  }
  if (!base::unicode::is_valid_utf8(*content)) {
    return std::unexpected(SessionError::io_text("stream did not contain valid UTF-8"));
  }
  auto data = store::decode_compaction(*content);
  if (!data) return std::unexpected(SessionError::deserialize(data.error()));
  if (base::unicode::is_blank(data->summary)) return std::optional<CompactionData>{};
  return std::optional<CompactionData>(std::move(*data));
}

std::expected<void, SessionError> SessionStore::save_compaction(const std::string& session_id,
                                                                const CompactionData& data) const {
  if (auto r = ensure_session_not_deleted(session_id); !r) return std::unexpected(r.error());
  if (auto r = ensure_dir(); !r) return std::unexpected(r.error());
  const CompactionData stored{data.summary, data.covered_message_count, store::now_iso()};
  auto content = store::encode_compaction(stored);
  if (!content) return std::unexpected(content.error());
  const auto path = compaction_path(session_id);
  const auto lock = base::fs::writer_lock(path);
  std::lock_guard guard(*lock);
  if (auto r = base::fs::write_atomic(path, *content); !r) return std::unexpected(SessionError::io(r.error()));
  return {};
}

// ---- caches and hidden sessions ---------------------------------------------------------------------

void SessionStore::invalidate_cache() const { store::invalidate(sessions_dir_); }

std::expected<std::unordered_set<std::string>, SessionError> SessionStore::hidden_session_ids() const {
  auto states = list_delete_states(std::nullopt);
  if (!states) return std::unexpected(states.error());
  std::unordered_set<std::string> hidden;
  for (const auto& status : *states) hidden.insert(status.session_ids.begin(), status.session_ids.end());
  return hidden;
}

std::expected<std::vector<SessionMeta>, SessionError> SessionStore::cached_session_list(
    const SessionListCache::Scan& scan) const {
  auto hidden = hidden_session_ids();
  if (!hidden) return std::unexpected(hidden.error());
  const auto cell = store::session_list_cell(sessions_dir_);
  auto list = cell->get_or_fill(scan);
  if (!list) return std::unexpected(list.error());
  return store::filter_hidden_metas(std::move(*list), *hidden);
}

// ---- deletion -------------------------------------------------------------------------------------------

std::expected<SessionDeleteStatus, SessionError> SessionStore::delete_intent(SessionDeleteIntentInput input) const {
  auto status = delete_controller().commit_intent(std::move(input));
  if (!status) return std::unexpected(SessionError::from(status.error()));
  return std::move(*status);
}

std::expected<std::vector<SessionDeleteStatus>, SessionError> SessionStore::list_delete_states(
    const std::optional<std::vector<std::string>>& session_ids) const {
  auto states = delete_controller().list_states(session_ids);
  if (!states) return std::unexpected(SessionError::from(states.error()));
  return std::move(*states);
}

// ---- prompt history -------------------------------------------------------------------------------------

std::expected<PromptHistorySessions, SessionError> SessionStore::scan_prompt_history_sessions_from_fs() const {
  struct Entry {
    std::string id;
    std::filesystem::path path;
    std::optional<std::int64_t> mtime_ns;
  };
  std::vector<Entry> entries;
  auto scanned = for_each_session_file(
      sessions_dir_, [&](int, std::string id, const char* raw_name) -> std::expected<void, SessionError> {
        auto path = sessions_dir_ / raw_name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
          if (errno == ENOENT) return {};  // deleted since the directory read: not a session any more
          return std::unexpected(SessionError::io(errno));
        }
        const std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        entries.push_back(Entry{std::move(id), std::move(path), ns});
        return {};
      });
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.mtime_ns && b.mtime_ns) return *a.mtime_ns > *b.mtime_ns;
    return a.mtime_ns.has_value() && !b.mtime_ns.has_value();
  });
  PromptHistorySessions out;
  out.reserve(entries.size());
  for (auto& e : entries) out.emplace_back(std::move(e.id), std::move(e.path));
  return out;
}

std::expected<PromptHistorySessions, SessionError> SessionStore::list_prompt_history_sessions(
    std::chrono::nanoseconds max_age) const {
  auto hidden = hidden_session_ids();
  if (!hidden) return std::unexpected(hidden.error());
  if (auto cached = store::lookup_prompt_history(sessions_dir_, max_age, *hidden)) return std::move(*cached);
  auto scanned = scan_prompt_history_sessions_from_fs();
  if (!scanned) return std::unexpected(scanned.error());
  auto filtered = store::filter_hidden_sessions(std::move(*scanned), *hidden);
  store::store_prompt_history(sessions_dir_, filtered);
  return filtered;
}

PromptHistorySessionMeta SessionStore::read_prompt_history_meta(const std::string& session_id) const {
  auto content = base::fs::read_file(meta_path(session_id));
  if (!content || !base::unicode::is_valid_utf8(*content)) return {};
  return decode_prompt_history_meta(*content);
}

std::expected<std::optional<PromptHistoryEntry>, SessionError> SessionStore::find_older_prompt_in_session(
    const std::string& session_id, const std::filesystem::path& path, std::optional<std::uint64_t> end) const {
  const auto meta = read_prompt_history_meta(session_id);
  auto found = store::find_prompt_reverse(path, end, meta);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<PromptHistoryEntry>{};
  return PromptHistoryEntry{std::move((*found)->first), PromptHistoryCursor{session_id, (*found)->second}};
}

std::expected<std::optional<PromptHistoryEntry>, SessionError> SessionStore::find_newer_prompt_in_session(
    const std::string& session_id, const std::filesystem::path& path, std::optional<std::uint64_t> start) const {
  const auto meta = read_prompt_history_meta(session_id);
  auto found = store::find_prompt_forward(path, start, meta);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<PromptHistoryEntry>{};
  return PromptHistoryEntry{std::move((*found)->first), PromptHistoryCursor{session_id, (*found)->second}};
}

std::expected<std::optional<PromptHistoryEntry>, SessionError> SessionStore::prompt_history_step(
    PromptHistoryDirection direction, const std::optional<PromptHistoryCursor>& cursor,
    const std::optional<std::string>& start_session_id, const std::optional<std::string>& stop_session_id,
    const std::optional<std::string>& skip_value) const {
  using None = std::optional<PromptHistoryEntry>;
  auto sessions = list_prompt_history_sessions(std::chrono::seconds(5));
  if (!sessions) return std::unexpected(sessions.error());
  if (sessions->empty()) return None{};
  const bool older = direction == PromptHistoryDirection::Older;
  if (!older && !cursor) return None{};
  auto index_of = [&](const std::string& id) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < sessions->size(); ++i) {
      if ((*sessions)[i].first == id) return i;
    }
    return std::nullopt;
  };
  std::size_t start = 0;
  // A cursor whose session is not listed (gone or hidden) carries an offset into another file: the walk
  // then reads the newest session whole instead of applying that offset to it.
  bool cursor_applies = false;
  if (cursor) {
    if (auto i = index_of(cursor->session_id)) {
      start = *i;
      cursor_applies = true;
    }
  } else if (start_session_id) {
    start = index_of(*start_session_id).value_or(0);
  }
  std::optional<std::size_t> stop;
  if (!older && stop_session_id) stop = index_of(*stop_session_id);

  for (std::size_t i = 0; i < sessions->size(); ++i) {
    std::size_t index = 0;
    if (older) {
      index = start + i;
      if (index >= sessions->size()) break;
    } else {
      if (i > start) break;
      index = start - i;
      if (stop && index < *stop) break;
    }
    const auto& [id, path] = (*sessions)[index];
    std::optional<std::uint64_t> offset;
    if (i == 0 && cursor_applies) offset = cursor->offset;
    for (;;) {
      auto found =
          older ? find_older_prompt_in_session(id, path, offset) : find_newer_prompt_in_session(id, path, offset);
      if (!found) return std::unexpected(found.error());
      if (!*found) break;
      if (skip_value && (*found)->value == *skip_value) {
        offset = (*found)->cursor.offset;
        continue;
      }
      return std::move(*found);
    }
  }
  return None{};
}

}  // namespace quorvane::session
