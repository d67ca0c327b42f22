// Names and numbers that hold time words but name no time: a street address ("4 May Street", "10 Downing
// St", "中山路10号"), a name in quotes ("the 'Friday Night' show", 去「周末咖啡」坐坐), the title of a film, song
// or book after a word that names one ("listening to Manic Monday"), a place or dish named after a weekday
// ("the Monday Club", "the Monday Burger"), a weekday that is no one day ("on any given Sunday", "Black
// Monday"), the idiom "in a day" ("Rome wasn't built in a day") and Chinese sayings ("有朝一日"), and a score
// written like a clock ("we lost 14:21 in the final", "比分是14:21"). Each is dropped alone: a real time said
// beside it still answers ("I live at 4 May Street, come by tomorrow at 6pm"). A street address and a Chinese
// house number are masked out of the tokens before any rule runs, so that only the name is put aside: a day or
// clock said right before or after it keeps its answer ("see you Saturday at 10 Downing St", "meet at Friday
// Lane at 6pm", "长江路5号 后天晚上7点").
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "temporal/extract/internal.hpp"

namespace quorvane::temporal::extract::detail {

namespace {

bool nm_cap_word(const Token& t) { return t.kind == TokKind::Word && t.upper; }

constexpr std::string_view kEnWeekdayName[] = {"monday", "tuesday",  "wednesday", "thursday",
                                               "friday", "saturday", "sunday"};

bool month_or_weekday(const Compiled& c, const Token& t) {
  return in_list(c, c.lex_month, t) || in_list(c, c.lex_wday_any, t);
}

// Where a clause begins: the message's start, or after a mark that ends what went before.
bool opens_clause(const std::vector<Token>& toks, std::size_t i) {
  return i == 0 || toks[i - 1].kind == TokKind::Punct || toks[i - 1].kind == TokKind::Other;
}

// A value that names days only, no clock and no part of the day, whether one day or a span of them ("今天以后").
bool days_only(const Value& v) {
  const auto day = [](const Single& s) { return !s.clock && s.pod < 0 && !s.exact; };
  if (!v.span) return v.single.date && day(v.single);
  return (!v.from || day(*v.from)) && (!v.to || day(*v.to)) && (v.from || v.to);
}

// ---- Street addresses ------------------------------------------------------------------------------

// Words that end a street's name; written in full they say so in any case ("4 may street").
constexpr std::string_view kEnStreetFull[] = {"street",  "road",     "avenue",  "lane",   "boulevard",
                                              "terrace", "crescent", "parkway", "highway"};
// Short or common words that end a street's name only when capitalised ("4 May Way", "7 August Place").
constexpr std::string_view kEnStreetCapital[] = {"st",    "rd", "ave",   "av",      "ln",    "blvd", "way",
                                                 "place", "pl", "court", "ct",      "close", "row",  "mews",
                                                 "alley", "sq", "grove", "gardens", "cres",  "hwy",  "drive"};

// "St Paul's", "St. Pancras": "st" at `k` is a saint before a name, not a street.
bool saint_before_name(const std::vector<Token>& toks, std::size_t k) {
  if (toks[k].norm != "st") return false;
  std::size_t j = k + 1;
  if (j < toks.size() && punct_is(toks[j], ".") && !toks[j].space_before) ++j;
  return j < toks.size() && nm_cap_word(toks[j]);
}

// The words of `lists` by their length and first letter: a word whose length and first letter begin none of them
// is none, told by one lookup in place of a comparison with each (see may_be_in).
template <std::size_t... N>
constexpr std::array<std::uint32_t, 12> length_letters(const std::string_view (&... lists)[N]) {
  std::array<std::uint32_t, 12> m{};
  for (const auto& list : {std::span<const std::string_view>(lists)...}) {
    for (const std::string_view w : list) m[w.size()] |= 1U << (w[0] - 'a');
  }
  return m;
}
bool may_be_in(const Token& t, const std::array<std::uint32_t, 12>& m) {
  const std::string_view w = t.norm;
  return t.kind == TokKind::Word && !w.empty() && w.size() < m.size() && w[0] >= 'a' && w[0] <= 'z' &&
         ((m[w.size()] >> (w[0] - 'a')) & 1U) != 0;
}
constexpr std::string_view kEnStreetShortOnly[] = {"square"};  // said short only after a name (see below)
constexpr auto kStreetFullLetters = length_letters(kEnStreetFull);
constexpr auto kStreetLetters = length_letters(kEnStreetFull, kEnStreetCapital, kEnStreetShortOnly);

bool street_word(const std::vector<Token>& toks, std::size_t k) {
  const Token& t = toks[k];
  if (!may_be_in(t, t.upper ? kStreetLetters : kStreetFullLetters)) return false;
  if (in(kEnStreetFull, t.norm)) return true;
  return t.upper && in(kEnStreetCapital, t.norm) && !saint_before_name(toks, k);
}

// Marks the tokens of street addresses: a house number, up to two capitalised words of the street's name and
// the street word ("4 May Street", "10 Downing St", "221 Baker Street"), or a capitalised month or weekday that
// names the street itself ("on Friday Street"). An item that takes any of them ("at 10", "4 May") is no time.
void mark_addresses_en(const std::vector<Token>& toks, std::vector<std::uint8_t>& mark) {
  const Compiled& c = compiled();
  for (std::size_t i = 0; i < toks.size(); ++i) {
    std::size_t k = i + 1;
    if (toks[i].kind == TokKind::Num) {
      for (int names = 0; names < 2 && k < toks.size() && nm_cap_word(toks[k]) && !street_word(toks, k); ++names) ++k;
      // After a name, the short street words say so in lower case too ("10 downing st", "7 august place").
      const auto short_street_word = [&](std::size_t at) {
        const Token& t = toks[at];
        return t.kind == TokKind::Word && t.space_before &&
               word_in(t, {"st", "rd", "ave", "av", "ln", "blvd", "pl", "ct", "sq", "cres", "hwy", "place", "square",
                           "mews", "gardens", "grove"}) &&
               !saint_before_name(toks, at);
      };
      const auto lower_street_word = [&](std::size_t at) {
        return at < toks.size() && may_be_in(toks[at], kStreetLetters) &&
               (in(kEnStreetFull, toks[at].norm) || short_street_word(at));
      };
      // "221 baker street", "12 church lane": a name written in lower case, no word of time or of a phrase
      // around a place, before a street word written in full. Either reading below needs a street word one or two
      // tokens on: without one, the words between are not read.
      if (k == i + 1 && (lower_street_word(k + 1) || lower_street_word(k + 2))) {
        const auto name_word = [&](const Token& t) {
          return t.kind == TokKind::Word && !t.upper && !in(kEnStreetFull, t.norm) &&
                 (unknown_word(t) ||
                  !(in_list(c, c.lex_wday_any, t) || in_list(c, c.lex_month, t) || is_number_word(t) ||
                    word_in(t, {"the", "a", "an", "at", "on", "in", "by", "to", "from", "down", "up", "across", "along",
                                "near", "outside", "behind", "opposite", "past", "around", "round", "off", "beside",
                                "inside", "under", "over", "for", "with", "till", "until", "before", "after",
                                "my", "our", "your", "his", "her", "their", "this", "that", "next", "last", "and",
                                "or", "then", "pm", "am", "tomorrow", "today", "tonight", "noon", "midnight",
                                "morning", "afternoon", "evening", "night", "o", "clock", "sharp", "ish"})));
        };
        std::size_t j = k;
        while (j < toks.size() && j < k + 2 && name_word(toks[j]) && !short_street_word(j)) ++j;
        if (j > k && lower_street_word(j)) {
          for (std::size_t m = i; m <= j; ++m) mark[m] = true;
          continue;
        } else if (k + 1 < toks.size() && toks[k].kind == TokKind::Word && month_or_weekday(c, toks[k]) &&
                   lower_street_word(k + 1)) {
          // "4 may street", "12 march road", "3 friday street": a month or weekday naming the street, in any case.
          k = k + 1;
          for (std::size_t m = i; m <= k; ++m) mark[m] = true;
          continue;
        }
      }
    } else if (toks[i].kind == TokKind::Word && !toks[i].upper && k < toks.size() &&
               may_be_in(toks[k], kStreetFullLetters) && in(kEnStreetFull, toks[k].norm) &&
               month_or_weekday(c, toks[i])) {
      // "the shop on friday street": a weekday or month before a street word written in full names the street.
      mark[i] = mark[k] = true;
      continue;
    } else if (!(nm_cap_word(toks[i]) && k < toks.size() && street_word(toks, k) && month_or_weekday(c, toks[i]))) {
      continue;
    }
    if (k < toks.size() && street_word(toks, k)) {
      for (std::size_t j = i; j <= k; ++j) mark[j] = true;
    }
  }
}

// "4 May Square", "June Plaza": a capitalised month at `k` before the capitalised name of a square or a station.
bool month_names_a_square(const Compiled& c, const std::vector<Token>& toks, std::size_t k) {
  return k + 1 < toks.size() && nm_cap_word(toks[k]) && in_list(c, c.lex_month, toks[k]) && nm_cap_word(toks[k + 1]) &&
         word_in(toks[k + 1], {"square", "plaza", "park", "centre", "center", "station", "hall", "bridge", "gardens"});
}

// "五月街", "中山路10号", "建国大道8号": a street named with a date word, or a house number after a street.
bool address_zh(const std::vector<Token>& toks, const Item& item) {
  const std::size_t e = item.te;
  // Only a month or a number names a street ("五月街"); "明天路上" is on the way tomorrow.
  const Token& last = toks[e - 1];
  const bool numbered = han_in(last, {"月", "号"}) || last.zh >= 0 || last.kind == TokKind::Num;
  if (numbered && e < toks.size() && !toks[e].space_before && han_in(toks[e], {"街", "路", "巷", "弄"})) return true;
  if (numbered && e + 1 < toks.size() && !toks[e].space_before && han_in(toks[e], {"大"}) &&
      han_in(toks[e + 1], {"街", "道"})) {
    return true;
  }
  const std::size_t b = item.tb;
  if (b == 0 || toks[b].space_before || !han_in(toks[e - 1], {"号"})) return false;
  return han_in(toks[b - 1], {"街", "路", "巷", "弄"}) ||
         (b >= 2 && han_in(toks[b - 1], {"道"}) && han_in(toks[b - 2], {"大"}));
}

// ---- Quotes ----------------------------------------------------------------------------------------

struct QuoteSpan {
  std::size_t b;  // first token inside the marks
  std::size_t e;  // the closing mark
};

// The spans between paired quotation marks: “ ” 「 」 『 』, straight double quotes, and single quotes that
// open before a word and close after one (an apostrophe inside a word, "Friday's", is neither).
std::vector<QuoteSpan> quoted_spans(const std::vector<Token>& toks) {
  std::vector<QuoteSpan> out;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t curly = kNone, corner = kNone, white_corner = kNone, straight = kNone, single = kNone;
  const auto close = [&](std::size_t& open, std::size_t i) {
    if (open != kNone && i > open + 1) out.push_back({open + 1, i});
    open = kNone;
  };
  const auto text_like = [](const Token& t) {
    return t.kind == TokKind::Word || t.kind == TokKind::Num || t.kind == TokKind::Han;
  };
  for (std::size_t i = 0; i < toks.size(); ++i) {
    const Token& t = toks[i];
    if (t.norm == "“") {
      curly = i;
    } else if (t.norm == "”") {
      close(curly, i);
    } else if (t.norm == "「") {
      corner = i;
    } else if (t.norm == "」") {
      close(corner, i);
    } else if (t.norm == "『") {
      white_corner = i;
    } else if (t.norm == "』") {
      close(white_corner, i);
    } else if (t.kind == TokKind::Punct && t.norm == "\"") {
      if (straight == kNone) {
        straight = i;
      } else {
        close(straight, i);
      }
    } else if (t.kind == TokKind::Punct && t.norm == "'") {
      const bool next_touches = i + 1 < toks.size() && !toks[i + 1].space_before && text_like(toks[i + 1]);
      const bool opens =
          (i == 0 || t.space_before || (toks[i - 1].kind == TokKind::Punct && toks[i - 1].norm != "'")) && next_touches;
      const bool closes = single != kNone && i > 0 && !t.space_before && text_like(toks[i - 1]) &&
                          (i + 1 == toks.size() || toks[i + 1].space_before || toks[i + 1].kind == TokKind::Punct);
      if (closes) {
        close(single, i);
      } else if (opens) {
        single = i;
      }
    }
  }
  return out;
}

// Words that say a title follows or went before: "listening to Manic Monday", "song of the day: Ruby Tuesday",
// "Sunday Bloody Sunday is my favourite song".
constexpr std::string_view kEnWorkBefore[] = {
    "watching", "watch",   "watched", "rewatching", "rewatch", "listening", "listen", "listened",   "reading",
    "read",     "song",    "songs",   "film",       "films",   "movie",     "movies", "album",      "book",
    "novel",    "episode", "series",  "track",      "called",  "titled",    "named",  "sing",       "sang",
    "singing",  "heard",   "binge",   "binged",     "binging", "streaming", "tune",   "soundtrack", "playlist",
    "play",     "plays",   "played",  "playing",    "finished"};
// Small words that may stand inside a title in lower case ("Tuesdays with Morrie", "Saturday in the Park").
bool title_small_word(const Token& t) {
  return word_in(t, {"of", "the", "a", "an", "and", "with", "in", "for", "to", "s"});
}

// An English quote that is a name: a few words, each capitalised but for small words inside, no number
// and no punctuation but an apostrophe or a dash ("the 'Friday Night' show", "\"Tomorrow Never Dies\"").
// Quoted speech ("she said \"see you at 7\"") is none.
bool quoted_name_en(const std::vector<Token>& toks, const QuoteSpan& s) {
  if (s.e - s.b > 6) return false;
  // One word in quotes is as often a day quoted ("he said \"Friday\""): a name only after an article or a word of
  // a work ("the \"Friday\" episode", "watching \"Friday\"").
  const bool cued = s.b >= 2 && (word_in(toks[s.b - 2], {"the", "a", "called", "named", "titled", "see", "seen"}) ||
                                 (toks[s.b - 2].kind == TokKind::Word && in(kEnWorkBefore, toks[s.b - 2].norm)));
  if (s.e - s.b == 1 && !cued) return false;
  bool lower_only = true;
  for (std::size_t k = s.b; k < s.e; ++k) {
    if (toks[k].kind == TokKind::Word && toks[k].upper) lower_only = false;
  }
  // Written without capitals, a quote so cued is a name all the same ("did you see \"tomorrow never dies\"").
  bool capital = lower_only && cued;
  for (std::size_t k = s.b; k < s.e; ++k) {
    const Token& t = toks[k];
    if (t.kind == TokKind::Word) {
      if (t.upper) {
        capital = true;
      } else if (!lower_only && (k == s.b || !title_small_word(t))) {
        return false;
      }
    } else if (!(t.kind == TokKind::Punct && (t.norm == "'" || t.norm == "-" || t.norm == "&"))) {
      return false;
    }
  }
  return capital;
}

// Characters that make a Chinese quote a sentence said rather than a name (“明天见”, 「周五去吃饭」).
bool zh_speech_char(const Token& t) {
  return han_in(
      t, {"见", "去", "来", "吃", "我", "你", "他", "她", "们", "要", "想", "在", "是", "会", "有", "了", "呢", "吗",
          "啊", "开", "到", "回", "走", "做", "说", "等", "再", "就", "不", "没", "别", "能", "可", "以", "给", "把",
          "约", "碰", "聚", "見", "來", "們", "會", "說", "沒", "別", "給", "約", "開", "嗎", "還", "还", "過", "过"});
}

// A Chinese quote that is a name: a few characters, no digits and no word of a sentence, and longer than the
// time words in it (「周末咖啡」, “星期五餐厅”).
bool quoted_name_zh(const std::vector<Token>& toks, const std::vector<Item>& items,
                    const std::vector<std::uint32_t>& kept, const QuoteSpan& s) {
  if (s.e - s.b > 10) return false;
  // A title, whatever its words: a song, film, book or show named right after the quote (“明天见”这首歌,
  // “星期天”这部电影) or right before it (电影“明天见”).
  std::string after, before;
  for (std::size_t k = s.e + 1; k < toks.size() && k < s.e + 4; ++k) after += toks[k].norm;
  for (std::size_t k = s.b >= 4 ? s.b - 4 : 0; k + 1 < s.b; ++k) before += toks[k].norm;
  for (std::string_view w : {"这首", "這首", "那首", "呢首", "这部", "這部", "那部", "呢部", "这本", "這本", "呢本",
                             "这集", "這集", "歌", "电影", "電影", "节目", "節目"}) {
    if (after.starts_with(w)) return true;
  }
  for (std::string_view w : {"歌", "歌曲", "电影", "電影", "节目", "節目", "书", "書", "专辑", "專輯"}) {
    if (before.ends_with(w)) return true;
  }
  bool han = false;
  for (std::size_t k = s.b; k < s.e; ++k) {
    const Token& t = toks[k];
    if (t.kind == TokKind::Num || zh_speech_char(t)) return false;
    if (t.kind == TokKind::Han) han = true;
  }
  if (!han) return false;
  std::size_t covered = 0;
  for (std::uint32_t idx : kept) {
    const Item& item = items[idx];
    if (item.tb < s.b || item.te > s.e) continue;
    if (!item.value.span && item.value.single.clock) return false;
    covered += item.te - item.tb;
  }
  return covered < s.e - s.b;
}

// ---- Titles of works -------------------------------------------------------------------------------

// "on tv", "on Netflix", "on Mubi now", "on again", "on repeat": where or how a work is shown or played, after "on"
// at `k`: a channel or a service, or, when `any_service`, a capitalised word no rule reads that names one ("Friday
// Planning on Teams" is a meeting).
bool shown_on_en(const std::vector<Token>& toks, std::size_t k, bool any_service) {
  if (k + 1 >= toks.size() || !word_in(toks[k], {"on"})) return false;
  const Token& t = toks[k + 1];
  return word_in(t, {"tv", "telly", "netflix", "bbc", "itv", "channel", "prime", "hulu", "disney", "hbo", "youtube",
                     "sky", "spotify", "radio", "again", "repeat", "iplayer", "itvx", "max", "peacock"}) ||
         (any_service && nm_cap_word(t) && unknown_word(t) && t.norm.size() > 1);
}

constexpr std::string_view kEnWorkAfter[] = {"song",    "film",   "movie",  "album", "book",       "novel",
                                             "episode", "series", "track",  "tune",  "soundtrack", "lyrics",
                                             "trailer", "sequel", "remake", "cover", "radio"};
// Words that may stand between such a word and the title: "listening to", "song of the day:".
bool work_lead_word(const Token& t) {
  return word_in(t, {"to", "the", "of", "day", "is", "was", "a", "called", "named", "titled", "by"}) ||
         punct_is(t, ":-\"'");
}

// "listening to Manic Monday", "watching The Day After Tomorrow": the item lies in a run of capitalised words
// (two at least, small words allowed inside) that a word of a film, song or book stands before or after,
// with no clock right after the run ("watching Monday Night Football at 8" still names the evening).
bool work_title_en(const std::vector<Token>& toks, const Item& item, Clause* run = nullptr) {
  if (!nm_cap_word(toks[item.tb])) {
    // "i love the song tuesday by burak yeter": in lower case, a lone day word right after a word of a work
    // and then its maker ("book friday by 5pm", "film friday by myself" keep their day).
    const std::size_t e = item.te;
    if (run != nullptr || item.value.span || item.value.single.clock || item.te - item.tb != 1 || item.tb == 0 ||
        e + 1 >= toks.size() || !word_in(toks[e], {"by"}) || toks[e + 1].kind != TokKind::Word) {
      return false;
    }
    return word_in(toks[item.tb - 1], {"song", "track", "album", "film", "movie", "book", "novel", "tune", "single"}) &&
           unknown_word(toks[e + 1]) &&
           !word_in(toks[e + 1], {"myself", "yourself", "himself", "herself", "ourselves", "themselves", "me", "us"});
  }
  const auto cue_before = [&](std::size_t k) {
    return in(kEnWorkBefore, toks[k].norm) && toks[k].kind == TokKind::Word;
  };
  std::size_t b = item.tb;
  while (b > 0 && item.tb - b <= kTitleRunReach && !cue_before(b - 1) &&
         (nm_cap_word(toks[b - 1]) ||
          (title_small_word(toks[b - 1]) && b >= 2 && nm_cap_word(toks[b - 2]) && !cue_before(b - 2)))) {
    --b;
  }
  std::size_t e = item.tb;
  while (e < toks.size() && e - b <= kTitleRunReach &&
         (nm_cap_word(toks[e]) ||
          (e >= item.te && title_small_word(toks[e]) && e + 1 < toks.size() && nm_cap_word(toks[e + 1])) ||
          (e < item.te && toks[e].kind == TokKind::Word))) {
    ++e;
  }
  // A run longer than any title is text written in capitals.
  if (e < item.te || e - b > kTitleRunReach) return false;
  if (run != nullptr) *run = {b, e};
  // A title is written in capitals throughout ("watching the Lakers Friday night" is a game on a night), and
  // not after a lower-case "the" ("watching the Lakers Friday").
  for (std::size_t k = item.tb; k < item.te; ++k) {
    if (toks[k].kind == TokKind::Word && !toks[k].upper) return false;
  }
  if (b > 0 && word_in(toks[b - 1], {"the"}) && !toks[b - 1].upper) return false;
  // "watch TV Friday": a channel or service named before the day is no part of a title.
  int capitals = 0;
  for (std::size_t k = b; k < e; ++k) {
    capitals += nm_cap_word(toks[k]) && !word_in(toks[k], {"tv", "netflix", "youtube", "hulu", "spotify", "hbo",
                                                              "bbc", "cnn", "espn", "radio", "disney", "prime"})
                    ? 1
                    : 0;
  }
  if (e < toks.size() &&
      (toks[e].kind == TokKind::Num || punct_is(toks[e], "@") ||
       (word_in(toks[e], {"at", "on", "from"}) && e + 1 < toks.size() && toks[e + 1].kind == TokKind::Num))) {
    return false;
  }
  // One capitalised word is a title only when its maker follows, after a word of a work or first in the
  // message ("listening to December by Weezer", "Yesterday by the Beatles").
  if (capitals < 2) {
    std::size_t m = e + 1;
    if (m < toks.size() && word_in(toks[m], {"the"})) ++m;
    const bool maker = e < toks.size() && word_in(toks[e], {"by"}) && m < toks.size() &&
                       (nm_cap_word(toks[m]) ||
                        // "the song Friday by rebecca black": a maker in lower case, the work named right before.
                        (b >= 1 && toks[m].kind == TokKind::Word && unknown_word(toks[m]) && cue_before(b - 1)));
    if (!maker) return false;
    if (b == 0 || sentence_mark(toks[b - 1])) return true;
    const std::size_t lead = b >= 2 && word_in(toks[b - 1], {"to"}) ? b - 2 : b - 1;
    return cue_before(lead);
  }
  // A name and then the day ("Manic Monday") is a title only after a word of a song: "watching Arsenal
  // Saturday" is a game on that day.
  const bool name_then_day = capitals == 2 && item.te == e && b < item.tb;
  for (std::size_t k = b, steps = 0; k-- > 0 && steps < 5; ++steps) {
    if (cue_before(k)) {
      return !name_then_day || word_in(toks[k], {"listening", "listen", "listened", "song", "songs", "album",
                                                    "track", "tune", "sing", "sang", "singing", "heard", "playlist"});
    }
    if (sentence_mark(toks[k]) || !work_lead_word(toks[k])) break;
  }
  // "Friday I watch a movie", "Saturday we read a book": a pronoun after the day is the subject of what is
  // done that day, not a word of a title named by the work after it.
  for (std::size_t k = b; k < e; ++k) {
    if (word_in(toks[k], {"i", "we", "you", "they", "he", "she"})) return false;
  }
  for (std::size_t k = e; k < toks.size() && k < e + 6; ++k) {
    if (toks[k].kind == TokKind::Word && in(kEnWorkAfter, toks[k].norm)) return true;
    if (sentence_mark(toks[k])) break;
  }
  return false;
}

// "Friday I'm in Love is such a good song", "Manic Monday is my go-to karaoke song", "Saturday Night Fever was
// my favourite film": a title that opens its sentence, written in capitals but for small words and the letters
// after an apostrophe, which the words after "is" or "was" call a song, a film or a book. Only the title is
// put aside: a time said in another clause still answers.
bool title_called_a_work_en(const std::vector<Token>& toks, const Item& item) {
  if (item.value.span || item.value.single.clock || !nm_cap_word(toks[item.tb])) return false;
  std::size_t b = item.tb;
  while (b > 0 && item.tb - b <= kTitleRunReach && !sentence_mark(toks[b - 1]) && !punct_is(toks[b - 1], ",:")) --b;
  // The title opens its clause: an item this far into a clause is in none.
  if (item.tb - b > kTitleRunReach) return false;
  // At most two words in lower case lead to the title ("honestly", "ngl"); the title runs from there to the
  // copula.
  std::size_t start = b;
  while (start < item.tb && start < b + 2 && toks[start].kind == TokKind::Word && !toks[start].upper) ++start;
  if (!nm_cap_word(toks[start])) return false;
  std::size_t k = start;
  int capitals = 0;
  for (; k < toks.size() && k < start + 8; ++k) {
    const Token& t = toks[k];
    if (word_in(t, {"is", "was", "came", "comes", "just"}) && !t.upper && k >= item.te) break;
    if (t.kind == TokKind::Word) {
      const bool after_apostrophe = k > 0 && punct_is(toks[k - 1], "'") && !t.space_before;
      if (t.upper) {
        if (k < item.tb || k >= item.te) ++capitals;
      } else if (!after_apostrophe && !title_small_word(t)) {
        return false;
      }
    } else if (!(punct_is(t, "'-&") && !t.space_before)) {
      return false;
    }
  }
  if (k + 1 >= toks.size()) return false;
  // "The Day After Tomorrow is on tv tonight", "Before Sunrise is streaming now": a work shown or played, its
  // title told by the capitals of words that are written small in a sentence.
  int title_capitals = capitals;
  for (std::size_t j = item.tb + 1; j < item.te; ++j) {
    if (toks[j].upper && word_in(toks[j], {"day", "after", "tomorrow", "night", "morning", "evening", "before", "next",
                                           "last", "today", "tonight", "yesterday", "week", "weekend", "noon",
                                           "midnight", "sunrise", "sunset", "dawn", "dusk"})) {
      ++title_capitals;
    }
  }
  const bool told_gone = word_in(toks[item.tb], {"last", "yesterday"});
  // "Sunday Bloody Sunday came on shuffle", "Last Christmas just came on in Tesco": a song or a show that came on.
  const std::size_t came = word_in(toks[k], {"just"}) ? k + 1 : k;
  if (came + 1 < toks.size() && word_in(toks[came], {"came", "comes"}) && word_in(toks[came + 1], {"on"}) &&
      (title_capitals > 0 || told_gone)) {
    return true;
  }
  if (!word_in(toks[k], {"is", "was"})) return false;
  // "Last Christmas is on again", "Yesterday is playing": a time gone by that "is" shown now is a work's name.
  const bool past_now = told_gone && word_in(toks[k], {"is"});
  if ((title_capitals > 0 || past_now) &&
      (word_in(toks[k + 1], {"streaming", "showing", "airing", "playing"}) || shown_on_en(toks, k + 1, true))) {
    return true;
  }
  if (capitals == 0) return false;
  // The words after the copula call the title a work before the clause ends: "is my go-to karaoke song", "was
  // such a good film"; "Friday Tom is bringing the film" tells what Tom does that day.
  if (!word_in(toks[k + 1], {"a", "an", "the", "my", "our", "his", "her", "their", "such", "one", "still", "easily",
                             "honestly", "literally", "lowkey", "probably", "definitely"})) {
    return false;
  }
  for (std::size_t j = k + 1; j < toks.size() && j <= k + 7; ++j) {
    if (sentence_mark(toks[j]) || punct_is(toks[j], ",")) break;
    if (toks[j].kind == TokKind::Word && (in(kEnWorkAfter, toks[j].norm) || word_in(toks[j], {"show", "anthem"}))) {
      return true;
    }
  }
  return false;
}

// Where the title that opens with the date item ends, before the 这, 那 or 呢 of the work named after it: right
// after the item, or, when the item opens its clause, after a few more characters of the title ("明天你好这首歌",
// "周末愉快这部电影") that hold no numeral and no one who does something with the work ("明天我听这首歌",
// "明天去看这部电影").
std::size_t title_end_zh(const std::vector<Token>& toks, const Item& item) {
  const std::size_t e = item.te;
  if (e < toks.size() && han_in(toks[e], {"这", "這", "那", "呢"})) return e;
  if (item.tb > 0 && toks[item.tb - 1].kind != TokKind::Punct) return e;
  std::size_t k = e;
  while (k < toks.size() && k < e + 4 && toks[k].kind == TokKind::Han && toks[k].zh < 0 &&
         !han_in(toks[k], {"这", "這", "那", "呢", "我", "他", "她", "们", "們", "咱", "听", "聽", "看", "读", "讀",
                           "唱", "放", "买", "買", "推", "荐", "薦", "学", "學", "去", "来", "來", "要", "会", "會",
                           "在", "再", "和", "跟", "的", "嘅", "点", "點", "时", "時", "分", "播", "追", "刷", "下",
                           "上", "把", "给", "給", "找", "还", "還", "借", "交", "带", "帶", "拿", "送", "发", "發"})) {
    ++k;
  }
  if (k == e || k >= toks.size() || !han_in(toks[k], {"这", "這", "那", "呢"})) return e;
  return k;
}

// "星期天这首歌很好听", "我在看星期五那部电影", "一首叫星期天的歌": a weekday that a song, film or book is named by:
// the work right after it, then the end of the clause or what is thought of the work ("很好听", "不错", "是谁唱的");
// or "叫…的歌" around it. "周五这本书要还" tells what is due on Friday.
bool title_called_a_work_zh(const std::vector<Token>& toks, const Item& item) {
  if (!days_only(item.value) || item.te + 1 >= toks.size()) return false;
  if (!han_in(toks[item.tb], {"星", "周", "礼"})) {
    // "后天这首歌太催泪了", "明天那部电影好看吗", "聽日呢首歌好好聽": any other word of a date right before a work
    // that is thought well or ill of; "明天这部电影是几点的" asks of a plan, "今晚这首歌" is a part of a day.
    for (std::size_t k = item.tb; k < item.te; ++k) {
      if (han_in(toks[k], {"晚", "早", "午", "夜", "朝", "昼"})) return false;
    }
    const std::size_t e = title_end_zh(toks, item);
    if (e + 2 >= toks.size() || !han_in(toks[e], {"这", "這", "那", "呢"}) ||
        !han_in(toks[e + 1], {"首", "部", "本", "张", "張", "集"})) {
      return false;
    }
    std::size_t j = e + 2;
    while (j < toks.size() && j < e + 4 && han_in(toks[j], {"歌", "曲", "电", "電", "影", "片", "书", "書", "剧", "劇"})) {
      ++j;
    }
    if (j == e + 2) return false;
    // "今天以后这首歌", "昨天这首歌。": a song named and nothing more said is the song's name; a day cannot be "this
    // song".
    if (j >= toks.size() || toks[j].kind == TokKind::Punct || is_noise_token(toks[j])) {
      return han_in(toks[e + 1], {"首"});
    }
    // A question of it is as often of the work seen or heard that day ("明天那部电影好看吗").
    for (std::size_t q = j; q < toks.size() && q < j + 8; ++q) {
      if (han_in(toks[q], {"吗", "嗎", "咩", "么", "麼"}) || punct_is(toks[q], "?") || toks[q].norm == "？") {
        return false;
      }
      if (sentence_mark(toks[q])) break;
    }
    if (han_in(toks[j], {"不"})) return j + 1 < toks.size() && han_in(toks[j + 1], {"错", "錯"});
    return han_in(toks[j], {"很", "真", "太", "超", "挺", "蛮", "好"});
  }
  const std::size_t e = item.te;
  if (const std::size_t t = title_end_zh(toks, item);
      t + 1 < toks.size() && han_in(toks[t], {"这", "那", "呢"}) &&
      han_in(toks[t + 1], {"首", "部", "本", "张", "集", "篇", "出", "套"})) {
    std::size_t j = t + 2;
    while (j < toks.size() && j < t + 4 &&
           han_in(toks[j], {"歌", "曲", "电", "影", "片", "书", "专", "辑", "剧", "戏", "小", "说"})) {
      ++j;
    }
    if (j == t + 2) return false;
    if (j >= toks.size() || toks[j].kind == TokKind::Punct) return true;
    if (han_in(toks[j], {"不"})) return j + 1 < toks.size() && han_in(toks[j + 1], {"错"});
    return han_in(toks[j], {"很", "真", "太", "好", "超", "挺", "蛮", "是", "係", "的", "嘅", "谁", "叫", "听", "唱"});
  }
  if (item.tb == 0 || !han_in(toks[item.tb - 1], {"叫", "名"}) || !han_in(toks[e], {"的", "嘅"})) return false;
  return han_in(toks[e + 1], {"歌", "电", "书", "片", "剧", "专", "小", "曲", "节"});
}

// A word of an event held on a day, after the day's name ("Sunday Roast", "Monday Standup", "Friday Drinks").
bool day_event_word(const Token& t) {
  return word_in(t, {"roast",    "market",   "standup", "meeting", "brunch",    "drinks",    "service", "class",
                        "league",   "football", "game",    "match",   "quiz",      "karaoke",   "session", "practice",
                        "training", "run",      "ride",    "lunch",   "dinner",    "breakfast", "party",   "gig",
                        "show",     "special",  "sale",    "walk",    "yoga",      "meetup",    "huddle",  "sync",
                        "call",     "review",   "retro",   "shift",   "rehearsal", "lesson",    "mass",    "school",
                        "shopping", "funday",   "night",   "morning", "afternoon", "evening",   "club",    "fun",
                        "vibes",    "workout",  "hike",    "date",    "catchup",   "sesh",      "supper",  "bbq"});
}

// Words that tell an opinion of a work after "is" or "was": "is underrated", "was so good", "is stuck in my
// head", "is a classic". An event is not told of this way ("Tomorrow Standup is cancelled").
bool opinion_after_copula(const std::vector<Token>& toks, std::size_t k) {
  if (k >= toks.size() || !word_in(toks[k], {"is", "was", "are", "were"})) return false;
  std::size_t j = k + 1;
  if (j < toks.size() && word_in(toks[j], {"still", "really", "honestly", "just", "lowkey", "literally"})) ++j;
  if (j >= toks.size()) return false;
  if (word_in(toks[j], {"so", "such", "soo", "sooo", "too", "pretty"})) return true;
  if (word_in(toks[j], {"a", "an"})) {
    return j + 1 < toks.size() &&
           word_in(toks[j + 1], {"classic", "masterpiece", "banger", "bop", "gem", "vibe", "great", "good",
                                    "certified", "cult", "movie", "film", "song", "book", "show", "series", "tune"});
  }
  if (word_in(toks[j], {"the", "my"})) {
    return j + 1 < toks.size() &&
           word_in(toks[j + 1], {"best", "worst", "greatest", "favourite", "favorite", "fav", "fave", "goat", "most"});
  }
  return word_in(
      toks[j],
      {"underrated", "overrated", "stuck",     "iconic",   "amazing",  "brilliant",        "awesome", "incredible",
       "great",      "good",      "fantastic", "terrible", "awful",    "hilarious",        "funny",   "beautiful",
       "perfect",    "legendary", "peak",      "goated",   "timeless", "underappreciated", "boring",  "better",
       "worse",      "fire",      "mid"});
}

// "Tomorrow Never Dies is underrated", "Friday Night Lights was so good", "Wednesday Addams is iconic": the
// item lies in a run of capitalised words, one of them a word no rule reads, that is the subject of an opinion,
// and no number is said in the message ("Friday Night Dinner is so good at 7pm" keeps its evening).
bool title_subject_en(const std::vector<Token>& toks, const Item& item, bool says_number) {
  if (item.value.span || item.value.single.clock) return false;
  for (std::size_t k = item.tb; k < item.te; ++k) {
    if (!nm_cap_word(toks[k])) return false;
  }
  std::size_t b = item.tb;
  while (b > 0 && item.tb - b <= kTitleRunReach &&
         (nm_cap_word(toks[b - 1]) || (title_small_word(toks[b - 1]) && b >= 2 && nm_cap_word(toks[b - 2])))) {
    --b;
  }
  std::size_t e = item.te;
  while (e < toks.size() && e - b <= kTitleRunReach &&
         (nm_cap_word(toks[e]) || (title_small_word(toks[e]) && e + 1 < toks.size() && nm_cap_word(toks[e + 1])))) {
    ++e;
  }
  // A run longer than any title is text written in capitals.
  if (e - b > kTitleRunReach) return false;
  bool name_word = false;
  for (std::size_t k = b; k < e; ++k) {
    if (k >= item.tb && k < item.te) continue;
    name_word = name_word || (nm_cap_word(toks[k]) && unknown_word(toks[k]) && toks[k].norm.size() > 1);
  }
  // "Last Christmas is stuck in my head": a song, whatever its words.
  const bool stuck =
      e + 1 < toks.size() && word_in(toks[e], {"is", "was"}) && word_in(toks[e + 1], {"stuck"}) && e - b >= 2;
  // "Tomorrow Never Dies is on tonight", "Friday Night Football is on later": the title is on when the words
  // after it say; said alone ("Monday Night Football is on") it is on its own day.
  // "Tomorrow Never Dies on tv", "Before Sunrise is on Netflix": where it is shown.
  const bool on_when = (e + 2 < toks.size() && word_in(toks[e], {"is", "s"}) &&
                        word_in(toks[e + 1], {"on", "showing"}) &&
                        word_in(toks[e + 2], {"tonight", "today", "tomorrow", "tmrw", "tmr"})) ||
                       shown_on_en(toks, e, false) ||
                       (e < toks.size() && word_in(toks[e], {"is", "s"}) && shown_on_en(toks, e + 1, false));
  if (!(name_word && (opinion_after_copula(toks, e) || on_when)) && !stuck) return false;
  // A day word and one word after it is as often the day's event as a name ("Sunday Roast was amazing",
  // "Monday Standup was so boring" tell of last Sunday and Monday): a name only when the word names no event.
  return !says_number && !(b == item.tb && e == item.te + 1 && day_event_word(toks[item.te]));
}

// "dressed up as Wednesday Addams", "I love Wednesday Addams": a weekday said as a first name, before a
// capitalised surname no rule reads, after "as" or a word of liking, with no number said in the message.
// "see you Wednesday Tom" names the day to Tom.
bool weekday_as_first_name_en(const std::vector<Token>& toks, const Item& item, bool says_number) {
  if (item.value.span || item.value.single.clock || item.te - item.tb != 1 || item.tb == 0) return false;
  const Token& wd = toks[item.tb];
  if (!nm_cap_word(wd) || item.te >= toks.size() || !in(kEnWeekdayName, wd.norm)) return false;
  const Token& surname = toks[item.te];
  if (!nm_cap_word(surname) || !unknown_word(surname) || surname.norm.size() < 2 || day_event_word(surname)) return false;
  return !says_number && word_in(toks[item.tb - 1], {"as", "love", "loved", "loves", "adore", "adored", "cosplaying",
                                                     "cosplay", "playing", "played", "plays"});
}

// "watching Halloween tonight", "rewatching Christmas on Friday": a holiday named right after a word of
// watching is the film, and the day word said after it is when.
bool holiday_film_before_day_en(const std::vector<Token>& toks, const std::vector<Item>& items,
                                const std::vector<std::uint32_t>& kept, const std::vector<std::uint8_t>& dropped,
                                std::size_t k) {
  const Item& item = items[kept[k]];
  if (item.value.span || item.value.single.clock || !item.value.single.date || item.value.single.date->holiday < 0 ||
      item.tb == 0 || !nm_cap_word(toks[item.tb]) ||
      !word_in(toks[item.tb - 1], {"watching", "watch", "watched", "rewatching", "rewatch", "streaming"})) {
    return false;
  }
  for (std::size_t j = k + 1; j < kept.size(); ++j) {
    const Item& next = items[kept[j]];
    if (next.dead || dropped[j]) continue;
    if (next.tb < item.te) return false;
    // The rest of the title ("watching Christmas Vacation tomorrow"), then a word that leads to the day.
    std::size_t i = item.te;
    while (i < next.tb && nm_cap_word(toks[i])) ++i;
    if (i < next.tb && word_in(toks[i], {"on", "again", "later"})) ++i;
    return i == next.tb && !next.value.span && next.value.single.date && next.value.single.date->holiday < 0;
  }
  return false;
}

// ---- Places and dishes named after a weekday ------------------------------------------------------

constexpr std::string_view kEnNamedPlace[] = {
    "burger", "burgers",  "club",    "bar",    "pub",     "cafe",    "lounge",  "grill",    "diner", "kitchen",
    "bistro", "tavern",   "inn",     "hotel",  "theatre", "theater", "platter", "sandwich", "combo", "bowl",
    "shake",  "cocktail", "brewery", "bakery", "tacos",   "taco",    "wings",   "pizza",    "curry", "sushi"};

// Places only, not dishes: "coffee at Sunday Cafe", "Friday's Kitchen"; "moved to Friday Pizza Night" is a night.
constexpr std::string_view kEnNamedVenue[] = {"club",   "bar",    "pub", "cafe",  "lounge",  "grill",
                                              "diner",  "kitchen", "bistro", "tavern", "inn",   "hotel",
                                              "theatre", "theater", "brewery", "bakery"};

// Places and dishes whose name holds a weekday when written in lower case too ("the monday burger", "the
// sunday roast"): the list above but for foods that are as often a meal on that day ("the friday pizza night").
constexpr std::string_view kEnNamedPlaceAnyCase[] = {
    "burger", "burgers", "club",   "bar",     "pub",   "cafe",   "lounge",  "grill",   "diner",    "bistro", "tavern",
    "inn",    "hotel",   "bakery", "brewery", "roast", "roasts", "carvery", "platter", "sandwich", "combo"};

// "Tuesday Tacos": a capitalised weekday first in the message that begins the name of a dish or a place (after
// "the" or "at", "the Monday Burger" and "coffee at Sunday Cafe" are masked as names before any rule runs). In any
// case: a weekday after "the" before the word of a place or a dish ("the monday burger at the diner", "the Sunday
// roast here is great"), and the Sunday roast by its own name ("sunday roast at the pub?"), when no number is said
// in the sentence: "the sunday roast at 1pm" is that Sunday's meal.
bool weekday_named_thing_en(const std::vector<Token>& toks, const Item& item) {
  if (item.value.span || item.value.single.clock || item.te - item.tb != 1) return false;
  const Token& wd = toks[item.tb];
  if (!in(kEnWeekdayName, wd.norm) || item.te >= toks.size()) return false;
  const Token& thing = toks[item.te];
  const bool opens_sentence = item.tb == 0 || sentence_mark(toks[item.tb - 1]);
  if (nm_cap_word(wd) && nm_cap_word(thing) && in(kEnNamedPlace, thing.norm) && opens_sentence) {
    // First in the message without "the", the day may still be when: "Friday Pizza at 7pm" is on Friday.
    for (std::size_t k = item.te + 1; k < toks.size() && !sentence_mark(toks[k]); ++k) {
      if (toks[k].kind == TokKind::Num || punct_is(toks[k], "@") || word_in(toks[k], {"at", "noon", "tonight"})) {
        return false;
      }
    }
    return true;
  }
  // "sunday league result 12/4": a league named by the day its games are played, whatever number follows.
  if (word_in(thing, {"league", "leagues"}) &&
      !(item.tb > 0 && word_in(toks[item.tb - 1], {"on", "this", "next", "coming", "last", "every", "by", "until",
                                                   "till", "for", "from", "since"}))) {
    return true;
  }
  if (thing.kind != TokKind::Word || !in(kEnNamedPlaceAnyCase, thing.norm)) return false;
  const bool after_the = item.tb > 0 && word_in(toks[item.tb - 1], {"the"});
  const bool roast = wd.norm == "sunday" && word_in(thing, {"roast", "roasts", "carvery"}) &&
                     !(item.tb > 0 && word_in(toks[item.tb - 1], {"on", "this", "next", "coming", "last", "every", "by",
                                                                  "until", "till", "for", "from", "since"}));
  if (!after_the && !roast) return false;
  // "Sunday roast was amazing": the roast told as over was that Sunday's meal.
  if (!after_the && item.te + 1 < toks.size() && word_in(toks[item.te + 1], {"was", "were"})) return false;
  // The sentence, read up to kNamedThingReach tokens each way: a run-on text costs each item that much at most.
  constexpr std::size_t kNamedThingReach = 64;
  std::size_t b = item.tb;
  while (b > 0 && item.tb - b < kNamedThingReach && !sentence_mark(toks[b - 1])) --b;
  for (std::size_t k = b; k < toks.size() && k < item.te + kNamedThingReach && !sentence_mark(toks[k]); ++k) {
    if (toks[k].kind == TokKind::Num || punct_is(toks[k], "@") || word_in(toks[k], {"noon", "midnight"})) return false;
  }
  return true;
}

// "Monday & Co has the best bagels", "Friday and Sons", "tuesday & friends": a firm named after a weekday, in any
// case.
bool weekday_names_a_firm_en(const std::vector<Token>& toks, const Item& item) {
  if (item.value.span || item.value.single.clock || item.te - item.tb != 1 || item.te + 1 >= toks.size()) return false;
  if (!in(kEnWeekdayName, toks[item.tb].norm)) return false;
  const Token& join = toks[item.te];
  if (!punct_is(join, "&") && !(word_in(join, {"and"}) && nm_cap_word(toks[item.te + 1]))) return false;
  return word_in(toks[item.te + 1], {"co", "company", "sons", "son", "daughters", "daughter", "friends", "partners",
                                     "family", "brothers", "bros", "sisters", "associates"});
}

// "the 4:50 from Paddington is a great read", "watching the 4:50 at 8", "the 3:10 to Yuma was a classic": a title
// that holds a clock: "the" and the clock right after a verb of reading or watching, or a clock after "the" (with
// the place it runs from or to) that the words after "is" or "was" call a book, a film or a song. "catching the
// 4:50 from Paddington" is a train at that time.
bool clock_titles_a_work_en(const std::vector<Token>& toks, const Item& item) {
  const Value& v = item.value;
  if (v.span || v.single.date || !v.single.clock || v.single.pod >= 0) return false;
  // "the" before the clock, or read with it.
  std::size_t the = toks.size();
  if (word_in(toks[item.tb], {"the"})) {
    the = item.tb;
  } else if (item.tb > 0 && word_in(toks[item.tb - 1], {"the"})) {
    the = item.tb - 1;
  }
  // "3:10 to Yuma is a proper western": a clock that opens its clause before the place it runs to or from.
  const bool opens_with_place = the == toks.size() && opens_clause(toks, item.tb) && item.te + 1 < toks.size() &&
                                word_in(toks[item.te], {"from", "to"}) && toks[item.te + 1].kind == TokKind::Word;
  if (the == toks.size() && !opens_with_place) return false;
  if (opens_with_place) the = item.tb;
  for (std::size_t k = the + 1; k < item.te; ++k) {
    if (toks[k].kind == TokKind::Word) return false;  // "the 4:50 train", read as said
  }
  if (the > 0 && word_in(toks[the - 1], {"read", "reading", "reread", "rereading", "watch", "watching", "watched",
                                           "rewatch", "rewatching", "finished", "finishing", "adapted"})) {
    return true;
  }
  // The place the title names ("from Paddington", "to Yuma"), then "is" or "was".
  std::size_t k = item.te;
  if (k + 1 < toks.size() && word_in(toks[k], {"from", "to"}) && toks[k + 1].kind == TokKind::Word) {
    k += 2;
    while (k < toks.size() && k < item.te + 5 && nm_cap_word(toks[k])) ++k;
  }
  // "(the 2007 one)": a word put in brackets after the title.
  if (k < toks.size() && punct_is(toks[k], "(")) {
    std::size_t close = k + 1;
    while (close < toks.size() && close < k + 8 && !punct_is(toks[close], ")")) ++close;
    if (close < toks.size() && punct_is(toks[close], ")")) k = close + 1;
  }
  if (k + 1 >= toks.size() || !word_in(toks[k], {"is", "was"})) return false;
  for (std::size_t j = k + 1; j < toks.size() && j <= k + 6; ++j) {
    if (sentence_mark(toks[j]) || punct_is(toks[j], ",")) break;
    if (word_in(toks[j], {"read", "book", "novel", "film", "movie", "story", "mystery", "classic", "thriller",
                          "western", "song", "album", "show", "series", "whodunnit", "whodunit", "page"})) {
      return true;
    }
  }
  return false;
}

// "28 Days Later on friday at mine?": a count of days whose words after the number are capitals in lower-case
// text, a title; "see you 3 days later" and a message in capitals throughout ("3 DAYS LATER WE LEFT") keep theirs.
bool counted_title_en(const std::vector<Token>& toks, const Item& item) {
  if (toks[item.tb].kind != TokKind::Num) return false;
  int capitals = 0;
  for (std::size_t k = item.tb + 1; k < item.te; ++k) {
    if (toks[k].kind != TokKind::Word) continue;
    if (!toks[k].upper) return false;
    ++capitals;
  }
  if (capitals < 2) return false;
  const bool small_before = opens_clause(toks, item.tb) || !toks[item.tb - 1].upper;
  return small_before && item.te < toks.size() && toks[item.te].kind == TokKind::Word && !toks[item.te].upper;
}

// "march winds and april showers", "april showers bring may flowers", "june gloom": a month named as the weather it
// is known for, in a saying, no time.
bool month_in_saying_en(const std::vector<Token>& toks, const Item& item) {
  static constexpr std::string_view kMonthNames[] = {"january", "february", "march",     "april",   "may",      "june",
                                                     "july",    "august",   "september", "october", "november",
                                                     "december"};
  const Value& v = item.value;
  if (v.span || v.single.clock || item.te - item.tb != 1 || item.te >= toks.size()) return false;
  if (!in(kMonthNames, toks[item.tb].norm)) return false;
  return word_in(toks[item.te], {"showers", "shower", "winds", "wind", "flowers", "rains", "gloom", "sunshine",
                                 "snows", "madness", "blues", "skies"});
}

// "on any given Sunday", "any Monday": any such day; "Black Monday", "Super Tuesday": a day of its own name
// that no rule reads.
bool weekday_not_one_day_en(const std::vector<Token>& toks, const Item& item) {
  if (item.value.span || item.value.single.clock || item.te - item.tb != 1 || item.tb == 0) return false;
  const Token& wd = toks[item.tb];
  if (!in(kEnWeekdayName, wd.norm)) return false;
  const Token& prev = toks[item.tb - 1];
  if (word_in(prev, {"any"}) ||
      (word_in(prev, {"given"}) && item.tb >= 2 && word_in(toks[item.tb - 2], {"any"}))) {
    return true;
  }
  return wd.upper && nm_cap_word(prev) &&
         word_in(prev, {"black", "cyber", "super", "ash", "maundy", "palm", "shrove"});
}

// ---- Weekday and month words said as other words ---------------------------------------------------

// "cheers mon", "thanks mon!", "hey mon": "mon" is the address "man" after a greeting or thanks, at the end of
// what is said; "cheers, mon works" goes on with a word and keeps its Monday.
bool weekday_as_address_en(const std::vector<Token>& toks, const Item& item) {
  if (item.value.span || item.value.single.clock || item.te - item.tb != 1 || item.tb == 0) return false;
  // Written "mon", whether or not it was read as the day's short name.
  const Token& t = toks[item.tb];
  if (t.norm != "mon" && !(t.norm == "monday" && t.end - t.begin == 3)) return false;
  if (!word_in(toks[item.tb - 1], {"cheers", "thanks", "thx", "ta", "hey", "hi", "yo", "respect", "nice"})) {
    return false;
  }
  // "hey mon what's up": a greeting that opens the message, and a question to the one greeted.
  if ((item.tb == 1 || sentence_mark(toks[item.tb - 2])) && word_in(toks[item.tb - 1], {"hey", "hi", "yo"}) &&
      item.te < toks.size() &&
      word_in(toks[item.te], {"what", "whats", "wassup", "sup", "how", "hows", "you", "u", "long"})) {
    return true;
  }
  return item.te >= toks.size() || (toks[item.te].kind == TokKind::Punct && !punct_is(toks[item.te], "-/"));
}

// "the Today show", "the Tonight Show", "the Sunday paper": a capitalised day word after "the" that names a
// programme or a paper.
bool day_word_names_a_show_en(const std::vector<Token>& toks, const Item& item) {
  if (item.value.span || item.value.single.clock || item.te - item.tb != 1 || item.tb == 0) return false;
  if (!nm_cap_word(toks[item.tb]) || !word_in(toks[item.tb - 1], {"the"}) || item.te >= toks.size()) return false;
  return word_in(toks[item.te], {"show", "programme", "program", "podcast", "paper", "papers", "newspaper", "times",
                                    "telegraph", "magazine"});
}

// "Fri-yay", "sat-nav", "sun-kissed", "Monday-itis": a weekday joined by a hyphen to a word that no rule reads
// is a word of its own; "Mon-Fri" or "Fri-Sat" joins two days.
bool weekday_in_hyphen_word_en(const std::vector<Token>& toks, const Item& item) {
  if (item.value.span || item.value.single.clock || item.te - item.tb != 1) return false;
  const Compiled& c = compiled();
  if (!in_list(c, c.lex_wday_any, toks[item.tb])) return false;
  auto joined = [&](std::size_t dash, std::size_t word) {
    return punct_is_dash(toks[dash]) && !toks[dash].space_before && !toks[word].space_before &&
           toks[word].kind == TokKind::Word && unknown_word(toks[word]);
  };
  if (item.te + 1 < toks.size() && joined(item.te, item.te + 1)) return true;
  return item.tb >= 2 && !toks[item.tb].space_before && joined(item.tb - 1, item.tb - 2);
}

// "her name is June", "a girl named April", "my dad's called August", "June is my sister's name": a month
// said as someone's name.
bool month_as_name_en(const std::vector<Token>& toks, const Item& item) {
  if (item.value.span || item.value.single.clock || item.te - item.tb != 1) return false;
  const Compiled& c = compiled();
  if (!nm_cap_word(toks[item.tb]) || !in_list(c, c.lex_month, toks[item.tb])) return false;
  const std::size_t b = item.tb;
  if (b >= 1 && word_in(toks[b - 1], {"named", "called", "nicknamed"})) return true;
  if (b >= 2 && word_in(toks[b - 2], {"name", "names"}) && word_in(toks[b - 1], {"is", "was", "s"})) return true;
  // "June is my sister's name".
  if (item.te < toks.size() && word_in(toks[item.te], {"is", "was"})) {
    for (std::size_t k = item.te + 1; k < toks.size() && k <= item.te + 6 && !sentence_mark(toks[k]); ++k) {
      if (word_in(toks[k], {"name"})) return true;
    }
  }
  return false;
}

// ---- "in a day" ------------------------------------------------------------------------------------

// "you can't learn it in a day", "Rome wasn't built in a day", "I read it in one day", "all in a day's
// work": how long something takes, not a day from now. "I'll be back in a day" keeps its day.
bool in_a_day_idiom(const std::vector<Token>& toks, const Item& item) {
  const std::size_t b = item.tb;
  const std::size_t e = item.te;
  if (e - b < 3 || e - b > 4 || toks[b].norm != "in" || toks[e - 1].norm != "day") return false;
  if (!word_in(toks[b + 1], {"a", "one", "single"}) || (e - b == 4 && toks[b + 2].norm != "single")) return false;
  // "a day's work"; "in a day's time" is a day from now.
  if (e + 1 < toks.size() && punct_is(toks[e], "'") && toks[e + 1].norm == "s") {
    return !(e + 2 < toks.size() && word_in(toks[e + 2], {"time"}));
  }
  // "in a day or two", "in a day or so": a guess at when, always ahead.
  if (e + 1 < toks.size() && toks[e].norm == "or" && word_in(toks[e + 1], {"two", "so", "2"})) return false;
  bool negation = false, duration = false, ahead = false;
  for (std::size_t k = b, steps = 0; k-- > 0 && steps < 14; ++steps) {
    const Token& t = toks[k];
    if (sentence_mark(t) || punct_is(t, ",")) break;
    if (word_in(t, {"not", "t", "never", "cannot", "no"})) negation = true;
    if (word_in(t, {"can",      "could",    "all",     "whole",    "entire", "much",    "many",   "everything",
                       "so",       "too",      "built",   "build",    "learn",  "learned", "learnt", "finished",
                       "finish",   "done",     "did",     "do",       "read",   "made",    "make",   "lost",
                       "lose",     "gained",   "gain",    "happened", "happen", "changed", "change", "completed",
                       "complete", "mastered", "master",  "walked",   "drove",  "ate",     "binged", "watched",
                       "wrote",    "written",  "covered", "achieved", "fixed"})) {
      duration = true;
    }
    // "can you finish it in a day": a request, by a day from now.
    if (word_in(t, {"can", "could"}) && k + 1 < toks.size() &&
        word_in(toks[k + 1], {"you", "u", "we", "they", "he", "she"})) {
      ahead = true;
    }
    if (word_in(t, {"will", "ll", "gonna", "back", "see", "arrive", "arrives", "ship", "ships", "ready", "return",
                       "returns", "leave", "leaving", "be", "call", "text"})) {
      ahead = true;
    }
  }
  return negation || (duration && !ahead);
}

// ---- Chinese sayings -------------------------------------------------------------------------------

// Sayings with a day in them that name no day ("有朝一日": some day; "过一天算一天": living day by day).
constexpr std::string_view kZhSayings[] = {"有朝一日", "过一天算一天", "过一天是一天", "混一天是一天", "一天比一天",
                                           "终有一天", "一天天", "今日事今日毕", "今日事今日畢", "今天的事今天做",
                                           "十年如一日",
                                           // Cantonese: all day long.
                                           "一日到晚", "一日到黑",
                                           // Proverbs and lines of poems on time put off or gone by; written as
                                           // the tokens hold them (後, 來, 間 and the like folded).
                                           "明日复明日", "明日何其多", "明日愁来明日愁", "今朝有酒今朝醉",
                                           "一日之计在于晨", "一日之計在於晨", "一年之计在于春", "一年之計在於春",
                                           "一日不见", "一日不見", "如隔三秋", "一日三秋", "非一日之寒",
                                           "一寸光阴一寸金", "一寸光陰一寸金", "一日为师", "一日為師", "七月流火",
                                           "人间四月天", "十年磨一剑", "十年磨一劍",
                                           // A shop open every day of the year.
                                           "年中无休", "年中無休", "全年无休", "全年無休"};

bool inside_saying_zh(const std::vector<Token>& toks, const Item& item) {
  // The characters the sayings begin with, looked up once per place: most places begin none.
  static const std::unordered_set<std::string_view> kFirst = [] {
    std::unordered_set<std::string_view> first;
    for (std::string_view w : kZhSayings) {
      const auto lead = static_cast<unsigned char>(w[0]);
      first.insert(w.substr(0, lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1));
    }
    return first;
  }();
  for (std::size_t start = item.tb >= 6 ? item.tb - 6 : 0; start <= item.tb; ++start) {
    if (toks[start].kind != TokKind::Han || !kFirst.contains(std::string_view(toks[start].norm))) continue;
    for (std::string_view w : kZhSayings) {
      std::size_t k = start;
      std::string_view rest = w;
      while (!rest.empty() && k < toks.size() && toks[k].kind == TokKind::Han && rest.starts_with(toks[k].norm)) {
        rest.remove_prefix(toks[k].norm.size());
        ++k;
      }
      if (rest.empty() && k >= item.te) return true;
    }
  }
  return false;
}

// ---- Counts after "at" ------------------------------------------------------------------------------

// "we're at 3 wins", "my kid is at 2 naps a day", "at 6 years old", "I'm at 80 kg": a bare number after "at"
// that counts something named right after it; "at 3 tomorrow" or "at 6 for drinks" is a clock.
bool at_number_counts_en(const std::vector<Token>& toks, const Item& item) {
  if (item.value.span || !item.value.single.clock || item.te >= toks.size()) return false;
  // The item holds the number, with or without the "at" before it.
  const std::size_t num = item.te - 1;
  if (num == 0 || toks[num].kind != TokKind::Num || !word_in(toks[num - 1], {"at"}) ||
      (item.tb != num && item.tb != num - 1)) {
    return false;
  }
  const Token& unit = toks[item.te];
  if (word_in(unit, {"years", "year", "yrs", "yr"})) {
    return item.te + 1 < toks.size() && word_in(toks[item.te + 1], {"old"});
  }
  return word_in(
      unit, {"wins",   "losses",  "points",   "pts",      "goals",   "kg",          "kgs",       "kilos",    "lbs",
             "pounds", "percent", "naps",     "meals",    "bottles", "cups",        "miles",     "km",       "degrees",
             "reps",   "sets",    "games",    "stars",    "members", "subscribers", "followers", "likes",    "views",
             "steps",  "pages",   "chapters", "episodes", "levels",  "cigarettes",  "books",     "calories", "grand",
             "bucks",  "dollars", "quid",     "euros",    "stone",   "inches",      "cm"});
}

// "that's so last year", "so last season": out of fashion, said at the end.
bool so_last_year_idiom_en(const std::vector<Token>& toks, const Item& item) {
  if (item.value.single.clock || item.te - item.tb != 2 || item.tb == 0) return false;
  return word_in(toks[item.tb - 1], {"so"}) && word_in(toks[item.tb], {"last"}) &&
         word_in(toks[item.tb + 1], {"year", "season", "week", "month", "century", "decade"}) &&
         (item.te >= toks.size() || sentence_mark(toks[item.te]) || punct_is(toks[item.te], ","));
}

// "三点式泳衣": 三点式 (a bikini) is a kind of thing, not three o'clock; 三点式样 is the sample at three.
bool clock_style_zh(const std::vector<Token>& toks, const Item& item) {
  // A clock with a day or a part of the day before it is a time ("明天下午三点式样确认": the sample at three).
  return item.value.single.clock && item.te < toks.size() && item.te - item.tb <= 3 && han_in(toks[item.te], {"式"}) &&
         han_in(toks[item.te - 1], {"点", "點"}) &&
         !(item.te + 1 < toks.size() && han_in(toks[item.te + 1], {"样", "樣"}));
}

// ---- Ages and bands ---------------------------------------------------------------------------------

// "他今年25岁", "我今年都三十歲了", "你今年几岁": 今年 before an age tells how old someone is, not a time;
// "今年3月" or "今年25号" keep their year.
bool this_year_before_age_zh(const std::vector<Token>& toks, const Item& item) {
  if (item.value.span || item.value.single.clock || item.te - item.tb != 2) return false;
  if (!han_in(toks[item.tb], {"今"}) || !han_in(toks[item.tb + 1], {"年"})) return false;
  std::size_t k = item.te;
  while (k < toks.size() && k < item.te + 2 &&
         han_in(toks[k], {"都", "才", "已", "经", "經", "满", "滿", "就", "刚", "剛"})) {
    ++k;
  }
  const std::size_t digits = k;
  while (k < toks.size() && k < digits + 4 &&
         (toks[k].kind == TokKind::Num || toks[k].zh >= 0 || han_in(toks[k], {"几", "幾", "多", "少"}))) {
    ++k;
  }
  if (k == digits || k >= toks.size()) return false;
  // "你今年多大".
  if (k == digits + 1 && han_in(toks[digits], {"多"})) return han_in(toks[k], {"大"});
  if (han_in(toks[k], {"周", "週"}) && k + 1 < toks.size()) ++k;
  return han_in(toks[k], {"岁", "歲"});
}

// "星期五餐厅好吃吗", "去星期五餐厅": a weekday or 周末 right before 餐厅 names the restaurant, unless a meeting
// follows ("星期五餐厅见") or a question asks for it ("周五餐厅？"); before 咖啡 it names a café when its things are
// talked of; before another shop's word ("周一烘焙坊的面包不错", "去星期五酒吧") the shop when it ends the message or
// is talked of.
bool weekday_names_a_restaurant_zh(const std::vector<Token>& toks, const Item& item) {
  if (item.value.span || item.value.single.clock || item.te + 1 >= toks.size()) return false;
  bool weekday = false;
  for (std::size_t k = item.tb; k < item.te && !weekday; ++k) weekday = han_in(toks[k], {"星", "周", "礼"});
  if (!weekday) return false;
  const auto asked = [&](std::size_t k) { return k < toks.size() && (punct_is(toks[k], "?") || toks[k].norm == "？"); };
  if (han_in(toks[item.te], {"餐"}) && han_in(toks[item.te + 1], {"厅", "廳"})) {
    const std::size_t k = item.te + 2;
    if (k >= toks.size()) return han_in(toks[item.tb], {"星", "周", "礼"});
    return !asked(k) && !han_in(toks[k], {"见", "見", "集", "碰", "聚", "约", "約", "等", "吃"});
  }
  // Other shops follow the day word said bare (星期五, 周末): "下周五酒吧" is the bar next Friday. Their words are
  // folded to simplified characters.
  const std::size_t shop =
      han_in(toks[item.tb], {"星", "周", "礼"})
          ? han_words_len(toks, item.te, {"烘焙坊", "面包店", "面包坊", "酒吧", "酒馆", "咖啡馆", "咖啡店", "书店",
                                             "超市", "便利店", "面馆", "饭店", "小馆", "甜品店", "花店", "茶餐厅"})
          : 0;
  if (shop > 0) {
    const std::size_t k = item.te + shop;
    return k >= toks.size() || (toks[k].kind == TokKind::Punct && !asked(k)) ||
           han_in(toks[k], {"的", "嘅", "啲", "很", "真", "太", "最", "超", "挺", "蛮", "是", "係"}) ||
           // "星期五酒吧不错": what is thought of the shop; "星期五酒吧不去了" is a plan for that day.
           (han_in(toks[k], {"不"}) && k + 1 < toks.size() && han_in(toks[k + 1], {"错", "錯"}));
  }
  if (item.te + 2 >= toks.size()) return false;
  // "周末咖啡的拿铁不错", "週末咖啡啲蛋糕好食": a café whose things are talked of; "周末咖啡？" and "周末咖啡好吗"
  // ask for a coffee at the weekend.
  return han_in(toks[item.te], {"咖"}) && han_in(toks[item.te + 1], {"啡"}) &&
         han_in(toks[item.te + 2], {"的", "嘅", "啲"});
}

// "星期天乐队", "五月天樂團", "周末组合": a day word that begins the name of a band.
bool day_names_a_band_zh(const std::vector<Token>& toks, const Item& item) {
  if (item.value.single.clock || item.te + 1 >= toks.size()) return false;
  const Token& a = toks[item.te];
  const Token& b = toks[item.te + 1];
  if (!((han_in(a, {"乐", "樂"}) && han_in(b, {"队", "隊", "团", "團"})) ||
        (han_in(a, {"组", "組"}) && han_in(b, {"合"})))) {
    return false;
  }
  // What is said of the band names it ("星期天乐队很火", "星期天乐队的新歌", "星期天乐队明晚演出" with a day of its
  // own); a plan of the band on that day keeps it ("周五乐队练歌": the band practises on Friday).
  const std::size_t k = item.te + 2;
  return k >= toks.size() || toks[k].kind == TokKind::Punct ||
         han_in(toks[k], {"的", "嘅", "很", "好", "真", "太", "新", "火", "红", "紅", "是",
                          "係", "出", "最", "超", "明", "今", "后", "後", "听", "聽"});
}

// ---- Scores ----------------------------------------------------------------------------------------

// A clock written bare as two numbers and a colon ("14:21"), with nothing else in the item.
bool bare_colon_clock(const std::vector<Token>& toks, const Item& item) {
  return !item.value.span && item.value.single.clock && item.te - item.tb == 3 && toks[item.tb].kind == TokKind::Num &&
         punct_is(toks[item.tb + 1], ":") && toks[item.tb + 2].kind == TokKind::Num;
}

// "we lost 14:21 in the final", "final score 21:14", "14:21 loss": a score after a word of a result or
// before one; "we lost at 14:21" is a time.
bool score_en(const std::vector<Token>& toks, const Item& item) {
  if (!bare_colon_clock(toks, item)) return false;
  for (std::size_t k = item.tb, steps = 0; k-- > 0 && steps < 5; ++steps) {
    const Token& t = toks[k];
    if (word_in(t, {"lost",   "won",   "win",    "wins",      "lose",     "losing",   "winning",  "beat",
                       "beaten", "drew",  "draw",   "tied",      "ended",    "finished", "defeated", "trailed",
                       "led",    "score", "scored", "scoreline", "halftime", "fulltime", "ht",       "ft"})) {
      return true;
    }
    // "Cup final 14:30" is a kick-off; "final score 14:21" a score.
    // "lost the first set 19:21", "ended up 21:19": the game or part of it that was lost or won.
    if (!word_in(t, {"we",    "they",  "us",    "them",    "the",    "it",    "was",  "is",  "a",      "with",
                     "by",    "i",     "he",    "she",     "you",    "team",  "game", "match", "were", "final",
                     "first", "second", "third", "fourth", "fifth", "last",  "opening", "set", "round", "half",
                     "up",    "decider", "frame", "leg",   "him",    "her",   "our",  "their"})) {
      break;
    }
  }
  const std::size_t e = item.te;
  if (e < toks.size() &&
      word_in(toks[e], {"loss", "win", "victory", "defeat", "draw", "lead", "thrashing", "scoreline", "against", "gg"})) {
    return true;
  }
  std::size_t k = e;
  if (k < toks.size() && word_in(toks[k], {"in"})) {
    ++k;
    if (k < toks.size() && word_in(toks[k], {"the"})) ++k;
    // "in the third set", "in the first half".
    if (k < toks.size() && word_in(toks[k], {"first", "second", "third", "fourth", "fifth", "last", "opening"})) ++k;
    return k < toks.size() && word_in(toks[k], {"final", "finals", "semi", "semis", "semifinal", "game", "match",
                                                   "derby", "cup", "league", "playoff", "playoffs", "decider", "set",
                                                   "half", "round", "frame", "leg", "quarter", "period", "inning"});
  }
  return false;
}

// "比分是14:21", "我们14:21输了", "以2:1获胜", "21:19拿下第一局", "第一局21:19": a score.
bool score_zh(const std::vector<Token>& toks, const Item& item) {
  if (!bare_colon_clock(toks, item)) return false;
  // A game of a match named right before ("第一局", "第三盘"); "第一场21:00" is a showing at that time.
  {
    std::size_t g = item.tb;
    while (g > 0 && item.tb - g < 2 && han_in(toks[g - 1], {"打", "了", "是", "以", "为", "為", "就"})) --g;
    if (g >= 1 && han_in(toks[g - 1], {"局", "盘", "盤"}) && (g < 3 || han_in(toks[g - 3], {"第"}) || toks[g - 2].zh >= 0)) {
      return true;
    }
  }
  std::size_t k = item.tb;
  if (k > 0 && han_in(toks[k - 1], {"是", "为", "以"})) --k;
  if (k >= 2 && han_in(toks[k - 2], {"比"}) && han_in(toks[k - 1], {"分"})) return true;
  if (item.tb > 0 && han_in(toks[item.tb - 1], {"以"})) return true;
  const std::size_t e = item.te;
  if (e >= toks.size()) return false;
  // Traditional forms are listed beside the simplified ones where the folding leaves them as written.
  if (han_in(toks[e], {"输", "輸", "赢", "贏", "胜", "勝", "负", "負", "败", "敗"})) return true;
  if (e + 1 >= toks.size()) return false;
  const Token& a = toks[e];
  const Token& b = toks[e + 1];
  if (han_in(a, {"拿", "赢", "贏"}) && han_in(b, {"下"})) return true;  // "21:19拿下第一局"
  return (han_in(a, {"战", "戰", "获", "獲", "取", "险", "險", "完", "大", "惜", "击", "擊", "不"}) &&
          han_in(b, {"胜", "勝", "平", "败", "敗", "敌", "敵"})) ||
         (han_in(a, {"打"}) && han_in(b, {"平"})) || (han_in(a, {"落"}) && han_in(b, {"败", "敗", "后", "後"})) ||
         (han_in(a, {"领", "領"}) && han_in(b, {"先"})) || (han_in(a, {"告"}) && han_in(b, {"负", "負"}));
}

// ---- Verses and sayings ----------------------------------------------------------------------------

// "John 3:16 is my favorite verse", "Psalm 23:4", "Romans 8:28": a chapter and verse after the name of a book of
// the Bible; "meet John 3:30" or "John 10:30 works for me" is a time.
bool bible_verse_en(const std::vector<Token>& toks, const Item& item) {
  if (!bare_colon_clock(toks, item) || item.tb == 0) return false;
  const Token& book = toks[item.tb - 1];
  if (!nm_cap_word(book)) return false;
  // Matthew, Mark, Luke and John are first names as often ("John 10:30 works for me"): a word of scripture must
  // stand in the message too.
  if (word_in(book, {"matthew", "mark", "luke", "john"})) {
    bool scripture = false;
    for (std::size_t k = 0; k < toks.size() && !scripture; ++k) {
      scripture = word_in(toks[k], {"verse", "verses", "bible", "scripture", "gospel", "read", "reading", "says",
                                       "quote", "quoted", "sermon", "church", "passage"});
    }
    if (!scripture) return false;
  } else if (!word_in(book, {"genesis", "exodus", "psalm", "psalms", "proverbs", "isaiah", "jeremiah", "acts",
                                "romans", "corinthians", "galatians", "ephesians", "philippians", "hebrews",
                                "revelation", "ecclesiastes", "deuteronomy", "leviticus"})) {
    return false;
  }
  if (item.tb < 2) return true;
  const Token& before = toks[item.tb - 2];
  return !word_in(before, {"meet", "meeting", "call", "see", "with", "and", "text", "ask", "tell", "ping", "remind",
                              "pick", "email", "message", "at", "join", "by"});
}

// "it's noon somewhere", "it's 5 o'clock somewhere": a saying about drinking early, said of a clock ("lunch
// somewhere?" asks where to eat).
bool somewhere_saying_en(const std::vector<Token>& toks, const Item& item) {
  return !item.value.span && item.value.single.clock && item.te < toks.size() && word_in(toks[item.te], {"somewhere"}) &&
         (item.te + 1 >= toks.size() || toks[item.te + 1].kind == TokKind::Punct);
}

// "Wednesday is such a good show", "ruby tuesday is my fav song", "the thursday murder club is a great book": a
// subject holding a weekday, in any case, that the words after "is" call a work the speaker thinks well or ill
// of, the work's word closing the clause. A weekday is no song, so the subject is a title. "friday is the big
// show" (no opinion) and "friday is the premiere of the film" (the work not the head) keep their day.
bool title_called_a_work_plain_en(const std::vector<Token>& toks, const Item& item) {
  if (item.value.span || item.value.single.clock || item.te - item.tb != 1 || toks[item.tb].kind != TokKind::Word ||
      !in(kEnWeekdayName, toks[item.tb].norm)) {
    return false;
  }
  // The subject: a few words with no number, opening the message or its clause.
  std::size_t b = item.tb;
  while (b > 0 && item.tb - b < 4 && toks[b - 1].kind == TokKind::Word && !word_in(toks[b - 1], {"and", "but", "so"})) {
    --b;
  }
  if (b > 0 && !(sentence_mark(toks[b - 1]) || punct_is(toks[b - 1], ",:") || is_noise_token(toks[b - 1]) ||
                 word_in(toks[b - 1], {"and", "but", "so"}))) {
    return false;
  }
  std::size_t k = item.te;
  while (k < toks.size() && k < item.te + 4 &&
         ((toks[k].kind == TokKind::Word && !word_in(toks[k], {"is", "was"})) ||
          (punct_is(toks[k], "'") && !toks[k].space_before))) {  // "tuesday's gone is my fav song"
    ++k;
  }
  if (k + 1 >= toks.size() || !word_in(toks[k], {"is"})) return false;
  bool opinion = false;
  for (std::size_t j = k + 1; j < toks.size() && j <= k + 7; ++j) {
    const Token& t = toks[j];
    if (punct_is(t, "-") && !t.space_before) continue;     // "go-to"
    if (t.kind == TokKind::Num && !t.space_before) continue;  // "my fav u2 song"
    if (t.kind != TokKind::Word) return false;
    const bool hyphened = punct_is(toks[j - 1], "-") && !t.space_before;  // "go-to", "all-time"
    if (!hyphened && word_in(t, {"of", "for", "at", "on", "in", "to", "with", "from", "about", "after", "before"})) {
      return false;
    }
    if (word_in(t, {"such", "fav", "fave", "favourite", "favorite", "best", "great", "good", "underrated", "overrated",
                    "goto", "go", "classic", "amazing", "awesome", "worst", "banger", "comfort"})) {
      opinion = true;
    }
    if (in(kEnWorkAfter, t.norm) || word_in(t, {"show", "anthem"})) {
      const bool closes = j + 1 >= toks.size() || sentence_mark(toks[j + 1]) || punct_is(toks[j + 1], ",") ||
                          is_noise_token(toks[j + 1]);
      return opinion && closes;
    }
  }
  return false;
}

// ---- Titles in any case, told by the words around them ---------------------------------------------

// Words said after a day told as when, which never go on with the name of a work: "watch tomorrow with mum",
// "read tonight if I can", "watched yesterday lol", "i'll watch tomorrow instead".
constexpr std::string_view kEnAfterWhen[] = {
    "and",    "or",     "but",    "so",      "then",    "than",   "if",      "when",    "while",  "because",
    "cause",  "cuz",    "coz",    "cos",     "bc",      "since",  "as",      "with",    "w",      "without",
    "for",    "from",   "till",   "til",     "until",   "after",  "before",  "during",  "around", "about",
    "like",   "via",    "at",     "on",      "in",      "by",     "to",      "of",      "into",   "over",
    "instead", "again", "too",    "together", "first",  "later",  "anyway",  "anyways", "also",   "maybe",
    "perhaps", "either", "though", "tho",    "pls",     "plz",    "please",  "ok",      "okay",   "k",
    "kk",     "yeah",   "yes",    "yep",     "no",      "nope",   "lol",     "lmao",    "haha",   "omg",
    "btw",    "fyi",    "idk",    "tbh",     "ngl",     "rn",     "now",     "is",      "was",    "are",
    "were",   "will",   "would",  "should",  "could",   "can",    "might",   "must",    "i",      "you",
    "u",      "we",     "they",   "he",      "she",     "it",     "me",      "us",      "them",   "him",
    "her",    "my",     "your",   "ur",      "our",     "their",  "his",     "its",     "the",    "a",
    "an",     "this",   "that",   "these",   "those",   "there",  "here",    "who",     "what",   "where",
    "why",    "how",    "ya",     "yall",    "guys",    "everyone", "all",   "only",    "just",   "even",
    "still",  "already", "early", "late",    "once",    "alone",  "live",    "online",  "ish",    "sharp",
    "some",   "any",    "every",  "each",    "both",    "not",    "dont",    "didnt",   "s",      "ll",
    "d",      "m",      "re",     "ve",      "t",       "x",      "xx"};

bool after_when_en(const Token& t) {
  if (t.kind != TokKind::Word) return true;
  if (t.norm.size() > 4 && t.norm.ends_with("ly")) return true;  // "properly", "finally", "hopefully"
  return in(kEnAfterWhen, t.norm);
}

// Day words a title may hold (any case); "may" and "march" are verbs as often: left out.
constexpr std::string_view kEnTitleDayWords[] = {
    "monday",  "mondays",  "tuesday",   "tuesdays", "wednesday", "wednesdays", "thursday", "thursdays", "friday",
    "fridays", "saturday", "saturdays", "sunday",   "sundays",   "today",      "tomorrow", "tonight",   "yesterday"};
// Those said as when only after a preposition ("at midnight", "in June", "on Christmas").
constexpr std::string_view kEnTitleDayWordsAfterPreposition[] = {
    "midnight", "noon",      "january", "february", "april",    "june",      "july",
    "august",   "september", "october", "november", "december", "christmas", "halloween"};

// Whether `t` is one of those words. `prepositional`: a word said as when only after a preposition, so that said
// right after a verb it is the verb's object.
bool title_day_word_en(const Token& t, bool* prepositional = nullptr) {
  // Most words are none of them, told by their length and first letter before the lists are read.
  static constexpr auto kLengthLetters = length_letters(kEnTitleDayWords, kEnTitleDayWordsAfterPreposition);
  if (!may_be_in(t, kLengthLetters)) return false;
  const bool prep = in(kEnTitleDayWordsAfterPreposition, t.norm);
  if (prepositional != nullptr) *prepositional = prep;
  return prep || in(kEnTitleDayWords, t.norm);
}

// A word that a time phrase said after a title begins with ("tonight", "at", "9"), where the title ends.
bool time_word_en(const Compiled& c, const Token& t) {
  return t.kind == TokKind::Num || in_list(c, c.lex_wday_any, t) || in_list(c, c.lex_month, t) ||
         in_list(c, c.lex_pod, t) ||
         word_in(t, {"today", "tomorrow", "tmrw", "tmr", "yesterday", "tonight", "tonite", "noon", "midnight", "next",
                     "this", "last", "weekend", "at", "on", "from", "till", "until", "am", "pm", "eve", "ago",
                     "later", "earlier", "o", "onwards", "onward", "morning", "afternoon", "evening", "night"});
}

// How many tokens from `k` go on with the name of a work after a day word (0: none, the day is when): a word of
// no time that names no event of a day ("tomorrow never dies", "friday night lights"; "friday football" is
// the day's game), "of" and such a word ("500 days of summer", "night of the living dead"), "by" and its maker
// ("yesterday by the beatles"; "by 5", "by myself" are no makers), and with `place` "in" and a place that is no
// room or screen ("midnight in paris"; "read tonight in bed" tells where).
std::size_t title_step_en(const Compiled& c, const std::vector<Token>& toks, std::size_t k, bool place) {
  if (k >= toks.size()) return 0;
  const Token& t = toks[k];
  const auto plain = [&](std::size_t j) {
    return j < toks.size() && toks[j].kind == TokKind::Word && !after_when_en(toks[j]) && !time_word_en(c, toks[j]) &&
           !in_list(c, c.lex_unit, toks[j]);
  };
  if (word_in(t, {"of"})) {
    if (plain(k + 1)) return 2;
    return k + 2 < toks.size() && word_in(toks[k + 1], {"the", "a"}) && plain(k + 2) ? 3 : 0;
  }
  if (word_in(t, {"by"})) {
    const std::size_t j = k + 1 < toks.size() && word_in(toks[k + 1], {"the"}) ? k + 2 : k + 1;
    if (!plain(j) || day_event_word(toks[j]) ||
        word_in(toks[j], {"myself", "yourself", "himself", "herself", "ourselves", "themselves", "end", "time", "close",
                          "eod", "cob", "then"})) {
      return 0;
    }
    return j + 1 - k;
  }
  if (word_in(t, {"in"})) {
    if (!place || !plain(k + 1) ||
        word_in(toks[k + 1], {"bed", "town", "class", "school", "work", "person", "public", "private", "hd", "imax",
                              "full", "peace", "silence", "cinema", "cinemas", "theatre", "theatres", "theater",
                              "theaters", "advance", "parts", "bits", "order", "secret", "line", "traffic", "office",
                              "english", "french", "spanish", "german", "chinese", "japanese", "korean"})) {
      return 0;
    }
    return 2;
  }
  // "friday i'm in love": a pronoun and its verb joined by an apostrophe.
  // A zone goes with the time said before it ("stream friday est").
  return plain(k) && !day_event_word(t) && !in_list(c, c.lex_event, t) && !in_list(c, c.lex_tz, t) ? 1 : 0;
}

// Where the title that opens with the day word at `b` ends: past the parts of the day said with it ("friday
// night"), then each step of the title, up to kMaxTitleWords tokens; `b` + 1 at least.
std::size_t title_end_en(const Compiled& c, const std::vector<Token>& toks, std::size_t b) {
  constexpr std::size_t kMaxTitleWords = 8;
  std::size_t e = b + 1;
  while (e < toks.size() && e < b + 3 && in_list(c, c.lex_pod, toks[e])) ++e;
  while (e < toks.size() && e < b + kMaxTitleWords) {
    // "friday i'm in love", "tomorrow's child": letters joined by an apostrophe go on with the word before.
    if (punct_is(toks[e], "'") && !toks[e].space_before && e + 1 < toks.size() && !toks[e + 1].space_before &&
        toks[e + 1].kind == TokKind::Word) {
      e += 2;
      continue;
    }
    const std::size_t n = title_step_en(c, toks, e, true);
    if (n == 0) break;
    e += n;
  }
  return e;
}

// Words of a work before which a day word is its name whatever follows: "season 2 of wednesday", "the finale of
// friday night lights", "a song called friday", "a film named tomorrow".
bool names_a_work_before_en(const std::vector<Token>& toks, std::size_t b) {
  if (b < 2) return false;
  const Token& lead = toks[b - 1];
  if (word_in(lead, {"of"})) {
    const Token& part = toks[b - 2];
    if (word_in(part, {"finale", "premiere", "trailer", "soundtrack", "sequel", "prequel", "remake", "ending",
                       "cast", "author", "lyrics", "reboot", "spinoff"})) {
      return true;
    }
    return b >= 3 && (part.kind == TokKind::Num || is_number_word(part)) &&
           word_in(toks[b - 3], {"season", "series", "episode", "ep", "chapter", "part", "volume", "vol", "book"});
  }
  if (word_in(lead, {"called", "titled", "named"})) {
    for (std::size_t k = b - 1; k-- > 0 && b - 1 - k <= 2;) {
      if (word_in(toks[k], {"song", "film", "movie", "book", "album", "show", "series", "track", "novel", "podcast",
                            "band", "single", "play", "musical", "game", "tune", "poem"})) {
        return true;
      }
    }
  }
  return false;
}

// Verbs of a work: the day word said right after one is its object when a title goes on after it. "see", "saw"
// and "heard" are left out: "heard tomorrow morning traffic is bad" tells of the day.
constexpr std::string_view kEnWorkVerbs[] = {
    "watch",  "watching",  "watched",   "watches",     "rewatch",   "rewatching", "rewatched", "read",     "reading",
    "reread", "rereading", "recommend", "recommended", "seen",      "stream",     "streaming", "streamed", "binge",
    "binged", "binging",   "bingeing",  "finished",    "listening", "listen",     "listened"};
bool work_verb_en(const Token& t) { return t.kind == TokKind::Word && in(kEnWorkVerbs, t.norm); }

// Marks the titles that hold a day word, in any case, where the words around them tell a work: right after a
// word that names one ("season 2 of wednesday", "a song called friday"); right after a verb of a work when the
// title goes on past the day ("watching midnight in paris tonight at 9", "watching tomorrow never dies tomorrow",
// "listening to yesterday by the beatles"; "watch tomorrow with mum", "watch the game friday" keep their day);
// and, for a day word said as when only after a preposition, when the same word is said again in the sentence
// as the time ("midnight in paris at midnight?"). Only the title is marked: the time said after it stands.
void mark_titles_after_work_words_en(const std::vector<Token>& toks, std::vector<std::uint8_t>& mark) {
  const Compiled& c = compiled();
  for (std::size_t i = 0; i < toks.size(); ++i) {
    bool prepositional = false;
    if (mark[i] || !title_day_word_en(toks[i], &prepositional)) continue;
    std::size_t after_day = i + 1;  // past the parts of the day said with it
    while (after_day < toks.size() && after_day < i + 3 && in_list(c, c.lex_pod, toks[after_day])) ++after_day;
    bool title = names_a_work_before_en(toks, i);
    std::size_t end = 0;  // where the title ends, when known before its words are read
    // "wednesday season 2", "friday night lights episode 3": a season or an episode of it is numbered after it.
    if (!title && after_day + 1 < toks.size() && word_in(toks[after_day], {"season", "series", "episode", "ep"}) &&
        (toks[after_day + 1].kind == TokKind::Num || is_number_word(toks[after_day + 1]))) {
      title = true;
      end = after_day;
    }
    const std::size_t verb = i >= 2 && word_in(toks[i - 1], {"to"}) ? i - 2 : i - 1;
    if (!title && i > 0 && work_verb_en(toks[verb]) &&
        (verb == i - 1 || word_in(toks[verb], {"listening", "listen", "listened"}))) {
      // A title may hold a weekday and its part of the day ("friday night lights"); "watch tomorrow night
      // fireworks" is the fireworks of that night.
      const bool deictic_part = after_day > i + 1 && word_in(toks[i], {"today", "tomorrow", "tonight", "yesterday"});
      title = !deictic_part && title_step_en(c, toks, after_day, prepositional) > 0;
      // "binge wednesday tonight", "watching monday night football tonight": another day said right after it (and
      // the words of its name) is when; the first is the name ("watch tomorrow friday?" says which day tomorrow is).
      std::size_t j = after_day;
      while (!title && j < toks.size() && j < after_day + 2 && toks[j].kind == TokKind::Word &&
             !after_when_en(toks[j]) && !time_word_en(c, toks[j])) {
        ++j;
      }
      // "watching wednesday on netflix": the service it is watched on follows the title.
      if (!title && !deictic_part && after_day + 1 < toks.size() && word_in(toks[after_day], {"on"}) &&
          word_in(toks[after_day + 1], {"netflix", "hulu", "prime", "disney", "youtube", "hbo", "iplayer", "itvx",
                                        "peacock", "paramount", "crunchyroll", "twitch", "spotify", "max"})) {
        title = true;
        end = after_day;
      }
      if (!title && j < toks.size() && toks[j].norm != toks[i].norm &&
          !word_in(toks[i], {"today", "tomorrow", "tonight", "yesterday"}) &&
          (in_list(c, c.lex_wday_any, toks[j]) ||
           word_in(toks[j], {"today", "tonight", "tonite", "tomorrow", "tmrw", "tmr", "this", "next"}))) {
        title = true;
        end = j;
      }
    } else if (!title && prepositional && title_step_en(c, toks, after_day, true) > 0 &&
               !(i > 0 && word_in(toks[i - 1], {"at", "on", "in", "by", "from", "till", "until", "before", "after",
                                                "since", "around", "past", "this", "next", "last", "every", "the"}))) {
      // The same word said again later in its sentence is the time.
      const std::size_t end = title_end_en(c, toks, i);
      for (std::size_t k = end; k < toks.size() && k < end + kTitleRunReach && !sentence_mark(toks[k]); ++k) {
        if (toks[k].kind == TokKind::Word && toks[k].norm == toks[i].norm) {
          title = true;
          break;
        }
      }
    }
    if (!title) continue;
    if (end == 0) end = title_end_en(c, toks, i);
    for (std::size_t k = i; k < end; ++k) mark[k] = true;
    i = end - 1;
  }
}

// "friday i'm in love is stuck in my head", "midnight in paris is on repeat", "is midnight in paris worth a
// watch": a subject opening its clause, in any case, that opens with a day word and of which the words after it
// say what is said only of a work: stuck in one's head or on repeat (a song), worth a watch, a read or a listen.
// The whole subject is the title: "is tomorrow's game worth a watch" and "the friday match is worth a watch" keep
// their day (a possessive, an event or an article is no part of a title said bare).
bool title_told_by_its_predicate_en(const std::vector<Token>& toks, const Item& item) {
  if (item.value.span || !title_day_word_en(toks[item.tb])) return false;
  const Compiled& c = compiled();
  for (std::size_t k = item.tb; k < item.te; ++k) {
    if (toks[k].kind != TokKind::Word) return false;
  }
  // The subject opens the message or its clause, or follows the "is" of a question that does, or it is the object
  // of a verb of a work ("listening to friday i'm in love on repeat").
  std::size_t b = item.tb;
  if (b > 0 && word_in(toks[b - 1], {"is", "was"})) --b;
  const bool object = b > 0 && (work_verb_en(toks[b - 1]) || word_in(toks[b - 1], {"playing", "blasting", "singing"}) ||
                                (b >= 2 && word_in(toks[b - 1], {"to"}) && work_verb_en(toks[b - 2])));
  if (b > 0 && !object &&
      !(sentence_mark(toks[b - 1]) || punct_is(toks[b - 1], ",:") || is_noise_token(toks[b - 1]) ||
        word_in(toks[b - 1], {"and", "but", "so", "ngl", "honestly", "lowkey", "omg", "tbh"}))) {
    return false;
  }
  // The rest of the subject: words of a title, a pronoun and its verb joined by an apostrophe included ("i'm").
  std::size_t k = item.te;
  while (k < toks.size() && k < item.te + 6) {
    const Token& t = toks[k];
    const bool on_repeat = word_in(t, {"on"}) && k + 1 < toks.size() && word_in(toks[k + 1], {"repeat", "loop"});
    // A part of the day goes on with the day word ("friday night lights"); an event does not ("the friday match").
    if (t.kind == TokKind::Word && !on_repeat && !word_in(t, {"is", "was", "worth", "has", "have", "had"}) &&
        (!day_event_word(t) || in_list(c, c.lex_pod, t))) {
      ++k;
    } else if (punct_is(t, "'") && !t.space_before && k > item.te && k + 1 < toks.size() &&
               word_in(toks[k + 1], {"m", "re", "ll", "ve", "d"})) {
      k += 2;
    } else {
      break;
    }
  }
  if (k + 1 >= toks.size()) return false;
  if (word_in(toks[k], {"worth"})) {
    const std::size_t j = word_in(toks[k + 1], {"a", "the"}) ? k + 2 : k + 1;
    return j < toks.size() && word_in(toks[j], {"watch", "watching", "read", "reading", "listen", "listening",
                                                "rewatch", "reread", "binge", "look"});
  }
  // The object of the verb is on repeat itself: "listening to friday i'm in love on repeat".
  if (object && word_in(toks[k], {"on"})) return word_in(toks[k + 1], {"repeat", "loop"});
  if (!word_in(toks[k], {"is", "was", "s"})) return false;
  if (word_in(toks[k + 1], {"on"})) return k + 2 < toks.size() && word_in(toks[k + 2], {"repeat", "loop"});
  if (!word_in(toks[k + 1], {"stuck"}) || k + 4 >= toks.size()) return false;
  return word_in(toks[k + 2], {"in"}) && word_in(toks[k + 3], {"my", "our", "your", "ur"}) &&
         word_in(toks[k + 4], {"head", "brain", "mind"});
}

// Sayings with a day word in them that name no day: "tomorrow is another day", "there's always tomorrow", "live
// for today", "never put off till tomorrow what you can do today". Written as their words, an apostrophe left out.
constexpr std::string_view kEnSayings[] = {
    "tomorrow is another day", "tomorrow is a new day", "tomorrow never comes", "tomorrow is never promised",
    "tomorrow is not promised", "tomorrow isn t promised", "tomorrow s not promised", "tomorrow is promised to no one",
    "there s always tomorrow", "there is always tomorrow", "like there s no tomorrow", "like there is no tomorrow",
    "as if there s no tomorrow", "live for today", "today is a gift", "yesterday is history", "tomorrow is a mystery",
    "put off till tomorrow", "put off until tomorrow", "put off to tomorrow", "leave for tomorrow what",
    "what you can do today", "today is the first day of the rest of your life", "yesterday s news",
    "tomorrow will take care of itself", "every day is a school day", "thank god it s friday"};

// Whether the item lies in one of kEnSayings, read from at most a saying's length before it.
bool inside_saying_en(const std::vector<Token>& toks, const Item& item) {
  // Each saying holds one of these words, and begins with one of the next list: the items and the places that
  // hold none are passed over before any saying is read.
  static constexpr std::string_view kDayWords[] = {"today", "tomorrow", "yesterday", "friday", "day"};
  static constexpr auto kDayLetters = length_letters(kDayWords);
  bool day_word = false;
  for (std::size_t k = item.tb; k < item.te && !day_word; ++k) {
    day_word = may_be_in(toks[k], kDayLetters) && in(kDayWords, toks[k].norm);
  }
  if (!day_word) return false;
  // A saying is words and apostrophes only: it begins after the last other token before the item.
  constexpr std::size_t kReach = 12;
  std::size_t from = item.tb;
  while (from > 0 && item.tb - from < kReach &&
         (toks[from - 1].kind == TokKind::Word || (punct_is(toks[from - 1], "'") && !toks[from - 1].space_before))) {
    --from;
  }
  for (std::size_t start = from; start <= item.tb; ++start) {
    if (toks[start].kind != TokKind::Word ||
        !word_in(toks[start], {"tomorrow", "there", "like", "as", "live", "today", "yesterday", "put", "leave", "what",
                               "every", "thank"})) {
      continue;
    }
    const std::string_view first = toks[start].norm;
    for (std::string_view saying : kEnSayings) {
      // Told first by its first word.
      if (saying.size() <= first.size() || saying[first.size()] != ' ' ||
          !same_text(saying.substr(0, first.size()), first)) {
        continue;
      }
      std::string_view rest = saying;
      std::size_t k = start;
      while (!rest.empty() && k < toks.size()) {
        const std::size_t sp = rest.find(' ');
        const std::string_view word = rest.substr(0, sp);
        if (punct_is(toks[k], "'") && !toks[k].space_before) {
          ++k;
          continue;
        }
        if (toks[k].kind != TokKind::Word || !same_text(toks[k].norm, word)) break;
        rest = sp == std::string_view::npos ? std::string_view{} : rest.substr(sp + 1);
        ++k;
      }
      // The saying ends its clause: "tomorrow is another day off" is a day.
      if (rest.empty() && k >= item.te &&
          (k >= toks.size() || toks[k].kind != TokKind::Word || is_noise_token(toks[k]) ||
           word_in(toks[k], {"and", "but", "so", "lol", "haha", "lmao", "right", "though", "tho", "yeah", "i", "we",
                             "you", "my", "as", "they", "he", "she", "what"}))) {
        return true;
      }
    }
  }
  return false;
}

// ---- Opening hours ---------------------------------------------------------------------------------

// Where a word that tells a shop's hours begins and ends ("open", "opening hours", 营业时间, 开放时间), and whether it
// is a closing day's word (闭馆, "周一休息" of a shop): the hours and days said beside it are the shop's, every
// week, and no time.
struct HoursWord {
  std::size_t b;
  std::size_t e;
  bool closing;
};

// The length in tokens of the Chinese word of opening hours at `k` (0 when none); `closing` is set for the words
// of a closing day. The words are written as the tokens hold them: traditional characters the folding turns into
// simplified ones (時間, 館) are written simplified.
std::size_t hours_word_zh(const std::vector<Token>& toks, std::size_t k, bool shop, bool& closing) {
  closing = false;
  // Most characters begin none of the words: told by the first one.
  static constexpr HanLastByte kFirst = {"营", "營", "开", "办", "辦", "服", "闭", "閉", "休", "不", "店", "公", "歇"};
  if (!kFirst.may_be(toks[k]) ||
      !han_in(toks[k], {"营", "營", "开", "办", "辦", "服", "闭", "閉", "休", "不", "店", "公", "歇"})) {
    return 0;
  }
  if (const std::size_t n = han_words_len(toks, k, {"营业时间", "營業时间", "营业", "營業", "开放时间", "办公时间",
                                                       "辦公时间", "服务时间", "服務时间"})) {
    return n;
  }
  std::size_t n =
      han_words_len(toks, k, {"闭馆", "閉馆", "休馆", "不营业", "不營業", "店休", "公休", "歇业", "歇業", "闭店", "閉店"});
  // "周一休息" is a shop's closing day only where a shop is talked of; "我周一休息" is a day off.
  if (n == 0 && shop) n = han_word_len(toks, k, "休息");
  closing = n > 0;
  return n;
}

// The English word of opening hours at `k`: "open" (also "opens", "opening hours"), or "hours" after a word that
// makes them a shop's ("opening hours", "store hours", "our hours") or before a colon or "are".
std::size_t hours_word_en(const std::vector<Token>& toks, std::size_t k) {
  const Token& t = toks[k];
  // Most words begin with a letter none of the words begins with.
  if (t.norm.empty() || std::string_view("coht").find(t.norm[0]) == std::string_view::npos) return 0;
  // "Mon-Sat 9:00-18:00, Sun closed": a closing day beside the hours; said alone ("closed monday") it is as often
  // that one Monday, so it needs the hours' range.
  if (word_in(t, {"closed"})) return 1;
  if (word_in(t, {"open", "opens"})) {
    // The hours or days come right after it: "open house", "open mic", "open day" name an event held then.
    const Compiled& c = compiled();
    if (k + 1 < toks.size() && toks[k + 1].kind == TokKind::Word &&
        !(in_list(c, c.lex_wday_any, toks[k + 1]) || is_number_word(toks[k + 1]) ||
          word_in(toks[k + 1], {"from", "daily", "every", "each", "till", "til", "until", "weekdays", "weekends", "all",
                                "mon", "tue", "wed", "thu", "fri", "sat", "sun"}))) {
      return 0;
    }
    // "I'm open 2-5", "my calendar is open from 2 to 5": a person free at those hours.
    for (std::size_t j = k, steps = 0; j-- > 0 && steps < 4; ++steps) {
      if (sentence_mark(toks[j]) || punct_is(toks[j], ",")) break;
      if (word_in(toks[j], {"i", "me", "my", "you", "your", "u", "ur", "he", "she", "calendar", "schedule", "diary",
                            "slot", "slots", "availability"})) {
        return 0;
      }
    }
    return 1;
  }
  if (!word_in(t, {"hours", "hrs", "times"})) return 0;
  if (k > 0 && word_in(toks[k - 1], {"opening", "business", "store", "shop", "office", "trading", "our", "their",
                                     "its", "visiting", "library", "pharmacy"})) {
    return 1;
  }
  return k + 1 < toks.size() && word_in(toks[k], {"hours", "hrs"}) &&
                 (punct_is(toks[k + 1], ":") || word_in(toks[k + 1], {"are"}))
             ? 1
             : 0;
}

// Whether the token at `k` may stand between a word of opening hours and the hours and days it tells, or between
// those: "open from 9 to 5", "营业时间：周一至周五", "10:00-22:00，周一休息", "open daily 9-5".
bool hours_filler(const std::vector<Token>& toks, std::size_t k) {
  const Token& t = toks[k];
  if (punct_is(t, ":,-/&~") || t.norm == "：" || t.norm == "，" || t.norm == "、" || t.norm == "–" || t.norm == "—") {
    return true;
  }
  // "open 7 days a week 9am-5pm": the days counted; "Mon-Sat 9-6, closed Sun": hours no rule read.
  if (t.kind == TokKind::Num) return true;
  if (t.kind == TokKind::Word) {
    const Compiled& c = compiled();
    // A weekday no rule read ("Sun closed").
    return in_list(c, c.lex_wday_any, t) ||
           word_in(t, {"mon", "tue", "tues", "wed", "thu", "thur", "thurs", "fri", "sat", "sun"}) ||
           word_in(t, {"is", "are", "re", "s", "from", "daily", "every", "day", "days", "a", "week", "and", "on", "to",
                       "till", "til", "until", "through", "thru", "weekdays", "weekends", "hours", "hrs", "only"});
  }
  // 日 after 至 is 星期日 said short ("星期一至日"); a weekday's name where the reading read none (the English
  // reading of "營業時間星期一至五10am-7pm").
  return t.zh >= 0 || han_in(t, {"是", "为", "為", "从", "每", "天", "日", "都", "均", "照", "常", "正", "至", "到",
                                 "和", "及", "与", "與", "逢", "时", "间", "本", "店", "馆", "星", "期", "礼", "拜",
                                 "周"});
}

// Whether the item names a day of its own, not one of every week: a day told from today ("tomorrow", 明天, 这周六,
// 下周一) or a date ("Dec 24", 5月1日).
bool names_its_own_day(const std::vector<Token>& toks, const Item& item) {
  const Compiled& c = compiled();
  for (std::size_t k = item.tb; k < item.te; ++k) {
    const Token& t = toks[k];
    if (word_in(t, {"today", "tonight", "tonite", "tomorrow", "tmrw", "tmr", "yesterday", "this", "next", "coming",
                    "eve"}) ||
        in_list(c, c.lex_month, t) || in_list(c, c.lex_holiday, t)) {
      return true;
    }
    if (han_in(t, {"今", "明", "昨", "聽", "听", "琴", "尋", "号", "月"}) ||
        // 这周, 下周, 上个星期, 本月: a week or month told from this one; 上午 and 下午 are halves of a day.
        (han_in(t, {"这", "本", "下", "上"}) && k + 1 < item.te &&
         han_in(toks[k + 1], {"周", "星", "礼", "个", "月", "年", "次"})) ||
        // "1日" is a day of the month; 周日 and 星期一至日 name a weekday.
        (han_in(t, {"日"}) && k > item.tb && (toks[k - 1].kind == TokKind::Num || toks[k - 1].zh >= 0)) ||
        (han_in(t, {"后", "前"}) && k + 1 < item.te && han_in(toks[k + 1], {"天"}))) {
      return true;
    }
  }
  return false;
}

// "the pharmacy is open 9am-6pm mon-sat", "opening hours: 9am-5pm", "本店周一至周日9点至21点营业", "营业时间10:00-22:00，
// 周一休息", "本馆周一闭馆": the hours and days said right before or after a word of opening hours, one after another,
// are the shop's every week, and no time. They are put aside when they hold a range of hours or days, or a closing
// day, and none names a day of its own ("we're open 9-5 tomorrow" is tomorrow's hours; "the shop opens at 9" is
// this morning's opening; "store's open 9-5 so let's go sat at 11am" goes to the shop on Saturday).
void drop_opening_hours(const std::vector<Token>& toks, const std::vector<Item>& items,
                        const std::vector<std::uint32_t>& kept, std::vector<std::uint8_t>& dropped) {
  // Most messages hold no word of opening hours: found first, in one pass.
  std::vector<HoursWord> words;
  const bool shop = std::any_of(toks.begin(), toks.end(), [](const Token& t) {
    static constexpr HanLastByte kShop = {"店", "馆", "商", "铺", "舖", "餐", "超", "营", "營"};
    return kShop.may_be(t) && han_in(t, {"店", "馆", "商", "铺", "舖", "餐", "超", "营", "營"});
  });
  for (std::size_t k = 0; k < toks.size(); ++k) {
    bool closing = false;
    // Both languages' words: a message of one may name the hours in the other's ("星期一至五10am-7pm營業").
    const std::size_t n = toks[k].kind == TokKind::Han ? hours_word_zh(toks, k, shop, closing) : hours_word_en(toks, k);
    if (n == 0) continue;
    words.push_back({k, k + n, closing});
    k += n - 1;
  }
  if (words.empty()) return;
  constexpr std::size_t kMaxFillers = 6;
  const auto is_range = [&](const Token& t) {
    return punct_is(t, "-~") || t.norm == "–" || word_in(t, {"to", "till", "til", "until", "through", "thru"}) ||
           han_in(t, {"至", "到"});
  };
  // The kept items begin and end in order (none covers another): the item said right after or right before a
  // place is found by a binary search among the few that begin or end near it, not by a scan of them all for each
  // word.
  const auto tb_of = [&](std::size_t i) { return items[kept[i]].tb; };
  const auto te_of = [&](std::size_t i) { return items[kept[i]].te; };
  std::vector<std::uint8_t> in_chain(kept.size(), false);
  for (const HoursWord& w : words) {
    std::vector<std::size_t> chain;  // indices into `kept`
    bool range = w.closing;
    bool own_day = false;
    const auto take = [&](std::size_t i) {
      const Item& item = items[kept[i]];
      chain.push_back(i);
      in_chain[i] = true;
      // A span with both ends said ("9am-6pm", "周一至周日"); "till 8pm" runs from now.
      range = range || (item.value.span && item.value.from && item.value.to);
      // A mark of a range inside the item, not the "till" that opens one clock ("open till 8pm").
      for (std::size_t k = item.tb + 1; k + 1 < item.te && !range; ++k) range = is_range(toks[k]);
      own_day = own_day || names_its_own_day(toks, item);
    };
    // After the word: items one after another, with at most a few fillers before each; a range's items may
    // overlap ("周一至周日9点" and "周日9点至21点"). Items already put aside (the end of a range) still link the ones
    // around them. Of several, the first kept is taken.
    for (std::size_t tb = w.b, te = w.e;;) {
      std::size_t p = te;
      while (p < toks.size() && p < te + kMaxFillers && hours_filler(toks, p) && !sentence_mark(toks[p])) {
        range = range || (p > w.e && is_range(toks[p]));
        ++p;
      }
      std::size_t found = kept.size();
      std::size_t lo = 0;
      for (std::size_t hi = kept.size(); lo < hi;) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (tb_of(mid) <= tb) lo = mid + 1; else hi = mid;
      }
      for (std::size_t i = lo; i < kept.size() && tb_of(i) <= p; ++i) {
        const Item& item = items[kept[i]];
        if (!item.dead && !in_chain[i] && item.te > te) {
          found = i;
          break;
        }
      }
      if (found == kept.size()) break;
      take(found);
      tb = items[kept[found]].tb;
      te = items[kept[found]].te;
    }
    // Before it: likewise, read backwards ("周一至周日9点至21点营业", "周一闭馆"); of several, the last kept is taken.
    for (std::size_t tb = w.b, te = w.e;;) {
      std::size_t p = tb;
      while (p > 0 && tb - p < kMaxFillers && hours_filler(toks, p - 1) && !sentence_mark(toks[p - 1])) {
        range = range || is_range(toks[p - 1]);
        --p;
      }
      std::size_t found = kept.size();
      std::size_t hi = kept.size();
      for (std::size_t lo = 0; lo < hi;) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (te_of(mid) < te) lo = mid + 1; else hi = mid;
      }
      for (std::size_t i = hi; i-- > 0 && te_of(i) >= p;) {
        const Item& item = items[kept[i]];
        if (!item.dead && !in_chain[i] && item.tb < tb) {
          found = i;
          break;
        }
      }
      if (found == kept.size()) break;
      take(found);
      tb = items[kept[found]].tb;
      te = items[kept[found]].te;
    }
    for (std::size_t i : chain) in_chain[i] = false;
    if (!range || own_day) continue;
    for (std::size_t i : chain) dropped[i] = true;
  }
}


// "三月不减肥，四月徒伤悲" and its kin ("五月不减肥，六月徒伤悲"): a month before the words of the saying.
bool month_in_saying_zh(const std::vector<Token>& toks, const Item& item) {
  return !item.value.span && !item.value.single.clock && han_in(toks[item.te - 1], {"月"}) &&
         han_words_len(toks, item.te, {"不减肥", "不減肥", "徒伤悲", "徒傷悲"}) > 0;
}

// "座位5排12号", "3楼12号", "7号车厢12号", "B12号", "座位是12号", "在12号登机口登机": the number of a seat, a room or a
// gate, not the 12th: the tokens [b, e) are a number and 号. The row, floor or carriage said right before it with
// its own number, a letter touching it, a word of a seat before it, or a gate after it tells so; "23号开会" and "the
// 23号 meeting" keep their day.
bool seat_number_zh(const std::vector<Token>& toks, std::size_t b, std::size_t e) {
  // Words after "N号" that make it the number of a place to stand or sit: "12号登机口", "3号站台".
  if (han_words_len(toks, e, {"登机口", "登機口", "闸口", "閘口", "检票口", "檢票口", "站台", "月台", "看台", "展位",
                                 "摊位", "攤位", "泊位", "检票", "檢票"}) > 0) {
    return true;
  }
  if (b == 0 || toks[b].space_before) return false;
  const Token& before = toks[b - 1];
  // "B12号": a letter of a row or a block.
  if (before.kind == TokKind::Word && before.norm.size() == 1) return true;
  // "5排12号", "3楼12号", "2栋12号", "7号车厢12号", "3单元12号": a row, floor, building or carriage with its number.
  if (han_in(before, {"排", "楼", "层", "層", "栋", "棟", "座", "区", "區", "厢", "廂", "元", "车", "列", "行"})) {
    for (std::size_t k = b - 1; k-- > 0 && b - 1 - k <= 3;) {
      if (toks[k].kind == TokKind::Num || toks[k].zh >= 0) return true;
      if (toks[k].kind != TokKind::Han) break;
    }
  }
  // "座位12号", "座位是12号", "我的位子在12号": a word of a seat, then at most a verb of being or where.
  std::size_t k = b;
  if (k >= 1 && (han_in(toks[k - 1], {"是", "在", "为", "為", "喺", "係"}) || punct_is(toks[k - 1], ":") ||
                 toks[k - 1].norm == "：")) {
    --k;
  }
  if (k < 2) return false;
  const Token& a = toks[k - 2];
  const Token& c = toks[k - 1];
  return (han_in(a, {"座", "位", "床", "房", "门", "编", "編", "车", "铺", "舖"}) &&
          han_in(c, {"位", "子", "号", "间", "牌", "置"})) ||
         (han_in(a, {"号"}) && han_in(c, {"码", "碼"}));
}

// "去1点点买奶茶", "在一点点门口见": 一点点 (also 1点点) is "a little" or a shop's name, not one o'clock, unless 点
// is a verb with its object after it ("1点点名", "一点点外卖": a roll call, a take-away ordered at one).
bool tea_shop_name_zh(const std::vector<Token>& toks, const Item& item) {
  const Value& v = item.value;
  if (v.span || v.single.date || !v.single.clock || item.te - item.tb != 2 || item.te >= toks.size()) return false;
  const Token& n = toks[item.tb];
  if (!((n.kind == TokKind::Num && n.value == 1 && n.end - n.begin == 1) || han_in(n, {"一"}))) return false;
  if (!han_in(toks[item.te - 1], {"点"}) || !han_in(toks[item.te], {"点"}) || toks[item.te].space_before) return false;
  if (item.tb > 0 && (toks[item.tb - 1].zh >= 0 || toks[item.tb - 1].kind == TokKind::Num)) return false;
  const std::size_t k = item.te + 1;
  return k >= toks.size() ||
         !(toks[k].kind == TokKind::Num || toks[k].zh >= 0 ||
           han_in(toks[k], {"名", "菜", "餐", "外", "单", "單", "歌", "赞", "讚", "开", "击", "擊", "火", "头", "燃", "播",
                            "评", "評", "蜡", "蠟", "灯", "燈", "烟", "煙", "卯", "兵", "钞", "鈔", "货", "貨", "球", "个",
                            "杯", "份", "些", "几", "到", "钟", "半", "整", "多", "前", "后", "左", "以", "过"}));
}

// Verbs of a work, whose object follows them in Chinese: watch, listen, read, follow a series, sing.
bool work_verb_zh(const Token& t) {
  return han_in(t, {"看", "睇", "听", "聽", "读", "讀", "追", "唱", "刷", "播"});
}

// How the words before `b` make what begins at `b` the object of a verb of a work (the verb's place in `verb`):
// after a mark of the verb's aspect (看完, 看了, 听过, 聽緊), after a verb that takes no time after it (听, 唱, 追), in
// the middle of doing (在看) or after 单曲循环: `Object`; after 看 or 睇 said bare, which also mean "it depends on"
// ("看明天吧"): `Bare`.
enum class WorkObjectZh : std::uint8_t { None, Object, Bare };
WorkObjectZh object_of_work_verb_zh(const std::vector<Token>& toks, std::size_t b, std::size_t& verb) {
  if (b == 0 || toks[b].space_before) return WorkObjectZh::None;
  const auto aspect = [](const Token& t) { return han_in(t, {"了", "完", "过", "過", "咗", "緊", "紧", "着", "著"}); };
  verb = b - 1;
  while (verb > 0 && b - verb <= 2 && aspect(toks[verb])) --verb;  // "看完了"
  if (work_verb_zh(toks[verb]) && verb < b - 1) return WorkObjectZh::Object;
  if (verb != b - 1) return WorkObjectZh::None;
  if (work_verb_zh(toks[verb]) && !han_in(toks[verb], {"看", "睇", "播"})) return WorkObjectZh::Object;
  if (han_in(toks[verb], {"环", "環"}) && verb > 0 && han_in(toks[verb - 1], {"循"})) return WorkObjectZh::Object;
  if (!work_verb_zh(toks[verb])) return WorkObjectZh::None;
  return verb > 0 && han_in(toks[verb - 1], {"在", "喺"}) ? WorkObjectZh::Object : WorkObjectZh::Bare;
}

// Where a title that takes up the tokens up to `e` ends, when what follows it shows a title: the end, a mark, a
// particle or what is thought of it (`e`), or a few more characters of its name before the clause ends ("明天你好");
// 0 when the words go on with a plan ("再说", "去", "的安排").
std::size_t title_end_after_object_zh(const std::vector<Token>& toks, std::size_t e) {
  if (e >= toks.size() || toks[e].kind == TokKind::Punct || is_noise_token(toks[e])) return e;
  if (han_in(toks[e], {"吗", "嗎", "呢", "啊", "呀", "啦", "哦", "喔", "咩", "未", "了", "嘛", "哈", "耶", "很", "太",
                       "真", "超", "挺", "蛮", "蠻", "这", "那"})) {
    return e;
  }
  std::size_t k = e;
  while (k < toks.size() && k < e + 4 && toks[k].kind == TokKind::Han && toks[k].zh < 0 &&
         !han_in(toks[k], {"再", "去", "要", "会", "會", "见", "見", "的", "嘅", "就", "说", "說", "开", "始", "前", "后",
                           "以", "起", "吧", "先", "还", "還", "也", "都", "才", "点", "时", "早", "晚", "午", "上", "下",
                           "我", "他", "她", "们", "們", "咱", "来", "到", "给", "給", "把", "跟", "和", "一"})) {
    ++k;
  }
  return k > e && k < e + 4 && (k >= toks.size() || toks[k].kind == TokKind::Punct || is_noise_token(toks[k])) ? k : 0;
}

// The characters a Chinese day word begins with (day_word_zh).
constexpr HanLastByte kDayWordFirstZh = {"今", "明", "昨", "后", "前", "大", "周", "星", "礼"};

// The tokens of a Chinese day word at `b` (今天, 明日, 后天, 大前天, 周五, 星期天, 礼拜六, 周末), with 以后, 之后 or 之前
// after it ("今天以后", "明日之后"); 0 when none begins there.
std::size_t day_word_zh(const std::vector<Token>& toks, std::size_t b) {
  const auto at = [&](std::size_t k, std::initializer_list<std::string_view> set) {
    return k < toks.size() && han_in(toks[k], set) && (k == b || !toks[k].space_before);
  };
  const auto weekday = [&](std::size_t k) { return k < toks.size() && (toks[k].zh > 0 || at(k, {"日", "天"})); };
  if (!kDayWordFirstZh.may_be(toks[b])) return 0;
  std::size_t e = b;
  if (at(b, {"今", "明", "昨", "后", "前"}) && at(b + 1, {"天", "日"})) {
    e = b + 2;
  } else if (at(b, {"大"}) && at(b + 1, {"后", "前"}) && at(b + 2, {"天"})) {
    e = b + 3;
  } else if (at(b, {"周"}) && (weekday(b + 1) || at(b + 1, {"末"}))) {
    e = b + 2;
  } else if ((at(b, {"星"}) && at(b + 1, {"期"})) || (at(b, {"礼"}) && at(b + 1, {"拜"}))) {
    if (!weekday(b + 2)) return 0;
    e = b + 3;
  } else {
    return 0;
  }
  if ((at(e, {"以"}) && at(e + 1, {"后"})) || (at(e, {"之"}) && at(e + 1, {"后", "前"}))) e += 2;
  return e - b;
}

// "刚看完后天", "我在单曲循环今天以后", "你听过今天以后吗", "刚看完后天，周六下午3点开会": a day word after a verb of a
// work is its object, the title, for a time is said before the verb in Chinese; only where the title ends its clause
// or is thought of ("太震撼了"). Marks the title, so that it neither answers nor joins a day said after it.
// "看完了明天再说" goes on with the plan of the day, "听明天的安排" names what is of that day: they keep it.
void mark_titles_after_work_verbs_zh(const std::vector<Token>& toks, std::vector<std::uint8_t>& mark) {
  for (std::size_t b = 1; b < toks.size(); ++b) {
    if (!kDayWordFirstZh.may_be(toks[b])) continue;
    const std::size_t n = day_word_zh(toks, b);
    if (n == 0) continue;
    std::size_t verb = 0;
    if (object_of_work_verb_zh(toks, b, verb) != WorkObjectZh::Object) continue;
    const std::size_t end = title_end_after_object_zh(toks, b + n);
    if (end == 0) continue;
    for (std::size_t k = b; k < end; ++k) mark[k] = true;
    b = end - 1;
  }
}

// "我明天看后天", "后天看明天": after 看 said bare, a day word is the film only where a day is said before the verb
// already ("看明天吧" asks to wait for the day).
bool title_after_work_verb_zh(const std::vector<Token>& toks, const std::vector<Item>& items,
                              const std::vector<std::uint32_t>& kept, const std::vector<std::uint8_t>& dropped,
                              std::size_t at) {
  const Item& item = items[kept[at]];
  if (!days_only(item.value)) return false;
  std::size_t verb = 0;
  if (object_of_work_verb_zh(toks, item.tb, verb) != WorkObjectZh::Bare) return false;
  // The kept items end in order: those that end just before the verb are the last few before this one.
  bool day_before = false;
  for (std::size_t i = at; i-- > 0 && !day_before;) {
    const Item& o = items[kept[i]];
    if (o.te + 3 < verb) break;
    day_before = !o.dead && !dropped[i] && o.value.single.date && o.te <= verb;
  }
  return day_before && title_end_after_object_zh(toks, item.te) > 0;
}

// ---- People named by a month or a weekday ------------------------------------------------------------

// A word that joins two people: "Mon and Kev", "June和April", "May 同 June".
bool joins_people(const Token& t) {
  return word_in(t, {"and"}) || punct_is(t, "&") || han_in(t, {"和", "同", "与", "與", "跟"});
}

// A capitalised word that no rule reads and that is capitalised where it stands, not only for opening its clause
// (`first` allows that): someone's name ("Kev", "Jo").
bool plain_name(const std::vector<Token>& toks, std::size_t k, bool first = false) {
  const Token& t = toks[k];
  return nm_cap_word(t) && unknown_word(t) && t.norm.size() > 1 && (first || !opens_clause(toks, k)) &&
         !(k + 1 < toks.size() && punct_is(toks[k + 1], "'"));
}

// A month or weekday at `i` (capitalised, or in any case after "@") that its place in English says is someone: the
// handle after "@" ("@April", "@Mon"); opening its clause before "says" or "said" ("April says the venue is booked");
// after "ask" or "tell" and the words of what is asked or told ("ask Tuesday if you want tickets", "tell Sunday I
// said thanks", while "ask Monday" alone may be when); or opening its clause in a pair with someone's name ("Mon and
// Kev are coming at 8", "Tuesday and Jo are running it"; a name that opens the clause is told by the pair being the
// subject of "are": "Kev and Mon are coming").
bool names_a_person(const Compiled& c, const std::vector<Token>& toks, std::size_t i) {
  const Token& t = toks[i];
  if (i > 0 && punct_is(toks[i - 1], "@") && !t.space_before && t.kind == TokKind::Word) return month_or_weekday(c, t);
  if (!month_or_weekday(c, t)) return false;
  // "april and jess say hi", "jess & june said thanks": in any case, a month paired with a word no rule reads, the
  // pair opening its clause as the subject of a verb of speaking.
  const auto said = [&](std::size_t k) { return k < toks.size() && word_in(toks[k], {"say", "says", "said"}); };
  const auto other = [&](std::size_t k) { return toks[k].kind == TokKind::Word && unknown_word(toks[k]); };
  if (in_list(c, c.lex_month, t) &&
      ((i + 3 < toks.size() && opens_clause(toks, i) && joins_people(toks[i + 1]) && other(i + 2) && said(i + 3)) ||
       (i >= 2 && opens_clause(toks, i - 2) && joins_people(toks[i - 1]) && other(i - 2) && said(i + 1)))) {
    return true;
  }
  if (!nm_cap_word(t)) return false;
  // "ask June about Friday at 2pm", "text May tomorrow at 3": a month right after a verb said to a person, unless a
  // day of the month follows ("email May 3").
  if (i > 0 && in_list(c, c.lex_month, t) &&
      word_in(toks[i - 1], {"ask", "asked", "asking", "tell", "told", "telling", "text", "texted", "texting", "call",
                            "calling", "ping", "pinged", "email", "emailed", "message", "messaged", "remind",
                            "reminded", "thank", "thanked", "invite", "invited", "dm", "cc"}) &&
      !(i + 1 < toks.size() && (toks[i + 1].kind == TokKind::Num || is_number_word(toks[i + 1]) ||
                                word_in(toks[i + 1], {"the", "of", "first", "last", "next"})))) {
    return true;
  }
  if (i + 1 >= toks.size()) return false;
  const Token& next = toks[i + 1];
  if (opens_clause(toks, i) && word_in(next, {"says", "said"})) return true;
  if (i > 0 && word_in(toks[i - 1], {"ask", "asked", "asking", "tell", "told", "telling"}) &&
      word_in(next, {"if", "whether", "to", "that", "i", "we", "you", "he", "she", "they", "what", "when", "where",
                     "how", "why", "who"})) {
    return true;
  }
  // "April and I finished the draft", "me and June": paired with the writer, opening the clause ("see you Friday and
  // I'll bring it" names the day).
  if ((i + 3 < toks.size() && opens_clause(toks, i) && joins_people(next) && word_in(toks[i + 2], {"i"}) &&
       toks[i + 3].kind == TokKind::Word &&
       !word_in(toks[i + 3], {"think", "guess", "reckon", "hope", "feel", "will", "would", "can", "could", "should",
                              "might", "may", "need", "want", "wanna", "gotta", "must"})) ||
      (i >= 2 && joins_people(toks[i - 1]) && word_in(toks[i - 2], {"me"}) && opens_clause(toks, i - 2))) {
    return true;
  }
  if (i + 2 < toks.size() && joins_people(next) && plain_name(toks, i + 2) &&
      (opens_clause(toks, i) || word_in(toks[i - 1], {"with"}))) {
    return true;
  }
  return i >= 2 && joins_people(toks[i - 1]) &&
         (plain_name(toks, i - 2) || (plain_name(toks, i - 2, true) && word_in(next, {"are", "were", "both"}))) &&
         (opens_clause(toks, i - 2) || word_in(toks[i - 3], {"with"}));
}

// ---- People named by a month or a weekday in Chinese ------------------------------------------------------

// The tokens of a month or a weekday said in Chinese at `i` ("五月", "十二月", "周五", "星期天", "礼拜六"), or 0.
std::size_t month_or_weekday_zh(const std::vector<Token>& toks, std::size_t i) {
  static constexpr HanLastByte kWeek = {"周", "星", "礼"};
  if ((toks[i].zh < 1 && !kWeek.may_be(toks[i])) ||
      (i > 0 && !toks[i].space_before && (toks[i - 1].zh >= 0 || toks[i - 1].kind == TokKind::Num))) {
    return 0;
  }
  const auto at = [&](std::size_t k, std::initializer_list<std::string_view> set) {
    return k < toks.size() && !toks[k].space_before && han_in(toks[k], set);
  };
  const auto weekday = [&](std::size_t k) {
    return k < toks.size() && !toks[k].space_before &&
           ((toks[k].zh >= 1 && toks[k].zh <= 6 && toks[k].norm != "两") || han_in(toks[k], {"日", "天"}));
  };
  if (han_in(toks[i], {"周"})) return weekday(i + 1) ? 2 : 0;
  if (han_in(toks[i], {"星", "礼"}) && at(i + 1, {"期", "拜"})) return weekday(i + 2) ? 3 : 0;
  if (toks[i].zh < 1 || toks[i].norm == "两") return 0;
  std::size_t k = i + 1;
  if (toks[i].zh == 10 && k < toks.size() && !toks[k].space_before && (toks[k].zh == 1 || toks[k].zh == 2)) ++k;
  return at(k, {"月"}) ? k + 1 - i : 0;
}

// The length of a word for a person at `k`: a pronoun ("我", "你们", "佢"), or a Chinese name: 小, 老 or 阿 and a
// character ("小林", "老王", "阿明"), or a common surname and a given name of one or two characters ("张伟"), said up
// to `e`. 0 when none stands there.
std::size_t person_at_zh(const std::vector<Token>& toks, std::size_t k, std::size_t e) {
  static constexpr std::string_view kSurnames[] = {
      "王", "李", "张", "張", "刘", "劉", "陈", "陳", "杨", "楊", "黄", "赵", "趙", "吴", "吳", "徐", "孙", "孫", "马",
      "馬", "朱", "胡", "郭", "何", "高", "林", "罗", "羅", "郑", "鄭", "梁", "谢", "謝", "宋", "唐", "许", "許", "韩",
      "韓", "冯", "馮", "邓", "鄧", "曹", "彭", "曾", "肖", "蕭", "田", "董", "袁", "潘", "蒋", "蔣", "蔡", "余", "杜",
      "叶", "葉", "程", "苏", "蘇", "魏", "吕", "呂", "丁", "沈", "姚", "卢", "盧", "姜", "崔", "钟", "鍾", "谭", "譚",
      "陆", "陸", "汪", "范", "金", "廖", "贾", "賈", "夏", "方", "白", "邹", "鄒", "孟", "熊", "秦", "邱", "江", "薛",
      "雷", "侯", "龙", "陶", "黎", "顾", "顧", "毛", "郝", "龚", "龔", "邵", "钱", "錢", "严", "嚴", "戴", "孔", "汤"};
  if (k >= e || toks[k].kind != TokKind::Han) return 0;
  if (han_in(toks[k], {"我", "你", "他", "她", "您", "佢", "咱"})) {
    return k + 1 < e && han_in(toks[k + 1], {"们", "們", "哋"}) && !toks[k + 1].space_before ? 2 : 1;
  }
  const auto given = [&](std::size_t g) {
    return g < e && toks[g].kind == TokKind::Han && !toks[g].space_before && toks[g].zh < 0 &&
           month_or_weekday_zh(toks, g) == 0;
  };
  if (han_in(toks[k], {"小", "老", "阿"})) return given(k + 1) ? 2 : 0;
  if (!in(kSurnames, toks[k].norm) || !given(k + 1)) return 0;
  return given(k + 2) && k + 3 == e ? 3 : 2;
}

// Characters common in given names that no word of time begins with and that seldom go on a weekday's name as a verb
// ("周一鸣", "周三强", "周日辉"): with 周 and the weekday's character before them, a name whose surname is 周.
constexpr std::string_view kGivenNameChars[] = {
    "伟", "偉", "芳", "娜", "敏", "静", "靜", "丽", "麗", "强", "強", "磊", "军", "軍", "洋", "勇", "艳", "杰", "傑",
    "娟", "涛", "濤", "超", "秀", "霞", "平", "刚", "剛", "英", "华", "玉", "萍", "红", "鹏", "鵬", "鑫", "波", "斌",
    "宇", "浩", "凯", "凱", "健", "俊", "帆", "帅", "帥", "旭", "宁", "寧", "龙", "林", "欢", "阳", "佳", "琳", "婷",
    "雪", "慧", "颖", "穎", "倩", "莉", "晶", "鸣", "鳴", "辉", "輝", "晖", "暉", "成", "凡", "峰", "亮", "琪", "瑶",
    "瑤", "怡", "婧", "蕾", "薇", "璐", "菲", "露", "轩", "軒", "昊", "泽", "澤", "睿", "博", "文", "武", "志", "国",
    "建", "海", "伦", "兵", "云", "雲", "嘉", "鸿", "鴻", "荣", "榮", "胜", "勝", "祥", "福", "贵", "貴", "德", "仁",
    "义", "義", "智", "信", "忠", "康", "彬", "思", "梦", "夢", "诗", "詩", "欣", "悦", "悅", "婉", "琴", "兰", "梅",
    "菊", "凤", "鳳", "燕", "丹", "珊", "莹", "瑩", "琦", "瑜", "晓", "曉", "诚", "誠", "毅", "坤", "铭", "銘", "楠",
    "航", "哲", "骏", "駿", "东", "立", "宏", "涵", "熙", "瑞", "翔", "鹤", "鶴"};

// Verbs of saying and asking, after which the one who speaks has said who they are ("四月说她不来了", "六月問你").
bool speech_verb_zh(const Token& t) { return han_in(t, {"说", "說", "讲", "講", "问", "問", "话", "話"}); }

// Whether what follows a verb of saying at `k` is what is said or asked: a person, a time (what the plan is), or the
// verb's own aspect ("说她不来了", "问你", "说下周一开会", "讲了"); not a word the verb begins ("说不定", "说好", "问题",
// "讲座") nor a saying ("说走就走"). With `told`, the verb has its listener before it ("跟五月讲一下").
bool said_after_zh(const std::vector<Token>& toks, std::size_t k, bool told) {
  if (k >= toks.size() || toks[k].space_before) return k < toks.size() || told;
  if (punct_is(toks[k], ":")) return true;
  if (person_at_zh(toks, k, toks.size()) != 0 || han_in(toks[k], {"了", "过", "過", "咗"})) return true;
  if (told && han_words_len(toks, k, {"一下", "下", "声", "聲"}) != 0) return true;
  return day_word_zh(toks, k) != 0 || month_or_weekday_zh(toks, k) != 0 ||
         han_words_len(toks, k,
                       {"下周", "这周", "這周", "今晚", "明晚", "明早", "下个", "下個", "这个", "這個", "早上", "上午",
                        "中午", "下午", "晚上"}) != 0;
}

// Whether a person's word ends right before token `e` ("小林", "张伟", "我").
bool person_ends_at_zh(const std::vector<Token>& toks, std::size_t e) {
  for (std::size_t p = e > 3 ? e - 3 : 0; p < e; ++p) {
    if (person_at_zh(toks, p, e) == e - p) return true;
  }
  return false;
}

// Whether a month or weekday said at [b, e) of a Chinese message stands where a person is named: the handle after "@"
// ("@五月 收到吗"); thanked, or told as who one is ("谢谢六月！", "我是April", "我是七月，明天的会我参加"); called
// ("叫五月来一趟", "那个叫五月的女生"); greeted ("April你好"); said after someone and the word that joins the two
// ("小林和七月都讲好了", "张伟和五月明天下午过来"); the one who speaks or asks, opening the clause, past the one spoken
// to, or spoken to ("四月说她不来了", "六月問你", "八月跟小林說明天不用來了", "跟五月讲一下"). "我是周五到的",
// "他叫我周日去", "十月说走就走", "周五说不定" keep their time.
bool named_in_chinese(const std::vector<Token>& toks, std::size_t b, std::size_t e) {
  if (b > 0 && punct_is(toks[b - 1], "@") && !toks[b].space_before) return true;
  // The words before a name touch it, but for a Latin name, which may be set apart by spaces ("谢谢 April").
  std::size_t j = b;
  if (j > 0 && punct_is(toks[j - 1], ":")) --j;
  const bool touches = toks[b].kind == TokKind::Word || !toks[b].space_before;
  if (touches && han_word_ends_at(toks, j, {"谢谢", "謝謝", "多谢", "多謝", "感谢", "感謝"})) return true;
  if (touches && han_word_ends_at(toks, j, {"我是", "我係", "我系", "我叫", "叫做", "名叫"})) {
    // Told as whose friend or kin one is ("我是十一月的朋友", "我是六月的同学"): the month or weekday is that person.
    if (e + 1 < toks.size() && han_in(toks[e], {"的"}) &&
        han_words_len(toks, e + 1,
                      {"朋友", "同事", "同学", "同學", "室友", "邻居", "鄰居", "家人", "妈妈", "媽媽", "爸爸", "姐姐",
                       "妹妹", "哥哥", "弟弟", "女儿", "女兒", "儿子", "兒子"}) != 0) {
      return true;
    }
    // A given name may follow a weekday's name ("我是周日新", "我叫周六一"), but not what is done on the day
    // ("我是周五到的") nor a clock ("我是周五两点到的"): a numeral only where the name ends.
    std::size_t k = e;
    while (k < toks.size() && k < e + 2 && toks[k].kind == TokKind::Han && !toks[k].space_before &&
           (toks[k].zh < 0 || k + 1 == toks.size() || toks[k + 1].kind == TokKind::Punct) &&
           !done_at_time_zh(toks, k, true) && !han_in(toks[k], {"了", "过", "過"})) {
      ++k;
    }
    // A particle may close what one said one is ("我是六月呀，").
    if (k < toks.size() && han_in(toks[k], {"呀", "啊", "呢", "啦", "嘛", "哦", "喔"})) ++k;
    return k >= toks.size() || toks[k].kind == TokKind::Punct || is_noise_token(toks[k]);
  }
  if (touches && han_word_ends_at(toks, j, {"叫"})) return true;
  // Greeted, when the greeting is all that is said to them ("April你好！"; "周五你好好休息" says when to rest).
  if (han_words_len(toks, e, {"你好", "您好"}) != 0 &&
      (e + 2 >= toks.size() || toks[e + 2].kind != TokKind::Han || han_in(toks[e + 2], {"啊", "呀", "哦"}))) {
    return true;
  }
  if (b >= 2 && han_in(toks[b - 1], {"和", "跟", "同", "与", "與"}) && person_ends_at_zh(toks, b - 1)) return true;
  // The one who speaks, past a word such as 都, or past the one spoken to.
  std::size_t v = e;
  if (v < toks.size() && han_in(toks[v], {"都", "也", "又", "还", "還", "刚", "剛", "就"})) ++v;
  std::size_t listener = 0;
  if (v + 1 < toks.size() && han_in(toks[v], {"跟", "和", "对", "對", "同", "给", "給"})) {
    listener = person_at_zh(toks, v + 1, std::min(toks.size(), v + 4));
    if (listener != 0) v += 1 + listener;
  }
  if (v >= toks.size() || !speech_verb_zh(toks[v])) return false;
  const bool told = b > 0 && han_in(toks[b - 1], {"跟", "对", "對", "给", "給"});
  const bool opens = b == 0 || toks[b - 1].kind != TokKind::Han;
  return (opens || told || listener != 0) && said_after_zh(toks, v + 1, told);
}

// A capitalised month or weekday among Chinese words ("April说她不来了", "Friday下午3点"): a person's English name
// unless its place says a time. It names someone after a word said to or with a person ("问问April",
// "明天跟Friday吃饭", "抄送 May") or where a Chinese month or weekday would (named_in_chinese); and it is a time only
// with a part of the day or a clock after it ("Friday下午3点", "Monday早上九點"), a word of the week or of a choice
// before it ("下周Mon", "那就 Friday"), or what is done then after it ("Friday见", "April之前交", "Friday有空吗").
// "April请假了", "June在开会", "July 负责这个项目" name someone.
bool latin_named_in_chinese(const std::vector<Token>& toks, std::size_t i) {
  // Chinese words beside it, or across a mark ("抄送：April、小李"), and no English word.
  const auto han = [&](std::size_t k) { return k < toks.size() && toks[k].kind == TokKind::Han; };
  const auto word = [&](std::size_t k) { return k < toks.size() && toks[k].kind == TokKind::Word; };
  const auto mark = [&](std::size_t k) { return k < toks.size() && toks[k].kind == TokKind::Punct; };
  const bool han_after = han(i + 1) || (mark(i + 1) && han(i + 2));
  const bool han_before = i > 0 && (han(i - 1) || (i > 1 && mark(i - 1) && han(i - 2)));
  if (!(han_after || han_before) || word(i + 1) || (i > 0 && word(i - 1))) return false;
  // The word said to the person may stand before a colon or 下 / 一下 ("抄送：June", "你問下 April 啦").
  std::size_t j = i;
  if (j > 0 && punct_is(toks[j - 1], ":")) --j;
  if (j > 1 && han_in(toks[j - 1], {"下"})) j -= j > 2 && han_in(toks[j - 2], {"一"}) ? 2 : 1;
  if (j > 0 &&
      han_in(toks[j - 1], {"问", "跟", "和", "与", "同", "给", "找", "约", "请", "陪", "叫", "告", "对", "向", "让",
                           "等", "問", "與", "給", "約", "請", "對", "讓", "喊", "帮", "幫", "见", "見", "抄", "送"})) {
    return true;
  }
  if (named_in_chinese(toks, i, i + 1)) return true;
  // What follows, across a mark or a line ("Friday\n下午3点").
  const std::size_t k = mark(i + 1) && han(i + 2) ? i + 2 : i + 1;
  const bool time_after =
      (k < toks.size() && (toks[k].kind == TokKind::Num || toks[k].zh >= 0)) ||
      han_words_len(toks, k, {"早上", "上午", "中午", "下午", "晚上", "傍晚", "凌晨", "夜里", "早", "晚"}) != 0 ||
      done_at_time_zh(toks, k, false) ||
      han_words_len(toks, k, {"之后", "以后", "有空", "可以", "行", "得", "吧", "吗", "嗎", "呢"}) != 0 ||
      (k < toks.size() && punct_is(toks[k], "?")) ||
      // "Friday 有個 interview", "Friday 的 presentation", "Friday的会议": what there is on a weekday, or its event (a
      // month may be a person who has it; "Friday的电脑" is someone's).
      (in_list(compiled(), compiled().lex_wday_any, toks[i]) &&
       (han_words_len(toks, k, {"有"}) != 0 ||
        (han_words_len(toks, k, {"的", "嘅"}) != 0 && k + 1 < toks.size() &&
         (toks[k + 1].kind == TokKind::Word || names_an_event(toks, k + 1)))));
  const bool time_before = han_word_ends_at(
      toks, j, {"周", "週", "个", "個", "每", "就", "是", "係", "或", "到", "在", "于", "於", "喺", "改", "成", "从", "至"});
  return !time_after && !time_before;
}

// Marks the months and weekdays said in Chinese that name a person where they stand (named_in_chinese), a handle's
// whole run after "@" ("@五月天 演唱会门票抢到了吗"); the names of one whose surname is 周, said with a weekday's
// character and a given name, where a name stands: before what is said of the one named, a day or the end of the
// clause ("周一鸣问你", "周日辉的婚礼", "周日成下午到上海", "问下周日辉，"); and 周 said as someone after 小, 老 or 阿
// ("小周五点到": Xiao Zhou, at five; "小周末" is a short weekend); any handle after "@".
void mark_names_zh(const std::vector<Token>& toks, std::vector<std::uint8_t>& mark) {
  static constexpr std::string_view kParts[] = {"早上", "上午", "中午", "下午", "晚上",
                                                "傍晚", "凌晨", "今晚", "明晚", "明早"};
  for (std::size_t i = 0; i < toks.size(); ++i) {
    if (i > 0 && han_in(toks[i], {"周"}) && han_in(toks[i - 1], {"小", "老", "阿"}) && !toks[i].space_before &&
        !(i + 1 < toks.size() && han_in(toks[i + 1], {"末", "年", "岁", "歲", "边", "邊", "围", "圍"}))) {
      mark[i] = true;
      continue;
    }
    // Any handle is a name, a festival's as much as a month's ("@清明 下午的会你来吗").
    const bool handle = i > 0 && punct_is(toks[i - 1], "@") && !toks[i].space_before && toks[i].kind == TokKind::Han;
    const std::size_t n = handle ? 1 : month_or_weekday_zh(toks, i);
    if (n == 0) continue;
    std::size_t e = i + n;
    if (n == 2 && han_in(toks[i], {"周"})) {
      std::size_t g = e;
      while (g < toks.size() && g < e + 2 && !toks[g].space_before && in(kGivenNameChars, toks[g].norm)) ++g;
      // A title after the given name is said of a person ("周一鸣老师", "周日华经理").
      static constexpr std::string_view kTitles[] = {"老师", "老師", "经理", "經理", "先生", "小姐", "女士", "医生",
                                                     "醫生", "主任", "同学", "同學", "教授", "师傅", "師傅", "律师",
                                                     "律師", "总", "總", "姐", "哥", "叔", "姨"};
      const bool stands = g >= toks.size() || toks[g].kind != TokKind::Han || speech_verb_zh(toks[g]) ||
                          han_in(toks[g], {"的", "在", "也", "和", "跟", "同", "与", "與"}) ||
                          (g > e && han_words_len(toks, g, kTitles) != 0) ||
                          day_word_zh(toks, g) != 0 || han_words_len(toks, g, kParts) != 0;
      if (g > e && stands) e = g;
    }
    if (e == i + n && !named_in_chinese(toks, i, e)) {
      i = e - 1;
      continue;
    }
    // A handle runs on to the space or the mark after it.
    if (i > 0 && punct_is(toks[i - 1], "@")) {
      while (e < toks.size() && !toks[e].space_before && toks[e].kind == TokKind::Han) ++e;
    }
    for (std::size_t k = i; k < e; ++k) mark[k] = true;
    i = e - 1;
  }
}

// ---- Greetings ---------------------------------------------------------------------------------------

// Whether the words before token `b` lead to the day an English wish is for: "happy" or "merry" opening a wish
// ("happy friday all", "wishing you a merry christmas eve", "hey, happy mother's day"), "enjoy your" ("enjoy your long
// weekend!") or "have a" and a word that wishes well ("have a great weekend everyone"), these two said first or after
// those who wish ("hope you all have a lovely weekend"). "I'm so happy friday works" says the day suits, and "happy
// hour friday at 6" is an event.
bool wish_leads_to_en(const std::vector<Token>& toks, std::size_t b) {
  const auto opens = [&](std::size_t i, bool who) {
    return i == 0 || toks[i - 1].kind != TokKind::Word ||
           word_in(toks[i - 1], {"and", "a", "wish", "wishing", "you", "hey", "hi", "also"}) ||
           (who && word_in(toks[i - 1], {"all", "guys", "hope", "u"}));
  };
  if (b == 0 || toks[b - 1].kind != TokKind::Word) return false;
  if (word_in(toks[b - 1], {"happy", "merry"})) return opens(b - 1, false);
  const std::size_t k = word_in(toks[b - 1], {"long"}) ? b - 1 : b;
  if (k >= 2 && word_in(toks[k - 1], {"your", "the", "ur"}) && word_in(toks[k - 2], {"enjoy"}))
    return opens(k - 2, true);
  // "have a [very] <word that wishes well>": "a" two or three words back, "have" before it.
  std::size_t a = k >= 3 ? k - 2 : 0;
  if (a > 1 && !word_in(toks[a], {"a"}) && word_in(toks[a], {"very", "really", "super"})) --a;
  if (a == 0 || !word_in(toks[a], {"a"}) || !word_in(toks[a - 1], {"have"})) return false;
  return word_in(toks[k - 1],
                 {"good",      "great",    "nice",     "lovely",     "wonderful", "fab",   "fabulous", "fantastic",
                  "brilliant", "relaxing", "restful",  "fun",        "happy",     "merry", "safe",     "blessed",
                  "amazing",   "awesome",  "peaceful", "productive", "chill",     "cosy",  "cozy"}) &&
         opens(a - 1, true);
}

// Words that wish someone well for a day, said right after its name in Chinese ("端午安康", "周末愉快"), and, after a
// festival's, 好 ("新年好", "过年好"; "周五好" says the day suits). Folded forms, with the traditional ones the
// folding keeps.
constexpr std::string_view kZhWishes[] = {"快乐", "快樂", "愉快",   "安康",   "吉祥",     "如意",    "大吉",
                                          "早安", "晚安", "节快乐", "節快樂", "节日快乐", "節日快樂"};

// A day that a wish is for, which tells no plan: a festival, a weekday or the weekend, with a part of the day or not,
// that an English wish leads to ("happy mother's day mum", "merry christmas eve!", "happy friday all", "have a great
// weekend"), or said right before a word that wishes well in Chinese ("端午安康", "中秋節快樂", "元宵节快乐呀",
// "周末愉快", "新年好", "周一早安"), or after 祝 ("祝你中秋阖家团圆"). Only the day is put aside: a plan said beside
// the wish keeps its time ("中秋快乐～周日一起喝茶吗", "merry christmas eve! see you at 7 tonight").
bool wished_day(const std::vector<Token>& toks, const Item& item, bool english) {
  const auto no_clock = [](const Single& s) { return s.date && !s.clock && !s.exact; };
  const Value& v = item.value;
  if (v.span ? !((!v.from || no_clock(*v.from)) && (!v.to || no_clock(*v.to))) : !no_clock(v.single)) return false;
  if (english && wish_leads_to_en(toks, item.tb)) return true;
  // The Chinese words of a wish may follow an English name too ("X'mas快樂").
  if (!days_only(v)) return false;
  static constexpr HanLastByte kWishFirst = {"快", "愉", "安", "吉", "如", "大", "早", "晚", "节", "節", "好"};
  if (item.te < toks.size() && !toks[item.te].space_before && kWishFirst.may_be(toks[item.te])) {
    if (han_words_len(toks, item.te, kZhWishes) != 0) return true;
    const bool festival = !item.value.span && item.value.single.date && item.value.single.date->festival >= 0;
    // "新年好！", "过年好～"; "国庆好玩吗" asks of the holiday.
    const std::size_t k = item.te + 1;
    if (festival && han_in(toks[item.te], {"好"}) && (k >= toks.size() || toks[k].kind != TokKind::Han)) return true;
  }
  // 祝 that wishes, not that of 庆祝 ("celebrate").
  for (std::size_t k = item.tb; k > 0 && item.tb - k < 3; --k) {
    if (han_in(toks[k - 1], {"祝"})) return k < 2 || !han_in(toks[k - 2], {"庆", "慶"});
  }
  return false;
}

}  // namespace

// "EOD reports are 3 pages", "close of business numbers are in": the end of the work day said before a noun it qualifies
// names no time. It stands as a time only with a sign of one: a word of time before it ("by EOD"), or after it a
// day, a clock, the end of its clause, or a word that goes on with a time ("EOD works?", "cob pls", "eod if you can").
void mark_work_end_nouns_en(const Compiled& c, const std::vector<Token>& toks, std::vector<std::uint8_t>& mark) {
  static constexpr std::string_view kGoesOn[] = {
      "is",   "s",    "was",  "works", "work",  "ok",   "okay",  "fine",  "good", "latest", "pls",  "please",
      "plz",  "then", "and",  "or",    "if",    "so",   "at",    "for",   "on",   "this",   "next", "thanks",
      "thx",  "ty",   "tho",  "though", "lol",  "haha", "today", "tomorrow", "tmrw", "tmr", "tonight", "sharp",
      "ish",  "my",   "your", "our",   "their", "his",  "her",   "time",  "would", "will", "should", "could",
      "can",  "cos",  "cause", "because", "as",  "we",   "i",     "you",   "they", "he",     "she",  "it",
      "take", "cheers", "bye", "cya",  "ttyl",  "x",    "xx",    "love",  "talk", "speak",  "see",  "latest"};
  for (std::size_t i = 0; i + 1 < toks.size(); ++i) {
    // The phrase [i, e): "EOD", "COB", "close of business", "end of (the) day", "close of play"; each begins with
    // "e" or "c".
    if (toks[i].kind != TokKind::Word || (toks[i].norm[0] != 'e' && toks[i].norm[0] != 'c')) continue;
    std::size_t e = i;
    if (word_in(toks[i], {"eod", "cob", "eow"})) {
      e = i + 1;
    } else if (word_in(toks[i], {"end", "close"}) && i + 2 < toks.size() && word_in(toks[i + 1], {"of"})) {
      const std::size_t n = word_in(toks[i + 2], {"the"}) ? i + 3 : i + 2;
      if (n < toks.size() && word_in(toks[n], {"day", "business", "play"})) e = n + 1;
    }
    if (e == i || e >= toks.size() || mark[i]) continue;
    // A word of time before it, or before the day said with it ("by friday EOD").
    const auto time_word = [&](std::size_t k) {
      return word_in(toks[k], {"by", "at", "before", "until", "till", "til", "from", "around", "after"});
    };
    const auto day_word = [&](std::size_t k) {
      return word_in(toks[k], {"today", "tomorrow", "tmrw", "tonight"}) || month_or_weekday(c, toks[k]);
    };
    if (i > 0 && (time_word(i - 1) || (i > 1 && day_word(i - 1) && time_word(i - 2)))) continue;
    const Token& next = toks[e];
    if (next.kind != TokKind::Word || !next.space_before || in(kGoesOn, next.norm) || month_or_weekday(c, next)) {
      continue;
    }
    for (std::size_t k = i; k < e; ++k) mark[k] = true;
    i = e - 1;
  }
}

std::vector<Token> masked_names(std::vector<Token> toks, bool english) {
  const Compiled& c = compiled();
  thread_local std::vector<std::uint8_t> mark;  // by token, whether it is masked
  mark.assign(toks.size(), false);
  // A month or weekday that names someone, in either language's reading, and another that is joined to a
  // person by "and" or 和 ("cc June and May", "抄送 May 同 June").
  for (std::size_t i = 0; i < toks.size(); ++i) {
    // Only a capitalised word, a word after "@" or a month (in any case, as the subject of speech) may.
    const bool may = toks[i].kind == TokKind::Word &&
                     (toks[i].upper || (i > 0 && punct_is(toks[i - 1], "@")) || in_list(c, c.lex_month, toks[i]));
    if (may && (names_a_person(c, toks, i) ||
                (toks[i].upper && month_or_weekday(c, toks[i]) && latin_named_in_chinese(toks, i)))) {
      mark[i] = true;
    }
  }
  if (!english) mark_names_zh(toks, mark);
  for (std::size_t i = 0; i < toks.size(); ++i) {
    if (mark[i] || !nm_cap_word(toks[i]) || (i + 1 < toks.size() && toks[i + 1].kind == TokKind::Num) ||
        !month_or_weekday(c, toks[i])) {
      continue;
    }
    const bool after_person = i >= 2 && mark[i - 2] && joins_people(toks[i - 1]) && month_or_weekday(c, toks[i - 2]);
    const bool before_person = i + 2 < toks.size() && joins_people(toks[i + 1]) && names_a_person(c, toks, i + 2);
    if (after_person || before_person) mark[i] = true;
  }
  // "在Sunday面包店买的": a capitalised month or weekday before the name of a shop or a band is its name.
  for (std::size_t i = 0; i + 1 < toks.size(); ++i) {
    if (nm_cap_word(toks[i]) && !toks[i + 1].space_before &&
        han_in(toks[i + 1], {"店", "馆", "館", "厅", "廳", "咖", "面", "麵", "餐", "超", "酒", "书", "書", "商", "乐",
                             "樂", "市", "牌", "家"}) &&
        month_or_weekday(c, toks[i])) {
      mark[i] = true;
    }
  }
  if (english) {
    mark_addresses_en(toks, mark);
    // "listening to Manic Monday tomorrow at 3pm": the title of a work, whose weekday or month would otherwise
    // run on into the day said after it. A number right after the word ends any title there ("May 20").
    for (std::size_t i = 0; i < toks.size(); ++i) {
      if (mark[i] || !nm_cap_word(toks[i]) || (i + 1 < toks.size() && toks[i + 1].kind == TokKind::Num) ||
          !(month_or_weekday(c, toks[i]) || word_in(toks[i], {"tomorrow", "today", "yesterday", "tonight"}))) {
        continue;
      }
      Item word;
      word.tb = static_cast<std::uint32_t>(i);
      word.te = static_cast<std::uint32_t>(i + 1);
      word.value.single.date = DatePart{};
      Clause run{i, i + 1};
      if (!work_title_en(toks, word, &run)) continue;
      for (std::size_t j = run.cb; j < run.ce; ++j) mark[j] = true;
      i = run.ce - 1;
    }
    mark_titles_after_work_words_en(toks, mark);
    mark_work_end_nouns_en(c, toks, mark);
    // "meet at the 7-eleven tomorrow at 6pm": the shop's name, not the hours from 7 to 11, masked so that it does
    // not run on into the day said after it. "7-11" is the shop only after an article or before a word of a shop
    // ("working 7-11 tomorrow" is a range of hours).
    for (std::size_t i = 0; i + 2 < toks.size(); ++i) {
      if (toks[i].kind != TokKind::Num || toks[i].value != 7 || !punct_is_dash(toks[i + 1]) ||
          toks[i + 1].space_before || toks[i + 2].space_before) {
        continue;
      }
      const Token& e = toks[i + 2];
      const bool shop =
          word_in(e, {"eleven"}) ||
          (e.kind == TokKind::Num && e.value == 11 &&
           ((i > 0 && word_in(toks[i - 1], {"the", "a"})) ||
            (i + 3 < toks.size() && word_in(toks[i + 3], {"store", "shop", "near", "by", "on", "across"}))));
      if (!shop) continue;
      mark[i] = mark[i + 1] = mark[i + 2] = true;
      i += 2;
    }
    for (std::size_t i = 0; i + 1 < toks.size(); ++i) {
      // "TGI Fridays", "TGI Friday's": a chain of restaurants.
      std::string_view day = toks[i + 1].norm;
      if (day.ends_with("s")) day.remove_suffix(1);
      if (word_in(toks[i], {"tgi"}) && toks[i + 1].kind == TokKind::Word && in(kEnWeekdayName, day)) {
        mark[i] = mark[i + 1] = true;
        if (i + 3 < toks.size() && punct_is(toks[i + 2], "'") && !toks[i + 2].space_before && toks[i + 3].norm == "s") {
          mark[i + 2] = mark[i + 3] = true;
        }
      }
      // "the Friday Club at 8pm tomorrow", "coffee at Sunday Cafe tomorrow": a place or dish named by a
      // capitalised weekday after "the", a place after "at".
      if (i > 0 && nm_cap_word(toks[i]) && in(kEnWeekdayName, toks[i].norm) && nm_cap_word(toks[i + 1]) &&
          ((word_in(toks[i - 1], {"the"}) && in(kEnNamedPlace, toks[i + 1].norm)) ||
           (word_in(toks[i - 1], {"at"}) && in(kEnNamedVenue, toks[i + 1].norm)))) {
        mark[i] = mark[i + 1] = true;
      }
      // "coffee at monday bakery": a shop after "at" in lower case too, when the word can only be a shop ("at
      // friday club" may be the club's meeting that day, "at friday pub quiz" the quiz).
      if (i > 0 && word_in(toks[i - 1], {"at"}) && toks[i].kind == TokKind::Word && in(kEnWeekdayName, toks[i].norm) &&
          word_in(toks[i + 1], {"bakery", "cafe", "bistro", "tavern", "brewery", "diner", "deli"})) {
        mark[i] = mark[i + 1] = true;
      }
      // "May 4th Street": a month and an ordinal before the street word.
      if (nm_cap_word(toks[i]) && toks[i + 1].kind == TokKind::Num && i + 3 < toks.size() &&
          word_in(toks[i + 2], {"st", "nd", "rd", "th"}) && !toks[i + 2].space_before &&
          in_list(c, c.lex_month, toks[i]) && street_word(toks, i + 3)) {
        for (std::size_t j = i; j <= i + 3; ++j) mark[j] = true;
      }
      if (month_names_a_square(c, toks, i)) {
        const std::size_t b = i > 0 && toks[i - 1].kind == TokKind::Num ? i - 1 : i;
        for (std::size_t j = b; j <= i + 1; ++j) mark[j] = true;
      }
    }
  } else {
    // "长江路5号", "中山路十号", "建国大道8号", "彌敦道5號": a house number after a street, up to its 号. The street
    // word ends a name, not a verb or a common word ("知道5号开会": knows the meeting is on the 5th; "上路", "走路",
    // "一路", "逛街", "网路").
    for (std::size_t i = 2; i + 1 < toks.size(); ++i) {
      // "五一路", "八一路": a street named by a date, where 一 ends a number and not the word "一路".
      const bool dated = han_in(toks[i - 2], {"一"}) && i >= 3 && toks[i - 3].zh >= 0 && !toks[i - 2].space_before;
      // "皇后大道中99號", "德輔道西5號": a street named with its part of the city after 道.
      const bool part_of_city = i >= 3 && han_in(toks[i - 1], {"中", "东", "東", "西", "南", "北"}) &&
                                han_in(toks[i - 2], {"道"}) && !toks[i - 1].space_before &&
                                toks[i - 3].kind == TokKind::Han && !han_in(toks[i - 3], {"知", "说", "說", "报", "報"});
      // "陕西路188弄5号": a house in a numbered lane off a street.
      const bool lane = han_in(toks[i - 1], {"弄", "巷"}) && toks[i - 2].kind == TokKind::Num &&
                        !toks[i - 1].space_before && i >= 3 && han_in(toks[i - 3], {"路", "街", "道"}) &&
                        !toks[i - 2].space_before;
      const bool street =
          lane || part_of_city ||
          (han_in(toks[i - 1], {"街", "路", "巷", "弄", "道"}) && toks[i - 2].kind == TokKind::Han &&
          !toks[i - 1].space_before &&
          (dated || !han_in(toks[i - 2], {"知", "说", "报", "难", "味", "频", "一", "问", "讲", "写", "答", "叫", "喊", "笑",
                                "骂", "哭", "赛", "跑", "管", "渠", "轨", "车", "通", "称", "打", "走", "上", "在",
                                "带", "让", "开", "赶", "半", "顺", "迷", "引", "出", "退", "后", "前", "思", "线",
                                "逛", "过", "条", "拦", "挡", "修", "网", "电", "铁", "马", "绕", "抄", "近", "找",
                                "回", "心", "门", "生", "活", "去", "来", "到"})));
      if (!street || toks[i].space_before) continue;
      std::size_t k = i;
      while (k < toks.size() && k < i + 5 && !toks[k].space_before &&
             (toks[k].kind == TokKind::Num || (toks[k].kind == TokKind::Han && toks[k].zh >= 0))) {
        ++k;
      }
      if (k == i || k >= toks.size() || toks[k].space_before || !han_in(toks[k], {"号"})) continue;
      for (std::size_t j = i; j <= k; ++j) mark[j] = true;
    }
    // "座位5排12号", "12号登机口": a seat's or a gate's number, masked so that it neither answers nor joins the clock
    // said after it ("12号登机口 下午3点登机").
    for (std::size_t j = 1; j < toks.size(); ++j) {
      if (!han_in(toks[j], {"号"}) || toks[j].space_before) continue;
      std::size_t i = j;
      while (i > 0 && j - i < 4 && (toks[i - 1].kind == TokKind::Num || toks[i - 1].zh >= 0) &&
             (i == j || !toks[i].space_before)) {
        --i;
      }
      if (i == j || !seat_number_zh(toks, i, j + 1)) continue;
      for (std::size_t k = i; k <= j; ++k) mark[k] = true;
    }
    mark_titles_after_work_verbs_zh(toks, mark);
    // "疯狂星期四": a fast-food offer named after its day, masked so that it does not run on into a day said
    // after it ("疯狂星期四 明天中午12点").
    for (std::size_t i = 0; i < toks.size(); ++i) {
      const std::size_t n = han_in(toks[i], {"疯", "瘋"}) ? han_words_len(toks, i, {"疯狂星期四", "瘋狂星期四"}) : 0;
      for (std::size_t j = i; j < i + n; ++j) mark[j] = true;
    }
  }
  for (std::size_t k = 0; k < toks.size(); ++k) {
    if (!mark[k]) continue;
    Token& t = toks[k];
    t.kind = TokKind::Other;
    t.norm = "\xEF\xBF\xBC";  // U+FFFC, the object replacement character: a thing stands here
    t.id = -1;
    t.zh = -1;
    t.value = 0;
    t.overflow = false;
    t.upper = false;
  }
  return toks;
}

bool ends_in_address(const std::vector<Token>& toks, std::size_t e) {
  if (e == 0 || e >= toks.size()) return false;
  // Every address below goes on after the match with the capitalised name of a place or a street word.
  if (!nm_cap_word(toks[e]) && !street_word(toks, e)) return false;
  const Compiled& c = compiled();
  const Token& last = toks[e - 1];
  std::size_t k = e;
  // "12 June Plaza": a date before the name of a square or a station names it.
  if (month_names_a_square(c, toks, e - 1)) return true;
  // "May 4th Street".
  if (word_in(last, {"st", "nd", "rd", "th"}) && e >= 2 && toks[e - 2].kind == TokKind::Num) {
    return street_word(toks, e);
  }
  if (last.kind == TokKind::Num) {
    for (int names = 0; names < 2 && k < toks.size() && nm_cap_word(toks[k]) && !street_word(toks, k); ++names) ++k;
  } else if (!(nm_cap_word(last) && month_or_weekday(c, last))) {
    return false;
  }
  return k < toks.size() && street_word(toks, k);
}

bool weekday_names_a_place(const std::vector<Token>& toks, std::size_t b) {
  const Token& wd = toks[b];
  // The possessive first: it is rarer than a weekday.
  if (b + 2 >= toks.size() || !punct_is(toks[b + 1], "'") || toks[b + 1].space_before || toks[b + 2].norm != "s") {
    return false;
  }
  if (!nm_cap_word(wd) || !in(kEnWeekdayName, wd.norm)) return false;
  const std::size_t k = b + 3;
  // "Friday's Kitchen": the possessive before the capitalised word of a place.
  if (k < toks.size() && nm_cap_word(toks[k]) && in(kEnNamedVenue, toks[k].norm)) return true;
  // "Friday's has the best wings", "Friday's serves brunch": a verb of a place after the possessive, which "'s" as
  // "is" or "has" cannot stand before ("Friday's fine", "Friday's been busy" keep their day). After "is" or "was"
  // the possessive is as often a thing of that day's ("Friday's was so much fun").
  if (k < toks.size() && word_in(toks[k], {"has", "does", "serves", "sells", "closes", "opens", "makes", "delivers"})) {
    return true;
  }
  // "dinner at Friday's", "going to Friday's", "lunch at TGI Friday's": the possessive after a word of where ends
  // the phrase or goes on with words of time, not with a noun. A name before the weekday is left alone: "lunch at
  // Nandos Friday" is a day as often as "at Ruby Tuesday" a place.
  if (b == 0 || !word_in(toks[b - 1], {"at", "to", "near", "outside", "inside", "tgi"})) return false;
  // "to" of going there ("going to Friday's", "head over to Friday's"); "looking forward to Friday's" is the day's.
  if (word_in(toks[b - 1], {"to"}) &&
      !(b >= 2 && word_in(toks[b - 2], {"go",      "going",  "goes",    "went", "come",  "coming", "came",    "head",
                                        "heading", "headed", "over",    "back", "down",  "drive",  "driving", "walk",
                                        "walking", "pop",    "popping", "off",  "along", "get",    "getting"}))) {
    return false;
  }
  return k >= toks.size() || toks[k].kind == TokKind::Punct ||
         word_in(toks[k], {"tonight", "tomorrow", "today", "later", "for", "with", "on", "at", "again", "then",
                              "yesterday", "last", "next", "this"});
}

void drop_names_and_numbers(const std::vector<Token>& toks, const std::vector<Item>& items,
                            const std::vector<std::uint32_t>& kept, std::vector<std::uint8_t>& dropped, bool english) {
  // By token, kept per thread: every reading asks this of its items.
  thread_local std::vector<std::uint8_t> in_name_quote;
  thread_local std::vector<std::uint8_t> in_address;
  in_name_quote.assign(toks.size(), false);
  in_address.assign(toks.size(), false);
  if (english) mark_addresses_en(toks, in_address);
  for (const QuoteSpan& s : quoted_spans(toks)) {
    if (english ? quoted_name_en(toks, s) : quoted_name_zh(toks, items, kept, s)) {
      for (std::size_t k = s.b; k < s.e; ++k) in_name_quote[k] = true;
    }
  }
  // By token, whether its sentence holds a number or an "@": looked up once for all items.
  thread_local std::vector<std::uint8_t> number_in_sentence;
  number_in_sentence.assign(toks.size(), false);
  for (std::size_t b = 0; b < toks.size();) {
    std::size_t e = b;
    bool number = false;
    while (e < toks.size() && !sentence_mark(toks[e])) {
      number = number || toks[e].kind == TokKind::Num || punct_is(toks[e], "@");
      ++e;
    }
    for (std::size_t k = b; k < e; ++k) number_in_sentence[k] = number;
    b = e + 1;
  }
  drop_opening_hours(toks, items, kept, dropped);
  std::size_t score_end = 0;  // one past the last score dropped, 0 when none
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const Item& item = items[kept[k]];
    if (item.dead || dropped[k]) continue;
    // "final score 14:21, 21:14": a score listed right after another is one too.
    const bool listed_score =
        score_end > 0 && bare_colon_clock(toks, item) && item.tb >= score_end && item.tb <= score_end + 1 &&
        (item.tb == score_end || punct_is(toks[score_end], ",;/") || word_in(toks[score_end], {"and"}));
    // "21:15 18:21 21:19", "21:15 21:17 gg": a run of pairs that goes back in time, or whose next pair is a score, is
    // the games of a match, not a timetable.
    const auto run_of_scores = [&] {
      if (!bare_colon_clock(toks, item)) return false;
      std::size_t j = k + 1;
      while (j < kept.size() && items[kept[j]].dead) ++j;
      if (j == kept.size()) return false;
      const Item& next = items[kept[j]];
      const bool run = next.tb == item.te || (next.tb == item.te + 1 && punct_is(toks[item.te], ",/"));
      const auto minutes = [](const Item& i) { return i.value.single.clock->hour * 60 + i.value.single.clock->minute; };
      return run && bare_colon_clock(toks, next) &&
             (minutes(next) < minutes(item) || (english ? score_en(toks, next) : score_zh(toks, next)));
    };
    if (listed_score || run_of_scores() || (english ? score_en(toks, item) : score_zh(toks, item))) {
      dropped[k] = true;
      score_end = item.te;
      continue;
    }
    bool name = in_name_quote[item.tb];
    if (!name && english) {
      for (std::size_t j = item.tb; j < item.te && !name; ++j) name = in_address[j];
      name = name || work_title_en(toks, item) || weekday_named_thing_en(toks, item) || in_a_day_idiom(toks, item) ||
             weekday_not_one_day_en(toks, item) || weekday_as_address_en(toks, item) ||
             weekday_in_hyphen_word_en(toks, item) || month_as_name_en(toks, item) ||
             day_word_names_a_show_en(toks, item) || at_number_counts_en(toks, item) ||
             so_last_year_idiom_en(toks, item) || bible_verse_en(toks, item) || somewhere_saying_en(toks, item) ||
             title_subject_en(toks, item, number_in_sentence[item.tb]) || title_called_a_work_en(toks, item) ||
             title_called_a_work_plain_en(toks, item) || weekday_as_first_name_en(toks, item, number_in_sentence[item.tb]) ||
             holiday_film_before_day_en(toks, items, kept, dropped, k) || weekday_names_a_firm_en(toks, item) ||
             clock_titles_a_work_en(toks, item) || counted_title_en(toks, item) || month_in_saying_en(toks, item) ||
             title_told_by_its_predicate_en(toks, item) || inside_saying_en(toks, item);
    } else if (!name) {
      name = address_zh(toks, item) || inside_saying_zh(toks, item) || this_year_before_age_zh(toks, item) ||
             day_names_a_band_zh(toks, item) || weekday_names_a_restaurant_zh(toks, item) ||
             clock_style_zh(toks, item) || title_called_a_work_zh(toks, item) || month_in_saying_zh(toks, item) ||
             tea_shop_name_zh(toks, item) ||
             title_after_work_verb_zh(toks, items, kept, dropped, k);
    }
    name = name || wished_day(toks, item, english);
    if (name) dropped[k] = true;
  }
}

}  // namespace quorvane::temporal::extract::detail
