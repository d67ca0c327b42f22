// The reference time of a request: a local wall-clock text in a named IANA zone, turned into one
// fixed-offset date-time through the operating system's time-zone database.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "temporal/types.hpp"

namespace quorvane::temporal {

// Reads `text` with the format "%Y-%m-%dT%H:%M:%S" (leading white space before a number is skipped,
// a year may carry a sign, second 60 is a leap second). Errors are the reader's reasons:
// "input contains invalid characters", "premature end of input", "trailing input",
// "input is out of range" (also for a year outside 1..9999).
std::expected<LocalDateTime, std::string> parse_reference_time(std::string_view text);

// The reference as a fixed-offset date-time. Errors, in this order of checking:
//   "invalid timezone {zone}: failed to parse timezone"            unknown zone name, or its file is
//                                                                  unreadable or malformed;
//   "invalid datetime {text}: {reason}"                            see parse_reference_time;
//   "ambiguous local datetime {text} for timezone {zone}"          the wall-clock time is repeated or
//                                                                  skipped in the zone.
// Reads each zone's file on its first use; safe to call from any thread.
std::expected<FixedOffsetDateTime, std::string> fixed_offset_datetime(std::string_view timezone,
                                                                      std::string_view reference_time);

}  // namespace quorvane::temporal
