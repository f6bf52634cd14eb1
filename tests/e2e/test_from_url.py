"""kavolin-cli given an http:// URL as TORRENT, with the .torrent served on 127.0.0.1.

    python3 test_from_url.py CASE     (KAVOLIN_CLI names the kavolin-cli executable)

Cases: from_url (downloaded through a redirect, then the data from a libtorrent seeder),
from_url_fails (a 404 ends the program with the URL and the error).
"""

import http.server
import os
import threading

import kvtest
from kvtest import Cli, LtPeer, make_payload, make_torrent, same_tree

FILES = {"from-url/a.bin": 300_000, "from-url/b.txt": 1_234}


class TorrentServer:
    """Serves one .torrent at /files/t.torrent, a redirect to it at /moved, 404 otherwise."""

    def __init__(self, torrent_bytes):
        body = torrent_bytes
        requests = self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                if self.path == "/moved":
                    self.send_response(302)
                    self.send_header("Location", "http://127.0.0.1:%d/files/t.torrent"
                                     % self.server.server_port)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                elif self.path == "/files/t.torrent":
                    self.send_response(200)
                    self.send_header("Content-Type", "application/x-bittorrent")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                else:
                    self.send_error(404)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_port
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def case_from_url(ws):
    seed_dir = ws.path("seed")
    make_payload(seed_dir, FILES)
    torrent = ws.path("t.torrent")
    make_torrent(os.path.join(seed_dir, "from-url"), torrent, 65536, FILES)
    with open(torrent, "rb") as f:
        server = TorrentServer(f.read())
    try:
        seeder = LtPeer(ws)
        seeder.add(torrent, seed_dir, seed_mode=True)
        down = ws.path("down")
        cli = Cli(ws, "leech", [server.url("/moved")], down,
                  peers=["127.0.0.1:%d" % seeder.port], extra=["--exit-when-done"])
        code = cli.proc.wait(timeout=120)
        assert code == 0, "exit %s\n%s" % (code, cli.stderr()[-4000:])
        assert server.requests == ["/moved", "/files/t.torrent"], server.requests
        assert same_tree(os.path.join(seed_dir, "from-url"), os.path.join(down, "from-url")), \
            "data differs"
        # The program's copy of the .torrent is named after the URL given and holds the bytes
        # served; the download itself is gone.
        names = sorted(os.listdir(cli.config_dir))
        assert "moved.torrent" in names, names
        assert not [n for n in names if n.startswith("url-download-")], names
        with open(os.path.join(cli.config_dir, "moved.torrent"), "rb") as a, open(torrent, "rb") as b:
            assert a.read() == b.read(), "the stored copy differs"
        cli.stop()
    finally:
        server.close()


def case_from_url_fails(ws):
    server = TorrentServer(b"")
    try:
        url = server.url("/missing.torrent")
        cli = Cli(ws, "leech", [url], ws.path("down"), extra=["--exit-when-done"])
        code = cli.proc.wait(timeout=60)
        err = cli.stderr()
        assert code != 0, "exit 0 for a missing .torrent:\n%s" % err[-2000:]
        assert "%s: Error 'HTTP Error 404' while downloading URL." % url in err, err[-2000:]
        assert not [n for n in os.listdir(cli.config_dir) if n.startswith("url-download-")]
        cli.stop()
    finally:
        server.close()


if __name__ == "__main__":
    kvtest.run_case(globals())
