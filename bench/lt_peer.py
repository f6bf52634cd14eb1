#!/usr/bin/env python3
"""python3-libtorrent in the roles the benchmarks need, one process per peer, so that its CPU
time and memory can be measured on their own. Default settings, except that everything that
would leave the test hosts (DHT, local discovery, UPnP, NAT-PMP) is off, as is uTP.

    lt_peer.py check  TORRENT SAVE                 recheck the data, print "done", exit
    lt_peer.py seed   TORRENT SAVE ADDR:PORT       serve (trusting the data), print "ready"
    lt_peer.py leech  TORRENT SAVE ADDR:PORT [PEER...]  download, print "done", exit
    lt_peer.py many   SAVE ADDR:PORT TORRENT...    check all, print "seeding" once all seed
    lt_peer.py create FILE OUT PIECE_KIB           make a v1 torrent

Every role but check/create finds peers through the torrent's tracker (and PEER...); seed and
many run until SIGTERM or SIGINT.
"""

import signal
import sys
import time

import libtorrent as lt

STOP = []


def on_signal(*_):
    STOP.append(1)


def session(listen):
    return lt.session({
        "listen_interfaces": listen,
        "enable_dht": False, "enable_lsd": False, "enable_upnp": False,
        "enable_natpmp": False, "enable_outgoing_utp": False, "enable_incoming_utp": False,
        "alert_mask": 0,
    })


def add(ses, torrent, save, seed_mode=False):
    params = lt.add_torrent_params()
    params.ti = lt.torrent_info(torrent)
    params.save_path = save
    if seed_mode:
        params.flags |= lt.torrent_flags.seed_mode
    params.flags &= ~lt.torrent_flags.auto_managed
    params.flags &= ~lt.torrent_flags.paused
    return ses.add_torrent(params)


def seeding(handle):
    st = handle.status()
    return st.is_seeding and st.state == lt.torrent_status.seeding


def wait(predicate):
    while not STOP and not predicate():
        time.sleep(0.02)
    return not STOP


def idle():
    while not STOP:
        time.sleep(0.2)


def main():
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    role, args = sys.argv[1], sys.argv[2:]
    if role == "create":
        src, out, piece_kib = args[0], args[1], int(args[2])
        fs = lt.file_storage()
        lt.add_files(fs, src)
        t = lt.create_torrent(fs, piece_kib * 1024, flags=lt.create_torrent.v1_only)
        t.add_tracker("http://127.0.0.1:9/announce")
        lt.set_piece_hashes(t, src.rsplit("/", 1)[0] or "/")
        with open(out, "wb") as f:
            f.write(lt.bencode(t.generate()))
        return 0
    if role == "check":
        ses = session("127.0.0.1:0")
        h = add(ses, args[0], args[1])
        ok = wait(lambda: seeding(h))
        print("done" if ok else "stopped", flush=True)
        return 0 if ok else 1
    if role == "seed":
        ses = session(args[2])
        h = add(ses, args[0], args[1], seed_mode=True)
        if wait(lambda: seeding(h)):
            h.force_reannounce()
            print("ready", flush=True)
        idle()
        return 0
    if role == "leech":
        ses = session(args[2])
        h = add(ses, args[0], args[1])
        for peer in args[3:]:
            host, port = peer.rsplit(":", 1)
            h.connect_peer((host, int(port)))
        ok = wait(lambda: h.status().is_finished)
        print("done" if ok else "stopped", flush=True)
        return 0 if ok else 1
    if role == "many":
        ses = session(args[1])
        handles = [add(ses, t, args[0]) for t in args[2:]]
        if wait(lambda: all(seeding(h) for h in handles)):
            print("seeding", flush=True)
        idle()
        return 0
    print("unknown role " + role, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
