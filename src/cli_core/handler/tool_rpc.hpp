// The broker of tools that the front end executes: it keeps the calls waiting for the front end's
// answer and routes "tool.update" / "tool.respond" requests to them.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/channel.hpp"
#include "cli_core/protocol.hpp"

namespace quorvane::cli_core::handler {

// Cheap to copy; every copy shares the pending calls and the call counter.
class ToolRpcBroker {
 public:
  // ToolRpcBroker::new: an empty pending map and the counter at 0. Event lines of the calls go to
  // `output`.
  explicit ToolRpcBroker(base::LineSender output);

  // Hands an interim result to the waiting call `request_id`; false when no such call waits.
  bool update(const std::string& request_id, const nlohmann::json& result) const;
  // Ends the waiting call `request_id` with its final result; false when no such call waits.
  bool respond(const std::string& request_id, const nlohmann::json& result) const;

  // Drops this handle's share (its output sender goes with the last copy).
  void reset() { shared_.reset(); }

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// Serves one "tool.update" or "tool.respond" request: "ok" when the call was waiting, else -2.
Response handle_tool_update(const ToolRpcBroker& broker, const Request& request);

}  // namespace quorvane::cli_core::handler
