/*
 * Finds English or Chinese time phrases in a text and gives them as points or intervals relative
 * to a reference time. The text is cut into tokens, and rules compiled once from tables run over
 * them level by level: what one level finds becomes items that rules of later levels can take as
 * parts, such as a date and a clock. A match that passes a check of its neighbours is built into a
 * value, whose weekday or yearless date stays open. Last, covered items are dropped and the rest
 * are resolved against the reference. Captures point into the item list, so it must not grow while
 * a level is matching.
 */
#include "temporal/extractor.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <span>
#include <unordered_map>

#include "base/unicode.hpp"
#include "temporal/calendar.hpp"
#include "temporal/holidays.hpp"
#include "temporal/rules.hpp"

namespace quorvane::temporal::extract {

namespace {

// ---- Tokens --------------------------------------------------------------------------------------

enum class TokKind : std::uint8_t { Word, Num, Han, Punct, Other };

// One token of the text. Matching works on `norm`, `id` and `kind`, while `begin` and `end` are
// byte offsets into the original text, so the reported phrase keeps its own spelling even where
// `norm` was folded.
struct Token {
  TokKind kind = TokKind::Other;
  bool space_before = false;
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  std::string norm;         // word lower-cased, digits in ASCII, Han folded to simplified, punctuation folded
  int id = -1;              // the norm's number in the rule vocabulary; -1 when no rule uses it
  int zh = -1;              // Han numerals: 0..9, 10, 100, 1000, 10000
  // Must not be read when `overflow` is set, since it then holds a wrapped number. `norm` still
  // has all the digits written, leading zeros included, so "07" has value 7 but two digits.
  std::uint64_t value = 0;  // Num
  bool overflow = false;    // Num: more than 64 bits
};

bool punct_is_dash(const Token& t) { return t.kind == TokKind::Punct && t.norm == "-"; }

// Decodes the UTF-8 character at `i` and moves `i` past it; `i` must be below s.size(). A sequence
// cut short by the end of the text is read from the bytes left, so `i` stops at s.size() at the
// latest. Example: E4 BA 94 has length 3, the lead keeps its low four bits (4), and two shifts by
// six bits give 0x4E94, 五.
char32_t decode_at(std::string_view s, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (i + len > s.size()) len = s.size() - i;
  char32_t cp = len == 1 ? lead : static_cast<char32_t>(lead & (0xFF >> (len + 1)));
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// U+3007 is the numeral 〇, which lies outside the ideograph blocks. Without its own test it would
// not become a Han token and years such as 二〇二五 would break apart.
bool is_han(char32_t cp) {
  return cp == 0x3007 || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x20000 && cp <= 0x2FFFF);
}

// Full-width digits give the same values as ASCII ones, so "１５" and "15" end up with the same norm
// and value.
int digit_of(char32_t cp) {
  if (cp >= '0' && cp <= '9') return static_cast<int>(cp - '0');
  if (cp >= 0xFF10 && cp <= 0xFF19) return static_cast<int>(cp - 0xFF10);
  return -1;
}

bool is_ascii_letter(char32_t cp) { return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'); }

// Punctuation read as its ASCII form (full-width forms, CJK punctuation, dashes); 0 when not punctuation.
char32_t fold_punct(char32_t cp) {
  // tokenize() has taken letters, digits and white space before it asks here, so what arrives in
  // the ASCII range is a symbol or a control character.
  if (cp < 0x80) return cp;
  if (cp >= 0xFF01 && cp <= 0xFF5E) {
    // Full-width forms lie at a fixed distance of 0xFEE0 from ASCII: "：" is U+FF1A and becomes
    // 0x3A, ":". Full-width letters give 0, so they become tokens of kind Other and not
    // punctuation.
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

// Expects a character that has already been folded. The multipliers 十, 百, 千 and 万 return their own
// size, which is how parse_zh_number() tells them from the digits 0 to 9.
int han_numeral(char32_t cp) {
  switch (cp) {
    case U'〇':
    case U'零':
      return 0;
    case U'一':
      return 1;
    case U'二':
    case U'两':
      return 2;
    case U'三':
      return 3;
    case U'四':
      return 4;
    case U'五':
      return 5;
    case U'六':
      return 6;
    case U'七':
      return 7;
    case U'八':
      return 8;
    case U'九':
      return 9;
    case U'十':
      return 10;
    case U'百':
      return 100;
    case U'千':
      return 1000;
    case U'万':
      return 10000;
    default:
      return -1;
  }
}

// Splits the text into runs of ASCII letters, runs of digits and single characters for the rest,
// so "3pm" is a Num and a Word with no space between them. White space makes no token; it is kept
// as a flag on the token after it. Rule literals go through this function too, so a change here
// alters both sides of the comparison together.
std::vector<Token> tokenize(std::string_view s, const std::unordered_map<char32_t, char32_t>& fold) {
  std::vector<Token> out;
  bool space = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    char32_t cp = decode_at(s, i);
    if (base::unicode::is_white_space(cp)) {
      space = true;
      continue;
    }
    Token t;
    t.space_before = space;
    space = false;
    t.begin = static_cast<std::uint32_t>(start);
    if (is_ascii_letter(cp)) {
      t.kind = TokKind::Word;
      t.norm.push_back(static_cast<char>(cp | 0x20));
      while (i < s.size() && is_ascii_letter(static_cast<unsigned char>(s[i])))
        t.norm.push_back(static_cast<char>(s[i++] | 0x20));
    } else if (int d = digit_of(cp); d >= 0) {
      t.kind = TokKind::Num;
      // Takes the longest run of digits. The next character is decoded through a copy of the
      // index, so that a character that is no digit stays unread for the next token.
      for (;;) {
        t.norm.push_back(static_cast<char>('0' + d));
        // Once a digit has overflowed, the arithmetic stops but the digits still go into `norm`.
        // The whole run therefore remains one token that no number slot accepts, instead of
        // splitting into two smaller numbers.
        if (!t.overflow && (__builtin_mul_overflow(t.value, 10u, &t.value) ||
                            __builtin_add_overflow(t.value, static_cast<unsigned>(d), &t.value))) {
          t.overflow = true;
        }
        if (i >= s.size()) break;
        std::size_t j = i;
        d = digit_of(decode_at(s, j));
        if (d < 0) break;
        i = j;
      }
    } else if (is_han(cp)) {
      t.kind = TokKind::Han;
      // Folding comes before the norm and the numeral value are set, so a variant character listed
      // in the fold table matches rules and numerals written with its folded form.
      if (auto it = fold.find(cp); it != fold.end()) cp = it->second;
      base::unicode::append_utf8(t.norm, cp);
      t.zh = han_numeral(cp);
    } else if (char32_t p = fold_punct(cp); p != 0) {
      t.kind = TokKind::Punct;
      base::unicode::append_utf8(t.norm, p);
    } else {
      t.kind = TokKind::Other;
      base::unicode::append_utf8(t.norm, cp);
    }
    t.end = static_cast<std::uint32_t>(i);
    out.push_back(std::move(t));
  }
  return out;
}

// ---- Values ---------------------------------------------------------------------------------------

struct DatePart {
  // Fixed is a day that is already known. The other kinds stay open until resolve_date() gets an
  // anchor, because the anchor may be the reference, the wall clock of a named zone, or the start
  // of a range.
  enum Kind : std::uint8_t { Fixed, NextWeekday, NextMonthDay, NextMonth, NextDom } kind = Fixed;
  std::int64_t day = 0;  // Fixed
  // Read for Fixed dates, where `day` is the first day of a coarser period: the Monday of a week
  // or the first of a month. For the open kinds date_grain() derives the grain from `kind`.
  Grain grain = Grain::Day;
  int a = 0;  // weekday, month or day of month
  int b = 0;  // day (NextMonthDay)
  int wd = -1;  // NextMonthDay, NextDom: a weekday said with the date, which the chosen day should agree with
  // True when the date names one day, so that a clock time or a part of the day can be attached to
  // it. A month, or a Fixed week, quarter or year, cannot take one.
  bool day_like() const { return kind != NextMonth && (kind != Fixed || grain == Grain::Day); }
};

// A clock reading without a day. While `ambiguous` is set, `hour` is what was said, and the
// morning or evening reading is chosen later by with_pod(), align_meridiem(), next_clock() or
// clock_on_date().
struct ClockPart {
  int hour = 0;  // 0..24 (24: midnight at the end of the day)
  int minute = 0;
  int second = 0;
  Grain grain = Grain::Hour;
  bool ambiguous = false;  // hour 1..12 said without morning or evening
  // Index into pod_table() of the part of the day already applied, or -1. align_meridiem() carries
  // it to the other end of a range, and Act::PodClock refuses a clock that has one.
  int pod = -1;
};

// One moment, possibly incomplete. resolve_single() gives `exact` precedence over everything else,
// then takes `date` with its clock, part of the day or week, then a clock or a part of the day
// alone. With none of these set it resolves to nothing, which Act::Holiday uses on purpose.
struct Single {
  std::optional<DatePart> date;
  std::optional<ClockPart> clock;
  int pod = -1;
  std::optional<LocalDateTime> exact;
  Grain exact_grain = Grain::Second;
  std::optional<int> offset_minutes;  // a zone named in the text
  bool week_of = false;               // the week (Monday, week grain) holding the date
};

// Either a single moment or, with `span` set, a range of which one end may be missing. `single`
// has no meaning for a span.
struct Value {
  bool span = false;
  Single single;
  std::optional<Single> from;
  std::optional<Single> to;
};

// Bits that say which {@...} elements of a rule may take an item; an item can carry several.
enum Cat : std::uint8_t { kDate = 1, kClock = 2, kPod = 4, kPoint = 8, kSpan = 16 };

// Works out the bits from what is filled in. A plain date gives 8+1=9, a clock alone 8+2=10, and a
// part of the day 8+4=12 with or without a date. A date with a clock gives just 8, so rules that
// ask for a date or a clock cannot add a second one to it.
std::uint8_t categories(const Value& v) {
  if (v.span) return kSpan;
  const Single& s = v.single;
  std::uint8_t c = kPoint;
  if (s.exact) return c;
  if (s.date && !s.clock && s.pod < 0) c |= kDate;
  if (s.clock && !s.date) c |= kClock;
  if (s.pod >= 0 && !s.clock) c |= kPod;
  return c;
}

// A phrase found in the text, as a token range [tb, te) and its value. `order` is its index in the
// item list and breaks ties between items with the same extent, in favour of the one found first.
struct Item {
  std::uint32_t tb = 0;  // first token
  std::uint32_t te = 0;  // one past the last token
  std::uint32_t order = 0;
  Value value;
  std::uint8_t cats = 0;
  bool dead = false;  // the text is a time phrase that names no valid time: it hides the items inside it
};

// ---- Compiled rules ------------------------------------------------------------------------------

struct LitTok {
  TokKind kind;
  int id;      // vocabulary number of the token's norm
  bool touch;  // must follow the previous token without white space
};

// What a number or word element accepts: N a number in digits, Han numerals or words; D digits
// alone; Year exactly four digits; ZYear also two digits or Han digits; Dom a day of the month
// from 1 to 31 or an ordinal word; Lex an entry of a word list.
enum class SlotKind : std::uint8_t { N, D, Year, ZYear, Dom, Lex };

// One way to fill an element. `type` says which other field counts: `lit` for Lit, `slot` (with
// `lex` for a word list) for Slot, and `cat` for Category.
struct Alt {
  enum Type : std::uint8_t { Lit, Slot, Category } type = Lit;
  std::vector<LitTok> lit;
  SlotKind slot = SlotKind::N;
  int lex = -1;
  std::uint8_t cat = 0;
};

// One position of a rule. All its alternatives are tried, not just the first that fits, and an
// optional element is also tried as left out.
struct Elem {
  bool optional = false;
  std::vector<Alt> alts;
};

// Which tokens a rule can start at, so that most rules are skipped without running the matcher.
struct FirstFilter {
  bool any = false;         // an optional first element: no filter
  bool num = false;         // a Num token
  bool zh_numeral = false;  // a Han numeral
  bool items = false;       // an item starts there
  std::vector<int> ids;     // sorted vocabulary numbers
};

// A rule ready for matching. `row` points into the table behind rule_rows(), so that table must
// live as long as the compiled rules do.
struct Rule {
  const RuleRow* row = nullptr;
  std::vector<Elem> elems;
  FirstFilter first;
};

struct LexEntry {
  std::vector<LitTok> lit;
  int value;
};

struct Lexicon {
  std::string name;
  std::vector<LexEntry> entries;
};

// Everything derived from the tables. compiled() fills it once and hands it out as const, so
// concurrent calls of extract() can share it.
struct Compiled {
  std::unordered_map<char32_t, char32_t> fold;
  std::unordered_map<std::string, int> vocab;  // every token text a rule or word list names
  std::vector<Lexicon> lexicons;
  std::array<std::vector<Rule>, 2> rules;  // [0] English, [1] Chinese; each sorted by level
  int max_level = 0;
  // Positions in `lexicons` of the lists the code asks for by name, -1 for a list the table lacks.
  // They must be set before the rules are compiled, because compile_rule() reads lex_nword and
  // lex_ord.
  int lex_nword = -1, lex_ord = -1, lex_unit = -1, lex_zunit = -1, lex_pod = -1, lex_zpod = -1;
  int lex_wday = -1, lex_wday_any = -1, lex_zwd = -1, lex_month = -1, lex_month_safe = -1, lex_tz = -1;
  int lex_season = -1, lex_zseason = -1;
};

// Stops the whole process on a mistake in the rule table. It runs while compiled() builds its
// instance, so a defective row shows at the first extraction, whatever the text is.
[[noreturn]] void bad_rule(const char* pattern, const char* why) {
  std::fprintf(stderr, "temporal rule table defect in \"%s\": %s\n", pattern, why);
  std::abort();
}

// Cuts a rule text with the same tokenizer as the input, so that case, width and Han folding agree
// on both sides. A norm seen before keeps its number; a new one gets the current size of the
// vocabulary, so numbers run from 0 without gaps.
std::vector<LitTok> compile_literal(std::string_view text, Compiled& c) {
  std::vector<LitTok> out;
  for (const Token& t : tokenize(text, c.fold)) {
    const int id = c.vocab.emplace(t.norm, static_cast<int>(c.vocab.size())).first->second;
    // Inside one literal, tokens written together must also stand together in the text: "a.m."
    // becomes four tokens, of which the last three have `touch` set. The first has no predecessor
    // in the literal, so white space before it is accepted.
    out.push_back({t.kind, id, out.empty() ? false : !t.space_before});
  }
  return out;
}

int find_lexicon(const Compiled& c, std::string_view name) {
  for (std::size_t i = 0; i < c.lexicons.size(); ++i) {
    if (c.lexicons[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// Reads one alternative of a pattern: "{@date}" takes an item of that category, "{n}" and the
// other fixed names a number slot, any other "{name}" a word list, and the rest is literal text.
// Word lists must be registered before this runs, or their names count as unknown and abort. The
// length test ensures that `name` has a first character to look at.
Alt compile_alt(std::string_view text, Compiled& c, const char* pattern) {
  Alt alt;
  if (text.size() >= 3 && text.front() == '{' && text.back() == '}') {
    std::string_view name = text.substr(1, text.size() - 2);
    if (name.front() == '@') {
      alt.type = Alt::Category;
      name.remove_prefix(1);
      if (name == "date")
        alt.cat = kDate;
      else if (name == "clock")
        alt.cat = kClock;
      else if (name == "pod")
        alt.cat = kPod;
      else if (name == "point")
        alt.cat = kPoint;
      else if (name == "span")
        alt.cat = kSpan;
      else
        bad_rule(pattern, "unknown item category");
      return alt;
    }
    alt.type = Alt::Slot;
    if (name == "n")
      alt.slot = SlotKind::N;
    else if (name == "d")
      alt.slot = SlotKind::D;
    else if (name == "year")
      alt.slot = SlotKind::Year;
    else if (name == "zyear")
      alt.slot = SlotKind::ZYear;
    else if (name == "dom")
      alt.slot = SlotKind::Dom;
    else {
      alt.slot = SlotKind::Lex;
      alt.lex = find_lexicon(c, name);
      if (alt.lex < 0) bad_rule(pattern, "unknown word list");
    }
    return alt;
  }
  alt.type = Alt::Lit;
  alt.lit = compile_literal(text, c);
  if (alt.lit.empty()) bad_rule(pattern, "empty literal");
  return alt;
}

// Compiles a pattern whose elements are separated by one space, with "[x]" for an optional element
// and "|" between alternatives. A doubled space yields an empty element and aborts as an empty
// literal. Since a space ends an element, a literal in a rule cannot contain one; white space in
// the text between two elements is not checked by the matcher.
Rule compile_rule(const RuleRow& row, Compiled& c) {
  Rule rule;
  rule.row = &row;
  std::string_view p = row.pattern;
  while (!p.empty()) {
    const std::size_t sp = p.find(' ');
    std::string_view el = p.substr(0, sp);
    p = sp == std::string_view::npos ? std::string_view{} : p.substr(sp + 1);
    Elem elem;
    if (el.size() >= 2 && el.front() == '[' && el.back() == ']') {
      elem.optional = true;
      el = el.substr(1, el.size() - 2);
    }
    while (true) {
      // A '|' inside a literal is not supported, so every '|' separates alternatives.
      const std::size_t bar = el.find('|');
      elem.alts.push_back(compile_alt(el.substr(0, bar), c, row.pattern));
      if (bar == std::string_view::npos) break;
      el.remove_prefix(bar + 1);
    }
    rule.elems.push_back(std::move(elem));
  }
  // Twelve is the size of the capture arrays in Matcher; a longer rule would write past them.
  if (rule.elems.empty() || rule.elems.size() > 12) bad_rule(row.pattern, "bad number of elements");
  // The filter has to admit every token with which the first element can begin, because extract()
  // skips the rule elsewhere without a trace. A new slot kind, or a slot that accepts more than
  // before, needs a matching change here.
  const Elem& head = rule.elems.front();
  FirstFilter& f = rule.first;
  // When the first element may be left out, the match can begin with the second one, so filtering
  // by the first would lose matches.
  f.any = head.optional;
  auto add_lexicon = [&](int lex) {
    for (const LexEntry& e : c.lexicons[static_cast<std::size_t>(lex)].entries) f.ids.push_back(e.lit.front().id);
  };
  for (const Alt& a : head.alts) {
    switch (a.type) {
      case Alt::Lit:
        f.ids.push_back(a.lit.front().id);
        break;
      case Alt::Category:
        f.items = true;
        break;
      case Alt::Slot:
        switch (a.slot) {
          case SlotKind::N:
            f.num = f.zh_numeral = true;
            // Two-word numbers add no ids of their own. "twenty five" gets past this test through
            // a word-list entry that begins with "twenty".
            add_lexicon(c.lex_nword);
            break;
          case SlotKind::ZYear:
            f.num = f.zh_numeral = true;
            break;
          case SlotKind::D:
          case SlotKind::Year:
            f.num = true;
            break;
          case SlotKind::Dom:
            f.num = true;
            add_lexicon(c.lex_ord);
            break;
          case SlotKind::Lex:
            add_lexicon(a.lex);
            break;
        }
        break;
    }
  }
  // extract() looks ids up with a binary search, so they must be sorted. A token whose id is -1
  // cannot be found, as vocabulary numbers start at 0.
  std::sort(f.ids.begin(), f.ids.end());
  f.ids.erase(std::unique(f.ids.begin(), f.ids.end()), f.ids.end());
  return rule;
}

// Builds the tables on first use; initialization of a function-local static runs once even when
// several threads arrive together. The object is never deleted, so it stays usable during program
// exit. The order inside matters: literals need the folds, word lists in patterns need the
// lexicons, and the first-token filters need the list positions.
const Compiled& compiled() {
  static const Compiled* instance = [] {
    auto* c = new Compiled();
    for (const auto& pair : han_folds()) {
      std::string_view from = pair[0], to = pair[1];
      std::size_t i = 0, j = 0;
      const char32_t a = decode_at(from, i), b = decode_at(to, j);
      c->fold[a] = b;
    }
    for (const LexRow& row : lexicon_rows()) {
      // Rows of one list need not be adjacent in the table. The list is addressed by index because
      // adding another one may move the vector's storage.
      int idx = find_lexicon(*c, row.list);
      if (idx < 0) {
        c->lexicons.push_back({row.list, {}});
        idx = static_cast<int>(c->lexicons.size() - 1);
      }
      c->lexicons[static_cast<std::size_t>(idx)].entries.push_back({compile_literal(row.text, *c), row.value});
    }
    c->lex_nword = find_lexicon(*c, "nword");
    c->lex_ord = find_lexicon(*c, "ord");
    c->lex_unit = find_lexicon(*c, "unit");
    c->lex_zunit = find_lexicon(*c, "zunit");
    c->lex_pod = find_lexicon(*c, "pod");
    c->lex_zpod = find_lexicon(*c, "zpod");
    c->lex_wday = find_lexicon(*c, "wday");
    c->lex_wday_any = find_lexicon(*c, "wday_any");
    c->lex_zwd = find_lexicon(*c, "zwd");
    c->lex_month = find_lexicon(*c, "month");
    c->lex_month_safe = find_lexicon(*c, "month_safe");
    c->lex_tz = find_lexicon(*c, "tz");
    c->lex_season = find_lexicon(*c, "season");
    c->lex_zseason = find_lexicon(*c, "zseason");
    for (const RuleRow& row : rule_rows()) {
      Rule rule = compile_rule(row, *c);
      c->max_level = std::max<int>(c->max_level, row.level);
      // A rule whose language is neither En nor Zh goes into both sets, which is why it is copied
      // here before it may be moved in the next step. The language-specific checks in context_ok()
      // do not apply to such a rule.
      if (row.lang != RuleLang::Zh) c->rules[0].push_back(rule);
      if (row.lang != RuleLang::En) c->rules[1].push_back(std::move(rule));
    }
    for (auto& set : c->rules) {
      // extract() walks the rules with one forward index, so levels must ascend. The sort is
      // stable because table order within a level decides which of two items with the same extent
      // is found first and kept.
      std::stable_sort(set.begin(), set.end(),
                       [](const Rule& a, const Rule& b) { return a.row->level < b.row->level; });
    }
    return c;
  }();
  return *instance;
}

// ---- Matching -------------------------------------------------------------------------------------

struct Cap {
  // Stays false for an optional element that was left out; gather() skips such captures.
  bool set = false;
  SlotKind slot = SlotKind::N;
  Alt::Type type = Alt::Lit;
  int lex = -1;
  std::int64_t num = 0;
  int ndigits = 0;  // digits of a Num token; 0 for words and Chinese numerals
  // "07:30" is taken as a 24-hour time while "7:30" could be morning or evening; hour_clock()
  // decides this from the flag.
  bool leading_zero = false;
  // A two-digit Chinese year ({zyear}): 1 two Han digits ("九八"), 2 two ASCII digits with a leading zero
  // ("06"), 3 other two ASCII digits ("98", also a count of years), 4 two Han digits in a row ("二三",
  // also "two or three"). `num` holds the expanded year.
  std::uint8_t short_year = 0;
  // Points into the item list of extract(). It stays valid during a level because new items are
  // set aside until that level has finished.
  const Item* item = nullptr;
};

// Chinese numerals with 十, 百, 千, 万 read positionally; a single digit alone. None for malformed runs
// such as 二三 or 十十.
std::optional<std::int64_t> parse_zh_number(std::span<const Token> run) {
  // A lone digit or 十 is a number, but 百, 千 or 万 alone is not.
  if (run.size() == 1) {
    const int v = run[0].zh;
    if (v >= 0 && v <= 10) return v;
    return std::nullopt;
  }
  // `cur` is a digit waiting for its unit (-1 for none), `section` the sum below 万, and `total`
  // the part already multiplied by 万. For 三百二十五: 3 then 百 gives section 300, 2 then 十 gives 320,
  // and the final 5 gives 325. For 二万三千: 万 turns 2 into total 20000, and 3 then 千 adds 3000.
  std::int64_t total = 0, section = 0, cur = -1;
  int last_unit = 100000;
  for (const Token& t : run) {
    const int v = t.zh;
    if (v < 0) return std::nullopt;
    if (v <= 9) {
      // A waiting digit above zero blocks another digit, which rejects 二三. A waiting zero does
      // not, so 一百零五 is 100 and then 5, together 105.
      if (cur > 0) return std::nullopt;
      cur = v;
    } else if (v <= 1000) {
      // Units must get smaller within a section, so 三十二百 is rejected.
      if (v >= last_unit) return std::nullopt;
      std::int64_t d = cur;
      if (d < 0) {
        // A unit without a digit is accepted just for 十 at the very start: 十五 is 15, while 一百十
        // gives none.
        if (v != 10 || section != 0 || total != 0) return std::nullopt;
        d = 1;
      }
      if (d == 0) return std::nullopt;
      section += d * v;
      last_unit = v;
      cur = -1;
    } else {  // 万
      // The part before 万 ends here, and a second 万 is refused because `total` is no longer zero.
      // Resetting `last_unit` lets 千 follow again, as in 二万三千.
      if (cur > 0) section += cur;
      cur = -1;
      if (section == 0 || total != 0) return std::nullopt;
      total = section * 10000;
      section = 0;
      last_unit = 100000;
    }
  }
  if (cur > 0) section += cur;
  return total + section;
}

// A two-digit year ("'30", "4/5/31") in the century that puts it at most 30 years after the reference.
std::int64_t expand_year(const Cap& cap, std::int64_t ref_year) {
  if (cap.ndigits > 2) return cap.num;
  // With a reference year of 2025, "30" becomes 2030 and is kept since it does not pass 2055,
  // while "98" becomes 2098, passes it and drops to 1998.
  std::int64_t year = ref_year / 100 * 100 + cap.num;
  if (year > ref_year + 30) year -= 100;
  return year;
}

// A number said in two words, "twenty five", "thirty-one", or as an ordinal, "twenty first": a tens word,
// then a unit word, apart or joined by a hyphen. The value and the number of tokens taken.
std::optional<std::pair<std::int64_t, std::size_t>> compound_number(const std::vector<Token>& toks, std::size_t pos,
                                                                     bool ordinal) {
  static constexpr std::pair<std::string_view, int> kTens[] = {{"twenty", 20}, {"thirty", 30}, {"forty", 40}, {"fifty", 50}};
  static constexpr std::string_view kUnits[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
  static constexpr std::string_view kOrdinals[] = {"first", "second", "third", "fourth", "fifth",
                                                   "sixth", "seventh", "eighth", "ninth"};
  int tens = 0;
  for (const auto& [word, value] : kTens) {
    if (toks[pos].norm == word) tens = value;
  }
  if (tens == 0) return std::nullopt;
  std::size_t j = pos + 1;
  // A hyphen counts as a joint when no white space stands on either side of it. "thirty-one" takes
  // three tokens, "twenty five" two, and "twenty - five" is no compound.
  if (j + 1 < toks.size() && punct_is_dash(toks[j]) && !toks[j].space_before && !toks[j + 1].space_before) ++j;
  if (j >= toks.size() || toks[j].kind != TokKind::Word) return std::nullopt;
  const auto& units = ordinal ? kOrdinals : kUnits;
  for (std::size_t k = 0; k < std::size(units); ++k) {
    if (toks[j].norm != units[k]) continue;
    const std::int64_t value = tens + static_cast<std::int64_t>(k) + 1;
    // Ordinals are used as days of a month, so "thirty first" is the last one accepted and "thirty
    // second" is refused.
    if (ordinal && value > 31) return std::nullopt;
    return std::pair{value, j + 1 - pos};
  }
  return std::nullopt;
}

// Backtracking matcher for one rule at one start. step() handles an element, tries its
// alternatives and goes on through next(); every way to reach the end of the rule is added to
// `out`, up to a limit. The caller must set `rule` and `budget` and clear `out` before it calls
// step(0, pos). It keeps references, so tokens and items must outlive it.
struct Matcher {
  const Compiled& c;
  const std::vector<Token>& toks;
  const std::vector<std::vector<std::uint32_t>>& items_at;  // item indices by first token
  const std::vector<Item>& items;
  std::int64_t ref_year = 0;  // two-digit years are read in the century around it
  const Rule* rule = nullptr;
  std::array<Cap, 12> caps{};
  int budget = 0;
  std::vector<std::pair<std::uint32_t, std::array<Cap, 12>>>* out = nullptr;

  // Compares vocabulary numbers instead of strings. A token unknown to the rules has id -1 and so
  // matches no literal. White space matters from the second token of the literal on.
  bool lit_at(const std::vector<LitTok>& lit, std::size_t pos) const {
    if (pos + lit.size() > toks.size()) return false;
    for (std::size_t k = 0; k < lit.size(); ++k) {
      const Token& t = toks[pos + k];
      if (t.id != lit[k].id || t.kind != lit[k].kind) return false;
      if (k > 0 && lit[k].touch && t.space_before) return false;
    }
    return true;
  }

  // Nothing has to be undone when the search backs up: another alternative overwrites caps[e], and
  // each element after it writes its own capture, an empty one if left out, before a match is
  // complete.
  void next(std::size_t e, std::size_t pos, const Cap& cap) {
    caps[e] = cap;
    step(e + 1, pos);
  }

  // Tries every entry that fits and not just the longest, because one entry may be the beginning
  // of another and the rest of the rule decides which works. `cap` is a copy, so the caller's
  // capture stays as it was.
  void lex_matches(int lex, std::size_t e, std::size_t pos, Cap cap, bool as_number) {
    for (const LexEntry& entry : c.lexicons[static_cast<std::size_t>(lex)].entries) {
      if (!lit_at(entry.lit, pos)) continue;
      cap.lex = lex;
      cap.num = entry.value;
      if (as_number) cap.ndigits = 0;
      next(e, pos + entry.lit.size(), cap);
    }
  }

  // A number (or ordinal) in words: one from the word list, or two words ("twenty five", "thirty first").
  void word_number_matches(int lex, bool ordinal, std::size_t e, std::size_t pos, Cap cap) {
    // Both readings are followed: for "twenty five" the list may give 20 and leave "five" to the
    // next element, while the compound gives 25 and takes both words.
    lex_matches(lex, e, pos, cap, true);
    if (auto v = compound_number(toks, pos, ordinal)) {
      cap.num = v->first;
      cap.ndigits = 0;
      next(e, pos + v->second, cap);
    }
  }

  void slot(const Alt& alt, std::size_t e, std::size_t pos) {
    Cap cap;
    cap.set = true;
    cap.type = Alt::Slot;
    cap.slot = alt.slot;
    const Token& t = toks[pos];
    // Fills `cap` from a Num token and leaves it untouched on failure. The limit counts written
    // digits, so "0005" has four. Values above INT64_MAX are refused because captures are signed.
    auto num_token = [&](std::size_t max_digits) -> bool {
      if (t.kind != TokKind::Num || t.overflow || t.value > static_cast<std::uint64_t>(INT64_MAX)) return false;
      if (t.norm.size() > max_digits) return false;
      cap.num = static_cast<std::int64_t>(t.value);
      cap.ndigits = static_cast<int>(t.norm.size());
      cap.leading_zero = t.norm.size() > 1 && t.norm[0] == '0';
      return true;
    };
    switch (alt.slot) {
      case SlotKind::N: {
        if (num_token(SIZE_MAX)) next(e, pos + 1, cap);
        if (t.kind == TokKind::Han && t.zh >= 0) {
          std::size_t run = 0;
          while (pos + run < toks.size() && run < 12 && toks[pos + run].kind == TokKind::Han && toks[pos + run].zh >= 0)
            ++run;
          // The longest run of numerals goes first, then shorter ones, so that later elements can
          // claim the last characters. 十二 is tried as 12 and then as 10 with 二 left over; for 二三
          // the pair is no number and 2 remains. Runs are looked at for 12 characters at most.
          for (std::size_t len = run; len >= 1; --len) {
            if (auto v = parse_zh_number(std::span<const Token>(toks).subspan(pos, len))) {
              Cap zc = cap;
              zc.num = *v;
              zc.ndigits = 0;
              next(e, pos + len, zc);
            }
          }
        }
        if (t.kind == TokKind::Word) {
          word_number_matches(c.lex_nword, false, e, pos, cap);
        }
        break;
      }
      case SlotKind::D:
        if (num_token(SIZE_MAX)) next(e, pos + 1, cap);
        break;
      case SlotKind::Year:
        if (num_token(4) && cap.ndigits == 4) next(e, pos + 1, cap);
        break;
      case SlotKind::ZYear: {
        if (num_token(4)) {
          if (cap.ndigits == 4) next(e, pos + 1, cap);
          // Two digits are accepted here, but short_years_ok() later rejects them for most acts.
          // `short_year` records how they were written before `num` is replaced by the full year,
          // since 06年 can be a year while 18年 alone is a count.
          if (cap.ndigits == 2) {
            cap.short_year = cap.leading_zero ? 2 : 3;
            cap.num = expand_year(cap, ref_year);
            next(e, pos + 1, cap);
          }
          break;
        }
        auto han_digit = [&](std::size_t k) {
          return k < toks.size() && toks[k].kind == TokKind::Han && toks[k].zh >= 0 && toks[k].zh <= 9;
        };
        // Counting goes up to five so that a run longer than four digits is recognised and refused
        // instead of being cut to its first four. 二〇二五 has a run of four and gives 2025.
        std::size_t run = 0;
        while (run < 5 && han_digit(pos + run)) ++run;
        if (run == 4) {
          std::int64_t v = 0;
          for (std::size_t k = 0; k < 4; ++k) v = v * 10 + toks[pos + k].zh;
          cap.num = v;
          next(e, pos + 4, cap);
        } else if (run == 2 && toks[pos].norm != "两" && toks[pos + 1].norm != "两") {
          // "九八年", "零六年"; 两 only counts things.
          cap.num = toks[pos].zh * 10 + toks[pos + 1].zh;
          cap.ndigits = 2;
          // Two digits in sequence, like 二三, may also mean "two or three" and are marked 4, which
          // Act::Year does not accept; 九八 is marked 1 and can stand alone.
          cap.short_year = toks[pos + 1].zh == toks[pos].zh + 1 ? 4 : 1;
          cap.num = expand_year(cap, ref_year);
          cap.ndigits = 0;
          next(e, pos + 2, cap);
        }
        break;
      }
      case SlotKind::Dom:
        if (num_token(2) && cap.num >= 1 && cap.num <= 31) {
          // A suffix glued to the number belongs to the match, so "3rd" ends after "rd". Left
          // outside, the suffix would be seen as a following word by later elements and by
          // context_ok().
          if (pos + 1 < toks.size() && !toks[pos + 1].space_before && toks[pos + 1].kind == TokKind::Word &&
              (toks[pos + 1].norm == "st" || toks[pos + 1].norm == "nd" || toks[pos + 1].norm == "rd" ||
               toks[pos + 1].norm == "th")) {
            next(e, pos + 2, cap);
          } else {
            next(e, pos + 1, cap);
          }
        }
        if (t.kind == TokKind::Word) {
          word_number_matches(c.lex_ord, true, e, pos, cap);
        }
        break;
      case SlotKind::Lex:
        lex_matches(alt.lex, e, pos, cap, false);
        break;
    }
  }

  // Handles element `e` at token `pos`. Once all elements are done the match is stored with a copy
  // of the captures, as `caps` is reused by the next attempt.
  void step(std::size_t e, std::size_t pos) {
    // Limits the work for one rule at one start, since optional elements and several readings of a
    // number multiply. Matches found before the budget ran out remain in `out`.
    if (--budget < 0) return;
    if (e == rule->elems.size()) {
      if (out->size() < 16) out->emplace_back(static_cast<std::uint32_t>(pos), caps);
      return;
    }
    const Elem& elem = rule->elems[e];
    // At the end of the text no alternative can match, but optional elements may still be left out
    // below, so a rule can finish there.
    if (pos < toks.size()) {
      for (const Alt& alt : elem.alts) {
        switch (alt.type) {
          case Alt::Lit:
            if (lit_at(alt.lit, pos)) {
              Cap cap;
              cap.set = true;
              cap.type = Alt::Lit;
              next(e, pos + alt.lit.size(), cap);
            }
            break;
          case Alt::Slot:
            slot(alt, e, pos);
            break;
          case Alt::Category:
            // An item counts as one element, and matching goes on after its last token. Items
            // visible here come from earlier levels.
            for (std::uint32_t idx : items_at[pos]) {
              const Item& item = items[idx];
              if ((item.cats & alt.cat) == 0) continue;
              Cap cap;
              cap.set = true;
              cap.type = Alt::Category;
              cap.item = &item;
              next(e, item.te, cap);
            }
            break;
        }
      }
    }
    // Leaving the element out comes last, so matches that use it appear earlier in `out`.
    if (elem.optional) next(e, pos, Cap{});
  }
};

// ---- Building values ------------------------------------------------------------------------------

struct Gathered {
  std::vector<const Cap*> nums;   // {n}, {d}, {dom}
  std::vector<const Cap*> years;  // {year}, {zyear}
  std::vector<const Item*> items;
  std::vector<const Cap*> lexes;  // word-list captures
  // The first capture from the given list. Asking for a list that does not exist (-1) gives none,
  // because captures from a word list hold an index of 0 or more.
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

// Sorts the captures by kind, in the order of the pattern, so build() can ask for "the second
// number" wherever literals stand in between. The result holds pointers into `caps` and must be
// used while that array is unchanged.
Gathered gather(const std::array<Cap, 12>& caps, std::size_t n) {
  Gathered g;
  for (std::size_t i = 0; i < n; ++i) {
    const Cap& c = caps[i];
    if (!c.set) continue;
    if (c.type == Alt::Category) {
      g.items.push_back(c.item);
    } else if (c.type == Alt::Slot) {
      if (c.slot == SlotKind::Year || c.slot == SlotKind::ZYear)
        g.years.push_back(&c);
      else if (c.slot == SlotKind::Lex)
        g.lexes.push_back(&c);
      else
        g.nums.push_back(&c);
    }
  }
  return g;
}

Value single(Single s) {
  Value v;
  v.single = std::move(s);
  return v;
}

// `day` should be the first day of the period that `grain` names, since it becomes the start of
// the result and target_month() reads year and month from it.
Value fixed_date(std::int64_t day, Grain grain) {
  Single s;
  s.date = DatePart{DatePart::Fixed, day, grain, 0, 0};
  return single(std::move(s));
}

// Tests against 2000, a leap year, so February 29 passes although no year is known yet and
// February 30 does not. resolve_date() later looks for a year that has the day.
bool possible_month_day(std::int64_t m, std::int64_t d) {
  return m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(2000, static_cast<std::int32_t>(m));
}

// Applies a part of the day to a clock said without morning or evening.
ClockPart with_pod(ClockPart clock, int pod) {
  const auto pods = pod_table();
  if (pod < 0 || static_cast<std::size_t>(pod) >= pods.size()) return clock;
  const PodHours& p = pods[static_cast<std::size_t>(pod)];
  // The order of the tests matters. With small hours up to 4 and afternoon hours up to 11, 1 stays
  // 1, 9 becomes 21, and 12 becomes 24 when the part says that twelve is midnight. An hour that is
  // not ambiguous is left as it is and just gets the mark.
  if (clock.ambiguous) {
    if (clock.hour == 12 && p.twelve_midnight)
      clock.hour = 24;
    else if (clock.hour >= 1 && clock.hour <= p.small_hours_upto)
      ;  // "1 at night": an hour after midnight
    else if (clock.hour >= 1 && clock.hour <= p.pm_upto)
      clock.hour += 12;
    clock.ambiguous = false;
  }
  clock.pod = pod;
  return clock;
}

// Hours from 1 to 12 without a leading zero can be morning or evening; 0, 13 and above, and "07"
// are read on the 24-hour clock.
ClockPart hour_clock(std::int64_t hour, bool leading_zero) {
  ClockPart c;
  c.hour = static_cast<int>(hour);
  c.grain = Grain::Hour;
  c.ambiguous = hour >= 1 && hour <= 12 && !leading_zero;
  return c;
}

// Brings the morning/evening reading of one end of a range to the other ("3 to 5pm", "下午3点到5点").
void align_meridiem(Single& from, Single& to) {
  if (!from.clock || !to.clock) return;
  ClockPart& f = *from.clock;
  ClockPart& t = *to.clock;
  // Works when exactly one end is ambiguous. A named part of the day on the clear end is
  // preferred; without one the afternoon reading is tried.
  if (f.ambiguous && !t.ambiguous) {
    if (t.pod >= 0) {
      f = with_pod(f, t.pod);
    } else if (t.hour >= 12 && t.hour < 24 && f.hour < 12 && f.hour + 12 <= t.hour) {
      // "3 to 5pm": 3+12=15 is not after 17, so the start becomes 15. In "11 to 1pm", 23 would be
      // after 13, so 11 is left open.
      f.hour += 12;
      f.ambiguous = false;
    }
  } else if (t.ambiguous && !f.ambiguous) {
    if (f.pod >= 0) {
      t = with_pod(t, f.pod);
    } else if (f.hour >= 12 && t.hour < 12 && t.hour + 12 > f.hour) {
      // "2pm to 4": 16 is after 14, so the end becomes 16. In "10pm to 2", 14 is not after 22; the
      // end stays ambiguous and resolve_end() finds 2:00 on the next day.
      t.hour += 12;
      t.ambiguous = false;
    }
  }
}


// Declared ahead because Builder needs it for Act::ShiftFrom, where an open date must become a day
// before it can be moved.
std::optional<std::int64_t> resolve_date(const DatePart& d, std::int64_t anchor);

// First day of a season (0 spring, 1 summer, 2 autumn, 3 winter) in the northern hemisphere's reckoning.
std::optional<std::int64_t> season_start(std::int64_t year, int season) {
  static constexpr std::array<std::pair<int, int>, 4> kStarts = {{{3, 20}, {6, 21}, {9, 23}, {12, 21}}};
  const auto [m, d] = kStarts[static_cast<std::size_t>(season & 3)];
  return checked_day(year, m, d);
}

// The day after the season's last one, that is, the start of the following season. Winter belongs
// to the year it begins in: winter 2024 runs from 2024-12-21 up to 2025-03-20.
std::optional<std::int64_t> season_end(std::int64_t year, int season) {
  return season == 3 ? season_start(year + 1, 0) : season_start(year, season + 1);
}

// Turns the captures of a match into a value. build() has three results: a value, none (the rule
// does not apply and leaves no trace), and none with `block` set, for which extract() records a
// dead item.
struct Builder {
  const Compiled& c;
  const LocalDateTime& ref;
  // Set by build() when the text is a phrase of the row but names no valid or representable time
  // ("February 30", "last monday" before the first supported day): the caller then hides what lies inside.
  mutable bool block = false;

  // Lets a case of build() mark the phrase and leave in one statement. It does not clear the mark;
  // extract() does that before each build().
  std::optional<Value> blocked() const {
    block = true;
    return std::nullopt;
  }

  // Weekdays count from 0 for Sunday, so code that works in weeks starting on Monday converts them
  // with (wd + 6) % 7.
  std::optional<int> weekday(const Gathered& g) const {
    for (int list : {c.lex_wday, c.lex_wday_any, c.lex_zwd}) {
      if (auto v = g.lex(list)) return v;
    }
    return std::nullopt;
  }

  std::optional<int> month(const Gathered& g) const {
    if (auto v = g.lex(c.lex_month)) return v;
    return g.lex(c.lex_month_safe);
  }

  // The year and month a phrase names: a month word (with a year, or the next such month), a month
  // item ("next month", "March 2032"), or, with neither, the reference month.
  std::optional<std::pair<std::int64_t, int>> target_month(const Gathered& g) const {
    const CivilDate today = civil_from_days(ref.days);
    if (auto m = month(g)) {
      if (!g.years.empty()) return std::pair{g.years[0]->num, *m};
      // A month without a year is this year's if it is the current month or a later one. In March
      // 2025 "March" is 2025 and "February" is 2026. resolve_date() applies the same rule to
      // NextMonth, and the two must agree.
      return std::pair{*m >= today.month ? today.year : today.year + 1, *m};
    }
    if (!g.items.empty()) {
      const Single& s = g.items[0]->value.single;
      if (!s.date || s.clock || s.pod >= 0) return std::nullopt;
      const DatePart& d = *s.date;
      if (d.kind == DatePart::Fixed && d.grain == Grain::Month) {
        const CivilDate cd = civil_from_days(d.day);
        return std::pair{cd.year, cd.month};
      }
      if (d.kind == DatePart::NextMonth) return std::pair{d.a >= today.month ? today.year : today.year + 1, d.a};
      return std::nullopt;
    }
    return std::pair{today.year, today.month};
  }

  // The ordinal-th weekday (0 = Sunday) of a month; -1 the last one. None when the month has no such day.
  static std::optional<std::int64_t> nth_weekday(std::int64_t year, int month, int wd, int ordinal) {
    if (ordinal == -1) {
      auto last = checked_day(year, month, days_in_month(year, month));
      if (!last) return std::nullopt;
      // Steps back from the last day of the month to the wanted weekday. October 2025 ends on
      // Friday the 31st, so the last Monday is (5-1+7)%7 = 4 days earlier, the 27th.
      return *last - (weekday_of(*last) - wd + 7) % 7;
    }
    auto first = checked_day(year, month, 1);
    if (!first) return std::nullopt;
    // First occurrence of the weekday plus whole weeks. October 2025 begins on a Wednesday (3), so
    // the second Tuesday is 1 + (2-3+7)%7 + 7 = 14. A fifth one beyond the end of the month gives
    // none.
    const std::int64_t dom = 1 + (wd - weekday_of(*first) + 7) % 7 + 7 * (ordinal - 1);
    if (dom > days_in_month(year, month)) return std::nullopt;
    return *first + dom - 1;
  }

  // A range with a start and no end; `to` stays empty and to_entity() leaves the end out.
  static Value span_from(Single s) {
    Value v;
    v.span = true;
    v.from = std::move(s);
    return v;
  }

  // Two-digit Chinese years stand only beside a month ("98年5月") or, written as Han digits or with a
  // leading zero, alone ("九八年", "06年"); "18年" and "二三年" alone are counts of years.
  static bool short_years_ok(const RuleRow& row, const Gathered& g) {
    for (const Cap* y : g.years) {
      if (y->short_year == 0) continue;
      if (row.act == Act::MonthYear || row.act == Act::YearMonthDay) continue;
      if (row.act == Act::Year && (y->short_year == 1 || y->short_year == 2)) continue;
      return false;
    }
    return true;
  }

  // The act of the row selects how captures become a value, and row.a and row.b are parameters
  // whose meaning differs from case to case. Blocking is meant for text that is clearly the phrase
  // but names no possible time; plain none lets other readings of the same words stand.
  std::optional<Value> build(const RuleRow& row, const Gathered& g) const {
    const CivilDate today = civil_from_days(ref.days);
    if (!short_years_ok(row, g)) return std::nullopt;
    switch (row.act) {
      case Act::Now: {
        Single s;
        s.exact = ref;
        s.exact_grain = Grain::Second;
        return single(std::move(s));
      }
      case Act::DayOffset: {
        auto day = add_days(ref.days, row.a);
        if (!day) return blocked();
        return fixed_date(*day, Grain::Day);
      }
      // The result has a date and a part of the day, so it counts as a part-of-day item and a
      // clock can still be joined to it through Act::PodClock.
      case Act::DayPod: {
        auto day = add_days(ref.days, row.a);
        if (!day) return blocked();
        Value v = fixed_date(*day, Grain::Day);
        v.single.pod = row.b;
        return v;
      }
      // Stays open as NextWeekday, because at the end of a range the weekday has to be looked for
      // from the start and not from the reference.
      case Act::Weekday: {
        auto wd = weekday(g);
        if (!wd) return std::nullopt;
        Single s;
        s.date = DatePart{DatePart::NextWeekday, 0, Grain::Day, *wd, 0};
        return single(std::move(s));
      }
      case Act::WeekdayInWeek: {
        auto wd = weekday(g);
        if (!wd) return std::nullopt;
        // Weeks begin on Monday, so Sunday (0) becomes offset 6, the last day. With row.a 1 and
        // Friday (5), the day is this week's Monday plus 7 plus 4.
        auto day = add_days(monday_of(ref.days), std::int64_t{row.a} * 7 + (*wd + 6) % 7);
        if (!day) return blocked();
        return fixed_date(*day, Grain::Day);
      }
      case Act::Bucket: {
        const auto grain = static_cast<Grain>(row.a);
        // Months are added to the first of the month, so the result is the first day of a period
        // and does not depend on whether the target month has a day like today's.
        const std::int64_t first_of_month = ref.days - (today.day - 1);
        std::optional<std::int64_t> day;
        switch (grain) {
          case Grain::Week:
            day = add_days(monday_of(ref.days), std::int64_t{row.b} * 7);
            break;
          case Grain::Month:
            day = add_months(first_of_month, row.b);
            break;
          case Grain::Quarter:
            // Goes back to the first month of the current quarter and then by whole quarters. In
            // May this is -((5-1)%3) = -1, so April; with row.b -1 it is three months less,
            // January.
            day = add_months(first_of_month, -((today.month - 1) % 3) + std::int64_t{row.b} * 3);
            break;
          case Grain::Year:
            day = add_months(first_of_month, -(today.month - 1) + std::int64_t{row.b} * 12);
            break;
          default:
            return std::nullopt;
        }
        if (!day) return blocked();
        return fixed_date(*day, grain);
      }
      case Act::Weekend: {
        // Five days after Monday: a weekend is represented by its Saturday.
        auto day = add_days(monday_of(ref.days), std::int64_t{row.a} * 7 + 5);
        if (!day) return blocked();
        return fixed_date(*day, Grain::Day);
      }
      case Act::Shift: {
        // Without a captured number the distance is one unit. Multiplying by row.a sets the
        // direction, and a product too large for 64 bits blocks the phrase.
        std::int64_t n = g.num(0).value_or(1);
        std::optional<int> unit = g.lex(c.lex_unit);
        if (!unit) {
          unit = g.lex(c.lex_zunit);
          // "2025年以后" is "from 2025 on", not 2025 years later.
          if (unit == 8 && !g.nums.empty() && g.nums[0]->ndigits == 4) return std::nullopt;
        }
        if (!unit) return std::nullopt;
        if (__builtin_mul_overflow(n, std::int64_t{row.a}, &n)) return blocked();
        return shifted(n, *unit);
      }
      case Act::ShiftMinutes: {
        std::int64_t minutes = row.a;
        // Adds captured hours to the fixed minutes: two hours with row.a 30 make 2*60+30 = 150
        // minutes.
        if (row.b == 1) {
          auto hours = g.num(0);
          if (!hours) return std::nullopt;
          std::int64_t extra = 0;
          if (__builtin_mul_overflow(*hours, std::int64_t{60}, &extra) ||
              __builtin_add_overflow(minutes, extra, &minutes)) {
            return blocked();
          }
        }
        return shifted(minutes, 2);
      }
      case Act::MonthDay: {
        std::optional<std::int64_t> m, d;
        // When a month word is present, the first number is the day; otherwise the two numbers are
        // month and day in that order.
        if (auto lm = month(g)) {
          m = *lm;
          d = g.num(0);
        } else {
          m = g.num(0);
          d = g.num(1);
        }
        if (!m || !d) return std::nullopt;
        // Blocking hides "February" inside "February 30", which would otherwise be reported as the
        // month.
        if (!possible_month_day(*m, *d)) return blocked();
        Single s;
        s.date = DatePart{DatePart::NextMonthDay, 0, Grain::Day, static_cast<int>(*m), static_cast<int>(*d)};
        return single(std::move(s));
      }
      case Act::MonthDayYear: {
        auto m = month(g);
        auto d = g.num(0);
        if (!m || !d) return std::nullopt;
        std::int64_t year = 0;
        if (!g.years.empty())
          year = g.years[0]->num;
        else if (g.nums.size() > 1 && g.nums[1]->ndigits == 2)
          year = expand_year(*g.nums[1], today.year);
        else
          return std::nullopt;
        auto day = checked_day(year, *m, *d);
        if (!day) return blocked();
        return fixed_date(*day, Grain::Day);
      }
      case Act::YearMonthDay: {
        if (g.years.empty()) return std::nullopt;
        auto m = g.num(0), d = g.num(1);
        if (!m || !d) return std::nullopt;
        auto day = checked_day(g.years[0]->num, *m, *d);
        if (!day) return blocked();
        return fixed_date(*day, Grain::Day);
      }
      case Act::MonthDayYearNum: {
        auto m = g.num(0), d = g.num(1);
        if (!m || !d || g.years.empty()) return std::nullopt;
        auto day = checked_day(g.years[0]->num, *m, *d);
        // Unlike YearMonthDay, an impossible date leaves no dead item here, so shorter items
        // inside the text can still be reported.
        if (!day) return std::nullopt;
        return fixed_date(*day, Grain::Day);
      }
      case Act::MonthDayNum: {
        auto m = g.num(0), d = g.num(1);
        if (!m || !d) return std::nullopt;
        if (*m > 12 && *d <= 12) std::swap(m, d);  // "19/7": day first
        if (!possible_month_day(*m, *d)) return blocked();
        Single s;
        s.date = DatePart{DatePart::NextMonthDay, 0, Grain::Day, static_cast<int>(*m), static_cast<int>(*d)};
        return single(std::move(s));
      }
      case Act::DayOfMonth: {
        auto d = g.num(0);
        if (!d) return std::nullopt;
        if (*d < 1 || *d > 31) return blocked();
        Single s;
        s.date = DatePart{DatePart::NextDom, 0, Grain::Day, static_cast<int>(*d), 0};
        return single(std::move(s));
      }
      case Act::Month: {
        std::optional<std::int64_t> m;
        if (auto lm = month(g))
          m = *lm;
        else
          m = g.num(0);
        if (!m || *m < 1 || *m > 12) return std::nullopt;
        Single s;
        s.date = DatePart{DatePart::NextMonth, 0, Grain::Month, static_cast<int>(*m), 0};
        return single(std::move(s));
      }
      case Act::MonthYear: {
        std::optional<std::int64_t> m;
        if (auto lm = month(g))
          m = *lm;
        else
          m = g.num(0);
        if (!m || *m < 1 || *m > 12 || g.years.empty()) return std::nullopt;
        auto day = checked_day(g.years[0]->num, *m, 1);
        if (!day) return blocked();
        return fixed_date(*day, Grain::Month);
      }
      case Act::Year: {
        if (g.years.empty()) return std::nullopt;
        auto day = checked_day(g.years[0]->num, 1, 1);
        if (!day) return blocked();
        return fixed_date(*day, Grain::Year);
      }
      case Act::Quarter: {
        std::optional<std::int64_t> q = g.num(0);
        if (!q) {
          if (auto o = g.lex(c.lex_ord)) q = *o;
        }
        if (!q || *q < 1 || *q > 4) return std::nullopt;
        const std::int64_t year = g.years.empty() ? today.year : g.years[0]->num;
        // Quarter q starts in month 3(q-1)+1, so the third starts in July. Without a year the
        // reference year is used, even if that quarter has passed.
        auto day = checked_day(year, (*q - 1) * 3 + 1, 1);
        if (!day) return std::nullopt;
        return fixed_date(*day, Grain::Quarter);
      }
      case Act::ClockMeridiem: {
        auto h = g.num(0);
        if (!h) return std::nullopt;
        if (*h < 1 || *h > 12) return blocked();
        ClockPart clock;
        // The remainder makes 12 o'clock zero before row.a is added: with row.a 12, 12 gives 12
        // and 7 gives 19; with row.a 0, 12 gives midnight. The hour is then settled and
        // `ambiguous` stays false.
        clock.hour = static_cast<int>(*h % 12 + row.a);
        clock.grain = Grain::Hour;
        if (g.nums.size() > 1) {
          // "7:05 pm" (two digits), or words: "eleven thirty pm".
          const Cap& m = *g.nums[1];
          // Minutes in digits need two of them. Minutes in words have no digit count (0) and must
          // be at least ten, so "eleven thirty pm" passes and "eleven five pm" is blocked.
          if ((m.ndigits != 2 && m.ndigits != 0) || m.num > 59 || (m.ndigits == 0 && m.num < 10)) return blocked();
          clock.minute = static_cast<int>(m.num);
          clock.grain = Grain::Minute;
        }
        if (g.nums.size() > 2) {
          const Cap& sec = *g.nums[2];
          if (sec.ndigits != 2 || sec.num > 59) return blocked();
          clock.second = static_cast<int>(sec.num);
          clock.grain = Grain::Second;
        }
        Single s;
        s.clock = clock;
        return single(std::move(s));
      }
      case Act::ClockHM: {
        if (g.nums.size() < 2) return std::nullopt;
        const Cap& h = *g.nums[0];
        const Cap& m = *g.nums[1];
        // With row.b 1 both numbers must be words, the hour from 1 to 12 and the minute at least
        // 10. Other number pairs give plain none and not a blocked phrase, since two numbers in a
        // row need not be a time.
        if (row.b == 1 && (h.ndigits != 0 || m.ndigits != 0 || h.num < 1 || h.num > 12 || m.num < 10)) {
          return std::nullopt;
        }
        if (h.num > 23 || m.num > 59 || (m.ndigits != 0 && m.ndigits != 2)) return blocked();
        ClockPart clock = hour_clock(h.num, h.leading_zero);
        clock.minute = static_cast<int>(m.num);
        clock.grain = Grain::Minute;
        if (g.nums.size() > 2) {
          const Cap& sec = *g.nums[2];
          if (sec.num > 59 || (sec.ndigits != 0 && sec.ndigits != 2)) return blocked();
          clock.second = static_cast<int>(sec.num);
          clock.grain = Grain::Second;
        }
        Single s;
        s.clock = clock;
        return single(std::move(s));
      }
      case Act::ClockHour: {
        const Cap* h = g.nums.empty() ? nullptr : g.nums[0];
        if (h == nullptr) return std::nullopt;
        // 24 is let through as midnight at the end of the day; clock_on() moves it to 0:00 of the
        // next day.
        if (h->num > 24) return blocked();
        Single s;
        s.clock = hour_clock(h->num, h->leading_zero);
        return single(std::move(s));
      }
      case Act::ClockHourMinute: {
        std::optional<std::int64_t> h, m;
        const Cap* hc = nullptr;
        // row.a gives the word order. From 1 to 4 the minute comes first and the hour second, with
        // 2 forcing a morning and 3 an evening hour; 5 counts the minute in steps of five;
        // otherwise the hour comes first and the minute is row.b or, if that is negative, the
        // second number.
        if (row.a >= 1 && row.a <= 4) {
          m = g.num(0);
          if (g.nums.size() > 1) hc = g.nums[1];
          if (row.a == 4 && g.nums[0]->ndigits != 0) return std::nullopt;
          if ((row.a == 2 || row.a == 3) && (hc == nullptr || hc->num < 1 || hc->num > 12)) return std::nullopt;
        } else if (row.a == 5) {
          if (!g.nums.empty()) hc = g.nums[0];
          m = g.num(1);
          // Steps of five minutes: 1 to 11 stand for 5 to 55 minutes past the hour.
          if (!m || *m < 1 || *m > 11) return std::nullopt;
          *m *= 5;
        } else {
          if (!g.nums.empty()) hc = g.nums[0];
          m = row.b >= 0 ? std::optional<std::int64_t>(row.b) : g.num(1);
        }
        if (hc == nullptr || !m || hc->num > 23 || *m < 0 || *m > 59) return std::nullopt;
        if (row.b < 0 && g.nums.size() > 1 && g.nums[row.a >= 1 && row.a <= 4 ? 0 : 1]->ndigits > 2) return std::nullopt;
        ClockPart clock = hour_clock(hc->num, hc->leading_zero);
        if (row.a == 2 || row.a == 3) {
          clock.hour = static_cast<int>(hc->num % 12 + (row.a == 3 ? 12 : 0));
          clock.ambiguous = false;
        }
        clock.minute = static_cast<int>(*m);
        clock.grain = Grain::Minute;
        Single s;
        s.clock = clock;
        return single(std::move(s));
      }
      case Act::ClockFixed: {
        ClockPart clock;
        clock.hour = row.a;
        clock.minute = row.b;
        clock.grain = row.b == 0 ? Grain::Hour : Grain::Minute;
        Single s;
        s.clock = clock;
        return single(std::move(s));
      }
      case Act::ClockToHour: {
        auto h = g.num(0);
        if (!h || *h < 1 || *h > 12) return std::nullopt;
        ClockPart clock;
        // Minutes before the hour belong to the hour before, and before one o'clock that is
        // twelve. With row.a 15, a quarter to five is 4:45 and a quarter to one 12:45, each still
        // open between morning and evening.
        clock.hour = *h == 1 ? 12 : static_cast<int>(*h - 1);
        clock.minute = 60 - row.a;
        clock.grain = Grain::Minute;
        clock.ambiguous = true;
        Single s;
        s.clock = clock;
        return single(std::move(s));
      }
      case Act::Pod: {
        int pod = row.a;
        // A negative row.a means that the part of the day was captured from a word list; otherwise
        // the row names it directly.
        if (pod < 0) {
          auto p = g.lex(c.lex_pod);
          if (!p) p = g.lex(c.lex_zpod);
          if (!p) return std::nullopt;
          pod = *p;
        }
        Single s;
        s.pod = pod;
        return single(std::move(s));
      }
      case Act::PodClock: {
        std::optional<Single> pod_item;
        std::optional<ClockPart> clock;
        for (const Item* it : g.items) {
          if ((it->cats & kClock) != 0 && !clock)
            clock = it->value.single.clock;
          else if ((it->cats & kPod) != 0)
            pod_item = it->value.single;
        }
        // The hour may be a bare number instead of a clock item; it must then be at most 12,
        // because a part of the day has to choose between two readings of it.
        if (!clock) {
          if (g.nums.empty() || g.nums[0]->num > 12) return std::nullopt;
          clock = hour_clock(g.nums[0]->num, g.nums[0]->leading_zero);
        }
        // A clock that already carries a part of the day does not take a second one, so two parts
        // cannot both shift the hour. The date of the part-of-day item is passed on to the result.
        if (!pod_item || clock->pod >= 0) return std::nullopt;
        Single s;
        s.date = pod_item->date;
        s.clock = with_pod(*clock, pod_item->pod);
        return single(std::move(s));
      }
      case Act::DateClock: {
        const Item* date = nullptr;
        const Item* clock = nullptr;
        for (const Item* it : g.items) {
          if ((it->cats & kDate) != 0 && date == nullptr)
            date = it;
          else if ((it->cats & kClock) != 0)
            clock = it;
        }
        if (clock == nullptr) return std::nullopt;
        Single s;
        s.clock = clock->value.single.clock;
        if (date == nullptr) {
          // "Sat 9am": a weekday that is no item by itself (abbreviations that are also words).
          auto wd = weekday(g);
          if (!wd) return std::nullopt;
          s.date = DatePart{DatePart::NextWeekday, 0, Grain::Day, *wd, 0};
          return single(std::move(s));
        }
        // A clock cannot be placed on a month or a year, so such a pair is no time.
        if (!date->value.single.date->day_like()) return std::nullopt;
        s.date = date->value.single.date;
        return single(std::move(s));
      }
      case Act::DatePod: {
        const Item* date = nullptr;
        const Item* pod = nullptr;
        for (const Item* it : g.items) {
          // The part of the day must have no date of its own, since the result takes its date from
          // the other item.
          if ((it->cats & kDate) != 0 && date == nullptr)
            date = it;
          else if ((it->cats & kPod) != 0 && !it->value.single.date)
            pod = it;
        }
        if (date == nullptr || pod == nullptr || !date->value.single.date->day_like()) return std::nullopt;
        Single s;
        s.date = date->value.single.date;
        s.pod = pod->value.single.pod;
        return single(std::move(s));
      }
      case Act::DateMonthDay: {
        if (g.items.empty()) return std::nullopt;
        const auto& date = g.items[0]->value.single.date;
        if (!date || date->kind != DatePart::Fixed) return std::nullopt;
        const CivilDate base = civil_from_days(date->day);
        std::optional<std::int64_t> day;
        // Narrows a known period: a year item with the numbers 5 and 3 gives 3 May of that year,
        // with 5 alone the month of May, and a month item with one number a day of that month.
        // Days that do not exist block the phrase.
        if (date->grain == Grain::Year && !g.nums.empty()) {
          const std::int64_t m = g.nums[0]->num;
          if (g.nums.size() > 1) return fixed_or_none(checked_day(base.year, m, g.nums[1]->num), Grain::Day);
          return fixed_or_none(checked_day(base.year, m, 1), Grain::Month);
        }
        if (date->grain == Grain::Month && g.nums.size() == 1) {
          return fixed_or_none(checked_day(base.year, base.month, g.nums[0]->num), Grain::Day);
        }
        return std::nullopt;
      }
      case Act::Span: {
        if (g.items.size() != 2) return std::nullopt;
        Value v;
        v.span = true;
        v.from = g.items[0]->value.single;
        v.to = g.items[1]->value.single;
        // Done while both ends are at hand, so that a morning or evening said at one end settles
        // the other before either is resolved.
        align_meridiem(*v.from, *v.to);
        return v;
      }
      case Act::SpanHourClock: {
        // A bare number is accepted as the start only if it can be an hour from 1 to 12; it then
        // gets its reading from the end, as in "3 to 5pm".
        if (g.items.size() != 1 || g.nums.empty() || g.nums[0]->num > 12 || g.nums[0]->num < 1) return std::nullopt;
        Value v;
        v.span = true;
        Single from;
        from.clock = hour_clock(g.nums[0]->num, g.nums[0]->leading_zero);
        v.from = std::move(from);
        v.to = g.items[0]->value.single;
        align_meridiem(*v.from, *v.to);
        return v;
      }
      case Act::SpanFrom:
      case Act::SpanTo: {
        if (g.items.size() != 1) return std::nullopt;
        Value v;
        v.span = true;
        (row.act == Act::SpanFrom ? v.from : v.to) = g.items[0]->value.single;
        return v;
      }
      case Act::DateSpan: {
        const Item* date = nullptr;
        const Item* span = nullptr;
        for (const Item* it : g.items) {
          if ((it->cats & kDate) != 0)
            date = it;
          else if ((it->cats & kSpan) != 0)
            span = it;
        }
        if (date == nullptr || span == nullptr || !date->value.single.date->day_like()) return std::nullopt;
        Value v = span->value;
        bool applied = false;
        // The date goes to each end that has neither a date nor an exact time. If no end could
        // take it, the range already had its days and the combination is refused.
        for (auto* end : {&v.from, &v.to}) {
          if (*end && !(*end)->date && !(*end)->exact) {
            (*end)->date = date->value.single.date;
            applied = true;
          }
        }
        if (!applied) return std::nullopt;
        return v;
      }
      case Act::WeekdayDate: {
        auto wd = weekday(g);
        if (!wd || g.items.empty()) return std::nullopt;
        const Single& base = g.items[0]->value.single;
        if (!base.date || base.clock || base.pod >= 0 || base.exact) return std::nullopt;
        const DatePart& d = *base.date;
        // The week item's day is its Monday, so a weekday beside it picks one day of that week.
        if (d.kind == DatePart::Fixed && d.grain == Grain::Week) {
          auto day = add_days(d.day, (*wd + 6) % 7);
          if (!day) return blocked();
          return fixed_date(*day, Grain::Day);
        }
        if (!d.day_like() || d.kind == DatePart::NextWeekday) return std::nullopt;
        Single s = base;
        // For dates without a year or month the weekday is kept as a hint with which
        // resolve_date() may prefer the last occurrence. A fixed date ignores it: the date wins.
        if (d.kind == DatePart::NextMonthDay || d.kind == DatePart::NextDom) s.date->wd = *wd;
        return single(std::move(s));
      }
      case Act::NthWeekday: {
        // Saturday, used when row.a is 1 and the rule has no weekday to capture. A row.b other
        // than 0 asks for the last such day of the month.
        int wd = 6;
        if (row.a != 1) {
          auto w = weekday(g);
          if (!w) return std::nullopt;
          wd = *w;
        }
        int ordinal = -1;
        if (row.b == 0) {
          auto n = g.num(0);
          if (!n || *n < 1 || *n > 5) return std::nullopt;
          ordinal = static_cast<int>(*n);
        }
        auto ym = target_month(g);
        if (!ym) return std::nullopt;
        auto day = nth_weekday(ym->first, ym->second, wd, ordinal);
        if (!day) return blocked();
        return fixed_date(*day, Grain::Day);
      }
      case Act::MonthEdge: {
        std::optional<std::int64_t> day;
        auto edge_of_month = [&](std::int64_t y, std::int64_t m) {
          return row.a == 0 ? checked_day(y, m, 1) : checked_day(y, m, days_in_month(y, static_cast<std::int32_t>(m)));
        };
        auto edge_of_year = [&](std::int64_t y) { return row.a == 0 ? checked_day(y, 1, 1) : checked_day(y, 12, 31); };
        auto edge_of_week = [&](std::int64_t monday) { return add_days(monday, row.a == 0 ? 0 : 6); };
        // row.b selects the current month (1), year (2) or week (3); otherwise the period comes
        // from an item or a month word. row.a 0 asks for its first day, any other value for its
        // last.
        if (row.b == 1) {
          day = edge_of_month(today.year, today.month);
        } else if (row.b == 2) {
          day = edge_of_year(today.year);
        } else if (row.b == 3) {
          day = edge_of_week(monday_of(ref.days));
        } else if (!g.items.empty()) {
          const auto& d = g.items[0]->value.single.date;
          if (!d || g.items[0]->value.single.clock || g.items[0]->value.single.pod >= 0) return std::nullopt;
          if (d->kind == DatePart::Fixed && d->grain == Grain::Year) {
            day = edge_of_year(civil_from_days(d->day).year);
          } else if (d->kind == DatePart::Fixed && d->grain == Grain::Week) {
            day = edge_of_week(d->day);
          } else {
            auto ym = target_month(g);
            if (!ym) return std::nullopt;
            day = edge_of_month(ym->first, ym->second);
          }
        } else {
          auto ym = target_month(g);
          if (!ym) return std::nullopt;
          day = edge_of_month(ym->first, ym->second);
        }
        if (!day) return blocked();
        return fixed_date(*day, Grain::Day);
      }
      case Act::ShiftFrom: {
        const std::int64_t n = g.num(0).value_or(1);
        auto unit = g.lex(c.lex_unit);
        if (!unit) unit = g.lex(c.lex_zunit);
        // The limit on n keeps the products below, such as k * 14, far from 64-bit overflow.
        if (!unit || g.items.empty() || n > 100000) return std::nullopt;
        const Single& base = g.items[0]->value.single;
        const auto& d = base.date;
        if (!d || base.clock || base.pod >= 0 || base.exact || !d->day_like()) return std::nullopt;
        // "2 weeks from monday": a weekday or a date without a year is its next occurrence.
        const auto from = resolve_date(*d, ref.days);
        if (!from) return blocked();
        const std::int64_t k = n * row.a;
        std::optional<std::int64_t> day;
        // Unit numbers are those of shifted(): 4 day, 5 week, 9 two weeks, 6 month, 8 year. Units
        // shorter than a day do not apply, as the base is a whole day.
        switch (*unit) {
          case 4:
            day = add_days(*from, k);
            break;
          case 5:
            day = add_days(*from, k * 7);
            break;
          case 9:
            day = add_days(*from, k * 14);
            break;
          case 6:
            day = add_months(*from, k);
            break;
          case 8:
            day = add_months(*from, k * 12);
            break;
          default:
            return std::nullopt;
        }
        if (!day) return blocked();
        return fixed_date(*day, Grain::Day);
      }
      case Act::ShiftDecimal: {
        if (g.nums.size() < 2) return std::nullopt;
        auto unit = g.lex(c.lex_unit);
        if (!unit) unit = g.lex(c.lex_zunit);
        const Cap& whole = *g.nums[0];
        const Cap& frac = *g.nums[1];
        if (!unit || frac.ndigits < 1 || frac.ndigits > 3 || whole.num > 1000000) return std::nullopt;
        std::int64_t per = 0;
        switch (*unit) {
          case 1:
            per = 1;
            break;
          case 2:
            per = 60;
            break;
          case 3:
            per = 3600;
            break;
          case 4:
            per = 86400;
            break;
          case 5:
            per = 7 * 86400;
            break;
          default:
            return std::nullopt;
        }
        std::int64_t scale = 1;
        for (int k = 0; k < frac.ndigits; ++k) scale *= 10;
        // The digits after the point are a whole number over a power of ten. "1.5 hours" is 1*3600
        // + 5*3600/10 = 5400 seconds, and "2.05" has two digits, so 5 is divided by 100.
        // Multiplying first avoids losing the fraction, and the limits above keep the products in
        // range.
        const std::int64_t secs = (whole.num * per + frac.num * per / scale) * row.a;
        auto t = add_seconds(ref, secs);
        if (!t) return blocked();
        Single s;
        s.exact = *t;
        s.exact_grain = *unit == 1 ? Grain::Second : Grain::Minute;
        // Days and weeks are given as a day, while shorter units keep the time. The shift is still
        // made in seconds, so one and a half days may land on the first or second day after,
        // depending on the reference time.
        if (*unit >= 4) return fixed_date(t->days, Grain::Day);
        return single(std::move(s));
      }
      case Act::ShiftBy:
        return shifted(row.a, row.b);
      case Act::ShiftMonths: {
        std::int64_t months = row.a;
        if (row.b == 1) {
          auto years = g.num(0);
          if (!years || *years > 100000) return std::nullopt;
          // Years are added with the sign of row.a: 6 with two years makes 30 months ahead, and -6
          // makes 30 months back.
          months += (row.a < 0 ? -12 : 12) * *years;
        }
        auto day = add_months(ref.days, months);
        if (!day) return blocked();
        return fixed_date(*day, Grain::Day);
      }
      case Act::Within:
      case Act::Past:
      case Act::NextN: {
        std::int64_t n = g.num(0).value_or(1);
        auto unit = g.lex(c.lex_unit);
        if (!unit) unit = g.lex(c.lex_zunit);
        if (!unit && row.act == Act::Within) unit = 2;  // "半小时内"
        if (!unit || n < 1) return std::nullopt;
        // The three acts give ranges with just a start. Within begins now or today, Past begins n
        // units ago, and NextN begins with the next whole unit.
        if (row.act == Act::Within) {
          if (*unit <= 3) {
            Single s;
            s.exact = LocalDateTime{ref.days, ref.secs, 0};
            s.exact_grain = *unit == 1 ? Grain::Second : Grain::Minute;
            return span_from(std::move(s));
          }
          return span_from(fixed_date(ref.days, Grain::Day).single);
        }
        if (row.act == Act::Past) {
          auto v = shifted(-n, *unit);
          if (!v) return std::nullopt;
          return span_from(std::move(v->single));
        }
        std::optional<std::int64_t> day;
        const std::int64_t first_of_month = ref.days - (today.day - 1);
        // Starts with the unit after the current one: tomorrow, next Monday, the first of next
        // month or the first of January. Seconds, minutes and hours start at the reference itself.
        switch (*unit) {
          case 1:
          case 2:
          case 3: {
            Single s;
            s.exact = ref;
            s.exact_grain = *unit == 1 ? Grain::Second : Grain::Minute;
            return span_from(std::move(s));
          }
          case 4:
            day = add_days(ref.days, 1);
            break;
          case 5:
            day = add_days(monday_of(ref.days), 7);
            break;
          case 6:
            day = add_months(first_of_month, 1);
            break;
          case 8:
            day = checked_day(today.year + 1, 1, 1);
            break;
          default:
            return std::nullopt;
        }
        if (!day) return blocked();
        return span_from(fixed_date(*day, Grain::Day).single);
      }
      case Act::NumDate: {
        if (g.nums.size() < 3) return std::nullopt;
        const Cap& x = *g.nums[0];
        const Cap& y = *g.nums[1];
        const Cap& z = *g.nums[2];
        if (y.ndigits > 2 || x.ndigits == 3 || z.ndigits == 3 || x.ndigits > 4 || z.ndigits > 4) return std::nullopt;
        std::int64_t year = 0, m = 0, d = 0;
        // Dotted numbers are dates only with a four-digit year ("19.07.2030", "2030.07.19"); else versions.
        if (row.b == 1 && x.ndigits != 4 && z.ndigits != 4) return std::nullopt;
        // Position of the year: four digits in front, or a first number above 31, put it first;
        // otherwise it comes last.
        if (x.ndigits == 4) {
          if (z.ndigits > 2) return std::nullopt;
          year = x.num, m = y.num, d = z.num;
        } else if (x.num > 31) {
          if (z.ndigits > 2) return std::nullopt;
          year = expand_year(x, today.year), m = y.num, d = z.num;
        } else {
          year = expand_year(z, today.year);
          // With slashes the month comes first unless the first number cannot be one: 4/5/31 is
          // April 5, 19/7/2030 is July 19. Dotted dates put the day first when the second number
          // can be a month, so 03.04.2030 is 3 April.
          const bool day_first = row.b == 1 ? x.num <= 31 && y.num <= 12 : x.num > 12;
          m = day_first ? y.num : x.num;
          d = day_first ? x.num : y.num;
        }
        auto day = checked_day(year, m, d);
        if (!day) return blocked();
        return fixed_date(*day, Grain::Day);
      }
      case Act::YearRange: {
        // A second year smaller than the first is no range of years. The result keeps the first
        // year as its start.
        if (g.years.size() < 2 || g.years[1]->num < g.years[0]->num) return std::nullopt;
        auto day = checked_day(g.years[0]->num, 1, 1);
        if (!day) return blocked();
        Value v = fixed_date(*day, Grain::Year);
        return span_from(std::move(v.single));
      }
      case Act::MonthRange: {
        auto m = month(g);
        if (!m) return std::nullopt;
        Single s;
        s.date = DatePart{DatePart::NextMonth, 0, Grain::Month, *m, 0};
        return span_from(std::move(s));
      }
      case Act::ClockBefore: {
        if (g.nums.empty()) return std::nullopt;
        const Cap* hour = nullptr;
        std::int64_t minutes = row.a;
        if (minutes > 0) {
          hour = g.nums[0];
        } else {
          if (g.nums.size() < 2) return std::nullopt;
          // row.b 1 means that the hour was said before the minutes; otherwise the minutes come
          // first, as in "ten to five".
          hour = g.nums[row.b == 1 ? 0 : 1];
          minutes = g.nums[row.b == 1 ? 1 : 0]->num;
        }
        if (hour->num < 1 || hour->num > 12 || minutes < 1 || minutes > 30) return std::nullopt;
        // "ten to five" in words only, in steps of five minutes: "9 to 5" and "nine to five" are ranges.
        if (row.lang == RuleLang::En && (hour->ndigits != 0 || g.nums[0]->ndigits != 0 || minutes % 5 != 0)) {
          return std::nullopt;
        }
        // "ten to five" is hour 4 and minute 60-10 = 50; before one o'clock the hour is 12.
        // Passing no leading zero keeps the result open between morning and evening.
        ClockPart clock = hour_clock(hour->num == 1 ? 12 : hour->num - 1, false);
        clock.minute = static_cast<int>(60 - minutes);
        clock.grain = Grain::Minute;
        Single s;
        s.clock = clock;
        return single(std::move(s));
      }
      case Act::Zoned: {
        auto offset = g.lex(c.lex_tz);
        if (!offset || g.items.empty()) return std::nullopt;
        Single s = g.items[0]->value.single;
        // A zone applies to a clock time that has none yet. An exact time is already tied to the
        // reference and cannot be read in another zone.
        if (!s.clock || s.exact || s.offset_minutes) return std::nullopt;
        s.offset_minutes = *offset;
        return single(std::move(s));
      }
      case Act::WeekOf: {
        if (g.items.empty()) return std::nullopt;
        const Single& base = g.items[0]->value.single;
        if (!base.date || base.clock || base.pod >= 0 || !base.date->day_like()) return std::nullopt;
        Single s = base;
        s.week_of = true;
        return single(std::move(s));
      }
      case Act::HalfYear: {
        std::int64_t year = today.year;
        if (!g.items.empty()) {
          const auto& d = g.items[0]->value.single.date;
          if (!d || d->kind != DatePart::Fixed || d->grain != Grain::Year) return std::nullopt;
          year = civil_from_days(d->day).year;
        }
        auto day = checked_day(year, row.a, 1);
        if (!day) return blocked();
        return fixed_date(*day, Grain::Month);
      }
      case Act::Season: {
        auto season = g.lex(c.lex_season);
        if (!season) season = g.lex(c.lex_zseason);
        if (!season) return std::nullopt;
        std::optional<std::int64_t> year;
        auto starts_in = [&](std::int64_t y) { return season_start(y, *season); };
        auto under_way = [&]() -> std::optional<std::int64_t> {
          // Begins with last year because winter crosses the new year: on 2025-02-10 the winter
          // that started on 2024-12-21 is under way.
          for (std::int64_t y = today.year - 1; y <= today.year; ++y) {
            auto b = starts_in(y), e = season_end(y, *season);
            if (b && e && *b <= ref.days && ref.days < *e) return y;
          }
          return std::nullopt;
        };
        // row.a picks the occurrence: 0 the one under way or else this year's, 1 the next to
        // start, 2 the one under way or else the next, -1 the last that has ended. Any other value
        // takes the year from the text.
        switch (row.a) {
          case 0:
            year = under_way();
            if (!year) year = today.year;
            break;
          case 1:
          case 2:
            if (row.a == 2) year = under_way();
            for (std::int64_t y = today.year - 1; !year && y <= today.year + 1; ++y) {
              if (auto b = starts_in(y); b && *b > ref.days) year = y;
            }
            break;
          case -1:
            for (std::int64_t y = today.year; !year && y >= today.year - 2; --y) {
              if (auto e = season_end(y, *season); e && *e <= ref.days) year = y;
            }
            break;
          default:
            if (!g.years.empty()) {
              year = g.years[0]->num;
            } else if (!g.items.empty()) {
              const Single& it = g.items[0]->value.single;
              if (!it.date || it.clock || it.pod >= 0 || it.date->kind != DatePart::Fixed ||
                  it.date->grain != Grain::Year) {
                return std::nullopt;
              }
              year = civil_from_days(it.date->day).year;
            }
            break;
        }
        if (!year) return blocked();
        auto b = starts_in(*year), e = season_end(*year, *season);
        if (!b || !e) return blocked();
        Value v;
        v.span = true;
        v.from = fixed_date(*b, Grain::Day).single;
        v.to = fixed_date(*e, Grain::Day).single;
        return v;
      }
      case Act::MonthPart: {
        auto ym = target_month(g);
        if (!ym) return std::nullopt;
        return fixed_or_none(checked_day(ym->first, ym->second, row.a), Grain::Day);
      }
      case Act::MonthRel: {
        auto m = month(g);
        if (!m) return std::nullopt;
        std::int64_t year = today.year;
        // The current month does not count as its own last or next one. In March 2025, last March
        // is 2024 and last February 2025; next March is 2026 and next April 2025.
        if (row.a < 0 && *m >= today.month) --year;
        if (row.a > 0 && *m <= today.month) ++year;
        return fixed_or_none(checked_day(year, *m, 1), Grain::Month);
      }
      case Act::ShiftCompound: {
        if (g.nums.size() < 2) return std::nullopt;
        std::vector<int> units;
        for (const Cap* l : g.lexes) {
          if (l->lex == c.lex_unit || l->lex == c.lex_zunit) units.push_back(static_cast<int>(l->num));
        }
        if (units.size() != 2) return std::nullopt;
        // Coarser unit first: "2 hours and 15 minutes", not "5 minutes and 2 hours".
        auto rank = [](int u) { return u == 9 ? 5 : u == 7 ? 6 : u; };
        if (rank(units[0]) <= rank(units[1])) return std::nullopt;
        std::int64_t months = 0, days = 0, seconds = 0;
        for (std::size_t i = 0; i < 2; ++i) {
          const std::int64_t n = g.nums[i]->num;
          if (n > 100000) return std::nullopt;
          switch (units[i]) {
            case 1: seconds += n; break;
            case 2: seconds += n * 60; break;
            case 3: seconds += n * 3600; break;
            case 4: days += n; break;
            case 5: days += n * 7; break;
            case 9: days += n * 14; break;
            case 6: months += n; break;
            case 7: months += n * 3; break;
            case 8: months += n * 12; break;
            default: return std::nullopt;
          }
        }
        // Months are applied first, then days, then seconds. The order changes the result, because
        // months differ in length.
        auto day = add_months(ref.days, months * row.a);
        if (day) day = add_days(*day, days * row.a);
        if (!day) return blocked();
        if (seconds == 0) return fixed_date(*day, Grain::Day);
        auto t = add_seconds(LocalDateTime{*day, ref.secs, 0}, seconds * row.a);
        if (!t) return blocked();
        Single s;
        s.exact = *t;
        s.exact_grain = units[1] == 1 ? Grain::Second : Grain::Minute;
        return single(std::move(s));
      }
      case Act::SameTime: {
        // With months in row.b the result is a whole day. Otherwise it is the reference time of
        // day, cut to the minute, on another day.
        if (row.b != 0) return fixed_or_none(add_months(ref.days, row.b), Grain::Day);
        auto day = add_days(ref.days, row.a);
        if (!day) return blocked();
        Single s;
        s.exact = LocalDateTime{*day, ref.secs / 60 * 60, 0};
        s.exact_grain = Grain::Minute;
        return single(std::move(s));
      }
      case Act::Holiday: {
        // A holiday's name used for a thing ("Christmas tree"), or an occurrence outside the supported
        // range ("last Christmas" in year 1): an item that resolves to nothing and so hides the name
        // inside it, which would otherwise be read in the other direction.
        if (row.a < 0 || g.lexes.empty()) return single(Single{});
        const std::int64_t year = g.years.empty() ? row.b : g.years[0]->num;
        const auto day = holiday_day(static_cast<Holiday>(g.lexes[0]->num), static_cast<HolidayWhen>(row.a),
                                     ref.days, year);
        // An empty Single resolves to nothing, yet the item still covers its text in extract(), so
        // the words inside are not reported either.
        if (!day) return single(Single{});
        return fixed_date(*day, Grain::Day);
      }
    }
    return std::nullopt;
  }

  std::optional<Value> fixed_or_none(std::optional<std::int64_t> day, Grain grain) const {
    if (!day) return blocked();
    return fixed_date(*day, grain);
  }

  // The reference moved by `n` units (values of the "unit" word lists).
  std::optional<Value> shifted(std::int64_t n, int unit) const {
    // Shared by the three helpers below, of which one runs per call. A product that does not fit,
    // or a day out of range, blocks the phrase.
    std::int64_t scaled = 0;
    auto by_seconds = [&](std::int64_t per, Grain grain) -> std::optional<Value> {
      if (__builtin_mul_overflow(n, per, &scaled)) return blocked();
      auto t = add_seconds(ref, scaled);
      if (!t) return blocked();
      Single s;
      s.exact = *t;
      s.exact_grain = grain;
      return single(std::move(s));
    };
    auto by_days = [&](std::int64_t per) -> std::optional<Value> {
      if (__builtin_mul_overflow(n, per, &scaled)) return blocked();
      auto day = add_days(ref.days, scaled);
      if (!day) return blocked();
      return fixed_date(*day, Grain::Day);
    };
    auto by_months = [&](std::int64_t per) -> std::optional<Value> {
      if (__builtin_mul_overflow(n, per, &scaled)) return blocked();
      auto day = add_months(ref.days, scaled);
      if (!day) return blocked();
      return fixed_date(*day, Grain::Day);
    };
    switch (unit) {
      case 1:
        return by_seconds(1, Grain::Second);
      case 2:
        return by_seconds(60, Grain::Minute);
      case 3:
        // An hour is reported at minute grain, because two hours from 14:37 is 16:37 and not some
        // time in that hour.
        return by_seconds(3600, Grain::Minute);
      case 4:
        return by_days(1);
      case 5:
        return by_days(7);
      case 9:
        return by_days(14);
      case 6:
        return by_months(1);
      case 7:
        return by_months(3);
      case 8:
        return by_months(12);
      default:
        return std::nullopt;
    }
  }
};

// ---- Resolution -----------------------------------------------------------------------------------

struct Resolved {
  LocalDateTime start;
  Grain grain = Grain::None;
  std::optional<LocalDateTime> end;  // parts of the day: where the part ends
};

std::optional<std::int64_t> resolve_date(const DatePart& d, std::int64_t anchor) {
  const CivilDate a = civil_from_days(anchor);
  switch (d.kind) {
    case DatePart::Fixed:
      return d.day;
    case DatePart::NextWeekday: {
      int delta = (d.a - weekday_of(anchor) + 7) % 7;
      // A weekday said on that same weekday means the one a week later: "monday" on a Monday is
      // seven days ahead.
      if (delta == 0) delta = 7;
      return add_days(anchor, delta);
    }
    case DatePart::NextMonthDay:
      // Up to eight years are searched because February 29 can be that far away: after the one in
      // 2096 the next is in 2104, as 2100 is no leap year. The anchor's own day counts as a hit.
      for (std::int64_t y = a.year; y <= a.year + 8; ++y) {
        auto day = checked_day(y, d.a, d.b);
        if (!day || *day < anchor) continue;
        // "Friday, Mar 7": when the weekday said disagrees with the next such date but agrees with the
        // last one, the last one is meant; when neither agrees, the date wins.
        if (d.wd >= 0 && weekday_of(*day) != d.wd) {
          for (std::int64_t back = y - 1; back >= y - 8; --back) {
            auto prev = checked_day(back, d.a, d.b);
            if (prev && *prev < anchor) {
              if (weekday_of(*prev) == d.wd) return prev;
              break;
            }
          }
        }
        return day;
      }
      return std::nullopt;
    case DatePart::NextMonth:
      return checked_day(d.a >= a.month ? a.year : a.year + 1, d.a, 1);
    case DatePart::NextDom:
      for (std::int64_t k = 0; k <= 12; ++k) {
        // Counts months from year 0 so that steps across a new year need no special case. Months
        // without the day are passed over: on 10 April the 31st is 31 May.
        const std::int64_t index = a.year * 12 + (a.month - 1) + k;
        auto day = checked_day(index / 12, index % 12 + 1, d.a);
        if (!day || *day < anchor) continue;
        if (d.wd >= 0 && weekday_of(*day) != d.wd) {
          for (std::int64_t back = index - 1; back >= index - 12; --back) {
            auto prev = checked_day(back / 12, back % 12 + 1, d.a);
            if (prev && *prev < anchor) {
              if (weekday_of(*prev) == d.wd) return prev;
              break;
            }
          }
        }
        return day;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

Grain date_grain(const DatePart& d) {
  if (d.kind == DatePart::Fixed) return d.grain;
  return d.kind == DatePart::NextMonth ? Grain::Month : Grain::Day;
}

// Puts an hour on a day, where 24 and above run into the following day: hour 26 is 2:00 of the
// next one. None when the day leaves the supported range.
std::optional<LocalDateTime> clock_on(std::int64_t day, int hour, const ClockPart& c) {
  if (hour >= 24) {
    auto next = add_days(day, 1);
    if (!next) return std::nullopt;
    day = *next;
    hour -= 24;
  }
  if (!day_in_range(day)) return std::nullopt;
  return LocalDateTime{day, hour * 3600 + c.minute * 60 + c.second, 0};
}

LocalDateTime truncate_to(const LocalDateTime& t, Grain grain) {
  const std::int32_t unit = grain == Grain::Hour ? 3600 : grain == Grain::Minute ? 60 : 1;
  return LocalDateTime{t.days, t.secs / unit * unit, 0};
}

// The first time at or after `anchor` (compared at the clock's grain) with the clock's reading, on the
// anchor's day or the next; an ambiguous hour may be either its morning or its evening reading.
std::optional<LocalDateTime> next_clock(const ClockPart& c, const LocalDateTime& anchor) {
  // The anchor is cut to the clock's grain, so at 15:20 "3pm" is still today's 15:00, while
  // "3:10pm" is tomorrow's.
  const LocalDateTime floor = truncate_to(anchor, c.grain);
  std::array<int, 2> hours = {c.hour, c.hour};
  // The remainder maps 12 to 0 and 12, and any other hour to itself and twelve hours later. The
  // readings are in ascending order, so the first that fits is the earliest.
  if (c.ambiguous) hours = {c.hour % 12, c.hour % 12 + 12};
  for (std::int64_t offset = 0; offset <= 1; ++offset) {
    for (int h : hours) {
      auto t = clock_on(anchor.days + offset, h, c);
      if (t && *t >= floor) return t;
    }
  }
  return std::nullopt;
}

std::optional<LocalDateTime> clock_on_date(const ClockPart& c, std::int64_t day, const LocalDateTime& anchor) {
  if (!c.ambiguous) return clock_on(day, c.hour, c);
  // On the anchor's own day the first reading not yet past is taken. If both are past, the later
  // one is used, because the day was named and must not change.
  if (day == anchor.days) {
    const LocalDateTime floor = truncate_to(anchor, c.grain);
    for (int h : {c.hour % 12, c.hour % 12 + 12}) {
      auto t = clock_on(day, h, c);
      if (t && *t >= floor) return t;
    }
    return clock_on(day, c.hour % 12 + 12, c);
  }
  // Another day: 1 to 6 o'clock are read as afternoon or evening hours, 7 to 12 as said.
  const int h = c.hour >= 1 && c.hour <= 6 ? c.hour + 12 : c.hour;
  return clock_on(day, h, c);
}

// Gives a part of the day as a start and an end, both on full hours. An end at or beyond hour 24
// falls on the next day through clock_on(). An unknown index gives none.
std::optional<Resolved> pod_on(int pod, std::int64_t day) {
  const auto pods = pod_table();
  if (pod < 0 || static_cast<std::size_t>(pod) >= pods.size()) return std::nullopt;
  ClockPart c;
  auto start = clock_on(day, pods[static_cast<std::size_t>(pod)].from, c);
  auto end = clock_on(day, pods[static_cast<std::size_t>(pod)].to, c);
  if (!start || !end) return std::nullopt;
  return Resolved{*start, Grain::Hour, end};
}

// Turns a moment into a time relative to `anchor`, which is the reference or, for the end of a
// range, its start. The tests run from most to least specific, and a date excludes the branches
// for a clock or part of the day alone.
std::optional<Resolved> resolve_single(const Single& s, const LocalDateTime& anchor) {
  if (s.exact) return Resolved{*s.exact, s.exact_grain, std::nullopt};
  if (s.date) {
    auto day = resolve_date(*s.date, anchor.days);
    if (!day || !day_in_range(*day)) return std::nullopt;
    if (s.clock) {
      auto t = clock_on_date(*s.clock, *day, anchor);
      if (!t) return std::nullopt;
      return Resolved{*t, s.clock->grain, std::nullopt};
    }
    if (s.pod >= 0) return pod_on(s.pod, *day);
    if (s.week_of) return Resolved{LocalDateTime{monday_of(*day), 0, 0}, Grain::Week, std::nullopt};
    return Resolved{LocalDateTime{*day, 0, 0}, date_grain(*s.date), std::nullopt};
  }
  if (s.clock) {
    auto t = next_clock(*s.clock, anchor);
    if (!t) return std::nullopt;
    return Resolved{*t, s.clock->grain, std::nullopt};
  }
  if (s.pod >= 0) return pod_on(s.pod, anchor.days);
  return std::nullopt;
}

// The end of a range, read from its start: a clock alone is the first such time at or after the start,
// a weekday or a date without a year the first on or after the start's day.
std::optional<Resolved> resolve_end(const Single& s, const Resolved& start) {
  if (!s.exact && !s.date && s.clock) {
    // Reading from the start lets a range cross midnight: with a start at 22:00, an end of 2
    // becomes 2:00 on the next day.
    auto t = next_clock(*s.clock, start.start);
    if (!t) return std::nullopt;
    return Resolved{*t, s.clock->grain, std::nullopt};
  }
  if (!s.exact && !s.date && s.pod >= 0) return pod_on(s.pod, start.start.days);
  return resolve_single(s, start.start);
}

// Last step: resolves a value into the public result. A single part of the day turns into an
// interval here, since it has a start and an end. None means that some part could not be resolved,
// and the item is then not reported.
std::optional<Entity> to_entity(const Value& v, const LocalDateTime& ref, std::int32_t ref_offset) {
  Entity e;
  if (!v.span) {
    if (v.single.offset_minutes) {
      // A zone named in the text: resolve against the reference instant's wall-clock time in that zone.
      const std::int32_t offset = *v.single.offset_minutes * 60;
      // Moves the reference to the wall clock of the named zone, so that "today" and the next 9
      // o'clock are meant there. With a reference of 12:00 at offset 0 and a zone eight hours
      // ahead, the anchor is 20:00.
      auto anchor = add_seconds(ref, std::int64_t{offset} - ref_offset);
      if (!anchor) return std::nullopt;
      auto r = resolve_single(v.single, *anchor);
      if (!r) return std::nullopt;
      e.point = Point{r->start, r->grain, offset};
      return e;
    }
    auto r = resolve_single(v.single, ref);
    if (!r) return std::nullopt;
    if (r->end) {
      e.is_interval = true;
      e.from = Point{r->start, r->grain, std::nullopt};
      e.to = Point{*r->end, r->grain, std::nullopt};
    } else {
      e.point = Point{r->start, r->grain, std::nullopt};
    }
    return e;
  }
  e.is_interval = true;
  std::optional<Resolved> from;
  // The start has no day of its own. When the end does have one, the normal order is reversed: the
  // end is resolved first and lends its day to the start.
  const bool from_floats = v.from && !v.from->exact && !v.from->date;
  if (from_floats && v.to && (v.to->exact || v.to->date)) {
    // "2pm-3pm tomorrow": the end names the day, and the start lies on it.
    auto to = resolve_single(*v.to, ref);
    if (!to) return std::nullopt;
    Single start = *v.from;
    start.date = DatePart{DatePart::Fixed, to->start.days, Grain::Day, 0, 0};
    from = resolve_single(start, ref);
    if (!from) return std::nullopt;
    e.from = Point{from->start, from->grain, std::nullopt};
    e.to = Point{to->start, to->grain, std::nullopt};
    return e;
  }
  if (v.from && v.to && v.from->date && v.from->date->kind == DatePart::NextDom && !v.from->clock && v.to->date &&
      v.to->date->day_like() && v.to->date->kind != DatePart::NextDom && v.to->date->kind != DatePart::NextWeekday) {
    // "from the 3rd to the 9th of August": the start lies in the end's month.
    auto to = resolve_single(*v.to, ref);
    if (!to) return std::nullopt;
    const CivilDate end_day = civil_from_days(to->start.days);
    auto day = checked_day(end_day.year, end_day.month, v.from->date->a);
    // A start after the end, as in "from the 9th to the 3rd of August", gives no range instead of
    // being moved to another month.
    if (!day || *day > to->start.days) return std::nullopt;
    e.from = Point{LocalDateTime{*day, 0, 0}, Grain::Day, std::nullopt};
    e.to = Point{to->start, to->grain, std::nullopt};
    return e;
  }
  if (v.from) {
    from = resolve_single(*v.from, ref);
    if (!from) return std::nullopt;
    e.from = Point{from->start, from->grain, std::nullopt};
  }
  if (v.to) {
    // With a start the end is looked for from there; without one it is read from the reference
    // like any single time.
    std::optional<Resolved> to = from ? resolve_end(*v.to, *from) : resolve_single(*v.to, ref);
    if (!to) return std::nullopt;
    e.to = Point{to->start, to->grain, std::nullopt};
  }
  return e;
}

// `chars` is a set of single ASCII characters. Tokens are compared after folding, so a full-width
// "：" counts as ":".
bool punct_is(const Token& t, std::string_view chars) {
  return t.kind == TokKind::Punct && t.norm.size() == 1 && chars.find(t.norm[0]) != std::string_view::npos;
}

bool han_in(const Token& t, std::initializer_list<std::string_view> set) {
  if (t.kind != TokKind::Han) return false;
  for (std::string_view s : set) {
    if (t.norm == s) return true;
  }
  return false;
}

// Whether a match of `row` over tokens [b, e) stands on its own in the text. Numbers that go on as part
// of a longer number ("6.5 kg", "2/29/2033", "v2"), a percentage, or a word glued to the number are no
// time; nor are a few shapes whose neighbours show a count or a name rather than a date or clock time
// ("1/2 cup", "the 3rd place", "3号线", "一点点", "三点五公斤").
bool context_ok(const RuleRow& row, const std::vector<Token>& toks, std::size_t b, std::size_t e) {
  const std::size_t n = toks.size();
  const Token& first = toks[b];
  const Token& last = toks[e - 1];
  // Null at the edges of the text, so each test below has to check for it first.
  const Token* next = e < n ? &toks[e] : nullptr;
  const Token* after = e + 1 < n ? &toks[e + 1] : nullptr;
  const Token* prev = b > 0 ? &toks[b - 1] : nullptr;
  const bool next_touches = next != nullptr && !next->space_before;
  if (last.kind == TokKind::Num && next_touches) {
    if (punct_is(*next, "./:,") && after != nullptr && !after->space_before && after->kind == TokKind::Num) {
      return false;
    }
    if (punct_is(*next, "%")) return false;
    // An id below 0 marks a word that no rule or list uses. "3kg" is refused here, while the "pm"
    // of "3pm" is known to the rules.
    if (next->kind == TokKind::Word && next->id < 0) return false;
  }
  if (first.kind == TokKind::Num && prev != nullptr && !first.space_before) {
    if ((prev->kind == TokKind::Word && prev->id < 0) || prev->kind == TokKind::Num || prev->kind == TokKind::Other) {
      return false;
    }
    if (punct_is(*prev, "./:") && b >= 2 && !prev->space_before && toks[b - 2].kind == TokKind::Num) return false;
    if (punct_is(*prev, "$¥€£#")) return false;
  }
  // Unlike the tests above, this one also covers matches that begin with a word.
  if (prev != nullptr && punct_is(*prev, "$#") && !first.space_before) return false;
  switch (row.act) {
    case Act::DayOffset:
      // "at the end of the day" is an idiom; "by the end of the day" a deadline.
      if (row.b == 1 && prev != nullptr) {
        // Looks past "the", so "at the end of the day" is recognised whether or not the match
        // itself includes the article.
        const Token* before = prev->norm == "the" && b >= 2 ? &toks[b - 2] : prev;
        if (before->norm == "at") return false;
      }
      // "后日", "前日" inside other words: "今后日子", "前日本首相".
      if (row.lang == RuleLang::Zh && (row.a == 2 || row.a == -2) && e - b == 2) {
        if (prev != nullptr && han_in(*prev, {"今", "以", "之", "此", "然", "最", "随", "日", "前", "后", "过", "背", "提", "事"})) {
          return false;
        }
        if (next != nullptr && han_in(*next, {"子", "本", "常", "记", "后", "前", "期", "益", "趋"})) return false;
      }
      break;
    case Act::Season:
      // "the fall of Rome": a season word followed by "of" is a date only with a year.
      if (row.lang == RuleLang::En && next != nullptr && next->norm == "of") return false;
      break;
    case Act::MonthPart:
    case Act::HalfYear:
      // "月中", "年中", "下旬" alone, not as the end of another word ("三个月中", "一年中").
      if (row.lang == RuleLang::Zh && row.b == 1 && prev != nullptr && !first.space_before &&
          prev->kind == TokKind::Han) {
        return false;
      }
      break;
    case Act::Bucket:
      // "上年纪": getting on in years.
      if (row.lang == RuleLang::Zh && next != nullptr && han_in(*next, {"纪"})) return false;
      break;
    case Act::Pod:
      // Greetings: "good morning", "早上好".
      if (row.lang == RuleLang::En && prev != nullptr && prev->norm == "good") return false;
      if (row.lang == RuleLang::Zh && next != nullptr && han_in(*next, {"好"})) return false;
      break;
    case Act::Month:
      // "December 32": a month word with a number that is no day of it.
      if (row.lang == RuleLang::En && next != nullptr && next->kind == TokKind::Num && next->norm.size() <= 2) {
        return false;
      }
      break;
    case Act::MonthDayNum:
      // "1 1/2 cups", "3/4 teaspoon", "1/2 of": a fraction, not a date.
      if (prev != nullptr && prev->kind == TokKind::Num) return false;
      if (next != nullptr && next->kind == TokKind::Word && (next->id < 0 || next->norm == "of")) return false;
      break;
    case Act::DayOfMonth:
      if (row.lang == RuleLang::En && row.b == 1) {
        // "the 3rd" without "on": written with digits, and not followed by a noun ("the 3rd place"); a few
        // words that go on a sentence about the day are no nouns ("is the 3rd ok").
        static constexpr std::string_view kGoesOn[] = {"ok", "okay", "good", "fine", "works", "for", "or", "and", "then",
                                                       "instead", "is", "would", "will", "could", "should", "please"};
        // Assumes that the match opens with one word, such as "the", directly before the number.
        if (toks[b + 1].kind != TokKind::Num) return false;
        if (next != nullptr && next->kind == TokKind::Word && next->id < 0 &&
            std::find(std::begin(kGoesOn), std::end(kGoesOn), next->norm) == std::end(kGoesOn)) {
          return false;
        }
      }
      if (row.lang == RuleLang::Zh && next != nullptr &&
          han_in(*next, {"线", "楼", "房", "选", "球", "位", "床", "车", "窗", "门", "码", "桌", "座", "馆", "厅", "院",
                         "柜", "台", "机", "店", "仓", "口", "站", "道", "街", "路", "弄", "栋", "单", "件", "种", "样",
                         "类", "出", "入", "字", "病", "包", "箱", "厂", "队", "员", "手", "舱"})) {
        return false;
      }
      break;
    case Act::ClockMeridiem:
    case Act::ClockHour:
    case Act::PodClock:
      if (row.lang == RuleLang::En) {
        // "look at a map", "at one point": an article or a number word that counts something.
        const std::size_t k = first.norm == "at" || first.norm == "@" ? b + 1 : b;
        if (k < e && toks[k].kind == TokKind::Word && (toks[k].norm == "a" || toks[k].norm == "an")) return false;
        // "at 3 20 dollars": a number goes on after the hour.
        if (row.act == Act::ClockHour && next != nullptr && next->kind == TokKind::Num) return false;
        if (row.act == Act::ClockHour && last.kind == TokKind::Word && next != nullptr &&
            next->kind == TokKind::Word && next->id < 0) {
          return false;
        }
        // "at 3 dollars each", "at 50 mph": a price, speed or amount.
        static constexpr std::string_view kAmounts[] = {
            "dollars", "dollar", "bucks", "euros", "euro", "yuan", "rmb", "usd", "cents", "percent", "degrees",
            "degree", "mph", "kph", "km", "kg", "kilograms", "pounds", "lbs", "miles", "meters", "metres",
            "people", "persons", "times", "points", "each", "per", "apiece", "feet", "inches", "units", "items"};
        // Looks at the word itself and not at its id, so the test also holds for a word that some
        // rule or list happens to use.
        if (row.act == Act::ClockHour && next != nullptr && next->kind == TokKind::Word &&
            std::find(std::begin(kAmounts), std::end(kAmounts), next->norm) != std::end(kAmounts)) {
          return false;
        }
      }
      if (row.lang == RuleLang::Zh && row.act == Act::ClockHour) {
        // "有两点需要注意": points of a list; "一时糊涂": "for a moment".
        if (next != nullptr && han_in(*next, {"意", "建", "原", "理", "需", "注", "看", "想", "问", "共", "说", "体", "感", "结",
                                              "特", "优", "缺", "好", "坏", "必", "重", "主", "基", "事", "内"})) {
          return false;
        }
        if (first.kind == TokKind::Han && first.norm == "一" && e >= 2 && toks[e - 1].norm == "时" && next != nullptr &&
            next->kind == TokKind::Han && !han_in(*next, {"整", "左", "前", "后", "以", "之", "到", "至", "起", "开"})) {
          return false;
        }
      }
      if (row.lang == RuleLang::Zh && row.act == Act::ClockHour) {
        // "三点五公斤", "3点5": a decimal number.
        if (next_touches && (next->zh >= 0 || next->kind == TokKind::Num)) return false;
        // "一点点", "快一点", "有一点": "a little".
        if (first.kind == TokKind::Han && first.norm == "一") {
          if (next != nullptr && han_in(*next, {"点", "儿", "也", "都", "就", "吧", "啊", "嘛", "呢"})) return false;
          if (prev != nullptr && han_in(*prev, {"有", "快", "慢", "多", "少", "大", "小", "好", "早", "晚", "高", "低", "长",
                                               "短", "近", "远", "轻", "重", "差", "一", "些", "再", "稍", "那", "这"})) {
            return false;
          }
        }
      }
      break;
    case Act::ClockHourMinute:
      // "两点五" is 2.5; a clock time says "两点零五" or "两点五分".
      if (row.lang == RuleLang::Zh && row.b < 0 && last.kind == TokKind::Han && last.zh >= 1 && last.zh <= 9 &&
          e >= 2 && toks[e - 2].kind == TokKind::Han && toks[e - 2].norm == "点") {
        return false;
      }
      if (row.lang == RuleLang::Zh && row.b < 0 && last.kind == TokKind::Num && last.norm.size() == 1 && e >= 2 &&
          toks[e - 2].kind == TokKind::Han) {
        return false;
      }
      break;
    case Act::MonthDay:
    case Act::YearMonthDay:
      // "七月十九" without 日: only when nothing that counts follows ("七月十九个人").
      if (row.lang == RuleLang::Zh && row.b == 2 && next_touches &&
          (next->zh >= 0 || next->kind == TokKind::Num ||
           han_in(*next, {"个", "天", "日", "号", "年", "月", "周", "点", "时", "分", "多", "余", "岁", "人", "次", "名", "元",
                          "块", "米", "斤", "公", "倍", "度", "%"}))) {
        return false;
      }
      break;
    default:
      break;
  }
  return true;
}

// Upper limit for items in one text, so that a long or dense input cannot grow the list without
// bound. Once it is reached, further finds are dropped.
constexpr std::size_t kMaxItems = 1 << 16;
constexpr int kBudgetPerStart = 512;

}  // namespace

// Runs the whole process for one text and returns the phrases in the order of their start.
// `reference` is the local time against which relative phrases are read, and its offset from UTC
// in seconds is used when a phrase names a zone.
std::vector<Entity> extract(std::string_view text, Locale locale, const LocalDateTime& reference,
                            std::int32_t reference_offset_seconds) {
  const Compiled& c = compiled();
  std::vector<Token> toks = tokenize(text, c.fold);
  for (Token& t : toks) {
    // Words that no rule knows keep id -1, which the matcher and context_ok() rely on.
    if (auto it = c.vocab.find(t.norm); it != c.vocab.end()) t.id = it->second;
  }
  const std::vector<Rule>& rules = c.rules[locale == Locale::En ? 0 : 1];

  std::vector<Item> items;
  std::vector<std::vector<std::uint32_t>> items_at(toks.size() + 1);
  std::vector<std::pair<std::uint32_t, std::array<Cap, 12>>> matches;
  const Builder builder{c, reference};

  std::size_t r = 0;
  for (int level = 0; level <= c.max_level; ++level) {
    // Rules are sorted by level, so [level_begin, r) is the block of this level; the index carries
    // on from one level to the next.
    const std::size_t level_begin = r;
    while (r < rules.size() && rules[r].row->level == level) ++r;
    // Finds are collected apart from `items`: the matcher's captures point into that vector, and
    // adding to it during a level could move its elements.
    std::vector<Item> found;
    Matcher m{c, toks, items_at, items};
    m.ref_year = civil_from_days(reference.days).year;
    m.out = &matches;
    for (std::size_t pos = 0; pos < toks.size(); ++pos) {
      const Token& tok = toks[pos];
      for (std::size_t k = level_begin; k < r; ++k) {
        const Rule& rule = rules[k];
        const FirstFilter& f = rule.first;
        // Cheap test that most rules fail at most tokens. It must admit whatever the first element
        // could match; see compile_rule().
        if (!f.any && !(f.num && tok.kind == TokKind::Num) && !(f.zh_numeral && tok.zh >= 0) &&
            !(f.items && !items_at[pos].empty()) && !std::binary_search(f.ids.begin(), f.ids.end(), tok.id)) {
          continue;
        }
        matches.clear();
        m.rule = &rule;
        m.budget = kBudgetPerStart;
        m.step(0, pos);
        for (const auto& [end, caps] : matches) {
          // A rule whose elements were all left out matches no tokens and is ignored.
          if (end <= pos || !context_ok(*rule.row, toks, pos, end)) continue;
          builder.block = false;
          auto value = builder.build(*rule.row, gather(caps, rule.elems.size()));
          if (!value) {
            // A dead item has no categories, so rules of later levels cannot use it; its one
            // effect is to cover the items inside its extent.
            if (builder.block) {
              Item dead;
              dead.tb = static_cast<std::uint32_t>(pos);
              dead.te = end;
              dead.dead = true;
              found.push_back(std::move(dead));
            }
            continue;
          }
          Item item;
          item.tb = static_cast<std::uint32_t>(pos);
          item.te = end;
          item.cats = categories(*value);
          item.value = std::move(*value);
          found.push_back(std::move(item));
        }
      }
      if (items.size() + found.size() > kMaxItems) break;
    }
    // Items of this level become visible to the next levels only.
    for (Item& item : found) {
      if (items.size() >= kMaxItems) break;
      item.order = static_cast<std::uint32_t>(items.size());
      // Items are entered in the order found, so later levels try them in that order, and `order`
      // equals the position in `items`.
      items_at[item.tb].push_back(item.order);
      items.push_back(std::move(item));
    }
  }

  // Keep the items that no other item covers; of items with the same extent, the first found.
  std::vector<std::uint32_t> order(items.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const Item& x = items[a];
    const Item& y = items[b];
    // Sorted by start, then longer first, then first found, so an item comes after every other
    // item that covers it and one pass is enough.
    if (x.tb != y.tb) return x.tb < y.tb;
    if (x.te != y.te) return x.te > y.te;
    return x.order < y.order;
  });
  std::vector<Entity> out;
  std::uint32_t max_end = 0;
  for (std::uint32_t idx : order) {
    const Item& item = items[idx];
    // Starts do not go down, so an item that ends no later than an earlier one lies inside it.
    // Items that overlap in part are both kept: [0,3) and [2,5) each reach a new end.
    if (item.te <= max_end) continue;
    // Set before the tests for dead and unresolved items, so that these also hide what lies inside
    // them.
    max_end = item.te;
    if (item.dead) continue;
    auto entity = to_entity(item.value, reference, reference_offset_seconds);
    if (!entity) continue;
    const std::uint32_t b = toks[item.tb].begin;
    // Cut from the original text by byte offsets, so the phrase appears as written and not in its
    // folded form.
    entity->text = std::string(text.substr(b, toks[item.te - 1].end - b));
    out.push_back(std::move(*entity));
  }
  return out;
}

}  // namespace quorvane::temporal::extract
