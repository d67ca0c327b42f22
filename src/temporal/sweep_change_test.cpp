// Phrase sweep of a change of plan, with its counter-shapes and near misses. Rules the expected answers follow:
// - The new time of a change ("moved to", "got pushed to", "bumped to", "rescheduled for", "is at 3 now", 改到,
//   推迟到, 改咗) answers; the old one ("from 9", "not 9", "instead of 9", the time in the subject or object moved,
//   从上午9点, 由9點, 不是9点, 唔係9點) never does.
// - A new clock takes its day from the event's day wherever it is said in the sentence (before the change, after
//   it, after a comma); with no day, the day said with the old clock; with neither, the next such clock.
// - A bare new hour takes the half of the day of the old clock when that was said with one (the nearer reading:
//   "from 11am to 1" is 13:00, 从上午9点改到10点 10:00), else that of the event or the part of the day said for its
//   day (周日晚上, "tonight"), else the default: on another day 1 to 6 are afternoon hours and 7 to 12 as said;
//   today the first reading still to come.
// - "Same time tomorrow" (明天同一时间, 聽日同一時間, "same time next week", "same time friday") after a clock said
//   earlier in the message takes that clock; with none, the reference's own clock.
// - A time put forward and given up for a later one ("was gonna say ... but let's do ...") is no answer.
// Counter-shapes: am/pm or a 24-hour clock said with the new time, a day named with the new time. Near misses: the
// change word in another clause or beside a number that is no time changes nothing (the answer is the message's
// without it).
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "temporal/sweep_testutil.hpp"

// A named namespace of its own: the test files are compiled together in one unit.
namespace quorvane::temporal::sweep::change {
namespace {

std::string en_day(int wd) { return lower(kEnWeekdays[static_cast<std::size_t>(wd)]); }
std::string zh_day(int wd) { return std::string("周") + kZhWeekdayDigits[static_cast<std::size_t>(wd)]; }
std::string hant_day(int wd) { return std::string("星期") + kZhWeekdayDigits[static_cast<std::size_t>(wd)]; }

// A bare hour (1..12) on a day other than today: 1 to 6 in the afternoon, 7 to 12 as said.
int on_other_day(int h) { return h <= 6 ? h + 12 : h; }

// A bare hour (1..11) said for today: its first reading not before the hour under way, else the evening one.
int on_today(const Ref& r, int h) { return h >= r.minute / 60 ? h : h + 12; }

// A bare hour (1..11) said with no day: its next reading, the hour under way included.
Want next_bare(const Ref& r, int h) {
  const int now = r.minute / 60;
  if (h >= now) return Want::at(r.day, h);
  if (h + 12 >= now) return Want::at(r.day, h + 12);
  return Want::at(r.day + 1, h);
}

// The day of the next reading of a clock said with its half of the day, the hour under way included.
std::int64_t next_reading(const Ref& r, int hour) { return r.minute / 60 <= hour ? r.day : r.day + 1; }

// `keep` of the cases made for one reference, turned with it, so that each shape is tried at every kind of
// reference over the sweep while the sweep stays small.
std::vector<Case> pick(const Ref& r, std::vector<Case> all, std::size_t keep) {
  std::vector<Case> out;
  const std::size_t from = static_cast<std::size_t>(r.day + r.minute / 30) % all.size();
  for (std::size_t i = 0; i < keep && i < all.size(); ++i) out.push_back(std::move(all[(from + i) % all.size()]));
  return out;
}

// Events that say nothing of the half of the day, in both languages.
constexpr std::array<const char*, 4> kEnEvents = {"meeting", "sync", "team meeting", "catch-up"};
constexpr std::array<const char*, 3> kZhEvents = {"会", "会议", "面试"};
constexpr std::array<const char*, 2> kHantEvents = {"會", "面試"};

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;

  // ---- The new clock on the event's day, wherever the day is said ---------------------------------------------
  p.push_back({"new-clock-on-the-event-day", [](const Ref& r) {
                 std::vector<Case> out;
                 const int wd = other_weekday(r, 1);
                 const std::string day = en_day(wd);
                 const std::int64_t d = ahead(r, wd);
                 const std::string e = kEnEvents[turn(r, wd, kEnEvents.size())];
                 const int h = vary(r, wd, 1, 12);
                 const std::string n = std::to_string(h);
                 static const std::array<const char*, 6> verbs = {"moved to",       "got pushed to", "was bumped to",
                                                                  "got moved up to", "changed to",   "pushed back to"};
                 const std::string v = verbs[turn(r, wd + 1, verbs.size())];
                 const std::array<std::string, 4> forms = {
                     day + "'s " + e + " " + v + " " + n,
                     "the " + e + " on " + day + " " + v + " " + n,
                     "the " + e + " " + v + " " + n + ", still " + day,
                     "we moved " + day + "'s " + e + " to " + n,
                 };
                 out.push_back({"en", forms[turn(r, wd + 2, forms.size())], Want::at(d, on_other_day(h))});
                 // The old clock is never the answer, and its half of the day tells the new hour's.
                 const int o = vary(r, wd + 3, 8, 11);  // 8am .. 11am, moved one or two hours on
                 const int nh = o + vary(r, wd, 1, 2);   // 9 .. 13
                 const std::string nt = std::to_string(nh > 12 ? nh - 12 : nh);
                 out.push_back({"en", day + "'s " + e + " moved from " + std::to_string(o) + "am to " + nt,
                                Want::at(d, nh)});
                 const int a = vary(r, wd + 4, 1, 5);
                 out.push_back({"en", "pushing our " + day + " " + e + " from " + std::to_string(a) + " to " +
                                          std::to_string(a + 1) + "pm",
                                Want::at(d, a + 13)});
                 out.push_back({"en", day + "'s " + e + " is at " + n + " now, not " + std::to_string(h % 12 + 1),
                                Want::at(d, on_other_day(h))});
                 // The day said with the old clock; the old clock said after the new one.
                 out.push_back({"en", "moving the " + day + " " + std::to_string(o) + "am " + e + " to " + nt,
                                Want::at(d, nh)});
                 out.push_back({"en", day + "'s " + e + " moved to " + nt + " from " + std::to_string(o) + "am",
                                Want::at(d, nh)});
                 // A meal moved to a day and clock: the meal tells the hour's half of the day.
                 const int ev = vary(r, wd + 5, 6, 10);
                 out.push_back({"en", "moved dinner to " + std::to_string(ev) + " on " + day,
                                Want::at(d, ev + 12)});
                 out.push_back({"en", "moved lunch to " + day + " at " + std::to_string(vary(r, wd, 1, 2)),
                                Want::at(d, vary(r, wd, 1, 2) + 12)});
                 return pick(r, std::move(out), 2);
               }});

  // ---- Today, tomorrow, tonight, and no day at all --------------------------------------------------------------
  p.push_back({"new-clock-today-tomorrow-or-alone", [](const Ref& r) {
                 std::vector<Case> out;
                 const std::string e = kEnEvents[turn(r, 0, kEnEvents.size())];
                 const int h = vary(r, 1, 1, 11);
                 const std::string n = std::to_string(h);
                 out.push_back({"en", e + " moved to " + n + " tomorrow", Want::at(r.day + 1, on_other_day(h))});
                 out.push_back({"en", "the " + e + " got pushed to " + n + " today", Want::at(r.day, on_today(r, h))});
                 out.push_back({"en", "the " + e + " got pushed to " + n, next_bare(r, h)});
                 const int ev = vary(r, 2, 6, 11);
                 out.push_back({"en", "dinner tonight got pushed to " + std::to_string(ev), Want::at(r.day, ev + 12)});
                 // A midday meal moves 1 and 2 into the afternoon; the old hour after "instead of" is no answer.
                 const int l = vary(r, 3, 1, 2);
                 out.push_back({"en", "lunch moved to " + std::to_string(l) + " instead of 12",
                                Want::at(next_reading(r, l + 12), l + 12)});
                 // The copula and "now" tell the change; the old clock after "instead of".
                 out.push_back({"en", "the " + e + " is " + n + " now instead of " + std::to_string(h % 11 + 1),
                                next_bare(r, h)});
                 // A morning activity keeps its morning hour.
                 const int m = vary(r, 4, 8, 11);
                 out.push_back({"en", "standup moved to " + std::to_string(m) + " tomorrow", Want::at(r.day + 1, m)});
                 return pick(r, std::move(out), 1);
               }});

  // ---- Chinese and Cantonese changes ----------------------------------------------------------------------------
  p.push_back({"zh-change", [](const Ref& r) {
                 std::vector<Case> out;
                 const int wd = other_weekday(r, 2);
                 const std::int64_t d = ahead(r, wd);
                 const std::string e = kZhEvents[turn(r, wd, kZhEvents.size())];
                 const int o = vary(r, wd, 8, 10);
                 const std::string on = std::to_string(o);
                 const std::string nn = std::to_string(o + 1);
                 // 从 the old clock 改到 the new one: the morning said for the old one is the new one's.
                 static const std::array<const char*, 3> changes = {"改到", "改成", "推迟到"};
                 const std::string c = changes[turn(r, wd + 1, changes.size())];
                 out.push_back({"zh-Hans", zh_day(wd) + "的" + e + "从上午" + on + "点" + c + nn + "点", Want::at(d, o + 1)});
                 out.push_back({"zh-Hans", zh_day(wd) + "的" + e + "改到下午" + std::to_string(o - 6) + "点了",
                                Want::at(d, o + 6)});
                 // The evening said for the day.
                 const int ev = vary(r, wd + 1, 6, 10);
                 out.push_back({"zh-Hans", zh_day(wd) + "晚上的聚餐从" + std::to_string(ev) + "点改到" +
                                               std::to_string(ev + 1) + "点",
                                Want::at(d, ev + 13)});
                 // The old clock after 不是.
                 const int h = vary(r, wd + 2, 1, 5);
                 out.push_back({"zh-Hans", zh_day(wd) + "的" + e + "改到" + std::to_string(h + 1) + "点，不是" +
                                               std::to_string(h) + "点",
                                Want::at(d, h + 13)});
                 // Cantonese: 改咗 with tomorrow, 由 the old clock.
                 const std::string he = kHantEvents[turn(r, wd, kHantEvents.size())];
                 out.push_back({"zh-Hant", "聽日開會改咗" + std::to_string(h) + "點", Want::at(r.day + 1, h + 12)});
                 out.push_back({"zh-Hant", hant_day(wd) + "嘅" + he + "由上晝" + on + "點改咗去" + nn + "點",
                                Want::at(d, o + 1)});
                 return pick(r, std::move(out), 2);
               }});

  // ---- The same time ----------------------------------------------------------------------------------------------
  p.push_back({"same-time-takes-the-clock-said-before", [](const Ref& r) {
                 std::vector<Case> out;
                 const int h = vary(r, 5, 1, 6);
                 const std::string n = std::to_string(h);
                 const int wd = other_weekday(r, 3);
                 out.push_back({"en", "can't make " + n + "pm today, same time tomorrow?", Want::at(r.day + 1, h + 12)});
                 out.push_back({"en", "yoga at " + n + "pm today is cancelled, same time next week instead",
                                Want::at(r.day + 7, h + 12)});
                 out.push_back({"en", "can't do " + n + "pm tomorrow, same time " + en_day(wd) + "?",
                                Want::at(ahead(r, wd), h + 12)});
                 out.push_back({"zh-Hans", "今天下午" + n + "点的培训取消了，明天同一时间", Want::at(r.day + 1, h + 12)});
                 out.push_back({"zh-Hant", "今日下晝" + n + "點唔得，聽日同一時間", Want::at(r.day + 1, h + 12)});
                 // With no clock before it, the reference's own.
                 out.push_back({"en", "same time tomorrow?", Want::at(r.day + 1, r.minute / 60, r.minute % 60)});
                 // Given up for a later time.
                 out.push_back({"en", "was gonna say same time tomorrow but let's do " + n + "pm tomorrow",
                                Want::at(r.day + 1, h + 12)});
                 return pick(r, std::move(out), 1);
               }});

  // ---- Counter-shapes: a stronger signal said with the new time keeps its answer ----------------------------------
  p.push_back({"counter-said-clock-or-day", [](const Ref& r) {
                 std::vector<Case> out;
                 const int wd = other_weekday(r, 4);
                 const int wd2 = (wd + 2) % 7 == r.weekday ? (wd + 3) % 7 : (wd + 2) % 7;
                 const std::int64_t d = ahead(r, wd);
                 const int h = vary(r, wd, 1, 11);
                 const std::string n = std::to_string(h);
                 const std::string e = kEnEvents[turn(r, wd, kEnEvents.size())];
                 out.push_back({"en", en_day(wd) + "'s " + e + " moved to " + n + "am", Want::at(d, h)});
                 out.push_back({"en", en_day(wd) + "'s " + e + " moved to " + n + "pm", Want::at(d, h + 12)});
                 out.push_back({"en", en_day(wd) + "'s " + e + " moved to " + two(h) + ":00", Want::at(d, h)});
                 out.push_back({"en", en_day(wd) + "'s " + e + " got moved to " + en_day(wd2) + " at " + n + "pm",
                                Want::at(ahead(r, wd2), h + 12)});
                 out.push_back({"en", "moved from " + en_day(wd) + " to " + en_day(wd2) + ", still " + n + "pm",
                                Want::at(ahead(r, wd2), h + 12)});
                 out.push_back({"zh-Hans", zh_day(wd) + "的会改到" + zh_day(wd2) + "上午" + n + "点",
                                Want::at(ahead(r, wd2), h)});
                 return pick(r, std::move(out), 1);
               }});

  // ---- Near misses: the change word in another clause or beside a number that is no time ------------------------
  p.push_back({"near-miss-change-word-elsewhere", [](const Ref& r) {
                 std::vector<Case> out;
                 const int wd = other_weekday(r, 5);
                 const std::string day = en_day(wd);
                 const int h = vary(r, wd, 1, 11);
                 const std::string n = std::to_string(h);
                 const std::string plan = "meeting " + day + " at " + n + "pm";
                 static const std::array<const char*, 4> before = {
                     "we moved to a new office in 2019 lol. ", "party changed to 3 people, ",
                     "moved house last week, ", "the price changed to 4.50, "};
                 out.push_back({"en", before[turn(r, wd, before.size())] + plan, Want::at(ahead(r, wd), h + 12)});
                 out.push_back({"en", "the dinner for " + day + " was moved to room " + n,
                                answer_of(r, "en", "the dinner for " + day + " was moved")});
                 const int z = vary(r, wd + 1, 1, 6);
                 out.push_back({"zh-Hans", "文档改了" + std::to_string(h % 3 + 2) + "次了，" + zh_day(wd) + "下午" +
                                               std::to_string(z) + "点交",
                                Want::at(ahead(r, wd), z + 12)});
                 out.push_back({"zh-Hant", "搬咗屋" + std::to_string(h % 3 + 2) + "個月，" + hant_day(wd) + "晚上8點嚟食飯",
                                Want::at(ahead(r, wd), 20)});
                 // A clock said before it, the plan said as it stands: "same time" with a day of its own elsewhere.
                 out.push_back({"en", "same time zone as you now. call tmrw " + n + "am?", Want::at(r.day + 1, h)});
                 return pick(r, std::move(out), 1);
               }});
  return p;
}

TEST(Sweep, ChangeOfPlanAnswersTheNewTime) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::change
