"""kavolin-cli create: the .torrent it makes loads in python3-libtorrent and Transmission, and
its --seed run serves libtorrent. All on 127.0.0.1.

    python3 test_create.py CASE     (KAVOLIN_CLI names the kavolin-cli executable)

Cases: create_single_file, create_folder, create_seed, create_refused, create_symlink_loop,
create_interrupted, create_planted_links, create_unreadable.
"""

import os
import re
import shutil
import signal
import subprocess

import kvtest
from kvtest import CLI, LOCAL_SETTINGS, LtPeer, Program, free_port, lt, make_payload, \
    same_tree, wait_for

TRACKER = "http://127.0.0.1:9/announce"  # nothing listens there; nothing is sent


def create(ws, source, out, *options, timeout=120):
    """Runs kavolin-cli create to its end; returns (exit code, stdout, stderr)."""
    done = subprocess.run([CLI, "create", *options, "-o", out, source], capture_output=True,
                          timeout=timeout, stdin=subprocess.DEVNULL,
                          env=dict(os.environ, HOME=ws.path("home")))
    return done.returncode, done.stdout.decode(errors="replace"), \
        done.stderr.decode(errors="replace")


def created(ws, source, out, *options):
    code, out_text, err_text = create(ws, source, out, *options)
    assert code == 0, "exit %s\n%s\n%s" % (code, out_text, err_text)
    match = re.search(r"info hash ([0-9a-f]{40})", out_text)
    assert match, out_text
    return match.group(1)


def transmission_hash(torrent):
    if shutil.which("transmission-show") is None:
        return None
    shown = subprocess.run(["transmission-show", torrent], capture_output=True, timeout=30,
                           check=True).stdout.decode(errors="replace")
    match = re.search(r"Hash: ([0-9a-f]{40})", shown)
    assert match, shown
    return match.group(1)


def libtorrent_hash(content_path, files, piece_size):
    """The info hash libtorrent gives the same content with the same piece size and tracker."""
    fs = lt.file_storage()
    for rel, size in files:
        fs.add_file(rel, size)
    t = lt.create_torrent(fs, piece_size, flags=lt.create_torrent.v1_only)
    t.add_tracker(TRACKER)
    lt.set_piece_hashes(t, os.path.dirname(content_path))
    return str(lt.torrent_info(t.generate()).info_hash())


def check_everywhere(ws, torrent, expected_hash, data_parent):
    """The .torrent loads in libtorrent and Transmission with the info hash kavolin-cli printed,
    and libtorrent's own check of the data finds every piece."""
    info = lt.torrent_info(torrent)
    assert str(info.info_hash()) == expected_hash, (str(info.info_hash()), expected_hash)
    shown = transmission_hash(torrent)
    assert shown in (None, expected_hash), (shown, expected_hash)
    peer = LtPeer(ws)
    handle = peer.add(torrent, data_parent)
    wait_for("libtorrent to check the data",
             lambda: handle.status().state in (lt.torrent_status.seeding,
                                               lt.torrent_status.finished), 60)
    return info


def case_create_single_file(ws):
    data = ws.path("data")
    make_payload(data, {"movie.bin": 300_001})  # a last piece shorter than the others
    torrent = ws.path("movie.torrent")
    info_hash = created(ws, os.path.join(data, "movie.bin"), torrent, "--tracker", TRACKER)
    info = check_everywhere(ws, torrent, info_hash, data)
    assert info.piece_length() == 32768 and info.num_pieces() == 10, info.piece_length()
    assert info_hash == libtorrent_hash(os.path.join(data, "movie.bin"),
                                        [("movie.bin", 300_001)], 32768)
    assert not info.priv()

    # Private, with a comment, a chosen piece size and more than one tracker.
    second = "http://127.0.0.1:10/announce"
    info_hash = created(ws, os.path.join(data, "movie.bin"), ws.path("p.torrent"), "--private",
                        "--comment", "made here", "--piece-size", "64", "--tracker", TRACKER,
                        "--tracker", second)
    info = lt.torrent_info(ws.path("p.torrent"))
    assert str(info.info_hash()) == info_hash
    assert info.priv() and info.comment() == "made here" and info.piece_length() == 65536
    assert [t.url for t in info.trackers()] == [TRACKER, second]
    assert transmission_hash(ws.path("p.torrent")) in (None, info_hash)


FOLDER = {"album/b.bin": 70_000, "album/A.bin": 1_000, "album/sub/deep/c.bin": 200_000,
          "album/.hidden": 17, "album/sub/a.bin": 65_536}


def case_create_folder(ws):
    data = ws.path("data")
    make_payload(data, FOLDER)
    os.makedirs(os.path.join(data, "album", "empty-folder"))
    torrent = ws.path("album.torrent")
    # A trailing slash names the same folder.
    info_hash = created(ws, os.path.join(data, "album") + "/", torrent, "--tracker", TRACKER)
    info = check_everywhere(ws, torrent, info_hash, data)
    order = [".hidden", "A.bin", "b.bin", "sub/a.bin", "sub/deep/c.bin"]
    files = info.files()
    assert [files.file_path(i) for i in range(files.num_files())] == \
        [os.path.join("album", p) for p in order]
    assert info_hash == libtorrent_hash(
        os.path.join(data, "album"), [("album/" + p, FOLDER["album/" + p]) for p in order], 32768)


def case_create_seed(ws):
    data = ws.path("data")
    make_payload(data, {"share/one.bin": 3_000_000, "share/two/two.bin": 1_500_000})
    torrent = ws.path("share.torrent")
    seeder = CreateSeeder(ws, os.path.join(data, "share"), torrent)
    seeder.wait_listening(120)
    wait_for("the seeder to seed", lambda: "Seeding" in seeder.stdout(), 60)
    # The data was hashed once, by the creation: the run does not check it again.
    assert "Checking" not in seeder.stdout(), seeder.stdout()[-2000:]

    down = ws.path("down")
    peer = LtPeer(ws)
    handle = peer.add(torrent, down)
    handle.connect_peer(("127.0.0.1", seeder.port))
    wait_for("libtorrent to download from kavolin-cli",
             lambda: handle.status().state == lt.torrent_status.seeding, 120)
    assert same_tree(os.path.join(data, "share"), os.path.join(down, "share")), "data differs"
    seeder.stop()


class CreateSeeder(Program):
    """kavolin-cli create --seed with its own settings directory, runtime directory and port."""

    def __init__(self, ws, source, torrent):
        self.name = "creator"
        self.port = free_port()
        runtime = ws.path(self.name, "run")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        args = [CLI, "create", "--seed", "--tracker", TRACKER, "-o", torrent, source,
                "--config-dir", ws.path(self.name, "config"), "--port", str(self.port)]
        for s in LOCAL_SETTINGS:
            args += ["--set", s]
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=ws.path(self.name),
                   XDG_CONFIG_HOME=ws.path(self.name, "xdg-config"))
        os.makedirs(ws.path(self.name, "config"), exist_ok=True)
        self.start(ws, args, env)


def case_create_refused(ws):
    data = ws.path("data")
    make_payload(data, {"empty.bin": 0, "zeros/a": 0, "zeros/b/c": 0, "ok.bin": 10})
    out = ws.path("out.torrent")
    cases = [
        (os.path.join(data, "empty.bin"), ["--tracker", TRACKER], 1,
         "The size of the selected data is 0 bytes. Please specify another file or directory."),
        (os.path.join(data, "zeros"), ["--tracker", TRACKER], 1,
         "The size of the selected data is 0 bytes. Please specify another file or directory."),
        (os.path.join(data, "missing"), ["--tracker", TRACKER], 1,
         "The file or directory '%s' cannot be found. Please enter a different filename."
         % os.path.join(data, "missing")),
        ("/", ["--tracker", TRACKER], 1,
         "Please enter a valid directory name. Note that you can't share the root of a drive."),
        (os.path.join(data, "ok.bin"), ["--tracker", "HTTP://127.0.0.1:9/announce"], 2,
         "Please enter a valid tracker URL."),
        (os.path.join(data, "ok.bin"), [], 2, "Please enter a valid tracker URL."),
        (os.path.join(data, "ok.bin"), ["--tracker", TRACKER, "--piece-size", "100"], 2,
         "--piece-size"),
        (os.path.join(data, "ok.bin"), ["--tracker", TRACKER, "--port", "7000"], 2,
         "need --seed"),
    ]
    with open(os.path.join(data, "ok.bin"), "rb") as f:
        ok_bytes = f.read()
    for source, options, want_code, text in cases:
        code, _, err = create(ws, source, out, *options)
        assert code == want_code and text in err, (source, options, code, err)
        assert not os.path.exists(out)
    # The .torrent never replaces the file it describes.
    code, _, err = create(ws, os.path.join(data, "ok.bin"), os.path.join(data, "ok.bin"),
                          "--tracker", TRACKER)
    assert code == 1 and "would replace the file it describes" in err, (code, err)
    with open(os.path.join(data, "ok.bin"), "rb") as f:
        assert f.read() == ok_bytes

    # A name that the program's own reading of the .torrent cleans cannot be seeded from
    # here: the .torrent is made, the seeding refused.
    make_payload(data, {"colon/a:b.bin": 100, "colon/c.bin": 10})
    code, _, err = create(ws, os.path.join(data, "colon"), out, "--tracker", TRACKER, "--seed")
    assert code == 1 and "cannot seed from" in err and "a:b.bin" in err, (code, err)
    assert lt.torrent_info(out).num_files() == 2
    os.unlink(out)

    # More than 1000 files: without a terminal the question is shown and nothing is made,
    # --yes answers it.
    many = ws.path("many")
    os.makedirs(many)
    for i in range(1001):
        with open(os.path.join(many, "f%04d" % i), "wb") as f:
            f.write(b"x")
    code, _, err = create(ws, many, out, "--tracker", TRACKER)
    assert code == 1 and "contains more than 1000 files" in err and "--yes" in err, err
    assert not os.path.exists(out)
    created(ws, many, out, "--tracker", TRACKER, "--yes")
    assert lt.torrent_info(out).num_files() == 1001

    code, help_text, _ = create(ws, "x", out, "--help")
    assert code == 0 and "--yes" in help_text and "1000 files" in help_text, help_text


def case_create_symlink_loop(ws):
    root = ws.path("data", "loop")
    make_payload(root, {"a/file.bin": 5_000, "b.bin": 40_000})
    os.symlink("..", os.path.join(root, "a", "up"))
    os.symlink(root, os.path.join(root, "a", "self"))
    torrent = ws.path("loop.torrent")
    info_hash = created(ws, root, torrent, "--tracker", TRACKER)
    info = check_everywhere(ws, torrent, info_hash, ws.path("data"))
    files = info.files()
    assert [files.file_path(i) for i in range(files.num_files())] == \
        ["loop/a/file.bin", "loop/b.bin"]


def case_create_interrupted(ws):
    # A large sparse file hashes for a while; Ctrl-C then leaves the old .torrent as it was
    # and no temporary file beside it.
    data = ws.path("data")
    os.makedirs(data)
    with open(os.path.join(data, "huge.img"), "wb") as f:
        f.truncate(64 << 30)
    out = ws.path("out.torrent")
    with open(out, "wb") as f:
        f.write(b"old")
    creator = Program()
    creator.name = "creator"
    os.makedirs(ws.path("creator"))
    creator.start(ws, [CLI, "create", "--tracker", TRACKER, "-o", out,
                       os.path.join(data, "huge.img")], dict(os.environ, HOME=ws.path("home")))
    wait_for("hashing to start", lambda: "Hashing" in creator.stdout(), 60)
    creator.proc.send_signal(signal.SIGINT)
    code = creator.proc.wait(timeout=60)
    assert code == 130, (code, creator.stdout()[-1000:], creator.stderr())
    assert "Created" not in creator.stdout()
    assert "nothing written" in creator.stderr(), creator.stderr()
    with open(out, "rb") as f:
        assert f.read() == b"old"
    assert sorted(os.listdir(ws.root)) == sorted(["data", "creator", "out.torrent"]), \
        os.listdir(ws.root)


def case_create_planted_links(ws):
    # Links at the names a temporary OUT.torrent could get, planted by someone else who can
    # write in the output folder: none is written through, OUT.torrent is a file of its own.
    data = ws.path("data")
    make_payload(data, {"one.bin": 70_000})
    out_dir = ws.path("shared")
    os.makedirs(out_dir)
    victims = ws.path("victims")
    os.makedirs(victims)
    out = os.path.join(out_dir, "one.torrent")
    planted = []
    for link in ("one.torrent.tmp", "one.torrent.new", ".one.torrent.tmp", "one.torrent~"):
        victim = os.path.join(victims, link)
        with open(victim, "w") as f:
            f.write("victim")
        os.symlink(victim, os.path.join(out_dir, link))
        planted.append((os.path.join(out_dir, link), victim))
    for _ in range(2):  # made, then replaced
        info_hash = created(ws, os.path.join(data, "one.bin"), out, "--tracker", TRACKER)
    assert not os.path.islink(out) and str(lt.torrent_info(out).info_hash()) == info_hash
    for link, victim in planted:
        assert os.path.islink(link) and os.readlink(link) == victim, link
        with open(victim) as f:
            assert f.read() == "victim", victim
    assert sorted(os.listdir(out_dir)) == sorted([os.path.basename(p) for p, _ in planted] +
                                                 ["one.torrent"]), os.listdir(out_dir)


def make_deep_folders(top, levels, name):
    """A chain of folders whose whole path is longer than one system call takes, with a file
    at the bottom; made one level at a time from each folder's descriptor."""
    at = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(levels):
            os.mkdir(name, dir_fd=at)
            below = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=at)
            os.close(at)
            at = below
        os.close(os.open("deep.bin", os.O_WRONLY | os.O_CREAT, 0o600, dir_fd=at))
    finally:
        os.close(at)


def case_create_unreadable(ws):
    # Parts of the folder the listing cannot look at (root reads every folder, so: a path
    # too long to open, a folder replaced by a link that leads nowhere, a link in a circle)
    # are named, and the torrent is made without them only with --yes.
    root = ws.path("data", "share")
    make_payload(root, {"a.bin": 50_000, "sub/b.bin": 20_000})
    os.symlink("nowhere", os.path.join(root, "gone"))
    os.symlink("loop", os.path.join(root, "loop"))
    make_deep_folders(root, 25, "d" * 200)
    out = ws.path("share.torrent")

    code, out_text, err = create(ws, root, out, "--tracker", TRACKER)
    assert code == 1, (code, out_text, err)
    assert "Created" not in out_text and not os.path.exists(out), out_text
    for name in ("gone: ", "loop: "):
        assert "kavolin-cli: left out %s/%s" % (root, name) in err, err
    assert "left out %s/%s" % (root, "d" * 200) in err, err
    assert "3 entries could not be read: nothing written" in err, err

    info_hash = created(ws, root, out, "--tracker", TRACKER, "--yes")
    info = lt.torrent_info(out)
    assert str(info.info_hash()) == info_hash
    files = info.files()
    assert sorted(files.file_path(i) for i in range(files.num_files())) == \
        ["share/a.bin", "share/sub/b.bin"]


if __name__ == "__main__":
    kvtest.run_case(globals())
