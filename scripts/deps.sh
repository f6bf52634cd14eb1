#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
# Idempotent: apt-get runs only when something is missing.
set -euo pipefail

PACKAGES=(
    # build
    cmake ninja-build g++ pkg-config zlib1g-dev
    # unit tests, benchmarks, fuzzing, formatting
    libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev clang-format
    libssl-dev  # benchmarks only: libcrypto's SHA-1 as a yardstick
    # test peers and torrent makers (never linked)
    python3 python3-libtorrent transmission-cli mktorrent
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "deps: installing ${missing[*]}"
    SUDO=""
    if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
