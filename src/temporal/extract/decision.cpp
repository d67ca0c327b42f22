// The one decision over a message's frames: which times are set aside, which day and clock said apart make one time,
// and what stands as the answer.
//
// - Set aside: a time turned down or given up for another; when something is planned, the times told in passing (gone
//   by, told in the past, the present "now", the part of the day of a greeting or sign-off).
// - A clock said with no day takes the day of the time it follows (in its clause, or across a comma, a line feed, a
//   question mark, an emoji or a sentence it answers), unless something set aside stands between; a meal or part of
//   the day said alone between the two names the event. A clock said first takes a day said last in its sentence.
// - A change of plan: its new clock takes the event's day (or the old one's), its new day the event's clock.
// - An answer to a question that says a time of the same kind as the question's (a day for a day) replaces it.
// - The end of the work day takes a clock said beside it; a day said apart from "by EOD" is that day's end.
// - A bare hour that no item reads stands only with a day, or alone when its clause names the event (drinks, a
//   meal) or an alarm.
// What remains is answered, each joined time spanning the words it was read from.
#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <span>
#include <string_view>
#include <vector>

#include "temporal/calendar.hpp"
#include "temporal/extract/internal.hpp"

namespace quorvane::temporal::extract::detail {

namespace {

// Sorts `v` stably by `less`, moving each element once: the pieces and answers hold a time's whole value, and a
// sort in place would move them many times over. Elements in order already are left where they are.
template <class T, class Less>
void stable_sort_moving_once(std::vector<T>& v, Less less) {
  if (std::is_sorted(v.begin(), v.end(), less)) return;
  thread_local std::vector<std::uint32_t> order;
  order.resize(v.size());
  std::iota(order.begin(), order.end(), 0U);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return less(v[a], v[b]); });
  thread_local std::vector<T> sorted;
  sorted.clear();
  for (const std::uint32_t at : order) sorted.push_back(std::move(v[at]));
  v.swap(sorted);
}

// Words that set a day and a clock apart in one clause ("3pm to friday", "not", "until"): they say two times.
constexpr std::string_view kApartEn[] = {"not",   "no",   "never", "cannot", "cant",   "t",
                                         "then",  "but",  "until", "till",   "before", "after",
                                         "since", "from", "to",    "or",     "except", "instead"};
constexpr std::string_view kApartZh[] = {"不", "没", "沒", "别", "別", "然", "再", "后", "後",
                                         "前", "到", "至", "或", "还", "還", "但", "除", "改"};

// The token of `toks` that byte `byte` of the message lies in: the last one that begins at or before it.
std::size_t token_at_byte(const std::vector<Token>& toks, std::uint32_t byte) {
  const auto at = std::upper_bound(toks.begin(), toks.end(), byte,
                                   [](std::uint32_t b, const Token& t) { return b < t.begin; });
  return at == toks.begin() ? 0 : static_cast<std::size_t>(at - toks.begin()) - 1;
}

// A bare hour said for a time given up takes the half of the day nearest that time's hour (0..23; none when negative).
void half_nearest(ClockPart& c, int old_hour) {
  if (old_hour < 0 || !c.ambiguous || c.pod >= 0 || c.event_hour >= 0) return;
  if (const int h = nearest_half(c.hour, old_hour); h >= 0) {
    c.hour = static_cast<std::int16_t>(h);
    c.ambiguous = false;
  }
}

// Calls `f` on each single time of `v`: the value's own, or the ends of its range.
template <typename F>
void each_single(Value& v, F f) {
  if (v.span) {
    if (v.from) f(*v.from);
    if (v.to) f(*v.to);
  } else {
    f(v.single);
  }
}

// The first single time of `v`: its own, or the first end of its range.
const Single& first_single(const Value& v) { return !v.span ? v.single : v.from ? *v.from : v.to ? *v.to : v.single; }

// The pieces of the readings on the message's own tokens, and what each of its clauses does.
struct MessageFrames {
  std::vector<Piece> pieces;
  mutable std::vector<ClauseRole> roles;  // by clause
};

struct Decider {
  const Request& req;
  std::span<Reading* const> readings;
  const MessageFrames& f;
  std::vector<Answer>& out;
  // Its tables, in buffers kept per thread whose room the next message reuses.
  std::vector<std::uint8_t>& aside;  // by piece
  std::vector<std::uint8_t>& used;   // by piece: answered as part of a joined time
  std::vector<std::uint8_t>& told_with_past_day;  // by piece: a clock told with the day gone by said before it
  std::array<std::vector<std::uint32_t>, 2>& piece_of;  // by reading and kept item, its piece (kNoItem: dropped)
  // The pieces of each clause: those of clause c are by_clause[clause_at[c], clause_at[c + 1]).
  std::vector<std::uint32_t>& clause_at;
  std::vector<std::uint32_t>& by_clause;
  // What is read of a clause's words, read once for each clause (-1: not read yet).
  std::vector<std::int8_t>& reports_memo;
  std::vector<std::uint32_t>& asked_memo;
  std::vector<std::int8_t>& event_memo;  // whether a clause names the event of a plan beside it (-1: not read yet)
  int old_hour = -1;  // the hour of a clock a change of plan gave up, when the change's reading found none

  // Whether clause `c` greets, or tells of something done, as any of the readings reads its words (in its language).
  template <typename Read>
  bool role(std::int8_t ClauseRole::*memo, std::size_t c, const Read& read) const {
    std::int8_t& m = f.roles[c].*memo;
    if (m < 0) {
      m = 0;
      for (const Reading* r : readings) {
        if (!r->empty && c < r->frames.clauses.spans.size() && read(*r, r->frames.clauses.spans[c])) m = 1;
      }
    }
    return m == 1;
  }
  // A clause that answers a question, or a part of the day alone that a comma parts from a day said before it, greets
  // no one ("what time? morning", "the 31st, afternoon"; not "see you tuesday, night all").
  bool greets(std::size_t c) const {
    const auto part_alone = [&] {
      const std::span<const std::uint32_t> said = pieces_in(c);
      return said.size() == 1 && P()[said[0]].tb == C().spans[c].tb && P()[said[0]].te == C().spans[c].te &&
             std::ranges::any_of(pieces_in(c - 1), [&](std::uint32_t i) { return P()[i].kind == PieceKind::Day; });
    };
    if (asked_before(c) != c || (c > 0 && C().spans[c].before == kBoundComma && part_alone())) return false;
    return role(&ClauseRole::greets, c, [](const Reading& r, const ClauseSpan& cl) {
      return greeting_clause(r.toks, cl.tb, cl.te);
    });
  }
  bool refers(std::size_t c) const {
    return role(&ClauseRole::refers, c, [](const Reading& r, const ClauseSpan& cl) {
      return refers_to_event_before(r.toks, cl.tb, cl.te);
    });
  }
  bool tells_past(std::size_t c) const {
    return role(&ClauseRole::tells_past, c, [](const Reading& r, const ClauseSpan& cl) {
      return clause_tells_past(r.toks, cl.tb, cl.te, r.english);
    });
  }

  std::span<const std::uint32_t> pieces_in(std::size_t c) const {
    return {by_clause.data() + clause_at[c], by_clause.data() + clause_at[c + 1]};
  }
  void index_clauses() {
    const std::size_t nc = C().spans.size();
    clause_at.assign(nc + 2, 0);
    for (const Piece& p : P()) ++clause_at[p.clause + 1];
    for (std::size_t c = 0; c + 1 < clause_at.size(); ++c) clause_at[c + 1] += clause_at[c];
    by_clause.resize(P().size());
    thread_local std::vector<std::uint32_t> next;
    next.assign(clause_at.begin(), clause_at.end() - 1);
    for (std::uint32_t i = 0; i < P().size(); ++i) by_clause[next[P()[i].clause]++] = i;
    reports_memo.assign(nc, -1);
    asked_memo.assign(nc, kNoItem);
    event_memo.assign(nc, -1);
  }

  const std::vector<Piece>& P() const { return f.pieces; }
  // The message's tokens, on which the pieces and clauses lie.
  const std::vector<Token>& T() const { return req.said; }
  const Clauses& C() const { return req.clauses; }
  const Reading& R(const Piece& p) const { return *readings[p.reading]; }
  bool en(const Piece& p) const { return R(p).english; }
  const Item& item(const Piece& p) const { return R(p).items[R(p).kept[p.k]]; }

  // The point a value names at the reference.
  std::optional<Point> point_of(const Value& v) const {
    return point_named(to_entity(v, req.reference, req.reference_offset_seconds, req.timezone));
  }
  bool still_to_come(const Value& v) const {
    const std::optional<Point> p = point_of(v);
    return p && p->local.days >= req.reference.days;
  }
  // How many tokens apart two pieces may be said and still go together in a clause: a Chinese token is one
  // character, so a clause holds more of them.
  std::size_t words_apart(const Piece& x, const Piece& y) const { return en(x) && en(y) ? 12 : 20; }
  std::size_t clause_begin(const Piece& p) const { return C().spans[p.clause].tb; }
  std::size_t clause_end(const Piece& p) const { return C().spans[p.clause].te; }

  // A time decided here, read from tokens [tb, te); its bare hours take their half of the day from the words of the
  // plan said in the clauses of tokens [eb, ee) (see plan_words).
  void answer(Value v, std::size_t tb, std::size_t te, std::size_t eb, std::size_t ee, bool english) {
    const auto [pb, pe] = plan_words(C().of[eb], C().of[ee - 1]);
    settle_half_of_day(v, HourSignals{-1, plan_half_of_day(T(), pb, pe, tb, te, english, v)});
    put(v, tb, te);
  }
  // A time decided here, read from tokens [tb, te) of `reading` (the message's own unless given).
  void put(const Value& v, std::size_t tb, std::size_t te, std::uint32_t reading = kBaseTokens) {
    out.push_back(
        {.reading = reading, .tb = static_cast<std::uint32_t>(tb), .te = static_cast<std::uint32_t>(te), .value = v});
  }

  // ---- What is set aside ----

  // Whether piece `i` says a plan: a time not given up or dropped, not told as gone by, not the present, no greeting's
  // part of the day; a bare hour only for an alarm.
  bool plans(std::size_t i) const {
    const Piece& p = P()[i];
    if (aside[i] || p.past || told_with_past_day[i] || p.now || p.dropped || greets(p.clause)) return false;
    return p.k != kNoItem || bare_hour_stands(p) != HalfOfDay::Other;
  }

  // Set aside: what is given up; and, when something is planned, the times dropped and those told in passing: the
  // clauses that tell only of times gone by, the present "now", the part of the day of a greeting.
  void set_aside() {
    const std::size_t n = P().size();
    // "这周三我们去吃火锅了，晚上7点", "on Tuesday we went to the zoo at 2pm": a clock after a day told in the past, in
    // its sentence and told with it, is that past day's.
    told_with_past_day.assign(n, 0);
    for (std::size_t c = 1; c < n; ++c) {
      const Piece& cp = P()[c];
      const Piece& dp = P()[c - 1];
      // A day said of a thing tells nothing of the clock after it ("明天去昨天那家店吧，12点半").
      if (cp.k == kNoItem || dp.kind != PieceKind::Day || !dp.past || dates_thing(dp) || !clock_for(c - 1, c) ||
          cp.value.span) {
        continue;
      }
      // The clock said in its own clause right after the day's, with nothing else: told with it ("…了，晚上7点",
      // "when's the inspection? yesterday. 10am").
      const bool alone = cp.clause == dp.clause + 1 && cp.tb == body_begin(cp.clause) && cp.te == clause_end(cp) &&
                         (!C().sentence_between(dp.clause, cp.clause) || follows(c - 1, c));
      // Told with it in its sentence, read in the words of the day's reading; or said in the clause of a day wholly
      // gone by ("昨天 我们 at 5pm 见过了").
      const std::vector<Token>& toks = R(dp).toks;
      const bool same = dp.reading == cp.reading;
      const bool in_sentence =
          !C().sentence_between(dp.clause, cp.clause) &&
          ((same && past_clock_in_clause(toks, dp.rtb, dp.rte, std::max(cp.rtb, dp.rte), cp.rte, en(dp))) ||
           (dp.gone && !dates_thing(dp) && dp.clause == cp.clause && !telling_between(dp.te, cp.tb)));
      told_with_past_day[c] =
          alone || in_sentence || (en(dp) && dp.clause == cp.clause && this_event_told(toks, dp.rtb));
    }
    // A reading that takes words of a time given up is given up with it ("not sunday 10am, sunday 1pm": "10am, sunday").
    for (std::size_t i = 0; i < n; ++i) {
      // The week or month said in the clause of a time given up is what was turned down with it ("tues 3pm is a no go
      // for me this week.. same time thursday?").
      const Single& s = P()[i].value.single;
      const bool period = !P()[i].value.span && s.date && !s.clock && s.pod < 0 &&
                          (s.date->grain == Grain::Week || s.date->grain == Grain::Month);
      const bool with_given_up = period && std::ranges::any_of(pieces_in(P()[i].clause), [&](std::uint32_t j) {
                                   return P()[j].given_up;
                                 });
      // Only words of the clause it is given up in: "not 9pm, friday at 10" leaves "friday" to the clause after.
      aside[i] = P()[i].given_up || names_day_before(i) || with_given_up ||
                 (i > 0 && aside[i - 1] && P()[i - 1].given_up && P()[i].tb < P()[i - 1].te &&
                  P()[i].tb < clause_end(P()[i - 1]) && !P()[i].fresh);
    }
    // A later alternative stands only when the first is given up ("Tue 4pm or Wed 11am. Tue is a no, so the other").
    for (std::size_t i = 0; i < n; ++i) aside[i] = aside[i] || (P()[i].alternative && P()[i].dropped);
    // Or the given-up time begins inside it: "dinner fri 7pm? fri's bad" gives up "fri 7pm", and "dinner fri" with it.
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const Piece& p = P()[i];
      const Piece& q = P()[i + 1];
      const Single& ps = p.value.single;
      const Single& qs = q.value.single;
      if (!aside[i] && q.given_up && q.tb > p.tb && q.tb < p.te && q.clause == p.clause && !p.fresh && !p.value.span &&
          !q.value.span && ps.date && qs.date && same_date_part(*ps.date, *qs.date)) {
        aside[i] = 1;
      }
    }
    period_of_now_gives_way();
    changed_before_fresh();
    bounds_give_way();
    // By clause: whether it says a plan (bit 1), a day and clock planned whole (bit 2), a clock planned (bit 4):
    // "missed the 8:15 this morning so i'm taking the 9:40 tomorrow" tells one time whole and plans another, which
    // stands; so does "missed the 9:15 bus this morning so I'll be in at 10:30", where what is told gives way to the
    // clock planned.
    thread_local std::vector<std::uint8_t> plan_in;
    plan_in.assign(C().spans.size(), 0);
    bool plan = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (!plans(i)) continue;
      plan = true;
      plan_in[P()[i].clause] |= (day_and_clock(P()[i]) ? 3 : 1) | (has_clock(P()[i].value) ? 4 : 0);
    }
    // "11/3 那场球 3-2 绝杀！现在还睡不着": with nothing planned, a message that tells of a time gone by says its "now" only
    // of how things stand as it is written.
    bool told = false;
    for (std::size_t i = 0; i < n && !plan && !told; ++i) {
      told = !aside[i] && !P()[i].dropped && (P()[i].past || told_with_past_day[i]);
    }
    for (std::size_t i = 0; i < n && told; ++i) aside[i] = aside[i] || P()[i].now;
    if (plan) {
      // A time told gives way: in a clause that plans nothing; a day and clock told whole beside a day and clock
      // planned; a clock, a day told with it or a day told of today beside a clock planned; a clock on a day wholly
      // gone by, whatever its clause plans ("明天 call 9am 昨天下午4点到的").
      const auto gives_way = [&](std::size_t i) {
        const Piece& p = P()[i];
        const std::uint8_t in = plan_in[p.clause];
        return !in || ((in & 3) == 3 && day_and_clock(p)) ||
               ((in & 4) != 0 && (has_clock(p.value) || told_with_told_clock(i) || told_of_today(p))) ||
               (p.gone && p.past && day_and_clock(p));
      };
      for (std::size_t i = 0; i < n; ++i) {
        const Piece& p = P()[i];
        const bool past = p.past || told_with_past_day[i];
        if (p.now || p.dropped || greets(p.clause) || (past && dates_thing(p)) ||
            (past && gives_way(i) && !reports(p.clause) && !dates_event(p.clause))) {
          aside[i] = true;
        }
      }
    }
    // "can we push it to 2? got a dentist thing in the morning", "lunch tmrw? I have a meeting at 12 so 1?": a clock or
    // part of the day of no day said as an appointment of the writer's own is the reason for the plan said beside it,
    // no time of it.
    // The first and last clauses that plan something, read once, when the first such appointment is found.
    std::size_t first_plan = C().spans.size(), last_plan = 0;
    bool plans_read = false;
    for (std::size_t i = 0; i < n && plan; ++i) {
      const Piece& p = P()[i];
      const Single& s = first_single(p.value);
      if (aside[i] || s.date || s.exact || (p.kind != PieceKind::Clock && p.kind != PieceKind::Part) ||
          !own_appointment(clause_begin(p), p.tb, p.te, true)) {
        continue;
      }
      for (std::size_t j = 0; j < n && !plans_read; ++j) {
        if (aside[j] || !plans(j)) continue;
        first_plan = std::min<std::size_t>(first_plan, P()[j].clause);
        last_plan = std::max<std::size_t>(last_plan, P()[j].clause);
      }
      plans_read = true;
      aside[i] = first_plan <= last_plan && (first_plan < p.clause || last_plan > p.clause);
    }
    answers_replace_questions();
  }

  // "3/5那场5:1赢了，今年状态真不错", "busy this month but free friday", "this year we go to japan in may": the year or
  // month of the time of writing, said with a day (or, for the year, a month) that stands, is only the frame that
  // time lies in: the finer time is what the message dates.
  void period_of_now_gives_way() {
    const auto period = [](const Piece& p) {
      const Single& s = p.value.single;
      return !p.value.span && s.date && !s.clock && s.pod < 0 && s.date->kind == DatePart::Fixed &&
             (s.date->grain == Grain::Year || s.date->grain == Grain::Month);
    };
    // Most messages say no year or month at all: nothing to weigh.
    if (std::ranges::none_of(P(), period)) return;
    const CivilDate now = civil_from_days(req.reference.days);
    // 2: this year; 1: this month; 0: neither.
    const auto of_now = [&](const Piece& p) {
      if (!period(p)) return 0;
      const Single& s = p.value.single;
      const CivilDate d = civil_from_days(s.date->day);
      if (d.year != now.year) return 0;
      return s.date->grain == Grain::Year ? 2 : s.date->grain == Grain::Month && d.month == now.month ? 1 : 0;
    };
    // 2: a day; 1: a month; 0: neither, or not standing.
    const auto finer = [&](std::size_t j) {
      const Piece& q = P()[j];
      const std::optional<DatePart>& d = first_single(q.value).date;
      if (aside[j] || !d || q.dropped || q.now) return 0;
      return d->day_like() ? 2 : d->kind == DatePart::NextMonth || d->grain == Grain::Month ? 1 : 0;
    };
    int best = 0;
    for (std::size_t j = 0; j < P().size(); ++j) best = std::max(best, finer(j));
    for (std::size_t i = 0; i < P().size() && best > 0; ++i) {
      const int period = of_now(P()[i]);
      aside[i] = aside[i] || (period > 0 && best > 2 - period);
    }
  }

  // Whether piece `i` says a day told with a clock told beside it in its clause ("missed the 9:15 bus this morning"):
  // the two tell one time.
  bool told_with_told_clock(std::size_t i) const {
    const std::vector<Piece>& ps = P();
    const auto told_clock = [&](std::size_t j) {
      return j < ps.size() && ps[j].clause == ps[i].clause && ps[j].past && ps[j].kind == PieceKind::Clock;
    };
    return ps[i].kind == PieceKind::Day && (told_clock(i + 1) || (i > 0 && told_clock(i - 1)));
  }

  // Whether piece `p` tells of today ("this morning", "earlier today"): a clock planned beside it is today's anyway.
  bool told_of_today(const Piece& p) const {
    if (p.kind != PieceKind::Day || p.value.span) return false;
    const std::optional<Point> at = point_of(p.value);
    return at && at->local.days == req.reference.days;
  }

  // Whether piece `p` says a day and its clock in one.
  static bool day_and_clock(const Piece& p) {
    return p.kind == PieceKind::Whole && !p.value.span && p.value.single.date && p.value.single.clock &&
           !p.value.single.exact;
  }

  // "yesterday's curry for tea at 6?": a day gone by said of a thing, in a clause that tells nothing done, dates the
  // thing: no clock of its clause is that day's ("last night's gig was at 9" tells one).
  bool dates_thing(const Piece& p) const { return p.of_thing && !tells_past(p.clause); }

  // "party tonight? starts 9, ends at 1", "bbq saturday from 3, wraps up at 8", "beach sunday? the car park closes at
  // 6": a bound of the event (its end or deadline) is no start of it. When a start is planned, the bounds are set
  // aside: a start that says a clock or a part of the day sets aside every bound, one that says a day alone those that
  // say none of their own (they would take its day), unless it is the day said right beside one ("my shift ends at 6
  // on friday"). The end of the work day has its own step (join_work_ends): it is neither bound nor start here.
  void bounds_give_way() {
    const std::vector<Piece>& ps = P();
    if (std::none_of(ps.begin(), ps.end(), [](const Piece& p) { return p.bound; })) return;
    const auto work_end = [&](std::size_t i) {
      return ps[i].k != kNoItem && work_end_said(R(ps[i]).toks, item(ps[i])) != WorkEnd::None;
    };
    const auto bound = [&](std::size_t i) { return ps[i].bound && !work_end(i); };
    const auto day_beside_bound = [&](std::size_t i) {
      for (const std::size_t j : {i - 1, i + 1}) {
        if (j >= ps.size() || !bound(j) || ps[j].clause != ps[i].clause) continue;
        if ((j < i ? ps[i].tb - std::min(ps[i].tb, ps[j].te) : ps[j].tb - std::min(ps[j].tb, ps[i].te)) <= 2) return true;
      }
      return false;
    };
    // A bound the clause after it takes up as the plan's own time ("the lecture ends at 4, i'll pick you up then",
    // "下午四点结束，结束的时候我去接你").
    const auto taken_up = [&](std::size_t i) {
      const std::size_t c = ps[i].clause + 1;
      return c < C().spans.size() && pieces_in(c).empty() && takes_up_the_end(T(), C().spans[c].tb, C().spans[c].te);
    };
    bool day_start = false, timed_start = false, from_start = false;
    std::size_t start_clause = C().spans.size();  // the clause of the first day that starts the plan
    for (std::size_t i = 0; i < ps.size() && !timed_start; ++i) {
      if (bound(i) || !plans(i)) continue;
      // "drinks after work tomorrow? last train's at 11:45": the early evening after work starts the plan.
      if (work_end(i)) {
        timed_start = en(ps[i]) && work_end_said(R(ps[i]).toks, item(ps[i])) == WorkEnd::After;
        continue;
      }
      const Single& s = first_single(ps[i].value);
      // "saturday lunch? i'm stuck in the office until 7 tonight": a day said with its meal (lunch 4, dinner 14,
      // breakfast 15) is timed; with a part of the day alone ("今晚") it still says a day.
      if (s.clock || (s.pod >= 0 && (ps[i].kind != PieceKind::Day || s.pod == 4 || s.pod == 14 || s.pod == 15))) {
        timed_start = true;
      } else {
        // "車子從禮拜三租到禮拜天", "the flat from friday till sunday": a day said as where the event runs from.
        const Token* lead = ps[i].tb > 0 ? &T()[ps[i].tb - 1] : nullptr;
        const bool from = (lead != nullptr && (word_in(*lead, {"from"}) || han_in(*lead, {"从", "從"}))) ||
                          word_in(T()[ps[i].tb], {"from"});
        if (!from && day_beside_bound(i)) continue;
        if (!day_start) {
          start_clause = ps[i].clause;
          from_start = from;
        }
        day_start = true;
      }
    }
    for (std::size_t i = 0; i < ps.size(); ++i) {
      // A bound said as a day alone gives way to a day that starts the plan in a clause of its own ("下周二出发，周五之前
      // 回来").
      const Single& b = first_single(ps[i].value);
      if (bound(i) && !taken_up(i) &&
          (timed_start ||
           (day_start && (!b.date || (!b.clock && (ps[i].clause != start_clause || from_start)))))) {
        aside[i] = 1;
      }
    }
  }

  // "meeting was at 2 but it's been moved to 4", "friday's off, moved to monday", "后天上午十点的面试取消了，改到下午两点":
  // the new time of a change of plan changes the time of its kind said before it in its sentence, or a day and clock
  // said whole, which is given up (and its hour tells the new one's half of the day when said with its own; a time
  // said whole lends its day to a new clock, its clock to a new day).
  void changed_before_fresh() {
    const std::vector<Piece>& ps = P();
    // From the end: the kinds of the new times said later in the sentence read so far.
    std::array<bool, 4> fresh_after{};
    for (std::size_t i = ps.size(); i-- > 0;) {
      const Piece& p = ps[i];
      if (i + 1 < ps.size() && C().sentence_between(p.clause, ps[i + 1].clause)) fresh_after = {};
      const auto kind = static_cast<std::size_t>(p.kind);
      if (p.fresh) {
        if (p.kind != PieceKind::Whole) fresh_after[kind] = true;
        continue;
      }
      const bool whole_changed = p.kind == PieceKind::Whole && !p.value.span &&
                                 (fresh_after[static_cast<std::size_t>(PieceKind::Clock)] ||
                                  fresh_after[static_cast<std::size_t>(PieceKind::Day)]);
      if (!fresh_after[kind] && !whole_changed) continue;
      aside[i] = 1;
      if (old_hour < 0 && p.kind == PieceKind::Clock && !p.value.span && !p.value.single.clock->ambiguous) {
        old_hour = p.value.single.clock->hour;
      }
    }
  }

  // "昨天下午3点开会，周一", "met her yesterday, monday": a weekday said alone in a clause of its own right after a day
  // gone by that falls on it names that day.
  bool names_day_before(std::size_t i) const {
    const Piece& p = P()[i];
    if (i == 0 || p.kind != PieceKind::Day || p.value.single.pod >= 0 ||
        p.value.single.date->kind != DatePart::NextWeekday) {
      return false;
    }
    const Piece& before = P()[i - 1];
    if (before.clause + 1 != p.clause || !before.past || before.value.span || !before.value.single.date) return false;
    const ClauseSpan& cl = C().spans[p.clause];
    for (std::size_t t = cl.tb; t < cl.te; ++t) {
      if ((t < p.tb || t >= p.te) && !is_noise_token(T()[t]) &&
          !han_in(T()[t], {"吧", "啊", "呀", "啦", "喇", "嘛", "呢"})) {
        return false;
      }
    }
    const std::optional<Point> at = point_of(before.value);
    return at && at->local.days < req.reference.days && weekday_of(at->local.days) == p.value.single.date->a;
  }

  // Whether clause `c` ends in a verb of telling whose words the next clause gives ("他5月12日在会上表示，明年将扩大投资",
  // "the minister said on monday, talks will resume in june"): what it tells is no plan said beside it.
  // The label that opens clause `c` ("Date:", "Time:", "时间："): a word or two and a colon; its length in tokens, 0
  // when it has none.
  std::size_t label_of(std::size_t c, std::string* label = nullptr) const {
    const ClauseSpan& cl = C().spans[c];
    for (std::size_t i = cl.tb; i < cl.te && i < cl.tb + 3; ++i) {
      if (punct_is(T()[i], ":")) return i > cl.tb ? i + 1 - cl.tb : 0;
      if (T()[i].kind != TokKind::Word && T()[i].kind != TokKind::Han) return 0;
      if (label != nullptr) *label += T()[i].norm;
    }
    return 0;
  }
  // Where the words of clause `c` begin, past its label.
  std::size_t body_begin(std::size_t c) const { return C().spans[c].tb + label_of(c); }
  // Whether clause `c` is a header line that dates the event ("Date: 14 May 2026, 1pm", "When: fri", "时间：8点"): its
  // time is the event's, however long gone by, and no time told in passing.
  bool dates_event(std::size_t c) const {
    static constexpr std::string_view kLabels[] = {"date", "when", "time", "day", "日期", "时间", "時間"};
    std::string label;
    return label_of(c, &label) != 0 && std::ranges::find(kLabels, std::string_view(label)) != std::end(kLabels);
  }

  bool reports(std::size_t c) const {
    if (reports_memo[c] < 0) reports_memo[c] = reports_read(c) ? 1 : 0;
    return reports_memo[c] == 1;
  }
  bool reports_read(std::size_t c) const {
    // A question after it is the writer's own ("yesterday you said 4 - still good for today?"), no words told.
    if (c + 1 >= C().spans.size() || (C().after(c) & kBoundSentenceEnd) != 0 || f.roles[c + 1].asks) return false;
    const ClauseSpan& cl = C().spans[c];
    for (std::size_t i = cl.tb; i < cl.te; ++i) {
      if (word_in(T()[i], {"said", "says", "announced", "told", "stated", "added", "reported", "wrote"})) return true;
    }
    std::string tail;
    for (std::size_t i = cl.te >= cl.tb + 2 ? cl.te - 2 : cl.tb; i < cl.te; ++i) tail += T()[i].norm;
    static constexpr std::string_view kTellsZh[] = {"表示", "指出", "透露", "宣布", "宣佈", "称", "稱", "说", "說"};
    return std::ranges::any_of(kTellsZh, [&](std::string_view w) { return tail.ends_with(w); });
  }

  // Whether clause `c` only turns down what was asked: "can't", "no", "nah sorry", "不行", "没空".
  bool refuses(std::size_t c) const {
    const ClauseSpan& cl = C().spans[c];
    static constexpr std::string_view kNo[] = {"cant", "cannot", "no", "nah", "nope", "sorry", "busy", "t",
                                               "can", "not", "possible", "unfortunately", "afraid", "i", "m", "im"};
    std::string han;
    bool refusal = false;
    for (std::size_t i = cl.tb; i < cl.te; ++i) {
      const Token& t = T()[i];
      if (t.kind == TokKind::Punct || is_noise_token(t)) continue;
      if (t.kind == TokKind::Han) {
        han += t.norm;
        continue;
      }
      if (t.kind != TokKind::Word || !in(kNo, t.norm)) return false;
      refusal = refusal || word_in(t, {"cant", "cannot", "no", "nah", "nope", "t", "not"});
    }
    static constexpr std::string_view kNoZh[] = {"不行", "没空", "沒空", "不可以", "唔得", "冇空", "去不了", "不得", "不太行"};
    return han.empty() ? refusal : in(kNoZh, han);
  }

  // "wed or thurs? thurs", "friday? saturday better", "tmrw? nah thursday 8", "dinner thursday? can't, friday 7pm?":
  // the clauses after a question up to the end of the sentence of the next one that says a time answer it ("saturday?
  // morning I'm out, so let's do sunday at 10"). An answer that turns it down sets the question's times aside; one
  // that says a day sets aside the question's days, one that says a clock its clocks.
  void answers_replace_questions() {
    const std::vector<Piece>& ps = P();
    for (std::size_t c = 0; c < C().spans.size(); ++c) {
      if (!f.roles[c].asks) continue;
      bool turned_down = false, day_said = false, clock_said = false, timed_said = false;
      for (std::size_t a = c + 1; a < C().spans.size() && a <= c + 3; ++a) {
        if (a == c + 1 && refuses(a)) turned_down = true;
        bool timed = false;
        for (const std::uint32_t i : pieces_in(a)) {
          // "drinks tomorrow? no, 8 is too late": the no turns down the time given up after it.
          if (ps[i].given_up) turned_down = false;
          if (aside[i] || ps[i].past) continue;
          const Value& v = ps[i].value;
          const Single& s = v.span ? (v.from ? *v.from : *v.to) : v.single;
          // "tuesday?\nsure, after work": the end of the work day said alone names no day of its own.
          if (ps[i].k != kNoItem) {
            day_said = day_said || (s.date.has_value() && !work_end_without_day(R(ps[i]).toks, item(ps[i])));
          }
          clock_said = clock_said || s.clock.has_value();
          timed = true;
        }
        if (f.roles[a].asks) break;
        timed_said = timed_said || timed;
        if (timed_said && (C().after(a) & kBoundSentenceEnd) != 0) break;
      }
      if (!turned_down && !day_said && !clock_said) continue;
      for (const std::uint32_t i : pieces_in(c)) {
        if (aside[i]) continue;
        const Value& v = ps[i].value;
        const Single& s = v.span ? (v.from ? *v.from : *v.to) : v.single;
        if (turned_down || (day_said && s.date && !s.clock) || (clock_said && s.clock && !s.date) ||
            (day_said && clock_said)) {
          aside[i] = 1;
        }
      }
    }
  }

  // ---- A question's offers answered ----

  // Whether the question [b, q) of `toks` asks about something gone by: "when was the inspection?", "什么时候到的了？".
  static bool question_tells_past(const std::vector<Token>& toks, std::size_t b, std::size_t q) {
    for (std::size_t i = b; i < q; ++i) {
      if (word_in(toks[i], {"did", "was", "were", "had", "didnt", "happened"}) || han_in(toks[i], {"了", "过", "過", "咗"})) {
        return true;
      }
    }
    return false;
  }

  // "wed or thurs? thurs", "this fri or next? next. 7pm", "3 or 4pm? 4", "tmrw morning, 10 or 11? 11", "lunch or
  // dinner fri? dinner. 7:30", "週四還是週五？週五好了，晚上7點": a question that offers alternatives, answered in the
  // same message by repeating one of them. The answer is the offer chosen, completed with what the question says
  // around it (the day asked about, the half of the day of a clock offered) and with the clock said right after it;
  // the offers not chosen are set aside. An offer that only says "next" is the other offer's day a week on; a week
  // offered against a weekday is that weekday in the week. Not when the question tells of the past, the answer is
  // turned down or told in the past, or the day answered has gone by.
  // Read in reading `ri`'s own words.
  void answer_offer(std::size_t ri) {
    const Reading& r = *readings[ri];
    const bool en = r.english;
    const std::vector<Token>& toks = r.toks;
    const std::vector<Item>& items = r.items;
    const std::vector<std::uint32_t>& kept = r.kept;
    // By kept item, its piece (kNoItem when the passes dropped it).
    const std::vector<std::uint32_t>& piece_of = this->piece_of[ri];
    const auto aside_k = [&](std::size_t k) { return piece_of[k] == kNoItem || aside[piece_of[k]]; };
    const auto set_aside_k = [&](std::size_t k) {
      if (piece_of[k] != kNoItem) aside[piece_of[k]] = 1;
    };
    const std::optional<OfferAnswered> o = offer_answered(toks, en);
    if (!o || question_tells_past(toks, o->qb, o->q)) return;
    const std::size_t none = kept.size();
    std::size_t chosen = none;  // the item that holds the words repeated
    std::size_t answer = none;  // the answer's own item over them
    std::vector<std::size_t> offered, around;  // items of the offers, and of the question around them
    for (std::size_t k = 0; k < kept.size(); ++k) {
      const Item& it = items[kept[k]];
      if (it.dead) continue;
      if (it.tb >= o->qb && it.te <= o->q) {
        if (it.tb <= o->at && o->at < it.te) {
          chosen = k;
        } else if (it.tb >= o->fb) {
          offered.push_back(k);
        } else {
          around.push_back(k);
        }
      } else if (it.tb > o->q && it.tb < o->a) {
        return;
      } else if ((it.tb == o->a || it.tb == o->ra) && !aside_k(k)) {
        answer = k;
      }
    }
    if (chosen == none && offered.empty() && around.empty()) return;
    const Value* cv = chosen < none ? &items[kept[chosen]].value : nullptr;
    if (cv != nullptr && (cv->span || cv->single.exact || cv->single.offset_minutes || cv->single.week_of)) return;
    // A weekday said bare (`d`) in the week another offer names ("next mon", "下周一"), when the offer's words say a
    // week.
    const auto in_other_offer_week = [&](const DatePart& d) -> std::optional<DatePart> {
      if (d.kind != DatePart::NextWeekday || d.today_counts) return std::nullopt;
      for (std::size_t k : offered) {
        const Item& it = items[kept[k]];
        const Value& v = it.value;
        if (v.span || !v.single.date || v.single.date->kind != DatePart::Fixed || v.single.date->grain != Grain::Day) {
          continue;
        }
        for (std::size_t i = it.tb; i < it.te; ++i) {
          if (en ? word_in(toks[i], {"next", "nxt", "this", "last", "week", "wk"})
                 : i < it.tb + 2 && han_in(toks[i], {"下", "这", "這", "本", "上", "今", "呢"})) {
            return DatePart{DatePart::Fixed, monday_of(v.single.date->day) + (d.a + 6) % 7, Grain::Day};
          }
        }
      }
      return std::nullopt;
    };
    // The answer's own item that says more than the words repeated ("tue 9am"): it stands as said, its weekday in
    // the week another offer names ("next mon or tue? tue, 10am"), and the offers are none.
    const std::size_t te_repeat = o->ra + o->len;
    if (answer < none && items[kept[answer]].te > te_repeat) {
      const Item& it = items[kept[answer]];
      const Single& as = it.value.single;
      if (it.value.span || (!as.date && !as.clock)) return;
      if (chosen < none) set_aside_k(chosen);
      for (std::size_t k : offered) set_aside_k(k);
      if (const std::optional<DatePart> week = as.date ? in_other_offer_week(*as.date) : std::nullopt) {
        Value v = it.value;
        v.single.date = week;
        if (piece_of[answer] != kNoItem) used[piece_of[answer]] = 1;
        put(v, it.tb, it.te, static_cast<std::uint32_t>(ri));
      }
      return;
    }
    // The first day and the grain of another offer that names a day or a period ("fri", "this weekend", "this week").
    const auto other_offer_period = [&]() -> std::optional<Point> {
      for (std::size_t k : offered) {
        const Value& v = items[kept[k]].value;
        if (v.span || !v.single.date || v.single.clock || v.single.exact || v.single.offset_minutes) continue;
        if (const std::optional<Point> p = point_of(v)) return p;
      }
      return std::nullopt;
    };
    Single s;
    int pod = -1;
    std::size_t day_from = none;  // an item of the question whose day the answer takes
    if (cv != nullptr && cv->single.date) {
      s.date = cv->single.date;
      pod = cv->single.pod;
      // "next mon or tue? tue", "下周一还是周二？周二": a weekday offered bare is in the week the other offer names.
      if (const std::optional<DatePart> week = in_other_offer_week(*s.date)) s.date = week;
      // "this fri or next week? next week", "这周五还是下周？下周": the other offer's weekday in the week chosen.
      if (s.date->kind == DatePart::Fixed && s.date->grain == Grain::Week) {
        const std::optional<Point> other = other_offer_period();
        if (other && other->grain == Grain::Day) {
          s.date = DatePart{DatePart::Fixed, s.date->day + (weekday_of(other->local.days) + 6) % 7, Grain::Day};
        }
      }
    } else if (const int step = en && chosen == none ? elliptic_offer_step_en(toks, o->ob, o->oe) : 0; step > 0) {
      // The other offer's day or period, the next one of its kind (or the day after it).
      const std::optional<Point> other = other_offer_period();
      if (!other || (step == 1 && other->grain != Grain::Day)) return;
      std::optional<std::int64_t> day;
      if (other->grain == Grain::Day || other->grain == Grain::Week) {
        day = add_days(other->local.days, other->grain == Grain::Day ? step : 7);
      } else if (other->grain == Grain::Month || other->grain == Grain::Year) {
        day = add_months(other->local.days, other->grain == Grain::Month ? 1 : 12);
      }
      if (!day) return;
      s.date = DatePart{DatePart::Fixed, *day, other->grain};
    } else {
      if (cv != nullptr) pod = cv->single.pod;
      // The day the question is about, said around the offers or with another of them ("fri lunch or dinner?", "7
      // or 8 tmrw night?").
      for (const std::vector<std::size_t>* group : {&around, &offered}) {
        for (std::size_t k : *group) {
          const Value& v = items[kept[k]].value;
          if (day_from == none && !v.span && v.single.date && !v.single.exact && v.single.date->day_like()) day_from = k;
        }
      }
      if (day_from < none) {
        s.date = items[kept[day_from]].value.single.date;
        if (pod < 0) pod = items[kept[day_from]].value.single.pod;
      }
    }
    // After the words repeated: marks, particles and words that accept ("thurs works", "週五好了", "sun obv"), then
    // perhaps the clock.
    static constexpr std::string_view kAcceptEn[] = {
        "works", "work", "is", "better", "best", "then", "pls", "please", "it", "one", "fine", "good", "ok", "okay",
        "obv", "obviously", "def", "definitely", "for", "sure", "prob", "probably", "i", "think", "say", "around",
        "about", "abt", "at", "by", "like", "maybe", "s", "'", "plz", "deffo", "ofc", "yeah"};
    const auto passes = [&](std::size_t i) {
      const Token& t = toks[i];
      if (punct_is(t, ",.!-~@") || is_noise_token(t)) return true;
      if (en) return t.kind == TokKind::Word && in(kAcceptEn, t.norm);
      return han_in(t, {"吧", "啦", "喇", "呀", "啊", "咯", "啰", "囉", "嘛", "好", "了", "可", "以", "行", "就", "都",
                        "比", "较", "較", "先", "啲", "喔", "哦"});
    };
    std::size_t c = te_repeat;
    for (std::size_t words = 0; c < toks.size() && passes(c) && words < 6; ++c) {
      if (toks[c].kind != TokKind::Punct) ++words;
    }
    std::size_t clock_pos = none;
    std::size_t ce = te_repeat;  // where the answer ends
    std::optional<ClockPart> clock;
    for (std::size_t k = 0; c < toks.size() && k < kept.size(); ++k) {
      const Item& it = items[kept[k]];
      if (it.dead || aside_k(k) || it.tb != c) continue;
      const Value& v = it.value;
      if (!v.span && v.single.clock && !v.single.date && !v.single.exact && !v.single.offset_minutes) {
        clock_pos = k;
        clock = v.single.clock;
        ce = it.te;
      }
    }
    // A bare hour after it, in an hour's place ("thu works. 12:30?", "fri or sat? sat, 8"; not "coffee. 2 sugars").
    if (!clock && en && c < toks.size() && c > te_repeat && r.bare[c] == kBareHour) {
      clock = hour_clock(static_cast<std::int64_t>(toks[c].value), false);
      ce = c + 1;
    }
    if (clock && cv != nullptr && cv->single.clock) return;
    if (clock && s.date && !s.date->day_like()) return;
    if (!clock && cv != nullptr && cv->single.clock) clock = cv->single.clock;
    // "3 or 4pm? 3", "tmrw morning, 10 or 11? 11": an hour offered as a bare number, in the half of the day of a
    // clock offered beside it.
    if (!clock && chosen == none && o->len == 1 && toks[o->ra].kind == TokKind::Num && !toks[o->ra].overflow &&
        toks[o->ra].value >= 1 && toks[o->ra].value <= 12) {
      // "3 or 4 people tmrw? 4": a count offered, no hour.
      if (!en || bare_number_counts_or_prices_en(toks, o->at) || bare_number_counts_or_prices_en(toks, o->ra)) {
        return;
      }
      clock = hour_clock(static_cast<std::int64_t>(toks[o->ra].value), false);
      for (std::size_t k : offered) {
        const Single& os = items[kept[k]].value.single;
        if (items[kept[k]].value.span || !os.clock || os.clock->ambiguous) continue;
        if (os.clock->hour >= 12 && os.clock->hour < 24 && clock->hour < 12) clock->hour += 12;
        clock->ambiguous = false;
        break;
      }
    }
    if (!s.date && !clock && pod < 0) return;
    // "wine or beer on fri? beer": an offer that holds no time, answered with no clock, adds nothing to the day.
    if (cv == nullptr && !clock && day_from < none) return;
    // Turned down in its clause ("sun's no good", "sunday's out", "周日不行"): the offer repeated is no answer.
    for (std::size_t i = o->a; i < toks.size() && (i < ce || (i < ce + 6 && !punct_is(toks[i], ",.!?;"))); ++i) {
      if (turns_offer_down(toks, i)) {
        if (answer < none) set_aside_k(answer);
        return;
      }
    }
    // Told in the past: "sat, we went at 2".
    if (past_tense_around(toks, o->a, ce, en)) return;
    Value v{.single = s};
    if (clock) {
      // "movie tonight or tmrw? tmrw. 8:15": the part of the day of another offer holds for the day chosen.
      if (pod < 0 && cv != nullptr && cv->single.date) {
        for (std::size_t k : offered) {
          const Single& os = items[kept[k]].value.single;
          if (!items[kept[k]].value.span && os.pod >= 0 && !os.clock) {
            pod = os.pod;
            break;
          }
        }
      }
      v.single.clock = clock;
      settle_half_of_day(v.single, HourSignals{pod, HalfOfDay::None});
      settle_half_of_day(v, HourSignals{-1, plan_half_of_day(toks, o->qb, ce, o->qb, ce, en, v)});
    } else {
      v.single.pod = pod;
    }
    const std::optional<Point> p = point_of(v);
    if (!p || p->local.days < req.reference.days) return;
    if (chosen < none) set_aside_k(chosen);
    for (std::size_t k : offered) set_aside_k(k);
    if (day_from < none) set_aside_k(day_from);
    const std::size_t tb = answer < none ? items[kept[answer]].tb : o->a;
    const std::size_t te = std::max(ce, answer < none ? static_cast<std::size_t>(items[kept[answer]].te) : ce);
    for (const std::size_t k : {answer, clock_pos}) {
      if (k < none && piece_of[k] != kNoItem) used[piece_of[k]] = 1;
    }
    put(v, tb, te, static_cast<std::uint32_t>(ri));
  }

  // ---- Day and clock ----

  // The clock of piece `cp` on the day `dv`: the half of the day of each of its times read with the day's part of the
  // day.
  Value clock_on_day(const Piece& cp, const Single& dv) const {
    Value v = cp.value;
    each_single(v, [&](Single& s) {
      s.date = dv.date;
      if (s.clock && dv.pod >= 0 && (s.clock->ambiguous || s.clock->event_hour >= 0)) {
        settle_half_of_day(s, HourSignals{dv.pod, HalfOfDay::None});
      } else if (s.clock && !s.clock->ambiguous && s.clock->hour < 6 && dv.pod >= 0 &&
                 static_cast<std::size_t>(dv.pod) < pod_table().size() &&
                 pod_table()[static_cast<std::size_t>(dv.pod)].small_hours_next_day) {
        // "今晚凌晨两点": the small hours after the evening named, on the next day.
        s.clock->hour += 24;
      }
    });
    return v;
  }

  // Whether the tokens [a, b) of one clause hold a word that sets a day and a clock apart; "to" and "from" before a
  // place name a route ("the 4.10 to bath on sunday").
  bool apart_between(std::size_t a, std::size_t b) const {
    for (std::size_t i = a; i < b; ++i) {
      const Token& k = T()[i];
      if (k.kind == TokKind::Han && in(kApartZh, k.norm)) return true;
      if (k.kind != TokKind::Word || !in(kApartEn, k.norm)) continue;
      if (!(word_in(k, {"to", "from"}) && i + 1 < b && T()[i + 1].kind == TokKind::Word &&
            !word_in(T()[i + 1], {"the", "a", "an", "my", "your", "our", "their", "his", "her", "next", "this", "last",
                                  "every", "each"}))) {
        return true;
      }
    }
    return false;
  }

  // Whether clock piece `c` may take the day of day piece `d`, said before it: in one clause a few words apart, or
  // in a later clause up to the next time said, no sentence between them unless the clock opens its clause (the
  // answer "tomorrow. 10am"), and the day still to come; nothing told in the past over the two.
  bool follows(std::size_t d, std::size_t c) const {
    const Piece& dp = P()[d];
    const Piece& cp = P()[c];
    const std::size_t reach = words_apart(dp, cp);
    const bool overlaps = cp.tb > dp.tb && cp.tb < dp.te && cp.te > dp.te;
    if (cp.tb < dp.te && !overlaps) return false;
    if (dp.clause == cp.clause) return overlaps || cp.tb - dp.te <= reach;
    if (cp.tb - dp.te > 3 * reach) return false;
    // A clock that the writer asks about or proposes ("7 ok?", "does 8:30 still work") is the plan's, whatever was
    // told between.
    const bool proposed = proposes(cp.clause);
    // A clause that tells of something done stands between ("dinner tomorrow? we booked the place, 7 works")
    for (std::size_t k = dp.clause + 1; k < cp.clause && !proposed; ++k) {
      if (tells_past(k) && !short_yes(k) && !tells_what_was_said(k)) return false;
    }
    // The clock is the writer's own appointment, told after the plan ("free tomorrow? I have a meeting at 3").
    if (own_appointment(clause_begin(cp), cp.tb, cp.te)) return false;
    // A full stop between them ends the plan ("tomorrow. the dentist is at 3"), unless the clock's clause speaks of
    // the event named before it ("the dentist is on friday. my slot is 9:40", "The concert is on the 9th. Doors open at
    // 7."), makes the sentence after it ("friday. 2pm") or answers a question about the day ("when's the party? tmrw.
    // 10am at the hall").
    bool full_stop = false;
    for (std::size_t k = dp.clause + 1; k <= cp.clause; ++k) {
      full_stop = full_stop || (C().spans[k].before & (kBoundSentence | kBoundSemicolon)) != 0;
    }
    // A sentence that tells of another occasion gone by or of a habit speaks of no event to come ("Flight home is on
    // the 3rd. Last time it was delayed till 2am"); one that tells what was said or arranged does ("he said anytime
    // after 10", "約咗下晝3點").
    const auto told = [&](std::size_t c) {
      const ClauseSpan& cl = C().spans[c];
      bool other_occasion = false, last_time_zh = false;
      for (std::size_t k = cl.tb; k < cl.te; ++k) {
        other_occasion = other_occasion || word_in(T()[k], {"last", "ago", "yesterday", "previously", "usually", "always"});
        last_time_zh = last_time_zh || (han_in(T()[k], {"上"}) && k + 1 < cl.te && han_in(T()[k + 1], {"次", "回"}));
      }
      return last_time_zh || (other_occasion && tells_past(c));
    };
    if (full_stop && !proposed && (!refers(cp.clause) || told(cp.clause))) {
      // The clock opens its sentence ...
      for (std::size_t i = clause_begin(cp); i < cp.tb; ++i) {
        const Token& t = T()[i];
        if (!is_noise_token(t) && !word_in(t, {"at", "around", "about", "say", "like", "maybe", "from", "by"}) &&
            !han_in(t, {"在", "大", "概", "约", "約", "就"})) {
          return false;
        }
      }
      // ... and is all of it but a few words ("not thursday, friday. 2pm", "tmrw. 10am i think", "早上七点在地铁站集合":
      // a Chinese word is about two characters, so each counts half), or answers the question the day's clause asks
      // ("when's the party? tmrw. 10am at the hall").
      if (halves(cp.te, clause_end(cp), 6, true) > 6 && !f.roles[dp.clause].asks) return false;
    }
    return true;
  }

  // Whether clause `c` is a short answer right after a question, with no time of its own: its yes, said as done
  // ("开会定了没？\n定了，下午两点半", "booked?\nbooked. 7:30").
  bool short_yes(std::size_t c) const {
    if ((C().spans[c].before & kBoundQuestion) == 0 || !pieces_in(c).empty()) return false;
    return halves(C().spans[c].tb, C().spans[c].te, 4, false) <= 4;
  }

  // How long the tokens [a, b) are in halves of an English word (a Chinese character is about half a word; marks count
  // nothing, nor noise unless `noise` counts), read only until past `cap`.
  std::size_t halves(std::size_t a, std::size_t b, std::size_t cap, bool noise) const {
    std::size_t n = 0;
    for (std::size_t i = a; i < b && n <= cap; ++i) {
      const Token& t = T()[i];
      n += t.kind == TokKind::Punct || (!noise && is_noise_token(t)) ? 0 : t.kind == TokKind::Han ? 1 : 2;
    }
    return n;
  }

  // Whether clause `c` tells what someone said of the plan ("he said first thing, 8am", "佢話朝早, 八點"): what was said
  // is the plan's, not a deed done.
  bool tells_what_was_said(std::size_t c) const {
    for (std::size_t i = C().spans[c].tb; i < C().spans[c].te; ++i) {
      if (word_in(T()[i], {"said", "says"}) || han_in(T()[i], {"说", "話", "话", "讲", "講"})) return true;
    }
    return false;
  }

  // Whether clause `c` asks, by its mark or by the word that opens it ("does 8:30 still work", "is 9 too late", "can u
  // get there by 7").
  bool proposes(std::size_t c) const {
    if (f.roles[c].asks) return true;
    const ClauseSpan& cl = C().spans[c];
    std::size_t i = cl.tb;
    while (i < cl.te && is_noise_token(T()[i])) ++i;
    return i < cl.te && word_in(T()[i], {"does", "do", "is", "are", "can", "could", "would", "will", "shall", "should",
                                         "how", "what"});
  }

  // Whether the words [b, e) before a clock tell an appointment of the writer's own: "I have a meeting", "i've got
  // a call", "we have class".
  bool own_appointment(std::size_t b, std::size_t e, std::size_t ce, bool opening = false) const {
    static constexpr std::string_view kAppointments[] = {
        "meeting", "call",  "appointment", "appt", "class",   "lecture", "shift",    "dentist", "doctor",
        "interview", "flight", "train",    "exam", "lesson",  "session", "practice", "training", "work", "meetings"};
    // The appointment is told in the few words before the clock.
    for (std::size_t i = std::max(b, e > 8 ? e - 8 : 0); i < e; ++i) {
      if (!word_in(T()[i], {"have", "got", "ve", "has"})) continue;
      // Said with its subject, or (`opening`) with none, opening the clause ("got a dentist thing in the morning").
      if (!(opening && i == b) && (i == b || !word_in(T()[i - 1], {"i", "we", "ive", "weve", "ve", "'", "he", "she"}))) {
        continue;
      }
      // "I've got a 12 o'clock", "I have a 3pm": the clock said as the appointment, ending its clause.
      if (i + 2 == e && word_in(T()[i + 1], {"a", "an", "another"}) &&
          std::all_of(T().begin() + ce, T().begin() + std::max<std::size_t>(ce, C().spans[C().of[e]].te),
                      [](const Token& t) { return t.kind == TokKind::Punct || is_noise_token(t); })) {
        return true;
      }
      for (std::size_t k = i + 1; k < e && k <= i + 4; ++k) {
        if (in(kAppointments, T()[k].norm)) return true;
      }
    }
    return false;
  }

  // The words of a plan said in clauses [a, b] (see plan_clauses), as they lie in `toks` of clauses `cl`.
  std::pair<std::size_t, std::size_t> plan_words(std::size_t a, std::size_t b, const Clauses& cl) const {
    const auto [first, last] = plan_clauses(a, b);
    return {cl.spans[first].tb, cl.spans[last].te};
  }
  std::pair<std::size_t, std::size_t> plan_words(std::size_t a, std::size_t b) const { return plan_words(a, b, C()); }

  // The clauses of a plan said in clauses [a, b]: with the question it answers (asked_before), and a clause beside it
  // after a comma that says no time but "now", tells nothing done and greets no one ("吃火锅，周六7点", "周六7点，吃火锅").
  // Nothing else of the message is the plan's: its event and its half of the day are read in these.
  std::pair<std::size_t, std::size_t> plan_clauses(std::size_t a, std::size_t b) const {
    const std::size_t n = C().spans.size();
    a = std::min(a, n - 1);
    b = std::max(a, std::min(b, n - 1));
    // The present "now" is no time of a plan ("on the night bus now, gets in at 5 tomorrow").
    const auto joins = [&](std::size_t c, std::uint16_t marks) {
      return marks == kBoundComma && std::ranges::all_of(pieces_in(c), [&](std::uint32_t i) { return P()[i].now; }) &&
             !tells_past(c) && !greets(c);
    };
    // A clause beside it that says no time and names its event ("see you at 8 on sat! booked a table at padella",
    // "dinner's on me this time\nthursday, 7.30"), within its paragraph.
    const auto names_its_event = [&](std::size_t c, std::uint16_t marks) {
      if ((marks & (kBoundBlankLine | kBoundBar)) != 0) return false;
      if (event_memo[c] < 0) {
        const ClauseSpan& cl = C().spans[c];
        // Its meal may be said as a part of the day of no day ("dinner's on me").
        const auto meal = [&](std::uint32_t i) {
          const Single& s = P()[i].value.single;
          return P()[i].kind == PieceKind::Part && !P()[i].value.span && !s.date && !s.clock;
        };
        const int named = std::ranges::all_of(pieces_in(c), meal) ? names_event_of_plan(T(), cl.tb, cl.te) : 0;
        event_memo[c] = named != 0 && !greets(c) && (named == 1 || !tells_past(c));
      }
      return event_memo[c] == 1;
    };
    std::size_t first = asked_before(a);
    if (first == a && a > 0 && (joins(a - 1, C().spans[a].before) || names_its_event(a - 1, C().spans[a].before))) {
      first = a - 1;
    }
    std::size_t last = b + 1 < n && (joins(b + 1, C().spans[b + 1].before) || names_its_event(b + 1, C().spans[b + 1].before))
                           ? b + 1
                           : b;
    // Past a head count said between ("book咗table, 6個人, Sat 8:15", "Sat 8:15, 4 of us, table's booked").
    if (first + 1 == a && first > 0 && counts_heads(first) && names_its_event(first - 1, C().spans[first].before)) --first;
    if (last == b + 1 && last + 1 < n && counts_heads(last) && names_its_event(last + 1, C().spans[last + 1].before)) ++last;
    // The header lines around it that name the event ("Dinner plans:", "What: team dinner"), a couple at most.
    for (int k = 0; k < 2 && first > 0 && names_the_event(first - 1); ++k) --first;
    for (int k = 0; k < 2 && last + 1 < n && names_the_event(last + 1); ++k) ++last;
    return {first, last};
  }
  // Whether clause `c` says only a head count: "6個人", "4 of us", "6 ppl".
  bool counts_heads(std::size_t c) const {
    const ClauseSpan& cl = C().spans[c];
    if (!pieces_in(c).empty() || cl.te > cl.tb + 8) return false;
    std::size_t i = cl.tb;
    while (i < cl.te && (T()[i].kind == TokKind::Punct || is_noise_token(T()[i]))) ++i;
    if (i >= cl.te || T()[i].kind != TokKind::Num) return false;
    ++i;
    std::size_t e = cl.te;
    while (e > i && (T()[e - 1].kind == TokKind::Punct || is_noise_token(T()[e - 1]))) --e;
    if (e == i + 1) return word_in(T()[i], {"people", "ppl", "pax", "guests", "persons", "adults"}) || han_in(T()[i], {"人", "位"});
    if (e == i + 2) {
      return (word_in(T()[i], {"of"}) && word_in(T()[i + 1], {"us"})) ||
             (han_in(T()[i], {"个", "個"}) && han_in(T()[i + 1], {"人"}));
    }
    return false;
  }

  // Whether clause `c` is a header line that says no day or clock and names the event: "Dinner plans:", "What: team
  // dinner".
  bool names_the_event(std::size_t c) const {
    const ClauseSpan& cl = C().spans[c];
    const auto part = [&](std::uint32_t i) { return P()[i].kind == PieceKind::Part; };  // its meal: "Dinner plans:"
    if (!std::ranges::all_of(pieces_in(c), part) || cl.te == cl.tb ||
        (cl.before & ~(kBoundLine | kBoundBlankLine | kBoundBar)) != 0) {
      return false;
    }
    if (punct_is(T()[cl.te - 1], ":")) return true;
    static constexpr std::string_view kLabels[] = {"what", "event", "subject", "title", "re", "事项", "事項", "主题", "主題"};
    std::string label;
    return label_of(c, &label) != 0 && std::ranges::find(kLabels, std::string_view(label)) != std::end(kLabels);
  }

  // The clause of the question that clause `c` answers, when one ends right before it, asks of no past deed
  // ("宵夜吃了吗？明天10点开会" answers none), greets no one ("早上好 how are you?") and `c` opens with its time (an
  // answer that says a deed of its own, as "fancy breakfast? collect me at 4" does, is a plan of its own); the
  // sentence before one that opens with "next one", "another one" or "next time" ("the gig was insane!! next one is
  // friday at 8"); else `c`.
  std::size_t asked_before(std::size_t c) const {
    if (asked_memo[c] == kNoItem) asked_memo[c] = static_cast<std::uint32_t>(asked_before_read(c));
    return asked_memo[c];
  }
  std::size_t asked_before_read(std::size_t c) const {
    if (c > 0 && next_one_opens(c)) return c - 1;
    // Past a clause or two of the answer that say no time, parted by a comma or a dash ("drinks monday? can't, Friday,
    // at 9", "\"can you do the 8th?\" - sure, afternoon").
    std::size_t a = c;
    for (int n = 0; n < 2 && a > 0 && (C().spans[a].before & kBoundQuestion) == 0 &&
                    (C().spans[a].before & (kBoundComma | kBoundDash)) != 0 && pieces_in(a - 1).empty();
         ++n) {
      --a;
    }
    if (a == 0 || (C().spans[a].before & kBoundQuestion) == 0 || tells_past(a - 1) || greets(a - 1) ||
        !opens_with_time(c)) {
      return c;
    }
    const ClauseSpan& q = C().spans[a - 1];
    return question_tells_past(T(), q.tb, q.te) ? c : a - 1;
  }
  // Whether clause `c` opens with its first time, past a few words that lead one ("friday at 9", "ok 8 then", "how
  // about 7", "11點旺角等", "那就8点").
  bool opens_with_time(std::size_t c) const {
    const std::span<const std::uint32_t> said = pieces_in(c);
    if (said.empty()) return true;
    std::size_t han = 0;
    for (std::size_t i = C().spans[c].tb; i < P()[said[0]].tb; ++i) {
      const Token& t = T()[i];
      if (t.kind == TokKind::Han ? ++han > 2 : t.kind == TokKind::Word && !is_noise_token(t) && !offers_an_hour(t)) {
        return false;
      }
    }
    return true;
  }
  // Whether clause `c` opens a sentence with "next one", "the next one", "another one" or "next time".
  bool next_one_opens(std::size_t c) const {
    if ((C().spans[c].before & kBoundSentenceEnd) == 0) return false;
    std::size_t i = C().spans[c].tb;
    const std::size_t e = C().spans[c].te;
    if (i < e && T()[i].norm == "the") ++i;
    return i + 1 < e && word_in(T()[i], {"next", "another"}) &&
           (T()[i + 1].norm == "one" || (T()[i].norm == "next" && T()[i + 1].norm == "time"));
  }

  // A time decided from a day and a clock, read from tokens [tb, te): its bare hours take their half of the day from
  // the words of its plan [pb, pe) (a meal, drinks, a show... said with the day: "dinner thurs?\n7.20").
  void answer_joined(Value v, std::size_t tb, std::size_t te, const Piece& cp,
                     std::pair<std::size_t, std::size_t> plan) {
    settle_half_of_day(v, HourSignals{-1, plan_half_of_day(T(), plan.first, plan.second, cp.tb, cp.te, en(cp), v)});
    put(v, tb, te);
  }

  // Whether piece `c` can stand as the clock of day piece `d` said before it: a clock, or a day and clock that begins
  // inside the day's words and takes them with it ("dinner on the 28th, 7pm": "on the 28th, 7pm").
  bool clock_for(std::size_t d, std::size_t c) const {
    const Piece& dp = P()[d];
    const Piece& cp = P()[c];
    if (cp.kind == PieceKind::Clock) return true;
    const Single& s = cp.value.single;
    return cp.kind == PieceKind::Whole && cp.k != kNoItem && !cp.value.span && s.date && s.clock && !s.exact &&
           cp.tb > dp.tb && cp.tb < dp.te && cp.te > dp.te;
  }

  // "周日？好的，下午见", "saturday? afternoon works", "the 31st, afternoon", "which day? tuesday. what time? morning":
  // a part of the day or a meal said alone in a clause after a day's, in the day's sentence or in an answer to the
  // question that asks the day or its time, is that day's ("saturday's team lunch" names the event of its day); so is
  // one said after the day in its clause in the other language, which no phrase of either reading joins ("星期五一齊食
  // lunch"). A clock said after the part took it as its event already.
  void join_parts_to_days() {
    const std::vector<Piece>& ps = P();
    for (std::size_t c = 0; c < ps.size(); ++c) {
      const Piece& cp = ps[c];
      // A part of the day, or a range from one with no end ("free from lunchtime on").
      const Single* part = !cp.value.span ? &cp.value.single : cp.value.from && !cp.value.to ? &*cp.value.from : nullptr;
      if (aside[c] || used[c] || cp.past || part == nullptr || part->pod < 0 || part->date || part->clock || part->exact) {
        continue;
      }
      // A meal said in its clause before a day and no other time, a few words apart and nothing setting them apart, is
      // the event planned for that day ("lunch at mum's on easter sunday?", "dinner at mine friday"): the meal's hour.
      // One said after its day is that day's thing ("tuesday's team lunch will be great", "wednesday is movie night").
      const std::span<const std::uint32_t> own = pieces_in(cp.clause);
      std::size_t d = ps.size();
      bool clock_before = false;  // "can we make it 6.30 for dinner?": the meal names the clock's event
      for (const std::uint32_t i : own) {
        if (i == c || aside[i]) continue;
        clock_before = clock_before || (ps[i].kind == PieceKind::Clock && ps[i].te <= cp.tb);
        d = d == ps.size() && ps[i].kind == PieceKind::Day ? i : ps.size() + 1;
      }
      if (clock_before) {
        used[c] = 1;
        continue;
      }
      if (d < ps.size() && !cp.value.span && ps[d].tb >= cp.te) {
        const Piece& dp = ps[d];
        // A meal "for" a day is one booked or made for it, at no hour said ("booked dinner for saturday").
        const std::size_t a = cp.te, b = dp.tb;
        const auto for_at = [&](std::size_t i) { return word_in(T()[i], {"for"}); };
        if (used[d] || dp.value.single.pod >= 0 || !names_a_day_only(dp.value) || dp.past || a > b ||
            b - a > words_apart(dp, cp) || apart_between(a, b) || !still_to_come(dp.value) || for_at(b) ||
            (b > a && for_at(b - 1))) {
          continue;
        }
        Value v = dp.value;
        v.single.pod = part->pod;
        put(v, cp.tb, dp.te);
        used[d] = used[c] = 1;
        continue;
      }
      // "friday for dinner?", "can u do 4/11 for the bday dinner?": a meal said for the day before it, a few words on,
      // is what the day is asked for: the meal's hour on that day.
      if (d < ps.size() && !cp.value.span && ps[d].te < cp.tb && cp.tb - ps[d].te <= 4 && ps[d].reading == cp.reading &&
          word_in(T()[ps[d].te], {"for"})) {
        const Piece& dp = ps[d];
        if (!used[d] && dp.value.single.pod < 0 && names_a_day_only(dp.value) && !dp.past &&
            !apart_between(dp.te, cp.tb) && still_to_come(dp.value)) {
          Value v = dp.value;
          v.single.pod = part->pod;
          put(v, dp.tb, cp.te);
          used[d] = used[c] = 1;
        }
        continue;
      }
      // Said alone in its clause, or after its day said in the other language, which no phrase of either reading joins
      // ("星期五一齊食 lunch"): beside another time a meal names that time's event ("dinner reservation at 8").
      if (d != ps.size() && !(d < ps.size() && ps[d].reading != cp.reading && ps[d].te <= cp.tb)) continue;
      // After a bound set aside with its day and clock, the part is of the bound's day ("the museum closes at 5:30 sat
      // so let's go in the morning").
      if (int old = -1; c > 0 && aside[c - 1] && ps[c - 1].bound && !cp.value.span && follows(c - 1, c)) {
        if (std::optional<Value> lent = day_lent(c - 1, old); lent && still_to_come(*lent)) {
          lent->single.pod = part->pod;
          put(*lent, cp.tb, cp.te);
          used[c - 1] = used[c] = 1;
          continue;
        }
      }
      d = c;
      while (d > 0 && aside[d - 1]) --d;
      if (d-- == 0) continue;
      const Piece& dp = ps[d];
      if (used[d] || dp.kind != PieceKind::Day || (dp.clause == cp.clause && dp.reading == cp.reading) ||
          dp.value.single.pod >= 0 || !names_a_day_only(dp.value) || dp.past || !follows(d, c) ||
          !still_to_come(dp.value)) {
        continue;
      }
      bool apart = false;  // a sentence or a line between them
      for (std::size_t k = dp.clause + 1; k <= cp.clause; ++k) {
        apart = apart || (C().spans[k].before & (kBoundSentenceEnd | kBoundLine)) != 0;
      }
      const std::size_t asked = asked_before(cp.clause);
      if (apart && !f.roles[dp.clause].asks && !(asked != cp.clause && asked > dp.clause && pieces_in(asked).empty())) {
        continue;
      }
      // "sunday?\nanything after lunch, say 2?": a clock said right after the part, in its sentence, is the event's
      // hour in it; the day joins the clock, the part between naming the event.
      if (c + 1 < ps.size() && ps[c + 1].kind == PieceKind::Clock && !aside[c + 1] && !used[c + 1] &&
          ps[c + 1].clause <= cp.clause + 1 && !C().sentence_between(cp.clause, ps[c + 1].clause) &&
          !ps[c + 1].value.span && ps[c + 1].value.single.clock && !ps[c + 1].value.single.date &&
          !ps[c + 1].value.single.exact && !ps[c + 1].past) {
        const Piece& kp = ps[c + 1];
        Value v = kp.value;
        v.single.date = dp.value.single.date;
        settle_half_of_day(v, HourSignals{part->pod, HalfOfDay::None});
        answer(std::move(v), dp.tb, kp.te, cp.tb, kp.te, en(kp));
        used[d] = used[c] = used[c + 1] = 1;
        continue;
      }
      Value v = dp.value;
      v.single.pod = part->pod;
      put(v, dp.tb, cp.te);
      used[d] = used[c] = 1;
    }
  }

  // Joins each clock with the day it follows.
  void join_days_and_clocks() {
    const std::vector<Piece>& ps = P();
    for (std::size_t c = 0; c < ps.size(); ++c) {
      const Piece& cp = ps[c];
      if (aside[c] || used[c] || (cp.kind != PieceKind::Clock && cp.kind != PieceKind::Whole)) continue;
      // A bare hour said right before a day is that day's ("5 on tuesday"; join_clocks_and_days_said_last).
      if (cp.k == kNoItem && c + 1 < ps.size() && ps[c + 1].kind == PieceKind::Day && ps[c + 1].tb == cp.te) continue;
      // The day it follows: the nearest piece before it that says a day, past the clocks said since (each said for
      // that day, the last one the plan: "hotpot tonight? my shift ends at 6 … say 7:15"; or given up) and a meal
      // or part of the day said alone (the event: "friday's dinner got pushed to 8", "dinner tonight? 7pm").
      // A day is followed by a few clocks at most: past more of them, a run of clocks has no day.
      constexpr int kClocksSince = 6;
      std::size_t d = c;
      std::size_t part = ps.size();
      int clocks_since = 0;
      while (d > 0) {
        --d;
        if (ps[d].kind == PieceKind::Part && !aside[d] && !used[d] && part == ps.size() && ps[d].te <= cp.tb) {
          part = d;
          continue;
        }
        if (ps[d].kind == PieceKind::Clock && cp.kind == PieceKind::Clock && ps[d].te <= cp.tb) {
          if (++clocks_since > kClocksSince) d = 0;
          continue;
        }
        // Past a day turned down beside the day kept ("tonight, not tomorrow night — 7:30").
        if (ps[d].kind == PieceKind::Day && ps[d].given_up && d > 0 && ps[d - 1].kind == PieceKind::Day &&
            !aside[d - 1] && ps[d - 1].clause + 1 >= ps[d].clause) {
          continue;
        }
        if (ps[d].now && aside[d]) continue;  // the "now" of a change ("was at 2, now 3:30")
        // Past a bound set aside that says no day ("週六只開到中午，我們十點前到", "closes at 5:30 sat so let's go at 10").
        if (aside[d] && ps[d].bound && !first_single(ps[d].value).date) continue;
        // A day gone by said of a thing ("聽日去返尋日嗰間茶餐廳，十二點半") dates the thing, not the clock.
        if (dates_thing(ps[d])) continue;
        break;
      }
      if (d == c || clocks_since > kClocksSince) continue;
      // A meal or part of the day said alone with no day before it ("dinner later? 7.45 at mine", "lunch? 12:30"): the
      // clock is that meal's, today or when it next comes.
      if (d == part && cp.kind == PieceKind::Clock && !cp.past && !ps[d].past && follows(d, c)) {
        Value v = cp.value;
        settle_half_of_day(v, HourSignals{ps[d].value.single.pod, HalfOfDay::None});
        answer_joined(std::move(v), ps[d].tb, cp.te, cp, plan_words(ps[d].clause, cp.clause));
        used[c] = used[d] = 1;
        continue;
      }
      // The end of a work day said before ("squash tmrw after work? courts are $12 each, i'll book 6:30").
      if (work_end_anchor(d) && cp.kind == PieceKind::Clock && !cp.value.span && follows(d, c) && !cp.past) {
        const Item& work = item(ps[d]);
        Value v = work.value;
        Single& at = v.span ? *v.to : v.single;
        clock_on_work_end(R(ps[d]).toks, work, at, *cp.value.single.clock);
        answer_joined(std::move(v), ps[d].tb, cp.te, cp, plan_words(ps[d].clause, cp.clause));
        used[c] = used[d] = 1;
        continue;
      }
      const Piece& dp = ps[d];
      // A piece set aside may lend its day: a bound's, or a time's given up for the clock said after it.
      int old_hour = -1;
      const std::optional<Value> lent = aside[d] ? day_lent(d, old_hour) : std::nullopt;
      const Value& day = lent ? *lent : dp.value;
      if ((dp.kind != PieceKind::Day || aside[d]) && !lent) continue;
      if (!clock_for(d, c) || !names_a_day_only(day) || !follows(d, c)) continue;
      Value v;
      if (!lent && small_hours_after_last_night(dp, cp, v)) {
        answer_joined(std::move(v), dp.tb, cp.te, cp, plan_words(dp.clause, cp.clause));
        used[d] = used[c] = 1;
        continue;
      }
      // Both told in the past in one clause ("on Tuesday we went to the zoo at 2pm"): the clock on that past day.
      const bool past_in_clause = told_with_past_day[c] != 0 && !C().sentence_between(dp.clause, cp.clause);
      if (!past_in_clause) {
        if ((dp.past && !lent) || cp.past) continue;
        bool ahead = still_to_come(day);
        // "这周三晚上一起吃饭，7点" said on Friday: the week word keeps the day on this week, and its clock with it.
        if (!ahead && !en(dp) && day.single.date->this_week) {
          const std::optional<Point> p = point_of(day);
          ahead = p && p->local.days + 7 > req.reference.days;
        }
        // Told in the past over the two in one clause; a clause between that tells of the past was weighed above.
        if (!ahead || (dp.clause == cp.clause && !told_past_after(c) && told_past_over(dp, cp, dp.tb, cp.te))) continue;
      }
      v = clock_on_day(cp, day.single);
      each_single(v, [&](Single& s) {
        if (s.clock) half_nearest(*s.clock, old_hour);
      });
      if (part < ps.size()) settle_half_of_day(v, HourSignals{ps[part].value.single.pod, HalfOfDay::None});
      if (past_in_clause && !v.span) {
        const bool weekday = v.single.date && v.single.date->kind == DatePart::NextWeekday;
        if (to_last_occurrence(v, req.reference.days, false) && weekday) keep_past_clock_not_after(v.single, req.reference);
      }
      answer_joined(std::move(v), std::min(dp.tb, cp.tb), std::max(dp.te, cp.te), cp,
                    plan_words(std::min(dp.clause, part < ps.size() ? ps[part].clause : dp.clause), cp.clause));
      used[d] = used[c] = 1;
      if (part < ps.size()) used[part] = 1;
    }
  }

  // Whether the words [a, b) hold a verb of telling: what a clock after it names is what was told, not the day's
  // ("昨天他告诉我下午三点开会", "yesterday he said the meeting is at 3").
  bool telling_between(std::size_t a, std::size_t b) const {
    for (std::size_t i = a; i < b; ++i) {
      const Token& t = T()[i];
      if (word_in(t, {"said", "says", "told", "tells", "mentioned", "asked", "announced"}) ||
          han_in(t, {"说", "說", "告", "通", "讲", "講", "称", "稱", "问", "問", "约", "約", "定", "要", "会", "會"})) {
        return true;
      }
    }
    return false;
  }

  // Whether a time told as past follows piece `i` in its clause: the mark of the past said after it is that time's
  // ("后天 brunch 10am 昨天下午4点到的").
  bool told_past_after(std::size_t i) const {
    for (std::size_t j = i + 1; j < P().size() && j < i + 4 && P()[j].clause == P()[i].clause; ++j) {
      if (P()[j].past) return true;
    }
    return false;
  }

  // Whether the words [b, e) said over pieces `x` and `y` tell of the past, read in their languages.
  bool told_past_over(const Piece& x, const Piece& y, std::size_t b, std::size_t e) const {
    if (x.reading == y.reading) {
      return past_tense_around(R(x).toks, std::min(x.rtb, y.rtb), std::max(x.rte, y.rte), en(x));
    }
    return past_tense_around(T(), b, e, en(x)) || past_tense_around(T(), b, e, en(y));
  }

  // The day a piece set aside lends the clock said after it: a bound's, the event's day ("quiz wraps up at 10 on friday,
  // get there for 8"); a time given up's, turned down or changed for another ("friday 3pm doesn't work, how about 11?",
  // "9 tomorrow is too early. 11?", "moving the standup from monday 9:30 to 10"), with `old_hour` the hour it would be
  // answered at (0..23), by which a bare new hour takes its half of the day. None for a time told in the past, unless it
  // is the old time of a change ("星期四嘅面試由上晝10點改咗去11點"), nor for a day the end of a work day stands for
  // ("下班后的饭局改到晚上7点半").
  std::optional<Value> day_lent(std::size_t d, int& old_hour) const {
    const Piece& p = P()[d];
    const Single& s = first_single(p.value);
    // An alternative not taken was never the plan's time: it lends nothing.
    if (!aside[d] || ((p.past || told_with_past_day[d]) && !p.given_up) || !s.date || !s.date->day_like() || s.exact ||
        s.offset_minutes || (p.alternative && p.dropped)) {
      return std::nullopt;
    }
    Value day{.single = {.date = s.date, .pod = s.pod}};
    if (p.bound) return s.clock && !p.given_up && !p.past && p.kind == PieceKind::Whole ? std::optional(day) : std::nullopt;
    if (p.value.span && p.value.to) return std::nullopt;  // a range given up whole
    Value old{.single = s};
    if (s.clock) {
      if (p.kind != PieceKind::Whole || (p.k != kNoItem && work_end_without_day(R(p).toks, item(p)))) return std::nullopt;
    } else {
      // A day said right after the bare hour given up with it ("9 tomorrow is too early"), or right before the clock
      // given up with it ("can't make tomorrow's 9:30", "saturday's 11am viewing").
      const auto given_up_clock = [&](std::size_t j, bool before) {
        if (j >= P().size()) return false;
        const Piece& h = P()[j];
        return h.kind == PieceKind::Clock && h.given_up && !h.value.span && h.clause == p.clause &&
               (before ? h.te <= p.tb && p.tb - h.te <= 2 : h.tb >= p.te && h.tb - p.te <= 3);
      };
      if (p.kind != PieceKind::Day) return std::nullopt;
      if (given_up_clock(d - 1, true)) {
        old.single.clock = P()[d - 1].value.single.clock;
      } else if (given_up_clock(d + 1, false)) {
        old.single.clock = P()[d + 1].value.single.clock;
      } else {
        // A day whose event was called off or put off for a new time ("周五那顿饭往后推了，改成晚上八点半",
        // "后天上午的瑜伽课取消了，教练说改下午四点"): its day, and no hour.
        if (!p.called_off) return std::nullopt;
        day.single.pod = -1;
        return still_to_come(day) ? std::optional(day) : std::nullopt;
      }
    }
    // As it would be answered: its bare hour in the half of the day of its event ("週六嘅飯局由7點推遲咗去8點").
    const auto [pb, pe] = plan_words(p.clause, p.clause);
    settle_half_of_day(old, HourSignals{-1, plan_half_of_day(T(), pb, pe, p.tb, p.te, en(p), old)});
    const std::optional<Point> at = point_of(old);
    if (!at || at->local.days < req.reference.days) return std::nullopt;
    old_hour = static_cast<int>(at->local.secs / 3600);
    return day;
  }

  // Whether piece `d` is the end of a work day still standing, which a clock said later in its plan replaces.
  bool work_end_anchor(std::size_t d) const {
    const Piece& p = P()[d];
    return !aside[d] && !used[d] && p.k != kNoItem && !p.past && work_end_said(R(p).toks, item(p)) != WorkEnd::None;
  }

  // Chinese: "我们昨晚玩到凌晨3点", "琴晚半夜三點": the small hours said after last night in its sentence are the ones
  // after that evening, unless what stands between tells of something said then.
  bool small_hours_after_last_night(const Piece& dp, const Piece& cp, Value& v) const {
    if (en(cp) || cp.value.span || dp.clause != cp.clause || !cp.value.single.clock || cp.value.single.date) return false;
    const ClockPart& c = *cp.value.single.clock;
    const Single& d = dp.value.single;
    if (!(c.pod == 5 || c.pod == 12) || c.ambiguous || c.hour >= 6 || d.pod < 0 ||
        static_cast<std::size_t>(d.pod) >= pod_table().size() ||
        !pod_table()[static_cast<std::size_t>(d.pod)].small_hours_next_day) {
      return false;
    }
    for (std::size_t i = dp.te; i < cp.tb; ++i) {
      if (han_in(T()[i], {"说", "說", "话", "話", "告", "通", "讲", "講", "约", "約", "定", "要", "会", "會"})) {
        return false;
      }
    }
    const std::optional<Point> p = point_of(dp.value);
    if (!p || p->local.days != req.reference.days - 1) return false;
    v = cp.value;
    v.single.date = d.date;
    v.single.clock->hour += 24;
    small_hours_not_ahead(v.single, req.reference);
    return true;
  }

  // Whether piece `p` is all its clause says, but for marks, noise and a word that leads a time ("around 8", "on Sat").
  bool alone_in_clause(const Piece& p) const {
    for (std::size_t i = clause_begin(p); i < clause_end(p); ++i) {
      const Token& t = T()[i];
      if ((i >= p.tb && i < p.te) || t.kind == TokKind::Punct || is_noise_token(t)) continue;
      if (!word_in(t, {"at", "around", "about", "abt", "say", "on", "by", "from"})) return false;
    }
    return true;
  }

  // "Dinner @ 7 w/ Jess on Sat", "下午3点开会，周四", "晚上8点吧，周三行吗": a clock and, after it in its sentence, the day
  // it is on said last, closing the sentence.
  void join_clocks_and_days_said_last() {
    const std::vector<Piece>& ps = P();
    for (std::size_t c = 0; c + 1 < ps.size(); ++c) {
      const std::size_t d = c + 1;
      const Piece& cp = ps[c];
      const Piece& dp = ps[d];
      // A bare hour said right before its day ("show starts 8 friday", "alarm for 7 tomorrow").
      // Or a bare hour alone in its clause before a day alone in the next ("around 8,\nFriday").
      const bool alone_pair = dp.clause == cp.clause + 1 && alone_in_clause(cp) && alone_in_clause(dp);
      // A place or a purpose said between the two is the clock's ("meet at 7.45 at the pitch tmrw", "doors at 11am for the
      // record fair saturday", "let's say 8 at the pub tomorrow").
      const bool place = cp.te < dp.tb && word_in(T()[cp.te], {"at", "in", "outside", "near", "for"}) &&
                         cp.te + 1 < dp.tb && T()[cp.te + 1].kind == TokKind::Word;
      const bool bare_place = place && cp.clause == dp.clause && !word_in(T()[cp.te], {"for"});
      if (aside[c] || used[c] || aside[d] || used[d] || cp.kind != PieceKind::Clock || dp.kind != PieceKind::Day ||
          (cp.k == kNoItem && !cp.alarm && dp.tb > cp.te + 1 && !alone_pair && !bare_place) ||
          !names_a_day_only(dp.value) || dp.tb < cp.te ||
          dp.tb - cp.te > words_apart(cp, dp) || C().sentence_between(cp.clause, dp.clause)) {
        continue;
      }
      // "alarm for 7 tomorrow", "set my alarm for 5 on monday": the hour an alarm rings, on the day said after it.
      if (cp.alarm) {
        if (dp.past || !still_to_come(dp.value)) continue;
        Value v = cp.value;
        v.single.date = dp.value.single.date;
        settle_half_of_day(v.single, HourSignals{dp.value.single.pod, HalfOfDay::Waking});
        put(v, cp.tb, dp.te);
        used[c] = used[d] = 1;
        continue;
      }
      // The day closes its sentence, or closes the clause it shares with the clock a word or two after it ("the 7:50
      // train friday, save me a seat", "the 9.40 bus tomorrow, see you there"); or the clock names the thing said
      // between the two, which the day dates ("the 11am showing on tuesday is cheaper").
      // The thing may be named at more length before its day ("a 9.40 showing of that new horror one on sunday").
      // "the 11am one on thursday": "one" stands for the event.
      const bool named = cp.clause == dp.clause && dp.tb <= cp.te + 8 && cp.tb > 0 &&
                         word_in(T()[cp.tb - 1], {"the", "a", "my", "our", "your", "their"}) &&
                         (names_an_event(T(), cp.te) || word_in(T()[cp.te], {"one"}));
      // Or the bare hour is said right before its day ("5 on tuesday is fine"). A hyphenated word between them is one
      // word ("11am kick-off sunday, kids league").
      std::size_t words = 0;
      for (std::size_t i = cp.te; i < dp.tb; ++i) {
        words += punct_is_dash(T()[i]) && !T()[i].space_before && i + 1 < dp.tb && !T()[i + 1].space_before ? 0 : 1;
      }
      // Or a word that opens a clause of its own follows the day ("leaving 7.15 sharp tmrw so don't be late").
      const bool opens_after = dp.te < T().size() &&
                               word_in(T()[dp.te], {"so", "and", "but", "because", "cos", "coz", "if", "then", "pls",
                                                    "please", "ok", "okay"});
      const bool closes = named || (cp.k == kNoItem && dp.tb == cp.te) || closes_sentence_after_day(R(dp).toks, dp.rte) ||
                          (cp.clause == dp.clause && words <= (place ? 4U : 2U) &&
                           (opens_after ||
                            std::all_of(T().begin() + dp.te, T().begin() + std::max<std::size_t>(dp.te, clause_end(dp)),
                                        [](const Token& t) { return t.kind == TokKind::Punct; })));
      // Both told in the past in one clause ("I missed the 8am train on friday"): the clock on that past day.
      const bool past = dp.past && cp.past && dp.clause == cp.clause && !cp.value.span;
      if (apart_between(cp.te, dp.tb) || !closes ||
          (!past && (dp.past || cp.past || !still_to_come(dp.value) || told_past_over(cp, dp, cp.tb, dp.te)))) {
        continue;
      }
      Value v = cp.value;
      each_single(v, [&](Single& s) { s.date = dp.value.single.date; });
      settle_half_of_day(v, HourSignals{dp.value.single.pod, HalfOfDay::None});
      if (past && to_last_occurrence(v, req.reference.days, false) && dp.value.single.date->kind == DatePart::NextWeekday) {
        keep_past_clock_not_after(v.single, req.reference);
      }
      answer(std::move(v), cp.tb, dp.te, clause_begin(cp), clause_end(dp), en(cp));
      used[c] = used[d] = 1;
    }
  }

  // "we had tuesday 10am and thursday 2pm pencilled in. drop tuesday, keep the 2pm": a clock named again with "the" is
  // the time said before with that clock, on its day, however that time was told. Looked for among the few times said
  // before it.
  void join_clocks_named_again() {
    constexpr std::size_t kTimesBack = 6;
    const std::vector<Piece>& ps = P();
    for (std::size_t c = 1; c < ps.size(); ++c) {
      const Piece& cp = ps[c];
      if (aside[c] || used[c] || cp.kind != PieceKind::Clock || cp.value.span || cp.tb == 0 ||
          !word_in(T()[cp.tb - 1], {"the"})) {
        continue;
      }
      const ClockPart& clock = *cp.value.single.clock;
      for (std::size_t d = c; d-- > 0 && c - d <= kTimesBack;) {
        const Piece& dp = ps[d];
        const Single& s = dp.value.single;
        if (dp.kind != PieceKind::Whole || dp.value.span || !s.clock || !s.date || !s.date->day_like() || s.exact ||
            s.clock->minute != clock.minute ||
            (clock.ambiguous ? s.clock->hour % 12 != clock.hour % 12 : s.clock->hour != clock.hour)) {
          continue;
        }
        Value v = dp.value;
        v.single.date = s.date;
        if (!still_to_come(v)) break;
        answer(std::move(v), cp.tb, cp.te, clause_begin(cp), clause_end(cp), en(cp));
        used[c] = used[d] = 1;
        break;
      }
    }
  }

  // "we met at 6pm on the 1st. same time on the 20th?", "the call we had yesterday at 10? same slot tomorrow", "周三
  // 晚上8点打的球，周五老时间": a day said with "the same time" takes the clock of the time said nearest before it, told
  // or planned, which is answered in it.
  void join_same_time() {
    constexpr std::size_t kTimesBack = 4, kWords = 6;
    const std::vector<Piece>& ps = P();
    for (std::size_t d = 1; d < ps.size(); ++d) {
      const Piece& dp = ps[d];
      if (aside[d] || used[d] || dp.past || dp.kind != PieceKind::Day || dp.value.span || dp.value.single.pod >= 0) {
        continue;
      }
      bool same = false;
      for (std::size_t k = std::max<std::size_t>(clause_begin(dp), dp.tb - std::min<std::size_t>(dp.tb, kWords));
           k + 1 < std::min<std::size_t>(clause_end(dp), dp.te + kWords) && !same; ++k) {
        if (k >= dp.tb && k < dp.te) continue;
        const Token& a = T()[k];
        const Token& b = T()[k + 1];
        // "same time", "keep that slot", "老时间", "同一时间", "还是那个时间", "搭返嗰個鐘".
        const Token* c = k + 2 < T().size() ? &T()[k + 2] : nullptr;
        same = (word_in(a, {"same", "that"}) && word_in(b, {"time", "slot", "hour", "timeslot"})) ||
               (han_in(a, {"老"}) && han_in(b, {"时", "時"})) ||
               (han_in(a, {"旧", "舊"}) && han_in(b, {"时", "時"})) ||  // "照舊時間"
               (han_in(a, {"同", "那", "嗰"}) && han_in(b, {"一", "样", "樣", "个", "個"}) && c != nullptr &&
                han_in(*c, {"时", "時", "钟", "鐘", "点", "點"}));
      }
      if (!same) continue;
      for (std::size_t c = d; c-- > 0 && d - c <= kTimesBack;) {
        const Single& s = ps[c].value.single;
        if (ps[c].value.span || !s.clock || s.exact || ps[c].given_up) continue;
        Value v = dp.value;
        v.single.clock = s.clock;
        put(v, dp.tb, dp.te);
        used[d] = used[c] = 1;
        break;
      }
    }
  }

  // ---- The end of the work day ----

  // Whether pieces `a` and `b` (in text order) are said together: in one clause, or the second opening the clause
  // after a comma, a few words apart, nothing between them that sets them apart.
  bool said_together(std::size_t a, std::size_t b) const {
    const Piece& x = P()[a];
    const Piece& y = P()[b];
    // The next clause after a comma opens with it, past a word that leads an hour ("after work, say 6").
    const auto opens = [&] {
      for (std::size_t i = clause_begin(y); i < y.tb; ++i) {
        if (!is_noise_token(T()[i]) && !word_in(T()[i], {"say", "around", "about", "abt", "at", "like", "maybe", "ish"})) {
          return false;
        }
      }
      return true;
    };
    if (x.clause != y.clause && !(y.clause == x.clause + 1 && C().spans[y.clause].before == kBoundComma && opens())) {
      return false;
    }
    if (y.tb < x.te) return y.tb > x.tb;
    return y.tb - x.te <= words_apart(x, y) && !apart_between(x.te, y.tb);
  }

  // "by EOD 3pm", "after work drinks at 7", "thursday i need it by eod", "Sunday we're grabbing drinks after work, 9
  // good?": the end of a work day, the day said with it in its clause when it names none, and a clock said right
  // after it.
  void join_work_ends() {
    const std::vector<Piece>& ps = P();
    for (std::size_t w = 0; w < ps.size(); ++w) {
      if (aside[w] || used[w] || ps[w].k == kNoItem) continue;
      const Item& work = item(ps[w]);
      const std::vector<Token>& work_toks = R(ps[w]).toks;
      if (work_end_said(work_toks, work) == WorkEnd::None) continue;
      std::size_t day = ps.size(), clock = ps.size();
      if (work_end_without_day(work_toks, work)) {
        for (const std::size_t o : {w - 1, w + 1}) {
          if (o >= ps.size() || aside[o] || used[o] || ps[o].kind != PieceKind::Day || ps[o].value.single.pod >= 0 ||
              ps[o].clause != ps[w].clause || !said_together(std::min(w, o), std::max(w, o))) {
            continue;
          }
          day = o;
          break;
        }
        // "wednesday!! 6:30 after work": else the day of the plan it follows, past its clock.
        const std::size_t o = w >= 1 && ps[w - 1].kind == PieceKind::Clock ? w - 2 : w - 1;
        if (day == ps.size() && o < w && !aside[o] && !used[o] && ps[o].kind == PieceKind::Day &&
            ps[o].value.single.pod < 0 && names_a_day_only(ps[o].value) && !ps[o].past && follows(o, w)) {
          day = o;
        }
      }
      // The clock right after it, or right before it ("due 4pm COB").
      // A clock alone, or the deadline of one ("by 4pm EOD tomorrow").
      const auto clock_of = [&](std::size_t c) -> const Single* {
        const Value& v = ps[c].value;
        const Single* s = !v.span ? &v.single : (!v.from && v.to) ? &*v.to : nullptr;
        return s != nullptr && s->clock && !s->exact && !s->offset_minutes ? s : nullptr;
      };
      for (const std::size_t c : {day == w + 1 ? w + 2 : w + 1, day == w - 1 ? w - 2 : w - 1}) {
        if (c >= ps.size() || aside[c] || used[c] || clock_of(c) == nullptr ||
            !said_together(std::min(w, c), std::max(w, c))) {
          continue;
        }
        const bool overlaps = c > w && ps[c].tb < ps[w].te;
        if (!clock_of(c)->date || overlaps) {
          clock = c;
          break;
        }
      }
      if (day == ps.size() && clock == ps.size()) continue;
      const auto [lo, hi] = std::minmax({w, day < ps.size() ? day : w, clock < ps.size() ? clock : w});
      const bool past = told_past_over(ps[lo], ps[hi], ps[lo].tb, ps[hi].te);
      if (past && ps[lo].clause != ps[hi].clause) continue;
      Value v = work.value;
      Single& at = v.span ? *v.to : v.single;
      if (day < ps.size()) at.date = ps[day].value.single.date;
      if (clock < ps.size()) {
        clock_on_work_end(work_toks, work, at, *clock_of(clock)->clock);
        if (day < ps.size()) at.date = ps[day].value.single.date;
      }
      const std::optional<Point> p = point_of(Value{.single = at});
      if (!p || (past ? p->local.days >= req.reference.days : p->local.days < req.reference.days)) continue;
      answer(std::move(v), ps[lo].tb, std::max(ps[hi].te, ps[lo].te), clause_begin(ps[lo]), clause_end(ps[hi]),
             en(ps[w]));
      used[w] = 1;
      if (day < ps.size()) used[day] = 1;
      if (clock < ps.size()) used[clock] = 1;
    }
  }

  // ---- A change of plan ----

  // The new time of a change of plan said without its day (or its clock): the event's day (or clock), said in its
  // sentence or with the old time, and a meal said alone there as the event moved.
  void complete_change() {
    const std::vector<Piece>& ps = P();
    std::size_t x = ps.size();
    for (std::size_t i = 0; i < ps.size(); ++i) {
      if (ps[i].fresh && !aside[i] && !used[i]) x = i;
    }
    if (x == ps.size()) return;
    const Piece& fp = ps[x];
    const PlanChange& change = R(fp).change;
    const Value& fv = fp.value;
    const bool bare = fp.k == kNoItem;
    const bool clock_only = !fv.span && fv.single.clock && !fv.single.date && !fv.single.exact && !fv.single.offset_minutes;
    const bool new_day = names_a_day_only(fv);
    const bool new_both = !fv.span && fv.single.date && fv.single.date->day_like() && fv.single.clock &&
                          !fv.single.exact && !fv.single.offset_minutes;
    // "星期五10點嘅睇樓，agent話改咗去下晝": a new part of the day alone takes the day of the time it moves, said before it
    // in its sentence.
    // Or in the sentence right before, when the change opens its own ("周四上午开会？其实上午我有课，改成下午吧").
    if (!fv.span && fv.single.pod >= 0 && !fv.single.date && !fv.single.clock && !fv.single.exact) {
      std::size_t opens = fp.clause;  // the first clause of the change's sentence
      while (opens > 0 && !C().sentence_between(opens - 1, fp.clause)) --opens;
      for (std::size_t i = x; i-- > 0 && (!C().sentence_between(ps[i].clause, fp.clause) ||
                                          (opens > 0 && !C().sentence_between(ps[i].clause, opens - 1)));) {
        const Single& s = first_single(ps[i].value);
        if (used[i] || ps[i].value.span || !s.date || !s.date->day_like() || s.exact || ps[i].past) continue;
        Value v = fv;
        v.single.date = s.date;
        answer(std::move(v), fp.tb, fp.te, std::min(fp.tb, ps[i].tb), fp.te, en(fp));
        used[x] = used[i] = 1;
        return;
      }
      return;
    }
    if (!clock_only && !new_day && !new_both) return;
    // The sentence of the new time, and what else it says: the event's day (or clock, for a new day), a meal, and the
    // old time given up for it, which lends its day to a new clock ("moving friday 3pm to 4").
    std::size_t other = ps.size(), meal = ps.size(), lender = ps.size();
    int lent_hour = -1;
    std::optional<Value> lent;
    // The old time the change names ("team sync fri 2pm. can we push it to 4?") may stand in the sentence before.
    const auto changed_old = [&](std::size_t i) {
      return &R(ps[i]) == &R(fp) && ps[i].k != kNoItem && ps[i].k < change.old.size() && change.old[ps[i].k] &&
             ps[i].clause < fp.clause;
    };
    // A time turned down in the sentence right before the new one ("tomorrow 8am is way too early for me. 11
    // instead?").
    const auto turned_down_just_before = [&](std::size_t i) {
      if (!ps[i].given_up || ps[i].clause >= fp.clause) return false;
      std::size_t c = ps[i].clause + 1;
      while (c < fp.clause && (C().spans[c].before & kBoundSentenceEnd) == 0) ++c;
      return !C().sentence_between(c, fp.clause);
    };
    // "Wed 3pm?\ncan we do tmrw instead, same time?": a new day answering the question that offered a day and clock
    // changes that time: its clock goes to the new day, and it is given up.
    std::size_t asked_time = ps.size();
    const auto asked_whole = [&](std::size_t i) {
      const Single& s = ps[i].value.single;
      return new_day && !aside[i] && i < x && ps[i].kind == PieceKind::Whole && !ps[i].value.span && s.date &&
             s.date->day_like() && s.clock && !s.exact && ps[i].clause < fp.clause &&
             asked_before(fp.clause) == ps[i].clause;
    };
    for (std::size_t i = 0; i < ps.size(); ++i) {
      if (!used[i] && i != x && asked_whole(i)) {
        if (asked_time < ps.size()) return;
        asked_time = i;
        lender = i;
        continue;
      }
      if (i == x || used[i] ||
          (C().sentence_between(std::min(ps[i].clause, fp.clause), std::max(ps[i].clause, fp.clause)) &&
           !(aside[i] && (changed_old(i) || turned_down_just_before(i))))) {
        continue;
      }
      if (aside[i]) {
        if (clock_only && (lender == ps.size() || i < x)) {
          if (std::optional<Value> day = day_lent(i, lent_hour)) {
            lender = i;
            lent = std::move(day);
          }
        } else if (new_day && (lender == ps.size() || i < x) && (ps[i].given_up || (ps[i].k == kNoItem && !ps[i].past)) && !ps[i].value.span && ps[i].value.single.date &&
                   (ps[i].value.single.clock || ps[i].value.single.pod >= 0) && !ps[i].value.single.exact) {
          // "thursday 7pm dinner moved to friday", "friday lunch doesn't work, saturday instead?": the old time's clock
          // or meal goes to the new day.
          lender = i;
        }
        continue;
      }
      const Value& v = ps[i].value;
      const auto pod_alone = [](const std::optional<Single>& s) { return s && s->pod >= 0 && !s->date && !s->clock; };
      const bool meal_said =
          ps[i].kind == PieceKind::Part || (v.span && !v.single.date && (pod_alone(v.from) || pod_alone(v.to)));
      // "could we do 4 on monday instead?": a bare hour said right before the new day is its clock.
      const bool own_bare_hour = new_day && ps[i].k == kNoItem && ps[i].kind == PieceKind::Clock && ps[i].te == fp.tb &&
                                 ps[i].clause == fp.clause;
      if (!new_both && (ps[i].k != kNoItem || own_bare_hour) &&
          (new_day ? ps[i].kind == PieceKind::Clock : names_a_day_only(v))) {
        if (other < ps.size()) return;
        other = i;
      } else if (meal_said) {
        if (meal < ps.size()) return;
        meal = i;
      } else if (ps[i].k != kNoItem) {
        return;  // another time in the sentence
      }
    }
    // "let's do Tues at 4 instead of Mon at 4.\nactually make that 5:30": a time given up for another said in its clause
    // was replaced already; a new clock changes the time that replaced it, which lends its day and is given up.
    std::size_t replaced = ps.size();
    if (clock_only && lender < ps.size() && ps[lender].given_up && other == ps.size()) {
      for (std::size_t j = 0; j < x; ++j) {
        const Single& s = ps[j].value.single;
        if (j == lender || aside[j] || used[j] || ps[j].clause != ps[lender].clause || ps[j].kind != PieceKind::Whole ||
            ps[j].value.span || !s.date || !s.date->day_like() || !s.clock || s.exact || ps[j].past ||
            !still_to_come(ps[j].value)) {
          continue;
        }
        if (replaced < ps.size()) {
          replaced = ps.size();
          break;
        }
        replaced = j;
      }
      if (replaced < ps.size()) {
        const Single& s = ps[replaced].value.single;
        lender = replaced;
        lent = Value{.single = {.date = s.date, .pod = s.pod}};
        // Its hour as it is answered on its day: 1 to 6 o'clock said bare are afternoon hours.
        lent_hour = s.clock->ambiguous && s.clock->hour >= 1 && s.clock->hour <= 6 ? s.clock->hour + 12 : s.clock->hour;
      }
    }
    const auto pod_of = [&](std::size_t i) {
      const Value& v = ps[i].value;
      return !v.span ? v.single.pod : v.from ? v.from->pod : v.to ? v.to->pod : -1;
    };
    if (new_day && other == ps.size() && lender == ps.size()) return;
    if (new_both) {
      if (meal == ps.size()) return;
      Value v = fv;
      settle_half_of_day(v.single, HourSignals{pod_of(meal), HalfOfDay::None});
      answer(std::move(v), fp.tb, fp.te, std::min(fp.tb, ps[meal].tb), std::max(fp.te, ps[meal].te), en(fp));
      used[x] = used[meal] = 1;
      return;
    }
    int day_pod = meal < ps.size() ? pod_of(meal) : -1;
    std::optional<DatePart> date;
    const std::size_t day = new_day ? x : other;
    if (day < ps.size()) {
      if (!still_to_come(ps[day].value)) return;
      date = ps[day].value.single.date;
      const std::int8_t pod = ps[day].value.single.pod;
      if (clock_only && pod >= 0 && static_cast<std::size_t>(pod) < pod_table().size()) {
        // "星期三上午的电话会议推迟到四点": the part of the day is the old time's; the new clock takes the half nearest it.
        if (lent_hour < 0) lent_hour = pod_table()[static_cast<std::size_t>(pod)].from;
      } else if (pod >= 0) {
        day_pod = pod;
      }
    } else if (lent) {
      date = lent->single.date;
      if (lent->single.pod >= 0) day_pod = lent->single.pod;
    }
    const bool old_day = day >= ps.size() && date.has_value();
    if (!date && !bare && meal == ps.size()) return;  // the clock answers as it is
    Value v = !new_day ? fv : other < ps.size() ? ps[other].value : ps[lender].value;
    if (new_day && other == ps.size()) v.single.pod = fv.single.pod >= 0 ? fv.single.pod : v.single.pod;
    v.single.date = date;
    if (!new_day && v.single.pod < 0) {
      half_nearest(*v.single.clock, change.old_hour >= 0 ? change.old_hour : old_hour >= 0 ? old_hour : lent_hour);
    }
    const bool lends = lender < ps.size() && (old_day || new_day);
    std::size_t eb = lends ? std::min(fp.tb, ps[lender].tb) : fp.tb;
    std::size_t ee = lends ? std::max(fp.te, ps[lender].te) : fp.te;
    std::size_t tb = fp.tb, te = fp.te;
    for (const std::size_t i : {other, meal}) {
      if (i >= ps.size()) continue;
      eb = std::min<std::size_t>(eb, ps[i].tb);
      ee = std::max<std::size_t>(ee, ps[i].te);
      if (i == other) {
        tb = std::min<std::size_t>(tb, ps[i].tb);
        te = std::max<std::size_t>(te, ps[i].te);
      }
    }
    settle_half_of_day(v.single, HourSignals{day_pod, HalfOfDay::None});
    // "the 4pm got bumped to thursday morning": a new day said with its part of the day keeps the event's clock only
    // when the clock lies in that part.
    if (new_day && fv.single.pod >= 0 && static_cast<std::size_t>(fv.single.pod) < pod_table().size()) {
      const PodHours& part = pod_table()[static_cast<std::size_t>(fv.single.pod)];
      if (v.single.clock && (v.single.clock->hour < part.from || v.single.clock->hour >= part.to)) {
        v = fv;
        tb = fp.tb;
        te = fp.te;
      }
    }
    answer(std::move(v), tb, te, eb, ee, en(fp));
    used[x] = 1;
    if (replaced < ps.size()) used[replaced] = 1;
    if (asked_time < ps.size()) used[asked_time] = 1;
    if (other < ps.size()) used[other] = 1;
    if (meal < ps.size()) used[meal] = 1;
  }

  // ---- What stands ----

  // Whether a bare hour stands with no day: an alarm's waking hour, the new hour of a change, or an hour whose plan
  // names its event ("8 works for drinks"), told as no habit. Its half of the day then; Other when it does not stand.
  HalfOfDay bare_hour_stands(const Piece& p) const {
    if (p.alarm) return HalfOfDay::Waking;
    if (p.taken_up) return HalfOfDay::None;
    const auto [pb, pe] = plan_words(p.clause, p.clause);
    const HalfOfDay event = plan_half_of_day(T(), pb, pe, p.tb, p.te, en(p), p.value);
    if (p.fresh) return event == HalfOfDay::Other ? HalfOfDay::None : event;
    return evening_like(event) && !tells_habit(R(p).toks, p.rtb, p.rte, en(p)) ? event : HalfOfDay::Other;
  }

  void answer_the_rest() {
    const std::vector<Piece>& ps = P();
    int given_up_hour = -1;  // the hour of the last clock given up so far, settled in its half of the day
    std::size_t given_up = ps.size();  // the last time given up so far
    for (std::size_t i = 0; i < ps.size(); ++i) {
      const Piece& p = ps[i];
      if (p.given_up && !p.value.span) {
        given_up = i;
        if (p.value.single.clock && !p.value.single.clock->ambiguous) given_up_hour = p.value.single.clock->hour;
      }
      if (aside[i] || used[i]) continue;
      // "can't make dinner on saturday, sunday work?", "monday 9am doesn't work, any chance of the afternoon?": what is
      // offered for a time given up a clause or two before keeps what it does not say of its own: a new day its part of
      // the day and clock, a new part of the day its day.
      if (p.k != kNoItem && given_up < i && !p.value.span && p.clause <= ps[given_up].clause + 2) {
        const Single& old = ps[given_up].value.single;
        const Single& s = p.value.single;
        Value v = p.value;
        if (s.date && s.date->day_like() && !s.clock && s.pod < 0 && !s.exact && (old.pod >= 0 || old.clock)) {
          v.single.pod = old.pod;
          v.single.clock = old.clock;
        } else if (!s.date && !s.clock && s.pod >= 0 && !s.exact && old.date && old.date->day_like()) {
          v.single.date = old.date;
        }
        if (v.single.pod != s.pod || v.single.clock.has_value() != s.clock.has_value() ||
            v.single.date.has_value() != s.date.has_value()) {
          put(v, p.tb, p.te);
          continue;
        }
      }
      // "can't do monday dinner at 7, how about thursday at 8?": a bare hour offered for one given up takes the half of
      // the day nearest it.
      if (p.k != kNoItem && given_up_hour >= 0 && !p.value.span && p.value.single.clock &&
          p.value.single.clock->ambiguous && p.value.single.pod < 0) {
        Value v = p.value;
        half_nearest(*v.single.clock, given_up_hour);
        if (!v.single.clock->ambiguous) {
          put(v, p.tb, p.te);
          continue;
        }
      }
      if (p.k != kNoItem) {
        // The words of its plan, in its reading's tokens.
        const auto [eb, ee] = plan_words(p.clause, p.clause, R(p).frames.clauses);
        const bool zh_day = p.kind == PieceKind::Day && !en(p);
        if (const int part = zh_day ? plan_part_zh(R(p).toks, eb, ee, p.rtb, p.rte, p.value) : -1; part >= 0) {
          Value v = p.value;
          v.single.pod = static_cast<std::int8_t>(part);
          put(v, p.tb, p.te);
          // The event that names the day again ("除夕回家吃年夜饭") is the part's.
          for (const std::uint32_t j : pieces_in(p.clause)) {
            const Single& s = ps[j].value.single;
            used[j] = used[j] || (j > i && ps[j].kind == PieceKind::Day && !ps[j].value.span && !s.clock && s.pod < 0 &&
                                  s.date && s.date->kind == DatePart::Fixed && s.date->day == p.value.single.date->day);
          }
          continue;
        }
        // A day that took the clock of the alternative it names again ("so Tuesday then" after "Tue 3pm") answers with
        // it.
        if (p.kind == PieceKind::Whole && !p.value.span && p.value.single.clock && !item(p).value.span &&
            !item(p).value.single.clock) {
          answer(p.value, p.tb, p.te, p.tb, p.te, en(p));
          continue;
        }
        out.push_back({.reading = p.reading, .k = p.k, .tb = p.rtb, .te = p.rte, .eb = static_cast<std::uint32_t>(eb),
                       .ee = static_cast<std::uint32_t>(ee), .told = p.told});
        continue;
      }
      HalfOfDay event = bare_hour_stands(p);
      // "can't do dinner at 7, how about 8?": a bare hour offered after a time given up is the new time, on that time's
      // day, in the half of the day nearest it.
      const bool offered = given_up < i && !p.value.span && p.value.single.clock;
      if (event == HalfOfDay::Other && !offered) continue;
      if (event == HalfOfDay::Other) event = HalfOfDay::None;
      Value v = p.value;
      if (offered) {
        const Single& old = ps[given_up].value.single;
        if (!v.single.date && old.date && old.date->day_like()) v.single.date = old.date;
        if (given_up_hour >= 0) half_nearest(*v.single.clock, given_up_hour);
      }
      settle_half_of_day(v.single, HourSignals{-1, event});
      put(v, p.tb, p.te);
    }
  }
};

}  // namespace

namespace {

// The pieces of every reading on the message's own tokens, in text order. Read in both languages, an English piece
// on words the Chinese reading took up gives way, and so does one of numbers and marks alone ("比分3/2"): the
// Chinese reading reads the numbers of a Chinese message. Only a Chinese phrase takes up English words: "tmr晚上八点",
// not "8pm" read alone.
// Whether the numbers [tb, te) of a clause of both languages go with English words: the word before them, else the
// one after, within a few tokens ("alarm for 5 tomorrow 谢谢", not "比分3/2 ok").
bool english_words_beside(const std::vector<Token>& said, const ClauseSpan& cl, std::size_t tb, std::size_t te) {
  constexpr std::size_t kReach = 4;
  const auto language = [&](std::size_t i) -> int {
    if (said[i].kind == TokKind::Han) return 2;
    return said[i].kind == TokKind::Word && !is_noise_token(said[i]) ? 1 : 0;
  };
  for (std::size_t i = tb; i > cl.tb && i + kReach > tb;) {
    if (const int l = language(--i); l != 0) return l == 1;
  }
  for (std::size_t i = te; i < cl.te && i < te + kReach; ++i) {
    if (const int l = language(i); l != 0) return l == 1;
  }
  return true;
}

void message_frames(const Request& req, std::span<Reading* const> readings, MessageFrames& f) {
  const std::vector<Token>& said = req.said;
  f.pieces.clear();
  // By byte, prefix counts: taken[i] of the first i bytes that lie in a Chinese phrase of the Chinese reading, and
  // worded_en[i] of those that lie in a time the English reading frames with English words in it.
  thread_local std::vector<std::int32_t> depth, depth_en;
  thread_local std::vector<std::uint32_t> taken, worded_en;
  const Reading* zh = nullptr;
  if (readings.size() == 2) {
    zh = readings[0]->english ? readings[1] : readings[0];
    const Reading* en = readings[0]->english ? readings[0] : readings[1];
    depth.assign(req.text.size() + 1, 0);
    depth_en.assign(req.text.size() + 1, 0);
    taken.assign(req.text.size() + 1, 0);
    worded_en.assign(req.text.size() + 1, 0);
    if (!en->empty) {
      for (const Piece& p : en->frames.pieces) {
        if (std::none_of(en->toks.begin() + p.tb, en->toks.begin() + p.te,
                         [](const Token& t) { return t.kind == TokKind::Word; })) {
          continue;
        }
        ++depth_en[en->toks[p.tb].begin];
        --depth_en[en->toks[p.te - 1].end];
      }
    }
    if (!zh->empty) {
      for (const Item& item : zh->items) {
        if (!std::any_of(zh->toks.begin() + item.tb, zh->toks.begin() + item.te,
                         [](const Token& t) { return t.kind == TokKind::Han; })) {
          continue;
        }
        ++depth[zh->toks[item.tb].begin];
        --depth[zh->toks[item.te - 1].end];
      }
    }
    std::int32_t open = 0, open_en = 0;
    for (std::size_t i = 0; i < req.text.size(); ++i) {
      open += depth[i];
      open_en += depth_en[i];
      taken[i + 1] = taken[i] + (open > 0 ? 1 : 0);
      worded_en[i + 1] = worded_en[i] + (open_en > 0 ? 1 : 0);
    }
  }
  // The languages each clause is read in: those of its own words (a Chinese word in another clause changes nothing
  // of an English one); a clause of digits and marks alone takes the language of the clause before it that has words,
  // else of the one after.
  thread_local std::vector<std::uint8_t> lang;
  constexpr std::uint8_t kEn = 1, kZh = 2;
  if (zh != nullptr) {
    const std::size_t n = req.clauses.spans.size();
    lang.assign(n, 0);
    for (std::size_t c = 0; c < n; ++c) {
      for (std::size_t i = req.clauses.spans[c].tb; i < req.clauses.spans[c].te; ++i) {
        if (said[i].kind == TokKind::Han) lang[c] |= kZh;
        if (said[i].kind == TokKind::Word && !is_noise_token(said[i])) lang[c] |= kEn;
      }
    }
    std::uint8_t last = 0;
    for (std::size_t c = 0; c < n; ++c) last = lang[c] != 0 ? lang[c] : (lang[c] = last);
    for (std::size_t c = n; c-- > 0;) last = lang[c] != 0 ? lang[c] : (lang[c] = last);
    for (std::uint8_t& l : lang) l = l != 0 ? l : kEn | kZh;
  }
  // What each clause does, as the readings tell it (the words as each reads them: "sat" is a day, not a verb).
  f.roles.assign(req.clauses.spans.size(), ClauseRole{});
  // A clause asks by its mark, or in Chinese by the particle that ends it ("你週日有空嗎\n有啊 中午").
  for (std::size_t c = 0; c < f.roles.size(); ++c) {
    const ClauseSpan& cl = req.clauses.spans[c];
    // "are you free wednesday\nonly first thing": a line that opens as a question asks without its mark.
    const bool asks_en = cl.te > cl.tb + 1 && (req.clauses.after(c) & kBoundLine) != 0 &&
                         word_in(said[cl.tb], {"are", "r", "can", "could", "do", "does", "is", "will", "would", "shall"}) &&
                         word_in(said[cl.tb + 1], {"you", "u", "we", "ya", "it", "he", "she", "they"});
    f.roles[c].asks = (req.clauses.after(c) & kBoundQuestion) != 0 || asks_en ||
                      (cl.te > cl.tb && han_in(said[cl.te - 1], {"吗", "嗎", "麼", "么"}));
  }
  for (std::size_t ri = 0; ri < readings.size(); ++ri) {
    const Reading& r = *readings[ri];
    if (r.empty) continue;
    for (const Piece& rp : r.frames.pieces) {
      const std::uint32_t b = r.toks[rp.rtb].begin, e = r.toks[rp.rte - 1].end;
      const auto word = [](const Token& t) { return t.kind == TokKind::Word; };
      const auto tb = static_cast<std::uint32_t>(token_at_byte(said, b));
      const std::uint32_t clause =
          std::min<std::uint32_t>(req.clauses.of[tb], static_cast<std::uint32_t>(req.clauses.spans.empty() ? 0 : req.clauses.spans.size() - 1));
      if (zh != nullptr) {
        // A time is read in the language of its clause; in a clause of both, the digits and the words of a Chinese
        // phrase are the Chinese reading's.
        if ((lang[clause] & (r.english ? kEn : kZh)) == 0) continue;
        // In a clause of both, a time goes to the language of its own words: English words outside a Chinese phrase
        // are the English reading's ("后天 brunch 10am"), Chinese ones the Chinese reading's, and bare digits go with
        // the words beside them ("the 8.05 train friday 谢谢", "比分3/2 ok").
        if (lang[clause] == (kEn | kZh)) {
          const auto han = [](const Token& t) { return t.kind == TokKind::Han; };
          const bool own_words = r.english ? std::any_of(r.toks.begin() + rp.rtb, r.toks.begin() + rp.rte, word)
                                           : std::any_of(r.toks.begin() + rp.rtb, r.toks.begin() + rp.rte, han);
          const bool english_beside =
              english_words_beside(said, req.clauses.spans[clause], tb, token_at_byte(said, e - 1) + 1);
          if (r.english ? taken[e] != taken[b] || (!own_words && !english_beside)
                        : !own_words && (worded_en[e] - worded_en[b] == e - b || english_beside)) {
            continue;
          }
        }
      }
      Piece& p = f.pieces.emplace_back(rp);
      p.reading = static_cast<std::uint32_t>(ri);
      p.tb = tb;
      p.te = static_cast<std::uint32_t>(token_at_byte(said, e - 1) + 1);
      p.clause = clause;
    }
  }
  // One reading's pieces are in text order already; two readings' are merged.
  const auto before = [](const Piece& x, const Piece& y) { return x.tb != y.tb ? x.tb < y.tb : x.te > y.te; };
  stable_sort_moving_once(f.pieces, before);
  // A time alone is answered as it is told: whether it is told in the past matters when it is weighed against
  // another, or when it is turned down.
  const bool several = f.pieces.size() > 1;
  for (Piece& p : f.pieces) {
    if (several || p.given_up) read_told_past(*readings[p.reading], p);
  }
  // A Chinese time said after another in its clause is read from there on: the other's words (明天, 下周) are no word
  // of its own ("明天 call 9am 周一已经付过钱了" tells Monday as gone by).
  for (std::size_t i = 1; i < f.pieces.size(); ++i) {
    Piece& p = f.pieces[i];
    const Reading& r = *readings[p.reading];
    if (p.past || p.told != 0 || r.english || p.k == kNoItem) continue;
    for (std::size_t j = i; j-- > 0 && j + 4 > i && f.pieces[j].clause == p.clause;) {
      const Piece& q = f.pieces[j];
      if (q.reading != p.reading || q.k == kNoItem || q.rte > p.rtb) continue;
      const Item& it = r.items[r.kept[p.k]];
      if (told_as_past(r.toks, it.tb, it.te, false, static_cast<std::size_t>(-1), q.rte)) {
        p.past = true;
        p.told = 1;
      }
      break;
    }
  }
  // A mark of the past belongs to the time said nearest before it: a Chinese time said earlier in the clause, and not
  // one of a list with that time, is read only up to it ("后天 brunch 10am 昨天下午4点到的", "周五 drinks 8pm 周一已经付过钱了").
  // In English the same holds across a comma: a time told in the clause after it takes its own past ("dinner at 7 on
  // friday, last night was fun").
  for (std::size_t i = 0; i < f.pieces.size(); ++i) {
    Piece& p = f.pieces[i];
    const Reading& r = *readings[p.reading];
    if (!p.past || p.k == kNoItem) continue;
    const std::size_t reach = r.english ? p.clause + 1 : p.clause;
    for (std::size_t j = i + 1; j < f.pieces.size() && j < i + 4 && f.pieces[j].clause <= reach; ++j) {
      const Piece& q = f.pieces[j];
      if (q.reading != p.reading || !q.past || (r.english && q.clause == p.clause)) continue;
      const bool listed = std::any_of(r.toks.begin() + p.rte, r.toks.begin() + std::max(p.rte, q.rtb), [](const Token& t) {
        return han_in(t, {"和", "跟", "与", "與", "或", "及", "、"}) || punct_is(t, "&") || word_in(t, {"and", "or"});
      });
      const Item& it = r.items[r.kept[p.k]];
      if (!listed && !told_as_past(r.toks, it.tb, it.te, r.english, q.rtb)) {
        p.past = false;
        p.told = 0;
      }
      break;
    }
  }
}

}  // namespace

void decide(const Request& req, std::span<Reading* const> readings, std::vector<Answer>& out) {
  out.clear();
  thread_local MessageFrames f;
  message_frames(req, readings, f);
  thread_local std::vector<std::uint8_t> aside, used, told_with_past_day;
  thread_local std::array<std::vector<std::uint32_t>, 2> piece_of;
  thread_local std::vector<std::uint32_t> clause_at, by_clause, asked_memo;
  thread_local std::vector<std::int8_t> reports_memo, event_memo;
  Decider d{req,      readings,  f,         out,          aside,        used,      told_with_past_day,
            piece_of, clause_at, by_clause, reports_memo, asked_memo, event_memo};
  d.aside.assign(f.pieces.size(), 0);
  d.used.assign(f.pieces.size(), 0);
  d.index_clauses();
  for (std::size_t ri = 0; ri < readings.size(); ++ri) d.piece_of[ri].assign(readings[ri]->kept.size(), kNoItem);
  for (std::size_t i = 0; i < f.pieces.size(); ++i) {
    const Piece& p = f.pieces[i];
    if (p.k != kNoItem) d.piece_of[p.reading][p.k] = static_cast<std::uint32_t>(i);
  }
  d.set_aside();
  for (std::size_t ri = 0; ri < readings.size(); ++ri) {
    if (!readings[ri]->empty) d.answer_offer(ri);
  }
  d.complete_change();
  d.join_clocks_named_again();
  d.join_same_time();
  d.join_work_ends();
  d.join_days_and_clocks();
  d.join_parts_to_days();
  d.join_clocks_and_days_said_last();
  d.answer_the_rest();
  // In the order the choice of the longest weighs them: by reading (the language asked for last), then in text order.
  const auto base_begin = [&](const Answer& a) {
    return a.reading == kBaseTokens ? req.said[a.tb].begin : readings[a.reading]->toks[a.tb].begin;
  };
  const auto weighed_before = [&](const Answer& x, const Answer& y) {
    const std::uint32_t rx = x.reading == kBaseTokens ? 0 : x.reading, ry = y.reading == kBaseTokens ? 0 : y.reading;
    return rx != ry ? rx < ry : base_begin(x) < base_begin(y);
  };
  stable_sort_moving_once(out, weighed_before);
}

}  // namespace quorvane::temporal::extract::detail
