#!/usr/bin/env bash
# The README's run command. On a fresh Debian 12 machine: installs what is missing, builds
# kavolin-cli, makes a sample payload and its torrent with `kavolin-cli create`, seeds it with
# one kavolin-cli whose torrent announces to that same program's embedded tracker on
# 127.0.0.1, lets a second kavolin-cli find the seeder through the tracker and download the
# payload with its live view, compares the result byte for byte, shuts both down in order and
# prints a summary. Bounded in time; leaves nothing running and nothing behind.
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

# Runs one kavolin-cli in a settings directory and a runtime directory of its own, so the two
# instances never hand their torrents to each other and nothing touches the user's settings.
# Nothing leaves the machine: bound to 127.0.0.1, no UPnP, no update check. It becomes the
# program (exec), so run it with & and its pid is the program's.
run_cli() {  # name args...
    local name=$1
    shift
    mkdir -p "$work/$name/config" "$work/$name/run"
    chmod 700 "$work/$name/run"
    XDG_RUNTIME_DIR="$work/$name/run" HOME="$work/$name" exec "$cli" "$@" \
        --config-dir "$work/$name/config" \
        --set upnp=0 --set check_update=0 --set bind_ip=127.0.0.1
}

# Waits up to $1 seconds for process $2 to end; false when it is still running.
wait_end() {
    timeout "$1" tail --pid="$2" -f /dev/null
}

seed_port=$((20000 + RANDOM % 20000))
leech_port=$((seed_port + 1))
tracker="http://127.0.0.1:$seed_port/announce"

echo "== making a sample payload in $work/seed/sample"
mkdir -p "$work/seed/sample/docs" "$work/down"
head -c 48000000 /dev/urandom >"$work/seed/sample/video.bin"
head -c 3000000 /dev/urandom >"$work/seed/sample/docs/book.bin"
echo "Kavolin demo" >"$work/seed/sample/docs/readme.txt"

echo "== kavolin-cli create --seed: hashes the payload into $work/sample.torrent, announcing"
echo "   to the seeder's own embedded tracker ($tracker), then seeds it without hashing again"
run_cli seeder create --seed --tracker "$tracker" -o "$work/sample.torrent" \
    "$work/seed/sample" --port "$seed_port" >"$work/seeder.log" 2>&1 &
seeder_pid=$!
for _ in $(seq 1 300); do
    grep -q Seeding "$work/seeder.log" 2>/dev/null && break
    kill -0 "$seeder_pid" 2>/dev/null || { cat "$work/seeder.log"; exit 1; }
    sleep 0.1
done
if ! grep -q Seeding "$work/seeder.log"; then
    echo "the seeder did not start seeding within 30 s"
    cat "$work/seeder.log"
    exit 1
fi
sed 's/^/   seeder: /' "$work/seeder.log"

echo "== a second kavolin-cli finds the seeder through the tracker and downloads"
started=$(date +%s.%N)
run_cli leecher --port "$leech_port" --download-dir "$work/down" --exit-when-done \
    "$work/sample.torrent" &
leecher_pid=$!
if ! wait_end 120 "$leecher_pid"; then
    echo "the download did not finish within 120 s"
    exit 1
fi
status=0
wait "$leecher_pid" || status=$?
leecher_pid=""
ended=$(date +%s.%N)
if ((status != 0)); then
    echo "the downloading kavolin-cli ended with exit code $status"
    exit 1
fi

echo "== comparing the download with the original"
diff -r "$work/seed/sample" "$work/down/sample"
files=$(find "$work/down/sample" -type f | wc -l)
bytes=$(du -sb "$work/down/sample" | cut -f1)

echo "== shutting the seeder down (stop announce, final resume save)"
kill -INT "$seeder_pid"
if ! wait_end 30 "$seeder_pid"; then
    echo "the seeder did not exit within 30 s"
    exit 1
fi
wait "$seeder_pid" || true
seeder_pid=""

seconds=$(python3 -c "print($ended - $started)")
printf '== demo finished: %s files, %s bytes, identical, downloaded in %.1f s through the embedded tracker\n' \
    "$files" "$bytes" "$seconds"
