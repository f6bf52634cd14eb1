#!/usr/bin/env python3
"""Disk stall benchmark: memory of a kavolin-cli leecher whose disk stops while a
python3-libtorrent seeder sends at full speed over 127.0.0.1.

    KAVOLIN_CLI=build/bench/src/app/kavolin-cli /usr/bin/python3 bench/disk_stall_bench.py \
        [MiB] [stall seconds]

Both sides keep their data on tmpfs (/dev/shm), so the disk is never the brake by itself. Once
a fifth of the torrent is written, the leecher's disk thread (the thread that has written the
most) is stopped alone with ptrace for the stall, while its network thread runs on; then it
goes on and the download finishes. Prints the leecher's resident memory before, during and
after the stall and its peak. Needs ptrace rights over the leecher (root, or ptrace_scope 0).
"""

import ctypes
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import kvtest  # noqa: E402
from kvtest import Workspace, free_port, make_payload, make_torrent, same_tree  # noqa: E402
from transfer_bench import LT_SEEDER  # noqa: E402


PTRACE_DETACH = 17
PTRACE_SEIZE = 0x4206
PTRACE_INTERRUPT = 0x4207
WALL = 0x40000000

libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
libc.ptrace.restype = ctypes.c_long


def ptrace(request, tid):
    if libc.ptrace(request, tid, None, None) != 0:
        raise OSError(ctypes.get_errno(), "ptrace %#x of %d" % (request, tid))


def status_kib(pid, key):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def written(path):
    """wchar of a process or thread: bytes it passed to write calls (pwrite included)."""
    try:
        with open(path) as f:
            for line in f:
                if line.startswith("wchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def disk_thread(pid):
    tasks = os.listdir("/proc/%d/task" % pid)
    return max((int(t) for t in tasks), key=lambda t: written("/proc/%d/task/%d/io" % (pid, t)))


def main():
    kvtest.require_tools()
    mib = int(sys.argv[1]) if len(sys.argv) > 1 else 512
    stall = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
    total = mib * 1024 * 1024
    tempfile.tempdir = "/dev/shm"
    with Workspace() as ws:
        seed_dir = ws.path("seed")
        make_payload(seed_dir, {"stall/data.bin": total})
        torrent = ws.path("stall.torrent")
        make_torrent(os.path.join(seed_dir, "stall"), torrent, piece_size=1 << 20)
        port = free_port()
        seeder = subprocess.Popen(["/usr/bin/python3", "-c", LT_SEEDER, str(port), torrent,
                                   seed_dir], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        assert seeder.stdout.readline().strip() == b"ready"
        down = ws.path("down")
        cli = kvtest.Cli(ws, "leecher", [torrent], down, peers=["127.0.0.1:%d" % port],
                         extra=["--exit-when-done", "--quiet"], log=False)
        pid = cli.proc.pid
        start = time.monotonic()
        while written("/proc/%d/io" % pid) < total // 5:
            assert cli.proc.poll() is None, cli.stderr()[-2000:]
            assert time.monotonic() - start < 300, "no progress"
            time.sleep(0.02)
        before_wall = time.monotonic() - start
        before_rss = status_kib(pid, "VmHWM") / 1024
        tid = disk_thread(pid)
        ptrace(PTRACE_SEIZE, tid)
        ptrace(PTRACE_INTERRUPT, tid)
        os.waitpid(tid, WALL)
        stall_start = time.monotonic()
        stall_peak = 0.0
        received = written("/proc/%d/io" % pid)
        while time.monotonic() - stall_start < stall:
            stall_peak = max(stall_peak, status_kib(pid, "VmRSS") / 1024)
            time.sleep(0.05)
        stall_end_rss = status_kib(pid, "VmRSS") / 1024
        peak = max(before_rss, stall_peak)
        ptrace(PTRACE_DETACH, tid)
        while cli.proc.poll() is None:
            assert time.monotonic() - start < 900, "download did not finish"
            time.sleep(0.05)
            hwm = status_kib(pid, "VmHWM")
            if hwm:
                peak = max(peak, hwm / 1024)
        wall = time.monotonic() - start
        ok = cli.proc.returncode == 0 and same_tree(os.path.join(seed_dir, "stall"),
                                                    os.path.join(down, "stall"))
        seeder.stdin.close()
        seeder.send_signal(signal.SIGTERM)
        seeder.wait(timeout=60)
        ws.processes.remove(cli)
        cli.out.close()
        cli.err.close()

    print("%d MiB torrent, 1 MiB pieces, 127.0.0.1, data on tmpfs, disk thread stopped %.0f s"
          % (mib, stall))
    print("first fifth: %.1f s (%.0f MiB/s), leecher peak RSS %.1f MiB"
          % (before_wall, mib / 5 / before_wall, before_rss))
    print("during the stall: peak RSS %.1f MiB, at its end %.1f MiB (written before it: %d MiB)"
          % (stall_peak, stall_end_rss, received >> 20))
    print("whole run: %.1f s, peak RSS %.1f MiB, data equal: %s"
          % (wall, peak, "yes" if ok else "NO"))


if __name__ == "__main__":
    main()
