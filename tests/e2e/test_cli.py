"""kavolin-cli as a command-line user meets it: its settings directory, its options, its output
to a pipe, its exit codes, its peers given by hand and its one instance per settings directory.
Everything on 127.0.0.1.

    python3 test_cli.py CASE     (KAVOLIN_CLI names the kavolin-cli executable)

Cases: first_run, set_refused, signal_exit, pipe_output, late_seeder, two_config_dirs,
hand_over, crash_dump.
"""

import os
import re
import signal
import stat
import subprocess

import kvtest
from kvtest import CLI, LOCAL_SETTINGS, Cli, LtPeer, Program, make_payload, make_torrent, \
    same_tree, wait_for

STAMPED = re.compile(r"^\[\d\d:\d\d:\d\d\] ")


def payload(ws, size=1 << 20, piece=65536, name="data"):
    seed_dir = ws.path("seed-" + name)
    make_payload(seed_dir, {name + "/blob.bin": size})
    torrent = ws.path(name + ".torrent")
    make_torrent(os.path.join(seed_dir, name), torrent, piece)
    return seed_dir, torrent


def run(args, env=None, timeout=30):
    """Runs kavolin-cli to its end; returns (exit code, stdout, stderr)."""
    done = subprocess.run([CLI] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, env=env, timeout=timeout)
    return done.returncode, done.stdout.decode(errors="replace"), \
        done.stderr.decode(errors="replace")


def local_args():
    args = []
    for s in LOCAL_SETTINGS:
        args += ["--set", s]
    return args


def private_env(ws, name, runtime=None):
    runtime = runtime or ws.path(name, "run")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    return dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=ws.path(name),
                XDG_CONFIG_HOME=ws.path(name, "xdg-config"))


class Instance(Program):
    """A kavolin-cli on a settings directory and runtime directory the test chooses (two
    instances may share the runtime directory, where the single-instance socket lives)."""

    def __init__(self, ws, name, config_dir, runtime, args):
        self.name = name
        self.port = kvtest.free_port()
        os.makedirs(ws.path(name), exist_ok=True)
        os.makedirs(config_dir, exist_ok=True)
        self.start(ws, [CLI, "--config-dir", config_dir, "--port", str(self.port)] +
                   local_args() + ["--log"] + args, private_env(ws, name, runtime))


def case_first_run(ws):
    # --help and --version print and exit 0.
    code, out, _ = run(["--help"])
    assert code == 0 and "Exit codes:" in out, (code, out)
    code, out, _ = run(["--version"])
    assert code == 0 and re.match(r"^kavolin-cli \d+\.\d+\.\d+\n$", out), (code, out)

    env = private_env(ws, "first")
    config = ws.path("first", "not", "there", "yet")
    down = ws.path("down")
    os.makedirs(down)
    # A TORRENT that does not exist is reported as missing.
    code, out, err = run(["--config-dir", config, "--download-dir", down] + local_args() +
                         [ws.path("missing.torrent")], env)
    assert code == 1, (code, err)
    assert "missing.torrent: No such file or directory" in err, err
    assert "not a valid torrent" not in err, err

    # A settings directory that does not exist is made (0700) and used: the torrent's copy
    # and resume.dat land in it.
    seed_dir, torrent = payload(ws)
    # With --quiet nothing but the final summary is printed.
    code, out, err = run(["--config-dir", config, "--download-dir", seed_dir, "--port",
                          str(kvtest.free_port()), "--exit-when-done", "--quiet"] + local_args() +
                         [torrent], env, timeout=60)
    assert code == 0, (code, err)
    mode = stat.S_IMODE(os.stat(config).st_mode)
    assert mode == 0o700, oct(mode)
    names = os.listdir(config)
    assert "data.torrent" in names and "resume.dat" in names, names
    assert out == "", out
    assert re.fullmatch(r"kavolin-cli: every torrent is done\. 1 torrent: 1 complete; .* in "
                        r"\d+s\n", err), err


def case_set_refused(ws):
    env = private_env(ws, "set")
    for setting, says in (("max_ul_rate=banana", "max_ul_rate takes a whole number"),
                          ("bind_ip=999.1.1.1", "bind_ip takes a dotted IPv4 address"),
                          ("bind_port=0", "bind_port takes a whole number from 1 to 65535")):
        code, _, err = run(["--config-dir", ws.path("set", "config"), "--set", setting,
                            "--exit-when-done"], env)
        assert code == 2, (setting, code, err)
        assert says in err, (setting, err)
        # Refused before anything starts: not even the settings directory is made.
        assert not os.path.exists(ws.path("set", "config")), setting


def case_signal_exit(ws):
    # A download that cannot finish (its only peer never comes) is ended by a signal: the
    # final status is printed and the exit code tells which signal, after the orderly exit.
    _, torrent = payload(ws)
    for sig, code in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
        name = "sig%d" % sig
        cli = Cli(ws, name, [torrent], ws.path(name, "down"),
                  peers=["127.0.0.1:%d" % kvtest.free_port()], extra=["--exit-when-done"])
        cli.wait_listening()
        wait_for("a status line", lambda: "Downloading" in cli.stdout(), 30)
        lines_before = len(cli.stdout().splitlines())
        cli.proc.send_signal(sig)
        got = cli.proc.wait(timeout=30)
        assert got == code, (sig, got, cli.stderr()[-2000:])
        out, err = cli.stdout(), cli.stderr()
        assert len(out.splitlines()) > lines_before, out
        assert "have 0.0%" in out.splitlines()[-1], out
        assert "stopped by %s before every torrent was done" % sig.name in err, err
        assert "1 torrent: 0 complete, 1 incomplete" in err, err
        cli.stop()

    # Without --exit-when-done a signal is the ordinary end of a run: exit 0.
    cli = Cli(ws, "plain", [torrent], ws.path("plain", "down"))
    cli.wait_listening()
    wait_for("a status line", lambda: "Downloading" in cli.stdout(), 30)
    assert cli.stop() == 0


def case_pipe_output(ws):
    # 6 MiB from a seed limited to 1 MiB/s: several five-second lines during the transfer.
    seed_dir, torrent = payload(ws, size=6 << 20)
    seeder = LtPeer(ws)
    handle = seeder.add(torrent, seed_dir, seed_mode=True)
    handle.set_upload_limit(1 << 20)
    down = ws.path("down")
    cli = Cli(ws, "leech", [torrent], down, peers=["127.0.0.1:%d" % seeder.port],
              extra=["--exit-when-done"], log=False)
    code = cli.proc.wait(timeout=120)
    assert code == 0, (code, cli.stderr()[-3000:])
    assert same_tree(os.path.join(seed_dir, "data"), os.path.join(down, "data"))
    out = cli.stdout()
    assert "\x1b" not in out and "\r" not in out, repr(out[:500])
    lines = out.splitlines()
    assert lines and all(STAMPED.match(l) for l in lines), out
    moving = [l for l in lines if "Downloading" in l and "down 0.0 kB/s" not in l]
    assert moving, "no line showed a download rate:\n" + out
    # A downloading line's rate is its connections' average: progress does not grow by pieces
    # (a piece is 1/96 of the data) at "0.0". (Once complete, the connection to the seed may
    # be gone by the last line.)
    have = [float(re.search(r" have ([\d.]+)%", l).group(1)) for l in lines]
    for before, after, line in zip(have, have[1:], lines[1:]):
        assert after - before < 3 or "down 0.0 kB/s" not in line or "Downloading" not in line, out
    assert all(" ETA " in l for l in moving), out
    assert "have 100.0%" in lines[-1], out
    cli.stop()


def case_late_seeder(ws):
    # The leecher starts first; the seeder it was told about comes up some seconds later and
    # is reached within a few seconds of that.
    seed_dir, torrent = payload(ws)
    seed_port = kvtest.free_port()
    down = ws.path("down")
    cli = Cli(ws, "leech", [torrent], down, peers=["127.0.0.1:%d" % seed_port],
              extra=["--exit-when-done"])
    wanted = "127.0.0.1:%d: Connection refused; trying again every 3s" % seed_port
    wait_for("the refused peer in the log", lambda: wanted in cli.stderr(), 30)
    wait_for("the wait in the status", lambda: "waiting for peer 127.0.0.1:%d (Connection "
             "refused), retry in" % seed_port in cli.stdout(), 30)
    seeder = LtPeer(ws, port=seed_port)
    seeder.add(torrent, seed_dir, seed_mode=True)
    code = cli.proc.wait(timeout=60)
    assert code == 0, (code, cli.stderr()[-3000:])
    assert same_tree(os.path.join(seed_dir, "data"), os.path.join(down, "data"))
    cli.stop()


def shared_runtime(ws):
    runtime = ws.path("run")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    return runtime


def case_two_config_dirs(ws):
    # Two settings directories, one user (one runtime directory): two instances, each with
    # its own torrent.
    runtime = shared_runtime(ws)
    seed_a, torrent_a = payload(ws, name="a")
    seed_b, torrent_b = payload(ws, name="b")
    a = Instance(ws, "a", ws.path("a", "config"), runtime, ["--download-dir", seed_a, torrent_a])
    a.wait_listening()
    b = Instance(ws, "b", ws.path("b", "config"), runtime, ["--download-dir", seed_b, torrent_b])
    b.wait_listening()
    wait_for("both to seed", lambda: "Seeding" in a.stdout() and "Seeding" in b.stdout(), 30)
    assert "handed" not in b.stderr(), b.stderr()
    assert a.stop() == 0 and b.stop() == 0


def case_hand_over(ws):
    runtime = shared_runtime(ws)
    config = ws.path("a", "config")
    os.makedirs(config)
    # A start that reached no instance after all runs on these settings, which stay local.
    with open(os.path.join(config, "settings.dat"), "wb") as f:
        f.write(kvtest.lt.bencode({"upnp": 0, "check_update": 0, "bind_ip": "127.0.0.1"}))
    seed_a, torrent_a = payload(ws, name="a")
    seed_b, torrent_b = payload(ws, name="b")
    a = Instance(ws, "a", config, runtime, ["--download-dir", seed_a, torrent_a])
    a.wait_listening()
    wait_for("a to seed", lambda: "Seeding" in a.stdout(), 30)

    # Options the running instance cannot honour: refused with their names, nothing handed.
    env = private_env(ws, "b", runtime)
    code, _, err = run(["--config-dir", config, "--download-dir", seed_b, torrent_b], env)
    assert code == 3, (code, err)
    assert "cannot honour --download-dir" in err and "Nothing was handed over" in err, err
    # The same directory by another spelling is the same instance.
    code, _, err = run(["--config-dir", config + "/./", "--exit-when-done", torrent_b], env)
    assert code == 3 and "--exit-when-done" in err, (code, err)

    # Torrents alone are handed over and the start says so.
    code, _, err = run(["--config-dir", config, torrent_b], env)
    assert code == 0, (code, err)
    assert "handed 1 of 1 torrent over" in err, err
    wait_for("the handed torrent in a's status", lambda: "] b  " in a.stdout(), 30)
    wait_for("a's note of it", lambda: "handed over %s (added)" % torrent_b in a.stderr(), 30)
    assert a.stop() == 0


def case_crash_dump(ws):
    # A crash asks nothing: the dump goes to the settings directory, stderr says where, and
    # the process still ends by the signal. --read-dump then shows what a developer needs.
    _, torrent = payload(ws)
    cli = Cli(ws, "crash", [torrent], ws.path("crash", "down"))
    cli.wait_listening()
    cli.proc.send_signal(signal.SIGSEGV)
    assert cli.proc.wait(timeout=30) == -signal.SIGSEGV, cli.stderr()[-2000:]
    found = re.search(r"A crash dump has been saved as: (\S+)\n", cli.stderr())
    assert found, cli.stderr()[-2000:]
    dump = found.group(1)
    assert re.fullmatch(re.escape(cli.config_dir) + r"/+kavolin\.[0-9a-f]{4}\.dmp", dump), dump
    assert os.listdir(cli.config_dir).count(os.path.basename(dump)) == 1
    code, out, err = run(["--read-dump", dump])
    assert code == 0, (code, err)
    assert out.startswith("signal 11 (SIGSEGV)"), out[:500]
    assert "registers:" in out and "backtrace:\n  #0 " in out, out[:3000]
    code, _, err = run(["--read-dump", torrent])
    assert code == 1 and "is not a Kavolin crash dump" in err, (code, err)
    cli.stop()


if __name__ == "__main__":
    kvtest.run_case(globals())
