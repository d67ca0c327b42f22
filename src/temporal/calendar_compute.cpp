/*
 * Recognises a Chinese phrase for the nth or last weekday of a month and turns it into a date. One
 * regular expression splits the text into period, ordinal and weekday; separate parsers turn these
 * into a month offset, a number and a weekday index, and the month search yields the day number to
 * be formatted. A part that cannot be read, or a day the month lacks, ends the attempt with no
 * result. The compiled expression is built once and shared between calls.
 */
#include "temporal/calendar_compute.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <re2/re2.h>

#include "base/unicode.hpp"
#include "temporal/calendar.hpp"
#include "temporal/han_numerals.hpp"
#include "temporal/resolve.hpp"

namespace quorvane::temporal {

// Captures period, ordinal and weekday: 下个月最后一个周五 gives 下个月, 最后一 and 五. The linking 的 and 第 stay
// outside the captures.
const std::string_view calendar_compute_regex =
    "^(?:(去年|明年|今年|上个月|上個月|下个月|下個月|这个月|這個月|本月|(?:[一二三四五六七八九十两兩\\d]+)(?:个|個)?(?:"
    "年|"
    "月)[前后後])的?)?(?:第)?([一二三四五六七八九十两兩\\d]+|最后一?|最後一?)(?:个|個)?(?:星期|周|週)(["
    "一二三四五六日天]).*$";

namespace {

// The pattern in RE2's syntax: RE2's \d is ASCII only, so it becomes the Unicode decimal-digit class.
std::string re2_syntax(std::string_view pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' && i + 1 < pattern.size() && pattern[i + 1] == 'd') {
      out += "\\p{Nd}";
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

const RE2& calendar_re() {
  // Compiled on first use, under the language's thread-safe static initialisation, and kept until
  // the process ends.
  static const RE2* re = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_log_errors(false);
    auto* compiled = new RE2(re2_syntax(calendar_compute_regex), options);
    if (!compiled->ok()) {
      std::fprintf(stderr, "calendar compute regex should compile: %s\n", compiled->error().c_str());
      std::abort();
    }
    return compiled;
  }();
  return *re;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the sought text
  // cannot loop.
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

// The value of a numeral character up to ten; none for any other character.
std::optional<std::uint32_t> digit_value(char32_t c) {
  const int v = han_numeral(c);
  if (v < 0 || v > 10) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

std::optional<std::uint32_t> parse_chinese_number(std::string_view text) {
  // Without this, empty text would pass the all-digits test and read as 0.
  if (text.empty()) return std::nullopt;
  bool ascii = true;
  for (char ch : text) ascii = ascii && ch >= '0' && ch <= '9';
  if (ascii) {
    std::uint64_t v = 0;
    for (char ch : text) {
      v = v * 10 + static_cast<std::uint64_t>(ch - '0');
      // Checked after each digit, so the 64-bit value never overflows on a long run.
      if (v > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
  }
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i < text.size();) {
    const base::unicode::DecodedChar ch = base::unicode::decode_at(text, i);
    chars.push_back(ch.cp);
    i += ch.len;
  }
  auto value = [&](std::size_t i) { return digit_value(chars[i]); };
  if (chars.size() == 1 && chars[0] == U'十') return 10;
  if (chars.size() == 2 && chars[0] == U'十') {
    auto b = value(1);
    if (!b) return std::nullopt;
    return 10 + *b;
  }
  if (chars.size() == 2 && chars[1] == U'十') {
    auto a = value(0);
    if (!a) return std::nullopt;
    return 10 * *a;
  }
  if (chars.size() == 3 && chars[1] == U'十') {
    auto a = value(0), c = value(2);
    if (!a || !c) return std::nullopt;
    return 10 * *a + *c;
  }
  return value(0);
}

std::optional<std::uint32_t> parse_weekday(std::string_view text) {
  if (text == "日" || text == "天") return 0;
  if (text == "一") return 1;
  if (text == "二") return 2;
  if (text == "三") return 3;
  if (text == "四") return 4;
  if (text == "五") return 5;
  if (text == "六") return 6;
  return std::nullopt;
}

std::optional<std::int64_t> parse_month_offset(std::string_view period) {
  if (period == "本月" || period == "这个月" || period == "這個月") return 0;
  if (period == "上个月" || period == "上個月") return -1;
  if (period == "下个月" || period == "下個月") return 1;
  std::string p(period);
  // Folding to simplified forms lets one suffix test serve both scripts: 3個月後 becomes 3个月后, then
  // 3后, and leaves 3.
  replace_all(p, "個", "个");
  replace_all(p, "後", "后");
  replace_all(p, "个", "");
  replace_all(p, "月", "");
  std::int64_t sign = 0;
  if (p.ends_with("前"))
    sign = -1;
  else if (p.ends_with("后"))
    sign = 1;
  else
    return std::nullopt;
  // 前 and 后 both take three bytes in UTF-8, so one length serves for either.
  p.resize(p.size() - std::string_view("前").size());
  auto n = parse_chinese_number(p);
  if (!n) return std::nullopt;
  return sign * static_cast<std::int64_t>(*n);
}

std::optional<std::int64_t> nth_weekday_of_month(std::int64_t year, std::int32_t month, std::uint32_t weekday,
                                                 std::int64_t ordinal) {
  // days_in_month indexes a table by month, so the range must hold before it is called.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || weekday > 6) return std::nullopt;
  const std::int64_t first = days_from_civil(year, month, 1);
  const std::int32_t length = days_in_month(year, month);
  if (ordinal >= 1) {
    // If the month starts on a Friday (5), the first Wednesday (3) is day 1 + (3 - 5 + 7) % 7 = 6
    // and the second is day 13. The + 7 keeps the remainder from going negative.
    const std::int64_t day = 1 + (static_cast<std::int64_t>(weekday) - weekday_of(first) + 7) % 7 + 7 * (ordinal - 1);
    if (ordinal > 6 || day > length) return std::nullopt;
    return first + day - 1;
  }
  if (ordinal == -1) {
    const std::int64_t last = first + length - 1;
    // Steps back from the month's end: from a Tuesday (2) to a Friday (5) is (2 - 5 + 7) % 7 = 4
    // days.
    return last - (weekday_of(last) - static_cast<std::int64_t>(weekday) + 7) % 7;
  }
  return std::nullopt;
}

std::optional<TemporalResolution> try_resolve_calendar_compute(std::string_view normalized,
                                                               const FixedOffsetDateTime& reference,
                                                               TemporalLanguage language, std::string_view timezone) {
  re2::StringPiece groups[4];
  if (!calendar_re().Match(re2::StringPiece(normalized.data(), normalized.size()), 0, normalized.size(),
                           RE2::UNANCHORED, groups, 4)) {
    return std::nullopt;
  }
  // The pattern makes the period optional, but without one there is no month to count from.
  if (groups[1].data() == nullptr || groups[1].empty()) return std::nullopt;
  std::string_view period(groups[1].data(), groups[1].size());
  while (period.ends_with("的")) period.remove_suffix(std::string_view("的").size());
  // 去年 or 2年前 fits the pattern, but only month periods are computed here.
  if (period.find("年") != std::string_view::npos) return std::nullopt;
  const auto month_offset = parse_month_offset(period);
  if (!month_offset) return std::nullopt;

  const std::string_view ordinal_text(groups[2].data(), groups[2].size());
  std::int64_t ordinal = 0;
  if (ordinal_text.starts_with("最后") || ordinal_text.starts_with("最後")) {
    ordinal = -1;
  } else {
    auto n = parse_chinese_number(ordinal_text);
    if (!n) return std::nullopt;
    ordinal = *n;
  }
  const auto weekday = parse_weekday(std::string_view(groups[3].data(), groups[3].size()));
  if (!weekday) return std::nullopt;

  // Month arithmetic in 64 bits; a target year outside the supported range finds nothing.
  const CivilDate ref = civil_from_days(reference.local.days);
  const std::int64_t index = ref.year * 12 + (ref.month - 1) + *month_offset;
  // Rounds down for a negative index: -1 gives year -1 and month 12, which the year check in
  // nth_weekday_of_month then rejects.
  const std::int64_t year = index >= 0 ? index / 12 : -((-index + 11) / 12);
  const auto month = static_cast<std::int32_t>(index - year * 12 + 1);
  const auto day = nth_weekday_of_month(year, month, *weekday, ordinal);
  if (!day) return std::nullopt;

  TemporalResolution r = empty_resolution(language, std::string(normalized), reference, timezone);
  const LocalDateTime target{*day, 0, 0};
  r.matched = true;
  r.kind = TemporalKind::Date;
  r.scope = TemporalScope::CalendarCompute;
  r.target_date = format_date(target);
  r.target_weekday = format_weekday(target);
  // The pattern runs from start to end of the text, so this is the whole normalized text.
  r.matched_expression = std::string(groups[0].data(), groups[0].size());
  // A day was found, so the ordinal is -1 or 1 to 5 and fits the narrower type.
  r.calendar_compute_metadata =
      CalendarComputeMetadata{"nth_weekday_of_month", 0, static_cast<std::int32_t>(*month_offset),
                              static_cast<std::int32_t>(ordinal), *weekday};
  return r;
}

}  // namespace quorvane::temporal
