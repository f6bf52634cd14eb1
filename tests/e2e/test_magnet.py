"""kavolin-cli given a magnet link: the metadata comes from a python3-libtorrent seeder over
the extension protocol, then the data, all on 127.0.0.1.

    python3 test_magnet.py CASE     (KAVOLIN_CLI names the kavolin-cli executable)

magnet_tracker    the link names an opentracker that knows the seeder, and nothing else;
                  the metadata (several pieces: 1,500 files) and the data arrive identical, and a
                  .torrent copy is kept
magnet_peer_only  the link names only the seeder's address (x.pe)
magnet_resume     a link whose peer is not there yet is kept in resume.dat; the next run
                  restores it still fetching and downloads once the seeder is up
"""

import glob
import os
import re
import shutil
import sys
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import kvtest  # noqa: E402
from kvtest import Cli, LtPeer, Program, free_port, make_payload, make_torrent, same_tree  # noqa: E402
from kvtest import wait_for  # noqa: E402


class Opentracker(Program):
    """opentracker on 127.0.0.1, serving only the info hash given (read inside its chroot)."""

    def __init__(self, ws, info_hash):
        self.name = "opentracker"
        self.port = free_port()
        root = ws.path("opentracker-root")
        os.makedirs(root, mode=0o755)
        with open(os.path.join(root, "whitelist"), "w") as f:
            f.write(info_hash.hex() + "\n")
        os.makedirs(ws.path(self.name), exist_ok=True)
        self.start(ws, ["opentracker", "-i", "127.0.0.1", "-p", str(self.port), "-P",
                        str(self.port), "-d", root, "-u", "nobody", "-w", "/whitelist"],
                   dict(os.environ, HOME=ws.path(self.name)))
        self.wait_listening()
        self.announce = "http://127.0.0.1:%d/announce" % self.port

    def seeds(self, info_hash):
        url = "http://127.0.0.1:%d/scrape?info_hash=%s" % (self.port,
                                                           urllib.parse.quote(info_hash))
        body = urllib.request.urlopen(url, timeout=5).read()
        found = re.search(rb"8:completei(\d+)e", body)
        return int(found.group(1)) if found else 0


def seeded(ws, tracker="http://127.0.0.1:9/announce"):
    """A libtorrent seeder of 1,500 small files (the info dictionary spans several 16 KiB
    pieces). Returns the seeder, the data's folder, its top name and the info hash."""
    files = {"show/part%04d.bin" % i: 100 + 7 * i for i in range(1500)}
    src = ws.path("seed")
    make_payload(src, files)
    torrent = ws.path("show.torrent")
    make_torrent(os.path.join(src, "show"), torrent, 32768, files, tracker=tracker)
    info = kvtest.lt.torrent_info(torrent)
    assert len(info.info_section()) > 3 * 16384, len(info.info_section())
    seeder = LtPeer(ws)
    seeder.add(torrent, src, seed_mode=True)
    return seeder, src, info.info_hash().to_bytes()


def download(ws, link, src, **cli_args):
    down = ws.path("down")
    cli = Cli(ws, "leech", [link] if link else [], down, extra=["--exit-when-done"], **cli_args)
    code = cli.proc.wait(timeout=150)
    assert code == 0, "exit %s\n%s\n%s" % (code, cli.stdout()[-3000:], cli.stderr()[-3000:])
    assert same_tree(os.path.join(src, "show"), os.path.join(down, "show")), "data differs"
    # The metadata was fetched and the torrent kept as any added one.
    copies = glob.glob(os.path.join(cli.config_dir, "*.torrent"))
    assert [os.path.basename(c) for c in copies] == ["show.torrent"], copies
    assert kvtest.lt.torrent_info(copies[0]).info_hash().to_bytes() == \
        kvtest.lt.torrent_info(ws.path("show.torrent")).info_hash().to_bytes()


def case_magnet_tracker(ws):
    if shutil.which("opentracker") is None:
        print("opentracker is missing: skipped")
        sys.exit(kvtest.SKIP)
    # The tracker has to know the hash before the torrent names it.
    files_hash = None
    seeder, src, files_hash = seeded(ws)
    tracker = Opentracker(ws, files_hash)
    # The seeder learns of the tracker now: the torrent was made before the tracker's port.
    handle = seeder.session.get_torrents()[0]
    handle.add_tracker({"url": tracker.announce, "tier": 0})
    handle.force_reannounce()
    wait_for("the tracker to know the seeder", lambda: tracker.seeds(files_hash) == 1, 60, 0.5)
    link = "magnet:?xt=urn:btih:%s&dn=show&tr=%s" % (files_hash.hex(),
                                                      urllib.parse.quote(tracker.announce, ""))
    download(ws, link, src)


def case_magnet_peer_only(ws):
    seeder, src, info_hash = seeded(ws)
    link = "magnet:?xt=urn:btih:%s&x.pe=127.0.0.1:%d" % (info_hash.hex(), seeder.port)
    download(ws, link, src)


def case_magnet_resume(ws):
    port = free_port()
    link = "magnet:?xt=urn:btih:%s&dn=show&x.pe=127.0.0.1:%d"
    # The hash is known only once the payload is made; the seeder starts later.
    files = {"show/part%04d.bin" % i: 100 + 7 * i for i in range(1500)}
    src = ws.path("seed")
    make_payload(src, files)
    torrent = ws.path("show.torrent")
    make_torrent(os.path.join(src, "show"), torrent, 32768, files)
    info_hash = kvtest.lt.torrent_info(torrent).info_hash().to_bytes()

    first = Cli(ws, "leech", [link % (info_hash.hex(), port)], ws.path("down"))
    wait_for("the fetching state", lambda: "Fetching metadata" in first.stdout(), 30, 0.2)
    assert first.stop() == 0
    with open(os.path.join(first.config_dir, "resume.dat"), "rb") as f:
        assert b"6:magnet" in f.read()

    seeder = LtPeer(ws, port=port)
    seeder.add(torrent, src, seed_mode=True)
    download(ws, None, src, config_name="leech", peers=["127.0.0.1:%d" % port])


if __name__ == "__main__":
    kvtest.run_case(globals())
