#!/usr/bin/env bash
# A Wine prefix for the Windows tests (ctest's fixture in tests/windows):
#   wine-prefix.sh create DIR   removes DIR, makes a fresh prefix there
#   wine-prefix.sh remove DIR   ends its Wine server and removes DIR
# Headless: no display, no Mono or Gecko installers, no debug output.
set -euo pipefail
action="$1"
dir="$2"
WINE64="${WINE64:-/usr/lib/wine/wine64}"
WINESERVER="${WINESERVER:-/usr/lib/wine/wineserver64}"
export WINEPREFIX="$dir" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

case "$action" in
  create)
    [ -x "$WINE64" ] || { echo "wine-prefix: $WINE64 missing (scripts/install-deps.sh installs wine64)" >&2; exit 1; }
    if [ -d "$dir" ]; then "$WINESERVER" -k 2>/dev/null || true; rm -rf "$dir"; fi
    mkdir -p "$dir"
    "$WINE64" wineboot --init >/dev/null 2>&1
    "$WINESERVER" -w
    [ -f "$dir/system.reg" ] || { echo "wine-prefix: no prefix made in $dir" >&2; exit 1; }
    echo "wine-prefix: $dir"
    ;;
  remove)
    if [ -d "$dir" ]; then
      "$WINESERVER" -k 2>/dev/null || true
      rm -rf "$dir"
    fi
    ;;
  *)
    echo "usage: wine-prefix.sh create|remove DIR" >&2
    exit 2
    ;;
esac
