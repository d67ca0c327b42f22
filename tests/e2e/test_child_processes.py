"""Children of `quorvane stdio` never outlive what started them: cancelling the run, the end of the
input, or a SIGKILL of the back end takes a running hook command or search down with its whole
process group."""

import json
import os
import shutil
import tempfile
import time
import unittest

import qv
from fake_model_server import FakeModelServer


def group_alive(group):
    """Whether a process of process group `group` is still running (a zombie counts as gone)."""
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        if len(fields) > 2 and int(fields[2]) == group and fields[0] not in ("Z", "X"):
            return True
    return False


def read_text(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return ""


def wait_for_pid(path, q):
    q.wait_until(lambda: read_text(path) != "", what="child started")
    return int(read_text(path))


class ChildFixture:
    """A fake model server, a trusted UserPromptSubmit hook that sleeps, and a fake `rg` that sleeps;
    each writes its process group's id (its own pid: it leads the group) to a file first. The hook reads
    its payload before that: the payload is written once the back end has registered the child, so the
    pid file never shows a child that the back end does not know yet."""

    def __init__(self, test):
        self.t = test
        self.srv = test.enterContext(FakeModelServer())
        self.tmp = tempfile.mkdtemp(prefix="qv-children-")
        test.addCleanup(shutil.rmtree, self.tmp, True)
        self.work = os.path.join(self.tmp, "work")
        self.bin = os.path.join(self.tmp, "bin")
        self.cfg_dir = os.path.join(self.tmp, "cfg")
        for d in (self.work, self.bin, self.cfg_dir):
            os.makedirs(d)
        self.cfg = os.path.join(self.cfg_dir, "config.toml")
        self.hook_pid = os.path.join(self.tmp, "hook.pid")
        self.rg_pid = os.path.join(self.tmp, "rg.pid")
        rg = os.path.join(self.bin, "rg")
        with open(rg, "w") as f:
            f.write("#!/bin/sh\necho $$ > %s\nsleep 300 & wait\n" % self.rg_pid)
        os.chmod(rg, 0o755)
        with open(os.path.join(self.cfg_dir, "hooks.json"), "w") as f:
            json.dump({"hooks": {"UserPromptSubmit": [{"hooks": [
                {"type": "command", "timeout": 300,
                 "command": "cat > /dev/null; echo $$ > %s; sleep 300 & wait" % self.hook_pid}]}]}}, f)

    def start(self):
        q = qv.Quorvane(extra_env={"PATH": self.bin + ":" + os.environ.get("PATH", "/usr/bin:/bin")})
        self.t.addCleanup(q.__exit__, None, None, None)
        hooks = q.request("hooks.list", {"cwd": self.work, "config_path": self.cfg})["result"]["hooks"]
        with open(self.cfg, "w") as f:
            for h in hooks:
                f.write('[hooks.state."%s"]\ntrusted_hash = "%s"\n\n' % (h["key"], h["current_hash"]))
        return q

    def chat_params(self, rid):
        return {"api_key": "k", "provider_type": "anthropic", "model": "m", "base_url": self.srv.base_url,
                "sessions_dir": os.path.join(self.tmp, "sessions"), "system_prompt": "sys", "cwd": self.work,
                "config_path": self.cfg, "message": "hi", "session_id": rid}

    def start_hook(self, q, rid):
        """An agent run whose hook is running; the hook's process group."""
        q.send("agent.chat", self.chat_params(rid), id=rid)
        return wait_for_pid(self.hook_pid, q)

    def start_grep(self, q, rid):
        """A search whose `rg` is running; its process group."""
        q.send("tool.execute", {"name": "grep", "params": {"pattern": "x"}, "cwd": self.work}, id=rid)
        return wait_for_pid(self.rg_pid, q)


def closing_line(q, rid):
    """The run's last line: the one that carries its end reason."""
    for line in q.lines:
        obj = json.loads(line)
        if obj.get("id") == rid and isinstance(obj.get("data"), dict) and "end_reason" in obj["data"]:
            return obj
    return None


class Children(unittest.TestCase):
    def setUp(self):
        self.fx = ChildFixture(self)

    def assert_group_ends(self, q, group):
        # Killing is immediate; the deadline only absorbs a loaded machine.
        q.wait_until(lambda: not group_alive(group), qv.DEFAULT_TIMEOUT, "process group %d gone" % group)

    def test_cancel_kills_the_hook_and_ends_the_run(self):
        q = self.fx.start()
        group = self.fx.start_hook(q, "h1")
        self.assertEqual(q.request("agent.cancel", {"target_id": "h1"})["result"], "cancelled")
        q.wait_until(lambda: closing_line(q, "h1") is not None, what="closing line")
        self.assertEqual(closing_line(q, "h1")["data"]["end_reason"], "aborted")
        completed = q.events("h1", "hook.completed")
        self.assertEqual(completed[0]["data"]["run"]["status_message"], "hook command cancelled")
        self.assert_group_ends(q, group)
        self.assertEqual(self.fx.srv.requests(), [])  # the model was never asked
        self.assertEqual(q.close(), 0)

    def test_cancel_kills_the_search(self):
        q = self.fx.start()
        group = self.fx.start_grep(q, "g1")
        self.assertEqual(q.request("request.cancel", {"target_id": "g1"})["result"], "cancelled")
        res = q.wait_response("g1")
        self.assertEqual(res["result"]["content"][0]["text"], "Search cancelled")
        self.assert_group_ends(q, group)
        self.assertEqual(q.close(), 0)

    def test_end_of_input_and_sigkill_leave_no_child(self):
        for end in ("eof", "sigkill"):
            for kind in ("hook", "grep"):
                with self.subTest(end=end, kind=kind):
                    for path in (self.fx.hook_pid, self.fx.rg_pid):
                        if os.path.exists(path):
                            os.remove(path)
                    q = self.fx.start()
                    start = self.fx.start_hook if kind == "hook" else self.fx.start_grep
                    group = start(q, "%s-%s" % (end, kind))
                    if end == "eof":
                        self.assertEqual(q.close(timeout=120), 0)
                    else:
                        if kind == "grep":
                            # The search gets no input to sync on: leave the back end a moment to finish
                            # registering the child it has just started before it is killed outright.
                            time.sleep(0.5)
                        q.kill()
                    self.assert_group_ends(q, group)


if __name__ == "__main__":
    unittest.main()
