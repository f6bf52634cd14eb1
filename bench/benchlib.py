"""Shared pieces of the benchmarks: measured processes, network namespaces, payloads.

A measured process is started in its own session (so a Ctrl-C at the terminal reaches only
this script, which then ends what it started) and watched from here:
- CPU seconds: the rusage that os.wait4 returns when it is reaped, or utime+stime from
  /proc while it still runs (for a window of an idle process);
- peak RSS: VmHWM sampled from /proc every 50 ms. (The rusage of a forked child also counts
  the parent's pages from before the exec, so it would show this script's memory.)
"""

import os
import random
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                "tests", "e2e"))
import netns  # noqa: E402

CLK_TCK = os.sysconf("SC_CLK_TCK")
_ALIVE = []  # every Proc not yet reaped, so that cleanup can end it


class Timeout(Exception):
    """A bounded wait ran out; the row shows it instead of a figure."""


def proc_status_kib(pid, field):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except (OSError, ValueError, IndexError):
        pass
    return 0


def private_mib(pid):
    """Private_Clean + Private_Dirty of a process: the memory no other program shares."""
    total = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith(("Private_Clean:", "Private_Dirty:")):
                    total += int(line.split()[1])
    except (OSError, ValueError, IndexError):
        pass
    return total / 1024


def proc_cpu_seconds(pid):
    """utime + stime of every thread of a running process, from /proc."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLK_TCK
    except (OSError, ValueError, IndexError):
        return 0.0


class Proc:
    """One measured process. argv runs as given, or inside network namespace `netns`."""

    def __init__(self, name, argv, logdir, env=None, netns=None, stdin=subprocess.DEVNULL,
                 cwd=None):
        self.name = name
        if netns:
            # `ip netns exec` enters the namespace and execs the program: the pid is its own.
            argv = ["ip", "netns", "exec", netns] + list(argv)
        self.argv = argv
        os.makedirs(logdir, exist_ok=True)
        self.out_path = os.path.join(logdir, name + ".out")
        self.err_path = os.path.join(logdir, name + ".err")
        self._out = open(self.out_path, "wb")
        self._err = open(self.err_path, "wb")
        self.start = time.monotonic()
        self.popen = subprocess.Popen(argv, stdout=self._out, stderr=self._err, stdin=stdin,
                                      env=env, cwd=cwd, start_new_session=True)
        self.pid = self.popen.pid
        if os.environ.get("KVB_PIDFILE"):  # for compare.sh, should this script be killed
            with open(os.environ["KVB_PIDFILE"], "a") as f:
                f.write("%d\n" % self.pid)
        self.peak_kib = 0
        self.peak_anon_kib = 0  # RSS less file pages (a client that maps its files shows them)
        self.cpu = None  # CPU seconds from rusage, once reaped
        self.end = None  # monotonic time of the exit, once reaped
        self.status = None
        self._lock = threading.Lock()
        _ALIVE.append(self)
        self._sampler = threading.Thread(target=self._sample_loop, daemon=True)
        self._sampler.start()

    # --- watching ---------------------------------------------------------------------------
    def _sample_loop(self):
        while True:
            with self._lock:
                if self.end is not None:
                    return
                self._sample()
            time.sleep(0.05)

    def _sample(self):
        self.peak_kib = max(self.peak_kib, proc_status_kib(self.pid, "VmHWM"))
        self.peak_anon_kib = max(self.peak_anon_kib, proc_status_kib(self.pid, "RssAnon"))

    def alive(self):
        return self.end is None and not self.reap(0)

    def cpu_now(self):
        return self.cpu if self.end is not None else proc_cpu_seconds(self.pid)

    def rss_mib_now(self):
        return proc_status_kib(self.pid, "VmRSS") / 1024

    @property
    def peak_mib(self):
        return self.peak_kib / 1024

    @property
    def peak_anon_mib(self):
        return self.peak_anon_kib / 1024

    def output(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode(errors="replace")

    def errors(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode(errors="replace")

    def wall(self):
        return (self.end if self.end is not None else time.monotonic()) - self.start

    # --- ending -----------------------------------------------------------------------------
    def reap(self, timeout):
        """Waits up to `timeout` s for the exit; True once the process has ended."""
        deadline = time.monotonic() + timeout
        while True:
            with self._lock:
                if self.end is not None:
                    return True
                self._sample()
                pid, status, ru = os.wait4(self.pid, os.WNOHANG)
                if pid:
                    self.end = time.monotonic()
                    self.cpu = ru.ru_utime + ru.ru_stime
                    self.status = os.waitstatus_to_exitcode(status)
                    self.popen.returncode = self.status
                    self._out.close()
                    self._err.close()
                    if self in _ALIVE:
                        _ALIVE.remove(self)
                    return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.02)

    def signal_group(self, sig):
        if self.end is None:
            try:
                os.killpg(self.pid, sig)  # its own session: only what it started itself
            except ProcessLookupError:
                pass

    def stop(self, sig=signal.SIGTERM, timeout=30):
        """Asks for an orderly exit, ends it hard after `timeout` s; True when orderly."""
        if self.end is not None:
            return True
        self.signal_group(sig)
        if self.reap(timeout):
            return True
        self.signal_group(signal.SIGKILL)
        self.reap(10)
        return False


def stop_all():
    for p in list(_ALIVE):
        p.stop(signal.SIGTERM, timeout=10)


def wait_until(what, predicate, timeout, interval=0.02):
    deadline = time.monotonic() + timeout
    while True:
        if predicate():
            return time.monotonic()
        if time.monotonic() >= deadline:
            raise Timeout("%s: not within %.0f s" % (what, timeout))
        time.sleep(interval)


class OutputWatch:
    """Looks for a text in the newest output of a file without rereading all of it."""

    def __init__(self, path, text, keep=4096):
        self.path, self.text, self.keep = path, text, keep
        self.offset = 0
        self.tail = b""

    def seen(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                chunk = f.read()
        except OSError:
            return False
        self.offset += len(chunk)
        self.tail = (self.tail + chunk)[-self.keep:]
        return self.text.encode() in self.tail


# --- payloads ---------------------------------------------------------------------------------
def write_random_file(path, size, seed):
    """Deterministic, incompressible content with no two pieces alike."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    rng = random.Random(seed)
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 4 << 20)
            f.write(rng.randbytes(n))
            left -= n


def warm_cache(path):
    """Reads a file once so that every client starts from the same page cache."""
    with open(path, "rb") as f:
        while f.read(8 << 20):
            pass


def same_file(a, b):
    try:
        with open(a, "rb") as fa, open(b, "rb") as fb:
            while True:
                ca, cb = fa.read(1 << 20), fb.read(1 << 20)
                if ca != cb:
                    return False
                if not ca:
                    return True
    except OSError:
        return False


def tx_bytes(netns, dev="eth0"):
    """Bytes sent through `dev` inside a namespace."""
    out = subprocess.run(["ip", "-n", netns, "-s", "-j", "link", "show", dev],
                         capture_output=True, text=True, timeout=10).stdout
    import json
    try:
        return json.loads(out)[0]["stats64"]["tx"]["bytes"]
    except (ValueError, KeyError, IndexError):
        return 0


# --- network namespaces -----------------------------------------------------------------------
class Lab(netns.Lab):
    """The tests' namespace lab (tests/e2e/netns.py) on 198.18.0.0/24, the range set aside
    for benchmarks; `peers` are its host namespaces."""

    def __init__(self, count):
        super().__init__(count, net="198.18.0", tag=os.environ.get("KVB_TAG") or
                         "kvb%d" % os.getpid())
        self.peers = self.hosts


# --- the table --------------------------------------------------------------------------------
def fmt(value, digits=2):
    if value is None:
        return "-"
    if isinstance(value, str):
        return value
    return "%.*f" % (digits, value)
