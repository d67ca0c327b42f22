#!/bin/bash
# Text-delta throughput and memory of an agent run: the fake model server streams one answer of N text
# deltas (default 100000, sent as one body so the server is not the bottleneck), and the figures are
#   1. lines/s of a one-shot `quorvane agent chat` writing them as event lines to stdout, next to a plain
#      python loop writing the same N lines (hyperfine, same run; both to /dev/null);
#   2. the same run inside a running `quorvane stdio`: request → "done", read by a python driver;
#   3. idle RSS of `quorvane stdio` after start-up, and its peak RSS (VmHWM) after the N-delta run;
#      the one-shot command's peak RSS from /usr/bin/time -v.
# Usage: bench/agent_delta_bench.sh path/to/quorvane [deltas] [runs]
set -euo pipefail
BIN=$(realpath "$1"); N=${2:-100000}; RUNS=${3:-5}
HERE=$(cd "$(dirname "$0")" && pwd); E2E="$HERE/../tests/e2e"
TMP=$(mktemp -d); trap 'rm -rf "$TMP"' EXIT
mkdir -p "$TMP/home"
export HOME="$TMP/home" QUORVANE_LOCK_FILE="$TMP/home/quorvane.lock"

coproc SRV { exec python3 "$E2E/fake_model_server.py" --port 0 --exit-on-stdin-eof; }
read -r PORT <&"${SRV[0]}"
URL="http://127.0.0.1:$PORT"
PY=$(python3 -c 'import sys; print(sys.executable)')

# One answer whose whole Anthropic event stream is a single raw chunk.
python3 - "$E2E" "$N" > "$TMP/answer.json" <<'PY'
import base64, json, sys
sys.path.insert(0, sys.argv[1])
import fake_model_server as f
body = b"".join(f._render_anthropic({"text": ["x"] * int(sys.argv[2])}, "m"))
print(json.dumps({"steps": [{"raw_b64": base64.b64encode(body).decode()}]}))
PY
# The reference: the same lines, written by a plain loop.
cat > "$TMP/plain.py" <<'PY'
import sys
out = sys.stdout
for _ in range(int(sys.argv[1])):
    out.write('{"data":"x","event":"text_delta","id":null}\n')
out.flush()
PY
PREPARE="curl -s -o /dev/null -X POST $URL/__reset && curl -s -o /dev/null -X POST --data-binary @$TMP/answer.json $URL/__script"
CHAT="$BIN agent chat --message go --provider-type anthropic --api-key k --model m --base-url $URL --system-prompt s --sessions-dir $TMP/sessions"

# Sanity: the one-shot run writes N text_delta lines and ends with done.
eval "$PREPARE"
$CHAT > "$TMP/out.jsonl"
got=$(grep -c '"event":"text_delta"' "$TMP/out.jsonl" || true)
tail -n 1 "$TMP/out.jsonl" | grep -q '"event":"done"' || { echo "no done line" >&2; exit 1; }
[ "$got" = "$N" ] || { echo "expected $N text_delta lines, got $got" >&2; exit 1; }

hyperfine --warmup 1 --runs "$RUNS" --prepare "$PREPARE" --export-json "$TMP/h.json" \
  -n "plain python loop, $N lines" "$PY $TMP/plain.py $N > /dev/null" \
  -n "quorvane agent chat, $N deltas" "$CHAT > /dev/null"
python3 - "$TMP/h.json" "$N" <<'PY'
import json, sys
n = int(sys.argv[2])
for r in json.load(open(sys.argv[1]))["results"]:
    print("%-40s %10.0f lines/s (mean %.3f s)" % (r["command"], n / r["mean"], r["mean"]))
PY

eval "$PREPARE"
/usr/bin/time -v $CHAT 2> "$TMP/time.txt" > /dev/null
echo "one-shot agent chat peak RSS: $(awk -F': ' '/Maximum resident/ {print $2}' "$TMP/time.txt") kB"

# Inside a running stdio back end, read straight from its stdout pipe.
QUORVANE_BIN="$BIN" N="$N" URL="$URL" PREPARE="$PREPARE" SESS="$TMP/sessions" python3 - <<'PY'
import json, os, subprocess, time
n, url = int(os.environ["N"]), os.environ["URL"]
def status(pid, key):
    for line in open("/proc/%d/status" % pid):
        if line.startswith(key + ":"):
            return line.split()[1]
proc = subprocess.Popen([os.environ["QUORVANE_BIN"], "stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                        stderr=subprocess.DEVNULL)
def send(obj):
    proc.stdin.write((json.dumps(obj) + "\n").encode()); proc.stdin.flush()
send({"id": "p", "method": "ping"})
proc.stdout.readline()
time.sleep(0.5)
print("stdio idle RSS: %s kB" % status(proc.pid, "VmRSS"))
p = {"api_key": "k", "provider_type": "anthropic", "model": "m", "base_url": url, "system_prompt": "s",
     "sessions_dir": os.environ["SESS"], "message": "go"}
for i in range(3):
    subprocess.run(os.environ["PREPARE"], shell=True, check=True)
    t0 = time.monotonic()
    send({"id": "d%d" % i, "method": "agent.chat", "params": p})
    deltas = 0
    for line in proc.stdout:
        if b'"event":"text_delta"' in line:
            deltas += 1
        elif b'"event":"done"' in line:
            break
    dt = time.monotonic() - t0
    print("stdio run %d: %d deltas in %.3f s = %.0f lines/s" % (i, deltas, dt, deltas / dt))
print("stdio peak RSS (VmHWM) after the runs: %s kB; RSS now %s kB"
      % (status(proc.pid, "VmHWM"), status(proc.pid, "VmRSS")))
proc.stdin.close()
proc.wait()
PY
