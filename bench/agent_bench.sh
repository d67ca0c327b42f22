#!/bin/bash
# A warm one-tool agent turn inside a running `quorvane stdio` (the model asks for `read` on a small
# file, then answers with text), against the zero-latency fake model server, measured next to the fake
# server's own time for the same two streamed calls made by the driver itself. The fake server runs as a
# separate process, and the driver reads the back end's stdout pipe directly, so neither shares a
# python interpreter with the other.
# It also times the first turn of a fresh process against the warm turn: as a front end does, the
# process is started, answers a first request (`ping`), and the first chat comes a moment later
# (0.3 s, a user typing); and it reads the process's VmRSS when idle (before any request), after one
# `ping` (the start-up warm-up done), after that fresh process's first tool turn, and after the warm turns.
# Usage: bench/agent_bench.sh path/to/quorvane [turns]
set -euo pipefail
BIN=$(realpath "$1"); TURNS=${2:-50}
HERE=$(cd "$(dirname "$0")" && pwd); E2E="$HERE/../tests/e2e"
TMP=$(mktemp -d); trap 'rm -rf "$TMP"' EXIT
mkdir -p "$TMP/home" "$TMP/work"; printf 'alpha\n' > "$TMP/work/a.txt"
export HOME="$TMP/home" QUORVANE_LOCK_FILE="$TMP/home/quorvane.lock"

coproc SRV { exec python3 "$E2E/fake_model_server.py" --port 0 --exit-on-stdin-eof; }
read -r PORT <&"${SRV[0]}"

BIN="$BIN" PORT="$PORT" WORK="$TMP/work" TURNS="$TURNS" python3 - <<'PY'
import http.client, json, os, statistics, subprocess, time
port, turns = int(os.environ["PORT"]), int(os.environ["TURNS"])
tool_turn = [{"tool_calls": [{"id": "c", "name": "read", "input": {"file_path": "a.txt"}}]}, {"text": "ok"}]

def control(path, body=b""):
    c = http.client.HTTPConnection("127.0.0.1", port)
    c.request("POST", path, body)
    c.getresponse().read()
    c.close()

def script(answers):
    control("/__reset")
    control("/__script", json.dumps(answers).encode())

def start():
    return subprocess.Popen([os.environ["BIN"], "stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, cwd=os.environ["WORK"])

def rss_kb(p):
    with open("/proc/%d/status" % p.pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])

proc = None
params = {"api_key": "k", "provider_type": "anthropic", "model": "m", "base_url": "http://127.0.0.1:%d" % port,
          "cwd": os.environ["WORK"], "persist_session": False, "system_prompt": "s", "message": "go"}

def turn(i):
    script(tool_turn)
    rid = "w%d" % i
    t0 = time.perf_counter()
    proc.stdin.write((json.dumps({"id": rid, "method": "agent.start", "params": params}) + "\n").encode())
    proc.stdin.flush()
    for line in proc.stdout:
        if line.startswith(b'{"id":"%s","result"' % rid.encode()):
            break
    return time.perf_counter() - t0

body = json.dumps({"model": "m", "max_tokens": 32000, "stream": True, "system": "s",
                   "messages": [{"role": "user", "content": "go"}]})
def reference():
    script(tool_turn)
    t0 = time.perf_counter()
    for _ in range(2):
        c = http.client.HTTPConnection("127.0.0.1", port)
        c.request("POST", "/v1/messages", body, {"content-type": "application/json", "x-api-key": "k"})
        c.getresponse().read()
        c.close()
    return time.perf_counter() - t0

def ping(p):
    p.stdin.write(b'{"id":"p","method":"ping"}\n')
    p.stdin.flush()
    p.stdout.readline()

# First turns: a fresh process per sample.
first, idle_rss, first_rss = [], [], []
for i in range(max(5, turns // 5)):
    proc = start()
    ping(proc)
    time.sleep(0.3)
    first.append(turn(i))
    first_rss.append(rss_kb(proc))
    proc.stdin.close()
    proc.wait()
warmed_rss = []
for _ in range(3):
    p = start()
    time.sleep(0.3)
    idle_rss.append(rss_kb(p))
    ping(p)
    time.sleep(0.3)
    warmed_rss.append(rss_kb(p))
    p.stdin.close()
    p.wait()

proc = start()
for i in range(3):
    turn(-1 - i)
    reference()
warm = [turn(i) for i in range(turns)]
ref = [reference() for _ in range(turns)]
after_rss = rss_kb(proc)
proc.stdin.close()
proc.wait()
w, r, f = statistics.median(warm), statistics.median(ref), statistics.median(first)
print("warm one-tool turn (median of %d): %.2f ms; fake server's own time for the two calls: %.2f ms; "
      "overhead %.2f ms (%.1fx)" % (turns, w * 1000, r * 1000, (w - r) * 1000, w / r))
print("first turn of a fresh process, after one ping and 0.3 s (median of %d): %.2f ms (%.2fx the warm turn)"
      % (len(first), f * 1000, f / w))
print("VmRSS: idle %.1f MB; after one ping and the warm-up %.1f MB; after one tool turn %.1f MB; "
      "after %d tool turns %.1f MB"
      % (statistics.median(idle_rss) / 1024, statistics.median(warmed_rss) / 1024,
         statistics.median(first_rss) / 1024, turns + 3, after_rss / 1024))
PY
