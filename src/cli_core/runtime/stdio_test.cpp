#include "cli_core/runtime/stdio.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::cli_core::runtime {
namespace {

using namespace std::chrono_literals;
using base::CancellationToken;

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One session over pipes, run on its own thread.
class Session {
 public:
  explicit Session(StdioSession options) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    in_write_ = in[1];
    out_read_ = out[0];
    options.in_fd = in[0];
    options.out_fd = out[1];
    thread_ = std::thread([options = std::move(options), this]() mutable {
      int in_fd = options.in_fd, out_fd = options.out_fd;
      run_stdio_session(std::move(options));
      ::close(in_fd);
      ::close(out_fd);
      done_ = true;
    });
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(out_read_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        output_.append(buf, static_cast<std::size_t>(n));
        cv_.notify_all();
      }
    });
  }
  ~Session() {
    end_input();
    if (thread_.joinable()) thread_.join();
    if (reader_.joinable()) reader_.join();
    ::close(out_read_);
  }

  void send(const std::string& line) {
    std::string data = line + "\n";
    ASSERT_EQ(::write(in_write_, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }
  void end_input() {
    if (in_write_ >= 0) ::close(in_write_);
    in_write_ = -1;
  }
  // Ends the input and waits for the session to return; the output so far.
  std::vector<std::string> finish() {
    end_input();
    thread_.join();
    reader_.join();
    return split_lines(output_);
  }
  bool done() const { return done_; }
  // Waits until `count` whole lines have been written.
  void wait_lines(std::size_t count) {
    wait_output([&](const std::string& out) {
      return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) >= count;
    });
  }
  // Waits until the output written so far satisfies `pred`.
  template <class Pred>
  void wait_output(Pred pred) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return pred(static_cast<const std::string&>(output_)); });
  }

 private:
  int in_write_ = -1;
  int out_read_ = -1;
  std::thread thread_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string output_;
  std::atomic<bool> done_{false};
};

// Answers "wait" after its token (or the gate, when it has no token) fires; everything else at once.
struct WaitingHandler {
  CancellationToken gate;
  std::shared_ptr<std::atomic<int>> started = std::make_shared<std::atomic<int>>(0);

  PlainHandler plain() const {
    return [gate = gate, started = started](Request request, std::shared_ptr<handler::SecurityContext>,
                                            std::optional<CancellationToken> token, handler::RuntimeProfile) {
      if (request.method == "tool.execute" || request.method == "wait") {
        ++*started;
        if (token) {
          auto reg = gate.on_cancel([t = *token] { t.cancel(); });
          token->wait_for(std::chrono::minutes(5));
          if (token->is_cancelled() && !gate.is_cancelled()) {
            return Response::err(request.id, kErrorFailed, "request cancelled");
          }
        } else {
          gate.wait_for(std::chrono::minutes(5));
        }
        return Response::ok(request.id, "finished");
      }
      return Response::ok(request.id, "at once");
    };
  }
};

TEST(StdioSession, CancelFindsARunningCancellableRequest) {
  WaitingHandler handler;
  StdioSession options;
  options.plain = handler.plain();
  Session session(std::move(options));
  session.send(R"({"id":"x","method":"tool.execute"})");
  session.send(R"({"id":"a1","method":"agent.cancel","params":{"target_id":"x"}})");
  session.send(R"({"id":"c1","method":"request.cancel","params":{"target_id":"x"}})");
  auto lines = session.finish();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"id":"a1","error":{"code":-2,"message":"no active agent with id: x"}})");
  // The cancelled request may answer before the loop queues "cancelled".
  std::vector<std::string> rest(lines.begin() + 1, lines.end());
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::string>{R"({"id":"c1","result":"cancelled"})",
                                            R"({"id":"x","error":{"code":-3,"message":"request cancelled"}})"}));
}

TEST(StdioSession, RequestCancelAlsoFindsStreamingRequests) {
  StdioSession options;
  CancellationToken gate;
  // The run goes on after its cancellation until the gate opens, so the second cancel finds it too.
  options.streaming = [gate](Request request, base::LineSender out, CancellationToken token, handler::ToolRpcBroker,
                             handler::RuntimeProfile) {
    out.send(R"({"id":")" + *request.id + R"(","event":"agent_start","data":{}})");
    token.wait_for(std::chrono::minutes(5));
    gate.wait_for(std::chrono::minutes(5));
    out.send(R"({"id":")" + *request.id + R"(","event":"done","data":{"cancelled":)" +
             (token.is_cancelled() ? "true" : "false") + "}}");
  };
  Session session(std::move(options));
  session.send(R"({"id":"run","method":"agent.chat"})");
  session.send(R"({"id":"c","method":"request.cancel","params":{"target_id":"run"}})");
  session.send(R"({"id":"c2","method":"agent.cancel","params":{"target_id":"run"}})");
  session.wait_lines(3);
  gate.cancel();
  auto lines = session.finish();
  // The task's lines keep their order; both cancels found the entry while the run was going.
  std::vector<std::string> run_lines, others;
  for (auto& l : lines) (l.find(R"("id":"run")") != std::string::npos ? run_lines : others).push_back(l);
  ASSERT_EQ(run_lines.size(), 2u);
  EXPECT_EQ(run_lines[0], R"({"id":"run","event":"agent_start","data":{}})");
  EXPECT_EQ(run_lines[1], R"({"id":"run","event":"done","data":{"cancelled":true}})");
  EXPECT_EQ(others,
            (std::vector<std::string>{R"({"id":"c","result":"cancelled"})", R"({"id":"c2","result":"cancelled"})"}));
}

TEST(StdioSession, ShutDownWaitsForRunningRequestsThatFinish) {
  WaitingHandler handler;
  StdioSession options;
  options.plain = handler.plain();
  options.drain_timeout = std::chrono::minutes(5);
  Session session(std::move(options));
  session.send(R"({"id":"w","method":"wait"})");
  while (handler.started->load() < 1) std::this_thread::yield();
  session.end_input();
  std::thread releaser([gate = handler.gate] { gate.cancel(); });
  auto lines = session.finish();
  releaser.join();
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"id":"w","result":"finished"})"}));
}

TEST(StdioSession, ShutDownAbortsLeftoversAfterTheDrainTimeKeepingQueuedLines) {
  WaitingHandler handler;
  StdioSession options;
  options.plain = handler.plain();
  options.drain_timeout = 50ms;
  CancellationToken stop;      // opened by the test once the session has returned
  CancellationToken finished;  // fired by the run when it has sent its last line
  auto sent = std::make_shared<std::atomic<int>>(0);
  options.streaming = [stop, finished, sent](Request request, base::LineSender out, CancellationToken,
                                             handler::ToolRpcBroker, handler::RuntimeProfile) {
    out.send(R"({"id":")" + *request.id + R"(","event":"agent_start","data":{}})");
    // Ignores its token: keeps sending through the abort and once more after the session has returned;
    // whatever it sends after the abort must be dropped.
    bool last = false;
    while (!last) {
      last = stop.wait_for(1ms);
      ++*sent;
      out.send(R"({"id":")" + *request.id + R"(","event":"late","data":{}})");
    }
    finished.cancel();
  };
  Session session(std::move(options));
  session.send(R"({"id":"stuck","method":"wait"})");
  for (int i = 0; i < 100; ++i) session.send(R"({"id":"p)" + std::to_string(i) + R"(","method":"ping"})");
  session.send(R"({"id":"agent","method":"agent.chat"})");
  while (handler.started->load() < 1) std::this_thread::yield();
  // Every ping has answered and the run has started before the input ends: the drain time then runs
  // out on "stuck" and the still-sending run alone, however slow the machine is.
  session.wait_output([](const std::string& out) {
    std::size_t pings = 0;
    for (auto at = out.find(R"("result":"at once")"); at != std::string::npos;
         at = out.find(R"("result":"at once")", at + 1)) {
      ++pings;
    }
    return pings == 100 && out.find(R"("event":"agent_start")") != std::string::npos;
  });
  auto lines = session.finish();  // returns although "stuck" never finishes and the run goes on
  stop.cancel();
  handler.gate.cancel();
  ASSERT_TRUE(finished.wait_for(std::chrono::minutes(5)));

  std::size_t pings = 0, late = 0;
  bool agent_start = false;
  for (const auto& line : lines) {
    auto obj = nlohmann::json::parse(line);  // every line whole
    if (obj["id"] == "stuck") ADD_FAILURE() << "aborted request answered: " << line;
    if (obj.contains("result") && obj["result"] == "at once") ++pings;
    if (obj.value("event", "") == "agent_start") agent_start = true;
    if (obj.value("event", "") == "late") ++late;
  }
  EXPECT_EQ(pings, 100u);
  EXPECT_TRUE(agent_start);
  // The run was cut off: what it queued before the abort stays, nothing after (its last line was sent
  // after the session had returned).
  EXPECT_LT(late, static_cast<std::size_t>(sent->load()));
}

TEST(StdioSession, LongLinesAcrossTheReadBufferAndCrLf) {
  StdioSession options;
  Session session(std::move(options));
  std::string long_id(50000, 'i');
  session.send(R"({"id":")" + long_id + R"(","method":"ping","params":{"pad":")" + std::string(30000, 'p') + "\"}}\r");
  session.send("\r");
  auto lines = session.finish();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], R"({"id":")" + long_id + R"(","result":"pong"})");
}

TEST(MethodClasses, StreamingAndCancellable) {
  EXPECT_TRUE(is_streaming_method("agent."));
  EXPECT_TRUE(is_streaming_method("agent.chat"));
  EXPECT_FALSE(is_streaming_method("agent"));
  for (auto m :
       {"ocr.check", "ocr.install", "ocr.recognize", "tool.execute", "images.save", "images.delete-conversation",
        "session.append", "session.append-all", "session.delete", "session.delete-intent", "session.edit-message",
        "session.delete-message", "session.save-compaction"}) {
    EXPECT_TRUE(is_cancellable_method(m)) << m;
  }
  for (auto m : {"ocr.status", "tool.list", "images.resolve-ref", "session.list", "ping", "agent.chat"}) {
    EXPECT_FALSE(is_cancellable_method(m)) << m;
  }
}

}  // namespace
}  // namespace quorvane::cli_core::runtime
