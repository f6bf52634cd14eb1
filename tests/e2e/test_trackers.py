"""Whole-program tests of the tracker client: the exact requests a tracker receives, and a
download from a swarm that kavolin-cli finds through a real tracker.

tracker_urls   a small tracker of the test's own on 127.0.0.1 records every request line of a
               kavolin-cli leecher: the scrape while it is queued, the started announce, the
               completed one after it downloaded from the libtorrent seed the tracker named,
               and the stopped announce at exit, byte for byte
tracker_swarm  two Transmission daemons seed through opentracker; kavolin-cli finds them
               through it and downloads from both. Each program runs on a test host of its
               own (network namespaces), since peers that share an address collapse
embedded_tracker_swarm
               a kavolin-cli seeder whose torrent names its own peer port as tracker serves a
               libtorrent and a Transmission leecher that know of it only through that tracker
               (each on a test host of its own)
"""

import http.server
import json
import os
import shutil
import struct
import subprocess
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import kvtest  # noqa: E402
from kvtest import (Cli, LtPeer, Program, make_payload, make_torrent, same_tree,  # noqa: E402
                    wait_for)
import netns  # noqa: E402


def escape(data):
    """The program's URL escape: letters and digits as they are, every other byte %xx."""
    return "".join(chr(b) if chr(b).isascii() and chr(b).isalnum() else "%%%02x" % b
                   for b in data)


def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, str):
        value = value.encode()
    if isinstance(value, bytes):
        return b"%d:%s" % (len(value), value)
    if isinstance(value, list):
        return b"l" + b"".join(bencode(v) for v in value) + b"e"
    return b"d" + b"".join(bencode(k) + bencode(v) for k, v in sorted(value.items())) + b"e"


class RecordingTracker:
    """Answers announces with the peers in `peers` (compact) and scrapes with fixed counts,
    and keeps every request line that kavolin-cli sent (other clients are answered too)."""

    def __init__(self):
        self.peers = b""
        self.lines = []
        self.lock = threading.Lock()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.headers.get("User-Agent", "").startswith("Kavolin/"):
                    with owner.lock:
                        owner.lines.append(self.requestline)
                path = self.path.split("?", 1)[0]
                if path.startswith("/scrape"):
                    body = bencode({"files": {b"x" * 20: {"complete": 3, "incomplete": 4,
                                                          "downloaded": 9}}})
                elif "event=stopped" in self.path:
                    body = b""
                else:
                    body = bencode({"interval": 1800, "peers": owner.peers})
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def seen(self):
        with self.lock:
            return list(self.lines)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def case_tracker_urls(ws):
    src = ws.path("seed")
    make_payload(src, {"data/a.bin": 300000, "data/b.bin": 70000})
    tracker = RecordingTracker()
    try:
        announce = "http://127.0.0.1:%d/announce.php?key=a%%2Fb" % tracker.port
        torrent = ws.path("t.torrent")
        make_torrent(os.path.join(src, "data"), torrent, piece_size=32768, tracker=announce)
        info_hash = kvtest.lt.torrent_info(torrent).info_hash().to_bytes()
        # The seed is found only through the tracker's answer to the started announce, so
        # that announce still reports every byte left.
        seed = LtPeer(ws)
        seed.add(torrent, src, seed_mode=True)
        tracker.peers = bytes([127, 0, 0, 1]) + struct.pack(">H", seed.port)
        down = ws.path("down")
        cli = Cli(ws, "cli", [torrent], down)
        wait_for("the completed announce",
                 lambda: any("event=completed" in line for line in tracker.seen()), 90)
        assert same_tree(os.path.join(src, "data"), os.path.join(down, "data"))
        wait_for("the status line to show the tracker working",
                 lambda: "tracker working, next announce in" in cli.stdout(), 30)
        assert cli.stop() == 0
        lines = tracker.seen()

        started = [line for line in lines if "event=started" in line][0]
        query = urllib.parse.urlsplit(started.split()[1]).query
        peer_id = urllib.parse.unquote_to_bytes(
            [p for p in query.split("&") if p.startswith("peer_id=")][0][len("peer_id="):])
        assert len(peer_id) == 20 and peer_id.startswith(b"-KV1171-"), started

        common = "/announce.php?key=a%%2Fb&info_hash=%s&peer_id=%s&port=%d&uploaded=0" % (
            escape(info_hash), escape(peer_id), cli.port)
        # Added, the torrent starts at once; the success of its started announce asks for
        # the scrape it has never had, which is then recent enough for the later successes
        # not to repeat it.
        expected = [
            "GET %s&downloaded=0&left=370000&event=started&numwant=200&compact=1"
            "&no_peer_id=1 HTTP/1.1" % common,
            "GET /scrape.php?key=a%%2Fb&info_hash=%s HTTP/1.1" % escape(info_hash),
            "GET %s&downloaded=370000&left=0&event=completed&numwant=200&compact=1"
            "&no_peer_id=1 HTTP/1.1" % common,
            "GET %s&downloaded=370000&left=0&event=stopped&numwant=0&compact=1"
            "&no_peer_id=1 HTTP/1.1" % common,
        ]
        assert lines == expected, "\n".join(["got:"] + lines + ["expected:"] + expected)
    finally:
        tracker.close()


class NamespaceProgram(Program):
    """A program run in a namespace with its output under the workspace."""

    def __init__(self, ws, name, argv, env=None):
        self.name = name
        os.makedirs(ws.path(name), exist_ok=True)
        self.start(ws, argv, env or dict(os.environ, HOME=ws.path(name)))


def transmission_seed(ws, lab, index, torrent, data_dir):
    """transmission-daemon on host `index`, seeding `torrent` from data_dir (added through its
    watch folder). Returns the program and its RPC address."""
    # Held back so that the download takes long enough for both seeds to serve it.
    return transmission_daemon(ws, lab, index, "seed%d" % index, torrent, data_dir,
                               {"speed-limit-up-enabled": True, "speed-limit-up": 512})


def transmission_daemon(ws, lab, index, name, torrent, data_dir, extra):
    """transmission-daemon on host `index` with `torrent` added through its watch folder and
    its data in data_dir; `extra` settings override the defaults. Returns the program and its
    RPC address."""
    config = ws.path(name, "config")
    watch = ws.path(name, "watch")
    os.makedirs(config, exist_ok=True)
    os.makedirs(watch, exist_ok=True)
    ip = lab.ips[index]
    settings = {
        "dht-enabled": False, "lpd-enabled": False, "pex-enabled": False, "utp-enabled": False,
        "port-forwarding-enabled": False, "blocklist-enabled": False,
        "bind-address-ipv4": ip, "bind-address-ipv6": "::1",
        "peer-port": 51413, "peer-port-random-on-start": False,
        "rpc-enabled": True, "rpc-bind-address": ip, "rpc-port": 9091,
        "rpc-authentication-required": False, "rpc-whitelist-enabled": False,
        "rpc-host-whitelist-enabled": False,
        "speed-limit-up-enabled": False,
        "speed-limit-down-enabled": False, "alt-speed-enabled": False, "encryption": 0,
        "incomplete-dir-enabled": False, "download-dir": data_dir,
        "watch-dir-enabled": True, "watch-dir": watch, "start-added-torrents": True,
        "message-level": 2,
    }
    settings.update(extra)
    with open(os.path.join(config, "settings.json"), "w") as f:
        json.dump(settings, f)
    shutil.copy(torrent, os.path.join(watch, "t.torrent"))
    prog = NamespaceProgram(ws, name, lab.exec_args(
        lab.hosts[index], ["transmission-daemon", "-f", "-g", config]))
    return prog, "%s:9091" % ip


def transmission_info(lab, index, rpc):
    out = subprocess.run(lab.exec_args(lab.hosts[index],
                                       ["transmission-remote", rpc, "-t", "all", "-i"]),
                         capture_output=True, text=True, timeout=20)
    return out.stdout


def scraped_seeds(lab, host, tracker_ip, info_hash):
    """The "complete" count that the tracker gives for info_hash, asked from `host`."""
    script = ("import re, sys, urllib.request, urllib.parse\n"
              "u = 'http://%s:6969/scrape?info_hash=' + urllib.parse.quote(bytes.fromhex('%s'))\n"
              "body = urllib.request.urlopen(u, timeout=5).read()\n"
              "m = re.search(rb'8:completei(\\d+)e', body)\n"
              "print(m.group(1).decode() if m else 0)\n" % (tracker_ip, info_hash.hex()))
    out = subprocess.run(lab.exec_args(host, [sys.executable, "-c", script]),
                         capture_output=True, text=True, timeout=20)
    return int(out.stdout.strip() or 0)


def in_lab(ws, hosts, tools, body):
    """Runs body(ws, lab) on `hosts` test hosts, or skips when a tool or namespaces are
    missing."""
    kvtest.require_transmission()
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if missing:
        print("%s missing: skipped" % " and ".join(missing))
        sys.exit(kvtest.SKIP)
    if not netns.available():
        print("network namespaces are not available (needs root and iproute2): skipped")
        sys.exit(kvtest.SKIP)
    with netns.Lab(hosts) as lab:
        try:
            body(ws, lab)
        finally:
            # Everything that runs in the namespaces ends before they are removed.
            for proc in ws.processes:
                proc.stop(force=True)


def case_tracker_swarm(ws):
    in_lab(ws, 3, ["transmission-daemon", "opentracker"], swarm_download)


def swarm_download(ws, lab):
    """The download itself, on the hosts of `lab`."""
    tracker_url = "http://%s:6969/announce" % lab.hub_ip
    src = ws.path("src")
    size = 12 * 1024 * 1024
    make_payload(src, {"swarm/a.bin": size - 1000000, "swarm/b.bin": 1000000})
    torrent = ws.path("swarm.torrent")
    make_torrent(os.path.join(src, "swarm"), torrent, piece_size=65536, tracker=tracker_url)

    # opentracker serves only the info hashes of its list, read inside its chroot, and
    # refuses to keep root's privileges.
    root = ws.path("opentracker-root")
    os.makedirs(root, mode=0o755)
    with open(os.path.join(root, "whitelist"), "w") as f:
        f.write(kvtest.lt.torrent_info(torrent).info_hash().to_bytes().hex() + "\n")
    NamespaceProgram(ws, "opentracker", lab.exec_args(
        lab.hub, ["opentracker", "-i", lab.hub_ip, "-p", "6969", "-P", "6969",
                  "-d", root, "-u", "nobody", "-w", "/whitelist"]))
    seeds = []
    for i in (0, 1):
        data = ws.path("seed%d-data" % i)
        shutil.copytree(src, data)
        seeds.append(transmission_seed(ws, lab, i, torrent, data))

    def seeding(i):
        info = transmission_info(lab, i, seeds[i][1])
        # A seed that has nobody to serve shows "Idle".
        return "Percent Done: 100%" in info and ("State: Seeding" in info or
                                                 "State: Idle" in info)
    for i in (0, 1):
        wait_for("seed %d to verify and seed" % i, lambda i=i: seeding(i), 120, 0.5)
    # Both seeds are known to the tracker before the leecher asks it.
    info_hash = kvtest.lt.torrent_info(torrent).info_hash().to_bytes()
    wait_for("the tracker to know both seeds",
             lambda: scraped_seeds(lab, lab.hosts[2], lab.hub_ip, info_hash) == 2, 60, 0.5)
    tx_before = [lab.tx_bytes(lab.hosts[i]) for i in (0, 1)]

    down = ws.path("down")
    cli = Cli(ws, "cli", [torrent], down, port=6881,
              extra=["--set", "bind_ip=%s" % lab.ips[2], "--exit-when-done"],
              prefix=lab.exec_args(lab.hosts[2], []))
    started = time.monotonic()
    deadline = started + 180
    while cli.proc.poll() is None and time.monotonic() < deadline:
        time.sleep(0.2)
    assert cli.proc.poll() == 0, "kavolin-cli did not finish: %s" % cli.stdout()[-2000:]
    took = time.monotonic() - started
    cli.stop()
    assert same_tree(os.path.join(src, "swarm"), os.path.join(down, "swarm"))

    sent = [lab.tx_bytes(lab.hosts[i]) - tx_before[i] for i in (0, 1)]
    # Each seed served a real share (the leecher needs every byte from one of the two).
    for i in (0, 1):
        assert sent[i] > size // 8, "seed %d sent only %d of %d bytes (%s) in %.1f s:\n%s" % (
            i, sent[i], size, sent, took, cli.stdout()[-3000:])
    print("seeds sent %d and %d bytes of %d in %.1f s" % (sent[0], sent[1], size, took))


# A python3-libtorrent leecher that knows no peer: it finds them through the torrent's
# tracker. Prints "done" once it has every piece and keeps serving until SIGINT or SIGTERM.
LT_LEECHER = """
import signal, sys, time
import libtorrent as lt
stop = []
signal.signal(signal.SIGINT, lambda *_: stop.append(1))
signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
torrent, save, listen, up_limit = sys.argv[1:5]
ses = lt.session({"listen_interfaces": listen, "enable_dht": False, "enable_lsd": False,
                  "enable_upnp": False, "enable_natpmp": False, "enable_outgoing_utp": False,
                  "enable_incoming_utp": False, "alert_mask": 0,
                  "upload_rate_limit": int(up_limit)})
params = lt.add_torrent_params()
params.ti = lt.torrent_info(torrent)
params.save_path = save
params.flags &= ~lt.torrent_flags.auto_managed
params.flags &= ~lt.torrent_flags.paused
h = ses.add_torrent(params)
while not stop and not h.status().is_finished:
    time.sleep(0.05)
if not stop:
    print("done", flush=True)
while not stop:
    time.sleep(0.1)
"""

# One announce with port 0 (answered, never listed itself); prints the reply's body in hex.
TRACKER_PROBE = """
import socket, sys, urllib.parse
host, port, info_hash = sys.argv[1], int(sys.argv[2]), bytes.fromhex(sys.argv[3])
query = "info_hash=%s&peer_id=-XX0001-probeprobepr&port=0&uploaded=0&downloaded=0&left=1" % (
    urllib.parse.quote_from_bytes(info_hash))
with socket.create_connection((host, port), timeout=5) as s:
    s.settimeout(5)
    s.sendall(b"GET /announce?%s HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n" % query.encode())
    reply = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        reply += chunk
print(reply.partition(b"\\r\\n\\r\\n")[2].hex())
"""


def tracker_peers(lab, host, tracker_ip, tracker_port, info_hash):
    """The (ip, port) pairs that the tracker at tracker_ip:tracker_port lists for info_hash to
    a leecher on `host`; none when it does not answer."""
    out = subprocess.run(lab.exec_args(host, [sys.executable, "-c", TRACKER_PROBE, tracker_ip,
                                              str(tracker_port), info_hash.hex()]),
                         capture_output=True, text=True, timeout=20)
    if out.returncode != 0:
        return set()
    reply = kvtest.lt.bdecode(bytes.fromhex(out.stdout.strip()))
    return {(p[b"ip"].decode(), p[b"port"]) for p in (reply or {}).get(b"peers", [])}


def case_embedded_tracker_swarm(ws):
    in_lab(ws, 3, ["transmission-daemon"], serve_own_swarm)


def serve_own_swarm(ws, lab):
    """kavolin-cli on host 0 seeds a torrent whose only tracker is its own peer port; a
    libtorrent leecher (host 1) and a Transmission leecher (host 2), given no peer, find it
    there and download from it."""
    seeder_ip, port = lab.ips[0], 6881
    src = ws.path("src")
    size = 8 * 1024 * 1024
    make_payload(src, {"own/a.bin": size - 300001, "own/b.bin": 300001})
    torrent = ws.path("own.torrent")
    make_torrent(os.path.join(src, "own"), torrent, piece_size=65536,
                 tracker="http://%s:%d/announce" % (seeder_ip, port))
    info_hash = kvtest.lt.torrent_info(torrent).info_hash().to_bytes()

    cli = Cli(ws, "cli", [torrent], src, port=port,
              extra=["--set", "bind_ip=%s" % seeder_ip], prefix=lab.exec_args(lab.hosts[0], []))
    # The seeder checks its data, announces to itself and is then what a leecher is given.
    wait_for("the seeder's own tracker to list it",
             lambda: tracker_peers(lab, lab.hosts[1], seeder_ip, port, info_hash) ==
             {(seeder_ip, port)}, 60, 0.5)

    # The leechers upload slowly, so that whatever one gets from the other is small and each
    # has to be served by the seeder.
    lt_down = ws.path("lt-down")
    os.makedirs(lt_down)
    lt_leech = NamespaceProgram(ws, "lt-leech", lab.exec_args(lab.hosts[1], [
        sys.executable, "-c", LT_LEECHER, torrent, lt_down, "%s:6881" % lab.ips[1], "16384"]))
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
        for prog in (cli, lt_leech):
            if prog.proc.poll() is not None:
                raise AssertionError("%s ended early (%s)" % (prog.name, prog.proc.returncode))
        return "done" in lt_leech.stdout() and os.path.exists(tr_done)
    wait_for("both leechers to finish", finished, 120, 0.2)
    for down in (lt_down, tr_down):
        assert same_tree(os.path.join(src, "own"), os.path.join(down, "own")), down

    # The log goes to stderr, the status lines to stdout.
    log = cli.stderr()
    for ip in lab.ips[1:]:
        assert any((" %s " % ip) in line and ": Sending Piece " in line
                   for line in log.splitlines()), "the seeder served nothing to %s:\n%s" % (
                       ip, "\n".join(l for l in log.splitlines() if ip in l)[-3000:])
    assert "tracker working" in cli.stdout(), cli.stdout()[-2000:]
    assert cli.stop() == 0

if __name__ == "__main__":
    kvtest.run_case(globals())
