#!/bin/sh
# Start-up cost of a one-shot command: `quorvane version` against /bin/true (the process floor).
# Usage: bench/cli_bench.sh [path/to/quorvane]   (default: build/release/bin/quorvane)
set -eu
BIN=${1:-build/release/bin/quorvane}
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
HOME=$TMP QUORVANE_LOCK_FILE=$TMP/lock hyperfine -N --warmup 20 --runs 300 \
  "/bin/true" "$BIN version" --export-markdown "$TMP/cli.md"
cat "$TMP/cli.md"
