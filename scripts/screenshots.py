#!/usr/bin/python3
"""Screenshots of kavolin's main window under Xvfb; see screenshots.sh.

Torrents: "Holiday Photos" seeds from data made here, "live-image.iso" downloads from a
python3-libtorrent seeder on 127.0.0.1, "Lecture Notes" is stopped, "concert.flac" fails because
its data went missing, "camera-backup.img" is being checked and "Podcast Episodes" is paused.
kavolin-cli adds them to the settings directory first; the desktop program then starts on it
once per picture, each time as prepared, so every picture shows the same states (a run leaves
the failed torrent stopped, for one). Xvfb keeps its screen in a file (-fbdir), read here and
written as PNG.

The disk image is a sparse file of zeros, large enough that its check lasts through a picture.
kavolin-cli is ended while it checks it, so the image's resume entry has never been found
valid and every start of the window checks it again. Nothing stored keeps a torrent paused:
each run pauses the podcast the way a user does, with xdotool, by clicking into the list,
typing the start of its name and clicking the toolbar's Pause button. Then the download is
selected the same way, each detail tab is clicked and pictured (pane-<tab>-<scale>-<palette>),
and a double click on its row opens the Torrent Properties dialog (properties-<scale>-<palette>).
"""

import argparse
import hashlib
import os
import shutil
import random
import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import kvtest  # noqa: E402
from kvtest import Workspace, free_port, make_payload, make_torrent, wait_for  # noqa: E402

WIDTH, HEIGHT = 1000, 640  # the window, in logical pixels; the screen is just as large
# The image being checked. Reading holes and hashing zeros runs at about 500 MB/s here, and
# the picture is taken some ten seconds after the start; the check stops with the program, so
# a larger image costs nothing more.
IMAGE_SIZE = 32 * 1024 * 1024 * 1024
IMAGE_PIECE = 4 * 1024 * 1024
# The fill of the pause bars (the toolbar's Pause button, a paused torrent's status image).
PAUSE_ORANGE = b"\xe8\x91\x1c"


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


def make_zero_torrent(path, torrent_path, size, piece_size, tracker):
    """A sparse file of zeros and its torrent; every piece has the same digest, so no byte is
    read to make it."""
    with open(path, "wb") as f:
        f.truncate(size)
    fs = kvtest.lt.file_storage()
    fs.add_file(os.path.basename(path), size)
    t = kvtest.lt.create_torrent(fs, piece_size, flags=kvtest.lt.create_torrent.v1_only)
    t.add_tracker(tracker)
    digest = hashlib.sha1(bytes(piece_size)).digest()
    for piece in range(t.num_pieces()):
        t.set_hash(piece, digest)
    with open(torrent_path, "wb") as f:
        f.write(kvtest.lt.bencode(t.generate()))


def bytes_read(pid):
    """What the process has read so far (every thread), from /proc/PID/io; 0 once it is gone."""
    try:
        with open("/proc/%d/io" % pid) as f:
            for line in f:
                if line.startswith("rchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def pause_pixels(rows):
    """(x, y) of the pixels with the pause bars' fill."""
    found = []
    for y, row in enumerate(rows):
        at = row.find(PAUSE_ORANGE)
        while at >= 0:
            if at % 3 == 0:
                found.append((at // 3, y))
            at = row.find(PAUSE_ORANGE, at + 1)
    return found


def orange_pixels(rows, left, right, top):
    """How many pixels in columns left..right below top are about the pause bars' orange (a
    small status image is smoothed, its fill not kept exactly)."""
    count = 0
    for row in rows[top:]:
        for x in range(left, right):
            r, g, b = row[3 * x], row[3 * x + 1], row[3 * x + 2]
            if r >= 0xC0 and 0x70 <= g <= 0xB0 and b <= 0x60:
                count += 1
    return count


class Started:
    """A process of the script's own, ended with it (SIGINT, or `stop_signal`)."""

    stop_signal = signal.SIGINT

    def __init__(self, ws, name, args, env, pass_fds=()):
        self.name = name
        self.err = open(ws.path(name + ".log"), "ab")
        self.proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=self.err,
                                     stderr=self.err, pass_fds=pass_fds)
        ws.processes.append(self)

    def log(self):
        """The end of its output (the workspace goes away with the script)."""
        self.err.flush()
        with open(self.err.name, "rb") as f:
            return f.read()[-3000:].decode(errors="replace")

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


def display_free(number):
    """No X server here has taken the display: no lock file, nothing on its abstract socket."""
    if os.path.exists("/tmp/.X%d-lock" % number):
        return False
    with socket.socket(socket.AF_UNIX) as s:
        try:
            s.connect("\0/tmp/.X11-unix/X%d" % number)
        except OSError:
            return True
    return False


class VirtualScreen(Started):
    """Xvfb on a display of its own, its screen kept in a file; SIGTERM lets it remove its
    lock and socket.

    The display is a random one far above those servers pick for themselves: an X server
    started with another /tmp (in a sandbox) cannot see our lock file, but it shares the
    abstract sockets, and the clients of one would be drawn on the other's screen."""

    stop_signal = signal.SIGTERM

    def __init__(self, ws, name, width, height):
        self.fbdir = ws.path("fb-" + name)
        os.makedirs(self.fbdir)
        for _ in range(20):
            number = random.randint(100, 29999)
            if display_free(number) and self.start_server(ws, name, width, height, number):
                break
        else:
            raise RuntimeError("Xvfb did not start, see %s" % self.err.name)
        self.display = ":%d" % number
        self.screen = os.path.join(self.fbdir, "Xvfb_screen0")

    def start_server(self, ws, name, width, height, number):
        """True once Xvfb accepts clients on the display; false when it ended (the display
        was taken meanwhile)."""
        read_end, write_end = os.pipe()
        super().__init__(ws, "xvfb-" + name,
                         ["Xvfb", ":%d" % number, "-displayfd", str(write_end), "-screen", "0",
                          "%dx%dx24" % (width, height), "-fbdir", self.fbdir,
                          "-nolisten", "tcp"], dict(os.environ), pass_fds=(write_end,))
        os.close(write_end)
        # Xvfb writes the number once it accepts clients, and ends when it cannot: all of it
        # is read, up to the newline.
        with os.fdopen(read_end, "rb") as f:
            started = f.readline().endswith(b"\n")
        if not started:
            self.proc.wait(timeout=10)
            self.err.close()
        return started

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
    """The settings directory with every torrent in it."""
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
        "podcast": ("Podcast Episodes", {"Podcast Episodes/episode-41.mp3": 1_800_000,
                                         "Podcast Episodes/episode-42.mp3": 2_100_000}),
        "iso": ("live-image.iso", {"live-image.iso": 48 * 1024 * 1024}),
    }
    torrents = {}
    for key, (name, files) in items.items():
        make_payload(src, files)
        torrents[key] = ws.path(key + ".torrent")
        make_torrent(os.path.join(src, name), torrents[key], piece_size=262144, tracker=tracker)
    for key in ("photos", "concert", "podcast"):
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
    for extra, keys in (([], ["photos", "concert", "podcast"]),
                        (["--set", "torrents_start_stopped=1"], ["notes"])):
        done = subprocess.run(common + extra + [torrents[k] for k in keys], env=env,
                              stdin=subprocess.DEVNULL, timeout=120)
        if done.returncode != 0:
            raise RuntimeError("kavolin-cli could not prepare the torrents")
    # The disk image: kavolin-cli is ended once its check is under way, which leaves a resume
    # entry that is started but was never found valid. The download comes first: checks run
    # one at a time in list order, and its data, all missing, is checked at once.
    torrents["image"] = ws.path("image.torrent")
    make_zero_torrent(os.path.join(downloads, "camera-backup.img"), torrents["image"],
                      IMAGE_SIZE, IMAGE_PIECE, tracker)
    log = open(ws.path("cli-image.log"), "wb")
    args = [a for a in common if a != "--exit-when-done"] + [torrents["iso"], torrents["image"]]
    cli = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    try:
        def checking():
            if cli.poll() is not None:
                raise RuntimeError("kavolin-cli ended early, see %s" % log.name)
            return bytes_read(cli.pid) > 8 * IMAGE_PIECE
        wait_for("kavolin-cli to check the disk image", checking, timeout=60)
        cli.send_signal(signal.SIGINT)
        if cli.wait(timeout=60) not in (0, 130):
            raise RuntimeError("kavolin-cli did not end cleanly, see %s" % log.name)
    finally:
        if cli.poll() is None:
            cli.kill()
            cli.wait(timeout=10)
        log.close()
    # The recording goes missing: its torrent stops with an error on the window's start.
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


def xdotool(display, *args):
    done = subprocess.run(["xdotool"] + [str(a) for a in args],
                          env=dict(os.environ, DISPLAY=display), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=20)
    if done.returncode != 0:
        raise RuntimeError("xdotool %s: %s" % (" ".join(map(str, args)), done.stderr.decode()))
    return done.stdout.decode()


def pause_podcast(xvfb, app, scale):
    """Pauses "Podcast Episodes" as a user would: a click into the list's empty part, its name
    typed to select it, a click on the toolbar's Pause button. Returns once its status image
    shows the pause bars."""
    def window():
        if app.proc.poll() is not None:
            raise RuntimeError("kavolin ended early (%s):\n%s" % (app.proc.returncode, app.log()))
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.proc.pid)],
                               env=dict(os.environ, DISPLAY=xvfb.display), capture_output=True,
                               stdin=subprocess.DEVNULL, timeout=20).stdout.split()
        return found[0].decode() if found else None
    wait_for("the main window to show", window, timeout=30, interval=0.25)
    # No window manager runs: the window gets the keyboard only when given it.
    xdotool(xvfb.display, "windowfocus", window())
    # Below the rows and above the list's bottom edge (the details start 200 pixels up).
    empty = (WIDTH // 2 * scale, (HEIGHT - 320) * scale)
    xdotool(xvfb.display, "mousemove", *empty, "click", "1")
    xdotool(xvfb.display, "type", "--delay", "50", "Podcast")
    bars = pause_pixels(read_xwd(xvfb.screen)[2])
    if not bars:
        raise RuntimeError("no Pause button on the toolbar")
    top = min(y for _, y in bars)
    button = [(x, y) for x, y in bars if y < top + 24 * scale]
    below = max(y for _, y in button) + 4 * scale
    x = sum(x for x, _ in button) // len(button)
    y = sum(y for _, y in button) // len(button)
    xdotool(xvfb.display, "mousemove", x, y, "click", "1")
    # Away from the button before its tooltip shows; and a selected row draws its image in
    # the selection's colours, so the pause bars are looked for in an unselected one.
    xdotool(xvfb.display, "mousemove", *empty, "click", "1")
    # The status images are at the left of the rows.
    wait_for("the podcast to show as paused",
             lambda: orange_pixels(read_xwd(xvfb.screen)[2], 0, 24 * scale, below) > 0,
             timeout=15, interval=0.25)


# The detail tabs, left to right, and the middle of each tab in logical pixels (the window's
# fonts scale with it): the tab bar sits just below the splitter, mainwnd_split (200) above
# the window's bottom.
TABS = ("general", "peers", "pieces", "files", "speed", "logger")
TAB_X = (35, 100, 159, 216, 272, 336)
TAB_Y = HEIGHT - 206
DOWNLOAD_ROW_Y = 161  # the middle of live-image.iso's row


def select_download(xvfb, scale):
    """Selects "live-image.iso" as a user would: a click into the list's empty part, then the
    start of its name typed."""
    empty = (WIDTH // 2 * scale, (HEIGHT - 320) * scale)
    xdotool(xvfb.display, "mousemove", *empty, "click", "1")
    xdotool(xvfb.display, "type", "--delay", "50", "live")


def save_screen(xvfb, out, name):
    width, height, rows = read_xwd(xvfb.screen)
    path = os.path.join(out, name + ".png")
    write_png(path, width, height, rows)
    print("wrote", path)


def detail_pictures(xvfb, scale, palette, out):
    """One picture of each detail tab showing the download (peers from the local seeder, a
    piece on its way), then one of its Torrent Properties dialog."""
    select_download(xvfb, scale)
    for index, tab in enumerate(TABS):
        xdotool(xvfb.display, "mousemove", TAB_X[index] * scale, TAB_Y * scale, "click", "1")
        # A couple of refreshes (every 500 ms) fill the pane and its rates.
        time.sleep(1.5)
        save_screen(xvfb, out, "pane-%s-%d-%s" % (tab, scale * 100, palette))
    # A double click on its row (the fifth by name) opens the dialog.
    xdotool(xvfb.display, "mousemove", WIDTH // 2 * scale, DOWNLOAD_ROW_Y * scale,
            "click", "--repeat", "2", "--delay", "80", "1")
    time.sleep(1.5)
    save_screen(xvfb, out, "properties-%d-%s" % (scale * 100, palette))
    xdotool(xvfb.display, "key", "Escape")
    time.sleep(0.5)


def screenshot(ws, kavolin, env, seeder, handle, port, scale, palette, out):
    name = "main-%d-%s" % (scale * 100, palette)
    xvfb = VirtualScreen(ws, name, WIDTH * scale, HEIGHT * scale)
    app_env = dict(env, DISPLAY=xvfb.display, QT_QPA_PLATFORM="xcb", QT_SCALE_FACTOR=str(scale),
                   KAVOLIN_PALETTE=palette)
    app_env.pop("WAYLAND_DISPLAY", None)
    uploaded_before = handle.status().total_payload_upload
    # The settings directory as prepared (resume.dat names the torrents by their paths in it).
    shutil.rmtree(env["XDG_CONFIG_HOME"])
    shutil.copytree(env["XDG_CONFIG_HOME"] + "-prepared", env["XDG_CONFIG_HOME"])
    app = Started(ws, "kavolin-" + name, [kavolin], app_env)
    app.port = port

    def listening():
        if app.proc.poll() is not None:
            raise RuntimeError("kavolin ended early (%s):\n%s\nXvfb %s (%s):\n%s" % (
                app.proc.returncode, app.log(), xvfb.display, xvfb.proc.poll(), xvfb.log()))
        return kvtest.socket.socket().connect_ex(("127.0.0.1", port)) == 0
    wait_for("kavolin to listen", listening, timeout=30)

    # The seeder dials in until the download runs (the queue starts it within seconds).
    def downloading():
        if handle.status().num_peers == 0:
            handle.connect_peer(("127.0.0.1", port))
            return False
        return handle.status().total_payload_upload > uploaded_before
    wait_for("the download to start", downloading, timeout=60, interval=1.0)
    pause_podcast(xvfb, app, scale)
    # A few refreshes of the window (every 500 ms) so the rates and texts are current.
    time.sleep(3)
    read_before = bytes_read(app.proc.pid)
    width, height, rows = read_xwd(xvfb.screen)
    time.sleep(0.5)
    if read_before >= IMAGE_SIZE or bytes_read(app.proc.pid) == read_before:
        print("warning: the disk image's check may have ended before the picture; "
              "IMAGE_SIZE is too small for this machine", file=sys.stderr)
    path = os.path.join(out, name + ".png")
    write_png(path, width, height, rows)
    print("wrote", path)
    detail_pictures(xvfb, scale, palette, out)
    if app.stop(timeout=30) != 0:
        raise RuntimeError("kavolin did not end cleanly")
    xvfb.stop()


DIALOG_WIDTH, DIALOG_HEIGHT = 1000, 700
PAGES = ["general", "folders", "network", "torrents", "seeding", "scheduler", "other",
         "advanced"]
# The creation dialog hashes a sparse file of zeros: it lasts through the picture.
SPARSE_SIZE = 32 * 1024 * 1024 * 1024


class SlowServer:
    """Answers every request on 127.0.0.1 with a 100 kB body sent 5 kB every quarter second
    (20 s in all), so a picture finds the download half-way."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.sock.settimeout(0.5)
        self.port = self.sock.getsockname()[1]
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        deadline = time.monotonic() + 240
        while not self.stop and time.monotonic() < deadline:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        with conn:
            try:
                conn.settimeout(5)
                conn.recv(65536)
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")
                for _ in range(20):
                    if self.stop:
                        return
                    conn.sendall(b"d" * 5000)
                    time.sleep(0.25)
            except OSError:
                pass

    def close(self):
        self.stop = True
        self.thread.join(timeout=5)
        self.sock.close()


def window_of(display, app, title, timeout=15):
    """The id of the program's visible window whose whole title matches the pattern."""
    found = []

    def look():
        if app.proc.poll() is not None:
            raise RuntimeError("kavolin ended early (%s):\n%s" % (app.proc.returncode, app.log()))
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.proc.pid),
                              "--name", "^%s$" % title],
                             env=dict(os.environ, DISPLAY=display), capture_output=True,
                             stdin=subprocess.DEVNULL, timeout=20).stdout.split()
        found[:] = [w.decode() for w in out]
        return bool(found)
    wait_for("the window '%s'" % title, look, timeout=timeout, interval=0.25)
    return found[-1]


def closed(xvfb, app, window, title, close_keys):
    """Sends the keys to the window until it is gone (a dialog winding down a job ignores
    the first ones)."""
    def gone():
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.proc.pid),
                              "--name", "^%s$" % title],
                             env=dict(os.environ, DISPLAY=xvfb.display), capture_output=True,
                             stdin=subprocess.DEVNULL, timeout=20).stdout.split()
        if window.encode() not in out:
            return True
        keys(xvfb, window, *close_keys)
        return False
    wait_for("the window '%s' to close" % title, gone, timeout=20, interval=1.0)


def capture(xvfb, window, path):
    """The window's part of the screen, written as PNG."""
    shell = xdotool(xvfb.display, "getwindowgeometry", "--shell", window)
    geometry = dict(line.split("=", 1) for line in shell.split())
    x, y = int(geometry["X"]), int(geometry["Y"])
    w, h = int(geometry["WIDTH"]), int(geometry["HEIGHT"])
    width, height, rows = read_xwd(xvfb.screen)
    x, y = max(0, x), max(0, y)
    w, h = min(w, width - x), min(h, height - y)
    write_png(path, w, h, [row[3 * x:3 * (x + w)] for row in rows[y:y + h]])
    print("wrote", path)


def keys(xvfb, window, *names):
    xdotool(xvfb.display, "windowfocus", "--sync", window)
    xdotool(xvfb.display, "key", "--delay", "120", *names)


def typed(xvfb, window, text):
    xdotool(xvfb.display, "windowfocus", "--sync", window)
    xdotool(xvfb.display, "type", "--delay", "20", text)


def dialog_pictures(ws, kavolin, scale, palette, out, server):
    tag = "%d-%s" % (scale * 100, palette)
    base = ws.path("dialogs-" + tag)
    config = os.path.join(base, "xdg", "Kavolin")
    os.makedirs(config)
    os.makedirs(os.path.join(base, "run"), mode=0o700)
    os.makedirs(os.path.join(base, "home"))
    source = os.path.join(base, "disk.img")
    with open(source, "wb") as f:
        f.truncate(SPARSE_SIZE)
    port = free_port()
    with open(os.path.join(config, "settings.dat"), "wb") as f:
        f.write(bencode_settings({
            "upnp": 0, "check_update": 0, "bind_ip": "127.0.0.1", "bind_port": port,
            "check_assoc_on_start": 0, "confirm_exit": 0, "show_in_tray": 0,
            "sched_ul_rate": 20, "sched_dl_rate": 50,
            "sched_table": bytes([1 if 8 <= h < 18 else 2 if h < 6 else 0
                                  for d in range(7) for h in range(24)]),
        }))
    xvfb = VirtualScreen(ws, "dialogs-" + tag, DIALOG_WIDTH * scale, DIALOG_HEIGHT * scale)
    env = dict(os.environ, DISPLAY=xvfb.display, QT_QPA_PLATFORM="xcb",
               QT_SCALE_FACTOR=str(scale), KAVOLIN_PALETTE=palette,
               HOME=os.path.join(base, "home"), XDG_CONFIG_HOME=os.path.join(base, "xdg"),
               XDG_RUNTIME_DIR=os.path.join(base, "run"))
    env.pop("WAYLAND_DISPLAY", None)
    app = Started(ws, "kavolin-dialogs-" + tag, [kavolin], env)
    try:
        main = window_of(xvfb.display, app, r"Kavolin [0-9.]+", timeout=30)

        def name(what):
            return os.path.join(out, "%s-%s.png" % (what, tag))

        xdotool(xvfb.display, "mousemove", 0, 0)
        keys(xvfb, main, "F8")
        prefs = window_of(xvfb.display, app, "Settings")
        for i, page in enumerate(PAGES):
            if i:
                keys(xvfb, prefs, "Down")
            time.sleep(0.6)
            capture(xvfb, prefs, name("prefs-" + page))
            if page == "scheduler":
                keys(xvfb, prefs, "alt+e")  # "&Enable Scheduler"
                geometry = dict(line.split("=", 1) for line in xdotool(
                    xvfb.display, "getwindowgeometry", "--shell", prefs).split())
                # A cell of the grid under the mouse: Wednesday, somewhere in the afternoon.
                xdotool(xvfb.display, "mousemove", "--window", prefs,
                        int(int(geometry["WIDTH"]) * 0.7), int(int(geometry["HEIGHT"]) * 0.3))
                time.sleep(0.6)
                capture(xvfb, prefs, name("scheduler-grid-on"))
                xdotool(xvfb.display, "mousemove", 0, 0)
                # Back to the page list.
                keys(xvfb, prefs, "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab")
        closed(xvfb, app, prefs, "Settings", ["Escape"])

        keys(xvfb, main, "alt+f", "c")
        create = window_of(xvfb.display, app, re.escape("Create new .torrent"))
        typed(xvfb, create, source)
        keys(xvfb, create, "Tab", "Tab", "Tab")
        typed(xvfb, create, "http://127.0.0.1:%d/announce" % port)
        keys(xvfb, create, "Tab")
        typed(xvfb, create, "Pictures of the dialogs")
        keys(xvfb, create, "Return")  # "Create and save as..." is the default button
        time.sleep(2.5)
        capture(xvfb, create, name("create-torrent-hashing"))
        keys(xvfb, create, "Escape")  # cancels the hashing, then closes
        closed(xvfb, app, create, re.escape("Create new .torrent"), ["Escape"])

        keys(xvfb, main, "alt+f", "u")
        url = window_of(xvfb.display, app, "Add Torrent from URL")
        typed(xvfb, url, "http://127.0.0.1:%d/new-release.torrent" % server.port)
        keys(xvfb, url, "Return")
        time.sleep(3.2)
        capture(xvfb, url, name("add-url-downloading"))
        keys(xvfb, url, "Escape")  # stops the download, then closes
        closed(xvfb, app, url, "Add Torrent from URL", ["Escape"])

        keys(xvfb, main, "alt+h", "a")
        about = window_of(xvfb.display, app, "About Kavolin")
        time.sleep(0.6)
        capture(xvfb, about, name("about"))
        closed(xvfb, app, about, "About Kavolin", ["Escape"])

        keys(xvfb, main, "alt+h", "d")
        debug = window_of(xvfb.display, app, "Kavolin")
        time.sleep(0.6)
        capture(xvfb, debug, name("debug-info"))
        keys(xvfb, debug, "Return")
    finally:
        app.stop(timeout=30)
        xvfb.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kavolin", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--only", help="one picture set, as SCALE-PALETTE (for example 1-light)")
    args = parser.parse_args()
    if not shutil.which("Xvfb") or not shutil.which("xdotool"):
        print("screenshots need xvfb and xdotool (scripts/deps.sh)", file=sys.stderr)
        return 1
    os.makedirs(args.out, exist_ok=True)
    with Workspace() as ws:
        server = SlowServer()
        try:
            for scale in (1, 2):
                for palette in ("light", "dark"):
                    dialog_pictures(ws, args.kavolin, scale, palette, args.out, server)
        finally:
            server.close()
    if kvtest.lt is None:
        print("the main window's pictures need python3-libtorrent (scripts/deps.sh)",
              file=sys.stderr)
        return 1
    with Workspace() as ws:
        os.makedirs(ws.path("run"), mode=0o700)
        os.makedirs(ws.path("home"))
        port = free_port()
        env, torrents, src = prepare(ws, args.cli, port)
        shutil.copytree(env["XDG_CONFIG_HOME"], env["XDG_CONFIG_HOME"] + "-prepared")
        # Every restart of kavolin closes the seeder's connection, and a handshake that comes
        # before the torrent runs is refused: the seeder must not give up on the address.
        seeder = kvtest.LtPeer(ws, settings={"max_failcount": 1000, "min_reconnect_time": 1})
        handle = seeder.add(torrents["iso"], src, seed_mode=True)
        for scale in (1, 2):
            for palette in ("light", "dark"):
                if args.only and args.only != "%d-%s" % (scale, palette):
                    continue
                screenshot(ws, args.kavolin, env, seeder, handle, port, scale, palette,
                           args.out)
    print("screenshots in", args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
