#!/usr/bin/python3
"""A loopback fake of Python package indexes (the PEP 503 "simple" API) for tests.

Any number of indexes live on one server, each under its own path prefix: a GET of
``<prefix>/simple/<project>/`` answers a project page whose first file link is relative
(``../../packages/ab/cd/<project>-1.0.tar.gz#sha256=...``), and a GET under ``/packages/`` answers
1000 bytes of file content, honouring a ``Range: bytes=a-b`` header with 206 and Content-Range.
Everything else is 404.

Behaviour is scripted with rules; the first rule whose ``prefix`` starts the request path applies:

    {"prefix": "/a/simple/pip/",   # required
     "status": 503,                # answer this status (with a short body) instead
     "head_delay": 1.0,            # seconds before the response head
     "body_delay": 5.0,            # seconds between the first and the second half of the body
     "page": "<html>...</html>",   # project page body to serve instead of the default
     "range_status": 416,          # status for a file download
     "redirect": "/b/simple/pip/", # answer 302 with this Location
     "drop": true}                 # close the connection without answering

Control API (same server): ``POST /__rules`` with a JSON list (replaces the rules),
``GET /__requests`` (every request so far: method, path, headers as [name, value] pairs),
``POST /__reset`` (no rules, no requests).

Run as a program: ``fake_package_index.py --port 0 [--tls DIR] [--exit-on-stdin-eof]`` prints
``<port>`` (plain HTTP) or ``<port> <ca file>`` (HTTPS with a certificate for 127.0.0.1 issued by a
fresh test CA written into DIR) on its first stdout line. Binds 127.0.0.1 only.
"""

import argparse
import json
import os
import re
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FILE_BYTES = bytes(range(256)) * 3 + bytes(232)  # 1000 bytes


def default_page(project):
    return (
        "<!DOCTYPE html><html><body>\n"
        f'<a href="../../packages/ab/cd/{project}-1.0.tar.gz#sha256=00ff">{project}-1.0.tar.gz</a><br/>\n'
        f'<a href="../../packages/ef/01/{project}-1.0-py3-none-any.whl#sha256=11ee">{project}-1.0-py3-none-any.whl</a><br/>\n'
        "</body></html>\n"
    )


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.rules = []
        self.requests = []

    def rule_for(self, path):
        with self.lock:
            for rule in self.rules:
                if path.startswith(rule.get("prefix", "\0")):
                    return dict(rule)
        return {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None  # set by make_server

    def log_message(self, *args):
        pass

    def _send(self, status, body, headers=(), body_delay=0.0):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        try:
            if body_delay > 0 and body:
                half = max(1, len(body) // 2)
                self.wfile.write(body[:half])
                self.wfile.flush()
                time.sleep(body_delay)
                self.wfile.write(body[half:])
            else:
                self.wfile.write(body)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    def _read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def do_POST(self):
        body = self._read_body()
        if self.path == "/__rules":
            with self.state.lock:
                self.state.rules = json.loads(body or b"[]")
            return self._send(200, b"ok")
        if self.path == "/__reset":
            with self.state.lock:
                self.state.rules = []
                self.state.requests = []
            return self._send(200, b"ok")
        return self._send(404, b"not found")

    def do_GET(self):
        if self.path == "/__requests":
            with self.state.lock:
                data = json.dumps(self.state.requests).encode()
            return self._send(200, data, [("Content-Type", "application/json")])
        with self.state.lock:
            self.state.requests.append(
                {"method": "GET", "path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                 "time": time.monotonic()})
        rule = self.state.rule_for(self.path)
        if rule.get("drop"):
            self.close_connection = True
            return
        if rule.get("head_delay"):
            time.sleep(float(rule["head_delay"]))
        body_delay = float(rule.get("body_delay", 0))
        if rule.get("redirect"):
            return self._send(302, b"", [("Location", rule["redirect"])])
        if "status" in rule and rule["status"] != 200:
            return self._send(int(rule["status"]), b"scripted failure\n", body_delay=body_delay)
        if "/packages/" in self.path:
            return self._download(rule, body_delay)
        m = re.search(r"/simple/([^/]+)/$", self.path)
        if m:
            page = rule.get("page", default_page(m.group(1))).encode()
            return self._send(200, page, [("Content-Type", "text/html; charset=utf-8")], body_delay)
        return self._send(404, b"not found\n")

    def _download(self, rule, body_delay):
        if "range_status" in rule:
            return self._send(int(rule["range_status"]), b"", body_delay=body_delay)
        rng = self.headers.get("Range")
        m = re.fullmatch(r"bytes=(\d+)-(\d+)", rng or "")
        if m:
            start, end = int(m.group(1)), min(int(m.group(2)), len(FILE_BYTES) - 1)
            part = FILE_BYTES[start:end + 1]
            return self._send(206, part, [("Content-Range", f"bytes {start}-{end}/{len(FILE_BYTES)}")], body_delay)
        return self._send(200, FILE_BYTES, body_delay=body_delay)


def make_tls_files(directory):
    """A test CA and a server certificate for 127.0.0.1 signed by it; returns (ca, cert, key)."""
    ca_key, ca = os.path.join(directory, "ca.key"), os.path.join(directory, "ca.pem")
    key, csr, cert = (os.path.join(directory, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(directory, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run = lambda *a: subprocess.run(["openssl", *a], check=True, capture_output=True)
    run("req", "-x509", *ec, "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=quorvane test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
        "-days", "2", "-extfile", ext)
    return ca, cert, key


class QuietServer(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that give up (time limits, refused certificates) are part of the tests


class FakePackageIndex:
    """In-thread form: ``with FakePackageIndex() as idx: idx.url("/a/simple")``."""

    def __init__(self, port=0, tls_dir=None):
        self.state = State()
        handler = type("BoundHandler", (Handler,), {"state": self.state})
        self.server = QuietServer(("127.0.0.1", port), handler)
        self.ca_file = None
        scheme = "http"
        if tls_dir:
            self.ca_file, cert, key = make_tls_files(tls_dir)
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(cert, key)
            self.server.socket = ctx.wrap_socket(self.server.socket, server_side=True)
            scheme = "https"
        self.port = self.server.server_address[1]
        self.base_url = f"{scheme}://127.0.0.1:{self.port}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def url(self, path=""):
        return self.base_url + path

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--tls", metavar="DIR")
    ap.add_argument("--exit-on-stdin-eof", action="store_true")
    args = ap.parse_args()
    idx = FakePackageIndex(args.port, args.tls)
    idx.thread.start()
    print(f"{idx.port} {idx.ca_file}" if idx.ca_file else idx.port, flush=True)
    if args.exit_on_stdin_eof:
        sys.stdin.read()
    else:
        idx.thread.join()
    idx.server.shutdown()


if __name__ == "__main__":
    main()
