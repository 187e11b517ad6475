#!/usr/bin/env bash
# The Windows platform layer: installs what is missing (mingw-w64, Wine),
# cross-builds the Qt-free Windows code, its tests, the stand-in libcore.dll and
# the Qt adapters' compile check (preset windows-cross), then runs the tests
# under Wine in a fresh prefix. ctest options narrow the run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset windows-cross
cmake --build --preset windows-cross -j "${JOBS:-2}"
ctest --preset windows-cross "$@"
