"""Black-box tests of the `web_fetch` tool through `quorvane stdio` and `tool.execute`.

web_fetch refuses loopback and private hosts, so its fake server listens on a public-looking test
address (198.18.0.1). The whole test process first moves into network and mount namespaces of its
own (netns.py): there `lo` carries 198.18.0.1 and a few private addresses, names come from a private
hosts file and a fake DNS server on 127.0.0.1:53, and nothing can leave the machine. One server on
port 80 of every address records which local address each request reached; a request on any
address but 198.18.0.1 is a hole in the guard, and every test checks that there was none.
"""

import http.server
import json
import os
import re
import socket
import socketserver
import struct
import threading
import time
import unittest
import urllib.parse

import netns
import qv

PUBLIC = "198.18.0.1"
NS = None
WEB = None
DNS = None


class Recorder:
    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []  # (local address, path with query, headers)

    def add(self, local, path, headers):
        with self.lock:
            self.requests.append((local, path, headers))

    def snapshot(self):
        with self.lock:
            return list(self.requests)


def local_ip(sock):
    addr = sock.getsockname()[0]
    return addr[7:] if addr.startswith("::ffff:") else addr


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_raw(self, status, headers=(), body=b"", content_length=True):
        self.send_response_only(status)
        for k, v in headers:
            self.send_header(k, v)
        if content_length:
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        self.close_connection = True

    def stall(self):
        # Holds the connection until the client hangs up (or a generous minute passes).
        self.connection.settimeout(60)
        try:
            while self.connection.recv(1024):
                pass
        except OSError:
            pass
        self.close_connection = True

    def do_GET(self):
        self.server.recorder.add(local_ip(self.connection), self.path, {k.lower(): v for k, v in self.headers.items()})
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query))
        path = url.path
        if path == "/page":
            body = b"<html><head><title>T</title><script>var x = '<p>';</script></head>" \
                   b"<body><h1>Hello</h1><p>caf\xc3\xa9 &amp; more</p><!-- c -->\n\n<p>x\xff</p></body></html>"
            return self.send_raw(200, [("Content-Type", q.get("ct", "text/html; charset=utf-8"))], body)
        if path.startswith("/redir/"):
            n = int(path.rsplit("/", 1)[1])
            if n == 0:
                return self.send_raw(200, [("Content-Type", "text/plain")], b"arrived")
            return self.send_raw(302, [("Location", "/redir/%d" % (n - 1))])
        if path == "/rel/a/b":
            return self.send_raw(301, [("Location", "../c?x=1")])
        if path == "/rel/c":
            return self.send_raw(200, [("Content-Type", "text/plain")], b"relative ok")
        if path == "/to":
            return self.send_raw(int(q.get("s", "302")), [("Location", q["u"])])
        if path == "/noloc":
            return self.send_raw(int(q.get("s", "302")))
        if path == "/badloc":
            self.wfile.write(b"HTTP/1.1 302 Found\r\nLocation: /r\xe9sum\xe9\r\nContent-Length: 0\r\n"
                             b"Connection: close\r\n\r\n")
            self.close_connection = True
            return
        if path == "/len":
            n = int(q.get("n", "0"))
            declared = int(q.get("declare", n))
            self.send_response_only(int(q.get("s", "200")))
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(declared))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"a" * n)
            self.wfile.flush()
            if q.get("stall"):
                return self.stall()
            self.close_connection = True
            return
        if path == "/chunked":
            n = int(q["n"])
            self.send_response_only(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Connection", "close")
            self.end_headers()
            sent = 0
            try:
                while sent < n:
                    piece = min(1000, n - sent)
                    self.wfile.write(b"%x\r\n%s\r\n" % (piece, b"b" * piece))
                    self.wfile.flush()
                    sent += piece
                self.wfile.write(b"0\r\n\r\n")
                self.wfile.flush()
            except OSError:
                pass
            self.close_connection = True
            return
        if path == "/slowbody":
            self.send_response_only(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"partial")
            self.wfile.flush()
            return self.stall()
        if path == "/slowhead":
            return self.stall()
        if path == "/type":
            headers = [("Content-Type", q["ct"])] if "ct" in q else []
            return self.send_raw(200, headers, q.get("body", "<p>typed</p>").encode())
        if path == "/status":
            return self.send_raw(int(q["s"]), [("Content-Type", "text/plain")], b"not here")
        return self.send_raw(404, [("Content-Type", "text/plain")], b"no route")


class WebServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, ipv6):
        self.address_family = socket.AF_INET6 if ipv6 else socket.AF_INET
        self.recorder = Recorder()
        super().__init__(("::" if ipv6 else "0.0.0.0", 80), Handler, bind_and_activate=False)
        if ipv6:
            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        self.server_bind()
        self.server_activate()


class FakeDns(threading.Thread):
    """A UDP name server on 127.0.0.1:53. Names starting with "rebind" answer 198.18.0.1 to their
    first A query and 127.0.0.1 to every later one (DNS rebinding); names starting with "slowdns" get
    no answer (the resolver waits its 10 seconds); other names are NXDOMAIN."""

    def __init__(self):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 53))
        self.lock = threading.Lock()
        self.a_queries = {}

    def queries(self, name):
        with self.lock:
            return self.a_queries.get(name, 0)

    def run(self):
        while True:
            try:
                data, peer = self.sock.recvfrom(4096)
            except OSError:
                return
            try:
                answer = self.answer(data)
                if answer is not None:
                    self.sock.sendto(answer, peer)
            except Exception:  # a malformed query gets no answer
                pass

    def answer(self, data):
        qid, _flags, qd = struct.unpack(">HHH", data[:6])
        pos, labels = 12, []
        while data[pos]:
            n = data[pos]
            labels.append(data[pos + 1:pos + 1 + n].decode().lower())
            pos += 1 + n
        pos += 1
        qtype, _qclass = struct.unpack(">HH", data[pos:pos + 4])
        question = data[12:pos + 4]
        name = ".".join(labels)
        if name.startswith("slowdns"):
            return None
        answers = []
        rcode = 0
        if name.startswith("rebind"):
            if qtype == 1:
                with self.lock:
                    count = self.a_queries[name] = self.a_queries.get(name, 0) + 1
                answers.append(socket.inet_aton(PUBLIC if count == 1 else "127.0.0.1"))
        else:
            rcode = 3
        header = struct.pack(">HHHHHH", qid, 0x8180 | rcode, 1, len(answers), 0, 0)
        body = b"".join(b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 0, 4) + a for a in answers)
        return header + question + body


# IPv6 addresses that carry a private IPv4 address, by the name the private hosts file gives each. They
# are also put on the namespace's `lo`, so a request the guard lets through really reaches the server.
V4_CARRIERS = {
    "nat64-local.test": "64:ff9b:1::7f00:1",  # local-use NAT64 of 127.0.0.1
    "translated.test": "::ffff:0:7f00:1",  # IPv4-translated 127.0.0.1
    "teredo-client.test": "2001:0:c612:1::80ff:fffe",  # Teredo, server 198.18.0.1, client 127.0.0.1
    "teredo-server.test": "2001:0:a00:1::39ed:fffe",  # Teredo, server 10.0.0.1, client 198.18.0.1
}


def setUpModule():
    global NS, WEB, DNS
    NS = netns.enter(
        addresses=[PUBLIC + "/32", "10.0.0.1/32", "192.168.0.1/32", "172.16.0.1/32", "169.254.0.1/32",
                   "100.64.0.1/32", "fd00::1/128"] + [a + "/128" for a in V4_CARRIERS.values()],
        hosts=dict({"public.test": [PUBLIC], "mixed.test": [PUBLIC, "127.0.0.1"], "private.test": ["10.0.0.1"],
                    "v6private.test": ["fd00::1"]}, **{name: [a] for name, a in V4_CARRIERS.items()}),
        resolver_timeout=10)
    WEB = WebServer(NS.ipv6)
    threading.Thread(target=WEB.serve_forever, daemon=True).start()
    DNS = FakeDns()
    DNS.start()


def tearDownModule():
    if WEB is not None:
        WEB.shutdown()
        WEB.server_close()


class WebFetchCase(unittest.TestCase):
    def setUp(self):
        self.q = self.enterContext(qv.Quorvane(extra_env={
            "http_proxy": None, "HTTP_PROXY": None, "https_proxy": None, "HTTPS_PROXY": None,
            "all_proxy": None, "ALL_PROXY": None}))
        self.seen_before = len(WEB.recorder.snapshot())

    def tearDown(self):
        leaks = [r for r in WEB.recorder.snapshot() if r[0] != PUBLIC]
        self.assertEqual(leaks, [], "a request reached an address other than the public test address")

    def new_requests(self):
        return WEB.recorder.snapshot()[self.seen_before:]

    def fetch(self, url, **params):
        params["url"] = url
        res = self.q.request("tool.execute", {"name": "web_fetch", "params": params}, timeout=60)
        self.assertIn("result", res, res)
        content = res["result"]["content"]
        self.assertEqual(len(content), 1)
        return res["result"]["is_error"], content[0]["text"]

    def assert_error(self, url, text, **params):
        is_error, got = self.fetch(url, **params)
        self.assertTrue(is_error, got)
        if isinstance(text, re.Pattern):
            self.assertRegex(got, text)
        else:
            self.assertEqual(got, text)


class Guard(WebFetchCase):
    def test_refusals(self):
        cases = [
            ("http://127.1/", "WF_BLOCKED: Private/reserved IP is not allowed: 127.0.0.1"),
            ("http://0x7f.1/", "WF_BLOCKED: Private/reserved IP is not allowed: 127.0.0.1"),
            ("http://0177.0.0.01:80/", "WF_BLOCKED: Private/reserved IP is not allowed: 127.0.0.1"),
            ("http://LOCALHOST./", "WF_BLOCKED: Local/private hostname is not allowed: localhost"),
            ("http://app.Internal/", "WF_BLOCKED: Local/private hostname is not allowed: app.internal"),
            ("http://[::1]/", "WF_BLOCKED: Resolved IP is private/reserved: [::1] -> ::1"),
            ("http://[::ffff:127.0.0.1]/", "WF_BLOCKED: Resolved IP is private/reserved: [::ffff:7f00:1] -> ::ffff:127.0.0.1"),
            ("http://[::ffff:10.0.0.1]/", "WF_BLOCKED: Resolved IP is private/reserved: [::ffff:a00:1] -> ::ffff:10.0.0.1"),
            ("http://[::127.0.0.1]/", "WF_BLOCKED: Resolved IP is private/reserved: [::7f00:1] -> ::7f00:1"),
            ("http://[64:ff9b::7f00:1]/", "WF_BLOCKED: Resolved IP is private/reserved: [64:ff9b::7f00:1] -> 64:ff9b::7f00:1"),
            ("http://[2002:7f00:1::]/", "WF_BLOCKED: Resolved IP is private/reserved: [2002:7f00:1::] -> 2002:7f00:1::"),
            ("http://[fd00::1]/", "WF_BLOCKED: Resolved IP is private/reserved: [fd00::1] -> fd00::1"),
            ("http://[fe80::1]/", "WF_BLOCKED: Resolved IP is private/reserved: [fe80::1] -> fe80::1"),
            ("http://10.0.0.1/", "WF_BLOCKED: Private/reserved IP is not allowed: 10.0.0.1"),
            ("http://192.168.0.1/", "WF_BLOCKED: Private/reserved IP is not allowed: 192.168.0.1"),
            ("http://172.16.0.1/", "WF_BLOCKED: Private/reserved IP is not allowed: 172.16.0.1"),
            ("http://169.254.0.1/", "WF_BLOCKED: Private/reserved IP is not allowed: 169.254.0.1"),
            ("http://100.64.0.1/", "WF_BLOCKED: Private/reserved IP is not allowed: 100.64.0.1"),
            ("http://0.0.0.0/", "WF_BLOCKED: Private/reserved IP is not allowed: 0.0.0.0"),
            ("http://private.test/", "WF_BLOCKED: Resolved IP is private/reserved: private.test -> 10.0.0.1"),
            ("http://mixed.test/page", "WF_BLOCKED: Resolved IP is private/reserved: mixed.test -> 127.0.0.1"),
            ("http://Mixed.Test./page", "WF_BLOCKED: Resolved IP is private/reserved: mixed.test -> 127.0.0.1"),
            ("http://nowhere.test/", "WF_BLOCKED: DNS lookup failed for nowhere.test: Name or service not known"),
            # A redirect to a private host is refused at that hop.
            ("http://%s/to?u=http://127.0.0.1/page" % PUBLIC, "WF_BLOCKED: Private/reserved IP is not allowed: 127.0.0.1"),
            ("http://%s/to?u=http://mixed.test/page" % PUBLIC,
             "WF_BLOCKED: Resolved IP is private/reserved: mixed.test -> 127.0.0.1"),
            ("http://%s/to?u=http://[::1]:80/&s=307" % PUBLIC, "WF_BLOCKED: Resolved IP is private/reserved: [::1] -> ::1"),
            ("http://%s/to?u=//localhost/x" % PUBLIC, "WF_BLOCKED: Local/private hostname is not allowed: localhost"),
        ]
        if NS.ipv6:
            cases.append(("http://v6private.test/", "WF_BLOCKED: Resolved IP is private/reserved: v6private.test -> fd00::1"))
        for url, text in cases:
            with self.subTest(url=url):
                self.assert_error(url, text)
        # Only the first hops of the redirect cases reached the server.
        self.assertEqual(sorted(r[1] for r in self.new_requests()),
                         sorted(["/to?u=http://127.0.0.1/page", "/to?u=http://mixed.test/page",
                                 "/to?u=http://[::1]:80/&s=307", "/to?u=//localhost/x"]))

    def test_ipv6_forms_carrying_ipv4(self):
        # As literals and as the AAAA answers of a name; the leak check of tearDown shows that none of
        # them reached the server.
        cases = []
        for name, addr in V4_CARRIERS.items():
            cases.append(("http://[%s]/" % addr, "WF_BLOCKED: Resolved IP is private/reserved: [%s] -> %s" % (addr, addr)))
            if NS.ipv6:
                cases.append(("http://%s/" % name, "WF_BLOCKED: Resolved IP is private/reserved: %s -> %s" % (name, addr)))
        for url, text in cases:
            with self.subTest(url=url):
                self.assert_error(url, text)
        self.assertEqual(self.new_requests(), [])

    def test_rebinding_name_is_pinned(self):
        # The fake resolver answers the public address once, then 127.0.0.1: the request must go to the
        # address that was checked, without asking again.
        for name in ("rebind.test", "rebind-dot.test."):
            with self.subTest(name=name):
                is_error, text = self.fetch("http://%s/redir/0" % name)
                self.assertFalse(is_error, text)
                self.assertTrue(text.startswith("URL: http://%s/redir/0\nStatus: 200\n" % name), text)
                self.assertEqual(DNS.queries(name.rstrip(".")), 1)
        self.assertEqual([r[0] for r in self.new_requests()], [PUBLIC, PUBLIC])

    def test_names_and_requests(self):
        is_error, text = self.fetch("http://public.test/redir/0")
        self.assertFalse(is_error, text)
        self.assertEqual(text, "URL: http://public.test/redir/0\nStatus: 200\nContent-Type: text/plain\n"
                               "Downloaded: 7B\n\narrived")
        (local, path, headers), = self.new_requests()
        self.assertEqual(headers["user-agent"], "quorvane-tools/web-fetch")
        self.assertEqual(headers["accept"], "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8")
        self.assertEqual(headers["host"], "public.test")


class Fetching(WebFetchCase):
    def test_exact_result_text(self):
        is_error, text = self.fetch("HTTP://%s/page" % PUBLIC)
        self.assertFalse(is_error)
        body_len = len(b"<html><head><title>T</title><script>var x = '<p>';</script></head>"
                       b"<body><h1>Hello</h1><p>caf\xc3\xa9 &amp; more</p><!-- c -->\n\n<p>x\xff</p></body></html>")
        self.assertEqual(text, "URL: http://198.18.0.1/page\nStatus: 200\nContent-Type: text/html\n"
                               "Downloaded: %dB\n\nT Hello\ncafé & more\n\nx\ufffd" % body_len)

    def test_content_types(self):
        cases = [
            ({"ct": "Text/HTML; charset=windows-1252", "body": "<p>a</p><p>b</p>"}, False, "text/html", "a\nb"),
            ({"ct": "application/xhtml+xml", "body": "<p>a</p>"}, False, "application/xhtml+xml", "a"),
            ({"ct": "text/xml", "body": "<p>a</p>"}, False, "text/xml", "<p>a</p>"),
            ({"ct": "application/json", "body": '{"a": 1}'}, False, "application/json", '{"a": 1}'),
            ({"ct": "text/plain", "body": " \n "}, False, "text/plain", "(empty content)"),
            ({"ct": "image/png"}, True, None, "WF_UNSUPPORTED_TYPE: Unsupported content-type: image/png"),
            ({}, True, None, "WF_UNSUPPORTED_TYPE: Unsupported content-type: application/octet-stream"),
        ]
        for query, error, ctype, want in cases:
            with self.subTest(query=query):
                is_error, text = self.fetch("http://%s/type?%s" % (PUBLIC, urllib.parse.urlencode(query)))
                self.assertEqual(is_error, error, text)
                if error:
                    self.assertEqual(text, want)
                else:
                    self.assertIn("\nContent-Type: %s\n" % ctype, text)
                    self.assertTrue(text.endswith("\n\n" + want), text)
        is_error, text = self.fetch("http://%s/len?n=0" % PUBLIC)
        self.assertTrue(text.endswith("Downloaded: 0B\n\n(empty content)"), text)

    def test_statuses_and_redirects(self):
        cases = [
            ("/status?s=404", "WF_HTTP_ERROR: HTTP 404 for http://198.18.0.1/status?s=404"),
            ("/status?s=500", "WF_HTTP_ERROR: HTTP 500 for http://198.18.0.1/status?s=500"),
            ("/noloc?s=304", "WF_REDIRECT: Redirect (304) without Location header"),
            ("/noloc?s=399", "WF_REDIRECT: Redirect (399) without Location header"),
            ("/badloc", "WF_REDIRECT: Redirect (302) without Location header"),
            ("/to?u=http://[::1", "WF_REDIRECT: Invalid redirect URL: http://[::1"),
            ("/redir/6", "WF_TOO_MANY_REDIRECTS: Too many redirects (>5)"),
            ("/to?u=ftp://%s/x" % PUBLIC, re.compile(r"^WF_NETWORK_ERROR: Request failed: .+")),
            ("/to?u=http://%s:81/" % PUBLIC, re.compile(r"^WF_NETWORK_ERROR: Request failed: .+")),
        ]
        for path, text in cases:
            with self.subTest(path=path):
                self.assert_error("http://%s%s" % (PUBLIC, path), text)
        # Six requests for six redirects: the sixth 3xx answer is the failure.
        self.assertEqual(sum(1 for r in self.new_requests() if r[1].startswith("/redir/")), 6)

        for path, final, body in (("/redir/5", "/redir/0", "arrived"), ("/rel/a/b", "/rel/c?x=1", "relative ok"),
                                  ("/to?u=/redir/0&s=303", "/redir/0", "arrived")):
            with self.subTest(path=path):
                is_error, text = self.fetch("http://%s%s" % (PUBLIC, path))
                self.assertFalse(is_error, text)
                self.assertTrue(text.startswith("URL: http://198.18.0.1%s\nStatus: 200\n" % final), text)
                self.assertTrue(text.endswith("\n\n" + body), text)

    def test_size_limits(self):
        base = "http://%s" % PUBLIC
        is_error, text = self.fetch(base + "/len?n=2048", max_download_bytes=2048)
        self.assertFalse(is_error, text)
        self.assertIn("\nDownloaded: 2KB\n", text)
        self.assert_error(base + "/len?n=2049", "WF_CONTENT_TOO_LARGE: Response too large by Content-Length: 2KB > 2KB",
                          max_download_bytes=2048)
        # The declared length is tested before the status.
        self.assert_error(base + "/len?n=3000&s=404", "WF_CONTENT_TOO_LARGE: Response too large by Content-Length: 2KB > 2KB",
                          max_download_bytes=2048)
        # Refused before any body byte is read: the server never sends the body it announced.
        self.assert_error(base + "/len?n=0&declare=104857600&stall=1",
                          "WF_CONTENT_TOO_LARGE: Response too large by Content-Length: 100.0MB > 2.0MB")
        # Below the minimum the limit is 1024 bytes.
        self.assert_error(base + "/len?n=1025", "WF_CONTENT_TOO_LARGE: Response too large by Content-Length: 1KB > 1KB",
                          max_download_bytes=5)
        # Limits above the cap are lowered to it.
        self.assert_error(base + "/len?n=0&declare=%d&stall=1" % (64 << 20),
                          "WF_CONTENT_TOO_LARGE: Response too large by Content-Length: 64.0MB > 32.0MB",
                          max_download_bytes=1 << 40)
        # Chunked bodies are measured while they stream.
        is_error, text = self.fetch(base + "/chunked?n=2048", max_download_bytes=2048)
        self.assertFalse(is_error, text)
        self.assertIn("\nDownloaded: 2KB\n", text)
        self.assert_error(base + "/chunked?n=5000", re.compile(r"^WF_CONTENT_TOO_LARGE: Downloaded content exceeds limit: "
                                                              r"(2|3|4)KB > 2KB$"), max_download_bytes=2048)
        # Output limit: the page text is cut, the header lines come on top.
        is_error, text = self.fetch(base + "/len?n=3000", max_output_bytes=1024)
        self.assertTrue(text.endswith("\n\n" + "a" * 1024 + "\n\n[Truncated: showing 1KB of 2KB]"), text[-80:])
        is_error, text = self.fetch(base + "/len?n=1024", max_output_bytes=0)
        self.assertTrue(text.endswith("\n\n" + "a" * 1024), text[-80:])

    def test_timeouts(self):
        base = "http://%s" % PUBLIC
        for path in ("/slowhead", "/slowbody"):
            with self.subTest(path=path):
                self.assert_error(base + path, "WF_TIMEOUT: Request timed out after 1500ms", timeout_ms=1500)
        # A redirect chain shares one timer with its last, stalled hop.
        self.assert_error(base + "/to?u=/slowhead", "WF_TIMEOUT: Request timed out after 1000ms", timeout_ms=1000)
        self.assert_error(base + "/page", "WF_TIMEOUT: Request timed out after 0ms", timeout_ms=0)
        # The timer covers the name lookup too.
        self.assert_error("http://slowdns.test/", "WF_TIMEOUT: Request timed out after 500ms", timeout_ms=500)
        self.assert_error("http://10.0.0.1/", "WF_BLOCKED: Private/reserved IP is not allowed: 10.0.0.1", timeout_ms=0)
        # Parameters that are no non-negative integer take the default.
        for bad in (2.5, -1, "5000", None):
            is_error, text = self.fetch(base + "/redir/0", timeout_ms=bad)
            self.assertFalse(is_error, text)


if __name__ == "__main__":
    unittest.main()
