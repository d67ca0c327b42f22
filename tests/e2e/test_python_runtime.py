"""python-runtime.* through `quorvane stdio`, with the stub uv of tests/fixtures first on PATH."""

import json
import os
import tempfile
import time
import unittest

import qv

STUB_UV = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "stub_uv")
NO_HOST = ("unable to resolve an isolated Python environment; execution was blocked to avoid falling back "
           "to a system Python")


class PythonRuntime(unittest.TestCase):
    def start(self, extra=None, tools_only=False):
        self.tools = self.enterContext(tempfile.TemporaryDirectory())
        os.symlink(os.path.abspath(STUB_UV), os.path.join(self.tools, "uv"))
        self.uv_log = os.path.join(self.tools, "uv.jsonl")
        self.wait_file = os.path.join(self.tools, "go")
        env = {
            "PATH": self.tools if tools_only else self.tools + ":/usr/bin:/bin",
            "STUB_UV_LOG": self.uv_log,
            "STUB_UV_WAIT_FILE": self.wait_file,
            "UV_CACHE_DIR": os.path.join(self.tools, "cache"),
        }
        env.update(extra or {})
        self.q = self.enterContext(qv.Quorvane(extra_env=env))
        self.scratch = os.path.join(self.q.home, "sessions", "scratch", "s1")
        os.makedirs(os.path.join(self.scratch, "work"))
        self.scratch = os.path.realpath(self.scratch)

    def release(self):
        open(self.wait_file, "w").close()

    def uv_calls(self):
        if not os.path.exists(self.uv_log):
            return []
        with open(self.uv_log, encoding="utf-8") as f:
            calls = [json.loads(line) for line in f if line.strip()]
        return [c for c in calls if c["argv"] != ["--version"]]

    def snapshot(self, params):
        return self.q.request("python-runtime.status", params)["result"]["snapshot"]

    def wait_settled(self, params, timeout=120):
        deadline = time.monotonic() + timeout
        while True:
            snap = self.snapshot(params)
            if snap["status"] != "preparing":
                return snap
            if time.monotonic() > deadline:
                raise TimeoutError(f"still preparing: {snap}")
            time.sleep(0.05)

    def test_prepare_scratch_then_ready(self):
        self.start()
        params = {"cwd": os.path.join(self.scratch, "work")}
        self.assertEqual(self.q.request("python-runtime.status", params, id="s0"),
                         {"id": "s0", "result": {"snapshot": None}})
        first = self.q.request("python-runtime.prepare", params, id="p1")
        second = self.q.request("python-runtime.prepare", {"cwd": self.scratch}, id="p2")
        expected = {"command": None, "generation": 1, "has_workspace_binding": False, "last_error": None,
                    "reason": None, "runtime_host_dir": self.scratch, "status": "preparing"}
        self.assertEqual(first["result"]["snapshot"], expected)
        self.assertEqual(second["result"]["snapshot"], expected)
        self.assertIn('{"id":"p1","result":{"snapshot":{"command":null,"generation":1,'
                      '"has_workspace_binding":false,"last_error":null,"reason":null,"runtime_host_dir":'
                      + json.dumps(self.scratch) + ',"status":"preparing"}}}', self.q.lines)

        self.release()
        snap = self.wait_settled(params)
        self.assertEqual(snap, {"command": self.scratch + "/.venv/bin/python", "generation": 1,
                                "has_workspace_binding": False, "last_error": None, "reason": "forced-managed",
                                "runtime_host_dir": self.scratch, "status": "ready"})
        self.assertEqual([c["argv"][0] for c in self.uv_calls()], ["lock", "venv"])
        self.assertEqual(self.uv_calls()[0]["env"]["UV_CACHE_DIR"], os.path.join(self.tools, "cache"))

        # A ready, intact environment is reused without new work.
        again = self.q.request("python-runtime.prepare", params)["result"]["snapshot"]
        self.assertEqual(again, snap)
        self.assertEqual(len(self.uv_calls()), 2)

        # Abandon: a new generation, the result cleared.
        self.assertEqual(self.q.request("python-runtime.abandon", params, id="a1"), {"id": "a1", "result": {"ok": True}})
        self.assertEqual(self.snapshot(params),
                         {"command": None, "generation": 2, "has_workspace_binding": False, "last_error": None,
                          "reason": None, "runtime_host_dir": self.scratch, "status": "abandoned"})

    def test_workspace_request_uses_the_workspace(self):
        self.start()
        ws = os.path.join(self.q.home, "proj")
        os.makedirs(ws)
        self.release()
        params = {"cwd": os.path.join(self.scratch, "work"), "workspace": ws}
        snap = self.q.request("python-runtime.prepare", params)["result"]["snapshot"]
        self.assertEqual(snap["runtime_host_dir"], os.path.realpath(ws))
        self.assertTrue(snap["has_workspace_binding"])
        self.assertEqual(snap["generation"], 1)
        done = self.wait_settled(params)
        self.assertEqual(done["status"], "ready", done)
        self.assertTrue(os.path.exists(os.path.join(ws, ".venv", "bin", "python")))
        # "Workspace" is not a scope name: the auto scope applies and, the workspace now holding an
        # environment, it is still the host directory.
        capital = self.snapshot(dict(params, runtime_scope="Workspace"))
        self.assertEqual(capital["runtime_host_dir"], os.path.realpath(ws))
        # The session-scratch scope names the scratch directory, which was never prepared.
        self.assertIsNone(self.snapshot(dict(params, runtime_scope="session-scratch")))

    def test_workspace_with_a_users_project_file_fails_the_preparation(self):
        self.start()
        ws = os.path.join(self.q.home, "proj")
        os.makedirs(ws)
        with open(os.path.join(ws, "pyproject.toml"), "w") as f:
            f.write("[project]\nname = 'mine'\n")
        self.release()
        params = {"workspace": ws, "runtime_scope": "workspace"}
        self.q.request("python-runtime.prepare", params)
        snap = self.wait_settled(params)
        self.assertEqual(snap["status"], "failed")
        self.assertEqual(snap["last_error"],
                         f"refusing to modify {os.path.realpath(ws)}/pyproject.toml: it was not created by the Python "
                         "runtime preparation (move it away or use the session-scratch scope)")
        with open(os.path.join(ws, "pyproject.toml")) as f:
            self.assertEqual(f.read(), "[project]\nname = 'mine'\n")

    def test_failed_preparation_then_restart(self):
        self.start(extra={"STUB_UV_FAIL": "lock=error: No solution found when resolving dependencies"})
        self.release()
        params = {"cwd": self.scratch}
        self.q.request("python-runtime.prepare", params)
        snap = self.wait_settled(params)
        uv = "uv"  # the system uv is started by its bare name
        self.assertEqual(snap["status"], "failed")
        self.assertEqual(snap["last_error"],
                         f"{uv} lock --directory {self.scratch}/ --python {os.path.realpath('/usr/bin/python3')}"
                         " --offline --no-python-downloads failed: error: No solution found when resolving dependencies")
        again = self.q.request("python-runtime.prepare", params)["result"]["snapshot"]
        self.assertEqual(again["generation"], 2)
        self.assertIsNone(again["last_error"])

    def test_errors_and_abandon_of_a_new_directory(self):
        self.start()
        self.assertEqual(self.q.request("python-runtime.prepare", {"workspace": ""}, id="e1"),
                         {"id": "e1", "error": {"code": -2, "message": NO_HOST}})
        self.assertEqual(self.q.request("python-runtime.prepare", None, id="e2"),
                         {"id": "e2", "error": {"code": -2, "message": NO_HOST}})
        self.assertEqual(self.q.request("python-runtime.reset", {}, id="e3"),
                         {"id": "e3", "error": {"code": -1, "message": "unknown python-runtime method: python-runtime.reset"}})
        self.assertEqual(self.q.request("python-runtime.abandon", {"cwd": "/nonexistent"}, id="e4"),
                         {"id": "e4", "result": {"ok": True}})
        self.q.request("python-runtime.abandon", {"cwd": self.scratch, "workspace": 7})
        self.assertEqual(self.snapshot({"cwd": self.scratch}),
                         {"command": None, "generation": 1, "has_workspace_binding": False, "last_error": None,
                          "reason": None, "runtime_host_dir": self.scratch, "status": "abandoned"})

    def test_directories_with_nul_are_refused(self):
        # A directory cut at its NUL would name another runtime: nothing is prepared, looked up or
        # abandoned, here the workspace's runtime that is being prepared.
        self.start()
        ws = os.path.join(self.q.home, "proj")
        os.makedirs(ws)
        params = {"cwd": os.path.join(self.scratch, "work"), "workspace": ws}
        self.assertEqual(self.q.request("python-runtime.prepare", params)["result"]["snapshot"]["status"], "preparing")
        self.assertTrue(qv.eventually(lambda: len(self.uv_calls()) == 1), "the preparation did not start")
        for method in ("python-runtime.prepare", "python-runtime.status", "python-runtime.abandon"):
            for key in ("workspace", "cwd", "runtime_cwd"):
                with self.subTest(method=method, key=key):
                    bad = dict(params, **{key: params.get(key, ws) + "\0x"})
                    res = self.q.request(method, bad)
                    self.assertEqual(res.get("error"), {"code": -2, "message": f"params.{key} must not contain NUL"}, res)
        self.assertEqual(self.snapshot(params)["status"], "preparing")
        self.assertEqual(len(self.uv_calls()), 1)
        self.release()
        self.assertEqual(self.wait_settled(params)["status"], "ready")
        self.assertEqual(sorted(os.listdir(self.scratch)), ["work"])

    def test_no_base_python(self):
        self.start(tools_only=True)  # only the stub uv on PATH: no python3 or python to build on
        self.assertEqual(self.q.request("python-runtime.prepare", {"cwd": self.scratch}, id="n1"),
                         {"id": "n1", "error": {"code": -2, "message":
                          "unable to create an isolated Python environment because no base Python runtime is available"}})


if __name__ == "__main__":
    unittest.main()
