// Repair, rewriting and Python recognition of process requests: tables of the shapes models send.

#include <gtest/gtest.h>

#include "tools/run_process/recognition.hpp"
#include "tools/run_process/repair.hpp"
#include "tools/tool_testutil.hpp"

namespace quorvane::tools::run_process {
namespace {

using Args = std::vector<std::string>;

// Each row pairs a raw program text with the expected name. The results are compared as optionals
// because two outcomes look alike but differ: a blank text gives no name at all, while ".exe"
// gives a name that is present and empty once its extension is gone.
TEST(RunProcessRepair, NormalizeProgramName) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // The steps combine: "C:\Tools\PIP.EXE" loses its directories, is lower-cased and then loses
  // ".exe", leaving "pip". A trailing separator does not produce an empty last component, so
  // "tools/" still gives "tools".
  for (const auto& c : std::vector<Case>{{"C:\\Tools\\PIP.EXE", "pip"},
                                         {"/usr/local/bin/Python3", "python3"},
                                         {"tools/", "tools"},
                                         {"   ", std::nullopt},
                                         {".exe", ""},
                                         {"npm.cmd", "npm"},
                                         {" git ", "git"}}) {
    EXPECT_EQ(normalize_program_name(c.in), c.out) << c.in;
  }
}

TEST(RunProcessRepair, CompatWords) {
  EXPECT_EQ(parse_python_compat_words("python -c 'print(1)'"), (Args{"python", "-c", "print(1)"}));
  EXPECT_EQ(parse_python_compat_words("a \"b c\" d\\ e '' \"\""), (Args{"a", "b c", "d e"}));
  // Inside single quotes a backslash is an ordinary character. A backslash that ends the line has
  // nothing to escape and is kept as text.
  EXPECT_EQ(parse_python_compat_words("'a\\b' x\\"), (Args{"a\\b", "x\\"}));
  // U+3000, the ideographic space, separates words too, so splitting is not limited to ASCII
  // blanks.
  EXPECT_EQ(parse_python_compat_words("a\u3000b"), (Args{"a", "b"}));
  EXPECT_EQ(parse_python_compat_words(""), Args{});
  // An open quote fails the whole line; the words read before it, here pip and install, are not
  // returned.
  EXPECT_EQ(parse_python_compat_words("pip install 'a b").error(), kUnmatchedQuotesText);
}

TEST(RunProcessRepair, InferDirectProgramAndArgs) {
  struct Case {
    std::optional<std::string> program;
    Args args;
    std::optional<ProgramArgs> out;  // none: the error below
    std::string error;
  };
  // Without a program, a first argument that is a Python or uv line is split and later arguments
  // follow its words, so "uv pip install requests" and "x" give pip, install, requests, x. "ls
  // -la" is not split and stays whole as the program. With a program given, the same distinction
  // holds: python's single argument "my script.py" becomes two words, while git's "commit -m x"
  // remains one.
  const std::vector<Case> cases = {
      {std::nullopt, {"python script.py --flag"}, ProgramArgs{"python", {"script.py", "--flag"}}, ""},
      {std::nullopt, {"python -c 'print(1)'"}, ProgramArgs{"python", {"-c", "print(1)"}}, ""},
      {std::nullopt, {"git", "status"}, ProgramArgs{"git", {"status"}}, ""},
      {std::nullopt, {"ls -la"}, ProgramArgs{"ls -la", {}}, ""},
      {std::nullopt, {"uv pip install requests", "x"}, ProgramArgs{"uv", {"pip", "install", "requests", "x"}}, ""},
      {std::nullopt, {}, std::nullopt, std::string(kMissingProgramText)},
      {"uv", {"pip install 'a b"}, std::nullopt, std::string(kUnmatchedQuotesText)},
      {"python", {"my script.py"}, ProgramArgs{"python", {"my", "script.py"}}, ""},
      {"python", {"script.py"}, ProgramArgs{"python", {"script.py"}}, ""},
      {"git", {"commit -m x"}, ProgramArgs{"git", {"commit -m x"}}, ""},
  };
  for (const auto& c : cases) {
    auto got = infer_direct_program_and_args(c.program, c.args);
    if (c.out) {
      // The check must stop the test here, because dereferencing an expected that holds an error
      // is undefined. The argument count helps tell which row failed.
      ASSERT_TRUE(got.has_value()) << c.args.size();
      EXPECT_EQ(*got, *c.out);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(RunProcessRepair, BunRewrite) {
  const std::optional<std::string> bun = "/opt/q/bun";
  // Naming packages turns install into bun's add, and -D becomes -d. The package names keep their
  // order.
  auto r = rewrite_direct_command_to_bun("npm", {"install", "-D", "typescript", "pptxgenjs"}, bun);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->program, "/opt/q/bun");
  EXPECT_EQ(r->args, (Args{"add", "-d", "typescript", "pptxgenjs"}));
  // The note says plain bun even though the program to start is the full path passed in.
  EXPECT_EQ(r->note, "Quorvane normalized `npm install -D typescript pptxgenjs` to `bun add -d typescript pptxgenjs`.");
  auto node = rewrite_direct_command_to_bun("node", {"build.js", "--prod"}, bun);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->args, (Args{"run", "build.js", "--prod"}));
  auto run = rewrite_direct_command_to_bun("pnpm", {"run", "build", "--x"}, bun);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->args, (Args{"run", "build", "--x"}));
  // These npm forms are left as they are: install without packages, a global install, the short
  // alias i, and run followed by an option where a script name would stand.
  for (const Args& args : {Args{"install"}, Args{"install", "-g", "x"}, Args{"i", "x"}, Args{"run", "-x"}}) {
    EXPECT_FALSE(rewrite_direct_command_to_bun("npm", args, bun)) << args[0];
  }
  // Node is rewritten only when a script comes first, so an option such as --version stays with
  // node.
  EXPECT_FALSE(rewrite_direct_command_to_bun("node", {"--version"}, bun));
  EXPECT_FALSE(rewrite_direct_command_to_bun("npx", {"x"}, bun));
  // The same node call was rewritten above; without a Bun path the request keeps its original
  // program.
  EXPECT_FALSE(rewrite_direct_command_to_bun("node", {"build.js"}, std::nullopt));
}

TEST(RunProcessRepair, PipAndUvRunRewrites) {
  EXPECT_EQ(rewrite_direct_pip_like_command("python3", {"-m", "pip", "install", "x"}),
            (ProgramArgs{"uv", {"pip", "install", "x"}}));
  EXPECT_EQ(rewrite_direct_pip_like_command("pip", {"list"}), (ProgramArgs{"uv", {"pip", "list"}}));
  // The word pip directly after the interpreter counts as a pip call even without -m. In the next
  // case it is the code given to -c, so nothing changes.
  EXPECT_EQ(rewrite_direct_pip_like_command("python", {"pip", "list"}), (ProgramArgs{"uv", {"pip", "list"}}));
  EXPECT_EQ(rewrite_direct_pip_like_command("python", {"-c", "pip"}), (ProgramArgs{"python", {"-c", "pip"}}));
  // This rewrite leaves pip3 alone, although detect_python_command_intent reports the same call as
  // Pip.
  EXPECT_EQ(rewrite_direct_pip_like_command("pip3", {"install", "x"}), (ProgramArgs{"pip3", {"install", "x"}}));

  // An option between run and python keeps the call with uv, since starting the interpreter
  // directly would drop the --with rich requirement.
  EXPECT_EQ(rewrite_direct_uv_run_python_command("uv", {"run", "--with", "rich", "python", "x.py"}),
            (ProgramArgs{"uv", {"run", "--with", "rich", "python", "x.py"}}));
  // The outer quotes around the code are removed. No shell strips them in a direct call, and
  // Python would otherwise evaluate a string literal and print nothing.
  EXPECT_EQ(rewrite_direct_uv_run_python_command("uv", {"run", "python", "-c", "'print(1)'"}),
            (ProgramArgs{"python", {"-c", "print(1)"}}));
  // The -- separator is consumed, and py is replaced by python.
  EXPECT_EQ(rewrite_direct_uv_run_python_command("uv", {"run", "--", "py", "x.py"}), (ProgramArgs{"python", {"x.py"}}));

  EXPECT_EQ(normalized_run_process_args("python", {"python", "x.py"}), Args{"x.py"});
  // For git the repeated name is kept before a plain word but dropped before an option, as the
  // next case shows. Python's repeated name goes even before a script.
  EXPECT_EQ(normalized_run_process_args("git", {"git", "status"}), (Args{"git", "status"}));
  EXPECT_EQ(normalized_run_process_args("git", {"git", "--version"}), Args{"--version"});
  // A repeated name that is the only argument is kept, so the list does not become empty.
  EXPECT_EQ(normalized_run_process_args("git", {"git"}), Args{"git"});
}

TEST(RunProcessRepair, TerminalArgsAndInterpreterPaths) {
  EXPECT_EQ(validate_terminal_args({}), std::string(kTerminalArgsText));
  EXPECT_EQ(validate_terminal_args({"a", "b"}), std::string(kTerminalArgsText));
  EXPECT_EQ(validate_terminal_args({" \n "}), std::string(kTerminalEmptyText));
  EXPECT_EQ(validate_terminal_args({"ls"}), std::nullopt);

  testing::TempDir dir;
  // A pyvenv.cfg file marks its directory as a Python virtual environment. The interpreter beside
  // it is an empty file, so the path checks below cannot depend on running it.
  dir.write("venv/pyvenv.cfg", "version = 3.11.0\n");
  dir.write("venv/bin/python3", "");
  dir.write("skills/x/SKILL.md", "");
  dir.write("skills/x/pyproject.toml", "");
  EXPECT_EQ(validate_python_process_target("/opt/tools/bin/python3", dir.path()),
            std::string(kManagedVenvRequiredText));
  // A bare name is not a path and passes here.
  EXPECT_EQ(validate_python_process_target("python3", dir.path()), std::nullopt);
  EXPECT_EQ(validate_python_process_target("/usr/bin/python3.12", dir.path()), std::nullopt);
  EXPECT_EQ(validate_python_process_target((dir / "venv/bin/python3").string(), dir.path()), std::nullopt);
  // Relative paths are resolved against the directory passed in, not the test process's own
  // working directory.
  EXPECT_EQ(validate_python_process_target("venv/bin/python3", dir.path()), std::nullopt);
  EXPECT_TRUE(is_uv_run_with_skill_project(dir.path(), "uv", {"run", "--project", "skills/x", "python", "a.py"}));
  EXPECT_TRUE(is_uv_run_with_skill_project(dir.path(), "uv", {"run", "--project=skills/x", "a.py"}));
  // After -- the words belong to the command being run, so this --project is not an option of uv.
  EXPECT_FALSE(is_uv_run_with_skill_project(dir.path(), "uv", {"run", "--", "--project", "skills/x"}));
  EXPECT_FALSE(is_uv_run_with_skill_project(dir.path(), "uv", {"run", "--project"}));
}

TEST(RunProcessRecognition, DirectIntent) {
  using K = PythonCommandIntent::Kind;
  struct Case {
    std::string program;
    Args args;
    std::optional<PythonCommandIntent> out;
  };
  // A Pip intent starts with the word pip whatever the spelling, so pip3 install x gives pip,
  // install, x. Code for -c that arrives in pieces is joined with blanks into one argument; its
  // quotes stay when they no longer enclose the whole text. Program names match exactly here: a
  // path or a capital letter gives no intent.
  const std::vector<Case> cases = {
      {"python", {"-m", "pip", "install", "x"}, PythonCommandIntent{K::Pip, {"pip", "install", "x"}}},
      {"python3", {"pip", "list"}, PythonCommandIntent{K::Pip, {"pip", "list"}}},
      {"python", {}, PythonCommandIntent{K::Run, {}}},
      {"python", {"-c", "'print(1)'"}, PythonCommandIntent{K::Run, {"-c", "print(1)"}}},
      {"python",
       {"-c", "'import", "sys;", "print(sys.argv)'", "a"},
       PythonCommandIntent{K::Run, {"-c", "'import sys; print(sys.argv)' a"}}},
      {"uv", {"run", "--with", "rich", "python", "x.py"}, PythonCommandIntent{K::Run, {"x.py"}}},
      {"uv", {"run", "script.py", "a"}, PythonCommandIntent{K::Run, {"script.py", "a"}}},
      {"uv", {"run", "pytest"}, std::nullopt},
      {"uv", {"python", "list"}, PythonCommandIntent{K::Run, {"list"}}},
      {"uv", {"sync"}, std::nullopt},
      {"uv", {"pip", "install", "x"}, PythonCommandIntent{K::Pip, {"pip", "install", "x"}}},
      {"pip3", {"install", "x"}, PythonCommandIntent{K::Pip, {"pip", "install", "x"}}},
      {"/usr/bin/python3", {"x.py"}, std::nullopt},
      {"Python", {"x.py"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_python_command_intent(false, c.program, c.args), c.out) << c.program;
  EXPECT_EQ(detect_python_command_intent(false, std::nullopt, {"python"}), std::nullopt);
}

TEST(RunProcessRecognition, TerminalIntentAndGuard) {
  // Two checks decide together: first each simple command of the line, then the intent of the line
  // as a whole. Either one is enough.
  auto python_terminal = [](const std::string& command) {
    for (const auto& simple : terminal_simple_commands(command)) {
      if (terminal_simple_command_invokes_python(simple)) return true;
    }
    return detect_python_command_intent(true, std::nullopt, {command}).has_value();
  };
  // Python is also found behind assignments, sudo, env and uv options, after &&, and inside a
  // command substitution.
  for (std::string c : {"python x.py", "python3 -V", "pytest -q", "pyenv versions", "pip install x", "uv pip install x",
                        "uv run python x.py", "source .venv/bin/activate && python x.py", "python -c 'print(1)'",
                        "ls && python x.py", "FOO=1 sudo python3 x.py", "echo $(python x)",
                        "env -i X=1 uv --project d run app.py", "/usr/local/bin/PYTHON3 x"}) {
    EXPECT_TRUE(python_terminal(c)) << c;
  }
  for (std::string c : {"echo hi", "uv sync", "uv add requests", "echo python", "sudo -u root python", "ls -la | wc -l",
                        "echo \"a;python\""}) {
    EXPECT_FALSE(python_terminal(c)) << c;
  }
  // The terminal form of the intent alone.
  for (std::string c :
       {"pip install x | tee log", "python -c print(1)", "echo hi", "uv run --with 'x' python y.py", "uv sync"}) {
    // These lines go through the whole-line check only. A pipe is enough to give no intent, even
    // when the first command is a pip install.
    EXPECT_FALSE(detect_python_command_intent(true, std::nullopt, {c})) << c;
  }

  using Cmds = std::vector<std::vector<std::string>>;
  EXPECT_EQ(terminal_simple_commands("ls; python x.py"), (Cmds{{"ls"}, {"python", "x.py"}}));
  // Doubled operators count as one separator and leave no empty command between them, so four
  // operators give five commands.
  EXPECT_EQ(terminal_simple_commands("a&&b||c|d&e").size(), 5u);
  EXPECT_EQ(terminal_simple_commands("echo \"a;b\""), (Cmds{{"echo", "a;b"}}));
  // The substitution becomes a command of its own and leaves "$" as a word of the outer one. That
  // is how "echo $(python x)" is recognised above.
  EXPECT_EQ(terminal_simple_commands("echo $(python x)"), (Cmds{{"echo", "$"}, {"python", "x"}}));
}

}  // namespace
}  // namespace quorvane::tools::run_process
