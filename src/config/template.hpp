// The commented configuration file written when none exists. Its settings equal the default
// `AppConfig`: no providers, empty default provider and model, compaction enabled.
#pragma once

#include <string_view>

namespace quorvane::config {

extern const std::string_view CONFIG_TEMPLATE;

}  // namespace quorvane::config
