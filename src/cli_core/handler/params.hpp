// Lenient reading of request parameters: a key that is absent or holds another type counts as not given.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli_core/protocol.hpp"

namespace quorvane::cli_core::handler {

inline std::optional<std::string> string_param(const nlohmann::json& params, std::string_view key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The request's params[key] when params is an object holding a string there.
inline std::optional<std::string> text_param(const Request& request, std::string_view key) {
  if (!request.params) return std::nullopt;
  return string_param(*request.params, key);
}

}  // namespace quorvane::cli_core::handler
