// Offers in a question and the answer that picks one: "wed or thurs? thurs", "this fri or next? next. 7pm", "3 or
// 4pm? 4", "lunch or dinner fri? dinner", "上午还是下午？下午吧". A property of the clause after a question: its first
// words repeat one of the alternatives the question offered (or name it by its place, "the latter", 后者).
#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "temporal/extract/internal.hpp"

namespace quorvane::temporal::extract::detail {

namespace {

// Where the question that ends at token `q` begins: after the last mark that ends a sentence before it, at most 16
// tokens back.
std::size_t question_start(const std::vector<Token>& toks, std::size_t q) {
  std::size_t b = q;
  while (b > 0 && q - b < 16 && !sentence_mark(toks[b - 1])) --b;
  return b;
}

}  // namespace

// The words that join alternatives at token `i` ("or", 还是, 或者, 或, Cantonese 定 and 定係): how many tokens they
// take, 0 when none.
std::size_t alternative_word_at(const std::vector<Token>& toks, std::size_t i, bool en) {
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


bool turns_offer_down(const std::vector<Token>& toks, std::size_t i) {
  const bool no_problem = i + 1 < toks.size() && han_in(toks[i + 1], {"问", "問"});
  return word_in(toks[i], {"not", "no", "never", "cannot", "cant", "t", "nope", "doesnt", "dont", "out", "bad", "booked",
                           "full", "taken", "gone", "busy", "packed"}) ||
         (han_in(toks[i], {"不", "没", "沒", "别", "別", "唔", "冇"}) && !no_problem);
}

std::optional<OfferAnswered> offer_answered(const std::vector<Token>& toks, bool en) {
  // Words that repeat no offer by themselves.
  static constexpr std::string_view kSlight[] = {"the", "a", "an", "at", "on", "in", "for", "to", "i", "it", "is", "of"};
  const auto same = [&](std::size_t x, std::size_t y) {
    return toks[x].kind == toks[y].kind && toks[x].norm == toks[y].norm;
  };
  for (std::size_t q = 1; q + 1 < toks.size(); ++q) {
    if (!punct_is(toks[q], "?")) continue;
    const std::size_t qb = question_start(toks, q);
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
    while (ra + 1 < toks.size() && ra < a + 4 &&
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
int elliptic_offer_step_en(const std::vector<Token>& toks, std::size_t ob, std::size_t oe) {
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

}  // namespace quorvane::temporal::extract::detail
