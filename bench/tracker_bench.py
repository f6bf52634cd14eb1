#!/usr/bin/env python3
"""Announces per second: the tracker that kavolin-cli answers on its peer port beside
opentracker, on 127.0.0.1, under wrk (random peer ids over a pool of random info hashes,
"Connection: close" on every request), with the peak RSS of both.

    cmake --preset bench && cmake --build --preset bench -j2 --target kavolin-cli
    bench/tracker_bench.py [--cli build/bench/src/app/kavolin-cli] [--seconds 10]
                           [--connections 10,100] [--pool 1000]

Each load runs for --seconds against each tracker in turn, in one run of this script:
kavolin-cli with its default settings (seeding a tiny torrent of its own), then opentracker,
whose packaged build tracks only whitelisted torrents (the pool is its whitelist). A probe
announce checks first that each answers with peers rather than a failure. Every process
started here is ended when the script ends, also on failure or Ctrl-C. Results: stdout and
bench/results/tracker-*.txt.
"""

import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402
from benchlib import Proc  # noqa: E402
import kvtest  # noqa: E402  (on the path through benchlib)

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(proc, port, timeout=20):
    def up():
        if not proc.alive():
            raise RuntimeError("%s ended early:\n%s" % (proc.name, proc.errors()[-2000:]))
        with socket.socket() as s:
            s.settimeout(0.5)
            return s.connect_ex(("127.0.0.1", port)) == 0
    benchlib.wait_until("%s to listen" % proc.name, up, timeout, interval=0.1)


def start_kavolin(cli, work, name):
    root = os.path.join(work, name)
    config, data, run = (os.path.join(root, d) for d in ("config", "data", "run"))
    for d in (config, data):
        os.makedirs(d, exist_ok=True)
    os.makedirs(run, mode=0o700, exist_ok=True)
    # kavolin-cli needs a torrent to run: a tiny one of its own (its tracker is dead).
    with open(os.path.join(data, "tiny.bin"), "wb") as f:
        f.write(b"tracker bench\n" * 100)
    torrent = os.path.join(root, "tiny.torrent")
    subprocess.run(["mktorrent", "-a", "http://127.0.0.1:9/announce", "-o", torrent,
                    os.path.join(data, "tiny.bin")], check=True, capture_output=True, timeout=30)
    port = free_port()
    argv = [cli, "--config-dir", config, "--download-dir", data, "--port", str(port),
            "--set", "upnp=0", "--set", "check_update=0", "--set", "bind_ip=127.0.0.1",
            "--quiet", torrent]
    env = dict(os.environ, XDG_RUNTIME_DIR=run, HOME=root,
               XDG_CONFIG_HOME=os.path.join(root, "xdg"))
    proc = Proc(name, argv, os.path.join(work, "logs"), env=env)
    wait_listening(proc, port)
    return proc, port


def start_opentracker(work, hash_file):
    port = free_port()
    root = os.path.join(work, "opentracker")
    os.makedirs(root, exist_ok=True)
    # The packaged build tracks only the torrents of its whitelist: the pool is that list. It
    # changes its root to -d when started as root, so the list is named relative to it.
    shutil.copy(hash_file, os.path.join(root, "whitelist.txt"))
    proc = Proc("opentracker", ["opentracker", "-i", "127.0.0.1", "-p", str(port),
                                "-P", str(port), "-d", root, "-w", "whitelist.txt"],
                os.path.join(work, "logs"), cwd=root)
    wait_listening(proc, port)
    return proc, port


def probe(port, hash_hex):
    """One announce of a pool hash; the reply's body, to tell real answers from refusals."""
    query = "info_hash=%s&peer_id=-XX0001-benchprobe00&port=6881&left=1" % "".join(
        "%%%s" % hash_hex[i:i + 2] for i in range(0, 40, 2))
    reply = kvtest.exchange(
        port, b"GET /announce?%s HTTP/1.1\r\nConnection: close\r\n\r\n" % query.encode())
    return reply.partition(b"\r\n\r\n")[2]


def run_wrk(port, connections, seconds, hash_file, work):
    argv = ["wrk", "-t", "2", "-c", str(connections), "-d", "%ds" % seconds, "--timeout", "5s",
            "-s", os.path.join(HERE, "tracker_announce.lua"),
            "http://127.0.0.1:%d" % port, "--", hash_file]
    proc = Proc("wrk-%d-%d" % (port, connections), argv, os.path.join(work, "logs"))
    if not proc.reap(seconds + 30):
        proc.stop(signal.SIGKILL)
        raise benchlib.Timeout("wrk did not finish")
    out = proc.output()
    rate = re.search(r"Requests/sec:\s+([\d.]+)", out)
    done = re.search(r"(\d+) requests in", out)
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)",
                       out)
    return {
        "rate": float(rate.group(1)) if rate else 0.0,
        "requests": int(done.group(1)) if done else 0,
        "non2xx": int(non2xx.group(1)) if non2xx else 0,
        "errors": sum(int(g) for g in errors.groups()) if errors else 0,
        "raw": out,
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--cli", default=None)
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--connections", default="10,100")
    ap.add_argument("--pool", type=int, default=1000)
    args = ap.parse_args()
    cli = args.cli
    if cli is None:
        for preset in ("bench", "default"):
            candidate = os.path.join(ROOT, "build", preset, "src", "app", "kavolin-cli")
            if os.access(candidate, os.X_OK):
                cli = candidate
                break
    for tool in ("wrk", "opentracker", "mktorrent"):
        if shutil.which(tool) is None:
            sys.exit("%s is missing" % tool)
    if not cli or not os.access(cli, os.X_OK):
        sys.exit("no kavolin-cli: build it or give --cli")
    loads = [int(c) for c in args.connections.split(",")]

    work = tempfile.mkdtemp(prefix="kavolin-tracker-bench-")
    hash_file = os.path.join(work, "info-hashes.txt")
    with open(hash_file, "w") as f:
        for _ in range(args.pool):
            f.write(os.urandom(20).hex() + "\n")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    rows = []
    try:
        trackers = [
            ("kavolin-cli", lambda: start_kavolin(cli, work, "kavolin")),
            ("opentracker", lambda: start_opentracker(work, hash_file)),
        ]
        for name, start in trackers:
            proc, port = start()
            with open(hash_file) as f:
                first = f.readline().strip()
            # A whitelist is read in the background: give it a few seconds.
            try:
                benchlib.wait_until("%s to accept announces" % name,
                                    lambda: b"5:peers" in probe(port, first), 10, interval=0.2)
            except benchlib.Timeout:
                raise RuntimeError("%s refuses the announces: %r" %
                                   (name, probe(port, first)[:200]))
            for c in loads:
                r = run_wrk(port, c, args.seconds, hash_file, work)
                cpu = proc.cpu_now()
                rows.append((name, c, r, proc))
                print("%-22s %4d conns: %9.0f announces/s  (%d answered, %d non-2xx, "
                      "%d socket errors)  cpu so far %.1f s" %
                      (name, c, r["rate"], r["requests"], r["non2xx"], r["errors"], cpu),
                      flush=True)
            proc.stop(signal.SIGINT if name.startswith("kavolin") else signal.SIGTERM)
        lines = ["Tracker announces on 127.0.0.1: wrk -t2 -d%ds, random peer ids over %d random "
                 "info hashes, Connection: close" % (args.seconds, args.pool), "",
                 "%-22s %6s %14s %10s %8s %14s" % ("tracker", "conns", "announces/s",
                                                   "non-2xx", "errors", "peak RSS MiB")]
        for name, c, r, proc in rows:
            lines.append("%-22s %6d %14.0f %10d %8d %14.1f" % (
                name, c, r["rate"], r["non2xx"], r["errors"], proc.peak_mib))
        report = "\n".join(lines) + "\n"
        print()
        print(report)
        os.makedirs(os.path.join(HERE, "results"), exist_ok=True)
        out = os.path.join(HERE, "results", time.strftime("tracker-%Y%m%d-%H%M%S.txt"))
        with open(out, "w") as f:
            f.write(report)
        print("written to", out)
    finally:
        benchlib.stop_all()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
