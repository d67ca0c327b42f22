// Noise at the ends of a message: emoji and text emoticons (":)", "^^"), laughter ("lol", "haha", 哈哈), a run of
// exclamation marks or tildes, and a leading acknowledgement or greeting ("ok", "hey,", "好的，", "嗯"). None of it
// says anything about a time, so it is cut off before any rule looks at where the message starts or ends.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unicode.hpp"
#include "temporal/extract/internal.hpp"

namespace quorvane::temporal::extract::detail {

namespace {

// Emoji and the marks that build them: pictographs, dingbats, symbols, arrows, regional indicators, skin
// tones, the zero-width joiner, variation selectors and the keycap mark.
bool noise_is_emoji_code_point(char32_t cp) {
  return (cp >= 0x1F000 && cp <= 0x1FAFF) || (cp >= 0x2600 && cp <= 0x27BF) || (cp >= 0x2B00 && cp <= 0x2BFF) ||
         (cp >= 0x2300 && cp <= 0x23FF) || (cp >= 0x2190 && cp <= 0x21FF) || cp == 0x200D || cp == 0x20E3 ||
         (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0020 && cp <= 0xE007F) || cp == 0x2122 || cp == 0x2139 ||
         cp == 0x3030 || cp == 0x303D || cp == 0x3297 || cp == 0x3299;
}

// "lol", "lolol", "lool", "lmao", "lmfao", "rofl", "haha", "hahaha", "ahaha", "hehe", "hihi", "xd".
bool noise_is_laughter_word(std::string_view w) {
  if (w == "lmao" || w == "lmfao" || w == "rofl" || w == "roflmao" || w == "xd" || w == "lulz") return true;
  if (w.size() >= 3 && w.front() == 'l' && w.back() == 'l' && w.find_first_not_of("lo") == std::string_view::npos &&
      w.find("ll") == std::string_view::npos) {
    return true;  // lol, lool, lolol
  }
  // Syllables of h and a vowel, at least two ("haha", "hehe", "hahah", "ahaha").
  std::size_t i = w.starts_with('a') ? 1 : 0;
  int syllables = 0;
  while (i + 1 < w.size() && w[i] == 'h' && (w[i + 1] == 'a' || w[i + 1] == 'e' || w[i + 1] == 'i')) {
    i += 2;
    ++syllables;
  }
  if (i + 1 == w.size() && w[i] == 'h') ++i;
  return syllables >= 2 && i == w.size();
}

// A Han character of laughter when doubled: 哈哈, 呵呵, 嘿嘿, 嘻嘻.
bool noise_is_laughter_han(const Token& t) { return han_in(t, {"哈", "呵", "嘿", "嘻"}); }

// How many tokens, from 2 to 4, of a text emoticon begin at `i` and end at or before `e`, written without a space:
// eyes, perhaps a nose, and a mouth (":)", ";-)", ":D", "=P", ":/"), a mouth and eyes ("(:"), "^^", "^_^" or
// "<3"; 0 when none does.
std::size_t noise_emoticon_at(const std::vector<Token>& toks, std::size_t i, std::size_t e) {
  const auto tok_is = [&](std::size_t k, std::string_view set) {
    return k < e && (k == i || !toks[k].space_before) && toks[k].norm.size() == 1 &&
           set.find(toks[k].norm[0]) != std::string_view::npos &&
           (toks[k].kind == TokKind::Punct || toks[k].kind == TokKind::Word || toks[k].kind == TokKind::Num);
  };
  const auto ends_there = [&](std::size_t k) {
    // The emoticon stands apart from a word or number after it.
    return k == e || toks[k].space_before || toks[k].kind == TokKind::Punct || toks[k].kind == TokKind::Other;
  };
  if (toks[i].kind == TokKind::Punct && tok_is(i, ":;=")) {
    const std::size_t m = tok_is(i + 1, "-'") ? i + 2 : i + 1;
    if (tok_is(m, ")(][dpo/|*3") && ends_there(m + 1)) return m + 1 - i;
    return 0;
  }
  if (tok_is(i, "(") && tok_is(i + 1, ":;") && ends_there(i + 2)) return 2;
  if (tok_is(i, "^")) {
    if (tok_is(i + 1, "^") && ends_there(i + 2)) return 2;
    if (tok_is(i + 1, "_-") && tok_is(i + 2, "^") && ends_there(i + 3)) return 3;
  }
  if (tok_is(i, "<") && i + 1 < e && toks[i + 1].norm == "3" && !toks[i + 1].space_before && ends_there(i + 2)) {
    return 2;
  }
  return 0;
}

// How many tokens of noise end at `e` (exclusive), looking back no further than `b`.
std::size_t noise_run_before(const std::vector<Token>& toks, std::size_t b, std::size_t e) {
  if (e == b) return 0;
  const Token& t = toks[e - 1];
  if (is_noise_token(t)) return 1;
  // A closing acknowledgement set apart by a space ("8点呀 ok", "周五见 好的"); not one right after a number, which it
  // answers ("drinks friday, 8 ok").
  if (word_in(t, {"ok", "okay", "okie"}) && t.space_before && e - b >= 2 && toks[e - 2].kind != TokKind::Num) {
    return 1;
  }
  if (e - b >= 3 && ((han_in(toks[e - 2], {"好"}) && han_in(t, {"的", "嘅", "滴", "呀", "啊", "哒"})) ||
                     (han_in(toks[e - 2], {"收"}) && han_in(t, {"到"}))) &&
      !t.space_before && toks[e - 3].kind != TokKind::Num) {
    // Set apart by a space, or glued to a plan told before it ("周日下午三点踢球好的"): not when the word before makes
    // it say how good something is ("挺好的", "最好的").
    const Token& before = toks[e - 3];
    if (toks[e - 2].space_before ||
        (before.kind == TokKind::Han && before.zh < 0 &&
         !han_in(before, {"最", "很", "挺", "更", "太", "真", "超", "比", "较", "較", "蛮", "還", "还", "也", "都", "不",
                          "没", "沒", "就", "会", "會", "特", "常", "好", "几", "幾", "那", "这", "這", "个", "個"}))) {
      return 2;
    }
  }
  for (std::size_t n = 2; n <= 4 && n <= e - b; ++n) {
    if (noise_emoticon_at(toks, e - n, e) == n) return n;
  }
  // A mark after noise goes with it ("lol!", "haha.").
  if (punct_is(t, "!.") && e - b >= 2 && is_noise_token(toks[e - 2])) return 2;
  // A run of two or more exclamation marks, or tildes ("明天见~").
  if (punct_is(t, "!~")) {
    std::size_t k = e - 1;
    while (k > b && punct_is(toks[k - 1], "!")) --k;
    if (t.norm == "~" || e - k >= 2) return e - k;
    return 0;
  }
  if (noise_is_laughter_han(t) && e - b >= 2 && toks[e - 2].norm == t.norm && !t.space_before) {
    std::size_t k = e - 2;
    while (k > b && toks[k - 1].norm == t.norm && !toks[k].space_before) --k;
    return e - k;
  }
  return 0;
}

// How many tokens of noise begin at `b`, looking no further than `e`: laughter and emoji, or an
// acknowledgement or greeting with the comma after it.
// A greeting of a part of the day that opens the message at `b` ("morning", "good evening", "night night", "morning
// guys"): the token after it, or `b` when there is none.
std::size_t greeting_end(const std::vector<Token>& toks, std::size_t b, std::size_t e) {
  static constexpr std::string_view kPartWords[] = {"morning", "mornin", "morn", "afternoon", "evening", "nite", "night"};
  if (b != 0) return b;
  std::size_t k = b;
  if (k < e && word_in(toks[k], {"good", "gd"})) ++k;
  if (k >= e || toks[k].kind != TokKind::Word || !in(kPartWords, toks[k].norm)) return b;
  ++k;
  if (k < e && toks[k].norm == toks[k - 1].norm) ++k;  // "night night"
  if (k < e && word_in(toks[k], {"all", "guys", "folks", "everyone", "everybody", "team", "yall", "people", "peeps",
                                 "fam", "mate", "mates", "lads", "ladies", "gang", "friends", "both", "y'all"})) {
    ++k;
  }
  return k;
}

std::size_t noise_run_after(const std::vector<Token>& toks, std::size_t b, std::size_t e) {
  if (b == e) return 0;
  const Token& t = toks[b];
  if (is_noise_token(t)) return 1;
  if (const std::size_t emoticon = noise_emoticon_at(toks, b, e); emoticon > 0) return emoticon;
  std::size_t n = 0;
  if (word_in(t, {"ok", "okay", "okie"})) {
    n = 1;
    // "ok so", "okay so,": the word that carries on after it goes with it.
    if (b + 2 < e && word_in(toks[b + 1], {"so"}) && toks[b + 2].kind != TokKind::Punct) n = 2;
  } else if (han_in(t, {"嘿", "嗨", "喂"}) && b + 1 < e && punct_is(toks[b + 1], ",!")) {
    n = 1;  // "嘿，" with its comma only: doubled, 嘿嘿 is laughter
  } else if (han_in(t, {"哈"}) && b + 2 < e && han_in(toks[b + 1], {"喽", "啰", "囉", "佬"}) &&
             punct_is(toks[b + 2], ",!")) {
    n = 2;  // "哈喽，": hello
  } else if (word_in(t, {"hey", "hi", "hello"}) && b + 1 < e && punct_is(toks[b + 1], ",!.")) {
    n = 1;  // "hey," only: "hey mon" greets someone, and the word after it is no day
  } else if (const std::size_t g = greeting_end(toks, b, e);
             g > b && g + 1 < e && (punct_is(toks[g], ",!.") || is_noise_token(toks[g])) && toks[g + 1].space_before &&
             [&] {
               // The rest of the message names a day or a clock: a day word, or a number after a word of a clock's
               // ("at 3", "push to 2") or before am/pm or a colon.
               for (std::size_t k = g + 1; k < e; ++k) {
                 const Token& x = toks[k];
                 if (word_in(x, {"today", "tomorrow", "tmrw", "tmr", "tonight", "noon", "midnight", "monday", "tuesday",
                                 "wednesday", "thursday", "friday", "saturday", "sunday", "mon", "tue", "wed", "thu",
                                 "fri", "sat", "sun", "weekend"})) {
                   return true;
                 }
                 if (x.kind != TokKind::Num) continue;
                 if (word_in(toks[k - 1], {"at", "by", "to", "till", "until", "around", "from", "before", "after"}) ||
                     punct_is(toks[k - 1], "@")) {
                   return true;
                 }
                 if (k + 1 < e && (word_in(toks[k + 1], {"am", "pm"}) || punct_is(toks[k + 1], ":"))) return true;
               }
               return false;
             }()) {
    // "morning. lunch tomorrow at 1", "morning guys, drinks friday at 7", "night night 😴 gym at 6:30 tmrw": a
    // greeting that opens the message, before the time it is about.
    n = g - b;
  } else if (han_in(t, {"嗯", "恩"})) {
    n = 1;
  } else if (han_in(t, {"好", "收"}) && b + 1 < e && han_in(toks[b + 1], {t.norm == "好" ? "的" : "到"}) && b + 2 < e &&
             (punct_is(toks[b + 2], ",") || toks[b + 2].space_before)) {
    n = 2;  // "好的，", "收到 " with a comma or a space after: "好的时间", "收到的" are no acknowledgement
  } else if (noise_is_laughter_han(t) && b + 1 < e && toks[b + 1].norm == t.norm) {
    n = 2;
    while (b + n < e && toks[b + n].norm == t.norm) ++n;
  }
  if (n == 0) return 0;
  // The word must stand alone: "ok" in "ok8" or "hey" before an apostrophe is part of something else.
  if (b + n < e && toks[b + n].kind == TokKind::Punct && !punct_is(toks[b + n], ",!.") && !toks[b + n].space_before) {
    return 0;
  }
  while (b + n < e && punct_is(toks[b + n], ",!.")) ++n;
  return n;
}

}  // namespace

bool is_noise_token(const Token& t) {
  if (t.kind == TokKind::Word) return noise_is_laughter_word(t.norm);
  if (t.kind != TokKind::Other) return false;
  std::size_t i = 0;
  const base::unicode::DecodedChar ch = base::unicode::decode_at(t.norm, i);
  return noise_is_emoji_code_point(ch.cp);
}

namespace {

// The tokens [b, e) left once the noise at both ends of `toks` is cut off; b >= e when all of it is noise.
std::pair<std::size_t, std::size_t> noise_free_range(const std::vector<Token>& toks) {
  std::size_t b = 0;
  std::size_t e = toks.size();
  for (;;) {
    const std::size_t n = noise_run_before(toks, b, e);
    if (n == 0) break;
    e -= n;
  }
  for (;;) {
    const std::size_t n = noise_run_after(toks, b, e);
    if (n == 0) break;
    b += n;
  }
  return {b, e};
}

}  // namespace

void trim_noise(std::vector<Token>& toks) {
  const auto [b, e] = noise_free_range(toks);
  // The message is nothing but noise: leave it as it is.
  if (b >= e) return;
  // Inside the message, noise goes too wherever it stands, so that the words on either side of it meet as if it had
  // not been said ("tomorrow lol 3pm", "明天哈哈下午三点", "around 8 🍻?"): emoji, laughter and emoticons set apart
  // by a space, and, where a sentence begins, an acknowledgement or greeting ("tmrw? 嗯 10am").
  // By token of [b, e), whether it is cut: kept per thread, as every message is read through here.
  thread_local std::vector<std::uint8_t> cut;
  cut.assign(e - b, false);
  bool any_cut = false;
  for (std::size_t i = b; i < e;) {
    std::size_t n = 0;
    const Token& t = toks[i];
    const bool sentence_start = i > b && punct_is(toks[i - 1], ".!?");
    if (is_noise_token(t)) {
      n = 1;
    } else if (noise_is_laughter_han(t) && i + 1 < e && toks[i + 1].norm == t.norm && !toks[i + 1].space_before) {
      n = 2;
      while (i + n < e && toks[i + n].norm == t.norm && !toks[i + n].space_before) ++n;
    } else if (t.space_before || sentence_start) {
      n = noise_emoticon_at(toks, i, e);
      if (n == 0 && sentence_start) n = noise_run_after(toks, i, e);
    }
    if (n == 0) {
      ++i;
      continue;
    }
    for (std::size_t k = i; k < i + n; ++k) cut[k - b] = true;
    any_cut = true;
    i += n;
  }
  // No noise inside the message: only its ends go, in place.
  if (!any_cut) {
    toks.erase(toks.begin() + static_cast<std::ptrdiff_t>(e), toks.end());
    toks.erase(toks.begin(), toks.begin() + static_cast<std::ptrdiff_t>(b));
    return;
  }
  // Noise between two words of the message leaves what a comma leaves: the words on either side still meet where a
  // comma lets them ("tomorrow lol 3pm", "明天 哈哈 下午3点"), and two clauses stay apart ("I got 2 lol dinner friday
  // at 7": the past of the first does not reach the second).
  std::vector<Token> kept;
  kept.reserve(e - b);
  for (std::size_t i = b; i < e;) {
    if (!cut[i - b]) {
      kept.push_back(std::move(toks[i++]));
      continue;
    }
    std::size_t j = i;
    while (j < e && cut[j - b]) ++j;
    // Noise before the closing words of the message is noise at its end ("drinks friday, 8 lol ok?").
    const bool closing = word_in(toks[j], {"ok", "okay", "okie", "k", "works", "pls", "please", "then", "tho",
                                           "though", "right", "yeah", "yes", "yep", "thx", "thanks"});
    // Before a number it leaves nothing: a comma there would join the number to the date before it ("oct 12 :P 1.
    // buy milk" is no "oct 12, 1").
    const bool number_after = toks[j].kind == TokKind::Num || toks[j].zh >= 0;
    const bool between_words = !kept.empty() && j < e && kept.back().kind != TokKind::Punct &&
                               toks[j].kind != TokKind::Punct && !closing && !number_after;
    if (between_words) {
      // It stands where the first token of the noise stood, so that a line break in or after the noise is still
      // read as one (see end_lines_as_sentences).
      Token comma;
      comma.kind = TokKind::Punct;
      comma.norm = ",";
      comma.begin = toks[i].begin;
      comma.end = toks[i].end;
      // Set apart as the noise was: after a line read as a sentence, the next one still opens after its stop.
      comma.space_before = toks[i].space_before;
      comma.noise_mark = true;
      kept.push_back(std::move(comma));
      toks[j].space_before = true;
    }
    i = j;
  }
  toks = std::move(kept);
}

}  // namespace quorvane::temporal::extract::detail

namespace quorvane::temporal::extract {

std::size_t leading_noise_bytes(std::string_view text) {
  // The noise that opens a message is short: only its first bytes are read, cut at a character's start, and
  // the last token of a cut text (perhaps part of a word) is left out.
  constexpr std::size_t kHead = 96;
  std::size_t n = std::min(text.size(), kHead);
  while (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  const std::vector<detail::Token> toks = detail::tokenize(text.substr(0, n), detail::compiled().fold);
  const std::size_t e = n < text.size() && !toks.empty() ? toks.size() - 1 : toks.size();
  std::size_t b = 0;
  for (;;) {
    const std::size_t run = detail::noise_run_after(toks, b, e);
    if (run == 0) break;
    b += run;
  }
  return b < e ? toks[b].begin : 0;
}

}  // namespace quorvane::temporal::extract
