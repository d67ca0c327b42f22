#!/usr/bin/env bash
# Sets up, builds the release binary and starts `quorvane stdio` (JSON Lines on stdin/stdout).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh release >&2
exec ./build/release/bin/quorvane stdio "$@"
