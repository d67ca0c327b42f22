// One language's reading of a message: its words as that language reads them, its rules matched once over the whole
// message, the clauses cut once, and a frame for each clause with the times it says and what it does with them.
#include <algorithm>
#include <vector>

#include "temporal/extract/internal.hpp"

namespace quorvane::temporal::extract::detail {

void read_language(const Request& req, const std::vector<Token>& said, bool english, Reading& r) {
  const Compiled& c = compiled();
  const bool en = english;
  r.english = en;
  r.toks.assign(said.begin(), said.end());
  read_chat_spellings(c, r.toks, en);
  r.toks = masked_names(std::move(r.toks), en);
  const std::vector<Token>& toks = r.toks;
  std::vector<Item>& items = r.items;
  match_items(c, toks, c.rules[en ? 0 : 1], c.starts[en ? 0 : 1], req.reference, req.reference_offset_seconds,
              req.zone, req.place, items);
  // Emoji or laughter between two words ends a clause: no phrase reads across it ("at 6 😤 sunday 3pm"); what stands
  // on each side is weighed by the decision.
  std::erase_if(items, [&](const Item& it) {
    for (std::size_t k = it.tb + 1; k + 1 < it.te; ++k) {
      if (toks[k].noise_mark) return true;
    }
    return false;
  });
  // Every answer stands on an item or on a bare number: a message where no rule matched and that holds no number
  // (most chat) reads as nothing.
  r.empty = items.empty() && std::none_of(toks.begin(), toks.end(), [](const Token& t) {
              return t.kind == TokKind::Num || t.zh >= 0;
            });
  r.frames.pieces.clear();
  if (r.empty) return;
  if (!en) plans_not_past_zh(toks, items, req.reference.days);
  // The message's clauses as they lie in this reading's words, and the numbers said bare in an hour's place in them.
  map_clauses(req.said, req.clauses, toks, r.frames.clauses);
  find_bare_hours(toks, r.frames.clauses, items, en, r.bare);
  // The items no other item covers, what a change of plan gives up and puts forward, and the items that name no
  // time where they stand (a habit, a dish, a name, a title, a number beside them that no rule reads).
  uncovered_items(items, r.kept);
  r.change =
      read_change_of_plan(toks, items, r.kept, r.bare, en, req.reference, req.reference_offset_seconds, req.timezone);
  if (r.change.bare < toks.size() && r.bare[r.change.bare] == kBareNone) r.bare[r.change.bare] = kBareHour;
  r.read_elsewhere.assign(toks.size(), false);
  for (std::size_t i = 0; i < toks.size(); ++i) {
    r.read_elsewhere[i] = r.bare[i] != kBareNone || (i < r.change.read.size() && r.change.read[i]);
  }
  const std::vector<std::uint32_t>& kept = r.kept;
  std::vector<std::uint8_t>& dropped = r.dropped;
  dropped.assign(kept.size(), false);
  if (en) drop_unread_attachments(toks, items, kept, dropped);
  drop_unread_time_words(toks, items, kept, dropped, en, r.read_elsewhere, r.change.leads);
  drop_range_ends(toks, items, kept, dropped, en, r.change.leads);
  drop_unread_period_parts(toks, items, kept, dropped, en);
  drop_habits(toks, items, kept, dropped, en);
  drop_dish_names(toks, items, kept, dropped, en);
  drop_names_and_numbers(toks, items, kept, dropped, en);
  if (!en) drop_zh_times_of_unread_days(c, toks, items, kept, dropped);
  if (!en) drop_midnight_of_showing_zh(toks, items, kept, dropped);
  drop_parts_of_dead_phrases(items, kept, dropped);
  drop_inside_title_marks(toks, items, kept, dropped);
  drop_later_alternatives(toks, items, kept, dropped, r.alternative_of);
  drop_holiday_weekday_remarks(c, toks, items, kept, dropped, en);
  drop_week_before_its_day(toks, items, kept, dropped, en, req.reference, req.reference_offset_seconds, req.timezone);
  // A frame for each clause.
  frame_clauses(r, req.reference);
}

}  // namespace quorvane::temporal::extract::detail
