/*
 * Maps an OCR method name to an action, runs the OCR tool once with that action and converts the
 * tool's text into a JSON response. The working directory goes to the tool's constructor and the
 * remaining params go to its execute call. Name and path checks come first, so a refused request
 * never constructs the tool.
 */
#include "cli_core/handler/ocr.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "base/json_lenient.hpp"
#include "base/json_strict.hpp"
#include "cli_core/handler/params.hpp"
#include "tools/ocr/tool.hpp"

namespace quorvane::cli_core::handler::ocr {

using nlohmann::json;

std::filesystem::path resolve_cwd(const Request& request) {
  if (auto cwd = text_param(request, "cwd")) return std::filesystem::path(*cwd);
  return std::filesystem::path(current_dir_or_dot());
}

json action_params(const Request& request, std::string_view action) {
  if (!request.params) return json{{"action", action}};
  json params = *request.params;
  if (!params.is_object()) return params;
  // cwd has already gone to the tool's constructor. The action is set last and replaces one sent
  // by the caller: {"path":"a.png","cwd":"/w"} with recognize becomes
  // {"path":"a.png","action":"recognize"}.
  params.erase("cwd");
  params["action"] = action;
  return params;
}

Response tool_result_to_response(const Request& request, const tools::ToolResult& result) {
  std::string text;
  // A flag is used and not a test for empty text, so that an empty first item still gets its
  // separator: "" and "b" give "\nb". Items that are not text are skipped.
  bool first = true;
  for (const auto& item : result.content) {
    if (const auto* t = std::get_if<tools::ToolContent::Text>(&item.value)) {
      if (!first) text.push_back('\n');
      text += t->text;
      first = false;
    }
  }
  // Error text is plain prose and is returned as is; only a successful result has to parse as
  // JSON.
  if (result.is_error) return Response::err(request.id, kErrorFailed, text);
  auto value = base::json::parse(text);
  if (!value) return Response::err(request.id, kErrorFailed, "failed to decode OCR response: " + value.error().message);
  return Response::ok(request.id, std::move(*value));
}

Response handle(const Request& request, const std::optional<base::CancellationToken>& cancel,
                const tools::ocr::OcrRuntimeOptions& options) {
  std::string_view action;
  if (request.method == "ocr.check")
    action = "check";
  else if (request.method == "ocr.status")
    action = "status";
  else if (request.method == "ocr.install")
    action = "install";
  else if (request.method == "ocr.recognize")
    action = "recognize";
  else
    return Response::err(request.id, kErrorMethod, "unknown OCR method: " + request.method);

  if (action == "recognize") {
    // Only the presence of the key is tested. A path of another type skips the NUL check and is
    // left for the tool to judge.
    if (!request.params || !request.params->is_object() || !request.params->contains("path")) {
      return Response::err(request.id, kErrorParams, "missing params.path");
    }
    // Only recognition reads a file: a string path, resolved against cwd. Either cut at a NUL would
    // name another file, so it is refused before the runtime is looked up or run.
    if (base::lenient::string(*request.params, "path") != nullptr) {
      if (auto refused = nul_in_path_params(request, {"path", "cwd"})) {
        return Response::err(request.id, kErrorParams, *refused);
      }
    }
  }
  tools::ocr::OcrTool tool(resolve_cwd(request), options);
  auto result = tool.execute(action_params(request, action), cancel, nullptr);
  return tool_result_to_response(request, result);
}

}  // namespace quorvane::cli_core::handler::ocr
