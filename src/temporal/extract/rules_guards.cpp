// Context checks: whether a match stands on its own among the tokens around it.
#include <algorithm>
#include <numeric>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "temporal/extract/internal.hpp"

namespace quorvane::temporal::extract::detail {

namespace {

// A word of the English unit list ("hour", "days").
bool is_unit_word(const Token& t) { return t.kind == TokKind::Word && in_list(compiled(), compiled().lex_unit, t); }

// A unit of time or a word no rule knows: what a number said before it counts or measures.
bool counted_word(const Token& t) { return is_unit_word(t) || (t.kind == TokKind::Word && unknown_word(t)); }

// Whether the tokens from `e` on name a day of the year that no rule reads: one to four Han characters
// ending in 节 or 日 ("植树节", "地球日"), after an optional 的. A year said before such a name
// ("2032年植树节") is no answer by itself: the name changes the day it means. With `time_follows` the
// name is known to be followed by a time of day ("生日晚上"), which settles that 日 ends a name.
std::optional<std::size_t> day_name_end(const std::vector<Token>& toks, std::size_t e, bool time_follows = false) {
  std::size_t k = e;
  if (k < toks.size() && han_in(toks[k], {"的"})) ++k;
  for (std::size_t i = k + 1; i < toks.size() && i <= k + 4; ++i) {
    const Token& t = toks[i - 1];
    // A name in Latin letters counts as well ("2027年XX节").
    if ((t.kind != TokKind::Word && (t.kind != TokKind::Han || t.zh >= 0)) ||
        han_in(t, {"年", "月", "号", "日", "节", "今", "明", "昨", "每", "周", "天", "期", "这", "那", "上", "下", "本",
                   "我", "你", "他", "她", "们", "去", "过", "在", "是", "要", "会", "的", "放", "假", "有"})) {
      return std::nullopt;
    }
    const Token& end = toks[i];
    const Token* after = i + 1 < toks.size() ? &toks[i + 1] : nullptr;
    const bool after_han = after != nullptr && after->kind == TokKind::Han;
    bool name = false;
    if (time_follows && han_in(end, {"节", "日"})) {
      name = true;
    } else if (han_in(end, {"节"})) {
      // "节目", "节约", "节课": words of their own.
      name = !after_han || !han_in(*after, {"目", "约", "省", "奏", "点", "课", "能", "俭", "制", "拍", "气", "食", "假"});
    } else if (han_in(end, {"日"})) {
      // "去日本": 日 begins another word; a part of the day after it ("地球日晚上") does not.
      name = !after_han || han_in(*after, {"的", "那", "当", "前", "后", "是", "会", "这", "要", "去", "在", "晚", "早",
                                           "上", "下", "中", "凌", "傍", "夜"});
    } else {
      continue;
    }
    if (name) return i;
    return std::nullopt;
  }
  return std::nullopt;
}

bool word_in(const Token* t, std::initializer_list<std::string_view> set) { return t != nullptr && word_in(*t, set); }
bool han_in(const Token* t, std::initializer_list<std::string_view> set) { return t != nullptr && han_in(*t, set); }

// A capitalised word that no rule knows ("Carter" in "June Carter"): with a capitalised month or weekday
// before it, the two are a name.
bool unknown_capitalised(const Token* t) { return t != nullptr && t->kind == TokKind::Word && t->upper && unknown_word(*t); }

// The two Han tokens before `b` are `first` then `second` ("说明两点").
bool han_pair_before(const std::vector<Token>& toks, std::size_t b, std::initializer_list<std::string_view> first,
                     std::initializer_list<std::string_view> second) {
  return b >= 2 && han_in(toks[b - 2], first) && han_in(toks[b - 1], second);
}

// Words of a race or its pace: "a 3:58 mile", "ran 2:05:30", "a 4:30 pace".
bool race_word(const Token* t) {
  return word_in(t, {"mile",   "miles",     "marathon",  "marathons", "lap",      "laps",    "km",
                     "k",      "race",      "pace",      "split",     "splits",   "ran",     "clocked",
                     "pb",     "pr",        "ultra",     "triathlon", "swim",     "sprint",  "meters",
                     "metres", "kilometer", "kilometre", "finished",  "finisher", "winning", "qualifying"});
}

// A score or rating said before a pair of numbers: "won 3-2", "rated 3 - 3.5", "the score was 2 to 1".
bool score_before(const std::vector<Token>& toks, std::size_t b) {
  // The sets or games listed before it are passed over ("won 6-4 6-3", "lost 4-6, 6-3, 5-7").
  std::size_t sets = 0;
  std::size_t s = b > 0 && punct_is(toks[b - 1], ",") ? b - 1 : b;
  while (sets < 4 && s >= 3 && toks[s - 1].kind == TokKind::Num && punct_is_dash(toks[s - 2]) &&
         toks[s - 3].kind == TokKind::Num && !toks[s - 1].space_before && !toks[s - 2].space_before) {
    s -= 3;
    ++sets;
    b = s;
    if (s > 0 && punct_is(toks[s - 1], ",")) --s;
  }
  for (std::size_t k = b, steps = 0; k-- > 0 && steps < 3; ++steps) {
    if (word_in(&toks[k],
                {"score", "scored", "scores",   "scoreline", "won",      "win",     "wins",  "lost",  "lose",
                 "beat",  "beaten", "rated",    "rate",      "rating",   "ratings", "led",   "leads", "tied",
                 "drew",  "draw",   "defeated", "trailed",   "trailing", "vote",    "voted", "odds",  "margin"})) {
      return true;
    }
    if (!word_in(&toks[k], {"was", "is", "of", "a", "an", "the", "it", "by", "them", "us", "at", "final", "were"})) {
      // "beat the tigers 7-4", "lost to leeds 2-1": the side beaten or lost to, a word or two, after its verb.
      for (std::size_t j = k, more = 0; j-- > 0 && more < 3; ++more) {
        if (toks[j].kind != TokKind::Word) return false;
        if (word_in(&toks[j], {"beat", "beaten", "lost", "defeated", "drew", "tied", "thrashed", "smashed", "edged"})) {
          return true;
        }
      }
      return false;
    }
  }
  return false;
}

// "Friday Night Lights", "Saturday Night Live was great", "Monday Night Football": a run of capitalised words
// that opens with a weekday or month, goes on with words of time and ends in a word no rule knows, with no
// clock after it ("Monday Standup at 9" is an event on a day), is the title of a show, not a time.
bool in_title(const std::vector<Token>& toks, std::size_t b, std::size_t e) {
  const auto cap_word = [&](std::size_t k) { return toks[k].kind == TokKind::Word && toks[k].upper; };
  std::size_t start = b;
  while (start > 0 && b - start <= kTitleRunReach && cap_word(start - 1)) --start;
  if (!cap_word(start) || b - start > kTitleRunReach) return false;
  // A title holds at least two capitalised words.
  if (start + 1 >= toks.size() || !cap_word(start + 1)) return false;
  const Compiled& c = compiled();
  const auto listed = [&](int lex, const Token& t) { return in_list(c, lex, t); };
  if (!listed(c.lex_wday_any, toks[start]) && !listed(c.lex_month, toks[start])) return false;
  const auto time_word = [&](const Token& t) {
    return listed(c.lex_wday_any, t) || listed(c.lex_month, t) || listed(c.lex_pod, t) || listed(c.lex_season, t);
  };
  std::size_t end = start;
  while (end < toks.size() && end - start <= kTitleRunReach && cap_word(end) && time_word(toks[end])) ++end;
  if (end >= toks.size() || end - start > kTitleRunReach || end < e || !cap_word(end) || end == start + 1) {
    return false;
  }
  // "May Day": a unit of time ends no title.
  if (listed(c.lex_unit, toks[end])) return false;
  // The title's last word, then what follows it.
  std::size_t after = end + 1;
  while (after < toks.size() && after - start <= kTitleRunReach && cap_word(after) && !time_word(toks[after])) {
    ++after;
  }
  if (after - start > kTitleRunReach) return false;
  return after >= toks.size() ||
         !(word_in(&toks[after], {"at", "on"}) || punct_is(toks[after], "@,") || toks[after].kind == TokKind::Num);
}

// Words after a capitalised weekday or month that make it the name of a paper, a release or a show: "the
// Sunday Times", "the April Update".
bool names_a_product(const Token* t) {
  return word_in(t, {"times", "post", "telegraph", "mirror", "express", "herald", "update", "edition", "mail",
                     "tribune", "review", "magazine", "dot", "com"});
}

}  // namespace

bool latin_day_words_of_english_phrase(const std::vector<Token>& toks, std::size_t b, std::size_t e) {
  if (b > 0 && word_in(toks[b - 1],
                       {"next", "nxt", "this", "last", "coming", "upcoming", "past", "previous", "every", "each"})) {
    return true;
  }
  const Compiled& c = compiled();
  return e < toks.size() && toks[e].kind == TokKind::Word &&
         (in_list(c, c.lex_pod, toks[e]) || word_in(toks[e], {"week", "wk", "eod", "cob"}));
}

bool after_unread_day_name(const std::vector<Token>& toks, std::size_t b) {
  std::size_t k = b;
  if (k > 0 && han_in(toks[k - 1], {"的"})) --k;
  if (k < 3 || !han_in(toks[k - 1], {"节", "日"})) return false;
  // The year word before the name: "2032年", "明年", "今年" ...
  for (std::size_t j = k - 1; j-- > 0 && k - j <= 8;) {
    if (!han_in(toks[j], {"年"}) || j == 0) continue;
    const Token& before = toks[j - 1];
    if (before.kind != TokKind::Num && !han_in(before, {"今", "明", "去", "后", "前", "本", "出", "旧", "上"}) &&
        before.zh < 0) {
      continue;
    }
    auto end = day_name_end(toks, j + 1);
    if (end && *end == k - 1) return true;
  }
  return false;
}

std::size_t before_event_words(const std::vector<Token>& toks, std::size_t b, int lex) {
  if (lex < 0) return b;
  const Compiled& c = compiled();
  for (int taken = 0; taken < 3; ++taken) {
    std::size_t found = b;
    for (const LexEntry& e : c.lexicons[static_cast<std::size_t>(lex)].entries) {
      const std::size_t n = e.lit.size();
      if (n > b) continue;
      bool same = true;
      for (std::size_t i = 0; i < n && same; ++i) {
        const Token& t = toks[b - n + i];
        same = t.id == e.lit[i].id && t.kind == e.lit[i].kind && (i == 0 || !e.lit[i].touch || !t.space_before);
      }
      if (same) found = std::min(found, b - n);
    }
    if (found == b) break;
    b = found;
  }
  return b;
}

bool after_day_name(const std::vector<Token>& toks, std::size_t b) {
  std::size_t k = b;
  if (k > 0 && han_in(toks[k - 1], {"的"})) --k;
  if (k < 2 || !han_in(toks[k - 1], {"节", "日"})) return false;
  // "工作日晚上", "节假日下午": a kind of day, not the name of one.
  if (han_in(toks[k - 1], {"日"}) &&
      han_in(toks[k - 2], {"作", "息", "易", "业", "平", "当", "假", "末", "终", "整", "半", "全", "同", "即", "翌", "某",
                           "近", "连", "多", "数", "逐", "隔", "白", "落", "时", "类"})) {
    return false;
  }
  for (std::size_t j = k - 1; j-- > 0 && k - j <= 5;) {
    if (auto end = day_name_end(toks, j, true); end && *end == k - 1) return true;
  }
  return false;
}

namespace {

// A match of `row` over tokens [b, e) with its neighbours, worked out once; each guard below is one reason
// to refuse the match by its surroundings, and returns true when it does.
struct Site {
  const RuleRow& row;
  const std::vector<Token>& toks;
  std::size_t b;
  std::size_t e;
  std::size_t n;
  const Token& first;
  const Token& last;
  const Token* next;
  const Token* after;
  const Token* prev;
  bool next_touches;

  // Whether the point after the match is a decimal point, a number touching it ("5 to 10.5"), not the full stop
  // that ends its sentence ("at 10 to 4. the party went great").
  bool next_decimal_point() const {
    return next != nullptr && punct_is(*next, ".") && e + 1 < n && !toks[e + 1].space_before &&
           toks[e + 1].kind == TokKind::Num;
  }

  // Whether a number, a percentage, a decimal point or what a number counts follows the match: it is an amount.
  bool amount_goes_on() const {
    return next != nullptr &&
           (next->kind == TokKind::Num || punct_is(*next, "%") || next_decimal_point() || counted_word(*next));
  }

  // In Chinese text, an English day word that is part of a longer English phrase for a day ("next friday", "friday
  // night"): the English reading reads the phrase whole, and a Chinese clock beside it joins it there; the Chinese
  // reading of the day word alone would lose the rest.
  bool refuses_latin_day_word_of_english_phrase_zh() const {
    return row.lang == RuleLang::Zh &&
           (row.act == Act::DayOffset || row.act == Act::DayPod || row.act == Act::Weekday) &&
           first.kind == TokKind::Word && last.kind == TokKind::Word && latin_day_words_of_english_phrase(toks, b, e);
  }

  // "friday at 7点", "friday around 七点半": in English, a number that is the hour of a Chinese clock said right after
  // it is that clock's, which the Chinese reading reads (and joins with an English day); so is an hour with its am
  // or pm inside a Chinese clock ("下午4pm点").
  bool refuses_hour_of_chinese_clock_en() const {
    if (row.lang != RuleLang::En || !next_touches || !han_in(*next, {"点", "點", "时", "時"})) return false;
    return last.kind == TokKind::Num || last.kind == TokKind::Han ||
           (e - b >= 2 && word_in(last, {"am", "pm"}) && toks[e - 2].kind == TokKind::Num && e >= 3 &&
            toks[e - 3].kind == TokKind::Han);
  }

  // A slash, dash or dot with a space beside it, next to a month name inside a date ("Oct - 12 items",
  // "March / 4"): the marks of a date written in one piece touch the words they join, and a spaced dash
  // joins the ends of a range ("Feb 30 - March 2").
  bool refuses_spaced_mark_beside_month() const {
    if (row.lang != RuleLang::En ||
        (row.act != Act::MonthDay && row.act != Act::MonthDayYear && row.act != Act::MonthYear)) {
      return false;
    }
    const Compiled& c = compiled();
    for (std::size_t k = b + 1; k + 1 < e; ++k) {
      if (!punct_is(toks[k], "/-")) continue;
      const bool beside_month = in_list(c, c.lex_month, toks[k - 1]) || in_list(c, c.lex_month, toks[k + 1]);
      if (beside_month && (toks[k].space_before || toks[k + 1].space_before)) return true;
    }
    return false;
  }

  // A count of time whose chain goes on before it ("5 years 2 months 3 weeks 1 day later", "一年两个月
  // 三天零五小时后" read from its second count): the counts before it would be lost.
  bool refuses_count_dropped_from_chain() const {
    if (row.act != Act::Shift && row.act != Act::ShiftCompound) return false;
    if (row.lang != RuleLang::Zh) {
      if (first.kind != TokKind::Num && !is_number_word(first)) return false;
      std::size_t k = b;
      if (k > 0 && (word_in(&toks[k - 1], {"and"}) || punct_is(toks[k - 1], ","))) --k;
      return k >= 2 && is_unit_word(toks[k - 1]) &&
             (toks[k - 2].kind == TokKind::Num || is_number_word(toks[k - 2]) || word_in(&toks[k - 2], {"a", "an"}));
    }
    // "我买了3个 三天后出发": a count set apart by a space belongs to what was said before.
    if ((first.kind != TokKind::Num && first.zh < 0) || first.space_before) return false;
    std::size_t k = b;
    if (k > 0 && han_in(toks[k - 1], {"零", "又"})) --k;
    std::size_t units = 0;
    while (k > 0 && units < 3 &&
           han_in(toks[k - 1],
                  {"年", "月", "天", "日", "周", "时", "钟", "分", "秒", "个", "小", "星", "期", "礼", "拜", "头"})) {
      --k;
      ++units;
    }
    return units > 0 && k > 0 && (toks[k - 1].kind == TokKind::Num || toks[k - 1].zh >= 0);
  }

  // A month name that a slash, dash or dot joins on to a number or another month, with nothing between
  // ("the 2024 Oct-12 release" read as "2024 Oct"): the date goes on past the match, which reads only part.
  bool refuses_month_joined_past_match() const {
    if (row.lang != RuleLang::En || row.act == Act::MonthRange) return false;
    // A mark that goes on touches the match.
    if (!next_touches && first.space_before) return false;
    const Compiled& c = compiled();
    const auto goes_on = [&](std::size_t mark, std::size_t far) {
      const Token& m = toks[mark];
      const Token& f = toks[far];
      return punct_is(m, "/-.") && !m.space_before && !toks[std::max(mark, far)].space_before &&
             (f.kind == TokKind::Num || in_list(c, c.lex_month, f));
    };
    // "Oct 28-Nov 2", "28 Oct-2 Nov": a dash between two month-days joins a range, not one date.
    const auto day_month_range_after = [&] {
      return e + 2 < n && punct_is_dash(toks[e]) && toks[e + 1].kind == TokKind::Num &&
             in_list(c, c.lex_month, toks[e + 2]) && last.kind != TokKind::Num && e >= b + 2 &&
             toks[e - 2].kind == TokKind::Num;
    };
    if (e + 1 < n && goes_on(e, e + 1) && in_list(c, c.lex_month, last) && !day_month_range_after()) return true;
    const auto range_of_month_days = [&] {
      return b >= 3 && punct_is_dash(toks[b - 1]) && toks[b - 2].kind == TokKind::Num &&
             in_list(c, c.lex_month, toks[b - 3]);
    };
    return b >= 2 && !first.space_before && goes_on(b - 1, b - 2) && in_list(c, c.lex_month, first) &&
           !range_of_month_days();
  }

  // "上一年级", "下年级": 年级 is a school grade, not a year.
  bool refuses_school_grade() const {
    return row.lang == RuleLang::Zh && han_in(last, {"年"}) && han_in(next, {"级", "級"});
  }

  // "v2.10 to 2.11", "version 3 - 4", "rated 3 - 3.5": versions, scores and ratings, not times.
  bool refuses_version_or_score() const {
    if (row.lang == RuleLang::Zh) return false;
    if (first.kind == TokKind::Num &&
        word_in(prev, {"v", "version", "versions", "ver", "release", "build", "firmware", "ios", "android"})) {
      return true;
    }
    if (row.act != Act::Span && row.act != Act::SpanHourClock && row.act != Act::HoursOn) return false;
    if (first.kind == TokKind::Num && score_before(toks, b)) return true;
    // A span read over a score, at its start or after a day ("sunday 6/9, 2-14 to 1-12").
    for (std::size_t i = b; i + 2 < e; ++i) {
      if (toks[i].kind == TokKind::Num && punct_is_dash(toks[i + 1]) && score_pair_at(toks, i)) return true;
    }
    return first.kind == TokKind::Num && score_pair_at(toks, b);
  }

  // "the May 2019 Update", "the Sunday Times": a capitalised phrase that names a release or a paper.
  bool refuses_product_name() const {
    return row.lang != RuleLang::Zh && next != nullptr && next->upper && names_a_product(next) &&
           std::any_of(toks.begin() + static_cast<std::ptrdiff_t>(b), toks.begin() + static_cast<std::ptrdiff_t>(e),
                       [](const Token& t) { return t.kind == TokKind::Word && t.upper; });
  }

  // "Friday Night Lights": a weekday or month opening the title of a show is no time.
  bool refuses_show_title() const {
    return row.lang != RuleLang::Zh && row.act != Act::Holiday && in_title(toks, b, e);
  }

  // "six-thirty to eight": a number word joined by a dash to the number before or after it is part of that
  // number ("thirty to eight" inside it is no clock).
  bool refuses_number_word_dashed_to_number_before() const {
    return row.lang != RuleLang::Zh && prev != nullptr && punct_is_dash(*prev) && !first.space_before &&
           !prev->space_before && b >= 2 && is_number_word(first) &&
           (is_number_word(toks[b - 2]) || toks[b - 2].kind == TokKind::Num);
  }

  // "six-fifteen": a number said in two words joined by a dash is one clock, never a range of hours.
  bool refuses_dashed_number_words_as_range() const {
    if (row.lang == RuleLang::Zh ||
        (row.act != Act::Span && row.act != Act::SpanHourClock && row.act != Act::HoursOn)) {
      return false;
    }
    const std::size_t f = word_in(&first, {"from", "between"}) ? b + 1 : b;
    return f + 2 < e && is_number_word(toks[f]) && punct_is_dash(toks[f + 1]) && !toks[f + 1].space_before &&
           !toks[f + 2].space_before && is_number_word(toks[f + 2]);
  }

  // "Monday.com": a weekday or month inside a domain name.
  bool refuses_domain_name() const {
    return row.lang != RuleLang::Zh && e - b == 1 && first.kind == TokKind::Word && next_touches &&
           punct_is(*next, ".") && after != nullptr && !after->space_before && after->kind == TokKind::Word &&
           word_in(after, {"com", "org", "net", "io", "co", "app"});
  }

  // "6.5", "2/29/2033", "50%", "3kg": a number touching what follows is part of a longer number, a percentage or a
  // word.
  bool refuses_number_going_on_after() const {
    return last.kind == TokKind::Num && next_touches &&
           ((punct_is(*next, "./:,") && after != nullptr && !after->space_before && after->kind == TokKind::Num) ||
            punct_is(*next, "%") || (next->kind == TokKind::Word && unknown_word(*next)));
  }

  // "v2", "1.5", "$5", "#3": a number touching what precedes is part of a word or longer number, a price or a tag.
  bool refuses_number_going_on_before() const {
    if (first.kind != TokKind::Num || prev == nullptr || first.space_before) return false;
    // "唱K9点", "去KTV8点": in Chinese, karaoke said with its Latin letter ends before the clock.
    const bool karaoke = row.lang == RuleLang::Zh && word_in(*prev, {"k", "ktv"}) && b >= 2 &&
                         toks[b - 2].kind == TokKind::Han && !prev->space_before;
    if (karaoke) return false;
    if ((prev->kind == TokKind::Word && unknown_word(*prev)) || prev->kind == TokKind::Num || prev->kind == TokKind::Other) {
      return true;
    }
    // "1.5", "3/4": a longer number; a full-width mark ("赢了3比1。3月5号") ends the number before it.
    return (punct_is(*prev, "./:") && !wide_mark(*prev) && b >= 2 && !prev->space_before &&
            toks[b - 2].kind == TokKind::Num) ||
           punct_is(*prev, "$¥€£#");
  }

  // "lost 2-1 last night", "we drew 1 - 1 tonight": the second number of a score after a word of a result ends the
  // score; the time said after it stands alone.
  bool refuses_end_of_score() const {
    return first.kind == TokKind::Num && prev != nullptr && punct_is_dash(*prev) && b >= 2 &&
           toks[b - 2].kind == TokKind::Num && score_before(toks, b - 2);
  }

  // "3pm Central Park", "noon Pacific Avenue": a zone word that begins a name, capitalised or, in any case, before
  // a word of a place ("3pm central park").
  bool refuses_zone_word_in_name() const {
    return row.act == Act::Zoned && word_in(&last, {"central", "eastern", "pacific", "mountain"}) && next != nullptr &&
           next->kind == TokKind::Word &&
           (next->upper || word_in(next, {"park", "avenue", "ave", "station", "square", "street", "st", "road",
                                          "library", "market", "mall", "plaza", "hall", "school", "coast", "beach",
                                          "ocean", "highway", "line", "terminal", "bank", "view", "lodge"}));
  }

  // "now what", "now you know", "now then": a word that turns the talk at the start of a sentence.
  bool refuses_now_turning_word() const {
    return row.lang == RuleLang::En && e - b == 1 && (prev == nullptr || prev->kind == TokKind::Punct) &&
           word_in(next, {"what", "you", "then", "that", "listen", "look", "where", "how", "why", "who"});
  }

  // "然而家里", "因而家人": 而 closing a conjunction before a word that begins with 家, not Cantonese "而家".
  bool refuses_er_jia_across_words() const {
    return row.lang == RuleLang::Zh && e - b == 2 && han_in(first, {"而"}) &&
           (han_in(prev, {"然", "因", "进", "从", "反", "继", "转", "甚", "故", "既", "幸"}) ||
            han_in(next, {"里", "人", "庭", "具", "乡", "属", "务", "族", "境", "园",
                          "门", "眷", "伙", "长", "居", "产", "电", "政", "教", "常"}));
  }

  // "现在的年轻人", "当前版本", "目前还不确定": "current" said of something, not the present moment.
  bool refuses_current_of_thing() const {
    return row.lang == RuleLang::Zh && next != nullptr &&
           (han_in(*next, {"的"}) ||
            (han_in(first, {"当", "目"}) && next->kind == TokKind::Han && !han_in(*next, {"时"})));
  }

  // "next month 5 times", "this month the 3 of us": a number beside a month is its day only when said as an
  // ordinal ("the 5th", "fifth") or after "on the".
  bool refuses_day_not_said_as_ordinal() const {
    const Compiled& c = compiled();
    // "this month the 1st time": an ordinal that ends the phrase before a word no rule knows counts that thing
    // ("next month on the 5th we fly" keeps its day).
    const bool said_on = std::any_of(toks.begin() + b, toks.begin() + e, [](const Token& t) { return t.norm == "on"; });
    const bool ends_in_day = last.kind == TokKind::Num || word_in(&last, {"st", "nd", "rd", "th"}) ||
                             (last.kind == TokKind::Word && in_list(c, c.lex_ord, last));
    if (!said_on && ends_in_day &&
        (refuses_ordinal_before_noun() || refuses_count_of_unit() ||
         word_in(next, {"time", "times", "place", "round", "floor", "quarter", "half", "try", "attempt"}))) {
      return true;
    }
    for (std::size_t i = b; i < e; ++i) {
      const Token& t = toks[i];
      if (t.kind == TokKind::Num && i + 1 < e && !toks[i + 1].space_before &&
          word_in(&toks[i + 1], {"st", "nd", "rd", "th"})) {
        return false;
      }
      if (t.kind == TokKind::Word && in_list(c, c.lex_ord, t)) return false;
      if (t.kind == TokKind::Num && i >= b + 2 && toks[i - 1].norm == "the" && toks[i - 2].norm == "on") return false;
    }
    return true;
  }

  // "at the end of the day" is an idiom; "by the end of the day" a deadline.
  bool refuses_end_of_day_idiom() const {
    const bool the_day = e - b >= 2 && last.norm == "day" && toks[e - 2].norm == "the";
    if (row.b != 2 || !the_day) return false;
    if (prev != nullptr) {
      const Token* before = prev->norm == "the" && b >= 2 ? &toks[b - 2] : prev;
      // "it's the end of the day", "it was the end of a long day": what the day has come to, no deadline.
      if (before->norm == "at" || word_in(before, {"is", "was", "s", "its"})) return true;
    }
    // "end of the day we ship on wednesday", "but end of the day, it's your call": said to open a sentence whose
    // own subject follows, the idiom with its "at" left out.
    if (next == nullptr) return false;
    std::size_t k = b;
    if (k > 0 && toks[k - 1].norm == "the") --k;
    if (k > 0 && word_in(toks[k - 1], {"but", "and", "so", "cos", "cause", "because", "tbh", "honestly"})) --k;
    const bool opens = k == 0 || punct_is(toks[k - 1], ".!?;,") || is_noise_token(toks[k - 1]);
    const std::size_t j = punct_is(*next, ",") ? e + 1 : e;
    return opens && j < n &&
           word_in(toks[j], {"we", "i", "you", "u", "it", "its", "they", "he", "she", "that", "this", "what",
                             "everyone", "nobody", "no", "all", "people"});
  }

  // "after work stuff", "my after-work playlist", "下班车", "下班了": the words for the end of the work day name it
  // only as the time of what is done then. In English, "after work" before a word that goes on with it names that
  // thing ("after [work stuff]", an after-work playlist), unless the word is something done after work ("after
  // work drinks", "post-work run"), a word that starts the clause's next part ("after work we could..."), or a
  // time. In Chinese, 下班, 收工 and 放工 alone are the act of leaving work ("下班了"), and 下班 before a vehicle
  // is the next one ("下班车"): only before what is then done ("下班去健身", "放工食饭") do they name the time.
  bool refuses_work_end_thing() const {
    if (row.act == Act::DayOffset ? row.b != 2 : row.b != 4) return false;
    if (row.lang == RuleLang::Zh) {
      if (han_in(last, {"班", "工"})) {
        return next == nullptr ||
               !han_in(*next, {"去", "就", "再", "先", "一", "陪", "过", "来", "返", "回", "走", "见", "見", "食",
                               "饮", "飲", "喝", "吃", "找", "接", "约", "約", "搭", "坐", "打", "买", "買"});
      }
      return han_in(last, {"时"}) && han_in(next, {"间", "候"});
    }
    // "before you clock off", "once we get off work": the word said between is the one who does.
    if (e - b >= 3 &&
        word_in(toks[b + 2], {"clock", "clocks", "knock", "knocks", "get", "gets", "finish", "finishes"}) &&
        !word_in(toks[b + 1], {"i", "you", "u", "ya", "we", "they", "he", "she"})) {
      return true;
    }
    if (!word_in(last, {"work", "afterwork", "postwork"}) || next == nullptr || next->kind != TokKind::Word ||
        is_noise_token(*next)) {
      return false;
    }
    // Words that begin the clause's next part, or accept or ask.
    static constexpr std::string_view kGoesOn[] = {
        "i",      "im",     "ill",   "id",    "ive",    "we",      "were",   "well",   "you",   "u",      "ya",
        "he",     "she",    "they",  "it",    "its",    "me",      "us",     "them",   "then",  "maybe",  "ok",
        "okay",   "k",      "pls",   "please", "plz",   "so",      "and",    "or",     "but",   "if",     "instead",
        "too",    "again",  "lol",   "haha",  "tho",    "though",  "sounds", "works",  "suits",  "is",
        "would",  "could",  "should", "will", "can",    "might",   "at",     "on",     "in",    "with",   "for",
        "to",     "by",     "near",  "around", "about", "this",    "next",   "yeah",   "yes",   "sure",   "fine",
        "good",   "ish",    "let",   "lets",   "shall",   "how",    "what",   "when",  "till",   "until",
        "once",   "as",     "right", "straight", "today", "tomorrow", "tonight", "every", "each", "either", "any"};
    // Things done after work, and the verbs of meeting up for them.
    static constexpr std::string_view kDone[] = {
        "drinks",   "drink",    "beer",    "beers",   "bevvies", "bevs",    "pint",     "pints",     "pub",
        "bar",      "wine",     "cocktail", "cocktails", "dinner", "food",   "bite",     "meal",      "snack",
        "snacks",   "coffee",   "tea",     "run",     "jog",     "gym",     "workout",  "swim",      "walk",
        "yoga",     "pilates",  "class",   "session", "game",    "games",   "match",    "footy",     "football",
        "soccer",   "tennis",   "golf",    "climb",   "climbing", "bouldering", "karaoke", "party",  "hang",
        "hangout",  "catchup",  "catch",   "movie",   "movies",  "film",    "gig",      "concert",   "date",
        "trivia",   "quiz",     "bbq",     "happy",   "shopping", "errands", "ride",    "hike",      "practice",
        "training", "grab",     "go",      "come",    "head",    "meet",    "get",      "hit",       "do",
        "see",      "call",     "ring",    "text",    "swing",   "pop",     "drop",     "pick",      "chat",
        "celebration", "celebrations", "get-together", "meetup", "dance", "bowling", "pool", "darts", "ramen",
        "pizza",    "burgers",  "tacos",   "sushi",   "nap"};
    return !in(kGoesOn, next->norm) && !in(kDone, next->norm);
  }

  // "7pm 后天", "下午3点 后天": a 后 set apart from the time before it by a space, that begins 后天 or 后日, is the day
  // after tomorrow said next, not "after" that time.
  bool refuses_after_that_is_a_day_zh() const {
    return row.lang == RuleLang::Zh && han_in(last, {"后"}) && e - b >= 2 && last.space_before && next_touches &&
           han_in(*next, {"天", "日"});
  }

  // "corn on the cob": a cob, not the close of business.
  bool refuses_corn_cob() const { return row.b == 2 && first.norm == "cob" && word_in(prev, {"the", "a", "corn"}); }

  // "明天的明天", "后天的后天": a day counted from another day word, which no rule reads.
  bool refuses_day_counted_from_day_word() const {
    if (row.lang != RuleLang::Zh) return false;
    return (han_in(next, {"的"}) && han_in(after, {"明", "后", "昨", "前"}) && e + 2 < n &&
            han_in(toks[e + 2], {"天", "日"})) ||
           (han_in(prev, {"的"}) && b >= 3 && han_in(toks[b - 2], {"天", "日"}) &&
            han_in(toks[b - 3], {"今", "明", "后", "昨", "前"}));
  }

  // "今时今日": "nowadays", an idiom.
  bool refuses_nowadays_idiom() const {
    return row.lang == RuleLang::Zh && row.a == 0 && b >= 2 && han_in(toks[b - 1], {"时"}) &&
           han_in(toks[b - 2], {"今"});
  }

  // "后日", "前日" inside other words: "今后日子", "前日本首相".
  bool refuses_hou_qian_ri_inside_word() const {
    if (row.lang != RuleLang::Zh || (row.a != 2 && row.a != -2) || e - b != 2) return false;
    return han_in(prev, {"今", "以", "之", "此", "然", "最", "随", "日", "前", "后", "过", "背", "提", "事"}) ||
           // "先天不足，后天努力" (from 努 on): acquired rather than born with, not the day after tomorrow.
           han_in(next, {"子", "本", "常", "记", "后", "前", "期", "益", "趋", "努", "养", "习", "形", "因", "性", "获",
                         "培"});
  }

  // "下班后晚上8点", "吃饭前晚上": 后 or 前 after a word for something done is "after" or "before" it, and the
  // evening after it is no "后晚" (the evening after tomorrow) or "前晚".
  bool refuses_hou_qian_wan_after_deed_zh() const {
    return row.lang == RuleLang::Zh && e - b == 2 && han_in(first, {"后", "後", "前"}) &&
           han_in(prev, {"班", "工", "课", "課", "学", "學", "饭", "飯", "完", "会", "會", "之",
                         "以", "然", "最", "过", "過", "睡", "觉", "覺", "事", "餐", "宴"});
  }

  // "昨日黄花", "明日之星": idioms.
  bool refuses_yesterday_tomorrow_idiom() const {
    return row.lang == RuleLang::Zh && (row.a == 1 || row.a == -1) && e - b == 2 && next != nullptr &&
           after != nullptr &&
           ((han_in(*next, {"黄"}) && han_in(*after, {"花"})) || (han_in(*next, {"之"}) && han_in(*after, {"星"})));
  }

  // "过年费": a fee for the new year.
  bool refuses_new_year_fee() const {
    return row.lang == RuleLang::Zh && e - b == 2 && toks[b].norm == "过" && toks[b + 1].norm == "年" &&
           han_in(next, {"费", "費"});
  }

  // "CNY" for the Chinese New Year, not the currency ("500 CNY", "CNY 80", "USD/CNY", "the CNY rate").
  bool refuses_cny_as_currency() const {
    if (row.lang != RuleLang::En) return false;
    std::size_t k = b;
    while (k < e && !word_in(toks[k], {"cny"})) ++k;
    if (k == e || (k + 1 < e && word_in(toks[k + 1], {"eve"}))) return false;
    const auto money = [](const Token* t) {
      return t != nullptr && (t->kind == TokKind::Num || punct_is(*t, "/$¥") ||
                              word_in(*t, {"usd", "eur", "gbp", "hkd", "jpy", "rmb", "yuan", "rate", "rates",
                                           "exchange", "currency", "convert", "converted", "price", "prices",
                                           "per", "worth", "amount", "total", "cost", "costs", "fee"}));
    };
    const Token* before = k > 0 ? &toks[k - 1] : nullptr;
    const Token* after = k + 1 < n ? &toks[k + 1] : nullptr;
    // A year after the name is the festival's ("cny 2027").
    const bool year_after = after != nullptr && after->kind == TokKind::Num && after->norm.size() == 4 &&
                            after->value >= 1900 && after->value <= 2199 && !(k + 2 < n && punct_is(toks[k + 2], ".,"));
    if (money(before) || (!year_after && money(after))) return true;
    // "in CNY" after a payment: "paid in cny", "priced in CNY".
    return word_in(before, {"in"}) && k >= 2 &&
           word_in(toks[k - 2], {"paid", "pay", "priced", "price", "prices", "quoted", "billed", "charged", "costs"});
  }

  // Chinese names of New Year's Eve said from 年 ("年三十", "年卅", "年夜饭") and other names that are also words:
  // not inside "今年三十岁" (this year, thirty), "去年三十号", "重九斤" (weighs nine jin), "跨年度" (spanning years),
  // "做冬天的衣服".
  bool refuses_festival_name_inside_words_zh() const {
    if (row.lang != RuleLang::Zh) return false;
    // The holiday's name is the last Han run of the match; find where it starts.
    const auto spelled = [&](std::size_t at, std::initializer_list<std::string_view> chars) {
      std::size_t i = at;
      for (const std::string_view ch : chars) {
        if (i >= e || !same_text(ch, toks[i].norm)) return false;
        ++i;
      }
      return i == e;
    };
    const auto year_word_before = [&](std::size_t at) {
      return at > 0 && (toks[at - 1].kind == TokKind::Num || toks[at - 1].zh >= 0 ||
                        han_in(toks[at - 1], {"今", "去", "明", "前", "后", "本", "来", "同", "当", "往", "隔", "每",
                                              "新", "旧", "全", "半", "整", "成", "这", "那", "哪", "几", "多"}));
    };
    const Token* after = e < n ? &toks[e] : nullptr;
    // A count or measure after the number ("三十岁", "九斤"); a clock after it ("年三十8点") is the festival's.
    const bool count_after =
        han_in(after, {"岁", "多", "万", "元", "块", "号", "日", "个", "天", "年", "次", "人", "度", "分", "周",
                       "期", "届", "载", "余", "几", "来", "斤", "公", "克", "吨", "两", "磅", "米", "页"});
    for (std::size_t at = b; at < e; ++at) {
      if (spelled(at, {"年", "三", "十"}) || spelled(at, {"年", "卅"})) {
        return (at == b && year_word_before(at)) || count_after;
      }
      if (spelled(at, {"年", "夜", "饭"}) || spelled(at, {"年", "夜", "飯"})) return at == b && year_word_before(at);
      if (spelled(at, {"重", "九"})) {
        // "体重九点七公斤", "重九十斤": a weight.
        return count_after || (after != nullptr && (after->zh >= 0 || han_in(*after, {"点", "时", "月"}))) ||
               (at > 0 && han_in(toks[at - 1], {"体", "體", "净", "淨", "毛", "总", "總", "称", "稱", "超", "约", "約"}));
      }
      if (spelled(at, {"跨", "年"})) {
        return han_in(after, {"度", "龄", "齡", "份", "际", "期", "结", "結", "转", "轉", "项", "項", "投", "交"});
      }
      if (spelled(at, {"做", "冬"})) {
        return han_in(after, {"天", "衣", "装", "裝", "季", "令", "眠", "泳", "瓜", "菇"});
      }
    }
    return false;
  }

  // "十一" for the National Day break only where the break or a trip is said of it ("十一去哪玩", "十一放假回老家",
  // "十一期间"): elsewhere it is eleven ("十一个人", "第十一", "十一岁").
  bool refuses_shiyi_without_break() const {
    if (row.lang != RuleLang::Zh || e - b != 2 || toks[b].norm != "十" || toks[b + 1].norm != "一") return false;
    if (prev != nullptr && !first.space_before &&
        (prev->zh >= 0 || prev->kind == TokKind::Num || han_in(*prev, {"第"}))) {
      return true;
    }
    return !han_in(next,
                   {"去", "回", "返", "放", "假", "长", "長", "黄", "黃", "期", "出", "旅", "玩", "前", "后", "後"});
  }

  // "五一" for May Day, not inside a longer number ("二五一") nor as a name ("五一路", "五一广场").
  bool refuses_wuyi_in_number_or_name() const {
    // "周五一起吃饭", "星期五一早": 五 ends a weekday's name, and 一 begins the next word.
    if (row.lang != RuleLang::Zh || e - b < 2) return false;
    if (toks[b].norm == "五" && toks[b + 1].norm == "一" && han_in(prev, {"周", "週", "期", "拜"})) {
      return true;
    }
    return toks[e - 2].norm == "五" && toks[e - 1].norm == "一" &&
           ((prev != nullptr && !first.space_before &&
             (prev->zh >= 0 || prev->kind == TokKind::Num || han_in(*prev, {"第"}))) ||
            (next != nullptr &&
             (next->zh >= 0 || next->kind == TokKind::Num ||
              han_in(*next, {"路", "街", "广", "廣", "大", "村", "班", "中", "小", "区", "區", "桥", "橋",
                             "号", "站", "公", "医", "醫", "厂", "廠", "商", "剧", "劇", "酒", "饭", "飯"}))));
  }

  // "15日以前交", "30日之前": with digits before 以前/之前, N日 is the day of the month, a deadline
  // ("三日前", "3日后" stay three days ago and later).
  bool refuses_day_of_month_deadline() const {
    return row.lang == RuleLang::Zh && first.kind == TokKind::Num && b + 1 < e && toks[b + 1].norm == "日" &&
           first.value >= 1 && first.value <= 31 && e - b == 4 && han_in(toks[e - 2], {"以", "之"}) &&
           han_in(last, {"前"});
  }

  // "24 hours in a day", "7 days in a week": a rate, not a time from now.
  bool refuses_rate_per_unit() const {
    return row.lang == RuleLang::En && first.norm == "in" && b >= 2 && toks[b - 2].kind == TokKind::Num &&
           word_in(prev, {"hours", "minutes", "seconds", "days", "weeks", "months", "times"});
  }

  // "提前一天" (a day ahead), "会议前10分钟", "出发前两天": before some event, not the past N units.
  bool refuses_before_event() const {
    return row.lang == RuleLang::Zh && first.norm == "前" &&
           han_in(prev,
                  {"提", "会", "會", "议", "議", "课", "課", "赛", "賽", "飞", "飛", "发", "發", "车", "車", "场", "場",
                   "出", "动", "動", "演", "试", "試", "考", "班", "餐", "饭", "飯", "睡", "门", "門", "节", "前"});
  }

  // "7pm 前天晚上到的": 前 that begins 前天, 前晚, 前年 is that word, no "before".
  bool refuses_qian_beginning_word() const {
    return han_in(last, {"前"}) && next_touches && han_in(*next, {"天", "日", "晚", "年", "夜", "儿", "兒"});
  }

  // "swing by on the 24th", "pop by at 3", "can you pop by sunday?": "by" is the particle of a visit, not a deadline.
  bool refuses_by_of_a_visit() const {
    return row.lang == RuleLang::En && first.norm == "by" && b + 1 < e &&
           (word_in(toks[b + 1], {"on", "at", "around"}) ||
            word_in(prev, {"pop", "popping", "swing", "swinging", "stop", "stopping", "drop", "dropping"}));
  }

  // "mornings are best", "sure, evenings work": a part of the day said in the plural names one only as the one
  // preferred, opening its clause; "i work mornings", "mornings are hard" tell a habit.
  bool refuses_plural_pod_not_preferred() const {
    if (row.lang != RuleLang::En || !word_in(first, {"mornings", "afternoons", "evenings"})) return false;
    if (prev != nullptr && prev->kind != TokKind::Punct &&
        !word_in(prev, {"sure", "yes", "yeah", "yep", "ya", "ok", "okay", "but", "so", "a"})) {
      return true;
    }
    if (next == nullptr) return true;
    if (word_in(next, {"work", "works", "suit", "suits", "only", "best", "better"})) return false;
    const Token* after = e + 1 < toks.size() ? &toks[e + 1] : nullptr;
    return !(word_in(next, {"are", "r"}) &&
             word_in(after,
                     {"best", "better", "good", "fine", "easiest", "easier", "ideal", "great", "free", "ok", "okay"}));
  }

  // "公元前221年": a year before the common era.
  bool refuses_before_common_era() const {
    return row.lang == RuleLang::Zh && first.norm == "前" && han_in(prev, {"元"});
  }

  // "weekend warrior", "weekend vibes".
  bool refuses_weekend_kind() const {
    return row.lang == RuleLang::En && word_in(next, {"warrior", "warriors", "vibes", "feeling", "mood"});
  }

  // Cantonese "月头", "年头", "十月头" for the start; not "这年头" (these days), "三个年头" (three years),
  // "十月头上".
  bool refuses_head_word() const {
    return row.lang == RuleLang::Zh && last.norm == "头" &&
           ((prev != nullptr && e - b <= 2 &&
             (prev->zh >= 0 || prev->kind == TokKind::Num ||
              han_in(*prev, {"这", "那", "个", "几", "幾", "多", "些"}))) ||
            han_in(next, {"上", "发", "髮", "脑", "腦", "痛", "疼", "部", "像", "条", "條"}));
  }

  // "三月中": the middle of a month, not the start of another word ("三月中国", "五月中旬" is read whole).
  bool refuses_month_middle_starting_word() const {
    if (row.lang != RuleLang::Zh || row.b != 2) return false;
    if (e - b < 2 || !han_in(toks[e - 2], {"月"})) return true;
    return next_touches && han_in(*next, {"国", "國", "文", "学", "學", "心", "央", "午", "秋", "考", "医", "醫",
                                          "药", "藥", "华", "華", "层", "層", "等", "部", "介", "奖", "獎", "标",
                                          "標", "毒", "断", "斷", "途", "旬", "间", "間", "级", "級", "式", "东",
                                          "東", "方", "原", "山", "环", "環", "线", "線", "队", "隊", "场", "場"});
  }

  // "月中", "年中", "下旬" alone, not as the end of another word ("三个月中", "一年中").
  // A preposition before it still leaves it alone: "将于年中", "在月中", "到下旬".
  bool refuses_middle_ending_word() const {
    return row.lang == RuleLang::Zh && row.b == 1 && prev != nullptr && !first.space_before &&
           prev->kind == TokKind::Han && !han_in(*prev, {"于", "於", "在", "到", "至", "从", "將", "将"});
  }

  // "morning ~ dinner friday at 7", "evening - sat 10am?": a part of the day said alone before a mark set apart by
  // spaces greets or stands as a clause of its own; it starts no range, nor ends one after it ("saturday - afternoon
  // works for me").
  bool refuses_part_alone_before_mark() const {
    const Compiled& c = compiled();
    const auto spaced_mark = [&](std::size_t k) {
      return punct_is(toks[k], "-~") && toks[k].space_before && toks[k + 1].space_before;
    };
    return row.lang == RuleLang::En && e > b + 2 &&
           ((in_list(c, c.lex_pod, toks[b]) && spaced_mark(b + 1)) || (in_list(c, c.lex_pod, toks[e - 1]) && spaced_mark(e - 2)));
  }

  // "not this saturday — next saturday at 11": a time turned down, then the one said in its place across a dash set
  // apart by spaces, is no range from the one to the other.
  bool refuses_span_after_not() const {
    if (row.lang != RuleLang::En) return false;
    bool dash = false;
    for (std::size_t k = b + 1; k + 1 < e && !dash; ++k) {
      dash = punct_is_dash(toks[k]) && toks[k].space_before && toks[k + 1].space_before;
    }
    // "not" within a few words before it, in its clause ("not this saturday at 11 — ...").
    for (std::size_t k = b; dash && k > 0 && b - k < 5 && toks[k - 1].kind != TokKind::Punct; --k) {
      if (word_in(toks[k - 1], {"not"})) return true;
    }
    return false;
  }

  // "we met on monday, tmrw 11am", "sold 25 tickets today, sat 10:30", "not this saturday, next saturday": a weekday
  // and a day counted from today or another weekday set apart by a comma are two times of two clauses, not one day
  // said twice.
  bool refuses_weekday_and_day_word_apart() const {
    if (row.lang == RuleLang::Zh) {
      // "周日，周五早上8点": two weekdays are two times, never one day said as its weekday.
      int weekdays = 0;
      for (std::size_t k = b; k + 1 < e; ++k) {
        const Token& t = toks[k];
        const Token& u = toks[k + 1];
        if ((han_in(t, {"周", "週"}) && han_in(u, {"一", "二", "三", "四", "五", "六", "日", "天"})) ||
            (han_in(t, {"星"}) && han_in(u, {"期"})) || (han_in(t, {"礼", "禮"}) && han_in(u, {"拜"}))) {
          ++weekdays;
        }
      }
      return weekdays > 1;
    }
    if (row.lang != RuleLang::En) return false;
    const Compiled& c = compiled();
    bool comma = false, day_word = false;
    int weekdays = 0;
    for (std::size_t k = b; k < e; ++k) {
      comma = comma || punct_is(toks[k], ",");
      day_word = day_word || word_in(toks[k], {"today", "tomorrow", "tmrw", "tmr", "tmw", "tonight", "tonite",
                                               "yesterday", "tomoz"});
      weekdays += in_list(c, c.lex_wday_any, toks[k]) ? 1 : 0;
    }
    return comma && (day_word || weekdays > 1);
  }

  // "Thursday 5": a bare number after a weekday is its day of the month only where the phrase ends;
  // "Friday 3 people", "Monday 9 to 5" say something else.
  bool refuses_weekday_number_going_on() const {
    if (row.a != 2 || last.kind != TokKind::Num) return false;
    // "drinks Tue, 8?", "saturday, 9.": an hour from 1 to 12 said after a comma is a time on that day.
    const bool hour_after_comma = !last.overflow && last.value <= 12 && e >= b + 3 && punct_is(toks[e - 2], ",");
    // "brunch sunday 10?": after an event named before the weekday, a number up to 12 is its hour.
    const bool event_before = !last.overflow && last.value <= 12 && b > 0 && toks[b - 1].kind == TokKind::Word &&
                              names_an_event(toks, b - 1);
    if (next == nullptr || punct_is(*next, ",.!?;)")) return hour_after_comma || event_before;
    return true;
  }

  // "Thursday, 3rd floor": an ordinal that counts what follows it.
  bool refuses_weekday_ordinal_counting() const { return row.a == 2 && refuses_ordinal_before_noun(); }

  // "2032年植树节", "明年植树节": a year said before the name of a day no rule reads changes with that name; alone it
  // is no answer.
  bool refuses_year_before_unread_day_name() const {
    return row.lang == RuleLang::Zh && day_name_end(toks, e).has_value();
  }

  // "民国1000年": the era's number was not read, so the number is no year of its own either.
  bool refuses_unread_era_year() const {
    return row.lang == RuleLang::Zh && b >= 2 && han_in(toks[b - 2], {"民"}) && han_in(toks[b - 1], {"国"});
  }

  // "前半夜", "后半夜", "下半夜": the first or second half of the night, which no rule reads.
  bool refuses_half_night() const {
    return row.lang == RuleLang::Zh && han_in(first, {"半"}) && han_in(prev, {"前", "后", "上", "下"});
  }

  // Greetings: "good morning", "早上好".
  bool refuses_good_greeting() const {
    if (row.lang == RuleLang::En && prev != nullptr && prev->norm == "good") return true;
    // "Morn!", "morn all": the short greeting said first, not a time.
    return row.lang == RuleLang::En && e - b == 1 && first.norm == "morn" &&
           (prev == nullptr || prev->kind == TokKind::Punct);
  }

  // "A Hard Day's Night": a part of the day that belongs to what is named before it.
  bool refuses_possessive_title() const {
    return row.lang == RuleLang::En && prev != nullptr && prev->norm == "s" && b >= 3 && punct_is(toks[b - 2], "'") &&
           !word_in(&toks[b - 3], {"today", "tomorrow", "yesterday", "monday", "tuesday", "wednesday", "thursday",
                                   "friday", "saturday", "sunday", "tonight", "week", "weekend"});
  }

  // "worked late on Tuesday", "stayed up late Friday": "late" tells how long the doing went on, not a part of
  // the day left unread; the weekday itself is still said.
  bool refuses_late_of_a_verb() const {
    // "8 till late saturday": the night runs late; the weekday is still said.
    return row.lang == RuleLang::En && first.norm == "late" && e - b >= 2 &&
           in_list(compiled(), compiled().lex_wday_any, last) &&
           word_in(prev, {"worked", "working", "work", "stayed", "staying", "stay", "up", "out", "ran", "running",
                          "slept", "sleeping", "woke", "partied", "studied", "studying", "home", "open", "till", "until",
                          "til"});
  }

  // "Movie Night", "game night", "Bonfire Night": a part of the day said alone after a word no rule reads
  // names an event, not this day's evening; a verb that takes a time for its object stands before a time ("i can do
  // afternoon", "i'd prefer evening").
  bool refuses_named_night_event() const {
    return row.lang == RuleLang::En && e - b == 1 && prev != nullptr && prev->kind == TokKind::Word &&
           ((unknown_word(*prev) &&
             !word_in(prev, {"do", "prefer", "yeah", "yes", "yep", "yup", "ya", "yea", "ye", "sure", "ok", "okay", "k",
                             "kk", "said", "says", "def", "defo", "maybe", "prob", "probs", "probably", "nah", "no",
                             "lol", "haha"})) ||
            (first.upper && prev->upper &&
             !word_in(prev, {"today",     "tomorrow", "yesterday", "this",     "last",   "next", "monday", "tuesday",
                             "wednesday", "thursday", "friday",    "saturday", "sunday", "mon",  "tue",    "tues",
                             "wed",       "thu",      "thur",      "thurs",    "fri",    "sat",  "sun",    "christmas",
                             "easter",    "new",      "the",       "in",       "at",     "on"}))) &&
           word_in(&first, {"morning", "afternoon", "evening", "night"});
  }

  // "morning sickness", "the evening news", "afternoon tea": a part of the day, said bare, that names the
  // kind of a thing after it; after a day word it is that day's ("monday morning standup"). A word that takes the time
  // up follows a time ("afternoon works", "evening though").
  bool refuses_pod_naming_kind_unknown_word() const {
    return row.lang == RuleLang::En && next != nullptr && next->kind == TokKind::Word && unknown_word(*next) && !next->upper &&
           next->space_before && word_in(&last, {"morning", "afternoon", "evening", "night"}) &&
           (!takes_up_a_time(*next) || next->norm == "it") &&  // "morning it was 30 degrees"
           !word_in(next,
                    {"obv", "obvs", "ofc", "defo", "deffo", "pls", "plz", "only", "preferably", "ideally", "pref"}) &&
           (e - b == 1 || (e - b == 2 && first.norm == "the")) &&
           !(e - b == 1 && word_in(prev, {"today", "tomorrow", "tmrw", "tmr", "monday", "tuesday", "wednesday",
                                          "thursday", "friday", "saturday", "sunday", "mon", "tue", "tues", "wed",
                                          "thu", "thur", "thurs", "fri", "sat", "sun"}));
  }

  // "8 hours a night", "twice per evening": how much or how often in each such part of a day.
  bool refuses_pod_per_each() const { return row.lang == RuleLang::En && e - b == 1 && word_in(prev, {"a", "per"}); }

  // Whether 好 after the match asks whether the time suits or settles it ("三点好吗", "兩點好冇", "晚上好了"): a word
  // of asking or settling right after it, or the end of the clause.
  bool good_asks_or_settles() const {
    return han_in(next, {"好"}) && (after == nullptr || after->kind == TokKind::Punct ||
                                   han_in(after, {"吗", "嗎", "不", "冇", "唔", "吧", "啦", "呀", "啊", "了", "喇"}));
  }

  // "早上好", "晚上好": a greeting, not a time ("晚上好了" settles on the evening).
  bool refuses_pod_greeting_zh() const {
    return row.lang == RuleLang::Zh && han_in(next, {"好"}) && !(han_in(after, {"了", "吗", "嗎", "不", "冇", "唔"}));
  }

  // "a morning person", "afternoon tea", "night shift", "the night is young", "the lunch deal", "a breakfast
  // burrito", "dinner plates": the part of the day or the meal names a kind of thing (a dish, an offer, a thing
  // it is served on or in) or a saying, not a time.
  bool refuses_pod_naming_kind_listed_word() const {
    return row.lang == RuleLang::En && !word_in(&toks[b], {"this", "in", "at"}) &&
           word_in(next, {"person",   "people",    "tea",      "sickness", "routine", "shift",   "shifts",  "owl",
                          "owls",     "life",      "club",     "clubs",    "mode",    "sky",     "light",   "lights",
                          "glory",    "star",      "stars",    "box",      "boxes",   "recipe",  "recipes", "idea",
                          "ideas",    "menu",      "menus",    "gown",     "dress",   "news",    "was",     "were",
                          "night",    "table",     "plate",    "party",    "parties", "slump",   "nap",     "naps",
                          "snack",    "snacks",    "commute",  "workout",  "ritual",  "rituals", "habit",   "habits",
                          "plates",   "deal",      "deals",    "special",  "specials", "offer",  "offers",  "bap",
                          "baps",     "roll",      "rolls",    "sandwich", "sandwiches", "burrito", "burritos", "wrap",
                          "wraps",    "bowl",      "bowls",    "bar",      "bars",    "cereal",  "muffin",  "muffins",
                          "bun",      "buns",      "burger",   "burgers",  "platter", "platters", "combo",  "combos",
                          "bag",      "bags",      "tray",     "trays",    "kit",     "kits",    "hamper",  "hampers",
                          "set",      "sets",      "jacket",   "jackets",  "lady",    "ladies",  "money",   "voucher",
                          "vouchers", "blend",     "sausage",  "sausages", "tin",     "tins",    "van",     "cart",
                          "spot",     "spots",     "joint",    "options",  "items",   "bento",   "pack",    "packs",
                          "pastry",   "pastries",  "napkins"});
  }

  // "night night": a goodnight, not a time.
  bool refuses_night_night() const {
    return row.lang == RuleLang::En && prev != nullptr && prev->norm == "night" && last.norm == "night";
  }

  // "the night is young": a saying, not a time.
  bool refuses_night_is_young() const {
    return row.lang == RuleLang::En && next != nullptr && next->norm == "is" && e + 1 < n &&
           toks[e + 1].norm == "young";
  }

  // "早晨！" said alone is the Cantonese "good morning", not a time; so is "早晨呀" with a particle after it.
  bool refuses_zaochen_greeting_zh() const {
    if (!(row.lang == RuleLang::Zh && e - b == 2 && han_in(first, {"早"}) && han_in(last, {"晨"}) &&
          (prev == nullptr || prev->kind == TokKind::Punct))) {
      return false;
    }
    if (next == nullptr || next->kind == TokKind::Punct) return true;
    // "早晨啊大家", "早晨各位", "早晨呀阿明": the greeting, a particle, then those greeted (a few characters
    // that hold no numeral or clock word) to the end of the sentence.
    std::size_t k = e;
    if (han_in(*next, {"呀", "啊", "啦", "喇", "晒", "哂"})) ++k;
    const std::size_t greeted = k;
    while (k < n && k < greeted + 3 && toks[k].kind == TokKind::Han && toks[k].zh < 0 &&
           !han_in(toks[k], {"点", "點", "时", "時", "钟", "鐘", "半", "前", "后", "後", "到", "至", "起"})) {
      ++k;
    }
    if (k == e) return false;
    // Those greeted without a particle are the group or the one spoken to ("早晨大家", "早晨你").
    if (greeted == e && !(han_in(toks[e], {"大", "各", "你", "您", "老", "靓", "靚"}))) return false;
    return k >= n || toks[k].kind == TokKind::Punct;
  }

  // "morning all!", "evening everyone": a greeting said first to a group, not a time.
  bool refuses_pod_greeting_to_all() const {
    return row.lang == RuleLang::En && e - b == 1 && (prev == nullptr || prev->kind == TokKind::Punct) &&
           word_in(&first, {"morning", "afternoon", "evening"}) &&
           word_in(next, {"all", "everyone", "everybody", "folks", "guys", "team", "peeps", "gang"}) &&
           (e + 1 >= n || toks[e + 1].kind == TokKind::Punct);
  }

  // "ytd晚上8点": "ytd" is yesterday to some and year-to-date to others; the time after it is not today's.
  bool refuses_after_ytd_zh() const {
    if (row.lang != RuleLang::Zh) return false;
    // Back over the Chinese words and numbers joined to the match ("ytd晚上8点" for the clock).
    std::size_t k = b;
    while (k > 0 && b - k < 4 && !toks[k].space_before &&
           (toks[k - 1].kind == TokKind::Han || toks[k - 1].kind == TokKind::Num)) {
      --k;
    }
    return k > 0 && toks[k - 1].kind == TokKind::Word && toks[k - 1].norm == "ytd";
  }

  // "这个月饼", "这个月季花": 月 that begins a word (a mooncake, a rose, the moon) names no month. 月份, 月薪, 月球
  // and 月票 are left alone: "这个月薪水" is this month's pay, "这个月球赛很多" this month's matches.
  bool refuses_month_char_of_noun_zh() const {
    return row.lang == RuleLang::Zh && han_in(last, {"月"}) && next != nullptr && next_touches &&
           han_in(*next, {"饼", "餅", "季", "亮", "嫂"});
  }

  // "这个周期", "周长", "周围": 周 that begins a word (a cycle, a perimeter, around) names no week.
  bool refuses_week_char_of_word_zh() const {
    return row.lang == RuleLang::Zh && han_in(last, {"周", "週"}) && next != nullptr && next_touches &&
           han_in(*next, {"期", "长", "長", "围", "圍", "边", "邊", "转", "轉", "全", "折", "游", "遊", "旋", "密"});
  }

  // "christmas pudding", "halloween masks", "thanksgiving leftovers": the food, clothes, gifts or decorations of a
  // festival, had or bought any day, name no day. (Kept here rather than among the rules' words, so that these
  // nouns stay unknown words to the guards that read a count or an hour before one.)
  // The same holds past the "eve" or "day" of a longer name ("the christmas eve box"), so the shorter name is
  // not read out of it; a row that already reads the phrase as a thing keeps it.
  bool refuses_festival_naming_thing() const {
    if (row.lang != RuleLang::En || row.a < 0 || next == nullptr) return false;
    const Token* thing = word_in(next, {"eve", "day"}) && e + 1 < n ? &toks[e + 1] : next;
    return thing->space_before &&
           word_in(thing, {"pressies", "prezzies", "pudding",  "puddings", "pud",      "cake",     "cakes",   "cookie",
                          "cookies",  "biscuits", "chocolate", "chocolates", "sweets", "treats",  "turkey",  "ham",
                          "cracker",  "crackers", "hamper",   "hampers",  "wreath",   "wreaths",  "bauble",  "baubles",
                          "tinsel",   "hat",      "hats",     "socks",    "pjs",      "pyjamas",  "pajamas", "outfit",
                          "outfits",  "mask",     "masks",    "onesie",   "dress",    "dresses",  "makeup",  "shopping",
                          "market",   "markets",  "advert",   "adverts",  "ad",       "ads",      "playlist", "album",
                          "bonus",    "list",     "wrapping", "paper",    "stamps",   "sparklers", "flowers", "basket",
                          "baskets",  "bunting",  "lantern",  "lanterns", "mooncake", "mooncakes", "leftovers", "box",
                          "boxes",    "candle",   "candles",  "pie",      "pies"});
  }

  // "下午茶": afternoon tea; "午后红茶", "下午奶茶": a tea or drink named after the part of the day.
  bool refuses_afternoon_tea_zh() const {
    return row.lang == RuleLang::Zh && next != nullptr &&
           (han_in(*next, {"茶"}) || (next_touches && han_in(*next, {"红", "奶", "绿"}) && e + 1 < n &&
                                      !toks[e + 1].space_before && han_in(toks[e + 1], {"茶"})));
  }

  // "初六见", "我们初三去拜年", "cny 初二": a day of the new year said with 初 alone stands as a time where it opens its
  // clause or follows who goes, a word of another script or a word of time or sequence; after another word it is
  // what that word takes ("上初一": a year of school), and before what a year of school has it names that year ("初三的
  // 学生", "初二数学").
  bool refuses_lunar_new_year_day_as_object() const {
    if (row.a != 2 || !han_in(first, {"初"})) return false;
    if (han_in(next, {"的", "学", "生", "班", "年", "级", "数", "课", "毕", "升"})) return true;
    if (prev == nullptr || prev->kind != TokKind::Han) return false;
    return !han_in(*prev, {"我", "你", "他", "她", "们", "咱", "俺", "家", "年", "节", "到", "从", "至", "等", "就", "是"});
  }

  // "早", "晚" said alone: a time only with a clock after it ("晚八点") or a day before it ("周六晚"); "晚一点" is "a
  // bit later".
  bool refuses_bare_zh_pod_without_clock_or_day() const {
    if (row.lang == RuleLang::Zh && row.a >= 0 && e - b == 1) {
      // "早8点", "晚八点半": a clock follows (numerals, then 点, 时 or a colon); "晚一点" is "a bit later".
      std::size_t k = e;
      while (k < n && k < e + 3 && (toks[k].kind == TokKind::Num || toks[k].zh >= 0)) ++k;
      const bool clock_follows = k > e && k < n && (han_in(toks[k], {"点", "时"}) || punct_is(toks[k], ":：")) &&
                                 !(k == e + 1 && toks[e].norm == "一" && han_in(toks[k], {"点"}));
      // "周六晚", "18号晚见": after a day, and not the start of a longer word ("周六晚饭", "周六晚会").
      const bool after_day =
          prev != nullptr && !first.space_before &&
          (next == nullptr || next->kind != TokKind::Han ||
           !han_in(*next, {"饭", "飯", "餐", "会", "會", "宴", "报", "報", "安", "霞", "点", "年", "期",
                           "辈", "輩", "些", "了", "婚", "班", "自", "课", "課", "间", "上", "早", "晨"})) &&
          (han_in(*prev, {"天", "号", "日"}) ||
           (b >= 2 && prev->zh >= 1 && prev->zh <= 7 && han_in(toks[b - 2], {"周", "期", "拜"})));
      if (!clock_follows && !after_day) return true;
      // "明天早起7点跑步", "后天早起，8点出发": 早起 is getting up early, a morning activity, when a clock of its
      // own follows in the sentence; that clock, not a default morning hour, is the time.
      if (after_day && han_in(next, {"起"})) {
        bool comma = false;
        for (std::size_t i = e + 1; i < n && i < e + 7; ++i) {
          if (toks[i].kind == TokKind::Num || toks[i].zh >= 0) return true;
          if (!comma && punct_is(toks[i], ",，")) {
            comma = true;
            continue;
          }
          if (toks[i].kind != TokKind::Han) break;
        }
      }
    }
    return false;
  }

  // "一月一次", "一月两回": how often in a month.
  bool refuses_month_how_often() const {
    return row.lang == RuleLang::Zh && e - b == 2 && first.zh == 1 && next != nullptr && next->zh >= 0 &&
           han_in(after, {"次", "回", "趟"});
  }

  // "五月天", "六月天": a band's name, the weather of a month; "五月天气" still names the month.
  bool refuses_month_tian() const { return row.lang == RuleLang::Zh && han_in(next, {"天"}) && !han_in(after, {"气"}); }

  // "December 32": a month word with a number that is no day of it.
  bool refuses_month_with_non_day_number() const {
    return row.lang == RuleLang::En && next != nullptr && next->kind == TokKind::Num && next->norm.size() <= 2;
  }

  // Months that are first names: "June Carter", "ask April about it", "April and I".
  bool refuses_month_as_first_name() const { return first.upper && unknown_capitalised(next); }

  // "ask April", "dear June", "cc May": a person spoken to or about, not a month.
  bool refuses_month_addressed() const {
    return word_in(prev, {"ask", "tell", "call", "email", "text", "thank", "ping", "message", "remind", "dear", "hi",
                          "hey", "cc"});
  }

  // "April and I": a person named with oneself, not a month.
  bool refuses_month_and_me() const { return word_in(next, {"and"}) && word_in(after, {"i", "me"}); }

  // "lunch with April", "June and Mark", "April, can you send it?": a person met, named with another
  // or spoken to.
  bool refuses_month_met_with() const { return word_in(prev, {"with"}); }

  // "April, can you send it?": a person spoken to, not a month.
  bool refuses_month_spoken_to() const {
    return next != nullptr && punct_is(*next, ",") &&
           word_in(after, {"can", "could", "are", "will", "would", "please", "do", "did", "have", "thanks", "thank"});
  }

  // "Sunday best", "Girl Friday": clothes, a helper. A capitalised word after a weekday is left alone:
  // names ("Tuesday Weld") are rarer than titles of events ("Friday Standup").
  bool refuses_weekday_as_thing() const { return word_in(next, {"best"}) || word_in(prev, {"girl", "man"}); }

  // "born on a sunday": any such day, not the coming one.
  bool refuses_any_such_weekday() const { return word_in(prev, {"a"}); }

  // "a lazy Sunday afternoon", "a rainy Monday morning": any such day, with a word that describes it after "a". After
  // a number "a" says "per" ("1.25 a kilo monday"): the word is the amount's unit, and the day stands.
  bool refuses_described_any_weekday() const {
    if (row.lang != RuleLang::En || b < 2 || prev == nullptr || prev->kind != TokKind::Word || prev->upper ||
        !unknown_word(*prev) || !word_in(&toks[b - 2], {"a", "an"}) || article_of_rate(toks, b - 2)) {
      return false;
    }
    return word_in(&first, {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"});
  }

  // "friday feeling", "monday blues", "a monday hater": the mood of a day of the week, not a day.
  bool refuses_weekday_mood() const {
    return word_in(next, {"feeling", "feelings", "vibes", "vibe", "blues", "mood", "motivation", "hater", "haters"});
  }

  // "Mothering Sunday", "Super Bowl Sunday", "Fat Tuesday": a capitalised qualifier that names a day of its
  // own, which no rule reads ("Call Mom Sunday" keeps its Sunday).
  bool refuses_named_weekday() const {
    return first.upper && prev != nullptr && prev->upper &&
           word_in(prev, {"mothering", "remembrance", "bowl", "trinity", "advent", "low", "passion", "fat", "giving",
                          "blue", "holy", "orthodox", "bloody", "business", "gaudete", "laetare", "rose"});
  }

  // "周三、周四": a list of weekdays answers from its first.
  bool refuses_weekday_list_continuation() const {
    // "租到周日，周五早上8点去提车": a weekday said with its own part of the day or clock is a time of its own.
    const bool timed = next != nullptr && next_touches &&
                       (next->kind == TokKind::Num || next->zh >= 0 || han_in(next, {"早", "晚", "凌", "夜"}) ||
                        (han_in(next, {"上", "下", "中"}) && after != nullptr && han_in(after, {"午"})));
    // Not the last of a list of three or more ("周一，周三，周五8点上课").
    const bool listed = b >= 4 && punct_is(toks[b - 4], ",");
    return row.lang == RuleLang::Zh && prev != nullptr && punct_is(*prev, ",") && b >= 3 && (!timed || listed) &&
           han_in(toks[b - 2], {"一", "二", "三", "四", "五", "六", "日", "天"}) &&
           han_in(toks[b - 3], {"周", "期", "拜"});
  }

  // "一周三天", "每周三次", "一週一次": days or times in a week, not a weekday.
  bool refuses_times_a_week() const {
    return row.lang == RuleLang::Zh && han_in(first, {"周"}) &&
           ((prev != nullptr && prev->kind == TokKind::Han && prev->zh >= 0) || han_in(next, {"次", "回", "趟", "遍"}));
  }

  // "open 24/7": always.
  bool refuses_always_24_7() const { return e - b == 3 && first.value == 24 && last.value == 7; }

  // "moved my appt to 4/11", "pushed it to 6/9": the new date of a move.
  bool moved_to_date() const {
    if (!word_in(prev, {"to"})) return false;
    for (std::size_t k = b - 1, steps = 0; k-- > 0 && steps < 4; ++steps) {
      if (word_in(&toks[k], {"moved", "move", "moving", "pushed", "push", "bumped", "bump", "changed", "change",
                             "rescheduled", "reschedule", "postponed", "postpone", "shifted", "shift"})) {
        return true;
      }
    }
    return false;
  }

  // "rated 8/10", "I'd rate the album 7/10", "odds 5/1", "got 11/12 on the mock": a rating, a score or odds, said
  // after a word of one in its clause; "the pizza was solid, 8/10", "honestly 7/10", "food 7/10, service 4/10": a
  // number out of ten or five said alone in its clause, or beside another. A pair where a date stands ("see you 8/10",
  // "on 5/10", "tuesday 3/10", "4/10 at 2pm") stays a date.
  bool refuses_rating_out_of_ten() const {
    if (row.lang != RuleLang::En) return false;
    if (prev != nullptr && (word_in(prev, {"on", "by", "until", "till", "til", "from", "since", "before", "after",
                                           "due", "thru", "through", "starting", "for", "of", "and", "or", "to"}) ||
                            in_list(compiled(), compiled().lex_wday_any, *prev) || prev->kind == TokKind::Num)) {
      return false;
    }
    if (next != nullptr && (word_in(next, {"at", "@", "am", "pm"}) || punct_is(*next, "@"))) return false;
    // A word of a rating, a score or odds before it in its clause.
    for (std::size_t k = b, steps = 0; k-- > 0 && steps < 5; ++steps) {
      const Token& t = toks[k];
      if (t.kind == TokKind::Punct) break;
      if (word_in(&t, {"rated", "rate", "rating", "ratings", "scored", "score", "scores", "odds", "marks", "solid"})) {
        return true;
      }
      // A mark got or given is said right before it ("got 11/12 on the mock", "gave it a 7/10"), or out of ten or
      // five ("gave the album 7/10"); "got tickets for the 10/4 game" got something else.
      if (word_in(&t, {"gave", "give", "giving", "gets", "got", "get"})) {
        return k + 1 == b || (k + 2 == b && word_in(&toks[b - 1], {"a", "an", "it", "only", "just", "like"})) ||
               ((last.norm == "10" || last.norm == "5") && first.value <= last.value);
      }
    }
    const bool out_of_ten = (last.norm == "10" || last.norm == "5") && first.value <= last.value;
    if (!out_of_ten) return false;
    if (word_in(prev, {"it", "solid", "a", "an"})) return true;
    // Another number out of ten or five in its sentence.
    for (std::size_t k = b > 12 ? b - 12 : 0; k + 2 < n && k < e + 12; ++k) {
      if (k + 2 >= b && k < e) continue;
      if (toks[k].kind == TokKind::Num && punct_is(toks[k + 1], "/") && toks[k + 2].kind == TokKind::Num &&
          (toks[k + 2].norm == "10" || toks[k + 2].norm == "5") && !toks[k + 1].space_before) {
        return true;
      }
    }
    // Alone in its clause: nothing before it but the start of the clause or a word of judgement, nothing after it but
    // the end of the clause.
    std::size_t k = b;
    while (k > 0 && word_in(&toks[k - 1], {"honestly", "tbh", "imo", "overall", "easy", "easily", "strong", "solid",
                                             "maybe", "probably", "prob", "like", "defo", "def", "yeah", "so",
                                             "a", "an", "about", "around", "basically", "lol"})) {
      --k;
    }
    const bool opens = k == 0 || punct_is(toks[k - 1], ",.!?;:()") || punct_is_dash(toks[k - 1]) ||
                       toks[k - 1].noise_mark;
    const bool ends = next == nullptr || punct_is(*next, ",.!?;()") || punct_is_dash(*next) || next->noise_mark ||
                      word_in(next, {"lol", "tbh", "honestly", "imo", "overall", "would", "from", "for", "haha"});
    return opens && ends;
  }

  // "1/4 hour", "3/4 mile": a fraction of a unit, not a date; "the 24 hour pharmacy", "the 3 day weekend": a count
  // of a unit describing something.
  bool refuses_count_of_unit() const { return next != nullptr && is_unit_word(*next); }

  // "比分3/2", "版本1/2", "第1/2": a score, a version or a part; a part of the day after it makes it a date ("下一场4/2
  // 晚上").
  bool refuses_score_version_or_part_zh() const {
    if (row.lang != RuleLang::Zh || prev == nullptr || prev->kind != TokKind::Han) return false;
    if (e + 1 < n && toks[e + 1].kind == TokKind::Han &&
        ((han_in(toks[e], {"早", "晚"}) && han_in(toks[e + 1], {"上", "晨", "间"})) ||
         (han_in(toks[e], {"上", "中", "下"}) && han_in(toks[e + 1], {"午"})) ||
         (han_in(toks[e], {"凌"}) && han_in(toks[e + 1], {"晨"})) || (han_in(toks[e], {"傍"}) && han_in(toks[e + 1], {"晚"})))) {
      return false;
    }
    // "我俾3/5", "给它打8/10", "小测拿了8/10", "考咗9/10": a mark given or got out of ten or five.
    const Token* verb = b >= 2 && han_in(*prev, {"了", "咗", "到"}) && toks[b - 2].kind == TokKind::Han ? &toks[b - 2] : prev;
    if ((han_in(*prev, {"给", "給", "俾", "畀", "打", "评", "評"}) || han_in(*verb, {"拿", "得", "考", "攞", "获", "獲"})) &&
        (last.norm == "10" || last.norm == "5") && first.value <= last.value) {
      return true;
    }
    // "下場12/4", "下一場 10/3", "上期3/5": the next or last match, issue or episode, and the day it falls on.
    if (b >= 2 && han_in(*prev, {"场", "場", "期", "集"}) &&
        (han_in(toks[b - 2], {"下", "上"}) || (b >= 3 && han_in(toks[b - 2], {"一"}) && han_in(toks[b - 3], {"下", "上"})))) {
      return false;
    }
    // "命中率才7/10", "胜率只有2/3": a word of degree between the noun and its figure.
    const Token* noun = prev;
    if (b >= 2 && toks[b - 2].kind == TokKind::Han && han_in(*prev, {"才", "只", "仅", "僅", "就", "有", "达", "達"})) {
      noun = &toks[b - 2];
      if (b >= 3 && toks[b - 3].kind == TokKind::Han && han_in(*noun, {"只", "仅", "僅"}) && han_in(*prev, {"有"})) {
        noun = &toks[b - 3];
      }
    }
    return han_in(*noun, {"分", "比", "本", "号", "號", "第", "率", "例", "剩", "占", "佔", "约", "約",
                          "共", "为", "為", "集", "期", "章", "节", "節", "局", "盘", "盤", "场", "場"});
  }

  // "on 4/11 btw", "改到 4/9 了": a pair after a word that places an event in time is its date, whatever follows.
  bool placed_in_time() const {
    return word_in(prev, {"on", "for", "by", "until", "till", "til", "from", "since", "before", "after", "thru"}) ||
           (prev != nullptr && prev->kind == TokKind::Han && han_in(*prev, {"到", "在", "于", "於", "至", "改", "定"}));
  }

  // "1/2杯", "3/4的人", "1/3是水": a share of something, less than the whole ("31/10的票" is a date).
  // A share is written in lowest terms ("3/4的人"); "3/12的班" is the 12th of March.
  bool refuses_share_of_thing_zh() const {
    return row.lang == RuleLang::Zh && first.value < last.value && std::gcd(first.value, last.value) == 1 &&
           next != nullptr && next->kind == TokKind::Han &&
           (han_in(*next, {"的"}) || !placed_in_time()) &&
           han_in(*next,
                  {"的", "个", "杯", "份", "人", "块", "元", "倍", "斤", "公", "米", "克", "以", "左", "成", "折",
                   "了", "是", "页", "頁", "张", "張", "瓶", "碗", "匙", "小", "分", "秒", "次", "多", "强", "強",
                   "弱", "罐", "都", "也", "还", "還", "被", "已", "为", "為", "都", "左", "右", "吨", "噸", "升"});
  }

  // "1/2 of the cake", "3/4 cup", "a 1/3 share", "add 3/4 teaspoon", "1 1/2 cups": a share of a thing, less than the
  // whole, where something says it is one: "of" or a measure after it, an article or a whole number before it, or a
  // verb of an amount. Without that it is a date ("parcel arriving 3/7 apparently", "rates due 2/5 fyi").
  bool refuses_fraction_of_thing() const {
    if (first.value >= last.value) return false;
    static constexpr std::string_view kMeasures[] = {
        "cup",   "cups",  "tsp",   "tbsp",   "teaspoon", "teaspoons", "tablespoon", "tablespoons", "pint", "pints",
        "pound", "lb",    "lbs",   "oz",     "ounce",    "ounces",    "inch",       "inches",      "mile", "miles",
        "share", "size",  "slice", "slices", "pie",      "cake",      "pizza",      "tank",        "full", "empty",
        "plywood", "ply", "done",  "finished", "way",    "price",     "off",        "scale",       "speed",
        "each"};
    static constexpr std::string_view kAmountVerbs[] = {"add", "added", "adding", "ate", "eat", "eaten", "use", "used",
                                                        "mix", "pour", "nearly", "almost", "roughly", "approx",
                                                        "approximately"};
    // "about", "around", "over", "under", "only", "just" say an amount where they open the clause or follow a form of
    // "be" ("it's about 1/3", "only 1/2 came"); after another word they are a preposition or ask ("how about 3/4?",
    // "gutted about 5/7").
    const auto approximately = [&] {
      return word_in(prev, {"about", "around", "over", "under", "only", "just"}) &&
             (b < 2 || toks[b - 2].kind == TokKind::Punct ||
              word_in(&toks[b - 2], {"is", "s", "re", "m", "was", "were", "are", "be", "been"}));
    };
    // The measure may follow one word on ("7/8 kids size").
    const bool measure_after = next != nullptr && next->kind == TokKind::Word && after != nullptr &&
                               after->kind == TokKind::Word && in(kMeasures, after->norm);
    return (next != nullptr && next->kind == TokKind::Word && (next->norm == "of" || in(kMeasures, next->norm))) ||
           measure_after ||
           (prev != nullptr && (word_in(prev, {"a", "an"}) || in(kAmountVerbs, prev->norm) || approximately() ||
                                prev->kind == TokKind::Num));
  }

  // "一日游", "三日遊", "五日券": a trip or ticket of so many days.
  bool refuses_trip_of_days() const {
    return row.lang == RuleLang::Zh && han_in(next, {"游", "遊", "团", "團", "券", "票"});
  }

  // "第二日": another day, or the day after something told of; never the 2nd of the month.
  bool refuses_nth_day() const { return row.lang == RuleLang::Zh && han_in(prev, {"第"}); }

  // "周六日", "星期六日": Saturday and Sunday.
  bool refuses_saturday_and_sunday() const {
    return row.lang == RuleLang::Zh && prev != nullptr && first.zh >= 1 && first.zh <= 6 && e - b == 2 &&
           han_in(*prev, {"周", "期", "拜"});
  }

  // "the 6 o'clock train": an hour, not a day of the month.
  bool refuses_oclock_hour() const { return row.lang == RuleLang::En && word_in(next, {"o", "oclock"}); }

  // "the 3rd" without "on": written with digits, and not followed by a noun ("the 3rd place"); a few
  // words that go on a sentence about the day are no nouns ("is the 3rd ok").
  bool refuses_the_nth_without_digits() const { return toks[b + 1].kind != TokKind::Num; }

  // "on 16th", "16th at 3pm": without "the", only digits with an ordinal's ending say a day of the month, and said
  // alone only before the clock it is at ("came 16th at the race" counts a place).
  bool refuses_bare_ordinal() const {
    if (row.lang != RuleLang::En || row.b < 4) return false;
    const std::size_t d = row.b == 4 ? b + 1 : b;
    if (toks[d].kind != TokKind::Num || d + 1 >= e || !word_in(&toks[d + 1], {"st", "nd", "rd", "th"})) return true;
    // "on 3rd floor", "on 1st attempt": an ordinal before a noun counts that thing.
    if (row.b == 4) return refuses_ordinal_before_noun();
    // The clock: an hour with its minutes or its meridiem, or an hour that ends the clause.
    if (!(next != nullptr && word_in(next, {"at", "@"}) && after != nullptr && after->kind == TokKind::Num)) return true;
    const std::size_t k = e + 2;
    return !(k >= n || toks[k].kind == TokKind::Punct || word_in(&toks[k], {"am", "pm", "a", "p", "o", "oclock"}));
  }

  // "the 9-to-5 grind", "the 3-day course": a number joined to a word by a hyphen describes something.
  bool refuses_hyphenated_description() const {
    return next_touches && punct_is_dash(*next) && after != nullptr && !after->space_before &&
           after->kind == TokKind::Word;
  }

  // "the 3rd place": an ordinal before a word no rule knows counts that thing; a few words that go on a sentence are no
  // nouns ("is the 3rd ok").
  bool refuses_ordinal_before_noun() const {
    // "friday, first game 8am": the first of the events named next.
    return next != nullptr && next->kind == TokKind::Word && (unknown_word(*next) || names_an_event(toks, e)) &&
           !word_in(next, {"ok", "okay", "good", "fine", "works", "for", "or", "and", "then", "instead", "is", "would",
                           "will", "could", "should", "please", "still", "too", "either", "maybe", "perhaps"});
  }

  // "the 9 to 5 grind": two bare numbers joined, not a day of a month.
  bool refuses_nine_to_five() const {
    return next != nullptr && (next->norm == "to" || punct_is_dash(*next)) && after != nullptr &&
           after->kind == TokKind::Num && (e + 2 >= n || !word_in(&toks[e + 2], {"st", "nd", "rd", "th"}));
  }

  // "the 8pm show", "the 3B flat", "the 8 pm show", "on the 6am": a word run into the number, or a meridiem after it,
  // makes it a clock or a name; only an ordinal's ending goes with a day ("the 3rd").
  bool refuses_the_nth_as_clock_or_name() const {
    return (next_touches && next->kind == TokKind::Word && !word_in(next, {"st", "nd", "rd", "th"})) ||
           word_in(next, {"am", "pm", "a", "p", "h", "hrs", "hr"});
  }

  // "the 1st time", "the 2nd round": an ordinal that counts something named next.
  bool refuses_the_nth_counting_named() const {
    return word_in(next, {"time", "times", "round", "half", "place", "try", "attempt", "step", "level", "floor", "row",
                          "page", "quarter", "period", "inning", "season", "episode", "chapter", "grade", "team",
                          "generation", "amendment", "person", "one", "ones", "thing", "option"});
  }

  // "ep 3 tonight", "season 2 tomorrow", "game 7 tonight": the number of a part, a round or a game, followed by its
  // day, is no hour; "game 7pm tonight" and "round 2 at 7" keep their clocks.
  bool refuses_number_of_a_part() const {
    if (row.lang != RuleLang::En || first.kind != TokKind::Num || b + 1 >= e || toks[b + 1].kind != TokKind::Word ||
        word_in(&toks[b + 1], {"am", "pm", "a", "p", "h", "hr", "hrs", "o", "oclock"})) {
      return false;
    }
    return word_in(prev, {"ep", "eps", "episode", "episodes", "season", "series", "round", "rd", "level", "lvl",
                          "chapter", "ch", "part", "pt", "game", "match", "leg", "stage", "lap", "volume", "vol",
                          "issue", "gen", "heat", "act", "scene", "book", "mission", "quest", "wave", "week", "wk"});
  }

  // "the 3 of us", "the 2 of them": a count of people or things, not a day of a month.
  bool refuses_count_of_people() const {
    return next != nullptr && next->norm == "of" && after != nullptr && after->kind == TokKind::Word && unknown_word(*after);
  }

  // "on the 3rd floor", "on the 2nd try": an ordinal that counts something named next, not a day of the month.
  bool refuses_ordinal_counting_named() const {
    return row.lang == RuleLang::En && row.b == 0 &&
           word_in(next, {"floor",  "place", "row",    "page",    "line",    "try",    "attempt",  "round", "lap",
                          "level",  "step",  "grade",  "edition", "chapter", "item",   "question", "slide", "seat",
                          "street", "st",    "avenue", "ave",     "hole",    "inning", "shelf",    "day",   "floors",
                          "time",   "team",  "half",   "tier",    "stop",    "exit",   "version"});
  }

  // "廿十号": a tens character the number did not take.
  bool refuses_unread_tens() const {
    return row.lang == RuleLang::Zh && prev != nullptr && !first.space_before && (prev->zh == 20 || prev->zh == 30);
  }

  // "一日三餐", "一日千里": one day, with a count after it ("一日三点" stays the first at three).
  bool refuses_one_day_with_count() const {
    return row.lang == RuleLang::Zh && e - b == 2 && first.norm == "一" && han_in(last, {"日"}) && next != nullptr &&
           next->zh >= 0 && !han_in(after, {"点", "时"});
  }

  // "3号线", "5号楼", "2号床": a numbered line, building, bed or the like, not a day of the month.
  bool refuses_numbered_thing() const {
    return row.lang == RuleLang::Zh &&
           han_in(next,
                  {"线", "楼", "房", "选", "球", "位", "床", "车", "窗", "门", "码", "桌", "座", "馆", "厅", "院",
                   "柜", "台", "机", "店", "仓", "口", "站", "道", "街", "路", "弄", "栋", "单", "件", "种", "样",
                   "类", "出", "入", "字", "病", "包", "箱", "厂", "队", "员", "手", "舱", "风", "風", "波", "巴"});
  }

  // "8到10月", "三到五点": whole numbers, not the end of a longer one ("十三到10月") nor a month with its
  // day ("3到5月6日").
  bool refuses_range_inside_number_zh() const {
    return row.lang == RuleLang::Zh &&
           ((prev != nullptr && (prev->zh >= 0 || prev->kind == TokKind::Num)) ||
            (row.act == Act::MonthRange && next != nullptr && (next->zh >= 0 || next->kind == TokKind::Num)));
  }

  // "Friday from 3 to 5 guests": hours said last must not count something named next.
  bool refuses_hours_counting_thing() const {
    // "Friday 3-5 apples" counts a thing; "Friday 2-4 works for me", "sat 10-12 ok?" say whether the hours suit.
    if (last.kind == TokKind::Num && next != nullptr && next->kind == TokKind::Word && unknown_word(*next) &&
        !word_in(next, {"works", "work", "suits", "suit", "sounds", "ok", "okay", "good", "fine", "is", "then",
                        "pls", "please", "maybe", "too"})) {
      return true;
    }
    // "Friday 3-5 hours", "on Monday 2-3 of us", "we lost Sunday 3-1", "Monday 9 to 5": numbers said after a
    // day without "from" that count something, a score or the working day's idiom (a second number not above
    // the first).
    if (row.b != 1) return false;
    // "sat 10-12" only where the weekday opens the message or its clause ("I sat 2-3 rows back").
    if (row.a == 3 && prev != nullptr && prev->kind != TokKind::Punct &&
        !word_in(prev, {"free", "busy", "available", "maybe", "ok", "okay", "how", "about"})) {
      return true;
    }
    if (next != nullptr && (is_unit_word(*next) || word_in(next, {"of", "out", "more", "or"}))) return true;
    // "monday 9 to 5 is fine", "Monday 9 to 5 works": hours said to suit are a range, not the idiom.
    if (word_in(next, {"works", "work", "suits", "suit", "ok", "okay", "good", "fine"}) ||
        (word_in(next, {"is", "sounds"}) && word_in(after, {"fine", "ok", "okay", "good", "great", "perfect"}))) {
      return false;
    }
    // "11 till 1", "10 until 4": "till" runs hours on past noon, which no score or idiom says.
    return e >= b + 3 && last.kind == TokKind::Num && toks[e - 3].kind == TokKind::Num &&
           last.value <= toks[e - 3].value && !word_in(toks[e - 2], {"till", "til", "until"});
  }

  // The part of the day said first: only before a day word or a weekday, said right after it ("the night
  // before Christmas" is the eve, not Christmas night), and no meal ("dinner on Valentine's").
  bool refuses_pod_first_without_day() const {
    return row.a == 2 &&
           (!word_in(&last, {"today",    "tomorrow", "tmrw",     "yesterday", "monday", "tuesday", "wednesday",
                             "thursday", "friday",   "saturday", "sunday",    "mon",    "tue",     "tues",
                             "wed",      "thu",      "thur",     "thurs",     "fri",    "sat",     "sun"}) ||
            e - b < 2 ||
            !word_in(&toks[e - 2], {"morning", "afternoon", "evening", "night", "nite", "lunch", "lunchtime", "dinner",
                                    "dinnertime", "supper", "breakfast", "on"}));
  }

  // "rose by 4 today", "cut it to 2 today": a count that changed today rather than an hour.
  bool refuses_count_changed_today() const {
    return row.b == 2 && last.norm == "today" && word_in(&first, {"by", "to", "from"});
  }

  // "nye 9?", "xmas eve, 6 at mum's": the bare hour after a festival's name is its hour only when the message goes
  // on as a clock lets it: it ends, a mark or noise follows, a place after "at", "on the" or "in the", what it is
  // for, or a word that accepts or hedges. A number that counts, prices or goes on is none ("xmas 3 presents", "cny 5 days off",
  // "nye 2 for 1").
  bool refuses_festival_hour_going_on() const {
    // Only a bare hour: a clock with its minutes or its half of the day is one whatever follows.
    if (row.b != 5) return false;
    const bool bare = (last.kind == TokKind::Num || is_number_word(last)) && !(e - b >= 3 && punct_is(toks[e - 2], ":."));
    if (!bare || next == nullptr || is_noise_token(*next)) return false;
    if (next->kind == TokKind::Punct) return !punct_is(*next, ",.!?;)~");
    if (word_in(next, {"for"})) return after != nullptr && (after->kind == TokKind::Num || is_number_word(*after));
    // "8 on the roof", "9 in the square": where it is held.
    if (word_in(next, {"on", "in"})) {
      return after == nullptr || !word_in(*after, {"the", "my", "our", "your", "his", "her", "their"});
    }
    return !word_in(next, {"at", "then", "ok", "okay", "k", "sharp", "ish", "latest", "pls", "please", "plz",
                           "lol", "works", "work", "good", "fine", "cool", "alright", "maybe", "yeah", "ya", "yes",
                           "onwards", "or", "tho", "though", "again", "still", "start", "starts", "kickoff"});
  }

  // "Christmas party is a week on Friday": an article read as one is a count's, never an hour after the day ("at 7a"
  // after a number is its half of the day).
  bool refuses_article_as_hour() const {
    return e - b >= 2 && word_in(last, {"a", "an"}) && toks[e - 2].kind != TokKind::Num && !is_number_word(toks[e - 2]);
  }

  // "scored 3 to 1 on Sunday", "from 9 to 5 on Monday": the end of a pair of numbers is no clock by itself.
  bool refuses_pair_end_as_clock() const {
    return row.b == 2 && word_in(&first, {"to", "till", "until"}) && prev != nullptr &&
           (prev->kind == TokKind::Num || is_number_word(*prev));
  }

  // "midnight oil", "the midnight sun", "a noon meal": the word said bare names the kind of a thing after it
  // ("midnight deadline", "noon meeting" keep their clock).
  bool refuses_midnight_as_kind() const {
    return row.lang == RuleLang::En && e - b == 1 && word_in(&first, {"midnight", "noon", "midday"}) &&
           next != nullptr && next->space_before &&
           (prev == nullptr || sentence_mark(*prev) || prev->kind == TokKind::Num || is_number_word(*prev) ||
            word_in(prev, {"the", "a", "an", "my", "our", "your", "his", "her", "their", "this", "that", "these",
                           "those", "some", "another", "any", "no"})) &&
           word_in(next, {"oil", "sun", "blue", "snack", "snacks", "mass", "feast", "madness", "cowboy", "black",
                          "kiss", "express", "meal", "gun", "sky", "special"});
  }

  // "at 10 to 4" is a clock; "at 5 to 10 mph", "at 5 to 10 percent" are amounts.
  bool refuses_amount_range() const {
    return row.b == 2 && (amount_goes_on() || (next != nullptr && punct_is(*next, ":")));
  }

  // "at 9.30" still written with its point: the chat spellings read every dotted number of a clock's hour with a
  // colon where a clock stands, and judged this one a price, a level or a measure ("priced at 9.50", "the euro is at
  // 1.17 tomorrow"). An hour past 24 is read, and no clock ("tomorrow at 25.30").
  bool refuses_dotted_clock() const {
    return row.lang == RuleLang::En && e - b == 4 && punct_is(toks[b + 2], ".") && toks[b + 1].value <= 24;
  }

  // "Genesis 1:27", "Psalm 23:4": a chapter and verse (books named after people are left alone: "call John
  // 3:30"); "a 1:50 scale model", "odds of 3:1": a ratio.
  bool refuses_chapter_and_verse() const {
    return row.lang != RuleLang::Zh && first.kind == TokKind::Num &&
           word_in(prev, {"genesis",      "exodus",    "leviticus",   "deuteronomy",  "chronicles",    "nehemiah",
                          "psalm",        "psalms",    "proverbs",    "ecclesiastes", "isaiah",        "jeremiah",
                          "lamentations", "ezekiel",   "hosea",       "micah",        "romans",        "corinthians",
                          "galatians",    "ephesians", "philippians", "colossians",   "thessalonians", "hebrews",
                          "revelation",   "verse",     "verses"});
  }

  // "a 1:50 scale model", "odds of 3:1": a ratio, not a time of day; so is one set beside a ratio that no clock can be
  // ("16:10 not 16:9", "4:3 or 16:10"), and a share of a mix ("按1:10兑水").
  bool refuses_ratio() const {
    if (word_in(next, {"scale", "ratio", "aspect", "odds"})) return true;
    if (first.kind != TokKind::Num) return false;
    // Only in its clause: "尋晚 8:15 開波，3:0 贏咗" sets a score after the comma.
    std::size_t lo = b > 4 ? b - 4 : 0;
    std::size_t hi = std::min(n, e + 4);
    for (std::size_t k = b; k > lo; --k) {
      if (punct_is(toks[k - 1], ",.;!?")) lo = k;
    }
    for (std::size_t k = e; k < hi; ++k) {
      if (punct_is(toks[k], ",.;!?")) hi = k;
    }
    for (std::size_t k = lo; k + 2 < hi; ++k) {
      if (k + 2 >= b && k < e) continue;
      if (toks[k].kind == TokKind::Num && punct_is(toks[k + 1], ":") && !toks[k + 1].space_before &&
          toks[k + 2].kind == TokKind::Num && !toks[k + 2].space_before && toks[k + 2].norm.size() == 1 &&
          (k + 3 >= n || toks[k + 3].kind != TokKind::Num)) {
        return true;
      }
    }
    return han_in(prev, {"按"}) && han_in(next, {"兑", "兌", "稀", "调", "調", "混", "配", "加"});
  }

  // "a 3:58 mile", "ran 2:05:30", "finished in 4:12:07": a race or lap time, not a time of day.
  bool refuses_race_time() const {
    if (row.lang == RuleLang::Zh || first.kind != TokKind::Num) return false;
    if (race_word(next) || (next != nullptr && punct_is_dash(*next) && race_word(after))) return true;
    // "finish time 3:45:10", "lap time of 1:31".
    for (std::size_t k = b, steps = 0; k-- > 1 && steps < 3; ++steps) {
      if (word_in(&toks[k], {"time", "times"}) && word_in(&toks[k - 1], {"finish", "finishing", "race", "lap", "split",
                                                                         "chip", "gun", "winning", "qualifying"})) {
        return true;
      }
      if (!word_in(&toks[k], {"of", "was", "is", "a", "an", "time", "times", ":"})) break;
    }
    for (std::size_t k = b, steps = 0; k-- > 0 && steps < 3; ++steps) {
      if (race_word(&toks[k])) return true;
      if (toks[k].kind != TokKind::Num &&
          !word_in(&toks[k], {"a", "an", "in", "of", "the", "with", "under", "just", "sub", "about", "around", "his",
                              "her", "their", "my", "time"})) {
        break;
      }
    }
    return false;
  }

  // "5:30 per km", "took 3:45:10", "my pace was 5:30", "配速5:30", "用时2:15:30", "成绩3:45:10": a pace, a finishing
  // time or a length of time written like a clock, no time of day.
  bool refuses_pace_or_duration() const {
    if (first.kind != TokKind::Num) return false;
    if (word_in(next, {"per"})) return true;
    if (next != nullptr && punct_is(*next, "/") && e + 1 < n && race_word(&toks[e + 1])) return true;
    if (word_in(prev, {"took", "takes", "lasted", "lasts"})) return true;
    if (word_in(prev, {"was"}) && b >= 2 && race_word(&toks[b - 2])) return true;
    if (prev != nullptr && prev->kind == TokKind::Han) {
      if (han_in(*prev, {"速", "绩", "績"})) return true;
      if (han_in(*prev, {"时", "時"}) && b >= 2 && han_in(toks[b - 2], {"用", "耗", "历", "歷"})) return true;
    }
    return false;
  }

  // "周三、4点", "第2、3点": a listed hour whose first number belongs to a weekday or an ordinal before it is no
  // pair of hours ("7、8点" is).
  bool refuses_hour_list_after_day_word() const {
    return e - b >= 4 && punct_is(toks[b + 1], ",") && han_in(prev, {"周", "週", "期", "拜", "第", "号", "號"});
  }

  // "2 days before valentine's": a count read from a date item that says its own preposition counts back only
  // when that word is "before" and on only when it is "after" or "from"; no other item follows a bare unit.
  bool refuses_count_from_said_date() const {
    if (row.b != 1) return false;
    for (std::size_t k = b; k + 1 < e; ++k) {
      if (!is_unit_word(toks[k])) continue;
      return row.a < 0 ? !word_in(&toks[k + 1], {"before", "b4"}) : !word_in(&toks[k + 1], {"after", "from"});
    }
    return true;
  }

  // "look at a map", "at one point": an article or a number word that counts something.
  bool refuses_article_count() const {
    const std::size_t k = first.norm == "at" || first.norm == "@" ? b + 1 : b;
    return k < e && word_in(toks[k], {"a", "an"});
  }

  // "at 5 to 10 mph", "at 20 to 25 degrees": the first of two numbers of an amount.
  bool refuses_amount_range_after_hour() const {
    return row.act == Act::ClockHour && word_in(next, {"to", "till"}) && after != nullptr &&
           after->kind == TokKind::Num && e + 2 < n && (punct_is(toks[e + 2], "%") || counted_word(toks[e + 2]));
  }

  // "at one stage", "at ten pancakes": an hour in words before a word no rule knows counts that thing ("the 9
  // o'clock showing" is a clock). "a five o'clock shadow" is stubble.
  bool refuses_hour_word_before_unknown_word() const {
    if (row.act != Act::ClockHour || next == nullptr || next->kind != TokKind::Word) return false;
    return is_number_word(last) ? unknown_word(*next) : word_in(last, {"clock", "oclock"}) && next->norm == "shadow";
  }

  // "有两点需要注意": points of a list; "一时糊涂": "for a moment".
  // The noun must touch the number: "下午两点 建国大道9号" is a clock and then a place; "四点结束" is when something ends;
  // "三点好吗", "兩點好冇" ask whether the hour suits, and "两点好了" settles it.
  bool refuses_list_points() const {
    return next != nullptr && next_touches &&
           han_in(*next, {"意", "建", "原", "理", "需", "注", "共", "体", "感", "结",
                          "特", "优", "缺", "好", "坏", "必", "主", "基", "事", "内"}) &&
           !(han_in(*next, {"结"}) && han_in(after, {"束"})) && !good_asks_or_settles();
  }

  // "三点水": the water radical.
  bool refuses_water_radical() const { return han_in(next, {"水"}); }

  // "两点之间直线最短": points of a line, unless the end of a span ("两点到三点之间").
  bool refuses_points_of_line() const {
    if (!han_in(next, {"之"}) || !han_in(after, {"间"})) return false;
    // The range word may stand before a part of the day said with the hour ("两点和下午四点之间").
    for (std::size_t k = b; k > 0 && k + 6 > b && toks[k - 1].kind == TokKind::Han; --k) {
      if (han_in(toks[k - 1], {"到", "至", "和", "与"})) return false;
    }
    return true;
  }

  // "说明两点", "强调三点", "以下三点": points to make.
  bool refuses_points_to_make() const {
    return han_pair_before(toks, b, {"说", "說"}, {"明"}) || han_pair_before(toks, b, {"强", "強"}, {"调", "調"}) ||
           han_pair_before(toks, b, {"补", "補"}, {"充"}) || han_pair_before(toks, b, {"总", "總"}, {"结", "結"}) ||
           han_pair_before(toks, b, {"以", "如"}, {"下"});
  }

  // "第三点": the third point; "有两点要讲": points to make; "八点档": the eight o'clock slot of a
  // channel, a kind of programme.
  bool refuses_nth_point_or_slot() const { return han_in(prev, {"第", "有"}) || han_in(next, {"档", "檔"}); }

  // "一时糊涂": 一时 before another word is "for a moment", not one o'clock.
  bool refuses_yi_shi_for_a_moment() const {
    return last.norm == "时" && next != nullptr && next->kind == TokKind::Han &&
           !han_in(*next, {"整", "左", "前", "后", "以", "之", "到", "至", "起", "开"});
  }

  // "三点五公斤", "3点5": a decimal number.
  bool refuses_decimal_number_zh() const {
    return next_touches && (next->zh >= 0 || next->kind == TokKind::Num) &&
           // "十二点一起倒数", "九點一齊去"; "九点一开门就进去", "九點一到": 一 of "as soon as".
           !(han_in(*next, {"一"}) && han_in(after, {"起", "直", "齊", "齐", "同", "开", "開", "到", "响", "響", "过", "過"}));
  }

  // "一点点", "快一点", "有一点", "一点不差": "a little".
  bool refuses_a_little() const {
    return han_in(next, {"点", "儿", "也", "都", "就", "吧", "啊", "嘛", "呢", "不", "没", "沒"});
  }

  // "一点时间", "一点水", "一点钱": an amount of something.
  bool refuses_a_little_amount() const {
    return next != nullptr &&
           (han_in(*next, {"水", "钱", "錢", "空", "东", "東", "力", "信", "耐", "勇", "帮", "幫"}) ||
            (han_in(*next, {"时"}) && han_in(after, {"间"})));
  }

  // "今晚一点", "明早一点" name the evening or morning first: a time.
  bool refuses_a_bit_more() const {
    const bool day_word = b >= 2 && han_in(toks[b - 2], {"今", "明", "昨"});
    return prev != nullptr && !day_word &&
           han_in(*prev, {"有", "快", "慢", "多", "少", "大", "小", "好", "早", "晚", "高", "低", "长", "長", "短",
                          "近", "远", "遠", "轻", "輕", "重", "差", "一", "些", "再", "稍", "那", "这", "這",
                          // "多吃一点", "便宜一点", "小心一点": eat, drink, buy or be a little.
                          "吃", "喝", "买", "買", "加", "拿", "带", "帶", "穿", "宜", "贵", "貴", "心", "楚", "真",
                          "热", "熱", "冷", "暖", "亮", "深", "浅", "淺", "胖", "瘦", "松", "鬆", "紧", "緊"});
  }

  // British "half 7": only digits after "half", and nothing after them that counts or names a thing
  // ("half an hour", "in half 3 times", "half 10 of them").
  bool refuses_half_not_british_clock() const {
    if (row.lang != RuleLang::En || e - b < 2 || !word_in(toks[e - 2], {"half"})) return false;
    // Digits, or an hour in words ("half seven").
    if (last.kind != TokKind::Num && !word_in(&last, {"one", "two", "three", "four", "five", "six", "seven", "eight",
                                                      "nine", "ten", "eleven", "twelve"})) {
      return true;
    }
    if (next != nullptr && (next->kind == TokKind::Num || next->norm == "of" || counted_word(*next))) return true;
    return first.norm == "half" && word_in(prev, {"in", "by", "than", "about", "over", "and", "nearly", "almost"});
  }

  // Cantonese "三點三" (3:15): written with the traditional 點, and no number or measure goes on after
  // the digit ("三點三公斤" is 3.3 kilograms, "三點三十" half past three). What may follow is a word that goes on
  // with the sentence: where or what happens then ("八點三喺銅鑼灣等", "七點九食飯", "八點三見").
  bool refuses_cantonese_quarter_misread() const {
    const Token& dot = toks[e - 2];
    if (!dot.traditional || dot.norm != "点" || last.kind != TokKind::Han) return true;
    // "零點五": a decimal number.
    if (first.zh == 0) return true;
    // "九點一齊去", "九點一起": 一 begins the word "together" (or 一直, "all along"), no minutes.
    if (last.zh == 1 && next_touches &&
        han_in(*next, {"起", "齊", "齐", "同", "直", "开", "開", "到", "响", "響", "过", "過"})) {
      return true;
    }
    return next_touches && (next->zh >= 0 || next->kind == TokKind::Num || next->kind == TokKind::Word ||
                            (next->kind == TokKind::Han && !done_at_time_zh(toks, e, true)));
  }

  // "两点五" is 2.5; a clock time says "两点零五" or "两点五分".
  bool refuses_decimal_after_dian() const {
    return row.lang == RuleLang::Zh && row.b < 0 && last.kind == TokKind::Han && last.zh >= 1 && last.zh <= 9 &&
           e >= 2 && toks[e - 2].kind == TokKind::Han && toks[e - 2].norm == "点";
  }

  // "两点5": one digit after a Chinese word is a decimal, not minutes.
  bool refuses_single_digit_after_han() const {
    return row.lang == RuleLang::Zh && row.b < 0 && last.kind == TokKind::Num && last.norm.size() == 1 && e >= 2 &&
           toks[e - 2].kind == TokKind::Han;
  }

  // "on May 5 April will send it": the month after the day names a person, and the day belongs to the
  // month before it.
  bool refuses_day_before_month_as_person() const {
    return row.lang == RuleLang::En && row.b == 1 && month_as_person(toks, e - 1) && prev != nullptr &&
           prev->kind == TokKind::Word && in_list(compiled(), compiled().lex_month, *prev);
  }

  // "七月十九" without 日: only when nothing that counts follows ("七月十九个人").
  bool refuses_month_day_counting() const {
    return row.lang == RuleLang::Zh && row.b == 2 && next_touches &&
           (next->zh >= 0 || next->kind == TokKind::Num ||
            han_in(*next, {"个", "天", "日", "号", "年", "月", "周", "点", "时", "分", "多", "余",
                           "岁", "人", "次", "名", "元", "块", "米", "斤", "公", "倍", "度", "%"}));
  }
  // "三月一直到现在", "10点一直等着": 一 before 直 is the word "all along", never a day or the minutes.
  bool refuses_yi_of_yizhi() const {
    return row.lang == RuleLang::Zh && han_in(last, {"一"}) && next_touches && han_in(*next, {"直"});
  }
  // "问一下周四下午", "看一下下周的安排": the 下 of 一下 after a verb ("for a moment") is no "next".
  bool refuses_xia_of_yixia() const {
    return first.norm == "下" && b >= 2 && han_in(*prev, {"一"}) && !first.space_before && !prev->space_before &&
           han_in(toks[b - 2],
                  {"问", "問", "看", "说", "說", "讲", "講", "等", "查", "想", "试", "試", "聊", "催", "醒",
                   "认", "認", "量", "排", "备", "備", "虑", "慮", "论", "論", "对", "理", "解", "系", "调",
                   "通", "知", "帮", "幫", "改", "弄", "搞", "发", "發", "写", "寫", "填", "签", "簽", "约",
                   "算", "找", "听", "聽", "核", "报", "報", "汇", "匯", "跟", "提", "确", "確"});
  }

  // The guards that look at any match, in the order they run: those of either language, then those of the
  // rule's own, so that a match skips the guards of the other language at once.
  bool refuses_any() const {
    if (refuses_number_going_on_after() || refuses_number_going_on_before() || refuses_end_of_score() ||
        refuses_count_dropped_from_chain() || refuses_zone_word_in_name()) {
      return true;
    }
    if (row.lang == RuleLang::Zh) {
      return refuses_yi_of_yizhi() || refuses_xia_of_yixia() || refuses_latin_day_word_of_english_phrase_zh() ||
             refuses_school_grade() || refuses_month_char_of_noun_zh() || refuses_week_char_of_word_zh() ||
             refuses_after_ytd_zh();
    }
    return refuses_version_or_score() || refuses_product_name() || refuses_show_title() ||
           refuses_number_word_dashed_to_number_before() || refuses_dashed_number_words_as_range() ||
           refuses_domain_name() ||
           (row.lang == RuleLang::En && (refuses_hour_of_chinese_clock_en() || refuses_spaced_mark_beside_month() ||
                                         refuses_span_after_not() ||
                                         refuses_month_joined_past_match() || refuses_number_of_a_part()));
  }

  // The guards of the kind of phrase the rule reads, in the order they run.
  // "in 2 hours 30 people": the number after the hours counts something when a word other than a closing one
  // follows it; "in 1h30 ok?" keeps its minutes.
  bool refuses_hours_then_bare_count() const {
    if (row.b != 3 || toks[e - 1].kind != TokKind::Num || next == nullptr || next->kind != TokKind::Word) return false;
    return !is_noise_token(*next) && !word_in(next, {"ok", "okay", "k", "pls", "please", "plz", "then", "or", "and",
                                                     "so", "ish", "max", "tops", "yeah", "ya", "lol"});
  }

  bool refuses_for_act() const {
    switch (row.act) {
      case Act::Now:
        return refuses_now_turning_word() || refuses_current_of_thing() || refuses_er_jia_across_words();
      case Act::DayPod:
        return refuses_hou_qian_wan_after_deed_zh();
      case Act::DayOffset:
        return refuses_end_of_day_idiom() || refuses_corn_cob() || refuses_work_end_thing() ||
               refuses_day_counted_from_day_word() || refuses_nowadays_idiom() || refuses_hou_qian_ri_inside_word() ||
               refuses_yesterday_tomorrow_idiom();
      case Act::LunarDate:
        return refuses_lunar_new_year_day_as_object();
      case Act::Holiday:
        return refuses_new_year_fee() || refuses_wuyi_in_number_or_name() || refuses_shiyi_without_break() ||
               refuses_cny_as_currency() || refuses_festival_name_inside_words_zh() || refuses_festival_naming_thing();
      case Act::Shift:
        return refuses_day_of_month_deadline() || refuses_rate_per_unit();
      case Act::ShiftMinutes:
        return refuses_hours_then_bare_count();
      case Act::Past:
        return refuses_before_event() || refuses_before_common_era();
      case Act::Weekend:
        return refuses_weekend_kind();
      case Act::MonthEdge:
        return refuses_head_word();
      case Act::MonthPart:
        if (refuses_month_middle_starting_word()) return true;
        [[fallthrough]];
      case Act::HalfYear:
        return refuses_middle_ending_word();
      case Act::WeekdayDate:
        return refuses_weekday_number_going_on() || refuses_weekday_ordinal_counting() ||
               refuses_weekday_and_day_word_apart();
      case Act::Bucket:
        return row.a == static_cast<int>(Grain::Year) && refuses_year_before_unread_day_name();
      case Act::Year:
        return refuses_year_before_unread_day_name() || refuses_unread_era_year();
      case Act::Pod:
        return refuses_half_night() || refuses_pod_per_each() || refuses_good_greeting() || refuses_possessive_title() ||
               refuses_named_night_event() || refuses_pod_naming_kind_unknown_word() || refuses_pod_greeting_zh() ||
               refuses_pod_naming_kind_listed_word() || refuses_night_night() || refuses_night_is_young() ||
               refuses_afternoon_tea_zh() || refuses_bare_zh_pod_without_clock_or_day() ||
               refuses_zaochen_greeting_zh() || refuses_pod_greeting_to_all() || refuses_plural_pod_not_preferred();
      case Act::Month:
        return refuses_month_how_often() || refuses_month_tian() || refuses_month_with_non_day_number() ||
               (row.lang == RuleLang::En && e - b == 1 &&
                (refuses_month_as_first_name() || refuses_month_addressed() || refuses_month_and_me() ||
                 month_as_person(toks, b) || (first.upper && (refuses_month_met_with() || refuses_month_spoken_to()))));
      case Act::Weekday:
        return (row.lang == RuleLang::En && e - b == 1 &&
                (refuses_weekday_as_thing() || refuses_any_such_weekday() || refuses_weekday_mood() ||
                 refuses_named_weekday())) ||
               refuses_described_any_weekday() || refuses_weekday_list_continuation() || refuses_times_a_week();
      case Act::MonthDayNum:
        return refuses_always_24_7() || refuses_rating_out_of_ten() || refuses_count_of_unit() ||
               refuses_score_version_or_part_zh() || refuses_share_of_thing_zh() || refuses_fraction_of_thing();
      case Act::DayOfMonth:
        return refuses_bare_ordinal() || refuses_trip_of_days() || refuses_nth_day() || refuses_saturday_and_sunday() || refuses_oclock_hour() ||
               (row.lang == RuleLang::En && row.b == 1 &&
                (refuses_the_nth_without_digits() || refuses_hyphenated_description() ||
                 refuses_ordinal_before_noun() || refuses_count_of_unit() ||
                 refuses_the_nth_counting_named() || refuses_nine_to_five() || refuses_count_of_people())) ||
               (row.lang == RuleLang::En && refuses_the_nth_as_clock_or_name()) ||
               refuses_ordinal_counting_named() || refuses_unread_tens() || refuses_one_day_with_count() ||
               refuses_numbered_thing();
      case Act::MonthRange:
      case Act::SpanHourClock:
        return refuses_range_inside_number_zh();
      case Act::Span:
        return refuses_part_alone_before_mark();
      case Act::HoursOn:
        return refuses_hours_counting_thing();
      case Act::ShiftFrom:
        return refuses_count_from_said_date();
      case Act::DatePod:
        // "friday am i right": the verb before its subject, no morning.
        if (row.b == 1 && next != nullptr && word_in(next, {"i", "we", "you", "he", "she", "they", "not", "so", "too"})) {
          return true;
        }
        return refuses_pod_first_without_day() ||
               (row.a == 1 && (word_in(prev, {"a", "an"}) || refuses_described_any_weekday()));
      case Act::SpanFrom:
        return refuses_after_that_is_a_day_zh();
      case Act::SpanTo:
        return refuses_qian_beginning_word() || refuses_by_of_a_visit();
      case Act::DateClock:
        return refuses_count_changed_today() || refuses_pair_end_as_clock() || refuses_festival_hour_going_on() ||
               refuses_work_end_thing() || refuses_article_as_hour();
      case Act::ClockFixed:
        return refuses_midnight_as_kind();
      case Act::ClockBefore:
        return refuses_amount_range();
      case Act::ClockHM:
        return refuses_dotted_clock() || refuses_chapter_and_verse() || refuses_ratio() || refuses_race_time() ||
               refuses_pace_or_duration();
      case Act::ClockMeridiem:
      case Act::ClockHour:
      case Act::PodClock:
        return (row.lang == RuleLang::En && (refuses_article_count() || refuses_amount_range_after_hour() ||
                                             refuses_hour_word_before_unknown_word())) ||
               (row.lang == RuleLang::Zh && row.act == Act::ClockHour &&
                (refuses_hour_list_after_day_word() || refuses_list_points() || refuses_water_radical() ||
                 refuses_points_of_line() || refuses_points_to_make() || refuses_nth_point_or_slot() ||
                 refuses_decimal_number_zh() ||
                 (first.kind == TokKind::Han && first.norm == "一" &&
                  (refuses_yi_shi_for_a_moment() || refuses_a_little() || refuses_a_little_amount() ||
                   refuses_a_bit_more()))));
      case Act::ClockHourMinute:
        if (refuses_half_not_british_clock()) return true;
        // Cantonese "三點三" is read by its own guard only.
        if (row.a == 6) return refuses_cantonese_quarter_misread();
        return refuses_decimal_after_dian() || refuses_single_digit_after_han();
      case Act::MonthDay:
      case Act::YearMonthDay:
        return refuses_day_before_month_as_person() || refuses_month_day_counting();
      case Act::DateMonthDay:
        return row.a == 2 && refuses_day_not_said_as_ordinal();
      case Act::Unread:
        return refuses_late_of_a_verb();
      default:
        return false;
    }
  }
};

}  // namespace

// Whether a match of `row` over tokens [b, e) stands on its own in the text. Numbers that go on as part
// of a longer number ("6.5 kg", "2/29/2033", "v2"), a percentage, or a word glued to the number are no
// time; nor are a few shapes whose neighbours show a count or a name rather than a date or clock time
// ("1/2 cup", "the 3rd place", "3号线", "一点点", "三点五公斤"). Each reason is a guard of `Site`.
bool context_ok(const RuleRow& row, const std::vector<Token>& toks, std::size_t b, std::size_t e,
                std::vector<std::uint8_t>& memo) {
  const std::size_t n = toks.size();
  const Token* next = e < n ? &toks[e] : nullptr;
  const Site site{row,
                  toks,
                  b,
                  e,
                  n,
                  toks[b],
                  toks[e - 1],
                  next,
                  e + 1 < n ? &toks[e + 1] : nullptr,
                  b > 0 ? &toks[b - 1] : nullptr,
                  next != nullptr && !next->space_before};
  // The answer of `check` at token `k`, worked out once: bit `known` of its byte in `memo` tells that it was, the
  // bit above it what it found.
  const auto once = [&](std::size_t k, std::uint8_t known, auto check) {
    std::uint8_t& m = memo[k];
    if ((m & known) == 0) m = static_cast<std::uint8_t>(m | known | (check() ? 2 * known : 0));
    return (m & 2 * known) != 0;
  };
  // "we sat at 3": the verb after its subject, no Saturday. "dinner at Friday's", "4 May Street": a place.
  if (row.lang != RuleLang::Zh &&
      (once(b, 1, [&] { return weekday_names_a_place(toks, b) || sat_is_verb(toks, b); }) ||
       once(e, 4, [&] { return ends_in_address(toks, e); }))) {
    return false;
  }
  return !site.refuses_any() && !site.refuses_for_act();
}

}  // namespace quorvane::temporal::extract::detail
