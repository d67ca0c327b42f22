#!/usr/bin/env bash
# Builds the bench preset and runs the backup benchmark: snapshot + commit of a generated
# 10k-file, 200 MB workspace against `cp -r` of the same tree (the tree lives in a temporary
# directory and is removed afterwards).
# Usage: bench/backup_bench.sh [--files=N] [--file-kb=K] [benchmark flags...]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench --target backup_bench
exec ./build/bench/bench/backup_bench "$@"
