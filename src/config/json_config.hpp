// The JSON form of the configuration records, as exchanged with the front end.
//
// Writing: each record becomes an object (a provider type its name); unset optional fields are left
// out, except `context_window` and `max_output_tokens` of a model and the four optional compaction
// fields, which are written as null; `hooks` is left out when its state map is empty.
// Reading: an object by key (unknown keys ignored, missing fields take their defaults, `id`/`type` of a
// provider and `name` of a model required) or an array by position; messages are the strict reader's
// ("missing field `id`", "invalid type: null, expected struct CompactionSettings", …). A failed read
// returns no record at all.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "base/json_strict.hpp"
#include "config/types.hpp"

namespace quorvane::config {

nlohmann::json serialize(const AppConfig& config);
nlohmann::json serialize(const ProviderConfig& provider);
nlohmann::json serialize(ProviderType type);
nlohmann::json serialize(const ModelConfig& model);
nlohmann::json serialize(const DefaultSettings& defaults);
nlohmann::json serialize(const CompactionSettings& compaction);
nlohmann::json serialize(const ChannelsConfig& channels);
nlohmann::json serialize(const HooksSettings& hooks);
nlohmann::json serialize(const HookStateConfig& state);

base::json::Result<AppConfig> deserialize_app_config(const nlohmann::json& value);
base::json::Result<ProviderConfig> deserialize_provider_config(const nlohmann::json& value);
base::json::Result<ModelConfig> deserialize_model_config(const nlohmann::json& value);
// A JSON array of models (as `config.edit-provider` reads them).
base::json::Result<std::vector<ModelConfig>> deserialize_model_configs(const nlohmann::json& value);
base::json::Result<DefaultSettings> deserialize_default_settings(const nlohmann::json& value);
base::json::Result<CompactionSettings> deserialize_compaction_settings(const nlohmann::json& value);
base::json::Result<ChannelsConfig> deserialize_channels_config(const nlohmann::json& value);
base::json::Result<HooksSettings> deserialize_hooks_settings(const nlohmann::json& value);
base::json::Result<HookStateConfig> deserialize_hook_state_config(const nlohmann::json& value);

}  // namespace quorvane::config
