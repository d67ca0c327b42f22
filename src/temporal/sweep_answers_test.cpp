// Phrase sweep of days answered in the message that asks for them, tasks told with 把…了, anchors (the Nth of
// the month of no month named, the day before a holiday's break, a holiday said with the weekday it falls on),
// and names and set phrases that hold a time word: a title that holds a clock, a month in a saying, a firm named
// after a weekday, the Cantonese greeting 早晨, opening hours, a song named before 这首歌. Each rule comes with its
// counter-shapes: the same trigger word where it does not govern the time keeps the answer it had.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "temporal/sweep_testutil.hpp"

// A namespace of its own: the test sources are built together in one unit.
namespace quorvane::temporal::sweep::answers {
namespace {

std::string wd_en(int wd) { return kEnWeekdays[static_cast<std::size_t>(wd)]; }
// The short name as chat writes it; "sat", "sun" and "wed" are ordinary words, read as days only in context, so
// the full name stands for them.
std::string wd_short(int wd) {
  std::string s = wd == 0 || wd == 3 || wd == 6 ? kEnWeekdays[static_cast<std::size_t>(wd)]
                                                 : kEnWeekdaysShort[static_cast<std::size_t>(wd)];
  s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}
std::string wd_lower(int wd) {
  std::string s = wd_en(wd);
  s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}
std::string wd_zh(int wd) { return kZhWeekdayDigits[static_cast<std::size_t>(wd)]; }

// A clock said alone in a plan: today when still ahead of the reference, else tomorrow.
Want next_clock(const Ref& r, int hour, int minute = 0) {
  const bool ahead = minute == 0 ? hour >= r.minute / 60 : hour * 60 + minute >= r.minute;
  return Want::at(ahead ? r.day : r.day + 1, hour, minute);
}

// The next day `dom` of a month on or after the reference day (months that lack it are passed over).
std::int64_t next_dom(const Ref& r, int dom) {
  CivilDate c = civil_from_days(r.day);
  for (int i = 0; i < 3; ++i) {
    const std::int64_t y = c.year + (c.month + i - 1) / 12;
    const int m = (c.month + i - 1) % 12 + 1;
    const std::int64_t d = days_from_civil(y, m, 1) + dom - 1;
    if (civil_from_days(d).month == m && d >= r.day) return d;
  }
  return 0;
}

// The last day `dom` of a month on or before the reference day.
std::int64_t last_dom(const Ref& r, int dom) {
  const CivilDate c = civil_from_days(r.day);
  const std::int64_t d = days_from_civil(c.year, c.month, dom);
  if (d <= r.day) return d;
  return c.month == 1 ? days_from_civil(c.year - 1, 12, dom) : days_from_civil(c.year, c.month - 1, dom);
}

// The next month-day on or after the reference day.
std::int64_t next_month_day(const Ref& r, int month, int day) {
  const CivilDate c = civil_from_days(r.day);
  const std::int64_t d = days_from_civil(c.year, month, day);
  return d >= r.day ? d : days_from_civil(c.year + 1, month, day);
}

constexpr std::array<const char*, 4> kMeals = {"lunch", "drinks", "dinner", "coffee"};
constexpr std::array<const char*, 4> kEvents = {"inspection", "dentist", "viewing", "check-up"};

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;

  // ---- A day answered in the same message -----------------------------------------------------------------

  p.push_back({"offers-then-one-answered-with-a-clock", [](const Ref& r) {
                 std::vector<Case> out;
                 const int a = other_weekday(r, vary(r, 1, 0, 5));
                 int b = other_weekday(r, vary(r, 2, 0, 5));
                 if (b == a) b = other_weekday(r, vary(r, 2, 0, 5) + 1);
                 const std::int64_t day = next_weekday(r.day, b, false);
                 const std::string meal = kMeals[static_cast<std::size_t>(vary(r, 3, 0, 1))];  // lunch or drinks
                 for (const std::string& ask : {wd_short(a) + " or " + wd_short(b) + " for " + meal + "?",
                                                wd_short(a) + " or " + wd_short(b) + "?",
                                                wd_en(a) + " or " + wd_en(b) + " for " + meal + "?"}) {
                   out.push_back({"en", ask + " " + wd_short(b) + " works. 12:30?", Want::at(day, 12, 30)});
                   out.push_back({"en", ask + " " + wd_short(b) + ". 4pm?", Want::at(day, 16)});
                 }
                 return out;
               }});
  p.push_back({"when-question-answered-with-a-day-and-clock", [](const Ref& r) {
                 std::vector<Case> out;
                 const int wd = other_weekday(r, vary(r, 4, 0, 5));
                 const std::int64_t day = next_weekday(r.day, wd, false);
                 const std::string ev = kEvents[static_cast<std::size_t>(vary(r, 5, 0, 3))];
                 out.push_back({"en", "when's the " + ev + "? tmrw. 10am i think", Want::at(r.day + 1, 10)});
                 out.push_back({"en", "when is the " + ev + "? " + wd_short(wd) + ". 9:30am", Want::at(day, 9, 30)});
                 out.push_back({"en", "what day is the " + ev + "? " + wd_en(wd) + ", 3pm probably", Want::at(day, 15)});
                 out.push_back({"zh-Hans", "哪天开会？周" + wd_zh(wd) + "。下午3点", Want::at(day, 15)});
                 out.push_back({"zh-Hans", "什么时候去？明天，上午10点吧", Want::at(r.day + 1, 10)});
                 return out;
               }});
  p.push_back({"answered-day-counter-shapes", [](const Ref& r) {
                 std::vector<Case> out;
                 const std::string ev = kEvents[static_cast<std::size_t>(vary(r, 6, 0, 3))];
                 // Said in one phrase, as before; a question that asks no when and holds no time changes nothing:
                 // the answer is that of "tmrw. 10am" alone, a clock that makes the sentence after its day.
                 out.push_back({"en", "when's the " + ev + "? tmrw at 10am", Want::at(r.day + 1, 10)});
                 out.push_back({"en", "the " + ev + "? tmrw. 10am", Want::at(r.day + 1, 10)});
                 out.push_back({"en", "you free? tomorrow. 3pm", Want::at(r.day + 1, 15)});
                 // A clock in a sentence of more words is not the day's.
                 out.push_back({"en", "call mom tomorrow. the " + ev + " is at 3", Want::date(r.day + 1)});
                 // A day gone by answers no plan: the clock does not go on it.
                 out.push_back({"en", "when's the " + ev + "? yesterday. 10am", Want::date(r.day - 1)});
                 return out;
               }});

  // ---- A task told with 把 and a sentence-final 了 ----------------------------------------------------------

  p.push_back({"ba-task-is-ahead", [](const Ref& r) {
                 std::vector<Case> out;
                 const int wd = other_weekday(r, vary(r, 7, 0, 5));
                 const std::int64_t day = next_weekday(r.day, wd, false);
                 for (const std::string& t : {"周" + wd_zh(wd) + "把报告交了吧", "你周" + wd_zh(wd) + "把钱还了",
                                              "把合同周" + wd_zh(wd) + "签了", "周" + wd_zh(wd) + "之前一定把作业做了啊"}) {
                   out.push_back({"zh-Hans", t, Want::date(day)});
                 }
                 // Before the end of that day's work day: its end.
                 out.push_back({"zh-Hans", "周" + wd_zh(wd) + "下班前把合同签了", Want::at(day, 17)});
                 out.push_back({"zh-Hant", "星期" + wd_zh(wd) + "收工前把合約簽了", Want::at(day, 17)});
                 return out;
               }});
  p.push_back({"ba-deed-told-stays-past", [](const Ref& r) {
                 std::vector<Case> out;
                 const int wd = other_weekday(r, vary(r, 8, 0, 5));
                 const std::int64_t day = last_weekday(r.day, wd, false);
                 // A subject of its own, a clause after the 了, or a question: what was done.
                 for (const std::string& t : {"他周" + wd_zh(wd) + "把合同签了", "老板周" + wd_zh(wd) + "把合同签了",
                                              "周" + wd_zh(wd) + "把合同签了，很顺利", "周" + wd_zh(wd) + "把合同签了吗",
                                              "周" + wd_zh(wd) + "去了医院"}) {
                   out.push_back({"zh-Hans", t, Want::date(day)});
                 }
                 return out;
               }});

  // ---- Anchors ----------------------------------------------------------------------------------------------

  p.push_back({"nth-of-the-month-is-the-next", [](const Ref& r) {
                 std::vector<Case> out;
                 const int dom = vary(r, 9, 1, 28);
                 const std::string ord[] = {"first", "1st"};
                 out.push_back({"en", "the lease starts the first of the month", Want::date(next_dom(r, 1))});
                 out.push_back({"en", "rent is due on the " + ord[dom % 2] + " of the month", Want::date(next_dom(r, 1))});
                 const std::string suffix = dom % 10 == 1 && dom != 11   ? "st"
                                            : dom % 10 == 2 && dom != 12 ? "nd"
                                            : dom % 10 == 3 && dom != 13 ? "rd"
                                                                         : "th";
                 out.push_back({"en", "the " + std::to_string(dom) + suffix + " of the month works",
                                Want::date(next_dom(r, dom))});
                 out.push_back({"en", "the 15th of the month at 3pm", Want::at(next_dom(r, 15), 15)});
                 return out;
               }});
  p.push_back({"nth-of-the-month-counter-shapes", [](const Ref& r) {
                 std::vector<Case> out;
                 const CivilDate c = civil_from_days(r.day);
                 const std::int64_t first = days_from_civil(c.year, c.month, 1);
                 const std::int64_t next_first =
                     c.month == 12 ? days_from_civil(c.year + 1, 1, 1) : days_from_civil(c.year, c.month + 1, 1);
                 // A month named keeps its month; told in the past, the last one.
                 out.push_back({"en", "the first of this month", Want::date(first)});
                 out.push_back({"en", "the first of next month", Want::date(next_first)});
                 out.push_back({"en", "rent was paid on the first of the month", Want::date(last_dom(r, 1))});
                 out.push_back({"en", "the day before yesterday", Want::date(r.day - 2)});
                 return out;
               }});
  p.push_back({"day-before-a-holiday-break", [](const Ref& r) {
                 std::vector<Case> out;
                 const std::int64_t eve = next_month_day(r, 10, 1) - 1;
                 for (const char* t : {"国庆放假前一天", "国庆假期前一天", "国庆节放假的前一天", "国庆长假前一天"}) {
                   out.push_back({"zh-Hans", t, Want::date(eve)});
                 }
                 out.push_back({"zh-Hans", "国庆放假前一天晚上8点出发", Want::at(eve, 20)});
                 out.push_back({"zh-Hans", "国庆放假前两天", Want::date(eve - 1)});
                 out.push_back({"zh-Hant", "國慶假期前一天", Want::date(eve)});
                 // The day before the holiday itself, as before; after the break counts from an end we do not know.
                 out.push_back({"zh-Hans", "国庆前一天", Want::date(eve)});
                 out.push_back({"zh-Hans", "国庆放假后一天", Want::none()});
                 return out;
               }});
  p.push_back({"holiday-said-with-its-weekday-joins-the-next-clock", [](const Ref& r) {
                 std::vector<Case> out;
                 const std::int64_t val = next_month_day(r, 2, 14);
                 const std::int64_t xmas = next_month_day(r, 12, 25);
                 const int wd = vary(r, 10, 0, 6);
                 out.push_back({"en", "valentine's falls on a " + wd_en(wd) + ", dinner at 8?", Want::at(val, 20)});
                 out.push_back({"en", "valentine's day is on a " + wd_short(wd) + ", dinner at 7:30pm?",
                                Want::at(val, 19, 30)});
                 out.push_back({"en", "christmas is on a " + wd_en(wd) + ", drinks at 6pm?", Want::at(xmas, 18)});
                 out.push_back({"zh-Hans", "情人节是周" + wd_zh(wd) + "，晚上8点吃饭？", Want::at(val, 20)});
                 return out;
               }});
  p.push_back({"holiday-weekday-remark-gives-way-to-another-day", [](const Ref& r) {
                 std::vector<Case> out;
                 const int wd = other_weekday(r, vary(r, 11, 0, 5));
                 const std::int64_t day = next_weekday(r.day, wd, false);
                 out.push_back({"en", "christmas is on a friday, so " + wd_en(wd) + " at 6pm?", Want::at(day, 18)});
                 out.push_back({"en", "valentine's is on a sunday, let's do " + wd_en(wd) + " at 8pm",
                                Want::at(day, 20)});
                 out.push_back({"zh-Hans", "情人节是周六，不如周" + wd_zh(wd) + "晚上8点吃饭？", Want::at(day, 20)});
                 return out;
               }});

  // ---- Names and set phrases --------------------------------------------------------------------------------

  p.push_back({"titles-sayings-firms-greetings-habits-are-no-time", [](const Ref& r) {
                 std::vector<Case> out;
                 const int wd = vary(r, 12, 0, 6);
                 const std::string h = std::to_string(vary(r, 13, 1, 11));
                 const std::string clock = h + ":" + std::to_string(vary(r, 14, 10, 59));
                 for (auto& c : none_all("en", {"the " + clock + " from Paddington is a great read",
                                                "the " + clock + " to Yuma was a classic western",
                                                "have you read the " + clock + " from paddington?",
                                                "march winds and april showers", "april showers bring may flowers",
                                                wd_en(wd) + " & Co has the best bagels",
                                                wd_lower(wd) + " & sons is closed",
                                                "the library is open " + h + "am to 6pm daily",
                                                "we're open every day from " + h + "am"})) {
                   out.push_back(c);
                 }
                 for (auto& c : none_all("zh-Hant", {"早晨啊大家", "早晨大家", "早晨呀阿明"})) out.push_back(c);
                 for (auto& c : none_all("zh-Hans", {"明天你好这首歌太好听了", "周末愉快这首歌很好听", "后天这首歌太催泪了"})) {
                   out.push_back(c);
                 }
                 return out;
               }});
  p.push_back({"names-beside-real-times-keep-the-time", [](const Ref& r) {
                 std::vector<Case> out;
                 const int wd = other_weekday(r, vary(r, 15, 0, 5));
                 const std::int64_t day = next_weekday(r.day, wd, false);
                 // A title said as a plan with its own clock; a train at the time said.
                 out.push_back({"en", "watching the 4:50 at 8pm", next_clock(r, 20)});
                 out.push_back({"en", "catching the 4:50pm from Paddington", next_clock(r, 16, 50)});
                 out.push_back({"en", "the 4:50pm train from Paddington is late", next_clock(r, 16, 50)});
                 // A month or a weekday said as a time beside the same words.
                 out.push_back({"en", "meet at Monday & Co on " + wd_en(wd) + " at 6pm", Want::at(day, 18)});
                 out.push_back({"en", "see you on " + wd_en(wd) + " & thanks again", Want::date(day)});
                 out.push_back({"en", "remind me daily at 9am", next_clock(r, 9)});
                 out.push_back({"en", "the library is open tomorrow 9am to 6pm", Want::at(r.day + 1, 9)});
                 out.push_back({"zh-Hant", "早晨啊大家，聽日十點開會", Want::at(r.day + 1, 10)});
                 out.push_back({"zh-Hans", "明天早晨7点", Want::at(r.day + 1, 7)});
                 out.push_back({"zh-Hans", "明天我听这首歌", Want::date(r.day + 1)});
                 out.push_back({"zh-Hans", "明天去看这部电影", Want::date(r.day + 1)});
                 return out;
               }});
  return p;
}

TEST(Sweep, AnsweredDaysTasksAnchorsAndNames) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::answers
