#!/usr/bin/env bash
# Builds the Debian package build/package/corvanet_<version>_<arch>.deb:
# installs what is missing, configures and builds the release preset (only the
# client, its web-view plugin, the production tunnel core, the tunnel helper
# and the update's install step), lays the files out, computes the dependencies from what the binaries
# link, and checks the result (desktop entry, AppStream metadata, lintian).
#
# Settings (environment):
#   CORVANET_UPDATE_PUBKEY_FILE   the publisher's public key (PEM) compiled into
#                                 the client; without it the package never
#                                 updates itself and says so when a new version
#                                 is offered
#   CORVANET_UPDATE_SIGNING_KEY   the matching private key (PEM): also writes
#                                 the detached signature <package>.sig
#   CORVANET_PACKAGE_JOBS         parallel build jobs (default 2)
#
# Runs as root or through sudo, with no terminal (CI).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/release"
OUT="$ROOT/build/package"
APP_ID="example.corvanet.Corvanet"
PREFIX=/usr/lib/corvanet
JOBS="${CORVANET_PACKAGE_JOBS:-2}"
PUBKEY="${CORVANET_UPDATE_PUBKEY_FILE:-}"
SIGNKEY="${CORVANET_UPDATE_SIGNING_KEY:-}"

say() { echo "package: $*"; }
die() { echo "package: $*" >&2; exit 1; }

if [ -n "$PUBKEY" ]; then
  PUBKEY="$(realpath "$PUBKEY")" || die "no such key file: $CORVANET_UPDATE_PUBKEY_FILE"
fi

"$ROOT/scripts/install-deps.sh"
cd "$ROOT"

# ---- build --------------------------------------------------------------------
# Debian's hardening flags (stack protector, fortify, relro, bind-now), without
# debug information: the package ships stripped binaries.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
nodebug() { sed -e 's/\(^\| \)-g\( \|$\)/ /g'; }
CPPF="$(dpkg-buildflags --get CPPFLAGS)"
CF="$(dpkg-buildflags --get CFLAGS | nodebug) $CPPF"
CXXF="$(dpkg-buildflags --get CXXFLAGS | nodebug) $CPPF"
LDF="$(dpkg-buildflags --get LDFLAGS)"
cmake --preset release \
  -DCMAKE_C_FLAGS="$CF" -DCMAKE_CXX_FLAGS="$CXXF" \
  -DCMAKE_EXE_LINKER_FLAGS="$LDF" -DCMAKE_SHARED_LINKER_FLAGS="$LDF" -DCMAKE_MODULE_LINKER_FLAGS="$LDF" \
  -DCORVANET_UPDATE_PUBKEY_FILE="$PUBKEY" >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target corvanet corvanet_qrweb corvanet_tunnelcore corvanet-tunnel-helper \
  corvanet-update-install

cache() { sed -n "s/^$1:[A-Z]*=//p" "$BUILD/CMakeCache.txt"; }
VERSION="$(cache CORVANET_VERSION)"
BUILD_CODE="$(cache CORVANET_BUILD_CODE)"
ARCH="$(dpkg --print-architecture)"
[ -n "$VERSION" ] || die "no version in $BUILD/CMakeCache.txt"
DEB="$OUT/corvanet_${VERSION}_${ARCH}.deb"
[ -n "$PUBKEY" ] || say "no publisher key (CORVANET_UPDATE_PUBKEY_FILE): this package will not update itself"

# ---- lay out --------------------------------------------------------------------
STAGE="$OUT/stage"
rm -rf "$STAGE" "$OUT"/corvanet_*.deb "$OUT"/corvanet_*.deb.sig
mkdir -p "$STAGE/DEBIAN"
# Files 0644, folders and programs 0755, whatever the umask.
umask 022
put() { install -D -m "$1" "$2" "$STAGE$3"; }

# The client finds the core (libcore/bin/libcore.so) and its plugins below the
# folder it runs from, so they all live under one prefix.
put 0755 "$BUILD/bin/corvanet" "$PREFIX/corvanet"
put 0644 "$BUILD/tunnel/libcore/bin/libcore.so" "$PREFIX/libcore/bin/libcore.so"
if [ -f "$BUILD/bin/plugins/libcorvanet_qrweb.so" ]; then
  put 0644 "$BUILD/bin/plugins/libcorvanet_qrweb.so" "$PREFIX/plugins/libcorvanet_qrweb.so"
else
  say "Qt WebEngine missing: the messenger QR login will have no web view"
fi
mkdir -p "$STAGE/usr/bin"
ln -s ../lib/corvanet/corvanet "$STAGE/usr/bin/corvanet"
put 0755 "$BUILD/bin/corvanet-tunnel-helper" /usr/libexec/corvanet/corvanet-tunnel-helper
# The privileged step of a self-update (the client's installer command starts it through pkexec).
put 0755 "$BUILD/bin/corvanet-update-install" /usr/libexec/corvanet/corvanet-update-install
for unit in corvanet-tunnel-helper.service corvanet-tunnel-helper.socket; do
  put 0644 "$ROOT/tunnelcore/helper/systemd/$unit" "/usr/lib/systemd/system/$unit"
done

# Like dh_strip: no symbols beyond the dynamic ones, no build notes.
find "$STAGE$PREFIX" "$STAGE/usr/libexec" -type f -print0 |
  xargs -0 strip --strip-unneeded --remove-section=.comment --remove-section=.note

put 0644 "$ROOT/packaging/linux/$APP_ID.desktop" "/usr/share/applications/$APP_ID.desktop"
"$ROOT/scripts/artwork/desktop-icons.sh" "$STAGE/usr/share/icons" "$APP_ID"
find "$STAGE/usr/share/icons" -type f -exec chmod 0644 {} +

RELEASE_DATE="$(date -u -d "@${SOURCE_DATE_EPOCH:-$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null || date +%s)}" +%F)"
mkdir -p "$STAGE/usr/share/metainfo"
sed -e "s/@VERSION@/$VERSION/g" -e "s/@DATE@/$RELEASE_DATE/g" \
  "$ROOT/packaging/linux/$APP_ID.metainfo.xml.in" > "$STAGE/usr/share/metainfo/$APP_ID.metainfo.xml"

mkdir -p "$STAGE/usr/share/man/man1"
sed -e "s/@VERSION@/$VERSION/g" -e "s/@DATE@/$RELEASE_DATE/g" "$ROOT/packaging/linux/corvanet.1.in" |
  gzip -9n > "$STAGE/usr/share/man/man1/corvanet.1.gz"
chmod 0644 "$STAGE/usr/share/man/man1/corvanet.1.gz"

DOC="$STAGE/usr/share/doc/corvanet"
put 0644 "$ROOT/packaging/debian/copyright" /usr/share/doc/corvanet/copyright
sed -e "s/@VERSION@/$VERSION/g" -e "s/@BUILD_CODE@/$BUILD_CODE/g" \
  -e "s/@DATE_RFC2822@/$(date -u -R -d "$RELEASE_DATE")/g" \
  "$ROOT/packaging/debian/changelog.in" | gzip -9n > "$DOC/changelog.gz"
chmod 0644 "$DOC/changelog.gz"

for script in postinst prerm postrm; do
  install -m 0755 "$ROOT/packaging/debian/$script" "$STAGE/DEBIAN/$script"
done

# ---- dependencies -----------------------------------------------------------------
# dpkg-shlibdeps wants a source tree's debian/control; a scratch one will do.
SCRATCH="$(mktemp -d)"
trap 'rm -rf "$SCRATCH"' EXIT
mkdir -p "$SCRATCH/debian"
printf 'Source: corvanet\n\nPackage: corvanet\nArchitecture: any\n' > "$SCRATCH/debian/control"
mapfile -t ELF < <(find "$STAGE$PREFIX" "$STAGE/usr/libexec" -type f)
SHLIBS="$(cd "$SCRATCH" && dpkg-shlibdeps -O "${ELF[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')"
[ -n "$SHLIBS" ] || die "dpkg-shlibdeps found no dependencies"
# Not linked but needed at run time: the X11 platform plugin (the window), the
# WireGuard engine the helper starts, and the schema of the desktop's proxy
# setting (system-proxy mode).
DEPENDS="$SHLIBS, qt6-qpa-plugins, wireguard-go, gsettings-desktop-schemas"

# ---- control, build, check -----------------------------------------------------------
INSTALLED_SIZE="$(du -sk --exclude=DEBIAN "$STAGE" | cut -f1)"
sed -e "s/@VERSION@/$VERSION/" -e "s/@ARCH@/$ARCH/" -e "s/@INSTALLED_SIZE@/$INSTALLED_SIZE/" \
  -e "s/@DEPENDS@/$DEPENDS/" "$ROOT/packaging/debian/control.in" > "$STAGE/DEBIAN/control"
cat >> "$STAGE/DEBIAN/control" <<'EOF'
Recommends: pkexec, qt6-translations-l10n, fonts-noto-cjk
Suggests: network-manager
EOF
(cd "$STAGE" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z | xargs -0 md5sum) \
  > "$STAGE/DEBIAN/md5sums"
chmod 0644 "$STAGE/DEBIAN/control" "$STAGE/DEBIAN/md5sums"

desktop-file-validate "$STAGE/usr/share/applications/$APP_ID.desktop"
appstreamcli validate --no-net "$STAGE/usr/share/metainfo/$APP_ID.metainfo.xml"

dpkg-deb --root-owner-group -Zxz --build "$STAGE" "$DEB" >/dev/null
rm -rf "$STAGE"

if [ -n "$SIGNKEY" ]; then
  openssl dgst -sha256 -sign "$SIGNKEY" -out "$DEB.sig" "$DEB"
  if [ -n "$PUBKEY" ]; then
    openssl dgst -sha256 -verify "$PUBKEY" -signature "$DEB.sig" "$DEB" >/dev/null ||
      die "the signing key does not match the publisher key compiled in"
  fi
  say "signed: $DEB.sig"
fi

# Errors fail the build; warnings are listed (docs/architecture.md says why each stays).
lintian --fail-on error --tag-display-limit 0 "$DEB"
say "built $DEB"
