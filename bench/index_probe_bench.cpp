// A package-index probe round over four loopback indexes that each take 1 s to answer (the first
// project page of each index is held back 1 s): the concurrent refresh against the blocking one,
// with one index probed alone as the reference. Expected: concurrent ≈ one index, blocking ≈ four.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tools/python_runtime/fake_index_testutil.hpp"
#include "tools/python_runtime/index_probe.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane::tools::python_runtime;
using namespace std::chrono_literals;

const char* const kIds[] = {"tuna", "ustc", "aliyun", "pypi"};
const char* const kEnv[] = {"TUNA", "USTC", "ALIYUN", "PYPI"};

class Fixture {
 public:
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "qv-index-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    home_ = tmpl;
    ::setenv("HOME", home_.c_str(), 1);  // never the real home
    if (!index_.ok()) std::abort();
    nlohmann::json rules = nlohmann::json::array();
    for (int i = 0; i < 4; ++i) {
      std::string id = kIds[i];
      ::setenv((std::string(kPackageIndexUrlEnvPrefix) + kEnv[i]).c_str(), index_.url("/" + id + "/simple").c_str(), 1);
      rules.push_back({{"prefix", "/" + id + "/simple/pip/"}, {"head_delay", 1.0}});
    }
    index_.set_rules(rules);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  // A fresh home: the next refresh finds no state and probes.
  void forget() {
    std::error_code ec;
    fs::remove_all(home_ / ".quorvane", ec);
  }
  std::string url(const std::string& id) { return index_.url("/" + id + "/simple"); }

 private:
  fs::path home_;
  quorvane::testutil::FakePackageIndex index_;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_OneIndexReference(benchmark::State& state) {
  auto& f = fixture();
  auto client = build_probe_client(ProbeClientMode::Concurrent);
  PackageIndexCandidate c{"tuna", f.url("tuna"), "test", 0};
  for (auto _ : state) {
    auto outcome = probe_single_index_async(*client, c);
    if (outcome.failure_class) state.SkipWithError("probe failed");
  }
}

template <bool Concurrent>
void BM_Refresh(benchmark::State& state) {
  auto& f = fixture();
  auto candidates = default_public_index_candidates();
  for (auto _ : state) {
    state.PauseTiming();
    f.forget();
    state.ResumeTiming();
    auto s = Concurrent ? refresh_global_index_health_async(candidates) : refresh_global_index_health(candidates);
    for (const auto& r : s.sources) {
      if (r.last_probe_status != "success") state.SkipWithError("index not measured");
    }
  }
}

BENCHMARK(BM_OneIndexReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Refresh<true>)->Name("BM_RefreshConcurrent")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Refresh<false>)->Name("BM_RefreshBlocking")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
