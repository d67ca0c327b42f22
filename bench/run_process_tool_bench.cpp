// The run_process tool against references measured in the same run:
//   one run of `true` through the tool        vs  posix_spawn + waitpid of `true` in a plain loop;
//   200 MB of output captured by the tool     vs  the same output piped into `cat >/dev/null`,
//   with the growth of this process's peak RSS while the tool captured it (it must stay flat).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "tools/run_process/tool.hpp"

extern char** environ;

namespace {

using namespace quorvane;
using nlohmann::json;

constexpr const char* kProducer = "yes abcdefghijklmnopqrstuvwxyz | head -c 200000000";

long peak_rss_kb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

const tools::RunProcessTool& tool() {
  static const auto t = tools::RunProcessTool::with_workspace_and_runtime_cwd("/tmp", std::nullopt, std::nullopt);
  return t;
}

void spawn_and_wait(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) std::abort();
  int status = 0;
  ::waitpid(pid, &status, 0);
}

void BM_ToolRunTrue(benchmark::State& state) {
  spdlog::set_level(spdlog::level::off);
  for (auto _ : state) {
    auto r = tool().execute(json{{"mode", "direct"}, {"program", "true"}}, std::nullopt, nullptr);
    if (r.is_error) state.SkipWithError("true failed");
  }
}
BENCHMARK(BM_ToolRunTrue)->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_PlainSpawnTrue(benchmark::State& state) {
  for (auto _ : state) spawn_and_wait({"true"});
}
BENCHMARK(BM_PlainSpawnTrue)->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_Tool200MB(benchmark::State& state) {
  spdlog::set_level(spdlog::level::off);
  const long before = peak_rss_kb();
  for (auto _ : state) {
    auto r =
        tool().execute(json{{"mode", "terminal"}, {"command", kProducer}, {"timeout", 600}}, std::nullopt, nullptr);
    if (r.is_error) state.SkipWithError("the producer failed");
  }
  state.counters["peak_rss_growth_MB"] = static_cast<double>(peak_rss_kb() - before) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 200000000);
}
BENCHMARK(BM_Tool200MB)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_CatDevNull200MB(benchmark::State& state) {
  for (auto _ : state) spawn_and_wait({"sh", "-c", std::string(kProducer) + " | cat >/dev/null"});
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 200000000);
}
BENCHMARK(BM_CatDevNull200MB)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
