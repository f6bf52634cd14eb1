"""kavolin-cli against real BitTorrent peers, all on 127.0.0.1.

    python3 test_interop.py CASE     (KAVOLIN_CLI names the kavolin-cli executable)

Cases: from_libtorrent, to_libtorrent, cli_to_cli, upload_limit, hostile_peers, small_disk,
seed_restart, idle_flood, to_transmission, corrupt_peer, fast_rejects.
"""

import os
import socket
import struct
import sys
import threading
import time

import kvtest
from kvtest import (Cli, LtPeer, TransmissionLeech, make_payload, make_torrent,
                    same_tree, wait_for)

# In this order: empty files at the start, on a 16 KiB block boundary inside a piece, between
# files and at the end, where no block of data passes through them.
MULTI = {"album/!empty-first": 0, "album/01.bin": 81 * 16384, "album/cover/boundary-empty": 0,
         "album/02.bin": 700_001, "album/cover/art.bin": 65_536, "album/empty.txt": 0,
         "album/notes.txt": 1_234, "album/zz-empty-last": 0}


def seeded_payload(ws, files=MULTI, piece_size=65536):
    seed_dir = ws.path("seed")
    make_payload(seed_dir, files)
    top = sorted({p.split("/")[0] for p in files})[0]
    torrent = ws.path("t.torrent")
    make_torrent(os.path.join(seed_dir, top), torrent, piece_size, files)
    return seed_dir, top, torrent


def case_from_libtorrent(ws):
    seed_dir, top, torrent = seeded_payload(ws)
    seeder = LtPeer(ws)
    seeder.add(torrent, seed_dir, seed_mode=True)
    down = ws.path("down")
    cli = Cli(ws, "leech", [torrent], down, peers=["127.0.0.1:%d" % seeder.port],
              extra=["--exit-when-done"])
    code = cli.proc.wait(timeout=120)
    assert code == 0, "exit %s\n%s" % (code, cli.stderr()[-4000:])
    assert same_tree(os.path.join(seed_dir, top), os.path.join(down, top)), "data differs"
    cli.stop()


def case_small_disk(ws):
    # A torrent larger than the free space is refused before it takes any, with both sizes;
    # a read-only download folder is reported as such.
    small, read_only = ws.path("small"), ws.path("read-only")
    if not kvtest.mount_tmpfs(ws, small, "size=4m") or \
            not kvtest.mount_tmpfs(ws, read_only, "ro,size=1m"):
        print("cannot mount a tmpfs (needs root): skipped")
        sys.exit(kvtest.SKIP)
    seed_dir, top, torrent = seeded_payload(ws, {"big/huge.bin": 8 << 20})
    seeder = LtPeer(ws)
    seeder.add(torrent, seed_dir, seed_mode=True)
    cli = Cli(ws, "leech", [torrent], small, peers=["127.0.0.1:%d" % seeder.port],
              extra=["--exit-when-done"])
    code = cli.proc.wait(timeout=120)
    assert code == 1, "exit %s\n%s" % (code, cli.stdout()[-2000:])
    assert "Error: Not enough free space: needs 8.0 MB, 4.0 MB free" in cli.stdout(), cli.stdout()
    vfs = os.statvfs(small)
    assert vfs.f_bavail * vfs.f_frsize == 4 << 20, "the disk was not left free"

    # The torrent is a folder with its file: the folder cannot be made.
    cli = Cli(ws, "leech-ro", [torrent], read_only, peers=["127.0.0.1:%d" % seeder.port],
              extra=["--exit-when-done"])
    code = cli.proc.wait(timeout=120)
    assert code == 1, "exit %s\n%s" % (code, cli.stdout()[-2000:])
    assert "Error: Read-only file system" in cli.stdout(), cli.stdout()


def start_cli_seeder(ws, torrent, seed_dir, extra=(), name="seeder", peers=()):
    cli = Cli(ws, name, [torrent], seed_dir, extra=extra, peers=peers)
    cli.wait_listening()
    wait_for("the seeder to finish its check", lambda: "Seeding" in cli.stdout(), 60)
    return cli


def case_to_libtorrent(ws):
    seed_dir, top, torrent = seeded_payload(ws)
    cli = start_cli_seeder(ws, torrent, seed_dir)
    leecher = LtPeer(ws)
    down = ws.path("down")
    h = leecher.add(torrent, down)
    h.connect_peer(("127.0.0.1", cli.port))
    wait_for("libtorrent to finish", lambda: h.status().is_seeding, 120)
    assert same_tree(os.path.join(seed_dir, top), os.path.join(down, top)), "data differs"
    assert cli.stop() == 0


def case_cli_to_cli(ws):
    seed_dir, top, torrent = seeded_payload(ws)
    seeder = start_cli_seeder(ws, torrent, seed_dir)
    down = ws.path("down")
    leecher = Cli(ws, "leech", [torrent], down, peers=["127.0.0.1:%d" % seeder.port],
                  extra=["--exit-when-done"])
    code = leecher.proc.wait(timeout=120)
    assert code == 0, "exit %s\n%s" % (code, leecher.stderr()[-4000:])
    assert same_tree(os.path.join(seed_dir, top), os.path.join(down, top)), "data differs"
    assert seeder.stop() == 0


def case_upload_limit(ws):
    # 4 MB at a 256 kB/s limit: the transfer must not run faster than the limit allows, within
    # 25 % (one second of burst at the start is allowed for).
    limit_kb = 256
    files = {"big/data.bin": 4 * 1024 * 1024}
    seed_dir, top, torrent = seeded_payload(ws, files, piece_size=262144)
    cli = start_cli_seeder(ws, torrent, seed_dir, extra=["--set", "max_ul_rate=%d" % limit_kb])
    leecher = LtPeer(ws)
    h = leecher.add(torrent, ws.path("down"))
    h.connect_peer(("127.0.0.1", cli.port))
    wait_for("the first bytes", lambda: h.status().total_payload_download > 0, 60)
    start_bytes = h.status().total_payload_download
    start = time.monotonic()
    time.sleep(6)
    got = h.status().total_payload_download - start_bytes
    seconds = time.monotonic() - start
    rate = got / seconds
    print("upload limit %d kB/s: measured %.1f kB/s over %.1f s" % (limit_kb, rate / 1024, seconds))
    assert rate <= limit_kb * 1024 * 1.25 + 1024 * limit_kb / seconds, "limit not held"
    # Only that data flows at all: a loaded machine may well stay below the limit.
    assert rate >= limit_kb * 1024 * 0.25, "far below the limit: %.0f B/s" % rate
    assert cli.stop() == 0


def handshake(info_hash, peer_id=b"-XX0000-hostilepeer1"):
    return bytes([19]) + b"BitTorrent protocol" + bytes(8) + info_hash + peer_id


def hostile(port, payload, read_first=False):
    """Sends the payload; returns True when the program closed the connection.

    The program keeps one connection per peer address, and the libtorrent leecher already
    connects from 127.0.0.1, so the hostile peer speaks from another loopback address.
    """
    with socket.create_connection(("127.0.0.1", port), timeout=10,
                                  source_address=("127.0.0.2", 0)) as s:
        s.sendall(payload[:68] if read_first else payload)
        if read_first:
            s.recv(68)
            s.sendall(payload[68:])
        s.settimeout(10)
        try:
            while s.recv(65536):
                pass
        except (ConnectionResetError, socket.timeout):
            pass
        return True


def case_hostile_peers(ws):
    files = {"big/data.bin": 3 * 1024 * 1024}
    seed_dir, top, torrent = seeded_payload(ws, files)
    info = kvtest.lt.torrent_info(torrent)
    info_hash = bytes.fromhex(str(info.info_hash()))
    pieces = info.num_pieces()
    cli = start_cli_seeder(ws, torrent, seed_dir, extra=["--set", "max_ul_rate=512"])

    leecher = LtPeer(ws)
    down = ws.path("down")
    h = leecher.add(torrent, down)
    h.connect_peer(("127.0.0.1", cli.port))
    wait_for("the first bytes", lambda: h.status().total_payload_download > 0, 60)

    good = handshake(info_hash)
    interested = struct.pack(">IB", 1, 2)
    cases = [
        ("garbage", b"\x13GET / HTTP/1.0 nonsense" + bytes(60), False, "Disconnect: Bad header"),
        ("wrong info hash", handshake(bytes(20)), False, "Disconnect: No such torrent"),
        ("oversized length", good + struct.pack(">I", 1 << 30) + b"\x07", True,
         "Disconnect: Bad packet"),
        ("missing piece", good + interested + struct.pack(">IBIII", 13, 6, pieces + 5, 0, 16384),
         True, "Disconnect: Bad packet"),
    ]
    for name, payload, read_first, line in cases:
        before = cli.stderr().count(line)
        hostile(cli.port, payload, read_first)
        wait_for("the log line of '%s'" % name, lambda: cli.stderr().count(line) > before, 15)

    wait_for("libtorrent to finish despite them", lambda: h.status().is_seeding, 120)
    assert same_tree(os.path.join(seed_dir, top), os.path.join(down, top)), "data differs"
    assert cli.stop() == 0


def case_seed_restart(ws):
    # A seed that restarts gets a new peer id on its old address and port; the download goes
    # on from it at the next attempt the back-off allows (60 s after the first).
    files = {"big/data.bin": 8 * 1024 * 1024}
    seed_dir, top, torrent = seeded_payload(ws, files, piece_size=262144)
    port = kvtest.free_port()
    first = LtPeer(ws, port=port, settings={"peer_fingerprint": "-E10000-",
                                            "upload_rate_limit": 512 * 1024})
    h = first.add(torrent, seed_dir, seed_mode=True)
    down = ws.path("down")
    cli = Cli(ws, "leech", [torrent], down, peers=["127.0.0.1:%d" % port],
              extra=["--exit-when-done"])
    wait_for("the first seed to upload", lambda: h.status().total_payload_upload > 1 << 20, 60)
    first.close()
    ws.sessions.remove(first)
    second = LtPeer(ws, port=port, settings={"peer_fingerprint": "-E20000-"})
    wait_for("the restarted seed to listen", lambda: second.session.is_listening(), 20)
    second.add(torrent, seed_dir, seed_mode=True)
    assert cli.proc.poll() is None, "the leech ended before the restart"
    code = cli.proc.wait(timeout=150)
    assert code == 0, "exit %s\n%s" % (code, cli.stderr()[-4000:])
    assert same_tree(os.path.join(seed_dir, top), os.path.join(down, top)), "data differs"


def case_idle_flood(ws):
    # 300 sockets that connect and never say a word, reopened as they are dropped, are more
    # than the 200 connections allowed in all: a real peer still gets in and downloads.
    files = {"big/data.bin": 4 * 1024 * 1024}
    seed_dir, top, torrent = seeded_payload(ws, files, piece_size=262144)
    cli = start_cli_seeder(ws, torrent, seed_dir)
    stop = threading.Event()
    opened = [0]

    def flood():
        idle = []
        try:
            while not stop.is_set() and opened[0] < 20000:
                # Drop what the program closed, then top up to 300.
                alive = []
                for s in idle:
                    try:
                        if s.recv(1) == b"":
                            s.close()
                            continue
                    except BlockingIOError:
                        pass
                    except OSError:
                        s.close()
                        continue
                    alive.append(s)
                idle = alive
                for _ in range(min(300 - len(idle), 100)):
                    try:
                        s = socket.create_connection(("127.0.0.1", cli.port), 5)
                    except OSError:
                        break
                    s.setblocking(False)
                    idle.append(s)
                    opened[0] += 1
                    # The listen backlog holds 10: let the program take them as they come.
                    time.sleep(0.002)
                stop.wait(0.25)
        finally:
            for s in idle:
                s.close()

    flooder = threading.Thread(target=flood)
    flooder.start()
    try:
        wait_for("300 idle sockets", lambda: opened[0] >= 300, 30)
        leecher = LtPeer(ws)
        down = ws.path("down")
        h = leecher.add(torrent, down)
        h.connect_peer(("127.0.0.1", cli.port))
        wait_for("libtorrent to finish beside the idle sockets", lambda: h.status().is_seeding, 60)
    finally:
        stop.set()
        flooder.join(30)
    print("idle sockets opened: %d" % opened[0])
    assert same_tree(os.path.join(seed_dir, top), os.path.join(down, top)), "data differs"
    assert cli.stop() == 0


def case_to_transmission(ws):
    # Transmission keeps thousands of requests outstanding at a fast peer. It must get the
    # torrent from us in no more than twice the time libtorrent takes.
    kvtest.require_transmission()
    files = {"big/data.bin": 32 * 1024 * 1024}
    seed_dir, top, torrent = seeded_payload(ws, files, piece_size=262144)

    seeder = start_cli_seeder(ws, torrent, seed_dir, name="seeder-lt")
    leecher = LtPeer(ws)
    h = leecher.add(torrent, ws.path("down-lt"))
    start = time.monotonic()
    h.connect_peer(("127.0.0.1", seeder.port))
    wait_for("libtorrent to finish", lambda: h.status().is_seeding, 120)
    lt_seconds = time.monotonic() - start
    assert seeder.stop() == 0

    down = ws.path("down-tr")
    tr = TransmissionLeech(ws, "transmission", torrent, down)
    tr.wait_listening()
    seeder = start_cli_seeder(ws, torrent, seed_dir, name="seeder-tr",
                              peers=["127.0.0.1:%d" % tr.port])
    # Transmission declares interest on its own ten-second timer, so the clock starts there.
    wait_for("Transmission's interest", lambda: "Got Interested" in seeder.stderr(), 60)
    start = time.monotonic()
    # Twice libtorrent's time, but no less than 20 s: on a loaded machine a few seconds are
    # noise, while the fault this catches cost Transmission 90 s per dropped request.
    bound = max(2 * lt_seconds + 5, 20)
    try:
        wait_for("Transmission to finish", tr.done, bound)
    finally:
        print("32 MiB from kavolin-cli: libtorrent %.1f s, Transmission %.1f s%s"
              % (lt_seconds, time.monotonic() - start, "" if tr.done() else " (unfinished)"))
    assert same_tree(os.path.join(seed_dir, top), os.path.join(down, top)), "data differs"
    tr.stop()
    assert seeder.stop() == 0


class CorruptingPeer:
    """A slow seed on 127.0.0.2 that answers every request, with a flipped byte in one block of
    every piece's worth of blocks it sends. It speaks the plain wire protocol: handshake, a full
    bitfield, unchoke, then pieces for requests; everything else is read and ignored."""

    def __init__(self, info_hash, data, piece_length, pieces):
        self.info_hash, self.data, self.piece_length = info_hash, data, piece_length
        self.bitfield = bytearray((pieces + 7) // 8)
        for i in range(pieces):
            self.bitfield[i // 8] |= 0x80 >> (i % 8)
        self.corrupted = set()  # pieces it sent a bad block of
        self.corrupt_blocks = 0
        self.sent = {}  # blocks sent per piece
        self.blocks_per_piece = max(1, piece_length // 16384)
        self.connections = 0
        self.closed_by_program = 0
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.2", 0))
        self.listener.listen(4)
        self.listener.settimeout(0.5)
        self.port = self.listener.getsockname()[1]
        self.stopping = False
        self.thread = threading.Thread(target=self.accept_loop, daemon=True)
        self.thread.start()

    def stop(self):
        self.stopping = True
        self.thread.join(timeout=10)
        self.listener.close()

    def accept_loop(self):
        while not self.stopping:
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    @staticmethod
    def read_exact(conn, n):
        out = b""
        while len(out) < n:
            chunk = conn.recv(n - len(out))
            if not chunk:
                raise ConnectionResetError("closed")
            out += chunk
        return out

    def serve(self, conn):
        try:
            conn.settimeout(120)
            theirs = self.read_exact(conn, 68)
            # The libtorrent seed learns this address from our peer exchange and may dial it
            # too; only the program's connections count.
            if theirs[48:51] == b"-LT":
                return
            self.connections += 1
            conn.sendall(handshake(self.info_hash, b"-XX0000-corruptpeer1"))
            conn.sendall(struct.pack(">IB", 1 + len(self.bitfield), 5) + bytes(self.bitfield))
            conn.sendall(struct.pack(">IB", 1, 1))  # unchoke
            while not self.stopping:
                (length,) = struct.unpack(">I", self.read_exact(conn, 4))
                if length == 0:
                    continue
                body = self.read_exact(conn, length)
                if body[0] != 6 or length != 13:
                    continue
                index, begin, size = struct.unpack(">III", body[1:])
                start = index * self.piece_length + begin
                block = bytearray(self.data[start:start + size])
                # One block in every piece's worth it sends: the first one, then every eighth.
                sent = self.sent.get(index, 0)
                self.sent[index] = sent + 1
                if sent % self.blocks_per_piece == 0 and block:
                    block[len(block) // 2] ^= 0xFF
                    self.corrupted.add(index)
                    self.corrupt_blocks += 1
                # Slower than the seed, so that its blocks are a few of many in each piece.
                time.sleep(0.05)
                conn.sendall(struct.pack(">IBII", 9 + len(block), 7, index, begin) + bytes(block))
        except (ConnectionResetError, BrokenPipeError):
            self.closed_by_program += 1
        except (OSError, struct.error):
            pass
        finally:
            conn.close()


def case_corrupt_peer(ws):
    # 48 pieces of eight blocks: the pieces that fail hold blocks of the honest libtorrent
    # seed too, and blaming every sender bans it beside the corrupting peer.
    files = {"big/data.bin": 6 * 1024 * 1024}
    seed_dir, top, torrent = seeded_payload(ws, files, piece_size=131072)
    info = kvtest.lt.torrent_info(torrent)
    info_hash = bytes.fromhex(str(info.info_hash()))
    with open(os.path.join(seed_dir, "big", "data.bin"), "rb") as f:
        data = f.read()
    # The seed is held to about the corrupting peer's pace: unlimited on loopback it sends
    # nearly everything before the corrupting peer has spoilt the six pieces that ban it.
    # (The torrent's own limit: a session limit spares loopback peers.)
    seeder = LtPeer(ws)
    seeder.add(torrent, seed_dir, seed_mode=True).set_upload_limit(400 * 1024)
    bad = CorruptingPeer(info_hash, data, info.piece_length(), info.num_pieces())
    try:
        down = ws.path("down")
        cli = Cli(ws, "leech", [torrent], down,
                  peers=["127.0.0.1:%d" % seeder.port, "127.0.0.2:%d" % bad.port],
                  extra=["--exit-when-done"])
        def bans():
            return [line for line in cli.stderr().splitlines() if "Banned:" in line]

        # Without the seed nothing can finish: a ban of it ends the wait at once.
        wait_for("the download to end", lambda: cli.proc.poll() is not None or
                 any("127.0.0.1 " in line for line in bans()), 240, interval=1.0)
        log = cli.stderr()
        summary = "corrupt blocks sent: %d in %d pieces; hash failures: %d; ban lines: %s" % (
            bad.corrupt_blocks, len(bad.corrupted), log.count("FAILED HASH CHECK"), bans())
        print(summary)
        assert not any("127.0.0.1 " in line for line in bans()), "the honest seed was banned"
        assert cli.proc.returncode == 0, "exit %s\n%s" % (cli.proc.returncode, log[-4000:])
        assert same_tree(os.path.join(seed_dir, top), os.path.join(down, top)), "data differs"
        assert any("127.0.0.2" in line for line in bans()), "not banned: " + summary
        assert bad.connections == 1, "the peer was dialled %d times" % bad.connections
        cli.stop()
    finally:
        bad.stop()


def case_fast_rejects(ws):
    # Three libtorrent leechers (fast extension on, as libtorrent always has it) share one
    # upload slot and the optimistic one under an upload limit: the choke rounds choke peers
    # whose requests are queued, and each of those requests is rejected rather than dropped
    # in silence. Every leecher still finishes: a rejected request is asked again at once.
    # The leechers learn of each other through peer exchange and trade too, but every piece
    # leaves us at least once: 16 MiB at 384 kB/s outlast the 30 s optimistic rotation.
    files = {"big/data.bin": 16 * 1024 * 1024}
    seed_dir, top, torrent = seeded_payload(ws, files, piece_size=262144)
    leechers = []
    for i in range(3):
        address = "127.0.0.%d" % (i + 2)
        port = kvtest.free_port()
        lt_peer = LtPeer(ws, port=port, settings={"listen_interfaces": "%s:%d" % (address, port)})
        handle = lt_peer.add(torrent, ws.path("down-%d" % i))
        leechers.append(("%s:%d" % (address, port), handle, ws.path("down-%d" % i)))
    seeder = start_cli_seeder(ws, torrent, seed_dir,
                              extra=["--set", "max_ul_rate=384", "--set", "ul_slots_per_torrent=1"],
                              peers=[address for address, _, _ in leechers])
    try:
        wait_for("every libtorrent leecher to finish",
                 lambda: all(h.status().is_seeding for _, h, _ in leechers), 200, interval=0.5)
    finally:
        log = seeder.stderr()
        print("rejects sent: %d, chokes sent: %d, leechers done: %s" % (
            log.count("Send Reject"), log.count("Send Choke"),
            [h.status().is_seeding for _, h, _ in leechers]))
    for _, _, down in leechers:
        assert same_tree(os.path.join(seed_dir, top), os.path.join(down, top)), "data differs"
    assert "Send Have All" in log, "the fast extension was not negotiated"
    assert "Send Reject" in log, "no request was rejected"
    assert seeder.stop() == 0


if __name__ == "__main__":
    kvtest.run_case(globals())
