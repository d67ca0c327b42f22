/*
 * Copies a workspace's tracked files to a staging directory and later tells which were modified,
 * deleted or created. walk_tracked_files picks the files and reports them under the workspace's
 * canonical form. The scan runs first and records a stamp and a staged name per file;
 * diff_workspace then compares the disk with that record. Both calls need the same
 * case_insensitive value, or one file could get two keys. StagingDir owns a staging directory and
 * deletes it at the end.
 */
#include "tools/backup/snapshot.hpp"

#include "base/unicode.hpp"
#include "tools/backup/fs_ops.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include <sys/stat.h>

namespace quorvane::tools::backup {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 13> kSkippedDirs = {
    ".git",   "dist",   ".tox",    "build",       ".venv",       ".next",       ".nuxt",
    "target", ".turbo", ".output", "__pycache__", ".mypy_cache", "node_modules"};

// Entries must be lower case, since the extension is lowered before the lookup. The array size
// must equal the number of entries: a spare slot would be an empty string and match the empty
// extension of a name such as "notes.".
constexpr std::array<std::string_view, 79> kTrackedExtensions = {
    "rs",    "ts",   "tsx", "js",         "jsx",   "mjs",          "cjs", "py",     "go",   "java",
    "c",     "h",    "cpp", "hpp",        "cs",    "rb",           "php", "swift",  "kt",   "scala",
    "lua",   "r",    "pl",  "ex",         "exs",   "zig",          "nim", "dart",   "sh",   "bash",
    "zsh",   "fish", "bat", "ps1",        "json",  "toml",         "yml", "yaml",   "xml",  "env",
    "ini",   "conf", "cfg", "properties", "lock",  "editorconfig", "md",  "txt",    "rst",  "adoc",
    "tex",   "pdf",  "doc", "docx",       "xls",   "xlsx",         "ppt", "pptx",   "csv",  "tsv",
    "html",  "htm",  "css", "scss",       "sass",  "less",         "vue", "svelte", "sql",  "graphql",
    "proto", "hbs",  "ejs", "pug",        "jinja", "j2",           "tf",  "hcl",    "ipynb"};

constexpr std::array<std::string_view, 23> kTrackedNames = {
    ".env",           ".npmrc",         ".nvmrc",          "Gemfile",         ".babelrc",        "Makefile",
    "Procfile",       "Rakefile",       ".eslintrc",       ".gitignore",      ".env.local",      "Dockerfile",
    ".gitmodules",    "Jenkinsfile",    ".prettierrc",     ".dockerignore",   ".ruby-version",   ".editorconfig",
    ".tool-versions", ".gitattributes", ".python-version", ".env.production", ".env.development"};

// path_text replaces invalid bytes, so the text comes back equal only when there were none.
bool valid_utf8(std::string_view s) { return path_text(fs::path(std::string(s))) == s; }

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The workspace directory's own name: its last component other than "" and "."; none for "..".
std::string_view root_name(const fs::path& workspace, std::string& storage) {
  storage.clear();
  for (const auto& part : workspace) {
    const std::string& s = part.native();
    if (s.empty() || s == "." || s == "/") continue;
    storage = s;
  }
  // For "/w/app/.." the loop ends with "..", and the text alone does not tell that directory's
  // name.
  if (storage == "..") storage.clear();
  return storage;
}

FileStamp stamp_of(const struct stat& st) {
  FileStamp stamp;
#if defined(__APPLE__)
  stamp.mtime_sec = st.st_mtimespec.tv_sec;
  stamp.mtime_nsec = st.st_mtimespec.tv_nsec;
#else
  stamp.mtime_sec = st.st_mtim.tv_sec;
  stamp.mtime_nsec = st.st_mtim.tv_nsec;
#endif
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  return stamp;
}

void walk_dir(const fs::path& dir, const fs::path& reported, const std::function<void(const fs::path&)>& visit) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    // The type is that of the entry itself, so a link counts as neither directory nor regular file
    // and is passed over. The walk therefore cannot run in circles through links.
    const fs::file_status status = entry.symlink_status(type_ec);
    if (type_ec) continue;
    const fs::path name = entry.path().filename();
    if (fs::is_directory(status)) {
      if (valid_utf8(name.native()) && should_skip_dir(name.native())) continue;
      // dir is the path being read and reported the form handed to visit; both grow by the same
      // name.
      walk_dir(entry.path(), reported / name, visit);
    } else if (fs::is_regular_file(status) && is_tracked_file(name)) {
      visit(reported / name);
    }
  }
}

}  // namespace

bool should_skip_dir(std::string_view name) { return contains(kSkippedDirs, name); }

bool is_tracked_file(const fs::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  // A dot at position 0 starts no extension, so ".env" goes to the name list, while "Main.CPP"
  // gives "cpp". ".env.local" has the unlisted extension "local" and is then found by its full
  // name.
  if (dot != std::string::npos && dot != 0) {
    std::string ext = name.substr(dot + 1);
    if (valid_utf8(ext)) {
      ext = base::unicode::ascii_lower(ext);
      if (contains(kTrackedExtensions, ext)) return true;
    }
  }
  return valid_utf8(name) && contains(kTrackedNames, name);
}

void walk_tracked_files(const fs::path& workspace, const std::function<void(const fs::path&)>& visit) {
  std::string storage;
  const std::string_view name = root_name(workspace, storage);
  // A workspace that is itself named like a skipped directory, say "/w/build", yields no files at
  // all.
  if (!name.empty() && valid_utf8(name) && should_skip_dir(name)) return;
  // Entries below the workspace are reached without following links, so the canonical form of each
  // is the workspace's canonical form joined with the entry's relative path.
  walk_dir(workspace, canonicalize_or_normalize(workspace), visit);
}

void scan_and_stage_workspace(const fs::path& workspace, const fs::path& staging, bool case_insensitive,
                              const std::function<bool(const PathKey&)>& skip, WorkspaceSnapshot& snapshot) {
  walk_tracked_files(workspace, [&](const fs::path& p) {
    PathKey key(p, case_insensitive);
    // Keys already in the snapshot stay as they are, so a further scan into it adds only files not
    // yet known.
    if (snapshot.stamps.contains(key) || snapshot.unstamped.contains(key)) return;
    struct stat st {};
    // The stamp is taken before the copy, so a write after this point that changes the time or
    // size makes the diff list the file as modified.
    if (skip(key) || ::stat(p.c_str(), &st) != 0) {
      // A file without a copy is still noted as known; otherwise the diff would take it for a new
      // one.
      snapshot.unstamped.insert(std::move(key));
      return;
    }
    auto name = fs_ops::copy_into(p, staging, path_hash(p));
    if (!name) {
      snapshot.unstamped.insert(std::move(key));
      return;
    }
    snapshot.stamps.emplace(std::move(key), StagedFile{p, stamp_of(st), std::move(*name)});
  });
}

WorkspaceDiff diff_workspace(const fs::path& workspace, const WorkspaceSnapshot& snapshot, bool case_insensitive) {
  WorkspaceDiff diff;
  for (const auto& [key, staged] : snapshot.stamps) {
    struct stat st {};
    if (::stat(staged.path.c_str(), &st) != 0) {
      diff.deleted.emplace_back(staged.path, staged.staged_name);
    } else if (stamp_of(st) != staged.stamp) {
      // Time and size are compared, not content, so rewriting the same bytes also counts as a
      // change once the time moves.
      diff.modified.emplace_back(staged.path, staged.staged_name);
    }
  }
  walk_tracked_files(workspace, [&](const fs::path& p) {
    const PathKey key(p, case_insensitive);
    if (!snapshot.stamps.contains(key) && !snapshot.unstamped.contains(key)) diff.created.push_back(p);
  });
  return diff;
}

StagingDir& StagingDir::operator=(StagingDir&& other) noexcept {
  if (this != &other) {
    if (!dir_.empty()) cleanup_snapshot_staged(dir_);
    // Emptying the other object leaves a single owner, so its destructor does not delete the
    // directory now held here.
    dir_ = std::exchange(other.dir_, {});
  }
  return *this;
}

StagingDir::~StagingDir() {
  if (!dir_.empty()) cleanup_snapshot_staged(dir_);
}

void cleanup_snapshot_staged(const fs::path& staging_dir) {
  std::error_code ec;
  // The error_code form does not throw when removal fails, which matters because this runs from a
  // destructor and a noexcept assignment.
  fs::remove_all(staging_dir, ec);
}

}  // namespace quorvane::tools::backup
