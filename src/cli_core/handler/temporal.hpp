// The "temporal." request family: "temporal.resolve" turns an English or Chinese time expression into
// an absolute date, time and weekday for a reference wall-clock time in an IANA zone. Stateless; any
// number of requests may run at once.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "cli_core/protocol.hpp"
#include "temporal/types.hpp"

namespace quorvane::cli_core::handler::temporal {

// Answers "temporal.resolve"; any other name gets -1 "unknown temporal method: {}". Params are read
// strictly ({text, reference_time, timezone, locale_hint?} or the same as an array): -2 "missing params",
// -2 "invalid temporal.resolve params", or -2 with the reference time's own error text.
Response handle(const Request& request);

// Exactly "zh-Hans", "zh-Hant" or "en"; anything else, and no hint, is Unknown.
::quorvane::temporal::TemporalLanguage parse_locale_hint(const std::optional<std::string>& hint);

// The wire form: all fifteen keys, absent values as null, enumerations as their variant names.
nlohmann::json resolution_json(const ::quorvane::temporal::TemporalResolution& r);

}  // namespace quorvane::cli_core::handler::temporal
