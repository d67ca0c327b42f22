#!/usr/bin/env bash
# Whole-process figures of `quorvane stdio`:
#   1. spawn -> first "pong" -> exit, against `/bin/true` fed the same way (hyperfine);
#   2. round trips of 10,000 sequential pings (p50/p99), against `cat` echoing the same lines;
#   3. resident memory once started and idle.
# Usage: bench/stdio_bench.sh   (QUORVANE_BIN overrides the binary; default: the bench preset's build)
set -euo pipefail
cd "$(dirname "$0")/.."

QV=${QUORVANE_BIN:-build/bench/bin/quorvane}
if [[ ! -x "$QV" ]]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target quorvane >/dev/null
fi
QV=$(readlink -f "$QV")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" QUORVANE_LOCK_FILE="$work/quorvane.lock" NO_COLOR=1
mkdir -p "$HOME"
printf '{"id":"1","method":"ping"}\n' > "$work/ping.jsonl"

echo "== spawn -> first pong (hyperfine)"
# Both commands run through the same shell with the same redirection, so the shell cancels out.
hyperfine --warmup 20 --runs 300 \
  -n floor "/bin/true < $work/ping.jsonl" \
  -n quorvane "$QV stdio < $work/ping.jsonl" \
  --export-json "$work/spawn.json" >/dev/null
python3 - "$work/spawn.json" <<'PY'
import json, sys
res = json.load(open(sys.argv[1]))["results"]
r = {"floor": res[0], "quorvane": res[1]}
f, q = r["floor"], r["quorvane"]
print("floor /bin/true:       mean %.2f ms  median %.2f ms" % (f["mean"] * 1e3, f["median"] * 1e3))
print("quorvane stdio + ping: mean %.2f ms  median %.2f ms  (%.1fx the floor)"
      % (q["mean"] * 1e3, q["median"] * 1e3, q["mean"] / f["mean"]))
PY

echo "== 10,000 ping round trips; idle RSS"
python3 - "$QV" <<'PY'
import os, subprocess, sys, time

N = 10000

def round_trips(argv):
    p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)
    out = p.stdout
    times = []
    for i in range(N):
        line = b'{"id":"%d","method":"ping"}\n' % i
        t0 = time.perf_counter_ns()
        p.stdin.write(line)
        got = out.readline()
        times.append(time.perf_counter_ns() - t0)
        assert got, "no answer"
    p.stdin.close()
    p.wait()
    times.sort()
    return times[len(times) // 2] / 1e3, times[int(len(times) * 0.99)] / 1e3

qv = sys.argv[1]
floor = round_trips(["cat"])
ours = round_trips([qv, "stdio"])
print("floor (cat echo):  p50 %.1f us  p99 %.1f us" % floor)
print("quorvane ping:     p50 %.1f us  p99 %.1f us  (p50 %.1fx the floor)" % (ours[0], ours[1], ours[0] / floor[0]))

p = subprocess.Popen([qv, "stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)
p.stdin.write(b'{"id":"1","method":"ping"}\n')
p.stdout.readline()
time.sleep(1.0)
rss = [l for l in open("/proc/%d/status" % p.pid) if l.startswith(("VmRSS", "VmHWM"))]
p.stdin.close()
p.wait()
print("idle after start-up: " + "  ".join(" ".join(l.split()) for l in rss))
PY
