#!/usr/bin/env bash
# The time-expression reader of two builds on the same messages, on the same core, alternated: the per-message time
# on time-dense messages (the expression fixture, each message holding a time or a near miss) and on generated
# ordinary chat (scripts/temporal_chat.py, both banks), the best of five runs per message, and each build's best of
# two alternated runs. Prints mean, p50 and p99 per build and set, and the second build's as a multiple of the first.
#
#     bench/temporal_before_after.sh OLD_BENCH NEW_BENCH     (temporal_bench binaries of the `bench` preset; CORE=0)
set -euo pipefail
cd "$(dirname "$0")/.."
old=$1
new=$2
core=${CORE:-0}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 bench/temporal_messages.py "$work/all.jsonl" --sample 0 >/dev/null
mv "$work/all.jsonl" "$work/dense.jsonl"
python3 - "$work/chat.jsonl" <<'PY'
import datetime, json, os, random, subprocess, sys, zoneinfo
rows = []
for bank in ("1", "2"):
    out = subprocess.run([sys.executable, "scripts/temporal_chat.py", "--dump", "1500", "--bank", bank, "--seed", "91"],
                         capture_output=True, text=True, check=True).stdout
    rows += [json.loads(l) for l in out.splitlines() if l.strip()]
rng = random.Random(91)
zones = ["Asia/Shanghai", "America/New_York", "Europe/London"]
with open(sys.argv[1], "w", encoding="utf-8") as f:
    for r in rows:
        day = datetime.date(2026, 6, 15) + datetime.timedelta(days=rng.randrange(7))
        ref = f"{day.isoformat()}T{rng.choice(['00:30', '06:00', '12:00', '18:30', '23:30'])}:00"
        f.write(json.dumps({"hint": r.get("hint") or "", "reference": ref, "zone": rng.choice(zones),
                            "text": r["text"]}, ensure_ascii=False) + "\n")
PY
run() {  # run BINARY SET NAME
  QV_TEMPORAL_MESSAGES="$work/$2.jsonl" taskset -c "$core" "$1" --benchmark_filter='^BM_Messages' \
    --benchmark_out="$work/out.json" --benchmark_out_format=json >/dev/null 2>&1
  python3 -c 'import json,sys; b=json.load(open(sys.argv[1]))["benchmarks"][0]; print(json.dumps({"build": sys.argv[2], "set": sys.argv[3], "messages": int(b["messages"]), "mean_us": b["mean_us"], "p50_us": b["p50_us"], "p99_us": b["p99_us"]}))' \
    "$work/out.json" "$3" "$2"
}
for set in dense chat; do
  { run "$old" "$set" old; run "$new" "$set" new; run "$old" "$set" old; run "$new" "$set" new; } >> "$work/runs.jsonl"
done
python3 - "$work/runs.jsonl" <<'PY'
import json, sys
best = {}
for r in (json.loads(l) for l in open(sys.argv[1]) if l.strip()):
    k = (r["set"], r["build"])
    if k not in best or r["mean_us"] < best[k]["mean_us"]:
        best[k] = r
for s in ("dense", "chat"):
    o, n = best[(s, "old")], best[(s, "new")]
    print(f"{s:6} {o['messages']:5} messages  old mean {o['mean_us']:7.1f} us p50 {o['p50_us']:6.1f} p99 {o['p99_us']:7.1f}"
          f" | new mean {n['mean_us']:7.1f} us p50 {n['p50_us']:6.1f} p99 {n['p99_us']:7.1f}"
          f" | new/old mean {n['mean_us'] / o['mean_us']:.2f} p50 {n['p50_us'] / o['p50_us']:.2f} p99 {n['p99_us'] / o['p99_us']:.2f}")
PY
