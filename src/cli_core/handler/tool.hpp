// The tool family of requests: "tool.list" and "tool.execute", direct tool calls of the front end.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/cancel.hpp"
#include "cli_core/handler/profile.hpp"
#include "cli_core/protocol.hpp"
#include "tools/catalogue.hpp"
#include "tools/registry.hpp"

namespace quorvane::tools::backup {
class BackupManager;
}

namespace quorvane::cli_core::handler {

struct SecurityContext;

namespace tool {

// The default tools of `set` that `profile` allows, in catalogue order.
std::vector<tools::ToolPtr> allowed_default_tools(RuntimeProfile profile, tools::ToolSet set,
                                                  const tools::CatalogueOptions& options);

// The tool set of one call, filtered by the profile; tool_search (over the deferred tools) only under
// the local profile. Tools whose subsystem is not part of this build are absent.
tools::ToolRegistry build_registry(const std::string& cwd, const std::optional<std::string>& workspace,
                                   const std::optional<std::string>& runtime_cwd,
                                   std::shared_ptr<tools::backup::BackupManager> backup, RuntimeProfile profile);

// params.cwd when a string, else the process's current directory, else ".".
std::string resolve_cwd(const Request& request);
std::optional<std::string> resolve_workspace(const Request& request);
std::optional<std::string> resolve_runtime_cwd(const Request& request);
std::optional<std::string> resolve_session_id(const Request& request);

// A refusal answer: a successful result holding one error text item.
Response tool_result_response(const std::optional<std::string>& id, std::string_view message);

// "tool.list": the schemas of the call's tool set, all, static or deferred.
Response handle_list(const Request& request, RuntimeProfile profile);

// "tool.execute": runs one tool under the profile, the guard and (with a security context) the
// permission policy and prompts. Blocks until the tool is done.
Response cmd_execute(const Request& request, RuntimeProfile profile, std::optional<base::CancellationToken> cancel,
                     std::shared_ptr<SecurityContext> security);

// The family router.
Response handle_with_profile(const Request& request, RuntimeProfile profile,
                             std::optional<base::CancellationToken> cancel, std::shared_ptr<SecurityContext> security);

}  // namespace tool

}  // namespace quorvane::cli_core::handler
