"""A loopback stand-in for the WeChat iLink bot API that records every request.

    from fake_ilink_server import FakeIlinkServer
    with FakeIlinkServer() as srv:                      # 127.0.0.1, a free port
        srv.push({"body": {"ret": 0, "msgs": []}})
        ... point the channel's `baseUrl` at srv.base_url and call a weixin.*-live method ...
        rec = srv.wait_for_requests(1)[0]
        assert rec["json"]["base_info"] == {"channel_version": "2.2.0"}

Every request (any method, any path) takes the oldest scripted answer; with none left it answers
200 {"ret": 0}. An answer is an object with optional members:

| member | meaning |
|---|---|
| `status` | HTTP status (default 200) |
| `body` | an object or list is sent as JSON, a string as UTF-8 text, `{"raw_hex": ...}` as bytes |
| `content_type` | Content-Type header (default application/json for JSON bodies, text/plain otherwise) |
| `headers` | further response headers |
| `delay` | seconds to wait before answering (ends early when the server stops) |
| `stream` | instead of `body`: this many bytes of "0", written in 64 KiB blocks until the client hangs up |

Record per request, oldest first: `method`, `path` (with query), `headers` (list of [name, value] as
received), `body` (text), `json` (parsed body or None). `header(rec, name)` finds a header without
regard to case. Standard library only.
"""

import http.server
import json
import socket
import threading


def header(record, name):
    """The first value of header `name` (case-insensitive) in a request record, or None."""
    for key, value in record["headers"]:
        if key.lower() == name.lower():
            return value
    return None


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):  # quiet
        pass

    def _handle(self):
        fake = self.server.fake
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        text = raw.decode("utf-8", errors="replace")
        try:
            parsed = json.loads(text) if text else None
        except ValueError:
            parsed = None
        record = {"method": self.command, "path": self.path, "headers": list(self.headers.items()),
                  "body": text, "json": parsed}
        answer = fake._record_and_take(record)

        delay = answer.get("delay")
        if delay and fake._stopping.wait(delay):
            return
        if "stream" in answer:
            return self._stream(answer)
        body = answer.get("body", {"ret": 0})
        if isinstance(body, dict) and "raw_hex" in body:
            data, ctype = bytes.fromhex(body["raw_hex"]), "application/octet-stream"
        elif isinstance(body, (dict, list)):
            data, ctype = json.dumps(body, ensure_ascii=False).encode("utf-8"), "application/json"
        else:
            data, ctype = str(body).encode("utf-8"), "text/plain"
        self.send_response(answer.get("status", 200))
        self.send_header("Content-Type", answer.get("content_type", ctype))
        for key, value in (answer.get("headers") or {}).items():
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            self.wfile.write(data)
        except OSError:
            pass

    def _stream(self, answer):
        left = answer["stream"]
        self.send_response(answer.get("status", 200))
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(left))
        self.end_headers()
        block = b"0" * 65536
        try:
            while left > 0 and not self.server.fake._stopping.is_set():
                n = min(left, len(block))
                self.wfile.write(block[:n])
                left -= n
        except OSError:
            pass
        self.close_connection = True

    do_POST = _handle
    do_GET = _handle


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class FakeIlinkServer:
    def __init__(self):
        self._lock = threading.Condition()
        self._queue = []
        self._records = []
        self._stopping = threading.Event()
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.fake = self
        self._thread = None

    @property
    def port(self):
        return self._server.server_address[1]

    @property
    def base_url(self):
        return "http://127.0.0.1:%d" % self.port

    def start(self):
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05},
                                        daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stopping.set()
        self._server.shutdown()
        self._thread.join()
        self._server.server_close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def push(self, *answers):
        with self._lock:
            self._queue.extend(answers)

    def requests(self):
        with self._lock:
            return list(self._records)

    def wait_for_requests(self, n, timeout=30.0):
        with self._lock:
            if not self._lock.wait_for(lambda: len(self._records) >= n, timeout):
                raise TimeoutError("expected %d requests, got %r" % (n, self._records))
            return list(self._records)

    def _record_and_take(self, record):
        with self._lock:
            self._records.append(record)
            self._lock.notify_all()
            return self._queue.pop(0) if self._queue else {}


def closed_port():
    """A loopback port with nothing listening on it (bound, then released)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
