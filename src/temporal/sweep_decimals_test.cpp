// The sweep of decimals beside a day: a number written like a dotted clock ("1.58", "4.20", "3.14") is a clock only
// with evidence of one (a clock word, am/pm, a meal or an event, a vehicle, a verb of meeting or leaving, an alarm, an
// offer, a second clock in a range). Every shape of an amount, a rate, a measure, a version, a room or a code is said
// with every day word, and must answer the day alone, as the same message without its number does; its counter-shapes
// say the same number with evidence of a clock and answer that clock. Each reference tries every shape with a number
// and a day turned with it, so that every shape meets every day word, zone and several hours.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temporal/calendar.hpp"
#include "temporal/sweep_testutil.hpp"

namespace quorvane::temporal::sweep::decimals {
namespace {

// A dotted number that looks like a clock: an hour from 1 to 23 and minutes that prices and measures end in.
struct Dotted {
  int hour;
  int minute;
  std::string text;
};

Dotted dotted_for(const Ref& r, int salt) {
  static constexpr int kMinutes[] = {5, 10, 14, 15, 20, 25, 30, 35, 40, 45, 49, 50, 55, 58, 59};
  const int h = vary(r, salt, 1, 23);
  const int m = kMinutes[vary(r, salt + 7, 0, 14)];
  return {h, m, std::to_string(h) + "." + two(m)};
}

// A day word said beside the number, and the day ahead of the reference it names.
struct DayWord {
  std::string en;
  std::string zh;
  std::int64_t ahead;
};

std::vector<DayWord> day_words(const Ref& r, int salt) {
  const int wd = other_weekday(r, salt);
  std::string name = kEnWeekdays[static_cast<std::size_t>(wd)];
  name[0] = static_cast<char>(name[0] - 'A' + 'a');
  // A short name that is also a word ("sun", "wed", "sat") is read as a day only where a day stands; it is left out.
  std::string shorter = kEnWeekdaysShort[static_cast<std::size_t>(wd)];
  shorter[0] = static_cast<char>(shorter[0] - 'A' + 'a');
  if (wd == 0 || wd == 3 || wd == 6) shorter = name;
  const std::string zh = std::string("周") + kZhWeekdayDigits[static_cast<std::size_t>(wd)];
  const std::int64_t next = next_weekday(r.day, wd, false);
  return {
      {"today", "今天", r.day}, {"tomorrow", "明天", r.day + 1}, {"tmrw", "明天", r.day + 1},
      {name, zh, next},         {"on " + name, zh, next},        {shorter, zh, next},
  };
}

// Shapes whose number is no clock, each with `{n}` for the number and `{d}` for the day word.
struct Shape {
  const char* text;
  bool told;  // a deed told or a delay: it answers as the same message without its number, whatever its tense
};

constexpr Shape kAmounts[] = {
    {"diesel is {n} {d}", false},        {"the latte is {n} {d}", false},
    {"coffee's {n} {d}", false},         {"the usd rate is {n} {d}", false},
    {"tickets are {n} each {d}", false}, {"split it {n} each {d}", false},
    {"it's {n} a pint {d}", false},      {"the fare is {n} {d}", false},
    {"petrol's {n} {d}", false},         {"{d} the latte is {n}", false},
    {"the bus fare is {n} {d}", false},  {"the 2.50 bus fare is {n} {d}", false},
    {"paid {n} for parking {d}", true},  {"got it for {n} {d}", true},
    {"lunch was {n} {d}", true},         {"the train ticket was {n} {d}", true},
    {"the bill came to {n} {d}", true},
};
constexpr Shape kMeasures[] = {
    {"lost {n} kg {d}", true},     {"it's {n} degrees {d}", false}, {"the parcel weighs {n} {d}", false},
    {"my gpa is {n} {d}", false},  {"rated {n} {d}", true},         {"the train is {n} late {d}", true},
    {"a {n} mile run {d}", false}, {"grade {n} {d}", false},
};
constexpr Shape kVersions[] = {
    {"node {n} ships {d}", false}, {"python {n} lands {d}", false}, {"ios {n} drops {d}", false},
    {"we ship {n} {d}", false},    {"upgrading to {n} {d}", false}, {"update {n} goes out {d}", true},
    {"firmware {n} {d}", false},   {"chrome {n} is out {d}", true}, {"the {n} release goes live {d}", false},
};
constexpr Shape kRooms[] = {
    {"we're in room {n} {d}", false}, {"viva's in room {n} {d}", false}, {"meet in room {n} {d}", false},
    {"desk {n} {d}", false},          {"read chapter {n} {d}", false},   {"page {n} for homework {d}", false},
};
// Chinese: a decimal beside a day with no 点, no part of the day and no plan said at it.
constexpr Shape kZhShapes[] = {
    {"{d}体重{n}", false}, {"{d}的汇率{n}", false},   {"{d}升级到{n}", false}, {"{d}考了{n}", true},
    {"{d}跑了{n}", true},  {"房间{n}，{d}见", false}, {"{d}油价{n}", false},   {"{d}股票涨到{n}", false},
};

// The same message without its number, and the word that governs it ("got it for 4.20 friday" -> "got it friday":
// "got it for friday" would name a deadline).
std::string leave_out(std::string s) {
  for (const char* key : {"for {n} ", "to {n} ", "{n} ", "{n}"}) {
    if (const std::size_t at = s.find(key); at != std::string::npos) return s.erase(at, std::string(key).size());
  }
  return s;
}

std::string fill(std::string s, const std::string& n, const std::string& d) {
  const auto put = [&s](const std::string& key, const std::string& v) {
    for (std::size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + v.size())) s.replace(at, 3, v);
  };
  put("{n}", n);
  put("{d}", d);
  return s;
}

template <std::size_t N>
Pattern no_clock(const char* name, const Shape (&shapes)[N], bool chinese) {
  return {name, [&shapes, chinese](const Ref& r) {
            std::vector<Case> out;
            int salt = 0;
            for (const Shape& s : shapes) {
              const Dotted n = dotted_for(r, ++salt);
              const std::vector<DayWord> days = day_words(r, salt);
              const DayWord& d = days[static_cast<std::size_t>(vary(r, salt * 3, 0, 5))];
              const std::string hint = chinese ? "zh-Hans" : "en";
              const std::string& day = chinese ? d.zh : d.en;
              // A plan answers its day; a deed told answers what the same message without its number does, as its
              // tense is no matter of the number.
              out.push_back({hint, fill(s.text, n.text, day),
                             s.told ? answer_of(r, hint, fill(leave_out(s.text), n.text, day)) : Want::date(d.ahead)});
            }
            return out;
          }};
}

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;
  p.push_back(no_clock("amounts-and-rates", kAmounts, false));
  p.push_back(no_clock("measures", kMeasures, false));
  p.push_back(no_clock("versions", kVersions, false));
  p.push_back(no_clock("rooms-and-codes", kRooms, false));
  p.push_back(no_clock("zh-decimals-beside-a-day", kZhShapes, true));
  // Counter-shapes: the same numbers with evidence of a clock, on a day ahead.
  p.push_back(
      {"clock-evidence", [](const Ref& r) {
         const int m = dotted_for(r, 31).minute;
         const int h = vary(r, 32, 13, 22);  // a 24-hour clock: its half is written
         const std::string hm = std::to_string(h) + "." + two(m);
         const int q = vary(r, 37, 0, 3) * 15;  // a range runs on the quarter hours
         const int l = vary(r, 33, 0, 2);       // a lunch hour: 12, 1 or 2
         const std::string lm = std::to_string(l == 0 ? 12 : l) + "." + two(m);
         const int s = vary(r, 34, 5, 10);  // an evening hour said with its part of the day
         const std::string sm = std::to_string(s) + "." + two(m);
         const std::vector<DayWord> days = day_words(r, vary(r, 35, 0, 5));
         const DayWord& d = days[static_cast<std::size_t>(vary(r, 36, 1, 5))];  // not today
         return std::vector<Case>{
             {"en", "the " + hm + " coach " + d.en, Want::at(d.ahead, h, m)},
             {"en", "the " + hm + " train " + d.en, Want::at(d.ahead, h, m)},
             {"en", "catching the " + hm + " ferry " + d.en, Want::at(d.ahead, h, m)},
             {"en", "dinner " + hm + " " + d.en, Want::at(d.ahead, h, m)},
             {"en", "lunch " + lm + " " + d.en, Want::at(d.ahead, 12 + l, m)},
             {"en", "meet u outside boots " + hm + " " + d.en, Want::at(d.ahead, h, m)},
             {"en", "meet at " + hm + " " + d.en, Want::at(d.ahead, h, m)},
             {"en", "doors " + hm + " " + d.en, Want::at(d.ahead, h, m)},
             {"en", "coach departs victoria " + hm + " " + d.en, Want::at(d.ahead, h, m)},
             {"en", "can we make it " + hm + " " + d.en, Want::at(d.ahead, h, m)},
             {"en", d.en + " " + std::to_string(h) + "." + two(q) + "-" + std::to_string(h + 1) + ".30 for the review",
              Want::at(d.ahead, h, q)},
             {"en", "set an alarm for " + hm + " " + d.en, Want::at(d.ahead, h, m)},
             {"en", "the " + sm + "pm showing " + d.en, Want::at(d.ahead, s + 12, m)},
             {"en", sm + " in the evening " + d.en, Want::at(d.ahead, s + 12, m)},
             {"zh-Hans", d.zh + "晚上" + sm + "吃饭", Want::at(d.ahead, s + 12, m)},
             {"zh-Hans", d.zh + hm + "开会", Want::at(d.ahead, h, m)},
             {"zh-Hans", d.zh + hm + "的高铁", Want::at(d.ahead, h, m)},
             // A day and the number alone: nothing but the day's clock.
             {"en", d.en + " " + hm, Want::at(d.ahead, h, m)},
             {"en", hm + " " + d.en + "?", Want::at(d.ahead, h, m)},
             {"en", d.en + "\n" + hm, Want::at(d.ahead, h, m)},
             {"zh-Hans", d.zh + hm, Want::at(d.ahead, h, m)},
         };
       }});
  return p;
}

TEST(Sweep, DecimalsBesideADayAreNoClockWithoutEvidence) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::decimals
