// Rule compilation: the rows and word lists of rules.cpp turned, once, into element lists over the
// token vocabulary, with a filter of the tokens each rule can start at.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.hpp"
#include "temporal/extract/internal.hpp"
#include "temporal/holidays.hpp"

namespace quorvane::temporal::extract::detail {

namespace {

// A defect in the rule table ends the process, since a half-compiled rule would silently miss
// matches. As the function does not return, callers can use it as the last branch of a choice
// without leaving a value unset.
[[noreturn]] void bad_rule(const char* pattern, const char* why) {
  std::fprintf(stderr, "temporal rule table defect in \"%s\": %s\n", pattern, why);
  std::abort();
}

// The vocabulary numbers that a required element made of literals and word lists alone can begin with; empty for
// an optional element or one with another kind of alternative.
std::vector<int> word_starts(const Elem& elem, const Compiled& c) {
  std::vector<int> ids;
  if (elem.optional) return ids;
  for (const Alt& a : elem.alts) {
    if (a.type == Alt::Lit) {
      ids.push_back(a.lit.front().id);
    } else if (a.type == Alt::Slot && a.slot == SlotKind::Lex) {
      for (const LexEntry& e : c.lexicons[static_cast<std::size_t>(a.lex)].entries) ids.push_back(e.lit.front().id);
    } else {
      // One alternative of another kind throws away the numbers gathered so far. A partial list
      // would make the caller demand a second word that this alternative does not need, and
      // matches would be lost.
      return {};
    }
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Splits a text into tokens and numbers their folded forms. A word already in the vocabulary keeps
// its number and a new one gets the current size, so with 7 words known the next new word becomes
// 7 and the numbers stay without gaps. The fold table has to be filled before the first call, or
// the same word could be entered under two forms.
std::vector<LitTok> compile_literal(std::string_view text, Compiled& c) {
  std::vector<LitTok> out;
  for (const Token& t : tokenize(text, c.fold)) {
    const int id = c.vocab.emplace(t.norm, static_cast<int>(c.vocab.size())).first->second;
    // The last field is true for a token written directly against the one before it. The first
    // token gets false, because what stands before a literal is not part of it.
    out.push_back({t.kind, id, out.empty() ? false : !t.space_before});
  }
  return out;
}

// Returns the position of the list with this name, or -1. Callers use -1 either to create the list
// or to report a defect. A position stays valid while lists are only appended.
int find_lexicon(const Compiled& c, std::string_view name) {
  for (std::size_t i = 0; i < c.lexicons.size(); ++i) {
    if (c.lexicons[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// The word lists of holidays' names, from the table of holidays: "holiday" (English names said alone), "holiday_short"
// (said after a preposition, a direction or with a year) and "zhol" (Chinese names); the value is the Holiday.
void add_holiday_names(Compiled& c) {
  const auto list = [&](std::string_view name) -> Lexicon& {
    int idx = find_lexicon(c, name);
    if (idx < 0) {
      c.lexicons.push_back({std::string(name), {}});
      idx = static_cast<int>(c.lexicons.size() - 1);
    }
    return c.lexicons[static_cast<std::size_t>(idx)];
  };
  Lexicon& en = list("holiday");
  Lexicon& en_short = list("holiday_short");
  Lexicon& zh = list("zhol");
  std::vector<std::string> spellings;
  for (const HolidayNames& h : holiday_names()) {
    for (const bool short_names : {false, true}) {
      std::string_view rest = short_names ? h.short_names : h.names;
      while (!rest.empty()) {
        // Names are separated by '|'. Without a further bar, find gives npos, substr then takes
        // the whole remainder, and the loop ends on an empty rest. Thus "a|b" gives "a", then "b".
        const std::size_t bar = rest.find('|');
        const std::string_view name = rest.substr(0, bar);
        rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
        // A first byte of 0x80 or more begins a non-ASCII character in UTF-8, which sends the name
        // to the Chinese list whichever field it came from. The byte is read without a test, so
        // the table must not hold an empty name between two bars.
        const bool chinese = static_cast<unsigned char>(name.front()) >= 0x80;
        Lexicon& into = chinese ? zh : short_names ? en_short : en;
        spellings.assign({std::string(name)});
        // A name with an apostrophe is entered in three spellings with the same value: "new
        // year's" as written, with the curly U+2019 mark, and as "new years".
        if (name.find('\'') != std::string_view::npos) {
          std::string curly, bare;
          for (const char ch : name) {
            if (ch == '\'') {
              curly += "\u2019";
            } else {
              curly += ch;
              bare += ch;
            }
          }
          spellings.push_back(std::move(curly));
          spellings.push_back(std::move(bare));
        }
        for (const std::string& s : spellings) {
          into.entries.push_back({compile_literal(s, c), static_cast<int>(h.holiday)});
        }
      }
    }
  }
}

// Turns one alternative of a pattern into a category "{@date}", a slot or word list "{name}", or a
// literal. The length test guarantees at least one character between the braces, so name.front()
// can be read; a bare "{}" falls through to the literals.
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
    // The built-in slot names are tested before the word lists, so a word list called "n" or
    // "year" could not be reached from a pattern.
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
    else if (name == "title")
      alt.slot = SlotKind::Title;
    else if (name == "word")
      alt.slot = SlotKind::Word;
    else if (name == "han")
      alt.slot = SlotKind::Han;
    else {
      alt.slot = SlotKind::Lex;
      // Word lists are looked up by name at this moment, so all of them must be loaded before the
      // first rule is compiled.
      alt.lex = find_lexicon(c, name);
      if (alt.lex < 0) bad_rule(pattern, "unknown word list");
    }
    return alt;
  }
  alt.type = Alt::Lit;
  alt.lit = compile_literal(text, c);
  // Later steps read lit.front() of a rule's literal without a test; this check is what allows it.
  if (alt.lit.empty()) bad_rule(pattern, "empty literal");
  return alt;
}

// Splits the pattern into elements, then derives two filters from them: where a match can start,
// and what the text must contain. The rule keeps the address of its row, so the table of rows must
// outlive the compiled rules.
Rule compile_rule(const RuleRow& row, Compiled& c) {
  Rule rule;
  rule.row = &row;
  std::string_view p = row.pattern;
  while (!p.empty()) {
    // Elements are separated by one space. A doubled space yields an empty element, which ends as
    // an "empty literal" defect, while a single space at the end is ignored because nothing is
    // left to read.
    const std::size_t sp = p.find(' ');
    std::string_view el = p.substr(0, sp);
    p = sp == std::string_view::npos ? std::string_view{} : p.substr(sp + 1);
    Elem elem;
    // The brackets enclose the whole element, so "[a|b]" is one optional element with two
    // alternatives.
    if (el.size() >= 2 && el.front() == '[' && el.back() == ']') {
      elem.optional = true;
      el = el.substr(1, el.size() - 2);
    }
    // The body runs before the end is tested, so an element gets at least one alternative. A bar
    // at the end, as in "a|", leaves an empty last alternative, which is rejected.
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
  // A match starts at the first element, or, when that is optional, at one of the elements after it: the
  // filter takes the starts of each optional leading element and of the first required one. Where that element
  // takes exactly one token (or one item) and a required element of words follows it, the start is known by two
  // keys: the first token (or item category) and the token after it.
  FirstFilter& f = rule.first;
  // Stays true when no required element is met, that is, when the whole rule is optional. For "[a]
  // b" the first round adds the pair (a, b), the second adds b alone, clears the flag and stops.
  f.any = true;
  for (std::size_t j = 0; j < rule.elems.size(); ++j) {
    const Elem& head = rule.elems[j];
    // Empty when there is no next element, when it is optional, or when it can begin with
    // something other than a word. In these cases the token after the head proves nothing and the
    // head is filed under one key.
    const std::vector<int> then = j + 1 < rule.elems.size() ? word_starts(rule.elems[j + 1], c) : std::vector<int>{};
    const auto keyed = [&](std::uint32_t key) {
      for (const int id : then) f.pairs.emplace_back(key, static_cast<std::uint32_t>(id));
    };
    // Files each entry of a word list as a start. A pair is used only for an entry of one token:
    // in a longer entry the token after the first belongs to the entry itself, not to the next
    // element, so its first word goes into the plain list.
    const auto add_lexicon = [&](int lex, bool one_token_keyed) {
      for (const LexEntry& e : c.lexicons[static_cast<std::size_t>(lex)].entries) {
        if (one_token_keyed && e.lit.size() == 1 && !then.empty()) {
          keyed(static_cast<std::uint32_t>(e.lit.front().id));
        } else {
          f.ids.push_back(e.lit.front().id);
        }
      }
    };
    for (const Alt& a : head.alts) {
      switch (a.type) {
        case Alt::Lit:
          if (a.lit.size() == 1 && !then.empty()) {
            keyed(static_cast<std::uint32_t>(a.lit.front().id));
          } else {
            f.ids.push_back(a.lit.front().id);
          }
          break;
        case Alt::Category:
          if (!then.empty()) {
            // One key for each category bit set in the mask. The bound of 5 covers the five
            // categories that compile_alt accepts and has to grow with them.
            for (std::uint32_t bit = 0; bit < 5; ++bit) {
              if ((a.cat >> bit) & 1U) keyed(kItemStartKey + bit);
            }
          } else {
            f.items |= a.cat;
          }
          break;
        case Alt::Slot:
          // A number slot reads one digit token; in words or Han numerals it may read several.
          switch (a.slot) {
            case SlotKind::N:
            case SlotKind::ZYear:
            case SlotKind::D:
            case SlotKind::Year:
              if (then.empty()) {
                f.num = true;
              } else {
                keyed(kNumStartKey);
              }
              // Numbers in words or Han numerals may span several tokens, so the token after the
              // first is not known to be the next element. They take the wide one-key filter even
              // when a pair was made for digits above. A filter too wide costs attempts; one too
              // narrow loses matches.
              if (a.slot == SlotKind::N) {
                f.zh_numeral = true;
                add_lexicon(c.lex_nword, false);
              }
              if (a.slot == SlotKind::ZYear) {
                f.zh_numeral = true;
                // This can add a word to the vocabulary, so rules must be compiled before any
                // table is sized by it.
                f.ids.push_back(compile_literal("民", c).front().id);  // "民国115年"
              }
              break;
            case SlotKind::Dom:
              // A day of the month is filed without a pair even when a required word follows, both
              // as digits and through the list of ordinals.
              f.num = true;
              add_lexicon(c.lex_ord, false);
              break;
            case SlotKind::Lex:
              add_lexicon(a.lex, true);
              break;
            // These slots add no start key. A row that began with one of them would be filed under
            // nothing for that element.
            case SlotKind::Title:  // never the first element of a row
            case SlotKind::Word:
            case SlotKind::Han:
              break;
          }
          break;
      }
    }
    // A match cannot begin beyond the first required element, so later elements add no starts.
    if (!head.optional) {
      f.any = false;
      break;
    }
  }
  // Several alternatives may begin with the same word; without this step the rule would be listed
  // twice under it.
  std::sort(f.ids.begin(), f.ids.end());
  f.ids.erase(std::unique(f.ids.begin(), f.ids.end()), f.ids.end());
  std::sort(f.pairs.begin(), f.pairs.end());
  f.pairs.erase(std::unique(f.pairs.begin(), f.pairs.end()), f.pairs.end());
  // What the required elements after the first need in the text: the words an element of literals and word lists
  // begins with, and the categories of an element of items alone.
  for (std::size_t e = 1; e < rule.elems.size(); ++e) {
    const Elem& elem = rule.elems[e];
    if (elem.optional) continue;
    bool words = true, items = true;
    std::uint8_t cats = 0;
    std::vector<int> need;
    for (const Alt& a : elem.alts) {
      // An element that mixes words with items or number slots ends with both flags false and
      // demands nothing, since the text could satisfy it in either way.
      words = words && (a.type == Alt::Lit || (a.type == Alt::Slot && a.slot == SlotKind::Lex));
      items = items && a.type == Alt::Category;
      if (a.type == Alt::Lit) need.push_back(a.lit.front().id);
      if (a.type == Alt::Slot && a.slot == SlotKind::Lex) {
        for (const LexEntry& entry : c.lexicons[static_cast<std::size_t>(a.lex)].entries) {
          need.push_back(entry.lit.front().id);
        }
      }
      if (a.type == Alt::Category) cats |= a.cat;
    }
    // Bits in need_cats are joined across elements and mean that all of them are needed. An
    // element such as "{@date}|{@clock}" needs just one of its categories, which the mask cannot
    // express, so it is left out.
    if (items && std::has_single_bit(static_cast<unsigned>(cats))) rule.need_cats |= cats;
    if (!words) continue;
    std::sort(need.begin(), need.end());
    need.erase(std::unique(need.begin(), need.end()), need.end());
    // Rules with the same set of words share one stored copy; sorting above makes equal sets
    // compare equal. For a new set the distance to the end is its future position: with 3 sets
    // stored it gets number 3, taken before push_back can invalidate the iterator.
    const auto known = std::find(c.needs.begin(), c.needs.end(), need);
    rule.needs.push_back(static_cast<std::uint32_t>(known - c.needs.begin()));
    if (known == c.needs.end()) c.needs.push_back(std::move(need));
  }
  // The element with the fewest words is checked first: it is the likeliest to be missing.
  std::stable_sort(rule.needs.begin(), rule.needs.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return c.needs[a].size() < c.needs[b].size(); });
  return rule;
}

}  // namespace

// Builds the tables on the first call and returns the same object afterwards; the language makes
// concurrent first calls wait for that one build. The object is not freed, so references to it
// hold until the process ends. The order inside matters: folds, word lists, list positions, rules,
// and then the tables sized by the finished vocabulary.
const Compiled& compiled() {
  static const Compiled* instance = [] {
    auto* c = new Compiled();
    for (const auto& pair : han_folds()) {
      // Only the first code point of each side of a pair is used.
      c->fold[base::unicode::decode_at(pair[0], 0).cp] = base::unicode::decode_at(pair[1], 0).cp;
    }
    for (const LexRow& row : lexicon_rows()) {
      // Rows of one list need not stand together: a known name is extended and an unknown one
      // opens a new list.
      int idx = find_lexicon(*c, row.list);
      if (idx < 0) {
        c->lexicons.push_back({row.list, {}});
        idx = static_cast<int>(c->lexicons.size() - 1);
      }
      c->lexicons[static_cast<std::size_t>(idx)].entries.push_back({compile_literal(row.text, *c), row.value});
    }
    add_holiday_names(*c);
    // These positions must be set before the rules are compiled, because compile_rule reads
    // lex_nword and lex_ord and uses them as indexes without testing for -1.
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
    c->lex_wdays = find_lexicon(*c, "wdays");
    c->lex_zseason = find_lexicon(*c, "zseason");
    c->lex_ztz = find_lexicon(*c, "ztz");
    c->lex_zplace = find_lexicon(*c, "zplace");
    c->lex_event = find_lexicon(*c, "event");
    c->lex_zevent = find_lexicon(*c, "zevent");
    c->lex_holiday = find_lexicon(*c, "holiday");
    c->lex_holiday_short = find_lexicon(*c, "holiday_short");
    c->lex_zyearword = find_lexicon(*c, "zyearword");
    c->lex_holplace = find_lexicon(*c, "holplace");
    c->lex_zholplace = find_lexicon(*c, "zholplace");
    for (const RuleRow& row : rule_rows()) {
      Rule rule = compile_rule(row, *c);
      c->max_level = std::max<int>(c->max_level, row.level);
      // A row that is neither Zh nor En goes into both sets. The copy comes first because the
      // second insertion moves the rule away.
      if (row.lang != RuleLang::Zh) c->rules[0].push_back(rule);
      if (row.lang != RuleLang::En) c->rules[1].push_back(std::move(rule));
    }
    // The words of holidays' longer names that no rule, other word list or one-word name holds.
    std::vector<std::uint8_t> held(c->vocab.size(), false);
    const auto hold = [&](const std::vector<LitTok>& lit) {
      for (const LitTok& t : lit) held[static_cast<std::size_t>(t.id)] = true;
    };
    for (std::size_t i = 0; i < c->lexicons.size(); ++i) {
      const bool names = static_cast<int>(i) == c->lex_holiday || static_cast<int>(i) == c->lex_holiday_short ||
                         static_cast<int>(i) == c->lex_holplace;
      for (const LexEntry& e : c->lexicons[i].entries) {
        // A longer name does not hold its own words, but a one-word name does. If a rule also uses
        // the second word of a two-word name, that word is held and the first alone can be marked
        // as a name part.
        if (!names || e.lit.size() == 1) hold(e.lit);
      }
    }
    for (const auto& rules : c->rules) {
      for (const Rule& rule : rules) {
        for (const Elem& el : rule.elems) {
          // Slots and categories have an empty literal and so hold nothing.
          for (const Alt& alt : el.alts) hold(alt.lit);
        }
      }
    }
    c->name_part.assign(c->vocab.size(), false);
    for (std::size_t id = 0; id < held.size(); ++id) c->name_part[id] = !held[id];
    for (Lexicon& lex : c->lexicons) {
      lex.one_token.assign(c->vocab.size(), 0);
      lex.first_token.assign(c->vocab.size(), 0);
      for (const LexEntry& e : lex.entries) {
        if (e.lit.empty() || e.lit[0].id < 0) continue;
        // One bit for each token kind, so kind 2 gives 4. The cast to eight bits leaves room for
        // kinds 0 to 7.
        const auto bit = static_cast<std::uint8_t>(1U << static_cast<unsigned>(e.lit[0].kind));
        lex.first_token[static_cast<std::size_t>(e.lit[0].id)] |= bit;
        if (e.lit.size() == 1) lex.one_token[static_cast<std::size_t>(e.lit[0].id)] |= bit;
      }
    }
    c->vocab_index.build(c->vocab);
    // The word-list entries by their first token: counted, then placed, list by list and entry by entry.
    c->lex_starts_at.assign(c->vocab.size() + 2, 0);
    for (const Lexicon& lex : c->lexicons) {
      for (const LexEntry& e : lex.entries) ++c->lex_starts_at[static_cast<std::size_t>(e.lit.front().id) + 2];
    }
    for (std::size_t i = 2; i < c->lex_starts_at.size(); ++i) c->lex_starts_at[i] += c->lex_starts_at[i - 1];
    c->lex_starts.resize(c->lex_starts_at.back());
    for (std::uint32_t l = 0; l < c->lexicons.size(); ++l) {
      const auto& entries = c->lexicons[l].entries;
      for (std::uint32_t k = 0; k < entries.size(); ++k) {
        c->lex_starts[c->lex_starts_at[static_cast<std::size_t>(entries[k].lit.front().id) + 1]++] = {l, k};
      }
    }
    // The last place was needed only for the shift. What remains gives the entries of word id as
    // the range from lex_starts_at[id] up to, not including, lex_starts_at[id + 1].
    c->lex_starts_at.pop_back();
    // The word sets that hold each word, in the same way.
    c->need_sets_at.assign(c->vocab.size() + 2, 0);
    for (const auto& need : c->needs) {
      for (const int id : need) ++c->need_sets_at[static_cast<std::size_t>(id) + 2];
    }
    for (std::size_t i = 2; i < c->need_sets_at.size(); ++i) c->need_sets_at[i] += c->need_sets_at[i - 1];
    c->need_sets_of.resize(c->need_sets_at.back());
    for (std::uint32_t n = 0; n < c->needs.size(); ++n) {
      // The sets are visited in rising order and hold no word twice, so the numbers listed for a
      // word rise without repeats.
      for (const int id : c->needs[n]) c->need_sets_of[c->need_sets_at[static_cast<std::size_t>(id) + 1]++] = n;
    }
    c->need_sets_at.pop_back();
    for (std::size_t lang = 0; lang < c->rules.size(); ++lang) {
      auto& set = c->rules[lang];
      // Must come before the indexes below, which store rules by their position in this order.
      // Being stable, the sort keeps the order of the table within a level.
      std::stable_sort(set.begin(), set.end(),
                       [](const Rule& a, const Rule& b) { return a.row->level < b.row->level; });
      // Level l takes the positions from level_at[l] up to level_at[l + 1]. Rules of levels 0, 0
      // and 2 give 0,2,2,3, so level 1 is an empty range.
      c->level_at[lang].assign(static_cast<std::size_t>(c->max_level) + 2, 0);
      for (const Rule& rule : set) ++c->level_at[lang][static_cast<std::size_t>(rule.row->level) + 1];
      for (std::size_t l = 1; l < c->level_at[lang].size(); ++l) c->level_at[lang][l] += c->level_at[lang][l - 1];
      StartIndex& index = c->starts[lang];
      std::vector<std::vector<std::uint32_t>> by_id(c->vocab.size());
      std::vector<std::pair<std::uint64_t, std::uint32_t>> pairs;  // (first key << 32 | next word, rule)
      for (std::uint32_t k = 0; k < set.size(); ++k) {
        const FirstFilter& f = set[k].first;
        // A rule can enter several of these lists, since its leading elements may start in
        // different ways. Rules are visited in order, so each list is sorted by position.
        if (f.any) index.any.push_back(k);
        if (f.num) index.num.push_back(k);
        if (f.zh_numeral) index.zh_numeral.push_back(k);
        for (std::size_t bit = 0; bit < index.items.size(); ++bit) {
          if ((f.items >> bit) & 1U) index.items[bit].push_back(k);
        }
        for (int id : f.ids) by_id[static_cast<std::size_t>(id)].push_back(k);
        for (const auto& [key, next] : f.pairs) pairs.emplace_back(std::uint64_t{key} << 32 | next, k);
      }
      // Sorting brings equal keys together with their rules in rising order, which the grouping
      // below depends on.
      std::sort(pairs.begin(), pairs.end());
      pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
      for (const auto& [key, k] : pairs) {
        // Each new key records where its rules begin. Pairs (A,3), (A,8), (B,5) give the keys A,
        // B, the starts 0, 2 and the rules 3, 8, 5; the final push after the loop adds the end, 3.
        if (index.pair_keys.empty() || index.pair_keys.back() != key) {
          index.pair_keys.push_back(key);
          index.pair_at.push_back(static_cast<std::uint32_t>(index.pair_rules.size()));
        }
        index.pair_rules.push_back(k);
      }
      index.pair_at.push_back(static_cast<std::uint32_t>(index.pair_rules.size()));
      index.index_pairs();
      index.pair_roles.assign(c->vocab.size(), 0);
      for (const std::uint64_t key : index.pair_keys) {
        // Bit 1 marks a word that can be the first of a pair, bit 2 one that can be the second.
        // The first key may stand for a number or an item instead of a word, hence the bound; the
        // second comes from word_starts and is a vocabulary number.
        if ((key >> 32) < index.pair_roles.size()) index.pair_roles[key >> 32] |= 1U;
        index.pair_roles[static_cast<std::uint32_t>(key)] |= 2U;
      }
      // The lists are joined into one array, with a leading 0 and then one end per word, so a word
      // without rules has an empty range.
      index.by_id_at.assign(1, 0);
      for (const auto& list : by_id) {
        index.by_id_rules.insert(index.by_id_rules.end(), list.begin(), list.end());
        index.by_id_at.push_back(static_cast<std::uint32_t>(index.by_id_rules.size()));
      }
      auto& needs = c->rule_needs[lang];
      needs.resize(set.size());
      for (std::size_t k = 0; k < set.size(); ++k) {
        needs[k].cats = set[k].need_cats;
        // A rule with more sets than the fixed array can hold is marked kMany and copies none of
        // them. Readers must test for that mark before taking count as a number; the categories
        // are recorded either way.
        if (set[k].needs.size() > needs[k].sets.size()) {
          needs[k].count = RuleNeeds::kMany;
          continue;
        }
        needs[k].count = static_cast<std::uint8_t>(set[k].needs.size());
        std::copy(set[k].needs.begin(), set[k].needs.end(), needs[k].sets.begin());
      }
    }
    return c;
  }();
  return *instance;
}

}  // namespace quorvane::temporal::extract::detail
