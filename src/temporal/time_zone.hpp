// Time zones of the operating system's database: a reader of compiled zone files (TZif, versions 1 to 4,
// as RFC 8536 describes them) and of the POSIX TZ rule their footer carries for instants after the last
// transition of the table, and the lookup of a zone by its IANA name.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvane::temporal {

// A POSIX TZ rule "STDoffset[DST[offset][,start[/time],end[/time]]]". Offsets here are seconds east of
// UTC (the text writes them west-positive).
struct PosixTzRule {
  // A day of the year: Jn (1..365, February 29 never counted), n (0..365, counted), Mm.w.d (day d of
  // week w of month m; week 5 is the last).
  struct Day {
    enum class Kind { julian_no_leap, julian, month_week_day } kind = Kind::month_week_day;
    std::int32_t day = 0;      // Jn: 1..365; n: 0..365; Mm.w.d: weekday 0 (Sunday) .. 6
    std::int32_t month = 0;    // Mm.w.d only: 1..12
    std::int32_t week = 0;     // Mm.w.d only: 1..5
    std::int32_t time = 7200;  // local wall-clock seconds after midnight; may be negative or past 24 h
  };
  std::int32_t std_offset = 0;
  std::optional<std::int32_t> dst_offset;  // none: standard time all year
  Day dst_start;                           // local standard time
  Day dst_end;                             // local daylight time

  // Reads the rule text; none when it is malformed.
  static std::optional<PosixTzRule> parse(std::string_view text);
  // Offset from UTC at the UTC instant `utc` (seconds since the epoch); any 64-bit instant.
  std::int32_t offset_at(std::int64_t utc) const;
};

// One zone: its transitions, the offsets they switch to, and the footer rule for later instants.
class TimeZone {
 public:
  // Reads the bytes of a TZif file; none when they are truncated or inconsistent. Version 2 and later
  // files are read from their 64-bit block and footer.
  static std::optional<TimeZone> parse(std::string_view bytes);

  // Offset from UTC in seconds at the UTC instant `utc` (seconds since the epoch): the table's before
  // and during its range (its first local time type before the first transition), the footer's rule
  // after the last transition (or the last type when the file has no rule).
  std::int32_t offset_at(std::int64_t utc) const;

  enum class LocalKind { unique, nonexistent, ambiguous };
  struct LocalInfo {
    LocalKind kind = LocalKind::nonexistent;
    std::int32_t offset = 0;  // the offset of the only (or the earlier) reading; 0 when nonexistent
  };
  // How the local wall-clock time `local` (seconds since 1970-01-01T00:00 local) reads in this zone:
  // once, never (skipped by a forward shift) or twice (repeated by a backward shift). Any 64-bit value;
  // a reading whose instant would lie outside the 64-bit range does not count.
  LocalInfo resolve_local(std::int64_t local) const;

 private:
  std::vector<std::int64_t> transitions_;   // UTC seconds, strictly ascending
  std::vector<std::int32_t> offset_after_;  // the offset from each transition on
  std::int32_t initial_offset_ = 0;         // the offset before the first transition
  std::optional<PosixTzRule> rule_;         // for instants after the last transition
  std::vector<std::int32_t> offsets_;       // every offset the zone can have, without repeats
};

// Whether `name` can be a zone of the database: one or more '/'-separated components of ASCII letters,
// digits, '_', '-' and '+', at most 255 bytes, none of them a directory of other variants of the data
// ("posix…", "right") or one of its non-zone files. Zone names come from requests: this keeps them
// from naming any path outside the database's directory.
bool is_valid_zone_name(std::string_view name);

enum class TimeZoneError {
  invalid_name,  // fails is_valid_zone_name
  not_found,     // no regular file of that name in the directory
  unreadable,    // the file could not be read
  malformed,     // not a TZif file, truncated or inconsistent
};

// The zone `name` read from `dir`. A file larger than any real zone file is refused as malformed.
std::expected<TimeZone, TimeZoneError> load_time_zone(std::string_view name, const std::filesystem::path& dir);

// The zone `name` of the system database (/usr/share/zoneinfo), read once per name and kept for the
// life of the process. Safe to call from any thread.
std::expected<std::shared_ptr<const TimeZone>, TimeZoneError> locate_zone(std::string_view name);

}  // namespace quorvane::temporal
