#!/usr/bin/env python3
"""kavolin-cli beside python3-libtorrent, Transmission and aria2, in one run. Start it through
bench/compare.sh; `compare.sh --help` lists the measurements and the sizes to change.

Every row is one client doing one job: wall time, CPU seconds and peak RSS of its processes,
and the ratio of our figure to the best other client's. Each wait is bounded (a row that ran
out says "timeout"), every process started is ended, every namespace made is removed, and the
table goes to bench/results/ as well as to the terminal.
"""

import argparse
import datetime
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import benchlib  # noqa: E402
from benchlib import Lab, OutputWatch, Proc, Timeout, wait_until  # noqa: E402

import libtorrent as lt  # noqa: E402

PY = "/usr/bin/python3"
LT_PEER = os.path.join(HERE, "lt_peer.py")
TRACKER = os.path.join(HERE, "tracker.py")
CLIENTS = ("kavolin-cli", "libtorrent", "transmission", "aria2")
MIB = 1 << 20
# kavolin-cli takes no torrent without a tracker; where none is wanted, nothing listens here.
DEAD_TRACKER = "http://127.0.0.1:9/announce"


class Row:
    def __init__(self, job, client, wall=None, cpu=None, rss=None, status="ok", note="",
                 spread=None, extra=None, anon=None):
        self.job, self.client = job, client
        self.wall, self.cpu, self.rss = wall, cpu, rss
        if anon is not None and rss is not None and rss > 2 * anon + 32:
            # Mapped files (a client that maps its data) count in RSS, though the kernel can
            # drop them at any time: the anonymous part tells the two apart.
            note = ("anonymous RSS %.0f MiB, the rest mapped files and libraries; " % anon) + \
                note
        self.status, self.note, self.spread = status, note, spread
        self.extra = extra or {}

    @property
    def ok(self):
        return self.status == "ok"


class Bench:
    def __init__(self, args):
        self.args = args
        self.cli = os.path.abspath(args.cli)
        self.root = tempfile.mkdtemp(prefix="kavolin-bench-", dir=args.tmp)
        self.logs = os.path.join(self.root, "logs")
        self.rows = []
        self.run = 0
        self.tracker = None

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def name(self, label):
        self.run += 1
        return "%03d-%s" % (self.run, label)

    # --- the tracker ------------------------------------------------------------------------
    def start_tracker(self, address, port, netns=None):
        log = self.path("tracker-%d.log" % self.run)
        open(log, "w").close()
        proc = Proc(self.name("tracker"), [PY, TRACKER, address, str(port), log], self.logs,
                    netns=netns)
        wait_until("the tracker", lambda: "ready" in proc.output() or not proc.alive(), 20)
        if not proc.alive():
            raise RuntimeError("tracker did not start: " + proc.errors()[-500:])
        proc.log = log
        return proc

    @staticmethod
    def announced(tracker, ip, port, seed=False, proc=None):
        if proc is not None and not proc.alive():
            raise RuntimeError("%s ended (exit %s): %s" % (proc.name, proc.status,
                                                           proc.errors()[-300:]))
        with open(tracker.log) as f:
            for line in f:
                _, _, a, p, left, event = line.split()
                if a == ip and int(p) == port and event != "stopped" and (
                        not seed or left == "0"):
                    return True
        return False

    # --- how each client is started ---------------------------------------------------------
    def kv(self, label, torrents, download_dir, port, bind_ip="127.0.0.1", peers=(), extra=(),
           netns=None, settings=()):
        name = self.name(label)
        home = self.path("home", name)
        runtime = os.path.join(home, "run")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        os.makedirs(os.path.join(home, "config"), exist_ok=True)  # it does not make it itself
        os.makedirs(download_dir, exist_ok=True)
        argv = [self.cli, "--config-dir", os.path.join(home, "config"), "--download-dir",
                download_dir, "--port", str(port)]
        for s in ["upnp=0", "check_update=0", "bind_ip=" + bind_ip] + list(settings):
            argv += ["--set", s]
        for p in peers:
            argv += ["--peer", p]
        log = os.environ.get("BENCH_KV_LOG")  # log lines to the process's output file
        if log:
            argv.append("--log=all" if log == "all" else "--log")
        argv += list(extra) + list(torrents)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=home,
                   XDG_CONFIG_HOME=os.path.join(home, "xdg-config"))
        return Proc(name, argv, self.logs, env=env, netns=netns)

    def lt(self, label, role, *args, netns=None):
        return Proc(self.name(label), [PY, LT_PEER, role] + [str(a) for a in args], self.logs,
                    netns=netns)

    def tr_config(self, name, bind_ip, port, extra=None):
        config = self.path("home", name)
        os.makedirs(config, exist_ok=True)
        settings = {
            "dht-enabled": False, "lpd-enabled": False, "pex-enabled": False,
            "utp-enabled": False, "port-forwarding-enabled": False, "blocklist-enabled": False,
            "rpc-enabled": False, "peer-port": port, "peer-port-random-on-start": False,
            "bind-address-ipv4": bind_ip, "bind-address-ipv6": "::1",
            "ratio-limit-enabled": False, "idle-seeding-limit-enabled": False,
        }
        settings.update(extra or {})
        with open(os.path.join(config, "settings.json"), "w") as f:
            json.dump(settings, f)
        return config

    def tr_cli(self, label, torrent, download_dir, port, bind_ip="127.0.0.1", netns=None):
        """transmission-cli checks the data of a torrent new to it in full by itself; its -v
        asks for a second check, and under load it then sometimes quits at once."""
        name = self.name(label)
        config = self.tr_config(name, bind_ip, port)
        os.makedirs(download_dir, exist_ok=True)
        # Unbuffered: its status lines end in \r and would otherwise sit in a 4 KiB buffer.
        argv = ["stdbuf", "-o0", "transmission-cli", "-g", config, "-p", str(port), "-w", download_dir]
        return Proc(name, argv + [torrent], self.logs, netns=netns)

    def aria(self, label, torrents, download_dir, port, bind_ip="127.0.0.1", seed=False,
             extra=(), netns=None):
        argv = ["aria2c", "--no-conf", "--check-integrity=true", "--enable-dht=false",
                "--enable-dht6=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false",
                "--disable-ipv6=true", "--listen-port=%d" % port, "--interface=" + bind_ip,
                "--summary-interval=0", "--console-log-level=warn", "--file-allocation=none",
                "--dir=" + download_dir]
        argv.append("--seed-ratio=0.0" if seed else "--seed-time=0")
        return Proc(self.name(label), argv + list(extra) + list(torrents), self.logs,
                    netns=netns)

    # --- payloads and torrents --------------------------------------------------------------
    def make_torrent(self, content, torrent, piece_kib, tracker_url=DEAD_TRACKER):
        fs = lt.file_storage()
        lt.add_files(fs, content)
        t = lt.create_torrent(fs, piece_kib * 1024, flags=lt.create_torrent.v1_only)
        t.add_tracker(tracker_url)
        lt.set_piece_hashes(t, os.path.dirname(content))
        with open(torrent, "wb") as f:
            f.write(lt.bencode(t.generate()))

    def big_file(self):
        """The file of (a), (b) and (e), made once per run."""
        path = self.path("big", "data", "big.bin")
        if not os.path.exists(path):
            benchlib.write_random_file(path, self.args.big_mib * MIB, seed=1)
        return path

    def ok_or_status(self, what, fn):
        """Runs one row; a timeout or a failure becomes the row's status."""
        try:
            return fn()
        except Timeout as e:
            return Row(what[0], what[1], status="timeout", note=str(e))
        except Exception as e:  # noqa: BLE001 - the row reports it, the run goes on
            return Row(what[0], what[1], status="failed", note="%s: %s" % (type(e).__name__, e))
        finally:
            benchlib.stop_all()

    # ========================================================================================
    # (a) full recheck of one big file
    def recheck(self):
        job = "a recheck %d MiB" % self.args.big_mib
        data = self.big_file()
        torrent = self.path("big", "a.torrent")
        self.make_torrent(data, torrent, self.args.piece_kib)
        timeout = self.args.check_timeout
        # kavolin-cli twice: with its default settings (an informative row) and with
        # diskio.delay 0 (the row compared with the others).
        variants = [(c, None) for c in self.args.clients]
        if "kavolin-cli" in self.args.clients:
            variants.insert(0, ("kavolin-cli", "defaults"))
        for client, variant in variants:
            label = client if variant is None else "%s %s" % (client, variant)
            runs = []
            for _ in range(self.args.repeat):
                benchlib.warm_cache(data)
                row = self.ok_or_status((job, label), lambda: self.recheck_once(
                    job, client, torrent, os.path.dirname(data), timeout, variant))
                runs.append(row)
                if not row.ok:
                    break
            self.add(median_row(runs))

    def recheck_once(self, job, client, torrent, data_dir, timeout, variant=None):
        port = benchlib_free_port()
        if client == "kavolin-cli":
            settings = [] if variant == "defaults" else ["diskio.delay=0"]
            p = self.kv("a-kv", [torrent], data_dir, port, extra=["--exit-when-done"],
                        settings=settings)
            if not p.reap(timeout):
                raise Timeout("no end of the check within %d s" % timeout)
            if p.status != 0 or "100.0%" not in p.output():
                raise RuntimeError("exit %s: %s" % (p.status, (p.output() + p.errors())[-300:]))
            label = client if variant is None else "%s %s" % (client, variant)
            return Row(job, label, p.wall(), p.cpu, p.peak_mib,
                       note=" ".join(settings) or "default settings", anon=p.peak_anon_mib)
        if client == "libtorrent":
            p = self.lt("a-lt", "check", torrent, data_dir)
            if not p.reap(timeout):
                raise Timeout("no end of the check within %d s" % timeout)
            if p.status != 0:
                raise RuntimeError("exit %s: %s" % (p.status, p.errors()[-300:]))
            return Row(job, client, p.wall(), p.cpu, p.peak_mib, anon=p.peak_anon_mib)
        if client == "transmission":
            p = self.tr_cli("a-tr", torrent, data_dir, port)
            watch = OutputWatch(p.out_path, "Seeding")
            done = wait_until("transmission-cli's check", watch.seen, timeout)
            wall, cpu = done - p.start, p.cpu_now()
            p.stop()
            return Row(job, client, wall, cpu, p.peak_mib, note="transmission-cli",
                       anon=p.peak_anon_mib)
        if client == "aria2":
            p = self.aria("a-aria", [torrent], data_dir, port)
            if not p.reap(timeout):
                raise Timeout("no end of the check within %d s" % timeout)
            if p.status != 0:
                raise RuntimeError("exit %s: %s" % (p.status, p.output()[-300:]))
            return Row(job, client, p.wall(), p.cpu, p.peak_mib, anon=p.peak_anon_mib)
        raise ValueError(client)

    # ========================================================================================
    # (b) one big transfer between two instances of the same client over 127.0.0.1
    def transfer(self):
        job = "b transfer %d MiB" % self.args.big_mib
        data = self.big_file()
        port = benchlib_free_port()
        url = "http://127.0.0.1:%d/announce" % port
        torrent = self.path("big", "b.torrent")
        self.make_torrent(data, torrent, self.args.piece_kib, url)
        for client in self.args.clients:
            if client == "transmission":
                # It takes no peer on 127.0.0.0/8 (it counts them among the bogus addresses).
                self.add(Row(job, client, status="n/a", note="takes no peers on 127.0.0.0/8"))
                continue
            benchlib.warm_cache(data)
            self.add(self.ok_or_status((job, client), lambda: self.transfer_once(
                job, client, torrent, data, port)))
            shutil.rmtree(self.path("b-down"), ignore_errors=True)

    def transfer_once(self, job, client, torrent, data, tracker_port):
        tracker = self.start_tracker("127.0.0.1", tracker_port)
        seed_dir, down = os.path.dirname(data), self.path("b-down")
        sp, lp = benchlib_free_port(), benchlib_free_port()
        ip = "127.0.0.1"
        ready_timeout, timeout = self.args.check_timeout, self.args.transfer_timeout
        # The seeder is ready (its own check done, announced where it can) before the clock
        # starts; its CPU counts only from then on.
        if client == "kavolin-cli":
            seeder = self.kv("b-kv-seed", [torrent], seed_dir, sp)
            wait_until("the seeder's check", seen_alive(seeder, "Seeding"),
                       ready_timeout, 0.1)
            leecher = self.kv("b-kv-leech", [torrent], down, lp, peers=["%s:%d" % (ip, sp)],
                              extra=["--exit-when-done"])
        elif client == "libtorrent":
            seeder = self.lt("b-lt-seed", "seed", torrent, seed_dir, "%s:%d" % (ip, sp))
            wait_until("the seeder", lambda: self.announced(tracker, ip, sp, True, seeder),
                       ready_timeout, 0.1)
            leecher = self.lt("b-lt-leech", "leech", torrent, down, "%s:%d" % (ip, lp))
        elif client == "transmission":
            seeder = self.tr_cli("b-tr-seed", torrent, seed_dir, sp)
            wait_until("the seeder", lambda: self.announced(tracker, ip, sp, True, seeder),
                       ready_timeout, 0.1)
            leecher = self.tr_cli("b-tr-leech", torrent, down, lp)
        elif client == "aria2":
            seeder = self.aria("b-aria-seed", [torrent], seed_dir, sp, seed=True)
            wait_until("the seeder", lambda: self.announced(tracker, ip, sp, True, seeder),
                       ready_timeout, 0.1)
            leecher = self.aria("b-aria-leech", [torrent], down, lp)
        else:
            raise ValueError(client)
        seeder_cpu0 = seeder.cpu_now()
        if client == "transmission":
            done = wait_until("the download", OutputWatch(leecher.out_path, "Seeding").seen,
                              timeout, 0.05)
            wall, leech_cpu = done - leecher.start, leecher.cpu_now()
        else:
            if not leecher.reap(timeout):
                raise Timeout("download not done within %d s (%s)" % (
                    timeout, progress(leecher, down)))
            wall, leech_cpu = leecher.wall(), leecher.cpu
            if leecher.status != 0:
                raise RuntimeError("leecher exit %s" % leecher.status)
        seed_cpu = seeder.cpu_now() - seeder_cpu0
        leecher.stop()
        seeder.stop()
        tracker.stop()
        same = benchlib.same_file(data, os.path.join(down, os.path.basename(data)))
        note = "%.1f MiB/s; leecher %.2f s %.0f MiB, seeder %.2f s %.0f MiB" % (
            self.args.big_mib / wall, leech_cpu, leecher.peak_mib, seed_cpu, seeder.peak_mib)
        return Row(job, client, wall, leech_cpu + seed_cpu, max(leecher.peak_mib,
                   seeder.peak_mib), status="ok" if same else "wrong data", note=note,
                   anon=max(leecher.peak_anon_mib, seeder.peak_anon_mib))

    # ========================================================================================
    # (c) one seeder and four leechers, each in its own network namespace
    def swarm(self):
        job = "c swarm 1+%d, %d MiB" % (self.args.leechers, self.args.swarm_mib)
        data = self.path("swarm", "data", "swarm.bin")
        benchlib.write_random_file(data, self.args.swarm_mib * MIB, seed=2)
        with Lab(1 + self.args.leechers) as lab:
            url = "http://%s:6969/announce" % lab.hub_ip
            torrent = self.path("swarm", "c.torrent")
            self.make_torrent(data, torrent, self.args.piece_kib, url)
            for client in self.args.clients:
                benchlib.warm_cache(data)
                self.add(self.ok_or_status((job, client), lambda: self.swarm_once(
                    job, client, lab, torrent, data)))
                for i in range(1, 1 + self.args.leechers):
                    shutil.rmtree(self.path("c-down%d" % i), ignore_errors=True)
        shutil.rmtree(self.path("swarm"), ignore_errors=True)

    def swarm_once(self, job, client, lab, torrent, data):
        tracker = self.start_tracker(lab.hub_ip, 6969, netns=lab.hub)
        port = 7000
        addr = ["%s:%d" % (ip, port) for ip in lab.ips]
        ready_timeout, timeout = self.args.check_timeout, self.args.transfer_timeout
        n = len(lab.ips)
        dirs = [os.path.dirname(data)] + [self.path("c-down%d" % i) for i in range(1, n)]
        if client == "kavolin-cli":
            def start(i, seed):
                others = [] if seed else [a for j, a in enumerate(addr) if j != i]
                return self.kv("c-kv%d" % i, [torrent], dirs[i], port, bind_ip=lab.ips[i],
                               peers=others, netns=lab.peers[i],
                               extra=[] if seed else ["--exit-when-done"])
            seeder = start(0, True)
            wait_until("the seeder's check", seen_alive(seeder, "Seeding"),
                       ready_timeout, 0.1)
        elif client == "libtorrent":
            def start(i, seed):
                return self.lt("c-lt%d" % i, "seed" if seed else "leech", torrent, dirs[i],
                               addr[i], netns=lab.peers[i])
        elif client == "transmission":
            def start(i, seed):
                return self.tr_cli("c-tr%d" % i, torrent, dirs[i], port, bind_ip=lab.ips[i],
                                   netns=lab.peers[i])
        elif client == "aria2":
            def start(i, seed):
                return self.aria("c-aria%d" % i, [torrent], dirs[i], port, bind_ip=lab.ips[i],
                                 seed=seed, netns=lab.peers[i])
        else:
            raise ValueError(client)
        if client != "kavolin-cli":
            seeder = start(0, True)
            wait_until("the seeder", lambda: self.announced(tracker, lab.ips[0], port, True,
                                                                  seeder),
                       ready_timeout, 0.1)
        tx0 = [benchlib.tx_bytes(ns) for ns in lab.peers]
        seeder_cpu0 = seeder.cpu_now()
        leechers = [start(i, False) for i in range(1, n)]
        watches = [OutputWatch(p.out_path, "Seeding") for p in leechers]
        done = {}

        def all_done():
            for i, p in enumerate(leechers):
                if i in done:
                    continue
                if client == "transmission":
                    if watches[i].seen():
                        done[i] = (time.monotonic() - p.start, p.cpu_now())
                        p.signal_group(signal.SIGTERM)  # it leaves as the others do; reaped below
                elif p.reap(0):
                    if p.status != 0:
                        raise RuntimeError("leecher %d exit %s" % (i + 1, p.status))
                    done[i] = (p.wall(), p.cpu)
            return len(done) == len(leechers)

        try:
            wait_until("every leecher", all_done, timeout, 0.05)
        except Timeout:
            raise Timeout("%d of %d leechers done within %d s (%s)" % (
                len(done), n - 1, timeout,
                ", ".join(progress(p, d) for p, d in zip(leechers, dirs[1:]))))
        seed_cpu = seeder.cpu_now() - seeder_cpu0
        tx = [benchlib.tx_bytes(ns) - t0 for ns, t0 in zip(lab.peers, tx0)]
        for p in leechers:
            p.stop()
        seeder.stop()
        tracker.stop()
        same = all(benchlib.same_file(data, os.path.join(d, os.path.basename(data)))
                   for d in dirs[1:])
        times = sorted(t for t, _ in done.values())
        size = self.args.swarm_mib * MIB
        note = "leechers done %s s; seeder sent %.2fx the data, leechers to each other %.2fx" % (
            "/".join("%.0f" % t for t in times), tx[0] / size, sum(tx[1:]) / size)
        return Row(job, client, times[-1], sum(c for _, c in done.values()) + seed_cpu,
                   max(p.peak_mib for p in [seeder] + leechers),
                   status="ok" if same else "wrong data", note=note,
                   extra={"leechers_sent": sum(tx[1:]) / size},
                   anon=max(p.peak_anon_mib for p in [seeder] + leechers))

    # ========================================================================================
    # (d) many small torrents, data present
    def many(self):
        if self.args.many:
            self.many_of(self.args.many, self.args.many_kib, self.args.clients)
        # Once more at thousands of torrents, beside the clients made for that many.
        if self.args.many_big:
            self.many_of(self.args.many_big, self.args.many_big_kib,
                         [c for c in self.args.clients if c != "aria2"])

    def many_of(self, count, kib, clients):
        job = "d %d x %d KiB seeding" % (count, kib)
        data = self.path("many", "data")
        shutil.rmtree(self.path("many"), ignore_errors=True)
        torrents = []
        for i in range(count):
            f = os.path.join(data, "t%04d.bin" % i)
            benchlib.write_random_file(f, kib * 1024, seed=1000 + i)
            t = self.path("many", "t%04d.torrent" % i)
            self.make_torrent(f, t, min(256, kib))
            torrents.append(t)
        for client in clients:
            self.add(self.ok_or_status((job, client), lambda: self.many_once(
                job, client, torrents, data)))
        shutil.rmtree(self.path("many"), ignore_errors=True)

    def many_once(self, job, client, torrents, data):
        a = self.args
        port, rpc = benchlib_free_port(), benchlib_free_port()
        count = len(torrents)
        seeding_time, seeding_note = None, ""
        if client == "kavolin-cli":
            # Its status lines come every 5 s, too coarse for this clock: the time comes from
            # a first run that exits once every torrent is done, the rest from a second one.
            # The queue keeps 8 torrents active by default; the other clients queue no seeds.
            queue = ["max_active_torrent=%d" % count]
            first = self.kv("d-kv-time", torrents, data, port, extra=["--exit-when-done"],
                            settings=queue)
            if first.reap(a.many_seed_timeout):
                block = last_block(first.output(), count)
                seeding = block.count("  Seeding  ")
                if seeding == count:
                    seeding_time = first.wall()
                else:
                    seeding_note = "all checked at %.2f s, then %d seeding, %d queued; " % (
                        first.wall(), seeding, block.count("  Queued  "))
            else:
                seeding_note = "not all done in %d s; " % a.many_seed_timeout
            first.stop()
            p = self.kv("d-kv", torrents, data, port, settings=queue)
            seeded = lambda: last_block(p.output(), count).count("  Seeding  ") == count  # noqa
        elif client == "libtorrent":
            p = self.lt("d-lt", "many", data, "127.0.0.1:%d" % port, *torrents)
            seeded = lambda: "seeding" in p.output()  # noqa: E731
        elif client == "transmission":
            name = self.name("d-tr")
            config = self.tr_config(name, "127.0.0.1", port, {
                "rpc-enabled": True, "rpc-port": rpc, "rpc-bind-address": "127.0.0.1",
                "rpc-whitelist": "127.0.0.1", "rpc-authentication-required": False,
                "download-dir": data, "watch-dir-enabled": True,
                "watch-dir": self.path("many", "watch-" + name)})
            watch = self.path("many", "watch-" + name)
            os.makedirs(watch)
            for t in torrents:
                shutil.copy(t, watch)
            p = Proc(name, ["transmission-daemon", "-f", "-g", config], self.logs)
            rpc_client = TransmissionRpc(rpc)
            seeded = lambda: rpc_client.seeding() == count  # noqa: E731
        elif client == "aria2":
            p = self.aria("d-aria", torrents, data, port, seed=True, extra=[
                "--enable-rpc=true", "--rpc-listen-port=%d" % rpc, "--rpc-listen-all=false",
                "--max-concurrent-downloads=%d" % count, "--bt-max-open-files=%d" % count])
            seeded = lambda: aria_seeding(rpc) == count  # noqa: E731
            seeding_note = "-j %d; " % count
        else:
            raise ValueError(client)
        if client != "kavolin-cli":
            try:
                seeding_time = wait_until("all seeding", seeded, a.many_seed_timeout,
                                          0.1) - p.start
            except Timeout:
                seeding_note += "not all seeding in %d s; " % a.many_seed_timeout
        time.sleep(max(0.0, a.idle_after - p.wall()))
        if not p.alive():
            raise RuntimeError("ended early: " + p.errors()[-300:])
        rss = p.rss_mib_now()
        rss_anon = benchlib.proc_status_kib(p.pid, "RssAnon") / 1024
        # RSS counts the libraries every program shares; what the client costs the machine
        # is its private part.
        private = benchlib.private_mib(p.pid)
        cpu0 = p.cpu_now()
        if client == "kavolin-cli" and not seeded():
            seeding_note += "not all seeding at %d s; " % a.idle_after
        time.sleep(a.idle_window)
        idle_cpu = p.cpu_now() - cpu0
        peak = p.peak_mib
        p.stop()
        note = "%sRSS at %d s %.1f MiB, private %.1f MiB; CPU over %d s idle %.2f s" % (
            seeding_note, a.idle_after, rss, private, a.idle_window, idle_cpu)
        # Wall: until all seed; CPU: the idle window; RSS: at idle_after seconds.
        return Row(job, client, seeding_time, idle_cpu, rss, note=note,
                   extra={"peak": peak, "private": private}, anon=rss_anon)

    # ========================================================================================
    # (e) making a torrent of the big file
    def create(self):
        job = "e create %d MiB" % self.args.big_mib
        data = self.big_file()
        kib = self.args.piece_kib
        out = self.path("big", "made.torrent")
        tools = {
            "kavolin-cli": kavolin_create_argv(self.cli, data, out, kib),
            "libtorrent": [PY, LT_PEER, "create", data, out, str(kib)],
            "transmission": ["transmission-create", "-o", out, "-s", str(kib), data],
            # One thread and two: the first is the per-core figure, the second what this
            # machine's two cores give.
            "mktorrent -t1": ["mktorrent", "-t", "1", "-l", str(kib.bit_length() + 9), "-o", out,
                              data],
            "mktorrent -t2": ["mktorrent", "-t", "2", "-l", str(kib.bit_length() + 9), "-o", out,
                              data],
        }
        for client in [c for c in self.args.clients if c != "aria2"] + ["mktorrent -t1",
                                                                         "mktorrent -t2"]:
            argv = tools[client]
            if argv is None:
                self.add(Row(job, client, status="n/a", note="no create command yet"))
                continue
            runs = []
            for _ in range(self.args.repeat):
                benchlib.warm_cache(data)
                if os.path.exists(out):
                    os.unlink(out)
                runs.append(self.ok_or_status((job, client), lambda: self.create_once(
                    job, client, argv, out)))
                if not runs[-1].ok:
                    break
            self.add(median_row(runs))

    def create_once(self, job, client, argv, out):
        p = Proc(self.name("e-" + client), argv, self.logs)
        if not p.reap(self.args.check_timeout):
            raise Timeout("not made within %d s" % self.args.check_timeout)
        if p.status != 0:
            raise RuntimeError("exit %s: %s" % (p.status, p.errors()[-300:]))
        info = lt.torrent_info(out)
        pieces = -(-self.args.big_mib * MIB // (self.args.piece_kib * 1024))
        if info.num_pieces() != pieces:
            raise RuntimeError("%d pieces, expected %d" % (info.num_pieces(), pieces))
        return Row(job, client, p.wall(), p.cpu, p.peak_mib, anon=p.peak_anon_mib)

    # ========================================================================================
    # (f) the emulated internet: every peer on a host of its own behind a 20 Mbit/s link with
    # an 80 ms round trip (/work/shared/wan), peers found through the tracker only
    def wan(self):
        mib = self.args.wan_mib
        size = mib * MIB
        if wan_in_use():
            for job in ("f wan swarm", "f wan lone"):
                self.add(Row(job, "-", status="n/a",
                             note="wan* namespaces exist: the emulated internet is in use"))
            return
        data = self.path("wan", "data", "wan.bin")
        benchlib.write_random_file(data, size, seed=3)
        torrent = self.path("wan", "f.torrent")
        self.make_torrent(data, torrent, self.args.piece_kib, "http://%s:6969/announce" %
                          WAN_TRACKER_IP)
        hosts = 1 + self.args.leechers
        wan_net("up", str(hosts), "20", "40", "0")
        try:
            swarm_job = "f wan 1+%d, %d MiB" % (self.args.leechers, mib)
            for client in [c for c in ("kavolin-cli", "libtorrent") if c in self.args.clients]:
                benchlib.warm_cache(data)
                self.add(self.ok_or_status((swarm_job, client), lambda: self.wan_once(
                    swarm_job, client, [client] * hosts, torrent, data)))
            lone_job = "f wan lone, %d MiB" % mib
            for seed, leech in (("libtorrent", "kavolin-cli"), ("kavolin-cli", "libtorrent"),
                                ("libtorrent", "libtorrent")):
                if seed not in self.args.clients or leech not in self.args.clients:
                    continue
                label = "%s<-%s" % (WAN_SHORT[leech], WAN_SHORT[seed])
                benchlib.warm_cache(data)
                self.add(self.ok_or_status((lone_job, label), lambda: self.wan_once(
                    lone_job, label, [seed, leech], torrent, data)))
        finally:
            wan_net("down")
            shutil.rmtree(self.path("wan"), ignore_errors=True)

    def wan_start(self, i, client, torrent, folder, seed):
        ns, ip, port = "wanp%d" % i, wan_ip(i), 7000
        if client == "kavolin-cli":
            return self.kv("f-kv%d" % i, [torrent], folder, port, bind_ip=ip, netns=ns,
                           extra=[] if seed else ["--exit-when-done"])
        return self.lt("f-lt%d" % i, "seed" if seed else "leech", torrent, folder,
                       "%s:%d" % (ip, port), netns=ns)

    def wan_once(self, job, label, clients, torrent, data):
        """clients[0] seeds, the others leech; all start on the tracker's word alone."""
        tracker = self.start_tracker(WAN_TRACKER_IP, 6969, netns="wantrk")
        folders = [os.path.dirname(data)] + [self.path("f-down%d" % i)
                                             for i in range(1, len(clients))]
        for folder in folders[1:]:
            shutil.rmtree(folder, ignore_errors=True)
        try:
            seeder = self.wan_start(0, clients[0], torrent, folders[0], True)
            wait_until("the seeder", lambda: self.announced(tracker, wan_ip(0), 7000, True,
                                                            seeder),
                       self.args.check_timeout, 0.1)
            hosts = ["wanp%d" % i for i in range(len(clients))]
            before = [wan_counters(ns) for ns in hosts]
            seeder_cpu0 = seeder.cpu_now()
            leechers = [self.wan_start(i, c, torrent, folders[i], False)
                        for i, c in enumerate(clients) if i > 0]
            done = {}

            def all_done():
                for i, p in enumerate(leechers):
                    if i not in done and p.reap(0):
                        if p.status != 0:
                            raise RuntimeError("leecher %d exit %s: %s" % (
                                i + 1, p.status, p.errors()[-300:]))
                        done[i] = (p.wall(), p.cpu)
                return len(done) == len(leechers)

            try:
                wait_until("every leecher", all_done, self.args.transfer_timeout, 0.05)
            except Timeout:
                raise Timeout("%d of %d leechers done within %d s (%s)" % (
                    len(done), len(leechers), self.args.transfer_timeout,
                    ", ".join(progress(p, d) for p, d in zip(leechers, folders[1:]))))
            seed_cpu = seeder.cpu_now() - seeder_cpu0
            after = [wan_counters(ns) for ns in hosts]
        finally:
            benchlib.stop_all()
            tracker.stop()
        same = all(benchlib.same_file(data, os.path.join(d, os.path.basename(data)))
                   for d in folders[1:])
        size = os.path.getsize(data)
        delta = [{k: a[k] - b[k] for k in a} for a, b in zip(after, before)]
        received = [d["rx_payload"] / size for d in delta[1:]]
        leechers_sent = sum(d["tx_payload"] for d in delta[1:])
        share = leechers_sent / max(1, sum(d["rx_payload"] for d in delta[1:]))
        retrans = sum(d["retrans"] for d in delta)
        times = [done[i][0] for i in range(len(leechers))]
        note = ("done %s s; received %s x payload (TCP payload: wire bytes less 66 per "
                "packet); from leechers %.0f %%; retransmitted segments %d" % (
                    "/".join("%.1f" % t for t in times),
                    "/".join("%.3f" % r for r in received), share * 100, retrans))
        return Row(job, label, max(times), sum(c for _, c in done.values()) + seed_cpu,
                   max(p.peak_mib for p in [seeder] + leechers),
                   status="ok" if same else "wrong data", note=note,
                   extra={"received": max(received), "retrans": retrans, "share": share,
                          "times": times})

    # ========================================================================================
    def add(self, row):
        self.rows.append(row)
        print(format_row(row), flush=True)


def seen_alive(proc, text):
    """A predicate: `text` is in the output; raises once the process has ended without it."""
    watch = OutputWatch(proc.out_path, text)

    def seen():
        if watch.seen():
            return True
        if not proc.alive():
            raise RuntimeError("%s ended (exit %s): %s" % (proc.name, proc.status,
                                                           proc.errors()[-300:]))
        return False
    return seen


def progress(proc, folder):
    """How far a download got: kavolin-cli's last status line (it allocates whole files),
    else the bytes stored under its folder (the others write sparse files)."""
    if proc.name.split("-", 1)[1].startswith(("b-kv", "c-kv")):
        lines = [line for line in proc.output().splitlines() if "%" in line]
        return lines[-1].split("%")[-2].split()[-1] + "%" if lines else "no status yet"
    return "%.0f MiB stored" % (stored_bytes(folder) / MIB)


def stored_bytes(folder):
    """Bytes written under a folder so far (files may be sparse)."""
    total = 0
    for dirpath, _, names in os.walk(folder):
        for name in names:
            try:
                total += os.stat(os.path.join(dirpath, name)).st_blocks * 512
            except OSError:
                pass
    return total


# --- the emulated internet (f) -------------------------------------------------------------------
WAN_SH = os.environ.get("WAN_SH", "/work/shared/wan/net.sh")
WAN_TRACKER_IP = "198.18.109.2"
WAN_SHORT = {"kavolin-cli": "kv", "libtorrent": "lt"}


def wan_ip(i):
    return "198.18.%d.2" % (100 + i)


def wan_in_use():
    out = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True,
                         timeout=10).stdout
    return any(line.startswith("wan") for line in out.splitlines())


def wan_net(*args):
    """net.sh up/down; compare.sh takes it down again should this script die."""
    marker = os.path.join(os.environ.get("BENCH_TMP", "/tmp"), "wan-up")
    if args[0] == "up":
        open(marker, "w").close()
    # Into a file, not a pipe: the delay daemon it starts keeps what it inherits open.
    log = os.path.join(os.environ.get("BENCH_TMP", "/tmp"), "wan-net.log")
    with open(log, "a") as out:
        r = subprocess.run(["bash", WAN_SH] + list(args), stdin=subprocess.DEVNULL,
                           stdout=out, stderr=out, timeout=120)
    if args[0] == "down" and os.path.exists(marker):
        os.unlink(marker)
    if r.returncode != 0:
        with open(log) as f:
            raise RuntimeError("net.sh %s: %s" % (" ".join(args), f.read()[-300:]))


def wan_counters(ns):
    """A host's eth0 bytes and packets each way, with an estimate of the TCP payload (each
    packet carries 14 + 20 + 32 bytes of Ethernet, IP and TCP with timestamps; GSO is off on
    these links), and the TCP segments its stack retransmitted."""
    out = subprocess.run(["ip", "-n", ns, "-s", "-j", "link", "show", "eth0"],
                         capture_output=True, text=True, timeout=10).stdout
    stats = json.loads(out)[0]["stats64"]
    snmp = subprocess.run(["ip", "netns", "exec", ns, "cat", "/proc/net/snmp"],
                          capture_output=True, text=True, timeout=10).stdout
    tcp = [line.split() for line in snmp.splitlines() if line.startswith("Tcp:")]
    retrans = int(tcp[1][tcp[0].index("RetransSegs")]) if len(tcp) == 2 else 0
    header = 66
    return {
        "rx_payload": stats["rx"]["bytes"] - header * stats["rx"]["packets"],
        "tx_payload": stats["tx"]["bytes"] - header * stats["tx"]["packets"],
        "retrans": retrans,
    }


def benchlib_free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def last_block(output, count):
    lines = [line for line in output.splitlines() if line.strip()]
    return "\n".join(lines[-count:])


def median_row(runs):
    """The run with the median wall time, with the spread of all of them."""
    good = [r for r in runs if r.ok]
    if len(good) < len(runs) or not good:
        return runs[-1]
    good.sort(key=lambda r: r.wall)
    row = good[len(good) // 2]
    if len(good) > 1:
        row.spread = "%.2f-%.2f" % (good[0].wall, good[-1].wall)
    return row


def kavolin_create_argv(cli, data, out, kib):
    """kavolin-cli's create command, when `--help` lists one, with KAVOLIN_CREATE_ARGS
    (default: the dead tracker, the row's piece size, quiet)."""
    try:
        usage = subprocess.run([cli, "--help"], capture_output=True, text=True,
                               timeout=20).stdout
    except (OSError, subprocess.TimeoutExpired):
        return None
    if "create" not in usage:
        return None
    template = os.environ.get(
        "KAVOLIN_CREATE_ARGS",
        "create --quiet --tracker %s --piece-size {piece_kib} -o {out} {src}" % DEAD_TRACKER)
    return [cli] + [a.format(out=out, src=data, piece_kib=kib) for a in template.split()]


class TransmissionRpc:
    def __init__(self, port):
        self.url = "http://127.0.0.1:%d/transmission/rpc" % port
        self.session = ""

    def seeding(self):
        body = json.dumps({"method": "torrent-get",
                           "arguments": {"fields": ["status", "percentDone"]}}).encode()
        for _ in range(2):
            req = urllib.request.Request(self.url, body, {"X-Transmission-Session-Id":
                                                          self.session})
            try:
                with urllib.request.urlopen(req, timeout=5) as r:
                    torrents = json.load(r)["arguments"]["torrents"]
                return sum(1 for t in torrents if t["status"] == 6 and t["percentDone"] == 1)
            except urllib.error.HTTPError as e:
                if e.code != 409:
                    raise
                self.session = e.headers.get("X-Transmission-Session-Id", "")
            except (urllib.error.URLError, ConnectionError, OSError):
                return 0
        return 0


def aria_seeding(port):
    body = json.dumps({"jsonrpc": "2.0", "id": "b", "method": "aria2.tellActive",
                       "params": [["gid", "seeder", "status"]]}).encode()
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/jsonrpc" % port, body,
                                    timeout=5) as r:
            return sum(1 for t in json.load(r)["result"] if t.get("seeder") == "true")
    except (urllib.error.URLError, ConnectionError, OSError, ValueError):
        return 0


# --- the table --------------------------------------------------------------------------------
HEADER = "%-24s %-13s %9s %9s %9s %-13s %s" % ("measurement", "client", "wall s", "CPU s",
                                                "RSS MiB", "wall spread", "notes")


def format_row(r):
    status = "" if r.ok else "[%s] " % r.status.upper()
    return "%-24s %-13s %9s %9s %9s %-13s %s%s" % (
        r.job, r.client, benchlib.fmt(r.wall), benchlib.fmt(r.cpu), benchlib.fmt(r.rss, 1),
        r.spread or "-", status, r.note)


def ratio_lines(rows):
    out = ["%-24s %12s %12s %12s   %s" % ("measurement", "wall ours/", "CPU ours/",
                                          "RSS ours/", "best other (wall / CPU / RSS)")]
    jobs = []
    for r in rows:
        if r.job not in jobs:
            jobs.append(r.job)
    for job in jobs:
        if job.startswith("f wan lone"):
            continue  # pairs of clients, not one client each: its own line below
        ours = [r for r in rows if r.job == job and r.client == "kavolin-cli"]
        others = [r for r in rows
                  if r.job == job and not r.client.startswith("kavolin-cli") and r.ok]
        if not ours or not ours[0].ok or not others:
            why = "ours: " + (ours[0].status if ours else "not run") if not (
                ours and ours[0].ok) else "no other client finished"
            out.append("%-24s %12s %12s %12s   %s" % (job, "-", "-", "-", why))
            continue
        cells, names = [], []
        for field in ("wall", "cpu", "rss"):
            mine = getattr(ours[0], field)
            theirs = [r for r in others if getattr(r, field) is not None]
            if mine is None or not theirs:
                cells.append("-")
                names.append("-")
                continue
            best = min(theirs, key=lambda r: getattr(r, field))
            base = getattr(best, field)
            cells.append("%.2f" % (mine / base) if base else "1.00" if not mine else "inf")
            names.append(best.client)
        out.append("%-24s %12s %12s %12s   %s" % (job, cells[0], cells[1], cells[2],
                                                  " / ".join(names)))
    return out


def goal_lines(rows, args):
    def get(prefix, client):
        for r in rows:
            if r.job.startswith(prefix) and r.client == client and r.ok:
                return r
        return None

    out = []
    kv, others = get("a ", "kavolin-cli"), [get("a ", c) for c in CLIENTS[1:]]
    others = [o for o in others if o]
    if kv and others:
        best = min(others, key=lambda r: r.cpu)
        out.append("(a) recheck per core (MiB per CPU s): ours %.0f, best other %.0f (%s): %s" % (
            args.big_mib / kv.cpu, args.big_mib / best.cpu, best.client,
            "met" if kv.cpu <= best.cpu else "NOT met"))
    kv, ltr = get("b ", "kavolin-cli"), get("b ", "libtorrent")
    if kv and ltr:
        out.append("(b) transfer: wall %.1f s vs libtorrent %.1f s, CPU/GiB %.2f vs %.2f: %s" % (
            kv.wall, ltr.wall, kv.cpu * 1024 / args.big_mib, ltr.cpu * 1024 / args.big_mib,
            "met" if kv.wall <= ltr.wall and kv.cpu <= ltr.cpu / 2 else "NOT met"))
    kv, ltr = get("c ", "kavolin-cli"), get("c ", "libtorrent")
    if kv and ltr:
        trading = kv.extra.get("leechers_sent", 0) > 0.1
        out.append("(c) swarm: last leecher %.1f s vs libtorrent %.1f s; leechers trading: %s:"
                   " %s" % (kv.wall, ltr.wall, "yes" if trading else "no",
                            "met" if kv.wall <= ltr.wall and trading else "NOT met"))
    kv, tr = get("d %d " % args.many, "kavolin-cli"), get("d %d " % args.many, "transmission")
    if kv and tr:
        out.append("(d) many: all seeding at %s s (goal 2 s), private memory %.1f vs "
                   "Transmission %.1f MiB (goal 1/4; RSS %.1f vs %.1f), idle CPU %.2f vs %.2f s:"
                   " %s" % (
                       benchlib.fmt(kv.wall, 1), kv.extra["private"], tr.extra["private"],
                       kv.rss, tr.rss, kv.cpu, tr.cpu,
                       "met" if kv.wall is not None and kv.wall <= 2 and
                       kv.extra["private"] <= tr.extra["private"] / 4 and kv.cpu <= tr.cpu
                       else "NOT met"))
    big = "d %d " % args.many_big
    kv = get(big, "kavolin-cli")
    others = [o for o in (get(big, c) for c in ("libtorrent", "transmission")) if o]
    if args.many_big and kv and others:
        best_cpu = min(o.cpu for o in others)
        out.append("(d) %d torrents: all seeding at %s s (goal 5 s), private memory %.1f MiB "
                   "(others %s), idle CPU %.2f s vs best other %.2f s: %s" % (
                       args.many_big, benchlib.fmt(kv.wall, 1), kv.extra["private"],
                       ", ".join("%s %.1f" % (o.client, o.extra["private"]) for o in others),
                       kv.cpu, best_cpu, "met" if kv.wall is not None and kv.wall <= 5 and
                       kv.cpu <= best_cpu else "NOT met"))
    kv = get("e ", "kavolin-cli")
    others = [o for o in (get("e ", c) for c in ("transmission", "mktorrent -t1", "mktorrent -t2",
                                                  "libtorrent")) if o]
    if kv and others:
        # Per core: MiB hashed per CPU second, against the tool that needs the fewest.
        best = min(others, key=lambda r: r.cpu)
        out.append("(e) create per core (MiB per CPU s): ours %.0f, best other %.0f (%s); wall "
                   "%.2f s vs fastest %.2f s: %s" % (
                       args.big_mib / kv.cpu, args.big_mib / best.cpu, best.client, kv.wall,
                       min(o.wall for o in others), "met" if kv.cpu <= best.cpu else "NOT met"))
    swarm = [r for r in rows if r.job.startswith("f wan 1+") and r.ok]
    kv = next((r for r in swarm if r.client == "kavolin-cli"), None)
    ltr = next((r for r in swarm if r.client == "libtorrent"), None)
    if kv and ltr:
        met = (kv.wall <= ltr.wall and kv.extra["received"] <= 1.02 and
               kv.extra["retrans"] <= ltr.extra["retrans"])
        out.append("(f) wan swarm: last leecher %.1f s vs libtorrent %.1f s; most received "
                   "%.3f x payload (goal 1.02; libtorrent %.3f); retransmitted %d vs %d: %s" % (
                       kv.wall, ltr.wall, kv.extra["received"], ltr.extra["received"],
                       kv.extra["retrans"], ltr.extra["retrans"], "met" if met else "NOT met"))
    lone = {r.client: r for r in rows if r.job.startswith("f wan lone") and r.ok}
    if "kv<-lt" in lone and "lt<-lt" in lone:
        a, b = lone["kv<-lt"], lone["lt<-lt"]
        out.append("(f) wan lone leecher from a libtorrent seeder: kavolin-cli %.1f s vs "
                   "libtorrent %.1f s: %s" % (a.wall, b.wall,
                                              "met" if a.wall <= b.wall else "NOT met"))
    return out


def describe(args):
    def git(*a):
        try:
            return subprocess.run(["git", "-C", ROOT] + list(a), capture_output=True,
                                  text=True, timeout=10).stdout.strip()
        except (OSError, subprocess.TimeoutExpired):
            return "?"
    return [
        "kavolin-cli side-by-side benchmark, %s" % datetime.datetime.now().strftime(
            "%Y-%m-%d %H:%M:%S"),
        "tree %s %s; kavolin-cli %s" % (git("rev-parse", "--short", "HEAD"),
                                         git("rev-parse", "--abbrev-ref", "HEAD"), args.cli),
        "big file %d MiB, swarm 1+%d x %d MiB, %d x %d KiB torrents, pieces %d KiB, "
        "repeats %d; load average %s" % (
            args.big_mib, args.leechers, args.swarm_mib, args.many, args.many_kib,
            args.piece_kib, args.repeat, " ".join(open("/proc/loadavg").read().split()[:3])),
        "libtorrent %s; %s; %s" % (lt.__version__, first_line(["transmission-cli", "-V"]),
                                    first_line(["aria2c", "--version"])),
        "wall: time to done; CPU: user+system s of every process of that client in the job; "
        "RSS: peak (d: RSS after --idle-after s, CPU over the idle window)",
        "libtorrent rows include their Python interpreter: starting it and importing "
        "libtorrent alone takes %s" % python_baseline(),
    ]


def python_baseline():
    logs = tempfile.mkdtemp(prefix="kavolin-bench-")
    p = Proc("python-baseline", [PY, "-c", "import libtorrent"], logs)
    p.reap(60)
    p.stop()
    shutil.rmtree(logs, ignore_errors=True)
    return "%.2f s CPU, %.0f MiB" % (p.cpu or 0, p.peak_mib)


def first_line(argv):
    try:
        r = subprocess.run(argv, capture_output=True, text=True, timeout=10)
        return ((r.stdout or r.stderr).strip().splitlines() or ["?"])[0]
    except (OSError, subprocess.TimeoutExpired):
        return argv[0] + " missing"


def parse(argv):
    env = os.environ.get
    p = argparse.ArgumentParser(
        prog="compare.sh", description="kavolin-cli beside python3-libtorrent, Transmission "
        "and aria2. Measurements: a recheck, b transfer over 127.0.0.1, c one seeder and "
        "leechers in network namespaces, d many small torrents seeding and idle, e creating "
        "a torrent, f swarms on an emulated internet (20 Mbit/s, 80 ms). Sizes also come from the environment (BENCH_BIG_MIB and so on).")
    p.add_argument("--only", default=env("BENCH_ONLY", "abcdef"),
                   help="measurements to run, e.g. 'ad' (default abcdef)")
    p.add_argument("--clients", default=env("BENCH_CLIENTS", ",".join(CLIENTS)))
    p.add_argument("--big-mib", type=int, default=int(env("BENCH_BIG_MIB", "1024")),
                   help="file of a, b and e (MiB)")
    p.add_argument("--swarm-mib", type=int, default=int(env("BENCH_SWARM_MIB", "256")))
    p.add_argument("--leechers", type=int, default=int(env("BENCH_LEECHERS", "4")))
    p.add_argument("--many", type=int, default=int(env("BENCH_MANY", "100")))
    p.add_argument("--many-kib", type=int, default=int(env("BENCH_MANY_KIB", "1024")))
    p.add_argument("--many-big", type=int, default=int(env("BENCH_MANY_BIG", "5000")),
                   help="d once more with this many torrents (0: not)")
    # 32 KiB: the smallest piece size kavolin-cli takes, one piece per torrent.
    p.add_argument("--many-big-kib", type=int, default=int(env("BENCH_MANY_BIG_KIB", "32")))
    p.add_argument("--wan-mib", type=int, default=int(env("BENCH_WAN_MIB", "64")),
                   help="the torrent of f (MiB)")
    p.add_argument("--piece-kib", type=int, default=int(env("BENCH_PIECE_KIB", "1024")))
    p.add_argument("--repeat", type=int, default=int(env("BENCH_REPEAT", "3")),
                   help="runs of the cheap rows (a, e): the median is shown with the spread")
    p.add_argument("--idle-after", type=float, default=float(env("BENCH_IDLE_AFTER", "30")))
    p.add_argument("--idle-window", type=float, default=float(env("BENCH_IDLE_WINDOW", "60")))
    p.add_argument("--check-timeout", type=int, default=int(env("BENCH_CHECK_TIMEOUT", "300")))
    p.add_argument("--transfer-timeout", type=int,
                   default=int(env("BENCH_TRANSFER_TIMEOUT", "600")))
    p.add_argument("--many-seed-timeout", type=int, default=int(env("BENCH_MANY_TIMEOUT", "120")))
    p.add_argument("--cli", default=env("KAVOLIN_CLI", os.path.join(
        ROOT, "build", "bench", "src", "app", "kavolin-cli")))
    p.add_argument("--results", default=env("BENCH_RESULTS", os.path.join(HERE, "results")))
    p.add_argument("--tmp", default=env("BENCH_TMP", None), help="where the data goes")
    p.add_argument("--keep", action="store_true", help="keep the data and logs")
    args = p.parse_args(argv)
    args.clients = [c for c in args.clients.split(",") if c]
    unknown = set(args.clients) - set(CLIENTS)
    if unknown:
        p.error("unknown clients: " + ", ".join(sorted(unknown)))
    return args


def check_tools(args):
    missing = []
    if not os.access(args.cli, os.X_OK):
        missing.append(args.cli + " (build: cmake --preset bench && cmake --build --preset "
                       "bench)")
    for tool, client in (("transmission-cli", "transmission"),
                         ("transmission-daemon", "transmission"), ("aria2c", "aria2"),
                         ("mktorrent", None), ("transmission-create", None)):
        if (client is None or client in args.clients) and not shutil.which(tool):
            missing.append(tool + " (scripts/deps.sh --bench)")
    if ("c" in args.only or "f" in args.only) and os.geteuid() != 0:
        missing.append("root, for the network namespaces of c and f")
    if "f" in args.only and not shutil.which("iptables-legacy"):
        missing.append("iptables, for the emulated internet of f (scripts/deps.sh --bench)")
    return missing


class Interrupted(BaseException):
    """Ctrl-C or SIGTERM: not an Exception, so that no row swallows it."""


SIGNALLED = []


def on_signal(signum, _frame):
    if not SIGNALLED:  # a second signal must not break the cleanup of the first
        SIGNALLED.append(signum)
        raise Interrupted("signal %d" % signum)


def main(argv):
    args = parse(argv)
    missing = check_tools(args)
    if missing:
        print("compare: missing:\n  " + "\n  ".join(missing), file=sys.stderr)
        return 2
    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGTERM, on_signal)
    os.makedirs(args.results, exist_ok=True)
    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    results = os.path.join(args.results, "compare-%s.txt" % stamp)
    head = describe(args)
    print("\n".join(head) + "\n\n" + HEADER, flush=True)
    bench = Bench(args)
    interrupted = False
    try:
        for key, step in (("a", bench.recheck), ("b", bench.transfer), ("c", bench.swarm),
                          ("d", bench.many), ("e", bench.create), ("f", bench.wan)):
            if key in args.only:
                step()
    except Interrupted as e:
        interrupted = True
        print("compare: interrupted (%s); ending what was started" % e, file=sys.stderr)
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        benchlib.stop_all()
        if args.keep:
            print("compare: data and logs kept in " + bench.root)
        else:
            shutil.rmtree(bench.root, ignore_errors=True)
    table = [HEADER] + [format_row(r) for r in bench.rows]
    lines = head + [""] + table + ["", "ours / best other client (below 1: we do better)"] + \
        ratio_lines(bench.rows) + [""] + goal_lines(bench.rows, args)
    if interrupted:
        lines.append("(interrupted: rows missing)")
    with open(results, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n" + "\n".join(lines[len(head) + 1 + len(table):]))
    print("\nresults: " + results)
    return 130 if interrupted else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
