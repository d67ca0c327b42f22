/*
 * Pins down what callers of the compaction code get back, from the fixed prompt texts to the
 * outcome of a whole run. The early tests check prompts, the summary block and the cut position on
 * their own. The later ones run compact::compact with a Recorder as the summarizer, so both the
 * number of calls and the exact prompt can be checked. Helpers build messages of known token cost,
 * which lets the expected cuts be worked out by hand.
 */
#include "compaction/compact.hpp"

#include <gtest/gtest.h>

#include "compaction/compaction_testutil.hpp"
#include "compaction/cut_point.hpp"
#include "compaction/prompts.hpp"

namespace quorvane::compaction {
namespace {

using namespace testutil;

// Ends every line with a newline, the last one included, so a prompt must itself end in a newline
// to match.
std::string join_lines(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

TEST(Prompts, ExactBytes) {
  const std::string summary = join_lines({
      "请将下面的历史会话压缩成结构化摘要，保留：",
      "",
      "## 目标",
      "用户的核心目标和约束",
      "",
      "## 进展",
      "- 已完成：...",
      "- 进行中：...",
      "- 受阻：...",
      "",
      "## 关键决策",
      "重要的技术决策和原因",
      "",
      "## 下一步",
      "待完成的事项",
      "",
      "## 关键上下文",
      "关键文件、命令、报错、外部系统信息",
      "",
      "要求：",
      "- 使用简洁中文",
      "- 不要编造",
      "- 只输出摘要正文",
      "",
      "历史会话：",
  });
  EXPECT_EQ(prompts::kSummaryPrompt, summary);
  // The size is in UTF-8 bytes, not characters. An edit to the prompt text needs both this number
  // and the list above changed.
  EXPECT_EQ(prompts::kSummaryPrompt.size(), 409u);

  const std::string update = join_lines({
      "下面有一段已有摘要和一段新增会话。",
      "请将新增信息合并到已有摘要中，保持相同的结构格式。",
      "更新\"进展\"状态，移除已过时的信息，补充新的关键决策和上下文。",
      "",
      "要求：",
      "- 使用简洁中文",
      "- 不要编造",
      "- 只输出合并后的摘要正文",
      "",
      "已有摘要：",
      "{existingSummary}",
      "",
      "新增会话：",
      "{newTranscript}",
  });
  EXPECT_EQ(prompts::kUpdateSummaryPromptTemplate, update);
  EXPECT_EQ(prompts::kUpdateSummaryPromptTemplate.size(), 369u);

  // A summary that itself holds the transcript placeholder gets it replaced too.
  const std::string built = prompts::build_update_prompt("old {newTranscript} sum", "T");
  EXPECT_NE(built.find("已有摘要：\nold T sum\n\n新增会话：\nT\n"), std::string::npos) << built;
}

TEST(InjectSummary, BlockAndBlank) {
  EXPECT_EQ(compact::inject_summary_into_prompt("SYS", "S1"),
            "SYS\n\n<history_summary>\n"
            "以下是更早对话的压缩摘要。它用于补充上下文，但优先级低于当前用户输入、最近对话和更高优先级指令。"
            "\n\nS1\n</history_summary>");
  // The ideographic space U+3000 counts as blank too, so no empty block is added.
  EXPECT_EQ(compact::inject_summary_into_prompt("SYS", " \n\u3000"), "SYS");
}

// Messages whose cost is exactly `tokens` (4 bytes per token).
ai::Message user_cost(std::uint32_t tokens) { return user(std::string(tokens * 4, 'u')); }
ai::Message assistant_cost(std::uint32_t tokens) { return assistant(std::string(tokens * 4, 'a')); }

TEST(CutPoint, Table) {
  using V = std::vector<ai::Message>;
  struct Case {
    const char* name;
    V messages;
    std::uint32_t keep;
    std::size_t cut;
  };
  // In the row of four messages costing 5 each, a budget of 10 is reached at index 2, a user turn,
  // and the cut stays there. In the "final text only" row the last text alone costs 10 and does
  // not qualify, so the search goes back past the results to the call at 1. In the last row no
  // results follow the call, which leaves the user turn at 0.
  const Case cases[] = {
      {"empty", {}, 10, 0},
      {"below keep", {user_cost(3), assistant_cost(3)}, 10, 0},
      {"keep 0 with a user turn last", {user_cost(1), assistant_cost(1), user_cost(1)}, 0, 2},
      {"lands on a user turn", {user_cost(5), assistant_cost(5), user_cost(5), assistant_cost(5)}, 10, 2},
      {"moves forward to a call pair",
       {user_cost(5), assistant_cost(5), call("c"), results("c", std::string(40, 'r')), assistant_cost(1)},
       13,
       2},
      {"final text only: back to the call, never between call and results",
       {user_cost(5), call("c"), results("c", "r"), assistant_cost(10)},
       10,
       1},
      {"only assistant texts: nothing qualifies", {assistant_cost(5), assistant_cost(5)}, 5, 0},
      {"unanswered call is passed over, falls back to an earlier user turn",
       {user_cost(5), assistant_cost(5), call("c"), assistant_cost(10)},
       10,
       0},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_point::find_cut_point(c.messages, c.keep), c.cut) << c.name;
}

// A summarizer that records its prompts.
struct Recorder {
  std::vector<std::string> prompts;
  std::expected<std::string, std::string> answer = std::string("SUM");
  // The callable holds a pointer to this Recorder, which must therefore outlive every params
  // object built from it. The answer is read when the call happens.
  Summarizer fn() {
    return [this](const std::string& p) -> std::expected<std::string, std::string> {
      prompts.push_back(p);
      return answer;
    };
  }
};

// Sets just the summarizer and the size of the kept tail. Trimming and transcript limits stay at
// the CompactionParams defaults, and some expectations below depend on them.
CompactionParams params(Recorder& r, std::uint32_t keep) {
  CompactionParams p;
  p.summarizer = r.fn();
  p.keep_recent_tokens = keep;
  return p;
}

// Ten messages: five user turns of cost 10, each answered by a text of cost 10.
std::vector<ai::Message> ten() {
  std::vector<ai::Message> ms;
  for (int i = 0; i < 5; ++i) {
    // Two bytes of name and 38 of padding make 40 bytes, or 10 tokens. Rendering trims the spaces
    // but not the dots of the answers, so expected prompts show a bare "u0".
    ms.push_back(user("u" + std::to_string(i) + std::string(38, ' ')));
    ms.push_back(assistant("a" + std::to_string(i) + std::string(38, '.')));
  }
  return ms;
}

// The budget is far above the cost of this history, so the cut is 0 and the summarizer must stay
// unused. Trimming does not depend on the cut: the 5000-byte result is shortened anyway, while the
// message count and the old summary stay the same.
TEST(Compact, NothingToCutStillTrims) {
  Recorder r;
  const std::string big(5000, 'x');
  std::vector<ai::Message> ms = {user("u0"), call("a"), results("a", big), user("u1"), user("u2")};
  auto out = compact::compact(ms, "SYS", ExistingSummary{"OLD", 1}, params(r, 1000000), CompactionReason::Overflow);
  ASSERT_TRUE(out);
  EXPECT_TRUE(r.prompts.empty());
  EXPECT_EQ(out->compacted_count, 0u);
  EXPECT_EQ(out->messages.size(), 5u);
  EXPECT_NE(result_text(out->messages[2]), big);
  EXPECT_EQ(out->summary, "OLD");
  EXPECT_EQ(out->system_prompt, compact::inject_summary_into_prompt("SYS", "OLD"));
  EXPECT_EQ(out->reason, CompactionReason::Overflow);

  auto empty = compact::compact({}, "SYS", std::nullopt, params(r, 0), CompactionReason::Threshold);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->messages.empty());
  EXPECT_EQ(empty->system_prompt, "SYS");
  EXPECT_TRUE(r.prompts.empty());
}

TEST(Compact, FirstSummaryUpdateAndReuse) {
  const auto ms = ten();
  // keep 30 tokens: j = 7 (assistant), the next real turn is 8.
  {
    Recorder r;
    auto out = compact::compact(ms, "SYS", std::nullopt, params(r, 30), CompactionReason::Threshold);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->compacted_count, 8u);
    ASSERT_EQ(r.prompts.size(), 1u);
    EXPECT_EQ(r.prompts[0], std::string(prompts::kSummaryPrompt) + "User: u0\n\nAssistant: a0" + std::string(38, '.') +
                                "\n\nUser: u1\n\nAssistant: a1" + std::string(38, '.') +
                                "\n\nUser: u2\n\nAssistant: a2" + std::string(38, '.') +
                                "\n\nUser: u3\n\nAssistant: a3" + std::string(38, '.'));
    EXPECT_EQ(out->summary, "SUM");
    EXPECT_EQ(out->messages, std::vector<ai::Message>(ms.begin() + 8, ms.end()));
    EXPECT_EQ(out->system_prompt, compact::inject_summary_into_prompt("SYS", "SUM"));
  }
  {
    Recorder r;
    // The old summary covers messages 0 to 2, so the transcript starts at index 3, the answer a1,
    // and stops before the cut at 8.
    auto out = compact::compact(ms, "SYS", ExistingSummary{"OLD", 3}, params(r, 30), CompactionReason::Threshold);
    ASSERT_TRUE(out);
    ASSERT_EQ(r.prompts.size(), 1u);
    EXPECT_EQ(r.prompts[0],
              prompts::build_update_prompt("OLD", "Assistant: a1" + std::string(38, '.') +
                                                      "\n\nUser: u2\n\nAssistant: a2" + std::string(38, '.') +
                                                      "\n\nUser: u3\n\nAssistant: a3" + std::string(38, '.')));
  }
  {
    Recorder r;
    // The summary covers 10 messages and the cut is at 8, so there is nothing new to summarise.
    // The reported count is the cut, not the 10.
    auto out = compact::compact(ms, "SYS", ExistingSummary{"OLD", 10}, params(r, 30), CompactionReason::Threshold);
    ASSERT_TRUE(out);
    EXPECT_TRUE(r.prompts.empty()) << "a summary covering the cut is reused";
    EXPECT_EQ(out->summary, "OLD");
    EXPECT_EQ(out->compacted_count, 8u);
    EXPECT_EQ(out->messages.size(), 2u);
  }
  {
    Recorder r;
    // A count of 10 would cover the cut, but with blank text the count is ignored as well and the
    // transcript starts again at message 0.
    auto out = compact::compact(ms, "SYS", ExistingSummary{" \t ", 10}, params(r, 30), CompactionReason::Threshold);
    ASSERT_TRUE(out);
    ASSERT_EQ(r.prompts.size(), 1u);
    EXPECT_TRUE(r.prompts[0].starts_with(prompts::kSummaryPrompt)) << "a blank summary counts as none";
    EXPECT_NE(r.prompts[0].find("User: u0"), std::string::npos);
  }
}

TEST(Compact, TranscriptUsesUntrimmedResultsAndErrorsPassThrough) {
  std::vector<ai::Message> ms = {user("u0"), call("a"),       results("a", std::string(5000, 'x')),
                                 user("u1"), assistant("a1"), user("u2")};
  Recorder r;
  // The last message, "u2", costs 1 token and meets the budget of 1, so the cut is 5 and the long
  // result falls into the transcript.
  auto out = compact::compact(ms, "SYS", std::nullopt, params(r, 1), CompactionReason::Threshold);
  ASSERT_TRUE(out);
  ASSERT_EQ(r.prompts.size(), 1u);
  // A trimmed copy would show the trim note after the tag. The raw text is expected instead, cut
  // to 2000 characters.
  EXPECT_NE(r.prompts[0].find("[tool_result:a] " + std::string(2000, 'x') + "\n\nUser: u1"), std::string::npos);

  Recorder failing;
  failing.answer = std::unexpected(std::string("model down"));
  auto err = compact::compact(ms, "SYS", std::nullopt, params(failing, 1), CompactionReason::Threshold);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error(), "model down");

  Recorder blank;
  // A blank answer is not an error: the history is still cut and the answer is reported as it
  // came, but the prompt gains no block.
  blank.answer = std::string("  ");
  auto b = compact::compact(ms, "SYS", std::nullopt, params(blank, 1), CompactionReason::Threshold);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->system_prompt, "SYS");
  EXPECT_EQ(b->summary, "  ");
  EXPECT_GT(b->compacted_count, 0u);
}

}  // namespace
}  // namespace quorvane::compaction
