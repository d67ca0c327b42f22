// Two properties of the English rows of the expression fixture: the same message written the way chat writes it
// gives the same date, time and grain (or stays unmatched).
//
// Chat spellings: every weekday name of a row's text ("Friday", "saturday") written as its three-letter short
// name, and every "tomorrow" written as a chat spelling of it. The variants, fixed:
//   "fri"  + "tmrw"     short name in lower case
//   "fri." + "tmr"      short name in lower case with its point
//   "Fri"  + "2moro"    short name keeping the first letter's case of the word it replaces
//   "Fri." + "tmw"      the same with its point
// Dotted clocks: every clock written H:MM or HH:MM in a row's text written with a point instead ("7.30",
// "21.00").
//
// Rows marked as known failures are left out, since their answer is not the expected one to begin with. Rows
// are skipped only by these rules, each applied to the text alone:
//   - spellings: a weekday name (or "tomorrow") that is part of a name: in a run of capitalised words that holds
//     another word than a weekday, month or part of the day ("Saturday Night Live", "Ruby Tuesday", "Friday
//     Street", "Mothering Sunday", "Tomorrow Never Dies", "Saturday Yoga at 8am"), in quotes, a possessive after "at"
//     ("meet me at Friday's"), or a title that names the day twice ("Sunday Bloody Sunday"): a name is written as
//     it is named, and a short form of it names nothing. Also "Saturday", "Sunday" or "Wednesday" alone as the
//     whole message: "sat", "sun", "wed" alone are words. The point of a short name is written only where writers
//     put it: before a lower-case word, a number, a comma or the end ("Mon. Meeting", "tue. we went" would end a
//     sentence).
//   - dotted: a number written H:MM that is a score, a ratio or part of an address, told by the word before it
//     ("won 3:21", "odds of 5:30", "http://…") or by a letter or symbol touching it ("v1:30", "#1:30"), since
//     written with a point it is a decimal, a version or a measure. A dotted number is a clock only where something
//     marks it as one: a word before it (at, @, by, from, till, until, around, about, before, after, since,
//     between), am/pm or a zone after it, a range with another clock, or a day or part of the day named in the
//     message; a row none of whose marks its clocks is skipped ("can you do 2.45?" and "15.00" alone are amounts).
//     An offset from UTC ("UTC+5:30") keeps its colon.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "temporal/corpus_fixture.hpp"

// A namespace of its own: the test sources are built together in one unit.
namespace quorvane::temporal::spelling_property {
namespace {

bool letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool digit(char c) { return c >= '0' && c <= '9'; }

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct SpellingVariant {
  bool point;        // "fri." rather than "fri"
  bool keep_case;    // "Fri" for "Friday", "fri" for "friday"
  const char* tomorrow;
};

constexpr std::array<SpellingVariant, 4> kSpellings = {{{false, false, "tmrw"},
                                                        {true, false, "tmr"},
                                                        {false, true, "2moro"},
                                                        {true, true, "tmw"}}};

constexpr std::array<std::string_view, 7> kDays = {"monday",   "tuesday", "wednesday", "thursday",
                                                   "friday",   "saturday", "sunday"};

bool is_day(std::string_view w) {
  for (std::string_view d : kDays) {
    if (w == d) return true;
  }
  return false;
}

// Capitalised words that may stand beside a weekday in a run of capitals without making it a name ("Friday Night",
// "Monday March 7", "Saturday I'm free").
constexpr std::string_view kPlainCapitals[] = {"monday",  "tuesday",  "wednesday", "thursday", "friday",   "saturday",
                                               "sunday",  "tomorrow", "morning",   "afternoon", "evening", "night",
                                               "january", "february", "march",     "april",    "may",      "june",
                                               "july",    "august",   "september", "october",  "november", "december",
                                               "jan",     "feb",      "mar",       "apr",      "jun",      "jul",
                                               "aug",     "sep",      "sept",      "oct",      "nov",      "dec",
                                               "i",       "am",       "pm",        "eod",      "noon"};

// Whether the word [b, e) of `text` is part of a name: a capitalised word in a run of capitalised words that holds
// another word ("Saturday Night Live", "Ruby Tuesday", "Friday Street", "The Day After Tomorrow"), a word in quotes
// ("the "Friday" episode", "'Friday Night'"), or a possessive after "at" ("meet me at Friday's").
bool part_of_name(const std::string& text, std::size_t b, std::size_t e) {
  const auto upper_at = [&](std::size_t k) { return std::isupper(static_cast<unsigned char>(text[k])) != 0; };
  // The same weekday again after one word: a title ("Sunday Bloody Sunday"), in any case.
  const std::string word = lower(text.substr(b, e - b));
  const std::string low = lower(text);
  std::size_t k = e;
  if (k < low.size() && low[k] == ' ') {
    std::size_t we = k + 1;
    while (we < low.size() && letter(low[we])) ++we;
    if (we > k + 1 && low.compare(we, word.size() + 1, " " + word) == 0) return true;
  }
  if (b >= 2 && low[b - 1] == ' ') {
    std::size_t wb = b - 1;
    while (wb > 0 && letter(low[wb - 1])) --wb;
    if (wb < b - 1 && wb >= word.size() + 1 && low.compare(wb - word.size() - 1, word.size() + 1, word + " ") == 0) {
      return true;
    }
  }
  if (b > 0 && (text[b - 1] == '"' || text[b - 1] == '\'')) return true;
  if (e < text.size() && text[e] == '"') return true;
  if (e + 1 < text.size() && (text[e] == '\'' || text.compare(e, 3, "’") == 0) && b >= 3 &&
      lower(text.substr(b - 3, 3)) == "at ") {
    return true;
  }
  if (!upper_at(b)) return false;
  // The run of capitalised words around it, each separated by one space.
  const auto plain = [&](std::size_t wb, std::size_t we) {
    const std::string w = lower(text.substr(wb, we - wb));
    for (std::string_view p : kPlainCapitals) {
      if (w == p) return true;
    }
    return false;
  };
  for (std::size_t k = b; k >= 2 && text[k - 1] == ' ' && letter(text[k - 2]);) {
    std::size_t wb = k - 1;
    while (wb > 0 && letter(text[wb - 1])) --wb;
    if (!upper_at(wb)) break;
    if (!plain(wb, k - 1)) return true;
    k = wb;
  }
  for (std::size_t k = e; k + 1 < text.size() && text[k] == ' ' && letter(text[k + 1]);) {
    std::size_t we = k + 1;
    while (we < text.size() && letter(text[we])) ++we;
    if (!upper_at(k + 1)) break;
    if (!plain(k + 1, we)) return true;
    k = we;
  }
  return false;
}

// The text with its weekday names and "tomorrow" in a chat spelling; none when the text holds neither, or a
// weekday name in it is part of a name.
std::optional<std::string> in_chat_spelling(const std::string& text, const SpellingVariant& v) {
  const std::string low = lower(text);
  // A weekday alone whose short name is also a word: "sat", "sun", "wed" said alone name nothing.
  if (low == "saturday" || low == "sunday" || low == "wednesday") return std::nullopt;
  std::string out;
  bool changed = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!letter(text[i]) || (i > 0 && letter(text[i - 1]))) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t e = i;
    while (e < text.size() && letter(text[e])) ++e;
    const std::string_view word(low.data() + i, e - i);
    const bool upper = std::isupper(static_cast<unsigned char>(text[i])) != 0;
    if ((word == "tomorrow" || is_day(word)) && part_of_name(text, i, e)) return std::nullopt;
    if (word == "tomorrow") {
      std::string t = v.tomorrow;
      if (upper && v.keep_case && letter(t[0])) t[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
      out += t;
      changed = true;
      i = e;
      continue;
    }
    if (!is_day(word)) {
      out.append(text, i, e - i);
      i = e;
      continue;
    }
    std::string s(word.substr(0, 3));
    if (v.keep_case && upper) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    // The point of the short name where writers put one: before a space and a word in lower case or a number, a
    // comma or the end. Before a capitalised word ("Mon. Meeting"), or a subject or article that opens a clause
    // ("on tue. we went", "thurs. the concert"), it would end a sentence, and no one writes "sat.?" or "tue.'s".
    const auto opens_clause = [&](std::size_t at) {
      std::size_t end = at;
      while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end])) != 0) ++end;
      const std::string next = lower(text.substr(at, end - at));
      static const std::array<const char*, 21> kOpen = {"we",  "i",   "you",  "he",    "she",   "they", "it",
                                                        "there", "my", "our", "your",  "his",   "her",  "their",
                                                        "a",   "an",  "that", "these", "those", "the",  "its"};
      const bool number_after_the = next == "the" && end + 1 < text.size() && digit(text[end + 1]);
      return !number_after_the && std::find(kOpen.begin(), kOpen.end(), next) != kOpen.end();
    };
    const bool point_fits = e == text.size() || text[e] == ',' ||
                            (text[e] == ' ' && e + 1 < text.size() &&
                             ((std::islower(static_cast<unsigned char>(text[e + 1])) != 0 && !opens_clause(e + 1)) ||
                              digit(text[e + 1])));
    if (v.point && point_fits) s += '.';
    out += s;
    changed = true;
    i = e;
  }
  if (!changed) return std::nullopt;
  return out;
}

// Words before a number written H:MM that make it a score, a ratio or an address.
constexpr std::string_view kNotAClockBefore[] = {"won",   "lost",  "beat",  "drew",   "score",  "scored", "odds",
                                                 "ratio", "of",    "http",  "https",  "ftp",    "verse",  "chapter",
                                                 "john",  "matthew", "psalm", "genesis"};
// Words before a dotted number that mark it as a clock.
constexpr std::string_view kClockWordsBefore[] = {"at",     "by",    "from",  "till",  "til",     "until",
                                                  "around", "about", "before", "after", "since", "between"};
// Words that name a day or a date.
constexpr std::string_view kDayWords[] = {
    "today",  "tonight",  "tomorrow", "tmrw",   "yesterday", "monday",  "tuesday",  "wednesday", "thursday",
    "friday", "saturday", "sunday",   "mon",    "tue",       "tues",    "wed",      "thu",       "thur",
    "thurs",  "fri",      "sat",      "sun",    "weekday",   "january", "february", "march",     "april",
    "may",    "june",     "july",     "august", "september", "october", "november", "december",  "jan",
    "feb",    "mar",      "apr",      "jun",    "jul",       "aug",     "sep",      "oct",       "nov",
    "dec",    "st",       "nd",       "rd",     "th",        "on",      "the",      "next",      "this"};
// Words anywhere in a message that name a part of the day, a meal, an event, a vehicle or a meeting: evidence that a
// dotted number beside them is a clock (a day alone is none: "the latte is 4.20 friday").
constexpr std::string_view kClockContext[] = {
    "morning", "afternoon", "evening",  "night", "breakfast", "brunch", "lunch", "dinner", "supper", "meeting", "meet",
    "class",   "lesson",    "practice", "call",  "dentist",   "train",  "bus",   "flight", "coach",  "ferry",   "doors",
    "alarm",   "standup",   "game",     "final", "gig",       "show",   "movie", "film",   "party",  "drinks",  "work"};

bool has_word(const std::string& low, std::string_view w) {
  for (std::size_t at = low.find(w); at != std::string::npos; at = low.find(w, at + 1)) {
    const bool starts = at == 0 || !letter(low[at - 1]);
    const bool ends = at + w.size() >= low.size() || !letter(low[at + w.size()]);
    if (starts && ends) return true;
  }
  return false;
}

// The text with its H:MM clocks written H.MM; none when it has none, or one is no clock by the rules above. An
// offset from UTC written the same way ("UTC+5:30") is left as it is.
std::optional<std::string> with_dotted_clocks(const std::string& text) {
  const std::string low = lower(text);
  std::string out = text;
  bool changed = false;
  bool every_one_marked = true;
  int clocks = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!digit(text[i]) || (i > 0 && digit(text[i - 1]))) continue;
    std::size_t e = i;
    while (e < text.size() && digit(text[e])) ++e;
    if (e - i > 2 || e + 2 >= text.size() || text[e] != ':' || !digit(text[e + 1]) || !digit(text[e + 2])) continue;
    const std::size_t end = e + 3;
    if (end < text.size() && (digit(text[end]) || text[end] == ':')) continue;  // seconds, or a longer number
    const char before = i > 0 ? text[i - 1] : ' ';
    if (before == '+' || (before == '-' && i > 1 && letter(text[i - 2]))) continue;  // an offset: "UTC+5:30"
    // A letter or symbol touching it: a version, a label, an address ("v1:30", "#1:30", ":8:30").
    if (letter(before) || std::string_view(":/#$£€.").find(before) != std::string_view::npos) return std::nullopt;
    std::size_t p = i;
    while (p > 0 && text[p - 1] == ' ') --p;
    std::size_t q = p;
    while (q > 0 && letter(low[q - 1])) --q;
    const std::string prev = low.substr(q, p - q);
    for (std::string_view w : kNotAClockBefore) {
      if (prev == w) return std::nullopt;
    }
    if (low.find("://") != std::string::npos) return std::nullopt;
    // What marks it as a clock: a word before it, am/pm or a zone after it, a range with another clock.
    bool marked = false;
    for (std::string_view w : kClockWordsBefore) marked = marked || prev == w;
    marked = marked || (p > 0 && low[p - 1] == '@');
    std::size_t a = end;
    while (a < low.size() && low[a] == ' ') ++a;
    const std::string next = low.substr(a, 4);
    for (std::string_view w : {"am", "pm", "a.m", "p.m", "a", "p", "gmt", "utc", "cet", "z", "(", "hk", "bst", "est",
                               "pst", "+", "-", "–", "till", "unti"}) {
      marked = marked || next.rfind(w, 0) == 0;
    }
    // The end of a range from another clock ("from 10:00 to 11:30", "9:00-17:00").
    marked = marked || (clocks > 0 && (prev == "to" || prev == "and" || (i > 0 && text[i - 1] == '-')));
    every_one_marked = every_one_marked && marked;
    ++clocks;
    out[e] = '.';
    changed = true;
  }
  if (!changed) return std::nullopt;
  // A dotted number with no evidence of a clock is a decimal ("can you do 2.45?", "15.00" alone, "the latte is 4.20
  // friday"): a row is tried only when each of its clocks is marked, the message names a part of the day, a meal, an
  // event, a vehicle or a meeting, or it says nothing but a day and its clocks ("Sun 10.30").
  if (!every_one_marked) {
    bool context = false;
    for (std::string_view w : kClockContext) context = context || has_word(low, w);
    bool day_alone = true;
    bool day = false;
    for (std::size_t at = 0; at < low.size();) {
      if (!letter(low[at])) {
        ++at;
        continue;
      }
      std::size_t end = at;
      while (end < low.size() && letter(low[end])) ++end;
      const std::string_view word(low.data() + at, end - at);
      bool known = false;
      for (std::string_view w : kDayWords) known = known || word == w;
      day_alone = day_alone && known;
      day = day || known;
      at = end;
    }
    if (!context && !(day && day_alone)) return std::nullopt;
  }
  return out;
}

struct Tally {
  int tried = 0;
  int changed = 0;
  int variants = 0;
};

// Checks every variant of every passing English row that `transform` changes; a row counts as changed when any
// of its variants gives another answer.
template <class Transform>
Tally check_rows(const std::vector<fixture::Row>& rows, std::size_t n_variants, Transform transform) {
  Tally tally;
  for (const fixture::Row& row : rows) {
    if (row.known_failure || row.hint != "en") continue;
    bool tried = false;
    bool changed = false;
    for (std::size_t k = 0; k < n_variants; ++k) {
      const std::optional<std::string> text = transform(row.text, k);
      if (!text) continue;
      tried = true;
      ++tally.variants;
      fixture::Row written = row;
      written.text = *text;
      const std::string why = fixture::check(written);
      if (why.empty()) continue;
      if (!changed && ++tally.changed <= 40) {
        ADD_FAILURE() << row.where() << ": \"" << written.text << "\" (from \"" << row.text << "\"): " << why;
      }
      changed = true;
    }
    if (tried) ++tally.tried;
  }
  return tally;
}

TEST(CorpusSpelling, EveryEnglishRowKeepsItsAnswerInChatSpellings) {
  std::vector<std::string> errors;
  const std::vector<fixture::Row> rows = fixture::load_default(errors);
  for (const std::string& e : errors) ADD_FAILURE() << e;
  const Tally t = check_rows(rows, kSpellings.size(),
                             [](const std::string& text, std::size_t k) { return in_chat_spelling(text, kSpellings[k]); });
  EXPECT_EQ(t.changed, 0) << t.changed << " of " << t.tried << " rows changed their answer in a chat spelling";
  EXPECT_GE(t.tried, 1000);
  std::printf("chat spellings: %d rows, %d variants, %d rows changed\n", t.tried, t.variants, t.changed);
}

TEST(CorpusSpelling, EveryEnglishRowKeepsItsAnswerWithDottedClocks) {
  std::vector<std::string> errors;
  const std::vector<fixture::Row> rows = fixture::load_default(errors);
  for (const std::string& e : errors) ADD_FAILURE() << e;
  const Tally t = check_rows(rows, 1, [](const std::string& text, std::size_t) { return with_dotted_clocks(text); });
  EXPECT_EQ(t.changed, 0) << t.changed << " of " << t.tried << " rows changed their answer with dotted clocks";
  EXPECT_GE(t.tried, 250);
  std::printf("dotted clocks: %d rows, %d rows changed\n", t.tried, t.changed);
}

}  // namespace
}  // namespace quorvane::temporal::spelling_property
