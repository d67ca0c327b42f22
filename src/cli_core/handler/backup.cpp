#include "cli_core/handler/backup.hpp"

#include <optional>
#include <utility>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "cli_core/handler/params.hpp"
#include "cli_core/handler/security_context.hpp"

namespace quorvane::cli_core::handler::backup {

using nlohmann::json;

namespace {

Response bad_params(const Request& request, std::string_view message) {
  return Response::err(request.id, kErrorParams, message);
}

// begin-turn and rollback read the same two parameters in the same order. The workspace names the files
// a turn saves and a rollback restores: one cut at a NUL would be another directory, so it is refused
// before any backup session is found or made.
struct TurnParams {
  std::string turn_id;
  std::string workspace;
};

std::expected<TurnParams, Response> read_turn_params(const Request& request) {
  if (!request.params) return std::unexpected(bad_params(request, "missing params"));
  auto turn_id = text_param(request, "turn_id");
  if (!turn_id) return std::unexpected(bad_params(request, "missing params.turn_id"));
  auto workspace = text_param(request, "workspace");
  if (!workspace) return std::unexpected(bad_params(request, "missing params.workspace"));
  if (auto refused = nul_in_path_params(request, {"workspace"})) return std::unexpected(bad_params(request, *refused));
  return TurnParams{std::move(*turn_id), std::move(*workspace)};
}

json string_list(const std::vector<std::string>& items) {
  json out = json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

}  // namespace

std::shared_ptr<tools::backup::BackupManager> find_backup(SecurityContext& security, const std::string& workspace) {
  // Listing must not create a backup session: a workspace without one has no turns.
  return security.backups->find(workspace);
}

Response handle_begin_turn(const Request& request, SecurityContext& security) {
  auto params = read_turn_params(request);
  if (!params) return std::move(params.error());
  auto manager = security.ensure_backup(params->workspace);
  if (!manager) return Response::err(request.id, kErrorFailed, "failed to initialize backup manager");
  // The turn id becomes a directory name: one that cannot be one is refused rather than used.
  if (auto begun = manager->begin_turn(params->turn_id); !begun) {
    return bad_params(request, "invalid params.turn_id: " + begun.error().message);
  }
  spdlog::info("backup: turn started turn_id={}", params->turn_id);
  return Response::ok(request.id, json{{"ok", true}});
}

Response handle_list_turns(const Request& request, SecurityContext& security) {
  const auto workspace = text_param(request, "workspace");
  if (!workspace) return Response::ok(request.id, json{{"turns", json::array()}});
  if (auto refused = nul_in_path_params(request, {"workspace"})) return bad_params(request, *refused);
  const auto manager = find_backup(security, *workspace);
  if (!manager) return Response::ok(request.id, json{{"turns", json::array()}});
  auto turns = manager->list_turns();
  if (!turns) {
    spdlog::warn("backup: list-turns failed error={}", turns.error().message);
    return Response::err(request.id, kErrorFailed, "list-turns failed: " + turns.error().message);
  }
  return Response::ok(request.id, json{{"turns", string_list(*turns)}});
}

Response handle_rollback(const Request& request, SecurityContext& security) {
  auto params = read_turn_params(request);
  if (!params) return std::move(params.error());
  auto manager = security.ensure_backup(params->workspace);
  if (!manager) return Response::err(request.id, kErrorFailed, "no backup session active");
  auto restored = manager->restore_to_turn(params->turn_id);
  if (!restored) {
    spdlog::warn("backup: rollback failed turn_id={} error={}", params->turn_id, restored.error().message);
    return Response::err(request.id, kErrorFailed, "rollback failed: " + restored.error().message);
  }
  for (const auto& skipped : restored->not_restored) {
    spdlog::warn("backup: rollback left a path alone turn_id={} path={} reason={}", params->turn_id, skipped.path,
                 skipped.reason);
  }
  for (const auto& kept : restored->kept_turns) {
    spdlog::warn("backup: rollback kept a turn for what it left alone turn_id={} kept_turn={}", params->turn_id, kept);
  }
  spdlog::info("backup: rollback complete turn_id={} restored={} removed={} rolled_back={}", params->turn_id,
               restored->restored.size(), restored->removed.size(), restored->rolled_back_turns.size());
  json result{{"removed", string_list(restored->removed)},
              {"restored", string_list(restored->restored)},
              {"rolled_back_turns", string_list(restored->rolled_back_turns)}};
  // Listed only when the rollback left something undone, so that every other answer keeps its shape.
  // The turns that keep what was left undone are named: a rollback to the same turn finishes them.
  if (!restored->not_restored.empty()) {
    json& list = result["not_restored"] = json::array();
    for (const auto& skipped : restored->not_restored) {
      list.push_back(json{{"path", skipped.path}, {"reason", skipped.reason}});
    }
    result["kept_turns"] = string_list(restored->kept_turns);
  }
  return Response::ok(request.id, std::move(result));
}

Response handle(Request request, SecurityContext& security) {
  if (request.method == "backup.begin-turn") return handle_begin_turn(request, security);
  if (request.method == "backup.list-turns") return handle_list_turns(request, security);
  if (request.method == "backup.rollback") return handle_rollback(request, security);
  return Response::err(request.id, kErrorMethod, "unknown backup method: " + request.method);
}

}  // namespace quorvane::cli_core::handler::backup
