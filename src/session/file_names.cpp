#include "session/file_names.hpp"

#include <dirent.h>

#include <cerrno>

#include "base/fd.hpp"
#include "base/unicode.hpp"

namespace quorvane::session {
namespace {

// Each character of `id` kept when `keep` accepts it (ASCII only), else replaced by one `replacement`;
// a byte that starts no well-formed sequence counts as one character.
template <class Keep>
std::string map_chars(std::string_view id, Keep keep, char replacement) {
  std::string out;
  out.reserve(id.size());
  for (std::size_t i = 0; i < id.size();) {
    const char c = id[i];
    const std::size_t n = base::unicode::decode_at(id, i).len;
    out.push_back(n == 1 && keep(c) ? c : replacement);
    i += n;
  }
  return out;
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string sanitize_session_id(std::string_view id) {
  return map_chars(
      id, [](char c) { return ascii_alnum(c) || c == '-'; }, '_');
}

std::filesystem::path session_file_in(const std::filesystem::path& dir, std::string_view id, std::string_view suffix) {
  return dir / sanitize_session_id(id).append(suffix);
}

std::string sanitize_scratch_id(std::string_view id) {
  return map_chars(
      id, [](char c) { return ascii_alnum(c) || c == '_' || c == '.'; }, '-');
}

std::expected<void, SessionError> for_each_session_file(const std::filesystem::path& dir,
                                                        const SessionFileVisitor& each) {
  auto stream = base::DirStream::open(dir);
  if (!stream) {
    if (stream.error().value() == ENOENT) return {};
    return std::unexpected(SessionError::io(stream.error()));
  }
  for (;;) {
    const dirent* entry = stream->next();
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(SessionError::io(errno));
      return {};
    }
    // The lossy form keeps ASCII bytes as they are, so a name ending in ".jsonl" there ends in it here
    // too: shorter names (".", ".." among them) are skipped before converting.
    const std::string_view raw_name(entry->d_name);
    if (raw_name.size() < 6) continue;
    std::string id = base::unicode::from_utf8_lossy(raw_name);
    if (!id.ends_with(".jsonl")) continue;
    while (id.ends_with(".jsonl")) id.resize(id.size() - 6);
    if (auto r = each(stream->fd(), std::move(id), entry->d_name); !r) return r;
  }
}

}  // namespace quorvane::session
