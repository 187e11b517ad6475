#!/usr/bin/env bash
# Renders the hand-written SVG sources in src/assets/src-svg into the PNG/ICO files the
# application loads, shrinks them, and rewrites src/assets/assets.qrc.
#
# Developer tool only: the rendered files are committed, so building the application does not
# need any of this. Needs rsvg-convert (librsvg2-bin) and ImageMagick; pngquant and optipng
# are used when present to keep the files small.
#
# Usage: scripts/artwork/render.sh
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
ASSETS="$ROOT/src/assets"
SRC="$ASSETS/src-svg"

command -v rsvg-convert >/dev/null || { echo "render.sh: rsvg-convert missing (apt-get install librsvg2-bin)" >&2; exit 1; }

# ImageMagick 7 calls itself magick; some machines shadow "convert" with something else.
IM=""
for c in magick convert-im6.q16 convert; do
  if command -v "$c" >/dev/null && "$c" -version 2>/dev/null | grep -q ImageMagick; then IM="$c"; break; fi
done
[ -n "$IM" ] || { echo "render.sh: ImageMagick missing (apt-get install imagemagick)" >&2; exit 1; }

shrink() {
  local f="$1" lossy="$2"
  if [ "$lossy" = yes ] && command -v pngquant >/dev/null; then
    pngquant --quality=85-98 --speed 1 --strip --skip-if-larger --force --output "$f" "$f" || true
  fi
  if command -v optipng >/dev/null; then
    optipng -quiet -o5 -strip all "$f"
  fi
}

# render <svg relative to src-svg> <png relative to assets> <zoom> <lossy yes|no>
render() {
  local svg="$SRC/$1" png="$ASSETS/$2" zoom="$3" lossy="$4"
  mkdir -p "$(dirname "$png")"
  rsvg-convert --zoom "$zoom" "$svg" -o "$png"
  shrink "$png" "$lossy"
}

# Small flat icons and the soft backgrounds are kept lossless: quantising shows on
# anti-aliased edges and as banding in wide gradients.
render icon/app_icon.svg          icon/app_icon.png            1 yes
render icon/check.svg             icon/check.png               1 no
render icon/circle.svg            icon/circle.png              1 no
render icon/radio_check.svg       icon/radio_check.png         1 no
render icon/radio_unchecked.svg   icon/radio_unchecked.png     1 no
render icon/qyCustom.svg          icon/qyCustom.png            1 no
render icon/qywx.svg              icon/qywx.png                1 no
render icon/dingtalk.svg          icon/dingtalk.png            1 no
render icon/feishu.svg            icon/feishu.png              1 no

render images/newLogo.svg             images/newLogo.png             2 yes
render images/close.svg               images/close.png               1 no
render images/connect_bg1.svg         images/connect_bg1.png         2 no
render images/connect_bg2.svg         images/connect_bg2.png         2 no
render images/connect_head.svg        images/connect_head.png        1 yes
render images/connect_pop.svg         images/connect_pop.png         1 yes
render images/connect_connected.svg   images/connect_connected.png   2 yes
render images/connect_connecting.svg  images/connect_connecting.png  2 yes
render images/connect_disconnect.svg  images/connect_disconnect.png  2 yes
render images/rate_down.svg           images/rate_down.png           1 no
render images/rate_up.svg             images/rate_up.png             1 no
render images/serverLine.svg          images/serverLine.png          1 no
render images/help1.svg               images/help1.png               1 yes
render images/help2.svg               images/help2.png               1 yes
render images/help3.svg               images/help3.png               1 yes
render images/help4.svg               images/help4.png               1 yes

# Tray icon: the bold small-size variant of the mark at 16, 32 and 48 px in one .ico.
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
for s in 16 32 48; do
  rsvg-convert -w "$s" -h "$s" "$SRC/icon/app_icon_small.svg" -o "$tmp/ico_$s.png"
done
"$IM" "$tmp/ico_16.png" "$tmp/ico_32.png" "$tmp/ico_48.png" "$ASSETS/icon/app_icon_32.ico"

# Resource file: every rendered file under its "assets/..." alias, so code loads
# ":/assets/images/newLogo.png".
{
  echo '<!DOCTYPE RCC>'
  echo '<RCC version="1.0">'
  echo '  <qresource prefix="/">'
  (cd "$ASSETS" && find icon images -type f \( -name '*.png' -o -name '*.ico' \) | LC_ALL=C sort) |
    while read -r f; do
      echo "    <file alias=\"assets/$f\">$f</file>"
    done
  echo '  </qresource>'
  echo '</RCC>'
} > "$ASSETS/assets.qrc"

echo "render.sh: done"
du -ch "$ASSETS"/icon/* "$ASSETS"/images/* | tail -n 1
