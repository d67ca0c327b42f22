// Tokens: ASCII words lower-cased, digit runs (ASCII or full-width) with their value, single Han
// characters folded to simplified forms, punctuation folded to ASCII; white space only separates.
#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/unicode.hpp"
#include "temporal/extract/internal.hpp"
#include "temporal/han_numerals.hpp"

namespace quorvane::temporal::extract::detail {


namespace {

// The words of one long list in an open-addressed table of a power-of-two size, at most half full: a
// look-up hashes the word once and mostly meets an empty slot or the word at the first probe.
class TokWordTable {
 public:
  TokWordTable(const std::string_view* list, std::size_t n) {
    std::size_t size = 8;
    while (size < 2 * n) size *= 2;
    slots_.assign(size, std::string_view{});
    mask_ = size - 1;
    for (std::size_t i = 0; i < n; ++i) {
      if (list[i].empty()) {
        has_empty_ = true;
        continue;
      }
      std::size_t at = hash(list[i]) & mask_;
      while (!slots_[at].empty() && slots_[at] != list[i]) at = (at + 1) & mask_;
      slots_[at] = list[i];
    }
  }
  bool contains(std::string_view w) const {
    if (w.empty()) return has_empty_;
    for (std::size_t at = hash(w) & mask_;; at = (at + 1) & mask_) {
      const std::string_view s = slots_[at];
      if (s.empty()) return false;
      if (s.size() == w.size() && s == w) return true;
    }
  }

 private:
  static std::size_t hash(std::string_view w) {
    std::uint64_t h = 14695981039346656037ULL;  // FNV-1a
    for (const char ch : w) h = (h ^ static_cast<unsigned char>(ch)) * 1099511628211ULL;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
  std::vector<std::string_view> slots_;
  std::size_t mask_ = 0;
  bool has_empty_ = false;
};

const TokWordTable& table_of(const std::string_view* list, std::size_t n) {
  // One table per thread, so that building a list's table on its first use needs no lock.
  thread_local std::unordered_map<const std::string_view*, TokWordTable> tables;
  // The tables last asked for, by the list's address: a scan asks the same few lists over and over.
  struct Recent {
    const std::string_view* list = nullptr;
    const TokWordTable* table = nullptr;
  };
  thread_local std::array<Recent, 64> recent{};
  const auto key = reinterpret_cast<std::uintptr_t>(list);
  Recent& slot = recent[((key >> 3) * 0x9E3779B97F4A7C15ULL) >> 58];
  if (slot.list != list) {
    auto it = tables.find(list);
    if (it == tables.end()) it = tables.emplace(list, TokWordTable(list, n)).first;
    slot = {list, &it->second};
  }
  return *slot.table;
}

}  // namespace

bool in_long_list(const std::string_view* list, std::size_t n, std::string_view w) {
  return table_of(list, n).contains(w);
}

int long_list_number(const std::string_view* list) {
  // The numbers this thread has met, then those of every thread, given under a lock once per list.
  thread_local std::unordered_map<const std::string_view*, int> known;
  if (const auto it = known.find(list); it != known.end()) return it->second;
  static std::mutex lock;
  static std::unordered_map<const std::string_view*, int> numbers;
  int number = 0;
  {
    const std::lock_guard<std::mutex> hold(lock);
    const auto it = numbers.find(list);
    number = it != numbers.end() ? it->second : numbers.emplace(list, static_cast<int>(numbers.size())).first->second;
  }
  known.emplace(list, number);
  return number;
}

namespace {

// The character at `s[i]` (the text is valid UTF-8), moving `i` past it.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto byte = static_cast<unsigned char>(s[i]);
  if (byte < 0x80) {
    ++i;
    return byte;
  }
  const base::unicode::DecodedChar ch = base::unicode::decode_at(s, i);
  i += ch.len;
  return ch.cp;
}

bool is_han(char32_t cp) {
  return cp == 0x3007 || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x20000 && cp <= 0x2FFFF);
}

int digit_of(char32_t cp) {
  if (cp >= '0' && cp <= '9') return static_cast<int>(cp - '0');
  if (cp >= 0xFF10 && cp <= 0xFF19) return static_cast<int>(cp - 0xFF10);
  return -1;
}

bool is_ascii_letter(char32_t cp) { return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'); }

// Punctuation read as its ASCII form (full-width forms, CJK punctuation, dashes); 0 when not punctuation.
char32_t fold_punct(char32_t cp) {
  if (cp < 0x80) return cp;
  if (cp >= 0xFF01 && cp <= 0xFF5E) {
    const char32_t a = cp - 0xFEE0;
    return is_ascii_letter(a) ? 0 : a;
  }
  switch (cp) {
    case 0x3001:
      return ',';
    case 0x3002:
      return '.';
    case 0x301C:
      return '~';
    case 0x2018:
    case 0x2019:
      return '\'';
    case 0x2013:
    case 0x2014:
    case 0x2212:
      return '-';
    default:
      return 0;
  }
}

}  // namespace

void tokenize(std::string_view s, const std::unordered_map<char32_t, char32_t>& fold, std::vector<Token>& out) {
  out.clear();
  out.reserve(s.size() / 2 + 1);
  bool space = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    const auto byte = static_cast<unsigned char>(s[i]);
    char32_t cp = next_char(s, i);
    // ASCII white space is told without a call; the rest of Unicode's by its table.
    if (byte < 0x80 ? (byte == ' ' || (byte >= 0x09 && byte <= 0x0D)) : base::unicode::is_white_space(cp)) {
      space = true;
      continue;
    }
    Token& t = out.emplace_back();
    t.space_before = space;
    space = false;
    t.begin = static_cast<std::uint32_t>(start);
    if (is_ascii_letter(cp)) {
      t.kind = TokKind::Word;
      t.upper = cp >= 'A' && cp <= 'Z';
      while (i < s.size() && is_ascii_letter(static_cast<unsigned char>(s[i]))) ++i;
      t.norm.assign(s.data() + start, i - start);
      for (char& ch : t.norm) ch = static_cast<char>(ch | 0x20);
    } else if (int d = digit_of(cp); d >= 0) {
      t.kind = TokKind::Num;
      for (;;) {
        t.norm.push_back(static_cast<char>('0' + d));
        if (!t.overflow && (__builtin_mul_overflow(t.value, 10u, &t.value) ||
                            __builtin_add_overflow(t.value, static_cast<unsigned>(d), &t.value))) {
          t.overflow = true;
        }
        if (i >= s.size()) break;
        std::size_t j = i;
        d = digit_of(next_char(s, j));
        if (d < 0) break;
        i = j;
      }
    } else if (is_han(cp)) {
      t.kind = TokKind::Han;
      if (auto it = fold.find(cp); it != fold.end()) {
        cp = it->second;
        t.traditional = true;
        base::unicode::append_utf8(t.norm, cp);
      } else {
        t.norm.assign(s.data() + start, i - start);
      }
      t.zh = han_numeral(cp);
      // 廿 and 卅 (twenty, thirty) are read only by the number parser: "廿三号", "卅一日".
      if (cp == U'廿') t.zh = 20;
      if (cp == U'卅') t.zh = 30;
      // "元月": the first month ("元月一日"), unless a number stands before 元, a sum of money ("十元月票").
      if (cp == U'元' && i < s.size() && (out.size() < 2 || (out[out.size() - 2].zh < 0 && out[out.size() - 2].kind != TokKind::Num))) {
        std::size_t j = i;
        if (next_char(s, j) == U'月') t.zh = 1;
      }
    } else if (char32_t p = fold_punct(cp); p != 0) {
      t.kind = TokKind::Punct;
      if (p < 0x80) {
        t.norm.push_back(static_cast<char>(p));
      } else {
        base::unicode::append_utf8(t.norm, p);
      }
    } else {
      t.kind = TokKind::Other;
      base::unicode::append_utf8(t.norm, cp);
    }
    t.end = static_cast<std::uint32_t>(i);
  }
}

std::vector<Token> tokenize(std::string_view s, const std::unordered_map<char32_t, char32_t>& fold) {
  std::vector<Token> out;
  tokenize(s, fold, out);
  return out;
}

namespace {

// Whether `a` and `b` differ by at most one letter dropped, added, changed or two neighbours swapped.
bool one_edit_apart(std::string_view a, std::string_view b) {
  if (a.size() > b.size()) std::swap(a, b);
  if (b.size() - a.size() > 1) return false;
  std::size_t i = 0;
  while (i < a.size() && a[i] == b[i]) ++i;
  if (i == a.size()) return true;
  if (a.size() == b.size()) {
    if (a.substr(i + 1) == b.substr(i + 1)) return true;  // one letter changed
    return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] && a.substr(i + 2) == b.substr(i + 2);
  }
  return a.substr(i) == b.substr(i + 1);  // one letter dropped from `b`
}

// The number of letters dropped, added, changed or swapped with a neighbour that turn `a` into `b` (both
// short words).
std::size_t edits_apart(std::string_view a, std::string_view b) {
  constexpr std::size_t kMax = 12;
  if (a.size() >= kMax || b.size() >= kMax) return kMax;
  std::size_t d[kMax + 1][kMax + 1];
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// Whether every letter of `a` appears in `b` in the same order.
bool subsequence_of(std::string_view a, std::string_view b) {
  std::size_t j = 0;
  for (char ch : a) {
    while (j < b.size() && b[j] != ch) ++j;
    if (j == b.size()) return false;
    ++j;
  }
  return true;
}

bool vowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

// Whether a clock stands right beside token `i`: a number after it (past one word such as "at"), or a number,
// with or without am/pm, before it ("tonigt at 8", "todya 5pm", "8:30 tonigt").
bool clock_beside(const std::vector<Token>& toks, std::size_t i) {
  static constexpr std::string_view kBetween[] = {"at", "@", "around", "about", "abt", "by", "till", "until", "before",
                                                  "after", "from", "~", ","};
  const auto is_hour = [](const Token& t) { return t.kind == TokKind::Num && !t.overflow && t.value <= 24; };
  std::size_t j = i + 1;
  if (j < toks.size() && in(kBetween, toks[j].norm)) ++j;
  if (j < toks.size() && (is_hour(toks[j]) || is_number_word(toks[j]))) return true;
  if (i == 0) return false;
  std::size_t k = i - 1;
  if (k > 0 && toks[k].kind == TokKind::Word && (toks[k].norm == "am" || toks[k].norm == "pm")) --k;
  return toks[k].kind == TokKind::Num;
}

// A slip in "today" or "tonight" beside a clock ("tonigt at 8", "todya at 5"): one letter dropped, added,
// changed or swapped, the first letter kept. Real words that are that close ("toady", "toddy") and the
// possessive "todays" stay as written, as does a capitalised word inside a sentence ("Toda", a name).
std::optional<std::string_view> today_or_tonight_slip(const std::vector<Token>& toks, std::size_t i) {
  static constexpr std::string_view kWords[] = {"toady", "toddy", "tokay", "todays", "tonights"};
  const Token& t = toks[i];
  const std::string_view w = t.norm;
  if (w.size() < 4 || w.size() > 8 || w[0] != 't' || in(kWords, w)) return std::nullopt;
  if (t.upper && i > 0 && !punct_is(toks[i - 1], ".!?;")) return std::nullopt;
  for (std::string_view name : {std::string_view("today"), std::string_view("tonight")}) {
    if (one_edit_apart(w, name) && clock_beside(toks, i)) return name;
  }
  return std::nullopt;
}

std::size_t vowels(std::string_view w) { return static_cast<std::size_t>(std::count_if(w.begin(), w.end(), vowel)); }

// Whether `a` and `b` hold the same letters once their vowels are dropped.
bool consonants_match(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  for (;;) {
    while (i < a.size() && vowel(a[i])) ++i;
    while (j < b.size() && vowel(b[j])) ++j;
    if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
    if (a[i++] != b[j++]) return false;
  }
}

}  // namespace

void correct_day_spelling(std::vector<Token>& toks, const VocabIndex& vocab) {
  static constexpr std::string_view kNames[] = {
      "monday",  "tuesday",  "wednesday",  "thursday",  "friday",  "saturday",  "sunday",
      "mondays", "tuesdays", "wednesdays", "thursdays", "fridays", "saturdays", "sundays"};
  // English words (and names) one letter away from a weekday: never a day.
  static constexpr std::string_view kWords[] = {"sundae", "sundaes", "sundry", "sunda", "frida", "fridas", "monda"};
  const auto set = [&](Token& t, std::string_view name) {
    if (const int id = vocab.find(name); id >= 0) {
      t.norm = std::string(name);
      t.id = id;
    }
  };
  const auto casual_tomorrow = [](std::string_view w) {
    return w.find_first_not_of("mortw") == std::string_view::npos && w.find('m') < w.find('r') && w.find('r') != w.npos;
  };
  for (std::size_t i = 0; i < toks.size(); ++i) {
    Token& t = toks[i];
    if (t.kind != TokKind::Word || t.id >= 0 || t.norm.size() > 11) continue;
    const std::string_view w = t.norm;
    // "2mr", "2morow", "2mrrw": the 2 and the word that touches it, read as "2moro".
    if (i > 0 && !t.space_before && toks[i - 1].kind == TokKind::Num && toks[i - 1].norm == "2" && w[0] == 'm' &&
        casual_tomorrow(w)) {
      set(t, "moro");
      continue;
    }
    if (w.size() < 4) continue;
    // "tmrrw", "tomorow", "tmorrow": a t, then only the letters m, o, r and w, with an m before an r.
    if (w[0] == 't' && casual_tomorrow(w.substr(1))) {
      set(t, "tomorrow");
      continue;
    }
    // "yesterdy", "yestreday": one slip in a word no other reads; "yday", "ystrdy": its letters in order,
    // ending as it does.
    if (w[0] == 'y' && ((w.size() >= 8 && one_edit_apart(w, "yesterday")) ||
                        ((w.ends_with("day") || w.ends_with("dy")) && subsequence_of(w, "yesterday")))) {
      set(t, "yesterday");
      continue;
    }
    if (auto meant = today_or_tonight_slip(toks, i)) {
      set(t, *meant);
      continue;
    }
    if (w.size() < 5 || in(kWords, w)) continue;
    const bool day_ending = w.ends_with("day") || w.ends_with("days");
    for (std::string_view name : kNames) {
      // A slip keeps the first letter: "Funday" is no Sunday. The long names take two slips when the word
      // keeps their first two letters and their ending ("Wensday", "Thrsday").
      if (name[0] != w[0]) continue;
      const bool near = one_edit_apart(w, name) || (name.size() >= 8 && w.size() >= 6 && day_ending &&
                                                    w[1] == name[1] && edits_apart(w, name) <= 2);
      if (!near) continue;
      set(t, name);
      break;
    }
  }
}

bool looks_like_day_word(const Token& t) {
  if (t.kind != TokKind::Word || t.id >= 0 || t.norm.size() < 5 || t.norm.size() > 11) return false;
  const std::string_view w = t.norm;
  // "yesterdy", "tonihgt", "todya": a slip in a word that names the day; "todays" is the day's possessive.
  for (std::string_view name : {std::string_view("yesterday"), std::string_view("today"), std::string_view("tonight")}) {
    if (w.size() == name.size() + 1 && w.starts_with(name) && w.back() == 's') continue;
    if (one_edit_apart(w, name) || (name.size() >= 7 && w[0] == name[0] && w[1] == name[1] && edits_apart(w, name) <= 2)) {
      return true;
    }
  }
  static constexpr std::string_view kNames[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday",
                                                "sunday"};
  // Words and names with the shape of a day's name that are none.
  static constexpr std::string_view kWords[] = {"weekday", "weekdays", "sameday", "someday", "somedays",
                                                "mayday",  "faraday",  "freddy",  "moody",    "funday", "sturdy"};
  if (in(kWords, w)) return false;
  const bool day_ending = w.ends_with("day") || w.ends_with("days");
  if (!day_ending && !w.ends_with("dy")) return false;
  for (std::string_view name : kNames) {
    if (name[0] != w[0]) continue;
    // "Thrsdy", "Tusdy": a weekday's first two letters and two slips; "Tewsday", "Wendesdy": the ending of a
    // day's name and up to three.
    if (day_ending && (w[1] == name[1] || edits_apart(w, name) <= 3)) return true;
    if (w[1] == name[1] && edits_apart(w, name) <= 2) return true;
    // "Wdnsdy", "Satrdy": a long name with most of its vowels dropped and its consonants kept in order.
    if (name.size() >= 8 && vowels(w) + 2 <= vowels(name) && consonants_match(w, name)) return true;
  }
  return false;
}

namespace {

// A message written all in capitals ("MEETING MOVED TO FRIDAY 3PM"): at least two capital letters and no small one.
bool written_in_capitals(std::string_view text) {
  int capitals = 0;
  for (const char ch : text) {
    if (ch >= 'a' && ch <= 'z') return false;
    if (ch >= 'A' && ch <= 'Z') ++capitals;
  }
  return capitals >= 2;
}

// A line feed ends a sentence as a full stop does: where one stands between two tokens and no mark closes the words
// before it, a full stop is read there, so that no rule reads one line's words with the next one's.
void end_lines_as_sentences(std::string_view text, std::vector<Token>& toks) {
  // The point of an abbreviation ("a.m.", "p.m.") closes no sentence by itself: a line feed after it still does.
  const auto abbreviation_point = [&](std::size_t i) {
    return i >= 2 && punct_is(toks[i - 1], ".") && !toks[i - 1].space_before &&
           toks[i - 2].kind == TokKind::Word && toks[i - 2].norm.size() == 1;
  };
  const auto line_ends_before = [&](std::size_t i) {
    const Token& prev = toks[i - 1];
    return (!punct_is(prev, ".!?") || abbreviation_point(i)) &&
           text.substr(prev.end, toks[i].begin - prev.end).find('\n') != std::string_view::npos;
  };
  // Most messages are one line: nothing is built for them.
  std::size_t breaks = 0;
  for (std::size_t i = 1; i < toks.size(); ++i) breaks += line_ends_before(i) ? 1 : 0;
  if (breaks == 0) return;
  std::vector<std::uint8_t> stop_before(toks.size(), false);
  for (std::size_t i = 1; i < toks.size(); ++i) stop_before[i] = line_ends_before(i);
  std::vector<Token> out;
  out.reserve(toks.size() + breaks);
  for (std::size_t i = 0; i < toks.size(); ++i) {
    if (stop_before[i]) {
      Token stop;
      stop.kind = TokKind::Punct;
      stop.norm = ".";
      // Set apart from the word before it, so that no abbreviation takes it for its point.
      stop.space_before = true;
      stop.begin = static_cast<std::uint32_t>(text.find('\n', toks[i - 1].end));
      stop.end = stop.begin + 1;
      out.push_back(std::move(stop));
    }
    out.push_back(std::move(toks[i]));
  }
  toks = std::move(out);
}

// The point of a title or a place written short before the words that go on ("Mr. Lee", "Dr. Smith", "Main St.
// tomorrow", "Mt. Pleasant") ends no sentence: it is read as if not written, so that the words on either side stay
// in one sentence.
void drop_abbreviation_points(std::vector<Token>& toks) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    const bool point = i >= 1 && i + 1 < toks.size() && punct_is(toks[i], ".") && !toks[i].space_before &&
                       toks[i + 1].space_before && toks[i + 1].kind != TokKind::Punct &&
                       word_in(toks[i - 1], {"mr", "mrs", "ms", "dr", "prof", "st", "mt", "ft"}) &&
                       (i == 1 || toks[i - 1].space_before);  // a word of its own, not the "st" of "31st."
    if (point) continue;
    if (out != i) toks[out] = std::move(toks[i]);
    ++out;
  }
  toks.resize(out);
}

// A full stop that closes the message says nothing of a time: "at 10 to 4." reads as "at 10 to 4". One after a
// single letter ends an abbreviation ("9 a.m.") and stays.
void drop_closing_full_stop(std::vector<Token>& toks) {
  const std::size_t n = toks.size();
  if (n < 2 || !punct_is(toks[n - 1], ".") || punct_is(toks[n - 2], ".")) return;
  if (toks[n - 2].kind == TokKind::Word && toks[n - 2].norm.size() == 1) return;
  toks.pop_back();
}

}  // namespace

// Tokenise: the text's tokens without the noise at its ends, with their vocabulary numbers and day words written
// with a slip read as meant. A message written all in capitals tells no name by its capitals: its words are read as
// if in lower case.
void tokens_of(const Compiled& c, std::string_view text, std::vector<Token>& toks) {
  tokenize(text, c.fold, toks);
  trim_noise(toks);
  // The message starts at its first word once the noise before it is cut.
  if (!toks.empty()) toks.front().space_before = false;
  // A dash before "same time" ("can't do 5pm today - same time tomorrow?") ends a clause as a comma does, joining no
  // range.
  for (std::size_t i = 0; i + 2 < toks.size(); ++i) {
    Token& t = toks[i];
    if ((t.norm == "-" || t.norm == "~") && t.space_before && toks[i + 1].norm == "same" && toks[i + 2].norm == "time") {
      t.norm = ",";
    }
  }
  for (Token& t : toks) {
    t.id = c.vocab_index.find(t.norm);
  }
  drop_abbreviation_points(toks);
  end_lines_as_sentences(text, toks);
  drop_closing_full_stop(toks);
  correct_day_spelling(toks, c.vocab_index);
  if (written_in_capitals(text)) {
    for (Token& t : toks) t.upper = false;
  }
}

Scripts scripts_of(const std::vector<Token>& toks) {
  Scripts s;
  for (const Token& t : toks) {
    if (t.kind == TokKind::Han) s.han = true;
    if (t.kind == TokKind::Word && !is_noise_token(t)) s.latin = true;
  }
  return s;
}


}  // namespace quorvane::temporal::extract::detail
