// Skill records: one skill found on disk, its Python runtime needs, and the roots of one skills request.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::skills::types {

// Where a skill was found. Ordered as declared.
enum class SkillSource { User, Project, Agent };

// The variant name: "User", "Project" or "Agent".
std::string_view skill_source_name(SkillSource source);

// A command-line tool the skill expects to be installed from a Python package.
struct SkillPythonTool {
  std::string package;
  std::string executable;  // defaults to the package
  bool operator==(const SkillPythonTool&) const = default;
};

// A Python script shipped with the skill.
struct SkillPythonScript {
  std::string name;
  std::string path;  // as written in the file
  std::vector<std::string> requirements;
  bool operator==(const SkillPythonScript&) const = default;
};

struct SkillPythonRuntime {
  std::vector<SkillPythonTool> tools;
  std::vector<SkillPythonScript> scripts;
  bool operator==(const SkillPythonRuntime&) const = default;
};

struct Skill {
  std::string name;         // always satisfies is_valid_skill_name
  std::string description;  // "" when the front matter has none
  std::string path;         // the file the skill was read from, invalid UTF-8 replaced by U+FFFD
  std::string content;      // the body when it was asked for, else ""
  SkillPythonRuntime python_runtime;
  bool disable_auto_invocation = false;
  SkillSource source = SkillSource::User;
  bool operator==(const Skill&) const = default;
};

// A directory of `.md` command files and the source given to every command found there.
struct CommandsDir {
  std::filesystem::path dir;
  SkillSource source = SkillSource::Project;
};

// The roots of one skills request. Paths are used exactly as given.
struct SkillDiscoveryOptions {
  std::vector<std::filesystem::path> extra_dirs;  // source Agent
  std::vector<CommandsDir> commands_dirs;
  std::optional<std::filesystem::path> user_dir;     // absent: the default user root; source User
  std::optional<std::filesystem::path> project_dir;  // absent: no project root; source Project
};

// Not empty; only a-z, 0-9 and "-"; first and last a letter or digit; no "--". No length limit.
bool is_valid_skill_name(std::string_view name);

}  // namespace quorvane::skills::types
