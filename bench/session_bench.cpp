// Session store benchmarks: loading a large session against `cat` of its file, one prompt-history step on
// a 100 MB session, and the session list of 1,000 sessions cold and warm.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "session/prompt_history.hpp"
#include "session/store.hpp"

namespace qs = quorvane::session;

namespace {

// Owns a fresh temporary directory. The stores below keep their sessions in separate
// subdirectories of root ("load", "history", "many"), so one benchmark's files never show up in
// another's listing.
struct Fixture {
  std::filesystem::path root;
  Fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-session-bench-XXXXXX").string();
    // mkdtemp replaces the six X's in place, which is why the path is held in a writable string
    // and not passed as a constant.
    root = ::mkdtemp(pattern.data());
  }
  ~Fixture() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

// The directory is made on first use. That happens while a store is being built, so the directory
// finishes construction first and is removed after that store is destroyed at exit.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// A stored line as the store writes it; assistant content is a list of text blocks.
std::string record_line(std::size_t i, const std::string& role, const std::string& text) {
  // The inner braces form one object with the keys type and text, and array() wraps it, so
  // assistant content is a list even with a single block.
  nlohmann::json content =
      role == "user" ? nlohmann::json(text) : nlohmann::json::array({{{"type", "text"}, {"text", text}}});
  nlohmann::json message{{"content", content}, {"role", role}};
  if (role == "assistant") message["stop_reason"] = "end_turn";
  // Adding i to a twelve-digit base keeps the last group of the id twelve digits wide: record 7
  // ends in 100000000007. dump() without an indent stays on one line, so the final newline is the
  // sole record separator.
  return nlohmann::json{{"record_id", "00000000-0000-4000-8000-" + std::to_string(100000000000 + i)},
                        {"ts", "2026-03-01T08:05:09.042Z"},
                        {"message", message}}
             .dump() +
         "\n";
}

// A session of `count` records (user and assistant turns of ~150 bytes of text).
const qs::SessionStore& big_session_store(std::size_t count) {
  // The file is written once, by the first call, and count has no effect on later calls. Callers
  // must therefore agree on it; here they all pass 100000.
  static const qs::SessionStore store = [&] {
    auto s = qs::SessionStore::create(fixture().root / "load", fixture().root / "images");
    // The stream below does not create missing directories, so this has to come before it is
    // opened.
    std::filesystem::create_directories(s.sessions_dir());
    std::ofstream out(s.file_path("big"), std::ios::binary);
    const std::string text(150, 'w');
    for (std::size_t i = 0; i < count; ++i) out << record_line(i, i % 2 ? "assistant" : "user", text);
    return s;
  }();
  return store;
}

// The file is written before the loop starts, so the time covers loading alone.
void BM_LoadStoredRecords100k(benchmark::State& state) {
  const auto& store = big_session_store(100000);
  for (auto _ : state) {
    auto records = store.load_stored_records("big");
    // A short or failed load would look fast, so the record count is checked on each pass.
    if (!records || records->size() != 100000) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(records);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(store.file_path("big"))));
}
BENCHMARK(BM_LoadStoredRecords100k)->Unit(benchmark::kMillisecond);

// Reads the same file as the benchmark above through load(), so the two times can be compared
// directly.
void BM_LoadMessages100k(benchmark::State& state) {
  const auto& store = big_session_store(100000);
  for (auto _ : state) {
    auto messages = store.load("big");
    if (!messages || messages->size() != 100000) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(messages);
  }
}
BENCHMARK(BM_LoadMessages100k)->Unit(benchmark::kMillisecond);

// The reference: the same file through `cat` into /dev/null (a process start plus one sequential read).
void BM_CatReference100k(benchmark::State& state) {
  const auto& store = big_session_store(100000);
  // The quotes keep a path with spaces together as one shell word.
  const std::string command = "cat '" + store.file_path("big").string() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("cat failed");
  }
}
// cat runs in a child process, whose work is not in this process's CPU time; the wall time is the
// figure to compare.
BENCHMARK(BM_CatReference100k)->Unit(benchmark::kMillisecond);

// A 100 MB session whose last user prompt is the file's last line.
const qs::SessionStore& huge_session_store() {
  static const qs::SessionStore store = [] {
    auto s = qs::SessionStore::create(fixture().root / "history", fixture().root / "images");
    std::filesystem::create_directories(s.sessions_dir());
    std::ofstream out(s.file_path("huge"), std::ios::binary);
    const std::string text(1000, 'a');
    std::size_t written = 0;
    // The size is tested before each line is added, so the assistant part passes 104,857,600 bytes
    // by less than one line.
    for (std::size_t i = 0; written < 100u * 1024 * 1024; ++i) {
      const std::string line = record_line(i, "assistant", text);
      out << line;
      written += line.size();
    }
    // This is the one user record in the file; all the lines before it belong to the assistant.
    out << record_line(0, "user", "the prompt");
    return s;
  }();
  return store;
}

void BM_PromptHistoryOlderStep100MB(benchmark::State& state) {
  const auto& store = huge_session_store();
  for (auto _ : state) {
    auto entry = store.prompt_history_step(qs::PromptHistoryDirection::Older, std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt);
    // The tests run from the outside in: the call succeeded, it found an entry, the entry is the
    // expected prompt. Each one guards the dereference in the next.
    if (!entry || !*entry || (*entry)->value != "the prompt") state.SkipWithError("step failed");
  }
  // Blocks the reverse reader needs for that step.
  const int fd = ::open(store.file_path("huge").c_str(), O_RDONLY | O_CLOEXEC);
  // This pass runs once, after the timed loop, so the counter describes a single read and is not a
  // sum over the iterations.
  auto reader = qs::ReverseLineReader::create(quorvane::base::Fd(fd), UINT64_MAX);
  (void)reader->next_line();
  (void)reader->next_line();
  state.counters["blocks_read"] = static_cast<double>(reader->blocks_read());
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(store.file_path("huge"))) / 1048576.0;
}
BENCHMARK(BM_PromptHistoryOlderStep100MB)->Unit(benchmark::kMicrosecond);

// The reference for the step: reading the same 100 MB file whole.
void BM_ReadWhole100MBReference(benchmark::State& state) {
  const auto& store = huge_session_store();
  for (auto _ : state) {
    // The file is opened anew on each pass, so the time includes the open and the growth of the
    // string.
    std::ifstream in(store.file_path("huge"), std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    benchmark::DoNotOptimize(all);
  }
}
BENCHMARK(BM_ReadWhole100MBReference)->Unit(benchmark::kMillisecond);

// 1,000 sessions and a listing scan that reads each one's first line and counts its lines.
const qs::SessionStore& many_sessions_store() {
  static const qs::SessionStore store = [] {
    auto s = qs::SessionStore::create(fixture().root / "many", fixture().root / "images");
    std::filesystem::create_directories(s.sessions_dir());
    // Writes 20 lines to each of 1,000 files, 20,000 in all. Each stream closes at the end of its
    // pass, so one file is open at a time.
    for (int i = 0; i < 1000; ++i) {
      std::ofstream out(s.file_path("session-" + std::to_string(i)), std::ios::binary);
      for (int j = 0; j < 20; ++j)
        out << record_line(static_cast<std::size_t>(j), j % 2 ? "assistant" : "user", "hello");
    }
    return s;
  }();
  return store;
}

// Results come in directory order, which is unspecified. A first line that cannot be decoded
// leaves the timestamp empty but keeps the session in the list.
std::expected<std::vector<qs::SessionMeta>, qs::SessionError> scan_metas(const qs::SessionStore& store) {
  std::vector<qs::SessionMeta> out;
  for (const auto& entry : std::filesystem::directory_iterator(store.sessions_dir())) {
    if (entry.path().extension() != ".jsonl") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string line;
    std::string first;
    std::uint64_t count = 0;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      // The comparison sees the count before the increment, so just the first non-empty line is
      // copied; a file of 20 records ends with count at 20.
      if (count++ == 0) first = line;
    }
    auto header = qs::store::decode_record_header(first);
    out.push_back(qs::SessionMeta{entry.path().stem().string(), header ? header->ts : "", "", count});
  }
  return out;
}

void BM_SessionList1000Cold(benchmark::State& state) {
  const auto& store = many_sessions_store();
  for (auto _ : state) {
    // Invalidating inside the loop keeps a pass from reusing the list of the one before; the cost
    // of the call is part of the time.
    store.invalidate_cache();
    auto list = store.cached_session_list([&] { return scan_metas(store); });
    if (!list || list->size() != 1000) state.SkipWithError("list failed");
  }
}
BENCHMARK(BM_SessionList1000Cold)->Unit(benchmark::kMillisecond);

void BM_SessionList1000Warm(benchmark::State& state) {
  const auto& store = many_sessions_store();
  // Invalidated once, before the loop: a scan needed by the first pass is averaged over all the
  // iterations.
  store.invalidate_cache();
  for (auto _ : state) {
    auto list = store.cached_session_list([&] { return scan_metas(store); });
    if (!list || list->size() != 1000) state.SkipWithError("list failed");
  }
}
BENCHMARK(BM_SessionList1000Warm)->Unit(benchmark::kMicrosecond);

}  // namespace

// The stores are built on demand, so a run filtered to some benchmarks writes just the files those
// need.
BENCHMARK_MAIN();
