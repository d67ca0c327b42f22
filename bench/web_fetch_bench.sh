#!/usr/bin/env bash
# web_fetch figures, each against a reference in the same run:
#   1. HTML to text of a 2 MiB page: the tool's conversion (web_fetch_bench, Google Benchmark) against a
#      python `re` version of the same pipeline on the same page (best of 5); both texts are compared.
#   2. Peak RSS of `quorvane stdio` fetching that page (2 MiB, the default download limit) from a server
#      on 198.18.0.1 inside a network namespace of the script's own (needs root and iproute2): the growth
#      of VmHWM over the same process after a small fetch, as a multiple of the limit.
# Usage: bench/web_fetch_bench.sh [PRESET]   (default bench; another preset is configured with
#        QV_BUILD_BENCH=ON, e.g. release to reuse its libraries); builds web_fetch_bench and quorvane.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-bench}
if [ "$preset" = bench ]; then cmake --preset bench >/dev/null; else cmake --preset "$preset" -DQV_BUILD_BENCH=ON >/dev/null; fi
cmake --build --preset "$preset" --target web_fetch_bench quorvane >/dev/null
out="build/$preset"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 bench/web_fetch_bench.py gen "$tmp/page.html"

cpp_ms=$(QV_WEB_BENCH_HTML="$tmp/page.html" QV_WEB_BENCH_OUT="$tmp/cpp.txt" "$out/bench/web_fetch_bench" \
  --benchmark_repetitions=5 --benchmark_format=json 2>/dev/null |
  python3 -c 'import json,sys; r=[b for b in json.load(sys.stdin)["benchmarks"] if b.get("aggregate_name")=="median"][0]; print(r["real_time"])')
py_s=$(python3 bench/web_fetch_bench.py python-re "$tmp/page.html" "$tmp/py.txt")
same=$(cmp -s "$tmp/cpp.txt" "$tmp/py.txt" && echo yes || echo no)
python3 - "$cpp_ms" "$py_s" "$same" <<'PY'
import sys
cpp_ms, py_s, same = float(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
print("html_to_text, 2 MiB page: quorvane %.1f ms (median of 5), python re %.1f ms (best of 5): %.1fx faster; "
      "same text: %s" % (cpp_ms, py_s * 1000, py_s * 1000 / cpp_ms, same))
PY
unshare -n -m python3 bench/web_fetch_bench.py rss "$PWD/$out/bin/quorvane" "$tmp/page.html"
