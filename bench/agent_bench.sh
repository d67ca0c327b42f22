#!/bin/sh
# Agent turn figures against the zero-latency fake model server: a warm one-tool turn inside a running
# `quorvane stdio`, measured against the fake server's own time for the same two model calls.
# Usage: bench/agent_bench.sh path/to/quorvane [turns]
set -eu
BIN=$(realpath "$1"); TURNS=${2:-50}
cd "$(dirname "$0")/../tests/e2e"
QUORVANE_BIN="$BIN" TURNS="$TURNS" python3 - <<'PY'
import json, os, tempfile, time, urllib.request
import qv
from fake_model_server import FakeModelServer
turns = int(os.environ["TURNS"])
work = tempfile.mkdtemp(); open(os.path.join(work, "a.txt"), "w").write("alpha\n")
with FakeModelServer() as srv, qv.Quorvane() as q:
    p = {"api_key": "k", "provider_type": "anthropic", "model": "m", "base_url": srv.base_url,
         "cwd": work, "persist_session": False, "system_prompt": "s"}
    def turn(i):
        srv.push({"tool_calls": [{"id": "c", "name": "read", "input": {"file_path": "a.txt"}}]}, {"text": "ok"})
        q.request("agent.start", dict(p, message="go"), id="w%d" % i, timeout=60)
    turn(-1)
    t0 = time.monotonic()
    for i in range(turns): turn(i)
    warm = (time.monotonic() - t0) / turns
    body = json.dumps({"model": "m", "max_tokens": 10, "stream": True, "messages": [{"role": "user", "content": "x"}]}).encode()
    t0 = time.monotonic()
    for i in range(turns * 2):
        srv.push({"text": "ok"})
        urllib.request.urlopen(urllib.request.Request(srv.base_url + "/v1/messages", body)).read()
    ref = (time.monotonic() - t0) / turns
    print("warm one-tool turn: %.2f ms; fake server's own time for its two calls: %.2f ms; overhead %.2f ms"
          % (warm * 1000, ref * 1000, (warm - ref) * 1000))
PY
