/*
 * Checks the numbers and yes-or-no answers that compaction decisions rest on: the cost of each
 * kind of message part, the error texts taken as overflow, and the threshold test. The first two
 * are tables of independent rows. The threshold test changes one CompactionParams object step by
 * step, so its checks depend on their order.
 */
#include "compaction/tokens.hpp"

#include <gtest/gtest.h>

#include "compaction/compact.hpp"
#include "compaction/compaction_testutil.hpp"

namespace quorvane::compaction {
namespace {

using namespace testutil;
using utils::estimate_message_tokens;

TEST(TokenEstimate, CostsOfEachPart) {
  ai::ImageSource img;
  // Counted as text, this data would cost 25000 tokens; the rows below charge 1000 for the image.
  img.data = std::string(100000, 'A');
  struct Case {
    const char* name;
    ai::Message message;
    std::uint32_t tokens;
  };
  // The Chinese character is 3 bytes in UTF-8 and rounds up to 1 token. The blocks "a" and "b"
  // cost 1 each, where a joined "ab" would cost 1 in total. In the mixed tool result, "abcde"
  // gives 2 and the image 1000.
  const Case cases[] = {
      {"empty user text", user(""), 0},
      {"five ascii chars", user("hello"), 2},
      {"one chinese char", user("中"), 1},
      {"two one-byte text blocks round separately",
       ai::Message::user_blocks({ai::UserContentBlock::text("a"), ai::UserContentBlock::text("b")}), 2},
      {"image whatever its size", ai::Message::user_blocks({ai::UserContentBlock::image(img)}), 1000},
      {"tool result string", results("x", "12345678"), 2},
      {"tool result blocks",
       ai::Message::user_blocks({ai::UserContentBlock::tool_result(
           "x", ai::ToolResultContent::blocks({ai::ToolResultBlock::text("abcde"), ai::ToolResultBlock::image(img)}))}),
       1002},
      {"tool_use name plus compact input, id not counted",
       call("a-very-long-id-that-is-ignored", "read", {{"path", "a"}}), 4},
      {"thinking only", ai::Message::assistant({ai::ContentBlock::thinking("abcdefgh")}), 2},
      {"redacted thinking only", ai::Message::assistant({ai::ContentBlock::redacted_thinking(std::string(400, 'z'))}),
       0},
      {"assistant image", ai::Message::assistant({ai::ContentBlock::image(img), ai::ContentBlock::text("a")}), 1001},
  };
  for (const auto& c : cases) EXPECT_EQ(estimate_message_tokens(c.message), c.tokens) << c.name;
}

TEST(TokenEstimate, OverflowPhrases) {
  // The matching rows mix upper and lower case, which must not matter. The rate limit,
  // authorisation and stream errors hold none of the phrases, and neither does the empty text.
  const std::pair<const char*, bool> cases[] = {
      {"HTTP 400: This model's maximum context length is 8192 tokens", true},
      {"Context window overflow: prompt is too long", true},
      {"ERROR: REQUEST TOO LARGE", true},
      {"max_tokens: 200000 > 8192, which is the maximum allowed number of output tokens", true},
      {"input token count exceeds", true},
      {"Payload Too Large", true},
      {"exceeds the model's maximum context", true},
      {"Rate limited: HTTP 429: slow down", false},
      {"Unauthorized: HTTP 401: invalid api key", false},
      {"Stream error: LLM stream made no semantic progress within 90000ms", false},
      {"", false},
  };
  for (const auto& [text, overflow] : cases) EXPECT_EQ(utils::is_context_overflow(text), overflow) << text;
}

TEST(CheckThreshold, UsageEstimateAndEdges) {
  CompactionParams p;
  p.context_window = 1000;
  p.reserve_tokens = 200;  // threshold 800
  // The second field, 5, must be left out of the count: 805 would be above the threshold.
  ai::TokenUsage at{800, 5, std::nullopt, std::nullopt};
  EXPECT_FALSE(compact::check_threshold({}, p, at)) << "equal to the threshold";
  // 700 + 101 = 801, one token above the threshold.
  ai::TokenUsage cached{700, 0, std::nullopt, 101};
  EXPECT_TRUE(compact::check_threshold({}, p, cached)) << "input plus cache read";
  ai::TokenUsage creation{700, 0, 500, std::nullopt};
  EXPECT_FALSE(compact::check_threshold({}, p, creation)) << "cache creation is not counted";
  ai::TokenUsage huge{UINT32_MAX, 0, std::nullopt, UINT32_MAX};
  EXPECT_TRUE(compact::check_threshold({}, p, huge)) << "saturates instead of wrapping";

  EXPECT_FALSE(compact::check_threshold({}, p, std::nullopt)) << "empty history costs 0";
  EXPECT_TRUE(compact::check_threshold({user(std::string(3204, 'a'))}, p, std::nullopt));  // 801 tokens

  p.reserve_tokens = 2000;
  // The window minus the reserve would be negative, so the threshold is held at 0 and a single
  // token is enough.
  EXPECT_TRUE(compact::check_threshold({user("a")}, p, std::nullopt)) << "reserve above window: threshold 0";
  p.context_window = 0;
  p.reserve_tokens = 0;
  // The threshold is 0 again, but the comparison is strict and an empty history costs 0.
  EXPECT_FALSE(compact::check_threshold({}, p, std::nullopt));
  EXPECT_TRUE(compact::check_threshold({user("a")}, p, std::nullopt));
  // The switch wins over any count, even the huge usage that passed above.
  p.enabled = false;
  EXPECT_FALSE(compact::check_threshold({user("a")}, p, huge));
}

}  // namespace
}  // namespace quorvane::compaction
