// Which model service and which system prompt an agent request uses: inline credentials from the
// request, or a provider entry of the configuration file.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "ai/provider.hpp"
#include "config/types.hpp"

namespace quorvane::cli_core::handler::agent {

// The provider settings and the model name, or the failure text.
std::expected<std::pair<ai::provider::ProviderConfig, std::string>, std::string> resolve_provider_config(
    const nlohmann::json& params);

// The model client's settings for one configuration entry and a model name.
ai::provider::ProviderConfig config_provider_to_ai(const config::ProviderConfig& entry, const std::string& model);

// "system_prompt" when it is a non-empty string, else the configuration's system prompt (the built-in
// prompt when the file cannot be loaded).
std::string resolve_system_prompt(const nlohmann::json& params);

}  // namespace quorvane::cli_core::handler::agent
