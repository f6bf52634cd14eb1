#!/usr/bin/python3
"""Screenshots of kavolin's main window under Xvfb; see screenshots.sh.

Torrents: "Holiday Photos" seeds from data made here, "live-image.iso" downloads from a
python3-libtorrent seeder on 127.0.0.1 (under a download limit, so it stays downloading), "Lecture
Notes" is stopped and "concert.flac" fails because its data went missing. kavolin-cli adds the
first three states to the settings directory first; the desktop program then starts on it once
per picture. Xvfb keeps its screen in a file (-fbdir), read here and written as PNG.
"""

import argparse
import os
import shutil
import signal
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import kvtest  # noqa: E402
from kvtest import Workspace, free_port, make_payload, make_torrent, wait_for  # noqa: E402

WIDTH, HEIGHT = 1000, 640  # the window, in logical pixels; the screen is just as large


def bencode_settings(values):
    out = b"d"
    for key in sorted(values):
        value = values[key]
        out += b"%d:%s" % (len(key), key.encode())
        if isinstance(value, int):
            out += b"i%de" % value
        else:
            data = value if isinstance(value, bytes) else value.encode()
            out += b"%d:%s" % (len(data), data)
    return out + b"e"


def read_xwd(path):
    """(width, height, rows of RGB bytes) of an XWD screen file with 32 bits per pixel."""
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    ncolors = fields[19]
    if bits_per_pixel != 32:
        raise RuntimeError("unexpected XWD depth %d" % bits_per_pixel)
    start = header_size + ncolors * 12
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line: start + y * bytes_per_line + width * 4]
        if byte_order == 0:  # LSBFirst: B G R X
            rgb = bytearray(width * 3)
            rgb[0::3] = line[2::4]
            rgb[1::3] = line[1::4]
            rgb[2::3] = line[0::4]
        else:  # MSBFirst: X R G B
            rgb = bytearray(width * 3)
            rgb[0::3] = line[1::4]
            rgb[1::3] = line[2::4]
            rgb[2::3] = line[3::4]
        rows.append(bytes(rgb))
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + row for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(chunk(b"IEND", b""))


class Started:
    """A process of the script's own, ended with it (SIGINT, or `stop_signal`)."""

    stop_signal = signal.SIGINT

    def __init__(self, ws, name, args, env, pass_fds=()):
        self.name = name
        self.err = open(ws.path(name + ".log"), "ab")
        self.proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=self.err,
                                     stderr=self.err, pass_fds=pass_fds)
        ws.processes.append(self)

    def stop(self, force=False, timeout=30):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL if force else self.stop_signal)
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        self.err.close()
        return self.proc.returncode


class VirtualScreen(Started):
    """Xvfb on a display it picks itself, its screen kept in a file; SIGTERM lets it remove its
    lock and socket."""

    stop_signal = signal.SIGTERM

    def __init__(self, ws, name, width, height):
        self.fbdir = ws.path("fb-" + name)
        os.makedirs(self.fbdir)
        read_end, write_end = os.pipe()
        super().__init__(ws, "xvfb-" + name,
                         ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                          "%dx%dx24" % (width, height), "-fbdir", self.fbdir,
                          "-nolisten", "tcp"], dict(os.environ), pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as f:
            while not number.endswith(b"\n"):
                byte = f.read(1)  # Xvfb writes the number once it accepts clients
                if not byte:
                    raise RuntimeError("Xvfb did not start, see %s" % self.err.name)
                number += byte
        self.display = ":" + number.decode().strip()
        self.screen = os.path.join(self.fbdir, "Xvfb_screen0")

    def stop(self, force=False, timeout=10):
        code = super().stop(force, timeout)
        if force:  # a killed server leaves its lock and socket behind
            n = self.display[1:]
            for path in ("/tmp/.X%s-lock" % n, "/tmp/.X11-unix/X%s" % n):
                try:
                    os.unlink(path)
                except OSError:
                    pass
        return code


def prepare(ws, cli, port):
    """The settings directory with three torrents in it, and the torrent that downloads."""
    xdg = ws.path("xdg")
    config = os.path.join(xdg, "Kavolin")
    downloads = ws.path("downloads")
    src = ws.path("src")
    for d in (config, downloads, src):
        os.makedirs(d, exist_ok=True)
    tracker = "http://127.0.0.1:9/announce"  # nothing listens there; peers come directly
    items = {
        "photos": ("Holiday Photos", {"Holiday Photos/beach.jpg": 3_500_000,
                                      "Holiday Photos/harbour.jpg": 2_200_000,
                                      "Holiday Photos/sunset.jpg": 2_900_000}),
        "notes": ("Lecture Notes", {"Lecture Notes/week-01.pdf": 600_000,
                                    "Lecture Notes/week-02.pdf": 750_000}),
        "concert": ("concert.flac", {"concert.flac": 4_000_000}),
        "iso": ("live-image.iso", {"live-image.iso": 48 * 1024 * 1024}),
    }
    torrents = {}
    for key, (name, files) in items.items():
        make_payload(src, files)
        torrents[key] = ws.path(key + ".torrent")
        make_torrent(os.path.join(src, name), torrents[key], piece_size=262144, tracker=tracker)
    for key in ("photos", "concert"):
        target = os.path.join(downloads, items[key][0])
        if os.path.isdir(os.path.join(src, items[key][0])):
            shutil.copytree(os.path.join(src, items[key][0]), target)
        else:
            shutil.copy(os.path.join(src, items[key][0]), target)

    env = dict(os.environ, XDG_RUNTIME_DIR=ws.path("run"), HOME=ws.path("home"),
               XDG_CONFIG_HOME=xdg)
    common = [cli, "--config-dir", config, "--download-dir", downloads, "--port", str(port),
              "--quiet", "--exit-when-done"]
    for s in kvtest.LOCAL_SETTINGS:
        common += ["--set", s]
    for extra, keys in (([], ["photos", "concert"]),
                        (["--set", "torrents_start_stopped=1"], ["notes"])):
        done = subprocess.run(common + extra + [torrents[k] for k in keys], env=env,
                              stdin=subprocess.DEVNULL, timeout=120)
        if done.returncode != 0:
            raise RuntimeError("kavolin-cli could not prepare the torrents")
    # The recording goes missing: its torrent stops with an error on the next start.
    os.unlink(os.path.join(downloads, "concert.flac"))

    placement = struct.pack("<hhHHBB", 0, 0, WIDTH, HEIGHT, 0, 0)
    with open(os.path.join(config, "settings.dat"), "wb") as f:
        f.write(bencode_settings({
            "upnp": 0, "check_update": 0, "bind_ip": "127.0.0.1", "bind_port": port,
            "check_assoc_on_start": 0, "confirm_exit": 0, "show_in_tray": 0,
            "dir_active_download_flag": 1, "dir_active_download": downloads,
            "update_gui_every": 0, "mainwnd": placement, "mainwnd_split": 200,
            # A local seeder is not held back by its own limits: this keeps the download
            # running through every picture.
            "max_dl_rate": 256,
        }))
    return env, torrents, src


def screenshot(ws, kavolin, env, torrent, seeder, handle, port, scale, palette, out):
    name = "main-%d-%s" % (scale * 100, palette)
    xvfb = VirtualScreen(ws, name, WIDTH * scale, HEIGHT * scale)
    app_env = dict(env, DISPLAY=xvfb.display, QT_QPA_PLATFORM="xcb", QT_SCALE_FACTOR=str(scale),
                   KAVOLIN_PALETTE=palette)
    app_env.pop("WAYLAND_DISPLAY", None)
    uploaded_before = handle.status().total_payload_upload
    app = Started(ws, "kavolin-" + name, [kavolin, torrent], app_env)
    app.port = port

    def listening():
        if app.proc.poll() is not None:
            raise RuntimeError("kavolin ended early, see %s" % app.err.name)
        return kvtest.socket.socket().connect_ex(("127.0.0.1", port)) == 0
    wait_for("kavolin to listen", listening, timeout=30)

    # The seeder dials in until the download runs (the queue starts it within seconds).
    def downloading():
        if handle.status().num_peers == 0:
            handle.connect_peer(("127.0.0.1", port))
            return False
        return handle.status().total_payload_upload > uploaded_before
    wait_for("the download to start", downloading, timeout=60, interval=1.0)
    # A few refreshes of the window (every 500 ms) so the rates and texts are current.
    time.sleep(3)
    width, height, rows = read_xwd(xvfb.screen)
    path = os.path.join(out, name + ".png")
    write_png(path, width, height, rows)
    print("wrote", path)
    if app.stop(timeout=30) != 0:
        raise RuntimeError("kavolin did not end cleanly")
    xvfb.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kavolin", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    if kvtest.lt is None or not shutil.which("Xvfb"):
        print("screenshots need python3-libtorrent and xvfb (scripts/deps.sh)", file=sys.stderr)
        return 1
    os.makedirs(args.out, exist_ok=True)
    with Workspace() as ws:
        os.makedirs(ws.path("run"), mode=0o700)
        os.makedirs(ws.path("home"))
        port = free_port()
        env, torrents, src = prepare(ws, args.cli, port)
        # Every restart of kavolin closes the seeder's connection, and a handshake that comes
        # before the torrent runs is refused: the seeder must not give up on the address.
        seeder = kvtest.LtPeer(ws, settings={"max_failcount": 1000, "min_reconnect_time": 1})
        handle = seeder.add(torrents["iso"], src, seed_mode=True)
        for scale in (1, 2):
            for palette in ("light", "dark"):
                screenshot(ws, args.kavolin, env, torrents["iso"], seeder, handle, port, scale,
                           palette, args.out)
    print("screenshots in", args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
