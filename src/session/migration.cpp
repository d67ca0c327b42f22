/*
 * Carries sessions, their images and their delete tombstones from one store's folders into
 * another's, giving a new id to a session whose id is already taken in the target.
 * migrate_legacy_store drives the run: it gathers the legacy ids, settles a target id for each,
 * copies that session's files, and then rewrites the tombstones with the finished id map. The
 * .jsonl and .meta.json files are parsed so that image references follow the new id, while images
 * and compaction files go over as bytes. Errors travel up as values and end the run at once; files
 * copied by then stay in place.
 */
#include "session/migration.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include <nlohmann/json.hpp>

#include "base/fd.hpp"
#include "base/fs.hpp"
#include "base/hash.hpp"
#include "base/json_strict.hpp"
#include "base/unicode.hpp"
#include "session/errors.hpp"
#include "session/file_names.hpp"
#include "session/image_store.hpp"

namespace quorvane::session::migration {
namespace {

namespace bj = base::json;
using Kind = LegacyStoreMigrationError::Kind;

// Takes an errno value, so it has to be read straight after the failed call; the std::error_code
// overload brings std::filesystem errors to the same Io kind.
LegacyStoreMigrationError io_error(int err) { return {Kind::Io, io_error_text(err)}; }
LegacyStoreMigrationError io_error(const std::error_code& ec) { return {Kind::Io, io_error_text(ec)}; }

// Runs before writes even where the folder was made earlier in the run, so it counts on
// create_dir_all_with_mode accepting a directory that already exists.
Result<void> create_dirs(const std::filesystem::path& dir) {
  if (auto r = base::fs::create_dir_all_with_mode(dir); !r) return std::unexpected(io_error(r.error()));
  return {};
}

// Bytes that are not valid UTF-8 are refused here as an Io error, before the JSON reader sees
// them, so bad text and bad JSON reach the caller as different kinds.
Result<std::string> read_text(const std::filesystem::path& path) {
  auto content = base::fs::read_file(path);
  if (!content) return std::unexpected(io_error(content.error()));
  if (!base::unicode::is_valid_utf8(*content))
    return std::unexpected(LegacyStoreMigrationError{Kind::Io, "stream did not contain valid UTF-8"});
  return std::move(*content);
}

// The error keeps the reader's own message and does not say which file the text came from.
Result<nlohmann::json> parse_json(std::string_view content) {
  auto value = bj::parse(content);
  if (!value) return std::unexpected(LegacyStoreMigrationError{Kind::Deserialize, std::move(value.error().message)});
  return std::move(*value);
}

// Every file the migration writes is written whole and durably (`write_atomic`): a crash leaves the
// target missing, to be copied again by the next run, and never an empty or torn file that the next run
// would take as already migrated. New files are 0600.
Result<void> write_text(const std::filesystem::path& path, std::string_view content) {
  if (auto r = base::fs::write_atomic(path, content); !r) return std::unexpected(io_error(r.error()));
  return {};
}

// Hands the open source descriptor to the atomic writer, so the bytes are neither decoded nor
// checked; that is what lets images pass through.
Result<void> copy_file_bytes(const std::filesystem::path& source, const std::filesystem::path& target) {
  const base::Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return std::unexpected(io_error(errno));
  // The lambda borrows `in`, which therefore has to stay open until write_atomic_with returns.
  auto copy = [&in](int out) { return base::fs::copy_fd(in.get(), out); };
  if (auto r = base::fs::write_atomic_with(target, copy); !r) return std::unexpected(io_error(r.error()));
  return {};
}

// Both stores use the same subfolder name, so one helper serves the legacy side and the target
// side.
std::filesystem::path tombstones_dir(const std::filesystem::path& sessions_dir) {
  return sessions_dir / ".delete-tombstones";
}

// Accepts only an object whose values are strings; null or an array is a type error. A bad value
// stops the loop with earlier entries already in `out`, which parse_input then drops with the rest
// of its input.
bj::Status read_id_map(const nlohmann::json& v, IdMap& out) {
  if (!v.is_object()) return std::unexpected(bj::invalid_type(v, "a map"));
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto s = bj::read_string(it.value());
    if (!s) return std::unexpected(std::move(s.error()));
    out.insert_or_assign(it.key(), std::move(*s));
  }
  return {};
}

}  // namespace

std::string LegacyStoreMigrationError::display() const {
  switch (kind) {
    case Kind::Io:
      return "IO error: " + message;
    case Kind::Serialize:
      return "Serialize error: " + message;
    case Kind::Deserialize:
      return "Deserialize error: " + message;
    case Kind::InvalidInput:
      return "Invalid input: " + message;
  }
  // Reached only if `kind` holds a value outside the enumerators; with no default case above, a
  // compiler can warn when a new kind is added without a prefix.
  return message;
}

std::expected<LegacyStoreMigrationInput, std::string> parse_input(const nlohmann::json& value) {
  LegacyStoreMigrationInput in;
  // Both lambdas write straight into `in`, so the maps are filled while read_record handles the
  // fields.
  auto read_sessions = [&](const nlohmann::json& v) { return read_id_map(v, in.session_id_map); };
  auto read_tombstones = [&](const nlohmann::json& v) { return read_id_map(v, in.tombstone_id_map); };
  // The first four fields are required, as they lack the Absent::Default mark. Keep the order of
  // this table: the array form of the input is matched by position.
  auto status = bj::read_record<nlohmann::json>(
      value, {.expected = "struct LegacyStoreMigrationInput"},
      {{"legacy_sessions_dir", &in.legacy_sessions_dir},
       {"legacy_images_dir", &in.legacy_images_dir},
       {"target_sessions_dir", &in.target_sessions_dir},
       {"target_images_dir", &in.target_images_dir},
       {"account_scope_id", &in.account_scope_id, bj::Absent::Default},
       {"migration_id", &in.migration_id, bj::Absent::Default},
       {"session_id_map", bj::Field<nlohmann::json>::Custom(read_sessions), bj::Absent::Default},
       {"tombstone_id_map", bj::Field<nlohmann::json>::Custom(read_tombstones), bj::Absent::Default}});
  if (!status) return std::unexpected(std::move(status.error().message));
  return in;
}

// The JSON library turns a braced list of string-first pairs into an object, so `stats` becomes a
// nested object and each id map an object from legacy id to target id.
nlohmann::json LegacyStoreMigrationResult::to_json() const {
  return nlohmann::json{{"account_scope_id", account_scope_id},
                        {"migration_id", migration_id},
                        {"completed", completed},
                        {"session_id_map", session_id_map},
                        {"tombstone_id_map", tombstone_id_map},
                        {"stats",
                         {{"migrated_sessions", stats.migrated_sessions},
                          {"migrated_images", stats.migrated_images},
                          {"migrated_tombstones", stats.migrated_tombstones},
                          {"skipped_sessions", stats.skipped_sessions},
                          {"conflicts", stats.conflicts}}}};
}

// ---- pure helpers ----------------------------------------------------------------------------------

std::string sanitize_session_id(std::string_view id) { return session::sanitize_session_id(id); }

// `suffix` includes its leading dot, as in ".meta.json".
std::filesystem::path legacy_session_path(const std::filesystem::path& dir, const std::string& session_id,
                                          std::string_view suffix) {
  return session::session_file_in(dir, session_id, suffix);
}

// substr clamps the length, so a digest shorter than 8 characters comes back whole.
std::string short_hex(std::string_view digest_hex) { return std::string(digest_hex.substr(0, 8)); }

// Depends on the legacy id alone, so a later run arrives at the same name and finds what was
// copied before. For "a" the result is "a__legacy_" followed by 8 hex digits. The text put before
// the id in the hash keeps session and tombstone digests of one id apart.
std::string build_conflict_session_id(const std::string& legacy_session_id) {
  return legacy_session_id + "__legacy_" + short_hex(base::sha256_hex("legacy-session:" + legacy_session_id));
}

// Here the hash goes in front and the legacy id stays at the end: "t1" becomes "legacy-", 8 hex
// digits, then "-t1".
std::string build_conflict_tombstone_id(const std::string& legacy_tombstone_id) {
  return "legacy-" + short_hex(base::sha256_hex("legacy-tombstone:" + legacy_tombstone_id)) + "-" + legacy_tombstone_id;
}

// Changes string values at any depth that begin with the legacy session's image prefix; object
// keys, and references in the middle of a longer string, stay as they are.
void rewrite_managed_image_refs(nlohmann::json& value, const std::string& legacy_id, const std::string& target_id) {
  // The closing slash keeps ids that share a beginning apart: the prefix for "s1" does not match a
  // reference into "s10/". The ids are sanitized because the image folders are named that way too.
  const std::string old_prefix = std::string(kImageRefPrefix) + sanitize_session_id(legacy_id) + "/";
  const std::string new_prefix = std::string(kImageRefPrefix) + sanitize_session_id(target_id) + "/";
  if (old_prefix == new_prefix) return;
  // An explicit stack keeps deeply nested records from using up the call stack. The stored
  // pointers stay valid because the loop edits strings in place and never adds or removes
  // elements.
  std::vector<nlohmann::json*> stack{&value};
  while (!stack.empty()) {
    nlohmann::json* v = stack.back();
    stack.pop_back();
    if (v->is_string()) {
      auto& s = v->get_ref<std::string&>();
      // With target id "b", a reference made of the prefix, "a/" and "x.png" keeps "x.png" and
      // only has the part before it replaced.
      if (s.starts_with(old_prefix)) s = new_prefix + s.substr(old_prefix.size());
    } else if (v->is_array() || v->is_object()) {
      for (auto& child : *v) stack.push_back(&child);
    }
  }
}

// Points a tombstone at the new session ids. Ids without a map entry are kept, and a value that is
// not an object is left untouched.
void rewrite_tombstone_session_ids(nlohmann::json& value, const IdMap& session_id_map) {
  if (!value.is_object()) return;
  if (auto it = value.find("session_ids"); it != value.end() && it->is_array()) {
    // The list is built anew and then swapped in, which also drops elements that are not strings.
    nlohmann::json rewritten = nlohmann::json::array();
    for (const auto& element : *it) {
      if (!element.is_string()) continue;
      const auto& id = element.get_ref<const std::string&>();
      const auto mapped = session_id_map.find(id);
      rewritten.push_back(mapped != session_id_map.end() ? mapped->second : id);
    }
    *it = std::move(rewritten);
  }
  if (auto it = value.find("linked_session_id"); it != value.end() && it->is_string()) {
    const auto mapped = session_id_map.find(it->get_ref<const std::string&>());
    if (mapped != session_id_map.end()) *it = mapped->second;
  }
}

// ---- file steps -------------------------------------------------------------------------------------

Result<bool> path_exists(const std::filesystem::path& path) {
  // stat follows links, so a link whose target is gone counts as missing.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  // ENOTDIR means that a parent in the path is a plain file, so nothing can exist below it. Other
  // errors, such as a refused permission, are reported, since taking them for "missing" would
  // start a copy.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return std::unexpected(io_error(errno));
}

// A missing directory gives an empty list, which lets a store without images or tombstones pass
// through. The entries come in the directory's own order, so callers that need a fixed order have
// to sort.
Result<std::vector<ListedDirEntry>> list_dir_entries(const std::filesystem::path& dir) {
  std::vector<ListedDirEntry> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return out;
    return std::unexpected(io_error(ec));
  }
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(io_error(ec));
    // This does not follow links, so a link is neither file nor directory here, and the copying
    // code passes it over.
    const auto status = it->symlink_status(ec);
    if (ec) return std::unexpected(io_error(ec));
    out.push_back(ListedDirEntry{it->path(), it->path().filename().string(), std::filesystem::is_regular_file(status),
                                 std::filesystem::is_directory(status)});
  }
  // A failed increment turns the iterator into the end iterator and so leaves the loop; without
  // this check a partly read directory would look complete.
  if (ec) return std::unexpected(io_error(ec));
  return out;
}

// The parent folder has to exist first, because the atomic write puts its file there.
Result<void> write_json_atomic(const std::filesystem::path& path, const nlohmann::json& value) {
  if (auto r = create_dirs(path.parent_path()); !r) return r;
  return write_text(path, bj::dump_pretty(value, 2));
}

// A copy is due only when the source exists and the target does not (an existing target is never
// overwritten).
Result<bool> copy_due(const std::filesystem::path& source, const std::filesystem::path& target) {
  auto source_exists = path_exists(source);
  if (!source_exists) return std::unexpected(source_exists.error());
  if (!*source_exists) return false;
  auto target_exists = path_exists(target);
  if (!target_exists) return std::unexpected(target_exists.error());
  return !*target_exists;
}

Result<bool> copy_file_if_missing(const std::filesystem::path& source, const std::filesystem::path& target) {
  auto due = copy_due(source, target);
  // Passes on either the error or a plain false; only a true answer goes on to the copy.
  if (!due || !*due) return due;
  if (auto r = create_dirs(target.parent_path()); !r) return std::unexpected(r.error());
  if (auto r = copy_file_bytes(source, target); !r) return std::unexpected(r.error());
  return true;
}

// Rebuilds the file line by line in memory and writes it once at the end, so a line that fails to
// parse leaves no target behind. Lines are written out again in compact form even when the id does
// not change, so the copy need not match the source byte for byte.
Result<bool> copy_jsonl_with_ref_rewrite(const std::filesystem::path& source, const std::filesystem::path& target,
                                         const std::string& legacy_id, const std::string& target_id) {
  auto due = copy_due(source, target);
  if (!due || !*due) return due;
  auto content = read_text(source);
  if (!content) return std::unexpected(content.error());
  std::string out;
  std::string_view rest(*content);
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    // Without a line feed `nl` is npos, and substr then takes all that is left, so a last line
    // with no line end is still handled.
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // Accepts files with CRLF line ends; the output uses a bare line feed.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (base::unicode::is_blank(line)) continue;
    auto value = parse_json(line);
    if (!value) return std::unexpected(value.error());
    rewrite_managed_image_refs(*value, legacy_id, target_id);
    out += bj::dump_compact(*value);
    out.push_back('\n');
  }
  if (auto r = create_dirs(target.parent_path()); !r) return std::unexpected(r.error());
  // A source with only blank lines gives an empty target file, and the call still reports a copy.
  if (auto r = write_text(target, out); !r) return std::unexpected(r.error());
  return true;
}

// The whole file is one JSON value here, unlike the line-wise .jsonl copy, and it is written back
// indented by two spaces.
Result<bool> copy_json_with_ref_rewrite(const std::filesystem::path& source, const std::filesystem::path& target,
                                        const std::string& legacy_id, const std::string& target_id) {
  auto due = copy_due(source, target);
  if (!due || !*due) return due;
  auto content = read_text(source);
  if (!content) return std::unexpected(content.error());
  auto value = parse_json(*content);
  if (!value) return std::unexpected(value.error());
  rewrite_managed_image_refs(*value, legacy_id, target_id);
  if (auto r = write_json_atomic(target, *value); !r) return std::unexpected(r.error());
  return true;
}

// Walks the tree with a stack of source and target folder pairs and returns how many files it
// copied. Folders are created even when they hold no files, and files already in the target are
// neither replaced nor counted.
Result<std::uint64_t> copy_directory_contents_if_missing(const std::filesystem::path& source,
                                                         const std::filesystem::path& target) {
  std::uint64_t count = 0;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> stack{{source, target}};
  while (!stack.empty()) {
    auto [from, to] = std::move(stack.back());
    stack.pop_back();
    if (auto r = create_dirs(to); !r) return std::unexpected(r.error());
    auto entries = list_dir_entries(from);
    if (!entries) return std::unexpected(entries.error());
    for (const auto& entry : *entries) {
      const auto destination = to / entry.path.filename();
      if (entry.is_dir) {
        stack.emplace_back(entry.path, destination);
      } else if (entry.is_file) {
        auto exists = path_exists(destination);
        if (!exists) return std::unexpected(exists.error());
        // Leaves the existing file without comparing contents, which lets a repeated run fill in
        // only what is absent.
        if (*exists) continue;
        if (auto r = create_dirs(destination.parent_path()); !r) return std::unexpected(r.error());
        if (auto r = copy_file_bytes(entry.path, destination); !r) return std::unexpected(r.error());
        ++count;
      }
    }
  }
  return count;
}

// Gathers ids from three places: session file names, image folder names and the ids named inside
// tombstones. One unreadable or malformed tombstone fails the whole collection, before a session
// has been copied.
Result<std::vector<std::string>> collect_legacy_session_ids(const std::filesystem::path& legacy_sessions_dir,
                                                            const std::filesystem::path& legacy_images_dir) {
  // The set joins the up to three files of one session into one id and gives the result a sorted
  // order, so ids are handled in the same sequence on each run.
  std::set<std::string> ids;
  auto sessions = list_dir_entries(legacy_sessions_dir);
  if (!sessions) return std::unexpected(sessions.error());
  for (const auto& entry : *sessions) {
    if (!entry.is_file) continue;
    const std::string name = base::unicode::from_utf8_lossy(entry.file_name);
    for (std::string_view suffix : {".jsonl", ".meta.json", ".compaction.json"}) {
      if (name.ends_with(suffix)) {
        // "abc.meta.json" gives "abc", and a file named just ".jsonl" gives an empty id, which
        // migrate_legacy_store skips.
        ids.insert(name.substr(0, name.size() - suffix.size()));
        break;
      }
    }
  }
  auto images = list_dir_entries(legacy_images_dir);
  if (!images) return std::unexpected(images.error());
  for (const auto& entry : *images) {
    if (entry.is_dir) ids.insert(base::unicode::from_utf8_lossy(entry.file_name));
  }
  // A deleted session may have no files left, yet its id still needs a map entry: if the target
  // holds a session of that id, the tombstone must name the conflict id and not the target's own
  // session.
  auto tombstones = list_dir_entries(tombstones_dir(legacy_sessions_dir));
  if (!tombstones) return std::unexpected(tombstones.error());
  for (const auto& entry : *tombstones) {
    // A file named just ".json" has no extension for std::filesystem and is passed over as well.
    if (!entry.is_file || entry.path.extension() != ".json") continue;
    auto content = read_text(entry.path);
    if (!content) return std::unexpected(content.error());
    auto value = parse_json(*content);
    if (!value) return std::unexpected(value.error());
    if (!value->is_object()) continue;
    if (auto it = value->find("session_ids"); it != value->end() && it->is_array()) {
      for (const auto& element : *it) {
        if (!element.is_string()) continue;
        const std::string_view trimmed = base::unicode::trim(element.get_ref<const std::string&>());
        if (!trimmed.empty()) ids.emplace(trimmed);
      }
    }
    if (auto it = value->find("linked_session_id"); it != value->end() && it->is_string()) {
      const std::string_view trimmed = base::unicode::trim(it->get_ref<const std::string&>());
      if (!trimmed.empty()) ids.emplace(trimmed);
    }
  }
  return std::vector<std::string>(ids.begin(), ids.end());
}

// One match is enough, including an image folder without session files; otherwise legacy images
// would be mixed into another session's folder.
Result<bool> session_resource_exists(const std::filesystem::path& target_sessions_dir,
                                     const std::filesystem::path& target_images_dir, const std::string& session_id) {
  const std::string sanitized = sanitize_session_id(session_id);
  for (const auto& path :
       {session::session_file_in(target_sessions_dir, session_id, ".jsonl"),
        session::session_file_in(target_sessions_dir, session_id, ".meta.json"),
        session::session_file_in(target_sessions_dir, session_id, ".compaction.json"), target_images_dir / sanitized}) {
    auto exists = path_exists(path);
    if (!exists) return std::unexpected(exists.error());
    if (*exists) return true;
  }
  return false;
}

// Copies one session under an id that is already settled. Each step skips targets that exist, so
// after a failure part-way a call with the same target id goes on with what is absent.
Result<SessionCopyOutcome> migrate_session_resources(const std::filesystem::path& legacy_sessions_dir,
                                                     const std::filesystem::path& legacy_images_dir,
                                                     const std::filesystem::path& target_sessions_dir,
                                                     const std::filesystem::path& target_images_dir,
                                                     const std::string& legacy_id, const std::string& target_id) {
  SessionCopyOutcome outcome;
  const std::string t = sanitize_session_id(target_id);
  auto lines = copy_jsonl_with_ref_rewrite(legacy_session_path(legacy_sessions_dir, legacy_id, ".jsonl"),
                                           session::session_file_in(target_sessions_dir, target_id, ".jsonl"),
                                           legacy_id, target_id);
  if (!lines) return std::unexpected(lines.error());
  auto meta = copy_json_with_ref_rewrite(legacy_session_path(legacy_sessions_dir, legacy_id, ".meta.json"),
                                         session::session_file_in(target_sessions_dir, target_id, ".meta.json"),
                                         legacy_id, target_id);
  if (!meta) return std::unexpected(meta.error());
  // Copied byte for byte, without parsing, so its content is the same under a new id.
  auto compaction = copy_file_if_missing(legacy_session_path(legacy_sessions_dir, legacy_id, ".compaction.json"),
                                         session::session_file_in(target_sessions_dir, target_id, ".compaction.json"));
  if (!compaction) return std::unexpected(compaction.error());
  // Images do not count here; they are reported by number alone.
  outcome.session_copied = *lines || *meta || *compaction;
  const auto legacy_images = legacy_images_dir / sanitize_session_id(legacy_id);
  auto has_images = path_exists(legacy_images);
  if (!has_images) return std::unexpected(has_images.error());
  if (*has_images) {
    auto copied = copy_directory_contents_if_missing(legacy_images, target_images_dir / t);
    if (!copied) return std::unexpected(copied.error());
    outcome.images = *copied;
  }
  return outcome;
}

// Needs the finished session map, since each tombstone is rewritten with it before being compared
// or written. Returns the number of tombstones written, while conflicts are added to `stats`
// directly.
Result<std::uint64_t> migrate_legacy_tombstones(const std::filesystem::path& legacy_sessions_dir,
                                                const std::filesystem::path& target_sessions_dir,
                                                const IdMap& session_id_map, IdMap& tombstone_id_map,
                                                LegacyStoreMigrationStats& stats) {
  std::uint64_t written = 0;
  const auto target_dir = tombstones_dir(target_sessions_dir);
  auto entries = list_dir_entries(tombstones_dir(legacy_sessions_dir));
  if (!entries) return std::unexpected(entries.error());
  for (const auto& entry : *entries) {
    if (!entry.is_file || entry.path.extension() != ".json") continue;
    const std::string legacy_id = entry.path.stem().string();
    // The id becomes a key in the result's JSON, which has to be UTF-8; a file with another kind
    // of name is skipped without being counted.
    if (legacy_id.empty() || !base::unicode::is_valid_utf8(legacy_id)) continue;
    auto content = read_text(entry.path);
    if (!content) return std::unexpected(content.error());
    auto value = parse_json(*content);
    if (!value) return std::unexpected(value.error());
    // Has to come before the comparison below: an earlier run stored the rewritten form, so
    // comparing the raw legacy form could report a conflict with its own copy.
    rewrite_tombstone_session_ids(*value, session_id_map);
    const auto fixed = tombstone_id_map.find(legacy_id);
    std::string target_id = fixed != tombstone_id_map.end() ? fixed->second : legacy_id;
    // A caller-fixed id names a file: it has to be a plain file name inside the tombstones folder.
    if (!base::fs::is_plain_file_name(target_id)) {
      return std::unexpected(LegacyStoreMigrationError{Kind::InvalidInput, "invalid tombstone id: " + target_id});
    }
    auto target_path = target_dir / (target_id + ".json");
    auto exists = path_exists(target_path);
    if (!exists) return std::unexpected(exists.error());
    // Only an id the caller did not fix may be changed. For a fixed id, an existing file is
    // accepted without looking inside.
    if (*exists && fixed == tombstone_id_map.end()) {
      auto existing_text = read_text(target_path);
      if (!existing_text) return std::unexpected(existing_text.error());
      auto existing = parse_json(*existing_text);
      if (!existing) return std::unexpected(existing.error());
      // The parsed values are compared, so spacing and key order do not matter. Equal content
      // means the tombstone is already there and keeps its id.
      if (*existing != *value) {
        target_id = build_conflict_tombstone_id(legacy_id);
        target_path = target_dir / (target_id + ".json");
        ++stats.conflicts;
        // Checked again for the new name: if an earlier run already wrote the conflict file, it is
        // not written twice.
        exists = path_exists(target_path);
        if (!exists) return std::unexpected(exists.error());
      }
    }
    // Recorded before the skip below, so that tombstones already present in the target also show
    // up in the returned map.
    tombstone_id_map.insert_or_assign(legacy_id, target_id);
    if (*exists) continue;
    // The deletion controller finds a tombstone's file by the id inside it: keep the two equal.
    if (target_id != legacy_id && value->is_object() && value->contains("tombstone_id")) {
      (*value)["tombstone_id"] = target_id;
    }
    if (auto r = write_json_atomic(target_path, *value); !r) return std::unexpected(r.error());
    ++written;
  }
  return written;
}

// Runs the whole migration in a fixed order: check the input, create the target folders, collect
// ids, copy sessions, then tombstones. The first error ends it and is returned without the maps
// and counters gathered so far.
Result<LegacyStoreMigrationResult> migrate_legacy_store(LegacyStoreMigrationInput input) {
  if (base::unicode::is_blank(input.target_sessions_dir)) {
    return std::unexpected(LegacyStoreMigrationError{Kind::InvalidInput, "missing target_sessions_dir"});
  }
  if (base::unicode::is_blank(input.target_images_dir)) {
    return std::unexpected(LegacyStoreMigrationError{Kind::InvalidInput, "missing target_images_dir"});
  }
  const std::filesystem::path legacy_sessions(input.legacy_sessions_dir);
  const std::filesystem::path legacy_images(input.legacy_images_dir);
  const std::filesystem::path target_sessions(input.target_sessions_dir);
  const std::filesystem::path target_images(input.target_images_dir);
  if (auto r = create_dirs(target_sessions); !r) return std::unexpected(r.error());
  if (auto r = create_dirs(target_images); !r) return std::unexpected(r.error());
  auto legacy_ids = collect_legacy_session_ids(legacy_sessions, legacy_images);
  if (!legacy_ids) return std::unexpected(legacy_ids.error());

  LegacyStoreMigrationResult result;
  result.account_scope_id = std::move(input.account_scope_id);
  result.migration_id = std::move(input.migration_id);
  result.session_id_map = std::move(input.session_id_map);
  result.tombstone_id_map = std::move(input.tombstone_id_map);
  auto& stats = result.stats;

  for (const auto& legacy_id : *legacy_ids) {
    // An empty id would name the image roots themselves; there is no session to carry over.
    if (legacy_id.empty()) {
      ++stats.skipped_sessions;
      continue;
    }
    std::string target_id;
    // A target fixed by the caller skips the clash check, so files from an earlier run do not
    // cause a new id.
    if (auto fixed = result.session_id_map.find(legacy_id); fixed != result.session_id_map.end()) {
      target_id = fixed->second;
    } else {
      auto clash = session_resource_exists(target_sessions, target_images, legacy_id);
      if (!clash) return std::unexpected(clash.error());
      // With "a" already present in the target, legacy "a" moves to its conflict id; otherwise it
      // keeps its name.
      target_id = *clash ? build_conflict_session_id(legacy_id) : legacy_id;
      // Unchanged ids are recorded too, so the map covers each non-empty legacy id.
      result.session_id_map.emplace(legacy_id, target_id);
    }
    // A different id fixed by the caller is counted as well, not just one made here after a clash.
    if (target_id != legacy_id) ++stats.conflicts;
    auto copied =
        migrate_session_resources(legacy_sessions, legacy_images, target_sessions, target_images, legacy_id, target_id);
    if (!copied) return std::unexpected(copied.error());
    stats.migrated_images += copied->images;
    if (copied->session_copied) {
      ++stats.migrated_sessions;
    } else {
      // Covers sessions whose files were already in the target and ids known only from images or
      // tombstones.
      ++stats.skipped_sessions;
    }
  }
  // Must follow the loop, because a tombstone can name several sessions and needs the target ids
  // of them all.
  auto tombstones = migrate_legacy_tombstones(legacy_sessions, target_sessions, result.session_id_map,
                                              result.tombstone_id_map, stats);
  if (!tombstones) return std::unexpected(tombstones.error());
  stats.migrated_tombstones = *tombstones;
  result.completed = true;
  return result;
}

}  // namespace quorvane::session::migration
