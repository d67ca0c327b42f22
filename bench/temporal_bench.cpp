// temporal.resolve latency: p50 and p99 of one request line answered through the dispatcher (parse,
// resolve, render), against a plain JSON round trip of the same line (parse it and write it back), timed
// interleaved in the same loop so both see the same machine state. Before the timing it prints the
// accuracy over the expression fixture (src/temporal/testdata/*.tsv) per class and per language.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_core/handler/dispatcher.hpp"
#include "cli_core/protocol.hpp"
#include "temporal/corpus_fixture.hpp"

namespace {

using quorvane::cli_core::parse_request;

const std::vector<std::string>& request_lines() {
  static const std::vector<std::string> lines = [] {
    const char* texts[] = {"tomorrow at 3 pm",
                           "next Monday",
                           "in 3 days",
                           "2 hours ago",
                           "May 20 at noon",
                           "from 3pm to 5pm",
                           "remind me next friday evening",
                           "what time tomorrow",
                           "明天下午三点",
                           "下周一上午十点",
                           "本月第二个星期三",
                           "下个月最后一个星期五",
                           "三天后",
                           "下週三晚上8點",
                           "周五到下周一",
                           "hello there"};
    std::vector<std::string> out;
    int id = 0;
    for (const char* t : texts) {
      nlohmann::json req = {
          {"id", std::to_string(++id)},
          {"method", "temporal.resolve"},
          {"params", {{"text", t}, {"reference_time", "2024-05-15T10:30:00"}, {"timezone", "Asia/Shanghai"}}}};
      out.push_back(req.dump());
    }
    return out;
  }();
  return lines;
}

double percentile(std::vector<double>& v, double p) {
  const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

void BM_ResolveVsJsonRoundTrip(benchmark::State& state) {
  const auto& lines = request_lines();
  // Zone database and rule tables are loaded on first use; keep that out of the figures.
  for (const auto& l : lines)
    benchmark::DoNotOptimize(quorvane::cli_core::handler::handle(*parse_request(l), nullptr, std::nullopt).to_line());
  std::vector<double> resolve_ns, json_ns;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& line = lines[i++ % lines.size()];
    auto t0 = std::chrono::steady_clock::now();
    auto parsed = nlohmann::json::parse(line);
    std::string echoed = parsed.dump();
    auto t1 = std::chrono::steady_clock::now();
    auto request = parse_request(line);
    std::string answer = quorvane::cli_core::handler::handle(std::move(*request), nullptr, std::nullopt).to_line();
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(echoed);
    benchmark::DoNotOptimize(answer);
    json_ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    resolve_ns.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
  }
  const double r50 = percentile(resolve_ns, 0.50), r99 = percentile(resolve_ns, 0.99);
  const double j50 = percentile(json_ns, 0.50), j99 = percentile(json_ns, 0.99);
  state.counters["resolve_p50_us"] = r50 / 1000;
  state.counters["resolve_p99_us"] = r99 / 1000;
  state.counters["json_p50_us"] = j50 / 1000;
  state.counters["json_p99_us"] = j99 / 1000;
  state.counters["p50_ratio"] = r50 / j50;
  state.counters["p99_ratio"] = r99 / j99;
}
BENCHMARK(BM_ResolveVsJsonRoundTrip)->Iterations(20000)->Unit(benchmark::kMicrosecond);

struct Tally {
  int right = 0;
  int total = 0;
};

void print_tally(const char* title, const std::map<std::string, Tally>& tallies) {
  std::printf("%s\n", title);
  for (const auto& [name, t] : tallies) {
    std::printf("  %-16s %5d / %5d  %6.1f%%\n", name.c_str(), t.right, t.total,
                t.total == 0 ? 0.0 : 100.0 * t.right / t.total);
  }
}

// Accuracy over the fixture: a row is right when the resolver answers exactly what the row expects.
void print_fixture_accuracy() {
  std::vector<std::string> errors;
  const auto rows = quorvane::temporal::fixture::load_default(errors);
  for (const auto& e : errors) std::printf("fixture: %s\n", e.c_str());
  std::map<std::string, Tally> per_class, per_language, overall;
  for (const auto& row : rows) {
    const bool right = quorvane::temporal::fixture::check(row).empty();
    for (auto* t : {&per_class[row.klass], &per_language[row.hint], &overall["all"]}) {
      t->right += right ? 1 : 0;
      ++t->total;
    }
  }
  print_tally("fixture accuracy per class:", per_class);
  print_tally("fixture accuracy per language:", per_language);
  print_tally("fixture accuracy overall:", overall);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  print_fixture_accuracy();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
