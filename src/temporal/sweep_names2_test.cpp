// Phrase sweep of names beside real times: a street or house number, a title the message calls a song or
// film, a dish or shop named after a day, and a habit said with "every other", "daily" or 每周. Said alone the
// name answers nothing; said with a clock or day before or after it, only the name is put aside and the time
// keeps its answer. "in a day's time" and "in a day or two" are offsets, not the idiom of "in a day's work".
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "temporal/sweep_testutil.hpp"

// A namespace of its own: the test sources are built together in one unit.
namespace quorvane::temporal::sweep::names2 {
namespace {

// Builds English and Chinese messages in which a weekday, month or number belongs to a name, and
// states the answer wanted for each. An entry of patterns() pairs a label with a lambda that takes
// a reference moment and returns cases, each holding a language hint, a text and a Want. The
// lambdas pick names, numbers and weekdays with vary and reckon the wanted day from the same
// picks, so text and answer move together with the reference. Helpers above patterns() supply the
// name parts and the answers that depend on the hour or the month. The one test gives the list to
// run and turns what report passes on into test failures.
constexpr std::array<const char*, 12> kNames2Months = {"January",   "February", "March",    "April",
                                                       "May",       "June",     "July",     "August",
                                                       "September", "October",  "November", "December"};

// A clock said alone in a plan: today when still ahead of the reference, else tomorrow. The reference's own
// hour (or minute, for a clock with minutes) still counts as ahead.
Want next_clock2(const Ref& r, int hour, int minute = 0) {
  // r.minute counts minutes from midnight. With the reference at 17:45 (1065), a wanted 17:00
  // compares 17 >= 17 and stays today, though it is 45 minutes gone. A wanted 18:30 compares 1110
  // with the full minute, so it stays today at 18:30 and moves to tomorrow at 18:31.
  const bool ahead = minute == 0 ? hour >= r.minute / 60 : hour * 60 + minute >= r.minute;
  return Want::at(ahead ? r.day : r.day + 1, hour, minute);
}

// The index counts from 0 for Sunday to 6 for Saturday; a negative one would wrap in the cast and
// read outside the table. The std::string result lets callers join it to literals with +, which
// two plain char pointers do not allow.
std::string wd_en(int wd) { return kEnWeekdays[static_cast<std::size_t>(wd)]; }
// Gives only the character after 周 or 星期, so the caller picks the prefix and with it the style or
// script of the weekday.
std::string wd_zh(int wd) { return kZhWeekdayDigits[static_cast<std::size_t>(wd)]; }

// English street names built from a day or month word, with a house number or without.
std::vector<std::string> streets_en(const Ref& r) {
  // A number up to 28 is a day that every month has, so "12 March Street" also holds a complete
  // date. That makes the house number a real rival to the time said beside it.
  const std::string n = std::to_string(vary(r, 1, 1, 28));
  const std::string wd = wd_en(vary(r, 2, 0, 6));
  const std::string m = kNames2Months[static_cast<std::size_t>(vary(r, 3, 0, 11))];
  // The list mixes a weekday alone, a month alone, a number before a month, a number with no day
  // word, and a number after a month, so each way a street can look like a date is tried.
  return {wd + " Lane",      wd + " Street",           m + " Road", n + " " + m + " Street",
          n + " Downing St", m + " " + n + "th Street"};
}

// Chinese streets with a house number, in the script of `hint`.
std::vector<std::string> houses_zh(const Ref& r, bool traditional) {
  // 号 and 號 mark both a house number and a day of the month, and 1 to 30 keeps each number a
  // possible day: 长江路12号 ends in what could be the 12th.
  const std::string n = std::to_string(vary(r, 4, 1, 30));
  if (traditional) return {"長江路" + n + "號", "中山路" + n + "號", "彌敦道" + n + "號", "建國大道" + n + "號"};
  // 五一路 adds a second trap to the house number, since 五一 is also the everyday name of the May Day
  // holiday.
  return {"长江路" + n + "号", "中山路" + n + "号", "人民街" + n + "号", "建国大道" + n + "号", "五一路" + n + "号"};
}

// The next 27th of a month on or after the reference day.
std::int64_t next_27th(const Ref& r) {
  // Only the day is compared, never the hour: on the 27th at 16:00 the answer is still that same
  // day, even for a case that asks for 14:00.
  const CivilDate c = civil_from_days(r.day);
  if (c.day <= 27) return days_from_civil(c.year, c.month, 27);
  // From the 28th on, the answer lies in the following month: 28 February gives 27 March, and 30
  // December gives 27 January of the next year. Every month has a 27th, so the date built here
  // always exists.
  return c.month == 12 ? days_from_civil(c.year + 1, 1, 27) : days_from_civil(c.year, c.month + 1, 27);
}

// To add a pattern, push a label and a lambda before the return. The lambda has to work out its
// answers from the Ref it is given, since a fixed date would hold for one reference only.
std::vector<Pattern> patterns() {
  std::vector<Pattern> p;

  // ---- Streets and house numbers ---------------------------------------------------------------------

  p.push_back({"street-alone", [](const Ref& r) {
                 std::vector<Case> out;
                 for (const std::string& s : streets_en(r)) {
                   // Both sentences put the street after a preposition that can also lead a time,
                   // "at" and "on". With "12 March Street" neither 12 o'clock nor 12 March may
                   // come out.
                   for (auto& c : none_all("en", {"meet at " + s, "the shop on " + s + " is closed"})) {
                     out.push_back(c);
                   }
                 }
                 // The Chinese sentence says only where a home is, so the number before 号 has no
                 // plan or clock to lean on and must not become a day of the month.
                 for (const std::string& h : houses_zh(r, false))
                   out.push_back({"zh-Hans", "我家在" + h, Want::none()});
                 for (const std::string& h : houses_zh(r, true)) out.push_back({"zh-Hant", "我家在" + h, Want::none()});
                 return out;
               }});
  p.push_back({"street-then-time-en", [](const Ref& r) {
                 std::vector<Case> out;
                 const int wd = other_weekday(r, vary(r, 5, 0, 5));
                 for (const std::string& s : streets_en(r)) {
                   for (const auto& f : said_clocks(17, 0)) {
                     // With no day said, the answer depends on the reference hour: at 18:10 the
                     // wanted 17:00 is tomorrow's, since 17 >= 18 fails. The next two cases name a
                     // day, so their answers do not turn on the hour.
                     out.push_back({"en", "meet at " + s + " at " + f.text, next_clock2(r, 17)});
                     out.push_back({"en", "meet at " + s + " tomorrow at " + f.text, Want::at(r.day + 1, 17)});
                     // The street can carry a weekday of its own, from a separate pick. The wanted
                     // date rests on wd alone, so "Monday Lane on Thursday" must give Thursday.
                     out.push_back({"en", "see you at " + s + " on " + wd_en(wd) + " at " + f.text,
                                    Want::at(next_weekday(r.day, wd, false), 17)});
                   }
                 }
                 return out;
               }});
  p.push_back(
      {"time-then-street-en", [](const Ref& r) {
         std::vector<Case> out;
         const int wd = other_weekday(r, vary(r, 6, 0, 5));
         for (const std::string& s : streets_en(r)) {
           // Half past the hour takes the minute branch of next_clock2, which the 17:00 cases of
           // the pattern before do not reach: at 18:45 the bare clock is wanted for tomorrow.
           for (const auto& f : said_clocks(18, 30)) {
             out.push_back({"en", f.text + " at " + s, next_clock2(r, 18, 30)});
             out.push_back({"en", "tomorrow at " + f.text + " at " + s, Want::at(r.day + 1, 18, 30)});
             out.push_back(
                 {"en", wd_en(wd) + " at " + f.text + " at " + s, Want::at(next_weekday(r.day, wd, false), 18, 30)});
           }
           // A day said alone before the street keeps its day.
           out.push_back({"en", "see you " + wd_en(wd) + " at " + s, Want::date(next_weekday(r.day, wd, false))});
         }
         return out;
       }});
  p.push_back({"house-number-then-time-zh", [](const Ref& r) {
                 std::vector<Case> out;
                 const int wd = other_weekday(r, vary(r, 7, 0, 5));
                 const std::int64_t day = next_weekday(r.day, wd, false);
                 // Only the address and the hint change with the script. The words after it stay
                 // the same, so the zh-Hant cases also show that a text of mixed scripts is read.
                 for (const bool trad : {false, true}) {
                   const std::string hint = trad ? "zh-Hant" : "zh-Hans";
                   for (const std::string& h : houses_zh(r, trad)) {
                     // The pair differs by one space. Without it, 号 touches 下午, and the house
                     // number must still end there and leave the clock whole.
                     out.push_back({hint, h + " 下午两点见", next_clock2(r, 14)});
                     out.push_back({hint, h + "下午两点见", next_clock2(r, 14)});
                     out.push_back({hint, h + " 后天晚上7点", Want::at(r.day + 2, 19)});
                     out.push_back({hint, h + "，周" + wd_zh(wd) + "晚上7点见", Want::at(day, 19)});
                     // A day word with no clock after the address wants a date alone: 长江路12号 明天 is
                     // tomorrow, neither the 12th nor tomorrow at 12.
                     out.push_back({hint, h + " 明天", Want::date(r.day + 1)});
                   }
                 }
                 return out;
               }});
  p.push_back({"common-word-before-street-word-zh", [](const Ref& r) {
                 // 知道, 说道, 逛街 and 网路 end in a street word: the date after them is still a date.
                 const std::int64_t day = next_27th(r);
                 // These are the counterpart of the house numbers: the character before 27号 is a
                 // street word in both, and only the whole word (知道, not 大道) tells them apart. A
                 // rule that drops every number after 道, 街 or 路 would lose these dates.
                 return std::vector<Case>{{"zh-Hans", "我知道27号下午两点开会", Want::at(day, 14)},
                                          {"zh-Hans", "他说道27号要交", Want::date(day)},
                                          {"zh-Hans", "去逛街27号下午两点", Want::at(day, 14)},
                                          {"zh-Hans", "网路27号下午两点维护", Want::at(day, 14)},
                                          {"zh-Hant", "我知道27號下午兩點開會", Want::at(day, 14)}};
               }});
  p.push_back(
      {"time-then-house-number-zh", [](const Ref& r) {
         std::vector<Case> out;
         const int wd = other_weekday(r, vary(r, 8, 0, 5));
         for (const std::string& h : houses_zh(r, false)) {
           out.push_back({"zh-Hans", "明天下午3点在" + h + "见", Want::at(r.day + 1, 15)});
           // 到 can mean arriving at a place or "until" in a span of time. The number of the
           // address must not be taken as the end of a span that starts at two.
           out.push_back({"zh-Hans", "下午两点 到" + h, next_clock2(r, 14)});
           out.push_back({"zh-Hans", "周" + wd_zh(wd) + "晚上8点，" + h, Want::at(next_weekday(r.day, wd, false), 20)});
         }
         return out;
       }});

  p.push_back({"clock-then-place-after-a-space-zh", [](const Ref& r) {
                 // A clock, a space, then a place or a word that would count points if it touched the clock.
                 std::vector<Case> out;
                 const int wd = other_weekday(r, vary(r, 25, 0, 5));
                 const std::string n = std::to_string(vary(r, 26, 1, 30));
                 // Several of these open like the words that count points: 建国大道 shares its first
                 // character with 建议, and 注意安全 starts with 注意. The literals are wrapped in
                 // std::string because a braced list in a range for needs one type and the first
                 // element is already a string.
                 for (const std::string& place :
                      {"建国大道" + n + "号", std::string("主楼"), std::string("体育馆"), std::string("意大利餐厅"),
                       std::string("注意安全"), std::string("共享单车"), std::string("事情多")}) {
                   out.push_back({"zh-Hans", "下午两点 " + place, next_clock2(r, 14)});
                   out.push_back({"zh-Hans", "明天上午十点 " + place, Want::at(r.day + 1, 10)});
                   out.push_back({"zh-Hans", "周" + wd_zh(wd) + "晚上8点 " + place,
                                  Want::at(next_weekday(r.day, wd, false), 20)});
                 }
                 out.push_back({"zh-Hant", "下午兩點 建國大道" + n + "號", next_clock2(r, 14)});
                 // Touching the number, the word counts points of a list.
                 for (auto& c : none_all("zh-Hans", {"两点建议", "我提三点建议", "有两点需要注意", "三点注意事项"})) {
                   out.push_back(c);
                 }
                 return out;
               }});
  p.push_back({"lane-house-number-zh", [](const Ref& r) {
                 std::vector<Case> out;
                 const int wd = other_weekday(r, vary(r, 27, 0, 5));
                 const std::int64_t day = next_weekday(r.day, wd, false);
                 // An address of this form has two numbers, as in 陕西路120弄8号, and both have to go
                 // with the name. Dropping only the part before 号 would leave the lane number
                 // beside the time.
                 const std::string lane =
                     "陕西路" + std::to_string(vary(r, 28, 10, 300)) + "弄" + std::to_string(vary(r, 29, 1, 30));
                 out.push_back({"zh-Hans", lane + "号", Want::none()});
                 out.push_back({"zh-Hans", lane + "号 周" + wd_zh(wd) + "上午十点", Want::at(day, 10)});
                 out.push_back({"zh-Hans", lane + "号 后天下午三点", Want::at(r.day + 2, 15)});
                 out.push_back({"zh-Hans", "明天晚上7点 " + lane + "号", Want::at(r.day + 1, 19)});
                 out.push_back({"zh-Hant", "長樂路" + std::to_string(vary(r, 28, 10, 300)) + "弄3號 後天下午三點",
                                Want::at(r.day + 2, 15)});
                 // A Hong Kong street named with its part of the city after 道.
                 const std::string hk = std::to_string(vary(r, 36, 1, 300));
                 // The times are in Cantonese words: 聽日朝早 is tomorrow morning, hence 10:00 on the
                 // next day, and 下晝 in the next case is the afternoon, hence 15:00.
                 out.push_back({"zh-Hant", "皇后大道中" + hk + "號 聽日朝早十點", Want::at(r.day + 1, 10)});
                 out.push_back({"zh-Hant", "德輔道西" + hk + "號 週" + wd_zh(wd) + "下晝三點", Want::at(day, 15)});
                 out.push_back({"zh-Hant", "皇后大道中" + hk + "號", Want::none()});
                 return out;
               }});
  p.push_back({"lower-case-street-and-unit-en", [](const Ref& r) {
                 std::vector<Case> out;
                 const int wd = other_weekday(r, vary(r, 30, 0, 5));
                 const std::int64_t day = next_weekday(r.day, wd, false);
                 const std::string n = std::to_string(vary(r, 31, 2, 300));
                 // No capital marks these as names. In "flat 7" and "booth 7" the number comes
                 // last, so it ends up right beside the weekday in one case below and right after
                 // "at" in another, where a bare number could pass for an hour.
                 for (const std::string& s :
                      {n + " baker street", n + " elm road", n + " church lane", "flat " + n, "booth " + n}) {
                   out.push_back({"en", s, Want::none()});
                   for (const auto& f : said_clocks(19, 0)) {
                     out.push_back({"en", "tomorrow " + f.text + " at " + s, Want::at(r.day + 1, 19)});
                     // With n at 7 the text opens "booth 7 Friday at", followed by the clock. The
                     // hour must come from the clock after the weekday, and the 7 before it must
                     // not compete.
                     out.push_back({"en", s + " " + wd_en(wd) + " at " + f.text, Want::at(day, 19)});
                   }
                 }
                 return out;
               }});
  p.push_back(
      {"title-called-a-work-any-case", [](const Ref& r) {
         const std::string wd = wd_en(vary(r, 32, 0, 6));
         std::string lower = wd;
         // The shift by 'a' - 'A' holds only for an ASCII capital, which every English weekday
         // starts with: F is 70, and 70 - 65 + 97 is 102, f.
         lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
         std::vector<Case> out = none_all(
             "en", {wd + " is such a good show", lower + " is my fav song", "ruby " + lower + " is my fav stones song",
                    "the " + lower + " murder club is a great book", "ok so " + lower + " is my go-to karaoke song lol",
                    "the song " + wd + " by some indie band", "listening to the song " + wd + " by rebecca black",
                    "i love the song " + lower + " by burak yeter", "sunday bloody sunday is my fav u2 song"});
         // Said of a day, not of a work: the day answers; a pronoun after the day is its subject.
         const int d = other_weekday(r, vary(r, 33, 0, 5));
         const std::int64_t day = next_weekday(r.day, d, false);
         std::string dl = wd_en(d);
         dl[0] = static_cast<char>(dl[0] - 'A' + 'a');
         // Each text has a work word near the weekday (show, film, movie, book), so the word alone
         // cannot decide. "friday is such a good show" rates a work, while "friday is the big
         // show" says what happens that day.
         for (const std::string& t :
              {dl + " is the big show", dl + " is the premiere of that film", dl + " is a great movie night",
               wd_en(d) + " I watch a movie", wd_en(d) + " we read a book together"}) {
           out.push_back({"en", t, Want::date(day)});
         }
         // The title and the plan share a message. Only the title's weekday is put aside, and
         // "tmrw at 8pm" gives tomorrow at 20:00 whichever weekday was picked.
         out.push_back({"en", lower + " is such a banger album, see u tmrw at 8pm", Want::at(r.day + 1, 20)});
         // A date word right before a Chinese work thought well of; a plan or a question of it keeps the day.
         for (auto& c : none_all("zh-Hans", {"后天这首歌太催泪了", "明天这部电影真好看"})) out.push_back(c);
         out.push_back({"zh-Hant", "聽日呢首歌好好聽", Want::none()});
         // 要 makes this something to be done tomorrow, so the day stands, where 明天这部电影真好看 above is
         // praise and gives none. In the next case the question mark does the same for 后天.
         out.push_back({"zh-Hans", "明天这首歌要练好", Want::date(r.day + 1)});
         out.push_back({"zh-Hans", "后天那部电影好看吗？", Want::date(r.day + 2)});
         return out;
       }});
  p.push_back({"day-offer-or-cafe", [](const Ref& r) {
                 std::vector<Case> out;
                 const int wd = other_weekday(r, vary(r, 34, 0, 5));
                 const std::int64_t day = next_weekday(r.day, wd, false);
                 std::string lower = wd_en(vary(r, 35, 0, 6));
                 lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
                 out.push_back({"zh-Hans", "疯狂星期四", Want::none()});
                 out.push_back({"zh-Hans", "疯狂星期四 明天中午12点", Want::at(r.day + 1, 12)});
                 // Two weekdays stand side by side, and the wanted day comes from the second
                 // alone, even where that is a Thursday too.
                 out.push_back({"zh-Hans", "疯狂星期四 周" + wd_zh(wd) + "下午3点", Want::at(day, 15)});
                 out.push_back({"zh-Hant", "瘋狂星期四 後天晚上七點", Want::at(r.day + 2, 19)});
                 // Praise of the bar makes the weekday part of its name. The last case of this
                 // pattern ends in 见, a meeting, and there the weekday before the same 酒吧 is the
                 // day of the plan.
                 out.push_back({"zh-Hans", "星期" + wd_zh(wd) + "酒吧不错", Want::none()});
                 out.push_back({"en", "grabbing coffee at " + lower + " bakery", Want::none()});
                 out.push_back({"en", "coffee at " + lower + " cafe tmrw at 10am", Want::at(r.day + 1, 10)});
                 // An event or a club's meeting that day keeps the day.
                 std::string dl = wd_en(wd);
                 dl[0] = static_cast<char>(dl[0] - 'A' + 'a');
                 // The wording matches the bakery case, "at" and then a lower-case weekday. Only
                 // the noun differs: a quiz or a club meets on a day, while a bakery carries the
                 // day as its name.
                 out.push_back({"en", "drinks at " + dl + " pub quiz", Want::date(day)});
                 out.push_back({"en", "see you at " + dl + " club", Want::date(day)});
                 out.push_back({"zh-Hans", "周" + wd_zh(wd) + "酒吧见", Want::date(day)});
                 return out;
               }});

  p.push_back({"month-named-person-beside-time", [](const Ref& r) {
                 // A month said as the person a message is for: the time beside it answers.
                 static const char* kPeople[] = {"April", "May", "June", "August"};
                 // The upper bound 3 is the last index of kPeople and has to move with the list.
                 const std::string m = kPeople[vary(r, 23, 0, 3)];
                 const int wd = other_weekday(r, vary(r, 24, 0, 5));
                 std::vector<Case> out;
                 for (const auto& f : said_clocks(14, 0)) {
                   // The person stands between the verb and the time, so a month read here would
                   // compete with the weekday: "ask May about Friday" must not give a date in May.
                   out.push_back({"en", "ask " + m + " about " + wd_en(wd) + " at " + f.text,
                                  Want::at(next_weekday(r.day, wd, false), 14)});
                   out.push_back({"en", "text " + m + " tomorrow at " + f.text, Want::at(r.day + 1, 14)});
                   out.push_back({"en", "remind " + m + " on " + wd_en(wd) + " at " + f.text,
                                  Want::at(next_weekday(r.day, wd, false), 14)});
                 }
                 out.push_back({"en", "call " + m + " tomorrow", Want::date(r.day + 1)});
                 // With no time beside it the name gives nothing, so setting the month aside must
                 // not leave the start of that month as a fallback.
                 out.push_back({"en", "ask " + m, Want::none()});
                 return out;
               }});

  // ---- "in a day" as an offset -----------------------------------------------------------------------

  p.push_back({"in-a-day-offset", [](const Ref& r) {
                 std::vector<Case> out;
                 // "A day or two" takes its lower bound, so every text wants tomorrow. In "a day
                 // or 2" the digit must become neither an hour nor an offset of two days.
                 for (const char* t : {"see you in a day's time", "the parcel arrives in a day's time",
                                       "I'll get back to you in a day or two", "should be ready in a day or so",
                                       "it ships in a day or 2"}) {
                   out.push_back({"en", t, Want::date(r.day + 1)});
                 }
                 // The idiom shares "in a day's" with the first offset above, and the word after
                 // it decides: "time" gives tomorrow, "work" gives nothing.
                 for (auto& c : none_all("en", {"all in a day's work", "it's all in a day's work for her"})) {
                   out.push_back(c);
                 }
                 return out;
               }});

  // ---- Titles called a song, film or book -----------------------------------------------------------

  p.push_back({"title-called-a-work-alone", [](const Ref& r) {
                 static const char* kAdj[] = {"Manic", "Ruby", "Lazy", "Stormy"};
                 const std::string wd = wd_en(vary(r, 9, 0, 6));
                 const std::string adj = kAdj[vary(r, 10, 0, 3)];
                 std::vector<Case> out = none_all(
                     "en", {adj + " " + wd + " is my go-to karaoke song", wd + " I'm in Love is such a good song",
                            wd + " I'm in Love was the best song at karaoke", adj + " " + wd + " is my favourite film",
                            "honestly " + wd + " Girl is a great book"});
                 const std::string zd = "星期" + wd_zh(vary(r, 11, 0, 6));
                 // The word for the work comes after the title in 这首歌 and 那部电影, and around it in
                 // 一首叫…的歌, so a check on one side alone would miss a form.
                 for (auto& c : none_all("zh-Hans", {zd + "这首歌很好听", zd + "那部电影不错", "一首叫" + zd + "的歌",
                                                     "我在听" + zd + "这首歌"})) {
                   out.push_back(c);
                 }
                 for (auto& c : none_all("zh-Hant", {zd + "這首歌很好聽"})) out.push_back(c);
                 return out;
               }});
  p.push_back(
      {"title-called-a-work-beside-time", [](const Ref& r) {
         std::vector<Case> out;
         const int wd = other_weekday(r, vary(r, 12, 0, 5));
         // The title's weekday and the plan's weekday are separate picks and may coincide. The
         // wants use only r.day + 1 or wd, so the title can never supply the answer.
         const std::string named = wd_en(vary(r, 13, 0, 6));
         for (const auto& f : said_clocks(15, 0)) {
           out.push_back({"en", named + " I'm in Love is such a good song, see you tomorrow at " + f.text,
                          Want::at(r.day + 1, 15)});
           out.push_back({"en", "Manic " + named + " is my go-to karaoke song, karaoke " + wd_en(wd) + " at " + f.text,
                          Want::at(next_weekday(r.day, wd, false), 15)});
           // A title right before or after a day of its own: the day is not the title's weekday.
           out.push_back({"en", "listening to Manic " + named + " tomorrow at " + f.text, Want::at(r.day + 1, 15)});
           out.push_back({"en", "we're singing Ruby " + named + " on " + wd_en(wd) + " at " + f.text,
                          Want::at(next_weekday(r.day, wd, false), 15)});
           out.push_back({"en", "tomorrow at " + f.text + " I'm listening to Manic " + named, Want::at(r.day + 1, 15)});
         }
         const std::string zd = "星期" + wd_zh(vary(r, 14, 0, 6));
         // 明晚 holds day and evening in one word, so 8点 becomes 20:00 tomorrow. The next case puts
         // the title after the clock, inside the clause of the plan, and wants the same.
         out.push_back({"zh-Hans", zd + "这首歌很好听，明晚8点去唱K", Want::at(r.day + 1, 20)});
         out.push_back({"zh-Hant", "明晚8點去唱" + zd + "這首歌", Want::at(r.day + 1, 20)});
         // A work said right after the weekday that the clause tells a plan of is due that day.
         for (const char* plan : {"这本书要还", "这部电影要看完", "这首歌得练好"}) {
           // 要还, 要看完 and 得练好 say what has to be done, so 周五这本书要还 wants Friday, though a weekday
           // right before 这首歌 is a title when praise follows.
           out.push_back({"zh-Hans", "周" + wd_zh(wd) + plan, Want::date(next_weekday(r.day, wd, false))});
         }
         return out;
       }});

  // ---- Dishes and shops named after a day -------------------------------------------------------------

  p.push_back({"day-dish-or-shop-alone", [](const Ref& r) {
                 const std::string wd = wd_en(vary(r, 15, 0, 6));
                 std::string lower = wd;
                 lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
                 std::vector<Case> out = none_all(
                     "en", {"the sunday roast at the pub", "sunday roast at the pub?", "the Sunday roast here is great",
                            "the " + lower + " burger at the diner", "the " + lower + " club is closed",
                            wd + "'s has the best wings", "going to " + wd + "'s", "TGI Fridays",
                            "meet me at TGI Friday's", wd + " Bakery", "we love " + wd + " Bakery",
                            "coffee at " + wd + " Cafe", wd + "'s Kitchen is packed"});
                 const std::string zd = "星期" + wd_zh(vary(r, 16, 0, 6));
                 // A pick separate from zd, and the shorter prefix 周, so shop names are tried with
                 // both ways of writing a weekday.
                 const std::string zw = "周" + wd_zh(vary(r, 22, 0, 6));
                 for (auto& c : none_all("zh-Hans", {zd + "餐厅", "去" + zd + "餐厅", zd + "餐厅好吃吗",
                                                     zw + "烘焙坊的面包不错", "去" + zd + "酒吧", zw + "书店很安静"})) {
                   out.push_back(c);
                 }
                 for (auto& c : none_all("zh-Hant", {"去" + zd + "酒吧", zw + "烘焙坊嘅麵包好好食"})) out.push_back(c);
                 return out;
               }});
  p.push_back(
      {"day-dish-or-shop-beside-time", [](const Ref& r) {
         std::vector<Case> out;
         const int wd = other_weekday(r, vary(r, 17, 0, 5));
         const std::int64_t day = next_weekday(r.day, wd, false);
         const std::string named = wd_en(vary(r, 18, 0, 6));
         for (const auto& f : said_clocks(13, 0)) {
           out.push_back({"en", "the sunday roast at the pub tomorrow at " + f.text, Want::at(r.day + 1, 13)});
           out.push_back({"en", "tomorrow at " + f.text + " for the sunday roast at the pub", Want::at(r.day + 1, 13)});
           out.push_back({"en", named + "'s has the best wings, lunch there on " + wd_en(wd) + " at " + f.text,
                          Want::at(day, 13)});
           // The shop's weekday stands right against "tomorrow", and the two seldom agree. The day
           // after the name wins, so "going to Friday's tomorrow" is r.day + 1 whatever was
           // picked.
           out.push_back({"en", "going to " + named + "'s tomorrow at " + f.text, Want::at(r.day + 1, 13)});
           out.push_back({"en", named + " Bakery on " + wd_en(wd) + " at " + f.text, Want::at(day, 13)});
           out.push_back({"en", "the " + named + " Club at " + f.text + " tomorrow", Want::at(r.day + 1, 13)});
           out.push_back({"en", "coffee at " + named + " Cafe on " + wd_en(wd) + " at " + f.text, Want::at(day, 13)});
           out.push_back({"en", named + "'s Kitchen tomorrow at " + f.text, Want::at(r.day + 1, 13)});
           out.push_back({"en", "see you at TGI Fridays on " + wd_en(wd) + " at " + f.text, Want::at(day, 13)});
           // The clock comes between the name and the real day, so it has to join the weekday
           // after it and not the one before it in the name.
           out.push_back(
               {"en", "lunch at the " + named + " Grill at " + f.text + " on " + wd_en(wd), Want::at(day, 13)});
         }
         const std::string zd = "星期" + wd_zh(vary(r, 19, 0, 6));
         out.push_back({"zh-Hans", zd + "餐厅，明天中午12点见", Want::at(r.day + 1, 12)});
         out.push_back({"zh-Hans", "明天中午12点去" + zd + "餐厅", Want::at(r.day + 1, 12)});
         // One clause holds two weekdays. With wd at 2 and 星期五 in the name, 週二晚上7點去星期五餐廳 wants
         // Tuesday at 19:00.
         out.push_back({"zh-Hant", "週" + wd_zh(wd) + "晚上7點去" + zd + "餐廳", Want::at(day, 19)});
         // The day and then the place of a plan: a meeting there that day, or a question proposing it.
         for (const char* place : {"酒吧见", "酒吧？", "餐厅？", "书店等你", "去酒吧"}) {
           // The same 酒吧, 餐厅 and 书店 follow a weekday in the pattern above and give nothing there.
           // Here 见, 等你, 去 or a question mark shows a plan, so the weekday must not be swallowed
           // by the shop's name.
           out.push_back({"zh-Hans", "周" + wd_zh(wd) + place, Want::date(day)});
         }
         return out;
       }});

  // ---- Habits -------------------------------------------------------------------------------------

  p.push_back(
      {"habit-every-other-daily-weekly", [](const Ref& r) {
         const int wd = other_weekday(r, vary(r, 20, 0, 5));
         std::vector<Case> out;
         for (const auto& f : said_clocks(9, 0)) {
           // A habit wants no answer even with a clock said, so finding a clock is not enough.
           // "Every other Friday" also leaves open which of two weeks is meant.
           for (auto& c : none_all("en", {"every other " + wd_en(wd) + " I play tennis",
                                          "I walk the dog daily at " + f.text, "daily at " + f.text + " I walk the dog",
                                          "we play tennis every other " + wd_en(wd) + " at " + f.text})) {
             out.push_back(c);
           }
         }
         for (auto& c : none_all("zh-Hans", {"我每周" + wd_zh(wd) + "打网球", "我每周" + wd_zh(wd) + "晚上7点去游泳",
                                             "每周" + wd_zh(wd) + "我都去爬山"})) {
           out.push_back(c);
         }
         // 日日 is Cantonese for every day, and the middle case adds a full clock, 朝早七點, that must
         // still give nothing.
         for (auto& c : none_all("zh-Hant", {"我每週" + wd_zh(wd) + "打網球", "佢日日朝早七點跑步", "我日日都返工"})) {
           out.push_back(c);
         }
         return out;
       }});
  p.push_back({"habit-appointment-kept", [](const Ref& r) {
                 const int wd = other_weekday(r, vary(r, 21, 0, 5));
                 const std::int64_t day = next_weekday(r.day, wd, false);
                 std::vector<Case> out;
                 for (const auto& f : said_clocks(9, 30)) {
                   // A standing meeting or a reminder has a next occurrence worth answering,
                   // unlike the tennis and dog walks above, so "every" here gives the coming
                   // weekday at 9:30.
                   out.push_back({"en", "our standup is every " + wd_en(wd) + " at " + f.text, Want::at(day, 9, 30)});
                   // No day is named, so the daily clock rolls like a bare one: 9:30 is 570
                   // minutes, today while the reference is at 570 or less and tomorrow from 9:31.
                   out.push_back({"en", "remind me daily at " + f.text, next_clock2(r, 9, 30)});
                   out.push_back({"en", "the daily standup is at " + f.text, next_clock2(r, 9, 30)});
                 }
                 // 开例会 is a regular meeting, so 每周 with a weekday and clock is answered, while the
                 // same opening with 游泳 in the habit pattern is not.
                 out.push_back({"zh-Hans", "每周" + wd_zh(wd) + "上午9点开例会", Want::at(day, 9)});
                 out.push_back({"zh-Hant", "每週" + wd_zh(wd) + "上午9點開例會", Want::at(day, 9)});
                 return out;
               }});
  return p;
}

// ADD_FAILURE records a failure without ending the test, so every message that report hands over
// is shown in one run.
TEST(Sweep, NamesBesideRealTimesKeepTheTime) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::names2
