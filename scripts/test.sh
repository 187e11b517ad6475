#!/usr/bin/env bash
# Installs what is missing, builds the dev preset and runs every test
# (unit, widget and end-to-end) on the offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset dev
cmake --build --preset dev -- -k 0
ctest --preset dev "$@"
