#!/usr/bin/env python3
"""UDP tracker announces per second: our UDP tracker client (bench/udp_announce_bench, the
client the engine uses, on a network thread of its own) beside python3-libtorrent, both
announcing the same pool of torrents to one opentracker on 127.0.0.1 (UDP only).

    cmake --preset bench && cmake --build --preset bench -j2 --target udp_announce_bench
    bench/udp_tracker_bench.py [--bench build/bench/bench/udp_announce_bench]
                               [--torrents 20000] [--window 200]

Ours: --torrents announces, at most --window in flight, first send to last answer.
libtorrent: a session to which the torrents are added (not auto-managed, so each announces
started at once) --window at a time, the next one as an answer comes, from the first add to
the last tracker reply; it sends them all over one socket. (Added all at once, the burst of
answers overflows its socket's buffer and most announces time out.) The pool's info hashes are
opentracker's whitelist. Every process started here is ended when the script ends. Results:
stdout and bench/results/udp-tracker.txt.
"""

import argparse
import hashlib
import os
import re
import shutil
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402
from benchlib import Proc  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, str):
        value = value.encode()
    if isinstance(value, bytes):
        return b"%d:%s" % (len(value), value)
    return b"d" + b"".join(bencode(k) + bencode(v) for k, v in sorted(value.items())) + b"e"


def pool(count):
    """Info dictionaries of one-byte torrents and their info hashes."""
    infos = []
    for i in range(count):
        info = {"name": "udp-bench-%05d" % i, "length": 1, "piece length": 16384,
                "pieces": hashlib.sha1(b"%d" % i).digest()}
        infos.append((info, hashlib.sha1(bencode(info)).digest()))
    return infos


def start_opentracker(work, hashes):
    port = free_udp_port()
    root = os.path.join(work, "opentracker")
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "whitelist.txt"), "w") as f:
        f.writelines(h.hex() + "\n" for h in hashes)
    proc = Proc("opentracker", ["opentracker", "-i", "127.0.0.1", "-P", str(port),
                                "-d", root, "-w", "whitelist.txt"],
                os.path.join(work, "logs"), cwd=root)
    time.sleep(1.0)  # UDP: nothing to connect to; it is up once it has read its list
    if not proc.alive():
        raise RuntimeError("opentracker ended early:\n%s" % proc.errors()[-2000:])
    return proc, port


def run_ours(bench, port, hash_file, count, window, work):
    proc = Proc("ours", [bench, str(port), hash_file, str(count), str(window)],
                os.path.join(work, "logs"))
    if not proc.reap(300):
        raise benchlib.Timeout("udp_announce_bench did not finish")
    out = proc.output()
    m = re.search(r"announces (\d+) failed (\d+) peers (\d+) seconds ([\d.]+) rate (\d+)", out)
    if not m:
        raise RuntimeError("no result:\n%s\n%s" % (out, proc.errors()[-2000:]))
    done, failed, _, seconds, rate = m.groups()
    return {"done": int(done) - int(failed), "failed": int(failed), "seconds": float(seconds),
            "rate": float(rate)}


def run_libtorrent(infos, port, window, work):
    import libtorrent as lt
    ses = lt.session({
        "listen_interfaces": "127.0.0.1:0", "enable_dht": False, "enable_lsd": False,
        "enable_upnp": False, "enable_natpmp": False, "enable_outgoing_utp": False,
        "enable_incoming_utp": False, "outgoing_interfaces": "127.0.0.1",
        "alert_mask": lt.alert.category_t.tracker_notification | lt.alert.category_t.error_notification,
        "alert_queue_size": 100000, "announce_to_all_trackers": False,
        "active_limit": -1, "active_downloads": -1, "active_seeds": -1,
        "active_tracker_limit": -1,
    })
    save = os.path.join(work, "lt-save")
    os.makedirs(save, exist_ok=True)
    url = "udp://127.0.0.1:%d/announce" % port
    tis = [lt.torrent_info(lt.bdecode(bencode({"info": info, "announce": url})))
           for info, _ in infos]
    replies = 0
    errors = 0
    added = 0

    def add_next():
        nonlocal added
        params = lt.add_torrent_params()
        params.ti = tis[added]
        params.save_path = save
        params.flags &= ~lt.torrent_flags.auto_managed
        params.flags &= ~lt.torrent_flags.paused
        ses.async_add_torrent(params)
        added += 1

    # The same window as ours: a torrent is added (and announces) as another's answer comes.
    start = time.monotonic()
    while added < min(window, len(tis)):
        add_next()
    last = start
    deadline = start + 300
    while replies + errors < len(tis) and time.monotonic() < deadline:
        ses.wait_for_alert(1000)
        for a in ses.pop_alerts():
            if isinstance(a, lt.tracker_reply_alert):
                replies += 1
                last = time.monotonic()
            elif isinstance(a, lt.tracker_error_alert):
                if errors == 0:
                    print("libtorrent's first tracker error: %s" % a.message(), file=sys.stderr)
                errors += 1
            else:
                continue
            if added < len(tis):
                add_next()
    seconds = last - start
    del ses
    return {"done": replies, "failed": errors, "seconds": seconds,
            "rate": replies / seconds if seconds > 0 else 0.0}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bench", default=None)
    ap.add_argument("--torrents", type=int, default=20000)
    ap.add_argument("--window", type=int, default=200)
    args = ap.parse_args()
    bench = args.bench
    if bench is None:
        for preset in ("bench", "default"):
            candidate = os.path.join(ROOT, "build", preset, "bench", "udp_announce_bench")
            if os.access(candidate, os.X_OK):
                bench = candidate
                break
    if not bench:
        sys.exit("udp_announce_bench is not built (see the usage above)")
    if shutil.which("opentracker") is None:
        sys.exit("opentracker is missing")

    work = tempfile.mkdtemp(prefix="kavolin-udp-bench-")
    rows = []
    try:
        infos = pool(args.torrents)
        hashes = [h for _, h in infos]
        hash_file = os.path.join(work, "hashes.txt")
        with open(hash_file, "w") as f:
            f.writelines(h.hex() + "\n" for h in hashes)
        # A fresh tracker for each client, so neither answers with the other's peers.
        tracker, port = start_opentracker(work, hashes)
        rows.append(("kavolin (UDP client)", run_ours(bench, port, hash_file, args.torrents,
                                                      args.window, work)))
        tracker.stop()
        tracker, port = start_opentracker(os.path.join(work, "second"), hashes)
        try:
            rows.append(("python3-libtorrent %s" % __import__("libtorrent").__version__,
                         run_libtorrent(infos, port, args.window, work)))
        except ImportError:
            rows.append(("python3-libtorrent", None))
        tracker.stop()
    finally:
        benchlib.stop_all()
        shutil.rmtree(work, ignore_errors=True)

    lines = ["UDP announces to opentracker on 127.0.0.1, %d torrents, our window %d"
             % (args.torrents, args.window),
             "%-28s %10s %8s %10s %12s" % ("client", "answered", "failed", "seconds",
                                            "announces/s")]
    for name, r in rows:
        if r is None:
            lines.append("%-28s %s" % (name, "not installed"))
            continue
        lines.append("%-28s %10d %8d %10.3f %12.0f" % (name, r["done"], r["failed"],
                                                      r["seconds"], r["rate"]))
    text = "\n".join(lines) + "\n"
    print(text, end="")
    os.makedirs(os.path.join(HERE, "results"), exist_ok=True)
    with open(os.path.join(HERE, "results", "udp-tracker.txt"), "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
