// The sweep of a message written the ways people write it: a filler of the other language at its ends, words of
// both languages in one message, a sentence that holds no time beside it, all capitals or no capitals, and a count
// that undoes only the number it is bound to. Each shape beside its counter-shapes: a stronger signal in the same
// sentence keeps its answer, and a trigger in another sentence or beside another number changes nothing.
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temporal/sweep_testutil.hpp"

namespace quorvane::temporal::sweep::written {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A weekday other than today, its English name and the day it names.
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
  // Asked without a hint: the filler's script decides the language reported, never what the words say.
  p.push_back({"fillers-of-the-other-language", [](const Ref& r) {
                 static const std::array<std::pair<const char*, const char*>, 5> en = {
                     {{"嗯 ", ""}, {"好的，", ""}, {"", " 哈哈"}, {"嗯嗯 ", " 😂"}, {"", " 哈哈 ok"}}};
                 static const std::array<std::pair<const char*, const char*>, 4> zh = {
                     {{"ok ", ""}, {"lol ", ""}, {"", " lol"}, {"", " ok"}}};
                 const Day d = day_for(r, vary(r, 1, 0, 5));
                 const auto& [eb, ea] = en[turn(r, d.wd, en.size())];
                 const auto& [zb, za] = zh[turn(r, d.wd, zh.size())];
                 return std::vector<Case>{
                     {"", eb + std::string("tomorrow 3pm") + ea, Want::at(r.day + 1, 15)},
                     {"", eb + ("see you " + d.en + " at 7:30pm") + ea, Want::at(d.day, 19, 30)},
                     {"", eb + ("dinner " + lower(d.en) + " at 8") + ea, Want::at(d.day, 20)},
                     {"", zb + std::string("明天下午3点") + za, Want::at(r.day + 1, 15)},
                     {"", zb + (d.zh + "晚上7点半见") + za, Want::at(d.day, 19, 30)},
                     // Noise between the parts of an answer.
                     {"", "tomorrow lol 3pm", Want::at(r.day + 1, 15)},
                     {"", "明天 哈哈 下午3点", Want::at(r.day + 1, 15)},
                 };
               }});
  p.push_back({"words-of-both-languages", [](const Ref& r) {
                 const Day d = day_for(r, vary(r, 2, 0, 5));
                 return std::vector<Case>{
                     {"", d.en + "下午3点", Want::at(d.day, 15)},
                     {"", "tmr晚上八点", Want::at(r.day + 1, 20)},
                     {"en", "see you 明天 3pm", Want::at(r.day + 1, 15)},
                     {"en", "明天下午三点", Want::at(r.day + 1, 15)},
                     {"zh-Hans", "tomorrow", Want::date(r.day + 1)},
                     // An English name or product in a Chinese message keeps the Chinese answer.
                     {"", "iPhone明天发布", Want::date(r.day + 1)},
                     {"", d.zh + " deadline", Want::date(d.day)},
                     {"", d.zh + "晚上7点 meeting", Want::at(d.day, 19)},
                     // Numbers and marks alone in a Chinese message are the Chinese reading's.
                     {"", "比分3/2 ok", Want::none()},
                 };
               }});
  p.push_back({"a-sentence-without-a-time", [](const Ref& r) {
                 static const std::array<const char*, 4> told = {"the concert was amazing", "we bought 2 tickets",
                                                                 "there were 6 of us", "got the tickets!"};
                 const Day d = day_for(r, vary(r, 3, 0, 5));
                 const std::string s = told[turn(r, d.wd, told.size())];
                 const std::string plan = "see you " + lower(d.en) + " at 7:30";
                 const Want alone = Want::at(d.day, 7, 30);
                 return std::vector<Case>{
                     {"en", plan, alone},
                     {"en", s + ". " + plan, alone},
                     {"en", s + "\n" + plan, alone},
                     {"en", plan + ". " + s, alone},
                     {"en", plan + "\n" + s, alone},
                     // A signal in the plan's own sentence still acts.
                     {"en", s + ". dinner " + lower(d.en) + " at 8", Want::at(d.day, 20)},
                     {"en", s + ". " + plan + "pm", Want::at(d.day, 19, 30)},
                     // A sentence pointing back at the one before keeps it.
                     {"en", "the concert was amazing. next one is " + lower(d.en) + " at 8", Want::at(d.day, 20)},
                     {"zh-Hans", "演唱会太棒了。" + d.zh + "晚上7点见", Want::at(d.day, 19)},
                     {"zh-Hans", d.zh + "晚上7点见\n我们买了两张票", Want::at(d.day, 19)},
                 };
               }});
  p.push_back({"a-count-binds-its-own-number", [](const Ref& r) {
                 const Day d = day_for(r, vary(r, 4, 0, 5));
                 const std::string w = lower(d.en);
                 return std::vector<Case>{
                     // A counted thing said with "the" binds no number after the comma.
                     {"en", "pick up the kids " + w + ", 3?", Want::at(d.day, 15)},
                     {"en", "bring the tickets " + w + ", 4?", Want::at(d.day, 16)},
                     // The count said with its number, or asked for, keeps the day only.
                     {"en", "tickets for " + w + ", 2 please", Want::date(d.day)},
                     {"en", "drinks " + w + ", 4 of us?", Want::date(d.day)},
                     {"en", "how many for " + w + "? 5", Want::date(d.day)},
                     {"en", "guests on " + w + "? 12", Want::date(d.day)},
                     // A count beside another number leaves the clock.
                     {"en", "4 of us, " + w + " at 7pm", Want::at(d.day, 19)},
                 };
               }});
  p.push_back({"capitals-and-lower-case", [](const Ref& r) {
                 const Day d = day_for(r, vary(r, 5, 0, 5));
                 return std::vector<Case>{
                     {"en", upper("meeting moved to " + d.en + " 3pm"), Want::at(d.day, 15)},
                     {"en", upper("dinner " + d.en + " at 8"), Want::at(d.day, 20)},
                     {"en", lower("See you " + d.en + " at 7:30pm"), Want::at(d.day, 19, 30)},
                     {"en", "i live at 4 may street", Want::none()},
                     {"en", "meet at 3pm central park", Want::none()},
                     {"en", "did you see \"tomorrow never dies\"", Want::none()},
                 };
               }});
  return p;
}

TEST(Sweep, MessagesWrittenAsPeopleWriteThem) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::written
