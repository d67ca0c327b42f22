#pragma once
// Starts tests/e2e/fake_package_index.py as a child process on a free loopback port (optionally
// over HTTPS with a fresh test CA) and talks to its control API. The server ends when this object
// closes its stdin; it is also sent SIGTERM and reaped (SIGKILL after 5 s).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/http.hpp"
#include "base/json_strict.hpp"

extern char** environ;

namespace quorvane::testutil {

class FakePackageIndex {
 public:
  // `tls_dir`: where the test CA and the server certificate are written; empty for plain HTTP.
  explicit FakePackageIndex(const std::filesystem::path& tls_dir = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string script = std::string(QV_SOURCE_DIR) + "/tests/e2e/fake_package_index.py";
    std::string dir = tls_dir.string();
    std::vector<const char*> argv = {"/usr/bin/python3", script.c_str(), "--port", "0", "--exit-on-stdin-eof"};
    if (!dir.empty()) {
      argv.push_back("--tls");
      argv.push_back(dir.c_str());
    }
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &fa, nullptr, const_cast<char**>(argv.data()), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_fd_ = in[1];
    stdout_fd_ = out[0];
    std::string line;
    char c;
    while (::read(stdout_fd_, &c, 1) == 1 && c != '\n') line.push_back(c);
    std::istringstream fields(line);
    fields >> port_ >> ca_file_;
    scheme_ = dir.empty() ? "http" : "https";
  }
  ~FakePackageIndex() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    if (pid_ > 0) {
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
  FakePackageIndex(const FakePackageIndex&) = delete;
  FakePackageIndex& operator=(const FakePackageIndex&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // The test CA's PEM file (HTTPS only).
  const std::string& ca_file() const { return ca_file_; }
  std::string url(const std::string& path = "") const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Replaces the rules (see the script's docstring). With HTTPS, control calls need SSL_CERT_FILE set to ca_file().
  void set_rules(const nlohmann::json& rules) { control("POST", "/__rules", rules.dump()); }
  void reset() { control("POST", "/__reset", ""); }
  // Every request recorded so far: [{method, path, headers: [[name, value]...], time}].
  nlohmann::json requests() {
    auto body = control("GET", "/__requests", "");
    auto v = base::json::parse(body);
    return v ? *v : nlohmann::json::array();
  }

 private:
  std::string control(const std::string& method, const std::string& path, std::string body) {
    base::http::Request r;
    r.method = method;
    r.url = url(path);
    r.body = std::move(body);
    auto res = base::http::fetch(r, {});
    return res ? res->body : std::string();
  }

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int port_ = 0;
  std::string ca_file_;
  std::string scheme_ = "http";
};

}  // namespace quorvane::testutil
