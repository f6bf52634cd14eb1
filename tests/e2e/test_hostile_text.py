"""Hostile text from .torrent files and folder names: it never reaches the wire or a terminal
as it is. Everything on 127.0.0.1.

    python3 test_hostile_text.py CASE     (KAVOLIN_CLI names the kavolin-cli executable)

crlf_tracker_url  a tracker URL holding CR LF, a header and a second request: a server of the
                  test's own sees only clean requests from the torrent's other tracker, and a
                  torrent with no other tracker is refused without a byte sent
escape_names      escape sequences, C1 controls, DEL and bidirectional overrides in a torrent's
                  name, an auto-load file's name and a created torrent's SOURCE name: the live
                  status on a pty, --log to a file and create's lines carry none of them
"""

import os
import pty
import re
import select
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import kvtest  # noqa: E402
from kvtest import CLI, LOCAL_SETTINGS, Cli, make_payload, wait_for  # noqa: E402

# What a hostile name holds: a window title and a clear-screen, CSI as a UTF-8 C1 control,
# DEL, and a right-to-left override.
EVIL = b"\x1b]0;X\x07\x1b[2J \xc2\x9b2J \x7f \xe2\x80\xae junk"
FORBIDDEN = [b"\x1b]", b"\x07", b"\x1b[2J", b"\xc2\x9b", b"\x9b", b"\x7f", b"\xe2\x80\xae"]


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


def write_torrent(path, name, trackers):
    """A one-file torrent of two 32 KiB pieces that nobody seeds, with trackers as its tiers."""
    info = {b"name": name, b"length": 65536, b"piece length": 32768, b"pieces": b"\x01" * 40}
    top = {b"info": info, b"announce": trackers[0][0], b"announce-list": trackers}
    with open(path, "wb") as f:
        f.write(bencode(top))


def assert_clean(what, data):
    for bad in FORBIDDEN:
        assert bad not in data, "%s holds %r:\n%r" % (what, bad, data[-3000:])


class RawServer:
    """Accepts on 127.0.0.1 and keeps every byte each connection sends (no answer beyond an
    empty tracker reply once a request's head has arrived)."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.received = []
        self.lock = threading.Lock()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.take, args=(conn,), daemon=True).start()

    def take(self, conn):
        data = b""
        conn.settimeout(5)
        with conn:
            try:
                while b"\r\n\r\n" not in data:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    data += chunk
                body = b"d8:intervali1800e5:peers0:e"
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s" %
                             (len(body), body))
                # Whatever else arrives on this connection counts too.
                conn.settimeout(0.5)
                while True:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    data += chunk
            except OSError:
                pass
        with self.lock:
            self.received.append(data)

    def seen(self):
        with self.lock:
            return list(self.received)

    def close(self):
        self.sock.close()


def case_crlf_tracker_url(ws):
    server = RawServer()
    base = "http://127.0.0.1:%d" % server.port
    bad = (base + "/announce\r\nX-Injected: yes\r\n\r\nGET /second HTTP/1.1\r\nHost: x").encode()
    torrent = ws.path("two.torrent")
    write_torrent(torrent, b"two", [[bad], [(base + "/clean").encode()]])
    cli = Cli(ws, "cli", [torrent], ws.path("down"))
    wait_for("the announce to the usable tracker",
             lambda: any(b"/clean?" in r for r in server.seen()), 60, interval=0.2)
    cli.stop()
    requests = server.seen()
    for data in requests:
        assert b"X-Injected" not in data and b"/second" not in data, data
        assert data.startswith(b"GET /clean?"), data
        assert data.count(b"GET ") == 1, data

    # With no other tracker the torrent is refused, before anything is sent.
    lone = ws.path("lone.torrent")
    write_torrent(lone, b"lone", [[bad]])
    before = len(server.seen())
    down = ws.path("lone", "down")
    runtime = ws.path("lone", "run")
    os.makedirs(down)
    os.makedirs(runtime, mode=0o700)
    args = [CLI, "--config-dir", ws.path("lone", "config"), "--download-dir", down,
            "--port", str(kvtest.free_port())]
    for s in LOCAL_SETTINGS:
        args += ["--set", s]
    done = subprocess.run(args + ["--exit-when-done", lone], capture_output=True, timeout=60,
                          stdin=subprocess.DEVNULL,
                          env=dict(os.environ, HOME=ws.path("lone"), XDG_RUNTIME_DIR=runtime,
                                   XDG_CONFIG_HOME=ws.path("lone", "xdg-config")))
    assert done.returncode != 0, done
    assert len(server.seen()) == before, server.seen()[before:]
    server.close()


def read_pty_until(fd, proc, predicate, timeout):
    """Reads the pty's raw bytes until predicate(bytes so far) holds; returns them."""
    data = b""
    end = time.monotonic() + timeout
    while not predicate(data):
        left = end - time.monotonic()
        if left <= 0:
            raise AssertionError("timed out; the pty showed:\n%r" % data[-3000:])
        ready, _, _ = select.select([fd], [], [], min(left, 1.0))
        if ready:
            try:
                data += os.read(fd, 65536)
                continue
            except OSError:  # the program closed the terminal
                pass
        if proc.poll() is not None:
            raise AssertionError("ended early (%s):\n%r" % (proc.returncode, data[-3000:]))
    return data


def case_escape_names(ws):
    # The live status, drawn on a terminal: a pty whose raw bytes the test reads.
    torrent = ws.path("evil.torrent")
    write_torrent(torrent, EVIL, [[b"http://127.0.0.1:9/announce"]])
    config = ws.path("pty", "config")
    runtime = ws.path("pty", "run")
    os.makedirs(config, exist_ok=True)
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    down = ws.path("pty-down")
    os.makedirs(down, exist_ok=True)
    args = [CLI, "--config-dir", config, "--download-dir", down, "--port",
            str(kvtest.free_port())]
    for s in LOCAL_SETTINGS:
        args += ["--set", s]
    master, slave = pty.openpty()
    proc = subprocess.Popen(args + [torrent], stdin=subprocess.DEVNULL, stdout=slave,
                            stderr=slave, env=dict(os.environ, HOME=ws.path("pty"),
                                                   XDG_RUNTIME_DIR=runtime, COLUMNS="200"))
    os.close(slave)
    try:
        shown = read_pty_until(master, proc, lambda d: d.count(b"junk") >= 2, 30)
        # The last status is drawn once more on the way out.
        proc.send_signal(signal.SIGINT)
        proc.wait(timeout=30)
        while select.select([master], [], [], 1.0)[0]:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the other side is closed
                break
            if not chunk:
                break
            shown += chunk
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait(timeout=10)
        os.close(master)
    assert_clean("the live status", shown)
    # The only escapes are the view's own: cursor up a line count, clear to the end.
    for seq in re.findall(rb"\x1b.{0,8}", shown):
        assert re.match(rb"\x1b\[(\d+F|J|K)", seq), (seq, shown[-2000:])

    # --log lines written to a file (not a terminal): an auto-load file's name.
    autoload = ws.path("autoload")
    os.makedirs(autoload)
    with open(os.path.join(autoload.encode(), EVIL + b".torrent"), "wb") as f:
        f.write(b"not a torrent")
    cli = Cli(ws, "logged", [], ws.path("log-down"), log=False,
              extra=["--log", "--set", "dir_autoload_flag=1", "--set", "dir_autoload=" + autoload])
    wait_for("the auto-load failure in the log", lambda: "Unable to load" in cli.stderr(), 60,
             interval=0.2)
    cli.stop()
    with open(cli.err_path, "rb") as f:
        assert_clean("--log to a file", f.read())
    with open(cli.out_path, "rb") as f:
        assert_clean("the status lines in a file", f.read())

    # create names its SOURCE: a file whose name holds the same bytes.
    data = ws.path("create-src").encode()
    os.makedirs(data)
    source = os.path.join(data, EVIL)
    with open(source, "wb") as f:
        f.write(b"x" * 1000)
    done = subprocess.run([CLI, "create", "--tracker", "http://127.0.0.1:9/announce", "-o",
                           ws.path("created.torrent"), source], capture_output=True,
                          timeout=60, stdin=subprocess.DEVNULL,
                          env=dict(os.environ, HOME=ws.path("home")))
    assert done.returncode == 0, done
    assert b"junk" in done.stdout, done.stdout
    assert_clean("create's stdout", done.stdout)
    assert_clean("create's stderr", done.stderr)


if __name__ == "__main__":
    kvtest.run_case(globals())
