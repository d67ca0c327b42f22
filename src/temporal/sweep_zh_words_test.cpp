// Phrase sweep of Chinese words that look like times and are not, or are times written with a slip. A month or
// weekday that stands where a person is named (after @, thanked, told as who one is, called, greeted, the one who
// speaks or asks, after someone and 和), a name whose surname is 周 said with a weekday's character, and 周 after 小 or
// 老, name no time: the message answers as it does without them. A homophone that pinyin input puts in place of 点,
// 半 or a weekday's 五 (电, 店; 伴, 办; 无, 吴) answers as the word meant where the words around it hold that time,
// and words made with those characters (电影, 商店, 伴郎, 办公室, 无聊, 无休) read none. Each case's answer is that
// of the same message written without the name or the slip.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "temporal/sweep_testutil.hpp"

// A namespace of its own: the test sources are built together in one unit.
namespace quorvane::temporal::sweep::zh_words {
namespace {

constexpr std::array<const char*, 12> kZhMonths = {"一月", "二月", "三月", "四月", "五月",   "六月",
                                                   "七月", "八月", "九月", "十月", "十一月", "十二月"};
constexpr std::array<const char*, 12> kEnMonths = {"January",   "February", "March",    "April",
                                                   "May",       "June",     "July",     "August",
                                                   "September", "October",  "November", "December"};
constexpr std::array<const char*, 3> kWeekWords = {"周", "星期", "礼拜"};
constexpr std::array<const char*, 12> kHours = {"一", "两", "三", "四", "五",   "六",
                                                "七", "八", "九", "十", "十一", "十二"};

std::string zh_hour(int h) { return kHours[static_cast<std::size_t>(h - 1)]; }
std::string zh_weekday(int wd) { return "周" + std::string(kZhWeekdayDigits[static_cast<std::size_t>(wd)]); }

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;

  // ---- Months and weekdays that name a person ----------------------------------------------------------

  p.push_back({"month-or-weekday-names-a-person", [](const Ref& r) {
                 const std::string m = kZhMonths[static_cast<std::size_t>(vary(r, 1, 0, 11))];
                 const int wd = other_weekday(r, vary(r, 2, 0, 5));
                 const int other = other_weekday(r, vary(r, 3, 0, 5));
                 const std::string w = zh_weekday(wd);
                 const std::string plan = zh_weekday(other) + "下午" + std::to_string(vary(r, 4, 1, 9)) + "点开会";
                 const std::string en_m = kEnMonths[static_cast<std::size_t>(vary(r, 5, 0, 11))];
                 const std::string en_w = kEnWeekdays[static_cast<std::size_t>(wd)];
                 std::vector<Case> out =
                     none_all("zh-Hans",
                              {"@" + m + " 收到吗", "谢谢" + m + "！", "我是" + w + "，新来的同事", "叫" + m + "来一趟",
                               "那个叫" + m + "的同学", m + "说她不来了", "谢谢" + en_m, en_m + "你好", "我是" + en_w,
                               en_m + "负责这个项目", en_w + "在开会", w + "鸣问你在哪"});
                 // The plan said beside the name keeps its time.
                 for (const std::string& said : {"@" + m + " " + plan, m + "说" + plan, "跟" + m + "讲一下" + plan,
                                                 "小林和" + m + plan, "谢谢" + m + "！" + plan, en_m + "说" + plan}) {
                   out.push_back({"zh-Hans", said, answer_of(r, "zh-Hans", plan)});
                 }
                 out.push_back({"zh-Hant", m + "問你" + plan, answer_of(r, "zh-Hant", plan)});
                 // 周 as someone, and 一下 after a verb: the clock or the day after them is read alone.
                 const int h = vary(r, 6, 1, 9);
                 for (const std::string& rest : {zh_hour(h) + "点到", w + "有空吗"}) {
                   for (const char* before : {"小周", "老周", "问一下"}) {
                     out.push_back({"zh-Hans", std::string(before) + rest, answer_of(r, "zh-Hans", rest)});
                   }
                 }
                 // Near misses: the same words said as a time.
                 const std::array<std::pair<std::string, std::string>, 6> near = {{
                     {"我是说" + w + "，不是明天", w + "，不是明天"},
                     {"他叫我" + w + "去", w + "去"},
                     {m + "去日本玩", m + "去日本玩"},
                     {en_w + "下午三点", w + "下午三点"},
                     {"那就" + en_w + "吧", "那就" + w + "吧"},
                     {"十月说走就走", "十月"},
                 }};
                 for (const auto& [said, control] : near)
                   out.push_back({"zh-Hans", said, answer_of(r, "zh-Hans", control)});
                 return out;
               }});

  // ---- Homophones of pinyin input ----------------------------------------------------------------------

  p.push_back({"homophones-read-as-meant", [](const Ref& r) {
                 std::vector<Case> out;
                 const int h = vary(r, 7, 1, 11);
                 const std::string hz = zh_hour(h);
                 const std::string hd = std::to_string(h);
                 const std::string week = kWeekWords[static_cast<std::size_t>(vary(r, 8, 0, 2))];
                 const std::array<std::pair<std::string, std::string>, 10> slips = {{
                     {"明天下午" + hz + "电见", "明天下午" + hz + "点见"},
                     {"今晚" + hd + "店到", "今晚" + hd + "点到"},
                     {hz + "电下班一起走", hz + "点下班一起走"},
                     {"明早" + hz + "点伴集合", "明早" + hz + "点半集合"},
                     {"下午" + hz + "电办出发", "下午" + hz + "点半出发"},
                     {hz + "点办的会", hz + "点半的会"},
                     {week + "无见", week + "五见"},
                     {week + "吴晚上" + hd + "点吃饭", week + "五晚上" + hd + "点吃饭"},
                     {"下周無下午" + hz + "點開會", "下周五下午" + hz + "點開會"},
                     {"改到" + hz + "电了", "改到" + hz + "点了"},
                 }};
                 for (const auto& [slip, meant] : slips)
                   out.push_back({"zh-Hans", slip, answer_of(r, "zh-Hans", meant)});
                 // Words made with the characters read no time: the rest of the message answers alone.
                 const std::array<std::pair<std::string, std::string>, 8> words = {{
                     {"明天去看电影", "明天去看"},
                     {"周五去商店买东西", "周五去买东西"},
                     {"好无聊啊，今晚干嘛", "今晚干嘛"},
                     {hz + "点办公室见", hz + "点见"},
                     {hz + "点伴娘要到", hz + "点要到"},
                     {"我们店每周无休", "我们店"},
                     {"三店的店长明天来", "明天来"},
                     {"手机没电了，明天再说", "明天再说"},
                 }};
                 for (const auto& [said, control] : words) {
                   out.push_back({"zh-Hans", said, answer_of(r, "zh-Hans", control)});
                 }
                 return out;
               }});
  return p;
}

TEST(Sweep, ChineseWordsThatNamePeopleOrSlipAnswerAsMeant) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::zh_words
