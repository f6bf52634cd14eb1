#!/usr/bin/env python3
"""Fails when a source file of src/ includes a header of a layer above its own.

The table of layers is cmake/layers.txt: each folder names the folders it builds on, and may
include those and whatever they build on in turn. An include of a project header names its
folder first ("engine/torrent.h"); a folder missing from the table is an error too, so a new
folder cannot slip past the check.

    scripts/check_layers.py [--src DIR] [--table FILE]
"""
import argparse
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_table(path):
    direct = {}
    for raw in path.read_text().splitlines():
        line = raw.split("#", 1)[0].split()
        if line:
            direct[line[0]] = line[1:]
    for folder, uses in direct.items():
        for used in uses:
            if used not in direct:
                sys.exit(f"{path}: {folder} builds on {used}, which has no line of its own")
    allowed = {}
    for folder in direct:
        seen, todo = set(), list(direct[folder])
        while todo:
            used = todo.pop()
            if used not in seen:
                seen.add(used)
                todo.extend(direct[used])
        allowed[folder] = seen | {folder}
    return allowed


def check(src, allowed):
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        folder = path.relative_to(src).parts[0]
        if folder not in allowed:
            faults.append(f"{path}: folder '{folder}' is not in the table of layers")
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match or "/" not in match.group(1):
                continue
            target = match.group(1).split("/", 1)[0]
            if target in allowed and target not in allowed[folder]:
                faults.append(f"{path}:{number}: {folder} includes {match.group(1)}, "
                              f"a layer above it")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--src", type=pathlib.Path, default=ROOT / "src")
    parser.add_argument("--table", type=pathlib.Path, default=ROOT / "cmake" / "layers.txt")
    args = parser.parse_args()
    faults = check(args.src, read_table(args.table))
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"check_layers: {len(faults)} include(s) against {args.table}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
