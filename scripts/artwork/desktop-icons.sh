#!/usr/bin/env bash
# Renders the application icon for the desktop (menus, task bar, software
# centres) from the hand-written mark in src/assets/src-svg/icon into a hicolor
# icon theme tree: PNGs at the usual sizes and the SVG itself as the scalable
# one. Sizes up to 24 px use the bold small-size variant, like the tray icon.
#
# Usage: scripts/artwork/desktop-icons.sh OUTDIR ICON_NAME
#   writes OUTDIR/hicolor/<n>x<n>/apps/ICON_NAME.png and
#          OUTDIR/hicolor/scalable/apps/ICON_NAME.svg
# Needs rsvg-convert (librsvg2-bin); optipng is used when present.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
SRC="$ROOT/src/assets/src-svg/icon"
OUT="${1:?output folder}"
NAME="${2:?icon name}"

command -v rsvg-convert >/dev/null || { echo "desktop-icons.sh: rsvg-convert missing (apt-get install librsvg2-bin)" >&2; exit 1; }

for size in 16 22 24 32 48 64 128 256 512; do
  svg="$SRC/app_icon.svg"
  [ "$size" -le 24 ] && svg="$SRC/app_icon_small.svg"
  dir="$OUT/hicolor/${size}x${size}/apps"
  mkdir -p "$dir"
  rsvg-convert -w "$size" -h "$size" "$svg" -o "$dir/$NAME.png"
  if command -v optipng >/dev/null; then optipng -quiet -o2 -strip all "$dir/$NAME.png"; fi
done
mkdir -p "$OUT/hicolor/scalable/apps"
# Comments stay out of the installed copy; the drawing is unchanged.
sed -e '/<!--.*-->/d' "$SRC/app_icon.svg" > "$OUT/hicolor/scalable/apps/$NAME.svg"
