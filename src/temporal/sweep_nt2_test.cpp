// Phrase sweep of chat messages that hold a time word used as another word: "mon" said to a friend, a
// weekday joined into a word ("Fri-yay", "sat-nav"), a month that is someone's name, "every Monday is chaos"
// said of days in general, a day word naming a programme ("the Today show"), 今年 before an age, a band or a
// restaurant named after a day (星期天乐队, 星期五餐厅) and the saying 今日事今日毕. Said alone they stay
// unmatched at every reference; the same shape said with a real time still answers it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temporal/sweep_testutil.hpp"

// A namespace of its own: the test sources are built together in one unit.
namespace quorvane::temporal::sweep::nt2 {
namespace {

// The two patterns that draw from this list pass vary the bounds 0 and 5, so a seventh name would
// not be drawn until both upper bounds are raised, and a shorter list would be read past its end.
constexpr std::array<const char*, 6> kNameMonths = {"April", "May", "June", "August", "January", "July"};

// Joins case lists of different languages, since none_all takes one language tag for a whole list.
// `more` is taken by value so that its cases can be moved out rather than copied.
void append(std::vector<Case>& out, std::vector<Case> more) {
  for (auto& c : more) out.push_back(std::move(c));
}

// The patterns come in two halves that have to be kept in step. The first half expects no match,
// which a resolver that never matched anything would also pass; the second puts the same words
// beside a real time and so catches a rule that drops too much. The band and the restaurant share
// one counterpart; the other shapes have one each. A new shape needs a case in both halves.
std::vector<Pattern> patterns() {
  std::vector<Pattern> p;

  // ---- Alone: no time ---------------------------------------------------------------------------

  p.push_back({"mon-said-to-a-friend", [](const Ref&) {
                 return none_all("en", {"cheers mon", "thanks mon!", "hey mon what's up", "yo mon how you doing",
                                        "respect mon.", "nice one, cheers mon"});
               }});
  // The weekday here is only the part before a hyphen, in several capitalisations, so neither the
  // short form (Fri, sat, sun) nor the full name (Monday) may be taken out of the joined word.
  p.push_back({"weekday-inside-a-hyphenated-word", [](const Ref&) {
                 return none_all("en", {"Fri-yay vibes", "the sat-nav sent us the wrong way",
                                        "sun-kissed skin all summer", "Monday-itis is real", "my Sat-Nav is broken"});
               }});
  p.push_back({"month-as-a-name", [](const Ref& r) {
                 const std::string m = kNameMonths[static_cast<std::size_t>(vary(r, 1, 0, 5))];
                 return none_all("en",
                                 {"her name is " + m, "a girl named " + m + " sat next to me", "my cat is called " + m,
                                  m + " is my sister's name", "his name's " + m + " I think"});
               }});
  p.push_back({"every-day-said-of-days-in-general", [](const Ref& r) {
                 const std::string wd = kEnWeekdays[static_cast<std::size_t>(vary(r, 2, 0, 6))];
                 // The drawn weekday goes into two of the five messages. The others hold "day" and
                 // "weekend", so the rule can't rest on weekday names alone.
                 return none_all("en",
                                 {"every " + wd + " is chaos at work", "every day is a gift", "each day is different",
                                  "every " + wd + " feels the same", "every weekend is too short"});
               }});
  p.push_back({"day-word-names-a-programme", [](const Ref& r) {
                 const std::string wd = kEnWeekdays[static_cast<std::size_t>(vary(r, 3, 0, 6))];
                 return none_all("en", {"the Today show had him on", "the Tonight Show was funny",
                                        "it was in the " + wd + " paper", "the " + wd + " Times ran it"});
               }});
  p.push_back({"this-year-before-an-age-zh", [](const Ref& r) {
                 // The age runs from 3 to 90, so it is sometimes a number that could also be an
                 // hour or a day of the month. The fixed messages add ages written in characters
                 // (三十五岁) and questions with no number at all.
                 const std::string n = std::to_string(vary(r, 4, 3, 90));
                 std::vector<Case> out = none_all("zh-Hans", {"他今年" + n + "岁", "我今年都" + n + "岁了",
                                                              "你今年几岁", "你今年多大", "她今年三十五岁"});
                 append(out, none_all("zh-Hant", {"我今年" + n + "歲", "佢今年幾歲", "我今年已經三十歲"}));
                 return out;
               }});
  p.push_back({"band-named-after-a-day-zh", [](const Ref& r) {
                 // The weekday in the name turns with the reference, while 星期天 is also written out
                 // in a fixed message. The last Simplified message does the same with 周末, a name
                 // taken from the weekend.
                 const std::string d = kZhWeekdayDigits[static_cast<std::size_t>(vary(r, 5, 0, 6))];
                 std::vector<Case> out =
                     none_all("zh-Hans", {"星期天乐队很火", "星期" + d + "乐队的新歌", "周末组合出新专辑了"});
                 append(out, none_all("zh-Hant", {"星期天樂隊好紅", "星期" + d + "樂團好正"}));
                 return out;
               }});
  p.push_back({"restaurant-named-after-a-day-zh", [](const Ref&) {
                 std::vector<Case> out = none_all("zh-Hans", {"星期五餐厅好吃吗", "星期五餐厅的牛排不错"});
                 append(out, none_all("zh-Hant", {"星期五餐廳好唔好食", "星期五餐廳嘅牛扒幾好", "週末咖啡啲蛋糕好食"}));
                 append(out, none_all("zh-Hans", {"周末咖啡的拿铁不错", "周日咖啡的甜点一般"}));
                 return out;
               }});
  p.push_back({"saying-today-s-work-zh", [](const Ref&) {
                 std::vector<Case> out = none_all("zh-Hans", {"今日事今日毕", "今天的事今天做"});
                 append(out, none_all("zh-Hant", {"今日事今日畢", "一日到黑都喺度玩", "十年如一日"}));
                 // These are no sayings but longer words that begin with the character for week or
                 // month. 这个周期 starts with 这个周 and 这个月亮 with 这个月, so matching the shorter phrase
                 // without looking at what follows would wrongly answer this week or this month.
                 append(out, none_all("zh-Hans", {"这个周期太长了", "周长是多少", "这个月季花真香", "这个月亮好圆"}));
                 append(out, none_all("zh-Hant", {"呢個週期好長"}));
                 return out;
               }});

  p.push_back({"count-after-at", [](const Ref& r) {
                 // Each number from 2 to 11 would be a valid bare hour after "at", so only the
                 // noun behind it (wins, naps, years old, kg, points) tells the count from a
                 // clock.
                 const std::string n = std::to_string(vary(r, 11, 2, 11));
                 return none_all("en", {"we're at " + n + " wins so far", "my kid is at " + n + " naps a day",
                                        "at " + n + " years old I moved here", "I'm at " + n + " kg down",
                                        "she's at " + n + " points"});
               }});
  p.push_back({"greetings-and-sayings", [](const Ref&) {
                 std::vector<Case> out = none_all("en", {"morning all!", "evening everyone", "Morning folks",
                                                         "that's so last year", "ugh that look is so last season."});
                 // 三点 alone is three o'clock, but here it is the start of 三点式, a style of
                 // swimwear.
                 append(out, none_all("zh-Hans", {"三点式泳衣"}));
                 // The verse numbers have the look of clocks: 3:16 and 8:28 would both pass as
                 // times, so the book name before them has to decide. "noon" and "5 o'clock" are
                 // real clock words, cancelled by "somewhere".
                 append(out, none_all("en", {"John 3:16 is my favorite verse", "reading Psalm 23:4 and Romans 8:28",
                                             "it's noon somewhere", "it's 5 o'clock somewhere!"}));
                 append(out, none_all("zh-Hant", {"早晨呀", "早晨啊！"}));
                 return out;
               }});

  // ---- The same shapes beside a real time: the time answers ---------------------------------------

  p.push_back({"count-after-at-is-a-clock-with-a-day", [](const Ref& r) {
                 std::vector<Case> out;
                 // With h from 2 to 11, h + 12 stays within 14 to 23 and never reaches 24. For h =
                 // 7 the message counts 7 wins and then says 7pm, and the answer is 19:00
                 // tomorrow: the same number is a count in one clause and a clock in the next.
                 const int h = vary(r, 12, 2, 11);
                 const std::string n = std::to_string(h);
                 out.push_back(
                     {"en", "we're at " + n + " wins, next game tomorrow at " + n + "pm", Want::at(r.day + 1, h + 12)});
                 // Each spelling of the clock must lead to the same answer. Here the count ("3
                 // points") comes after the time, so the order of the two can't be what separates
                 // them.
                 for (const auto& f : said_clocks(h + 12, 0)) {
                   out.push_back({"en", "see you at " + f.text + " tomorrow, we're 3 points behind",
                                  Want::at(r.day + 1, h + 12)});
                 }
                 return out;
               }});
  p.push_back({"greeting-then-a-plan", [](const Ref& r) {
                 std::vector<Case> out;
                 for (const auto& f : said_clocks(9, 30)) {
                   out.push_back({"en", "morning all! standup tomorrow at " + f.text, Want::at(r.day + 1, 9, 30)});
                   // "so last year" is the saying from the unmatched list, but here it opens a
                   // report that names tomorrow. The answer is tomorrow, not a day in last year.
                   out.push_back({"en", "so last year we said tomorrow at " + f.text, Want::at(r.day + 1, 9, 30)});
                 }
                 out.push_back({"zh-Hant", "早晨呀，聽日朝早9點半開會", Want::at(r.day + 1, 9, 30)});
                 // The counterpart to "John 3:16": after the same name, 9:30 is a clock because a
                 // day stands beside it. A rule that took each pair of numbers after John for a
                 // verse would fail here.
                 out.push_back({"en", "meet John 9:30 tomorrow", Want::at(r.day + 1, 9, 30)});
                 out.push_back({"en", "call Mark at 9:30 tomorrow", Want::at(r.day + 1, 9, 30)});
                 out.push_back({"en", "John 9:30 tomorrow works for me", Want::at(r.day + 1, 9, 30)});
                 out.push_back({"en", "it's noon somewhere, lunch tomorrow at 9:30am", Want::at(r.day + 1, 9, 30)});
                 // 三点式 occurs here too, but across a word boundary: 下午三点 is the clock and 式样 the
                 // thing to confirm. The answer is 15:00, so the swimwear rule can't go by those
                 // three characters alone.
                 out.push_back({"zh-Hans", "明天下午三点式样确认", Want::at(r.day + 1, 15)});
                 return out;
               }});

  p.push_back({"mon-with-a-clock-stays-monday", [](const Ref& r) {
                 std::vector<Case> out;
                 if (r.weekday == 1) return out;  // on a Monday, "mon 3pm" may be today or next week
                 // Today is not a Monday at this point, so the Monday found lies one to six days
                 // ahead; from a Wednesday it is five. The messages below reuse the openings
                 // "thanks mon", "cheers" and "hey mon", with the clock as what makes "mon" a day.
                 const std::int64_t day = next_weekday(r.day, 1, false);
                 for (const auto& f : said_clocks(15, 0)) {
                   out.push_back({"en", "thanks mon " + f.text + " works", Want::at(day, 15)});
                   out.push_back({"en", "cheers, mon at " + f.text + " then", Want::at(day, 15)});
                   out.push_back({"en", "hey mon at " + f.text + "?", Want::at(day, 15)});
                 }
                 return out;
               }});
  p.push_back(
      {"weekday-joined-to-a-day-stays-a-day", [](const Ref& r) {
         std::vector<Case> out;
         for (const auto& f : said_clocks(18, 30)) {
           // The joined word must give way to the day said outright: the answer is tomorrow even
           // though Fri stands first, and likewise with "sat" in the next message.
           out.push_back({"en", "Fri-yay! drinks tomorrow at " + f.text, Want::at(r.day + 1, 18, 30)});
           out.push_back({"en", "the sat-nav says we get there tomorrow at " + f.text, Want::at(r.day + 1, 18, 30)});
         }
         return out;
       }});
  p.push_back(
      {"month-name-beside-a-time", [](const Ref& r) {
         std::vector<Case> out;
         // The six values 0 to 5 stand for the six weekdays other than today's. Leaving today's
         // out avoids the question of whether a weekday said on its own day means today or a week
         // later.
         const int wd = other_weekday(r, vary(r, 6, 0, 5));
         const std::int64_t day = next_weekday(r.day, wd, false);
         const std::string m = kNameMonths[static_cast<std::size_t>(vary(r, 7, 0, 5))];
         for (const auto& f : said_clocks(19, 0)) {
           out.push_back({"en", "her name is " + m + ", she lands tomorrow at " + f.text, Want::at(r.day + 1, 19)});
           // Name and real day stand in one clause here, with no comma to part them. With June and
           // Friday drawn, the answer is the coming Friday at 19:00, not a date in June.
           out.push_back({"en", std::string("a girl named ") + m + " is coming " + kEnWeekdays[wd] + " at " + f.text,
                          Want::at(day, 19)});
         }
         return out;
       }});
  p.push_back({"every-day-statement-then-a-plan", [](const Ref& r) {
                 std::vector<Case> out;
                 const int wd = other_weekday(r, vary(r, 8, 0, 5));
                 const std::int64_t day = next_weekday(r.day, wd, false);
                 for (const auto& f : said_clocks(14, 0)) {
                   out.push_back({"en", "every day is a gift, see you tomorrow at " + f.text, Want::at(r.day + 1, 14)});
                   // "every weekend" is a general remark, while the weekday after "let's do" is a
                   // plan, so the answer is that one day and its clock.
                   out.push_back({"en",
                                  std::string("every weekend is busy so let's do ") + kEnWeekdays[wd] + " at " + f.text,
                                  Want::at(day, 14)});
                 }
                 return out;
               }});
  p.push_back({"programme-with-a-time", [](const Ref& r) {
                 std::vector<Case> out;
                 for (const auto& f : said_clocks(7, 0)) {
                   // Two day words compete: "Today" belongs to the programme, and "tomorrow" sets
                   // the date.
                   out.push_back({"en", "the Today show has him on tomorrow at " + f.text, Want::at(r.day + 1, 7)});
                 }
                 return out;
               }});
  p.push_back({"age-then-a-time-zh", [](const Ref& r) {
                 // The age can equal the hour of the plan. With 8 drawn, the second message holds
                 // 8歲 and 8點, and only the latter may set the clock, giving 20:00 tomorrow.
                 const std::string n = std::to_string(vary(r, 9, 3, 90));
                 return std::vector<Case>{
                     {"zh-Hans", "他今年" + n + "岁，明天下午3点过生日", Want::at(r.day + 1, 15)},
                     {"zh-Hant", "佢今年" + n + "歲，明天晚上8點食飯", Want::at(r.day + 1, 20)},
                 };
               }});
  p.push_back({"band-or-restaurant-with-a-time-zh", [](const Ref& r) {
                 // One drawn weekday serves both readings. 周三乐队排练 says that the band rehearses on
                 // Wednesday and expects that date, although 星期三乐队的新歌 is unmatched above; 周三咖啡好吗
                 // proposes a coffee, unlike the café name 周日咖啡. Messages without a clock expect a
                 // date alone, and a name followed by 明天 or 明晚 expects tomorrow.
                 const int wd = other_weekday(r, vary(r, 10, 0, 5));
                 const std::string d = kZhWeekdayDigits[static_cast<std::size_t>(wd)];
                 return std::vector<Case>{
                     {"zh-Hans", "星期天乐队明晚8点演出", Want::at(r.day + 1, 20)},
                     {"zh-Hant", "星期天樂隊明晚8點開騷", Want::at(r.day + 1, 20)},
                     {"zh-Hans", "周" + d + "乐队排练", Want::date(next_weekday(r.day, wd, false))},
                     {"zh-Hant", "週" + d + "樂隊練歌", Want::date(next_weekday(r.day, wd, false))},
                     {"zh-Hans", "星期五餐厅明天中午12点见", Want::at(r.day + 1, 12)},
                     {"zh-Hans", "星期" + d + "晚上7点餐厅见", Want::at(next_weekday(r.day, wd, false), 19)},
                     {"zh-Hans", "周" + d + "下午3点咖啡好吗", Want::at(next_weekday(r.day, wd, false), 15)},
                     {"zh-Hans", "周" + d + "咖啡好吗", Want::date(next_weekday(r.day, wd, false))},
                     {"zh-Hant", "週末咖啡啲蛋糕好食，聽日下午3點去", Want::at(r.day + 1, 15)},
                 };
               }});
  p.push_back({"saying-then-a-time-zh", [](const Ref& r) {
                 // In the last row, (weekday + 6) % 7 counts the days since Monday, with Sunday as
                 // 0. On a Wednesday it is 2, so 下周一 is 5 days ahead; on a Sunday it is 6, so it
                 // is the very next day; on a Monday it is 0, so it is a full week ahead. That row
                 // also shows that 周 still means a week beside the 周期 case.
                 return std::vector<Case>{
                     {"zh-Hans", "今日事今日毕，明天早上9点交", Want::at(r.day + 1, 9)},
                     {"zh-Hant", "今日事今日畢，聽日朝早9點交", Want::at(r.day + 1, 9)},
                     {"zh-Hans", "这个周期太长了，明天上午9点再议", Want::at(r.day + 1, 9)},
                     // 下周 is the Monday-to-Sunday week after this one.
                     {"zh-Hans", "下周一上午9点", Want::at(r.day - (r.weekday + 6) % 7 + 7, 9)},
                 };
               }});
  return p;
}

TEST(Sweep, TimeWordsUsedAsOtherWords) {
  // ADD_FAILURE is non-fatal, so the test goes on after the first message and can show several
  // wrong cases in one run.
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::nt2
