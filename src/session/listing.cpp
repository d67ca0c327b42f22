// The sessions directory's listing: one scan over its "*.jsonl" files, counting lines without decoding
// records.
#include "session/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "base/fd.hpp"
#include "base/fs.hpp"
#include "base/time.hpp"
#include "base/unicode.hpp"
#include "session/file_names.hpp"
#include "session/lines.hpp"

namespace quorvane::session {

namespace {

std::string modification_time(const struct stat& st) {
  const auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return base::format_rfc3339_offset(
      base::SystemTime(std::chrono::duration_cast<base::SystemTime::duration>(since_epoch)));
}

// Fills created_at and message_count of `meta` from the file's text: one line-feed scan; only the first
// non-blank line is read (for its time stamp).
void count_lines(std::string_view text, SessionMeta& meta) {
  store::for_each_line(text, [&](std::string_view line, std::uint64_t) {
    if (meta.message_count++ > 0) return;
    if (auto header = store::decode_record_header(line)) meta.created_at = std::move(header->ts);
  });
}

}  // namespace

std::expected<std::vector<SessionMeta>, SessionError> SessionStore::scan_session_metas_from_fs() const {
  std::vector<SessionMeta> metas;
  std::string content;
  auto scanned = for_each_session_file(
      sessions_dir_, [&](int dir_fd, std::string id, const char* raw_name) -> std::expected<void, SessionError> {
        struct stat st {};
        // A session deleted between the directory read and here (a purge running beside the listing) is
        // left out, not an error of the whole listing.
        if (::fstatat(dir_fd, raw_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) return {};
          return std::unexpected(SessionError::io(errno));
        }
        SessionMeta meta;
        meta.session_id = std::move(id);
        meta.updated_at = modification_time(st);
        meta.created_at = meta.updated_at;

        const base::Fd file(::openat(dir_fd, raw_name, O_RDONLY | O_CLOEXEC));
        if (!file) {
          if (errno == ENOENT) return {};
          return std::unexpected(SessionError::io(errno));
        }
        if (auto r = base::fs::read_fd_into(file.get(), content); !r) {
          return std::unexpected(SessionError::io(r.error()));
        }
        // A torn last line (an append killed part-way, or one in progress in another process) is no message.
        const std::string_view complete = store::without_torn_tail(content);
        if (!base::unicode::is_valid_utf8(complete)) {
          return std::unexpected(SessionError::io_text("stream did not contain valid UTF-8"));
        }
        count_lines(complete, meta);
        metas.push_back(std::move(meta));
        return {};
      });
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  std::stable_sort(metas.begin(), metas.end(),
                   [](const SessionMeta& a, const SessionMeta& b) { return a.updated_at > b.updated_at; });
  return metas;
}

std::expected<std::vector<SessionMeta>, SessionError> SessionStore::list_sessions() const {
  return cached_session_list([this] { return scan_session_metas_from_fs(); });
}

}  // namespace quorvane::session
