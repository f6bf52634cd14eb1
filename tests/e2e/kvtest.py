"""Whole-program test helpers: kavolin-cli instances and python3-libtorrent peers on 127.0.0.1.

Every process gets its own settings directory, runtime directory and port; every wait has a
bound; everything started is stopped when the test ends, also when it fails.
"""

import hashlib
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

try:
    import libtorrent as lt
except ImportError:  # the caller decides whether that skips the test
    lt = None

CLI = os.environ.get("KAVOLIN_CLI", "")
SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests

# Settings that keep every test on this machine.
LOCAL_SETTINGS = ["upnp=0", "check_update=0", "bind_ip=127.0.0.1"]


def exchange(port, request, timeout=10):
    """Sends request to 127.0.0.1:port and returns everything received until the other side
    closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(request)
        reply = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return reply
            reply += chunk


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, predicate, timeout=60.0, interval=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(interval)
    raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, what))


def make_payload(root, files):
    """files: {relative path: size}; deterministic pseudo-random content."""
    for rel, size in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        seed = hashlib.sha1(rel.encode()).digest()
        with open(path, "wb") as f:
            block = b""
            while len(block) < min(size, 1 << 20):
                seed = hashlib.sha1(seed).digest()
                block += seed * 64
            written = 0
            while written < size:
                chunk = block[: min(len(block), size - written)]
                f.write(chunk)
                written += len(chunk)


def make_torrent(content_path, torrent_path, piece_size=65536, files=None,
                 tracker="http://127.0.0.1:9/announce"):
    """A v1 torrent of a file or folder, made by libtorrent. files ({path below the folder
    holding content_path: size}) fixes the order of the files; otherwise it is the order in
    which the folder lists them. The default tracker is one where nothing listens."""
    fs = lt.file_storage()
    if files:
        for rel, size in files.items():
            fs.add_file(rel, size)
    else:
        lt.add_files(fs, content_path)
    t = lt.create_torrent(fs, piece_size, flags=lt.create_torrent.v1_only)
    t.add_tracker(tracker)
    lt.set_piece_hashes(t, os.path.dirname(os.path.abspath(content_path)))
    with open(torrent_path, "wb") as f:
        f.write(lt.bencode(t.generate()))


def same_tree(a, b):
    """True when every file under a exists under b with the same bytes."""
    for dirpath, _, names in os.walk(a):
        for name in names:
            pa = os.path.join(dirpath, name)
            pb = os.path.join(b, os.path.relpath(pa, a))
            if not os.path.isfile(pb):
                return False
            with open(pa, "rb") as fa, open(pb, "rb") as fb:
                while True:
                    chunk_a, chunk_b = fa.read(1 << 20), fb.read(1 << 20)
                    if chunk_a != chunk_b:
                        return False
                    if not chunk_a:
                        break
    return True


class Workspace:
    """A temporary folder that goes away with everything started in it."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="kavolin-e2e-")
        self.processes = []
        self.sessions = []
        self.mounts = []

    def path(self, *parts):
        p = os.path.join(self.root, *parts)
        return p

    def close(self):
        for proc in self.processes:
            proc.stop(force=True)
        for s in self.sessions:
            s.close()
        for path in reversed(self.mounts):
            subprocess.run(["umount", "-l", path], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Program:
    """A program started by a test, its output in files under the workspace."""

    # A program that ignores the orderly exit for the whole time-out fails the test.
    must_exit_in_time = True

    def start(self, ws, args, env):
        self.out_path = ws.path(self.name, "stdout.txt")
        self.err_path = ws.path(self.name, "stderr.txt")
        self.out = open(self.out_path, "wb")
        self.err = open(self.err_path, "wb")
        self.proc = subprocess.Popen(args, stdout=self.out, stderr=self.err, env=env,
                                     stdin=subprocess.DEVNULL)
        ws.processes.append(self)

    def stdout(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode(errors="replace")

    def wait_listening(self, timeout=20):
        def up():
            if self.proc.poll() is not None:
                raise AssertionError("%s ended early (%s):\n%s" % (self.name, self.proc.returncode,
                                                                   self.stderr()[-3000:]))
            with socket.socket() as s:
                s.settimeout(0.5)
                return s.connect_ex(("127.0.0.1", self.port)) == 0
        wait_for("%s to listen on %d" % (self.name, self.port), up, timeout)

    def stop(self, force=False, timeout=30):
        """The orderly exit (SIGINT); returns the exit code."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL if force else signal.SIGINT)
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
                if not force and self.must_exit_in_time:
                    raise AssertionError("%s did not exit within %d s" % (self.name, timeout))
        self.out.close()
        self.err.close()
        return self.proc.returncode


class Cli(Program):
    """One kavolin-cli with its own settings and runtime directories."""

    def __init__(self, ws, name, torrents, download_dir, port=None, peers=(), extra=(), log=True,
                 config_name=None, prefix=()):
        """config_name: start on the settings directory of the instance of that name (a
        restart of it). prefix: argv placed before the program's, e.g. to run it in a network
        namespace."""
        self.ws = ws
        self.name = name
        self.port = port or free_port()
        self.config_dir = ws.path(config_name or name, "config")
        runtime = ws.path(name, "run")
        os.makedirs(self.config_dir, exist_ok=True)
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        os.makedirs(download_dir, exist_ok=True)
        args = list(prefix) + [CLI, "--config-dir", self.config_dir, "--download-dir", download_dir,
                "--port", str(self.port)]
        for s in LOCAL_SETTINGS:
            args += ["--set", s]
        for p in peers:
            args += ["--peer", p]
        if log:
            args.append("--log=all")
        args += list(extra) + list(torrents)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=ws.path(name),
                   XDG_CONFIG_HOME=ws.path(name, "xdg-config"))
        self.start(ws, args, env)


class LtPeer:
    """A python3-libtorrent session on 127.0.0.1 with everything that leaves the host off."""

    def __init__(self, ws, port=None, settings=None):
        self.port = port or free_port()
        pack = {
            "listen_interfaces": "127.0.0.1:%d" % self.port,
            "enable_dht": False, "enable_lsd": False, "enable_upnp": False,
            "enable_natpmp": False, "enable_outgoing_utp": False, "enable_incoming_utp": False,
            "allow_multiple_connections_per_ip": True, "alert_mask": 0,
            "announce_to_all_trackers": False, "user_agent": "e2e",
        }
        pack.update(settings or {})
        self.session = lt.session(pack)
        ws.sessions.append(self)

    def add(self, torrent_path, save_path, seed_mode=False):
        params = lt.add_torrent_params()
        params.ti = lt.torrent_info(torrent_path)
        params.save_path = save_path
        if seed_mode:
            params.flags |= lt.torrent_flags.seed_mode
        params.flags &= ~lt.torrent_flags.auto_managed
        params.flags &= ~lt.torrent_flags.paused
        return self.session.add_torrent(params)

    def close(self):
        self.session.pause()
        del self.session


def mount_tmpfs(ws, path, options):
    """Mounts a tmpfs of its own at path (unmounted with the workspace); False when the
    system does not allow it (not root)."""
    os.makedirs(path, exist_ok=True)
    try:
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", path],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
    except (OSError, subprocess.TimeoutExpired):
        return False
    if done.returncode != 0:
        return False
    ws.mounts.append(path)
    return True


class TransmissionLeech(Program):
    """transmission-cli downloading one torrent into download_dir, on 127.0.0.1 only.

    It finds no peer by itself (no DHT, peer exchange, local discovery or port mapping, and the
    torrent's tracker is dead): the test has a peer dial its port. `done()` turns true once
    the download is complete (its done script ran).
    """

    must_exit_in_time = False

    def __init__(self, ws, name, torrent, download_dir, port=None):
        self.name = name
        self.port = port or free_port()
        home = ws.path(name)
        config = ws.path(name, "config")
        os.makedirs(config, exist_ok=True)
        os.makedirs(download_dir, exist_ok=True)
        settings = {
            "dht-enabled": False, "lpd-enabled": False, "pex-enabled": False,
            "utp-enabled": False, "port-forwarding-enabled": False, "blocklist-enabled": False,
            "bind-address-ipv4": "127.0.0.1", "bind-address-ipv6": "::1",
            "peer-port": self.port, "peer-port-random-on-start": False,
            "rpc-enabled": False, "speed-limit-down-enabled": False,
            "speed-limit-up-enabled": False, "alt-speed-enabled": False, "encryption": 0,
            "incomplete-dir-enabled": False, "download-dir": download_dir,
        }
        with open(os.path.join(config, "settings.json"), "w") as f:
            json.dump(settings, f)
        self.marker = ws.path(name, "done")
        script = ws.path(name, "done.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\ntouch '%s'\n" % self.marker)
        os.chmod(script, 0o755)
        args = ["transmission-cli", "-g", config, "-w", download_dir, "-p", str(self.port),
                "-M", "-D", "-U", "-et", "-f", script, torrent]
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=ws.path(name, "xdg-config"))
        self.start(ws, args, env)

    def done(self):
        return os.path.exists(self.marker)


def require_tools():
    if not CLI or not os.access(CLI, os.X_OK):
        print("KAVOLIN_CLI does not name an executable")
        sys.exit(1)
    if lt is None:
        print("python3-libtorrent is missing: skipped")
        sys.exit(SKIP)


def require_transmission():
    if shutil.which("transmission-cli") is None:
        print("transmission-cli is missing: skipped")
        sys.exit(SKIP)


def run_case(cases):
    """Runs case_<argv[1]> from the given module globals in a fresh workspace; on failure the
    tail of every started process's stderr is printed before the error."""
    require_tools()
    case = sys.argv[1]
    with Workspace() as ws:
        try:
            cases["case_" + case](ws)
        except BaseException:
            for proc in ws.processes:
                print("---- %s stderr (tail)" % proc.name)
                print(proc.stderr()[-6000:])
            raise
    print("e2e %s: ok" % case)
