// The extractor's driver: rules run level by level over the tokens, each match built into an item; the
// items no other item covers are resolved into entities, in text order.
#include "temporal/extract/extractor.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <cstdio>  // DEBUG-ONLY
#include <cstdlib>  // DEBUG-ONLY
#include "base/unicode.hpp"
#include "temporal/calendar.hpp"
#include "temporal/extract/extract_internal.hpp"

namespace quorvane::temporal::extract {

namespace {

constexpr std::size_t kMaxItems = 1 << 16;
constexpr int kBudgetPerStart = 512;
// The most matches the matcher gives for one rule at one token.
constexpr std::size_t kMaxMatchesPerRule = 16;

}  // namespace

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
void end_lines_as_sentences(std::string_view text, std::vector<detail::Token>& toks) {
  // The point of an abbreviation ("a.m.", "p.m.") closes no sentence by itself: a line feed after it still does.
  const auto abbreviation_point = [&](std::size_t i) {
    return i >= 2 && detail::punct_is(toks[i - 1], ".") && !toks[i - 1].space_before &&
           toks[i - 2].kind == detail::TokKind::Word && toks[i - 2].norm.size() == 1;
  };
  const auto line_ends_before = [&](std::size_t i) {
    const detail::Token& prev = toks[i - 1];
    return (!detail::punct_is(prev, ".!?") || abbreviation_point(i)) &&
           text.substr(prev.end, toks[i].begin - prev.end).find('\n') != std::string_view::npos;
  };
  // Most messages are one line: nothing is built for them.
  std::size_t breaks = 0;
  for (std::size_t i = 1; i < toks.size(); ++i) breaks += line_ends_before(i) ? 1 : 0;
  if (breaks == 0) return;
  std::vector<bool> stop_before(toks.size(), false);
  for (std::size_t i = 1; i < toks.size(); ++i) stop_before[i] = line_ends_before(i);
  std::vector<detail::Token> out;
  out.reserve(toks.size() + breaks);
  for (std::size_t i = 0; i < toks.size(); ++i) {
    if (stop_before[i]) {
      detail::Token stop;
      stop.kind = detail::TokKind::Punct;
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
void drop_abbreviation_points(std::vector<detail::Token>& toks) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    const bool point = i >= 1 && i + 1 < toks.size() && detail::punct_is(toks[i], ".") && !toks[i].space_before &&
                       toks[i + 1].space_before && toks[i + 1].kind != detail::TokKind::Punct &&
                       detail::word_in(toks[i - 1], {"mr", "mrs", "ms", "dr", "prof", "st", "mt", "ft"}) &&
                       (i == 1 || toks[i - 1].space_before);  // a word of its own, not the "st" of "31st."
    if (point) continue;
    if (out != i) toks[out] = std::move(toks[i]);
    ++out;
  }
  toks.resize(out);
}

// A full stop that closes the message says nothing of a time: "at 10 to 4." reads as "at 10 to 4". One after a
// single letter ends an abbreviation ("9 a.m.") and stays.
void drop_closing_full_stop(std::vector<detail::Token>& toks) {
  const std::size_t n = toks.size();
  if (n < 2 || !detail::punct_is(toks[n - 1], ".") || detail::punct_is(toks[n - 2], ".")) return;
  if (toks[n - 2].kind == detail::TokKind::Word && toks[n - 2].norm.size() == 1) return;
  toks.pop_back();
}

// Tokenise: the text's tokens without the noise at its ends, with their vocabulary numbers and day words written
// with a slip read as meant. A message written all in capitals tells no name by its capitals: its words are read as
// if in lower case.
void tokens_of(const detail::Compiled& c, std::string_view text, std::vector<detail::Token>& toks) {
  using namespace detail;
  tokenize(text, c.fold, toks);
  trim_noise(toks);
  // The message starts at its first word once the noise before it is cut.
  if (!toks.empty()) toks.front().space_before = false;
  // A bar or a dot set apart by spaces ("Wed | 11am", "sat · 7pm") separates as a spaced slash does; a dash before
  // "same time" ("can't do 5pm today - same time tomorrow?") ends a clause as a comma does, joining no range.
  for (std::size_t i = 0; i + 1 < toks.size(); ++i) {
    Token& t = toks[i];
    if (t.space_before && toks[i + 1].space_before && (t.norm == "|" || t.norm == "\u00b7" || t.norm == "\u2022")) {
      t.norm = "/";
      t.kind = TokKind::Punct;
    } else if ((t.norm == "-" || t.norm == "~") && t.space_before && i + 2 < toks.size() &&
               toks[i + 1].norm == "same" && toks[i + 2].norm == "time") {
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

// The scripts of the message's own words: Latin words that are no noise, and Han characters.
struct Scripts {
  bool latin = false;
  bool han = false;
};

Scripts scripts_of(const std::vector<detail::Token>& toks) {
  Scripts s;
  for (const detail::Token& t : toks) {
    if (t.kind == detail::TokKind::Han) s.han = true;
    if (t.kind == detail::TokKind::Word && !detail::is_noise_token(t)) s.latin = true;
  }
  return s;
}

// The scratch of one match: buffers kept per thread and reused by every call, so that matching allocates
// nothing once they have grown to the size of the messages read.
struct MatchScratch {
  std::vector<std::pair<std::uint32_t, detail::Caps>> matches;
  std::vector<std::int32_t> need_last;  // by word set a rule needs: the last token that has one of its words
  std::vector<std::uint8_t> cats_after;      // by token: the categories of the items that start there or later
  detail::ItemsAt items_at;
  // By token, the rules that may start there whatever the items and whose words stand after it, ascending:
  // [cand_at[pos], cand_at[pos + 1]) of `cand`; `cursor[pos]`: the first one not yet read by the levels so far.
  std::vector<std::uint32_t> cand;
  std::vector<std::uint32_t> cand_at;
  std::vector<std::uint32_t> cursor;
  // By token, the rules of the levels to come that start with the items found there so far, ascending.
  std::vector<std::vector<std::uint32_t>> item_cand;
};

// Match: the rules run level by level over the tokens; each match that stands on its own in the text
// (context_ok) is built into an item, or into a dead item where the phrase names no valid time. Items of a
// level become visible to the next levels only. At each token only the rules that can start there are tried,
// in the order of the rule list, and of those only the rules whose other required words and items stand in the
// text at or after it.
void match_items(const detail::Compiled& c, const std::vector<detail::Token>& toks,
                 const std::vector<detail::Rule>& rules, const detail::StartIndex& starts,
                 const LocalDateTime& reference, std::int32_t reference_offset_seconds, const TimeZone* zone,
                 std::vector<detail::Item>& items) {
  using namespace detail;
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

  const Builder builder{c, reference, false, reference_offset_seconds, zone};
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
    x.matches.clear();
    m.rule = &rule;
    m.budget = kBudgetPerStart;
    m.step(0, pos);
    for (const auto& [end, caps] : x.matches) {
      if (items.size() >= kMaxItems) return;
      if (end <= pos || !context_ok(*rule.row, toks, pos, end)) continue;
      builder.block = false;
      std::optional<Value> value = builder.build(*rule.row, gather(caps, rule.elems.size()));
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
        for (std::uint32_t bit = 0; bit < 5; ++bit) {
          if (((item.cats >> bit) & 1U) == 0) continue;
          const auto take = [&](std::span<const std::uint32_t> rules_of) {
            for (auto k = std::lower_bound(rules_of.begin(), rules_of.end(), static_cast<std::uint32_t>(next_begin));
                 k != rules_of.end(); ++k) {
              if (words_met(*k, item.tb)) list.push_back(*k);
            }
          };
          take(starts.items[bit]);
          if (item.te < n) take(starts.rules_after(kItemStartKey + bit, toks[item.te].id));
        }
        if (list.size() != from) {
          std::sort(list.begin(), list.end());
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
void uncovered_items(const std::vector<detail::Item>& items, std::vector<std::uint32_t>& kept) {
  using namespace detail;
  thread_local std::vector<std::uint32_t> order;
  order.resize(items.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const Item& x = items[a];
    const Item& y = items[b];
    if (x.tb != y.tb) return x.tb < y.tb;
    if (x.te != y.te) return x.te > y.te;
    return x.order < y.order;
  });
  kept.clear();
  std::uint32_t max_end = 0;
  for (std::uint32_t idx : order) {
    const Item& item = items[idx];
    if (item.te <= max_end) continue;
    max_end = item.te;
    kept.push_back(idx);
  }
}

// Chinese: "午夜场 00:15 开场", "午夜場，12點入場": 午夜 in the name of a midnight showing, with the showing's clock
// said after it in its clause. The clock tells when it starts (read as a night hour, see meridiem_event_zh); the
// midnight of the name is no time of its own. Said without a clock ("今晚看午夜场"), it stands.
void drop_midnight_of_showing_zh(const std::vector<detail::Token>& toks, const std::vector<detail::Item>& items,
                                 const std::vector<std::uint32_t>& kept, std::vector<bool>& dropped) {
  using namespace detail;
  for (std::size_t k = 0; k + 1 < kept.size(); ++k) {
    const Item& it = items[kept[k]];
    if (it.dead || dropped[k] || it.te - it.tb != 2 || it.te >= toks.size() || !han_in(toks[it.tb], {"午"}) ||
        !han_in(toks[it.tb + 1], {"夜"}) || !han_in(toks[it.te], {"场", "場"})) {
      continue;
    }
    const Item& next = items[kept[k + 1]];
    const Value& nv = next.value;
    if (next.dead || dropped[k + 1] || next.tb <= it.te || next.tb - it.te > 4 || nv.span || !nv.single.clock ||
        nv.single.date || nv.single.exact) {
      continue;
    }
    bool apart = false;
    for (std::size_t i = it.te + 1; i < next.tb && !apart; ++i) {
      apart = toks[i].kind == TokKind::Punct && !punct_is(toks[i], ",");
    }
    if (!apart) dropped[k] = true;
  }
}

// Chinese: drop a kept item that is a time on a day named by something no item reads: after an unread day
// name ("2032年植树节"), a time on a named day ("生日晚上"), on "the day of" something ("婚礼当天上午十点"),
// the weekday of an event ("运动会的周六上午"), or a day followed at once by a clock or date that cannot
// exist ("明天二十五点").
void drop_zh_times_of_unread_days(const detail::Compiled& c, const std::vector<detail::Token>& toks,
                                  const std::vector<detail::Item>& items, const std::vector<std::uint32_t>& kept,
                                  std::vector<bool>& dropped) {
  using namespace detail;
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (after_unread_day_name(toks, items[kept[k]].tb)) dropped[k] = true;
    const Value& v = items[kept[k]].value;
    if (!v.span && !v.single.date && !v.single.exact && (v.single.clock || v.single.pod >= 0) &&
        after_day_name(toks, before_event_words(toks, items[kept[k]].tb, c.lex_zevent))) {
      dropped[k] = true;
    }
    // "婚礼当天上午十点", "比赛当晚八点": a time on the day of something said before, which no item names. Not an
    // English day the English reading reads ("next friday 那天 晚上7点").
    const std::size_t tb = items[kept[k]].tb;
    const bool after_item = (k > 0 && items[kept[k - 1]].te + 2 >= tb) ||
                            (tb >= 3 && toks[tb - 3].kind == TokKind::Word &&
                             latin_day_words_of_english_phrase(toks, tb - 3, tb - 2));
    if (!v.span && !v.single.date && !v.single.exact && !after_item && tb >= 1 &&
        ((tb >= 2 && han_in(toks[tb - 2], {"当", "那", "这"}) && han_in(toks[tb - 1], {"天", "日", "晚"})) ||
         (han_in(toks[tb - 1], {"当", "那"}) && han_in(toks[tb], {"晚", "夜"})))) {
      dropped[k] = true;
    }
    // "运动会的周六上午": the weekday of an event, not the next one.
    if (!after_item && tb >= 2 && han_in(toks[tb], {"周", "星", "礼"}) && han_in(toks[tb - 1], {"的"}) &&
        toks[tb - 2].kind == TokKind::Han && toks[tb - 2].zh < 0) {
      dropped[k] = true;
    }
    // "明天二十五点": a day followed at once by a clock or date that cannot exist is no answer either.
    if (k + 1 < kept.size() && items[kept[k + 1]].dead && items[kept[k + 1]].tb == items[kept[k]].te &&
        !toks[items[kept[k]].te].space_before) {
      dropped[k] = true;
    }
  }
}

// An item that starts inside a phrase found to name no day ("Fri Jan 9 08:00 2031" when 9 January is a
// Thursday) reads only part of it, and is no answer either; nor is one the dead phrase goes on after ("on
// the 31st of April").
void drop_parts_of_dead_phrases(const std::vector<detail::Item>& items, const std::vector<std::uint32_t>& kept,
                                std::vector<bool>& dropped) {
  using namespace detail;
  for (std::size_t k = 1; k < kept.size(); ++k) {
    const Item& before = items[kept[k - 1]];
    if (before.dead && before.te > items[kept[k]].tb) dropped[k] = true;
    // "on the 31st of April": the same when the phrase that names no day goes on after the item.
    if (items[kept[k]].dead && items[kept[k]].tb < before.te) dropped[k - 1] = true;
  }
}

// A title between the marks 《 》 or 〈 〉 (《明天会更好》, a song) names a work, not a time.
void drop_inside_title_marks(const std::vector<detail::Token>& toks, const std::vector<detail::Item>& items,
                             const std::vector<std::uint32_t>& kept, std::vector<bool>& dropped) {
  const bool marks = std::any_of(toks.begin(), toks.end(), [](const detail::Token& t) {
    return t.norm == "《" || t.norm == "〈";
  });
  if (!marks) return;
  std::vector<bool> in_title(toks.size(), false);
  int depth = 0;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    if (toks[i].norm == "》" || toks[i].norm == "〉") depth = depth > 0 ? depth - 1 : 0;
    in_title[i] = depth > 0;
    if (toks[i].norm == "《" || toks[i].norm == "〈") ++depth;
  }
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (in_title[items[kept[k]].tb]) dropped[k] = true;
  }
}

// The weekday a holiday or another day is said to fall on is a remark about that day, no day of its own:
// "情人节是周六，8点吃饭？" (the weekday item after the day and 是 or 在 is put aside); and the holiday said with it
// ("christmas is on a friday", read as one phrase) gives way to another day named after it in the message
// ("christmas is on a friday, so monday at 6?").
void drop_holiday_weekday_remarks(const detail::Compiled& c, const std::vector<detail::Token>& toks,
                                  const std::vector<detail::Item>& items, const std::vector<std::uint32_t>& kept,
                                  std::vector<bool>& dropped, bool english) {
  using namespace detail;
  const auto fixed_day_only = [&](const Item& it) {
    const Value& v = it.value;
    return !it.dead && !v.span && v.single.date && v.single.date->kind == DatePart::Fixed && !v.single.clock &&
           v.single.pod < 0 && !v.single.exact;
  };
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const Item& it = items[kept[k]];
    if (dropped[k] || !fixed_day_only(it)) continue;
    // Where the remark ends: past the weekday said of the day.
    std::size_t remark_end = 0;
    if (english) {
      // The holiday phrase: a holiday, "falls", "lands" or "is", then a weekday [this|next year].
      const bool weekday_last = in_list(c, c.lex_wday_any, toks[it.te - 1]) ||
                                (it.te >= it.tb + 3 && word_in(toks[it.te - 1], {"year"}) &&
                                 in_list(c, c.lex_wday_any, toks[it.te - 3]));
      for (std::size_t i = it.tb + 1; weekday_last && i + 1 < it.te && remark_end == 0; ++i) {
        if (word_in(toks[i], {"falls", "lands", "is"})) remark_end = it.te;
      }
    } else if (it.value.single.date->grain == Grain::Day && k + 1 < kept.size() && !dropped[k + 1]) {
      // The weekday right after the day and 是 or 在 ("情人节是周六", "圣诞节刚好是星期五").
      const Item& w = items[kept[k + 1]];
      const Value& wv = w.value;
      std::size_t i = it.te;
      while (i < w.tb && han_in(toks[i], {"刚", "剛", "好", "正", "今", "年", "适", "適", "逢", "也"})) ++i;
      if (i + 1 == w.tb && han_in(toks[i], {"是", "在", "係"}) && !w.dead && !wv.span && wv.single.date &&
          !wv.single.clock && wv.single.pod < 0 && wv.single.date->kind == DatePart::NextWeekday) {
        dropped[k + 1] = true;
        remark_end = w.te;
      }
    }
    if (remark_end == 0) continue;
    // Another day named after the remark is the answer.
    for (std::size_t j = k + 1; j < kept.size(); ++j) {
      const Item& o = items[kept[j]];
      if (dropped[j] || o.dead || o.tb < remark_end) continue;
      const Single& os = o.value.span ? (o.value.from ? *o.value.from : *o.value.to) : o.value.single;
      if (os.date) {
        dropped[k] = true;
        break;
      }
    }
  }
}

// Alternatives joined by "or" (或, 或者, 还是): the first one is the answer ("Monday or Tuesday"); an
// alternative whose own start no item reads ("3 or 4 pm") is none, and neither is one whose day is said
// only after the other ("at 3 or 4 tomorrow"). One said after "not" (唔係, 不是) is turned down ("9:15 not 9:50",
// "not tuesday, monday").
void drop_later_alternatives(const std::vector<detail::Token>& toks, const std::vector<detail::Item>& items,
                             const std::vector<std::uint32_t>& kept, std::vector<bool>& dropped) {
  using namespace detail;
  const auto is_or = [&](std::size_t i) {
    return i < toks.size() && (toks[i].norm == "or" || han_in(toks[i], {"或", "还", "還"}));
  };
  const auto or_len = [&](std::size_t i) -> std::size_t {
    if (!is_or(i)) return 0;
    return i + 1 < toks.size() && han_in(toks[i], {"或", "还", "還"}) && han_in(toks[i + 1], {"者", "是"}) ? 2 : 1;
  };
  // The words that turn the alternative after them down, a comma before them: "not", 唔係, 不是, 而不是.
  const auto not_len = [&](std::size_t i) -> std::size_t {
    std::size_t n = 0;
    if (i < toks.size() && punct_is(toks[i], ",")) ++n;
    if (i + n < toks.size() && toks[i + n].norm == "not") return n + 1;
    if (i + n < toks.size() && han_in(toks[i + n], {"而"})) ++n;
    if (i + n + 1 < toks.size() && han_in(toks[i + n], {"唔", "不"}) && han_in(toks[i + n + 1], {"係", "系", "是"})) {
      return n + 2;
    }
    return 0;
  };
  // Whether "not" (唔係, 不是) opening a clause stands right before token `tb` ("not tuesday, monday", "no, not at 3",
  // not "tomorrow not at 3 but at 5", where the day is said before it).
  const auto turned_down_before = [&](std::size_t tb) {
    std::size_t n = 0;
    if (tb >= 1 && toks[tb - 1].norm == "not") {
      n = tb - 1;
    } else if (tb >= 2 && han_in(toks[tb - 2], {"唔", "不"}) && han_in(toks[tb - 1], {"係", "系", "是"})) {
      n = tb - 2;
    } else {
      return false;
    }
    return n == 0 || toks[n - 1].kind == TokKind::Punct ||
           (toks[n - 1].kind == TokKind::Word &&
            (toks[n - 1].norm == "no" || toks[n - 1].norm == "nah" || toks[n - 1].norm == "sorry" ||
             toks[n - 1].norm == "oh" || toks[n - 1].norm == "s"));
  };
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const Item& item = items[kept[k]];
    if (item.dead) continue;
    const std::size_t tb = item.tb;
    // "wed or thurs": a weekday abbreviation that is no item by itself is an unread first alternative too.
    if (tb >= 2 && is_or(tb - 1) &&
        (toks[tb - 2].kind == TokKind::Num ||
         (toks[tb - 2].kind == TokKind::Word &&
          (toks[tb - 2].norm == "wed" || toks[tb - 2].norm == "sat" || toks[tb - 2].norm == "sun" ||
           toks[tb - 2].norm == "mon" || toks[tb - 2].norm == "tue" || toks[tb - 2].norm == "thu"))) &&
        (k == 0 || items[kept[k - 1]].te <= tb - 2)) {
      dropped[k] = true;
    }
    // "9:15 not 9:50", "friday, not saturday", "10:30，唔係10點": the one said after "not" is turned down, when both
    // are clocks or both days; "not tuesday, monday", "唔係10點，係10:30": so is the one said first after it.
    if (k + 1 < kept.size()) {
      const Item& next = items[kept[k + 1]];
      const bool alike = !next.dead && !item.value.span && !next.value.span &&
                         item.value.single.clock.has_value() == next.value.single.clock.has_value();
      const std::size_t nl = not_len(item.te);
      if (alike && nl != 0 && next.tb == item.te + nl &&
          item.value.single.date.has_value() >= next.value.single.date.has_value()) {
        dropped[k + 1] = true;
        continue;
      }
      if (alike && turned_down_before(tb) && next.tb > item.te && next.tb - item.te <= 3) {
        bool only_joins = true;
        for (std::size_t i = item.te; i < next.tb && only_joins; ++i) {
          only_joins = punct_is(toks[i], ",") || toks[i].norm == "but" || han_in(toks[i], {"係", "系", "是"});
        }
        if (only_joins) {
          dropped[k] = true;
          continue;
        }
      }
    }
    const std::size_t len = or_len(item.te);
    if (len == 0 || k + 1 >= kept.size()) continue;
    const std::size_t nb = items[kept[k + 1]].tb;
    if (nb == item.te + len) {
      dropped[k + 1] = true;
    } else if (nb == item.te + len + 1 && toks[item.te + len].kind == TokKind::Num) {
      dropped[k] = true;
    }
  }
}

// "这周六去爬山吧" said on Sunday, "今個禮拜一一齊去睇戲啦" said on Wednesday: this week's day, gone by, named for a plan
// is the next such day; told of as done ("这周六我们去爬山了"), or with nothing to tell either way, it stays this week's.
// Each day's sentence reaches no further than the other days named beside it: what follows a day up to the next
// one is said of it ("这周二没去，这周四去吧"). Days joined by "或者"/"还是"/"和"/"到" share their words
// ("这周六或者周日去爬山吧").
void plans_not_past_zh(const std::vector<detail::Token>& toks, std::vector<detail::Item>& items, std::int64_t ref_days) {
  using namespace detail;
  SmallVec<std::pair<std::size_t, std::size_t>, 8> days;
  for (const Item& it : items) {
    if (!it.dead && !it.value.span && it.value.single.date) days.push_back({it.tb, it.te});
  }
  std::sort(days.begin(), days.end());
  const auto joined = [&](std::size_t from, std::size_t to) {
    if (to <= from || to - from > 2) return to <= from;
    for (std::size_t k = from; k < to; ++k) {
      if (!han_in(toks[k], {"或", "者", "还", "還", "是", "和", "跟", "到", "至", "、"}) && !punct_is(toks[k], ",/~-")) {
        return false;
      }
    }
    return true;
  };
  for (Item& it : items) {
    if (it.dead || it.value.span || !it.value.single.date) continue;
    DatePart& d = *it.value.single.date;
    if (d.kind != DatePart::Fixed || !d.this_week || d.day >= ref_days) continue;
    const auto at = std::lower_bound(days.begin(), days.end(), std::make_pair(static_cast<std::size_t>(it.tb), std::size_t{0}));
    // The nearest day after it not joined to it, and the nearest before.
    std::size_t hi = toks.size();
    std::size_t end = static_cast<std::size_t>(it.te);
    for (auto j = at; j != days.end(); ++j) {
      if (j->first < end) continue;
      if (!joined(end, j->first)) {
        hi = j->first;
        break;
      }
      end = std::max(end, j->second);
    }
    std::size_t lo = 0;
    std::size_t begin = static_cast<std::size_t>(it.tb);
    for (auto j = at; j != days.begin();) {
      --j;
      if (j->second > begin) continue;
      if (!joined(j->second, begin)) {
        lo = begin;
        break;
      }
      begin = std::min(begin, j->first);
    }
    if (told_as_plan_zh(toks, it.tb, it.te, lo, hi)) {
      if (const std::optional<std::int64_t> next = add_days(d.day, 7)) d.day = *next;
    }
  }
}

// The positions in `kept` of items, in a list held in place for the usual few.
using Positions = detail::SmallVec<std::size_t, 8>;

// The positions in `kept` of the items still standing: neither dead nor dropped.
Positions live_items(const std::vector<detail::Item>& items, const std::vector<std::uint32_t>& kept,
                                    const std::vector<bool>& dropped) {
  Positions live;
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (!items[kept[k]].dead && !dropped[k]) live.push_back(k);
  }
  return live;
}

// Whether `v` names a day and nothing else: no clock, instant, week or offset with it.
bool names_a_day_only(const detail::Value& v) {
  return !v.span && v.single.date && !v.single.clock && !v.single.exact && !v.single.week_of &&
         !v.single.offset_minutes && v.single.date->day_like();
}

// The point an entity names: its single point, or the start of its interval (none when it has neither).
std::optional<Point> point_named(const std::optional<Entity>& e) {
  if (!e) return std::nullopt;
  return e->is_interval ? e->from : e->point;
}

// "今個禮拜好忙，禮拜三去咗睇醫生", "this week was mad, we moved 3 desks on wednesday": a week named, then in a later
// clause a day that falls in it (read as told, in the past or ahead): the day says what the message is about, and the
// week gives way to it.
void drop_week_before_its_day(const std::vector<detail::Token>& toks, const std::vector<detail::Item>& items,
                              const std::vector<std::uint32_t>& kept, std::vector<bool>& dropped, bool en,
                              const LocalDateTime& reference, std::int32_t reference_offset_seconds,
                              std::string_view timezone) {
  using namespace detail;
  for (std::size_t w = 0; w < kept.size(); ++w) {
    const Item& week = items[kept[w]];
    const Value& wv = week.value;
    if (week.dead || dropped[w] || wv.span || !wv.single.date || wv.single.date->kind != DatePart::Fixed ||
        wv.single.date->grain != Grain::Week || wv.single.clock || wv.single.pod >= 0 || wv.single.week_of) {
      continue;
    }
    const std::int64_t monday = wv.single.date->day;
    for (std::size_t k = w + 1; k < kept.size(); ++k) {
      const Item& day = items[kept[k]];
      if (day.dead || dropped[k] || day.tb < week.te || !names_a_day_only(day.value) ||
          day.value.single.date->grain != Grain::Day) {
        continue;
      }
      // A clause apart: a mark between the two.
      bool apart = false;
      for (std::size_t i = week.te; i < day.tb && !apart; ++i) apart = toks[i].kind == TokKind::Punct;
      if (!apart) continue;
      Value v = day.value;
      if (v.single.date->kind != DatePart::Fixed && told_as_past(toks, day.tb, day.te, en)) {
        to_last_occurrence(v, reference.days, false);
      }
      const std::optional<Point> p = point_named(to_entity(v, reference, reference_offset_seconds, timezone));
      if (p && p->local.days >= monday && p->local.days < monday + 7) {
        dropped[w] = true;
        break;
      }
    }
  }
}

// Whether only a word or two that accept or ask ("ok?", "works?", "then") follow token `from` to the end of
// an English message, noise aside ("8 lol ok?"): a clock there closes it.
bool clock_closes_message_en(const std::vector<detail::Token>& toks, std::size_t from) {
  using namespace detail;
  static constexpr std::string_view kClosing[] = {"ok",      "okay", "k",   "work",  "works", "good",   "fine", "then",
                                                  "alright", "cool", "ish", "maybe", "pls",   "please", "sharp"};
  // A guess said after the clock: "10am i think", "8 probably", "9 iirc".
  static constexpr std::string_view kHedge[] = {"probably", "prob", "prolly", "iirc", "apparently", "afaik"};
  static constexpr std::string_view kHedgeVerb[] = {"think", "guess", "believe", "reckon", "thought"};
  std::size_t words = 0;
  for (std::size_t i = from; i < toks.size(); ++i) {
    if (toks[i].kind == TokKind::Punct || is_noise_token(toks[i])) continue;
    if (toks[i].kind != TokKind::Word || ++words > 2) return false;
    if (toks[i].norm == "i" && i + 1 < toks.size() && in(kHedgeVerb, toks[i + 1].norm)) {
      ++i;
      ++words;
      continue;
    }
    if (!in(kClosing, toks[i].norm) && !in(kHedge, toks[i].norm)) return false;
  }
  return true;
}


bool sentence_ends_before(const std::vector<detail::Token>& toks, std::size_t i);

// A range told in the past ("I worked from 9 to 5 on Monday", "we talked between 8 and 10 on Friday"): its
// start's day is the last one, and an end on that same day moves with it. An end said on another day of its
// own can't be moved with certainty, so the range then gives no answer (false).
bool to_last_span(detail::Value& v, std::int64_t ref_days) {
  using namespace detail;
  if (!v.from || !v.from->date || v.from->exact) {
    // "I slept till noon on Sunday": a range up to a day said relative, told in the past.
    return !(v.to && v.to->date &&
             (v.to->date->kind != DatePart::Fixed || v.to->date->holiday >= 0 || v.to->date->weekend));
  }
  const DatePart start = *v.from->date;
  if (start.kind == DatePart::Fixed && start.holiday < 0 && !start.weekend) return true;
  Value moved;
  moved.single.date = start;
  if (!to_last_occurrence(moved, ref_days, false)) return false;
  const std::int64_t first = moved.single.date->day;
  if (v.to && v.to->date) {
    const DatePart& end = *v.to->date;
    const bool same = end.kind == start.kind && end.day == start.day && end.a == start.a && end.b == start.b &&
                      end.wd == start.wd && end.holiday == start.holiday && end.weekend == start.weekend;
    std::optional<std::int64_t> last;
    if (same) {
      last = first;
    } else if (end.kind == DatePart::Fixed && end.holiday < 0 && !end.weekend) {
      if (end.day >= first) last = end.day;
    } else if (end.kind == DatePart::NextWeekday && end.wd < 0) {
      // "from Friday to Sunday": the end's weekday on or after the start.
      last = first + (end.a - weekday_of(first) + 7) % 7;
    } else if ((end.kind == DatePart::NextDom && start.kind == DatePart::NextDom && end.a >= start.a) ||
               (end.kind == DatePart::NextMonthDay && start.kind == DatePart::NextMonthDay && end.a == start.a &&
                end.b >= start.b)) {
      // "from the 3rd to the 5th", "from Dec 1 to Dec 5": later in the same month.
      last = first + (end.kind == DatePart::NextDom ? end.a - start.a : end.b - start.b);
    }
    if (!last) return false;
    // "I worked from Monday to Wednesday" said on Monday: a week of days told as gone by is last week's.
    if (*last > ref_days && start.kind == DatePart::NextWeekday && !same) {
      *last -= 7;
      moved.single.date->day -= 7;
    }
    v.to->date = DatePart{DatePart::Fixed, *last, end.grain, 0, 0};
  }
  v.from->date = moved.single.date;
  return true;
}

// "tickets for saturday, 4", "drinks sunday, 3": a weekday, a comma and a number that closes the message, read
// as a weekday and a day of the month that never fall together ahead, name no day; the day and a count or an
// hour said after it do. That reading is forgotten, so that the day stands and the joins weigh the number.
void forget_weekday_dates_after_comma(const std::vector<detail::Token>& toks, std::vector<detail::Item>& items,
                                      const LocalDateTime& reference, std::int32_t reference_offset_seconds,
                                      std::string_view timezone) {
  using namespace detail;
  const auto weekday_date_after_comma = [&](const Item& it) {
    if (it.dead || it.te < it.tb + 3 || toks[it.te - 1].kind != TokKind::Num || !punct_is(toks[it.te - 2], ",")) {
      return false;
    }
    const Value& v = it.value;
    return !v.span && v.single.date && !v.single.clock && v.single.date->wd >= 0 &&
           (v.single.date->kind == DatePart::NextDom || v.single.date->kind == DatePart::NextMonthDay) &&
           clock_closes_message_en(toks, it.te);
  };
  if (std::none_of(items.begin(), items.end(), weekday_date_after_comma)) return;
  std::vector<std::vector<std::uint32_t>> day_ends(toks.size() + 1);  // by first token: the ends of day-only items
  for (const Item& it : items) {
    if (!it.dead && names_a_day_only(it.value)) day_ends[it.tb].push_back(it.te);
  }
  std::erase_if(items, [&](const Item& it) {
    if (!weekday_date_after_comma(it)) return false;
    const auto& ends = day_ends[it.tb];
    return std::find(ends.begin(), ends.end(), it.te - 2) != ends.end() &&
           !to_entity(it.value, reference, reference_offset_seconds, timezone);
  });
}

// Resolve: each kept item not dropped becomes an entity in text order (the joined day and clock as one,
// spanning both); a waking hour is read in the morning, and a day or clock told in the past is its last
// occurrence.
// The bytes of the text an entity or item was read from.
struct ByteSpan {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  bool words = false;  // an entity's span: it holds a Latin word
};

// One language's reading: its entities with the bytes each was read from, and the bytes of every item it found that
// holds a Chinese word, answer or not (the phrases in which it took up the words beside them).
struct Reading {
  std::vector<Entity> entities;
  // The rest is for the join of the two languages' readings (join_across_languages), kept only when the message is
  // read in both.
  bool for_join = false;
  std::vector<ByteSpan> spans;
  std::vector<ByteSpan> items;
  // By entity: the value it was resolved from when it names a day alone or a clock alone, which a day or clock read
  // in the other language beside it may join ("明天 meeting at 3").
  std::vector<std::optional<detail::Single>> parts;
};

// The answer is the longest entity (the last of equally long ones). A day spelled short ("fri", "tmrw") must not
// lose that choice to an entity it would beat spelled in full ("friday is a great movie night", "I met him on tue
// but I'll see him on fri"): the entity that wins by the full lengths is kept, and the entities that would beat it
// only by its short spelling are left out.
void keep_choice_of_full_spelling(std::vector<Entity>& out, std::vector<ByteSpan>& spans,
                                  std::vector<std::optional<detail::Single>>& parts,
                                  std::span<const std::size_t> full_lengths) {
  std::size_t win = 0;
  for (std::size_t k = 1; k < out.size(); ++k) {
    if (full_lengths[k] >= full_lengths[win]) win = k;
  }
  const std::size_t len = out.empty() ? 0 : out[win].text.size();
  std::size_t w = 0;
  for (std::size_t k = 0; k < out.size(); ++k) {
    const bool beats = k != win && (k < win ? out[k].text.size() > len : out[k].text.size() >= len);
    if (beats) continue;
    if (w != k) {
      out[w] = std::move(out[k]);
      if (!spans.empty()) {
        spans[w] = spans[k];
        parts[w] = parts[k];
      }
    }
    ++w;
  }
  out.resize(w);
  if (!spans.empty()) {
    spans.resize(w);
    parts.resize(w);
  }
}

// The entities of a reading's answers, in text order: a time decided from several as it stands; a kept item with its
// half of the day settled by the words around it, and a day or clock told in the past moved to its last occurrence.
void render_answers(std::string_view text, const std::vector<detail::Token>& toks,
                    const std::vector<detail::Item>& items, const std::vector<std::uint32_t>& kept,
                    const std::vector<bool>& dropped, const std::vector<detail::Answer>& answers, Locale locale,
                    const LocalDateTime& reference, std::int32_t reference_offset_seconds, std::string_view timezone,
                    Reading& reading) {
  using namespace detail;
  std::vector<Entity>& out = reading.entities;
  // Each entity's length as if its days were spelled in full ("fri" as "friday").
  detail::SmallVec<std::size_t, 8> full_lengths;
  bool spelled_short = false;
  // The entity read from tokens [tb, te), with its text, its bytes and its length spelled in full.
  const auto put = [&](Entity&& e, std::size_t tb, std::size_t te) {
    const std::uint32_t b = toks[tb].begin;
    const std::uint32_t end = toks[te - 1].end;
    e.text = std::string(text.substr(b, end - b));
    std::size_t full = e.text.size();
    for (std::size_t t = tb; t < te; ++t) full += toks[t].short_by;
    spelled_short = spelled_short || full != e.text.size();
    full_lengths.push_back(full);
    out.push_back(std::move(e));
    if (!reading.for_join) return;
    reading.parts.emplace_back();
    const bool words = std::any_of(toks.begin() + static_cast<std::ptrdiff_t>(tb),
                                   toks.begin() + static_cast<std::ptrdiff_t>(te),
                                   [](const Token& t) { return t.kind == TokKind::Word; });
    reading.spans.push_back({b, end, words});
  };
  for (const Answer& answer : answers) {
    std::optional<Entity> entity;
    if (answer.value) {
      entity = to_entity(*answer.value, reference, reference_offset_seconds, timezone);
      if (entity) put(std::move(*entity), answer.tb, answer.te);
      continue;
    }
    const std::size_t k = answer.k;
    const Item& item = items[kept[k]];
    Value v = item.value;
    // "stopped by on Tuesday", "swing by at 3": the particle of a visit, no deadline.
    if (locale == Locale::En && v.span && !v.from && v.to && visit_particle(toks, item.tb, item.te)) {
      v.single = *v.to;
      v.span = false;
      v.to.reset();
    }
    const int pod_before = locale == Locale::En ? -1 : part_of_day_said_before_zh(toks, items, kept, dropped, k);
    HalfOfDay event = event_half_of_day(toks, item.tb, item.te, locale == Locale::En, v);
    if (event == HalfOfDay::None && (answer.eb < item.tb || answer.ee > item.te)) {
      event = half_of_day_in_words(toks, answer.eb, answer.ee, locale == Locale::En, v);
    }
    settle_half_of_day(v, HourSignals{pod_before, event});
    if (!v.span && v.single.date &&
        (v.single.date->kind != DatePart::Fixed || v.single.date->holiday >= 0 || v.single.date->weekend) &&
        told_as_past(toks, item.tb, item.te, locale == Locale::En)) {
      // A told event on a weekday and date that agree only in a year still to come: the two disagree, and
      // the phrase names no day.
      const bool weekday = v.single.date->kind == DatePart::NextWeekday;
      if (!to_last_occurrence(v, reference.days, false)) {
        if (v.single.date->kind == DatePart::NextMonthDay && v.single.date->wd >= 0) continue;
      } else if (weekday) {
        keep_past_clock_not_after(v.single, reference);
      }
    } else if (!v.span && v.single.date && v.single.date->kind == DatePart::Fixed &&
               v.single.date->day == reference.days && !v.single.date->earlier && v.single.clock &&
               v.single.clock->ambiguous && told_as_past(toks, item.tb, item.te, locale == Locale::En)) {
      // "I called today at 10" said at 13:00: the hour today told in the past is its latest reading.
      v.single.date->earlier = true;
    } else if (!v.span && !v.single.date && v.single.clock &&
               (told_as_past(toks, item.tb, item.te, locale == Locale::En) ||
                late_clock_told(toks, item.tb, item.te, locale == Locale::En, v))) {
      // "I got home at 11": a clock told in the past is its latest reading at or before now.
      to_last_clock(v, reference);
    } else if (v.span && locale == Locale::En && told_as_past(toks, item.tb, item.te, true) &&
               !to_last_span(v, reference.days)) {
      continue;
    }
    // "昨晚凌晨两点" said at 00:30: the small hours after last night have not come yet.
    if (!v.span) small_hours_not_ahead(v.single, reference);
    entity = to_entity(v, reference, reference_offset_seconds, timezone);
    if (!entity) continue;
    // Lunch, dinner and breakfast (the meals of the table of parts of the day) keep their usual hours.
    entity->part_of_day_only = !v.span && v.single.pod >= 0 && !v.single.clock && !v.single.exact &&
                               v.single.pod != 4 && v.single.pod != 14 && v.single.pod != 15;
    put(std::move(*entity), item.tb, item.te);
    const Single& s = v.single;
    // A day with its part of the day ("friday night") stands as a day: a clock joined with it is read in that part.
    const bool day_alone = s.date && s.date->day_like() && !s.clock && !s.exact && !s.offset_minutes;
    const bool clock_alone = !s.date && s.clock && !s.exact && !s.offset_minutes;
    if (reading.for_join && !v.span && (day_alone || clock_alone)) reading.parts.back() = s;
  }
  if (spelled_short) keep_choice_of_full_spelling(out, reading.spans, reading.parts, full_lengths);
}

// Whether a sentence ends between token i - 1 and token i: a question or exclamation mark, or a full stop said as
// one ("。", or "." with a space after it), closing the words before. A line feed is a full stop of its own (see
// tokens_of).
bool sentence_ends_before(const std::vector<detail::Token>& toks, std::size_t i) {
  const detail::Token& prev = toks[i - 1];
  const detail::Token& next = toks[i];
  if (prev.kind != detail::TokKind::Punct || detail::punct_is(next, ".!?")) return false;
  if (detail::punct_is(prev, "!?")) return true;
  return prev.norm == "." && (next.space_before || prev.end - prev.begin > 1);
}

// One language's reading of the message: its items matched once over the whole message, the clauses cut once, a frame
// for each clause with what it does, one decision over the frames, and the entities of what it answers. `said` are
// the message's tokens; this language reads them with its chat spellings and names masked.
Reading extract_in(std::string_view text, const std::vector<detail::Token>& said, Locale locale,
                   const LocalDateTime& reference, std::int32_t reference_offset_seconds, std::string_view timezone,
                   const TimeZone* zone, bool for_join) {
  using namespace detail;
  const Compiled& c = compiled();
  const bool en = locale == Locale::En;
  // The reading's buffers, kept per thread: a reading is done with them before the next one starts.
  thread_local std::vector<Token> toks_room;
  thread_local std::vector<Item> items_room;
  thread_local std::vector<std::uint32_t> kept;
  thread_local std::vector<bool> dropped;
  thread_local std::vector<bool> read_elsewhere;
  thread_local std::vector<std::uint8_t> bare;
  thread_local Frames frames;
  thread_local std::vector<Answer> answers;
  std::vector<Token>& toks = toks_room;
  std::vector<Item>& items = items_room;
  toks.assign(said.begin(), said.end());
  read_chat_spellings(c, toks, en);
  toks = masked_names(std::move(toks), en);
  match_items(c, toks, c.rules[en ? 0 : 1], c.starts[en ? 0 : 1], reference, reference_offset_seconds, zone, items);
  // Every answer stands on an item or on a bare number: a message where no rule matched and that holds no number
  // (most chat) reads as nothing.
  if (items.empty() && std::none_of(toks.begin(), toks.end(), [](const Token& t) {
        return t.kind == TokKind::Num || t.zh >= 0;
      })) {
    return Reading{};
  }
  if (en) {
    forget_weekday_dates_after_comma(toks, items, reference, reference_offset_seconds, timezone);
  } else {
    plans_not_past_zh(toks, items, reference.days);
  }
  // The clauses, once, and the numbers said bare in an hour's place in them.
  split_clauses(text, toks, frames.clauses);
  find_bare_hours(toks, frames.clauses, items, en, bare);
  // The items no other item covers, what a change of plan gives up and puts forward, and the items that name no
  // time where they stand (a habit, a dish, a name, a title, a number beside them that no rule reads).
  uncovered_items(items, kept);
  const PlanChange change = read_change_of_plan(toks, items, kept, en, reference, reference_offset_seconds, timezone);
  if (change.bare < toks.size() && bare[change.bare] == kBareNone) bare[change.bare] = kBareHour;
  read_elsewhere.assign(toks.size(), false);
  for (std::size_t i = 0; i < toks.size(); ++i) {
    read_elsewhere[i] = bare[i] != kBareNone || (i < change.read.size() && change.read[i]);
  }
  dropped.assign(kept.size(), false);
  if (en) drop_unread_attachments(toks, items, kept, dropped);
  if (std::getenv("QV_DEBUG_FRAMES")) { std::fprintf(stderr, "drop_unread_attachments:"); for (bool b : dropped) std::fprintf(stderr, "%d", (int)b); std::fprintf(stderr, "\n"); }  // DEBUG-ONLY
  drop_unread_time_words(toks, items, kept, dropped, en, read_elsewhere, change.leads);
  if (std::getenv("QV_DEBUG_FRAMES")) { std::fprintf(stderr, "drop_unread_time_words:"); for (bool b : dropped) std::fprintf(stderr, "%d", (int)b); std::fprintf(stderr, "\n"); }  // DEBUG-ONLY
  drop_range_ends(toks, items, kept, dropped, en, change.leads);
  if (std::getenv("QV_DEBUG_FRAMES")) { std::fprintf(stderr, "drop_range_ends:"); for (bool b : dropped) std::fprintf(stderr, "%d", (int)b); std::fprintf(stderr, "\n"); }  // DEBUG-ONLY
  drop_unread_period_parts(toks, items, kept, dropped, en);
  if (std::getenv("QV_DEBUG_FRAMES")) { std::fprintf(stderr, "drop_unread_period_parts:"); for (bool b : dropped) std::fprintf(stderr, "%d", (int)b); std::fprintf(stderr, "\n"); }  // DEBUG-ONLY
  drop_habits(toks, items, kept, dropped, en);
  if (std::getenv("QV_DEBUG_FRAMES")) { std::fprintf(stderr, "drop_habits:"); for (bool b : dropped) std::fprintf(stderr, "%d", (int)b); std::fprintf(stderr, "\n"); }  // DEBUG-ONLY
  drop_dish_names(toks, items, kept, dropped, en);
  if (std::getenv("QV_DEBUG_FRAMES")) { std::fprintf(stderr, "drop_dish_names:"); for (bool b : dropped) std::fprintf(stderr, "%d", (int)b); std::fprintf(stderr, "\n"); }  // DEBUG-ONLY
  drop_names_and_numbers(toks, items, kept, dropped, en);
  if (std::getenv("QV_DEBUG_FRAMES")) { std::fprintf(stderr, "drop_names_and_numbers:"); for (bool b : dropped) std::fprintf(stderr, "%d", (int)b); std::fprintf(stderr, "\n"); }  // DEBUG-ONLY
  if (!en) drop_zh_times_of_unread_days(c, toks, items, kept, dropped);
  if (std::getenv("QV_DEBUG_FRAMES")) { std::fprintf(stderr, "drop_zh_times_of_unread_days:"); for (bool b : dropped) std::fprintf(stderr, "%d", (int)b); std::fprintf(stderr, "\n"); }  // DEBUG-ONLY
  if (!en) drop_midnight_of_showing_zh(toks, items, kept, dropped);
  if (std::getenv("QV_DEBUG_FRAMES")) { std::fprintf(stderr, "drop_midnight_of_showing_zh:"); for (bool b : dropped) std::fprintf(stderr, "%d", (int)b); std::fprintf(stderr, "\n"); }  // DEBUG-ONLY
  drop_parts_of_dead_phrases(items, kept, dropped);
  if (std::getenv("QV_DEBUG_FRAMES")) { std::fprintf(stderr, "drop_parts_of_dead_phrases:"); for (bool b : dropped) std::fprintf(stderr, "%d", (int)b); std::fprintf(stderr, "\n"); }  // DEBUG-ONLY
  drop_inside_title_marks(toks, items, kept, dropped);
  if (std::getenv("QV_DEBUG_FRAMES")) { std::fprintf(stderr, "drop_inside_title_marks:"); for (bool b : dropped) std::fprintf(stderr, "%d", (int)b); std::fprintf(stderr, "\n"); }  // DEBUG-ONLY
  drop_later_alternatives(toks, items, kept, dropped);
  if (std::getenv("QV_DEBUG_FRAMES")) { std::fprintf(stderr, "drop_later_alternatives:"); for (bool b : dropped) std::fprintf(stderr, "%d", (int)b); std::fprintf(stderr, "\n"); }  // DEBUG-ONLY
  drop_holiday_weekday_remarks(c, toks, items, kept, dropped, en);
  if (std::getenv("QV_DEBUG_FRAMES")) { std::fprintf(stderr, "drop_holiday_weekday_remarks:"); for (bool b : dropped) std::fprintf(stderr, "%d", (int)b); std::fprintf(stderr, "\n"); }  // DEBUG-ONLY
  drop_week_before_its_day(toks, items, kept, dropped, en, reference, reference_offset_seconds, timezone);
  if (std::getenv("QV_DEBUG_FRAMES")) { std::fprintf(stderr, "drop_week_before_its_day:"); for (bool b : dropped) std::fprintf(stderr, "%d", (int)b); std::fprintf(stderr, "\n"); }  // DEBUG-ONLY
  // A frame for each clause, and the one decision over them.
  const ReadingInput in{text, toks, items, kept, dropped, change, en, reference, reference_offset_seconds, timezone};
  frame_clauses(in, bare, frames);
  decide(in, frames, answers);
  if (std::getenv("QV_DEBUG_FRAMES") != nullptr) {  // DEBUG-ONLY
    std::fprintf(stderr, "== %s reading\n", en ? "en" : "zh");
    for (std::size_t i = 0; i < toks.size(); ++i) std::fprintf(stderr, "%zu:%s%s ", i, toks[i].norm.c_str(), bare[i] ? "(bare)" : "");
    std::fprintf(stderr, "\n");
    for (const ClauseSpan& cl : frames.clauses.spans) std::fprintf(stderr, "clause [%u,%u) before=%x\n", cl.tb, cl.te, cl.before);
    for (std::size_t k = 0; k < kept.size(); ++k) {
      const Item& it = items[kept[k]];
      std::fprintf(stderr, "kept %zu [%u,%u) dead=%d dropped=%d date=%d clock=%d pod=%d span=%d exact=%d\n", k, it.tb, it.te, it.dead, (int)dropped[k], (int)it.value.single.date.has_value(), (int)it.value.single.clock.has_value(), it.value.single.pod, it.value.span, (int)it.value.single.exact.has_value());
    }
    for (const Piece& p : frames.pieces) std::fprintf(stderr, "piece k=%d [%u,%u) clause=%u kind=%d given_up=%d fresh=%d past=%d now=%d alarm=%d\n", (int)p.k, p.tb, p.te, p.clause, (int)p.kind, p.given_up, p.fresh, p.past, p.now, p.alarm);
    for (const Answer& a : answers) std::fprintf(stderr, "answer k=%d [%u,%u) value=%d\n", (int)a.k, a.tb, a.te, (int)a.value.has_value());
  }
  Reading reading;
  reading.for_join = for_join;
  if (for_join) {
    for (const Item& item : items) {
      const bool han = std::any_of(toks.begin() + item.tb, toks.begin() + item.te,
                                   [](const Token& t) { return t.kind == TokKind::Han; });
      if (han) reading.items.push_back({toks[item.tb].begin, toks[item.te - 1].end});
    }
  }
  render_answers(text, toks, items, kept, dropped, answers, locale, reference, reference_offset_seconds, timezone,
                 reading);
  return reading;
}

// A day read in one language and a clock read in the other ("明天 meeting at 3", "dinner 後日 7pm", "周四 gym 7pm",
// "thursday is my day off, 下午4点 coffee?", "7:30pm 的话 friday 可以吗"): the clock on that day, as one entity over
// both. Neither reading sees the phrase whole: the English words are not the Chinese reading's, nor the Chinese the
// English reading's. The two join as a day and a clock said apart join in one language: side by side with at most
// three words between them and no mark; or, when they are the message's two times, in one sentence with nothing
// between them that turns the day down or starts another time, the day still to come and nothing told in the past
// (a clock said first takes a day that ends its sentence, or that only a word of asking or accepting follows). A
// part of the day said with the day sets the half of the day of a bare hour ("friday night 8点"). `en_index`: the
// English entities kept, by their place in `en`.
std::optional<Entity> join_across_languages(std::string_view text, const std::vector<detail::Token>& toks,
                                            const Reading& en, const std::vector<std::size_t>& en_index,
                                            const Reading& zh, const LocalDateTime& reference,
                                            std::int32_t reference_offset_seconds, std::string_view timezone) {
  using namespace detail;
  // The tokens strictly between bytes `a` and `b`: [first, last).
  const auto tokens_between = [&](std::uint32_t a, std::uint32_t b) {
    const auto at = std::lower_bound(toks.begin(), toks.end(), a,
                                     [](const Token& t, std::uint32_t byte) { return t.begin < byte; });
    const auto first = static_cast<std::size_t>(at - toks.begin());
    // Tokens do not overlap: their ends rise with their starts.
    const auto past = std::partition_point(at, toks.end(), [b](const Token& t) { return t.end <= b; });
    const auto last = static_cast<std::size_t>(past - toks.begin());
    return std::pair{first, last};
  };
  // The point right after a short day name that goes on with the phrase is part of the name ("thu. 3pm").
  const auto name_point = [&](std::size_t i) { return point_after_day_goes_on(toks, i); };
  // They are at most three words, with no mark among them.
  const auto close = [&](std::size_t first, std::size_t last) {
    if (last - first > 3) return false;
    for (std::size_t i = first; i < last; ++i) {
      if ((toks[i].kind == TokKind::Punct && !(i == first && name_point(i))) || toks[i].kind == TokKind::Other) {
        return false;
      }
    }
    return true;
  };
  // They stand in one sentence, a clause's length at most, and none of them turns the day down or starts another
  // time ("not", "until", 不, 到).
  const auto one_clause = [&](std::size_t first, std::size_t last) {
    static constexpr std::string_view kApart[] = {"not",   "no",   "never", "cannot", "cant",   "t",
                                                  "then",  "but",  "until", "till",   "before", "after",
                                                  "since", "from", "to",    "or",     "except", "instead"};
    if (last - first > 20) return false;
    for (std::size_t i = first; i < last; ++i) {
      const Token& k = toks[i];
      if ((sentence_mark(k) && !(i == first && name_point(i))) || (k.kind == TokKind::Word && in(kApart, k.norm)) ||
          han_in(k, {"不", "没", "沒", "别", "別", "然", "再", "后", "後", "前", "到", "至", "或", "还", "還", "但", "除",
                     "改"})) {
        return false;
      }
    }
    return true;
  };
  // Every time read in the message lies on the two.
  const auto only_times = [&](const ByteSpan& a, const ByteSpan& b) {
    // Each reading gives a time at most twice over the two (a day read in both, a clock read with a word of the
    // other language): more entities than that hold a time elsewhere.
    if (en_index.size() + zh.spans.size() > 8) return false;
    const auto on = [&](const ByteSpan& e) {
      return (e.begin < a.end && a.begin < e.end) || (e.begin < b.end && b.begin < e.end);
    };
    for (const std::size_t i : en_index) {
      if (!on(en.spans[i])) return false;
    }
    for (const ByteSpan& z : zh.spans) {
      if (!on(z)) return false;
    }
    return true;
  };
  // The Chinese entities by where they begin and where they end, to find those near an English one.
  // With more times than two in the message only a day and a clock side by side join: the Chinese entities near
  // each English one are found by where they begin and end, so that a long message is read in linear time.
  const bool few = en_index.size() + zh.spans.size() <= 8;
  std::vector<std::size_t> by_begin;
  for (std::size_t j = 0; j < zh.entities.size(); ++j) {
    if (zh.parts[j]) by_begin.push_back(j);
  }
  std::vector<std::size_t> by_end = by_begin;
  std::stable_sort(by_begin.begin(), by_begin.end(),
                   [&](std::size_t x, std::size_t y) { return zh.spans[x].begin < zh.spans[y].begin; });
  std::stable_sort(by_end.begin(), by_end.end(),
                   [&](std::size_t x, std::size_t y) { return zh.spans[x].end < zh.spans[y].end; });
  constexpr std::uint32_t kFar = std::numeric_limits<std::uint32_t>::max();
  std::optional<Entity> best;
  std::vector<std::size_t> near;
  for (const std::size_t i : en_index) {
    if (!en.parts[i]) continue;
    const Single& e = *en.parts[i];
    near.clear();
    if (few) {
      near = by_begin;
    } else {
      // The Chinese entities that begin after it with at most three tokens between, and those that end before it.
      const ByteSpan& said = en.spans[i];
      const std::size_t after = tokens_between(said.end, said.end).first;
      const std::uint32_t right_to = after + 3 < toks.size() ? toks[after + 3].end : kFar;
      for (auto it = std::partition_point(by_begin.begin(), by_begin.end(),
                                          [&](std::size_t j) { return zh.spans[j].begin < said.end; });
           it != by_begin.end() && zh.spans[*it].begin < right_to; ++it) {
        near.push_back(*it);
      }
      const std::size_t before = tokens_between(0, said.begin).second;
      const std::uint32_t left_from = before >= 4 ? toks[before - 4].begin : 0;
      for (auto it = std::partition_point(by_end.begin(), by_end.end(),
                                          [&](std::size_t j) { return zh.spans[j].end <= left_from; });
           it != by_end.end() && zh.spans[*it].end <= said.begin; ++it) {
        near.push_back(*it);
      }
    }
    std::sort(near.begin(), near.end());
    near.erase(std::unique(near.begin(), near.end()), near.end());
    for (const std::size_t j : near) {
      const Single& z = *zh.parts[j];
      const bool day_zh = z.date && e.clock;  // a Chinese day and an English clock
      const bool day_en = e.date && z.clock;  // an English day and a Chinese clock
      if (!day_zh && !day_en) continue;
      const ByteSpan& day = day_zh ? zh.spans[j] : en.spans[i];
      const ByteSpan& clock = day_zh ? en.spans[i] : zh.spans[j];
      const bool day_first = day.end <= clock.begin;
      if (!day_first && clock.end > day.begin) continue;
      const ByteSpan& a = day_first ? day : clock;
      const ByteSpan& b = day_first ? clock : day;
      const auto [first, last] = tokens_between(a.end, b.begin);
      if (!close(first, last)) {
        if (!one_clause(first, last) || !only_times(a, b)) continue;
        const auto [day_tb, day_te] = tokens_between(day.begin, day.end);
        if (!day_first && !closes_sentence_after_day(toks, day_te)) continue;
        const auto [tb, te] = tokens_between(a.begin, b.end);
        if (past_tense_around(toks, tb, te, true) || past_tense_around(toks, tb, te, false)) continue;
        Value alone;
        alone.single = day_zh ? z : e;
        const std::optional<Point> p = point_named(to_entity(alone, reference, reference_offset_seconds, timezone));
        if (!p || p->local.days < reference.days) continue;
      }
      const Single& d = day_zh ? z : e;
      Single s;
      s.clock = day_zh ? e.clock : z.clock;
      if (d.pod >= 0) settle_half_of_day(s, HourSignals{d.pod, HalfOfDay::None});
      s.date = d.date;
      s.date_first = day_first;
      Value v = single(std::move(s));
      // "Xmas eve 8點": a bare hour on a festival kept in the evening is an evening hour.
      if (on_evening_festival(v)) {
        settle_half_of_day(
            v, HourSignals{-1, on_festival_night_to_midnight(v) ? HalfOfDay::FestivalNight : HalfOfDay::Evening});
      }
      std::optional<Entity> entity = to_entity(v, reference, reference_offset_seconds, timezone);
      if (!entity) continue;
      entity->text = std::string(text.substr(a.begin, b.end - a.begin));
      if (!best || entity->text.size() > best->text.size()) best = std::move(entity);
    }
  }
  return best;
}

}  // namespace

// The pipeline: tokenise once, then read the message in the language of its words. A message holding words of both
// scripts is read in both languages, and the entities of both are given, so that the resolver's choice of the
// longest weighs them together; the language asked for is read last, so that it wins a tie. Where the Chinese
// reading took up English words (it reads day words typed beside Chinese ones, "tmr晚上八点"), the English
// reading of those words gives way to it.
namespace {

std::vector<Entity> extract_entities(std::string_view text, Locale locale, const LocalDateTime& reference,
                                     std::int32_t reference_offset_seconds, std::string_view timezone,
                                     bool locale_detected) {
  using namespace detail;
  const Compiled& c = compiled();
  // The message's tokens, in a buffer kept per thread whose room the next message reuses.
  thread_local std::vector<Token> toks_room;
  std::vector<Token>& toks = toks_room;
  tokens_of(c, text, toks);
  // The request's zone, for offsets told in elapsed time ("in 2 hours" across a change of the clocks).
  // The last zone asked for on this thread is kept with its name: a run of requests mostly asks the same one.
  thread_local std::string zone_name;
  thread_local std::shared_ptr<const TimeZone> zone_kept;
  const TimeZone* zone = nullptr;
  if (!timezone.empty()) {
    if (zone_kept && zone_name == timezone) {
      zone = zone_kept.get();
    } else if (auto found = locate_zone(timezone)) {
      zone_kept = std::move(*found);
      zone_name.assign(timezone);
      zone = zone_kept.get();
    }
  }
  const Scripts scripts = scripts_of(toks);
  if (locale_detected && !scripts.han && !scripts.latin) locale = Locale::En;
  const bool asked_en = locale == Locale::En;
  // The languages to read it in: the one asked for when its words are there (or no words of either are), and the
  // other when its words are.
  const bool read_asked = asked_en ? scripts.latin || !scripts.han : scripts.han || !scripts.latin;
  const bool read_other = asked_en ? scripts.han : scripts.latin;
  const Locale other = asked_en ? Locale::ZhHans : Locale::En;
  const auto read = [&](Locale l, const std::vector<Token>& t, bool for_join) {
    return extract_in(text, t, l, reference, reference_offset_seconds, timezone, zone, for_join);
  };
  if (!read_other) return read(locale, toks, false).entities;
  if (!read_asked) return read(other, toks, false).entities;
  const std::vector<Token>& said_words = toks;
  Reading en = read(Locale::En, toks, true);
  Reading zh = read(asked_en ? Locale::ZhHans : locale, toks, true);
  // English entities on words the Chinese reading took up give way, and so do those of numbers and marks alone
  // ("比分3/2"): the Chinese reading reads the numbers of a Chinese message. Chinese entities hold a Chinese word.
  // taken[i]: how many of the first i bytes lie in some Chinese phrase. Only a Chinese phrase takes up English
  // words: "tmr晚上八点", not "8pm" read alone.
  std::vector<std::int32_t> depth(text.size() + 1, 0);
  for (const ByteSpan& z : zh.items) {
    ++depth[z.begin];
    --depth[z.end];
  }
  std::vector<std::uint32_t> taken(text.size() + 1, 0);
  std::int32_t open = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    open += depth[i];
    taken[i + 1] = taken[i] + (open > 0 ? 1 : 0);
  }
  std::vector<Entity> en_kept;
  std::vector<std::size_t> en_index;  // of each kept English entity in `en`
  for (std::size_t i = 0; i < en.entities.size(); ++i) {
    if (taken[en.spans[i].end] == taken[en.spans[i].begin] && en.spans[i].words) {
      en_kept.push_back(en.entities[i]);
      en_index.push_back(i);
    }
  }
  std::optional<Entity> joined = join_across_languages(text, said_words, en, en_index, zh, reference,
                                                       reference_offset_seconds, timezone);
  std::vector<Entity>& first = asked_en ? zh.entities : en_kept;
  std::vector<Entity>& last = asked_en ? en_kept : zh.entities;
  first.insert(first.end(), std::make_move_iterator(last.begin()), std::make_move_iterator(last.end()));
  if (joined) first.push_back(std::move(*joined));
  return std::move(first);
}

// Whether the message asks for a clock: "what time", "time is it", "which time" in English, 几点 or 什么时候 in Chinese.
bool asks_for_a_clock(std::string_view text, Locale locale) {
  if (locale == Locale::En) {
    return base::unicode::contains_ascii_ci(text, "what time") || base::unicode::contains_ascii_ci(text, "time is it") ||
           base::unicode::contains_ascii_ci(text, "which time");
  }
  for (std::string_view w : {"几点", "幾點", "什么时候", "什麼時候"}) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

// "what time tonight?", "今晚几点？": a part of the day said without a clock names its day, not a clock that answers
// the question, unless a clock is said elsewhere in the message ("what time did you get in last night? like 11:30").
void parts_of_day_answer_no_clock(std::vector<Entity>& entities, std::string_view text, Locale locale) {
  const auto clock_said = [](const Entity& e) {
    const std::optional<Point>& p = e.is_interval ? (e.from ? e.from : e.to) : e.point;
    return !e.part_of_day_only && p && (p->grain == Grain::Second || p->grain == Grain::Minute || p->grain == Grain::Hour);
  };
  if (std::none_of(entities.begin(), entities.end(), [](const Entity& e) { return e.part_of_day_only; }) ||
      std::any_of(entities.begin(), entities.end(), clock_said) || !asks_for_a_clock(text, locale)) {
    return;
  }
  for (Entity& e : entities) {
    if (!e.part_of_day_only) continue;
    for (std::optional<Point>* p : {&e.point, &e.from, &e.to}) {
      if (!*p) continue;
      (*p)->local.secs = 0;
      (*p)->local.nanos = 0;
      (*p)->grain = Grain::Day;
      (*p)->offset_seconds.reset();
    }
  }
}

}  // namespace

std::vector<Entity> extract(std::string_view text, Locale locale, const LocalDateTime& reference,
                            std::int32_t reference_offset_seconds, std::string_view timezone, bool locale_detected) {
  std::vector<Entity> entities =
      extract_entities(text, locale, reference, reference_offset_seconds, timezone, locale_detected);
  parts_of_day_answer_no_clock(entities, text, locale);
  return entities;
}


}  // namespace quorvane::temporal::extract
