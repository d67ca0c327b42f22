/*
 * Runs logging calls with file descriptors 1 and 2 redirected into pipes, then checks which lines
 * appeared and where. `capture` does the redirection and returns the stdout and stderr text; each
 * test calls `init_logging` inside it, replacing the process-wide logger. Because descriptors and
 * logger are shared by the whole process, captures must not overlap.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <spdlog/spdlog.h>

namespace quorvane::base {
namespace {

// Captures what the process writes to fd 1 and fd 2 while `fn` runs.
template <class F>
std::pair<std::string, std::string> capture(F fn) {
  // Empties the stdio buffers first, so text written earlier does not end up in the pipes.
  std::fflush(stdout);
  std::fflush(stderr);
  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  int saved_out = ::dup(1), saved_err = ::dup(2);
  ::dup2(out_pipe[1], 1);
  ::dup2(err_pipe[1], 2);
  fn();
  // The logger is looked up after `fn`, which may have replaced it, and flushed while the
  // descriptors still point at the pipes.
  spdlog::default_logger()->flush();
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  ::close(saved_out);
  ::close(saved_err);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // `read` returns 0 only once no write end is open, so both the restored descriptors and the
  // closed pipe ends above are needed; otherwise this loop would block.
  auto drain = [](int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return s;
  };
  // Reading starts only after `fn` has finished, so its output must fit in the pipe buffers or the
  // writes would block.
  return {drain(out_pipe[0]), drain(err_pipe[0])};
}

TEST(Logging, FilterDirectivesAndDestination) {
  struct Case {
    std::optional<std::string> filter;
    bool debug_shown;
    bool info_shown;
  };
  const Case cases[] = {
      {std::nullopt, false, true},         {"debug", true, true},
      {"quorvane=debug", true, true},      {"warn", false, false},
      {"not a level at all", false, true}, {"=,=,", false, true},
  };
  for (const auto& c : cases) {
    auto [out, err] = capture([&] {
      init_logging(LogSettings{c.filter, false});
      spdlog::debug("debug line");
      spdlog::info("info line");
    });
    SCOPED_TRACE(c.filter.value_or("<unset>"));
    EXPECT_EQ(out, "");  // never stdout
    EXPECT_EQ(err.find("debug line") != std::string::npos, c.debug_shown);
    EXPECT_EQ(err.find("info line") != std::string::npos, c.info_shown);
  }
}

TEST(Logging, LineHasTimestampLevelAndColourOnlyWhenAsked) {
  auto [out, plain] = capture([] {
    init_logging(LogSettings{std::nullopt, false});
    spdlog::info("stdio starting");
  });
  // e.g. "2026-01-02T03:04:05.123456Z info stdio starting"
  EXPECT_EQ(plain.size(), std::string("2026-01-02T03:04:05.123456Z info stdio starting\n").size()) << plain;
  EXPECT_EQ(plain[4], '-');
  EXPECT_EQ(plain[10], 'T');
  EXPECT_NE(plain.find("Z info stdio starting\n"), std::string::npos) << plain;
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);

  auto [out2, coloured] = capture([] {
    init_logging(LogSettings{std::nullopt, true});
    spdlog::info("hello");
  });
  EXPECT_NE(coloured.find('\x1b'), std::string::npos);
  // Leaves an uncoloured logger behind for whatever runs next in this process.
  init_logging(LogSettings{std::nullopt, false});
}

}  // namespace
}  // namespace quorvane::base
