"""kavolin-cli with a UDP tracker (opentracker listening on UDP only), each program on a test
host of its own (network namespaces), the tracker on the hub.

    python3 test_udp_trackers.py CASE     (KAVOLIN_CLI names the kavolin-cli executable)

udp_tracker_seed      the tracker leads kavolin-cli to a libtorrent seed; the download is
                      identical and the tier reads "working"
udp_tracker_leechers  kavolin-cli seeds; an aria2 and a Transmission leecher that know only the
                      tracker find it there and download from it
"""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import kvtest  # noqa: E402
from kvtest import Cli, make_payload, make_torrent, same_tree, wait_for  # noqa: E402
from test_trackers import (LT_LEECHER, NamespaceProgram, in_lab,  # noqa: E402
                           transmission_daemon)

# One connect and one scrape round over UDP; prints the seeders and leechers of the hash.
UDP_SCRAPE = """
import os, socket, struct, sys
host, port, info_hash = sys.argv[1], int(sys.argv[2]), bytes.fromhex(sys.argv[3])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(3)
s.connect((host, port))
tid = struct.unpack(">I", os.urandom(4))[0]
s.send(struct.pack(">QII", 0x41727101980, 0, tid))
action, got, cid = struct.unpack(">IIQ", s.recv(2048)[:16])
assert action == 0 and got == tid
s.send(struct.pack(">QII", cid, 2, tid + 1) + info_hash)
reply = s.recv(2048)
action, got, seeders, completed, leechers = struct.unpack(">IIIII", reply[:20])
assert action == 2 and got == tid + 1
print(seeders, leechers)
"""


def udp_swarm(lab, host, info_hash):
    """(seeders, leechers) that the hub's UDP tracker counts for info_hash, asked from
    `host`; (0, 0) when it does not answer."""
    out = subprocess.run(lab.exec_args(host, [sys.executable, "-c", UDP_SCRAPE, lab.hub_ip,
                                              "6969", info_hash.hex()]),
                         capture_output=True, text=True, timeout=20)
    if out.returncode != 0:
        return (0, 0)
    seeders, leechers = out.stdout.split()
    return (int(seeders), int(leechers))


def start_tracker(ws, lab, torrent):
    """opentracker on the hub, UDP port 6969 only, serving the torrent's info hash."""
    # It serves only the info hashes of its list, read inside its chroot, and refuses to
    # keep root's privileges.
    root = ws.path("opentracker-root")
    os.makedirs(root, mode=0o755)
    info_hash = kvtest.lt.torrent_info(torrent).info_hash().to_bytes()
    with open(os.path.join(root, "whitelist"), "w") as f:
        f.write(info_hash.hex() + "\n")
    NamespaceProgram(ws, "opentracker", lab.exec_args(
        lab.hub, ["opentracker", "-i", lab.hub_ip, "-P", "6969",
                  "-d", root, "-u", "nobody", "-w", "/whitelist"]))
    return info_hash


def make_swarm_torrent(ws, lab, name, size):
    src = ws.path("src")
    make_payload(src, {"%s/a.bin" % name: size - 200001, "%s/b.bin" % name: 200001})
    torrent = ws.path("%s.torrent" % name)
    make_torrent(os.path.join(src, name), torrent, piece_size=65536,
                 tracker="udp://%s:6969/announce" % lab.hub_ip)
    return src, torrent


def case_udp_tracker_seed(ws):
    in_lab(ws, 2, ["opentracker"], download_from_lt)


def download_from_lt(ws, lab):
    src, torrent = make_swarm_torrent(ws, lab, "udp-seed", 6 * 1024 * 1024)
    info_hash = start_tracker(ws, lab, torrent)
    # The seed announces over UDP; once the tracker counts it, the leecher may ask.
    seed = NamespaceProgram(ws, "lt-seed", lab.exec_args(lab.hosts[0], [
        sys.executable, "-c", LT_LEECHER, torrent, src, "%s:6881" % lab.ips[0], "0"]))
    wait_for("the seed to check its data", lambda: "done" in seed.stdout(), 60)
    wait_for("the seed to announce", lambda: udp_swarm(lab, lab.hosts[1], info_hash)[0] == 1,
             60, 0.5)

    down = ws.path("down")
    cli = Cli(ws, "cli", [torrent], down, port=6881,
              extra=["--set", "bind_ip=%s" % lab.ips[1], "--exit-when-done"],
              prefix=lab.exec_args(lab.hosts[1], []))
    code = cli.proc.wait(timeout=180)
    assert code == 0, "exit %s:\n%s" % (code, cli.stdout()[-3000:])
    cli.stop()
    assert same_tree(os.path.join(src, "udp-seed"), os.path.join(down, "udp-seed"))
    assert "tracker working" in cli.stdout(), cli.stdout()[-2000:]


def case_udp_tracker_leechers(ws):
    in_lab(ws, 3, ["opentracker", "aria2c", "transmission-daemon"], serve_leechers)


def serve_leechers(ws, lab):
    src, torrent = make_swarm_torrent(ws, lab, "udp-leech", 6 * 1024 * 1024)
    info_hash = start_tracker(ws, lab, torrent)
    cli = Cli(ws, "cli", [torrent], src, port=6881, extra=["--set", "bind_ip=%s" % lab.ips[0]],
              prefix=lab.exec_args(lab.hosts[0], []))
    wait_for("kavolin-cli to announce its seed",
             lambda: udp_swarm(lab, lab.hosts[1], info_hash)[0] == 1, 60, 0.5)

    # Both leechers upload slowly, so that each has to be served by the seeder.
    aria_down = ws.path("aria-down")
    os.makedirs(aria_down)
    aria = NamespaceProgram(ws, "aria2", lab.exec_args(lab.hosts[1], [
        # aria2 speaks to UDP trackers through its DHT socket: the DHT is on, with no node
        # to start from (the namespace reaches nothing else anyway).
        "aria2c", "--no-conf", "--dir", aria_down, "--seed-time=0", "--enable-dht=true",
        "--dht-listen-port=6882", "--dht-file-path=%s" % ws.path("aria2-dht.dat"),
        "--enable-dht6=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false",
        "--listen-port=6881", "--max-upload-limit=16K", "--file-allocation=none",
        "--summary-interval=0", "--console-log-level=warn", "--follow-torrent=false",
        "--bt-tracker-interval=5", "--log", ws.path("aria2.log"), "--log-level=info",
        torrent]))
    tr_down = ws.path("tr-down")
    os.makedirs(tr_down)
    tr_done = ws.path("tr-leech", "done")
    script = ws.path("tr-done.sh")
    with open(script, "w") as f:
        f.write("#!/bin/sh\ntouch '%s'\n" % tr_done)
    os.chmod(script, 0o755)
    transmission_daemon(ws, lab, 2, "tr-leech", torrent, tr_down, {
        "speed-limit-up-enabled": True, "speed-limit-up": 16,
        "script-torrent-done-enabled": True, "script-torrent-done-filename": script})

    def finished():
        if cli.proc.poll() is not None:
            raise AssertionError("kavolin-cli ended early (%s)" % cli.proc.returncode)
        if aria.proc.poll() not in (None, 0):
            raise AssertionError("aria2 failed (%s):\n%s" % (aria.proc.returncode,
                                                             aria.stdout()[-2000:]))
        return aria.proc.poll() == 0 and os.path.exists(tr_done)
    try:
        wait_for("both leechers to finish", finished, 150, 0.2)
    except AssertionError:
        with open(ws.path("aria2.log")) as f:
            print("---- aria2 log (tail)\n" + f.read()[-6000:])
        raise
    for down in (aria_down, tr_down):
        assert same_tree(os.path.join(src, "udp-leech"), os.path.join(down, "udp-leech")), down

    log = cli.stderr()
    for ip in lab.ips[1:]:
        assert any((" %s " % ip) in line and ": Sending Piece " in line
                   for line in log.splitlines()), "the seeder served nothing to %s:\n%s" % (
                       ip, "\n".join(l for l in log.splitlines() if ip in l)[-3000:])
    assert "tracker working" in cli.stdout(), cli.stdout()[-2000:]
    assert cli.stop() == 0


if __name__ == "__main__":
    kvtest.run_case(globals())
