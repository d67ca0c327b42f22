/*
 * Checks plan_shim_command against manifests written into a temporary runtime directory. Each test
 * writes a manifest, plans a command for a path under bin and inspects the result; no link is
 * created and no interpreter is started, since planning needs only the path and the manifest.
 */
#include "python_shim/shim.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "base/temp_dir_testutil.hpp"

namespace fs = std::filesystem;
using quorvane::python_shim::plan_shim_command;

namespace {

// tmp must stay declared before dir, because dir is initialised from it and members are
// initialised in declaration order.
struct Runtime {
  quorvane::testutil::TempDir tmp{"qv-shim-"};
  fs::path dir = tmp.path();
  Runtime() { fs::create_directories(dir / "bin"); }
  // The temporary stream is closed at the end of the statement, so the text is on disk before
  // planning reads it. A second call replaces the earlier manifest.
  void manifest(const std::string& text) const { std::ofstream(dir / "manifest.json") << text; }
};

TEST(PythonShim, ScriptAndModuleEntries) {
  Runtime rt;
  rt.manifest(R"({"entries": [
      {"env": {"PYTHONUTF8": "1"}, "kind": "script", "name": "ocr", "requirements": [], "target": "/opt/r.py"},
      {"env": {}, "kind": "module", "module": "black", "name": "black", "requirements": ["black"]}],
      "runtime": {"kind": "python-venv", "python": ".venv/bin/python", "venv": ".venv"}, "schemaVersion": 1})");
  auto script = plan_shim_command(rt.dir / "bin/ocr", {"--x"});
  ASSERT_TRUE(script) << script.error();
  EXPECT_EQ(script->program, (rt.dir / ".venv/bin/python").string());
  EXPECT_EQ(script->argv, (std::vector<std::string>{script->program, "/opt/r.py", "--x"}));
  EXPECT_EQ(script->env, (std::map<std::string, std::string>{{"PYTHONUTF8", "1"}}));
  auto module = plan_shim_command(rt.dir / "bin/black", {});
  ASSERT_TRUE(module);
  EXPECT_EQ(module->argv, (std::vector<std::string>{module->program, "-m", "black"}));
  EXPECT_FALSE(plan_shim_command(rt.dir / "bin/other", {}));
}

TEST(PythonShim, RefusesPathsOutsideTheRuntime) {
  Runtime rt;
  rt.manifest(R"({"entries": [{"kind": "script", "name": "x", "target": "/t.py"}], "runtime": {"python": "../evil"}})");
  EXPECT_FALSE(plan_shim_command(rt.dir / "bin/x", {}));
  // Without a "runtime" object the default interpreter path applies, so the refusal comes from the
  // module name's leading "-".
  rt.manifest(R"({"entries": [{"kind": "module", "name": "x", "module": "-c"}]})");
  EXPECT_FALSE(plan_shim_command(rt.dir / "bin/x", {}));
  rt.manifest("not json");
  EXPECT_FALSE(plan_shim_command(rt.dir / "bin/x", {}));
}

}  // namespace
