// Lines per second through the output channel and its writer thread into a pipe, against a plain loop
// that writes each line to the pipe itself. The pipe is drained by a reader thread in both cases.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.hpp"
#include "base/fs.hpp"

namespace {

using namespace quorvane::base;

const std::string kLine =
    R"({"id":"req-42","event":"text_delta","data":{"delta":"The quick brown fox jumps over the lazy dog."}})";

struct Pipe {
  int fds[2]{-1, -1};
  std::atomic<std::size_t> bytes{0};
  std::thread reader;
  Pipe() {
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    reader = std::thread([this] {
      std::vector<char> buf(1 << 16);
      for (;;) {
        ssize_t n = ::read(fds[0], buf.data(), buf.size());
        if (n <= 0) break;
        bytes += static_cast<std::size_t>(n);
      }
    });
  }
  ~Pipe() {
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
  }
};

// Reference: one thread, one write per line.
void BM_PlainWriteLoop(benchmark::State& state) {
  Pipe pipe;
  const auto lines = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    for (std::size_t i = 0; i < lines; ++i) {
      std::string out = kLine;
      out += '\n';
      (void)fs::write_all(pipe.fds[1], out);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The output channel: `producers` threads queue lines, one writer thread writes them.
void BM_OutputChannel(benchmark::State& state) {
  Pipe pipe;
  const auto lines = static_cast<std::size_t>(state.range(0));
  const auto producers = static_cast<std::size_t>(state.range(1));
  for (auto _ : state) {
    auto [tx, rx] = make_channel<std::string>();
    LineWriter writer(std::move(rx), pipe.fds[1]);
    std::vector<std::thread> threads;
    for (std::size_t p = 0; p < producers; ++p) {
      threads.emplace_back([tx = tx, n = lines / producers] {
        for (std::size_t i = 0; i < n; ++i) tx.send(kLine);
      });
    }
    tx.reset();
    for (auto& t : threads) t.join();
    writer.join();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_PlainWriteLoop)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OutputChannel)->Args({100000, 1})->Args({100000, 16})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
