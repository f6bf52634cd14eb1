#!/usr/bin/env bash
# Screenshots of the desktop program: 100 % and 200 % scale, light and dark palette. The main
# window with a handful of torrents in different states (seeding, downloading from a local
# libtorrent seeder, checking, paused, stopped, failed); with the download selected, one
# picture of each detail tab and one of its Torrent Properties dialog; and the dialogs: every
# preferences page, the scheduler grid off and on, torrent creation while hashing, add from
# URL while downloading, About and the debug information.
#
#   scripts/screenshots.sh [OUTPUT_DIR]     (default: build/screenshots)
#
# Everything runs on 127.0.0.1 under a virtual X server (Xvfb) with its own settings
# directory, and is stopped again when the script ends, also when it fails. Needs a build
# (cmake --build --preset default --target kavolin kavolin-cli), xvfb, xdotool and
# python3-libtorrent (scripts/deps.sh installs them).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${1:-$root/build/screenshots}
build=${KAVOLIN_BUILD:-$root/build/default}
# A missing build is made here (the default preset) rather than failing deep in the script;
# without Qt 6 there is no desktop program to picture, which one line says.
if [[ ! -x $build/src/app/kavolin || ! -x $build/src/app/kavolin-cli ]]; then
    if [[ -n ${KAVOLIN_BUILD:-} ]]; then
        echo "screenshots: no kavolin in $build; build it first (cmake --build $build --target kavolin kavolin-cli)" >&2
        exit 1
    fi
    "$here/deps.sh"
    (cd "$root" && cmake --preset default >/dev/null &&
        cmake --build --preset default --target kavolin-cli &&
        { cmake --build --preset default --target kavolin 2>/dev/null || true; })
    if [[ ! -x $build/src/app/kavolin ]]; then
        echo "screenshots: the desktop program was not built (Qt 6 Widgets missing?); run scripts/deps.sh, then cmake --preset default" >&2
        exit 1
    fi
fi
exec timeout --kill-after=10 600 /usr/bin/python3 "$here/screenshots.py" \
    --kavolin "$build/src/app/kavolin" --cli "$build/src/app/kavolin-cli" --out "$out"
