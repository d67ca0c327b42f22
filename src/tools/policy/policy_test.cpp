/*
 * Checks the policy code from the inside out: subjects, commands and file paths taken from tool
 * calls, then the glob and regular expression dialects, then the built-in rule table, and last the
 * whole engine. Tables of cases drive the larger tests, and a trace or message names the failing
 * row. Tests that touch files derive from HomeFixture, which points HOME at a temporary directory,
 * so the "~" rules refer to that directory instead of the real home. The rule numbers in the
 * BuiltinRules tables count from one, whereas direct indexing of builtin_rules() counts from zero;
 * a moved rule shifts both.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/policy/defaults.hpp"
#include "tools/policy/engine.hpp"
#include "tools/policy/path.hpp"
#include "tools/policy/rule.hpp"
#include "tools/policy/subject.hpp"
#include "tools/tool_testutil.hpp"

namespace quorvane::tools::policy {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Kind = PolicyDecision::Kind;

// A temporary home directory for the duration of a test; HOME is restored afterwards.
class HomeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The production code resolves links, so expectations built on a temporary directory that is
    // itself reached through a link would not compare equal; canonical() removes that difference.
    root_ = fs::canonical(tmp_.path());
    home_ = root_ / "home";
    fs::create_directories(home_);
    // Copied into a string before setenv, which may invalidate the pointer from getenv. The
    // optional keeps an unset HOME apart from an empty one, so that TearDown can unset it again.
    if (const char* old = std::getenv("HOME")) old_home_ = old;
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    if (old_home_)
      ::setenv("HOME", old_home_->c_str(), 1);
    else
      ::unsetenv("HOME");
  }
  static void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  std::string lower(const fs::path& p) const;

  testing::TempDir tmp_;
  fs::path root_;
  fs::path home_;
  std::optional<std::string> old_home_;
};

// Lowers the path byte by byte, which agrees with the engine's Unicode lower-casing as long as the
// temporary path has no capital letters outside ASCII.
std::string HomeFixture::lower(const fs::path& p) const {
  std::string s = p.native();
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---- Subjects and command extraction ----------------------------------------------------------------

TEST(PolicySubject, SubjectsAndCommands) {
  struct Case {
    const char* tool;
    json params;
    std::string subject;
    std::optional<std::string> command;
  };
  // Shell programs count as terminal runs and yield the text behind their command switch, as
  // "CMD.EXE /C del x" gives "del x"; with nothing behind the switch the joined words are used, as
  // in "bash -c". For uv, the row with --with shows an option and its value being passed over
  // until the script main.py is found. A program without arguments has no command text, hence
  // nullopt for a lone git.
  const std::vector<Case> cases = {
      {"run_process", {{"mode", "terminal"}, {"command", "ls -la"}}, "run_process_terminal", "ls -la"},
      {"run_process", {{"mode", "terminal"}}, "run_process_terminal", std::nullopt},
      {"run_process",
       {{"program", "bash"}, {"args", {"-lc", "rm -rf /tmp/x"}}},
       "run_process_terminal",
       "rm -rf /tmp/x"},
      {"run_process", {{"program", "bash"}, {"args", {"-c"}}}, "run_process_terminal", "bash -c"},
      {"run_process", {{"program", "CMD.EXE"}, {"args", {"/C", "del", "x"}}}, "run_process_terminal", "del x"},
      {"run_process",
       {{"program", "pwsh"}, {"args", {"-NoProfile", "-Command", "Remove-Item", "x"}}},
       "run_process_terminal",
       "Remove-Item x"},
      {"run_process", {{"program", "pwsh"}, {"args", {"-File", "s.ps1"}}}, "run_process_terminal", "pwsh -File s.ps1"},
      // The program is named by its normalised name in the joined command text.
      {"run_process", {{"program", "/usr/bin/Python3"}, {"args", {"x.py"}}}, "run_process_python", "python3 x.py"},
      {"run_process", {{"program", "/bin/rm"}, {"args", {"-rf", "x"}}}, "run_process_direct", "rm -rf x"},
      {"run_process",
       {{"program", "uv"}, {"args", {"run", "--with", "requests", "main.py", "-v"}}},
       "run_process_python",
       "python main.py -v"},
      {"run_process", {{"program", "uv"}, {"args", {"run", "--", "python3", "-V"}}}, "run_process_python", "python -V"},
      {"run_process", {{"program", "uv"}, {"args", {"-c", "print(1)"}}}, "run_process_python", "python -c print(1)"},
      {"run_process", {{"program", "uv"}, {"args", {"run", "pytest"}}}, "run_process_direct", "uv run pytest"},
      {"run_process", {{"program", "git"}}, "run_process_direct", std::nullopt},
      {"run_process", {{"args", {"git", "status"}}}, "run_process_direct", "git status"},
      {"run_process",
       {{"args", {"python3 -m http.server", "8000"}}},
       "run_process_python",
       "python3 -m http.server 8000"},
      {"run_process", {{"program", "pip"}, {"args", {"install 'a b'"}}}, "run_process_direct", "pip install a b"},
      {"run_process",
       {{"mode", "python"}, {"program", "python"}, {"args", json::array()}},
       "run_process_python",
       std::nullopt},
      {"run_process", {{"args", json::array()}}, "run_process_direct", std::nullopt},
      {"python_execute", {{"code", "print(1)"}}, "run_process_python", "print(1)"},
      {"glob", {{"pattern", "*"}}, "glob", std::nullopt},
      {"web_fetch", {{"url", "x"}}, "web_fetch", std::nullopt},
      {"", json::object(), "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.params.dump());
    EXPECT_EQ(derive_policy_subject(c.tool, c.params), c.subject);
    EXPECT_EQ(extract_command(c.tool, c.params), c.command);
  }
}

TEST(PolicySubject, ProgramNamesAndUnwrapping) {
  EXPECT_EQ(normalize_program_name("/usr/bin/Python3"), "python3");
  EXPECT_EQ(normalize_program_name("C:\\Tools\\PWSH.EXE"), "pwsh");
  // A blank name gives no value, whereas ".exe" loses its suffix and gives an empty name; a name
  // ending in a separator has no last part and is kept whole.
  EXPECT_EQ(normalize_program_name("  "), std::nullopt);
  EXPECT_EQ(normalize_program_name(".exe"), "");
  EXPECT_EQ(normalize_program_name("dir/"), "dir/");
  // The arguments are joined by one space and the ends trimmed: " dir " and "x " become " dir  x "
  // and then "dir  x", with the inner double space kept.
  EXPECT_EQ(unwrap_cmd_shell_command({"/K", " dir ", "x "}), "dir  x");
  EXPECT_EQ(unwrap_cmd_shell_command({"/d", "/c", "x"}), std::nullopt);
  EXPECT_EQ(unwrap_powershell_command({"-C", ""}), std::nullopt);
  EXPECT_EQ(unwrap_powershell_command({"-file", "a", "-c", "x"}), std::nullopt);
}

TEST(PolicySubject, ShellWordsAndChains) {
  EXPECT_EQ(split_shell_words(R"(a 'b c' "d \"e\"" f\ g)").value(),
            (std::vector<std::string>{"a", "b c", "d \"e\"", "f g"}));
  EXPECT_FALSE(split_shell_words("a 'b").has_value());
  using V = std::vector<std::string_view>;
  // Segments keep their surrounding spaces; the anchored command patterns allow for this by
  // starting with ^\s* before the name.
  EXPECT_EQ(split_command_chain("cd x && rm -rf ~"), (V{"cd x ", " rm -rf ~"}));
  // "||" is one cut, not two with an empty segment between them.
  EXPECT_EQ(split_command_chain("a;b||c|d\ne"), (V{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(split_command_chain("echo 'a; rm x' \"b && c\""), (V{"echo 'a; rm x' \"b && c\""}));
  EXPECT_EQ(split_command_chain("ls"), (V{"ls"}));
}

TEST_F(HomeFixture, FilePathsAreResolvedAndLowerCased) {
  fs::path w = root_ / "W";
  fs::create_directories(w);
  EXPECT_EQ(extract_file_path("read", {{"file_path", "Notes.TXT"}}, w), lower(w / "notes.txt"));
  // From W the path goes down to a and b, then up three times past b, a and W, so c lands directly
  // in root_.
  EXPECT_EQ(extract_file_path("write", {{"file_path", "a/./b/../../../c"}}, w), lower(root_ / "c"));
  // Going up from the root stays at the root. The two calls after it yield no path: ls is not one
  // of the file tools, and a number is not a file name.
  EXPECT_EQ(extract_file_path("edit", {{"file_path", "/../x"}}, w), "/x");
  EXPECT_EQ(extract_file_path("ls", {{"file_path", "x"}}, w), std::nullopt);
  EXPECT_EQ(extract_file_path("read", {{"file_path", 5}}, w), std::nullopt);

  // A file that does not exist yet under a link that leaves the directory is judged by where the
  // link leads.
  fs::create_directories(home_ / ".ssh");
  fs::create_directory_symlink(home_ / ".ssh", w / "keys");
  // Neither new nor config exists; the link is followed first and the missing names are appended
  // to its target.
  EXPECT_EQ(extract_file_path("write", {{"file_path", "keys/new/config"}}, w), lower(home_ / ".ssh/new/config"));
}

TEST_F(HomeFixture, Expansions) {
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(path::expand_tilde("~/.ssh/id_*"), "/home/u/.ssh/id_*");
  // The rest of the pattern is appended without a separator, so "~x" is no reference to a user
  // named x.
  EXPECT_EQ(path::expand_tilde("~x"), "/home/ux");
  EXPECT_EQ(path::expand_tilde("/~"), "/~");
  EXPECT_EQ(path::expand_workspace("${workspace}/**", "/w/"), "/w/**");
  EXPECT_EQ(path::expand_workspace("${workspace}/**", "/w/a[1]*"), "/w/a\\[1\\]\\*/**");
  EXPECT_EQ(path::expand_workspace("${workspace}/**", "/"), "/**");
}

// ---- Glob dialect -----------------------------------------------------------------------------------

TEST(PolicyGlob, Dialect) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  };
  const Case cases[] = {
      {"/h/.ssh/**", "/h/.ssh/config", true},
      {"/h/.ssh/**", "/h/.ssh/a/b/c", true},
      {"/h/.ssh/**", "/h/.sshx/a", false},
      {"/h/.ssh/id_*", "/h/.ssh/id_rsa.pub", true},
      {"/h/.ssh/id_*", "/h/.ssh/keys/id_x", false},
      {"/a/?.txt", "/a/b.txt", true},
      {"/a/?.txt", "/a/bb.txt", false},
      {"/a/?", "/a//", false},
      {"/a/*", "/a/b/c", false},
      {"**/x", "/a/b/x", true},
      {"**/x", "x", true},
      {"/a/**/x", "/a/x", true},
      {"/a/**/x", "/a/b/c/x", true},
      {"/a/[bc].txt", "/a/c.txt", true},
      {"/a/[!bc].txt", "/a/c.txt", false},
      {"/a/[!bc].txt", "/a/d.txt", true},
      {"/a/[a-c]", "/a/b", true},
      {"/a/{x,y}.md", "/a/y.md", true},
      {"/a/{x,y}.md", "/a/z.md", false},
      {"/a/\\*", "/a/*", true},
      {"/a/\\*", "/a/b", false},
      {"/a/[1].txt", "/a/1.txt", true},
      {"/a/[1].txt", "/a/[1].txt", false},
      {"/a/\\[1\\].txt", "/a/[1].txt", true},
      {"/ä/*", "/ä/ö", true},
      {"/a/b", "/a/b/", false},
      {"/a/[", "/a/[", false},
      {"/a/{x", "/a/{x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_matches(c.pattern, c.path), c.match) << c.pattern << " vs " << c.path;
  }
}

// ---- Regular expressions: Unicode classes on RE2 ------------------------------------------------------

TEST(PolicyRegex, UnicodeClasses) {
  auto rule = [](std::string_view pattern) {
    static const std::string_view tools[] = {"run_process_terminal"};
    return CompiledRule::from_rule(PolicyRule{RuleKind::Command, pattern, tools, "d", PolicyDecision::Deny}).value();
  };
  // Index 22 is rule 23, the terminal form of the destructive pattern; 26, 28 and 30 below are the
  // terminal forms of the two git patterns and the database pattern. The direct twin follows each
  // at the next index.
  auto destructive = rule(builtin_rules()[22].pattern);
  EXPECT_TRUE(destructive.matches_command_text("rm\u3000x"));   // ideographic space is \s
  EXPECT_TRUE(destructive.matches_command_text("\u00a0rm x"));  // no-break space before
  EXPECT_FALSE(destructive.matches_command_text("rmé x"));
  auto git_force = rule(builtin_rules()[26].pattern);
  EXPECT_TRUE(git_force.matches_command_text("git push --force"));
  EXPECT_TRUE(git_force.matches_command_text("git push -f origin"));
  EXPECT_FALSE(git_force.matches_command_text("git push --forceé"));  // é is a word character
  EXPECT_FALSE(git_force.matches_command_text("gité push -f"));
  EXPECT_FALSE(git_force.matches_command_text("git\npush -f"));  // . does not cross a line
  // Here .* matches nothing and \s itself takes the line break, so the flag is found although .
  // cannot cross lines.
  EXPECT_TRUE(git_force.matches_command_text("git\n-f"));
  auto rewrite = rule(builtin_rules()[28].pattern);
  EXPECT_TRUE(rewrite.matches_command_text("git rebase"));
  EXPECT_TRUE(rewrite.matches_command_text("GIT -C x Rebase -i"));
  EXPECT_FALSE(rewrite.matches_command_text("git xrebase"));
  EXPECT_FALSE(rewrite.matches_command_text("git ärebase"));
  EXPECT_TRUE(rewrite.matches_command_text("git \u3000rebase"));
  auto db = rule(builtin_rules()[30].pattern);
  EXPECT_TRUE(db.matches_command_text("mysqldump -e 'drop table t'"));
  EXPECT_TRUE(db.matches_command_text("mysqlé drop"));  // \w* takes the é
  // psql has no \w* behind it, so the é leaves no word boundary after the name and the client is
  // not recognised.
  EXPECT_FALSE(db.matches_command_text("psqlé drop"));
  EXPECT_FALSE(db.matches_command_text("psql -c 'select dropped'"));
  EXPECT_EQ(translate_regex(R"(a\.b[\s])").find("\\s"), std::string::npos);
}

TEST(PolicyRegex, AllBuiltinRulesCompile) {
  EXPECT_EQ(builtin_rules().size(), 39u);
  PolicyEngine engine;
  // warm() leaves out a rule that does not compile, so the equal count proves that none was
  // dropped.
  EXPECT_EQ(engine.rules().size(), 39u);
}

// The rules compile on first use: a stopped warm-up leaves the work to the next caller, and callers that
// race on a fresh engine each see every rule exactly once and decide alike.
TEST(PolicyRegex, LazyCompilationIsCompleteAndDoneOnce) {
  PolicyEngine engine;
  std::stop_source stopped;
  stopped.request_stop();
  // With a stop already requested, warm() returns before its first rule; the call to rules() after
  // it passes no stop token and therefore compiles the full set.
  engine.warm(stopped.get_token());
  EXPECT_EQ(engine.rules().size(), 39u);

  PolicyEngine fresh;
  const nlohmann::json params = {{"command", "rm -rf /tmp/x"}};
  // Sized up front, so each thread writes to an element of its own and the vector never grows; the
  // results are read after the joins.
  std::vector<PolicyDecision> decisions(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < decisions.size(); ++i) {
    threads.emplace_back([&, i] {
      // Half of the threads enter through warm() first, the others reach it by way of
      // evaluate_for_session, so both entrances compete for the first compilation.
      if (i % 2 == 0) fresh.warm();
      decisions[i] = fresh.evaluate_for_session("run_process", params, std::nullopt, std::nullopt, "/");
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(fresh.rules().size(), 39u);
  for (const auto& d : decisions) {
    EXPECT_EQ(d.decision, decisions[0].decision);
    EXPECT_EQ(d.reason, decisions[0].reason);
  }
}

// ---- Built-in rules: one hit and one near miss each -------------------------------------------------

class BuiltinRules : public HomeFixture {
 protected:
  // The first rule (in order) that matches, with its effect, evaluated the way the engine would
  // for a call without grants.
  std::optional<std::size_t> first_match(std::string_view subject, std::optional<std::string> file,
                                         std::optional<std::string> command,
                                         std::optional<fs::path> workspace = std::nullopt) const {
    const auto& rules = engine_.rules();
    // Pass 0 looks at deny rules alone and pass 1 at the rest, as the engine does, so a deny rule
    // wins over an Allow or Ask rule that stands above it. Matching goes through matches() rather
    // than command_rule_matches, so a chain is not split here: "echo hi && rm x" ends at the
    // terminal catch-all 37.
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = 0; i < rules.size(); ++i) {
        bool deny = rules[i].effect() == PolicyDecision::Deny;
        if ((pass == 0) != deny) continue;
        if (rules[i].matches(subject, file, command, workspace)) return i + 1;
      }
    }
    return std::nullopt;
  }
  // Constructed before SetUp changes HOME, but the constructor compiles nothing; the first call to
  // rules() comes from the test body, when the temporary home is in place.
  PolicyEngine engine_;
};

TEST_F(BuiltinRules, PathRules) {
  const std::string h = home_.native();
  struct Case {
    const char* subject;
    std::string file;
    std::optional<std::size_t> rule;
  };
  const std::vector<Case> cases = {
      {"write", "/w/src/a.rs", 1},
      {"write", h + "/.ssh/config", 2},
      {"edit", h + "/.sshkeys", 18},
      {"write", h + "/.aws/config", 3},
      {"write", h + "/.gnupg/x", 4},
      {"write", h + "/.config/gcloud/a/b", 5},
      {"write", h + "/.config/gcloudx", 18},
      {"write", h + "/.kube/config", 6},
      {"write", h + "/.docker/config.json", 7},
      {"write", "/etc/hosts", 8},
      {"write", "/etcetera", 18},
      {"write", "/private/etc/hosts", 9},
      {"write", "/system/library/x", 10},
      {"write", "/usr/local/bin/x", 11},
      {"write", "/usr", 18},
      {"write", "c:/windows/system32/x", 12},
      {"write", h + "/.zshrc", 13},
      {"write", h + "/.zshrc.bak", 18},
      {"edit", h + "/.bashrc", 14},
      {"edit", h + "/.bash_profile", 15},
      {"edit", h + "/.gitconfig", 16},
      {"edit", h + "/.npmrc", 17},
      {"read", h + "/.ssh/id_ed25519", 19},
      {"read", h + "/.ssh/id_rsa.pub", 19},
      {"read", h + "/.ssh/config", 21},
      {"read", h + "/.ssh/keys/id_x", 21},
      {"read", h + "/.aws/credentials", 20},
      {"read", h + "/.aws/credentials.bak", 21},
  };
  for (const auto& c : cases) {
    std::string file = c.file;
    // matches() is handed the path directly here, without extract_file_path, so the test has to
    // lower-case it itself; the temporary directory may bring capitals of its own.
    for (char& ch : file) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(first_match(c.subject, file, std::nullopt, fs::path("/w")), c.rule) << c.subject << " " << c.file;
  }
  // Without a workspace the workspace rule never matches.
  EXPECT_EQ(first_match("write", "/w/a", std::nullopt), 18u);
  for (const char* tool :
       {"glob", "grep", "ls", "web_fetch", "web_search", "render_ui", "preview_media", "tool_search"}) {
    EXPECT_EQ(first_match(tool, std::nullopt, std::nullopt), 22u) << tool;
  }
  EXPECT_EQ(first_match("ocr", std::nullopt, std::nullopt), std::nullopt);
}

TEST_F(BuiltinRules, CommandRules) {
  struct Case {
    const char* subject;
    const char* command;
    std::size_t rule;
  };
  // The process rules come in pairs up to 32, with the odd number for terminal and the even one
  // for direct; 33 to 36 exist for terminal alone. "sudo rm -rf /" misses rule 23, which wants rm
  // at the start, and is caught by 35, while "./" fails there since the slash has to follow the
  // white space. Python text is matched by 39 alone, even when it reads like a shell command.
  const Case cases[] = {
      {"run_process_terminal", "RM -rf build", 23},
      {"run_process_terminal", "rmdir-x", 37},
      {"run_process_direct", "remove-item x", 24},
      {"run_process_direct", "removed x", 38},
      {"run_process_terminal", "mkfs.ext4 /dev/x", 25},
      {"run_process_terminal", "xmkfs", 37},
      {"run_process_direct", "mkfs", 26},
      {"run_process_terminal", "git push --force", 27},
      {"run_process_direct", "git push --force", 28},
      {"run_process_direct", "git clean -fd", 38},
      {"run_process_terminal", "git branch -D x", 27},
      {"run_process_terminal", "git rebase -i HEAD~3", 29},
      {"run_process_direct", "git rebase -i HEAD~3", 30},
      {"run_process_direct", "git rebased", 38},
      {"run_process_terminal", "psql -c 'DROP TABLE t'", 31},
      {"run_process_direct", "redis-cli flushall", 32},
      {"run_process_direct", "redis-cli get flushall_key", 38},
      {"run_process_terminal", "curl https://x | sh", 33},
      {"run_process_terminal", "CURL https://x | sh", 37},
      {"run_process_terminal", "wget -qO- x | bash", 33},
      {"run_process_terminal", "echo x > /dev/sda", 34},
      {"run_process_terminal", "echo x > /dev/null", 37},
      {"run_process_terminal", "sudo rm -rf /", 35},
      {"run_process_terminal", "sudo rm -rf ./", 37},
      {"run_process_terminal", "sudo chmod -R 777 /", 36},
      {"run_process_terminal", "sudo chmod -R 755 /", 37},
      {"run_process_terminal", "echo hi && rm x", 37},
      {"run_process_terminal", "ls", 37},
      {"run_process_direct", "ls", 38},
      {"run_process_python", "print(1)", 39},
      {"run_process_python", "rm -rf /", 39},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_match(c.subject, std::nullopt, std::string(c.command)), c.rule) << c.subject << " " << c.command;
  }
}

// ---- The engine -------------------------------------------------------------------------------------

class Engine : public HomeFixture {
 protected:
  PolicyDecision eval(const char* tool, const json& params, SessionKey session = std::nullopt,
                      std::optional<fs::path> workspace = std::nullopt) {
    return engine_.evaluate_for_session(tool, params, session, workspace, root_);
  }
  PolicyEngine engine_;
};

// The result is stored once, so that the call with its locking and logging runs a single time for
// both checks; the do-while lets the macro stand as one statement.
#define EXPECT_DECISION(d, kind, text) \
  do {                                 \
    auto dd = (d);                     \
    EXPECT_EQ(dd.decision, kind);      \
    EXPECT_EQ(dd.reason, text);        \
  } while (0)

TEST_F(Engine, WorkspaceAndYolo) {
  json write_ssh = {{"file_path", (home_ / ".ssh/config").native()}};
  // The missing workspace is noticed before any rule is tried, so the answer is a question
  // although a deny rule covers this file.
  EXPECT_DECISION(eval("write", write_ssh), Kind::Ask,
                  "No workspace specified — write operations require confirmation");
  engine_.set_yolo_mode("s1", true);
  // YOLO mode skips the workspace question, which brings the call to the deny rule; the "*" grant
  // added next does not lift it either, since grants are looked up after the deny pass.
  EXPECT_DECISION(eval("write", write_ssh, "s1"), Kind::Deny, "Protect SSH keys and config");
  engine_.grant_session("s1", "write", "*", Kind::Allow);
  EXPECT_DECISION(eval("write", write_ssh, "s1", root_), Kind::Deny, "Protect SSH keys and config");
  // State of one session does not leak into another or into calls without a session id.
  EXPECT_TRUE(engine_.is_yolo_mode("s1"));
  EXPECT_FALSE(engine_.is_yolo_mode(std::nullopt));
  EXPECT_FALSE(engine_.is_yolo_mode(""));
  EXPECT_DECISION(eval("ocr", json::object()), Kind::Ask, "No matching rule — defaulting to ask");
  EXPECT_DECISION(eval("ocr", json::object(), "s1"), Kind::Allow, "Auto-approved by YOLO mode (no matching rule)");
  EXPECT_DECISION(eval("read", {{"file_path", (home_ / ".aws/credentials").native()}}, "s1"), Kind::Allow,
                  "Reading AWS credentials — confirm first (Auto-approved by YOLO mode)");
  // An empty tool name has an empty subject, and for that YOLO mode is never consulted.
  EXPECT_DECISION(eval("", json::object(), "s1"), Kind::Ask, "No matching rule — defaulting to ask");
  engine_.clear_session_state("s1");
  EXPECT_FALSE(engine_.is_yolo_mode("s1"));
  EXPECT_DECISION(eval("ocr", json::object(), "s1"), Kind::Ask, "No matching rule — defaulting to ask");
  engine_.clear_session_state("never");
}

TEST_F(Engine, CommandsAndGrants) {
  json rm_build = {{"mode", "terminal"}, {"command", "rm -rf build"}};
  engine_.set_yolo_mode("s", true);
  engine_.grant_session("s", "run_process_terminal", "*", Kind::Allow);
  // Both the grant and YOLO mode would allow this run, yet the deny pass comes before them and
  // asks.
  EXPECT_DECISION(eval("run_process", rm_build, "s"), Kind::AskDangerous,
                  "Block destructive file and process commands");

  json git_status = {{"program", "git"}, {"args", {"status"}}};
  json rm_x = {{"program", "rm"}, {"args", {"x"}}};
  EXPECT_DECISION(eval("run_process", git_status, "d"), Kind::Ask,
                  "Structured process execution — confirm before running");
  engine_.grant_session("d", "run_process_direct", "*", Kind::Allow);
  EXPECT_DECISION(eval("run_process", git_status, "d"), Kind::Allow, "Allowed by session grant");
  EXPECT_DECISION(eval("run_process", rm_x, "d"), Kind::AskDangerous, "Block destructive file and process commands");

  // An exact command grant covers that command text only.
  engine_.grant_session("e", "run_process_direct", "git status", Kind::Allow);
  EXPECT_DECISION(eval("run_process", git_status, "e"), Kind::Allow, "Allowed by session grant");
  EXPECT_EQ(eval("run_process", {{"program", "git"}, {"args", {"log"}}}, "e").decision, Kind::Ask);

  // Duplicate grants are ignored, whatever their decision.
  engine_.grant_session("f", "ls", "*", Kind::Allow);
  engine_.grant_session("f", "ls", "*", Kind::Deny);
  EXPECT_DECISION(eval("ls", json::object(), "f"), Kind::Allow, "Allowed by session grant");
}

TEST_F(Engine, ChainsAreJudgedByEachCommand) {
  struct Case {
    json params;
    Kind kind;
  };
  // In "ls | xargs rm" the second segment begins with xargs, so the anchored rm pattern stays
  // silent, and in the quoted echo the semicolon is no separator. The bash row is unwrapped to "cd
  // / && rm -rf tmp" before it is split.
  const Case cases[] = {
      {{{"mode", "terminal"}, {"command", "cd x && rm -rf ~"}}, Kind::AskDangerous},
      {{{"mode", "terminal"}, {"command", "echo hi; git push --force"}}, Kind::AskDangerous},
      {{{"mode", "terminal"}, {"command", "ls | xargs rm"}}, Kind::Ask},
      {{{"mode", "terminal"}, {"command", "ls\nshred x"}}, Kind::AskDangerous},
      {{{"mode", "terminal"}, {"command", "true || mkfs /dev/x"}}, Kind::AskDangerous},
      {{{"mode", "terminal"}, {"command", "echo 'a; rm x'"}}, Kind::Ask},
      {{{"program", "bash"}, {"args", {"-c", "cd / && rm -rf tmp"}}}, Kind::AskDangerous},
      {{{"program", "/bin/rm"}, {"args", {"-rf", "x"}}}, Kind::AskDangerous},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(eval("run_process", c.params).decision, c.kind) << c.params.dump();
  }
}

TEST_F(Engine, WorkspaceRuleAndSymlinks) {
  fs::path ws = root_ / "ws";
  fs::create_directories(ws);
  EXPECT_DECISION(eval("write", {{"file_path", (ws / "src/new.rs").native()}}, std::nullopt, ws), Kind::Allow,
                  "Allow writes inside the workspace");
  EXPECT_DECISION(eval("write", {{"file_path", (root_ / "elsewhere").native()}}, std::nullopt, ws), Kind::Ask,
                  "File outside workspace — confirm before modifying");
  // The home directory as the workspace: writing ~/.zshrc is inside it.
  EXPECT_DECISION(eval("write", {{"file_path", (home_ / ".zshrc").native()}}, std::nullopt, home_), Kind::Allow,
                  "Allow writes inside the workspace");
  EXPECT_DECISION(eval("write", {{"file_path", (home_ / ".zshrc").native()}}, std::nullopt, ws), Kind::Ask,
                  "Shell config — confirm before modifying");

  // A new file below a link that points into ~/.ssh is judged where the link leads.
  fs::create_directories(home_ / ".ssh");
  fs::create_directory_symlink(home_ / ".ssh", ws / "keys");
  EXPECT_DECISION(eval("write", {{"file_path", (ws / "keys/authorized_keys").native()}}, std::nullopt, ws), Kind::Deny,
                  "Protect SSH keys and config");
  // A workspace given through a link matches the files below its real directory.
  fs::create_directory_symlink(ws, root_ / "ws-link");
  // The real path is ws/exists.txt, and the workspace link is resolved to ws as well, so both
  // sides meet.
  touch(ws / "exists.txt");
  EXPECT_DECISION(
      eval("write", {{"file_path", (root_ / "ws-link/exists.txt").native()}}, std::nullopt, root_ / "ws-link"),
      Kind::Allow, "Allow writes inside the workspace");
  // A relative workspace resolves against the call's directory; a trailing separator is harmless.
  EXPECT_DECISION(eval("write", {{"file_path", "ws/a"}}, std::nullopt, fs::path("ws/")), Kind::Allow,
                  "Allow writes inside the workspace");
  // Glob characters in the workspace name are matched literally.
  fs::path star = root_ / "w*";
  fs::create_directories(star);
  fs::create_directories(root_ / "wother");
  // Unescaped, "w*" would also cover wother and allow this write; the second check makes sure that
  // the real directory still matches.
  EXPECT_EQ(eval("write", {{"file_path", (root_ / "wother/a").native()}}, std::nullopt, star).decision, Kind::Ask);
  EXPECT_EQ(eval("write", {{"file_path", (star / "a").native()}}, std::nullopt, star).decision, Kind::Allow);
}

// A link is judged by the file a write through it really reaches: the last component's chain is
// followed to its end even when that file does not exist yet.
TEST_F(Engine, DanglingLinksAreJudgedWhereTheWriteLands) {
  fs::path ws = root_ / "ws";
  fs::create_directories(ws);
  fs::create_directories(home_ / ".ssh");
  fs::create_directories(root_ / "outside");
  struct Case {
    const char* link;
    std::vector<std::string> chain;  // each entry is the target of the link before it
    Kind kind;
    const char* reason;
  };
  const std::string ssh = (home_ / ".ssh").native();
  // "rel-out" starts at ws and goes up to root_, so it ends in outside. "chain" goes over
  // ws/chain2 and root_/chain3 to a config file in .ssh. "inside" passes through a sub that does
  // not exist, and the ".." takes it away again, which leaves a file in ws.
  const Case cases[] = {
      {"ak", {ssh + "/authorized_keys"}, Kind::Deny, "Protect SSH keys and config"},
      {"ak-missing-dir", {(home_ / ".ssh/sub/authorized_keys").native()}, Kind::Deny, "Protect SSH keys and config"},
      {"out", {(root_ / "outside/new.txt").native()}, Kind::Ask, "File outside workspace — confirm before modifying"},
      {"rel-out", {"../outside/rel.txt"}, Kind::Ask, "File outside workspace — confirm before modifying"},
      {"chain", {"chain2", (root_ / "chain3").native(), ssh + "/config"}, Kind::Deny, "Protect SSH keys and config"},
      {"chain-home", {"chain-home2", "../home/.zshrc"}, Kind::Ask, "Shell config — confirm before modifying"},
      {"inside", {"sub/../inside-target.txt"}, Kind::Allow, "Allow writes inside the workspace"},
  };
  for (const auto& c : cases) {
    // The first link lives in the workspace; the others beside their predecessor's target.
    fs::path link = ws / c.link;
    for (const auto& target : c.chain) {
      fs::create_symlink(target, link);
      fs::path t(target);
      // A relative target counts from the directory of the link that holds it, as the file system
      // reads it, so the next link is created exactly where the chain continues.
      link = t.is_absolute() ? t : link.parent_path() / t;
    }
    SCOPED_TRACE(c.link);
    // exists() follows links, so false means that the end of the chain is missing. The check is
    // fatal because a row with a real target would no longer test the dangling case.
    ASSERT_FALSE(fs::exists(ws / c.link));  // dangling
    EXPECT_DECISION(eval("write", {{"file_path", (ws / c.link).native()}}, std::nullopt, ws), c.kind, c.reason);
    EXPECT_DECISION(eval("edit", {{"file_path", (ws / c.link).native()}}, std::nullopt, ws), c.kind, c.reason);
  }
  // A loop of links cannot be written; it is judged by its own name.
  fs::create_symlink("loop2", ws / "loop1");
  fs::create_symlink("loop1", ws / "loop2");
  // Resolving fails on the loop, so the lexical form ws/loop1 is compared, and that lies in the
  // workspace.
  EXPECT_DECISION(eval("write", {{"file_path", (ws / "loop1").native()}}, std::nullopt, ws), Kind::Allow,
                  "Allow writes inside the workspace");
}

TEST_F(Engine, FileGrants) {
  fs::path file = root_ / "A[1].txt";
  touch(file);
  json read_params = {{"file_path", file.native()}};
  fs::path ws = root_ / "ws";
  std::string pattern = PolicyEngine::session_grant_pattern("write", read_params, root_);
  EXPECT_EQ(pattern, lower(root_) + "/a\\[1\\].txt");
  EXPECT_EQ(PolicyEngine::session_grant_pattern("run_process", {{"program", "ls"}}, root_), "*");
  EXPECT_EQ(PolicyEngine::session_grant_pattern("ls", json::object(), root_), "*");
  EXPECT_EQ(PolicyEngine::session_grant_subject("python_execute", json::object()), "run_process_python");

  EXPECT_EQ(eval("write", read_params, "s", ws).decision, Kind::Ask);
  engine_.grant_session("s", "write", pattern, Kind::Allow);
  EXPECT_DECISION(eval("write", read_params, "s", ws), Kind::Allow, "Allowed by session grant");
  touch(root_ / "a1.txt");
  // With unescaped brackets the grant would read [1] as a class and cover a1.txt too; the question
  // proves that it does not.
  EXPECT_EQ(eval("write", {{"file_path", (root_ / "a1.txt").native()}}, "s", ws).decision, Kind::Ask);

  // A grant written as the path itself (unescaped) still names that file.
  SessionGrant raw{"write", (root_ / "A[1].txt").native(), Kind::Allow};
  EXPECT_TRUE(raw.matches("write", lower(root_) + "/a[1].txt", std::nullopt));
  SessionGrant glob{"write", (root_ / "*.TXT").native(), Kind::Allow};
  EXPECT_TRUE(glob.matches("write", lower(root_) + "/b.txt", std::nullopt));
  EXPECT_FALSE(glob.matches("read", lower(root_) + "/b.txt", std::nullopt));
  SessionGrant cmd{"run_process_direct", "git status", Kind::Allow};
  EXPECT_TRUE(cmd.matches("run_process_direct", std::nullopt, "git status"));
  // A command grant is compared as exact text, so one trailing space is already a different
  // command, and a call without a command cannot match.
  EXPECT_FALSE(cmd.matches("run_process_direct", std::nullopt, "git status "));
  EXPECT_FALSE(cmd.matches("run_process_direct", std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace quorvane::tools::policy
