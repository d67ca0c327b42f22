// Process-wide logging: every log line goes to stderr (stdout carries protocol lines only).
#pragma once

#include <optional>
#include <string>

namespace quorvane::base {

struct LogSettings {
  // Level directives in the form "info", "debug", "quorvane=debug,info"; nullopt or unparsable
  // directives mean "info".
  std::optional<std::string> filter;
  // Colour codes around the level name.
  bool color = true;
};

// Settings from the environment: the filter from QUORVANE_LOG, colour unless NO_COLOR is non-empty.
LogSettings log_settings_from_env();

// Replaces the default logger (which would write to stdout) with a stderr logger named "quorvane"
// using `settings`. Safe to call again; the last call wins.
void init_logging(const LogSettings& settings);

// init_logging(log_settings_from_env()).
void init_logging_from_env();

}  // namespace quorvane::base
