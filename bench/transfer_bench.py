#!/usr/bin/env python3
"""Transfer benchmark: a 256 MiB torrent over 127.0.0.1, kavolin-cli -> kavolin-cli and
python3-libtorrent -> kavolin-cli in one run; prints wall time, CPU seconds and peak RSS of
every process side by side.

    KAVOLIN_CLI=build/bench/src/app/kavolin-cli /usr/bin/python3 bench/transfer_bench.py [MiB]
"""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import kvtest  # noqa: E402
from kvtest import Workspace, free_port, make_payload, make_torrent, same_tree, wait_for  # noqa: E402

LT_SEEDER = r"""
import sys, time, libtorrent as lt
port, torrent, save = int(sys.argv[1]), sys.argv[2], sys.argv[3]
s = lt.session({"listen_interfaces": "127.0.0.1:%d" % port, "enable_dht": False,
                "enable_lsd": False, "enable_upnp": False, "enable_natpmp": False,
                "enable_outgoing_utp": False, "enable_incoming_utp": False, "alert_mask": 0})
p = lt.add_torrent_params(); p.ti = lt.torrent_info(torrent); p.save_path = save
p.flags |= lt.torrent_flags.seed_mode
p.flags &= ~lt.torrent_flags.auto_managed; p.flags &= ~lt.torrent_flags.paused
s.add_torrent(p)
print("ready", flush=True)
sys.stdin.read()
"""


def usage(pid_status):
    """(cpu seconds, peak RSS MiB) from os.wait4's rusage."""
    _, _, ru = pid_status
    return ru.ru_utime + ru.ru_stime, ru.ru_maxrss / 1024


def stop(proc, sig=signal.SIGINT, timeout=60):
    proc.send_signal(sig)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        pid, status, ru = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            proc.returncode = status
            return (pid, status, ru)
        time.sleep(0.05)
    proc.kill()
    return os.wait4(proc.pid, 0)


def wait_exit(proc, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        pid, status, ru = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            return (pid, status, ru)
        time.sleep(0.05)
    raise AssertionError("download did not finish in %d s" % timeout)


def leech(ws, name, torrent, peer_port):
    down = ws.path(name)
    cli = kvtest.Cli(ws, name, [torrent], down, peers=["127.0.0.1:%d" % peer_port],
                     extra=["--exit-when-done", "--quiet"], log=False)
    start = time.monotonic()
    result = wait_exit(cli.proc, 900)
    wall = time.monotonic() - start
    ws.processes.remove(cli)
    return cli, down, wall, usage(result)


def main():
    kvtest.require_tools()
    mib = int(sys.argv[1]) if len(sys.argv) > 1 else 256
    with Workspace() as ws:
        seed_dir = ws.path("seed")
        make_payload(seed_dir, {"bench/a.bin": mib * 1024 * 1024 * 3 // 4,
                                "bench/b.bin": mib * 1024 * 1024 // 4})
        torrent = ws.path("bench.torrent")
        make_torrent(os.path.join(seed_dir, "bench"), torrent, piece_size=1 << 20)
        rows = []

        # kavolin-cli -> kavolin-cli
        seeder = kvtest.Cli(ws, "kv-seeder", [torrent], seed_dir, log=False)
        seeder.wait_listening()
        wait_for("the seeder's check", lambda: "Seeding" in seeder.stdout(), 300, 0.2)
        cli, down, wall, (cpu, rss) = leech(ws, "kv-leecher", torrent, seeder.port)
        ok = same_tree(os.path.join(seed_dir, "bench"), os.path.join(down, "bench"))
        s_cpu, s_rss = usage(stop(seeder.proc))
        ws.processes.remove(seeder)
        rows.append(("kavolin-cli -> kavolin-cli", wall, mib / wall, cpu, rss, s_cpu, s_rss, ok))

        # python3-libtorrent -> kavolin-cli
        port = free_port()
        lt_proc = subprocess.Popen(["/usr/bin/python3", "-c", LT_SEEDER, str(port), torrent,
                                    seed_dir], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        assert lt_proc.stdout.readline().strip() == b"ready"
        cli, down, wall, (cpu, rss) = leech(ws, "lt-leecher", torrent, port)
        ok = same_tree(os.path.join(seed_dir, "bench"), os.path.join(down, "bench"))
        lt_proc.stdin.close()
        l_cpu, l_rss = usage(stop(lt_proc, signal.SIGTERM))
        rows.append(("libtorrent -> kavolin-cli", wall, mib / wall, cpu, rss, l_cpu, l_rss, ok))

    print("%d MiB torrent, 1 MiB pieces, 127.0.0.1" % mib)
    print("%-28s %8s %9s %13s %13s %13s %13s %6s" % (
        "transfer", "wall s", "MiB/s", "leecher CPU s", "leecher RSS", "seeder CPU s",
        "seeder RSS", "equal"))
    for name, wall, rate, cpu, rss, scpu, srss, ok in rows:
        print("%-28s %8.1f %9.1f %13.2f %10.1f MiB %13.2f %10.1f MiB %6s" % (
            name, wall, rate, cpu, rss, scpu, srss, "yes" if ok else "NO"))


if __name__ == "__main__":
    main()
