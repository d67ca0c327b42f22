// Managed Python runtime figures:
//  - preparing an intact, unchanged host directory (no process may start) next to a plain loop of
//    stat calls over the same eight paths the check looks at;
//  - the first runtime detection with seven probes that each take 300 ms, next to one such probe:
//    the probes run in parallel, so the ratio stays near 1 (sequential probing would be near 7).
// Run from the repository root (or set QV_SOURCE_DIR): the preparation uses the stub uv of the tests.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tools/python_runtime/host.hpp"
#include "tools/runtime_detection.hpp"

namespace pr = quorvane::tools::python_runtime;
namespace rd = quorvane::tools::runtime_detection;
namespace stdfs = std::filesystem;

namespace {

struct Scratch {
  stdfs::path root;
  Scratch() {
    std::string tmpl = (stdfs::temp_directory_path() / "qv-pyrt-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
  }
  ~Scratch() {
    std::error_code ec;
    stdfs::remove_all(root, ec);
  }
};

void script(const stdfs::path& p, const std::string& body) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p) << body;
  ::chmod(p.c_str(), 0755);
}

// The stub uv of the tests: $QV_SOURCE_DIR/tests/fixtures/stub_uv, or relative to the working directory
// (run from the repository root).
stdfs::path stub_uv() {
  const char* root = ::getenv("QV_SOURCE_DIR");
  return stdfs::absolute(stdfs::path(root ? root : ".") / "tests/fixtures/stub_uv");
}

std::size_t count_lines(const stdfs::path& p) {
  std::ifstream in(p);
  std::size_t n = 0;
  for (std::string l; std::getline(in, l);) ++n;
  return n;
}

void BM_PrepareIntactHost(benchmark::State& state) {
  Scratch s;
  stdfs::create_directories(s.root / "bin");
  stdfs::create_symlink(stub_uv(), s.root / "bin/uv");
  ::setenv("STUB_UV_LOG", (s.root / "uv.log").c_str(), 1);
  ::setenv("UV_CACHE_DIR", (s.root / "cache").c_str(), 1);
  rd::DetectedRuntimes d;
  d.python = rd::RuntimeInfo{"/usr/bin/python3", "3.11.2", false};
  d.uv = rd::RuntimeInfo{(s.root / "bin/uv").string(), "0.5.11", false};
  stdfs::path host = s.root / "scratch/s1";
  if (auto first = pr::ensure_python_environment(host, *d.python, d, std::nullopt, false); !first) {
    state.SkipWithError(first.error().c_str());
    return;
  }
  std::size_t runs_before = count_lines(s.root / "uv.log");
  for (auto _ : state) {
    auto ctx = pr::ensure_python_environment(host, *d.python, d, std::nullopt, false);
    benchmark::DoNotOptimize(ctx);
  }
  state.counters["uv_runs_in_loop"] = static_cast<double>(count_lines(s.root / "uv.log") - runs_before);
  ::unsetenv("STUB_UV_LOG");
}
BENCHMARK(BM_PrepareIntactHost)->Unit(benchmark::kMicrosecond);

void BM_StatLoopReference(benchmark::State& state) {
  Scratch s;
  stdfs::create_directories(s.root / "h/.venv/bin");
  const char* names[] = {
      "h/.git/info/exclude", "h/.quorvane/.gitignore", "h/pyproject.toml", "h/.python-version", "h/.venv",
      "h/.venv/bin/python",  "h/.venv/pyvenv.cfg",     "h/uv.lock"};
  std::string paths[8];
  for (int i = 0; i < 8; ++i) paths[i] = (s.root / names[i]).string();
  for (auto _ : state) {
    struct stat st {};
    int ok = 0;
    for (const auto& p : paths) ok += ::stat(p.c_str(), &st) == 0;
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_StatLoopReference)->Unit(benchmark::kMicrosecond);

// Seven runtimes that each answer after 300 ms.
struct SlowRuntimes {
  Scratch s;
  std::string old_path = ::getenv("PATH") ? ::getenv("PATH") : "";
  SlowRuntimes() {
    const std::string slow = "#!/bin/sh\n/bin/sleep 0.3\necho 'tool 1.2.3'\n";
    for (const char* n : {"path/node", "path/bun", "path/uv", "bin/uv", "bin/bun", "runtime/python/bin/python3"}) {
      script(s.root / n, slow);
    }
    script(s.root / "path/python3",
           "#!/bin/sh\n/bin/sleep 0.3\nprintf '{\"executable\": \"%s\", \"version\": \"3.11.2\"}\\n' \"$0\"\n");
    ::setenv("PATH", (s.root / "path").c_str(), 1);
  }
  ~SlowRuntimes() { ::setenv("PATH", old_path.c_str(), 1); }
};

void BM_DetectSevenSlowProbes(benchmark::State& state) {
  SlowRuntimes r;
  for (auto _ : state) {
    rd::testing::reset_detection_cache();
    auto d = rd::DetectedRuntimes::detect(r.s.root / "bin");
    benchmark::DoNotOptimize(d);
  }
  rd::testing::reset_detection_cache();
}
BENCHMARK(BM_DetectSevenSlowProbes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_OneSlowProbeReference(benchmark::State& state) {
  SlowRuntimes r;
  for (auto _ : state) benchmark::DoNotOptimize(rd::probe("node", {"--version"}));
}
BENCHMARK(BM_OneSlowProbeReference)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
