// Records of time-expression resolution: the local date-time arithmetic type, the reference time, the
// result record `TemporalResolution` and its enumerations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::temporal {

// The language a text was read in: a hint from the caller or what detection found.
enum class TemporalLanguage { En, ZhHans, ZhHant, Unknown };
// Precision of a resolved target.
enum class TemporalKind { Date, Time, Datetime };
// How a target relates to the reference.
enum class TemporalScope { Current, Relative, CalendarCompute, Unsupported };

// The variant names, as they go on the wire ("En", "ZhHans", "Date", "CalendarCompute", ...).
std::string_view language_name(TemporalLanguage language);
std::string_view kind_name(TemporalKind kind);
std::string_view scope_name(TemporalScope scope);

// Precision of an extracted point, from fine to coarse.
enum class Grain : std::uint8_t { None, Second, Minute, Hour, Day, Week, Month, Quarter, Year };

// Smallest and largest supported calendar day: 0001-01-01 and 9999-12-31, as days since 1970-01-01.
// Every date the subsystem produces lies in this range; arithmetic that leaves it finds nothing.
inline constexpr std::int64_t kMinDay = -719162;
inline constexpr std::int64_t kMaxDay = 2932896;

// A wall-clock date-time without zone: days since 1970-01-01 (proleptic Gregorian), seconds of the day
// and nanoseconds. A leap second (":60" in a reference) is second 59 with nanos >= 1e9.
struct LocalDateTime {
  std::int64_t days = 0;
  std::int32_t secs = 0;   // 0 .. 86399
  std::int32_t nanos = 0;  // 0 .. 1999999999
  friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
  friend auto operator<=>(const LocalDateTime&, const LocalDateTime&) = default;
};

// The reference: an instant with the zone's UTC offset at that instant. `local` is the instant shifted
// by the offset, which is the wall-clock time the caller sent.
struct FixedOffsetDateTime {
  LocalDateTime local;
  std::int32_t offset_seconds = 0;
};

// How a calendar computation found its day (only "nth_weekday_of_month" exists).
struct CalendarComputeMetadata {
  std::string kind = "nth_weekday_of_month";
  std::int32_t year_offset = 0;
  std::int32_t month_offset = 0;
  std::int32_t ordinal = 0;   // 1 = first ...; -1 = last
  std::uint32_t weekday = 0;  // 0 = Sunday ... 6 = Saturday
  friend bool operator==(const CalendarComputeMetadata&, const CalendarComputeMetadata&) = default;
};

// One answer of `temporal.resolve`, matched or not.
struct TemporalResolution {
  bool matched = false;
  std::optional<TemporalKind> kind;
  TemporalScope scope = TemporalScope::Unsupported;
  TemporalLanguage language = TemporalLanguage::Unknown;
  std::string normalized_query_text;
  std::string reference_date;     // "%Y-%m-%d"
  std::string reference_time;     // "%H:%M"
  std::string reference_weekday;  // "%A"
  std::optional<std::string> target_date;
  std::optional<std::string> target_time;
  std::optional<std::string> target_weekday;
  std::string timezone;
  bool target_time_is_authoritative = false;
  std::optional<std::string> matched_expression;
  std::optional<CalendarComputeMetadata> calendar_compute_metadata;
  friend bool operator==(const TemporalResolution&, const TemporalResolution&) = default;
};

}  // namespace quorvane::temporal
