/*
 * Checks context resolution, readiness and the shell environment against a stub uv, with PATH,
 * HOME and the uv cache pointed into a temporary directory. The stub's logged calls show whether a
 * synchronous preparation ran, and the reason text shows where a context came from. Background
 * preparations are replaced by fakes that block on a flag, so a test decides when they finish.
 * Detection results, cached contexts and the preparation function outlive a single test, so the
 * fixture resets them, and tests with fakes wait for their threads before their locals go away.
 */
#include "tools/python_runtime/context.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tools/python_runtime/host.hpp"
#include "tools/python_runtime/prewarm.hpp"
#include "tools/python_runtime/runtime_testutil.hpp"
#include "tools/tool_testutil.hpp"

namespace pr = quorvane::tools::python_runtime;
namespace rd = quorvane::tools::runtime_detection;
using pr::RuntimeScope;
using quorvane::tools::runtime_testing::EnvGuard;
using quorvane::tools::runtime_testing::StubUv;
using quorvane::tools::testing::TempDir;
namespace stdfs = std::filesystem;

namespace {

constexpr const char* kNotReady = "python environment is not ready; wait for prewarm to finish before executing Python";

// Member order matters: `dir` is built first because the stub, the environment values and the
// paths derive from it. The variables are already in place when SetUp detects the base
// interpreter.
class Contexts : public ::testing::Test {
 protected:
  TempDir dir;
  StubUv uv{dir / "bin"};
  EnvGuard path{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"};
  EnvGuard log{"STUB_UV_LOG", uv.log.string()};
  EnvGuard cache{"UV_CACHE_DIR", (dir / "cache").string()};
  EnvGuard home{"HOME", dir.str()};
  stdfs::path scratch;
  std::string base_version;

  void SetUp() override {
    // Detection and contexts are cached for the whole process, so results found under an earlier
    // test's PATH and directories must go first.
    rd::testing::reset_detection_cache();
    pr::testing::clear_context_cache();
    auto d = rd::DetectedRuntimes::detect(std::nullopt);
    ASSERT_TRUE(d && d->base_python());
    base_version = d->base_python()->version;
    stdfs::create_directories(dir / "scratch/s1/work");
    // Canonical, as the tests compare program paths as exact strings built from this value.
    scratch = stdfs::canonical(dir / "scratch/s1");
  }
  // A baseline for a process-wide counter, read when the fixture is constructed. If 5 threads had
  // finished before, waiting for 2 means waiting until the counter reaches 7.
  const std::uint64_t threads_before = pr::testing::preparations_finished();
  // Waits until `n` preparation threads launched by this test have ended, so that none outlives the
  // state its fake preparation uses.
  void wait_preparation_threads(std::uint64_t n) {
    // The deadline keeps a stuck preparation from hanging the run; on expiry the wait returns
    // without reporting a failure.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pr::testing::preparations_finished() < threads_before + n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  void TearDown() override {
    // Removes the test's fake, whose captured references point to locals of a test body that has
    // already returned.
    pr::testing::set_prepare_function({});
    rd::testing::reset_detection_cache();
  }

  // A ready-made environment in `host`: bin/python linked to the base interpreter, pyvenv.cfg with
  // `version`.
  void fake_venv(const stdfs::path& host, const std::string& version) {
    stdfs::create_directories(host / ".venv/bin");
    // Throws if the link already exists, so this can be called once per host.
    stdfs::create_symlink("/usr/bin/python3", host / ".venv/bin/python");
    dir.write(stdfs::relative(host / ".venv/pyvenv.cfg", dir.path()).string(), "version = " + version + "\n");
  }
  std::size_t lock_runs() const {
    std::size_t n = 0;
    // Counts lock runs instead of all calls because one preparation calls uv twice, as the first
    // test shows.
    for (const auto& a : uv.argvs()) n += a[0] == "lock";
    return n;
  }
};

TEST_F(Contexts, ScratchHostPreparedOnceThenCached) {
  // Starts in a subdirectory while the second call uses the session directory itself. Both lead to
  // the host s1 and so to the same cache entry.
  auto first = pr::resolve_python_execution_context_with_runtime_cwd(scratch / "work", std::nullopt, std::nullopt,
                                                                     RuntimeScope::Auto);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->reason, "auto-no-workspace-binding");
  EXPECT_EQ(first->context.program, scratch.string() + "/.venv/bin/python");
  EXPECT_EQ(uv.calls().size(), 2u);

  auto second =
      pr::resolve_python_execution_context_with_runtime_cwd(scratch, std::nullopt, std::nullopt, RuntimeScope::Auto);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  // Still the two calls of the first preparation, so the second context came from the cache.
  EXPECT_EQ(uv.calls().size(), 2u);

  // The shell environment now finds the cached context.
  auto env = pr::resolve_shell_environment_with_runtime_cwd(scratch, std::nullopt, std::nullopt);
  EXPECT_EQ(env, first->context.env);
}

TEST_F(Contexts, ConcurrentResolutionsRunUvOnce) {
  std::vector<std::expected<pr::ResolvedPythonExecutionContext, std::string>> results(3);
  std::vector<std::thread> threads;
  for (auto& r : results) {
    // The vector has its full size before the threads start, so the references stay valid, and
    // each thread writes its own element.
    threads.emplace_back([&r, this] {
      r = pr::resolve_python_execution_context_with_runtime_cwd(scratch, std::nullopt, std::nullopt,
                                                                RuntimeScope::Auto);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->context.program, results[0]->context.program);
  }
  // One preparation for three callers, whether the other two waited for it or arrived after it had
  // finished.
  EXPECT_EQ(lock_runs(), 1u);
}

TEST_F(Contexts, WorkspaceWithItsOwnEnvironment) {
  stdfs::create_directories(dir / "ws");
  auto ws = stdfs::canonical(dir / "ws");
  fake_venv(ws, base_version);
  auto r = pr::resolve_python_execution_context_with_runtime_cwd(scratch, ws, std::nullopt, RuntimeScope::Auto);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->reason, "auto-existing-runtime");
  EXPECT_EQ(r->context.program, (ws / ".venv/bin/python").string());
  // PATH and VIRTUAL_ENV alone; a managed scratch environment carries five pairs, as the last test
  // shows.
  ASSERT_EQ(r->context.env.size(), 2u);
  EXPECT_EQ(r->context.env[0].first, "PATH");
  EXPECT_EQ(r->context.env[1], (std::pair<std::string, std::string>{"VIRTUAL_ENV", (ws / ".venv").string()}));
  EXPECT_TRUE(r->context.workspace_bound);
  // An existing workspace environment is used without calling uv.
  EXPECT_TRUE(uv.calls().empty());

  // Without pyvenv.cfg the scratch directory hosts the runtime, but the reason still names the
  // workspace's interpreter.
  stdfs::remove(ws / ".venv/pyvenv.cfg");
  auto s = pr::resolve_python_execution_context_with_runtime_cwd(scratch, ws, std::nullopt, RuntimeScope::Auto);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->reason, "auto-existing-runtime");
  EXPECT_EQ(s->context.program, scratch.string() + "/.venv/bin/python");
}

TEST_F(Contexts, WaitsForTheBackgroundPreparation) {
  std::mutex mu;
  std::condition_variable cv;
  bool go = false;
  std::string outcome = "context";
  // Runs on the preparation thread, so `go` and `outcome` are read under `mu`.
  pr::testing::set_prepare_function(
      [&](const stdfs::path& host, bool) -> std::expected<pr::ResolvedPythonExecutionContext, std::string> {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return go; });
        if (outcome != "context") return std::unexpected(outcome);
        pr::PythonExecutionContext ctx;
        ctx.program = (host / ".venv/bin/python").string();
        ctx.venv_dir = host / ".venv";
        return pr::ResolvedPythonExecutionContext{ctx, "forced-managed"};
      });
  // The fake creates no files, so the environment has to be on disk already; otherwise its context
  // would be judged invalid and the resolution would prepare with uv.
  fake_venv(scratch, base_version);
  auto release = [&] {
    std::lock_guard lock(mu);
    go = true;
    cv.notify_all();
  };

  ASSERT_TRUE(
      pr::start_python_runtime_prewarm_with_runtime_cwd(scratch, std::nullopt, std::nullopt, RuntimeScope::Auto));
  // Reliable without timing, because the fake cannot finish while `go` is false.
  EXPECT_EQ(pr::require_python_runtime_ready(scratch, std::nullopt, std::nullopt).error(),
            "python environment is preparing; wait until it reaches ready before executing Python");
  std::thread releaser([&] {
    // Gives the resolution time to begin waiting. The test also holds if the release comes first,
    // since the finished result stays available.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release();
  });
  auto r =
      pr::resolve_python_execution_context_with_runtime_cwd(scratch, std::nullopt, std::nullopt, RuntimeScope::Auto);
  releaser.join();
  ASSERT_TRUE(r) << r.error();
  // This reason comes from the fake; a synchronous preparation would have given
  // "auto-no-workspace-binding".
  EXPECT_EQ(r->reason, "forced-managed");
  EXPECT_TRUE(uv.calls().empty());
  auto ready = pr::require_python_runtime_ready(scratch, std::nullopt, std::nullopt);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, pr::PythonRuntimePrewarmStatus::Ready);
  EXPECT_EQ(pr::resolve_shell_environment_with_runtime_cwd(scratch, std::nullopt, std::nullopt), r->context.env);

  // A failed background preparation fails the resolution with its text.
  pr::abandon_python_runtime_prewarm_with_runtime_cwd(scratch, std::nullopt, std::nullopt, RuntimeScope::Auto);
  EXPECT_EQ(pr::require_python_runtime_ready(scratch, std::nullopt, std::nullopt).error(), kNotReady);
  {
    // `go` is still true, so the second preparation does not block and fails with this text at
    // once.
    std::lock_guard lock(mu);
    outcome = "uv lock failed: boom";
  }
  ASSERT_TRUE(
      pr::start_python_runtime_prewarm_with_runtime_cwd(scratch, std::nullopt, std::nullopt, RuntimeScope::Auto));
  auto failed =
      pr::resolve_python_execution_context_with_runtime_cwd(scratch, std::nullopt, std::nullopt, RuntimeScope::Auto);
  // The intact environment on disk does not rescue the resolution: a background failure is final
  // for that call.
  EXPECT_EQ(failed.error(), "uv lock failed: boom");
  EXPECT_EQ(pr::require_python_runtime_ready(scratch, std::nullopt, std::nullopt).error(), "uv lock failed: boom");
  // Two preparations were started, and both must end before `mu`, `cv` and `go` go out of scope.
  wait_preparation_threads(2);
}

TEST_F(Contexts, AbandonEndsTheWaitAndTheResolutionPreparesItself) {
  std::mutex mu;
  std::condition_variable cv;
  bool go = false;
  pr::testing::set_prepare_function(
      [&](const stdfs::path&, bool) -> std::expected<pr::ResolvedPythonExecutionContext, std::string> {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return go; });
        return std::unexpected("stale");
      });
  ASSERT_TRUE(
      pr::start_python_runtime_prewarm_with_runtime_cwd(scratch, std::nullopt, std::nullopt, RuntimeScope::Auto));
  // `go` stays false until the resolution has returned, so abandoning is the one thing that can
  // end its wait.
  std::thread abandoner([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pr::abandon_python_runtime_prewarm_with_runtime_cwd(scratch, std::nullopt, std::nullopt, RuntimeScope::Auto);
  });
  auto r =
      pr::resolve_python_execution_context_with_runtime_cwd(scratch, std::nullopt, std::nullopt, RuntimeScope::Auto);
  abandoner.join();
  {
    // Lets the abandoned preparation finish with its "stale" error, too late to influence the
    // result already in `r`.
    std::lock_guard lock(mu);
    go = true;
    cv.notify_all();
  }
  // Comes before the assertion because a failed ASSERT returns from the body, destroying the mutex
  // and condition variable the thread may still be using.
  wait_preparation_threads(1);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->reason, "auto-no-workspace-binding");
  // The resolution ran uv itself instead of going through the blocked fake.
  EXPECT_EQ(lock_runs(), 1u);
}

TEST_F(Contexts, ControlledVenvCheck) {
  fake_venv(scratch, base_version);
  pr::PythonExecutionContext ctx;
  ctx.program = (scratch / ".venv/bin/python").string();  // a link to /usr/bin/python3: accepted
  ctx.venv_dir = scratch / ".venv";
  pr::ResolvedPythonExecutionContext resolved{ctx, "forced-managed"};
  EXPECT_TRUE(pr::validate_controlled_python_context(scratch, resolved));

  // The venv is still the right one, so the interpreter alone causes the refusal, and its path is
  // appended to the text.
  resolved.context.program = "/usr/bin/perl";
  EXPECT_EQ(pr::validate_controlled_python_context(scratch, resolved).error(),
            "resolved Python interpreter is outside the controlled venv; execution was blocked to avoid using a "
            "system Python: /usr/bin/perl");
  // Without a venv the refusal comes before the program is looked at, so the text has no path at
  // the end.
  resolved.context.venv_dir.reset();
  EXPECT_EQ(pr::validate_controlled_python_context(scratch, resolved).error(),
            "resolved Python interpreter is outside the controlled venv; execution was blocked to avoid using a "
            "system Python");
}

TEST_F(Contexts, ReadinessAndShellEnvironmentWithoutAnyRuntime) {
  EXPECT_EQ(pr::require_python_runtime_ready(scratch, std::nullopt, std::nullopt).error(), kNotReady);
  // The temporary directory itself is not a session directory, so no host is found, which differs
  // from a known host that has no preparation yet.
  EXPECT_EQ(pr::require_python_runtime_ready(dir.path(), std::nullopt, std::nullopt).error(),
            "unable to resolve an isolated Python environment; execution was blocked to avoid falling back to a "
            "system Python");
  auto env = pr::resolve_shell_environment_with_runtime_cwd(scratch, std::nullopt, std::nullopt);
  ASSERT_EQ(env.size(), 1u);
  EXPECT_EQ(env[0].first, "PATH");
  // The tools directory lies under HOME, which the fixture points at the temporary directory.
  EXPECT_TRUE(env[0].second.starts_with(dir.str() + "/.quorvane/python-tools/bin:")) << env[0].second;
  EXPECT_TRUE(uv.calls().empty());

  // An intact environment on disk is used, without preparing anything.
  fake_venv(scratch, base_version);
  auto managed = pr::resolve_shell_environment_with_runtime_cwd(scratch, std::nullopt, std::nullopt);
  // No background or cached context exists here, so these pairs come from the check of the disk.
  ASSERT_EQ(managed.size(), 5u);
  EXPECT_EQ(managed[4], (std::pair<std::string, std::string>{"QUORVANE_PYTHON_RUNTIME_MODE", "session-scratch"}));
  EXPECT_TRUE(uv.calls().empty());
}

}  // namespace
