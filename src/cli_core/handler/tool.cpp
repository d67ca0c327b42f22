/*
 * Serves direct tool calls: handle_with_profile sends a request either to the listing or to the
 * execution path, and both build a fresh registry for that one request. The profile filters the
 * registry, so a listing shows what the same profile could find when executing. Execution passes a
 * fixed series of checks before the tool runs. Failures come in two forms: malformed requests and
 * unknown tools become error responses, while refusals by profile, guard or permission policy
 * become successful responses that hold an error result.
 */
#include "cli_core/handler/tool.hpp"

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

#include "base/unicode.hpp"
#include "cli_core/handler/params.hpp"
#include "cli_core/handler/permission.hpp"
#include "cli_core/handler/security_context.hpp"
#include "tools/catalogue.hpp"
#include "tools/tool_search.hpp"

namespace quorvane::cli_core::handler::tool {

std::string resolve_cwd(const Request& request) {
  if (auto cwd = text_param(request, "cwd")) return *cwd;
  return current_dir_or_dot();
}

std::optional<std::string> resolve_workspace(const Request& request) { return text_param(request, "workspace"); }
std::optional<std::string> resolve_runtime_cwd(const Request& request) { return text_param(request, "runtime_cwd"); }
std::optional<std::string> resolve_session_id(const Request& request) { return text_param(request, "session_id"); }

std::vector<tools::ToolPtr> allowed_default_tools(RuntimeProfile profile, tools::ToolSet set,
                                                  const tools::CatalogueOptions& options) {
  std::vector<tools::ToolPtr> kept;
  for (auto& t : tools::default_tools(set, options)) {
    // The pointer is moved out of the temporary list, which is dropped after the loop; catalogue
    // order is kept.
    if (allows_tool(profile, t->name())) kept.push_back(std::move(t));
  }
  return kept;
}

// Options left out of the request keep the defaults of CatalogueOptions. The backup manager may be
// null, as it is for a listing.
tools::ToolRegistry build_registry(const std::string& cwd, const std::optional<std::string>& workspace,
                                   const std::optional<std::string>& runtime_cwd,
                                   std::shared_ptr<tools::backup::BackupManager> backup, RuntimeProfile profile) {
  tools::CatalogueOptions options;
  options.cwd = cwd;
  if (workspace) options.workspace = *workspace;
  if (runtime_cwd) options.runtime_cwd = *runtime_cwd;
  options.backup = std::move(backup);
  std::vector<tools::ToolPtr> kept = allowed_default_tools(profile, tools::ToolSet::DirectCall, options);
  // Collected from the filtered tools, so the search tool cannot offer one that the profile
  // forbids. This has to happen before the search tool joins the list and before the list is moved
  // into the registry.
  std::vector<tools::DeferredToolEntry> catalogue;
  for (const auto& t : kept) {
    if (t->deferred()) catalogue.push_back(tools::deferred_entry_of(*t));
  }
  if (profile == RuntimeProfile::Local) kept.push_back(std::make_shared<tools::ToolSearchTool>(std::move(catalogue)));
  tools::ToolRegistry registry;
  registry.register_all(std::move(kept));
  return registry;
}

Response tool_result_response(const std::optional<std::string>& id, std::string_view message) {
  try {
    // The refusal travels as a tool result marked as an error, not as a failed request, so the
    // caller can treat it like the output of a tool that went wrong.
    return Response::ok(id, tools::to_json(tools::ToolResult::error(std::string(message))));
  } catch (const std::exception& e) {
    return Response::err(id, kErrorFailed, std::string("failed to serialize denied result: ") + e.what());
  }
}

Response handle_list(const Request& request, RuntimeProfile profile) {
  std::string cwd = resolve_cwd(request);
  // No backup manager is needed, since the tools are only described here and never run.
  auto registry = build_registry(cwd, resolve_workspace(request), resolve_runtime_cwd(request), nullptr, profile);
  std::string kind = text_param(request, "kind").value_or("all");
  tools::SchemaKind schema_kind;
  if (kind == "all") {
    schema_kind = tools::SchemaKind::All;
  } else if (kind == "static") {
    schema_kind = tools::SchemaKind::Static;
  } else if (kind == "deferred") {
    schema_kind = tools::SchemaKind::Deferred;
  } else {
    return Response::err(
        request.id, kErrorParams,
        "invalid kind: " + base::unicode::quoted_literal(kind) + " (expected \"static\" | \"deferred\" | \"all\")");
  }
  auto schemas = registry.tool_schemas(schema_kind);
  // Taken before the schemas are moved into the answer, because a moved-from value no longer has a
  // reliable size.
  std::size_t total = schemas.size();
  return Response::ok(request.id, nlohmann::json{{"kind", kind}, {"tools", std::move(schemas)}, {"total", total}});
}

// The order of the checks matters. Profile and guard come before the registry is built, and the
// permission step comes last, so nobody is asked to approve a tool that is forbidden or does not
// exist. Without a security context there is neither a backup manager nor a permission step;
// profile and guard still apply.
Response cmd_execute(const Request& request, RuntimeProfile profile, std::optional<base::CancellationToken> cancel,
                     std::shared_ptr<SecurityContext> security) {
  const auto& id = request.id;
  if (!request.params) return Response::err(id, kErrorParams, "missing params");
  auto name_opt = text_param(request, "name");
  if (!name_opt) return Response::err(id, kErrorParams, "missing params.name");
  const std::string name = std::move(*name_opt);

  // Only a missing "params" key gives the empty object. A value that is present is passed on as it
  // is, even null or an array.
  nlohmann::json tool_params = nlohmann::json::object();
  if (request.params->is_object()) {
    if (auto it = request.params->find("params"); it != request.params->end()) tool_params = *it;
  }

  const std::string cwd = resolve_cwd(request);
  const auto workspace = resolve_workspace(request);
  const auto runtime_cwd = resolve_runtime_cwd(request);
  const auto session_id = resolve_session_id(request);

  if (!allows_tool(profile, name)) {
    return tool_result_response(id, "tool is not allowed in cloud profile: " + name);
  }

  // A directory cut at a NUL would be another one: each is refused before its first use, the working
  // directory and the workspace before the guard, the runtime directory before the tools are built.
  if (auto refused = nul_in_path_params(request, {"cwd", "workspace"})) {
    return Response::err(id, kErrorParams, *refused);
  }
  // Without a workspace the guard uses the working directory in its place. The registry and the
  // permission call below get the unset value instead.
  ToolExecutionGuard guard(cwd, std::filesystem::path(workspace.value_or(cwd)), profile);
  if (auto checked = guard.validate(name, tool_params); !checked) return tool_result_response(id, checked.error());
  if (auto refused = nul_in_path_params(request, {"runtime_cwd"})) {
    return Response::err(id, kErrorParams, *refused);
  }

  std::shared_ptr<tools::backup::BackupManager> manager;
  // Needs an explicit workspace; the working directory does not stand in for it here.
  if (security && workspace) manager = security->ensure_backup(*workspace);

  auto registry = build_registry(cwd, workspace, runtime_cwd, manager, profile);
  // Points into the registry, which must therefore stay alive until execute has returned.
  const tools::ToolPtr* found = registry.get(name);
  if (!found) return Response::err(id, kErrorParams, "unknown tool: " + name);

  if (security) {
    const permission::ToolCall call{name, tool_params, session_id, workspace, cwd};
    if (auto refusal = permission::authorize_tool_call(*security, profile, call)) {
      return tool_result_response(id, *refusal);
    }
  }

  spdlog::info("tool.execute start tool={} cwd={}", name, cwd);
  // The parameters are moved only now, because the guard and the permission step had to see them
  // first.
  tools::ToolResult result = (*found)->execute(std::move(tool_params), std::move(cancel), nullptr);
  spdlog::debug("tool.execute done tool={} is_error={}", name, result.is_error);
  try {
    // A tool that reports is_error still gives a successful response; only a result that cannot be
    // serialized becomes an error response.
    return Response::ok(id, tools::to_json(result));
  } catch (const std::exception& e) {
    return Response::err(id, kErrorFailed, std::string("failed to serialize result: ") + e.what());
  }
}

Response handle_with_profile(const Request& request, RuntimeProfile profile,
                             std::optional<base::CancellationToken> cancel, std::shared_ptr<SecurityContext> security) {
  if (request.method == "tool.list") return handle_list(request, profile);
  // Only execution can be cancelled or needs the security context; the listing ignores both.
  if (request.method == "tool.execute") return cmd_execute(request, profile, std::move(cancel), std::move(security));
  return Response::err(request.id, kErrorMethod, "unknown tool method: " + request.method);
}

}  // namespace quorvane::cli_core::handler::tool
