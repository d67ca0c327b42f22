// Reading and writing a conversation history of about 5 MB through the message model, against a
// raw nlohmann parse + dump of the same text (the floor for any reader built on it).
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "ai/message.hpp"
#include "base/json_strict.hpp"

namespace {

using quorvane::ai::ContentBlock;
using quorvane::ai::ImageMediaType;
using quorvane::ai::ImageSource;
using quorvane::ai::Message;
using quorvane::ai::StopReason;
using quorvane::ai::TokenUsage;
using quorvane::ai::ToolResultContent;
using quorvane::ai::UserContentBlock;
namespace bj = quorvane::base::json;

// A history shaped like a coding session: prompts, thinking, tool calls with JSON arguments, tool
// results with file contents, the odd small image, and usage on every answer.
const std::string& history_text() {
  // Built once, on the first call, and shared by the benchmarks here. They call this before their
  // loops, so construction is not timed.
  static const std::string text = [] {
    std::vector<Message> ms;
    std::string file_body;
    for (int i = 0; i < 40; ++i) {
      // The quotes and newline need JSON escapes and the hex bytes are multi-byte UTF-8, so
      // readers and writers meet more than plain ASCII. The 40 lines come to 2,300 bytes.
      file_body += "    let value_" + std::to_string(i) + " = compute(\"line\", " + std::to_string(i) +
                   "); // \xE4\xB8\xAD\xE6\x96\x87 comment\n";
    }
    std::size_t size = 0;
    // The limit applies to an estimate, not to the serialized length. Each turn adds 2,300 + 900 =
    // 3,200, so the loop stops after 1,563 turns, and at four messages a turn the history has
    // 6,252 messages.
    for (int turn = 0; size < 5'000'000; ++turn) {
      ms.push_back(Message::user_text("Please look at src/module_" + std::to_string(turn) +
                                      ".rs and fix the failing test \"case " + std::to_string(turn) + "\"."));
      // Pairs starting with a string become an object, while the flags list becomes an array,
      // which brings booleans and a null into the arguments.
      nlohmann::json input = {{"path", "src/module_" + std::to_string(turn) + ".rs"},
                              {"offset", turn},
                              {"limit", 200},
                              {"flags", {true, false, nullptr}}};
      ms.push_back(
          Message::assistant({ContentBlock::thinking("The test probably fails because of an off-by-one in the loop."),
                              ContentBlock::text("Let me read the file first."),
                              ContentBlock::tool_use("toolu_" + std::to_string(turn), "read", input)},
                             StopReason::ToolUse, TokenUsage{1200u + static_cast<unsigned>(turn), 85, 40, 1100}));
      std::vector<UserContentBlock> results;
      // Carries the same id as the tool_use block above, which ties the result to its call.
      results.push_back(
          UserContentBlock::tool_result("toolu_" + std::to_string(turn), ToolResultContent::text(file_body)));
      // Turns 0, 10, 20 and so on get an image, 157 in all. Its 2,000 characters are not counted
      // in size.
      if (turn % 10 == 0) {
        results.push_back(
            UserContentBlock::image(ImageSource{"base64", ImageMediaType::Png, std::string(2000, 'A'), std::nullopt}));
      }
      ms.push_back(Message::user_blocks(std::move(results)));
      ms.push_back(Message::assistant({ContentBlock::text("Fixed: the loop now stops at len - 1.")},
                                      StopReason::EndTurn, TokenUsage{2400, 30, std::nullopt, 2300}));
      // 900 is a flat allowance for everything in the turn except the file body.
      size += file_body.size() + 900;
    }
    return bj::dump_compact(quorvane::ai::serialize(ms));
  }();
  return text;
}

void BM_RawNlohmannParseDump(benchmark::State& state) {
  const auto& text = history_text();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    // Compact output with non-ASCII text left unescaped; the replace handler substitutes invalid
    // UTF-8 where the default would throw.
    auto out = v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    benchmark::DoNotOptimize(out);
  }
  // Counts the input text once per iteration, although the loop both reads and writes it, so the
  // rate is comparable with the parse-only benchmarks.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_MessageModelParseWrite(benchmark::State& state) {
  const auto& text = history_text();
  for (auto _ : state) {
    auto ms = quorvane::ai::parse_messages(text);
    if (!ms) state.SkipWithError(ms.error().message.c_str());
    auto out = bj::dump_compact(quorvane::ai::serialize(*ms));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The parts of the above, for locating the cost.
void BM_RawNlohmannParse(benchmark::State& state) {
  const auto& text = history_text();
  // The parsed value is a temporary, so freeing the whole tree is part of the measured time.
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_StrictParse(benchmark::State& state) {
  const auto& text = history_text();
  // Same text and loop shape as BM_RawNlohmannParse, so the difference between the two is the cost
  // of the strict parser.
  for (auto _ : state) benchmark::DoNotOptimize(bj::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_MessageModelDeserialize(benchmark::State& state) {
  // Parsed before the loop, so only the step from JSON value to messages is timed.
  auto v = nlohmann::json::parse(history_text());
  for (auto _ : state) benchmark::DoNotOptimize(quorvane::ai::deserialize_messages(v));
}

void BM_MessageModelSerialize(benchmark::State& state) {
  auto ms = *quorvane::ai::parse_messages(history_text());
  // Stops at the JSON value; dumping it to text is left out, unlike in BM_MessageModelParseWrite.
  for (auto _ : state) benchmark::DoNotOptimize(quorvane::ai::serialize(ms));
}

BENCHMARK(BM_RawNlohmannParseDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessageModelParseWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawNlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessageModelDeserialize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessageModelSerialize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
