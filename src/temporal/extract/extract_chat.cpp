// Chat spellings read as the words they stand for, before any rule runs: "tmrw", "tmr", "tmw", "2moro" as
// "tomorrow"; the short weekday names ("fri", "sat.") as the full names where a day stands; a clock written
// with a point ("7.30", "21.00") as one written with a colon where a clock stands. Every rule, join and guard
// then sees the one spelling it knows. A token read so keeps its place in the text: the matched text is the
// text as written.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "temporal/extract/extract_internal.hpp"

namespace quorvane::temporal::extract::detail {

namespace {

void set_norm(const Compiled& c, Token& t, std::string_view norm) {
  t.norm = std::string(norm);
  if (t.kind == TokKind::Word && t.end - t.begin < norm.size()) {
    t.short_by = static_cast<std::uint8_t>(norm.size() - (t.end - t.begin));
  }
  t.id = c.vocab_index.find(t.norm);
}

// ---- tomorrow ---------------------------------------------------------------------------------------

constexpr std::string_view kTomorrowSpellings[] = {"tmrw",     "tmr",       "tmw",  "tmrow", "tomoro",
                                                   "tomorow",  "tommorow",  "tommorrow", "2morrow"};
// The word after a touching "2" ("2moro", "2morrow", "2mrw").
constexpr std::string_view kTomorrowAfterTwo[] = {"moro", "morrow", "mrw", "mrow", "morow"};

// "2moro": a lone 2 with the rest of the word touching it, nothing glued before the 2 or after the word.
bool two_and_moro(const std::vector<Token>& toks, std::size_t i) {
  const Token& two = toks[i];
  if (two.kind != TokKind::Num || two.norm != "2" || i + 1 >= toks.size()) return false;
  const Token& w = toks[i + 1];
  if (w.kind != TokKind::Word || w.space_before || !in(kTomorrowAfterTwo, w.norm)) return false;
  if (i > 0 && !two.space_before && (toks[i - 1].kind == TokKind::Num || toks[i - 1].kind == TokKind::Word ||
                                     punct_is(toks[i - 1], ".:/-"))) {
    return false;
  }
  return true;
}

// ---- weekday short names ----------------------------------------------------------------------------

struct ShortDay {
  std::string_view written;
  std::string_view full;
  bool word_too;  // also an ordinary word ("sat", "sun", "wed"): a day only where a day stands
};
constexpr std::array<ShortDay, 11> kShortDays = {{{"mon", "monday", false},
                                                  {"tue", "tuesday", false},
                                                  {"tues", "tuesday", false},
                                                  {"wed", "wednesday", true},
                                                  {"weds", "wednesday", false},
                                                  {"thu", "thursday", false},
                                                  {"thur", "thursday", false},
                                                  {"thurs", "thursday", false},
                                                  {"fri", "friday", false},
                                                  {"sat", "saturday", true},
                                                  {"sun", "sunday", true}}};

const ShortDay* short_day(const Token& t) {
  if (t.kind != TokKind::Word) return nullptr;
  for (const ShortDay& d : kShortDays) {
    if (t.norm == d.written) return &d;
  }
  return nullptr;
}

constexpr std::string_view kFullDays[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

// A word that names a day: a weekday (full or short) or a day counted from today.
bool day_word(const Token& t) {
  if (t.kind != TokKind::Word) return false;
  static constexpr std::string_view kDayWords[] = {"today", "tomorrow", "tonight", "yesterday", "tmrw", "tmr",
                                                   "tonite", "weekend", "tmw"};
  return in(kFullDays, t.norm) || in(kDayWords, t.norm) || short_day(t) != nullptr;
}

// Words before which a short name is part of the word itself: an article or possessive ("the sun", "my sat nav").
constexpr std::string_view kDeterminers[] = {"the", "a",    "an",   "my",   "your",  "his",  "our",
                                             "their", "its", "no", "some", "these", "those"};
// Subjects and auxiliaries after which "sat" and "wed" are verbs ("I sat at 3", "was sat", "they wed at last").
constexpr std::string_view kVerbBefore[] = {"i",       "we",     "he",      "she",      "they",    "who",
                                            "someone", "everyone", "nobody", "was",      "were",    "been",   "being",
                                            "be",      "had",    "has",     "have",     "ve",      "d",      "just",
                                            "finally", "then",   "still",   "already",  "never",   "always", "quietly",
                                            "once",    "also",   "both",    "all",      "newly",   "get",    "got",
                                            "gets",    "getting", "will",   "would",    "shall",   "should", "could",
                                            "can",     "may",    "might",   "must",     "happily", "secretly", "recently"};
// Words after which "to wed" is the verb ("plan to wed", "set to wed").
constexpr std::string_view kWedIntent[] = {"plan",   "plans",   "planned", "want",    "wants",  "wanted", "going",
                                           "hope",   "hopes",   "hoped",   "decided", "decide", "agreed", "about",
                                           "set",    "engaged", "likely",  "able",    "ready",  "due",    "chose",
                                           "choose", "intend",  "intends", "expected"};
// Words after "sat" that make it the verb ("we sat down", "sat in the shade") or the exam ("SAT scores").
constexpr std::string_view kSatVerbAfter[] = {"down",   "up",       "there",    "here",    "beside",  "around",
                                              "quietly", "back",    "outside",  "inside",  "alone",   "still",
                                              "together", "through", "in",      "on",      "with",    "across",
                                              "opposite", "behind",  "near",     "waiting", "watching", "reading",
                                              "exam",   "exams",    "score",    "scores",  "prep",    "test",
                                              "tests",  "nav",      "idle",     "empty",   "unused",  "untouched",
                                              "silently", "patiently", "staring", "looking", "for"};
// Words before "sun" that make it the sun ("the hot sun", "basking in sun").
constexpr std::string_view kSunBefore[] = {"hot",    "midday", "morning", "afternoon", "evening", "setting", "rising",
                                           "summer", "winter", "spring",  "bright",    "warm",    "full",    "much",
                                           "more",   "under",  "of",      "in",        "into",    "out",     "against",
                                           "blazing", "burning", "sunny",  "scorching", "low",    "high",    "pale",
                                           "red",    "golden", "the",     "and"};
// Words after "sun" that make it the sun ("sun was out", "sun cream").
constexpr std::string_view kSunAfter[] = {
    "is",      "was",     "were",     "has",     "had",      "will",   "would",   "comes",  "came",     "goes",
    "went",    "sets",    "set",      "rises",   "rose",     "shines", "shone",   "shining", "cream",   "screen",
    "block",   "glasses", "hat",      "hats",    "rise",     "light",  "shine",   "burn",   "burnt",    "burned",
    "bed",     "beds",    "lounger",  "loungers", "dial",    "flower", "flowers", "roof",   "deck",     "room",
    "porch",   "tan",     "stroke",   "king",    "god",      "spot",   "spots",   "ray",    "rays",     "beam",
    "beams",   "shade",   "dress",    "protection", "exposure", "damage", "salutation", "salutations", "chair",
    "chairs",  "dried",   "kissed",   "baked",   "bathe",    "bathing", "itself",  "gets",   "got",     "finally",
    "s",       "and",     "sea",      "sand",    "fun",      "worshipper", "worshippers", "trap", "visor", "set"};
// Words after "wed" that make it the verb ("wed a prince", "wed in secret").
constexpr std::string_view kWedAfter[] = {"a",     "an",    "the",  "his",  "her",     "their", "my",     "our",
                                          "your",  "him",   "them", "me",   "us",      "each",  "secretly", "quietly",
                                          "young", "twice", "again", "in"};

// Words before a short name after which a day stands ("on sat", "see you sat", "free sat or sun?").
constexpr std::string_view kDayAfter[] = {"on",    "this",   "next",   "nxt",  "last",  "by",     "till",  "til",
                                          "until", "to",     "or",     "for",  "from",  "every",  "each",  "free",
                                          "thru",  "through", "coming", "since", "except", "before", "after", "cya",
                                          "upcoming", "following", "past", "either", "first", "second", "third", "fourth",
                                          "fifth", "final", "between", "1st", "2nd", "3rd", "4th", "5th", "st", "nd", "rd", "th"};
// Words right after a short name that say a day: a part of the day or a deadline.
constexpr std::string_view kPartOfDay[] = {"morning", "afternoon", "evening", "night", "nite", "noon", "midday",
                                           "am",      "pm",        "eve",     "eod",   "cob",  "morn", "arvo",
                                           "lunchtime", "brunch",  "lunch",   "dinner", "breakfast", "early", "late",
                                           "week",    "wk"};
// Events a day names at the start of a message ("sat class", "sun brunch at 11").
constexpr std::string_view kEventAfter[] = {"class",  "classes", "party", "drinks",  "game",    "match",   "service",
                                            "shift",  "plans",   "plan",  "movie",   "bbq",     "practice", "training",
                                            "meeting", "session", "run",  "hike",    "trip",    "show",    "gig",
                                            "concert", "dinner",  "lunch", "brunch", "breakfast", "roast", "school", "league", "lesson", "lessons",
                                            "service", "market", "shopping", "football", "soccer", "game", "games",
                                            "quiz", "night", "morning", "afternoon", "evening"};

// Whether the number at `k` counts or measures something: a unit or a counted thing after it, past a second number
// of a range ("2-3 hours", "4 to 5 rows").
bool counts_something(const Compiled& c, const std::vector<Token>& toks, std::size_t k) {
  static constexpr std::string_view kCounted[] = {"rows",  "row",    "people", "ppl",   "times", "minutes", "mins",
                                                  "min",   "hours",  "hrs",    "hr",    "days",  "weeks",   "laps",
                                                  "miles", "km",     "kids",   "guests", "of",   "seats",   "tickets",
                                                  "items", "pieces", "pages",  "percent", "x",   "each",    "degrees"};
  std::size_t j = k + 1;
  if (j + 1 < toks.size() && (punct_is_dash(toks[j]) || word_in(toks[j], {"to", "or"})) &&
      toks[j + 1].kind == TokKind::Num) {
    j += 2;
  }
  if (j >= toks.size()) return false;
  const Token& t = toks[j];
  if (punct_is(t, "%")) return true;
  if (t.kind != TokKind::Word) return false;
  return in(kCounted, t.norm) || (in_list(c, c.lex_unit, t) && !word_in(t, {"am", "pm"}));
}

// Whether the short name at `i` ("sat", "sun", "wed") names the day. `after` is the token past it and its point.
bool ambiguous_short_name_is_day(const Compiled& c, const std::vector<Token>& toks, std::size_t i, std::size_t after) {
  const Token& t = toks[i];
  const std::string_view w = t.norm;
  const Token* prev = i > 0 ? &toks[i - 1] : nullptr;
  const Token* prev2 = i > 1 ? &toks[i - 2] : nullptr;
  const Token* n1 = after < toks.size() ? &toks[after] : nullptr;
  const Token* n2 = after + 1 < toks.size() ? &toks[after + 1] : nullptr;
  const bool prev_word = prev != nullptr && prev->kind == TokKind::Word;
  // The whole message: "wed" alone is the word.
  if (prev == nullptr && n1 == nullptr) return false;
  // Glued to a word or an apostrophe before it: part of another word.
  if (prev != nullptr && !t.space_before && (prev->kind == TokKind::Word || punct_is(*prev, "'"))) return false;
  // "the Sunday before Easter", "1 March, a Sunday": an article before a day named by what follows or after a date.
  const bool named_by_date =
      prev_word && ((prev->norm == "the" && n1 != nullptr && word_in(*n1, {"before", "after"}) && n2 != nullptr &&
                     (n2->upper || n2->kind == TokKind::Num || n2->norm == "the")) ||
                    (prev->norm == "a" && n1 == nullptr && prev2 != nullptr && punct_is(*prev2, ",")));
  if (named_by_date) return true;
  // "falls on a sun this year", "lands on a sat": a day that a date falls on.
  if (prev_word && (prev->norm == "a" || prev->norm == "the") && prev2 != nullptr && word_in(*prev2, {"on"}) &&
      i > 2 && word_in(toks[i - 3], {"falls", "fall", "lands", "land", "is", "was", "be"})) {
    return true;
  }
  // "the sun roast", "the sat class": the day's event after an article.
  if (prev_word && prev->norm == "the" && n1 != nullptr && n1->kind == TokKind::Word && in(kEventAfter, n1->norm)) {
    return true;
  }
  if (prev_word && in(kDeterminers, prev->norm)) return false;
  const bool see_you = prev_word && (prev->norm == "you" || prev->norm == "u" || prev->norm == "ya") &&
                       prev2 != nullptr && word_in(*prev2, {"see", "c", "cya", "meet", "call", "text", "ring", "visit"});
  if (w == "sat" || w == "wed") {
    if (prev_word && !see_you && (in(kVerbBefore, prev->norm) || prev->norm == "you")) return false;
  }
  if (w == "wed" && prev_word && prev->norm == "to" && prev2 != nullptr && in(kWedIntent, prev2->norm)) return false;
  if (w == "sun" && prev_word && in(kSunBefore, prev->norm) &&
      !(prev->norm == "and" && prev2 != nullptr && day_word(*prev2))) {
    return false;
  }
  // A day said right after: "sat or sun", "sat/sun".
  const bool day_next = n1 != nullptr && (word_in(*n1, {"or", "and", "to", "thru", "through", "till", "until", "vs"}) ||
                                          punct_is(*n1, "/&-")) &&
                        n2 != nullptr && day_word(*n2);
  // Left: a word after which a day stands, an ordinal ("the first sun of May"), or another day in a list ("fri, sat
  // or sun").
  const bool left = (prev_word && (in(kDayAfter, prev->norm) || see_you)) ||
                    // The answer to a question about a day: "fri? sat works better".
                    (prev != nullptr && punct_is(*prev, "?") && prev2 != nullptr && day_word(*prev2)) ||
                    (prev != nullptr && (punct_is(*prev, ",/&-") || word_in(*prev, {"and", "or"})) &&
                     prev2 != nullptr && day_word(*prev2));
  // Right: a clock, a part of the day, a date, a week, another day. A number that counts something is none ("sun
  // 2-3 hours a day"); a count of weeks or days moves the day ("sat two weeks from now").
  const bool number_next = n1 != nullptr && (n1->kind == TokKind::Num || is_number_word(*n1));
  const bool weeks_next = number_next && n2 != nullptr && word_in(*n2, {"weeks", "week", "days", "wks", "wk"});
  const bool clock_next =
      (n1 != nullptr && n1->kind == TokKind::Num && !counts_something(c, toks, after)) ||
      (n1 != nullptr && punct_is(*n1, "@")) ||
      (n1 != nullptr && word_in(*n1, {"at", "around", "abt", "about", "from"}) && n2 != nullptr &&
       (n2->kind == TokKind::Num || word_in(*n2, {"noon", "midnight", "midday"}) || is_number_word(*n2))) ||
      (n1 != nullptr && punct_is(*n1, ",") && n2 != nullptr &&
       (n2->kind == TokKind::Num || punct_is(*n2, "@") || word_in(*n2, {"at", "around", "say", "noon"}) ||
        in_list(c, c.lex_month, *n2) || in(kPartOfDay, n2->norm))) ||
      // "sat - 3pm", "sun ~ 10:30": a clock after a mark set apart by spaces, with its am/pm or minutes.
      (n1 != nullptr && (punct_is_dash(*n1) || punct_is(*n1, "~/")) && n1->space_before && n2 != nullptr &&
       n2->kind == TokKind::Num && after + 2 < toks.size() &&
       (word_in(toks[after + 2], {"am", "pm", "a", "p"}) || punct_is(toks[after + 2], ":")));
  const bool part_next = n1 != nullptr && n1->kind == TokKind::Word &&
                         (in(kPartOfDay, n1->norm) || in_list(c, c.lex_month, *n1) || word_in(*n1, {"next", "this"}) ||
                          in_list(c, c.lex_pod, *n1) ||
                          (word_in(*n1, {"from", "of"}) && n2 != nullptr && word_in(*n2, {"last", "next", "this"})));
  const bool question_next = n1 != nullptr && punct_is(*n1, "?");
  // "sat the 15th", "sun after Thanksgiving".
  const bool date_next = n1 != nullptr && n2 != nullptr &&
                         ((n1->norm == "the" && n2->kind == TokKind::Num) ||
                          (word_in(*n1, {"before", "after"}) && (n2->upper || n2->kind == TokKind::Num)));
  const bool right = day_next || clock_next || part_next || weeks_next || question_next || date_next;
  // "July sat next to me".
  if (w == "sat" && n1 != nullptr && n1->norm == "next" && n2 != nullptr && word_in(*n2, {"to"})) return false;
  // "the midnight sun", "the cat sat": a word after an article is the thing named or the subject of the verb.
  if (w != "wed" && !right && !left && prev_word && prev2 != nullptr && prev2->kind == TokKind::Word &&
      in(kDeterminers, prev2->norm) && !in(kEventAfter, prev->norm) && !day_word(*prev)) {
    return false;
  }
  // Words that make the short name the sun, the verb or the exam.
  if (n1 != nullptr && n1->kind == TokKind::Word && !left && !right) {
    if (w == "sun" && in(kSunAfter, n1->norm)) return false;
    if (w == "wed" && in(kWedAfter, n1->norm)) return false;
    if (w == "wed" && n1->norm == "at" && n2 != nullptr && word_in(*n2, {"last", "the", "a", "his", "her", "their"})) {
      return false;
    }
    if (w == "sat" && in(kSatVerbAfter, n1->norm)) return false;
  }
  // "sun's run", "sat's party": the day's event; "sun's out": the sun.
  if (n1 != nullptr && punct_is(*n1, "'")) {
    const Token* n3 = after + 2 < toks.size() ? &toks[after + 2] : nullptr;
    return left || see_you ||
           (n2 != nullptr && n2->norm == "s" && n3 != nullptr && n3->kind == TokKind::Word &&
            (in(kEventAfter, n3->norm) ||
             word_in(*n3, {"event", "events", "party", "concert", "game", "match", "session", "standup", "call",
                           "meeting", "run", "show", "plans", "dinner", "lunch", "brunch", "class", "game"})));
  }
  if (left || right) return true;
  // The message or its clause ends here ("the party is sat", "dinner sat!", "by wed."): a day, unless the word
  // before it makes it a verb (above).
  if (n1 == nullptr || punct_is(*n1, ",!.;:)")) return true;
  // The day that opens a message or a sentence: an event it names ("sat class, 6 each?", "sun roast at 1pm"), or a
  // plan told after it ("sat we read a book together"); the words that make it the sun or a verb are above.
  return (prev == nullptr || punct_is(*prev, ".!?;")) && n1->kind == TokKind::Word && !n1->upper;
}

// The point after a short name read as a day ends the word, not the sentence, when what follows goes on with the
// same phrase: a number, a comma, "@", a month or a lower-case word ("Sat. 9am", "sun. at 11", "Thurs., Jan. 7",
// "fri. drinks at 6"). A lower-case word that opens a clause of its own, a subject or an article, follows a full
// stop ("thurs. the concert was amazing", "wed. we bought the tickets").
bool point_goes_on(const Compiled& c, const std::vector<Token>& toks, std::size_t dot) {
  if (dot + 1 >= toks.size()) return false;
  const Token& next = toks[dot + 1];
  // "Fri., Jan 7", "sat.?", "tue.'s": a mark right after the point.
  if (!next.space_before) return punct_is(next, ",?!:;'-)");
  const bool opens_clause =
      word_in(next, {"we", "i", "you", "he", "she", "they", "it", "there", "my", "our", "your", "his", "her",
                     "their", "a", "an", "that", "these", "those", "im", "its", "theres"}) ||
      (word_in(next, {"the"}) && !(dot + 2 < toks.size() && toks[dot + 2].kind == TokKind::Num));
  return next.kind == TokKind::Num || next.norm == "," || next.norm == "@" || punct_is_dash(next) ||
         (next.kind == TokKind::Word && ((!next.upper && !opens_clause) || in_list(c, c.lex_month, next)));
}

// ---- dotted clocks ----------------------------------------------------------------------------------

// Measures, currencies and counts after a number: a decimal ("7.30 kg", "7.30 yuan", "4.50 quid").
constexpr std::string_view kMeasureAfter[] = {
    "kg",     "kgs",    "g",      "gram",   "grams",  "lb",     "lbs",     "oz",     "km",      "kms",
    "m",      "cm",     "mm",     "mi",     "mile",   "miles",  "l",       "ml",     "litre",   "litres",
    "liter",  "liters", "yuan",   "rmb",    "quid",   "pound",  "pounds",  "dollar", "dollars", "bucks",
    "euro",   "euros",  "usd",    "gbp",    "eur",    "cny",    "jpy",     "p",      "pence",   "cents",
    "percent", "pct",   "points", "pts",    "mph",    "kmh",    "kph",     "degrees", "deg",    "c",
    "f",      "gb",     "mb",     "tb",     "kb",     "inch",   "inches",  "ft",      "feet",
    "x",      "k",      "each",   "per",    "stars",  "star",   "rating",  "gpa",    "ghz",     "mhz",
    "kw",     "kwh",    "v",      "volts",  "hz",     "acres",  "sq",      "yards",  "yds",     "metres",
    "meters", "seconds", "secs",  "sec",    "s",      "mins",   "minutes", "hours",  "hrs",     "hr",
    "min",    "mins",   "ms",     "laps",   "ounces", "tons",   "tonnes",  "units",  "shares",  "apiece"};
// Words before a number that make it an amount, a version, a score or a measure.
constexpr std::string_view kDecimalBefore[] = {
    "version", "ver",     "v",      "release", "build",    "rev",     "revision", "chapter", "verse",  "section",
    "score",   "scored",  "won",    "lost",    "beat",     "drew",    "costs",    "cost",    "costing", "price",
    "priced",  "pay",     "paid",   "owe",     "owes",     "total",   "fee",      "fare",    "rate",   "odds",
    "ratio",   "grade",   "gpa",    "size",    "weighs",   "weighed", "weight",   "was",     "is",     "are",
    "were",    "be",      "for",    "only",    "just",     "under",   "over",     "than",    "of",     "about",
    "worth",   "spent",   "spend",  "charged", "charge",   "earn",    "earned",   "tax",     "tip",    "bill",
    "balance", "sum",     "amount", "budget",  "salary",   "wage",    "wages",    "bid",     "offer",  "offered",
    "sold",    "bought",  "sells",  "buy",     "sell",     "average", "avg",      "mean",    "pi",     "number",
    "no",      "page",    "pages",  "step",    "item",     "rule",    "article",  "clause",  "figure", "table",
    "psalm",   "john",    "luke",   "mark",    "matthew",  "genesis", "exodus"};
// Words before a dotted number after which it is a clock ("at 7.30", "from 9.00", "until 17.00").
constexpr std::string_view kClockBefore[] = {"at", "by", "from", "till", "til", "until", "around", "abt",
                                             "before", "after", "since", "between", "approx", "approximately",
                                             "circa", "ca", "arround"};

// The dotted number at `i`: an hour (1 or 2 digits, up to 24) a touching point and two touching digits of minutes
// (under 60), not part of a longer number ("04.03.2025", "1.7.30", "v2.30"). The index of the minutes or 0.
std::size_t dotted_number_at(const std::vector<Token>& toks, std::size_t i) {
  if (i + 2 >= toks.size()) return 0;
  const Token& h = toks[i];
  const Token& dot = toks[i + 1];
  const Token& m = toks[i + 2];
  if (h.kind != TokKind::Num || h.overflow || h.norm.size() > 2 || h.value > 24) return 0;
  if (!punct_is(dot, ".") || dot.space_before || m.kind != TokKind::Num || m.space_before || m.norm.size() != 2 ||
      m.value >= 60) {
    return 0;
  }
  if (i > 0 && !h.space_before) {
    const Token& p = toks[i - 1];
    // The end of a range from an hour or a clock ("9.00-17.00", "10-13.00") may touch its dash.
    const bool range_end = punct_is_dash(p) && i >= 2 && toks[i - 2].kind == TokKind::Num && toks[i - 2].norm.size() <= 2;
    if (!range_end &&
        (p.kind != TokKind::Punct || punct_is(p, ".:/,-$#") || p.norm == "£" || p.norm == "€" || p.norm == "¥")) {
      return 0;
    }
  }
  if (i > 0 && (toks[i - 1].norm == "£" || toks[i - 1].norm == "€" || toks[i - 1].norm == "¥" ||
                toks[i - 1].norm == "$")) {
    return 0;
  }
  if (i + 3 < toks.size() && !toks[i + 3].space_before) {
    const Token& n = toks[i + 3];
    if (n.kind == TokKind::Num || punct_is(n, ".:%/") || n.kind == TokKind::Han) {
      // "7.30." at the end of a sentence is still a clock; "7.30.5" and "7.30%" are not.
      if (!(punct_is(n, ".") && (i + 4 >= toks.size() || toks[i + 4].space_before))) return 0;
    }
  }
  return i + 2;
}

// Whether a word or symbol says a clock's half of the day or zone right after its minutes ("7.30pm", "7.30 GMT").
bool meridiem_or_zone(const Compiled& c, const Token& t) {
  // "3.18a", "7.30p", "10.30Z": one letter touching the minutes.
  if (!t.space_before && word_in(t, {"a", "p", "z", "h"})) return true;
  return word_in(t, {"am", "pm", "utc", "gmt"}) || in_list(c, c.lex_tz, t) ||
         (t.kind == TokKind::Punct && (t.norm == "+" || t.norm == "("));
}

// A word that names a day or a part of one, near a dotted number ("lunch Tuesday 12.30", "the 7.15 bus tmrw"), or the
// end of the work day ("eod, 4.30", "after work, 6.30").
bool day_or_part_word(const Compiled& c, const std::vector<Token>& toks, std::size_t k) {
  const Token& t = toks[k];
  if (t.kind != TokKind::Word) return false;
  if (word_in(t, {"eod", "cob", "afterwork", "postwork"}) ||
      (t.norm == "work" && k > 0 &&
       (word_in(toks[k - 1], {"after"}) ||
        (k > 1 && punct_is_dash(toks[k - 1]) && word_in(toks[k - 2], {"after", "post"}))))) {
    return true;
  }
  return day_word(t) || in_list(c, c.lex_pod, t) || in_list(c, c.lex_month, t) ||
         word_in(t, {"tonight", "tonite", "noon", "midnight", "weekday", "weekdays", "daily", "morning", "evening",
                     "afternoon", "night", "st", "nd", "rd", "th"});
}

// Whether the words before `k` (a word such as "at") tell a price or a market's level: "priced at", "trading at",
// "the stock closed at", "shares opened at".
bool amount_before(const std::vector<Token>& toks, std::size_t k) {
  static constexpr std::string_view kAmountVerbs[] = {
      "priced", "pricing", "trading", "trades", "traded", "valued", "sold", "selling", "sells", "listed", "quoted",
      "pegged", "capped", "bid",    "offered", "bought", "buying", "settled", "stood",  "peaked", "bottomed",
      "rose",   "fell",   "dropped", "jumped", "climbed", "slipped", "costs",  "cost",   "retails", "worth",
      "rated",  "taxed",  "charged", "billed", "paid",    "insured", "estimated", "appraised", "marked", "set"};
  static constexpr std::string_view kMarketNouns[] = {
      "stock", "stocks", "share", "shares", "index", "price", "prices", "market", "markets", "dow",  "nasdaq",
      "ftse",  "bitcoin", "gold", "oil",    "futures", "bond", "bonds", "yield",  "yields",  "rate", "rates",
      "pound", "dollar", "euro", "yen",     "currency", "fund", "nikkei", "sensex", "crude", "silver", "btc", "eth"};
  if (k == 0) return false;
  const Token& verb = toks[k - 1];
  if (verb.kind != TokKind::Word) return false;
  if (in(kAmountVerbs, verb.norm)) return true;
  if (!word_in(verb, {"closed", "opened", "closes", "opens", "closing", "opening", "ended", "ends", "finished", "is",
                      "was", "are", "were", "at", "sits", "sat", "hit", "reached", "hovering"})) {
    return false;
  }
  for (std::size_t j = k - 1, steps = 0; j-- > 0 && steps < 3; ++steps) {
    if (toks[j].kind == TokKind::Word && in(kMarketNouns, toks[j].norm)) return true;
  }
  return false;
}

// Whether a token ends the clause a dotted number is read in: a mark between clauses or sentences.
bool dotted_clause_end(const Token& t) { return punct_is(t, ",;.!?()") || punct_is_dash(t) || punct_is(t, "~"); }

bool range_word(const Token& t) {
  return punct_is_dash(t) || punct_is(t, "~") || word_in(t, {"to", "till", "til", "until", "thru", "through", "and"});
}

// Whether a clock is said in its own words ("3pm", "at 4") in the tokens [b, e), other than the start or end of a
// range with the dotted number at [i, i + 3) ("from 1pm till tomorrow 11.00").
bool other_clock_said_in(const std::vector<Token>& toks, std::size_t b, std::size_t e, std::size_t i) {
  for (std::size_t k = b; k < e; ++k) {
    if (toks[k].kind != TokKind::Num) continue;
    const bool meridiem = k + 1 < toks.size() && word_in(toks[k + 1], {"am", "pm", "a", "p"});
    const bool after_at = k > 0 && word_in(toks[k - 1], {"at", "@"});
    if (!meridiem && !after_at) continue;
    bool ranged = false;
    for (std::size_t j = std::min(k, i); j < std::max(k, i) && !ranged; ++j) ranged = range_word(toks[j]);
    if (!ranged) return true;
  }
  return false;
}

// A day said with numbers at `k` (a day of the month beside a month word, "March 4", "4 March") ending before `end`.
bool month_day_before(const Compiled& c, const std::vector<Token>& toks, std::size_t end) {
  if (end < 2) return false;
  const Token& a = toks[end - 2];
  const Token& b = toks[end - 1];
  return (in_list(c, c.lex_month, a) && b.kind == TokKind::Num) || (a.kind == TokKind::Num && in_list(c, c.lex_month, b));
}

// A dotted number bound to a day or a part of the day in its own clause: the day right before it ("lunch Tuesday
// 12.30", "Friday, 12.30", "March 4 9.00", "tomorrow 10-13.00") or after it ("12.30 tomorrow", "7.30 on friday",
// "11.20 on 9 june"), with no other clock said in the clause ("fri 23.12 at 3pm": the clock is 3pm, and 23.12 the
// day of the month). A day in another clause says nothing of the number ("pick me up tomorrow - gas is 3.50 now").
bool day_bound_in_clause(const Compiled& c, const std::vector<Token>& toks, std::size_t i, std::size_t e) {
  // The start of a range from a bare hour belongs to the number ("10-13.00").
  std::size_t b = i;
  if (b >= 2 && range_word(toks[b - 1]) && toks[b - 2].kind == TokKind::Num && toks[b - 2].value <= 24) b -= 2;
  bool bound = false;
  if (b >= 1 && day_or_part_word(c, toks, b - 1)) bound = true;
  if (b >= 2 && (word_in(toks[b - 1], {"on"}) || punct_is(toks[b - 1], ",")) && day_or_part_word(c, toks, b - 2)) {
    bound = true;
  }
  if (month_day_before(c, toks, b)) bound = true;
  if (e < toks.size() && day_or_part_word(c, toks, e)) bound = true;
  if (e + 1 < toks.size() && word_in(toks[e], {"on", "this", "next"}) && day_or_part_word(c, toks, e + 1)) bound = true;
  if (e + 2 < toks.size() && word_in(toks[e], {"on"}) && toks[e + 1].kind == TokKind::Num &&
      in_list(c, c.lex_month, toks[e + 2])) {
    bound = true;
  }
  if (!bound) return false;
  std::size_t cb = b;
  while (cb > 0 && !dotted_clause_end(toks[cb - 1])) --cb;
  std::size_t ce = e;
  while (ce < toks.size() && !dotted_clause_end(toks[ce])) ++ce;
  return !other_clock_said_in(toks, cb, ce, i);
}

// A dotted number that is a departure named by its time: "the 7.40 bus", "the 18.05 train".
bool named_departure(const std::vector<Token>& toks, std::size_t i, std::size_t e) {
  return i >= 1 && word_in(toks[i - 1], {"the", "my", "our", "your"}) && e < toks.size() &&
         word_in(toks[e], {"bus", "train", "flight", "ferry", "tram", "coach", "boat", "plane", "shuttle"});
}

// A dotted number said alone as the answer to the sentence before it, which names a day or a part of the day: "dinner
// friday? sure, 7.30", "thu works. 12.30?". Only a word of assent may stand before it in its clause, and nothing but a
// question mark after it. A question of how much asks for an amount.
bool answers_a_day(const Compiled& c, const std::vector<Token>& toks, std::size_t i, std::size_t e) {
  if (e < toks.size() && !punct_is(toks[e], "?!.")) return false;
  std::size_t k = i;
  while (k > 0 && (punct_is(toks[k - 1], ",") ||
                   word_in(toks[k - 1], {"sure", "def", "yes", "yeah", "yep", "yup", "ok", "okay", "k", "kk", "fine",
                                         "works", "deal", "perfect", "great", "then", "say", "maybe", "how", "about"}))) {
    --k;
  }
  if (k == 0 || !punct_is(toks[k - 1], "?.!")) return false;
  // The sentence before.
  std::size_t sb = k - 1;
  while (sb > 0 && !punct_is(toks[sb - 1], "?.!")) --sb;
  bool day = false;
  for (std::size_t j = sb; j + 1 < k; ++j) {
    if (word_in(toks[j], {"much", "many", "cost", "costs", "price", "pay", "paid"})) return false;
    day = day || day_or_part_word(c, toks, j);
  }
  return day;
}

// Whether the dotted number [i, i + 3) is a clock: something that marks a clock beside it, and nothing that marks a
// decimal. `range_from_clock`: a clock read just before, with only a word of a range between ("from 9.00 till
// 17.00").
bool dotted_is_clock(const Compiled& c, const std::vector<Token>& toks, std::size_t i, bool range_from_clock) {
  const std::size_t e = i + 3;
  const Token* prev = i > 0 ? &toks[i - 1] : nullptr;
  const Token* next = e < toks.size() ? &toks[e] : nullptr;
  if (next != nullptr && !next->space_before && word_in(*next, {"a", "p", "z", "h", "am", "pm"})) return true;
  if (next != nullptr && next->kind == TokKind::Word && in(kMeasureAfter, next->norm) &&
      !word_in(*next, {"h", "hrs", "hours", "hr", "s"})) {
    return false;
  }
  if (next != nullptr && next->kind == TokKind::Word && word_in(*next, {"hrs", "hours", "hr", "h"}) && next->space_before) {
    // "7.30 hours" is a length of time.
    return false;
  }
  if (prev != nullptr && prev->kind == TokKind::Word && in(kDecimalBefore, prev->norm) &&
      !(prev->norm == "about" && i > 1 && word_in(toks[i - 2], {"at", "around"}))) {
    // "for 7.30 tonight", "is 7.30 on friday" are read below only with a day word beside the number; "lunch was
    // 12.50 today" told what something came to, "the euro is 1.08 today" a rate.
    if (!word_in(*prev, {"for", "is", "are", "be", "about", "just", "only", "over", "under", "than"}) ||
        amount_before(toks, i)) {
      return false;
    }
  }
  if (range_from_clock) return true;
  // "Python 3.12", "Ubuntu 24.04": a version after a name.
  if (prev != nullptr && prev->kind == TokKind::Word && prev->upper && !day_or_part_word(c, toks, i - 1) &&
      !in(kClockBefore, prev->norm) && prev->norm != "at") {
    return false;
  }
  // "at about 6.30", "around about 7.30".
  if (prev != nullptr && word_in(*prev, {"about", "approximately", "roughly"}) && i >= 2 &&
      (word_in(toks[i - 2], {"at", "around", "by", "from", "until", "till"}))) {
    return true;
  }
  if (prev != nullptr && (word_in(*prev, {"at", "@"}) || punct_is(*prev, "@") || in(kClockBefore, prev->norm))) {
    // "priced at 9.50", "shares closed at 9.30": an amount after a word of a price or a market.
    if (i >= 2 && word_in(*prev, {"at", "around", "by", "from", "to", "until", "till", "before", "after"}) &&
        amount_before(toks, i - 1)) {
      return false;
    }
    return true;
  }
  if (next != nullptr && meridiem_or_zone(c, *next)) return true;
  // The start of a range to an hour said with am/pm or a clock ("3.30-6 p.m.", "8.30-10am", "9.30 to 11:00").
  if (next != nullptr && (punct_is_dash(*next) || punct_is(*next, "~") || word_in(*next, {"to", "till", "until", "til"})) &&
      e + 1 < toks.size() && toks[e + 1].kind == TokKind::Num && e + 2 < toks.size()) {
    const Token& after = toks[e + 2];
    if (word_in(after, {"am", "pm", "a", "p"}) || punct_is(after, ":")) return true;
  }
  // A date written with numbers right before ("2026-12-01 09.00", "3/4 9.00", "04.03.2025 09.00").
  if (i >= 3 && toks[i - 1].kind == TokKind::Num && punct_is(toks[i - 2], "/-.") && !toks[i - 2].space_before &&
      toks[i - 3].kind == TokKind::Num) {
    return true;
  }
  // A year before, with or without a comma ("10 Mar 2026, 14.30").
  for (std::size_t k : {i - 1, i - 2}) {
    if (k < i && (k + 1 == i || punct_is(toks[k + 1], ",")) && toks[k].kind == TokKind::Num && toks[k].norm.size() == 4) {
      return true;
    }
  }
  return day_bound_in_clause(c, toks, i, e) || named_departure(toks, i, e) || answers_a_day(c, toks, i, e);
}

}  // namespace

bool point_after_day_goes_on(const std::vector<Token>& toks, std::size_t dot) {
  return dot > 0 && toks[dot - 1].kind == TokKind::Word && punct_is(toks[dot], ".") && !toks[dot].space_before &&
         point_goes_on(compiled(), toks, dot);
}

void read_chat_spellings(const Compiled& c, std::vector<Token>& toks, bool english) {
  // "tomorrow" as chat writes it; "2moro" is two tokens made one.
  std::size_t out = 0;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    if (toks[i].kind == TokKind::Word && in(kTomorrowSpellings, toks[i].norm)) {
      set_norm(c, toks[i], "tomorrow");
    } else if (two_and_moro(toks, i)) {
      Token merged = std::move(toks[i]);
      merged.kind = TokKind::Word;
      merged.end = toks[i + 1].end;
      merged.value = 0;
      set_norm(c, merged, "tomorrow");
      toks[out++] = std::move(merged);
      ++i;
      continue;
    }
    if (out != i) toks[out] = std::move(toks[i]);
    ++out;
  }
  toks.resize(out);
  if (!english) {
    // "我哋sat去行山", "wed晚上吃火锅": a short weekday name that is also a word stands for the day among Chinese words,
    // where it can be no English verb or noun (a Chinese word beside it, and no English word).
    for (std::size_t i = 0; i < toks.size(); ++i) {
      const ShortDay* d = short_day(toks[i]);
      if (d == nullptr || !d->word_too) continue;
      const Token* prev = i > 0 ? &toks[i - 1] : nullptr;
      const Token* next = i + 1 < toks.size() ? &toks[i + 1] : nullptr;
      const bool han_beside = (prev != nullptr && prev->kind == TokKind::Han) || (next != nullptr && next->kind == TokKind::Han);
      const bool word_beside = (prev != nullptr && prev->kind == TokKind::Word) || (next != nullptr && next->kind == TokKind::Word);
      if (han_beside && !word_beside) set_norm(c, toks[i], d->full);
    }
    return;
  }

  // Weekday short names, and the point after one: each judged on its neighbours as written (a name already read
  // as a day counts as one for the next: "fri, sat or sun"); the points to drop are put aside and dropped after.
  std::vector<std::size_t> points;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    Token& t = toks[i];
    const ShortDay* d = short_day(t);
    if (d == nullptr) continue;
    const bool point = i + 1 < toks.size() && punct_is(toks[i + 1], ".") && !toks[i + 1].space_before;
    // What follows, past an emoji or laughter ("dinner sun 😋 7pm?").
    std::size_t after = point ? i + 2 : i + 1;
    while (after < toks.size() && is_noise_token(toks[after])) ++after;
    bool day;
    if (!d->word_too) {
      // "c'mon": part of another word.
      day = !(i > 0 && !t.space_before && (toks[i - 1].kind == TokKind::Word || punct_is(toks[i - 1], "'")));
    } else {
      day = ambiguous_short_name_is_day(c, toks, i, after) ||
            // A capitalised short name with its point that goes on ("Sat. 9am").
            (t.upper && point && point_goes_on(c, toks, i + 1));
    }
    if (!day) {
      // The word, not the day: no rule reads it ("the sun", "we sat down").
      if (d->word_too) t.id = -1;
      continue;
    }
    set_norm(c, t, d->full);
    if (point && point_goes_on(c, toks, i + 1)) points.push_back(i + 1);
  }
  if (!points.empty()) {
    std::size_t next_point = 0;
    out = 0;
    for (std::size_t i = 0; i < toks.size(); ++i) {
      if (next_point < points.size() && points[next_point] == i) {
        ++next_point;
        continue;
      }
      if (out != i) toks[out] = std::move(toks[i]);
      ++out;
    }
    toks.resize(out);
  }

  // Clocks written with a point: the point read as a colon.
  bool last_clock_end = false;  // a clock ended at the previous dotted number, and only range words since
  std::size_t last_end = 0;
  for (std::size_t i = 0; i + 2 < toks.size(); ++i) {
    const std::size_t m = dotted_number_at(toks, i);
    if (m == 0) continue;
    // A range from a clock: "from 9.00 to 17.00", "9.00-17.00", "10-13.00".
    bool range = false;
    if (last_clock_end && i == last_end + 2) {
      const Token& between = toks[i - 1];
      range = punct_is_dash(between) || punct_is(between, "~") ||
              word_in(between, {"to", "till", "til", "until", "and", "thru", "through"});
    }
    // One end of a range of two dotted numbers: read both when either has a sign of a clock.
    bool clock = dotted_is_clock(c, toks, i, range);
    if (!clock && m + 2 < toks.size()) {
      const Token& between = toks[m + 1];
      if (punct_is_dash(between) || punct_is(between, "~") ||
          word_in(between, {"to", "till", "til", "until", "and", "thru", "through"})) {
        const std::size_t m2 = dotted_number_at(toks, m + 2);
        if (m2 != 0 && dotted_is_clock(c, toks, m + 2, false)) clock = true;
      }
    }
    if (!clock) {
      last_clock_end = false;
      continue;
    }
    set_norm(c, toks[i + 1], ":");
    last_clock_end = true;
    last_end = m;
    i = m;
  }
}

}  // namespace quorvane::temporal::extract::detail
