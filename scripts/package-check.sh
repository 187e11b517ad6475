#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh), installs it with apt, starts
# the installed client offscreen for a few seconds and checks its start lines
# in its log, then purges the package and checks that nothing of it is left
# under /usr or /etc. Exits non-zero on the first failure; the package is
# purged on every way out.
#
# Runs as root or through sudo, with no terminal and no display (CI).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

say() { echo "package-check: $*"; }
fail() { echo "package-check: FAILED: $*" >&2; exit 1; }

"$ROOT/scripts/package.sh"

DEB="$(ls -t "$ROOT"/build/package/corvanet_*.deb 2>/dev/null | head -n 1)"
[ -n "$DEB" ] || fail "no package in build/package"
VERSION="$(dpkg-deb -f "$DEB" Version)"
say "checking $DEB"

WORK="$(mktemp -d)"
CLIENT_PID=""
cleanup() {
  if [ -n "$CLIENT_PID" ] && kill -0 "$CLIENT_PID" 2>/dev/null; then
    kill "$CLIENT_PID" 2>/dev/null || true
    wait "$CLIENT_PID" 2>/dev/null || true
  fi
  if dpkg-query -W -f='${Status}' corvanet 2>/dev/null | grep -q "installed"; then
    $SUDO apt-get purge -y -qq corvanet >/dev/null 2>&1 || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# What the package owns: its files and links, and the folders only it has.
dpkg-deb --fsys-tarfile "$DEB" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/\?$' > "$WORK/contents"
OWN_DIRS=(/usr/lib/corvanet /usr/libexec/corvanet /usr/share/doc/corvanet)

if dpkg-query -W -f='${Status}' corvanet 2>/dev/null | grep -q "installed"; then
  say "an earlier corvanet is installed; purging it first"
  $SUDO apt-get purge -y -qq corvanet >/dev/null
fi

# ---- install ----------------------------------------------------------------------------
# Recommends (pkexec for self-update, Qt's Chinese texts, CJK fonts) are left
# out: the check must not pull packages from the network.
$SUDO apt-get install -y -qq --no-install-recommends "$DEB" >/dev/null
[ "$(dpkg-query -W -f='${Version}' corvanet)" = "$VERSION" ] || fail "corvanet $VERSION is not installed"
[ -L /usr/bin/corvanet ] || fail "/usr/bin/corvanet is not a link"
while read -r path; do
  [ -e "$path" ] || [ -L "$path" ] || fail "installed package lacks $path"
done < "$WORK/contents"
for f in /usr/lib/corvanet/corvanet /usr/lib/corvanet/libcore/bin/libcore.so /usr/lib/corvanet/plugins/*.so \
         /usr/libexec/corvanet/corvanet-tunnel-helper /usr/libexec/corvanet/corvanet-update-install; do
  [ -e "$f" ] || continue
  if ldd "$f" | grep -q "not found"; then
    ldd "$f" | grep "not found" >&2
    fail "$f links a library the dependencies do not bring"
  fi
done
/usr/bin/corvanet --version | grep -qF "$VERSION" || fail "corvanet --version does not print $VERSION"

# ---- start ------------------------------------------------------------------------------
# A fresh user: temporary home, no session bus (no keyring), no display.
HOME_DIR="$WORK/home"
mkdir -p "$HOME_DIR/run"
chmod 0700 "$HOME_DIR/run"
LOG="$HOME_DIR/Documents/Corvanet/.corvanet_logs"
env -i PATH=/usr/bin:/bin HOME="$HOME_DIR" XDG_RUNTIME_DIR="$HOME_DIR/run" LANG=C.UTF-8 \
  QT_QPA_PLATFORM=offscreen /usr/bin/corvanet > "$WORK/client.out" 2>&1 &
CLIENT_PID=$!
started=""
for _ in $(seq 1 100); do
  if [ -f "$LOG" ] && grep -q "APP打开" "$LOG" && grep -qF "version:$VERSION code:" "$LOG"; then
    started=yes
    break
  fi
  kill -0 "$CLIENT_PID" 2>/dev/null || break
  sleep 0.2
done
if [ -z "$started" ]; then
  cat "$WORK/client.out" >&2
  [ -f "$LOG" ] && cat "$LOG" >&2
  fail "the installed client did not write its start lines to $LOG"
fi
# Still running a moment later: it started, it did not merely print.
sleep 2
kill -0 "$CLIENT_PID" 2>/dev/null || { cat "$WORK/client.out" >&2; fail "the installed client ended by itself"; }
kill "$CLIENT_PID"
wait "$CLIENT_PID" 2>/dev/null || true
CLIENT_PID=""
say "started: $(grep -m1 -F "version:$VERSION" "$LOG" | tr -d '\r')"

# ---- purge ------------------------------------------------------------------------------
$SUDO apt-get purge -y -qq corvanet >/dev/null
! dpkg-query -W -f='${Status}' corvanet 2>/dev/null | grep -q "installed" || fail "corvanet is still installed"
left=()
while read -r path; do
  case "$path" in
    /usr/*|/etc/*) ;;
    *) continue ;;
  esac
  # Shared folders (/usr/share/icons/hicolor/...) stay; whatever we put in them goes.
  if [ -L "$path" ] || [ -f "$path" ]; then left+=("$path"); fi
done < "$WORK/contents"
for dir in "${OWN_DIRS[@]}"; do
  [ -e "$dir" ] && left+=("$dir")
done
while read -r path; do left+=("$path"); done < <(find /etc /usr -name '*corvanet*' 2>/dev/null | grep -v "^$ROOT" || true)
if [ ${#left[@]} -gt 0 ]; then
  printf '  %s\n' "${left[@]}" >&2
  fail "purging left these behind"
fi
say "install, start and purge: OK"
