/*
 * Checks runtime detection against small shell scripts that stand in for uv, bun, node and Python.
 * The table tests cover the two output parsers, one through real child processes and one on plain
 * strings. The lookup tests place scripts in a temporary directory and reach them through PATH or
 * as a private copy beside an assumed executable directory. The caching test works on state shared
 * by the whole process, so it resets the cache before and after itself.
 */
#include "tools/runtime_detection.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/python_runtime/runtime_testutil.hpp"
#include "tools/tool_testutil.hpp"

namespace rd = quorvane::tools::runtime_detection;
using quorvane::tools::runtime_testing::EnvGuard;
using quorvane::tools::runtime_testing::write_script;
using quorvane::tools::testing::TempDir;

namespace {

// A script that prints `out` on stdout, `err` on stderr and exits with `code`.
std::string printer(const std::string& out, const std::string& err = "", int code = 0) {
  // Both texts land inside single quotes in the script, so they must not contain a single quote.
  // `printf '%s'` adds no newline, which lets a case produce completely empty output.
  return "#!/bin/sh\nprintf '%s' '" + out + "'\nprintf '%s' '" + err + "' >&2\nexit " + std::to_string(code) + "\n";
}

// Each row becomes a script that is really executed, so the exit code and the choice between
// stdout and stderr are tested along with the parsing.
TEST(RuntimeProbe, VersionFromOutputTable) {
  TempDir dir;
  struct Case {
    std::string out, err;
    int code;
    std::optional<std::string> version;
  } cases[] = {
      {"uv 0.5.11 (c4d0caaee 2024-12-19)\n", "", 0, "0.5.11"},
      {"Python 3.12.4\n", "", 0, "3.12.4"},
      {"v20.11.0\n", "", 0, "v20.11.0"},
      {"build (3.12.1), release\n", "", 0, "3.12.1"},
      {"  \n", "Python 3.9.1\n", 0, "3.9.1"},    // stdout blank: stderr is read
      {"Python 3.12.4\n", "", 1, std::nullopt},  // a version with a failed exit is absent
      {"v20\n", "", 0, std::nullopt},
      {"", "", 0, std::nullopt},
      {"version unknown\n", "", 0, std::nullopt},
  };
  int i = 0;
  for (const auto& c : cases) {
    // The running number gives every case its own script file, p0, p1 and so on.
    auto script = write_script(dir / ("p" + std::to_string(i++)), printer(c.out, c.err, c.code));
    auto info = rd::probe(script.string(), {"--version"});
    SCOPED_TRACE(c.out + "|" + c.err);
    // Has to stop the test on a mismatch: the checks below dereference the expected version
    // whenever `info` is set.
    ASSERT_EQ(info.has_value(), c.version.has_value());
    if (info) {
      EXPECT_EQ(info->version, *c.version);
      EXPECT_EQ(info->path, script.string());
      EXPECT_FALSE(info->is_private);
    }
  }
  // A program that cannot be started gives an absent result, not an exception.
  EXPECT_FALSE(rd::probe((dir / "missing").string(), {"--version"}));
}

TEST(RuntimeProbe, PythonProbeOutputTable) {
  using P = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(rd::parse_python_probe_output("{\"executable\": \"/x/python\", \"version\": \"3.11.9\"}\n"),
            P(std::make_pair("/x/python", "3.11.9")));
  // A warning line after the JSON line: the JSON line above it is used.
  EXPECT_EQ(
      rd::parse_python_probe_output("{\"executable\": \"/a\", \"version\": \"3.12.0\", \"x\": 1}\r\nwarning: x\n"),
      P(std::make_pair("/a", "3.12.0")));
  // The two-element array form is accepted too, here without a closing newline.
  EXPECT_EQ(rd::parse_python_probe_output("[\"/b\", \"3.10.1\"]"), P(std::make_pair("/b", "3.10.1")));
  // A repeated key makes the line unusable even though either value alone would do.
  EXPECT_EQ(rd::parse_python_probe_output("{\"executable\": \"/a\", \"executable\": \"/b\", \"version\": \"3.1\"}"),
            P());
  // The next three lines are valid JSON of the wrong shape: a numeric version, a missing version
  // and an array with three elements.
  EXPECT_EQ(rd::parse_python_probe_output("{\"executable\": \"/a\", \"version\": 3}"), P());
  EXPECT_EQ(rd::parse_python_probe_output("{\"executable\": \"/a\"}"), P());
  EXPECT_EQ(rd::parse_python_probe_output("[\"/b\", \"3.10.1\", \"x\"]"), P());
}

// A fake interpreter that answers the JSON probe with its own path and `version`.
std::string fake_python(const std::string& version) {
  // `$0` is the path the script was started by, so the reported executable really exists and
  // passes the existence check. The line of noise before the JSON makes the backward scan matter.
  return "#!/bin/sh\necho 'noise'\nprintf '{\"executable\": \"%s\", \"version\": \"" + version + "\"}\\n' \"$0\"\n";
}

TEST(RuntimeDetection, SystemPythonSkipsPython2AndShortVersions) {
  TempDir dir;
  EnvGuard path("PATH", dir.str());
  // `python3` is looked up first and answers correctly, but as Python 2, so the result has to come
  // from `python`.
  write_script(dir / "python3", fake_python("2.7.18"));
  write_script(dir / "python", fake_python("3.11.9"));
  auto info = rd::detect_python();
  ASSERT_TRUE(info);
  // Detection resolves symbolic links in the reported path, so the expected path must be resolved
  // too, in case the temporary directory lies behind a link.
  EXPECT_EQ(info->path, std::filesystem::canonical(dir / "python").string());
  EXPECT_EQ(info->version, "3.11.9");

  // `python3` still reports 2.7.18, so refusing `python` as well leaves nothing. "30.1" guards
  // against a check for a leading 3 alone.
  for (const char* bad : {"3", "30.1"}) {
    write_script(dir / "python", fake_python(bad));
    EXPECT_FALSE(rd::detect_python()) << bad;
  }
  // `python` still reports "30.1" from the loop, so a result can only come from `python3`; the
  // pre-release suffix must survive.
  write_script(dir / "python3", fake_python("3.13.0rc1"));
  ASSERT_TRUE(rd::detect_python());
  EXPECT_EQ(rd::detect_python()->version, "3.13.0rc1");
}

TEST(RuntimeDetection, BunVersionGetsLeadingV) {
  TempDir dir;
  EnvGuard path("PATH", dir.str());
  write_script(dir / "bun", printer("1.1.38\n"));
  EXPECT_EQ(rd::detect_bun()->version, "v1.1.38");
  // A version that already has its "v" must not become "vv1.2.0".
  write_script(dir / "bun", printer("v1.2.0\n"));
  EXPECT_EQ(rd::detect_bun()->version, "v1.2.0");
  // A system runtime keeps the bare name it was started by; it is not turned into a full path.
  EXPECT_EQ(rd::detect_bun()->path, "bun");
}

TEST(RuntimeDetection, PrivateRuntimesBesideTheExecutable) {
  TempDir dir;
  auto bin = dir / "opt/app/bin";
  // With no file in place yet, the result is absent.
  EXPECT_FALSE(rd::detect_private_uv(bin));
  write_script(bin / "uv", printer("uv 0.6.0\n"));
  write_script(bin / "bun", printer("1.1.38\n"));
  // A python3 that exists but cannot run is skipped; python is tried next.
  std::filesystem::create_directories(dir / "opt/app/runtime/python/bin");
  // Written as a plain file, not through `write_script`: it passes the existence check, so the
  // fallback is caused by the failed start.
  std::ofstream(dir / "opt/app/runtime/python/bin/python3") << "not a program";
  write_script(dir / "opt/app/runtime/python/bin/python", printer("Python 3.12.4\n"));

  auto uv = rd::detect_private_uv(bin);
  ASSERT_TRUE(uv);
  EXPECT_EQ(*uv, (rd::RuntimeInfo{(bin / "uv").string(), "0.6.0", true}));
  EXPECT_EQ(rd::detect_private_bun(bin)->version, "v1.1.38");
  auto py = rd::detect_private_python(bin);
  ASSERT_TRUE(py);
  // Unlike the system Python, a private one keeps the path it was looked up under, without
  // resolving links.
  EXPECT_EQ(*py, (rd::RuntimeInfo{(dir / "opt/app/runtime/python/bin/python").string(), "3.12.4", true}));
  EXPECT_FALSE(rd::detect_private_python(std::nullopt));
}

TEST(RuntimeDetection, ConcurrentFirstCallsProbeOnceAndKeepTheFirstAnswer) {
  TempDir dir;
  auto log = dir / "calls.log";
  // Every start appends the script's own path to the log, so the number of log lines is the number
  // of processes started.
  auto counting = [&](const std::string& out) {
    return "#!/bin/sh\necho \"$0\" >> '" + log.string() + "'\nsleep 0.2\necho '" + out + "'\n";
  };
  write_script(dir / "path/node", counting("v20.11.0"));
  write_script(dir / "path/uv", counting("uv 0.5.11 (x)"));
  write_script(dir / "path/bun", counting("1.1.38"));
  write_script(dir / "path/python3", fake_python("3.11.9"));
  write_script(dir / "bin/uv", counting("uv 0.6.0"));
  EnvGuard path("PATH", (dir / "path").string());
  // The cache belongs to the process, so an answer left by an earlier test would otherwise be
  // returned here.
  rd::testing::reset_detection_cache();
  int before = rd::testing::detection_count();

  std::vector<std::expected<rd::DetectedRuntimes, std::string>> answers(4);
  std::vector<std::thread> threads;
  // Each thread writes only its own element of `answers`, and all of them are joined before
  // anything is read.
  for (auto& a : answers) threads.emplace_back([&a, &dir] { a = rd::DetectedRuntimes::detect(dir / "bin"); });
  for (auto& t : threads) t.join();

  // Measured against `before`, because resetting the cache leaves the counter as it was.
  EXPECT_EQ(rd::testing::detection_count(), before + 1);
  ASSERT_TRUE(answers[0]);
  for (const auto& a : answers) EXPECT_EQ(*a, *answers[0]);
  const auto& d = *answers[0];
  EXPECT_EQ(d.node, (rd::RuntimeInfo{"node", "v20.11.0", false}));
  EXPECT_EQ(d.uv, (rd::RuntimeInfo{"uv", "0.5.11", false}));
  EXPECT_EQ(d.bun->version, "v1.1.38");
  EXPECT_EQ(d.python->version, "3.11.9");
  EXPECT_EQ(d.private_uv, (rd::RuntimeInfo{(dir / "bin/uv").string(), "0.6.0", true}));
  EXPECT_EQ(d.preferred_uv(), d.private_uv);
  EXPECT_FALSE(d.private_python);
  // No private Python was installed, so the choice falls back to the system one.
  EXPECT_EQ(d.base_python(), d.python);

  // Each counting runtime was started once.
  std::ifstream in(log);
  int lines = 0;
  for (std::string l; std::getline(in, l);) ++lines;
  // The four are node, uv, bun and the private uv. The fake Python does not log, and the private
  // bun does not exist, so it is not started.
  EXPECT_EQ(lines, 4);

  // A later call with another directory gets the first answer without probing.
  auto again = rd::DetectedRuntimes::detect(std::nullopt);
  ASSERT_TRUE(again);
  // A fresh detection without a directory would have found no private uv, so equality shows that
  // the stored answer was used.
  EXPECT_EQ(*again, d);
  EXPECT_EQ(rd::testing::detection_count(), before + 1);
  // Keeps later tests from receiving paths into this temporary directory.
  rd::testing::reset_detection_cache();
}

TEST(RuntimeDetection, InferBinDirIsTheTestBinaryDirectory) {
  auto dir = rd::infer_bin_dir();
  ASSERT_TRUE(dir);
  // Relies on the test executable being called `tools_test`.
  EXPECT_TRUE(std::filesystem::exists(*dir / "tools_test"));
}

}  // namespace
