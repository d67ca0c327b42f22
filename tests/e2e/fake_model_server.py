#!/usr/bin/env python3
"""Loopback fake model server for black-box tests (python standard library only).

It speaks the streaming formats of the three model APIs the back end talks to:

  * Anthropic Messages       POST /v1/messages
  * OpenAI-style chat        POST .../chat/completions   (e.g. /v1/chat/completions, /chat/completions)
  * Gemini                   POST /v1beta/models/{model}:streamGenerateContent?alt=sse&key=...

Every model request takes the next scripted answer from one FIFO queue and renders it in the format of
the path it arrived on. An empty queue answers HTTP 500 with the body "fake model server: no scripted
answer left". Every request (control requests excepted) is recorded.

Run as a child process:

    python3 fake_model_server.py [--port 0] [--script answers.json]

It binds 127.0.0.1 only, prints the chosen port alone on its first stdout line, then serves until SIGTERM,
SIGINT or (with --exit-on-stdin-eof) the end of its stdin. Control API over HTTP:

    POST /__script    body: one answer object or a JSON array of them; appended to the queue
    POST /__reset     empties the queue and the request record
    GET  /__requests  the request record as a JSON array; ?wait=N&timeout=S waits until N requests
                      have arrived (at most S seconds, default 10)
    GET  /__health    "ok"

Or in-thread from python:

    with FakeModelServer() as srv:
        srv.push({"text": "Hello"})
        ... point the client at srv.base_url ...
        srv.requests()[0]["json"]["model"]

See README.md beside this file for the answer format.
"""

from __future__ import annotations

import argparse
import base64
import http.server
import json
import select
import signal
import socket
import socketserver
import struct
import sys
import threading
import time
import urllib.parse
from typing import Any

NO_ANSWER_BODY = "fake model server: no scripted answer left"

# ---------------------------------------------------------------------------------------------------------
# Rendering: an answer becomes a list of steps. A step is one of
#   ("bytes", b"...")            written as one HTTP chunk and flushed
#   ("stall", seconds or None)   stop sending; None = until the client goes away or the server stops
#   ("disconnect", "close"|"reset")  drop the connection without finishing the chunked body
#   ("repeat", (b"...", n))      the bytes over and over, n bytes in all, as 64 KiB chunks
# ---------------------------------------------------------------------------------------------------------


def _compact(obj: Any) -> str:
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False)


def _sse(data: Any, event: str | None = None, event_id: str | None = None) -> bytes:
    """One server-sent event; a non-string data is written as compact JSON."""
    text = data if isinstance(data, str) else _compact(data)
    out = []
    if event is not None:
        out.append(f"event: {event}\n")
    if event_id is not None:
        out.append(f"id: {event_id}\n")
    for line in text.split("\n"):
        out.append(f"data: {line}\n")
    out.append("\n")
    return "".join(out).encode("utf-8")


def _pieces(value: Any) -> list[str]:
    """A string is one delta; a list of strings is the deltas in order."""
    if value is None:
        return []
    if isinstance(value, str):
        return [value]
    return [str(v) for v in value]


def _blocks(answer: dict) -> list[dict]:
    """The ordered content blocks of an answer: "content" as given, or thinking, text, tool calls."""
    if "content" in answer:
        return list(answer["content"])
    blocks = []
    if answer.get("thinking") is not None:
        blocks.append({"type": "thinking", "thinking": answer["thinking"],
                       "signature": answer.get("signature")})
    if answer.get("text") is not None:
        blocks.append({"type": "text", "text": answer["text"]})
    for call in answer.get("tool_calls", []) or []:
        blocks.append(dict(call, type="tool_use"))
    return blocks


def _tool_fragments(block: dict) -> list[str]:
    if "arguments" in block:
        return _pieces(block["arguments"])
    return [_compact(block.get("input", {}))]


def _stop_reason(answer: dict, blocks: list[dict]) -> str | None:
    if "stop_reason" in answer:
        return answer["stop_reason"]
    return "tool_use" if any(b.get("type") == "tool_use" for b in blocks) else "end_turn"


def _usage(answer: dict) -> dict | None:
    if "usage" in answer:
        return answer["usage"]
    return {"input_tokens": 0, "output_tokens": 0}


def _render_anthropic(answer: dict, model: str) -> list[bytes]:
    blocks = _blocks(answer)
    usage = _usage(answer)
    events: list[bytes] = []

    def ev(obj: dict) -> None:
        events.append(_sse(obj, event=obj["type"]))

    start_usage = None
    if usage is not None:
        start_usage = {k: v for k, v in usage.items() if k != "output_tokens"}
        start_usage["output_tokens"] = 1 if usage.get("output_tokens") else 0
    message = {"id": answer.get("message_id", "msg_fake"), "type": "message", "role": "assistant",
               "model": model, "content": [], "stop_reason": None, "stop_sequence": None}
    if start_usage is not None:
        message["usage"] = start_usage
    ev({"type": "message_start", "message": message})
    if answer.get("ping"):
        ev({"type": "ping"})
    for i, b in enumerate(blocks):
        kind = b.get("type")
        if kind == "text":
            ev({"type": "content_block_start", "index": i, "content_block": {"type": "text", "text": ""}})
            for p in _pieces(b.get("text")):
                ev({"type": "content_block_delta", "index": i, "delta": {"type": "text_delta", "text": p}})
        elif kind == "thinking":
            ev({"type": "content_block_start", "index": i,
                "content_block": {"type": "thinking", "thinking": ""}})
            for p in _pieces(b.get("thinking")):
                ev({"type": "content_block_delta", "index": i,
                    "delta": {"type": "thinking_delta", "thinking": p}})
            if b.get("signature") is not None:
                ev({"type": "content_block_delta", "index": i,
                    "delta": {"type": "signature_delta", "signature": b["signature"]}})
        elif kind == "redacted_thinking":
            ev({"type": "content_block_start", "index": i,
                "content_block": {"type": "redacted_thinking", "data": b.get("data", "")}})
        elif kind == "tool_use":
            ev({"type": "content_block_start", "index": i,
                "content_block": {"type": "tool_use", "id": b.get("id", f"toolu_fake_{i}"),
                                  "name": b.get("name", ""), "input": {}}})
            for p in _tool_fragments(b):
                ev({"type": "content_block_delta", "index": i,
                    "delta": {"type": "input_json_delta", "partial_json": p}})
        else:
            raise ValueError(f"unknown block type {kind!r}")
        ev({"type": "content_block_stop", "index": i})
    delta: dict = {"type": "message_delta",
                   "delta": {"stop_reason": _stop_reason(answer, blocks), "stop_sequence": None}}
    if usage is not None:
        delta["usage"] = {"output_tokens": usage.get("output_tokens", 0)}
    ev(delta)
    if answer.get("message_stop", True):
        ev({"type": "message_stop"})
    return events


_OPENAI_FINISH = {"end_turn": "stop", "tool_use": "tool_calls", "max_tokens": "length",
                  "stop_sequence": "stop"}


def _render_openai(answer: dict, model: str) -> list[bytes]:
    blocks = _blocks(answer)
    usage = _usage(answer)
    reasoning_field = answer.get("reasoning_field", "reasoning")
    cid = answer.get("message_id", "chatcmpl-fake")
    events: list[bytes] = []

    def chunk(choices: list, extra: dict | None = None) -> None:
        obj = {"id": cid, "object": "chat.completion.chunk", "created": 0, "model": model,
               "choices": choices}
        if extra:
            obj.update(extra)
        events.append(_sse(obj))

    def delta(d: dict) -> None:
        chunk([{"index": 0, "delta": d, "finish_reason": None}])

    chunk([{"index": 0, "delta": {"role": "assistant", "content": ""}, "finish_reason": None}])
    tool_index = 0
    for i, b in enumerate(blocks):
        kind = b.get("type")
        if kind == "text":
            for p in _pieces(b.get("text")):
                delta({"content": p})
        elif kind == "thinking":
            for p in _pieces(b.get("thinking")):
                delta({reasoning_field: p})
        elif kind == "redacted_thinking":
            pass
        elif kind == "tool_use":
            first = {"index": tool_index, "id": b.get("id", f"call_fake_{tool_index}"), "type": "function",
                     "function": {"name": b.get("name", ""), "arguments": ""}}
            delta({"tool_calls": [first]})
            for p in _tool_fragments(b):
                delta({"tool_calls": [{"index": tool_index, "function": {"arguments": p}}]})
            tool_index += 1
        else:
            raise ValueError(f"unknown block type {kind!r}")
    if "finish_reason" in answer:
        finish = answer["finish_reason"]
    else:
        reason = _stop_reason(answer, blocks)
        finish = None if reason is None else _OPENAI_FINISH.get(reason, reason)
    if finish is not None:
        chunk([{"index": 0, "delta": {}, "finish_reason": finish}])
    if usage is not None:
        inp, out = usage.get("input_tokens", 0), usage.get("output_tokens", 0)
        chunk([], {"usage": {"prompt_tokens": inp, "completion_tokens": out, "total_tokens": inp + out}})
    if answer.get("done", True):
        events.append(b"data: [DONE]\n\n")
    return events


_GEMINI_FINISH = {"end_turn": "STOP", "tool_use": "STOP", "max_tokens": "MAX_TOKENS",
                  "stop_sequence": "STOP"}


def _render_gemini(answer: dict, model: str) -> list[bytes]:
    del model
    blocks = _blocks(answer)
    usage = _usage(answer)
    parts_per_chunk: list[list[dict]] = []
    for b in blocks:
        kind = b.get("type")
        if kind == "text":
            parts_per_chunk += [[{"text": p}] for p in _pieces(b.get("text"))]
        elif kind == "thinking":
            parts_per_chunk += [[{"thought": True, "text": p}] for p in _pieces(b.get("thinking"))]
        elif kind == "redacted_thinking":
            pass
        elif kind == "tool_use":
            call: dict = {"name": b.get("name", "")}
            if "input" in b:
                call["args"] = b["input"]
            parts_per_chunk.append([{"functionCall": call}])
        else:
            raise ValueError(f"unknown block type {kind!r}")
    if "finish_reason" in answer:
        finish = answer["finish_reason"]
    else:
        reason = _stop_reason(answer, blocks)
        finish = None if reason is None else _GEMINI_FINISH.get(reason, reason)
    if not parts_per_chunk:
        parts_per_chunk.append([])
    events: list[bytes] = []
    for n, parts in enumerate(parts_per_chunk):
        cand: dict = {"content": {"role": "model", "parts": parts}, "index": 0}
        obj: dict = {"candidates": [cand]}
        if n == len(parts_per_chunk) - 1:
            if finish is not None:
                cand["finishReason"] = finish
            if usage is not None:
                inp, out = usage.get("input_tokens", 0), usage.get("output_tokens", 0)
                obj["usageMetadata"] = {"promptTokenCount": inp, "candidatesTokenCount": out,
                                        "totalTokenCount": inp + out}
        events.append(_sse(obj))
    return events


_RENDERERS = {"anthropic": _render_anthropic, "openai": _render_openai, "gemini": _render_gemini}


def _explicit_step(step: dict) -> tuple:
    """One entry of an answer's "steps" list."""
    if "stall" in step:
        return ("stall", step["stall"])
    if "disconnect" in step:
        return ("disconnect", "reset" if step["disconnect"] == "reset" else "close")
    if "raw" in step:
        return ("bytes", step["raw"].encode("utf-8"))
    if "raw_hex" in step:
        return ("bytes", bytes.fromhex(step["raw_hex"]))
    if "raw_b64" in step:
        return ("bytes", base64.b64decode(step["raw_b64"]))
    if "data" in step:
        return ("bytes", _sse(step["data"], step.get("event"), step.get("id")))
    if "repeat" in step:
        return ("repeat", (step["repeat"].encode("utf-8"), int(step["bytes"])))
    raise ValueError(f"unknown step {step!r}")


def _repeat_blocks(text: bytes, total: int):
    """`text` over and over, `total` bytes in all, in blocks of about 64 KiB (a block may end inside a
    repetition; the next one goes on where it stopped)."""
    block = text * max(1, 65536 // len(text))
    while total > 0:
        piece = block[:total]
        yield piece
        total -= len(piece)


def render_steps(answer: dict, fmt: str, model: str) -> list[tuple]:
    """The steps of a successful (streamed) answer in one of the three formats."""
    if "steps" in answer:
        steps = [_explicit_step(s) for s in answer["steps"]]
    else:
        steps = [("bytes", e) for e in _RENDERERS[fmt](answer, model)]
        delay = answer.get("delay")
        if delay:
            spaced: list[tuple] = []
            for s in steps:
                if spaced:
                    spaced.append(("stall", float(delay)))
                spaced.append(s)
            steps = spaced
    # stall_after / disconnect_after count events (byte steps) already sent.
    for key, make in (("stall_after", lambda: ("stall", answer.get("stall_seconds"))),
                      ("disconnect_after", lambda: ("disconnect", answer.get("disconnect_mode", "close")))):
        if key in answer:
            k = int(answer[key])
            seen, pos = 0, len(steps)
            for idx, s in enumerate(steps):
                if seen == k:
                    pos = idx
                    break
                if s[0] == "bytes":
                    seen += 1
            steps = steps[:pos] + [make()] + (steps[pos:] if key == "stall_after" else [])
    return steps


def detect_format(path: str) -> str | None:
    if path == "/v1/messages" or path.endswith("/v1/messages"):
        return "anthropic"
    if path.endswith("/chat/completions"):
        return "openai"
    if ":streamGenerateContent" in path or ":generateContent" in path:
        return "gemini"
    return None


def _gemini_model(path: str) -> str:
    tail = path.rsplit("/models/", 1)[-1]
    return urllib.parse.unquote(tail.split(":", 1)[0])


# ---------------------------------------------------------------------------------------------------------
# Server
# ---------------------------------------------------------------------------------------------------------


class _State:
    def __init__(self) -> None:
        self.cond = threading.Condition()
        self.queue: list[dict] = []
        self.records: list[dict] = []
        self.stopping = threading.Event()


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeModelServer/1"
    sys_version = ""

    def log_message(self, format: str, *args: Any) -> None:  # noqa: A002 - quiet by default
        if getattr(self.server, "verbose", False):
            sys.stderr.write("fake_model_server: " + (format % args) + "\n")

    @property
    def state(self) -> _State:
        return self.server.state  # type: ignore[attr-defined]

    # -- request reading --------------------------------------------------------------------------------

    def _read_body(self) -> bytes:
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            out = bytearray()
            while True:
                size_line = self.rfile.readline()
                size = int(size_line.split(b";", 1)[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(out)
                out += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def do_GET(self) -> None:
        self._dispatch("GET")

    def do_POST(self) -> None:
        self._dispatch("POST")

    def do_PUT(self) -> None:
        self._dispatch("PUT")

    def do_DELETE(self) -> None:
        self._dispatch("DELETE")

    def _dispatch(self, method: str) -> None:
        body = self._read_body()
        parsed = urllib.parse.urlsplit(self.path)
        if parsed.path.startswith("/__"):
            self._control(method, parsed, body)
            return
        text = body.decode("utf-8", errors="replace")
        try:
            body_json = json.loads(text) if text else None
        except ValueError:
            body_json = None
        fmt = detect_format(parsed.path)
        record = {
            "method": method,
            "path": parsed.path,
            "query": parsed.query,
            "query_params": urllib.parse.parse_qs(parsed.query, keep_blank_values=True),
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": text,
            "json": body_json,
            "format": fmt,
            "status": None,
            "finished": False,
            "client_closed": False,
        }
        with self.state.cond:
            record["index"] = len(self.state.records)
            self.state.records.append(record)
            answer = self.state.queue.pop(0) if (fmt is not None and self.state.queue) else None
            self.state.cond.notify_all()
        if fmt is None:
            self._set_status(record, 404)
            self._plain(404, "text/plain", f"fake model server: no model API at {parsed.path}".encode())
            self._finish(record, 404)
            return
        if answer is None:
            self._set_status(record, 500)
            self._plain(500, "text/plain", NO_ANSWER_BODY.encode())
            self._finish(record, 500)
            return
        status = int(answer.get("status", 200))
        self._set_status(record, status)
        if status != 200 or "body" in answer:
            closed = self._error_answer(answer, status)
            self._finish(record, status, client_closed=closed)
            return
        if fmt == "gemini":
            model = _gemini_model(parsed.path)
        else:
            model = (body_json or {}).get("model", "") if isinstance(body_json, dict) else ""
        self._stream(answer, render_steps(answer, fmt, model), record)

    def _set_status(self, record: dict, status: int) -> None:
        """Records the status before the answer goes out, so a client that has read it sees it."""
        with self.state.cond:
            record["status"] = status

    def _finish(self, record: dict, status: int, client_closed: bool = False) -> None:
        with self.state.cond:
            record["status"] = status
            record["finished"] = True
            record["client_closed"] = record["client_closed"] or client_closed
            self.state.cond.notify_all()

    # -- answers ----------------------------------------------------------------------------------------

    def _plain(self, status: int, ctype: str, payload: bytes, headers: dict | None = None) -> None:
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        for k, v in (headers or {}).items():
            self.send_header(k, str(v))
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)
        self.wfile.flush()

    def _error_answer(self, answer: dict, status: int) -> bool:
        """Sends a plain answer; True when the client hung up before all of it was sent."""
        body = answer.get("body", "")
        if isinstance(body, dict) and set(body) == {"repeat", "bytes"}:
            return self._repeated_body(answer, status, body["repeat"].encode("utf-8"), int(body["bytes"]))
        if isinstance(body, str):
            payload, ctype = body.encode("utf-8"), "text/plain; charset=utf-8"
        elif isinstance(body, dict) and set(body) <= {"raw_hex", "raw_b64"} and body:
            payload = bytes.fromhex(body["raw_hex"]) if "raw_hex" in body else base64.b64decode(body["raw_b64"])
            ctype = "application/octet-stream"
        else:
            payload, ctype = _compact(body).encode("utf-8"), "application/json"
        self._plain(status, answer.get("content_type", ctype), payload, answer.get("headers"))
        return False

    def _repeated_body(self, answer: dict, status: int, text: bytes, total: int) -> bool:
        self.send_response(status)
        self.send_header("Content-Type", answer.get("content_type", "text/plain; charset=utf-8"))
        for k, v in (answer.get("headers") or {}).items():
            self.send_header(k, str(v))
        self.send_header("Content-Length", str(total))
        self.end_headers()
        try:
            for piece in _repeat_blocks(text, total):
                if self.state.stopping.is_set():
                    break
                self.wfile.write(piece)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
            return True
        return False

    def _stream(self, answer: dict, steps: list[tuple], record: dict) -> None:
        self.send_response(200)
        self.send_header("Content-Type", answer.get("content_type", "text/event-stream"))
        self.send_header("Cache-Control", "no-cache")
        for k, v in (answer.get("headers") or {}).items():
            self.send_header(k, str(v))
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.flush()
        try:
            for kind, arg in steps:
                if kind == "bytes":
                    if arg:
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(arg), arg))
                        self.wfile.flush()
                elif kind == "repeat":
                    for piece in _repeat_blocks(*arg):
                        if self.state.stopping.is_set():
                            break
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                    self.wfile.flush()
                elif kind == "stall":
                    outcome = self._stall(arg)
                    if outcome == "closed":
                        self.close_connection = True
                        self._finish(record, 200, client_closed=True)
                        return
                    if outcome == "stopping":
                        self._drop("close")
                        self._finish(record, 200)
                        return
                elif kind == "disconnect":
                    self._drop(arg)
                    self._finish(record, 200)
                    return
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
            self._finish(record, 200, client_closed=True)
            return
        self._finish(record, 200)

    def _stall(self, seconds: float | None) -> str:
        """Sends nothing for `seconds` (None: until the peer closes or the server stops).

        Returns "elapsed", "closed" (the client closed the connection) or "stopping" (server stop)."""
        deadline = None if seconds is None else time.monotonic() + float(seconds)
        sock = self.connection
        while not self.state.stopping.is_set():
            wait = 0.05 if deadline is None else min(0.05, deadline - time.monotonic())
            if wait <= 0:
                return "elapsed"
            readable, _, _ = select.select([sock], [], [], wait)
            if readable:
                try:
                    peek = sock.recv(1, socket.MSG_PEEK)
                except OSError:
                    return "closed"
                if peek == b"":
                    return "closed"
                # The client sent more bytes (a pipelined request); keep waiting without reading them.
                time.sleep(wait)
        return "stopping"

    def _drop(self, mode: str) -> None:
        self.close_connection = True
        sock = self.connection
        try:
            if mode == "reset":
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            else:
                sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    # -- control API ------------------------------------------------------------------------------------

    def _control(self, method: str, parsed: urllib.parse.SplitResult, body: bytes) -> None:
        st = self.state
        if parsed.path == "/__health":
            self._plain(200, "text/plain", b"ok")
        elif parsed.path == "/__script" and method == "POST":
            try:
                value = json.loads(body.decode("utf-8"))
            except ValueError as e:
                self._plain(400, "text/plain", f"bad script: {e}".encode())
                return
            items = value if isinstance(value, list) else [value]
            with st.cond:
                st.queue.extend(items)
                queued = len(st.queue)
            self._plain(200, "application/json", _compact({"queued": queued}).encode())
        elif parsed.path == "/__reset" and method == "POST":
            with st.cond:
                st.queue.clear()
                st.records.clear()
            self._plain(200, "application/json", b"{}")
        elif parsed.path == "/__requests" and method == "GET":
            q = urllib.parse.parse_qs(parsed.query)
            want = int(q.get("wait", ["0"])[0])
            timeout = float(q.get("timeout", ["10"])[0])
            deadline = time.monotonic() + timeout
            with st.cond:
                while len(st.records) < want and time.monotonic() < deadline and not st.stopping.is_set():
                    st.cond.wait(min(0.1, max(0.0, deadline - time.monotonic())))
                snapshot = json.loads(json.dumps(st.records))
            self._plain(200, "application/json", _compact(snapshot).encode())
        else:
            self._plain(404, "text/plain", b"unknown control request")


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port: int, state: _State, verbose: bool) -> None:
        self.state = state
        self.verbose = verbose
        self._conns: set[socket.socket] = set()
        self._conns_lock = threading.Lock()
        super().__init__(("127.0.0.1", port), _Handler)

    def process_request(self, request: Any, client_address: Any) -> None:
        with self._conns_lock:
            self._conns.add(request)
        super().process_request(request, client_address)

    def shutdown_request(self, request: Any) -> None:
        with self._conns_lock:
            self._conns.discard(request)
        super().shutdown_request(request)

    def close_all_connections(self) -> None:
        with self._conns_lock:
            conns = list(self._conns)
        for c in conns:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class FakeModelServer:
    """The fake server running in a background thread of the calling process."""

    def __init__(self, port: int = 0, verbose: bool = False) -> None:
        self._state = _State()
        self._server = _Server(port, self._state, verbose)
        self._thread: threading.Thread | None = None

    @property
    def port(self) -> int:
        return self._server.server_address[1]

    @property
    def base_url(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    def start(self) -> "FakeModelServer":
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05},
                                        name="fake-model-server", daemon=True)
        self._thread.start()
        return self

    def stop(self) -> None:
        self._state.stopping.set()
        with self._state.cond:
            self._state.cond.notify_all()
        if self._thread is not None:
            self._server.shutdown()
            self._thread.join()
            self._thread = None
        self._server.close_all_connections()
        self._server.server_close()

    def serve_forever(self) -> None:
        self._server.serve_forever(poll_interval=0.05)

    def __enter__(self) -> "FakeModelServer":
        return self.start()

    def __exit__(self, *exc: Any) -> None:
        self.stop()

    # -- script ----------------------------------------------------------------------------------------

    def push(self, *answers: dict) -> None:
        """Appends answers to the queue; each model request takes the oldest."""
        with self._state.cond:
            self._state.queue.extend(answers)

    def script(self, answers: list[dict]) -> None:
        self.push(*answers)

    def pending(self) -> int:
        with self._state.cond:
            return len(self._state.queue)

    def reset(self) -> None:
        with self._state.cond:
            self._state.queue.clear()
            self._state.records.clear()

    # -- record ----------------------------------------------------------------------------------------

    def requests(self) -> list[dict]:
        """A deep copy of the request record, oldest first."""
        with self._state.cond:
            return json.loads(json.dumps(self._state.records))

    def wait_for_requests(self, n: int, timeout: float = 60.0) -> list[dict]:
        """Waits until at least n requests have arrived; raises TimeoutError otherwise."""
        return self._wait(lambda r: len(r) >= n, timeout, f"{n} requests")

    def wait_finished(self, index: int, timeout: float = 60.0) -> dict:
        """Waits until request `index` has been answered completely or its connection ended."""
        recs = self._wait(lambda r: len(r) > index and r[index]["finished"], timeout,
                          f"request {index} to finish")
        return recs[index]

    def _wait(self, pred: Any, timeout: float, what: str) -> list[dict]:
        deadline = time.monotonic() + timeout
        with self._state.cond:
            while not pred(self._state.records):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"fake model server: timed out waiting for {what}")
                self._state.cond.wait(left)
            return json.loads(json.dumps(self._state.records))


def header(record: dict, name: str) -> str | None:
    """The first value of a recorded request header, matched without regard to case."""
    for k, v in record["headers"]:
        if k.lower() == name.lower():
            return v
    return None


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0 = a free one)")
    ap.add_argument("--script", help="JSON file with one answer or an array of answers to queue")
    ap.add_argument("--exit-on-stdin-eof", action="store_true", help="stop when stdin reaches its end")
    ap.add_argument("--verbose", action="store_true", help="log each request to stderr")
    args = ap.parse_args(argv)

    srv = FakeModelServer(args.port, verbose=args.verbose)
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            value = json.load(f)
        srv.script(value if isinstance(value, list) else [value])

    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())
    srv.start()
    sys.stdout.write(f"{srv.port}\n")
    sys.stdout.flush()
    if args.exit_on_stdin_eof:
        def watch() -> None:
            while sys.stdin.buffer.read1(4096):
                pass
            done.set()
        threading.Thread(target=watch, daemon=True).start()
    while not done.wait(0.2):
        pass
    srv.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
