"""Self-test of the loopback fake model server: the three streaming formats, errors, stalls, disconnects,
raw bytes, the request record, and the child-process mode with its HTTP control API."""

import http.client
import json
import os
import socket
import subprocess
import sys
import unittest

from fake_model_server import NO_ANSWER_BODY, FakeModelServer, header

HERE = os.path.dirname(os.path.abspath(__file__))


def parse_sse(raw: bytes) -> list[tuple[str, str]]:
    """(event, data) pairs of a complete event stream; event defaults to "message"."""
    out = []
    for block in raw.decode("utf-8").split("\n\n"):
        if not block.strip():
            continue
        event, data = "message", []
        for line in block.split("\n"):
            if line.startswith("event: "):
                event = line[7:]
            elif line.startswith("data: "):
                data.append(line[6:])
        out.append((event, "\n".join(data)))
    return out


class Base(unittest.TestCase):
    def setUp(self) -> None:
        self.srv = FakeModelServer().start()
        self.addCleanup(self.srv.stop)

    def post(self, path: str, body: dict, headers: dict | None = None, timeout: float = 10):
        conn = http.client.HTTPConnection("127.0.0.1", self.srv.port, timeout=timeout)
        self.addCleanup(conn.close)
        h = {"content-type": "application/json"}
        h.update(headers or {})
        conn.request("POST", path, body=json.dumps(body).encode(), headers=h)
        return conn, conn.getresponse()


class AnthropicFormat(Base):
    def test_thinking_text_tool_and_usage(self) -> None:
        self.srv.push({
            "thinking": ["Let me ", "think"], "signature": "sig-1",
            "text": ["Hel", "lo"],
            "tool_calls": [{"id": "toolu_1", "name": "read", "arguments": ['{"path":', '"a.txt"}']}],
            "usage": {"input_tokens": 12, "output_tokens": 7, "cache_read_input_tokens": 3},
        })
        _, resp = self.post("/v1/messages", {"model": "claude-x", "stream": True},
                            {"x-api-key": "k1", "anthropic-version": "2023-06-01"})
        self.assertEqual(resp.status, 200)
        self.assertEqual(resp.getheader("content-type"), "text/event-stream")
        events = parse_sse(resp.read())
        names = [e for e, _ in events]
        datas = [json.loads(d) for _, d in events]
        for name, data in zip(names, datas):
            self.assertEqual(name, data["type"])
        self.assertEqual(names, [
            "message_start",
            "content_block_start", "content_block_delta", "content_block_delta", "content_block_delta",
            "content_block_stop",
            "content_block_start", "content_block_delta", "content_block_delta", "content_block_stop",
            "content_block_start", "content_block_delta", "content_block_delta", "content_block_stop",
            "message_delta", "message_stop"])
        start = datas[0]["message"]
        self.assertEqual(start["model"], "claude-x")
        self.assertEqual(start["usage"]["input_tokens"], 12)
        self.assertEqual(start["usage"]["cache_read_input_tokens"], 3)
        self.assertEqual(datas[1]["content_block"], {"type": "thinking", "thinking": ""})
        self.assertEqual([d["delta"] for d in datas[2:5]], [
            {"type": "thinking_delta", "thinking": "Let me "},
            {"type": "thinking_delta", "thinking": "think"},
            {"type": "signature_delta", "signature": "sig-1"}])
        self.assertEqual([d["delta"]["text"] for d in datas[7:9]], ["Hel", "lo"])
        self.assertEqual(datas[7]["index"], 1)
        self.assertEqual(datas[10]["content_block"],
                         {"type": "tool_use", "id": "toolu_1", "name": "read", "input": {}})
        self.assertEqual("".join(d["delta"]["partial_json"] for d in datas[11:13]), '{"path":"a.txt"}')
        self.assertEqual(datas[14]["delta"]["stop_reason"], "tool_use")
        self.assertEqual(datas[14]["usage"], {"output_tokens": 7})

        rec = self.srv.wait_finished(0)  # the server marks it after the last chunk has gone out
        self.assertEqual((rec["method"], rec["path"], rec["format"]), ("POST", "/v1/messages", "anthropic"))
        self.assertEqual(header(rec, "X-API-KEY"), "k1")
        self.assertEqual(rec["json"], {"model": "claude-x", "stream": True})
        self.assertTrue(rec["finished"])

    def test_explicit_content_and_stop_reason(self) -> None:
        self.srv.push({"content": [{"type": "redacted_thinking", "data": "xyz"},
                                   {"type": "text", "text": "hi"}],
                       "stop_reason": "max_tokens", "usage": None, "message_stop": False})
        _, resp = self.post("/v1/messages", {"model": "m"})
        datas = [json.loads(d) for _, d in parse_sse(resp.read())]
        self.assertNotIn("usage", datas[0]["message"])
        self.assertEqual(datas[1]["content_block"], {"type": "redacted_thinking", "data": "xyz"})
        self.assertEqual(datas[-1]["type"], "message_delta")
        self.assertEqual(datas[-1]["delta"]["stop_reason"], "max_tokens")


class OpenAIFormat(Base):
    def test_chunks_tool_calls_finish_usage_done(self) -> None:
        self.srv.push({
            "thinking": "hmm", "text": ["A", "B"],
            "tool_calls": [{"id": "call_1", "name": "ls", "input": {"path": "."}},
                           {"id": "call_2", "name": "grep", "arguments": ["{\"q\"", ":1}"]}],
            "usage": {"input_tokens": 5, "output_tokens": 2},
        })
        for path in ("/v1/chat/completions", "/chat/completions"):
            with self.subTest(path=path):
                if path == "/chat/completions":
                    self.srv.push({"text": "x", "reasoning_field": "reasoning_content", "thinking": "t",
                                   "usage": None})
                _, resp = self.post(path, {"model": "gpt-x"})
                raw = resp.read()
                self.assertTrue(raw.endswith(b"data: [DONE]\n\n") or path == "/chat/completions")
                events = parse_sse(raw)
                self.assertTrue(all(e == "message" for e, _ in events))
                self.assertEqual(events[-1][1], "[DONE]")
                chunks = [json.loads(d) for _, d in events[:-1]]
                self.assertTrue(all(c["model"] == "gpt-x" for c in chunks))
                if path == "/chat/completions":
                    deltas = [c["choices"][0]["delta"] for c in chunks if c["choices"]]
                    self.assertIn({"reasoning_content": "t"}, deltas)
                    self.assertNotIn("usage", chunks[-1])
                    continue
                deltas = [c["choices"][0]["delta"] for c in chunks if c["choices"]]
                self.assertEqual(deltas[0], {"role": "assistant", "content": ""})
                self.assertEqual(deltas[1], {"reasoning": "hmm"})
                self.assertEqual(deltas[2:4], [{"content": "A"}, {"content": "B"}])
                self.assertEqual(deltas[4]["tool_calls"][0],
                                 {"index": 0, "id": "call_1", "type": "function",
                                  "function": {"name": "ls", "arguments": ""}})
                self.assertEqual(deltas[5]["tool_calls"][0], {"index": 0, "function": {"arguments": '{"path":"."}'}})
                self.assertEqual(deltas[6]["tool_calls"][0]["index"], 1)
                self.assertEqual([d["tool_calls"][0]["function"]["arguments"] for d in deltas[7:9]],
                                 ['{"q"', ":1}"])
                self.assertEqual(chunks[-2]["choices"][0]["finish_reason"], "tool_calls")
                self.assertEqual(chunks[-1]["choices"], [])
                self.assertEqual(chunks[-1]["usage"],
                                 {"prompt_tokens": 5, "completion_tokens": 2, "total_tokens": 7})

    def test_finish_reason_mapping_and_override(self) -> None:
        cases = [({"text": "x"}, "stop"), ({"text": "x", "stop_reason": "max_tokens"}, "length"),
                 ({"text": "x", "finish_reason": "content_filter"}, "content_filter")]
        for answer, want in cases:
            with self.subTest(answer=answer):
                self.srv.push(answer)
                _, resp = self.post("/v1/chat/completions", {"model": "m"})
                chunks = [json.loads(d) for _, d in parse_sse(resp.read())[:-1]]
                finishes = [c["choices"][0]["finish_reason"] for c in chunks if c["choices"]]
                self.assertEqual(finishes[-1], want)


class GeminiFormat(Base):
    def test_parts_function_call_finish_and_usage(self) -> None:
        self.srv.push({"thinking": "plan", "text": ["Hel", "lo"],
                       "tool_calls": [{"name": "read", "input": {"path": "a"}}, {"name": "noargs"}],
                       "usage": {"input_tokens": 10, "output_tokens": 4}, "stop_reason": "max_tokens"})
        _, resp = self.post("/v1beta/models/gemini-x:streamGenerateContent?alt=sse&key=SECRET", {"contents": []})
        chunks = [json.loads(d) for _, d in parse_sse(resp.read())]
        parts = [c["candidates"][0]["content"]["parts"] for c in chunks]
        self.assertEqual(parts, [[{"thought": True, "text": "plan"}], [{"text": "Hel"}], [{"text": "lo"}],
                                 [{"functionCall": {"name": "read", "args": {"path": "a"}}}],
                                 [{"functionCall": {"name": "noargs"}}]])
        self.assertEqual(chunks[-1]["candidates"][0]["finishReason"], "MAX_TOKENS")
        self.assertNotIn("finishReason", chunks[0]["candidates"][0])
        self.assertEqual(chunks[-1]["usageMetadata"],
                         {"promptTokenCount": 10, "candidatesTokenCount": 4, "totalTokenCount": 14})
        rec = self.srv.requests()[0]
        self.assertEqual(rec["path"], "/v1beta/models/gemini-x:streamGenerateContent")
        self.assertEqual(rec["query_params"], {"alt": ["sse"], "key": ["SECRET"]})
        self.assertEqual(rec["format"], "gemini")


class ErrorsAndFaults(Base):
    def test_error_status_headers_and_body(self) -> None:
        self.srv.push({"status": 429, "headers": {"retry-after-ms": "1500", "retry-after": "60"},
                       "body": {"error": {"type": "rate_limit_error", "message": "slow down"}}},
                      {"status": 503, "body": "overloaded"})
        _, resp = self.post("/v1/messages", {})
        self.assertEqual(resp.status, 429)
        self.assertEqual(resp.getheader("retry-after-ms"), "1500")
        self.assertEqual(resp.getheader("retry-after"), "60")
        self.assertEqual(json.loads(resp.read()), {"error": {"type": "rate_limit_error", "message": "slow down"}})
        _, resp = self.post("/v1/messages", {})
        self.assertEqual((resp.status, resp.read()), (503, b"overloaded"))
        _, resp = self.post("/v1/messages", {})
        self.assertEqual((resp.status, resp.read().decode()), (500, NO_ANSWER_BODY))
        self.assertEqual([r["status"] for r in self.srv.requests()], [429, 503, 500])

    def test_unknown_path_is_404_and_keeps_the_queue(self) -> None:
        self.srv.push({"text": "kept"})
        _, resp = self.post("/v2/other", {})
        self.assertEqual(resp.status, 404)
        resp.read()
        self.assertEqual(self.srv.pending(), 1)

    def test_mid_stream_disconnect_is_an_incomplete_body(self) -> None:
        for mode in ("close", "reset"):
            with self.subTest(mode=mode):
                self.srv.push({"text": ["a", "b", "c"], "disconnect_after": 3, "disconnect_mode": mode})
                _, resp = self.post("/v1/messages", {})
                got = b""
                with self.assertRaises((http.client.IncompleteRead, ConnectionResetError)):
                    while True:
                        piece = resp.read1(65536)
                        if not piece:
                            break
                        got += piece
                if mode == "close":
                    self.assertEqual([e for e, _ in parse_sse(got)],
                                     ["message_start", "content_block_start", "content_block_delta"])

    def test_stall_then_resume(self) -> None:
        self.srv.push({"text": "x", "stall_after": 1, "stall_seconds": 0.2})
        _, resp = self.post("/v1/messages", {})
        self.assertEqual(parse_sse(resp.read())[-1][0], "message_stop")

    def test_stall_forever_notices_client_close(self) -> None:
        self.srv.push({"text": "x", "stall_after": 2, "stall_seconds": None})
        conn, resp = self.post("/v1/messages", {})
        first = resp.read1(65536)
        self.assertIn(b"message_start", first)
        self.srv.wait_for_requests(1)
        self.assertFalse(self.srv.requests()[0]["finished"])
        conn.sock.shutdown(socket.SHUT_RDWR)
        conn.close()
        rec = self.srv.wait_finished(0)
        self.assertTrue(rec["client_closed"])

    def test_raw_steps_split_and_invalid_utf8(self) -> None:
        euro = "€".encode()  # three bytes, split across two chunks
        self.srv.push({"steps": [
            {"raw_hex": (b"data: " + euro[:1]).hex()},
            {"raw_b64": "gqw="},  # the remaining two bytes of the euro sign
            {"raw": "\n\n"},
            {"data": {"k": 1}, "event": "ping", "id": "7"},
            {"raw_hex": "646174613a20ff0a0a"},  # "data: \xff\n\n"
        ]})
        _, resp = self.post("/v1/chat/completions", {})
        body = resp.read()
        self.assertEqual(body, "data: €\n\n".encode() + b'event: ping\nid: 7\ndata: {"k":1}\n\n'
                         + b"data: \xff\n\n")


class ChildProcess(unittest.TestCase):
    def test_port_line_control_api_and_sigterm(self) -> None:
        proc = subprocess.Popen([sys.executable, os.path.join(HERE, "fake_model_server.py")],
                                stdout=subprocess.PIPE, text=True)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        port = int(proc.stdout.readline())
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)

        def call(method: str, path: str, body: object = None) -> tuple[int, bytes]:
            conn.request(method, path, body=None if body is None else json.dumps(body).encode())
            r = conn.getresponse()
            return r.status, r.read()

        self.assertEqual(call("GET", "/__health"), (200, b"ok"))
        self.assertEqual(call("POST", "/__script", [{"text": "one"}, {"text": "two"}]),
                         (200, b'{"queued":2}'))
        status, body = call("POST", "/v1/messages", {"model": "m"})
        self.assertEqual(status, 200)
        self.assertIn(b'"text":"one"', body)
        status, body = call("GET", "/__requests?wait=1&timeout=5")
        recs = json.loads(body)
        self.assertEqual([(r["index"], r["path"], r["json"]) for r in recs], [(0, "/v1/messages", {"model": "m"})])
        self.assertEqual(call("POST", "/__reset"), (200, b"{}"))
        self.assertEqual(json.loads(call("GET", "/__requests")[1]), [])
        status, body = call("POST", "/v1/messages", {})
        self.assertEqual((status, body.decode()), (500, NO_ANSWER_BODY))  # the reset emptied the queue
        conn.close()
        proc.terminate()
        self.assertEqual(proc.wait(timeout=60), 0)

    def test_binds_loopback_only(self) -> None:
        with FakeModelServer() as srv:
            self.assertEqual(srv._server.server_address[0], "127.0.0.1")
            self.assertTrue(srv.base_url.startswith("http://127.0.0.1:"))


if __name__ == "__main__":
    unittest.main()
