/*
 * Tests the argument builders, the formatting and the process handling of GrepTool. Most tests put
 * a shell script named rg or grep on a PATH that holds nothing else, let the tool run it, and
 * compare the recorded arguments and the returned text. Two tests make the script hang behind a
 * child process, to check that a time-out or a cancel ends the child too. The last group runs the
 * installed programs on a real tree, so that the arguments are also tried against their true
 * behaviour.
 */
#include "tools/grep.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "tools/tool_testutil.hpp"

namespace quorvane::tools {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::text_of;

// Sets PATH for the test's lifetime.
class PathGuard {
 public:
  explicit PathGuard(const std::string& value) {
    // Copied at once, because setenv may invalidate the pointer that getenv returned. The
    // environment belongs to the whole process, so guards have to be nested, not used side by side
    // in threads.
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~PathGuard() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

// A stand-in search program that records its argv and working directory and prints canned output.
class StubProgram {
 public:
  // The script and its data share one directory. Tests steer it through the files out, err, exit
  // and sleep, and it leaves argv, cwd and child.pid behind. With none of the steering files
  // present it prints nothing and exits with 0.
  explicit StubProgram(const std::string& name) {
    const std::string d = bin.str();
    // Helpers are called by their /bin path because PATH holds only this directory during a test.
    // Arguments are recorded with a NUL after each, so spaces and newlines in them survive.
    // child.pid is written under another name and then moved, so a test polling for it finds it
    // complete.
    bin.write(name, fmt::format(R"(#!/bin/sh
pwd > '{0}/cwd'
for a in "$@"; do printf '%s\0' "$a"; done > '{0}/argv'
if [ -f '{0}/sleep' ]; then
  /bin/sleep 1000 &
  echo $! > '{0}/child.pid.tmp' && /bin/mv '{0}/child.pid.tmp' '{0}/child.pid'
  wait
fi
[ -f '{0}/out' ] && /bin/cat '{0}/out'
[ -f '{0}/err' ] && /bin/cat '{0}/err' >&2
exit $(/bin/cat '{0}/exit' 2>/dev/null || echo 0)
)",
                                d));
    ::chmod((bin / name).c_str(), 0755);
  }
  std::vector<std::string> argv() const {
    std::string raw = bin.read("argv");
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < raw.size()) {
      // Each argument ends with its own NUL, so the search succeeds for every one and empty
      // arguments are kept.
      std::size_t z = raw.find('\0', pos);
      out.push_back(raw.substr(pos, z - pos));
      pos = z + 1;
    }
    return out;
  }
  std::string cwd() const {
    std::string c = bin.read("cwd");
    // Drops the newline that pwd prints.
    return c.substr(0, c.size() - 1);
  }
  // Writes all three files, so nothing of an earlier answer is left over.
  void respond(const std::string& out, const std::string& err, int exit_code) {
    bin.write("out", out);
    bin.write("err", err);
    bin.write("exit", std::to_string(exit_code));
  }
  TempDir bin;
};

// Spelled out here instead of taken from build_rg_args, so that a change to the builder makes the
// tests fail.
std::vector<std::string> rg_fixed() {
  return {"-n",   "--no-heading",         "--color", "never", "--max-count", "100", "--max-columns",
          "1000", "--max-columns-preview"};
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(GrepArgs, Builders) {
  EXPECT_EQ(grep::build_rg_args("foo", ".", std::nullopt, false),
            concat(rg_fixed(), {"--glob", "!node_modules/**", "--glob", "!**/*.map", "-e", "foo", "--", "."}));
  // The pattern "-x" must follow -e directly, and a file target must bring no exclusion globs.
  EXPECT_EQ(grep::build_rg_args("-x", "a.ts", std::string("*.ts"), true),
            concat(rg_fixed(), {"-i", "--glob", "*.ts", "-e", "-x", "--", "a.ts"}));
  EXPECT_EQ(grep::build_grep_args("foo", ".", std::string("*.ts"), true),
            (std::vector<std::string>{"-rn", "--color=never", "-I", "-m", "100", "-i", "--exclude-dir", "node_modules",
                                      "--exclude", "*.map", "--include", "*.ts", "-e", "foo", "--", "."}));
  // The include filter is expected to vanish for a file target.
  EXPECT_EQ(grep::build_grep_args("foo", "a.ts", std::string("*.ts"), false),
            (std::vector<std::string>{"-n", "--color=never", "-I", "-m", "100", "-e", "foo", "--", "a.ts"}));
}

class GrepStubTest : public ::testing::Test {
 protected:
  GrepStubTest() : rg("rg"), path(rg.bin.str()) { work.write("src/a.ts", "x\n"); }
  ToolResult run(json params) {
    // Without a bin directory, an rg that happens to lie beside the test binary cannot be chosen
    // over the stub.
    GrepTool tool(work.path(), std::nullopt);
    return testing::run(tool, std::move(params));
  }
  TempDir work;
  // The order of these members matters: path is built from rg's directory, and on destruction PATH
  // is restored before that directory goes.
  StubProgram rg;
  PathGuard path;
};

TEST_F(GrepStubTest, ExactArgvThroughRgOnPath) {
  rg.respond("./src/a.ts:1:x\n", "", 0);
  // The string "true" is not a boolean, so no -i is expected below; the second run passes a real
  // true and gets it.
  auto r = run({{"pattern", "--pre=prog"}, {"include", "*.ts"}, {"ignore_case", "true"}});
  EXPECT_EQ(text_of(r), "./src/a.ts:1:x");
  EXPECT_EQ(rg.argv(), concat(rg_fixed(), {"--glob", "!node_modules/**", "--glob", "!**/*.map", "--glob", "*.ts", "-e",
                                           "--pre=prog", "--", "."}));
  EXPECT_EQ(rg.cwd(), work.str());

  // A file target runs in the file's directory, without the exclusion globs.
  run({{"pattern", "x"}, {"path", "src/a.ts"}, {"ignore_case", true}, {"include", "*.md"}});
  EXPECT_EQ(rg.argv(), concat(rg_fixed(), {"-i", "--glob", "*.md", "-e", "x", "--", "a.ts"}));
  EXPECT_EQ(rg.cwd(), (work / "src").string());
}

TEST_F(GrepStubTest, BundledRgWins) {
  StubProgram bundled("rg");
  bundled.respond("from bundled\n", "", 0);
  rg.respond("from path\n", "", 0);
  // Both stubs could answer; the text shows which of them ran.
  GrepTool tool(work.path(), bundled.bin.path());
  EXPECT_EQ(text_of(testing::run(tool, {{"pattern", "x"}})), "from bundled");
}

TEST_F(GrepStubTest, OutcomeTable) {
  struct Case {
    std::string out, err;
    int exit_code;
    std::string text;
    bool is_error;
  };
  // Each row gives output, error text and exit code, then the expected text and error flag. Code 2
  // is an error only in the row without output; with a match the warning is dropped. In the last
  // row the invalid byte 0xff becomes U+FFFD.
  const Case cases[] = {
      {"", "", 1, "No matches found.", false},
      {" \n\t\n", "", 1, "No matches found.", false},
      {"", "", 0, "No matches found.", false},
      {"\n\n", "", 0, "No matches found.", false},
      {"", "regex parse error:\n    (\n", 2, "Error: regex parse error:\n    (\n", true},
      {"a:1:x\n", "some warning\n", 2, "a:1:x", false},
      {"a:1:x\n\nb:2:y\n", "", 0, "a:1:x\nb:2:y", false},
      {"bad\xff:1:x\n", "", 0, "bad\xEF\xBF\xBD:1:x", false},
  };
  for (const auto& c : cases) {
    rg.respond(c.out, c.err, c.exit_code);
    auto r = run({{"pattern", "x"}});
    SCOPED_TRACE(c.out + "|" + c.err);
    EXPECT_EQ(text_of(r), c.text);
    EXPECT_EQ(r.is_error, c.is_error);
  }
}

TEST_F(GrepStubTest, OutputBudget) {
  std::string many;
  // The stub ignores the limits in its arguments, so all 250 lines reach the formatter.
  for (int i = 1; i <= 250; ++i) many += fmt::format("f:{}:m\n", i);
  rg.respond(many, "", 0);
  auto text = text_of(run({{"pattern", "m"}}));
  EXPECT_TRUE(text.ends_with("f:100:m\n\n[showing 100 of 250 matches]")) << text.substr(text.size() - 60);

  std::string hundred;
  for (int i = 1; i <= 100; ++i) hundred += fmt::format("f:{}:m\n", i);
  rg.respond(hundred, "", 0);
  // Exactly 100 lines fit, and no note may follow.
  EXPECT_TRUE(text_of(run({{"pattern", "m"}})).ends_with("f:100:m"));

  std::string wide;
  // The padded number keeps all lines at 306 bytes. A 54th line would bring the text to 54 * 307 -
  // 1 = 16577 bytes, which is over the cap.
  for (int i = 1; i <= 100; ++i) wide += fmt::format("f:{:03}:{}\n", i, std::string(300, 'w'));
  rg.respond(wide, "", 0);
  text = text_of(run({{"pattern", "w"}}));
  // 306 bytes per line plus its newline: 53 lines fit in 16384 bytes.
  EXPECT_TRUE(text.ends_with("\n\n[showing 53 of 100 matches. output capped at 16KB. Narrow path/include for more]"))
      << text.substr(text.size() - 100);

  // The first line has 4 + 700 + 796 = 1500 characters. Its first 700 are kept (the prefix and 696
  // a's) and its last 300, with the marker between them. The second has 4 + 996 = 1000 characters,
  // just within the limit, and stays whole.
  rg.respond("f:1:" + std::string(700, 'a') + std::string(796, 'b') + "\nf:2:" + std::string(996, 'c') + "\n", "", 0);
  EXPECT_EQ(text_of(run({{"pattern", "a"}})), "f:1:" + std::string(696, 'a') + " \u2026[line clipped]\u2026 " +
                                                  std::string(300, 'b') + "\nf:2:" + std::string(996, 'c') +
                                                  "\n\n[1 long line(s) clipped to 1000 chars each]");
}

TEST_F(GrepStubTest, MissingParametersAndPaths) {
  EXPECT_EQ(text_of(run(json::object())), "Missing required parameter: pattern");
  EXPECT_EQ(text_of(run({{"pattern", 1}})), "Missing required parameter: pattern");
  auto r = run({{"pattern", "x"}, {"path", "does/not/exist"}});
  EXPECT_TRUE(r.is_error);
  EXPECT_TRUE(text_of(r).starts_with("Error: ")) << text_of(r);
}

// Reads the state letter from /proc, as in "123 (sleep) S 1". A zombie, state Z, counts as gone:
// it has ended and only waits to be reaped.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string content((std::istreambuf_iterator<char>(stat)), {});
  // Searched from the end, because the command name in the brackets may itself contain a bracket.
  auto close = content.rfind(')');
  return close != std::string::npos && content.size() > close + 2 && content[close + 2] == 'Z';
}

// Needs child.pid to exist, since stoi throws on empty text. The sleeping process is the stub's
// child and not the test's, so the test cannot wait on it and has to poll.
void expect_descendant_killed(const StubProgram& stub) {
  const pid_t child = std::stoi(stub.bin.read("child.pid"));
  // Generous for slow machines; the loop ends as soon as the process is gone.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!process_gone(child) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(process_gone(child)) << "the search's process group outlived the call";
}

TEST_F(GrepStubTest, TimeOutKillsTheSearch) {
  // The stub checks only that this file exists, then waits on a child that sleeps for 1000
  // seconds, far beyond the limits tried here.
  rg.bin.write("sleep", "");
  GrepTool tool(work.path(), std::nullopt);
  // The limit must run out after the search has started its child. On a loaded machine the stub may not
  // get that far in time (it leaves no child.pid then): try again with twice the limit.
  for (auto limit = std::chrono::milliseconds(300);; limit *= 2) {
    tool.time_limit = limit;
    auto r = testing::run(tool, {{"pattern", "x"}});
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(text_of(r), "Search timed out after 30s");
    // The limit runs 300, 600, 1200 ms and so on; the ninth try, with 76.8 seconds, is the last
    // even without a child.pid.
    if (std::filesystem::exists(rg.bin / "child.pid") || limit >= std::chrono::minutes(1)) break;
  }
  expect_descendant_killed(rg);
}

TEST_F(GrepStubTest, CancelKillsTheSearch) {
  rg.bin.write("sleep", "");
  base::CancellationToken token;
  // Cancels only once the child is known to run, so the test covers a search in progress and not
  // one refused at the start.
  std::thread canceller([&] {
    while (!std::filesystem::exists(rg.bin / "child.pid")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    token.cancel();
  });
  auto r = GrepTool(work.path(), std::nullopt).execute({{"pattern", "x"}}, token, nullptr);
  // The thread uses rg and token by reference, so it must end before they do.
  canceller.join();
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(text_of(r), "Search cancelled");
  expect_descendant_killed(rg);
}

TEST(GrepStubGrep, FallsBackToGrepWithItsArguments) {
  TempDir work;
  work.write("a.ts", "x\n");
  StubProgram grep_stub("grep");
  // No rg can be found on this PATH, which forces the fallback.
  PathGuard path(grep_stub.bin.str());
  grep_stub.respond("./a.ts:1:x\n", "", 0);
  // "-v" would invert the match if grep read it as an option; the expected arguments show it
  // behind -e.
  auto r = testing::run(GrepTool(work.path(), std::nullopt), {{"pattern", "-v"}, {"include", "*.ts"}});
  EXPECT_EQ(text_of(r), "./a.ts:1:x");
  EXPECT_EQ(grep_stub.argv(),
            (std::vector<std::string>{"-rn", "--color=never", "-I", "-m", "100", "--exclude-dir", "node_modules",
                                      "--exclude", "*.map", "--include", "*.ts", "-e", "-v", "--", "."}));
}

// The real programs on a real tree.
class GrepRealTest : public ::testing::TestWithParam<const char*> {};

// Runs once for each program name, and skips when that program is not installed in /usr/bin.
TEST_P(GrepRealTest, SearchesATree) {
  const std::string program = GetParam();
  const std::string real = "/usr/bin/" + program;
  if (!std::filesystem::exists(real)) GTEST_SKIP() << real << " is not installed";
  TempDir bin;
  // Linking just this one program decides which is used: in the grep run, an installed rg stays
  // out of sight.
  std::filesystem::create_symlink(real, bin / program);
  PathGuard path(bin.str());
  TempDir work;
  work.write("src/a.ts", "const alpha = 1;\nconst beta = 2;\n");
  work.write("src/b.md", "Alpha in prose\n");
  work.write("node_modules/m/index.ts", "alpha hidden\n");
  // A file name with a leading dash, to show that such names cause no trouble in a tree search.
  work.write("-dash.ts", "alpha dash\n");
  GrepTool tool(work.path(), std::nullopt);

  auto r = testing::run(tool, {{"pattern", "alpha"}, {"include", "*.ts"}});
  auto text = text_of(r);
  EXPECT_FALSE(r.is_error) << text;
  // Looks for pieces of the text, because the order in which files are reported is not fixed.
  EXPECT_NE(text.find("src/a.ts:1:const alpha = 1;"), std::string::npos) << text;
  EXPECT_NE(text.find("-dash.ts:1:alpha dash"), std::string::npos) << text;
  EXPECT_EQ(text.find("node_modules"), std::string::npos) << text;
  EXPECT_EQ(text.find("b.md"), std::string::npos) << text;

  EXPECT_NE(text_of(testing::run(tool, {{"pattern", "alpha"}, {"ignore_case", true}})).find("b.md:1:Alpha in prose"),
            std::string::npos);
  // For a single named file both programs leave out the file name, so the line begins with its
  // number.
  EXPECT_EQ(text_of(testing::run(tool, {{"pattern", "beta"}, {"path", "src/a.ts"}})), "2:const beta = 2;");
  EXPECT_EQ(text_of(testing::run(tool, {{"pattern", "zeta"}})), "No matches found.");
  // A pattern that looks like an option is searched for, never run as one.
  work.write("opts.txt", "--pre=cat\n");
  EXPECT_NE(text_of(testing::run(tool, {{"pattern", "--pre=cat"}})).find("opts.txt:1:--pre=cat"), std::string::npos);
  // An unclosed bracket is an invalid expression for both programs, which then print only an error
  // message.
  auto bad = testing::run(tool, {{"pattern", "["}});
  EXPECT_TRUE(bad.is_error);
  EXPECT_TRUE(text_of(bad).starts_with("Error: ")) << text_of(bad);
}

INSTANTIATE_TEST_SUITE_P(Programs, GrepRealTest, ::testing::Values("rg", "grep"));

}  // namespace
}  // namespace quorvane::tools
