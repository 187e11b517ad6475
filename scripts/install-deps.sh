#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Idempotent: packages already present are skipped; nothing is downloaded
# outside the distribution's own package manager.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ccache
  # Qt 6 widgets, network, web view, platform plugins
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  qt6-webengine-dev qt6-webengine-dev-tools
  qt6-svg-dev
  # Qt's own texts (context menus, standard buttons) in Chinese
  qt6-translations-l10n
  # libraries
  qcoro-qt6-dev nlohmann-json3-dev libssl-dev openssl libzip-dev
  libcpp-httplib-dev qtkeychain-qt6-dev libbenchmark-dev
  # the production tunnel core: WireGuard engine, netlink, systemd-resolved over D-Bus,
  # the desktop's proxy setting (GSettings) and its schema
  wireguard-go libmnl-dev libsystemd-dev libglib2.0-dev gsettings-desktop-schemas
  # fuzzing the parsers (scripts/fuzz.sh): clang with libFuzzer, the sanitizers and their symbolizer
  clang-15 libfuzzer-15-dev llvm-15
  # running under a virtual display, CJK text, diagnostics commands
  xvfb xauth fonts-noto-cjk iproute2 procps ca-certificates
  # the Debian package (scripts/package.sh): dependencies, checks, the desktop icons
  dpkg-dev lintian appstream desktop-file-utils librsvg2-bin
  # the Windows platform layer: cross-compiled with mingw-w64, tested under Wine
  g++-mingw-w64-x86-64-posix wine64
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
