#!/usr/bin/env bash
# The project's side-by-side benchmark: kavolin-cli beside python3-libtorrent, Transmission and
# aria2 (recheck, transfer, swarm in network namespaces, many torrents, torrent making, swarms
# on an emulated internet).
#
#   cmake --preset bench && cmake --build --preset bench -j2
#   sudo bench/compare.sh                        # full sizes (about 25 minutes today)
#   sudo bench/compare.sh --only ade             # one part: a, b, c, d, e and/or f
#   sudo bench/compare.sh --big-mib 64 --swarm-mib 32 --many 20 --idle-window 10
#   bench/compare.sh --help
#
# Root is needed for the network namespaces of the swarms (c, f); run without it, skip them
# (--only abde). (f) brings up /work/shared/wan (WAN_SH) and takes it down again; it runs only
# while no other wan* namespace exists. The results go to bench/results/compare-*.txt.
#
# The Python side ends what it starts and removes its namespaces, also on Ctrl-C. This
# wrapper is the net below it: should the Python side die without cleaning up, it ends the
# processes it had started (by their recorded ids) and removes the namespaces named after
# this run.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

export KVB_TAG="kvb$$"
export KVB_PIDFILE BENCH_TMP
KVB_PIDFILE=$(mktemp "${TMPDIR:-/tmp}/kavolin-bench-pids.XXXXXX")
# The data of this run lives under a folder of its own, removed at the end (unless --keep).
BENCH_TMP=$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/kavolin-bench-run.XXXXXX")
keep=0
for arg in "$@"; do [[ $arg == --keep ]] && keep=1; done

cleanup() {
    local pid ns
    while read -r pid; do
        # Only a process that still leads the group it was started in is ours.
        if [[ -r /proc/$pid/stat ]] &&
            [[ $(awk '{print $5}' "/proc/$pid/stat" 2>/dev/null) == "$pid" ]]; then
            kill -KILL -- "-$pid" 2>/dev/null
        fi
    done <"$KVB_PIDFILE"
    rm -f "$KVB_PIDFILE"
    # The emulated internet of (f), when this run brought it up and could not take it down.
    [[ -f $BENCH_TMP/wan-up ]] && bash "${WAN_SH:-/work/shared/wan/net.sh}" down
    ((keep)) || rm -rf "$BENCH_TMP"
    for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep -E "^${KVB_TAG}[hn][0-9]*$"); do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
        ip netns del "$ns" 2>/dev/null
    done
}
trap cleanup EXIT

/usr/bin/python3 "$here/compare.py" "$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null' INT TERM
rc=0
while kill -0 "$child" 2>/dev/null; do
    wait "$child"
    rc=$?
done
exit "$rc"
