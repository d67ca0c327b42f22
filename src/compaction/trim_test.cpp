/*
 * Exercises the pure trimming functions and the summary renderer on small hand-built histories.
 * The first test fixes where in the list trimming stops, the next two fix how one text and one
 * tool result are cut, and the last fixes the exact paragraphs written for a summary. Sizes sit
 * right at the limits, so an off-by-one or a mix-up of bytes and characters shows up as a failure.
 */
#include "compaction/trim.hpp"

#include <gtest/gtest.h>

#include "compaction/compaction_testutil.hpp"

namespace quorvane::compaction {
namespace {

using namespace testutil;

// Repeats a character that takes three bytes in UTF-8, so the byte length is 3n while the
// character count is n.
std::string chinese(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "中";
  return s;
}

TEST(TrimOldToolResults, OnlyBeforeTheSecondToLastRealTurn) {
  // 5000 bytes is over the 4000 limit used below, so a result that stays whole does so because of
  // its position, not its size.
  const std::string big(5000, 'x');
  std::vector<ai::Message> ms = {user("u0"), call("a"), results("a", big), assistant("t"),
                                 user("u4"), call("b"), results("b", big), assistant("t"),
                                 user("u8"), call("c"), results("c", big)};
  // The real turns sit at indexes 0, 4 and 8. Keeping two puts the boundary at index 4, so the
  // result at 2 is cut and those at 6 and 10 stay.
  auto out = trim::trim_old_tool_results(ms, 2, 4000, 200);
  ASSERT_EQ(out.size(), ms.size());
  EXPECT_NE(result_text(out[2]), big);
  EXPECT_EQ(result_text(out[6]), big);
  EXPECT_EQ(result_text(out[10]), big);
  EXPECT_EQ(out[1], ms[1]) << "tool inputs are never trimmed";
  EXPECT_EQ(result_text(ms[2]), big) << "input unchanged";

  // Messages made only of tool results are no turn, however many.
  std::vector<ai::Message> two = {user("u0"), call("a"), results("a", big), results("a", big),
                                  user("u4"), call("b"), results("b", big)};
  // With real turns only at 0 and 4, the boundary is index 0 and nothing lies before it. If
  // tool-result messages counted as turns, it would move to 4 and the results at 2 and 3 would be
  // cut.
  EXPECT_EQ(trim::trim_old_tool_results(two, 2, 4000, 200), two);
  // A zero for the turns to keep or for the size limit turns trimming off; it does not mean "trim
  // everything".
  EXPECT_EQ(trim::trim_old_tool_results(ms, 0, 4000, 200), ms);
  EXPECT_EQ(trim::trim_old_tool_results(ms, 2, 0, 200), ms);
}

TEST(TrimToolResultText, NoteAndEdges) {
  // The limit is inclusive: 4000 bytes stay whole and 4001 are trimmed.
  EXPECT_EQ(trim::trim_tool_result_text(std::string(4000, 'a'), 4000, 200), std::nullopt);
  EXPECT_EQ(trim::trim_tool_result_text(std::string(4001, 'a'), 4000, 200),
            "[旧工具结果已裁剪]\n原始长度约 4001 chars，仅保留前 200 chars 预览。\n\n" + std::string(200, 'a'));
  // 2000 Chinese characters are 6000 bytes: trimmed, the preview counts characters.
  EXPECT_EQ(trim::trim_tool_result_text(chinese(2000), 4000, 200),
            "[旧工具结果已裁剪]\n原始长度约 6000 chars，仅保留前 200 chars 预览。\n\n" + chinese(200));
  // A preview of white space only leaves only the two lines.
  EXPECT_EQ(trim::trim_tool_result_text(std::string(200, ' ') + std::string(4000, 'b'), 4000, 200),
            "[旧工具结果已裁剪]\n原始长度约 4200 chars，仅保留前 200 chars 预览。");
  // With a preview of zero characters the blank line after the note goes too.
  EXPECT_EQ(trim::trim_tool_result_text("abcdef", 3, 0),
            "[旧工具结果已裁剪]\n原始长度约 6 chars，仅保留前 0 chars 预览。");
}

TEST(TrimToolResultContent, KeepsFormAndSkipsImages) {
  const std::string big(4001, 'q');
  auto [plain, changed] = trim::trim_tool_result_content(ai::ToolResultContent::text(big), 4000, 200);
  EXPECT_TRUE(changed);
  EXPECT_TRUE(std::holds_alternative<ai::ToolResultContent::Text>(plain.value));

  // Neither block passes the limit alone, so the size must be judged on the joined text.
  auto blocks = ai::ToolResultContent::blocks(
      {ai::ToolResultBlock::text(std::string(2000, 'a')), ai::ToolResultBlock::text(std::string(2000, 'b'))});
  auto [joined, changed2] = trim::trim_tool_result_content(blocks, 4000, 200);
  EXPECT_TRUE(changed2) << "two blocks joined by a line feed are 4001 bytes";
  ASSERT_TRUE(std::holds_alternative<ai::ToolResultContent::Blocks>(joined.value));
  // The block form is kept, but the note takes the place of both text blocks.
  EXPECT_EQ(std::get<ai::ToolResultContent::Blocks>(joined.value).blocks.size(), 1u);

  // One image is enough to leave the content alone, even though each text block is over the limit
  // by itself.
  auto with_image = ai::ToolResultContent::blocks(
      {ai::ToolResultBlock::text(big), ai::ToolResultBlock::text(big), ai::ToolResultBlock::image({})});
  auto [same, changed3] = trim::trim_tool_result_content(with_image, 4000, 200);
  EXPECT_FALSE(changed3);
  EXPECT_EQ(same, with_image);
}

TEST(RenderMessagesForSummary, Paragraphs) {
  ai::ImageSource png;
  png.media_type = ai::ImageMediaType::Png;
  std::vector<ai::Message> ms = {
      user("  hello  "),
      user(" \n\t "),
      ai::Message::assistant({ai::ContentBlock::thinking("secret")}),
      ai::Message::user_blocks({ai::UserContentBlock::text(" look "), ai::UserContentBlock::image(png)}),
      ai::Message::assistant({ai::ContentBlock::text("ok"), ai::ContentBlock::image(png),
                              ai::ContentBlock::tool_use("t1", "grep", nlohmann::json{{"q", "x"}})}),
      results("t1", std::string(3000, 'r')),
      results("t2", ""),
  };
  // Seven messages give five paragraphs: the blank one and the one holding only thinking are
  // dropped. An empty tool result still gets its label, with the space after it.
  EXPECT_EQ(trim::render_messages_for_summary(ms, 2000),
            "User: hello\n\n"
            "User: look\n[image:image/png]\n\n"
            "Assistant: ok\n[image]\n[tool_use:grep] {\"q\":\"x\"}\n\n"
            "User: [tool_result:t1] " +
                std::string(2000, 'r') +
                "\n\n"
                "User: [tool_result:t2] ");
  // The input of a call is cut at 500 characters.
  auto long_call =
      ai::Message::assistant({ai::ContentBlock::tool_use("t", "w", nlohmann::json{{"c", std::string(600, 'z')}})});
  // The opening of the JSON takes 6 characters, so 494 of the 600 letters fit into 500 and the
  // closing quote and brace are lost.
  EXPECT_EQ(trim::render_messages_for_summary({long_call}, 2000),
            "Assistant: [tool_use:w] " + std::string("{\"c\":\"") + std::string(494, 'z'));
}

}  // namespace
}  // namespace quorvane::compaction
