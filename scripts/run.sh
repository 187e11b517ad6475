#!/usr/bin/env bash
# Installs what is missing, builds the dev preset, starts the stand-in backend
# and launches the client against it. Under a terminal without a display the
# client runs in a virtual display (see README: "Seeing the window").
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

bash scripts/install-deps.sh
cmake --preset dev
cmake --build --preset dev --target corvanet corvanet-devserver corvanet_devcore

BIN="$ROOT/build/dev/bin"
DATA="$ROOT/build/dev/devkit-data"
mkdir -p "$DATA"
rm -f "$DATA/ready.json"

"$BIN/corvanet-devserver" --data-dir "$DATA" &
DEVSERVER=$!
trap 'kill $DEVSERVER 2>/dev/null || true; wait $DEVSERVER 2>/dev/null || true' EXIT

# Wait until the backend has written its certificates and is listening.
for _ in $(seq 1 100); do
  [ -f "$DATA/ready.json" ] && break
  sleep 0.1
done

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running the client in a virtual display (xvfb-run); Ctrl-C ends it."
  # The display and its authority file are only known inside xvfb-run.
  xvfb-run -a -s "-screen 0 1280x900x24" sh -c \
    'echo "Virtual display: DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY"; exec "$0"' \
    "$BIN/corvanet"
else
  "$BIN/corvanet"
fi
