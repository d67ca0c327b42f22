#pragma once
// Runs one of the python fake servers of tests/e2e as a child process for a unit test: the script is
// started with `--port 0 --exit-on-stdin-eof` (plus any extra arguments), and the first line it prints
// (its port, and whatever it announces after it) is read back. The server ends when this object closes
// its stdin; it is also sent SIGTERM and reaped, and killed if it has not stopped after 5 s, so a test
// never hangs here.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace quorvane::testutil {

class ScriptServer {
 public:
  // `script`: a path below tests/e2e of the source tree.
  explicit ScriptServer(const std::string& script, const std::vector<std::string>& extra_args = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string path = std::string(QV_SOURCE_DIR) + "/tests/e2e/" + script;
    std::vector<const char*> argv = {"/usr/bin/python3", path.c_str(), "--port", "0", "--exit-on-stdin-eof"};
    for (const auto& a : extra_args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &fa, nullptr, const_cast<char**>(argv.data()), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_fd_ = in[1];
    stdout_fd_ = out[0];
    char c;
    while (::read(stdout_fd_, &c, 1) == 1 && c != '\n') first_line_.push_back(c);
  }
  ~ScriptServer() {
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
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  // What the server printed first (empty when it could not be started).
  const std::string& first_line() const { return first_line_; }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::string first_line_;
};

}  // namespace quorvane::testutil
