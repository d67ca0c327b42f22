// Snapshot + commit of a 10k-file, 200 MB workspace against `cp -r` of the same tree.
//
// The tree is generated in a temporary directory before the benchmarks run and removed afterwards.
// Figures: wall time per iteration, and the ratio of each backup benchmark to `cp -r`.
// Options: --files=N (10000) --file-kb=K (20), plus Google Benchmark's own flags.
#include <benchmark/benchmark.h>

#include "tools/backup/backup_manager.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using quorvane::tools::backup::BackupManager;

struct Tree {
  fs::path base;       // temporary directory holding everything
  fs::path workspace;  // the generated workspace
  std::vector<fs::path> files;
};
Tree g_tree;

void generate(std::size_t files, std::size_t file_kb) {
  std::string tmpl = (fs::temp_directory_path() / "qv-ckpt-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  g_tree.base = tmpl;
  g_tree.workspace = g_tree.base / "ws";
  std::mt19937_64 rng(42);
  std::string content(file_kb * 1024, '\0');
  static constexpr const char* kExt[] = {"py", "ts", "md", "json", "txt", "rs"};
  for (std::size_t i = 0; i < files; ++i) {
    const fs::path dir = g_tree.workspace / fmt::format("pkg{:03}", i / 100) / fmt::format("sub{}", (i / 10) % 10);
    fs::create_directories(dir);
    for (std::size_t k = 0; k < content.size(); k += 8) {
      const auto v = rng();
      std::memcpy(content.data() + k, &v, std::min<std::size_t>(8, content.size() - k));
    }
    const fs::path p = dir / fmt::format("file{}.{}", i, kExt[i % 6]);
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) std::abort();
    ::close(fd);
    g_tree.files.push_back(p);
  }
}

void run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) std::abort();
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

// Reference: a plain recursive copy of the workspace.
void BM_CpR(benchmark::State& state) {
  const fs::path dst = g_tree.base / "copy";
  for (auto _ : state) {
    run({"cp", "-r", g_tree.workspace.string(), dst.string()});
    state.PauseTiming();
    fs::remove_all(dst);
    state.ResumeTiming();
  }
}

std::shared_ptr<BackupManager> new_manager() {
  auto mgr = BackupManager::create_session(g_tree.workspace, g_tree.base / "checkpoints");
  if (!mgr) std::abort();
  return *mgr;
}

// A run that changes nothing: stamp and stage every file, then diff and drop the staged copies.
void BM_SnapshotCommit(benchmark::State& state) {
  auto mgr = new_manager();
  (void)mgr->begin_turn("bench");
  for (auto _ : state) {
    auto snapshot = mgr->snapshot_workspace(g_tree.workspace);
    if (!snapshot || !mgr->commit_snapshot(g_tree.workspace, std::move(*snapshot))) std::abort();
  }
}

// A run that rewrites 1% of the files: those copies are kept and recorded in the manifest.
void BM_SnapshotCommitOnePercentChanged(benchmark::State& state) {
  auto mgr = new_manager();
  int turn = 0;
  for (auto _ : state) {
    (void)mgr->begin_turn(fmt::format("t{}", turn++));
    auto snapshot = mgr->snapshot_workspace(g_tree.workspace);
    if (!snapshot) std::abort();
    state.PauseTiming();
    for (std::size_t i = 0; i < g_tree.files.size(); i += 100) {
      const int fd = ::open(g_tree.files[i].c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd < 0 || ::write(fd, "x", 1) != 1) std::abort();
      ::close(fd);
    }
    state.ResumeTiming();
    if (!mgr->commit_snapshot(g_tree.workspace, std::move(*snapshot))) std::abort();
  }
}

BENCHMARK(BM_CpR)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SnapshotCommit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SnapshotCommitOnePercentChanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Console output plus the wall time per iteration of each benchmark, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.iterations > 0) seconds_[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
    }
  }
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  std::size_t files = 10000, file_kb = 20;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.starts_with("--files=")) {
      files = std::stoul(a.substr(8));
    } else if (a.starts_with("--file-kb=")) {
      file_kb = std::stoul(a.substr(10));
    } else {
      rest.push_back(argv[i]);
    }
  }
  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());
  generate(files, file_kb);
  std::printf("workspace: %zu files, %zu MB in %s\n", files, files * file_kb / 1024, g_tree.workspace.c_str());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ref = reporter.seconds_.find("BM_CpR/iterations:3/real_time");
  if (ref != reporter.seconds_.end()) {
    for (const auto& [name, secs] : reporter.seconds_) {
      if (name != ref->first) std::printf("%s / cp -r = %.2f\n", name.c_str(), secs / ref->second);
    }
  }
  std::error_code ec;
  fs::remove_all(g_tree.base, ec);
  benchmark::Shutdown();
  return 0;
}
