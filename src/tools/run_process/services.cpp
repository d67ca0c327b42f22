#include "tools/run_process/services.hpp"

#include <array>
#include <cstdlib>

#include "base/process.hpp"
#include "tools/run_process/repair.hpp"

namespace quorvane::tools::run_process::services {

namespace {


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

std::string_view package_kind_name(PackageKind kind) {
    switch (kind) {
        case PackageKind::Install: return "Install";
        case PackageKind::Lock: return "Lock";
        case PackageKind::RuntimeExec: return "RuntimeExec";
    }
    return "Install";
}

std::optional<PackageKind> classify_python_package_command(std::string_view command) {
    std::string_view t = trim_text(command);
    if (t.empty() || t.find_first_of("|&;><`$\n") != std::string_view::npos) return std::nullopt;
    if (!t.starts_with("uv ")) return std::nullopt;
    if (t.starts_with("uv pip install ")) return PackageKind::Install;
    if (t == "uv sync" || t == "uv lock" || t.starts_with("uv sync ") || t.starts_with("uv lock ") ||
        t.starts_with("uv add ") || t.starts_with("uv remove ")) {
        return PackageKind::Lock;
    }
    if (t == "uv run" || t == "uv venv" || t.starts_with("uv run ") || t.starts_with("uv venv ")) {
        return PackageKind::RuntimeExec;
    }
    return std::nullopt;
}

std::optional<PackageKind> classify_python_package_process(std::string_view program,
                                                           const std::vector<std::string>& args) {
    if (trim_text(program) != "uv" || args.empty()) return std::nullopt;
    const std::string& a = args[0];
    if (a == "pip") {
        if (args.size() >= 2 && args[1] == "install") return PackageKind::Install;
        return std::nullopt;
    }
    if (a == "add" || a == "remove" || a == "sync" || a == "lock") return PackageKind::Lock;
    if (a == "run" || a == "venv") return PackageKind::RuntimeExec;
    return std::nullopt;
}

std::optional<PackagePolicy> resolve_python_package_policy(const Path&, const OptPath&, PackageKind kind) {
    if (kind == PackageKind::RuntimeExec) return PackagePolicy{kind, std::nullopt, std::nullopt, {}};
    return std::nullopt;
}

void record_python_package_command_result(const Path&, const OptPath&, PackageKind, const std::string&,
                                          const std::string&, bool, const std::optional<std::string>&) {}

}  // namespace quorvane::tools::run_process::services
