#include "cli_core/handler/tool_rpc.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_strict.hpp"

namespace quorvane::cli_core::handler {

namespace json = base::json;

// One front-end tool call waiting for its answer. Dropping it closes both channels.
struct PendingToolRpc {
  base::OneShotSender<nlohmann::json> result;
  base::Sender<nlohmann::json> updates;
};

struct ToolRpcBroker::Shared {
  base::LineSender output;
  std::mutex mutex;
  std::map<std::string, PendingToolRpc> pending;
  std::atomic<std::uint64_t> counter{0};
};

ToolRpcBroker::ToolRpcBroker(base::LineSender output) : shared_(std::make_shared<Shared>()) {
  shared_->output = std::move(output);
}

bool ToolRpcBroker::update(const std::string& request_id, const nlohmann::json& result) const {
  if (!shared_) return false;
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->pending.find(request_id);
  if (it == shared_->pending.end()) return false;
  it->second.updates.send(result);  // dropped when the call no longer listens
  return true;
}

bool ToolRpcBroker::respond(const std::string& request_id, const nlohmann::json& result) const {
  if (!shared_) return false;
  PendingToolRpc entry;
  {
    std::lock_guard lock(shared_->mutex);
    auto node = shared_->pending.extract(request_id);
    if (node.empty()) return false;
    entry = std::move(node.mapped());
  }
  entry.result.send(result);  // dropped when the call no longer waits
  return true;
}

namespace {

// One content item of a tool result: {"type": "text", "text"} or {"type": "image", "data", "media_type"}.
json::Status read_tool_content(const json::Json& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "internally tagged enum ToolContent"));
  auto type = v.find("type");
  if (type == v.end()) return std::unexpected(json::missing_field("type"));
  static constexpr std::array<std::string_view, 2> kVariants = {"text", "image"};
  auto tag = json::read_variant_tag(*type, std::span<const std::string_view>(kVariants), false);
  if (!tag) return std::unexpected(tag.error());
  json::RecordOptions options{.expected = "struct variant", .allow_array = false};
  if (*tag == 0) {
    std::string text;
    return json::read_record<json::Json>(v, options, {{"text", &text}});
  }
  std::string data, media_type;
  return json::read_record<json::Json>(v, options, {{"data", &data}, {"media_type", &media_type}});
}

// A tool result: {"content": [...], "is_error": bool}; a missing "is_error" reads as false.
json::Status read_tool_result(const json::Json& v) {
  bool is_error = false;
  // The record reader takes references to callables: keep them alive for the whole read.
  auto item = [](const json::Json& i) { return read_tool_content(i); };
  auto content = [&item](const json::Json& c) { return json::read_sequence<json::Json>(c, item); };
  return json::read_record<json::Json>(v, {.expected = "struct ToolResult"},
                                       {{"content", json::Field<json::Json>::Custom(content)},
                                        {"is_error", &is_error, json::Absent::Default}});
}

}  // namespace

Response handle_tool_update(const ToolRpcBroker& broker, const Request& request) {
  const bool is_update = request.method == "tool.update";
  if (!request.params) return Response::err(request.id, kErrorParams, "missing params");

  // ToolRpcResultParams: {"request_id", "result"} or [request_id, result].
  std::string request_id;
  json::Json result;
  auto read_result = [&](const json::Json& v) -> json::Status {
    auto status = read_tool_result(v);
    if (status) result = v;
    return status;
  };
  auto status = json::read_record<json::Json>(
      *request.params, {.expected = "struct ToolRpcResultParams"},
      {{"request_id", &request_id}, {"result", json::Field<json::Json>::Custom(read_result)}});
  if (!status) {
    return Response::err(request.id, kErrorParams,
                         is_update ? "invalid tool.update params" : "invalid tool.respond params");
  }

  bool found = is_update ? broker.update(request_id, result) : broker.respond(request_id, result);
  if (!found) return Response::err(request.id, kErrorParams, "unknown tool RPC request: " + request_id);
  return Response::ok(request.id, "ok");
}

}  // namespace quorvane::cli_core::handler
