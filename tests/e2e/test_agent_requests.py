"""agent.start / agent.chat / agent.compact through `quorvane stdio` against the fake model server."""

import json
import os
import tempfile
import unittest

import qv
from fake_model_server import FakeModelServer

# provider_type, base_url suffix for each dialect
DIALECTS = [
    ("anthropic", ""),
    ("openai", "/v1"),
    ("google", ""),
]


class AgentBase(unittest.TestCase):
    def setUp(self):
        self.srv = self.enterContext(FakeModelServer())
        self.q = self.enterContext(qv.Quorvane())
        self.sessions = os.path.join(self.q.home, "sessions")
        self.images = os.path.join(self.q.home, "images")

    def params(self, dialect, **extra):
        ptype, suffix = dialect
        p = {"api_key": "k", "provider_type": ptype, "model": "m", "base_url": self.srv.base_url + suffix,
             "sessions_dir": self.sessions, "images_dir": self.images, "system_prompt": "sys"}
        p.update(extra)
        return p

    def run_lines(self, rid):
        return [json.loads(l) for l in self.q.lines if json.loads(l).get("id") == rid]

    def wait_done(self, rid, start=True):
        if start:
            self.q.wait_response(rid, timeout=120)
        else:
            self.q.wait_until(lambda: any(e.get("event") in ("done", "error") for e in
                                          [json.loads(l) for l in self.q.lines if json.loads(l).get("id") == rid]),
                              timeout=120, what="done")
        return self.run_lines(rid)


class TextAnswer(AgentBase):
    def test_text_answer_each_dialect(self):
        for dialect in DIALECTS:
            with self.subTest(dialect=dialect[0]):
                self.srv.push({"text": ["Hel", "lo"], "usage": {"input_tokens": 3, "output_tokens": 2}})
                rid = "t-" + dialect[0]
                self.q.send("agent.start", self.params(dialect, message="hi", session_id="s-" + dialect[0]), id=rid)
                lines = self.wait_done(rid)
                self.assertEqual(lines[0], {"event": "agent_start", "id": rid})
                deltas = [l["data"] for l in lines if l.get("event") == "text_delta"]
                self.assertEqual("".join(deltas), "Hello")
                self.assertEqual(lines[-3], {"data": {"error": None, "reason": "completed"},
                                             "event": "agent_end", "id": rid})
                self.assertEqual(lines[-2], {"data": {"end_reason": "completed", "session_id": "s-" + dialect[0]},
                                             "event": "done", "id": rid})
                final = lines[-1]
                self.assertEqual(final["result"]["end_reason"], "completed")
                self.assertIsNone(final["result"]["error"])
                self.assertEqual(final["result"]["messages"][0], {"role": "user", "content": "hi"})
                self.assertEqual(final["result"]["messages"][1]["content"], [{"type": "text", "text": "Hello"}])
                path = os.path.join(self.sessions, "s-%s.jsonl" % dialect[0])
                with open(path) as f:
                    records = [json.loads(l) for l in f if l.strip()]
                self.assertEqual(len(records), 2)
                self.assertEqual(records[0]["message"], {"role": "user", "content": "hi"})
                self.assertEqual(records[1]["message"]["role"], "assistant")
                req = self.srv.requests()[-1]
                self.assertEqual(req["format"], {"anthropic": "anthropic", "openai": "openai",
                                                 "google": "gemini"}[dialect[0]])

    def test_exact_closing_lines(self):
        self.srv.push({"text": "ok", "usage": {"input_tokens": 1, "output_tokens": 1}})
        self.q.send("agent.start", self.params(DIALECTS[0], message="hi", session_id="x"), id="a1")
        self.q.wait_response("a1", timeout=120)
        mine = [l for l in self.q.lines if '"id":"a1"' in l]
        self.assertEqual(mine[-3], '{"data":{"error":null,"reason":"completed"},"event":"agent_end","id":"a1"}')
        self.assertEqual(mine[-2], '{"data":{"end_reason":"completed","session_id":"x"},"event":"done","id":"a1"}')
        self.assertTrue(mine[-1].startswith('{"id":"a1","result":{"end_reason":"completed","error":null,"messages":['))
        self.assertTrue(mine[-1].endswith('],"session_id":"x"}}'))


class ClosingLines(AgentBase):
    def records(self, sid):
        with open(os.path.join(self.sessions, sid + ".jsonl")) as f:
            return [json.loads(l)["message"] for l in f if l.strip()]

    def test_fallback_reply_precedes_agent_end_and_is_persisted(self):
        # The loop asks again after an empty answer; every answer stays empty.
        self.srv.push(*[{"text": ""}] * 4)
        self.q.send("agent.start", self.params(DIALECTS[0], message="hi", session_id="fb",
                                               fallback_empty_reply="EMPTY"), id="fb")
        self.q.wait_response("fb", timeout=120)
        mine = [l for l in self.q.lines if '"id":"fb"' in l]
        fallback = '{"content":[{"text":"EMPTY","type":"text"}],"stop_reason":"end_turn"}'
        self.assertEqual(mine[-4], '{"data":%s,"event":"message_complete","id":"fb"}' % fallback)
        self.assertEqual(mine[-3], '{"data":{"error":null,"reason":"completed"},"event":"agent_end","id":"fb"}')
        self.assertEqual(mine[-2], '{"data":{"end_reason":"completed","session_id":"fb"},"event":"done","id":"fb"}')
        final = json.loads(mine[-1])["result"]
        self.assertEqual(final["messages"][-1], {"role": "assistant", "stop_reason": "end_turn",
                                                 "content": [{"type": "text", "text": "EMPTY"}]})
        self.assertEqual(self.records("fb")[-1], final["messages"][-1])
        self.assertEqual(len(self.records("fb")), len(final["messages"]))

    def test_failed_run_closing_lines(self):
        self.srv.push({"status": 401, "body": "nope"})
        self.q.send("agent.start", self.params(DIALECTS[0], message="hi", session_id="bad"), id="f1")
        self.q.wait_response("f1", timeout=120)
        mine = [json.loads(l) for l in self.q.lines if '"id":"f1"' in l]
        error = mine[-3]["data"]["error"]
        self.assertTrue(error)
        self.assertEqual(mine[-3], {"data": {"error": error, "reason": "error"}, "event": "agent_end", "id": "f1"})
        self.assertEqual(mine[-2], {"data": {"message": error, "session_id": "bad"}, "event": "error", "id": "f1"})
        self.assertEqual(mine[-1], {"id": "f1", "result": {"end_reason": "error", "error": error, "messages": [],
                                                           "session_id": "bad"}})
        self.assertEqual([l.get("event") for l in mine].count("agent_end"), 1)
        # Only the user message, persisted before the model was called, is in the session.
        self.assertEqual(self.records("bad"), [{"role": "user", "content": "hi"}])

    def test_lines_without_id_and_cancelled_run_persists(self):
        self.srv.push({"text": "x"})
        self.q.send_line(json.dumps({"method": "agent.chat",
                                     "params": self.params(DIALECTS[0], message="hi", session_id="noid")}))
        self.q.wait_until(lambda: any('"event":"done"' in l for l in self.q.lines), 120, "done")
        mine = [l for l in self.q.lines if '"id":null' in l]
        self.assertEqual(mine[0], '{"event":"agent_start","id":null}')
        self.assertEqual(mine[-1], '{"data":{"end_reason":"completed","session_id":"noid"},"event":"done","id":null}')

        self.srv.push({"text": ["a", "b"], "stall_after": 3})
        self.q.send("agent.chat", self.params(DIALECTS[0], message="slow", session_id="cx"), id="cx")
        self.q.wait_until(lambda: any('"text_delta"' in l and '"cx"' in l for l in self.q.lines), 120, "delta")
        self.assertEqual(self.q.request("agent.cancel", {"target_id": "cx"})["result"], "cancelled")
        self.q.wait_until(lambda: any('"event":"done"' in l and '"cx"' in l for l in self.q.lines), 120, "done")
        mine = [json.loads(l) for l in self.q.lines if '"id":"cx"' in l]
        self.assertEqual(mine[-2]["data"], {"error": None, "reason": "aborted"})
        self.assertEqual(mine[-1]["data"], {"end_reason": "aborted", "session_id": "cx"})
        self.assertEqual(self.records("cx")[0], {"role": "user", "content": "slow"})


class LenientParams(AgentBase):
    def test_max_turns_and_tool_lists(self):
        cases = [
            ({"max_turns": 0}, "max_turns", None),  # the loop's last turn offers no tools
            ({"max_turns": 4294967296}, "completed", True),
            ({"max_turns": -1}, "completed", True),
            ({"max_turns": 5.0}, "completed", True),
            ({"tools": []}, "completed", False),
            ({"tools": "read"}, "completed", True),
        ]
        for i, (extra, reason, has_read) in enumerate(cases):
            with self.subTest(extra=extra):
                self.srv.reset()
                self.srv.push({"text": "A"})
                rid = "lp%d" % i
                self.q.send("agent.chat", self.params(DIALECTS[0], message="hi", persist_session=False, **extra),
                            id=rid)
                self.q.wait_until(lambda: any('"event":"done"' in l and '"%s"' % rid in l for l in self.q.lines),
                                  60, "done")
                done = [json.loads(l) for l in self.q.lines if '"event":"done"' in l and '"%s"' % rid in l][0]
                self.assertEqual(done["data"]["end_reason"], reason)
                names = [t["name"] for t in self.srv.requests()[0]["json"].get("tools") or []]
                if has_read is not None:
                    self.assertEqual("read" in names, has_read, names)
                if has_read is False:
                    self.assertEqual(names, [])


class ToolRounds(AgentBase):
    def test_read_tool_round_each_dialect(self):
        work = tempfile.mkdtemp(prefix="qv-work-")
        with open(os.path.join(work, "a.txt"), "w") as f:
            f.write("alpha\n")
        for dialect in DIALECTS:
            with self.subTest(dialect=dialect[0]):
                self.srv.push({"tool_calls": [{"id": "call_1", "name": "read", "input": {"file_path": "a.txt"}}]},
                              {"text": "read it"})
                rid = "r-" + dialect[0]
                self.q.send("agent.start", self.params(dialect, message="read a.txt", cwd=work,
                                                      persist_session=False), id=rid)
                lines = self.wait_done(rid)
                ends = [l for l in lines if l.get("event") == "tool_end"]
                self.assertEqual(len(ends), 1)
                self.assertEqual(ends[0]["data"]["name"], "read")
                self.assertFalse(ends[0]["data"]["result"]["is_error"])
                self.assertIn("alpha", json.dumps(ends[0]["data"]["result"]))
                self.assertEqual(lines[-1]["result"]["end_reason"], "completed")

    def test_front_end_tool_respond_and_cancel(self):
        for dialect in DIALECTS:
            with self.subTest(dialect=dialect[0]):
                self.srv.push({"tool_calls": [{"id": "c1", "name": "pick", "input": {"q": 1}}]}, {"text": "fine"})
                rid = "f-" + dialect[0]
                tools = [{"name": "pick", "description": "pick one", "input_schema": {"type": "object"}}]
                self.q.send("agent.start", self.params(dialect, message="go", tools=tools, persist_session=False),
                            id=rid)
                ex = self.q.wait_until(lambda: [json.loads(l) for l in self.q.lines
                                                if '"tool.execute"' in l and '"%s"' % rid in l], 120, "tool.execute")[0]
                self.assertEqual(ex["data"]["name"], "pick")
                self.assertEqual(ex["data"]["params"], {"q": 1})
                req_id = ex["data"]["request_id"]
                self.assertTrue(req_id.startswith("toolrpc-"))
                upd = self.q.request("tool.update", {"request_id": req_id,
                                                     "result": {"content": [{"type": "text", "text": "half"}]}})
                self.assertEqual(upd["result"], "ok")
                resp = self.q.request("tool.respond", {"request_id": req_id,
                                                       "result": {"content": [{"type": "text", "text": "B"}]}})
                self.assertEqual(resp["result"], "ok")
                again = self.q.request("tool.respond", {"request_id": req_id,
                                                        "result": {"content": []}})
                self.assertEqual(again["error"], {"code": -2, "message": "unknown tool RPC request: " + req_id})
                lines = self.wait_done(rid)
                end = [l for l in lines if l.get("event") == "tool_end"][0]
                self.assertEqual(end["data"]["result"], {"content": [{"type": "text", "text": "B"}],
                                                         "is_error": False})

                # The same tool, cancelled while the front end works on it.
                self.srv.push({"tool_calls": [{"id": "c2", "name": "pick", "input": {}}]})
                rid2 = "fc-" + dialect[0]
                self.q.send("agent.chat", self.params(dialect, message="go", tools=tools, persist_session=False),
                            id=rid2)
                ex2 = self.q.wait_until(lambda: [json.loads(l) for l in self.q.lines
                                                 if '"tool.execute"' in l and '"%s"' % rid2 in l], 120, "exec")[0]
                self.assertEqual(self.q.request("agent.cancel", {"target_id": rid2})["result"], "cancelled")
                lines = self.wait_done(rid2, start=False)
                names = [l.get("event") for l in lines]
                self.assertIn("tool.cancel", names)
                cancel = [l for l in lines if l.get("event") == "tool.cancel"][0]
                self.assertEqual(cancel["data"], {"request_id": ex2["data"]["request_id"]})
                self.assertLess(names.index("tool.execute"), names.index("tool.cancel"))
                end = [l for l in lines if l.get("event") == "tool_end"][0]
                self.assertEqual(end["data"]["result"], {"content": [{"type": "text", "text": "Tool execution cancelled"}],
                                                         "is_error": True})
                self.assertEqual(lines[-1]["event"], "done")
                self.assertEqual(lines[-1]["data"]["end_reason"], "aborted")
                late = self.q.request("tool.respond", {"request_id": ex2["data"]["request_id"],
                                                       "result": {"content": []}})
                self.assertEqual(late["error"]["code"], -2)

    def test_tool_answer_params(self):
        cases = [
            (None, "missing params"),
            ({}, "invalid %s params"),
            ({"request_id": "x"}, "invalid %s params"),
            ({"request_id": "x", "result": {"content": [{"type": "bogus"}]}}, "invalid %s params"),
            ({"request_id": 1, "result": {"content": []}}, "invalid %s params"),
            ({"request_id": "x", "result": {"content": []}}, "unknown tool RPC request: x"),
            (["x", {"content": []}], "unknown tool RPC request: x"),
        ]
        for params, text in cases:
            for method in ("tool.update", "tool.respond"):
                with self.subTest(params=params, method=method):
                    resp = self.q.request(method, params)
                    expected = text % method if "%s" in text else text
                    self.assertEqual(resp["error"], {"code": -2, "message": expected})

    def test_interim_result_becomes_tool_update(self):
        self.srv.push({"tool_calls": [{"id": "c1", "name": "pick", "input": {"a": 1}}]}, {"text": "fine"})
        self.q.send("agent.chat", self.params(DIALECTS[0], message="go", tools=[{"name": "pick"}],
                                              persist_session=False), id="u1")
        ex = self.q.wait_until(lambda: [json.loads(l) for l in self.q.lines if '"tool.execute"' in l], 120, "exec")[0]
        self.assertEqual(ex, {"data": {"name": "pick", "params": {"a": 1}, "request_id": ex["data"]["request_id"]},
                              "event": "tool.execute", "id": "u1"})
        rq = ex["data"]["request_id"]
        self.assertEqual(rq, "toolrpc-1")  # the first front-end call of the process
        # The array form, an error result, and extra keys that are ignored.
        self.assertEqual(self.q.request("tool.update", [rq, {"content": [{"type": "text", "text": "half"}],
                                                             "is_error": True}])["result"], "ok")
        upd = self.q.wait_until(lambda: [json.loads(l) for l in self.q.lines if '"tool_update"' in l], 120, "upd")[0]
        self.assertEqual(upd["data"], {"id": "c1", "input": {"a": 1}, "name": "pick",
                                       "result": {"content": [{"type": "text", "text": "half"}], "is_error": True}})
        image = {"type": "image", "data": "AA==", "media_type": "image/png"}
        self.assertEqual(self.q.request("tool.respond", {"request_id": rq, "result": {"content": [image]},
                                                         "extra": 1})["result"], "ok")
        self.q.wait_until(lambda: any('"event":"done"' in l and '"u1"' in l for l in self.q.lines), 120, "done")
        end = [json.loads(l) for l in self.q.lines if '"tool_end"' in l][0]
        self.assertEqual(end["data"]["result"], {"content": [image], "is_error": False})

    def test_blocked_tool(self):
        self.srv.push({"tool_calls": [{"id": "c1", "name": "read", "input": {"path": "x"}}]}, {"text": "ok"})
        self.q.send("agent.start", self.params(DIALECTS[0], message="go", persist_session=False,
                                               blocked_tool_names=["read", 3]), id="b1")
        lines = self.wait_done("b1")
        blocked = [l for l in lines if l.get("event") == "tool_blocked"][0]
        self.assertEqual(blocked["data"]["name"], "read")
        self.assertEqual(blocked["data"]["source"], "policy_deny")
        self.assertEqual([l for l in lines if l.get("event") == "tool_end"], [])
        self.assertEqual(lines[-1]["result"]["end_reason"], "completed")


class Failures(AgentBase):
    def test_resolution_failures(self):
        cfg = os.path.join(self.q.home, "c.toml")
        with open(cfg, "w") as f:
            f.write('[[providers]]\nid = "p"\ntype = "openai"\napi_key = "k"\n\n'
                    '[[providers.models]]\nname = "m1"\nenabled = false\n')
        bad = os.path.join(self.q.home, "bad.toml")
        with open(bad, "w") as f:
            f.write("this is = = not toml\n")
        empty = os.path.join(self.q.home, "empty.toml")
        with open(empty, "w") as f:
            f.write("")
        cases = [
            (None, "missing params"),
            ({"x": 1}, "missing params.message or params.messages"),
            ({"message": "m", "api_key": "k"}, "inline mode requires params.provider_type"),
            ({"message": "m", "api_key": "k", "provider_type": "openai"}, "inline mode requires params.model"),
            ({"message": "m", "api_key": "k", "provider_type": "OpenAI", "model": "x"},
             "unknown provider_type: OpenAI"),
            ({"message": "m", "config_path": cfg, "provider_id": "nope"}, "provider not found in config: nope"),
            ({"message": "m", "config_path": cfg, "provider_id": "p"},
             "no model specified and provider p has no enabled models"),
            ({"message": "m", "config_path": empty}, "no provider specified and no default provider configured"),
            ({"messages": {"a": 1}, "api_key": "k", "provider_type": "openai", "model": "m"}, None),
        ]
        for i, (params, text) in enumerate(cases):
            with self.subTest(text=text):
                resp = self.q.request("agent.chat", params, id="e%d" % i)
                self.assertEqual(resp["error"]["code"], -2)
                if text:
                    self.assertEqual(resp["error"]["message"], text)
                else:
                    self.assertTrue(resp["error"]["message"].startswith("invalid params.messages: "))
        resp = self.q.request("agent.chat", {"message": "m", "config_path": bad}, id="bad")
        self.assertTrue(resp["error"]["message"].startswith("failed to load config: Parse error: "), resp)
        resp = self.q.request("agent.nope", {}, id="u")
        self.assertEqual(resp["error"], {"code": -1, "message": "unknown agent method: agent.nope"})

    def test_503_then_success(self):
        self.srv.push({"status": 503, "body": "overloaded"}, {"text": "after retry"})
        self.q.send("agent.start", self.params(DIALECTS[1], message="hi", persist_session=False), id="r503")
        lines = self.wait_done("r503")
        self.assertEqual(lines[-1]["result"]["end_reason"], "completed")
        self.q.wait_stderr("[quorvane-ai:llm-retry]")


class EndlessAnswers(AgentBase):
    """An endpoint that sends without end must not grow the back end: each shape ends the attempt with an
    error that names the bound, after reading little more than the bound."""

    FLOOD = 512 * 1024 * 1024  # what the server offers, unless the client hangs up first
    ERROR_BODY_CAP = 1024 * 1024

    def chat_error(self, q, dialect, rid):
        """Runs agent.chat to its end, which must be an error; the error's text."""
        q.send("agent.chat", self.params(dialect, message="hi", persist_session=False), id=rid)

        def ended():
            mine = [json.loads(l) for l in q.lines if '"id":"%s"' % rid in l]
            return [l for l in mine if l.get("event") in ("done", "error")]

        last = q.wait_until(ended, 600, "end of the run")[0]
        self.assertEqual(last["event"], "error", last)
        return last["data"]["message"]

    def peak_bytes(self, q):
        with open("/proc/%d/status" % q.proc.pid) as f:
            return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:")) * 1024

    def test_endless_line_event_and_error_body(self):
        tail = " (response body exceeds %d bytes, the rest was not read)" % self.ERROR_BODY_CAP
        cases = [
            # One comment line that never ends.
            ("comment line", DIALECTS[0], 1,
             {"steps": [{"raw": ":"}, {"repeat": "x", "bytes": self.FLOOD}]},
             "Stream error: line in event stream exceeds 16777216 bytes"),
            # Data lines of 1 KiB each that no blank line ever closes into an event.
            ("data lines", DIALECTS[1], 1,
             {"steps": [{"repeat": "data: " + "y" * 1017 + "\n", "bytes": self.FLOOD}]},
             "Stream error: event data in event stream exceeds 16777216 bytes"),
            # An error status whose body never ends; 500 is retried, so every attempt gets one.
            ("error body", DIALECTS[2], 4,
             {"status": 500, "body": {"repeat": "z", "bytes": self.FLOOD}},
             "HTTP request failed: HTTP 500: " + "z" * self.ERROR_BODY_CAP + tail),
        ]
        for name, dialect, attempts, answer, error in cases:
            with self.subTest(shape=name), qv.Quorvane() as q:
                self.srv.reset()
                self.srv.push(*[answer] * attempts)
                self.assertEqual(self.chat_error(q, dialect, "flood"), error)
                records = [self.srv.wait_finished(i) for i in range(attempts)]
                self.assertEqual(len(self.srv.requests()), attempts)
                # The back end hung up rather than reading the whole offer.
                self.assertTrue(all(r["client_closed"] for r in records), [r["client_closed"] for r in records])
                # Memory figures of a sanitizer build include its shadow memory: only a plain build is measured.
                if not q.sanitized():
                    peak = self.peak_bytes(q)
                    self.assertLess(peak, self.FLOOD // 2, "peak resident size %d KiB" % (peak // 1024))

    def test_endless_well_formed_deltas(self):
        # Each event is small and valid, but they never end: the answer they build is bounded in all. The
        # summary request of agent.compact takes the same reader without any event line to the front end.
        flood = 1024 * 1024 * 1024
        cap = 128 * 1024 * 1024
        sid = "endless"
        os.makedirs(self.sessions, exist_ok=True)
        with open(os.path.join(self.sessions, sid + ".jsonl"), "w") as f:
            for i in range(8):
                role = "user" if i % 2 == 0 else "assistant"
                content = "m%d " % i + "x" * 40000
                if role == "assistant":
                    content = [{"type": "text", "text": content}]
                f.write(json.dumps({"ts": "2026-01-01T00:00:00.000Z", "message": {"role": role, "content": content}})
                        + "\n")
        delta = {"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": "d" * 8192}}
        self.srv.push({"steps": [
            {"data": {"type": "message_start", "message": {"usage": {"input_tokens": 1, "output_tokens": 1}}}},
            {"data": {"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}}},
            {"repeat": "event: content_block_delta\ndata: %s\n\n" % json.dumps(delta), "bytes": flood}]})
        res = self.q.request("agent.compact", self.params(DIALECTS[0], session_id=sid), timeout=600)
        self.assertEqual(res.get("error"), {"code": -3, "message": "compaction failed: Stream error: event data in "
                                            "event stream exceeds %d bytes in total" % cap}, str(res)[:300])
        self.assertTrue(self.srv.wait_finished(0)["client_closed"])
        self.assertFalse(os.path.exists(os.path.join(self.sessions, sid + ".compaction.json")))
        if not self.q.sanitized():
            peak = self.peak_bytes(self.q)
            self.assertLess(peak, flood // 2, "peak resident size %d KiB" % (peak // 1024))

    def test_content_block_at_a_far_index(self):
        # One small event naming block 4000000000 must not make the answer hold every block below it.
        self.srv.push({"steps": [
            {"data": {"type": "message_start", "message": {"usage": {"input_tokens": 1, "output_tokens": 1}}}},
            {"data": {"type": "content_block_start", "index": 4000000000,
                      "content_block": {"type": "text", "text": ""}}},
            {"data": {"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": "hi"}}},
            {"data": {"type": "message_delta", "delta": {"stop_reason": "end_turn"}, "usage": {"output_tokens": 1}}},
            {"data": {"type": "message_stop"}}]})
        self.assertEqual(self.chat_error(self.q, DIALECTS[0], "far"),
                         "Stream error: content block index 4000000000 is out of range (at most 65536 blocks)")
        # The process lives on and answers.
        self.assertEqual(self.q.request("ping")["result"], "pong")


class Compaction(AgentBase):
    def big_history(self):
        msgs = []
        for i in range(4):
            msgs.append({"role": "user", "content": "question %d " % i + "x" * 40000})
            msgs.append({"role": "assistant", "content": [{"type": "text", "text": "answer %d " % i + "y" * 40000}]})
        return msgs

    def test_overflow_compacts_and_retries(self):
        for dialect in DIALECTS:
            with self.subTest(dialect=dialect[0]):
                self.srv.reset()
                self.srv.push({"status": 400, "body": "prompt is too long"},
                              {"text": "THE SUMMARY"}, {"text": "answered"})
                rid = "o-" + dialect[0]
                self.q.send("agent.chat", self.params(dialect, messages=self.big_history(), message="next",
                                                      session_id="ov-" + dialect[0]), id=rid)
                lines = self.wait_done(rid, start=False)
                comp = [l for l in lines if l.get("event") == "compaction"]
                self.assertEqual(len(comp), 1)
                self.assertEqual(comp[0]["data"]["reason"], "Overflow")
                self.assertGreater(comp[0]["data"]["compacted"], 0)
                self.assertEqual(lines[-1]["data"]["end_reason"], "completed")
                reqs = self.srv.requests()
                self.assertEqual(len(reqs), 3)
                self.assertIn("THE SUMMARY", reqs[2]["body"])
                self.assertIn("You are a summarization assistant.", reqs[1]["body"])
                with open(os.path.join(self.sessions, "ov-%s.compaction.json" % dialect[0])) as f:
                    record = json.load(f)
                self.assertEqual(record["summary"], "THE SUMMARY")
                # N = 9 (the given history and the new message); what the compaction removed is neither
                # persisted nor counted twice: the session holds the user message and the answer.
                self.assertEqual(record["covered_message_count"], min(comp[0]["data"]["compacted"], 9))
                with open(os.path.join(self.sessions, "ov-%s.jsonl" % dialect[0])) as f:
                    stored = [json.loads(l)["message"] for l in f if l.strip()]
                self.assertEqual(stored[0], {"role": "user", "content": "next"})
                self.assertEqual(stored[1]["content"], [{"type": "text", "text": "answered"}])
                self.assertEqual(len(stored), 2)
                if dialect[0] == "anthropic":
                    summary_request = reqs[1]["json"]
                    self.assertEqual(summary_request["model"], "m")
                    self.assertEqual(summary_request["max_tokens"], 4096)
                    self.assertEqual(summary_request["system"], "You are a summarization assistant.")
                    self.assertNotIn("tools", summary_request)

    def test_agent_compact(self):
        sid = "cmp"
        os.makedirs(self.sessions, exist_ok=True)
        with open(os.path.join(self.sessions, sid + ".jsonl"), "w") as f:
            for i, m in enumerate(self.big_history()):
                f.write(json.dumps({"record_id": "r%d" % i, "ts": "2026-01-01T00:00:00.000Z", "message": m}) + "\n")
        self.srv.push({"text": "S€"})
        resp = self.q.request("agent.compact", self.params(DIALECTS[0], session_id=sid), id="c1", timeout=120)
        res = resp["result"]
        self.assertEqual(res["session_id"], sid)
        self.assertGreater(res["compacted_message_count"], 0)
        self.assertEqual(res["compacted_message_count"] + res["recent_message_count"], 8)
        self.assertEqual(res["summary_length"], 4)
        with open(os.path.join(self.sessions, sid + ".compaction.json")) as f:
            record = json.load(f)
        self.assertEqual(record["summary"], "S€")
        self.assertEqual(record["covered_message_count"], res["compacted_message_count"])
        # Again without new messages: no new summary request, the record stays as it is.
        resp = self.q.request("agent.compact", self.params(DIALECTS[0], session_id=sid), id="c2", timeout=120)
        self.assertEqual(resp["result"]["compacted_message_count"], res["compacted_message_count"])
        self.assertEqual(len(self.srv.requests()), 1)
        # A failing summary request.
        self.srv.push({"text": ""})
        with open(os.path.join(self.sessions, sid + ".jsonl"), "a") as f:
            for i, m in enumerate(self.big_history()):
                f.write(json.dumps({"record_id": "n%d" % i, "ts": "2026-01-01T00:00:00.000Z", "message": m}) + "\n")
        resp = self.q.request("agent.compact", self.params(DIALECTS[0], session_id=sid), id="c3", timeout=120)
        self.assertEqual(resp["error"], {"code": -3, "message": "compaction failed: summarizer returned empty result"})

    def test_agent_compact_nothing_to_summarise(self):
        os.makedirs(self.sessions, exist_ok=True)
        for sid in ("small", "kept"):
            with open(os.path.join(self.sessions, sid + ".jsonl"), "w") as f:
                for i, m in enumerate([{"role": "user", "content": "q"},
                                       {"role": "assistant", "content": [{"type": "text", "text": "a"}]}]):
                    f.write(json.dumps({"record_id": "r%d" % i, "ts": "2026-01-01T00:00:00.000Z", "message": m}) + "\n")
        # No record yet: the result counts every message as recent and an empty record is saved.
        resp = self.q.request("agent.compact", self.params(DIALECTS[0], session_id="small"), id="s1")
        self.assertEqual(resp["result"], {"compacted_message_count": 0, "recent_message_count": 2,
                                          "session_id": "small", "summary_length": 0})
        with open(os.path.join(self.sessions, "small.compaction.json")) as f:
            record = json.load(f)
        self.assertEqual((record["summary"], record["covered_message_count"]), ("", 0))
        # A stored summary covering more than the cut: its text is reported, the record is left alone.
        old = {"summary": "OLDé", "covered_message_count": 5, "updated_at": "2026-01-01T00:00:00.000Z"}
        with open(os.path.join(self.sessions, "kept.compaction.json"), "w") as f:
            json.dump(old, f)
        resp = self.q.request("agent.compact", self.params(DIALECTS[0], session_id="kept"), id="s2")
        self.assertEqual(resp["result"], {"compacted_message_count": 0, "recent_message_count": 2,
                                          "session_id": "kept", "summary_length": 5})
        with open(os.path.join(self.sessions, "kept.compaction.json")) as f:
            self.assertEqual(json.load(f), old)
        self.assertEqual(self.srv.requests(), [])

    def test_agent_compact_errors(self):
        r = self.q.request("agent.compact", None, id="x1")
        self.assertEqual(r["error"], {"code": -2, "message": "missing params"})
        r = self.q.request("agent.compact", {"session_id": 42}, id="x2")
        self.assertEqual(r["error"], {"code": -2, "message": "missing params.session_id"})
        r = self.q.request("agent.compact", self.params(DIALECTS[0], session_id="none"), id="x3")
        self.assertEqual(r["error"], {"code": -2, "message": "session is empty, nothing to compact"})


if __name__ == "__main__":
    unittest.main()
