#include "base/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "base/temp_dir_testutil.hpp"

namespace quorvane::base::process {
namespace {

using namespace std::chrono_literals;

std::expected<Result, Error> sh(const std::string& script, Options o = {}, CancellationToken token = {}) {
  o.argv = {"sh", "-c", script};
  return run(o, token);
}

// Polls `pred` until it holds or a deadline of a minute passes (killing and reaping are quick; the
// deadline only absorbs a loaded machine); returns whether it held.
template <class Pred>
bool eventually(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Gone or a zombie waiting for its new parent to reap it.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(Process, ExitCodeOutputsAndStdin) {
  struct Case {
    const char* name;
    std::string script;
    std::optional<std::string> stdin_data;
    int exit_code;
    std::string out, err;
  };
  const Case cases[] = {
      {"plain", "echo hi; echo err >&2; exit 3", std::nullopt, 3, "hi\n", "err\n"},
      {"stdin is /dev/null", "cat; echo done", std::nullopt, 0, "done\n", ""},
      {"stdin bytes", "cat", std::string("a\0b\nc", 5), 0, std::string("a\0b\nc", 5), ""},
      {"empty stdin bytes", "cat; echo x", std::string(), 0, "x\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options o;
    o.stdin_data = c.stdin_data;
    auto r = sh(c.script, o);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->exit_code, c.exit_code);
    EXPECT_EQ(r->out.data, c.out);
    EXPECT_EQ(r->err.data, c.err);
    EXPECT_FALSE(r->timed_out);
  }
}

TEST(Process, LargeStdinWhileChildWritesLargeOutput) {
  // 4 MB through cat: stdin must be written while stdout is drained, or both sides block.
  std::string input(4 << 20, 'x');
  for (std::size_t i = 0; i < input.size(); i += 97) input[i] = '\n';
  Options o;
  o.argv = {"cat"};
  o.stdin_data = input;
  o.stdout_cap = 8 << 20;
  auto r = run(o, {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out.data, input);
}

TEST(Process, CapsKeepDrainingAndMarkTruncation) {
  Options o;
  o.stdout_cap = 10;
  o.stderr_cap = 1 << 20;
  // 1 MB on stdout: far more than a pipe holds, so the child would block if reading stopped.
  auto r = sh("head -c 1048576 /dev/zero | tr '\\0' a; echo tail >&2", o);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out.data, std::string(10, 'a'));
  EXPECT_TRUE(r->out.truncated);
  EXPECT_EQ(r->out.total, 1048576u);
  EXPECT_EQ(r->err.data, "tail\n");
  EXPECT_FALSE(r->err.truncated);
}

TEST(Process, TimeoutKillsChildIgnoringTermAndItsGrandchild) {
  Options o;
  o.timeout = 1500ms;
  o.kill_grace = 200ms;
  // Both the shell and its background sleep ignore SIGTERM. The time-out must end the run after the shell
  // has started its grandchild; should a loaded machine not get the shell that far in time (no pid
  // printed), try again with twice the time.
  std::expected<Result, Error> r;
  for (;; o.timeout = *o.timeout * 2) {
    r = sh("trap '' TERM; sleep 1000 & echo $!; wait; wait", o);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->signal, SIGKILL);
    if (!r->out.data.empty() || o.timeout >= std::chrono::minutes(1)) break;
  }
  ASSERT_FALSE(r->out.data.empty());
  pid_t grandchild = std::stoi(r->out.data);
  ASSERT_GT(grandchild, 0);
  // The group got SIGKILL before run returned; give init a moment to reap the orphan.
  EXPECT_TRUE(eventually([&] { return process_gone(grandchild); }));
}

TEST(Process, TermIsEnoughForWellBehavedChild) {
  Options o;
  o.timeout = 100ms;
  o.kill_grace = 30s;
  auto r = sh("sleep 1000", o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->signal, SIGTERM);
}

TEST(Process, ReapInBackgroundAnswersAtTheStopAndStillKills) {
  // The child ignores SIGTERM: `run` returns at the time-out or the cancel while it lives on for the
  // grace period, then it is killed and reaped on the pool.
  quorvane::testutil::TempDir tmp("qvreap.");
  ASSERT_FALSE(tmp.path().empty());
  const std::string marker = tmp.str() + "/ignoring";
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "time-out");
    const std::size_t before = running_children();
    std::atomic<int> pid{0};
    Options o;
    o.reap_in_background = true;
    o.kill_grace = 5s;
    o.on_spawn = [&pid](int p) { pid = p; };
    // The stop must come once the shell ignores SIGTERM (it writes the marker then): the cancel waits
    // for the marker; a time-out that a loaded machine let run out before is tried with twice the time.
    std::expected<Result, Error> r;
    for (auto limit = std::chrono::milliseconds(300);; limit *= 2) {
      std::filesystem::remove(marker);
      if (!cancel) o.timeout = limit;
      CancellationToken token;
      std::jthread canceller([token, cancel, marker] {
        if (!cancel) return;
        eventually([&] { return std::filesystem::exists(marker); });
        token.cancel();
      });
      r = sh("trap '' TERM; : > " + marker + "; sleep 1000", o, token);
      ASSERT_TRUE(r) << r.error().message;
      if (std::filesystem::exists(marker) || limit >= std::chrono::minutes(1)) break;
      ASSERT_TRUE(eventually([&] { return running_children() == before; }));
    }
    EXPECT_EQ(r->timed_out, !cancel);
    EXPECT_EQ(r->cancelled, cancel);
    EXPECT_FALSE(r->exit_code);
    EXPECT_FALSE(r->signal);
    ASSERT_GT(pid.load(), 0);
    EXPECT_FALSE(process_gone(pid)) << "run waited for the kill";
    EXPECT_TRUE(eventually([&] { return running_children() == before; }));
    EXPECT_TRUE(process_gone(pid));
  }
}

TEST(Process, CancelDuringRunAndBefore) {
  CancellationToken token;
  quorvane::testutil::TempDir tmp("qvcancel.");
  ASSERT_FALSE(tmp.path().empty());
  const std::string tmpl = tmp.str();
  std::string marker = std::string(tmpl) + "/started";
  std::jthread canceller([token, marker] {
    // Cancel once the grandchild runs (bounded wait so a broken script cannot hang the test).
    eventually([&] { return std::filesystem::exists(marker); });
    token.cancel();
  });
  Options o;
  o.kill_grace = 200ms;
  auto r = sh("trap '' TERM; sleep 1000 & echo $!; : > " + marker + "; wait; wait", o, token);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->cancelled);
  EXPECT_FALSE(r->timed_out);
  ASSERT_FALSE(r->out.data.empty());
  pid_t grandchild = std::stoi(r->out.data);
  EXPECT_TRUE(eventually([&] { return process_gone(grandchild); }));

  auto before = sh("echo should-not-run", {}, token);
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->cancelled);
  EXPECT_EQ(before->out.data, "");
}

TEST(Process, OwnProcessGroupAndDefaultSigpipe) {
  auto r = sh("ps -o pgid= -p $$; echo $$");
  if (r && r->exit_code == 0 && !r->out.data.empty()) {
    auto nl = r->out.data.find('\n');
    EXPECT_EQ(std::stoi(r->out.data.substr(0, nl)), std::stoi(r->out.data.substr(nl + 1)));
  }
  // With this process ignoring SIGPIPE, the child must still die of it when its reader goes away.
  auto old = ::signal(SIGPIPE, SIG_IGN);
  auto p = sh("(yes; echo $? >&2) | head -c 1 >/dev/null");
  ::signal(SIGPIPE, old);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->err.data, "141\n");  // 128 + SIGPIPE
}

TEST(Process, PathLookupEnvAndCwd) {
  quorvane::testutil::TempDir tmp("qvproc.");
  ASSERT_FALSE(tmp.path().empty());
  const std::string tmpl = tmp.str();
  std::string dir = tmpl;
  std::string tool = dir + "/qv-hello";
  {
    std::ofstream f(tool);
    f << "#!/bin/sh\necho \"hello $GREETING from $(pwd)\"\n";
  }
  ::chmod(tool.c_str(), 0755);

  Options o;
  o.argv = {"qv-hello"};
  o.env = std::map<std::string, std::string>{{"PATH", "/nonexistent:" + dir + ":/usr/bin:/bin"}, {"GREETING", "hi"}};
  o.cwd = "/";
  auto r = run(o, {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out.data, "hello hi from /\n");

  // The parent's PATH does not know the tool.
  Options missing;
  missing.argv = {"qv-hello"};
  auto m = run(missing, {});
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind, ErrorKind::NotFound);

  Options bad_cwd;
  bad_cwd.argv = {"/bin/true"};
  bad_cwd.cwd = dir + "/missing";
  auto c = run(bad_cwd, {});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, ErrorKind::NotFound);
}

TEST(Process, NoInheritedDescriptors) {
  // The runner's own descriptors (pipes, pidfd, eventfd) are close-on-exec: the child sees 0, 1,
  // 2, whatever this test process itself inherited without close-on-exec from whoever started it,
  // and the directory that ls opens on the lowest free descriptor.
  std::set<int> want = {0, 1, 2};
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(e.path().filename().string());
    int flags = ::fcntl(fd, F_GETFD);
    if (fd > 2 && flags >= 0 && (flags & FD_CLOEXEC) == 0) want.insert(fd);
  }
  int ls_dir = 3;
  while (want.count(ls_dir)) ++ls_dir;
  want.insert(ls_dir);
  std::string text;
  for (int fd : want) text += std::to_string(fd) + " ";
  auto r = sh("ls /proc/self/fd | sort -n | tr '\\n' ' '");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.data, text);
}

// Whether any process is still in process group `group` (zombies waiting for a reaper count as gone).
bool group_alive(pid_t group) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string line;
    std::getline(in, line);
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    long long ppid = 0, pgrp = 0;
    fields >> state >> ppid >> pgrp;
    if (fields && pgrp == group && state != "Z" && state != "X") return true;
  }
  return false;
}

bool wait_group_gone(pid_t group) {
  return eventually([group] { return !group_alive(group); });
}

std::string wait_for_file(const std::string& path) {
  std::string text;
  eventually([&] {
    std::ifstream in(path);
    return static_cast<bool>(in >> text);
  });
  return text;
}

// A child that ends without reading its input is judged by its exit, whatever the scheduling; one
// that closes its input and goes on running refused the input. Repeated with every core busy.
TEST(Process, UnreadStdinIsJudgedByTheExit) {
  std::atomic<bool> stop{false};
  std::vector<std::jthread> load;
  for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
    load.emplace_back([&stop] {
      volatile unsigned long long x = 0;
      while (!stop.load(std::memory_order_relaxed)) x = x + 1;
    });
  }
  Options o;
  o.stop_on_stdin_error = true;
  o.timeout = 60s;
  o.kill_grace = 0ms;
  const std::string big(300000, 'x');
  for (int i = 0; i < 50; ++i) {
    // Small input (usually written before the exit) and large input (never written whole).
    o.stdin_data = i % 2 == 0 ? std::string("{}") : big;
    auto r = sh("echo done; exit 3", o);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->exit_code, std::optional<int>(3)) << "run " << i;
    ASSERT_FALSE(r->stdin_error) << "run " << i << ": " << *r->stdin_error;
    ASSERT_EQ(r->out.data, "done\n");
  }
  // Closing the input and sleeping on: refused at once, the group killed.
  o.stdin_data = big;
  auto r = sh("exec 0<&-; sleep 30", o);
  stop = true;
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(r->stdin_error);
  EXPECT_EQ(*r->stdin_error, "Broken pipe");
  EXPECT_TRUE(r->signal);
}

// Shut-down kills every registered child group and waits until each runner reaped its child.
TEST(Process, TerminateAllChildrenKillsAndReaps) {
  quorvane::testutil::TempDir tmp("qvterm.");
  ASSERT_FALSE(tmp.path().empty());
  const std::string tmpl = tmp.str();
  const std::string pid_file = std::string(tmpl) + "/pid";
  std::optional<std::expected<Result, Error>> result;
  // The shell may write its pid before its runner has registered it: the shut-down is only due once both
  // happened (a child registered after the shut-down is the watchdog's).
  std::promise<void> registered;
  std::jthread runner([&] {
    Options o;
    o.timeout = 120s;
    o.on_spawn = [&registered](int) { registered.set_value(); };
    result = sh("sleep 100 & echo $$ > " + pid_file + "; wait", o);
  });
  ASSERT_EQ(registered.get_future().wait_for(1min), std::future_status::ready);
  const std::string pid = wait_for_file(pid_file);
  ASSERT_FALSE(pid.empty());
  EXPECT_GE(running_children(), 1u);
  EXPECT_TRUE(terminate_all_children(10s));
  EXPECT_EQ(running_children(), 0u);
  runner.join();
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->signal, std::optional<int>(SIGKILL));
  EXPECT_TRUE(wait_group_gone(std::stoi(pid)));
}

// A runner killed with SIGKILL leaves no child behind: the watchdog kills the groups it was told of.
TEST(Process, WatchdogKillsChildrenOfAKilledProcess) {
  quorvane::testutil::TempDir tmp("qvwatch.");
  ASSERT_FALSE(tmp.path().empty());
  const std::string tmpl = tmp.str();
  const std::string pid_file = std::string(tmpl) + "/pid";
  const std::string registered_file = std::string(tmpl) + "/registered";
  pid_t runner = ::fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    Options o;
    o.timeout = 120s;
    o.argv = {"sh", "-c", "sleep 100 & echo $$ > " + pid_file + "; wait"};
    // Called once the watchdog was told of the group: only from then on does a kill leave nothing behind.
    o.on_spawn = [&registered_file](int) { std::ofstream(registered_file) << "yes"; };
    (void)run(o, CancellationToken{});
    ::_exit(0);
  }
  ASSERT_EQ(wait_for_file(registered_file), "yes");
  const std::string pid = wait_for_file(pid_file);
  ASSERT_FALSE(pid.empty());
  ::kill(runner, SIGKILL);
  int status = 0;
  ::waitpid(runner, &status, 0);
  EXPECT_TRUE(wait_group_gone(std::stoi(pid))) << "group " << pid << " survived its runner";
}

}  // namespace
}  // namespace quorvane::base::process

namespace quorvane::base::process {
namespace {

TEST(Process, OutputCallbackAndInactivityTimeout) {
  // Output every 200 ms for 2.4 s keeps a 2 s inactivity time-out from firing (a loaded machine may
  // stretch a gap by well over a second); every piece reaches the callback in order, and the spawn
  // callback names the child.
  Options o;
  o.timeout = 2s;
  o.timeout_counts_from_output = true;
  o.stdout_cap = 0;
  std::string seen_out, seen_err;
  std::optional<int> spawned;
  o.on_output = [&](bool is_stderr, std::string_view data) { (is_stderr ? seen_err : seen_out).append(data); };
  o.on_spawn = [&](int pid) { spawned = pid; };
  auto r = sh("for i in a b c d e f g h i j k l; do echo $i; sleep 0.2; done; echo e >&2", o);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(seen_out, "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\n");
  EXPECT_EQ(seen_err, "e\n");
  EXPECT_EQ(r->out.data, "");  // cap 0: only counted
  EXPECT_EQ(r->out.total, 24u);
  EXPECT_TRUE(spawned.has_value());

  // Silence past the time-out still ends the run.
  o.on_output = nullptr;
  auto quiet = sh("echo start; sleep 30", o);
  ASSERT_TRUE(quiet);
  EXPECT_TRUE(quiet->timed_out);

  // A program that cannot be found carries the system error number.
  Options missing;
  missing.argv = {"no-such-program-qv"};
  auto err = run(missing, CancellationToken{});
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().os_error, ENOENT);
}

// The exit of `pid` is waiting to be collected (it has ended and nobody reaped it yet).
bool awaits_reaping(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

TEST(ProcessSteps, SpawnPumpAndReapEachDoTheirPart) {
  const std::size_t before = running_children();
  Options o;
  o.argv = {"sh", "-c", "cat; echo err >&2; exit 5"};
  o.stdin_data = "fed";
  int reported_pid = -1;
  o.on_spawn = [&reported_pid](int pid) { reported_pid = pid; };
  auto child = spawn(o);
  ASSERT_TRUE(child) << child.error().message;
  // Started in its own group, registered, with this process's ends of its three pipes.
  EXPECT_EQ(reported_pid, child->pid);
  EXPECT_EQ(::getpgid(child->pid), child->pid);
  EXPECT_EQ(running_children(), before + 1);
  EXPECT_TRUE(child->out && child->err && child->in);

  Result result = pump(*child, o, CancellationToken{});
  // The outputs are read and stdin was fed, but the exit is not collected yet.
  EXPECT_EQ(result.out.data, "fed");
  EXPECT_EQ(result.err.data, "err\n");
  EXPECT_FALSE(child->in);
  EXPECT_FALSE(result.exit_code);
  EXPECT_TRUE(awaits_reaping(child->pid));
  EXPECT_EQ(running_children(), before + 1);

  reap(*child, o, result);
  EXPECT_EQ(result.exit_code, 5);
  EXPECT_FALSE(result.signal);
  EXPECT_EQ(running_children(), before);
  int status = 0;
  EXPECT_EQ(::waitpid(child->pid, &status, WNOHANG), -1);  // already collected
}

TEST(ProcessSteps, PumpEndsACancelledChildAndReapReportsTheSignal) {
  Options o;
  o.argv = {"sleep", "1000"};
  auto child = spawn(o);
  ASSERT_TRUE(child) << child.error().message;
  CancellationToken token;
  token.cancel();
  Result result = pump(*child, o, token);
  EXPECT_TRUE(result.cancelled);
  EXPECT_FALSE(result.timed_out);
  EXPECT_TRUE(awaits_reaping(child->pid));
  reap(*child, o, result);
  EXPECT_EQ(result.signal, SIGTERM);
  EXPECT_FALSE(result.exit_code);
}

TEST(ProcessSteps, SpawnFailuresStartNothing) {
  const std::size_t before = running_children();
  Options missing;
  missing.argv = {"quorvane-no-such-program"};
  auto not_found = spawn(missing);
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error().kind, ErrorKind::NotFound);
  Options empty;
  auto no_program = spawn(empty);
  ASSERT_FALSE(no_program);
  EXPECT_EQ(no_program.error().kind, ErrorKind::InvalidArgument);
  EXPECT_EQ(running_children(), before);

  // What the child would receive altered: an argument, an environment pair or a directory cut at a
  // NUL, or a name that would become another variable.
  using namespace std::string_literals;
  quorvane::testutil::TempDir tmp("qvnul.");
  const std::string marker = tmp.str() + "/ran";
  struct Case {
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;
    std::optional<std::filesystem::path> cwd;
    std::string message;
  };
  const std::vector<std::string> touch = {"/usr/bin/touch", marker};
  const std::vector<Case> cases = {
      {{"/usr/bin/touch", marker + "\0x"s}, {}, {}, "argument 1 contains a NUL character"},
      {touch, {{"A=B", "x"}}, {}, "environment variable name is empty or contains '=' or NUL"},
      {touch, {{"", "x"}}, {}, "environment variable name is empty or contains '=' or NUL"},
      {touch, {{"A\0B"s, "x"}}, {}, "environment variable name is empty or contains '=' or NUL"},
      {touch, {{"A", "x\0y"s}}, {}, "environment variable A has a value containing a NUL character"},
      {touch, {}, tmp.str() + "\0/x"s, "working directory contains a NUL character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Options o;
    o.argv = c.argv;
    if (!c.env.empty()) o.env = c.env;
    o.cwd = c.cwd;
    auto refused = run(o, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::InvalidArgument);
    EXPECT_EQ(refused.error().message, c.message);
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
  EXPECT_EQ(running_children(), before);
}

}  // namespace
}  // namespace quorvane::base::process
