#!/usr/bin/env python3
"""Magnet benchmark: the time from a magnet link to the first block and to done, kavolin-cli
beside python3-libtorrent, one after the other in one run, from the same python3-libtorrent
seeder on 127.0.0.1 (64 MiB in 2,000 files, so the metadata spans many pieces). The link
names only the seeder's address (x.pe).

    KAVOLIN_CLI=build/bench/src/app/kavolin-cli /usr/bin/python3 bench/magnet_bench.py [RUNS]
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import kvtest  # noqa: E402
from kvtest import Cli, LtPeer, Workspace, make_payload, make_torrent, same_tree  # noqa: E402

FILES = 2000
TOTAL = 64 << 20


def payload(ws):
    size = TOTAL // FILES
    files = {"bench/f%04d.bin" % i: size for i in range(FILES)}
    files["bench/f0000.bin"] += TOTAL - size * FILES
    src = ws.path("seed")
    make_payload(src, files)
    torrent = ws.path("bench.torrent")
    make_torrent(os.path.join(src, "bench"), torrent, 65536, files)
    info = kvtest.lt.torrent_info(torrent)
    return src, torrent, info.info_hash().to_bytes(), len(info.info_section())


def kavolin_run(ws, link, src, run, tag="kv", peers=()):
    down = ws.path("%s-down-%d" % (tag, run))
    start = time.monotonic()
    cli = Cli(ws, "%s%d" % (tag, run), [link], down, peers=peers, extra=["--exit-when-done"])
    first = None
    # The log (--log=all, on stderr) names every block received.
    with open(cli.err_path, "rb") as log:
        seen = b""
        while cli.proc.poll() is None and time.monotonic() - start < 300:
            if first is None:
                seen = seen[-20:] + log.read()
                if b"Got Piece" in seen:
                    first = time.monotonic() - start
            time.sleep(0.005)
    done = time.monotonic() - start
    assert cli.proc.returncode == 0, cli.stderr()[-2000:]
    cli.stop()
    assert same_tree(os.path.join(src, "bench"), os.path.join(down, "bench"))
    return first, done


def libtorrent_run(ws, link, src, run):
    lt = kvtest.lt
    down = ws.path("lt-down-%d" % run)
    peer = LtPeer(ws)
    params = lt.parse_magnet_uri(link)
    params.save_path = down
    start = time.monotonic()
    handle = peer.session.add_torrent(params)
    first = None
    while time.monotonic() - start < 300:
        status = handle.status()
        if first is None and status.total_payload_download > 0:
            first = time.monotonic() - start
        if status.is_seeding:
            break
        time.sleep(0.01)
    done = time.monotonic() - start
    peer.session.remove_torrent(handle)
    assert same_tree(os.path.join(src, "bench"), os.path.join(down, "bench"))
    return first, done


def main():
    kvtest.require_tools()
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    with Workspace() as ws:
        src, torrent, info_hash, metadata = payload(ws)
        seeder = LtPeer(ws)
        seeder.add(torrent, src, seed_mode=True)
        link = "magnet:?xt=urn:btih:%s&x.pe=127.0.0.1:%d" % (info_hash.hex(), seeder.port)
        print("64 MiB in %d files, metadata %d bytes (%d pieces), %d runs each" %
              (FILES, metadata, (metadata + 16383) // 16384, runs))
        results = {"kavolin-cli": [], "libtorrent": [], "kv .torrent": []}
        for run in range(runs):
            results["kavolin-cli"].append(kavolin_run(ws, link, src, run))
            results["libtorrent"].append(libtorrent_run(ws, link, src, run))
            # The same download from the .torrent (and --peer): what the magnet link adds.
            results["kv .torrent"].append(kavolin_run(ws, torrent, src, run, "kvt",
                                                      ["127.0.0.1:%d" % seeder.port]))
        print("%-12s %18s %12s" % ("", "first block (s)", "done (s)"))
        for name, times in results.items():
            firsts = sorted(t[0] for t in times)
            dones = sorted(t[1] for t in times)
            print("%-12s %18.2f %12.2f   (medians; all: %s)" % (
                name, firsts[len(firsts) // 2], dones[len(dones) // 2],
                ", ".join("%.2f/%.2f" % t for t in times)))


if __name__ == "__main__":
    main()
