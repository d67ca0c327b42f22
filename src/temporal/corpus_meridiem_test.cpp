// A property of the whole expression fixture: a row whose expected answer has a clock, and whose text says
// that clock's hour without am/pm, gives the same date and time when the hour is said with the half of the
// day the answer puts it in. English: the hour gets its "am" or "pm" ("dinner friday at 7" -> "... at 7pm").
// Chinese: the hour gets the part of the day that holds it before it ("周五3点" -> "周五下午3点").
//
// The hour must be found in the text once and only once; rows whose text already says the half of the day
// for it, or where the hour is one end of a range, a count, an ordinal or part of a longer number, are not
// fit for the change and are left out.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "temporal/corpus_fixture.hpp"

// A namespace of its own: the test sources are built together in one unit.
namespace quorvane::temporal::meridiem_property {
namespace {

bool meridiem_digit(char c) { return c >= '0' && c <= '9'; }

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The expected hour and minute of a row ("19:30").
struct Expected {
  int hour;
  int minute;
};
std::optional<Expected> expected_clock(const fixture::Row& row) {
  if (row.time.size() != 5 || row.time[2] != ':') return std::nullopt;
  return Expected{std::stoi(row.time.substr(0, 2)), std::stoi(row.time.substr(3, 2))};
}

// English: the one place where the expected hour is said as a bare number ("7", "7:30"), with "am" or "pm"
// put right after it. None when the text already says am/pm, or the hour is not found exactly once in a
// form that can take am/pm.
std::optional<std::string> with_meridiem_en(const std::string& text, Expected want) {
  const std::string low = lower(text);
  const int h12 = want.hour % 12 == 0 ? 12 : want.hour % 12;
  // Text that already says the half of the day of a number, or an hour the change would not read as said.
  for (std::string_view w : {"am", "pm", "a.m", "p.m", "o'clock", "oclock", "o’clock", "noon", "midnight", "h"}) {
    for (std::size_t at = low.find(w); at != std::string::npos; at = low.find(w, at + 1)) {
      std::size_t k = at;
      while (k > 0 && low[k - 1] == ' ') --k;
      const bool after_number = k > 0 && meridiem_digit(low[k - 1]);
      const bool word_ends =
          at + w.size() >= low.size() || !std::isalpha(static_cast<unsigned char>(low[at + w.size()]));
      if (after_number && word_ends) return std::nullopt;
    }
  }
  std::optional<std::size_t> insert_at;
  int found = 0;
  for (std::size_t i = 0; i < low.size();) {
    if (!meridiem_digit(low[i])) {
      ++i;
      continue;
    }
    std::size_t e = i;
    while (e < low.size() && meridiem_digit(low[e])) ++e;
    const std::string num = low.substr(i, e - i);
    std::size_t end = e;
    int minute = 0;
    bool minutes_said = false;
    if (end + 2 < low.size() && low[end] == ':' && meridiem_digit(low[end + 1]) && meridiem_digit(low[end + 2])) {
      minute = std::stoi(low.substr(end + 1, 2));
      minutes_said = true;
      end += 3;
    }
    const bool hour_here = num.size() <= 2 && num[0] != '0' && std::stoi(num) == h12 &&
                           (minutes_said ? minute == want.minute : want.minute == 0);
    if (hour_here) {
      const char before = i > 0 ? low[i - 1] : ' ';
      const char after = end < low.size() ? low[end] : ' ';
      // Part of a longer number, a date, a price, an ordinal or a measure ("3rd", "$7", "7/4", "7.5", "7%").
      const bool glued = std::string_view(":/.$#£€-–~").find(before) != std::string_view::npos ||
                         std::string_view(":/.%-–~").find(after) != std::string_view::npos ||
                         std::isalpha(static_cast<unsigned char>(after)) != 0;
      // One end of a range ("7 to 9", "7 - 9", "between 7 and 9"): the change would leave the other end as it was.
      const std::string rest = low.substr(end, 6);
      const std::string lead = low.substr(i >= 8 ? i - 8 : 0, i >= 8 ? 8 : i);
      const bool range = rest.rfind(" to ", 0) == 0 || rest.rfind(" - ", 0) == 0 || rest.rfind(" and ", 0) == 0 ||
                         rest.rfind(" or ", 0) == 0 || rest.rfind(" till", 0) == 0 || rest.rfind(" until", 0) == 0 ||
                         lead.find("between") != std::string::npos || lead.find(" to ") != std::string::npos ||
                         lead.find(" or ") != std::string::npos || lead.find("-") != std::string::npos;
      // A count or measure after the number ("7 hours", "7 people").
      static constexpr std::string_view kCounted[] = {" hour", " hr",   " min",    " day",   " week", " month",
                                                      " year", " peop", " of ",    " guest", " seat", " ticket",
                                                      " more", " time", " minute", " sec"};
      bool counted = false;
      for (std::string_view w : kCounted) counted = counted || low.compare(end, w.size(), w) == 0;
      ++found;
      if (!glued && !range && !counted) insert_at = end;
    } else if (num.size() <= 2 && num[0] != '0' && std::stoi(num) == h12) {
      ++found;  // the hour said again, with other minutes: which one is the clock is in doubt
    }
    i = end;
  }
  if (found != 1 || !insert_at) return std::nullopt;
  std::string out = text;
  out.insert(*insert_at, want.hour < 12 ? "am" : "pm");
  return out;
}

// Chinese: the one place where the expected hour is said with 点/點/时/時 and no part of the day right before
// it, with the part of the day that holds the hour put before it.
std::optional<std::string> with_part_of_day_zh(const std::string& text, Expected want, bool hant) {
  const int h12 = want.hour % 12 == 0 ? 12 : want.hour % 12;
  static const std::vector<std::string> kHan = {"",   "一", "二", "三", "四",   "五",  "六",
                                                "七", "八", "九", "十", "十一", "十二"};
  std::vector<std::string> forms = {std::to_string(h12), kHan[static_cast<std::size_t>(h12)]};
  if (h12 == 2) forms.push_back(hant ? "兩" : "两");
  if (h12 == 2) forms.push_back("两");
  std::optional<std::size_t> at;
  int found = 0;
  for (const std::string& f : forms) {
    for (std::size_t p = text.find(f); p != std::string::npos; p = text.find(f, p + 1)) {
      const std::size_t e = p + f.size();
      bool clock = false;
      for (std::string_view mark : {"点", "點", "时", "時"}) clock = clock || text.compare(e, mark.size(), mark) == 0;
      if (!clock) continue;
      // Part of a longer number ("12点" holds "2点"; "十二点" holds "二点").
      if (p > 0 && meridiem_digit(text[p - 1])) continue;
      if (p >= 3 && (text.compare(p - 3, 3, "十") == 0 || text.compare(p - 3, 3, "两") == 0)) continue;
      if (f == "十" && (text.compare(e, 3, "一") == 0 || text.compare(e, 3, "二") == 0)) continue;
      ++found;
      at = p;
    }
  }
  if (found != 1) return std::nullopt;
  // One end of a range ("2点到4点", "2点和明天下午4点之间"): the change would leave the other end as it was.
  if (text.find("之间") != std::string::npos || text.find("之間") != std::string::npos) return std::nullopt;
  const std::string after = text.substr(*at, 18);
  for (std::string_view w : {"到", "至", "和", "-", "~", "或"}) {
    if (after.find(w) != std::string::npos) return std::nullopt;
  }
  // A part of the day, or a range, already said right before the hour.
  const std::string before = text.substr(0, *at);
  for (std::string_view w :
       {"上午", "下午", "中午", "晚上", "早上", "早晨", "凌晨", "傍晚", "夜里", "夜裡", "深夜", "半夜", "今晚", "明晚",
        "昨晚", "晚",   "早",   "午",   "朝",   "晝",   "昼",   "夜",   "到",   "至",   "-",    "~",    "、",   "或"}) {
    if (before.size() >= w.size() && before.compare(before.size() - w.size(), w.size(), w) == 0) return std::nullopt;
  }
  const char* part = want.hour < 5    ? "凌晨"
                     : want.hour < 9  ? (hant ? "朝早" : "早上")
                     : want.hour < 12 ? "上午"
                     : want.hour < 13 ? "中午"
                     : want.hour < 18 ? "下午"
                                      : "晚上";
  if (hant && want.hour >= 5 && want.hour < 9) part = "早上";
  std::string out = text;
  out.insert(*at, part);
  return out;
}

TEST(CorpusProperty, SayingTheHalfOfTheDayOfTheExpectedClockKeepsTheAnswer) {
  std::vector<std::string> errors;
  const std::vector<fixture::Row> rows = fixture::load_default(errors);
  for (const std::string& e : errors) ADD_FAILURE() << e;
  int covered = 0;
  std::map<std::string, int> per_language;
  for (const fixture::Row& row : rows) {
    if (row.known_failure || row.grain == "-" || row.grain == "cc") continue;
    const auto want = expected_clock(row);
    if (!want) continue;
    const std::optional<std::string> text = row.hint == "en"
                                                ? with_meridiem_en(row.text, *want)
                                                : with_part_of_day_zh(row.text, *want, row.hint == "zh-Hant");
    if (!text) continue;
    ++covered;
    ++per_language[row.hint];
    fixture::Row changed = row;
    changed.text = *text;
    const auto reference = fixed_offset_datetime(row.zone, row.reference);
    ASSERT_TRUE(reference) << row.where();
    const TemporalResolution r = resolve_temporal(changed.text, *reference, row.zone, fixture::hint_of(row.hint));
    const std::string got = r.matched ? r.target_date.value_or("-") + " " + r.target_time.value_or("-") : "no match";
    EXPECT_TRUE(r.matched && r.target_date == row.date && r.target_time == row.time)
        << row.where() << ": \"" << changed.text << "\" (from \"" << row.text << "\"): expected " << row.date << " "
        << row.time << ", got " << got;
  }
  std::printf("the half of the day said for the expected clock: %d rows (en %d, zh-Hans %d, zh-Hant %d)\n", covered,
              per_language["en"], per_language["zh-Hans"], per_language["zh-Hant"]);
  EXPECT_GE(covered, 200);
}

}  // namespace
}  // namespace quorvane::temporal::meridiem_property
