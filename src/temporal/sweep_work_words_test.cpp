// Phrase sweep of the words for the end of the work day said without a clock ("after work", "post-work", "the end
// of the work day", "before you clock off", "after knock-off", 下班前, 下班后, 收工前, 放工): they are read as "EOD"
// is. Rules the expected answers follow:
// - Said with no day, the end of today's work day, 17:00; said at 17:00 or later, the next work day's.
// - Said with a day (beside it or apart from it in its sentence), that day's, 17:00: an English weekday alone and
//   周N the next one after today, "tomorrow" and 明天 the day after the reference; told in the past with
//   "yesterday" or 昨天 in their clause, the day before it. A day of another clause is not theirs.
// - Counter-shapes: a clock said with them is the time meant ("after work, 7", "收工前 16:30"); said after work, a
//   bare hour up to 11 is an evening hour. "Before work" is the morning, no end of the work day.
// - Near misses: the words bound to something else ("after [work stuff]", "my after-work playlist", "I work after
//   midnight", 下班车, 下班了) or told as a habit give the answer the message gives without them.
// Besides the sweep's own references, the end-of-day roll is tried at 16:59 and 17:00.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "temporal/sweep_testutil.hpp"

// A named namespace of its own: the test files are compiled together in one unit.
namespace quorvane::temporal::sweep::work_words {
namespace {

constexpr int kEnd = 17;  // the hour the work day ends

// The end of the work day said with no day: today's until it has come, then tomorrow's.
std::int64_t work_day_end(const Ref& r) { return work_day_end_day(r); }

// The day of the next reading of a clock said alone (hour:minute from 0:00), the hour under way included.
std::int64_t next_reading(const Ref& r, int hour, int minute = 0) {
  return r.minute <= hour * 60 + minute ? r.day : r.day + 1;
}

struct Said {
  const char* hint;
  const char* text;
};

// The words said alone, before what is done then or as a deadline.
constexpr std::array<Said, 18> kAlone = {{
    {"en", "after work drinks?"},
    {"en", "see you after work"},
    {"en", "post-work run?"},
    {"en", "need this by the end of the work day pls"},
    {"en", "can u sign it before you clock off?"},
    {"en", "beers after knock-off?"},
    {"en", "call me when you get off work"},
    {"en", "after work we could grab a bite"},
    {"en", "can you get it over by close of play?"},
    {"en", "once i'm off work let's talk"},
    {"zh-Hans", "下班前把合同发我"},
    {"zh-Hans", "下班后去健身"},
    {"zh-Hans", "下班之前给我回个电话"},
    {"zh-Hans", "下班的时候给我打电话"},
    {"zh-Hans", "等我下班一起吃饭"},
    {"zh-Hant", "放工去飲嘢？🍻"},
    {"zh-Hant", "收工前搞掂佢"},
    {"zh-Hant", "收工後食飯"},
}};

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;

  p.push_back({"work-end-alone-is-today-then-tomorrow", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int k = 0; k < 2; ++k) {
                   const Said& s = kAlone[turn(r, k * 5, kAlone.size())];
                   out.push_back({s.hint, s.text, Want::at(work_day_end(r), kEnd)});
                 }
                 return out;
               }});

  p.push_back(
      {"work-end-on-a-day", [](const Ref& r) {
         std::vector<Case> out;
         for (int wd : weekdays_for(r)) {
           const std::string en = lower(kEnWeekdays[static_cast<std::size_t>(wd)]);
           const std::string zh = kZhWeekdayDigits[static_cast<std::size_t>(wd)];
           const std::int64_t day = ahead(r, wd);
           // The day said beside the words, or apart from them in their sentence.
           const std::array<Case, 8> said = {{
               {"en", en + " after work, pub quiz?", Want::at(day, kEnd)},
               {"zh-Hans", "周" + zh + "下班前交周报", Want::at(day, kEnd)},
               {"en", "call me after work on " + en, Want::at(day, kEnd)},
               {"zh-Hant", "禮拜" + zh + "收工後睇戲", Want::at(day, kEnd)},
               {"en", "post-work run " + en + "?", Want::at(day, kEnd)},
               {"zh-Hans", "周" + zh + "我下班后去健身", Want::at(day, kEnd)},
               {"en", "let's pick this up end of the workday " + en, Want::at(day, kEnd)},
               {"en", en + " i need it by eod", Want::at(day, kEnd)},
           }};
           out.push_back(said[turn(r, wd, said.size())]);
         }
         const bool even = r.weekday % 2 == 0;
         out.push_back({"en", even ? "gym after work tmrw?" : "after work tomorrow, ok?", Want::at(r.day + 1, kEnd)});
         out.push_back(
             {"zh-Hans", even ? "明天下班后去健身房" : "后天收工前交", Want::at(r.day + (even ? 1 : 2), kEnd)});
         return out;
       }});

  // Told in the past with a day gone by in their clause: that day's; a day of another clause is not theirs.
  p.push_back(
      {"work-end-told-in-the-past", [](const Ref& r) {
         std::vector<Case> out;
         const bool even = r.weekday % 2 == 0;
         out.push_back({"en", even ? "we had after work drinks yesterday" : "after work drinks yesterday were fun",
                        Want::at(r.day - 1, kEnd)});
         out.push_back({"zh-Hans", even ? "昨天我下班后去了健身房" : "昨天下班前交了", Want::at(r.day - 1, kEnd)});
         out.push_back({"en", "I finished it yesterday, need the rest after work", Want::at(work_day_end(r), kEnd)});
         return out;
       }});

  // ---- Counter-shapes: a clock said with the words is the time meant ------------------------------------
  p.push_back(
      {"clock-said-with-work-end-wins", [](const Ref& r) {
         std::vector<Case> out;
         const int h = vary(r, 0, 5, 11);  // a bare hour said after work: in the evening
         const std::string n = std::to_string(h);
         const int wd = other_weekday(r, 2);
         const std::string en = lower(kEnWeekdays[static_cast<std::size_t>(wd)]);
         const std::string zh = kZhWeekdayDigits[static_cast<std::size_t>(wd)];
         switch (turn(r, 0, 4)) {
           case 0:
             out.push_back({"en", "after work, " + n, Want::at(next_reading(r, h + 12), h + 12)});
             out.push_back(
                 {"en", "after work, " + n + ":30 at the bar?", Want::at(next_reading(r, h + 12, 30), h + 12, 30)});
             break;
           case 1:
             out.push_back({"en", "after work drinks at " + n, Want::at(next_reading(r, h + 12), h + 12)});
             out.push_back({"en", en + " after work, " + n + "am", Want::at(ahead(r, wd), h)});
             break;
           case 2:
             out.push_back({"zh-Hans", "下班后" + n + "点喝一杯", Want::at(next_reading(r, h + 12), h + 12)});
             out.push_back({"zh-Hans", "周" + zh + "下班后，晚上" + n + "点老地方", Want::at(ahead(r, wd), h + 12)});
             break;
           default:
             out.push_back({"zh-Hant", "收工前 16:30 交報告", Want::at(next_reading(r, 16, 30), 16, 30)});
             out.push_back(
                 {"zh-Hans", "下班后的饭局改到晚上" + n + "点半", Want::at(next_reading(r, h + 12, 30), h + 12, 30)});
             break;
         }
         // Before work is the morning, no end of the work day.
         out.push_back({"en", "before work " + en + ", 7am coffee?", Want::at(ahead(r, wd), 7)});
         return out;
       }});

  // ---- Near misses: the words bound to something else ----------------------------------------------------
  p.push_back({"work-words-bound-elsewhere-change-nothing", [](const Ref& r) {
                 struct Pair {
                   const char* hint;
                   std::string text;
                   std::string control;
                 };
                 const int wd = other_weekday(r, 4);
                 const std::string en = lower(kEnWeekdays[static_cast<std::size_t>(wd)]);
                 const std::string zh = kZhWeekdayDigits[static_cast<std::size_t>(wd)];
                 const std::array<Pair, 8> pairs = {{
                     {"en", "after work stuff i'm free, " + en + " at 3pm?", "i'm free, " + en + " at 3pm?"},
                     {"en", "my after-work playlist has 40 songs lol. dentist " + en + " 9am",
                      "my playlist has 40 songs lol. dentist " + en + " 9am"},
                     {"en", "I work after midnight", "I sleep after midnight"},
                     {"en", "homework after dinner", "reading after dinner"},
                     {"en", "i usually hit the gym after work", "i usually hit the gym"},
                     {"zh-Hans", "下班车几点开？周" + zh + "下午3点见", "这班车几点开？周" + zh + "下午3点见"},
                     {"zh-Hans", "我下班了，周" + zh + "一起吃饭吧", "我到家了，周" + zh + "一起吃饭吧"},
                     {"zh-Hans", "他每天下班去健身", "他每天去健身"},
                 }};
                 std::vector<Case> out;
                 for (int k = 0; k < 2; ++k) {
                   const Pair& pr = pairs[turn(r, k * 3, pairs.size())];
                   out.push_back({pr.hint, pr.text, answer_of(r, pr.hint, pr.control)});
                 }
                 return out;
               }});
  return p;
}

TEST(Sweep, WorkWordsAreTheEndOfTheWorkDay) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

// The edge of the roll: said a minute before the work day ends, today's; said as it ends, the next work day's. A named day
// stays as said either side of it.
TEST(Sweep, WorkWordsRollAtTheEndOfTheWorkDay) {
  int cases = 0;
  for (const char* zone : kZones) {
    for (const char* week : kWeeks) {
      for (int d = 0; d < 7; ++d) {
        const std::int64_t day = day_of(week) + d;
        for (const char* hour : {"16:59", "17:00"}) {
          const std::string text = date_text(day) + "T" + hour + ":00";
          const auto fixed = fixed_offset_datetime(zone, text);
          ASSERT_TRUE(fixed.has_value()) << zone << " " << text;
          Ref r;
          r.zone = zone;
          r.text = text;
          r.reference = *fixed;
          r.day = day;
          r.weekday = weekday_of(day);
          r.minute = std::string(hour) == "17:00" ? kEnd * 60 : kEnd * 60 - 1;
          const std::int64_t end = work_day_end_day(r);
          const int wd = other_weekday(r, d);
          const std::string en = lower(kEnWeekdays[static_cast<std::size_t>(wd)]);
          const std::vector<Case> all = {
              {"en", d % 2 == 0 ? "after work drinks?" : "before you clock off pls", Want::at(end, kEnd)},
              {d % 2 == 0 ? "zh-Hans" : "zh-Hant", d % 2 == 0 ? "下班前把合同发我" : "放工去飲嘢？",
               Want::at(end, kEnd)},
              {"en", "monday after work", Want::at(next_weekday(day, 1, false), kEnd)},
              {"en", "post-work run " + en + "?", Want::at(ahead(r, wd), kEnd)},
          };
          for (const Case& c : all) {
            ++cases;
            const std::string why = check(r, c);
            EXPECT_TRUE(why.empty()) << why;
          }
        }
      }
    }
  }
  std::printf("roll edge: %d cases\n", cases);
}

}  // namespace
}  // namespace quorvane::temporal::sweep::work_words
