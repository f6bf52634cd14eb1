"""kavolin-cli's download queue against a python3-libtorrent seeder, all on 127.0.0.1.

    python3 test_queue.py CASE     (KAVOLIN_CLI names the kavolin-cli executable)

Cases: one_download_at_a_time.
"""

import os
import re
import sys

import kvtest
from kvtest import Cli, LtPeer, make_payload, make_torrent, same_tree

NAMES = ["first", "second", "third"]
SIZE = 1 << 20  # each download lasts about 4 s at the seeder's limit
SEED_LIMIT = 256 * 1024  # bytes per second, per torrent


def case_one_download_at_a_time(ws):
    # With max_active_downloads 1 the three torrents of the command line download one after
    # the other, in the order they were added. Each is seeded at its own rate limit, so two
    # running at once would interleave their completed pieces.
    seed_dir = ws.path("seed")
    seeder = LtPeer(ws)
    torrents = []
    for name in NAMES:
        make_payload(seed_dir, {"%s/data.bin" % name: SIZE})
        torrent = ws.path("%s.torrent" % name)
        make_torrent(os.path.join(seed_dir, name), torrent)
        h = seeder.add(torrent, seed_dir, seed_mode=True)
        h.set_upload_limit(SEED_LIMIT)
        torrents.append(torrent)

    down = ws.path("down")
    cli = Cli(ws, "leech", torrents, down, peers=["127.0.0.1:%d" % seeder.port],
              extra=["--exit-when-done", "--set", "max_active_downloads=1"])
    code = cli.proc.wait(timeout=240)
    assert code == 0, "exit %s\n%s" % (code, cli.stderr()[-4000:])
    for name in NAMES:
        assert same_tree(os.path.join(seed_dir, name), os.path.join(down, name)), name

    # The program's log: every piece of one torrent before any piece of the next.
    order = []
    for line in cli.stderr().splitlines():
        m = re.search(r"\]\s+(\w+): Piece \d+ complete$", line)
        if m and (not order or order[-1] != m.group(1)):
            order.append(m.group(1))
    assert order == NAMES, "pieces completed in the order %s" % order

    # Its status lines: never two downloads at once, and each later torrent queued while
    # an earlier one downloads.
    # Written to a file, each line starts with its time: "[hh:mm:ss] name  state  ...".
    lines = [re.sub(r"^\[[\d:]+\] ", "", l) for l in cli.stdout().splitlines()]
    lines = [l for l in lines if l.split("  ")[0] in NAMES]
    assert len(lines) % 3 == 0, cli.stdout()
    seen_queued_behind = False
    for i in range(0, len(lines), 3):
        states = [l.split("  ")[1] for l in lines[i:i + 3]]
        assert states.count("Downloading") <= 1, lines[i:i + 3]
        if "Downloading" in states:
            running = states.index("Downloading")
            assert all(s == "Seeding" for s in states[:running]), lines[i:i + 3]
            assert all(s == "Queued" for s in states[running + 1:]), lines[i:i + 3]
            seen_queued_behind |= running < 2
    assert seen_queued_behind, cli.stdout()


if __name__ == "__main__":
    kvtest.run_case(globals())
