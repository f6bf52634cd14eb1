"""The tracker that kavolin-cli answers on its peer port, used by other clients, on 127.0.0.1.

    python3 test_embedded_tracker.py CASE     (KAVOLIN_CLI names the kavolin-cli executable)

Cases: embedded_tracker.
"""

import os
import urllib.parse

import kvtest
from kvtest import Cli, LtPeer, make_payload, same_tree, wait_for


def make_tracked_torrent(content_path, torrent_path, announce):
    lt = kvtest.lt
    fs = lt.file_storage()
    lt.add_files(fs, content_path)
    t = lt.create_torrent(fs, 65536, flags=lt.create_torrent.v1_only)
    t.add_tracker(announce)
    lt.set_piece_hashes(t, os.path.dirname(os.path.abspath(content_path)))
    with open(torrent_path, "wb") as f:
        f.write(kvtest.lt.bencode(t.generate()))


def announce(port, info_hash, peer_id, extra=""):
    """One announce as a client sends it; returns the decoded reply."""
    query = "info_hash=%s&peer_id=%s&port=0&uploaded=0&downloaded=0&left=1%s" % (
        urllib.parse.quote_from_bytes(info_hash), urllib.parse.quote_from_bytes(peer_id), extra)
    reply = kvtest.exchange(
        port, b"GET /announce?%s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % query.encode())
    head, _, body = reply.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 200 OK\r\n"), reply[:200]
    return kvtest.lt.bdecode(body)


def case_embedded_tracker(ws):
    # kavolin-cli seeds a torrent of its own; a libtorrent seeder and a libtorrent leecher of
    # another torrent, whose only tracker is kavolin's peer port, find each other through it
    # (no DHT, local discovery, peer exchange or given peers).
    own = ws.path("own")
    make_payload(own, {"own/file.bin": 100_000})
    own_torrent = ws.path("own.torrent")
    kvtest.make_torrent(os.path.join(own, "own"), own_torrent)
    cli = Cli(ws, "kavolin", [own_torrent], own)
    cli.wait_listening()

    seed_dir = ws.path("seed")
    make_payload(seed_dir, {"shared/a.bin": 1_500_000, "shared/b.bin": 300_001})
    torrent = ws.path("shared.torrent")
    make_tracked_torrent(os.path.join(seed_dir, "shared"), torrent,
                         "http://127.0.0.1:%d/announce" % cli.port)
    info_hash = bytes.fromhex(str(kvtest.lt.torrent_info(torrent).info_hash()))

    seeder = LtPeer(ws)
    seeder.add(torrent, seed_dir, seed_mode=True)
    # Port 0: the probe is answered but never listed itself.
    probe_id = b"-XX0001-probeprobepr"

    def seeder_listed():
        peers = announce(cli.port, info_hash, probe_id).get(b"peers", [])
        return any(p.get(b"port") == seeder.port for p in peers)
    wait_for("the seeder's announce to reach the tracker", seeder_listed, 60, interval=0.5)

    leecher = LtPeer(ws)
    down = ws.path("down")
    h = leecher.add(torrent, down)
    wait_for("the leecher to finish", lambda: h.status().is_seeding, 120)
    assert same_tree(os.path.join(seed_dir, "shared"), os.path.join(down, "shared")), \
        "data differs"

    # Both are recorded; the finished leecher is now a seed like the seeder, so a seed's
    # announce lists neither of them while a leecher's lists both.
    h.force_reannounce()
    def both_seeds():
        reply = announce(cli.port, info_hash, probe_id, "&left=0")
        return reply.get(b"peers") == []
    wait_for("the leecher's completed announce", both_seeds, 30, interval=0.5)
    ports = {p[b"port"] for p in announce(cli.port, info_hash, probe_id)[b"peers"]}
    assert ports == {seeder.port, leecher.port}, ports
    assert cli.stop() == 0


if __name__ == "__main__":
    kvtest.run_case(globals())
