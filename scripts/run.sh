#!/usr/bin/env bash
# Installs what is missing, builds the dev preset, starts the stand-in backend
# and launches the client against it. Under a terminal without a display the
# client runs in a virtual display (see README: "Seeing the window").
#
# Run as root, the backend gives every line a real WireGuard peer in a network
# namespace of its own, and the client runs with the production tunnel core
# and its privileged helper: connecting moves real packets (README: "The real
# tunnel"). Otherwise the stand-in core is used.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

bash scripts/install-deps.sh
cmake --preset dev
cmake --build --preset dev --target corvanet corvanet-devserver corvanet_devcore \
  corvanet_tunnel_client corvanet-tunnel-helper

BIN="$ROOT/build/dev/bin"
DATA="$ROOT/build/dev/devkit-data"
mkdir -p "$DATA"
rm -f "$DATA/ready.json"

BACKGROUND=()
cleanup() {
  for pid in "${BACKGROUND[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${BACKGROUND[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

"$BIN/corvanet-devserver" --data-dir "$DATA" &
BACKGROUND+=($!)

# Wait until the backend has written its certificates and is listening.
for _ in $(seq 1 100); do
  [ -f "$DATA/ready.json" ] && break
  sleep 0.1
done

CLIENT="$BIN/corvanet"
if grep -q '"real": true' "$DATA/ready.json" 2>/dev/null; then
  # The helper does the privileged network work for the core; here it runs on
  # a socket of the demo's own instead of the system's socket unit.
  HELPER_SOCKET="$DATA/tunnel-helper.sock"
  "$BIN/corvanet-tunnel-helper" --socket "$HELPER_SOCKET" --allow-uid "$(id -u)" &
  BACKGROUND+=($!)
  for _ in $(seq 1 50); do [ -S "$HELPER_SOCKET" ] && break; sleep 0.1; done
  export CORVANET_TUNNEL_HELPER_SOCKET="$HELPER_SOCKET"
  CLIENT="$ROOT/build/dev/tunnel/corvanet"
  echo "Real tunnel: production core and helper; each line's page is printed above (tunnel page)."
else
  echo "Stand-in tunnel core in use (the real tunnel needs root; see README)."
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running the client in a virtual display (xvfb-run); Ctrl-C ends it."
  # The display and its authority file are only known inside xvfb-run.
  xvfb-run -a -s "-screen 0 1280x900x24" sh -c \
    'echo "Virtual display: DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY"; exec "$0"' \
    "$CLIENT"
else
  "$CLIENT"
fi
