"""kavolin-cli reads the language pack and the override file from its settings directory at
start-up, keeps running on a damaged pack, and applies the override file only for a language
it could load.

    python3 test_language.py CASE     (KAVOLIN_CLI names the kavolin-cli executable)

Cases: language_files.
"""

import hashlib
import os
import struct
import zlib

import kvtest
from kvtest import Cli

MAGIC = b"Kavolin Language File\n".ljust(24, b"\0")
VERSION = 0x022F0121
GERMAN = ord("d") | ord("e") << 8  # the key word of "de"


def language_pack(languages, version=VERSION):
    """languages: (key, display name, string block) triples; returns the pack's bytes."""
    records = b""
    blocks = b""
    offset = 32 + 68 * len(languages)
    for key, name, block in languages:
        packer = zlib.compressobj(9, zlib.DEFLATED, -15)
        compressed = packer.compress(block) + packer.flush()
        records += (key.ljust(4, b"\0") + name.ljust(32, b"\0") +
                    struct.pack("<III", offset + len(blocks), len(compressed), len(block)) +
                    hashlib.sha1(compressed).digest())
        blocks += compressed
    return MAGIC + struct.pack("<IB3x", version, len(languages)) + records + blocks


def run(ws, name, files, settings=(), locale=None):
    """Starts kavolin-cli with files in its settings directory and no torrents; returns it once
    it has ended."""
    config = ws.path(name, "config")
    os.makedirs(config, exist_ok=True)
    for file_name, data in files.items():
        with open(os.path.join(config, file_name), "wb") as f:
            f.write(data)
    if locale is not None:
        os.environ.update(LC_ALL="", LC_MESSAGES="", LANG=locale)
    extra = ["--exit-when-done"]
    for s in settings:
        extra += ["--set", s]
    cli = Cli(ws, name, [], ws.path(name, "down"), extra=extra)
    code = cli.proc.wait(timeout=60)
    assert code == 0, "%s: exit %s\n%s" % (name, code, cli.stderr()[-3000:])
    return cli


def case_language_files(ws):
    exe = os.path.basename(kvtest.CLI)
    # A short translation: the entries it lacks stay English.
    german = language_pack([(b"de", b"Deutsch", b"Kavolin\0%s nicht gefunden.\0\0")])
    override = b"No such English text\nNichts\n"

    # The German pack loads, and the override file applies on top of it.
    cli = run(ws, "german", {exe + ".lang": german, exe + ".lang.txt": override},
              ["language=%d" % GERMAN])
    assert "String not found No such English text." in cli.stdout(), cli.stdout()
    assert "ignored" not in cli.stderr(), cli.stderr()

    # A pack of another version is ignored with one log line; English, with the override.
    cli = run(ws, "foreign", {exe + ".lang": language_pack([], version=VERSION + 1),
                              exe + ".lang.txt": override}, ["language=0"])
    assert cli.stderr().count("Language file") == 1, cli.stderr()
    assert "String not found" in cli.stdout(), cli.stdout()

    # A damaged block: English, one log line, and the override file waits.
    damaged = bytearray(german)
    damaged[-2] ^= 0xFF
    cli = run(ws, "damaged", {exe + ".lang": bytes(damaged), exe + ".lang.txt": override},
              ["language=%d" % GERMAN])
    assert "digest mismatch" in cli.stderr(), cli.stderr()
    assert "String not found" not in cli.stdout(), cli.stdout()

    # Chosen from the locale: a language the pack lacks means English, and the override file
    # (meant for the language the user had) waits for the next start.
    cli = run(ws, "french", {exe + ".lang": german, exe + ".lang.txt": override},
              ["language=-1"], locale="fr_FR.UTF-8")
    assert "String not found" not in cli.stdout(), cli.stdout()
    cli = run(ws, "austrian", {exe + ".lang": german, exe + ".lang.txt": override},
              ["language=-1"], locale="de_AT.UTF-8")
    assert "String not found" in cli.stdout(), cli.stdout()


if __name__ == "__main__":
    kvtest.run_case(globals())
