// Migration of a legacy on-disk store (sessions, images, delete tombstones) into a target sessions
// directory and image root. Copies, never overwrites; clashing ids get deterministic conflict ids.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvane::session::migration {

using IdMap = std::map<std::string, std::string>;

// Settings for one run. Blank target folders are refused, while a legacy folder that does not
// exist is treated as empty.
struct LegacyStoreMigrationInput {
  std::string legacy_sessions_dir;
  std::string legacy_images_dir;
  std::string target_sessions_dir;
  std::string target_images_dir;
  // This and migration_id are only carried over into the result; no copying step reads them.
  std::string account_scope_id;
  std::string migration_id;
  // Legacy id to target id. Passing in the map from an earlier result sends each session to the
  // same target again.
  IdMap session_id_map;
  // Legacy tombstone id, which is the file name without ".json", to target id. A target that is
  // not a plain file name ends the run with InvalidInput once its tombstone is reached.
  IdMap tombstone_id_map;
};

// Reads the input from a JSON object (or array in field order); the error is the JSON reader's text.
std::expected<LegacyStoreMigrationInput, std::string> parse_input(const nlohmann::json& value);

// Each legacy id adds one to either migrated_sessions or skipped_sessions, so the two sum to the
// number of ids found.
struct LegacyStoreMigrationStats {
  std::uint64_t migrated_sessions = 0;
  // Counts image files, not sessions that have images.
  std::uint64_t migrated_images = 0;
  std::uint64_t migrated_tombstones = 0;
  // Grows even for an id whose images were copied, if none of its session files were.
  std::uint64_t skipped_sessions = 0;
  // Sessions whose target id differs from the legacy one, plus tombstones renamed because the
  // target held different content.
  std::uint64_t conflicts = 0;
};

struct LegacyStoreMigrationResult {
  std::string account_scope_id;
  std::string migration_id;
  // A failed run returns an error in place of this struct, so a result from migrate_legacy_store
  // has it true.
  bool completed = true;
  IdMap session_id_map;
  IdMap tombstone_id_map;
  LegacyStoreMigrationStats stats;

  nlohmann::json to_json() const;
};

// `message` holds the bare text; display() puts the kind in front of it.
struct LegacyStoreMigrationError {
  enum class Kind { Io, Serialize, Deserialize, InvalidInput };
  Kind kind;
  std::string message;

  std::string display() const;
};

template <class T>
using Result = std::expected<T, LegacyStoreMigrationError>;

// Both flags are false for links, sockets and other special entries.
struct ListedDirEntry {
  std::filesystem::path path;
  std::string file_name;  // as the operating system gave it
  bool is_file = false;   // regular file, links not followed
  bool is_dir = false;
};

Result<LegacyStoreMigrationResult> migrate_legacy_store(LegacyStoreMigrationInput input);

Result<std::vector<std::string>> collect_legacy_session_ids(const std::filesystem::path& legacy_sessions_dir,
                                                            const std::filesystem::path& legacy_images_dir);
Result<bool> session_resource_exists(const std::filesystem::path& target_sessions_dir,
                                     const std::filesystem::path& target_images_dir, const std::string& session_id);
// `images` is the number of files copied by this call, and `session_copied` is true once at least
// one of the three session files was copied.
struct SessionCopyOutcome {
  std::uint64_t images = 0;
  bool session_copied = false;
};
Result<SessionCopyOutcome> migrate_session_resources(const std::filesystem::path& legacy_sessions_dir,
                                                     const std::filesystem::path& legacy_images_dir,
                                                     const std::filesystem::path& target_sessions_dir,
                                                     const std::filesystem::path& target_images_dir,
                                                     const std::string& legacy_id, const std::string& target_id);
// `tombstone_id_map` is read for fixed targets and extended with the ids chosen here.
Result<std::uint64_t> migrate_legacy_tombstones(const std::filesystem::path& legacy_sessions_dir,
                                                const std::filesystem::path& target_sessions_dir,
                                                const IdMap& session_id_map, IdMap& tombstone_id_map,
                                                LegacyStoreMigrationStats& stats);
// For the three file copies, true means that the target was written now; false means either that
// the source is missing or that the target already exists.
Result<bool> copy_jsonl_with_ref_rewrite(const std::filesystem::path& source, const std::filesystem::path& target,
                                         const std::string& legacy_id, const std::string& target_id);
Result<bool> copy_json_with_ref_rewrite(const std::filesystem::path& source, const std::filesystem::path& target,
                                        const std::string& legacy_id, const std::string& target_id);
Result<bool> copy_file_if_missing(const std::filesystem::path& source, const std::filesystem::path& target);
Result<std::uint64_t> copy_directory_contents_if_missing(const std::filesystem::path& source,
                                                         const std::filesystem::path& target);
Result<bool> path_exists(const std::filesystem::path& path);
Result<std::vector<ListedDirEntry>> list_dir_entries(const std::filesystem::path& dir);
Result<void> write_json_atomic(const std::filesystem::path& path, const nlohmann::json& value);

// Takes the id unsanitized, as do the conflict id builders below.
std::filesystem::path legacy_session_path(const std::filesystem::path& dir, const std::string& session_id,
                                          std::string_view suffix);
std::string sanitize_session_id(std::string_view id);
std::string build_conflict_session_id(const std::string& legacy_session_id);
std::string build_conflict_tombstone_id(const std::string& legacy_tombstone_id);
// First 8 hex digits (4 bytes) of a digest.
std::string short_hex(std::string_view digest_hex);
void rewrite_managed_image_refs(nlohmann::json& value, const std::string& legacy_id, const std::string& target_id);
void rewrite_tombstone_session_ids(nlohmann::json& value, const IdMap& session_id_map);

}  // namespace quorvane::session::migration
