// News-style sentences told in the past tense: "Officials said Monday that ...", "The strike began on
// January 14.", "他周三表示", "该公司2月3日发布公告". A weekday, month-day or day of the month said without a
// year in the same clause as a past verb of a short closed list, with no word of a future, a plan or a request
// anywhere near, is its last occurrence on or before the reference day. Everything else keeps the forward
// reading, so the signal is kept narrow: the verb must sit right beside the date.
#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

#include "temporal/calendar.hpp"
#include "temporal/extract/extract_internal.hpp"

namespace quorvane::temporal::extract::detail {

namespace {

template <std::size_t N>
bool in(const std::string_view (&list)[N], std::string_view w) {
  return std::find(std::begin(list), std::end(list), w) != std::end(list);
}

// Past forms only (no word that is also a present form: "hit", "set", "read", "put").
constexpr std::string_view kEnPast[] = {
    "said", "told", "announced", "reported", "began", "started", "ended", "died", "arrived", "released",
    "launched", "opened", "closed", "met", "held", "signed", "voted", "rose", "fell", "dropped", "filed",
    "won", "lost", "added", "noted", "wrote", "posted", "published", "confirmed", "revealed", "denied",
    "warned", "unveiled", "issued", "resigned", "landed", "departed", "visited", "killed", "attacked",
    "arrested", "approved", "ruled", "sued", "crashed", "collapsed", "erupted", "struck", "surged",
    "jumped", "climbed", "slipped", "gained", "declined", "tumbled", "completed", "finished", "delivered",
    "sent", "received", "sold", "bought", "paid", "testified", "elected", "appointed", "happened", "occurred",
    "spoke", "returned", "injured", "detained", "charged", "sentenced", "found", "taken", "seen", "shot",
    "acquired", "founded"};
// Words of a future, a plan, a wish, a condition or a request: any of them in the sentence keeps the
// forward reading ("remind me Monday that the report was released", "I said I'd call Monday").
constexpr std::string_view kEnFuture[] = {
    "will", "shall", "would", "wo", "going", "gonna", "remind", "reminder", "schedule", "scheduled", "book",
    "set", "plan", "plans", "planned", "planning", "next", "tomorrow", "tonight", "upcoming", "coming", "soon",
    "later", "want", "wants", "need", "needs", "must", "should", "please", "let", "can", "could", "may",
    "might", "expect", "expects", "expected", "due", "slated", "supposed", "postponed", "delayed",
    "rescheduled", "moved", "pushed", "until", "till", "by", "before", "every", "each", "be", "is", "are",
    "am", "get", "make", "have", "has", "if", "whether", "when", "hope", "intend", "intends", "aim", "try",
    "remember", "don", "do", "ask", "tell", "ll", "d", "?", "mondays", "tuesdays", "wednesdays",
    "thursdays", "fridays", "saturdays", "sundays", "weekly", "deadline"};
// The word after the date must not make the date the subject of what follows ("She said Friday works").
constexpr std::string_view kEnAfterBad[] = {"is", "was", "are", "were", "works", "work", "worked", "would",
                                            "will", "suits", "should", "could", "might", "sounds", "looks",
                                            "seems", "be", "s", "'", "’"};
constexpr std::string_view kEnSpeech[] = {"said", "told", "announced", "reported", "added", "noted", "wrote",
                                          "confirmed", "revealed", "denied", "warned", "testified", "approved"};
constexpr std::string_view kEnToldNext[] = {"that", "it", "he", "she", "they", "its", "his", "their", "in",
                                            "during", "after", "following"};
constexpr std::string_view kEnDet[] = {"the", "a", "an", "its", "his", "her", "their", "our", "for", "with"};
constexpr std::string_view kEnSubject[] = {"i", "you", "he", "she", "we", "they", "it", "that", "this",
                                           "there", "and", "but", "to", "which", "who", "what"};

bool sentence_end(const Token& t) { return t.norm == "." || t.norm == "!" || t.norm == ";" || t.norm == "?"; }

// How far from the date the sentence or clause is read, in tokens each way: a run-on text holding many
// dates costs each of them this much at most, not the whole text.
constexpr std::size_t kReach = 48;

// "closed", "opened" also write a notice of a state to come ("Office closed on Friday"): they count as past
// only after was/were or in a sentence that opens with an article or a pronoun, as told events do.
constexpr std::string_view kEnStateVerb[] = {"closed", "opened"};
constexpr std::string_view kEnOpener[] = {"the", "a", "an", "its", "his", "her", "their", "our", "my",
                                          "he", "she", "they", "we", "i", "it", "on"};

bool past_en(const std::vector<Token>& toks, std::size_t tb, std::size_t te) {
  // The sentence around the date; a period inside the date ("Feb. 3") belongs to the date.
  std::size_t sb = tb;
  while (sb > 0 && tb - sb < kReach && !sentence_end(toks[sb - 1])) --sb;
  std::size_t se = te;
  while (se < toks.size() && se - te < kReach && !sentence_end(toks[se])) ++se;
  if (se < toks.size() && toks[se].norm == "?") return false;
  for (std::size_t i = sb; i < se; ++i) {
    if (i >= tb && i < te) continue;
    if (in(kEnFuture, toks[i].norm)) return false;
  }
  if (te < se && in(kEnAfterBad, toks[te].norm)) return false;
  const auto past_at = [&](std::size_t k) {
    if (!in(kEnPast, toks[k].norm)) return false;
    if (!in(kEnStateVerb, toks[k].norm)) return true;
    if (k > sb && (toks[k - 1].norm == "was" || toks[k - 1].norm == "were")) return true;
    return in(kEnOpener, toks[sb].norm);
  };
  std::size_t b = tb;
  if (toks[b].norm == "on" && b + 1 < te) ++b;
  // The verb before the date: "said Monday", "began on January 14", "reported results on Feb. 3",
  // "filed for bankruptcy on April 28".
  std::size_t i = b;
  bool on = false;
  if (i > sb && toks[i - 1].norm == "on") {
    --i;
    on = true;
  }
  if (i > sb && past_at(i - 1)) {
    if (on || !in(kEnSpeech, toks[i - 1].norm)) return true;
    // "The doctor said Tuesday" names the day told, "Officials said Monday that ..." the day of telling:
    // a bare date after a verb of telling counts only when the told clause follows it.
    return te < se && in(kEnToldNext, toks[te].norm);
  }
  if (on) {
    std::size_t k = i;
    if (k > sb && toks[k - 1].kind == TokKind::Word && !in(kEnSubject, toks[k - 1].norm) &&
        !in(kEnFuture, toks[k - 1].norm)) {
      --k;  // one word of object
      if (k > sb && past_at(k - 1)) return true;
      if (k > sb && in(kEnDet, toks[k - 1].norm)) {
        --k;
        if (k > sb && past_at(k - 1)) return true;
      }
    }
  }
  // The verb after the date: "Officials on Monday said", "On Monday, the company said".
  if (te < se && past_at(te)) return true;
  if (b == sb || (tb == sb && toks[tb].norm == "on") || (b > sb && b - 1 == sb && toks[sb].norm == "on")) {
    if (te < se && toks[te].norm == ",") {
      for (std::size_t k = te + 1; k < se && k <= te + 5; ++k) {
        if (toks[k].kind != TokKind::Word || in(kEnSubject, toks[k].norm)) break;
        if (past_at(k)) return true;
      }
    }
  }
  return false;
}

bool clause_end_zh(const Token& t) {
  return t.norm == "," || t.norm == "，" || t.norm == "。" || t.norm == ";" || t.norm == "；" || t.norm == "!" ||
         t.norm == "！" || t.norm == "?" || t.norm == "？" || t.norm == "." || t.norm == "、";
}

// Both scripts: the tokens fold only the characters the rules use into simplified ones.
constexpr std::string_view kZhSpeech[] = {"表示", "称", "说", "指出", "透露", "稱", "說"};
constexpr std::string_view kZhVerb[] = {"表示", "称",   "说",   "指出", "透露", "宣布", "发布", "报道", "发生",
                                        "举行", "召开", "公布", "发表", "签署", "通过", "结束", "去世", "逝世",
                                        "抵达", "到达", "访问", "会见", "上涨", "下跌", "袭击", "成立", "闭幕",
                                        "开幕", "宣告", "举办", "稱",   "說",   "宣佈", "發布", "發佈", "報道", "報導",
                                        "發生", "舉行", "公佈", "發表", "簽署", "結束", "抵達", "訪問", "會見",
                                        "上漲", "襲擊", "閉幕", "開幕", "舉辦"};
constexpr std::string_view kZhFuture[] = {"将", "要", "会", "明天", "后天", "下周", "下个", "下星期", "下礼拜",
                                          "提醒", "记得", "计划", "打算", "准备", "预计", "预定", "安排", "定于",
                                          "拟", "请", "别忘", "帮我", "前", "每", "后", "届时", "即将", "需",
                                          "应", "可以", "能", "想", "希望", "吗", "直到", "截止", "为止",
                                          "?", "？", "得", "將", "會", "後天", "下週", "下個", "下禮拜", "記得", "計劃", "準備",
                                          "預計", "預定", "擬", "請", "別忘", "幫我", "後", "屆時", "即將", "應",
                                          "嗎", "為止"};
constexpr std::string_view kZhFutureAfter[] = {"提醒", "记得", "吗", "?", "？", "后", "前", "请", "将", "要",
                                               "明天", "后天", "下周", "别忘", "記得", "嗎", "後", "請", "將",
                                               "下週", "別忘"};
constexpr std::string_view kZhPod[] = {"晚", "上", "下", "午", "早", "凌", "晨", "中", "傍", "间", "夜"};

std::string join(const std::vector<Token>& toks, std::size_t b, std::size_t e) {
  std::string s;
  for (std::size_t i = b; i < e; ++i) s += toks[i].norm;
  return s;
}

bool past_zh(const std::vector<Token>& toks, std::size_t tb, std::size_t te) {
  std::size_t cb = tb;
  while (cb > 0 && tb - cb < kReach && !clause_end_zh(toks[cb - 1])) --cb;
  std::size_t ce = te;
  while (ce < toks.size() && ce - te < kReach && !clause_end_zh(toks[ce])) ++ce;
  const std::string before = join(toks, cb, tb);
  // "周一起": from that day on.
  if (te < ce && toks[te].norm == "起") return false;
  // The verb right after the date, past a part of the day or 已/曾.
  std::size_t v = te;
  while (v < ce && v < te + 2 && toks[v].kind == TokKind::Han && in(kZhPod, toks[v].norm)) ++v;
  bool marked = false;
  if (v < ce && (toks[v].norm == "已" || toks[v].norm == "曾")) {
    marked = true;
    ++v;
    if (v < ce && (toks[v].norm == "经" || toks[v].norm == "經")) ++v;
  }
  if (v + 1 >= ce + 1 || v + 1 > toks.size()) return false;
  const std::string two = v + 1 < ce ? toks[v].norm + toks[v + 1].norm : std::string();
  std::string_view verb;
  for (std::string_view w : kZhVerb) {
    if (two == w || (w.size() == 3 && v < ce && toks[v].norm == w)) {
      verb = w;
      break;
    }
  }
  if (verb.empty()) return false;
  const std::size_t after_verb = v + (verb.size() == 3 ? 1 : 2);
  // Words of a future or a request before the verb ("公司将于3月5日发布", "他说周四会举行"), or after it
  // in the clause ("周三发布后提醒我", "发布了吗").
  const std::string lead_in = before + join(toks, te, v);
  for (std::string_view f : kZhFuture) {
    if (lead_in.find(f) != std::string::npos) return false;
  }
  const std::string tail = join(toks, after_verb, ce);
  for (std::string_view f : kZhFutureAfter) {
    if (tail.find(f) != std::string::npos) return false;
  }
  // 了 after the verb, in its clause: "发布了数据", "举行了会谈".
  if (join(toks, after_verb, std::min(ce, after_verb + 8)).find("了") != std::string::npos) marked = true;
  // 已/曾 before the date: "已于4月28日宣布".
  if (before.find("已") != std::string::npos || before.find("曾") != std::string::npos) marked = true;
  // The news demonstrative as the subject: "该公司", "该部门".
  if (before.find("该") != std::string::npos || before.find("該") != std::string::npos) marked = true;
  // Told on report: "据报道，…", "据悉，…" earlier in the sentence.
  std::size_t sb = cb;
  while (sb > 0 && tb - sb < kReach && toks[sb - 1].norm != "。" && toks[sb - 1].norm != "！" &&
         toks[sb - 1].norm != "？") {
    --sb;
  }
  const std::string lead = join(toks, sb, tb);
  const auto holds_any = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return lead.find(w) != std::string::npos; });
  };
  if (holds_any({"据", "據"}) && holds_any({"报道", "报导", "報道", "報導", "据悉", "據悉", "消息", "了解"})) {
    marked = true;
  }
  // A reporting verb after a named speaker: "他周三表示", "外交部周三称".
  if (in(kZhSpeech, verb) && tb > cb) marked = true;
  return marked;
}

}  // namespace

bool past_tense_around(const std::vector<Token>& toks, std::size_t tb, std::size_t te, bool english) {
  if (tb >= te || te > toks.size()) return false;
  return english ? past_en(toks, tb, te) : past_zh(toks, tb, te);
}

bool to_last_occurrence(Value& v, std::int64_t ref_days, bool weekday_before_today) {
  if (v.span || !v.single.date || v.single.exact) return false;
  DatePart& d = *v.single.date;
  const CivilDate today = civil_from_days(ref_days);
  std::optional<std::int64_t> day;
  Grain grain = Grain::Day;
  switch (d.kind) {
    case DatePart::NextWeekday: {
      const std::int64_t back = (weekday_of(ref_days) - d.a + 7) % 7;
      day = add_days(ref_days, back == 0 && weekday_before_today ? -7 : -back);
      break;
    }
    case DatePart::NextMonth:
      day = checked_day(d.a <= today.month ? today.year : today.year - 1, d.a, 1);
      grain = Grain::Month;
      break;
    case DatePart::NextMonthDay:
      for (std::int64_t y = today.year; y >= today.year - 8 && !day; --y) {
        auto c = checked_day(y, d.a, d.b);
        if (c && *c <= ref_days && (d.wd < 0 || weekday_of(*c) == d.wd)) day = c;
      }
      break;
    case DatePart::NextDom:
      for (std::int64_t k = 0; k <= 12 && !day; ++k) {
        const std::int64_t index = today.year * 12 + (today.month - 1) - k;
        auto c = checked_day(index / 12, index % 12 + 1, d.a);
        if (c && *c <= ref_days && (d.wd < 0 || weekday_of(*c) == d.wd)) day = c;
      }
      break;
    default:
      return false;
  }
  if (!day) return false;
  d = DatePart{DatePart::Fixed, *day, grain, 0, 0};
  return true;
}

}  // namespace quorvane::temporal::extract::detail
