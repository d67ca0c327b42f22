// Phrase sweep of questions that offer alternatives answered in the same message: the answer repeats an offer
// (a day, a day's short chat name, an hour, a part of the day or a meal), names it by its place ("the latter"), or
// says "next" for the other offer's day a week on; the clock said after it goes on that day. Counter-shapes: a day
// proposed instead of the offers, or a correction after the answer, answers; an explicit am/pm keeps its half of the
// day. Near misses: offers that hold no time, a count offered, and short weekday names that are ordinary words
// ("sat in traffic", "the sun is out", "just got wed") change nothing.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "temporal/sweep_testutil.hpp"

// A namespace of its own: the test sources are built together in one unit.
namespace quorvane::temporal::sweep::answer_in_message {
namespace {

// Chat spellings of each weekday, 0 = Sunday; "sun", "sat", "wed" are ordinary words too.
constexpr std::array<std::array<const char*, 2>, 7> kChat = {{{"sun", "sunday"},
                                                               {"mon", "monday"},
                                                               {"tues", "tue"},
                                                               {"weds", "wed"},
                                                               {"thurs", "thu"},
                                                               {"fri", "friday"},
                                                               {"sat", "saturday"}}};
constexpr std::array<const char*, 7> kCanto = {"日", "一", "二", "三", "四", "五", "六"};

std::string chat(const Ref& r, int wd, int salt) {
  return kChat[static_cast<std::size_t>(wd)][static_cast<std::size_t>(vary(r, salt, 0, 1))];
}
std::string zh(int wd) { return kZhWeekdayDigits[static_cast<std::size_t>(wd)]; }

// The next day with weekday `wd` strictly after today: a weekday named bare.
std::int64_t bare(const Ref& r, int wd) { return next_weekday(r.day, wd, false); }
// "this <wd>": the next one, today included.
std::int64_t this_one(const Ref& r, int wd) { return next_weekday(r.day, wd, true); }

// A clock said with no day: today when still ahead of the reference (an hour said alone while it lasts), else
// tomorrow.
Want next_clock(const Ref& r, int hour, int minute = 0) {
  const bool ahead = minute == 0 ? hour >= r.minute / 60 : hour * 60 + minute >= r.minute;
  return Want::at(ahead ? r.day : r.day + 1, hour, minute);
}
// A bare hour (1..11) said with no day and nothing to tell its half of the day: the next such clock.
Want next_bare(const Ref& r, int hour) {
  if (hour >= r.minute / 60) return Want::at(r.day, hour);
  if (hour + 12 >= r.minute / 60) return Want::at(r.day, hour + 12);
  return Want::at(r.day + 1, hour);
}

// Two different weekdays other than today's, the first one offered first.
std::array<int, 2> two_days(const Ref& r, int salt) {
  const int a = other_weekday(r, vary(r, salt, 0, 5));
  int b = other_weekday(r, vary(r, salt + 1, 0, 5));
  if (b == a) b = other_weekday(r, vary(r, salt + 1, 0, 5) + 1);
  return {a, b};
}

// Two of a pattern's cases at each reference, turned with it: every case is tried at a few dozen references of
// every weekday and hour while the sweep stays a few thousand cases.
std::vector<Case> some(const Ref& r, const std::vector<Case>& all) {
  if (all.size() <= 2) return all;
  const std::size_t start = static_cast<std::size_t>(r.day * 5 + r.minute / 30 + r.zone.size()) % all.size();
  return {all[start], all[(start + all.size() / 2) % all.size()]};
}

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;

  // ---- The answer repeats an offer -------------------------------------------------------------------------

  p.push_back({"day-offer-repeated", [](const Ref& r) {
                 std::vector<Case> out;
                 const auto [a, b] = two_days(r, 1);
                 const std::string ask = chat(r, a, 3) + " or " + chat(r, b, 4) + "? ";
                 out.push_back({"en", ask + chat(r, b, 5), Want::date(bare(r, b))});
                 out.push_back({"en", ask + chat(r, a, 6), Want::date(bare(r, a))});
                 out.push_back({"en", ask + chat(r, b, 7) + " works", Want::date(bare(r, b))});
                 out.push_back({"en", ask + "prob " + chat(r, b, 8), Want::date(bare(r, b))});
                 out.push_back({"en", ask + "the latter", Want::date(bare(r, b))});
                 out.push_back({"en", ask + "first one", Want::date(bare(r, a))});
                 out.push_back({"zh-Hans", "周" + zh(a) + "还是周" + zh(b) + "？周" + zh(b) + "吧", Want::date(bare(r, b))});
                 out.push_back({"zh-Hans", "周" + zh(a) + "还是周" + zh(b) + "？后者", Want::date(bare(r, b))});
                 out.push_back({"zh-Hant", "週" + zh(a) + "還是週" + zh(b) + "？週" + zh(b) + "好了", Want::date(bare(r, b))});
                 const std::string ca = kCanto[static_cast<std::size_t>(a)];
                 const std::string cb = kCanto[static_cast<std::size_t>(b)];
                 out.push_back({"zh-Hant", "禮拜" + ca + "定禮拜" + cb + "？禮拜" + cb + "啦", Want::date(bare(r, b))});
                 return some(r, out);
               }});
  p.push_back({"day-offer-repeated-then-clock", [](const Ref& r) {
                 std::vector<Case> out;
                 const auto [a, b] = two_days(r, 9);
                 const std::string ask = chat(r, a, 10) + " or " + chat(r, b, 11) + "? ";
                 const int h = vary(r, 12, 1, 11);
                 const std::string hs = std::to_string(h);
                 out.push_back({"en", ask + chat(r, b, 13) + ". " + hs + "pm", Want::at(bare(r, b), h + 12)});
                 out.push_back({"en", ask + chat(r, b, 14) + " works, " + hs + "am", Want::at(bare(r, b), h)});
                 out.push_back({"en", ask + chat(r, b, 15) + " " + hs + ":30pm", Want::at(bare(r, b), h + 12, 30)});
                 out.push_back({"en", "drinks " + ask + chat(r, b, 16) + ", 9", Want::at(bare(r, b), 21)});
                 out.push_back({"en", "lunch or dinner " + chat(r, b, 17) + "? dinner. 7:30", Want::at(bare(r, b), 19, 30)});
                 out.push_back({"en", chat(r, b, 18) + " lunch or dinner? lunch, 1", Want::at(bare(r, b), 13)});
                 const int eve = vary(r, 25, 6, 11);  // 晚上1点 is the small hours
                 out.push_back({"zh-Hans", "周" + zh(a) + "还是周" + zh(b) + "？周" + zh(b) + "好了，晚上" +
                                               std::to_string(eve) + "点",
                                Want::at(bare(r, b), eve + 12)});
                 out.push_back({"zh-Hans", "周" + zh(b) + "上午还是下午？下午，3点", Want::at(bare(r, b), 15)});
                 const std::string ca = kCanto[static_cast<std::size_t>(a)];
                 const std::string cb = kCanto[static_cast<std::size_t>(b)];
                 out.push_back({"zh-Hant", "禮拜" + ca + "定禮拜" + cb + "？禮拜" + cb + "啦，下晝3點半", Want::at(bare(r, b), 15, 30)});
                 return some(r, out);
               }});
  p.push_back({"next-offer-is-a-week-on", [](const Ref& r) {
                 std::vector<Case> out;
                 const int wd = vary(r, 19, 0, 6);
                 const std::string d = chat(r, wd, 20);
                 const std::int64_t first = this_one(r, wd);
                 out.push_back({"en", "this " + d + " or next? next", Want::date(first + 7)});
                 out.push_back({"en", "this " + d + " or next? next. 7pm", Want::at(first + 7, 19)});
                 out.push_back({"en", "this " + d + " or next? the next one, 8pm", Want::at(first + 7, 20)});
                 out.push_back({"en", "this " + d + " or next? the latter", Want::date(first + 7)});
                 out.push_back({"en", "this " + d + " or next? this one", Want::date(first)});
                 out.push_back({"en", d + " or the week after? the week after", Want::date(bare(r, wd) + 7)});
                 out.push_back({"en", "tmrw or the day after? the day after", Want::date(r.day + 2)});
                 // "next week" offered against a weekday: that weekday in the week after this one.
                 const std::int64_t monday = r.day - (r.weekday + 6) % 7;
                 out.push_back({"zh-Hans", "这周" + zh(wd) + "还是下周？下周", Want::date(monday + 7 + (wd + 6) % 7)});
                 // A week said with one offer holds for the weekday offered bare beside it.
                 const int other = (wd + 1 + vary(r, 38, 0, 5)) % 7;
                 out.push_back({"en", "next " + chat(r, wd, 39) + " or " + chat(r, other, 40) + "? " + chat(r, other, 41),
                                Want::date(monday + 7 + (other + 6) % 7)});
                 out.push_back({"en", "next " + chat(r, wd, 42) + " or " + chat(r, other, 43) + "? " +
                                          chat(r, other, 44) + ", 10am",
                                Want::at(monday + 7 + (other + 6) % 7, 10)});
                 out.push_back({"zh-Hans", "下周" + zh(wd) + "还是周" + zh(other) + "？周" + zh(other) + "，下午3点",
                                Want::at(monday + 7 + (other + 6) % 7, 15)});
                 out.push_back({"zh-Hans", "这周" + zh(wd) + "还是下周" + zh(wd) + "？下周" + zh(wd) + "，晚上7点",
                                Want::at(monday + 7 + (wd + 6) % 7, 19)});
                 return some(r, out);
               }});
  p.push_back({"hour-offer-repeated", [](const Ref& r) {
                 std::vector<Case> out;
                 const int h = vary(r, 21, 1, 10);
                 const std::string a = std::to_string(h);
                 const std::string b = std::to_string(h + 1);
                 // The half of the day of the clock offered beside it; with no day, the next such clock.
                 out.push_back({"en", a + " or " + b + "pm? " + b, next_clock(r, h + 13)});
                 out.push_back({"en", a + " or " + b + "pm? " + a, next_clock(r, h + 12)});
                 out.push_back({"en", "at " + a + " or " + b + "am? " + b, next_clock(r, h + 1)});
                 out.push_back({"zh-Hans", a + "点还是" + b + "点？" + b + "点吧", next_bare(r, h + 1)});
                 out.push_back({"zh-Hans", "上午还是下午？下午吧，" + a + "点", next_clock(r, h + 12)});
                 // The day and part of the day asked about hold for the hour answered.
                 const int wd = other_weekday(r, vary(r, 22, 0, 5));
                 out.push_back({"en", "tmrw morning, " + a + " or " + b + "? " + b, Want::at(r.day + 1, h + 1)});
                 out.push_back({"en", "dinner " + chat(r, wd, 23) + ", 7 or 8? 8", Want::at(bare(r, wd), 20)});
                 out.push_back({"en", "7 or 8 tmrw night? 7", Want::at(r.day + 1, 19)});
                 // The part of the day of the other offer holds for the day chosen.
                 out.push_back({"en", "movie tonight or tmrw? tmrw. 8:15", Want::at(r.day + 1, 20, 15)});
                 out.push_back({"zh-Hans", "今晚还是明天？明天，8点", Want::at(r.day + 1, 20)});
                 return some(r, out);
               }});

  // ---- Counter-shapes: a stronger signal keeps its answer --------------------------------------------------

  p.push_back({"answer-counter-shapes", [](const Ref& r) {
                 std::vector<Case> out;
                 const auto [a, b] = two_days(r, 24);
                 int c = other_weekday(r, vary(r, 26, 0, 5));
                 if (c == a || c == b) c = (c + 1) % 7 == r.weekday ? (c + 2) % 7 : (c + 1) % 7;
                 if (c == a || c == b) c = (c + 1) % 7 == r.weekday ? (c + 2) % 7 : (c + 1) % 7;
                 const std::string ask = chat(r, a, 27) + " or " + chat(r, b, 28) + "? ";
                 // A day proposed instead, or a correction after the answer.
                 out.push_back({"en", ask + "neither, " + kEnWeekdays[static_cast<std::size_t>(c)] + " 3pm",
                                Want::at(bare(r, c), 15)});
                 out.push_back({"en", ask + chat(r, b, 29) + ". actually no, " + chat(r, a, 30) + " 10am is better",
                                Want::at(bare(r, a), 10)});
                 out.push_back({"zh-Hans", "周" + zh(a) + "还是周" + zh(b) + "？都不行，下周一晚上8点吧",
                                Want::at(r.day - (r.weekday + 6) % 7 + 7, 20)});
                 // An explicit am/pm or 24-hour clock after the answer wins over the event's half of the day.
                 out.push_back({"en", "dinner " + ask + chat(r, b, 31) + ", 11am", Want::at(bare(r, b), 11)});
                 out.push_back({"en", "drinks " + ask + chat(r, b, 32) + " at 09:00", Want::at(bare(r, b), 9)});
                 // The answer turned down: nothing is joined to it.
                 out.push_back({"en", ask + chat(r, b, 33) + " is no good", Want::date(bare(r, a))});
                 return some(r, out);
               }});

  // ---- Near misses: the trigger beside no time, short names as words --------------------------------------

  p.push_back({"answer-near-misses", [](const Ref& r) {
                 std::vector<Case> out;
                 const int wd = other_weekday(r, vary(r, 34, 0, 5));
                 const std::string d = chat(r, wd, 35);
                 const std::int64_t day = bare(r, wd);
                 out.push_back({"en", "tea or coffee? coffee obv. meeting " + d + " 10am", Want::at(day, 10)});
                 out.push_back({"en", "red or white? red. bring it " + d + " 6pm", Want::at(day, 18)});
                 out.push_back({"en", "wine or beer on " + d + "? beer", Want::date(day)});
                 out.push_back({"en", "3 or 4 people " + d + "? 4", Want::date(day)});
                 out.push_back({"en", "sat in traffic for ages ugh. dinner " + d + " 8pm?", Want::at(day, 20)});
                 out.push_back({"en", "the sun is brutal. see u " + d + " at 4pm", Want::at(day, 16)});
                 // "the sun" closing a sentence is the sun, and the meal of the next sentence no event of a Sunday.
                 out.push_back({"en", "sat in the sun lol. lunch " + d + " 1pm?", Want::at(day, 13)});
                 out.push_back({"en", "sat 2 hours in the sun. dinner " + d + " at 7pm?", Want::at(day, 19)});
                 out.push_back({"en", "basking in the sun. lunch " + d + "?", Want::at(day, 12)});
                 out.push_back({"en", "my cousin just got wed lol. drinks " + d + " at 9pm?", Want::at(day, 21)});
                 out.push_back({"zh-Hans", "红的还是蓝的？蓝的。周" + zh(wd) + "下午4点取货", Want::at(day, 16)});
                 out.push_back({"en", "see ya " + chat(r, 0, 36), Want::date(bare(r, 0))});
                 out.push_back({"en", "what day's the inspection? " + chat(r, wd, 37) + ". 9", Want::at(day, 9)});
                 return some(r, out);
               }});
  return p;
}

TEST(Sweep, OffersAnsweredInTheSameMessage) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::answer_in_message
