// The matcher: one compiled rule tried at one token, element by element, with every alternative and
// every reading of a number slot followed (bounded by a step budget); and the captures of a match
// gathered by kind for the value builders.
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "temporal/calendar.hpp"
#include "temporal/extract/internal.hpp"

namespace quorvane::temporal::extract::detail {

std::optional<std::int64_t> parse_zh_number(std::span<const Token> run) {
  if (run.size() == 1) {
    const int v = run[0].zh;
    if ((v >= 0 && v <= 10) || v == 20 || v == 30) return v;
    return std::nullopt;
  }
  // 廿 (20) and 卅 (30) stand for a tens digit and its 十: "廿三" 23, "卅一" 31.
  if (run[0].zh == 20 || run[0].zh == 30) {
    if (run.size() == 2 && run[1].zh >= 1 && run[1].zh <= 9) return run[0].zh + run[1].zh;
    return std::nullopt;
  }
  std::int64_t total = 0, section = 0, cur = -1;
  int last_unit = 100000;
  for (const Token& t : run) {
    const int v = t.zh;
    if (v < 0 || v == 20 || v == 30) return std::nullopt;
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

namespace {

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
  if (j + 1 < toks.size() && punct_is_dash(toks[j]) && !toks[j].space_before && !toks[j + 1].space_before) ++j;
  if (j >= toks.size() || toks[j].kind != TokKind::Word) return std::nullopt;
  const auto& units = ordinal ? kOrdinals : kUnits;
  for (std::size_t k = 0; k < std::size(units); ++k) {
    if (toks[j].norm != units[k]) continue;
    const std::int64_t value = tens + static_cast<std::int64_t>(k) + 1;
    if (ordinal && value > 31) return std::nullopt;
    return std::pair{value, j + 1 - pos};
  }
  return std::nullopt;
}

// The value of a number word below a hundred ("seven", "fifteen", "ninety"); -1 for other tokens. The words are
// sought among those with the token's first letter.
int small_number_word(const Token& t) {
  struct Word {
    std::string_view text;
    int value;
  };
  static constexpr Word kT[] = {{"two", 2}, {"three", 3}, {"ten", 10}, {"twelve", 12}, {"thirteen", 13}, {"twenty", 20},
                                {"thirty", 30}};
  static constexpr Word kF[] = {{"four", 4}, {"five", 5}, {"fourteen", 14}, {"fifteen", 15}, {"forty", 40}, {"fifty", 50}};
  static constexpr Word kS[] = {{"six", 6}, {"seven", 7}, {"sixteen", 16}, {"seventeen", 17}, {"sixty", 60}, {"seventy", 70}};
  static constexpr Word kE[] = {{"eight", 8}, {"eleven", 11}, {"eighteen", 18}, {"eighty", 80}};
  static constexpr Word kN[] = {{"nine", 9}, {"nineteen", 19}, {"ninety", 90}};
  static constexpr Word kZ[] = {{"zero", 0}};
  static constexpr Word kO[] = {{"one", 1}};
  if (t.kind != TokKind::Word || t.norm.size() < 3 || t.norm.size() > 9) return -1;
  std::span<const Word> words;
  switch (t.norm[0]) {
    case 't': words = kT; break;
    case 'f': words = kF; break;
    case 's': words = kS; break;
    case 'e': words = kE; break;
    case 'n': words = kN; break;
    case 'z': words = kZ; break;
    case 'o': words = kO; break;
    default: return -1;
  }
  for (const Word& w : words) {
    if (same_text(w.text, t.norm)) return w.value;
  }
  return -1;
}

// A number from 1 to 99 in words at `pos` ("twelve", "ninety-nine", "forty two"): value and tokens taken.
std::optional<std::pair<std::int64_t, std::size_t>> words_below_100(const std::vector<Token>& toks, std::size_t pos) {
  if (pos >= toks.size()) return std::nullopt;
  const int first = small_number_word(toks[pos]);
  if (first < 1) return std::nullopt;
  if (first >= 20) {
    std::size_t j = pos + 1;
    if (j + 1 < toks.size() && punct_is_dash(toks[j]) && !toks[j].space_before && !toks[j + 1].space_before) ++j;
    if (j < toks.size()) {
      const int unit = small_number_word(toks[j]);
      if (unit >= 1 && unit <= 9) return std::pair{std::int64_t{first + unit}, j + 1 - pos};
    }
  }
  return std::pair{std::int64_t{first}, std::size_t{1}};
}

}  // namespace

std::optional<std::pair<std::int64_t, std::size_t>> year_in_words(const std::vector<Token>& toks, std::size_t pos) {
  const int lead = pos < toks.size() ? small_number_word(toks[pos]) : -1;
  if (lead < 0) return std::nullopt;
  std::size_t j = pos + 1;
  if (lead == 2 && j < toks.size() && toks[j].norm == "thousand") {
    // "two thousand", "two thousand and twelve", "two thousand nine".
    ++j;
    std::size_t k = j;
    if (k < toks.size() && toks[k].norm == "and") ++k;
    if (auto rest = words_below_100(toks, k)) return std::pair{2000 + rest->first, k + rest->second - pos};
    return std::pair{std::int64_t{2000}, j - pos};
  }
  if (lead < 11 || lead > 20) return std::nullopt;
  // "nineteen ninety-nine", "twenty twelve", "twenty oh five", "nineteen hundred".
  if (j < toks.size() && toks[j].norm == "hundred") return std::pair{std::int64_t{lead} * 100, j + 1 - pos};
  if (j < toks.size() && (toks[j].norm == "oh" || toks[j].norm == "o")) {
    const int unit = j + 1 < toks.size() ? small_number_word(toks[j + 1]) : -1;
    if (unit >= 1 && unit <= 9) return std::pair{std::int64_t{lead} * 100 + unit, j + 2 - pos};
    return std::nullopt;
  }
  auto rest = words_below_100(toks, j);
  if (!rest || rest->first < 10) return std::nullopt;
  return std::pair{std::int64_t{lead} * 100 + rest->first, j + rest->second - pos};
}

bool is_number_word(const Token& t) {
  return small_number_word(t) >= 0 || t.norm == "hundred" || t.norm == "thousand";
}

// A two-digit year ("'30", "4/5/31") in the century that puts it at most 30 years after the reference.
std::int64_t expand_year(const Cap& cap, std::int64_t ref_year) {
  if (cap.ndigits > 2) return cap.num;
  std::int64_t year = ref_year / 100 * 100 + cap.num;
  if (year > ref_year + 30) year -= 100;
  return year;
}

void Matcher::next(std::size_t e, std::size_t pos, const Cap& cap) {
  caps[e] = cap;
  step(e + 1, pos);
}

void Matcher::lex_matches(int lex, std::size_t e, std::size_t pos, Cap cap, bool as_number) {
  // Only the entries that begin with this token can match here, in the order of the list.
  const int id = toks[pos].id;
  if (id < 0) return;
  const auto& entries = c.lexicons[static_cast<std::size_t>(lex)].entries;
  const std::uint32_t end = c.lex_starts_at[static_cast<std::size_t>(id) + 1];
  for (std::uint32_t k = c.lex_starts_at[static_cast<std::size_t>(id)]; k < end; ++k) {
    const LexStart& start = c.lex_starts[k];
    if (start.lex != static_cast<std::uint32_t>(lex)) continue;
    const LexEntry& entry = entries[start.entry];
    if (!lit_at(entry.lit, pos)) continue;
    cap.lex = lex;
    cap.num = entry.value;
    if (as_number) cap.ndigits = 0;
    next(e, pos + entry.lit.size(), cap);
  }
}

// A number (or ordinal) in words: one from the word list, or two words ("twenty five", "thirty first").
void Matcher::word_number_matches(int lex, bool ordinal, std::size_t e, std::size_t pos, Cap cap) {
  lex_matches(lex, e, pos, cap, true);
  if (auto v = compound_number(toks, pos, ordinal)) {
    cap.num = v->first;
    cap.ndigits = 0;
    next(e, pos + v->second, cap);
  }
}

void Matcher::slot(const Alt& alt, std::size_t e, std::size_t pos) {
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
      if (t.kind == TokKind::Word) {
        if (auto y = year_in_words(toks, pos)) {
          cap.num = y->first;
          cap.ndigits = 4;
          next(e, pos + y->second, cap);
        }
      }
      break;
    case SlotKind::ZYear: {
      // A year of the Republic of China era, "民国115年", "民國一百一十五年": 1911 plus the number.
      if (han_in(t, {"民"}) && pos + 2 < toks.size() && han_in(toks[pos + 1], {"国"})) {
        const std::size_t at = pos + 2;
        std::optional<std::int64_t> v;
        std::size_t len = 0;
        if (toks[at].kind == TokKind::Num && !toks[at].overflow && toks[at].norm.size() <= 3) {
          v = static_cast<std::int64_t>(toks[at].value);
          len = 1;
        } else {
          while (at + len < toks.size() && len < 6 && toks[at + len].kind == TokKind::Han && toks[at + len].zh >= 0)
            ++len;
          if (len > 0) v = parse_zh_number(std::span<const Token>(toks).subspan(at, len));
        }
        if (v && *v >= 1 && *v <= 300) {
          cap.num = *v + 1911;
          cap.ndigits = 4;
          next(e, at + len, cap);
        }
        break;
      }
      if (num_token(4)) {
        if (cap.ndigits == 4) next(e, pos + 1, cap);
        if (cap.ndigits == 2) {
          cap.short_year = cap.leading_zero ? 2 : 3;
          cap.num = expand_year(cap, ref_year);
          next(e, pos + 1, cap);
        }
        // "115年3月5日": in Taiwan a three-digit year before a month is of the Republic of China era even
        // without 民国; a year said with its era ("公元116年", "西元") is not.
        if (cap.ndigits == 3 && !cap.leading_zero && cap.num >= 100 && cap.num <= 199 && pos + 3 < toks.size() &&
            han_in(toks[pos + 1], {"年"}) && (toks[pos + 2].kind == TokKind::Num || toks[pos + 2].zh >= 0) &&
            !(pos >= 1 && han_in(toks[pos - 1], {"元"}))) {
          cap.num += 1911;
          cap.ndigits = 4;
          next(e, pos + 1, cap);
        }
        break;
      }
      auto han_digit = [&](std::size_t k) {
        return k < toks.size() && toks[k].kind == TokKind::Han && toks[k].zh >= 0 && toks[k].zh <= 9;
      };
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
        cap.short_year = toks[pos + 1].zh == toks[pos].zh + 1 ? 4 : 1;
        cap.num = expand_year(cap, ref_year);
        cap.ndigits = 0;
        next(e, pos + 2, cap);
      }
      break;
    }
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
      if (t.kind == TokKind::Word) {
        word_number_matches(c.lex_ord, true, e, pos, cap);
      }
      break;
    case SlotKind::Lex:
      lex_matches(alt.lex, e, pos, cap, false);
      break;
    case SlotKind::Title:
      if (t.kind == TokKind::Word && t.upper && t.id < 0) next(e, pos + 1, cap);
      break;
    case SlotKind::Han: {
      if (t.kind != TokKind::Han || t.zh >= 0 || !items_at.empty(pos) ||
          han_in(t, {"不", "没", "或", "还", "但", "别", "到", "至", "和", "跟", "与", "及", "前", "后", "以", "之", "说",
                     "从", "再", "改", "换", "而", "今", "明", "昨", "每", "上", "下", "这", "那", "本", "他", "她",
                     "我", "你", "您", "它", "们", "咱", "说", "诉", "讲", "问", "称", "表", "想", "觉", "让",
                     "叫", "请", "听", "看"})) {
        break;
      }
      next(e, pos + 1, cap);
      break;
    }
    case SlotKind::Word: {
      if (t.kind != TokKind::Word || is_number_word(t)) break;
      const bool dated = (items_at.cats(pos) & (kDate | kSpan)) != 0;
      if (!dated) next(e, pos + 1, cap);
      break;
    }
  }
}

void Matcher::step(std::size_t e, std::size_t pos) {
  if (--budget < 0) return;
  if (e == rule->elems.size()) {
    if (out->ends.size() < 16) {
      out->ends.push_back(static_cast<std::uint32_t>(pos));
      out->caps.insert(out->caps.end(), caps.begin(), caps.begin() + static_cast<std::ptrdiff_t>(e));
    }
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
          if ((items_at.cats(pos) & alt.cat) == 0) break;
          items_at.for_each(pos, [&](std::uint32_t idx) {
            const Item& item = items[idx];
            if ((item.cats & alt.cat) == 0) return;
            Cap cap;
            cap.set = true;
            cap.type = Alt::Category;
            cap.item = &item;
            next(e, item.te, cap);
          });
          break;
      }
    }
  }
  if (elem.optional) next(e, pos, Cap{});
}

Gathered gather(const Cap* caps, std::size_t n) {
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
      else if (c.slot == SlotKind::Title || c.slot == SlotKind::Word || c.slot == SlotKind::Han)
        continue;
      else
        g.nums.push_back(&c);
    }
  }
  return g;
}

namespace {

// The most items a message's matches make, the steps the matcher may take at one token, and the most matches it
// gives for one rule at one token: a bound on the work any text costs.
constexpr std::size_t kMaxItems = 1 << 16;
constexpr int kBudgetPerStart = 512;
constexpr std::size_t kMaxMatchesPerRule = 16;

// The scratch of one match: buffers kept per thread and reused by every call, so that matching allocates
// nothing once they have grown to the size of the messages read.
struct MatchScratch {
  Matcher::Found matches;
  std::vector<std::int32_t> need_last;  // by word set a rule needs: the last token that has one of its words
  std::vector<std::uint8_t> cats_after;      // by token: the categories of the items that start there or later
  ItemsAt items_at;
  // By token, the rules that may start there whatever the items and whose words stand after it, ascending:
  // [cand_at[pos], cand_at[pos + 1]) of `cand`; `cursor[pos]`: the first one not yet read by the levels so far.
  std::vector<std::uint32_t> cand;
  std::vector<std::uint32_t> cand_at;
  std::vector<std::uint32_t> cursor;
  // By token, the rules of the levels to come that start with the items found there so far, ascending.
  std::vector<std::vector<std::uint32_t>> item_cand;
  std::vector<std::uint8_t> taken_cats;  // by token: the categories whose rules item_cand took there
  std::vector<std::uint8_t> context_memo;  // by token: what context_ok found of matches that start or end there
};

}  // namespace

// Match: the rules run level by level over the tokens; each match that stands on its own in the text
// (context_ok) is built into an item, or into a dead item where the phrase names no valid time. Items of a
// level become visible to the next levels only. At each token only the rules that can start there are tried,
// in the order of the rule list, and of those only the rules whose other required words and items stand in the
// text at or after it.
void match_items(const Compiled& c, const std::vector<Token>& toks,
                 const std::vector<Rule>& rules, const StartIndex& starts,
                 const LocalDateTime& reference, std::int32_t reference_offset_seconds, const TimeZone* zone,
                 Place place, std::vector<Item>& items) {
  thread_local MatchScratch scratch;
  MatchScratch& x = scratch;
  const std::size_t n = toks.size();
  const std::size_t lang = &rules == &c.rules[0] ? 0 : 1;
  const std::vector<RuleNeeds>& rule_needs = c.rule_needs[lang];
  items.clear();
  x.items_at.reset(n);
  x.need_last.assign(c.needs.size(), -1);
  for (std::size_t i = 0; i < n; ++i) {
    if (toks[i].id < 0) continue;
    const auto id = static_cast<std::size_t>(toks[i].id);
    for (std::uint32_t k = c.need_sets_at[id]; k < c.need_sets_at[id + 1]; ++k) {
      x.need_last[c.need_sets_of[k]] = static_cast<std::int32_t>(i);
    }
  }
  // Whether every word that rule `k` needs after its first element stands at or after token `pos`.
  const auto words_met = [&](std::uint32_t k, std::size_t pos) {
    const RuleNeeds& need = rule_needs[k];
    const auto at = static_cast<std::int32_t>(pos);
    if (need.count == RuleNeeds::kMany) {
      for (const std::uint32_t set : rules[k].needs) {
        if (x.need_last[set] < at) return false;
      }
      return true;
    }
    for (std::size_t i = 0; i < need.count; ++i) {
      if (x.need_last[need.sets[i]] < at) return false;
    }
    return true;
  };
  // The rules that may start at each token whatever the items, found once for every level: by the token's word,
  // as a number, as a Han numeral, with the word after it.
  x.cand.clear();
  x.cand_at.assign(n + 1, 0);
  for (std::size_t pos = 0; pos < n; ++pos) {
    const Token& tok = toks[pos];
    const int next = pos + 1 < n ? toks[pos + 1].id : -1;
    const std::size_t from = x.cand.size();
    int lists = 0;  // how many lists gave rules: each is ascending, so one alone needs no sort
    const auto take = [&](std::span<const std::uint32_t> list) {
      const std::size_t before = x.cand.size();
      for (const std::uint32_t k : list) {
        if (words_met(k, pos)) x.cand.push_back(k);
      }
      if (x.cand.size() != before) ++lists;
    };
    take(starts.any);
    if (tok.kind == TokKind::Num) {
      take(starts.num);
      take(starts.rules_after(kNumStartKey, next));
    }
    if (tok.zh >= 0) take(starts.zh_numeral);
    if (tok.id >= 0) {
      take(starts.by_id(tok.id));
      take(starts.rules_after(static_cast<std::uint32_t>(tok.id), next));
    }
    if (lists > 1) {
      std::sort(x.cand.begin() + static_cast<std::ptrdiff_t>(from), x.cand.end());
      x.cand.erase(std::unique(x.cand.begin() + static_cast<std::ptrdiff_t>(from), x.cand.end()), x.cand.end());
    }
    x.cand_at[pos + 1] = static_cast<std::uint32_t>(x.cand.size());
  }
  x.cursor.assign(x.cand_at.begin(), x.cand_at.end() - 1);
  if (x.item_cand.size() < n) x.item_cand.resize(n);
  for (std::size_t pos = 0; pos < n; ++pos) x.item_cand[pos].clear();
  x.taken_cats.assign(n, 0);
  x.context_memo.assign(n + 1, 0);

  const Builder builder{c, reference, false, reference_offset_seconds, zone, place};
  Matcher m{c, toks, x.items_at, items};
  m.ref_year = civil_from_days(reference.days).year;
  m.out = &x.matches;
  // Rule `k` at token `pos`, its matches built into items; `cats_after`: the categories of the items that start
  // at or after the token, which the rule's items must be among.
  const auto try_rule = [&](std::uint32_t k, std::size_t pos, std::uint8_t cats_after) {
    if ((rule_needs[k].cats & ~cats_after) != 0) return;
    const Rule& rule = rules[k];
    // The items of this level go straight into `items`, seen by the next levels only (through `items_at`). The
    // matches hold pointers to earlier items: room for every match a rule may give is made before it is matched,
    // so that no item moves while they are built.
    if (items.capacity() < items.size() + kMaxMatchesPerRule) {
      items.reserve(std::max(2 * items.capacity(), items.size() + kMaxMatchesPerRule));
    }
    x.matches.ends.clear();
    x.matches.caps.clear();
    m.rule = &rule;
    m.budget = kBudgetPerStart;
    m.step(0, pos);
    const std::size_t elems = rule.elems.size();
    for (std::size_t found = 0; found < x.matches.ends.size(); ++found) {
      const std::uint32_t end = x.matches.ends[found];
      if (items.size() >= kMaxItems) return;
      if (end <= pos || !context_ok(*rule.row, toks, pos, end, x.context_memo)) continue;
      builder.block = false;
      std::optional<Value> value = builder.build(*rule.row, gather(x.matches.caps.data() + found * elems, elems));
      if (!value && !builder.block) continue;
      const std::uint8_t cats = value ? categories(*value) : std::uint8_t{0};
      Item& item = items.emplace_back();
      item.tb = static_cast<std::uint32_t>(pos);
      item.te = end;
      item.order = static_cast<std::uint32_t>(items.size() - 1);
      if (value) item.value = std::move(*value);
      item.cats = cats;
      item.dead = !value;
    }
  };
  const std::vector<std::uint32_t>& level_at = c.level_at[lang];
  x.cats_after.assign(n + 1, 0);
  for (int level = 0; level <= c.max_level; ++level) {
    const std::size_t level_begin = level_at[static_cast<std::size_t>(level)];
    const std::size_t r = level_at[static_cast<std::size_t>(level) + 1];
    const std::size_t level_items = items.size();
    for (std::size_t pos = 0; pos < n; ++pos) {
      std::uint32_t& cur = x.cursor[pos];
      const std::uint32_t end = x.cand_at[pos + 1];
      while (cur < end && x.cand[cur] < level_begin) ++cur;
      const std::uint8_t cats_after = x.cats_after[pos];
      const std::vector<std::uint32_t>& from_items = x.item_cand[pos];
      if (from_items.empty()) {
        // No item starts here: the rules found for the token are all there is, already in order.
        for (; cur < end && x.cand[cur] < r; ++cur) try_rule(x.cand[cur], pos, cats_after);
      } else {
        // Items start here: the rules that start with them join the token's own, in the order of the list.
        auto it = std::lower_bound(from_items.begin(), from_items.end(), static_cast<std::uint32_t>(level_begin));
        for (;;) {
          const std::uint32_t a = cur < end && x.cand[cur] < r ? x.cand[cur] : UINT32_MAX;
          const std::uint32_t b = it != from_items.end() && *it < r ? *it : UINT32_MAX;
          if (a == UINT32_MAX && b == UINT32_MAX) break;
          const std::uint32_t k = std::min(a, b);
          if (a == k) ++cur;
          if (b == k) ++it;
          try_rule(k, pos, cats_after);
        }
      }
      if (items.size() >= kMaxItems) break;
    }
    // Items of this level become visible to the next levels only.
    const std::size_t next_begin = level_at[static_cast<std::size_t>(level) + 1];
    for (std::size_t idx = level_items; idx < items.size(); ++idx) {
      const Item& item = items[idx];
      x.items_at.add(item.tb, item.order, item.cats);
      // The rules of the levels to come that start with this item (of its categories, or of its categories followed
      // by the word after it), with their words at or after it.
      if (item.cats != 0) {
        std::vector<std::uint32_t>& list = x.item_cand[item.tb];
        const std::size_t from = list.size();
        int lists = 0;  // how many lists gave rules: each is ascending, so one alone needs no sort
        for (std::uint32_t bit = 0; bit < 5; ++bit) {
          if (((item.cats >> bit) & 1U) == 0) continue;
          const auto take = [&](std::span<const std::uint32_t> rules_of) {
            const std::size_t before = list.size();
            for (auto k = std::lower_bound(rules_of.begin(), rules_of.end(), static_cast<std::uint32_t>(next_begin));
                 k != rules_of.end(); ++k) {
              if (words_met(*k, item.tb)) list.push_back(*k);
            }
            if (list.size() != before) ++lists;
          };
          // The rules that start with a category are taken once at a token: an item of the same category found there
          // before, at this level or an earlier one, took them already (those of the later levels among them).
          if ((x.taken_cats[item.tb] & (1U << bit)) == 0) take(starts.items[bit]);
          if (item.te < n) take(starts.rules_after(kItemStartKey + bit, toks[item.te].id));
        }
        x.taken_cats[item.tb] |= item.cats;
        if (list.size() != from) {
          // The new rules in order, merged with those the token had.
          const auto mid = list.begin() + static_cast<std::ptrdiff_t>(from);
          if (lists > 1) std::sort(mid, list.end());
          std::inplace_merge(list.begin(), mid, list.end());
          list.erase(std::unique(list.begin(), list.end()), list.end());
        }
      }
    }
    // The categories of the items that start at or after each token, for the next level (unchanged when the level
    // found none).
    if (items.size() != level_items) {
      for (std::size_t pos = n; pos-- > 0;) x.cats_after[pos] = x.cats_after[pos + 1] | x.items_at.cats(pos);
    }
  }
}

// Keep the items that no other item covers, in text order; of items with the same extent, the first found.
void uncovered_items(const std::vector<Item>& items, std::vector<std::uint32_t>& kept) {
  // In text order: counted out by first token (the items of a token keep the order they were found in, which is
  // that of `order`), then the longest first among those of a token.
  thread_local std::vector<std::uint32_t> order, at;
  std::uint32_t last_tb = 0;
  for (const Item& item : items) last_tb = std::max(last_tb, item.tb);
  at.assign(items.empty() ? 1 : last_tb + 2, 0);
  for (const Item& item : items) ++at[item.tb + 1];
  for (std::size_t t = 1; t < at.size(); ++t) at[t] += at[t - 1];
  order.resize(items.size());
  for (std::uint32_t i = 0; i < items.size(); ++i) order[at[items[i].tb]++] = i;
  // at[t] is now where the items of token t end; they begin where those of the token before end.
  for (std::size_t t = 0, b = 0; t + 1 < at.size(); b = at[t], ++t) {
    for (std::size_t i = b + 1; i < at[t]; ++i) {
      const std::uint32_t idx = order[i];
      std::size_t j = i;
      for (; j > b && items[order[j - 1]].te < items[idx].te; --j) order[j] = order[j - 1];
      order[j] = idx;
    }
  }
  kept.clear();
  std::uint32_t max_end = 0;
  for (std::uint32_t idx : order) {
    const Item& item = items[idx];
    if (item.te <= max_end) continue;
    max_end = item.te;
    kept.push_back(idx);
  }
}


}  // namespace quorvane::temporal::extract::detail
