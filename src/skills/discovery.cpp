// Directory walks: listing roots in byte order, reading skill files, discovery and look-up by name.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/fd.hpp"
#include "base/fs.hpp"
#include "base/unicode.hpp"
#include "skills/loader.hpp"

namespace quorvane::skills::loader {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSkillFile = "SKILL.md";

using base::Fd;

std::error_code last_error() { return {errno, std::generic_category()}; }

// Opens a file for reading only when it is a regular file after following links. O_NONBLOCK keeps the
// open itself from waiting for a writer when the name is a FIFO; the type check then refuses it before
// any read.
std::expected<Fd, std::error_code> open_regular(const fs::path& path) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return std::unexpected(last_error());
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return fd;
}

// One read of up to `n` bytes appended to `out`; the number of bytes read, 0 at the end of the file.
std::expected<std::size_t, std::error_code> read_some(int fd, std::string& out, std::size_t n) {
  std::size_t old = out.size();
  out.resize(old + n);
  ssize_t got;
  do {
    got = ::read(fd, out.data() + old, n);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    auto ec = last_error();
    out.resize(old);
    return std::unexpected(ec);
  }
  out.resize(old + static_cast<std::size_t>(got));
  return static_cast<std::size_t>(got);
}

// Whether reading on could still matter to the front-matter parser: the bytes open a block and no
// closing line has been seen. Checked on the raw bytes: replacing invalid UTF-8 with U+FFFD never
// creates, removes or splits the ASCII sequences looked for, so the answer equals the one on the text.
// `scan_from` is where new bytes begin; the search starts a few bytes earlier to catch a split marker.
bool prefix_wants_more(std::string_view bytes, std::size_t scan_from) {
  if (!(bytes.starts_with("---\n") || bytes.starts_with("---\r\n"))) return false;
  constexpr std::size_t kOverlap = 6;  // length of "\r\n---\r\n" minus one
  std::size_t from = scan_from > kOverlap ? scan_from - kOverlap : 0;
  std::string_view tail = bytes.substr(from);
  return tail.find("\n---\n") == std::string_view::npos && tail.find("\r\n---\r\n") == std::string_view::npos;
}

bool has_md_extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = name.substr(dot + 1);
  return ext.size() == 2 && (ext[0] == 'm' || ext[0] == 'M') && (ext[1] == 'd' || ext[1] == 'D');
}

std::string command_fallback_name(std::string_view name) {
  while (name.ends_with(".md")) name.remove_suffix(3);
  return std::string(name);
}

bool is_skill_dir(const DirEntry& e) { return e.type == EntryType::Directory; }

// Anything but a directory (a symbolic link counts and is read through) named "*.md" in any case.
bool is_command_file(const DirEntry& e) { return e.type == EntryType::Other && has_md_extension(e.name_text); }

void add_unique(std::optional<Skill> skill, std::vector<Skill>& result, std::unordered_set<std::string>& taken) {
  if (!skill) return;
  if (!taken.insert(skill->name).second) return;
  result.push_back(std::move(*skill));
}

}  // namespace

fs::path default_user_skills_dir() {
  fs::path home = base::fs::home_dir().value_or(fs::path("/tmp"));
  return home / ".quorvane" / "skills";
}

std::optional<std::vector<DirEntry>> read_sorted_entries(const fs::path& dir) {
  auto d = base::DirStream::open(dir, O_NOCTTY);
  if (!d) return std::nullopt;
  std::vector<DirEntry> entries;
  while (true) {
    const dirent* ent = d->next();
    if (ent == nullptr) break;  // the end of the listing, or an error that ends it
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    DirEntry e;
    e.file_name = std::string(name);
    e.name_text = base::unicode::from_utf8_lossy(name);
    switch (ent->d_type) {
      case DT_DIR:
        e.type = EntryType::Directory;
        break;
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(d->fd(), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          e.type = S_ISDIR(st.st_mode) ? EntryType::Directory : EntryType::Other;
        }
        break;
      }
      default:
        e.type = EntryType::Other;
        break;
    }
    entries.push_back(std::move(e));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const DirEntry& a, const DirEntry& b) { return a.name_text < b.name_text; });
  return entries;
}

std::expected<std::string, std::error_code> read_frontmatter_prefix(const fs::path& path) {
  auto opened = open_regular(path);
  if (!opened) return std::unexpected(opened.error());
  Fd fd = std::move(*opened);
  std::string bytes;
  while (true) {
    std::size_t before = bytes.size();
    auto got = read_some(fd.get(), bytes, kFrontmatterReadChunk);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    if (bytes.size() > kFrontmatterPrefixLimit) break;
    if (!prefix_wants_more(bytes, before)) break;
  }
  return base::unicode::from_utf8_lossy(bytes);
}

std::expected<std::string, std::error_code> read_skill_file_utf8(const fs::path& path) {
  auto opened = open_regular(path);
  if (!opened) return std::unexpected(opened.error());
  Fd fd = std::move(*opened);
  std::string bytes;
  // A read error keeps its errno in the generic category, as the other errors of this file do.
  if (auto read = base::fs::read_fd_into(fd.get(), bytes); !read) {
    return std::unexpected(std::error_code(read.error().value(), std::generic_category()));
  }
  if (!base::unicode::is_valid_utf8(bytes))
    return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  return bytes;
}

void collect_skills_from_dir(const fs::path& root, SkillSource source, bool include_body, std::vector<Skill>& result,
                             std::unordered_set<std::string>& taken) {
  auto entries = read_sorted_entries(root);
  if (!entries) return;
  for (const DirEntry& e : *entries) {
    if (!is_skill_dir(e)) continue;
    fs::path file = root / e.file_name / kSkillFile;
    auto prefix = read_frontmatter_prefix(file);
    if (!prefix) continue;
    add_unique(build_skill_from_frontmatter_raw(*prefix, file, e.name_text, source, false, include_body), result,
               taken);
  }
}

void collect_commands_from_dir(const fs::path& dir, SkillSource source, bool include_body, std::vector<Skill>& result,
                               std::unordered_set<std::string>& taken) {
  auto entries = read_sorted_entries(dir);
  if (!entries) return;
  for (const DirEntry& e : *entries) {
    if (!is_command_file(e)) continue;
    std::string fallback = command_fallback_name(e.name_text);
    if (!types::is_valid_skill_name(fallback)) continue;
    fs::path file = dir / e.file_name;
    auto prefix = read_frontmatter_prefix(file);
    if (!prefix) continue;
    add_unique(build_skill_from_frontmatter_raw(*prefix, file, fallback, source, true, include_body), result, taken);
  }
}

std::vector<Skill> discover_skills_with_mode(const SkillDiscoveryOptions& options, bool include_body) {
  std::vector<Skill> result;
  std::unordered_set<std::string> taken;
  collect_skills_from_dir(options.user_dir ? *options.user_dir : default_user_skills_dir(), SkillSource::User,
                          include_body, result, taken);
  if (options.project_dir) {
    collect_skills_from_dir(*options.project_dir, SkillSource::Project, include_body, result, taken);
  }
  for (const fs::path& extra : options.extra_dirs) {
    collect_skills_from_dir(extra, SkillSource::Agent, include_body, result, taken);
  }
  for (const CommandsDir& c : options.commands_dirs) {
    collect_commands_from_dir(c.dir, c.source, include_body, result, taken);
  }
  return result;
}

std::vector<Skill> discover_skill_summaries(const SkillDiscoveryOptions& options) {
  return discover_skills_with_mode(options, false);
}

std::optional<Skill> find_skill_in_dir(const fs::path& root, std::string_view name, SkillSource source) {
  auto entries = read_sorted_entries(root);
  if (!entries) return std::nullopt;
  for (const DirEntry& e : *entries) {
    if (!is_skill_dir(e)) continue;
    fs::path file = root / e.file_name / kSkillFile;
    auto text = read_skill_file_utf8(file);
    if (!text) continue;
    auto skill = build_skill_from_raw(*text, file, e.name_text, source, false, true);
    if (skill && skill->name == name) return skill;
  }
  return std::nullopt;
}

std::optional<Skill> find_command_in_dir(const fs::path& dir, std::string_view name, SkillSource source) {
  auto entries = read_sorted_entries(dir);
  if (!entries) return std::nullopt;
  for (const DirEntry& e : *entries) {
    if (!is_command_file(e)) continue;
    fs::path file = dir / e.file_name;
    auto text = read_skill_file_utf8(file);
    if (!text) continue;
    auto skill = build_skill_from_raw(*text, file, command_fallback_name(e.name_text), source, true, true);
    if (skill && skill->name == name) return skill;
  }
  return std::nullopt;
}

std::optional<Skill> get_skill(const SkillDiscoveryOptions& options, std::string_view name) {
  if (auto s = find_skill_in_dir(options.user_dir ? *options.user_dir : default_user_skills_dir(), name,
                                 SkillSource::User)) {
    return s;
  }
  if (options.project_dir) {
    if (auto s = find_skill_in_dir(*options.project_dir, name, SkillSource::Project)) return s;
  }
  for (const fs::path& extra : options.extra_dirs) {
    if (auto s = find_skill_in_dir(extra, name, SkillSource::Agent)) return s;
  }
  for (const CommandsDir& c : options.commands_dirs) {
    if (auto s = find_command_in_dir(c.dir, name, c.source)) return s;
  }
  return std::nullopt;
}

}  // namespace quorvane::skills::loader
