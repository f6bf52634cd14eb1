"""The desktop program as a process: later starts hand over to it, a signal ends it in order.

    python3 test_desktop.py CASE     (KAVOLIN names the kavolin executable)

It runs on Qt's offscreen platform, so no display is needed, on 127.0.0.1 only.

Cases:
  desktop_hand_over  a second start with a .torrent path ends at once with exit code 0 and the
                     running window adds the torrent (its copy appears in the settings
                     directory); a start without an argument also ends with 0; SIGINT then runs
                     the exit, which ends with 0 and leaves the torrent in resume.dat.
  desktop_pause_kept under a virtual X server (Xvfb, xdotool), the torrent given on the
                     command line is selected and paused with the toolbar's Pause button as a
                     user does; after the exit and a new start it is still paused (the second
                     exit writes it paused again), and its .torrent has one copy only.
"""

import os
import socket
import subprocess
import sys
import time

import kvtest
from kvtest import Program, free_port, make_payload, make_torrent, wait_for

KAVOLIN = os.environ.get("KAVOLIN", "")


class Desktop(Program):
    def __init__(self, ws, name, env, port, args=()):
        self.name = name
        self.port = port
        os.makedirs(ws.path(name), exist_ok=True)
        self.start(ws, [KAVOLIN] + list(args), env)


def desktop_env(ws):
    xdg = ws.path("xdg")
    config = os.path.join(xdg, "Kavolin")
    run = ws.path("run")
    os.makedirs(config)
    os.makedirs(run, mode=0o700)
    os.makedirs(ws.path("home"))
    os.makedirs(ws.path("downloads"))
    port = free_port()
    settings = {
        b"upnp": 0, b"check_update": 0, b"bind_ip": b"127.0.0.1", b"bind_port": port,
        b"check_assoc_on_start": 0, b"confirm_exit": 0, b"update_gui_every": 0,
        b"dir_active_download_flag": 1, b"dir_active_download": ws.path("downloads").encode(),
    }
    with open(os.path.join(config, "settings.dat"), "wb") as f:
        f.write(kvtest.lt.bencode(settings))
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=run,
               HOME=ws.path("home"), XDG_CONFIG_HOME=xdg)
    return env, config, port


def takes_later_starts(env):
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(0.5)
        return s.connect_ex(os.path.join(env["XDG_RUNTIME_DIR"],
                                         "Kavolin4823DF041B09.sock")) == 0


def case_desktop_hand_over(ws):
    env, config, port = desktop_env(ws)
    make_payload(ws.path("src"), {"album/a.bin": 300000, "album/b.bin": 100000})
    torrent = ws.path("album.torrent")
    make_torrent(ws.path("src", "album"), torrent)

    first = Desktop(ws, "first", env, port)
    first.wait_listening()
    # The peer port opens before the window exists; later starts find the window through its
    # hand-over socket, which it opens last.
    wait_for("the window to take later starts", lambda: takes_later_starts(env), timeout=20)
    second = subprocess.run([KAVOLIN, torrent], env=env, stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=20)
    assert second.returncode == 0, second.stderr
    copy = os.path.join(config, "album.torrent")
    wait_for("the running window to add the handed-over torrent",
             lambda: os.path.exists(copy), timeout=20)
    bare = subprocess.run([KAVOLIN], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=20)
    assert bare.returncode == 0, bare.stderr
    assert first.proc.poll() is None, "the first instance ended"

    code = first.stop(timeout=30)
    assert code == 0, "exit code %s\n%s" % (code, first.stderr()[-2000:])
    with open(os.path.join(config, "resume.dat"), "rb") as f:
        assert b"album.torrent" in f.read()


def case_desktop_pause_kept(ws):
    import shutil
    if not shutil.which("Xvfb") or not shutil.which("xdotool"):
        sys.exit(kvtest.SKIP)
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                    "scripts"))
    import screenshots as shots
    env, config, port = desktop_env(ws)
    make_payload(ws.path("src"), {"notes/a.bin": 300000})
    torrent = ws.path("notes.torrent")
    make_torrent(ws.path("src", "notes"), torrent)
    xvfb = shots.VirtualScreen(ws, "pause", 1000, 700)
    xvfb.stderr = xvfb.log  # what a failed case prints of every process
    env = dict(env, DISPLAY=xvfb.display, QT_QPA_PLATFORM="xcb")
    env.pop("WAYLAND_DISPLAY", None)

    def run(name, args):
        app = Desktop(ws, name, env, port, args)
        app.wait_listening()
        return app

    def window(app):
        if app.proc.poll() is not None:
            raise AssertionError("kavolin ended early:\n" + app.stderr()[-2000:])
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.proc.pid)],
                               env=env, capture_output=True, stdin=subprocess.DEVNULL,
                               timeout=20).stdout.split()
        return found[0].decode() if found else None

    first = run("first", [torrent])
    wait_for("the main window to show", lambda: window(first), timeout=30)
    shown = window(first)
    copy = os.path.join(config, "notes.torrent")
    wait_for("the torrent to be added", lambda: os.path.exists(copy), timeout=20)
    # No window manager: the window gets the keyboard only when given it. A click on the
    # torrent's row (the first, under the toolbar and the header), then the toolbar's Pause
    # button, found by its orange bars once the selection enables it.
    shots.xdotool(xvfb.display, "windowfocus", shown)

    def pause_button():
        # Clicked again until the row is there (the list shows it at its next refresh).
        shots.xdotool(xvfb.display, "mousemove", 300, 89, "click", "1")
        time.sleep(0.3)
        bars = shots.pause_pixels(shots.read_xwd(xvfb.screen)[2])
        top = min((y for _, y in bars), default=None)
        return [(x, y) for x, y in bars if y < top + 24] if bars else None
    wait_for("the Pause button to be enabled", pause_button, timeout=15, interval=0.25)
    button = pause_button()
    x = sum(x for x, _ in button) // len(button)
    y = sum(y for _, y in button) // len(button)
    shots.xdotool(xvfb.display, "mousemove", x, y, "click", "1")
    time.sleep(1.5)
    assert first.stop(timeout=30) == 0, first.stderr()[-2000:]
    resume = os.path.join(config, "resume.dat")
    with open(resume, "rb") as f:
        assert b"6:pausedi1e" in f.read(), "the Pause click did not pause the torrent"

    # A new start brings it back paused: its exit writes it paused again.
    second = run("second", [])
    wait_for("the main window to show", lambda: window(second), timeout=30)
    time.sleep(2)
    assert second.stop(timeout=30) == 0, second.stderr()[-2000:]
    with open(resume, "rb") as f:
        after = f.read()
    assert b"6:pausedi1e" in after, "the torrent came back running"
    assert b"notes.torrent" in after
    copies = [n for n in os.listdir(config) if n.endswith(".torrent")]
    assert copies == ["notes.torrent"], copies
    xvfb.stop()


if __name__ == "__main__":
    if not KAVOLIN:
        print("KAVOLIN names no executable", file=sys.stderr)
        sys.exit(kvtest.SKIP)
    kvtest.run_case(globals())
