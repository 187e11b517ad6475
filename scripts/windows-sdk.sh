#!/usr/bin/env bash
# The libraries the Windows client links against, built here for x86_64
# mingw-w64 (posix threads) from Debian's own source packages and installed
# into one cache folder outside the clone:
#   ~/.cache/corvanet/windows-sdk-<key>   (key: this script and the toolchain)
# A complete folder is reused as it is; an interrupted build goes on where it
# stopped. Prints the folder on its last line; --print-prefix only prints it.
#
#   zlib, OpenSSL 3 (libcrypto for the client's crypto), libzip,
#   nlohmann-json (headers), qtbase (Core, Gui, Widgets, Network with
#   schannel, Concurrent, Test; the windows platform plugin, the image
#   formats), QCoro, QtKeychain (Windows credential store).
#
# Sources come only through `apt-get source`; a deb-src entry is derived from
# the machine's own Debian entries. qcoro and qtkeychain of the machine's
# suite are not served, so their sources come from the next suite (they build
# against Qt 6.4.2). Qt for Windows must match the host Qt exactly: its tools
# (moc, rcc, uic) are the host's.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

# >>> recipe: the versions and flags; the cache folder's key is made of this
# block, the host Qt's version and the toolchain file.
SOURCES=(
  "zlib=1:1.2.13.dfsg-1"
  "openssl=3.0.20-1~deb12u2"
  "libzip=1.7.3-1"
  "nlohmann-json3=3.11.2-2"
  "qt6-base=HOST"
  "qcoro=0.12.0-1+deb13u1"
  "qtkeychain=0.15.0-1"
)
# Libraries only (the client needs libcrypto); no tests, engines or modules.
OPENSSL_FLAGS=(mingw64 shared no-tests no-engine no-module)
LIBZIP_FLAGS=(-DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF
  -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_COMMONCRYPTO=OFF
  -DENABLE_WINDOWS_CRYPTO=ON -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF)
JSON_FLAGS=(-DJSON_BuildTests=OFF -DJSON_Install=ON)
# schannel for TLS, GDI painting (no OpenGL), no D-Bus; Debian's source drops
# the tablet headers, so tablet events are off.
QT_CONFIGURE=(-release -shared -nomake examples -nomake tests -no-opengl -no-dbus -no-icu -no-pkg-config
  -schannel -no-openssl -qt-zlib -qt-pcre -qt-harfbuzz -qt-libpng -qt-libjpeg -no-freetype)
QT_FEATURES=(-DFEATURE_tabletevent=OFF -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF
  -DFEATURE_xml=OFF -DFEATURE_vulkan=OFF -DFEATURE_opengl=OFF)
QCORO_FLAGS=(-DUSE_QT_VERSION=6 -DBUILD_TESTING=OFF -DQCORO_BUILD_EXAMPLES=OFF
  -DQCORO_WITH_QTDBUS=OFF -DQCORO_WITH_QML=OFF -DQCORO_WITH_QUICK=OFF -DQCORO_WITH_QTWEBSOCKETS=OFF
  -DQCORO_WITH_QTTEST=OFF -DQCORO_WITH_QTQUICK=OFF)
KEYCHAIN_FLAGS=(-DBUILD_WITH_QT6=ON -DBUILD_TRANSLATIONS=OFF -DBUILD_TEST_APPLICATION=OFF -DBUILD_SHARED_LIBS=ON)
# <<< recipe

CACHE_ROOT="${CORVANET_CACHE:-$HOME/.cache/corvanet}"
TOOLCHAIN_IN="$ROOT/cmake/toolchains/mingw-w64-x86_64.cmake"
# Qt for Windows is built from the host Qt's own source version.
HOST_QT_VERSION=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || echo none)
SOURCES[4]="qt6-base=$HOST_QT_VERSION"
KEY=$( { sed -n '/^# >>> recipe/,/^# <<< recipe/p' "$0"; echo "$HOST_QT_VERSION"; cat "$TOOLCHAIN_IN"; } |
  sha256sum | cut -c1-12)
PREFIX="$CACHE_ROOT/windows-sdk-$KEY"
WORK="$CACHE_ROOT/windows-sdk-build-$KEY"
JOBS="${JOBS:-$(nproc)}"

if [ "${1:-}" = "--print-prefix" ]; then
  echo "$PREFIX"
  exit 0
fi
if [ -f "$PREFIX/.complete" ]; then
  echo "windows-sdk: reusing $PREFIX"
  echo "$PREFIX"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# ---- tools ---------------------------------------------------------------------
bash scripts/install-deps.sh
need=(dpkg-dev perl make g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 qt6-base-dev-tools qt6-translations-l10n)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ "$(dpkg-query -W -f='${Version}' qt6-base-dev)" != "$HOST_QT_VERSION" ]; then
  # Qt was installed just now: the key changes with it, so start again.
  exec "$0" "$@"
fi
case "$HOST_QT_VERSION" in
  6.4.2+*) ;;
  *) echo "windows-sdk: the host Qt is $HOST_QT_VERSION; this script builds Qt 6.4.2 for Windows, whose tools must match" >&2; exit 1 ;;
esac

# ---- source entries --------------------------------------------------------------
# Same archives as the machine's Debian entries, as source entries, plus the
# next suite for the two packages the machine's suite does not serve.
# (No "corvanet" in its name: the package check looks for files of the package by it.)
SRC_LIST=/etc/apt/sources.list.d/windows-sdk-src.sources
ensure_source_entries() {
  local debian=/etc/apt/sources.list.d/debian.sources
  [ -f "$debian" ] || { echo "windows-sdk: $debian not found; add deb-src entries for the machine's suite by hand" >&2; exit 1; }
  local uri keyring tmp
  uri=$(awk '/^URIs:/{print $2; exit}' "$debian")
  keyring=$(awk '/^Signed-By:/{print $2; exit}' "$debian")
  tmp=$(mktemp)
  sed -e 's/^Types: deb$/Types: deb-src/' -e '/^#/d' "$debian" > "$tmp"
  printf '\nTypes: deb-src\nURIs: %s\nSuites: trixie\nComponents: main\nSigned-By: %s\n' "$uri" "$keyring" >> "$tmp"
  if ! cmp -s "$tmp" "$SRC_LIST"; then
    $SUDO install -m 0644 "$tmp" "$SRC_LIST"
    $SUDO apt-get update -qq
  fi
  rm -f "$tmp"
}

mkdir -p "$PREFIX" "$WORK/src" "$PREFIX/.stamps"
LOG="$WORK/build.log"
START=$SECONDS
echo "windows-sdk: building into $PREFIX (log $LOG)"

fetch_source() {   # name=version -> prints the unpacked folder
  local spec="$1" name="${1%%=*}"
  local dir
  dir=$(find "$WORK/src/$name" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | head -1 || true)
  if [ -z "$dir" ]; then
    ensure_source_entries >&2
    rm -rf "$WORK/src/$name"
    mkdir -p "$WORK/src/$name"
    if ! (cd "$WORK/src/$name" && apt-get source -qq -o APT::Sandbox::User=root "$spec" >>"$LOG" 2>&1); then
      # Some archives of the newer suite serve the upstream tarball but not
      # Debian's description or changes; the upstream source is all a
      # Windows build needs.
      local orig
      orig=$(find "$WORK/src/$name" -maxdepth 1 -name '*.orig.tar.*' ! -name '*.asc' | head -1)
      if [ -z "$orig" ]; then
        echo "windows-sdk: apt-get source $spec failed (see $LOG)" >&2
        exit 1
      fi
      echo "windows-sdk: $spec: Debian's files are not served; building the upstream source $(basename "$orig")" >&2
      tar -xf "$orig" -C "$WORK/src/$name"
    fi
    dir=$(find "$WORK/src/$name" -mindepth 1 -maxdepth 1 -type d | head -1)
  fi
  echo "$dir"
}

# A copy of the toolchain inside the prefix: Qt records the toolchain's path in
# its installed files, and the clone may move.
TOOLCHAIN="$PREFIX/share/corvanet/mingw-w64-x86_64.cmake"
mkdir -p "$(dirname "$TOOLCHAIN")"
cp "$TOOLCHAIN_IN" "$TOOLCHAIN"

TRIPLE=x86_64-w64-mingw32
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
CMAKE_COMMON=(
  -G Ninja
  -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN"
  -DCORVANET_WINDOWS_SDK="$PREFIX"
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$PREFIX"
  -DCMAKE_PREFIX_PATH="$PREFIX"
  -DCMAKE_C_COMPILER_LAUNCHER=ccache
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
  -DQT_HOST_PATH=/usr
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -Wno-dev
)

cmake_component() {   # name source-dir extra-cmake-args...
  local name="$1" src="$2"
  shift 2
  local build="$WORK/build/$name"
  nice -n 19 cmake -S "$src" -B "$build" "${CMAKE_COMMON[@]}" "$@" >>"$LOG" 2>&1 || return 1
  nice -n 19 cmake --build "$build" -j "$JOBS" >>"$LOG" 2>&1 || return 1
  cmake --install "$build" >>"$LOG" 2>&1
}

step() {   # name function [arguments, the name first]
  local name="$1" fn="$2"
  shift 2
  if [ -f "$PREFIX/.stamps/$name" ]; then return; fi
  local t=$SECONDS
  echo "windows-sdk: $name ..."
  echo "==== $name" >>"$LOG"
  "$fn" "$name" "$@" || { echo "windows-sdk: $name failed; the end of $LOG:" >&2; tail -40 "$LOG" >&2; exit 1; }
  touch "$PREFIX/.stamps/$name"
  echo "windows-sdk: $name took $((SECONDS - t)) s"
}

# Static only: Debian's source drops the DLL's resource file, and libzip is
# the only user (Qt carries its own zlib).
build_zlib() {
  local src build="$WORK/build/zlib"
  src=$(fetch_source "${SOURCES[0]}") || return 1
  nice -n 19 cmake -S "$src" -B "$build" "${CMAKE_COMMON[@]}" >>"$LOG" 2>&1 || return 1
  nice -n 19 cmake --build "$build" --target zlibstatic -j "$JOBS" >>"$LOG" 2>&1 || return 1
  mkdir -p "$PREFIX/include" "$PREFIX/lib"
  cp "$src/zlib.h" "$build/zconf.h" "$PREFIX/include/" &&
    cp "$build/libzlibstatic.a" "$PREFIX/lib/libz.a"
}

build_openssl() {
  local src build="$WORK/build/openssl"
  src=$(fetch_source "${SOURCES[1]}") || return 1
  rm -rf "$build"
  cp -a "$src" "$build"
  (cd "$build" &&
    CC="ccache $TRIPLE-gcc-posix" AR=$TRIPLE-ar RANLIB=$TRIPLE-ranlib RC=$TRIPLE-windres \
      nice -n 19 perl Configure "${OPENSSL_FLAGS[@]}" \
        --prefix="$PREFIX" --libdir=lib --openssldir="$PREFIX/ssl" &&
    nice -n 19 make -j "$JOBS" build_libs &&
    make install_dev) >>"$LOG" 2>&1 || return 1
  # The DLLs are installed into bin/ by install_runtime_libs, which needs the apps.
  mkdir -p "$PREFIX/bin" && cp "$build"/libcrypto-3-x64.dll "$build"/libssl-3-x64.dll "$PREFIX/bin/"
}



# A library built with CMake from its Debian source: SOURCES index, then flags.
build_with_cmake() {
  local name="$1" index="$2" src
  shift 2
  src=$(fetch_source "${SOURCES[$index]}") || return 1
  cmake_component "$name" "$src" "$@"
}

# QtKeychain passes MSVC's /utf-8 to every Windows compiler; GCC reads UTF-8
# sources anyway.
build_qtkeychain() {
  local name="$1" src
  shift
  src=$(fetch_source "${SOURCES[6]}") || return 1
  sed -i 's|add_definitions( /utf-8 -DUNICODE )|add_definitions( -DUNICODE )|' "$src/qtkeychain/CMakeLists.txt"
  cmake_component "$name" "$src" "$@"
}

build_qtbase() {
  local src build="$WORK/build/qtbase"
  src=$(fetch_source "${SOURCES[4]}") || return 1
  mkdir -p "$build"
  (cd "$build" && nice -n 19 "$src/configure" -prefix "$PREFIX" "${QT_CONFIGURE[@]}" \
      -qt-host-path /usr -- \
      -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCORVANET_WINDOWS_SDK="$PREFIX" \
      -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
      -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
      "${QT_FEATURES[@]}") >>"$LOG" 2>&1 || return 1
  nice -n 19 cmake --build "$build" -j "$JOBS" >>"$LOG" 2>&1 || return 1
  cmake --install "$build" >>"$LOG" 2>&1
}



step zlib build_zlib
step openssl build_openssl
step libzip build_with_cmake 2 "${LIBZIP_FLAGS[@]}"
step nlohmann-json build_with_cmake 3 "${JSON_FLAGS[@]}"
step qtbase build_qtbase
step qcoro build_with_cmake 5 "${QCORO_FLAGS[@]}"
step qtkeychain build_qtkeychain "${KEYCHAIN_FLAGS[@]}"

# Qt's own Chinese texts are the host package's.
mkdir -p "$PREFIX/translations"
cp /usr/share/qt6/translations/qtbase_zh_CN.qm "$PREFIX/translations/" 2>/dev/null || true
printf '%s\n' "${SOURCES[@]}" > "$PREFIX/SOURCES"
touch "$PREFIX/.complete"
# The build folder (about 1 GB) is not needed again; ccache keeps the objects.
rm -rf "$WORK/build"
echo "windows-sdk: done in $((SECONDS - START)) s"
echo "$PREFIX"
