/*
 * Picks the model service and the system prompt for a request. An inline API key settles the
 * provider from the request alone; otherwise the configuration file is loaded and an entry is
 * chosen by id, or the default one is taken. Provider resolution reports a file that cannot be
 * loaded as an error, while prompt resolution falls back to the built-in text.
 */
#include "cli_core/handler/agent/resolve.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "base/json_lenient.hpp"
#include "config/store.hpp"

namespace quorvane::cli_core::handler::agent {

namespace {

using nlohmann::json;

config::ConfigStore config_store(const json& params) {
  if (auto path = base::lenient::text(params, "config_path")) return config::ConfigStore::from_path(*path);
  return config::ConfigStore();
}

}  // namespace

// An empty base URL in the entry stays unset in the result, so "not configured" and "given" remain
// distinct.
ai::provider::ProviderConfig config_provider_to_ai(const config::ProviderConfig& entry, const std::string& model) {
  ai::provider::ProviderConfig out;
  out.api_key = entry.api_key;
  out.model = model;
  if (!entry.base_url.empty()) out.base_url = entry.base_url;
  // There is no default case: a provider type added to the configuration needs a case here, or the
  // result keeps its initial type.
  switch (entry.type) {
    case config::ProviderType::Anthropic:
      out.provider_type = ai::provider::ProviderType::Anthropic;
      break;
    case config::ProviderType::OpenAI:
      out.provider_type = ai::provider::ProviderType::OpenAI;
      break;
    case config::ProviderType::Google:
      out.provider_type = ai::provider::ProviderType::Google;
      break;
    case config::ProviderType::OpenAICompatible:
      out.provider_type = ai::provider::ProviderType::OpenAICompatible;
      break;
  }
  return out;
}

std::expected<std::pair<ai::provider::ProviderConfig, std::string>, std::string> resolve_provider_config(
    const json& params) {
  // The key's presence selects inline mode, even when it is empty. The type's presence is checked
  // first, then the model, then the type's name, so an unknown type without a model reports the
  // missing model.
  if (auto api_key = base::lenient::text(params, "api_key")) {
    auto type_text = base::lenient::text(params, "provider_type");
    if (!type_text) return std::unexpected("inline mode requires params.provider_type");
    auto model = base::lenient::text(params, "model");
    if (!model) return std::unexpected("inline mode requires params.model");
    auto base_url = base::lenient::text(params, "base_url");
    auto type = ai::provider::provider_type_from_str(*type_text);
    if (!type) return std::unexpected("unknown provider_type: " + *type_text);
    ai::provider::ProviderConfig out;
    out.api_key = *api_key;
    out.model = *model;
    // Unlike an entry's base URL, an empty string from the request is kept as given.
    out.base_url = base_url;
    out.provider_type = *type;
    return std::pair{std::move(out), *model};
  }

  auto loaded = config_store(params).load();
  if (!loaded) return std::unexpected("failed to load config: " + loaded.error().display());
  const config::AppConfig& cfg = *loaded;
  auto model_param = base::lenient::text(params, "model");

  if (auto provider_id = base::lenient::text(params, "provider_id")) {
    // Points into `cfg`, which lives until the function returns. With duplicate ids the first
    // entry wins.
    const config::ProviderConfig* entry = nullptr;
    for (const auto& p : cfg.providers) {
      if (p.id == *provider_id) {
        entry = &p;
        break;
      }
    }
    if (!entry) return std::unexpected("provider not found in config: " + *provider_id);
    std::string model;
    // The request's model is taken without comparing it with the entry's models; the first enabled
    // one is used when the request names none.
    if (model_param) {
      model = *model_param;
    } else if (const auto* m = entry->first_enabled_model()) {
      model = m->name;
    } else {
      return std::unexpected("no model specified and provider " + *provider_id + " has no enabled models");
    }
    return std::pair{config_provider_to_ai(*entry, model), model};
  }

  auto def = cfg.default_model();
  if (!def || !def->provider) return std::unexpected("no provider specified and no default provider configured");
  // The request's model replaces just the name; the provider is still the default model's.
  std::string model = model_param ? *model_param : (def->model ? def->model->name : std::string());
  return std::pair{config_provider_to_ai(*def->provider, model), model};
}

std::string resolve_system_prompt(const json& params) {
  if (auto prompt = base::lenient::text(params, "system_prompt"); prompt && !prompt->empty()) return *prompt;
  auto loaded = config_store(params).load();
  if (!loaded) return std::string(config::DEFAULT_SYSTEM_PROMPT);
  return loaded->system_prompt_text();
}

}  // namespace quorvane::cli_core::handler::agent
