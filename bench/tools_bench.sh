#!/usr/bin/env bash
# Builds the bench preset and runs the file-tool and tool_search benchmarks; extra arguments go to the
# benchmark binary (e.g. --benchmark_repetitions=5 --benchmark_report_aggregates_only=true).
# Each tool figure has its reference in the same run: read/ReadFile, glob/find, grep tool/raw rg.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench --target tools_bench >/dev/null
exec ./build/bench/bench/tools_bench "$@"
