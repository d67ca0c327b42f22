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

// A path parameter reaches files and children cut at its first NUL, where it would name another file
// or directory. Each method refuses such a value where it uses the parameter, after the checks that come
// before that use: "params.{key} must not contain NUL".
inline std::string nul_refusal(std::string_view key) { return "params." + std::string(key) + " must not contain NUL"; }

// The refusal for the first of `keys` whose string value in `params` holds a NUL.
inline std::optional<std::string> nul_in_path_params(const nlohmann::json& params,
                                                     std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (const std::string* value = base::lenient::string(params, key);
        value != nullptr && !base::process::passable_text(*value)) {
      return nul_refusal(key);
    }
  }
  return std::nullopt;
}

inline std::optional<std::string> nul_in_path_params(const Request& request,
                                                     std::initializer_list<std::string_view> keys) {
  return nul_in_path_params(params_of(request), keys);
}

// The process's current directory, else "." (the working directory of a request without "cwd").
inline std::string current_dir_or_dot() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return ".";
  return cwd.native();
}

}  // namespace quorvane::cli_core::handler
