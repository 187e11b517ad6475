#!/usr/bin/env bash
# The Windows build under Wine: installs what is missing (mingw-w64, Wine),
# cross-builds (preset windows-cross) the Qt-free Windows code, its tests and
# the stand-in libcore.dll, and, when the Windows libraries of
# scripts/windows-sdk.sh are in their cache folder, the whole client, its
# deployment folder and the tests that run on Windows; then runs the tests
# under Wine in a fresh prefix. ctest options narrow the run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# The installer's tools, used by the Windows build only.
missing=()
for p in wixl osslsigncode; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
sdk=$(bash scripts/windows-sdk.sh --print-prefix)
if [ -f "$sdk/.complete" ]; then
  echo "windows-test: the whole client, with the Windows libraries in $sdk"
  export CORVANET_WINDOWS_SDK="$sdk"
else
  echo "windows-test: no Windows libraries in $sdk (scripts/windows-sdk.sh builds them): the Qt-free part only"
  export CORVANET_WINDOWS_SDK=""
fi
cmake --preset windows-cross
cmake --build --preset windows-cross -j "${JOBS:-2}"
ctest --preset windows-cross "$@"
