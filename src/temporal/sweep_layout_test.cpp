// The sweep of a timed message laid out among other words: a day and its clock on lines of their own, decimals
// that are amounts, sentences and noise around the one that holds the time, night words beside hours of other
// things, English words in Chinese messages and abbreviations before names. Each shape beside its counter-shapes
// (a stronger signal keeps its answer) and its near misses (the trigger in another clause or beside another number
// changes nothing).
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temporal/calendar.hpp"
#include "temporal/sweep_testutil.hpp"

namespace quorvane::temporal::sweep::layout {
namespace {

// A weekday other than today, its English and Chinese names and the day it names.
struct Day {
  int wd;
  std::string en;
  std::string zh;  // 周N
  std::int64_t day;
};

Day day_for(const Ref& r, int salt) {
  const int wd = other_weekday(r, salt);
  return {wd, kEnWeekdays[static_cast<std::size_t>(wd)], std::string("周") + kZhWeekdayDigits[static_cast<std::size_t>(wd)],
          next_weekday(r.day, wd, false)};
}

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;
  // A day and its clock on lines of their own read as on one line, in either order, past a label that opens the
  // clock's line; a line that holds no clock after the day's keeps the day alone.
  p.push_back({"a-day-and-its-clock-on-lines-of-their-own", [](const Ref& r) {
                 const Day d = day_for(r, vary(r, 1, 0, 5));
                 const int h = vary(r, 2, 1, 11);
                 const std::string ampm = std::to_string(h) + "pm";
                 return std::vector<Case>{
                     {"en", d.en + "\n" + ampm, Want::at(d.day, h + 12)},
                     {"en", "dentist\n" + d.en + "\n" + ampm + "\nroom 4", Want::at(d.day, h + 12)},
                     {"en", "When: " + d.en + "\nTime: " + ampm + "\nWhere: the office", Want::at(d.day, h + 12)},
                     {"en", ampm + "\n" + d.en, Want::at(d.day, h + 12)},
                     // The clock's line may name the event first; a bar set apart separates as a slash does.
                     {"en", "tomorrow\ngym " + std::to_string(h) + "am?", Want::at(r.day + 1, h)},
                     {"en", d.en + " | " + ampm, Want::at(d.day, h + 12)},
                     // Lines join in pairs: the day and clock said again on the next two lines are a phrase of
                     // their own.
                     {"en", d.en + "\n" + ampm + "\n" + d.en + "\n" + ampm, Want::at(d.day, h + 12)},
                     {"en", "tomorrow\n\n" + std::to_string(h) + ":30am", Want::at(r.day + 1, h, 30)},
                     {"zh-Hans", "明天\n下午" + std::to_string(h) + "点", Want::at(r.day + 1, h + 12)},
                     {"zh-Hans", d.zh + "\n晚上" + std::to_string(6 + h % 6) + "点\n老地方", Want::at(d.day, 18 + h % 6)},
                     {"zh-Hant", "聽日\n下晝" + std::to_string(h) + "點", Want::at(r.day + 1, h + 12)},
                     // A part of the day with its day ("tonight", 今晚) on its line, the clock on the next.
                     {"zh-Hant", "今晚\n" + std::to_string(6 + h % 6) + "點\n食飯", Want::at(r.day, 18 + h % 6)},
                     {"en", "tonight\n" + std::to_string(6 + h % 6) + ":30pm", Want::at(r.day, 18 + h % 6, 30)},
                     // Counter-shapes: a clock said with the day on its own line keeps its own half of the day.
                     {"en", "run club\n" + d.en + " " + std::to_string(h) + "am\nbring water", Want::at(d.day, h)},
                     // Near misses: a number that counts on the next line, a sentence without a time before.
                     {"en", "see you " + d.en + "\n" + std::to_string(h) + " of us are coming", Want::date(d.day)},
                     {"en", "the concert was amazing\n" + d.en + " at " + ampm, Want::at(d.day, h + 12)},
                     {"zh-Hans", "我们买了" + std::to_string(h) + "张票\n" + d.zh + "晚上见", Want::at(d.day, 18)},
                 };
               }});
  // A decimal is a clock only with a sign of a clock bound to it in its own clause: prices, versions, measures and
  // rates beside a day word are amounts, and a decimal in another clause leaves the plan's clock alone.
  p.push_back({"decimals-beside-days-are-amounts", [](const Ref& r) {
                 const Day d = day_for(r, vary(r, 3, 0, 5));
                 const int h = vary(r, 4, 1, 11);
                 const std::string dec = std::to_string(h) + "." + std::to_string(vary(r, 5, 1, 5) * 10);
                 const std::string lower = [&] {
                   std::string w = d.en;
                   w[0] = static_cast<char>(w[0] - 'A' + 'a');
                   return w;
                 }();
                 return std::vector<Case>{
                     {"en", "lunch was " + dec + " today", Want::date(r.day)},
                     {"en", "node " + std::to_string(h + 10) + "." + std::to_string(h) + " ships " + lower,
                      Want::date(d.day)},
                     {"en", "the euro is " + std::to_string(h % 2) + "." + std::to_string(10 + h) + " today",
                      Want::date(r.day)},
                     {"en", "it's " + dec + " km, we run it " + lower, Want::date(d.day)},
                     {"en", "pick me up at " + std::to_string(h) + "pm tomorrow - gas is " + dec + " now",
                      Want::at(r.day + 1, h + 12)},
                     {"en", "see you " + lower + " at " + std::to_string(h) + "pm, the ticket was " + dec,
                      Want::at(d.day, h + 12)},
                     // Counter-shapes: a clock sign bound to the number keeps the clock.
                     {"en", "dinner " + lower + " at " + std::to_string(h) + ".30pm", Want::at(d.day, h + 12, 30)},
                     {"en", "lunch " + lower + " 12.30", Want::at(d.day, 12, 30)},
                     {"en", "the 7.15 bus tomorrow", Want::at(r.day + 1, 7, 15)},
                     {"en", "dinner " + lower + "? sure, 7.30", Want::at(d.day, 19, 30)},
                     // Near misses: the same decimals with no day around read nothing.
                     {"en", "lunch was " + dec, Want::none()},
                     {"en", "node " + std::to_string(h + 10) + "." + std::to_string(h) + " released", Want::none()},
                 };
               }});
  // A sentence set aside leaves its boundaries: the sentences on either side are not read as one.
  p.push_back({"sentences-set-aside-keep-their-boundaries", [](const Ref& r) {
                 const Day d = day_for(r, vary(r, 6, 0, 5));
                 const int h = vary(r, 7, 6, 11);
                 const std::string lower = [&] {
                   std::string w = d.en;
                   w[0] = static_cast<char>(w[0] - 'A' + 'a');
                   return w;
                 }();
                 return std::vector<Case>{
                     {"en", "1. buy milk 2. call mom. dinner " + lower + " at " + std::to_string(h), Want::at(d.day, h + 12)},
                     {"en", "we'll need " + std::to_string(h % 4 + 2) + ". thanks! " + d.en + " at " + std::to_string(h) + "pm?",
                      Want::at(d.day, h + 12)},
                     {"en", "got it. the room is booked. see you " + lower + " at " + std::to_string(h) + "pm. thanks!",
                      Want::at(d.day, h + 12)},
                     {"zh-Hans", "收到。我们买了" + std::to_string(h) + "张票。" + d.zh + "晚上" + std::to_string(h) + "点见",
                      Want::at(d.day, h + 12)},
                     // Counter-shape: a day and a clock in the same sentence keep each other.
                     {"en", "thanks! " + lower + " at " + std::to_string(h) + "pm works. bring 2 chairs",
                      Want::at(d.day, h + 12)},
                 };
               }});
  // Laughter, emoji and emoticons between a past clause and a plan keep them apart, as a comma does; between the
  // parts of one answer they still let them meet. A dash between clauses parts them too.
  p.push_back({"noise-between-clauses-keeps-them-apart", [](const Ref& r) {
                 static const std::array<const char*, 5> noise = {"lol", "haha", ":)", "😂", "xD"};
                 const Day d = day_for(r, vary(r, 8, 0, 5));
                 const int h = vary(r, 9, 6, 11);
                 const std::string n = noise[static_cast<std::size_t>(vary(r, 10, 0, 4))];
                 const std::string lower = [&] {
                   std::string w = d.en;
                   w[0] = static_cast<char>(w[0] - 'A' + 'a');
                   return w;
                 }();
                 return std::vector<Case>{
                     {"en", "I got 2 " + n + " dinner " + lower + " at " + std::to_string(h), Want::at(d.day, h + 12)},
                     {"en", "drinks " + lower + " " + std::to_string(h) + "pm " + n + " the meeting was long",
                      Want::at(d.day, h + 12)},
                     {"en", "it was great - see you " + lower + " at " + std::to_string(h) + "pm", Want::at(d.day, h + 12)},
                     {"en", "it was 12.50 see you " + lower + " at " + std::to_string(h) + "pm", Want::at(d.day, h + 12)},
                     {"zh-Hans", "我买了3个 哈哈 " + d.zh + "晚上" + std::to_string(h) + "点吃饭", Want::at(d.day, h + 12)},
                     // Counter-shapes: noise between the parts of one answer.
                     {"en", "tomorrow " + n + " " + std::to_string(h) + "pm", Want::at(r.day + 1, h + 12)},
                     {"zh-Hans", "明天 哈哈 下午3点", Want::at(r.day + 1, 15)},
                     // Near misses: the past said of the day itself stays past; a score's dash is no boundary.
                     {"en", "we met " + lower + " " + n + " it was fun", Want::date(last_weekday(r.day, d.wd, false))},
                     {"en", "the score was 3 - 2 on " + lower, Want::date(last_weekday(r.day, d.wd, false))},
                 };
               }});
  // A night word makes evening hours for its event's start only: an arrival, an end or a sleep after it keeps the
  // hour as said ("the night flight lands at 7 friday"); its own start stays in the evening.
  p.push_back({"night-words-only-for-the-start", [](const Ref& r) {
                 const Day d = day_for(r, vary(r, 11, 0, 5));
                 const int h = vary(r, 12, 7, 11);
                 const std::string lower = [&] {
                   std::string w = d.en;
                   w[0] = static_cast<char>(w[0] - 'A' + 'a');
                   return w;
                 }();
                 const std::string hs = std::to_string(h);
                 return std::vector<Case>{
                     {"en", "my night flight lands at " + hs + " " + lower, Want::at(d.day, h)},
                     {"en", "after the night shift I sleep till " + hs + " " + lower, Want::at(d.day, h)},
                     {"en", "the night train gets in at " + hs + " " + lower, Want::at(d.day, h)},
                     // Counter-shapes: the night event's own start.
                     {"en", "the night market opens at " + hs + " " + lower, Want::at(d.day, h + 12)},
                     {"en", "late show " + lower + " at " + hs, Want::at(d.day, h + 12)},
                     {"en", "night shift " + lower + " at " + hs, Want::at(d.day, h + 12)},
                 };
               }});
  // English names in a Chinese message and Chinese fillers beside English words are judged as in a message of one
  // language; abbreviations before names end no sentence and name no street or zone.
  p.push_back({"names-and-fillers-across-languages", [](const Ref& r) {
                 const Day d = day_for(r, vary(r, 13, 0, 5));
                 const int h = vary(r, 14, 1, 5);
                 const std::string lower = [&] {
                   std::string w = d.en;
                   w[0] = static_cast<char>(w[0] - 'A' + 'a');
                   return w;
                 }();
                 const std::string hs = std::to_string(h);
                 return std::vector<Case>{
                     {"", "问问April", Want::none()},
                     {"", "明天跟Friday吃饭", Want::date(r.day + 1)},
                     {"", "好的 every monday is a struggle", Want::none()},
                     {"", "好的 morning all", Want::none()},
                     {"", "好的 " + d.zh, Want::date(d.day)},
                     {"", d.zh + "见 好的", Want::date(d.day)},
                     {"", lower + " 好的", Want::date(d.day)},
                     {"en", "meet " + lower + " at " + hs + " near St Pancras", Want::at(d.day, h + 12)},
                     {"en", "lunch at 1 with Mr. Lee " + lower, Want::at(d.day, 13)},
                     {"en", "see you at " + hs + " on Main St. " + lower, Want::at(d.day, h + 12)},
                     {"en", "meet at " + hs + " at Mt. Pleasant " + lower, Want::at(d.day, h + 12)},
                     // Counter-shapes: a day said beside Chinese words, and a street address.
                     {"", d.en + "下午" + hs + "点", Want::at(d.day, h + 12)},
                     {"en", "I live at 10 downing st", Want::none()},
                 };
               }});
  // Old plain wrongs, each beside its counter-shape: a day and its clock with a mark between; the first of the month
  // once this month's has passed; a score before a plan; a greeting before it; a day and a clock said in the two
  // languages; the idiom of a day's end; the end of the work day once it has passed; a question of the past
  // answered in the same message.
  p.push_back({"plain-wrongs-of-old", [](const Ref& r) {
                 const Day d = day_for(r, vary(r, 15, 0, 5));
                 const int h = vary(r, 16, 1, 5);
                 const std::string lower = [&] {
                   std::string w = d.en;
                   w[0] = static_cast<char>(w[0] - 'A' + 'a');
                   return w;
                 }();
                 const std::string hs = std::to_string(h);
                 const CivilDate today = civil_from_days(r.day);
                 const std::int64_t first_next =
                     today.day == 1 ? r.day
                                    : *checked_day(today.month == 12 ? today.year + 1 : today.year,
                                                   today.month == 12 ? 1 : today.month + 1, 1);
                 std::vector<Case> out{
                     {"en", lower + " - " + hs + "pm", Want::at(d.day, h + 12)},
                     {"en", lower + " / " + hs + "pm / the usual place", Want::at(d.day, h + 12)},
                     {"en", "the first of this month", Want::date(*checked_day(today.year, today.month, 1))},
                     {"en", "score was 3-1 see you " + lower, Want::date(d.day)},
                     {"en", "the score was 3-1 on " + lower, Want::date(last_weekday(r.day, d.wd, false))},
                     {"en", "morning. lunch tomorrow at 1", Want::at(r.day + 1, 13)},
                     {"en", "morning", Want::at(r.day, 4)},
                     {"en", "morning guys, dinner " + lower + " at 7", Want::at(d.day, 19)},
                     {"en", "good evening all! breakfast " + lower + " at 8", Want::at(d.day, 8)},
                     {"en", "morning all", Want::none()},
                     {"", "明天 meeting at " + hs, Want::at(r.day + 1, h + 12)},
                     {"", d.zh + " gym " + std::to_string(h + 5) + "pm", Want::at(d.day, h + 17)},
                     {"en", "it's the end of the day, see you tomorrow at 9", Want::at(r.day + 1, 9)},
                     {"en", "by EOD", Want::at(work_day_end_day(r), 17)},
                     {"en", "when did you get back? " + lower, Want::date(last_weekday(r.day, d.wd, false))},
                     {"en", "when will you be back? " + lower, Want::date(d.day)},
                 };
                 // On the first itself the hour may be today's or tonight's: the month's first is only asked after it.
                 if (today.day != 1) out.push_back({"en", "first of the month at 9", Want::at(first_next, 9)});
                 return out;
               }});
  return p;
}

TEST(SweepLayout, TimedMessagesAmongOtherWords) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::layout
