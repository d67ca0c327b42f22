"""Hooks methods through `quorvane stdio`: listing, trust and enable state in the configuration."""

import hashlib
import json
import os
import unittest

import qv


HOOKS = {"hooks": {
    "PreToolUse": [{"matcher": "Bash", "hooks": [
        {"type": "command", "command": "echo 'é'", "timeout_sec": 5, "statusMessage": "Checking"},
        {"type": "agent"}]}],
    "SessionStart": [{"hooks": [{"type": "command", "command": "true", "async": True}]}],
}}


def expected_hash(event, matcher, handler):
    if handler["type"] == "command":
        h = {"type": "command", "command": handler["command"],
             "commandWindows": handler.get("commandWindows"),
             "timeout": handler.get("timeout", handler.get("timeout_sec")),
             "async": handler.get("async", False), "statusMessage": handler.get("statusMessage")}
    else:
        h = {"type": handler["type"]}
    text = json.dumps({"event_name": event, "matcher": matcher, "handler": h},
                      separators=(",", ":"), ensure_ascii=False)
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


class HooksMethods(unittest.TestCase):
    def setUp(self):
        self.q = qv.Quorvane()
        self.cfg = os.path.join(self.q.home, ".quorvane", "config.toml")
        self.user_file = os.path.join(self.q.home, ".quorvane", "hooks.json")
        os.makedirs(os.path.dirname(self.user_file), exist_ok=True)
        with open(self.user_file, "w", encoding="utf-8") as f:
            json.dump(HOOKS, f, ensure_ascii=False)

    def tearDown(self):
        self.q.close()

    def test_list_trust_and_disable(self):
        q = self.q
        res = q.request("hooks.list")["result"]
        self.assertEqual(sorted(res), ["errors", "hooks", "user_hooks_path", "warnings"])
        self.assertEqual(res["user_hooks_path"], self.user_file)
        hooks = res["hooks"]
        self.assertEqual([h["display_order"] for h in hooks], [0, 1, 2])
        self.assertEqual(hooks[0]["key"], self.user_file + ":pre-tool-use:0:0")
        self.assertEqual(hooks[2]["key"], self.user_file + ":session-start:0:0")
        self.assertEqual(res["warnings"], ["unsupported hook handler type in %s at pre-tool-use:0:1" % self.user_file])
        pre = HOOKS["hooks"]["PreToolUse"][0]
        self.assertEqual(hooks[0]["current_hash"], expected_hash("PreToolUse", "Bash", pre["hooks"][0]))
        self.assertEqual(hooks[1]["current_hash"], expected_hash("PreToolUse", "Bash", pre["hooks"][1]))
        self.assertEqual(hooks[2]["current_hash"],
                         expected_hash("SessionStart", None, HOOKS["hooks"]["SessionStart"][0]["hooks"][0]))
        self.assertEqual(hooks[0]["trust_status"], "untrusted")
        self.assertEqual(hooks[1]["trust_status"], "trusted")
        self.assertFalse(hooks[1]["requires_trust"])
        self.assertEqual(hooks[0]["timeout_sec"], 5)

        t = q.request("hooks.trust", {"key": hooks[0]["key"], "current_hash": hooks[0]["current_hash"]})
        self.assertEqual(t["result"], {"key": hooks[0]["key"], "ok": True, "trusted_hash": hooks[0]["current_hash"]})
        s = q.request("hooks.set-enabled", {"key": hooks[0]["key"], "enabled": False})
        self.assertEqual(s["result"], {"enabled": False, "key": hooks[0]["key"], "ok": True})
        after = q.request("hooks.list", {"cwd": 7})["result"]
        self.assertNotIn("project_hooks_path", after)
        self.assertEqual(after["hooks"][0]["trust_status"], "trusted")
        self.assertFalse(after["hooks"][0]["enabled"])

        # A changed command is "modified" until trusted again.
        HOOKS2 = json.loads(json.dumps(HOOKS))
        HOOKS2["hooks"]["PreToolUse"][0]["hooks"][0]["command"] = "echo changed"
        with open(self.user_file, "w", encoding="utf-8") as f:
            json.dump(HOOKS2, f)
        self.assertEqual(q.request("hooks.list")["result"]["hooks"][0]["trust_status"], "modified")

    def test_home_as_cwd_lists_each_hook_once(self):
        res = self.q.request("hooks.list", {"cwd": self.q.home})["result"]
        self.assertEqual(res["project_hooks_path"], os.path.join(self.q.home, ".quorvane", "hooks.json"))
        self.assertEqual([h["source"] for h in res["hooks"]], ["user"] * 3)

    def test_bare_config_file_name(self):
        # The process runs in its home: a bare name puts both files there, and the hook keys use "hooks.json".
        with open(os.path.join(self.q.home, "hooks.json"), "w", encoding="utf-8") as f:
            json.dump({"hooks": {"SessionStart": [{"hooks": [{"type": "command", "command": "true"}]}]}}, f)
        res = self.q.request("hooks.list", {"config_path": "cfg.toml"})["result"]
        self.assertEqual(res["user_hooks_path"], "hooks.json")
        self.assertEqual([h["key"] for h in res["hooks"]], ["hooks.json:session-start:0:0"])
        self.assertEqual(res["hooks"][0]["source_path"], "hooks.json")

    def test_state_written_to_the_configuration_file(self):
        q = self.q
        cfg = os.path.join(q.home, ".quorvane", "state.toml")
        key = self.user_file + ":pre-tool-use:0:0"
        q.request("hooks.trust", {"key": key, "current_hash": "ab12", "config_path": cfg})
        q.request("hooks.set-enabled", {"key": key, "enabled": False, "config_path": cfg})
        q.request("hooks.set-enabled", {"key": 'say "hi"', "enabled": True, "config_path": cfg})
        with open(cfg, "a") as f:
            f.write('\n[hooks.state."left empty"]\n')
        q.request("hooks.trust", {"key": "k", "current_hash": "h1", "config_path": cfg})
        q.request("hooks.trust", {"key": "k", "current_hash": "h2", "config_path": cfg})
        with open(cfg, encoding="utf-8") as f:
            self.assertEqual(f.read(),
                             'providers = []\n\n[defaults]\nprovider = ""\nmodel = ""\n\n[compaction]\nenabled = true\n\n'
                             '[hooks.state."%s"]\nenabled = false\ntrusted_hash = "ab12"\n\n'
                             '[hooks.state.k]\ntrusted_hash = "h2"\n\n'
                             "[hooks.state.'say \"hi\"']\nenabled = true\n" % key)
        hook = q.request("hooks.list", {"config_path": cfg})["result"]["hooks"][0]
        self.assertEqual((hook["key"], hook["enabled"], hook["trust_status"]), (key, False, "modified"))

    def test_errors(self):
        q = self.q
        self.assertEqual(q.request("hooks.trust")["error"], {"code": -2, "message": "missing params"})
        self.assertEqual(q.request("hooks.trust", {"key": 1})["error"]["message"], "missing params.key")
        self.assertEqual(q.request("hooks.set-enabled", {"key": "k", "enabled": "false"})["error"]["message"],
                         "missing params.enabled")
        self.assertEqual(q.request("hooks.Trust", {})["error"], {"code": -1, "message": "unknown hooks method: hooks.Trust"})
        bad = os.path.join(self.q.home, "bad.toml")
        with open(bad, "w") as f:
            f.write("[[[not toml")
        err = q.request("hooks.trust", {"key": "k", "current_hash": "h", "config_path": bad})["error"]
        self.assertEqual(err["code"], -3)
        self.assertTrue(err["message"].startswith("failed to load config: "), err["message"])
        with open(bad) as f:
            self.assertEqual(f.read(), "[[[not toml")


if __name__ == "__main__":
    unittest.main()
