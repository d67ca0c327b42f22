// Runs of real child processes: output, time-outs, cancellation, snapshots, environments, targets
// and the backup around a run.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "tools/backup/backup_manager.hpp"
#include "tools/run_process/exec.hpp"
#include "tools/run_process/target.hpp"
#include "tools/run_process/tool.hpp"
#include "tools/tool_testutil.hpp"

namespace quorvane::tools::run_process {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::text_of;

// Terminal mode takes the whole command line as a single argument, which the shell then parses.
ProcessRequest terminal(const std::string& command, const std::filesystem::path& cwd, double timeout = 30) {
  ProcessRequest r;
  r.mode = ProcessMode::Terminal;
  r.args = {command};
  r.cwd = cwd;
  r.timeout_secs = timeout;
  return r;
}

// Waits (with a generous deadline) until `pred` holds. A run first detects the machine's runtimes, and
// on a loaded machine a slow interpreter probe alone may take its whole 15 s limit, twice.
template <class Pred>
bool eventually(Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return pred();
}

// Signal 0 only probes whether the process exists. A zombie still passes that probe, so its state
// is read from /proc as well. If the stat file can't be read the answer is false, and a polling
// caller simply asks again.
bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The command name stands in parentheses and may itself contain ")", so the last one is searched
  // for. In "12 (a) b) Z 1" the state letter is two characters after it.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(RunProcessExec, PlainRunsAndEnvironment) {
  TempDir dir;
  EXPECT_EQ(text_of(execute_run_process(terminal("echo hi", dir.path()))), "hi\n");
  ProcessRequest env_run = terminal("echo $A-$HOME_SEEN; cat", dir.path());
  // A is given twice to show that the later entry wins.
  env_run.env = {{"A", "1"}, {"A", "2"}, {"HOME_SEEN", "x"}};
  // cat reads end of file at once from the closed standard input.
  EXPECT_EQ(text_of(execute_run_process(env_run)), "2-x\n");

  ProcessRequest direct;
  direct.program = "/bin/sh";
  // Standard output "a" and standard error "b\n" are joined without a separator, giving "ab\n"; a
  // further line break then sets off the exit-code line.
  direct.args = {"-c", "printf a; printf 'b\\n' >&2; exit 3"};
  direct.cwd = dir.path();
  auto r = execute_run_process(direct);
  EXPECT_EQ(text_of(r), "ab\n\n[Exit code: 3]");
  EXPECT_TRUE(r.is_error);

  // A program that can't be started gives the system's error text, not an exit code.
  direct.program = "definitely-not-a-program-qv";
  direct.args = {};
  EXPECT_EQ(text_of(execute_run_process(direct)), "Error: No such file or directory (os error 2)");

  // $$ is the shell itself, so the run ends by a signal and has no exit code to report.
  auto killed = execute_run_process(terminal("echo before; kill -9 $$", dir.path()));
  EXPECT_EQ(text_of(killed), "before\n\n[Process killed by signal]");

  // A background process that keeps the output pipes open does not hold the result back.
  EXPECT_EQ(text_of(execute_run_process(terminal("sleep 3 & echo started", dir.path()))), "started\n");
}

TEST(RunProcessExec, InactivityTimeOut) {
  TempDir dir;
  auto slept = execute_run_process(terminal("sleep 5", dir.path(), 0.3));
  EXPECT_EQ(text_of(slept), "Command timed out after 0.3s");
  EXPECT_TRUE(slept.is_error);
  // A steady printer runs longer than its time-out without being stopped (gaps far inside the limit,
  // which a loaded machine may stretch).
  auto steady =
      execute_run_process(terminal("for i in a b c d e f g h i j; do echo $i; sleep 0.3; done", dir.path(), 2));
  // Ten pauses of 0.3 s come to about 3 s, more than the limit of 2 s, so the complete output
  // shows that only silence counts against the limit.
  EXPECT_EQ(text_of(steady), "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n");
}

// Cancelling must stop not only the shell but also the background process it started. The test
// learns that process's id from a file and later checks that it is gone.
TEST(RunProcessExec, CancellationEndsTheWholeGroup) {
  TempDir dir;
  base::CancellationToken token;
  std::mutex m;
  std::vector<std::string> snapshots;
  UpdateCallback on_update = [&](ToolResult r) {
    std::lock_guard lock(m);
    snapshots.push_back(text_of(r));
    EXPECT_FALSE(r.is_error);
  };
  // $! is the id of the background sleep, and "wait" keeps the shell alive. The limit of 600 s is
  // longer than the sleep, so a time-out can't be what ends the run.
  ProcessRequest r = terminal("sleep 300 & echo $! > grandchild; echo started; wait", dir.path(), 600);
  r.cancel = token;
  r.on_update = &on_update;
  std::thread canceller([&] {
    // The shell creates the file before writing to it, so its mere existence is not enough. If the
    // id never appears, the wait gives up and cancels anyway, which keeps the test from hanging on
    // the run.
    eventually([&] { return std::filesystem::exists(dir / "grandchild") && !dir.read("grandchild").empty(); });
    token.cancel();
  });
  auto result = execute_run_process(r);
  // Joined before the first ASSERT: an early return with a joinable thread would call
  // std::terminate.
  canceller.join();
  EXPECT_EQ(text_of(result), "Command cancelled");
  EXPECT_TRUE(result.is_error);
  pid_t grandchild = static_cast<pid_t>(std::stol(dir.read("grandchild")));
  // The process may take a moment to disappear after the run has returned, hence the polling.
  EXPECT_TRUE(eventually([&] { return process_gone(grandchild); }));
  std::lock_guard lock(m);
  // The final snapshot is sent even for a cancelled run, so there is at least one.
  ASSERT_FALSE(snapshots.empty());
  for (const auto& s : snapshots) EXPECT_EQ(s.find("[Exit code"), std::string::npos);
}

TEST(RunProcessExec, SnapshotsWhileOutputFlows) {
  TempDir dir;
  std::vector<std::string> snapshots;
  UpdateCallback on_update = [&](ToolResult r) { snapshots.push_back(text_of(r)); };
  // The pauses of 0.15 s exceed the 100 ms spacing of snapshots, so later lines can each trigger
  // one. The check asks for only two, which leaves room for uneven timing.
  ProcessRequest r = terminal("for i in 1 2 3 4 5; do echo $i; sleep 0.15; done; exit 2", dir.path());
  r.on_update = &on_update;
  auto result = execute_run_process(r);
  EXPECT_EQ(text_of(result), "1\n2\n3\n4\n5\n\n[Exit code: 2]");
  ASSERT_GE(snapshots.size(), 2u);
  EXPECT_EQ(snapshots.back(), "1\n2\n3\n4\n5\n");  // the last one, without the exit-code line
}

TEST(RunProcessTarget, TerminalShellAndEnvironment) {
  // The given path comes first with its case kept, then its bare file name, then the other shells.
  EXPECT_EQ(
      shell_candidates(std::string("/usr/bin/Bash")),
      (std::vector<std::string>{"/usr/bin/Bash", "Bash", "nu", "fish", "xonsh", "pwsh", "elvish", "ion", "zsh", "sh"}));
  TempDir dir;
  auto target = resolve_process_target(ProcessMode::Terminal, std::nullopt, {"echo hi"}, dir.path(), std::nullopt,
                                       std::nullopt, {{"TERM", "xterm"}});
  ASSERT_TRUE(target) << target.error();
  ASSERT_EQ(target->args.size(), 2u);
  EXPECT_EQ(target->args[0], "-c");
  // The caller's TERM=xterm comes before TERM=dumb, and as later entries win in a run, the child
  // sees "dumb".
  const EnvPairs tail(target->env.end() - 5, target->env.end());
  EXPECT_EQ(tail,
            (EnvPairs{{"TERM", "xterm"}, {"CI", "1"}, {"NONINTERACTIVE", "1"}, {"NO_COLOR", "1"}, {"TERM", "dumb"}}));
  // A Python package command is refused in terminal mode with a fixed text, even though the shell
  // could run it.
  EXPECT_EQ(resolve_process_target(ProcessMode::Terminal, std::nullopt, {"uv pip install requests"}, dir.path(),
                                   std::nullopt, std::nullopt, {})
                .error(),
            kTerminalPythonText);
}

TEST(RunProcessTarget, DirectPythonUsesTheWorkingDirectoryVenv) {
  TempDir dir;
  // An empty file is enough here, because the target is resolved but never started.
  dir.write(".venv/bin/python", "");
  dir.write(".venv/lib/python3.12/site-packages/.keep", "");
  auto target = resolve_process_target(ProcessMode::Direct, std::string("python"), {"script.py"}, dir.path(),
                                       std::nullopt, std::nullopt, {{"X", "1"}});
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->program, (dir / ".venv/bin/python").string());
  EXPECT_EQ(target->args, std::vector<std::string>{"script.py"});
  auto value = [&](const std::string& name) -> std::string {
    for (const auto& [k, v] : target->env) {
      if (k == name) return v;
    }
    // A marker instead of an empty string keeps a missing variable apart from one set to nothing.
    return "<unset>";
  };
  EXPECT_EQ(value("VIRTUAL_ENV"), (dir / ".venv").string());
  EXPECT_EQ(value("QUORVANE_PYTHON_RUNTIME_ROOT"), dir.str());
  // The environment's bin directory leads PATH, so its programs are found before others of the
  // same name.
  EXPECT_TRUE(value("PATH").starts_with((dir / ".venv/bin").string() + ":"));
  EXPECT_TRUE(value("PYTHONPATH").starts_with((dir / ".venv/lib/python3.12/site-packages").string()));
  // The caller's entries come last, which lets them override the ones derived from the environment
  // directory.
  EXPECT_EQ(target->env.back(), (std::pair<std::string, std::string>{"X", "1"}));

  // With no text to extend, the note becomes an item of its own in front of the image.
  auto note = prepend_run_process_note(ToolResult{{ToolContent{ToolContent::Image{"d", "image/png"}}}, false}, "N");
  ASSERT_EQ(note.content.size(), 2u);
  EXPECT_EQ(std::get<ToolContent::Text>(note.content[0].value).text, "N");
}

TEST(RunProcessTool, RelativeCwdAndBackup) {
  TempDir ws, root;
  std::filesystem::create_directories(ws / "sub");
  auto manager = backup::BackupManager::create_session(ws.path(), root.path());
  ASSERT_TRUE(manager);
  // The turn must be open before the run so that the change is recorded under "1".
  ASSERT_TRUE((*manager)->begin_turn("1"));
  auto tool = RunProcessTool::with_workspace_and_runtime_cwd("/", ws.path(), std::nullopt).with_backup(*manager);
  // The relative "sub" is resolved under the workspace, not under the "/" passed as the first
  // argument; the output of pwd proves it.
  auto r = testing::run(tool, json{{"mode", "terminal"}, {"command", "pwd; echo x > made.txt"}, {"cwd", "sub"}});
  EXPECT_EQ(text_of(r), (ws / "sub").string() + "\n");
  auto manifest = backup::BackupManager::read_manifest((*manager)->turn_dir("1"));
  ASSERT_TRUE(manifest);
  ASSERT_EQ(manifest->changes.size(), 1u);
  // made.txt did not exist before the run, so the manifest lists it as created, and it is the only
  // change.
  EXPECT_EQ(manifest->changes[0].op, backup::ChangeOp::Create);
  EXPECT_TRUE(manifest->changes[0].path.ends_with("sub/made.txt"));
}

}  // namespace
}  // namespace quorvane::tools::run_process
