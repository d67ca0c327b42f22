#!/usr/bin/env bash
# Whole-process figures with hyperfine, each command in a throw-away HOME with its own lock file.
#
# Usage: bench/run_process_bench.sh [-b BIN] [-r RUNS] [-w WARMUP] [-o RESULT.json] [NAME=COMMAND ...]
#
#   -b BIN     the quorvane binary (default: $QUORVANE_BIN, else build/bench/bin/quorvane,
#              else build/release/bin/quorvane)
#   -r RUNS    runs per command (default 30); -w WARMUP warm-up runs (default 3)
#   -o FILE    also write hyperfine's JSON export to FILE
#   NAME=COMMAND  commands to time; "$QV" in a command is the binary. The first command is the reference
#              the others are compared against. Without commands, a default set is timed:
#                reference  a process that does nothing (`true`)
#                version    `quorvane version`
#                stdio-eof  `quorvane stdio` with an empty stdin (start-up and orderly shut-down)
#
# Example: bench/run_process_bench.sh -r 50 ref=true 'discover=$QV stdio < bench/skills_requests.jsonl'
set -euo pipefail
cd "$(dirname "$0")/.."

bin=${QUORVANE_BIN:-}
runs=30
warmup=3
export_json=
while getopts "b:r:w:o:h" opt; do
  case $opt in
    b) bin=$OPTARG ;;
    r) runs=$OPTARG ;;
    w) warmup=$OPTARG ;;
    o) export_json=$OPTARG ;;
    h) sed -n '2,17p' "$0"; exit 0 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))

if [[ -z $bin ]]; then
  for candidate in build/bench/bin/quorvane build/release/bin/quorvane; do
    if [[ -x $candidate ]]; then bin=$candidate; break; fi
  done
fi
if [[ -z $bin || ! -x $bin ]]; then
  echo "run_process_bench: no quorvane binary; build the bench preset or pass -b" >&2
  exit 2
fi
command -v hyperfine >/dev/null || { echo "run_process_bench: hyperfine is not installed" >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home"
export HOME=$scratch/home
export QUORVANE_LOCK_FILE=$scratch/quorvane.lock
export QV
QV=$(realpath "$bin")

if (($# == 0)); then
  set -- 'reference=true' 'version=$QV version' 'stdio-eof=$QV stdio < /dev/null'
fi

args=(--warmup "$warmup" --runs "$runs" --shell bash)
[[ -n $export_json ]] && args+=(--export-json "$export_json")
for entry in "$@"; do
  name=${entry%%=*}
  cmd=${entry#*=}
  if [[ $name == "$entry" ]]; then name=$cmd; fi
  args+=(--command-name "$name" "$cmd")
done
hyperfine "${args[@]}"
