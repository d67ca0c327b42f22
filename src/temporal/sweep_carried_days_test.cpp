// Phrase sweep of the days that refusals, changes, the next sentence and the answer to a question carry to a time
// said without its own day. Rules the expected answers follow:
// - A day and clock turned down or changed for a clock said after it lend that clock their day, and the new hour
//   takes the half of the day nearest the old one ("friday 3pm doesn't work, how about 5?" is Friday 17:00). A new
//   time that names its own day keeps it; a day turned down alone lends nothing.
// - A change's new day said with its part of the day keeps the old clock only inside that part ("the 4pm got bumped
//   to thursday morning" is Thursday morning).
// - A sentence that speaks of the event named in the one before it (it, doors, my slot, anytime after, 我的时间) puts
//   its clock on that event's day; one that names an event of its own, a measure or a time told in the past does not.
// - A part of the day said alone in the answer to a question that asks a day is that day's part, as if said with it
//   ("saturday? afternoon works" answers as "saturday afternoon"); a sign-off after a day greets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temporal/sweep_testutil.hpp"

// A named namespace of its own: the test files are compiled together in one unit.
namespace quorvane::temporal::sweep::carried {
namespace {

// An English day ahead: a weekday other than today's, lower case or capitalised, or "tomorrow".
Day en_day(const Ref& r, int salt) {
  if (turn(r, salt, 4) == 0) return {"tomorrow", r.day + 1};
  const int wd = other_weekday(r, salt);
  std::string s = kEnWeekdays[static_cast<std::size_t>(wd)];
  if (turn(r, salt + 1, 2) == 0) s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return {s, ahead(r, wd)};
}

// Two weekdays ahead, other than today's and each other: their numbers, names and days.
struct TwoWeekdays {
  int w1, w2;
  std::string d1, d2;
  std::int64_t day1, day2;
};
TwoWeekdays two_weekdays(const Ref& r, int salt) {
  const int w1 = other_weekday(r, salt), w2 = other_weekday(r, salt + 2);
  return {w1, w2, kEnWeekdays[static_cast<std::size_t>(w1)], kEnWeekdays[static_cast<std::size_t>(w2)], ahead(r, w1),
          ahead(r, w2)};
}

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;

  // ---- Refusals and changes carry days -------------------------------------------------------------------------
  p.push_back({"time-given-up-lends-its-day", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int salt = 0; salt < 2; ++salt) {
                   const Day d = en_day(r, salt);
                   const int h = vary(r, salt, 2, 5);  // the afternoon hour given up
                   const int h2 = h + 1 + salt;        // the bare hour proposed, nearest it in the afternoon
                   const std::string hs = std::to_string(h), h2s = std::to_string(h2);
                   for (const std::string& t :
                        {"can't do " + d.text + " at " + hs + "pm, how about " + h2s + "?",
                         d.text + " " + hs + "pm doesn't work for me, could do " + h2s + " though",
                         d.text + " " + hs + "pm is out, " + h2s + "?", "not " + d.text + " at " + hs + "pm, " + h2s + " works",
                         d.text + " at " + hs + "pm won't work, can we do " + h2s + ":30",
                         "the " + hs + "pm on " + d.text + " clashes, bump it to " + h2s + ":30?"}) {
                     const bool half = t.find(":30") != std::string::npos;
                     out.push_back({"en", t, Want::at(d.day, h2 + 12, half ? 30 : 0)});
                   }
                   const Day z = zh_day_ahead(r, salt);
                   out.push_back({"zh-Hans", z.text + "下午" + hs + "点不行，" + h2s + "点呢", Want::at(z.day, h2 + 12)});
                   out.push_back({"zh-Hans", z.text + "下午" + hs + "点没空，" + h2s + "点半可以吗", Want::at(z.day, h2 + 12, 30)});
                   out.push_back({"zh-Hant", z.text + hs + "點唔得，" + h2s + "點得唔得", Want::at(z.day, h2 + 12)});
                   // The time kept keeps its own day.
                   const Day other = en_day(r, salt + 3);
                   out.push_back({"en", "can't do " + d.text + " at " + hs + "pm, how about " + h2s + "pm " + other.text + "?",
                                  answer_of(r, "en", h2s + "pm " + other.text)});
                   // A day turned down alone lends nothing: the clock is answered as it is said.
                   out.push_back({"en", "can't do " + d.text + ", how about " + h2s + "pm?", answer_of(r, "en", h2s + "pm")});
                   // Dropped alone, a time is still answered.
                   out.push_back({"en", "cancel my " + hs + "pm meeting", answer_of(r, "en", "my " + hs + "pm meeting")});
                 }
                 return out;
               }});
  p.push_back({"change-carries-the-old-day", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int salt = 0; salt < 2; ++salt) {
                   const Day d = en_day(r, salt);
                   const int h = vary(r, salt, 9, 11);  // a morning hour
                   const std::string hs = std::to_string(h), h2s = std::to_string(h + 1);
                   out.push_back({"en", d.text + "'s review was at " + hs + "am, now " + h2s + ":30", Want::at(d.day, h + 1, 30)});
                   out.push_back({"en", "moving the standup from " + d.text + " " + hs + "am to " + h2s,
                                  Want::at(d.day, h + 1)});
                   // A new day said with its part of the day: the old clock outside it gives way.
                   out.push_back({"en", "the 4pm got bumped to " + d.text + " morning", answer_of(r, "en", d.text + " morning")});
                   out.push_back({"en", "the " + hs + "am moved to " + d.text + " afternoon",
                                  answer_of(r, "en", d.text + " afternoon")});
                   // ... and the one inside it stays.
                   out.push_back({"en", "the " + hs + "am moved to " + d.text + " morning", Want::at(d.day, h)});
                   const Day z = zh_day_ahead(r, salt);
                   out.push_back({"zh-Hans", z.text + "上午" + hs + "点的会推到" + h2s + "点半", Want::at(z.day, h + 1, 30)});
                   out.push_back({"zh-Hant", z.text + "上午" + hs + "點的面試改到" + h2s + "點", Want::at(z.day, h + 1)});
                 }
                 return out;
               }});

  // ---- A day in one sentence and the event's clock in the next --------------------------------------------------
  p.push_back({"next-sentence-speaks-of-the-event", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int salt = 0; salt < 2; ++salt) {
                   const Day d = en_day(r, salt);
                   const int h = vary(r, salt, 6, 8);  // an evening hour said with am/pm or for an evening event
                   const std::string hs = std::to_string(h);
                   const int m = vary(r, salt + 5, 1, 5) * 10;
                   for (const std::string& t :
                        {"The concert is on " + d.text + ".\nDoors open at " + hs + "pm.",
                         "the party is " + d.text + ". it starts at " + hs + "pm",
                         "the gig is " + d.text + ".\ndoors at " + hs + "pm",
                         "dinner's on " + d.text + ". see you at " + hs + "pm"}) {
                     out.push_back({"en", t, Want::at(d.day, h + 12)});
                   }
                   out.push_back({"en", "the dentist is on " + d.text + ". my slot is 9:" + std::to_string(m),
                                  Want::at(d.day, 9, m)});
                   out.push_back({"en", "my interview is " + d.text + ". the start is 10:" + std::to_string(m),
                                  Want::at(d.day, 10, m)});
                   out.push_back({"en", d.text + "?\n\nanytime after " + std::to_string(h - 4), Want::at(d.day, h + 8)});
                   out.push_back({"en", "I'm free " + d.text + ". anytime after " + std::to_string(h - 4) + "pm",
                                  Want::at(d.day, h + 8)});
                   const Day z = zh_day_ahead(r, salt);
                   out.push_back({"zh-Hans", z.text + "面试。我的时间是下午" + std::to_string(h - 4) + "点",
                                  Want::at(z.day, h + 8)});
                   out.push_back({"zh-Hant", z.text + "去睇醫生。約咗下晝" + std::to_string(h - 4) + "點",
                                  Want::at(z.day, h + 8)});
                   // An event of its own, a measure or a time told in the past: the day alone.
                   out.push_back({"en", "call mom " + d.text + ". the viewing is at " + hs, Want::date(d.day)});
                   out.push_back({"en", "the hike is on " + d.text + ". it takes " + hs + " hours", Want::date(d.day)});
                   out.push_back({"en", "the party is on " + d.text + ". last year it started at " + hs,
                                  Want::date(d.day)});
                 }
                 return out;
               }});

  // ---- A question's day and its answer's part of the day ---------------------------------------------------------
  p.push_back({"answer-part-of-day-is-the-question-day's", [](const Ref& r) {
                 std::vector<Case> out;
                 static const char* kParts[] = {"morning", "afternoon", "evening"};
                 for (int salt = 0; salt < 2; ++salt) {
                   const Day d = en_day(r, salt);
                   const std::string part = kParts[turn(r, salt, 3)];
                   const Want as_one = answer_of(r, "en", d.text + " " + part);
                   for (const std::string& t : {d.text + "? " + part + " works", d.text + "? sure, i can do " + part,
                                                d.text + "? yes, in the " + part, "is " + d.text + " ok? yes. " + part + " is best",
                                                "which day? " + d.text + ". what time? " + part}) {
                     out.push_back({"en", t, as_one});
                   }
                   const Day z = zh_day_ahead(r, salt);
                   static const char* kZhParts[] = {"上午", "下午", "晚上"};
                   const std::string zp = kZhParts[turn(r, salt, 3)];
                   const Want zh_as_one = answer_of(r, "zh-Hans", z.text + zp);
                   out.push_back({"zh-Hans", z.text + "？好的，" + zp + "见", zh_as_one});
                   out.push_back({"zh-Hans", z.text + "有空吗？" + zp + "可以", zh_as_one});
                   // Another day answered, or a sign-off: the part of the day is not the day asked.
                   const Day other = en_day(r, salt + 3);
                   out.push_back({"en", d.text + "? no, " + other.text + " " + part, answer_of(r, "en", other.text + " " + part)});
                   out.push_back({"en", "see you " + d.text + ", night all", Want::date(d.day)});
                   out.push_back({"en", d.text + "'s team lunch will be great", Want::date(d.day)});
                 }
                 return out;
               }});

  // ---- A day and its clock given up together lend both; a time called off for another lends its day ---------------
  p.push_back({"given-up-day-and-clock-lend-both", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int salt = 0; salt < 2; ++salt) {
                   const Day d = en_day(r, salt);
                   const int h = vary(r, salt, 8, 9);  // a morning hour given up
                   const std::string hs = std::to_string(h);
                   out.push_back({"en", "can't make " + d.text + "'s " + hs + ":30, could we do " + std::to_string(h + 2) +
                                            " instead?",
                                  Want::at(d.day, h + 2)});
                   out.push_back({"en", d.text + " " + hs + "am is way too early for me. " + std::to_string(h + 3) +
                                            " instead?",
                                  Want::at(d.day, h + 3)});
                   // A stronger signal keeps the answer: the new hour said with its am/pm.
                   out.push_back({"en", "can't make " + d.text + "'s " + hs + ":30, could we do 2pm instead?",
                                  Want::at(d.day, 14)});
                   // A bare hour said before a new day is that day's.
                   const Day other = en_day(r, salt + 3);
                   out.push_back({"en", "can't make the " + hs + "am on " + d.text + ", could we do 3 " +
                                            (other.text == "tomorrow" ? "" : "on ") + other.text + " instead?",
                                  answer_of(r, "en", "3pm " + other.text)});
                   // A day alone "is off" from work: the new time keeps what it says.
                   out.push_back({"en", d.text + " is off for me, 3pm " + other.text + "?",
                                  answer_of(r, "en", "3pm " + other.text)});
                   const Day z = zh_day_ahead(r, salt);
                   out.push_back({"zh-Hans", z.text + "那顿饭往后推了，改成晚上八点半", Want::at(z.day, 20, 30)});
                   out.push_back({"zh-Hant", z.text + "七點食飯我趕唔切，八點得唔得？", Want::at(z.day, 20)});
                   // Called off alone, a time is still the one told.
                   out.push_back({"zh-Hans", z.text + "的会议取消了", Want::date(z.day)});
                 }
                 return out;
               }});

  // ---- A part of the day in the plural, preferred, answers the day asked -------------------------------------------
  p.push_back({"preferred-plural-part-answers-the-day", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int salt = 0; salt < 2; ++salt) {
                   const Day d = en_day(r, salt);
                   out.push_back({"en", d.text + "? mornings are best for me", answer_of(r, "en", d.text + " morning")});
                   out.push_back({"en", "can we do " + d.text + " instead?\nsure, evenings work for me",
                                  answer_of(r, "en", d.text + " evening")});
                   // Said as a habit or a hardship, the plural names no part of the day.
                   out.push_back({"en", d.text + "? mornings are hard for me", Want::date(d.day)});
                 }
                 return out;
               }});
  // ---- A time turned down that repeats the time just offered is that time -----------------------------------------
  p.push_back({"turned-down-repeat-is-the-offered-time", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int salt = 0; salt < 2; ++salt) {
                   const int h = vary(r, salt, 2, 4);  // the afternoon hour offered, then turned down
                   const std::string hs = std::to_string(h), h2s = std::to_string(h + 1);
                   const Day z = zh_day_ahead(r, salt);
                   const Want new_time = Want::at(z.day, h + 13, 30);
                   out.push_back({"zh-Hant", z.text + "下晝" + hs + "點見？\n" + hs + "點唔得，改" + h2s + "點半啦", new_time});
                   out.push_back({"zh-Hans", z.text + "下午" + hs + "点开会？\n" + hs + "点我有课，改到" + h2s + "点半吧", new_time});
                   // A stronger signal keeps the answer: the new time said with its part of the day, or laughter after.
                   out.push_back({"zh-Hant", z.text + "下晝" + hs + "點見？\n" + hs + "點唔得，改下晝" + h2s + "點半啦", new_time});
                   out.push_back({"zh-Hans", z.text + "下午" + hs + "点开会？\n" + hs + "点我有课，改到" + h2s + "点半吧 哈哈",
                                  new_time});
                   // Too early, said of a morning time: the new hour keeps the morning.
                   out.push_back({"zh-Hans", z.text + "早上8点跑步？\n8点太早了，9点吧", Want::at(z.day, 9)});
                   // A day turned down that repeats the day of an evening time: the new day keeps its evening clock.
                   const Day o = zh_day_ahead(r, salt + 1);
                   if (o.day != z.day) {
                     out.push_back({"zh-Hans", z.text + "晚上7点吃饭？\n" + z.text + "不行，" + o.text + "8点可以吗",
                                    Want::at(o.day, 20)});
                     out.push_back({"zh-Hans", z.text + "晚上7点吃饭？" + z.text + "不行，" + o.text + "呢", Want::at(o.day, 19)});
                   }
                   // Near miss: the hour said again with no refusal keeps the time offered.
                   out.push_back({"zh-Hant", z.text + "下晝" + hs + "點見？\n" + hs + "點得，到時見", Want::at(z.day, h + 12)});
                 }
                 return out;
               }});

  // ---- A next sentence that starts the event, or names its showing, room or table, takes the day before ----------
  p.push_back({"next-sentence-start-showing-room", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int salt = 0; salt < 2; ++salt) {
                   const Day d = en_day(r, salt);
                   const int h = vary(r, salt, 2, 5);
                   const std::string hs = std::to_string(h);
                   out.push_back({"en", "the course is " + d.text + ".\nwe're starting around " + hs + "pm",
                                  Want::at(d.day, h + 12)});
                   out.push_back({"en", "karaoke on " + d.text + " night 🎤 we've got the room from 9.", Want::at(d.day, 21)});
                   out.push_back({"en", "booked for " + d.text + " 👍 table's at 7", Want::at(d.day, 19)});
                   const Day z = zh_day_ahead(r, salt);
                   out.push_back({"zh-Hans", z.text + "去看电影吧。场次是晚上9:20的，我来买票。", Want::at(z.day, 21, 20)});
                   out.push_back({"zh-Hans", z.text + "我们去看展。九点一开门就进去", Want::at(z.day, 9)});
                   // Near misses: a count or price after "starting", a thing's size, "together" after the hour.
                   out.push_back({"en", d.text + ", starting around 4 of us", Want::date(d.day)});
                   out.push_back({"en", d.text + ". the table is 7 feet long", Want::date(d.day)});
                   out.push_back({"zh-Hans", z.text + "我们去看展。九点一起去", Want::at(z.day, 9)});
                 }
                 return out;
               }});

  // ---- A day with its meridiem alone is that half of the day ---------------------------------------------------------
  p.push_back({"day-with-meridiem-alone", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int salt = 0; salt < 2; ++salt) {
                   const Day d = en_day(r, salt);
                   out.push_back({"en", "dentist " + d.text + " pm?", answer_of(r, "en", "dentist " + d.text + " afternoon")});
                   out.push_back({"en", d.text + " am works for the call", answer_of(r, "en", d.text + " morning")});
                   // Counter-shapes: a clock said with it wins; "am" as a verb says no morning.
                   out.push_back({"en", d.text + " 8 pm works", answer_of(r, "en", d.text + " 8pm")});
                   out.push_back({"en", d.text + " am i right", Want::none()});
                 }
                 return out;
               }});

  // ---- A change denied moves nothing; a length later or earlier moves the time said before -------------------------
  p.push_back({"denied-change-and-length-change", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int salt = 0; salt < 2; ++salt) {
                   const Day d = en_day(r, salt);
                   const int h = vary(r, salt, 2, 5);  // an afternoon hour
                   const std::string hs = std::to_string(h), h2s = std::to_string(h + 2);
                   out.push_back({"en", d.text + " " + hs + "pm meeting, don't push it to " + h2s + ":30", Want::at(d.day, h + 12)});
                   out.push_back({"en", d.text + " " + hs + "pm meeting, we're not moving it to " + h2s + ":30",
                                  Want::at(d.day, h + 12)});
                   // Counter-shape: the same change said plainly, and proposed, moves it.
                   out.push_back({"en", d.text + " " + hs + "pm meeting, can we push it to " + h2s + ":30?",
                                  Want::at(d.day, h + 14, 30)});
                   out.push_back({"en", d.text + " " + hs + "pm meeting, why not move it to " + h2s + ":30?",
                                  Want::at(d.day, h + 14, 30)});
                   const Day z = zh_day_ahead(r, salt);
                   out.push_back({"zh-Hans", z.text + "下午" + hs + "点开会，不用改成" + h2s + "点半了", Want::at(z.day, h + 12)});
                   out.push_back({"zh-Hans", z.text + "下午" + hs + "点开会，改成" + h2s + "点半了", Want::at(z.day, h + 14, 30)});
                   // A length said with later or earlier moves the time said before, in its sentence or the next.
                   out.push_back({"en", d.text + " " + hs + "pm call, can we do an hour later?", Want::at(d.day, h + 13)});
                   out.push_back({"en", d.text + " " + hs + "pm call. can we do it 30 mins earlier?", Want::at(d.day, h + 11, 30)});
                   out.push_back({"en", "call " + d.text + " " + hs + "pm, bump it an hour later lol", Want::at(d.day, h + 13)});
                   // Counter-shape: a new clock with its am/pm is the new time as said.
                   out.push_back({"en", d.text + " " + hs + "pm call, can we do " + h2s + "pm instead?", Want::at(d.day, h + 14)});
                 }
                 return out;
               }});

  // ---- Of two alternatives offered, the one left when the other is turned down ------------------------------------
  p.push_back({"other-alternative", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int salt = 0; salt < 2; ++salt) {
                   const auto [w1, w2, d1, d2, day1, day2] = two_weekdays(r, salt);
                   const int h1 = vary(r, salt, 2, 5), h2 = vary(r, salt + 1, 9, 11);
                   const std::string offer = d1 + " " + std::to_string(h1) + "pm or " + d2 + " " + std::to_string(h2) + "am";
                   out.push_back({"en", offer + "? " + d1 + " is a no for me, so the other one", Want::at(day2, h2)});
                   out.push_back({"en", "I can do " + offer + ".\n" + d1 + "'s out for me, so " + d2 + " then",
                                  Want::at(day2, h2)});
                   out.push_back({"en", offer + ". scratch " + d1 + ", it's packed", Want::at(day2, h2)});
                   // Counter-shapes: the first alternative taken, or nothing said of either, is the first.
                   out.push_back({"en", offer + "? " + d1 + " works", Want::at(day1, h1 + 12)});
                   out.push_back({"en", offer + "?", Want::at(day1, h1 + 12)});
                   const std::string z1 = std::string("周") + kZhWeekdayDigits[static_cast<std::size_t>(w1)];
                   const std::string z2 = std::string("周") + kZhWeekdayDigits[static_cast<std::size_t>(w2)];
                   const std::string zoffer = z1 + "下午" + std::to_string(h1) + "点或者" + z2 + "上午" + std::to_string(h2) + "点";
                   out.push_back({"zh-Hans", zoffer + "？\n" + z1 + "不行，" + z2 + "可以", Want::at(day2, h2)});
                   out.push_back({"zh-Hans", zoffer + "？\n" + z1 + "可以", Want::at(day1, h1 + 12)});
                 }
                 return out;
               }});

  // ---- The time a change moves, the clock of an answer, the reason beside a plan --------------------------------
  p.push_back({"change-of-the-time-kept", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int salt = 0; salt < 2; ++salt) {
                   const auto [w1, w2, d1, d2, day1, day2] = two_weekdays(r, salt);
                   const int h = vary(r, salt, 2, 4);
                   const std::string hs = std::to_string(h);
                   // A clock changed after a time replaced another: the time that replaced it moves.
                   out.push_back({"en", "let's do " + d1 + " at " + hs + " instead of " + d2 + " at " + hs +
                                            ".\nactually make that " + std::to_string(h + 1) + ":30",
                                  Want::at(day1, h + 13, 30)});
                   // A new day answering the question that offered a day and clock keeps its clock.
                   out.push_back({"en", d2 + " " + hs + "pm?\ncan we do " + d1 + " instead?", Want::at(day1, h + 12)});
                   out.push_back({"en", d2 + " " + hs + "pm?\n" + d1 + " at " + std::to_string(h + 2) + " instead",
                                  Want::at(day1, h + 14)});
                   // An hour opening an answer with its day after it.
                   out.push_back({"en", "dinner " + d2 + " 7pm?\nno, 8 " + d1, Want::at(day1, 20)});
                   // A bare hour before a place and its day.
                   out.push_back({"en", "let's say 8 at the pub " + d1, Want::at(day1, 20)});
                   out.push_back({"en", "we need 8 at the office " + d1, Want::date(day1)});
                   // The writer's own appointment beside a change is its reason, not its time.
                   out.push_back({"en", "meeting " + d1 + " 10am ok?\ncan we push it to " + hs +
                                            "? got a dentist thing in the morning",
                                  Want::at(day1, h + 12)});
                   out.push_back({"en", "meeting " + d1 + " 10am ok?\ncan we push it to " + hs + "?",
                                  Want::at(day1, h + 12)});
                 }
                 return out;
               }});
  return p;
}

TEST(Sweep, RefusalsChangesNextSentencesAndAnswersCarryTheirDay) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::carried
