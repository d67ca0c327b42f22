// The half of the day of an hour said without am/pm: the signals the text gives about it (a part of the day
// said with the clock or its day, the event the clock belongs to, a word of waking), and the one place where
// they are weighed against each other. The end of the work day ("EOD", "COB") yields to a clock said for the
// same day.
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "temporal/extract/extract_internal.hpp"
#include "temporal/extract/rules.hpp"

namespace quorvane::temporal::extract::detail {

// "wake me up at 6:30 tomorrow", "set an alarm for 7": a word of waking in the same sentence, up to eight words
// before the clock.
bool waking_before(const std::vector<Token>& toks, std::size_t b) {
  static constexpr std::string_view kWaking[] = {"wake", "waking", "wakeup", "alarm", "woken", "woke"};
  for (std::size_t i = b; i-- > 0 && b - i <= 8;) {
    if (toks[i].norm == "." || toks[i].norm == "!" || toks[i].norm == "?" || toks[i].norm == ";") return false;
    if (in(kWaking, toks[i].norm)) return true;
  }
  return false;
}

namespace {

// What a word says about the clock it governs in English.
enum class MeridiemWord : std::uint8_t {
  Other,
  Evening,  // an evening event: "dinner", "drinks", "the show", "trivia night"
  LateDay,  // an event held from late afternoon into the evening: "bbq", "happy hour", "pub quiz", "after work"
  Morning,  // a morning activity: "breakfast", "standup", "morning run"
  Daytime,  // a daytime showing or a party for children: "matinee", "kids party"; the hour stays as said
  Midday,   // a midday meal: "brunch", "lunch"; 1 and 2 are afternoon hours, the others stay as said
  Meal,     // a table or a booking for people ("table for 4", "booking for 2"): a lunch or a dinner
  NightName,  // an evening event named with a night word ("night shift", "late show"), governing only its clause
  Taker,    // a thing of its own that a clock is said for: "tickets", "sale", "registration" ("concert tickets
            // go on sale Friday at 10" is the hour of the sale, not of the concert)
};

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
      "drive",  "cruise",  "hike",    "shoot",   "sitting", "club",   "show",     "movie",   "film",   "fishing"};
  static constexpr std::string_view kLateHeads[] = {"show",    "shows",   "movie", "film",  "screening", "session",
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
  // The night word names when the event starts: a clock said for its arrival, its end or the sleep after it ("my
  // night flight lands at 7", "after the night shift I sleep till 10") is a clock of its own.
  static constexpr std::string_view kAfterIt[] = {
      "lands",  "land",   "landing", "lands", "arrives", "arrive", "arriving", "arrival", "gets",   "get",
      "back",   "home",   "sleep",   "sleeping", "slept", "wake",  "waking",   "woke",    "crash",  "nap",
      "ends",   "end",    "ending",  "finishes", "finish", "over", "done",     "off"};
  // The arrival of a journey through the night ("the overnight bus gets in at 6") is in the morning.
  static constexpr std::string_view kJourney[] = {"bus", "train", "flight", "ferry", "drive", "cruise"};
  static constexpr std::string_view kArrives[] = {"lands", "land", "landing", "arrives", "arrive", "arriving",
                                                  "arrival", "gets", "get"};
  const bool through_night = toks[i - 1].norm == "overnight" && in(kJourney, w);
  for (std::size_t k = i + 1; k < toks.size() && k <= i + 6; ++k) {
    if (punct_is(toks[k], ".!?;,")) break;
    if (through_night && in(kArrives, toks[k].norm)) return MeridiemWord::Morning;
    if (in(kAfterIt, toks[k].norm)) return MeridiemWord::Other;
  }
  return MeridiemWord::NightName;
}

// "table for 4", "booking for two", "a reservation for 6 people", "book a table": a table or a booking for people
// is a meal. Not a booking of nights or rooms ("booking for 2 nights").
bool meridiem_table_for_people(const std::vector<Token>& toks, std::size_t i) {
  static constexpr std::string_view kTable[] = {"table", "booking", "reservation", "res", "rez", "rezzie"};
  static constexpr std::string_view kNotPeople[] = {"nights", "night", "days", "day", "weeks", "week", "rooms",
                                                    "room",   "hours", "hrs",  "hr",  "am",    "pm",   "o"};
  static constexpr std::string_view kBook[] = {"book", "booked", "reserve", "reserved", "grab", "got", "get"};
  static constexpr std::string_view kArticle[] = {"a", "the", "our", "my", "us", "me"};
  const Norm& w = toks[i].norm;
  if (!in(kTable, w)) return false;
  if (i + 2 < toks.size() && (toks[i + 1].norm == "for" || toks[i + 1].norm == "of") &&
      (toks[i + 2].kind == TokKind::Num || is_number_word(toks[i + 2]))) {
    if (i + 3 < toks.size() && in(kNotPeople, toks[i + 3].norm)) return false;
    // "a table for 7:45": the number is the clock, and the table is still one booked.
    if (!(i + 3 < toks.size() && punct_is(toks[i + 3], ":."))) return true;
  }
  if (w != "table") return false;
  // "table at 7.30", "table @ 8": the hour it is booked for.
  if (i + 2 < toks.size() && (toks[i + 1].norm == "at" || toks[i + 1].norm == "@") && toks[i + 2].kind == TokKind::Num) {
    return true;
  }
  // "booked a table", and "table booked", "table's booked", "table reserved" said the other way round.
  if (i >= 2 && in(kArticle, toks[i - 1].norm) && in(kBook, toks[i - 2].norm)) return true;
  std::size_t k = i + 1;
  if (k + 1 < toks.size() && toks[k].norm == "'" && toks[k + 1].norm == "s") k += 2;
  return k < toks.size() && (toks[k].norm == "booked" || toks[k].norm == "reserved");
}

MeridiemWord meridiem_word_uncached_en(const std::vector<Token>& toks, std::size_t i) {
  static constexpr std::string_view kEvening[] = {
      "dinner", "supper",  "party",     "drinks",  "concert", "gig",     "movie", "movies", "cinema", "gala",
      "prom",   "banquet", "cocktails", "karaoke", "theatre", "theater", "opera", "ballet", "show"};
  static constexpr std::string_view kDeterminers[] = {"the", "a",    "this", "that", "our",
                                                      "my",  "your", "his",  "her",  "their"};
  // "trivia night", "game night", "date night": a night named after what is done then is an evening event.
  static constexpr std::string_view kNightOf[] = {"trivia", "quiz",   "game",  "games", "poker", "date",
                                                  "bingo",  "comedy", "girls", "guys",  "lads",  "pizza",
                                                  "taco",   "wine",   "board", "mic",   "jazz",  "pub"};
  // "pub quiz", "wine tasting", "bar crawl": an event named by where or what it is held with, from late afternoon.
  static constexpr std::string_view kEveningOfPlace[] = {"quiz", "tasting", "crawl"};
  static constexpr std::string_view kEveningPlace[] = {"pub",     "bar",      "wine", "beer", "whisky",
                                                       "whiskey", "cocktail", "sake", "gin"};
  static constexpr std::string_view kLateDay[] = {"bbq", "barbecue", "barbeque", "cookout", "braai"};
  static constexpr std::string_view kDaytime[] = {"morning", "matinee"};
  static constexpr std::string_view kMidday[] = {"brunch", "lunch", "luncheon", "lunchtime"};
  static constexpr std::string_view kMorning[] = {"breakfast", "brekkie", "standup", "stand-up", "scrum",
                                                  "sunrise",   "dawn",    "redeye",  "sleeper"};
  // "morning run", "morning jog": an activity named after the morning.
  static constexpr std::string_view kMorningOf[] = {"run",  "jog",     "jogging", "swim", "walk",
                                                    "yoga", "workout", "ride",    "hike", "standup"};
  static constexpr std::string_view kTakers[] = {
      "tickets",    "ticket",      "tix",          "sale",   "sales",      "presale", "pre-sale", "onsale",
      "invites",    "invitations", "registration", "signup", "signups",    "rsvp",    "rsvps",    "rehearsal",
      "soundcheck", "setup",       "deadline",     "pickup", "livestream", "stream"};
  // A task or an appointment of its own, said with an event that names it ("party planning call", "dinner menu
  // review", "drop off the dinner plates") or after it ("drinks tmrw? nah i have a flight at 7").
  static constexpr std::string_view kOwnClock[] = {
      "planning", "prep",   "call",   "review", "delivery", "cleanup", "cleaning", "shopping",    "catering", "tour",
      "plates",   "dishes", "flight", "train",  "appt",     "dentist", "doctor",   "appointment", "interview"};
  // "dinner reservations open at 9": the opening of the bookings, not the meal booked.
  static constexpr std::string_view kBooked[] = {"reservation", "reservations", "booking", "bookings"};
  static constexpr std::string_view kOpening[] = {"open", "opens", "close", "closes", "go", "goes", "start", "starts"};
  const Norm& w = toks[i].norm;
  if (const std::optional<MeridiemWord> named = meridiem_night_compound(toks, i)) return *named;
  if (in(kTakers, w)) return MeridiemWord::Taker;
  if (in(kOwnClock, w)) {
    // "drinks after the call at 8": a task said as what the event follows or precedes is not what the clock is for.
    static constexpr std::string_view kOwners[] = {"the", "my", "our", "your", "his", "her", "their", "a", "an"};
    std::size_t k = i;
    while (k > 0 && i - k < 3 && (in(kOwners, toks[k - 1].norm) || in(kOwnClock, toks[k - 1].norm))) --k;
    const bool around = k > 0 && (toks[k - 1].norm == "after" || toks[k - 1].norm == "before");
    return around ? MeridiemWord::Other : MeridiemWord::Taker;
  }
  if (in(kBooked, w) && i + 1 < toks.size() && in(kOpening, toks[i + 1].norm)) return MeridiemWord::Taker;
  if (meridiem_table_for_people(toks, i)) return MeridiemWord::Meal;
  // "stand-up comedy", "a stand up set": the comic's show, held in the evening.
  static constexpr std::string_view kComedy[] = {"comedy", "comic", "comedian", "comedians", "set", "show", "gig"};
  const bool comedy = i + 1 < toks.size() && in(kComedy, toks[i + 1].norm);
  // A morning word, or "stand up" and "stand-up" said as two or three tokens.
  if (in(kMorning, w) || (w == "up" && i > 0 && (toks[i - 1].norm == "stand" ||
                                                 (toks[i - 1].norm == "-" && i > 1 && toks[i - 2].norm == "stand")))) {
    return comedy ? MeridiemWord::Evening : MeridiemWord::Morning;
  }
  if (in(kMorningOf, w) && i > 0 && toks[i - 1].norm == "morning") return MeridiemWord::Morning;
  // "red-eye", "an early flight", "the first train": a journey that leaves or lands in the small hours or at dawn.
  if (w == "eye" && i >= 2 && punct_is_dash(toks[i - 1]) && toks[i - 2].norm == "red") return MeridiemWord::Morning;
  if (word_in(toks[i], {"flight", "flights", "train", "bus", "ferry"}) && i > 0 &&
      word_in(toks[i - 1], {"early", "first", "dawn"})) {
    return MeridiemWord::Morning;
  }
  if (in(kDaytime, w)) return MeridiemWord::Daytime;
  if (in(kMidday, w)) return MeridiemWord::Midday;
  if ((w == "night" || w == "nite") && i > 0 && in(kNightOf, toks[i - 1].norm)) return MeridiemWord::Evening;
  if (in(kEveningOfPlace, w) && i > 0 && in(kEveningPlace, toks[i - 1].norm)) return MeridiemWord::LateDay;
  // "happy hour": after work.
  if (w == "hour" && i > 0 && toks[i - 1].norm == "happy") return MeridiemWord::LateDay;
  if (in(kLateDay, w)) return MeridiemWord::LateDay;
  // "after work": once the work day is over; "before work", "before school": in the morning.
  if (w == "work" && i > 0 && toks[i - 1].norm == "after") return MeridiemWord::LateDay;
  if ((w == "work" || w == "school") && i > 0 && toks[i - 1].norm == "before") return MeridiemWord::Morning;
  if (!in(kEvening, w)) return MeridiemWord::Other;
  // "the show", "show starts at 8": the show, with its article or opening the sentence.
  if (w == "show" && !(i > 0 && in(kDeterminers, toks[i - 1].norm)) && !(i == 0 || sentence_mark(toks[i - 1]))) {
    return MeridiemWord::Other;
  }
  if (w == "party" && meridiem_party_for_children(toks, i)) return MeridiemWord::Daytime;
  return MeridiemWord::Evening;
}

// What word `i` says of the half of the day of a clock said beside it, worked out once per token: the scans around
// every clock of a message cross the same words.
MeridiemWord meridiem_word_en(const std::vector<Token>& toks, std::size_t i) {
  std::int8_t& known = toks[i].meridiem_word;
  if (known < 0) known = static_cast<std::int8_t>(meridiem_word_uncached_en(toks, i));
  return static_cast<MeridiemWord>(known);
}

// "the dinner is at 7 on Sunday", "the party on Friday starts at 9", "the movie tomorrow is at 8": the event an
// English clock said in [tb, te) belongs to. The nearest event word before the clock governs it: its own words
// first, then up to ten words before it in its clause, or in the clause before when that tells no past ("a party
// on Friday, it starts at 9", but not "the dinner was great, see you at 9"); with none before, a few words after
// it in its clause ("at 8 for the concert"). A morning or midday meal anywhere in the sentence keeps the hour as
// said; a thing of its own said nearer the clock than the event ("concert tickets go on sale at 10") takes the
// clock; a morning activity nearer the clock ("drinks later but first standup at 9") makes it a morning hour.
HalfOfDay meridiem_governing_en(const std::vector<Token>& toks, std::size_t tb, std::size_t te);

// The events whose hours run into the evening.
bool meridiem_evening_like(HalfOfDay h) {
  return h == HalfOfDay::Evening || h == HalfOfDay::LateDay || h == HalfOfDay::LateDayEvening || h == HalfOfDay::Meal ||
         h == HalfOfDay::Night || h == HalfOfDay::FestivalNight;
}

// `eve_day`: the clock's day is the evening of a festival ("Christmas Eve", "NYE"), an evening event of its own
// when no other event is said with the clock; `eve`: what that evening moves (Evening, or FestivalNight for one
// that runs to midnight).
HalfOfDay meridiem_event_en(const std::vector<Token>& toks, std::size_t tb, std::size_t te, bool eve_day,
                            HalfOfDay eve) {
  const auto ends = [&](std::size_t i) { return punct_is(toks[i], ".!?;"); };
  const auto word = [&](std::size_t i) { return meridiem_word_en(toks, i); };
  // A morning or midday meal or activity in the sentence: no evening hour. An evening event in it ("drinks after
  // work Friday at 4") reads the hours of one held after work as afternoon or evening hours.
  bool daytime = false;
  bool evening = false;
  const auto weigh = [&](MeridiemWord w) {
    daytime = daytime || w == MeridiemWord::Daytime || w == MeridiemWord::Morning || w == MeridiemWord::Midday;
    evening = evening || w == MeridiemWord::Evening || w == MeridiemWord::NightName;
  };
  for (std::size_t i = tb; i-- > 0 && tb - i <= 10 && !ends(i);) weigh(word(i));
  for (std::size_t i = tb; i < toks.size() && i < te + 6 && !ends(i); ++i) weigh(word(i));
  const HalfOfDay h = meridiem_governing_en(toks, tb, te);
  if (daytime && meridiem_evening_like(h)) return HalfOfDay::None;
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

// The nearest word before (or, with none, after) the English clock in [tb, te) that governs it.
HalfOfDay meridiem_governing_en(const std::vector<Token>& toks, std::size_t tb, std::size_t te) {
  static constexpr std::string_view kPast[] = {"was", "were", "had"};
  const auto ends = [&](std::size_t i) { return punct_is(toks[i], ".!?;"); };
  const auto comma = [&](std::size_t i) { return punct_is(toks[i], ","); };
  const auto word = [&](std::size_t i) { return meridiem_word_en(toks, i); };
  // What the nearest governing word says: Evening, Morning, or None for a taker; nullopt for no such word.
  // "registration for the gala", "tickets to the show": an event said after "for", "of" or "to" names what the
  // thing before it is for; the clock is that thing's.
  const auto complement_of_taker = [&](std::size_t i) {
    static constexpr std::string_view kSkip[] = {"the", "a", "an", "our", "my", "your", "this", "that", "their"};
    std::size_t k = i;
    // "signup for the pub quiz", "tickets for trivia night": the word that names the event with it is skipped too.
    static constexpr std::string_view kNamedWith[] = {"night", "nite", "quiz", "tasting", "crawl", "hour"};
    if (k > 1 && in(kNamedWith, toks[k].norm)) --k;
    while (k > 0 && i - k < 3 && in(kSkip, toks[k - 1].norm)) --k;
    return k >= 2 && (toks[k - 1].norm == "for" || toks[k - 1].norm == "of" || toks[k - 1].norm == "to") &&
           word(k - 2) == MeridiemWord::Taker;
  };
  // What each MeridiemWord governs, in the order of its values: nothing for Other and Daytime, Other for a taker.
  static constexpr std::optional<HalfOfDay> kGoverns[] = {
      std::nullopt,       HalfOfDay::Evening, HalfOfDay::LateDay, HalfOfDay::Morning, std::nullopt,
      HalfOfDay::Midday,  HalfOfDay::Meal,    HalfOfDay::Night,   HalfOfDay::Other};
  static_assert(std::size(kGoverns) == static_cast<std::size_t>(MeridiemWord::Taker) + 1);
  const auto governs = [&](std::size_t i) -> std::optional<HalfOfDay> {
    const std::optional<HalfOfDay> g = kGoverns[static_cast<std::size_t>(word(i))];
    return g && meridiem_evening_like(*g) && complement_of_taker(i) ? HalfOfDay::Other : g;
  };
  // The words of the item itself ("Friday's concert begins at 9").
  for (std::size_t i = te; i-- > tb;) {
    if (auto g = governs(i)) return *g;
  }
  bool crossed = false;
  for (std::size_t i = tb; i-- > 0 && tb - i <= 10;) {
    if (ends(i)) {
      // "the concert was amazing. next one is friday at 8": a sentence that opens with "next one", "next time"
      // or "another one" speaks of the event of the sentence before it, told or not.
      const std::size_t open = i + 1;
      const bool refers_back = open + 1 < tb &&
                               (toks[open].norm == "next" || toks[open].norm == "another" ||
                                (toks[open].norm == "the" && open + 2 < tb && toks[open + 1].norm == "next" &&
                                 toks[open + 2].norm == "one")) &&
                               (toks[open + 1].norm == "one" || toks[open + 1].norm == "next" ||
                                (toks[open].norm == "next" && toks[open + 1].norm == "time"));
      // The sentence before, past the run of marks that closed it ("the gig was insane!! next one …").
      std::size_t last = i;
      while (last > 0 && ends(last - 1)) --last;
      for (std::size_t k = last; refers_back && k-- > 0 && last - k <= 12 && !ends(k);) {
        if (word(k) == MeridiemWord::Evening) return HalfOfDay::Evening;
      }
      break;
    }
    if (comma(i)) {
      if (crossed) break;
      crossed = true;
      continue;
    }
    // "worked the night shift, see you friday at 10": a night word names the event of its own clause only.
    if (crossed && word(i) == MeridiemWord::NightName) continue;
    const auto g = governs(i);
    if (!g) continue;
    if (!meridiem_evening_like(*g) || !crossed) return *g;
    for (std::size_t k = i; k > 0 && !ends(k - 1) && !comma(k - 1); --k) {
      if (in(kPast, toks[k - 1].norm)) return HalfOfDay::None;
    }
    for (std::size_t k = i + 1; k < tb && !comma(k); ++k) {
      if (in(kPast, toks[k].norm)) return HalfOfDay::None;
    }
    return *g;
  }
  for (std::size_t i = te; i < toks.size() && i - te < 6; ++i) {
    if (ends(i) || comma(i)) break;
    if (word(i) == MeridiemWord::Evening) return HalfOfDay::Evening;
    if (word(i) == MeridiemWord::NightName) return HalfOfDay::Night;
  }
  return HalfOfDay::None;
}

// Chinese words of events held in the evening or at night, and of those held from late afternoon.
constexpr std::string_view kEveningZh[] = {
    "晚饭", "晚飯",   "晚餐",   "晚宴",   "饭局",   "飯局",   "聚餐",  "派对", "派對", "喝酒",   "饮酒",
    "飲酒", "喝一杯", "飲兩杯", "宵夜",   "夜宵",   "消夜",   "酒吧",  "蹦迪", "唱k",  "唱K",    "k歌",
    "K歌",  "演唱会", "演唱會", "音乐会", "音樂會", "晚会",   "晚會",  "撸串", "擼串", "酒局",   "看戏",
    "看戲", "睇戏",   "睇戲",   "去唱歌", "蒲吧",   "夜店",   "泡吧",  "ktv",  "k房",  "看电影", "看電影",
    "春晚", "年夜饭", "年夜飯", "团年饭", "團年飯", "饮两杯", "飲两杯", "团年",  "團年",  "做冬"};
// "周六烧烤7点": held from late afternoon into the evening; "下班后8点", "放工7點": the hours around the end of
// the work day.
constexpr std::string_view kLateDayZh[] = {"烧烤", "燒烤", "烤串", "bbq", "下班", "放工", "收工"};
// Night words in an event's name: a shift or watch through the night (夜班, 夜更, 值夜), a meal or outing of the
// night (夜宵, 宵夜, 夜市, 夜跑, 夜店), a late showing (夜场, 午夜场, 深夜档). Not 通宵, which says a thing went on all
// night ("通宵打游戏 明天9点上班") more often than it names one.
constexpr std::string_view kNightZh[] = {"夜班", "夜更",   "值夜",   "夜宵", "宵夜", "消夜", "夜市", "夜跑", "夜场",
                                         "夜場", "深夜档", "深夜檔", "夜店", "夜游", "夜遊", "夜钓", "夜釣", "夜骑",
                                         "夜騎", "夜爬",   "夜校",   "夜课", "夜課", "夜戏", "夜戲"};

// Whether `text` ends with a night word of an event's name.
bool ends_with_night_word_zh(std::string_view text) {
  return std::any_of(std::begin(kNightZh), std::end(kNightZh), [&](std::string_view w) { return text.ends_with(w); });
}

// The night word names when its event starts (夜班10点到岗, 夜宵11点): what a clock said beside it is for when it is
// not that start. "下夜班后睡到10点", "夜班完瞓到11點": the hour of sleep or waking after it, a morning hour; "夜班7点
// 下班", "下夜班8点": the end of a shift through the night, in the morning; "宵夜后10点": a clock after the event,
// as said. Night otherwise.
HalfOfDay meridiem_night_zh(const std::string& words) {
  static const PhraseSet kSleep(
      {"睡到", "睡觉", "睡覺", "睡醒", "醒来", "醒來", "起床", "补觉", "補覺", "瞓到", "瞓覺", "瞓醒"});
  // The shifts among the night words, which end in the morning.
  static const PhraseSet kShift({"夜班", "夜更", "值夜"});
  static const PhraseSet kShiftEnds({"下班", "交班", "收工", "放工", "结束", "結束", "下夜", "落夜", "放更", "落更"});
  static const PhraseSet kAfter({"夜班后", "夜班後", "夜更后", "夜更後", "宵夜后", "宵夜後", "夜宵后", "夜宵後",
                                 "夜跑后", "夜跑後", "夜市后", "夜市後", "夜场后", "夜場后"});
  if (kSleep.occurs_in(words)) return HalfOfDay::Waking;
  if (kShift.occurs_in(words) && kShiftEnds.occurs_in(words)) return HalfOfDay::Morning;
  if (kAfter.occurs_in(words)) return HalfOfDay::None;
  return HalfOfDay::Night;
}

// "周四喝酒9点", "后天的饭局定了，7点半", "礼拜六嘅派对八点开始": in Chinese, a sentence about an evening event
// (up to a dozen characters before the clock, across one comma, or a few after it in its clause) makes its hour
// an evening hour; a morning or midday meal or part of the day in the sentence keeps the hour as said, and so
// does a clause before the comma that tells the event as done. A night word in the event's name (夜班, 夜宵, 夜市,
// 午夜场) makes it a night hour (meridiem_night_zh). A morning activity (早起, 晨跑, 早会) or an alarm (闹钟) makes
// it a morning hour; a table booked (订了7点半的位) is a lunch or a dinner. An evening event held after work
// (下班后4点喝一杯) takes the afternoon hours of the end of the work day as well. A clock that opens the answer to
// a question ("食宵夜？11點旺角等") is read with the question as with a clause before a comma. `eve_day`: the
// clock's day is the evening of a festival (平安夜七点半), an evening event of its own; `eve` says how a festival
// evening moves its hours.
HalfOfDay meridiem_event_zh(const std::vector<Token>& toks, std::size_t tb, std::size_t te, bool eve_day,
                            HalfOfDay eve) {
  static constexpr std::string_view kDaytime[] = {"午饭",   "午飯", "午餐", "早餐", "早饭", "早飯", "早茶",
                                                  "下午茶", "午宴", "饮茶", "飲茶", "早上", "上午", "中午",
                                                  "早晨",   "朝早", "晏昼", "晏晝", "食晏"};
  static constexpr std::string_view kMorning[] = {
      "早起",   "晨跑",   "晨练", "晨練",   "早会",   "早會",   "早操", "早读", "早讀", "早自习", "早自習", "升旗",
      "晨运",   "晨運",   "上班前", "上班之前", "返工前", "开工前", "開工前", "闹钟", "鬧钟", "叫醒", "早班机",
      "早班機", "早机",   "早機", "早班车", "早班車", "头班车", "頭班車", "首班车", "首班車", "红眼", "紅眼"};
  const auto comma = [&](std::size_t i) { return toks[i].norm == "," || toks[i].norm == "，" || toks[i].norm == "、"; };
  const auto mark_or_noise = [&](std::size_t i) {
    return punct_is(toks[i], "?!") || toks[i].norm == "？" || toks[i].norm == "！" || is_noise_token(toks[i]);
  };
  std::size_t b = tb;
  bool crossed = false;
  bool asked = false;  // crossed the question that the clock answers
  std::size_t comma_at = tb;
  while (b > 0 && tb - b < 12) {
    if (sentence_mark(toks[b - 1])) {
      // The question right before a clock that opens its answer, past the run of marks that closes it.
      bool opens_answer = !crossed && (punct_is(toks[b - 1], "?") || toks[b - 1].norm == "？");
      for (std::size_t i = b; opens_answer && i < tb; ++i) opens_answer = mark_or_noise(i);
      if (!opens_answer) break;
      while (b > 0 && mark_or_noise(b - 1)) --b;
      crossed = true;
      asked = true;
      comma_at = b;
      continue;
    }
    if (comma(b - 1)) {
      if (crossed) break;
      crossed = true;
      comma_at = b - 1;
    }
    --b;
  }
  std::size_t e = te;
  while (e < toks.size() && e - te < 8 && !sentence_mark(toks[e]) && !comma(e)) ++e;
  std::string words;
  for (std::size_t i = b; i < e; ++i) words += toks[i].norm;
  // "演唱会门票周五10点开抢": the clock of the sale or sign-up, not of the event.
  static constexpr std::string_view kTakers[] = {"门票", "開票", "开票", "开售", "開售", "开抢", "开搶", "抢票", "搶票",
                                                 "预售", "預售", "售票", "报名", "報名", "彩排", "订票", "訂票"};
  // "中秋9点上班", "除夕8点出发": work, school or a journey said for the festival's day keeps the hour as said; its
  // evening is no signal for them.
  static constexpr std::string_view kDayAffairs[] = {
      "上班", "开会", "开會", "上课", "上課", "开工", "開工", "返工", "出发", "出發", "起床", "航班",
      "起飞", "起飛", "登机", "登機", "高铁", "高鐵", "火车", "火車", "动车", "動車", "领证", "領證"};
  static const PhraseSet kTakerSet(kTakers), kMorningSet(kMorning), kDaytimeSet(kDaytime),
      kDayAffairSet(kDayAffairs), kNightSet(kNightZh), kEveningSet(kEveningZh), kLateDaySet(kLateDayZh);
  if (kTakerSet.occurs_in(words)) return HalfOfDay::Other;
  if (kMorningSet.occurs_in(words)) return HalfOfDay::Morning;
  // A night word in the clause before the comma names the event of the clock when it closes that clause ("今天夜班，
  // 10点到岗", "下周三值夜班，9点到"), not a thing named after it ("夜班补贴的事，8点谈"); in a question the clock
  // answers, it names what the question is about.
  bool night = kNightSet.occurs_in(words);
  if (night && crossed && !asked) {
    std::string own, before;
    for (std::size_t i = comma_at + 1; i < e; ++i) own += toks[i].norm;
    std::size_t last = comma_at;
    while (last > b && (is_noise_token(toks[last - 1]) ||
                        han_in(toks[last - 1], {"吧", "啊", "呀", "啦", "喇", "了", "呢", "哦", "咯", "嘛"}))) {
      --last;
    }
    for (std::size_t i = last - std::min<std::size_t>(last - b, 3); i < last; ++i) before += toks[i].norm;
    night = kNightSet.occurs_in(own) || ends_with_night_word_zh(before);
  }
  const bool evening = night || kEveningSet.occurs_in(words);
  const bool late_day = kLateDaySet.occurs_in(words);
  // "订了7.45的位", "訂咗8點嘅枱": a table booked, for a lunch or a dinner.
  static const PhraseSet kBookSet{"订", "訂"}, kSeatSet{"位", "座", "枱", "桌"};
  const bool table = kBookSet.occurs_in(words) && kSeatSet.occurs_in(words);
  if (kDaytimeSet.occurs_in(words) || (!late_day && !evening && !eve_day && !table)) return HalfOfDay::None;
  if (!late_day && !evening && kDayAffairSet.occurs_in(words)) return HalfOfDay::None;
  if (table && !late_day && !evening) return HalfOfDay::Meal;
  if (crossed && (evening || late_day)) {
    std::string before;
    for (std::size_t i = b; i < comma_at; ++i) before += toks[i].norm;
    if (before.find("完") != std::string::npos) return HalfOfDay::None;
    // "昨天夜宵花了98块，今天10点还要开会": an event of a day gone by, told before the comma, is not the clock's.
    for (std::string_view gone : {"昨天", "昨晚", "昨日", "前天", "前晚", "琴日", "琴晚", "寻日", "尋日", "噚日",
                                  "上周", "上週", "上星期", "上礼拜", "上禮拜", "上个", "上個"}) {
      if (before.find(gone) != std::string::npos) return HalfOfDay::None;
    }
    // "宵夜吃了吗？明天10点开会": a question of whether it was done asks of no plan.
    if (asked && (before.find("了") != std::string::npos || before.find("过") != std::string::npos ||
                  before.find("咗") != std::string::npos)) {
      return HalfOfDay::None;
    }
  }
  if (night) return meridiem_night_zh(words);
  if (late_day) return evening ? HalfOfDay::LateDayEvening : HalfOfDay::LateDay;
  return evening ? HalfOfDay::Evening : eve;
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

// Whether `s` holds an hour said without morning or evening that the event `h` moves.
bool meridiem_bare_evening_hour(const std::optional<Single>& s, HalfOfDay h) {
  return s && s->clock && s->clock->ambiguous && s->clock->pod < 0 && s->pod < 0 &&
         meridiem_event_moves(h, s->clock->hour);
}

bool meridiem_has_bare_evening_hour(const Value& v, HalfOfDay h) {
  return v.span ? meridiem_bare_evening_hour(v.from, h) || meridiem_bare_evening_hour(v.to, h)
                : meridiem_bare_evening_hour(std::optional<Single>(v.single), h);
}

bool meridiem_has_bare_hour(const Value& v) {
  const auto bare = [](const std::optional<Single>& s) {
    return s && s->clock && s->pod < 0 && ((s->clock->ambiguous && s->clock->pod < 0) || s->clock->event_hour >= 0);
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

HalfOfDay event_half_of_day(const std::vector<Token>& toks, std::size_t tb, std::size_t te, bool english,
                            const Value& v) {
  if (!meridiem_has_bare_hour(v)) return HalfOfDay::None;
  // The evening of a festival: its name said in the phrase ("xmas eve"), or the day the phrase names is one
  // kept in the evening however it was said ("明年中秋9点", "halloween, 7").
  const bool eve_day = meridiem_eve_day(toks, tb, te, english) || on_evening_festival(v);
  const HalfOfDay eve = on_festival_night_to_midnight(v) ? HalfOfDay::FestivalNight : HalfOfDay::Evening;
  if (english) {
    // "saturday i wake up at 6": a waking hour is in the morning, whatever the event.
    if (!v.span && waking_before(toks, tb)) return HalfOfDay::Waking;
    return meridiem_event_en(toks, tb, te, eve_day, eve);
  }
  const HalfOfDay h = meridiem_event_zh(toks, tb, te, eve_day, eve);
  if (meridiem_evening_like(h) && !meridiem_has_bare_evening_hour(v, h)) return HalfOfDay::None;
  return h;
}

HalfOfDay half_of_day_in_words(const std::vector<Token>& toks, std::size_t b, std::size_t e, bool english,
                               const Value& v) {
  if (!meridiem_has_bare_hour(v) || b >= e || e > toks.size()) return HalfOfDay::None;
  if (!english) {
    const HalfOfDay h = meridiem_event_zh(toks, b, e, false, HalfOfDay::Evening);
    return meridiem_evening_like(h) && !meridiem_has_bare_evening_hour(v, h) ? HalfOfDay::None : h;
  }
  unsigned said = 0;  // one bit for each kind of word said
  for (std::size_t i = b; i < e; ++i) said |= 1U << static_cast<unsigned>(meridiem_word_en(toks, i));
  const auto has = [&](MeridiemWord w) { return (said & (1U << static_cast<unsigned>(w))) != 0; };
  if (has(MeridiemWord::Morning)) return HalfOfDay::Morning;
  if (has(MeridiemWord::Midday)) return HalfOfDay::Midday;
  if (has(MeridiemWord::Daytime) || has(MeridiemWord::Taker)) return HalfOfDay::None;
  if (has(MeridiemWord::NightName)) return HalfOfDay::Night;
  const bool evening = has(MeridiemWord::Evening);
  if (has(MeridiemWord::LateDay)) return evening ? HalfOfDay::LateDayEvening : HalfOfDay::LateDay;
  if (evening) return HalfOfDay::Evening;
  return has(MeridiemWord::Meal) ? HalfOfDay::Meal : HalfOfDay::None;
}

int part_of_day_said_before_zh(const std::vector<Token>& toks, const std::vector<Item>& items,
                               const std::vector<std::uint32_t>& kept, const std::vector<bool>& dropped,
                               std::size_t k) {
  const Item& clock = items[kept[k]];
  // A few items back at most: the words between are a handful of characters.
  for (std::size_t j = k; j-- > 0 && k - j <= 4;) {
    const Item& it = items[kept[j]];
    if (it.dead || dropped[j]) continue;
    const Value& v = it.value;
    if (v.span || v.single.pod < 0 || v.single.date || v.single.clock || v.single.exact || it.te > clock.tb ||
        clock.tb - it.te > 4) {
      return -1;
    }
    // Words of the same clause only ("上午看电影10点", not "上午开完会，晚上电影10点").
    for (std::size_t i = it.te; i < clock.tb; ++i) {
      if (toks[i].kind != TokKind::Han || toks[i].zh >= 0) return -1;
    }
    return v.single.pod;
  }
  return -1;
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

}  // namespace quorvane::temporal::extract::detail
