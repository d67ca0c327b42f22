/*
 * Exercises the prewarm state machine through its start, abandon and snapshot calls, with the
 * preparation body replaced by a fake that the test scripts and releases call by call. Holding a
 * call back lets a test act while a thread is running, then check which generation was published.
 * The registry and the count of ended threads are process-wide, so the fixture works in its own
 * temporary directory and measures the count from a starting value. Polling for threads gives up
 * after 30 seconds, so a stuck one fails a test instead of hanging it.
 */
#include "tools/python_runtime/prewarm.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "tools/python_runtime/context.hpp"
#include "tools/python_runtime/host.hpp"
#include "tools/python_runtime/runtime_testutil.hpp"
#include "tools/tool_testutil.hpp"

namespace pr = quorvane::tools::python_runtime;
namespace rd = quorvane::tools::runtime_detection;
using pr::PythonRuntimePrewarmStatus;
using pr::RuntimeScope;
using quorvane::tools::runtime_testing::EnvGuard;
using quorvane::tools::runtime_testing::StubUv;
using quorvane::tools::testing::TempDir;
namespace stdfs = std::filesystem;

namespace {

// A preparation body that blocks until the test releases it, then answers what the test scripted for
// that call (calls are numbered from 0 in launch order).
class FakePreparation {
 public:
  using Answer = std::expected<pr::ResolvedPythonExecutionContext, std::string>;

  // The hook captures this object, so it must outlive the threads that enter run(); the destructor
  // waits for that reason.
  FakePreparation() {
    pr::testing::set_prepare_function([this](const stdfs::path&, bool) { return run(); });
  }
  ~FakePreparation() {
    // Threads blocked in run() would never reach the counter, so they are let go before the wait.
    release_all();
    // Let every launched thread end (publish or discard) before this object goes away.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pr::testing::preparations_finished() < threads_before_ + static_cast<std::uint64_t>(started()) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pr::testing::set_prepare_function({});
  }

  // Must come before the call is released, since run() reads the answer after waking. Scripting
  // call 2 first fills calls 0 and 1 with the "unscripted" error.
  void answer(int call, Answer a) {
    std::lock_guard lock(mu_);
    if (answers_.size() <= static_cast<std::size_t>(call)) answers_.resize(call + 1, std::unexpected("unscripted"));
    answers_[call] = std::move(a);
  }
  // The release is remembered, so it may come before the thread has arrived; a bare notification
  // would be lost.
  void release(int call) {
    std::lock_guard lock(mu_);
    if (released_.size() <= static_cast<std::size_t>(call)) released_.resize(call + 1, false);
    released_[call] = true;
    cv_.notify_all();
  }
  void release_all() {
    std::lock_guard lock(mu_);
    all_released_ = true;
    cv_.notify_all();
  }
  int started() {
    std::lock_guard lock(mu_);
    return started_;
  }
  // Waits until `n` calls have started (calls are numbered in the order they arrive).
  bool wait_started(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return started_ >= n; });
  }
  // Waits until `n` calls have returned their answer.
  bool wait_finished(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return finished_ >= n; });
  }

 private:
  // Numbers the call under the lock, so the number follows arrival and not the generation. A test
  // that launches two threads with different answers must wait for the first to arrive before
  // launching the second.
  Answer run() {
    std::unique_lock lock(mu_);
    int call = started_++;
    cv_.notify_all();
    cv_.wait(lock,
             [&] { return all_released_ || (released_.size() > static_cast<std::size_t>(call) && released_[call]); });
    Answer a =
        answers_.size() > static_cast<std::size_t>(call) ? answers_[call] : Answer(std::unexpected("unscripted"));
    // Counted before the entry is updated: wait_finished says that an answer is on its way, not
    // that it has been published.
    ++finished_;
    cv_.notify_all();
    return a;
  }

  // Read before the constructor body installs the hook, so it includes none of the threads that
  // will use this object.
  const std::uint64_t threads_before_ = pr::testing::preparations_finished();
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Answer> answers_;
  std::vector<bool> released_;
  bool all_released_ = false;
  int started_ = 0;
  int finished_ = 0;
};

// A fresh detection that finds /usr/bin/python3 and a stub uv.
struct Detection {
  // Declaration order matters: the stub and the PATH value below are both built from this
  // directory.
  TempDir tools;
  StubUv uv{tools / "bin"};
  EnvGuard path{"PATH", (tools / "bin").string() + ":/usr/bin:/bin"};
  // The cache is cleared on both sides, so that this test does not see an earlier detection and a
  // later test does not see the stub's.
  Detection() { rd::testing::reset_detection_cache(); }
  ~Detection() { rd::testing::reset_detection_cache(); }
};

// Returns a copy taken under both locks, registry first, so assertions run unlocked. The keys are
// canonical paths, and at() throws if the host has no entry.
pr::PythonRuntimePrewarmState state_of(const stdfs::path& host) {
  auto& reg = pr::prewarm_registry();
  std::shared_lock rlock(reg.mu);
  auto& entry = reg.entries.at(stdfs::canonical(host));
  std::lock_guard lock(entry->mu);
  return entry->state;
}

// Waits until the host's snapshot leaves "preparing".
pr::PythonRuntimePrewarmSnapshot settled(const stdfs::path& host) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (true) {
    auto snap =
        pr::get_python_runtime_prewarm_snapshot_with_runtime_cwd(host, std::nullopt, std::nullopt, RuntimeScope::Auto);
    // On timeout the last snapshot comes back still Preparing, and a missing entry comes back as a
    // default snapshot; the caller's assertions then decide.
    if (!snap || snap->status != PythonRuntimePrewarmStatus::Preparing || std::chrono::steady_clock::now() > deadline) {
      return snap.value_or(pr::PythonRuntimePrewarmSnapshot{});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Carries the same reason text as the real preparation, but creates no files: the interpreter path
// is only a value to compare.
pr::ResolvedPythonExecutionContext context_in(const stdfs::path& host) {
  pr::PythonExecutionContext ctx;
  ctx.program = (host / ".venv/bin/python").string();
  ctx.venv_dir = host / ".venv";
  return {ctx, "forced-managed"};
}

class Prewarm : public ::testing::Test {
 protected:
  std::uint64_t finished_before = pr::testing::preparations_finished();
  // Waits until `n` preparation threads of this test have ended.
  bool threads_end(std::uint64_t n) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pr::testing::preparations_finished() < finished_before + n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Members are destroyed in reverse order: the fake goes first and waits for its threads, then
  // the directory, and last the detection set-up. Moving the fake up would take these away while
  // threads may still run.
  Detection detection;
  TempDir dir;
  stdfs::path host = dir / "scratch/s1";
  FakePreparation fake;

  void SetUp() override { stdfs::create_directories(host / "work"); }

  std::expected<pr::PythonRuntimePrewarmSnapshot, std::string> start(const stdfs::path& cwd) {
    return pr::start_python_runtime_prewarm_with_runtime_cwd(cwd, std::nullopt, std::nullopt, RuntimeScope::Auto);
  }
  void abandon() {
    pr::abandon_python_runtime_prewarm_with_runtime_cwd(host, std::nullopt, std::nullopt, RuntimeScope::Auto);
  }
};

// The nested and the top directory resolve to the same host, so the second start finds Preparing
// and joins. Call 0 is held back until both snapshots are taken; otherwise the second could
// already be Ready.
TEST_F(Prewarm, TwoStartsShareOnePreparationThenReady) {
  fake.answer(0, context_in(stdfs::canonical(host)));
  auto a = start(host / "work");
  auto b = start(host);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->status, PythonRuntimePrewarmStatus::Preparing);
  EXPECT_EQ(a->generation, 1u);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->runtime_host_dir, stdfs::canonical(host).string());
  EXPECT_FALSE(a->has_workspace_binding);

  fake.release(0);
  auto snap = settled(host);
  EXPECT_EQ(snap.status, PythonRuntimePrewarmStatus::Ready);
  EXPECT_EQ(snap.generation, 1u);
  EXPECT_EQ(snap.command, (stdfs::canonical(host) / ".venv/bin/python").string());
  EXPECT_EQ(snap.reason, std::optional<std::string>("forced-managed"));
  EXPECT_EQ(snap.last_error, std::nullopt);
  EXPECT_EQ(fake.started(), 1);
}

// A stored failure does not satisfy a start: the second one clears the error and moves the
// generation from 1 to 2.
TEST_F(Prewarm, FailureThenRestartClearsTheError) {
  fake.answer(0, std::unexpected("uv exploded"));
  fake.release_all();
  ASSERT_TRUE(start(host));
  auto failed = settled(host);
  EXPECT_EQ(failed.status, PythonRuntimePrewarmStatus::Failed);
  EXPECT_EQ(failed.last_error, std::optional<std::string>("uv exploded"));
  EXPECT_EQ(failed.command, std::nullopt);

  auto again = start(host);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->generation, 2u);
  // Call 1 is unscripted and already released, so the status may be Preparing or Failed by now;
  // neither comes with a command.
  EXPECT_NE(again->status, PythonRuntimePrewarmStatus::Ready);
  EXPECT_EQ(again->command, std::nullopt);
  // Both preparations end before the fake and the environment go (a loaded machine may not have run
  // the second thread at all yet).
  EXPECT_TRUE(threads_end(2));
}

// The start claims generation 1 and the abandon moves the entry to 2, so the thread holding 1
// finds a mismatch and even its successful context is discarded.
TEST_F(Prewarm, AbandonMakesTheRunningPreparationStale) {
  fake.answer(0, context_in(stdfs::canonical(host)));
  ASSERT_TRUE(start(host));
  abandon();
  fake.release(0);
  // The stale thread publishes nothing (it wakes the waiters and leaves).
  ASSERT_TRUE(threads_end(1));
  auto s = state_of(host);
  EXPECT_EQ(s.status, PythonRuntimePrewarmStatus::Abandoned);
  EXPECT_EQ(s.generation, 2u);
  EXPECT_TRUE(s.completed_results.empty());
  EXPECT_FALSE(s.current_result);
}

// Generations go 1 (start), 2 (abandon), 3 (second start). Releasing the old thread first shows
// that its error does not disturb the preparation still running.
TEST_F(Prewarm, AbandonThenStartPublishesOnlyTheNewGeneration) {
  fake.answer(0, std::unexpected("old"));
  fake.answer(1, std::unexpected("new"));
  ASSERT_TRUE(start(host));
  ASSERT_TRUE(fake.wait_started(1));  // the first launch takes call 0
  abandon();
  auto second = start(host);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->generation, 3u);
  fake.release(0);
  ASSERT_TRUE(threads_end(1));
  auto mid =
      pr::get_python_runtime_prewarm_snapshot_with_runtime_cwd(host, std::nullopt, std::nullopt, RuntimeScope::Auto);
  EXPECT_EQ(mid->status, PythonRuntimePrewarmStatus::Preparing);
  EXPECT_EQ(mid->generation, 3u);
  fake.release(1);
  auto done = settled(host);
  EXPECT_EQ(done.last_error, std::optional<std::string>("new"));
  EXPECT_EQ(state_of(host).completed_results.count(1), 0u);
}

// A snapshot query must not create an entry, while an abandon does: the generation goes from 0 to
// 1 with no thread involved.
TEST_F(Prewarm, AbandonNeverStartedAndSnapshotWithoutEntry) {
  EXPECT_EQ(
      pr::get_python_runtime_prewarm_snapshot_with_runtime_cwd(host, std::nullopt, std::nullopt, RuntimeScope::Auto),
      std::nullopt);
  abandon();
  auto snap =
      pr::get_python_runtime_prewarm_snapshot_with_runtime_cwd(host, std::nullopt, std::nullopt, RuntimeScope::Auto);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->status, PythonRuntimePrewarmStatus::Abandoned);
  EXPECT_EQ(snap->generation, 1u);
  // No host directory: nothing happens, no snapshot.
  pr::abandon_python_runtime_prewarm_with_runtime_cwd(dir / "elsewhere", std::nullopt, std::nullopt,
                                                      RuntimeScope::Auto);
  EXPECT_EQ(start(dir.path()).error(),
            "unable to resolve an isolated Python environment; execution was blocked to avoid falling back to a "
            "system Python");
}

// Call i runs as generation i + 1. Publishing generation 9 drops 1 and publishing 10 drops 2,
// which leaves 3 to 10.
TEST_F(Prewarm, TenPreparationsKeepTheEightNewest) {
  fake.release_all();
  for (int i = 0; i < 10; ++i) {
    fake.answer(i, std::unexpected("failure " + std::to_string(i)));
    ASSERT_TRUE(start(host));
    ASSERT_TRUE(fake.wait_finished(i + 1));
    // The answer is returned before it is published; without this wait the next start could still
    // see Preparing, join the old thread and launch no new call.
    settled(host);
  }
  auto s = state_of(host);
  std::vector<std::uint64_t> gens;
  for (const auto& [g, r] : s.completed_results) gens.push_back(g);
  EXPECT_EQ(gens, (std::vector<std::uint64_t>{3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(s.last_completed_generation, 10u);
}

TEST_F(Prewarm, WorkspaceRequestsAndScopes) {
  fake.release_all();
  stdfs::create_directories(dir / "ws");
  auto snap =
      pr::start_python_runtime_prewarm_with_runtime_cwd(dir / "ws", dir / "ws", std::nullopt, RuntimeScope::Auto);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->runtime_host_dir, stdfs::canonical(dir / "ws").string());
  EXPECT_TRUE(snap->has_workspace_binding);
  // An explicit scope is kept, so the scratch directory becomes the host. The binding is still
  // true, because it follows from a workspace being given and not from the scope.
  auto scratch =
      pr::start_python_runtime_prewarm_with_runtime_cwd(host, dir / "ws", std::nullopt, RuntimeScope::SessionScratch);
  ASSERT_TRUE(scratch);
  EXPECT_EQ(scratch->runtime_host_dir, stdfs::canonical(host).string());
  EXPECT_TRUE(scratch->has_workspace_binding);
  // An empty workspace path under the auto scope selects the workspace scope and has no host.
  EXPECT_FALSE(
      pr::start_python_runtime_prewarm_with_runtime_cwd(host, stdfs::path(""), std::nullopt, RuntimeScope::Auto));
  EXPECT_TRUE(threads_end(2));  // both preparations end before the fake and the environment go
}

// The refused launch still uses up generation 1 and clears the flag, so the second start gets a
// real thread as generation 2. That is the one thread to wait for at the end.
TEST_F(Prewarm, ThreadThatCannotStartLeavesTheEntryFailed) {
  fake.release_all();
  pr::testing::fail_next_thread_spawn();
  auto r = start(host);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to spawn thread");
  auto snap = settled(host);
  EXPECT_EQ(snap.status, PythonRuntimePrewarmStatus::Failed);
  // The next start launches again.
  auto again = start(host);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->generation, 2u);
  EXPECT_TRUE(threads_end(1));  // before the fake and the environment go
}

// Keys 20 down to 9 make 12 entries, so pruning removes 9 to 12 and leaves 13 as the smallest.
// Inserting the newest first shows that the key decides, not the order of insertion.
TEST(PrewarmPrune, KeepsTheNewest) {
  pr::PythonRuntimePrewarmState s;
  for (std::uint64_t g = 20; g > 8; --g) s.completed_results[g] = std::string("e");
  pr::prune_prewarm_completed_results(s);
  EXPECT_EQ(s.completed_results.size(), 8u);
  EXPECT_EQ(s.completed_results.begin()->first, 13u);
}

}  // namespace
