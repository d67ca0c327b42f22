#!/usr/bin/env bash
# The time-expression reader against an open JavaScript date parser (chrono-node), on the same messages, on the
# same core, in one run: the fixture's messages and a fixed sample of generated chat (bench/temporal_messages.py),
# the best of five runs per message for both. chrono-node is installed with npm into a temporary folder for this
# run only: it is a timing reference, never a dependency of the product, its tests or CI.
#
#     bench/temporal_vs_chrono.sh [BENCH_BINARY]     (default: build/bench/bench/temporal_bench; CORE=0 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${1:-build/bench/bench/temporal_bench}
core=${CORE:-0}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm init -y >/dev/null && npm install --silent --no-audit --no-fund chrono-node >/dev/null)
python3 bench/temporal_messages.py "$work/messages.jsonl"
ours() {
  QV_TEMPORAL_MESSAGES="$work/messages.jsonl" taskset -c "$core" "$bench" --benchmark_filter='^BM_Messages' \
    --benchmark_out="$work/ours.json" --benchmark_out_format=json >/dev/null 2>&1
  python3 -c 'import json,sys; b=json.load(open(sys.argv[1]))["benchmarks"][0]; print(json.dumps({"reader": "quorvane", "messages": int(b["messages"]), "mean_us": b["mean_us"], "p50_us": b["p50_us"], "p99_us": b["p99_us"]}))' "$work/ours.json"
}
theirs() { NODE_PATH="$work/node_modules" taskset -c "$core" node bench/temporal_chrono.js "$work/messages.jsonl"; }
# Alternated twice, so that both see the same machine state; the better run of each counts.
{ ours; theirs; ours; theirs; } | tee "$work/runs.jsonl"
python3 - "$work/runs.jsonl" <<'PY'
import json, sys
runs = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
best = {}
for r in runs:
    if r["reader"] not in best or r["mean_us"] < best[r["reader"]]["mean_us"]:
        best[r["reader"]] = r
q, c = best["quorvane"], best["chrono-node"]
print(f"messages {q['messages']}: quorvane mean {q['mean_us']:.2f} us (p50 {q['p50_us']:.2f}, p99 {q['p99_us']:.2f}); "
      f"chrono-node mean {c['mean_us']:.2f} us (p50 {c['p50_us']:.2f}, p99 {c['p99_us']:.2f})")
print(f"mean ratio quorvane/chrono-node {q['mean_us'] / c['mean_us']:.3f}; quorvane p99/mean {q['p99_us'] / q['mean_us']:.2f}")
PY
