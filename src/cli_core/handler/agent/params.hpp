// Lenient reading of an agent request's parameters: a key that is absent or of another type counts as
// not given.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvane::cli_core::handler::agent {

inline std::optional<std::string> string_param(const nlohmann::json& params, const char* key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace quorvane::cli_core::handler::agent
