#include "cli_core/handler/session.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <random>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "ai/message.hpp"
#include "base/hash.hpp"
#include "base/json_strict.hpp"
#include "base/time.hpp"
#include "base/unicode.hpp"
#include "cli_core/handler/security_context.hpp"
#include "session/deletion.hpp"
#include "session/migration.hpp"
#include "session/prompt_history.hpp"
#include "session/tombstone.hpp"

namespace quorvane::cli_core::handler::session {

namespace qs = ::quorvane::session;
using nlohmann::json;
using qs::SessionError;
using qs::SessionStore;

namespace {

// ---- parameters -------------------------------------------------------------------------------------

// Lenient access to the members of a request's params.
class Params {
 public:
  explicit Params(const Request& request) : params_(request.params.get()) {}

  // No params member, or params null.
  bool absent() const { return params_ == nullptr; }

  // The member, or nullptr when params is not an object or lacks the key.
  const json* member(const char* key) const {
    if (params_ == nullptr || !params_->is_object()) return nullptr;
    const auto it = params_->find(key);
    return it == params_->end() ? nullptr : &*it;
  }

  std::optional<std::string> text(const char* key) const {
    const json* v = member(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  }

  std::optional<std::uint64_t> count(const char* key) const {
    const json* v = member(key);
    if (v == nullptr) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return std::nullopt;
  }

 private:
  const json* params_;
};

Response missing(const Request& request, std::string_view what) {
  return Response::err(request.id, kErrorParams, what);
}

Response invalid(const Request& request, std::string_view what, std::string_view reader_text) {
  return Response::err(request.id, kErrorParams, std::string(what) + ": " + std::string(reader_text));
}

Response failed(const Request& request, const SessionError& error) {
  return Response::err(request.id, kErrorFailed, error.display());
}

Response lost(const Request& request, RaceLoss loss) {
  return Response::err(request.id, kErrorFailed, race_loss_text(loss));
}

// Runs a store operation under the race and answers its error or hands its value to `done`.
template <class T, class Done>
Response race_store(const Request& request, const std::optional<base::CancellationToken>& cancel,
                    std::move_only_function<std::expected<T, SessionError>()> op, Done&& done) {
  auto outcome = run_cancellable<std::expected<T, SessionError>>(cancel, std::move(op));
  if (!outcome) return lost(request, outcome.error());
  if (!*outcome) return failed(request, outcome->error());
  if constexpr (std::is_void_v<T>) {
    return done();
  } else {
    return done(std::move(**outcome));
  }
}

// "session_ids" as an array of strings; the reader's text on failure.
base::json::Result<std::vector<std::string>> read_session_ids(const json& value) {
  return base::json::read_string_list(value);
}

// ---- reading ----------------------------------------------------------------------------------------

Response cmd_list(const Request& request) {
  const SessionStore store = resolve_store(request);
  const Params params(request);
  std::uint64_t page = params.count("page").value_or(1);
  if (page == 0) page = 1;
  const std::uint64_t per_page = params.count("per_page").value_or(20);

  auto list = store.cached_session_list([&store] { return scan_session_metas_from_fs(store); });
  if (!list) return failed(request, list.error());

  const PageRange range = page_range(page, per_page, list->size());
  json items = json::array();
  for (std::size_t i = range.begin; i < range.end; ++i) items.push_back((*list)[i].to_json());
  return Response::ok(request.id, json{{"items", std::move(items)},
                                       {"page", page},
                                       {"per_page", per_page},
                                       {"total", list->size()}});
}

// Asks for huge pages under a large reserved answer: it is written once from start to end, and with
// 4 KiB pages its first writes cost a page fault every 4 KiB.
void advise_huge_pages(std::string& text) {
  constexpr std::uintptr_t kHuge = 2u << 20;
  if (text.capacity() < 2 * kHuge) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(text.data()) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(text.data()) + text.capacity()) & ~(kHuge - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// session.load and session.load-records share their parameters and paging. Only the page's records are
// read, and each is written out as JSON text as it is read (no value is built for the lines the store
// writes): the answer is held once, as text.
Response load_window(const Request& request, const char* items_key, qs::store::RecordText form) {
  const SessionStore store = resolve_store(request);
  const Params params(request);
  const auto session_id = params.text("session_id");
  if (!session_id) return missing(request, "missing params.session_id");
  const std::uint64_t offset = params.count("offset").value_or(0);
  const auto limit_param = params.count("limit");
  // The text the value form {"limit", items, "offset", "total"} is written as: compact, keys in ascending
  // order ("messages" sorts before "offset", "records" after it).
  const std::string key = items_key;
  const bool items_first = key < "offset";
  std::string text;
  auto total = store.append_ui_records_text(
      *session_id, offset, limit_param, form,
      [&](std::uint64_t total, std::size_t page_bytes) {
        text.reserve(page_bytes + 256);
        advise_huge_pages(text);
        text += "{\"limit\":" + std::to_string(limit_param.value_or(total));
        if (!items_first) text += ",\"offset\":" + std::to_string(offset);
        text += ",\"" + key + "\":[";
      },
      text);
  if (!total) return failed(request, total.error());
  text += ']';
  if (items_first) text += ",\"offset\":" + std::to_string(offset);
  text += ",\"total\":" + std::to_string(*total) + "}";
  return Response::ok_raw(request.id, std::move(text));
}

Response cmd_load(const Request& request) { return load_window(request, "messages", qs::store::RecordText::Message); }

Response cmd_load_records(const Request& request) {
  return load_window(request, "records", qs::store::RecordText::Record);
}

Response cmd_exists(const Request& request) {
  const SessionStore store = resolve_store(request);
  const auto session_id = Params(request).text("session_id");
  if (!session_id) return missing(request, "missing params.session_id");
  return Response::ok(request.id, json(store.exists(*session_id)));
}

Response cmd_load_compaction(const Request& request) {
  const SessionStore store = resolve_store(request);
  const auto session_id = Params(request).text("session_id");
  if (!session_id) return missing(request, "missing params.session_id");
  auto data = store.load_compaction(*session_id);
  if (!data) return failed(request, data.error());
  return Response::ok(request.id, *data ? (*data)->to_json() : json(nullptr));
}

// ---- writing ----------------------------------------------------------------------------------------

// Reads "message" after the checks before it: -2 "missing params.message" or "invalid message: {}".
std::expected<ai::Message, Response> read_message(const Request& request, const Params& params) {
  const json* value = params.member("message");
  if (value == nullptr) return std::unexpected(missing(request, "missing params.message"));
  auto message = ai::deserialize_message(*value);
  if (!message) return std::unexpected(invalid(request, "invalid message", message.error().message));
  return std::move(*message);
}

Response cmd_append(const Request& request, const std::optional<base::CancellationToken>& cancel) {
  const SessionStore store = resolve_store(request);
  const Params params(request);
  if (params.absent()) return missing(request, "missing params");
  auto session_id = params.text("session_id");
  if (!session_id) return missing(request, "missing params.session_id");
  auto message = read_message(request, params);
  if (!message) return std::move(message.error());
  return race_store<std::string>(
      request, cancel,
      [store, id = std::move(*session_id), m = std::move(*message)] { return store.append(id, m); },
      [&](std::string record_id) { return Response::ok(request.id, json{{"record_id", std::move(record_id)}}); });
}

Response cmd_append_all(const Request& request, const std::optional<base::CancellationToken>& cancel) {
  const SessionStore store = resolve_store(request);
  const Params params(request);
  if (params.absent()) return missing(request, "missing params");
  auto session_id = params.text("session_id");
  if (!session_id) return missing(request, "missing params.session_id");
  const json* value = params.member("messages");
  if (value == nullptr) return missing(request, "missing params.messages");
  auto messages = ai::deserialize_messages(*value);
  if (!messages) return invalid(request, "invalid messages", messages.error().message);
  const std::size_t appended = messages->size();
  return race_store<std::vector<std::string>>(
      request, cancel,
      [store, id = std::move(*session_id), ms = std::move(*messages)] { return store.append_all(id, ms); },
      [&](std::vector<std::string> ids) {
        return Response::ok(request.id, json{{"appended", appended}, {"record_ids", std::move(ids)}});
      });
}

Response cmd_edit_message(const Request& request, const std::optional<base::CancellationToken>& cancel) {
  const SessionStore store = resolve_store(request);
  const Params params(request);
  if (params.absent()) return missing(request, "missing params");
  auto session_id = params.text("session_id");
  if (!session_id) return missing(request, "missing params.session_id");
  const auto index = params.count("index");
  if (!index) return missing(request, "missing params.index");
  auto message = read_message(request, params);
  if (!message) return std::move(message.error());
  return race_store<void>(
      request, cancel,
      [store, id = std::move(*session_id), i = *index, m = std::move(*message)] {
        return store.edit_message(id, i, m);
      },
      [&] { return Response::ok(request.id, "ok"); });
}

Response cmd_delete_message(const Request& request, const std::optional<base::CancellationToken>& cancel) {
  const SessionStore store = resolve_store(request);
  const Params params(request);
  if (params.absent()) return missing(request, "missing params");
  auto session_id = params.text("session_id");
  if (!session_id) return missing(request, "missing params.session_id");
  const auto index = params.count("index");
  if (!index) return missing(request, "missing params.index");
  return race_store<void>(
      request, cancel, [store, id = std::move(*session_id), i = *index] { return store.delete_message(id, i); },
      [&] { return Response::ok(request.id, "ok"); });
}

Response cmd_save_compaction(const Request& request, const std::optional<base::CancellationToken>& cancel) {
  const SessionStore store = resolve_store(request);
  const Params params(request);
  if (params.absent()) return missing(request, "missing params");
  auto session_id = params.text("session_id");
  if (!session_id) return missing(request, "missing params.session_id");
  auto summary = params.text("summary");
  if (!summary) return missing(request, "missing params.summary");
  const auto covered = params.count("covered_message_count");
  if (!covered) return missing(request, "missing params.covered_message_count");
  qs::CompactionData data{std::move(*summary), *covered, std::nullopt};
  return race_store<void>(
      request, cancel,
      [store, id = std::move(*session_id), d = std::move(data)] { return store.save_compaction(id, d); },
      [&] { return Response::ok(request.id, "ok"); });
}

Response cmd_fork(const Request& request) {
  const SessionStore store = resolve_store(request);
  const Params params(request);
  if (params.absent()) return missing(request, "missing params");
  const auto session_id = params.text("session_id");
  if (!session_id) return missing(request, "missing params.session_id");
  const auto from_index = params.count("from_index");
  if (!from_index) return missing(request, "missing params.from_index");
  auto new_id = fork(store, *session_id, *from_index);
  if (!new_id) return failed(request, new_id.error());
  return Response::ok(request.id, json{{"new_session_id", std::move(*new_id)}});
}

struct BackfillCounts {
  std::uint64_t updated = 0;
  std::uint64_t updated_records = 0;
  std::uint64_t skipped_missing_session = 0;
  std::uint64_t skipped_unchanged = 0;
};

Response cmd_backfill_record_ids(const Request& request, const std::optional<base::CancellationToken>& cancel) {
  const SessionStore store = resolve_store(request);
  const json* value = Params(request).member("session_ids");
  if (value == nullptr) return missing(request, "missing params.session_ids");
  auto ids = read_session_ids(*value);
  if (!ids) return invalid(request, "invalid params.session_ids", ids.error().message);
  return race_store<BackfillCounts>(
      request, cancel,
      [store, ids = std::move(*ids)]() -> std::expected<BackfillCounts, SessionError> {
        BackfillCounts counts;
        for (const auto& id : ids) {
          if (!store.exists(id)) {
            ++counts.skipped_missing_session;
            continue;
          }
          auto filled = backfill_record_ids(store, id);
          if (!filled) return std::unexpected(filled.error());
          if (*filled > 0) {
            ++counts.updated;
            counts.updated_records += *filled;
          } else {
            ++counts.skipped_unchanged;
          }
        }
        return counts;
      },
      [&](BackfillCounts c) {
        return Response::ok(request.id, json{{"skipped_missing_session", c.skipped_missing_session},
                                             {"skipped_unchanged", c.skipped_unchanged},
                                             {"updated", c.updated},
                                             {"updated_records", c.updated_records}});
      });
}

// ---- deletion, prompt history, migration ------------------------------------------------------------

Response cmd_delete(const Request& request, const std::optional<base::CancellationToken>& cancel,
                    const std::shared_ptr<SecurityContext>& security) {
  auto session_id = Params(request).text("session_id");
  if (!session_id) return missing(request, "missing params.session_id");
  const SessionStore store = resolve_store(request);
  qs::SessionDeleteIntentInput input;
  input.session_ids.push_back(*session_id);
  return race_store<qs::SessionDeleteStatus>(
      request, cancel, [store, in = std::move(input)]() mutable { return store.delete_intent(std::move(in)); },
      [&](const qs::SessionDeleteStatus&) {
        clear_permission_state(security, *session_id);
        return Response::ok(request.id, "ok");
      });
}

// An id whose scratch directory name would be empty or only dots would name the scratch root itself or
// a directory above it.
bool unsafe_scratch_id(std::string_view session_id) {
  const std::string scratch = qs::deletion::sanitize_scratch_session_id(session_id);
  return std::all_of(scratch.begin(), scratch.end(), [](char c) { return c == '.'; });
}

Response cmd_delete_intent(const Request& request, const std::optional<base::CancellationToken>& cancel,
                           const std::shared_ptr<SecurityContext>& security) {
  const Params params(request);
  if (params.absent()) return missing(request, "missing params");
  const json* value = params.member("session_ids");
  if (value == nullptr) return missing(request, "missing params.session_ids");
  auto ids = read_session_ids(*value);
  if (!ids) return invalid(request, "invalid params.session_ids", ids.error().message);

  qs::SessionDeleteIntentInput input;
  input.linked_session_id = params.text("linked_session_id");
  if (const json* patch = params.member("channel_patch"); patch != nullptr && patch->is_object()) {
    qs::ChannelPatchSummary summary;
    if (auto it = patch->find("channel"); it != patch->end() && it->is_string()) summary.channel = it->get<std::string>();
    if (auto it = patch->find("channel_ref"); it != patch->end() && it->is_string()) {
      summary.channel_ref = it->get<std::string>();
    }
    if (summary.channel || summary.channel_ref) input.channel_patch = std::move(summary);
  }
  if (const json* abandon = params.member("abandon_scratch"); abandon != nullptr && abandon->is_boolean()) {
    input.abandon_scratch = abandon->get<bool>();
  }
  input.scratch_root = params.text("scratch_root");

  // The deletion removes "<scratch_root>/<scratch form of each id>": refuse ids that would make that the
  // scratch root itself or its parent, before anything is recorded.
  if (input.abandon_scratch && input.scratch_root) {
    std::vector<std::string> named = *ids;
    if (input.linked_session_id) named.push_back(*input.linked_session_id);
    for (const auto& id : named) {
      const std::string_view trimmed = base::unicode::trim(id);
      if (!trimmed.empty() && unsafe_scratch_id(trimmed)) {
        return missing(request, "invalid params.session_ids: session id `" + std::string(trimmed) +
                                    "` has no scratch directory name");
      }
    }
  }

  const SessionStore store = resolve_store(request);
  std::vector<std::string> requested = *ids;
  input.session_ids = std::move(*ids);
  return race_store<qs::SessionDeleteStatus>(
      request, cancel, [store, in = std::move(input)]() mutable { return store.delete_intent(std::move(in)); },
      [&](const qs::SessionDeleteStatus& status) {
        for (const auto& id : requested) clear_permission_state(security, id);
        return Response::ok(request.id, status.to_json());
      });
}

Response cmd_list_delete_states(const Request& request) {
  const SessionStore store = resolve_store(request);
  std::optional<std::vector<std::string>> filter;
  if (const json* value = Params(request).member("session_ids"); value != nullptr) {
    auto ids = read_session_ids(*value);
    if (!ids) return invalid(request, "invalid params.session_ids", ids.error().message);
    filter = std::move(*ids);
  }
  auto states = store.list_delete_states(filter);
  if (!states) return failed(request, states.error());
  json items = json::array();
  for (const auto& status : *states) items.push_back(status.to_json());
  return Response::ok(request.id, json{{"items", std::move(items)}});
}

Response cmd_prompt_history_step(const Request& request) {
  const SessionStore store = resolve_store(request);
  const Params params(request);
  const json* direction_value = params.member("direction");
  if (direction_value == nullptr) return missing(request, "missing params.direction");
  auto direction = qs::parse_prompt_history_direction(*direction_value);
  if (!direction) return invalid(request, "invalid params.direction", direction.error());
  const auto start_session_id = params.text("start_session_id");
  const auto stop_session_id = params.text("stop_session_id");
  std::optional<qs::PromptHistoryCursor> cursor;
  if (const json* value = params.member("cursor"); value != nullptr) {
    auto parsed = qs::parse_prompt_history_cursor(*value);
    if (!parsed) return invalid(request, "invalid params.cursor", parsed.error());
    cursor = std::move(*parsed);
  }
  const auto skip_value = params.text("skip_value");
  auto entry = store.prompt_history_step(*direction, cursor, start_session_id, stop_session_id, skip_value);
  if (!entry) return failed(request, entry.error());
  return Response::ok(request.id, json{{"item", *entry ? (*entry)->to_json() : json(nullptr)}});
}

Response cmd_migrate_legacy_store(const Request& request, const std::optional<base::CancellationToken>& cancel) {
  if (!request.params) return missing(request, "missing params");
  auto input = qs::migration::parse_input(*request.params);
  if (!input) return invalid(request, "invalid params", input.error());
  using Outcome = qs::migration::Result<qs::migration::LegacyStoreMigrationResult>;
  auto outcome = run_cancellable<Outcome>(
      cancel, [in = std::move(*input)]() mutable { return qs::migration::migrate_legacy_store(std::move(in)); });
  if (!outcome) return lost(request, outcome.error());
  if (!*outcome) return Response::err(request.id, kErrorFailed, outcome->error().display());
  return Response::ok(request.id, (*outcome)->to_json());
}

// ---- the listing scan -------------------------------------------------------------------------------

// Closes a descriptor or directory stream when it goes out of scope.
struct DirCloser {
  DIR* dir;
  ~DirCloser() {
    if (dir != nullptr) ::closedir(dir);
  }
};
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

bool ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads the whole file into `buffer` (one read into a buffer of the file's size, in the common case);
// errno on failure.
int read_all(int fd, std::string& buffer) {
  struct stat st{};
  std::size_t capacity = 1 << 16;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) capacity = static_cast<std::size_t>(st.st_size) + 1;
  buffer.resize(capacity);
  std::size_t got = 0;
  for (;;) {
    if (got == buffer.size()) buffer.resize(buffer.size() * 2);
    const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  buffer.resize(got);
  return 0;
}

std::string modification_time(const struct stat& st) {
  const auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return base::format_rfc3339_offset(
      base::SystemTime(std::chrono::duration_cast<base::SystemTime::duration>(since_epoch)));
}

// Fills created_at and message_count of `meta` from the file's text: one line-feed scan; only the first
// non-blank line is read (for its time stamp).
void count_lines(std::string_view text, qs::SessionMeta& meta) {
  bool first = true;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* line_end = nl == nullptr ? end : nl;
    std::string_view line(p, static_cast<std::size_t>(line_end - p));
    p = nl == nullptr ? end : nl + 1;
    // Most lines start with '{': only lines that start with white space need the Unicode trim.
    if (line.empty()) continue;
    const auto lead = static_cast<unsigned char>(line.front());
    if (ascii_space(lead) || lead >= 0x80) {
      line = base::unicode::trim(line);
      if (line.empty()) continue;
    }
    ++meta.message_count;
    if (first) {
      first = false;
      if (auto header = qs::store::decode_record_header(base::unicode::trim(line))) meta.created_at = std::move(header->ts);
    }
  }
}

}  // namespace

// ---- shared pieces ----------------------------------------------------------------------------------

bool coin_flip() {
  thread_local std::minstd_rand engine{std::random_device{}()};
  return (engine() & 1U) != 0;
}

std::string_view race_loss_text(RaceLoss loss) {
  return loss == RaceLoss::Cancelled ? "request cancelled" : "background task failed";
}

SessionStore resolve_store(const Request& request) {
  const Params params(request);
  std::optional<std::filesystem::path> sessions_dir;
  std::optional<std::filesystem::path> images_dir;
  if (auto dir = params.text("sessions_dir")) sessions_dir = std::filesystem::path(std::move(*dir));
  if (auto dir = params.text("images_dir")) images_dir = std::filesystem::path(std::move(*dir));
  return SessionStore::create(std::move(sessions_dir), std::move(images_dir));
}

PageRange page_range(std::uint64_t page, std::uint64_t per_page, std::size_t total) {
  const std::uint64_t index = page == 0 ? 0 : page - 1;
  if (per_page != 0 && index > std::numeric_limits<std::uint64_t>::max() / per_page) return {total, total};
  return window(index * per_page, per_page, total);
}

PageRange window(std::uint64_t offset, std::uint64_t limit, std::size_t total) {
  if (offset >= total) return {total, total};
  const std::uint64_t left = total - offset;
  return {static_cast<std::size_t>(offset), static_cast<std::size_t>(offset + std::min(limit, left))};
}

std::expected<std::vector<qs::SessionMeta>, SessionError> scan_session_metas_from_fs(const SessionStore& store) {
  const std::filesystem::path& dir_path = store.sessions_dir();
  DirCloser dir{::opendir(dir_path.empty() ? "" : dir_path.c_str())};
  if (dir.dir == nullptr) {
    if (errno == ENOENT) return std::vector<qs::SessionMeta>{};
    return std::unexpected(SessionError::io(errno));
  }
  const int dir_fd = ::dirfd(dir.dir);
  std::vector<qs::SessionMeta> metas;
  std::string content;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.dir);
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(SessionError::io(errno));
      break;
    }
    const std::string_view raw_name(entry->d_name);
    if (raw_name.size() < 6) continue;
    std::string name = base::unicode::from_utf8_lossy(raw_name);
    if (!std::string_view(name).ends_with(".jsonl")) continue;
    std::string_view id = name;
    while (id.ends_with(".jsonl")) id.remove_suffix(6);

    struct stat st{};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected(SessionError::io(errno));
    }
    qs::SessionMeta meta;
    meta.session_id = std::string(id);
    meta.updated_at = modification_time(st);
    meta.created_at = meta.updated_at;

    FdCloser file{::openat(dir_fd, entry->d_name, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::unexpected(SessionError::io(errno));
    if (const int err = read_all(file.fd, content); err != 0) return std::unexpected(SessionError::io(err));
    // A torn last line (an append killed part-way, or one in progress in another process) is no message.
    const std::string_view complete = qs::store::without_torn_tail(content);
    if (!base::unicode::is_valid_utf8(complete)) {
      return std::unexpected(SessionError::io_text("stream did not contain valid UTF-8"));
    }
    count_lines(complete, meta);
    metas.push_back(std::move(meta));
  }
  std::stable_sort(metas.begin(), metas.end(),
                   [](const qs::SessionMeta& a, const qs::SessionMeta& b) { return a.updated_at > b.updated_at; });
  return metas;
}

std::expected<std::string, SessionError> fork(const SessionStore& store, const std::string& session_id,
                                              std::uint64_t from_index) {
  const std::string new_id = base::uuid_v4();
  store.invalidate_cache();
  if (auto r = store.ensure_session_not_deleted(session_id); !r) return std::unexpected(r.error());
  if (auto r = store.ensure_session_not_deleted(new_id); !r) return std::unexpected(r.error());
  auto records = store.load_stored_records(session_id);
  if (!records) return std::unexpected(records.error());
  if (from_index < records->size()) records->resize(static_cast<std::size_t>(from_index));
  qs::store::fill_missing_record_ids(*records);
  if (auto r = store.rewrite(new_id, *records); !r) return std::unexpected(r.error());
  return new_id;
}

std::expected<std::uint64_t, SessionError> backfill_record_ids(const SessionStore& store,
                                                              const std::string& session_id) {
  store.invalidate_cache();
  if (auto r = store.ensure_session_not_deleted(session_id); !r) return std::unexpected(r.error());
  auto records = store.load_stored_records(session_id);
  if (!records) return std::unexpected(records.error());
  const bool any_missing = std::any_of(records->begin(), records->end(), [](const qs::StoredSessionRecord& r) {
    return !r.record_id || base::unicode::trim(*r.record_id).empty();
  });
  if (!any_missing) return 0;
  // Fill under the session's writer lock, so an append that came in meanwhile is kept.
  std::uint64_t filled = 0;
  auto rewritten = store.modify_records(session_id, [&filled](std::vector<qs::StoredSessionRecord>& rs) {
    filled = qs::store::fill_missing_record_ids(rs);
  });
  if (!rewritten) return std::unexpected(rewritten.error());
  return filled;
}

void clear_permission_state(const std::shared_ptr<SecurityContext>& security, const std::string& session_id) {
  if (!security || !security->policy) return;
  security->policy->clear_session_state(session_id);
}

// ---- routing ----------------------------------------------------------------------------------------

Response handle(Request request, std::optional<base::CancellationToken> cancel,
                std::shared_ptr<SecurityContext> security) {
  const std::string& m = request.method;
  if (m == "session.list") return cmd_list(request);
  if (m == "session.load") return cmd_load(request);
  if (m == "session.load-records") return cmd_load_records(request);
  if (m == "session.exists") return cmd_exists(request);
  if (m == "session.load-compaction") return cmd_load_compaction(request);
  if (m == "session.append") return cmd_append(request, cancel);
  if (m == "session.append-all") return cmd_append_all(request, cancel);
  if (m == "session.edit-message") return cmd_edit_message(request, cancel);
  if (m == "session.delete-message") return cmd_delete_message(request, cancel);
  if (m == "session.save-compaction") return cmd_save_compaction(request, cancel);
  if (m == "session.fork") return cmd_fork(request);
  if (m == "session.backfill-record-ids") return cmd_backfill_record_ids(request, cancel);
  if (m == "session.delete") return cmd_delete(request, cancel, security);
  if (m == "session.delete-intent") return cmd_delete_intent(request, cancel, security);
  if (m == "session.list-delete-states") return cmd_list_delete_states(request);
  if (m == "session.prompt-history-step") return cmd_prompt_history_step(request);
  if (m == "session.migrate-legacy-store") return cmd_migrate_legacy_store(request, cancel);
  return Response::err(request.id, kErrorMethod, "unknown session method: " + m);
}

}  // namespace quorvane::cli_core::handler::session
