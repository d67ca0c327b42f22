/*
 * Lists hooks and edits their saved state in the config file. Listing goes straight to discovery,
 * while trusting and enabling first validate their params and then share one helper that loads the
 * config, changes a single entry and saves it. That helper returns an empty optional on success
 * and a finished error response otherwise, so each caller only has to build its success answer.
 * Params are checked before the file is opened, so a malformed request changes nothing.
 */
#include "cli_core/handler/hook_methods.hpp"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli_core/handler/params.hpp"
#include "cli_core/hooks/discovery.hpp"
#include "config/store.hpp"

namespace quorvane::cli_core::handler::hook_methods {

namespace {

::quorvane::config::ConfigStore store_for(const Request& r) {
  if (auto p = text_param(r, "config_path")) return ::quorvane::config::ConfigStore::from_path(*p);
  return ::quorvane::config::ConfigStore();
}

// Load, change one state entry, drop empty entries, save.
template <class Change>
std::optional<Response> change_state(const Request& r, const std::string& key, Change&& change) {
  // The config file is read and written cut at a NUL, where it would name another file.
  if (auto refused = nul_in_path_params(r, {"config_path"})) return Response::err(r.id, kErrorParams, *refused);
  auto store = store_for(r);
  auto cfg = store.load();
  if (!cfg) return Response::err(r.id, kErrorFailed, "failed to load config: " + cfg.error().display());
  // Indexing adds the entry when the key is new, so a hook without saved state needs no separate
  // path. The cleanup must follow the change and precede the save, or empty entries would be
  // written.
  change(cfg->hooks.state[key]);
  cli_core::hooks::cleanup_empty_hook_states(*cfg);
  if (auto saved = store.save(*cfg); !saved) {
    return Response::err(r.id, kErrorFailed, "failed to save config: " + saved.error().display());
  }
  return std::nullopt;
}

}  // namespace

Response cmd_list(Request request) {
  // Discovery reads the config file and the project's hooks file below cwd: either cut at a NUL would
  // name another file.
  if (auto refused = nul_in_path_params(request, {"config_path", "cwd"})) {
    return Response::err(request.id, kErrorParams, *refused);
  }
  // Both values are optional: an absent or non-string param reaches discovery as an empty
  // optional.
  auto result = cli_core::hooks::discover_hooks(text_param(request, "config_path"), text_param(request, "cwd"));
  return Response::ok_with(request.id, [&] { return cli_core::hooks::to_json(result); });
}

Response cmd_trust(Request request) {
  if (!request.params) return Response::err(request.id, kErrorParams, "missing params");
  auto key = text_param(request, "key");
  if (!key) return Response::err(request.id, kErrorParams, "missing params.key");
  // The hash comes from the caller and is stored as given; it is not compared here with the hook's
  // present content.
  auto hash = text_param(request, "current_hash");
  if (!hash) return Response::err(request.id, kErrorParams, "missing params.current_hash");
  if (auto e = change_state(request, *key, [&](::quorvane::config::HookStateConfig& s) { s.trusted_hash = *hash; }))
    return *e;
  return Response::ok(request.id, nlohmann::json{{"key", *key}, {"ok", true}, {"trusted_hash", *hash}});
}

Response cmd_set_enabled(Request request) {
  if (!request.params) return Response::err(request.id, kErrorParams, "missing params");
  auto key = text_param(request, "key");
  if (!key) return Response::err(request.id, kErrorParams, "missing params.key");
  // The optional keeps an explicit false apart from a missing value. Only a JSON boolean counts,
  // so 1 or "true" is answered as missing.
  std::optional<bool> enabled;
  if (request.params->is_object()) {
    auto it = request.params->find("enabled");
    if (it != request.params->end() && it->is_boolean()) enabled = it->get<bool>();
  }
  if (!enabled) return Response::err(request.id, kErrorParams, "missing params.enabled");
  if (auto e = change_state(request, *key, [&](::quorvane::config::HookStateConfig& s) { s.enabled = *enabled; }))
    return *e;
  // Echoes the value just saved, so the caller need not list the hooks again to learn it.
  return Response::ok(request.id, nlohmann::json{{"enabled", *enabled}, {"key", *key}, {"ok", true}});
}

// Names are compared whole and with case, so "hooks.List" is unknown.
Response handle_hooks(Request request) {
  if (request.method == "hooks.list") return cmd_list(std::move(request));
  if (request.method == "hooks.trust") return cmd_trust(std::move(request));
  if (request.method == "hooks.set-enabled") return cmd_set_enabled(std::move(request));
  return Response::err(request.id, kErrorMethod, "unknown hooks method: " + request.method);
}

}  // namespace quorvane::cli_core::handler::hook_methods
