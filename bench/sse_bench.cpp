// Server-sent-event payload throughput from a loopback server, against a raw read of the same
// stream (the reference), and the whole OpenAI-style provider path (parse + fold) on top.

#include <benchmark/benchmark.h>

#include <string>

#include "ai/provider.hpp"
#include "ai/sse_payloads.hpp"
#include "base/http.hpp"
#include "base/loopback_server_testutil.hpp"

namespace {

using quorvane::base::CancellationToken;
using quorvane::testutil::LoopbackServer;

// Sets both the number of events in the body and the item counts reported below, so the two stay
// in step.
constexpr int kEvents = 50'000;

// A typical chat-completion chunk stream: ~170 bytes per event, then "[DONE]".
const std::string& body() {
  static const std::string b = [] {
    std::string s;
    for (int i = 0; i < kEvents; ++i) {
      s +=
          R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":0,"model":"m","choices":[{"index":0,"delta":{"content":"token )";
      s += std::to_string(i);
      // In a raw string the escape stays as six characters, so a JSON parser has to decode it in
      // each event.
      s += R"( \u00e9"},"finish_reason":null}]})";
      // The blank line ends the event.
      s += "\n\n";
    }
    // This end marker is not counted in kEvents.
    s += "data: [DONE]\n\n";
    return s;
  }();
  return b;
}

LoopbackServer& server() {
  // The request is ignored: any path gets the same body, so all three benchmarks read identical
  // bytes.
  static LoopbackServer s([](int fd, const quorvane::testutil::ReceivedRequest&) {
    const std::string& b = body();
    // The stated length lets the client find the end of the body without waiting for the
    // connection to close.
    LoopbackServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " +
                                      std::to_string(b.size()) + "\r\n\r\n");
    LoopbackServer::write_all(fd, b);
  });
  return s;
}

quorvane::base::http::Response open(const std::string& path) {
  quorvane::base::http::Request req;
  req.method = "POST";
  req.url = server().url(path);
  // value() throws if the request failed, so no benchmark goes on without a response.
  return std::move(quorvane::base::http::send(req, CancellationToken()).value());
}

void BM_RawRead(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = open("/v1/chat/completions");
    while (auto c = r.next_chunk()) {
      // The outer result carries a read error, the inner one is empty at the end of the stream.
      if (!*c) break;
      bytes += (*c)->size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEvents);
}
// Real time is used because waiting on the socket does not show up as CPU time.
BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SsePayloads(benchmark::State& state) {
  std::size_t payloads = 0;
  for (auto _ : state) {
    auto r = open("/v1/chat/completions");
    // The callback feeds chunks to the payload reader and holds r by reference, so r must outlive
    // stream; being declared first, it does.
    auto stream = quorvane::ai::sse::payloads_from_events(
        [&]() -> std::expected<std::optional<std::string>, quorvane::ai::sse::PayloadError> {
          auto c = r.next_chunk();
          if (!c) return std::unexpected(quorvane::ai::sse::PayloadError{c.error().message});
          // An empty optional passes through unchanged and tells the reader that the input has
          // ended.
          return std::move(*c);
        });
    while (auto p = stream.next()) {
      if (!*p) break;
      ++payloads;
      benchmark::DoNotOptimize((*p)->data.data());
    }
  }
  // Three passes must give exactly 150,000 payloads. A lost event, or the end marker returned as a
  // payload, fails the run.
  if (payloads != static_cast<std::size_t>(state.iterations()) * kEvents) state.SkipWithError("payload count");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body().size()));
  state.SetItemsProcessed(static_cast<int64_t>(payloads));
}
BENCHMARK(BM_SsePayloads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenAIProviderStream(benchmark::State& state) {
  quorvane::ai::provider::ProviderConfig cfg;
  cfg.api_key = "k";
  cfg.base_url = server().url("");
  cfg.provider_type = quorvane::ai::provider::ProviderType::OpenAI;
  // The provider is created once, outside the timing; each pass sends a new request through it.
  auto provider = quorvane::ai::provider::create_provider(cfg);
  for (auto _ : state) {
    // Rebuilt on each pass because complete() is handed the options by move.
    quorvane::ai::StreamOptions o;
    o.model = "m";
    auto m = provider->complete(std::move(o));
    if (!m) state.SkipWithError("stream failed");
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body().size()));
  // Counts the events sent, as this loop sees just the finished result and not the single
  // payloads.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEvents);
}
BENCHMARK(BM_OpenAIProviderStream)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
