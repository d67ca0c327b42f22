#include "temporal/extractor.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

struct Token {
  TokKind kind = TokKind::Other;
  bool space_before = false;
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  std::string norm;         // word lower-cased, digits in ASCII, Han folded to simplified, punctuation folded
  int id = -1;              // the norm's number in the rule vocabulary; -1 when no rule uses it
  int zh = -1;              // Han numerals: 0..9, 10, 100, 1000, 10000
  std::uint64_t value = 0;  // Num
  bool overflow = false;    // Num: more than 64 bits
};

char32_t decode_at(std::string_view s, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (i + len > s.size()) len = s.size() - i;
  char32_t cp = len == 1 ? lead : static_cast<char32_t>(lead & (0xFF >> (len + 1)));
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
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
    case 0x2013:
    case 0x2014:
    case 0x2212:
      return '-';
    default:
      return 0;
  }
}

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
      for (;;) {
        t.norm.push_back(static_cast<char>('0' + d));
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
  enum Kind : std::uint8_t { Fixed, NextWeekday, NextMonthDay, NextMonth, NextDom } kind = Fixed;
  std::int64_t day = 0;  // Fixed
  Grain grain = Grain::Day;
  int a = 0;  // weekday, month or day of month
  int b = 0;  // day (NextMonthDay)
  bool day_like() const { return kind != NextMonth && (kind != Fixed || grain == Grain::Day); }
};

struct ClockPart {
  int hour = 0;  // 0..24 (24: midnight at the end of the day)
  int minute = 0;
  int second = 0;
  Grain grain = Grain::Hour;
  bool ambiguous = false;  // hour 1..12 said without morning or evening
  int pod = -1;
};

struct Single {
  std::optional<DatePart> date;
  std::optional<ClockPart> clock;
  int pod = -1;
  std::optional<LocalDateTime> exact;
  Grain exact_grain = Grain::Second;
};

struct Value {
  bool span = false;
  Single single;
  std::optional<Single> from;
  std::optional<Single> to;
};

enum Cat : std::uint8_t { kDate = 1, kClock = 2, kPod = 4, kPoint = 8, kSpan = 16 };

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

struct Item {
  std::uint32_t tb = 0;  // first token
  std::uint32_t te = 0;  // one past the last token
  std::uint32_t order = 0;
  Value value;
  std::uint8_t cats = 0;
};

// ---- Compiled rules ------------------------------------------------------------------------------

struct LitTok {
  TokKind kind;
  int id;      // vocabulary number of the token's norm
  bool touch;  // must follow the previous token without white space
};

enum class SlotKind : std::uint8_t { N, D, Year, ZYear, Dom, Lex };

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
  bool items = false;       // an item starts there
  std::vector<int> ids;     // sorted vocabulary numbers
};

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

struct Compiled {
  std::unordered_map<char32_t, char32_t> fold;
  std::unordered_map<std::string, int> vocab;  // every token text a rule or word list names
  std::vector<Lexicon> lexicons;
  std::array<std::vector<Rule>, 2> rules;  // [0] English, [1] Chinese; each sorted by level
  int max_level = 0;
  int lex_nword = -1, lex_ord = -1, lex_unit = -1, lex_zunit = -1, lex_pod = -1, lex_zpod = -1;
  int lex_wday = -1, lex_wday_any = -1, lex_zwd = -1, lex_month = -1, lex_month_safe = -1;
};

[[noreturn]] void bad_rule(const char* pattern, const char* why) {
  std::fprintf(stderr, "temporal rule table defect in \"%s\": %s\n", pattern, why);
  std::abort();
}

std::vector<LitTok> compile_literal(std::string_view text, Compiled& c) {
  std::vector<LitTok> out;
  for (const Token& t : tokenize(text, c.fold)) {
    const int id = c.vocab.emplace(t.norm, static_cast<int>(c.vocab.size())).first->second;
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
  if (rule.elems.empty() || rule.elems.size() > 12) bad_rule(row.pattern, "bad number of elements");
  const Elem& head = rule.elems.front();
  FirstFilter& f = rule.first;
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
  std::sort(f.ids.begin(), f.ids.end());
  f.ids.erase(std::unique(f.ids.begin(), f.ids.end()), f.ids.end());
  return rule;
}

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
    for (const RuleRow& row : rule_rows()) {
      Rule rule = compile_rule(row, *c);
      c->max_level = std::max<int>(c->max_level, row.level);
      if (row.lang != RuleLang::Zh) c->rules[0].push_back(rule);
      if (row.lang != RuleLang::En) c->rules[1].push_back(std::move(rule));
    }
    for (auto& set : c->rules) {
      std::stable_sort(set.begin(), set.end(),
                       [](const Rule& a, const Rule& b) { return a.row->level < b.row->level; });
    }
    return c;
  }();
  return *instance;
}

// ---- Matching -------------------------------------------------------------------------------------

struct Cap {
  bool set = false;
  SlotKind slot = SlotKind::N;
  Alt::Type type = Alt::Lit;
  int lex = -1;
  std::int64_t num = 0;
  int ndigits = 0;  // digits of a Num token; 0 for words and Chinese numerals
  bool leading_zero = false;
  const Item* item = nullptr;
};

// Chinese numerals with 十, 百, 千, 万 read positionally; a single digit alone. None for malformed runs
// such as 二三 or 十十.
std::optional<std::int64_t> parse_zh_number(std::span<const Token> run) {
  if (run.size() == 1) {
    const int v = run[0].zh;
    if (v >= 0 && v <= 10) return v;
    return std::nullopt;
  }
  std::int64_t total = 0, section = 0, cur = -1;
  int last_unit = 100000;
  for (const Token& t : run) {
    const int v = t.zh;
    if (v < 0) return std::nullopt;
    if (v <= 9) {
      if (cur > 0) return std::nullopt;
      cur = v;
    } else if (v <= 1000) {
      if (v >= last_unit) return std::nullopt;
      std::int64_t d = cur;
      if (d < 0) {
        if (v != 10 || section != 0 || total != 0) return std::nullopt;
        d = 1;
      }
      if (d == 0) return std::nullopt;
      section += d * v;
      last_unit = v;
      cur = -1;
    } else {  // 万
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

struct Matcher {
  const Compiled& c;
  const std::vector<Token>& toks;
  const std::vector<std::vector<std::uint32_t>>& items_at;  // item indices by first token
  const std::vector<Item>& items;
  const Rule* rule = nullptr;
  std::array<Cap, 12> caps{};
  int budget = 0;
  std::vector<std::pair<std::uint32_t, std::array<Cap, 12>>>* out = nullptr;

  bool lit_at(const std::vector<LitTok>& lit, std::size_t pos) const {
    if (pos + lit.size() > toks.size()) return false;
    for (std::size_t k = 0; k < lit.size(); ++k) {
      const Token& t = toks[pos + k];
      if (t.id != lit[k].id || t.kind != lit[k].kind) return false;
      if (k > 0 && lit[k].touch && t.space_before) return false;
    }
    return true;
  }

  void next(std::size_t e, std::size_t pos, const Cap& cap) {
    caps[e] = cap;
    step(e + 1, pos);
  }

  void lex_matches(int lex, std::size_t e, std::size_t pos, Cap cap, bool as_number) {
    for (const LexEntry& entry : c.lexicons[static_cast<std::size_t>(lex)].entries) {
      if (!lit_at(entry.lit, pos)) continue;
      cap.lex = lex;
      cap.num = entry.value;
      if (as_number) cap.ndigits = 0;
      next(e, pos + entry.lit.size(), cap);
    }
  }

  void slot(const Alt& alt, std::size_t e, std::size_t pos) {
    Cap cap;
    cap.set = true;
    cap.type = Alt::Slot;
    cap.slot = alt.slot;
    const Token& t = toks[pos];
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
          for (std::size_t len = run; len >= 1; --len) {
            if (auto v = parse_zh_number(std::span<const Token>(toks).subspan(pos, len))) {
              Cap zc = cap;
              zc.num = *v;
              zc.ndigits = 0;
              next(e, pos + len, zc);
            }
          }
        }
        if (t.kind == TokKind::Word) lex_matches(c.lex_nword, e, pos, cap, true);
        break;
      }
      case SlotKind::D:
        if (num_token(SIZE_MAX)) next(e, pos + 1, cap);
        break;
      case SlotKind::Year:
        if (num_token(4) && cap.ndigits == 4) next(e, pos + 1, cap);
        break;
      case SlotKind::ZYear:
        if (num_token(4) && cap.ndigits == 4) {
          next(e, pos + 1, cap);
        } else if (pos + 4 <= toks.size()) {
          std::int64_t v = 0;
          for (std::size_t k = 0; k < 4; ++k) {
            const Token& d = toks[pos + k];
            if (d.kind != TokKind::Han || d.zh < 0 || d.zh > 9) return;
            v = v * 10 + d.zh;
          }
          cap.num = v;
          next(e, pos + 4, cap);
        }
        break;
      case SlotKind::Dom:
        if (num_token(2) && cap.num >= 1 && cap.num <= 31) {
          if (pos + 1 < toks.size() && !toks[pos + 1].space_before && toks[pos + 1].kind == TokKind::Word &&
              (toks[pos + 1].norm == "st" || toks[pos + 1].norm == "nd" || toks[pos + 1].norm == "rd" ||
               toks[pos + 1].norm == "th")) {
            next(e, pos + 2, cap);
          } else {
            next(e, pos + 1, cap);
          }
        }
        if (t.kind == TokKind::Word) lex_matches(c.lex_ord, e, pos, cap, true);
        break;
      case SlotKind::Lex:
        lex_matches(alt.lex, e, pos, cap, false);
        break;
    }
  }

  void step(std::size_t e, std::size_t pos) {
    if (--budget < 0) return;
    if (e == rule->elems.size()) {
      if (out->size() < 16) out->emplace_back(static_cast<std::uint32_t>(pos), caps);
      return;
    }
    const Elem& elem = rule->elems[e];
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
    if (elem.optional) next(e, pos, Cap{});
  }
};

// ---- Building values ------------------------------------------------------------------------------

struct Gathered {
  std::vector<const Cap*> nums;   // {n}, {d}, {dom}
  std::vector<const Cap*> years;  // {year}, {zyear}
  std::vector<const Item*> items;
  std::vector<const Cap*> lexes;  // word-list captures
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

Value fixed_date(std::int64_t day, Grain grain) {
  Single s;
  s.date = DatePart{DatePart::Fixed, day, grain, 0, 0};
  return single(std::move(s));
}

bool possible_month_day(std::int64_t m, std::int64_t d) {
  return m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(2000, static_cast<std::int32_t>(m));
}

// Applies a part of the day to a clock said without morning or evening.
ClockPart with_pod(ClockPart clock, int pod) {
  const auto pods = pod_table();
  if (pod < 0 || static_cast<std::size_t>(pod) >= pods.size()) return clock;
  const PodHours& p = pods[static_cast<std::size_t>(pod)];
  if (clock.ambiguous) {
    if (clock.hour == 12 && p.twelve_midnight)
      clock.hour = 24;
    else if (clock.hour >= 1 && clock.hour <= p.pm_upto)
      clock.hour += 12;
    clock.ambiguous = false;
  }
  clock.pod = pod;
  return clock;
}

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
  if (f.ambiguous && !t.ambiguous) {
    if (t.pod >= 0) {
      f = with_pod(f, t.pod);
    } else if (t.hour >= 12 && t.hour < 24 && f.hour < 12 && f.hour + 12 <= t.hour) {
      f.hour += 12;
      f.ambiguous = false;
    }
  } else if (t.ambiguous && !f.ambiguous) {
    if (f.pod >= 0) {
      t = with_pod(t, f.pod);
    } else if (f.hour >= 12 && t.hour < 12 && t.hour + 12 > f.hour) {
      t.hour += 12;
      t.ambiguous = false;
    }
  }
}

struct Builder {
  const Compiled& c;
  const LocalDateTime& ref;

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

  std::optional<Value> build(const RuleRow& row, const Gathered& g) const {
    const CivilDate today = civil_from_days(ref.days);
    switch (row.act) {
      case Act::Now: {
        Single s;
        s.exact = ref;
        s.exact_grain = Grain::Second;
        return single(std::move(s));
      }
      case Act::DayOffset: {
        auto day = add_days(ref.days, row.a);
        if (!day) return std::nullopt;
        return fixed_date(*day, Grain::Day);
      }
      case Act::DayPod: {
        auto day = add_days(ref.days, row.a);
        if (!day) return std::nullopt;
        Value v = fixed_date(*day, Grain::Day);
        v.single.pod = row.b;
        return v;
      }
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
        auto day = add_days(monday_of(ref.days), std::int64_t{row.a} * 7 + (*wd + 6) % 7);
        if (!day) return std::nullopt;
        return fixed_date(*day, Grain::Day);
      }
      case Act::Bucket: {
        const auto grain = static_cast<Grain>(row.a);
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
            day = add_months(first_of_month, -((today.month - 1) % 3) + std::int64_t{row.b} * 3);
            break;
          case Grain::Year:
            day = add_months(first_of_month, -(today.month - 1) + std::int64_t{row.b} * 12);
            break;
          default:
            return std::nullopt;
        }
        if (!day) return std::nullopt;
        return fixed_date(*day, grain);
      }
      case Act::Weekend: {
        auto day = add_days(monday_of(ref.days), std::int64_t{row.a} * 7 + 5);
        if (!day) return std::nullopt;
        return fixed_date(*day, Grain::Day);
      }
      case Act::Shift: {
        std::int64_t n = g.num(0).value_or(1);
        std::optional<int> unit = g.lex(c.lex_unit);
        if (!unit) unit = g.lex(c.lex_zunit);
        if (!unit) return std::nullopt;
        if (__builtin_mul_overflow(n, std::int64_t{row.a}, &n)) return std::nullopt;
        return shifted(n, *unit);
      }
      case Act::ShiftMinutes: {
        std::int64_t minutes = row.a;
        if (row.b == 1) {
          auto hours = g.num(0);
          if (!hours) return std::nullopt;
          std::int64_t extra = 0;
          if (__builtin_mul_overflow(*hours, std::int64_t{60}, &extra) ||
              __builtin_add_overflow(minutes, extra, &minutes)) {
            return std::nullopt;
          }
        }
        return shifted(minutes, 2);
      }
      case Act::MonthDay: {
        std::optional<std::int64_t> m, d;
        if (auto lm = month(g)) {
          m = *lm;
          d = g.num(0);
        } else {
          m = g.num(0);
          d = g.num(1);
        }
        if (!m || !d || !possible_month_day(*m, *d)) return std::nullopt;
        Single s;
        s.date = DatePart{DatePart::NextMonthDay, 0, Grain::Day, static_cast<int>(*m), static_cast<int>(*d)};
        return single(std::move(s));
      }
      case Act::MonthDayYear: {
        auto m = month(g);
        auto d = g.num(0);
        if (!m || !d || g.years.empty()) return std::nullopt;
        auto day = checked_day(g.years[0]->num, *m, *d);
        if (!day) return std::nullopt;
        return fixed_date(*day, Grain::Day);
      }
      case Act::YearMonthDay: {
        if (g.years.empty()) return std::nullopt;
        auto m = g.num(0), d = g.num(1);
        if (!m || !d) return std::nullopt;
        auto day = checked_day(g.years[0]->num, *m, *d);
        if (!day) return std::nullopt;
        return fixed_date(*day, Grain::Day);
      }
      case Act::MonthDayYearNum: {
        auto m = g.num(0), d = g.num(1);
        if (!m || !d || g.years.empty()) return std::nullopt;
        auto day = checked_day(g.years[0]->num, *m, *d);
        if (!day) return std::nullopt;
        return fixed_date(*day, Grain::Day);
      }
      case Act::MonthDayNum: {
        auto m = g.num(0), d = g.num(1);
        if (!m || !d || !possible_month_day(*m, *d)) return std::nullopt;
        Single s;
        s.date = DatePart{DatePart::NextMonthDay, 0, Grain::Day, static_cast<int>(*m), static_cast<int>(*d)};
        return single(std::move(s));
      }
      case Act::DayOfMonth: {
        auto d = g.num(0);
        if (!d || *d < 1 || *d > 31) return std::nullopt;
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
        if (!m || g.years.empty()) return std::nullopt;
        auto day = checked_day(g.years[0]->num, *m, 1);
        if (!day) return std::nullopt;
        return fixed_date(*day, Grain::Month);
      }
      case Act::Year: {
        if (g.years.empty()) return std::nullopt;
        auto day = checked_day(g.years[0]->num, 1, 1);
        if (!day) return std::nullopt;
        return fixed_date(*day, Grain::Year);
      }
      case Act::Quarter: {
        std::optional<std::int64_t> q = g.num(0);
        if (!q) {
          if (auto o = g.lex(c.lex_ord)) q = *o;
        }
        if (!q || *q < 1 || *q > 4) return std::nullopt;
        const std::int64_t year = g.years.empty() ? today.year : g.years[0]->num;
        auto day = checked_day(year, (*q - 1) * 3 + 1, 1);
        if (!day) return std::nullopt;
        return fixed_date(*day, Grain::Quarter);
      }
      case Act::ClockMeridiem: {
        auto h = g.num(0);
        if (!h || *h < 1 || *h > 12) return std::nullopt;
        ClockPart clock;
        clock.hour = static_cast<int>(*h % 12 + row.a);
        clock.grain = Grain::Hour;
        if (g.nums.size() > 1) {
          if (g.nums[1]->ndigits != 2 || g.nums[1]->num > 59) return std::nullopt;
          clock.minute = static_cast<int>(g.nums[1]->num);
          clock.grain = Grain::Minute;
        }
        Single s;
        s.clock = clock;
        return single(std::move(s));
      }
      case Act::ClockHM: {
        if (g.nums.size() < 2) return std::nullopt;
        const Cap& h = *g.nums[0];
        const Cap& m = *g.nums[1];
        if (h.num > 23 || m.num > 59 || (m.ndigits != 0 && m.ndigits != 2)) return std::nullopt;
        ClockPart clock = hour_clock(h.num, h.leading_zero);
        clock.minute = static_cast<int>(m.num);
        clock.grain = Grain::Minute;
        if (g.nums.size() > 2) {
          const Cap& sec = *g.nums[2];
          if (sec.num > 59 || (sec.ndigits != 0 && sec.ndigits != 2)) return std::nullopt;
          clock.second = static_cast<int>(sec.num);
          clock.grain = Grain::Second;
        }
        Single s;
        s.clock = clock;
        return single(std::move(s));
      }
      case Act::ClockHour: {
        const Cap* h = g.nums.empty() ? nullptr : g.nums[0];
        if (h == nullptr || h->num > 24) return std::nullopt;
        Single s;
        s.clock = hour_clock(h->num, h->leading_zero);
        return single(std::move(s));
      }
      case Act::ClockHourMinute: {
        std::optional<std::int64_t> h, m;
        const Cap* hc = nullptr;
        if (row.a == 1) {
          m = g.num(0);
          if (g.nums.size() > 1) hc = g.nums[1];
        } else {
          if (!g.nums.empty()) hc = g.nums[0];
          m = row.b >= 0 ? std::optional<std::int64_t>(row.b) : g.num(1);
        }
        if (hc == nullptr || !m || hc->num > 23 || *m < 0 || *m > 59) return std::nullopt;
        if (row.b < 0 && g.nums.size() > 1 && g.nums[row.a == 1 ? 0 : 1]->ndigits > 2) return std::nullopt;
        ClockPart clock = hour_clock(hc->num, hc->leading_zero);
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
        if (!clock) {
          if (g.nums.empty() || g.nums[0]->num > 12) return std::nullopt;
          clock = hour_clock(g.nums[0]->num, g.nums[0]->leading_zero);
        }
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
        if (date == nullptr || clock == nullptr || !date->value.single.date->day_like()) return std::nullopt;
        Single s;
        s.date = date->value.single.date;
        s.clock = clock->value.single.clock;
        return single(std::move(s));
      }
      case Act::DatePod: {
        const Item* date = nullptr;
        const Item* pod = nullptr;
        for (const Item* it : g.items) {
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
        align_meridiem(*v.from, *v.to);
        return v;
      }
      case Act::SpanHourClock: {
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
        for (auto* end : {&v.from, &v.to}) {
          if (*end && !(*end)->date && !(*end)->exact) {
            (*end)->date = date->value.single.date;
            applied = true;
          }
        }
        if (!applied) return std::nullopt;
        return v;
      }
      case Act::Holiday: {
        // A holiday's name used for a thing ("Christmas tree"), or an occurrence outside the supported
        // range ("last Christmas" in year 1): an item that resolves to nothing and so hides the name
        // inside it, which would otherwise be read in the other direction.
        if (row.a < 0 || g.lexes.empty()) return single(Single{});
        const std::int64_t year = g.years.empty() ? row.b : g.years[0]->num;
        const auto day = holiday_day(static_cast<Holiday>(g.lexes[0]->num), static_cast<HolidayWhen>(row.a),
                                     ref.days, year);
        if (!day) return single(Single{});
        return fixed_date(*day, Grain::Day);
      }
    }
    return std::nullopt;
  }

  static std::optional<Value> fixed_or_none(std::optional<std::int64_t> day, Grain grain) {
    if (!day) return std::nullopt;
    return fixed_date(*day, grain);
  }

  // The reference moved by `n` units (values of the "unit" word lists).
  std::optional<Value> shifted(std::int64_t n, int unit) const {
    std::int64_t scaled = 0;
    auto by_seconds = [&](std::int64_t per, Grain grain) -> std::optional<Value> {
      if (__builtin_mul_overflow(n, per, &scaled)) return std::nullopt;
      auto t = add_seconds(ref, scaled);
      if (!t) return std::nullopt;
      Single s;
      s.exact = *t;
      s.exact_grain = grain;
      return single(std::move(s));
    };
    auto by_days = [&](std::int64_t per) -> std::optional<Value> {
      if (__builtin_mul_overflow(n, per, &scaled)) return std::nullopt;
      return fixed_or_none(add_days(ref.days, scaled), Grain::Day);
    };
    auto by_months = [&](std::int64_t per) -> std::optional<Value> {
      if (__builtin_mul_overflow(n, per, &scaled)) return std::nullopt;
      return fixed_or_none(add_months(ref.days, scaled), Grain::Day);
    };
    switch (unit) {
      case 1:
        return by_seconds(1, Grain::Second);
      case 2:
        return by_seconds(60, Grain::Minute);
      case 3:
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
      if (delta == 0) delta = 7;
      return add_days(anchor, delta);
    }
    case DatePart::NextMonthDay:
      for (std::int64_t y = a.year; y <= a.year + 8; ++y) {
        auto day = checked_day(y, d.a, d.b);
        if (day && *day >= anchor) return day;
      }
      return std::nullopt;
    case DatePart::NextMonth:
      return checked_day(d.a >= a.month ? a.year : a.year + 1, d.a, 1);
    case DatePart::NextDom:
      for (std::int64_t k = 0; k <= 12; ++k) {
        const std::int64_t index = a.year * 12 + (a.month - 1) + k;
        auto day = checked_day(index / 12, index % 12 + 1, d.a);
        if (day && *day >= anchor) return day;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

Grain date_grain(const DatePart& d) {
  if (d.kind == DatePart::Fixed) return d.grain;
  return d.kind == DatePart::NextMonth ? Grain::Month : Grain::Day;
}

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
  const LocalDateTime floor = truncate_to(anchor, c.grain);
  std::array<int, 2> hours = {c.hour, c.hour};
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

std::optional<Resolved> pod_on(int pod, std::int64_t day) {
  const auto pods = pod_table();
  if (pod < 0 || static_cast<std::size_t>(pod) >= pods.size()) return std::nullopt;
  ClockPart c;
  auto start = clock_on(day, pods[static_cast<std::size_t>(pod)].from, c);
  auto end = clock_on(day, pods[static_cast<std::size_t>(pod)].to, c);
  if (!start || !end) return std::nullopt;
  return Resolved{*start, Grain::Hour, end};
}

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
    auto t = next_clock(*s.clock, start.start);
    if (!t) return std::nullopt;
    return Resolved{*t, s.clock->grain, std::nullopt};
  }
  if (!s.exact && !s.date && s.pod >= 0) return pod_on(s.pod, start.start.days);
  return resolve_single(s, start.start);
}

std::optional<Entity> to_entity(const Value& v, const LocalDateTime& ref) {
  Entity e;
  if (!v.span) {
    auto r = resolve_single(v.single, ref);
    if (!r) return std::nullopt;
    if (r->end) {
      e.is_interval = true;
      e.from = Point{r->start, r->grain};
      e.to = Point{*r->end, r->grain};
    } else {
      e.point = Point{r->start, r->grain};
    }
    return e;
  }
  e.is_interval = true;
  std::optional<Resolved> from;
  const bool from_floats = v.from && !v.from->exact && !v.from->date;
  if (from_floats && v.to && (v.to->exact || v.to->date)) {
    // "2pm-3pm tomorrow": the end names the day, and the start lies on it.
    auto to = resolve_single(*v.to, ref);
    if (!to) return std::nullopt;
    Single start = *v.from;
    start.date = DatePart{DatePart::Fixed, to->start.days, Grain::Day, 0, 0};
    from = resolve_single(start, ref);
    if (!from) return std::nullopt;
    e.from = Point{from->start, from->grain};
    e.to = Point{to->start, to->grain};
    return e;
  }
  if (v.from) {
    from = resolve_single(*v.from, ref);
    if (!from) return std::nullopt;
    e.from = Point{from->start, from->grain};
  }
  if (v.to) {
    std::optional<Resolved> to = from ? resolve_end(*v.to, *from) : resolve_single(*v.to, ref);
    if (!to) return std::nullopt;
    e.to = Point{to->start, to->grain};
  }
  return e;
}

constexpr std::size_t kMaxItems = 1 << 16;
constexpr int kBudgetPerStart = 512;

}  // namespace

std::vector<Entity> extract(std::string_view text, Locale locale, const LocalDateTime& reference) {
  const Compiled& c = compiled();
  std::vector<Token> toks = tokenize(text, c.fold);
  for (Token& t : toks) {
    if (auto it = c.vocab.find(t.norm); it != c.vocab.end()) t.id = it->second;
  }
  const std::vector<Rule>& rules = c.rules[locale == Locale::En ? 0 : 1];

  std::vector<Item> items;
  std::vector<std::vector<std::uint32_t>> items_at(toks.size() + 1);
  std::vector<std::pair<std::uint32_t, std::array<Cap, 12>>> matches;
  const Builder builder{c, reference};

  std::size_t r = 0;
  for (int level = 0; level <= c.max_level; ++level) {
    const std::size_t level_begin = r;
    while (r < rules.size() && rules[r].row->level == level) ++r;
    std::vector<Item> found;
    Matcher m{c, toks, items_at, items};
    m.out = &matches;
    for (std::size_t pos = 0; pos < toks.size(); ++pos) {
      const Token& tok = toks[pos];
      for (std::size_t k = level_begin; k < r; ++k) {
        const Rule& rule = rules[k];
        const FirstFilter& f = rule.first;
        if (!f.any && !(f.num && tok.kind == TokKind::Num) && !(f.zh_numeral && tok.zh >= 0) &&
            !(f.items && !items_at[pos].empty()) && !std::binary_search(f.ids.begin(), f.ids.end(), tok.id)) {
          continue;
        }
        matches.clear();
        m.rule = &rule;
        m.budget = kBudgetPerStart;
        m.step(0, pos);
        for (const auto& [end, caps] : matches) {
          if (end <= pos) continue;
          auto value = builder.build(*rule.row, gather(caps, rule.elems.size()));
          if (!value) continue;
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
    if (x.tb != y.tb) return x.tb < y.tb;
    if (x.te != y.te) return x.te > y.te;
    return x.order < y.order;
  });
  std::vector<Entity> out;
  std::uint32_t max_end = 0;
  for (std::uint32_t idx : order) {
    const Item& item = items[idx];
    if (item.te <= max_end) continue;
    max_end = item.te;
    auto entity = to_entity(item.value, reference);
    if (!entity) continue;
    const std::uint32_t b = toks[item.tb].begin;
    entity->text = std::string(text.substr(b, toks[item.te - 1].end - b));
    out.push_back(std::move(*entity));
  }
  return out;
}

}  // namespace quorvane::temporal::extract
