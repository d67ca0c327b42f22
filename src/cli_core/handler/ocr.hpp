// The OCR request methods: "ocr.status", "ocr.install", "ocr.check" and "ocr.recognize" run the ocr
// tool for the request's working directory with the method's action and answer its JSON.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/cancel.hpp"
#include "cli_core/protocol.hpp"
#include "tools/ocr/runtime.hpp"
#include "tools/types.hpp"

namespace quorvane::cli_core::handler::ocr {

// Any other "ocr." method answers -1 "unknown OCR method: {}"; ocr.recognize without params.path
// answers -2 "missing params.path"; a tool error answers -3 with its text. `cancel` stops the runner.
Response handle(const Request& request, const std::optional<base::CancellationToken>& cancel,
                const tools::ocr::OcrRuntimeOptions& options = {});

// params.cwd when it is a string, else the process's current directory, else ".".
std::filesystem::path resolve_cwd(const Request& request);

// The tool's params: {"action": action} without params; an object without its "cwd" and with "action"
// set; any other value unchanged.
nlohmann::json action_params(const Request& request, std::string_view action);

Response tool_result_to_response(const Request& request, const tools::ToolResult& result);

}  // namespace quorvane::cli_core::handler::ocr
