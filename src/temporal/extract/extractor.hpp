// A rule-based extractor of time expressions for English and Chinese text.
//
// The text is cut into tokens (ASCII words lower-cased, digit runs, single Han characters with
// traditional forms folded to simplified ones, punctuation; white space only separates). Rows of
// rules.cpp are matched at every token, level by level: a level-0 row matches tokens only; a row of a
// higher level may also name items found by lower levels ("{@date} {@clock}" joins "tomorrow" and
// "3pm"). Pattern notation: elements separated by one space, each optional in "[...]", alternatives
// "a|b", a word list or number slot "{name}", an item "{@date|clock|pod|point|span}", else a literal
// whose pieces must touch in the text as they do in the literal ("a.m.", "o'clock", "下个月").
//
// Every item is resolved against the reference; items lying inside a longer item are dropped. There are
// no latent readings: a bare number is never a time. Dates outside 0001-01-01..9999-12-31 and numbers
// that overflow 64 bits produce nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "temporal/types.hpp"

namespace quorvane::temporal::extract {

// English, or Chinese with its simplified-script or traditional-script region. Both Chinese regions read
// both scripts; English is the fallback locale.
enum class Locale { En, ZhHans, ZhHant };

// A date-time with its grain: naive local wall-clock time, or, when the text names a zone ("9:00 CET"),
// an instant given as its wall-clock time at `offset_seconds` from UTC.
struct Point {
  LocalDateTime local;
  Grain grain = Grain::None;
  std::optional<std::int32_t> offset_seconds;
  friend bool operator==(const Point&, const Point&) = default;
};

// One time entity: the matched text and either a single point or an interval (each end optional).
struct Entity {
  std::string text;
  bool is_interval = false;
  std::optional<Point> point;  // single value
  std::optional<Point> from;   // interval start
  std::optional<Point> to;     // interval end
  // The time is a part of the day said without a clock ("tonight", "明天上午"): its clock is where that part starts,
  // not one said. A meal keeps its usual hour as a clock ("dinner" at 18:00).
  bool part_of_day_only = false;
};

// The time entities of `text` (valid UTF-8) for the reference local date-time, in text order.
// `reference_offset_seconds` is the reference's UTC offset; it places clock times said with a zone
// ("10:30 UTC") relative to the reference instant. Such an instant is given as wall-clock time in
// `timezone` (an IANA name, with that zone's offset at the instant) when one is given and known, else in
// the zone the text names. Deterministic, linear in the length of the text for a fixed rule set; safe to
// call from any thread (the compiled rule set is built once, on first use).
//
// The words of each script are read in their own language: a message holding both is read in both, and one whose
// words are all of the other script is read in that script's language. `locale_detected` says that the locale was
// told by the text's characters rather than asked for: a message whose own words (noise aside) are of neither
// script is then read in English, as a text of digits and marks is.
std::vector<Entity> extract(std::string_view text, Locale locale, const LocalDateTime& reference,
                            std::int32_t reference_offset_seconds = 0, std::string_view timezone = {},
                            bool locale_detected = false);

// The bytes of noise that open `text` (valid UTF-8): emoji, laughter, and an acknowledgement or greeting with
// the comma after it ("ok ", "好的，"), which say nothing about a time; 0 when the text is nothing but noise.
std::size_t leading_noise_bytes(std::string_view text);

}  // namespace quorvane::temporal::extract
