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
  const auto line_ends_before = [&](std::size_t i) {
    const detail::Token& prev = toks[i - 1];
    return !detail::punct_is(prev, ".!?") &&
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

// A day joined with a clock said apart from it: the kept positions of the two, and the value they make.
struct DayClockJoin {
  std::size_t date;
  std::size_t clock;
  std::optional<detail::Value> joined;
  // A bare hour that no item reads, joined with the day: its tokens [bare_tb, bare_te); empty otherwise.
  std::size_t bare_tb = 0;
  std::size_t bare_te = 0;
  // Where the joined phrase begins when that is neither of the two: the answer that repeats a day offered before
  // ("Friday or Saturday? Saturday, 7"); past the tokens otherwise.
  std::size_t phrase_tb = static_cast<std::size_t>(-1);
  // The kept position of a meal said right before the day, part of its phrase and no answer of its own ("dinner
  // tonight? 7pm"); past the end of the kept items when there is none.
  std::size_t meal = static_cast<std::size_t>(-1);
};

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

// The items still standing, less a meal or part of the day said right before a day that holds its own part of the
// day, alone ("dinner tonight? 7pm") or read with the first words of that day ("dinner tomorrow" of "dinner
// tomorrow night, 8"): it is part of the day's phrase, and the day and a clock said apart from it join as they
// would without it. Its position is kept in `join.meal`, so that it gives no answer of its own.
Positions live_items_past_meal(const std::vector<detail::Item>& items,
                                              const std::vector<std::uint32_t>& kept, const std::vector<bool>& dropped,
                                              DayClockJoin& join) {
  using namespace detail;
  Positions live = live_items(items, kept, dropped);
  if (live.size() < 2) return live;
  const auto lone_part = [&](const Value& v) {
    return !v.span && v.single.pod >= 0 && !v.single.date && !v.single.clock && !v.single.exact;
  };
  // "friday's dinner got pushed back to 8pm": a meal said alone between a day and a clock is the event moved.
  if (live.size() == 3 && names_a_day_only(items[kept[live[0]]].value) && lone_part(items[kept[live[1]]].value) &&
      items[kept[live[1]]].tb >= items[kept[live[0]]].te && items[kept[live[2]]].tb >= items[kept[live[1]]].te) {
    const Value& c = items[kept[live[2]]].value;
    if (!c.span && c.single.clock && !c.single.date && !c.single.exact) {
      join.meal = live[1];
      live.erase(live.begin() + 1);
      return live;
    }
  }
  const Item& m = items[kept[live[0]]];
  const Item& d = items[kept[live[1]]];
  const Value& mv = m.value;
  if (mv.span || mv.single.pod < 0 || mv.single.clock || mv.single.exact || !names_a_day_only(d.value) ||
      d.value.single.pod < 0) {
    return live;
  }
  const bool alone = !mv.single.date && m.te == d.tb;
  const bool with_day = mv.single.date && d.tb > m.tb && d.tb < m.te && d.te > m.te;
  if (!alone && !with_day) return live;
  join.meal = live[0];
  live.erase(live.begin());
  return live;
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

// `join` completed with the day item `d` (at position `date_pos` of the kept items) and the bare hour at token
// `k` that no item reads: `clock` on that day, its half of the day settled with the day's own part of the day
// and `event`.
DayClockJoin bare_hour_on_day(DayClockJoin join, std::size_t date_pos, const detail::Item& d, std::size_t k,
                              detail::ClockPart clock, detail::HalfOfDay event) {
  detail::Value v;
  v.single.date = d.value.single.date;
  v.single.clock = clock;
  detail::settle_half_of_day(v.single, detail::HourSignals{d.value.single.pod, event});
  join.joined = std::move(v);
  join.date = date_pos;
  join.bare_tb = k;
  join.bare_te = k + 1;
  return join;
}

// "after dinner tomorrow", "before lunch friday": a range with one end, that end a day said with a meal and
// nothing else. Returns that day with its meal as a value of its own, or nullopt.
std::optional<detail::Value> meal_day_of_one_ended_span(const detail::Value& v) {
  using namespace detail;
  if (!v.span || v.from.has_value() == v.to.has_value()) return std::nullopt;
  const Single& end = v.from ? *v.from : *v.to;
  if (end.pod != 4 && end.pod != 14 && end.pod != 15) return std::nullopt;  // lunch, dinner, breakfast
  Value day;
  day.single = end;
  if (!names_a_day_only(day)) return std::nullopt;
  return day;
}

// "after dinner tomorrow at 9": the clock item that begins inside a meal's day said with "after" or "before" and
// runs past it ("tomorrow at 9") was put aside as the end of a range read as a start. Brings it back so the day
// and the clock can join; true when one was.
bool revive_clock_in_meal_span_en(const std::vector<detail::Item>& items, const std::vector<std::uint32_t>& kept,
                                  std::vector<bool>& dropped) {
  bool revived = false;
  for (std::size_t k = 1; k < kept.size(); ++k) {
    const detail::Item& prev = items[kept[k - 1]];
    const detail::Item& it = items[kept[k]];
    if (!dropped[k] || it.dead || prev.dead || dropped[k - 1] ||
        !(it.tb > prev.tb && it.tb < prev.te && it.te > prev.te) || !meal_day_of_one_ended_span(prev.value) ||
        !it.value.single.clock) {
      continue;
    }
    dropped[k] = false;
    revived = true;
  }
  return revived;
}

// "breakfast sat at 9", "after breakfast sat at 9": a meal said alone, or with "after" or "before", right before a
// day and its clock that no rule read together with it (a short weekday name). The day and clock are the meal's:
// one phrase, the meal setting the half of the day of a bare hour. Not when the two are told in the past.
DayClockJoin join_meal_and_day_clock_en(const std::vector<detail::Token>& toks, const std::vector<detail::Item>& items,
                                        const std::vector<std::uint32_t>& kept, const std::vector<bool>& dropped) {
  using namespace detail;
  DayClockJoin join{kept.size(), kept.size(), std::nullopt};
  const Positions live = live_items(items, kept, dropped);
  if (live.size() != 2) return join;
  const Item& m = items[kept[live[0]]];
  const Item& t = items[kept[live[1]]];
  const Value& mv = m.value;
  const std::optional<Single>& end = mv.from ? mv.from : mv.to;
  const Single* meal = !mv.span ? &mv.single : (mv.from.has_value() != mv.to.has_value() && end) ? &*end : nullptr;
  if (meal == nullptr || meal->date || meal->clock || meal->exact ||
      !(meal->pod == 4 || meal->pod == 14 || meal->pod == 15)) {
    return join;
  }
  const Single& s = t.value.single;
  // A part of the day said with the day ("dinner this morning at 9") is its own phrase.
  if (t.tb != m.te || t.value.span || !s.date || !s.clock || s.exact || s.pod >= 0 || s.clock->pod >= 0 ||
      !s.date->day_like() || past_tense_around(toks, m.tb, t.te, true)) {
    return join;
  }
  Value v = t.value;
  settle_half_of_day(v.single, HourSignals{meal->pod, HalfOfDay::None});
  join.joined = std::move(v);
  join.date = live[0];
  join.clock = live[1];
  return join;
}

// "这周三", "本周五", "呢个礼拜三": a weekday of this week named with its week word, which stays on this
// Monday-to-Sunday week even when the day has gone by. A bare "周三" is none.
bool weekday_of_this_week_zh(const std::vector<detail::Token>& toks, const detail::Item& d) {
  using namespace detail;
  if (d.te - d.tb < 3 || !han_in(toks[d.tb], {"这", "本", "呢", "今"})) return false;
  for (std::size_t i = d.tb + 1; i < d.te && i <= d.tb + 2; ++i) {
    if (han_in(toks[i], {"周", "星", "礼"})) return true;
  }
  return false;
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

// What may follow a clock said as the answer to a question, to the end of an English message: the words that
// accept or ask (clock_closes_message_en); a place said after "at" ("8 at mine", "7 at the usual spot"); or a few
// words that take the hour up ("7 works for me", "8 is good", "9 ok w u?"). No number follows, and no word that
// makes the number a count ("9 is too many", "6 of us").
bool answer_closes_message_en(const std::vector<detail::Token>& toks, std::size_t from) {
  using namespace detail;
  if (clock_closes_message_en(toks, from)) return true;
  static constexpr std::string_view kTakeUp[] = {"at",   "works",   "work",    "is",    "s",      "ok",     "okay",
                                                 "k",    "good",    "fine",    "suits", "suit",   "sounds", "then",
                                                 "cool", "perfect", "alright", "sharp", "ish",    "for",    "w",
                                                 "with", "if",      "should",  "would", "latest", "maybe",  "probably"};
  static constexpr std::string_view kCounts[] = {"many",    "much",  "more", "fewer", "less",   "times", "people",
                                                 "ppl",     "of",    "us",   "them",  "guests", "max",   "total",
                                                 "tickets", "seats", "left", "spots", "was",    "were",  "had"};
  std::size_t words = 0;
  for (std::size_t i = from; i < toks.size(); ++i) {
    const Token& t = toks[i];
    if (is_noise_token(t)) continue;
    if (t.kind == TokKind::Punct) {
      // "8 @ the bar": a place after "@" as after "at".
      if (words == 0 && t.norm == "@") words = 1;
      // "tonight? 10, it's empty by then": a mark right after the hour ends the answer; a clause of its own may
      // follow, with no number and nothing counted in it.
      if (words == 0 && punct_is(t, ",.!;")) {
        return std::none_of(toks.begin() + static_cast<std::ptrdiff_t>(i) + 1, toks.end(), [&](const Token& w) {
          return w.kind == TokKind::Num || (w.kind == TokKind::Word && in(kCounts, w.norm));
        });
      }
      continue;
    }
    if (t.kind != TokKind::Word || in(kCounts, t.norm) || ++words > 6) return false;
    if (words == 1 && !in(kTakeUp, t.norm)) return false;
  }
  return words > 0;
}

// Chinese: whether the negation at token `i` asks either way rather than turning down: "得唔得", "行不行", "去唔去",
// "方便唔方便", "可不可以", or closing a question ("跑步不？").
bool asks_either_way_zh(const std::vector<detail::Token>& toks, std::size_t i) {
  using namespace detail;
  if (i + 1 < toks.size() && (punct_is(toks[i + 1], "?") || toks[i + 1].norm == "？")) return true;
  if (i == 0 || i + 1 >= toks.size()) return false;
  if (toks[i - 1].kind == TokKind::Han && toks[i - 1].norm == toks[i + 1].norm) return true;
  return i >= 2 && i + 2 < toks.size() && toks[i - 2].kind == TokKind::Han && toks[i - 2].norm == toks[i + 1].norm &&
         toks[i - 1].norm == toks[i + 2].norm;
}

// What may follow a clock said as the answer to a question, to the end of a Chinese message: a few characters that
// take the hour up or say where ("8点可以", "7點半得唔得", "9點ok", "10点老地方", "9点图书馆见"). No number or
// other time word follows, nothing turned down ("8点不行") and nothing told as done.
bool answer_closes_message_zh(const std::vector<detail::Token>& toks, std::size_t from) {
  using namespace detail;
  std::size_t chars = 0, words = 0;
  for (std::size_t i = from; i < toks.size(); ++i) {
    const Token& t = toks[i];
    if (t.kind == TokKind::Punct || is_noise_token(t)) continue;
    if (t.kind == TokKind::Word) {
      if (++words > 2) return false;
      continue;
    }
    if (t.kind != TokKind::Han || t.zh >= 0 || ++chars > 8) return false;
    if (han_in(t, {"点", "时", "号", "天", "周", "月", "年", "晚", "早", "午", "咗", "过"})) return false;
    if (han_in(t, {"不", "没", "沒", "唔", "冇", "别", "別"}) && !asks_either_way_zh(toks, i)) return false;
  }
  return true;
}

// Whether the number at `k` in an English message is said as a count or a price by the words right beside it:
// a currency sign before it ("$8", "€9"), or a unit, a share or the people counted after it ("5 kg", "10 a
// head", "6 each", "12 per person", "4 ppl", "9 quid", "party of 6").
bool number_counts_or_prices_beside_en(const std::vector<detail::Token>& toks, std::size_t k) {
  using namespace detail;
  static constexpr std::string_view kAfter[] = {
      "kg",      "kgs",    "kilos",   "lb",    "lbs",     "g",      "grams",    "each",  "ea",      "apiece", "pp",
      "per",     "people", "ppl",     "pax",   "guys",    "adults", "kids",     "seats", "tickets", "bucks",  "quid",
      "dollars", "euros",  "pounds",  "cents", "usd",     "eur",    "gbp",      "rmb",   "yuan",    "pcs",    "pieces",
      "boxes",   "cans",   "bottles", "rooms", "slots",   "tix",    "portions", "large", "small",   "medium", "big",
      "hours",   "hrs",    "hr",      "mins",  "minutes", "nights", "lanes",    "holes", "courts"};
  if (k > 0 &&
      (toks[k - 1].norm == "$" || toks[k - 1].norm == "£" || toks[k - 1].norm == "€" || toks[k - 1].norm == "¥")) {
    return true;
  }
  // "party of 6", "group of 8", "table of 4".
  if (k >= 2 && word_in(toks[k - 1], {"of"}) && word_in(toks[k - 2], {"party", "group", "table", "team"})) {
    return true;
  }
  if (k + 1 >= toks.size() || toks[k + 1].kind != TokKind::Word) return false;
  if (in(kAfter, toks[k + 1].norm)) return true;
  // "10 a head", "4 of us".
  return k + 2 < toks.size() && ((toks[k + 1].norm == "a" && word_in(toks[k + 2], {"head", "person", "pop"})) ||
                                 (toks[k + 1].norm == "of" && word_in(toks[k + 2], {"us", "them", "you"})));
}

// Whether a comma, then a number said as a count or a price by the words beside it ("4 ppl", "party of 6",
// "$20"), follow token `e` of an English message, noise aside: that number tells no time.
bool count_after_comma_en(const std::vector<detail::Token>& toks, std::size_t e) {
  using namespace detail;
  std::size_t k = e;
  while (k < toks.size() && is_noise_token(toks[k])) ++k;
  if (k >= toks.size() || !punct_is(toks[k], ",")) return false;
  ++k;
  while (k < toks.size() && is_noise_token(toks[k])) ++k;
  // "party of 6", "$20": the words that make it a count or price may come before the number.
  for (std::size_t i = k; i < toks.size() && i < k + 3; ++i) {
    if (toks[i].kind == TokKind::Num) return number_counts_or_prices_beside_en(toks, i);
  }
  return false;
}

// Whether a bare number at `k` in an English message may be a count or a price rather than an hour: words beside
// it make it one ("2 please", "4 of us", "$8", "party of 6"), it answers a question of how many or how much in its
// own sentence or the one before it ("how much is parking tomorrow? 8"), or a thing counted or paid for is asked
// for or named bare before it ("tickets for tomorrow, 2 please", "table for friday, 4?", "guests on sunday? 12"). A
// thing known rather than counted ("pick up the kids friday, 3?") binds no number. In doubt the number is no clock.
bool bare_number_counts_or_prices_en(const std::vector<detail::Token>& toks, std::size_t k) {
  using namespace detail;
  static constexpr std::string_view kCounted[] = {
      "ticket", "tickets",   "tix",    "passes", "seats",  "table",    "tables",   "spots", "slots",   "rooms",
      "beds",   "bikes",     "chairs", "pizzas", "plates", "portions", "servings", "cans",  "bottles", "boxes",
      "packs",  "copies",    "orders", "kids",   "adults", "pax",      "people",   "ppl",   "persons", "guests",
      "heads",  "headcount", "price",  "prices", "cost",   "costs",    "fee",      "fees",  "fare",    "fares",
      "bucks",  "dollars",   "quid",   "euros",  "pounds", "cents"};
  if (number_counts_or_prices_beside_en(toks, k)) return true;
  if (k + 1 < toks.size() && word_in(toks[k + 1], {"please", "pls", "plz"})) return true;
  // The number's own sentence, and the one before it when that one asks ("how much is parking tomorrow? 8", "guests
  // on sunday? 12"): a question of how many or how much answered by it. A thing told in a statement before ("we
  // bought 2 tickets. dinner saturday, 7?") is not what the number counts.
  std::size_t from = k;
  while (from > 0 && !punct_is(toks[from - 1], ".!?")) --from;
  bool asked = false;
  while (from > 0 && punct_is(toks[from - 1], ".!?")) {
    asked = asked || punct_is(toks[from - 1], "?");
    --from;
  }
  if (asked) {
    while (from > 0 && !punct_is(toks[from - 1], ".!?")) --from;
  } else {
    while (from < k && punct_is(toks[from], ".!?")) ++from;
  }
  for (std::size_t i = from; i < k; ++i) {
    const Token& t = toks[i];
    if (t.kind != TokKind::Word) continue;
    if (t.norm == "how" && i + 1 < k && word_in(toks[i + 1], {"many", "much"})) return true;
    // A thing counted is asked for ("tickets for", "seats for") or named bare ("guests on sunday? 12"); one named
    // with "the" or "my" is a thing known, not counted ("pick up the kids friday, 3?"), and one said with its own
    // count has it ("we bought 2 tickets. dinner saturday, 7?").
    // Counts offered as alternatives ("3 or 4 people weds? 4") are answered by the number after them.
    if (i > 0 && (toks[i - 1].kind == TokKind::Num || is_number_word(toks[i - 1])) &&
        !(i >= 3 && word_in(toks[i - 2], {"or"}) && (toks[i - 3].kind == TokKind::Num || is_number_word(toks[i - 3])))) {
      continue;
    }
    if (in(kCounted, t.norm) &&
        ((i + 1 < k && word_in(toks[i + 1], {"for"})) ||
         !(i > 0 && word_in(toks[i - 1], {"the", "my", "our", "your", "his", "her", "their", "these", "those"})))) {
      return true;
    }
  }
  return false;
}

// "drinks tomorrow, say around 8?", "Sunday we're doing drinks at the usual place, 8 ok?": in English, a day and,
// after a comma or question mark later in its sentence, a bare hour that no rule reads as a clock and that closes
// the message: the hour on that day. Only when the day is the message's one item and is still to come, and
// nothing between them is another number, a turn-down, a sentence end or a past event. A number that may count
// or price something is no hour: `counted` is then set, and the day stands without a clock.
DayClockJoin join_day_and_bare_hour_en(const std::vector<detail::Token>& toks, const std::vector<detail::Item>& items,
                                       const std::vector<std::uint32_t>& kept, const std::vector<bool>& dropped,
                                       const LocalDateTime& reference, std::int32_t reference_offset_seconds,
                                       std::string_view timezone, bool* counted) {
  using namespace detail;
  DayClockJoin join{kept.size(), kept.size(), std::nullopt};
  const Positions live = live_items_past_meal(items, kept, dropped, join);
  if (live.size() != 1) return join;
  const Item& d = items[kept[live[0]]];
  if (!names_a_day_only(d.value)) return join;
  // The bare hour: the message's last number, 1 to 12 with no leading zero, nothing but closing words after it.
  std::size_t k = toks.size();
  for (std::size_t i = toks.size(); i-- > d.te;) {
    if (toks[i].kind == TokKind::Num) {
      k = i;
      break;
    }
  }
  if (k == toks.size() || toks[k].overflow || toks[k].value < 1 || toks[k].value > 12 || toks[k].norm[0] == '0') {
    return join;
  }
  // "beef for sat, 5 kg", "entry friday, 10 a head": a count or a price said as one beside the number.
  if (number_counts_or_prices_beside_en(toks, k)) {
    *counted = true;
    return join;
  }
  // After a comma only words that accept or ask may follow the hour; after a question it may be taken up or given
  // a place ("tonight? 7 works for me", "bowling tonight? 9 at the alley").
  const bool closes = clock_closes_message_en(toks, k + 1);
  if (!closes && !answer_closes_message_en(toks, k + 1)) return join;
  // Words that lead a proposed hour ("say around 8"), then the comma or question mark before them.
  static constexpr std::string_view kLead[] = {"say",  "around", "about", "abt", "at",  "maybe",
                                               "like", "by",     "bout",  "how", "what"};
  std::size_t lead = k;
  // Noise between the mark and the hour is skipped ("friday?? 😅 8?").
  while (lead > d.te && lead + 4 > k &&
         ((toks[lead - 1].kind == TokKind::Word && in(kLead, toks[lead - 1].norm)) || is_noise_token(toks[lead - 1]))) {
    --lead;
  }
  if (lead == d.te || !(punct_is(toks[lead - 1], closes ? ",?" : "?"))) return join;
  // "drinks friday?? 8?": a run of marks is one.
  std::size_t mark = lead - 1;
  while (mark > d.te && punct_is(toks[mark - 1], ",?!")) --mark;
  if (mark - d.te > 12) return join;
  static constexpr std::string_view kApart[] = {"not", "no", "never", "cannot", "cant",
                                                "t",   "or", "but",   "until",  "till"};
  for (std::size_t i = d.te; i < mark; ++i) {
    const Token& w = toks[i];
    if (w.kind == TokKind::Num || punct_is(w, ".!?;") || (w.kind == TokKind::Word && in(kApart, w.norm))) return join;
  }
  const std::optional<Point> p = point_named(to_entity(d.value, reference, reference_offset_seconds, timezone));
  if (!p || p->local.days < reference.days || past_tense_around(toks, d.tb, k + 1, true)) return join;
  if (bare_number_counts_or_prices_en(toks, k)) {
    *counted = true;
    return join;
  }
  return bare_hour_on_day(join, live[0], d, k, hour_clock(static_cast<std::int64_t>(toks[k].value), false),
                          HalfOfDay::None);
}

// What makes a bare number in an English message an hour said for a day: the number right after "alarm for" is the
// hour the alarm rings, a waking hour ("alarm for 7 tomorrow", "tmrw set my alarm for 6"); the number after a
// change of plan ("moved to", "pushed back to", "changed to") is the event's new hour ("this saturday's lunch was
// moved to 1"), and closes its clause. Not when a unit or the people counted follow it ("alarm for 7 people").
enum class SaidHour : std::uint8_t { None, Alarm, Change };

SaidHour said_hour_en(const std::vector<detail::Token>& toks, std::size_t k) {
  using namespace detail;
  static constexpr std::string_view kChange[] = {"moved",    "move",    "pushed",  "push",     "changed", "change",
                                                 "bumped",   "bump",    "shifted", "shift",    "switched", "switch",
                                                 "resched",  "rescheduled", "reschedule", "postponed", "brought",
                                                 "delayed",  "moving",  "pushing", "changing"};
  if (k < 2 || toks[k].kind != TokKind::Num) return SaidHour::None;
  if (toks[k - 1].norm == "for" && word_in(toks[k - 2], {"alarm", "alarms"})) return SaidHour::Alarm;
  if (!word_in(toks[k - 1], {"to", "till", "until", "til", "for"})) return SaidHour::None;
  std::size_t v = k - 2;
  // "pushed back to 8", "moved it to 3", "moved forward to 10".
  if (v > 0 && word_in(toks[v], {"back", "forward", "up", "it", "them", "that", "this"})) --v;
  if (toks[v].kind != TokKind::Word || !in(kChange, toks[v].norm)) return SaidHour::None;
  // The new hour closes its clause: "moved to 1", "pushed to 8 ok?", not "moved to 3 rooms".
  static constexpr std::string_view kClosing[] = {"ok", "okay", "now", "instead", "then", "fyi", "pls", "please",
                                                  "sharp", "ish", "lol"};
  for (std::size_t i = k + 1; i < toks.size() && !punct_is(toks[i], ".!?;,"); ++i) {
    if (is_noise_token(toks[i])) continue;
    if (toks[i].kind != TokKind::Word || !in(kClosing, toks[i].norm)) return SaidHour::None;
  }
  return SaidHour::Change;
}

// A bare hour said for an alarm or a change of plan (said_hour_en), joined with the message's one live item, a day
// still to come in the same sentence as the number. With no day at all, the hour of an alarm stands alone, the
// next such waking hour ("set an alarm for 6").
DayClockJoin join_said_hour_and_day_en(const std::vector<detail::Token>& toks, const std::vector<detail::Item>& items,
                                       const std::vector<std::uint32_t>& kept, const std::vector<bool>& dropped,
                                       const LocalDateTime& reference, std::int32_t reference_offset_seconds,
                                       std::string_view timezone) {
  using namespace detail;
  DayClockJoin join{kept.size(), kept.size(), std::nullopt};
  Positions live = live_items(items, kept, dropped);
  // "friday's dinner got pushed back to 8": a meal said after the day is the event moved, no answer of its own.
  if (live.size() == 2) {
    const Value& m = items[kept[live[1]]].value;
    if (m.span || m.single.pod < 0 || m.single.date || m.single.clock || m.single.exact) return join;
    join.meal = live[1];
    live.pop_back();
  }
  if (live.size() > 1) return join;
  std::size_t k = toks.size();
  SaidHour said = SaidHour::None;
  for (std::size_t i = 2; i < toks.size(); ++i) {
    const SaidHour here = toks[i].kind == TokKind::Num ? said_hour_en(toks, i) : SaidHour::None;
    if (here == SaidHour::None) continue;
    if (k != toks.size()) return join;  // two such hours: no one hour
    k = i;
    said = here;
  }
  if (k == toks.size() || toks[k].overflow || toks[k].value > 23 || (toks[k].value == 0 && toks[k].norm.size() == 1)) {
    return join;
  }
  // A change of plan names an hour of the afternoon at most as a bare number, no 24-hour clock.
  if (said == SaidHour::Change && (toks[k].value < 1 || toks[k].value > 12 || toks[k].norm[0] == '0')) return join;
  if (number_counts_or_prices_beside_en(toks, k)) return join;
  const ClockPart clock =
      hour_clock(static_cast<std::int64_t>(toks[k].value), toks[k].value > 12 || toks[k].value == 0);
  const HalfOfDay event = said == SaidHour::Alarm ? HalfOfDay::Waking : HalfOfDay::None;
  if (live.empty()) {
    if (said != SaidHour::Alarm) return join;
    Value v;
    v.single.clock = clock;
    settle_half_of_day(v.single, HourSignals{-1, event});
    join.joined = std::move(v);
    join.bare_tb = k;
    join.bare_te = k + 1;
    return join;
  }
  const Item& d = items[kept[live[0]]];
  if (!names_a_day_only(d.value)) return join;
  if (k >= d.tb && k < d.te) return join;
  // The number and the day in one sentence.
  const std::size_t lo = std::min<std::size_t>(k, d.tb);
  const std::size_t hi = std::max<std::size_t>(k + 1, d.te);
  for (std::size_t i = lo; i < hi; ++i) {
    if (i != k && (i < d.tb || i >= d.te) && (toks[i].kind == TokKind::Num || punct_is(toks[i], ".!?;"))) return join;
  }
  const std::optional<Point> p = point_named(to_entity(d.value, reference, reference_offset_seconds, timezone));
  if (!p || p->local.days < reference.days) return join;
  return bare_hour_on_day(join, live[0], d, k, clock, event);
}

bool sentence_ends_before(const std::vector<detail::Token>& toks, std::size_t i);

// The part of the day a meal or part of the day said alone names, read as one point or as the hours it lasts.
int pod_of_item(const detail::Value& v) { return !v.span ? v.single.pod : v.from ? v.from->pod : v.to ? v.to->pod : -1; }

// A change of plan (read_change_of_plan) whose new time is a clock said without its day ("standup moved to 10
// today", "thursday's call got pushed to 3", "dinner tonight got pushed to 8", "周六的羽毛球从上午10点改到11点"):
// the clock on the event's day, the one live item of the sentence that names a day, wherever it is said in it,
// or the day said with the old clock. A meal or part of the day said alone is the event moved, no answer of its
// own ("lunch moved to 1 instead of 12"), and tells the new hour's half of the day. With no day, a bare hour
// stands alone, its next such clock. A new day said without a clock takes the event's clock, the one clock of its
// sentence that is no old time ("my 3pm got moved to tomorrow", "moved from friday to monday, still 2pm").
DayClockJoin join_change_of_plan(const std::vector<detail::Token>& toks, const std::vector<detail::Item>& items,
                                 const std::vector<std::uint32_t>& kept, const std::vector<bool>& dropped,
                                 const detail::PlanChange& change, Locale locale, const LocalDateTime& reference,
                                 std::int32_t reference_offset_seconds, std::string_view timezone) {
  using namespace detail;
  DayClockJoin join{kept.size(), kept.size(), std::nullopt};
  const bool bare = change.bare < toks.size();
  if (!bare && change.fresh >= kept.size()) return join;
  const auto clock_only = [](const Value& v) {
    const Single& s = v.single;
    return !v.span && s.clock && !s.date && !s.exact && !s.offset_minutes;
  };
  std::size_t tb = 0, te = 0;
  bool new_day = false;
  // A new day and clock said together ("moved dinner to 8 on saturday") join only the meal moved.
  bool new_both = false;
  Value fresh;
  if (bare) {
    tb = change.bare;
    te = tb + 1;
    if (number_counts_or_prices_beside_en(toks, tb)) return join;
    fresh.single.clock = hour_clock(static_cast<std::int64_t>(toks[tb].value), false);
  } else {
    const Item& t = items[kept[change.fresh]];
    if (t.dead || dropped[change.fresh]) return join;
    new_day = names_a_day_only(t.value);
    new_both = !t.value.span && t.value.single.date && t.value.single.date->day_like() && t.value.single.clock &&
               !t.value.single.exact && !t.value.single.offset_minutes;
    if (!new_day && !new_both && !clock_only(t.value)) return join;
    tb = t.tb;
    te = t.te;
    fresh = t.value;
  }
  // The sentence of the new time, and what else it says: the event's day (or clock, for a new day), and a meal.
  std::size_t sb = tb;
  while (sb > 0 && !sentence_ends_before(toks, sb)) --sb;
  std::size_t se = te;
  while (se < toks.size() && !sentence_ends_before(toks, se)) ++se;
  std::size_t other = kept.size(), meal = kept.size();
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const Item& it = items[kept[k]];
    if (it.dead || dropped[k] || k == change.fresh || it.te <= sb || it.tb >= se) continue;
    const Value& v = it.value;
    if (!new_both && (new_day ? clock_only(v) : names_a_day_only(v))) {
      if (other < kept.size()) return join;  // two of them: no one
      other = k;
    } else if (!v.span && v.single.pod >= 0 && !v.single.date && !v.single.clock && !v.single.exact) {
      if (meal < kept.size()) return join;
      meal = k;
    } else if (v.span && !v.single.date && ((v.from && v.from->pod >= 0 && !v.from->date && !v.from->clock) ||
                                            (v.to && v.to->pod >= 0 && !v.to->date && !v.to->clock))) {
      // "lunch" read as the hours it lasts.
      if (meal < kept.size()) return join;
      meal = k;
    } else {
      return join;  // another time in the sentence
    }
  }
  if (new_day && other >= kept.size()) return join;  // the day answers as it is
  if (new_both) {
    if (meal >= kept.size()) return join;  // the day and clock answer as they are
    Value v = fresh;
    settle_half_of_day(v.single, HourSignals{pod_of_item(items[kept[meal]].value),
                                             event_half_of_day(toks, std::min<std::size_t>(tb, items[kept[meal]].tb),
                                                               std::max<std::size_t>(te, items[kept[meal]].te),
                                                               locale == Locale::En, v)});
    join.joined = std::move(v);
    join.meal = meal;
    join.date = change.fresh;
    join.bare_tb = tb;
    join.bare_te = te;
    return join;
  }
  const auto pod_of = [&](std::size_t k) { return pod_of_item(items[kept[k]].value); };
  const std::size_t day = new_day ? change.fresh : other;
  const std::size_t clock_item = new_day ? other : change.fresh;
  int day_pod = meal < kept.size() ? pod_of(meal) : -1;
  std::optional<DatePart> date;
  if (day < kept.size()) {
    const Item& d = items[kept[day]];
    const std::optional<Point> p = point_named(to_entity(d.value, reference, reference_offset_seconds, timezone));
    if (!p || p->local.days < reference.days) return join;
    date = d.value.single.date;
    if (d.value.single.pod >= 0) day_pod = d.value.single.pod;
  } else if (change.old_day) {
    date = change.old_day;
    if (change.old_day_pod >= 0) day_pod = change.old_day_pod;
  }
  const bool old_day = day >= kept.size() && date.has_value();
  if (!date && !bare && meal >= kept.size()) return join;  // the clock item answers as it is
  Value v = new_day ? items[kept[other]].value : fresh;
  v.single.date = date;
  ClockPart& c = *v.single.clock;
  // The old clock's half of the day, then the event's.
  if (!new_day && change.old_hour >= 0 && c.ambiguous && c.pod < 0 && c.event_hour < 0 && v.single.pod < 0) {
    if (const int h = nearest_half(c.hour, change.old_hour); h >= 0) {
      c.hour = h;
      c.ambiguous = false;
    }
  }
  std::size_t eb = old_day ? std::min(tb, change.old_tb) : tb;
  std::size_t ee = old_day ? std::max(te, change.old_te) : te;
  for (const std::size_t k : {other, meal}) {
    if (k >= kept.size()) continue;
    eb = std::min<std::size_t>(eb, items[kept[k]].tb);
    ee = std::max<std::size_t>(ee, items[kept[k]].te);
  }
  settle_half_of_day(v.single, HourSignals{day_pod, event_half_of_day(toks, eb, ee, locale == Locale::En, v)});
  join.joined = std::move(v);
  join.meal = meal;
  if (day < kept.size()) {
    join.date = day;
    if (clock_item < kept.size()) {
      join.clock = clock_item;
    } else {
      join.bare_tb = tb;
      join.bare_te = te;
    }
  } else if (bare) {
    join.bare_tb = tb;
    join.bare_te = te;
  } else {
    // The clock item stands as the joined phrase, its half of the day told by the meal or the old day.
    join.date = change.fresh;
    join.bare_tb = tb;
    join.bare_te = te;
  }
  return join;
}

// Marks in `dropped` the live items that name a time wholly gone by (a day before today, a week before this one)
// and stand in a clause of their own, set apart by a mark from every other live item, when other live items are
// still to come. True when it marked any.
bool drop_past_said_apart(const std::vector<detail::Token>& toks, const std::vector<detail::Item>& items,
                          const std::vector<std::uint32_t>& kept, std::vector<bool>& dropped,
                          const LocalDateTime& reference, std::int32_t reference_offset_seconds,
                          std::string_view timezone) {
  using namespace detail;
  const Positions live = live_items(items, kept, dropped);
  const auto marked_between = [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) {
      if (punct_is(toks[i], ",.!?;")) return true;
    }
    return false;
  };
  // The marks first: most messages set no item apart, and need no item's point.
  std::vector<bool> apart(live.size(), false);
  bool any = false;
  for (std::size_t i = 0; i < live.size(); ++i) {
    const Item& it = items[kept[live[i]]];
    apart[i] = (i == 0 || marked_between(items[kept[live[i - 1]]].te, it.tb)) &&
               (i + 1 == live.size() || marked_between(it.te, items[kept[live[i + 1]]].tb));
    any = any || apart[i];
  }
  if (!any) return false;
  std::vector<std::size_t> gone;
  bool ahead = false;
  for (std::size_t i = 0; i < live.size(); ++i) {
    const Item& it = items[kept[live[i]]];
    const std::optional<Point> p = point_named(to_entity(it.value, reference, reference_offset_seconds, timezone));
    if (!p) return false;
    const bool past = it.value.span ? false
                      : p->grain == Grain::Week
                          ? p->local.days + 7 <= reference.days
                          : (p->grain == Grain::Day || p->grain == Grain::Hour || p->grain == Grain::Minute) &&
                                p->local.days < reference.days;
    if (past && apart[i]) {
      gone.push_back(live[i]);
    } else if (!past && p->local.days >= reference.days) {
      ahead = true;
    }
  }
  if (gone.empty() || !ahead) return false;
  for (const std::size_t k : gone) dropped[k] = true;
  return true;
}

// A day and, later in the same sentence, a clock said apart from it ("2moro i have dentist at 3", "bday
// dinner on the 28th, 7pm", "周六带孩子去上钢琴课，下午4点"): the clock is on that day, never on the
// reference day, and the day does not answer without its clock. Only when these are the message's two
// items. A day turned down between them is dropped instead.
DayClockJoin join_day_and_clock(const std::vector<detail::Token>& toks, const std::vector<detail::Item>& items,
                                const std::vector<std::uint32_t>& kept, std::vector<bool>& dropped, Locale locale,
                                const LocalDateTime& reference, std::int32_t reference_offset_seconds,
                                std::string_view timezone) {
  using namespace detail;
  DayClockJoin join{kept.size(), kept.size(), std::nullopt};
  Positions live = live_items_past_meal(items, kept, dropped, join);
  if (live.size() > 2) {
    // "moved house last week, dinner saturday at 7?": a time gone by, told in a clause of its own, is no part of
    // the plan said beside it.
    std::vector<bool> apart = dropped;
    if (drop_past_said_apart(toks, items, kept, apart, reference, reference_offset_seconds, timezone)) {
      join.meal = static_cast<std::size_t>(-1);
      live = live_items_past_meal(items, kept, apart, join);
    }
  }
  if (live.size() != 2) return join;
  const Item& d = items[kept[live[0]]];
  const Item& t = items[kept[live[1]]];
  // "after dinner tomorrow at 9", "before lunch friday at 11": the clock is the time meant, on the meal's day, and
  // the meal bears on its half of the day as a part of the day said for the day does.
  const std::optional<Value> meal_day = locale == Locale::En ? meal_day_of_one_ended_span(d.value) : std::nullopt;
  const Value& dv = meal_day ? *meal_day : d.value;
  const bool day_only = names_a_day_only(dv);
  // The clock item may also begin inside the day's words and take the day with it ("dinner on the 28th,
  // 7pm": "on the 28th, 7pm"); it then adds its clock to the day as said in full.
  const bool overlaps = t.tb > d.tb && t.tb < d.te && t.te > d.te;
  const auto clock_only = [&](const Single& s) { return s.clock && (!s.date || overlaps) && !s.exact; };
  // A span of clocks ("下午5点前", "from 2 to 4") takes the day at both ends.
  const bool clocks = t.value.span ? (t.value.from || t.value.to) && (!t.value.from || clock_only(*t.value.from)) &&
                                         (!t.value.to || clock_only(*t.value.to))
                                   : clock_only(t.value.single);
  // A Chinese token is one character, so a clause holds more of them.
  const std::size_t reach = locale == Locale::En ? 12 : 20;
  bool one_sentence = overlaps || (t.tb >= d.te && t.tb - d.te <= reach);
  bool turned_down = false;
  // "周六的饭局几点？8点", "明天有空吗？3点", "周日聚一下？6点半吧": a question about the day, then the
  // clock that answers or proposes its hour closing the message, are one sentence.
  // The clock may be taken up or given a place after it ("今晚打羽毛球吗？8点可以", "tonight? 7:30 at mine").
  const auto clock_closes_message = [&] {
    return locale == Locale::En ? answer_closes_message_en(toks, t.te) : answer_closes_message_zh(toks, t.te);
  };
  // "movie tomorrow? the showing is at 9:15", "bbq sunday? we start at 4": the same in English, unless the
  // writer tells of their own plans after the question ("are you free tomorrow? I have a meeting at 3").
  const auto tells_own_plans = [&](std::size_t i) {
    static constexpr std::string_view kSubjects[] = {"i", "im", "ive"};
    for (std::size_t k = i + 1; locale == Locale::En && k < t.tb; ++k) {
      if (toks[k].kind == TokKind::Word && in(kSubjects, toks[k].norm)) return true;
    }
    return false;
  };
  // Nor when the clock after the question is told in the past ("movie tomorrow? we went at 9").
  const auto asks_the_hour = [&](std::size_t i) {
    return (toks[i].norm == "?" || toks[i].norm == "？") && clock_closes_message() && !tells_own_plans(i) &&
           (locale != Locale::En || !past_tense_around(toks, t.tb, t.te, true));
  };
  for (std::size_t i = d.te; one_sentence && i < t.tb; ++i) {
    if ((punct_is(toks[i], ".!?;") || toks[i].norm == "。" || toks[i].norm == "！" || toks[i].norm == "？" ||
         toks[i].norm == "；") &&
        !asks_the_hour(i)) {
      one_sentence = false;
    }
    // The day turned down between them ("tomorrow doesn't work, 3pm?", "明天不行下午三点吧"): the clock
    // is not on it, and the day is no answer.
    const detail::Norm& w = toks[i].norm;
    // A question that asks either way ("今晚还去跑步不？", "去唔去") turns nothing down.
    if ((toks[i].kind == TokKind::Word &&
         (w == "not" || w == "no" || w == "never" || w == "cannot" || w == "cant" || w == "t")) ||
        (han_in(toks[i], {"不", "没", "别"}) && !asks_either_way_zh(toks, i))) {
      turned_down = true;
    }
  }
  bool day_ahead = false;
  if (day_only && clocks && one_sentence) {
    const std::optional<Point> p = point_named(to_entity(dv, reference, reference_offset_seconds, timezone));
    day_ahead = p && p->local.days >= reference.days;
    // "这周三晚上一起吃饭，7点" said on Friday: the week word keeps the day on this week, and its clock with it.
    if (!day_ahead && p && locale != Locale::En && weekday_of_this_week_zh(toks, d)) {
      day_ahead = p->local.days + 7 > reference.days;
    }
  }
  // A day told in the past in chat with the clock in its clause ("on Tuesday we went to the zoo at 2pm"): the
  // clock is on that past day. Otherwise not when the day is told in the past ("昨天他告诉我下午三点开会").
  // A clock that took the end of the day's words with it ("had dinner Saturday 8pm": "Saturday 8pm") stands in
  // the clause from where the day's words end.
  // "this Monday's meeting was at 3pm": the event of this Monday told with "was", its clock with it.
  const bool past_in_clause =
      day_ahead && !t.value.span &&
      (past_clock_in_clause(toks, d.tb, d.te, std::max(t.tb, d.te), t.te, locale == Locale::En) ||
       (locale == Locale::En && this_event_told(toks, d.tb)));
  // "我们昨晚玩到凌晨3点", "昨晚加班到凌晨两点": the small hours said after last night in its sentence are
  // the ones after that evening, unless what stands between tells of something said then.
  if (!day_ahead && !turned_down && one_sentence && day_only && locale != Locale::En && !t.value.span &&
      t.value.single.clock && !t.value.single.date &&
      (t.value.single.clock->pod == 5 || t.value.single.clock->pod == 12) && !t.value.single.clock->ambiguous &&
      t.value.single.clock->hour < 6 && dv.single.pod >= 0 &&
      static_cast<std::size_t>(dv.single.pod) < pod_table().size() &&
      pod_table()[static_cast<std::size_t>(dv.single.pod)].small_hours_next_day) {
    bool told = false;
    for (std::size_t i = d.te; i < t.tb && !told; ++i) {
      told = han_in(toks[i], {"说", "說", "话", "話", "告", "通", "讲", "講", "约", "約", "定", "要", "会", "會"});
    }
    const std::optional<Point> p = point_named(to_entity(dv, reference, reference_offset_seconds, timezone));
    if (!told && p && p->local.days == reference.days - 1) {
      Value v = t.value;
      v.single.date = dv.single.date;
      v.single.clock->hour += 24;
      small_hours_not_ahead(v.single, reference);
      join.joined = std::move(v);
      join.date = live[0];
      join.clock = live[1];
      return join;
    }
  }
  if (day_ahead && turned_down) {
    dropped[live[0]] = true;
  } else if (day_ahead && (past_in_clause || !past_tense_around(toks, d.tb, t.te, locale == Locale::En))) {
    const auto on_day = [&](Single s) {
      s.date = dv.single.date;
      // "saturday i wake up at 6": a waking hour is in the morning.
      if (locale == Locale::En && waking_before(toks, t.tb) && s.clock && s.clock->ambiguous && s.clock->hour < 12) {
        s.clock->ambiguous = false;
      }
      if (s.clock && dv.single.pod >= 0 && (s.clock->ambiguous || s.clock->event_hour >= 0)) {
        settle_half_of_day(s, HourSignals{dv.single.pod, HalfOfDay::None});
      } else if (s.clock && !s.clock->ambiguous && s.clock->hour < 6 && dv.single.pod >= 0 &&
                 static_cast<std::size_t>(dv.single.pod) < pod_table().size() &&
                 pod_table()[static_cast<std::size_t>(dv.single.pod)].small_hours_next_day) {
        // "今晚凌晨两点", "昨晚凌晨1点": the small hours after the evening named, on the next day.
        s.clock->hour += 24;
      }
      return s;
    };
    Value v = t.value;
    if (v.span) {
      if (v.from) v.from = on_day(*v.from);
      if (v.to) v.to = on_day(*v.to);
    } else {
      v.single = on_day(v.single);
      const bool weekday = v.single.date && v.single.date->kind == DatePart::NextWeekday;
      if (past_in_clause && to_last_occurrence(v, reference.days, false) && weekday) {
        keep_past_clock_not_after(v.single, reference);
      }
    }
    join.joined = std::move(v);
    join.date = live[0];
    join.clock = live[1];
  }
  return join;
}

// Where the sentence that ends at token `q` begins: after the last mark that ends a sentence before it, at most
// 16 tokens back.
std::size_t sentence_start(const std::vector<detail::Token>& toks, std::size_t q) {
  using namespace detail;
  std::size_t b = q;
  while (b > 0 && q - b < 16 && !punct_is(toks[b - 1], ".!?;") && toks[b - 1].norm != "。" &&
         toks[b - 1].norm != "！" && toks[b - 1].norm != "？" && toks[b - 1].norm != "；") {
    --b;
  }
  return b;
}

// Whether the question that ends at token `q` asks when something is: "when's the inspection?", "what day is
// the party?", "which day works?", "什么时候开会？", "哪天去？", "幾時食飯？".
bool question_asks_when(const std::vector<detail::Token>& toks, std::size_t q, bool en) {
  using namespace detail;
  const std::size_t b = sentence_start(toks, q);
  if (en) {
    for (std::size_t i = b; i < q; ++i) {
      if (toks[i].kind != TokKind::Word) continue;
      if (word_in(toks[i], {"when", "whens", "wen"})) return true;
      if (word_in(toks[i], {"what", "which", "wat", "wht"}) && i + 1 < q &&
          word_in(toks[i + 1], {"day", "date", "time", "days"})) {
        return true;
      }
    }
    return false;
  }
  std::string said;
  for (std::size_t i = b; i < q; ++i) said += toks[i].norm;
  for (std::string_view w : {"什么时候", "什麼時候", "啥时候", "啥時候", "什么时间", "哪天", "哪一天", "几号", "幾號", "几时", "幾時",
                             "边日", "邊日", "边一日", "邊一日", "几点", "幾點", "周几", "週幾", "星期几", "星期幾",
                             "礼拜几", "禮拜幾"}) {
    if (said.find(w) != std::string::npos) return true;
  }
  return false;
}

// Whether the question [b, q) asks about something gone by: "when was the inspection?", "when did it come?",
// "什么时候到的了？".
bool question_tells_past(const std::vector<detail::Token>& toks, std::size_t b, std::size_t q, bool en) {
  using namespace detail;
  for (std::size_t i = b; i < q; ++i) {
    if (en ? word_in(toks[i], {"did", "was", "were", "had", "didnt", "happened"})
           : han_in(toks[i], {"了", "过", "過", "咗"})) {
      return true;
    }
  }
  return false;
}

// "lunch today or tomorrow? tomorrow. 1pm?", "are we still doing tonight? yes, 8 at mine", "明天还是后天？后天，
// 下午3点": a question about a day answered in the same message. The answer is a day said right after the
// question mark (the day answered), or a yes after a question about one day (the day asked about); the clock
// that follows the answer, or in English a bare hour, is on that day. The days the question offered are then no
// answer. Only when the clock closes the message (a place may follow: "8 at mine"), the day is still to come and
// nothing is told in the past or turned down.
DayClockJoin join_answered_question(const std::vector<detail::Token>& toks, const std::vector<detail::Item>& items,
                                    const std::vector<std::uint32_t>& kept, std::vector<bool>& dropped, Locale locale,
                                    const LocalDateTime& reference, std::int32_t reference_offset_seconds,
                                    std::string_view timezone) {
  using namespace detail;
  DayClockJoin join{kept.size(), kept.size(), std::nullopt};
  const Positions live = live_items(items, kept, dropped);
  if (live.empty() || live.size() > 4) return join;
  const bool en = locale == Locale::En;
  // The first day: the first live item, or a day offered before it and put aside ("wed or thu? thu ...").
  std::size_t first_end = items[kept[live[0]]].te;
  for (std::size_t k = 0; k < kept.size() && k < live[0]; ++k) {
    const Item& o = items[kept[k]];
    if (dropped[k] && !o.dead && names_a_day_only(o.value)) {
      first_end = std::min<std::size_t>(first_end, o.te);
      break;
    }
  }
  // The question mark after the first day, and the tokens after the run of marks. A question with no item in it
  // ("when's the inspection? tmrw. 10am") ends at its mark before the first day.
  std::size_t q = 0;
  while (q < first_end && !punct_is(toks[q], "?")) ++q;
  if (q >= first_end) {
    q = first_end;
    while (q < toks.size() && !punct_is(toks[q], "?")) ++q;
  } else {
    for (std::size_t k = 0; k < kept.size(); ++k) {
      if (!items[kept[k]].dead && items[kept[k]].tb < q) {
        q = first_end;
        while (q < toks.size() && !punct_is(toks[q], "?")) ++q;
        break;
      }
    }
  }
  if (q == toks.size()) return join;
  // Emoji and laughter after the marks are noise ("friday? lol yes 8", "周五？哈哈 可以，7点").
  std::size_t a = q + 1;
  while (a < toks.size() &&
         (punct_is(toks[a], "?!") || is_noise_token(toks[a]) || toks[a].norm == "？" ||
          (han_in(toks[a], {"哈", "呵", "嘿", "嘻"}) && a + 1 < toks.size() && toks[a + 1].norm == toks[a].norm))) {
    ++a;
  }
  if (a == toks.size()) return join;
  // The live items of the question and those after it.
  std::vector<std::size_t> asked, after;
  for (std::size_t k : live) {
    const Item& it = items[kept[k]];
    if (it.te <= q) {
      asked.push_back(k);
    } else if (it.tb >= a) {
      after.push_back(k);
    } else {
      return join;
    }
  }
  // A meal or a part of the day said alone in the question ("wed or thu for lunch?") names what the day is for:
  // it goes with the day answered and is no answer of its own.
  std::vector<std::size_t> events;
  for (std::size_t k : asked) {
    const Value& v = items[kept[k]].value;
    if (!v.span && !v.single.date && !v.single.clock && !v.single.exact && v.single.pod >= 0) {
      events.push_back(k);
    } else if (!names_a_day_only(v)) {
      return join;
    }
  }
  std::erase_if(asked, [&](std::size_t k) { return std::find(events.begin(), events.end(), k) != events.end(); });
  // With no day of the question standing, a day must answer it: the question offered days that were put aside
  // ("wed or thu? thu works. 12:30?" when the first offer is no day here), or it asks when ("when's the
  // inspection? tmrw. 10am"). A question about something gone by ("when was it? monday") is no plan.
  bool answer_needed = false;
  if (asked.empty()) {
    for (std::size_t k = 0; k < kept.size() && !answer_needed; ++k) {
      const Item& o = items[kept[k]];
      answer_needed = dropped[k] && !o.dead && o.te <= q && names_a_day_only(o.value);
    }
    if (!answer_needed) answer_needed = question_asks_when(toks, q, en);
    if (!answer_needed) return join;
  }
  // Where the question's words about the day begin: its first day, or the question itself.
  std::size_t ask_tb = asked.empty() ? sentence_start(toks, q) : items[kept[asked[0]]].tb;
  for (std::size_t k : events) ask_tb = std::min<std::size_t>(ask_tb, items[kept[k]].tb);
  // Marks, and emoji or laughter, between the answer's parts ("没问题～下午3点", "周六吧 😅 下午3点").
  const auto separator = [&](std::size_t i) { return punct_is(toks[i], ",.!-~") || is_noise_token(toks[i]); };
  std::size_t day_pos = kept.size();  // the kept position of the day the clock goes on
  std::size_t c = a;                  // where the clock may begin
  bool answered_with_day = false;
  // "Friday or Saturday? Saturday, 7": the answer repeats, word for word, a day the question offered (read alone
  // or put aside as a later alternative), whatever the words after it make of it ("Saturday, 7" would also be a
  // weekday and a day of the month): that day takes the clock.
  bool repeats_offer = false;
  for (std::size_t k = 0; k < kept.size() && !repeats_offer; ++k) {
    const Item& o = items[kept[k]];
    const std::size_t len = o.te - o.tb;
    if (o.dead || o.te > q || !names_a_day_only(o.value) || a + len > toks.size()) continue;
    bool same = true;
    for (std::size_t i = 0; same && i < len; ++i) same = toks[a + i].norm == toks[o.tb + i].norm;
    if (!same) continue;
    day_pos = k;
    c = a + len;
    answered_with_day = true;
    repeats_offer = true;
  }
  // A Chinese particle may close the day answered ("周六吧，7点").
  const auto particle = [&](std::size_t i) { return !en && han_in(toks[i], {"吧", "啦", "喇", "呀", "啊", "咯"}); };
  // Words between a day answered and its clock: those that lead an hour ("say around 8") or weigh the day
  // ("friday better, 1pm", "sunday instead at 4pm").
  static constexpr std::string_view kBeforeAnswerClock[] = {"say", "around", "about",   "abt",   "maybe", "like",
                                                            "by",  "better", "instead", "works", "then"};
  // Whether a clock may begin at `i` once the separators and the words that lead an hour are passed: a live
  // item after the question, or in English a bare number.
  const auto clock_may_follow = [&](std::size_t i) {
    while (i < toks.size() && (separator(i) || particle(i))) ++i;
    while (en && i < toks.size() && toks[i].kind == TokKind::Word &&
           (in(kBeforeAnswerClock, toks[i].norm) || toks[i].norm == "at")) {
      ++i;
      while (i < toks.size() && (separator(i) || punct_is(toks[i], "?"))) ++i;
    }
    if (i >= toks.size()) return false;
    if (en && toks[i].kind == TokKind::Num) return true;
    for (std::size_t k : after) {
      if (items[kept[k]].tb == i) return true;
    }
    return false;
  };
  // "tomorrow. 1pm?": the day answered, read as an item of its own with the same extent.
  if (!after.empty() && items[kept[after[0]]].tb == a && names_a_day_only(items[kept[after[0]]].value) &&
      (!repeats_offer || items[kept[after[0]]].te == c) && clock_may_follow(items[kept[after[0]]].te)) {
    day_pos = after[0];
    c = items[kept[after[0]]].te;
    answered_with_day = true;
    repeats_offer = false;
  }
  // "Friday? Saturday, 7", "tmrw? nah thursday 8", "周五？周六吧，7点": another day proposed in answer to a
  // question about one day, perhaps after a word that turns the first down or proposes ("nah", "how about",
  // "make it", "改"). The day is read alone, even where a longer reading takes the clock's number with it
  // ("Saturday, 7" as the 7th): the kept item there stands for the day and the clock together.
  std::size_t answer_day_tb = a;
  // "wed or thu? thu. 4pm?", "fri or sat? sat 8pm": the day repeated is read with its clock as one phrase; that
  // phrase is the answer as it stands, and the days offered are none.
  if (repeats_offer) {
    for (std::size_t k : after) {
      const Item& o = items[kept[k]];
      const Single& os = o.value.single;
      if (o.tb != a || o.te <= c || o.value.span || !os.date || !os.clock || os.exact || !os.date->day_like()) continue;
      const std::optional<Point> p = point_named(to_entity(o.value, reference, reference_offset_seconds, timezone));
      if (!p || p->local.days < reference.days || past_tense_around(toks, ask_tb, o.te, en) ||
          !(en ? clock_closes_message_en(toks, o.te) : o.te == toks.size() || toks[o.te].kind == TokKind::Punct)) {
        return join;
      }
      for (std::size_t j = 0; j < kept.size(); ++j) {
        if (j != k && items[kept[j]].te <= q) dropped[j] = true;
      }
      Value v = o.value;
      settle_half_of_day(v, HourSignals{-1, event_half_of_day(toks, ask_tb, o.te, en, v)});
      join.joined = std::move(v);
      join.date = k;
      join.bare_tb = o.tb;
      join.bare_te = o.te;
      return join;
    }
  }
  const Item* proposed = nullptr;
  if (!answered_with_day && asked.size() == 1) {
    std::size_t b = a;
    if (en) {
      // "can't, friday 7pm?", "sorry busy, sunday at 4pm", "let's do saturday, 8".
      static constexpr std::string_view kPropose[] = {
          "nah",    "no",  "nope", "how", "what",  "about", "make", "it",  "or", "maybe", "rather", "actually",
          "better", "can", "cant", "t",   "sorry", "busy",  "lets", "let", "s",  "do",    "prefer"};
      while (b < toks.size() && b < a + 4 &&
             (separator(b) || toks[b].norm == "'" || (toks[b].kind == TokKind::Word && in(kPropose, toks[b].norm)))) {
        ++b;
      }
    } else {
      while (b < toks.size() && b < a + 3 && (separator(b) || han_in(toks[b], {"不", "改", "换", "換", "那", "或"})))
        ++b;
    }
    // "can't, friday 7pm?": the day proposed with its clock in one phrase is the answer as it stands, its bare
    // hour read with the event the question names ("drinks monday? friday, at 9"); the day the question offered
    // is none.
    for (std::size_t k : after) {
      const Item& o = items[kept[k]];
      const Single& os = o.value.single;
      if (o.tb != b || o.value.span || !os.date || !os.clock || os.exact || !os.date->day_like()) {
        continue;
      }
      const std::optional<Point> p = point_named(to_entity(o.value, reference, reference_offset_seconds, timezone));
      if (!p || p->local.days < reference.days || past_tense_around(toks, items[kept[asked[0]]].tb, o.te, en)) {
        return join;
      }
      dropped[asked[0]] = true;
      for (std::size_t e : events) dropped[e] = true;
      Value v = o.value;
      settle_half_of_day(v, HourSignals{-1, event_half_of_day(toks, items[kept[asked[0]]].tb, o.te, en, v)});
      join.joined = std::move(v);
      join.date = k;
      join.bare_tb = o.tb;
      join.bare_te = o.te;
      return join;
    }
    // The shortest day-only reading at `b` with a clock after it; the kept item that holds it.
    const Item* best = nullptr;
    for (const Item& it : items) {
      if (it.dead || it.tb != b || it.te - it.tb > 3 || !names_a_day_only(it.value) || !clock_may_follow(it.te)) {
        continue;
      }
      if (best == nullptr || it.te < best->te) best = &it;
    }
    if (best != nullptr) {
      for (std::size_t k = 0; k < kept.size(); ++k) {
        const Item& o = items[kept[k]];
        if (!o.dead && o.tb == b && o.te >= best->te) day_pos = k;
      }
      if (day_pos < kept.size()) {
        proposed = best;
        c = best->te;
        answered_with_day = true;
        answer_day_tb = b;
        join.phrase_tb = b;
      }
    }
  }
  if (!answered_with_day) {
    // "yes, 8 at mine", "去，8点": a yes to a question about one day.
    if (asked.size() != 1) return join;
    std::size_t n = 0;
    if (en) {
      // A yes, or a proposal of the hour alone ("let's say 7", "how about 8", "make it 9").
      static constexpr std::string_view kProposeHour[] = {"lets", "let", "how", "what", "make", "maybe"};
      static constexpr std::string_view kYes[] = {"yes",  "yeah", "yep",  "yup",        "ya",        "yea",  "ye",
                                                  "yh",   "sure", "def",  "definitely", "ok",        "okay", "k",
                                                  "deal", "bet",  "cool", "perfect",    "absolutely"};
      // A yes drawn out ("yesss", "yeahhh", "okk"): its last letter said once.
      std::string_view w = toks[a].norm;
      while (w.size() > 1 && w[w.size() - 1] == w[w.size() - 2]) w.remove_suffix(1);
      // A yes said in a few words: "for sure", "i'm in", "count me in".
      const auto words_at = [&](std::size_t i, std::initializer_list<std::string_view> said) {
        for (std::string_view x : said) {
          while (i < toks.size() && toks[i].norm == "'") ++i;
          if (i >= toks.size() || toks[i].kind != TokKind::Word || toks[i].norm != x) return std::size_t{0};
          ++i;
        }
        return i - a;
      };
      std::size_t phrase = words_at(a, {"for", "sure"});
      if (phrase == 0) phrase = words_at(a, {"i", "m", "in"});
      if (phrase == 0) phrase = words_at(a, {"im", "in"});
      if (phrase == 0) phrase = words_at(a, {"count", "me", "in"});
      if (phrase > 0) {
        n = phrase;
      } else if (toks[a].kind == TokKind::Word && (in(kYes, w) || in(kProposeHour, toks[a].norm))) {
        n = 1;
      }
      if (n > 0) {
        // "sure thing, 8", "ok cool 8", "yeah let's do 7", "how about 8".
        static constexpr std::string_view kMore[] = {"thing", "sure", "yes",   "yeah", "yep",  "ok",   "okay",
                                                     "works", "deal", "then",  "cool", "lets", "let",  "s",
                                                     "do",    "say",  "about", "make", "it",   "maybe"};
        while (n < 5 && a + n < toks.size() &&
               ((toks[a + n].kind == TokKind::Word && in(kMore, toks[a + n].norm)) || toks[a + n].norm == "'")) {
          ++n;
        }
      }
    } else if (a + 2 < toks.size() && han_in(toks[a], {"没", "沒", "冇"}) && han_in(toks[a + 1], {"问", "問"}) &&
               han_in(toks[a + 2], {"题", "題"})) {
      n = a + 3 < toks.size() && separator(a + 3) ? 3 : 0;  // "没问题，": no problem, a yes
    } else if (han_in(toks[a], {"对", "是", "好", "去", "行", "嗯", "可", "来", "要", "当", "得"})) {
      n = a + 1 < toks.size() && toks[a + 1].kind == TokKind::Han && toks[a + 1].zh < 0 ? 2 : 1;
      if (a + n >= toks.size() || !separator(a + n)) n = 0;
    }
    if (n == 0) return join;
    day_pos = asked[0];
    c = a + n;
    answer_day_tb = c;
  }
  while (c < toks.size() && (separator(c) || (answered_with_day && particle(c)))) ++c;
  if (en) {
    while (c < toks.size() && toks[c].kind == TokKind::Word && in(kBeforeAnswerClock, toks[c].norm)) {
      ++c;
      while (c < toks.size() && (separator(c) || punct_is(toks[c], "?"))) ++c;
    }
  }
  if (c >= toks.size()) return join;
  // The clock: a live item that is a clock only, or in English a bare hour from 1 to 12.
  std::size_t clock_pos = kept.size();
  std::size_t ce = c;
  for (std::size_t k : after) {
    if (k == day_pos || items[kept[k]].tb != c) continue;
    const Value& cv = items[kept[k]].value;
    if (cv.span || !cv.single.clock || cv.single.date || cv.single.exact) return join;
    clock_pos = k;
    ce = items[kept[k]].te;
  }
  std::optional<ClockPart> clock;
  if (clock_pos < kept.size()) {
    clock = items[kept[clock_pos]].value.single.clock;
  } else if (en && toks[c].kind == TokKind::Num && !toks[c].overflow && toks[c].value >= 1 && toks[c].value <= 12 &&
             toks[c].norm[0] != '0' && !bare_number_counts_or_prices_en(toks, c)) {
    clock = hour_clock(static_cast<std::int64_t>(toks[c].value), false);
    ce = c + 1;
  } else {
    return join;
  }
  // Nothing else may follow but words that accept or ask, or a place said after "at" ("8 at mine"); an item that
  // reads the repeated day with what follows it gives way.
  for (std::size_t k : after) {
    if (k != day_pos && k != clock_pos && !(repeats_offer && items[kept[k]].tb == a)) return join;
  }
  std::size_t rest = ce;
  if (rest < toks.size() && (word_in(toks[rest], {"at", "@"}) || toks[rest].norm == "@")) {
    std::size_t words = 0;
    for (std::size_t i = rest + 1; i < toks.size() && toks[i].kind != TokKind::Punct; ++i) {
      if (toks[i].kind == TokKind::Num || ++words > 3) return join;
      rest = i;
    }
    if (rest == ce) return join;
    ++rest;
  }
  if (!(en ? answer_closes_message_en(toks, rest) || answer_closes_message_en(toks, ce)
           : answer_closes_message_zh(toks, rest))) {
    return join;
  }
  const Value& dv = proposed != nullptr ? proposed->value : items[kept[day_pos]].value;
  const std::optional<Point> p = point_named(to_entity(dv, reference, reference_offset_seconds, timezone));
  if (!p || p->local.days < reference.days || past_tense_around(toks, ask_tb, ce, en)) return join;
  if (answer_needed && question_tells_past(toks, sentence_start(toks, q), q, en)) return join;
  for (std::size_t i = answer_day_tb; i < ce; ++i) {
    if ((toks[i].kind == TokKind::Word && word_in(toks[i], {"not", "no", "never", "cannot", "cant", "t", "nope"})) ||
        han_in(toks[i], {"不", "没", "沒", "别", "別"})) {
      return join;
    }
  }
  Value v;
  v.single.date = dv.single.date;
  v.single.clock = *clock;
  settle_half_of_day(v.single, HourSignals{dv.single.pod, HalfOfDay::None});
  // The event is said in the question ("drinks friday? how about saturday, 8"): it holds for the day proposed.
  if (proposed != nullptr || !events.empty() || answer_needed) {
    settle_half_of_day(v, HourSignals{-1, event_half_of_day(toks, ask_tb, ce, en, v)});
  }
  if (!answered_with_day && answer_needed) return join;
  for (std::size_t k : events) dropped[k] = true;
  if (answered_with_day) {
    for (std::size_t k : asked) dropped[k] = true;
    for (std::size_t k : after) dropped[k] = dropped[k] || (repeats_offer && items[kept[k]].tb == a);
    dropped[day_pos] = false;
  }
  join.joined = std::move(v);
  join.date = day_pos;
  join.clock = clock_pos;
  if (repeats_offer) join.phrase_tb = a;
  if (clock_pos == kept.size()) {
    join.bare_tb = c;
    join.bare_te = ce;
  }
  return join;
}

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
std::size_t alternative_word_at(const std::vector<detail::Token>& toks, std::size_t i, bool en) {
  using namespace detail;
  if (en) return word_in(toks[i], {"or"}) ? 1 : 0;
  const bool next_is = i + 1 < toks.size();
  if (han_in(toks[i], {"还", "還"})) return next_is && han_in(toks[i + 1], {"是"}) ? 2 : 0;
  if (han_in(toks[i], {"或"})) return next_is && han_in(toks[i + 1], {"者"}) ? 2 : 1;
  // 定 between two offers, not in a word of its own ("一定", "决定", "约定", "定于").
  if (han_in(toks[i], {"定"}) && i > 0 && toks[i - 1].kind != TokKind::Punct &&
      !han_in(toks[i - 1], {"一", "决", "決", "确", "確", "约", "約", "预", "預", "规", "規", "肯", "固", "稳", "穩", "指",
                            "设", "設", "选", "選", "制", "否", "锁", "鎖", "搞", "敲", "认", "認", "坚", "堅", "安",
                            "说", "說", "讲", "講", "订", "訂", "签", "簽", "拟", "擬", "商", "议", "議"})) {
    return next_is && han_in(toks[i + 1], {"係", "系"}) ? 2 : 1;
  }
  return 0;
}

std::optional<OfferAnswered> offer_answered(const std::vector<detail::Token>& toks, bool en) {
  using namespace detail;
  // Words that repeat no offer by themselves.
  static constexpr std::string_view kSlight[] = {"the", "a", "an", "at", "on", "in", "for", "to", "i", "it", "is", "of"};
  const auto same = [&](std::size_t x, std::size_t y) {
    return toks[x].kind == toks[y].kind && toks[x].norm == toks[y].norm;
  };
  for (std::size_t q = 1; q + 1 < toks.size(); ++q) {
    if (!punct_is(toks[q], "?")) continue;
    const std::size_t qb = sentence_start(toks, q);
    // The offers: the words before the first joining word, back to a comma, and those between the joining words.
    std::vector<std::pair<std::size_t, std::size_t>> offers;
    std::size_t from = qb;
    for (std::size_t i = qb; i < q; ++i) {
      const std::size_t n = alternative_word_at(toks, i, en);
      if (n == 0) continue;
      if (offers.empty()) {
        from = i;
        while (from > qb && !punct_is(toks[from - 1], ",:;")) --from;
      }
      offers.emplace_back(from, i);
      from = i + n;
      i += n - 1;
    }
    if (offers.empty()) continue;
    std::size_t last_end = from;
    while (last_end < q && !punct_is(toks[last_end], ",;")) ++last_end;
    offers.emplace_back(from, last_end);
    std::size_t a = q + 1;
    while (a < toks.size() && (punct_is(toks[a], "?!") || is_noise_token(toks[a]))) ++a;
    if (a == toks.size()) return std::nullopt;
    // Words that lead the answer ("the next one", "prob sun", "let's do sat", "make it 4", "那就周六", "还是周五吧").
    std::size_t ra = a;
    while (ra + 1 < toks.size() && ra < a + 3 &&
           (en ? word_in(toks[ra], {"the", "prob", "probably", "maybe", "def", "definitely", "deffo", "defo", "prefer",
                                    "obv", "obviously", "hmm", "um", "umm", "uh", "lets", "let", "s", "do", "make",
                                    "it", "say"}) ||
                     punct_is(toks[ra], "'")
               : han_in(toks[ra], {"那", "就", "选", "選", "要", "嗯"}) ||
                     (han_in(toks[ra], {"还", "還"}) && han_in(toks[ra + 1], {"是"})))) {
      ra += !en && han_in(toks[ra], {"还", "還"}) ? 2 : 1;
    }
    // The offer whose first or last words the answer opens with, the longest repeat; none when two offers tie.
    OfferAnswered best;
    bool tie = false;
    for (auto [ob, oe] : offers) {
      while (ob < oe && (toks[ob].kind == TokKind::Punct || is_noise_token(toks[ob]) || (en && word_in(toks[ob], {"the"})))) {
        ++ob;
      }
      while (oe > ob && (toks[oe - 1].kind == TokKind::Punct || is_noise_token(toks[oe - 1]))) --oe;
      for (std::size_t len = std::min<std::size_t>(4, oe - ob); len > 0; --len) {
        if (ra + len > toks.size()) continue;
        bool weighs = false;
        for (std::size_t i = ra; i < ra + len; ++i) {
          weighs = weighs || toks[i].kind == TokKind::Num || toks[i].kind == TokKind::Han ||
                   (toks[i].kind == TokKind::Word && !in(kSlight, toks[i].norm));
        }
        if (!weighs) continue;
        std::size_t at = oe;
        bool prefix = true, suffix = true;
        for (std::size_t i = 0; i < len; ++i) {
          prefix = prefix && same(ra + i, ob + i);
          suffix = suffix && same(ra + i, oe - len + i);
        }
        if (prefix) {
          at = ob;
        } else if (suffix) {
          at = oe - len;
        } else {
          continue;
        }
        if (len > best.len) {
          best = OfferAnswered{qb, q, offers.front().first, ob, oe, at, a, ra, len};
          tie = false;
        } else if (len == best.len && best.ob != ob) {
          tie = true;
        }
        break;
      }
    }
    // "the latter", "the first one", "2nd one", "后者": the offer named by its place.
    if (best.len == 0 && !tie && offers.size() >= 2) {
      std::size_t n = 0;
      std::size_t which = offers.size();
      if (en) {
        if (word_in(toks[ra], {"latter", "last", "second", "2nd"})) {
          which = word_in(toks[ra], {"second", "2nd"}) ? 1 : offers.size() - 1;
          n = 1;
        } else if (word_in(toks[ra], {"former", "first", "1st"})) {
          which = 0;
          n = 1;
        }
        if (n == 1 && ra + 1 < toks.size() && word_in(toks[ra + 1], {"one", "option"})) n = 2;
      } else if (ra + 1 < toks.size() && han_in(toks[ra + 1], {"者"}) && han_in(toks[ra], {"前", "后", "後"})) {
        which = han_in(toks[ra], {"前"}) ? 0 : offers.size() - 1;
        n = 2;
      } else if (ra + 2 < toks.size() && han_in(toks[ra], {"第"}) && han_in(toks[ra + 2], {"个", "個"}) &&
                 (toks[ra + 1].zh == 1 || toks[ra + 1].zh == 2)) {
        which = static_cast<std::size_t>(toks[ra + 1].zh - 1);
        n = 3;
      }
      if (n > 0 && which < offers.size()) {
        auto [ob, oe] = offers[which];
        while (ob < oe && (toks[ob].kind == TokKind::Punct || is_noise_token(toks[ob]) || (en && word_in(toks[ob], {"the"})))) {
          ++ob;
        }
        while (oe > ob && (toks[oe - 1].kind == TokKind::Punct || is_noise_token(toks[oe - 1]))) --oe;
        if (ob < oe) best = OfferAnswered{qb, q, offers.front().first, ob, oe, ob, a, ra, n};
      }
    }
    if (best.len == 0 || tie) continue;
    // "fri or sat? fri or sat, either": the answer offers again.
    if (best.ra + best.len < toks.size() && alternative_word_at(toks, best.ra + best.len, en) > 0) continue;
    return best;
  }
  return std::nullopt;
}

// How far offer [ob, oe) moves the other offer's day when it says only that ("this fri or next?", "sat or the one
// after?": a week, or the next of the other's kind; "tmrw or the day after?": a day); 0 when it says more.
int elliptic_offer_step_en(const std::vector<detail::Token>& toks, std::size_t ob, std::size_t oe) {
  using namespace detail;
  if (ob < oe && word_in(toks[ob], {"the"})) ++ob;
  const std::size_t n = oe - ob;
  if (n == 1) return word_in(toks[ob], {"next", "nxt"}) ? 7 : 0;
  if (n != 2) return 0;
  if ((word_in(toks[ob], {"next", "nxt"}) && word_in(toks[ob + 1], {"one"})) ||
      (word_in(toks[ob], {"one", "week"}) && word_in(toks[ob + 1], {"after"}))) {
    return 7;
  }
  return word_in(toks[ob], {"day"}) && word_in(toks[ob + 1], {"after"}) ? 1 : 0;
}

// "wed or thurs? thurs", "this fri or next? next. 7pm", "3 or 4pm? 4", "tmrw morning, 10 or 11? 11", "lunch or
// dinner fri? dinner. 7:30", "週四還是週五？週五好了，晚上7點": a question that offers alternatives, answered in the
// same message by repeating one of them. The answer is the offer chosen, completed with what the question says
// around it (the day asked about, the half of the day of a clock offered) and with the clock said right after it;
// the offers not chosen are none. An offer that only says "next" is the other offer's day a week on; a week
// offered against a weekday is that weekday in the week. Not when the question tells of the past, the answer is
// turned down or told in the past, or the day answered has gone by.
DayClockJoin join_answered_offer(const std::vector<detail::Token>& toks, const std::vector<detail::Item>& items,
                                 const std::vector<std::uint32_t>& kept, std::vector<bool>& dropped, Locale locale,
                                 const LocalDateTime& reference, std::int32_t reference_offset_seconds,
                                 std::string_view timezone) {
  using namespace detail;
  DayClockJoin join{kept.size(), kept.size(), std::nullopt};
  const bool en = locale == Locale::En;
  const std::optional<OfferAnswered> o = offer_answered(toks, en);
  if (!o || question_tells_past(toks, o->qb, o->q, en)) return join;
  const std::size_t none = kept.size();
  std::size_t chosen = none;  // the item that holds the words repeated
  std::size_t answer = none;  // the answer's own item over them
  std::vector<std::size_t> offered, around;  // items of the offers, and of the question around them
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const Item& it = items[kept[k]];
    if (it.dead) continue;
    if (it.tb >= o->qb && it.te <= o->q) {
      if (it.tb <= o->at && o->at < it.te) {
        chosen = k;
      } else if (it.tb >= o->fb) {
        offered.push_back(k);
      } else {
        around.push_back(k);
      }
    } else if (it.tb > o->q && it.tb < o->a) {
      return join;
    } else if ((it.tb == o->a || it.tb == o->ra) && !dropped[k]) {
      answer = k;
    }
  }
  if (chosen == none && offered.empty() && around.empty()) return join;
  const Value* cv = chosen < none ? &items[kept[chosen]].value : nullptr;
  if (cv != nullptr && (cv->span || cv->single.exact || cv->single.offset_minutes || cv->single.week_of)) return join;
  // The week another offer names ("next mon", "下周一"): its day, when the offer's words say a week.
  const auto other_offer_week = [&]() -> std::optional<std::int64_t> {
    for (std::size_t k : offered) {
      const Item& it = items[kept[k]];
      const Value& v = it.value;
      if (v.span || !v.single.date || v.single.date->kind != DatePart::Fixed || v.single.date->grain != Grain::Day) {
        continue;
      }
      for (std::size_t i = it.tb; i < it.te; ++i) {
        if (en ? word_in(toks[i], {"next", "nxt", "this", "last", "week", "wk"})
               : i < it.tb + 2 && han_in(toks[i], {"下", "这", "這", "本", "上", "今", "呢"})) {
          return v.single.date->day;
        }
      }
    }
    return std::nullopt;
  };
  // The answer's own item that says more than the words repeated ("tue 9am"): it stands as said, its weekday in
  // the week another offer names ("next mon or tue? tue, 10am"), and the offers are none.
  const std::size_t te_repeat = o->ra + o->len;
  if (answer < none && items[kept[answer]].te > te_repeat) {
    const Item& it = items[kept[answer]];
    const Single& as = it.value.single;
    if (it.value.span || (!as.date && !as.clock)) return join;
    if (chosen < none) dropped[chosen] = true;
    for (std::size_t k : offered) dropped[k] = true;
    const std::optional<std::int64_t> week =
        as.date && as.date->kind == DatePart::NextWeekday && !as.date->today_counts ? other_offer_week() : std::nullopt;
    if (week) {
      Value v = it.value;
      v.single.date = DatePart{DatePart::Fixed, monday_of(*week) + (as.date->a + 6) % 7, Grain::Day};
      join.joined = std::move(v);
      join.date = answer;
      join.bare_tb = it.tb;
      join.bare_te = it.te;
    }
    return join;
  }
  // The day of another offer, for the one that says "next" or names a week.
  // The first day and the grain of another offer that names a day or a period ("fri", "this weekend", "this week").
  const auto other_offer_period = [&]() -> std::optional<Point> {
    for (std::size_t k : offered) {
      const Value& v = items[kept[k]].value;
      if (v.span || !v.single.date || v.single.clock || v.single.exact || v.single.offset_minutes) continue;
      if (const std::optional<Point> p = point_named(to_entity(v, reference, reference_offset_seconds, timezone))) {
        return p;
      }
    }
    return std::nullopt;
  };
  Single s;
  int pod = -1;
  std::size_t day_from = none;  // an item of the question whose day the answer takes
  if (cv != nullptr && cv->single.date) {
    s.date = cv->single.date;
    pod = cv->single.pod;
    // "next mon or tue? tue", "下周一还是周二？周二": a weekday offered bare is in the week the other offer names.
    if (s.date->kind == DatePart::NextWeekday && !s.date->today_counts) {
      if (const std::optional<std::int64_t> week = other_offer_week()) {
        s.date = DatePart{DatePart::Fixed, monday_of(*week) + (s.date->a + 6) % 7, Grain::Day};
      }
    }
    // "this fri or next week? next week", "这周五还是下周？下周": the other offer's weekday in the week chosen.
    if (s.date->kind == DatePart::Fixed && s.date->grain == Grain::Week) {
      const std::optional<Point> other = other_offer_period();
      if (other && other->grain == Grain::Day) {
        s.date = DatePart{DatePart::Fixed, s.date->day + (weekday_of(other->local.days) + 6) % 7, Grain::Day};
      }
    }
  } else if (const int step = en && chosen == none ? elliptic_offer_step_en(toks, o->ob, o->oe) : 0; step > 0) {
    // The other offer's day or period, the next one of its kind (or the day after it).
    const std::optional<Point> other = other_offer_period();
    if (!other || (step == 1 && other->grain != Grain::Day)) return join;
    std::optional<std::int64_t> day;
    switch (other->grain) {
      case Grain::Day:
        day = add_days(other->local.days, step);
        break;
      case Grain::Week:
        day = add_days(other->local.days, 7);
        break;
      case Grain::Month:
        day = add_months(other->local.days, 1);
        break;
      case Grain::Year:
        day = add_months(other->local.days, 12);
        break;
      default:
        break;
    }
    if (!day) return join;
    s.date = DatePart{DatePart::Fixed, *day, other->grain};
  } else {
    if (cv != nullptr) pod = cv->single.pod;
    // The day the question is about, said around the offers or with another of them ("fri lunch or dinner?", "7
    // or 8 tmrw night?").
    for (const std::vector<std::size_t>* group : {&around, &offered}) {
      for (std::size_t k : *group) {
        const Value& v = items[kept[k]].value;
        if (day_from == none && !v.span && v.single.date && !v.single.exact && v.single.date->day_like()) day_from = k;
      }
    }
    if (day_from < none) {
      s.date = items[kept[day_from]].value.single.date;
      if (pod < 0) pod = items[kept[day_from]].value.single.pod;
    }
  }
  // After the words repeated: marks, particles and words that accept ("thurs works", "週五好了", "sun obv"), then
  // perhaps the clock.
  static constexpr std::string_view kAcceptEn[] = {
      "works", "work", "is", "better", "best", "then", "pls", "please", "it", "one", "fine", "good", "ok", "okay",
      "obv", "obviously", "def", "definitely", "for", "sure", "prob", "probably", "i", "think", "say", "around",
      "about", "abt", "at", "by", "like", "maybe", "s", "'", "pm", "am", "plz", "deffo", "ofc", "please", "yeah"};
  const auto passes = [&](std::size_t i) {
    const Token& t = toks[i];
    if (punct_is(t, ",.!-~@") || is_noise_token(t)) return true;
    if (en) return t.kind == TokKind::Word && in(kAcceptEn, t.norm) && !word_in(t, {"am", "pm"});
    return han_in(t, {"吧", "啦", "喇", "呀", "啊", "咯", "啰", "囉", "嘛", "好", "了", "可", "以", "行", "就", "都",
                      "比", "较", "較", "先", "啲", "d", "喔", "哦"});
  };
  std::size_t c = te_repeat;
  for (std::size_t words = 0; c < toks.size() && passes(c) && words < 6; ++c) {
    if (toks[c].kind != TokKind::Punct) ++words;
  }
  std::size_t clock_pos = none;
  std::size_t ce = te_repeat;  // where the answer ends
  std::optional<ClockPart> clock;
  bool bare_clock = false;
  for (std::size_t k = 0; c < toks.size() && k < kept.size(); ++k) {
    const Item& it = items[kept[k]];
    if (it.dead || dropped[k] || it.tb != c) continue;
    const Value& v = it.value;
    if (!v.span && v.single.clock && !v.single.date && !v.single.exact && !v.single.offset_minutes) {
      clock_pos = k;
      clock = v.single.clock;
      ce = it.te;
    }
  }
  if (!clock && en && c < toks.size() && c > te_repeat && toks[c].kind == TokKind::Num && !toks[c].overflow &&
      toks[c].value >= 1 && toks[c].value <= 12 && toks[c].norm[0] != '0' && !bare_number_counts_or_prices_en(toks, c) &&
      !(c + 1 < toks.size() && (punct_is(toks[c + 1], ":.") || word_in(toks[c + 1], {"am", "pm", "a", "p"})))) {
    clock = hour_clock(static_cast<std::int64_t>(toks[c].value), false);
    bare_clock = true;
    ce = c + 1;
  }
  if (clock && cv != nullptr && cv->single.clock) return join;
  if (clock && s.date && !s.date->day_like()) return join;
  if (!clock && cv != nullptr && cv->single.clock) clock = cv->single.clock;
  // "3 or 4pm? 3", "tmrw morning, 10 or 11? 11": an hour offered as a bare number, in the half of the day of a
  // clock offered beside it.
  if (!clock && chosen == none && o->len == 1 && toks[o->ra].kind == TokKind::Num && !toks[o->ra].overflow &&
      toks[o->ra].value >= 1 && toks[o->ra].value <= 12) {
    // "3 or 4 people tmrw? 4": a count offered, no hour.
    if (!en || bare_number_counts_or_prices_en(toks, o->at) || bare_number_counts_or_prices_en(toks, o->ra)) {
      return join;
    }
    clock = hour_clock(static_cast<std::int64_t>(toks[o->ra].value), false);
    for (std::size_t k : offered) {
      const Single& os = items[kept[k]].value.single;
      if (items[kept[k]].value.span || !os.clock || os.clock->ambiguous) continue;
      if (os.clock->hour >= 12 && os.clock->hour < 24 && clock->hour < 12) clock->hour += 12;
      clock->ambiguous = false;
      break;
    }
  }
  if (!s.date && !clock && pod < 0) return join;
  // "wine or beer on fri? beer": an offer that holds no time, answered with no clock, adds nothing to the day.
  if (cv == nullptr && !clock && day_from < none) return join;
  // Turned down in its clause ("sun's no good", "周日不行"): the offer repeated is no answer.
  for (std::size_t i = o->a; i < toks.size() && (i < ce || (i < ce + 6 && !punct_is(toks[i], ",.!?;"))); ++i) {
    if ((toks[i].kind == TokKind::Word && word_in(toks[i], {"not", "no", "never", "cannot", "cant", "t", "nope"})) ||
        han_in(toks[i], {"不", "没", "沒", "别", "別", "唔", "冇"})) {
      if (answer < none) dropped[answer] = true;
      return join;
    }
  }
  // Told in the past: "sat, we went at 2".
  if (past_tense_around(toks, o->a, ce, en)) return join;
  Value v;
  v.single = s;
  if (clock) {
    // "movie tonight or tmrw? tmrw. 8:15": the part of the day of another offer holds for the day chosen.
    if (pod < 0 && cv != nullptr && cv->single.date) {
      for (std::size_t k : offered) {
        const Single& os = items[kept[k]].value.single;
        if (!items[kept[k]].value.span && os.pod >= 0 && !os.clock) {
          pod = os.pod;
          break;
        }
      }
    }
    v.single.clock = clock;
    settle_half_of_day(v.single, HourSignals{pod, HalfOfDay::None});
    settle_half_of_day(v, HourSignals{-1, event_half_of_day(toks, o->qb, ce, en, v)});
  } else {
    v.single.pod = pod;
  }
  const std::optional<Point> p = point_named(to_entity(v, reference, reference_offset_seconds, timezone));
  if (!p || p->local.days < reference.days) return join;
  if (chosen < none) dropped[chosen] = true;
  for (std::size_t k : offered) dropped[k] = true;
  if (day_from < none) dropped[day_from] = true;
  join.joined = std::move(v);
  join.clock = clock_pos;
  if (answer < none) {
    dropped[answer] = false;
    join.date = answer;
    if (clock_pos == none) {
      join.bare_tb = bare_clock ? ce - 1 : items[kept[answer]].tb;
      join.bare_te = ce;
    }
  } else {
    join.bare_tb = o->a;
    join.bare_te = ce;
  }
  return join;
}

// Whether a token ends a sentence: a full stop, question or exclamation mark or semicolon, in either script.
bool sentence_mark(const detail::Token& k) {
  return detail::punct_is(k, ".!?;") || k.norm == "。" || k.norm == "！" || k.norm == "？" || k.norm == "；";
}

// Whether the rest of the sentence from token `from` holds only a word or two that ask or accept ("周三行吗",
// "wednesday works?", "friday ok吗", "禮拜三得唔得", "周五见"), marks and noise aside: a day said there ends its
// sentence as one said last does. "周三不行" turns the day down.
bool closes_sentence_after_day(const std::vector<detail::Token>& toks, std::size_t from) {
  using namespace detail;
  static constexpr std::string_view kAccept[] = {"ok",  "okay",  "k",    "works", "work", "good", "fine",
                                                 "then", "alright", "cool", "pls", "please", "maybe", "suits"};
  static constexpr std::string_view kAcceptZh[] = {"",     "行",     "可以", "好",   "得",     "见",     "見",
                                                   "行不行", "可以不", "可不可以", "好不好", "得唔得", "得不得", "方便",
                                                   "有空", "得闲",   "得閒", "ok",   "okay"};
  static constexpr std::string_view kParticles[] = {"吗", "嗎", "呢", "吧", "啦", "呀", "啊", "喇", "咯", "啰",
                                                    "囉", "喔", "哦", "嘛", "噢", "么", "麼", "嘞", "先"};
  std::string han;
  std::size_t words = 0;
  for (std::size_t i = from; i < toks.size() && !sentence_mark(toks[i]); ++i) {
    const Token& t = toks[i];
    if (t.kind == TokKind::Punct || is_noise_token(t)) continue;
    if (t.kind == TokKind::Han) {
      han += t.norm;
      if (han.size() > 24) return false;
      continue;
    }
    if (t.kind != TokKind::Word || !in(kAccept, t.norm) || ++words > 2) return false;
  }
  for (bool cut = true; cut && !han.empty();) {
    cut = false;
    for (const std::string_view p : kParticles) {
      if (std::string_view(han).ends_with(p)) {
        han.resize(han.size() - p.size());
        cut = true;
        break;
      }
    }
  }
  return in(kAcceptZh, han);
}

// A clock and, after it in the same sentence, the day it is on said last ("Dinner @ 7 w/ Jess on Sat",
// "下午3点开会，周四", "the 6pm train tomorrow", "晚上8点吧，周三行吗"): the clock on that day, never on the reference
// day. Only when these are the message's two items, the day is still to come and ends its sentence (a word of
// asking or accepting may follow it), and no word between the two starts another clause or turns the day down; no
// join when the message tells of the past.
DayClockJoin join_clock_and_day_said_last(const std::vector<detail::Token>& toks,
                                          const std::vector<detail::Item>& items,
                                          const std::vector<std::uint32_t>& kept, const std::vector<bool>& dropped,
                                          Locale locale, const LocalDateTime& reference,
                                          std::int32_t reference_offset_seconds, std::string_view timezone) {
  using namespace detail;
  DayClockJoin join{kept.size(), kept.size(), std::nullopt};
  const Positions live = live_items(items, kept, dropped);
  if (live.size() != 2) return join;
  const Item& t = items[kept[live[0]]];
  const Item& d = items[kept[live[1]]];
  const Value& tv = t.value;
  const Value& dv = d.value;
  const auto clock_only = [](const Single& s) { return s.clock && !s.date && !s.exact && !s.offset_minutes; };
  // A range of clocks takes the day said last at both ends ("9点到11点，明天").
  const bool clock_span = tv.span && tv.from && clock_only(*tv.from) && (!tv.to || clock_only(*tv.to));
  if (!clock_span && (tv.span || !clock_only(tv.single))) return join;
  const bool day_only = names_a_day_only(dv);
  const bool en = locale == Locale::En;
  // A Chinese token is one character, so a clause holds more of them.
  if (!day_only || d.tb < t.te || d.tb - t.te > (en ? 12u : 20u)) return join;
  const auto ends_sentence = [](const Token& k) {
    return punct_is(k, ".!?;") || k.norm == "。" || k.norm == "！" || k.norm == "？" || k.norm == "；";
  };
  static constexpr std::string_view kApart[] = {"not",   "no",   "never", "cannot", "cant",   "t",
                                                "then",  "but",  "until", "till",   "before", "after",
                                                "since", "from", "to",    "or",     "except", "instead"};
  for (std::size_t i = t.te; i < d.tb; ++i) {
    const Token& k = toks[i];
    if (ends_sentence(k)) return join;
    // "to" and "from" before a place name a route, not the other end of a range ("the 4.10 to bath on sunday",
    // "the 7:05 from leeds tomorrow"); before the day or a number they set the two apart ("3pm to friday").
    if (en && k.kind == TokKind::Word && in(kApart, k.norm) &&
        !(word_in(k, {"to", "from"}) && i + 1 < d.tb && toks[i + 1].kind == TokKind::Word &&
          !word_in(toks[i + 1], {"the", "a", "an", "my", "your", "our", "their", "his", "her", "next", "this",
                                 "last", "every", "each"}))) {
      return join;
    }
    if (!en && han_in(k, {"不", "没", "沒", "别", "別", "然", "再", "后", "後", "前", "到", "至", "或", "还", "還",
                          "但", "除", "改"})) {
      return join;
    }
  }
  if (!closes_sentence_after_day(toks, d.te)) return join;
  const std::optional<Point> p = point_named(to_entity(dv, reference, reference_offset_seconds, timezone));
  if (!p || p->local.days < reference.days || past_tense_around(toks, t.tb, d.te, en)) return join;
  const auto on_day = [&](Single& s) {
    s.date = dv.single.date;
    settle_half_of_day(s, HourSignals{dv.single.pod, HalfOfDay::None});
  };
  Value v = tv;
  if (clock_span) {
    on_day(*v.from);
    if (v.to) on_day(*v.to);
  } else {
    on_day(v.single);
  }
  join.joined = std::move(v);
  join.date = live[1];
  join.clock = live[0];
  return join;
}

// "after work drinks at 7", "周五下班去喝一杯，8点", "7pm drinks after work?": the end of the work day and a clock
// said apart from it in its sentence. The clock is the time meant: on the work day's day when the end is said with
// one, a bare hour read as one said for the end of the work day (in the evening after work). "post-work run
// thursday?", "thursday i need it by eod": the end of the work day said with no day of its own and a day said apart
// from it in its sentence: the end of that day's work day, as "thursday eod" is. Only when these are the message's
// two items, nothing between them ends the sentence or turns one down, and the day is still to come, or told in the
// past, gone by.
DayClockJoin join_work_end_apart(const std::vector<detail::Token>& toks, const std::vector<detail::Item>& items,
                                 const std::vector<std::uint32_t>& kept, const std::vector<bool>& dropped,
                                 Locale locale, const LocalDateTime& reference, std::int32_t reference_offset_seconds,
                                 std::string_view timezone) {
  using namespace detail;
  DayClockJoin join{kept.size(), kept.size(), std::nullopt};
  const Positions live = live_items(items, kept, dropped);
  if (live.size() != 2) return join;
  const Item& first = items[kept[live[0]]];
  const Item& second = items[kept[live[1]]];
  const bool en = locale == Locale::En;
  if (second.tb < first.te || second.tb - first.te > (en ? 12u : 20u)) return join;
  const bool work_first = work_end_said(toks, first) != WorkEnd::None;
  if (work_first == (work_end_said(toks, second) != WorkEnd::None)) return join;
  const std::size_t work_pos = work_first ? live[0] : live[1];
  const std::size_t other_pos = work_first ? live[1] : live[0];
  const Item& work = items[kept[work_pos]];
  const Item& other = items[kept[other_pos]];
  const Value& ov = other.value;
  const bool clock = !ov.span && ov.single.clock && !ov.single.date && !ov.single.exact && !ov.single.offset_minutes;
  const bool day = names_a_day_only(ov) && ov.single.pod < 0 && work_end_without_day(toks, work);
  if (!clock && !day) return join;
  static constexpr std::string_view kApart[] = {"not",   "no",   "never", "cannot", "cant",   "t",
                                                "then",  "but",  "until", "till",   "before", "after",
                                                "since", "from", "to",    "or",     "except", "instead"};
  for (std::size_t i = first.te; i < second.tb; ++i) {
    const Token& k = toks[i];
    if (punct_is(k, ".!?;") || k.norm == "。" || k.norm == "！" || k.norm == "？" || k.norm == "；") return join;
    if ((k.kind == TokKind::Word && in(kApart, k.norm)) ||
        han_in(k, {"不", "没", "沒", "别", "別", "然", "再", "后", "後", "前", "到", "至", "或", "还", "還", "但", "除",
                   "改"})) {
      return join;
    }
  }
  // Told in the past, they join only in one clause, with no mark between, and when the day said is one gone by ("we
  // had after work drinks yesterday"): a day said in another clause or a weekday told so may be another deed's ("I
  // finished it yesterday, need the rest after work").
  const bool past = past_tense_around(toks, first.tb, second.te, en);
  if (past && std::any_of(toks.begin() + static_cast<std::ptrdiff_t>(first.te),
                          toks.begin() + static_cast<std::ptrdiff_t>(second.tb),
                          [](const Token& k) { return k.kind == TokKind::Punct; })) {
    return join;
  }
  Value v = work.value;
  Single& on_day = v.span ? *v.to : v.single;
  if (clock) {
    clock_on_work_end(toks, work, on_day, *ov.single.clock);
  } else {
    on_day.date = ov.single.date;
  }
  // The day of the time meant, that of the end of a time up to it too ("by eod").
  Value meant;
  meant.single = on_day;
  const std::optional<Point> p = point_named(to_entity(meant, reference, reference_offset_seconds, timezone));
  if (!p || (past ? p->local.days >= reference.days : p->local.days < reference.days)) return join;
  join.joined = std::move(v);
  join.date = work_pos;
  join.clock = other_pos;
  return join;
}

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

void resolve_items(std::string_view text, const std::vector<detail::Token>& toks,
                   const std::vector<detail::Item>& items, const std::vector<std::uint32_t>& kept,
                   const std::vector<bool>& dropped, const DayClockJoin& join, Locale locale,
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
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const Item& item = items[kept[k]];
    if (item.dead || dropped[k] || k == join.clock || (join.joined && k == join.meal)) continue;
    std::optional<Entity> entity;
    if (k == join.date) {
      const bool bare = join.clock >= kept.size();
      const std::size_t ttb = bare ? join.bare_tb : items[kept[join.clock]].tb;
      const std::size_t tte = bare ? join.bare_te : items[kept[join.clock]].te;
      Value joined = *join.joined;
      const std::size_t jb = std::min<std::size_t>(item.tb, ttb);
      const std::size_t je = std::max<std::size_t>(item.te, tte);
      settle_half_of_day(joined, HourSignals{-1, event_half_of_day(toks, jb, je, locale == Locale::En, joined)});
      entity = to_entity(joined, reference, reference_offset_seconds, timezone);
      if (!entity) continue;
      // The joined phrase runs from the first of the two to the last, whichever is said first.
      put(std::move(*entity), join.phrase_tb < toks.size() ? join.phrase_tb : jb, je);
      continue;
    }
    Value v = item.value;
    // "stopped by on Tuesday", "swing by at 3": the particle of a visit, no deadline.
    if (locale == Locale::En && v.span && !v.from && v.to && visit_particle(toks, item.tb, item.te)) {
      v.single = *v.to;
      v.span = false;
      v.to.reset();
    }
    const int pod_before = locale == Locale::En ? -1 : part_of_day_said_before_zh(toks, items, kept, dropped, k);
    settle_half_of_day(v, HourSignals{pod_before, event_half_of_day(toks, item.tb, item.te, locale == Locale::En, v)});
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
  // A bare hour that stands with no item ("set an alarm for 6"): that hour alone.
  if (join.joined && join.date >= kept.size() && join.bare_te > join.bare_tb) {
    if (std::optional<Entity> entity = to_entity(*join.joined, reference, reference_offset_seconds, timezone)) {
      put(std::move(*entity), join.bare_tb, join.bare_te);
    }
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

// Whether the English sentence opening at token i points back at the one before it: "next one", "the next one",
// "another one", "next time".
bool points_back_en(const std::vector<detail::Token>& toks, std::size_t i) {
  using detail::word_in;
  if (i < toks.size() && word_in(toks[i], {"the"})) ++i;
  if (i + 1 >= toks.size()) return false;
  return (word_in(toks[i], {"next", "another"}) && word_in(toks[i + 1], {"one"})) ||
         (word_in(toks[i], {"next"}) && word_in(toks[i + 1], {"time"}));
}

// Whether an item begins at token `i`, past a run of marks and noise; `starts` marks the tokens where one does.
bool opens_with_item(const std::vector<detail::Token>& toks, const std::vector<bool>& starts, std::size_t i) {
  while (i < toks.size() && (detail::punct_is(toks[i], "?!") || detail::is_noise_token(toks[i]))) ++i;
  return i < toks.size() && starts[i];
}

// The bytes of the sentences that hold no time, when the message also has a sentence that holds one, and of the full
// stops that closed the sentences kept before them; empty when every sentence holds one, or none does. A sentence
// holds a time when an item (even one that names no valid time) lies in it.
std::vector<ByteSpan> untimed_sentences(const std::vector<detail::Token>& toks,
                                           const std::vector<detail::Item>& items, bool english) {
  if (items.empty() || toks.size() < 2) return {};
  thread_local std::vector<std::uint32_t> sentence;  // by token, the sentence it is in
  sentence.assign(toks.size(), 0);
  std::uint32_t n = 0;
  for (std::size_t i = 1; i < toks.size(); ++i) {
    if (sentence_ends_before(toks, i)) ++n;
    sentence[i] = n;
  }
  if (n == 0) return {};
  std::vector<bool> timed(n + 1, false);
  std::vector<bool> item_starts;  // the tokens where an item begins, worked out on first need
  for (const detail::Item& item : items) {
    for (std::uint32_t k = sentence[item.tb]; k <= sentence[item.te - 1]; ++k) timed[k] = true;
  }
  for (std::size_t i = 0; i < toks.size(); ++i) {
    // In English, a bare number that counts or prices nothing beside it may be an hour that no rule reads alone
    // ("yes, 8"): its sentence may hold a time.
    if (english && toks[i].kind == detail::TokKind::Num && !number_counts_or_prices_beside_en(toks, i)) {
      timed[sentence[i]] = true;
    }
    // "when's the inspection? tmrw. 10am": a question that asks when is answered by the sentences after it; so is one
    // told in the past answered yes with its day ("did you ever fix it? yeah thursday").
    if (detail::punct_is(toks[i], "?") && question_asks_when(toks, i, english)) timed[sentence[i]] = true;
    // "食宵夜？11點旺角等", "喝酒吗？9点": a question about an evening event, then a clock that opens its answer: the
    // question says what the clock is for.
    if (!english && detail::punct_is(toks[i], "?") && i + 1 < toks.size() && sentence[i + 1] != sentence[i] &&
        !timed[sentence[i]] && detail::names_evening_event_zh(toks, sentence_start(toks, i), i)) {
      if (item_starts.empty()) {
        item_starts.assign(toks.size(), false);
        for (const detail::Item& item : items) item_starts[item.tb] = item_starts[item.tb] || !item.dead;
      }
      if (opens_with_item(toks, item_starts, i + 1)) timed[sentence[i]] = true;
    }
    if (english && detail::punct_is(toks[i], "?") && i + 1 < toks.size() &&
        detail::word_in(toks[i + 1], {"yeah", "yes", "yep", "yup", "ya"}) &&
        detail::word_in(toks[sentence_start(toks, i)], {"did", "was", "were"})) {
      timed[sentence[i]] = true;
    }
    // "the concert was amazing. next one is Friday at 8": a sentence that opens by pointing back at the one
    // before it ("next one", "another one", "next time") keeps that one, which says what it points at.
    if (i > 0 && sentence[i] != sentence[i - 1] && timed[sentence[i]] && points_back_en(toks, i)) {
      timed[sentence[i - 1]] = true;
    }
  }
  // "this fri or next? next. 7pm": the answer that repeats an offer of a question holding a time holds one too.
  if (const std::optional<OfferAnswered> o = offer_answered(toks, english); o && timed[sentence[o->q]]) {
    timed[sentence[o->a]] = true;
  }
  if (std::find(timed.begin(), timed.end(), false) == timed.end()) return {};
  // The last sentence kept: the ones set aside after it end the message.
  std::uint32_t last_kept = 0;
  for (std::uint32_t k = 0; k <= n; ++k) {
    if (timed[k]) last_kept = k;
  }
  std::vector<ByteSpan> out;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    if (!timed[sentence[i]]) {
      // The whole sentence, with any word read as nothing in between ("the sun was out").
      if (i == 0 || sentence[i - 1] != sentence[i]) out.push_back({toks[i].begin, toks[i].end});
      out.back().end = toks[i].end;
      continue;
    }
    // The full stop that closes the last sentence kept goes as the message's last one does (see
    // drop_closing_full_stop). Between sentences kept it stays: a sentence set aside leaves its boundaries, and the
    // sentences on either side of it are not read as one.
    const bool closes = (i + 1 == toks.size() || !timed[sentence[i + 1]]) && sentence[i] == last_kept;
    if (closes && i > 0 && detail::punct_is(toks[i], ".") && !detail::punct_is(toks[i - 1], ".") &&
        !(toks[i - 1].kind == detail::TokKind::Word && toks[i - 1].norm.size() == 1)) {
      out.push_back({toks[i].begin, toks[i].end});
    }
  }
  return out;
}

// The line feeds that part a day from its clock: a full stop read at a line feed (see end_lines_as_sentences) right
// after an item that names a day without its clock, before one that names a clock without its day (past a label
// that opens the line, "Time: 7pm", "时间："), or the other way round. "Friday\n7pm" and "When: Friday\nTime: 7pm"
// are read as on one line. The bytes of those line feeds, ascending.
std::vector<std::uint32_t> line_feeds_in_phrases(std::string_view text, const std::vector<detail::Token>& toks,
                                                 const std::vector<detail::Item>& items) {
  using namespace detail;
  std::vector<std::uint32_t> out;
  const auto line_stop = [&](std::size_t s) {
    return s < toks.size() && punct_is(toks[s], ".") && toks[s].begin < text.size() && text[toks[s].begin] == '\n';
  };
  // Most messages hold no line feed read as a full stop: nothing to gather for them.
  bool any_line_stop = false;
  for (std::size_t s = 1; s + 1 < toks.size() && !any_line_stop; ++s) any_line_stop = line_stop(s);
  if (!any_line_stop) return out;
  // Categories of the live items ending at and starting at each token, gathered once.
  std::vector<std::uint8_t> end_cats(toks.size() + 1, 0);
  std::vector<std::uint8_t> start_cats(toks.size() + 1, 0);
  for (const Item& it : items) {
    if (it.dead) continue;
    if (it.te < end_cats.size()) end_cats[it.te] |= it.cats;
    if (it.tb < start_cats.size()) start_cats[it.tb] |= it.cats;
  }
  const auto ends_with = [&](std::size_t s, std::uint8_t cat) { return (end_cats[s] & cat) != 0; };
  // The first token of the line after stop `s`, past a label of one or two words (up to four Han characters) and
  // its colon.
  const auto line_start = [&](std::size_t s) {
    std::size_t k = s + 1;
    std::size_t words = 0;
    while (k + words < toks.size() && words < 4 &&
           (toks[k + words].kind == TokKind::Word || toks[k + words].kind == TokKind::Han) &&
           (toks[k + words].kind == TokKind::Han || words < 2)) {
      ++words;
    }
    if (words > 0 && k + words < toks.size() && punct_is(toks[k + words], ":")) return k + words + 1;
    return k;
  };
  const auto starts_with = [&](std::size_t k, std::uint8_t cat) { return k < toks.size() && (start_cats[k] & cat) != 0; };
  // Lines join in pairs: a line joined to the one before it joins no further line ("Friday\n7pm\nSaturday\n8pm" is
  // two phrases, not one).
  bool joined_before = false;
  for (std::size_t s = 1; s + 1 < toks.size(); ++s) {
    if (!line_stop(s)) continue;
    if (joined_before) {
      joined_before = false;
      continue;
    }
    const std::size_t next = line_start(s);
    // "tmrw\nbrunch 11ish?": the clock's line may name the event first, in one word.
    const bool event_then_clock = next + 1 < toks.size() && toks[next].kind == TokKind::Word &&
                                  start_cats[next] == 0 && toks[next + 1].space_before &&
                                  starts_with(next + 1, kClock);
    if ((ends_with(s, kDate | kPod) && (starts_with(next, kClock) || event_then_clock)) ||
        (ends_with(s, kClock) && starts_with(next, kDate))) {
      out.push_back(toks[s].begin);
      joined_before = true;
    }
  }
  return out;
}

// `toks` without the full stops read at the line feeds at bytes `feeds` (ascending).
std::vector<detail::Token> without_line_stops(const std::vector<detail::Token>& toks,
                                              const std::vector<std::uint32_t>& feeds) {
  std::vector<detail::Token> out;
  out.reserve(toks.size());
  for (const detail::Token& t : toks) {
    if (detail::punct_is(t, ".") && std::binary_search(feeds.begin(), feeds.end(), t.begin)) continue;
    out.push_back(t);
  }
  return out;
}

// `toks` without the tokens that begin in `aside` (in text order), each token after a gap set apart by a space.
std::vector<detail::Token> without_bytes(const std::vector<detail::Token>& toks, const std::vector<ByteSpan>& aside) {
  std::vector<detail::Token> out;
  out.reserve(toks.size());
  std::size_t k = 0;
  bool gap = false;
  for (const detail::Token& t : toks) {
    while (k < aside.size() && aside[k].end <= t.begin) ++k;
    if (k < aside.size() && aside[k].begin <= t.begin) {
      gap = true;
      continue;
    }
    out.push_back(t);
    if (gap) out.back().space_before = true;
    gap = false;
  }
  return out;
}

// One language's reading of the message: match its rules into items, keep the uncovered ones, drop those the
// text around them shows to be no answer, join a day with a clock said apart from it (either said first), and
// resolve the rest. `toks` are the message's tokens as that language reads them.
Reading extract_in(std::string_view text, const std::vector<detail::Token>& said, Locale locale,
                   const LocalDateTime& reference, std::int32_t reference_offset_seconds, std::string_view timezone,
                   const TimeZone* zone, bool for_join) {
  using namespace detail;
  const Compiled& c = compiled();
  const bool en = locale == Locale::En;
  const std::vector<Rule>& rules = c.rules[en ? 0 : 1];
  const StartIndex& starts = c.starts[en ? 0 : 1];
  // The tokens and items of the reading, in buffers kept per thread: a reading is done with them before the next
  // one starts, and their room is reused.
  thread_local std::vector<Token> toks_room;
  thread_local std::vector<Item> items_room;
  std::vector<Token>& toks = toks_room;
  std::vector<Item>& items = items_room;
  // The tokens as this language reads them: chat spellings read as the words they stand for, names masked.
  const auto read_as_said = [&](const std::vector<Token>& from) {
    toks.assign(from.begin(), from.end());
    read_chat_spellings(c, toks, en);
    toks = masked_names(std::move(toks), en);
  };
  read_as_said(said);
  match_items(c, toks, rules, starts, reference, reference_offset_seconds, zone, items);
  // A day and its clock on lines of their own are one phrase: the line feed between them is read as a space.
  std::vector<Token> joined;
  const std::vector<Token>* words = &said;
  if (std::vector<std::uint32_t> feeds = line_feeds_in_phrases(text, toks, items); !feeds.empty()) {
    joined = without_line_stops(said, feeds);
    words = &joined;
    read_as_said(joined);
    match_items(c, toks, rules, starts, reference, reference_offset_seconds, zone, items);
  }
  // A sentence that holds no time says nothing about the one that does: the answer is read without it, its words
  // read again as they stand without it.
  if (std::vector<ByteSpan> aside = untimed_sentences(toks, items, en); !aside.empty()) {
    read_as_said(without_bytes(*words, aside));
    match_items(c, toks, rules, starts, reference, reference_offset_seconds, zone, items);
  }
  // Every answer stands on an item or on a bare number (an alarm's hour, "set an alarm for 6"): a message where no
  // rule matched and that holds no number (most chat) reads as nothing.
  if (items.empty() && std::none_of(toks.begin(), toks.end(), [](const Token& t) {
        return t.kind == TokKind::Num || t.zh >= 0;
      })) {
    return Reading{};
  }
  if (locale == Locale::En) {
    forget_weekday_dates_after_comma(toks, items, reference, reference_offset_seconds, timezone);
  } else {
    plans_not_past_zh(toks, items, reference.days);
  }
  thread_local std::vector<std::uint32_t> kept_room;
  uncovered_items(items, kept_room);
  const std::vector<std::uint32_t>& kept = kept_room;
  // A change of plan: its old times are put aside, its new one joins the event's day below.
  const PlanChange change =
      read_change_of_plan(toks, items, kept, en, reference, reference_offset_seconds, timezone);

  // By kept item, whether it is put aside; and the same after the first passes. Kept per thread, as the tokens are.
  thread_local std::vector<bool> dropped_room;
  thread_local std::vector<bool> dropped_first_room;
  std::vector<bool>& dropped = dropped_room;
  dropped.assign(kept.size(), false);
  // `time_words`: also drop the items said beside a number or time word that no rule reads.
  const auto drop_all = [&](std::vector<bool>& dropped, bool time_words) {
    if (locale == Locale::En) drop_unread_attachments(toks, items, kept, dropped);
    if (time_words) drop_unread_time_words(toks, items, kept, dropped, locale == Locale::En, change.read, change.leads);
    drop_range_ends(toks, items, kept, dropped, locale == Locale::En, change.leads);
    drop_unread_period_parts(toks, items, kept, dropped, locale == Locale::En);
    drop_habits(toks, items, kept, dropped, locale == Locale::En);
    drop_dish_names(toks, items, kept, dropped, locale == Locale::En);
    drop_names_and_numbers(toks, items, kept, dropped, locale == Locale::En);
    if (locale != Locale::En) drop_zh_times_of_unread_days(c, toks, items, kept, dropped);
    if (locale != Locale::En) drop_midnight_of_showing_zh(toks, items, kept, dropped);
    drop_parts_of_dead_phrases(items, kept, dropped);
    drop_inside_title_marks(toks, items, kept, dropped);
    drop_later_alternatives(toks, items, kept, dropped);
    drop_holiday_weekday_remarks(c, toks, items, kept, dropped, locale == Locale::En);
    for (std::size_t k = 0; k < change.old.size(); ++k) {
      if (change.old[k]) dropped[k] = true;
    }
    drop_week_before_its_day(toks, items, kept, dropped, locale == Locale::En, reference, reference_offset_seconds,
                             timezone);
  };
  drop_all(dropped, true);
  dropped_first_room = dropped;
  const std::vector<bool>& dropped_first = dropped_first_room;
  // The items put aside without the time-word pass, for the joins that weigh a number said beside a day
  // themselves; worked out once, on first need.
  std::optional<std::vector<bool>> without_time_words;
  const auto others_of = [&]() -> const std::vector<bool>& {
    if (!without_time_words) {
      without_time_words.emplace(kept.size(), false);
      drop_all(*without_time_words, false);
    }
    return *without_time_words;
  };

  DayClockJoin join =
      join_change_of_plan(toks, items, kept, dropped, change, locale, reference, reference_offset_seconds, timezone);
  if (!join.joined) {
    join = join_answered_offer(toks, items, kept, dropped, locale, reference, reference_offset_seconds, timezone);
  }
  if (!join.joined) {
    join = join_answered_question(toks, items, kept, dropped, locale, reference, reference_offset_seconds, timezone);
  }
  if (!join.joined) {
    join = join_day_and_clock(toks, items, kept, dropped, locale, reference, reference_offset_seconds, timezone);
  }
  if (!join.joined && locale == Locale::En) {
    thread_local std::vector<bool> revived;
    revived = dropped;
    if (revive_clock_in_meal_span_en(items, kept, revived)) {
      join = join_day_and_clock(toks, items, kept, revived, locale, reference, reference_offset_seconds, timezone);
      if (join.joined) dropped.swap(revived);
    }
  }
  if (!join.joined) {
    join =
        join_clock_and_day_said_last(toks, items, kept, dropped, locale, reference, reference_offset_seconds, timezone);
  }
  if (!join.joined && locale == Locale::En) {
    bool counted = false;
    join =
        join_day_and_bare_hour_en(toks, items, kept, dropped, reference, reference_offset_seconds, timezone, &counted);
    // "drinks friday, 8 ok?": the day was put aside for the number after it that no rule read; that number is
    // the bare hour joined with it, so the day stands with it. So it does, without a clock, when the number
    // counts or prices something ("tickets for friday, 2 please").
    if (!join.joined && live_items(items, kept, dropped).empty() &&
        std::find(dropped.begin(), dropped.end(), true) != dropped.end()) {
      const std::vector<bool>& others = others_of();
      join =
          join_day_and_bare_hour_en(toks, items, kept, others, reference, reference_offset_seconds, timezone, &counted);
      if (join.joined || counted) dropped = others;
    }
    // "dinner reservation for friday, 4 ppl": the day was put aside for a count after it while a lone part of the
    // day or meal word stands ("dinner"). The day stands beside it as it does without the count; the number
    // joins no day here, not even as an hour.
    // Only a day put aside and a lone part of the day still standing can make it: most messages have neither.
    const auto lone_part = [&](std::size_t i) {
      const Value& v = items[kept[i]].value;
      return !v.span && !v.single.date && !v.single.clock && v.single.pod >= 0;
    };
    bool lone_part_stands = false;
    for (std::size_t i = 0; i < kept.size() && !lone_part_stands; ++i) lone_part_stands = !dropped[i] && lone_part(i);
    if (!join.joined && !counted && lone_part_stands &&
        std::find(dropped.begin(), dropped.end(), true) != dropped.end()) {
      const std::vector<bool>& others = others_of();
      std::vector<bool> day_only = others;
      bool lone_parts = false;
      for (std::size_t i = 0; i < kept.size(); ++i) {
        const Value& v = items[kept[i]].value;
        if (dropped[i] || others[i]) continue;
        if (v.span || v.single.date || v.single.clock || v.single.pod < 0) {
          lone_parts = false;
          break;
        }
        day_only[i] = true;
        lone_parts = true;
      }
      if (lone_parts) {
        bool day_counted = false;
        const DayClockJoin probe = join_day_and_bare_hour_en(toks, items, kept, day_only, reference,
                                                             reference_offset_seconds, timezone, &day_counted);
        if (!probe.joined && day_counted) dropped = others;
      }
    }
  }
  // "dinner reservation for friday at 7, 4 ppl", "dinner for friday, 2 adults at 6pm": a day, with or without its
  // clock, put aside for the count said after the comma beside it. The count tells no time: the day stands as said
  // without it, and a clock said after the count joins it (a lone meal word beside them gives way to the two).
  // "party of 6 at 8pm": so is a clock put aside for the count said right before it.
  const auto put_aside_for_a_count = [&](std::size_t i) {
    const std::size_t tb = items[kept[i]].tb;
    const bool count_before =
        tb > 0 && toks[tb - 1].kind == TokKind::Num && number_counts_or_prices_beside_en(toks, tb - 1);
    return count_after_comma_en(toks, items[kept[i]].te) || count_before;
  };
  // The drop passes run again only when some item put aside has a count beside it: most messages have none, and
  // running every pass twice would double their cost.
  bool count_candidate = false;
  for (std::size_t i = 0; !join.joined && locale == Locale::En && !count_candidate && i < kept.size(); ++i) {
    count_candidate = dropped_first[i] && !items[kept[i]].dead && put_aside_for_a_count(i);
  }
  if (count_candidate) {
    const std::vector<bool>& others = others_of();
    bool counted_after = false, other_reason = false;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (!dropped_first[i] || others[i] || items[kept[i]].dead) continue;
      (put_aside_for_a_count(i) ? counted_after : other_reason) = true;
    }
    if (counted_after && !other_reason) {
      std::vector<bool> no_parts = others;
      for (std::size_t i = 0; i < kept.size(); ++i) {
        const Value& v = items[kept[i]].value;
        if (!v.span && !v.single.date && !v.single.clock && v.single.pod >= 0) no_parts[i] = true;
      }
      DayClockJoin j =
          join_day_and_clock(toks, items, kept, no_parts, locale, reference, reference_offset_seconds, timezone);
      if (j.joined) {
        join = std::move(j);
        dropped = std::move(no_parts);
      } else {
        dropped = others;
      }
    }
  }
  if (!join.joined && locale == Locale::En) join = join_meal_and_day_clock_en(toks, items, kept, dropped);
  if (!join.joined && locale == Locale::En) {
    join = join_said_hour_and_day_en(toks, items, kept, dropped, reference, reference_offset_seconds, timezone);
  }
  if (!join.joined) {
    if (auto w = join_work_end_and_clock(toks, items, kept, dropped)) join = DayClockJoin{w->day, w->clock, w->value};
  }
  if (!join.joined) {
    join = join_work_end_apart(toks, items, kept, dropped, locale, reference, reference_offset_seconds, timezone);
  }
  if (!join.joined && locale == Locale::En) {
    // "by eod 4 pls": the end of the work day and a bare hour after it that no rule read. When the end of the work
    // day was put aside for that number ("eod 3"), it stands with it as its hour.
    std::optional<WorkEndJoin> w = join_work_end_and_bare_hour(toks, items, kept, dropped);
    if (!w && live_items(items, kept, dropped).empty() &&
        std::find(dropped.begin(), dropped.end(), true) != dropped.end()) {
      const std::vector<bool>& others = others_of();
      w = join_work_end_and_bare_hour(toks, items, kept, others);
      if (w) dropped = others;
    }
    if (w) {
      join = DayClockJoin{w->day, w->clock, w->value};
      join.bare_tb = w->bare_tb;
      join.bare_te = w->bare_te;
    }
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
  resolve_items(text, toks, items, kept, dropped, join, locale, reference, reference_offset_seconds, timezone,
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
