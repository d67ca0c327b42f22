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
#include <cstdio>  // DEBUG-ONLY
#include <cstdlib>  // DEBUG-ONLY
#include <string_view>
#include <vector>

#include "temporal/calendar.hpp"
#include "temporal/extract/extract_internal.hpp"

namespace quorvane::temporal::extract::detail {

namespace {

// Words that set a day and a clock apart in one clause ("3pm to friday", "not", "until"): they say two times.
constexpr std::string_view kApartEn[] = {"not",   "no",   "never", "cannot", "cant",   "t",
                                         "then",  "but",  "until", "till",   "before", "after",
                                         "since", "from", "to",    "or",     "except", "instead"};

bool apart_zh(const Token& k) {
  return han_in(k, {"不", "没", "沒", "别", "別", "然", "再", "后", "後", "前", "到", "至", "或", "还", "還", "但", "除",
                    "改"});
}

// The day said for a work day's end, or a day alone (names_a_day_only).
bool day_only(const Value& v) {
  return !v.span && v.single.date && !v.single.clock && !v.single.exact && !v.single.week_of &&
         !v.single.offset_minutes && v.single.date->day_like();
}

struct Decider {
  const ReadingInput& rd;
  const Frames& f;
  std::vector<Answer>& out;
  std::vector<std::uint8_t> aside;  // by piece
  std::vector<std::uint8_t> used;   // by piece: answered as part of a joined time
  std::vector<std::uint8_t> told_with_past_day;  // by piece: a clock told with the day gone by said before it

  const std::vector<Piece>& P() const { return f.pieces; }
  bool en() const { return rd.english; }

  // The point a value names at the reference.
  std::optional<Point> point_of(const Value& v) const {
    const std::optional<Entity> e = to_entity(v, rd.reference, rd.reference_offset_seconds, rd.timezone);
    if (!e) return std::nullopt;
    return e->is_interval ? e->from : e->point;
  }
  bool still_to_come(const Value& v) const {
    const std::optional<Point> p = point_of(v);
    return p && p->local.days >= rd.reference.days;
  }
  std::size_t clause_begin(const Piece& p) const { return f.clauses.spans[p.clause].tb; }
  std::size_t clause_end(const Piece& p) const { return f.clauses.spans[p.clause].te; }

  // A time decided here, read from tokens [tb, te); its bare hours take their half of the day from the words of the
  // plan [eb, ee) (see event_half_of_day).
  void answer(Value v, std::size_t tb, std::size_t te, std::size_t eb, std::size_t ee) {
    settle_half_of_day(v, HourSignals{-1, event_half_of_day(rd.toks, eb, ee, en(), v)});
    Answer a;
    a.value = std::move(v);
    a.tb = static_cast<std::uint32_t>(tb);
    a.te = static_cast<std::uint32_t>(te);
    out.push_back(std::move(a));
  }

  // ---- What is set aside ----

  // Whether piece `i` says a plan: a time not given up, not told as gone by, not the present, no greeting's part of
  // the day; a bare hour only for an alarm.
  bool plans(std::size_t i) const {
    const Piece& p = P()[i];
    if (aside[i] || p.past || told_with_past_day[i] || p.now || f.roles[p.clause].greets) return false;
    return p.k != kNoItem || p.alarm;
  }

  // Set aside: what is given up; and, when something is planned, the times told in passing: the clauses that tell
  // only of times gone by, the present "now", the part of the day of a greeting.
  void set_aside() {
    const std::size_t n = P().size();
    // "这周三我们去吃火锅了，晚上7点", "on Tuesday we went to the zoo at 2pm": a clock after a day told in the past, in
    // its sentence and told with it, is that past day's.
    told_with_past_day.assign(n, 0);
    for (std::size_t c = 1; c < n; ++c) {
      const Piece& cp = P()[c];
      const Piece& dp = P()[c - 1];
      if (cp.k == kNoItem || dp.kind != PieceKind::Day || !dp.past || !clock_for(c - 1, c) || cp.value.span) continue;
      // The clock said in its own clause right after the day's, with nothing else: told with it ("…了，晚上7点",
      // "when's the inspection? yesterday. 10am").
      const bool alone = cp.clause == dp.clause + 1 && cp.tb == clause_begin(cp) && cp.te == clause_end(cp) &&
                         (!f.clauses.sentence_between(dp.clause, cp.clause) || follows(c - 1, c));
      const bool in_sentence =
          !f.clauses.sentence_between(dp.clause, cp.clause) &&
          past_clock_in_clause(rd.toks, dp.tb, dp.te, std::max<std::size_t>(cp.tb, dp.te), cp.te, en());
      told_with_past_day[c] = alone || in_sentence || (en() && dp.clause == cp.clause && this_event_told(rd.toks, dp.tb));
    }
    for (std::size_t i = 0; i < n; ++i) aside[i] = P()[i].given_up || names_day_before(i);
    thread_local std::vector<std::uint8_t> plan_in;  // by clause: whether it says a plan
    plan_in.assign(f.clauses.spans.size(), 0);
    bool plan = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (!plans(i)) continue;
      plan = true;
      plan_in[P()[i].clause] = 1;
    }
    if (plan) {
      for (std::size_t i = 0; i < n; ++i) {
        const Piece& p = P()[i];
        const bool past = p.past || told_with_past_day[i];
        if (p.now || f.roles[p.clause].greets || (past && !plan_in[p.clause] && !reports(p.clause))) aside[i] = true;
      }
    }
    answers_replace_questions();
  }

  // "昨天下午3点开会，周一", "met her yesterday, monday": a weekday said alone in a clause of its own right after a day
  // gone by that falls on it names that day.
  bool names_day_before(std::size_t i) const {
    const Piece& p = P()[i];
    if (i == 0 || p.kind != PieceKind::Day || p.value.single.pod >= 0 ||
        p.value.single.date->kind != DatePart::NextWeekday || p.clause == 0) {
      return false;
    }
    const ClauseSpan& cl = f.clauses.spans[p.clause];
    for (std::size_t t = cl.tb; t < cl.te; ++t) {
      if ((t < p.tb || t >= p.te) && !is_noise_token(rd.toks[t]) &&
          !han_in(rd.toks[t], {"吧", "啊", "呀", "啦", "喇", "嘛", "呢"})) {
        return false;
      }
    }
    const Piece& before = P()[i - 1];
    if (before.clause + 1 != p.clause || !before.past || before.value.span || !before.value.single.date) return false;
    const std::optional<Point> at = point_of(before.value);
    return at && at->local.days < rd.reference.days && weekday_of(at->local.days) == p.value.single.date->a;
  }

  // Whether clause `c` ends in a verb of telling whose words the next clause gives ("他5月12日在会上表示，明年将扩大投资",
  // "the minister said on monday, talks will resume in june"): what it tells is no plan said beside it.
  bool reports(std::size_t c) const {
    if (c + 1 >= f.clauses.spans.size() || (f.clauses.after(c) & kBoundSentenceEnd) != 0) return false;
    const ClauseSpan& cl = f.clauses.spans[c];
    if (en()) {
      for (std::size_t i = cl.tb; i < cl.te; ++i) {
        if (word_in(rd.toks[i], {"said", "says", "announced", "told", "stated", "added", "reported", "wrote"})) return true;
      }
      return false;
    }
    std::string tail;
    for (std::size_t i = cl.te >= cl.tb + 2 ? cl.te - 2 : cl.tb; i < cl.te; ++i) tail += rd.toks[i].norm;
    for (const std::string_view w : {"表示", "指出", "透露", "宣布", "宣佈", "称", "稱", "说", "說"}) {
      if (std::string_view(tail).ends_with(w)) return true;
    }
    return false;
  }

  // Whether clause `c` only turns down what was asked: "can't", "no", "nah sorry", "不行", "没空".
  bool refuses(std::size_t c) const {
    const ClauseSpan& cl = f.clauses.spans[c];
    static constexpr std::string_view kNo[] = {"cant", "cannot", "no", "nah", "nope", "sorry", "busy", "t",
                                               "can", "not", "possible", "unfortunately", "afraid", "i", "m", "im"};
    std::string han;
    bool refusal = false;
    for (std::size_t i = cl.tb; i < cl.te; ++i) {
      const Token& t = rd.toks[i];
      if (t.kind == TokKind::Punct || is_noise_token(t)) continue;
      if (t.kind == TokKind::Han) {
        han += t.norm;
        continue;
      }
      if (t.kind != TokKind::Word || !in(kNo, t.norm)) return false;
      refusal = refusal || word_in(t, {"cant", "cannot", "no", "nah", "nope", "t", "not"});
    }
    if (!han.empty()) {
      for (const std::string_view w : {"不行", "没空", "沒空", "不可以", "唔得", "冇空", "去不了", "不得", "不太行"}) {
        if (han == w) return true;
      }
      return false;
    }
    return refusal;
  }

  // "wed or thurs? thurs", "friday? saturday better", "tmrw? nah thursday 8", "dinner thursday? can't, friday 7pm?":
  // the clauses after a question up to the next one that says a time answer it. An answer that turns it down sets the
  // question's times aside; one that says a day sets aside the question's days, one that says a clock its clocks.
  void answers_replace_questions() {
    const std::vector<Piece>& ps = P();
    const std::size_t n = ps.size();
    for (std::size_t c = 0; c < f.clauses.spans.size(); ++c) {
      if (!f.roles[c].asks) continue;
      bool turned_down = false;
      bool day_said = false, clock_said = false;
      for (std::size_t a = c + 1; a < f.clauses.spans.size() && a <= c + 3; ++a) {
        if (a == c + 1 && refuses(a)) turned_down = true;
        bool timed = false;
        for (std::size_t i = 0; i < n; ++i) {
          // "drinks tomorrow? no, 8 is too late": the no turns down the time given up after it.
          if (ps[i].clause == a && ps[i].given_up) turned_down = false;
          if (ps[i].clause != a || aside[i] || ps[i].past) continue;
          const Value& v = ps[i].value;
          const Single& s = v.span ? (v.from ? *v.from : *v.to) : v.single;
          if (ps[i].k != kNoItem) day_said = day_said || s.date.has_value();
          clock_said = clock_said || s.clock.has_value();
          timed = true;
        }
        if (timed || f.roles[a].asks) break;
      }
      if (!turned_down && !day_said && !clock_said) continue;
      for (std::size_t i = 0; i < n; ++i) {
        if (ps[i].clause != c || aside[i]) continue;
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

  // By kept item, its piece (kNoItem when the passes dropped it).
  std::vector<std::uint32_t> piece_of;
  bool aside_k(std::size_t k) const { return piece_of[k] == kNoItem || aside[piece_of[k]]; }
  void set_aside_k(std::size_t k) {
    if (piece_of[k] != kNoItem) aside[piece_of[k]] = 1;
  }

  // Whether the question [b, q) asks about something gone by: "when was the inspection?", "什么时候到的了？".
  bool question_tells_past(std::size_t b, std::size_t q) const {
    for (std::size_t i = b; i < q; ++i) {
      if (en() ? word_in(rd.toks[i], {"did", "was", "were", "had", "didnt", "happened"})
               : han_in(rd.toks[i], {"了", "过", "過", "咗"})) {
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
  void answer_offer() {
    const bool en = this->en();
    const std::vector<Token>& toks = rd.toks;
    const std::vector<Item>& items = rd.items;
    const std::vector<std::uint32_t>& kept = rd.kept;
    const std::optional<OfferAnswered> o = offer_answered(toks, en);
    if (!o || question_tells_past(o->qb, o->q)) return;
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
    // The week another offer names ("next mon", "下周一"): its day, when the offer's words say a week.
    const auto other_offer_week = [&]() -> std::optional<std::int64_t> {
      for (std::size_t k : offered) {
        const Item& it = items[kept[k]];
        const Value& v = it.value;
        if (v.span || !v.single.date || v.single.date->kind != DatePart::Fixed || v.single.date->grain != Grain::Day) {
          continue;
        }
        for (std::size_t i = it.tb; i < it.te; ++i) {
          if (en ? word_in(toks[i], {"next", "nxt", "this", "last", "week", "wk"})
                 : i < it.tb + 2 && han_in(toks[i], {"下", "这", "這", "本", "上", "今", "呢"})) {
            return v.single.date->day;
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
      const std::optional<std::int64_t> week =
          as.date && as.date->kind == DatePart::NextWeekday && !as.date->today_counts ? other_offer_week() : std::nullopt;
      if (week) {
        Value v = it.value;
        v.single.date = DatePart{DatePart::Fixed, monday_of(*week) + (as.date->a + 6) % 7, Grain::Day};
        if (piece_of[answer] != kNoItem) used[piece_of[answer]] = 1;
        Answer out_a;
        out_a.value = std::move(v);
        out_a.tb = it.tb;
        out_a.te = it.te;
        out.push_back(std::move(out_a));
      }
      return;
    }
    // The day of another offer, for the one that says "next" or names a week.
    // The first day and the grain of another offer that names a day or a period ("fri", "this weekend", "this week").
    const auto other_offer_period = [&]() -> std::optional<Point> {
      for (std::size_t k : offered) {
        const Value& v = items[kept[k]].value;
        if (v.span || !v.single.date || v.single.clock || v.single.exact || v.single.offset_minutes) continue;
        if (const std::optional<Point> p = point_of(v)) {
          return p;
        }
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
      if (s.date->kind == DatePart::NextWeekday && !s.date->today_counts) {
        if (const std::optional<std::int64_t> week = other_offer_week()) {
          s.date = DatePart{DatePart::Fixed, monday_of(*week) + (s.date->a + 6) % 7, Grain::Day};
        }
      }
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
      switch (other->grain) {
        case Grain::Day:
          day = add_days(other->local.days, step);
          break;
        case Grain::Week:
          day = add_days(other->local.days, 7);
          break;
        case Grain::Month:
          day = add_months(other->local.days, 1);
          break;
        case Grain::Year:
          day = add_months(other->local.days, 12);
          break;
        default:
          break;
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
        "about", "abt", "at", "by", "like", "maybe", "s", "'", "pm", "am", "plz", "deffo", "ofc", "please", "yeah"};
    const auto passes = [&](std::size_t i) {
      const Token& t = toks[i];
      if (punct_is(t, ",.!-~@") || is_noise_token(t)) return true;
      if (en) return t.kind == TokKind::Word && in(kAcceptEn, t.norm) && !word_in(t, {"am", "pm"});
      return han_in(t, {"吧", "啦", "喇", "呀", "啊", "咯", "啰", "囉", "嘛", "好", "了", "可", "以", "行", "就", "都",
                        "比", "较", "較", "先", "啲", "d", "喔", "哦"});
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
    if (!clock && en && c < toks.size() && c > te_repeat && toks[c].kind == TokKind::Num && !toks[c].overflow &&
        toks[c].value >= 1 && toks[c].value <= 12 && toks[c].norm[0] != '0' && !bare_number_counts_or_prices_en(toks, c) &&
        !(c + 1 < toks.size() && (punct_is(toks[c + 1], ":.") || word_in(toks[c + 1], {"am", "pm", "a", "p"})))) {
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
    // Turned down in its clause ("sun's no good", "周日不行"): the offer repeated is no answer.
    for (std::size_t i = o->a; i < toks.size() && (i < ce || (i < ce + 6 && !punct_is(toks[i], ",.!?;"))); ++i) {
      if ((toks[i].kind == TokKind::Word && word_in(toks[i], {"not", "no", "never", "cannot", "cant", "t", "nope"})) ||
          han_in(toks[i], {"不", "没", "沒", "别", "別", "唔", "冇"})) {
        if (answer < none) set_aside_k(answer);
        return;
      }
    }
    // Told in the past: "sat, we went at 2".
    if (past_tense_around(toks, o->a, ce, en)) return;
    Value v;
    v.single = s;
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
      settle_half_of_day(v, HourSignals{-1, event_half_of_day(toks, o->qb, ce, en, v)});
    } else {
      v.single.pod = pod;
    }
    const std::optional<Point> p = point_of(v);
    if (!p || p->local.days < rd.reference.days) return;
    if (chosen < none) set_aside_k(chosen);
    for (std::size_t k : offered) set_aside_k(k);
    if (day_from < none) set_aside_k(day_from);
    const std::size_t tb = answer < none ? items[kept[answer]].tb : o->a;
    const std::size_t te = std::max(ce, answer < none ? static_cast<std::size_t>(items[kept[answer]].te) : ce);
    for (const std::size_t k : {answer, clock_pos}) {
      if (k < none && piece_of[k] != kNoItem) used[piece_of[k]] = 1;
    }
    Answer out_a;
    out_a.value = std::move(v);
    out_a.tb = static_cast<std::uint32_t>(tb);
    out_a.te = static_cast<std::uint32_t>(te);
    out.push_back(std::move(out_a));
  }

  // ---- Day and clock ----

  // The clock piece `c` put on the day of piece `d`: its half of the day read with the day's part of the day.
  Single on_day(const Single& clock, const Value& day, std::size_t c_tb) const {
    Single s = clock;
    const Single& dv = day.single;
    s.date = dv.date;
    // "saturday i wake up at 6": a waking hour is in the morning.
    if (en() && waking_before(rd.toks, c_tb) && s.clock && s.clock->ambiguous && s.clock->hour < 12) {
      s.clock->ambiguous = false;
    }
    if (s.clock && dv.pod >= 0 && (s.clock->ambiguous || s.clock->event_hour >= 0)) {
      settle_half_of_day(s, HourSignals{dv.pod, HalfOfDay::None});
    } else if (s.clock && !s.clock->ambiguous && s.clock->hour < 6 && dv.pod >= 0 &&
               static_cast<std::size_t>(dv.pod) < pod_table().size() &&
               pod_table()[static_cast<std::size_t>(dv.pod)].small_hours_next_day) {
      // "今晚凌晨两点": the small hours after the evening named, on the next day.
      s.clock->hour += 24;
    }
    return s;
  }

  Value clock_on_day(const Value& clock, const Value& day, std::size_t c_tb) const {
    Value v = clock;
    if (v.span) {
      if (v.from) v.from = on_day(*v.from, day, c_tb);
      if (v.to) v.to = on_day(*v.to, day, c_tb);
    } else {
      v.single = on_day(v.single, day, c_tb);
    }
    return v;
  }

  // Whether the tokens [a, b) of one clause hold a word that sets a day and a clock apart.
  bool apart_between(std::size_t a, std::size_t b) const {
    for (std::size_t i = a; i < b; ++i) {
      const Token& k = rd.toks[i];
      if (en() ? k.kind == TokKind::Word && in(kApartEn, k.norm) : apart_zh(k)) return true;
    }
    return false;
  }

  // Whether clock piece `c` may take the day of day piece `d`, said before it: in one clause a few words apart, or
  // in a later clause up to the next time said, no sentence between them unless the clock opens its clause (the
  // answer "tomorrow. 10am"), and the day still to come; nothing told in the past over the two.
  bool follows(std::size_t d, std::size_t c) const {
    const Piece& dp = P()[d];
    const Piece& cp = P()[c];
    const std::size_t reach = en() ? 12 : 20;
    const bool overlaps = cp.tb > dp.tb && cp.tb < dp.te && cp.te > dp.te;
    if (cp.tb < dp.te && !overlaps) return false;
    if (dp.clause == cp.clause) return overlaps || cp.tb - dp.te <= reach;
    if (cp.tb - dp.te > 3 * reach) return false;
    // A clause that tells of something done stands between ("dinner tomorrow? we booked the place, 7 works?").
    for (std::size_t k = dp.clause + 1; k < cp.clause; ++k) {
      if (f.roles[k].tells_past) return false;
    }
    // The clock is the writer's own appointment, told after the plan ("free tomorrow? I have a meeting at 3").
    if (own_appointment(clause_begin(cp), cp.tb)) return false;
    // A full stop between them ends the plan ("tomorrow. the dentist is at 3", "you free? tomorrow. 3pm"), unless the
    // day answers a question of when and the clock opens the sentence after it ("when's the party? tmrw. 10am").
    bool full_stop = false;
    for (std::size_t k = dp.clause + 1; k <= cp.clause; ++k) {
      full_stop = full_stop || (f.clauses.spans[k].before & (kBoundSentence | kBoundSemicolon)) != 0;
    }
    if (full_stop) {
      if (!f.roles[dp.clause].asks && !answers_question(dp.clause)) return false;
      for (std::size_t i = clause_begin(cp); i < cp.tb; ++i) {
        const Token& t = rd.toks[i];
        if (!is_noise_token(t) && !(en() ? word_in(t, {"at", "around", "about", "say", "like", "maybe", "from", "by"})
                                         : han_in(t, {"在", "大", "概", "约", "約"}))) {
          return false;
        }
      }
    }
    return true;
  }

  // Whether the words [b, e) before a clock tell an appointment of the writer's own: "I have a meeting", "i've got
  // a call", "we have class".
  bool own_appointment(std::size_t b, std::size_t e) const {
    if (!en()) return false;
    static constexpr std::string_view kAppointments[] = {
        "meeting", "call",  "appointment", "appt", "class",   "lecture", "shift",    "dentist", "doctor",
        "interview", "flight", "train",    "exam", "lesson",  "session", "practice", "training", "work", "meetings"};
    for (std::size_t i = b; i < e; ++i) {
      if (!word_in(rd.toks[i], {"have", "got", "ve", "has"})) continue;
      if (i == b || !word_in(rd.toks[i - 1], {"i", "we", "ive", "weve", "ve", "'", "he", "she"})) continue;
      for (std::size_t k = i + 1; k < e && k <= i + 4; ++k) {
        if (in(kAppointments, rd.toks[k].norm)) return true;
      }
    }
    return false;
  }

  // Whether clause `c` answers the question said right before it: one that asks when ("when's the party? tmrw",
  // "哪天开会？周三") or one about a time ("lunch tomorrow? tomorrow"); not "you free? tomorrow".
  bool answers_question(std::size_t c) const {
    if (c == 0 || (f.clauses.spans[c].before & kBoundQuestion) == 0) return false;
    const ClauseSpan& q = f.clauses.spans[c - 1];
    if (question_tells_past(q.tb, q.te)) return false;
    for (const Piece& p : P()) {
      if (p.clause == c - 1) return true;
    }
    if (en()) {
      for (std::size_t i = q.tb; i < q.te; ++i) {
        const Token& t = rd.toks[i];
        if (word_in(t, {"when", "whens", "wen"})) return true;
        if (word_in(t, {"what", "which", "wat", "wht"}) && i + 1 < q.te && word_in(rd.toks[i + 1], {"day", "date", "time", "days"})) {
          return true;
        }
      }
      return false;
    }
    std::string said;
    for (std::size_t i = q.tb; i < q.te; ++i) said += rd.toks[i].norm;
    for (const std::string_view w : {"什么时候", "啥时候", "什么时间", "哪天", "哪一天", "几号", "几时", "边日", "边一日", "几点",
                                     "周几", "星期几", "礼拜几"}) {
      if (said.find(w) != std::string::npos) return true;
    }
    return false;
  }

  // The clause where the words of the plan that clock piece `c` belongs to begin: the clause of the day it joins, or
  // the question it answers when that is before.
  std::size_t plan_begin(std::size_t d, std::size_t) const { return f.clauses.spans[asked_before(P()[d].clause)].tb; }

  // The clause of the question that clause `c` answers, when one ends right before it and asks of no past deed
  // ("宵夜吃了吗？明天10点开会" answers none); else `c`.
  std::size_t asked_before(std::size_t c) const {
    // Past a clause of the answer that says no time ("drinks monday? can't, Friday, at 9").
    std::size_t a = c;
    if (a > 0 && (f.clauses.spans[a].before & kBoundQuestion) == 0 && (f.clauses.spans[a].before & kBoundComma) != 0 &&
        !holds_piece(a - 1)) {
      --a;
    }
    if (a == 0 || (f.clauses.spans[a].before & kBoundQuestion) == 0 || f.roles[a - 1].tells_past) return c;
    const ClauseSpan& q = f.clauses.spans[a - 1];
    return question_tells_past(q.tb, q.te) ? c : a - 1;
  }

  bool holds_piece(std::size_t c) const {
    for (const Piece& p : P()) {
      if (p.clause == c) return true;
    }
    return false;
  }

  // A time decided from a day and a clock: its bare hour takes its half of the day from the clock's own words, else
  // from the words of the plan [eb, ee) (a meal, drinks, a show... said with the day: "dinner thurs?\n7.20").
  void answer_joined(Value v, std::size_t tb, std::size_t te, std::size_t c_tb, std::size_t c_te, std::size_t eb,
                     std::size_t ee) {
    HalfOfDay h = event_half_of_day(rd.toks, c_tb, c_te, en(), v);
    if (h == HalfOfDay::None) h = half_of_day_in_words(rd.toks, eb, ee, en(), v);
    settle_half_of_day(v, HourSignals{-1, h});
    Answer a;
    a.value = std::move(v);
    a.tb = static_cast<std::uint32_t>(tb);
    a.te = static_cast<std::uint32_t>(te);
    out.push_back(std::move(a));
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

  // Joins each clock with the day it follows.
  void join_days_and_clocks() {
    const std::vector<Piece>& ps = P();
    for (std::size_t c = 0; c < ps.size(); ++c) {
      const Piece& cp = ps[c];
      if (aside[c] || used[c] || (cp.kind != PieceKind::Clock && cp.kind != PieceKind::Whole)) continue;
      // The day it follows: the nearest piece before it that says a day, past the clocks said since (each said for
      // that day, the last one the plan: "hotpot tonight? my shift ends at 6 … say 7:15"; or given up) and a meal
      // or part of the day said alone (the event: "friday's dinner got pushed to 8", "dinner tonight? 7pm").
      std::size_t d = c;
      std::size_t part = ps.size();
      while (d > 0) {
        --d;
        if (ps[d].kind == PieceKind::Part && !aside[d] && !used[d] && part == ps.size() && ps[d].te <= cp.tb) {
          part = d;
          continue;
        }
        if (ps[d].kind == PieceKind::Clock && cp.kind == PieceKind::Clock && ps[d].te <= cp.tb) continue;
        break;
      }
      if (d == c) continue;
      // A day and clock given up for its clock ("can't do 3 tmrw, 4:30 ok?"): the new clock keeps its day.
      if (refused_clock_of_day(d) && cp.kind == PieceKind::Clock && follows(d, c)) {
        Value day;
        day.single.date = ps[d].value.single.date;
        Value v = clock_on_day(cp.value, day, cp.tb);
        answer_joined(std::move(v), ps[d].tb, cp.te, cp.tb, cp.te, plan_begin(d, c), clause_end(cp));
        used[c] = 1;
        continue;
      }
      // The end of a work day said before ("squash tmrw after work? courts are $12 each, i'll book 6:30").
      if (work_end_anchor(d) && cp.kind == PieceKind::Clock && !cp.value.span && follows(d, c) && !cp.past) {
        const Item& work = rd.items[rd.kept[ps[d].k]];
        Value v = work.value;
        Single& at = v.span ? *v.to : v.single;
        clock_on_work_end(rd.toks, work, at, *cp.value.single.clock);
        answer_joined(std::move(v), ps[d].tb, cp.te, cp.tb, cp.te, plan_begin(d, c), clause_end(cp));
        used[c] = used[d] = 1;
        continue;
      }
      if (ps[d].kind != PieceKind::Day || aside[d] || !clock_for(d, c)) continue;
      const Piece& dp = ps[d];
      if (!day_only(dp.value) || !follows(d, c)) continue;
      // A day turned down between the two ("tomorrow doesn't work, 3pm?") was given up already.
      bool turned_down = false;
      for (std::size_t i = dp.te; dp.clause == cp.clause && i < cp.tb && !turned_down; ++i) {
        const Token& t = rd.toks[i];
        turned_down = en() ? word_in(t, {"not", "no", "never", "cannot", "cant", "t"})
                           : han_in(t, {"不", "没", "别"}) && !asks_either_way_zh(rd.toks, i);
      }
      if (turned_down) continue;
      Value v;
      if (small_hours_after_last_night(dp, cp, v)) {
        answer_joined(std::move(v), dp.tb, cp.te, cp.tb, cp.te, dp.tb, cp.te);
        used[d] = used[c] = 1;
        continue;
      }
      // Both told in the past in one clause ("on Tuesday we went to the zoo at 2pm"): the clock on that past day.
      const bool past_in_clause = told_with_past_day[c] != 0 && !f.clauses.sentence_between(dp.clause, cp.clause);
      if (!past_in_clause) {
        if (dp.past || cp.past) continue;
        bool ahead = still_to_come(dp.value);
        // "这周三晚上一起吃饭，7点" said on Friday: the week word keeps the day on this week, and its clock with it.
        if (!ahead && !en() && dp.value.single.date->this_week) {
          const std::optional<Point> p = point_of(dp.value);
          ahead = p && p->local.days + 7 > rd.reference.days;
        }
        if (!ahead || past_tense_around(rd.toks, dp.tb, cp.te, en())) continue;
      }
      Value clock = cp.value;
      if (cp.kind == PieceKind::Whole) clock.single.date.reset();
      v = clock_on_day(clock, dp.value, cp.tb);
      if (part < ps.size()) settle_half_of_day(v, HourSignals{ps[part].value.single.pod, HalfOfDay::None});
      if (past_in_clause && !v.span) {
        const bool weekday = v.single.date && v.single.date->kind == DatePart::NextWeekday;
        if (to_last_occurrence(v, rd.reference.days, false) && weekday) keep_past_clock_not_after(v.single, rd.reference);
      }
      const std::size_t eb = std::min(plan_begin(d, c), static_cast<std::size_t>(part < ps.size() ? ps[part].tb : dp.tb));
      answer_joined(std::move(v), std::min(dp.tb, cp.tb), std::max(dp.te, cp.te), cp.tb, cp.te, eb, clause_end(cp));
      used[d] = used[c] = 1;
      if (part < ps.size()) used[part] = 1;
    }
  }

  // Whether piece `d` is a day and clock set aside for its clock alone, told of no past: its day stands for a clock
  // said after it.
  bool refused_clock_of_day(std::size_t d) const {
    const Piece& p = P()[d];
    const Single& s = p.value.single;
    return p.given_up && !p.past && p.kind == PieceKind::Whole && !p.value.span && s.date && s.clock && !s.exact &&
           s.date->day_like() && still_to_come(p.value);
  }

  // Whether piece `d` is the end of a work day still standing, which a clock said later in its plan replaces.
  bool work_end_anchor(std::size_t d) const {
    const Piece& p = P()[d];
    return !aside[d] && !used[d] && p.k != kNoItem && !p.past &&
           work_end_said(rd.toks, rd.items[rd.kept[p.k]]) != WorkEnd::None;
  }

  // Chinese: "我们昨晚玩到凌晨3点", "琴晚半夜三點": the small hours said after last night in its sentence are the ones
  // after that evening, unless what stands between tells of something said then.
  bool small_hours_after_last_night(const Piece& dp, const Piece& cp, Value& v) const {
    if (en() || cp.value.span || dp.clause != cp.clause || !cp.value.single.clock || cp.value.single.date) return false;
    const ClockPart& c = *cp.value.single.clock;
    const Single& d = dp.value.single;
    if (!(c.pod == 5 || c.pod == 12) || c.ambiguous || c.hour >= 6 || d.pod < 0 ||
        static_cast<std::size_t>(d.pod) >= pod_table().size() ||
        !pod_table()[static_cast<std::size_t>(d.pod)].small_hours_next_day) {
      return false;
    }
    for (std::size_t i = dp.te; i < cp.tb; ++i) {
      if (han_in(rd.toks[i], {"说", "說", "话", "話", "告", "通", "讲", "講", "约", "約", "定", "要", "会", "會"})) {
        return false;
      }
    }
    const std::optional<Point> p = point_of(dp.value);
    if (!p || p->local.days != rd.reference.days - 1) return false;
    v = cp.value;
    v.single.date = d.date;
    v.single.clock->hour += 24;
    small_hours_not_ahead(v.single, rd.reference);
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
      if (aside[c] || used[c] || aside[d] || used[d] || cp.kind != PieceKind::Clock || (cp.k == kNoItem && !cp.alarm) ||
          dp.kind != PieceKind::Day || !day_only(dp.value)) {
        continue;
      }
      if (dp.tb < cp.te || dp.tb - cp.te > (en() ? 12u : 20u) || f.clauses.sentence_between(cp.clause, dp.clause)) {
        continue;
      }
      // "alarm for 7 tomorrow", "set my alarm for 5 on monday": the hour an alarm rings, on the day said after it.
      if (cp.alarm) {
        if (dp.past || !still_to_come(dp.value)) continue;
        Value v = cp.value;
        v.single.date = dp.value.single.date;
        settle_half_of_day(v.single, HourSignals{dp.value.single.pod, HalfOfDay::Waking});
        Answer a;
        a.value = std::move(v);
        a.tb = cp.tb;
        a.te = dp.te;
        out.push_back(std::move(a));
        used[c] = used[d] = 1;
        continue;
      }
      bool apart = false;
      for (std::size_t i = cp.te; i < dp.tb && !apart; ++i) {
        const Token& k = rd.toks[i];
        if (en() && k.kind == TokKind::Word && in(kApartEn, k.norm)) {
          // "to" and "from" before a place name a route ("the 4.10 to bath on sunday").
          apart = !(word_in(k, {"to", "from"}) && i + 1 < dp.tb && rd.toks[i + 1].kind == TokKind::Word &&
                    !word_in(rd.toks[i + 1], {"the", "a", "an", "my", "your", "our", "their", "his", "her", "next",
                                              "this", "last", "every", "each"}));
        } else if (!en() && apart_zh(k)) {
          apart = true;
        }
      }
      if (apart || !closes_sentence_after_day(rd.toks, dp.te) || dp.past || cp.past || !still_to_come(dp.value) ||
          past_tense_around(rd.toks, cp.tb, dp.te, en())) {
        continue;
      }
      Value v = cp.value;
      const auto put = [&](Single& s) {
        s.date = dp.value.single.date;
        settle_half_of_day(s, HourSignals{dp.value.single.pod, HalfOfDay::None});
      };
      if (v.span) {
        if (v.from) put(*v.from);
        if (v.to) put(*v.to);
      } else {
        put(v.single);
      }
      answer(std::move(v), cp.tb, dp.te, clause_begin(cp), clause_end(dp));
      used[c] = used[d] = 1;
    }
  }

  // ---- The end of the work day ----

  // Whether pieces `a` and `b` (in text order) are said together: in one clause, or the second opening the clause
  // after a comma, a few words apart, nothing between them that sets them apart.
  bool said_together(std::size_t a, std::size_t b) const {
    const Piece& x = P()[a];
    const Piece& y = P()[b];
    if (x.clause != y.clause &&
        !(y.clause == x.clause + 1 && f.clauses.spans[y.clause].before == kBoundComma && y.tb == clause_begin(y))) {
      return false;
    }
    if (y.tb < x.te) return y.tb > x.tb;
    return y.tb - x.te <= (en() ? 12u : 20u) && !apart_between(x.te, y.tb);
  }

  // "by EOD 3pm", "after work drinks at 7", "thursday i need it by eod", "Sunday we're grabbing drinks after work, 9
  // good?": the end of a work day, the day said with it in its clause when it names none, and a clock said right
  // after it.
  void join_work_ends() {
    const std::vector<Piece>& ps = P();
    for (std::size_t w = 0; w < ps.size(); ++w) {
      if (aside[w] || used[w] || ps[w].k == kNoItem) continue;
      const Item& work = rd.items[rd.kept[ps[w].k]];
      if (work_end_said(rd.toks, work) == WorkEnd::None) continue;
      std::size_t day = ps.size(), clock = ps.size();
      if (work_end_without_day(rd.toks, work)) {
        for (const std::size_t o : {w - 1, w + 1}) {
          if (o >= ps.size() || aside[o] || used[o] || ps[o].kind != PieceKind::Day || ps[o].value.single.pod >= 0 ||
              ps[o].clause != ps[w].clause || !said_together(std::min(w, o), std::max(w, o))) {
            continue;
          }
          day = o;
          break;
        }
      }
      // The clock right after it, or right before it ("due 4pm COB").
      // A clock alone, or the deadline of one ("by 4pm EOD tomorrow").
      const auto clock_of = [&](std::size_t c) -> const Single* {
        const Value& v = ps[c].value;
        const Single* s = !v.span ? &v.single : (!v.from && v.to) ? &*v.to : nullptr;
        return s != nullptr && s->clock && !s->exact && !s->offset_minutes ? s : nullptr;
      };
      const Single* said = nullptr;
      for (const std::size_t c : {day == w + 1 ? w + 2 : w + 1, day == w - 1 ? w - 2 : w - 1}) {
        if (c >= ps.size() || aside[c] || used[c] || clock_of(c) == nullptr ||
            !said_together(std::min(w, c), std::max(w, c))) {
          continue;
        }
        const bool overlaps = c > w && ps[c].tb < ps[w].te;
        if (!clock_of(c)->date || overlaps) {
          clock = c;
          said = clock_of(c);
          break;
        }
      }
      if (day == ps.size() && clock == ps.size()) continue;
      const std::size_t lo = std::min({w, day < ps.size() ? day : w, clock < ps.size() ? clock : w});
      const std::size_t hi = std::max({w, day < ps.size() ? day : w, clock < ps.size() ? clock : w});
      const bool past = past_tense_around(rd.toks, ps[lo].tb, ps[hi].te, en());
      if (past && ps[lo].clause != ps[hi].clause) continue;
      Value v = work.value;
      Single& at = v.span ? *v.to : v.single;
      if (day < ps.size()) at.date = ps[day].value.single.date;
      if (clock < ps.size()) {
        clock_on_work_end(rd.toks, work, at, *said->clock);
        if (day < ps.size()) at.date = ps[day].value.single.date;
      }
      Value meant;
      meant.single = at;
      const std::optional<Point> p = point_of(meant);
      if (!p || (past ? p->local.days >= rd.reference.days : p->local.days < rd.reference.days)) continue;
      answer(std::move(v), ps[lo].tb, std::max(ps[hi].te, ps[lo].te), clause_begin(ps[lo]), clause_end(ps[hi]));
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
    const Value& fv = fp.value;
    const bool bare = fp.k == kNoItem;
    const bool clock_only = !fv.span && fv.single.clock && !fv.single.date && !fv.single.exact && !fv.single.offset_minutes;
    const bool new_day = day_only(fv);
    const bool new_both = !fv.span && fv.single.date && fv.single.date->day_like() && fv.single.clock &&
                          !fv.single.exact && !fv.single.offset_minutes;
    if (!clock_only && !new_day && !new_both) return;
    // The sentence of the new time, and what else it says: the event's day (or clock, for a new day), and a meal.
    std::size_t other = ps.size(), meal = ps.size();
    for (std::size_t i = 0; i < ps.size(); ++i) {
      if (i == x || aside[i] || used[i] || f.clauses.sentence_between(std::min(ps[i].clause, fp.clause),
                                                                       std::max(ps[i].clause, fp.clause))) {
        continue;
      }
      const Value& v = ps[i].value;
      const bool meal_said = ps[i].kind == PieceKind::Part ||
                             (v.span && !v.single.date && ((v.from && v.from->pod >= 0 && !v.from->date && !v.from->clock) ||
                                                           (v.to && v.to->pod >= 0 && !v.to->date && !v.to->clock)));
      if (!new_both && ps[i].k != kNoItem && (new_day ? ps[i].kind == PieceKind::Clock : day_only(v))) {
        if (other < ps.size()) return;
        other = i;
      } else if (meal_said) {
        if (meal < ps.size()) return;
        meal = i;
      } else if (ps[i].k != kNoItem) {
        return;  // another time in the sentence
      }
    }
    const auto pod_of = [&](std::size_t i) {
      const Value& v = ps[i].value;
      return !v.span ? v.single.pod : v.from ? v.from->pod : v.to ? v.to->pod : -1;
    };
    if (new_day && other == ps.size()) return;
    if (new_both) {
      if (meal == ps.size()) return;
      Value v = fv;
      const std::size_t eb = std::min(fp.tb, ps[meal].tb), ee = std::max(fp.te, ps[meal].te);
      settle_half_of_day(v.single, HourSignals{pod_of(meal), event_half_of_day(rd.toks, eb, ee, en(), v)});
      answer(std::move(v), fp.tb, fp.te, eb, ee);
      used[x] = used[meal] = 1;
      return;
    }
    int day_pod = meal < ps.size() ? pod_of(meal) : -1;
    std::optional<DatePart> date;
    const std::size_t day = new_day ? x : other;
    if (day < ps.size()) {
      if (!still_to_come(ps[day].value)) return;
      date = ps[day].value.single.date;
      if (ps[day].value.single.pod >= 0) day_pod = ps[day].value.single.pod;
    } else if (rd.change.old_day) {
      date = rd.change.old_day;
      if (rd.change.old_day_pod >= 0) day_pod = rd.change.old_day_pod;
    }
    const bool old_day = day >= ps.size() && date.has_value();
    if (!date && !bare && meal == ps.size()) return;  // the clock answers as it is
    Value v = new_day ? ps[other].value : fv;
    v.single.date = date;
    ClockPart& c = *v.single.clock;
    if (!new_day && rd.change.old_hour >= 0 && c.ambiguous && c.pod < 0 && c.event_hour < 0 && v.single.pod < 0) {
      if (const int h = nearest_half(c.hour, rd.change.old_hour); h >= 0) {
        c.hour = h;
        c.ambiguous = false;
      }
    }
    std::size_t eb = old_day ? std::min<std::size_t>(fp.tb, rd.change.old_tb) : fp.tb;
    std::size_t ee = old_day ? std::max<std::size_t>(fp.te, rd.change.old_te) : fp.te;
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
    settle_half_of_day(v.single, HourSignals{day_pod, event_half_of_day(rd.toks, eb, ee, en(), v)});
    answer(std::move(v), tb, te, eb, ee);
    used[x] = 1;
    if (other < ps.size()) used[other] = 1;
    if (meal < ps.size()) used[meal] = 1;
  }

  // ---- What stands ----

  void answer_the_rest() {
    const std::vector<Piece>& ps = P();
    for (std::size_t i = 0; i < ps.size(); ++i) {
      if (aside[i] || used[i]) continue;
      const Piece& p = ps[i];
      // The words of its plan: its clause, and the question it answers.
      const std::size_t cb = f.clauses.spans[asked_before(p.clause)].tb, ce = clause_end(p);
      if (p.k != kNoItem) {
        Answer a;
        a.k = p.k;
        a.tb = p.tb;
        a.te = p.te;
        a.eb = static_cast<std::uint32_t>(std::min<std::size_t>(cb, p.tb));
        a.ee = static_cast<std::uint32_t>(std::max<std::size_t>(ce, p.te));
        out.push_back(std::move(a));
        continue;
      }
      // A bare hour alone: an alarm's waking hour, the new hour of a change, or an hour whose plan names its event
      // ("8 works for drinks").
      Value v = p.value;
      HalfOfDay event = p.alarm ? HalfOfDay::Waking : event_half_of_day(rd.toks, p.tb, p.te, en(), v);
      if (event == HalfOfDay::None && !p.alarm) event = half_of_day_in_words(rd.toks, cb, ce, en(), v);
      const bool evening_event = event == HalfOfDay::Evening || event == HalfOfDay::Night ||
                                 event == HalfOfDay::LateDay || event == HalfOfDay::LateDayEvening ||
                                 event == HalfOfDay::Meal || event == HalfOfDay::FestivalNight;
      if (!p.alarm && !p.fresh && (!evening_event || tells_habit(rd.toks, p.tb, p.te, en()))) continue;
      settle_half_of_day(v.single, HourSignals{-1, event});
      Answer a;
      a.value = std::move(v);
      a.tb = p.tb;
      a.te = p.te;
      out.push_back(std::move(a));
    }
  }
};

}  // namespace

namespace {

// The decision over one reading's frames, its answers appended to `out` in text order.
void decide_reading(const ReadingInput& in, const Frames& frames, std::vector<Answer>& out) {
  thread_local std::vector<Answer> own;
  own.clear();
  Decider d{in, frames, own, {}, {}};
  d.aside.assign(frames.pieces.size(), 0);
  d.used.assign(frames.pieces.size(), 0);
  d.piece_of.assign(in.kept.size(), kNoItem);
  for (std::size_t i = 0; i < frames.pieces.size(); ++i) {
    if (frames.pieces[i].k != kNoItem) d.piece_of[frames.pieces[i].k] = static_cast<std::uint32_t>(i);
  }
  d.set_aside();
  d.answer_offer();
  d.complete_change();
  d.join_work_ends();
  d.join_days_and_clocks();
  d.join_clocks_and_days_said_last();
  d.answer_the_rest();
  std::stable_sort(own.begin(), own.end(), [](const Answer& a, const Answer& b) { return a.tb < b.tb; });
  out.insert(out.end(), own.begin(), own.end());
}

// An answer's bytes, and whether its words hold a Latin word.
struct AnswerBytes {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  bool words = false;
};

AnswerBytes bytes_of(const Reading& r, const Answer& a) {
  AnswerBytes b{r.toks[a.tb].begin, r.toks[a.te - 1].end, false};
  for (std::size_t t = a.tb; t < a.te && !b.words; ++t) b.words = r.toks[t].kind == TokKind::Word;
  return b;
}

// The day or the clock an answer names alone (an item answered as it stands), which a day or clock read in the other
// language beside it may join; null for any other answer.
const Single* part_of(const Reading& r, const Answer& a) {
  if (a.value || a.k == kNoItem) return nullptr;
  const Value& v = r.items[r.kept[a.k]].value;
  if (v.span) return nullptr;
  const Single& s = v.single;
  const bool day_alone = s.date && s.date->day_like() && !s.clock && !s.exact && !s.offset_minutes;
  const bool clock_alone = !s.date && s.clock && !s.exact && !s.offset_minutes;
  return day_alone || clock_alone ? &s : nullptr;
}

// A day read in one language and a clock read in the other ("明天 meeting at 3", "dinner 後日 7pm", "周四 gym 7pm",
// "thursday is my day off, 下午4点 coffee?", "7:30pm 的话 friday 可以吗"): the clock on that day, as one entity over
// both. Neither reading sees the phrase whole: the English words are not the Chinese reading's, nor the Chinese the
// English reading's. The two join as a day and a clock said apart join in one language: side by side with at most
// three words between them and no mark; or, when they are the message's two times, in one sentence with nothing
// between them that turns the day down or starts another time, the day still to come and nothing told in the past
// (a clock said first takes a day that ends its sentence, or that only a word of asking or accepting follows). A
// part of the day said with the day sets the half of the day of a bare hour ("friday night 8点"). `en_index`: the
// English entities kept, by their place in `en`.
// `toks` are the message's tokens; `en` and `zh` the answers of each reading that stand (the English ones that no
// Chinese phrase took up), with their bytes and the day or clock each names alone.
struct LanguageAnswers {
  std::vector<AnswerBytes> spans;
  std::vector<const Single*> parts;
};
std::optional<Answer> join_across_languages(const Request& req, const std::vector<Token>& toks,
                                            const LanguageAnswers& en, const LanguageAnswers& zh) {
  const LocalDateTime& reference = req.reference;
  // The tokens strictly between bytes `a` and `b`: [first, last).
  const auto tokens_between = [&](std::uint32_t a, std::uint32_t b) {
    const auto at = std::lower_bound(toks.begin(), toks.end(), a,
                                     [](const Token& t, std::uint32_t byte) { return t.begin < byte; });
    const auto first = static_cast<std::size_t>(at - toks.begin());
    // Tokens do not overlap: their ends rise with their starts.
    const auto past = std::partition_point(at, toks.end(), [b](const Token& t) { return t.end <= b; });
    const auto last = static_cast<std::size_t>(past - toks.begin());
    return std::pair{first, last};
  };
  // The point right after a short day name that goes on with the phrase is part of the name ("thu. 3pm").
  const auto name_point = [&](std::size_t i) { return point_after_day_goes_on(toks, i); };
  // They are at most three words, with no mark among them.
  const auto close = [&](std::size_t first, std::size_t last) {
    if (last - first > 3) return false;
    for (std::size_t i = first; i < last; ++i) {
      if ((toks[i].kind == TokKind::Punct && !(i == first && name_point(i))) || toks[i].kind == TokKind::Other) {
        return false;
      }
    }
    return true;
  };
  // They stand in one sentence, a clause's length at most, and none of them turns the day down or starts another
  // time ("not", "until", 不, 到).
  const auto one_clause = [&](std::size_t first, std::size_t last) {
    static constexpr std::string_view kApart[] = {"not",   "no",   "never", "cannot", "cant",   "t",
                                                  "then",  "but",  "until", "till",   "before", "after",
                                                  "since", "from", "to",    "or",     "except", "instead"};
    if (last - first > 20) return false;
    for (std::size_t i = first; i < last; ++i) {
      const Token& k = toks[i];
      if ((sentence_mark(k) && !(i == first && name_point(i))) || (k.kind == TokKind::Word && in(kApart, k.norm)) ||
          han_in(k, {"不", "没", "沒", "别", "別", "然", "再", "后", "後", "前", "到", "至", "或", "还", "還", "但", "除",
                     "改"})) {
        return false;
      }
    }
    return true;
  };
  // Every time read in the message lies on the two.
  const auto only_times = [&](const AnswerBytes& a, const AnswerBytes& b) {
    // Each reading gives a time at most twice over the two (a day read in both, a clock read with a word of the
    // other language): more entities than that hold a time elsewhere.
    if (en.spans.size() + zh.spans.size() > 8) return false;
    const auto on = [&](const AnswerBytes& e) {
      return (e.begin < a.end && a.begin < e.end) || (e.begin < b.end && b.begin < e.end);
    };
    for (const AnswerBytes& e : en.spans) {
      if (!on(e)) return false;
    }
    for (const AnswerBytes& z : zh.spans) {
      if (!on(z)) return false;
    }
    return true;
  };
  // The Chinese entities by where they begin and where they end, to find those near an English one.
  // With more times than two in the message only a day and a clock side by side join: the Chinese entities near
  // each English one are found by where they begin and end, so that a long message is read in linear time.
  const bool few = en.spans.size() + zh.spans.size() <= 8;
  std::vector<std::size_t> by_begin;
  for (std::size_t j = 0; j < zh.parts.size(); ++j) {
    if (zh.parts[j] != nullptr) by_begin.push_back(j);
  }
  std::vector<std::size_t> by_end = by_begin;
  std::stable_sort(by_begin.begin(), by_begin.end(),
                   [&](std::size_t x, std::size_t y) { return zh.spans[x].begin < zh.spans[y].begin; });
  std::stable_sort(by_end.begin(), by_end.end(),
                   [&](std::size_t x, std::size_t y) { return zh.spans[x].end < zh.spans[y].end; });
  constexpr std::uint32_t kFar = std::numeric_limits<std::uint32_t>::max();
  std::optional<Answer> best;
  std::size_t best_length = 0;
  std::vector<std::size_t> near;
  for (std::size_t i = 0; i < en.parts.size(); ++i) {
    if (en.parts[i] == nullptr) continue;
    const Single& e = *en.parts[i];
    near.clear();
    if (few) {
      near = by_begin;
    } else {
      // The Chinese entities that begin after it with at most three tokens between, and those that end before it.
      const AnswerBytes& said = en.spans[i];
      const std::size_t after = tokens_between(said.end, said.end).first;
      const std::uint32_t right_to = after + 3 < toks.size() ? toks[after + 3].end : kFar;
      for (auto it = std::partition_point(by_begin.begin(), by_begin.end(),
                                          [&](std::size_t j) { return zh.spans[j].begin < said.end; });
           it != by_begin.end() && zh.spans[*it].begin < right_to; ++it) {
        near.push_back(*it);
      }
      const std::size_t before = tokens_between(0, said.begin).second;
      const std::uint32_t left_from = before >= 4 ? toks[before - 4].begin : 0;
      for (auto it = std::partition_point(by_end.begin(), by_end.end(),
                                          [&](std::size_t j) { return zh.spans[j].end <= left_from; });
           it != by_end.end() && zh.spans[*it].end <= said.begin; ++it) {
        near.push_back(*it);
      }
    }
    std::sort(near.begin(), near.end());
    near.erase(std::unique(near.begin(), near.end()), near.end());
    for (const std::size_t j : near) {
      const Single& z = *zh.parts[j];
      const bool day_zh = z.date && e.clock;  // a Chinese day and an English clock
      const bool day_en = e.date && z.clock;  // an English day and a Chinese clock
      if (!day_zh && !day_en) continue;
      const AnswerBytes& day = day_zh ? zh.spans[j] : en.spans[i];
      const AnswerBytes& clock = day_zh ? en.spans[i] : zh.spans[j];
      const bool day_first = day.end <= clock.begin;
      if (!day_first && clock.end > day.begin) continue;
      const AnswerBytes& a = day_first ? day : clock;
      const AnswerBytes& b = day_first ? clock : day;
      const auto [first, last] = tokens_between(a.end, b.begin);
      if (!close(first, last)) {
        if (!one_clause(first, last) || !only_times(a, b)) continue;
        const auto [day_tb, day_te] = tokens_between(day.begin, day.end);
        if (!day_first && !closes_sentence_after_day(toks, day_te)) continue;
        const auto [tb, te] = tokens_between(a.begin, b.end);
        if (past_tense_around(toks, tb, te, true) || past_tense_around(toks, tb, te, false)) continue;
        Value alone;
        alone.single = day_zh ? z : e;
        const std::optional<Entity> e_alone = to_entity(alone, reference, req.reference_offset_seconds, req.timezone);
        const std::optional<Point> p = !e_alone ? std::nullopt : e_alone->is_interval ? e_alone->from : e_alone->point;
        if (!p || p->local.days < reference.days) continue;
      }
      const Single& d = day_zh ? z : e;
      Single s;
      s.clock = day_zh ? e.clock : z.clock;
      if (d.pod >= 0) settle_half_of_day(s, HourSignals{d.pod, HalfOfDay::None});
      s.date = d.date;
      s.date_first = day_first;
      Value v = single(std::move(s));
      // "Xmas eve 8點": a bare hour on a festival kept in the evening is an evening hour.
      if (on_evening_festival(v)) {
        settle_half_of_day(
            v, HourSignals{-1, on_festival_night_to_midnight(v) ? HalfOfDay::FestivalNight : HalfOfDay::Evening});
      }
      if (!to_entity(v, reference, req.reference_offset_seconds, req.timezone)) continue;
      if (best && b.end - a.begin <= best_length) continue;
      // Its words: the tokens from the first of the two to the last.
      const auto [tb, first_after] = tokens_between(a.begin, a.begin);
      const auto [before_end, te] = tokens_between(0, b.end);
      (void)first_after;
      (void)before_end;
      Answer joined;
      joined.value = std::move(v);
      joined.tb = static_cast<std::uint32_t>(tb);
      joined.te = static_cast<std::uint32_t>(te);
      joined.reading = kBaseTokens;
      best_length = b.end - a.begin;
      best = std::move(joined);
    }
  }
  return best;
}


}  // namespace

void decide(const Request& req, std::span<Reading* const> readings, std::vector<Answer>& out) {
  out.clear();
  for (std::size_t ri = 0; ri < readings.size(); ++ri) {
    Reading& r = *readings[ri];
    if (r.empty) continue;
    const std::size_t from = out.size();
    const ReadingInput in{req.text, r.toks, r.items, r.kept, r.dropped, r.change, r.english,
                          req.reference, req.reference_offset_seconds, req.timezone};
    decide_reading(in, r.frames, out);
    for (std::size_t i = from; i < out.size(); ++i) out[i].reading = static_cast<std::uint32_t>(ri);
    if (std::getenv("QV_DEBUG_FRAMES") != nullptr) {  // DEBUG-ONLY
      const auto& toks = r.toks; const auto& items = r.items; const auto& kept = r.kept; const auto& dropped = r.dropped;  // DEBUG-ONLY
      std::fprintf(stderr, "== %s reading\n", r.english ? "en" : "zh");  // DEBUG-ONLY
      for (std::size_t i = 0; i < toks.size(); ++i) std::fprintf(stderr, "%zu:%s%s ", i, toks[i].norm.c_str(), r.bare[i] ? "(bare)" : "");  // DEBUG-ONLY
      std::fprintf(stderr, "\n");  // DEBUG-ONLY
      for (const ClauseSpan& cl : r.frames.clauses.spans) std::fprintf(stderr, "clause [%u,%u) before=%x\n", cl.tb, cl.te, cl.before);  // DEBUG-ONLY
      for (std::size_t k = 0; k < kept.size(); ++k) { const Item& it = items[kept[k]]; std::fprintf(stderr, "kept %zu [%u,%u) dead=%d dropped=%d date=%d clock=%d pod=%d span=%d\n", k, it.tb, it.te, it.dead, (int)dropped[k], (int)it.value.single.date.has_value(), (int)it.value.single.clock.has_value(), it.value.single.pod, it.value.span); }  // DEBUG-ONLY
      for (const Piece& p : r.frames.pieces) std::fprintf(stderr, "piece k=%d [%u,%u) clause=%u kind=%d given_up=%d fresh=%d past=%d now=%d alarm=%d\n", (int)p.k, p.tb, p.te, p.clause, (int)p.kind, p.given_up, p.fresh, p.past, p.now, p.alarm);  // DEBUG-ONLY
      for (std::size_t i = from; i < out.size(); ++i) std::fprintf(stderr, "answer k=%d [%u,%u) value=%d\n", (int)out[i].k, out[i].tb, out[i].te, (int)out[i].value.has_value());  // DEBUG-ONLY
    }  // DEBUG-ONLY
  }
  if (readings.size() != 2) return;
  // A message read in both languages. English answers on words the Chinese reading took up give way, and so do
  // those of numbers and marks alone ("比分3/2"): the Chinese reading reads the numbers of a Chinese message. Only a
  // Chinese phrase takes up English words: "tmr晚上八点", not "8pm" read alone.
  const std::size_t zh_at = readings[0]->english ? 1 : 0;
  const Reading& zh = *readings[zh_at];
  thread_local std::vector<std::int32_t> depth;
  thread_local std::vector<std::uint32_t> taken;  // taken[i]: how many of the first i bytes lie in a Chinese phrase
  depth.assign(req.text.size() + 1, 0);
  taken.assign(req.text.size() + 1, 0);
  for (const Item& item : zh.items) {
    if (zh.empty || !std::any_of(zh.toks.begin() + item.tb, zh.toks.begin() + item.te,
                                 [](const Token& t) { return t.kind == TokKind::Han; })) {
      continue;
    }
    ++depth[zh.toks[item.tb].begin];
    --depth[zh.toks[item.te - 1].end];
  }
  std::int32_t open = 0;
  for (std::size_t i = 0; i < req.text.size(); ++i) {
    open += depth[i];
    taken[i + 1] = taken[i] + (open > 0 ? 1 : 0);
  }
  LanguageAnswers en_answers, zh_answers;
  std::erase_if(out, [&](const Answer& a) {
    const Reading& r = *readings[a.reading];
    const AnswerBytes b = bytes_of(r, a);
    if (a.reading == zh_at) {
      zh_answers.spans.push_back(b);
      zh_answers.parts.push_back(part_of(r, a));
      return false;
    }
    if (taken[b.end] != taken[b.begin] || !b.words) return true;
    en_answers.spans.push_back(b);
    en_answers.parts.push_back(part_of(r, a));
    return false;
  });
  if (std::optional<Answer> joined = join_across_languages(req, req.said, en_answers, zh_answers)) {
    out.push_back(std::move(*joined));
  }
}

}  // namespace quorvane::temporal::extract::detail
