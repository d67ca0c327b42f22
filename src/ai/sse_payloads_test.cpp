/*
 * Runs scripted body chunks through the payload stream and compares the full sequence of items,
 * errors included. The table covers end markers, field handling and failures; a separate test
 * counts body reads to show that reading starts late and stops at the end marker.
 */
#include "ai/sse_payloads.hpp"

#include <gtest/gtest.h>

namespace quorvane::ai::sse {
namespace {

// One result of the stream, holding either a payload or an error text, so that a whole run can be
// compared as a vector.
struct Item {
  std::optional<SsePayload> payload;
  std::optional<std::string> error;
  bool operator==(const Item&) const = default;
};

// Expects no retry value, so a row whose events set one would not match.
Item P(std::string event, std::string data, std::string id = "") {
  return Item{SsePayload{std::move(event), std::move(data), std::move(id), std::nullopt}, std::nullopt};
}
Item E(std::string text) { return Item{std::nullopt, std::move(text)}; }

// Feeds the chunks, then either the end of the body or `tail_error`; collects every item and
// counts how many chunks were pulled.
std::vector<Item> collect(std::vector<std::string> chunks, std::optional<std::string> tail_error = std::nullopt,
                          std::size_t* pulled = nullptr) {
  std::size_t i = 0;
  auto stream = payloads_from_events([&]() -> std::expected<std::optional<std::string>, PayloadError> {
    if (i < chunks.size()) return std::optional<std::string>(chunks[i++]);
    // Counts the pull that found no chunk left, so the total includes the end or the failure.
    ++i;
    if (tail_error) return std::unexpected(PayloadError{*tail_error});
    return std::optional<std::string>();
  });
  std::vector<Item> out;
  while (auto item = stream.next()) {
    out.push_back(*item ? Item{**item, std::nullopt} : E(item->error().message));
  }
  EXPECT_FALSE(stream.next());  // nothing after the end
  if (pulled) *pulled = i;
  return out;
}

TEST(SsePayloads, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::optional<std::string> tail_error;
    std::vector<Item> want;
  };
  // Byte positions in the errors count from the start of the body, across events. "data: a" with
  // its two line feeds takes 9 bytes and the next "data: " takes 6, which puts the bad byte at 15;
  // two bytes of a cut character then end the body at 17. A block without its closing blank line
  // is dropped at the end of the body.
  const std::vector<Case> cases = {
      {"done ends", {"data: a\n\ndata: [DONE]\n\ndata: b\n\n"}, {}, {P("message", "a")}},
      {"done with blanks and line feed", {"data:  [DONE] \ndata:\n\ndata: b\n\n"}, {}, {}},
      {"done with unicode space", {"data: \xE2\x80\x83[DONE]\xC2\xA0\n\n"}, {}, {}},
      {"lower-case done is data",
       {"data: [done]\n\ndata: [DONE]x\n\n"},
       {},
       {P("message", "[done]"), P("message", "[DONE]x")}},
      {"event without data", {"event: ping\n\n"}, {}, {}},
      {"ping with data", {"event: ping\ndata: {}\n\n"}, {}, {P("ping", "{}")}},
      {"data untrimmed", {"data:  x \n\n"}, {}, {P("message", " x ")}},
      {"id carried", {"id: 5\ndata: a\n\ndata: b\n\n"}, {}, {P("message", "a", "5"), P("message", "b", "5")}},
      {"two events then failure",
       {"data: 1\n\ndata: 2\n\n"},
       "connection reset",
       {P("message", "1"), P("message", "2"), E("connection reset")}},
      {"unclosed block at end", {"data: a\n\ndata: b\n"}, {}, {P("message", "a")}},
      {"invalid utf-8 after events",
       {"data: a\n\ndata: \xFF\n\n"},
       {},
       {P("message", "a"), E("invalid UTF-8 in event stream at byte 15")}},
      {"split multi-byte char", {"data: \xE2\x82", "\xAC\n\n"}, {}, {P("message", "\xE2\x82\xAC")}},
      {"truncated char at end",
       {"data: a\n\ndata: \xE2\x82"},
       {},
       {P("message", "a"), E("incomplete UTF-8 sequence at end of event stream (byte 17)")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(collect(c.chunks, c.tail_error), c.want) << c.name;
  }
}

TEST(SsePayloads, LazyAndStopsReadingAtDone) {
  std::size_t pulls = 0;
  // This body has no end, so a stream that read past the marker would show up in the pull count.
  auto stream = payloads_from_events([&]() -> std::expected<std::optional<std::string>, PayloadError> {
    ++pulls;
    return std::optional<std::string>(pulls == 1 ? "data: [DONE]\n\n" : "data: more\n\n");
  });
  EXPECT_EQ(pulls, 0u);  // nothing read before the first poll
  EXPECT_FALSE(stream.next());
  EXPECT_EQ(pulls, 1u);  // the rest of the body is not read
}

}  // namespace
}  // namespace quorvane::ai::sse
