/*
 * Checks owner runtimes from the id rules up to full materialisation. The pure functions are
 * tested with tables and exact manifest text. Materialisation runs against a temporary home
 * directory, a stub uv placed first on PATH and a fake shim program, and is judged by the stub's
 * logged calls, the recorded index outcomes and the files left on disk. The larger fixture builds
 * on the smaller one, and several tests call materialisation repeatedly on the same directory, so
 * their steps depend on order.
 */
#include "tools/python_runtime/owner.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/python_runtime/runtime_testutil.hpp"
#include "tools/tool_testutil.hpp"

namespace pr = quorvane::tools::python_runtime;
namespace rd = quorvane::tools::runtime_detection;
using quorvane::tools::runtime_testing::EnvGuard;
using quorvane::tools::runtime_testing::read_all;
using quorvane::tools::runtime_testing::StubUv;
using quorvane::tools::runtime_testing::write_script;
using quorvane::tools::testing::TempDir;
namespace stdfs = std::filesystem;

namespace {

// The valid column judges the sanitised output, not the input. Three and four underscores both end
// as "a--b": three give one pair plus a leftover dash, four give two pairs, and each pair shrinks
// to one dash in a single pass.
TEST(OwnerId, SanitiseTable) {
  struct Case {
    std::string in, out;
    bool valid;
  } cases[] = {
      {"quorvane-ocr", "quorvane-ocr", true},
      {"Ocr", "cr", true},
      {"ABC!", "", false},
      {"a__b", "a-b", true},
      {"a___b", "a--b", false},
      {"a____b", "a--b", false},
      {"-x-", "x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pr::sanitize_python_owner_id(c.in), c.out) << c.in;
    EXPECT_EQ(pr::python_script_runtime_environment(c.out).has_value(), c.valid) << c.in;
  }
  EXPECT_EQ(pr::python_script_runtime_environment("a--b").error(), "invalid python runtime id: a--b");
}

// A valid owner with one tool and one script. The order of the members matters: home reads the
// path of dir, so dir has to be constructed first.
struct OwnerFixture {
  TempDir dir;
  EnvGuard home{"HOME", dir.str()};
  pr::PythonRuntimeOwnerHint owner;
  OwnerFixture() {
    dir.write("src/run.py", "print('hi')\n");
    owner.owner_id = "demo-owner";
    owner.label = "Demo";
    owner.source = "agent";
    owner.source_root = (dir / "src").string();
    owner.tools = {{"black", "black"}};
    // "black" repeats the tool's package to exercise the removal of duplicates, and "x y >= 1"
    // shows that a requirement with spaces stays one argument.
    owner.scripts = {{"runner", "run.py", {"rapidocr==3.8.1", "black", "x y >= 1"}}};
  }
};

TEST(OwnerValidation, ErrorTable) {
  OwnerFixture f;
  // The unchanged owner must pass first; otherwise an error in the table could come from the
  // fixture and not from the change under test.
  ASSERT_TRUE(pr::validate_python_runtime_owner(f.owner));
  // This file has to exist so that "../outside.py" resolves and fails at the containment check.
  // "../missing.py" stops earlier, while it is being resolved.
  f.dir.write("outside.py", "");
  struct Case {
    std::function<void(pr::PythonRuntimeOwnerHint&)> change;
    std::string error;
  } cases[] = {
      {[](auto& o) { o.owner_id = "ABC"; }, "invalid python runtime owner id: ABC"},
      {[](auto& o) { o.source = " "; }, "invalid owner source: \" \""},
      {[](auto& o) { o.source = "a\x01"; }, "invalid owner source: \"a\\u{1}\""},
      {[](auto& o) { o.source_root = "rel"; }, "owner source root must be absolute: rel"},
      {[&](auto& o) { o.source_root = (f.dir / "nope").string(); },
       "failed to resolve owner source root " + (f.dir / "nope").string() + ": No such file or directory (os error 2)"},
      {[](auto& o) { o.tools[0].executable = "a/b"; }, "invalid tool executable: \"a/b\""},
      {[](auto& o) { o.tools[0].executable = ".."; }, "invalid tool executable: \"..\""},
      {[](auto& o) { o.tools[0].executable = "é"; }, "invalid tool executable: \"é\""},
      {[](auto& o) { o.tools[0].package = "a b"; }, "invalid tool package/module: \"a b\""},
      {[](auto& o) { o.scripts[0].name = " runner"; }, "invalid script name: \" runner\""},
      {[](auto& o) { o.scripts[0].path = "/abs.py"; }, "script path must be relative: /abs.py"},
      {[&](auto& o) { o.scripts[0].path = "../outside.py"; },
       "script target escapes owner source root: " + (f.dir / "outside.py").string()},
      {[&](auto& o) { o.scripts[0].path = "../missing.py"; }, "failed to resolve script target ../missing.py under " +
                                                                  (f.dir / "src").string() +
                                                                  ": No such file or directory (os error 2)"},
      {[](auto& o) { o.scripts[0].requirements = {"a\nb"}; }, "invalid script requirement: \"a\\nb\""},
  };
  for (const auto& c : cases) {
    // Each case alters a fresh copy, so one broken field never hides another.
    auto o = f.owner;
    c.change(o);
    auto r = pr::validate_python_runtime_owner(o);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(OwnerManifest, ExactBytesAndMatches) {
  OwnerFixture f;
  // The tool's package comes first, so the later "black" from the script is dropped and the other
  // two keep their order.
  EXPECT_EQ(pr::owner_runtime_packages(f.owner), (std::vector<std::string>{"black", "rapidocr==3.8.1", "x y >= 1"}));
  auto m = pr::owner_manifest_value(f.owner);
  ASSERT_TRUE(m) << m.error();
  // The manifest holds the resolved target, so the expected path is resolved as well, in case the
  // temporary directory is reached through a link. The source root is expected exactly as given.
  std::string target = stdfs::canonical(f.dir / "src/run.py").string();
  // The full text is compared because materialisation decides by text whether to rewrite the file.
  // A change in key order or indentation would rewrite existing manifests.
  EXPECT_EQ(
      quorvane::base::json::dump_pretty(*m, 2),
      "{\n"
      "  \"entries\": [\n"
      "    {\n"
      "      \"env\": {\n        \"PYTHONIOENCODING\": \"utf-8\",\n        \"PYTHONUTF8\": \"1\"\n      },\n"
      "      \"kind\": \"module\",\n"
      "      \"module\": \"black\",\n"
      "      \"name\": \"black\",\n"
      "      \"requirements\": [\n        \"black\"\n      ]\n"
      "    },\n"
      "    {\n"
      "      \"env\": {\n        \"PYTHONIOENCODING\": \"utf-8\",\n        \"PYTHONUTF8\": \"1\"\n      },\n"
      "      \"kind\": \"script\",\n"
      "      \"name\": \"runner\",\n"
      "      \"requirements\": [\n        \"rapidocr==3.8.1\",\n        \"black\",\n        \"x y >= 1\"\n      ],\n"
      "      \"target\": \"" +
          target +
          "\"\n"
          "    }\n"
          "  ],\n"
          "  \"install\": {\n    \"requirements\": [\n      \"black\",\n      \"rapidocr==3.8.1\",\n      \"x y >= "
          "1\"\n    ]\n  },\n"
          "  \"owner\": {\n    \"id\": \"demo-owner\",\n    \"label\": \"Demo\",\n    \"source\": \"agent\",\n"
          "    \"sourceRoot\": \"" +
          f.owner.source_root +
          "\"\n  },\n"
          "  \"runtime\": {\n    \"kind\": \"python-venv\",\n    \"python\": \".venv/bin/python\",\n    \"venv\": "
          "\".venv\"\n  },\n"
          "  \"schemaVersion\": 1\n"
          "}");
  f.dir.write("m.json", quorvane::base::json::dump_pretty(*m, 2));
  EXPECT_TRUE(pr::owner_manifest_requirements_match(f.dir / "m.json", f.owner));
  f.dir.write("m.json", "{\"schemaVersion\": 2, \"install\": {\"requirements\": [\"black\"]}}");
  EXPECT_FALSE(pr::owner_manifest_requirements_match(f.dir / "m.json", f.owner));
  // A file that does not exist counts as a mismatch and not as an error.
  EXPECT_FALSE(pr::owner_manifest_requirements_match(f.dir / "missing.json", f.owner));
}

// Materialisation with a stub uv and a fake shim program beside a fake executable directory.
struct Materialize : OwnerFixture {
  StubUv uv{dir / "tools"};
  // The stub's directory comes first so that it is found before an installed uv; the system
  // directories supply the base Python.
  EnvGuard path{"PATH", (dir / "tools").string() + ":/usr/bin:/bin"};
  EnvGuard log{"STUB_UV_LOG", uv.log.string()};
  EnvGuard fail{"STUB_UV_FAIL", std::nullopt};
  EnvGuard pip{"STUB_UV_PIP", std::nullopt};
  stdfs::path exe_dir = dir / "app/bin";
  std::vector<std::string> recorded;
  // Empty unless a test sets it. Materialisation then makes a single attempt without an index and
  // records nothing.
  std::optional<pr::PythonPackageCommandPolicy> policy;
  pr::OwnerMaterializeOptions options;

  // Detection results are cached across tests, so the cache is cleared before this fixture's PATH
  // is used and again in the destructor, which keeps the stub out of later tests.
  Materialize() {
    rd::testing::reset_detection_cache();
    write_script(exe_dir / "quorvane-python-shim", "#!/bin/sh\n");
    options.bin_dir = exe_dir;
    // The callback reads the policy when it is called, so a test can set it after construction.
    // Both callbacks capture this, so the fixture must stay where it was built.
    options.indexes.resolve_policy = [this](const std::string&, const std::vector<std::string>&) { return policy; };
    options.indexes.record_result = [this](std::string_view id, std::string_view url, bool ok,
                                           const std::optional<std::string>& cls) {
      recorded.push_back(std::string(id) + " " + std::string(url) + " " + (ok ? "ok" : "fail:" + cls.value_or("-")));
    };
  }
  ~Materialize() { rd::testing::reset_detection_cache(); }
  // Shortens each logged call to its subcommand, for example "venv" or "pip install", so that
  // tests can compare the order of steps without the arguments.
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const auto& a : uv.argvs()) out.push_back(a[0] + (a.size() > 1 && a[0] == "pip" ? " " + a[1] : ""));
    return out;
  }
};

// One runtime goes through four calls, and the log of uv commands grows from two to three to four.
// Each step relies on the state left by the one before it.
TEST(OwnerMaterialize, CreateThenFastPathThenPinChange) {
  Materialize m;
  // Without the tool, the list starts with the script's own requirements and "black" comes from
  // the script alone.
  m.owner.tools.clear();
  auto env = pr::materialize_python_runtime_owner(m.owner, m.options);
  ASSERT_TRUE(env) << env.error();
  stdfs::path runtime = m.dir / ".quorvane/python-tools/runtimes/demo-owner";
  EXPECT_EQ(env->runtime_dir, runtime);
  EXPECT_EQ(m.commands(), (std::vector<std::string>{"venv", "pip install"}));
  auto argvs = m.uv.argvs();
  // Expects /usr/bin/python3 in its resolved form, so the test needs that interpreter on the
  // machine.
  EXPECT_EQ(argvs[0], (std::vector<std::string>{"venv", (runtime / ".venv").string(), "--python",
                                                stdfs::canonical("/usr/bin/python3").string(), "--allow-existing",
                                                "--seed", "--no-python-downloads"}));
  EXPECT_EQ(argvs[1], (std::vector<std::string>{"pip", "install", "--python", (runtime / ".venv/bin/python").string(),
                                                "rapidocr==3.8.1", "black", "x y >= 1"}));
  EXPECT_EQ(m.uv.calls()[1]["cwd"], runtime.string());
  EXPECT_EQ(m.uv.calls()[1]["env"]["UV_CACHE_DIR"], (m.dir / ".quorvane/uv-cache").string());
  EXPECT_EQ(stdfs::read_symlink(runtime / "bin/runner"), m.exe_dir / "quorvane-python-shim");
  // Shows that the file on disk, once parsed, equals the manifest the owner yields.
  EXPECT_TRUE(pr::owner_manifest_contract_match(*env, m.owner));
  std::string manifest = read_all(runtime / "manifest.json");
  // The manifest ends at the closing brace, without a final newline.
  EXPECT_EQ(manifest.back(), '}');

  // Unchanged: no detection, no uv, nothing rewritten.
  auto mtime = stdfs::last_write_time(runtime / "manifest.json");
  // An unchanged count shows that the fast path returned before looking for Python or uv; the
  // command log alone would not reveal a detection.
  int detections = rd::testing::detection_count();
  ASSERT_TRUE(pr::materialize_python_runtime_owner(m.owner, m.options));
  EXPECT_EQ(m.commands().size(), 2u);
  EXPECT_EQ(rd::testing::detection_count(), detections);
  EXPECT_EQ(stdfs::last_write_time(runtime / "manifest.json"), mtime);

  // A pin change installs into the existing environment.
  m.owner.scripts[0].requirements[0] = "rapidocr==3.9.0";
  ASSERT_TRUE(pr::materialize_python_runtime_owner(m.owner, m.options));
  EXPECT_EQ(m.commands(), (std::vector<std::string>{"venv", "pip install", "pip install"}));
  EXPECT_NE(read_all(runtime / "manifest.json").find("rapidocr==3.9.0"), std::string::npos);

  // A missing interpreter with matching requirements: venv only, no install.
  stdfs::remove(runtime / ".venv/bin/python");
  ASSERT_TRUE(pr::materialize_python_runtime_owner(m.owner, m.options));
  EXPECT_EQ(m.commands().back(), "venv");
  EXPECT_EQ(m.commands().size(), 4u);
}

TEST(OwnerMaterialize, IndexAttemptsUntilOneSucceeds) {
  Materialize m;
  // One primary and two fallbacks make three possible attempts. The second succeeds, so "pypi"
  // must not appear in the first part of the test.
  m.policy = pr::PythonPackageCommandPolicy{
      pr::PythonPackageCommandKind::Install,
      "tuna",
      "http://127.0.0.1:1/tuna",
      {{"ustc", "http://127.0.0.1:1/ustc", "", 1}, {"pypi", "http://127.0.0.1:1/pypi", "", 3}}};
  // The first install attempt fails, the second succeeds.
  m.dir.write("pip.json", "{\"exit\": 0}");
  EnvGuard pip("STUB_UV_PIP", (m.dir / "pip.json").string());
  EnvGuard fail("STUB_UV_FAIL", "pip=error: HTTP status 503 Service Unavailable");
  // Let the stub fail only while the marker exists: a wrapper uv removes it after the first pip call.
  stdfs::remove(m.dir / "tools/uv");
  // The marker is tested before it is created. The first pip call finds none, keeps the failure
  // setting and leaves the marker; the second finds it and drops the setting. The venv call does
  // neither.
  write_script(m.dir / "tools/uv", "#!/bin/sh\nif [ \"$1\" = pip ] && [ -e '" + (m.dir / "failed-once").string() +
                                       "' ]; then unset STUB_UV_FAIL; fi\n"
                                       "if [ \"$1\" = pip ]; then touch '" +
                                       (m.dir / "failed-once").string() +
                                       "'; fi\n"
                                       "exec '" +
                                       quorvane::tools::runtime_testing::stub_uv_source().string() + "' \"$@\"\n");
  auto env = pr::materialize_python_runtime_owner(m.owner, m.options);
  ASSERT_TRUE(env) << env.error();
  // The 503 text is classed as a server failure, and the success is recorded as well, so both
  // outcomes reach the index health callback.
  EXPECT_EQ(m.recorded,
            (std::vector<std::string>{"tuna http://127.0.0.1:1/tuna fail:server", "ustc http://127.0.0.1:1/ustc ok"}));
  auto calls = m.uv.calls();
  // One venv call and two installs, so the installs are calls 1 and 2 below.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1]["env"]["UV_DEFAULT_INDEX"], "http://127.0.0.1:1/tuna");
  EXPECT_EQ(calls[2]["env"]["UV_DEFAULT_INDEX"], "http://127.0.0.1:1/ustc");

  // Every attempt failing: the last attempt's text.
  m.recorded.clear();
  stdfs::remove(m.dir / "failed-once");
  // A new requirement makes the manifest differ, so the install runs again. The interpreter
  // exists, so no venv call precedes it.
  m.owner.scripts[0].requirements = {"other==1"};
  EnvGuard always("STUB_UV_FAIL", "pip=error: no solution found");
  stdfs::remove(m.dir / "tools/uv");
  // The plain stub is back without the wrapper, so the failure setting holds for each pip call.
  stdfs::create_symlink(quorvane::tools::runtime_testing::stub_uv_source(), m.dir / "tools/uv");
  auto failed = pr::materialize_python_runtime_owner(m.owner, m.options);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "uv pip install --python " + (env->venv_dir / "bin/python").string() +
                                " black other==1 failed: error: no solution found");
  // The primary and both fallbacks were tried, and each failure was recorded.
  EXPECT_EQ(m.recorded.size(), 3u);
}

TEST(OwnerShim, LinkCases) {
  TempDir dir;
  auto exe = dir / "app/bin";
  write_script(exe / "quorvane-python-shim", "#!/bin/sh\n");
  auto shim = dir / "rt/bin/tool";
  // The test binary's directory holds no shim program.
  auto missing = pr::write_owner_shim_executable(shim);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("missing Quorvane Python shim executable: ")) << missing.error();

  // Permissions: a regular file gets 0755, a link is left alone.
  dir.write("rt/bin/file", "");
  ::chmod((dir / "rt/bin/file").c_str(), 0600);
  // The file starts at 0600, so 0755 afterwards can only come from this call.
  ASSERT_TRUE(pr::set_owner_shim_executable_permissions(dir / "rt/bin/file"));
  EXPECT_EQ(stdfs::status(dir / "rt/bin/file").permissions(), stdfs::perms(0755));
  EXPECT_EQ(pr::set_owner_shim_executable_permissions(dir / "rt/bin/none").error(),
            "failed to stat " + (dir / "rt/bin/none").string() + ": No such file or directory (os error 2)");
}

TEST(OwnerShim, MaterialisationReplacesFilesButNotDirectories) {
  Materialize m;
  m.owner.tools.clear();
  stdfs::path bin = m.dir / ".quorvane/python-tools/runtimes/demo-owner/bin";
  // The file is placed before the first run, so creating the directories has to cope with a bin
  // directory that already exists.
  m.dir.write(".quorvane/python-tools/runtimes/demo-owner/bin/runner", "a regular file");
  ASSERT_TRUE(pr::materialize_python_runtime_owner(m.owner, m.options));
  EXPECT_TRUE(stdfs::is_symlink(bin / "runner"));

  stdfs::remove(bin / "runner");
  stdfs::create_directories(bin / "runner");
  // The environment is already complete, so this call takes the fast path and the error comes from
  // the link step alone.
  auto r = pr::materialize_python_runtime_owner(m.owner, m.options);
  ASSERT_FALSE(r);
  // Only the start is compared, because the system's error for unlinking a directory differs
  // between platforms.
  EXPECT_TRUE(r.error().starts_with("failed to remove existing shim " + (bin / "runner").string() + ": ")) << r.error();
}

}  // namespace
