// Reading skill files: the front-matter parser, the Python runtime blocks of the body, building one
// `Skill` from a file's text, and the directory walks of discovery and look-up by name.
//
// Nothing here reports an error to the caller: unreadable roots, entries and files only make skills
// disappear. All functions are safe to call from any thread; they share no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "skills/types.hpp"

namespace quorvane::skills::loader {

using types::CommandsDir;
using types::Skill;
using types::SkillDiscoveryOptions;
using types::SkillPythonRuntime;
using types::SkillPythonScript;
using types::SkillPythonTool;
using types::SkillSource;

// ---- front matter -------------------------------------------------------------------------------------

// One typed front-matter value: String, Bool or Integer (signed 64-bit), in that variant order.
using FrontmatterValue = std::variant<std::string, bool, std::int64_t>;

struct ParsedFrontmatter {
  std::unordered_map<std::string, FrontmatterValue> fields;
  std::string body;
};

// Splits a leading "---" block of key: value lines from the body. Never fails: without a complete block
// the fields are empty and the body is the whole text, unchanged.
ParsedFrontmatter parse_frontmatter(std::string_view text);

// Types one trimmed front-matter value ("" / "+" / "-" / true / false / integer / "quoted" / text).
FrontmatterValue parse_frontmatter_value(std::string_view value);

// ---- Python runtime blocks ----------------------------------------------------------------------------

// Splits at the first ":": key trimmed, value trimmed then cleaned by clean_scalar. Nothing without ":".
std::optional<std::pair<std::string, std::string>> parse_key_value(std::string_view line);

// Trims, then strips every leading and trailing '"', then every leading and trailing '\''.
std::string clean_scalar(std::string_view text);

// Closes the open tool: kept only with a non-blank package; a blank executable becomes the package.
void finish_tool(std::vector<SkillPythonTool>& tools, std::optional<SkillPythonTool>& open);

// Closes the open script: kept only with a non-blank name and path.
void finish_script(std::vector<SkillPythonScript>& scripts, std::optional<SkillPythonScript>& open);

// The "python_tools:" and "python_scripts:" blocks of a body.
SkillPythonRuntime parse_python_runtime(std::string_view body);

// ---- building a skill ---------------------------------------------------------------------------------

// Builds the record; nothing when the final name breaks the name rule. `honour_alias` lets
// "disable-model-invocation" stand in for an absent "disable-auto-invocation".
std::optional<Skill> build_skill_from_parsed(ParsedFrontmatter parsed, const std::filesystem::path& path,
                                             std::string_view fallback_name, SkillSource source, bool honour_alias,
                                             bool keep_content, bool parse_python);

// Parses a whole file's text; Python blocks always parsed.
std::optional<Skill> build_skill_from_raw(std::string_view text, const std::filesystem::path& path,
                                          std::string_view fallback_name, SkillSource source, bool honour_alias,
                                          bool keep_content);

// Parses a file's leading part; content and Python blocks only with `include_body`.
std::optional<Skill> build_skill_from_frontmatter_raw(std::string_view text, const std::filesystem::path& path,
                                                      std::string_view fallback_name, SkillSource source,
                                                      bool honour_alias, bool include_body);

// ---- discovery ----------------------------------------------------------------------------------------

// Discovery stops reading a file once more than this many bytes have been read.
inline constexpr std::size_t kFrontmatterPrefixLimit = 65535;
// Size of one read of the prefix reader.
inline constexpr std::size_t kFrontmatterReadChunk = 4096;

// The entry's type as the listing reports it, without following a symbolic link.
enum class EntryType { Directory, Other, Unknown };

struct DirEntry {
  std::string file_name;  // the raw bytes of the name
  std::string name_text;  // the name with invalid UTF-8 replaced by U+FFFD; the sort key
  EntryType type = EntryType::Unknown;
};

// The home directory (or "/tmp" when none is known) joined with ".quorvane" and "skills".
std::filesystem::path default_user_skills_dir();

// The entries of a directory ("." and ".." excluded), stably sorted by the bytes of `name_text`.
// Nothing when the directory cannot be opened; a read error ends the listing with what was read.
std::optional<std::vector<DirEntry>> read_sorted_entries(const std::filesystem::path& dir);

// The leading part of a file, enough to hold its front matter, as text (invalid UTF-8 replaced). Reads
// 4096 bytes at a time and stops at the end of the file, past kFrontmatterPrefixLimit bytes, or once the
// bytes read cannot open a block or hold its closing line. Only regular files are read (a symbolic link
// is followed); anything else, such as a FIFO or a device, is an error and is never read.
std::expected<std::string, std::error_code> read_frontmatter_prefix(const std::filesystem::path& path);

// The whole file; an error for anything but a regular file, or for text that is not valid UTF-8.
std::expected<std::string, std::error_code> read_skill_file_utf8(const std::filesystem::path& path);

void collect_skills_from_dir(const std::filesystem::path& root, SkillSource source, bool include_body,
                             std::vector<Skill>& result, std::unordered_set<std::string>& taken);
void collect_commands_from_dir(const std::filesystem::path& dir, SkillSource source, bool include_body,
                               std::vector<Skill>& result, std::unordered_set<std::string>& taken);

// Every skill of every root in root order: user, project, extra roots, command directories. A name
// already taken by an earlier skill is dropped.
std::vector<Skill> discover_skills_with_mode(const SkillDiscoveryOptions& options, bool include_body);
std::vector<Skill> discover_skill_summaries(const SkillDiscoveryOptions& options);

// Look-up by final name (compared byte for byte), reading whole files with content and Python blocks.
std::optional<Skill> find_skill_in_dir(const std::filesystem::path& root, std::string_view name, SkillSource source);
std::optional<Skill> find_command_in_dir(const std::filesystem::path& dir, std::string_view name, SkillSource source);
std::optional<Skill> get_skill(const SkillDiscoveryOptions& options, std::string_view name);

}  // namespace quorvane::skills::loader
