/*
 * Works out which command an entry-point link stands for. invoked_path recovers the link's path
 * from argv[0], and plan_shim_command takes the entry name and the runtime directory from that
 * path, looks the entry up in the manifest and builds the program, argument list and environment.
 * Nothing is executed or set here; the caller does that with the returned ShimCommand.
 */
#include "python_shim/shim.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace quorvane::python_shim {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A manifest path must stay inside the runtime directory.
bool is_inner_relative(const fs::path& p) {
  // The check looks at the text alone and at whole components: "../evil" and "a/../b" are refused,
  // while "a..b/python" passes.
  if (p.empty() || p.is_absolute()) return false;
  for (const auto& part : p) {
    if (part == "..") return false;
  }
  return true;
}

const json* find_entry(const json& manifest, const std::string& name) {
  auto entries = manifest.find("entries");
  if (entries == manifest.end() || !entries->is_array()) return nullptr;
  // The first entry with a matching name wins; elements without a string name are passed over.
  for (const auto& e : *entries) {
    auto n = e.find("name");
    if (e.is_object() && n != e.end() && n->is_string() && n->get<std::string>() == name) return &e;
  }
  return nullptr;
}

}  // namespace

fs::path invoked_path(const std::string& argv0) {
  if (argv0.find('/') != std::string::npos) return fs::path(argv0);
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  std::size_t start = 0;
  // The bound is inclusive so that an empty last element is still tried: for "/a:" the second
  // round starts at 3, the size, and yields "", taken as the current directory.
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    fs::path candidate = fs::path(dir.empty() ? "." : dir) / argv0;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return fs::path(argv0);
}

std::expected<ShimCommand, std::string> plan_shim_command(const fs::path& link, const std::vector<std::string>& args) {
  std::string name = link.filename().string();
  // fs::absolute does not follow symbolic links, so /rt/bin/ocr gives /rt. Resolving the link
  // would lead to the shim binary's own directory and away from the manifest.
  fs::path runtime_dir = fs::absolute(link).parent_path().parent_path();
  fs::path manifest_path = runtime_dir / "manifest.json";
  std::ifstream in(manifest_path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + manifest_path.string());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  json manifest = json::parse(text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object())
    return std::unexpected("invalid manifest " + manifest_path.string());

  std::string python_rel = ".venv/bin/python";
  if (auto rt = manifest.find("runtime"); rt != manifest.end() && rt->is_object()) {
    if (auto p = rt->find("python"); p != rt->end() && p->is_string()) python_rel = p->get<std::string>();
  }
  if (!is_inner_relative(python_rel))
    return std::unexpected("invalid runtime python path in " + manifest_path.string());

  const json* entry = find_entry(manifest, name);
  if (entry == nullptr) return std::unexpected("no entry named " + name + " in " + manifest_path.string());

  ShimCommand cmd;
  cmd.program = (runtime_dir / python_rel).string();
  cmd.argv.push_back(cmd.program);
  std::string kind = entry->value("kind", "");
  if (kind == "script") {
    auto target = entry->find("target");
    // A relative target would be looked up from the caller's working directory, so it is refused.
    if (target == entry->end() || !target->is_string() || !fs::path(target->get<std::string>()).is_absolute()) {
      return std::unexpected("entry " + name + " has no absolute target");
    }
    cmd.argv.push_back(target->get<std::string>());
  } else if (kind == "module") {
    auto module = entry->find("module");
    if (module == entry->end() || !module->is_string() || module->get<std::string>().empty() ||
        module->get<std::string>().front() == '-') {
      return std::unexpected("entry " + name + " has no module");
    }
    cmd.argv.push_back("-m");
    cmd.argv.push_back(module->get<std::string>());
  } else {
    return std::unexpected("entry " + name + " has an unknown kind");
  }
  // The caller's arguments go last: Python stops reading its own options at the script or the -m
  // module, so "--x" reaches the entry.
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  if (auto env = entry->find("env"); env != entry->end() && env->is_object()) {
    for (const auto& [k, v] : env->items()) {
      // setenv rejects an empty name or one holding "=", so such keys are dropped here, as are
      // values that are not strings.
      if (v.is_string() && !k.empty() && k.find('=') == std::string::npos) cmd.env[k] = v.get<std::string>();
    }
  }
  return cmd;
}

}  // namespace quorvane::python_shim
