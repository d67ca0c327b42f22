/*
 * Answers requests that read or change the configuration file. handle() looks the method name up
 * in a table and passes the request to one handler. Most handlers check their required parameters,
 * then go through with_loaded to answer from a freshly read configuration, or through
 * change_and_save to edit one in memory and have the store write it back. Saving a whole
 * configuration, asking for the path and asking for the built-in prompt take neither way. The
 * handlers share no mutable state here.
 */
#include "cli_core/handler/config.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json_lenient.hpp"
#include "base/unicode.hpp"
#include "cli_core/handler/params.hpp"
#include "config/json_config.hpp"
#include "config/types.hpp"

namespace quorvane::cli_core::handler::config {

namespace qc = ::quorvane::config;
using nlohmann::json;

namespace {

// Each name here must have a slot in the configuration's channels: cmd_set_channel writes through
// channel(name) without testing the pointer.
constexpr std::array<std::string_view, 5> kChannelNames = {"fiveg", "whatsapp", "feishu", "wecom", "weixin"};

bool is_channel_name(std::string_view name) {
  for (auto known : kChannelNames) {
    if (known == name) return true;
  }
  return false;
}

Response bad_params(const Request& request, std::string_view message) {
  return Response::err(request.id, kErrorParams, message);
}

Response failed(const Request& request, const qc::ConfigError& error) {
  return Response::err(request.id, kErrorFailed, error.display());
}

// The configuration file is read and written cut at a NUL, where it would name another file: such a
// path is refused where a method first reads or writes the file, after the checks before that.
std::optional<Response> refuse_cut_path(const Request& request) {
  if (auto refused = nul_in_path_params(request, {"config_path"})) return bad_params(request, *refused);
  return std::nullopt;
}

// Loads the configuration and answers what `answer` makes of it.
template <class Answer>
Response with_loaded(const Request& request, Answer&& answer) {
  if (auto refused = refuse_cut_path(request)) return std::move(*refused);
  auto loaded = resolve_store(request).load();
  if (!loaded) return failed(request, loaded.error());
  return answer(*loaded);
}

// Load, change, save under the store's lock. `change` returns the answer; with a refusal (an error
// answer) nothing is saved. `answer` is the success answer built from the saved configuration.
template <class Change>
Response change_and_save(const Request& request, Change&& change) {
  if (auto refused = refuse_cut_path(request)) return std::move(*refused);
  std::optional<Response> answer;
  // Returning false tells update to leave the file alone, while the reason travels in answer. For
  // a duplicate provider id, change returns an error answer, the lambda returns false, and the
  // caller gets that error with the file unchanged.
  auto saved = resolve_store(request).update([&](qc::AppConfig& config) {
    answer = change(config);
    return !answer->error;
  });
  // A failed load or save outranks an answer already built, so success is not reported for a
  // change that was not written.
  if (!saved) return failed(request, saved.error());
  // Relies on update having run the lambda whenever it reports success, a declined save included;
  // otherwise answer would be empty here.
  return std::move(*answer);
}

// An unset value answers JSON null, which a client can tell from a set but empty string.
Response optional_text(const Request& request, const std::optional<std::string>& value) {
  return Response::ok(request.id, value ? json(*value) : json(nullptr));
}

// The setters of one optional string field: params[key] must be a string.
Response set_text_field(const Request& request, const char* key, std::string_view missing_text,
                        std::optional<std::string> qc::AppConfig::*field) {
  auto value = text_param(request, key);
  if (!value) return bad_params(request, missing_text);
  return change_and_save(request, [&](qc::AppConfig& config) {
    config.*field = *value;
    return Response::ok(request.id, json(*value));
  });
}

}  // namespace

// Does no NUL check itself: callers that read or write the file must call refuse_cut_path before
// load, save or update.
qc::ConfigStore resolve_store(const Request& request) {
  if (auto path = text_param(request, "config_path")) return qc::ConfigStore::from_path(std::move(*path));
  return qc::ConfigStore();
}

Response cmd_load(Request request) {
  return with_loaded(request,
                     [&](const qc::AppConfig& config) { return Response::ok(request.id, qc::serialize(config)); });
}

// Replaces the whole configuration without loading the old one, so it calls save directly. The
// parameter checks come before the path check: a request with both an invalid config and a NUL in
// the path hears about the config.
Response cmd_save(Request request) {
  const auto store = resolve_store(request);
  if (!request.params) return bad_params(request, "missing params");
  const json* value = base::lenient::member(params_of(request), "config");
  if (value == nullptr) return bad_params(request, "missing params.config");
  auto config = qc::deserialize_app_config(*value);
  if (!config) return bad_params(request, "invalid config: " + config.error().message);
  if (auto refused = refuse_cut_path(request)) return std::move(*refused);
  if (auto saved = store.save(*config); !saved) return failed(request, saved.error());
  return Response::ok(request.id, "ok");
}

Response cmd_path(Request request) {
  // Nothing is opened here, so no NUL check is made. A path need not be UTF-8 while JSON text must
  // be, hence the lossy conversion; for such a path the answer is not the exact file name.
  return Response::ok(request.id, json(base::unicode::from_utf8_lossy(resolve_store(request).path().native())));
}

Response cmd_get_default(Request request) {
  return with_loaded(
      request, [&](const qc::AppConfig& config) { return Response::ok(request.id, qc::serialize(config.defaults)); });
}

Response cmd_set_default(Request request) {
  if (!request.params) return bad_params(request, "missing params");
  const auto provider = text_param(request, "provider");
  const auto model = text_param(request, "model");
  // Each value is applied only when present: {"model":"m"} changes the model and keeps the
  // provider. With neither, the update still runs and the current defaults are answered.
  return change_and_save(request, [&](qc::AppConfig& config) {
    if (provider) config.defaults.provider = *provider;
    if (model) config.defaults.model = *model;
    return Response::ok(request.id, qc::serialize(config.defaults));
  });
}

Response cmd_get_provider(Request request) {
  const auto id = text_param(request, "id");
  if (!id) return bad_params(request, "missing params.id");
  // get_provider_mut needs a mutable configuration, so the callback takes one; it is with_loaded's
  // own copy, and changes to it would not be saved.
  return with_loaded(request, [&](qc::AppConfig& config) {
    const qc::ProviderConfig* provider = config.get_provider_mut(*id);
    if (provider == nullptr) return bad_params(request, "provider not found: " + *id);
    return Response::ok(request.id, qc::serialize(*provider));
  });
}

Response cmd_add_provider(Request request) {
  if (!request.params) return bad_params(request, "missing params");
  const json* value = base::lenient::member(params_of(request), "provider");
  if (value == nullptr) return bad_params(request, "missing params.provider");
  auto provider = qc::deserialize_provider_config(*value);
  if (!provider) return bad_params(request, "invalid provider: " + provider.error().message);
  return change_and_save(request, [&](qc::AppConfig& config) {
    // The duplicate check runs inside the update, on the configuration just read: made before the
    // lock, it could let two requests adding the same id both pass.
    if (!config.add_provider(*provider)) return bad_params(request, "provider with this id already exists");
    return Response::ok(request.id, "ok");
  });
}

Response cmd_edit_provider(Request request) {
  if (!request.params) return bad_params(request, "missing params");
  const auto id = text_param(request, "id");
  if (!id) return bad_params(request, "missing params.id");
  const auto api_key = text_param(request, "api_key");
  const auto base_url = text_param(request, "base_url");
  // Unset means keep the current models; a list that reads replaces the old one whole and is not
  // merged into it.
  std::optional<std::vector<qc::ModelConfig>> models;
  if (const json* value = base::lenient::member(params_of(request), "models"); value != nullptr) {
    // A models value that does not read as a list of models is ignored.
    if (auto read = qc::deserialize_model_configs(*value)) models = std::move(*read);
  }
  // The id selects the provider and cannot be changed here. The provider pointer leads into
  // config, so it is used only inside this callback, and the answer is serialized before the
  // callback ends.
  return change_and_save(request, [&](qc::AppConfig& config) {
    qc::ProviderConfig* provider = config.get_provider_mut(*id);
    if (provider == nullptr) return bad_params(request, "provider not found: " + *id);
    if (api_key) provider->api_key = *api_key;
    if (base_url) provider->base_url = *base_url;
    if (models) provider->models = *models;
    return Response::ok(request.id, qc::serialize(*provider));
  });
}

Response cmd_remove_provider(Request request) {
  const auto id = text_param(request, "id");
  if (!id) return bad_params(request, "missing params.id");
  return change_and_save(request, [&](qc::AppConfig& config) {
    if (!config.remove_provider(*id)) return bad_params(request, "provider not found: " + *id);
    return Response::ok(request.id, "ok");
  });
}

Response cmd_get_language(Request request) {
  return with_loaded(request, [&](const qc::AppConfig& config) { return optional_text(request, config.language); });
}

Response cmd_set_language(Request request) {
  return set_text_field(request, "language", "missing params.language", &qc::AppConfig::language);
}

Response cmd_get_skills_root(Request request) {
  return with_loaded(request, [&](const qc::AppConfig& config) { return optional_text(request, config.skills_root); });
}

Response cmd_set_skills_root(Request request) {
  return set_text_field(request, "path", "missing params.path", &qc::AppConfig::skills_root);
}

Response cmd_get_system_prompt(Request request) {
  return with_loaded(request,
                     [&](const qc::AppConfig& config) { return optional_text(request, config.system_prompt); });
}

Response cmd_set_system_prompt(Request request) {
  return set_text_field(request, "prompt", "missing params.prompt", &qc::AppConfig::system_prompt);
}

// The built-in prompt does not depend on the configuration file, so it is answered even when that
// file cannot be read.
Response cmd_get_default_system_prompt(Request request) { return Response::ok(request.id, qc::DEFAULT_SYSTEM_PROMPT); }

Response cmd_get_channel(Request request) {
  const auto name = text_param(request, "name");
  if (!name) return bad_params(request, "missing params.name");
  return with_loaded(request, [&](const qc::AppConfig& config) {
    // Checked after the load, so an unreadable file is reported before an unknown channel name.
    if (!is_channel_name(*name)) return bad_params(request, "unknown channel: " + *name);
    if (!config.channels) return Response::ok(request.id, json(nullptr));
    const auto* value = config.channels->channel(*name);
    // No channels section, no slot and an empty slot all answer null: a client cannot tell them
    // apart.
    if (value == nullptr || !*value) return Response::ok(request.id, json(nullptr));
    return Response::ok(request.id, (*value)->get());
  });
}

Response cmd_set_channel(Request request) {
  if (!request.params) return bad_params(request, "missing params");
  const auto name = text_param(request, "name");
  if (!name) return bad_params(request, "missing params.name");
  const json* value = base::lenient::member(params_of(request), "config");
  if (value == nullptr) return bad_params(request, "missing params.config");
  return change_and_save(request, [&](qc::AppConfig& config) {
    // The name test must stay ahead of the next two steps: it keeps an unknown name from creating
    // a channels section and from reaching the dereference.
    if (!is_channel_name(*name)) return bad_params(request, "unknown channel: " + *name);
    if (!config.channels) config.channels.emplace();
    *config.channels->channel(*name) = qc::JsonValue(*value);
    return Response::ok(request.id, "ok");
  });
}

Response handle(Request request) {
  using Handler = Response (*)(Request);
  static constexpr std::pair<std::string_view, Handler> kRoutes[] = {
      {"config.load", cmd_load},
      {"config.save", cmd_save},
      {"config.path", cmd_path},
      {"config.get-default", cmd_get_default},
      {"config.set-default", cmd_set_default},
      {"config.get-provider", cmd_get_provider},
      {"config.add-provider", cmd_add_provider},
      {"config.edit-provider", cmd_edit_provider},
      {"config.remove-provider", cmd_remove_provider},
      {"config.get-language", cmd_get_language},
      {"config.set-language", cmd_set_language},
      {"config.get-skills-root", cmd_get_skills_root},
      {"config.set-skills-root", cmd_set_skills_root},
      {"config.get-system-prompt", cmd_get_system_prompt},
      {"config.set-system-prompt", cmd_set_system_prompt},
      {"config.get-default-system-prompt", cmd_get_default_system_prompt},
      {"config.get-channel", cmd_get_channel},
      {"config.set-channel", cmd_set_channel},
  };
  for (const auto& [name, handler] : kRoutes) {
    if (name != request.method) continue;
    // request is moved from here, so the loop must return at once; the error answer below is
    // reached only when no name matched and request is still intact.
    return handler(std::move(request));
  }
  return Response::err(request.id, kErrorMethod, "unknown config method: " + request.method);
}

}  // namespace quorvane::cli_core::handler::config
