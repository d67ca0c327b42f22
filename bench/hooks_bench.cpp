// Hook discovery over a 1,000-handler user hooks file (paid by every agent run), against a bare
// read + parse of the same text; and one `true` hook run (payload, events, parsing) against a bare
// spawn of `sh -c true` through the same process runner.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "base/process.hpp"
#include "cli_core/hooks/discovery.hpp"
#include "cli_core/hooks/runner.hpp"

namespace {

namespace fs = std::filesystem;
namespace hk = quorvane::cli_core::hooks;

// Owns a temporary directory holding one hooks file of 100 matcher groups with 10 command handlers
// each, 1,000 handlers in total. The matchers run from Tool0 to Tool99, so each group has its own.
struct Fixture {
  fs::path dir;
  std::string config;
  std::string hooks_file;
  Fixture() {
    // mkdtemp overwrites the trailing XXXXXX in place, so the template has to be a writable array,
    // not a pointer to a literal.
    char tmpl[] = "/tmp/qv_hooks_bench_XXXXXX";
    dir = ::mkdtemp(tmpl);
    // Only the path is made here; the constructor writes hooks.json beside it but no config.toml.
    // Discovery is later given this path, not hooks_file.
    config = (dir / "config.toml").string();
    hooks_file = (dir / "hooks.json").string();
    nlohmann::json groups = nlohmann::json::array();
    for (int g = 0; g < 100; ++g) {
      nlohmann::json handlers = nlohmann::json::array();
      for (int h = 0; h < 10; ++h) {
        handlers.push_back(
            {{"type", "command"},
             {"command", "./scripts/check-" + std::to_string(g) + "-" + std::to_string(h) + ".sh --strict"},
             {"timeout", 30},
             {"statusMessage", "Checking tool call"}});
      }
      groups.push_back({{"matcher", "Tool" + std::to_string(g)}, {"hooks", handlers}});
    }
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before a benchmark reads it.
    std::ofstream(hooks_file) << nlohmann::json{{"hooks", {{"PreToolUse", groups}}}}.dump(2);
  }
  ~Fixture() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  // Built on the first call and shared by both discovery benchmarks, which fetch it before their
  // timed loops; the directory is removed at program exit.
  static Fixture f;
  return f;
}

void BM_DiscoverEntries1000(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto entries = hk::discover_hook_entries(f.config, std::nullopt);
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_DiscoverEntries1000)->Unit(benchmark::kMicrosecond);

void BM_ReadAndParseReference(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // Opened anew in each iteration, so file access is timed along with the parse.
    std::ifstream in(f.hooks_file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
}
BENCHMARK(BM_ReadAndParseReference)->Unit(benchmark::kMicrosecond);

void BM_TrueHookRun(benchmark::State& state) {
  hk::HookDiscoveryEntry e;
  e.key = "k";
  e.handler_type = hk::HookHandlerType::Command;
  e.trust_status = hk::HookTrustStatus::Trusted;
  e.requires_trust = true;
  e.handler.command = "true";
  std::vector<hk::HookDiscoveryEntry> entries{e};
  nlohmann::json payload = {
      {"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}, {"tool_input", {{"command", "ls"}}}};
  std::size_t events = 0;
  hk::HookNotifier notifier = [&](hk::HookRuntimeEvent) { ++events; };
  for (auto _ : state) {
    auto o = hk::run_hooks_for_event(entries, hk::HookEventName::PreToolUse, "Bash", std::nullopt, payload, notifier);
    benchmark::DoNotOptimize(o);
  }
  benchmark::DoNotOptimize(events);
}
// Most of the work is waiting for a child process, which this thread's CPU time would not show,
// hence wall time.
BENCHMARK(BM_TrueHookRun)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BareSpawnReference(benchmark::State& state) {
  quorvane::base::process::Options opts;
  opts.argv = {"sh", "-c", "true"};
  // The same three fields as the payload in BM_TrueHookRun, in the sorted key order nlohmann::json
  // uses.
  opts.stdin_data = std::string(R"({"hook_event_name":"PreToolUse","tool_input":{"command":"ls"},"tool_name":"Bash"})");
  opts.timeout = std::chrono::seconds(10);
  quorvane::base::CancellationToken never;
  for (auto _ : state) {
    auto r = quorvane::base::process::run(opts, never);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_BareSpawnReference)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
