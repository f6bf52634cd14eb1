"""kavolin-cli keeps its torrents across runs through resume.dat, on 127.0.0.1 only.

    python3 test_resume.py CASE     (KAVOLIN_CLI names the kavolin-cli executable)

Cases:
  resume_after_kill  killed with SIGKILL mid-download, started again on the same settings
                     directory without the TORRENT but with --peer: it finishes byte-identical,
                     and the seeder sends at most the payload plus what was in flight.
  resume_after_exit  stopped with SIGINT mid-download and started again with the same TORRENT:
                     the torrent is not added twice, comes back without a recheck, and the
                     seeder sends at most the payload plus what was in flight.
"""

import os

import kvtest
from kvtest import Cli, LtPeer, make_payload, make_torrent, same_tree, wait_for

PAYLOAD = 8 * 1024 * 1024
PIECE = 65536
# Seeder's pace: slow enough that the kill lands well inside the download.
RATE = 256 * 1024
# What may be sent twice: blocks in flight and in socket buffers at the kill, writes not yet
# on disk, and the partial pieces a recheck drops.
MARGIN = 1024 * 1024
# resume.dat every 30 refresh periods: 15 s with the 500 ms refresh.
FAST_SAVES = ["--set", "update_gui_every=0"]


def slow_seeder(ws):
    seed_dir = ws.path("seed")
    make_payload(seed_dir, {"big/data.bin": PAYLOAD})
    torrent = ws.path("t.torrent")
    make_torrent(os.path.join(seed_dir, "big"), torrent, PIECE)
    seeder = LtPeer(ws)
    handle = seeder.add(torrent, seed_dir, seed_mode=True)
    # The torrent's own limit: a session limit spares loopback peers.
    handle.set_upload_limit(RATE)
    return seed_dir, torrent, seeder, handle


def sent(handle):
    s = handle.status()
    return max(s.all_time_upload, s.total_payload_upload)


def saved_entries(config_dir):
    """The torrents of resume.dat: {key: entry}, or {} while there is none."""
    path = os.path.join(config_dir, "resume.dat")
    if not os.path.exists(path):
        return {}
    with open(path, "rb") as f:
        data = f.read()
    return kvtest.lt.bdecode(data) or {}


def saved_pieces(config_dir):
    return sum(bin(b).count("1") for entry in saved_entries(config_dir).values()
               for b in entry.get(b"have", b""))


def finish_and_measure(ws, seed_dir, handle, leech, down):
    code = leech.proc.wait(timeout=150)
    assert code == 0, "exit %s\n%s" % (code, leech.stdout()[-3000:])
    assert same_tree(os.path.join(seed_dir, "big"), os.path.join(down, "big")), "data differs"
    total = sent(handle)
    print("payload %d bytes; the seeder sent %d in all (%+d)" % (PAYLOAD, total, total - PAYLOAD))
    assert total <= PAYLOAD + MARGIN, "verified pieces were downloaded again: %d sent" % total


def case_resume_after_kill(ws):
    seed_dir, torrent, seeder, handle = slow_seeder(ws)
    peer = "127.0.0.1:%d" % seeder.port
    down = ws.path("down")
    first = Cli(ws, "leech", [torrent], down, peers=[peer], extra=FAST_SAVES)
    # Killed only once a periodic save has recorded verified pieces, while most of the data is
    # still to come.
    wait_for("a save with verified pieces", lambda: saved_pieces(first.config_dir) > 0, 90,
             interval=0.2)
    assert sent(handle) < PAYLOAD * 3 // 4, "the download ended before the kill"
    first.stop(force=True)
    print("killed after %d bytes sent; resume.dat held %d pieces"
          % (sent(handle), saved_pieces(first.config_dir)))

    again = Cli(ws, "leech-again", [], down, peers=[peer], extra=["--exit-when-done"],
                config_name="leech")
    finish_and_measure(ws, seed_dir, handle, again, down)


def case_resume_after_exit(ws):
    seed_dir, torrent, seeder, handle = slow_seeder(ws)
    peer = "127.0.0.1:%d" % seeder.port
    down = ws.path("down")
    first = Cli(ws, "leech", [torrent], down, peers=[peer])
    wait_for("a quarter of the data", lambda: sent(handle) >= PAYLOAD // 4, 90, interval=0.2)
    assert first.stop() == 0
    entries = saved_entries(first.config_dir)
    assert len(entries) == 1 and list(entries.values())[0][b"valid"] == 1, entries.keys()

    again = Cli(ws, "leech-again", [torrent], down, peers=[peer], extra=["--exit-when-done"],
                config_name="leech")
    finish_and_measure(ws, seed_dir, handle, again, down)
    # The first status line is printed right after start-up: a torrent that came back without
    # its data trusted would be checking then.
    first_line = again.stdout().splitlines()[0]
    assert "Checking" not in first_line, first_line
    copies = [n for n in os.listdir(first.config_dir) if n.endswith(".torrent")]
    assert copies == ["t.torrent"], copies
    assert len(saved_entries(first.config_dir)) == 1


if __name__ == "__main__":
    kvtest.run_case(globals())
