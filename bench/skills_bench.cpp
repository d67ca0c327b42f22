// Skill discovery over 1,000 skills: time per call and bytes read per skill, against a reference loop
// that reads every SKILL.md whole (what a reader without the prefix limit would do).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "cli_core/handler/skills.hpp"
#include "skills/loader.hpp"

namespace {

namespace fs = std::filesystem;
using quorvane::skills::types::SkillDiscoveryOptions;

constexpr int kSkills = 1000;
constexpr std::size_t kBodyBytes = 16 * 1024;  // a typical skill body with examples

// Bytes this process has read through read(2) and friends so far.
std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

class Fixture {
 public:
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "qv-skills-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root_ = tmpl;
    std::string body;
    while (body.size() < kBodyBytes) body += "Step: run the tool on the input and check the output carefully.\n";
    for (int i = 0; i < kSkills; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "skill-%04d", i);
      fs::create_directories(root_ / name);
      std::ofstream f(root_ / name / "SKILL.md", std::ios::binary);
      f << "---\nname: " << name << "\ndescription: Does task number " << i
        << " with care and reports the result.\n---\n\n# " << name << "\n\n"
        << body;
    }
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

const Fixture& fixture() {
  static Fixture f;
  return f;
}

SkillDiscoveryOptions options() {
  SkillDiscoveryOptions o;
  o.user_dir = fixture().root();
  return o;
}

void report(benchmark::State& state, std::uint64_t bytes) {
  double per_call = static_cast<double>(state.iterations()) * kSkills;
  state.counters["bytes_read_per_skill"] = static_cast<double>(bytes) / per_call;
  state.counters["skills_per_s"] = benchmark::Counter(per_call, benchmark::Counter::kIsRate);
}

void BM_DiscoverSummaries(benchmark::State& state) {
  auto opts = options();
  std::uint64_t before = bytes_read_so_far();
  for (auto _ : state) {
    auto skills = quorvane::skills::loader::discover_skill_summaries(opts);
    if (skills.size() != kSkills) state.SkipWithError("wrong skill count");
    benchmark::DoNotOptimize(skills);
  }
  report(state, bytes_read_so_far() - before);
}
BENCHMARK(BM_DiscoverSummaries)->Unit(benchmark::kMillisecond);

// The whole request: discovery plus the JSON result and its text.
void BM_SkillsDiscoverRequest(benchmark::State& state) {
  nlohmann::json params = {{"user_dir", fixture().root().string()}};
  std::uint64_t before = bytes_read_so_far();
  for (auto _ : state) {
    auto result = quorvane::cli_core::handler::skills::handle("skills.discover", params);
    std::string line = result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    benchmark::DoNotOptimize(line);
  }
  report(state, bytes_read_so_far() - before);
}
BENCHMARK(BM_SkillsDiscoverRequest)->Unit(benchmark::kMillisecond);

// Reference: list the root and read every SKILL.md whole, with no parsing at all.
void BM_ReferenceReadWholeFiles(benchmark::State& state) {
  std::uint64_t before = bytes_read_so_far();
  for (auto _ : state) {
    auto entries = quorvane::skills::loader::read_sorted_entries(fixture().root());
    std::size_t total = 0;
    for (const auto& e : *entries) {
      auto text = quorvane::skills::loader::read_skill_file_utf8(fixture().root() / e.file_name / "SKILL.md");
      total += text ? text->size() : 0;
    }
    benchmark::DoNotOptimize(total);
  }
  report(state, bytes_read_so_far() - before);
}
BENCHMARK(BM_ReferenceReadWholeFiles)->Unit(benchmark::kMillisecond);

// Look-up of the last skill in byte order: the worst case, every file read whole and parsed.
void BM_GetLastSkill(benchmark::State& state) {
  auto opts = options();
  std::uint64_t before = bytes_read_so_far();
  for (auto _ : state) {
    auto skill = quorvane::skills::loader::get_skill(opts, "skill-0999");
    if (!skill) state.SkipWithError("not found");
    benchmark::DoNotOptimize(skill);
  }
  report(state, bytes_read_so_far() - before);
}
BENCHMARK(BM_GetLastSkill)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
