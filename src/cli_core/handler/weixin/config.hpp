// The channel's settings from the front end's camelCase `config` object, and the small string readers
// that the rest of the channel uses on bot API answers and request parameters. Pure; nothing fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "cli_core/handler/weixin/types.hpp"

namespace quorvane::cli_core::handler::weixin::config {

// The settings of `value`: defaults for every key that is absent or malformed, and for a value that is
// not an object. Input keys: accountId, token, baseUrl, cdnBaseUrl, dmPolicy, groupPolicy, allowFrom,
// groupAllowFrom, splitMultilineMessages, enabled, defaultAgentId.
WeixinConfig normalize_config_value(const nlohmann::json& value);

// object[key] trimmed of Unicode white space when it is a string; "" otherwise (also when `object` is
// not an object).
std::string string_field(const nlohmann::json& object, std::string_view key);

// object[key] trimmed when it is a string that is not blank; none otherwise.
std::optional<std::string> optional_string_field(const nlohmann::json& object, std::string_view key);

// A base address: object[key] trimmed with every trailing "/" removed when it is a string that is not
// blank (a value of only slashes gives ""); `fallback` otherwise.
std::string trimmed_url_field(const nlohmann::json& object, std::string_view key, std::string_view fallback);

}  // namespace quorvane::cli_core::handler::weixin::config
