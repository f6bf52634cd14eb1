"""kavolin-cli's auto-load folder, on 127.0.0.1 only.

    python3 test_autoload.py CASE     (KAVOLIN_CLI names the kavolin-cli executable)

Cases:
  autoload_download  a .torrent dropped into the watched folder of a running kavolin-cli is
                     added, renamed to .loaded, and downloads from a python3-libtorrent seeder.
  autoload_slow      with dir_autoload_delete on, a .torrent written into the folder in slow
                     chunks is added once complete, never reported as bad, then deleted.
  autoload_restart   a second start with the same TORRENT, while the folder holds the same
                     torrent again, leaves one copy of it and one resume entry.
  autoload_huge      a sparse file of gigabytes under a .torrent name (a valid torrent at its
                     start), growing while the program runs, is never read: the program's peak
                     memory stays low, the file is refused once, and a real torrent beside it
                     still loads.
"""

import os
import shutil
import time

import kvtest
from kvtest import Cli, LtPeer, make_payload, make_torrent, same_tree, wait_for

PAYLOAD = {"pack/data.bin": 3 * 1024 * 1024 + 12_345, "pack/notes.txt": 999}


def autoload_settings(folder, delete=False):
    return ["--set", "dir_autoload_flag=1", "--set", "dir_autoload=" + folder,
            "--set", "dir_autoload_delete=%d" % int(delete)]


def seeded(ws):
    seed_dir = ws.path("seed")
    make_payload(seed_dir, PAYLOAD)
    torrent = ws.path("pack.torrent")
    make_torrent(os.path.join(seed_dir, "pack"), torrent, 65536, PAYLOAD)
    return seed_dir, torrent


def resume_entries(config_dir):
    path = os.path.join(config_dir, "resume.dat")
    if not os.path.exists(path):
        return {}
    with open(path, "rb") as f:
        return kvtest.lt.bdecode(f.read()) or {}


def copies(config_dir):
    return sorted(n for n in os.listdir(config_dir) if n.lower().endswith(".torrent"))


def case_autoload_download(ws):
    seed_dir, torrent = seeded(ws)
    seeder = LtPeer(ws)
    seeder.add(torrent, seed_dir, seed_mode=True)
    folder, down = ws.path("watched"), ws.path("down")
    os.makedirs(folder)
    # The seeder given with --peer serves the torrents that arrive later too.
    cli = Cli(ws, "leech", [], down, peers=["127.0.0.1:%d" % seeder.port],
              extra=autoload_settings(folder))
    cli.wait_listening()

    # Dropped the way a browser finishes a download: written beside, then moved in.
    shutil.copy(torrent, ws.path("partial"))
    os.rename(ws.path("partial"), os.path.join(folder, "Dropped.TORRENT"))
    wait_for("the file to be renamed",
             lambda: os.listdir(folder) == ["Dropped.TORRENT.loaded"], 30)
    assert copies(cli.config_dir) == ["Dropped.TORRENT"], copies(cli.config_dir)

    wait_for("the download from the seeder",
             lambda: same_tree(os.path.join(seed_dir, "pack"), os.path.join(down, "pack")), 120,
             interval=0.5)
    assert cli.stop() == 0
    assert len(resume_entries(cli.config_dir)) == 1


def case_autoload_slow(ws):
    _, torrent = seeded(ws)
    with open(torrent, "rb") as f:
        data = f.read()
    folder = ws.path("watched")
    os.makedirs(folder)
    cli = Cli(ws, "cli", [], ws.path("down"), extra=autoload_settings(folder, delete=True))
    cli.wait_listening()

    # The program sees the file from its first bytes on (its creation wakes the watch): it
    # must wait for the rest rather than refuse it. Each chunk waits for the program to have
    # looked at the file as it was.
    target = os.path.join(folder, "slow.torrent")
    chunks = [data[i:i + len(data) // 4 + 1] for i in range(0, len(data), len(data) // 4 + 1)]
    with open(target, "wb") as f:
        for chunk in chunks:
            # Looked at before each chunk but the first: once the last one is written the file
            # is complete, and may rightly be taken at once.
            assert f.tell() == 0 or os.path.exists(target), "taken while still being written"
            f.write(chunk)
            f.flush()
            time.sleep(0.4)
    wait_for("the file to be deleted", lambda: not os.path.exists(target), 30)
    wait_for("the torrent to be kept", lambda: len(resume_entries(cli.config_dir)) == 1, 30)
    assert copies(cli.config_dir) == ["slow.torrent"], copies(cli.config_dir)
    assert cli.stop() == 0
    assert "Unable to load" not in cli.stderr(), cli.stderr()[-2000:]
    assert os.listdir(folder) == []


def case_autoload_restart(ws):
    seed_dir, torrent = seeded(ws)
    folder = ws.path("watched")
    os.makedirs(folder)
    # Seeding data that is already complete: each run ends once its check is done.
    first = Cli(ws, "cli", [torrent], seed_dir, extra=["--exit-when-done"])
    assert first.proc.wait(timeout=60) == 0, first.stderr()[-2000:]
    first.stop()
    assert copies(first.config_dir) == ["pack.torrent"], copies(first.config_dir)

    shutil.copy(torrent, os.path.join(folder, "again.torrent"))
    for run in range(2):
        again = Cli(ws, "cli-%d" % run, [torrent], seed_dir, config_name="cli",
                    extra=["--exit-when-done"] + autoload_settings(folder))
        assert again.proc.wait(timeout=60) == 0, again.stderr()[-2000:]
        again.stop()
        assert copies(first.config_dir) == ["pack.torrent"], copies(first.config_dir)
        assert len(resume_entries(first.config_dir)) == 1
    assert os.listdir(folder) == ["again.torrent.loaded"], os.listdir(folder)


def proc_status(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s for %d" % (key, pid))


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def case_autoload_huge(ws):
    _, torrent = seeded(ws)
    folder = ws.path("watched")
    os.makedirs(folder)
    huge = os.path.join(folder, "a-huge.torrent")
    shutil.copy(torrent, huge)
    with open(huge, "r+b") as f:
        f.truncate(3 << 30)  # no disk used: a hole
    cli = Cli(ws, "cli", [], ws.path("down"), extra=autoload_settings(folder))
    cli.wait_listening()
    refused = "Unable to load '%s' from the autoload folder: larger than" % huge

    # It keeps growing, as a file still being written does: each change wakes the folder's
    # scan, and a real torrent dropped after it shows that the scans went past it.
    for step in range(1, 4):
        with open(huge, "r+b") as f:
            f.truncate((3 << 30) + step * (256 << 20))
        time.sleep(0.3)
    shutil.copy(torrent, ws.path("partial"))
    os.rename(ws.path("partial"), os.path.join(folder, "b.torrent"))
    wait_for("the real torrent to load",
             lambda: "b.torrent.loaded" in os.listdir(folder), 60)

    peak_kib = proc_status(cli.proc.pid, "VmHWM")
    cpu = cpu_seconds(cli.proc.pid)
    assert peak_kib < 150 * 1024, "peak memory %d KiB" % peak_kib
    assert cpu < 5, "%.1f s of CPU" % cpu
    assert sorted(os.listdir(folder)) == ["a-huge.torrent", "b.torrent.loaded"], \
        os.listdir(folder)
    assert cli.stderr().count(refused) == 1, cli.stderr()[-3000:]
    assert cli.stop() == 0
    assert len(resume_entries(cli.config_dir)) == 1
    print("autoload_huge: peak %d KiB, %.2f s CPU" % (peak_kib, cpu))


if __name__ == "__main__":
    kvtest.run_case(globals())
