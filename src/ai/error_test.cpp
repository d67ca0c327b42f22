/*
 * These table-driven tests pin the exact strings and numbers that the error code produces from
 * literal input, without any network traffic. Expectations are grouped by stage: how an error
 * prints, how a retry hint is read from headers, how dates parse, how a status and body become an
 * error, and how body bytes become text. Tests that depend on time share one fixed instant and
 * pass it in explicitly, so results do not vary with the clock. Most tables are walked by a loop
 * that reports the failing row by its name or expected text.
 */
#include "ai/error.hpp"

#include <gtest/gtest.h>

namespace quorvane::ai {
namespace {

using namespace std::chrono;
using base::http::Headers;

TEST(LlmError, DisplayAndDebugForms) {
  struct Case {
    LlmError error;
    std::string display;
    std::string debug;
  };
  const Case cases[] = {
      {LlmError::RequestFailed("x"), "HTTP request failed: x", "RequestFailed(\"x\")"},
      {LlmError::ParseError("x"), "Failed to parse response: x", "ParseError(\"x\")"},
      {LlmError::StreamError("Request aborted"), "Stream error: Request aborted", "StreamError(\"Request aborted\")"},
      {LlmError::Unauthorized("x"), "Unauthorized: x", "Unauthorized(\"x\")"},
      {LlmError::RateLimited("x"), "Rate limited: x", "RateLimited(\"x\")"},
      {LlmError::ContextOverflow("x"), "Context window overflow: x", "ContextOverflow(\"x\")"},
      {LlmError::StreamError("a\"b\\c\nd\x01"), "Stream error: a\"b\\c\nd\x01",
       "StreamError(\"a\\\"b\\\\c\\nd\\u{1}\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

// Date rows below are offsets from this instant of 09:00:00 UTC, so a header naming 09:00:30 must
// give 30000. Moving it changes those results and can turn future dates into past ones.
const auto kNow = sys_days{year{2026} / 12 / 14} + hours{9};  // a Monday

TEST(RetryAfter, HeaderForms) {
  struct Case {
    const char* name;
    Headers headers;
    std::optional<std::uint64_t> want;
  };
  // The two headers differ at their limits. A millisecond value of 2^64 does not fit and counts as
  // absent, while 2^64-1 seconds is valid and saturates instead of wrapping when multiplied by
  // 1000. Blanks around seconds are trimmed, but "15 " in milliseconds is rejected. A date equal
  // to the current time gives 0, not an absent hint. The wrong-weekday row names the same instant
  // as the IMF row, so the weekday alone causes its rejection.
  const Case cases[] = {
      {"none", {}, std::nullopt},
      {"ms wins over seconds", {{"retry-after-ms", "1500"}, {"retry-after", "60"}}, 1500},
      {"ms any case, first value", {{"Retry-After-Ms", "7"}, {"retry-after-ms", "9"}}, 7},
      {"ms zero", {{"retry-after-ms", "0"}}, 0},
      {"ms plus sign", {{"retry-after-ms", "+12"}}, 12},
      {"ms huge kept", {{"retry-after-ms", "90000"}}, 90000},
      {"ms letters fall through", {{"retry-after-ms", "abc"}, {"retry-after", "3"}}, 3000},
      {"ms inner blank falls through", {{"retry-after-ms", "1 5"}, {"retry-after", "3"}}, 3000},
      {"ms not trimmed", {{"retry-after-ms", "15 "}}, std::nullopt},
      {"ms negative", {{"retry-after-ms", "-5"}}, std::nullopt},
      {"ms overflow", {{"retry-after-ms", "18446744073709551616"}}, std::nullopt},
      {"ms max", {{"retry-after-ms", "18446744073709551615"}}, 18446744073709551615ull},
      {"seconds", {{"retry-after", "3"}}, 3000},
      {"seconds trimmed", {{"retry-after", " \t3 "}}, 3000},
      {"seconds saturate", {{"retry-after", "18446744073709551615"}}, 18446744073709551615ull},
      {"seconds non-ascii", {{"retry-after", "3\xC2\xA0"}}, std::nullopt},
      {"seconds negative", {{"retry-after", "-1"}}, std::nullopt},
      {"imf date", {{"retry-after", "Mon, 14 Dec 2026 09:00:30 GMT"}}, 30000},
      {"rfc850 date", {{"retry-after", "Monday, 14-Dec-26 09:01:00 GMT"}}, 60000},
      {"asctime date", {{"retry-after", "Mon Dec 14 09:00:02 2026"}}, 2000},
      {"asctime one-digit day", {{"retry-after", "Tue Dec  1 09:00:00 2026"}}, std::nullopt},  // past
      {"date in the past", {{"retry-after", "Sun, 13 Dec 2026 09:00:00 GMT"}}, std::nullopt},
      {"date now", {{"retry-after", "Mon, 14 Dec 2026 09:00:00 GMT"}}, 0},
      {"wrong weekday", {{"retry-after", "Tue, 14 Dec 2026 09:00:30 GMT"}}, std::nullopt},
      {"garbage", {{"retry-after", "soon"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error::extract_retry_after_ms(c.headers, kNow), c.want) << c.name;
  }
}

TEST(HttpDate, ThreeForms) {
  // The three spellings must reach one instant. The two-digit year 94 has to resolve to 1994,
  // while the table above needs 26 to become 2026, so the century cannot be a constant.
  auto want = sys_days{year{1994} / 11 / 6} + hours{8} + minutes{49} + seconds{37};
  EXPECT_EQ(error::parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), want);
  EXPECT_EQ(error::parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), want);
  EXPECT_EQ(error::parse_http_date("Sun Nov  6 08:49:37 1994"), want);
  // November has 30 days, so a well-formed but impossible date is refused rather than rolled over
  // to 1 December. Hour 24 and a zone other than GMT are refused too.
  EXPECT_FALSE(error::parse_http_date("Sun, 31 Nov 1994 08:49:37 GMT"));
  EXPECT_FALSE(error::parse_http_date("Sun, 06 Nov 1994 24:49:37 GMT"));
  EXPECT_FALSE(error::parse_http_date("Sun, 06 Nov 1994 08:49:37 UTC"));
}

TEST(MapHttpError, VariantsAndMessages) {
  struct Case {
    std::uint16_t status;
    Headers headers;
    std::string body;
    std::string display;
  };
  // Bodies are not trimmed: " overloaded \n" keeps its blank, hence two spaces after the colon. An
  // empty body still leaves the trailing ": ". A past date yields no hint, so that row's text has
  // no retry-after-ms part.
  const Case cases[] = {
      {401, {}, "bad key", "Unauthorized: HTTP 401: bad key"},
      {403, {}, "no", "Unauthorized: HTTP 403: no"},
      {429,
       {{"retry-after-ms", "1500"}, {"retry-after", "60"}},
       "slow down",
       "Rate limited: HTTP 429 retry-after-ms=1500: slow down"},
      {400, {}, "{\"error\":\"x\"}", "HTTP request failed: HTTP 400: {\"error\":\"x\"}"},
      {404, {}, "nf", "HTTP request failed: HTTP 404: nf"},
      {413, {}, "big", "HTTP request failed: HTTP 413: big"},
      {500, {}, "", "HTTP request failed: HTTP 500: "},
      {503,
       {{"retry-after", "2"}},
       " overloaded \n",
       "HTTP request failed: HTTP 503 retry-after-ms=2000:  overloaded \n"},
      {503, {{"retry-after", "Sun, 13 Dec 2026 09:00:00 GMT"}}, "x", "HTTP request failed: HTTP 503: x"},
      {529, {{"retry-after-ms", "90000"}}, "x", "HTTP request failed: HTTP 529 retry-after-ms=90000: x"},
  };
  for (const auto& c : cases) {
    auto e = error::map_http_error(c.status, c.headers, c.body, kNow);
    EXPECT_EQ(e.display(), c.display);
    // The status and the hint are fields too, read from the response and not from the body.
    EXPECT_EQ(e.http_status(), c.status);
    // The expected hint comes from the header reader itself, whose values are pinned in the
    // RetryAfter test; this line checks that the mapping passes them on unchanged.
    EXPECT_EQ(e.retry_after_ms(), error::extract_retry_after_ms(c.headers, kNow)) << c.display;
  }
  // The body imitates the display format on purpose: its 7 must not become the hint. The next line
  // checks the same for an error built from text alone, whose "HTTP 503" leaves the status field
  // empty.
  EXPECT_EQ(error::map_http_error(503, {}, "retry-after-ms=7 HTTP 429", kNow).retry_after_ms(), std::nullopt);
  EXPECT_EQ(LlmError::StreamError("HTTP 503: x").http_status(), std::nullopt);
  EXPECT_EQ(error::map_http_error(401, {}, "", kNow).kind(), LlmError::Kind::Unauthorized);
  EXPECT_EQ(error::map_http_error(429, {}, "", kNow).kind(), LlmError::Kind::RateLimited);
  EXPECT_EQ(error::map_http_error(400, {}, "", kNow).kind(), LlmError::Kind::RequestFailed);
}

TEST(MapHttpError, BodyDecoding) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string_view> content_type;
    std::string want;
  };
  // F0 9F 98 is a four-byte sequence cut short and must give one U+FFFD, not three. The literals
  // are split because a hex escape would otherwise swallow the following "b" or "c". UTF-16 rows
  // pass the length 6 explicitly, since a NUL would end the string early. The UTF-8 mark row also
  // shows that a mark outranks the declared charset.
  const Case cases[] = {
      {"utf-8 default", "caf\xC3\xA9", std::nullopt, "caf\xC3\xA9"},
      {"invalid utf-8 replaced",
       "a\xFF"
       "b\xF0\x9F\x98"
       "c",
       std::nullopt,
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c"},
      {"utf-8 bom dropped", "\xEF\xBB\xBFok", "text/plain; charset=iso-8859-1", "ok"},
      {"utf-16le bom", std::string("\xFF\xFEh\0i\0", 6), std::nullopt, "hi"},
      {"utf-16be bom", std::string("\xFE\xFF\0h\0i", 6), std::nullopt, "hi"},
      {"latin-1 charset", "caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9"},
      {"quoted charset", "caf\xE9", "text/plain; charset=\"windows-1252\"", "caf\xC3\xA9"},
      {"unknown charset is utf-8", "caf\xC3\xA9", "text/plain; charset=no-such-thing", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error::decode_body_text(c.body, c.content_type), c.want) << c.name;
  }
}

}  // namespace
}  // namespace quorvane::ai
