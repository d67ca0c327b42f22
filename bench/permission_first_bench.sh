#!/bin/bash
# The first permission decision of a fresh `quorvane stdio` (sent as its very first line, so it meets
# the rule set before the background warm-up has compiled it) against the second decision of the same
# process, and against a `ping` as the first line of a fresh process (the start-up alone). Each sample is
# a new process; the figures are medians.
# Usage: bench/permission_first_bench.sh path/to/quorvane [samples]
set -euo pipefail
BIN=$(realpath "$1"); SAMPLES=${2:-20}
TMP=$(mktemp -d); trap 'rm -rf "$TMP"' EXIT
mkdir -p "$TMP/home"
BIN="$BIN" HOME="$TMP/home" QUORVANE_LOCK_FILE="$TMP/home/quorvane.lock" SAMPLES="$SAMPLES" python3 - <<'PY'
import json, os, statistics, subprocess, time
home = os.environ["HOME"]
params = {"name": "write", "params": {"file_path": os.path.join(home, ".ssh", "config"), "content": "x"},
          "workspace": home}

def decide(proc, rid):
    t0 = time.perf_counter()
    proc.stdin.write((json.dumps({"id": rid, "method": "tool.execute", "params": params}) + "\n").encode())
    proc.stdin.flush()
    line = proc.stdout.readline()
    assert b"Permission denied" in line, line
    return time.perf_counter() - t0

def first_ping():
    proc = subprocess.Popen([os.environ["BIN"], "stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, cwd=home)
    t0 = time.perf_counter()
    proc.stdin.write(b'{"id":"p","method":"ping"}\n')
    proc.stdin.flush()
    proc.stdout.readline()
    t = time.perf_counter() - t0
    proc.stdin.close()
    proc.wait()
    return t

first, second, ping = [], [], []
for i in range(int(os.environ["SAMPLES"])):
    ping.append(first_ping())
    proc = subprocess.Popen([os.environ["BIN"], "stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, cwd=home)
    first.append(decide(proc, "a"))
    second.append(decide(proc, "b"))
    proc.stdin.close()
    proc.wait()
f, s, p = statistics.median(first), statistics.median(second), statistics.median(ping)
print("first decision of a fresh process (start-up included): %.2f ms; second: %.2f ms (%.1fx); "
      "a first ping of a fresh process: %.2f ms" % (f * 1000, s * 1000, f / s, p * 1000))
PY
