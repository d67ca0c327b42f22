#include "cli_core/handler/tool.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <system_error>
#include <utility>
#include <vector>

#include "base/unicode.hpp"
#include "cli_core/handler/params.hpp"
#include "cli_core/handler/security_context.hpp"
#include "tools/edit.hpp"
#include "tools/policy/subject.hpp"
#include "tools/glob.hpp"
#include "tools/grep.hpp"
#include "tools/ls.hpp"
#include "tools/preview_file.hpp"
#include "tools/python_execute.hpp"
#include "tools/read.hpp"
#include "tools/ocr/tool.hpp"
#include "tools/render_ui.hpp"
#include "tools/run_process/tool.hpp"
#include "tools/tool_search.hpp"
#include "tools/web_fetch.hpp"
#include "tools/web_search.hpp"
#include "tools/write.hpp"

namespace quorvane::cli_core::handler::tool {

namespace {

using tools::policy::PolicyDecision;

std::string current_dir_or_dot() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return ".";
  return cwd.native();
}

}  // namespace

std::string resolve_cwd(const Request& request) {
  if (auto cwd = text_param(request, "cwd")) return *cwd;
  return current_dir_or_dot();
}

std::optional<std::string> resolve_workspace(const Request& request) { return text_param(request, "workspace"); }
std::optional<std::string> resolve_runtime_cwd(const Request& request) { return text_param(request, "runtime_cwd"); }
std::optional<std::string> resolve_session_id(const Request& request) { return text_param(request, "session_id"); }

tools::ToolRegistry build_registry(const std::string& cwd, const std::optional<std::string>& workspace,
                                   const std::optional<std::string>& runtime_cwd,
                                   std::shared_ptr<tools::backup::BackupManager> backup, RuntimeProfile profile) {
  // The write and edit tools of direct calls record no checkpoints; run_process and python_execute
  // take the workspace, runtime_cwd and the checkpoint manager.
  std::optional<std::filesystem::path> workspace_path, runtime_cwd_path;
  if (workspace) workspace_path = *workspace;
  if (runtime_cwd) runtime_cwd_path = *runtime_cwd;
  auto run_process = tools::RunProcessTool::with_workspace_and_runtime_cwd(cwd, workspace_path, runtime_cwd_path);
  auto python_execute = tools::PythonExecuteTool::with_workspace_and_runtime_cwd(cwd, workspace_path, runtime_cwd_path);
  if (backup) {
    run_process = std::move(run_process).with_backup(backup);
    python_execute = std::move(python_execute).with_backup(backup);
  }
  std::vector<tools::ToolPtr> created = {
      std::make_shared<tools::ReadTool>(cwd),
      std::make_shared<tools::WriteTool>(cwd),
      std::make_shared<tools::EditTool>(cwd),
      std::make_shared<tools::GlobTool>(cwd),
      std::make_shared<tools::GrepTool>(cwd),
      std::make_shared<tools::LsTool>(cwd),
      std::make_shared<tools::RenderUiTool>(),
      std::make_shared<tools::PreviewMediaTool>(cwd),
      std::make_shared<tools::RunProcessTool>(std::move(run_process)),
      std::make_shared<tools::PythonExecuteTool>(std::move(python_execute)),
      std::make_shared<tools::WebSearchTool>(),
      std::make_shared<tools::WebFetchTool>(),
      std::make_shared<tools::ocr::OcrTool>(cwd),
  };
  std::vector<tools::ToolPtr> kept;
  for (auto& t : created) {
    if (allows_tool(profile, t->name())) kept.push_back(std::move(t));
  }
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
    return Response::ok(id, tools::to_json(tools::ToolResult::error(std::string(message))));
  } catch (const std::exception& e) {
    return Response::err(id, kErrorFailed, std::string("failed to serialize denied result: ") + e.what());
  }
}

bool should_auto_allow_cloud_tool(RuntimeProfile profile, std::string_view tool_name, const nlohmann::json& params) {
  if (profile != RuntimeProfile::Cloud || tool_name != "run_process") return false;
  if (!params.is_object()) return true;
  auto it = params.find("mode");
  if (it == params.end() || !it->is_string()) return true;
  return it->get<std::string>() == "direct";
}

Response handle_list(const Request& request, RuntimeProfile profile) {
  std::string cwd = resolve_cwd(request);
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
    return Response::err(request.id, kErrorParams,
                         "invalid kind: " + base::unicode::quoted_literal(kind) + " (expected \"static\" | \"deferred\" | \"all\")");
  }
  auto schemas = registry.tool_schemas(schema_kind);
  std::size_t total = schemas.size();
  return Response::ok(request.id, nlohmann::json{{"kind", kind}, {"tools", std::move(schemas)}, {"total", total}});
}

Response cmd_execute(const Request& request, RuntimeProfile profile, std::optional<base::CancellationToken> cancel,
                     std::shared_ptr<SecurityContext> security) {
  const auto& id = request.id;
  if (!request.params) return Response::err(id, kErrorParams, "missing params");
  auto name_opt = text_param(request, "name");
  if (!name_opt) return Response::err(id, kErrorParams, "missing params.name");
  const std::string name = std::move(*name_opt);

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

  ToolExecutionGuard guard(cwd, std::filesystem::path(workspace.value_or(cwd)), profile);
  if (auto checked = guard.validate(name, tool_params); !checked) return tool_result_response(id, checked.error());

  std::shared_ptr<tools::backup::BackupManager> manager;
  if (security && workspace) manager = security->ensure_backup(*workspace);

  auto registry = build_registry(cwd, workspace, runtime_cwd, manager, profile);
  const tools::ToolPtr* found = registry.get(name);
  if (!found) return Response::err(id, kErrorParams, "unknown tool: " + name);

  if (security) {
    std::optional<std::filesystem::path> workspace_path;
    if (workspace) workspace_path = std::filesystem::path(*workspace);
    // The file the call reaches, as judged (links followed to the end).
    const auto judged_path = tools::policy::extract_file_path(name, tool_params, cwd);
    PolicyDecision decision =
        security->policy->evaluate_for_session(name, tool_params, session_id, workspace_path, cwd);
    const std::string& reason = decision.reason;
    switch (decision.decision) {
      case PolicyDecision::Allow:
        break;
      case PolicyDecision::Deny:
        return tool_result_response(id, "Permission denied: " + reason);
      case PolicyDecision::Ask:
      case PolicyDecision::AskDangerous: {
        const bool dangerous = decision.decision == PolicyDecision::AskDangerous;
        if (!dangerous && should_auto_allow_cloud_tool(profile, name, tool_params)) {
          spdlog::info("cloud profile auto-approved tool.execute tool={}", name);
          break;
        }
        auto outcome = security->broker->request_permission(
            name, tool_params, reason, dangerous ? std::optional<std::uint64_t>(10) : std::nullopt, dangerous,
            !dangerous, session_id);
        if (!outcome.allowed) return tool_result_response(id, "Permission denied: " + reason);
        if (!dangerous && outcome.scope == "session") {
          security->policy->grant_session(session_id, tools::policy::PolicyEngine::session_grant_subject(name, tool_params),
                                          tools::policy::PolicyEngine::session_grant_pattern(name, tool_params, cwd),
                                          PolicyDecision::Allow);
        }
        break;
      }
    }
    // A link changed while the call waited (for an answer to its prompt, say) would send the file
    // elsewhere than judged: the new destination is judged again and must be allowed outright.
    if (judged_path && tools::policy::extract_file_path(name, tool_params, cwd) != judged_path) {
      PolicyDecision again =
          security->policy->evaluate_for_session(name, tool_params, session_id, workspace_path, cwd);
      if (again.decision != PolicyDecision::Allow) return tool_result_response(id, "Permission denied: " + again.reason);
    }
  }

  spdlog::info("tool.execute start tool={} cwd={}", name, cwd);
  tools::ToolResult result = (*found)->execute(std::move(tool_params), std::move(cancel), nullptr);
  spdlog::debug("tool.execute done tool={} is_error={}", name, result.is_error);
  try {
    return Response::ok(id, tools::to_json(result));
  } catch (const std::exception& e) {
    return Response::err(id, kErrorFailed, std::string("failed to serialize result: ") + e.what());
  }
}

Response handle_with_profile(const Request& request, RuntimeProfile profile,
                             std::optional<base::CancellationToken> cancel, std::shared_ptr<SecurityContext> security) {
  if (request.method == "tool.list") return handle_list(request, profile);
  if (request.method == "tool.execute") return cmd_execute(request, profile, std::move(cancel), std::move(security));
  return Response::err(request.id, kErrorMethod, "unknown tool method: " + request.method);
}

}  // namespace quorvane::cli_core::handler::tool
