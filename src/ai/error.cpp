/*
 * Builds LlmError values from failed HTTP replies and renders errors as text. Mapping a reply
 * combines three independent parts: a retry delay from the headers, the body decoded to UTF-8, and
 * a kind chosen by status. The header parsers report unusable input as an empty optional, so a
 * malformed header costs the hint but not the error itself. The overload taking a live response
 * limits how much body is read, then delegates to the one working on plain values.
 */
#include "ai/error.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <vector>

#include "base/unicode.hpp"

namespace quorvane::ai {

namespace {

struct VariantText {
  std::string_view name;
  std::string_view prefix;
};

// Indexed by the numeric value of LlmError::Kind, so the rows must stay in the order of that enum.
constexpr std::array<VariantText, 6> kVariants = {{
    {"RequestFailed", "HTTP request failed: "},
    {"ParseError", "Failed to parse response: "},
    {"StreamError", "Stream error: "},
    {"Unauthorized", "Unauthorized: "},
    {"RateLimited", "Rate limited: "},
    {"ContextOverflow", "Context window overflow: "},
}};

}  // namespace

std::string LlmError::display() const {
  return std::string(kVariants[static_cast<std::size_t>(kind_)].prefix) + message_;
}

std::string LlmError::debug() const {
  std::string out(kVariants[static_cast<std::size_t>(kind_)].name);
  out += "(" + base::unicode::quoted_literal(message_) + ")";
  return out;
}

namespace error {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Every byte a tab or visible ASCII (a header value that reads as text).
bool is_visible_ascii(std::string_view v) {
  for (char c : v) {
    // Whether plain char is signed depends on the platform; the cast makes bytes from 0x80 up
    // compare as large values everywhere.
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

// An unsigned decimal number fitting 64 bits, optionally preceded by "+".
std::optional<std::uint64_t> parse_u64(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. With n
    // = 1844674407370955161, the digit 5 gives exactly the maximum and passes, while 6 is refused.
    if (n > (kMax - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Accepts digits alone, no sign or space. There is no overflow check, so inputs must stay short;
// the callers here pass at most four characters.
std::optional<int> digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The position is the weekday number with Sunday as 0, which to_time compares with chrono's
// encoding.
constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

// Returns 1 to 12, as chrono's month expects. The comparison is case-sensitive.
std::optional<int> month_index(std::string_view m) {
  for (std::size_t i = 0; i < kMonths.size(); ++i)
    if (kMonths[i] == m) return static_cast<int>(i) + 1;
  return std::nullopt;
}

struct DateParts {
  int wday;  // 0 = Sunday
  int day, month, year, hour, minute, second;
};

std::optional<std::chrono::system_clock::time_point> to_time(const DateParts& p) {
  using namespace std::chrono;
  // Second 60 is refused, so a leap second does not parse. The lower year bound keeps results at
  // or after the epoch.
  if (p.year < 1970 || p.year > 9999 || p.hour > 23 || p.minute > 59 || p.second > 59) return std::nullopt;
  year_month_day ymd{year{p.year}, month{static_cast<unsigned>(p.month)}, day{static_cast<unsigned>(p.day)}};
  // Catches days the month does not have, such as 31 Feb, before the date is converted.
  if (!ymd.ok()) return std::nullopt;
  sys_days days{ymd};
  // The named weekday must match the date: 6 Nov 1994 was a Sunday, so the same date with "Mon" is
  // refused.
  if (weekday{days}.c_encoding() != static_cast<unsigned>(p.wday)) return std::nullopt;
  return system_clock::time_point(days) + hours{p.hour} + minutes{p.minute} + seconds{p.second};
}

// Fills the time fields only after all three numbers have parsed; ranges are left to to_time.
bool parse_clock(std::string_view s, DateParts& p) {  // "HH:MM:SS"
  if (s.size() != 8 || s[2] != ':' || s[5] != ':') return false;
  auto h = digits(s.substr(0, 2)), m = digits(s.substr(3, 2)), sec = digits(s.substr(6, 2));
  if (!h || !m || !sec) return false;
  p.hour = *h, p.minute = *m, p.second = *sec;
  return true;
}

std::optional<int> day_index(std::string_view name, const std::array<std::string_view, 7>& names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i);
  return std::nullopt;
}

}  // namespace

// Length and separators select one of three layouts, and those checks also keep the fixed offsets
// inside the string. Once a layout matches, a bad field ends the parse without trying the others.
std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view s) {
  DateParts p{};
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
  if (s.size() == 29 && s.substr(3, 2) == ", " && s[7] == ' ' && s[11] == ' ' && s[16] == ' ' &&
      s.substr(25) == " GMT") {
    auto wd = day_index(s.substr(0, 3), kShortDays);
    auto d = digits(s.substr(5, 2));
    auto mo = month_index(s.substr(8, 3));
    auto y = digits(s.substr(12, 4));
    if (!wd || !d || !mo || !y || !parse_clock(s.substr(17, 8), p)) return std::nullopt;
    p.wday = *wd, p.day = *d, p.month = *mo, p.year = *y;
    return to_time(p);
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  if (s.size() == 24 && s[3] == ' ' && s[7] == ' ' && s[10] == ' ' && s[19] == ' ') {
    // This layout names no time zone; the time is taken as UTC, like the other two.
    auto wd = day_index(s.substr(0, 3), kShortDays);
    auto mo = month_index(s.substr(4, 3));
    std::string_view dd = s.substr(8, 2);
    // A one-digit day is padded with a space, which digits() would refuse: " 6" becomes "6".
    if (dd[0] == ' ') dd.remove_prefix(1);
    auto d = digits(dd);
    auto y = digits(s.substr(20, 4));
    if (!wd || !d || !mo || !y || !parse_clock(s.substr(11, 8), p)) return std::nullopt;
    p.wday = *wd, p.day = *d, p.month = *mo, p.year = *y;
    return to_time(p);
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
  if (auto comma = s.find(", "); comma != std::string_view::npos && s.size() == comma + 24) {
    auto wd = day_index(s.substr(0, comma), kLongDays);
    // The length check leaves exactly 22 characters here, so the fixed indexes below are in range.
    std::string_view r = s.substr(comma + 2);  // "06-Nov-94 08:49:37 GMT"
    if (!wd || r[2] != '-' || r[6] != '-' || r[9] != ' ' || r.substr(18) != " GMT") return std::nullopt;
    auto d = digits(r.substr(0, 2));
    auto mo = month_index(r.substr(3, 3));
    auto y = digits(r.substr(7, 2));
    if (!d || !mo || !y || !parse_clock(r.substr(10, 8), p)) return std::nullopt;
    p.wday = *wd, p.day = *d, p.month = *mo;
    // Two-digit years pivot at 70: 94 gives 1994, 69 gives 2069.
    p.year = *y < 70 ? 2000 + *y : 1900 + *y;
    return to_time(p);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> extract_retry_after_ms(const base::http::Headers& headers,
                                                    std::chrono::system_clock::time_point now) {
  // The millisecond header takes precedence. If its value is unusable, the search goes on with
  // retry-after instead of giving up.
  if (auto ms = base::http::find_header(headers, "retry-after-ms")) {
    if (!ms->empty() && is_visible_ascii(*ms)) {
      if (auto n = parse_u64(*ms)) return n;
    }
  }
  auto ra = base::http::find_header(headers, "retry-after");
  if (!ra || !is_visible_ascii(*ra)) return std::nullopt;
  std::string_view v = base::unicode::trim_ascii_ws(*ra);
  if (auto secs = parse_u64(v)) {
    // A product too large for 64 bits becomes the maximum instead of wrapping round to a short
    // delay.
    return *secs > kMax / 1000 ? kMax : *secs * 1000;
  }
  auto when = parse_http_date(v);
  // A date in the past gives no hint at all, while one equal to now gives 0. The difference is
  // therefore not negative when it is cast to unsigned below.
  if (!when || *when < now) return std::nullopt;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*when - now).count();
  return static_cast<std::uint64_t>(ms);
}

std::optional<std::uint64_t> extract_retry_after_ms(const base::http::Headers& headers) {
  return extract_retry_after_ms(headers, std::chrono::system_clock::now());
}

namespace {

// The "charset" parameter of a Content-Type value, if any.
std::optional<std::string> charset_of(std::string_view content_type) {
  // Lower-casing the whole value makes the parameter name match in any case and yields labels
  // ready for the comparisons in decode_body_text.
  std::string lower = base::unicode::ascii_lower(content_type);
  std::size_t pos = 0;
  while ((pos = lower.find(';', pos)) != std::string::npos) {
    // Steps past the semicolon, which starts the parameter and also moves the search on. For
    // "text/html; Charset=\"UTF-8\"" the parameter is cut, trimmed and unquoted to utf-8.
    ++pos;
    std::string_view param = std::string_view(lower).substr(pos);
    param = param.substr(0, param.find(';'));
    param = base::unicode::trim_ascii_ws(param);
    if (param.starts_with("charset=")) {
      std::string_view v = base::unicode::trim_ascii_ws(param.substr(8));
      // The size check keeps a lone quote character from counting as both opening and closing
      // quote.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
  }
  return std::nullopt;
}

// Converts `bytes` in the encoding `name` to UTF-8, with U+FFFD for malformed input.
std::optional<std::string> icu_to_utf8(std::string_view bytes, const char* name) {
  return base::unicode::convert_to_utf8(bytes, name);
}

}  // namespace

std::string decode_body_text(std::string_view body, std::optional<std::string_view> content_type) {
  // A byte order mark outranks the declared charset, and it is cut off so that it does not appear
  // in the text.
  if (body.starts_with("\xEF\xBB\xBF")) return icu_to_utf8(body.substr(3), "UTF-8").value_or("");
  if (body.starts_with("\xFE\xFF")) return icu_to_utf8(body.substr(2), "UTF-16BE").value_or("");
  if (body.starts_with("\xFF\xFE")) return icu_to_utf8(body.substr(2), "UTF-16LE").value_or("");
  std::string label = "utf-8";
  if (content_type) {
    // A missing or empty charset leaves the label at utf-8.
    if (auto cs = charset_of(*content_type); cs && !cs->empty()) label = *cs;
  }
  // Labels that web clients treat as windows-1252.
  if (label == "iso-8859-1" || label == "latin1" || label == "us-ascii" || label == "ascii" || label == "iso_8859-1" ||
      label == "l1" || label == "cp1252") {
    label = "windows-1252";
  }
  if (label != "utf-8" && label != "utf8") {
    // A label the converter cannot handle falls through to UTF-8, so an odd charset does not lose
    // the body.
    if (auto text = icu_to_utf8(body, label.c_str())) return *text;
  }
  return icu_to_utf8(body, "UTF-8").value_or("");
}

LlmError map_http_error(std::uint16_t status, const base::http::Headers& headers, std::string_view body,
                        std::chrono::system_clock::time_point now) {
  auto hint = extract_retry_after_ms(headers, now);
  std::string text = decode_body_text(body, base::http::find_header(headers, "content-type"));
  // With "retry-after: 2" and status 429, the message begins "HTTP 429 retry-after-ms=2000: ".
  std::string message =
      hint ? "HTTP " + std::to_string(status) + " retry-after-ms=" + std::to_string(*hint) + ": " + text
           : "HTTP " + std::to_string(status) + ": " + text;
  // Other statuses, server errors included, share RequestFailed; the status attached below is what
  // tells them apart.
  const auto kind = status == 401 || status == 403 ? LlmError::Kind::Unauthorized
                    : status == 429                ? LlmError::Kind::RateLimited
                                                   : LlmError::Kind::RequestFailed;
  return LlmError(kind, std::move(message)).with_http_status(status, hint);
}

LlmError map_http_error(base::http::Response& response) {
  // Taken before the body is read, so a slow body does not shorten a delay computed from a date.
  auto now = std::chrono::system_clock::now();
  // A server may send an error body without end: only its first part is read and kept.
  auto body = response.read_prefix(kMaxErrorBodyBytes);
  // If reading fails, the status and headers still produce an error, with empty body text.
  LlmError mapped = map_http_error(response.status(), response.headers(),
                                   body ? std::string_view(body->body) : std::string_view(), now);
  if (!body || !body->truncated) return mapped;
  std::string message = mapped.message() + " (response body exceeds " + std::to_string(kMaxErrorBodyBytes) +
                        " bytes, the rest was not read)";
  // The longer message needs a new error object, so kind, status and retry hint are carried over
  // explicitly.
  return LlmError(mapped.kind(), std::move(message)).with_http_status(response.status(), mapped.retry_after_ms());
}

}  // namespace error
}  // namespace quorvane::ai
