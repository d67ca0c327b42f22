// Request parameters are read leniently with base/json_lenient.hpp: a key that is absent or holds
// another type counts as not given. This adds the form that starts from the request.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/json_lenient.hpp"
#include "base/process.hpp"
#include "cli_core/protocol.hpp"

namespace quorvane::cli_core::handler {

// The request's params; JSON null when it has none, so lenient reads of it find nothing.
inline const nlohmann::json& params_of(const Request& request) {
  static const nlohmann::json none;
  return request.params ? *request.params : none;
}

// The request's params[key] when params is an object holding a string there.
inline std::optional<std::string> text_param(const Request& request, std::string_view key) {
  return base::lenient::text(params_of(request), key);
}

// A directory parameter reaches paths and children cut at its first NUL, where it would name another
// directory: "params.{key} must not contain NUL" for the first of `keys` whose string value holds one.
inline std::optional<std::string> nul_in_path_params(const Request& request,
                                                     std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto value = text_param(request, key); value && !base::process::passable_text(*value)) {
      return "params." + std::string(key) + " must not contain NUL";
    }
  }
  return std::nullopt;
}

// The process's current directory, else "." (the working directory of a request without "cwd").
inline std::string current_dir_or_dot() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return ".";
  return cwd.native();
}

}  // namespace quorvane::cli_core::handler
