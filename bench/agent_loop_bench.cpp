// The agent loop's own cost per turn: a run of tool turns against a zero-latency scripted provider
// and a no-op tool, against the bare cost of the same fake calls made directly (opening each
// scripted stream, pulling its events, running the tool once per turn).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/agent_loop.hpp"
#include "agent/agent_testutil.hpp"

namespace {

namespace agent = quorvane::agent;
namespace ai = quorvane::ai;
namespace tu = quorvane::agent::testutil;
using nlohmann::json;

// Scripts for `turns` tool turns followed by a final text answer.
std::vector<tu::Script> scripts(int turns) {
  std::vector<tu::Script> out;
  for (int i = 0; i < turns; ++i) {
    out.push_back(tu::tool_answer({{"call_" + std::to_string(i), "noop", json{{"i", i}}}}, tu::usage(100, 10)));
  }
  out.push_back(tu::text_answer("done", tu::usage(100, 10)));
  return out;
}

std::shared_ptr<tu::FakeTool> noop_tool() {
  return std::make_shared<tu::FakeTool>(
      "noop", [](const json&, const auto&, const auto*) { return quorvane::tools::ToolResult::text("ok"); });
}

void BM_AgentLoopTurns(benchmark::State& state) {
  const int turns = static_cast<int>(state.range(0));
  const auto script = scripts(turns);
  const auto tool = noop_tool();
  std::size_t events = 0;
  for (auto _ : state) {
    agent::AgentLoopConfig config;
    config.provider = std::make_shared<tu::FakeProvider>(script);
    config.model = "m";
    config.system_prompt = "You are a helpful assistant.";
    config.messages = {ai::Message::user_text("please do it")};
    config.tools = {tool};
    config.max_turns = static_cast<std::uint32_t>(turns + 1);
    config.on_event = [&events](agent::AgentEvent) { ++events; };
    auto result = agent::agent_loop::agent_loop(std::move(config));
    benchmark::DoNotOptimize(result);
  }
  state.counters["turns"] = benchmark::Counter(static_cast<double>(turns + 1) * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BareFakeCalls(benchmark::State& state) {
  const int turns = static_cast<int>(state.range(0));
  const auto script = scripts(turns);
  const auto tool = noop_tool();
  std::size_t events = 0;
  for (auto _ : state) {
    tu::FakeProvider provider(script);
    for (int i = 0; i <= turns; ++i) {
      ai::StreamOptions options;
      options.model = "m";
      options.messages = {ai::Message::user_text("please do it")};
      auto stream = provider.stream(std::move(options));
      while (auto ev = stream->next()) ++events;
      if (i < turns) {
        auto r = tool->execute(json{{"i", i}}, std::nullopt, nullptr);
        benchmark::DoNotOptimize(r);
      }
    }
  }
  state.counters["turns"] = benchmark::Counter(static_cast<double>(turns + 1) * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_AgentLoopTurns)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareFakeCalls)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
