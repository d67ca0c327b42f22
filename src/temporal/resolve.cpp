/*
 * Turns a message into one resolved date or time, relative to a reference moment. resolve_temporal
 * passes an empty result to resolve_into, which normalizes the text, settles the language and runs
 * the extractor. For Chinese phrases with a month and a weekday it then tries the calendar
 * computation, whose answer takes precedence; otherwise the longest extracted entity supplies the
 * target. The reference fields are filled in before any return that leaves the text unmatched, so
 * such a result still carries them.
 */
#include "temporal/resolve.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/unicode.hpp"
#include "temporal/calendar.hpp"
#include "temporal/calendar_compute.hpp"
#include "temporal/extract/extractor.hpp"

namespace quorvane::temporal {

std::string_view language_name(TemporalLanguage language) {
  switch (language) {
    case TemporalLanguage::En:
      return "En";
    case TemporalLanguage::ZhHans:
      return "ZhHans";
    case TemporalLanguage::ZhHant:
      return "ZhHant";
    case TemporalLanguage::Unknown:
      return "Unknown";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new enumerator is not handled.
  return "Unknown";
}

std::string_view kind_name(TemporalKind kind) {
  switch (kind) {
    case TemporalKind::Date:
      return "Date";
    case TemporalKind::Time:
      return "Time";
    case TemporalKind::Datetime:
      return "Datetime";
  }
  return "Date";
}

std::string_view scope_name(TemporalScope scope) {
  switch (scope) {
    case TemporalScope::Current:
      return "Current";
    case TemporalScope::Relative:
      return "Relative";
    case TemporalScope::CalendarCompute:
      return "CalendarCompute";
    case TemporalScope::Unsupported:
      return "Unsupported";
  }
  return "Unsupported";
}

namespace {

// Decodes the character at `i` and moves `i` past it; `i` must be below s.size(). It advances by
// at least one byte, which is what ends the loop in detect_language. E7 82 B9 gives 7, then 0x1C2,
// then 0x70B9 (点).
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // A sequence cut off by the end is shortened to the bytes left, so the reads below stay inside
  // the text.
  if (i + n > s.size()) n = s.size() - i;
  char32_t cp = n == 1 ? lead : static_cast<char32_t>(lead & (0xFF >> (n + 1)));
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Tells whether the text asks for a time. resolve_into uses it to hold back an answer that has no
// clock time.
bool is_question(std::string_view text, TemporalLanguage language) {
  switch (language) {
    case TemporalLanguage::ZhHans:
    case TemporalLanguage::ZhHant:
      // Both spellings are tried for either script, because the language may come from the
      // caller's hint and not from the characters.
      return contains(text, "几点") || contains(text, "幾點") || contains(text, "什么时候") ||
             contains(text, "什麼時候");
    case TemporalLanguage::En:
      return base::unicode::contains_ascii_ci(text, "what time") ||
             base::unicode::contains_ascii_ci(text, "time is it") ||
             base::unicode::contains_ascii_ci(text, "which time");
    case TemporalLanguage::Unknown:
      return false;
  }
  return false;
}

TemporalKind kind_of(Grain grain) {
  switch (grain) {
    case Grain::None:
      return TemporalKind::Datetime;
    case Grain::Second:
    case Grain::Minute:
    case Grain::Hour:
      return TemporalKind::Time;
    default:
      return TemporalKind::Date;
  }
}

}  // namespace

std::string normalize_text(std::string_view text) {
  std::string valid;
  if (!base::unicode::is_valid_utf8(text)) {
    valid = base::unicode::from_utf8_lossy(text);
    // `text` now views `valid`, which is declared outside this block so that it outlives the uses
    // below.
    text = valid;
  }
  const std::string_view trimmed = base::unicode::trim(text);
  std::string out;
  out.reserve(trimmed.size());
  // Each ideographic space becomes a plain one; the runs between them are copied whole.
  static constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";
  std::size_t i = 0;
  // Searching by bytes is sound because the text is valid UTF-8 here, where E3 can only begin a
  // character. Each ideographic space gives one plain space, so a run of them keeps its length.
  for (std::size_t at; (at = trimmed.find(kIdeographicSpace, i)) != std::string_view::npos;
       i = at + kIdeographicSpace.size()) {
    out.append(trimmed.substr(i, at - i));
    out.push_back(' ');
  }
  out.append(trimmed.substr(i));
  return out;
}

// One character from the traditional list decides at once, wherever it stands. Otherwise Han
// outranks Latin, so "今天 meeting" is ZhHans, as is text whose characters both scripts share.
// "12:30" has neither and is Unknown.
TemporalLanguage detect_language(std::string_view text) {
  static constexpr char32_t kTraditional[] = {0x500B, 0x5E7E, 0x5F8C, 0x73FE, 0x7576, 0x79AE,
                                              0x865F, 0x9019, 0x9031, 0x9593, 0x9EBC, 0x9EDE};
  bool han = false, latin = false;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = next_char(text, i);
    if (std::find(std::begin(kTraditional), std::end(kTraditional), cp) != std::end(kTraditional)) {
      return TemporalLanguage::ZhHant;
    }
    han = han || (cp >= 0x4E00 && cp <= 0x9FFF);
    latin = latin || (cp < 0x80 && ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z'));
  }
  if (han) return TemporalLanguage::ZhHans;
  if (latin) return TemporalLanguage::En;
  return TemporalLanguage::Unknown;
}

// Sets the same fields that resolve_into sets for an unmatched text, so a change to one belongs in
// the other. The text is stored as given; the caller normalizes it.
TemporalResolution empty_resolution(TemporalLanguage language, std::string normalized_query_text,
                                    const FixedOffsetDateTime& reference, std::string_view timezone) {
  TemporalResolution r;
  r.language = language;
  r.normalized_query_text = std::move(normalized_query_text);
  r.reference_date = format_date(reference.local);
  r.reference_time = format_time(reference.local);
  r.reference_weekday = format_weekday(reference.local);
  r.timezone = std::string(timezone);
  return r;
}

// Tells whether two moments fall in the same unit of the given grain. Units follow the calendar
// and are not distances: 10:59 and 11:01 lie in different hours.
bool same_temporal_bucket(const LocalDateTime& target, const LocalDateTime& reference, Grain grain) {
  switch (grain) {
    case Grain::None:
    case Grain::Second:
      return target == reference;
    case Grain::Minute:
      // The day is compared as well, because secs restarts at midnight. 10:05:20 and 10:05:50 are
      // 36320 and 36350, and both give minute 605.
      return target.days == reference.days && target.secs / 60 == reference.secs / 60;
    case Grain::Hour:
      return target.days == reference.days && target.secs / 3600 == reference.secs / 3600;
    case Grain::Day:
      return target.days == reference.days;
    case Grain::Week:
      // Weeks start on Monday and may run across the end of a month or year, so the year is not
      // compared here.
      return monday_of(target.days) == monday_of(reference.days);
    case Grain::Month:
    case Grain::Quarter:
    case Grain::Year: {
      const CivilDate a = civil_from_days(target.days);
      const CivilDate b = civil_from_days(reference.days);
      if (a.year != b.year) return false;
      if (grain == Grain::Year) return true;
      // April and June give 3 / 3 and 5 / 3, both 1; July gives 6 / 3, which is 2.
      if (grain == Grain::Quarter) return (a.month - 1) / 3 == (b.month - 1) / 3;
      return a.month == b.month;
    }
  }
  return false;
}

namespace {

// Every answer sets a handful of strings: one out-of-line copy of a string's move serves them all, where each
// inlined copy would be fetched anew for every message.
[[gnu::noinline]] void set_text(std::string& to, std::string&& from) { to = std::move(from); }
[[gnu::noinline]] void set_text(std::optional<std::string>& to, std::string&& from) { to = std::move(from); }

// The answer is built in the one object the caller receives: a result holds a dozen strings, and moving it from one
// local to another at each return costs more code than the rest of this function.
void resolve_into(TemporalResolution& r, std::string_view text, const FixedOffsetDateTime& reference,
                  std::string_view timezone, TemporalLanguage hint) {
  std::string normalized = normalize_text(text);

  TemporalLanguage language = hint;
  if (hint == TemporalLanguage::Unknown) language = detect_language(normalized);
  // An Unknown language is read with the English locale, while the result still reports Unknown.
  extract::Locale locale = extract::Locale::En;
  if (language == TemporalLanguage::ZhHans) locale = extract::Locale::ZhHans;
  if (language == TemporalLanguage::ZhHant) locale = extract::Locale::ZhHant;

  std::vector<extract::Entity> entities = extract::extract(normalized, locale, reference.local, reference.offset_seconds, timezone,
                                                                hint == TemporalLanguage::Unknown);

  const bool chinese = language == TemporalLanguage::ZhHans || language == TemporalLanguage::ZhHant;
  // The Nth-weekday computation reads a month phrase and a weekday word (月 and 星期, 周 or 週): a text without them
  // is not read for it, nor its noise measured.
  if (chinese && contains(normalized, "月") &&
      (contains(normalized, "星期") || contains(normalized, "周") || contains(normalized, "週"))) {
    // The phrase is read from the first word that is no noise ("好的，本月第二个星期三").
    const std::string_view phrase = std::string_view(normalized).substr(extract::leading_noise_bytes(normalized));
    if (auto computed = try_resolve_calendar_compute(phrase, reference, language, timezone)) {
      r = std::move(*computed);
      // `phrase` views `normalized`, so the text may be moved only once the computation is done.
      // It is set after the assignment above, which would overwrite it, and restores the whole
      // message, noise included.
      r.normalized_query_text = std::move(normalized);
      return;
    }
  }
  r.language = language;
  set_text(r.normalized_query_text, std::move(normalized));
  set_text(r.reference_date, format_date(reference.local));
  set_text(r.reference_time, format_time(reference.local));
  set_text(r.reference_weekday, format_weekday(reference.local));
  set_text(r.timezone, std::string(timezone));
  // `normalized` has been moved from by now, so the checks below read the text from the result.
  const std::string& said = r.normalized_query_text;
  // An ordinal weekday that was not computed stays unmatched: "第二个星期三" has no 月, so it ends here,
  // and a shorter match such as "星期三" cannot answer for it.
  if (chinese && contains(said, "星期") && (contains(said, "第") || contains(said, "最后") || contains(said, "最後"))) {
    return;
  }

  // The longest matched text in bytes; of equally long ones the last.
  extract::Entity* chosen = nullptr;
  for (extract::Entity& e : entities) {
    if (chosen == nullptr || e.text.size() >= chosen->text.size()) chosen = &e;
  }
  if (chosen == nullptr) return;

  // An interval is represented by its start, or by its end when it has no start. The point is
  // copied, so the entity's text can be moved away later.
  std::optional<extract::Point> point =
      chosen->is_interval ? (chosen->from ? chosen->from : chosen->to) : chosen->point;
  if (!point) return;

  const LocalDateTime& target = point->local;
  const bool clock_said = point->grain == Grain::Second || point->grain == Grain::Minute || point->grain == Grain::Hour;
  // A question about the time is not answered with a bare date: if "what time" is asked and the
  // chosen entity is only a day, the result stays unmatched.
  if (is_question(said, language) && !clock_said) return;
  r.kind = kind_of(point->grain);
  // The grain decides what counts as current: at day grain any moment of the reference day does,
  // at minute grain only the same minute.
  r.scope =
      same_temporal_bucket(target, reference.local, point->grain) ? TemporalScope::Current : TemporalScope::Relative;
  set_text(r.target_date, format_date(target));
  set_text(r.target_weekday, format_weekday(target));
  // The time is given only when the grain is an hour or finer; a day or month leaves target_time
  // unset.
  if (clock_said) {
    set_text(r.target_time, format_time(target));
    r.target_time_is_authoritative = true;
  }
  r.matched = true;
  set_text(r.matched_expression, std::move(chosen->text));
}

}  // namespace

TemporalResolution resolve_temporal(std::string_view text, const FixedOffsetDateTime& reference,
                                    std::string_view timezone, TemporalLanguage hint) {
  TemporalResolution r;
  resolve_into(r, text, reference, timezone, hint);
  return r;
}

}  // namespace quorvane::temporal
