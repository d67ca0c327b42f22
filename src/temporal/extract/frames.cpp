// A frame for each clause: the times it says (its items still standing, and the bare hours that no item reads) and
// what it does with them: asks, greets, turns a time down or gives it up, tells of it as gone by, or plans it.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "temporal/calendar.hpp"
#include "temporal/extract/internal.hpp"

namespace quorvane::temporal::extract::detail {

namespace {

// Words that take up an hour or a part of the day said before them ("8 works", "9 is fine", "7 ok?", "10 at mine",
// "evening yeah").
constexpr std::string_view kTakeUp[] = {
    "at",     "works",  "work",    "is",    "s",      "ok",      "okay",   "k",     "good",     "fine",
    "suits",  "suit",   "sounds",  "then",  "cool",   "perfect", "alright", "sharp", "ish",     "for",
    "w",      "with",   "if",      "should", "would", "latest",  "maybe",  "probably", "prob", "earliest",
    "better", "best",   "pls",     "please", "plz",   "tho",     "though", "yeah",   "yes",
    "lol",    "right",  "thanks",  "thx",    "it",     "too",     "still"};
// Words that make the number before them a count rather than an hour ("9 is too many", "6 of us", "4 left").
constexpr std::string_view kCounts[] = {"many",    "much",  "more", "fewer", "less",   "times", "people",
                                        "ppl",     "of",    "us",   "them",  "guests", "max",   "total",
                                        "tickets", "seats", "left", "spots", "was",    "were",  "had",
                                        "percent", "pct",   "years", "yrs",  "days",   "weeks", "months"};
// Words that lead an hour said bare ("say 8", "around 7", "how about 9", "make it 10", "so 7", "I can do 10").
constexpr std::string_view kLead[] = {
    "say",  "around", "about", "abt",     "bout",  "at",   "maybe", "like",  "by",   "do",         "be",
    "so",   "then",   "prob",  "probably", "it",   "but",  "and",   "ok",    "okay", "sure",
    "yes",  "yeah",   "yep",   "yup",     "ya",    "yea",  "ye",    "yh",    "def",  "definitely", "deal",
    "bet",  "cool",   "perfect", "lets",  "perhaps", "ish", "after", "tho",  "though", "guess",   "k",
    "alright", "absolutely", "nah", "no", "better", "instead", "rather", "actually", "fine", "would", "could",
    "can", "does", "is", "anyway", "anyways", "well", "starts", "start", "begins", "begin", "kicks", "opens", "not",
    "doors", "lands", "arrives", "departs", "leaves", "boards", "open", "s", "from", "said", "says", "thinking"};

// Who offers or takes up an hour, and how: "we could do 8", "shall we say 9", "how about 7", "make it 8", "Time:
// around 8".
constexpr std::string_view kOfferers[] = {"i",    "we",   "you",  "u",     "let",  "shall", "should", "how",
                                          "what", "will", "ll",   "d",     "m",    "re",    "gonna",  "wanna",
                                          "want", "try",  "aim",  "for",   "or",   "hmm",   "hm",     "um",
                                          "oh",   "ah",   "hey",  "just",  "ask",  "asked", "thinking", "think",
                                          "time", "when", "make", "any", "anytime", "only"};

}  // namespace

bool offers_an_hour(const Token& w) { return in(kLead, w.norm) || in(kTakeUp, w.norm) || in(kOfferers, w.norm); }
bool takes_up_a_time(const Token& w) { return w.kind == TokKind::Word && in(kTakeUp, w.norm); }

namespace {

bool noise_or_mark(const Token& t) { return t.kind == TokKind::Punct || is_noise_token(t); }

// A day word that may follow an hour said bare: "today", "tonight", "tomorrow" or a weekday's name.
bool day_word_after_hour(const Token& t) {
  return word_in(t, {"today", "tonight", "tomorrow", "tmrw", "tmr", "monday", "tuesday", "wednesday", "thursday",
                     "friday", "saturday", "sunday", "mon", "tue", "tues", "wed", "thu", "thur", "thurs", "fri", "sat",
                     "sun"});
}

// Whether the number at `k`, said bare in clause [cb, ce), may be an hour: nothing glued to it but "ish", nothing
// after it in its clause but words that take it up (no count, no other number), and before it nothing, a word that
// leads an hour, or the end of an item that takes one (`lead_item`: "thursday 8", "eod 3").
bool bare_hour_shape_en(const std::vector<Token>& toks, std::size_t cb, std::size_t ce, std::size_t k,
                        bool lead_item) {
  const Token& t = toks[k];
  if (t.kind != TokKind::Num || t.overflow || t.value < 1 || t.value > 12 || t.norm[0] == '0') return false;
  // "8:30", "8.30", "8/10", "8%", "8th", "8-9": part of something else; a mark that ends the clause stands apart.
  if (k + 1 < ce && !toks[k + 1].space_before && !word_in(toks[k + 1], {"ish"})) return false;
  // "1. buy milk 2. call mom", "1) eggs 2) bread": the labels of the items of a list, which begins at 1.
  const auto label_at = [&](std::size_t i) {
    return i + 2 < toks.size() && toks[i].kind == TokKind::Num && punct_is(toks[i + 1], ".)") &&
           !toks[i + 1].space_before && toks[i + 2].space_before &&
           (toks[i + 2].kind == TokKind::Word || toks[i + 2].kind == TokKind::Han);
  };
  if (label_at(k)) {
    if (t.value == 1) return false;
    // The label before it stands within a list's item or two.
    for (std::size_t i = k > 64 ? k - 64 : 0; i + 1 < k; ++i) {
      if (toks[i].kind == TokKind::Num && toks[i].value + 1 == t.value && label_at(i)) return false;
    }
  }
  // "$8", "#8", "v8", "3.8": what is glued before it makes it something else ("@8", "~8" are an hour's).
  if (k > cb && !t.space_before && !punct_is(toks[k - 1], "@~")) return false;
  if (number_counts_or_prices_beside_en(toks, k)) return false;
  std::size_t words = 0;
  std::size_t day_after = 0;  // the day said right after it ("5 on tuesday"), when one is
  std::size_t first = k + 1;  // the first word after the hour's own ("7 sharp tmrw")
  for (std::size_t i = k + 1; i < ce; ++i) {
    const Token& w = toks[i];
    if (noise_or_mark(w)) continue;
    if (i == first && word_in(w, {"sharp"})) {
      ++first;
      continue;
    }
    // "monday 9 still stands but tuesday 9 is off": what is said of the hour ends at "but".
    if (words >= 1 && word_in(w, {"but"})) break;
    // "works for them" says whom it suits; "6 of them" counts.
    const bool whom = word_in(w, {"us", "them"}) && word_in(toks[i - 1], {"for", "with", "to"});
    if (w.kind != TokKind::Word || (in(kCounts, w.norm) && !whom) || ++words > 6) return false;
    // "8 till late": an hour that starts a night with no end said.
    if (words == 1 && i + 1 < ce && word_in(w, {"till", "until", "til"}) && word_in(toks[i + 1], {"late"})) break;
    // "anytime after 1 they said": who offered the hour, told after it.
    if (words == 1 && i + 1 < ce && word_in(w, {"they", "he", "she"}) && word_in(toks[i + 1], {"said", "say", "says"})) {
      break;
    }
    // "can't do 3 tmrw", "say 8 tonight", "5 on tuesday is fine": the day it is said for may follow it, after a word
    // that leads an hour.
    if (words == 1 && !in(kTakeUp, w.norm)) {
      const std::size_t d = w.norm == "on" ? i + 1 : i;
      if (i != first || d >= ce || !day_word_after_hour(toks[d])) return false;
      day_after = d;
    }
  }
  std::size_t b = k;
  while (b > cb && is_noise_token(toks[b - 1])) --b;
  if ((b == cb || lead_item) && day_after == 0) return true;
  // "9 tomorrow is too early", "3 tmrw works?", "4 on friday works": opening its clause with its day after it, the
  // hour is taken up by the word after the day.
  if (b == cb) {
    return day_after + 1 < ce && toks[day_after + 1].kind == TokKind::Word && in(kTakeUp, toks[day_after + 1].norm);
  }
  const Token& lead = toks[b - 1];
  // "kicks off 8", "tees off 9": a timetable verb with its particle leads the hour as the verb alone does.
  const bool kicks_off =
      lead.norm == "off" && b >= cb + 2 && word_in(toks[b - 2], {"kick", "kicks", "kicking", "tee", "tees", "teeing"});
  // "get there for 2": the hour one arrives for.
  const bool there_for = lead.norm == "for" && b >= cb + 2 && word_in(toks[b - 2], {"there", "here"});
  // "monday 9 still stands": an hour right after a weekday whose date it is not (a date would be read with it).
  const bool after_weekday = lead.kind == TokKind::Word && day_word_after_hour(lead) &&
                             !word_in(lead, {"today", "tonight", "tomorrow", "tmrw", "tmr"});
  if (!((lead.kind == TokKind::Word && in(kLead, lead.norm)) || punct_is(lead, "@~") || kicks_off || there_for ||
        after_weekday)) {
    return false;
  }
  // "they said 7 works": what is said after a verb of telling is its own offer.
  if (word_in(lead, {"said", "says"})) return true;
  // The words before the lead offer or take up the hour too ("we could do 8", "ok so how about 9"), or name what
  // it is for ("the show starts 8"); after other words it is one of their numbers ("the kids are 7 and 9").
  for (std::size_t i = kicks_off ? b - 2 : b - 1, seen = 0; i-- > cb && seen < 8; ++seen) {
    const Token& w = toks[i];
    if (noise_or_mark(w) || w.kind != TokKind::Word) continue;
    // An event that an hour is said for ("the show starts 8", "meeting's 10", "they said the start is 8"), or a verb
    // of coming or meeting ("come by around 4", "meet you about 7", "be there by 7").
    const auto coming = [&](std::size_t j) {
      return word_in(toks[j], {"come", "arrive", "meet", "swing", "pop", "rock", "there", "reach"});
    };
    const bool red_eye = w.norm == "eye" && i >= cb + 2 && punct_is_dash(toks[i - 1]) && toks[i - 2].norm == "red";
    // "more like 1": a guess at the hour.
    if (w.norm == "more" && lead.norm == "like") continue;
    if (word_in(w, {"up", "out", "going", "over", "down", "off", "in"}) && i > cb &&
        word_in(toks[i - 1], {"it", "them"})) {
      continue;
    }
    // "kick off is 3": the start of a match said as two words.
    const bool kick_off = w.norm == "off" && i > cb && word_in(toks[i - 1], {"kick", "kicks", "kicking"});
    // "we'll fire it up around 1", "light them at 2": the deed has its object, so the number after it is its hour.
    const bool done_to_it = word_in(w, {"it", "them"}) && i > cb && toks[i - 1].kind == TokKind::Word &&
                            !offers_an_hour(toks[i - 1]) && !word_in(toks[i - 1], {"was", "were", "are", "isn"}) &&
                            word_in(lead, {"around", "about", "abt", "at", "by"});
    if (names_an_event(toks, i) || red_eye || kick_off || done_to_it || word_in(w, {"start", "starting", "starts", "slot", "room", "court", "courts", "lanes", "pitch", "venue"}) ||
        coming(i) ||
        (i > cb && word_in(w, {"over", "round"}) && coming(i - 1))) {
      return true;
    }
    // What is said after a verb of telling is its own offer ("the agent said anytime after 4"); the offer runs back
    // to a clock said before it ("instead of 7pm can we do 6").
    if (word_in(w, {"said", "says"})) return true;
    if (word_in(w, {"am", "pm"}) && i > cb && toks[i - 1].kind == TokKind::Num) return true;
    // A day said before, of the hour turned down before it ("can't do 3 on monday but 5 on tuesday").
    if (offers_an_hour(w) || day_word_after_hour(w) || word_in(w, {"on", "t"})) continue;
    return false;
  }
  return true;
}

// "stuck in meetings till 3, call me then", "in meetings until 2, can you call me right after?": an hour up to which
// the writer is kept, closing its clause, which the next clause takes up as the time of its plan.
bool end_taken_up_en(const std::vector<Token>& toks, const Clauses& clauses, std::size_t k) {
  const Token& t = toks[k];
  if (t.kind != TokKind::Num || t.overflow || t.value < 1 || t.value > 12 || k == 0 ||
      !word_in(toks[k - 1], {"till", "until", "til"})) {
    return false;
  }
  const std::size_t c = clauses.of[k];
  if (c + 1 >= clauses.spans.size() || clauses.spans[c].te != k + 1) return false;
  return takes_up_the_end(toks, clauses.spans[c + 1].tb, clauses.spans[c + 1].te);
}


// "tonight? 10, 6 of us": a number that closes its clause before a comma and a number is one of a list of numbers.
bool list_of_numbers(const std::vector<Token>& toks, const Clauses& clauses, std::size_t k) {
  const std::size_t c = clauses.of[k];
  if (c + 1 >= clauses.spans.size() || clauses.spans[c].te != k + 1 || clauses.after(c) != kBoundComma) return false;
  const Token& next = toks[clauses.spans[c + 1].tb];
  return next.kind == TokKind::Num || is_number_word(next);
}

// "alarm for 6", "alarm's set for 5", "my alarm is set for 6": a bare hour right after "for" said of an alarm,
// nothing counted after it.
bool alarm_hour_en(const std::vector<Token>& toks, std::size_t k) {
  const Token& t = toks[k];
  if (k < 2 || t.kind != TokKind::Num || t.overflow || t.value > 23 || (t.value == 0 && t.norm.size() == 1)) {
    return false;
  }
  if (k + 1 < toks.size() && !toks[k + 1].space_before && !punct_is(toks[k + 1], ",.!?")) return false;
  if (toks[k - 1].norm != "for" || number_counts_or_prices_beside_en(toks, k)) return false;
  for (std::size_t i = k - 1; i-- > 0 && k - i <= 5;) {
    if (word_in(toks[i], {"alarm", "alarms"})) return true;
    if (!word_in(toks[i], {"s", "is", "set"}) && !punct_is(toks[i], "'")) return false;
  }
  return false;
}

// "booked a table at the thai place for 8", "booking's for 9", "table booked for 7": a number right after "for" said of
// a booking, a few words after the word that books it in its clause [cb, ..), is the hour booked. One said right
// after the thing booked counts its people ("table for 4", "booking for 6"), as one with people after it does ("for 8
// of us").
bool booked_hour_en(const std::vector<Token>& toks, std::size_t cb, std::size_t k) {
  static constexpr std::string_view kBooks[] = {"booked", "book", "booking", "reserved", "reserve", "reservation"};
  static constexpr std::string_view kCounted[] = {"table",        "tables", "booking", "bookings", "reservation",
                                                  "reservations", "rez",    "seats",   "spots",    "tickets"};
  const Token& t = toks[k];
  if (k < cb + 3 || t.overflow || t.value < 1 || t.value > 12 || t.norm[0] == '0' || toks[k - 1].norm != "for" ||
      in(kCounted, toks[k - 2].norm) || number_counts_or_prices_beside_en(toks, k) ||
      (k + 1 < toks.size() && !toks[k + 1].space_before && toks[k + 1].kind != TokKind::Punct)) {
    return false;
  }
  for (std::size_t i = k - 1; i-- > cb && k - i <= 10;) {
    if (in(kBooks, toks[i].norm)) return true;
  }
  return false;
}

// "鬧鐘設五點", "闹钟定了6点": a clock said of an alarm in its clause [cb, tb).
bool alarm_clock_zh(const std::vector<Token>& toks, std::size_t cb, std::size_t tb) {
  static const PhraseSet kAlarm({"闹钟", "鬧钟", "闹铃", "鬧铃", "鬧鈴", "闹鈴"});
  std::string said;
  for (std::size_t i = cb; i < tb; ++i) said += toks[i].norm;
  return kAlarm.occurs_in(said);
}

bool turned_down_zh(const std::vector<Token>& toks, std::size_t ce, std::size_t te);
bool called_off_zh(std::string_view said);

// English: whether the words around the time [tb, te) of clause [cb, ce) turn it down: "can't do 3", "not friday",
// "friday doesn't work", "sunday's a no", "10 is no good", "was going to say 5 but ...".
bool turned_down_en(const std::vector<Token>& toks, std::size_t cb, std::size_t ce, std::size_t tb, std::size_t te) {
  // Before it: a word that refuses, then at most two words of doing ("can't do", "cannot make it on", "not at").
  static constexpr std::string_view kFill[] = {"do",  "make", "manage", "on",   "at",  "for", "the", "it",
                                               "till", "until", "til", "this", "that", "by", "anymore"};
  std::size_t b = tb;
  // "can't make tomorrow's 9:30": the clock of the day said before it.
  if (b >= cb + 3 && toks[b - 1].norm == "s" && punct_is(toks[b - 2], "'") && day_word_after_hour(toks[b - 3])) b -= 3;
  bool clock_between = false;  // "can't make 10 on sunday": what is turned down is the clock, not the day
  for (std::size_t n = 0; b > cb && n < 3 &&
                          ((toks[b - 1].kind == TokKind::Word && in(kFill, toks[b - 1].norm)) ||
                           (toks[b - 1].kind == TokKind::Num && toks[b - 1].space_before));
       ++n) {
    clock_between = clock_between || toks[b - 1].kind == TokKind::Num;
    --b;
  }
  if (clock_between) return false;
  if (b > cb) {
    const Token& w = toks[b - 1];
    // "can't", "can not", "couldn't", "won't", "not", "no", "cant"
    // "not before 10", "no later than 3": a bound, no refusal.
    const bool bound = word_in(toks[b], {"before", "after", "until", "till", "til", "later", "earlier", "sure"});
    // "no"/"nah" before a day answer the question before them ("tmrw? nah thursday 8"); they refuse nothing here.
    if (!bound && word_in(w, {"cant", "cannot", "not", "wont"})) return true;
    // "instead of wednesday 7pm": the time a new one replaces.
    if (w.norm == "of" && b >= cb + 2 && word_in(toks[b - 2], {"instead"})) return true;
    if (!bound && w.norm == "t" && b >= cb + 3 && punct_is(toks[b - 2], "'") && word_in(toks[b - 3], {"can", "won"})) {
      return true;
    }
    // "was going to say 5 but 6", "was gonna say 7 but": a time put forward and dropped.
    if (word_in(w, {"say", "suggest"}) && b >= cb + 2 && word_in(toks[b - 2], {"to", "gonna", "going"})) {
      for (std::size_t i = te; i < ce && i < te + 8; ++i) {
        if (word_in(toks[i], {"but", "however", "actually"})) return true;
      }
    }
  }
  // After it: "doesn't work", "won't work", "is no good", "'s a no", "is out", "is bad", "no good", "not good".
  std::size_t a = te;
  // "tomorrow's 8am run is off", "the 3pm call is cancelled", "the viewing on saturday at 11 is off": the event said
  // at the time is called off (a day alone "is off" from work).
  std::size_t event = a;
  while (event < ce && event < te + 2 && toks[event].kind == TokKind::Word && names_an_event(toks, event)) ++event;
  // "the 7.45 train tomorrow is cancelled": the event's day may follow it.
  if (event > a && event < ce && day_word_after_hour(toks[event])) ++event;
  const std::size_t on = word_in(toks[tb], {"on", "at"}) ? tb : tb > cb && word_in(toks[tb - 1], {"on", "at"}) ? tb - 1 : cb;
  const bool named = event > a || (on > cb && toks[on - 1].kind == TokKind::Word &&
                                   !word_in(toks[on - 1], {"i", "we", "m", "re", "s"})) ||
                     (tb > cb && word_in(toks[tb - 1], {"the"}));  // "the 6pm on wednesday is off"
  if (named && event + 1 < ce && word_in(toks[event], {"is", "was"}) &&
      word_in(toks[event + 1], {"off", "cancelled", "canceled", "scrapped"})) {
    return true;
  }
  if (event > a && event < ce && word_in(toks[event], {"cannot", "cant"})) return true;  // "friday 8pm dinner cannot lah"
  // "sat 11am 唔得 la": a Chinese word of refusal after it.
  if (a < ce && toks[a].kind == TokKind::Han && turned_down_zh(toks, ce, a)) return true;
  if (a < ce && punct_is(toks[a], "'")) ++a;
  // "tuesday's 3pm is cancelled": the day's clock turned down turns the day down with it.
  if (a + 1 < ce && toks[a].norm == "s" && toks[a + 1].kind == TokKind::Num && a > te) {
    ++a;
    while (a < ce && (toks[a].kind == TokKind::Num || punct_is(toks[a], ":.") || word_in(toks[a], {"am", "pm"}))) ++a;
    while (a < ce && a < te + 8 && toks[a].kind == TokKind::Word && names_an_event(toks, a)) ++a;
  }
  if (a < ce && word_in(toks[a], {"is", "s", "isnt", "was", "are"})) ++a;
  // "tuesday's totally booked now", "friday is completely out": a word of degree before the refusal.
  if (a + 1 < ce && word_in(toks[a], {"totally", "completely", "fully", "already", "now", "all", "super", "def"})) ++a;
  // "8am is way too early", "is a bit too late", "is just too far".
  if (a + 1 < ce && word_in(toks[a], {"way", "far", "much", "just", "kinda"}) &&
      word_in(toks[a + 1], {"too"})) {
    ++a;
  } else if (a + 2 < ce && word_in(toks[a], {"a"}) && word_in(toks[a + 1], {"bit", "little"}) &&
             word_in(toks[a + 2], {"too"})) {
    a += 2;
  }
  if (a >= ce) return false;
  const Token& w = toks[a];
  // "friday doesn't work", "3 won't suit": the verb that turns it down is one of fitting.
  std::size_t v = a + 1;
  if (w.norm == "doesn" || w.norm == "don" || w.norm == "won" || w.norm == "can") {
    if (!(a + 2 < ce && punct_is(toks[a + 1], "'") && word_in(toks[a + 2], {"t"}))) return false;
    v = a + 3;
  } else if (!word_in(w, {"doesnt", "dont", "wont", "cant", "cannot"})) {
    v = 0;
  }
  // "wed 2pm doesn't ❌": said alone at the end of its clause, the verb of fitting is understood.
  if (v != 0) {
    return v >= ce || is_noise_token(toks[v]) ||
           word_in(toks[v], {"work", "suit", "fit", "do", "happen", "make", "lah", "leh", "la", "sorry"});
  }
  if (word_in(w, {"out", "bad", "impossible", "booked", "full", "taken", "gone", "packed", "nope", "cancelled",
                  "canceled", "scrapped"})) {
    return true;
  }
  // "saturday brunch at 10 is off": a time with its clock called off (a day alone "is off" from work).
  if (word_in(w, {"off"}) && std::any_of(toks.begin() + static_cast<std::ptrdiff_t>(tb),
                                         toks.begin() + static_cast<std::ptrdiff_t>(te),
                                         [](const Token& t) { return t.kind == TokKind::Num; })) {
    return true;
  }
  // "the 7:30pm on the 22nd clashes with my flight".
  if (word_in(w, {"clashes", "clash", "conflicts", "overlaps"}) && a + 1 < ce && word_in(toks[a + 1], {"with"})) return true;
  // "8 is too late", "6's too early".
  if (word_in(w, {"too"}) && a + 1 < ce && word_in(toks[a + 1], {"late", "early", "soon", "far"})) return true;
  if (word_in(w, {"no", "not", "a"}) && a + 1 < ce) {
    const Token& x = toks[a + 1];
    if (word_in(w, {"a"})) return word_in(x, {"no", "nope", "nogo"});
    return word_in(x, {"good", "great", "ideal", "possible", "ok", "okay", "go", "gd", "bueno"});
  }
  return false;
}

// English: whether a verb before the time at `tb` in clause [cb, ..) drops it, the time or the day's own time its object:
// "skip the 10am", "drop monday 10am", "cancel saturday's 8am run".
bool dropped_en(const std::vector<Token>& toks, std::size_t cb, std::size_t tb) {
  for (std::size_t i = tb, n = 0; i > cb && n < 4; --i, ++n) {
    const Token& w = toks[i - 1];
    if (w.norm == "drop" && i >= cb + 2 && word_in(toks[i - 2], {"puck"})) return false;  // "puck drop at 7": the start
    if (word_in(w, {"skip", "skipping", "drop", "dropping", "cancel", "cancelling", "canceling", "scrap", "scrapping",
                    "ditch", "ditching", "scratch"})) {
      return true;
    }
    if (!punct_is(w, "'") && !word_in(w, {"the", "my", "our", "this", "that", "s", "today", "tonight", "tomorrow",
                                          "tmrw", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday",
                                          "sunday"})) {
      return false;
    }
  }
  return false;
}

// Chinese: whether the words after the time [tb, te) turn it down ("周六不行", "明天没空", "聽日唔得", "三点去不了").
bool turned_down_zh(const std::vector<Token>& toks, std::size_t ce, std::size_t te) {
  std::string said;
  // An English word of the event may stand between ("聽日 lunch 唔得").
  std::size_t from = te;
  while (from < ce && from < te + 2 && toks[from].kind == TokKind::Word) ++from;
  // Every word of refusing says 不, 没, 唔 or 冇: without one, nothing is turned down.
  bool no = false;
  for (std::size_t i = from, han = 0, n = 0; i < ce && han < 7 && n < 12; ++i, ++n) {
    if (toks[i].kind == TokKind::Word && !said.empty()) continue;  // "星期一嘅lunch我去唔到"
    if (toks[i].kind != TokKind::Han) break;
    no = no || han_in(toks[i], {"不", "没", "唔", "冇"});
    said += toks[i].norm;
    ++han;
  }
  // Too early or too late for who says it: "8点太早了，9点吧", "三點有啲早".
  if (!no && !(said.find("太") != std::string::npos || said.find("早") != std::string::npos)) return false;
  // Who cannot may be said first: "三点我去不了", "周六我哋唔得".
  for (const std::string_view who : {"我们", "我們", "我哋", "我", "你", "他", "她", "佢"}) {
    if (std::string_view(said).starts_with(who)) {
      said.erase(0, who.size());
      break;
    }
  }
  for (const std::string_view w : {"太早", "太晚", "太夜", "太迟", "太遲", "有点早", "有點早", "有啲早", "早咗啲"}) {
    if (std::string_view(said).starts_with(w)) return true;
  }
  if (!no) return false;
  for (const std::string_view w : {"不行", "不可以", "没空", "没时间", "冇空", "唔得闲", "不方便", "不太行", "没办法", "不得"}) {
    if (std::string_view(said).starts_with(w)) return true;
  }
  // Cannot make it, said first or after the event and who cannot ("七點食飯我趕唔切"), a few characters on.
  for (const std::string_view w : {"趕唔切", "赶唔切", "赶不及", "趕不及", "来不及", "來不及", "去不了", "来不了", "來不了",
                                   "去唔到", "嚟唔到", "唔得"}) {
    const std::size_t at = said.find(w);
    // Not the asking "得唔得".
    if (at != std::string::npos && at <= 4 * 3 && !std::string_view(said).substr(0, at).ends_with("得")) return true;
  }
  return false;
}

// Whether the Chinese words after the time [.., te) call its event off or put it off.
bool called_off_after_zh(const std::vector<Token>& toks, std::size_t ce, std::size_t te) {
  // Each word of calling off says 取, 改, 推 or 延: most times have none after them, and no words are put together.
  bool any = false;
  for (std::size_t i = te, n = 0; i < ce && n < 10 && !any; ++i, ++n) any = han_in(toks[i], {"取", "改", "推", "延"});
  if (!any) return false;
  std::string said;
  // An English word of the event may stand between ("周六下午那个meeting取消了").
  for (std::size_t i = te, han = 0; i < ce && han < 8; ++i) {
    if (toks[i].kind == TokKind::Word) continue;
    if (toks[i].kind != TokKind::Han) break;
    said += toks[i].norm;
    ++han;
  }
  return called_off_zh(said);
}

// Whether the Chinese words after a time call its event off or put it off: "的会取消了", "那顿饭往后推了", "延期了"
// (not "没取消").
bool called_off_zh(std::string_view said) {
  for (const std::string_view w : {"取消", "改期", "往后推了", "往後推了", "推迟了", "推遲了", "延期了"}) {
    const std::size_t at = said.find(w);
    if (at == std::string_view::npos) continue;
    const std::string_view before = said.substr(0, at);
    if (!before.ends_with("没") && !before.ends_with("沒") && !before.ends_with("不") && !before.ends_with("唔")) {
      return true;
    }
  }
  return false;
}

// Whether the clause says its time in place of one said before it: "sunday instead?", "actually friday", "rather
// monday", "改周五吧", "换成下周".
bool changes_plan(const std::vector<Token>& toks, const ClauseSpan& cl, bool english) {
  for (std::size_t i = cl.tb; i < cl.te; ++i) {
    if (english ? word_in(toks[i], {"instead", "actually", "rather"}) && !(i + 1 < cl.te && word_in(toks[i + 1], {"of"}))
                : han_in(toks[i], {"改", "换", "換"}) && i + 1 < cl.te && !han_in(toks[i + 1], {"变", "變", "善", "进", "進"}) &&
                      !change_denied_zh(toks, i)) {
      return true;
    }
  }
  return false;
}

// Whether the time [tb, te), in the clause that begins at `cb`, bounds its event (its end or a deadline), by its own
// words. In English:
// "till", "until" ("till 9", "until monday"); "by" or "before" after a word of leaving or coming back ("out by 11",
// "back by 6", "leave before 5"; "be there by 7" is when the event starts); a word of an end before a clock ("ends at
// 1", "wraps up at 8", "the car park closes at 6", "the last train's at 11:40"). In Chinese: a word of an end after a
// clock ("四点结束", "十點打烊", "五点下班"), 前 before a word of leaving or coming back ("10点前回来", "九点半前要走"),
// or a verb that lasts up to it ("租到周日晚上8点", "場租到十一點").
bool bounds_event(const std::vector<Token>& toks, std::size_t cb, std::size_t tb, std::size_t te, const Value& v,
                  bool english) {
  const Single& s = !v.span ? v.single : v.from ? *v.from : v.to ? *v.to : v.single;
  if (english) {
    // The word may open the time's own phrase ("by 11 on sunday").
    for (const std::size_t at : {tb - 1, tb}) {
      if (at < cb || at >= te) continue;
      if (word_in(toks[at], {"till", "until", "til"})) return true;
      if (word_in(toks[at], {"by", "before"})) {
        std::size_t b = at >= cb + 3 && toks[at - 1].norm == "s" && punct_is(toks[at - 2], "'") ? at - 2 : at;
        if (b >= cb + 2 && word_in(toks[b - 1], {"is"})) --b;  // "check out is by 11"
        // "out of the airbnb by 11": leaving a place, named after "out of".
        for (std::size_t o = b; o-- > cb + 1 && b - o <= 4;) {
          if (word_in(toks[o], {"of"}) && word_in(toks[o - 1], {"out"})) return true;
        }
        // "road trip saturday, we leave by 7am": the group setting off is the trip's start, not a bound of it.
        if (b >= cb + 2 && word_in(toks[b - 1], {"leave"}) && word_in(toks[b - 2], {"we", "ll"})) return false;
        return b > cb && word_in(toks[b - 1], {"back", "out", "leave", "gone", "done", "finished", "checkout", "home",
                                               "return", "returned", "off"});
      }
    }
    if (!s.clock) return false;  // "the last ferry tonight" is the event
    // "Monday — ends at 4": a day read with the clock of an end said after it.
    for (std::size_t i = tb + 1; i + 1 < te; ++i) {
      if (word_in(toks[i], {"ends", "finishes", "closes", "wraps"}) &&
          (toks[i + 1].kind == TokKind::Num || word_in(toks[i + 1], {"at", "around", "about", "up"}))) {
        return true;
      }
    }
    // "2pm开始，5pm结束": a Chinese word of ending after an English clock.
    if (han_words_len(toks, te, {"结束", "結束", "散场", "散場", "收工"}) != 0) return true;
    std::size_t k = tb;
    while (k > cb && tb - k < 3 &&
           (word_in(toks[k - 1], {"at", "around", "about", "is", "s", "up", "leaves", "home"}) || punct_is(toks[k - 1], "'"))) {
      --k;
    }
    if (k == cb) return false;
    const Token& w = toks[k - 1];
    // "hard stop at 9:30": the end of a meeting.
    if (word_in(w, {"stop"}) && k >= cb + 2 && word_in(toks[k - 2], {"hard"})) return true;
    return word_in(w, {"ends", "end", "ending", "ended", "finishes", "finish", "finished", "closes", "close", "closing",
                       "shuts", "shut", "wraps", "wrap", "done"}) ||
           (k >= cb + 2 && word_in(w, {"train", "bus", "tube", "ferry", "orders", "entry", "admission"}) &&
            word_in(toks[k - 2], {"last"}));
  }
  // A day before which one comes back or leaves ("周五之前回来"), or up to which a thing is kept ("租到周日").
  const bool day_only = !s.clock && s.pod < 0;
  if (day_only && !(s.date && s.date->day_like())) return false;
  // Traditional forms the tokens do not fold are listed beside the simplified ones.
  // "十點就收舖", "4点会结束": the end word may follow a word of soon or will.
  // "朝早10點要交返": a room or a key handed back at the clock.
  if (!day_only && han_words_len(toks, te + han_words_len(toks, te, {"就", "会", "會", "要", "得"}),
                                 {"结束", "結束", "打烊", "收铺", "收鋪", "收舖", "关门", "關门", "散场", "散場", "下班", "收工",
                                  "放工", "为止", "為止", "交返", "交还", "交還", "退房", "还房", "還房"}) != 0) {
    return true;
  }
  // "店家2点就close了": an English word of closing after the clock.
  if (!day_only) {
    std::size_t k = te + han_words_len(toks, te, {"就", "会", "會", "前", "之前"});
    if (k < toks.size() && word_in(toks[k], {"must", "will", "should", "to", "gotta"})) ++k;  // "5点前 must end"
    if (k < toks.size() && word_in(toks[k], {"close", "closes", "closed", "closing", "end", "ends", "finish"})) return true;
  }
  // "6點之前要執好", "10点前回来": a clock before which something is to be done, said with the deed, is a deadline
  // ("后天交材料，下午4点前" is the day's own).
  std::size_t e = han_in(toks[te - 1], {"前"}) ? te : te + han_words_len(toks, te, {"之前", "以前", "前"});
  if (e > te || han_in(toks[te - 1], {"前"})) {
    e += han_words_len(toks, e, {"要", "得", "必须", "必須", "就", "一定", "务必", "務必"});
    // "八点前到", "9点前来集合": arriving by the clock is the start of the event ("10点前到家" is a return).
    if (han_words_len(toks, e, {"到达", "到達", "到", "来", "來", "集合", "报到", "報到", "签到", "簽到", "入场", "入場"}) != 0) {
      const std::size_t after = e + han_words_len(toks, e, {"到达", "到達", "到"});
      if (after >= toks.size() || !han_in(toks[after], {"家"})) return false;
    }
    // "1点前要out": an English word of leaving or ending.
    if (e < toks.size() && word_in(toks[e], {"out", "leave", "end", "done", "finish", "back", "home", "checkout"})) {
      return true;
    }
    return e < toks.size() && toks[e].kind == TokKind::Han && toks[e].zh < 0 &&
           !han_in(toks[e], {"哈", "啊", "呀", "啦", "吧", "嘛", "呢", "喔", "哦", "了", "嘅", "的"});
  }
  return tb >= cb + 2 && han_in(toks[tb - 1], {"到"}) &&
         han_in(toks[tb - 2], {"租", "借", "玩", "开", "待", "留", "住", "营", "營", "忙", "唱", "包", "订", "訂", "用", "搞",
                               "做", "聊", "喝", "吃", "食", "坐"});
}

// The day and the clock of a time read from a day and a clock said after it: a day and its clock, or a range from a day
// to a clock ("tomorrow night — 7:30"); false when it is not so.
bool day_and_clock(const Value& v, Single& day, Single& clock) {
  if (v.span) {
    if (!v.from || !v.to || !v.from->date || v.from->clock || !v.to->clock || v.to->date || v.to->exact) return false;
    day = *v.from;
    clock = *v.to;
  } else {
    const Single& s = v.single;
    if (!s.date || !s.clock || s.exact || s.offset_minutes || s.week_of) return false;
    day = s;
    day.clock.reset();
    clock = Single{.clock = s.clock};
  }
  return day.date->day_like();
}

}  // namespace

// Whether clause [cb, ce) is a greeting or sign-off of a part of the day and nothing else: "morning!", "good night
// all", "night night", "早安", "晚安", "早晨".
bool greeting_clause(const std::vector<Token>& toks, std::size_t cb, std::size_t ce) {
  static constexpr std::string_view kPartWords[] = {"morning", "mornin", "morn", "afternoon", "evening", "nite",
                                                    "night",   "gn",     "gm",   "nighty",    "nightnight"};
  static constexpr std::string_view kWho[] = {"all",  "guys",  "folks", "everyone", "everybody", "team",  "yall",
                                              "people", "peeps", "fam", "mate",     "mates",     "lads",  "ladies",
                                              "gang", "friends", "both", "babe",   "love",      "hun",   "xx", "x"};
  std::size_t k = cb;
  while (k < ce && noise_or_mark(toks[k])) ++k;
  if (k >= ce) return false;
  if (toks[k].kind == TokKind::Han) {
    // The greeting, then no Chinese word but particles and whom it greets ("早晨啊大家", "早上好呀各位").
    static constexpr std::string_view kGreetings[] = {"早上好", "晚上好", "下午好", "中午好", "早安", "晚安", "早晨"};
    static constexpr std::string_view kAfter[] = {"啊", "呀", "哦", "喔", "啦", "哈", "嘿", "吖", "大", "家", "各",
                                                  "位", "你", "您", "们", "亲", "宝", "贝", "同", "事", "老", "师"};
    std::string said;
    std::size_t i = k;
    for (; i < ce && toks[i].kind == TokKind::Han && said.size() < 9; ++i) {
      said += toks[i].norm;
      if (in(kGreetings, said)) break;
    }
    if (i >= ce || !in(kGreetings, said)) return false;
    for (++i; i < ce; ++i) {
      if (toks[i].kind == TokKind::Han && !in(kAfter, toks[i].norm)) return false;
    }
    return true;
  }
  if (word_in(toks[k], {"good", "gd"})) ++k;
  if (k >= ce || toks[k].kind != TokKind::Word || !in(kPartWords, toks[k].norm)) return false;
  ++k;
  if (k < ce && toks[k].norm == toks[k - 1].norm) ++k;
  for (; k < ce; ++k) {
    if (noise_or_mark(toks[k])) continue;
    if (toks[k].kind != TokKind::Word || (!in(kWho, toks[k].norm) && !toks[k].upper)) return false;
  }
  return true;
}

// Whether clause [cb, ce) speaks of the event named before it: a word that stands for it ("it starts at 8", "they gave
// me 5:45", "ours is at 4:15"), names a part of it ("doors open at 7", "registration at 9") or the writer's share of
// it ("my slot is 9:40", "my talk's at 11:45", "our table is at 7:30", "約咗三點", "我的时间是下午两点"),
// or proposes its hour ("let's say 11", "anytime after 2", "see you at 8"). "the check-up is at 3" names an event of
// its own.
bool refers_to_event_before(const std::vector<Token>& toks, std::size_t cb, std::size_t ce) {
  static constexpr std::string_view kRefersEn[] = {
      "it",       "its",     "they",    "he",      "she",          "we",       "you",      "ours",   "mine",
      "yours",    "theirs",  "doors",   "door",    "gates",        "curtain",  "start",    "starts", "starting", "begins",
      "opens",    "open",    "kickoff", "kicks",   "kicking",      "registration", "checkin", "boarding", "say",
      "anytime",  "any",     "meet",    "come",    "arrive",       "leave",    "leaves",   "tee",    "ko",
      "kick",     "deadline", "due"};
  static const PhraseSet kRefersZh({"约", "約", "我的", "时间", "時間", "开始", "開始", "开场", "開場", "开门", "開門",
                                    "进场", "進場", "定在", "定于", "定於", "定喺", "随时", "隨時", "来", "來", "到",
                                    "见", "見", "集合", "出发", "出發", "截止", "嚟", "接", "场次", "場次",
                                    "场地", "場地", "球场", "球場"});
  static constexpr std::string_view kShareEn[] = {"slot", "time", "turn", "appointment", "appt", "booking", "table",
                                                  "reservation", "rez"};
  // The place booked for it ("court's booked for 8.30pm", "場地book咗八點半").
  static constexpr std::string_view kPlaceEn[] = {"court", "courts", "pitch", "lane", "lanes", "venue"};
  const auto booked = [&] {
    return std::any_of(toks.begin() + static_cast<std::ptrdiff_t>(cb), toks.begin() + static_cast<std::ptrdiff_t>(ce),
                       [](const Token& w) { return word_in(w, {"booked", "reserved", "ours"}); });
  };
  std::string han;
  for (std::size_t i = cb; i < ce; ++i) {
    const Token& t = toks[i];
    if (t.kind == TokKind::Han) han += t.norm;
    if (t.kind != TokKind::Word) continue;
    if (in(kRefersEn, t.norm)) return true;
    // "be there by 8", "get there at 7": the writer's arrival at the event.
    if (t.norm == "there" && i > cb && word_in(toks[i - 1], {"be", "get", "getting", "b"})) return true;
    // "check-in from 3pm" (not "the check-up").
    if (t.norm == "check" && i + 2 < ce && punct_is_dash(toks[i + 1]) && toks[i + 2].norm == "in") return true;
    // The writer's share: a word of a share said as theirs or opening the clause ("slot is 2:30"), or any of theirs
    // said to be at a time ("my talk's at 11:45"; not "my pb is 1:52").
    // "我们组的 slot 是 3:15pm", "我们是 10:30 那个 slot": a share said in a Chinese sentence; "reporting time 9:45":
    // a time of the writer's named by what is done then.
    const bool opens = i == cb || (i == cb + 1 && (word_in(toks[cb], {"the"}) || t.norm == "time")) ||
                       (i > cb && toks[i - 1].kind == TokKind::Han);
    if (opens && (in(kShareEn, t.norm) || (in(kPlaceEn, t.norm) && booked()))) return true;
    if (i > cb && word_in(toks[i - 1], {"my", "our", "your", "their"}) &&
        (in(kShareEn, t.norm) || std::any_of(toks.begin() + static_cast<std::ptrdiff_t>(i),
                                             toks.begin() + static_cast<std::ptrdiff_t>(ce),
                                             [](const Token& w) { return w.norm == "at"; }))) {
      return true;
    }
  }
  return !han.empty() && kRefersZh.occurs_in(han);
}

namespace {

// Whether clause `c` answers the question before it: right after its mark, or after a short word of answering
// ("drinks Mon? can't, saturday 9", "fri? nah, sat 8").
bool answers_a_question(const std::vector<Token>& toks, const Clauses& clauses, std::size_t c) {
  if ((clauses.spans[c].before & kBoundQuestion) != 0) return true;
  if (c == 0 || clauses.spans[c].before != kBoundComma || (clauses.spans[c - 1].before & kBoundQuestion) == 0) {
    return false;
  }
  const ClauseSpan& a = clauses.spans[c - 1];
  std::size_t words = 0;
  for (std::size_t i = a.tb; i < a.te; ++i) words += toks[i].kind == TokKind::Punct ? 0 : 1;
  return words <= 3;
}

// The items that read a weekday alone, by where they begin: (first token, item).
using WeekdayItems = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
void weekday_items(const std::vector<Item>& items, WeekdayItems& out) {
  out.clear();
  for (std::uint32_t i = 0; i < items.size(); ++i) {
    const Item& o = items[i];
    const Value& ov = o.value;
    if (!o.dead && !ov.span && ov.single.date && !ov.single.clock && ov.single.date->kind == DatePart::NextWeekday) {
      out.emplace_back(o.tb, i);
    }
  }
  std::sort(out.begin(), out.end());
}

// An item read as a weekday and a day of the month ("thursday 8", "saturday, 8") whose number, up to 12 and said bare,
// closes it: the item that reads its weekday alone (of `weekdays`, the weekday items), or null.
const Item* weekday_before_hour(const Reading& in, const WeekdayItems& weekdays, const Item& it) {
  const Value& v = it.value;
  if (v.span || !v.single.date || v.single.clock || v.single.date->wd < 0 ||
      (v.single.date->kind != DatePart::NextDom && v.single.date->kind != DatePart::NextMonthDay)) {
    return nullptr;
  }
  const Token& n = in.toks[it.te - 1];
  if (n.kind != TokKind::Num || n.overflow || n.value < 1 || n.value > 12 || n.norm[0] == '0' ||
      (it.te < in.toks.size() && !in.toks[it.te].space_before && in.toks[it.te].kind == TokKind::Word)) {
    return nullptr;
  }
  const Item* day = nullptr;
  for (auto at = std::lower_bound(weekdays.begin(), weekdays.end(), std::pair<std::uint32_t, std::uint32_t>{it.tb, 0});
       at != weekdays.end() && at->first == it.tb; ++at) {
    const Item& o = in.items[at->second];
    if (o.te < it.te && o.te + 2 >= it.te && (day == nullptr || o.te > day->te)) day = &o;
  }
  return day;
}

}  // namespace

std::optional<Value> meal_day_of_one_ended_span(const Value& v) {
  if (!v.span || v.from.has_value() == v.to.has_value()) return std::nullopt;
  const Single& end = v.from ? *v.from : *v.to;
  if (end.pod != 4 && end.pod != 14 && end.pod != 15) return std::nullopt;  // lunch, dinner, breakfast
  if (!end.date || end.clock || end.exact || end.week_of || end.offset_minutes || !end.date->day_like()) {
    return std::nullopt;
  }
  Value day;
  day.single = end;
  return day;
}

namespace {

PieceKind kind_of(const Value& v) {
  if (v.span) {
    const auto clock_end = [](const std::optional<Single>& s) {
      return !s || (s->clock && !s->date && !s->exact && !s->offset_minutes);
    };
    return (v.from || v.to) && clock_end(v.from) && clock_end(v.to) ? PieceKind::Clock : PieceKind::Whole;
  }
  const Single& s = v.single;
  // A clock said with its zone ("9am jst") is a clock still: a day said before it lends it that day.
  if (s.clock && !s.date && !s.exact && !s.week_of) return PieceKind::Clock;
  if (s.exact || s.offset_minutes || s.week_of) return PieceKind::Whole;
  if (s.date && !s.clock) return s.date->day_like() ? PieceKind::Day : PieceKind::Whole;
  if (!s.date && !s.clock && s.pod >= 0) return PieceKind::Part;
  return PieceKind::Whole;
}

}  // namespace

// Whether the number at `k` in an English message is said as a count or a price by the words right beside it:
// a currency sign before it ("$8", "€9"), or a unit, a share or the people counted after it ("5 kg", "10 a
// head", "6 each", "12 per person", "4 ppl", "9 quid", "party of 6").
bool number_counts_or_prices_beside_en(const std::vector<Token>& toks, std::size_t k) {
    static constexpr std::string_view kAfter[] = {
      "kg",      "kgs",    "kilos",   "lb",    "lbs",     "g",      "grams",    "each",  "ea",      "apiece", "pp",
      "per",     "people", "ppl",     "pax",   "guys",    "adults", "kids",     "seats", "tickets", "bucks",  "quid",
      "dollars", "euros",  "pounds",  "cents", "usd",     "eur",    "gbp",      "rmb",   "yuan",    "pcs",    "pieces",
      "boxes",   "cans",   "bottles", "rooms", "slots",   "tix",    "portions", "large", "small",   "medium", "big",
      "hours",   "hrs",    "hr",      "mins",  "minutes", "nights", "lanes",    "holes", "courts"};
  if (k > 0 && currency_sign(toks[k - 1])) return true;
  // "we're 6 now", "we are 8": how many people.
  if (k >= 3 && word_in(toks[k - 1], {"re"}) && punct_is(toks[k - 2], "'") && word_in(toks[k - 3], {"we", "they"})) {
    return true;
  }
  if (k >= 2 && word_in(toks[k - 1], {"are", "re"}) && word_in(toks[k - 2], {"we", "were", "theyre"})) return true;
  // "party of 6", "group of 8", "table of 4".
  if (k >= 2 && word_in(toks[k - 1], {"of"}) && word_in(toks[k - 2], {"party", "group", "table", "team"})) {
    return true;
  }
  if (k + 1 >= toks.size() || toks[k + 1].kind != TokKind::Word) return false;
  if (in(kAfter, toks[k + 1].norm)) return true;
  // "10 a head", "4 of us".
  return k + 2 < toks.size() && ((toks[k + 1].norm == "a" && word_in(toks[k + 2], {"head", "person", "pop"})) ||
                                 (toks[k + 1].norm == "of" && word_in(toks[k + 2], {"us", "them", "you"})));
}

// Whether a bare number at `k` in an English message may be a count or a price rather than an hour: words beside
// it make it one ("2 please", "4 of us", "$8", "party of 6"), it answers a question of how many or how much in its
// own sentence or the one before it ("how much is parking tomorrow? 8"), or a thing counted or paid for is asked
// for or named bare before it ("tickets for tomorrow, 2 please", "table for friday, 4?", "guests on sunday? 12"). A
// thing known rather than counted ("pick up the kids friday, 3?") binds no number. In doubt the number is no clock.
bool bare_number_counts_or_prices_en(const std::vector<Token>& toks, std::size_t k) {
    static constexpr std::string_view kCounted[] = {
      "ticket", "tickets",   "tix",    "passes", "seats",  "table",    "tables",   "spots", "slots",   "rooms",
      "beds",   "bikes",     "chairs", "pizzas", "plates", "portions", "servings", "cans",  "bottles", "boxes",
      "packs",  "copies",    "orders", "kids",   "adults", "pax",      "people",   "ppl",   "persons", "guests",
      "heads",  "headcount", "price",  "prices", "cost",   "costs",    "fee",      "fees",  "fare",    "fares",
      "bucks",  "dollars",   "quid",   "euros",  "pounds", "cents"};
  if (number_counts_or_prices_beside_en(toks, k)) return true;
  if (k + 1 < toks.size() && word_in(toks[k + 1], {"please", "pls", "plz"})) return true;
  // The number's own sentence, and the one before it when that one asks ("how much is parking tomorrow? 8", "guests
  // on sunday? 12"): a question of how many or how much answered by it. A thing told in a statement before ("we
  // bought 2 tickets. dinner saturday, 7?") is not what the number counts.
  // Each sentence is read a few words back at most: a long run of numbers with no mark is no question of how many.
  constexpr std::size_t kReach = 16;
  const auto sentence_start = [&](std::size_t at) {
    const std::size_t stop = at > kReach ? at - kReach : 0;
    while (at > stop && !punct_is(toks[at - 1], ".!?")) --at;
    return at;
  };
  std::size_t from = sentence_start(k);
  bool asked = false;
  while (from > 0 && punct_is(toks[from - 1], ".!?")) {
    asked = asked || punct_is(toks[from - 1], "?");
    --from;
  }
  if (asked) {
    from = sentence_start(from);
  } else {
    while (from < k && punct_is(toks[from], ".!?")) ++from;
  }
  for (std::size_t i = from; i < k; ++i) {
    const Token& t = toks[i];
    if (t.kind != TokKind::Word) continue;
    if (t.norm == "how" && i + 1 < k && word_in(toks[i + 1], {"many", "much"})) return true;
    // A thing counted is asked for ("tickets for", "seats for") or named bare ("guests on sunday? 12"); one named
    // with "the" or "my" is a thing known, not counted ("pick up the kids friday, 3?"), and one said with its own
    // count has it ("we bought 2 tickets. dinner saturday, 7?").
    // Counts offered as alternatives ("3 or 4 people weds? 4") are answered by the number after them.
    if (i > 0 && (toks[i - 1].kind == TokKind::Num || is_number_word(toks[i - 1])) &&
        !(i >= 3 && word_in(toks[i - 2], {"or"}) && (toks[i - 3].kind == TokKind::Num || is_number_word(toks[i - 3])))) {
      continue;
    }
    if (in(kCounted, t.norm) &&
        ((i + 1 < k && word_in(toks[i + 1], {"for"})) ||
         !(i > 0 && word_in(toks[i - 1], {"the", "my", "our", "your", "his", "her", "their", "these", "those"})))) {
      return true;
    }
  }
  return false;
}

// Whether the rest of the sentence from token `from` holds only a word or two that ask or accept ("周三行吗",
// "wednesday works?", "friday ok吗", "禮拜三得唔得", "周五见"), marks and noise aside: a day said there ends its
// sentence as one said last does. "周三不行" turns the day down.
bool closes_sentence_after_day(const std::vector<Token>& toks, std::size_t from) {
    static constexpr std::string_view kAccept[] = {"ok",  "okay",  "k",    "works", "work", "good", "fine",
                                                 "then", "alright", "cool", "pls", "please", "maybe", "suits"};
  static constexpr std::string_view kAcceptZh[] = {
      "",     "行",   "可以", "好",   "得",     "见",     "見",   "行不行", "可以不", "可不可以", "好不好", "得唔得",
      "得不得", "方便", "有空", "得闲", "得閒",   "ok",     "okay", "谢谢",   "謝謝",   "多谢",     "多謝",   "感谢",
      "收到", "好的", "没问题", "沒問題", "辛苦了", "知道了", "太好了", "明白", "了解", "唔该", "唔該"};
  static constexpr std::string_view kParticles[] = {"吗", "嗎", "呢", "吧", "啦", "呀", "啊", "喇", "咯", "啰",
                                                    "囉", "喔", "哦", "嘛", "噢", "么", "麼", "嘞", "先"};
  std::string han;
  std::size_t words = 0;
  for (std::size_t i = from; i < toks.size() && !sentence_mark(toks[i]); ++i) {
    const Token& t = toks[i];
    if (t.kind == TokKind::Punct || is_noise_token(t)) continue;
    if (t.kind == TokKind::Han) {
      han += t.norm;
      if (han.size() > 24) return false;
      continue;
    }
    if (t.kind != TokKind::Word || !in(kAccept, t.norm) || ++words > 2) return false;
  }
  for (bool cut = true; cut && !han.empty();) {
    cut = false;
    for (const std::string_view p : kParticles) {
      if (std::string_view(han).ends_with(p)) {
        han.resize(han.size() - p.size());
        cut = true;
        break;
      }
    }
  }
  return in(kAcceptZh, han);
}

void find_bare_hours(const std::vector<Token>& toks, const Clauses& clauses, const std::vector<Item>& items,
                     bool english, std::vector<std::uint8_t>& bare) {
  bare.assign(toks.size(), kBareNone);
  if (!english || std::none_of(toks.begin(), toks.end(), [](const Token& t) { return t.kind == TokKind::Num; })) return;
  // By token, the furthest end of an item that begins at or before it (an item reads the token when that end lies
  // past it), and whether an item that takes an hour after it ends there: a day ("thursday 8"), the end of the work
  // day ("eod 3").
  thread_local std::vector<std::uint32_t> reach;
  thread_local std::vector<std::uint8_t> lead_item;  // 1: a day ends before it; 2: the end of the work day
  reach.assign(toks.size() + 1, 0);
  lead_item.assign(toks.size() + 1, 0);
  for (const Item& it : items) {
    if (it.dead) continue;
    reach[it.tb] = std::max(reach[it.tb], it.te);
    const Value& v = it.value;
    const bool day = !v.span && v.single.date && !v.single.clock && !v.single.exact && v.single.date->day_like();
    // A day said without a clock is no hour at which the work day ends.
    const bool work_end = !day && work_end_said(toks, it) != WorkEnd::None;
    if (day || work_end) {
      // Past a comma, "at" or a dash ("saturday, 8", "eod - 4").
      std::size_t e = it.te;
      while (e < toks.size() && e < it.te + 2 && (punct_is(toks[e], ",-") || word_in(toks[e], {"at", "by", "from"}))) ++e;
      lead_item[e] = std::max<std::uint8_t>(lead_item[e], work_end ? 2 : 1);
    }
  }
  for (std::size_t k = 1; k < reach.size(); ++k) reach[k] = std::max(reach[k], reach[k - 1]);
  // By token, how many items with a clock begin before it: a booking whose clock is said counts its people with the
  // number after "for" ("booked a table at nandos for 6 at 7pm").
  thread_local std::vector<std::uint32_t> clocks_before;
  clocks_before.assign(toks.size() + 1, 0);
  for (const Item& it : items) {
    const Value& v = it.value;
    if (!it.dead && has_clock(v)) {
      ++clocks_before[it.tb + 1];
    }
  }
  for (std::size_t k = 1; k < clocks_before.size(); ++k) clocks_before[k] += clocks_before[k - 1];
  // "dinner sat 7pm?\nno, 8 tmrw": an hour that opens its clause with the day it is on closing it, in the answer to a
  // question that offers a clock, past a word of yes or no.
  const auto answers_clock_question = [&](const ClauseSpan& cl, std::size_t k) {
    const Token& t = toks[k];
    // The clause is the hour and its day, with a few marks or noise at most: a long clause is read in bounded time.
    if (t.overflow || t.value < 1 || t.value > 12 || t.norm[0] == '0' || k + 1 >= cl.te || !toks[k + 1].space_before ||
        !day_word_after_hour(toks[k + 1]) || k > cl.tb + 4 || cl.te > k + 6) {
      return false;
    }
    for (std::size_t i = cl.tb; i < k; ++i) {
      if (!noise_or_mark(toks[i])) return false;
    }
    for (std::size_t i = k + 2; i < cl.te; ++i) {
      if (!noise_or_mark(toks[i])) return false;
    }
    // Back to the question mark, over a word of yes or no.
    std::size_t q = cl.tb;
    while (q > 0 && cl.tb - q < 4 && !punct_is(toks[q - 1], "?")) {
      const Token& w = toks[q - 1];
      if (!noise_or_mark(w) && !word_in(w, {"no", "nah", "nope", "yes", "yeah", "ok", "okay", "sure"})) return false;
      --q;
    }
    if (q == 0 || !punct_is(toks[q - 1], "?")) return false;
    std::size_t qb = q - 1;
    while (qb > 0 && q - qb < 16 && !punct_is(toks[qb - 1], ".!?")) --qb;
    return clocks_before[q] > clocks_before[qb];
  };
  for (const ClauseSpan& cl : clauses.spans) {
    for (std::size_t k = cl.tb; k < cl.te; ++k) {
      if (toks[k].kind != TokKind::Num || reach[k] > k) continue;
      if (alarm_hour_en(toks, k)) {
        bare[k] = kBareAlarm;
      } else if (end_taken_up_en(toks, clauses, k)) {
        bare[k] = kBareTakenUp;
      } else if (clocks_before[cl.te] == clocks_before[cl.tb] && booked_hour_en(toks, cl.tb, k)) {
        bare[k] = kBareHour;
      } else if (lead_item[k] == 2 && bare_hour_shape_en(toks, cl.tb, cl.te, k, true)) {
        bare[k] = kBareHour;  // "eod 4 pls": the hour the work day ends
      } else if (number_counts_or_prices_beside_en(toks, k) || bare_number_counts_or_prices_en(toks, k)) {
        bare[k] = kBareCount;
      } else if ((bare_hour_shape_en(toks, cl.tb, cl.te, k, lead_item[k] != 0) && !list_of_numbers(toks, clauses, k)) ||
                 answers_clock_question(cl, k)) {
        bare[k] = kBareHour;
      }
    }
  }
}

// A time told in the past is given up only as the old time of a change, or as a time still to come whose event was
// called off ("周五那顿饭往后推了", told as done or not).
static void keep_given_up_when_past(const PlanChange& change, Piece& p) {
  if (!p.past) return;
  p.given_up = p.given_up && ((p.k < change.old.size() && change.old[p.k]) || (!p.gone && p.called_off));
}

void read_told_past(const Reading& r, Piece& p) {
  if (p.told >= 0 || p.k == kNoItem) return;
  const Item& it = r.items[r.kept[p.k]];
  const Value& v = it.value;
  // A range told in the past ("i slept till noon today", "the meeting ran till 6:30"), a day or clock, or a time a
  // state runs since ("up since 6am", read as that moment).
  const bool since = r.english && since_start(r.toks, it.tb, it.te);
  if (!v.span && !since && (p.gone || (!v.single.date && !v.single.clock))) return;
  // "friday's review was at 10, now 11:30": the day of the old clock of a change, said right before it, tells the old
  // plan, not the past.
  const std::size_t next = p.k + 1;
  if (next < r.change.old.size() && r.change.old[next] &&
      r.frames.clauses.of[r.items[r.kept[next]].tb] == r.frames.clauses.of[it.tb]) {
    p.told = 0;
    return;
  }
  p.told = told_as_past(r.toks, it.tb, it.te, r.english) ? 1 : 0;
  p.past = p.told == 1;
  keep_given_up_when_past(r.change, p);
}

// "it's 7am and i'm tired", "已经七点了", "而家三點", "现在都晚上十点了": a clock said as what the time is, that is the
// reference's own hour, tells the present, no plan.
static bool clock_told_as_present(const std::vector<Token>& toks, std::size_t tb, const ClockPart& c,
                           const LocalDateTime& reference) {
  const int now = reference.secs / 3600;
  if (c.hour % 12 != now % 12 || (!c.ambiguous && c.hour != now) || tb < 2) return false;
  // "现在都十点了", "而家就三點": a word of "already" or "only" between the present and the hour.
  if (tb >= 3 && han_in(toks[tb - 1], {"都", "就", "才", "也"})) --tb;
  const Token& a = toks[tb - 2];
  const Token& b = toks[tb - 1];
  return (word_in(a, {"it"}) && word_in(b, {"is"})) || (tb >= 3 && word_in(toks[tb - 3], {"it"}) && punct_is(a, "'") &&
                                                        word_in(b, {"s"})) ||
         (han_in(a, {"现", "現", "已", "而"}) && han_in(b, {"在", "经", "經", "家"}));
}

// "it's finally friday", "it's friday!" said on a Friday: the weekday said as what today is, that is the reference's
// own weekday, tells the present, no plan: nothing but a word of "finally" or "already" stands between, and the
// sentence says nothing more of the day ("so it's friday then?" confirms a plan's day).
static bool weekday_told_as_present(const std::vector<Token>& toks, std::size_t tb, std::size_t te, const DatePart& d,
                                    const LocalDateTime& reference) {
  if (d.kind != DatePart::NextWeekday || d.a != weekday_of(reference.days) || te != tb + 1) return false;
  if (te < toks.size() && (toks[te].kind == TokKind::Word || punct_is(toks[te], "?"))) return false;
  if (tb >= 1 && word_in(toks[tb - 1], {"finally", "already", "only", "still", "actually"})) --tb;
  if (tb < 1 || word_in(toks[tb - 1], {"its"})) return tb >= 1;
  return tb >= 2 && ((word_in(toks[tb - 1], {"is"}) && word_in(toks[tb - 2], {"it"})) ||
                     (tb >= 3 && word_in(toks[tb - 1], {"s"}) && apostrophe(toks[tb - 2]) && word_in(toks[tb - 3], {"it"})));
}

void frame_clauses(Reading& r, const LocalDateTime& reference) {
  const Reading& in = r;
  const std::vector<std::uint8_t>& bare = r.bare;
  Frames& out = r.frames;
  const std::vector<Token>& toks = in.toks;
  const Clauses& clauses = out.clauses;
  out.pieces.clear();
  const auto clause_of = [&](std::size_t tb) {
    return std::min<std::uint32_t>(clauses.of[tb], static_cast<std::uint32_t>(clauses.spans.size() ? clauses.spans.size() - 1 : 0));
  };
  // What a clause says of all its times, read once per clause: a change of plan, an answer to a question.
  thread_local std::vector<std::int8_t> fresh_clause, answer_clause;
  fresh_clause.assign(clauses.spans.size(), -1);
  answer_clause.assign(clauses.spans.size(), -1);
  thread_local WeekdayItems weekdays;  // read when a clause that answers a question first needs them
  weekdays.clear();
  bool weekdays_read = false;
  const auto once = [](std::vector<std::int8_t>& memo, std::size_t c, const auto& read) {
    if (memo[c] < 0) memo[c] = read() ? 1 : 0;
    return memo[c] == 1;
  };
  const auto add_bare = [&](std::size_t t) {
    Piece p;
    p.tb = static_cast<std::uint32_t>(t);
    p.te = p.tb + 1;
    p.clause = clause_of(t);
    p.kind = PieceKind::Clock;
    p.value.single.clock = hour_clock(static_cast<std::int64_t>(toks[t].value), toks[t].value > 12);
    p.alarm = bare[t] == kBareAlarm;
    p.taken_up = bare[t] == kBareTakenUp;
    const ClauseSpan& cl = clauses.spans[p.clause];
    // "9 tomorrow is too early": what is said after the hour and its day turns it down.
    const std::size_t te = t + 2 < cl.te && day_word_after_hour(toks[t + 1]) ? t + 2 : t + 1;
    p.given_up = in.english && turned_down_en(toks, cl.tb, cl.te, t, te);
    p.bound = bounds_event(toks, cl.tb, t, t + 1, p.value, in.english);
    out.pieces.push_back(std::move(p));
  };
  std::size_t next_bare = 0;  // bare hours are added in text order among the items
  const auto bare_before = [&](std::size_t tb) {
    for (; next_bare < tb && next_bare < bare.size(); ++next_bare) {
      if (bare[next_bare] == kBareHour || bare[next_bare] == kBareAlarm || bare[next_bare] == kBareTakenUp) {
        add_bare(next_bare);
      }
    }
  };
  // A time said with its day and clock.
  const auto timed = [](const Value& v) {
    return !v.span && v.single.date && v.single.date->day_like() && (v.single.clock || v.single.pod >= 0) &&
           !v.single.exact;
  };
  // A question of alternatives answered by repeating one of them is read as such (see answer_offer); asked once.
  int offers_answered = -1;
  const auto answers_offer = [&] {
    if (offers_answered < 0) {
      const std::optional<OfferAnswered> o = offer_answered(toks, in.english);
      offers_answered = o ? 1 : 0;
      // Not when the offer repeated is turned down ("tmrw 3pm or friday 10am? 3pm doesn't work, so the other one").
      for (std::size_t i = o ? o->a : toks.size(); i < toks.size() && i < o->a + 12 && !punct_is(toks[i], ",.!?;"); ++i) {
        if (turns_offer_down(toks, i)) {
          offers_answered = 0;
          break;
        }
      }
    }
    return offers_answered == 1;
  };
  for (std::size_t k = 0; k < in.kept.size(); ++k) {
    const Item& it = in.items[in.kept[k]];
    // "Tue 4pm or Wed 11am": a later alternative, dropped for the first, is a piece that stands only when the first
    // is given up ("Tue is a no for me, so the other one").
    constexpr std::size_t kNone = ~std::size_t{0};
    std::size_t first_alternative = kNone;
    if (!it.dead && in.dropped[k] && k < in.alternative_of.size() && in.alternative_of[k] != kNoItem && timed(it.value) &&
        !answers_offer()) {
      for (std::size_t j = out.pieces.size(); j-- > 0 && out.pieces.size() - j <= 2;) {
        if (out.pieces[j].k == in.alternative_of[k] && timed(out.pieces[j].value)) first_alternative = j;
      }
    }
    if (it.dead || (in.dropped[k] && first_alternative == kNone)) continue;
    bare_before(it.tb);
    Piece p;
    p.k = static_cast<std::uint32_t>(k);
    p.tb = it.tb;
    p.te = it.te;
    p.clause = clause_of(it.tb);
    p.value = it.value;
    p.kind = kind_of(it.value);
    p.alarm = !in.english && p.kind == PieceKind::Clock && alarm_clock_zh(toks, clauses.spans[p.clause].tb, it.tb);
    // "tmrw? nah thursday 8", "drinks friday? how about saturday, 8": in an answer, a weekday and a number up to 12
    // read as a weekday and a day of the month are the day proposed and its hour.
    if (in.english && once(answer_clause, p.clause, [&] { return answers_a_question(toks, clauses, p.clause); })) {
      if (weekdays.empty() && !weekdays_read) {
        weekday_items(in.items, weekdays);
        weekdays_read = true;
      }
      if (const Item* day = weekday_before_hour(in, weekdays, it)) {
        p.value = day->value;
        p.kind = PieceKind::Day;
        p.te = day->te;
        p.told = 0;
        out.pieces.push_back(p);
        next_bare = std::max<std::size_t>(next_bare, it.te);
        Piece h;
        h.tb = it.te - 1;
        h.te = it.te;
        h.clause = clause_of(h.tb);
        h.kind = PieceKind::Clock;
        h.value.single.clock = hour_clock(static_cast<std::int64_t>(toks[h.tb].value), false);
        out.pieces.push_back(std::move(h));
        continue;
      }
    }
    // "after dinner tomorrow at 9": the meal's day is the day a clock said after it is on.
    if (std::optional<Value> meal_day = in.english ? meal_day_of_one_ended_span(it.value) : std::nullopt) {
      p.value = std::move(*meal_day);
      p.kind = PieceKind::Day;
    }
    const ClauseSpan& cl = clauses.spans[p.clause];
    // "our call tmrw at 8am has to be 11 instead": the bare hour the change placed in this clause is its new time, and
    // the item beside it the old one.
    const std::size_t bare = in.change.bare;
    const bool bare_here = bare >= cl.tb && bare < cl.te &&
                           !(bare > 0 && punct_is(toks[bare - 1], ".") && !toks[bare].space_before);  // not "2.10"
    p.fresh = in.change.fresh == k ||
              (!bare_here &&
               once(fresh_clause, p.clause, [&] { return changes_plan(toks, clauses.spans[p.clause], in.english); }));
    // A time whose event is called off or put off ("明天上午十点的会取消了，后天十点照旧", "周五那顿饭往后推了，改成晚上八点半")
    // is given up when the next clause says another time or a change; alone, it is still the time told.
    // Another time said in the clause before or after ("明天10点的call不变哈，周六下午那个meeting取消了").
    const auto time_in_next_clause = [&] {
      for (std::size_t j = k + 1; j < in.kept.size(); ++j) {
        const Item& o = in.items[in.kept[j]];
        if (o.dead || in.dropped[j]) continue;
        if (clause_of(o.tb) == p.clause + 1) return true;
        break;
      }
      for (std::size_t j = k; j-- > 0;) {
        const Item& o = in.items[in.kept[j]];
        if (o.dead || in.dropped[j]) continue;
        return p.clause > 0 && clause_of(o.tb) == p.clause - 1;
      }
      return false;
    };
    // A time turned down with a change said next ("禮拜日早茶趕唔切喇，改咗下晝3點") is moved the same way; turned down
    // alone it takes its day with it ("周三不行, 1pm?").
    // "dinner tmrw at 7 is off", "dinner friday at 7? can we push it to 8:30": the day read with its meal overlaps the
    // time turned down or changed, and is given up with it.
    std::size_t run_te = it.te;
    bool run_changed = false;
    for (std::size_t j = k + 1; j < in.kept.size() && j <= k + 2; ++j) {
      const Item& o = in.items[in.kept[j]];
      if (o.dead || in.dropped[j] || o.tb >= run_te) break;
      run_te = std::max<std::size_t>(run_te, o.te);
      run_changed = run_changed || (j < in.change.old.size() && in.change.old[j]);
    }
    const std::size_t ce = std::max<std::size_t>(cl.te, run_te);
    const bool turned_down =
        in.english ? turned_down_en(toks, cl.tb, ce, it.tb, run_te) : turned_down_zh(toks, ce, run_te);
    const auto next_changes = [&] {
      return p.clause + 1 < clauses.spans.size() && changes_plan(toks, clauses.spans[p.clause + 1], false);
    };
    // "team lunch friday cancel咗 😢 今日12:30 食住先？": the English verb with a Chinese particle of the deed done calls
    // the event off as 取消咗 does.
    const auto cancelled_mixed = [&] {
      for (std::size_t i = it.te; i + 1 < ce && i < it.te + 4; ++i) {
        if (word_in(toks[i], {"cancel", "scrap", "postpone"}) && !toks[i + 1].space_before &&
            han_in(toks[i + 1], {"咗", "了"})) {
          return true;
        }
      }
      return false;
    };
    const bool called_off =
        in.english ? !turned_down && cancelled_mixed() && time_in_next_clause()
                   : (turned_down ? next_changes()
                                  : called_off_after_zh(toks, ce, it.te) && (next_changes() || time_in_next_clause()));
    p.called_off = called_off;
    p.given_up = (k < in.change.old.size() && in.change.old[k]) || run_changed || called_off || turned_down;
    p.dropped = in.english && !p.given_up && dropped_en(toks, cl.tb, it.tb);
    if (first_alternative != kNone) {
      p.alternative = true;
      p.dropped = !out.pieces[first_alternative].given_up;
    }
    const Single& s = it.value.single;
    if (!it.value.span) {
      p.now = (s.exact && !s.date && !s.clock && *s.exact == reference) ||
              (!s.date && s.clock && clock_told_as_present(toks, it.tb, *s.clock, reference)) ||
              (s.date && !s.clock && s.pod < 0 && weekday_told_as_present(toks, it.tb, it.te, *s.date, reference));
      // A period wholly gone by ("yesterday", "last week", "last month", "last year", "two days ago"); whether a
      // time is told in the past is read when the decision weighs it against another (read_told_past).
      if (s.date && s.date->kind == DatePart::Fixed && s.date->holiday < 0 && !s.date->weekend && !s.date->this_week) {
        const Grain g = s.date->grain;
        const std::optional<std::int64_t> last =
            g == Grain::Day    ? add_days(s.date->day, 1)
            : g == Grain::Week ? add_days(s.date->day, 7)
            : g == Grain::Month || g == Grain::Quarter || g == Grain::Year
                ? add_months(s.date->day, g == Grain::Month ? 1 : g == Grain::Quarter ? 3 : 12)
                : std::nullopt;
        p.gone = last && *last <= reference.days;
        p.past = p.gone;
      }
    }
    keep_given_up_when_past(in.change, p);
    p.bound = !p.fresh && bounds_event(toks, cl.tb, it.tb, it.te, p.value, in.english);
    // "yesterday's curry", 尋日嗰間茶餐廳, 昨天那家店: a day gone by said of a thing. (The Chinese rules read
    // "昨天的剩菜6点" as one time.)
    p.of_thing = p.gone && (in.english ? it.te + 2 < toks.size() && punct_is(toks[it.te], "'") &&
                                             toks[it.te + 1].norm == "s" && toks[it.te + 2].kind == TokKind::Word
                                       : it.te + 1 < toks.size() && han_in(toks[it.te], {"嗰", "那"}) &&
                                             han_in(toks[it.te + 1], {"间", "家", "个", "只", "条", "本", "部", "套",
                                                                      "件", "位", "场", "班", "架", "間", "個", "隻",
                                                                      "條", "場"}));
    // "tonight, not tomorrow night — 7:30 at the pub", "friday not saturday, 8pm": a day turned down beside the day
    // kept, read with a clock said past its clause, gives up its day only: the clock is the plan's.
    const std::size_t clock_clause = clause_of(it.te - 1);
    Single day, clock;
    if (p.given_up && clock_clause > p.clause && !out.pieces.empty() && out.pieces.back().kind == PieceKind::Day &&
        !out.pieces.back().given_up && out.pieces.back().clause + 1 >= p.clause && day_and_clock(p.value, day, clock)) {
      Piece h;
      h.tb = static_cast<std::uint32_t>(clauses.spans[clock_clause].tb);
      h.te = it.te;
      h.clause = static_cast<std::uint32_t>(clock_clause);
      h.kind = PieceKind::Clock;
      h.value.single = clock;
      p.value = Value{.single = day};
      p.kind = PieceKind::Day;
      p.te = static_cast<std::uint32_t>(clauses.spans[p.clause].te);
      out.pieces.push_back(std::move(p));
      out.pieces.push_back(std::move(h));
      continue;
    }
    // The time offered in piece `q`, its bare hour settled in the half of the day of its event ("dinner tomorrow at 7").
    const auto offered = [&](const Piece& q) {
      Value v = q.value;
      const ClauseSpan& qc = clauses.spans[q.clause];
      settle_half_of_day(v, HourSignals{-1, plan_half_of_day(toks, qc.tb, qc.te, q.tb, q.te, in.english, v)});
      return v.single;
    };
    // "聽日下晝兩點見？\n兩點唔得，改三點半啦", "明天晚上7点吃饭？\n明天不行，后天8点可以吗": a time turned down that
    // repeats a time offered in the clause or two before it, its bare hour or its day alone, is that time, with its day,
    // its clock and its half of the day.
    const Single& ps = p.value.single;
    const bool day_alone = p.kind == PieceKind::Day && ps.date && !ps.clock && ps.pod < 0;
    const bool bare_clock = !ps.date && ps.clock && ps.clock->ambiguous;
    // Dropped by a verb before it ("scratch monday", "skip the 10") as much as turned down.
    if ((p.given_up || p.dropped) && !p.value.span && (day_alone || bare_clock)) {
      for (std::size_t j = out.pieces.size();
           j-- > 0 && out.pieces[j].clause + 2 >= p.clause && out.pieces.size() - j <= 8;) {
        Piece& q = out.pieces[j];
        const Single& qs = q.value.single;
        if ((day_alone && q.clause >= p.clause) || q.value.span || q.given_up || q.past || q.kind != PieceKind::Whole ||
            !qs.date || !qs.clock) {
          continue;
        }
        const bool repeats = day_alone ? same_date_part(*qs.date, *ps.date)
                                       : qs.clock->hour % 12 == ps.clock->hour % 12 && qs.clock->minute == ps.clock->minute;
        // A later alternative not repeated leaves the first to be looked at.
        if (q.alternative && !repeats) continue;
        if (repeats) {
          const Single o = offered(q);
          if (day_alone) {
            p.value.single.pod = o.pod;
          } else {
            p.value.single.date = o.date;
          }
          p.value.single.clock = o.clock;
          p.kind = PieceKind::Whole;
          p.given_up = true;
          q.given_up = true;
          // The first of two alternatives turned down: the other one stands.
          if (j + 1 < out.pieces.size() && out.pieces[j + 1].alternative) out.pieces[j + 1].dropped = false;
        }
        break;
      }
    } else if (day_alone && !p.value.span && !p.past &&
               !(k + 1 < in.kept.size() && clause_of(in.items[in.kept[k + 1]].tb) == p.clause &&
                 has_clock(in.items[in.kept[k + 1]].value))) {
      // "Mon 10am or Tue 3pm. Monday's out, so Tuesday then": the day of the other alternative said again, with no
      // clock of its own after it in its clause, is that alternative, with its clock.
      // A few pieces back at most: a run of days in one clause is not read again for each of them.
      for (std::size_t j = out.pieces.size();
           j-- > 0 && out.pieces[j].clause + 3 >= p.clause && out.pieces.size() - j <= 8;) {
        Piece& q = out.pieces[j];
        const Single& qs = q.value.single;
        if (!q.alternative || q.dropped || q.clause >= p.clause || !same_date_part(*qs.date, *ps.date)) continue;
        p.value.single.clock = qs.clock;
        p.value.single.pod = qs.pod;
        p.kind = PieceKind::Whole;
        q.dropped = true;
        break;
      }
    } else if (bare_clock && !p.value.span && ps.pod < 0 && !p.past) {
      // "周六晚上七点吃饭？\n——周六可以，我不加班了，就七点": an hour said again in an answer to the question that offered
      // it, a few clauses on, is the offered clock, in its half of the day. A few pieces back at most: a run of hours in
      // one clause is not read again for each of them.
      for (std::size_t j = out.pieces.size();
           j-- > 0 && out.pieces[j].clause + 3 >= p.clause && out.pieces.size() - j <= 8;) {
        const Piece& q = out.pieces[j];
        const Single& qs = q.value.single;
        // A question that offers alternatives is answered as one ("周六上午10点或者周日下午3点？\n10点没问题").
        if (q.alternative) break;
        if (q.clause >= p.clause || q.value.span || q.given_up || q.past || q.kind != PieceKind::Whole || !qs.clock ||
            (clauses.spans[q.clause + 1].before & kBoundQuestion) == 0) {
          continue;
        }
        if (qs.clock->hour % 12 == ps.clock->hour % 12 && qs.clock->minute == ps.clock->minute) {
          const Single o = offered(q);
          if (!o.clock->ambiguous) p.value.single.clock = o.clock;
        }
        break;
      }
    }
    out.pieces.push_back(std::move(p));
  }
  bare_before(toks.size());
  // "mother's day on sun 10 may", "labour day sale ends sunday", "教師節 9/28": a day said beside a holiday's name in
  // its clause, or in one of the next two clauses of its sentence ("memorial day weekend, leaving fri 5/22",
  // "mother's day (the US one, 10 may)"), is the answer; the name tells what the day is for.
  const auto holiday_day = [](const Piece& p) {
    return p.kind == PieceKind::Day && !p.value.span && p.value.single.date && p.value.single.date->festival >= 0;
  };
  const auto said_day = [&](const Piece& p) {
    return p.k != kNoItem && !p.given_up && p.kind == PieceKind::Day && !p.value.span && p.value.single.date &&
           p.value.single.date->festival < 0 && p.value.single.date->day_like();
  };
  thread_local std::vector<std::uint8_t> named_only;
  named_only.assign(out.pieces.size(), false);
  for (std::size_t i = 0; i < out.pieces.size(); ++i) {
    if (!holiday_day(out.pieces[i])) continue;
    const std::size_t cl = out.pieces[i].clause;
    for (std::size_t j = i; j-- > 0 && out.pieces[j].clause == cl;) {
      named_only[i] = named_only[i] || said_day(out.pieces[j]);
    }
    for (std::size_t j = i + 1; j < out.pieces.size() && !named_only[i] && out.pieces[j].clause <= cl + 2 &&
                                (out.pieces[j].clause == cl || !holiday_day(out.pieces[j])) &&
                                !clauses.sentence_between(cl, out.pieces[j].clause);
         ++j) {
      named_only[i] = said_day(out.pieces[j]);
    }
  }
  for (std::size_t i = out.pieces.size(); i-- > 0;) {
    if (named_only[i]) out.pieces.erase(out.pieces.begin() + static_cast<std::ptrdiff_t>(i));
  }
  for (Piece& p : out.pieces) {
    p.rtb = p.tb;
    p.rte = p.te;
    // A bare hour said after a change word is the change's new hour: the change's own reading places it.
    if (p.k == kNoItem && p.tb == in.change.bare) p.fresh = true;
  }
}

bool takes_up_the_end(const std::vector<Token>& toks, std::size_t cb, std::size_t ce) {
  static const PhraseSet kAtTheEnd(
      {"结束的时候", "結束的時候", "结束后", "結束後", "结束之后", "結束之後", "完了", "散场", "散場", "完咗"});
  std::string han;
  bool when = false;
  for (std::size_t i = cb; i < ce; ++i) {
    const Token& t = toks[i];
    if (t.kind == TokKind::Han) han += t.norm;
    if (i + 1 == ce && word_in(t, {"then", "after"})) return true;
    when = when || word_in(t, {"when", "once", "after"});
    if (when && word_in(t, {"end", "ends", "finish", "finishes", "done", "over", "out"})) return true;
  }
  return kAtTheEnd.occurs_in(han);
}

}  // namespace quorvane::temporal::extract::detail
