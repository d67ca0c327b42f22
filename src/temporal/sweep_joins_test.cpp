// Phrase sweep of a day and the number or clock said after a comma or question mark, with the shapes that must
// not move its answer. Rules the expected answers follow:
// - A bare number after the mark is an hour only where it can be one: after "tickets/table/seats for", "how
//   many", "how much", a price ("$8", "8 bucks") or a count ("for 4", "4 of us", "6 people") it counts or prices
//   something, and the day stands without a clock. A clock said with am/pm or as a 24-hour clock is kept as said.
// - A question about a day answered in the same message: a day said right after the question mark ("today or
//   tomorrow? tomorrow. 1pm?") takes the clock after it; a yes ("are we still doing tonight? yes, 8 at mine")
//   puts the clock on the day asked about. A bare hour on "tonight" is an evening hour. A no, or a day told in
//   the past, joins nothing. Another day proposed after a question about one ("Friday? nah Saturday, 8") takes
//   the clock after it.
// - Noise (emoji, "lol", "haha", 哈哈, "!!", "~", a leading "ok", "hey,", "好的，", "嗯，") changes no answer.
// - "tomorrow" is the day after the reference, "tonight" the reference day; an English weekday alone is the next
//   one after today, a Chinese one (never today's here) the next one; 明天 / 后天 one and two days ahead.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "temporal/sweep_testutil.hpp"

// A named namespace of its own: the test files are compiled together in one unit.
namespace quorvane::temporal::sweep::joins {
namespace {

// A day to name in English: a weekday (capitalised, lower case or short) or, every third time, "tomorrow".
Day day_for(const Ref& r, int wd) {
  if (turn(r, wd + 1, 3) == 0) return {"tomorrow", r.day + 1};
  std::string s = kEnWeekdays[static_cast<std::size_t>(wd)];
  switch (turn(r, wd, 3)) {
    case 0:
      break;
    case 1:
      // "Sun", "Wed" and "Sat" are ordinary words too; only the other short names stand alone.
      if (wd != 0 && wd != 3 && wd != 6) s = kEnWeekdaysShort[static_cast<std::size_t>(wd)];
      break;
    default:
      s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return {s, ahead(r, wd)};
}


constexpr std::array<const char*, 6> kEnTail = {" 🍻", " lol", " haha", "!!", " 😂😂", " lmao"};
constexpr std::array<const char*, 6> kEnHead = {"ok ", "hey, ", "okay ", "hi, ", "haha ", "👋 "};
constexpr std::array<const char*, 5> kZhTail = {" 😂", "哈哈", "!!", "~", "哈哈哈"};
constexpr std::array<const char*, 3> kZhHead = {"好的，", "嗯，", "嗯 "};

// The same text bare, with noise after it and with noise before and after it, each giving `want`.
void with_noise(std::vector<Case>& out, const Ref& r, int salt, const std::string& hint, const std::string& text,
                const Want& want) {
  out.push_back({hint, text, want});
  if (hint == "en") {
    const std::string tail = kEnTail[turn(r, salt, kEnTail.size())];
    out.push_back({hint, text + tail, want});
    out.push_back({hint, kEnHead[turn(r, salt + 1, kEnHead.size())] + text + tail, want});
  } else {
    const std::string tail = kZhTail[turn(r, salt, kZhTail.size())];
    out.push_back({hint, text + tail, want});
    out.push_back({hint, kZhHead[turn(r, salt + 1, kZhHead.size())] + text + tail, want});
  }
}

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;

  // ---- The comma join and its counter-shapes ---------------------------------------------------------------
  p.push_back(
      {"evening-event-comma-bare-hour-with-noise", [](const Ref& r) {
         static const std::array<const char*, 3> lead = {"say around ", "", "maybe "};
         static const std::array<const char*, 3> close = {"?", " ok?", " works?"};
         std::vector<Case> out;
         for (int wd : weekdays_for(r)) {
           const Day d = day_for(r, wd);
           const int h = 6 + static_cast<int>(turn(r, wd, 5));
           with_noise(out, r, wd, "en",
                      "drinks " + d.text + ", " + lead[turn(r, wd, lead.size())] + std::to_string(h) +
                          close[turn(r, wd + 1, close.size())],
                      Want::at(d.day, h + 12));
           // Noise before the closing mark or the closing words.
           out.push_back({"en", "drinks " + d.text + ", " + std::to_string(h) + " lol ok?", Want::at(d.day, h + 12)});
           out.push_back({"zh-Hans", zh_day_ahead(r, wd).text + "几点？晚上" + std::to_string(h) + "点哈 吧",
                          Want::at(zh_day_ahead(r, wd).day, h + 12)});
           out.push_back({"en",
                          "drinks " + d.text + ", say around " + std::to_string(h) +
                              kEnTail[turn(r, wd + 2, kEnTail.size())] + "?",
                          Want::at(d.day, h + 12)});
         }
         return out;
       }});
  p.push_back({"count-or-price-after-the-mark-keeps-only-the-day", [](const Ref& r) {
                 static const std::array<const char*, 4> counted = {"tickets for ", "table for ", "seats for ",
                                                                    "can we get a table for "};
                 static const std::array<const char*, 3> close = {" please", "?", " ok?"};
                 static const std::array<const char*, 5> asks = {"how much is parking ", "how many are coming ",
                                                                 "what's the price for ", "how many tickets for ",
                                                                 "how much for "};
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const Day d = day_for(r, wd);
                   const std::string n = std::to_string(vary(r, wd, 2, 9));
                   out.push_back(
                       {"en",
                        counted[turn(r, wd, counted.size())] + d.text + ", " + n + close[turn(r, wd + 1, close.size())],
                        Want::date(d.day)});
                   out.push_back({"en", asks[turn(r, wd, asks.size())] + d.text + "? " + n, Want::date(d.day)});
                   // A count or a price said with the number itself.
                   out.push_back({"en", "drinks " + d.text + ", for " + n + "?", Want::date(d.day)});
                   out.push_back({"en", "drinks " + d.text + ", " + n + " of us?", Want::date(d.day)});
                   out.push_back({"en", "drinks " + d.text + ", $" + n + "?", Want::date(d.day)});
                   out.push_back({"en", "tickets for " + d.text + "? " + n + " bucks each", Want::date(d.day)});
                 }
                 // "tonight" is the reference day's evening, with or without the count.
                 out.push_back(
                     {"en", "table for tonight, " + std::to_string(vary(r, 1, 2, 9)) + " please", Want::at(r.day, 18)});
                 return out;
               }});
  p.push_back(
      {"count-context-with-an-explicit-clock-keeps-the-clock", [](const Ref& r) {
         std::vector<Case> out;
         for (int wd : weekdays_for(r)) {
           const Day d = day_for(r, wd);
           const int h = 1 + static_cast<int>(turn(r, wd, 11));
           for (const ClockForm& f : said_clocks(h + 12, 30)) {
             out.push_back({"en", "tickets for " + d.text + ", " + f.text + " please", Want::at(d.day, h + 12, 30)});
           }
           out.push_back({"en", "how many are coming " + d.text + "? " + std::to_string(h) + "am", Want::at(d.day, h)});
         }
         return out;
       }});

  // ---- A question answered in the same message -------------------------------------------------------------
  p.push_back(
      {"question-answered-with-a-day-then-its-clock", [](const Ref& r) {
         std::vector<Case> out;
         const auto days = weekdays_for(r);
         const int h = 8 + static_cast<int>(turn(r, days[0], 10));
         const std::vector<ClockForm> forms = said_clocks(h, 0);
         const std::string a = kEnWeekdays[static_cast<std::size_t>(days[0])];
         const int wb = days[1];
         const std::string b = kEnWeekdays[static_cast<std::size_t>(wb)];
         for (const ClockForm& f : forms) {
           with_noise(out, r, wb, "en", a + " or " + b + "? " + b + ". " + f.text + "?", Want::at(ahead(r, wb), h));
           out.push_back({"en", "lunch today or tomorrow? tomorrow. " + f.text + "?", Want::at(r.day + 1, h)});
         }
         // The answer repeats the day offered, and a bare hour after it (one that is morning by default)
         // is no day of the month: "Saturday, 9" after "Friday or Saturday?".
         const int bare = 9 + static_cast<int>(turn(r, wb, 3));
         for (const char* mark : {", ", ". ", " "}) {
           out.push_back({"en", a + " or " + b + "? " + b + mark + std::to_string(bare), Want::at(ahead(r, wb), bare)});
         }
         return out;
       }});
  p.push_back({"question-answered-with-a-yes-then-its-clock", [](const Ref& r) {
                 std::vector<Case> out;
                 static const std::array<const char*, 7> yes = {"yes",    "yeah",     "yep",        "yesss",
                                                                "i'm in", "for sure", "count me in"};
                 static const std::array<const char*, 3> tail = {" at mine", "", " works"};
                 for (int wd : weekdays_for(r)) {
                   const Day d = day_for(r, wd);
                   const std::string y = yes[turn(r, wd, yes.size())];
                   const std::string t = tail[turn(r, wd + 1, tail.size())];
                   const int h = 7 + static_cast<int>(turn(r, wd, 4));
                   // A bare hour on tonight is in the evening; a clock that says its half of the day is kept.
                   with_noise(out, r, wd, "en", "are we still doing tonight? " + y + ", " + std::to_string(h) + t,
                              Want::at(r.day, h + 12));
                   for (const ClockForm& f : said_clocks(h + 12, 0)) {
                     out.push_back({"en", "are we still on for " + d.text + "? " + y + ", " + f.text + t,
                                    Want::at(d.day, h + 12)});
                   }
                   out.push_back({"en", "are we still doing " + d.text + "? " + y + ", " + std::to_string(h) + "am" + t,
                                  Want::at(d.day, h)});
                   // A no joins nothing: the day asked about stands alone.
                   out.push_back({"en", "are we still doing " + d.text + "? no, " + std::to_string(h) + " is too late",
                                  Want::date(d.day)});
                 }
                 // Told in the past: the day is the one gone by, with no clock.
                 out.push_back({"en", "did you go yesterday? yes, 8", Want::date(r.day - 1)});
                 return out;
               }});

  p.push_back(
      {"question-answered-with-another-day-and-its-clock", [](const Ref& r) {
         // Another day proposed after a question about one day: the clock after it is on the day proposed, an
         // evening event's bare hour in the evening, with or without a word before it that turns the first
         // day down, and whether or not the day and the number could also read as a day of the month.
         static const std::array<const char*, 5> lead = {"nah ", "how about ", "", "can't, ", "make it "};
         static const std::array<const char*, 3> mark = {", ", " ", ", at "};
         std::vector<Case> out;
         for (int wd : weekdays_for(r)) {
           const Day asked = day_for(r, wd);
           int wb = other_weekday(r, wd + 2);
           if (wb == wd) wb = other_weekday(r, wd + 3);
           std::string b = kEnWeekdays[static_cast<std::size_t>(wb)];
           if (turn(r, wd, 2) == 1) b[0] = static_cast<char>(b[0] - 'A' + 'a');
           const int h = 6 + static_cast<int>(turn(r, wd, 5));
           const std::string l = lead[turn(r, wd, lead.size())];
           with_noise(out, r, wd, "en",
                      "drinks " + asked.text + "? " + l + b + mark[turn(r, wd + 1, mark.size())] + std::to_string(h),
                      Want::at(ahead(r, wb), h + 12));
           for (const ClockForm& f : said_clocks(h, 30)) {
             out.push_back({"en", "call " + asked.text + "? " + l + b + ", " + f.text, Want::at(ahead(r, wb), h, 30)});
           }
           // The day proposed with its clock in one phrase.
           out.push_back({"en", "dinner " + asked.text + "? " + l + b + " " + std::to_string(h) + "pm",
                          Want::at(ahead(r, wb), h + 12)});
           // Chinese: the day proposed, a particle or 改 before it, the clock after it.
           const std::string zb = std::string("周") + kZhWeekdayDigits[static_cast<std::size_t>(wb)];
           const Day za = zh_day_ahead(r, wd);
           out.push_back({"zh-Hans", za.text + "？" + zb + "吧，晚上" + std::to_string(h) + "点",
                          Want::at(ahead(r, wb), h + 12)});
           out.push_back({"zh-Hans", za.text + "吃饭？改" + zb + "下午" + std::to_string(h - 4) + "点吧",
                          Want::at(ahead(r, wb), h + 8)});
         }
         return out;
       }});

  // ---- Chinese ---------------------------------------------------------------------------------------------
  p.push_back(
      {"zh-counts-answers-and-noise", [](const Ref& r) {
         std::vector<Case> out;
         for (int salt = 0; salt < 3; ++salt) {
           const Day d = zh_day_ahead(r, salt);
           const int h = 1 + static_cast<int>(turn(r, salt, 6));
           const std::string n = std::to_string(vary(r, salt, 2, 9));
           out.push_back({"zh-Hans", d.text + "的票，" + n + "张", Want::date(d.day)});
           out.push_back({"zh-Hans", d.text + "停车多少钱？" + n + "块", Want::date(d.day)});
           out.push_back({"zh-Hans", d.text + "几个人？" + n + "个", Want::date(d.day)});
           out.push_back({"zh-Hans", d.text + "订桌，" + n + "位", Want::date(d.day)});
           with_noise(out, r, salt, "zh-Hans", d.text + "下午" + std::to_string(h) + "点见", Want::at(d.day, h + 12));
           with_noise(out, r, salt, "zh-Hans", d.text + "几点？下午" + std::to_string(h) + "点",
                      Want::at(d.day, h + 12));
           // The question answered: the day said after it takes the clock; a yes puts it on the day asked.
           const int wd = other_weekday(r, salt + 3);
           const std::string other = std::string("周") + kZhWeekdayDigits[static_cast<std::size_t>(wd)];
           out.push_back({"zh-Hans", other + "还是" + d.text + "？" + d.text + "，下午" + std::to_string(h) + "点",
                          Want::at(d.day, h + 12)});
           out.push_back({"zh-Hans", "今晚还去吗？去，" + std::to_string(7 + salt) + "点", Want::at(r.day, 19 + salt)});
         }
         return out;
       }});

  // ---- Greetings and noise around messages with no time ----------------------------------------------------
  p.push_back({"greeting-with-noise-names-no-time", [](const Ref& r) {
                 std::vector<Case> out;
                 for (const char* text : {"morning team", "morning all", "hey mon what's up", "thanks mon"}) {
                   with_noise(out, r, static_cast<int>(out.size()), "en", text, Want::none());
                 }
                 return out;
               }});
  return p;
}

TEST(Sweep, JoinsAfterACommaOrQuestionAndTheirCounterShapes) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::joins
