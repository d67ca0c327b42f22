// The sweep of dotted clocks ("5.50", "9.15", "10.30") where a clock stands: the time of an alarm or a booking, an
// offer or a correction, a departure named by its time, a plan whose day is said further away in its sentence, and
// in Chinese a clock after its day or part of the day. Each shape beside its counter-shapes (a stronger signal keeps
// its answer: am/pm, a 24-hour clock, a named day) and its near misses (prices, versions, scores and measures stay
// decimals, and a decimal in another clause leaves the plan's clock alone). Each reference tries a few of each
// pattern's cases, turned with its weekday and hour, so that every case meets every zone and several hours.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temporal/calendar.hpp"
#include "temporal/sweep_testutil.hpp"

namespace quorvane::temporal::sweep::dotted {
namespace {

// Minutes of a dotted clock, never :00 or :30, so that no reference of the sweep falls on the clock itself.
int minutes_for(const Ref& r, int salt) {
  static constexpr int kMinutes[] = {5, 10, 15, 20, 25, 35, 40, 45, 50, 55};
  return kMinutes[vary(r, salt, 0, 9)];
}

std::string dotted(int hour, int minute) { return std::to_string(hour) + "." + two(minute); }

// A clock of a fixed half of the day (a morning hour of an alarm, an afternoon one, a 24-hour one): today when still
// ahead of the reference, else tomorrow.
Want next_at(const Ref& r, int hour, int minute) {
  return Want::at(hour * 60 + minute > r.minute ? r.day : r.day + 1, hour, minute);
}

// A clock said without its half of the day and without a day: the next of its two readings.
Want next_of_two(const Ref& r, int hour, int minute) {
  if (hour * 60 + minute > r.minute) return Want::at(r.day, hour, minute);
  if ((hour + 12) * 60 + minute > r.minute) return Want::at(r.day, hour + 12, minute);
  return Want::at(r.day + 1, hour, minute);
}

// A whole hour said without its half of the day and without a day: the next of its two readings, the hour under way
// counted as still ahead.
Want next_hour_of_two(const Ref& r, int hour) {
  if (hour >= r.minute / 60) return Want::at(r.day, hour);
  if (hour + 12 >= r.minute / 60) return Want::at(r.day, hour + 12);
  return Want::at(r.day + 1, hour);
}

// A clock said without its half of the day on a day named with it: from 1 to 6 an afternoon hour, else as written.
int on_a_day(int hour) { return hour <= 6 ? hour + 12 : hour; }

struct Day {
  int wd;
  std::string en;  // lower case, as chat writes it
  std::string zh;  // 周N
  std::int64_t day;
};

Day day_for(const Ref& r, int salt) {
  const int wd = other_weekday(r, salt);
  std::string en = kEnWeekdays[static_cast<std::size_t>(wd)];
  en[0] = static_cast<char>(en[0] - 'A' + 'a');
  return {wd, en, std::string("周") + kZhWeekdayDigits[static_cast<std::size_t>(wd)], next_weekday(r.day, wd, false)};
}

// `n` of the cases, turned with the reference: over the sweep's references every case is tried, at each zone and
// at several weekdays and hours.
std::vector<Case> some(const Ref& r, int salt, const std::vector<Case>& cases, std::size_t n) {
  std::vector<Case> out;
  const std::size_t start = static_cast<std::size_t>(r.day * 3 + r.minute / 60 + salt) % cases.size();
  for (std::size_t j = 0; j < n && j < cases.size(); ++j) out.push_back(cases[(start + j * 5) % cases.size()]);
  return out;
}

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;
  // The time an alarm rings is a waking hour; a table booked is a lunch or a dinner; "tonight" and "tmrw" keep their
  // day.
  p.push_back({"alarms-and-bookings", [](const Ref& r) {
                 const int h = vary(r, 1, 5, 8);
                 const int b = vary(r, 2, 6, 9);
                 const int m = minutes_for(r, 3);
                 const Day d = day_for(r, vary(r, 4, 0, 5));
                 const std::string hm = dotted(h, m), bm = dotted(b, m);
                 return some(r, 0,
                             {
                                 {"en", "alarm's set for " + hm + " ugh", next_at(r, h, m)},
                                 {"en", "set an alarm for " + hm + " pls, flight's early", next_at(r, h, m)},
                                 {"en", "alarm for " + hm + " tmrw", Want::at(r.day + 1, h, m)},
                                 {"en", "wake up call for " + hm, next_at(r, h, m)},
                                 {"en", "table booked for " + bm + " at nonna's", next_at(r, b + 12, m)},
                                 {"en", "booked a table for " + bm, next_at(r, b + 12, m)},
                                 {"en", "booking's confirmed for " + bm + " tonight", Want::at(r.day, b + 12, m)},
                                 {"zh-Hans", "闹钟定了" + hm + "，睡了", next_at(r, h, m)},
                                 {"zh-Hant", "鬧鐘較咗" + hm, next_at(r, h, m)},
                                 {"zh-Hant", "我訂了" + bm + "的位子", next_at(r, b + 12, m)},
                                 {"zh-Hant", "訂咗" + bm + "張枱", next_at(r, b + 12, m)},
                                 {"en", "my alarm is " + hm, next_at(r, h, m)},
                                 {"zh-Hans", d.zh + "部门聚餐，订了" + bm + "的位", Want::at(d.day, b + 12, m)},
                                 // Counter-shapes: am/pm said with it, a day named beside it.
                                 {"en", "alarm for " + hm + "pm", next_at(r, h + 12, m)},
                                 {"en", "booked the " + bm + "am court", next_at(r, b, m)},
                                 {"en", "table booked for " + bm + " on " + d.en, Want::at(d.day, b + 12, m)},
                                 // Near misses: a timer's length, tickets counted and paid for.
                                 {"en", "set a timer for " + hm, Want::none()},
                                 {"en", "booked 2 tickets for 12.50 each", Want::none()},
                                 {"en", "the alarm clock is 12.50", Want::none()},
                                 {"en", "the table is 4.50, the lamp 3.50", Want::none()},
                                 {"zh-Hans", "买了3.50张票", Want::none()},
                                 {"en", "the alarm clock was 12.50, see you " + d.en, Want::date(d.day)},
                             },
                             3);
               }});
  // An offer or a correction: the dotted number said as the time proposed or put right, with the next of its two
  // readings; one turned down after "not" is no answer, and of two offered the first is the answer.
  p.push_back({"offers-and-corrections", [](const Ref& r) {
                 const int h = vary(r, 5, 1, 11);
                 const int m = minutes_for(r, 6);
                 const int m2 = m == 50 ? 15 : 50;
                 const Day d = day_for(r, vary(r, 7, 0, 5));
                 const std::string hm = dotted(h, m);
                 const std::string hs = std::to_string(h);
                 return some(r, 1,
                             {
                                 {"en", "i can do " + hm + " if that helps?", next_of_two(r, h, m)},
                                 {"en", "how about " + hm + " at the cafe?", next_of_two(r, h, m)},
                                 {"en", "make it " + hm + " instead", next_of_two(r, h, m)},
                                 {"en", "meet at " + hs + "? actually " + hm + ", bus is late", next_of_two(r, h, m)},
                                 {"en", "sorry typo, it's " + hm + " not " + dotted(h, m2), next_of_two(r, h, m)},
                                 {"en", "i'd prefer " + hm, next_of_two(r, h, m)},
                                 {"en", "does " + hm + " work?", next_of_two(r, h, m)},
                                 {"en", hm + " works for me", next_of_two(r, h, m)},
                                 {"en", "would " + hm + " suit you?", next_of_two(r, h, m)},
                                 {"en", "pushed to " + hm, next_of_two(r, h, m)},
                                 {"en", "let's aim for " + hm, next_of_two(r, h, m)},
                                 // Two alternatives: the first is the answer.
                                 {"en", hs + " or " + hm + "?", next_hour_of_two(r, h)},
                                 {"zh-Hant", "改咗" + hm + "，唔係" + hs + "點", next_of_two(r, h, m)},
                                 {"zh-Hant", "唔係" + hs + "點，係" + hm, next_of_two(r, h, m)},
                                 {"en", "not at " + hs + " but " + hm, next_of_two(r, h, m)},
                                 // Counter-shapes: a named day, am/pm.
                                 {"en", "how about " + hm + " on " + d.en + "?", Want::at(d.day, on_a_day(h), m)},
                                 {"en", "how about " + hm + "pm?", next_at(r, h + 12, m)},
                                 // Near misses: haggling, a score, a version, a price told.
                                 {"en", "how about 2.50 for the lamp?", Want::none()},
                                 {"en", "i can do " + hm + " a head", Want::none()},
                                 {"en", "i can do 5.50 for the pair, pick up " + d.en, Want::date(d.day)},
                                 {"en", "the score was 2.10 not 2.50, see you " + d.en, Want::date(d.day)},
                                 {"en", "upgrade to 2.10 instead on " + d.en, Want::date(d.day)},
                                 {"en", "it's actually 3.50, see you " + d.en, Want::date(d.day)},
                                 {"en", "see you " + d.en + ", python 3.11 works", Want::date(d.day)},
                                 {"en", "the ratio is 1.15 not 1.20, see you " + d.en, Want::date(d.day)},
                                 {"en", "pushed to 1.15 in production, demo " + d.en, Want::date(d.day)},
                                 {"en", "the " + hm + " one works, meet " + d.en, Want::date(d.day)},
                             },
                             3);
               }});
  // A departure named by its time: with its vehicle, its route, the vehicle said before, or caught or missed.
  p.push_back({"departures", [](const Ref& r) {
                 const int h = vary(r, 8, 5, 11);
                 const int m = minutes_for(r, 9);
                 const int h24 = vary(r, 10, 13, 23);
                 const int k = vary(r, 11, 1, 5);
                 const Day d = day_for(r, vary(r, 12, 0, 5));
                 const std::string hm = dotted(h, m);
                 return some(r, 2,
                             {
                                 {"en", "catching the " + hm + " from waterloo", next_of_two(r, h, m)},
                                 {"en", "the " + hm + " to brighton, see u on the platform", next_of_two(r, h, m)},
                                 {"en", "last train's the " + hm + " so we can stay out", next_of_two(r, h, m)},
                                 {"en", "my flight is the " + hm, next_of_two(r, h, m)},
                                 {"en", "we're on the " + hm + " again", next_of_two(r, h, m)},
                                 {"en", "my train is " + hm, next_of_two(r, h, m)},
                                 {"zh-Hans", "末班车是11." + two(m + 1), next_of_two(r, 11, m + 1)},
                                 {"en", "catching the " + dotted(h24, m) + " to leeds", next_at(r, h24, m)},
                                 {"zh-Hans", "高铁是" + hm + "那班，别睡过头", next_of_two(r, h, m)},
                                 {"zh-Hant", "我哋坐" + hm + "嗰班車", next_of_two(r, h, m)},
                                 // Counter-shapes: a day named, am/pm.
                                 {"en", "the " + hm + " train on " + d.en, Want::at(d.day, on_a_day(h), m)},
                                 {"en", "catching the " + hm + "pm from paddington", next_at(r, h + 12, m)},
                                 // The day said after its route: "to" or "from" a place is no range.
                                 {"en", "catching the " + hm + " to bath on " + d.en, Want::at(d.day, on_a_day(h), m)},
                                 {"en", "the " + dotted(h24, m) + " from leeds " + d.en, Want::at(d.day, h24, m)},
                                 // Near misses: the same words before an amount; a departure in a clause of its own.
                                 {"en", "the 3.50 from the machine was cold", Want::none()},
                                 {"en", "on the 4.50 menu", Want::none()},
                                 {"en", "the bus fare is 2.50", Want::none()},
                                 {"en", "my train ticket is " + hm, Want::none()},
                                 {"en", "the train is " + hm + " late", Want::none()},
                                 {"en", "flight's " + dotted(h24, m), next_at(r, h24, m)},
                                 {"en", "the fare is 2.50 from leeds on " + d.en, Want::date(d.day)},
                                 {"en", "it's 1.15 to the pound on " + d.en, Want::date(d.day)},
                                 {"en", "the " + hm + " got cancelled again so meeting's " + d.en + " at " +
                                            std::to_string(k) + "pm",
                                  Want::at(d.day, k + 12)},
                                 {"zh-Hans", "昨天" + hm + "那班地铁挤死了，" + d.zh + "上午10点开会", Want::at(d.day, 10)},
                             },
                             3);
               }});
  // A plan's clock whose day is said further away in the sentence, and a Chinese clock after its day or part of the
  // day: on that day, as a clock said with a day is read unless a part of the day or an event tells its half.
  p.push_back({"a-day-further-away", [](const Ref& r) {
                 const int h = vary(r, 13, 1, 11);
                 const int e = vary(r, 14, 5, 11);
                 const int a = vary(r, 15, 1, 5);
                 const int m = minutes_for(r, 16);
                 const int k = vary(r, 17, 1, 5);
                 const Day d = day_for(r, vary(r, 18, 0, 5));
                 const std::string hm = dotted(h, m);
                 return some(r, 3,
                             {
                                 {"en", d.en + " suits, meet by the fountain " + hm, Want::at(d.day, on_a_day(h), m)},
                                 {"en", d.en + ", assuming the roads are clear, we'll be there by " + hm,
                                  Want::at(d.day, on_a_day(h), m)},
                                 {"en", d.en + " works, the meeting starts " + hm, Want::at(d.day, on_a_day(h), m)},
                                 {"en", d.en + ", we kick off " + hm, Want::at(d.day, on_a_day(h), m)},
                                 {"en", "see you " + hm + ", " + d.en, Want::at(d.day, on_a_day(h), m)},
                                 {"zh-Hant", "聽日" + hm + "開會，唔好遲", Want::at(r.day + 1, on_a_day(h), m)},
                                 {"zh-Hans", d.zh + "晚上" + dotted(e, m) + "吃饭", Want::at(d.day, e + 12, m)},
                                 {"zh-Hans", d.zh + "下午" + dotted(a, m) + "开会", Want::at(d.day, a + 12, m)},
                                 {"zh-Hans", "明天比赛" + hm + "开始", Want::at(r.day + 1, on_a_day(h), m)},
                                 // The day in an earlier clause, the time it starts or meets after it.
                                 {"zh-Hans", d.zh + "下午开会，" + dotted(a, m) + "开始", Want::at(d.day, a + 12, m)},
                                 {"zh-Hant", "聽日去行山，" + hm + "集合", Want::at(r.day + 1, on_a_day(h), m)},
                                 // Counter-shape: am/pm said with it.
                                 {"en", d.en + " suits, meet by the fountain " + hm + "pm", Want::at(d.day, h + 12, m)},
                                 // Near misses: decimals beside the day, or in another clause than the plan's clock.
                                 {"en", d.en + " is fine, lunch was 12.50", Want::date(d.day)},
                                 {"en", "node 20.11 ships " + d.en, Want::date(d.day)},
                                 {"en", "it's 7.30 km, we run it " + d.en, Want::date(d.day)},
                                 {"en", d.en + " works, coffee's 3.50 there", Want::date(d.day)},
                                 {"en", d.en + ", meet me there, 20% off 3.50 tees", Want::date(d.day)},
                                 {"en", "pick me up at " + std::to_string(k) + "pm tomorrow - gas is 3.50 now",
                                  Want::at(r.day + 1, k + 12)},
                                 {"zh-Hans", "一杯奶茶18.50元😂 明天下午" + std::to_string(k) + "点见", Want::at(r.day + 1, k + 12)},
                                 {"zh-Hant", "頭先跑咗5.5公里🏃 聽朝7點再跑", Want::at(r.day + 1, 7)},
                                 {"zh-Hans", "明天6.18大促", Want::date(r.day + 1)},
                                 {"zh-Hans", d.zh + "聚餐，人均89.50", Want::date(d.day)},
                                 {"zh-Hans", d.zh + "考试，成绩" + hm + "出", Want::date(d.day)},
                                 {"zh-Hans", "9.15开会", Want::none()},
                                 {"zh-Hans", "明天是9.15", Want::date(r.day + 1)},
                                 {"zh-Hans", "昨天跑了5.50", Want::date(r.day - 1)},
                             },
                             3);
               }});
  // An alternative said after "not" is turned down, whether the one kept is said before it or after it.
  p.push_back({"turned-down-alternatives", [](const Ref& r) {
                 const int salt = vary(r, 19, 0, 5);
                 const Day d = day_for(r, salt);
                 const Day o = day_for(r, salt + vary(r, 20, 1, 5));  // another weekday
                 const int h = vary(r, 21, 1, 5);
                 return some(r, 4,
                             {
                                 {"en", d.en + " not " + o.en, Want::date(d.day)},
                                 {"en", d.en + ", not " + o.en, Want::date(d.day)},
                                 {"en", "it's " + std::to_string(h) + "pm not " + std::to_string(h + 1) + "pm",
                                  next_at(r, h + 12, 0)},
                                 {"zh-Hans", d.zh + "，不是" + o.zh, Want::date(d.day)},
                                 {"en", "not " + o.en + ", " + d.en, Want::date(d.day)},
                                 {"zh-Hans", "不是" + o.zh + "，是" + d.zh, Want::date(d.day)},
                                 // Counter-shapes: "or" keeps the first.
                                 {"en", d.en + " or " + o.en, Want::date(d.day)},
                             },
                             2);
               }});
  return p;
}

TEST(Sweep, DottedClocksWhereAClockStands) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::dotted
