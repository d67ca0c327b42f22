// Parse time of the configuration file's TOML reader on 1 MB and 10 MB documents, against python's
// tomllib on the same files in the same run (tomllib's times are measured inside one python process
// and reported as manual time, so process start-up is not counted).
//
//   cmake --preset bench && cmake --build --preset bench --target toml_bench && ./build/bench/bench/toml_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/toml/reader.hpp"
#include "config/toml_config.hpp"

namespace {

namespace fs = std::filesystem;
using quorvane::config::parse_app_config;
namespace toml = quorvane::config::toml;

// A configuration-shaped document of about `bytes` bytes: providers with models, channel settings
// with nested tables, arrays, strings of every kind, numbers and dates, and hook states.
std::string make_document(std::size_t bytes) {
  // The text is built from counters alone, so a given size yields the same document each time.
  // These keys must precede the first table header, since TOML would otherwise assign them to that
  // table.
  std::string out =
      "language = \"zh-CN\"\nsystem_prompt = \"\"\"\nYou are helpful.\nBe \"brief\".\"\"\"\n"
      "skills_root = '/home/user/skills'\n\n";
  std::size_t i = 0;
  // Providers fill the first half and channel accounts the rest. The size is tested only before
  // each block, so the result may overshoot by part of a block.
  while (out.size() < bytes / 2) {
    out += "[[providers]]\nid = \"provider-" + std::to_string(i) + "\"\ntype = \"openai-compatible\"\n";
    out += "api_key = 'sk-" + std::to_string(i * 7919) + "abcdefghijklmnop'\n";
    out += "base_url = \"https://api.example.com/v1/\\u00e9\"\n\n";
    for (int m = 0; m < 3; ++m) {
      // An [[providers.models]] entry attaches to the latest [[providers]] element, so the models
      // have to follow their own provider.
      out += "[[providers.models]]\nname = \"model-" + std::to_string(m) + "\"\n";
      out += "display_name = \"模型 " + std::to_string(m) + "\"\nenabled = " + (m == 1 ? "false" : "true") + "\n";
      out += "context_window = 128_000\nmax_output_tokens = 0x2000\n";
      out += "capabilities = [\n    \"text\",\n    \"vision\",\n    \"tool_use\",\n]\n\n";
    }
    ++i;
  }
  // These tables stay outside the loops because TOML rejects a table defined twice.
  out += "[defaults]\nprovider = \"provider-0\"\nmodel = \"model-0\"\n\n";
  out += "[compaction]\nenabled = true\nreserve_tokens = 16384\nkeep_recent_tokens = 20000\n\n";
  out += "[channels.weixin]\ntoken = \"t\"\n\n";
  std::size_t j = 0;
  while (out.size() < bytes) {
    // n takes the old j and the lines below use the incremented one: account-0 gets uin 2000000014
    // and score 1.25e-3. The counter keeps each account header unique.
    const std::string n = std::to_string(j++);
    out += "[channels.weixin.account-" + n + "]\n";
    out += "uin = " + std::to_string(1000000007ull * (j + 1)) + "\nscore = " + std::to_string(j) + ".25e-3\n";
    out += "since = 1979-05-27T07:32:00.123456+08:00\nnotes = '''\nline one\nline \"two\"\n'''\n";
    out += "tags = [\"a\", \"b\", { k = " + n + ", v = [1, 2.5, true] }]\n";
    out += "limits = { per_minute = 60, burst = 10, window = \"1m\" }\n\n";
  }
  return out;
}

// State shared by the benchmarks, with each map keyed by the requested size, not the text's actual
// length.
struct Fixture {
  fs::path dir;
  std::map<std::size_t, std::string> texts;
  std::map<std::size_t, fs::path> files;
  std::map<std::size_t, std::vector<double>> tomllib_seconds;
};

Fixture& fixture() {
  static Fixture f = [] {
    Fixture x;
    std::string pattern = (fs::temp_directory_path() / "qv-toml-bench-XXXXXX").string();
    // mkdtemp rewrites the X's in place, so it needs the mutable buffer of `pattern`.
    x.dir = ::mkdtemp(pattern.data());
    return x;
  }();
  return f;
}

// The first call for a size builds the text and writes the file that python reads; later calls
// return the cached text. The reference stays valid when other sizes are added, because std::map
// doesn't move its elements.
const std::string& document(std::size_t bytes) {
  Fixture& f = fixture();
  auto it = f.texts.find(bytes);
  if (it != f.texts.end()) return it->second;
  std::string text = make_document(bytes);
  const fs::path file = f.dir / ("doc-" + std::to_string(bytes) + ".toml");
  // The temporary stream is closed at the end of this statement, so the file is flushed before
  // python opens it.
  std::ofstream(file, std::ios::binary) << text;
  f.files[bytes] = file;
  // One untimed parse first, so that the first benchmark does not pay for growing the heap.
  benchmark::DoNotOptimize(toml::parse(text));
  return f.texts.emplace(bytes, std::move(text)).first->second;
}

// Runs tomllib.loads `runs` times on the file inside one python process; the seconds of each run.
std::vector<double> tomllib_times(std::size_t bytes, int runs) {
  Fixture& f = fixture();
  // Cached by size alone, so `runs` counts only on the first call for a size.
  auto it = f.tomllib_seconds.find(bytes);
  if (it != f.tomllib_seconds.end()) return it->second;
  // Called for its side effect: it fills f.files[bytes], which the command below uses.
  document(bytes);
  // The file is read once before the timed loop, so the printed seconds cover only tomllib.loads,
  // one line per run.
  const std::string cmd =
      "/usr/bin/python3 -c \"import sys,time,tomllib\n"
      "t=open(sys.argv[1],encoding='utf-8').read()\n"
      "for _ in range(int(sys.argv[2])):\n"
      "  s=time.perf_counter(); tomllib.loads(t); print(time.perf_counter()-s)\" '" +
      f.files[bytes].string() + "' " + std::to_string(runs);
  std::vector<double> seconds;
  // If python or tomllib is missing, the list stays short or empty; BM_Tomllib checks its length.
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    double s = 0;
    while (std::fscanf(p, "%lf", &s) == 1) seconds.push_back(s);
    ::pclose(p);
  }
  f.tomllib_seconds[bytes] = seconds;
  return seconds;
}

void BM_TomlReader(benchmark::State& state) {
  // Fetched before the timing loop, so building the document and the warm-up parse are not
  // measured.
  const std::string& text = document(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto doc = toml::parse(text);
    if (!doc) state.SkipWithError(doc.error().message().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Uses the same text and iteration count as BM_TomlReader, so their rows can be compared directly.
void BM_ParseAppConfig(benchmark::State& state) {
  const std::string& text = document(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto config = parse_app_config(text);
    if (!config) state.SkipWithError(config.error().display().c_str());
    benchmark::DoNotOptimize(config);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Tomllib(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const std::string& text = document(bytes);
  // max_iterations is the 5 set at registration, so python makes one run per iteration.
  const std::vector<double> seconds = tomllib_times(bytes, static_cast<int>(state.max_iterations));
  // Guards the indexing below against too few times. After SkipWithError the empty loop runs no
  // iterations.
  if (seconds.size() < state.max_iterations) {
    state.SkipWithError("python3 with tomllib is not available");
    for (auto _ : state) {
    }
    return;
  }
  std::size_t i = 0;
  // Each iteration replays one of python's times instead of doing work, which is why the
  // registration needs UseManualTime.
  for (auto _ : state) state.SetIterationTime(seconds[i++]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// 1,048,576 bytes, so the larger document is 10,485,760.
constexpr std::int64_t kMB = 1 << 20;

BENCHMARK(BM_TomlReader)->Arg(kMB)->Arg(10 * kMB)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ParseAppConfig)->Arg(kMB)->Arg(10 * kMB)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Tomllib)->Arg(kMB)->Arg(10 * kMB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Cleanup waits until the benchmarks have finished with the files. The error_code overload keeps
  // a failed removal from throwing.
  std::error_code ec;
  fs::remove_all(fixture().dir, ec);
  return 0;
}
