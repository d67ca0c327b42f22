"""Black-box tests of the command line: exit codes, help and version, one-shot commands on a temp HOME."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import qv


class Cli(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="qv-cli-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.env = qv.make_env(self.home)

    def run_cli(self, *args):
        p = subprocess.run([qv.binary(), *args], env=self.env, cwd=self.home, capture_output=True, timeout=120)
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    def write(self, name, text):
        path = os.path.join(self.home, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def test_exit_codes(self):
        cases = [
            (["version"], 0, "0.2.1\n"),
            (["ping"], 0, "pong\n"),
            (["--version"], 0, "quorvane 0.2.1\n"),
            ([], 2, ""),
            (["skills"], 2, ""),
            (["nope"], 2, ""),
            (["skills", "--version"], 2, ""),
            (["agent", "chat", "--version"], 2, ""),
            (["skills", "get"], 2, ""),
            (["skills", "get", "--name", "a", "--name", "b"], 2, ""),
            (["session", "load", "s", "--offset", "-1"], 2, ""),
            (["session", "load", "s", "--limit", "18446744073709551616"], 2, ""),
            (["agent", "compact", "--session-id", "s", "--context-window", "x"], 2, ""),
            (["config", "save"], 2, ""),
            (["config", "get-provider"], 2, ""),
            (["skills", "get", "--name", "missing", "--user-dir", self.home], 1, ""),
        ]
        for args, code, out in cases:
            with self.subTest(args=args):
                rc, stdout, _ = self.run_cli(*args)
                self.assertEqual(rc, code)
                self.assertEqual(stdout, out)

    def test_help_on_stdout_and_group_help_on_stderr(self):
        rc, out, err = self.run_cli()
        self.assertEqual(rc, 2)
        self.assertIn("Quorvane CLI — AI agent runtime", err)
        rc, out, err = self.run_cli("--help")
        self.assertEqual(rc, 0)
        for name in ["stdio", "version", "ping", "config", "session", "skills", "agent"]:
            self.assertIn(name, out)
        rc, out, err = self.run_cli("agent")
        self.assertEqual((rc, out), (2, ""))
        self.assertIn("Manually trigger compaction on a session", err)
        rc, out, _ = self.run_cli("skills", "get", "--help")
        self.assertEqual(rc, 0)
        self.assertIn("Skill name", out)
        self.assertLess(out.index("--name"), out.index("--user-dir"))
        self.assertLess(out.index("--user-dir"), out.index("--project-dir"))
        rc, out, _ = self.run_cli("help", "config")
        self.assertEqual(rc, 0)
        self.assertIn("Remove a provider", out)

    def test_usage_errors_name_the_command_on_stderr(self):
        cases = [
            (["skills", "get"], "error: --name is required\n\nUsage: quorvane skills get [OPTIONS]\n"),
            (["session", "load", "s", "--offset", "-1"], "error: --offset: invalid value '-1'"),
            (["nope"], "error: The following argument was not expected: nope\n\nUsage: quorvane [OPTIONS] SUBCOMMAND\n"),
            (["config", "help", "nope"], "error: unrecognized subcommand 'nope'\n\nUsage: quorvane config "),
            (["agent"], "Agent interaction\nUsage: quorvane agent [OPTIONS] SUBCOMMAND\n"),
        ]
        for args, err_start in cases:
            with self.subTest(args=args):
                rc, out, err = self.run_cli(*args)
                self.assertEqual((rc, out), (2, ""))
                self.assertTrue(err.startswith(err_start), err)
                self.assertTrue(err.endswith("\n"), err)

    def test_printed_results(self):
        # A string result as its characters, an object with sorted keys and two-space indentation, an
        # empty array as [], and a null result as null.
        d = os.path.join(self.home, "sess")
        rc, out, _ = self.run_cli("session", "load", "s1", "--sessions-dir", d)
        self.assertEqual((rc, out), (0, '{\n  "limit": 0,\n  "messages": [],\n  "offset": 0,\n  "total": 0\n}\n'))
        rc, out, _ = self.run_cli("session", "load-compaction", "s1", "--sessions-dir", d)
        self.assertEqual((rc, out), (0, "null\n"))
        cfg = os.path.join(self.home, "dir with space", '"quoted"\n.toml')
        rc, out, _ = self.run_cli("config", "path", "--config-path", cfg)
        self.assertEqual((rc, out), (0, cfg + "\n"))

    def test_error_answer_goes_to_stderr(self):
        rc, out, err = self.run_cli("config", "get-provider", "ghost")
        self.assertEqual((rc, out), (1, ""))
        self.assertEqual(err, "error: provider not found: ghost\n")

    def test_json_file_errors(self):
        missing = os.path.join(self.home, "missing.json")
        rc, out, err = self.run_cli("session", "append", "s", "--file", missing)
        self.assertEqual((rc, out), (1, ""))
        self.assertTrue(err.startswith("error: cannot read file %s: " % missing), err)
        for text in ["", "{} x"]:
            path = self.write("bad.json", text)
            rc, out, err = self.run_cli("config", "add-provider", "--file", path)
            self.assertEqual((rc, out), (1, ""))
            self.assertTrue(err.startswith("error: invalid JSON in %s: " % path), err)

    def test_config_commands(self):
        cfg = os.path.join(self.home, "c", "config.toml")
        rc, out, _ = self.run_cli("config", "path", "--config-path", cfg)
        self.assertEqual((rc, out), (0, cfg + "\n"))
        self.assertFalse(os.path.exists(cfg))
        provider = self.write("p.json", json.dumps(
            {"id": "p1", "type": "anthropic", "api_key": "密钥", "base_url": "http://x", "models": []}))
        rc, out, err = self.run_cli("config", "add-provider", "--file", provider, "--config-path", cfg)
        self.assertEqual((rc, out), (0, "ok\n"), err)
        rc, out, err = self.run_cli("config", "add-provider", "--file", provider, "--config-path", cfg)
        self.assertEqual((rc, err), (1, "error: provider with this id already exists\n"))
        rc, out, _ = self.run_cli("config", "get-provider", "p1", "--config-path", cfg)
        self.assertEqual(rc, 0)
        self.assertIn('"api_key": "密钥"', out)
        rc, out, _ = self.run_cli("config", "edit-provider", "p1", "--api-key", "k2", "--config-path", cfg)
        self.assertEqual(json.loads(out)["api_key"], "k2")
        rc, out, _ = self.run_cli("config", "set-default", "--provider", "p1", "--model", "m", "--config-path", cfg)
        self.assertEqual(json.loads(out), {"model": "m", "provider": "p1"})
        rc, out, _ = self.run_cli("config", "get-default", "--config-path", cfg)
        self.assertEqual(json.loads(out), {"model": "m", "provider": "p1"})
        rc, out, _ = self.run_cli("config", "remove-provider", "p1", "--config-path", cfg)
        self.assertEqual((rc, out), (0, "ok\n"))
        rc, out, err = self.run_cli("config", "save", "--file", self.write("s.json", '"x"'), "--config-path", cfg)
        self.assertEqual(rc, 1)
        self.assertTrue(err.startswith("error: invalid config: "), err)

    def test_session_commands(self):
        d = os.path.join(self.home, "sess")
        msg = self.write("m.json", json.dumps({"role": "user", "content": "hi"}))
        rc, out, err = self.run_cli("session", "append", "s1", "--file", msg, "--sessions-dir", d)
        self.assertEqual(rc, 0, err)
        self.assertIn("record_id", json.loads(out))
        rc, out, _ = self.run_cli("session", "exists", "s1", "--sessions-dir", d)
        self.assertEqual(out, "true\n")
        rc, out, _ = self.run_cli("session", "load", "s1", "--limit", "5", "--sessions-dir", d)
        loaded = json.loads(out)
        self.assertEqual((loaded["offset"], loaded["total"]), (0, 1))
        rc, out, _ = self.run_cli("session", "load-compaction", "s1", "--sessions-dir", d)
        self.assertEqual(out, "null\n")
        rc, out, _ = self.run_cli("session", "save-compaction", "s1", "--summary", "sum",
                                  "--covered-message-count", "1", "--sessions-dir", d)
        self.assertEqual(out, "ok\n")
        rc, out, _ = self.run_cli("session", "fork", "s1", "--from-index", "1", "--sessions-dir", d)
        self.assertIn("new_session_id", json.loads(out))
        rc, out, err = self.run_cli("session", "delete-message", "s1", "--index", "9", "--sessions-dir", d)
        self.assertEqual(rc, 1)
        self.assertTrue(err.startswith("error: Index 9 out of bounds"), err)
        rc, out, _ = self.run_cli("session", "delete", "s1", "--sessions-dir", d)
        self.assertEqual((rc, out), (0, "ok\n"))
        self.assertFalse(os.path.exists(os.path.join(d, "s1.jsonl")))
        rc, out, err = self.run_cli("session", "load", "s1", "--sessions-dir", d)
        self.assertEqual((rc, err), (1, "error: Session 's1' is pending deletion\n"))
        rc, out, _ = self.run_cli("session", "list", "--sessions-dir", d)
        self.assertNotIn('"s1"', out)


if __name__ == "__main__":
    unittest.main()
