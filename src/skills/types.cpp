/*
 * Gives skill sources their text names and tests skill names in one pass over their bytes.
 */
#include "skills/types.hpp"

namespace quorvane::skills::types {

std::string_view skill_source_name(SkillSource source) {
  switch (source) {
    case SkillSource::User:
      return "User";
    case SkillSource::Project:
      return "Project";
    case SkillSource::Agent:
      return "Agent";
  }
  // Reached only by a value outside the enumerators.
  return "User";
}

bool is_valid_skill_name(std::string_view name) {
  if (name.empty()) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // front() and back() need the empty check above.
  if (!alnum(name.front()) || !alnum(name.back())) return false;
  char prev = '\0';
  for (char c : name) {
    if (!alnum(c) && c != '-') return false;
    if (c == '-' && prev == '-') return false;
    prev = c;
  }
  return true;
}

}  // namespace quorvane::skills::types
