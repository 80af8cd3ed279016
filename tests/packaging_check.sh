#!/usr/bin/env bash
# Installs the bundle into a scratch root and checks that the desktop tools accept it.
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
test -x "$root/usr/bin/quillbox-desktop"
desktop="$root/usr/share/applications/com.quillbox.desktop.desktop"
desktop-file-validate "$desktop"
grep -qx 'Exec=quillbox-desktop %U' "$desktop"
grep -qx 'MimeType=application/pdf;' "$desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.quillbox.desktop.metainfo.xml"
for size in 32 128 256; do
  test -s "$root/usr/share/icons/hicolor/${size}x${size}/apps/com.quillbox.desktop.png"
done
echo "bundle ok"
