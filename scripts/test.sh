#!/usr/bin/env bash
# The README's test command: installs what is missing, builds, and runs every test.
#   scripts/test.sh            optimised build + unit and whole-program tests
#   CI=true scripts/test.sh    also the ASan+UBSan unit tests and a short run of every fuzzer
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

jobs=$(nproc)
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

if [[ "${CI:-}" == "true" || "${KAVOLIN_FULL_TESTS:-}" == "1" ]]; then
    cmake --preset asan >/dev/null
    cmake --build --preset asan -j "$jobs"
    # Whole-program tests (label e2e) run once, in the optimised build above.
    ctest --preset asan -j "$jobs" -LE e2e

    # The Release configuration (-O3 warns where -O2 does not), benchmarks included.
    cmake --preset bench >/dev/null
    cmake --build --preset bench -j "$jobs"

    scripts/fuzz.sh 20
fi
