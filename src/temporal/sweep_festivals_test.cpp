// The sweep of festivals by their usual names and spellings: each name answers the festival's next day (the
// reference day included); a bare hour said for a festival kept in the evening is an evening hour, said after its
// name, after a comma, a question or the event held on it, and after a remark of the weekday it falls on. Beside
// them their counter-shapes (an explicit am/pm, a 24-hour clock, a morning part of the day, work said for the day)
// and near misses (the name used for a thing, a currency, an age or the season; another day named after it). A wish
// for a festival names no day, in either language; a plan said beside the wish keeps its own time.
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temporal/calendar.hpp"
#include "temporal/sweep_testutil.hpp"

namespace quorvane::temporal::sweep::festivals {
namespace {

// The Chinese festivals' Gregorian days in the years the sweep's references reach, from an independent table of
// the Chinese calendar: New Year's Eve, the Spring Festival, 元宵, 端午, 七夕, 中元, 中秋, 重阳.
enum Lunar { kEve, kSpring, kLantern, kDragonBoat, kQixi, kGhost, kMidAutumn, kDoubleNinth, kLunarCount };
constexpr std::array<std::array<const char*, kLunarCount>, 3> kLunarDays = {{
    {"2026-02-16", "2026-02-17", "2026-03-03", "2026-06-19", "2026-08-19", "2026-08-27", "2026-09-25", "2026-10-18"},
    {"2027-02-05", "2027-02-06", "2027-02-20", "2027-06-09", "2027-08-08", "2027-08-16", "2027-09-15", "2027-10-08"},
    {"2028-01-25", "2028-01-26", "2028-02-09", "2028-05-28", "2028-08-26", "2028-09-03", "2028-10-03", "2028-10-26"},
}};

// A festival: on a fixed month and day, or a lunar one; whether it is kept in the evening; its names.
struct Festival {
  int month = 0;  // 0: lunar
  int day = 0;
  Lunar lunar = kEve;
  bool evening = false;
  std::vector<std::string> en;
  std::vector<std::string> hans;
  std::vector<std::string> hant;
};

const std::vector<Festival>& festivals() {
  static const std::vector<Festival> all = {
      {12, 24, kEve, true, {"christmas eve", "xmas eve", "x-mas eve", "X'mas eve", "Christmas Eve"},
       {"平安夜", "圣诞夜", "圣诞前夕"}, {"平安夜", "聖誕夜"}},
      {12, 31, kEve, true, {"nye", "NYE", "new year's eve", "new years eve", "New Year’s Eve", "hogmanay"},
       {"跨年夜", "跨年"}, {"跨年夜"}},
      {10, 31, kEve, true, {"halloween", "Halloween", "hallowe'en", "all hallows eve"}, {"万圣节", "万圣夜"},
       {"萬聖節"}},
      {11, 5, kEve, true, {"bonfire night", "guy fawkes night", "Bonfire Night"}, {}, {}},
      {0, 0, kEve, true, {"cny eve", "chinese new year's eve", "lunar new year's eve"},
       {"除夕", "年三十", "大年三十", "除夕夜", "年夜饭"}, {"除夕", "年三十", "年卅", "年夜飯"}},
      {0, 0, kLantern, true, {"lantern festival", "yuanxiao"}, {"元宵节", "元宵", "上元节"}, {"元宵節"}},
      {0, 0, kMidAutumn, true, {"mid-autumn", "mid autumn", "mid-autumn festival", "moon festival"},
       {"中秋", "中秋节"}, {"中秋", "中秋節"}},
      {12, 25, kEve, false, {"xmas", "x-mas", "X'mas", "christmas", "crimbo"}, {"圣诞", "圣诞节", "耶诞节"},
       {"聖誕", "聖誕節", "X'mas"}},
      {2, 14, kEve, false, {"valentines", "valentine's", "vday", "v-day", "Valentine’s"}, {"情人节"}, {"情人節"}},
      {3, 17, kEve, false, {"st patrick's day", "st patricks day", "st. paddy's day", "paddys day"}, {}, {}},
      {11, 11, kEve, false, {"singles day", "double 11"}, {"双十一", "双11", "光棍节"}, {"雙十一", "雙11"}},
      {12, 12, kEve, false, {"double 12"}, {"双十二", "双12"}, {"雙十二"}},
      {0, 0, kSpring, false, {"cny", "CNY", "lny", "chinese new year", "lunar new year"}, {"春节", "过年", "年初一"},
       {"春節", "年初一"}},
      {0, 0, kDragonBoat, false, {"tuen ng", "duanwu", "dragon boat festival"}, {"端午", "端午节", "端阳", "龙舟节"},
       {"端午節", "龍舟節"}},
      {0, 0, kQixi, false, {"qixi"}, {"七夕", "中国情人节"}, {"七夕"}},
      {0, 0, kGhost, false, {"hungry ghost festival"}, {"鬼节", "中元节"}, {"盂蘭節"}},
      {0, 0, kDoubleNinth, false, {"chung yeung", "chongyang", "double ninth festival"}, {"重阳", "重阳节"},
       {"重陽節"}},
  };
  return all;
}

// Whether the festival's night runs to midnight, which a bare 12 said for it names: Christmas Eve, New Year's Eve,
// 除夕.
bool to_midnight(const Festival& f) {
  return (f.month == 12 && (f.day == 24 || f.day == 31)) || (f.month == 0 && f.lunar == kEve);
}

// The festival's next day on or after the reference day.
std::int64_t next_day(const Festival& f, std::int64_t from) {
  const int year = civil_from_days(from).year;
  if (f.month != 0) {
    for (int y = year; y <= year + 1; ++y) {
      const std::int64_t d = days_from_civil(y, f.month, f.day);
      if (d >= from) return d;
    }
  }
  for (const auto& row : kLunarDays) {
    const std::int64_t d = day_of(row[static_cast<std::size_t>(f.lunar)]);
    if (d >= from) return d;
  }
  return 0;
}

template <typename T>
const T& pick(const std::vector<T>& v, const Ref& r, int salt) {
  return v[static_cast<std::size_t>(vary(r, salt, 0, static_cast<int>(v.size()) - 1))];
}

const Festival& festival_for(const Ref& r, int salt, bool evening) {
  std::vector<const Festival*> some;
  for (const Festival& f : festivals()) {
    if (f.evening == evening) some.push_back(&f);
  }
  return *pick(some, r, salt);
}

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;
  // Every spelling names its festival's next day, the reference day included, in either script, with chat around it.
  p.push_back({"names-answer-the-next-day", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int salt = 0; salt < 2; ++salt) {
                   const Festival& f = festival_for(r, salt * 7 + 1, salt == 0);
                   const std::int64_t day = next_day(f, r.day);
                   out.push_back({"en", pick(f.en, r, salt) + " plans?? 👀", Want::date(day)});
                   // One of the scripts, turned with the reference.
                   const bool hant = (vary(r, salt + 3, 0, 1) == 1 && !f.hant.empty()) || f.hans.empty();
                   if (hant && !f.hant.empty()) {
                     out.push_back({"zh-Hant", pick(f.hant, r, salt) + "去邊度玩？", Want::date(day)});
                   } else if (!f.hans.empty()) {
                     out.push_back({"zh-Hans", pick(f.hans, r, salt) + "去哪玩", Want::date(day)});
                   }
                 }
                 // Near misses: a currency, the season's middle, an age, a span of years, a thing named after it.
                 const int n = vary(r, 5, 2, 9);
                 const std::vector<Case> near = {
                     {"en", std::to_string(n * 100) + " cny for the room", Want::none()},
                     {"en", "the bill was paid in CNY", Want::none()},
                     {"en", "we plant the bulbs in mid autumn", Want::none()},
                     {"en", "valentines gift ideas", Want::none()},
                     {"zh-Hans", "他今年三十岁了", Want::none()},
                     {"zh-Hans", "这是个跨年度的项目", Want::none()},
                     {"zh-Hans", "体重九点" + std::to_string(n) + "公斤", Want::none()},
                 };
                 out.push_back(near[static_cast<std::size_t>(vary(r, 6, 0, static_cast<int>(near.size()) - 1))]);
                 return out;
               }});
  // A bare hour said for a festival kept in the evening is an evening hour: after "at", right after the name, after
  // a comma, a question, a colon or the event held on it, with a place after it; in Chinese with 点 or 點.
  p.push_back({"bare-hour-on-an-evening-festival", [](const Ref& r) {
                 const Festival& f = festival_for(r, 11, true);
                 const std::int64_t day = next_day(f, r.day);
                 const int h = vary(r, 12, 5, 11);
                 const std::string hs = std::to_string(h);
                 const std::string en = pick(f.en, r, 13);
                 const std::array<std::string, 8> en_shapes = {
                     en + " at " + hs + "?",  en + ", " + hs + " at mine",        en + " " + hs + " at the pub?",
                     en + "? " + hs + " ok",  en + " drinks " + hs + " at jo's", en + ": " + hs + " on the roof",
                     en + " - " + hs + " at mine", en + " party starts " + hs};
                 // Counter-shapes: an explicit am, a 24-hour clock (a leading zero), the hour of a flight (from 7:
                 // earlier hours take the default reading).
                 const int zero = vary(r, 31, 5, 9);
                 const int late = vary(r, 32, 7, 11);
                 const std::array<Case, 3> en_counters = {{
                     {"en", en + " " + hs + "am brunch", Want::at(day, h)},
                     {"en", en + " party, doors " + two(zero) + ":00", Want::at(day, zero)},
                     {"en", en + " flight at " + std::to_string(late) + ":15", Want::at(day, late, 15)},
                 }};
                 std::vector<Case> out = {
                     {"en", en_shapes[static_cast<std::size_t>(vary(r, 14, 0, 7))], Want::at(day, h + 12)},
                     en_counters[static_cast<std::size_t>(vary(r, 19, 0, 2))],
                     // Near miss: a number that counts after the name, no hour.
                     {"en", en + " " + std::to_string(vary(r, 15, 2, 5)) + " tickets left", Want::date(day)},
                 };
                 if (!f.hans.empty()) {
                   const std::string zh = pick(f.hans, r, 16);
                   out.push_back({"zh-Hans", zh + hs + "点见", Want::at(day, h + 12)});
                   // A morning part of the day, or work said for the day (from 7: earlier hours take the default
                   // reading), keeps the hour as said.
                   const int w = vary(r, 18, 7, 11);
                   out.push_back(vary(r, 20, 0, 1) == 0
                                     ? Case{"zh-Hans", zh + "上午" + hs + "点去买东西", Want::at(day, h)}
                                     : Case{"zh-Hans", zh + std::to_string(w) + "点还要上班", Want::at(day, w)});
                 }
                 if (!f.hant.empty()) out.push_back({"zh-Hant", pick(f.hant, r, 17) + " " + hs + "點 食飯", Want::at(day, h + 12)});
                 // The English name among Chinese words, its clock in Chinese.
                 out.push_back({"zh-Hant", en + " " + hs + "點食飯", Want::at(day, h + 12)});
                 // A bare 12 is the midnight that ends a night that runs to it; 12 said with noon (中午) is noon.
                 if (to_midnight(f)) out.push_back({"en", en + " countdown at 12", Want::at(day + 1, 0)});
                 if (!f.hans.empty() && to_midnight(f)) {
                   const std::string zh = pick(f.hans, r, 33);
                   out.push_back(vary(r, 34, 0, 1) == 0 ? Case{"zh-Hans", zh + "12点一起倒数", Want::at(day + 1, 0)}
                                                        : Case{"zh-Hans", zh + "中午12点吃饭", Want::at(day, 12)});
                 }
                 return out;
               }});
  // "<festival> is / falls on / lands on a <weekday>" names the festival, and a clock in the next clause is on it;
  // another day named after the remark is the answer. A festival that is not kept in the evening keeps the hour
  // as said.
  p.push_back({"weekday-remark-names-the-festival", [](const Ref& r) {
                 const bool evening = vary(r, 21, 0, 2) != 0;
                 const Festival& f = festival_for(r, 22, evening);
                 const std::int64_t day = next_day(f, r.day);
                 const int wd = weekday_of(day);
                 const int h = vary(r, 23, 7, 11);
                 const std::string hs = std::to_string(h);
                 const std::string en = pick(f.en, r, 24);
                 const std::array<const char*, 3> verbs = {" is on a ", " falls on a ", " lands on a "};
                 const std::string remark = en + verbs[static_cast<std::size_t>(vary(r, 25, 0, 2))] +
                                            kEnWeekdays[static_cast<std::size_t>(wd)];
                 const int other = other_weekday(r, vary(r, 26, 0, 5));
                 std::vector<Case> out = {
                     {"en", remark + ", drinks at " + hs + "?", Want::at(day, h + 12)},
                     {"en", remark + " so " + hs + " at mine?", Want::at(day, evening ? h + 12 : h)},
                     vary(r, 28, 0, 1) == 0
                         ? Case{"en", remark + " 🎉", Want::date(day)}
                         : Case{"en",
                                remark + ", so " + std::string(kEnWeekdays[static_cast<std::size_t>(other)]) + " at " +
                                    hs + "am instead?",
                                Want::at(next_weekday(r.day, other, false), h)},
                 };
                 if (!f.hans.empty()) {
                   out.push_back({"zh-Hans",
                                  pick(f.hans, r, 27) + "刚好是周" + kZhWeekdayDigits[static_cast<std::size_t>(wd)] +
                                      "，" + hs + "点见",
                                  Want::at(day, evening ? h + 12 : h)});
                 }
                 return out;
               }});
  // A wish names no day: "happy <name>", "merry <name>", "have a great <name>", <name>快乐, <name>安康, <name>快樂,
  // 祝你 <name>快乐. A plan said in the next clause answers as it does alone, and the festival named as the day of a
  // plan keeps its day.
  p.push_back({"a-wish-names-no-day", [](const Ref& r) {
                 std::vector<Case> out;
                 const int h = vary(r, 41, 1, 11);
                 const int wd = other_weekday(r, vary(r, 42, 0, 5));
                 const std::string plan_en =
                     std::string(kEnWeekdays[static_cast<std::size_t>(wd)]) + " at " + std::to_string(h) + "pm?";
                 const std::string plan_zh = "周" + std::string(kZhWeekdayDigits[static_cast<std::size_t>(wd)]) +
                                             "下午" + std::to_string(h) + "点见";
                 for (int salt = 0; salt < 2; ++salt) {
                   const Festival& f = festival_for(r, salt * 5 + 43, salt == 0);
                   const std::string en = pick(f.en, r, 44 + salt);
                   const std::array<std::string, 4> wishes = {"happy " + en + " everyone!", "merry " + en + " 🎉",
                                                              "wishing you a happy " + en, "Happy " + en + " mum x"};
                   const std::string wish = wishes[static_cast<std::size_t>(vary(r, 46 + salt, 0, 3))];
                   out.push_back({"en", wish, Want::none()});
                   out.push_back({"en", wish + "\n" + plan_en, answer_of(r, "en", plan_en)});
                   if (!f.hans.empty()) {
                     const std::string zh = pick(f.hans, r, 48 + salt);
                     const std::array<std::string, 4> zh_wishes = {zh + "快乐", zh + "安康～", "祝你" + zh + "快乐！",
                                                                   zh + "快乐呀"};
                     const std::string zw = zh_wishes[static_cast<std::size_t>(vary(r, 50 + salt, 0, 3))];
                     out.push_back({"zh-Hans", zw, Want::none()});
                     out.push_back({"zh-Hans", zw + "，" + plan_zh, answer_of(r, "zh-Hans", plan_zh)});
                     out.push_back({"zh-Hans", zh + "回家吃饭吗", Want::date(next_day(f, r.day))});
                   }
                   if (!f.hant.empty()) out.push_back({"zh-Hant", pick(f.hant, r, 52 + salt) + "快樂！", Want::none()});
                 }
                 return out;
               }});
  return p;
}

TEST(Sweep, FestivalsByTheirNamesAndTheirEveningHours) {
  report(run(patterns()), [](const std::string& msg) { ADD_FAILURE() << msg; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::festivals
