"""kavolin-cli keeps its torrents across runs through resume.dat, on 127.0.0.1 only.

    python3 test_resume.py CASE     (KAVOLIN_CLI names the kavolin-cli executable)

Cases:
  resume_after_kill  killed with SIGKILL mid-download, started again on the same settings
                     directory without the TORRENT but with --peer: it finishes byte-identical,
                     and the seeder sends at most the payload plus what was in flight.
  resume_after_exit  stopped with SIGINT mid-download and started again with the same TORRENT:
                     the torrent is not added twice, comes back without a recheck, and the
                     seeder sends at most the payload plus what was in flight.
  resume_not_saved   with a folder where resume.dat belongs, every save fails: said on the
                     error output without --log, and the exit code is 1.
  resume_planted_links  links planted in the settings folder at the names a temporary
                     resume.dat or settings.dat could get are never written through.
  resume_damaged     a damaged resume.dat is said on the error output without --log, and the
                     torrents in front of the damage come back.
"""

import os

import kvtest
from kvtest import Cli, LtPeer, make_payload, make_torrent, same_tree, wait_for

PAYLOAD = 8 * 1024 * 1024
PIECE = 65536
# Seeder's pace: slow enough that the kill lands well inside the download.
RATE = 256 * 1024
# What may be sent twice: blocks in flight and in socket buffers at the kill, writes not yet
# on disk, and the partial pieces a recheck drops.
MARGIN = 1024 * 1024
# resume.dat every 30 refresh periods: 15 s with the 500 ms refresh.
FAST_SAVES = ["--set", "update_gui_every=0"]


def slow_seeder(ws):
    seed_dir = ws.path("seed")
    make_payload(seed_dir, {"big/data.bin": PAYLOAD})
    torrent = ws.path("t.torrent")
    make_torrent(os.path.join(seed_dir, "big"), torrent, PIECE)
    seeder = LtPeer(ws)
    handle = seeder.add(torrent, seed_dir, seed_mode=True)
    # The torrent's own limit: a session limit spares loopback peers.
    handle.set_upload_limit(RATE)
    return seed_dir, torrent, seeder, handle


def sent(handle):
    s = handle.status()
    return max(s.all_time_upload, s.total_payload_upload)


def saved_entries(config_dir):
    """The torrents of resume.dat: {key: entry}, or {} while there is none."""
    path = os.path.join(config_dir, "resume.dat")
    if not os.path.exists(path):
        return {}
    with open(path, "rb") as f:
        data = f.read()
    return kvtest.lt.bdecode(data) or {}


def saved_pieces(config_dir):
    return sum(bin(b).count("1") for entry in saved_entries(config_dir).values()
               for b in entry.get(b"have", b""))


def finish_and_measure(ws, seed_dir, handle, leech, down):
    code = leech.proc.wait(timeout=150)
    assert code == 0, "exit %s\n%s" % (code, leech.stdout()[-3000:])
    assert same_tree(os.path.join(seed_dir, "big"), os.path.join(down, "big")), "data differs"
    total = sent(handle)
    print("payload %d bytes; the seeder sent %d in all (%+d)" % (PAYLOAD, total, total - PAYLOAD))
    assert total <= PAYLOAD + MARGIN, "verified pieces were downloaded again: %d sent" % total


def case_resume_after_kill(ws):
    seed_dir, torrent, seeder, handle = slow_seeder(ws)
    peer = "127.0.0.1:%d" % seeder.port
    down = ws.path("down")
    first = Cli(ws, "leech", [torrent], down, peers=[peer], extra=FAST_SAVES)
    # Killed only once a periodic save has recorded verified pieces, while most of the data is
    # still to come.
    wait_for("a save with verified pieces", lambda: saved_pieces(first.config_dir) > 0, 90,
             interval=0.2)
    assert sent(handle) < PAYLOAD * 3 // 4, "the download ended before the kill"
    first.stop(force=True)
    print("killed after %d bytes sent; resume.dat held %d pieces"
          % (sent(handle), saved_pieces(first.config_dir)))

    again = Cli(ws, "leech-again", [], down, peers=[peer], extra=["--exit-when-done"],
                config_name="leech")
    finish_and_measure(ws, seed_dir, handle, again, down)


def case_resume_after_exit(ws):
    seed_dir, torrent, seeder, handle = slow_seeder(ws)
    peer = "127.0.0.1:%d" % seeder.port
    down = ws.path("down")
    first = Cli(ws, "leech", [torrent], down, peers=[peer])
    wait_for("a quarter of the data", lambda: sent(handle) >= PAYLOAD // 4, 90, interval=0.2)
    assert first.stop() == 0
    entries = saved_entries(first.config_dir)
    assert len(entries) == 1 and list(entries.values())[0][b"valid"] == 1, entries.keys()

    again = Cli(ws, "leech-again", [torrent], down, peers=[peer], extra=["--exit-when-done"],
                config_name="leech")
    finish_and_measure(ws, seed_dir, handle, again, down)
    # The first status line is printed right after start-up: a torrent that came back without
    # its data trusted would be checking then.
    first_line = again.stdout().splitlines()[0]
    assert "Checking" not in first_line, first_line
    copies = [n for n in os.listdir(first.config_dir) if n.endswith(".torrent")]
    assert copies == ["t.torrent"], copies
    assert len(saved_entries(first.config_dir)) == 1


def small_torrents(ws, count):
    """`count` small torrents with their data complete in ws/seed: [(name, .torrent path)]."""
    seed_dir = ws.path("seed")
    made = []
    for i in range(count):
        name = "small%d" % i
        make_payload(seed_dir, {name + "/data.bin": 40_000 + i})
        torrent = ws.path(name + ".torrent")
        make_torrent(os.path.join(seed_dir, name), torrent, PIECE)
        made.append((name, torrent))
    return seed_dir, made


def case_resume_not_saved(ws):
    seed_dir, made = small_torrents(ws, 1)
    config = ws.path("cli", "config")
    os.makedirs(os.path.join(config, "resume.dat"))
    cli = Cli(ws, "cli", [made[0][1]], seed_dir, log=False)
    # The save right after the add fails: said at once, not only in a log nobody asked for.
    said = "kavolin-cli: Unable to save the resume file %s: Is a directory" % \
        os.path.join(config, "resume.dat")
    wait_for("the failed save to be said", lambda: said in cli.stderr(), 30)
    assert cli.stop() == 1, cli.stderr()[-2000:]
    # Said once while running, and again for the save at exit.
    assert cli.stderr().count(said) == 2, cli.stderr()[-2000:]
    assert os.listdir(os.path.join(config, "resume.dat")) == []


def case_resume_planted_links(ws):
    seed_dir, made = small_torrents(ws, 1)
    config = ws.path("cli", "config")
    os.makedirs(config)
    victims = ws.path("victims")
    os.makedirs(victims)
    planted = []
    for target in ("resume.dat", "settings.dat", made[0][0] + ".torrent"):
        for link in (target + ".tmp", target + ".new", "." + target + ".tmp"):
            victim = os.path.join(victims, link)
            with open(victim, "w") as f:
                f.write("victim")
            os.symlink(victim, os.path.join(config, link))
            planted.append((os.path.join(config, link), victim))
    cli = Cli(ws, "cli", [made[0][1]], seed_dir, log=False, extra=["--exit-when-done"])
    assert cli.proc.wait(timeout=60) == 0, cli.stderr()[-2000:]
    cli.stop()
    for link, victim in planted:
        assert os.path.islink(link) and os.readlink(link) == victim, link
        with open(victim) as f:
            assert f.read() == "victim", victim
    names = sorted(n for n in os.listdir(config) if not os.path.islink(os.path.join(config, n)))
    assert names == sorted(["resume.dat", made[0][0] + ".torrent"]), names
    assert len(saved_entries(config)) == 1


def case_resume_damaged(ws):
    seed_dir, made = small_torrents(ws, 2)
    first = Cli(ws, "cli", [t for _, t in made], seed_dir, log=False,
                extra=["--exit-when-done"])
    assert first.proc.wait(timeout=60) == 0, first.stderr()[-2000:]
    first.stop()
    resume = os.path.join(first.config_dir, "resume.dat")
    with open(resume, "rb") as f:
        whole = f.read()
    # Cut inside the first entry: the second torrent is lost.
    with open(resume, "wb") as f:
        f.write(whole[:len(whole) // 3])
    again = Cli(ws, "again", [], seed_dir, log=False, config_name="cli")
    wait_for("the damage to be said", lambda: "is damaged" in again.stderr(), 30)
    assert again.stop() == 0, again.stderr()[-2000:]
    text = again.stderr()
    assert "kavolin-cli: The resume file %s is damaged." % resume in text, text[-2000:]
    assert "any after it are missing. The damaged file is kept as %s.bad." % resume in text, \
        text[-2000:]
    with open(resume + ".bad", "rb") as f:
        assert f.read() == whole[:len(whole) // 3]


if __name__ == "__main__":
    kvtest.run_case(globals())
