"""run_process and python_execute through `quorvane stdio` (`tool.execute`), with the stub uv of
tests/fixtures first on PATH and the package indexes pointed at a closed loopback port."""

import glob
import json
import os
import socket
import stat
import tempfile
import unittest

import qv

HERE = os.path.dirname(os.path.abspath(__file__))
STUB_UV = os.path.join(HERE, "..", "fixtures", "stub_uv")

TERMINAL_ARGS = ("run_process with mode=terminal requires command: string. Do not pass args in terminal mode; "
                 "use mode=direct for argv.")
TERMINAL_EMPTY = "run_process with mode=terminal requires a non-empty command string"
TERMINAL_PYTHON = ("run_process terminal mode blocks Python execution. Use python_execute for temporary Python code "
                   "with packages, or run_process direct mode with program='python' for existing scripts.")
MISSING_PROGRAM = ("run_process with mode=direct requires a 'program' parameter. Example: program='git', "
                   "args=['status']. DO NOT include the program name in the args array.")
ENV_TEXT = "Parameter env must be an object with string values"


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def text_of(result):
    return "\n".join(item["text"] for item in result["content"] if item["type"] == "text")


def pid_gone(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


class RunProcess(unittest.TestCase):
    def setUp(self):
        self.start()

    def start(self, extra_env=None):
        self.tools = self.enterContext(tempfile.TemporaryDirectory())
        os.symlink(os.path.abspath(STUB_UV), os.path.join(self.tools, "uv"))
        self.uv_log = os.path.join(self.tools, "uv.jsonl")
        index = f"http://127.0.0.1:{closed_port()}/simple"
        env = {
            "PATH": self.tools + ":/usr/bin:/bin",
            "SHELL": "/bin/sh",
            "STUB_UV_LOG": self.uv_log,
            "UV_CACHE_DIR": os.path.join(self.tools, "cache"),
        }
        for name in ("TUNA", "USTC", "ALIYUN", "PYPI"):
            env["QUORVANE_PACKAGE_INDEX_" + name] = index
        env.update(extra_env or {})
        self.q = self.enterContext(qv.Quorvane(extra_env=env))
        self.ws = os.path.join(self.q.home, "ws")
        os.makedirs(os.path.join(self.ws, "sub"))

    def yolo(self, session="s"):
        self.assertEqual(self.q.request("permission.set_yolo_mode", {"session_id": session, "enabled": True})["result"],
                         {"enabled": True})

    def send(self, name, params, **extra):
        body = {"name": name, "params": params, "session_id": "s", "cwd": self.ws}
        body.update(extra)
        return self.q.send("tool.execute", body)

    def run_tool(self, name, params, timeout=120, **extra):
        res = self.q.wait_response(self.send(name, params, **extra), timeout=timeout)
        self.assertIn("result", res, res)
        return res["result"]

    def test_results_of_plain_runs(self):
        self.yolo()
        cases = [
            ({"mode": "direct", "program": "echo", "args": ["hi", "there"]}, "hi there\n", False),
            ({"mode": "terminal", "command": "echo out; echo err >&2; exit 3"}, "out\nerr\n\n[Exit code: 3]", True),
            ({"mode": "direct", "program": "true"}, "(no output)", False),
            ({"mode": "terminal", "command": "exit 4"}, "\n[Exit code: 4]", True),
            ({"mode": "direct", "program": "no-such-program-qv"}, "Error: No such file or directory (os error 2)", True),
            ({"mode": "terminal", "command": "printf a; printf 'b\\n' >&2"}, "ab\n", False),
            ({"mode": "direct", "args": ["git", "--version"], "program": "git"}, None, False),
        ]
        for params, text, is_error in cases:
            with self.subTest(params=params):
                result = self.run_tool("run_process", params)
                if text is not None:
                    self.assertEqual(text_of(result), text)
                self.assertEqual(result["is_error"], is_error)

    def test_line_and_byte_cuts(self):
        self.yolo()
        lines = text_of(self.run_tool("run_process", {"mode": "terminal", "command": "seq 1 150"}))
        self.assertEqual(lines, "[... 51 lines truncated ...]\n" + "".join(f"{i}\n" for i in range(52, 151)))
        big = text_of(self.run_tool("run_process", {"mode": "terminal",
                                                    "command": "head -c 20000 /dev/zero | tr '\\0' a; "
                                                               "head -c 30000 /dev/zero | tr '\\0' b"}))
        self.assertEqual(big, "b" * 30000)

    def test_inactivity_time_out(self):
        self.yolo()
        # Output every 0.3 s for 3 s outlasts a 2 s inactivity time-out; a loaded machine may stretch a gap
        # by well over a second without the run being stopped.
        steady = self.run_tool("run_process", {"mode": "terminal", "timeout": 2,
                                               "command": "for i in 1 2 3 4 5 6 7 8 9 10; do echo $i; sleep 0.3; done"})
        self.assertEqual(text_of(steady), "".join(f"{i}\n" for i in range(1, 11)))
        slept = self.run_tool("run_process", {"mode": "direct", "program": "sleep", "args": ["30"], "timeout": 0.5})
        self.assertEqual(slept, {"content": [{"type": "text", "text": "Command timed out after 0.5s"}], "is_error": True})

    def test_parameter_errors(self):
        self.yolo()
        mode_missing = "Missing required parameter: mode"
        cases = [
            ("run_process", [], mode_missing),
            ("run_process", {}, mode_missing),
            ("run_process", {"mode": None}, mode_missing),
            ("run_process", {"mode": "Direct"}, "Parameter mode must be one of: direct, terminal. Got: Direct"),
            ("run_process", {"mode": ""}, "Parameter mode must be one of: direct, terminal. Got: "),
            ("run_process", {"mode": "direct", "program": "echo", "args": None}, "Parameter args must be an array of strings"),
            ("run_process", {"mode": "direct", "program": "echo", "args": ["a", 1]}, "Parameter args must be an array of strings"),
            ("run_process", {"mode": "terminal", "command": "ls", "args": []}, TERMINAL_ARGS),
            ("run_process", {"mode": "terminal"}, TERMINAL_ARGS),
            ("run_process", {"mode": "terminal", "command": " \n "}, TERMINAL_EMPTY),
            ("run_process", {"mode": "direct", "program": "env", "env": {"A": 1}}, ENV_TEXT),
            ("run_process", {"mode": "direct", "program": "env", "env": None}, ENV_TEXT),
            ("run_process", {"mode": "direct"}, MISSING_PROGRAM),
            ("run_process", {"mode": "direct", "program": 7}, MISSING_PROGRAM),
            ("python_execute", {}, "Missing required parameter: code"),
            ("python_execute", {"code": " \n"}, "Missing required parameter: code"),
            ("python_execute", {"code": "1", "packages": None}, "Parameter packages must be an array of strings"),
            ("python_execute", {"code": "1", "packages": [""]}, "Parameter packages must be an array of non-empty strings"),
            ("python_execute", {"code": "1", "packages": [3]}, "Parameter packages must be an array of non-empty strings"),
            ("python_execute", {"code": "1", "args": "a"}, "Parameter args must be an array of strings"),
            ("python_execute", {"code": "1", "args": [" "]}, "Parameter args must be an array of non-empty strings"),
            ("python_execute", {"code": "1", "env": {"A": None}}, ENV_TEXT),
        ]
        for name, params, text in cases:
            with self.subTest(name=name, params=params):
                self.assertEqual(self.run_tool(name, params), {"content": [{"type": "text", "text": text}], "is_error": True})
        self.assertFalse(os.path.exists(self.uv_log))

    def test_parameters_that_cannot_reach_the_child_unchanged(self):
        # An env pair or a cwd that the child would receive altered (another variable, a cut name, value
        # or directory) is refused and nothing runs.
        self.yolo()
        work = os.path.join(self.q.home, "sessions", "scratch", "s1", "work")
        os.makedirs(work)
        marker = os.path.join(self.q.home, "ran")
        runs = {"run_process": {"mode": "terminal", "command": f"touch {marker}"},
                "python_execute": {"code": f"open({marker!r}, 'w')"}}
        bad_name = "Parameter env names must be non-empty and contain no '=' or NUL: "
        cases = [
            ({"env": {"A=B": "x"}}, bad_name + '"A=B"'),
            ({"env": {"": "x"}}, bad_name + '""'),
            ({"env": {"A\0B": "x", "OK": "1"}}, bad_name + '"A\\u0000B"'),
            ({"env": {"A": "x\0y"}}, 'Parameter env values must not contain NUL: "A"'),
            ({"cwd": "\0sub"}, "Parameter cwd must not contain NUL"),
            ({"cwd": "sub\0"}, "Parameter cwd must not contain NUL"),
        ]
        for name, params in runs.items():
            for extra, text in cases:
                with self.subTest(name=name, extra=extra):
                    result = self.run_tool(name, dict(params, **extra), cwd=work, timeout=120)
                    self.assertEqual(result, {"content": [{"type": "text", "text": text}], "is_error": True})
                    self.assertFalse(os.path.exists(marker))
            # The same call without the bad parameter runs.
            with self.subTest(name=name, control=True):
                self.assertFalse(self.run_tool(name, params, cwd=work, timeout=120)["is_error"])
                self.assertTrue(os.path.exists(marker))
                os.remove(marker)
        # An argument is not cut at a NUL either.
        result = self.run_tool("run_process", {"mode": "direct", "program": "touch", "args": [marker + "\0x"]})
        self.assertEqual(result, {"content": [{"type": "text", "text": "Parameter args must not contain NUL: argument 1"}],
                                  "is_error": True})
        self.assertFalse(os.path.exists(marker))

    def test_nul_anywhere_is_refused_before_anything_runs(self):
        # A text that would reach a child or a path cut at a NUL is refused before any package is
        # installed, the managed runtime is prepared, the workspace is snapshot or a process starts.
        self.yolo()
        self.assertEqual(self.q.request("backup.begin-turn", {"turn_id": "1", "workspace": self.ws})["result"],
                         {"ok": True})
        turns = os.path.join(self.q.home, ".quorvane", "checkpoints", "*", "*", "turn-1")
        scratch = os.path.join(self.q.home, "sessions", "scratch", "s1")
        work = os.path.join(scratch, "work")
        os.makedirs(work)
        call = {"workspace": self.ws, "cwd": work}
        marker = os.path.join(self.q.home, "ran")
        code = f"open({marker!r}, 'w')"
        python = {"code": code, "packages": ["rich"], "args": ["a"]}
        direct = {"mode": "direct", "program": "python", "args": ["-c", code]}
        terminal = {"mode": "terminal", "command": f"touch {marker}"}
        cases = [
            ("python_execute", dict(python, code=code + "\0"), {}, "Parameter code must not contain NUL"),
            ("python_execute", dict(python, args=["a", "b\0"]), {}, "Parameter args must not contain NUL: argument 2"),
            ("python_execute", dict(python, packages=["rich", "x\0y"]), {},
             "Parameter packages must not contain NUL: package 2"),
            ("run_process", dict(direct, args=["-c", code, "\0"]), {}, "Parameter args must not contain NUL: argument 3"),
            ("run_process", dict(direct, program="python\0"), {}, "Parameter program must not contain NUL"),
            ("run_process", {"mode": "direct", "program": "touch", "args": [marker + "\0x"]}, {},
             "Parameter args must not contain NUL: argument 1"),
            ("run_process", dict(terminal, command=terminal["command"] + "\0x"), {},
             "Parameter command must not contain NUL"),
        ]
        # The request's directories: a NUL there is a malformed request.
        for name, params in (("python_execute", python), ("run_process", direct), ("run_process", terminal)):
            cases += [
                (name, params, {"workspace": self.ws + "\0x"}, -2, "params.workspace must not contain NUL"),
                (name, params, {"runtime_cwd": self.ws + "\0x"}, -2, "params.runtime_cwd must not contain NUL"),
                (name, params, {"cwd": work + "\0x"}, -2, "params.cwd must not contain NUL"),
            ]
        for name, params, extra, *expected in cases:
            with self.subTest(name=name, params=params, extra=extra):
                res = self.q.wait_response(self.send(name, params, **dict(call, **extra)), timeout=120)
                self.assertFalse(os.path.exists(self.uv_log), "uv was run")
                self.assertFalse(os.path.exists(marker), "the code ran")
                self.assertEqual(glob.glob(turns), [], "the workspace was snapshot")
                self.assertEqual((os.listdir(scratch), os.listdir(work), os.listdir(self.ws)), (["work"], [], ["sub"]))
                if len(expected) == 2:
                    self.assertEqual(res.get("error"), {"code": expected[0], "message": expected[1]}, res)
                else:
                    self.assertEqual(res.get("result"), {"content": [{"type": "text", "text": expected[0]}],
                                                         "is_error": True}, res)
        # The same calls without a NUL run, and each snapshots the workspace.
        for name, params in (("python_execute", python), ("run_process", direct), ("run_process", terminal)):
            with self.subTest(name=name, params=params, control=True):
                self.assertFalse(self.run_tool(name, params, timeout=120, **call)["is_error"])
                self.assertTrue(os.path.exists(marker))
                os.remove(marker)
                self.assertEqual(len(glob.glob(turns)), 1)
        with open(self.uv_log) as f:
            self.assertIn(["pip", "install"], [json.loads(line)["argv"][:2] for line in f])

    def test_huge_time_outs_do_not_end_the_run(self):
        # A time-out too large for the clock is no limit in practice, not a deadline that wrapped into the past.
        self.yolo()
        work = os.path.join(self.q.home, "sessions", "scratch", "s1", "work")
        os.makedirs(work)
        for timeout in (1e10, 1e12, 2**64, 1e300):
            with self.subTest(tool="run_process", timeout=timeout):
                result = self.run_tool("run_process", {"mode": "direct", "program": "sleep", "args": ["0.5"],
                                                       "timeout": timeout})
                self.assertEqual(result, {"content": [{"type": "text", "text": "(no output)"}], "is_error": False})
            with self.subTest(tool="python_execute", timeout=timeout):
                result = self.run_tool("python_execute", {"code": "import time; time.sleep(0.5); print('slept')",
                                                          "timeout": timeout}, cwd=work, timeout=120)
                self.assertEqual(result, {"content": [{"type": "text", "text": "slept\n"}], "is_error": False})

    def test_terminal_python_refusal_and_environment(self):
        self.yolo()
        for command in ("python -c 'print(1)'", "ls && python3 x.py", "FOO=1 sudo python3 x.py", "pytest -q",
                        "uv pip install requests"):
            with self.subTest(command=command):
                self.assertEqual(text_of(self.run_tool("run_process", {"mode": "terminal", "command": command})),
                                 TERMINAL_PYTHON)
        env = self.run_tool("run_process", {"mode": "terminal", "env": {"TERM": "xterm", "MINE": "1"},
                                            "command": "echo $CI $NONINTERACTIVE $NO_COLOR $TERM $MINE"})
        self.assertEqual(text_of(env), "1 1 1 dumb 1\n")
        # A relative cwd is taken against the workspace, never against the back end's own directory.
        pwd = self.run_tool("run_process", {"mode": "terminal", "command": "pwd", "cwd": "sub"}, workspace=self.ws)
        self.assertEqual(text_of(pwd), os.path.join(self.ws, "sub") + "\n")

    def test_cancellation_leaves_no_process_behind(self):
        self.yolo()
        rid = self.send("run_process", {"mode": "terminal", "timeout": 600,
                                        "command": "echo $$ > shell.pid; sleep 300 & echo $! > sleep.pid; wait"})
        shell_pid_file = os.path.join(self.ws, "shell.pid")
        sleep_pid_file = os.path.join(self.ws, "sleep.pid")

        def pids():
            try:
                with open(shell_pid_file) as a, open(sleep_pid_file) as b:
                    return int(a.read()), int(b.read())
            except (OSError, ValueError):
                return None

        self.assertTrue(qv.eventually(lambda: pids() is not None), "the command did not start")
        shell_pid, sleep_pid = pids()
        self.q.request("request.cancel", {"target_id": rid})
        res = self.q.wait_response(rid)
        self.assertEqual(res["result"], {"content": [{"type": "text", "text": "Command cancelled"}], "is_error": True})
        self.assertTrue(qv.eventually(lambda: pid_gone(shell_pid) and pid_gone(sleep_pid)), "a process was left behind")

    def test_permission_prompt_then_run(self):
        rid = self.send("run_process", {"mode": "direct", "program": "echo", "args": ["asked"]}, session_id="p")
        self.q.wait_until(lambda: any('"permission_request"' in l for l in self.q.lines), what="prompt")
        prompt = self.q.events(event="permission_request")[0]
        self.assertEqual(prompt["data"]["tool"], "run_process")
        self.q.request("permission.respond", {"request_id": prompt["data"]["request_id"], "decision": "allow"})
        self.assertEqual(self.q.wait_response(rid)["result"],
                         {"content": [{"type": "text", "text": "asked\n"}], "is_error": False})

    def test_bun_rewrite_note(self):
        bun = os.path.join(self.tools, "bun")
        with open(bun, "w") as f:
            f.write("#!/bin/sh\nif [ \"$1\" = --version ]; then echo 1.1.38; exit 0; fi\necho \"bun got: $*\"\n")
        os.chmod(bun, 0o755)
        self.yolo()
        result = self.run_tool("run_process", {"mode": "direct", "program": "npm",
                                               "args": ["install", "-D", "typescript", "pptxgenjs"]})
        self.assertEqual(text_of(result),
                         "Quorvane normalized `npm install -D typescript pptxgenjs` to `bun add -d typescript pptxgenjs`."
                         "\n\nbun got: add -d typescript pptxgenjs\n")

    def test_python_execute_through_the_managed_runtime(self):
        self.yolo()
        scratch = os.path.join(self.q.home, "sessions", "scratch", "s1")
        work = os.path.join(scratch, "work")
        os.makedirs(work)
        code = "import sys, os; print(sys.argv[1:]); print(os.environ['VIRTUAL_ENV'])"
        result = self.run_tool("python_execute", {"code": code, "args": ["a b", "c"], "packages": ["rich", "-r x"]},
                               cwd=work, timeout=120)
        venv = os.path.join(os.path.realpath(scratch), ".venv")
        self.assertEqual(result, {"content": [{"type": "text", "text": f"['a b', 'c']\n{venv}\n"}], "is_error": False})
        with open(self.uv_log) as f:
            calls = [json.loads(line) for line in f if line.strip()]
        installs = [c for c in calls if c["argv"][:2] == ["pip", "install"]]
        self.assertEqual(len(installs), 1)
        # The package names come after "--", so "-r x" cannot be read as an option of uv.
        self.assertEqual(installs[0]["argv"][-3:], ["--", "rich", "-r x"])
        self.assertIn("UV_DEFAULT_INDEX", installs[0]["env"])

    def test_python_execute_installation_failure(self):
        script = os.path.join(tempfile.mkdtemp(prefix="qv-pip-"), "pip.json")
        with open(script, "w") as f:
            json.dump({"exit": 1, "stderr": "No solution found when resolving dependencies\n"}, f)
        self.q.close()
        self.start({"STUB_UV_PIP": script})
        self.yolo()
        work = os.path.join(self.q.home, "sessions", "scratch", "s1", "work")
        os.makedirs(work)
        result = self.run_tool("python_execute", {"code": "open('ran', 'w')", "packages": ["nope"]}, cwd=work,
                               timeout=120)
        self.assertEqual(result, {"content": [{"type": "text", "text": "Package installation failed:\n"
                                               "No solution found when resolving dependencies\n\n[Exit code: 1]"}],
                                  "is_error": True})
        self.assertFalse(os.path.exists(os.path.join(work, "ran")))
        with open(self.uv_log) as f:
            installs = [json.loads(l) for l in f if '"install"' in l]
        self.assertEqual(len(installs), 1)  # a semantic failure is not retried on another index


class AgentRun(unittest.TestCase):
    def test_model_calls_run_process(self):
        from fake_model_server import FakeModelServer
        srv = self.enterContext(FakeModelServer())
        q = self.enterContext(qv.Quorvane())
        work = tempfile.mkdtemp(prefix="qv-work-")
        srv.push({"tool_calls": [{"id": "call_1", "name": "run_process",
                                  "input": {"mode": "terminal",
                                            "command": "for i in 1 2 3 4; do echo step $i; sleep 0.2; done"}}]},
                 {"text": "ran it"})
        params = {"api_key": "k", "provider_type": "anthropic", "model": "m", "base_url": srv.base_url,
                  "system_prompt": "sys", "message": "run it", "cwd": work, "persist_session": False}
        res = q.request("agent.start", params, id="a1", timeout=120)
        self.assertEqual(res["result"]["end_reason"], "completed")
        lines = [json.loads(l) for l in q.lines if json.loads(l).get("id") == "a1"]
        ends = [l for l in lines if l.get("event") == "tool_end"]
        self.assertEqual(len(ends), 1)
        self.assertEqual(ends[0]["data"]["name"], "run_process")
        self.assertEqual(ends[0]["data"]["result"],
                         {"content": [{"type": "text", "text": "step 1\nstep 2\nstep 3\nstep 4\n"}], "is_error": False})
        self.assertTrue([l for l in lines if l.get("event") == "tool_update"], "no interim output reached the front end")
        first, second = srv.wait_for_requests(2)
        names = [t["name"] for t in first["json"]["tools"]]
        for name in ("read", "write", "edit", "glob", "grep", "ls", "run_process", "python_execute"):
            self.assertIn(name, names)
        self.assertIn("step 4", json.dumps(second["json"]["messages"]))


if __name__ == "__main__":
    unittest.main()
