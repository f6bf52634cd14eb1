"""The desktop program as a process: later starts hand over to it, a signal ends it in order.

    python3 test_desktop.py CASE     (KAVOLIN names the kavolin executable)

It runs on Qt's offscreen platform, so no display is needed, on 127.0.0.1 only.

Cases:
  desktop_hand_over  a second start with a .torrent path ends at once with exit code 0 and the
                     running window adds the torrent (its copy appears in the settings
                     directory); a start without an argument also ends with 0; SIGINT then runs
                     the exit, which ends with 0 and leaves the torrent in resume.dat.
"""

import os
import socket
import subprocess
import sys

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


if __name__ == "__main__":
    if not KAVOLIN:
        print("KAVOLIN names no executable", file=sys.stderr)
        sys.exit(kvtest.SKIP)
    kvtest.run_case(globals())
