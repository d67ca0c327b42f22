// Words attached to a phrase. A phrase answers for the whole of what it says: a word that touches a kept
// item and would change its value (a year, a meridiem, minutes, a count or ordinal, a zone, a weekday,
// "of <date>") is either read by a rule, and then lies inside the item, or the item is no answer. Nor is
// the item's neighbour across such a word, so that "the evening of June 2nd" never answers from "June 2nd"
// alone. Words of the sentence around a phrase ("remind me to ... please") are no attachments.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "temporal/extract/internal.hpp"

namespace quorvane::temporal::extract::detail {

bool unknown_word(const Token& t) {
  if (t.id < 0) return true;
  const std::vector<std::uint8_t>& part = compiled().name_part;
  return static_cast<std::size_t>(t.id) < part.size() && part[static_cast<std::size_t>(t.id)];
}

bool in_list(const Compiled& c, int lex, const Token& t) {
  if (lex < 0 || t.id < 0) return false;
  const std::vector<std::uint8_t>& one = c.lexicons[static_cast<std::size_t>(lex)].one_token;
  const auto id = static_cast<std::size_t>(t.id);
  return id < one.size() && (one[id] & (1U << static_cast<unsigned>(t.kind))) != 0;
}

namespace {

bool is_number(const Token& t) { return t.kind == TokKind::Num || is_number_word(t); }
// Digits or a Chinese numeral.
bool numeral(const Token& t) { return t.kind == TokKind::Num || t.zh >= 0; }

// An ordinal at token `k`: a word ("third") or the suffix of a written one ("3rd").
bool ordinal_at(const Compiled& c, const std::vector<Token>& toks, std::size_t k) {
  const Token& t = toks[k];
  if (in_list(c, c.lex_ord, t)) return true;
  return word_in(t, {"st", "nd", "rd", "th"}) && !t.space_before && k > 0 && toks[k - 1].kind == TokKind::Num;
}

// A word that begins an entry of word list `lex` ("christmas" of "christmas eve").
bool starts_list(const Compiled& c, int lex, const Token& t) {
  if (lex < 0 || t.id < 0) return false;
  const std::vector<std::uint8_t>& first = c.lexicons[static_cast<std::size_t>(lex)].first_token;
  const auto id = static_cast<std::size_t>(t.id);
  return id < first.size() && (first[id] & (1U << static_cast<unsigned>(t.kind))) != 0;
}

bool weekday_word(const Compiled& c, const Token& t) { return in_list(c, c.lex_wday, t) || in_list(c, c.lex_wdays, t); }

// A word of a day or a part of one that an event can name ("Sunday", "the night", "the weekend" of the gala).
bool event_day_word(const Compiled& c, const Token& t) {
  return weekday_word(c, t) || in_list(c, c.lex_pod, t) || word_in(t, {"weekend", "weekends"});
}

bool meridiem_at(const std::vector<Token>& toks, std::size_t k) {
  const Token& t = toks[k];
  if (word_in(t, {"am", "pm"})) return true;
  return word_in(t, {"a", "p"}) && k + 2 < toks.size() && punct_is(toks[k + 1], ".") && !toks[k + 1].space_before &&
         word_in(toks[k + 2], {"m"}) && !toks[k + 2].space_before;
}

// A year at token `k`, after an optional comma: four digits that no clock or number goes on from, or words.
bool year_at(const std::vector<Token>& toks, std::size_t k) {
  if (k < toks.size() && punct_is(toks[k], ",")) ++k;
  if (k >= toks.size()) return false;
  const Token& t = toks[k];
  if (t.kind == TokKind::Num) {
    if (t.norm.size() != 4) return false;
    const bool goes_on = k + 1 < toks.size() && !toks[k + 1].space_before && toks[k + 1].kind != TokKind::Word &&
                         !punct_is(toks[k + 1], ",.!?;)");
    return !goes_on;
  }
  return year_in_words(toks, k).has_value();
}

bool connector(const Token& t) { return word_in(t, {"to", "till", "until", "through", "thru", "and", "or"}) || punct_is(t, "-&~"); }

template <typename F>
bool any_single(const Value& v, F f) {
  if (!v.span) return f(v.single);
  return (v.from && f(*v.from)) || (v.to && f(*v.to));
}

// Whether tokens [b, e) say a year (four digits, or in words).
bool says_year(const std::vector<Token>& toks, std::size_t b, std::size_t e) {
  for (std::size_t k = b; k < e; ++k) {
    if (toks[k].kind == TokKind::Num && toks[k].norm.size() == 4) return true;
    if (toks[k].kind == TokKind::Word && year_in_words(toks, k)) return true;
  }
  return false;
}

bool has_date(const Value& v) {
  return any_single(v, [](const Single& s) { return s.date.has_value() || s.exact.has_value(); });
}

}  // namespace

void drop_unread_attachments(const std::vector<Token>& toks, const std::vector<Item>& items,
                             const std::vector<std::uint32_t>& kept, std::vector<std::uint8_t>& dropped) {
  const Compiled& c = compiled();
  const std::size_t n = toks.size();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const Item& item = items[kept[i]];
    if (item.dead) continue;
    const Value& v = item.value;
    const Item* prev = i > 0 ? &items[kept[i - 1]] : nullptr;
    const Item* next = i + 1 < kept.size() ? &items[kept[i + 1]] : nullptr;
    const auto prev_reaches = [&](std::size_t t) { return prev != nullptr && prev->te >= t; };
    const std::size_t b = item.tb, e = item.te;
    bool drop = false, drop_prev = false, drop_next = false;

    // A word that an overlapping item reads is read.
    if (e < n && !(next != nullptr && next->tb <= e)) {
      const Token& nx = toks[e];
      const bool next_across = next != nullptr && next->tb == e + 1;
      if (year_at(toks, e) && !says_year(toks, b, e)) drop = true;
      if (has_clock(v) && (meridiem_at(toks, e) || in_list(c, c.lex_tz, nx))) drop = true;
      // "at three seventy": a number word after an hour said alone.
      if (!v.span && v.single.clock && !v.single.date && v.single.clock->grain == Grain::Hour &&
          v.single.clock->ambiguous && is_number(nx)) {
        drop = true;
      }
      // "the 4-4-2 formation": the number goes on.
      if (toks[e - 1].kind == TokKind::Num && punct_is(nx, "-") && !nx.space_before && e + 1 < n &&
          toks[e + 1].kind == TokKind::Num && !toks[e + 1].space_before) {
        drop = true;
      }
      if (weekday_word(c, nx) && !weekday_names_a_place(toks, e)) drop = true;
      const bool of_date = word_in(nx, {"of"}) && next_across && (next->dead || has_date(next->value));
      if (of_date) drop = drop_next = true;
      // "Sunday of the marathon", "the night of the gala", "the Monday after the launch": the day of an event
      // that no rule reads.
      if (event_day_word(c, toks[e - 1]) && word_in(nx, {"of"}) && !of_date) drop = true;
      if (connector(nx) && next_across && next->dead) drop = true;
    }

    // "the night before the exam", "the Sunday before Easter": a day counted from another that no rule reads.
    // Only after "the": "fell on Wednesday after the report" is that Wednesday.
    if (e < n && e >= 2 && word_in(toks[e], {"before", "after"}) && word_in(toks[e - 2], {"the"}) &&
        event_day_word(c, toks[e - 1])) {
      drop = true;
      drop_next = next != nullptr && next->tb <= e + 1;
    }

    // "Christmas holidays", "Thanksgiving break": a time around the holiday, not its day. The weekend of a
    // holiday ("Labor Day weekend") is answered by the holiday, never by this weekend.
    if (e < n && has_date(v) && !has_clock(v) &&
        (starts_list(c, c.lex_holiday, toks[b]) || (b + 1 < e && starts_list(c, c.lex_holiday, toks[b + 1])))) {
      if (word_in(toks[e], {"week", "holidays", "holiday", "break", "season", "vacation", "period"})) drop = true;
      if (word_in(toks[e], {"weekend", "weekends"}) && next != nullptr && next->tb == e) dropped[i + 1] = true;
    }

    if (b > 0 && !prev_reaches(b)) {
      const Token& pv = toks[b - 1];
      const Token* ppv = b >= 2 ? &toks[b - 2] : nullptr;
      const Token& first = toks[b];
      const bool prev_across = prev != nullptr && prev->te + 1 == b;
      if (is_number(first) && is_number(pv)) drop = true;
      if (is_number(first) && punct_is(pv, "-") && !pv.space_before && !first.space_before && ppv != nullptr &&
          is_number(*ppv)) {
        drop = true;
      }
      if (weekday_word(c, pv) && !weekday_names_a_place(toks, b - 1)) drop = true;
      if (ordinal_at(c, toks, b - 1)) drop = true;
      // "celebrate Coptic Christmas", "Old New Year": a capitalised word that no rule reads, inside a sentence
      // and right before a holiday's name, is part of another day's name. After a determiner it is more often
      // a title's word ("the Company Christmas Party"); the qualifiers that change the day are rows of their own.
      if (pv.kind == TokKind::Word && pv.upper && unknown_word(pv) && first.space_before && ppv != nullptr &&
          !punct_is(*ppv, ".!?;:\"“(") && !word_in(pv, {"happy", "merry", "blessed", "joyous", "joyful"}) &&
          !word_in(*ppv, {"the", "a", "an", "our", "my", "your", "their", "his", "her", "this", "annual"}) &&
          (starts_list(c, c.lex_holiday, first) || starts_list(c, c.lex_holiday_short, first))) {
        drop = true;
      }
      if (word_in(pv, {"of"}) && ppv != nullptr &&
          (in_list(c, c.lex_unit, *ppv) || ordinal_at(c, toks, b - 2) || event_day_word(c, *ppv))) {
        drop = true;
        drop_prev = prev != nullptr && prev->te + 3 >= b;
      }
      if (ppv != nullptr && word_in(pv, {"past", "to", "till", "before", "after"}) && has_clock(v) &&
          (is_number(*ppv) || word_in(*ppv, {"quarter", "half"}) || in_list(c, c.lex_unit, *ppv))) {
        drop = true;
      }
      if (ppv != nullptr && word_in(pv, {"after", "before", "from"}) && in_list(c, c.lex_unit, *ppv)) drop = true;
      if (connector(pv) && prev_across && prev->dead) drop = true;
      // "the 30th of February at 3pm": a clock said for a day that does not exist.
      if (word_in(pv, {"at", "@"}) && prev_across && prev->dead && has_clock(v)) drop = true;
    }
    if (prev != nullptr && prev->dead && prev->te == b && has_clock(v) && word_in(toks[b], {"at", "@"})) drop = true;
    // "Labour Day picnic at noon", "the Diwali dinner at 7", "race day at 7am": a clock said for an event of
    // a day that no rule reads is on that day, not today.
    if (!v.span && !v.single.date && !v.single.exact && v.single.clock) {
      std::size_t k = b;
      while (k > 0 && (word_in(toks[k - 1], {"at", "@"}) || punct_is(toks[k - 1], ","))) --k;
      if (k >= 2 && word_in(toks[k - 1], {"day", "eve", "festival", "fest"}) && toks[k - 2].kind == TokKind::Word &&
          !prev_reaches(k)) {
        drop = true;
      }
      // "Valentine's at 7": a short holiday name that no rule read without its preposition.
      if (before_event_words(toks, k, c.lex_holiday_short) < k && !prev_reaches(k)) drop = true;
      // "the day of the wedding at 3pm": back over a few words to "<day> of|before|after".
      for (std::size_t j = k, words = 0; j >= 2 && words < 5 && !prev_reaches(j); --j, ++words) {
        const Token& w = toks[j - 1];
        if (w.kind != TokKind::Word) break;
        if (word_in(w, {"of", "before", "after"}) &&
            (word_in(toks[j - 2], {"day", "night"}) || weekday_word(c, toks[j - 2]) ||
             in_list(c, c.lex_pod, toks[j - 2]))) {
          drop = true;
          break;
        }
      }
      // The event word may also begin the item ("dinner at 7" is a clock of the dinner hours).
      const bool starts_with_event = in_list(c, c.lex_event, toks[b]);
      const std::size_t events = before_event_words(toks, k, c.lex_event);
      if ((events < k || starts_with_event) && events > 0 && !(prev_reaches(events) && has_date(prev->value))) {
        const Token& name = toks[events - 1];
        const bool inside = events >= 2 && !punct_is(toks[events - 2], ".!?;:\"“(");
        if (word_in(name, {"day", "eve", "night", "festival", "fest"}) ||
            (name.kind == TokKind::Word && name.upper && unknown_word(name) && inside) ||
            before_event_words(toks, events, c.lex_holiday_short) < events) {
          drop = true;
        }
      }
    }

    if (!drop) continue;
    dropped[i] = true;
    // The phrase goes on past the attached word ("at 9 o'clock pm tomorrow"): what it joined is no answer
    // either.
    if (drop_prev || (prev != nullptr && prev->te <= b && prev->te + 2 >= b)) dropped[i - 1] = true;
    if (drop_next || (next != nullptr && next->tb >= e && next->tb <= e + 2)) dropped[i + 1] = true;
  }
}

namespace {

// Words that name a part of a month or year counted by "first", "last" or an ordinal ("the last weekday of").
bool period_part_word(const Compiled& c, const Token& t) {
  return in_list(c, c.lex_unit, t) || weekday_word(c, t) ||
         word_in(t, {"weekend", "weekends", "weekday", "weekdays", "half", "days", "weeks", "months", "workday",
                     "workdays"});
}

// An ordinal, "first", "last" or "final" at token `k`.
bool counts_from_edge(const Compiled& c, const std::vector<Token>& toks, std::size_t k) {
  return ordinal_at(c, toks, k) || word_in(toks[k], {"first", "last", "final"});
}

// Where a part counted from the edge of a period begins, when the tokens right before `link` (the "of" or
// "in" before the period) are an ordinal, "first", "last" or "final", up to two more words, and a word of
// such a part ("the first half", "the last working day"); none otherwise.
std::optional<std::size_t> period_part_before(const Compiled& c, const std::vector<Token>& toks, std::size_t link) {
  if (link == 0 || !period_part_word(c, toks[link - 1])) return std::nullopt;
  for (std::size_t k = link - 1, words = 0; k-- > 0 && words < 3; ++words) {
    if (toks[k].kind != TokKind::Word && toks[k].kind != TokKind::Num) return std::nullopt;
    if (counts_from_edge(c, toks, k)) return k;
  }
  return std::nullopt;
}

// A Chinese part of a month or year counted from its edge after the item ending at `e`: [的] 最后 or 第, a count
// (一, 几, 两, digits), [个], then a day, week, month, quarter, weekend or working day ("的最后一个工作日").
bool zh_period_part_after(const std::vector<Token>& toks, std::size_t e) {
  std::size_t k = e;
  if (k < toks.size() && han_in(toks[k], {"的"})) ++k;
  if (k + 1 < toks.size() && han_in(toks[k], {"最"}) && han_in(toks[k + 1], {"后"})) {
    k += 2;
  } else if (k < toks.size() && han_in(toks[k], {"第"})) {
    ++k;
  } else {
    return false;
  }
  const std::size_t count = k;
  while (k < toks.size() && (numeral(toks[k]) || han_in(toks[k], {"几", "两"}))) ++k;
  if (k == count) return false;
  if (k < toks.size() && han_in(toks[k], {"个"})) ++k;
  if (k >= toks.size()) return false;
  if (han_in(toks[k], {"天", "日", "周", "星", "礼", "月", "季", "旬"})) return true;
  return k + 1 < toks.size() && han_in(toks[k], {"工", "交"}) && han_in(toks[k + 1], {"作", "易"});
}

}  // namespace

void drop_unread_period_parts(const std::vector<Token>& toks, const std::vector<Item>& items,
                              const std::vector<std::uint32_t>& kept, std::vector<std::uint8_t>& dropped, bool english) {
  const Compiled& c = compiled();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const Item& item = items[kept[i]];
    if (item.dead) continue;
    const std::size_t b = item.tb;
    if (!english) {
      if (zh_period_part_after(toks, item.te)) dropped[i] = true;
      continue;
    }
    // "the last two days of the month": an item that counts the unit itself, with the period unread after "of".
    const std::size_t first = word_in(toks[b], {"the"}) && b + 1 < item.te ? b + 1 : b;
    if (item.te < toks.size() && word_in(toks[item.te], {"of"}) && counts_from_edge(c, toks, first) &&
        period_part_word(c, toks[item.te - 1])) {
      dropped[i] = true;
      continue;
    }
    // The "of" or "in" before the period, outside the item or as its first word ("in July").
    std::optional<std::size_t> link;
    if (word_in(toks[b], {"in", "of", "during"}) && item.te > b + 1) {
      link = b;
    } else if (b > 0 && word_in(toks[b - 1], {"of", "in"})) {
      link = b - 1;
    }
    if (!link) continue;
    const auto part = period_part_before(c, toks, *link);
    if (!part) continue;
    dropped[i] = true;
    // "the last week in June": the item that counts the unit is no answer either.
    if (i > 0 && items[kept[i - 1]].te > *part && items[kept[i - 1]].te <= *link) dropped[i - 1] = true;
  }
}

namespace {

// The words that may stand between a phrase and another word of the same run of time words ("Friday,
// the 20th", "Saturday afternoon after 4", "明天 的 ..."). Words that join the ends of a range ("to",
// "until", "至") are no joiners: a range reads its own ends.
bool joiner(const Token& t, bool english) {
  if (punct_is(t, ",")) return true;
  if (english) return word_in(t, {"of", "at", "the", "around", "after", "about"}) || punct_is(t, "@");
  return han_in(t, {"的", "在", "于", "约"});
}

// What a token is, to tell a range ("May 3 - 5", "Mon - Wed") from a dash that only joins ("Fri - 20th").
enum class Kind : std::uint8_t { Other, Number, Weekday, Month };

Kind kind_of(const Compiled& c, const std::vector<Token>& toks, std::size_t k) {
  const Token& t = toks[k];
  if (is_number(t) || ordinal_at(c, toks, k)) return Kind::Number;
  if (weekday_word(c, t)) return Kind::Weekday;
  if (in_list(c, c.lex_month, t)) return Kind::Month;
  return Kind::Other;
}

// Words after which a number labels or scores something rather than telling a time ("room 7", "v 2",
// "rated 4", "top 10").
constexpr std::string_view kLabels[] = {
    // Things numbered.
    "version", "v", "ver", "no", "number", "num", "room", "flight", "gate", "page", "pages", "chapter", "level",
    "grade", "top", "platform", "bus", "route", "line", "table", "seat", "row", "floor", "episode", "ep", "part",
    "step", "item", "ticket", "order", "ext", "extension", "apt", "suite", "highway", "exit", "channel", "rank",
    "ranked", "size", "lane", "block", "building", "unit", "phase", "round", "season", "volume", "vol", "issue", "ward",
    "bed", "pier", "terminal", "track", "day", "week", "session", "lesson", "class", "module", "sprint", "stage", "leg",
    "game", "match", "heat", "test", "exam", "quiz", "task", "ch", "pt", "pg", "p", "gen", "mark", "act", "scene",
    "verse", "flat", "apartment", "bldg", "booth", "stall", "dock", "locker", "cabin",
    // Scores, ratings and results.
    "rated", "rate", "rating", "score", "scored", "scores", "won", "lost", "lose", "win", "beat", "led", "lead",
    "leads", "tied", "ended", "finished",
    // Amounts, ages, prices and changes of a count.
    "aged", "age", "over", "under", "than", "x", "vs", "versus", "only", "just", "about", "approximately", "nearly",
    "almost", "total", "by", "buy", "to", "down", "up", "sold", "bought", "costs", "cost", "paid", "pay", "owe", "owes",
    "worth", "weighs", "weighed",
    // The size of a party: "dinner for 4 at 7pm", "a table for two".
    "for"};

bool labels_number(const Token& t) { return t.kind == TokKind::Word && in(kLabels, t.norm); }

// Words after a number that count or measure something ("3 people", "5 kg", "2 tickets").
bool counts_after(const Compiled& c, const std::vector<Token>& toks, std::size_t k) {
  if (k >= toks.size()) return false;
  const Token& t = toks[k];
  if (t.kind == TokKind::Han) {
    return !han_in(t, {"点", "时", "号", "日", "月", "年", "半", "刻", "分", "前", "后", "左", "开", "见", "的"});
  }
  if (t.kind != TokKind::Word) return punct_is(t, "%$");
  if (in_list(c, c.lex_unit, t)) return true;  // a length of time: "2 hours"
  // "2 for 5 dollars", "3 for $10": a price of so many.
  if (word_in(t, {"for"}) && k + 1 < toks.size() && (toks[k + 1].kind == TokKind::Num || punct_is(toks[k + 1], "$£€"))) {
    return true;
  }
  if (word_in(t, {"people", "persons", "person", "guests", "kg", "kgs", "kilos", "km", "miles", "mile", "lbs", "pounds",
                  "dollars", "dollar", "bucks", "euros", "yuan", "usd", "cents", "percent", "degrees", "mph", "kph",
                  "times", "points", "pts", "each", "per", "apiece", "feet", "ft", "inches", "units", "items", "of",
                  "more", "less", "fewer", "out", "x", "k", "m", "g", "mg", "ml", "l", "cm", "mm", "gb", "mb", "tb",
                  "pcs", "pieces", "copies", "seats", "tables", "rooms", "nights", "adults", "kids", "children",
                  "players", "pax", "servings", "slices", "cups", "bottles", "boxes", "bags", "pages", "goals", "runs",
                  "wins", "games", "laps", "reps", "sets", "stars", "votes", "cases", "deaths", "gifts", "presents", "plans",
                  "singles",
                  // What an ordinal counts: "3rd floor", "2nd place".
                  "floor", "place", "row", "page", "line", "try", "attempt", "round", "lap", "level", "step", "grade",
                  "edition", "chapter", "item", "question", "slide", "seat", "street", "st", "avenue", "ave", "hole",
                  "inning", "shelf", "time", "team", "half", "tier", "stop", "exit", "version", "gen", "generation",
                  "grader", "class", "period", "leg", "stage", "game", "match", "option", "choice", "draft"})) {
    return true;
  }
  // A plural noun that no rule knows ("3 tickets", "2 meetings").
  return unknown_word(t) && t.norm.size() > 2 && t.norm.back() == 's' && !word_in(t, {"is", "was", "has", "does", "this"});
}

// Whether the number at `k` can tell a time: not a quantity, a label, a score, a price or part of a longer
// number (a version, a phone number, a decimal).
bool time_number(const Compiled& c, const std::vector<Token>& toks, std::size_t k, bool english) {
  const std::size_t n = toks.size();
  const Token& t = toks[k];
  if (t.kind == TokKind::Num) {
    if (t.overflow || t.norm.size() > 4) return false;
    // "Saturday at 2 Oxford Street": a house number.
    if (english && ends_in_address(toks, k + 1)) return false;
    // A full-width mark ("。", "，") ends what stands before it: the number after it begins afresh.
    if (k > 0 && !t.space_before && !wide_mark(toks[k - 1])) {
      const Token& p = toks[k - 1];
      if (p.kind == TokKind::Word || p.kind == TokKind::Num || p.kind == TokKind::Other || punct_is(p, "$#.:/,-+")) {
        return false;
      }
    }
    std::size_t j = k + 1;
    if (j < n && !toks[j].space_before) {
      const Token& x = toks[j];
      if (punct_is(x, "%")) return false;
      // "1) eggs 2) bread", "1. buy milk": the label of an item in a list.
      if (punct_is(x, ")") && !(k > 0 && punct_is(toks[k - 1], "("))) return false;
      if (punct_is(x, ".") && j + 1 < n && toks[j + 1].space_before &&
          (toks[j + 1].kind == TokKind::Word || toks[j + 1].kind == TokKind::Han)) {
        return false;  // "1. 买牛奶"
      }
      // "2.10", "555-1234", "1,000", "3:58": a longer number.
      if (x.kind == TokKind::Punct && j + 1 < n && !toks[j + 1].space_before &&
          (toks[j + 1].kind == TokKind::Num || (punct_is_dash(x) && toks[j + 1].kind == TokKind::Word))) {
        return false;
      }
      if (x.kind == TokKind::Word) {
        if (meridiem_at(toks, j)) return true;
        if (!word_in(x, {"st", "nd", "rd", "th"})) return false;  // "5kg", "3x" ...
      }
      if (x.kind == TokKind::Han && english) return false;
    }
    if (j < n && toks[j].kind == TokKind::Num) return false;  // "555 1234": a run of numbers
    if (!english) return j < n && meridiem_at(toks, j);
  } else if (english && is_number_word(t)) {
    if (word_in(t, {"hundred", "thousand", "zero"})) return false;
    // "7-Eleven": the word goes on from something before it.
    if (k >= 2 && !t.space_before && punct_is_dash(toks[k - 1]) && toks[k - 2].kind == TokKind::Num) return false;
    std::size_t j = k + 1;
    // "six-fifteen": the number goes on.
    if (j + 1 < n && punct_is_dash(toks[j]) && !toks[j].space_before && is_number_word(toks[j + 1])) j += 2;
    if (j < n && is_number_word(toks[j])) ++j;
    return !counts_after(c, toks, j) && !(k > 0 && labels_number(toks[k - 1]));
  } else {
    return false;
  }
  std::size_t j = k + 1;
  if (j < n && word_in(toks[j], {"st", "nd", "rd", "th"}) && !toks[j].space_before) ++j;
  // "3 or 4 people", "2-3 kg": what the second number counts.
  if (j + 1 < n && (word_in(toks[j], {"or", "to"}) || punct_is_dash(toks[j])) && is_number(toks[j + 1])) j += 2;
  if (counts_after(c, toks, j)) return false;
  if (k == 0) return true;
  const Token& before = toks[k - 1];
  // "020 7946 0958", "room 7", "$8": a run of numbers, a label, a price.
  if (before.kind == TokKind::Num || labels_number(before) || punct_is(before, "$£€¥#")) return false;
  // "BA 287", "Route 66": a code or name that no rule knows.
  if (before.kind == TokKind::Word && before.upper && unknown_word(before)) return false;
  // "flight ua 857": a short code in any case after the word that labels it.
  return !(k > 1 && before.kind == TokKind::Word && unknown_word(before) && before.norm.size() <= 3 &&
           labels_number(toks[k - 2]));
}

// A capitalised month word that names a person: the subject of a verb of speech or action ("May said",
// "April will send the deck"), with no day number after it.
constexpr std::string_view kPersonVerbs[] = {
    "said",      "says",     "told",      "tells",   "asked",  "asks",   "wrote",   "writes",  "sent",      "sends",
    "called",    "calls",    "thinks",    "thought", "wants",  "wanted", "replied", "replies", "agreed",    "agrees",
    "mentioned", "mentions", "emailed",   "texted",  "added",  "adds",   "noted",   "notes",   "explained", "explains",
    "shared",    "shares",   "needs",     "needed",  "knows",  "knew",   "likes",   "liked",   "loves",     "loved",
    "went",      "goes",     "came",      "comes",   "does",   "did",    "made",    "makes",   "got",       "gets",
    "took",      "takes",    "left",      "leaves",  "joined", "joins",  "brought", "brings",  "gave",      "gives",
    "suggested", "suggests", "confirmed", "confirms"};
// Verbs that say what is to come: with a month word before them a person only when no "be" follows ("April
// will send the deck", not "April will be busy").
constexpr std::string_view kPersonModals[] = {"will", "would", "can", "could", "should", "might", "must", "may"};

}  // namespace

bool month_as_person(const std::vector<Token>& toks, std::size_t k) {
  const Compiled& c = compiled();
  // Lower case too where a sentence begins, as messages are often typed ("april said she'd call").
  if (k >= toks.size() || !in_list(c, c.lex_month, toks[k])) return false;
  if (!toks[k].upper && k > 0 && toks[k - 1].kind != TokKind::Punct) return false;
  if (k + 1 >= toks.size()) return false;
  const Token& next = toks[k + 1];
  if (next.kind != TokKind::Word) return false;
  if (in(kPersonVerbs, next.norm)) return true;
  return in(kPersonModals, next.norm) && k + 2 < toks.size() && toks[k + 2].kind == TokKind::Word &&
         !word_in(toks[k + 2], {"be", "have", "not"});
}

// Chinese words beside an item that change its value and that no item reads:
// - a numeral just before a count or hour that starts at the next numeral: "两三天后", "一两个小时后", "七八月份"
//   say a span of two numbers, not the second one; so do 几 beside a numeral ("十几天后");
// - an ordinal counter before a weekday: "第二个周一", "最后一个周五" with no period named (the same phrases
//   written with 星期 are unmatched too);
// - an ordinal or "最后" after a period: "上个月最后一个工作日", "下个月第三个工作日";
// - a day number after "月初": "下个月初三" is a day, not the start of the month; a month word no rule reads
//   before a day ("元月一日"); "这个时候" after a day no rule joins it to ("三天后的这个时候");
// - "一时" ("一时半会儿") alone is "for a moment", not one o'clock;
// - a name that begins with a time word.
namespace {

// "2027, next Friday", "2027年，下周五": a year and a comma said before a date that names no year; the date
// alone would drop the year. The year is four digits ("2027,"), or said with 年 ("2027年，", "二〇二七年，").
bool year_and_comma_before(const Compiled& c, const std::vector<Token>& toks, const Item& item, bool english) {
  const std::size_t b = item.tb;
  if (b < 2 || !punct_is(toks[b - 1], ",")) return false;
  std::size_t j = b - 2;
  const bool nian = han_in(toks[j], {"年"});
  // The words of the item are read only when a year can stand before the comma.
  if (!nian && (toks[j].kind != TokKind::Num || toks[j].norm.size() != 4)) return false;
  if (!has_date(item.value) || says_year(toks, b, item.te)) return false;
  if (nian) {
    if (j == 0) return false;
    --j;
    if (toks[j].zh >= 0 && j >= 3 && toks[j - 1].zh >= 0 && toks[j - 2].zh >= 0 && toks[j - 3].zh >= 0) return true;
  }
  const Token& t = toks[j];
  // Bare digits only in English text, where they may still label something ("room 1215, tomorrow").
  return t.kind == TokKind::Num && t.norm.size() == 4 && t.value >= 1000 && t.value <= 2999 &&
         (nian || (english && time_number(c, toks, j, true)));
}

// "12.20下午3点", "3.1 上午10点", "12-20 at 3pm": a month and day joined by a point, dash or slash that ends
// at `k`, which no rule read. A clock after it belongs to that day, so the clock alone would answer on the
// wrong one.
bool month_day_pair_ending_at(const std::vector<Token>& toks, std::size_t k) {
  if (k < 2) return false;
  const Token& day = toks[k];
  const Token& mark = toks[k - 1];
  const Token& month = toks[k - 2];
  if (day.kind != TokKind::Num || month.kind != TokKind::Num || day.space_before || mark.space_before) return false;
  if ((!punct_is(mark, "./") && !punct_is_dash(mark)) || wide_mark(mark)) return false;
  if (day.overflow || month.overflow || day.norm.size() > 2 || month.norm.size() > 2) return false;
  // A longer run ("1.2.3", "555-12-20") is a version or a number, not a date.
  if (k >= 3 && !month.space_before && toks[k - 3].kind != TokKind::Han && !wide_mark(toks[k - 3])) return false;
  return month.value >= 1 && month.value <= 12 && day.value >= 1 && day.value <= 31;
}

bool unread_han_beside(const std::vector<Token>& toks, const Item& item, const std::vector<std::uint8_t>& read) {
  const std::size_t n = toks.size(), b = item.tb, e = item.te;
  const Token& first = toks[b];
  // A word set apart by a space ("还剩1个 8月8号") is no part of the date's own word.
  if (b > 0 && !read[b - 1] && !first.space_before) {
    const Token& before = toks[b - 1];
    if (before.zh >= 1 && before.zh <= 9 && first.zh == before.zh + 1) return true;
    // "十几天后", "二十几分钟后", "几十天后": a rough count.
    if ((numeral(before) && han_in(first, {"几"})) || (han_in(before, {"几"}) && first.zh >= 0)) return true;
    // "迪拜标准时间下午三点", "大西洋时区下午三点": a zone no list names before a clock.
    if (has_clock(item.value) && b > 2 && han_in(before, {"间", "区"}) && han_in(toks[b - 2], {"时"}) &&
        han_in(toks[b - 3], {"准", "部", "洋", "令"})) {
      return true;
    }
    // "初五晚上": a lunar day no rule reads before a part of the day; "南方小年": the southern date.
    if (b > 1 && before.zh >= 0 && han_in(toks[b - 2], {"初"})) return true;
    if (b > 1 && han_in(before, {"方"}) && han_in(toks[b - 2], {"南"})) return true;
    // "元月一日": a month word no rule reads before the day.
    if (han_in(before, {"月"}) && first.zh >= 0) return true;
    // "上半夜", "下半夜": a half of the night, not midnight.
    if (han_in(before, {"上", "下"}) && han_in(first, {"半"})) return true;
    // "月复一月": an idiom of time passing.
    if (han_in(before, {"复"})) return true;
    if (han_in(before, {"个"}) && b > 1 && !read[b - 2] && numeral(toks[b - 2])) return true;
  }
  if (e < n && !read[e] && !toks[e].space_before) {
    const Token& after = toks[e];
    if (han_in(after, {"最"}) && e + 1 < n && han_in(toks[e + 1], {"后", "末"})) return true;
    if (han_in(after, {"第"}) && han_in(toks[e - 1], {"月", "年", "周", "度", "期", "拜"})) {
      std::size_t k = e + 1;
      while (k < n && numeral(toks[k])) ++k;
      if (k > e + 1 && k < n && han_in(toks[k], {"个", "周", "天", "日", "季", "星", "礼", "工", "月", "旬"})) return true;
    }
    if (han_in(toks[e - 1], {"初"}) && numeral(after)) return true;
    // "本月倒数第二天", "本月倒数三天": counted from the end, which no rule reads ("12点倒数" is a countdown at that
    // hour).
    if (han_in(after, {"倒"}) && e + 2 < n && han_in(toks[e + 1], {"数", "數"}) &&
        (han_in(toks[e + 2], {"第"}) || numeral(toks[e + 2]))) {
      return true;
    }
    // "今年下旬": a third of a month after something no rule reads it with.
    if (han_in(after, {"上", "中", "下"}) && e + 1 < n && (han_in(toks[e + 1], {"旬"}) ||
        (e + 2 < n && han_in(toks[e + 1], {"中", "下"}) && han_in(toks[e + 2], {"旬"})))) {
      return true;
    }
    // Names that begin with a time word: "星期日记" (a diary, where "星期日记得" is Sunday), "今日头条",
    // "十一点钟方向" (a direction).
    if (han_in(toks[e - 1], {"日", "天"}) && han_in(after, {"记"}) && !(e + 1 < n && han_in(toks[e + 1], {"得", "住"}))) {
      return true;
    }
    if (e == b + 2 && han_in(first, {"今"}) && han_in(toks[e - 1], {"日"}) && han_in(after, {"头"})) return true;
    if (han_in(toks[e - 1], {"钟", "点"}) && han_in(after, {"方"}) && e + 1 < n && han_in(toks[e + 1], {"向"})) return true;
  }
  // "三天后的这个时候", "下周五此时": the clock of now on that day, which no rule reads with it.
  const std::size_t k = e < n && han_in(toks[e], {"的"}) ? e + 1 : e;
  if (k + 1 < n && han_in(toks[k], {"此"}) && han_in(toks[k + 1], {"时"})) return true;
  if (k + 2 < n && han_in(toks[k], {"这"}) &&
      ((han_in(toks[k + 1], {"个"}) && han_in(toks[k + 2], {"时"})) || (han_in(toks[k + 1], {"时"}) && han_in(toks[k + 2], {"候"})))) {
    return true;
  }
  // "一时", "一时半会儿".
  return (e == b + 2 || (e == b + 3 && han_in(toks[b + 2], {"半"}))) && first.zh == 1 && han_in(toks[b + 1], {"时"}) &&
         !(b > 0 && read[b - 1]);
}

}  // namespace

void drop_unread_time_words(const std::vector<Token>& toks, const std::vector<Item>& items,
                            const std::vector<std::uint32_t>& kept, std::vector<std::uint8_t>& dropped, bool english,
                            const std::vector<std::uint8_t>& read_elsewhere, const std::vector<std::uint8_t>& no_range_words) {
  const Compiled& c = compiled();
  const std::size_t n = toks.size();
  // Tokens that some kept item reads, and those of phrases that name no time ("at 845", "February 30"): such
  // a phrase in the same run makes the item no answer too.
  // By token, kept per thread: every reading asks this of its items.
  thread_local std::vector<std::uint8_t> read;
  thread_local std::vector<std::uint8_t> dead;
  if (read_elsewhere.size() == n) {
    read = read_elsewhere;
  } else {
    read.assign(n, false);
  }
  dead.assign(n, false);
  for (std::uint32_t idx : kept) {
    const Item& it = items[idx];
    std::fill(read.begin() + it.tb, read.begin() + it.te, true);
    if (it.dead) std::fill(dead.begin() + it.tb, dead.begin() + it.te, true);
  }
  // Whether the token at `k`, reached from an item across joiners, tells a time. `after`: it follows the item.
  const auto time_word = [&](std::size_t k, bool after, const Value& v) {
    const Token& t = toks[k];
    if (is_number(t)) {
      // "one" before a day is as often a pronoun ("I'll take one tomorrow"), and after a clock it is one ("the thursday
      // 6pm one").
      if ((!after || has_clock(v)) && word_in(t, {"one"})) return false;
      return time_number(c, toks, k, english);
    }
    // In Chinese text a Latin meridiem tells a time only after its hour ("2pm"); "PM" alone is as often a
    // person ("明天 PM 会来").
    if (meridiem_at(toks, k)) return english || (k > 0 && toks[k - 1].kind == TokKind::Num && !toks[k].space_before);
    // "next friday 晚上7点": an English day phrase the English reading reads, and joins with the clock.
    if (!english && t.kind == TokKind::Word && latin_day_words_of_english_phrase(toks, k, k + 1)) return false;
    // A word that names the day and that no rule read with the phrase: a word shaped like a weekday ("Thrsdy at
    // 3pm", "Tewsday下午3点"), or in Chinese text an English day word ("Friday下午3点"). The phrase alone would
    // answer on the wrong day.
    if (looks_like_day_word(t)) return true;
    if (!english) return weekday_word(c, t) || word_in(t, {"tomorrow", "today", "tonight", "yesterday", "tonite"});
    // "moved to 4/9, first pitch 6:30", "friday, first game 8am": an ordinal before a noun counts that thing, not the
    // day.
    if (after && in_list(c, c.lex_ord, t)) {
      const Token* noun = k + 1 < n && toks[k + 1].kind == TokKind::Word ? &toks[k + 1] : nullptr;
      return !word_in(t, {"second"}) &&
             !(noun != nullptr && (unknown_word(*noun) || names_an_event(toks, k + 1)) &&
               !in_list(c, c.lex_month, *noun) && !weekday_word(c, *noun));
    }
    // "at Ruby Tuesday last night": a weekday in the name of a place tells no time.
    if (weekday_word(c, t)) return !weekday_names_a_place(toks, k);
    if (in_list(c, c.lex_month_safe, t) || (t.upper && in_list(c, c.lex_month, t))) {
      // "May I ask": the verb.
      if (word_in(t, {"may"}) && k + 1 < n && word_in(toks[k + 1], {"i", "we", "you", "he", "she", "they"})) {
        return false;
      }
      return !month_as_person(toks, k);
    }
    // "noon at Central": a zone's name said as a word after "at" is a place (its letters, "at 5 EST", are a zone).
    if (t.upper && k > 0 && word_in(toks[k - 1], {"at"}) && t.norm.size() > 4 && in_list(c, c.lex_tz, t)) return false;
    // "at 5 at Mt Pleasant", "MT Everest": a zone's letters before a capitalised name are the start of that name.
    if (t.upper && in_list(c, c.lex_tz, t)) {
      std::size_t j = k + 1;
      if (j < n && punct_is(toks[j], ".") && !toks[j].space_before) ++j;
      if (j < n && toks[j].kind == TokKind::Word && toks[j].upper && !in_list(c, c.lex_tz, toks[j])) return false;
      return has_clock(v);
    }
    return false;
  };
  // A dash that joins two things of one kind ("May 3 - 5", "Mon - Wed", "9am - 11") makes a range, which
  // is read (or not) as a range; other dashes only join ("Fri - 20th").
  const auto dash_joins = [&](std::size_t near, std::size_t far, const Value& v) {
    if (has_clock(v) || v.span) return false;
    const Kind a = kind_of(c, toks, near), b = kind_of(c, toks, far);
    return a != b && a != Kind::Other && b != Kind::Other;
  };
  constexpr std::size_t kReach = 4;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const Item& item = items[kept[i]];
    if (item.dead || dropped[i]) continue;
    const Value& v = item.value;
    bool drop = false;
    // "from six-thirty to eight tomorrow" with the end unread: the start alone is no answer.
    if (word_in(toks[item.tb], {"from"}) && item.te + 1 < n &&
        word_in(toks[item.te], {"to", "till", "until", "through"}) && !read[item.te + 1] &&
        kind_of(c, toks, item.te + 1) != Kind::Other) {
      drop = true;
      // Nor what the end was said with ("tomorrow").
      if (i + 1 < kept.size() && items[kept[i + 1]].tb <= item.te + 3) dropped[i + 1] = true;
    }
    // After the item.
    for (std::size_t k = item.te, steps = 0; k < n && steps <= kReach; ++k, ++steps) {
      if (read[k]) {
        drop = drop || dead[k];
        break;
      }
      if (joiner(toks[k], english)) continue;
      // "noon-ish wed": the suffix only softens the clock; what follows it still belongs to it.
      if (punct_is_dash(toks[k]) && k + 1 < n && !toks[k + 1].space_before && word_in(toks[k + 1], {"ish"})) {
        ++k;
        continue;
      }
      if (punct_is_dash(toks[k])) {
        if (k + 1 < n && dash_joins(item.te - 1, k + 1, v)) continue;
        break;
      }
      // "opens at 9 on Sundays": a clock of a day that recurs, which no rule reads; not today's clock.
      if (english && word_in(toks[k], {"on"}) && k + 1 < n && in_list(c, c.lex_wdays, toks[k + 1])) {
        drop = true;
        break;
      }
      // "monday 9 still stands", "friday 6, 8pm same day": a bare hour said right after a weekday is that day's hour,
      // which the reading of bare hours joins to it.
      const bool weekday_hour = english && k == item.te && toks[k].kind == TokKind::Num && !toks[k].overflow &&
                                toks[k].value >= 1 && toks[k].value <= 12 && toks[k].space_before && !v.span &&
                                v.single.date && v.single.date->kind == DatePart::NextWeekday && !v.single.clock &&
                                !(k + 1 < n && (word_in(toks[k + 1], {"to", "till", "til", "until", "and", "or"}) ||
                                                punct_is(toks[k + 1], "-/:.")));
      drop = drop || (!weekday_hour && time_word(k, true, v));
      break;
    }
    // Before it, unless the item opens with a word that starts a phrase of its own ("I need 2 by tomorrow").
    static constexpr std::string_view kOpeners[] = {"by",   "until",  "till",   "before", "since",  "from",    "in",
                                                    "on",   "during", "within", "for",    "over",   "through", "next",
                                                    "last", "this",   "every",  "each",   "between"};
    const bool opens =
        toks[item.tb].kind == TokKind::Word && in_long_list(kOpeners, std::size(kOpeners), toks[item.tb].norm);
    if (year_and_comma_before(c, toks, item, english)) drop = true;
    // A year before it still belongs to it ("2027 in April").
    if (opens && item.tb > 0 && toks[item.tb - 1].kind == TokKind::Num && toks[item.tb - 1].norm.size() == 4 &&
        toks[item.tb - 1].value >= 1900 && toks[item.tb - 1].value <= 2099 &&
        time_number(c, toks, item.tb - 1, english)) {
      drop = true;
    }
    for (std::size_t k = item.tb, steps = 0; !opens && k-- > 0 && steps <= kReach; ++steps) {
      if (read[k]) {
        drop = drop || dead[k];
        break;
      }
      if (joiner(toks[k], english)) {
        // "First, tomorrow ...": a comma ends a run said before the phrase.
        if (punct_is(toks[k], ",")) break;
        continue;
      }
      if (punct_is_dash(toks[k])) {
        if (k > 0 && dash_joins(item.tb, k - 1, v)) continue;
        break;
      }
      if (has_clock(v) && !has_date(v) && month_day_pair_ending_at(toks, k)) drop = true;
      drop = drop || time_word(k, false, v);
      break;
    }
    if (!english) drop = drop || unread_han_beside(toks, item, read);
    // "from six-thirty to eight tomorrow" read as two items: the end of a range that no rule read as a whole
    // is no answer, nor is its start.
    if (i > 0 && !items[kept[i - 1]].dead && items[kept[i - 1]].te == item.tb &&
        word_in(toks[item.tb], {"to", "till", "until", "through", "thru"}) &&
        !(item.tb < no_range_words.size() && no_range_words[item.tb])) {
      drop = true;
      dropped[i - 1] = true;
    }
    // "9 Oct 29": two dates that share their month word, each with its own day, read the phrase two ways;
    // neither is its answer.
    const auto month_day = [](const Value& x) -> const DatePart* {
      return !x.span && x.single.date && x.single.date->kind == DatePart::NextMonthDay ? &*x.single.date : nullptr;
    };
    if (i + 1 < kept.size() && !items[kept[i + 1]].dead && items[kept[i + 1]].tb < item.te && month_day(v) &&
        month_day(items[kept[i + 1]].value) && month_day(v)->b != month_day(items[kept[i + 1]].value)->b) {
      drop = true;
      dropped[i + 1] = true;
    }
    if (!drop) continue;
    dropped[i] = true;
    // The items of the same run ("Dinner tonight 7 or 8"): the phrase as a whole has no answer. A comma ends the run
    // (what stands past it is read in its own clause: "we're 6 now, dinner on friday") unless a year stands before it,
    // which qualifies the date after it ("2027年，下周五").
    const auto joined = [&](std::size_t from, std::size_t to) {
      const Value& first = items[kept[from == item.te ? i : i - 1]].value;
      const bool year = !first.span && first.single.date && !first.single.clock && first.single.date->grain == Grain::Year;
      for (std::size_t k = from; k < to; ++k) {
        if (!joiner(toks[k], english) || (punct_is(toks[k], ",") && !year)) return false;
      }
      return to >= from && to - from <= kReach;
    };
    // A moment read whole ("now", "in 20 mins") completes no item beside it: its own words leave them standing ("rent
    // is 9 now dinner on friday").
    if (!v.span && v.single.exact) continue;
    if (i > 0 && items[kept[i - 1]].te <= item.tb && joined(items[kept[i - 1]].te, item.tb)) dropped[i - 1] = true;
    if (i + 1 < kept.size() && items[kept[i + 1]].tb >= item.te && joined(item.te, items[kept[i + 1]].tb)) {
      dropped[i + 1] = true;
    }
  }
}

// The end of a range said after a start that no item joined to it ("3rd to Friday", "Jun - Aug 2027",
// "13至15日"): the start is what the phrase answers from, so the end alone is no answer. The start is an
// item that ends at the range word, or a word of time that no item reads: a number, an ordinal, a month or
// weekday name, a meridiem or a zone. "and" joins a range only after "between".
void drop_range_ends(const std::vector<Token>& toks, const std::vector<Item>& items,
                     const std::vector<std::uint32_t>& kept, std::vector<std::uint8_t>& dropped, bool english,
                     const std::vector<std::uint8_t>& no_range_words) {
  const Compiled& c = compiled();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const Item& item = items[kept[i]];
    // The item may begin with the range word ("until Friday").
    std::size_t b = item.tb;
    if (word_in(toks[b], {"to", "till", "until", "through", "thru"}) || han_in(toks[b], {"到", "至"})) ++b;
    if (b < 2) continue;
    // "明天或后天", "周三或者周四", "三点还是四点": either answers from the first.
    std::size_t li = b - 1;
    if (!english && li > 1 && ((han_in(toks[li], {"者"}) && han_in(toks[li - 1], {"或"})) ||
                               (han_in(toks[li], {"是"}) && han_in(toks[li - 1], {"还"})))) {
      --li;
    }
    if (li < no_range_words.size() && no_range_words[li]) continue;
    const Token& link = toks[li];
    const Token& start = toks[li - 1];
    const Item* prev = i > 0 ? &items[kept[i - 1]] : nullptr;
    // An item that begins inside a range before it ("Mon-Fri 9am-5pm") reads that range's end as its start.
    // Not one that begins inside a meal's day said with "after" or "before" ("after dinner tomorrow at 9"): its clock
    // is the time meant, on the meal's day.
    // Nor one that goes on past the end of the work day with a clock ("by COB Monday at 4pm").
    if (prev != nullptr && prev->te > item.tb && prev->tb < item.tb && prev->value.span &&
        !((meal_day_of_one_ended_span(prev->value) || work_end_said(toks, *prev) != WorkEnd::None) && english &&
          item.te > prev->te && !item.value.span && item.value.single.clock)) {
      dropped[i] = true;
      continue;
    }
    if (prev != nullptr && prev->te >= b) continue;
    bool range_word = false;
    if (english) {
      range_word = word_in(link, {"to", "till", "until", "through", "thru"}) || punct_is(link, "-~") ||
                   (punct_is(link, "/") && start.kind == TokKind::Word);  // "Tue/Wed next week"
      if (word_in(link, {"and"})) {
        for (std::size_t k = b - 2; k > 0 && k + 5 > b; --k) {
          if (word_in(toks[k - 1], {"between"})) range_word = true;
        }
      }
    } else {
      range_word = han_in(link, {"到", "至", "或"}) || li + 1 < b || punct_is(link, "-~");
      // "三号和五号之间".
      if (han_in(link, {"和", "与", "跟"}) && item.te + 1 < toks.size() && han_in(toks[item.te], {"之"}) &&
          han_in(toks[item.te + 1], {"间"})) {
        range_word = true;
      }
    }
    // "morning ~ next friday at noon": a part of the day said alone before a mark set apart by spaces greets or stands
    // as a clause of its own; it starts no range, nor ends one after it ("saturday - afternoon works"). Said alone at
    // the end of a clause before a day, it names what the day is for ("a proper dinner — saturday 8pm?").
    const bool pod_alone = in_list(c, c.lex_pod, start) && !(prev != nullptr && prev->te == li && prev->tb + 1 < li);
    if (english && punct_is(link, "-~") && link.space_before && toks[b].space_before &&
        ((pod_alone && (li < 2 || toks[li - 2].kind == TokKind::Punct || has_date(item.value))) ||
         (item.te == b + 1 && in_list(c, c.lex_pod, toks[b])))) {
      continue;
    }
    if (!range_word) continue;
    const bool read_start = prev != nullptr && prev->te == li;
    // "not this saturday — next saturday at 11": a time turned down, then the one said in its place across a dash set
    // apart by spaces.
    if (english && read_start && punct_is(link, "-~") && link.space_before && toks[b].space_before && prev->tb > 0 &&
        word_in(toks[prev->tb - 1], {"not"})) {
      continue;
    }
    bool unread_start = false;
    if (english) {
      // A number names a day or an hour (up to 31) or a year, not something named before it ("Room 12 -
      // Friday").
      const bool year = start.norm.size() == 4 && start.value >= 1000 && start.value <= 2999;
      const bool day_or_hour =
          start.kind == TokKind::Num ? !start.overflow && (start.value <= 31 || year) : is_number(start);
      const bool named = b >= 3 && toks[b - 3].kind == TokKind::Word && unknown_word(toks[b - 3]);
      // "we won 3-1 - tomorrow", "4:1 ~ sunday": the number ends a score or a ratio, it starts no range.
      const bool scored = start.kind == TokKind::Num && b >= 4 && !start.space_before && punct_is(toks[b - 3], "-:") &&
                          !toks[b - 3].space_before && toks[b - 4].kind == TokKind::Num;
      // After a bare number a dash starts a range only of numbers, ordinals or months ("3 - 5th", "12 - 2 pm"); before a
      // day word or an event ("$15 - the day after tomorrow", "a pack of 12 - dinner tomorrow") it ends what was said.
      const Token& first_of_end = toks[b];
      const bool numeric_end = !punct_is(link, "-~") || is_number(first_of_end) || ordinal_at(c, toks, b) ||
                               in_list(c, c.lex_month, first_of_end) ||
                               word_in(first_of_end, {"the", "noon", "midnight"});
      const bool held = b >= 3 && !start.space_before && punct_is(toks[b - 3], "$£€.");
      unread_start = (day_or_hour && !named && !scored && !held && (year || numeric_end)) || ordinal_at(c, toks, b - 2) || in_list(c, c.lex_month, start) ||
                     in_list(c, c.lex_month_safe, start) || in_list(c, c.lex_wday_any, start) ||
                     meridiem_at(toks, b - 2) || in_list(c, c.lex_tz, start);
    } else {
      // After a number or its unit a tilde or a dash starts a range only of numbers ("3～5号", "1-3月"): before a
      // day word ("9块9～明天上午11点", "3比1～周日", "考了90分～星期六") it ends what was said before.
      const bool numeral_end = !punct_is(link, "-~") || numeral(toks[b]);
      // "人均80～", "3比1～", "9块9～": a number that an amount or a score before it holds.
      const bool held = b >= 3 && !start.space_before && han_in(toks[b - 3], {"比", "块", "元", "均", "价", "毛", "角"});
      // "考了90分～": a number that its unit cannot count as a time (90 minutes past the hour) is a score or a measure.
      const bool beyond = b >= 3 && toks[b - 3].kind == TokKind::Num && !start.space_before &&
                          ((han_in(start, {"分"}) && toks[b - 3].value > 59) ||
                           (han_in(start, {"点", "时"}) && toks[b - 3].value > 24) ||
                           (han_in(start, {"号", "日"}) && toks[b - 3].value > 31) ||
                           (han_in(start, {"月"}) && toks[b - 3].value > 12));
      unread_start = (numeral(start) && numeral_end && !held) ||
                     (han_in(start, {"年", "月", "日", "号", "点", "时", "分", "天", "周", "旬"}) && numeral_end && !beyond) ||
                     word_in(start, {"am", "pm"});
    }
    if (read_start || unread_start) dropped[i] = true;
    // "明天或后天下午三点": a clock or part of the day said once after two choices belongs to both; read with
    // the first alone it would be lost, so neither is the answer.
    const auto timed = [](const Value& v) {
      return any_single(v, [](const Single& s) { return s.clock.has_value() || s.pod >= 0 || s.exact.has_value(); });
    };
    if (read_start && !english && han_in(link, {"或", "还"}) && timed(item.value) && !timed(prev->value)) {
      dropped[i - 1] = true;
    }
  }
}

}  // namespace quorvane::temporal::extract::detail
