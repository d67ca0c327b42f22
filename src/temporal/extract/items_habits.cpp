// Phrases that hold a time word but name no time: a habit ("I usually eat at noon", "every evening I read",
// "我每天晚上散步") and a dish or event named after a weekday ("Sunday brunch menu", "Taco Tuesday",
// "周末特价菜单"). A meeting that recurs on a weekday ("our standup is every Monday at 9", "每周一上午开例会")
// keeps its next occurrence, and so does a request to be reminded ("remind me every morning at 8").
#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "temporal/extract/internal.hpp"

namespace quorvane::temporal::extract::detail {

namespace {

// How far from the item its clause is read, in tokens each way.
constexpr std::size_t kClauseReach = 24;

// Adverbs of a habit: the clause tells what is usual, not when something happens.
constexpr std::string_view kEnHabit[] = {"usually",      "always",     "often",  "normally",  "typically", "generally",
                                         "sometimes",    "rarely",     "seldom", "regularly", "mostly",    "frequently",
                                         "occasionally", "habitually", "tend",   "tends",     "never"};
// Subjects of a custom: "every evening I read" tells a habit, "stretch every day at 5" asks for a task that
// recurs, whose next time answers.
constexpr std::string_view kHabitSubject[] = {"i", "we", "he", "she", "they"};
// Words that open a noun said as the subject of a custom ("my son", "the kids").
constexpr std::string_view kEnNounLead[] = {"the", "my", "our", "his", "her", "their", "your"};
// After "every"/"each": a unit of time or a weekday, which makes the clause recur.
constexpr std::string_view kEnEveryUnit[] = {
    "day",      "days",   "morning",  "mornings", "afternoon", "evening",  "evenings",  "night",      "nights",
    "week",     "weeks",  "weekend",  "weekends", "weekday",   "weekdays", "weeknight", "weeknights", "month",
    "months",   "year",   "years",    "time",     "other",     "single",   "monday",    "tuesday",    "wednesday",
    "thursday", "friday", "saturday", "sunday",   "mon",       "tue",      "tues",      "wed",        "thu",
    "thur",     "thurs",  "fri",      "sat",      "sun",       "lunch",    "lunchtime", "dinner",     "breakfast",
    "hour",     "two",    "three",    "few",      "couple",    "second",   "third",     "alternate"};
// Plural day words said as adverbs ("on weekdays", "mornings I run"): no single day or time.
constexpr std::string_view kEnPluralDays[] = {"mondays",    "tuesdays", "wednesdays", "thursdays", "fridays",
                                              "saturdays",  "sundays",  "weekdays",   "weekends",  "mornings",
                                              "afternoons", "evenings", "nights",     "weeknights"};
// A recurring appointment, which answers with its next occurrence.
constexpr std::string_view kEnMeeting[] = {
    "meeting",   "meetings", "standup",  "stand",       "sync",         "class",     "classes",   "lesson",
    "lessons",   "session",  "sessions", "appointment", "appointments", "review",    "rehearsal", "retro",
    "briefing",  "huddle",   "seminar",  "lecture",     "training",     "checkin",   "shift",     "service",
    "webinar",   "tutorial", "workshop", "remind",      "reminder",     "reminders", "alarm",     "schedule",
    "scheduled", "notify",   "alert",    "ping",        "recurring",    "repeat",    "repeats",   "weekly"};
// "never mind 4pm works", "as always, see you at 7", "like always": a habit word inside a phrase of talk, which
// tells no habit.
bool habit_word_in_filler(const std::vector<Token>& toks, std::size_t k) {
  const Norm& w = toks[k].norm;
  // "they never gave up", "we never stopped": a past told, no habit.
  if (w == "never") {
    if (k + 1 >= toks.size()) return false;
    const Norm& v = toks[k + 1].norm;
    return v == "mind" || (v.size() >= 5 && v.ends_with("ed")) ||
           word_in(toks[k + 1], {"gave", "got", "went", "came", "let", "lost", "won", "made", "saw", "had", "did",
                                 "thought", "knew", "told", "said", "felt", "left", "quit", "gotten"});
  }
  if (w == "always") return k > 0 && (toks[k - 1].norm == "as" || toks[k - 1].norm == "like");
  return false;
}

bool en_clause_bound(const Token& t) {
  return punct_is(t, ".!?;,:") || word_in(t, {"but", "so"}) || (punct_is(t, "-") && t.space_before) || bar_mark(t);
}

// A habit word beside a time that names its own day ("are you usually around at noon tomorrow?"): the time
// is that day's.
constexpr std::string_view kEnDeictic[] = {"today", "tomorrow", "tonight", "yesterday", "this",  "next",
                                           "last",  "tmr",      "tmrw",    "tomorow",   "2moro", "tonite"};
constexpr std::string_view kZhDeictic[] = {"今", "明", "昨", "后", "後", "下", "这", "這", "本", "上", "前"};

bool names_own_day_zh(const std::vector<Token>& toks, std::size_t tb, std::size_t te) {
  // "明天", "下周三", "这周末"; not 上午, 下午, nor the end of the work day (下班).
  return toks[tb].kind == TokKind::Han && in(kZhDeictic, toks[tb].norm) &&
         !(tb + 1 < te && han_in(toks[tb + 1], {"午", "班"}));
}

bool zh_clause_bound(const Token& t) {
  return t.norm == "," || t.norm == "，" || t.norm == "。" || t.norm == ";" || t.norm == "；" || t.norm == "!" ||
         t.norm == "！" || t.norm == "?" || t.norm == "？" || t.norm == "." || t.norm == "但";
}

// Chinese words of a habit; 每 before a day word is read below.
constexpr std::string_view kZhHabit[] = {"通常", "总是", "總是", "一般", "平时", "平時", "经常", "經常", "常常", "往往",
                                         "习惯", "習慣", "老是", "向来", "向來", "每逢", "每到", "时常", "時常", "总会",
                                         "總會", "一向", "素来", "素來", "平常", "平日", "每每", "成日"};
// After 每 (or 每个, 每個): a daily unit makes a habit; a week day, a weekly appointment or a habit.
constexpr std::string_view kZhDaily[] = {"天", "日", "晚", "早", "夜", "年", "月"};
constexpr std::string_view kZhSubject[] = {"我", "他", "她", "咱", "佢"};
constexpr std::string_view kZhMeeting[] = {"开会", "开會", "例会", "例會", "会议", "會議", "周会", "周會", "晨会",
                                           "晨會", "班会", "班會", "组会", "組會", "课",   "課",   "培训", "培訓",
                                           "讲座", "講座", "训练", "訓練", "值",   "提醒", "闹钟", "鬧钟", "叫我",
                                           "排练", "排練", "面谈", "面談", "汇报", "匯報", "例行"};

// Whether the tokens from `k` (before `e`) spell `word` from their start: Han tokens are single characters,
// so a word of several is read across tokens without building a string.
bool word_at(const std::vector<Token>& toks, std::size_t k, std::size_t e, std::string_view word) {
  while (!word.empty()) {
    if (k >= e) return false;
    const std::string_view n = toks[k].norm;
    if (n.empty() || n.size() > word.size() || !same_text(word.substr(0, n.size()), n)) return false;
    word.remove_prefix(n.size());
    ++k;
  }
  return true;
}

template <std::size_t N>
bool holds_any(const std::vector<Token>& toks, std::size_t b, std::size_t e, const std::string_view (&words)[N]) {
  for (std::size_t k = b; k < e; ++k) {
    if (toks[k].kind != TokKind::Han) continue;
    for (std::string_view w : words) {
      if (word_at(toks, k, e, w)) return true;
    }
  }
  return false;
}

// What the habit rule needs to know of an English word, worked out once per token and message: the clause scans
// around every date ask it of the same words again and again.
class EnHabitWords {
 public:
  enum : std::uint16_t {
    kHabitWord = 1,
    kSubjectWord = 2,
    kNounLeadWord = 4,
    kEveryUnitWord = 8,
    kPluralDaysWord = 16,
    kMeetingWord = 32,
    kClauseBound = 64,
    kKnown = 128,
    // A word a habit is told by: a habit word, a plural day, "every", "used", "most", "daily".
    kHabitLead = 256,
    // A word that names its own day ("tomorrow", "next").
    kOwnDay = 512
  };
  // The classes live in a buffer kept per thread (one reading at a time uses it).
  explicit EnHabitWords(const std::vector<Token>& toks) : toks_(toks), cls_(buffer()), hi_(toks.size()) {
    cls_.assign(toks.size(), 0);
  }
  // Only the tokens [lo, hi) are remembered: one time's habit is read within a window around it, and clearing the
  // whole message for each time would make a long message quadratic.
  EnHabitWords(const std::vector<Token>& toks, std::size_t lo, std::size_t hi)
      : toks_(toks), cls_(buffer()), lo_(lo), hi_(hi) {
    if (cls_.size() < hi_) cls_.resize(hi_);
    std::fill(cls_.begin() + static_cast<std::ptrdiff_t>(lo_), cls_.begin() + static_cast<std::ptrdiff_t>(hi_), 0);
  }
  bool has(std::size_t k, std::uint16_t flag) {
    if (k < lo_ || k >= hi_) return (classify(toks_[k]) & flag) != 0;
    if (!(cls_[k] & kKnown)) cls_[k] = classify(toks_[k]);
    return (cls_[k] & flag) != 0;
  }

 private:
  // The listed words with the classes they belong to, in a small hash table built once: a token is looked up once
  // for all the lists, where asking each list in turn cost most of this pass on text dense with dates.
  class ListedWords {
   public:
    ListedWords() {
      add(kEnHabit, kHabitWord | kHabitLead);
      add(kHabitSubject, kSubjectWord);
      add(kEnNounLead, kNounLeadWord);
      add(kEnEveryUnit, kEveryUnitWord);
      add(kEnPluralDays, kPluralDaysWord | kHabitLead);
      add(kEnMeeting, kMeetingWord);
      add(kEnDeictic, kOwnDay);
      static constexpr std::string_view kLeads[] = {"used", "every", "each", "most", "daily", "nightly"};
      static constexpr std::string_view kBounds[] = {"but", "so"};
      add(kLeads, kHabitLead);
      add(kBounds, kClauseBound);
    }
    std::uint16_t of(std::string_view w) const {
      if (w.empty()) return 0;
      for (const Entry& e : slots_[slot(w)]) {
        if (same_text(e.word, w)) return e.cls;
      }
      return 0;
    }

   private:
    struct Entry {
      std::string_view word;
      std::uint16_t cls;
    };
    static std::size_t slot(std::string_view w) {
      return (static_cast<unsigned char>(w.front()) + 5 * static_cast<unsigned char>(w.back()) + 11 * w.size()) % 128;
    }
    template <std::size_t N>
    void add(const std::string_view (&words)[N], std::uint16_t cls) {
      for (const std::string_view w : words) {
        std::vector<Entry>& bucket = slots_[slot(w)];
        const auto at = std::find_if(bucket.begin(), bucket.end(), [&](const Entry& e) { return e.word == w; });
        if (at != bucket.end()) {
          at->cls |= cls;
        } else {
          bucket.push_back({w, cls});
        }
      }
    }
    std::array<std::vector<Entry>, 128> slots_;
  };
  static std::uint16_t classify(const Token& t) {
    static const ListedWords listed_words;
    const std::uint16_t listed = listed_words.of(t.norm);
    // The word lists are asked of words; a day's own name, of any token. A word bounds a clause only as "but" or
    // "so", which the listed words tell.
    if (t.kind == TokKind::Word) return kKnown | listed;
    return kKnown | (listed & kOwnDay) | (en_clause_bound(t) ? kClauseBound : 0);
  }
  const std::vector<Token>& toks_;
  static std::vector<std::uint16_t>& buffer() {
    thread_local std::vector<std::uint16_t> room;
    return room;
  }
  std::vector<std::uint16_t>& cls_;
  std::size_t lo_ = 0;
  std::size_t hi_;
};

bool names_own_day_en(std::size_t tb, std::size_t te, EnHabitWords& words) {
  for (std::size_t k = tb; k < te; ++k) {
    if (words.has(k, EnHabitWords::kOwnDay)) return true;
  }
  return false;
}

bool habit_en(const std::vector<Token>& toks, std::size_t tb, std::size_t te, EnHabitWords& words) {
  auto [cb, ce] = clause_around(toks, tb, te, kClauseReach,
                                [&](std::size_t i) { return words.has(i, EnHabitWords::kClauseBound); });
  // Every habit below is told by one of its lead words in the clause.
  bool lead = false;
  for (std::size_t k = cb; k < ce && !lead; ++k) lead = words.has(k, EnHabitWords::kHabitLead);
  if (!lead) return false;
  bool every = false;
  bool meeting = false;
  bool subject = false;
  bool noun_subject = false;
  bool copula = false;
  bool opening = false;
  for (std::size_t k = cb; k < ce; ++k) {
    const Token& t = toks[k];
    if (t.kind != TokKind::Word) continue;
    // "starts half 8 and usually wraps up around half 10": a habit word after "and" tells of its own verb.
    if (words.has(k, EnHabitWords::kHabitWord) && !habit_word_in_filler(toks, k) &&
        !(k >= te && std::any_of(toks.begin() + static_cast<std::ptrdiff_t>(te),
                                 toks.begin() + static_cast<std::ptrdiff_t>(k),
                                 [](const Token& w) { return word_in(w, {"and", "then"}); }))) {
      return true;
    }
    // "used to go on Fridays"
    if (t.norm == "used" && k + 1 < ce && toks[k + 1].norm == "to") return true;
    if (words.has(k, EnHabitWords::kSubjectWord)) subject = true;
    // "the kids go to bed at 8 on school nights": a subject said as a noun; "our team lunch is every
    // Thursday" names an event that recurs.
    if (k == cb && words.has(k, EnHabitWords::kNounLeadWord) && k + 1 < tb) noun_subject = true;
    if (word_in(t, {"is", "are", "s"})) copula = true;
    if (word_in(t, {"every", "each"}) && k + 1 < ce &&
        (words.has(k + 1, EnHabitWords::kEveryUnitWord) || toks[k + 1].kind == TokKind::Num)) {
      every = true;
    }
    // "mornings I run", "on weekdays": not "2 nights", "a few Sundays ago".
    // "TGI Fridays" is a restaurant.
    if (words.has(k, EnHabitWords::kPluralDaysWord) && (k < tb || k >= te) &&
        !(k > 0 && (toks[k - 1].kind == TokKind::Num || is_number_word(toks[k - 1]) ||
                    word_in(toks[k - 1], {"tgi", "few", "several", "many", "couple", "of"})))) {
      every = true;
    }
    // "at 7 most days", "most nights I read".
    if (t.norm == "most" && k + 1 < ce && (k + 1 < tb || k + 1 >= te) &&
        (word_in(toks[k + 1], {"days", "weeks"}) || words.has(k + 1, EnHabitWords::kPluralDaysWord))) {
      every = true;
    }
    // "I walk the dog daily at 9": as "every day".
    if (word_in(t, {"daily", "nightly"})) every = true;
    if (words.has(k, EnHabitWords::kMeetingWord)) meeting = true;
    if (word_in(t, {"open", "opens", "closes", "closed", "opening", "hours"})) opening = true;
  }
  if (meeting) return false;
  // "the library is open 9am to 6pm daily", "we're open every day from 10": opening hours are a habit of the place.
  if (every && opening) return true;
  // "every Monday is chaos", "every day feels the same": the recurring day is the subject of a statement about
  // days in general; with a clock ("every Monday at 9 is ours") it is an appointment.
  if (cb + 2 < ce && word_in(toks[cb], {"every", "each"}) && words.has(cb + 1, EnHabitWords::kEveryUnitWord) &&
      word_in(toks[cb + 2], {"is", "feels", "seems", "was"})) {
    bool clock = false;
    for (std::size_t k = cb; k < ce && !clock; ++k) clock = toks[k].kind == TokKind::Num;
    if (!clock) return true;
  }
  return every && (subject || (noun_subject && !copula));
}

// A habit word said as "same as usual" ("跟平时一样周五见", "和往常一樣"): a phrase of talk, which tells no habit.
bool zh_habit_word_told_as_usual(const std::vector<Token>& toks, std::size_t k, std::size_t e, std::string_view w) {
  const std::size_t after = k + w.size() / 3;  // three bytes to a character
  return after + 1 < e && han_in(toks[after], {"一"}) && han_in(toks[after + 1], {"样", "樣"});
}

bool habit_zh(const std::vector<Token>& toks, std::size_t tb, std::size_t te) {
  auto [cb, ce] = clause_around(toks, tb, te, kClauseReach, [&](std::size_t i) { return zh_clause_bound(toks[i]); });
  // The first characters of the habit words: a character that begins none of them begins no habit word.
  static const std::vector<std::string_view> kFirsts = [] {
    std::vector<std::string_view> firsts;
    for (std::string_view w : kZhHabit) firsts.push_back(w.substr(0, 3));  // three bytes to a character
    std::sort(firsts.begin(), firsts.end());
    firsts.erase(std::unique(firsts.begin(), firsts.end()), firsts.end());
    return firsts;
  }();
  // Every habit below is told by a character that begins a habit word, or by 天, 日 or 每: a clause without one tells
  // none. Each character is judged once.
  const auto lead = [&](const Token& t) {
    if (t.may_tell_habit < 0) {
      t.may_tell_habit = t.kind == TokKind::Han && (std::binary_search(kFirsts.begin(), kFirsts.end(), std::string_view(t.norm)) ||
                                                    han_in(t, {"天", "日", "每"}))
                             ? 1
                             : 0;
    }
    return t.may_tell_habit == 1;
  };
  bool any = false;
  for (std::size_t k = cb; k < ce && !any; ++k) any = lead(toks[k]);
  if (!any) return false;
  for (std::size_t k = cb; k < ce; ++k) {
    if (toks[k].kind != TokKind::Han || !std::binary_search(kFirsts.begin(), kFirsts.end(), std::string_view(toks[k].norm))) {
      continue;
    }
    for (std::string_view w : kZhHabit) {
      if (word_at(toks, k, ce, w) && !zh_habit_word_told_as_usual(toks, k, ce, w)) return true;
    }
  }
  // 天天 as a word of its own ("天天加班"), not the end of 当天, 今天 before 天气.
  for (std::size_t k = cb; k + 1 < ce; ++k) {
    if (han_in(toks[k], {"天"}) && han_in(toks[k + 1], {"天"}) &&
        (k == cb || !han_in(toks[k - 1], {"当", "當", "今", "明", "昨", "前", "后", "後", "那", "这", "這", "每", "几",
                                          "幾", "半"}))) {
      return true;
    }
    // Cantonese 日日 ("佢日日朝早跑步"), not the end of a day's name before 日 (今日日程, 生日日期).
    if (han_in(toks[k], {"日"}) && han_in(toks[k + 1], {"日"}) &&
        (k == cb || !han_in(toks[k - 1], {"今", "明", "昨", "前", "後", "后", "尋", "寻", "每", "生", "节", "節", "假",
                                          "工", "平", "末", "當", "当", "那", "呢", "嗰", "幾", "几", "半", "一"}))) {
      return true;
    }
  }
  bool every = false;
  for (std::size_t k = cb; k < ce; ++k) {
    if (!han_in(toks[k], {"每"})) continue;
    std::size_t j = k + 1;
    if (j < ce && han_in(toks[j], {"个", "個", "逢", "到"})) ++j;
    if (j >= ce) continue;
    // "每天晚上", "每晚": daily; "每周一", "每个周末", "每星期三": weekly.
    if (in(kZhDaily, toks[j].norm) || han_in(toks[j], {"周", "週", "星", "礼", "禮"})) every = true;
  }
  return every && holds_any(toks, cb, ce, kZhSubject) && !holds_any(toks, cb, ce, kZhMeeting);
}

// ---- Dish and event names -------------------------------------------------------------------------------

constexpr std::string_view kEnWeekday[] = {"monday", "tuesday",  "wednesday", "thursday",
                                           "friday", "saturday", "sunday"};
// Words that name a kind of thing after a weekday and the food or event before them: "Sunday brunch menu",
// "the Friday fish special", "Meatless Monday ideas".
constexpr std::string_view kEnKind[] = {
    "menu",   "menus",   "recipe", "recipes",  "special",   "specials",  "deal",     "deals",     "offer",
    "offers", "sale",    "sales",  "discount", "discounts", "buffet",    "playlist", "playlists", "vibes",
    "vibe",   "edition", "paper",  "papers",   "newspaper", "crossword", "times",    "blues",     "scaries",
    "best",   "school",  "funday", "feeling",  "feels",     "ideas",     "idea",     "tradition", "traditions",
    "prices", "price",   "promo",  "promos",   "coupon",    "coupons"};
// Kinds that follow only Sunday: "Sunday best", "the Sunday paper" ("Friday best for you?", "Friday paper due").
constexpr std::string_view kEnSundayKind[] = {"best", "paper", "papers", "newspaper", "times", "school"};
// Food and event words that may stand between the weekday and the kind ("Sunday roast recipe").
constexpr std::string_view kEnFood[] = {
    "brunch",  "lunch",   "dinner",    "breakfast", "roast",    "fish",     "chicken",   "pasta",
    "pizza",   "taco",    "tacos",     "bbq",       "barbecue", "curry",    "steak",     "burger",
    "burgers", "wings",   "sushi",     "pancake",   "pancakes", "waffle",   "waffles",   "soup",
    "salad",   "dessert", "cake",      "fry",       "fries",    "happy",    "hour",      "night",
    "morning", "family",  "lunchtime", "drink",     "drinks",   "cocktail", "cocktails", "wine",
    "beer",    "meal",    "meals",     "prep",      "market",   "carvery",  "gravy",     "pie",
    "stew",    "chili",   "noodle",    "noodles",   "seafood",  "roti",     "ramen"};
// Words that make a weekday a name when said right before it: "Taco Tuesday", "Throwback Thursday".
constexpr std::string_view kEnNameBefore[] = {
    "taco",   "tacos",     "meatless",   "throwback",    "wing",     "wings",         "wine",   "pizza",
    "burger", "flashback", "motivation", "motivational", "wellness", "thirsty",       "casual", "freaky",
    "manic",  "blue",      "super",      "trivia",       "karaoke",  "quiz",          "ladies", "tapas",
    "waffle", "steak",     "sushi",      "pancake",      "selfie",   "transformation"};
// What may stand before such a name: the start of the clause, an article, "happy", "it's" ("happy taco
// tuesday!"); after a verb the words are a meal on that day ("order pizza Friday").
constexpr std::string_view kEnNameLead[] = {"a",  "the",  "its", "s",  "happy", "for", "our",
                                            "my", "this", "it",  "is", "at",    "of"};

// "karaoke saturday, 9?", "trivia thursday 8pm": an outing named before a weekday and a clock said right after the
// day (past a comma, "at" or "around") is a plan for that day, not the name of a weekly night.
bool event_day_with_clock_en(const std::vector<Token>& toks, std::size_t name, std::size_t te) {
  static constexpr std::string_view kOutings[] = {"karaoke", "trivia", "quiz"};
  static constexpr std::string_view kLead[] = {",", "at", "@", "around", "about", "abt", "from", "-", "!", "starts", "start"};
  if (!in(kOutings, toks[name].norm)) return false;
  std::size_t k = te;
  // "karaoke friday!! starts 9pm": past marks and a word of starting.
  while (k < toks.size() && k < te + 4 && in(kLead, toks[k].norm)) ++k;
  if (k >= toks.size() || toks[k].kind != TokKind::Num || toks[k].overflow || toks[k].value > 23) return false;
  // "karaoke saturday, 2 mics": a number that counts what follows it.
  static constexpr std::string_view kClockWords[] = {"am", "pm", "ish", "o", "oclock", "sharp", "ok", "okay",
                                                     "then", "works", "pls", "please", "tonight"};
  return k + 1 >= toks.size() || toks[k + 1].kind != TokKind::Word || in(kClockWords, toks[k + 1].norm);
}

bool dish_name_en(const std::vector<Token>& toks, std::size_t tb, std::size_t te) {
  // The item is the weekday said bare, perhaps with a meal or part of the day read with it ("Sunday brunch").
  std::size_t wd = tb;
  if (toks[wd].norm == "the" && wd + 1 < te) ++wd;
  if (!in(kEnWeekday, toks[wd].norm)) return false;
  for (std::size_t k = wd + 1; k < te; ++k) {
    if (!in(kEnFood, toks[k].norm)) return false;
  }
  if (tb > 0 && in(kEnNameBefore, toks[tb - 1].norm) && toks[tb - 1].kind == TokKind::Word &&
      toks[tb].kind == TokKind::Word && !event_day_with_clock_en(toks, tb - 1, te)) {
    const std::size_t n = tb - 1;
    if ((toks[n].upper && toks[tb].upper) || n == 0 || toks[n - 1].kind == TokKind::Punct ||
        in(kEnNameLead, toks[n - 1].norm)) {
      return true;
    }
  }
  std::size_t k = te;
  while (k < toks.size() && k < te + 3 && toks[k].kind == TokKind::Word && in(kEnFood, toks[k].norm)) ++k;
  // "Sunday's brunch menu": the possessive of the day.
  if (k == te && k + 1 < toks.size() && (toks[k].norm == "'" || toks[k].norm == "’") && toks[k + 1].norm == "s") {
    k += 2;
    while (k < toks.size() && k < te + 5 && in(kEnFood, toks[k].norm)) ++k;
  }
  // "The Sunday Times" is a paper; "Sunday times are busy" are the hours of a day.
  if (k >= toks.size() || toks[k].kind != TokKind::Word || !in(kEnKind, toks[k].norm)) return false;
  if (in(kEnSundayKind, toks[k].norm) && toks[wd].norm != "sunday") return false;
  return toks[k].norm != "times" || toks[k].upper;
}

// Chinese kinds after a day word: "周末特价菜单", "周日早午餐菜单", "周五鱼类特餐".
constexpr std::string_view kZhKind[] = {"菜单", "菜單",   "食谱",   "食譜",   "菜谱",   "菜譜",   "套餐",
                                        "特餐", "特价菜", "特價菜", "限定",   "特供",   "优惠券", "優惠券",
                                        "折扣", "特惠",   "综合症", "綜合症", "综合征", "綜合徵", "症候群"};
// Characters that make the words after the day a clause of their own ("周末去吃套餐", "周末更新菜单").
constexpr std::string_view kZhVerbish[] = {"去", "吃", "来", "來", "见", "見", "我", "你", "他", "她", "们", "們",
                                           "要", "想", "做", "看", "点", "點", "订", "訂", "买", "買", "换", "換",
                                           "出", "发", "發", "更", "用", "试", "試", "有", "是", "在", "会", "會",
                                           "给", "給", "把", "和", "跟", "的", "上", "下", "推"};

bool dish_name_zh(const std::vector<Token>& toks, std::size_t tb, std::size_t te) {
  // A day word said bare: 周X, 星期X, 礼拜X, 周末; not 这周末, 下周五.
  if (!han_in(toks[tb], {"周", "週", "星", "礼", "禮"})) return false;
  if (tb > 0 && han_in(toks[tb - 1], {"这", "這", "本", "下", "上", "每", "个", "個", "那"})) return false;
  for (std::size_t k = te; k < toks.size() && k < te + 6; ++k) {
    if (toks[k].kind != TokKind::Han || in(kZhVerbish, toks[k].norm)) return false;
    for (std::string_view w : kZhKind) {
      if (word_at(toks, k, toks.size(), w)) return true;
    }
  }
  return false;
}

}  // namespace

bool tells_habit(const std::vector<Token>& toks, std::size_t tb, std::size_t te, bool english) {
  if (!english) return habit_zh(toks, tb, te);
  // The clause is read within kClauseReach of the time; a few tokens past it are looked at on either side.
  constexpr std::size_t kWindow = kClauseReach + 8;
  EnHabitWords words(toks, tb > kWindow ? tb - kWindow : 0, std::min(toks.size(), te + kWindow));
  return habit_en(toks, tb, te, words);
}

void drop_habits(const std::vector<Token>& toks, const std::vector<Item>& items, const std::vector<std::uint32_t>& kept,
                 std::vector<std::uint8_t>& dropped, bool english) {
  EnHabitWords words(toks);
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const Item& item = items[kept[k]];
    if (item.dead || dropped[k]) continue;
    if (english ? names_own_day_en(item.tb, item.te, words) : names_own_day_zh(toks, item.tb, item.te)) continue;
    if (english ? habit_en(toks, item.tb, item.te, words) : habit_zh(toks, item.tb, item.te)) dropped[k] = true;
  }
}

void drop_dish_names(const std::vector<Token>& toks, const std::vector<Item>& items,
                     const std::vector<std::uint32_t>& kept, std::vector<std::uint8_t>& dropped, bool english) {
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const Item& item = items[kept[k]];
    if (item.dead || dropped[k] || item.value.span) continue;
    if (!(english ? dish_name_en(toks, item.tb, item.te) : dish_name_zh(toks, item.tb, item.te))) continue;
    dropped[k] = true;
    // "the Friday fish special at 6": a time said after the name in its clause is not today's.
    std::size_t end = item.te;
    for (std::size_t j = k + 1; j < kept.size(); ++j) {
      const Item& next = items[kept[j]];
      bool bound = false;
      for (std::size_t i = end; i < next.tb && !bound; ++i) {
        bound = english ? en_clause_bound(toks[i]) : zh_clause_bound(toks[i]);
      }
      if (bound) break;
      dropped[j] = true;
      end = next.te;
    }
  }
}

}  // namespace quorvane::temporal::extract::detail
