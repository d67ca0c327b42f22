#pragma once
// Starts tests/e2e/fake_model_server.py as a child process on a free loopback port and talks to its
// control API. The server ends when this object closes its stdin (--exit-on-stdin-eof), and is
// also sent SIGTERM and reaped.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <nlohmann/json.hpp>

#include "base/http.hpp"
#include "base/json_strict.hpp"

extern char** environ;

namespace quorvane::testutil {

class FakeModelServer {
 public:
  FakeModelServer() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string script = std::string(QV_SOURCE_DIR) + "/tests/e2e/fake_model_server.py";
    const char* argv[] = {"/usr/bin/python3", script.c_str(), "--port", "0", "--exit-on-stdin-eof", nullptr};
    if (::posix_spawn(&pid_, argv[0], &fa, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_fd_ = in[1];
    stdout_fd_ = out[0];
    std::string line;
    char c;
    while (::read(stdout_fd_, &c, 1) == 1 && c != '\n') line.push_back(c);
    port_ = line.empty() ? 0 : std::stoi(line);
  }
  ~FakeModelServer() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    if (pid_ > 0) {
      // Ask it to stop; a server stuck in its shut-down is killed after 5 s so a test never hangs here.
      ::kill(pid_, SIGTERM);
      int st;
      bool reaped = false;
      for (int i = 0; i < 500 && !reaped; ++i) {
        reaped = ::waitpid(pid_, &st, WNOHANG) == pid_;
        if (!reaped) ::usleep(10'000);
      }
      if (!reaped) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &st, 0);
      }
    }
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
  }
  FakeModelServer(const FakeModelServer&) = delete;
  FakeModelServer& operator=(const FakeModelServer&) = delete;

  bool ok() const { return port_ > 0; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Appends one answer (or an array of answers) to the queue.
  void push(const nlohmann::json& answer) {
    base::http::Request r;
    r.method = "POST";
    r.url = base_url() + "/__script";
    r.body = answer.dump();
    (void)base::http::fetch(r, {});
  }
  void reset() {
    base::http::Request r;
    r.method = "POST";
    r.url = base_url() + "/__reset";
    (void)base::http::fetch(r, {});
  }
  // The request record; waits (bounded) until at least `n` requests arrived.
  nlohmann::json requests(int n = 0) {
    base::http::Request r;
    r.url = base_url() + "/__requests?wait=" + std::to_string(n) + "&timeout=20";
    auto res = base::http::fetch(r, {});
    if (!res) return nlohmann::json::array();
    auto v = base::json::parse(res->body);
    return v ? *v : nlohmann::json::array();
  }
  // Waits (bounded) until request `index` is finished, then returns the record.
  nlohmann::json wait_finished(std::size_t index) {
    for (int i = 0; i < 400; ++i) {
      auto all = requests(static_cast<int>(index) + 1);
      if (all.size() > index && all[index].value("finished", false)) return all[index];
      ::usleep(50'000);
    }
    return requests()[index];
  }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int port_ = 0;
};

// The first value of a recorded request's header (names compared without regard to case).
inline std::optional<std::string> recorded_header(const nlohmann::json& rec, std::string_view name) {
  for (const auto& h : rec["headers"]) {
    std::string n = h[0].get<std::string>();
    for (auto& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (n == name) return h[1].get<std::string>();
  }
  return std::nullopt;
}

}  // namespace quorvane::testutil
