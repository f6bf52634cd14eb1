"""Torrents with hostile or colliding file names, downloaded by kavolin-cli from libtorrent.

    python3 test_file_names.py CASE     (KAVOLIN_CLI names the kavolin-cli executable)

Cases:
  hostile_names    names and paths that try to leave the download folder: every file must
                   arrive, byte for byte, below the download folder, and nothing may appear
                   beside it.
  duplicate_names  paths that are the same, or become the same once cleaned: every file must
                   arrive with its own bytes, and a second start must find them all again.

The torrents are written here byte by byte, since no tool makes such names. libtorrent, the
seeder, maps the names its own way; its data is laid out where it looks for it.
"""

import hashlib
import os

import kvtest
from kvtest import Cli, LtPeer, wait_for

PIECE = 32768

# Paths that try to climb out, name absolute places, hide separators, or are too long.
HOSTILE_PATHS = [
    [b".bashrc"],
    [b"..", b"..", b"escape"],
    [b"/abs"],
    [b"/", b"etc", b"passwd"],
    [b" .. ", b"z"],
    [b"a\\..\\..\\b"],
    [b"n\0ul"],
    [b".", b"dot"],
    [b"", b"empty"],
    [b"y" * 300 + b".bin"],
    [b"d" * 200 + b"%d" % i for i in range(10)] + [b"deep"],
]

# Torrent names, multi-file (a folder) and single-file.
HOSTILE_FOLDERS = [b" .. ", b" . ", b"   ", b"..", b"", b"/abs", b"a/../../b", b"..\\..", b"a\0b",
                   b"x" * 300]
# (libtorrent refuses a single file named "", "." or "..", so it cannot seed those here.)
HOSTILE_SINGLE = [b" .. ", b" . ", b"   ", b"/etc/passwd", b"a/../../b", b"..\\.."]

DUPLICATE_PATHS = [
    [b"dup.bin"], [b"dup.bin"], [b"dup.bin"],
    [b"a:b"], [b"a_b"],
    [b"f"], [b"f", b"g"],
    [b"h", b"i"], [b"h"],
    [b"sub", b"..", b"dup.bin"],
    [b"Case"], [b"case"],
]


def content(tag, size):
    """Distinct bytes for every file, so a file on disk tells which entry it holds."""
    out = bytearray()
    seed = hashlib.sha1(tag).digest()
    while len(out) < size:
        seed = hashlib.sha1(seed).digest()
        out += seed
    return bytes(out[:size])


def write_torrent(path, name, files):
    """files: [(components or None for a single file, bytes)]."""
    data = b"".join(c for _, c in files)
    pieces = b"".join(hashlib.sha1(data[i:i + PIECE]).digest() for i in range(0, len(data), PIECE))
    info = {b"name": name, b"piece length": PIECE, b"pieces": pieces}
    if files[0][0] is None:
        info[b"length"] = len(data)
    else:
        info[b"files"] = [{b"length": len(c), b"path": p} for p, c in files]
    with open(path, "wb") as f:
        f.write(kvtest.lt.bencode({b"announce": b"http://127.0.0.1:9/announce", b"info": info}))


def seed_with_libtorrent(seeder, ws, torrent, files, tag):
    """Lays the data out where libtorrent looks for it, and seeds it."""
    save = ws.path("seed", tag)
    fs = kvtest.lt.torrent_info(torrent).files()
    assert fs.num_files() == len(files)
    assert len({fs.file_path(i) for i in range(fs.num_files())}) == len(files)
    for i, (_, data) in enumerate(files):
        target = os.path.join(save, fs.file_path(i))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)
    h = seeder.add(torrent, save, seed_mode=True)
    wait_for("libtorrent to seed %s" % tag, lambda: h.status().is_seeding, 30)


def tree(root):
    """{relative path: bytes or None for a folder} below root, paths longer than PATH_MAX too."""
    found = {}
    for dirpath, dirs, names, dir_fd in os.fwalk(root, follow_symlinks=False):
        rel = os.path.relpath(dirpath, root)
        for d in dirs:
            found[os.path.normpath(os.path.join(rel, d))] = None
        for n in names:
            fd = os.open(n, os.O_RDONLY | os.O_NOFOLLOW, dir_fd=dir_fd)
            with os.fdopen(fd, "rb") as f:
                found[os.path.normpath(os.path.join(rel, n))] = f.read()
    return found


def assert_each_file_once(files, down, known):
    """Every entry's bytes lie in exactly one file below down, beside the known files."""
    on_disk = [data for path, data in tree(down).items() if data is not None and path not in known]
    expected = sorted(hashlib.sha1(c).hexdigest() for _, c in files)
    got = sorted(hashlib.sha1(c).hexdigest() for c in on_disk)
    assert got == expected, "files below %s differ from the torrent's:\n%s" % (
        down, sorted(p for p in tree(down)))


def make_case(ws, tag, name, paths):
    """A torrent file and its entries; paths None makes a single-file torrent."""
    if paths is None:
        files = [(None, content(tag.encode(), 40000))]
    else:
        # Sizes that make pieces straddle files.
        files = [(p, content(b"%s/%d" % (tag.encode(), i), 3000 + (i * 7919) % 40000))
                 for i, p in enumerate(paths)]
    torrent = ws.path("%s.torrent" % tag)
    write_torrent(torrent, name, files)
    return torrent, files


def download(ws, tag, torrent, seeder_port=None):
    """kavolin-cli downloads into home/Downloads of a root of its own; returns (root, down)."""
    root = ws.path("root-" + tag)
    down = os.path.join(root, "home", "Downloads")
    os.makedirs(down)
    with open(os.path.join(root, "home", ".bashrc"), "wb") as f:
        f.write(b"the user's own")
    with open(os.path.join(down, "mine.txt"), "wb") as f:
        f.write(b"mine")
    peers = ["127.0.0.1:%d" % seeder_port] if seeder_port else []
    cli = Cli(ws, "cli-" + tag, [torrent], down, peers=peers, extra=["--exit-when-done"])
    return root, down, cli


def assert_nothing_beside(root):
    outside = {p: d for p, d in tree(root).items()
               if not p.startswith(os.path.join("home", "Downloads") + os.sep)}
    assert outside == {"home": None, os.path.join("home", "Downloads"): None,
                       os.path.join("home", ".bashrc"): b"the user's own"}, \
        "outside the download folder: %s" % sorted(outside)
    with open(os.path.join(root, "home", "Downloads", "mine.txt"), "rb") as f:
        assert f.read() == b"mine", "the user's file in the download folder changed"


def wait_exit(cli, timeout=120):
    code = cli.proc.wait(timeout=timeout)
    assert code == 0, "%s: exit %s\n%s" % (cli.name, code, cli.stderr()[-4000:])
    cli.stop()


def case_hostile_names(ws):
    seeder = LtPeer(ws)
    runs = []
    cases = [("multi%d" % i, name, HOSTILE_PATHS) for i, name in enumerate(HOSTILE_FOLDERS)]
    cases += [("single%d" % i, name, None) for i, name in enumerate(HOSTILE_SINGLE)]
    for tag, name, paths in cases:
        torrent, files = make_case(ws, tag, name, paths)
        seed_with_libtorrent(seeder, ws, torrent, files, tag)
        runs.append((tag, name, files) + download(ws, tag, torrent, seeder.port))
    for tag, name, files, root, down, cli in runs:
        try:
            wait_exit(cli)
            assert_nothing_beside(root)
            assert_each_file_once(files, down, {"mine.txt"})
        except AssertionError as e:
            raise AssertionError("torrent name %r: %s" % (name, e)) from None


def case_duplicate_names(ws):
    seeder = LtPeer(ws)
    torrent, files = make_case(ws, "dups", b"dups", DUPLICATE_PATHS)
    seed_with_libtorrent(seeder, ws, torrent, files, "dups")
    root, down, cli = download(ws, "dups", torrent, seeder.port)
    wait_exit(cli)
    assert_nothing_beside(root)
    assert_each_file_once(files, down, {"mine.txt"})

    # A second start (no peers) finds every renamed file where the first one put it: its
    # check verifies every piece, so it is complete without a peer.
    again = Cli(ws, "again", [torrent], down, extra=["--exit-when-done"])
    wait_exit(again, 60)
    assert "100.0%" in again.stdout().splitlines()[-1], again.stdout()[-2000:]
    assert_each_file_once(files, down, {"mine.txt"})


if __name__ == "__main__":
    kvtest.run_case(globals())
