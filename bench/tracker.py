#!/usr/bin/env python3
"""A tiny HTTP tracker for the benchmarks: every announce gets the compact list of every other
peer seen for that info hash (a stopped peer is dropped). One line per announce goes to the
log file, so the bench can tell who announced and who is a seed.

    tracker.py ADDRESS PORT LOGFILE      (prints "ready" once it listens)

It answers only what a client sends it and ends on SIGTERM or SIGINT.
"""

import http.server
import signal
import socket
import struct
import sys
import threading
import time
import urllib.parse

PEERS = {}  # info hash -> {(ip, port): bytes left}
LOCK = threading.Lock()


def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, bytes):
        return b"%d:%s" % (len(value), value)
    if isinstance(value, str):
        return bencode(value.encode())
    if isinstance(value, dict):
        out = b"d"
        for key in sorted(value):
            out += bencode(key) + bencode(value[key])
        return out + b"e"
    raise TypeError(type(value))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    log_file = None

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        # The info hash is 20 raw bytes, percent-encoded: latin-1 keeps every byte.
        query = urllib.parse.parse_qs(url.query, encoding="latin-1")
        try:
            info_hash = query["info_hash"][0].encode("latin-1")
            port = int(query["port"][0])
            left = int(query.get("left", ["0"])[0])
            event = query.get("event", [""])[0]
            if len(info_hash) != 20 or not 0 < port < 65536:
                raise ValueError
        except (KeyError, ValueError, IndexError):
            self.reply(bencode({"failure reason": "bad announce"}))
            return
        ip = self.client_address[0]
        me = (ip, port)
        with LOCK:
            swarm = PEERS.setdefault(info_hash, {})
            if event == "stopped":
                swarm.pop(me, None)
            else:
                swarm[me] = left
            others = [(a, p, l) for (a, p), l in swarm.items() if (a, p) != me]
            line = "%.3f %s %s %d %d %s\n" % (time.time(), info_hash.hex(), ip, port, left,
                                              event or "-")
            self.log_file.write(line)
            self.log_file.flush()
        peers = b"".join(socket.inet_aton(a) + struct.pack(">H", p) for a, p, _ in others
                         if ":" not in a)
        seeds = sum(1 for _, _, l in others if l == 0)
        self.reply(bencode({"interval": 30, "min interval": 5, "complete": seeds,
                            "incomplete": len(others) - seeds, "peers": peers}))

    def reply(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    address, port, log_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    Handler.log_file = open(log_path, "a")
    server = http.server.ThreadingHTTPServer((address, port), Handler)
    server.daemon_threads = True

    def end(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)
    print("ready", flush=True)
    server.serve_forever(poll_interval=0.2)


if __name__ == "__main__":
    main()
