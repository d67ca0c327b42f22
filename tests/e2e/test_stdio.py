"""Black-box tests of `quorvane stdio` and the version/ping subcommands through the real binary."""

import json
import os
import subprocess
import tempfile
import threading
import time
import unittest

import qv

STARTUP = "QUORVANE_STARTUP_ERROR "


def startup_error_lines(stderr):
    return [line for line in stderr.splitlines() if line.startswith(STARTUP)]


class Requests(unittest.TestCase):
    def test_ping_and_version_in_both_forms(self):
        with qv.Quorvane() as q:
            self.assertEqual(q.request("ping", id="1"), {"id": "1", "result": "pong"})
            self.assertEqual(q.request("version", id="2"), {"id": "2", "result": "0.2.1"})
            q.send_line('["3","ping"]')
            self.assertEqual(q.wait_response("3"), {"id": "3", "result": "pong"})
            q.send_line('["4","version",{"ignored":true}]')
            self.assertEqual(q.wait_response("4"), {"id": "4", "result": "0.2.1"})
            q.send_line('{"id":"5","method":"ping","params":null,"extra":[1,2]}')
            self.assertEqual(q.wait_response("5"), {"id": "5", "result": "pong"})
            # Answers are compact, with the envelope in its fixed order.
            self.assertIn('{"id":"1","result":"pong"}', q.lines)
            self.assertEqual(q.close(), 0)

    def test_requests_without_id_are_answered_with_null_id(self):
        with qv.Quorvane() as q:
            q.send_line('{"method":"ping"}')
            q.send_line('[null,"version",{"x":1}]')
            q.wait_until(lambda: len(q.responses(None)) == 2 or None, what="two null-id answers")
            self.assertEqual(sorted(r["result"] for r in q.responses(None)), ["0.2.1", "pong"])
            self.assertEqual(q.close(), 0)

    def test_malformed_lines_answer_minus_two_and_the_loop_goes_on(self):
        cases = [
            ("not json", None),
            ('{"id":1,"method":"ping"}', None),  # numeric id
            ('{"id":true,"method":"ping"}', None),
            ('{"id":{"a":1},"method":"ping"}', None),
            ('[1,"ping"]', None),
            ('{"id":"1"}', "missing field `method`"),
            ('{"id":"1","method":"a","method":"b"}', "duplicate field `method`"),
            ('{"id":"1","id":"2","method":"ping"}', "duplicate field `id`"),
            ('["a"]', "struct Request with 3 elements"),
            ("[]", "struct Request with 3 elements"),
            ('["a","ping",{},1]', None),
            ('"ping"', "struct Request"),
            ("42", "struct Request"),
            ("null", "struct Request"),
            ('{"id":"1","method":"ping"} {}', "trailing characters"),
            ('{"id":"1","method":7}', None),
            ('{"id":"1","method":"ping"', None),
        ]
        with qv.Quorvane() as q:
            for line, text in cases:
                q.send_line(line)
                marker = q.request("ping")  # the loop still answers after every bad line
                self.assertEqual(marker["result"], "pong")
            errors = q.responses(None)
            self.assertEqual(len(errors), len(cases))
            for (line, text), err in zip(cases, errors):
                with self.subTest(line=line):
                    self.assertEqual(set(err), {"id", "error"})
                    self.assertEqual(err["error"]["code"], -2)
                    msg = err["error"]["message"]
                    self.assertTrue(msg.startswith("invalid JSON: "), msg)
                    if text:
                        self.assertIn(text, msg)
            self.assertEqual(q.close(), 0)

    def test_nul_bytes_do_not_end_a_line(self):
        # A NUL is a byte like any other: what follows it is not ignored, and a line that starts with
        # one has no value where one is due.
        cases = [
            (b'{"id":"n1","method":"ping"}\x00garbage', "invalid JSON: trailing characters at line 1 column 28"),
            (b'{"id":"n2","method":"session.append","params":{}}\x00{"x":1}',
             "invalid JSON: trailing characters at line 1 column 50"),
            (b'\x00{"id":"n3","method":"ping"}', "invalid JSON: expected value at line 1 column 1"),
        ]
        with qv.Quorvane() as q:
            for raw, message in cases:
                q.send_bytes(raw + b"\n")
                self.assertEqual(q.request("ping")["result"], "pong")
            errors = q.responses(None)
            self.assertEqual([e["error"] for e in errors], [{"code": -2, "message": m} for _, m in cases])
            for rid in ("n1", "n2", "n3"):
                self.assertEqual(q.responses(rid), [])
            self.assertEqual(q.close(), 0)

    def test_blank_lines_are_skipped_and_white_space_trimmed(self):
        with qv.Quorvane() as q:
            q.send_line("")
            q.send_line(" \t ")
            q.send_line("\u3000\u00a0")  # Unicode white space only
            q.send_line('  \u2003{"id":"t","method":"ping"}\t\r')
            self.assertEqual(q.wait_response("t"), {"id": "t", "result": "pong"})
            self.assertEqual(q.close(), 0)
            self.assertEqual(q.lines, ['{"id":"t","result":"pong"}'])

    def test_unknown_methods_per_family(self):
        cases = [
            ("PING", -1, "unknown method: PING"),
            ("ping ", -1, "unknown method: ping "),
            ("nothing.here", -1, "unknown method: nothing.here"),
            ("permission.bogus", -1, "unknown method: permission.bogus"),
            ("config.bogus", -1, "unknown config method: config.bogus"),
            ("config.LOAD", -1, "unknown config method: config.LOAD"),
            ("hooks.list ", -1, "unknown hooks method: hooks.list "),
            ("tool.", -1, "unknown tool method: tool."),
            ("tool.bogus", -1, "unknown tool method: tool.bogus"),
            ("ocr.", -1, "unknown OCR method: ocr."),
            ("python-runtime.x", -1, "unknown python-runtime method: python-runtime.x"),
            ("temporal.x", -1, "unknown temporal method: temporal.x"),
            ("tool", -1, "unknown method: tool"),
            ("backup.bogus", -1, "unknown backup method: backup.bogus"),
        ]
        with qv.Quorvane() as q:
            for method, code, message in cases:
                with self.subTest(method=method):
                    res = q.request(method, {"x": 1})
                    self.assertEqual(res["error"], {"code": code, "message": message})
                    self.assertNotIn("result", res)
            self.assertEqual(q.close(), 0)

    def test_cancel_texts(self):
        with qv.Quorvane() as q:
            self.assertEqual(q.request("request.cancel", id="c1")["error"],
                             {"code": -2, "message": "no active request with id: "})
            self.assertEqual(q.request("request.cancel", {"target_id": "nope"}, id="c2")["error"],
                             {"code": -2, "message": "no active request with id: nope"})
            self.assertEqual(q.request("request.cancel", {"target_id": 5}, id="c3")["error"],
                             {"code": -2, "message": "no active request with id: "})
            self.assertEqual(q.request("agent.cancel", {"target_id": "nope"}, id="c4")["error"],
                             {"code": -2, "message": "no active agent with id: nope"})
            self.assertEqual(q.request("agent.cancel", [1], id="c5")["error"],
                             {"code": -2, "message": "no active agent with id: "})
            self.assertEqual(q.close(), 0)

    def test_tool_update_and_respond_without_a_waiting_call(self):
        good = {"request_id": "toolrpc-1", "result": {"content": [{"type": "text", "text": "hi"}]}}
        cases = [
            ("tool.update", None, "missing params"),
            ("tool.respond", None, "missing params"),
            ("tool.update", {"request_id": "toolrpc-1"}, "invalid tool.update params"),
            ("tool.respond", {"request_id": 1, "result": {"content": []}}, "invalid tool.respond params"),
            ("tool.respond", {"request_id": "x", "result": {"content": [{"type": "video"}]}},
             "invalid tool.respond params"),
            ("tool.update", good, "unknown tool RPC request: toolrpc-1"),
            ("tool.respond", ["toolrpc-2", {"content": [], "is_error": True}], "unknown tool RPC request: toolrpc-2"),
        ]
        with qv.Quorvane() as q:
            for method, params, message in cases:
                with self.subTest(method=method, params=params):
                    self.assertEqual(q.request(method, params)["error"], {"code": -2, "message": message})
            self.assertEqual(q.close(), 0)

    def test_permission_methods_have_a_security_context(self):
        # stdio mode runs every plain request with its security context: the params are checked next.
        with qv.Quorvane() as q:
            self.assertEqual(q.request("permission.respond")["error"], {"code": -2, "message": "missing params"})
            self.assertEqual(q.request("permission.get_yolo_mode")["error"], {"code": -2, "message": "missing params"})
            self.assertEqual(q.close(), 0)

    def test_stdout_carries_protocol_lines_only_and_log_goes_to_stderr(self):
        with qv.Quorvane(extra_env={"QUORVANE_LOG": "debug"}) as q:
            # Answered inside the loop: no request task is left when the input ends.
            q.request("request.cancel", id="d")
            self.assertEqual(q.close(), 0)
            for line in q.lines:
                json.loads(line)
            err = q.stderr_text()
            self.assertIn("stdio starting", err)
            self.assertIn("request received", err)
            self.assertIn("stdin EOF — shutting down", err)
            self.assertNotIn("waiting for", err)

    def test_unparsable_log_filter_falls_back_to_info(self):
        with qv.Quorvane(extra_env={"QUORVANE_LOG": "=??=,,"}) as q:
            q.request("ping")
            self.assertEqual(q.close(), 0)
            err = q.stderr_text()
            self.assertIn("stdio starting", err)
            self.assertNotIn("request received", err)


class Ordering(unittest.TestCase):
    def test_concurrent_answers_never_interleave(self):
        n = 3000
        with qv.Quorvane() as q:
            # One big write of many requests, some with long ids so lines exceed a pipe's atomic size.
            lines = []
            for i in range(n):
                rid = "%d-%s" % (i, "x" * (i % 5) * 2000)
                lines.append(json.dumps({"id": rid, "method": "ping" if i % 2 else "version"}))
            writer = threading.Thread(target=lambda: q.send_bytes(("\n".join(lines) + "\n").encode()))
            writer.start()
            q.wait_lines(n, timeout=120)
            writer.join()
            self.assertEqual(q.close(), 0)
            seen = set()
            for line in q.lines:
                obj = json.loads(line)  # a torn or merged line would not parse
                i = int(obj["id"].split("-")[0])
                self.assertEqual(obj["result"], "pong" if i % 2 else "0.2.1")
                self.assertNotIn(i, seen)
                seen.add(i)
            self.assertEqual(len(seen), n)

    def test_inline_answer_queued_before_a_later_task_comes_first(self):
        with qv.Quorvane() as q:
            for i in range(200):
                q.send_line(json.dumps({"id": "c%d" % i, "method": "request.cancel"}))
                q.send_line(json.dumps({"id": "p%d" % i, "method": "version"}))
            q.wait_lines(400)
            self.assertEqual(q.close(), 0)
            pos = {json.loads(line)["id"]: k for k, line in enumerate(q.lines)}
            for i in range(200):
                self.assertLess(pos["c%d" % i], pos["p%d" % i])


class WarmUp(unittest.TestCase):
    def test_the_network_library_is_loaded_once_input_has_been_quiet(self):
        # A first model request should not pay for loading the HTTP stack: a background warm-up loads it
        # once the first request is answered and input has been quiet for a moment.
        def mapped():
            with open("/proc/%d/maps" % q.proc.pid) as f:
                return "libcurl" in f.read()

        with qv.Quorvane() as q:
            self.assertFalse(mapped())
            self.assertEqual(q.request("ping")["result"], "pong")
            deadline = time.monotonic() + 60
            while not mapped() and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertTrue(mapped())
            self.assertEqual(q.request("ping")["result"], "pong")
            self.assertEqual(q.close(), 0)


class ShutDown(unittest.TestCase):
    def test_eof_writes_every_queued_line_and_exits_zero(self):
        n = 2000
        home = tempfile.mkdtemp(prefix="qv-home-")
        env = qv.make_env(home, os.path.join(home, "q.lock"))
        data = "".join(json.dumps({"id": str(i), "method": "ping"}) + "\n" for i in range(n))
        proc = subprocess.run([qv.binary(), "stdio"], input=data.encode(), env=env, capture_output=True,
                              timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        out = proc.stdout.decode().splitlines()
        self.assertEqual(len(out), n)
        self.assertEqual({json.loads(line)["id"] for line in out}, {str(i) for i in range(n)})
        self.assertTrue(proc.stdout.endswith(b"\n"))

    def test_last_line_without_line_feed_is_served(self):
        proc = qv.run(["stdio"], input=b'{"id":"end","method":"ping"}')
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(proc.stdout, b'{"id":"end","result":"pong"}\n')

    def test_line_that_is_not_utf8_ends_the_loop(self):
        with qv.Quorvane() as q:
            self.assertEqual(q.request("ping", id="before")["result"], "pong")
            q.send_bytes(b'{"id":"bad","method":"ping\xff"}\n')
            q.send_line('{"id":"after","method":"ping"}')
            # stdin stays open: the process ends on its own.
            self.assertEqual(q.wait(), 0)
            self.assertEqual(q.lines, ['{"id":"before","result":"pong"}'])
            err = q.stderr_text()
            self.assertIn("stdin read error: ", err)
            self.assertIn(" — shutting down", err)

    def test_broken_stdout_does_not_kill_the_process(self):
        with tempfile.TemporaryDirectory() as home:
            r, w = os.pipe()
            proc = subprocess.Popen([qv.binary(), "stdio"], stdin=subprocess.PIPE, stdout=w,
                                    stderr=subprocess.PIPE, env=qv.make_env(home, os.path.join(home, "q.lock")))
            os.close(w)
            os.close(r)  # the reader of stdout is gone: every write fails with EPIPE
            data = "".join(json.dumps({"id": str(i), "method": "ping"}) + "\n" for i in range(200))
            _, err = proc.communicate(data.encode(), timeout=120)
            self.assertEqual(proc.returncode, 0, err)
            self.assertIn(b"stdin EOF", err)


class Lock(unittest.TestCase):
    def test_second_instance_exits_41_and_the_first_goes_on(self):
        with qv.Quorvane() as first:
            first.request("ping")
            lock = first.lock_file
            second = qv.run(["stdio"], env=qv.make_env(first.home, lock), input=b'{"id":"x","method":"ping"}\n')
            self.assertEqual(second.returncode, 41)
            self.assertEqual(second.stdout, b"")
            expected = STARTUP + json.dumps(
                {"details": {"lock_path": lock}, "kind": "lock_conflict",
                 "message": "another quorvane stdio instance is already running"}, separators=(",", ":"))
            self.assertEqual(startup_error_lines(second.stderr.decode()), [expected])
            self.assertIn("stdio starting", second.stderr.decode())
            self.assertEqual(first.request("ping")["result"], "pong")
            self.assertEqual(first.close(), 0)
            self.assertEqual(os.path.getsize(lock), 0)
            # Released at exit: a new instance can take it.
            third = qv.run(["stdio"], env=qv.make_env(first.home, lock), input=b'{"id":"y","method":"ping"}\n')
            self.assertEqual(third.returncode, 0)
            self.assertEqual(third.stdout, b'{"id":"y","result":"pong"}\n')

    def test_unusable_lock_paths_exit_42(self):
        with tempfile.TemporaryDirectory() as home:
            blocker = os.path.join(home, "file")
            with open(blocker, "w") as f:
                f.write("x")
            for path in [os.path.join(blocker, "sub", "q.lock"), "", home]:
                with self.subTest(path=path):
                    proc = qv.run(["stdio"], env=qv.make_env(home, path), input=b"")
                    self.assertEqual(proc.returncode, 42)
                    self.assertEqual(proc.stdout, b"")
                    lines = startup_error_lines(proc.stderr.decode())
                    self.assertEqual(len(lines), 1)
                    obj = json.loads(lines[0][len(STARTUP):])
                    self.assertEqual(list(obj), ["details", "kind", "message"])
                    self.assertEqual(obj["details"], {"lock_path": path})
                    self.assertEqual(obj["kind"], "lock_file_create_failed")
                    prefix = "cannot create lock file %s: " % path
                    self.assertTrue(obj["message"].startswith(prefix), obj["message"])
                    self.assertGreater(len(obj["message"]), len(prefix))

    def test_default_lock_path_is_under_home(self):
        with tempfile.TemporaryDirectory() as home:
            env = qv.make_env(home, None)
            proc = qv.run(["stdio"], env=env, input=b'["1","ping"]\n')
            self.assertEqual(proc.returncode, 0, proc.stderr)
            lock = os.path.join(home, ".quorvane", "quorvane.lock")
            self.assertTrue(os.path.isfile(lock))
            self.assertEqual(os.path.getsize(lock), 0)

    def test_data_directory_is_private_whatever_the_home_and_umask(self):
        with tempfile.TemporaryDirectory() as home:
            os.chmod(home, 0o755)
            old = os.umask(0o002)
            try:
                proc = qv.run(["stdio"], env=qv.make_env(home, None), input=b'["1","ping"]\n')
            finally:
                os.umask(old)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertEqual(os.stat(os.path.join(home, ".quorvane")).st_mode & 0o777, 0o700)

    def test_lock_variable_that_is_not_utf8_falls_back_to_the_default_path(self):
        with tempfile.TemporaryDirectory() as home:
            env = {os.fsencode(k): os.fsencode(v) for k, v in qv.make_env(home, None).items()}
            bogus = os.path.join(os.fsencode(home), b"x\xff.lock")
            env[b"QUORVANE_LOCK_FILE"] = bogus
            env[b"QUORVANE_LOG"] = b"debug\xff"
            proc = subprocess.run([qv.binary(), "stdio"], env=env, input=b'["1","ping"]\n', capture_output=True,
                                  timeout=120)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertEqual(proc.stdout, b'{"id":"1","result":"pong"}\n')
            self.assertTrue(os.path.isfile(os.path.join(home, ".quorvane", "quorvane.lock")))
            self.assertFalse(os.path.exists(bogus))
            self.assertNotIn(b"request received", proc.stderr)  # the bad filter counts as unset

    def test_lock_parent_directories_are_created(self):
        with tempfile.TemporaryDirectory() as home:
            lock = os.path.join(home, "a", "b", "c.lock")
            proc = qv.run(["stdio"], env=qv.make_env(home, lock), input=b"")
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertTrue(os.path.isfile(lock))


class CommandLine(unittest.TestCase):
    def test_one_shot_version_and_ping(self):
        for args, out in [(["version"], b"0.2.1\n"), (["ping"], b"pong\n"), (["--version"], b"quorvane 0.2.1\n"),
                          (["-V"], b"quorvane 0.2.1\n")]:
            with self.subTest(args=args):
                proc = qv.run(args)
                self.assertEqual(proc.returncode, 0)
                self.assertEqual(proc.stdout, out)

    def test_usage_errors_exit_2(self):
        for args in [[], ["bogus"], ["ping", "extra"], ["--nope"], ["version", "--x"]]:
            with self.subTest(args=args):
                proc = qv.run(args)
                self.assertEqual(proc.returncode, 2)
                self.assertEqual(proc.stdout, b"")
                self.assertNotEqual(proc.stderr, b"")

    def test_no_arguments_prints_help_on_stderr(self):
        proc = qv.run([])
        self.assertIn(b"stdio", proc.stderr)
        self.assertIn(b"Enter stdio mode (JSON Lines over stdin/stdout)", proc.stderr)

    def test_help_goes_to_stdout_with_status_0(self):
        for args in [["--help"], ["-h"], ["help"]]:
            with self.subTest(args=args):
                proc = qv.run(args)
                self.assertEqual(proc.returncode, 0)
                self.assertIn(b"Respond with pong (connectivity check)", proc.stdout)


if __name__ == "__main__":
    unittest.main()
