#!/usr/bin/env bash
# Sets up, builds one preset (default: release) and runs the whole test suite with ctest.
# Usage: scripts/test.sh [preset]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
bash scripts/build.sh "$preset"
ctest --preset "$preset" -j "$(nproc)"
