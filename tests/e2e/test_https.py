"""kavolin-cli and an HTTPS tracker and torrent URL, served on 127.0.0.1 by a TLS server of the
test's own whose certificate comes from a test CA made here.

    python3 test_https.py CASE     (KAVOLIN_CLI names the kavolin-cli executable)

https_tracker  without the CA in the store the tracker is refused ("certificate verify
               failed ...") and no request reaches it; with the CA (SSL_CERT_FILE) a redirect
               to http:// is refused, the .torrent is fetched from an https:// URL, the
               tracker answers with a libtorrent seed and the download completes, identical
https_proxy    with an HTTP proxy set, https:// requests go through a CONNECT tunnel (the proxy
               never sees a request in clear) and the download completes the same way
"""

import http.server
import os
import select
import shutil
import socket
import ssl
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import kvtest  # noqa: E402
from kvtest import Cli, LtPeer, make_payload, make_torrent, same_tree, wait_for  # noqa: E402
from test_trackers import bencode  # noqa: E402

FILES = {"tls/a.bin": 700_000, "tls/b.txt": 4_321}


def make_ca(ws):
    """A CA and a server certificate for localhost and 127.0.0.1 signed by it; returns the
    paths of the CA certificate, the server certificate and its key."""
    d = ws.path("pki")
    os.makedirs(d)

    def openssl(*args):
        subprocess.run(["openssl"] + list(args), cwd=d, check=True, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
            "/CN=Kavolin test CA", "-keyout", "ca.key", "-out", "ca.pem")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
            "-keyout", "server.key", "-out", "server.csr")
    with open(os.path.join(d, "ext.cnf"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "ext.cnf", "-out", "server.pem")
    return [os.path.join(d, n) for n in ("ca.pem", "server.pem", "server.key")]


class TlsTracker:
    """Serves /t.torrent and answers announces with `peers` (compact), over TLS only; keeps
    every request line that came through a finished handshake."""

    def __init__(self, cert, key):
        self.torrent = b""
        self.peers = b""
        self.lines = []
        self.lock = threading.Lock()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                with owner.lock:
                    owner.lines.append(self.requestline)
                if self.path == "/downgrade":
                    self.send_response(302)
                    self.send_header("Location", "http://127.0.0.1:9/t.torrent")
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                if self.path == "/t.torrent":
                    body = owner.torrent
                elif "event=stopped" in self.path:
                    body = b""
                else:
                    body = bencode({"interval": 1800, "peers": owner.peers})
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def seen(self):
        with self.lock:
            return list(self.lines)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class ConnectProxy:
    """An HTTP proxy that only tunnels: CONNECT host:port opens the tunnel, anything else is
    answered 405. Keeps the first line of every request."""

    def __init__(self):
        self.lines = []
        self.lock = threading.Lock()
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.tunnel, args=(client,), daemon=True).start()

    def tunnel(self, client):
        with client:
            client.settimeout(10)
            head = b""
            while b"\r\n\r\n" not in head and len(head) < 8192:
                chunk = client.recv(4096)
                if not chunk:
                    return
                head += chunk
            line = head.split(b"\r\n", 1)[0].decode(errors="replace")
            with self.lock:
                self.lines.append(line)
            parts = line.split()
            if len(parts) < 2 or parts[0] != "CONNECT":
                client.sendall(b"HTTP/1.0 405 Method Not Allowed\r\n\r\n")
                return
            host, port = parts[1].rsplit(":", 1)
            with socket.create_connection((host, int(port)), timeout=10) as target:
                client.sendall(b"HTTP/1.0 200 Connection established\r\n\r\n")
                ends = [client, target]
                while True:
                    ready, _, _ = select.select(ends, [], [], 30)
                    if not ready:
                        return
                    for end in ready:
                        data = end.recv(65536)
                        if not data:
                            return
                        (target if end is client else client).sendall(data)

    def seen(self):
        with self.lock:
            return list(self.lines)

    def close(self):
        self.listener.close()


def require_openssl():
    if shutil.which("openssl") is None:
        print("openssl is missing: skipped")
        sys.exit(kvtest.SKIP)


def serve_download(ws, cert, key):
    """A TLS tracker serving a torrent whose tracker is itself, and a libtorrent seed of it;
    returns the tracker, the payload's folder and the .torrent's https:// URL."""
    tracker = TlsTracker(cert, key)
    src = ws.path("seed")
    make_payload(src, FILES)
    torrent = ws.path("tls.torrent")
    make_torrent(os.path.join(src, "tls"), torrent,
                 tracker="https://localhost:%d/announce" % tracker.port)
    with open(torrent, "rb") as f:
        tracker.torrent = f.read()
    seed = LtPeer(ws)
    seed.add(torrent, src, seed_mode=True)
    tracker.peers = bytes([127, 0, 0, 1]) + seed.port.to_bytes(2, "big")
    return tracker, src, torrent


def case_https_proxy(ws):
    require_openssl()
    ca, cert, key = make_ca(ws)
    tracker, src, _ = serve_download(ws, cert, key)
    proxy = ConnectProxy()
    try:
        os.environ["SSL_CERT_FILE"] = ca
        url = "https://127.0.0.1:%d/t.torrent" % tracker.port
        down = ws.path("down")
        # proxy_type 3 is a plain HTTP proxy, which would be sent http:// requests whole.
        cli = Cli(ws, "leech", [url], down, extra=[
            "--exit-when-done", "--set", "proxy=127.0.0.1:%d" % proxy.port,
            "--set", "proxy_type=3"])
        code = cli.proc.wait(timeout=120)
        assert code == 0, "exit %s:\n%s\n%s" % (code, cli.stdout()[-2000:], cli.stderr()[-2000:])
        cli.stop()
        assert same_tree(os.path.join(src, "tls"), os.path.join(down, "tls"))
        # The .torrent and the announces each came through a tunnel to the tracker's address.
        tunnel = "CONNECT 127.0.0.1:%d HTTP/1.0" % tracker.port
        assert proxy.seen() and all(line == tunnel for line in proxy.seen()), proxy.seen()
        assert len(proxy.seen()) >= 2, proxy.seen()
        assert any("/announce?" in l for l in tracker.seen()), tracker.seen()
    finally:
        proxy.close()
        tracker.close()


def case_https_tracker(ws):
    require_openssl()
    ca, cert, key = make_ca(ws)
    # The tracker goes by name (the certificate's DNS name, and SNI); the .torrent's URL below
    # by address.
    tracker, src, torrent = serve_download(ws, cert, key)
    try:
        # Only the system's CAs: the test CA is not among them.
        for name in ("SSL_CERT_FILE", "SSL_CERT_DIR"):
            os.environ.pop(name, None)
        refused = Cli(ws, "refused", [torrent], ws.path("refused-down"))
        wait_for("the tracker to be refused", lambda: "tracker certificate verify failed"
                 in refused.stdout(), 60)
        assert refused.stop() == 0
        assert tracker.seen() == [], tracker.seen()

        # With the CA the server is trusted, but not a redirect that would leave TLS.
        os.environ["SSL_CERT_FILE"] = ca
        url = "https://127.0.0.1:%d/downgrade" % tracker.port
        down_graded = Cli(ws, "downgrade", [url], ws.path("downgrade-down"),
                          extra=["--exit-when-done"])
        assert down_graded.proc.wait(timeout=60) != 0
        assert "%s: Error 'redirect from https to http refused'" % url in down_graded.stderr(), \
            down_graded.stderr()[-2000:]
        down_graded.stop()

        # The .torrent comes over https too, and the tracker names the seed.
        url = "https://127.0.0.1:%d/t.torrent" % tracker.port
        down = ws.path("down")
        cli = Cli(ws, "leech", [url], down, extra=["--exit-when-done"])
        code = cli.proc.wait(timeout=120)
        assert code == 0, "exit %s:\n%s\n%s" % (code, cli.stdout()[-2000:], cli.stderr()[-2000:])
        cli.stop()
        assert same_tree(os.path.join(src, "tls"), os.path.join(down, "tls"))
        lines = tracker.seen()
        assert lines[:2] == ["GET /downgrade HTTP/1.1", "GET /t.torrent HTTP/1.1"], lines
        assert any("/announce?" in l and "event=started" in l for l in lines), lines
    finally:
        tracker.close()


if __name__ == "__main__":
    kvtest.run_case(globals())
