#!/usr/bin/env bash
# Installs what is missing, then configures and builds one preset (default: release).
# Usage: scripts/build.sh [preset]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
bash scripts/setup.sh
extra=()
if [[ -n "${CI:-}" ]]; then extra+=(-DQV_WERROR=ON); fi
cmake --preset "$preset" "${extra[@]}" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
