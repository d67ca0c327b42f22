// Shared types of the time-expression extractor's steps, for its own translation units only. Each file's name starts
// with the step it belongs to, in the order a message goes through them (extractor.cpp keeps the top level):
//   tokens*.cpp       the text cut into tokens: tokens.cpp; chat spellings read as the words they stand for
//                     (tokens_chat.cpp); noise at the ends of the message cut off (tokens_noise.cpp)
//   rules*.cpp        the phrase tables (rules.cpp, rules.hpp) compiled once (rules_compile.cpp) and matched once over
//                     the tokens into items (rules_matcher.cpp); whether a match stands on its own among its
//                     neighbours (rules_guards.cpp) and the words attached to it (rules_attached_words.cpp)
//   values*.cpp       a matched row turned into a value: the dispatch by family (values.cpp) and the families of dates,
//                     clocks, offsets and holidays
//   items_*.cpp       the items put aside for what they name where they stand: a title, a place, a name
//                     (items_names.cpp), a habit or dish (items_habits.cpp), an alternative or a thing's day
//                     (items_aside.cpp)
//   reading.cpp       one language's reading: its items, the clauses and their frames
//   clauses.cpp       the message cut once into clauses
//   frames*.cpp       a frame for each clause, its times and what it does with them (frames.cpp), and the properties
//                     of its times: told in the past (frames_tense.cpp), a change's old and new time
//                     (frames_change.cpp), a question's offers and the answer that picks one (frames_offers.cpp)
//   decision*.cpp     the one decision over the frames of the message's readings (decision.cpp), and the half of the
//                     day of an hour said bare, weighed in one place (decision_half_of_day.cpp)
//   answers*.cpp      the entities of what the decision answers (answers.cpp), each value resolved against the
//                     reference (answers_resolve.cpp)
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "temporal/extract/extractor.hpp"
#include "temporal/extract/rules.hpp"
#include "temporal/places.hpp"
#include "temporal/time_zone.hpp"
#include "temporal/types.hpp"

namespace quorvane::temporal::extract::detail {

// ---- Small lists ---------------------------------------------------------------------------------

// A list of trivially copyable values held in place up to N of them, on the heap past that: the passes build short
// lists of item positions for every message, most of a few entries, and these need no allocation.
template <class T, std::size_t N>
class SmallVec {
 public:
  SmallVec() = default;
  SmallVec(const SmallVec& o) { append(o.begin(), o.end()); }
  SmallVec& operator=(const SmallVec& o) {
    if (this != &o) {
      size_ = 0;
      append(o.begin(), o.end());
    }
    return *this;
  }
  SmallVec(SmallVec&& o) noexcept { *this = std::move(o); }
  SmallVec& operator=(SmallVec&& o) noexcept {
    if (this == &o) return *this;
    if (o.heap_.empty()) {
      heap_.clear();
      std::copy(o.inline_.begin(), o.inline_.begin() + static_cast<std::ptrdiff_t>(o.size_), inline_.begin());
    } else {
      heap_ = std::move(o.heap_);
    }
    size_ = o.size_;
    o.heap_.clear();
    o.size_ = 0;
    return *this;
  }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  T& back() { return data()[size_ - 1]; }
  const T& back() const { return data()[size_ - 1]; }
  void clear() { size_ = 0; }
  void pop_back() { --size_; }
  void push_back(const T& v) {
    if (heap_.empty() && size_ < N) {
      inline_[size_++] = v;
      return;
    }
    if (heap_.empty()) heap_.assign(inline_.begin(), inline_.end());
    heap_.resize(size_);
    heap_.push_back(v);
    ++size_;
  }
  T* erase(T* at) {
    std::copy(at + 1, end(), at);
    --size_;
    return at;
  }

 private:
  T* data() { return heap_.empty() ? inline_.data() : heap_.data(); }
  const T* data() const { return heap_.empty() ? inline_.data() : heap_.data(); }
  void append(const T* b, const T* e) {
    for (; b != e; ++b) push_back(*b);
  }
  std::array<T, N> inline_{};
  std::vector<T> heap_;  // holds every value once they are more than N
  std::size_t size_ = 0;
};

// ---- Tokens --------------------------------------------------------------------------------------

enum class TokKind : std::uint8_t { Word, Num, Han, Punct, Other };

// Whether two short texts are equal, compared byte by byte: the texts compared here are a few bytes long, for
// which a call to the library's comparison costs more than the comparison. They are compared from the end: the
// characters of a script share their first byte, and one Chinese character is told from another by its last.
inline bool same_text(std::string_view a, std::string_view b) {
  std::size_t n = a.size();
  if (n != b.size()) return false;
  while (n-- > 0) {
    if (a[n] != b[n]) return false;
  }
  return true;
}

// A token's normalised text: a string whose comparisons with words are made in place (see same_text); the passes
// compare tokens with words wherever they look.
struct Norm : std::string {
  using std::string::string;
  Norm() = default;
  Norm(const std::string& s) : std::string(s) {}
  Norm(std::string&& s) : std::string(std::move(s)) {}
  // A new text forgets what was found of the old one in the word lists.
  Norm& operator=(const std::string& s) {
    std::string::operator=(s);
    forget_lists();
    return *this;
  }
  Norm& operator=(std::string&& s) {
    std::string::operator=(std::move(s));
    forget_lists();
    return *this;
  }
  Norm& operator=(const char* s) {
    std::string::operator=(s);
    forget_lists();
    return *this;
  }
  Norm& operator=(std::string_view s) {
    std::string::operator=(s);
    forget_lists();
    return *this;
  }
  // The long word lists (by their number, see in_long_list) this text was looked up in, and those that hold it:
  // the clause scans ask the same word of the same lists for every date around it.
  mutable std::uint64_t lists_asked = 0;
  mutable std::uint64_t lists_held = 0;
  void forget_lists() { lists_asked = lists_held = 0; }
  // A literal's length is known where it is written: no call measures it.
  template <std::size_t N>
  friend bool operator==(const Norm& a, const char (&b)[N]) {
    return same_text(a, std::string_view(b, N - 1));
  }
  friend bool operator==(const Norm& a, std::string_view b) { return same_text(a, b); }
  friend bool operator==(const Norm& a, const std::string& b) { return same_text(a, b); }
  friend bool operator==(const Norm& a, const Norm& b) { return same_text(a, b); }
};

struct Token {
  TokKind kind = TokKind::Other;
  bool space_before = false;
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  Norm norm;                // word lower-cased, digits in ASCII, Han folded to simplified, punctuation folded
  int id = -1;              // the norm's number in the rule vocabulary; -1 when no rule uses it
  int zh = -1;              // Han numerals: 0..9, 10, 100, 1000, 10000
  std::uint64_t value = 0;  // Num
  bool overflow = false;    // Num: more than 64 bits
  bool traditional = false; // Han: written in its traditional form (folded into `norm`)
  bool upper = false;       // Word: written with a capital first letter
  bool noise_mark = false;  // Punct: the comma left where emoji or laughter stood between two words
  // Word: read as a day's full name from a shorter chat spelling ("fri", "tmrw"): the bytes the spelling is short
  // by, so that the answer chosen among several does not change with how a day is spelled.
  std::uint8_t short_by = 0;
  // Whether an English chat clause ends at this token, worked out on first use (-1 until then): the clause
  // scans of every date cross the same tokens, and each token is judged once. These judgements are made only
  // once the tokens are final (after the names are masked), as they read the tokens around.
  mutable std::int8_t chat_bound = -1;
  // Likewise whether the word is a past verb of chat wherever its clause begins (-1 until worked out).
  mutable std::int8_t chat_past = -1;
  // And whether the word may tell a plan or the present in chat (-1 until worked out).
  mutable std::int8_t chat_forward = -1;
  // And what the word says of the half of the day of a clock said beside it in English (-1 until worked out).
  mutable std::int8_t meridiem_word = -1;
  // And whether the word can tell the past of a time near it (in English a past verb, "was", a question of when; in
  // Chinese 了, 过 and their kin), so that a stretch without one is known to tell none at once (-1 until worked out).
  mutable std::int8_t may_tell_past = -1;
  // And whether a Han character can tell a habit (it begins a habit word, or is 天, 日 or 每), likewise.
  mutable std::int8_t may_tell_habit = -1;
  // The first English word at or after this token that can tell the past (its position, the number of tokens when
  // none; kNoItem until worked out).
  mutable std::uint32_t next_past_word = 0xffffffffU;
};

std::vector<Token> tokenize(std::string_view s, const std::unordered_map<char32_t, char32_t>& fold);
// The same into `out`, whose room is reused.
void tokenize(std::string_view s, const std::unordered_map<char32_t, char32_t>& fold, std::vector<Token>& out);
inline bool punct_is_dash(const Token& t) { return t.kind == TokKind::Punct && t.norm.size() == 1 && t.norm[0] == '-'; }
// A punctuation token that is one of `chars`.
inline bool punct_is(const Token& t, std::string_view chars) {
  if (t.kind != TokKind::Punct || t.norm.size() != 1) return false;
  for (const char ch : chars) {
    if (ch == t.norm[0]) return true;
  }
  return false;
}
// An apostrophe, straight or curly (tokens fold both to the straight one).
inline bool apostrophe(const Token& t) { return punct_is(t, "'"); }
// A full-width mark ("。", "，", "："): it ends what stands before it, as a mark set apart by a space does.
inline bool wide_mark(const Token& t) { return t.kind == TokKind::Punct && t.end - t.begin > 1; }
// A Han token whose text is one of `set`.
inline bool han_in(const Token& t, std::initializer_list<std::string_view> set) {
  if (t.kind != TokKind::Han) return false;
  for (const std::string_view s : set) {
    if (same_text(s, t.norm)) return true;
  }
  return false;
}
// How many Han tokens from `k` spell `word` (one character each, folded as the tokens are), or 0.
inline std::size_t han_word_len(const std::vector<Token>& toks, std::size_t k, std::string_view word) {
  std::size_t n = 0;
  for (; !word.empty(); ++n) {
    if (k + n >= toks.size() || toks[k + n].kind != TokKind::Han || !word.starts_with(toks[k + n].norm)) return 0;
    word.remove_prefix(toks[k + n].norm.size());
  }
  return n;
}
// How many Han tokens from `k` spell the first of `words` that they spell, or 0: a list written in place, or a named
// array.
template <class Words = std::initializer_list<std::string_view>>
std::size_t han_words_len(const std::vector<Token>& toks, std::size_t k, const Words& words) {
  if (k >= toks.size() || toks[k].kind != TokKind::Han) return 0;  // no word is spelt from here
  for (const std::string_view w : words) {
    if (const std::size_t n = han_word_len(toks, k, w)) return n;
  }
  return 0;
}
// A filter of one-character Han tokens by the last byte of their text: a token whose last byte ends none of the
// characters of the set is none of them, told by one lookup in place of a comparison with each.
class HanLastByte {
 public:
  constexpr HanLastByte(std::initializer_list<std::string_view> set) {
    for (const std::string_view s : set)
      bits_ |= std::uint64_t{1} << (static_cast<unsigned char>(s[s.size() - 1]) & 63U);
  }
  bool may_be(const Token& t) const {
    return t.kind == TokKind::Han && !t.norm.empty() &&
           ((bits_ >> (static_cast<unsigned char>(t.norm[t.norm.size() - 1]) & 63U)) & 1U) != 0;
  }

 private:
  std::uint64_t bits_ = 0;
};

// The value of a run of Chinese numerals, 十, 百, 千, 万 read positionally; a single digit alone. None for malformed
// runs such as 二三 or 十十.
std::optional<std::int64_t> parse_zh_number(std::span<const Token> run);
// Whether the Han tokens right before `end` spell one of `words` (one character each, folded as the tokens are): a
// list written in place, or a named array.
template <class Words = std::initializer_list<std::string_view>>
bool han_word_ends_at(const std::vector<Token>& toks, std::size_t end, const Words& words) {
  for (std::string_view word : words) {
    std::size_t k = end;
    while (!word.empty() && k > 0 && toks[k - 1].kind == TokKind::Han && word.ends_with(toks[k - 1].norm)) {
      word.remove_suffix(toks[k - 1].norm.size());
      --k;
    }
    if (word.empty()) return true;
  }
  return false;
}
// A sign of money written before a sum ("$", "£", "€", "¥").
inline bool currency_sign(const Token& t) {
  return t.norm == "$" || t.norm == "£" || t.norm == "€" || t.norm == "¥";
}
// A word token whose norm is one of `set`.
inline bool word_in(const Token& t, std::initializer_list<std::string_view> set) {
  if (t.kind != TokKind::Word) return false;
  for (const std::string_view s : set) {
    if (same_text(s, t.norm)) return true;
  }
  return false;
}
// The clause around tokens [tb, te): [cb, ce) reaches at most `reach` tokens each way and stops before the
// first token at whose index `bound` holds.
struct Clause {
  std::size_t cb;
  std::size_t ce;
};
template <class Bound>
Clause clause_around(const std::vector<Token>& toks, std::size_t tb, std::size_t te, std::size_t reach, Bound bound) {
  std::size_t cb = tb;
  while (cb > 0 && tb - cb < reach && !bound(cb - 1)) --cb;
  std::size_t ce = te;
  while (ce < toks.size() && ce - te < reach && !bound(ce)) ++ce;
  return {cb, ce};
}

// The most capitalised words a run may hold and still be read as a title or a name ("Friday Night Lights",
// "Manic Monday"): a longer run is text written in capitals, and the scans that look for a title stop there, so
// that their cost stays bounded whatever the text.
constexpr std::size_t kTitleRunReach = 24;

// Whether `w` is one of the words of a fixed word list.
// A long list is looked up through a hash set of its words, built on first use: the clause scans ask it of
// every word around every date.
bool in_long_list(const std::string_view* list, std::size_t n, std::string_view w);
// A long list's number, the same on every thread, given on its first look-up; and the same found through the lists
// this thread asked for last.
int long_list_number(const std::string_view* list);
inline int long_list_number_seen(const std::string_view* list) {
  struct Seen {
    const std::string_view* list = nullptr;
    int number = -1;
  };
  thread_local std::array<Seen, 256> seen{};
  const auto key = reinterpret_cast<std::uintptr_t>(list);
  Seen& s = seen[((key >> 3) * 0x9E3779B97F4A7C15ULL) >> 56];
  if (s.list != list) s = {list, long_list_number(list)};
  return s.number;
}
// The same for a token's text, which keeps the answer of the first 64 lists for the next time it is asked.
inline bool in_long_list(const std::string_view* list, std::size_t n, const Norm& w) {
  const int number = long_list_number_seen(list);
  if (number >= 64) return in_long_list(list, n, std::string_view(w));
  const std::uint64_t bit = std::uint64_t{1} << number;
  if ((w.lists_asked & bit) == 0) {
    w.lists_asked |= bit;
    if (in_long_list(list, n, std::string_view(w))) w.lists_held |= bit;
  }
  return (w.lists_held & bit) != 0;
}
template <std::size_t N, class Text>
bool in_list_of(const std::string_view (&list)[N], const Text& w) {
  if constexpr (N > 24) {
    return in_long_list(list, N, w);
  } else {
    for (const std::string_view s : list) {
      if (same_text(s, w)) return true;
    }
    return false;
  }
}
template <std::size_t N>
bool in(const std::string_view (&list)[N], std::string_view w) {
  return in_list_of(list, w);
}
template <std::size_t N>
bool in(const std::string_view (&list)[N], const Norm& w) {
  return in_list_of(list, w);
}
template <std::size_t N>
bool in(const std::string_view (&list)[N], const std::string& w) {
  return in_list_of(list, std::string_view(w));
}
// A fixed list of words or phrases (UTF-8), asked whether any of them occurs in a text: the phrases are kept by
// their first character, and the text is read once, each character looked up where it begins. A phrase begins with
// a character's first byte, so it can only occur where a character of the (valid UTF-8) text begins: the answer is
// that of asking text.find for each phrase.
class PhraseSet {
 public:
  explicit PhraseSet(std::span<const std::string_view> phrases) {
    std::size_t size = 16;
    while (size < 2 * phrases.size()) size *= 2;
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    for (const std::string_view p : phrases) {
      if (p.empty()) {
        empty_ = true;
        continue;
      }
      const std::uint32_t key = first_char(p, 0);
      std::size_t at = hash(key);
      while (slots_[at].used && slots_[at].key != key) at = (at + 1) & mask_;
      slots_[at].used = true;
      slots_[at].key = key;
      slots_[at].phrases.push_back(p);
    }
  }
  PhraseSet(std::initializer_list<std::string_view> phrases)
      : PhraseSet(std::span<const std::string_view>(phrases.begin(), phrases.size())) {}
  bool occurs_in(std::string_view text) const {
    if (empty_) return true;
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t len = char_length(static_cast<unsigned char>(text[i]));
      const std::uint32_t key = first_char(text, i);
      for (std::size_t at = hash(key); slots_[at].used; at = (at + 1) & mask_) {
        if (slots_[at].key != key) continue;
        for (const std::string_view p : slots_[at].phrases) {
          if (p.size() <= text.size() - i && same_text(text.substr(i, p.size()), p)) return true;
        }
        break;
      }
      i += len;
    }
    return false;
  }

 private:
  struct Slot {
    bool used = false;
    std::uint32_t key = 0;
    std::vector<std::string_view> phrases;
  };
  static std::size_t char_length(unsigned char lead) {
    return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  }
  // The bytes of the character that begins at `i` (cut at the text's end), packed into one number.
  static std::uint32_t first_char(std::string_view s, std::size_t i) {
    const std::size_t len = std::min(char_length(static_cast<unsigned char>(s[i])), s.size() - i);
    std::uint32_t key = 0;
    for (std::size_t k = 0; k < len; ++k) key = key << 8 | static_cast<unsigned char>(s[i + k]);
    return key;
  }
  std::size_t hash(std::uint32_t key) const { return (key * 0x9E3779B1U >> 7) & mask_; }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  bool empty_ = false;
};

// Day words written with a slip are read as the word meant: a weekday with one letter dropped, added,
// changed or swapped ("Wednsday", "Thrusday", "Firday"; two for the long names: "Wensday"), a word of at
// least five letters that no rule knows, with the weekday's first letter; a casual tomorrow ("tmrrw").
class VocabIndex;
void correct_day_spelling(std::vector<Token>& toks, const VocabIndex& vocab);
// A word that no rule knows and that looks like the name of a weekday ("Thrsdy", "Wenesday"), more than
// a slip away: said beside a time it would change the day, so the time is no answer without it.
bool looks_like_day_word(const Token& t);
// A token that says nothing about a time wherever it stands: an emoji or a word of laughter ("lol", "haha").
bool is_noise_token(const Token& t);
// Cuts the noise off both ends of a message (tokens_noise.cpp): emoji, laughter, runs of "!" or "~", and
// a leading acknowledgement or greeting with its comma ("ok", "hey,", "好的，"), so that a rule that looks at
// where the message starts or ends sees its words; inside it, the emoji and laughter right before a mark that
// ends a clause ("around 8 🍻?"). A message of nothing but noise is left as it is.
void trim_noise(std::vector<Token>& toks);
// Whether the point at `dot`, right after a short day name read as a day, goes on with the phrase rather than ending
// the sentence ("thu. is my day off", "Sat. 9am"; tokens_chat.cpp): the English reading drops it.
bool point_after_day_goes_on(const std::vector<Token>& toks, std::size_t dot);
// Chat spellings read as the words they stand for (tokens_chat.cpp): "tmrw", "tmr", "2moro" as "tomorrow" in
// either language; in English, a weekday's short name ("fri", "sat.") as its full name where a day stands ("sat"
// stays a verb in "I sat at 3", "sun" the sun in "the sun was out"), the point after it dropped when the phrase
// goes on, and a clock written with a point ("7.30", "21.00") read as one with a colon where a clock stands.
struct Compiled;
void read_chat_spellings(const Compiled& c, std::vector<Token>& toks, bool english);
// Whether a time said right before token `k` of a Chinese text goes on with what is done then ("八点到", "周五见",
// "十一点前回来"), or, with `end_too`, ends its clause there or goes on with what is asked or said of it ("周五吧",
// "十点半的会").
bool done_at_time_zh(const std::vector<Token>& toks, std::size_t k, bool end_too);

// ---- Values ---------------------------------------------------------------------------------------

struct DatePart {
  enum Kind : std::uint8_t { Fixed, NextWeekday, NextMonthDay, NextMonth, NextDom } kind = Fixed;
  std::int64_t day = 0;  // Fixed
  Grain grain = Grain::Day;
  std::int16_t a = 0;  // weekday, month or day of month
  std::int16_t b = 0;  // day (NextMonthDay)
  std::int16_t wd = -1;  // NextMonthDay, NextDom: a weekday said with the date, which the chosen day should agree with
  bool today_counts = false;  // NextWeekday: the anchor day itself is the next one when it has the weekday
  bool loose = false;  // Fixed: a day reached by moving weeks or longer; a weekday said with it picks that week's day
  // Fixed: a day said as gone by up to now ("earlier today"): an hour said for it without morning or evening is
  // its latest reading not after the reference.
  bool earlier = false;
  // Fixed: the holiday named bare ("Christmas", "中秋"), as the entry of the holiday table the place keeps it by, whose
  // last occurrence a past tense picks
  std::int16_t holiday = -1;
  std::int16_t festival = -1;  // Fixed: the holiday the day is, however its occurrence was said ("明年中秋", "next xmas")
  bool weekend = false;  // Fixed: this week's weekend named bare ("weekend", "周末"); a past tense picks the last one
  // Fixed: a weekday named with this week's word in Chinese ("这周六", "今個禮拜六"); once it has gone by, a plan
  // said for it means the next one (told_as_plan_zh).
  bool this_week = false;
  bool day_like() const { return kind != NextMonth && (kind != Fixed || grain == Grain::Day); }
};

// Whether two dates name their day with the same words ("friday" said twice, a day said once for both ends).
inline bool same_date_part(const DatePart& a, const DatePart& b) {
  return a.kind == b.kind && a.day == b.day && a.grain == b.grain && a.a == b.a && a.b == b.b && a.wd == b.wd &&
         a.holiday == b.holiday && a.weekend == b.weekend;
}

struct ClockPart {
  std::int16_t hour = 0;  // 0..24 (24: midnight at the end of the day)
  std::int16_t minute = 0;
  std::int16_t second = 0;
  Grain grain = Grain::Hour;
  bool ambiguous = false;  // hour 1..12 said without morning or evening
  std::int8_t pod = -1;
  bool h24 = false;  // written as a 24-hour clock with its minutes: a leading zero or an hour past 12 ("06:00")
  std::int16_t event_hour = -1;  // the hour as said, when `pod` was read off an event word said with it ("晚饭7点"), not
                        // said itself: a part of the day said for its day replaces it (settle_half_of_day)
};

struct Single {
  std::optional<DatePart> date;
  std::optional<ClockPart> clock;
  std::int8_t pod = -1;
  std::optional<LocalDateTime> exact;
  Grain exact_grain = Grain::Second;
  std::optional<int> offset_minutes;  // a zone named in the text
  bool week_of = false;               // the week (Monday, week grain) holding the date
  bool date_first = false;            // the date said before the clock ("tomorrow 11am"), not after it
};

struct Value {
  bool span = false;
  Single single;
  std::optional<Single> from;
  std::optional<Single> to;
};

enum Cat : std::uint8_t { kDate = 1, kClock = 2, kPod = 4, kPoint = 8, kSpan = 16 };

// The item categories a value can stand for in a higher-level rule.
std::uint8_t categories(const Value& v);
// Whether `v` says a clock (of a point, or at either end of a span).
inline bool has_clock(const Value& v) {
  return v.span ? (v.from && v.from->clock) || (v.to && v.to->clock) : v.single.clock.has_value();
}

// The fields the passes over the items read come first, on the item's first cache line, before its value.
struct Item {
  std::uint32_t tb = 0;  // first token
  std::uint32_t te = 0;  // one past the last token
  std::uint32_t order = 0;
  std::uint8_t cats = 0;
  bool dead = false;  // the text is a time phrase that names no valid time: it hides the items inside it
  Value value;
};

// ---- Compiled rules ------------------------------------------------------------------------------

struct LitTok {
  TokKind kind;
  int id;      // vocabulary number of the token's norm
  bool touch;  // must follow the previous token without white space
};

// Title: one capitalised word that no rule knows, the name of an event ("Monday Standup at 9"). Word: one
// word of a short clause between a date and its clock ("March 21 - doors open at 6"): no number word, and
// no date begins at it.
// Han: one Chinese character of such a clause ("端午节龙舟赛上午九点"): no numeral, no word that joins,
// negates or reports ("他告诉我"), and no item begins at it.
enum class SlotKind : std::uint8_t { N, D, Year, ZYear, Dom, Lex, Title, Word, Han };

struct Alt {
  enum Type : std::uint8_t { Lit, Slot, Category } type = Lit;
  std::vector<LitTok> lit;
  SlotKind slot = SlotKind::N;
  int lex = -1;
  std::uint8_t cat = 0;
};

struct Elem {
  bool optional = false;
  std::vector<Alt> alts;
};

// Which tokens a rule can start at, so that most rules are skipped without running the matcher.
struct FirstFilter {
  bool any = false;         // an optional first element: no filter
  bool num = false;         // a Num token
  bool zh_numeral = false;  // a Han numeral
  std::uint8_t items = 0;   // the categories of an item that starts there
  std::vector<int> ids;     // sorted vocabulary numbers
  // Starts known by two keys: the first token's vocabulary number (or kNumStartKey for a digit token, kItemStartKey
  // plus the category bit for an item) and the vocabulary number of the token that follows it.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
};

inline constexpr std::uint32_t kNumStartKey = 0xFFFFFF00U;
inline constexpr std::uint32_t kItemStartKey = 0xFFFFFF10U;

struct Rule {
  const RuleRow* row = nullptr;
  std::vector<Elem> elems;
  FirstFilter first;
  // The words that must stand at or after a rule's start for the rule to match there: each required element made
  // of literals and word lists alone names the words it can begin with, one of which must stand there. Numbers of
  // `Compiled::needs`, the element with the fewest words first. Checked before the matcher runs, so that a rule
  // whose words are not in the message costs a look-up or two.
  std::vector<std::uint32_t> needs;
  std::uint8_t need_cats = 0;  // categories of items that required elements name, each needed at or after the start
};

struct LexEntry {
  std::vector<LitTok> lit;
  int value;
};

struct Lexicon {
  std::string name;
  std::vector<LexEntry> entries;
  // By vocabulary number: bit `1 << kind` set when a one-token entry has that number and token kind, so that
  // asking whether a token is a one-word entry costs one look-up, not a pass over the entries; and likewise when
  // any entry begins with it.
  std::vector<std::uint8_t> one_token;
  std::vector<std::uint8_t> first_token;
};

// The rules of one language that may start at a token, by what the token is: positions in that language's
// rule list, ascending, so that a token's candidates are a few short lists instead of every rule.
struct StartIndex {
  // By vocabulary number: rules [by_id_at[id], by_id_at[id + 1]) of `by_id_rules`.
  std::vector<std::uint32_t> by_id_at;
  std::vector<std::uint32_t> by_id_rules;
  std::span<const std::uint32_t> by_id(int id) const {
    const auto i = static_cast<std::size_t>(id);
    return {by_id_rules.data() + by_id_at[i], by_id_rules.data() + by_id_at[i + 1]};
  }
  std::vector<std::uint32_t> any, num, zh_numeral;
  std::array<std::vector<std::uint32_t>, 5> items;  // by item category bit (kDate .. kSpan)
  // The rules whose start is known by two keys (FirstFilter::pairs: "{n} pm", "the day after", "{@date} at"): for
  // the n-th pair of keys in `pair_keys` (first key << 32 | next word, ascending), rules
  // [pair_at[n], pair_at[n + 1]) of `pair_rules`, ascending. They are in no list above for those starts.
  std::vector<std::uint64_t> pair_keys;
  std::vector<std::uint32_t> pair_at;
  std::vector<std::uint32_t> pair_rules;
  // `pair_keys` in an open-addressed table (a power-of-two size, at most half full) of their positions plus one.
  std::vector<std::uint32_t> pair_slots;
  static std::size_t pair_hash(std::uint64_t key) { return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 32); }
  void index_pairs() {
    std::size_t size = 16;
    while (size < 2 * pair_keys.size()) size *= 2;
    pair_slots.assign(size, 0);
    for (std::size_t n = 0; n < pair_keys.size(); ++n) {
      std::size_t at = pair_hash(pair_keys[n]) & (size - 1);
      while (pair_slots[at] != 0) at = (at + 1) & (size - 1);
      pair_slots[at] = static_cast<std::uint32_t>(n + 1);
    }
  }
  // By vocabulary number, whether the word begins some pair of keys (bit 0) or follows in one (bit 1): most words
  // do neither, and their look-ups end here.
  std::vector<std::uint8_t> pair_roles;
  // The rules that start with `key` followed by the word `next`.
  std::span<const std::uint32_t> rules_after(std::uint32_t key, int next) const {
    if (next < 0 || pair_slots.empty()) return {};
    if ((pair_roles[static_cast<std::size_t>(next)] & 2U) == 0) return {};
    if (key < pair_roles.size() && (pair_roles[key] & 1U) == 0) return {};
    const std::uint64_t probe = std::uint64_t{key} << 32 | static_cast<std::uint32_t>(next);
    const std::size_t mask = pair_slots.size() - 1;
    for (std::size_t at = pair_hash(probe) & mask; pair_slots[at] != 0; at = (at + 1) & mask) {
      const std::size_t n = pair_slots[at] - 1;
      if (pair_keys[n] == probe) return {pair_rules.data() + pair_at[n], pair_rules.data() + pair_at[n + 1]};
    }
    return {};
  }
};

// What is checked of a rule before the matcher runs, held apart from the rule so that the rules refused cost a
// read or two of one small record: the categories of items and up to four word sets it needs (Rule::needs).
struct RuleNeeds {
  std::uint8_t cats = 0;
  std::uint8_t count = 0;  // word sets in `sets`, or kMany when the rule's own list is read
  std::array<std::uint32_t, 4> sets{};
  static constexpr std::uint8_t kMany = 0xFF;
};

// A word-list entry that begins with a given vocabulary number: its list and its place in that list.
struct LexStart {
  std::uint32_t lex;
  std::uint32_t entry;
};

// The vocabulary numbers of the rule vocabulary's texts in an open-addressed table of a power-of-two size, at most
// half full: a token's number is found with one hash of its text and mostly one probe.
class VocabIndex {
 public:
  void build(const std::unordered_map<std::string, int>& vocab) {
    std::size_t size = 16;
    while (size < 2 * vocab.size()) size *= 2;
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    for (const auto& [text, id] : vocab) {
      std::size_t at = hash(text) & mask_;
      while (slots_[at].id >= 0) at = (at + 1) & mask_;
      slots_[at] = {text, id};
    }
  }
  // The number of `text`, -1 when no rule or word list names it.
  int find(std::string_view text) const {
    for (std::size_t at = hash(text) & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.id < 0) return -1;
      if (same_text(slot.text, text)) return slot.id;
    }
  }

 private:
  struct Slot {
    std::string_view text;
    int id = -1;
  };
  static std::size_t hash(std::string_view w) {
    std::uint64_t h = 14695981039346656037ULL;  // FNV-1a
    for (const char ch : w) h = (h ^ static_cast<unsigned char>(ch)) * 1099511628211ULL;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

struct Compiled {
  std::unordered_map<char32_t, char32_t> fold;
  std::unordered_map<std::string, int> vocab;  // every token text a rule or word list names
  VocabIndex vocab_index;                      // the same, for look-ups
  std::vector<Lexicon> lexicons;
  std::array<std::vector<Rule>, 2> rules;  // [0] English, [1] Chinese; each sorted by level
  std::array<StartIndex, 2> starts;        // the start filters of `rules`, indexed
  std::array<std::vector<RuleNeeds>, 2> rule_needs;  // by rule, as `rules`
  // The word-list entries by the vocabulary number of their first token, each run in list order and entry order:
  // entries [lex_starts_at[id], lex_starts_at[id + 1]) of `lex_starts`.
  std::vector<std::uint32_t> lex_starts_at;
  std::vector<LexStart> lex_starts;
  // The distinct word sets that rules need (Rule::needs), and by vocabulary number the sets that hold it: sets
  // [need_sets_at[id], need_sets_at[id + 1]) of `need_sets_of`.
  std::vector<std::vector<int>> needs;
  std::vector<std::uint32_t> need_sets_at;
  std::vector<std::uint32_t> need_sets_of;
  int max_level = 0;
  // Where each level's rules begin in `rules[lang]`: level L is [level_at[lang][L], level_at[lang][L + 1]).
  std::array<std::vector<std::uint32_t>, 2> level_at;
  int lex_nword = -1, lex_ord = -1, lex_unit = -1, lex_zunit = -1, lex_pod = -1, lex_zpod = -1;
  int lex_wday = -1, lex_wday_any = -1, lex_zwd = -1, lex_month = -1, lex_month_safe = -1, lex_tz = -1;
  int lex_season = -1, lex_zseason = -1, lex_ztz = -1, lex_wdays = -1, lex_zplace = -1;
  int lex_event = -1, lex_zevent = -1, lex_holiday = -1, lex_holiday_short = -1, lex_zyearword = -1;
  int lex_holplace = -1, lex_zholplace = -1;
  // By vocabulary number: a word that stands only inside the longer names of holidays ("cup" of "melbourne cup",
  // "victoria" of "victoria day"), which alone says nothing of a time.
  std::vector<std::uint8_t> name_part;
};

// The rule set, compiled on first use; safe to call from any thread.
const Compiled& compiled();

// ---- Matching -------------------------------------------------------------------------------------

struct Cap {
  std::int64_t num = 0;
  const Item* item = nullptr;
  int lex = -1;
  int ndigits = 0;  // digits of a Num token; 0 for words and Chinese numerals
  bool set = false;
  SlotKind slot = SlotKind::N;
  Alt::Type type = Alt::Lit;
  bool leading_zero = false;
  // A two-digit Chinese year ({zyear}): 1 two Han digits ("九八"), 2 two ASCII digits with a leading zero
  // ("06"), 3 other two ASCII digits ("98", also a count of years), 4 two Han digits in a row ("二三",
  // also "two or three"). `num` holds the expanded year.
  std::uint8_t short_year = 0;
};

using Caps = std::array<Cap, 12>;

// A two-digit year ("'30", "4/5/31") in the century that puts it at most 30 years after the reference.
std::int64_t expand_year(const Cap& cap, std::int64_t ref_year);

// A year said in words at `pos` ("two thousand and twelve", "nineteen ninety-nine", "twenty twelve"): the
// year and the tokens taken.
std::optional<std::pair<std::int64_t, std::size_t>> year_in_words(const std::vector<Token>& toks, std::size_t pos);
// A word of a number ("seven", "forty", "thousand").
bool is_number_word(const Token& t);
// Whether "a" or "an" at `k` says "per" after an amount ("1.25 a kilo", "8 an hour"): the word after it is the
// amount's unit, no noun that it opens.
inline bool article_of_rate(const std::vector<Token>& toks, std::size_t k) {
  return k > 0 && k < toks.size() && word_in(toks[k], {"a", "an"}) &&
         (toks[k - 1].kind == TokKind::Num || is_number_word(toks[k - 1]));
}

// Runs one rule at one token: every way its elements can match there (up to 16), as the end token and
// the captures, within a step budget.
// The items found so far by the token they start at, each token's in the order found: linked lists in flat
// arrays, which grow without an allocation per token.
class ItemsAt {
 public:
  void reset(std::size_t tokens) {
    head_.assign(tokens + 1, -1);
    tail_.assign(tokens + 1, -1);
    next_.clear();
    cats_.assign(tokens + 1, 0);
  }
  // Item `index` (the next one: indices are given in order) starts at token `tb`.
  void add(std::size_t tb, std::uint32_t index, std::uint8_t cats) {
    next_.resize(static_cast<std::size_t>(index) + 1, -1);
    if (tail_[tb] < 0) {
      head_[tb] = static_cast<std::int32_t>(index);
    } else {
      next_[static_cast<std::size_t>(tail_[tb])] = static_cast<std::int32_t>(index);
    }
    tail_[tb] = static_cast<std::int32_t>(index);
    cats_[tb] |= cats;
  }
  bool empty(std::size_t pos) const { return head_[pos] < 0; }
  // The union of the categories of the items that start at `pos`.
  std::uint8_t cats(std::size_t pos) const { return cats_[pos]; }
  template <class F>
  void for_each(std::size_t pos, F&& f) const {
    for (std::int32_t i = head_[pos]; i >= 0; i = next_[static_cast<std::size_t>(i)]) f(static_cast<std::uint32_t>(i));
  }

 private:
  std::vector<std::int32_t> head_, tail_, next_;
  std::vector<std::uint8_t> cats_;
};

struct Matcher {
  const Compiled& c;
  const std::vector<Token>& toks;
  const ItemsAt& items_at;  // item indices by first token
  const std::vector<Item>& items;
  std::int64_t ref_year = 0;  // two-digit years are read in the century around it
  const Rule* rule = nullptr;
  Caps caps{};
  int budget = 0;
  // The matches found: where each ends, and its captures, one per element of the rule, in `caps`.
  struct Found {
    std::vector<std::uint32_t> ends;
    std::vector<Cap> caps;
  };
  Found* out = nullptr;

  void step(std::size_t e, std::size_t pos);

 private:
  bool lit_at(const std::vector<LitTok>& lit, std::size_t pos) const {
    if (pos + lit.size() > toks.size()) return false;
    for (std::size_t k = 0; k < lit.size(); ++k) {
      const Token& t = toks[pos + k];
      if (t.id != lit[k].id || t.kind != lit[k].kind) return false;
      if (k > 0 && lit[k].touch && t.space_before) return false;
    }
    return true;
  }
  void next(std::size_t e, std::size_t pos, const Cap& cap);
  void lex_matches(int lex, std::size_t e, std::size_t pos, Cap cap, bool as_number);
  void word_number_matches(int lex, bool ordinal, std::size_t e, std::size_t pos, Cap cap);
  void slot(const Alt& alt, std::size_t e, std::size_t pos);
};

// A list of at most as many entries as a rule has captures, held in place.
template <class T>
class CapList {
 public:
  void push_back(T v) {
    if (n_ < data_.size()) data_[n_++] = v;
  }
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  T operator[](std::size_t i) const { return data_[i]; }
  T front() const { return data_[0]; }
  T back() const { return data_[n_ - 1]; }
  const T* begin() const { return data_.data(); }
  const T* end() const { return data_.data() + n_; }

 private:
  std::array<T, std::tuple_size_v<Caps>> data_{};
  std::size_t n_ = 0;
};

struct Gathered {
  CapList<const Cap*> nums;   // {n}, {d}, {dom}
  CapList<const Cap*> years;  // {year}, {zyear}
  CapList<const Item*> items;
  CapList<const Cap*> lexes;  // word-list captures
  std::optional<int> lex(int list) const {
    for (const Cap* c : lexes) {
      if (c->lex == list) return static_cast<int>(c->num);
    }
    return std::nullopt;
  }
  std::optional<std::int64_t> num(std::size_t i) const {
    if (i < nums.size()) return nums[i]->num;
    return std::nullopt;
  }
};

// The first `n` captures sorted by kind.
Gathered gather(const Cap* caps, std::size_t n);

// Whether `t` is a word that no rule knows, or one known only as part of a longer holiday's name.
bool unknown_word(const Token& t);
// Whether `t` is a one-word entry of word list `lex` (a lexicon of the compiled rules).
bool in_list(const Compiled& c, int lex, const Token& t);
// In Chinese text, whether the English day words [b, e) are part of a longer English phrase for a day: a word before
// them that picks the week ("next friday", "this sat"), or a part of the day, a meal or a week word after them
// ("friday night", "tmrw morning", "sunday dinner", "friday next week"). The English reading reads them.
bool latin_day_words_of_english_phrase(const std::vector<Token>& toks, std::size_t b, std::size_t e);
// Whether the tokens before `b` are a year and a day name no rule reads ("2032年植树节[的]"): what follows
// them belongs to that day and is no answer by itself.
bool after_unread_day_name(const std::vector<Token>& toks, std::size_t b);
// Where the words of an event (word list `lex`: "party", "晚会") said right before `b` begin, at most three;
// `b` when there are none.
std::size_t before_event_words(const std::vector<Token>& toks, std::size_t b, int lex);
// Whether the tokens before `b` end in a day name no rule reads, after an optional 的 ("植树节晚上八点"): a
// time of day said after it is on that day, not today.
bool after_day_name(const std::vector<Token>& toks, std::size_t b);
// A past verb of a short list beside the date [tb, te) (or past its object: "rose 2% on Thursday") with no
// word of a future or a request before the date in its sentence or after it in its clause ("Officials said
// Monday", "said on Friday that the bill would pass", "他周三表示"): the date then means its last occurrence.
bool past_tense_around(const std::vector<Token>& toks, std::size_t tb, std::size_t te, bool english,
                       std::size_t hi = static_cast<std::size_t>(-1), std::size_t lo = 0);
// Whether clause [cb, ce) tells of something done or gone by: a past verb of chat ("we booked the place", "I was so
// tired"), or in Chinese a deed told as done (了, 过, 咗 after a verb).
bool clause_tells_past(const std::vector<Token>& toks, std::size_t cb, std::size_t ce, bool english);
// Whether the time [tb, te) is said in a clause that tells a habit ("I usually wake up around 5", "每天晚上散步").
bool tells_habit(const std::vector<Token>& toks, std::size_t tb, std::size_t te, bool english);
// Whether the date of item [tb, te) is told as gone by: the one place where past and ahead are weighed. A
// week word that only points ahead ("coming", "next") wins over any verb; "this X's" event told with
// "was"/"were" ("this Monday's meeting was great") is past unless a change of plan follows; else the verb
// that governs the date (past_tense_around) decides.
// Chinese text is read from token `lo` up to token `hi` at most.
bool told_as_past(const std::vector<Token>& toks, std::size_t tb, std::size_t te, bool english,
                  std::size_t hi = static_cast<std::size_t>(-1), std::size_t lo = 0);
// Chinese: whether the sentence of the date [tb, te) proposes or plans what is done on it ("这周六去爬山吧", "这周三一起
// 打球", "今個禮拜六去行山啦", "这周四我们要开会") and tells nothing of it as done (了, 过, 咗, 已经). The sentence is read
// within [lo, hi): the words past another day named beside it are that day's.
bool told_as_plan_zh(const std::vector<Token>& toks, std::size_t tb, std::size_t te, std::size_t lo, std::size_t hi);
// "this Monday's meeting was great", "this weekend's trip wasn't fun": "this X" at tb, then its event (a few
// words) told with "was"/"were", with no change of plan after it ("was cancelled", "was moved to 4").
bool this_event_told(const std::vector<Token>& toks, std::size_t tb);
// "been at my desk since 7am", "since this morning's call ran over", "ever since monday": a time after "since" is
// where a state told up to now began, no time planned; "since tomorrow's a holiday" gives a reason (the time is the
// subject of what follows).
bool since_start(const std::vector<Token>& toks, std::size_t tb, std::size_t te);
// "stopped by on Tuesday", "swing by at 3": the item [tb, te) opens with the particle of a visit, which a
// rule reads as the "by" of a deadline.
bool visit_particle(const std::vector<Token>& toks, std::size_t tb, std::size_t te);
// Small hours after last night, said before they come ("昨晚凌晨2点" at 00:30, held as 26:00 of yesterday):
// the latest such time not after the reference, the night before's.
void small_hours_not_ahead(Single& s, const LocalDateTime& ref);
// Whether "sat" at token k is the verb after its subject ("we sat at 3", "I just sat down"), not Saturday.
bool sat_is_verb(const std::vector<Token>& toks, std::size_t k);
// A clock said alone, then 才 and a verb of sleeping, getting up or getting home ("我凌晨2点才睡"): told in
// the past, unless the clause tells a plan or a future. A bare hour counts only for going to bed at 12 to 5
// ("我两点才睡"), which `v` then reads as a night hour; other bare hours are left alone (false).
bool late_clock_told(const std::vector<Token>& toks, std::size_t tb, std::size_t te, bool english, Value& v);
// A day told in the past in chat and a clock later in its own clause ("on Tuesday we went to the zoo at
// 2pm"): the clock is on that past day.
bool past_clock_in_clause(const std::vector<Token>& toks, std::size_t tb, std::size_t te, std::size_t cb,
                          std::size_t ce, bool english);
// A clock said alone and told in the past ("I got home at 11"): its latest reading at or before the
// reference, today or yesterday.
bool to_last_clock(Value& v, const LocalDateTime& ref);
// Turns a date said without a year (a weekday, month-day, day of the month or month) into its last
// occurrence on or before the reference day; a weekday that is the reference day's own is a week back when
// `weekday_before_today` ("since Friday" said on a Friday). False when the value is no such date or the day
// cannot be found.
bool to_last_occurrence(Value& v, std::int64_t ref_days, bool weekday_before_today);
// A weekday and clock told in the past whose day came out as the reference day ("we met on Sunday at 6pm"
// said on Sunday): the clock is its latest reading not after the reference, and when no reading has come yet
// the day is the same weekday a week before.
void keep_past_clock_not_after(Single& s, const LocalDateTime& ref);
// Turns the start of a time that runs up to the reference ("since 9am", "from March until now", "9点到现在")
// into its last occurrence not after the reference: a clock without a day is the latest such time today or
// yesterday (an hour said without morning or evening in either reading); a date without a year is its last
// occurrence, the reference day's own weekday a week back unless a time of day said with it is already past.
// False when the start cannot lie before the reference ("from tomorrow until now").
bool to_start_before(Single& s, const LocalDateTime& ref);

// Whether a match of `row` over tokens [b, e) stands on its own in the text. `memo` holds a byte for each token and
// one past the last, all 0 for a new text: the checks that depend only on where a match starts or ends are kept
// there, as the matches of dense text start and end at the same tokens many times.
bool context_ok(const RuleRow& row, const std::vector<Token>& toks, std::size_t b, std::size_t e,
                std::vector<std::uint8_t>& memo);

// ---- Building values ------------------------------------------------------------------------------

Value single(Single s);
Value fixed_date(std::int64_t day, Grain grain);
// Whether the festival (a Holiday value) is kept in the evening: Christmas Eve, New Year's Eve, Halloween,
// Bonfire Night, 除夕, 元宵, 中秋. A bare hour said for its day is an evening hour.
bool festival_held_in_evening(int festival);
// Whether `v` is a festival kept in the evening, or a clock on the day of one.
bool on_evening_festival(const Value& v);
// Whether `v` is the day of a festival whose night runs to midnight: New Year's Eve, 除夕, Christmas Eve.
bool on_festival_night_to_midnight(const Value& v);
// A month and day that some year has (29 February included).
bool possible_month_day(std::int64_t m, std::int64_t d);
// Applies a part of the day to a clock said without morning or evening.
ClockPart with_pod(ClockPart clock, int pod);
ClockPart hour_clock(std::int64_t hour, bool leading_zero);
// Brings the morning/evening reading of one end of a range to the other ("3 to 5pm", "下午3点到5点").
void align_meridiem(Single& from, Single& to);

// Turns a matched row into a value, one family of actions per translation unit.
struct Builder {
  const Compiled& c;
  const LocalDateTime& ref;
  // Set by build() when the text is a phrase of the row but names no valid or representable time
  // ("February 30", "last monday" before the first supported day): the caller then hides what lies inside.
  mutable bool block = false;
  // The reference's UTC offset in seconds and the request's zone (null when none is given or the name is
  // unknown): offsets in hours, minutes and seconds are elapsed time from the reference instant.
  std::int32_t ref_offset = 0;
  const TimeZone* zone = nullptr;
  // The place of the request's zone: the order of a numeric date's day and month, and the holidays its names mean.
  Place place = Place::Other;

  std::optional<Value> build(const RuleRow& row, const Gathered& g) const;

  // Families (values_dates.cpp, values_clocks.cpp, values_offsets.cpp, values_holidays.cpp).
  std::optional<Value> build_date(const RuleRow& row, const Gathered& g) const;
  std::optional<Value> build_clock(const RuleRow& row, const Gathered& g) const;
  std::optional<Value> build_span_or_offset(const RuleRow& row, const Gathered& g) const;
  std::optional<Value> build_holiday(const RuleRow& row, const Gathered& g) const;

  // Shared helpers (values.cpp).
  std::optional<Value> blocked() const;
  std::optional<int> weekday(const Gathered& g) const;
  std::optional<int> month(const Gathered& g) const;
  // The year and month a phrase names: a month word (with a year, or the next such month), a month
  // item ("next month", "March 2032"), or, with neither, the reference month.
  std::optional<std::pair<std::int64_t, int>> target_month(const Gathered& g) const;
  // The ordinal-th weekday (0 = Sunday) of a month; -1 the last one. None when the month has no such day.
  static std::optional<std::int64_t> nth_weekday(std::int64_t year, int month, int wd, int ordinal);
  static Value span_from(Single s);
  // Two-digit Chinese years stand only beside a month ("98年5月") or, written as Han digits or with a
  // leading zero, alone ("九八年", "06年"); "18年" and "二三年" alone are counts of years.
  static bool short_years_ok(const RuleRow& row, const Gathered& g);
  std::optional<Value> fixed_or_none(std::optional<std::int64_t> day, Grain grain) const;

  // Ordinals of a unit inside a period (values_dates.cpp): the period's first and last day and its grain.
  std::optional<std::pair<std::int64_t, std::int64_t>> period_days(const Item& item, Grain& grain) const;
  std::optional<Value> nth_unit(const RuleRow& row, const Gathered& g) const;

  // Offsets from the reference (values_offsets.cpp).
  // `whole` + `num`/`scale` units (1 second .. 5 week, 9 fortnight) from the reference, `sign` +1 or -1:
  // an exact time of minute grain (second grain for seconds), a day for days and longer units.
  std::optional<Value> shifted_fraction(std::int64_t whole, std::int64_t num, std::int64_t scale, int unit,
                                        int sign) const;
  // The reference moved by `n` units (values of the "unit" word lists).
  std::optional<Value> shifted(std::int64_t n, int unit) const;
  // The wall-clock time in `zone` `seconds` of elapsed time after (before, when negative) the instant that
  // the wall-clock time `start` at UTC offset `start_offset` names; with no zone, `start` moved by `seconds`.
  std::optional<LocalDateTime> elapsed_after(const LocalDateTime& start, std::int32_t start_offset,
                                             std::int64_t seconds) const;
};

// ---- Clauses (clauses.cpp) ------------------------------------------------------------------------

// The kinds of mark that part two clauses, as bits: a run of marks ("?!", ",\n", "?? 😅") is one boundary with
// the kinds of each.
enum BoundKind : std::uint16_t {
  kBoundSentence = 1,     // a full stop, "。"
  kBoundExclaim = 2,      // "!"
  kBoundQuestion = 4,     // "?"
  kBoundLine = 8,         // a line feed ("\r\n" too)
  kBoundBlankLine = 16,   // a line left blank
  kBoundComma = 32,       // ",", "、"
  kBoundSemicolon = 64,   // ";"
  kBoundDash = 128,       // a dash set apart by spaces
  kBoundBar = 256,        // " | ", " · ", " • "
  kBoundNoise = 512,      // emoji or laughter between words
};
// The marks that end a sentence.
constexpr std::uint16_t kBoundSentenceEnd = kBoundSentence | kBoundExclaim | kBoundQuestion | kBoundSemicolon;

// One clause: tokens [tb, te), none of them a mark that parts clauses, and the marks before it (0 for the first).
struct ClauseSpan {
  std::uint32_t tb = 0;
  std::uint32_t te = 0;
  std::uint16_t before = 0;
};

// A message's clauses in text order, and by token the clause it lies in (a mark: the clause after it; marks after
// the last clause: the number of clauses).
struct Clauses {
  std::vector<ClauseSpan> spans;
  std::vector<std::uint32_t> of;
  std::uint16_t end_marks = 0;  // the marks after the last clause
  // The marks after clause `c`.
  std::uint16_t after(std::size_t c) const { return c + 1 < spans.size() ? spans[c + 1].before : end_marks; }
  // Whether a sentence ends between clauses `a` < `b`.
  bool sentence_between(std::size_t a, std::size_t b) const {
    for (std::size_t c = a + 1; c <= b && c < spans.size(); ++c) {
      if ((spans[c].before & kBoundSentenceEnd) != 0) return true;
    }
    return false;
  }
};

// A bar or a dot set apart by spaces ("tmrw 10am | see you", "£3.50 each · the 7.40 bus"): it parts two clauses.
inline bool bar_mark(const Token& t) {
  return t.space_before && ((t.kind == TokKind::Punct && t.norm == "|") ||
                            (t.kind == TokKind::Other && (t.norm == "\u00b7" || t.norm == "\u2022")));
}

// Whether a token ends a sentence: a full stop, question or exclamation mark or semicolon (full-width ones are
// folded to these), or a bar that sets two clauses apart.
inline bool sentence_mark(const Token& k) { return punct_is(k, ".!?;") || bar_mark(k); }

// Cuts `toks` (the tokens of `text`) into clauses, once.
void split_clauses(std::string_view text, const std::vector<Token>& toks, Clauses& out);
// The clauses `base` of the message's tokens `said` as they lie in `toks`, a language's reading of the same words.
void map_clauses(const std::vector<Token>& said, const Clauses& base, const std::vector<Token>& toks, Clauses& out);

// ---- Attached words --------------------------------------------------------------------------------

// Marks in `dropped` (one flag per entry of `kept`, the items that no other item covers, in text order)
// the items that an unread value-changing word touches, and their neighbours across "of". English text.
void drop_unread_attachments(const std::vector<Token>& toks, const std::vector<Item>& items,
                             const std::vector<std::uint32_t>& kept, std::vector<std::uint8_t>& dropped);
// Marks in `dropped` the items that are the month or year of a part counted from its start or end that no
// rule reads ("the first half of June", "the last weekday of June", "六月的最后一个工作日"): the phrase names
// that part, never the period's first day. Also the item that counts a unit ("last week") before "in" and such a
// period ("the last week in June" when it is not read whole).
void drop_unread_period_parts(const std::vector<Token>& toks, const std::vector<Item>& items,
                              const std::vector<std::uint32_t>& kept, std::vector<std::uint8_t>& dropped, bool english);
// Marks the items that are the end of a range whose start no item joined to them ("3rd to Friday"). The tokens
// marked in `no_range_words` (by token; may be empty) join no range: they lead a change of plan to its new time.
void drop_range_ends(const std::vector<Token>& toks, const std::vector<Item>& items,
                     const std::vector<std::uint32_t>& kept, std::vector<std::uint8_t>& dropped, bool english,
                     const std::vector<std::uint8_t>& no_range_words);

// Marks in `dropped` the items beside which, in the same run of time words (only joiners such as commas,
// "of", "at", "the", "around", "after" between), stands a number, ordinal, number word, month or weekday name,
// meridiem or zone that no item reads ("Fri 20th", "at 845 tonight"): the phrase says more than the item
// read. Numbers that count, measure, label or price something are no time words, nor are the tokens marked in
// `read_elsewhere` (by token; may be empty), which another pass reads (the hours of a change of plan); those in
// `no_range_words` (likewise) join no range.
void drop_unread_time_words(const std::vector<Token>& toks, const std::vector<Item>& items,
                            const std::vector<std::uint32_t>& kept, std::vector<std::uint8_t>& dropped, bool english,
                            const std::vector<std::uint8_t>& read_elsewhere, const std::vector<std::uint8_t>& no_range_words);
// Marks the items in a clause that tells a habit ("I usually eat at noon", "every evening I read",
// "我每天晚上散步"): a custom names no time. A weekday that recurs with an appointment or a request to be
// reminded keeps its next occurrence ("our standup is every Monday at 9", "每周一上午开例会").
void drop_habits(const std::vector<Token>& toks, const std::vector<Item>& items, const std::vector<std::uint32_t>& kept,
                 std::vector<std::uint8_t>& dropped, bool english);
// Marks a bare weekday that names a dish, a deal or an event ("Sunday brunch menu", "Taco Tuesday",
// "周末特价菜单"), not a day.
void drop_dish_names(const std::vector<Token>& toks, const std::vector<Item>& items,
                     const std::vector<std::uint32_t>& kept, std::vector<std::uint8_t>& dropped, bool english);
// Marks the items that are part of a name or a number that tells no time: a street address ("4 May Street",
// "中山路10号"), a name in quotes ("the 'Friday Night' show", 「周末咖啡」), the title of a film, song or book
// ("listening to Manic Monday"), a place or dish named after a weekday ("the Monday Club"), a weekday that is no
// one day ("on any given Sunday"), the idiom "in a day" ("Rome wasn't built in a day"), Chinese sayings
// ("有朝一日") and a score written like a clock ("we lost 14:21 in the final").
void drop_names_and_numbers(const std::vector<Token>& toks, const std::vector<Item>& items,
                            const std::vector<std::uint32_t>& kept, std::vector<std::uint8_t>& dropped, bool english);
// The tokens with the names that hold a date word or number but tell no time masked out, so that no rule reads
// them and a time said beside them is read alone: a street address ("meet at Friday Lane at 6pm", "10 Downing
// St") and a house number after a Chinese street ("长江路5号 下午两点见"). A masked token keeps its place in the
// text and reads as a symbol that no rule knows.
std::vector<Token> masked_names(std::vector<Token> toks, bool english);
// A capitalised weekday at `b` that is part of the name of a place: a restaurant's possessive after a word of
// where ("dinner at Friday's", "going to TGI Friday's") or before a verb of a place ("Friday's has great wings").
bool weekday_names_a_place(const std::vector<Token>& toks, std::size_t b);
// A match ending before `e` whose last token begins a street address: a house number ("at 10" of "at 10 Downing
// St") or a capitalised month or weekday that names the street ("4 May" of "4 May Street").
bool ends_in_address(const std::vector<Token>& toks, std::size_t e);
// A capitalised month word that names a person: the subject of a verb ("May said", "April will send it").
bool month_as_person(const std::vector<Token>& toks, std::size_t k);

// ---- The half of the day of an hour said without am/pm (decision_half_of_day.cpp) -------------------------------

// What the event a clock belongs to says about its half of the day.
// Morning: a morning activity ("standup at 9"); Waking: a word of waking ("wake me at 6"); Other: the clock
// belongs to a thing of its own ("concert tickets go on sale at 10"), not to the event beside it; LateDay: an
// event held from late afternoon into the evening ("bbq at 7"), which moves only the hours up to 9;
// LateDayEvening: an evening event held after work ("drinks after work at 4", "下班后4点喝一杯"), which moves the
// hours of both (1 to 11); Midday: a midday meal ("brunch at 1"), which moves 1 and 2; Meal: a table or booking
// for people, a lunch or a dinner ("table for 4 friday at 7"), which moves 1 to 10; Night: an event named with a
// night word ("night shift", "late-night ramen", 夜班, 夜宵), which moves 5 to 11 and reads 12 as the midnight that
// ends the day; FestivalNight: the night of a festival that runs to midnight (New Year's Eve, 除夕, Christmas Eve),
// which moves the same hours and makes 12 the midnight that ends it ("nye countdown at 12").
enum class HalfOfDay : std::uint8_t {
  None,
  Morning,
  Waking,
  Evening,
  Other,
  LateDay,
  LateDayEvening,
  Midday,
  Meal,
  Night,
  FestivalNight
};

// The signals for the half of the day of a clock, other than those said with the clock itself.
struct HourSignals {
  int day_pod = -1;                     // a part of the day said for the clock's day ("明天上午 ... 10点")
  HalfOfDay event = HalfOfDay::None;  // the event the clock belongs to
};

// Settles the half of the day of the hours said without am/pm in `s` (or `v`) by the precedence of the
// signals: an explicit am/pm or 24-hour clock, then a part of the day bound to the clock or its day, then the
// event the clock belongs to; with none, the hour is left to the default reading.
void settle_half_of_day(Single& s, const HourSignals& signals);
void settle_half_of_day(Value& v, const HourSignals& signals);
// The half of the day the event of a plan gives the hours of `v` said without am/pm, at [tb, te) among the plan's
// words [pb, pe) (its clauses, joined by the decision) and within a few words of it: a word of waking before it; the
// event that governs the clock in English (its own words, else the nearest before it); else the events its words
// name, weighed as a whole (a morning activity, a midday meal, a part of the day, a night word, an evening event, a
// table booked...). None when nothing in `v` is an hour said without am/pm. No word outside [pb, pe) is read.
HalfOfDay plan_half_of_day(const std::vector<Token>& toks, std::size_t pb, std::size_t pe, std::size_t tb,
                           std::size_t te, bool english, const Value& v);
// The part of the day (a zpod value) that the other words [pb, pe) of a plan give `v`, a day alone said at [tb, te)
// in Chinese: a midday meal its noon ("星期六食晏", "周五一起吃午饭"); an evening event the evening of a festival kept
// in the evening ("除夕回家吃年夜饭", "除夕夜一齊打邊爐"). -1 for none: a meal of no named time ("中秋回家吃饭吗") or
// the evening event that is the festival's own name ("年夜饭去哪玩") says none.
int plan_part_zh(const std::vector<Token>& toks, std::size_t pb, std::size_t pe, std::size_t tb, std::size_t te,
                 const Value& v);
// The events whose hours run into the evening.
inline bool evening_like(HalfOfDay h) {
  return h == HalfOfDay::Evening || h == HalfOfDay::LateDay || h == HalfOfDay::LateDayEvening || h == HalfOfDay::Meal ||
         h == HalfOfDay::Night || h == HalfOfDay::FestivalNight;
}
// Whether the words at `i` name an event in the table of events ("dinner", "the show", "meeting", 火锅, 上班).
bool names_an_event(const std::vector<Token>& toks, std::size_t i);
// Whether the words at `i` name an event the table keeps at a part of the day: a meal, an evening out, a match or a
// showing, what is done at dawn ("steamboat", "brekkie", 打边炉).
bool names_timed_event(const std::vector<Token>& toks, std::size_t i);
// Whether clause [cb, ce) takes up the end of what was said before it as the time of its plan: "call me then", "right
// after", "when they end", "结束的时候我去接你".
bool takes_up_the_end(const std::vector<Token>& toks, std::size_t cb, std::size_t ce);
// Whether clause [cb, ce), which says no time, names the event of a plan said beside it, with what it implies of the
// half of the day: a table or a booking (told as done or not: "booked a table at padella"), or an event said as still
// to come ("I'll book a table", "dinner's on me", "it's the late showing"): 0 when it names none, 1 for a booking, 2
// for an event said as still to come, which holds only when the clause tells no deed done.
int names_event_of_plan(const std::vector<Token>& toks, std::size_t cb, std::size_t ce);
// What a phrase says of the end of the work day: nothing, the end itself ("EOD", "下班前", "before you clock off"),
// or the early evening after it ("after work", "下班后", "放工去").
enum class WorkEnd : std::uint8_t { None, End, After };
// What item `it` says of it, when it is the end of a work day said with its words, at the hour the work day ends.
WorkEnd work_end_said(const std::vector<Token>& toks, const Item& it);
// Whether the end of the work day in `it` is said with no day of its own ("by EOD", "after work", "下班后").
bool work_end_without_day(const std::vector<Token>& toks, const Item& it);
// A clock said for the end of the work day `day`, put on `on_day`: a bare hour read as one said for it (an
// afternoon hour up to 7, an evening hour up to 11 after work); with no day of its own, the clock alone.
void clock_on_work_end(const std::vector<Token>& toks, const Item& day, Single& on_day, ClockPart clock);

// ---- A change of plan (frames_change.cpp) ----------------------------------------------------------

// What a change of plan says in a message: the old times put aside and the new time that answers.
struct PlanChange {
  // By position in `kept`: the old times of a change, the "now" said with a new time, the clock a "same time"
  // repeats, a time given up for a later one. Empty when there are none.
  std::vector<std::uint8_t> old;
  // By token: the bare hours the change reads (its new and old hours), no unread time words. Empty when none.
  std::vector<std::uint8_t> read;
  // By token: the words that lead a change to its new time ("to" of "moved dinner to 8"), no words of a range.
  std::vector<std::uint8_t> leads;
  // The new time: the kept position of its item, or the token of a bare English hour that no item reads.
  std::size_t fresh = static_cast<std::size_t>(-1);
  std::size_t bare = static_cast<std::size_t>(-1);
  // The old clock's hour of the day (0..23) when said with its half of the day, else -1.
  int old_hour = -1;
};
// Reads the changes of plan of a message (see frames_change.cpp): the old times, the new one, and in `items` the
// range of a change read as its end ("moved from 2pm to 4pm") and the "same time" said after a clock as that clock.
// `bare`: by token, the numbers said bare in an hour's place (find_bare_hours).
PlanChange read_change_of_plan(const std::vector<Token>& toks, std::vector<Item>& items,
                               const std::vector<std::uint32_t>& kept, const std::vector<std::uint8_t>& bare,
                               bool english, const LocalDateTime& reference, std::int32_t reference_offset_seconds,
                               std::string_view timezone);
// English: where the verb at `v` that moves a plan ("moved", "pushed back", "rescheduled", "brought forward") is
// followed by the word that leads to its new time ("to", "until", "from"); past the tokens when it is not.
std::size_t change_target_en(const std::vector<Token>& toks, std::size_t v);
// Whether token `i` stands right after the word that leads a change verb to its new time ("moved to 7.30").
bool after_change_target_en(const std::vector<Token>& toks, std::size_t i);
// Chinese: the length in tokens of a verb that moves a plan and its goal at `i` ("改到", "推迟到", "改成", "提前到",
// "改咗", "改咗去", "推咗去"); 0 when none stands there.
std::size_t change_word_zh(const std::vector<Token>& toks, std::size_t i);
// Whether the verb of change at `i` is denied right before it ("don't push it", 不用改成, 别推迟).
bool change_denied_en(const std::vector<Token>& toks, std::size_t i);
bool change_denied_zh(const std::vector<Token>& toks, std::size_t i);
// Whether the verb at `v` moves a plan to a time said in words or numbers ("bumped to 4", "moved to friday").
bool moves_plan_to_time_en(const std::vector<Token>& toks, std::size_t v);
// The reading of an hour said without its half of the day (1..12) nearest an old clock's hour (0..23); -1 when
// the two readings are as near.
int nearest_half(int hour, int old_hour);

// ---- Tokens and items (tokens.cpp, rules_matcher.cpp) --------------------------------------

// The message's tokens without the noise at its ends, with their vocabulary numbers, a full stop read at each line
// feed, abbreviation points and a closing full stop dropped, and day words written with a slip read as meant.
void tokens_of(const Compiled& c, std::string_view text, std::vector<Token>& toks);

// The scripts of the message's own words: Latin words that are no noise, and Han characters.
struct Scripts {
  bool latin = false;
  bool han = false;
};
Scripts scripts_of(const std::vector<Token>& toks);

// The rules of one language (`rules`, `starts`) matched level by level over `toks` into `items`, once: each match that
// stands on its own in the text (context_ok) built into an item, or a dead item where the phrase names no valid time.
void match_items(const Compiled& c, const std::vector<Token>& toks, const std::vector<Rule>& rules,
                 const StartIndex& starts, const LocalDateTime& reference, std::int32_t reference_offset_seconds,
                 const TimeZone* zone, Place place, std::vector<Item>& items);
// The items that no other item covers, in text order; of items with the same extent, the first found.
void uncovered_items(const std::vector<Item>& items, std::vector<std::uint32_t>& kept);

// ---- Items put aside for what they name (items_aside.cpp) -------------------------------------------

// Each marks in `dropped` (by position in `kept`) the items that name no time where they stand; see items_aside.cpp.
void drop_midnight_of_showing_zh(const std::vector<Token>& toks, const std::vector<Item>& items,
                                 const std::vector<std::uint32_t>& kept, std::vector<std::uint8_t>& dropped);
void drop_zh_times_of_unread_days(const Compiled& c, const std::vector<Token>& toks, const std::vector<Item>& items,
                                  const std::vector<std::uint32_t>& kept, std::vector<std::uint8_t>& dropped);
void drop_parts_of_dead_phrases(const std::vector<Item>& items, const std::vector<std::uint32_t>& kept,
                                std::vector<std::uint8_t>& dropped);
void drop_inside_title_marks(const std::vector<Token>& toks, const std::vector<Item>& items,
                             const std::vector<std::uint32_t>& kept, std::vector<std::uint8_t>& dropped);
void drop_holiday_weekday_remarks(const Compiled& c, const std::vector<Token>& toks, const std::vector<Item>& items,
                                  const std::vector<std::uint32_t>& kept, std::vector<std::uint8_t>& dropped, bool english);
// `alternative_of`: by kept item, the kept item of the first alternative it was dropped for (kNoItem: none).
void drop_later_alternatives(const std::vector<Token>& toks, const std::vector<Item>& items,
                             const std::vector<std::uint32_t>& kept, std::vector<std::uint8_t>& dropped,
                             std::vector<std::uint32_t>& alternative_of);
void drop_week_before_its_day(const std::vector<Token>& toks, const std::vector<Item>& items,
                              const std::vector<std::uint32_t>& kept, std::vector<std::uint8_t>& dropped, bool en,
                              const LocalDateTime& reference, std::int32_t reference_offset_seconds,
                              std::string_view timezone);
// The reading adjusted before the items are kept: this week's day, gone by, planned in Chinese is next week's
// (items_aside.cpp).
void plans_not_past_zh(const std::vector<Token>& toks, std::vector<Item>& items, std::int64_t ref_days);

// ---- Frames (frames.cpp) -------------------------------------------------------------------------

// What a time said in a clause names: a day with no clock (a part of the day may go with it), a clock with no day
// (or a range of clocks), a meal or part of the day alone, or a time that stands whole (a day and its clock, an
// instant, a week, a span of days).
enum class PieceKind : std::uint8_t { Day, Clock, Part, Whole };

inline constexpr std::uint32_t kNoItem = 0xFFFFFFFFU;

// By token, what a number said bare is (find_bare_hours).
enum : std::uint8_t { kBareNone = 0, kBareHour = 1, kBareAlarm = 2, kBareCount = 3, kBareTakenUp = 4 };

// One time said in a clause: a kept item still standing, or a bare hour that no item reads. In a reading's frames its
// tokens are the reading's; in the frames the decision reads, the message's own (and `rtb`, `rte` the reading's).
struct Piece {
  std::uint32_t reading = 0;
  std::uint32_t k = kNoItem;  // its position in its reading's `kept`; kNoItem for a bare hour
  std::uint32_t tb = 0;
  std::uint32_t te = 0;
  std::uint32_t rtb = 0;
  std::uint32_t rte = 0;
  std::uint32_t clause = 0;
  PieceKind kind = PieceKind::Whole;
  bool given_up = false;  // turned down, or the old time of a change of plan
  bool called_off = false;  // given up as an event called off or put off ("周五那顿饭往后推了，改成…"), told as done
  // Dropped by a verb ("skip the 10am", "cancel my 4pm"): given up when another time is planned, answered alone.
  bool dropped = false;
  bool fresh = false;     // the new time of a change of plan
  bool past = false;      // told as gone by
  bool gone = false;      // a day wholly gone by ("yesterday", "last week"), however it is told
  bool now = false;       // the present ("now"): a state, no plan
  bool alarm = false;     // a bare hour an alarm rings at
  bool taken_up = false;  // a bare hour the clause after it takes up as the plan's time ("till 3, call me then")
  bool bound = false;     // the end or deadline of its event ("till 9", "ends at 1", "10点前"), no start of it
  bool of_thing = false;  // a day gone by said of a thing ("yesterday's curry"): it dates the thing, not its clause
  bool alternative = false;  // a later alternative ("Tue 4pm or Wed 11am"): it stands only when the first is given up
  std::int8_t told = -1;  // whether its item's words tell of the past (told_as_past), when read (-1: not read)
  Value value;
};

// What a clause does, beside the times it says. Its words are read when the decision first asks (-1: not read yet).
struct ClauseRole {
  bool asks = false;             // it ends in a question mark
  std::int8_t greets = -1;       // a greeting or sign-off of a part of the day ("morning!", "night all", 晚安)
  std::int8_t tells_past = -1;   // it tells of something done ("we booked the place", "我们去吃火锅了")
  std::int8_t refers = -1;       // it speaks of the event named before it ("it starts at 8", "my slot is 9:40")
};

// A reading's frames: its clauses (the message's, as they lie in its tokens) and the times they say in text order.
struct Frames {
  Clauses clauses;
  std::vector<Piece> pieces;
};

// By token (into `bare`), the numbers said bare in an English message that may be an hour: in an hour's place in
// their clause ("8 ok?", "say 7", "9 is fine"), or after "alarm for"; not a count or a price.
void find_bare_hours(const std::vector<Token>& toks, const Clauses& clauses, const std::vector<Item>& items,
                     bool english, std::vector<std::uint8_t>& bare);
struct Reading;
// The frames of the clauses of reading `r` (into `r.frames`): each time still standing and each bare hour, with what
// is said of it where it stands.
void frame_clauses(Reading& r, const LocalDateTime& reference);
// Whether the time of piece `p` (of reading `r`) is told as gone by ("we met on friday"), read once: a time told in
// the past is no time turned down, unless a change of plan gave it up.
void read_told_past(const Reading& r, Piece& p);
// Whether clause [cb, ce) is a greeting or sign-off of a part of the day and nothing else: "morning!", "good night
// all", "night night", "早安", "晚安", "早晨".
bool greeting_clause(const std::vector<Token>& toks, std::size_t cb, std::size_t ce);
// Whether clause [cb, ce) speaks of the event named before it ("it starts at 8", "doors open at 7", "my slot is 9:40",
// "let's say 11", "約咗三點", "定在上午9点半"): its clock is that event's.
bool refers_to_event_before(const std::vector<Token>& toks, std::size_t cb, std::size_t ce);

// "after dinner tomorrow", "before lunch friday": a range with one end, that end a day said with a meal and nothing
// else. That day with its meal, or nullopt.
std::optional<Value> meal_day_of_one_ended_span(const Value& v);
// Whether a word leads, offers or takes up an hour said bare ("say", "how about", "we could do", "works", "ok").
bool offers_an_hour(const Token& w);
// Whether a word takes up a time said right before it ("8 works", "evening yeah", "morning is best").
bool takes_up_a_time(const Token& w);
// Whether the number at `k` is said as a count or a price by the words right beside it ("$8", "5 kg", "4 ppl").
bool number_counts_or_prices_beside_en(const std::vector<Token>& toks, std::size_t k);
// Whether the numbers at `k` ("2-0", "0-3", "102-99", "1-1", "3-1") are a score: a pair joined by a dash that no
// range of hours reads: one of them is 0 (no hour said bare), or it runs back from its first number to a second one
// that is no hour, the same, or one a range wrapping past noon or midnight does not reach from there (such a range
// starts in the morning or the evening: "9-5", "8-2").
bool score_pair_at(const std::vector<Token>& toks, std::size_t k);
// Whether a bare number at `k` may be a count or a price rather than an hour, by what its sentence asks or names.
bool bare_number_counts_or_prices_en(const std::vector<Token>& toks, std::size_t k);
// Whether the rest of the sentence from token `from` holds only a word or two that ask or accept ("周三行吗",
// "wednesday works?"): a day said there ends its sentence.
bool closes_sentence_after_day(const std::vector<Token>& toks, std::size_t from);

// ---- One language's reading (reading.cpp) ------------------------------------------------------------

// The request a message is read for: its text and reference, and the request's zone (null when none or unknown).
struct Request {
  std::string_view text;
  const std::vector<Token>& said;  // the message's tokens, before any language reads them
  const Clauses& clauses;          // its clauses, cut once
  const LocalDateTime& reference;
  std::int32_t reference_offset_seconds = 0;
  std::string_view timezone;
  const TimeZone* zone = nullptr;
  Place place = Place::Other;  // the zone's place, looked up once
};

// One language's reading of a message: its tokens as that language reads them (chat spellings read, names masked),
// the items matched once over them, those no other covers, what a change of plan gives up and puts forward, the
// items put aside for what they name, the bare hours, and the frames of its clauses. Its buffers are reused by the
// next reading made with it.
struct Reading {
  bool english = true;
  bool empty = true;  // no rule matched and no number stands: it answers nothing
  std::vector<Token> toks;
  std::vector<Item> items;
  std::vector<std::uint32_t> kept;
  std::vector<std::uint8_t> dropped;
  std::vector<std::uint32_t> alternative_of;  // by kept item: the first alternative it was dropped for
  std::vector<std::uint8_t> read_elsewhere;
  std::vector<std::uint8_t> bare;
  PlanChange change;
  Frames frames;
};

// Reads the message's tokens `said` in one language into `r`.
void read_language(const Request& req, const std::vector<Token>& said, bool english, Reading& r);

// ---- Offers answered (frames_offers.cpp) -------------------------------------------------------------------

// A question that offers alternatives ("wed or thurs?", "this fri or next?", "3 or 4pm?", "上午还是下午？") and the
// answer right after its mark that opens by repeating the words of one of them ("thurs", "next", "4", "下午吧").
struct OfferAnswered {
  std::size_t qb = 0;  // the question's first token
  std::size_t q = 0;   // its question mark
  std::size_t fb = 0;  // where the offers begin
  std::size_t ob = 0;  // the offer chosen: tokens [ob, oe)
  std::size_t oe = 0;
  std::size_t at = 0;   // where the words repeated stand in it
  std::size_t a = 0;    // the answer's first token
  std::size_t ra = 0;   // where its words that repeat them begin (past "the": "the next one")
  std::size_t len = 0;  // how many they are
};

// The words that join alternatives at token `i` ("or", 还是, 或者, 或, Cantonese 定 and 定係): how many tokens they
// take, 0 when none.
std::size_t alternative_word_at(const std::vector<Token>& toks, std::size_t i, bool en);
// The first question of the message that offers alternatives and is answered right after its mark by one of them.
std::optional<OfferAnswered> offer_answered(const std::vector<Token>& toks, bool en);
// Whether token `i` of an answer turns down the offer it repeats: a word of refusal ("no", "can't", "out", "booked",
// 不, 唔), not the 没 of 没问题 ("no problem").
bool turns_offer_down(const std::vector<Token>& toks, std::size_t i);
// How far offer [ob, oe) moves the other offer's day when it says only that ("this fri or next?", "sat or the one
// after?": a week, or the next of the other's kind; "tmrw or the day after?": a day); 0 when it says more.
int elliptic_offer_step_en(const std::vector<Token>& toks, std::size_t ob, std::size_t oe);

// ---- The decision (decision.cpp) -----------------------------------------------------------------

// One time the message answers: the kept item `k` as it stands, or a time decided from several (`value`), read from
// tokens [tb, te).
// The reading of an answer read over the message's own tokens (a day and a clock said in two languages).
inline constexpr std::uint32_t kBaseTokens = 0xFFFFFFFFU;

struct Answer {
  std::uint32_t reading = 0;  // the reading it was read in, or kBaseTokens
  std::uint32_t k = kNoItem;
  std::uint32_t tb = 0;
  std::uint32_t te = 0;
  // The words of the plan the item `k` belongs to (its clause, and the question it answers): its bare hour takes its
  // half of the day from them when its own words say nothing.
  std::uint32_t eb = 0;
  std::uint32_t ee = 0;
  std::int8_t told = -1;  // whether the item's words tell of the past, when the frames read it (-1: not read)
  std::optional<Value> value;
};

// Decides what a message answers from the frames of its readings (one, or one per language read, the language asked
// for last; see decision.cpp): its answers, in the order the choice of the longest weighs them.
void decide(const Request& req, std::span<Reading* const> readings, std::vector<Answer>& out);

// ---- The entities of the answers (answers.cpp) ---------------------------------------------------------

// The entities of `answers` (read in `readings`), in their order.
void render_answers(const Request& req, std::span<Reading* const> readings, const std::vector<Answer>& answers,
                    std::vector<Entity>& out);
// "what time tonight?", "今晚几点？": a part of the day said without a clock names its day, not a clock that answers
// the question, unless a clock is said elsewhere in the message.
void parts_of_day_answer_no_clock(std::vector<Entity>& entities, std::string_view text, Locale locale);

// ---- Resolution -----------------------------------------------------------------------------------

// The day a date part names, counted from `anchor` (a day number): a weekday or a date without a year is
// its next occurrence; a date said with a weekday (`wd`), the agreeing one below.
std::optional<std::int64_t> resolve_date(const DatePart& d, std::int64_t anchor);

// A month-day said with its weekday (`d.wd`, "Sunday, March 1"): the agreeing day nearest the anchor, before
// or after it, within a year of it; none when no such day agrees.
std::optional<std::int64_t> agreeing_month_day(const DatePart& d, std::int64_t anchor);

// The entity a value names at the reference (`ref_offset`: the reference's UTC offset in seconds). A
// point said with a zone is given in `timezone` when that names a known zone (see extract()).
std::optional<Entity> to_entity(const Value& v, const LocalDateTime& ref, std::int32_t ref_offset,
                                std::string_view timezone);
// The point an entity names: its single point, or the start of its interval (none when it has neither).
std::optional<Point> point_named(const std::optional<Entity>& e);
// Whether `v` names a day and nothing else: no clock, instant, week or offset with it (items_aside.cpp).
bool names_a_day_only(const Value& v);

}  // namespace quorvane::temporal::extract::detail
