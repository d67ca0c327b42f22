/*
 * Checks the collector against real directory trees whose modification times are set by hand. The
 * fixture fixes one `now_` per test and hands it to every pass, so ages are exact and do not
 * depend on how long a test takes. Most tests run a single pass directly and look at what is left
 * on disk; the last one drives GcTask and also reads the captured log.
 */
#include "tools/backup/gc.hpp"
#include "tools/backup/backup_manager.hpp"
#include "tools/backup/test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <mutex>

namespace quorvane::tools::backup {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using ::testing::Contains;
using ::testing::HasSubstr;
using testing::TempDir;
using testing::write_file;

// Captures log lines of the default logger for the duration of a test.
class LogCapture {
 public:
  // The buffer is large so that the many short passes of the task test do not push out earlier
  // lines. The sink is the locking variant because the collector logs from its own thread.
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(100000)), saved_(spdlog::default_logger()) {
    // Level and message only, without a time, so that tests can compare whole lines.
    sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>("%l %v", spdlog::pattern_time_type::local, ""));
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    // The default level, info, would drop the "starting scan" and "nothing to clean" lines.
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
  }
  // Must run after any GcTask of the test has ended, so tests declare the capture first.
  ~LogCapture() { spdlog::set_default_logger(saved_); }
  std::vector<std::string> lines() { return sink_->last_formatted(); }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> saved_;
};

class GcTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = tmp_.path() / "checkpoints"; }

  // A session with a turn, a manifest and a copy, everything last modified at `t`.
  fs::path make_session(const std::string& ws, const std::string& session, Clock::time_point t) {
    // Mirrors the layout a pass expects: root, then workspace, then session.
    const fs::path dir = root_ / ws / session;
    write_file(dir / "turn-1" / "manifest.json", "{}");
    write_file(dir / "turn-1" / "originals" / "abc.bak", "copy");
    testing::set_tree_mtime(dir, t);
    return dir;
  }
  std::expected<std::size_t, IoError> pass() { return gc_old_sessions(kGcMaxIdle, root_, now_); }

  TempDir tmp_;
  fs::path root_;
  const Clock::time_point now_ = Clock::now();
};

TEST_F(GcTest, RemovesSessionsIdleForMoreThanSevenDays) {
  LogCapture log;
  const auto old = make_session("aaaa", "s-old", now_ - std::chrono::hours(24 * 8));
  const auto recent = make_session("bbbb", "s-recent", now_ - std::chrono::hours(24 * 6));
  // Idle for exactly the limit, which is not more than the limit, so it is kept.
  const auto boundary = make_session("bbbb", "s-boundary", now_ - kGcMaxIdle);
  // One microsecond past the limit, a step that a clock with microsecond ticks can still
  // represent.
  const auto just_over = make_session("bbbb", "s-over", now_ - kGcMaxIdle - std::chrono::nanoseconds(1000));
  auto removed = pass();
  ASSERT_TRUE(removed) << removed.error().message;
  // The two are s-old and s-over; "bbbb" keeps its other sessions and so stays.
  EXPECT_EQ(*removed, 2u);
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(root_ / "aaaa"));  // its only session went, so the workspace goes too
  EXPECT_TRUE(fs::exists(recent));
  EXPECT_TRUE(fs::exists(boundary));
  EXPECT_FALSE(fs::exists(just_over));
  EXPECT_THAT(log.lines(), Contains(HasSubstr("info GC: removed old session path=" + old.string())));
}

TEST_F(GcTest, AgeComesFromTheNewestEntryAtAnyDepth) {
  const auto dir = make_session("ws", "s", now_ - std::chrono::hours(24 * 30));
  // Changing a file's time does not touch its parents, so this one file, three levels down, is all
  // that makes the 30-day-old session recent.
  testing::set_mtime(dir / "turn-1" / "originals" / "abc.bak", now_ - std::chrono::hours(1));
  EXPECT_EQ(*pass(), 0u);
  EXPECT_TRUE(fs::exists(dir));
  const auto newest = newest_mtime_in_dir(dir);
  ASSERT_TRUE(newest);
  // Compared in whole microseconds, so a smaller rounding difference in the stored time does not
  // fail the test.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(*newest - (now_ - std::chrono::hours(1))).count(), 0);
}

TEST_F(GcTest, KeepsEmptySessionsStrayFilesAndFutureTimes) {
  fs::create_directories(root_ / "ws1" / "empty-session");
  fs::create_directories(root_ / "ws1" / "empty-dirs" / "a" / "b");
  // Only the session directory itself is made old. Its time is not considered, and the new
  // directories "a" and "b" below it keep it recent.
  testing::set_mtime(root_ / "ws1" / "empty-dirs", now_ - std::chrono::hours(24 * 30));
  const auto future = make_session("ws2", "s", now_ + std::chrono::hours(1));
  write_file(root_ / "stray.txt", "x");
  testing::set_mtime(root_ / "stray.txt", now_ - std::chrono::hours(24 * 30));
  // A workspace with no session but with a stray file is not empty, so it must not be removed.
  write_file(root_ / "ws3" / "stray.txt", "x");
  testing::set_mtime(root_ / "ws3" / "stray.txt", now_ - std::chrono::hours(24 * 30));

  EXPECT_EQ(*pass(), 0u);
  EXPECT_TRUE(fs::exists(root_ / "ws1" / "empty-session"));
  EXPECT_TRUE(fs::exists(root_ / "ws1" / "empty-dirs"));
  EXPECT_TRUE(fs::exists(future));
  EXPECT_TRUE(fs::exists(root_ / "stray.txt"));
  EXPECT_TRUE(fs::exists(root_ / "ws3" / "stray.txt"));
}

// Both cases return before anything is listed: the first has no root at all, the second a root
// that does not exist.
TEST_F(GcTest, NoRootOrNoHomeRemovesNothing) {
  EXPECT_EQ(*gc_old_sessions(kGcMaxIdle, std::nullopt, now_), 0u);
  EXPECT_EQ(*gc_old_sessions(kGcMaxIdle, tmp_.path() / "nothing-here", now_), 0u);
}

TEST_F(GcTest, TaskRunsAPassAtOnceThenPeriodicallyAndLogsOutcomes) {
  LogCapture log;
  make_session("ws", "old", now_ - std::chrono::hours(24 * 8));
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::size_t> outcomes;
  auto on_pass = [&](const std::expected<std::size_t, IoError>& r) {
    std::lock_guard lock(m);
    // 999 marks a failed pass, so a failure cannot be mistaken for a removal count.
    outcomes.push_back(r ? *r : 999);
    cv.notify_all();
  };
  auto wait_for_passes = [&](std::size_t n) {
    std::unique_lock lock(m);
    // The timeout turns a collector that never runs into a test failure instead of a hang.
    // Outcomes add up over both tasks.
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return outcomes.size() >= n; });
  };
  {
    // A long period: only the start-up pass can run.
    GcTask task({.period = std::chrono::hours(12),
                 .root = [&] { return std::optional(root_); },
                 .now = [&] { return now_; },
                 .on_pass = on_pass});
    ASSERT_TRUE(wait_for_passes(1));
  }
  // Leaving the block joined the collector's thread, so the vector can be read without the lock.
  EXPECT_EQ(outcomes, std::vector<std::size_t>{1});
  EXPECT_FALSE(fs::exists(root_ / "ws"));
  {
    GcTask task({.period = std::chrono::milliseconds(2),
                 .root = [&] { return std::optional(root_); },
                 .now = [&] { return now_; },
                 .on_pass = on_pass});
    // Four outcomes in total means the one from the first task and at least three from this one,
    // which shows that passes repeat. They find no session left and log "nothing to clean".
    ASSERT_TRUE(wait_for_passes(4));
  }
  const auto lines = log.lines();
  EXPECT_THAT(lines, Contains("debug backup GC: starting scan"));
  EXPECT_THAT(lines, Contains("info backup GC: removed 1 old session(s)"));
  EXPECT_THAT(lines, Contains("debug backup GC: nothing to clean"));
}

}  // namespace
}  // namespace quorvane::tools::backup
