// A change of plan: the time a plan was moved to, and the time it was moved from.
// - "standup moved to 10 today", "thursday's call got pushed back to 3", "pushing our thursday call from 11 to 1pm",
//   "周六的羽毛球从上午10点改到11点", "聽日嘅飯局改咗8點": the time after the change ("to", 改到, 改咗) is the new one,
//   the one after "from" (从, 由) or in the object moved ("moved the 3pm to 4") the old one, of the same kind only
//   (a day said with a new clock is the event's day, a clock said with a new day the event's clock).
// - "friday's meeting is at 10 now, not 9", "lunch moved to 1 instead of 12", "review is now wed 2pm instead of
//   tue", "会议改到4点，不是3点": the time after "not", "instead of", "rather than" (不是) is the old one; "now" said
//   with the new time (现在 before a change) is the word of the change, no time of its own.
// - "can't make 2pm today, same time tomorrow?", "今天下午3点的培训取消了，明天同一时间": the same time is the clock
//   said before it in the message, which gives way to it.
// - "was gonna say same time tomorrow but let's do 11am tomorrow": a time put forward and dropped for a later one.
// The old times are put aside; the new clock takes its day from the event's day in its sentence (see
// join_change_of_plan in extractor.cpp), and, said without its half of the day, the half nearest the old clock
// ("from 11am to 1" is 13:00). The change word in another clause or beside a number that is no time ("moved to a
// new office in 2019", "文档改了3次") changes nothing.
#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "temporal/extract/internal.hpp"

namespace quorvane::temporal::extract::detail {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);


// English verbs that move a plan in time. Those in kNeedParticle move it only with their particle ("brought
// forward", "put back", "pulled in").
constexpr std::string_view kChangeVerbs[] = {
    "moved",      "move",        "moving",       "moves",     "pushed",      "push",      "pushing",   "pushes",
    "bumped",     "bump",        "bumping",      "changed",   "change",      "changing",  "shifted",   "shift",
    "shifting",   "switched",    "switch",       "switching", "swapped",     "swap",      "swapping",  "rescheduled",
    "reschedule", "rescheduling", "resched",     "postponed", "postpone",    "postponing", "delayed",  "delay",
    "delaying",   "rebooked",    "rebook",       "rebooking", "brought",     "bring",     "bringing",  "pulled",
    "pull",       "pulling",     "put",          "putting"};
constexpr std::string_view kNeedParticle[] = {"brought", "bring", "bringing", "pulled", "pull", "pulling", "put",
                                              "putting"};
constexpr std::string_view kParticles[] = {"back", "forward", "fwd", "up", "in", "out", "ahead", "earlier", "later",
                                           "over", "down"};
// Words that may stand between a verb and its new time besides its object: the object is a few words, with the
// apostrophe of a possessive ("moved thursday's call to 3").
constexpr std::size_t kObjectReach = 6;
// The characters before a Chinese verb of change that its subject may take ("后天上午十点的面试").
constexpr std::size_t kSubjectReachZh = 16;
// How far before "same time" (同一时间) the clock it repeats may be said, and after a time given up the later one
// that replaces it, in tokens.
constexpr std::size_t kSameTimeReach = 40;
constexpr std::size_t kGivenUpReach = 30;
constexpr std::string_view kObjectStops[] = {"and", "but", "so",  "or",    "because", "if",     "when",
                                             "then", "which", "that", "who", "since",  "after", "before"};
// A copula before "now" or before the new time said with "now": "is now 4pm", "is at 10 now".
constexpr std::string_view kCopula[] = {"is", "are", "s", "'s", "re", "be", "been"};

bool copula(const Token& t) { return t.kind == TokKind::Word && in(kCopula, t.norm); }

bool ends_sentence(const Token& t) { return sentence_mark(t); }


// A bare hour said in English: 1 to 12, in digits without a leading zero, and no suffix or unit after it ("10th",
// "3 people", "2 weeks", "5%").
bool bare_hour_en(const std::vector<Token>& toks, std::size_t k) {
  if (k >= toks.size()) return false;
  const Token& t = toks[k];
  if (t.kind != TokKind::Num || t.overflow || t.value < 1 || t.value > 12 || t.norm[0] == '0') return false;
  if (k + 1 >= toks.size()) return true;
  const Token& next = toks[k + 1];
  if (!next.space_before && next.kind != TokKind::Punct) return false;  // "10th", "3h"
  // A full stop after it ends its sentence ("pushed to 8. there were 6 of us"); "8.30" goes on.
  if (next.kind == TokKind::Punct) return !punct_is(next, ":.%/-") || (punct_is(next, ".") && next.space_before) ||
                                          (punct_is(next, ".") && (k + 2 >= toks.size() || toks[k + 2].space_before));
  static constexpr std::string_view kAfter[] = {
      "today",   "tomorrow", "tmrw", "tonight", "instead", "now",  "then", "ok",  "okay", "pls",      "please",
      "fyi",     "sharp",    "ish",  "lol",     "not",     "rather", "so", "and", "but",  "from",     "on",
      "this",    "next",     "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday", "mon",
      "tue",     "tues",     "wed",  "thu",     "thur",    "thurs", "fri", "sat", "sun",  "for",      "if",
      "right",   "still",    "i",    "we",      "as",      "because", "cause", "cuz", "haha", "again", "yeah"};
  return next.kind == TokKind::Word && in(kAfter, next.norm);
}

struct Reader {
  const std::vector<Token>& toks;
  std::vector<Item>& items;
  const std::vector<std::uint32_t>& kept;
  const std::vector<std::uint8_t>& bare_hours;  // by token, the numbers said bare in an hour's place (find_bare_hours)
  bool english;
  const LocalDateTime& reference;
  std::int32_t reference_offset_seconds;
  std::string_view timezone;
  PlanChange& out;
  // The kept position of the item that covers each token; kNone where none does.
  std::vector<std::size_t> cover;
  // How many kept items are live.
  std::size_t live = 0;
  // Where the time first planned is said after the latest 本来 or 原定 read so far; kNone if none.
  std::size_t planned = kNone;

  const Item& item(std::size_t k) const { return items[kept[k]]; }
  std::size_t covering(std::size_t t) const { return t < cover.size() ? cover[t] : kNone; }

  void mark_old(std::size_t k) {
    if (k == kNone) return;
    if (out.old.empty()) out.old.assign(kept.size(), false);
    out.old[k] = true;
  }
  void mark_read(std::size_t t) {
    if (out.read.empty()) out.read.assign(toks.size(), false);
    out.read[t] = true;
  }
  void mark_lead(std::size_t t) {
    if (out.leads.empty()) out.leads.assign(toks.size(), false);
    out.leads[t] = true;
  }

  static bool has_day(const Value& v) {
    return v.span ? (v.from && v.from->date) || (v.to && v.to->date) : v.single.date.has_value();
  }

  // The clock an item says, as it would be answered: its hour of the day (0..23), or -1 when it says none or
  // leaves its half of the day open.
  int explicit_hour(std::size_t k) const {
    const Value& v = item(k).value;
    if (v.span || !v.single.clock) return -1;
    const ClockPart& c = *v.single.clock;
    if (c.ambiguous || c.event_hour >= 0 || c.hour > 23) return -1;
    return c.hour;
  }

  // The old time of a change, item `k` said before the new time: put aside when it is of the new time's kind (a
  // clock for a new clock, a day for a new day); a day said with an old clock gives the new clock its day (the decision
  // lends it).
  void old_time(std::size_t k, bool new_clock, bool new_day) {
    if (k == kNone || item(k).dead) return;
    const Value& v = item(k).value;
    const bool clock = has_clock(v);
    const bool day = has_day(v);
    if (!((new_clock && clock) || (new_day && day && !clock) || (new_day && !new_clock && day))) return;
    mark_old(k);
    // A time said alone, or the start of a range with no end ("moving the standup from monday 9:30 to 10").
    const Single* s = !v.span ? &v.single : v.from && !v.to ? &*v.from : nullptr;
    if (clock && s != nullptr && s->clock) {
      const ClockPart& c = *s->clock;
      if (!c.ambiguous && c.event_hour < 0 && c.hour <= 23) out.old_hour = c.hour;
    }
  }

  // The kind of time said at token `t`: an item's, or a bare English hour's. Returns whether it has a clock and a
  // day; false when nothing is said there.
  bool kind_at(std::size_t t, bool& clock, bool& day) const {
    if (const std::size_t k = covering(t); k != kNone) {
      if (item(k).dead) return false;
      // A part of the day said alone is a time of day as a clock is ("moved to the afternoon").
      const Value& v = item(k).value;
      clock = has_clock(v) || (!v.span && v.single.pod >= 0 && !has_day(v));
      day = has_day(v);
      return clock || day;
    }
    if (english && bare_hour_en(toks, t)) {
      clock = true;
      day = false;
      return true;
    }
    return false;
  }

  // The new time said at token `t`: the item there, else a bare English hour. True when there is one.
  bool new_time(std::size_t t) {
    if (t >= toks.size()) return false;
    if (const std::size_t k = covering(t); k != kNone) {
      if (item(k).dead) return false;
      out.fresh = k;
      out.bare = kNone;
      return true;
    }
    if (english && bare_hour_en(toks, t)) {
      out.fresh = kNone;
      out.bare = t;
      mark_read(t);
      return true;
    }
    return false;
  }

  // English: a verb that moves a plan at `v`, its object, then "to" (or "from ... to"). The object's times of the
  // new time's kind, and the time after "from", are the old ones.
  // English: a length of time said at `j` ("an hour", "half an hour", "30 mins", "2 hours", "an hour and a half"), with
  // "by" before it; its minutes, 0 when none is said. `end` gets the token past it.
  int length_en(std::size_t j, std::size_t& end) const {
    const auto at = [&](std::size_t k, std::initializer_list<std::string_view> w) { return k < toks.size() && word_in(toks[k], w); };
    if (at(j, {"by"})) ++j;
    int minutes = 0;
    if (at(j, {"half"}) && at(j + 1, {"an", "a"}) && at(j + 2, {"hour", "hr"})) {
      minutes = 30;
      j += 3;
    } else if (at(j, {"an", "a", "one"}) && at(j + 1, {"hour", "hr"})) {
      minutes = 60;
      j += 2;
    } else if (j + 1 < toks.size() && toks[j].kind == TokKind::Num && !toks[j].overflow && toks[j].value >= 1) {
      if (at(j + 1, {"hour", "hours", "hr", "hrs", "h"}) && toks[j].value <= 12) minutes = static_cast<int>(toks[j].value) * 60;
      if (at(j + 1, {"min", "mins", "minute", "minutes", "m"}) && toks[j].value <= 180) minutes = static_cast<int>(toks[j].value);
      if (minutes > 0) j += 2;
    }
    if (minutes == 0) return 0;
    if (minutes % 60 == 0 && at(j, {"and"}) && at(j + 1, {"a"}) && at(j + 2, {"half"})) {
      minutes += 30;
      j += 3;
    }
    end = j;
    return minutes;
  }

  // English: a verb that moves a plan by a length of time at `v` ("pushed back an hour", "moved it up 30 mins", "delayed
  // by half an hour"): the time it moves, said before it or as its object, is read at its new clock.
  void change_by_length_en(std::size_t v) {
    static constexpr std::string_view kEarlier[] = {"up", "forward", "fwd", "ahead", "earlier", "brought", "bring",
                                                    "bringing", "in"};
    int sign = word_in(toks[v], {"brought", "bring", "bringing"}) ? -1 : 1;
    std::size_t j = v + 1;
    std::size_t object = kNone;
    // Its object and particle: "pushed the 3pm back", "push it back", "moved up".
    for (std::size_t words = 0; j < toks.size() && words < 4; ++j, ++words) {
      const Token& t = toks[j];
      if (t.kind == TokKind::Word && in(kParticles, t.norm)) {
        if (in(kEarlier, t.norm)) sign = -1;
        continue;
      }
      if (const std::size_t k = covering(j); k != kNone && object == kNone) {
        object = k;
        j = item(k).te - 1;
        continue;
      }
      if (word_in(t, {"it", "that", "this", "the", "our", "my", "standup", "meeting", "call"})) continue;
      break;
    }
    std::size_t end = j;
    const int minutes = length_en(j, end);
    if (minutes == 0) return;
    if (end < toks.size() && word_in(toks[end], {"earlier", "sooner"})) sign = -1;
    move_length_en(object, j, end, sign * minutes, v);
  }

  // The time of item `object` (else the one said last before `lead`) moved by `minutes`, told by the length said in
  // tokens [lb, le) and the "later" or "earlier" after it: the length ("bump it an hour later") is no time from now.
  void move_length_en(std::size_t object, std::size_t lb, std::size_t le, int minutes, std::size_t lead) {
    const std::size_t shift = covering(lb);
    const std::size_t k = object != kNone ? object : time_said_before(lead, shift);
    if (k == kNone || item(k).dead) return;
    if (shift == kNone || shift == k || item(shift).dead || item(shift).te > le + 1) {
      move_by(k, minutes, lead);
      return;
    }
    // The words of the length are read as a time from now: they become the moved time, and the time moved is the
    // old one.
    Item& old = items[kept[k]];
    const Value said = old.value;
    const auto said_cats = old.cats;
    move_by(k, minutes, lead);
    if (out.fresh != k) return;
    Item& moved = items[kept[shift]];
    moved.value = old.value;
    moved.cats = old.cats;
    old.value = said;
    old.cats = said_cats;
    out.fresh = shift;
    mark_old(k);
  }

  // "can we do an hour earlier?", "Tues 9am... an hour later?": a length and "later" or "earlier" offered for the time
  // said before it, after a word of offering or opening its clause.
  void length_later_en(std::size_t w) {
    const int sign = word_in(toks[w], {"earlier", "sooner"}) ? -1 : 1;
    for (std::size_t lb = w; lb-- > 0 && w - lb <= 5;) {
      std::size_t end = lb;
      const int minutes = length_en(lb, end);
      if (minutes == 0 || end != w) continue;
      const bool opens = lb == 0 || toks[lb - 1].kind == TokKind::Punct ||
                         word_in(toks[lb - 1], {"do", "make", "it", "maybe", "try", "or", "be", "start", "go"});
      if (opens) move_length_en(kNone, lb, w, sign * minutes, lb);
      return;
    }
  }

  // The clock of item `k` moved by `minutes` (the change led by token `lead`): the item becomes the new time. A clock
  // moved past its day, or a bare hour moved past 12:59, is left as said.
  void move_by(std::size_t k, int minutes, std::size_t lead) {
    if (k == kNone || item(k).dead) return;
    Value& val = items[kept[k]].value;
    if (val.span || !val.single.clock || val.single.exact) return;
    ClockPart& c = *val.single.clock;
    const int at = c.hour * 60 + c.minute + minutes;
    if (at < 0 || at >= 24 * 60 || (c.ambiguous && at >= 13 * 60)) return;
    c.hour = static_cast<std::int16_t>(at / 60);
    c.minute = static_cast<std::int16_t>(at % 60);
    if (c.minute != 0 && c.grain == Grain::Hour) c.grain = Grain::Minute;
    items[kept[k]].cats = categories(val);
    out.fresh = k;
    out.bare = kNone;
    mark_lead(lead);
  }

  void change_verb_en(std::size_t v) {
    const std::size_t prep = change_target_en(toks, v);
    if (prep == kNone) {
      change_by_length_en(v);
      return;
    }
    std::size_t to = prep;
    std::size_t from = kNone;
    if (toks[prep].norm == "from") {
      from = prep;
      // The "to" of the range: the first after it in the clause.
      to = kNone;
      for (std::size_t i = prep + 1; i < toks.size() && i <= prep + 8 && !ends_sentence(toks[i]); ++i) {
        if (word_in(toks[i], {"to", "till", "until", "til"})) {
          to = i;
          break;
        }
      }
      // "moved from 2pm to 4pm" read as one range: its end is the new time.
      const std::size_t span = covering(prep + 1) != kNone ? covering(prep + 1) : covering(prep);
      if (span_as_its_end(span)) return;
      if (to == kNone) return;
    }
    // "moved lunch to 1pm", "moved lunch to friday at 1" read as a range from the meal: its end is the new time.
    if (from == kNone && covering(to) != kNone && item(covering(to)).tb < to && span_as_its_end(covering(to))) {
      mark_lead(to);
      return;
    }
    bool clock = false, day = false;
    std::size_t at = to + 1;
    // "moved to at 3" is no English; "pushed to around 4", "moved to the 5th" are.
    if (!kind_at(at, clock, day) && !kind_at(to, clock, day)) return;
    if (covering(to) != kNone && covering(at) == kNone) at = to;
    // The object's times and the one after "from" of the new time's kind are the old ones.
    const std::size_t object_end = from != kNone ? from : prep;
    // So are those of the subject, in the verb's clause: "the 10am standup moved to 11".
    std::size_t subject = v;
    while (subject > 0 && v - subject < kObjectReach + 2 &&
           (!(toks[subject - 1].kind == TokKind::Punct || ends_sentence(toks[subject - 1])) ||
            apostrophe(toks[subject - 1]) ||
            (punct_is_dash(toks[subject - 1]) && !toks[subject - 1].space_before && !toks[subject].space_before)) &&
           !(toks[subject - 1].kind == TokKind::Word && in(kObjectStops, toks[subject - 1].norm))) {
      --subject;
    }
    // The item of the new time may also read the words before it ("lunch to friday"): it is no old time.
    const std::size_t fresh = covering(at);
    for (std::size_t i = subject; i < v; ++i) {
      const std::size_t k = covering(i);
      if (k != kNone && k != fresh && (i == subject || covering(i - 1) != k) && item(k).te <= v) {
        old_time(k, clock, day);
      }
    }
    for (std::size_t i = v + 1; i < object_end; ++i) {
      const std::size_t k = covering(i);
      if (k != kNone && k != fresh && (i == v + 1 || covering(i - 1) != k)) old_time(k, clock, day);
    }
    // "the 4pm on wednesday clashes, bump it to 5:30?", "team sync fri 2pm. can we push it to 4?": "it" stands for the
    // time said last before it.
    if (v + 1 < object_end && word_in(toks[v + 1], {"it", "that", "this"})) old_time(time_said_before(v, fresh), clock, day);
    // "Friday 3pm meeting. Moved to 4.": a verb that opens its sentence with no object has the time said before it.
    if (subject == v && v > 0 && v + 1 == object_end && ends_sentence(toks[v - 1])) {
      old_time(time_said_before(v, fresh), clock, day);
    }
    // The time after "from": before the new one ("from 9 to 10"), or after it ("moved to 9:45 from 9:30").
    std::size_t old_from = from;
    if (old_from == kNone) {
      const std::size_t end = fresh != kNone ? item(fresh).te : at + 1;
      if (end < toks.size() && word_in(toks[end], {"from"})) old_from = end;
    }
    if (old_from != kNone && old_from + 1 < toks.size()) {
      if (const std::size_t k = covering(old_from + 1); k != kNone && k != fresh) {
        old_time(k, clock, day);
      } else if (english && k == kNone && bare_hour_en(toks, old_from + 1)) {
        mark_read(old_from + 1);
      }
    }
    if (new_time(at)) mark_lead(to);
    settle_by_old_clock();
  }

  // A range read across the words of a change (its start the old time or the meal moved, its end the new time)
  // read as its end, which takes the start's day and part of the day where it says none, and the start's clock when
  // it says only a day. True when `span` was one.
  bool span_as_its_end(std::size_t span) {
    if (span == kNone || item(span).dead || !item(span).value.span || !item(span).value.to || !item(span).value.from) {
      return false;
    }
    Value& sv = items[kept[span]].value;
    Single end = *sv.to;
    const Single& start = *sv.from;
    if (!end.date && start.date) end.date = start.date;
    // "push saturday's dinner at 7 to sunday": only the day changes.
    if (end.date && !end.clock && end.pod < 0 && start.clock) {
      end.clock = start.clock;
      end.pod = start.pod;
    }
    if (!start.clock && start.pod >= 0) {
      // The meal or part of the day moved tells the new hour's half of the day.
      if (end.clock) {
        settle_half_of_day(end, HourSignals{start.pod, HalfOfDay::None});
      } else if (end.pod < 0) {
        end.pod = start.pod;
      }
    }
    if (start.clock && !start.clock->ambiguous && start.clock->event_hour < 0 && start.clock->hour <= 23) {
      out.old_hour = start.clock->hour;
    }
    sv = Value{};
    sv.single = std::move(end);
    items[kept[span]].cats = categories(sv);
    out.fresh = span;
    out.bare = kNone;
    settle_by_old_clock();
    return true;
  }

  // The item said as the new time before "not", "instead of", "rather than", or the comma before them.
  void new_before(std::size_t i) {
    std::size_t j = i;
    if (j > 0 && punct_is(toks[j - 1], ",")) --j;
    // "class is 7 now instead of 6:30": the word of the change stands between.
    if (j > 1 && word_in(toks[j - 1], {"now"})) {
      mark_old(covering(j - 1));
      --j;
    }
    if (j == 0) return;
    const std::size_t k = covering(j - 1);
    if (k != kNone && !item(k).dead) {
      if (out.fresh == kNone && out.bare == kNone) out.fresh = k;
      return;
    }
    if (english && bare_hour_en(toks, j - 1)) {
      if (out.fresh == kNone && out.bare == kNone) out.bare = j - 1;
      mark_read(j - 1);
    }
  }

  // The new time said after the old one that starts at `t`, in its sentence: the next time not put aside.
  void new_after_old(std::size_t t) {
    const std::size_t old = covering(t);
    if (old == kNone || item(old).dead) return;
    for (std::size_t u = item(old).te; u < toks.size() && u < t + 12 && !ends_sentence(toks[u]); ++u) {
      const std::size_t k = covering(u);
      if ((k != kNone && !item(k).dead) || (k == kNone && english && bare_hour_en(toks, u))) {
        new_time(u);
        mark_old(old);
        return;
      }
    }
  }

  // The old time said at token `t` after "not", "instead of", "rather than", 不是: put aside, of any kind.
  void old_after(std::size_t t) {
    if (t >= toks.size()) return;
    if (const std::size_t k = covering(t); k != kNone) {
      if (item(k).dead) return;
      // A time turned down with no other said ("我不是周五去") is no old time of a change.
      if (out.bare == kNone && live < 2) return;
      mark_old(k);
      if (const int h = explicit_hour(k); h >= 0 && out.old_hour < 0) out.old_hour = h;
      return;
    }
    if (english && bare_hour_en(toks, t)) mark_read(t);
  }

  // The half of the day of the new clock item, said without it, nearest the old clock ("from 11am to 1").
  void settle_by_old_clock() {
    if (out.fresh == kNone || out.old_hour < 0) return;
    Value& v = items[kept[out.fresh]].value;
    if (v.span || !v.single.clock) return;
    ClockPart& c = *v.single.clock;
    if (!c.ambiguous || c.pod >= 0 || c.event_hour >= 0 || v.single.pod >= 0) return;
    if (const int h = nearest_half(c.hour, out.old_hour); h >= 0) {
      c.hour = h;
      c.ambiguous = false;
    }
  }

  // Whether the copula at `c` has "it", "that" or "this" for its subject ("it's 7 now"): the time of day, no plan.
  bool time_of_day_subject(std::size_t c) const {
    std::size_t k = c;
    if (k > 0 && apostrophe(toks[k - 1])) --k;
    return k > 0 && word_in(toks[k - 1], {"it", "its", "that", "this"});
  }

  // Whether the copula at `c` is said of an event or a time: an event noun ("class is 7 now", "the call's 4 now"), a
  // time ("friday's is 3 now"), or a word that stands for the plan ("it's at 10 now" is read above).
  bool event_subject(std::size_t c) const {
    static constexpr std::string_view kStandsFor[] = {"meet", "slot", "start", "tee", "one", "plan", "thing", "event"};
    std::size_t k = c;
    if (k > 0 && apostrophe(toks[k - 1])) --k;
    if (k == 0) return false;
    const Token& subject = toks[k - 1];
    return covering(k - 1) != kNone ||
           (subject.kind == TokKind::Word && (names_an_event(toks, k - 1) || in(kStandsFor, subject.norm)));
  }

  // English "now" said with a new time: "is now 4pm", "is now at 10", "is at 10 now", "is 10 now" (not "it's 10
  // now", the time of day).
  void now_en(std::size_t i) {
    const std::size_t now = covering(i);
    if (now == kNone || item(now).te != item(now).tb + 1) return;
    // Before the new time.
    if (i > 0 && copula(toks[i - 1])) {
      // "it's now 3pm" tells the time of day; "it's now at 3pm" moves a plan.
      if (!(i + 1 < toks.size() && word_in(toks[i + 1], {"at"})) && time_of_day_subject(i - 1)) return;
      std::size_t t = i + 1;
      bool clock = false, day = false;
      if (t + 1 < toks.size() && word_in(toks[t], {"at"}) && covering(t) == kNone) ++t;
      if (kind_at(t, clock, day) && !(covering(t) == kNone && !word_in(toks[i - 1], {"is", "are"}))) {
        mark_old(now);
        new_time(t);
        // "the 3pm is now 4pm": the time before the copula is the old one.
        std::size_t c = i - 1;
        if (c > 0 && apostrophe(toks[c - 1])) --c;
        if (c > 0) old_time(covering(c - 1), clock, day && !clock);
        settle_by_old_clock();
      }
      return;
    }
    // Opening a clause right after a time: "the 1:1 was at 2, now 3:30", "friday, now saturday".
    if (i >= 2 && punct_is(toks[i - 1], ",-")) {
      const std::size_t k = covering(i - 2);
      bool clock = false, day = false;
      if (k != kNone && !item(k).dead && item(k).te == i - 1 && kind_at(i + 1, clock, day)) {
        mark_old(now);
        old_time(k, clock, day && !clock);
        new_time(i + 1);
        settle_by_old_clock();
      }
      return;
    }
    // After it: "is at 10 now", "'s friday now".
    if (i == 0) return;
    const std::size_t k = covering(i - 1);
    if (k != kNone && k != now && !item(k).dead) {
      const std::size_t b = item(k).tb;
      if (b > 0 && copula(toks[b - 1]) && !(word_in(toks[b], {"at"}) ? false : time_of_day_subject(b - 1))) {
        mark_old(now);
        if (out.fresh == kNone && out.bare == kNone) out.fresh = k;
      }
      return;
    }
    // "is at 10 now", "class is 7 now": a bare hour after "at" or the copula, said of an event (not "it's 7 now", the
    // time of day, nor "rent is 9 now", an amount).
    if (i >= 2 && bare_hour_en(toks, i - 1) &&
        ((i >= 3 && word_in(toks[i - 2], {"at"}) && copula(toks[i - 3])) ||
         (copula(toks[i - 2]) && !time_of_day_subject(i - 2) && event_subject(i - 2)))) {
      mark_old(now);
      if (out.fresh == kNone && out.bare == kNone) out.bare = i - 1;
      mark_read(i - 1);
    }
  }

  // "was gonna say same time tomorrow but let's do 11am tomorrow": a time put forward in a clause of what was
  // meant, given up for a time said after "but" or "actually" in the same sentence.
  void given_up_en(std::size_t i) {
    // `i`: "gonna", "going", "about", "meant", "planning" after "was" or "were".
    if (i == 0 || !word_in(toks[i - 1], {"was", "were"})) return;
    std::size_t k = kNone;
    std::size_t j = i + 1;
    for (; j < toks.size() && j <= i + 6 && !ends_sentence(toks[j]) && !punct_is(toks[j], ","); ++j) {
      if (covering(j) != kNone) {
        k = covering(j);
        break;
      }
    }
    if (k == kNone || item(k).dead) return;
    const std::size_t end = std::min(toks.size(), item(k).te + kGivenUpReach);
    for (std::size_t t = item(k).te; t < end && !ends_sentence(toks[t]); ++t) {
      if (!word_in(toks[t], {"but", "actually", "instead"})) continue;
      for (std::size_t u = t + 1; u < end && !ends_sentence(toks[u]); ++u) {
        const std::size_t later = covering(u);
        if (later != kNone && later != k && !item(later).dead) {
          mark_old(k);
          return;
        }
      }
      return;
    }
  }

  // "dinner at 7, can we make it 8?": the time said right after "make it" is the new one, and the time of its kind said
  // last before it in its sentence the old one.
  // The time said last before token `v` (not `fresh`), in its sentence or the one before: what "it" stands for.
  std::size_t time_said_before(std::size_t v, std::size_t fresh) const {
    int sentences = 0;
    for (std::size_t t = v; t-- > 0 && v - t <= kGivenUpReach;) {
      if (ends_sentence(toks[t])) {
        if (t + 1 < v && ends_sentence(toks[t + 1])) continue;  // "..." and "?!" end one sentence
        if (++sentences > 1) break;
        continue;
      }
      if (const std::size_t k = covering(t); k != kNone && k != fresh) return k;
    }
    return kNone;
  }

  void arrow_en(std::size_t arrow, std::size_t at) {
    bool clock = false, day = false;
    if (!kind_at(at, clock, day)) return;
    old_time(time_said_before(arrow, covering(at)), clock, day);
    if (new_time(at)) mark_lead(arrow);
    settle_by_old_clock();
  }

  void make_it_en(std::size_t at) {
    bool clock = false, day = false;
    if (!kind_at(at, clock, day)) return;
    old_time(time_said_before(at - 2, covering(at)), clock, day);
    new_time(at);
    settle_by_old_clock();
  }

  std::size_t change_zh(std::size_t i) const { return change_word_zh(toks, i); }

  // Chinese: a verb that moves a plan by a length of time at `i` ("推迟一小时", "提前半个钟", "延后30分钟"): the time said
  // before it in its sentence is read at its new clock.
  void change_by_length_zh(std::size_t i) {
    const auto at = [&](std::size_t k, std::initializer_list<std::string_view> w) { return k < toks.size() && han_in(toks[k], w); };
    int sign = 0;
    if (at(i, {"推", "延", "押"}) && at(i + 1, {"迟", "遲", "后", "後"})) sign = 1;
    if (at(i, {"提"}) && at(i + 1, {"前", "早"})) sign = -1;
    if (sign == 0) return;
    std::size_t j = i + 2;
    if (at(j, {"咗", "了"})) ++j;
    // The number: a Han numeral up to ten, 半 or digits.
    int count = -1;
    bool half = false;
    if (at(j, {"半"})) {
      half = true;
      ++j;
    } else if (j < toks.size() && toks[j].kind == TokKind::Num && !toks[j].overflow && toks[j].value <= 180) {
      count = static_cast<int>(toks[j].value);
      ++j;
    } else if (j < toks.size() && toks[j].zh >= 1 && toks[j].zh <= 10) {
      count = toks[j].zh;
      ++j;
    } else if (at(j, {"两", "兩"})) {
      count = 2;
      ++j;
    } else if (at(j, {"个", "個"}) && at(j + 1, {"半"})) {
      count = 1;  // "個半鐘": an hour and a half
    }
    if (count < 0 && !half) return;
    if (at(j, {"个", "個"})) ++j;
    // "个半钟": an hour and a half.
    const bool and_half = !half && at(j, {"半"}) && (at(j + 1, {"钟", "鐘", "小"}));
    if (and_half) ++j;
    int minutes = 0;
    if (at(j, {"小"}) && at(j + 1, {"时", "時"})) {
      minutes = half ? 30 : count * 60;
    } else if (at(j, {"钟", "鐘"})) {
      minutes = half ? 30 : count * 60;
    } else if (!half && at(j, {"分"})) {
      minutes = count;
    }
    if (and_half) minutes += 30;
    if (minutes <= 0 || minutes > 12 * 60) return;
    std::size_t k = kNone;
    for (std::size_t t = i; t-- > 0 && i - t <= kSubjectReachZh && !ends_sentence(toks[t]);) {
      if (const std::size_t c = covering(t); c != kNone) {
        k = c;
        break;
      }
    }
    move_by(k, sign * minutes, i);
  }

  void change_zh_at(std::size_t i, std::size_t len) {
    // "改到同一天下午三点": the same day is the old time's, which the decision lends.
    const std::size_t t = i + len + han_words_len(toks, i + len, {"同一天", "同一日", "同日", "当天"});
    bool clock = false, day = false;
    if (!kind_at(t, clock, day)) return;
    // "从上午10点改到11点", "由周五改到周一": the time after 从 or 由, right before the change, is the old one.
    if (i > 0) {
      const std::size_t k = covering(i - 1);
      if (k != kNone && !item(k).dead) {
        const std::size_t b = item(k).tb;
        // 从 or 由 before the item or inside it ("周六的聚会由晚上7点", read with its day and event).
        bool from = b > 0 && han_in(toks[b - 1], {"从", "由"});
        for (std::size_t u = b; u < item(k).te && !from; ++u) from = han_in(toks[u], {"从", "由"});
        if (from) old_time(k, clock, day);
        // "现在改成4点": now is the word of the change.
        const Value& v = item(k).value;
        if (!v.span && v.single.exact && (item(k).te - b == 2) &&
            ((han_in(toks[b], {"现"}) && han_in(toks[b + 1], {"在"})) ||
             (han_in(toks[b], {"而"}) && han_in(toks[b + 1], {"家"})))) {
          mark_old(k);
        }
      }
    }
    // "明天上午九点的会推到十点半": a time of the new time's kind said in the clause before the verb, its subject, is the
    // old one.
    // A verb that opens its clause has the clause before it for its subject ("九點的會議取消，改到週三下午兩點"), or the
    // question that offered the old time ("周五七点吃饭？改到八点可以吗").
    const bool opens = i > 0 && punct_is(toks[i - 1], ",?.");
    for (std::size_t u = i; u-- > 0 && i - u <= kSubjectReachZh && (toks[u].kind != TokKind::Punct || (opens && u + 1 == i));) {
      if (const std::size_t k = covering(u); k != kNone) {
        old_time(k, clock, day);
        u = item(k).tb;
      }
    }
    // "本来是3点，现在改成4点", "原定周三": the time said as the one first planned.
    if (planned < i) old_time(covering(planned), clock, day);
    if (new_time(t)) mark_lead(t - 1);
    settle_by_old_clock();
  }

  // "same time tomorrow", "明天同一时间", "聽日同一時間": the clock said before it in the message.
  void same_time(std::size_t s, std::size_t len) {
    // The clock said last before it: an item's, or a bare hour with "at", "make", "do" before it or a day after it.
    std::size_t said = kNone;
    std::size_t bare = kNone;
    // Within a few clauses before it: the clock given way to is said close by.
    for (std::size_t t = s; t-- > 0 && s - t <= kSameTimeReach;) {
      const std::size_t k = covering(t);
      if (k != kNone) {
        const Value& v = item(k).value;
        if (!item(k).dead && !v.span && v.single.clock && !v.single.exact) {
          said = k;
          break;
        }
        t = item(k).tb;
        continue;
      }
      if (english && ((bare_hour_en(toks, t) && ((t > 0 && word_in(toks[t - 1], {"at", "make", "do", "till", "until"})) ||
                                                  day_beside(t + 1))) ||
                      (t < bare_hours.size() && bare_hours[t] == kBareHour && t > 0 && day_beside(t - 1)))) {
        bare = t;
        break;
      }
    }
    if (said == kNone && bare == kNone) return;
    Value v;
    std::size_t tb = 0, te = 0;
    std::size_t day_with = kNone;
    if (said != kNone) {
      v = item(said).value;
      tb = item(said).tb;
      te = item(said).te;
    } else {
      v.single.clock = hour_clock(static_cast<std::int64_t>(toks[bare].value), false);
      tb = bare;
      te = bare + 1;
      day_with = day_beside(bare + 1) ? covering(bare + 1) : bare > 0 && day_beside(bare - 1) ? covering(bare - 1) : kNone;
      if (day_with != kNone) {
        v.single.date = item(day_with).value.single.date;
        v.single.pod = item(day_with).value.single.pod;
        tb = std::min<std::size_t>(tb, item(day_with).tb);
        te = std::max<std::size_t>(te, item(day_with).te);
      }
    }
    // Its half of the day from the words of its sentence.
    std::size_t sb = tb, se = te;
    while (sb > 0 && tb - sb < kSameTimeReach && !sentence_mark(toks[sb - 1])) --sb;
    while (se < toks.size() && se - te < kSameTimeReach && !sentence_mark(toks[se])) ++se;
    settle_half_of_day(v, HourSignals{-1, plan_half_of_day(toks, sb, se, tb, te, english, v)});
    const std::optional<Entity> e = to_entity(v, reference, reference_offset_seconds, timezone);
    if (!e || !e->point || (e->point->grain != Grain::Hour && e->point->grain != Grain::Minute)) return;
    ClockPart clock;
    clock.hour = e->point->local.secs / 3600;
    clock.minute = e->point->local.secs / 60 % 60;
    clock.grain = e->point->grain;
    // The same time: on the day said with the words, or on the day beside them.
    const std::size_t here = covering(s);
    std::size_t target = kNone;
    if (here != kNone && !item(here).dead && !item(here).value.span && item(here).value.single.exact) {
      Single& ss = items[kept[here]].value.single;
      ss.exact->secs = e->point->local.secs;
      ss.exact_grain = clock.grain;
      target = here;
    } else {
      // "same time friday", "same time on friday", "friday, same time?".
      std::size_t after = s + len;
      if (after < toks.size() && word_in(toks[after], {"on"})) ++after;
      std::size_t before = s;
      if (before > 0 && punct_is(toks[before - 1], ",")) --before;
      const std::size_t k = covering(after) != kNone && item(covering(after)).tb == after ? covering(after)
                            : before > 0 && covering(before - 1) != kNone && item(covering(before - 1)).te == before
                                ? covering(before - 1)
                                : kNone;
      if (k == kNone || item(k).dead || !names_day_only(item(k).value)) return;
      Single& ds = items[kept[k]].value.single;
      ds.clock = clock;
      ds.pod = -1;
      items[kept[k]].cats = categories(items[kept[k]].value);
      target = k;
    }
    if (said != kNone && said != target) mark_old(said);
    if (bare != kNone) {
      mark_read(bare);
      if (day_with != kNone && day_with != target) mark_old(day_with);
    }
  }

  // Whether an item that names a day and nothing else covers token `t` ("friday" of "friday 11").
  bool day_beside(std::size_t t) const {
    return covering(t) != kNone && names_day_only(item(covering(t)).value);
  }

  static bool names_day_only(const Value& v) {
    return !v.span && v.single.date && !v.single.clock && !v.single.exact && v.single.date->day_like();
  }

  // Where "same time" (同一时间, 同样时间) is said at `i`: its length in tokens, else 0.
  std::size_t same_time_at(std::size_t i) const {
    if (english) {
      return i + 1 < toks.size() && word_in(toks[i], {"same"}) && word_in(toks[i + 1], {"time"}) ? 2 : 0;
    }
    if (!han_in(toks[i], {"同"})) return 0;
    std::size_t k = i + 1;
    if (k >= toks.size() || !han_in(toks[k], {"一", "样"})) return 0;
    ++k;
    if (k < toks.size() && han_in(toks[k], {"个", "的"})) ++k;
    if (k + 1 < toks.size() && han_in(toks[k], {"时"}) && han_in(toks[k + 1], {"间", "候"})) return k + 2 - i;
    return 0;
  }

  void read() {
    const std::size_t n = toks.size();
    // Most messages hold none of the words read here. A Chinese token that none of the characters below ends as is
    // passed by its last byte.
    static constexpr HanLastByte kChangeFirst = {"改", "调", "换", "換", "挪", "移", "推", "延",
                                                 "押", "提", "顺", "順", "同", "不", "唔"};
    bool any = false;
    for (std::size_t i = 0; i < n && !any; ++i) {
      const Token& t = toks[i];
      if (!english && !kChangeFirst.may_be(t)) continue;
      any = english ? (t.kind == TokKind::Word && (in(kChangeVerbs, t.norm) || t.norm == "now" || t.norm == "not" ||
                                                   t.norm == "instead" || t.norm == "rather" || t.norm == "same" ||
                                                   t.norm == "gonna" || t.norm == "going" || t.norm == "about" ||
                                                   t.norm == "make" || t.norm == "meant" || t.norm == "later" ||
                                                   t.norm == "earlier" || t.norm == "sooner")) ||
                          (t.kind == TokKind::Punct ? punct_is(t, ">") : t.kind != TokKind::Word && t.norm == "\u2192")
                    : han_in(t, {"改", "调", "换", "換", "挪", "移", "推", "延", "押", "提", "顺", "順", "同", "不", "唔"});
    }
    if (!any) return;
    cover.assign(n, kNone);
    for (std::size_t k = 0; k < kept.size(); ++k) {
      for (std::size_t t = item(k).tb; t < item(k).te; ++t) cover[t] = k;
      if (!item(k).dead) ++live;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const Token& t = toks[i];
      if (english) {
        if (t.kind != TokKind::Word) {
          // "today's 4pm standup -> 5:30": an arrow from the old time to the new one.
          if (punct_is_dash(t) && i + 2 < n && punct_is(toks[i + 1], ">") && !toks[i + 1].space_before) {
            arrow_en(i, i + 2);
          } else if (t.kind != TokKind::Punct && i + 1 < n && t.norm == "\u2192") {
            arrow_en(i, i + 1);
          }
          continue;
        }
        if (in(kChangeVerbs, t.norm)) {
          if (!change_denied_en(toks, i)) change_verb_en(i);
        } else if (word_in(t, {"later", "earlier", "sooner"}) && out.fresh == kNone) {
          length_later_en(i);
        } else if (t.norm == "now") {
          now_en(i);
        } else if (t.norm == "not" && i + 1 < n && i > 0 &&
                   (punct_is(toks[i - 1], ",") || covering(i - 1) != kNone || bare_hour_en(toks, i - 1))) {
          // "at 10 now, not 9", "friday not saturday".
          bool clock = false, day = false;
          if (kind_at(i + 1, clock, day)) {
            new_before(i);
            old_after(i + 1);
          }
        } else if ((t.norm == "instead" || t.norm == "rather") && i + 2 < n &&
                   word_in(toks[i + 1], {"of", "than"})) {
          new_before(i);
          old_after(i + 2);
          // "rather than sunday brunch at 10 could we do 11?": the new time said after the old one.
          if (out.fresh == kNone && out.bare == kNone) new_after_old(i + 2);
        } else if (t.norm == "instead") {
          // "can we do 1 instead?", "saturday instead": the time right before it is the new one.
          new_before(i);
        } else if (t.norm == "make" && i + 2 < n && word_in(toks[i + 1], {"it", "that"})) {
          make_it_en(i + 2);
        } else if (word_in(t, {"gonna", "going", "about", "meant"})) {
          given_up_en(i);
        } else if (const std::size_t len = same_time_at(i); len > 0) {
          same_time(i, len);
        }
        continue;
      }
      if (i + 1 < n && han_in(t, {"本", "原"}) && han_in(toks[i + 1], {"来", "本", "定"})) {
        std::size_t u = i + 2;
        while (u < n && u <= i + 4 && han_in(toks[u], {"是", "在", "定", "系", "的"})) ++u;
        planned = u;
      }
      if (const std::size_t len = change_zh(i); len > 0 && !change_denied_zh(toks, i)) {
        change_zh_at(i, len);
      } else if (han_in(t, {"推", "延", "押", "提"})) {
        change_by_length_zh(i);
      } else if (((han_in(t, {"不"}) && i + 1 < n && han_in(toks[i + 1], {"是"})) ||
                  (han_in(t, {"唔"}) && i + 1 < n && han_in(toks[i + 1], {"系", "係", "是"})))) {
        // "会议改到4点，不是3点": the time after 不是 is the old one, when a change is said in the message.
        bool clock = false, day = false;
        if (kind_at(i + 2, clock, day)) {
          std::size_t j = i;
          if (j > 0 && han_in(toks[j - 1], {"而"})) --j;
          new_before(j);
          old_after(i + 2);
        }
      } else if (const std::size_t same = same_time_at(i); same > 0) {
        same_time(i, same);
      }
    }
    // A time that is both new and old is neither.
    if (out.fresh != kNone && !out.old.empty() && out.old[out.fresh]) out.fresh = kNone;
  }
};

}  // namespace

// Whether the English verb of change at `i` is denied within the few words before it: "don't push it to 10:30", "no
// need to move it", "we're not moving it to 4", "can't move it" ("why not move it to 10?" proposes the change).
bool change_denied_en(const std::vector<Token>& toks, std::size_t i) {
  for (std::size_t k = i; k-- > 0 && i - k <= 4;) {
    const Token& t = toks[k];
    if (t.kind == TokKind::Punct) {
      if (punct_is(t, "'")) continue;
      break;
    }
    if (word_in(t, {"not"})) return !(k > 0 && word_in(toks[k - 1], {"why"}));
    if (word_in(t, {"never", "cannot", "cant", "dont", "wont", "didnt", "doesnt", "shouldnt", "mustnt"})) return true;
    if (t.norm == "t" && k >= 2 && punct_is(toks[k - 1], "'") &&
        word_in(toks[k - 2], {"don", "won", "didn", "doesn", "shouldn", "can", "couldn", "mustn"})) {
      return true;
    }
    if (t.norm == "need" && k > 0 && word_in(toks[k - 1], {"no"})) return true;
  }
  // Or turned down after it in its sentence: "they wanted to move me to tuesday but I said no".
  for (std::size_t k = i + 1; k < toks.size() && k <= i + 16 && !punct_is(toks[k], ".!?;"); ++k) {
    if (!word_in(toks[k], {"but"})) continue;
    for (std::size_t j = k + 1; j < toks.size() && j <= k + 4 && !punct_is(toks[j], ".!?;,"); ++j) {
      if (word_in(toks[j], {"declined", "refused"}) ||
          (word_in(toks[j], {"said"}) && j + 1 < toks.size() && word_in(toks[j + 1], {"no"}))) {
        return true;
      }
    }
    break;
  }
  return false;
}

// Whether the Chinese verb of change at `i` is denied right before it: 不用改成, 唔使改, 别改, 不要推迟, 没改.
bool change_denied_zh(const std::vector<Token>& toks, std::size_t i) {
  if (i == 0) return false;
  if (han_in(toks[i - 1], {"别", "別", "没", "沒", "冇", "勿"})) return true;
  if (i >= 2 && han_in(toks[i - 2], {"不", "唔", "无", "無", "毋"}) &&
      han_in(toks[i - 1], {"用", "要", "必", "使", "洗", "好", "需", "须", "須"})) {
    return true;
  }
  // Or undone after it in its sentence: "本来想改到十一点，后来还是没改", "想推迟，最后没有推".
  for (std::size_t k = i + 1; k + 1 < toks.size() && k <= i + 16 && !punct_is(toks[k], "。！？.!?;；"); ++k) {
    if (!han_in(toks[k], {"没", "沒", "冇"})) continue;
    const std::size_t v = han_in(toks[k + 1], {"有"}) ? k + 2 : k + 1;
    if (v < toks.size() && han_in(toks[v], {"改", "调", "換", "换", "推", "挪", "变", "變", "延"})) return true;
  }
  return false;
}

std::size_t change_word_zh(const std::vector<Token>& toks, std::size_t i) {
  const auto at = [&](std::size_t k, std::initializer_list<std::string_view> set) {
    return k < toks.size() && han_in(toks[k], set);
  };
  // The characters are compared as the tokens fold them (调, 后); the others in both their forms (換, 遲, 為). A token
  // whose last byte ends none of the verbs' first characters is passed at once.
  static constexpr HanLastByte kVerbFirst = {"改", "调", "换", "換", "挪", "移", "推", "延", "押", "提", "顺", "順"};
  if (i >= toks.size() || !kVerbFirst.may_be(toks[i])) return 0;
  if (!at(i, {"改", "调", "换", "換", "挪", "移", "推", "延", "押", "提", "顺", "順"})) return 0;
  std::size_t k = i + 1;
  const Norm& first = toks[i].norm;
  // A second character of the verb: 推迟, 延后, 改期, 提前, 提早, 调整, 顺延, 改签 (a ticket changed).
  if (at(k, {"迟", "遲", "后", "期", "前", "早", "整", "延"}) || (first == "改" && at(k, {"签", "簽"}))) {
    ++k;
  } else if (first == "提" || first == "押" || first == "顺" || first == "順") {
    return 0;
  }
  // Its goal: 到, 成, 为, 在, 去, 至; in Cantonese 咗 alone tells the change ("改咗三點").
  const bool done = at(k, {"咗"});
  if (done) ++k;
  if (at(k, {"到", "成", "为", "為", "在", "去", "至", "做", "喺"})) {
    ++k;
    if (at(k, {"了"})) ++k;
    return k - i;
  }
  if (done) return k - i;
  // "改八点得唔得", "改晚上八点", "改4pm吧": 改 right before a clock changes to it.
  if (first == "改" && k == i + 1) {
    std::size_t n = k + han_words_len(toks, k, {"晚上", "下午", "上午", "早上", "中午", "夜晚", "下昼", "下晝", "晏昼",
                                                "晏晝", "朝早"});
    while (n < toks.size() && n < k + 3 && (toks[n].kind == TokKind::Num || toks[n].zh >= 0)) ++n;
    if (n > k && n < toks.size() &&
        (han_in(toks[n], {"点", "點"}) || punct_is(toks[n], ":") || word_in(toks[n], {"am", "pm"}))) {
      return k - i;
    }
  }
  return 0;
}

bool after_change_target_en(const std::vector<Token>& toks, std::size_t i) {
  if (i == 0) return false;
  // "4pm -> 5.30", "4pm → 5.30".
  if (toks[i - 1].norm == "\u2192" || (i >= 2 && punct_is(toks[i - 1], ">") && punct_is_dash(toks[i - 2]))) return true;
  for (std::size_t v = i - 1; v-- > 0 && i - v <= kObjectReach + 3;) {
    if (toks[v].kind == TokKind::Word && in(kChangeVerbs, toks[v].norm)) return change_target_en(toks, v) == i - 1;
    if (ends_sentence(toks[v])) return false;
  }
  return false;
}

int nearest_half(int hour, int old_hour) {
  const int am = hour % 12;
  const int pm = am + 12;
  // An hour from 1 to 6 is in the small hours only beside an old time there too ("the 5am run moved to 6"); after a
  // day's time it is the afternoon's ("can't do 8am, try 5:30 instead?").
  if (am >= 1 && am <= 6 && old_hour >= 7) return pm;
  const int da = std::abs(am - old_hour);
  const int dp = std::abs(pm - old_hour);
  if (da == dp) return -1;
  return da < dp ? am : pm;
}

std::size_t change_target_en(const std::vector<Token>& toks, std::size_t v) {
  if (v >= toks.size() || toks[v].kind != TokKind::Word || !in(kChangeVerbs, toks[v].norm)) return kNone;
  const bool need_particle = in(kNeedParticle, toks[v].norm);
  bool particle = false;
  const bool resched = toks[v].norm.starts_with("resched") || toks[v].norm.starts_with("rebook");
  for (std::size_t i = v + 1, words = 0; i < toks.size() && words <= kObjectReach; ++i) {
    const Token& t = toks[i];
    if (t.kind == TokKind::Word && in(kParticles, t.norm)) {
      particle = true;
      ++words;
      continue;
    }
    if (word_in(t, {"to", "till", "until", "til", "from"}) || (resched && word_in(t, {"for"}))) {
      return need_particle && !particle ? kNone : i;
    }
    // "thursday's call", "the catch-up", "our 1:1": a possessive's apostrophe, a hyphen or colon inside a word.
    if (apostrophe(t) || ((punct_is_dash(t) || punct_is(t, ":")) && !t.space_before && i + 1 < toks.size() &&
                          !toks[i + 1].space_before)) {
      continue;
    }
    if (t.kind == TokKind::Punct || ends_sentence(t) || (t.kind == TokKind::Word && in(kObjectStops, t.norm))) {
      return kNone;
    }
    ++words;
  }
  return kNone;
}

bool moves_plan_to_time_en(const std::vector<Token>& toks, std::size_t v) {
  const std::size_t prep = change_target_en(toks, v);
  if (prep == kNone) return false;
  static constexpr std::string_view kLead[] = {"the", "at", "around", "about", "abt", "next", "this", "noon"};
  static constexpr std::string_view kDays[] = {
      "today", "tomorrow", "tmrw", "tmr", "tonight", "monday", "tuesday", "wednesday", "thursday", "friday",
      "saturday", "sunday", "mon", "tue", "tues", "wed", "thu", "thur", "thurs", "fri", "sat", "sun", "noon",
      "midday", "midnight", "lunch", "lunchtime", "morning", "afternoon", "evening", "weekend", "week", "eod"};
  for (std::size_t i = prep + 1; i < toks.size() && i <= prep + 3; ++i) {
    const Token& t = toks[i];
    if (t.kind == TokKind::Num || is_number_word(t) || (t.kind == TokKind::Word && in(kDays, t.norm))) return true;
    if (t.kind != TokKind::Word || !in(kLead, t.norm)) return false;
  }
  return false;
}

PlanChange read_change_of_plan(const std::vector<Token>& toks, std::vector<Item>& items,
                               const std::vector<std::uint32_t>& kept, const std::vector<std::uint8_t>& bare,
                               bool english, const LocalDateTime& reference, std::int32_t reference_offset_seconds,
                               std::string_view timezone) {
  PlanChange out;
  Reader r{toks, items, kept, bare, english, reference, reference_offset_seconds, timezone, out, {}};
  r.read();
  return out;
}

}  // namespace quorvane::temporal::extract::detail
