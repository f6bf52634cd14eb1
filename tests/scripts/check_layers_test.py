#!/usr/bin/env python3
"""scripts/check_layers.py against small trees of its own: an include that goes up a layer
fails, one that goes down passes, a folder the table does not know fails."""
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check_layers.py"
TABLE = "os\nutil os\nengine util\nui engine\n"


def run(files):
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        (tmp / "layers.txt").write_text(TABLE)
        for name, text in files.items():
            path = tmp / "src" / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        result = subprocess.run([sys.executable, str(SCRIPT), "--src", str(tmp / "src"),
                                 "--table", str(tmp / "layers.txt")],
                                capture_output=True, text=True, timeout=60)
        return result.returncode, result.stderr


def main():
    cases = [
        ("down and sideways within a folder", {
            "ui/window/main.cpp": '#include "ui/toolkit/a.h"\n#include "os/file.h"\n',
            "engine/e.h": '#include <vector>\n#include "util/u.h"\n#include "e2.h"\n',
        }, 0, None),
        ("up a layer", {
            "util/u.cpp": '#include "util/u.h"\n  #  include "engine/torrent.h"\n',
        }, 1, "util/u.cpp:2: util includes engine/torrent.h"),
        ("a folder outside the table", {"cli/run.cpp": '#include "os/file.h"\n'}, 1,
         "folder 'cli' is not in the table"),
    ]
    failed = 0
    for name, files, want_code, want_text in cases:
        code, err = run(files)
        if code != want_code or (want_text and want_text not in err):
            print(f"FAIL {name}: exit {code}, stderr: {err}", file=sys.stderr)
            failed += 1
    # The project's own tree keeps the rule.
    code, err = subprocess.run([sys.executable, str(SCRIPT)], capture_output=True, text=True,
                               timeout=60).returncode, ""
    if code != 0:
        print("FAIL src/ breaks the layer rule (run scripts/check_layers.py)", file=sys.stderr)
        failed += 1
    print(f"{len(cases) + 1 - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
