#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
# Idempotent: apt-get runs only when something is missing.
#   scripts/deps.sh            what building and testing need
#   scripts/deps.sh --bench    and also the other clients of bench/compare.sh
set -euo pipefail

PACKAGES=(
    # build
    cmake ninja-build g++ pkg-config zlib1g-dev libminiupnpc-dev
    libssl-dev  # libssl: TLS for https://; libcrypto: the update's Ed25519 signature (and SHA-1 as a benchmark yardstick)
    # the desktop program (Qt 6 Widgets), its screenshots under a virtual X server
    qt6-base-dev xvfb xauth
    xdotool  # screenshots and one desktop e2e case: pause a torrent in the window as a user does
    # unit tests, benchmarks, fuzzing, formatting
    libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev clang-format
    binutils  # addr2line: names the frames of a crash dump (kavolin-cli --read-dump)
    # test peers and torrent makers (never linked)
    python3 python3-libtorrent transmission-cli transmission-daemon mktorrent opentracker
    aria2  # a leecher that finds our seed through a UDP tracker
    openssl  # the test CA and server certificate of the HTTPS tests
    # network namespaces for the tests whose peers need addresses of their own
    iproute2
)
if [[ ${1:-} == --bench ]]; then
    PACKAGES+=(
        # benchmarks only: the other clients bench/compare.sh measures us against
        wrk
        # the emulated internet of bench/compare.sh (f): its delay queue is an iptables rule
        iptables
    )
fi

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
