"""Black-box tests of the session.* methods through `quorvane stdio`."""

import json
import os
import re
import shutil
import stat
import tempfile
import unittest

import qv

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
TS = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"
RECORD_LINE = re.compile(r'^\{"record_id":"([0-9a-f-]{36})","ts":"(' + TS + r')","message":(.*)\}$')


def user(text):
    return {"role": "user", "content": text}


def assistant(text):
    return {"role": "assistant", "content": [{"type": "text", "text": text}], "stop_reason": "end_turn"}


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def record(text, ts="2025-01-01T00:00:00.000Z", record_id=None, role="user"):
    r = {}
    if record_id is not None:
        r["record_id"] = record_id
    r["ts"] = ts
    r["message"] = user(text) if role == "user" else assistant(text)
    r["message"] = json.loads(json.dumps(r["message"], sort_keys=True))
    return json.dumps(r, separators=(",", ":"))


class SessionCase(unittest.TestCase):
    def setUp(self):
        self.q = qv.Quorvane()
        self.sessions = os.path.join(self.q.home, "sessions")
        self.images = os.path.join(self.q.home, "images")

    def tearDown(self):
        self.q.__exit__(None, None, None)

    def call(self, method, params=None, dirs=True):
        if dirs:
            params = dict(params or {})
            params.setdefault("sessions_dir", self.sessions)
            params.setdefault("images_dir", self.images)
        return self.q.request(method, params)

    def ok(self, method, params=None, dirs=True):
        res = self.call(method, params, dirs)
        self.assertIn("result", res, res)
        return res["result"]

    def err(self, method, params=None, dirs=True):
        res = self.call(method, params, dirs)
        self.assertIn("error", res, res)
        return res["error"]["code"], res["error"]["message"]

    def path(self, session_id, suffix=".jsonl"):
        return os.path.join(self.sessions, session_id + suffix)

    def raw_line(self, rid):
        """The response line of request `rid` exactly as written."""
        for line in self.q.lines:
            if json.loads(line).get("id") == rid:
                return line
        self.fail("no line for %s" % rid)


class Routing(SessionCase):
    def test_unknown_names_answer_minus_one_with_the_name_as_sent(self):
        for method in ("session.List", "session.list ", "session.", "session.load_records", "session.forks"):
            with self.subTest(method=method):
                self.assertEqual(self.err(method, dirs=False), (-1, "unknown session method: " + method))

    def test_params_absent_or_not_an_object(self):
        cases = [
            ("session.load", None, "missing params.session_id"),
            ("session.load-records", None, "missing params.session_id"),
            ("session.exists", None, "missing params.session_id"),
            ("session.load-compaction", None, "missing params.session_id"),
            ("session.delete", None, "missing params.session_id"),
            ("session.append", None, "missing params"),
            ("session.append-all", None, "missing params"),
            ("session.edit-message", None, "missing params"),
            ("session.delete-message", None, "missing params"),
            ("session.save-compaction", None, "missing params"),
            ("session.fork", None, "missing params"),
            ("session.delete-intent", None, "missing params"),
            ("session.migrate-legacy-store", None, "missing params"),
            ("session.backfill-record-ids", None, "missing params.session_ids"),
            ("session.prompt-history-step", None, "missing params.direction"),
            # params that are not an object have no members
            ("session.append", [1, 2], "missing params.session_id"),
            ("session.load", "s", "missing params.session_id"),
        ]
        for method, params, message in cases:
            with self.subTest(method=method, params=params):
                res = self.q.request(method, params)
                self.assertEqual(res["error"], {"code": -2, "message": message})

    def test_null_params_count_as_absent(self):
        rid = self.q.new_id()
        self.q.send_line(json.dumps({"id": rid, "method": "session.append", "params": None}))
        self.assertEqual(self.q.wait_response(rid)["error"], {"code": -2, "message": "missing params"})


class List(SessionCase):
    def test_missing_directory_and_paging_defaults(self):
        self.assertEqual(self.ok("session.list"), {"items": [], "page": 1, "per_page": 20, "total": 0})
        rid = self.q.send("session.list", {"sessions_dir": self.sessions})
        self.q.wait_response(rid)
        self.assertEqual(self.raw_line(rid),
                         '{"id":"%s","result":{"items":[],"page":1,"per_page":20,"total":0}}' % rid)
        self.assertFalse(os.path.exists(self.sessions))

    def test_paging(self):
        for i in range(5):
            write(self.path("s%d" % i), record("p%d" % i) + "\n")
            os.utime(self.path("s%d" % i), ns=(0, (1_700_000_000 + i) * 10**9))
        newest_first = ["s4", "s3", "s2", "s1", "s0"]
        huge = 2**64 - 1
        cases = [
            ({}, 1, 20, newest_first),
            ({"page": 0}, 1, 20, newest_first),
            ({"page": -1}, 1, 20, newest_first),
            ({"page": 1.5}, 1, 20, newest_first),
            ({"page": "2"}, 1, 20, newest_first),
            ({"page": None}, 1, 20, newest_first),
            ({"page": 2, "per_page": 2}, 2, 2, ["s2", "s1"]),
            ({"page": 3, "per_page": 2}, 3, 2, ["s0"]),
            ({"page": 4, "per_page": 2}, 4, 2, []),
            ({"per_page": 0}, 1, 0, []),
            ({"per_page": 1000}, 1, 1000, newest_first),
            # saturating arithmetic: huge pages never wrap around to real entries
            ({"page": huge, "per_page": huge}, huge, huge, []),
            ({"page": huge, "per_page": 1}, huge, 1, []),
            ({"page": 2, "per_page": huge}, 2, huge, []),
            ({"page": 2**63 + 1, "per_page": 2}, 2**63 + 1, 2, []),
        ]
        for params, page, per_page, ids in cases:
            with self.subTest(params=params):
                res = self.ok("session.list", params)
                self.assertEqual((res["page"], res["per_page"], res["total"]), (page, per_page, 5))
                self.assertEqual([m["session_id"] for m in res["items"]], ids)

    def test_entries_names_counts_and_times(self):
        write(self.path("plain"), record("a", ts="2024-05-06T07:08:09.010Z") + "\n\n   \n" + "not json\n" +
              record("b") + "\n")
        write(self.path("nots"), '{"message":1}\n' + record("x", ts="2023-01-01T00:00:00.000Z") + "\n")
        write(self.path("arr"), '  \n\t["2022-02-02T00:00:00Z"]\r\n')
        write(self.path("empty"), "")
        write(os.path.join(self.sessions, "a.jsonl.jsonl"), record("a") + "\n")
        write(os.path.join(self.sessions, ".jsonl"), "x\ny\n")
        write(os.path.join(self.sessions, "u\u00e9.jsonl"), "")
        for name in ("x.json", "x.meta.json", "x.compaction.json", "b.jsonlx", "jsonl"):
            write(os.path.join(self.sessions, name), record("no") + "\n")
        write(os.path.join(self.sessions, ".delete-tombstones", "t.jsonl"), "{}")
        times = {
            "plain": 1_700_000_000 * 10**9,                # whole seconds: no fraction
            "nots": 1_700_000_001_120_000_000,            # milliseconds: three digits
            "arr": 1_700_000_002_123_456_000,             # microseconds: six digits
            "empty": 1_700_000_003_123_456_789,           # nanoseconds: nine digits
            "a.jsonl": 1_600_000_000 * 10**9,
            "": 1_600_000_000 * 10**9,
            "u\u00e9": 1_500_000_000 * 10**9,
        }
        for sid, ns in times.items():
            os.utime(os.path.join(self.sessions, sid + ".jsonl"), ns=(ns, ns))
        res = self.ok("session.list", {"per_page": 100})
        # equal modification times keep the directory's order
        tied = [n[:-6] for n in os.listdir(self.sessions) if n in ("a.jsonl.jsonl", ".jsonl")]
        tied = ["a" if n == "a.jsonl" else n for n in tied]
        self.assertEqual(res["total"], 7)
        self.assertEqual(res["items"], [
            {"session_id": "empty", "created_at": "2023-11-14T22:13:23.123456789+00:00",
             "updated_at": "2023-11-14T22:13:23.123456789+00:00", "message_count": 0},
            {"session_id": "arr", "created_at": "2022-02-02T00:00:00Z",
             "updated_at": "2023-11-14T22:13:22.123456+00:00", "message_count": 1},
            {"session_id": "nots", "created_at": "2023-11-14T22:13:21.120+00:00",
             "updated_at": "2023-11-14T22:13:21.120+00:00", "message_count": 2},
            {"session_id": "plain", "created_at": "2024-05-06T07:08:09.010Z",
             "updated_at": "2023-11-14T22:13:20+00:00", "message_count": 3},
        ] + [{"session_id": sid, "created_at": "2025-01-01T00:00:00.000Z" if sid == "a" else "2020-09-13T12:26:40+00:00",
              "updated_at": "2020-09-13T12:26:40+00:00", "message_count": 1 if sid == "a" else 2} for sid in tied] + [
            {"session_id": "u\u00e9", "created_at": "2017-07-14T02:40:00+00:00",
             "updated_at": "2017-07-14T02:40:00+00:00", "message_count": 0},
        ])

    def test_first_line_that_is_not_plain_json_keeps_the_modification_time(self):
        cases = {
            "bom": "\ufeff" + record("x", ts="T-bom"),          # a byte order mark is not white space
            "dup": '{"ts":"a","ts":"b"}',
            "trail": '{"ts":"a"} x',
            "ws": "\u00a0" + record("x", ts="T-ws") + "\u3000",  # Unicode white space is trimmed
        }
        for sid, first in cases.items():
            write(self.path(sid), first + "\n\u0085\n")
            os.utime(self.path(sid), ns=(0, 10**9))
        created = {m["session_id"]: (m["created_at"], m["message_count"]) for m in self.ok("session.list")["items"]}
        mtime = "1970-01-01T00:00:01+00:00"
        self.assertEqual(created, {"bom": (mtime, 1), "dup": (mtime, 1), "trail": (mtime, 1), "ws": ("T-ws", 1)})

    def test_sorted_keys_on_the_wire(self):
        write(self.path("s"), record("a", ts="T") + "\n")
        os.utime(self.path("s"), ns=(0, 10**9))
        rid = self.q.send("session.list", {"sessions_dir": self.sessions})
        self.q.wait_response(rid)
        self.assertEqual(self.raw_line(rid), '{"id":"%s","result":{"items":[{"created_at":"T","message_count":1,'
                         '"session_id":"s","updated_at":"1970-01-01T00:00:01+00:00"}],"page":1,"per_page":20,'
                         '"total":1}}' % rid)

    def test_invalid_utf8_fails_the_scan_and_is_not_cached(self):
        write(self.path("ok"), record("a") + "\n")
        with open(self.path("bad"), "wb") as f:
            f.write(b'{"ts":"x"}\n\xff\xfe\n')
        self.assertEqual(self.err("session.list"), (-3, "IO error: stream did not contain valid UTF-8"))
        os.remove(self.path("bad"))
        self.assertEqual([m["session_id"] for m in self.ok("session.list")["items"]], ["ok"])

    def test_cache_serves_until_a_write_through_the_store(self):
        write(self.path("a"), record("one") + "\n")
        self.assertEqual(self.ok("session.list")["items"][0]["message_count"], 1)
        # a change behind the store's back is not seen while the cached list is fresh
        write(self.path("a"), record("one") + "\n" + record("two") + "\n")
        write(self.path("b"), record("x") + "\n")
        self.assertEqual(self.ok("session.list")["total"], 1)
        # the same directory written another way shares the entry
        self.assertEqual(self.ok("session.list", {"sessions_dir": self.sessions + "//"})["total"], 1)
        self.ok("session.append", {"session_id": "a", "message": user("three")})
        counts = {m["session_id"]: m["message_count"] for m in self.ok("session.list")["items"]}
        self.assertEqual(counts, {"a": 3, "b": 1})
        # saving a compaction summary does not clear the cache
        write(self.path("c"), record("x") + "\n")
        self.ok("session.save-compaction", {"session_id": "a", "summary": "s", "covered_message_count": 1})
        self.assertEqual(self.ok("session.list")["total"], 2)

    def test_deleted_sessions_vanish_from_a_cached_list(self):
        for sid in ("a", "b"):
            self.ok("session.append", {"session_id": sid, "message": user(sid)})
        self.assertEqual(self.ok("session.list")["total"], 2)
        self.assertEqual(self.ok("session.delete", {"session_id": "a"}), "ok")
        res = self.ok("session.list")
        self.assertEqual((res["total"], [m["session_id"] for m in res["items"]]), (1, ["b"]))


class Reading(SessionCase):
    def test_load_windows(self):
        msgs = [user("u0"), assistant("a1"), user("u2"), assistant("a3"), user("u4")]
        ids = self.ok("session.append-all", {"session_id": "s", "messages": msgs})["record_ids"]
        cases = [
            ({}, 5, 0, msgs),
            ({"offset": 2, "limit": 1}, 1, 2, msgs[2:3]),
            ({"offset": 2}, 5, 2, msgs[2:]),
            ({"offset": 9}, 5, 9, []),
            ({"limit": 0}, 0, 0, []),
            ({"offset": -1, "limit": "2"}, 5, 0, msgs),
            ({"offset": 4, "limit": 2**64 - 1}, 2**64 - 1, 4, msgs[4:]),
            ({"offset": 2**64 - 1, "limit": 2**64 - 1}, 2**64 - 1, 2**64 - 1, []),
        ]
        for params, limit, offset, expected in cases:
            with self.subTest(params=params):
                res = self.ok("session.load", dict(params, session_id="s"))
                self.assertEqual(res, {"limit": limit, "messages": expected, "offset": offset, "total": 5})
                recs = self.ok("session.load-records", dict(params, session_id="s"))
                self.assertEqual([r["message"] for r in recs["records"]], expected)
                self.assertEqual(recs["total"], 5)
        recs = self.ok("session.load-records", {"session_id": "s", "offset": 1, "limit": 1})["records"]
        self.assertEqual(recs[0]["record_id"], ids[1])
        self.assertEqual(sorted(recs[0]), ["message", "record_id", "ts"])

    def test_missing_session_and_records_without_id(self):
        self.assertEqual(self.ok("session.load", {"session_id": "none"}),
                         {"limit": 0, "messages": [], "offset": 0, "total": 0})
        write(self.path("old"), record("x", ts="2020-01-01T00:00:00.000Z") + "\n")
        recs = self.ok("session.load-records", {"session_id": "old"})["records"]
        self.assertEqual(recs, [{"message": user("x"), "ts": "2020-01-01T00:00:00.000Z"}])

    def test_load_records_inlines_stored_images(self):
        ref = self.q.request("images.save", {"conversation_id": "img", "media_type": "image/png", "data": "aGVsbG8=",
                                             "images_dir": self.images})["result"]["ref"]
        msg = {"role": "user", "content": [{"type": "image", "source": {
            "type": "base64", "media_type": "image/png", "data": "aGVsbG8=", "ref": ref}}]}
        self.ok("session.append", {"session_id": "img", "message": msg})
        stored = RECORD_LINE.match(read(self.path("img")).rstrip("\n")).group(3)
        self.assertEqual(json.loads(stored)["content"][0]["source"],
                         {"media_type": "image/png", "ref": ref, "type": "file_ref"})
        self.assertEqual(self.ok("session.load-records", {"session_id": "img"})["records"][0]["message"], msg)
        self.assertEqual(self.ok("session.load", {"session_id": "img"})["messages"], [msg])

    def test_undecodable_line_fails(self):
        write(self.path("bad"), record("x") + "\nnot json\n")
        code, message = self.err("session.load", {"session_id": "bad"})
        self.assertEqual(code, -3)
        self.assertTrue(message.startswith("Deserialize error: "), message)

    def test_undecodable_line_fails_every_page(self):
        # The 4th line is broken: a page that does not return it fails as the whole load does.
        lines = [record("m%d" % i) for i in range(6)]
        lines[3] = '{"ts":"2025-01-01T00:00:00.000Z","message":{"role":"user","content":"m3"}'
        write(self.path("bad"), "\n".join(lines) + "\n")
        whole = self.err("session.load", {"session_id": "bad"})
        self.assertEqual(whole[0], -3)
        self.assertTrue(whole[1].startswith("Deserialize error: "), whole)
        pages = [{"limit": 2}, {"limit": 20}, {"offset": 2, "limit": 1}, {"offset": 3, "limit": 1},
                 {"offset": 4, "limit": 2}, {"offset": 9}, {"limit": 0}, {"offset": 5}]
        for method in ("session.load", "session.load-records"):
            for page in [{}] + pages:
                with self.subTest(method=method, page=page):
                    self.assertEqual(self.err(method, dict(page, session_id="bad")), whole)

    # Pages before, on and after the 4th of six lines, past the end and empty.
    PAGES = [{"limit": 2}, {"limit": 20}, {"offset": 2, "limit": 1}, {"offset": 3, "limit": 1},
             {"offset": 4, "limit": 2}, {"offset": 4}, {"offset": 5}, {"offset": 9}, {"limit": 0},
             {"offset": 1, "limit": 2}]

    def test_line_that_is_json_but_no_record_fails_every_page(self):
        # Lines that are JSON but do not read as a record whose message types and re-inlines: every page
        # answers the error of the whole load, wherever the line lies.
        ts = '"ts":"2025-01-01T00:00:00.000Z"'
        missing_image = "quorvane-image://gone/0000.png"

        def rec(message):
            return "{%s,\"message\":%s}" % (ts, message)
        image_block = '{"source":{"media_type":"image/png","ref":"%s","type":"file_ref"},"type":"image"}'
        cases = [
            # (lines by position, the whole load's error when it is known exactly)
            ({3: rec('{"content":"m3","role":"nobody"}')},
             "unknown variant `nobody`, expected `user` or `assistant`"),
            ({3: '{"message":{"content":"m3","role":"user"},"record_id":"r3"}'}, "missing field `ts`"),
            ({3: '{"message":{"content":"m3","role":"user"},"ts":3}'}, None),
            ({3: rec('{"content":3,"role":"user"}')}, None),
            ({3: rec('{"role":"user"}')}, "missing field `content`"),
            ({3: rec('"m3"')}, None),
            ({3: '42'}, None),
            ({3: rec('{"content":[{"text":"x","type":"video"}],"role":"assistant"}')}, None),
            ({3: rec('{"content":[{"input":{},"name":"ls","type":"tool_use"}],"role":"assistant"}')},
             "missing field `id`"),
            ({3: rec('{"content":[],"role":"assistant","stop_reason":"tired"}')}, None),
            ({3: rec('{"content":[],"role":"assistant","usage":{"input_tokens":1.5,"output_tokens":2}}')}, None),
            ({3: rec('{"content":[{"content":[{"type":"text"}],"tool_use_id":"t","type":"tool_result"}],'
                     '"role":"user"}')},
             "data did not match any variant of untagged enum UserContent"),
            ({3: rec('{"content":[%s],"role":"user"}' % (image_block % missing_image))}, None),
            # The whole load's order: a line that does not decode before any message that does not type.
            ({1: rec('{"content":"m1","role":"nobody"}'), 4: '{"message":{},"record_id":"r4"}'},
             "missing field `ts`"),
            ({1: rec('{"content":"m1","role":"nobody"}'), 4: rec('{"role":"user"}')},
             "unknown variant `nobody`, expected `user` or `assistant`"),
            ({4: rec('{"content":"m4","role":"nobody"}'), 5: rec('{"role":"user"}')},
             "unknown variant `nobody`, expected `user` or `assistant`"),
        ]
        for lines_at, known in cases:
            lines = [record("m%d" % i) for i in range(6)]
            for at, line in lines_at.items():
                lines[at] = line
            write(self.path("bad"), "\n".join(lines) + "\n")
            whole = self.err("session.load", {"session_id": "bad"})
            with self.subTest(lines=lines_at):
                self.assertEqual(whole[0], -3)
                if known is not None:
                    self.assertEqual(whole[1], "Deserialize error: " + known)
                else:
                    self.assertRegex(whole[1], "^(Deserialize|IO|Image store) error: ")
            for method in ("session.load", "session.load-records"):
                for page in self.PAGES:
                    with self.subTest(lines=lines_at, method=method, page=page):
                        self.assertEqual(self.err(method, dict(page, session_id="bad")), whole)

    def test_unusual_records_outside_a_page_do_not_fail_it(self):
        # Records this store does not write itself but reads: every page is a window of the whole load.
        ref = self.q.request("images.save", {"conversation_id": "img", "media_type": "image/png", "data": "aGVsbG8=",
                                             "images_dir": self.images})["result"]["ref"]
        ts = "2025-01-01T00:00:00.000Z"
        lines = [record("m%d" % i) for i in range(6)]
        lines[0] = json.dumps([None, ts, {"content": "m0", "role": "user"}])
        lines[1] = '{"t\\u0073":"%s","message":{"content":"m1","role":"user","extra":1.5}}' % ts
        lines[3] = json.dumps({"ts": ts, "message": {"role": "user", "content": [{"type": "image", "source": {
            "type": "file_ref", "media_type": "image/png", "ref": ref}}]}})
        lines[4] = json.dumps({"ts": ts, "message": {"role": "assistant", "stop_reason": None, "content": [
            {"type": "tool_use", "id": "t", "name": "ls", "input": {"depth": 0.5, "a": [1, "x"]}}],
            "usage": {"input_tokens": 1, "output_tokens": 2, "cache_read_input_tokens": None}}})
        write(self.path("odd"), "\n".join(lines) + "\n")
        whole = self.ok("session.load", {"session_id": "odd"})["messages"]
        self.assertEqual(len(whole), 6)
        self.assertEqual(whole[3]["content"][0]["source"]["data"], "aGVsbG8=")
        for page in self.PAGES:
            with self.subTest(page=page):
                offset = page.get("offset", 0)
                limit = page.get("limit", 6)
                res = self.ok("session.load", dict(page, session_id="odd"))
                self.assertEqual(res, {"limit": limit, "messages": whole[offset:offset + limit], "offset": offset,
                                       "total": 6})

    def test_torn_last_line_is_skipped_by_every_page(self):
        msgs = [user("m%d" % i) for i in range(4)]
        write(self.path("torn"), "".join(record("m%d" % i) + "\n" for i in range(4)) + '{"ts":"2025-01-01T00:0')
        cases = [({}, 4, msgs), ({"limit": 2}, 2, msgs[:2]), ({"offset": 3, "limit": 5}, 5, msgs[3:]),
                 ({"offset": 4, "limit": 1}, 1, [])]
        for params, limit, expected in cases:
            with self.subTest(params=params):
                res = self.ok("session.load", dict(params, session_id="torn"))
                self.assertEqual(res, {"limit": limit, "messages": expected, "offset": params.get("offset", 0),
                                       "total": 4})

    def test_exists_is_a_bare_boolean(self):
        write(self.path("here"), "")
        for sid, expected in (("here", "true"), ("gone", "false")):
            rid = self.q.send("session.exists", {"session_id": sid, "sessions_dir": self.sessions})
            self.q.wait_response(rid)
            self.assertEqual(self.raw_line(rid), '{"id":"%s","result":%s}' % (rid, expected))
        self.assertEqual(self.err("session.exists", {"session_id": 5}), (-2, "missing params.session_id"))

    def test_compaction_round_trip(self):
        self.assertIsNone(self.ok("session.load-compaction", {"session_id": "s"}))
        for params, message in (({}, "missing params.session_id"),
                                ({"session_id": "s"}, "missing params.summary"),
                                ({"session_id": "s", "summary": 1}, "missing params.summary"),
                                ({"session_id": "s", "summary": "x"}, "missing params.covered_message_count"),
                                ({"session_id": "s", "summary": "x", "covered_message_count": -1},
                                 "missing params.covered_message_count")):
            with self.subTest(params=params):
                self.assertEqual(self.err("session.save-compaction", params), (-2, message))
        self.assertEqual(self.ok("session.save-compaction",
                                 {"session_id": "s", "summary": "sum\u00e9", "covered_message_count": 7}), "ok")
        text = read(self.path("s", ".compaction.json"))
        m = re.fullmatch(r'\{\n  "summary": "sum\u00e9",\n  "covered_message_count": 7,\n  "updated_at": "(' + TS +
                         r')"\n\}', text)
        self.assertIsNotNone(m, text)
        self.assertEqual(self.ok("session.load-compaction", {"session_id": "s"}),
                         {"covered_message_count": 7, "summary": "sum\u00e9", "updated_at": m.group(1)})
        self.assertFalse(os.path.exists(self.path("s")))


class Writing(SessionCase):
    def test_append_writes_one_line_per_message(self):
        rid = self.ok("session.append", {"session_id": "a b", "message": user("hi")})["record_id"]
        self.assertRegex(rid, UUID)
        ids = self.ok("session.append-all", {"session_id": "a b", "messages": [assistant("yo"), user("again")]})
        self.assertEqual(ids["appended"], 2)
        lines = read(self.path("a_b")).split("\n")
        self.assertEqual(lines[-1], "")
        parsed = [RECORD_LINE.match(line) for line in lines[:-1]]
        self.assertTrue(all(parsed), lines)
        self.assertEqual([p.group(1) for p in parsed], [rid] + ids["record_ids"])
        self.assertEqual([p.group(3) for p in parsed], [
            '{"content":"hi","role":"user"}',
            '{"content":[{"text":"yo","type":"text"}],"role":"assistant","stop_reason":"end_turn"}',
            '{"content":"again","role":"user"}'])
        self.assertEqual(stat.S_IMODE(os.stat(self.path("a_b")).st_mode) & 0o077, 0)

    def test_append_parameter_errors(self):
        cases = [
            ("session.append", {"message": user("x")}, "missing params.session_id"),
            ("session.append", {"session_id": "s"}, "missing params.message"),
            ("session.append-all", {"session_id": 1}, "missing params.session_id"),
            ("session.append-all", {"session_id": "s"}, "missing params.messages"),
            ("session.edit-message", {"session_id": "s"}, "missing params.index"),
            ("session.edit-message", {"session_id": "s", "index": -1, "message": user("x")}, "missing params.index"),
            ("session.edit-message", {"session_id": "s", "index": 0}, "missing params.message"),
            ("session.delete-message", {"session_id": "s", "index": 1.0}, "missing params.index"),
            ("session.fork", {"from_index": 0}, "missing params.session_id"),
            ("session.fork", {"session_id": "s", "from_index": "1"}, "missing params.from_index"),
        ]
        for method, params, message in cases:
            with self.subTest(method=method, params=params):
                self.assertEqual(self.err(method, params), (-2, message))
        for method, params, prefix in (
                ("session.append", {"session_id": "s", "message": None}, "invalid message: "),
                ("session.append", {"session_id": "s", "message": {"role": "bot"}}, "invalid message: "),
                ("session.edit-message", {"session_id": "s", "index": 0, "message": 5}, "invalid message: "),
                ("session.append-all", {"session_id": "s", "messages": [user("ok"), {"role": "x"}]},
                 "invalid messages: "),
                ("session.append-all", {"session_id": "s", "messages": None}, "invalid messages: ")):
            with self.subTest(method=method, params=params):
                code, message = self.err(method, params)
                self.assertEqual(code, -2)
                self.assertTrue(message.startswith(prefix) and len(message) > len(prefix), message)
        self.assertFalse(os.path.exists(self.path("s")))

    def test_append_all_empty_adds_nothing(self):
        self.assertEqual(self.ok("session.append-all", {"session_id": "s", "messages": []}),
                         {"appended": 0, "record_ids": []})
        self.assertEqual(read(self.path("s")) if os.path.exists(self.path("s")) else "", "")

    def test_edit_and_delete_cut_the_history(self):
        ids = self.ok("session.append-all", {"session_id": "s", "messages": [user("0"), user("1"), user("2")]})[
            "record_ids"]
        self.assertEqual(self.err("session.edit-message", {"session_id": "s", "index": 3, "message": user("x")}),
                         (-3, "Index 3 out of bounds (len=3)"))
        self.assertEqual(self.ok("session.edit-message", {"session_id": "s", "index": 1, "message": user("one")}),
                         "ok")
        lines = read(self.path("s")).splitlines()
        self.assertEqual(len(lines), 2)
        self.assertEqual(RECORD_LINE.match(lines[0]).group(1), ids[0])
        self.assertEqual(RECORD_LINE.match(lines[1]).group(3), '{"content":"one","role":"user"}')
        self.assertEqual(self.err("session.delete-message", {"session_id": "s", "index": 2}),
                         (-3, "Index 2 out of bounds (len=2)"))
        self.assertEqual(self.ok("session.delete-message", {"session_id": "s", "index": 1}), "ok")
        self.assertEqual(read(self.path("s")), lines[0] + "\n")
        self.assertEqual(self.ok("session.delete-message", {"session_id": "s", "index": 0}), "ok")
        self.assertEqual(read(self.path("s")), "")

    def test_fork(self):
        write(self.path("src"), record("a", record_id="r1") + "\n" + record("b") + "\n" +
              record("c", record_id="  ") + "\n")
        write(self.path("src", ".compaction.json"), '{"summary":"s","covered_message_count":1}')
        write(self.path("src", ".meta.json"), "{}")
        forks = {}
        for from_index in (0, 1, 2, 3, 99):
            new_id = self.ok("session.fork", {"session_id": "src", "from_index": from_index})["new_session_id"]
            self.assertRegex(new_id, UUID)
            forks[from_index] = new_id
        self.assertEqual(len(set(forks.values())), 5)
        self.assertEqual(read(self.path(forks[0])), "")
        self.assertEqual(read(self.path(forks[1])), record("a", record_id="r1") + "\n")
        ids_seen = set()
        for from_index in (3, 99):
            lines = read(self.path(forks[from_index])).splitlines()
            self.assertEqual(len(lines), 3)
            # kept ids, timestamps and messages stay; missing or blank ids get fresh ones
            self.assertEqual(lines[0], record("a", record_id="r1"))
            for line, text in zip(lines[1:], ("b", "c")):
                m = RECORD_LINE.match(line)
                self.assertIsNotNone(m, line)
                self.assertRegex(m.group(1), UUID)
                ids_seen.add(m.group(1))
                self.assertEqual((m.group(2), m.group(3)),
                                 ("2025-01-01T00:00:00.000Z", '{"content":"%s","role":"user"}' % text))
        self.assertEqual(len(ids_seen), 4)
        for fid in forks.values():
            self.assertFalse(os.path.exists(self.path(fid, ".compaction.json")))
            self.assertFalse(os.path.exists(self.path(fid, ".meta.json")))
        # the source is untouched; forking an id without a file makes an empty session
        self.assertEqual(read(self.path("src")).count("\n"), 3)
        nothing = self.ok("session.fork", {"session_id": "nothing", "from_index": 3})["new_session_id"]
        self.assertEqual(read(self.path(nothing)), "")
        self.assertTrue(self.ok("session.exists", {"session_id": nothing}))

    def test_backfill_record_ids(self):
        self.assertEqual(self.ok("session.backfill-record-ids", {"session_ids": []}),
                         {"skipped_missing_session": 0, "skipped_unchanged": 0, "updated": 0, "updated_records": 0})
        write(self.path("full"), record("a", record_id="r1") + "\n")
        write(self.path("part"), record("a") + "\n" + record("b", record_id="r2") + "\n" + record("c", record_id="") +
              "\n")
        write(self.path("doomed"), record("a") + "\n")
        before = os.stat(self.path("full"))
        self.assertEqual(self.ok("session.delete", {"session_id": "doomed"}), "ok")
        res = self.ok("session.backfill-record-ids", {"session_ids": ["full", "part", "nope", "doomed", "part"]})
        self.assertEqual(res, {"skipped_missing_session": 2, "skipped_unchanged": 2, "updated": 1,
                               "updated_records": 2})
        after = os.stat(self.path("full"))
        self.assertEqual((before.st_ino, before.st_mtime_ns), (after.st_ino, after.st_mtime_ns))
        lines = read(self.path("part")).splitlines()
        ids = [RECORD_LINE.match(line).group(1) if RECORD_LINE.match(line) else None for line in lines]
        self.assertRegex(ids[0], UUID)
        self.assertRegex(ids[2], UUID)
        self.assertEqual(json.loads(lines[1])["record_id"], "r2")
        for params, message in (({"session_ids": None}, "invalid params.session_ids: invalid type: null, expected a "
                                                       "sequence"),
                                ({"session_ids": ["a", 1]}, "invalid params.session_ids: invalid type: integer `1`, "
                                                            "expected a string"),
                                ({}, "missing params.session_ids")):
            with self.subTest(params=params):
                self.assertEqual(self.err("session.backfill-record-ids", params), (-2, message))


class Deletion(SessionCase):
    def test_delete_hides_refuses_and_removes(self):
        self.ok("session.append", {"session_id": "s", "message": user("x")})
        self.ok("session.save-compaction", {"session_id": "s", "summary": "x", "covered_message_count": 1})
        self.assertEqual(self.err("session.delete", {"session_ids": ["s"]}), (-2, "missing params.session_id"))
        self.assertEqual(self.ok("session.delete", {"session_id": "s"}), "ok")
        self.assertFalse(self.ok("session.exists", {"session_id": "s"}))
        pending = "Session 's' is pending deletion"
        self.assertEqual(self.err("session.append", {"session_id": "s", "message": user("y")}), (-3, pending))
        self.assertEqual(self.err("session.edit-message", {"session_id": "s", "index": 0, "message": user("y")}),
                         (-3, pending))
        self.assertEqual(self.err("session.delete-message", {"session_id": "s", "index": 0}), (-3, pending))
        self.assertEqual(self.err("session.save-compaction",
                                  {"session_id": "s", "summary": "y", "covered_message_count": 0}), (-3, pending))
        self.assertEqual(self.err("session.load", {"session_id": "s"}), (-3, pending))
        self.assertEqual(self.err("session.fork", {"session_id": "s", "from_index": 0}), (-3, pending))
        # the background deletion removes the files
        self.q.wait_until(lambda: not os.path.exists(self.path("s")) and
                          not os.path.exists(self.path("s", ".compaction.json")), what="session files removed")
        states = self.ok("session.list-delete-states", {"session_ids": ["s"]})["items"]
        self.assertEqual([s["session_ids"] for s in states], [["s"]])

    def test_delete_intent_status_and_ids(self):
        self.assertEqual(self.err("session.delete-intent", {"session_ids": ["  "]}),
                         (-3, "Delete error: invalid delete intent: missing session_ids"))
        self.assertEqual(self.err("session.delete-intent", {}), (-2, "missing params.session_ids"))
        self.assertEqual(self.err("session.delete-intent", {"session_ids": "a"}),
                         (-2, "invalid params.session_ids: invalid type: string \"a\", expected a sequence"))
        status = self.ok("session.delete-intent", {"session_ids": [" a ", "a"], "abandon_scratch": "true",
                                                   "channel_patch": {"channel": 5, "channel_ref": "x"}})
        self.assertRegex(status["tombstone_id"], UUID)
        self.assertEqual(status["session_ids"], ["a"])
        self.assertEqual(status["channel_patch"], {"channel_ref": "x"})
        self.assertIn(status["state"], ("pending", "primary_deleted", "secondary_pending", "purged"))
        self.assertEqual(sorted(status), sorted(["channel_patch", "requested_at", "retry_count", "session_ids", "state",
                                                 "tombstone_id"] + [k for k in ("purged_at",) if k in status]))
        tomb = json.loads(read(os.path.join(self.sessions, ".delete-tombstones", status["tombstone_id"] + ".json")))
        self.assertFalse(tomb["abandon_scratch"])
        for patch in ({}, "x", {"channel": None}):
            with self.subTest(patch=patch):
                st = self.ok("session.delete-intent", {"session_ids": ["p%r" % (patch,)], "channel_patch": patch})
                self.assertNotIn("channel_patch", st)
        st = self.ok("session.delete-intent", {"session_ids": ["l"], "linked_session_id": "linked"})
        self.assertEqual((st["session_ids"], st["linked_session_id"]), (["l", "linked"], "linked"))

    def test_delete_intent_abandons_scratch_and_refuses_dot_ids(self):
        scratch = os.path.join(self.q.home, "scratch")
        for d in ("x.y", "keep"):
            write(os.path.join(scratch, d, "f"), "data")
        for ids in (["..", "x.y"], ["."], ["x.y", " ... "]):
            with self.subTest(ids=ids):
                code, message = self.err("session.delete-intent", {"session_ids": ids, "abandon_scratch": True,
                                                                   "scratch_root": scratch})
                self.assertEqual(code, -2)
                self.assertTrue(message.startswith("invalid params.session_ids: "), message)
        self.assertEqual(self.err("session.delete-intent", {"session_ids": ["x.y"], "abandon_scratch": True,
                                                            "scratch_root": scratch, "linked_session_id": ".."})[0], -2)
        self.assertFalse(os.path.exists(os.path.join(self.sessions, ".delete-tombstones")))
        # without scratch removal a dotted id is an ordinary id
        self.ok("session.delete-intent", {"session_ids": [".."]})
        self.ok("session.delete-intent", {"session_ids": ["x.y"], "abandon_scratch": True, "scratch_root": scratch})
        self.q.wait_until(lambda: not os.path.exists(os.path.join(scratch, "x.y")), what="scratch removed")
        self.assertTrue(os.path.exists(os.path.join(scratch, "keep", "f")))

    def test_abandoned_scratch_never_removes_the_home_folder(self):
        """A home such as /scratch/alice has the form of a conversation's scratch directory: a deletion that
        names it (directly, through a link to the scratch root, or with the home given in another form)
        leaves it alone and removes the real conversation folders beside it."""
        for form in ("plain", "trailing slash", "dot-dot", "scratch root link"):
            with self.subTest(form=form):
                root = os.path.realpath(tempfile.mkdtemp(prefix="qv-scratch-"))
                self.addCleanup(shutil.rmtree, root, True)
                home = os.path.join(root, "scratch", "alice")
                write(os.path.join(home, "notes.txt"), "mine")
                write(os.path.join(root, "scratch", "s1", "f"), "data")
                given_home = {"trailing slash": home + "/", "dot-dot": os.path.join(home, "proj", "..")}.get(form, home)
                os.makedirs(os.path.join(home, "proj"), exist_ok=True)
                scratch_root = os.path.join(root, "scratch")
                if form == "scratch root link":
                    os.symlink(scratch_root, os.path.join(root, "via"))
                    scratch_root = os.path.join(root, "via")
                with qv.Quorvane(home=given_home) as q:
                    res = q.request("session.delete-intent", {
                        "session_ids": ["alice", "s1"], "abandon_scratch": True, "scratch_root": scratch_root,
                        "sessions_dir": os.path.join(root, "sessions"), "images_dir": os.path.join(root, "images")})
                    self.assertIn("result", res, res)
                    q.wait_until(lambda: not os.path.exists(os.path.join(root, "scratch", "s1")),
                                 what="scratch removed")
                    q.wait_until(lambda: q.request("session.list-delete-states", {
                        "sessions_dir": os.path.join(root, "sessions")})["result"]["items"][0]["state"] == "purged",
                        what="deletion finished")
                self.assertEqual(read(os.path.join(home, "notes.txt")), "mine")

    def test_list_delete_states(self):
        self.assertEqual(self.ok("session.list-delete-states"), {"items": []})
        first = self.ok("session.delete-intent", {"session_ids": ["a"]})
        second = self.ok("session.delete-intent", {"session_ids": ["b", "c"]})
        everything = self.ok("session.list-delete-states")["items"]
        self.assertEqual({s["tombstone_id"] for s in everything}, {first["tombstone_id"], second["tombstone_id"]})
        # newest request first
        self.assertGreaterEqual(everything[0]["requested_at"], everything[1]["requested_at"])
        self.assertEqual(self.ok("session.list-delete-states", {"session_ids": []}), {"items": []})
        self.assertEqual(self.ok("session.list-delete-states", {"session_ids": ["  "]}), {"items": []})
        self.assertEqual([s["tombstone_id"] for s in self.ok("session.list-delete-states",
                                                               {"session_ids": [" c", "zzz"]})["items"]],
                         [second["tombstone_id"]])
        self.assertEqual(self.err("session.list-delete-states", {"session_ids": None}),
                         (-2, "invalid params.session_ids: invalid type: null, expected a sequence"))


class PromptHistory(SessionCase):
    def setUp(self):
        super().setUp()
        write(self.path("old"), record("first") + "\n" + record("reply", role="assistant") + "\n" +
              record("second") + "\n")
        write(self.path("new"), record("third") + "\n\n" + record("fourth") + "\n" + record("fourth") + "\n")
        os.utime(self.path("old"), ns=(0, 1_000 * 10**9))
        os.utime(self.path("new"), ns=(0, 2_000 * 10**9))

    def step(self, **params):
        return self.ok("session.prompt-history-step", params)["item"]

    def test_walk_older_then_newer(self):
        seen = []
        cursor = None
        while True:
            item = self.step(direction="older", **({"cursor": cursor} if cursor else {}))
            if item is None:
                break
            seen.append((item["value"], item["cursor"]["session_id"]))
            cursor = item["cursor"]
        self.assertEqual(seen, [("fourth", "new"), ("fourth", "new"), ("third", "new"), ("second", "old"),
                                ("first", "old")])
        item = self.step(direction="newer", cursor=cursor)
        self.assertEqual(item["value"], "second")
        offset = read(self.path("old")).index(record("second"))
        self.assertEqual(item["cursor"], {"offset": offset, "session_id": "old"})
        self.assertEqual(self.step(direction="newer", cursor=item["cursor"], stop_session_id="old"), None)
        self.assertEqual(self.step(direction="newer", cursor=item["cursor"])["value"], "third")

    def test_start_skip_and_errors(self):
        self.assertIsNone(self.step(direction="newer"))
        self.assertEqual(self.step(direction="older", start_session_id="old")["value"], "second")
        self.assertEqual(self.step(direction="older", skip_value="fourth")["value"], "third")
        self.assertEqual(self.step(direction={"older": None})["value"], "fourth")
        self.assertEqual(self.step(direction="older", cursor=["old", read(self.path("old")).index(record("second"))])[
            "value"], "first")
        for params, message in (
                ({"direction": "Older"}, "invalid params.direction: unknown variant `Older`, expected `older` or "
                                         "`newer`"),
                ({"direction": None}, "invalid params.direction: "),
                ({"direction": "older", "cursor": {"session_id": "s"}}, "invalid params.cursor: missing field "
                                                                         "`offset`"),
                ({"direction": "older", "cursor": None}, "invalid params.cursor: "),
                ({}, "missing params.direction")):
            with self.subTest(params=params):
                code, text = self.err("session.prompt-history-step", params)
                self.assertEqual(code, -2)
                self.assertTrue(text.startswith(message) if message.endswith(": ") else text == message, text)

    def test_meta_display_text_and_undecodable_lines(self):
        rid = self.ok("session.append", {"session_id": "meta", "message": user("raw text")})["record_id"]
        write(self.path("meta", ".meta.json"), json.dumps({"messages": {rid: {"displayText": "shown"}}}))
        self.assertEqual(self.step(direction="older")["value"], "shown")
        other = os.path.join(self.q.home, "other")
        write(os.path.join(other, "good.jsonl"), record("fine") + "\n")
        write(os.path.join(other, "broken.jsonl"), "garbage\n")
        os.utime(os.path.join(other, "good.jsonl"), ns=(0, 10**9))
        code, message = self.err("session.prompt-history-step", {"direction": "older", "sessions_dir": other})
        self.assertEqual(code, -3)
        self.assertTrue(message.startswith("Deserialize error: "), message)


class Migration(SessionCase):
    def test_parameters_and_a_minimal_run(self):
        legacy = os.path.join(self.q.home, "legacy")
        base = {"legacy_sessions_dir": os.path.join(legacy, "sessions"),
                "legacy_images_dir": os.path.join(legacy, "images"),
                "target_sessions_dir": self.sessions}
        self.assertEqual(self.err("session.migrate-legacy-store", base, dirs=False),
                         (-2, "invalid params: missing field `target_images_dir`"))
        self.assertEqual(self.err("session.migrate-legacy-store", dict(base, target_images_dir=5), dirs=False),
                         (-2, "invalid params: invalid type: integer `5`, expected a string"))
        write(os.path.join(legacy, "sessions", "old.jsonl"), record("legacy") + "\n")
        params = dict(base, target_images_dir=self.images)
        res = self.ok("session.migrate-legacy-store", params, dirs=False)
        self.assertEqual(res, {"account_scope_id": "", "completed": True, "migration_id": "",
                               "session_id_map": {"old": "old"},
                               "stats": {"conflicts": 0, "migrated_images": 0, "migrated_sessions": 1,
                                         "migrated_tombstones": 0, "skipped_sessions": 0},
                               "tombstone_id_map": {}})
        self.assertEqual(json.loads(read(self.path("old"))), json.loads(record("legacy")))


def wait_opened(q, path):
    """Waits until the process holds `path` open (it is then blocked reading it)."""
    fd_dir = "/proc/%d/fd" % q.proc.pid

    def opened():
        for name in os.listdir(fd_dir):
            try:
                if os.readlink(os.path.join(fd_dir, name)) == path:
                    return True
            except OSError:
                pass
        return False
    q.wait_until(opened, what="%s opened" % path)


class Cancellation(SessionCase):
    """The session file is a named pipe that this test holds open without writing: reading it blocks
    until the test closes its end, so the operation is still running when the cancellation arrives."""

    def blocked_session(self):
        os.makedirs(self.sessions)
        fifo = self.path("blocked")
        os.mkfifo(fifo)
        return os.open(fifo, os.O_RDWR)

    def test_cancel_answers_request_cancelled(self):
        fd = self.blocked_session()
        try:
            rid = self.q.send("session.delete-message",
                              {"session_id": "blocked", "index": 0, "sessions_dir": self.sessions})
            wait_opened(self.q, self.path("blocked"))
            cancel = self.q.request("request.cancel", {"target_id": rid})
            self.assertEqual(cancel["result"], "cancelled")
            self.assertEqual(self.q.wait_response(rid)["error"], {"code": -3, "message": "request cancelled"})
        finally:
            os.close(fd)
        self.assertEqual(len(self.q.responses(rid)), 1)

    def test_backfill_is_never_cancellable(self):
        fd = self.blocked_session()
        try:
            rid = self.q.send("session.backfill-record-ids",
                              {"session_ids": ["blocked"], "sessions_dir": self.sessions})
            wait_opened(self.q, self.path("blocked"))
            cancel = self.q.request("request.cancel", {"target_id": rid})
            self.assertEqual(cancel["error"], {"code": -2, "message": "no active request with id: " + rid})
        finally:
            os.close(fd)
        self.assertEqual(self.q.wait_response(rid)["result"],
                         {"skipped_missing_session": 0, "skipped_unchanged": 1, "updated": 0, "updated_records": 0})


class PermissionState(SessionCase):
    def yolo(self, session_id):
        return self.q.request("permission.get_yolo_mode", {"session_id": session_id})["result"]["enabled"]

    def set_yolo(self, *session_ids):
        for sid in session_ids:
            self.assertEqual(self.q.request("permission.set_yolo_mode", {"session_id": sid, "enabled": True})["result"],
                             {"enabled": True})

    def test_deletions_clear_the_permission_state_of_each_id(self):
        self.set_yolo("s", "t", " a ", "a", "linked")
        self.assertEqual(self.ok("session.delete", {"session_id": "s"}), "ok")
        self.assertEqual((self.yolo("s"), self.yolo("t")), (False, True))
        self.ok("session.delete-intent", {"session_ids": [" a ", "a"], "linked_session_id": "linked"})
        self.assertEqual([self.yolo(sid) for sid in (" a ", "a", "linked", "t")], [False, False, True, True])
        # a refused deletion clears nothing
        self.err("session.delete-intent", {"session_ids": ["t", " "], "abandon_scratch": True, "scratch_root": "/x",
                                           "linked_session_id": "."})
        self.err("session.delete-intent", {"session_ids": [" "]})
        self.assertTrue(self.yolo("t"))

    def test_a_cancelled_deletion_clears_nothing(self):
        # The cancellation races the deletion: whichever answer comes, the permission state matches it.
        outcomes = set()
        for n in range(20):
            sid = "s%d" % n
            self.set_yolo(sid)
            rid = self.q.send("session.delete", {"session_id": sid, "sessions_dir": self.sessions})
            self.q.send("request.cancel", {"target_id": rid})
            res = self.q.wait_response(rid)
            if "result" in res:
                self.assertEqual(res["result"], "ok")
                self.assertFalse(self.yolo(sid))
                outcomes.add("deleted")
            else:
                self.assertEqual(res["error"], {"code": -3, "message": "request cancelled"})
                self.assertTrue(self.yolo(sid))
                outcomes.add("cancelled")
        self.assertTrue(outcomes)


if __name__ == "__main__":
    unittest.main()
