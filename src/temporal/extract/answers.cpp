// The entities of what a message answers: a time decided from several as the decision made it; a kept item answered as
// it stands with its half of the day settled by the words of its plan, and a day or clock told in the past moved to
// its last occurrence. The choice of the longest entity is kept from turning on how a day was spelled.
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.hpp"
#include "temporal/calendar.hpp"
#include "temporal/extract/internal.hpp"

namespace quorvane::temporal::extract::detail {

namespace {

// A range told in the past ("I worked from 9 to 5 on Monday", "we talked between 8 and 10 on Friday"): its
// start's day is the last one, and an end on that same day moves with it. An end said on another day of its
// own can't be moved with certainty, so the range then gives no answer (false).
bool to_last_span(Value& v, std::int64_t ref_days) {
  if (!v.from || !v.from->date || v.from->exact) {
    // "I slept till noon on Sunday": a range up to a day said relative, told in the past.
    return !(v.to && v.to->date &&
             (v.to->date->kind != DatePart::Fixed || v.to->date->holiday >= 0 || v.to->date->weekend));
  }
  const DatePart start = *v.from->date;
  if (start.kind == DatePart::Fixed && start.holiday < 0 && !start.weekend) return true;
  Value moved;
  moved.single.date = start;
  if (!to_last_occurrence(moved, ref_days, false)) return false;
  const std::int64_t first = moved.single.date->day;
  if (v.to && v.to->date) {
    const DatePart& end = *v.to->date;
    const bool same = end.kind == start.kind && end.day == start.day && end.a == start.a && end.b == start.b &&
                      end.wd == start.wd && end.holiday == start.holiday && end.weekend == start.weekend;
    std::optional<std::int64_t> last;
    if (same) {
      last = first;
    } else if (end.kind == DatePart::Fixed && end.holiday < 0 && !end.weekend) {
      if (end.day >= first) last = end.day;
    } else if (end.kind == DatePart::NextWeekday && end.wd < 0) {
      // "from Friday to Sunday": the end's weekday on or after the start.
      last = first + (end.a - weekday_of(first) + 7) % 7;
    } else if ((end.kind == DatePart::NextDom && start.kind == DatePart::NextDom && end.a >= start.a) ||
               (end.kind == DatePart::NextMonthDay && start.kind == DatePart::NextMonthDay && end.a == start.a &&
                end.b >= start.b)) {
      // "from the 3rd to the 5th", "from Dec 1 to Dec 5": later in the same month.
      last = first + (end.kind == DatePart::NextDom ? end.a - start.a : end.b - start.b);
    }
    if (!last) return false;
    // "I worked from Monday to Wednesday" said on Monday: a week of days told as gone by is last week's.
    if (*last > ref_days && start.kind == DatePart::NextWeekday && !same) {
      *last -= 7;
      moved.single.date->day -= 7;
    }
    v.to->date = DatePart{DatePart::Fixed, *last, end.grain, 0, 0};
  }
  v.from->date = moved.single.date;
  return true;
}


// The answer is the longest entity (the last of equally long ones). A day spelled short ("fri", "tmrw") must not
// lose that choice to an entity it would beat spelled in full ("friday is a great movie night", "I met him on tue
// but I'll see him on fri"): the entity that wins by the full lengths is kept, and the entities that would beat it
// only by its short spelling are left out.
void keep_choice_of_full_spelling(std::vector<Entity>& out, std::span<const std::size_t> full_lengths) {
  std::size_t win = 0;
  for (std::size_t k = 1; k < out.size(); ++k) {
    if (full_lengths[k] >= full_lengths[win]) win = k;
  }
  const std::size_t len = out.empty() ? 0 : out[win].text.size();
  std::size_t w = 0;
  for (std::size_t k = 0; k < out.size(); ++k) {
    const bool beats = k != win && (k < win ? out[k].text.size() > len : out[k].text.size() >= len);
    if (beats) continue;
    if (w != k) out[w] = std::move(out[k]);
    ++w;
  }
  out.resize(w);
}

// Whether the message asks for a clock: "what time", "time is it", "which time" in English, 几点 or 什么时候 in Chinese.
bool asks_for_a_clock(std::string_view text, Locale locale) {
  if (locale == Locale::En) {
    return base::unicode::contains_ascii_ci(text, "what time") || base::unicode::contains_ascii_ci(text, "time is it") ||
           base::unicode::contains_ascii_ci(text, "which time");
  }
  for (std::string_view w : {"几点", "幾點", "什么时候", "什麼時候"}) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

void render_answers(const Request& req, std::span<Reading* const> readings, const std::vector<Answer>& answers,
                    std::vector<Entity>& out) {
  out.clear();
  const LocalDateTime& reference = req.reference;
  const std::int32_t reference_offset_seconds = req.reference_offset_seconds;
  const std::string_view timezone = req.timezone;
  // Each entity's length as if its days were spelled in full ("fri" as "friday").
  SmallVec<std::size_t, 8> full_lengths;
  bool spelled_short = false;
  // The entity read from tokens [tb, te) of `toks`, with its text and its length spelled in full.
  const auto put = [&](Entity&& e, const std::vector<Token>& toks, std::size_t tb, std::size_t te) {
    const std::uint32_t b = toks[tb].begin;
    const std::uint32_t end = toks[te - 1].end;
    e.text = std::string(req.text.substr(b, end - b));
    std::size_t full = e.text.size();
    for (std::size_t t = tb; t < te; ++t) full += toks[t].short_by;
    spelled_short = spelled_short || full != e.text.size();
    full_lengths.push_back(full);
    out.push_back(std::move(e));
  };
  for (const Answer& answer : answers) {
    const std::vector<Token>& toks = answer.reading == kBaseTokens ? req.said : readings[answer.reading]->toks;
    std::optional<Entity> entity;
    if (answer.value) {
      entity = to_entity(*answer.value, reference, reference_offset_seconds, timezone);
      if (entity) put(std::move(*entity), toks, answer.tb, answer.te);
      continue;
    }
    const Reading& r = *readings[answer.reading];
    const bool en = r.english;
    const Item& item = r.items[r.kept[answer.k]];
    Value v = item.value;
    // "stopped by on Tuesday", "swing by at 3": the particle of a visit, no deadline.
    if (en && v.span && !v.from && v.to && visit_particle(toks, item.tb, item.te)) {
      v.single = *v.to;
      v.span = false;
      v.to.reset();
    }
    settle_half_of_day(v, HourSignals{-1, plan_half_of_day(toks, answer.eb, answer.ee, item.tb, item.te, en, v)});
    std::int8_t told_memo = answer.told;
    const auto told_past = [&] {
      if (told_memo < 0) told_memo = told_as_past(toks, item.tb, item.te, en) ? 1 : 0;
      return told_memo == 1;
    };
    if (!v.span && v.single.date &&
        (v.single.date->kind != DatePart::Fixed || v.single.date->holiday >= 0 || v.single.date->weekend) &&
        told_past()) {
      // A told event on a weekday and date that agree only in a year still to come: the two disagree, and
      // the phrase names no day.
      const bool weekday = v.single.date->kind == DatePart::NextWeekday;
      if (!to_last_occurrence(v, reference.days, false)) {
        if (v.single.date->kind == DatePart::NextMonthDay && v.single.date->wd >= 0) continue;
      } else if (weekday) {
        keep_past_clock_not_after(v.single, reference);
      }
    } else if (!v.span && v.single.date && v.single.date->kind == DatePart::NextMonthDay && v.single.date->wd >= 0 &&
               (answer.eb < item.tb || answer.ee > item.te)) {
      // "meeting tuesday 23.12" said on the 17th: a plan's weekday that agrees with its date only in a day gone by
      // farther than the date's coming occurrence is the slip, not the date. A date said alone keeps the
      // agreeing day.
      DatePart coming = *v.single.date;
      coming.wd = -1;
      const std::optional<std::int64_t> agreeing = agreeing_month_day(*v.single.date, reference.days);
      const std::optional<std::int64_t> next = resolve_date(coming, reference.days);
      if (agreeing && next && *agreeing < reference.days && *next - reference.days < reference.days - *agreeing) {
        v.single.date->wd = -1;
      }
    } else if (!v.span && v.single.date && v.single.date->kind == DatePart::Fixed &&
               v.single.date->day == reference.days && !v.single.date->earlier && v.single.clock &&
               v.single.clock->ambiguous && told_past()) {
      // "I called today at 10" said at 13:00: the hour today told in the past is its latest reading.
      v.single.date->earlier = true;
    } else if (!v.span && !v.single.date && v.single.clock &&
               (told_past() ||
                late_clock_told(toks, item.tb, item.te, en, v))) {
      // "I got home at 11": a clock told in the past is its latest reading at or before now.
      to_last_clock(v, reference);
    } else if (v.span && en && told_past() &&
               !to_last_span(v, reference.days)) {
      continue;
    }
    // "昨晚凌晨两点" said at 00:30: the small hours after last night have not come yet.
    if (!v.span) small_hours_not_ahead(v.single, reference);
    entity = to_entity(v, reference, reference_offset_seconds, timezone);
    if (!entity) continue;
    // Lunch, dinner and breakfast (the meals of the table of parts of the day) keep their usual hours.
    entity->part_of_day_only = !v.span && v.single.pod >= 0 && !v.single.clock && !v.single.exact &&
                               v.single.pod != 4 && v.single.pod != 14 && v.single.pod != 15;
    put(std::move(*entity), toks, item.tb, item.te);
  }
  if (spelled_short) keep_choice_of_full_spelling(out, full_lengths);
}

// "what time tonight?", "今晚几点？": a part of the day said without a clock names its day, not a clock that answers
// the question, unless a clock is said elsewhere in the message ("what time did you get in last night? like 11:30").
void parts_of_day_answer_no_clock(std::vector<Entity>& entities, std::string_view text, Locale locale) {
  const auto clock_said = [](const Entity& e) {
    const std::optional<Point>& p = e.is_interval ? (e.from ? e.from : e.to) : e.point;
    return !e.part_of_day_only && p && (p->grain == Grain::Second || p->grain == Grain::Minute || p->grain == Grain::Hour);
  };
  if (std::none_of(entities.begin(), entities.end(), [](const Entity& e) { return e.part_of_day_only; }) ||
      std::any_of(entities.begin(), entities.end(), clock_said) || !asks_for_a_clock(text, locale)) {
    return;
  }
  for (Entity& e : entities) {
    if (!e.part_of_day_only) continue;
    for (std::optional<Point>* p : {&e.point, &e.from, &e.to}) {
      if (!*p) continue;
      (*p)->local.secs = 0;
      (*p)->local.nanos = 0;
      (*p)->grain = Grain::Day;
      (*p)->offset_seconds.reset();
    }
  }
}


}  // namespace quorvane::temporal::extract::detail
