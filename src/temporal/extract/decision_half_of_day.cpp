// The half of the day of an hour said without am/pm: the signals the text gives about it (a part of the day
// said with the clock or its day, the event the clock belongs to, a word of waking), and the one place where
// they are weighed against each other. The end of the work day ("EOD", "COB") yields to a clock said for the
// same day.
#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "temporal/extract/internal.hpp"
#include "temporal/extract/rules.hpp"

namespace quorvane::temporal::extract::detail {

namespace {

// "wake me up at 6:30 tomorrow", "set an alarm for 7": a word of waking in the same sentence, up to eight words
// before the clock and none before `pb`.
bool waking_before(const std::vector<Token>& toks, std::size_t pb, std::size_t b) {
  static constexpr std::string_view kWaking[] = {"wake", "waking", "wakeup", "alarm", "alarms", "woken", "woke"};
  for (std::size_t i = b; i-- > pb && b - i <= 8;) {
    if (punct_is(toks[i], ".!?;")) return false;
    // "fire alarm test at 3": an alarm that wakes nobody.
    if (in(kWaking, toks[i].norm)) {
      return !(i > pb && word_in(toks[i - 1], {"fire", "smoke", "car", "burglar", "security", "intruder"}));
    }
  }
  return false;
}

// What the words that name an event say of the half of the day of its clock, in either language.
enum class MeridiemWord : std::uint8_t {
  Other,
  Evening,    // what people do in the evening: "dinner", "drinks", "the show", 晚饭, 火锅, 唱K
  LateDay,    // held from the afternoon into the evening: "bbq", "happy hour", doors, a match, a showing, 烧烤, 球赛
  Morning,    // what is done at dawn or first thing: "breakfast", "standup", "dawn", an early flight, 早茶, 饮茶, 闹钟,
              // and what is said to be very early (超早)
  Daytime,    // a daytime showing, a part of the day said as the event: "matinee", 上午, 下午茶; the hour as said
  Midday,     // a midday meal: "brunch", "lunch", 午饭; 1 and 2 are afternoon hours, the others stay as said
  Meal,       // a meal of no named time, a table or a booking for people ("table for 4", 吃饭): a lunch or a dinner
  NightName,  // an event named with a night word ("night shift", "late show", 夜班, 宵夜)
  Taker,      // a thing of its own that a clock is said for: "tickets", "sale", 门票, a head count or a menu asked for
              // ("concert tickets go on sale Friday at 10" is the hour of the sale, not of the concert; "numbers for
              // the team dinner by 9" the hour they are due)
  Affair,     // work, school, an appointment or a journey, which keep their own hours: "dentist", "flight", 上班
  Event,      // an event held at any hour: "meeting", "class", "gym"
  Arrival,    // the arrival of a journey through the night ("the overnight bus gets in at 3"): in the small hours or
              // the morning
};

// The events by what they say of the half of the day, one row a meaning, each in both languages: English words (in
// lower case) and Chinese phrases (a traditional form beside the simplified one where the tokens do not fold it).
// Words that name an event only with the words beside them ("night" after what is done then, "happy hour", "table
// for 4", "after work") are read in meridiem_word_uncached.
constexpr std::string_view kEveningWords[] = {
    "dinner", "supper", "party",  "drinks", "concert", "gig",    "movie",  "movies", "cinema", "gala",   "prom",
    "banquet", "cocktails", "karaoke", "theatre", "theater", "opera", "ballet", "show", "ktv",  "晚饭",   "晚飯",
    "晚餐",   "晚宴",   "饭局",   "飯局",   "聚餐",    "派对",   "喝酒",   "饮酒",   "飲酒",   "喝一杯", "饮两杯",
    "飲两杯", "酒吧",   "蹦迪",   "唱k",    "k歌",     "k房",    "演唱会", "演唱會", "音乐会", "音樂會", "晚会",
    "晚會",   "撸串",   "擼串",   "酒局",   "看戏",    "看戲",   "睇戏",   "睇戲",   "去唱歌", "蒲吧",   "泡吧",
    "看电影", "看電影", "春晚",   "年夜饭", "年夜飯",  "团年",   "團年",   "做冬",   "火锅",   "打边炉", "打邊爐",
    "烧肉",   "燒肉",   "hotpot", "film",   "films",  "电影",   "電影",   "场戏",   "場戲",   "steamboat", "麻辣锅",
    "麻辣鍋", "omakase", "band", "喜酒", "入席", "pub", "演出", "话剧", "話劇", "音乐剧", "音樂劇", "舞台剧", "舞台劇",
    "sunset", "dusk",   "日落",   "看日落", "晚班机", "晚班機", "晚机",   "晚機"};
// "kick off 7.45", "kicks off at 8": the start of a match.
constexpr std::string_view kKicks[] = {"kick", "kicks", "kicking"};
constexpr std::string_view kLateDayWords[] = {
    "bbq",  "barbecue", "barbeque", "cookout", "braai", "doors", "showing", "screening", "match", "game",  "kickoff",
    "puck",
    "烧烤", "燒烤",     "烤串",     "下班",    "放工",  "收工",  "球赛",    "球賽",  "看球",  "睇波",
    "开波", "场波", "場波", "踢波", "打波", "开球", "開球", "开场", "开場"};
constexpr std::string_view kMorningWords[] = {
    "breakfast", "brekkie", "standup", "stand-up", "scrum", "sunrise", "redeye", "sleeper", "dawn",   "daybreak",
    "早餐",      "早饭",    "早飯",    "早茶",     "早起",  "晨跑",    "晨练",   "晨練",    "早会",   "早會",
    "早操",      "早读",    "早讀",    "早自习",   "早自習", "升旗",   "晨运",   "晨運",    "日出",   "上班前",
    "上班之前",  "返工前",  "开工前",  "闹钟",     "鬧钟",  "叫醒",    "早班机", "早机",    "早班车", "头班车",
    "首班车",    "红眼",     "饮茶",      "飲茶",     "超早",  "好早",    "很早",   "一早",
    "特别早",    "特別早",   "非常早"};
constexpr std::string_view kDaytimeWords[] = {"morning", "matinee", "下午茶", "早上", "上午",
                                              "中午",    "早晨",    "朝早",   "晏昼"};
constexpr std::string_view kMiddayWords[] = {"brunch", "lunch", "luncheon", "lunchtime", "午饭",
                                             "午飯",   "午餐",  "午宴",     "食晏"};
constexpr std::string_view kMealWords[] = {"meal",      "booking", "reservation", "rez",  "rezzie",
                                           "订位",      "訂位",    "订座",        "訂座", "订台",
                                           "訂枱",      "订枱",    "咗枱",        "book枱",
                                           "吃饭",      "吃飯",    "食饭",        "食飯", "吃个饭",
                                           "吃个飯",    "吃顿饭",  "吃顿飯",   "的饭", "的飯",
                                           "嘅饭",      "嘅飯",    "包间",        "包間", "包厢",
                                           "包廂"};
// Night words in an event's name in Chinese: a shift or watch through the night (夜班, 夜更, 值夜), a meal or outing
// of the night (夜宵, 宵夜, 夜市, 夜跑, 夜店), a late showing (夜场, 午夜场, 深夜档). Not 通宵, which says a thing went on
// all night ("通宵打游戏 明天9点上班") more often than it names one. The English ones are read with the word they name.
constexpr std::string_view kNightWords[] = {"夜班", "夜更",   "值夜",   "夜宵", "宵夜", "消夜", "夜市", "夜跑", "夜场",
                                            "夜場", "深夜档", "深夜檔", "夜店", "夜游", "夜遊", "夜钓", "夜釣", "夜骑",
                                            "夜騎", "夜爬",   "夜校",   "夜课", "夜課", "夜戏", "夜戲", "夜车",
                                            "夜巴", "夜航",   "卧铺",   "臥鋪",   "夜船", "夜机", "夜機",
                                            "通宵巴士", "通宵巴", "通宵车", "通宵車"};
constexpr std::string_view kTakerWords[] = {
    "tickets", "ticket",   "tix",      "sale",     "sales",       "presale", "pre-sale",   "onsale", "invites",
    "invitations", "registration", "signup", "signups", "rsvp",   "rsvps",   "rehearsal",  "soundcheck", "setup",
    "deadline", "pickup",  "livestream", "stream", "checkout", "checkin", "门票",        "开票",    "开售",       "开抢",   "开搶",
    "抢票",    "搶票",     "预售",     "預售",     "售票",        "报名",    "報名",       "彩排",   "订票",
    "訂票",    "开卖",     "開賣",     "numbers",  "headcount",   "menu",    "menus",      "人数",   "人數",
    "名单",    "名單"};
constexpr std::string_view kAffairWords[] = {
    "planning", "prep",    "call",     "review", "delivery", "cleanup", "cleaning", "shopping", "catering",
    "tour",     "plates",  "dishes",   "flight", "train",    "appt",    "dentist",  "doctor",   "appointment",
    "interview", "上班",   "开会",     "开會",   "上课",     "上課",    "开工",     "返工",     "出发",
    "出發",     "起床",    "航班",     "起飞",   "起飛",     "登机",    "高铁",     "高鐵",     "火车",
    "动车",     "领证",    "領證"};
constexpr std::string_view kEventWords[] = {
    "meeting", "meetings", "class", "lesson", "practice", "session", "shift",  "training", "service", "mass",   "coffee", "gym",
    "walk",    "run",   "ride",   "hike",     "swim",    "yoga",   "quiz",     "bus",     "ferry",  "table",
    "sync",    "meetup", "huddle", "retro",   "catchup"};
struct EventRow {
  MeridiemWord kind;
  std::span<const std::string_view> words;
};
constexpr EventRow kEventTable[] = {
    {MeridiemWord::Evening, kEveningWords}, {MeridiemWord::LateDay, kLateDayWords},
    {MeridiemWord::Morning, kMorningWords}, {MeridiemWord::Daytime, kDaytimeWords},
    {MeridiemWord::Midday, kMiddayWords},   {MeridiemWord::Meal, kMealWords},
    {MeridiemWord::NightName, kNightWords}, {MeridiemWord::Taker, kTakerWords},
    {MeridiemWord::Affair, kAffairWords},   {MeridiemWord::Event, kEventWords}};

// The event the table names with the words that begin at token `i`: its longest phrase written there without a space
// (Chinese characters, "唱K"), or the English word at `i`.
MeridiemWord table_word_at(const std::vector<Token>& toks, std::size_t i) {
  static const auto* const kByText = [] {
    auto* m = new std::unordered_map<std::string_view, MeridiemWord>;
    for (const EventRow& row : kEventTable) {
      for (const std::string_view w : row.words) m->emplace(w, row.kind);
    }
    return m;
  }();
  constexpr std::size_t kLongest = 4;  // tokens of the longest phrase
  std::array<char, 32> text{};
  std::array<std::size_t, kLongest + 1> ends{};
  std::size_t n = 0;
  for (std::size_t k = i; k < toks.size() && n < kLongest; ++k) {
    const Token& t = toks[k];
    if (k > i && (t.space_before || (t.kind != TokKind::Han && toks[k - 1].kind != TokKind::Han))) break;
    if ((t.kind != TokKind::Han && t.kind != TokKind::Word) || ends[n] + t.norm.size() > text.size()) break;
    std::copy(t.norm.begin(), t.norm.end(), text.begin() + static_cast<std::ptrdiff_t>(ends[n]));
    ends[n + 1] = ends[n] + t.norm.size();
    ++n;
  }
  for (; n > 0; --n) {
    const auto at = kByText->find(std::string_view(text.data(), ends[n]));
    if (at != kByText->end()) return at->second;
  }
  return MeridiemWord::Other;
}

// A party for children ("kids party", "the children's birthday party", "a party for the kids") is held by day: no
// evening event.
bool meridiem_party_for_children(const std::vector<Token>& toks, std::size_t i) {
  static constexpr std::string_view kChildren[] = {"kids",      "kid",   "kiddie",  "kiddies",  "children",
                                                   "childrens", "child", "toddler", "toddlers", "baby",
                                                   "babies",    "tea",   "pyjama",  "slumber"};
  static constexpr std::string_view kBetween[] = {"'s", "’s", "'", "’", "s", "birthday", "bday", "b-day", "-"};
  for (std::size_t k = i, seen = 0; k-- > 0 && seen < 4; ++seen) {
    if (in(kChildren, toks[k].norm)) return true;
    if (!in(kBetween, toks[k].norm)) break;
  }
  // "a party for the kids", "birthday party for my toddler".
  static constexpr std::string_view kFor[] = {"the", "my", "our", "your", "his", "her", "their", "little"};
  if (i + 1 >= toks.size() || toks[i + 1].norm != "for") return false;
  for (std::size_t k = i + 2; k < toks.size() && k < i + 5; ++k) {
    if (in(kChildren, toks[k].norm)) return true;
    if (!in(kFor, toks[k].norm)) return false;
  }
  return false;
}

// "night shift", "late show", "night bus", "graveyard shift", "midnight screening": a night word said as part of
// an event's name makes it an evening event. "late-night" ("late night") names whatever it is said before as done
// at night ("late-night ramen", "a late night study sesh"). A shift or watch through the night ends in the morning
// ("the night shift ends at 7"); a late shift runs from the afternoon into the evening.
std::optional<MeridiemWord> meridiem_night_compound(const std::vector<Token>& toks, std::size_t i) {
  static constexpr std::string_view kNight[] = {"night", "nite", "overnight", "graveyard", "evening", "midnight"};
  static constexpr std::string_view kNightHeads[] = {
      "shift",  "shifts",  "class",   "classes", "course", "lecture", "lectures", "seminar", "school", "bus",
      "train",  "flight",  "ferry",   "market",  "markets", "session", "screening", "swim",   "walk",   "run",
      "ride",   "tour",    "service", "mass",    "vigil",  "game",    "match",    "watch",   "patrol", "out",
      "drive",  "cruise",  "hike",    "shoot",   "sitting", "club",   "show",     "movie",   "film",   "fishing",
      "coach",  "boat",   "megabus"};
  static constexpr std::string_view kLateHeads[] = {"show",    "shows",   "movie", "film",  "screening", "showing", "session",
                                                    "sitting", "seating", "set",   "gig",   "shift",     "shifts"};
  static constexpr std::string_view kThroughTheNight[] = {"shift", "shifts", "watch", "patrol"};
  static constexpr std::string_view kEnds[] = {"ends", "end", "finishes", "finish", "over", "done",
                                               "until", "till", "til", "off", "ending"};
  // Words after "late-night" that name no thing done then ("late night at 11", "late night tomorrow").
  static constexpr std::string_view kNotAThing[] = {
      "at", "on",  "in",      "for",    "to",       "and",  "or",  "with",  "the",  "a",     "an",  "this",
      "is", "was", "tonight", "tonite", "tomorrow", "tmrw", "tmr", "today", "then", "again", "pls", "please"};
  if (i == 0) return std::nullopt;
  const Norm& w = toks[i].norm;
  const auto late_before = [&](std::size_t n) {
    return (n >= 1 && toks[n - 1].norm == "late") ||
           (n >= 2 && punct_is_dash(toks[n - 1]) && toks[n - 2].norm == "late");
  };
  const bool late_night = (toks[i - 1].norm == "night" || toks[i - 1].norm == "nite") && late_before(i - 1) &&
                          toks[i].kind == TokKind::Word && !in(kNotAThing, w);
  const bool night = late_night || (in(kNight, toks[i - 1].norm) && in(kNightHeads, w));
  const bool late = toks[i - 1].norm == "late" && in(kLateHeads, w);
  if (!night && !late) return std::nullopt;
  if (in(kThroughTheNight, w)) {
    if (late) return MeridiemWord::LateDay;
    for (std::size_t k = i + 1; k < toks.size() && k <= i + 2; ++k) {
      if (in(kEnds, toks[k].norm)) return MeridiemWord::Morning;
    }
    // "I finish the night shift at 7", "coming off the night shift at 6": its end, in the morning.
    static constexpr std::string_view kEndsBefore[] = {"finish", "finishing", "finishes", "end",  "ending",
                                                       "off",    "done",      "leave",    "leaving"};
    for (std::size_t k = i - 1; k-- > 0 && i - 1 - k <= 3;) {
      if (punct_is(toks[k], ".!?;,")) break;
      if (in(kEndsBefore, toks[k].norm)) return MeridiemWord::Morning;
    }
  }
  // The night word names when the event starts: a clock said for its end or the sleep after it ("after the night
  // shift I sleep till 10") is a clock of its own, and the arrival of a journey through the night ("the night bus
  // gets in at 5", "my night flight lands at 7") is in the morning.
  static constexpr std::string_view kArrives[] = {"lands",  "land",    "landing", "arrives", "arrive", "arriving",
                                                  "arrival", "gets",   "get",     "docks",   "dock",   "docking",
                                                  "pulls",  "reaches", "reach"};
  static constexpr std::string_view kAfterIt[] = {
      "back",  "home",   "sleep",    "sleeping", "slept",  "wake", "waking", "woke", "crash", "nap",
      "ends",  "end",    "ending",   "finishes", "finish", "over", "done",   "off"};
  static constexpr std::string_view kJourney[] = {"bus",   "train", "flight", "ferry", "drive",
                                                  "cruise", "coach", "boat",  "megabus"};
  const bool journey = night && in(kJourney, w);
  // A journey's way home is part of its name ("the overnight ferry back"), and its arrival may open the next clause
  // ("on the night bus, gets in at 5").
  for (std::size_t k = i + 1; k < toks.size() && k <= i + 6; ++k) {
    // "taking the overnight ferry, it docks at 6".
    if (journey && punct_is(toks[k], ",") && k + 1 < toks.size() &&
        (in(kArrives, toks[k + 1].norm) ||
         (k + 2 < toks.size() && word_in(toks[k + 1], {"it", "we", "i", "she", "he", "they"}) &&
          in(kArrives, toks[k + 2].norm)))) {
      return MeridiemWord::Arrival;
    }
    if (punct_is(toks[k], ".!?;,")) break;
    if (in(kArrives, toks[k].norm)) return journey ? MeridiemWord::Arrival : MeridiemWord::Other;
    if (journey && k == i + 1 && word_in(toks[k], {"back", "home"})) continue;
    if (in(kAfterIt, toks[k].norm)) return MeridiemWord::Other;
  }
  return MeridiemWord::NightName;
}

// "table for 4", "booking for two", "book a table", "got us a table", "booking's at 9": a table or a booking for
// people is a meal; a table said with no booking is none ("table tennis at 3"), and a booking of nights or rooms
// ("booking for 2 nights") is no meal. `kind`: what the table says of word `i`.
MeridiemWord meridiem_table_for_people(const std::vector<Token>& toks, std::size_t i, MeridiemWord kind) {
  static constexpr std::string_view kNotPeople[] = {"nights", "night", "days", "day", "weeks", "week", "rooms",
                                                    "room",   "hours", "hrs",  "hr",  "am",    "pm",   "o"};
  static constexpr std::string_view kBook[] = {"book", "booked", "reserve", "reserved", "grab",
                                               "grabbed", "got", "get", "snagged", "have"};
  static constexpr std::string_view kFor[] = {"a", "the", "our", "my", "us", "me", "you", "them"};
  const bool table = toks[i].norm == "table";
  if (!table && kind != MeridiemWord::Meal) return kind;
  if (i + 2 < toks.size() && word_in(toks[i + 1], {"for", "of"}) &&
      (toks[i + 2].kind == TokKind::Num || is_number_word(toks[i + 2]))) {
    if (i + 3 < toks.size() && in(kNotPeople, toks[i + 3].norm)) return MeridiemWord::Other;
    // "a table for 7:45": the number is the clock, and the table is still one booked.
    if (!(i + 3 < toks.size() && punct_is(toks[i + 3], ":."))) return MeridiemWord::Meal;
  }
  if (!table) return kind;
  // "table at 7.30", "table @ 8": the hour it is booked for.
  if (i + 2 < toks.size() && (toks[i + 1].norm == "at" || toks[i + 1].norm == "@") && toks[i + 2].kind == TokKind::Num) {
    return MeridiemWord::Meal;
  }
  // "booked a table", "got us a table", and "table booked", "table's booked" said the other way round.
  std::size_t k = i;
  while (k > 0 && i - k < 2 && in(kFor, toks[k - 1].norm)) --k;
  if (k < i && k > 0 && in(kBook, toks[k - 1].norm)) return MeridiemWord::Meal;
  // "book咗table", "book了table", "booked table": booked with a Chinese particle of the deed done, or with no word between.
  if (k == i && k > 0 && han_in(toks[k - 1], {"咗", "了", "好"})) --k;
  if (k > 0 && word_in(toks[k - 1], {"book", "booked", "reserved"})) return MeridiemWord::Meal;
  std::size_t n = i + 1;
  if (n + 1 < toks.size() && toks[n].norm == "'" && toks[n + 1].norm == "s") n += 2;
  // "table's at 7", "our table is at 7": the hour of the table.
  std::size_t m = n < toks.size() && word_in(toks[n], {"is"}) ? n + 1 : n;
  if (m < toks.size() && (toks[m].norm == "at" || toks[m].norm == "@")) ++m;
  if (m > i + 1 && m < toks.size() && toks[m].kind == TokKind::Num && (m > n || n > i + 1)) return MeridiemWord::Meal;
  return n < toks.size() && word_in(toks[n], {"booked", "reserved"}) ? MeridiemWord::Meal : MeridiemWord::Other;
}

// What the word at `i` says of the half of the day of a clock said for the event it names: what the table says of
// it, read with the words beside it.
MeridiemWord meridiem_word_uncached(const std::vector<Token>& toks, std::size_t i) {
  if (toks[i].kind != TokKind::Word) return table_word_at(toks, i);
  static constexpr std::string_view kDeterminers[] = {"the", "a",    "this", "that", "our",
                                                      "my",  "your", "his",  "her",  "their"};
  // "trivia night", "game night", "date night": a night named after what is done then is an evening event.
  static constexpr std::string_view kNightOf[] = {"trivia", "quiz",   "game",  "games", "poker", "date",
                                                  "bingo",  "comedy", "girls", "guys",  "lads",  "pizza",
                                                  "taco",   "wine",   "board", "mic",   "jazz",  "pub",  "club"};
  // "pub quiz", "wine tasting", "bar crawl": an event named by where or what it is held with, from late afternoon.
  static constexpr std::string_view kEveningOfPlace[] = {"quiz", "tasting", "crawl"};
  static constexpr std::string_view kEveningPlace[] = {"pub",     "bar",      "wine", "beer", "whisky",
                                                       "whiskey", "cocktail", "sake", "gin"};
  // "morning run", "morning jog": an activity named after the morning.
  static constexpr std::string_view kMorningOf[] = {"run",  "jog",     "jogging", "swim", "walk",
                                                    "yoga", "workout", "ride",    "hike", "standup"};
  // "dinner reservations open at 9": the opening of the bookings, not the meal booked.
  static constexpr std::string_view kBooked[] = {"reservation", "reservations", "booking", "bookings"};
  static constexpr std::string_view kOpening[] = {"open", "opens", "close", "closes", "go", "goes", "start", "starts"};
  const Norm& w = toks[i].norm;
  const Norm& before = toks[i > 0 ? i - 1 : i].norm;
  if (const std::optional<MeridiemWord> named = meridiem_night_compound(toks, i)) return *named;
  // "red-eye", "an early flight", "the first train": a journey that leaves or lands in the small hours or at dawn (the
  // word before it names the journey, not a deed: not "she left early flight leaves at 6").
  if (w == "eye" && i >= 2 && punct_is_dash(toks[i - 1]) && toks[i - 2].norm == "red") return MeridiemWord::Morning;
  const bool journey = word_in(toks[i], {"flight", "flights", "train", "bus", "ferry"});
  if (journey && i > 0 && word_in(toks[i - 1], {"early", "first", "dawn"}) &&
      (i == 1 || toks[i - 2].kind == TokKind::Punct ||
       word_in(toks[i - 2], {"an", "a", "the", "my", "our", "your", "his", "her", "their", "on", "catch", "catching"}))) {
    return MeridiemWord::Morning;
  }
  // "flight's at 6 on sunday, the super early one", "ferry gets in at 6, it's the overnight one": the journey named
  // again as an early or overnight one later in its sentence (not "not the early one", "after the early one").
  for (std::size_t k = i + 1; journey && k + 1 < toks.size() && k <= i + 12 && !punct_is(toks[k], ".!?;"); ++k) {
    if (!word_in(toks[k], {"early", "earliest", "overnight"}) || !word_in(toks[k + 1], {"one"})) continue;
    const auto* const b = toks.data() + std::max(i + 1, k > 3 ? k - 3 : 0);
    if (std::none_of(b, toks.data() + k, [](const Token& t) { return word_in(t, {"not", "than", "after", "missed"}); })) {
      return MeridiemWord::Morning;
    }
    break;
  }
  // "i'll ring the restaurant at 10": a call said with its clock after it is a thing of its own.
  if (w == "ring" || w == "phone") {
    for (std::size_t k = i + 1; k < toks.size() && k <= i + 5 && !punct_is(toks[k], ".!?;,"); ++k) {
      if (toks[k].kind == TokKind::Num) return MeridiemWord::Taker;
    }
    return MeridiemWord::Other;
  }
  MeridiemWord kind = table_word_at(toks, i);
  if (kind == MeridiemWord::Affair) {
    // "drinks after the call at 8": a task said as what the event follows or precedes is not what the clock is for.
    static constexpr std::string_view kOwners[] = {"the", "my", "our", "your", "his", "her", "their", "a", "an"};
    std::size_t k = i;
    while (k > 0 && i - k < 3 &&
           (in(kOwners, toks[k - 1].norm) || table_word_at(toks, k - 1) == MeridiemWord::Affair)) {
      --k;
    }
    const bool around = k > 0 && (toks[k - 1].norm == "after" || toks[k - 1].norm == "before");
    return around ? MeridiemWord::Other : MeridiemWord::Taker;
  }
  if (in(kBooked, w) && i + 1 < toks.size() && in(kOpening, toks[i + 1].norm)) return MeridiemWord::Taker;
  // "the gig tickets", "concert tix", "match tickets on sale at 10": an event that names a thing of its own after it.
  if (kind != MeridiemWord::Other && i + 1 < toks.size() && toks[i + 1].kind == TokKind::Word &&
      table_word_at(toks, i + 1) == MeridiemWord::Taker) {
    return MeridiemWord::Taker;
  }
  kind = meridiem_table_for_people(toks, i, kind);
  // "stand up" and "stand-up" said as two or three tokens; "stand-up comedy", "a stand up set": the comic's show,
  // held in the evening.
  const bool stand_up =
      w == "standup" || w == "stand-up" ||
      (w == "up" && i > 0 && (before == "stand" || (before == "-" && i > 1 && toks[i - 2].norm == "stand")));
  if (stand_up) {
    static constexpr std::string_view kComedy[] = {"comedy", "comic", "comedian", "comedians", "set", "show", "gig"};
    return i + 1 < toks.size() && in(kComedy, toks[i + 1].norm) ? MeridiemWord::Evening : MeridiemWord::Morning;
  }
  // "Dawn" inside a sentence is a name.
  if (w == "dawn" && toks[i].upper && i > 0 && !sentence_mark(toks[i - 1])) return MeridiemWord::Other;
  if (in(kMorningOf, w) && before == "morning") return MeridiemWord::Morning;
  if ((w == "night" || w == "nite") && i > 0 && in(kNightOf, before)) return MeridiemWord::Evening;
  // "pub quiz", "happy hour", "after work", "kick-off": from the afternoon into the evening; "before work", "before
  // school": in the morning.
  if (i > 0 && ((in(kEveningOfPlace, w) && in(kEveningPlace, before)) || (w == "hour" && before == "happy") ||
                (w == "work" && before == "after"))) {
    return MeridiemWord::LateDay;
  }
  // "we kick off 9.40", "it kicks off at 9:30" start whatever we do or was named: a match kicks off, not a person.
  if (w == "off" && i > 0 &&
      ((in(kKicks, before) &&
        (i == 1 || !word_in(toks[i - 2], {"we", "i", "you", "they", "ll", "to", "will", "can", "it", "which"}))) ||
       (i > 1 && punct_is_dash(toks[i - 1]) && toks[i - 2].norm == "kick"))) {
    return MeridiemWord::LateDay;
  }
  if ((w == "work" || w == "school") && before == "before") return MeridiemWord::Morning;
  // "doors at 7.30", "doors open at 7", "doors are 7.30", "doors sat at 7": the doors of an event, opened at its clock
  // (its day may come first).
  const auto day_word = [](const Token& t) {
    const Compiled& c = compiled();
    return in_list(c, c.lex_wday_any, t) || word_in(t, {"today", "tonight", "tomorrow", "tmrw", "tmr"});
  };
  if (w == "doors") {
    const bool day_next = i + 1 < toks.size() && day_word(toks[i + 1]);
    const std::size_t j = day_next ? i + 2 : i + 1;
    if (!(j < toks.size() &&
          (word_in(toks[j], {"at", "open", "opens", "@", "are", "is"}) || toks[j].kind == TokKind::Num))) {
      return MeridiemWord::Other;
    }
  }
  if (kind != MeridiemWord::Evening) return kind;
  // "the show", "show starts at 8", "the 7.30 show", "saturday show", "saturday's show": the show, with its article,
  // its clock or its day before it, or opening the sentence.
  const bool clock_before = i > 0 && (toks[i - 1].kind == TokKind::Num || word_in(toks[i - 1], {"am", "pm"}));
  const bool day_before = i > 0 && (day_word(toks[i - 1]) || (i >= 3 && before == "s" && punct_is(toks[i - 2], "'") &&
                                                              day_word(toks[i - 3])));
  if (w == "show" && !(i > 0 && in(kDeterminers, before)) && !clock_before && !day_before &&
      !(i == 0 || sentence_mark(toks[i - 1]))) {
    return MeridiemWord::Other;
  }
  if (w == "party" && meridiem_party_for_children(toks, i)) return MeridiemWord::Daytime;
  return MeridiemWord::Evening;
}

// What word `i` says of the half of the day of a clock said beside it, worked out once per token: the scans around
// every clock of a message cross the same words.
MeridiemWord meridiem_word(const std::vector<Token>& toks, std::size_t i) {
  std::int8_t& known = toks[i].meridiem_word;
  if (known < 0) known = static_cast<std::int8_t>(meridiem_word_uncached(toks, i));
  return static_cast<MeridiemWord>(known);
}
// What word `i` says to an English clock: a Chinese word says nothing to it ("演唱会太棒了 see you at 10").
MeridiemWord meridiem_word_en(const std::vector<Token>& toks, std::size_t i) {
  return toks[i].kind == TokKind::Han ? MeridiemWord::Other : meridiem_word(toks, i);
}


// "the dinner is at 7 on Sunday", "the party on Friday starts at 9", "the movie tomorrow is at 8": the event an
// English clock said in [tb, te) belongs to, among the plan's words [pb, pe). The nearest event word before the clock
// governs it: its own words first, then up to ten words before it in its sentence ("a party on Friday, it starts at
// 9"; a clause that tells the past is none of the plan's: "the dinner was great, see you at 9"); with none before, a
// few words after it in its clause ("at 8 for the concert"). A thing of its own said nearer the clock than
// the event ("concert tickets go on sale at 10") takes the clock; a morning activity nearer the clock ("drinks later
// but first standup at 9") makes it a morning hour.
HalfOfDay meridiem_governing_en(const std::vector<Token>& toks, std::size_t pb, std::size_t pe, std::size_t tb,
                                std::size_t te) {
  const auto ends = [&](std::size_t i) { return punct_is(toks[i], ".!?;"); };
  const auto comma = [&](std::size_t i) { return punct_is(toks[i], ","); };
  const auto word = [&](std::size_t i) { return meridiem_word_en(toks, i); };
  // "registration for the gala", "tickets to the show": an event said after "for", "of" or "to" names what the
  // thing before it is for; the clock is that thing's.
  const auto complement_of_taker = [&](std::size_t i) {
    static constexpr std::string_view kSkip[] = {"the", "a", "an", "our", "my", "your", "this", "that", "their"};
    std::size_t k = i;
    // "signup for the pub quiz", "tickets for trivia night": the word that names the event with it is skipped too.
    static constexpr std::string_view kNamedWith[] = {"night", "nite", "quiz", "tasting", "crawl", "hour"};
    if (k > pb + 1 && in(kNamedWith, toks[k].norm)) --k;
    // "numbers for the team dinner": a word that names the event between the article and it.
    if (k > pb + 2 && toks[k - 1].kind == TokKind::Word && in(kSkip, toks[k - 2].norm)) --k;
    while (k > pb && i - k < 4 && in(kSkip, toks[k - 1].norm)) --k;
    return k >= pb + 2 && (toks[k - 1].norm == "for" || toks[k - 1].norm == "of" || toks[k - 1].norm == "to") &&
           word(k - 2) == MeridiemWord::Taker;
  };
  // What each MeridiemWord governs, in the order of its values: nothing for Other, Daytime, Affair (a Chinese word's,
  // which English reads as nothing) and an event of any hour, Other for a taker.
  static constexpr std::optional<HalfOfDay> kGoverns[] = {
      std::nullopt,      HalfOfDay::Evening, HalfOfDay::LateDay, HalfOfDay::Morning, std::nullopt,
      HalfOfDay::Midday, HalfOfDay::Meal,    HalfOfDay::Night,   HalfOfDay::Other,   std::nullopt, std::nullopt,
      HalfOfDay::Waking};
  static_assert(std::size(kGoverns) == static_cast<std::size_t>(MeridiemWord::Arrival) + 1);
  const auto governs = [&](std::size_t i) -> std::optional<HalfOfDay> {
    const std::optional<HalfOfDay> g = kGoverns[static_cast<std::size_t>(word(i))];
    return g && evening_like(*g) && complement_of_taker(i) ? HalfOfDay::Other : g;
  };
  // The words of the item itself ("Friday's concert begins at 9").
  for (std::size_t i = te; i-- > tb;) {
    if (auto g = governs(i)) return *g;
  }
  for (std::size_t i = tb; i-- > pb && tb - i <= 10 && !ends(i);) {
    if (const auto g = governs(i)) return *g;
  }
  for (std::size_t i = te; i < pe && i - te < 6; ++i) {
    if (ends(i) || comma(i)) break;
    if (word(i) == MeridiemWord::Evening) return HalfOfDay::Evening;
    if (word(i) == MeridiemWord::NightName) return HalfOfDay::Night;
  }
  return HalfOfDay::None;
}

// An English clock said in [tb, te) among the words [pb, pe) of its plan: the event that governs it
// (meridiem_governing_en); a morning or midday meal or activity in its sentence keeps an evening event's hour as
// said, and an evening event in it ("drinks after work Friday at 4") reads the hours of one held after work as
// afternoon or evening hours. `eve_day`: the clock's day is the evening of a festival ("Christmas Eve", "NYE"), an
// evening event of its own when no other event is said with the clock; `eve`: what that evening moves (Evening, or
// FestivalNight for one that runs to midnight).
HalfOfDay meridiem_event_en(const std::vector<Token>& toks, std::size_t pb, std::size_t pe, std::size_t tb,
                            std::size_t te, bool eve_day, HalfOfDay eve) {
  const auto ends = [&](std::size_t i) { return punct_is(toks[i], ".!?;"); };
  bool daytime = false;
  bool evening = false;
  const auto weigh = [&](MeridiemWord w) {
    daytime = daytime || w == MeridiemWord::Daytime || w == MeridiemWord::Morning || w == MeridiemWord::Midday ||
              w == MeridiemWord::Arrival;
    evening = evening || w == MeridiemWord::Evening || w == MeridiemWord::NightName;
  };
  for (std::size_t i = tb; i-- > pb && tb - i <= 10 && !ends(i);) weigh(meridiem_word_en(toks, i));
  for (std::size_t i = tb; i < pe && i < te + 6 && !ends(i); ++i) weigh(meridiem_word_en(toks, i));
  const HalfOfDay h = meridiem_governing_en(toks, pb, pe, tb, te);
  if (daytime && evening_like(h)) return HalfOfDay::None;
  if (h == HalfOfDay::None && eve_day && !daytime) return eve;
  return h == HalfOfDay::LateDay && evening ? HalfOfDay::LateDayEvening : h;
}

// Whether the words [tb, te) of a clock's phrase name the evening of a festival: "Christmas Eve", "New Year's
// Eve", "NYE"; 平安夜, 除夕, 年三十, 跨年.
// Only in the clock's own sentence, with no other day named after it ("christmas eve? no, friday at 8").
bool meridiem_eve_day(const std::vector<Token>& toks, std::size_t tb, std::size_t te, bool english) {
  // Where the words after the festival stop being about its day: a sentence end or another day.
  const auto other_day_after = [&](std::size_t from) {
    static constexpr std::string_view kDays[] = {
        "today",    "tomorrow", "tmrw",    "tmr",       "tonight", "monday", "mon", "tuesday", "tue",
        "tues",     "wednesday", "wed",    "thursday",  "thu",     "thurs",  "friday", "fri", "saturday",
        "sat",      "sunday",    "sun",    "weekend"};
    for (std::size_t i = from; i < te; ++i) {
      if (sentence_mark(toks[i]) || in(kDays, toks[i].norm) ||
          han_in(toks[i], {"周", "星", "礼", "明", "今", "后", "聽", "听", "号", "號"})) {
        return true;
      }
    }
    return false;
  };
  if (english) {
    static constexpr std::string_view kBeforeEve[] = {"christmas", "xmas", "s", "years", "year", "halloween"};
    for (std::size_t i = tb; i < te; ++i) {
      if ((toks[i].norm == "nye" || (toks[i].norm == "eve" && i > tb && in(kBeforeEve, toks[i - 1].norm))) &&
          !other_day_after(i + 1)) {
        return true;
      }
    }
    return false;
  }
  static constexpr std::string_view kEves[] = {"平安夜", "除夕", "年三十", "大年夜", "小年夜", "跨年"};
  // The tokens from `i` spell `word` (Han tokens are single characters).
  const auto spelled_at = [&](std::size_t i, std::string_view word) {
    for (; !word.empty(); ++i) {
      if (i >= te || toks[i].norm.empty() || !word.starts_with(toks[i].norm)) return std::size_t{0};
      word.remove_prefix(toks[i].norm.size());
    }
    return i;
  };
  for (std::size_t i = tb; i < te; ++i) {
    for (std::string_view e : kEves) {
      const std::size_t end = spelled_at(i, e);
      if (end != 0 && !other_day_after(end)) return true;
    }
  }
  return false;
}

// The night word names when its event starts (夜班10点到岗, 夜宵11点): what a clock said beside it is for when it is
// not that start. "下夜班后睡到10点", "夜班完瞓到11點": the hour of sleep or waking after it, a morning hour; "夜班7点
// 下班", "下夜班8点": the end of a shift through the night, in the morning; "坐夜车，5点到": the arrival of a journey
// through the night, in the morning; "宵夜后10点": a clock after the event, as said. Night otherwise.
HalfOfDay meridiem_night_zh(const std::string& words) {
  static const PhraseSet kSleep(
      {"睡到", "睡觉", "睡覺", "睡醒", "醒来", "醒來", "起床", "补觉", "補覺", "瞓到", "瞓覺", "瞓醒"});
  // The shifts among the night words, which end in the morning, and the journeys, which arrive in it.
  static const PhraseSet kShift({"夜班", "夜更", "值夜"});
  static const PhraseSet kShiftEnds({"下班", "交班", "收工", "放工", "结束", "結束", "下夜", "落夜", "放更", "落更"});
  static const PhraseSet kJourney({"夜车", "夜巴", "夜航", "卧铺", "臥鋪", "夜班车", "夜班机", "夜船", "夜机", "夜機",
                                   "夜班大巴", "夜班巴士", "夜班飞机", "夜班船", "通宵巴", "通宵车", "通宵車"});
  static const PhraseSet kArrives(
      {"到站", "到达", "到達", "抵达", "抵達", "落地", "落机", "落機", "点到", "點到", "点半到", "點半到", "到埗", "埋岸",
       "靠岸", "泊岸", "左右到", "前后到", "前後到", "度到"});
  static const PhraseSet kAfter({"夜班后", "夜更后", "宵夜后", "夜宵后", "夜跑后", "夜市后", "夜场后", "夜場后"});
  if (kSleep.occurs_in(words)) return HalfOfDay::Waking;
  // An arrival also follows the minutes of its clock ("5點40到").
  const auto arrives_after_minutes = [&] {
    for (std::size_t p = words.find("到"); p != std::string::npos; p = words.find("到", p + 1)) {
      if (p > 0 && words[p - 1] >= '0' && words[p - 1] <= '9') return true;
    }
    return false;
  };
  if (kJourney.occurs_in(words)) {
    return kArrives.occurs_in(words) || arrives_after_minutes() ? HalfOfDay::Waking : HalfOfDay::Night;
  }
  if (kShift.occurs_in(words) && kShiftEnds.occurs_in(words)) return HalfOfDay::Morning;
  if (kAfter.occurs_in(words)) return HalfOfDay::None;
  return HalfOfDay::Night;
}

// What the events named in a plan's words say of the half of the day of its clock, weighed as a whole (`said`: one
// bit for each MeridiemWord named): a thing of its own → its own clock; a morning activity → morning; a midday meal
// → midday; a part of the day or a daytime showing → as said; a night word → `night`; an event from late afternoon,
// with an evening event (after work) or alone; an evening event; work, school or a journey keep their hours; a table
// or a meal → a meal, unless said on the evening of a festival said as the clock's day (`eve_day`) → `eve`.
HalfOfDay meridiem_weigh(unsigned said, bool eve_day, HalfOfDay eve, HalfOfDay night) {
  const auto has = [&](MeridiemWord w) { return (said & (1U << static_cast<unsigned>(w))) != 0; };
  if (has(MeridiemWord::Taker)) return HalfOfDay::Other;
  if (has(MeridiemWord::Arrival)) return HalfOfDay::Waking;
  if (has(MeridiemWord::Morning)) return HalfOfDay::Morning;
  if (has(MeridiemWord::Midday)) return HalfOfDay::Midday;
  if (has(MeridiemWord::Daytime)) return HalfOfDay::None;
  if (has(MeridiemWord::NightName)) return night;
  if (has(MeridiemWord::LateDay)) return has(MeridiemWord::Evening) ? HalfOfDay::LateDayEvening : HalfOfDay::LateDay;
  if (has(MeridiemWord::Evening)) return HalfOfDay::Evening;
  if (has(MeridiemWord::Affair)) return HalfOfDay::None;
  if (eve_day) return eve;
  return has(MeridiemWord::Meal) ? HalfOfDay::Meal : HalfOfDay::None;
}

// Whether the Chinese word at `i` is denied by a word of the few before it, from `b` ("唔係坐夜車", "不是夜班").
bool denied_zh(const std::vector<Token>& toks, std::size_t b, std::size_t i) {
  for (std::size_t k = i; k > b && i - k < 3;) {
    if (han_in(toks[--k], {"唔", "不", "没", "冇", "非"})) return true;
  }
  return false;
}

// Whether the Chinese word at `i` is ridden: 坐, 搭 or 乘 right before it, or a word of two characters before it ("搭客運
// 夜車").
bool ridden_zh(const std::vector<Token>& toks, std::size_t b, std::size_t i) {
  for (std::size_t k = i; k > b && i - k < 3;) {
    const Token& t = toks[--k];
    if (t.kind != TokKind::Han) return false;
    if (han_in(t, {"坐", "搭", "乘"})) return true;
  }
  return false;
}

// Whether the Chinese word at `i`, in a clause before the one of the clock at `tb`, closes its clause: past it only
// a word of two characters at most and particles before the comma.
bool closes_clause_zh(const std::vector<Token>& toks, std::size_t i, std::size_t tb) {
  std::size_t last = i;
  for (std::size_t k = i + 1; k < tb; ++k) {
    if (toks[k].norm == "," || toks[k].norm == "，" || toks[k].norm == "、") return last <= i + 2;
    if (!is_noise_token(toks[k]) && !han_in(toks[k], {"吧", "啊", "呀", "啦", "喇", "了", "呢", "哦", "咯", "嘛"})) {
      last = k;
    }
  }
  return true;
}

// What the words [b, e) of a plan say of its clock at `tb`, read as a whole: the events they name (meridiem_weigh), a
// table booked ("订了7.45的位", "訂咗8點嘅枱") a meal. An English clock reads the English words; a Chinese one the
// Chinese words (and the festival evening of its day), else the English ones said among them ("周四 dinner 7点半").
// A Chinese night word names the clock's event in the clock's own clause, when it closes a clause before it, or when
// it is ridden there, not denied ("今天夜班，10点到岗", "搭夜車回去，明天4點到", not "夜班补贴的事，8点谈" nor
// "唔係坐夜車"), and is read with the words around it (meridiem_night_zh).
HalfOfDay meridiem_words(const std::vector<Token>& toks, std::size_t b, std::size_t e, std::size_t tb, bool english,
                         bool eve_day, HalfOfDay eve) {
  unsigned said = 0, said_en = 0;
  bool booked = false, seat = false, due = false;
  for (std::size_t i = b; i < e; ++i) {
    const MeridiemWord w = meridiem_word(toks, i);
    if (toks[i].kind != TokKind::Han) {
      said_en |= 1U << static_cast<unsigned>(w);
    } else if (w != MeridiemWord::NightName ||
               (!denied_zh(toks, b, i) && (closes_clause_zh(toks, i, tb) || ridden_zh(toks, b, i)))) {
      said |= 1U << static_cast<unsigned>(w);
    }
    // The table and its booking in either order ("订了7.45的位", "位子我已经订好了").
    // Not a booking due by a clock ("座位明天8点前订好").
    if (han_in(toks[i], {"订", "訂"}) || word_in(toks[i], {"book", "booked"})) booked = true;  // "我已经book了位"
    if (han_in(toks[i], {"位", "座", "枱", "桌"})) seat = true;
    if (i > b && han_in(toks[i], {"前"}) && han_in(toks[i - 1], {"点", "半", "分"})) due = true;
  }
  // "前门那家订好了", "book咗": a place booked, done (not "会议室订好了", a room for work, nor tickets or a car).
  bool other_booking = false;
  for (std::size_t i = b + 1; i < e && !seat; ++i) {
    seat = (han_in(toks[i - 1], {"订", "訂"}) && han_in(toks[i], {"好"})) ||
           (word_in(toks[i - 1], {"book"}) && han_in(toks[i], {"咗", "了", "好"}));
  }
  for (std::size_t i = b; i < e && seat && !other_booking; ++i) {
    other_booking = han_words_len(toks, i, {"会议室", "會議室", "房间", "房間", "场地", "場地", "球场", "球場", "酒店",
                                            "车票", "車票", "机票", "機票"}) != 0;
  }
  seat = seat && !other_booking;
  if (booked && seat && !due) said |= 1U << static_cast<unsigned>(MeridiemWord::Meal);
  said &= ~1U;  // Other
  said_en &= ~1U;
  if (english) {
    // An English clock whose own clause names its event only in Chinese ("sat 打边炉 at 7.30") takes that event's half,
    // unless the Chinese words tell a deed done ("演唱会太棒了 see you at 10").
    unsigned own = 0;
    bool told = false;
    const auto mark = [&](std::size_t i) { return toks[i].kind == TokKind::Punct && punct_is(toks[i], ".!?;,"); };
    std::size_t cb = std::min(tb, e);
    while (cb > b && !mark(cb - 1)) --cb;
    for (std::size_t i = cb; i < e && (i < tb || !mark(i)); ++i) {
      if (toks[i].kind != TokKind::Han) continue;
      told = told || han_in(toks[i], {"了", "过", "過", "咗"});
      own |= 1U << static_cast<unsigned>(meridiem_word(toks, i));
    }
    said = said_en != 0 || told ? said_en : own & ~1U;
  } else if ((said == 0 || said == 1U << static_cast<unsigned>(MeridiemWord::Meal)) && !eve_day) {
    // A booking of a table says a meal; the English name of the meal booked says which ("明天 brunch…我book位").
    said |= said_en;
  }
  HalfOfDay night = HalfOfDay::Night;
  if ((said & (1U << static_cast<unsigned>(MeridiemWord::NightName))) != 0) {
    std::string words;
    for (std::size_t i = b; i < e; ++i) words += toks[i].norm;
    night = meridiem_night_zh(words);
  }
  return meridiem_weigh(said, eve_day, eve, night);
}

// The hours an event moves into the afternoon or evening: an evening event 5 to 11, an event of the late afternoon
// 1 to 9, an evening event held after work 1 to 11, a midday meal 1 and 2, a table for people 1 to 10; a night
// event 5 to 11, and 12 to the midnight that ends the day.
bool meridiem_event_moves(HalfOfDay h, int hour) {
  switch (h) {
    case HalfOfDay::Evening:
      return hour >= 5 && hour <= 11;
    case HalfOfDay::Night:
    case HalfOfDay::FestivalNight:
      return hour >= 5 && hour <= 12;
    case HalfOfDay::LateDay:
      return hour >= 1 && hour <= 9;
    case HalfOfDay::LateDayEvening:
      return hour >= 1 && hour <= 11;
    case HalfOfDay::Midday:
      return hour >= 1 && hour <= 2;
    case HalfOfDay::Meal:
      return hour >= 1 && hour <= 10;
    default:
      return false;
  }
}

// Whether `v` holds an hour said without morning or evening (or read off an event word) that the event `h` moves; with
// None, any such hour.
bool meridiem_has_bare_hour(const Value& v, HalfOfDay h = HalfOfDay::None) {
  const auto bare = [&](const std::optional<Single>& s) {
    if (!s || !s->clock || s->pod >= 0) return false;
    const bool said_bare = s->clock->ambiguous && s->clock->pod < 0;
    return h == HalfOfDay::None ? said_bare || s->clock->event_hour >= 0
                                : said_bare && meridiem_event_moves(h, s->clock->hour);
  };
  return v.span ? bare(v.from) || bare(v.to) : bare(std::optional<Single>(v.single));
}

// A clock whose half of the day was read off an event word said with it ("电影10点"), back as it was said.
ClockPart meridiem_as_said(ClockPart c) {
  if (c.event_hour < 0) return c;
  c.hour = c.event_hour;
  c.ambiguous = true;
  c.pod = -1;
  c.event_hour = -1;
  return c;
}

}  // namespace

// The precedence of the signals for the half of the day of an hour said without am/pm, strongest first:
//
//   rank  signal                                                  example                    reading
//   1     an explicit am/pm or 24-hour clock                      "drinks Friday at 7am"     as said
//   2     a part of the day bound to the clock or to its day      "明天上午看电影10点"        in that part
//   3     the event the clock belongs to (it governs the clock,   "dinner Friday at 7"       evening, 5..11
//         the hour fits it): an evening event, a night word in    "night shift wed at 11"    night, 5..11
//         an event's name (12: the midnight ending the day),      "夜宵12点"                  night, 12 -> 00:00
//         the evening of a festival said as                       "平安夜七点半"              evening, 5..11
//         the clock's day (with no other event); an event held    "bbq Saturday at 7"        after noon, 1..9
//         from late afternoon or after work, and with an          "下班后4点喝一杯"           after noon, 1..11
//         evening event; a table or booking for people;           "table for 4 friday at 7"  after noon, 1..10
//         a midday meal; a morning activity;                      "brunch today at 1"        after noon, 1..2
//                                                                 "standup tomorrow at 9"    morning, 4..11
//         a word of waking                                        "wake me at 6"             morning, 1..11
//   4     none of these                                           "Friday at 7"              left to the default
//
// The end of the work day ("EOD", "COB", "end of the day") is a day at 17:00 only when no clock is said beside
// it: "by EOD 3pm" and "by 3pm EOD tomorrow" are 15:00, and a bare hour said for it ("eod 6") is read up to 7 as
// an afternoon or evening hour (the decision's join of the end of a work day). Said without a day of its
// own, it adds no day to that clock: "EOD 1pm" is read as "1pm" is.
//
// A part of the day read off an event word by a rule ("晚饭7点", "Christmas dinner at 7") ranks as the event
// (3): a part of the day said for the clock's day (2) replaces it.
void settle_half_of_day(Single& s, const HourSignals& signals) {
  if (!s.clock) return;
  ClockPart& c = *s.clock;
  // 1. Said with am/pm, as a 24-hour clock, or already with a part of the day said for it.
  if (!c.ambiguous && c.event_hour < 0) return;
  // 2. A part of the day said for the clock itself is applied where it is said; one said for its day here.
  if (s.pod >= 0) return;
  if (signals.day_pod >= 0) {
    c = with_pod(meridiem_as_said(c), signals.day_pod);
    return;
  }
  // 3. The event the clock belongs to; a clock said for a thing of its own ("演唱会门票10点开抢") is no event's,
  // and loses a half of the day read off the event word beside it.
  if (signals.event == HalfOfDay::Other) {
    c = meridiem_as_said(c);
    return;
  }
  if (c.pod >= 0 || c.event_hour >= 0) return;
  if (meridiem_event_moves(signals.event, c.hour)) {
    // "午夜场12点", "night shift at 12": the midnight that ends the day.
    c.hour = signals.event == HalfOfDay::Night && c.hour == 12 ? 24 : c.hour + 12;
    c.ambiguous = false;
  } else if ((signals.event == HalfOfDay::Morning && c.hour >= 4 && c.hour <= 11) ||
             (signals.event == HalfOfDay::Waking && c.hour < 12)) {
    c.ambiguous = false;
  }
  // 4. Otherwise the hour stays ambiguous, for the default reading.
}

void settle_half_of_day(Value& v, const HourSignals& signals) {
  if (v.span) {
    if (v.from) settle_half_of_day(*v.from, signals);
    if (v.to) settle_half_of_day(*v.to, signals);
  } else {
    settle_half_of_day(v.single, signals);
  }
}

HalfOfDay plan_half_of_day(const std::vector<Token>& toks, std::size_t pb, std::size_t pe, std::size_t tb,
                           std::size_t te, bool english, const Value& v) {
  if (!meridiem_has_bare_hour(v) || tb >= te || te > toks.size()) return HalfOfDay::None;
  // The plan's words within a few words of the time: a run-on clause of times holds no plan words for the ones far
  // along it, and each time looks at a few words.
  constexpr std::size_t kPlanReach = 24;
  pb = std::max(std::min(pb, tb), tb > kPlanReach ? tb - kPlanReach : 0);
  pe = std::min({std::max(pe, te), toks.size(), te + kPlanReach});
  // The evening of a festival: its name said in the phrase ("xmas eve"), or the day the phrase names is one
  // kept in the evening however it was said ("明年中秋9点", "halloween, 7").
  const bool eve_day = meridiem_eve_day(toks, tb, te, english) || on_evening_festival(v);
  const HalfOfDay eve = on_festival_night_to_midnight(v) ? HalfOfDay::FestivalNight : HalfOfDay::Evening;
  if (english) {
    // "saturday i wake up at 6": a waking hour is in the morning, whatever the event.
    if (!v.span && waking_before(toks, pb, tb)) return HalfOfDay::Waking;
    // "tues 6:15 in the lobby - set an alarm": an alarm set for it, said after it in the plan's words.
    // Its sentence, within a few words.
    // Or the sentence right after it, when it says only that ("hike leaves the car park at 5\nset an alarm!!").
    const auto sets_alarm = [&](std::size_t k) {
      return word_in(toks[k], {"set", "setting"}) &&
             (word_in(toks[k + 1], {"alarm", "alarms"}) ||
              (k + 2 < toks.size() && word_in(toks[k + 1], {"an", "your", "ur", "my", "the"}) &&
               word_in(toks[k + 2], {"alarm", "alarms"})));
    };
    for (std::size_t k = te; k + 1 < toks.size() && k < te + 10; ++k) {
      if (punct_is(toks[k], ".!?;")) {
        if (!punct_is(toks[k], ".!") || k + 2 >= toks.size() || !sets_alarm(k + 1)) break;
        // The sentence says nothing after the alarm ("set an alarm!!", not "set alarms for the morning").
        std::size_t j = k + 2;
        while (j < toks.size() && !word_in(toks[j], {"alarm", "alarms"})) ++j;
        for (++j; j < toks.size() && (toks[j].kind == TokKind::Punct || is_noise_token(toks[j]) ||
                                      word_in(toks[j], {"pls", "please", "lol", "haha"}));
             ++j) {
          if (punct_is(toks[j], ".!?;")) return HalfOfDay::Waking;
        }
        if (j >= toks.size()) return HalfOfDay::Waking;
        break;
      }
      if (sets_alarm(k)) return HalfOfDay::Waking;
    }
    // "the 6:30 one, the early one", "7.15, the late one": the clock's event said as the early or late one of the day.
    for (std::size_t k = te; k + 2 < toks.size() && k < te + 6 && !punct_is(toks[k], ".!?;"); ++k) {
      if (word_in(toks[k], {"the"}) && word_in(toks[k + 2], {"one"}) &&
          !word_in(toks[k - 1], {"not", "after", "than", "before", "missed"})) {
        if (word_in(toks[k + 1], {"early", "earlier", "earliest"})) return HalfOfDay::Morning;
        if (word_in(toks[k + 1], {"late", "later", "latest"})) return HalfOfDay::Evening;
      }
    }
    const HalfOfDay h = meridiem_event_en(toks, pb, pe, tb, te, eve_day, eve);
    return h != HalfOfDay::None ? h : meridiem_words(toks, pb, pe, tb, true, false, eve);
  }
  const HalfOfDay h = meridiem_words(toks, pb, pe, tb, false, eve_day, eve);
  return evening_like(h) && !meridiem_has_bare_hour(v, h) ? HalfOfDay::None : h;
}

int plan_part_zh(const std::vector<Token>& toks, std::size_t pb, std::size_t pe, std::size_t tb, std::size_t te,
                 const Value& v) {
  // A day, not a weekend ("週末早午餐有什麼推薦"), and not one said of a thing ("昨天的午饭很好吃").
  const std::optional<DatePart>& day = v.single.date;
  if (v.span || v.single.clock || v.single.pod >= 0 || !day || day->grain != Grain::Day || day->weekend ||
      pe > toks.size() || (te < toks.size() && han_in(toks[te], {"的", "嘅"}))) {
    return -1;
  }
  const auto said = [&](std::size_t b, std::size_t e) {
    return b < e ? meridiem_words(toks, b, e, e, false, false, HalfOfDay::None) : HalfOfDay::None;
  };
  // The meal or event is looked for a bounded reach around the day: a run-on plan of no marks is read in linear time.
  constexpr std::size_t kWindow = 24;
  pb = std::max(pb, tb > kWindow ? tb - kWindow : 0);
  pe = std::min(pe, te + kWindow);
  const HalfOfDay before = said(pb, std::min(tb, pe)), after = said(std::max(te, pb), pe);
  if (before == HalfOfDay::Midday || after == HalfOfDay::Midday) return 8;  // 中午
  // "周五一起吃晚饭", "周五晚饭", "星期日食早餐": a meal of the evening or the morning eaten on the day, as "dinner
  // friday" is the evening ("晚饭很好吃" praises one).
  for (std::size_t i = pb; i < pe; ++i) {
    if ((i >= tb && i < te) || !han_in(toks[i], {"晚", "早"})) continue;
    const bool eaten = i == te || (i > pb && han_in(toks[i - 1], {"吃", "食", "请", "請"})) ||
                       (i > pb + 1 && han_in(toks[i - 2], {"吃", "食"}) &&
                        han_in(toks[i - 1], {"个", "個", "顿", "頓", "咗", "了", "过", "過"}));
    if (!eaten) continue;
    if (han_words_len(toks, i, {"晚饭", "晚飯", "晚餐"}) != 0) return 11;  // 晚上
    if (han_words_len(toks, i, {"早饭", "早飯", "早餐"}) != 0) return 6;   // 早上
  }
  const auto evening = [](HalfOfDay h) { return h == HalfOfDay::Evening || h == HalfOfDay::LateDayEvening; };
  return on_evening_festival(v) && (evening(before) || evening(after)) ? 11 : -1;  // 晚上
}

namespace {

// The words for the end of the work day: "EOD", "COB", "end of (the) day", "close of business", "end of the
// work day"; "after work", "post-work"; clocking or knocking off, getting off or finishing work; 下班, 收工, 放工 with
// 前 or 后 or alone. What they name: the end itself, or the early evening after it.
WorkEnd meridiem_work_end_words(const std::vector<Token>& toks, std::size_t tb, std::size_t te) {
  static constexpr std::string_view kWorkEnd[] = {"eod", "cob", "eow"};
  static constexpr std::string_view kAfterWork[] = {"afterwork", "postwork"};
  static constexpr std::string_view kOff[] = {"clock", "clocks", "clocking", "knock", "knocks", "knocking"};
  static constexpr std::string_view kDayOf[] = {"day", "business", "workday"};
  // Said with "after" or "post" in the phrase: after the end; otherwise at it ("before you clock off").
  const auto after_said = [&] {
    for (std::size_t i = tb; i < te; ++i) {
      if (toks[i].norm == "after" || toks[i].norm == "post") return WorkEnd::After;
    }
    return WorkEnd::End;
  };
  for (std::size_t i = tb; i < te; ++i) {
    const Norm& w = toks[i].norm;
    if (in(kWorkEnd, w)) return WorkEnd::End;
    if (in(kAfterWork, w)) return WorkEnd::After;
    // "end of day", "end of business", "close of business", "close of play", "end of the day", "end of the work day".
    if ((w == "end" || w == "close") && i + 2 < te && toks[i + 1].norm == "of") {
      std::size_t n = toks[i + 2].norm == "the" && i + 3 < te ? i + 3 : i + 2;
      if (toks[n].norm == "work" || toks[n].norm == "working") {
        n = n + 1 < te && toks[n + 1].norm == "-" ? n + 2 : n + 1;
      }
      if (n < te && (in(kDayOf, toks[n].norm) || (w == "close" && toks[n].norm == "play"))) return WorkEnd::End;
    }
    // "after work", "post-work", "get off work", "finish work".
    if (w == "work" && i > tb) return after_said();
    // "clock off", "knock-off", "knockoff".
    if ((w == "off" || w == "out") && i > tb &&
        (in(kOff, toks[i - 1].norm) || (toks[i - 1].norm == "-" && i > tb + 1 && in(kOff, toks[i - 2].norm)))) {
      return after_said();
    }
    if (w == "knockoff") return after_said();
    // 下班, 收工, 放工: before the end with 前 (之前, 以前) or at it with 时 (的时候); after it otherwise.
    if (i + 1 < te && ((han_in(toks[i], {"下"}) && han_in(toks[i + 1], {"班"})) ||
                       (han_in(toks[i], {"收", "放"}) && han_in(toks[i + 1], {"工"})))) {
      for (std::size_t k = i + 2; k < te; ++k) {
        if (han_in(toks[k], {"前", "时", "候"})) return WorkEnd::End;
      }
      return WorkEnd::After;
    }
  }
  return WorkEnd::None;
}

// A bare hour said as the end of the work day ("by EOD at 3", "eod 6") is an afternoon or early evening hour: the
// work day ends then, not in the small hours or at dawn. Hours from 8 are left to the default reading. One said
// for the time after work ("after work, 8", "下班后9点") is an evening hour up to 11, as a bare hour of an event
// held after work is.
void meridiem_work_end_hour_after_noon(ClockPart& c, WorkEnd said) {
  if (c.ambiguous && c.pod < 0 && c.hour >= 1 && c.hour <= (said == WorkEnd::After ? 11 : 7)) {
    c.hour += 12;
    c.ambiguous = false;
  }
}

}  // namespace

// Whether the end of the work day in `it` is said alone, with no day of its own ("by EOD", "end of the day",
// "after work", "下班后"): then it is today's, and a clock said beside it is read as that clock alone would be
// ("EOD 1pm" said late at night is tomorrow's 1pm, as "1pm" is).
bool work_end_without_day(const std::vector<Token>& toks, const Item& it) {
  static constexpr std::string_view kWorkEndWords[] = {
      "eod",   "cob",      "end",      "close",    "of",      "the",     "day",       "business", "by",
      "at",    "before",   "until",    "till",     "after",   "post",    "-",         "work",     "working",
      "workday", "afterwork", "postwork", "right", "straight", "just",   "clock",     "clocks",   "clocking",
      "knock", "knocks",   "knocking", "knockoff", "off",     "out",     "time",      "when",     "once",
      "i",     "you",      "u",        "we",       "they",    "he",      "she",       "get",      "gets",
      "getting", "finish", "finishes"};
  for (std::size_t i = it.tb; i < it.te; ++i) {
    const Token& t = toks[i];
    if (t.kind == TokKind::Han ? !han_in(t, {"下", "班", "收", "放", "工", "前", "后", "之", "以", "时", "的", "嘅",
                                             "候", "等", "我", "你", "他", "她", "们", "佢", "哋"})
                               : !in(kWorkEndWords, t.norm)) {
      return false;
    }
  }
  return true;
}

// What `it` says of the end of a work day, when it is one said with its words, at the hour the work day ends.
WorkEnd work_end_said(const std::vector<Token>& toks, const Item& it) {
  const Value& v = it.value;
  // The end of the work day said alone, or as the end of a time up to it ("by EOD"): its single point.
  const Single* s = !v.span ? &v.single : !v.from && v.to ? &*v.to : nullptr;
  if (s == nullptr || !s->date || !s->clock || s->clock->hour != kWorkdayEndHour || s->clock->ambiguous ||
      s->clock->minute != 0) {
    return WorkEnd::None;
  }
  return meridiem_work_end_words(toks, it.tb, it.te);
}

// The clock said beside the end of the work day, put on its day; without a day of its own, the clock alone.
void clock_on_work_end(const std::vector<Token>& toks, const Item& day, Single& on_day, ClockPart clock) {
  on_day.clock = clock;
  meridiem_work_end_hour_after_noon(*on_day.clock, work_end_said(toks, day));
  if (work_end_without_day(toks, day)) on_day.date.reset();
}

int names_event_of_plan(const std::vector<Token>& toks, std::size_t cb, std::size_t ce) {
  // The words read first, cheaply: a clause with no word of a future or an offer and none a booking is made of names
  // no event of a plan.
  bool may = false;
  static constexpr std::string_view kToCome[] = {"ll", "will", "lets", "let", "gonna", "going", "is", "s", "its", "thats"};
  static constexpr std::string_view kBooking[] = {"meal", "booking", "reservation", "rez", "rezzie", "table"};
  for (std::size_t i = cb; i < ce && !may; ++i) {
    const Token& t = toks[i];
    may = t.kind == TokKind::Word ? in(kToCome, t.norm) || in(kBooking, t.norm)
          : t.kind == TokKind::Han ? han_in(t, {"订", "訂", "吃", "食", "包", "位", "座", "枱", "桌", "饭", "飯"})
                                   : false;
  }
  if (!may) return 0;
  bool booked = false, event = false, to_come = false;
  for (std::size_t i = cb; i < ce; ++i) {
    const MeridiemWord w = meridiem_word(toks, i);
    booked = booked || w == MeridiemWord::Meal;
    event = event || w == MeridiemWord::Evening || w == MeridiemWord::LateDay || w == MeridiemWord::Morning ||
            w == MeridiemWord::Arrival ||
            w == MeridiemWord::NightName || w == MeridiemWord::Midday;
    // A future, an offer, or the event named as what it is.
    to_come = to_come || (toks[i].kind == TokKind::Word && in(kToCome, toks[i].norm));
  }
  return booked ? 1 : event && to_come ? 2 : 0;
}

bool names_timed_event(const std::vector<Token>& toks, std::size_t i) {
  switch (table_word_at(toks, i)) {
    case MeridiemWord::Evening:
    case MeridiemWord::LateDay:
    case MeridiemWord::Morning:
    case MeridiemWord::Arrival:
    case MeridiemWord::Midday:
    case MeridiemWord::NightName:
      return true;
    default:
      return false;
  }
}

bool names_an_event(const std::vector<Token>& toks, std::size_t i) {
  return table_word_at(toks, i) != MeridiemWord::Other;
}

}  // namespace quorvane::temporal::extract::detail
