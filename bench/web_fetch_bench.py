#!/usr/bin/env python3
"""Helpers of bench/web_fetch_bench.sh.

    web_fetch_bench.py gen PATH            writes a 2 MiB HTML page (deterministic)
    web_fetch_bench.py python-re PATH OUT  times the python `re` version of web_fetch's HTML-to-text
                                           pipeline on PATH (best of 5, seconds on stdout) and writes
                                           its text to OUT
    web_fetch_bench.py rss BIN PATH        (run as root; enters its own network namespace) serves PATH
                                           as a 2 MiB text/html page on 198.18.0.1 and reports the
                                           peak RSS (VmHWM) of `BIN stdio` before and after fetching it
"""

import http.server
import json
import os
import re
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

LIMIT = 2 * 1024 * 1024


def gen(path):
    parts = ["<html><head><title>Bench page</title><style>p { color: red } .x > a { margin: 0 }</style>"
             "<script>var s = '<div>' + \"</p>\"; function f(a) { return a < 2 && a > 0; }</script></head><body>\n"]
    tail = "</body></html>"
    size = len(parts[0].encode())
    i = 0
    while True:
        block = ("<section><h2 id=\"h%d\">Heading %d</h2>\n<div class=\"row\"><p>Some <b>bold</b> and <i>italic</i> text &amp; a "
                 "<a href=\"/page/%d?a=1&amp;b=2\">link</a>&nbsp;with caf\u00e9 &#233;&#x41; &lt;tag&gt; &quot;q&quot;.<br/>"
                 "Second   line\twith\u00a0spaces.</p><!-- comment %d --><ul><li>one</li><li>two</li></ul>"
                 "<table><tr><td>a</td><td>b</td></tr></table></div>\n<script>track(%d);</script></section>\n"
                 % (i, i, i, i, i))
        n = len(block.encode())
        if size + n + len(tail) > LIMIT:
            break
        parts.append(block)
        size += n
        i += 1
    # Exactly the default download limit.
    page = "".join(parts).encode() + b" " * (LIMIT - size - len(tail)) + tail.encode()
    with open(path, "wb") as f:
        f.write(page)


def html_to_text(text):
    for tag in ("script", "style", "noscript"):
        text = re.sub(r"(?is)<%s[^>]*>.*?</%s>" % (tag, tag), " ", text)
    text = re.sub(r"(?s)<!--.*?-->", "", text)
    text = re.sub(r"(?i)<\s*br\s*/?>", "\n", text)
    text = re.sub(r"(?i)</\s*(p|div|li|tr|h[1-6]|section|article)\s*>", "\n", text)
    text = re.sub(r"<[^>]+>", " ", text)
    for a, b in (("&nbsp;", " "), ("&amp;", "&"), ("&lt;", "<"), ("&gt;", ">"), ("&quot;", '"'), ("&#39;", "'"),
                 ("&apos;", "'")):
        text = text.replace(a, b)

    def ref(base):
        def f(m):
            try:
                v = int(m.group(1), base)
            except ValueError:
                return ""
            if v > 0x10FFFF or 0xD800 <= v <= 0xDFFF or v > 0xFFFFFFFF:
                return ""
            return chr(v)
        return f
    text = re.sub(r"&#(\d+);", ref(10), text)
    text = re.sub(r"&#x([0-9a-fA-F]+);", ref(16), text)
    lines, prev = [], True
    for line in text.split("\n"):
        n = " ".join(line.split())
        if n:
            lines.append(n)
            prev = True
        elif prev:
            lines.append("")
            prev = False
    return "\n".join(lines).strip()


def python_re(path, out):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    best = None
    for _ in range(5):
        t = time.perf_counter()
        result = html_to_text(text)
        d = time.perf_counter() - t
        best = d if best is None else min(best, d)
    with open(out, "w", encoding="utf-8") as f:
        f.write(result)
    print("%.6f" % best)


def rss(binary, path):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
    import netns
    netns.enter(addresses=["198.18.0.1/32"])
    with open(path, "rb") as f:
        big = f.read()

    class H(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_GET(self):
            body = big if self.path == "/big" else b"<p>small</p>"
            self.send_response_only(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True

    srv = S(("198.18.0.1", 80), H)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    home = tempfile.mkdtemp(prefix="qv-bench-")
    env = dict(os.environ, HOME=home, QUORVANE_LOCK_FILE=os.path.join(home, "lock"))
    for k in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
        env.pop(k, None)
    proc = subprocess.Popen([binary, "stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, cwd=home)

    def call(i, path):
        req = {"id": str(i), "method": "tool.execute",
               "params": {"name": "web_fetch", "params": {"url": "http://198.18.0.1" + path}}}
        proc.stdin.write((json.dumps(req) + "\n").encode())
        proc.stdin.flush()
        line = json.loads(proc.stdout.readline())
        assert not line["result"]["is_error"], line
        return line["result"]["content"][0]["text"]

    def status(key):
        with open("/proc/%d/status" % proc.pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) * 1024

    call(1, "/small")  # libcurl loaded, pools warm
    before = status("VmHWM")
    text = call(2, "/big")
    after = status("VmHWM")
    proc.stdin.close()
    proc.wait()
    assert "Downloaded: 2.0MB" in text, text[:200]
    print("peak RSS after a small fetch: %.1f MiB" % (before / 1048576))
    print("peak RSS after the 2 MiB fetch: %.1f MiB" % (after / 1048576))
    print("growth of the peak: %.1f MiB = %.2f x the 2 MiB download limit" % ((after - before) / 1048576,
                                                                             (after - before) / LIMIT))


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "gen":
        gen(sys.argv[2])
    elif cmd == "python-re":
        python_re(sys.argv[2], sys.argv[3])
    elif cmd == "rss":
        rss(sys.argv[2], sys.argv[3])
    else:
        sys.exit("unknown command " + cmd)
