// Phrase sweep of names that hold time words: titles of works in any case (after a verb of a work, in 《》, told
// by what is said of them), sayings, a shop's opening hours and closing days, the numbers of seats, rows and
// gates, a shop's name that holds a clock, and scores written like clocks. Said alone each stays unmatched at
// every reference; a day or clock said beside it still answers (the counter-shapes), and the near misses, where
// the same words tell a time ("i'll watch friday", "23号开会", "我周一休息"), keep their answer.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "temporal/sweep_testutil.hpp"

// A namespace of its own: the test sources are built together in one unit.
namespace quorvane::temporal::sweep::titles {
namespace {

// One of a list, turned with the reference and `salt`.
template <std::size_t N>
std::string pick(const Ref& r, int salt, const std::array<const char*, N>& list) {
  return list[static_cast<std::size_t>(vary(r, salt, 0, static_cast<int>(N) - 1))];
}

std::string wd_en(int wd) {
  static constexpr std::array<const char*, 7> kLower = {"sunday",   "monday", "tuesday", "wednesday",
                                                        "thursday", "friday", "saturday"};
  return kLower[static_cast<std::size_t>(wd)];
}
std::string wd_zh(int wd) { return kZhWeekdayDigits[static_cast<std::size_t>(wd)]; }

// `k` of the cases, turned with the reference and `salt`, so that the sweep says each of them over its references
// and stays small.
std::vector<Case> some(const Ref& r, int salt, std::vector<Case> all, std::size_t k) {
  std::vector<Case> out;
  const auto start = static_cast<std::size_t>(vary(r, salt, 0, static_cast<int>(all.size()) - 1));
  for (std::size_t i = 0; i < k && i < all.size(); ++i) out.push_back(std::move(all[(start + i) % all.size()]));
  return out;
}

// A clock said without a day: today while its hour has not passed (the reference's own hour still counts), else
// tomorrow.
Want next_clock(const Ref& r, int hour, int minute = 0) {
  const bool ahead = minute == 0 ? hour >= r.minute / 60 : hour * 60 + minute >= r.minute;
  return Want::at(ahead ? r.day : r.day + 1, hour, minute);
}

// The next day `dom` of a month strictly after today (`dom` is never today's).
std::int64_t next_dom(const Ref& r, int dom) {
  const CivilDate c = civil_from_days(r.day);
  if (dom > c.day) return days_from_civil(c.year, c.month, dom);
  return c.month == 12 ? days_from_civil(c.year + 1, 1, dom) : days_from_civil(c.year, c.month + 1, dom);
}

// Titles that open with a day word, said right after a verb of a work in lower case.
constexpr std::array<const char*, 6> kEnTitles = {"tomorrow never dies", "midnight in paris",  "friday night lights",
                                                  "500 days of summer",  "tuesdays with morrie", "before sunrise"};
// Verbs of a work before them.
constexpr std::array<const char*, 5> kEnWorkVerbs = {"watching", "rewatching", "just watched", "have you seen",
                                                     "finally reading"};

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;

  // ---- Alone: no time ---------------------------------------------------------------------------

  p.push_back({"title-alone-en", [](const Ref& r) {
                 const std::string t = pick(r, 1, kEnTitles);
                 const std::string v = pick(r, 2, kEnWorkVerbs);
                 const std::string wd = wd_en(vary(r, 3, 0, 6));
                 return some(r, 30,
                             none_all("en", {v + " " + t, "listening to yesterday by the beatles",
                                             "season " + std::to_string(vary(r, 4, 1, 5)) + " of wednesday is out",
                                             "is " + t + " worth a watch", wd + " i'm in love is stuck in my head",
                                             "watching " + wd + " on netflix"}),
                             1);
               }});
  p.push_back({"title-alone-zh", [](const Ref& r) {
                 static constexpr std::array<const char*, 4> kTitles = {"后天", "今天以后", "昨日重现", "明天你好"};
                 static constexpr std::array<const char*, 4> kVerbs = {"刚看完", "我在单曲循环", "你听过", "推荐你看"};
                 const std::string t = pick(r, 5, kTitles);
                 std::vector<Case> out = none_all("zh-Hans", {"《" + t + "》这首歌太好听了", std::string(pick(r, 6, kVerbs)) +
                                                                                            "《" + t + "》",
                                                              "今天以后这首歌", "你听过今天以后吗"});
                 for (auto& c : none_all("zh-Hans", {"刚看完后天", "我在单曲循环今天以后"})) out.push_back(c);
                 for (auto& c : none_all("zh-Hant", {"單曲循環緊《昨日重現》", "我聽緊明日之後"})) out.push_back(c);
                 return some(r, 31, std::move(out), 1);
               }});
  p.push_back({"saying-alone", [](const Ref& r) {
                 static constexpr std::array<const char*, 4> kEn = {"tomorrow is another day", "there's always tomorrow",
                                                                    "never put off till tomorrow what you can do today",
                                                                    "party like there's no tomorrow"};
                 const int m = vary(r, 7, 1, 11);
                 std::vector<Case> out = none_all("en", {pick(r, 8, kEn)});
                 for (auto& c : none_all("zh-Hans", {"明日复明日，明日何其多", std::to_string(m) + "月不减肥，" +
                                                                                std::to_string(m + 1) + "月徒伤悲",
                                                     "一日之计在于晨"})) {
                   out.push_back(c);
                 }
                 return some(r, 32, std::move(out), 1);
               }});
  p.push_back({"opening-hours-alone", [](const Ref& r) {
                 const std::string open = std::to_string(vary(r, 9, 7, 11));
                 const std::string close = std::to_string(vary(r, 10, 17, 22));
                 const std::string close12 = std::to_string(vary(r, 10, 17, 22) - 12);
                 const std::string wd = wd_zh(vary(r, 11, 1, 6));
                 std::vector<Case> out =
                     none_all("en", {"the pharmacy is open " + open + "am-" + close12 + "pm mon-sat",
                                     "opening hours: " + open + "am-" + close12 + "pm",
                                     "Mon-Sat " + open + ":00-" + close + ":00, Sun closed"});
                 for (auto& c : none_all("zh-Hans", {"本店周一至周日" + open + "点至" + close + "点营业",
                                                     "营业时间" + open + ":00-" + close + ":00，周" + wd + "休息",
                                                     "本馆周" + wd + "闭馆"})) {
                   out.push_back(c);
                 }
                 out.push_back({"zh-Hant", "營業時間星期一至五" + open + "am-" + close12 + "pm", Want::none()});
                 return some(r, 33, std::move(out), 1);
               }});
  p.push_back({"seats-brands-scores-alone", [](const Ref& r) {
                 const std::string n = std::to_string(vary(r, 12, 1, 28));
                 const std::string row = std::to_string(vary(r, 13, 1, 30));
                 const int a = vary(r, 14, 15, 21), b = vary(r, 15, 10, 23);
                 const std::string score = std::to_string(a) + ":" + std::to_string(b);
                 std::vector<Case> out = none_all(
                     "zh-Hans", {"座位" + row + "排" + n + "号，别走错了", "在" + n + "号登机口登机", "去1点点买杯奶茶",
                                 "羽毛球" + score + "拿下第一局", "第二局打了" + score});
                 out.push_back({"zh-Hant", "座位喺" + n + "號", Want::none()});
                 out.push_back({"en", "lost the first set " + score, Want::none()});
                 return some(r, 34, std::move(out), 1);
               }});

  // ---- Counter-shapes: a day or clock said beside the name answers --------------------------------

  p.push_back({"title-beside-time-en", [](const Ref& r) {
                 const std::string t = pick(r, 16, kEnTitles);
                 const int wd = other_weekday(r, vary(r, 17, 0, 5));
                 std::vector<Case> out;
                 for (const auto& f : said_clocks(20, 30)) {
                   out.push_back({"en", "watching " + t + " tomorrow at " + f.text, Want::at(r.day + 1, 20, 30)});
                 }
                 out.push_back({"en", "rewatching " + t + " on " + wd_en(wd) + " at 9pm",
                                Want::at(next_weekday(r.day, wd, false), 21)});
                 out.push_back({"en", "binge wednesday tomorrow at 8pm", Want::at(r.day + 1, 20)});
                 out.push_back({"en", "watching tomorrow never dies tomorrow", Want::date(r.day + 1)});
                 out.push_back({"en", "midnight in paris at midnight? lol ok", Want::at(r.day + 1, 0)});
                 out.push_back({"en", "is " + t + " worth a watch? we could go " + wd_en(wd) + " at 7pm",
                                Want::at(next_weekday(r.day, wd, false), 19)});
                 return some(r, 35, std::move(out), 2);
               }});
  p.push_back({"title-beside-time-zh", [](const Ref& r) {
                 static constexpr std::array<const char*, 4> kTitles = {"后天", "明天会更好", "2046", "昨日重现"};
                 const std::string t = pick(r, 18, kTitles);
                 const int wd = other_weekday(r, vary(r, 19, 0, 5));
                 const std::int64_t day = next_weekday(r.day, wd, false);
                 return some(r, 36,
                             {
                                 {"zh-Hans", "《" + t + "》明晚7点半那场", Want::at(r.day + 1, 19, 30)},
                                 {"zh-Hans", "刚看完后天，周" + wd_zh(wd) + "下午3点开会", Want::at(day, 15)},
                                 {"zh-Hant", "《花樣年華》星期" + wd_zh(wd) + "晚上8點場", Want::at(day, 20)},
                                 {"zh-Hans", "我在单曲循环今天以后，明天上午10点见", Want::at(r.day + 1, 10)},
                             },
                             1);
               }});
  p.push_back({"hours-seat-beside-time", [](const Ref& r) {
                 const std::string n = std::to_string(vary(r, 20, 1, 28));
                 return some(r, 37,
                             {
                                 {"en", "we're open 9-5 tomorrow", Want::at(r.day + 1, 9)},
                                 {"zh-Hans", "明天营业时间9点到18点", Want::at(r.day + 1, 9)},
                                 {"zh-Hans", n + "号登机口 下午3点登机", next_clock(r, 15)},
                                 {"en", "gate " + n + ", boarding at 9:40pm", next_clock(r, 21, 40)},
                                 {"zh-Hans", "羽毛球21:19拿下第一局，明晚8点再打", Want::at(r.day + 1, 20)},
                                 {"en", "meet at the 7-eleven tomorrow at 6pm", Want::at(r.day + 1, 18)},
                                 {"en", "7-Eleven tomorrow at 9pm?", Want::at(r.day + 1, 21)},
                             },
                             1);
               }});
  p.push_back({"hours-then-plan", [](const Ref& r) {
                 const int wd = other_weekday(r, vary(r, 21, 0, 5));
                 const std::int64_t day = next_weekday(r.day, wd, false);
                 return some(r, 38,
                             {
                                 {"en", "store's open 9-5 so let's go " + wd_en(wd) + " at 11am", Want::at(day, 11)},
                                 {"zh-Hans", "那家店营业时间10:00-22:00，我们周" + wd_zh(wd) + "下午3点去",
                                  Want::at(day, 15)},
                             },
                             1);
               }});

  // ---- Near misses: the same words telling a time ----------------------------------------------

  p.push_back({"near-misses", [](const Ref& r) {
                 const int wd = other_weekday(r, vary(r, 22, 0, 5));
                 const std::int64_t day = next_weekday(r.day, wd, false);
                 const int today = civil_from_days(r.day).day;
                 int dom = vary(r, 23, 1, 28);
                 if (dom == today) dom = dom % 28 + 1;
                 return some(r, 39,
                             {
                     {"en", "let's watch " + wd_en(wd), Want::date(day)},
                     {"en", "watch the game " + wd_en(wd), Want::date(day)},
                     {"en", "read it by " + wd_en(wd), Want::date(day)},
                     {"en", "watch " + wd_en(wd) + " with mum", Want::date(day)},
                     {"en", "watch " + wd_en(wd) + " football", Want::date(day)},
                     {"en", "sat 10am - 2pm open house", Want::at(next_weekday(r.day, 6, false), 10)},
                     {"zh-Hans", std::to_string(dom) + "号开会", Want::date(next_dom(r, dom))},
                     {"zh-Hans", "我周" + wd_zh(wd) + "休息", Want::date(day)},
                     {"zh-Hans", "看完了明天再说", Want::date(r.day + 1)},
                     // A verb of seeing or hearing tells of the day; a zone or a show's name after the day is no title.
                     {"en", "heard tomorrow morning traffic is bad", Want::at(r.day + 1, 4)},
                     {"en", "watch tomorrow night fireworks", Want::at(r.day + 1, 18)},
                     {"en", "stream " + wd_en(wd) + " est", Want::date(day)},
                     // Hours from 7 to 11 said without an article are no shop.
                     {"en", "working 7-11 tomorrow", Want::at(r.day + 1, 7)},
                             },
                             2);
               }});
  return p;
}

TEST(Sweep, NamesThatHoldTimeWords) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::titles
