"""Test hosts in network namespaces: a hub namespace holding a bridge, and one namespace per
host with a veth on that bridge and an address of the test's own choosing.

The addresses (198.18.77.0/24, a range set aside for tests) exist only inside these
namespaces: the root namespace has no route to them and they have none out, so nothing
reaches outside the machine. Everything is removed on close, also when the test fails, and
namespaces left behind by a test that was killed are removed when the next one starts.
"""

import os
import re
import subprocess

PREFIX = "kve"
NET = "198.18.77"


def _ip(*args):
    subprocess.run(["ip"] + list(args), check=True, timeout=20, capture_output=True)


def _pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def remove_leftovers():
    """Deletes namespaces of earlier test runs whose process is gone."""
    out = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True, timeout=20)
    for line in out.stdout.splitlines():
        name = line.split()[0] if line.split() else ""
        m = re.match(r"^%s(\d+)[hn]" % PREFIX, name)
        if m and not _pid_alive(int(m.group(1))):
            subprocess.run(["ip", "netns", "del", name], capture_output=True, timeout=20)


def available():
    """True when this process may make namespaces (root with iproute2)."""
    try:
        out = subprocess.run(["ip", "netns", "list"], capture_output=True, timeout=20)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return out.returncode == 0 and os.geteuid() == 0


class Lab:
    """`count` hosts on one bridge. hosts[i] is the namespace name, ips[i] its address; the
    hub itself has hub_ip and can run a service too (run it with `exec_args(lab.hub, ...)`)."""

    def __init__(self, count, net=NET, tag=None):
        """net: the first three parts of the addresses; tag: what the namespace names start
        with (default: this file's prefix and the pid, which leftovers are found by)."""
        remove_leftovers()
        tag = tag or "%s%d" % (PREFIX, os.getpid())
        self.hub = tag + "h"
        self.hub_ip = net + ".1"
        self.hosts = ["%sn%d" % (tag, i) for i in range(count)]
        self.ips = ["%s.%d" % (net, 10 + i) for i in range(count)]
        self.made = []
        try:
            self._make()
        except BaseException:
            self.close()
            raise

    def _make(self):
        _ip("netns", "add", self.hub)
        self.made.append(self.hub)
        _ip("-n", self.hub, "link", "set", "lo", "up")
        _ip("-n", self.hub, "link", "add", "br0", "type", "bridge")
        _ip("-n", self.hub, "addr", "add", self.hub_ip + "/24", "dev", "br0")
        _ip("-n", self.hub, "link", "set", "br0", "up")
        for i, (ns, ip) in enumerate(zip(self.hosts, self.ips)):
            _ip("netns", "add", ns)
            self.made.append(ns)
            _ip("-n", ns, "link", "set", "lo", "up")
            veth = "v%d" % i
            _ip("-n", self.hub, "link", "add", veth, "type", "veth", "peer", "name", "eth0",
                "netns", ns)
            _ip("-n", self.hub, "link", "set", veth, "master", "br0")
            _ip("-n", self.hub, "link", "set", veth, "up")
            _ip("-n", ns, "addr", "add", ip + "/24", "dev", "eth0")
            _ip("-n", ns, "link", "set", "eth0", "up")

    @staticmethod
    def exec_args(ns, argv):
        """argv run inside namespace ns (`ip netns exec` execs it: the pid is its own)."""
        return ["ip", "netns", "exec", ns] + list(argv)

    @staticmethod
    def tx_bytes(ns, dev="eth0"):
        """Bytes the namespace's interface has sent."""
        out = subprocess.run(["ip", "-n", ns, "-s", "link", "show", dev], capture_output=True,
                             text=True, timeout=20, check=True).stdout.splitlines()
        for i, line in enumerate(out):
            if line.strip().startswith("TX:"):
                return int(out[i + 1].split()[0])
        raise AssertionError("no TX counters for %s in %s" % (dev, ns))

    def close(self):
        # Deleting a namespace deletes its interfaces; a veth goes with either end.
        for ns in reversed(self.made):
            subprocess.run(["ip", "netns", "del", ns], timeout=20, capture_output=True)
        self.made = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
