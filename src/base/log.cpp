#include "base/log.hpp"

#include <cstdlib>
#include <memory>

#include <spdlog/cfg/helpers.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "base/unicode.hpp"

namespace quorvane::base {

LogSettings log_settings_from_env() {
  LogSettings settings;
  // A value that is not valid UTF-8 counts as unset.
  if (const char* value = std::getenv("QUORVANE_LOG"); value != nullptr && unicode::is_valid_utf8(value)) {
    settings.filter = value;
  }
  const char* no_color = std::getenv("NO_COLOR");
  settings.color = no_color == nullptr || *no_color == '\0';
  return settings;
}

void init_logging(const LogSettings& settings) {
  spdlog::sink_ptr sink;
  if (settings.color) {
    auto color_sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::always);
    sink = color_sink;
  } else {
    sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  }
  auto logger = std::make_shared<spdlog::logger>("quorvane", std::move(sink));
  // Full line: UTC timestamp with microseconds, level, message. No source location or module.
  logger->set_formatter(
      std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %v", spdlog::pattern_time_type::utc));
  spdlog::drop("quorvane");
  spdlog::set_default_logger(logger);
  spdlog::set_level(spdlog::level::info);
  if (settings.filter) {
    try {
      // Unrecognised directives are skipped, so anything unparsable leaves the level at info.
      spdlog::cfg::helpers::load_levels(*settings.filter);
    } catch (...) {
      spdlog::set_level(spdlog::level::info);
    }
  }
}

void init_logging_from_env() { init_logging(log_settings_from_env()); }

}  // namespace quorvane::base
