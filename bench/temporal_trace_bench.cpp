// A trace of one message through the time-expression extractor, for a developer reading why a message answers
// what it does: each language's tokens with their clauses, the items kept and dropped, the frames' pieces and the
// entities answered. Not a benchmark: it lives here to link the extractor's internals without shipping them.
//
//   temporal_trace_bench 'drinks friday, 9?' [reference] [zone] [en|zh]
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "temporal/extract/internal.hpp"
#include "temporal/extract/extractor.hpp"
#include "temporal/calendar.hpp"
#include "temporal/reference.hpp"

namespace {

using namespace quorvane::temporal;
using namespace quorvane::temporal::extract;
using namespace quorvane::temporal::extract::detail;

// Slices the source text from the start of token b to the end of token e - 1, so spacing and
// punctuation between tokens are kept. The token offsets index into `text`, so it has to be the
// string the tokens were made from. An empty or out-of-range span gives "".
std::string words(const std::vector<Token>& toks, std::size_t b, std::size_t e, std::string_view text) {
  if (b >= e || e > toks.size()) return "";
  return std::string(text.substr(toks[b].begin, toks[e - 1].end - toks[b].begin));
}

// Appends only the parts that are set, in a fixed order: date, clock, pod, exact. A Single with
// none of them gives an empty string.
std::string show_single(const Single& s) {
  std::string out;
  if (s.date) {
    const DatePart& d = *s.date;
    // Indexed directly by d.kind, so the names must stay in the order of DatePart's enumerators,
    // and a new kind needs an entry here.
    static const char* kinds[] = {"fixed", "weekday", "monthday", "month", "dom"};
    // A Fixed date prints as a calendar date, while the other kinds print their raw numbers: a
    // weekday with a = 5 and b = 0 shows as "weekday(5,0)".
    out += std::string(kinds[d.kind]) + "(" + (d.kind == DatePart::Fixed ? format_date(LocalDateTime{d.day, 0})
                                                                           : std::to_string(d.a) + "," + std::to_string(d.b)) +
           ")";
  }
  if (s.clock) {
    char buf[64];
    // An ambiguous nine o'clock with pod 2 prints as " 09:00? pod2". A negative pod means none is
    // set, so it is left out.
    std::snprintf(buf, sizeof buf, " %02d:%02d%s%s", s.clock->hour, s.clock->minute, s.clock->ambiguous ? "?" : "",
                  s.clock->pod >= 0 ? (" pod" + std::to_string(s.clock->pod)).c_str() : "");
    out += buf;
  }
  if (s.pod >= 0) out += " pod" + std::to_string(s.pod);
  if (s.exact) out += " exact " + format_date(*s.exact) + " " + format_time(*s.exact);
  return out;
}

// An open end of a span prints as "-": a span from 09:00 with no end gives "[ 09:00 .. -]", the
// inner space coming from the clock's own format.
std::string value(const Value& v) {
  if (!v.span) return show_single(v.single);
  return "[" + (v.from ? show_single(*v.from) : std::string("-")) + " .. " + (v.to ? show_single(*v.to) : std::string("-")) + "]";
}

}  // namespace

// Exits with 2 when the text is absent or the reference can't be read, and with 0 after a full
// trace, even if no entity was found.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TEXT [REFERENCE] [ZONE] [en|zh]\n", argv[0]);
    return 2;
  }
  const std::string text = argv[1];
  // A fixed default moment instead of the current time, so the same message gives the same trace
  // on each run.
  const std::string ref_s = argc > 2 ? argv[2] : "2026-03-04T09:00:00";
  const std::string zone = argc > 3 ? argv[3] : "Europe/London";
  const auto ref = fixed_offset_datetime(zone, ref_s);
  if (!ref) {
    std::fprintf(stderr, "%s\n", ref.error().c_str());
    return 2;
  }
  std::vector<Token> said;
  Clauses clauses;
  // The order matters: split_clauses works on the tokens filled in here, and the Request below is
  // built from both.
  tokens_of(compiled(), text, said);
  split_clauses(text, said, clauses);
  std::printf("clauses:\n");
  for (std::size_t c = 0; c < clauses.spans.size(); ++c) {
    std::printf("  %zu [before %#x] %s\n", c, clauses.spans[c].before,
                words(said, clauses.spans[c].tb, clauses.spans[c].te, text).c_str());
  }
  const Request req{text, said, clauses, ref->local, ref->offset_seconds, zone, nullptr, place_of_zone(zone)};
  const Scripts scripts = scripts_of(said);
  for (const bool en : {false, true}) {
    // English is skipped only for text with Han and no Latin script, Chinese whenever there is no
    // Han. A message with neither, such as "9:30", is therefore read as English alone, and a mixed
    // one is read twice, Chinese first.
    if (en ? !scripts.latin && scripts.han : !scripts.han) continue;
    Reading r;
    read_language(req, said, en, r);
    std::printf("reading %s%s:\n", en ? "en" : "zh", r.empty ? " (empty)" : "");
    // k is a position in r.kept, whose entries index r.items. The item numbers printed here and by
    // the passes below are these positions, not indexes into r.items. r.dropped may be shorter
    // than r.kept, hence the bound check.
    for (std::size_t k = 0; k < r.kept.size(); ++k) {
      const Item& it = r.items[r.kept[k]];
      std::printf("  item %zu [%u,%u) '%s' %s%s%s\n", k, it.tb, it.te, words(r.toks, it.tb, it.te, text).c_str(),
                  value(it.value).c_str(), it.dead ? " dead" : "", k < r.dropped.size() && r.dropped[k] ? " DROPPED" : "");
    }
    // Which pass drops each item, each pass asked alone of the reading's items.
    if (!r.empty) {
      // Each pass starts from fresh, cleared flags, so an item that several passes drop is listed
      // under each of them, and no pass sees another's marks. The flags are parallel to r.kept.
      const auto ask = [&](const char* name, const auto& pass) {
        std::vector<std::uint8_t> d(r.kept.size(), false);
        pass(d);
        for (std::size_t k = 0; k < d.size(); ++k) {
          if (d[k]) std::printf("  %s drops item %zu\n", name, k);
        }
      };
      const auto& t = r.toks;
      const auto& it = r.items;
      const auto& kp = r.kept;
      if (en) ask("unread_attachments", [&](auto& d) { drop_unread_attachments(t, it, kp, d); });
      ask("unread_time_words", [&](auto& d) { drop_unread_time_words(t, it, kp, d, en, r.read_elsewhere, r.change.leads); });
      ask("range_ends", [&](auto& d) { drop_range_ends(t, it, kp, d, en, r.change.leads); });
      ask("unread_period_parts", [&](auto& d) { drop_unread_period_parts(t, it, kp, d, en); });
      ask("habits", [&](auto& d) { drop_habits(t, it, kp, d, en); });
      ask("dish_names", [&](auto& d) { drop_dish_names(t, it, kp, d, en); });
      ask("names_and_numbers", [&](auto& d) { drop_names_and_numbers(t, it, kp, d, en); });
      ask("parts_of_dead_phrases", [&](auto& d) { drop_parts_of_dead_phrases(it, kp, d); });
      ask("inside_title_marks", [&](auto& d) { drop_inside_title_marks(t, it, kp, d); });
      // This pass also fills a list of alternatives, which is discarded because the trace reports
      // only the drop flags.
      ask("later_alternatives", [&](auto& d) {
        std::vector<std::uint32_t> alternative_of;
        drop_later_alternatives(t, it, kp, d, alternative_of);
      });
      ask("holiday_weekday_remarks", [&](auto& d) { drop_holiday_weekday_remarks(compiled(), t, it, kp, d, en); });
      if (!en) ask("zh_times_of_unread_days", [&](auto& d) { drop_zh_times_of_unread_days(compiled(), t, it, kp, d); });
      if (!en) ask("midnight_of_showing_zh", [&](auto& d) { drop_midnight_of_showing_zh(t, it, kp, d); });
      ask("week_before_its_day", [&](auto& d) {
        drop_week_before_its_day(t, it, kp, d, en, ref->local, ref->offset_seconds, zone);
      });
    }
    // r.bare is parallel to r.toks, so the same index fetches the word.
    for (std::size_t i = 0; i < r.bare.size(); ++i) {
      if (r.bare[i] != kBareNone) std::printf("  bare %zu '%s' kind %d\n", i, r.toks[i].norm.c_str(), r.bare[i]);
    }
    // read_told_past comes before the print, which shows " past", or " not-past" when told is 0,
    // or neither.
    for (Piece& p : r.frames.pieces) {
      read_told_past(r, p);
      std::printf("  piece clause %u [%u,%u) '%s' kind %d%s%s%s%s%s%s%s %s\n", p.clause, p.tb, p.te,
                  words(r.toks, p.tb, p.te, text).c_str(), static_cast<int>(p.kind), p.given_up ? " given_up" : "",
                  p.fresh ? " fresh" : "", p.past ? " past" : p.told == 0 ? " not-past" : "", p.gone ? " gone" : "", p.now ? " now" : "",
                  p.bound ? " bound" : "", p.of_thing ? " of_thing" : "", value(p.value).c_str());
    }
  }
  // The language argument affects only the entities below, as the readings above are chosen by
  // script. Anything other than "zh" selects English, and the last argument to extract is true
  // only when no language was given.
  const std::string lang = argc > 4 ? argv[4] : "en";
  const Locale locale = lang == "zh" ? Locale::ZhHans : Locale::En;
  for (const Entity& e : quorvane::temporal::extract::extract(text, locale, ref->local, ref->offset_seconds, zone, argc <= 4)) {
    // An interval is shown by its start, or by its end when it has no start; "-" means no moment
    // was available.
    const auto p = e.is_interval ? (e.from ? e.from : e.to) : e.point;
    std::printf("entity '%s' %s\n", e.text.c_str(),
                p ? (format_date(p->local) + " " + format_time(p->local)).c_str() : "-");
  }
  return 0;
}
