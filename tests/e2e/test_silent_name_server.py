"""Outgoing HTTP requests whose host name never resolves: every time limit and every cancel must hold
while the name lookup is still pending.

The test process moves into network and mount namespaces of its own (netns.py). The namespace's
resolv.conf names a UDP "name server" on 127.0.0.1:53 that reads queries and never answers, with the
resolver's longest wait per query (30 s, one attempt), so a request that waits for the lookup instead
of its own limit takes about 30 s. Each case bounds the answer time generously below that."""

import http.server
import json
import os
import socket
import tempfile
import threading
import time
import unittest

import netns
import qv

HERE = os.path.dirname(os.path.abspath(__file__))
STUB_UV = os.path.join(HERE, "..", "fixtures", "stub_uv")

# The resolver's wait for an unanswered query: the fault shows as answers after about this long.
RESOLVER_WAIT = 30
SILENT = "http://never.resolves.test"


class SilentNameServer(threading.Thread):
    """Reads DNS queries on 127.0.0.1:53 and never answers them; counts what it read."""

    def __init__(self):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 53))
        self.cond = threading.Condition()
        self.count = 0

    def run(self):
        while True:
            try:
                self.sock.recvfrom(4096)
            except OSError:
                return
            with self.cond:
                self.count += 1
                self.cond.notify_all()

    def queries(self):
        with self.cond:
            return self.count

    def wait_for_query(self, after, timeout=30):
        with self.cond:
            if not self.cond.wait_for(lambda: self.count > after, timeout):
                raise TimeoutError("no name lookup reached the name server")


def setUpModule():
    global DNS
    netns.enter(resolver_timeout=RESOLVER_WAIT)
    DNS = SilentNameServer()
    DNS.start()


NO_PROXY_ENV = {"http_proxy": None, "HTTP_PROXY": None, "https_proxy": None, "HTTPS_PROXY": None,
                "all_proxy": None, "ALL_PROXY": None, "no_proxy": None, "NO_PROXY": None}


def answer_bound(limit):
    """The latest acceptable answer time for a request limited to `limit` seconds: two thirds of the way
    from the limit to RESOLVER_WAIT, so that a loaded machine has ten seconds or more of slack while an
    answer that waited for the resolver (never sooner than RESOLVER_WAIT) still fails."""
    return limit + (RESOLVER_WAIT - limit) * 2 / 3


class SilentNameServerCase(unittest.TestCase):
    def start(self, extra_env=None):
        env = dict(NO_PROXY_ENV)
        env.update(extra_env or {})
        self.q = self.enterContext(qv.Quorvane(extra_env=env))

    def timed_request(self, method, params, limit):
        """Sends one request, waits for its answer and checks it came within answer_bound(limit) seconds."""
        start = time.monotonic()
        res = self.q.request(method, params, timeout=RESOLVER_WAIT * 4)
        elapsed = time.monotonic() - start
        self.assertLess(elapsed, answer_bound(limit), "answered after %.1fs: %r" % (elapsed, res))
        return res


class Redirector(http.server.ThreadingHTTPServer):
    """Answers every GET on loopback with a redirect to the same path on the unresolvable host."""
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), RedirectHandler)

    @property
    def base_url(self):
        return "http://127.0.0.1:%d" % self.server_address[1]


class RedirectHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.send_response(302)
        self.send_header("Location", SILENT + self.path)
        self.send_header("Content-Length", "0")
        self.end_headers()


class WebSearch(SilentNameServerCase):
    def test_time_limit_holds_during_the_lookup(self):
        redirector = Redirector()
        threading.Thread(target=redirector.serve_forever, daemon=True).start()
        self.addCleanup(redirector.server_close)
        self.addCleanup(redirector.shutdown)
        # Each lookup the transfer makes: the search host, a proxy's host, a redirect's target host.
        cases = [
            ("search host", {"QUORVANE_WEB_SEARCH_HTML_URL": SILENT + "/html/",
                             "QUORVANE_WEB_SEARCH_INSTANT_URL": SILENT + "/"}),
            ("proxy host", {"QUORVANE_WEB_SEARCH_HTML_URL": "http://127.0.0.1:9/html/",
                            "QUORVANE_WEB_SEARCH_INSTANT_URL": "http://127.0.0.1:9/",
                            "http_proxy": "http://proxy.never.resolves.test:3128"}),
            ("redirect target", {"QUORVANE_WEB_SEARCH_HTML_URL": redirector.base_url + "/html/",
                                 "QUORVANE_WEB_SEARCH_INSTANT_URL": redirector.base_url + "/"}),
        ]
        for name, env in cases:
            with self.subTest(lookup=name):
                self.start(env)
                res = self.timed_request("tool.execute",
                                         {"name": "web_search", "params": {"query": "x", "timeout_ms": 1000}}, limit=1.0)
                self.assertEqual(res["result"], {"content": [{"type": "text",
                                                              "text": "WS_TIMEOUT: Search timed out after 1000ms"}],
                                                 "is_error": True})
                self.q.close()

    def test_cancel_holds_during_the_lookup(self):
        self.start({"QUORVANE_WEB_SEARCH_HTML_URL": SILENT + "/html/",
                    "QUORVANE_WEB_SEARCH_INSTANT_URL": SILENT + "/"})
        before = DNS.queries()
        rid = self.q.send("tool.execute", {"name": "web_search", "params": {"query": "x", "timeout_ms": 60000}})
        DNS.wait_for_query(before)  # the lookup is pending now
        start = time.monotonic()
        self.assertEqual(self.q.request("request.cancel", {"target_id": rid})["result"], "cancelled")
        res = self.q.wait_response(rid, timeout=RESOLVER_WAIT * 4)
        elapsed = time.monotonic() - start
        self.assertLess(elapsed, answer_bound(0), "the cancel took %.1fs: %r" % (elapsed, res))
        self.assertTrue(res["result"]["is_error"], res)
        # The process stays usable: the next request is answered at once, not when the lookup gives up.
        self.assertEqual(self.q.request("ping", timeout=answer_bound(0))["result"], "pong")


class Weixin(SilentNameServerCase):
    def setUp(self):
        self.start()

    def test_poll_time_out_holds_during_the_lookup(self):
        state = {"consecutive_failures": 0, "cursor": "", "status": "connected", "timeout_ms": 1500}
        res = self.timed_request("weixin.poll-live-once", {"config": {"baseUrl": SILENT}, "state": state}, limit=1.5)
        events = res["result"]["events"]
        self.assertEqual(res["result"]["state"]["status"], "reconnecting")
        self.assertEqual(len(events), 1, events)
        self.assertTrue(events[0]["action"].startswith("retry:iLink POST ilink/bot/getupdates failed: "), events)

    def test_send_time_out_holds_during_the_lookup(self):
        # A send has a fixed 15 s limit: it must end there, not when the resolver gives up after 30 s.
        res = self.timed_request("weixin.send-text-live", {"config": {"baseUrl": SILENT}, "to": "u", "text": "x"},
                                 limit=15.0)
        self.assertEqual(res["error"]["code"], -2, res)
        self.assertTrue(res["error"]["message"].startswith("iLink POST ilink/bot/sendmessage failed: "), res)


class PackageIndexProbe(SilentNameServerCase):
    def setUp(self):
        self.tools = self.enterContext(tempfile.TemporaryDirectory())
        os.symlink(os.path.abspath(STUB_UV), os.path.join(self.tools, "uv"))
        self.uv_log = os.path.join(self.tools, "uv.jsonl")
        env = {"PATH": self.tools + ":/usr/bin:/bin", "SHELL": "/bin/sh", "STUB_UV_LOG": self.uv_log,
               "UV_CACHE_DIR": os.path.join(self.tools, "cache")}
        for name in ("TUNA", "USTC", "ALIYUN", "PYPI"):
            env["QUORVANE_PACKAGE_INDEX_" + name] = "http://%s.never.resolves.test/simple" % name.lower()
        self.start(env)
        self.ws = os.path.join(self.q.home, "ws")
        os.makedirs(self.ws)

    def test_probe_round_holds_its_connect_limits(self):
        self.assertEqual(self.q.request("permission.set_yolo_mode", {"session_id": "s", "enabled": True})["result"],
                         {"enabled": True})
        # The indexes are probed at the same time, three project pages each one after another; every page
        # request gives up at its 1.5 s connect limit while the name is still unresolved.
        res = self.timed_request("tool.execute", {"name": "run_process", "session_id": "s", "cwd": self.ws,
                                                  "params": {"mode": "direct", "program": "uv",
                                                             "args": ["pip", "install", "requests"]}},
                                 limit=3 * 1.5)
        self.assertIn("result", res, res)
        # The round ran to its end and was recorded, every index with a network failure.
        with open(os.path.join(self.q.home, ".quorvane", "pypi-index-health.json")) as f:
            health = json.load(f)
        self.assertIsNotNone(health["probed_at"], health)
        self.assertEqual([s["last_probe_status"] for s in health["sources"]], ["network-error"] * 4, health)


if __name__ == "__main__":
    unittest.main()
