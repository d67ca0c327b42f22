// Phrase sweep of plans for this week's day said after the day has gone by: in Chinese, 这周X / 這週X / 今個禮拜X
// named in a sentence that proposes or plans (吧, Cantonese 啦 after a verb, 去 before a verb, 要, 想, 打算, a
// question that proposes: 有空吗, 怎么样 of a plan, 一起 asked) is the next such day once this week's has passed,
// and this week's otherwise; English "this <weekday>" in a plan is the coming one. Counter-shapes: told as done
// (了, 过, 咗, a past verb) or asked whether done (去看电影没, 有没有去, 有冇去) the day stays this week's, and
// "下周X" / "上周X" say their week themselves. Near misses: 会 of a meeting, 吧 of a guess or an acceptance, 啦
// after a word of how things are, 去 with a clause after it that tells how it went, 怎么样 / 如何 of how a thing
// went ("的会怎么样", "考得如何"), 一起 told rather than asked, 没空 / 没事 of the day itself.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "temporal/sweep_testutil.hpp"

// A namespace of its own: the test sources are built together in one unit.
namespace quorvane::temporal::sweep::plan_not_past {
namespace {

std::string zh(int wd) { return kZhWeekdayDigits[static_cast<std::size_t>(wd)]; }
std::string en(int wd) {
  std::string s = kEnWeekdays[static_cast<std::size_t>(wd)];
  s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}
// Chat spellings of each weekday, 0 = Sunday.
constexpr std::array<const char*, 7> kChat = {"sun", "mon", "tues", "wed", "thurs", "fri", "sat"};

// The day with weekday `wd` in the Monday-to-Sunday week of the reference.
std::int64_t this_week(const Ref& r, int wd) { return r.day - (r.weekday + 6) % 7 + (wd + 6) % 7; }
// A plan for this week's day: the next such day once it has gone by.
std::int64_t planned(const Ref& r, int wd) {
  const std::int64_t d = this_week(r, wd);
  return d < r.day ? d + 7 : d;
}
// Whether this week's day with weekday `wd` has gone by.
bool gone(const Ref& r, int wd) { return this_week(r, wd) < r.day; }

// Two of a pattern's cases at each reference, turned with it: every case is tried at many references of every
// weekday and hour while the sweep stays a few thousand cases.
std::vector<Case> some(const Ref& r, const std::vector<Case>& all) {
  if (all.size() <= 2) return all;
  const std::size_t start = static_cast<std::size_t>(r.day * 5 + r.minute / 30 + r.zone.size()) % all.size();
  return {all[start], all[(start + all.size() / 2) % all.size()]};
}

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;

  // ---- A plan for this week's day --------------------------------------------------------------------------

  p.push_back({"zh-plan-this-week-day", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const std::string d = zh(wd);
                   const std::int64_t day = planned(r, wd);
                   out.push_back({"zh-Hans", "这周" + d + "去爬山吧", Want::date(day)});
                   out.push_back({"zh-Hans", "这个周" + d + "一起打球吧", Want::date(day)});
                   out.push_back({"zh-Hans", "这周" + d + "我们去看展吧", Want::date(day)});
                   out.push_back({"zh-Hans", "本周" + d + "要交报告", Want::date(day)});
                   out.push_back({"zh-Hans", "这周" + d + "有空吗", Want::date(day)});
                   out.push_back({"zh-Hans", "这周" + d + "我想去看电影", Want::date(day)});
                   out.push_back({"zh-Hant", "這週" + d + "一起去逛街吧", Want::date(day)});
                   out.push_back({"zh-Hant", "今個禮拜" + d + "去行山啦", Want::date(day)});
                   out.push_back({"zh-Hant", "今個星期" + d + "一齊去睇戲啦", Want::date(day)});
                   out.push_back({"zh-Hant", "呢個禮拜" + d + "得唔得閒", Want::date(day)});
                   out.push_back({"zh-Hans", "这周" + d + "去爬山怎么样", Want::date(day)});
                   out.push_back({"zh-Hans", "这周" + d + "一起吃饭？", Want::date(day)});
                   out.push_back({"zh-Hans", "这周" + d + "有没有空", Want::date(day)});
                   out.push_back({"zh-Hans", "这周" + d + "没事，去爬山吧", Want::date(day)});
                   out.push_back({"zh-Hant", "這週" + d + "去逛街如何？", Want::date(day)});
                 }
                 return some(r, out);
               }});
  p.push_back({"zh-plan-this-week-day-with-clock", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   // Today's own day with a clock already past is left aside: the day itself has not gone by.
                   if (this_week(r, wd) == r.day) continue;
                   const std::string d = zh(wd);
                   const std::int64_t day = planned(r, wd);
                   out.push_back({"zh-Hans", "这周" + d + "下午3点开个会吧", Want::at(day, 15)});
                   out.push_back({"zh-Hans", "这周" + d + "晚上7点去看电影吧", Want::at(day, 19)});
                   out.push_back({"zh-Hans", "这周" + d + "上午十点半去银行吧", Want::at(day, 10, 30)});
                   out.push_back({"zh-Hant", "今個禮拜" + d + "晏晝12點去飲茶啦", Want::at(day, 12)});
                 }
                 return some(r, out);
               }});
  p.push_back({"en-plan-this-weekday", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const std::int64_t day = next_weekday(r.day, wd, true);
                   const std::string d = en(wd);
                   out.push_back({"en", "this " + d + " let's hike", Want::date(day)});
                   out.push_back({"en", "this " + std::string(kChat[static_cast<std::size_t>(wd)]) +
                                            " lets get the car washed",
                                  Want::date(day)});
                   out.push_back({"en", "this " + d + " we should grab coffee", Want::date(day)});
                   out.push_back({"en", "let's do the bike ride this " + d, Want::date(day)});
                   out.push_back({"en", "this " + d + " gonna go camping, u in?", Want::date(day)});
                   if (day != r.day) out.push_back({"en", "let's do brunch this " + d + ", 11am?", Want::at(day, 11)});
                 }
                 return some(r, out);
               }});

  // ---- Counter-shapes: told as done, or a week said outright ------------------------------------------------

  p.push_back({"told-as-done-stays-past", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const std::string d = zh(wd);
                   const std::int64_t monday = r.day - (r.weekday + 6) % 7;
                   out.push_back({"zh-Hans", "下周" + d + "去爬山吧", Want::date(monday + 7 + (wd + 6) % 7)});
                   out.push_back({"zh-Hans", "上周" + d + "去爬山了", Want::date(monday - 7 + (wd + 6) % 7)});
                   if (!gone(r, wd)) continue;
                   const std::int64_t day = this_week(r, wd);
                   out.push_back({"zh-Hans", "这周" + d + "我们去爬山了，累死", Want::date(day)});
                   out.push_back({"zh-Hans", "这周" + d + "去过那家店吧", Want::date(day)});
                   out.push_back({"zh-Hant", "今個禮拜" + d + "我哋去咗行山", Want::date(day)});
                   out.push_back({"zh-Hans", "这周" + d + "已经去爬山吧", Want::date(day)});
                   // Asked whether it was done, or told as not done.
                   out.push_back({"zh-Hans", "这周" + d + "去看电影没", Want::date(day)});
                   out.push_back({"zh-Hans", "这周" + d + "有没有去看电影", Want::date(day)});
                   out.push_back({"zh-Hans", "这周" + d + "你去没去爬山", Want::date(day)});
                   out.push_back({"zh-Hans", "这周" + d + "没去爬山吧", Want::date(day)});
                   out.push_back({"zh-Hant", "今個禮拜" + d + "有冇去行山", Want::date(day)});
                   out.push_back({"en", "this " + en(wd) + " we finally shipped the release", Want::date(day)});
                   out.push_back({"en", "went hiking " + en(wd) + ", legs still sore", Want::date(day)});
                 }
                 return some(r, out);
               }});

  // ---- Near misses: the plan words where they plan nothing ------------------------------------------------

  p.push_back({"plan-words-that-plan-nothing", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const std::string d = zh(wd);
                   const std::int64_t day = this_week(r, wd);
                   // Said with nothing either way, this week's day stays this week's.
                   out.push_back({"zh-Hans", "这周" + d + "的会很成功", Want::date(day)});
                   out.push_back({"zh-Hans", "这周" + d + "挺忙的吧", Want::date(day)});
                   out.push_back({"zh-Hans", "好吧，这周" + d + "开会", Want::date(day)});
                   out.push_back({"zh-Hant", "今個禮拜" + d + "好忙啦", Want::date(day)});
                   out.push_back({"zh-Hant", "呢個禮拜" + d + "食飯", Want::date(day)});
                   out.push_back({"zh-Hans", "这周" + d + "去医院检查，医生说没事", Want::date(day)});
                   out.push_back({"zh-Hans", "这周" + d + "去年也是这样", Want::date(day)});
                   // Asked how a thing of the day went, not proposed.
                   out.push_back({"zh-Hans", "这周" + d + "的会怎么样", Want::date(day)});
                   out.push_back({"zh-Hans", "这周" + d + "考试考得如何", Want::date(day)});
                   out.push_back({"zh-Hant", "這週" + d + "的比賽怎麼樣？", Want::date(day)});
                   out.push_back({"zh-Hans", "这周" + d + "一起吃饭", Want::date(day)});
                   if (!gone(r, wd) || wd == 0) continue;
                   // A week named, then its day told in a later clause: the day.
                   out.push_back({"zh-Hant", "今個禮拜好忙，禮拜" + d + "去咗睇醫生", Want::date(day)});
                   out.push_back({"en", "this week was mad, we moved 3 desks on " + en(wd), Want::date(day)});
                 }
                 return some(r, out);
               }});
  return p;
}

TEST(Sweep, PlansForThisWeeksDayNeverInThePast) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::plan_not_past
