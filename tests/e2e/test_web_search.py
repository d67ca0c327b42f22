"""Black-box tests of the `web_search` tool through `quorvane stdio` against a loopback fake of the
search service (its two endpoints come from QUORVANE_WEB_SEARCH_HTML_URL and
QUORVANE_WEB_SEARCH_INSTANT_URL)."""

import http.server
import json
import socketserver
import threading
import unittest
import urllib.parse

import qv
from fake_model_server import FakeModelServer

RESULTS_PAGE = """<html><body>
<div class="result"><h2><a rel="nofollow" class="result__a" href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fwww.rust-lang.org%2F&amp;rut=x">
<b>Rust</b> Programming Language</a></h2>
<a class="result__snippet" href="x">A language empowering <b>everyone</b> &amp; more.</a></div>
<div class="result"><a class="result__a" href="https://doc.rust-lang.org/book/">The Book</a></div>
<div class="result"><a class="result__a" href="https://example.org/3">Third</a>
<div class="result__snippet">third snippet</div></div>
</body></html>"""

INSTANT = {"Heading": "Rust", "AbstractText": "Rust is a <b>language</b> for all.", "AbstractURL": "https://en.wikipedia.org/wiki/Rust",
           "Results": [{"Text": "Official site - rust-lang.org", "FirstURL": "https://www.rust-lang.org/"}],
           "RelatedTopics": [{"Text": "Cargo - the package manager", "FirstURL": "https://doc.rust-lang.org/cargo/"}]}


class FakeSearch(socketserver.ThreadingMixIn, http.server.HTTPServer):
    """Serves /html/ (and /moved/, a redirect to it) and / (instant answers) as `modes` says."""
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), SearchHandler)
        self.lock = threading.Lock()
        self.requests = []
        self.html = (200, "text/html; charset=utf-8", RESULTS_PAGE.encode())
        self.instant = (200, "application/json", json.dumps(INSTANT).encode())
        self.stall = set()  # endpoints ("html", "instant") that never answer

    def record(self, item):
        with self.lock:
            self.requests.append(item)

    def recorded(self):
        with self.lock:
            return list(self.requests)


class SearchHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        self.server.record({"path": url.path, "query": url.query, "ua": self.headers.get("User-Agent")})
        if url.path == "/moved/":
            return self.answer(302, None, b"", [("Location", "/html/?" + url.query)])
        which = "html" if url.path == "/html/" else "instant"
        if which in self.server.stall:
            self.connection.settimeout(60)
            try:
                while self.connection.recv(1024):
                    pass
            except OSError:
                pass
            self.close_connection = True
            return
        status, ctype, body = self.server.html if which == "html" else self.server.instant
        self.answer(status, ctype, body)

    def answer(self, status, ctype, body, headers=()):
        self.send_response_only(status)
        if ctype:
            self.send_header("Content-Type", ctype)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class WebSearch(unittest.TestCase):
    def setUp(self):
        self.srv = FakeSearch()
        threading.Thread(target=self.srv.serve_forever, daemon=True).start()
        self.addCleanup(self.srv.server_close)
        self.addCleanup(self.srv.shutdown)
        self.q = None
        self.html_path = "/html/"

    def search(self, **params):
        if self.q is None:
            base = "http://127.0.0.1:%d" % self.srv.server_address[1]
            self.q = self.enterContext(qv.Quorvane(extra_env={
                "QUORVANE_WEB_SEARCH_HTML_URL": base + self.html_path, "QUORVANE_WEB_SEARCH_INSTANT_URL": base + "/",
                "http_proxy": None, "HTTP_PROXY": None, "all_proxy": None, "ALL_PROXY": None}))
        res = self.q.request("tool.execute", {"name": "web_search", "params": params}, timeout=60)
        self.assertIn("result", res, res)
        content = res["result"]["content"]
        self.assertEqual(len(content), 1)
        return res["result"]["is_error"], content[0]["text"]

    def test_html_results(self):
        is_error, text = self.search(query="  rust lang  ")
        self.assertFalse(is_error)
        self.assertEqual(text, "Provider: duckduckgo\nSource: html\nQuery: rust lang\nResults: 3\n"
                               "\n1. Rust Programming Language\n   URL: https://www.rust-lang.org/\n"
                               "   Snippet: A language empowering everyone & more.\n"
                               "\n2. The Book\n   URL: https://doc.rust-lang.org/book/\n"
                               "\n3. Third\n   URL: https://example.org/3\n   Snippet: third snippet\n")
        reqs = self.srv.recorded()
        self.assertEqual([(r["path"], r["query"], r["ua"]) for r in reqs], [("/html/", "q=rust+lang", "quorvane-tools/web-search")])
        is_error, text = self.search(query="a b&c/é", max_results=1)
        self.assertIn("Results: 1\n", text)
        self.assertEqual(self.srv.recorded()[-1]["query"], "q=a+b%26c%2F%C3%A9")

    def test_max_results(self):
        page = "".join('<a class="result__a" href="https://e.example/%d">R%d</a>' % (i, i) for i in range(25))
        self.srv.html = (200, "text/html", page.encode())
        for value, count in ((0, 1), (3, 3), (50, 20), (3.0, 5), (-1, 5), ("7", 5), (None, 5)):
            with self.subTest(max_results=value):
                is_error, text = self.search(query="r", max_results=value)
                self.assertFalse(is_error)
                self.assertIn("\nResults: %d\n" % count, text)
                self.assertIn("\n%d. R%d\n" % (count, count - 1), text)

    def test_fallbacks(self):
        instant_text = ("\n1. Rust\n   URL: https://en.wikipedia.org/wiki/Rust\n   Snippet: Rust is a language for all.\n"
                        "\n2. Official site\n   URL: https://www.rust-lang.org/\n   Snippet: Official site - rust-lang.org\n"
                        "\n3. Cargo\n   URL: https://doc.rust-lang.org/cargo/\n   Snippet: Cargo - the package manager\n")
        cases = [
            ((403, "text/html", b"forbidden"), "DDG HTML backend failed: DDG HTML returned HTTP 403. Switched to Instant Answer backend."),
            ((200, "text/html", b"<div class='anomaly-modal'>"), "DDG HTML backend failed: DDG returned bot challenge page. "
                                                                  "Switched to Instant Answer backend."),
            ((200, "text/html", b"<html>nothing</html>"), "DDG HTML backend returned no results; switched to Instant Answer backend."),
        ]
        for html, note in cases:
            with self.subTest(note=note):
                self.srv.html = html
                is_error, text = self.search(query="rust")
                self.assertFalse(is_error)
                self.assertEqual(text, "Provider: duckduckgo\nSource: instant_answer\nQuery: rust\nResults: 3\n"
                                       "\nNotes:\n- " + note + "\n" + instant_text)
        instant = self.srv.recorded()[-1]
        self.assertEqual(instant["path"], "/")
        self.assertEqual(instant["query"], "q=rust&format=json&no_html=1&skip_disambig=1")

        # Nothing anywhere is a success with no results.
        self.srv.instant = (200, "application/json", b"{}")
        is_error, text = self.search(query="zzz")
        self.assertFalse(is_error)
        self.assertEqual(text, "Provider: duckduckgo\nSource: instant_answer\nQuery: zzz\nResults: 0\n\nNotes:\n"
                               "- DDG HTML backend returned no results; switched to Instant Answer backend.\n\nNo results found.\n")

    def test_failures(self):
        self.srv.html = (503, "text/html", b"")
        for instant, message in (((500, "application/json", b"{}"), "Search failed: DDG Instant Answer returned HTTP 500"),
                                 ((200, "application/json", b'{"Results": null}'),
                                  "Search failed: error decoding response body: invalid type: null, expected a sequence")):
            with self.subTest(message=message):
                self.srv.instant = instant
                is_error, text = self.search(query="x")
                self.assertTrue(is_error)
                self.assertEqual(text, "WS_SEARCH_FAILED: " + message)
        for params in ({}, {"query": None}, {"query": 5}, {"query": " \n "}):
            is_error, text = self.search(**params)
            self.assertEqual((is_error, text), (True, "WS_INVALID_PARAMS: Missing required parameter: query"))

    def test_timeout_covers_both_backends(self):
        self.srv.stall = {"html"}
        is_error, text = self.search(query="x", timeout_ms=0)
        self.assertEqual((is_error, text), (True, "WS_TIMEOUT: Search timed out after 1000ms"))
        # A failing first backend leaves the rest of the same time to the second one.
        self.srv.stall = {"instant"}
        self.srv.html = (500, "text/html", b"")
        is_error, text = self.search(query="x", timeout_ms=1500)
        self.assertEqual((is_error, text), (True, "WS_TIMEOUT: Search timed out after 1500ms"))

    def test_redirects_and_charsets(self):
        self.html_path = "/moved/"
        page = '<a class="result__a" href="https://e.example/">Caf\xe9 cr\xe8me</a>'.encode("cp1252")
        self.srv.html = (200, "text/html; charset=windows-1252", page)
        is_error, text = self.search(query="cafe")
        self.assertFalse(is_error)
        self.assertIn("\n1. Café crème\n   URL: https://e.example/\n", text)
        self.assertEqual([r["path"] for r in self.srv.recorded()], ["/moved/", "/html/"])

    def test_agent_runs_web_search_by_default(self):
        # Without a tool list of its own, an agent run declares both web tools and runs them.
        with FakeModelServer() as model:
            model.push({"tool_calls": [{"id": "toolu_1", "name": "web_search", "input": {"query": "rust"}}]},
                       {"text": "done"})
            self.search(query="warm-up")  # starts the process with the fake search service's addresses
            params = {"api_key": "k", "provider_type": "anthropic", "model": "m", "base_url": model.base_url,
                      "message": "find rust", "persist_session": False, "system_prompt": "sys"}
            self.q.send("agent.chat", params, id="a1")
            self.q.wait_until(lambda: any('"event":"done"' in l and '"a1"' in l for l in self.q.lines), 60, "done")
            first, second = model.wait_for_requests(2)
            names = [t["name"] for t in first["json"]["tools"]]
            self.assertIn("web_search", names)
            self.assertIn("web_fetch", names)
            result = second["json"]["messages"][-1]["content"][0]
            self.assertEqual(result["type"], "tool_result")
            text = json.dumps(result["content"])
            self.assertIn("Source: html", text)
            self.assertIn("https://www.rust-lang.org/", text)


if __name__ == "__main__":
    unittest.main()
