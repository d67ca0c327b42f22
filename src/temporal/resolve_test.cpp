#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "temporal/calendar.hpp"
#include "temporal/calendar_compute.hpp"
#include "temporal/extract/internal.hpp"
#include "temporal/extract/extractor.hpp"
#include "temporal/reference.hpp"
#include "temporal/resolve.hpp"

namespace quorvane::temporal {
namespace {

FixedOffsetDateTime ref(const char* zone, const char* text) {
  auto r = fixed_offset_datetime(zone, text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r.value_or(FixedOffsetDateTime{});
}

TemporalResolution resolve(const char* text, const char* at = "2024-05-15T10:30:00",
                           TemporalLanguage hint = TemporalLanguage::Unknown) {
  return resolve_temporal(text, ref("Asia/Shanghai", at), "Asia/Shanghai", hint);
}

TEST(Reference, ErrorsAndOffsets) {
  struct Case {
    const char* zone;
    const char* time;
    const char* error;  // nullptr: success
  };
  const Case cases[] = {
      {"Asia/Shanghai", "2024-05-15T10:30:00", nullptr},
      {"UTC", "2024-05-15T10:30:00", nullptr},
      {"Mars/Olympus", "2024-05-15T10:30:00", "invalid timezone Mars/Olympus: failed to parse timezone"},
      {"../../../etc/passwd", "2024-05-15T10:30:00", "invalid timezone ../../../etc/passwd: failed to parse timezone"},
      {"", "garbage", "invalid timezone : failed to parse timezone"},
      {"UTC", "2024-05-15T10:30", "invalid datetime 2024-05-15T10:30: premature end of input"},
      {"UTC", "2024-05-15T10:30:00Z", "invalid datetime 2024-05-15T10:30:00Z: trailing input"},
      {"UTC", "2024-05-15T10:30:00.250", "invalid datetime 2024-05-15T10:30:00.250: trailing input"},
      {"UTC", "", "invalid datetime : premature end of input"},
      {"UTC", "yesterday", "invalid datetime yesterday: input contains invalid characters"},
      {"UTC", "2024-05-15 10:30:00", "invalid datetime 2024-05-15 10:30:00: input contains invalid characters"},
      {"UTC", "2024-13-01T00:00:00", "invalid datetime 2024-13-01T00:00:00: input is out of range"},
      {"UTC", "2023-02-29T00:00:00", "invalid datetime 2023-02-29T00:00:00: input is out of range"},
      {"UTC", "2024-05-15T24:00:00", "invalid datetime 2024-05-15T24:00:00: input is out of range"},
      {"UTC", "+12345-01-01T00:00:00", "invalid datetime +12345-01-01T00:00:00: input is out of range"},
      {"UTC", "99999999999999999999-01-01T00:00:00",
       "invalid datetime 99999999999999999999-01-01T00:00:00: input contains invalid characters"},
      {"America/New_York", "2024-03-10T02:30:00",
       "ambiguous local datetime 2024-03-10T02:30:00 for timezone America/New_York"},
      {"America/New_York", "2024-11-03T01:30:00",
       "ambiguous local datetime 2024-11-03T01:30:00 for timezone America/New_York"},
      {"America/New_York", "2024-11-03T02:30:00", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.time);
    auto r = fixed_offset_datetime(c.zone, c.time);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << r.error();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
    }
  }
  EXPECT_EQ(ref("Asia/Shanghai", "2024-05-15T10:30:00").offset_seconds, 8 * 3600);
  EXPECT_EQ(ref("America/New_York", "2024-11-03T02:30:00").offset_seconds, -5 * 3600);
  // A leap second and white space before a number are read as a strftime-style reader does.
  const auto leap = ref("UTC", "2016-12-31T23:59:60");
  EXPECT_EQ(format_time(leap.local), "23:59");
  EXPECT_EQ(format_date(ref("UTC", " 2024-05-15T 10:30:00").local), "2024-05-15");
}

// Dates are written with four-digit years padded with zeros; a year past them or before year 0 keeps its digits
// and its sign. Clocks are two digits each.
TEST(Calendar, FormatsDatesAndClocks) {
  const std::tuple<std::int64_t, std::int32_t, std::int32_t, const char*> dates[] = {
      {2024, 5, 15, "2024-05-15"}, {1, 1, 1, "0001-01-01"},     {0, 12, 31, "0000-12-31"},
      {9999, 12, 31, "9999-12-31"}, {10000, 1, 1, "10000-01-01"}, {-1, 3, 9, "-0001-03-09"}};
  for (const auto& [y, m, d, text] : dates) {
    EXPECT_EQ(format_date(LocalDateTime{days_from_civil(y, m, d), 0, 0}), text);
  }
  EXPECT_EQ(format_time(LocalDateTime{0, 0, 0}), "00:00");
  EXPECT_EQ(format_time(LocalDateTime{0, 9 * 3600 + 5 * 60 + 59, 0}), "09:05");
  EXPECT_EQ(format_time(LocalDateTime{0, 86399, 0}), "23:59");
}

TEST(CalendarCompute, Numbers) {
  const std::pair<const char*, std::optional<std::uint32_t>> numbers[] = {
      {"十", 10},
      {"十三", 13},
      {"三十", 30},
      {"二十五", 25},
      {"二三", 2},
      {"十十", 20},
      {"十十十", 110},
      {"两", 2},
      {"兩", 2},
      {"7", 7},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"", std::nullopt},
      {"３", std::nullopt},
      {"x", std::nullopt},
      {"最", std::nullopt},
  };
  for (const auto& [text, value] : numbers) EXPECT_EQ(parse_chinese_number(text), value) << text;
  const std::pair<const char*, std::optional<std::int64_t>> offsets[] = {
      {"本月", 0},     {"这个月", 0},   {"這個月", 0},      {"上个月", -1},         {"下個月", 1},
      {"3个月前", -3}, {"两個月後", 2}, {"十二个月后", 12}, {"上月", std::nullopt}, {"3个月", std::nullopt},
  };
  for (const auto& [text, value] : offsets) EXPECT_EQ(parse_month_offset(text), value) << text;
  EXPECT_EQ(nth_weekday_of_month(2024, 5, 3, 2), days_from_civil(2024, 5, 8));
  EXPECT_EQ(nth_weekday_of_month(2024, 6, 5, -1), days_from_civil(2024, 6, 28));
  EXPECT_EQ(nth_weekday_of_month(2024, 6, 3, 5), std::nullopt);
  EXPECT_EQ(nth_weekday_of_month(2024, 6, 3, 0), std::nullopt);
  EXPECT_EQ(nth_weekday_of_month(2024, 6, 3, -2), std::nullopt);
  EXPECT_EQ(nth_weekday_of_month(2024, 6, 3, 4294967295LL), std::nullopt);
}

TEST(CalendarCompute, Resolutions) {
  const auto r = resolve("下个月最后一个星期五");
  EXPECT_TRUE(r.matched);
  EXPECT_EQ(r.scope, TemporalScope::CalendarCompute);
  EXPECT_EQ(r.kind, TemporalKind::Date);
  EXPECT_EQ(r.target_date, "2024-06-28");
  EXPECT_EQ(r.target_weekday, "Friday");
  EXPECT_EQ(r.target_time, std::nullopt);
  EXPECT_EQ(r.matched_expression, "下个月最后一个星期五");
  EXPECT_EQ(r.calendar_compute_metadata, (CalendarComputeMetadata{"nth_weekday_of_month", 0, 1, -1, 5}));
  // 上个月 from January is December of the year before.
  EXPECT_EQ(resolve("上个月第一个周一", "2025-01-20T09:00:00").target_date, "2024-12-02");
  // Unusable texts: no result, and the week-word guard answers unmatched.
  for (const char* text :
       {"本月第２个星期三", "本月第二个星期三\n下午", "99999个月后第一个星期一", "4294967295个月后第一个星期一",
        "4294967295个月前最后一个星期天", "本月第4294967295个星期三", "第二个星期三下午三点", "明年第二个星期三"}) {
    const auto u = resolve(text);
    EXPECT_FALSE(u.matched) << text;
    EXPECT_EQ(u.scope, TemporalScope::Unsupported) << text;
  }
  // The same phrases written with 周 go on to the extractor, which reads no ordinal before a weekday: no
  // answer rather than the next Monday.
  const auto zhou = resolve("99999个月后第一个周一");
  EXPECT_FALSE(zhou.matched);
  EXPECT_NE(zhou.scope, TemporalScope::CalendarCompute);
  EXPECT_EQ(resolve("下个月第一个周一").matched_expression, "下个月第一个周一");
  // With an English hint neither the computation nor the guard applies: the Chinese words are the extractor's to
  // read, as are the English ones, and the longer reading wins.
  const auto en = resolve("tomorrow 本月第二个星期三", "2024-05-15T10:30:00", TemporalLanguage::En);
  EXPECT_EQ(en.language, TemporalLanguage::En);
  EXPECT_NE(en.scope, TemporalScope::CalendarCompute);
  EXPECT_EQ(en.matched_expression, "本月第二个星期三");
  EXPECT_EQ(en.target_date, "2024-05-08");
}

TEST(Resolve, NormalisationAndLanguage) {
  const auto blank = resolve(" \t\u3000 ");
  EXPECT_EQ(blank.normalized_query_text, "");
  EXPECT_EQ(blank.language, TemporalLanguage::Unknown);
  EXPECT_FALSE(blank.matched);
  EXPECT_EQ(blank.reference_date, "2024-05-15");
  EXPECT_EQ(blank.reference_time, "10:30");
  EXPECT_EQ(blank.reference_weekday, "Wednesday");
  EXPECT_EQ(blank.timezone, "Asia/Shanghai");
  EXPECT_EQ(resolve("\u3000明天\u3000下午\u3000").normalized_query_text, "明天 下午");
  struct Case {
    const char* text;
    TemporalLanguage language;
  };
  const Case cases[] = {
      {"明天", TemporalLanguage::ZhHans},        {"這", TemporalLanguage::ZhHant},
      {"tomorrow 明", TemporalLanguage::ZhHans}, {"tomorrow", TemporalLanguage::En},
      {"10:30", TemporalLanguage::Unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_language(c.text), c.language) << c.text;
  // Digits only: English locale, never a question.
  const auto digits = resolve("10:30");
  EXPECT_EQ(digits.language, TemporalLanguage::Unknown);
  EXPECT_TRUE(digits.matched);
  EXPECT_EQ(digits.target_time, "10:30");
  // A hint is followed whatever the text holds; the words are read in the language they are written in.
  const auto hinted = resolve("tomorrow", "2024-05-15T10:30:00", TemporalLanguage::ZhHans);
  EXPECT_EQ(hinted.language, TemporalLanguage::ZhHans);
  EXPECT_TRUE(hinted.matched);
  EXPECT_EQ(hinted.target_date, "2024-05-16");
  const auto hinted_en = resolve("明天下午三点", "2024-05-15T10:30:00", TemporalLanguage::En);
  EXPECT_EQ(hinted_en.language, TemporalLanguage::En);
  EXPECT_EQ(hinted_en.target_date, "2024-05-16");
  EXPECT_EQ(hinted_en.target_time, "15:00");
  // Invalid UTF-8 handed to the library directly is read lossily.
  EXPECT_EQ(resolve("tomorrow \xff").normalized_query_text, "tomorrow \xEF\xBF\xBD");
}

TEST(Resolve, ChoiceKindAndScope) {
  // Equal byte lengths: the later entity wins.
  EXPECT_EQ(resolve("monday friday").matched_expression, "friday");
  EXPECT_EQ(resolve("friday monday").matched_expression, "monday");
  // An interval with only an end point resolves to it.
  const auto until = resolve("until 5pm");
  EXPECT_EQ(until.target_time, "17:00");
  EXPECT_EQ(until.kind, TemporalKind::Time);
  struct Case {
    const char* text;
    const char* at;
    TemporalKind kind;
    TemporalScope scope;
  };
  const Case cases[] = {
      {"today", "2024-05-15T10:30:00", TemporalKind::Date, TemporalScope::Current},
      {"now", "2024-05-15T10:30:00", TemporalKind::Time, TemporalScope::Current},
      {"in 1 minute", "2024-05-15T10:30:00", TemporalKind::Time, TemporalScope::Relative},
      {"10am", "2024-05-15T10:30:00", TemporalKind::Time, TemporalScope::Current},
      {"this week", "2024-06-01T10:30:00", TemporalKind::Date, TemporalScope::Current},
      {"this week", "2025-01-01T10:30:00", TemporalKind::Date, TemporalScope::Current},
      {"next week", "2025-01-01T10:30:00", TemporalKind::Date, TemporalScope::Relative},
      {"this month", "2024-05-15T10:30:00", TemporalKind::Date, TemporalScope::Current},
      {"本季度", "2024-05-15T10:30:00", TemporalKind::Date, TemporalScope::Current},
      {"明年", "2024-05-15T10:30:00", TemporalKind::Date, TemporalScope::Relative},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + c.at);
    const auto r = resolve(c.text, c.at);
    EXPECT_TRUE(r.matched);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.scope, c.scope);
    EXPECT_EQ(r.target_time_is_authoritative, c.kind == TemporalKind::Time);
    EXPECT_EQ(r.target_time.has_value(), c.kind == TemporalKind::Time);
  }
  EXPECT_EQ(resolve("this week", "2025-01-01T10:30:00").target_date, "2024-12-30");
}

TEST(Resolve, Questions) {
  EXPECT_FALSE(resolve("WHAT TIME tomorrow").matched);
  EXPECT_FALSE(resolve("Which Time works next week").matched);
  const auto answered = resolve("What Time tomorrow at 3pm");
  EXPECT_TRUE(answered.matched);
  EXPECT_EQ(answered.target_time, "15:00");
  EXPECT_FALSE(resolve("明天什么时候").matched);
  EXPECT_FALSE(resolve("下周幾點").matched);
  // The computed Nth weekday is never refused as an unanswered question.
  EXPECT_TRUE(resolve("本月第二个星期三几点").matched);
  // Unknown language: never a question.
  EXPECT_TRUE(resolve("2024-06-01").matched);
}

TEST(Resolve, SameBucket) {
  const LocalDateTime base{days_from_civil(2024, 5, 15), 10 * 3600 + 30 * 60 + 15, 0};
  auto shifted = [&](std::int64_t days, std::int32_t secs, std::int32_t nanos = 0) {
    return LocalDateTime{base.days + days, secs, nanos};
  };
  EXPECT_TRUE(same_temporal_bucket(base, base, Grain::None));
  EXPECT_FALSE(same_temporal_bucket(shifted(0, base.secs, 1), base, Grain::None));
  EXPECT_FALSE(same_temporal_bucket(shifted(0, base.secs, 1), base, Grain::Second));
  EXPECT_TRUE(same_temporal_bucket(shifted(0, base.secs + 20), base, Grain::Minute));
  EXPECT_FALSE(same_temporal_bucket(shifted(0, base.secs + 60), base, Grain::Minute));
  EXPECT_TRUE(same_temporal_bucket(shifted(0, 10 * 3600), base, Grain::Hour));
  EXPECT_TRUE(same_temporal_bucket(shifted(0, 0), base, Grain::Day));
  EXPECT_TRUE(same_temporal_bucket(shifted(-2, 0), base, Grain::Week));   // Monday 13th
  EXPECT_FALSE(same_temporal_bucket(shifted(-3, 0), base, Grain::Week));  // Sunday 12th
  EXPECT_TRUE(same_temporal_bucket(shifted(16, 0), base, Grain::Month));
  EXPECT_FALSE(same_temporal_bucket(shifted(17, 0), base, Grain::Month));
  EXPECT_TRUE(same_temporal_bucket(shifted(-44, 0), base, Grain::Quarter));  // April 1st
  EXPECT_FALSE(same_temporal_bucket(shifted(-45, 0), base, Grain::Quarter));
  EXPECT_TRUE(same_temporal_bucket(shifted(-135, 0), base, Grain::Year));
}

// Random and adversarial text of 64 KB: every call returns, with the reference fields filled.
TEST(Resolve, RandomInputNeitherCrashesNorHangs) {
  std::mt19937 rng(20240515);
  const std::vector<std::string> pieces = {
      "tomorrow", " ",    "at",     "3",    "pm",   "-",     ":",
      "/",        "next", "monday", "in",   "days", "ago",   "the",
      "12",       "明天", "下午",   "三",   "点",   "半",    "到",
      "周",       "星期", "第",     "个",   "月",   "后",    "前",
      "号",       "两",   "十",     "〇",   "年",   "2024",  "99999999999999999999",
      "\u3000",   "這",   "週",     "from", "to",   "until", "noon",
      "q",        "的",   "last",   "weekend", "of",  ".",    "CET",   "内",
      "底",       "差",   "一刻",   "within", "past", "2/29",  "'",     "半夜"};
  std::vector<std::string> inputs;
  std::string bytes;
  while (bytes.size() < 64 * 1024) bytes.push_back(static_cast<char>(rng() & 0xFF));
  inputs.push_back(bytes);
  std::string words;
  while (words.size() < 64 * 1024) words += pieces[rng() % pieces.size()];
  inputs.push_back(words);
  inputs.push_back(std::string(64 * 1024, '\0'));
  std::string many;
  while (many.size() < 64 * 1024) many += "三";
  inputs.push_back(many);
  inputs.push_back(std::string(64 * 1024, '1'));
  std::string spans;
  while (spans.size() < 64 * 1024) spans += "3pm to ";
  inputs.push_back(spans);
  // The mixed text under every locale, the others under the one they aim at.
  const std::vector<std::vector<TemporalLanguage>> hints = {
      {TemporalLanguage::Unknown}, {TemporalLanguage::Unknown, TemporalLanguage::En, TemporalLanguage::ZhHans},
      {TemporalLanguage::Unknown}, {TemporalLanguage::ZhHans},
      {TemporalLanguage::En},      {TemporalLanguage::En}};
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    for (TemporalLanguage hint : hints[i]) {
      const auto r = resolve_temporal(inputs[i], ref("UTC", "2024-05-15T10:30:00"), "UTC", hint);
      EXPECT_EQ(r.reference_date, "2024-05-15");
      EXPECT_EQ(r.matched, r.target_date.has_value());
    }
  }
}

// About 32 KB of one time phrase said over and over, with no punctuation to end a clause: every date's scans
// of the words around it are bounded, so each text resolves, to the answer of the phrase said once.
TEST(Resolve, LongRepeatedPhrasesKeepTheirAnswer) {
  struct Case {
    const char* unit;
    const char* expression;
    const char* date;
    std::optional<std::string> time;
  };
  const Case cases[] = {
      {"Friday ", "Friday", "2024-05-17", std::nullopt},
      {"Monday tuesday Wed friday Saturday sunday Thursday ", "Thursday", "2024-05-16", std::nullopt},
      {"tonigt at 8 ", "tonigt at 8", "2024-05-15", "20:00"},
      {"明天下午三点 ", "明天下午三点", "2024-05-16", "15:00"},
  };
  for (const Case& c : cases) {
    std::string text;
    while (text.size() < 32 * 1024) text += c.unit;
    const auto r = resolve_temporal(text, ref("UTC", "2024-05-15T10:30:00"), "UTC", TemporalLanguage::Unknown);
    EXPECT_EQ(r.matched_expression, c.expression) << c.unit;
    EXPECT_EQ(r.target_date, c.date) << c.unit;
    EXPECT_EQ(r.target_time, c.time) << c.unit;
  }
}

TEST(Extractor, EntityShapes) {
  const LocalDateTime at = ref("UTC", "2024-05-15T10:30:00").local;
  auto hhmm = [](const std::optional<extract::Point>& p) {
    return p ? format_date(p->local) + " " + format_time(p->local) : std::string("-");
  };
  // A range: both ends, the end read from the start.
  auto range = extract::extract("from 3pm to 5pm", extract::Locale::En, at);
  ASSERT_EQ(range.size(), 1u);
  EXPECT_TRUE(range[0].is_interval);
  EXPECT_EQ(hhmm(range[0].from), "2024-05-15 15:00");
  EXPECT_EQ(hhmm(range[0].to), "2024-05-15 17:00");
  EXPECT_EQ(range[0].text, "from 3pm to 5pm");
  // A range that crosses midnight ends on the next day.
  auto late = extract::extract("晚上11点到凌晨1点", extract::Locale::ZhHans, at);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(hhmm(late[0].from), "2024-05-15 23:00");
  EXPECT_EQ(hhmm(late[0].to), "2024-05-16 01:00");
  // A part of the day is an interval of hours.
  auto tonight = extract::extract("tonight", extract::Locale::En, at);
  ASSERT_EQ(tonight.size(), 1u);
  EXPECT_EQ(hhmm(tonight[0].from), "2024-05-15 18:00");
  EXPECT_EQ(hhmm(tonight[0].to), "2024-05-16 00:00");
  EXPECT_EQ(tonight[0].from->grain, Grain::Hour);
  // Open ranges keep one end.
  auto until = extract::extract("until friday", extract::Locale::En, at);
  ASSERT_EQ(until.size(), 1u);
  EXPECT_FALSE(until[0].from.has_value());
  EXPECT_EQ(hhmm(until[0].to), "2024-05-17 00:00");
  // Separate expressions come out in text order; pieces of a longer match do not.
  auto two = extract::extract("monday and next friday at 9am", extract::Locale::En, at);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].text, "monday");
  EXPECT_EQ(two[1].text, "next friday at 9am");
  EXPECT_EQ(hhmm(two[1].point), "2024-05-24 09:00");
  // Nothing latent: bare numbers, and words that only look like dates.
  for (const char* text : {"3", "2025", "10 20 30", "may I", "a sat mat", "I will march"}) {
    EXPECT_TRUE(extract::extract(text, extract::Locale::En, at).empty()) << text;
  }
  // Traditional characters read as simplified ones under either Chinese region.
  for (auto locale : {extract::Locale::ZhHans, extract::Locale::ZhHant}) {
    auto trad = extract::extract("下週三晚上8點", locale, at);
    ASSERT_EQ(trad.size(), 1u);
    EXPECT_EQ(hhmm(trad[0].point), "2024-05-22 20:00");
  }
}

// A zone named in the text gives an instant: its wall-clock time in that zone with the zone's offset,
// placed relative to the reference instant (06:30 UTC when it is 14:30 in Shanghai).
TEST(Extractor, ZoneNamedInTextGivesAnInstant) {
  const FixedOffsetDateTime at = ref("Asia/Shanghai", "2024-05-15T14:30:00");
  auto zoned = [&](const char* text) {
    auto found = extract::extract(text, extract::Locale::En, at.local, at.offset_seconds);
    return found.size() == 1 && found[0].point ? std::optional<extract::Point>(found[0].point) : std::nullopt;
  };
  const auto utc = zoned("10:30 UTC");
  ASSERT_TRUE(utc.has_value());
  EXPECT_EQ(format_date(utc->local) + " " + format_time(utc->local), "2024-05-15 10:30");
  EXPECT_EQ(utc->offset_seconds, 0);
  const auto cet = zoned("friday 9:00 CET");
  ASSERT_TRUE(cet.has_value());
  EXPECT_EQ(format_date(cet->local) + " " + format_time(cet->local), "2024-05-17 09:00");
  EXPECT_EQ(cet->offset_seconds, 3600);
  // Without a zone the point stays naive local time.
  const auto naive = zoned("10:30");
  ASSERT_TRUE(naive.has_value());
  EXPECT_FALSE(naive->offset_seconds.has_value());
  EXPECT_EQ(format_date(naive->local) + " " + format_time(naive->local), "2024-05-15 22:30");
}


// A token's text keeps what the long word lists answered of it; a new text, put in by any assignment, asks again,
// and a copy answers as its original until it is given a text of its own.
TEST(Extractor, TokenTextAsksTheWordListsAgainOnceReplaced) {
  using extract::detail::in;
  using extract::detail::Norm;
  static constexpr std::string_view kWords[] = {"friday", "w1",  "w2",  "w3",  "w4",  "w5",  "w6",  "w7",  "w8",
                                                "w9",     "w10", "w11", "w12", "w13", "w14", "w15", "w16", "w17",
                                                "w18",    "w19", "w20", "w21", "w22", "w23", "w24", "w25"};
  Norm n("friday");
  EXPECT_TRUE(in(kWords, n));
  EXPECT_TRUE(in(kWords, n));
  Norm copy = n;
  n = "xyz";
  EXPECT_FALSE(in(kWords, n));
  EXPECT_TRUE(in(kWords, copy));
  n = std::string("w25");
  EXPECT_TRUE(in(kWords, n));
  n = std::string_view("fri");
  EXPECT_FALSE(in(kWords, n));
  copy = std::string("monday");
  EXPECT_FALSE(in(kWords, copy));
}

// The short lists of item positions hold their values in place and past it alike.
TEST(Extractor, SmallListsKeepTheirValuesPastTheirRoom) {
  extract::detail::SmallVec<std::size_t, 4> v;
  for (std::size_t i = 0; i < 10; ++i) v.push_back(i);
  v.erase(v.begin() + 1);
  v.pop_back();
  std::vector<std::size_t> got(v.begin(), v.end());
  EXPECT_EQ(got, (std::vector<std::size_t>{0, 2, 3, 4, 5, 6, 7, 8}));
  extract::detail::SmallVec<std::size_t, 4> small;
  small.push_back(7);
  small.push_back(9);
  auto copy = v;
  v = small;
  EXPECT_EQ(std::vector<std::size_t>(v.begin(), v.end()), (std::vector<std::size_t>{7, 9}));
  auto moved = std::move(copy);
  EXPECT_EQ(std::vector<std::size_t>(moved.begin(), moved.end()), got);
  moved = std::move(small);
  EXPECT_EQ(std::vector<std::size_t>(moved.begin(), moved.end()), (std::vector<std::size_t>{7, 9}));
  moved.push_back(11);
  EXPECT_EQ(moved.back(), 11U);
  EXPECT_EQ(moved.size(), 3U);
}

}  // namespace
}  // namespace quorvane::temporal
