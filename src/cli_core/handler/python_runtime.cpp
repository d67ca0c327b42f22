/*
 * Answers the python-runtime requests by turning their parameters into runtime coordinates and
 * passing these to the prewarm functions. handle routes to a command, and each command first calls
 * coordinates and answers kErrorParams when that refuses. prepare launches on the blocking pool
 * and waits for the result, while status and abandon call straight through. prepare and status
 * describe the runtime with snapshot_json.
 */
#include "cli_core/handler/python_runtime.hpp"

#include <expected>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json_lenient.hpp"
#include "base/tasks.hpp"
#include "cli_core/handler/params.hpp"
#include "tools/python_runtime/prewarm.hpp"
#include "tools/runtime_detection.hpp"

namespace quorvane::cli_core::handler::python_runtime {

namespace pr = ::quorvane::tools::python_runtime;
using nlohmann::json;
using std::filesystem::path;

namespace {

// The values that together select a runtime. The three commands pass the same set, so that status
// and abandon address the runtime that prepare started for equal parameters.
struct Coordinates {
  path cwd;
  std::optional<path> workspace;
  std::optional<path> runtime_cwd;
  pr::RuntimeScope scope;
};

// The request's runtime coordinates; a directory cut at a NUL would name another runtime, so such a
// request is refused before any runtime is looked up, prepared or abandoned.
std::expected<Coordinates, std::string> coordinates(const Request& request) {
  // The three directories are checked before the readers below turn them into paths; runtime_scope
  // is no path and needs no such check.
  if (auto refused = nul_in_path_params(request, {"cwd", "workspace", "runtime_cwd"})) {
    return std::unexpected(std::move(*refused));
  }
  const json& params = params_of(request);
  return Coordinates{resolve_cwd(params), resolve_workspace(params), resolve_runtime_cwd(params),
                     resolve_runtime_scope(params)};
}

// Both branches are json, so an empty optional becomes null and its member stays in the object.
json optional_text(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

}  // namespace

path resolve_cwd(const json& params) {
  if (auto cwd = base::lenient::text(params, "cwd")) return path(*cwd);
  return path(current_dir_or_dot());
}

std::optional<path> resolve_workspace(const json& params) {
  if (auto w = base::lenient::text(params, "workspace")) return path(*w);
  return std::nullopt;
}

std::optional<path> resolve_runtime_cwd(const json& params) {
  if (auto r = base::lenient::text(params, "runtime_cwd")) return path(*r);
  return std::nullopt;
}

pr::RuntimeScope resolve_runtime_scope(const json& params) {
  auto scope = base::lenient::text(params, "runtime_scope");
  // An empty optional equals no text, so an absent scope falls through to Auto, as does an unknown
  // or differently cased one.
  if (scope == "workspace") return pr::RuntimeScope::Workspace;
  if (scope == "session-scratch") return pr::RuntimeScope::SessionScratch;
  return pr::RuntimeScope::Auto;
}

json snapshot_json(const pr::PythonRuntimePrewarmSnapshot& s) {
  return json{{"runtime_host_dir", s.runtime_host_dir},
              {"generation", s.generation},
              {"status", std::string(pr::status_name(s.status))},
              {"has_workspace_binding", s.has_workspace_binding},
              {"command", optional_text(s.command)},
              {"reason", optional_text(s.reason)},
              {"last_error", optional_text(s.last_error)}};
}

Response cmd_prepare(const Request& request) {
  auto coords = coordinates(request);
  if (!coords) return Response::err(request.id, kErrorParams, coords.error());
  // Detection and the launch block, so they run on the blocking pool; the preparation itself runs on
  // its own thread.
  auto rx = base::spawn_blocking([c = std::move(*coords)] {
    return pr::start_python_runtime_prewarm_with_runtime_cwd(c.cwd, c.workspace, c.runtime_cwd, c.scope);
  });
  // This token is made here and given to nothing else, so cancelling the request does not end the
  // wait.
  auto outcome = rx.wait(base::CancellationToken{});
  // The result has two layers: the outer one fails when the pool task itself failed, the inner one
  // carries the launch's own error text.
  if (!outcome) return Response::err(request.id, kErrorParams, "prepare join failed: background task failed");
  if (!*outcome) {
    const std::string& text = outcome->error();
    // A thread that could not be started gets the same prefix as a failed task; other launch
    // errors go out unchanged.
    if (text == tools::runtime_detection::kFailedToSpawnThread) {
      return Response::err(request.id, kErrorParams, "prepare join failed: " + text);
    }
    return Response::err(request.id, kErrorParams, text);
  }
  return Response::ok(request.id, json{{"snapshot", snapshot_json(**outcome)}});
}

Response cmd_status(const Request& request) {
  auto coords = coordinates(request);
  if (!coords) return Response::err(request.id, kErrorParams, coords.error());
  const Coordinates& c = *coords;
  auto snap = pr::get_python_runtime_prewarm_snapshot_with_runtime_cwd(c.cwd, c.workspace, c.runtime_cwd, c.scope);
  // Having no snapshot for these coordinates is a success with null, not an error.
  return Response::ok(request.id, json{{"snapshot", snap ? snapshot_json(*snap) : json(nullptr)}});
}

Response cmd_abandon(const Request& request) {
  auto coords = coordinates(request);
  if (!coords) return Response::err(request.id, kErrorParams, coords.error());
  const Coordinates& c = *coords;
  pr::abandon_python_runtime_prewarm_with_runtime_cwd(c.cwd, c.workspace, c.runtime_cwd, c.scope);
  // The answer is the same whether or not there was a preparation to give up.
  return Response::ok(request.id, json{{"ok", true}});
}

Response handle(const Request& request) {
  if (request.method == "python-runtime.prepare") return cmd_prepare(request);
  if (request.method == "python-runtime.status") return cmd_status(request);
  if (request.method == "python-runtime.abandon") return cmd_abandon(request);
  return Response::err(request.id, kErrorMethod, "unknown python-runtime method: " + request.method);
}

}  // namespace quorvane::cli_core::handler::python_runtime
