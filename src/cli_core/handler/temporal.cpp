/*
 * Checks a "temporal.resolve" request, has the temporal library resolve its text, and turns the
 * outcome into JSON. The steps in handle run from cheap to costly, and each failure returns at
 * once with its own error: method name, presence of params, their shape, then the reference time.
 * Nothing is kept between requests.
 */
#include "cli_core/handler/temporal.hpp"

#include <nlohmann/json.hpp>

#include "base/json_strict.hpp"
#include "temporal/reference.hpp"
#include "temporal/resolve.hpp"

namespace quorvane::cli_core::handler::temporal {

namespace qt = ::quorvane::temporal;
namespace json = ::quorvane::base::json;

namespace {

// Both branches must be json values for the conditional to have one type; the default-constructed
// one serializes as null.
nlohmann::json optional_text(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); }

}  // namespace

// The match is case-sensitive and on the whole string, so "en-US" or "EN" gives Unknown. An
// unsupported hint therefore never fails the request.
qt::TemporalLanguage parse_locale_hint(const std::optional<std::string>& hint) {
  if (!hint) return qt::TemporalLanguage::Unknown;
  if (*hint == "zh-Hans") return qt::TemporalLanguage::ZhHans;
  if (*hint == "zh-Hant") return qt::TemporalLanguage::ZhHant;
  if (*hint == "en") return qt::TemporalLanguage::En;
  return qt::TemporalLanguage::Unknown;
}

nlohmann::json resolution_json(const qt::TemporalResolution& r) {
  // Stays null unless the resolution carries compute metadata, so the key is present in the output
  // either way.
  nlohmann::json metadata;
  if (const auto& m = r.calendar_compute_metadata) {
    metadata = {{"kind", m->kind},
                {"year_offset", m->year_offset},
                {"month_offset", m->month_offset},
                {"ordinal", m->ordinal},
                {"weekday", m->weekday}};
  }
  return {
      {"matched", r.matched},
      {"kind", r.kind ? nlohmann::json(std::string(qt::kind_name(*r.kind))) : nlohmann::json()},
      {"scope", std::string(qt::scope_name(r.scope))},
      {"language", std::string(qt::language_name(r.language))},
      {"normalized_query_text", r.normalized_query_text},
      {"reference_date", r.reference_date},
      {"reference_time", r.reference_time},
      {"reference_weekday", r.reference_weekday},
      {"target_date", optional_text(r.target_date)},
      {"target_time", optional_text(r.target_time)},
      {"target_weekday", optional_text(r.target_weekday)},
      {"timezone", r.timezone},
      {"target_time_is_authoritative", r.target_time_is_authoritative},
      {"matched_expression", optional_text(r.matched_expression)},
      {"calendar_compute_metadata", std::move(metadata)},
  };
}

Response handle(const Request& request) {
  if (request.method != "temporal.resolve") {
    return Response::err(request.id, kErrorMethod, "unknown temporal method: " + request.method);
  }
  if (!request.params) return Response::err(request.id, kErrorParams, "missing params");
  std::string text, reference_time, timezone;
  std::optional<std::string> locale_hint;
  // locale_hint is the one field that may be missing; it then stays empty and maps to Unknown. Why
  // a read failed is not passed on: the caller gets one fixed text.
  auto read = json::read_record<json::Json>(*request.params, {.expected = "struct ResolveParams"},
                                            {{"text", &text},
                                             {"reference_time", &reference_time},
                                             {"timezone", &timezone},
                                             {"locale_hint", &locale_hint, json::Absent::Default}});
  if (!read) return Response::err(request.id, kErrorParams, "invalid temporal.resolve params");
  // Both arguments are strings, so swapping them would still compile: the zone goes first, the
  // time second.
  auto reference = qt::fixed_offset_datetime(timezone, reference_time);
  if (!reference) return Response::err(request.id, kErrorParams, reference.error());
  const qt::TemporalResolution resolution =
      qt::resolve_temporal(text, *reference, timezone, parse_locale_hint(locale_hint));
  // The lambda borrows the local resolution, so it has to run before this function returns.
  return Response::ok_with(request.id, [&] { return resolution_json(resolution); });
}

}  // namespace quorvane::cli_core::handler::temporal
