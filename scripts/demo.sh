#!/usr/bin/env bash
# The README's run command: one kavolin-cli seeds a sample torrent, a second one downloads it
# from the first over 127.0.0.1 with its live view, the result is compared byte for byte, and
# both are shut down in order. Bounded; leaves nothing running and nothing behind.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target kavolin-cli
cli=$PWD/build/default/src/app/kavolin-cli

work=$(mktemp -d /tmp/kavolin-demo-XXXXXX)
seeder_pid=""
leecher_pid=""
cleanup() {
    for pid in $leecher_pid $seeder_pid; do
        kill -KILL "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

echo "== making a sample payload and its torrent in $work"
mkdir -p "$work/seed/sample/docs" "$work/down"
head -c 12000000 /dev/urandom >"$work/seed/sample/video.bin"
head -c 3000000 /dev/urandom >"$work/seed/sample/docs/book.bin"
echo "Kavolin demo" >"$work/seed/sample/docs/readme.txt"
mktorrent -a http://127.0.0.1:9/announce -l 16 -o "$work/sample.torrent" "$work/seed/sample" >/dev/null

seed_port=$((20000 + RANDOM % 20000))
leech_port=$((seed_port + 1))
common=(--set upnp=0 --set check_update=0 --set bind_ip=127.0.0.1)

start() {  # name port args...: becomes kavolin-cli (run it in a subshell or with &)
    local name=$1 port=$2
    shift 2
    mkdir -p "$work/$name/config" "$work/$name/run"
    chmod 700 "$work/$name/run"
    XDG_RUNTIME_DIR="$work/$name/run" HOME="$work/$name" exec \
        "$cli" --config-dir "$work/$name/config" --port "$port" "${common[@]}" "$@"
}

echo "== starting the seeder on 127.0.0.1:$seed_port"
start seeder "$seed_port" --download-dir "$work/seed" "$work/sample.torrent" \
    >"$work/seeder.log" 2>&1 &
seeder_pid=$!
for _ in $(seq 1 300); do
    grep -q Seeding "$work/seeder.log" 2>/dev/null && break
    kill -0 "$seeder_pid" 2>/dev/null || { cat "$work/seeder.log"; exit 1; }
    sleep 0.1
done
grep -q Seeding "$work/seeder.log" || { echo "the seeder did not start seeding"; exit 1; }

echo "== downloading with a second kavolin-cli"
start leecher "$leech_port" --download-dir "$work/down" --peer "127.0.0.1:$seed_port" \
    --exit-when-done "$work/sample.torrent" &
leecher_pid=$!
if ! timeout 120 tail --pid="$leecher_pid" -f /dev/null; then
    echo "the download did not finish within 120 s"
    exit 1
fi
wait "$leecher_pid"
leecher_pid=""

echo "== comparing the download with the original"
diff -r "$work/seed/sample" "$work/down/sample"
echo "identical: $(find "$work/down/sample" -type f | wc -l) files, $(du -sb "$work/down/sample" | cut -f1) bytes"

echo "== shutting the seeder down"
kill -INT "$seeder_pid"
timeout 30 tail --pid="$seeder_pid" -f /dev/null
wait "$seeder_pid" || true
seeder_pid=""
echo "== demo finished"
