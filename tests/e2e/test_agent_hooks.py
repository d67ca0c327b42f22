"""Hook commands around agent runs through `quorvane stdio`: trusted hooks run (and can block), untrusted,
changed or disabled ones never do, and every run shows as a "hook.started" / "hook.completed" pair."""

import json
import os
import shutil
import tempfile
import unittest

import qv
from fake_model_server import FakeModelServer


def compact(obj):
    return json.dumps(obj, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def write_json(path, obj):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(obj, f, indent=2)


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def tool_result_text(block):
    content = block["content"]
    if isinstance(content, str):
        return content
    return "".join(part.get("text", "") for part in content)


class HookRunsBase(unittest.TestCase):
    def setUp(self):
        self.srv = self.enterContext(FakeModelServer())
        self.q = self.enterContext(qv.Quorvane())
        self.tmp = tempfile.mkdtemp(prefix="qv-agent-hooks-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.work = os.path.join(self.tmp, "work")
        self.scripts = os.path.join(self.tmp, "scripts")
        self.out = os.path.join(self.tmp, "out")
        for d in (self.work, self.scripts, self.out):
            os.makedirs(d)
        self.project_hooks = os.path.join(self.work, ".quorvane", "hooks.json")

    def script(self, name, body):
        """A real sh script; the hook command that runs it."""
        path = os.path.join(self.scripts, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, 0o755)
        return "sh " + path

    def params(self, **extra):
        p = {"api_key": "k", "provider_type": "anthropic", "model": "m", "base_url": self.srv.base_url,
             "sessions_dir": os.path.join(self.tmp, "sessions"), "system_prompt": "sys", "cwd": self.work}
        p.update(extra)
        return p

    def run_agent(self, rid, **params):
        self.q.send("agent.start", self.params(**params), id=rid)
        self.q.wait_response(rid, timeout=120)
        return [l for l in self.q.lines if json.loads(l).get("id") == rid]

    def listed(self, **params):
        params.setdefault("cwd", self.work)
        return self.q.request("hooks.list", params)["result"]["hooks"]

    def trust_all(self, **params):
        for h in self.listed(**params):
            if h["requires_trust"]:
                t = self.q.request("hooks.trust", dict(params, key=h["key"], current_hash=h["current_hash"]))
                self.assertTrue(t["result"]["ok"])

    def hook_lines(self, lines):
        """(raw line, object) of each hook.* line, checking each is compact JSON with sorted keys."""
        out = []
        for raw in lines:
            obj = json.loads(raw)
            if obj.get("event") in ("hook.started", "hook.completed"):
                self.assertEqual(raw, compact(obj))
                out.append(obj)
        return out

    def assert_pair(self, started, completed, rid):
        self.assertEqual(started["event"], "hook.started")
        self.assertEqual(completed["event"], "hook.completed")
        self.assertEqual(started["id"], rid)
        self.assertEqual(completed["id"], rid)
        s, c = started["data"]["run"], completed["data"]["run"]
        self.assertEqual(sorted(started["data"]), ["run"])
        self.assertTrue(s["id"].startswith("hook-"))
        for k in ("id", "key", "event_name", "handler_type", "source_path", "source", "display_order", "started_at"):
            self.assertEqual(s[k], c[k], k)
        self.assertEqual(s["status"], "running")
        self.assertEqual(s["entries"], [])
        self.assertNotIn("completed_at", s)
        self.assertNotIn("duration_ms", s)
        self.assertEqual(c["duration_ms"], c["completed_at"] - c["started_at"])
        self.assertEqual(s["handler_type"], "command")
        return s, c


class TrustedPreToolUse(HookRunsBase):
    def test_block_replaces_the_tool_result(self):
        payload_file = os.path.join(self.out, "pre.json")
        cmd = self.script("block.sh", 'cat > %s\necho \'{"continue": false, "reason": "writes are off"}\'\n'
                          % payload_file)
        write_json(self.project_hooks, {"hooks": {"PreToolUse": [
            {"matcher": "write", "hooks": [{"type": "command", "command": cmd, "statusMessage": "Checking"}]}]}})
        self.trust_all()
        key = self.listed()[0]["key"]
        self.assertEqual(key, self.project_hooks + ":pre-tool-use:0:0")

        call_input = {"file_path": "made.txt", "content": "x"}
        self.srv.push({"tool_calls": [{"id": "call_1", "name": "write", "input": call_input}]})
        lines = self.run_agent("a1", message="write it", session_id="s1")

        self.assertFalse(os.path.exists(os.path.join(self.work, "made.txt")))
        self.assertEqual(read_text(payload_file), compact({
            "cwd": self.work, "hook_event_name": "PreToolUse", "model": "m", "session_id": "s1",
            "tool_input": call_input, "tool_name": "write"}))

        # A blocked call ends the run after its turn; the model's next request, in the next run of the
        # session, carries the blocked result.
        objs = [json.loads(l) for l in lines]
        self.assertEqual(objs[-1]["result"]["end_reason"], "completed")
        self.assertEqual(len(self.srv.requests()), 1)
        self.srv.push({"text": "ok"})
        self.run_agent("a1-next", message="and now?", session_id="s1")
        second = self.srv.wait_for_requests(2)[1]["json"]
        results = [b for m in second["messages"] if m["role"] == "user" and isinstance(m["content"], list)
                   for b in m["content"] if b.get("type") == "tool_result"]
        self.assertEqual(len(results), 1)
        self.assertEqual(results[0]["tool_use_id"], "call_1")
        self.assertTrue(results[0]["is_error"])
        self.assertEqual(tool_result_text(results[0]),
                         '{"kind":"tool_blocked","reason":"blocked by hook","source":"policy_deny"}')

        blocked = [o for o in objs if o.get("event") == "tool_blocked"]
        self.assertEqual([b["data"] for b in blocked], [{"id": "call_1", "input": call_input, "name": "write",
                                                         "reason": "blocked by hook", "source": "policy_deny"}])
        self.assertEqual([o for o in objs if o.get("event") in ("tool_start", "tool_end")], [])

        hooks = self.hook_lines(lines)
        self.assertEqual(len(hooks), 2)
        s, c = self.assert_pair(hooks[0], hooks[1], "a1")
        self.assertEqual(s["key"], key)
        self.assertEqual(s["event_name"], "PreToolUse")
        self.assertEqual(s["source"], "project")
        self.assertEqual(s["source_path"], self.project_hooks)
        self.assertEqual(s["display_order"], 0)
        self.assertEqual(s["status_message"], "Checking")
        self.assertEqual(c["status"], "blocked")
        self.assertEqual(c["status_message"], "writes are off")
        self.assertEqual(c["entries"], [])

    def test_replacement_input_and_post_tool_observer(self):
        post_file = os.path.join(self.out, "post.json")
        replace = self.script("replace.sh", 'echo \'{"toolInput": {"file_path": "b.txt"}}\'\n')
        observe = self.script("observe.sh", 'cat > %s\necho \'{"continue": false, "toolInput": 1}\'\n' % post_file)
        with open(os.path.join(self.work, "a.txt"), "w") as f:
            f.write("alpha\n")
        with open(os.path.join(self.work, "b.txt"), "w") as f:
            f.write("beta\n")
        write_json(self.project_hooks, {"hooks": {
            "PreToolUse": [{"matcher": "read", "hooks": [{"type": "command", "command": replace}]}],
            "PostToolUse": [{"hooks": [{"type": "command", "command": observe}]}]}})
        self.trust_all()
        self.srv.push({"tool_calls": [{"id": "call_1", "name": "read", "input": {"file_path": "a.txt"}}]},
                      {"text": "ok"})
        lines = self.run_agent("a2", message="read", session_id="s2", persist_session=False)
        objs = [json.loads(l) for l in lines]
        end = [o["data"] for o in objs if o.get("event") == "tool_end"]
        self.assertEqual(len(end), 1)
        self.assertEqual(end[0]["input"], {"file_path": "b.txt"})
        self.assertFalse(end[0]["result"]["is_error"])
        self.assertIn("beta", json.dumps(end[0]["result"]))
        post = json.loads(read_text(post_file))
        self.assertEqual(post["hook_event_name"], "PostToolUse")
        self.assertEqual(post["tool_input"], {"file_path": "b.txt"})
        self.assertEqual(post["tool_response"], end[0]["result"])
        hooks = self.hook_lines(lines)
        self.assertEqual([(h["event"], h["data"]["run"]["event_name"], h["data"]["run"]["status"]) for h in hooks],
                         [("hook.started", "PreToolUse", "running"), ("hook.completed", "PreToolUse", "completed"),
                          ("hook.started", "PostToolUse", "running"), ("hook.completed", "PostToolUse", "completed")])


class HooksThatNeverRun(HookRunsBase):
    def hooks_file(self, tag):
        marker = self.script("marker.sh", 'touch %s/"$1"\n' % self.out)
        return {"hooks": {ev: [{"hooks": [{"type": "command", "command": "%s %s-%s" % (marker, ev, tag)}]}]
                          for ev in ("PreToolUse", "PostToolUse", "SessionStart", "UserPromptSubmit")}}

    def run_with_tool(self, rid):
        with open(os.path.join(self.work, "a.txt"), "w") as f:
            f.write("alpha\n")
        self.srv.push({"tool_calls": [{"id": "c1", "name": "read", "input": {"file_path": "a.txt"}}]},
                      {"text": "ok"})
        lines = self.run_agent(rid, message="go", session_id=rid)
        objs = [json.loads(l) for l in lines]
        self.assertEqual(len([o for o in objs if o.get("event") == "tool_end"]), 1)
        self.assertEqual(objs[-1]["result"]["end_reason"], "completed")
        return lines

    def test_untrusted_changed_and_disabled(self):
        write_json(self.project_hooks, self.hooks_file("a"))
        self.assertEqual({h["trust_status"] for h in self.listed()}, {"untrusted"})
        lines = self.run_with_tool("untrusted")
        self.assertEqual(self.hook_lines(lines), [])
        self.assertEqual(os.listdir(self.out), [])

        # Trusted, then changed after trust: modified, so still nothing runs.
        self.trust_all()
        write_json(self.project_hooks, self.hooks_file("b"))
        self.assertEqual({h["trust_status"] for h in self.listed()}, {"modified"})
        lines = self.run_with_tool("modified")
        self.assertEqual(self.hook_lines(lines), [])
        self.assertEqual(os.listdir(self.out), [])

        # Trusted again but switched off.
        self.trust_all()
        for h in self.listed():
            self.q.request("hooks.set-enabled", {"key": h["key"], "enabled": False})
        lines = self.run_with_tool("disabled")
        self.assertEqual(self.hook_lines(lines), [])
        self.assertEqual(os.listdir(self.out), [])

        # Enabled: all four run.
        for h in self.listed():
            self.q.request("hooks.set-enabled", {"key": h["key"], "enabled": True})
        lines = self.run_with_tool("enabled")
        self.assertEqual(len(self.hook_lines(lines)), 8)
        self.assertEqual(sorted(os.listdir(self.out)),
                         sorted("%s-b" % ev for ev in ("PreToolUse", "PostToolUse", "SessionStart",
                                                       "UserPromptSubmit")))


class SessionHooks(HookRunsBase):
    def setUp(self):
        super().setUp()
        # A configuration file of its own: the user hooks file lies beside it and trust is written by hand.
        self.cfg_dir = os.path.join(self.tmp, "cfg")
        os.makedirs(self.cfg_dir)
        self.cfg = os.path.join(self.cfg_dir, "config.toml")
        self.user_hooks = os.path.join(self.cfg_dir, "hooks.json")

    def trust_in_config_file(self):
        hooks = self.listed(config_path=self.cfg)
        with open(self.cfg, "w") as f:
            for h in hooks:
                f.write('[hooks.state."%s"]\ntrusted_hash = "%s"\n\n' % (h["key"], h["current_hash"]))
        self.assertEqual({h["trust_status"] for h in self.listed(config_path=self.cfg)}, {"trusted"})

    def test_session_start_and_user_prompt_submit_lines(self):
        start = self.script("start.sh", 'cat > %s/start-"$$".json\necho \'{"systemMessage": "hello"}\'\n' % self.out)
        prompt = self.script("prompt.sh", "cat > %s/prompt.json\necho note >&2\n" % self.out)
        write_json(self.user_hooks, {"hooks": {
            "SessionStart": [{"matcher": "startup", "hooks": [{"type": "command", "command": start}]}],
            "UserPromptSubmit": [{"hooks": [{"type": "command", "command": prompt, "statusMessage": "Saving"}]}]}})
        self.trust_in_config_file()

        self.srv.push({"text": "hi there"})
        lines = self.run_agent("s1", message="hello model", session_id="sess", config_path=self.cfg)
        objs = [json.loads(l) for l in lines]
        self.assertEqual([o.get("event") for o in objs[:5]],
                         ["hook.started", "hook.completed", "hook.started", "hook.completed", "agent_start"])
        hooks = self.hook_lines(lines)
        s1, c1 = self.assert_pair(hooks[0], hooks[1], "s1")
        s2, c2 = self.assert_pair(hooks[2], hooks[3], "s1")
        self.assertEqual((s1["event_name"], s1["source"], s1["display_order"]), ("SessionStart", "user", 0))
        self.assertEqual(s1["key"], self.user_hooks + ":session-start:0:0")
        self.assertNotIn("status_message", s1)
        self.assertEqual(c1["status"], "completed")
        self.assertEqual(c1["entries"], [{"kind": "feedback", "text": "hello"}])
        self.assertEqual((s2["event_name"], s2["display_order"], s2["status_message"]), ("UserPromptSubmit", 1, "Saving"))
        self.assertEqual(c2["status_message"], "Saving")
        self.assertEqual(c2["entries"], [{"kind": "warning", "text": "note"}])

        [start_file] = [f for f in os.listdir(self.out) if f.startswith("start-")]
        self.assertEqual(read_text(os.path.join(self.out, start_file)), compact({
            "cwd": self.work, "hook_event_name": "SessionStart", "model": "m", "session_id": "sess",
            "source": "startup"}))
        self.assertEqual(read_text(os.path.join(self.out, "prompt.json")), compact({
            "cwd": self.work, "hook_event_name": "UserPromptSubmit", "model": "m", "prompt": "hello model",
            "session_id": "sess"}))

        # The session now has history: its source is "resume", which the "startup" matcher does not take.
        self.srv.push({"text": "again"})
        lines = self.run_agent("s2", message="more", session_id="sess", config_path=self.cfg)
        hooks = self.hook_lines(lines)
        self.assertEqual([h["data"]["run"]["event_name"] for h in hooks], ["UserPromptSubmit", "UserPromptSubmit"])
        self.assertEqual(len([f for f in os.listdir(self.out) if f.startswith("start-")]), 1)

    def test_blocking_prompt_hook_ends_the_run(self):
        block = self.script("block.sh", 'echo \'{"continue": false, "reason": "not today"}\'\n')
        write_json(self.user_hooks, {"hooks": {"UserPromptSubmit": [{"hooks": [{"type": "command", "command": block}]}]}})
        self.trust_in_config_file()
        lines = self.run_agent("b1", message="hello", session_id="blocked", config_path=self.cfg)
        self.assertEqual(len(lines), 3)
        self.assertEqual(json.loads(lines[1])["data"]["run"]["status"], "blocked")
        self.assertEqual(lines[2], '{"error":{"code":-3,"message":"not today"},"id":"b1"}')
        self.assertEqual(self.srv.requests(), [])
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "sessions", "blocked.jsonl")))


if __name__ == "__main__":
    unittest.main()
