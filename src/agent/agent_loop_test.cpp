/*
 * Runs the agent loop against a scripted provider and checks three views of each run: the rendered
 * events, the requests the provider received and the returned history. Each push scripts the reply
 * to one model request, in order, so a retry or a second turn uses up the next script. The first
 * tests cover turns, tools and limits, the next group covers retries, stalls and errors of a model
 * call, and the last covers compaction. Tests that provoke retries or overflows capture stderr
 * around the run, either to read the retry lines or to keep them out of the test output.
 */
#include "agent/agent_loop.hpp"

#include <gtest/gtest.h>

#include "agent/agent_testutil.hpp"
#include "agent/llm_call.hpp"
#include "compaction/compact.hpp"

namespace quorvane::agent {
namespace {

using namespace testutil;
using agent_loop::FINAL_ANSWER_NUDGE;
using agent_loop::TOOL_LIMIT_NOTICE;
using V = std::vector<std::string>;

// Holds the ends a test needs after the run. The provider is shared with the config, so its
// requests can still be read once the config has been moved away.
struct Harness {
  std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
  Recorder recorder;
  AgentLoopConfig config;

  Harness() {
    config.provider = provider;
    config.model = "m";
    config.system_prompt = "SYS";
    config.messages = {ai::Message::user_text("hello")};
    config.on_event = recorder.callback();
  }
  // Consumes the config, so a harness is good for one run. It also installs the recorder again,
  // replacing any callback a test has set.
  AgentRunResult run() {
    config.on_event = recorder.callback();
    return agent_loop::agent_loop(std::move(config));
  }
};

// Renders text as a quoted, escaped JSON string, for building expected event lines around long
// messages.
std::string q(std::string_view s) { return base::json::dump_compact(json(std::string(s))); }

// Pins the complete event order of the simplest run. Usage shows up twice: inside message_complete
// and as an event of its own.
TEST(AgentLoop, TextAnswer) {
  Harness h;
  h.provider->push(text_answer("hi", usage(10, 2)));
  auto result = h.run();
  ASSERT_TRUE(result);
  EXPECT_EQ(h.recorder.rendered(),
            (V{"agent_start", "turn_start {\"turn\":1}", "text_delta \"hi\"",
               "message_complete {\"content\":[{\"text\":\"hi\",\"type\":\"text\"}],\"stop_reason\":\"end_turn\","
               "\"usage\":{\"input_tokens\":10,\"output_tokens\":2}}",
               "usage {\"input_tokens\":10,\"output_tokens\":2}", "turn_end {\"turn\":1}",
               "agent_end {\"error\":null,\"reason\":\"completed\"}"}));
  // The greeting and the answer.
  ASSERT_EQ(result->size(), 2u);
  EXPECT_EQ(
      dump(result->back()),
      R"({"content":[{"text":"hi","type":"text"}],"role":"assistant","stop_reason":"end_turn","usage":{"input_tokens":10,"output_tokens":2}})");
  auto reqs = h.provider->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].system, "SYS");
  // With no tools the field is absent rather than an empty list.
  EXPECT_FALSE(reqs[0].tools) << "no tools: no declarations at all";
  EXPECT_EQ(reqs[0].model, "m");
}

// One tool round and then an answer. No usage is scripted, so neither a usage event nor a usage
// key appears in the expected lines.
TEST(AgentLoop, ToolRound) {
  Harness h;
  auto tool = echo_tool("echo");
  // The snippet is what adds the guidelines section to the system prompt checked below.
  tool->snippet_ = "echoes";
  h.config.tools = {tool};
  h.provider->push(tool_answer({{"c1", "echo", {{"x", 1}}}}));
  h.provider->push(text_answer("done"));
  auto result = h.run();
  ASSERT_TRUE(result);
  EXPECT_EQ(
      h.recorder.rendered(),
      (V{"agent_start", "turn_start {\"turn\":1}", "tool_use_start {\"name\":\"echo\",\"tool_id\":\"c1\"}",
         "tool_input_delta {\"partial_json\":\"{\\\"x\\\":1}\",\"tool_id\":\"c1\"}",
         "message_complete {\"content\":[{\"id\":\"c1\",\"input\":{\"x\":1},\"name\":\"echo\",\"type\":\"tool_use\"}],"
         "\"stop_reason\":\"tool_use\"}",
         "tool_start {\"id\":\"c1\",\"input\":{\"x\":1},\"name\":\"echo\"}",
         "tool_end {\"id\":\"c1\",\"input\":{\"x\":1},\"name\":\"echo\",\"result\":{\"content\":[{\"text\":\"ok "
         "{\\\"x\\\":1}\",\"type\":\"text\"}],\"is_error\":false}}",
         "turn_end {\"turn\":1}", "turn_start {\"turn\":2}", "text_delta \"done\"",
         "message_complete {\"content\":[{\"text\":\"done\",\"type\":\"text\"}],\"stop_reason\":\"end_turn\"}",
         "turn_end {\"turn\":2}", "agent_end {\"error\":null,\"reason\":\"completed\"}"}));
  // Greeting, tool call, tool result, final answer.
  ASSERT_EQ(result->size(), 4u);
  EXPECT_EQ(
      dump((*result)[2]),
      R"({"content":[{"content":[{"text":"ok {\"x\":1}","type":"text"}],"tool_use_id":"c1","type":"tool_result"}],"role":"user"})");
  auto reqs = h.provider->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].system, "SYS\n\n# Tool guidelines\n- echo: echoes");
  ASSERT_TRUE(reqs[0].tools);
  EXPECT_EQ(reqs[0].tools->at(0).name, "echo");
  // The second request carries the greeting, the call and its result; the final answer did not
  // exist yet.
  EXPECT_EQ(reqs[1].messages.size(), 3u);
}

// Cancellation is tested at the head of the loop, so no turn starts, the provider is not asked and
// the messages come back unchanged. An abort is a successful return, not an error.
TEST(AgentLoop, AlreadyCancelled) {
  Harness h;
  h.config.cancel.cancel();
  auto result = h.run();
  ASSERT_TRUE(result);
  EXPECT_EQ(h.recorder.rendered(), (V{"agent_start", "agent_end {\"error\":null,\"reason\":\"aborted\"}"}));
  EXPECT_EQ(*result, std::vector<ai::Message>{ai::Message::user_text("hello")});
  EXPECT_TRUE(h.provider->requests().empty());
}

// With no budget at all the run still gets one final-reply turn. The first turn_end says 0 and has
// no turn_start, because the notice is issued before any turn begins.
TEST(AgentLoop, MaxTurnsZero) {
  Harness h;
  h.config.tools = {echo_tool("echo")};
  h.config.max_turns = 0;
  h.provider->push(text_answer("summary"));
  auto result = h.run();
  ASSERT_TRUE(result);
  EXPECT_EQ(h.recorder.rendered({"turn_start", "turn_end", "agent_end"}),
            (V{"turn_end {\"turn\":0}", "turn_start {\"turn\":1}", "turn_end {\"turn\":1}",
               "agent_end {\"error\":null,\"reason\":\"max_turns\"}"}));
  auto reqs = h.provider->requests();
  ASSERT_EQ(reqs.size(), 1u);
  // A tool is configured, yet a turn that carries the notice offers none.
  EXPECT_FALSE(reqs[0].tools);
  // The notice joins the trailing user message and never enters the history.
  EXPECT_EQ(
      dump(reqs[0].messages.back()),
      base::json::dump_compact(json{{"content", "hello\n\n" + std::string(TOOL_LIMIT_NOTICE)}, {"role", "user"}}));
  // The greeting and the summary; the check below shows that the greeting is stored without the
  // notice.
  EXPECT_EQ(result->size(), 2u);
  EXPECT_EQ(dump(result->front()), R"({"content":"hello","role":"user"})");
}

// Walks through both kinds of skipped call: the third identical round gets the repeat message, and
// the call made after the notice gets the budget message.
TEST(AgentLoop, RepeatedIdenticalCallsAreSkippedThenBudgetNotice) {
  Harness h;
  auto tool = echo_tool("echo");
  h.config.tools = {tool};
  // Same name and input three times in a row (key order differs).
  h.provider->push(tool_answer({{"a", "echo", json::parse(R"({"p":1,"q":2})")}}));
  // The swapped keys must produce the same signature, or the third round would count as the second
  // and be run.
  h.provider->push(tool_answer({{"b", "echo", json::parse(R"({"q":2,"p":1})")}}));
  h.provider->push(tool_answer({{"c", "echo", json::parse(R"({"p":1,"q":2})")}}));
  h.provider->push(tool_answer({{"d", "echo", json::object()}}));  // still calls tools after the notice
  auto result = h.run();
  ASSERT_TRUE(result);
  // Rounds a and b ran; c and d were answered without running the tool.
  EXPECT_EQ(tool->calls.load(), 2);
  const std::string skipped =
      "Skipped: `echo` was called with identical arguments 3 turns in a row. Stop repeating this call and answer the "
      "user with what you already have.";
  const std::string budget =
      "Not executed: `echo` was not run because the tool iteration budget is exhausted. Answer the user with the "
      "results you already have.";
  const std::string skip_text =
      base::json::dump_compact(json{{"kind", "repeated_tool_call_skipped"}, {"message", skipped}});
  const std::string budget_text =
      base::json::dump_compact(json{{"kind", "final_reply_tool_call_skipped"}, {"message", budget}});
  // The kind comes first and there are no spaces: 46 characters reach exactly to the end of the
  // "message" key.
  EXPECT_EQ(skip_text.substr(0, 46), R"({"kind":"repeated_tool_call_skipped","message")");
  auto ends = h.recorder.rendered({"tool_start", "tool_end", "turn_end", "agent_end"});
  // Two executed rounds give start, end and turn_end each, so indexes 0 to 5. The skipped rounds
  // have a tool_end but no tool_start, which leaves indexes 6 to 9 for them and 10 for agent_end.
  ASSERT_EQ(ends.size(), 11u);
  EXPECT_EQ(ends[6],
            "tool_end {\"id\":\"c\",\"input\":{\"p\":1,\"q\":2},\"name\":\"echo\",\"result\":{\"content\":[{\"text\":" +
                q(skip_text) + ",\"type\":\"text\"}],\"is_error\":true}}");
  EXPECT_EQ(ends[7], "turn_end {\"turn\":3}");
  EXPECT_EQ(ends[8], "tool_end {\"id\":\"d\",\"input\":{},\"name\":\"echo\",\"result\":{\"content\":[{\"text\":" +
                         q(budget_text) + ",\"type\":\"text\"}],\"is_error\":true}}");
  EXPECT_EQ(ends[9], "turn_end {\"turn\":4}");
  EXPECT_EQ(ends[10], "agent_end {\"error\":null,\"reason\":\"max_turns\"}");
  auto reqs = h.provider->requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_FALSE(reqs[3].tools);
  // The notice arrives as an extra text block inside the user message of skipped results.
  const auto& last = std::get<ai::Message::User>(reqs[3].messages.back().value);
  const auto& blocks = std::get<ai::UserContent::Blocks>(last.content.value).blocks;
  // Block 0 is the skip result for call c and block 1 is the notice.
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(std::get<ai::UserContentBlock::Text>(blocks[1].value).text, TOOL_LIMIT_NOTICE);
  // History: hello, 4 answers and 4 result messages.
  EXPECT_EQ(result->size(), 9u);
}

// An answer with thinking but no text does not count as final. Its turn reports usage and ends
// without message_complete; the thinking reappears in front of the text in the next turn's
// message.
TEST(AgentLoop, ThinkingOnlyAnswerIsNudged) {
  Harness h;
  h.provider->push({ai::StreamEvent{ai::StreamEvent::ThinkingDelta{"hmm"}},
                    done({ai::ContentBlock::thinking("hmm")}, ai::StopReason::EndTurn, usage(5, 1))});
  h.provider->push(text_answer("answer"));
  auto result = h.run();
  ASSERT_TRUE(result);
  EXPECT_EQ(
      h.recorder.rendered(),
      (V{"agent_start", "turn_start {\"turn\":1}", "thinking_delta \"hmm\"",
         "usage {\"input_tokens\":5,\"output_tokens\":1}", "turn_end {\"turn\":1}", "turn_start {\"turn\":2}",
         "text_delta \"answer\"",
         "message_complete {\"content\":[{\"thinking\":\"hmm\",\"type\":\"thinking\"},{\"text\":\"answer\",\"type\":"
         "\"text\"}],\"stop_reason\":\"end_turn\"}",
         "turn_end {\"turn\":2}", "agent_end {\"error\":null,\"reason\":\"completed\"}"}));
  auto reqs = h.provider->requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The empty answer is not in this request; the nudge follows the greeting directly.
  ASSERT_EQ(reqs[1].messages.size(), 2u) << "the nudge is a separate user message";
  EXPECT_EQ(dump(reqs[1].messages[1]),
            base::json::dump_compact(json{{"content", std::string(FINAL_ANSWER_NUDGE)}, {"role", "user"}}));
  // Pins the lengths of both texts, so an accidental edit or a lost space between the joined
  // literals is noticed.
  EXPECT_EQ(FINAL_ANSWER_NUDGE.size(), 136u);
  EXPECT_EQ(TOOL_LIMIT_NOTICE.size(), 222u);
  // The greeting and one merged answer; the nudge is not stored.
  ASSERT_EQ(result->size(), 2u);
}

// The first two blank answers each cost a nudge. At the third the count is 2, so the answer is
// accepted although it is blank.
TEST(AgentLoop, TwoNudgesThenEmptyAnswerIsRecorded) {
  Harness h;
  for (int i = 0; i < 3; ++i) h.provider->push({done({ai::ContentBlock::text(" ")}, ai::StopReason::EndTurn)});
  auto result = h.run();
  ASSERT_TRUE(result);
  EXPECT_EQ(h.provider->requests().size(), 3u);
  ASSERT_EQ(result->size(), 2u);
  // One block from each of the three answers. The run ends as completed because no limit notice
  // was involved.
  EXPECT_EQ(std::get<ai::Message::Assistant>(result->back().value).content.size(), 3u) << "both prefixes merged";
  EXPECT_EQ(h.recorder.rendered({"agent_end"}), (V{"agent_end {\"error\":null,\"reason\":\"completed\"}"}));
}

// Checks that the budget grows in steps of 8 and stops after 16 added turns, however well the run
// is going.
TEST(AgentLoop, AutoExtensionGrowsTheBudgetTwice) {
  Harness h;
  h.config.tools = {echo_tool("echo")};
  h.config.max_turns = 4;
  h.config.enable_auto_extend_max_turns = true;
  // The changing input keeps the rounds from counting as repeats, so each executed round is
  // progress. More answers are scripted than the run can use, so the budget is what stops it.
  for (int i = 0; i < 30; ++i) h.provider->push(tool_answer({{"c" + std::to_string(i), "echo", {{"i", i}}}}));
  auto result = h.run();
  ASSERT_TRUE(result);
  auto turns = h.recorder.rendered({"turn_start"});
  EXPECT_EQ(turns.back(), "turn_start {\"turn\":21}") << "4 + 8 + 8 turns, then the final-reply turn";
  EXPECT_EQ(h.provider->requests().size(), 21u);
  auto tail = h.recorder.rendered({"turn_end", "agent_end"});
  ASSERT_GE(tail.size(), 4u);
  // The last four events are two ends of turn 20, the end of turn 21 and agent_end. Turn 21 still
  // asks for a tool, which is skipped.
  EXPECT_EQ(tail[tail.size() - 4], "turn_end {\"turn\":20}");
  EXPECT_EQ(tail[tail.size() - 3], "turn_end {\"turn\":20}") << "the notice repeats the turn's end";
  EXPECT_EQ(tail.back(), "agent_end {\"error\":null,\"reason\":\"max_turns\"}");
}

// A cancel that arrives while a tool runs does not cut the turn short: the result is recorded and
// turn_end is sent, and the next pass of the loop then aborts.
TEST(AgentLoop, CancellationDuringToolsFinishesTheTurn) {
  Harness h;
  base::CancellationToken token;
  h.config.cancel = token;
  bool saw_cancel = false;
  auto tool = std::make_shared<FakeTool>(
      "slow", [&](const json&, const std::optional<base::CancellationToken>& c, const auto*) {
        // The config holds a copy of this token, and the tool sees the cancel through the one it
        // is handed, so copies share their state.
        token.cancel();
        saw_cancel = c && c->is_cancelled();
        return tools::ToolResult::error("interrupted");
      });
  h.config.tools = {tool};
  h.provider->push(tool_answer({{"c1", "slow"}}));
  auto result = h.run();
  ASSERT_TRUE(result);
  EXPECT_TRUE(saw_cancel);
  EXPECT_EQ(
      h.recorder.rendered({"tool_start", "tool_end", "turn_end", "agent_end"}),
      (V{"tool_start {\"id\":\"c1\",\"input\":{},\"name\":\"slow\"}",
         "tool_end {\"id\":\"c1\",\"input\":{},\"name\":\"slow\",\"result\":{\"content\":[{\"text\":\"interrupted\","
         "\"type\":\"text\"}],\"is_error\":true}}",
         "turn_end {\"turn\":1}", "agent_end {\"error\":null,\"reason\":\"aborted\"}"}));
  // Greeting, tool call and the interrupted result.
  EXPECT_EQ(result->size(), 3u) << "the turn's results are in the history";
  // No second request: the abort comes before the next model call.
  EXPECT_EQ(h.provider->requests().size(), 1u);
}

// A hook that blocks a call stops the whole run after that turn, and the reason is completed
// rather than an error. No second answer is scripted because none is requested.
TEST(AgentLoop, BlockedCallEndsTheRunCompleted) {
  Harness h;
  h.config.tools = {echo_tool("echo")};
  h.config.pre_tool_hooks = {[](ToolCall) {
    tools::PreToolUseResult r;
    r.blocked = true;
    // No reason text is set, so the event and the result show "blocked by hook".
    r.source = ToolBlockSource::PolicyDeny;
    return r;
  }};
  h.provider->push(tool_answer({{"c1", "echo"}}));
  auto result = h.run();
  ASSERT_TRUE(result);
  EXPECT_EQ(h.recorder.rendered({"tool_blocked", "turn_end", "agent_end"}),
            (V{"tool_blocked {\"id\":\"c1\",\"input\":{},\"name\":\"echo\",\"reason\":\"blocked by "
               "hook\",\"source\":\"policy_deny\"}",
               "turn_end {\"turn\":1}", "agent_end {\"error\":null,\"reason\":\"completed\"}"}));
  // The model's side of the block: the call gets an error result whose text is JSON with kind,
  // reason and source.
  EXPECT_EQ(
      dump(result->back()),
      R"({"content":[{"content":[{"text":"{\"kind\":\"tool_blocked\",\"reason\":\"blocked by hook\",\"source\":\"policy_deny\"}","type":"text"}],"is_error":true,"tool_use_id":"c1","type":"tool_result"}],"role":"user"})");
}

// A deferred tool joins the offered tools in the request after a search result names it.
TEST(AgentLoop, DeferredToolIsOfferedAfterDiscovery) {
  Harness h;
  auto search = std::make_shared<FakeTool>("tool_search", [](const json&, const auto&, const auto*) {
    // Besides the real match there is an unknown name, an empty name and an entry with no name;
    // none of them may add a tool to the next request.
    return tools::ToolResult::text(R"({"matches":[{"name":"ocr"},{"name":"nope"},{"name":""},{"x":1}]})");
  });
  auto ocr = echo_tool("ocr", /*deferred=*/true);
  ocr->snippet_ = "reads images";
  h.config.tools = {search, ocr};
  h.provider->push(tool_answer({{"s1", "tool_search"}}));
  h.provider->push(tool_answer({{"o1", "ocr"}}));
  h.provider->push(text_answer("fin"));
  ASSERT_TRUE(h.run());
  auto reqs = h.provider->requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].system, "SYS") << "a deferred tool's snippet is not in the prompt";
  // Before the search only tool_search is offered.
  ASSERT_EQ(reqs[0].tools->size(), 1u);
  // The discovered tool comes after the tool that was visible from the start.
  ASSERT_EQ(reqs[1].tools->size(), 2u);
  EXPECT_EQ(reqs[1].tools->at(1).name, "ocr");
  EXPECT_EQ(ocr->calls.load(), 1);
}

// ---- model call: retries, stalls, overflow ---------------------------------------------------------

std::vector<std::string> retry_lines(const std::string& err) {
  // Keeps only the retry log lines, so other output on stderr does not disturb the counts.
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < err.size()) {
    std::size_t lf = err.find('\n', pos);
    // A last line without a newline ends at the end of the text; pos then moves past the end and
    // the loop stops.
    if (lf == std::string::npos) lf = err.size();
    std::string line = err.substr(pos, lf - pos);
    if (line.starts_with("[quorvane-ai:llm-retry]")) out.push_back(line);
    pos = lf + 1;
  }
  return out;
}

// Short back-offs. A stall is given up after a second: short enough to wait out a few, long enough
// for a scripted answer's first event to arrive on a loaded machine.
RetryTiming stall_timing() { return RetryTiming{1000, 1, 2}; }
// Short back-offs, and no stall time-out in play: a script without stalls never depends on scheduling.
RetryTiming no_stall_timing() { return RetryTiming{600000, 1, 2}; }

// Stalls that occur before any event are retried within the same turn, up to four attempts in all.
// The fourth script answers, so the run completes and just the three failed attempts are logged.
TEST(AgentLoopModelCall, ThreeStallsThenSuccess) {
  Harness h;
  h.config.retry_timing = stall_timing();
  for (int i = 0; i < 3; ++i) h.provider->push({Stall{}});
  h.provider->push(text_answer("late"));
  ::testing::internal::CaptureStderr();
  auto result = h.run();
  auto lines = retry_lines(::testing::internal::GetCapturedStderr());
  ASSERT_TRUE(result);
  ASSERT_EQ(lines.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Attempts are numbered from 1. The back-off value itself is left out of the comparison.
    EXPECT_TRUE(lines[i].starts_with("[quorvane-ai:llm-retry] mode=openai attempt=" + std::to_string(i + 1) +
                                     " max_attempts=4 backoff_ms="))
        << lines[i];
    EXPECT_NE(lines[i].find(" reason=no-progress-timeout semantic_started=false last_progress_ms="), std::string::npos);
    EXPECT_TRUE(lines[i].ends_with(" outcome=retrying"));
  }
  // Each attempt is a request of its own.
  EXPECT_EQ(h.provider->requests().size(), 4u);
  EXPECT_EQ(h.recorder.rendered({"agent_end"}), (V{"agent_end {\"error\":null,\"reason\":\"completed\"}"}));
}

// The fourth stall exhausts the attempts. Its line shows backoff_ms=0 and outcome=failed, since no
// wait follows.
TEST(AgentLoopModelCall, FourStallsFail) {
  Harness h;
  h.config.retry_timing = stall_timing();
  for (int i = 0; i < 4; ++i) h.provider->push({Stall{}});
  ::testing::internal::CaptureStderr();
  auto result = h.run();
  auto lines = retry_lines(::testing::internal::GetCapturedStderr());
  ASSERT_FALSE(result);
  // The 1000ms is the stall limit set by stall_timing.
  EXPECT_EQ(result.error(), "Stream error: LLM stream made no semantic progress within 1000ms");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(
      lines[3].starts_with("[quorvane-ai:llm-retry] mode=openai attempt=4 max_attempts=4 backoff_ms=0 "
                           "reason=no-progress-timeout semantic_started=false last_progress_ms="));
  EXPECT_TRUE(lines[3].ends_with(" outcome=failed"));
  auto events = h.recorder.rendered();
  // The error returned to the caller and the one in agent_end must be the same text.
  EXPECT_EQ(events.back(), "agent_end {\"error\":" + q(result.error()) + ",\"reason\":\"error\"}");
  EXPECT_EQ(h.recorder.rendered({"turn_end"}), V{}) << "no turn_end after a failed call";
}

// Once an event has arrived the attempt is final, even for an HTTP 503, whose reason is still
// logged as retryable-error. A retry could send the user the same output twice.
TEST(AgentLoopModelCall, ErrorsAfterAnEventAreNotRetried) {
  Harness h;
  h.config.retry_timing = no_stall_timing();
  // Done followed by Error fails the attempt; a thinking delta first makes even a stall final.
  h.provider->push(
      {done({ai::ContentBlock::text("x")}, ai::StopReason::EndTurn),
       ai::StreamEvent{ai::StreamEvent::Error{ai::LlmError::RequestFailed("HTTP 503: busy").with_http_status(503)}}});
  ::testing::internal::CaptureStderr();
  auto result = h.run();
  auto lines = retry_lines(::testing::internal::GetCapturedStderr());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "HTTP request failed: HTTP 503: busy");
  // One line and no second attempt, although three more would have been allowed.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("attempt=1 max_attempts=4 backoff_ms=0 reason=retryable-error semantic_started=true"),
            std::string::npos);
}

// Shows both outcomes in one run: the HTTP 500 is retried, and the stream that ends without a
// message is not.
TEST(AgentLoopModelCall, RetryableErrorBeforeAnyEventIsRetried) {
  Harness h;
  h.config.retry_timing = no_stall_timing();
  // The error carries a delay of 3 ms, and that value shows up as backoff_ms=3 in the first line.
  h.provider->push(
      error_answer(ai::LlmError::RequestFailed("HTTP 500 retry-after-ms=3: oops").with_http_status(500, 3)));
  h.provider->push({});  // ends without a message: "No response received from LLM" is not retryable
  ::testing::internal::CaptureStderr();
  auto result = h.run();
  auto lines = retry_lines(::testing::internal::GetCapturedStderr());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Stream error: No response received from LLM");
  // The second failure stops the run at attempt 2 of 4, so the attempt limit is not what ends it.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("attempt=1 max_attempts=4 backoff_ms=3 reason=retryable-error"), std::string::npos);
  EXPECT_NE(lines[1].find("attempt=2 max_attempts=4 backoff_ms=0"), std::string::npos);
}

// A cancel during streaming ends the run as aborted, with a value returned and nothing logged as a
// retry.
TEST(AgentLoopModelCall, CancellationMidStreamIsAbortedWithoutRetryLine) {
  Harness h;
  h.config.retry_timing = no_stall_timing();
  base::CancellationToken token;
  h.config.cancel = token;
  // The stall after the first delta holds the stream open. With a stall limit of 600000 ms, the
  // cancel has to be what ends the call.
  h.provider->push({ai::StreamEvent{ai::StreamEvent::TextDelta{"par"}}, Stall{}});
  h.config.on_event = nullptr;
  Recorder& rec = h.recorder;
  auto cb = rec.callback();
  // Cancels from inside the event callback, after the delta has been recorded.
  h.config.on_event = [cb, token](AgentEvent e) {
    // Must be read before the event is moved into the recorder.
    const bool delta = std::holds_alternative<events::TextDelta>(e.value);
    cb(std::move(e));
    if (delta) token.cancel();
  };
  ::testing::internal::CaptureStderr();
  // Called directly because Harness::run would replace the callback set above.
  auto result = agent_loop::agent_loop(std::move(h.config));
  auto lines = retry_lines(::testing::internal::GetCapturedStderr());
  ASSERT_TRUE(result);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(rec.rendered().back(), "agent_end {\"error\":null,\"reason\":\"aborted\"}");
}

// Calls the model function without the loop. A tool name that is a number is rejected while the
// schemas are converted, before the provider sees any request, so there is no attempt to log.
TEST(AgentLoopModelCall, InvalidToolSchemaFailsWithoutLog) {
  FakeProvider provider({text_answer("never")});
  agent_loop::LlmCallContext ctx;
  ctx.provider = &provider;
  ::testing::internal::CaptureStderr();
  auto r = agent_loop::stream_llm_response(ctx, "SYS", {ai::Message::user_text("x")},
                                           {json{{"name", 5}, {"description", "d"}, {"input_schema", json::object()}}});
  auto lines = retry_lines(::testing::internal::GetCapturedStderr());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("tool schema should be valid ToolSchema: invalid type: integer `5`")) << r.error();
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(provider.requests().empty());
}

// ---- compaction within a run -------------------------------------------------------------------

struct SummaryLog {
  // The summarizer may be called from another thread than the test's, so the list is guarded.
  std::mutex mutex;
  std::vector<std::string> prompts;
  // The returned function keeps a pointer to this log, so the log must outlive the run. Summaries
  // are numbered by call, S1 and then S2, which lets a test tell which one a prompt carries.
  Summarizer fn() {
    return [this](const std::string& p) -> std::expected<std::string, std::string> {
      std::lock_guard lock(mutex);
      prompts.push_back(p);
      return "S" + std::to_string(prompts.size());
    };
  }
};

// Builds 2 * turns + 1 messages: question and answer pairs of a little over 400 characters each,
// then a short question. For 4 turns the questions sit at the even indexes 0 to 6 and "now" at 8.
std::vector<ai::Message> long_history(int turns) {
  std::vector<ai::Message> ms;
  for (int i = 0; i < turns; ++i) {
    ms.push_back(ai::Message::user_text("question " + std::to_string(i) + std::string(400, 'q')));
    ms.push_back(ai::Message::assistant({ai::ContentBlock::text("answer " + std::to_string(i) + std::string(400, 'a'))},
                                        ai::StopReason::EndTurn));
  }
  ms.push_back(ai::Message::user_text("now"));
  return ms;
}

// Keeps about 300 tokens of recent messages, so a history of 4 turns is long enough to be cut. The
// window of 100000 is far above its size, which leaves compaction to an overflow unless a test
// lowers it.
AgentCompactionConfig small_compaction(SummaryLog& log) {
  AgentCompactionConfig c;
  c.summarizer = log.fn();
  c.context_window = 100000;
  c.reserve_tokens = 1000;
  c.keep_recent_tokens = 300;
  return c;
}

// An overflow error leads to one compaction and one more request inside the same turn.
TEST(AgentLoopCompaction, OverflowCompactsThenRetries) {
  Harness h;
  SummaryLog log;
  h.config.messages = long_history(4);  // 9 messages
  h.config.compaction = small_compaction(log);
  h.provider->push(error_answer(ai::LlmError::ContextOverflow("prompt is too long")));
  h.provider->push(text_answer("after"));
  ::testing::internal::CaptureStderr();
  auto result = h.run();
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result);
  EXPECT_EQ(log.prompts.size(), 1u);
  auto comp = h.recorder.rendered({"compaction"});
  ASSERT_EQ(comp.size(), 1u);
  // keep 300 tokens: the last three messages (~100 + ~102 + 1) reach it at message 6, a user turn.
  EXPECT_EQ(comp[0], "compaction {\"compacted\":6,\"reason\":\"Overflow\",\"recent\":3}");
  auto reqs = h.provider->requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The retry sends the shortened history, not the 9 messages of the first request.
  EXPECT_EQ(reqs[1].messages.size(), 3u);
  // The retry's prompt must already contain the new summary, or the model would lose the six
  // removed messages.
  EXPECT_EQ(*reqs[1].system, compaction::compact::inject_summary_into_prompt("SYS", "S1"));
  // The three kept messages and the answer.
  EXPECT_EQ(result->size(), 4u);
  // Event order: the compaction sits inside turn 1.
  auto order = h.recorder.rendered({"turn_start", "compaction", "message_complete"});
  EXPECT_TRUE(order[0].starts_with("turn_start") && order[1].starts_with("compaction") &&
              order[2].starts_with("message_complete"));
}

// Recovery is tried once per model call. The second overflow comes back under its own text,
// without the prefix used when a compaction fails.
TEST(AgentLoopCompaction, OverflowTwiceFailsWithoutSecondCompaction) {
  Harness h;
  SummaryLog log;
  h.config.messages = long_history(4);
  h.config.compaction = small_compaction(log);
  h.provider->push(error_answer(ai::LlmError::ContextOverflow("prompt is too long")));
  h.provider->push(error_answer(ai::LlmError::ContextOverflow("prompt is still too long")));
  ::testing::internal::CaptureStderr();
  auto result = h.run();
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Context window overflow: prompt is still too long");
  // The first compaction did succeed and its event was sent; only the retried call failed.
  EXPECT_EQ(log.prompts.size(), 1u);
  EXPECT_EQ(h.recorder.rendered({"compaction"}).size(), 1u);
  EXPECT_EQ(h.provider->requests().size(), 2u);
}

// Two ways in which an overflow stays an error: the summarizer fails, or there is no compaction
// config at all.
TEST(AgentLoopCompaction, FailedOverflowCompactionAndNoConfig) {
  {
    Harness h;
    h.config.messages = long_history(4);
    AgentCompactionConfig c;
    c.summarizer = [](const std::string&) -> std::expected<std::string, std::string> {
      return std::unexpected(std::string("summary service down"));
    };
    c.keep_recent_tokens = 300;
    c.enabled = false;  // overflow recovery needs only the record
    h.config.compaction = c;
    h.provider->push(error_answer(ai::LlmError::ContextOverflow("too many tokens")));
    ::testing::internal::CaptureStderr();
    auto result = h.run();
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result);
    // The summarizer's own message is kept behind the prefix, so the caller sees both causes.
    EXPECT_EQ(result.error(), "Context overflow and compaction failed: summary service down");
  }
  {
    Harness h;
    h.provider->push(error_answer(ai::LlmError::ContextOverflow("too many tokens")));
    ::testing::internal::CaptureStderr();
    auto result = h.run();
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result);
    // With nothing to compact with, the provider's overflow error is passed on as it is.
    EXPECT_EQ(result.error(), "Context window overflow: too many tokens");
    EXPECT_TRUE(h.recorder.rendered({"compaction"}).empty());
  }
}

// Runs two threshold compactions in a row and checks that the second one summarises what the first
// one kept. That depends on the covered count being reset to match the shortened history.
TEST(AgentLoopCompaction, ThresholdCompactionsKeepCoverageRelativeToTheShortenedHistory) {
  Harness h;
  SummaryLog log;
  h.config.messages = long_history(4);
  auto c = small_compaction(log);
  // With no reserve the limit is 1000 tokens, and the scripted usage of 2000 exceeds it in both
  // tool answers.
  c.context_window = 1000;
  c.reserve_tokens = 0;
  h.config.compaction = c;
  h.config.tools = {echo_tool("echo")};
  // Every answer reports usage above the threshold, so each next turn starts with a compaction.
  h.provider->push(tool_answer({{"c1", "echo", {{"pad", std::string(1200, 'p')}}}}, usage(2000, 1)));
  // Each padded call is about 300 tokens by itself, enough to fill keep_recent_tokens, so the
  // second round pushes the first one out.
  h.provider->push(tool_answer({{"c2", "echo", {{"pad", std::string(1200, 'r')}}}}, usage(2000, 1)));
  h.provider->push(text_answer("end"));
  auto result = h.run();
  ASSERT_TRUE(result);
  // One compaction before turn 2 and one before turn 3. The last answer ends the run, so no third
  // one follows.
  ASSERT_EQ(log.prompts.size(), 2u);
  // The first prompt asks for a fresh summary; the second opens with different words, because a
  // summary already exists.
  EXPECT_TRUE(log.prompts[0].starts_with("请将下面的历史会话压缩成结构化摘要"));
  // The second compaction updates S1 with the messages that the first one kept and that are cut
  // now: nothing kept from the first run is dropped unsummarised.
  const std::string& second = log.prompts[1];
  EXPECT_TRUE(second.starts_with("下面有一段已有摘要和一段新增会话。")) << second;
  EXPECT_NE(second.find("已有摘要：\nS1\n"), std::string::npos);
  // The first compaction kept the first call and its results; the second one cuts them away and
  // must summarise them (a covered count carried over from before the first cut would skip them).
  EXPECT_NE(second.find("新增会话：\nAssistant: [tool_use:echo] {\"pad\":\"ppp"), std::string::npos) << second;
  EXPECT_NE(second.find("\n\nUser: [tool_result:c1] ok"), std::string::npos) << second;
  // A threshold compaction is reported between turns, after turn 1 and before the start of turn 2,
  // unlike an overflow compaction, which falls inside its turn.
  auto comps = h.recorder.rendered({"compaction", "turn_start"});
  EXPECT_EQ(comps[0], "turn_start {\"turn\":1}");
  EXPECT_TRUE(comps[1].starts_with("compaction {\"compacted\":")) << comps[1];
  EXPECT_NE(comps[1].find("\"reason\":\"Threshold\""), std::string::npos);
  EXPECT_EQ(comps[2], "turn_start {\"turn\":2}");
  auto reqs = h.provider->requests();
  ASSERT_EQ(reqs.size(), 3u);
  // S2 takes the place of S1: the expected prompt is the plain one with a single summary.
  EXPECT_EQ(*reqs[2].system, compaction::compact::inject_summary_into_prompt("SYS", "S2"));
}

// A threshold compaction is a precaution, so its failure must not stop a run whose model calls
// still work.
TEST(AgentLoopCompaction, FailedThresholdCompactionIsIgnored) {
  Harness h;
  h.config.messages = long_history(4);
  AgentCompactionConfig c;
  int calls = 0;
  c.summarizer = [&calls](const std::string&) -> std::expected<std::string, std::string> {
    ++calls;
    return std::unexpected(std::string("down"));
  };
  // Any real usage exceeds a window of 10, so the first answer is sure to request a compaction.
  c.context_window = 10;
  c.reserve_tokens = 0;
  c.keep_recent_tokens = 300;
  h.config.compaction = c;
  h.config.tools = {echo_tool("echo")};
  h.provider->push(tool_answer({{"c1", "echo"}}, usage(2000, 1)));
  h.provider->push(text_answer("end"));
  auto result = h.run();
  ASSERT_TRUE(result);
  // One failure is not retried before the next model call. The second answer ends the run before
  // another attempt could start.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(h.recorder.rendered({"compaction"}).empty());
  // The 9 starting messages, the call, its result and the answer.
  EXPECT_EQ(result->size(), 12u) << "history unchanged by the failed compaction";
  // No summary was produced, so the prompt stays as configured.
  EXPECT_EQ(*h.provider->requests().at(1).system, "SYS");
}

// Covers a summary carried over from an earlier run, with real text and with spaces alone.
TEST(AgentLoopCompaction, StoredSummaryIsInjectedOnlyWhenNotBlank) {
  for (const char* stored : {"OLD", "  "}) {
    Harness h;
    SummaryLog log;
    auto c = small_compaction(log);
    c.summary = stored;
    h.config.compaction = c;
    h.provider->push(text_answer("x"));
    ASSERT_TRUE(h.run());
    // For the blank case the loop leaves "SYS" alone, so this holds because the helper also
    // returns the prompt unchanged for a blank summary.
    EXPECT_EQ(*h.provider->requests().at(0).system, compaction::compact::inject_summary_into_prompt("SYS", stored));
  }
}

}  // namespace
}  // namespace quorvane::agent
