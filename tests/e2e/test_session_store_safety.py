"""The session store under several writing processes, torn last lines and leftovers of killed rewrites."""

import json
import os
import sys
import threading
import time
import unittest

import qv
from fake_model_server import FakeModelServer


def record_ids(path):
    """The record ids of every complete line; each complete line must be a record."""
    with open(path, "rb") as f:
        content = f.read()
    ids = []
    for line in content.split(b"\n")[:-1]:
        if line.strip():
            ids.append(json.loads(line)["record_id"])
    return ids


def user(text):
    return {"role": "user", "content": text}


class TwoProcesses(unittest.TestCase):
    """Two `quorvane stdio` (each with its own lock file) and one-shot `quorvane session append` commands
    append large messages to one session at once: every acknowledged record is in the file afterwards."""

    PER_PROCESS = 300
    ONE_SHOTS = 20

    def test_every_acknowledged_append_is_kept(self):
        a = self.enterContext(qv.Quorvane())
        b = self.enterContext(qv.Quorvane())
        sessions = os.path.join(a.home, "shared-sessions")
        acked = []
        failures = []
        lock = threading.Lock()

        def stdio_writer(q, tag):
            ids = []
            # Pipelined in batches: many appends of one process are in flight at once.
            for start in range(0, self.PER_PROCESS, 50):
                batch = []
                for i in range(start, min(start + 50, self.PER_PROCESS)):
                    text = "%s-%d " % (tag, i) + "x" * (20000 + (i % 5) * 10000)
                    batch.append(q.send("session.append", {"session_id": "s", "sessions_dir": sessions,
                                                           "message": user(text)}))
                for rid in batch:
                    resp = q.wait_response(rid, timeout=120)
                    with lock:
                        if "result" in resp:
                            ids.append(resp["result"]["record_id"])
                        else:
                            failures.append(resp)
            with lock:
                acked.extend(ids)

        def one_shot_writer():
            msg = os.path.join(b.home, "big.json")
            with open(msg, "w") as f:
                json.dump(user("one-shot " + "y" * 50000), f)
            for _ in range(self.ONE_SHOTS):
                p = qv.run(["session", "append", "s", "--file", msg, "--sessions-dir", sessions], timeout=120)
                with lock:
                    if p.returncode == 0:
                        acked.append(json.loads(p.stdout)["record_id"])
                    else:
                        failures.append(p.stderr)

        threads = [threading.Thread(target=stdio_writer, args=(a, "a")),
                   threading.Thread(target=stdio_writer, args=(b, "b")),
                   threading.Thread(target=one_shot_writer)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])
        present = set(record_ids(os.path.join(sessions, "s.jsonl")))
        lost = [i for i in acked if i not in present]
        sys.stderr.write("\ncross-process appends: %d acknowledged, %d in the file, %d lost\n"
                         % (len(acked), len(present), len(lost)))
        self.assertEqual(len(acked), 2 * self.PER_PROCESS + self.ONE_SHOTS)
        self.assertEqual(lost, [])
        self.assertEqual(len(present), len(acked))


class TornLastLine(unittest.TestCase):
    """A last line without a line feed that does not parse (an append killed part-way) is skipped by every
    reader and removed by the next write; a bad line elsewhere is still an error."""

    def setUp(self):
        self.srv = self.enterContext(FakeModelServer())
        self.q = self.enterContext(qv.Quorvane())
        self.sessions = os.path.join(self.q.home, "sessions")
        os.makedirs(self.sessions, mode=0o700)
        self.path = os.path.join(self.sessions, "torn.jsonl")
        good = self.q.request("session.append", {"session_id": "torn", "sessions_dir": self.sessions,
                                                  "message": user("first")})
        self.first_id = good["result"]["record_id"]
        with open(self.path, "ab") as f:
            # Cut inside a two-byte character, as a kill in the middle of a large write can.
            f.write(('{"record_id":"cut","ts":"2026-01-01T00:00:00.000Z","message":{"content":"caf\u00e9'
                     ).encode()[:-1])

    def test_load_list_history_and_chat_after_a_torn_line(self):
        load = self.q.request("session.load", {"session_id": "torn", "sessions_dir": self.sessions})
        self.assertEqual(load["result"], {"limit": 1, "messages": [user("first")], "offset": 0, "total": 1})
        listing = self.q.request("session.list", {"sessions_dir": self.sessions})["result"]["items"]
        self.assertEqual([(i["session_id"], i["message_count"]) for i in listing], [("torn", 1)])
        step = self.q.request("session.prompt-history-step", {"direction": "older", "sessions_dir": self.sessions})
        self.assertEqual(step["result"]["item"]["value"], "first")

        self.srv.push({"text": "fine"})
        rid = self.q.send("agent.chat", {"api_key": "k", "provider_type": "anthropic", "model": "m",
                                         "base_url": self.srv.base_url, "sessions_dir": self.sessions,
                                         "images_dir": os.path.join(self.q.home, "images"),
                                         "system_prompt": "sys", "message": "again", "session_id": "torn"})
        self.q.wait_until(lambda: [l for l in self.q.lines if '"event":"done"' in l and rid in l], timeout=120,
                          what="done")
        self.assertFalse([l for l in self.q.lines if '"event":"error"' in l], self.q.lines)
        sent = self.srv.requests()[-1]["json"]["messages"]
        self.assertEqual(sent[0], {"role": "user", "content": "first"})
        # The next write under the lock removed the torn line.
        with open(self.path, "rb") as f:
            content = f.read()
        self.assertTrue(content.endswith(b"\n"))
        self.assertNotIn(b'"cut"', content)
        ids = record_ids(self.path)
        self.assertEqual(ids[0], self.first_id)
        self.assertEqual(len(ids), 3)

    def test_a_bad_line_elsewhere_is_still_an_error(self):
        with open(self.path, "ab") as f:
            f.write(b"\n")  # the cut line is now terminated: data, not a torn write
        resp = self.q.request("session.load", {"session_id": "torn", "sessions_dir": self.sessions})
        self.assertEqual(resp["error"], {"code": -3, "message": "IO error: stream did not contain valid UTF-8"})
        with open(self.path, "ab") as f:
            f.write(b'{"ts":"x"}')  # complete JSON but no record: the line before it is no last line anyway
        resp = self.q.request("session.load", {"session_id": "torn", "sessions_dir": self.sessions})
        self.assertEqual(resp["error"]["code"], -3)


class StaleTempFiles(unittest.TestCase):
    def test_leftovers_of_killed_rewrites_are_removed_at_start(self):
        q = self.enterContext(qv.Quorvane())
        sessions = os.path.join(q.home, "sessions")
        os.makedirs(sessions, mode=0o700)
        old = [".s.jsonl.tmp-0123456789abcdef", ".s.compaction.json.tmp-00000000000000ff"]
        young = ".s.jsonl.tmp-fedcba9876543210"
        other = ".notes.txt.tmp-0123456789abcdef"
        two_hours_ago = time.time() - 7200
        for name in old + [young, other]:
            with open(os.path.join(sessions, name), "w") as f:
                f.write("partial")
            if name != young:
                os.utime(os.path.join(sessions, name), (two_hours_ago, two_hours_ago))
        self.assertEqual(q.request("session.exists", {"session_id": "s", "sessions_dir": sessions})["result"], False)
        deadline = time.monotonic() + 30
        while any(os.path.exists(os.path.join(sessions, n)) for n in old):
            self.assertLess(time.monotonic(), deadline, "stale temporary files still there")
            time.sleep(0.05)
        self.assertTrue(os.path.exists(os.path.join(sessions, young)))
        self.assertTrue(os.path.exists(os.path.join(sessions, other)))


class LargeLoads(unittest.TestCase):
    """A load too large to hold twice is written out as it is read: the line is the same compact, key-sorted
    JSON as every other answer, for whole loads and pages, messages and records."""

    def test_large_answers_are_the_usual_json(self):
        q = self.enterContext(qv.Quorvane())
        sessions = os.path.join(q.home, "sessions")
        messages = []
        for i in range(3000):
            if i % 3 == 2:
                messages.append({"role": "assistant", "content": [
                    {"type": "text", "text": "caf\u00e9 \u2028 \"q\" \\ \x1b\x7f %d " % i + "z" * 500},
                    {"type": "tool_use", "id": "t%d" % i, "name": "read", "input": {"path": "a", "n": i}}],
                    "usage": {"input_tokens": i, "output_tokens": 2}, "stop_reason": "tool_use"})
            else:
                messages.append(user("line %d \u00fc\n\t " % i + "y" * 500))
        for start in range(0, len(messages), 500):
            resp = q.request("session.append-all", {"session_id": "big", "sessions_dir": sessions,
                                                    "messages": messages[start:start + 500]}, timeout=120)
            self.assertIn("result", resp)

        def check(method, params):
            rid = q.send(method, dict(params, session_id="big", sessions_dir=sessions))
            resp = q.wait_response(rid, timeout=120)
            line = next(l for l in q.lines if l.startswith('{"id":"%s",' % rid))
            expected = '{"id":"%s","result":%s}' % (rid, json.dumps(resp["result"], separators=(",", ":"),
                                                                    sort_keys=True, ensure_ascii=False))
            self.assertEqual(line, expected)
            return resp["result"]

        whole = check("session.load", {})
        self.assertEqual((whole["total"], whole["limit"], len(whole["messages"])), (3000, 3000, 3000))
        self.assertEqual(whole["messages"][5], messages[5])
        page = check("session.load", {"offset": 2990, "limit": 20})
        self.assertEqual(page["messages"], messages[2990:])
        records = check("session.load-records", {"offset": 10})
        self.assertEqual(len(records["records"]), 2990)
        self.assertEqual(records["records"][0]["message"], messages[10])
        self.assertEqual(check("session.load-records", {"limit": 2})["limit"], 2)
        # The one-shot command prints the same answer.
        p = qv.run(["session", "load", "big", "--sessions-dir", sessions], home=q.home, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(json.loads(p.stdout), whole)


if __name__ == "__main__":
    unittest.main()
