#pragma once
// Per-owner Python runtimes: a user-wide virtual environment with a fixed package list and named entry
// points, under python-tools/runtimes/<runtime id>. Materialising an owner validates its description,
// creates or refreshes the environment with uv (installing over the package-index attempts), writes
// manifest.json and links one shim per entry point to the quorvane-python-shim program beside the
// running executable. An unchanged owner costs one existence check and one manifest read.
//
// Everything here is blocking; no lock is taken (callers decide when materialisation runs).

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/python_runtime/host.hpp"
#include "tools/python_runtime/index_policy.hpp"

namespace quorvane::tools::python_runtime {

struct PythonRuntimeOwnerToolHint {
  std::string package;     // installed; the manifest entry's module
  std::string executable;  // the entry and shim name
};

struct PythonRuntimeOwnerScriptHint {
  std::string name;                       // the entry and shim name
  std::string path;                       // relative to the owner's source root
  std::vector<std::string> requirements;  // pip requirement specifiers
};

struct PythonRuntimeOwnerHint {
  std::string owner_id;
  std::string label;
  std::string source;
  std::string source_root;  // absolute; every script lies under it
  std::vector<PythonRuntimeOwnerToolHint> tools;
  std::vector<PythonRuntimeOwnerScriptHint> scripts;
};

// The locations of one owner runtime.
struct PythonScriptRuntimeEnvironment {
  std::string runtime_id;
  std::filesystem::path runtime_dir;    // python-tools/runtimes/<id>
  std::filesystem::path venv_dir;       // <runtime dir>/.venv
  std::filesystem::path bin_dir;        // <runtime dir>/bin: the shims
  std::filesystem::path manifest_path;  // <runtime dir>/manifest.json

  bool operator==(const PythonScriptRuntimeEnvironment&) const = default;
};

// The shim program's file name beside the running executable.
inline constexpr std::string_view kPythonShimName = "quorvane-python-shim";

// Lower-case ASCII letters and digits kept, everything else "-"; "-" trimmed from both ends; each "--"
// replaced by "-" in one left-to-right pass.
std::string sanitize_python_owner_id(std::string_view owner_id);

// The locations for an already sanitised id ("invalid python runtime id: {}"). Creates nothing.
std::expected<PythonScriptRuntimeEnvironment, std::string> python_script_runtime_environment(
    std::string_view runtime_id);

// The checks of an owner description; the first failure is the result.
std::expected<void, std::string> validate_python_runtime_owner(const PythonRuntimeOwnerHint& owner);
std::expected<void, std::string> validate_owner_text_field(std::string_view label, std::string_view text);
std::expected<void, std::string> validate_owner_entry_name(std::string_view label, std::string_view name);
std::expected<std::filesystem::path, std::string> validate_owner_source_root(const PythonRuntimeOwnerHint& owner);
std::expected<std::filesystem::path, std::string> validate_owner_script_target(
    const PythonRuntimeOwnerHint& owner, const PythonRuntimeOwnerScriptHint& script);

// Every tool's package, then every script's requirements; first-seen order, exact duplicates dropped.
std::vector<std::string> owner_runtime_packages(const PythonRuntimeOwnerHint& owner);

// {"PYTHONIOENCODING": "utf-8", "PYTHONUTF8": "1"}.
nlohmann::json owner_entry_environment();

// The manifest the owner yields (validates first).
std::expected<nlohmann::json, std::string> owner_manifest_value(const PythonRuntimeOwnerHint& owner);

// The manifest's install requirements equal the owner's package list. Never fails: any problem is false.
bool owner_manifest_requirements_match(const std::filesystem::path& manifest_path, const PythonRuntimeOwnerHint& owner);

// The whole manifest on disk equals the one the owner yields.
bool owner_manifest_contract_match(const PythonScriptRuntimeEnvironment& env, const PythonRuntimeOwnerHint& owner);

// Links `shim_path` to quorvane-python-shim beside the running executable (a right link is left alone,
// anything else at that name is removed first).
std::expected<void, std::string> write_owner_shim_executable(const std::filesystem::path& shim_path);
// Sets mode 0755 unless the path is a symbolic link.
std::expected<void, std::string> set_owner_shim_executable_permissions(const std::filesystem::path& shim_path);

// How the package installation picks its indexes. The defaults ask the package-index policy and record
// each attempt's outcome in the index health; tests replace them with a fixed list.
struct OwnerInstallIndexes {
  std::function<std::optional<PythonPackageCommandPolicy>(const std::string& program,
                                                          const std::vector<std::string>& args)>
      resolve_policy;
  std::function<void(std::string_view source_id, std::string_view index_url, bool success,
                     const std::optional<std::string>& failure_class)>
      record_result;
};

struct OwnerMaterializeOptions {
  UvRunLimits limits{};
  OwnerInstallIndexes indexes{};  // empty members: the package-index policy
  // The directory of the running executable (for detection and the shim target); none: inferred.
  std::optional<std::filesystem::path> bin_dir{};
};

std::expected<PythonScriptRuntimeEnvironment, std::string> materialize_python_runtime_owner(
    const PythonRuntimeOwnerHint& owner, const OwnerMaterializeOptions& options = {});

}  // namespace quorvane::tools::python_runtime
