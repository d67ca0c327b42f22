#include "tools/python_runtime/host.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/hash.hpp"
#include "tools/python_runtime/host_files.hpp"
#include "tools/python_runtime/runtime_testutil.hpp"
#include "tools/tool_testutil.hpp"

namespace pr = quorvane::tools::python_runtime;
namespace rd = quorvane::tools::runtime_detection;
using quorvane::tools::runtime_testing::EnvGuard;
using quorvane::tools::runtime_testing::read_all;
using quorvane::tools::runtime_testing::StubUv;
using quorvane::tools::testing::TempDir;
namespace stdfs = std::filesystem;

namespace {

stdfs::file_time_type modified_at(const stdfs::path& p) { return stdfs::last_write_time(p); }

// Environment of one preparation test: a stub uv, its log, the uv cache under the temp dir.
struct Prep {
  TempDir dir;
  EnvGuard home{"HOME", (dir / "home").string()};  // the record of created files goes there
  StubUv uv{dir / "tools"};
  EnvGuard log{"STUB_UV_LOG", uv.log.string()};
  EnvGuard cache{"UV_CACHE_DIR", (dir / "cache").string()};
  EnvGuard fail{"STUB_UV_FAIL", std::nullopt};
  rd::RuntimeInfo base{"/usr/bin/python3", "3.11.2", false};

  rd::DetectedRuntimes runtimes(bool with_uv = true) const {
    rd::DetectedRuntimes d;
    d.python = base;
    if (with_uv) d.uv = rd::RuntimeInfo{uv.path(), "0.5.11", false};
    return d;
  }
  std::expected<pr::PythonExecutionContext, std::string> prepare(const stdfs::path& host, bool with_uv = true) {
    return pr::ensure_python_environment(host, base, runtimes(with_uv), stdfs::path("/opt/qv/bin"), false);
  }
};

TEST(Preparation, FreshScratchHostInGitTreeThenIntact) {
  Prep t;
  t.dir.write("repo/.git/info/exclude", "# git ls-files --others --exclude-from=.git/info/exclude\n*.o");
  stdfs::path host = t.dir / "repo/data/scratch/s1";
  t.base.version = "v3.11.2 ";

  auto ctx = t.prepare(host);
  ASSERT_TRUE(ctx) << ctx.error();
  const std::string h = host.string() + "/";
  EXPECT_EQ(read_all(t.dir / "repo/.git/info/exclude"),
            "# git ls-files --others --exclude-from=.git/info/exclude\n*.o\n.quorvane/\n");
  EXPECT_FALSE(stdfs::exists(host / ".quorvane/.gitignore"));
  EXPECT_EQ(read_all(host / "pyproject.toml"),
            "[project]\nname = \"quorvane-ws-runtime\"\nversion = \"1.0.0\"\nrequires-python = \">3.10\"\n"
            "dependencies = []\n");
  EXPECT_EQ(read_all(host / ".python-version"), "3.11.2\n");
  EXPECT_EQ(t.uv.argvs(),
            (std::vector<std::vector<std::string>>{
                {"lock", "--directory", h, "--python", "/usr/bin/python3", "--offline", "--no-python-downloads"},
                {"venv", h + ".venv", "--python", "/usr/bin/python3", "--allow-existing", "--offline",
                 "--no-python-downloads"}}));
  auto calls = t.uv.calls();
  EXPECT_EQ(calls[0]["cwd"], host.string());
  EXPECT_EQ(calls[0]["env"]["UV_CACHE_DIR"], (t.dir / "cache").string());
  EXPECT_TRUE(stdfs::is_directory(t.dir / "cache"));

  EXPECT_EQ(ctx->program, h + ".venv/bin/python");
  EXPECT_TRUE(ctx->args.empty());
  EXPECT_EQ(ctx->venv_dir, stdfs::path(h + ".venv"));
  EXPECT_FALSE(ctx->workspace_bound);
  ASSERT_EQ(ctx->env.size(), 4u);
  EXPECT_EQ(ctx->env[0].first, "PATH");
  EXPECT_TRUE(ctx->env[0].second.starts_with(h + ".venv/bin:")) << ctx->env[0].second;
  EXPECT_NE(ctx->env[0].second.find(":/opt/qv/bin:"), std::string::npos);
  EXPECT_EQ(ctx->env[1], (std::pair<std::string, std::string>{"VIRTUAL_ENV", h + ".venv"}));
  EXPECT_EQ(ctx->env[2], (std::pair<std::string, std::string>{"UV_CACHE_DIR", (t.dir / "cache").string()}));
  EXPECT_EQ(ctx->env[3], (std::pair<std::string, std::string>{"QUORVANE_PYTHON_RUNTIME_ROOT", h}));

  // An intact host: nothing written, no process.
  auto before_project = modified_at(host / "pyproject.toml");
  auto before_exclude = read_all(t.dir / "repo/.git/info/exclude");
  auto again = t.prepare(host);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *ctx);
  EXPECT_EQ(t.uv.calls().size(), 2u);
  EXPECT_EQ(modified_at(host / "pyproject.toml"), before_project);
  EXPECT_EQ(read_all(t.dir / "repo/.git/info/exclude"), before_exclude);

  // Deleting the lock re-locks without recreating the environment.
  stdfs::remove(host / "uv.lock");
  ASSERT_TRUE(t.prepare(host));
  ASSERT_EQ(t.uv.calls().size(), 3u);
  EXPECT_EQ(t.uv.argvs()[2][0], "lock");

  // Another base version: .python-version rewritten, environment and lock rebuilt.
  t.base.version = "3.11.9";
  auto rebuilt = t.prepare(host);
  EXPECT_EQ(read_all(host / ".python-version"), "3.11.9\n");
  auto argvs = t.uv.argvs();
  ASSERT_EQ(argvs.size(), 5u);
  EXPECT_EQ(argvs[3][0], "lock");
  EXPECT_EQ(argvs[4][0], "venv");
}

TEST(Preparation, NothingIsWrittenWithoutUv) {
  Prep t;
  stdfs::path host = t.dir / "scratch/s2";
  auto r = t.prepare(host, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unable to create an isolated Python environment because no uv runtime is available");
  EXPECT_FALSE(stdfs::exists(host));
  EXPECT_TRUE(t.uv.calls().empty());
}

TEST(Preparation, GitExcludeTable) {
  struct Case {
    std::string before, after;
  } cases[] = {
      {"", ".quorvane/\n"},
      {"*.o", "*.o\n.quorvane/\n"},
      {"  .quorvane/ \n", "  .quorvane/ \n"},
      {"/.quorvane/\n", "/.quorvane/\n.quorvane/\n"},
  };
  for (const auto& c : cases) {
    Prep t;
    EnvGuard fail("STUB_UV_FAIL", "lock=stop here");
    t.dir.write("repo/.git/info/exclude", c.before);
    // A repository below the host is not looked at; the one two levels above is changed.
    t.dir.write("repo/a/scratch/s/inner/.git/info/exclude", "");
    auto r = t.prepare(t.dir / "repo/a/scratch/s");
    ASSERT_FALSE(r);
    EXPECT_EQ(read_all(t.dir / "repo/.git/info/exclude"), c.after) << c.before;
    EXPECT_EQ(read_all(t.dir / "repo/a/scratch/s/inner/.git/info/exclude"), "");
    EXPECT_FALSE(stdfs::exists(t.dir / "repo/a/scratch/s/.quorvane/.gitignore"));
  }
}

// The exclude file is reached from the folder holding .git without following a link; a worktree's .git
// file leads the walk on to the repository above.
TEST(Preparation, GitMetadataIsNeverWrittenThroughALink) {
  Prep t;
  t.dir.write("outside/info/exclude", "*.o\n");
  t.dir.write("repo/.git/info/exclude", "");
  stdfs::create_directories(t.dir / "repo/linked/ws");
  stdfs::create_symlink(t.dir / "outside", t.dir / "repo/linked/.git");
  ASSERT_TRUE(t.prepare(t.dir / "repo/linked/ws"));
  EXPECT_EQ(read_all(t.dir / "outside/info/exclude"), "*.o\n");
  EXPECT_EQ(read_all(t.dir / "repo/.git/info/exclude"), "");  // the walk ended at the linked .git
  EXPECT_EQ(read_all(t.dir / "repo/linked/ws/.quorvane/.gitignore"), "*\n!.gitignore\n");

  t.dir.write("repo/worktree/.git", "gitdir: ../.git/worktrees/wt\n");
  ASSERT_TRUE(t.prepare(t.dir / "repo/worktree"));
  EXPECT_EQ(read_all(t.dir / "repo/.git/info/exclude"), ".quorvane/\n");
  EXPECT_FALSE(stdfs::exists(t.dir / "repo/worktree/.quorvane/.gitignore"));
}

TEST(Preparation, UvFailureTextAndClass) {
  Prep t;
  EnvGuard fail("STUB_UV_FAIL", "lock=error: No solution found when resolving dependencies");
  stdfs::path host = t.dir / "scratch/s3";
  auto r = t.prepare(host);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), t.uv.path() + " lock --directory " + host.string() +
                           "/ --python /usr/bin/python3 --offline --no-python-downloads failed: error: No solution "
                           "found when resolving dependencies");
  EXPECT_EQ(pr::classify_uv_failure(r.error()), pr::UvFailureClass::Semantic);

  auto missing = pr::run_process((t.dir / "nope").string(), {"lock"}, t.dir.path(), t.dir / "cache");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "failed to execute " + (t.dir / "nope").string() + ": No such file or directory (os error 2)");

  auto silent = pr::run_process("/bin/false", {"a", "b"}, t.dir.path(), t.dir / "cache");
  EXPECT_EQ(silent.error(), "/bin/false a b failed: process exited with status exit status: 1");
}

// A host directory's content is the user's, whatever the directory is called; a record the host itself
// carries changes nothing.
TEST(Preparation, UserFilesAreNeverOverwrittenInAnyHost) {
  for (std::string_view kind : {"project", "scratch/proj"}) {
    SCOPED_TRACE(kind);
    Prep t;
    const stdfs::path ws = t.dir / kind;
    const std::string hint = kind == "project" ? "move it away or use the session-scratch scope)" : "move it away)";
    t.dir.write(std::string(kind) + "/pyproject.toml", "[project]\nname = \"mine\"\n");
    t.dir.write(std::string(kind) + "/.quorvane/runtime-created.json",
                "{\"created\": [\"pyproject.toml\", \".python-version\", \"uv.lock\", \".venv\"]}\n");
    auto r = t.prepare(ws);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "refusing to modify " + ws.string() +
                             "/pyproject.toml: it was not created by the Python runtime preparation (" + hint);
    EXPECT_EQ(read_all(ws / "pyproject.toml"), "[project]\nname = \"mine\"\n");
    EXPECT_FALSE(stdfs::exists(ws / ".quorvane/.gitignore"));  // refused before anything was written
    EXPECT_TRUE(t.uv.calls().empty());

    // A user's .venv of another version and their lock are not deleted either.
    stdfs::remove(ws / "pyproject.toml");
    t.dir.write(std::string(kind) + "/.venv/pyvenv.cfg", "version = 3.0.1\n");
    t.dir.write(std::string(kind) + "/.venv/bin/python", "");
    t.dir.write(std::string(kind) + "/uv.lock", "mine");
    r = t.prepare(ws);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("/uv.lock: it was not created"), std::string::npos) << r.error();
    stdfs::remove(ws / "uv.lock");
    r = t.prepare(ws);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("/.venv: it was not created"), std::string::npos) << r.error();
    EXPECT_EQ(read_all(ws / ".venv/pyvenv.cfg"), "version = 3.0.1\n");

    // What preparation made itself it may rewrite later while it still is what it made; the record is
    // the user's, not the host's.
    stdfs::remove_all(ws / ".venv");
    ASSERT_TRUE(t.prepare(ws));
    auto record_file = pr::CreatedRecord::file_for(stdfs::canonical(ws));
    ASSERT_TRUE(record_file);
    EXPECT_TRUE(record_file->string().starts_with((t.dir / "home/.quorvane/runtime-created/").string()));
    auto record = nlohmann::json::parse(read_all(*record_file));
    EXPECT_EQ(record["host"], stdfs::canonical(ws).string());
    EXPECT_FALSE(record.contains("created"));
    for (const char* name : {"pyproject.toml", ".python-version", "uv.lock"}) {
      EXPECT_EQ(record["files"][name], nlohmann::json({{"sha256", {quorvane::base::sha256_hex(read_all(ws / name))}}}))
          << name;
    }
    struct stat venv {};
    ASSERT_EQ(::lstat((ws / ".venv").c_str(), &venv), 0);
    EXPECT_EQ(record["files"][".venv"]["inode"], venv.st_ino);
    EXPECT_TRUE(record["files"][".venv"].contains("birth_ns") || record["files"][".venv"].contains("change_ns"));
    // The environment is made again and the record names the new folder (its inode number may be the
    // old one's again, the file system is free to reuse it; its birth or change time is not).
    const auto old_venv = record["files"][".venv"];
    t.base.version = "3.11.9";
    ASSERT_TRUE(t.prepare(ws));
    EXPECT_EQ(read_all(ws / ".python-version"), "3.11.9\n");
    EXPECT_EQ(t.uv.argvs().size(), 4u);  // locked and made again
    ASSERT_EQ(::lstat((ws / ".venv").c_str(), &venv), 0);
    record = nlohmann::json::parse(read_all(*record_file));
    EXPECT_EQ(record["files"][".venv"]["inode"], venv.st_ino);
    EXPECT_NE(record["files"][".venv"], old_venv);

    // A file changed since: in a workspace it is no longer what preparation made and is left as it is;
    // in a scratch folder what preparation created there stays the runtime's and is restored.
    t.dir.write(std::string(kind) + "/pyproject.toml", "[project]\nname = \"edited\"\n");
    r = t.prepare(ws);
    if (kind == "project") {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "refusing to modify " + ws.string() +
                               "/pyproject.toml: it was not created by the Python runtime preparation (" + hint);
      EXPECT_EQ(read_all(ws / "pyproject.toml"), "[project]\nname = \"edited\"\n");
      t.dir.write(std::string(kind) + "/pyproject.toml", std::string(pr::kProjectTemplate));
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(read_all(ws / "pyproject.toml"), pr::kProjectTemplate);
    }

    // A directory made again under the same path does not inherit the record (the old one is moved
    // away rather than deleted, so that its inode number cannot be handed to the new one).
    stdfs::rename(ws, t.dir / "moved-away");
    t.dir.write(std::string(kind) + "/pyproject.toml", "[project]\nname = \"new\"\n");
    EXPECT_FALSE(t.prepare(ws));
    EXPECT_EQ(read_all(ws / "pyproject.toml"), "[project]\nname = \"new\"\n");
  }
}

// In a scratch folder the claims in its own state directory count only while the user's record of that
// path holds their host id: with that record gone, or claims copied to another folder, a changed file is
// refused again.
TEST(Preparation, ScratchClaimsCountOnlyWithTheUsersRecord) {
  Prep t;
  const stdfs::path host = t.dir / "scratch/s1";
  ASSERT_TRUE(t.prepare(host));
  const std::string claims = read_all(host / ".quorvane/runtime-created.json");
  EXPECT_NE(claims.find("\"host_id\""), std::string::npos);

  t.dir.write("scratch/s1/pyproject.toml", "[project]\nname = \"edited\"\n");
  ASSERT_TRUE(t.prepare(host));
  EXPECT_EQ(read_all(host / "pyproject.toml"), pr::kProjectTemplate);

  const stdfs::path other = t.dir / "scratch/s2";
  t.dir.write("scratch/s2/.quorvane/runtime-created.json", claims);
  t.dir.write("scratch/s2/pyproject.toml", "[project]\nname = \"mine\"\n");
  auto copied = t.prepare(other);
  ASSERT_FALSE(copied);
  EXPECT_NE(copied.error().find("/s2/pyproject.toml: it was not created"), std::string::npos) << copied.error();

  auto record_file = pr::CreatedRecord::file_for(stdfs::canonical(host));
  ASSERT_TRUE(record_file);
  stdfs::remove(*record_file);
  t.dir.write("scratch/s1/pyproject.toml", "[project]\nname = \"edited\"\n");
  auto unvouched = t.prepare(host);
  ASSERT_FALSE(unvouched);
  EXPECT_NE(unvouched.error().find("/s1/pyproject.toml: it was not created"), std::string::npos) << unvouched.error();
  EXPECT_EQ(read_all(host / "pyproject.toml"), "[project]\nname = \"edited\"\n");
}

// Links planted in a host directory: nothing is written or deleted through them.
TEST(Preparation, PlantedLinksAreNeverFollowed) {
  Prep t;
  const stdfs::path ws = t.dir / "ws";
  const stdfs::path outside = t.dir / "outside";
  t.dir.write("outside/file", "outside\n");
  t.dir.write("outside/venv/pyvenv.cfg", "version = 3.11.2\n");
  t.dir.write("outside/venv/bin/python", "");
  stdfs::create_directories(ws / ".quorvane");
  stdfs::create_symlink(outside / "file", ws / ".quorvane/.gitignore");
  ASSERT_TRUE(t.prepare(ws));
  EXPECT_FALSE(stdfs::is_symlink(ws / ".quorvane/.gitignore"));
  EXPECT_EQ(read_all(ws / ".quorvane/.gitignore"), "*\n!.gitignore\n");

  // Files the runtime created, later swapped for links, are no longer what it made: refused, and the
  // links neither followed nor removed.
  for (const char* name : {"pyproject.toml", ".python-version", "uv.lock", ".venv"}) {
    SCOPED_TRACE(name);
    stdfs::remove_all(ws / name);
    stdfs::create_symlink(outside / (std::string(name) == ".venv" ? "venv" : "file"), ws / name);
    auto refused = t.prepare(ws);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "refusing to modify " + ws.string() + "/" + name +
                                   ": it was not created by the Python runtime preparation (move it away or use "
                                   "the session-scratch scope)");
    EXPECT_TRUE(stdfs::is_symlink(ws / name));
    stdfs::remove(ws / name);
  }
  ASSERT_TRUE(t.prepare(ws));
  EXPECT_EQ(read_all(ws / "pyproject.toml"), pr::kProjectTemplate);
  EXPECT_EQ(read_all(outside / "file"), "outside\n");
  EXPECT_EQ(read_all(outside / "venv/pyvenv.cfg"), "version = 3.11.2\n");
  EXPECT_TRUE(stdfs::exists(outside / "venv/bin/python"));

  // A linked state directory is refused with the reason; a linked git exclude file is left alone like a
  // linked .git, and the state directory keeps itself out of git.
  stdfs::remove_all(ws / ".quorvane");
  stdfs::create_symlink(outside, ws / ".quorvane");
  t.base.version = "3.11.9";
  auto r = t.prepare(ws);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to create workspace state dir: " + ws.string() + "/.quorvane is a symbolic link");
  stdfs::remove(ws / ".quorvane");
  stdfs::create_directories(ws / ".git/info");
  stdfs::create_symlink(outside / "file", ws / ".git/info/exclude");
  r = t.prepare(ws);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_all(ws / ".quorvane/.gitignore"), "*\n!.gitignore\n");
  EXPECT_TRUE(stdfs::is_symlink(ws / ".git/info/exclude"));
  EXPECT_EQ(read_all(outside / "file"), "outside\n");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(outside), stdfs::directory_iterator()), 2);
}

TEST(NeedsRecreate, Table) {
  TempDir dir;
  auto venv = dir / ".venv";
  EXPECT_EQ(pr::needs_recreate(venv, "3.11.2"), true);  // no venv
  stdfs::create_directories(venv / "bin");
  EXPECT_EQ(pr::needs_recreate(venv, "3.11.2"), true);  // no interpreter
  dir.write(".venv/bin/python", "");
  EXPECT_EQ(pr::needs_recreate(venv, "3.11.2"), true);  // no pyvenv.cfg
  struct Case {
    std::string cfg;
    bool rebuild;
  } cases[] = {
      {"home = /usr/bin\nversion_info = 3.11.2\n", false},
      {"version = 3.11.1\n", true},
      {"version=v3.11.2\nversion_info = 3.0\n", false},
      {"version = v3.11.2\n", true},                      // the "v" is removed before trimming
      {"version_info = 3.0\nversion = 3.11.2\n", false},  // "version" decides
      {"version = 3.11.2\r\n", false},
      {"home = /usr/bin\nno equals sign\n", true},
  };
  for (const auto& c : cases) {
    dir.write(".venv/pyvenv.cfg", c.cfg);
    EXPECT_EQ(pr::needs_recreate(venv, "3.11.2"), c.rebuild) << c.cfg;
  }
  dir.write(".venv/pyvenv.cfg", "version = \xff\n");
  auto bad = pr::needs_recreate(venv, "3.11.2");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("failed to read " + (venv / "pyvenv.cfg").string() + ": ")) << bad.error();
}

TEST(UvFailure, ClassTable) {
  struct Case {
    std::string text;
    std::optional<pr::UvFailureClass> cls;
  } cases[] = {
      {"error: No solution found when resolving", pr::UvFailureClass::Semantic},
      {"invalid peer certificate: UnknownIssuer; connection reset", pr::UvFailureClass::Tls},
      {"operation Timed Out", pr::UvFailureClass::Timeout},
      {"dns error: failed to lookup", pr::UvFailureClass::Dns},
      {"HTTP status 503 Service Unavailable", pr::UvFailureClass::Server},
      {"TLS handshake timeout", pr::UvFailureClass::Tls},
      {"request failed because of 503", pr::UvFailureClass::Semantic},
      {"something else", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pr::classify_uv_failure(c.text), c.cls) << c.text;
  EXPECT_EQ(pr::uv_failure_class_name(pr::UvFailureClass::Server), "server");
}

TEST(ManagedEnvironment, PathOrderAndInvalidEntries) {
  TempDir dir;
  EnvGuard home("HOME", dir.str());
  EnvGuard path("PATH", "/usr/bin:/bin");
  EnvGuard cache("UV_CACHE_DIR", std::nullopt);
  auto env = pr::build_environment(stdfs::path("/w/.venv"), stdfs::path("/opt/qv/bin"), stdfs::path("/c"));
  EXPECT_EQ(env, (pr::EnvPairs{
                     {"PATH", "/w/.venv/bin:" + dir.str() + "/.quorvane/python-tools/bin:/opt/qv/bin:/usr/bin:/bin"},
                     {"VIRTUAL_ENV", "/w/.venv"},
                     {"UV_CACHE_DIR", "/c"}}));
  EXPECT_EQ(pr::build_environment(stdfs::path("/a:b"), std::nullopt, std::nullopt)[0],
            (std::pair<std::string, std::string>{"PATH", ""}));

  auto managed = pr::managed_python_environment(stdfs::path("/w"), stdfs::path("/w/.venv"), std::nullopt, true);
  ASSERT_EQ(managed.size(), 5u);
  EXPECT_EQ(managed[2], (std::pair<std::string, std::string>{"UV_CACHE_DIR", dir.str() + "/.quorvane/uv-cache"}));
  EXPECT_EQ(managed[3], (std::pair<std::string, std::string>{"QUORVANE_PYTHON_RUNTIME_ROOT", "/w"}));
  EXPECT_EQ(managed[4], (std::pair<std::string, std::string>{"QUORVANE_PYTHON_RUNTIME_MODE", "workspace"}));
  EXPECT_EQ(pr::managed_python_environment(stdfs::path("/w/"), std::nullopt, std::nullopt, false)[2].second, "/w");
}

TEST(ManagedEnvironment, CacheAndToolDirectoriesWithoutHome) {
  TempDir dir;
  EnvGuard home("HOME", std::nullopt);
  EnvGuard profile("USERPROFILE", std::nullopt);
  EnvGuard tmp("TMPDIR", dir.str());
  EnvGuard cache("UV_CACHE_DIR", std::nullopt);
  EXPECT_EQ(pr::workspace_uv_cache_dir("/h"), stdfs::path("/h/.quorvane/uv-cache"));
  auto dirs = pr::persistent_python_tool_directories();
  EXPECT_EQ(dirs.envs, dir / "quorvane/python-tools/envs");
  EXPECT_EQ(dirs.bin, dir / "quorvane/python-tools/bin");
  EXPECT_EQ(dirs.uv_cache, dir / "quorvane/uv-cache");
  {
    EnvGuard set("UV_CACHE_DIR", "");
    EXPECT_EQ(pr::workspace_uv_cache_dir("/h"), stdfs::path(""));
  }

  // The shared fallback goes on PATH only once it is a private directory of ours.
  EnvGuard path("PATH", "/bin");
  EXPECT_EQ(pr::build_environment(std::nullopt, std::nullopt, std::nullopt)[0].second, "/bin");
  ASSERT_TRUE(pr::checked_temp_fallback_root(true));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "quorvane").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(pr::build_environment(std::nullopt, std::nullopt, std::nullopt)[0].second,
            (dir / "quorvane/python-tools/bin").string() + ":/bin");
  ::chmod((dir / "quorvane").c_str(), 0777);
  EXPECT_FALSE(pr::checked_temp_fallback_root(true));
  stdfs::remove(dir / "quorvane");
  stdfs::create_directory_symlink(dir.path(), dir / "quorvane");
  EXPECT_FALSE(pr::checked_temp_fallback_root(true));
}

TEST(HostDirectory, ResolutionRules) {
  TempDir dir;
  auto s1 = dir / "scratch/s1";
  stdfs::create_directories(s1 / "work/deeper");
  stdfs::create_directories(dir / "ws");
  const auto canon = [](const stdfs::path& p) { return stdfs::canonical(p); };
  EXPECT_EQ(pr::normalize_session_scratch_dir(s1 / "work/deeper"), canon(s1));
  EXPECT_EQ(pr::normalize_session_scratch_dir(s1), canon(s1));
  EXPECT_EQ(pr::normalize_session_scratch_dir(dir / "ws"), std::nullopt);
  EXPECT_EQ(pr::normalize_session_scratch_dir(dir / "missing"), std::nullopt);

  using pr::RuntimeScope;
  EXPECT_EQ(pr::resolve_runtime_host_dir(s1 / "work", dir / "ws", std::nullopt, RuntimeScope::Workspace),
            canon(dir / "ws"));
  EXPECT_EQ(pr::resolve_runtime_host_dir(s1 / "work", std::nullopt, std::nullopt, RuntimeScope::Workspace),
            std::nullopt);
  EXPECT_EQ(pr::resolve_runtime_host_dir(dir / "ws", dir / "ws", s1, RuntimeScope::Auto), canon(s1));
  EXPECT_EQ(pr::resolve_runtime_host_dir(s1 / "work", dir / "ws", std::nullopt, RuntimeScope::SessionScratch),
            canon(s1));
  dir.write("ws/.venv/bin/python", "");
  EXPECT_EQ(pr::auto_managed_signal_reason(dir / "ws"), std::optional<std::string>("auto-existing-runtime"));
  EXPECT_EQ(pr::resolve_runtime_host_dir(s1, dir / "ws", std::nullopt, RuntimeScope::Auto), canon(s1));
  dir.write("ws/.venv/pyvenv.cfg", "version = 3.11.2\n");
  EXPECT_EQ(pr::resolve_runtime_host_dir(s1, dir / "ws", std::nullopt, RuntimeScope::Auto), canon(dir / "ws"));
}

// A home folder directly below one named "scratch" (or below such a folder's child) is the user's: neither
// it nor its ancestors host a runtime, while scratch folders below the home still do.
TEST(HostDirectory, TheHomeAndItsAncestorsAreNoScratchHosts) {
  TempDir dir;
  stdfs::create_directories(dir / "scratch/alice/home/proj/src");
  stdfs::create_directories(dir / "scratch/alice/home/.quorvane/sessions/scratch/s1/work");
  stdfs::create_directories(dir / "scratch/bob/work");
  const auto canon = [](const stdfs::path& p) { return stdfs::canonical(p); };
  for (const char* home : {"scratch/alice", "scratch/alice/home", "scratch/alice/home/"}) {
    SCOPED_TRACE(home);
    EnvGuard guard("HOME", (dir / home).string());
    EXPECT_EQ(pr::normalize_session_scratch_dir(dir / "scratch/alice/home/proj/src"), std::nullopt);
    EXPECT_EQ(pr::normalize_session_scratch_dir(dir / "scratch/alice"), std::nullopt);
    EXPECT_EQ(pr::resolve_runtime_host_dir(dir / "scratch/alice/home/proj/src", std::nullopt, std::nullopt,
                                           pr::RuntimeScope::Auto),
              std::nullopt);
    auto session = dir / "scratch/alice/home/.quorvane/sessions/scratch/s1";
    EXPECT_EQ(pr::normalize_session_scratch_dir(session / "work"), canon(session));
    EXPECT_EQ(pr::normalize_session_scratch_dir(dir / "scratch/bob/work"), canon(dir / "scratch/bob"));
  }
}

TEST(VenvPythonPath, Table) {
  TempDir dir;
  dir.write("proj/.venv/pyvenv.cfg", "");
  struct Case {
    std::string program;
    bool expected;
  } cases[] = {
      {".venv/bin/python3", true},
      {"  .venv/bin/python  ", true},
      {".venv/bin/PYTHON.EXE", true},
      {".venv/bin/python3.11", false},
      {"/usr/bin/python3", false},
      {".venv/bin/pip", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pr::is_venv_python_path(c.program, dir / "proj"), c.expected) << c.program;
}

TEST(WriteIfChanged, SameTextLeavesTheFileAlone) {
  TempDir dir;
  auto p = dir / "a/b/file.txt";
  EXPECT_EQ(pr::write_if_changed_with_status(p, "x\n"), true);
  auto before = modified_at(p);
  EXPECT_EQ(pr::write_if_changed_with_status(p, "x\n"), false);
  EXPECT_EQ(modified_at(p), before);
  EXPECT_EQ(pr::write_if_changed_with_status(p, "y\n"), true);
  EXPECT_EQ(read_all(p), "y\n");
  EXPECT_TRUE(pr::write_if_changed_async(p, "z"));
  EXPECT_EQ(read_all(p), "z");

  dir.write("blocker", "");
  auto err = pr::write_if_changed_with_status(dir / "blocker/x", "1");
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().starts_with("failed to create parent dir: ")) << err.error();

  nlohmann::ordered_json record;
  record["b"] = 1;
  record["a"] = "x";
  ASSERT_TRUE(pr::write_json_file(dir / "state.json", record));
  EXPECT_EQ(read_all(dir / "state.json"), "{\n  \"b\": 1,\n  \"a\": \"x\"\n}\n");
  EXPECT_EQ(pr::read_json_document(dir / "state.json"), record);
  EXPECT_EQ(pr::read_json_document(dir / "missing.json"), std::nullopt);
}

TEST(RedactUrlCredentials, Table) {
  EXPECT_EQ(pr::redact_url_credentials("uv pip install --index-url https://user:secret@pypi.example/simple x"),
            "uv pip install --index-url https://***@pypi.example/simple x");
  EXPECT_EQ(pr::redact_url_credentials("https://pypi.org/simple and http://t@h:1?q"),
            "https://pypi.org/simple and http://***@h:1?q");
  EXPECT_EQ(pr::redact_url_credentials("no url"), "no url");
}

}  // namespace
