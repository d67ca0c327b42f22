// The extractor's top level: the message cut into tokens and clauses once, read in the language of its words (in both when it
// holds words of both scripts), one decision over the frames of its clauses, and the entities of what it answers.
#include "temporal/extract/extractor.hpp"

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "temporal/extract/internal.hpp"

namespace quorvane::temporal::extract {

namespace {

// The request's zone, for offsets told in elapsed time ("in 2 hours" across a change of the clocks), and its place,
// for the order of a numeric date and the holidays: the last few zones asked for on this thread are kept with their
// names, as a run of requests mostly asks the same few. The zone is null when none is given or the name is unknown;
// the place is told by the name alone.
struct ZoneKept {
  const TimeZone* zone = nullptr;
  Place place = Place::Other;
};

ZoneKept zone_named(std::string_view timezone) {
  struct Named {
    std::string name;
    std::shared_ptr<const TimeZone> zone;
    Place place = Place::Other;
  };
  thread_local std::array<Named, 8> kept;
  thread_local std::size_t next = 0;  // the one to replace next: the oldest
  if (timezone.empty()) return {};
  for (const Named& k : kept) {
    if (k.zone && k.name == timezone) return {k.zone.get(), k.place};
  }
  auto found = locate_zone(timezone);
  if (!found) return {nullptr, place_of_zone(timezone)};
  Named& k = kept[next];
  next = (next + 1) % kept.size();
  k.zone = std::move(*found);
  k.name.assign(timezone);
  k.place = place_of_zone(timezone);
  return {k.zone.get(), k.place};
}

}  // namespace

std::vector<Entity> extract(std::string_view text, Locale locale, const LocalDateTime& reference,
                            std::int32_t reference_offset_seconds, std::string_view timezone, bool locale_detected) {
  using namespace detail;
  // The message's tokens and its readings, in buffers kept per thread whose room the next message reuses.
  thread_local std::vector<Token> said;
  thread_local Clauses clauses;
  thread_local std::array<Reading, 2> readings;
  thread_local std::vector<Answer> answers;
  tokens_of(compiled(), text, said);
  split_clauses(text, said, clauses);
  const ZoneKept zone = zone_named(timezone);
  const Request req{text, said, clauses, reference, reference_offset_seconds, timezone, zone.zone, zone.place};
  // The languages to read it in: the one asked for when its words are there (or no words of either are), and the
  // other when its words are; a message whose own words are of neither script, told by its characters, is read in
  // English. Read in both, the language asked for is read last, so that it wins a tie of the longest.
  const Scripts scripts = scripts_of(said);
  if (locale_detected && !scripts.han && !scripts.latin) locale = Locale::En;
  const bool asked_en = locale == Locale::En;
  const bool read_asked = asked_en ? scripts.latin || !scripts.han : scripts.han || !scripts.latin;
  const bool read_other = asked_en ? scripts.han : scripts.latin;
  std::array<Reading*, 2> order{};
  std::size_t n = 0;
  if (read_other) read_language(req, said, !asked_en, *(order[n++] = &readings[0]));
  if (read_asked) read_language(req, said, asked_en, *(order[n++] = &readings[1]));
  const std::span<Reading* const> read(order.data(), n);
  decide(req, read, answers);
  std::vector<Entity> entities;
  render_answers(req, read, answers, entities);
  parts_of_day_answer_no_clock(entities, text, locale);
  return entities;
}

}  // namespace quorvane::temporal::extract
