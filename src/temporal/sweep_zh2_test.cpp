// Phrase sweep of Chinese chat, both scripts and Cantonese: plans after a clause closed by 了/过/咗, told
// events (了, 是…的, 係…嘅, a late hour with 才), reported news, week words, ranges with the day said before
// or after them, evening events with a bare hour, names in quotes, offers named after a day, and habit
// words. The answer of each phrase is computed here by the rule it follows:
//   a weekday in a plan          the next one after today
//   a weekday told as done       the last one on or before today
//   这周X / 下周X / 上周X         that weekday of this, next or last Monday-to-Sunday week
//   a bare hour on another day   1 to 6 in the afternoon, 7 to 12 as said; 5 to 11 in the evening when the
//                                sentence is about an evening event (饭局, 喝酒, 派对 …)
//   a clock with 才 and going to bed, getting up or home   its latest reading at or before now
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temporal/sweep_testutil.hpp"

// A namespace of its own: the test sources are compiled together in one unit.
namespace quorvane::temporal::sweep::zh2 {
namespace {

std::int64_t monday(std::int64_t day) { return day - (weekday_of(day) + 6) % 7; }
// Weekday `wd` (0 = Sunday) of the Monday-to-Sunday week `weeks` from the one holding `day`.
std::int64_t in_week(std::int64_t day, int wd, int weeks) { return monday(day) + 7 * weeks + (wd + 6) % 7; }
std::int64_t gone(const Ref& r, int wd) { return last_weekday(r.day, wd, true); }

// Two weekdays for a reference, turned with it so that the sweep as a whole names all seven; neither is
// today, where a plan and a told event part ways only by the hour.
std::vector<int> two_weekdays_for(const Ref& r) {
  const int a = static_cast<int>((r.day + r.minute / 30) % 7);
  std::vector<int> out;
  for (int wd : {a, (a + 3) % 7}) out.push_back(wd == r.weekday ? (wd + 1) % 7 : wd);
  return out;
}

std::string zh(const char* word, int wd) { return std::string(word) + kZhWeekdayDigits[wd]; }

constexpr const char* kHan[] = {"零", "一", "两", "三", "四", "五", "六", "七", "八", "九", "十", "十一", "十二"};

// A clock's latest reading at or before the reference, today or yesterday.
Want last_reading(const Ref& r, int hour, int minute) {
  if (hour * 60 + minute <= r.minute) return Want::at(r.day, hour, minute);
  return Want::at(r.day - 1, hour, minute);
}

// A clock's first reading at or after the reference, today or tomorrow.
Want next_reading(const Ref& r, int hour, int minute) {
  if (hour * 60 + minute >= r.minute) return Want::at(r.day, hour, minute);
  return Want::at(r.day + 1, hour, minute);
}

// A bare hour on a day other than today.
int bare_on_another_day(int hour) { return hour >= 1 && hour <= 6 ? hour + 12 : hour; }

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;
  p.push_back({"zh-friday-then-together", [](const Ref& r) {
                 // 周五一起: 五 ends the weekday, 一 begins 一起; no May Day.
                 std::vector<Case> out;
                 out.push_back({"zh-Hans", "下班了周五一起吃饭吧", Want::date(ahead(r, 5))});
                 out.push_back({"zh-Hans", "周五一起去看展", Want::date(ahead(r, 5))});
                 out.push_back({"zh-Hans", "星期五一起打球不", Want::date(ahead(r, 5))});
                 out.push_back({"zh-Hant", "收工了週五一起食飯", Want::date(ahead(r, 5))});
                 out.push_back({"zh-Hans", "这周五一起吃饭", Want::date(in_week(r.day, 5, 0))});
                 return out;
               }});
  p.push_back(
      {"zh-already-notified-plan", [](const Ref& r) {
         // 已经 tells the notice; the date after the clause it closes is the plan's.
         std::vector<Case> out;
         for (int wd : two_weekdays_for(r)) {
           out.push_back({"zh-Hans", "经理已经通知了" + zh("周", wd) + "下午两点开会", Want::at(ahead(r, wd), 14)});
           out.push_back({"zh-Hans", "我已经收到了" + zh("星期", wd) + "见", Want::date(ahead(r, wd))});
           out.push_back({"zh-Hant", "老闆已經通知咗" + zh("禮拜", wd) + "開會", Want::date(ahead(r, wd))});
         }
         return out;
       }});
  p.push_back({"zh-already-done-on-day", [](const Ref& r) {
                 // 已经 in the date's own clause still tells the past.
                 std::vector<Case> out;
                 for (int wd : two_weekdays_for(r)) {
                   out.push_back({"zh-Hans", "我已经在" + zh("周", wd) + "交了报告", Want::date(gone(r, wd))});
                   out.push_back({"zh-Hans", "我" + zh("星期", wd) + "已经去过了", Want::date(gone(r, wd))});
                 }
                 return out;
               }});
  p.push_back({"zh-late-clock-told", [](const Ref& r) {
                 std::vector<Case> out;
                 out.push_back({"zh-Hans", "我凌晨2点才睡", last_reading(r, 2, 0)});
                 // A bare hour of going to bed late is a night hour: 12 is midnight, 1 to 5 the small hours.
                 out.push_back({"zh-Hans", "我两点才睡", last_reading(r, 2, 0)});
                 out.push_back({"zh-Hans", "忙到很晚，我12点才睡", last_reading(r, 0, 0)});
                 out.push_back({"zh-Hant", "我三點才瞓", last_reading(r, 3, 0)});
                 out.push_back({"zh-Hans", "他早上10点才起床", last_reading(r, 10, 0)});
                 out.push_back({"zh-Hans", "我晚上11点才下班", last_reading(r, 23, 0)});
                 out.push_back({"zh-Hant", "我凌晨1點才瞓", last_reading(r, 1, 0)});
                 out.push_back({"zh-Hans", "凌晨" + std::string(kHan[3]) + "点才到家", last_reading(r, 3, 0)});
                 return out;
               }});
  p.push_back({"zh-last-night-until-small-hours", [](const Ref& r) {
                 // The small hours said after last night, words apart: after that evening's midnight, today.
                 std::vector<Case> out;
                 if (r.minute < 5 * 60) return out;
                 for (int h = 1; h <= 4; ++h) {
                   out.push_back({"zh-Hans", "我们昨晚玩到凌晨" + std::to_string(h) + "点", Want::at(r.day, h)});
                   out.push_back({"zh-Hans", std::string("昨晚加班到凌晨") + kHan[h] + "点", Want::at(r.day, h)});
                   out.push_back({"zh-Hant", "琴晚傾偈傾到凌晨" + std::to_string(h) + "點", Want::at(r.day, h)});
                 }
                 return out;
               }});
  p.push_back({"zh-late-clock-planned", [](const Ref& r) {
                 // A plan with 要 or 会 keeps the late hour ahead.
                 std::vector<Case> out;
                 out.push_back({"zh-Hans", "我要到凌晨2点才睡", next_reading(r, 2, 0)});
                 out.push_back({"zh-Hans", "他会凌晨1点才下班", next_reading(r, 1, 0)});
                 out.push_back({"zh-Hans", "比赛凌晨3点才开始", next_reading(r, 3, 0)});
                 return out;
               }});
  p.push_back({"zh-hai-ge-told", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : two_weekdays_for(r)) {
                   out.push_back({"zh-Hant", "佢係" + zh("星期", wd) + "走嘅", Want::date(gone(r, wd))});
                   out.push_back({"zh-Hant", "我哋係" + zh("禮拜", wd) + "到嘅", Want::date(gone(r, wd))});
                   out.push_back({"zh-Hans", "他是" + zh("周", wd) + "走的", Want::date(gone(r, wd))});
                   // 嘅 right after the day names what a thing is for.
                   out.push_back({"zh-Hant", "係" + zh("禮拜", wd) + "嘅飛", Want::date(ahead(r, wd))});
                 }
                 return out;
               }});
  p.push_back(
      {"zh-evening-event-gap", [](const Ref& r) {
         std::vector<Case> out;
         const int h = 7 + static_cast<int>((r.day + r.minute) % 4);  // 7 .. 10
         const std::string n = std::to_string(h);
         for (int wd : two_weekdays_for(r)) {
           out.push_back({"zh-Hans", zh("周", wd) + "喝酒" + n + "点", Want::at(ahead(r, wd), h + 12)});
           out.push_back({"zh-Hant", zh("禮拜", wd) + "去飲酒，" + kHan[h] + "點", Want::at(ahead(r, wd), h + 12)});
         }
         out.push_back({"zh-Hans", "后天的饭局定了，" + n + "点半", Want::at(r.day + 2, h + 12, 30)});
         out.push_back({"zh-Hans", "明天撸串" + std::string(kHan[h]) + "点", Want::at(r.day + 1, h + 12)});
         out.push_back({"zh-Hans", "明天同事聚餐，定在" + n + "点", Want::at(r.day + 1, h + 12)});
         out.push_back({"zh-Hans", "明天的饭局几点？" + n + "点", Want::at(r.day + 1, h + 12)});
         out.push_back({"zh-Hant", "聽日幾點？" + n + "點", Want::at(r.day + 1, h)});
         out.push_back({"zh-Hans", "明天几点？", Want::none()});
         out.push_back({"zh-Hans", "明天有空吗？" + n + "点", Want::at(r.day + 1, h)});
         out.push_back({"zh-Hans", "后天聚一下？" + n + "点半吧", Want::at(r.day + 2, h, 30)});
         out.push_back({"zh-Hans", "后天有空吗？下午3点", Want::at(r.day + 2, 15)});
         out.push_back({"zh-Hant", "聽日得唔得閒？晚上" + n + "點", Want::at(r.day + 1, h + 12)});
         out.push_back({"zh-Hant", "聽日去酒吧，" + n + "點等", Want::at(r.day + 1, h + 12)});
         return out;
       }});
  p.push_back({"zh-daytime-meal-keeps-hour", [](const Ref& r) {
                 std::vector<Case> out;
                 out.push_back({"zh-Hans", "明天午饭11点", Want::at(r.day + 1, 11)});
                 out.push_back({"zh-Hant", "聽日飲茶9點", Want::at(r.day + 1, 9)});
                 out.push_back({"zh-Hans", "后天早上喝完咖啡9点出发", Want::at(r.day + 2, 9)});
                 out.push_back({"zh-Hans", "明天开会10点", Want::at(r.day + 1, 10)});
                 return out;
               }});
  p.push_back({"zh-range-then-day", [](const Ref& r) {
                 // The day said once after a range of clocks belongs to both ends.
                 std::vector<Case> out;
                 const int h = 8 + static_cast<int>((r.day + r.minute) % 3);  // 8 .. 10
                 out.push_back({"zh-Hans", std::to_string(h) + "点到" + std::to_string(h + 2) + "点，明天",
                                Want::at(r.day + 1, bare_on_another_day(h))});
                 out.push_back({"zh-Hans", "晚上7点到9点，后天", Want::at(r.day + 2, 19)});
                 out.push_back({"zh-Hant", "下晝三點至五點，聽日", Want::at(r.day + 1, 15)});
                 for (int wd : two_weekdays_for(r)) {
                   out.push_back({"zh-Hans", "下午3点到5点，" + zh("周", wd), Want::at(ahead(r, wd), 15)});
                 }
                 return out;
               }});
  p.push_back({"zh-range-day-before", [](const Ref& r) {
                 std::vector<Case> out;
                 out.push_back({"zh-Hans", "明天下午2点到4点开会", Want::at(r.day + 1, 14)});
                 out.push_back({"zh-Hans", "后天晚上七点到九点", Want::at(r.day + 2, 19)});
                 out.push_back({"zh-Hant", "由聽日下晝3點到5點", Want::at(r.day + 1, 15)});
                 out.push_back({"zh-Hans", "明天从早上8点到下午5点", Want::at(r.day + 1, 8)});
                 out.push_back({"zh-Hans", "下周三14:00-16:00开会", Want::at(in_week(r.day, 3, 1), 14)});
                 return out;
               }});
  p.push_back({"zh-quoted-titles", [](const Ref& r) {
                 std::vector<Case> out;
                 out.push_back({"zh-Hans", "“明天见”这首歌挺好听", Want::none()});
                 out.push_back({"zh-Hans", "“下周见”这部电影你看了吗", Want::none()});
                 out.push_back({"zh-Hans", "电影“星期天”很好看", Want::none()});
                 out.push_back({"zh-Hant", "「明天見」呢首歌好好聽", Want::none()});
                 out.push_back({"zh-Hans", "“明天见”这首歌，今晚8点首发", Want::at(r.day, 20)});
                 // A sentence quoted is still said: “明天见” alone keeps its day.
                 out.push_back({"zh-Hans", "他说“明天见”", Want::date(r.day + 1)});
                 return out;
               }});
  p.push_back({"zh-offer-and-saying-named-after-day", [](const Ref& r) {
                 std::vector<Case> out;
                 out.push_back({"zh-Hans", "疯狂星期四的套餐真好吃", Want::none()});
                 out.push_back({"zh-Hant", "瘋狂星期四又嚟喇", Want::none()});
                 out.push_back({"zh-Hans", "今天是疯狂星期四", Want::date(r.day)});
                 out.push_back({"zh-Hant", "佢成日一日到晚打機", Want::none()});
                 out.push_back({"zh-Hant", "一日到黑都喺度做嘢", Want::none()});
                 return out;
               }});
  p.push_back({"zh-news-and-past", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : two_weekdays_for(r)) {
                   out.push_back({"zh-Hans", "新闻说" + zh("周", wd) + "有暴雨", Want::date(ahead(r, wd))});
                   out.push_back({"zh-Hans", "听说下" + zh("周", wd) + "停电", Want::date(in_week(r.day, wd, 1))});
                   out.push_back({"zh-Hant", "新聞話" + zh("禮拜", wd) + "會落大雨", Want::date(ahead(r, wd))});
                   out.push_back({"zh-Hans", "我们" + zh("周", wd) + "去了趟超市", Want::date(gone(r, wd))});
                   out.push_back({"zh-Hans", "上" + zh("周", wd) + "我去过那家店", Want::date(in_week(r.day, wd, -1))});
                   out.push_back({"zh-Hant", "我哋" + zh("週", wd) + "睇咗場戲", Want::date(gone(r, wd))});
                 }
                 return out;
               }});
  p.push_back({"zh-habit-words-keep-clock", [](const Ref& r) {
                 std::vector<Case> out;
                 out.push_back({"zh-Hans", "照常明天下午2点上课", Want::at(r.day + 1, 14)});
                 out.push_back({"zh-Hant", "同平時一樣，聽日朝早九點", Want::at(r.day + 1, 9)});
                 for (int wd : two_weekdays_for(r)) {
                   out.push_back({"zh-Hans", "跟往常一样，" + zh("周", wd) + "上午9点例会", Want::at(ahead(r, wd), 9)});
                   out.push_back({"zh-Hant", "照舊" + zh("禮拜", wd) + "晚上七點半", Want::at(ahead(r, wd), 19, 30)});
                 }
                 return out;
               }});
  return p;
}

TEST(Sweep, ChineseChatPlansPastRangesAndNames) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::zh2
