/*
 * Checks that the event-stream parser gives the same events and errors however a body is cut into
 * chunks. Tables of bodies are parsed whole, byte by byte and at each two-way split, and the
 * results are compared with the expected rows. parse_chunks serves bodies under the default
 * limits, while run takes the limits and also keeps the events delivered before an error. Each
 * parse uses a new Parser, because an error is final and the last id and the byte-order mark check
 * carry over from chunk to chunk.
 */
#include "base/sse.hpp"

#include <gtest/gtest.h>

namespace quorvane::base::sse {
namespace {

using std::chrono::milliseconds;

// A valid body and the events it must give under every chunking.
struct Case {
  const char* name;
  std::string body;
  std::vector<Event> events;
};

// The defaults describe a block without retry in a stream that has set no id, so rows spell out
// only what differs.
Event ev(std::string type, std::string data, std::string id = "", std::optional<milliseconds> retry = std::nullopt) {
  return Event{std::move(type), std::move(data), std::move(id), retry};
}

// Feeds the chunks in order to one parser and finishes it. On an error only the text is returned
// and the events delivered before it are lost, so tests that need those use a Parser directly or
// call run.
std::expected<std::vector<Event>, std::string> parse_chunks(const std::vector<std::string_view>& chunks) {
  Parser p;
  std::vector<Event> out;
  for (auto c : chunks) {
    if (auto r = p.feed(c, out); !r) return std::unexpected(r.error());
  }
  if (auto r = p.finish(out); !r) return std::unexpected(r.error());
  return out;
}

const std::vector<Case>& cases() {
  // The row with a NUL passes an explicit length, because a plain literal would be cut at the NUL.
  // Literals are split after \xBF where d, a or e follows, since a hex escape would otherwise take
  // those letters in as digits.
  static const std::vector<Case> k = {
      {"default type", "data: hello\n\n", {ev("message", "hello")}},
      {"named type", "event: ping\ndata: {}\n\n", {ev("ping", "{}")}},
      {"no data no event", "event: ping\n\n", {}},
      {"comment ignored", ": keep-alive\ndata: x\n\n", {ev("message", "x")}},
      {"multi data lines joined", "data: a\ndata:  b\ndata\n\n", {ev("message", "a\n b\n")}},
      {"empty data dispatches", "data:\n\n", {ev("message", "")}},
      {"only one leading space removed", "data:   x  \n\n", {ev("message", "  x  ")}},
      {"no space after colon", "data:x\n\n", {ev("message", "x")}},
      {"CR line ends", "data: a\r\rdata: b\r\r", {ev("message", "a"), ev("message", "b")}},
      {"CRLF line ends", "data: a\r\n\r\ndata: b\r\n\r\n", {ev("message", "a"), ev("message", "b")}},
      {"mixed line ends", "data: a\r\n\rdata: b\n\r\n", {ev("message", "a"), ev("message", "b")}},
      {"id persists",
       "id: 7\ndata: a\n\ndata: b\n\nid\ndata: c\n\n",
       {ev("message", "a", "7"), ev("message", "b", "7"), ev("message", "c", "")}},
      {"id with NUL ignored",
       std::string("id: 1\ndata: a\n\nid: x\0y\ndata: b\n\n", 33),
       {ev("message", "a", "1"), ev("message", "b", "1")}},
      {"id set without data persists", "id: 9\n\ndata: a\n\n", {ev("message", "a", "9")}},
      {"retry per block",
       "retry: 1500\ndata: a\n\ndata: b\n\n",
       {ev("message", "a", "", milliseconds(1500)), ev("message", "b")}},
      {"retry not digits ignored",
       "retry: 15x\ndata: a\n\nretry:\ndata: b\n\n",
       {ev("message", "a"), ev("message", "b")}},
      {"unknown field ignored", "foo: bar\ndata: a\n\n", {ev("message", "a")}},
      {"type resets after dispatch", "event: e\ndata: a\n\ndata: b\n\n", {ev("e", "a"), ev("message", "b")}},
      {"type resets after block without data", "event: e\n\ndata: b\n\n", {ev("message", "b")}},
      {"unclosed block at end discarded", "data: a\n\ndata: b\n", {ev("message", "a")}},
      {"unterminated line at end discarded", "data: a\n\ndata: b", {ev("message", "a")}},
      {"final lone CR counts as line", "data: a\r\r", {ev("message", "a")}},
      {"BOM dropped",
       "\xEF\xBB\xBF"
       "data: a\n\n",
       {ev("message", "a")}},
      {"BOM only at start",
       "data: \xEF\xBB\xBF"
       "a\n\n",
       {ev("message",
           "\xEF\xBB\xBF"
           "a")}},
      {"BOM then field name",
       "\xEF\xBB\xBF"
       "event: x\ndata: a\n\n",
       {ev("x", "a")}},
      {"multi-byte characters",
       "data: h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80\n\n",
       {ev("message", "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80")}},
      {"colon in value kept", "data: a: b\n\n", {ev("message", "a: b")}},
      {"field name with space is unknown", "data : a\n\n", {}},
  };
  return k;
}

TEST(SseParser, CasesWholeBytewiseAndEverySplit) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    auto whole = parse_chunks({c.body});
    // An ASSERT, because the value is dereferenced on the next line.
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(*whole, c.events);

    // One byte per chunk puts a chunk border inside every CRLF, multi-byte character and
    // byte-order mark.
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < c.body.size(); ++i) bytes.push_back(std::string_view(c.body).substr(i, 1));
    auto bytewise = parse_chunks(bytes);
    ASSERT_TRUE(bytewise) << bytewise.error();
    EXPECT_EQ(*bytewise, c.events);

    // Both ends are included, so an empty first chunk and an empty second chunk are covered too.
    for (std::size_t cut = 0; cut <= c.body.size(); ++cut) {
      std::string_view b = c.body;
      auto split = parse_chunks({b.substr(0, cut), b.substr(cut)});
      ASSERT_TRUE(split) << split.error() << " at cut " << cut;
      EXPECT_EQ(*split, c.events) << "cut at " << cut;
    }
  }
}

TEST(SseParser, CrAtChunkEndThenLfIsOneLineEnd) {
  // "data: a\r" + "\n" + "\r\n": if the split CRLF counted twice the event would dispatch early
  // and the following data line would start a new event.
  auto r = parse_chunks({"data: a\r", "\ndata: b\r", "\n\r\n"});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::vector<Event>{ev("message", "a\nb")});
}

// Every body completes one event before its bad byte, and that event must be delivered wherever
// the cut falls.
TEST(SseParser, InvalidUtf8ReportsAfterEarlierEvents) {
  struct Bad {
    const char* name;
    std::string body;
  };
  // The rows reach different checks: 80, C0 and FF cannot start a character, ED A0 and F4 90 leave
  // the range their lead byte set, and the x comes where E2 82 still expects a continuation byte.
  const std::vector<Bad> bad = {
      {"lone continuation", "data: a\n\ndata: \x80\n\n"},
      {"overlong", "data: a\n\ndata: \xC0\xAF\n\n"},
      {"surrogate", "data: a\n\ndata: \xED\xA0\x80\n\n"},
      {"beyond U+10FFFF", "data: a\n\ndata: \xF4\x90\x80\x80\n\n"},
      {"truncated then ASCII", "data: a\n\ndata: \xE2\x82x\n\n"},
      {"0xFF", "data: a\n\ndata: \xFF\n\n"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    for (std::size_t cut = 0; cut <= b.body.size(); ++cut) {
      Parser p;
      std::vector<Event> out;
      std::string_view v = b.body;
      auto r1 = p.feed(v.substr(0, cut), out);
      std::expected<void, std::string> r2;
      // A parser that failed on the first half is not fed again, because it would then answer with
      // "already failed" instead of the error looked for. r2 starts out as success.
      if (r1) r2 = p.feed(v.substr(cut), out);
      bool failed = !r1 || !r2;
      ASSERT_TRUE(failed) << "cut " << cut;
      std::string err = !r1 ? r1.error() : r2.error();
      EXPECT_NE(err.find("invalid UTF-8"), std::string::npos) << err;
      EXPECT_EQ(out, std::vector<Event>{ev("message", "a")}) << "cut " << cut;
    }
  }
}

TEST(SseParser, TruncatedCharacterAtEndOfBodyIsAnError) {
  Parser p;
  std::vector<Event> out;
  // feed accepts the open sequence, since a next chunk could complete it; only finish can tell
  // that none will come.
  ASSERT_TRUE(p.feed("data: a\n\ndata: \xE2\x82", out));
  auto r = p.finish(out);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("UTF-8"), std::string::npos);
  // The delivered event stays, and the open second block is not dispatched.
  EXPECT_EQ(out.size(), 1u);
}

TEST(SseParser, PartialBomAloneIsData) {
  // A body that starts like a BOM but isn't one keeps its bytes.
  auto r = parse_chunks({"\xEF", "\xBB", "data: x\n\n"});
  ASSERT_FALSE(r);  // EF BB followed by 'd' is invalid UTF-8
  // Here the mark is completed across two chunks and dropped. If it were kept, it would become
  // part of the field name, the field would be unknown and no event would come out.
  auto ok = parse_chunks({"\xEF\xBB", "\xBF", "data: x\n\n"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, std::vector<Event>{ev("message", "x")});
}

// Feeds `chunks` to a parser with `limits`, then finishes; the events delivered and the first error.
struct Outcome {
  std::vector<Event> events;
  std::string error;          // empty when the body parsed
  std::size_t failed_at = 0;  // index of the chunk that failed (chunks.size() for finish)
};

// Stops at the first error, so failed_at names the chunk that caused it and o.events holds what
// was delivered up to then.
Outcome run(Limits limits, const std::vector<std::string_view>& chunks) {
  Parser p(limits);
  Outcome o;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (auto r = p.feed(chunks[i], o.events); !r) {
      o.error = r.error();
      o.failed_at = i;
      return o;
    }
  }
  if (auto r = p.finish(o.events); !r) o.error = r.error();
  // Set to chunks.size() whether or not finish succeeded; `error` tells the two apart.
  o.failed_at = chunks.size();
  return o;
}

TEST(SseParser, LineAndEventDataLimits) {
  // At most 16 bytes per line and 10 bytes of data per event.
  const Limits small{16, 10};
  const std::string line_err = "line in event stream exceeds 16 bytes";
  const std::string data_err = "event data in event stream exceeds 10 bytes";
  struct LimitCase {
    const char* name;
    std::string body;
    std::vector<Event> events;
    std::string error;
  };
  // "data:0123456789a" has 5 + 11 = 16 bytes, which the line limit admits, so its 11 bytes of data
  // are what fails. "data: 1234567890" meets both limits exactly, with 6 + 10 bytes. In the row
  // with comments between, 5 + 1 + 5 = 11 is one too many, as other lines do not reset the count.
  const std::vector<LimitCase> table = {
      {"line at the limit, its data past the data limit", "data:0123456789a\n\n", {}, data_err},
      {"line at limit, line end not counted", ": 34567890123456\r\ndata: x\r\n\r\n", {ev("message", "x")}, ""},
      {"comment line one past the limit", "data: a\n\n: 345678901234567\ndata: b\n\n", {ev("message", "a")}, line_err},
      {"unterminated line past the limit", "data: a\n\n:34567890123456789", {ev("message", "a")}, line_err},
      {"event name past the limit", "event: 89012345678\ndata: a\n\n", {}, line_err},
      {"data of exactly the limit over two lines", "data: 1234\ndata: 12345\n\n", {ev("message", "1234\n12345")}, ""},
      {"data one past the limit over two lines",
       "data: a\n\ndata: 1234\ndata: 123456\n\n",
       {ev("message", "a")},
       data_err},
      {"data lines apart, comments between", "data: 12345\n: c\nid: 1\ndata: 12345\n\n", {}, data_err},
      {"many events each under the limit",
       "data: 1234567890\n\ndata: 1234567890\n\ndata: 1234567890\n\n",
       {ev("message", "1234567890"), ev("message", "1234567890"), ev("message", "1234567890")},
       ""},
      {"limit applies again after a dispatch",
       "data: 1234567890\n\ndata:12345678901\n\n",
       {ev("message", "1234567890")},
       data_err},
      {"unclosed block past the data limit", "data: 123456\ndata: 12345\n", {}, data_err},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    std::string_view b = c.body;
    // Begins with the whole body as a single chunk; the bytewise feed and all two-way splits are
    // added below.
    std::vector<std::vector<std::string_view>> feeds = {{b}};
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < b.size(); ++i) bytes.push_back(b.substr(i, 1));
    feeds.push_back(bytes);
    for (std::size_t cut = 0; cut <= b.size(); ++cut) feeds.push_back({b.substr(0, cut), b.substr(cut)});
    for (const auto& chunks : feeds) {
      Outcome o = run(small, chunks);
      // failed_at is not compared, since it depends on the chunking.
      EXPECT_EQ(o.error, c.error) << "in " << chunks.size() << " chunks";
      EXPECT_EQ(o.events, c.events) << "in " << chunks.size() << " chunks";
    }
  }
}

TEST(SseParser, EndlessLineFailsAsSoonAsItPassesTheDefaultLimit) {
  // A line that never ends, in 64 KiB pieces: the feed that carries the first byte past the limit
  // fails, however much more the server would send.
  const std::string piece(64 * 1024, 'x');
  // 16 MiB / 64 KiB = 256. After the ":", 255 pieces bring the line to 16711681 bytes, and the
  // 256th would make it 16777217, one past the limit.
  const std::size_t pieces_within = kMaxLineBytes / piece.size();
  std::vector<std::string_view> chunks = {":"};
  // All chunks are views of the one piece, so a body of more than 22 MiB takes little memory.
  for (std::size_t i = 0; i < pieces_within + 100; ++i) chunks.push_back(piece);
  Outcome o = run({}, chunks);
  EXPECT_EQ(o.error, "line in event stream exceeds 16777216 bytes");
  EXPECT_EQ(o.failed_at, pieces_within);  // ":" plus pieces_within - 1 pieces fit, the next does not

  // Data lines that never meet a blank line: the event data limit ends them the same way.
  const std::string data_line = "data: " + std::string(1024 * 1024 - 7, 'y') + "\n";  // 1 MiB with its line end
  // Each line adds 1048569 bytes of data. Sixteen of them and 15 joining newlines make 16777119,
  // which leaves 97 bytes. At 1 MiB a line stays well below the line limit, so only the data limit
  // can end this body.
  std::vector<std::string_view> lines(100, data_line);
  o = run({}, lines);
  EXPECT_EQ(o.error, "event data in event stream exceeds 16777216 bytes");
  EXPECT_EQ(o.failed_at, 16u);  // sixteen lines join to 16 MiB - 97 bytes of data; the seventeenth is over
  EXPECT_TRUE(o.events.empty());
}

TEST(SseParser, DefaultLimitsAdmitMegabyteEvents) {
  // One data line of exactly the line limit, carrying a tool call's worth of arguments.
  std::string line = "data: " + std::string(kMaxLineBytes - 6, 'z');
  // The first LF ends the line and is not counted in its length; the second dispatches the event.
  std::string body = line + "\n\n";
  Outcome o = run({}, {body});
  ASSERT_EQ(o.error, "");
  // An ASSERT, because events[0] is read next.
  ASSERT_EQ(o.events.size(), 1u);
  // The data is shorter than the line by the 6 bytes of "data: ", so it also fits the event data
  // limit, which has the same size.
  EXPECT_EQ(o.events[0].data.size(), kMaxLineBytes - 6);
}

}  // namespace
}  // namespace quorvane::base::sse
