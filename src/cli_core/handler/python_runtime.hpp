// The python-runtime request methods: "python-runtime.prepare" starts (or reuses) the background
// preparation of a request's runtime host directory, "python-runtime.status" shows its state and
// "python-runtime.abandon" gives it up. Each request is answered with exactly one response.
#pragma once

#include <filesystem>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "cli_core/protocol.hpp"
#include "tools/python_runtime/types.hpp"

namespace quorvane::cli_core::handler::python_runtime {

// Routes by the exact method name; any other "python-runtime." name answers -1
// "unknown python-runtime method: {}".
Response handle(const Request& request);

Response cmd_prepare(const Request& request);
Response cmd_status(const Request& request);
Response cmd_abandon(const Request& request);

// Parameter readers: a member that is absent or not a string counts as absent; values are used as given.
std::filesystem::path resolve_cwd(const nlohmann::json& params);  // else the process's cwd, else "."
std::optional<std::filesystem::path> resolve_workspace(const nlohmann::json& params);
std::optional<std::filesystem::path> resolve_runtime_cwd(const nlohmann::json& params);
tools::python_runtime::RuntimeScope resolve_runtime_scope(const nlohmann::json& params);

// The snapshot object with all seven members (null where absent).
nlohmann::json snapshot_json(const tools::python_runtime::PythonRuntimePrewarmSnapshot& snapshot);

}  // namespace quorvane::cli_core::handler::python_runtime
