#include "tools/run_process/services.hpp"

#include <array>
#include <cstdlib>

#include "base/process.hpp"
#include "tools/python_runtime/index_policy.hpp"
#include "tools/run_process/repair.hpp"

namespace quorvane::tools::run_process::services {

namespace {


python_runtime::PythonPackageCommandKind to_index_kind(PackageKind kind) {
    switch (kind) {
        case PackageKind::Install: return python_runtime::PythonPackageCommandKind::Install;
        case PackageKind::Lock: return python_runtime::PythonPackageCommandKind::Lock;
        case PackageKind::RuntimeExec: return python_runtime::PythonPackageCommandKind::RuntimeExec;
    }
    return python_runtime::PythonPackageCommandKind::Install;
}

PackageKind from_index_kind(python_runtime::PythonPackageCommandKind kind) {
    switch (kind) {
        case python_runtime::PythonPackageCommandKind::Install: return PackageKind::Install;
        case python_runtime::PythonPackageCommandKind::Lock: return PackageKind::Lock;
        case python_runtime::PythonPackageCommandKind::RuntimeExec: return PackageKind::RuntimeExec;
    }
    return PackageKind::Install;
}

bool is_dir(const Path& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

Path canonical_or_same(const Path& p) {
    std::error_code ec;
    auto c = std::filesystem::canonical(p, ec);
    return ec ? p : c;
}

// The workspace (canonical) when it already holds a virtual environment.
OptPath existing_workspace_venv_host(const OptPath& workspace) {
    if (!workspace || !is_dir(*workspace)) return std::nullopt;
    Path w = canonical_or_same(*workspace);
    std::error_code ec;
    if (std::filesystem::exists(w / ".venv" / "bin" / "python", ec) && std::filesystem::exists(w / ".venv" / "pyvenv.cfg", ec)) {
        return w;
    }
    return std::nullopt;
}

// The nearest directory at or above `dir` whose parent is named "scratch".
OptPath session_scratch_host(const Path& dir) {
    if (!is_dir(dir)) return std::nullopt;
    Path c = canonical_or_same(dir);
    while (true) {
        if (!c.has_parent_path() || c.parent_path() == c) return std::nullopt;
        Path parent = c.parent_path();
        if (parent.filename() == "scratch") return c;
        c = parent;
    }
}

// The runtime host directory whose package-index policy file a package command uses.
OptPath package_host_dir(const Path& cwd, const OptPath& workspace) {
    if (auto w = existing_workspace_venv_host(workspace)) return w;
    return session_scratch_host(cwd);
}

constexpr std::string_view kNoHostDirText =
    "unable to resolve an isolated Python environment; execution was blocked to avoid falling back to a system Python";

}  // namespace

std::optional<std::string> detected_bun_path() {
    const char* path = std::getenv("PATH");
    if (base::process::find_executable("bun", path ? path : "")) return std::string("bun");
    return std::nullopt;
}

EnvPairs resolve_shell_environment(const Path&, const OptPath&, const OptPath&) { return {}; }

std::expected<std::optional<PythonContext>, std::string> resolve_python_execution_context(const Path&, const OptPath&,
                                                                                          const OptPath&) {
    return std::unexpected(std::string(kNoHostDirText));
}

std::expected<void, std::string> start_python_runtime_prewarm(const Path&, const OptPath&, const OptPath&) {
    return std::unexpected(std::string(kNoHostDirText));
}

std::expected<void, std::string> require_python_runtime_ready(const Path&, const OptPath&, const OptPath&) {
    return std::unexpected(std::string(kNoHostDirText));
}

std::optional<PrewarmSnapshot> python_runtime_prewarm_snapshot(const Path&, const OptPath&, const OptPath&) {
    return std::nullopt;
}

std::optional<std::string> classify_uv_failure(std::string_view text) {
    struct Row {
        std::string_view cls;
        std::vector<std::string_view> needles;
    };
    static const std::array<Row, 5> kRows = {{
        {"semantic",
         {"no solution found", "unsatisfiable", "requires-python", "package not found", "distribution not found",
          "unexpected argument", "unexpected option", "unknown option", "unrecognized option", "invalid value",
          "usage:", "because", "404", "not found"}},
        {"tls", {"tls", "certificate", "ssl"}},
        {"timeout", {"timed out", "timeout"}},
        {"dns", {"dns", "name or service not known"}},
        {"server",
         {"429", "500", "502", "503", "504", "server error", "connection refused", "connection reset",
          "network is unreachable", "failed to send request"}},
    }};
    std::string lowered = ascii_lowercase(text);
    for (const auto& row : kRows) {
        for (auto needle : row.needles) {
            if (lowered.find(needle) != std::string::npos) return std::string(row.cls);
        }
    }
    return std::nullopt;
}

std::string_view package_kind_name(PackageKind kind) { return python_runtime::to_string(to_index_kind(kind)); }

std::optional<PackageKind> classify_python_package_command(std::string_view command) {
    auto kind = python_runtime::classify_python_package_command(command);
    if (!kind) return std::nullopt;
    return from_index_kind(*kind);
}

std::optional<PackageKind> classify_python_package_process(std::string_view program,
                                                           const std::vector<std::string>& args) {
    auto kind = python_runtime::classify_python_package_process(program, args);
    if (!kind) return std::nullopt;
    return from_index_kind(*kind);
}

std::optional<PackagePolicy> resolve_python_package_policy(const Path& cwd, const OptPath& workspace, PackageKind kind) {
    auto decided = python_runtime::resolve_python_package_policy_async(package_host_dir(cwd, workspace), to_index_kind(kind));
    if (!decided) return std::nullopt;
    PackagePolicy policy{from_index_kind(decided->kind), decided->primary_source_id, decided->primary_index_url, {}};
    for (const auto& c : decided->fallback_candidates) policy.fallbacks.push_back({c.id, c.index_url});
    return policy;
}

void record_python_package_command_result(const Path& cwd, const OptPath& workspace, PackageKind kind,
                                          const std::string& source_id, const std::string& index_url, bool success,
                                          const std::optional<std::string>& failure_class) {
    python_runtime::record_python_package_command_result(package_host_dir(cwd, workspace), to_index_kind(kind), source_id,
                                                         index_url, success, failure_class);
}

}  // namespace quorvane::tools::run_process::services
