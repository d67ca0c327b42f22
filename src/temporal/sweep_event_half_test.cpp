// Phrase sweep of the half of the day that an event gives a bare or dotted hour, in both languages: event words x
// hours x days x references, with their counter-shapes and near misses. Rules the expected answers follow:
// - What people do in the evening (dinner, drinks, a gig, karaoke, a movie, 火锅, 打边炉, 唱K) makes an hour from 5 to
//   11 an evening hour; what is held from the afternoon into the evening (doors, a match, a kick-off, a showing, a
//   bbq, 烧烤, 球赛) an hour from 1 to 9; a table, a booking or a meal of no named time (吃饭) an hour from 1 to 10.
// - What happens at dawn (a night bus or ferry getting in, an early or red-eye flight, an alarm, a dawn walk, 早茶,
//   早班机, 闹钟) keeps an hour from 4 to 11 in the morning.
// - Counter-shapes: am/pm or a part of the day said for the clock wins over the event.
// - Near misses: an event or a part of the day said in a clause that is not the plan's (a told evening, a greeting,
//   an offer the plan does not answer, a thing a night word only qualifies) changes nothing: the answer is the one
//   the plan gives alone.
// An English weekday alone is the next one after today; 周N, 週N and 星期N likewise; 明天 and 聽日 the next day.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "temporal/sweep_testutil.hpp"

// A named namespace of its own: the test files are compiled together in one unit.
namespace quorvane::temporal::sweep::event_half {
namespace {

// A phrase with its slots: {d} the day, {h} the hour, {m} the minutes of a dotted clock ("7.45").
struct Shape {
  const char* text;
  int lo;        // the hours it is said with: lo..hi
  int hi;
  bool evening;  // read as an afternoon or evening hour, else as said in the morning
};

std::string fill(std::string s, const std::string& day, int hour) {
  for (const auto& [slot, with] : {std::pair<std::string, std::string>{"{d}", day}, {"{h}", std::to_string(hour)}}) {
    for (std::size_t at = s.find(slot); at != std::string::npos; at = s.find(slot)) s.replace(at, slot.size(), with);
  }
  return s;
}

// The minutes a shape says after its hour: ":30", ".45" or "点半" style endings are in its text.
int minutes_of(const std::string& shape) {
  if (shape.find("{h}.45") != std::string::npos) return 45;
  if (shape.find("{h}.30") != std::string::npos || shape.find("{h}:30") != std::string::npos ||
      shape.find("{h}点半") != std::string::npos || shape.find("{h}點半") != std::string::npos) {
    return 30;
  }
  return 0;
}

// Each shape at each weekday of the reference, with an hour of its range.
std::vector<Case> cases_of(const Ref& r, const char* hint, const std::vector<Shape>& shapes,
                           const std::array<const char*, 7>& day_names, int salt) {
  std::vector<Case> out;
  for (int wd : weekdays_for(r)) {
    const Shape& s = shapes[turn(r, wd + salt, shapes.size())];
    const int h = vary(r, wd + salt, s.lo, s.hi);
    const std::string text = fill(s.text, day_names[static_cast<std::size_t>(wd)], h);
    out.push_back({hint, text, Want::at(ahead(r, wd), s.evening ? h + 12 : h, minutes_of(s.text))});
  }
  return out;
}

constexpr std::array<const char*, 7> kEnDays = {"sunday",   "monday", "tuesday", "wednesday",
                                                "thursday", "friday", "saturday"};
constexpr std::array<const char*, 7> kHansDays = {"周日", "周一", "周二", "周三", "周四", "周五", "周六"};
constexpr std::array<const char*, 7> kHantDays = {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"};

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;

  p.push_back({"en-evening-and-afternoon-events", [](const Ref& r) {
                 static const std::vector<Shape> shapes = {
                     {"dinner {d} at {h}", 5, 11, true},
                     {"drinks at {h} {d}?", 5, 11, true},
                     {"the gig on {d} starts at {h}", 5, 11, true},
                     {"karaoke {d}, {h}:30", 5, 11, true},
                     {"doors at {h}.30 {d}, don't be late", 1, 9, true},
                     {"the match {d} kicks off at {h}", 1, 9, true},
                     {"kick-off {d} at {h}", 1, 9, true},
                     {"the {h}.45 showing on {d}?", 1, 9, true},
                     {"bbq {d} at {h}", 1, 9, true},
                     {"got us a table at the thai place {d}, {h}.45", 1, 10, true},
                     {"booking's at {h} {d}, 6 of us", 1, 10, true},
                     {"table for 4 {d} at {h}", 1, 10, true},
                     {"{d} show at {h}.30", 5, 11, true},
                     {"got tickets for {d}'s show, {h}:30 start", 5, 11, true},
                     {"let's meet at the pub at {h} {d}", 5, 11, true},
                     {"booked for {d} 👍 table's at {h}", 1, 10, true}};
                 return cases_of(r, "en", shapes, kEnDays, 0);
               }});

  p.push_back({"en-dawn-events", [](const Ref& r) {
                 static const std::vector<Shape> shapes = {
                     {"night bus gets in at {h} {d}", 4, 10, false},
                     {"the overnight ferry gets in at {h}.30 {d}", 4, 10, false},
                     {"my night flight lands {d} at {h}", 4, 10, false},
                     {"early flight {d} at {h}.45", 4, 10, false},
                     {"red-eye lands at {h} {d}, can you grab me?", 4, 10, false},
                     {"dawn walk {d} at {h}?", 4, 10, false},
                     {"alarm's set for {h} {d}", 4, 10, false},
                     {"breakfast {d} at {h}", 4, 10, false},
                     {"{d} at {h}:30 in the lobby - set an alarm", 4, 10, false}};
                 return cases_of(r, "en", shapes, kEnDays, 1);
               }});

  // Counter-shapes: am/pm or a part of the day said for the clock wins over the event.
  p.push_back({"en-said-half-wins", [](const Ref& r) {
                 static const std::vector<Shape> shapes = {
                     {"dinner {d} at {h}am", 5, 11, false},
                     {"doors {d} at {h}am", 1, 9, false},
                     {"table for 4 {d} at {h} in the morning", 7, 10, false},
                     {"night bus gets in at {h}pm {d}", 4, 10, true},
                     {"early flight {d} at {h}pm", 4, 10, true},
                     {"alarm for {h}pm {d} to call mum", 4, 10, true},
                     {"{d} show at {h}.30am for the school", 8, 11, false},
                     {"fire alarm test {d} at {h}", 1, 5, true}};
                 return cases_of(r, "en", shapes, kEnDays, 2);
               }});

  // Near misses: the event or part of the day of another clause is not the plan's.
  p.push_back({"en-half-of-another-clause", [](const Ref& r) {
                 static const std::array<std::pair<const char*, const char*>, 6> shapes = {{
                     {"dinner was great | ", "meeting {d} at {h}"},
                     {"fancy breakfast? ", "pick me up {d} at {h}"},
                     {"fancy breakfast?. ", "collect me at {h} {d}"},
                     {"the night shift was rough, ", "see you {d} at {h}"},
                     {"", "meeting {d} at {h}, dinner was great"},
                     {"good morning! ", "drinks {d} at {h}"},
                 }};
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const auto& [before, plan] = shapes[turn(r, wd, shapes.size())];
                   const std::string day = kEnDays[static_cast<std::size_t>(wd)];
                   const std::string said = fill(plan, day, vary(r, wd, 1, 11));
                   const std::string base = said.substr(0, said.find(", dinner"));
                   out.push_back({"en", before + said, answer_of(r, "en", base)});
                 }
                 return out;
               }});

  p.push_back({"zh-evening-and-afternoon-events", [](const Ref& r) {
                 static const std::vector<Shape> hans = {
                     {"{d}{h}点吃火锅", 5, 10, true},    {"{d}{h}点半去KTV", 5, 10, true},
                     {"{d}打边炉，{h}点，老地方", 5, 10, true}, {"{d} dinner {h}点半 ok吗", 5, 10, true},
                     {"{d}{h}点吃饭 行", 1, 10, true},   {"{d}{h}点烧烤", 1, 9, true},
                     {"{d}球赛{h}点开打，一起看？", 1, 9, true},
                     {"{d}的演出{h}点半开场", 5, 9, true}};
                 static const std::vector<Shape> hant = {
                     {"{d}{h}點打邊爐，唔好遲", 5, 10, true}, {"{d}{h}點半食飯", 1, 10, true},
                     {"{d}{h}點燒肉，記得來", 5, 10, true},  {"{d}球賽{h}點開打", 1, 9, true},
                     {"套票係{d}嘅。{h}點半開場", 5, 9, true}};
                 std::vector<Case> out = cases_of(r, "zh-Hans", hans, kHansDays, 0);
                 for (Case& c : cases_of(r, "zh-Hant", hant, kHantDays, 1)) out.push_back(std::move(c));
                 return out;
               }});

  p.push_back({"zh-dawn-events", [](const Ref& r) {
                 static const std::vector<Shape> hans = {{"{d}{h}点饮早茶", 5, 9, false},
                                                         {"{d}的早班机{h}点起飞", 4, 9, false},
                                                         {"{d}{h}点半吃早餐", 5, 9, false},
                                                         {"{d}的航班特别早，{h}点就得到机场", 4, 7, false}};
                 static const std::vector<Shape> hant = {{"{d}{h}點半飲早茶，老地方", 5, 9, false},
                                                         {"{d}坐夜車，{h}點到", 4, 9, false}};
                 std::vector<Case> out = cases_of(r, "zh-Hans", hans, kHansDays, 2);
                 for (Case& c : cases_of(r, "zh-Hant", hant, kHantDays, 3)) out.push_back(std::move(c));
                 // An alarm said before its day: "鬧鐘設五點，明天要趕高鐵".
                 const int h = vary(r, 5, 4, 9);
                 out.push_back({"zh-Hant", "鬧鐘設" + std::to_string(h) + "點，明天要趕高鐵", Want::at(r.day + 1, h)});
                 return out;
               }});

  // Counter-shapes and near misses in Chinese: a part of the day said for the clock wins; an event of another clause
  // (a meal told, a greeting, a night word that only qualifies a thing) changes nothing.
  p.push_back({"zh-said-half-and-other-clauses", [](const Ref& r) {
                 static const std::vector<Shape> said = {{"{d}早上{h}点吃火锅", 7, 9, false},
                                                         {"{d}下午{h}点打边炉", 1, 5, true},
                                                         {"{d}晚上{h}点的红眼航班", 6, 11, true}};
                 std::vector<Case> out = cases_of(r, "zh-Hans", said, kHansDays, 4);
                 static const std::array<std::pair<const char*, const char*>, 4> other = {{
                     {"晚饭吃了火锅 🙂 ", "{d}{h}点开会"},
                     {"早上好 how are you?\n", "{d}{h}点去KTV"},
                     {"夜班补贴的事，", "{d}{h}点谈"},
                     {"昨晚太累了。", "{d}{h}点见"},
                 }};
                 for (int wd : weekdays_for(r)) {
                   const auto& [before, plan] = other[turn(r, wd, other.size())];
                   const std::string base = fill(plan, kHansDays[static_cast<std::size_t>(wd)], vary(r, wd, 1, 11));
                   out.push_back({"zh-Hans", before + base, answer_of(r, "zh-Hans", base)});
                 }
                 return out;
               }});
  return p;
}

TEST(Sweep, TheHalfOfTheDayIsTheEvents) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::event_half
