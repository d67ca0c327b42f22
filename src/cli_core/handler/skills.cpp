/*
 * Answers the "skills." requests by turning lenient JSON parameters into discovery options, asking
 * the skill loader, and rendering the skills it returns as JSON. A request goes from the Response
 * overload of handle to the one that picks a command by method name; errors travel back as
 * HandlerError and become error responses only at the outer level. Both commands refuse roots
 * holding a NUL before they build options and call the loader. No state is kept between requests.
 */
#include "cli_core/handler/skills.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/json_lenient.hpp"
#include "base/process.hpp"
#include "cli_core/handler/params.hpp"
#include "skills/loader.hpp"

namespace quorvane::cli_core::handler::skills {
namespace {

using nlohmann::json;
namespace lenient = base::lenient;
using quorvane::skills::types::CommandsDir;
using quorvane::skills::types::Skill;
using quorvane::skills::types::SkillDiscoveryOptions;
using quorvane::skills::types::SkillSource;

// The return after the switch gives a value outside the listed enumerators a defined text.
std::string source_json_name(SkillSource source) {
  switch (source) {
    case SkillSource::User:
      return "user";
    case SkillSource::Project:
      return "project";
    case SkillSource::Agent:
      return "agent";
  }
  return "user";
}

// The skill roots are opened as directories, where a NUL would cut a path short and name another one:
// -2 "params.{key} must not contain NUL" for the first root that holds one, before any root is read.
std::optional<HandlerError> nul_in_roots(const json& params) {
  // Checks the same four parameters that resolve_options reads, and skips the same malformed
  // entries, so a value that would be ignored cannot cause a refusal. A root added there needs its
  // check here too.
  auto refused = [](std::string text) { return HandlerError{-2, std::move(text)}; };
  if (auto text = nul_in_path_params(params, {"user_dir", "project_dir"})) return refused(std::move(*text));
  if (const json* extra = lenient::member(params, "extra_dirs"); extra != nullptr && extra->is_array()) {
    for (const json& e : *extra) {
      if (e.is_string() && !base::process::passable_text(e.get_ref<const std::string&>())) {
        return refused(nul_refusal("extra_dirs"));
      }
    }
  }
  if (const json* dirs = lenient::member(params, "commands_dirs"); dirs != nullptr && dirs->is_array()) {
    for (const json& e : *dirs) {
      if (const std::string* dir = lenient::string(e, "dir"); dir && !base::process::passable_text(*dir)) {
        return refused(nul_refusal("commands_dirs.dir"));
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// Never fails: a value of the wrong type is dropped and the rest still count, so extra_dirs of
// ["a", 5, "b"] yields "a" and "b". Entries keep the request's order, and duplicates are not
// removed here.
SkillDiscoveryOptions resolve_options(const json& params) {
  SkillDiscoveryOptions options;
  if (const json* extra = lenient::member(params, "extra_dirs"); extra != nullptr && extra->is_array()) {
    for (const json& e : *extra) {
      if (e.is_string()) options.extra_dirs.emplace_back(e.get_ref<const std::string&>());
    }
  }
  if (const json* dirs = lenient::member(params, "commands_dirs"); dirs != nullptr && dirs->is_array()) {
    for (const json& e : *dirs) {
      const std::string* dir = lenient::string(e, "dir");
      if (dir == nullptr) continue;
      // Project is the default and stays in place for a missing source, for "project" and for
      // unrecognised text; only "user" and "agent" change it.
      CommandsDir c{*dir, SkillSource::Project};
      if (const std::string* source = lenient::string(e, "source")) {
        if (*source == "user") c.source = SkillSource::User;
        if (*source == "agent") c.source = SkillSource::Agent;
      }
      options.commands_dirs.push_back(std::move(c));
    }
  }
  // An absent or non-string root leaves the option at the default SkillDiscoveryOptions gives it.
  if (const std::string* user = lenient::string(params, "user_dir")) options.user_dir = *user;
  if (const std::string* project = lenient::string(params, "project_dir")) options.project_dir = *project;
  return options;
}

json skill_python_runtime_json(const Skill& skill) {
  // Starting from an explicit array makes a skill without scripts report [] instead of null; the
  // same holds for tools below.
  json scripts = json::array();
  for (const auto& s : skill.python_runtime.scripts) {
    scripts.push_back({{"name", s.name}, {"path", s.path}, {"requirements", s.requirements}});
  }
  json tools = json::array();
  for (const auto& t : skill.python_runtime.tools) {
    tools.push_back({{"executable", t.executable}, {"package", t.package}});
  }
  return {{"scripts", std::move(scripts)}, {"tools", std::move(tools)}};
}

json skill_json(const Skill& skill, bool with_content) {
  json out = {
      {"description", skill.description},
      {"disable_auto_invocation", skill.disable_auto_invocation},
      {"file_path", skill.path},
      {"name", skill.name},
      {"python_runtime", skill_python_runtime_json(skill)},
      {"source", source_json_name(skill.source)},
  };
  // The key is left out entirely in listings, not sent empty, so clients can't mistake a summary
  // for a skill with no content.
  if (with_content) out["content"] = skill.content;
  return out;
}

std::expected<json, HandlerError> cmd_discover(const json& params) {
  if (auto refused = nul_in_roots(params)) return std::unexpected(std::move(*refused));
  auto skills = quorvane::skills::loader::discover_skill_summaries(resolve_options(params));
  json list = json::array();
  for (const Skill& s : skills) list.push_back(skill_json(s, false));
  // Must be read before the list is moved into the reply; the moved-from value would report 0.
  std::size_t total = list.size();
  return json{{"skills", std::move(list)}, {"total", total}};
}

std::expected<json, HandlerError> cmd_get(const json& params) {
  // The name is checked first, so a request with both a missing name and a NUL in a root gets the
  // missing-name error. An empty string counts as present.
  const std::string* name = lenient::string(params, "name");
  if (name == nullptr) return std::unexpected(HandlerError{-2, "missing params.name"});
  if (auto refused = nul_in_roots(params)) return std::unexpected(std::move(*refused));
  auto skill = quorvane::skills::loader::get_skill(resolve_options(params), *name);
  if (!skill) return std::unexpected(HandlerError{-2, fmt::format("skill not found: {}", *name)});
  return skill_json(*skill, true);
}

// Matches the full method name, prefix included and case-sensitive. An unknown method gives -1,
// while bad parameters and a skill that isn't found give -2.
std::expected<json, HandlerError> handle(std::string_view method, const json& params) {
  if (method == "skills.discover") return cmd_discover(params);
  if (method == "skills.get") return cmd_get(params);
  return std::unexpected(HandlerError{-1, fmt::format("unknown skills method: {}", method)});
}

Response handle(const Request& request) {
  // Stands in for absent params as a JSON null, so such a request takes the normal path:
  // skills.get then answers with its missing-name error.
  static const json kNoParams;
  auto result = handle(request.method, request.params ? *request.params : kNoParams);
  if (!result) return Response::err(request.id, result.error().code, result.error().message);
  return Response::ok(request.id, std::move(*result));
}

}  // namespace quorvane::cli_core::handler::skills
