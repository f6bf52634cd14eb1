#!/usr/bin/env bash
# install_test.sh BUILD_DIR WITH_KAVOLIN WITH_PNGS
# Installs the build into a temporary prefix and checks the installed files.
set -euo pipefail
build=$1
with_kavolin=$2
with_pngs=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

fail() {
    echo "install_test: $*" >&2
    exit 1
}
need() { [[ -f "$prefix/$1" ]] || fail "missing $1"; }

[[ -x "$prefix/bin/kavolin-cli" ]] || fail "missing bin/kavolin-cli"
if [[ "$with_kavolin" == 1 ]]; then
    [[ -x "$prefix/bin/kavolin" ]] || fail "missing bin/kavolin"
fi
need share/applications/kavolin.desktop
need share/mime/packages/kavolin.xml
need share/icons/hicolor/scalable/apps/kavolin.svg
if [[ "$with_pngs" == 1 || "$with_pngs" == ON || "$with_pngs" == true ]]; then
    for size in 16 32 48 64 128 256; do
        png=share/icons/hicolor/${size}x${size}/apps/kavolin.png
        need "$png"
        # The PNG's IHDR holds the width and height as big-endian words at bytes 16-23.
        dims=$(od --endian=big -An -tu4 -j16 -N8 "$prefix/$png" | tr -s ' ' | sed 's/^ //')
        [[ "$dims" == "$size $size" ]] || fail "$png is not ${size}x${size} ($dims)"
    done
fi

desktop="$prefix/share/applications/kavolin.desktop"
grep -qx 'Exec=kavolin %f' "$desktop" || fail "desktop entry: Exec"
grep -qx 'MimeType=application/x-bittorrent;' "$desktop" || fail "desktop entry: MimeType"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate refused the entry"
else
    echo "install_test: desktop-file-validate not installed, entry not validated"
fi
if command -v xmllint >/dev/null; then
    xmllint --noout "$prefix/share/mime/packages/kavolin.xml" "$prefix/share/icons/hicolor/scalable/apps/kavolin.svg" ||
        fail "malformed XML"
fi
if command -v update-mime-database >/dev/null; then
    # The package must compile into a MIME database that maps *.torrent to the type.
    update-mime-database "$prefix/share/mime" >/dev/null 2>&1 || fail "update-mime-database failed"
    grep -q 'application/x-bittorrent:\*\.torrent' "$prefix/share/mime/globs" || fail "no *.torrent glob"
fi
echo "install_test: ok"
