// Policy evaluation of long model-written commands: the time per byte must stay flat from 1 KB to
// 10 MB (the rules run on an automaton-based engine, and a chain is split once). The reference is one
// pass of std::count over the same text, so the ratio of the two is what to compare between sizes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/policy/engine.hpp"

namespace {

using quorvane::tools::policy::PolicyEngine;

// A shell command of `size` bytes: words, with a chain separator every 64 bytes when `chained`.
std::string make_command(std::size_t size, bool chained) {
  std::string text = "echo ";
  std::size_t n = 0;
  while (text.size() < size) {
    text += "word";
    text += std::to_string(n % 97);
    text += (chained && ++n % 8 == 0) ? " && echo " : " ";
  }
  text.resize(size);
  return text;
}

void BM_PolicyEvaluate(benchmark::State& state) {
  static const PolicyEngine engine;
  const bool chained = state.range(1) != 0;
  nlohmann::json params = {{"mode", "terminal"},
                           {"command", make_command(static_cast<std::size_t>(state.range(0)), chained)}};
  for (auto _ : state) {
    auto decision = engine.evaluate_for_session("run_process", params, std::nullopt, std::nullopt, "/");
    benchmark::DoNotOptimize(decision);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_ReferenceScan(benchmark::State& state) {
  const std::string text = make_command(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    auto spaces = std::count(text.begin(), text.end(), ' ');
    benchmark::DoNotOptimize(spaces);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

constexpr std::int64_t kKiB = 1 << 10;
constexpr std::int64_t kMiB = 1 << 20;

BENCHMARK(BM_PolicyEvaluate)->ArgsProduct({{kKiB, kMiB, 10 * kMiB}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceScan)->ArgsProduct({{kKiB, kMiB, 10 * kMiB}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
