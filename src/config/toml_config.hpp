// The configuration file's TOML form: reading a document into an `AppConfig` and rendering one back.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "config/toml/reader.hpp"
#include "config/types.hpp"

namespace quorvane::config {

// Reads the complete text of a configuration file. The error has the text attached, so its
// `display()` shows line, column and carets. No side effects; safe to call concurrently.
std::expected<AppConfig, toml::Error> parse_app_config(std::string_view text);

struct RenderError {
  std::string message;  // "unsupported unit type": a JSON null inside a channel value
};

// The complete text of the configuration file for `config`, in the writer's pretty layout.
std::expected<std::string, RenderError> render_app_config(const AppConfig& config);

}  // namespace quorvane::config
