// Cancel-to-return latency of a stalled HTTP stream, against the latency of a body chunk that
// arrives on the same kind of connection (the reference: how fast the poll loop wakes for data).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <future>
#include <semaphore>
#include <thread>

#include "base/http.hpp"
#include "base/loopback_server_testutil.hpp"

namespace {

using quorvane::base::CancellationToken;
using quorvane::testutil::LoopbackServer;
using Clock = std::chrono::steady_clock;

constexpr const char* kHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
    "6\r\ndata:\n\r\n";

void BM_CancelStalledStream(benchmark::State& state) {
  LoopbackServer server([](int fd, const quorvane::testutil::ReceivedRequest&) {
    LoopbackServer::write_all(fd, kHead);
    LoopbackServer::wait_peer_closed(fd, 30'000);
  });
  for (auto _ : state) {
    CancellationToken token;
    quorvane::base::http::Request req;
    req.url = server.url("/stall");
    auto r = quorvane::base::http::send(req, token);
    if (!r) {
      state.SkipWithError("send failed");
      return;
    }
    (void)r->next_chunk();  // the first chunk
    std::atomic<Clock::time_point> cancelled_at{};
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // let the reader block in poll
      cancelled_at = Clock::now();
      token.cancel();
    });
    auto next = r->next_chunk();
    auto returned = Clock::now();
    canceller.join();
    if (next) {
      state.SkipWithError("stream did not end with cancellation");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(returned - cancelled_at.load()).count());
  }
}
BENCHMARK(BM_CancelStalledStream)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_ChunkArrivalReference(benchmark::State& state) {
  std::atomic<Clock::time_point> written_at{};
  std::binary_semaphore first_read{0};
  LoopbackServer server([&](int fd, const quorvane::testutil::ReceivedRequest&) {
    LoopbackServer::write_all(fd, kHead);
    first_read.acquire();  // the client has its first chunk and is about to wait for the next
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    written_at = Clock::now();
    LoopbackServer::write_all(fd, "6\r\ndata:\n\r\n0\r\n\r\n");
  });
  for (auto _ : state) {
    quorvane::base::http::Request req;
    req.url = server.url("/data");
    auto r = quorvane::base::http::send(req, CancellationToken());
    if (!r) {
      state.SkipWithError("send failed");
      return;
    }
    (void)r->next_chunk();
    first_read.release();
    auto next = r->next_chunk();
    auto returned = Clock::now();
    if (!next || !*next) {
      state.SkipWithError("no second chunk");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(returned - written_at.load()).count());
  }
}
BENCHMARK(BM_ChunkArrivalReference)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
