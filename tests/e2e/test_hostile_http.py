"""kavolin-cli against web servers and trackers on 127.0.0.1 that never stop sending, trickle
or never answer, while it downloads another torrent from a libtorrent seeder.

    python3 test_hostile_http.py CASE     (KAVOLIN_CLI names the kavolin-cli executable)

endless_plain    the torrent's tracker and a handed-over .torrent URL answer 200 with no
                 length and stream as fast as they can; a second handed-over URL trickles a
                 byte a second. Memory stays bounded, the download never pauses for more than
                 a couple of seconds, the status goes on, SIGTERM ends the run within the ten
                 seconds the README promises, and no download folder is left
endless_chunked  the same with endless 1-byte chunks
silent_url       a URL on the command line whose server never answers: the program says at
                 once that it is connecting, and SIGTERM ends it cleanly
"""

import os
import signal
import socket
import subprocess
import threading
import time

import kvtest
from kvtest import Cli, LtPeer, make_payload, make_torrent, wait_for

PAYLOAD = {"second/data.bin": 24 << 20}
SEED_RATE = 2 << 20  # bytes a second: the download outlasts the test's window
WINDOW = 7.0         # seconds watched after the hostile transfers began
MAX_PAUSE = 2.5      # the longest the download may stand still
MAX_MEMORY_KB = 160 << 10
# The README promises an orderly exit in about ten seconds: 201 steps of 50 ms while the stop
# announce to a tracker that never ends its reply is waited for, then the final save. The
# margin is for a loaded machine; an endless body used to cost 20-30 s here.
EXIT_SECONDS = 14


class HostileServer:
    """A raw HTTP server: /trickle* sends a byte a second, /silent* never answers, anything
    else streams an endless body (plain or chunked). Every connection ends by itself after
    `limit` seconds at the latest."""

    def __init__(self, ws, mode, limit=60):
        self.mode = mode
        # The endless body comes from a file through sendfile, as fast as the system copies.
        block = b"1\r\nx\r\n" * 1000000 if mode == "chunked" else b"d" * (8 << 20)
        self.block_path = ws.path("endless-block")
        with open(self.block_path, "wb") as f:
            f.write(block)
        self.limit = limit
        self.stopped = threading.Event()
        self.paths = []
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def _accept(self):
        while not self.stopped.is_set():
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        end = time.monotonic() + self.limit
        try:
            conn.settimeout(5)
            head = b""
            while b"\r\n\r\n" not in head and len(head) < 65536:
                got = conn.recv(4096)
                if not got:
                    return
                head += got
            path = head.split(b" ", 2)[1].decode(errors="replace")
            self.paths.append(path)
            if path.startswith("/silent"):
                while time.monotonic() < end and not self.stopped.is_set():
                    conn.settimeout(0.5)
                    try:
                        if not conn.recv(1):
                            return
                    except socket.timeout:
                        pass
                return
            if path.startswith("/trickle"):
                conn.sendall(b"HTTP/1.1 200 OK\r\n\r\n")
                while time.monotonic() < end and not self.stopped.is_set():
                    conn.sendall(b"d")
                    time.sleep(1)
                return
            if self.mode == "chunked":
                conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
            else:
                conn.sendall(b"HTTP/1.1 200 OK\r\n\r\n")
            conn.settimeout(None)
            with open(self.block_path, "rb") as block:
                size = os.fstat(block.fileno()).st_size
                while time.monotonic() < end and not self.stopped.is_set():
                    offset = 0
                    while offset < size:
                        offset += os.sendfile(conn.fileno(), block.fileno(), offset, size - offset)
        except OSError:
            pass
        finally:
            conn.close()

    def close(self):
        self.stopped.set()
        self.sock.close()


def memory_kb(pid):
    """VmRSS and VmHWM of a process, in KiB."""
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0])
    return values.get("VmRSS", 0), values.get("VmHWM", 0)


def hand_over(cli, urls):
    """A second start on cli's settings hands the URLs to it."""
    env = dict(os.environ, XDG_RUNTIME_DIR=cli.ws.path(cli.name, "run"), HOME=cli.ws.path("b"),
               XDG_CONFIG_HOME=cli.ws.path("b", "xdg-config"))
    done = subprocess.run([kvtest.CLI, "--config-dir", cli.config_dir] + urls, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
    assert done.returncode == 0, (done.returncode, done.stderr)


def stop_in_time(cli):
    """SIGTERM; the run must end within the promised time, leaving no download folder."""
    sent = time.monotonic()
    cli.proc.send_signal(signal.SIGTERM)
    try:
        cli.proc.wait(timeout=EXIT_SECONDS + 20)
    except subprocess.TimeoutExpired:
        raise AssertionError("no exit within %d s of SIGTERM" % (EXIT_SECONDS + 20))
    took = time.monotonic() - sent
    assert took <= EXIT_SECONDS, "SIGTERM exit took %.1f s" % took
    left = [n for n in os.listdir(cli.config_dir) if n.startswith("url-download-")]
    assert not left, left


def endless(ws, mode):
    server = HostileServer(ws, mode)
    try:
        seed_dir = ws.path("seed")
        make_payload(seed_dir, PAYLOAD)
        torrent = ws.path("second.torrent")
        # Its tracker is the hostile server: the announce at start meets the endless body.
        make_torrent(os.path.join(seed_dir, "second"), torrent, 262144, PAYLOAD,
                     tracker=server.url("/announce"))
        seeder = LtPeer(ws)
        handle = seeder.add(torrent, seed_dir, seed_mode=True)
        handle.set_upload_limit(SEED_RATE)
        cli = Cli(ws, "leech", [torrent], ws.path("down"), peers=["127.0.0.1:%d" % seeder.port],
                  log=False)
        cli.wait_listening()

        def uploaded():
            return handle.status().total_payload_upload

        wait_for("the download to start", lambda: uploaded() > 0, 30, 0.05)
        wait_for("the tracker's endless reply", lambda: "/announce" in " ".join(server.paths),
                 10, 0.05)
        hand_over(cli, [server.url("/endless.torrent"), server.url("/trickle.torrent")])
        handed = time.monotonic()
        out_before = len(cli.stdout())

        last_value, last_change, longest = uploaded(), time.monotonic(), 0.0
        peak = 0
        while time.monotonic() - handed < WINDOW:
            time.sleep(0.05)
            now = time.monotonic()
            value = uploaded()
            if value != last_value:
                longest = max(longest, now - last_change)
                last_value, last_change = value, now
            peak = max(peak, memory_kb(cli.proc.pid)[1])
        longest = max(longest, time.monotonic() - last_change)
        print("%s: longest pause %.1f s, VmHWM %d MiB" % (mode, longest, peak >> 10))
        paths = " ".join(server.paths)
        assert "/endless.torrent" in paths and "/trickle.torrent" in paths, server.paths
        assert longest <= MAX_PAUSE, "the download stood still for %.1f s" % longest
        assert peak <= MAX_MEMORY_KB, "VmHWM reached %d MiB" % (peak >> 10)
        # The five-second status lines went on while the URLs were out.
        assert len(cli.stdout()) > out_before, "no status since the hand-over"
        err = cli.stderr()
        for path in ("/endless.torrent", "/trickle.torrent"):
            assert "%s: connecting to host..." % server.url(path) in err, err[-3000:]
        assert uploaded() < 24 << 20, "the download finished inside the window"
        stop_in_time(cli)
        cli.stop()
    finally:
        server.close()


def case_endless_plain(ws):
    endless(ws, "plain")


def case_endless_chunked(ws):
    endless(ws, "chunked")


def case_silent_url(ws):
    server = HostileServer(ws, "plain")
    try:
        url = server.url("/silent.torrent")
        cli = Cli(ws, "leech", [url], ws.path("down"), extra=["--exit-when-done"], log=False)
        wait_for("the note that it connects",
                 lambda: "%s: connecting to host..." % url in cli.stderr(), 5, 0.05)
        wait_for("the request", lambda: "/silent.torrent" in server.paths, 10, 0.05)
        stop_in_time(cli)
        assert cli.proc.returncode == 143, (cli.proc.returncode, cli.stderr()[-2000:])
        cli.stop()
    finally:
        server.close()


if __name__ == "__main__":
    kvtest.run_case(globals())
