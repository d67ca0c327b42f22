// Chat spellings read as the words they stand for, before any rule runs: "tmrw", "tmr", "tmw", "2moro" as
// "tomorrow"; the short weekday names ("fri", "sat.") as the full names where a day stands; a clock written
// with a point ("7.30", "21.00") as one written with a colon where a clock stands; in Chinese, a homophone that pinyin
// input put in place of 点, 半 or a weekday's 五 ("三电", "九点伴", "周无") as meant where a time stands. Every rule,
// join and guard then sees the one spelling it knows. A token read so keeps its place in the text: the matched text is
// the text as written.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "temporal/extract/internal.hpp"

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
  return i == 0 || two.space_before ||
         !(toks[i - 1].kind == TokKind::Num || toks[i - 1].kind == TokKind::Word || punct_is(toks[i - 1], ".:/-"));
}

// ---- festival names spelled with a letter and a mark ---------------------------------------------------

// "x-mas", "X'mas", "v-day": a letter, a dash or an apostrophe and a word, all touching, that chat writes for
// "xmas" and "vday"; the word they make, or empty. Read as one word so that the letter alone stays unknown
// ("4x", "v2").
std::string_view letter_spelled_festival(const std::vector<Token>& toks, std::size_t i) {
  if (i + 2 >= toks.size()) return {};
  const Token& letter = toks[i];
  const Token& mark = toks[i + 1];
  const Token& word = toks[i + 2];
  if (mark.space_before || word.space_before || !punct_is(mark, "-'")) return {};
  if (i > 0 && !letter.space_before && (toks[i - 1].kind == TokKind::Word || toks[i - 1].kind == TokKind::Num)) return {};
  if (i + 3 < toks.size() && !toks[i + 3].space_before &&
      (toks[i + 3].kind == TokKind::Word || toks[i + 3].kind == TokKind::Num)) {
    return {};
  }
  if (letter.norm == "x" && word.norm == "mas") return "xmas";
  if (letter.norm == "v" && word.norm == "day") return "vday";
  return {};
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
// Words right after a short name that say a day: a part of the day, a deadline, or weeks on from it ("sat week").
constexpr std::string_view kPartOfDay[] = {"morning", "afternoon", "evening", "night", "nite", "noon", "midday",
                                           "am",      "pm",        "eve",     "eod",   "cob",  "morn", "arvo",
                                           "lunchtime", "brunch",  "lunch",   "dinner", "breakfast", "early", "late",
                                           "week",    "wk",        "fortnight"};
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
  if (next.kind == TokKind::Num) {
    // "Sat. 9am", "Wed. 10:30", "Thurs. 9 Jan", "Sat. 9th": the number goes on with the day as its clock or date.
    // A bare number opens a sentence of its own ("what day's the inspection? thurs. 9"): read with the day it would
    // be the day of the month.
    if (dot + 2 >= toks.size()) return false;
    const Token& after = toks[dot + 2];
    return punct_is(after, ":.-") || in_list(c, c.lex_month, after) ||
           word_in(after, {"am", "pm", "a", "p", "h", "st", "nd", "rd", "th", "o", "oclock", "to", "till", "until"});
  }
  return next.norm == "," || next.norm == "@" || punct_is_dash(next) ||
         (next.kind == TokKind::Word && ((!next.upper && !opens_clause) || in_list(c, c.lex_month, next)));
}

// Whether the short name at `i` ("sat", "sun", "wed") names the day. `after` is the token past it and its point.
// A mark that sets lines or clauses apart: a full stop (a line feed reads as one), a bar, a dot.
bool apart_mark(const Token& t) { return punct_is(t, ".|") || t.norm == "\u00b7" || t.norm == "\u2022"; }

// A clock by its own signs that starts at `j` ("2pm", "19:00", "7.30", "at 3", "around 8", "noon") or ends at `j`.
bool own_clock_starts_at(const std::vector<Token>& toks, std::size_t j) {
  const bool at = j < toks.size() && (word_in(toks[j], {"at", "around", "about", "abt", "from"}) || punct_is(toks[j], "@"));
  if (at) ++j;
  if (j < toks.size() && word_in(toks[j], {"noon", "midday", "midnight"})) return true;
  // A Chinese clock: a part of the day, or an hour and 点 ("晚上7点", "3点").
  if (j < toks.size() && (han_in(toks[j], {"晚", "早", "上", "下", "中", "凌", "傍"}) ||
                          ((toks[j].kind == TokKind::Num || toks[j].zh >= 0) && j + 1 < toks.size() &&
                           han_in(toks[j + 1], {"点"})))) {
    return true;
  }
  if (j >= toks.size() || toks[j].kind != TokKind::Num || toks[j].value > 24) return false;
  if (j + 1 < toks.size() && word_in(toks[j + 1], {"am", "pm", "a", "p"})) return true;
  return at || (j + 2 < toks.size() && punct_is(toks[j + 1], ":.") && !toks[j + 1].space_before &&
                toks[j + 2].kind == TokKind::Num && !toks[j + 2].space_before);
}
bool own_clock_ends_at(const std::vector<Token>& toks, std::size_t j) {
  if (word_in(toks[j], {"am", "pm"})) return j >= 1 && toks[j - 1].kind == TokKind::Num;
  if (word_in(toks[j], {"noon", "midday", "midnight"})) return true;
  return toks[j].kind == TokKind::Num && j >= 1 &&
         (word_in(toks[j - 1], {"at", "around", "about", "abt", "from"}) || punct_is(toks[j - 1], "@") ||
          (j >= 2 && punct_is(toks[j - 1], ":.") && !toks[j - 1].space_before && toks[j - 2].kind == TokKind::Num));
}

bool ambiguous_short_name_is_day(const Compiled& c, const std::vector<Token>& toks, std::size_t i, std::size_t after) {
  const Token& t = toks[i];
  // A clock set apart by a line, a bar or a dot, a comma with it ("Sun\n2pm", "Sun · 9am", "7pm,\nSat"): the clock's
  // day.
  const auto mark = [&](std::size_t k) { return apart_mark(toks[k]) || punct_is(toks[k], ","); };
  std::size_t a = i + 1, z = i;
  while (a < toks.size() && a < i + 3 && mark(a)) ++a;
  while (z > 0 && z + 3 > i && mark(z - 1)) --z;
  const bool clock_apart =
      (a > i + 1 && a < toks.size() && std::any_of(toks.begin() + i + 1, toks.begin() + a, apart_mark) &&
       own_clock_starts_at(toks, a)) ||
      (z < i && z > 0 && std::any_of(toks.begin() + z, toks.begin() + i, apart_mark) && own_clock_ends_at(toks, z - 1));
  const std::string_view w = t.norm;
  const Token* prev = i > 0 ? &toks[i - 1] : nullptr;
  const Token* prev2 = i > 1 ? &toks[i - 2] : nullptr;
  // A point after the name that ends its sentence ("wed. the party went great") leaves nothing after it.
  const bool sentence_ends = after == i + 2 && punct_is(toks[i + 1], ".") && !point_goes_on(c, toks, i + 1);
  const Token* n1 = after < toks.size() && !sentence_ends ? &toks[after] : nullptr;
  const Token* n2 = after + 1 < toks.size() && !sentence_ends ? &toks[after + 1] : nullptr;
  const bool prev_word = prev != nullptr && prev->kind == TokKind::Word;
  // The whole sentence: "wed" alone is the word (a line or a full stop before it, the end or one after it).
  // Said right after a question it answers it ("what day's the inspection? wed. 9", "sat or sunday? sun").
  if (!clock_apart && (prev == nullptr || punct_is(*prev, ".!;")) &&
      (n1 == nullptr || (after == i + 1 && punct_is(*n1, ".!;")))) {
    return false;
  }
  // Glued to a word or an apostrophe before it: part of another word.
  if (prev != nullptr && !t.space_before && (prev->kind == TokKind::Word || punct_is(*prev, "'"))) return false;
  // "the Sunday before Easter", "1 March, a Sunday": an article before a day named by what follows or after a date.
  const bool named_by_date =
      prev_word && ((prev->norm == "the" && n1 != nullptr && word_in(*n1, {"before", "after"}) && n2 != nullptr &&
                     (n2->upper || n2->kind == TokKind::Num || n2->norm == "the")) ||
                    (prev->norm == "a" && n1 == nullptr && prev2 != nullptr && punct_is(*prev2, ",")));
  if (named_by_date) return true;
  // "falls on a sun this year", "lands on a sat", "is a sat": a day that a date falls on.
  if (prev_word && (prev->norm == "a" || prev->norm == "the") && prev2 != nullptr && word_in(*prev2, {"on"}) &&
      i > 2 && word_in(toks[i - 3], {"falls", "fall", "lands", "land", "is", "was", "be"})) {
    return true;
  }
  if (prev_word && prev->norm == "a" && prev2 != nullptr && word_in(*prev2, {"falls", "lands", "is", "was"})) {
    return true;
  }
  // "the sun roast", "the sat class", "the Sun. roast": the day's event after an article. Past a point the event
  // may open a sentence of its own: "in the sun. lunch?" is the sun, then a lunch, and so is "the sun. lunch fri?"
  // with its own day.
  const bool point_between = after > i + 1 && punct_is(toks[i + 1], ".");
  const bool event_own_sentence =
      point_between && ((w == "sun" && prev2 != nullptr && prev2->kind == TokKind::Word && in(kSunBefore, prev2->norm)) ||
                        (n2 != nullptr && day_word(*n2)));
  if (prev_word && prev->norm == "the" && !event_own_sentence && n1 != nullptr && n1->kind == TokKind::Word &&
      in(kEventAfter, n1->norm)) {
    return true;
  }
  if (prev_word && in(kDeterminers, prev->norm)) return false;
  const bool see_you = prev_word && (prev->norm == "you" || prev->norm == "u" || prev->norm == "ya") &&
                       prev2 != nullptr && word_in(*prev2, {"see", "c", "cya", "meet", "call", "text", "ring", "visit"});
  if ((w == "sat" || w == "wed") && prev_word && !see_you && (in(kVerbBefore, prev->norm) || prev->norm == "you")) {
    return false;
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
      n1 != nullptr &&
      ((n1->kind == TokKind::Num && !counts_something(c, toks, after)) || punct_is(*n1, "@") ||
       (word_in(*n1, {"at", "around", "abt", "about", "from"}) && n2 != nullptr &&
        (n2->kind == TokKind::Num || word_in(*n2, {"noon", "midnight", "midday"}) || is_number_word(*n2))) ||
       (punct_is(*n1, ",") && n2 != nullptr &&
        (n2->kind == TokKind::Num || punct_is(*n2, "@") || word_in(*n2, {"at", "around", "say", "noon"}) ||
         in_list(c, c.lex_month, *n2) || in(kPartOfDay, n2->norm))) ||
       // "sat - 3pm", "sun ~ 10:30": a clock after a mark set apart by spaces, with its am/pm or minutes.
       (punct_is(*n1, "-~/") && n1->space_before && n2 != nullptr && n2->kind == TokKind::Num &&
        after + 2 < toks.size() &&
        (word_in(toks[after + 2], {"am", "pm", "a", "p"}) || punct_is(toks[after + 2], ":"))));
  const bool part_next = n1 != nullptr && n1->kind == TokKind::Word &&
                         (in(kPartOfDay, n1->norm) || in_list(c, c.lex_month, *n1) || word_in(*n1, {"next", "this"}) ||
                          in_list(c, c.lex_pod, *n1) ||
                          (word_in(*n1, {"from", "of"}) && n2 != nullptr && word_in(*n2, {"last", "next", "this"})));
  const bool question_next = n1 != nullptr && punct_is(*n1, "?");
  // "sat the 15th", "sun after Thanksgiving".
  const bool date_next = n1 != nullptr && n2 != nullptr &&
                         ((n1->norm == "the" && n2->kind == TokKind::Num) ||
                          (word_in(*n1, {"before", "after"}) && (n2->upper || n2->kind == TokKind::Num)));
  // "is wed good for the vet?", "sat works?": a word of suiting after it.
  const bool suits_next =
      n1 != nullptr && word_in(*n1, {"good", "ok", "okay", "fine", "works", "work", "better", "suits"});
  const bool right =
      day_next || clock_next || part_next || weeks_next || question_next || date_next || clock_apart || suits_next;
  // "July sat next to me".
  if (w == "sat" && n1 != nullptr && n1->norm == "next" && n2 != nullptr && word_in(*n2, {"to"})) return false;
  if (left || right) return true;
  // "the midnight sun", "the cat sat": a word after an article is the thing named or the subject of the verb; after
  // an amount "a" says "per" ("1.25 a kilo sat").
  if (w != "wed" && prev_word && prev2 != nullptr && prev2->kind == TokKind::Word && in(kDeterminers, prev2->norm) &&
      !article_of_rate(toks, i - 2) && !in(kEventAfter, prev->norm) && !day_word(*prev)) {
    return false;
  }
  // Words that make the short name the sun, the verb or the exam.
  if (n1 != nullptr && n1->kind == TokKind::Word) {
    if (w == "sun" && in(kSunAfter, n1->norm)) return false;
    if (w == "wed" && in(kWedAfter, n1->norm)) return false;
    if (w == "wed" && n1->norm == "at" && n2 != nullptr && word_in(*n2, {"last", "the", "a", "his", "her", "their"})) {
      return false;
    }
    if (w == "sat" && in(kSatVerbAfter, n1->norm)) return false;
  }
  // Right after a clock by its own signs, the clock's day ("alarm for 9pm sat so i wake up", "the 7.30 sun if
  // you're free"), unless an article or a possessive after it makes it the verb ("at 6 sat the exam"); the words
  // after it that make it the sun, the verb or the exam are above. Not after a word of the hour alone ("the midnight
  // sun").
  if (i > 0 && toks[i - 1].kind != TokKind::Word ? own_clock_ends_at(toks, i - 1)
                                                  : i > 1 && word_in(toks[i - 1], {"am", "pm"}) &&
                                                        own_clock_ends_at(toks, i - 1)) {
    if (n1 == nullptr || !(n1->kind == TokKind::Word && in(kDeterminers, n1->norm))) return true;
  }
  // "sun's run", "sat's party": the day's event; "sun's out": the sun.
  if (n1 != nullptr && punct_is(*n1, "'")) {
    const Token* n3 = after + 2 < toks.size() ? &toks[after + 2] : nullptr;
    // "wed's piano lesson": the event may come a word later.
    const Token* n4 = after + 3 < toks.size() ? &toks[after + 3] : nullptr;
    const auto event = [&](const Token* e) {
      return e != nullptr && e->kind == TokKind::Word &&
             (in(kEventAfter, e->norm) || word_in(*e, {"event", "events", "standup", "call"}));
    };
    return n2 != nullptr && n2->norm == "s" && (event(n3) || (n3 != nullptr && n3->kind == TokKind::Word && event(n4)));
  }
  // The message or its clause ends here ("the party is sat", "dinner sat!", "by wed."): a day, unless the word
  // before it makes it a verb (above).
  if (n1 == nullptr || punct_is(*n1, ",!.;:)")) return true;
  // The day that opens a message or a sentence: an event it names ("sat class, 6 each?", "sun roast at 1pm"), or a
  // plan told after it ("sat we read a book together"); the words that make it the sun or a verb are above.
  return (prev == nullptr || punct_is(*prev, ".!?;")) && n1->kind == TokKind::Word && !n1->upper;
}

// ---- dotted clocks ----------------------------------------------------------------------------------

// Measures, currencies and counts after a number, and words of a delay or a new price: a decimal ("7.30 kg", "7.30
// yuan", "4.50 quid", "the train is 2.15 late", "it's 2.50 cheaper").
constexpr std::string_view kMeasureAfter[] = {
    "kg",   "kgs",    "g",      "gram",    "grams",   "lb",     "lbs",     "oz",      "km",      "kms",    "m",
    "cm",   "mm",     "mi",     "mile",    "miles",   "l",      "ml",      "litre",   "litres",  "liter",  "liters",
    "yuan", "rmb",    "quid",   "pound",   "pounds",  "dollar", "dollars", "bucks",   "euro",    "euros",  "usd",
    "gbp",  "eur",    "cny",    "jpy",     "p",       "pence",  "cents",   "percent", "pct",     "points", "pts",
    "mph",  "kmh",    "kph",    "degrees", "deg",     "c",      "f",       "gb",      "mb",      "tb",     "kb",
    "inch", "inches", "ft",     "feet",    "x",       "k",      "each",    "per",     "stars",   "star",   "rating",
    "gpa",  "ghz",    "mhz",    "kw",      "kwh",     "v",      "volts",   "hz",      "acres",   "sq",     "yards",
    "yds",  "metres", "meters", "seconds", "secs",    "sec",    "s",       "mins",    "minutes", "hours",  "hrs",
    "hr",   "min",    "mins",   "ms",      "laps",    "ounces", "tons",    "tonnes",  "units",   "shares", "apiece",
    "late", "early",  "behind", "delayed", "cheaper", "dearer", "more",    "less",    "off",     "extra"};
// Words right before a dotted number that say what it is when a clock is said of its clause: an amount, a rate, a
// level, a score, a version or a release of a product, a room or a page ("we meet for coffee that costs 4.50", "python
// 3.11 lands friday", "meet in room 3.14 tomorrow"). A word of the past ("lunch was 12.50") tells what something came
// to.
constexpr std::string_view kNamesNoClock[] = {
    "costs",   "cost",     "costing", "price",    "priced",     "pay",     "paid",      "owe",       "owes",
    "total",   "fee",      "fare",    "rate",     "odds",       "ratio",   "worth",     "spent",     "spend",
    "charged", "charge",   "earn",    "earned",   "tax",        "tip",     "bill",      "balance",   "sum",
    "amount",  "budget",   "salary",  "wage",     "wages",      "bid",     "offer",     "offered",   "sold",
    "bought",  "sells",    "buy",     "sell",     "was",        "were",    "of",        "hit",       "hits",
    "reached", "reaches",  "dropped", "drops",    "fell",       "rose",    "climbed",   "jumped",    "slipped",
    "dipped",  "surged",   "plunged", "soared",   "tumbled",    "peaked",  "score",     "scored",    "won",
    "lost",    "beat",     "drew",    "grade",    "gpa",        "size",    "weighs",    "weighed",   "weight",
    "average", "avg",      "mean",    "pi",       "number",     "no",      "room",      "rm",        "desk",
    "seat",    "page",     "pages",   "chapter",  "verse",      "section", "step",      "item",      "rule",
    "article", "clause",   "figure",  "psalm",    "version",    "ver",     "v",         "release",   "build",
    "rev",     "revision", "patch",   "update",   "firmware",   "python",  "py",        "node",      "nodejs",
    "java",    "jdk",      "ios",     "ipados",   "macos",      "osx",     "android",   "windows",   "win",
    "ubuntu",  "debian",   "fedora",  "centos",   "kernel",     "linux",   "chrome",    "firefox",   "safari",
    "php",     "ruby",     "rails",   "perl",     "kotlin",     "swift",   "scala",     "rust",      "rustc",
    "golang",  "react",    "angular", "vue",      "django",     "flask",   "laravel",   "postgres",  "postgresql",
    "mysql",   "redis",    "mongo",   "mongodb",  "kubernetes", "k8s",     "docker",    "terraform", "gcc",
    "clang",   "llvm",     "cuda",    "pytorch",  "tensorflow", "numpy",   "pandas",    "npm",       "pip",
    "gradle",  "xcode",    "vscode",  "electron", "openssl",    "nginx",   "wordpress", "unity",     "unreal",
    "blender", "sdk",      "bios",    "iphone",   "ipad",       "pixel",   "galaxy",    "minecraft", "typescript",
    "ts",      "js",       "dotnet"};

// What makes a dotted number a clock, by where its word stands. Without such a word, or one of the shapes that
// dotted_is_clock reads (an alarm or a booking, a departure, an offer or a correction, a change of plan, a range, a
// date before it, an answer to a day), the number is an amount, a rate, a measure, a version, a room or a code:
// "diesel is 1.58 today", "the latte is 4.20 friday", "we're in room 3.14 tomorrow". A day said with the number is no
// evidence of a clock.
enum class Reach : std::uint8_t {
  None,
  Before,  // right before it: a clock word ("at 7.30", "from 9.00", "until 17.00")
  After,   // right after it: its half of the day or its zone ("7.30 pm", "7.30 GMT")
  Beside,  // beside it, past a day said with it: a meal, an event, a vehicle ("lunch 1.30 thursday", "the 6.40 coach
           // tomorrow", "dinner's 7.30")
  Part,    // a part of the day: before it ("sat evening 7.30", "after work, 6.30"), after it past a day ("4.30 tomorrow
           // afternoon"), or after it as "in the morning", "at night"
  Clause,  // anywhere in its clause: a verb of meeting or leaving ("meet u outside boots 6.15?", "coach departs
           // victoria 9.05"); it counts beside the number too
};
struct ClockWords {
  Reach reach;
  std::initializer_list<std::string_view> words;
};
const ClockWords kClockWords[] = {
    {Reach::Before,
     {"at", "by", "from", "till", "til", "until", "around", "abt", "arround", "before", "after", "since", "between",
      "approx", "approximately", "circa", "ca"}},
    {Reach::After, {"am", "pm", "utc", "gmt"}},
    // Meals and events a plan names; vehicles and the times of a timetable.
    {Reach::Beside,
     {"breakfast", "brunch",    "lunch",    "dinner",    "supper",  "class",       "lesson",     "lecture",   "seminar",
      "workshop",  "practice",  "training", "rehearsal", "session", "appointment", "appt",       "interview", "standup",
      "call",      "gig",       "concert",  "show",      "showing", "screening",   "matinee",    "film",      "movie",
      "match",     "game",      "final",    "derby",     "party",   "service",     "mass",       "quiz",      "drinks",
      "dentist",   "doctor",    "haircut",  "bus",       "train",   "flight",      "ferry",      "tram",      "coach",
      "boat",      "plane",     "shuttle",  "tube",      "metro",   "subway",      "overground", "express",   "sleeper",
      "boarding",  "departure", "curtain"}},
    {Reach::Part, {"morning", "afternoon", "evening", "night", "eod", "cob"}},
    // Verbs of meeting or leaving, and the start of an event.
    {Reach::Clause,
     {"meet",    "meeting", "meetup", "see",     "pick",      "pickup", "collect",  "arrive",   "arriving",
      "arrival", "arrives", "leave",  "leaving", "leaves",    "start",  "starts",   "starting", "kick",
      "kicks",   "kickoff", "doors",  "come",    "coming",    "head",   "heading",  "join",     "land",
      "landing", "lands",   "depart", "departs", "departing", "catch",  "catching", "board"}},
};

// Where the word of token `t` is evidence of a clock (Reach::None: nowhere).
Reach clock_word(const Token& t) {
  if (t.kind != TokKind::Word) return Reach::None;
  for (const ClockWords& w : kClockWords) {
    for (const std::string_view word : w.words) {
      if (word == t.norm) return w.reach;
    }
  }
  return Reach::None;
}

// The dotted number at `i`: an hour (1 or 2 digits, up to 24) a touching point and two touching digits of minutes
// (under 60), not part of a longer number ("04.03.2025", "1.7.30", "v2.30"). The index of the minutes or 0.
// `among_han`: Chinese characters may touch the hour and the minutes ("明天9.15开会"), as Chinese is written without
// spaces.
std::size_t dotted_number_at(const std::vector<Token>& toks, std::size_t i, bool among_han = false) {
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
    // Among Chinese words a character or a full-width mark ("，", "：", wider than one byte) may touch it.
    const bool han_beside = among_han && (p.kind == TokKind::Han || (p.kind == TokKind::Punct && p.end - p.begin > 1));
    if (!range_end && !han_beside && (p.kind != TokKind::Punct || punct_is(p, ".:/,-#"))) return 0;
  }
  if (i > 0 && currency_sign(toks[i - 1])) return 0;
  if (i + 3 < toks.size() && !toks[i + 3].space_before) {
    const Token& n = toks[i + 3];
    // Among Chinese words a full-width mark may touch it ("7.30。来了").
    const bool wide_mark = among_han && n.kind == TokKind::Punct && n.end - n.begin > 1;
    if (!wide_mark && (n.kind == TokKind::Num || punct_is(n, ".:%/") || (n.kind == TokKind::Han && !among_han))) {
      // "7.30." at the end of a sentence is still a clock; "7.30.5" and "7.30%" are not.
      if (!(punct_is(n, ".") && (i + 4 >= toks.size() || toks[i + 4].space_before))) return 0;
    }
  }
  return i + 2;
}

// Whether a token ends the clause a dotted number is read in: a mark between clauses or sentences.
bool dotted_clause_end(const Token& t) {
  return punct_is(t, ",;.!?()-~") || bar_mark(t);
}

bool range_word(const Token& t) {
  return punct_is(t, "-~") || word_in(t, {"to", "till", "til", "until", "thru", "through", "and"});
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

// How far the clause and the sentence of a dotted number are read each way, in tokens: a plan's clause and
// sentence are short, and the judgement of every dotted number in a long text stays bounded.
constexpr std::size_t kDottedClauseReach = 24;
constexpr std::size_t kDottedSentenceReach = 40;

// The clause around the dotted number [i, e) (see dotted_clause_end).
Clause dotted_clause(const std::vector<Token>& toks, std::size_t i, std::size_t e) {
  // A hyphen inside a word ("kick-off", "pick-up") ends nothing.
  const auto in_word = [&](std::size_t k) {
    return punct_is_dash(toks[k]) && !toks[k].space_before && k > 0 && toks[k - 1].kind == TokKind::Word &&
           k + 1 < toks.size() && !toks[k + 1].space_before && toks[k + 1].kind == TokKind::Word;
  };
  return clause_around(toks, i, e, kDottedClauseReach,
                       [&](std::size_t k) { return dotted_clause_end(toks[k]) && !in_word(k); });
}

// Whether the token at `k` ends a sentence for the dotted judgement: a question or exclamation mark, a semicolon, a
// full stop with a space or nothing after it (not the point of another decimal), a spaced dash that sets an aside
// apart ("pick me up at 5 tomorrow - gas is 3.50 now"), a bracket or a bar between items ("£3.50 each | make it 9.15").
bool dotted_sentence_end(const std::vector<Token>& toks, std::size_t k) {
  const Token& t = toks[k];
  if (punct_is(t, "!?;()") || bar_mark(t)) return true;
  if (punct_is(t, ".")) return k + 1 >= toks.size() || toks[k + 1].space_before;
  return punct_is_dash(t) && t.space_before;
}

// The sentence around the dotted number [i, e) (see dotted_sentence_end).
Clause dotted_sentence(const std::vector<Token>& toks, std::size_t i, std::size_t e) {
  return clause_around(toks, i, e, kDottedSentenceReach, [&](std::size_t k) { return dotted_sentence_end(toks, k); });
}

// Words of buying and selling, of a version, a score or a rating: in a sentence that holds one, a number offered or
// corrected is a price or such a number ("i can do 5.50 for the pair", "make it 9.50 and it's yours", "could do 7.50,
// cash on collection", "the ratio is 1.15 not 1.20").
constexpr std::string_view kTradeWords[] = {
    "cash",    "yours",  "pair",   "deal",    "sell",    "selling", "sold",     "buy",     "buying",    "bought",
    "offer",   "offers", "ono",    "obo",     "ovno",    "postage", "shipping", "posted",  "delivered", "paypal",
    "venmo",   "quid",   "bucks",  "price",   "each",    "per",     "total",    "cost",    "costs",     "fee",
    "pay",     "paid",   "owe",    "owes",    "tip",     "bill",    "discount", "bargain", "lot",       "item",
    "listing", "asking", "haggle", "cheaper", "version", "upgrade", "update",   "install", "score",     "odds",
    "rate",    "ratio",  "gpa",    "grade",   "average", "avg",     "rating"};

// The words that may stand between the dotted number and a word of kClockWords beside it: a day or a date said with
// the clock ("lunch thursday 1.30", "the 6.40 coach tomorrow", "7.30 on friday", "dentist on the 3rd, 10.15"), and
// before it a comma, "is" or "'s" ("friday evening, 7.30", "dinner's 7.30", "last train's the 11.48").
bool passed_beside(const Compiled& c, const Token& t, bool before) {
  if (day_word(t) || in_list(c, c.lex_month, t) || word_in(t, {"on", "this", "next", "the", "st", "nd", "rd", "th"}) ||
      (t.kind == TokKind::Num && t.value >= 1 && t.value <= 31)) {
    return true;
  }
  return before && (punct_is(t, ",'") || word_in(t, {"is", "s"}));
}

// Whether the word of kClockWords at `k` names the plan, not its price ("the bus fare", "train tickets").
bool names_a_plan(const std::vector<Token>& toks, std::size_t k) {
  return k + 1 >= toks.size() ||
         !word_in(toks[k + 1], {"fare", "fares", "ticket", "tickets", "pass", "price", "prices", "deal", "menu", "fee",
                                "fees", "deposit", "cost", "costs"});
}

// A word of kClockWords beside the dotted number [i, e), past the words that may stand between: a meal, an event, a
// vehicle or a verb of meeting or leaving before or after it ("lunch 1.30 thursday", "doors 7.30", "the 6.40 coach
// tomorrow"), a part of the day (Reach::Part). A noun after it must open with the number ("the 7.40 bus", not "python
// 3.12 workshop") and name no price ("the 2.50 bus fare").
bool clock_word_beside(const Compiled& c, const std::vector<Token>& toks, std::size_t i, std::size_t e) {
  constexpr std::size_t kReach = 5;
  for (std::size_t k = i; k > 0 && i - k <= kReach;) {
    const Token& t = toks[--k];
    if (clock_word(t) >= Reach::Beside || (t.kind == TokKind::Word && names_timed_event(toks, k))) return true;
    // "after work, 6.30", "after-work drinks 6.30"
    if (t.norm == "work" && k > 0 && (word_in(toks[k - 1], {"after"}) || punct_is_dash(toks[k - 1]))) return true;
    if (!passed_beside(c, t, true)) break;
  }
  // "7.30 at night", "7.30 in the evening"
  if (e + 1 < toks.size() && word_in(toks[e], {"at"}) && clock_word(toks[e + 1]) == Reach::Part) return true;
  if (e + 2 < toks.size() && word_in(toks[e], {"in"}) && word_in(toks[e + 1], {"the"}) &&
      clock_word(toks[e + 2]) == Reach::Part) {
    return true;
  }
  const Token* prev = i > 0 ? &toks[i - 1] : nullptr;
  const bool opens = prev == nullptr || prev->kind != TokKind::Word || day_word(*prev) ||
                     word_in(*prev, {"the", "a", "my", "our", "your", "his", "her", "their", "this", "that", "on"});
  for (std::size_t k = e; k < toks.size() && k - e <= kReach; ++k) {
    const Reach r = clock_word(toks[k]);
    // "4.30 tomorrow afternoon", "10.40 sat morning"
    if (r == Reach::Part) return k > e && day_word(toks[k - 1]);
    if (r >= Reach::Beside || (toks[k].kind == TokKind::Word && names_timed_event(toks, k))) {
      return opens && names_a_plan(toks, k);
    }
    if (!passed_beside(c, toks[k], false)) break;
  }
  return false;
}

// Words of an alarm, a reminder or a booking, whose time the number said for them is ("alarm for 5.50", "table
// booked for 7.45"). Not "timer", whose number is a length of time.
constexpr std::string_view kScheduleWords[] = {
    "alarm",   "alarms",   "reminder",    "reminders",    "wake",     "wakeup",  "booked",      "book",
    "booking", "bookings", "rebooked",    "rebook",       "reserved", "reserve", "reservation", "reservations",
    "rez",     "table",    "appointment", "appointments", "appt",     "slot",    "tee"};

// A verb of meeting or leaving in the clause (see kClockWords); with a day said right with the dotted number [i, e),
// a meal, an event, a vehicle or a booking anywhere in it too ("dinner booking at the noodle bar friday 8.15", "early
// flight to bali thursday 6.55", "got us a table at the thai place friday, 7.45").
bool clock_word_in(const Compiled& c, const std::vector<Token>& toks, std::size_t i, std::size_t e,
                   const Clause& clause) {
  // A day word, a month, or a day of the month said as an ordinal ("the 23rd, 7.45", "5.30 on the 14th").
  const auto day = [&](std::size_t k) {
    if (k >= toks.size()) return false;
    if (day_word(toks[k]) || in_list(c, c.lex_month, toks[k])) return true;
    if (word_in(toks[k], {"the"}) && k + 2 < toks.size()) ++k;
    const std::size_t o = toks[k].kind == TokKind::Num && k + 1 < toks.size() ? k + 1 : k;
    return o > 0 && word_in(toks[o], {"st", "nd", "rd", "th"}) && !toks[o].space_before &&
           toks[o - 1].kind == TokKind::Num && toks[o - 1].value >= 1 && toks[o - 1].value <= 31;
  };
  const bool day_said = (i > 0 && day(i - 1)) || (i > 1 && punct_is(toks[i - 1], ",") && day(i - 2)) || day(e) ||
                        (e < toks.size() && word_in(toks[e], {"on"}) && day(e + 1));
  for (std::size_t k = clause.cb; k < clause.ce; ++k) {
    const Reach r = clock_word(toks[k]);
    if (r == Reach::Clause) return true;
    if (day_said && (r == Reach::Beside || in(kScheduleWords, toks[k].norm)) && names_a_plan(toks, k)) return true;
  }
  if (!day_said) return false;
  // With a day said right with it, a booking or a meal or event of a part of the day anywhere in its sentence
  // ("reservation's under my name, friday 7.15", "dawn walk at lodhi garden tomorrow 5.30").
  const Clause sentence = dotted_sentence(toks, i, e);
  for (std::size_t k = sentence.cb; k < sentence.ce; ++k) {
    const Token& t = toks[k];
    if (t.kind == TokKind::Word && (in(kScheduleWords, t.norm) || names_timed_event(toks, k)) && names_a_plan(toks, k)) {
      return true;
    }
  }
  return false;
}

// A dotted number said of a day alone: its sentence holds nothing but the number, a day or a date and marks ("Sun
// 10.30", "friday, 14.00", "Mon\n7.30"), so that it can only be the day's clock.
bool said_of_a_day_alone(const Compiled& c, const std::vector<Token>& toks, std::size_t i, std::size_t e) {
  // Whether [b, f) holds nothing but days, dates and marks besides the number: 1 with a day, 0 with nothing, -1 with
  // another word.
  const auto days_only = [&](std::size_t b, std::size_t f) {
    int day = 0;
    for (std::size_t k = b; k < f; ++k) {
      const Token& t = toks[k];
      if ((k >= i && k < e) || (t.kind == TokKind::Punct && !currency_sign(t) && !punct_is(t, "%")) ||
          is_noise_token(t)) {
        continue;
      }
      if (!passed_beside(c, t, false)) return -1;
      if (day_word(t) || in_list(c, c.lex_month, t)) day = 1;
    }
    return day;
  };
  const Clause sentence = dotted_sentence(toks, i, e);
  const int own = days_only(sentence.cb, sentence.ce);
  if (own != 0) return own == 1;
  // The number alone on its line or between bars, beside a line or a part that holds its day with nothing else, or
  // with the words of its plan ("7.30\nMon", "Mon | 7.30", "see you tomorrow | 7.30", "7.30 · meeting Friday").
  const auto of_the_part = [&](const Clause& part) {
    const int days = days_only(part.cb, part.ce);
    if (days == 1) return true;
    bool day = false, plan = false;
    for (std::size_t k = part.cb; k < part.ce; ++k) {
      day = day || day_word(toks[k]) || in_list(c, c.lex_month, toks[k]);
      const Reach r = clock_word(toks[k]);
      plan = plan || r == Reach::Clause || (r == Reach::Beside && names_a_plan(toks, k));
    }
    return day && plan;
  };
  if (sentence.cb >= 2 && apart_mark(toks[sentence.cb - 1]) &&
      of_the_part(dotted_sentence(toks, sentence.cb - 2, sentence.cb - 1))) {
    return true;
  }
  return sentence.ce + 1 < toks.size() && apart_mark(toks[sentence.ce]) &&
         of_the_part(dotted_sentence(toks, sentence.ce + 1, sentence.ce + 2));
}

// Whether the words right beside the dotted number [i, e) say what it is other than a clock: a measure, a currency, a
// count, a delay or a change of price after it ("7.30 kg", "4.50 quid", "the train is 2.15 late", "2.50 cheaper"), a
// length of hours ("7.30 hours"), a rate ("4.50 a head", not "7.30 a.m."), or a word of kNamesNoClock before
// it.
bool named_no_clock(const std::vector<Token>& toks, std::size_t i, std::size_t e) {
  const Token* next = e < toks.size() ? &toks[e] : nullptr;
  if (next != nullptr && next->kind == TokKind::Word) {
    if (in(kMeasureAfter, next->norm) && !word_in(*next, {"h", "hrs", "hours", "hr", "s"})) return true;
    if (next->space_before && word_in(*next, {"hrs", "hours", "hr", "h"})) return true;
    if (next->space_before && word_in(*next, {"a", "an"}) && e + 1 < toks.size() && toks[e + 1].kind == TokKind::Word &&
        toks[e + 1].space_before && !word_in(toks[e + 1], {"bit", "little", "lil"})) {
      return true;
    }
  }
  if (i > 0 && toks[i - 1].kind == TokKind::Word && in(kNamesNoClock, toks[i - 1].norm)) return true;
  // "the lecture's in 3.14": a room, unless the word before says an arrival ("gets in 5.30").
  return i > 0 && toks[i - 1].norm == "in" &&
         !(i > 1 && word_in(toks[i - 2], {"get", "gets", "getting", "got", "come", "comes", "coming", "check", "checks",
                                          "clock", "clocks", "pull", "pulls", "roll", "rolls", "be", "back"}));
}

// A dotted number that is a departure named by its time (a vehicle said beside it is in kClockWords): the one said
// with its route ("the 8.05 from waterloo", "the 9.12 to brighton"); the one caught, taken or missed ("catching the
// 8.05", "on the 7.40"); the one a vehicle or an event said before it is ("last train's the 11.48", "the bus we need
// is the 9.15").
bool named_departure(const std::vector<Token>& toks, std::size_t i, std::size_t e, std::size_t cb) {
  if (i < 1 || !word_in(toks[i - 1], {"the"})) return false;
  // The route: a place named after "from" or "to", not "the 1.08 to the dollar" or "the 2.50 to pay".
  if (e + 1 < toks.size() && word_in(toks[e], {"from", "to"}) && toks[e + 1].kind == TokKind::Word &&
      !word_in(toks[e + 1], {"the", "a", "an", "my", "your", "his", "her", "our", "their", "its", "this", "that",
                             "me", "you", "him", "us", "them", "it", "pay", "spend", "buy", "be", "get", "go", "do",
                             "make", "have", "one", "each", "per"})) {
    return true;
  }
  // Caught, boarded or missed, the number ending its phrase ("on the 7.40 again", not "on the 4.50 menu").
  if (i >= 2 && word_in(toks[i - 2], {"catch", "catching", "caught", "catches", "board", "boarding", "boarded",
                                      "miss", "missed", "missing", "on", "get", "getting", "take", "taking", "took",
                                      "grab", "grabbing", "hop", "hopping", "jump", "jumping"}) &&
      (e >= toks.size() || toks[e].kind != TokKind::Word ||
       word_in(toks[e], {"again", "today", "tonight", "tomorrow", "yesterday", "then", "so", "and", "but", "or", "instead",
                         "lol", "haha", "ok", "now", "this", "every", "home", "back", "with", "at", "in", "on", "from",
                         "to", "tho", "though", "pls", "please", "if", "because", "cause", "cos", "coz", "cuz", "ugh"}))) {
    return true;
  }
  for (std::size_t k = i - 1, steps = 0; k > cb && steps < 5; ++steps) {
    const Reach r = clock_word(toks[--k]);
    if (r == Reach::Beside || r == Reach::Clause) return true;
  }
  return false;
}

// The dotted number said for an alarm, a reminder or a booking: right after "for", "to" or "set", or after the word
// itself, with the word at most a few words back in the clause ("alarm's set for 5.50", "set an alarm for 6.15",
// "table booked for 7.45 at nonna's", "reservation for 8.15", "alarm 6.40").
bool said_for_a_schedule(const std::vector<Token>& toks, std::size_t i, std::size_t cb) {
  if (i >= 2 && punct_is(toks[i - 1], ":") && toks[i - 2].kind == TokKind::Word && in(kScheduleWords, toks[i - 2].norm)) {
    return true;  // "alarm: 5.50"
  }
  if (i < 1 || toks[i - 1].kind != TokKind::Word) return false;
  if (in(kScheduleWords, toks[i - 1].norm)) return !word_in(toks[i - 1], {"table", "book"});
  // "gates close 10.50", "doors open 7.30", "it begins 2.15": the time a thing opens, closes or begins, said of a
  // place, an event or a vehicle right before the verb (not "the stock closes 10.50", "shares open 3.20 higher").
  if (i >= 2 && word_in(toks[i - 1], {"open", "opens", "close", "closes", "begin", "begins", "boards"})) {
    const Token& who = toks[i - 2];
    if (clock_word(who) >= Reach::Beside ||
        word_in(who, {"gates",  "gate", "door", "shop",    "store",  "bar",          "pub",     "club",
                      "museum", "pool", "gym",  "library", "office", "registration", "checkin", "game",
                      "it",     "we",   "they", "i",       "he",     "she"})) {
      return true;
    }
  }
  // "pick-up is 3.20", "check-in's 2.45": the time of a pick-up or a check-in (a word of kClockWords is read beside
  // the number: "standup is 9.15").
  if (i >= 4 && word_in(toks[i - 1], {"is", "s"}) && word_in(toks[i - 2], {"up", "off", "in", "out"}) &&
      punct_is(toks[i - 3], "-") && word_in(toks[i - 4], {"pick", "drop", "check", "kick"})) {
    return true;
  }
  if (i >= 2 && word_in(toks[i - 1], {"is", "s"}) &&
      word_in(toks[i - 2], {"dropoff", "checkin", "checkout", "registration"})) {
    return true;
  }
  // "my alarm is 5.50", "reservation's 7.30": what the alarm or the booking is said to be (not "the table is 4.50").
  if (word_in(toks[i - 1], {"is", "s"})) {
    for (std::size_t k = i - 1, steps = 0; k > cb && steps < 3; ++steps) {
      --k;
      if (toks[k].kind == TokKind::Word && in(kScheduleWords, toks[k].norm)) {
        // "the alarm clock is 12.50": the thing, priced.
        if (word_in(toks[k + 1], {"clock", "clocks", "app", "fee", "fees"})) return false;
        // "my slot's 6.40": the writer's share of an event is at a time (not "the slot is 4.50").
        if (word_in(toks[k], {"slot"}) && k > cb && word_in(toks[k - 1], {"my", "our", "your"})) return true;
        return !word_in(toks[k], {"table", "book", "booked", "slot", "reserved"});
      }
    }
    return false;
  }
  if (!word_in(toks[i - 1], {"for", "to", "set", "til", "till", "until"})) return false;
  // "booked 2 tickets for 12.50": with a count between, the number is what they came to.
  for (std::size_t k = i - 1, steps = 0; k > cb && steps < 6; ++steps) {
    --k;
    if (toks[k].kind == TokKind::Num) return false;
    if (toks[k].kind == TokKind::Word && in(kScheduleWords, toks[k].norm)) return true;
  }
  return false;
}

// The dotted number said as an offer or a correction: "how about 4.45", "what about 7.15?", "i can do 5.50", "could
// do 6.30", "make it 9.15", "let's say 10.30", "i'd prefer 9.45", "or rather 10.30", "i meant 9.15", "actually
// 10.30" opening its clause, "9.15 instead", "does 7.15 work?", "6.45 ok?", "let's aim for 2.45".
bool offered_or_corrected(const Compiled& c, const std::vector<Token>& toks, std::size_t i, std::size_t e) {
  const auto word = [](const Token* t, std::initializer_list<std::string_view> set) {
    return t != nullptr && word_in(*t, set);
  };
  // "how about 2.50 for the lamp?", "can do 4.50 for both": offered for a thing, a price; for an event, a clock
  // ("how about 7.30 for dinner?", "what about 6.15 for the meeting?").
  // "does 2.50 work for the lamp?": the same past a word of suiting.
  const std::size_t f = e < toks.size() && word_in(toks[e], {"work", "works", "suit", "suits", "ok", "okay"}) ? e + 1 : e;
  if (f + 1 < toks.size() && word_in(toks[f], {"for"})) {
    const Token& what = toks[f + 1];
    if (word_in(what, {"it", "them", "both", "all", "each", "one", "two", "everything", "that", "this", "these",
                       "those", "mine", "yours"})) {
      return false;
    }
    if (word_in(what, {"the", "a", "an", "my", "your", "our"})) {
      const Token* thing = f + 2 < toks.size() ? &toks[f + 2] : nullptr;
      if (thing == nullptr || !(in_list(c, c.lex_event, *thing) || clock_word(*thing) >= Reach::Beside ||
                                word_in(*thing, {"run", "walk", "ride", "drop", "briefing", "review", "sync"}))) {
        return false;
      }
    }
  }
  if (e < toks.size() && word_in(toks[e], {"instead"})) return true;
  // "ok 9.15 it is", "7.45 it is then": an offer taken.
  if (e + 1 < toks.size() && word_in(toks[e], {"it"}) && word_in(toks[e + 1], {"is", "s"}) &&
      (e + 2 >= toks.size() || !toks[e + 2].space_before || toks[e + 2].kind != TokKind::Word ||
       word_in(toks[e + 2], {"then", "tho", "though", "lol", "haha"}))) {
    return true;
  }
  // "does 7.15 work?", "7.15 suit you?", "would 6.45 work for everyone": asked whether it suits, the number asked
  // about by "does"/"would" or opening its clause. A thing named before it makes it that thing's number ("python
  // 3.11 works", "the 2.50 one works").
  if (e < toks.size() && word_in(toks[e], {"work", "works", "suit", "suits"})) {
    if (i == 0 || dotted_clause_end(toks[i - 1]) || is_noise_token(toks[i - 1])) return true;
    if (word_in(toks[i - 1], {"does", "do", "would", "will", "could", "can", "if", "d", "ll"})) return true;
  }
  if (e + 1 < toks.size() && word_in(toks[e], {"ok", "okay", "good", "alright"}) && punct_is(toks[e + 1], "?")) {
    return true;
  }
  const Token* p1 = i >= 1 ? &toks[i - 1] : nullptr;
  const Token* p2 = i >= 2 ? &toks[i - 2] : nullptr;
  if (word(p1, {"about"}) && word(p2, {"how", "what"})) return true;
  if (word(p1, {"do"}) && word(p2, {"can", "could", "cn", "cld", "cud", "shall", "should"})) return true;
  if (word(p1, {"it", "that"}) && word(p2, {"make", "making"})) return true;
  if (word(p1, {"say"}) && word(p2, {"lets", "s", "we", "shall", "should"})) return true;
  if (word(p1, {"prefer", "rather", "meant"})) return true;
  if (word(p1, {"for"}) && word(p2, {"aim", "aiming", "shoot", "shooting"})) return true;
  if (word(p1, {"actually", "actly", "acc"})) {
    // Opening its clause, past a word that takes back what was said ("no actually 10.30", "sorry, actually 9.45").
    std::size_t k = i - 1;
    while (k > 0 && (punct_is(toks[k - 1], ",") ||
                     word_in(toks[k - 1], {"no", "nah", "sorry", "wait", "oh", "oops", "ok", "okay", "hmm", "um", "or"}))) {
      --k;
    }
    return k == 0 || dotted_clause_end(toks[k - 1]) || is_noise_token(toks[k - 1]);
  }
  return false;
}

// A clock said by its own signs that ends at token `j` ("10am", "10:30", "at 10", "10 pm"), or starts at `j`.
bool signed_clock_ends_at(const std::vector<Token>& toks, std::size_t j) {
  if (word_in(toks[j], {"am", "pm"}) && j >= 1 && toks[j - 1].kind == TokKind::Num) return true;
  if (toks[j].kind != TokKind::Num) return false;
  if (j >= 2 && punct_is(toks[j - 1], ":") && toks[j - 2].kind == TokKind::Num) return true;
  return j >= 1 && word_in(toks[j - 1], {"at", "@"});
}

bool signed_clock_starts_at(const std::vector<Token>& toks, std::size_t j) {
  if (j < toks.size() && word_in(toks[j], {"at", "@"})) ++j;
  if (j >= toks.size() || toks[j].kind != TokKind::Num || toks[j].value > 24) return false;
  if (j + 2 < toks.size() && punct_is(toks[j + 1], ":") && toks[j + 2].kind == TokKind::Num) return true;
  if (j + 1 < toks.size() && word_in(toks[j + 1], {"am", "pm"})) return true;
  return j > 0 && word_in(toks[j - 1], {"at", "@"});
}

// The dotted number set against another time as an alternative or a correction ("10.30, not 10am", "10am or
// 10.30?", "9.15 not 9.50", "10 or 10.30?", "10.30 instead of 10"): a clock when the other is said as one, or when
// the other is a bare hour or a dotted number of the same hour, all on the clock's five-minute steps (a correction of
// the minutes, or of a whole hour to its half past). A clause that speaks of amounts keeps them amounts.
bool set_against_a_clock(const std::vector<Token>& toks, std::size_t i, std::size_t e) {
  const std::uint64_t hour = toks[i].value;
  // The same hour starting at `j`: said bare, or a dotted number still written with its point, on the five-minute
  // steps.
  const auto same_hour_starts_at = [&](std::size_t j) {
    if (dotted_number_at(toks, j) != 0) return toks[j].value == hour && toks[j + 2].value % 5 == 0;
    const Token& t = toks[j];
    const bool glued = j + 1 < toks.size() && (punct_is(toks[j + 1], ".:/%") ||
                                               (toks[j + 1].kind == TokKind::Word && !toks[j + 1].space_before));
    return t.kind == TokKind::Num && t.norm.size() <= 2 && t.value == hour && !glued;
  };
  // The same hour said bare, ending at `j`. Before it, a dotted number still written with its point was judged no
  // clock with this one after it, and this one is none either ("the score was 2.10 not 2.50").
  const auto same_hour_ends_at = [&](std::size_t j) {
    const Token& t = toks[j];
    return t.kind == TokKind::Num && t.norm.size() <= 2 && t.value == hour &&
           !(j >= 1 && (punct_is(toks[j - 1], ".:/#") || currency_sign(toks[j - 1])));
  };
  if (toks[i + 2].value % 5 != 0) return false;
  // After: "9.15 not 9.50", "10.30, not 10", "10.30 or 11am", "10.30 instead of 10".
  std::size_t a = e;
  if (a < toks.size() && punct_is(toks[a], ",")) ++a;
  if (a < toks.size() && word_in(toks[a], {"not", "or"})) {
    ++a;
  } else if (a + 1 < toks.size() && word_in(toks[a], {"instead", "rather"}) && word_in(toks[a + 1], {"of", "than"})) {
    a += 2;
  } else {
    a = toks.size();
  }
  if (a < toks.size() && (signed_clock_starts_at(toks, a) || same_hour_starts_at(a))) return true;
  // Before: "10 or 10.30", "at 10? or 10.30", "10am, not 10.30".
  if (i >= 2 && word_in(toks[i - 1], {"or", "not"})) {
    std::size_t j = i - 2;
    if (punct_is(toks[j], ",?") && j > 0) --j;
    if (signed_clock_ends_at(toks, j) || same_hour_ends_at(j)) return true;
  }
  // After the one turned down: "not 10am, 10.30", "not at 10 but 10.30".
  if (i >= 3 && (punct_is(toks[i - 1], ",") || word_in(toks[i - 1], {"but"}))) {
    const std::size_t j = i - 2;
    if (signed_clock_ends_at(toks, j) || same_hour_ends_at(j)) {
      // The first token of the clock that ends at `j`.
      std::size_t start = j;
      if (word_in(toks[start], {"am", "pm"})) --start;
      if (start >= 2 && punct_is(toks[start - 1], ":")) start -= 2;
      if (start >= 1 && word_in(toks[start - 1], {"at", "@"})) --start;
      if (start >= 1 && word_in(toks[start - 1], {"not"})) return true;
    }
  }
  return false;
}

// A dotted number said alone as the answer to the sentence before it, which names a day or a part of the day: "dinner
// friday? sure, 7.30", "thu works. 12.30?", "gym tonight? can do 6.45"; or an offer taken that opens the message ("ok
// 9.40 at the station then"). Only a word of assent or of a proposal may stand before it in its clause, and nothing
// but a question mark after it. A question of how much asks for an amount.
bool answers_a_day(const Compiled& c, const std::vector<Token>& toks, std::size_t i, std::size_t e) {
  // A dash set apart between the number and words parts them as a mark does ("tonight? 7.15 — lanes are ours till 9",
  // "tonight, not tomorrow night — 7.30 at the pub").
  const auto dash_apart = [&](std::size_t d) {
    return d > 0 && d + 1 < toks.size() && punct_is_dash(toks[d]) && toks[d].space_before && toks[d + 1].space_before;
  };
  // After it, a place said after "at" ("7.20 at the usual", "7.45 at mine") or named as the usual one ("8.15 usual
  // spot"), or a word that takes it up, then the end of its sentence.
  std::size_t after = e;
  const bool usual = after < toks.size() && word_in(toks[after], {"usual", "same"});
  const bool placed = after < toks.size() && (word_in(toks[after], {"at"}) || punct_is(toks[after], "@") || usual);
  if (placed) {
    std::size_t words = 0;
    for (after += usual ? 0 : 1;
         after < toks.size() && toks[after].kind == TokKind::Word && !word_in(toks[after], {"then"}) && words < 3;
         ++after) {
      ++words;
    }
    if (words == 0) return false;
  }
  bool then = false;
  while (after < toks.size() && word_in(toks[after], {"ok", "okay", "works", "work", "good", "fine", "then", "pls"})) {
    then = then || word_in(toks[after], {"then"});
    ++after;
  }
  // Or a comma and words of an aside ("thurs — 9.10, screen 4"), not another number.
  const bool aside = after + 1 < toks.size() && punct_is(toks[after], ",") && toks[after + 1].kind == TokKind::Word;
  if (after < toks.size() && !punct_is(toks[after], "?!.") && !is_noise_token(toks[after]) && !aside &&
      !(dash_apart(after) && toks[after + 1].kind == TokKind::Word)) {
    return false;
  }
  std::size_t k = i;
  while (k > 0 &&
         (punct_is(toks[k - 1], ",") || day_word(toks[k - 1]) ||
          word_in(toks[k - 1], {"sure", "def",   "yes",   "yeah", "yep",     "yup",   "ok",   "okay", "k",
                                "kk",   "fine",  "works", "deal", "perfect", "great", "then", "say",  "maybe",
                                "how",  "about", "can",   "do",   "lets",    "let",   "s",    "make", "it"}))) {
    --k;
  }
  if (k > 0 && !punct_is(toks[k - 1], "?.!") && !(dash_apart(k - 1) && toks[k - 2].kind == TokKind::Word)) return false;
  // The sentence before, read back a bounded way.
  std::size_t sb = k == 0 ? 0 : k - 1;
  while (sb > 0 && k - sb < kDottedSentenceReach && !punct_is(toks[sb - 1], "?.!")) --sb;
  bool day = false;
  for (std::size_t j = sb; j + 1 < k; ++j) {
    if (word_in(toks[j], {"much", "many", "cost", "costs", "price", "pay", "paid"})) return false;
    // A day, a date, a part of the day, or a meal or an event asked about ("dinner later? 7.45 at mine").
    const Token& t = toks[j];
    day = day || day_word(t) || in_list(c, c.lex_month, t) || clock_word(t) >= Reach::Beside ||
          word_in(t, {"noon", "midnight", "st", "nd", "rd", "th"});
  }
  // Opening its sentence with "then" after it, or past a word of assent with a place after it: an offer taken ("ok
  // 9.40 at the station then", "sure, 9.40 at mine").
  return day || then || (placed && k < i);
}

// Whether the words before token `k` (a clock word such as "at") tell a price or a market's level: "priced at", "the
// stock closed at", "the euro is at", "fell from".
bool amount_before(const std::vector<Token>& toks, std::size_t k) {
  static constexpr std::string_view kAmountVerbs[] = {
      "priced",  "pricing",   "trading",   "trades", "traded",  "valued",  "sold",    "selling", "sells",
      "listed",  "quoted",    "pegged",    "capped", "bid",     "offered", "bought",  "buying",  "settled",
      "stood",   "peaked",    "bottomed",  "rose",   "fell",    "dropped", "jumped",  "climbed", "slipped",
      "costs",   "cost",      "retails",   "worth",  "rated",   "taxed",   "charged", "billed",  "paid",
      "insured", "estimated", "appraised", "marked", "set",     "dipped",  "surged",  "plunged", "soared",
      "tumbled", "slid",      "sank",      "spiked", "rallied", "edged",   "ticked"};
  static constexpr std::string_view kMarketNouns[] = {
      "stock",  "stocks", "share",   "shares",   "index",  "price",   "prices",    "market", "markets", "dow",
      "nasdaq", "ftse",   "bitcoin", "gold",     "oil",    "futures", "bond",      "bonds",  "yield",   "yields",
      "rate",   "rates",  "pound",   "dollar",   "euro",   "yen",     "currency",  "fund",   "nikkei",  "sensex",
      "crude",  "silver", "btc",     "eth",      "ticker", "tickers", "portfolio", "coin",   "coins",   "token",
      "tokens", "etf",    "etfs",    "equities", "forex",  "fx",      "sterling",  "usd",    "gbp",     "eur",
      "cad",    "aud",    "jpy",     "cny",      "rmb",    "hsi",     "s&p",       "spx",    "gilts",   "treasuries"};
  if (k == 0) return false;
  const Token& verb = toks[k - 1];
  if (verb.kind != TokKind::Word) return false;
  // "locked our mortgage rate at 6.25", "the fare at 3.40": the level of the rate or price said right before "at".
  if (in(kAmountVerbs, verb.norm) || (k >= 1 && toks[k].norm == "at" && in(kMarketNouns, verb.norm))) return true;
  if (!word_in(verb, {"closed", "opened", "closes", "opens", "closing", "opening", "ended", "ends", "finished", "is",
                      "was", "are", "were", "at", "sits", "sat", "hit", "reached", "hovering"})) {
    return false;
  }
  for (std::size_t j = k - 1, steps = 0; j-- > 0 && steps < 3; ++steps) {
    if (toks[j].kind == TokKind::Word && in(kMarketNouns, toks[j].norm)) return true;
  }
  return false;
}

// Whether what is changed before token `i`, in its clause, is an amount, a rate, a size, a version or a room ("the
// price changed to 4.50", "the room changed to 4.12", "票价改成10.30"), or, after an English number, where it was
// released ("pushed to 1.15 in production"): the number after the change is no clock.
bool amount_changed(const std::vector<Token>& toks, std::size_t i, bool english) {
  static constexpr std::string_view kAmount[] = {
      "price",      "prices", "rate",    "rates",   "cost",     "costs",    "fee",     "fees",        "fare",
      "fares",      "score",  "version", "ver",     "total",    "balance",  "odds",    "ratio",       "grade",
      "gpa",        "size",   "weight",  "amount",  "budget",   "salary",   "bill",    "tip",         "tax",
      "pay",        "charge", "bid",     "offer",   "number",   "page",     "chapter", "temperature", "temp",
      "speed",      "limit",  "rent",    "deposit", "discount", "interest", "room",    "desk",        "seat",
      "production", "prod",   "staging", "release", "build"};
  const auto amount = [&](const Token& t) {
    return english ? t.kind == TokKind::Word && in(kAmount, t.norm)
                   : han_in(t, {"价", "價", "钱", "錢", "费", "費", "额", "額", "率", "版",
                                "元", "块", "塊", "码", "碼", "数", "數", "分", "度", "蚊"});
  };
  for (std::size_t k = i, steps = 0; k-- > 0 && steps < 10 && !punct_is(toks[k], ",.!?;"); ++steps) {
    if (amount(toks[k])) return true;
  }
  for (std::size_t k = i + 3; english && k < toks.size() && k < i + 9 && !punct_is(toks[k], ",.!?;"); ++k) {
    if (amount(toks[k])) return true;
  }
  return false;
}

// Whether the dotted number [i, i + 3) is a clock: evidence of a clock beside it or in its clause (kClockWords), or a
// shape that only a clock takes; nothing beside it that names it something else (named_no_clock). `range_from_clock`:
// a clock read just before, with only a word of a range between ("from 9.00 till 17.00").
bool dotted_is_clock(const Compiled& c, const std::vector<Token>& toks, std::size_t i, bool range_from_clock) {
  const std::size_t e = i + 3;
  const Token* next = e < toks.size() ? &toks[e] : nullptr;
  // Its half of the day or its zone touching it ("7.30pm", "9.30h").
  if (next != nullptr && !next->space_before && word_in(*next, {"a", "p", "z", "h", "am", "pm"})) return true;
  if (named_no_clock(toks, i, e)) return false;
  if (range_from_clock) return true;
  // "4.45 is when my alarm goes off": what happens then.
  if (next != nullptr && word_in(*next, {"is"}) && e + 1 < toks.size() && word_in(toks[e + 1], {"when"})) return true;
  // A clock word right before it, or before a day said with it ("at 7.30", "at about 6.30", "till tomorrow 11.00",
  // "from March 4 9.00"),
  // not the level of a price or a market ("priced at 9.50", "shares closed at 9.30", "fell from 1.20").
  std::size_t b = i;
  if (b >= 2 && word_in(toks[b - 1], {"about", "approximately", "roughly"}) &&
      clock_word(toks[b - 2]) == Reach::Before) {
    --b;
  }
  for (std::size_t k = b, passed = 0;
       k > 1 && passed < 3 && !word_in(toks[k - 1], {"the"}) && passed_beside(c, toks[k - 1], false); ++passed) {
    if (clock_word(toks[--k - 1]) == Reach::Before) {
      b = k;
      break;
    }
  }
  if (b > 0 && (punct_is(toks[b - 1], "@") || clock_word(toks[b - 1]) == Reach::Before)) {
    // "from 18.19 to 20.11": a range of two dotted numbers off the clock's five-minute steps is of versions or levels.
    if (b == i && e + 1 < toks.size() && (punct_is(toks[e], "-~") || word_in(toks[e], {"to", "till", "until"})) &&
        dotted_number_at(toks, e + 1) != 0 && toks[i + 2].value % 5 != 0 && toks[e + 3].value % 5 != 0) {
      return false;
    }
    return !amount_before(toks, b - 1);
  }
  // "7.15 sharp", "7.15 sharp tomorrow": a clock kept to the minute (not "7.15 sharp drop").
  if (next != nullptr && word_in(*next, {"sharp"}) &&
      (e + 1 >= toks.size() || toks[e + 1].kind != TokKind::Word || day_word(toks[e + 1]) ||
       word_in(toks[e + 1], {"so", "and", "but", "pls", "please", "ok", "then", "tho"}))) {
    return true;
  }
  // Its half of the day or its zone after it ("7.30 pm", "7.30 GMT", "7.30 (UK time)").
  if (next != nullptr && (clock_word(*next) == Reach::After || in_list(c, c.lex_tz, *next) || punct_is(*next, "+") ||
                          (punct_is(*next, "(") && e + 2 < toks.size() &&
                           (in_list(c, c.lex_tz, toks[e + 1]) || word_in(toks[e + 2], {"time"}))))) {
    return true;
  }
  // The start of a range to a clock: an hour said with am/pm or a colon ("3.30-6 p.m.", "8.30-10am", "9.30 to 11:00"),
  // or a later dotted number on the clock's five-minute steps that names nothing else ("2.30-4.00").
  if (e + 2 < toks.size() && (punct_is(*next, "-~") || word_in(*next, {"to", "till", "until", "til"})) &&
      toks[e + 1].kind == TokKind::Num) {
    if (word_in(toks[e + 2], {"am", "pm", "a", "p"}) || punct_is(toks[e + 2], ":")) return true;
    if (dotted_number_at(toks, e + 1) != 0 && !named_no_clock(toks, e + 1, e + 4)) {
      const std::uint64_t from = toks[i].value * 60 + toks[i + 2].value;
      const std::uint64_t to = toks[e + 1].value * 60 + toks[e + 3].value;
      if (from % 5 == 0 && to % 5 == 0 && (to + 720 - from) % 720 != 0 && (to + 720 - from) % 720 <= 600) return true;
    }
  }
  // An hour written with its leading zero ("07.45"): no amount is.
  if (toks[i].norm.size() == 2 && toks[i].norm[0] == '0') return true;
  // The end of a range from a clock or a bare hour on the clock's quarter hours ("9am-5.30", "10-13.00").
  if (i >= 2 && range_word(toks[i - 1]) && toks[i - 2].kind == TokKind::Num && i + 2 < toks.size()) {
    const std::uint64_t from = toks[i - 2].value * 60;
    const std::uint64_t to = toks[i].value * 60 + toks[i + 2].value;
    const bool bare_hour =
        toks[i - 2].norm.size() <= 2 && toks[i - 2].value <= 24 && (i < 3 || !punct_is(toks[i - 3], ".:"));
    if (bare_hour && to % 15 == 0 && (to + 720 - from) % 720 != 0 && (to + 720 - from) % 720 <= 600) return true;
  }
  if (i >= 3 && range_word(toks[i - 1]) && word_in(toks[i - 2], {"am", "pm"}) && toks[i - 3].kind == TokKind::Num) {
    return true;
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
  // The new time of a changed plan ("moved to 7.30", "pushed back to 8.15"), unless an amount was changed.
  if (after_change_target_en(toks, i) && !amount_changed(toks, i, true)) return true;
  // A departure, an alarm or a booking, an answer to a day, a day's clock said alone; a word of kClockWords beside it
  // or in its clause, with no other clock said in the clause ("fri 23.12 at 3pm": the clock is 3pm, and 23.12 the day
  // of the month).
  const Clause clause = dotted_clause(toks, i, e);
  if (named_departure(toks, i, e, clause.cb) || said_for_a_schedule(toks, i, clause.cb) ||
      answers_a_day(c, toks, i, e) || said_of_a_day_alone(c, toks, i, e)) {
    return true;
  }
  // A number alone in its clause is said of the clause before it in its sentence ("see you tomorrow, 7.30").
  const Clause said = clause.cb == i && clause.ce == e ? dotted_sentence(toks, i, e) : clause;
  if ((clock_word_beside(c, toks, i, e) || clock_word_in(c, toks, i, e, said)) &&
      !other_clock_said_in(toks, said.cb, said.ce, i)) {
    return true;
  }
  // An offer, a correction or an alternative to a clock, unless it is a price in a sentence of buying and selling.
  if (!offered_or_corrected(c, toks, i, e) && !set_against_a_clock(toks, i, e)) return false;
  const Clause sentence = dotted_sentence(toks, i, e);
  for (std::size_t k = sentence.cb; k < sentence.ce; ++k) {
    if (currency_sign(toks[k]) || (toks[k].kind == TokKind::Word && in(kTradeWords, toks[k].norm))) return false;
  }
  return true;
}

// ---- dotted clocks in Chinese ---------------------------------------------------------------------------

// Parts of the day after which a dotted number is a clock ("周五晚上7.30", "明早6.50"), as a part of the day said
// before an hour tells its half. Folded forms, with the traditional ones the folding keeps.
constexpr std::string_view kZhPartBefore[] = {"今晚", "明晚", "听晚", "聽晚", "昨晚", "琴晚", "今早", "明早",
                                              "听早", "聽早", "今朝", "听朝", "聽朝", "早上", "上午", "中午",
                                              "下午", "晚上", "傍晚", "夜里", "凌晨", "早晨", "清晨", "下昼",
                                              "上昼", "晏昼", "朝早", "夜晚", "晚间"};
// Days after which a dotted number is no day of a month ("明天9.15", "聽日9.15"): it is a clock when a plan starts or
// meets at it ("聽日9.15開會"), else a decimal ("周五3.50": a day is no evidence of a clock). A day.month has no day
// before it ("6.18下午两点").
constexpr std::string_view kZhDayBefore[] = {
    "今天",   "明天",   "后天",   "昨天",   "前天",   "今日",   "明日",   "听日",   "聽日",   "后日",   "琴日",
    "寻日",   "尋日",   "当天",   "當天",   "每天",   "每日",   "周末",   "周一",   "周二",   "周三",   "周四",
    "周五",   "周六",   "周日",   "周天",   "星期一", "星期二", "星期三", "星期四", "星期五", "星期六", "星期日",
    "星期天", "礼拜一", "礼拜二", "礼拜三", "礼拜四", "礼拜五", "礼拜六", "礼拜日", "礼拜天"};

// Words of an amount in the clause: a price, a sum paid, bought or sold, a rate, a share's price, a result, a version, a
// currency sign.
bool zh_amount_in(const std::vector<Token>& toks, std::size_t b, std::size_t e) {
  for (std::size_t k = b; k < e; ++k) {
    const Token& t = toks[k];
    if (currency_sign(t) || t.norm == "￥") return true;
    if (han_in(t, {"价", "價", "钱", "錢", "费", "費", "花", "付", "卖", "賣", "买", "買", "售", "赚", "賺", "涨", "漲",
                   "跌", "汇", "匯", "率", "版", "股", "盘", "盤", "绩", "績"})) {
      return true;
    }
  }
  return false;
}

// A clock said in its own words in [b, e) other than the dotted number at [i, i + 3): an hour before 点 ("10点",
// "十点"), or one written with a colon.
bool zh_other_clock_in(const std::vector<Token>& toks, std::size_t b, std::size_t e, std::size_t i) {
  for (std::size_t k = b; k < e; ++k) {
    if (k >= i && k < i + 3) continue;
    const Token& t = toks[k];
    if (han_in(t, {"点"}) && k > b && (toks[k - 1].kind == TokKind::Num || toks[k - 1].zh >= 0)) return true;
    if (punct_is(t, ":") && k > b && k + 1 < e && toks[k - 1].kind == TokKind::Num && toks[k + 1].kind == TokKind::Num) {
      return true;
    }
  }
  return false;
}

// Whether the Chinese dotted number [i, i + 3) is a clock. In Chinese a dotted number is also a day of a month
// ("6.18", "9.15开会" may be the 15th of September), so it is a clock only where a clock stands: after a part of the
// day in its clause ("周五晚上7.30"), or a day when a plan starts or meets at it ("聽日9.15開會", "明天比赛7.30开始"),
// after a date ("5号9.15"); set for an alarm ("闹钟定了6.10", "定了6.10的闹钟");
// the time of a table booked ("订了7.45的位", "我訂了8.15的位子"); a departure named by it ("7.40那班", "8.15嗰班車");
// a clock turned to or set against another ("改咗10.30，唔係10點"). Never beside an amount ("18.50元") or with another
// clock said in its clause ("周五12.20下午3点": a day and a clock).
// The clause of the Chinese dotted number [i, e): as in English, and a space between two Chinese words parts it from
// the words of another clause ("明天早上9.30开会 停车费7.20块").
Clause dotted_clause_zh(const std::vector<Token>& toks, std::size_t i, std::size_t e) {
  Clause clause = dotted_clause(toks, i, e);
  const auto parts = [&](std::size_t k) {
    return toks[k].kind == TokKind::Han && toks[k].space_before && toks[k - 1].kind == TokKind::Han;
  };
  for (std::size_t k = e + 1; k < clause.ce; ++k) {
    if (parts(k)) {
      clause.ce = k;
      break;
    }
  }
  for (std::size_t k = i; k-- > clause.cb + 1;) {
    if (parts(k)) {
      clause.cb = k;
      break;
    }
  }
  return clause;
}

bool dotted_is_clock_zh(const std::vector<Token>& toks, std::size_t i, std::optional<bool>& clock_in_message) {
  const std::size_t e = i + 3;
  // "訂咗7.30張枱", "订了7.30张桌": a table booked for it, counted with 张 (枱 and 檯 are read as 台); no count of tables
  // has a fraction.
  if (e + 1 < toks.size() && han_in(toks[e], {"张", "張"}) && han_in(toks[e + 1], {"台", "桌", "枱", "檯"})) return true;
  // "聽日 7.30 book咗枱": a booking said right after it.
  if (e + 1 < toks.size() && word_in(toks[e], {"book", "booked"}) && toks[e + 1].kind == TokKind::Han && i > 0 &&
      (day_word(toks[i - 1]) || toks[i - 1].kind == TokKind::Han)) {
    return true;
  }
  // Characters after a number that make it an amount or a measure (money, lengths, weights, shares, ages, counts), a
  // Latin word (a unit, not a word of assent or laughter, nor an event or a day: "周六晚上7.30 dinner") or a percent
  // sign.
  const auto taken_up = [&](const Token& t) { return is_noise_token(t) || word_in(t, {"ok", "okay", "pls"}); };
  if (e < toks.size() &&
      ((toks[e].kind == TokKind::Word && !taken_up(toks[e]) && !names_an_event(toks, e) && !day_word(toks[e])) ||
       punct_is(toks[e], "%") ||
       han_in(toks[e], {"元", "块", "塊", "毛", "角", "分", "公", "米", "千", "斤", "克", "升", "度", "折", "倍", "万",
                        "亿", "億", "岁", "个", "次", "秒", "寸", "尺", "磅", "镑", "鎊", "美", "港", "欧", "歐", "日",
                        "刀", "蚊", "成", "里", "码", "碼", "瓶", "杯", "件", "份", "张", "張", "本", "版", "号"}))) {
    return false;
  }
  // "明天升级到node 20.11", "装了python 3.12": a version after the name of a product, a Latin word that names no day.
  if (i > 0 && toks[i - 1].kind == TokKind::Word && !day_word(toks[i - 1]) && !word_in(toks[i - 1], {"at", "by"})) {
    return false;
  }
  // "升级到 3.12", "收在7.12", "跌至1.05": a version reached or a market's level, no clock.
  if (han_word_ends_at(toks, i, {"升级到", "升級到", "更新到", "升到", "涨到", "漲到", "跌到", "降到", "收在", "收于", "收於",
                                 "收报", "收報", "报收", "報收", "涨至", "漲至", "跌至", "升至", "降至", "版本"})) {
    return false;
  }
  const Clause clause = dotted_clause_zh(toks, i, e);
  if (zh_amount_in(toks, clause.cb, clause.ce) || zh_other_clock_in(toks, clause.cb, clause.ce, i)) return false;
  // A part of the day before it in its clause ("周五晚上7.30"); a date said with 号 or 日 right before ("11月5号9.15").
  // After 是 the number says what the day is ("明天是9.15": the 15th of September), after a deed told with 了 how much
  // was done ("昨天跑了5.50"), unless the part of the day stands right before.
  const bool copula = i > 0 && han_in(toks[i - 1], {"是", "係", "系", "了", "咗", "过", "過"});
  bool day = false;
  for (std::size_t k = i; k > clause.cb && (k == i || !copula); --k) {
    if (han_word_ends_at(toks, k, kZhPartBefore)) return true;
    day = day || han_word_ends_at(toks, k, kZhDayBefore);
  }
  if (i >= 2 && han_in(toks[i - 1], {"号", "日"}) && (toks[i - 2].kind == TokKind::Num || toks[i - 2].zh >= 0)) return true;
  // A day and the number alone in the clause ("周五7.30", "明天 9.15 ok"): the day's clock, as in English.
  std::size_t end = e;
  while (end < clause.ce && taken_up(toks[end])) ++end;
  if (day && end == clause.ce) {
    std::string said;
    for (std::size_t k = clause.cb; k < i; ++k) said += toks[k].norm;
    if (in(kZhDayBefore, said)) return true;
  }
  // The time a plan starts or meets, with its day said before it in its clause or in an earlier clause of the sentence
  // ("聽日9.15開會", "明天比赛7.30开始", "周四下午开会，2.30开始", "明天去爬山，8.15集合"): the day is said, so the
  // number is no day of a month.
  static constexpr std::string_view kZhStartAfter[] = {
      "开始", "開始", "见",   "見",   "集合", "出发", "出發", "碰头", "碰頭", "开会", "开會", "开场", "开場",
      "开席", "开赛", "开賽", "起飞", "起飛", "发车", "發车", "开车", "開車", "上课", "上課", "吃饭", "吃飯",
      "见面", "見面", "面试", "面試", "上班", "出门", "出門", "登机", "登機", "开演", "開演", "吃",   "食"};
  if (han_words_len(toks, e, kZhStartAfter) != 0) {
    if (day) return true;
    const Clause sentence = dotted_sentence(toks, i, e);
    for (std::size_t k = clause.cb; k > sentence.cb; --k) {
      if (han_word_ends_at(toks, k, kZhDayBefore) || han_word_ends_at(toks, k, kZhPartBefore)) {
        return !zh_other_clock_in(toks, sentence.cb, sentence.ce, i);
      }
    }
  }
  // An alarm said before it in the clause, or after it ("6.10的闹钟").
  for (std::size_t k = clause.cb; k + 1 < clause.ce; ++k) {
    if (han_in(toks[k], {"闹", "鬧"}) && han_in(toks[k + 1], {"钟"})) return true;
  }
  // A table or a seat booked for it, a departure named by it.
  if (e + 1 < toks.size() && han_in(toks[e], {"的", "嘅"}) &&
      (han_in(toks[e + 1], {"位", "座", "桌", "枱", "檯"}) ||
       han_words_len(toks, e + 1,
                     {"高铁", "高鐵", "火车", "火車", "动车", "動車", "航班", "班机", "飞机", "飛机", "船", "巴士",
                      "大巴", "地铁", "地鐵"}) != 0)) {
    return true;
  }
  // A table booked before it in the clause ("訂咗枱7.45", "订了位8.15").
  for (std::size_t k = clause.cb; k + 1 < i; ++k) {
    if (!han_in(toks[k], {"订", "訂"})) continue;
    for (std::size_t m = k + 1; m < i && m < k + 4; ++m) {
      if (han_in(toks[m], {"位", "座", "桌", "枱", "檯", "台"})) return true;
    }
  }

  // A vehicle said before it in the clause ("末班车是11.48", "航班是7.40"), when 是 says what its time is or the number
  // can be no day of a month.
  const bool no_day_of_month = toks[i].value > 12 || toks[i].value == 0 || toks[i + 2].value > 31;
  if (no_day_of_month || (i > 0 && han_in(toks[i - 1], {"是", "係", "系"}))) {
    for (std::size_t k = i; k > clause.cb; --k) {
      // "航班" ends in "班".
      if (han_word_ends_at(toks, k, {"车", "高铁", "高鐵", "地铁", "地鐵", "飞机", "飛机", "船", "巴士", "班"})) return true;
    }
  }
  std::size_t a = e;
  if (a < toks.size() && han_in(toks[a], {"那", "嗰", "呢", "这", "這", "一"})) ++a;
  if (a < toks.size() && han_in(toks[a], {"班", "趟", "场", "場"}) && (a > e || han_in(toks[a], {"班"}))) return true;
  // Set against a clock: "10.30，唔係10點", "10.30不是10点", "唔係10點，係10.30".
  {
    std::size_t j = i;
    if (j > 0 && han_in(toks[j - 1], {"係", "系", "是"})) --j;
    if (j > 0 && punct_is(toks[j - 1], ",")) --j;
    if (j >= 4 && j < i && han_in(toks[j - 1], {"点"})) {
      std::size_t k = j - 1;
      while (k > 0 && j - k < 5 && (toks[k - 1].kind == TokKind::Num || toks[k - 1].zh >= 0)) --k;
      if (k < j - 1 && k >= 2 && han_in(toks[k - 2], {"唔", "不"}) && han_in(toks[k - 1], {"係", "系", "是"})) return true;
    }
  }
  std::size_t n = e;
  if (n < toks.size() && punct_is(toks[n], ",")) ++n;
  if (n < toks.size() && han_in(toks[n], {"而"})) ++n;
  if (n + 1 < toks.size() && han_in(toks[n], {"唔", "不"}) && han_in(toks[n + 1], {"係", "系", "是"})) {
    std::size_t k = n + 2;
    while (k < toks.size() && k < n + 6 && (toks[k].kind == TokKind::Num || toks[k].zh >= 0)) ++k;
    if (k > n + 2 && k < toks.size() && han_in(toks[k], {"点"})) return true;
  }
  // Changed to it, with a clock said elsewhere in the message ("改咗10.30，唔係10點", "改到10.30吧，原来是9:30"); the
  // message is read for one once.
  std::size_t b = i;
  if (b > 0 && han_in(toks[b - 1], {"成", "到", "为", "為", "做"})) --b;
  if (b > 0 && han_in(toks[b - 1], {"咗", "了"})) --b;
  if (b > 0 && (han_in(toks[b - 1], {"改", "换", "換", "挪"}) ||
                han_word_ends_at(toks, b, {"推迟", "推遲", "提前", "延迟", "延遲"}) ||
                (b < i && han_in(toks[b - 1], {"推", "延"})))) {
    if (!clock_in_message) clock_in_message = zh_other_clock_in(toks, 0, toks.size(), toks.size());
    return *clock_in_message;
  }
  return false;
}

// ---- homophones of pinyin input ---------------------------------------------------------------------------

// What is done at a time said right before it: meeting, arriving, leaving, starting, a deadline ("八点到", "五点下班",
// "九点半集合", "周五见", "十一点前回来"). Folded forms, with the traditional ones the folding keeps.
constexpr std::string_view kZhDoneAtTime[] = {"到",   "见",   "見",   "开",   "集合", "出发", "出發", "出门", "出門",
                                              "下班", "上班", "上课", "上課", "下课", "下課", "放学", "起床", "叫",
                                              "前",   "之前", "以前", "左右", "交",   "吃",   "食",   "飲",   "去",
                                              "来",   "嚟",   "回",   "返",   "走",   "一起", "一齊", "碰头", "碰頭",
                                              "面试", "面試", "考",   "聚",   "接",   "等",   "准时", "準时"};

// The hour said by the numerals that end right before token `k` (digits, or Han numerals up to 二十四), touching it,
// and where they begin (into `b`); -1 when none does.
int hour_before(const std::vector<Token>& toks, std::size_t k, std::size_t& b) {
  b = k;
  if (k == 0 || toks[k].space_before) return -1;
  const Token& t = toks[k - 1];
  if (t.kind == TokKind::Num) {
    b = k - 1;
    return !t.overflow && t.value <= 24 && t.norm.size() <= 2 ? static_cast<int>(t.value) : -1;
  }
  // The numeral of a weekday's name ("周五两点") is no part of the hour.
  const auto weekday = [&](std::size_t j) { return j > 0 && han_in(toks[j - 1], {"周", "期", "拜"}); };
  while (b > 0 && k - b < 3 && toks[b - 1].kind == TokKind::Han && toks[b - 1].zh >= 0 && toks[b - 1].zh <= 10 &&
         !weekday(b - 1)) {
    --b;
  }
  if (b == k || (b > 0 && (toks[b - 1].zh >= 0 || toks[b - 1].kind == TokKind::Num) && !weekday(b - 1))) return -1;
  const auto hour = parse_zh_number(std::span<const Token>(toks).subspan(b, k - b));
  return hour && *hour <= 24 ? static_cast<int>(*hour) : -1;
}
int hour_before(const std::vector<Token>& toks, std::size_t k) {
  std::size_t b = 0;
  return hour_before(toks, k, b);
}

// Whether a day or a part of the day is said in the clause before token `b`, within a few words ("明晚6店到", "周五晚上
// 七电"), or a change of plan leads to it ("改到十一电").
bool day_said_before_zh(const std::vector<Token>& toks, std::size_t b) {
  for (std::size_t j = b; j > 0 && b - j < 12 && toks[j - 1].kind != TokKind::Punct; --j) {
    if (han_word_ends_at(toks, j, kZhDayBefore) || han_word_ends_at(toks, j, kZhPartBefore) ||
        change_word_zh(toks, j - 1) == b - (j - 1)) {
      return true;
    }
  }
  return false;
}

// Whether a plan is made in the frame of an hour said at [b, k) that is put forward on its own: it opens its clause, or
// follows only the words that put it forward ("那就", "要不", "改"), with nothing after it but the end of its clause or
// a particle, and what is done then is said after it in its clause or the next ("那就六电吧，老地方见", "七电？我到了";
// "去三店吧", "开了两店呢，我们去吃" take the number as an object).
bool plan_beside_zh(const std::vector<Token>& toks, std::size_t b, std::size_t k) {
  if (k < toks.size() && toks[k].kind != TokKind::Punct &&
      han_words_len(toks, k, {"吧", "呢", "吗", "嗎", "啊", "呀", "啦", "喇", "咯", "嘛", "哦", "喔"}) == 0) {
    return false;
  }
  for (std::size_t j = b; j > 0 && toks[j - 1].kind != TokKind::Punct; --j) {
    if (b - j >= 3 || !han_in(toks[j - 1], {"那", "就", "要", "不", "改", "约", "約", "定", "还", "還"})) return false;
  }
  std::size_t marks = 0;
  for (std::size_t j = k; j < toks.size() && j < k + 12; ++j) {
    if (toks[j].kind == TokKind::Punct && ++marks > 1) break;
    if (han_words_len(toks, j, kZhDoneAtTime) != 0) return true;
  }
  return false;
}

// Pinyin input puts a character of the same sound in place of the one meant: 电 or 店 (diàn) for 点, 伴 or 办 (bàn)
// for 半, 无 or 吴 (wú) for the 五 of a weekday's name. Each is read as meant where the words around it hold that
// time: a weekday, right after 周, 星期 or 礼拜, when a part of the day, a clock or what is done then follows
// ("周无晚上", "星期吴见"; "每周无休" is none); an hour's 点 after an hour, when a day or a part of the day is said
// before it, a half hour or what is done then follows, or a plan is made beside it ("明晚6店到", "五电下班",
// "五电伴下课", "那就六电吧，老地方见"; "三店的店长", "手机没电了" are none); a half hour's 半 after a clock's 点, when
// what is done then follows, or, for 伴, the clause ends ("九点伴集合", "十点办的会"; "三点办公室", "两点伴娘",
// "三点办吧" are none).
void read_homophones_zh(const Compiled& c, std::vector<Token>& toks) {
  static constexpr HanLastByte kSlips = {"无", "無", "吴", "吳", "电", "電", "店", "伴", "办", "辦"};
  for (std::size_t i = 1; i < toks.size(); ++i) {
    Token& t = toks[i];
    if (!kSlips.may_be(t) || t.space_before) continue;
    const Token& prev = toks[i - 1];
    if (han_in(t, {"无", "無", "吴", "吳"})) {
      const bool week = han_in(prev, {"周"}) || (i >= 2 && han_in(prev, {"期"}) && han_in(toks[i - 2], {"星"})) ||
                        (i >= 2 && han_in(prev, {"拜"}) && han_in(toks[i - 2], {"礼"}));
      const std::size_t k = i + 1;
      if (week && (done_at_time_zh(toks, k, true) || hour_before(toks, k + 1) >= 0 ||
                   (k < toks.size() && toks[k].kind == TokKind::Num) ||
                   han_words_len(toks, k, {"早", "晚", "上午", "中午", "下午", "凌晨", "傍晚", "夜"}) != 0)) {
        set_norm(c, t, "五");
        t.zh = 5;
      }
    } else if (han_in(t, {"电", "電", "店"})) {
      const std::size_t k = i + 1;
      const bool half = k < toks.size() && han_in(toks[k], {"半", "伴", "办", "辦", "钟", "整"});
      std::size_t b = 0;
      if (hour_before(toks, i, b) >= 0 &&
          (half || done_at_time_zh(toks, k, false) || day_said_before_zh(toks, b) || plan_beside_zh(toks, b, k))) {
        set_norm(c, t, "点");
      }
    } else if (han_in(t, {"伴", "办", "辦"}) && han_in(prev, {"点", "时"}) && hour_before(toks, i - 1) >= 0 &&
               // 办 is also the verb "to do", which may end the clause or go on with a particle ("三点办吧").
               (done_at_time_zh(toks, i + 1, han_in(t, {"伴"})) ||
                (i + 1 < toks.size() && han_in(toks[i + 1], {"的"})))) {
      set_norm(c, t, "半");
    }
  }
}

}  // namespace

bool point_after_day_goes_on(const std::vector<Token>& toks, std::size_t dot) {
  if (dot == 0 || !punct_is(toks[dot], ".") || toks[dot].space_before) return false;
  const ShortDay* d = short_day(toks[dot - 1]);
  const Compiled& c = compiled();
  return d != nullptr && (!d->word_too || ambiguous_short_name_is_day(c, toks, dot - 1, dot + 1)) &&
         point_goes_on(c, toks, dot);
}

bool done_at_time_zh(const std::vector<Token>& toks, std::size_t k, bool end_too) {
  if (han_words_len(toks, k, kZhDoneAtTime) != 0) return true;
  // Beside those, the words that go on after a time with what is asked or said of it, or with more of the plan, in
  // Mandarin and Cantonese ("周五吧", "十点半的会", "八點三喺銅鑼灣等", "七點九先食飯").
  static constexpr std::string_view kGoesOn[] = {
      "的", "嘅", "要", "有", "可", "行", "吧", "呢", "吗", "嗎", "啊", "呀", "啦", "喇", "咁", "喎", "囉", "啰",
      "咯", "嘛", "喔", "哦", "后", "左", "至", "先", "准", "正", "钟", "喺", "係", "就", "落", "再", "起", "放",
      "收", "入", "埋", "齊", "齐", "搞", "傾", "倾", "打", "睇", "玩", "翻", "过", "出", "集", "饮"};
  return end_too && (k >= toks.size() || toks[k].kind == TokKind::Punct || han_words_len(toks, k, kGoesOn) != 0);
}

void read_chat_spellings(const Compiled& c, std::vector<Token>& toks, bool english) {
  // "tomorrow" as chat writes it; "2moro" is two tokens made one.
  std::size_t out = 0;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    // Tokens [i, last] made one word read as `norm`.
    const auto merge = [&](std::size_t last, std::string_view norm) {
      Token merged = std::move(toks[i]);
      merged.kind = TokKind::Word;
      merged.end = toks[last].end;
      merged.value = 0;
      set_norm(c, merged, norm);
      toks[out++] = std::move(merged);
      i = last;
    };
    if (toks[i].kind == TokKind::Word && in(kTomorrowSpellings, toks[i].norm)) {
      set_norm(c, toks[i], "tomorrow");
    } else if (two_and_moro(toks, i)) {
      merge(i + 1, "tomorrow");
      continue;
    } else if (const std::string_view festival = letter_spelled_festival(toks, i); !festival.empty()) {
      merge(i + 2, festival);
      continue;
    }
    if (out != i) toks[out] = std::move(toks[i]);
    ++out;
  }
  toks.resize(out);
  if (!english) {
    read_homophones_zh(c, toks);
    // "我哋sat去行山", "wed晚上吃火锅": a short weekday name that is also a word stands for the day among Chinese words,
    // where it can be no English verb or noun (a Chinese word beside it, and no English word).
    for (std::size_t i = 0; i < toks.size(); ++i) {
      const ShortDay* d = short_day(toks[i]);
      if (d == nullptr || !d->word_too) continue;
      const auto beside = [&](TokKind kind) {
        return (i > 0 && toks[i - 1].kind == kind) || (i + 1 < toks.size() && toks[i + 1].kind == kind);
      };
      if (beside(TokKind::Han) && !beside(TokKind::Word)) set_norm(c, toks[i], d->full);
    }
    // "改咗10.30", "推迟到9.15": the dotted number after a change of plan is its new clock, unless an amount was
    // changed ("票价改成10.30").
    for (std::size_t i = 0; i < toks.size(); ++i) {
      const std::size_t len = change_word_zh(toks, i);
      if (len == 0) continue;
      const std::size_t k = i + len;
      if (dotted_number_at(toks, k, true) != 0 && !amount_changed(toks, i, false)) set_norm(c, toks[k + 1], ":");
    }
    // Clocks written with a point: the point read as a colon where a clock stands (dotted_is_clock_zh).
    std::optional<bool> clock_in_message;  // whether the message says a clock of its own, once asked
    for (std::size_t i = 0; i + 2 < toks.size(); ++i) {
      const std::size_t m = dotted_number_at(toks, i, true);
      if (m == 0) continue;
      if (dotted_is_clock_zh(toks, i, clock_in_message)) set_norm(c, toks[i + 1], ":");
      i = m;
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
  // Where the last clock read ended (none yet: past the tokens). A dotted number two tokens on has only the token
  // between after it: no other dotted number fits there.
  std::size_t last_end = toks.size();
  for (std::size_t i = 0; i + 2 < toks.size(); ++i) {
    const std::size_t m = dotted_number_at(toks, i);
    if (m == 0) continue;
    // A range from a clock: "from 9.00 to 17.00", "9.00-17.00", "10-13.00".
    std::size_t r = i;  // past a day or a date said with the end ("from today 9.00 to thursday 18.00")
    while (last_end < r && r > last_end + 2 && r - last_end <= 5 && passed_beside(c, toks[r - 1], false)) --r;
    const bool range = last_end < i && r == last_end + 2 && range_word(toks[r - 1]);
    // One end of a range of two dotted numbers: read both when either has a sign of a clock.
    bool clock = dotted_is_clock(c, toks, i, range);
    if (!clock && m + 2 < toks.size() && range_word(toks[m + 1])) {
      clock = dotted_number_at(toks, m + 2) != 0 && dotted_is_clock(c, toks, m + 2, false);
    }
    if (!clock) continue;
    set_norm(c, toks[i + 1], ":");
    last_end = m;
    i = m;
  }
}

}  // namespace quorvane::temporal::extract::detail
