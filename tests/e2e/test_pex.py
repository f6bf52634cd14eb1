"""Peer exchange against libtorrent, on test hosts in network namespaces.

    python3 test_pex.py CASE     (KAVOLIN_CLI names the kavolin-cli executable)

pex_only_peer  kavolin-cli knows one peer, a libtorrent leecher that uploads almost nothing;
               a libtorrent seeder on a third host is known only to that leecher, and itself
               exchanges no peers (so it never learns of kavolin-cli). There is no tracker:
               kavolin-cli learns the seeder from the leecher's peer exchange message, dials
               it and downloads the torrent from it.
pex_from_cli   the same with a second kavolin-cli as the middle peer, so that both ends of
               the exchange are ours: its first message names the seeder at once.
"""

import os
import re
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import kvtest  # noqa: E402
from kvtest import Cli, make_payload, make_torrent, same_tree, wait_for  # noqa: E402
import netns  # noqa: E402
from test_trackers import NamespaceProgram  # noqa: E402

# A python3-libtorrent peer: seeds (or downloads) one torrent, dials the peer it is given
# ("-" for none), and runs until SIGINT or SIGTERM. With pex "1" it has libtorrent's default
# plugins (peer exchange among them); with "0" none, so it learns of no peer.
LT_PEER = """
import signal, sys, time
import libtorrent as lt
stop = []
signal.signal(signal.SIGINT, lambda *_: stop.append(1))
signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
torrent, save, listen, up_limit, seed, dial, pex = sys.argv[1:8]
ses = lt.session({"listen_interfaces": listen, "enable_dht": False, "enable_lsd": False,
                  "enable_upnp": False, "enable_natpmp": False, "enable_outgoing_utp": False,
                  "enable_incoming_utp": False, "alert_mask": 0,
                  "upload_rate_limit": int(up_limit)}, 1 if pex == "1" else 0)
params = lt.add_torrent_params()
params.ti = lt.torrent_info(torrent)
params.save_path = save
if seed == "1":
    params.flags |= lt.torrent_flags.seed_mode
params.flags &= ~lt.torrent_flags.auto_managed
params.flags &= ~lt.torrent_flags.paused
h = ses.add_torrent(params)
# The peer to dial may not listen yet: dialled again every two seconds until connected.
said, dialled = False, 0.0
while not stop:
    if dial != "-" and not said:
        if h.status().num_peers > 0:
            print("connected", flush=True)
            said = True
        elif time.monotonic() - dialled >= 2:
            ip, port = dial.rsplit(":", 1)
            h.connect_peer((ip, int(port)))
            dialled = time.monotonic()
    time.sleep(0.1)
"""


def in_lab(ws, body):
    if not netns.available():
        print("network namespaces are not available (needs root and iproute2): skipped")
        sys.exit(kvtest.SKIP)
    with netns.Lab(3) as lab:
        try:
            body(ws, lab)
        finally:
            for proc in ws.processes:
                proc.stop(force=True)


def case_pex_only_peer(ws):
    # libtorrent names a new connection of its own in its exchange within about three minutes.
    in_lab(ws, lambda ws, lab: download_through_pex(ws, lab, libtorrent_middle, 270))


def case_pex_from_cli(ws):
    in_lab(ws, lambda ws, lab: download_through_pex(ws, lab, cli_middle, 120))


def libtorrent_middle(ws, lab, torrent):
    """A libtorrent leecher on host 1 that uploads at 1 kB/s, once it reached the seeder."""
    down = ws.path("middle-down")
    os.makedirs(down)
    middle = NamespaceProgram(ws, "lt-middle", lab.exec_args(lab.hosts[1], [
        sys.executable, "-c", LT_PEER, torrent, down, "%s:6881" % lab.ips[1], "1024", "0",
        "%s:6881" % lab.ips[0], "1"]))
    wait_for("the middle peer to reach the seeder", lambda: "connected" in middle.stdout(), 60,
             0.2)


def cli_middle(ws, lab, torrent):
    """A kavolin-cli leecher on host 1 that uploads at 1 kB/s, once it reached the seeder."""
    middle = Cli(ws, "cli-middle", [torrent], ws.path("middle-down"), port=6881,
                 peers=["%s:6881" % lab.ips[0]],
                 extra=["--set", "bind_ip=%s" % lab.ips[1], "--set", "max_ul_rate=1"],
                 prefix=lab.exec_args(lab.hosts[1], []))
    wait_for("the middle peer to reach the seeder",
             lambda: any(lab.ips[0] + " " in line and "Handshake completed" in line
                         for line in middle.stderr().splitlines()), 60, 0.2)


def download_through_pex(ws, lab, start_middle, bound):
    seed_ip, middle_ip, cli_ip = lab.ips
    src = ws.path("src")
    size = 6 * 1024 * 1024
    make_payload(src, {"pex/data.bin": size})
    torrent = ws.path("pex.torrent")
    make_torrent(os.path.join(src, "pex"), torrent, piece_size=65536)

    seed_data = ws.path("seed-data")
    shutil.copytree(src, seed_data)
    # The seeder is held to 512 kB/s, so that the download spans a few status prints.
    NamespaceProgram(ws, "lt-seed", lab.exec_args(lab.hosts[0], [
        sys.executable, "-c", LT_PEER, torrent, seed_data, "%s:6881" % seed_ip, "524288", "1",
        "-", "0"]))
    # The middle peer uploads at 1 kB/s: what kavolin-cli gets, it gets from the seeder. It is
    # connected to the seeder before kavolin-cli comes.
    start_middle(ws, lab, torrent)

    down = ws.path("down")
    cli = Cli(ws, "cli", [torrent], down, port=6881, peers=["%s:6881" % middle_ip],
              extra=["--set", "bind_ip=%s" % cli_ip, "--exit-when-done", "--peers"],
              prefix=lab.exec_args(lab.hosts[2], []))
    started = time.monotonic()
    wait_for("kavolin-cli to finish", lambda: cli.proc.poll() is not None, bound, 0.5)
    took = time.monotonic() - started
    log = cli.stderr()
    assert cli.proc.returncode == 0, "exit %s:\n%s" % (cli.proc.returncode, log[-3000:])
    assert same_tree(os.path.join(src, "pex"), os.path.join(down, "pex")), "data differs"
    pex_lines = [line for line in log.splitlines() if "Got PEX" in line]
    # Blocks that came from the seeder, by the log lines of the blocks received from its address.
    from_seed = sum(1 for line in log.splitlines()
                    if seed_ip + " " in line and "Got Piece" in line) * 16384
    print("%d of %d bytes from the seeder in %.1f s; %s" % (from_seed, size, took, pex_lines[:3]))
    assert any(middle_ip in line and re.search(r", [1-9][0-9]* new", line)
               for line in pex_lines), "no peer learnt from the middle peer:\n" + log[-3000:]
    # The middle peer could have given at most a few hundred kB at its limit.
    assert from_seed > size * 3 // 4, "the seeder gave only %d of %d bytes" % (from_seed, size)
    assert "PEX" in cli.stdout(), "the peer view does not show a peer from PEX"


if __name__ == "__main__":
    kvtest.run_case(globals())
