/*
 * Lets the front end carry out a tool call: request() announces the call as an event line and
 * blocks its thread until a result, a cancellation or a close. Answers arrive as separate
 * requests, which handle_tool_update checks and hands to update() or respond(); these find the
 * call by id in the shared pending map and wake the waiter. They must therefore be served by a
 * different thread than the blocked one. Where both locks are held, the map's is taken first and
 * the call's second; the reverse order could deadlock.
 */
#include "cli_core/handler/tool_rpc.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_strict.hpp"

namespace quorvane::cli_core::handler {

namespace json = base::json;

// One front-end tool call waiting for its answer: its final result and its queued interim results.
// The waiting call and the broker's pending entry share it; dropping the entry closes it.
struct PendingToolRpc {
  // Guards result, updates and closed. It is separate from the map's mutex, so a waiting call does
  // not hold up the others.
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<tools::ToolResult> result;
  std::deque<tools::ToolResult> updates;
  bool closed = false;  // no final result will come any more
};

struct ToolRpcBroker::Shared {
  base::LineSender output;
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<PendingToolRpc>> pending;
  // Atomic, so an id can be drawn without taking the map's mutex.
  std::atomic<std::uint64_t> counter{0};
};

namespace {

// Compact output keeps the event on one line, as line breaks inside strings are escaped. Invalid
// UTF-8 is replaced instead of throwing, so odd bytes in tool parameters do not lose the event;
// any other failure yields an empty string.
std::string event_line(const std::optional<std::string>& id, std::string_view event, nlohmann::json data) {
  nlohmann::json line = nlohmann::json::object();
  line["id"] = id ? nlohmann::json(*id) : nlohmann::json(nullptr);
  line["event"] = event;
  line["data"] = std::move(data);
  try {
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

ToolRpcBroker::ToolRpcBroker(base::LineSender output) : shared_(std::make_shared<Shared>()) {
  shared_->output = std::move(output);
}

// Blocks until the call ends and returns its final result, or an error result on close or
// cancellation. Interim results go to on_update on the calling thread, in order of arrival. On the
// normal path respond() has already removed the map entry, so only the cancel path has to clean
// up.
tools::ToolResult ToolRpcBroker::request(const std::optional<std::string>& agent_request_id,
                                         const std::string& tool_name, const nlohmann::json& params,
                                         std::optional<base::CancellationToken> cancel,
                                         const tools::UpdateCallback* on_update) const {
  if (!shared_) return tools::ToolResult::error("tool RPC response channel closed");
  // fetch_add returns the old value, so the first call gets "toolrpc-1". Relaxed order is enough,
  // since the number only has to be unique.
  const std::uint64_t n = shared_->counter.fetch_add(1, std::memory_order_relaxed) + 1;
  const std::string request_id = "toolrpc-" + std::to_string(n);
  auto call = std::make_shared<PendingToolRpc>();
  {
    // In the map before the announcement leaves, so an answer cannot arrive ahead of it.
    std::lock_guard lock(shared_->mutex);
    shared_->pending[request_id] = call;
  }
  nlohmann::json data = nlohmann::json::object();
  data["name"] = tool_name;
  data["params"] = params;
  data["request_id"] = request_id;
  shared_->output.send(event_line(agent_request_id, "tool.execute", std::move(data)));

  base::CancellationToken::Registration registration;
  if (cancel) {
    // Registered before this thread takes call->mutex, because the callback locks it too. That
    // lock keeps the wake-up from falling between the cancellation check and the wait below, where
    // it would be lost.
    registration = cancel->on_cancel([call] {
      std::lock_guard lock(call->mutex);
      call->cv.notify_all();
    });
  }
  std::unique_lock lock(call->mutex);
  for (;;) {
    // The order sets the priority: cancellation wins over a result that is already there, and a
    // final result wins over queued updates. If two updates and the result arrive before the
    // waiter wakes, the result is returned and the updates are not delivered.
    if (cancel && cancel->is_cancelled()) break;
    if (call->result) return std::move(*call->result);
    if (!call->updates.empty()) {
      tools::ToolResult interim = std::move(call->updates.front());
      call->updates.pop_front();
      if (on_update && *on_update) {
        // The callback runs unlocked, so update() and respond() can go on delivering meanwhile.
        // The state may have changed by the time the lock is back, hence the fresh pass through
        // all the checks.
        lock.unlock();
        (*on_update)(std::move(interim));
        lock.lock();
      }
      continue;
    }
    if (call->closed) return tools::ToolResult::error("tool RPC response channel closed");
    call->cv.wait(lock);
  }
  // Released before the registration is dropped and the map is locked: the cancel callback needs
  // this mutex, and update() takes the map's lock before the call's.
  lock.unlock();
  registration.reset();
  {
    std::lock_guard map_lock(shared_->mutex);
    auto it = shared_->pending.find(request_id);
    // The entry may be gone already if respond() got in first; the cancel event is sent all the
    // same.
    if (it != shared_->pending.end() && it->second == call) shared_->pending.erase(it);
  }
  nlohmann::json cancel_data = nlohmann::json::object();
  cancel_data["request_id"] = request_id;
  shared_->output.send(event_line(agent_request_id, "tool.cancel", std::move(cancel_data)));
  return tools::ToolResult::error("Tool execution cancelled");
}

// The map stays locked while the result is queued, so the entry cannot be removed in between. True
// means queued, not that on_update has seen it.
bool ToolRpcBroker::update(const std::string& request_id, tools::ToolResult result) const {
  if (!shared_) return false;
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->pending.find(request_id);
  if (it == shared_->pending.end()) return false;
  {
    std::lock_guard call_lock(it->second->mutex);
    it->second->updates.push_back(std::move(result));
  }
  it->second->cv.notify_all();
  return true;
}

bool ToolRpcBroker::respond(const std::string& request_id, tools::ToolResult result) const {
  if (!shared_) return false;
  std::shared_ptr<PendingToolRpc> call;
  {
    std::lock_guard lock(shared_->mutex);
    // Taking the entry out under the lock lets just one answer win: a second respond() or a late
    // update() for the same id gets false. The shared pointer keeps the call alive after that.
    auto node = shared_->pending.extract(request_id);
    if (node.empty()) return false;
    call = std::move(node.mapped());
  }
  {
    std::lock_guard call_lock(call->mutex);
    call->result = std::move(result);
    call->closed = true;
  }
  call->cv.notify_all();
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
  // The tag is the index into kVariants: 0 is text, 1 is image.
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
  return json::read_record<json::Json>(
      v, {.expected = "struct ToolResult"},
      {{"content", json::Field<json::Json>::Custom(content)}, {"is_error", &is_error, json::Absent::Default}});
}

}  // namespace

// Validates the whole request before touching the broker, so a malformed answer leaves the call
// waiting and the front end can send another. An id that is unknown, finished or cancelled gives
// an error.
Response handle_tool_update(const ToolRpcBroker& broker, const Request& request) {
  const bool is_update = request.method == "tool.update";
  if (!request.params) return Response::err(request.id, kErrorParams, "missing params");

  // ToolRpcResultParams: {"request_id", "result"} or [request_id, result].
  std::string request_id;
  json::Json result;
  auto read_result = [&](const json::Json& v) -> json::Status {
    auto status = read_tool_result(v);
    // The raw value is kept only once its shape has passed; it is converted to the typed result
    // below.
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

  auto typed = tools::read_tool_result(result);
  if (!typed) {
    return Response::err(request.id, kErrorParams,
                         is_update ? "invalid tool.update params" : "invalid tool.respond params");
  }
  bool found = is_update ? broker.update(request_id, std::move(*typed)) : broker.respond(request_id, std::move(*typed));
  if (!found) return Response::err(request.id, kErrorParams, "unknown tool RPC request: " + request_id);
  return Response::ok(request.id, "ok");
}

}  // namespace quorvane::cli_core::handler
