"""The one-shot agent commands against the loopback fake model server."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import qv
from fake_model_server import FakeModelServer


class AgentCommands(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="qv-cli-agent-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.env = qv.make_env(self.home)
        self.srv = self.enterContext(FakeModelServer())

    def run_cli(self, *args):
        p = subprocess.run([qv.binary(), *args], env=self.env, cwd=self.home, capture_output=True, timeout=120)
        return p.returncode, [json.loads(l) for l in p.stdout.decode().splitlines()], p.stderr.decode()

    def test_chat_prints_every_line_after_the_run_and_persists(self):
        self.srv.push({"text": ["Hel", "lo"], "usage": {"input_tokens": 10, "output_tokens": 2}})
        d = os.path.join(self.home, "s")
        rc, lines, err = self.run_cli("agent", "chat", "--message", "hi", "--provider-type", "anthropic",
                                      "--api-key", "k", "--model", "m", "--base-url", self.srv.base_url,
                                      "--session-id", "s1", "--sessions-dir", d)
        self.assertEqual(rc, 0, err)
        self.assertTrue(all(l["id"] is None for l in lines))
        self.assertEqual(lines[-1]["event"], "done")
        self.assertIn("agent_end", [l.get("event") for l in lines])
        body = self.srv.requests()[0]["json"]
        self.assertEqual(body["model"], "m")
        self.assertTrue(os.path.exists(os.path.join(d, "s1.jsonl")))

    def test_chat_with_api_key_but_no_provider_type_is_one_error_line_and_status_0(self):
        rc, lines, _ = self.run_cli("agent", "chat", "--message", "hi", "--api-key", "k")
        self.assertEqual(rc, 0)
        self.assertEqual(len(lines), 1)
        self.assertEqual(lines[0]["error"]["code"], -2)

    def test_compact_on_an_empty_session(self):
        rc, lines, _ = self.run_cli("agent", "compact", "--session-id", "none", "--provider-type", "anthropic",
                                    "--api-key", "k", "--model", "m", "--base-url", self.srv.base_url,
                                    "--sessions-dir", os.path.join(self.home, "s"), "--context-window", "0")
        self.assertEqual(rc, 0)
        self.assertEqual(lines, [{"error": {"code": -2, "message": "session is empty, nothing to compact"},
                                  "id": None}])


if __name__ == "__main__":
    unittest.main()
