#!/usr/bin/env python3
"""Fails when an include in src/ points from a folder to one on a higher level of src/LAYERS.

Also fails for a folder of src/ that the list leaves out, a folder the list names that does not
exist, an include of a folder the list does not name, and a folder whose CMakeLists.txt does not
open with its one-line comment saying what the folder holds.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "src"
LAYERS = SRC / "LAYERS"
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"')


def read_levels():
    levels = {}
    for number, line in enumerate(LAYERS.read_text().splitlines(), start=1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        for folder in line.split():
            if folder in levels:
                sys.exit(f"{LAYERS.relative_to(ROOT)}:{number}: {folder} is listed twice")
            levels[folder] = len(set(levels.values()))
    return levels


def main():
    levels = read_levels()
    problems = []
    folders = sorted(p.name for p in SRC.iterdir() if p.is_dir())
    for folder in folders:
        if folder not in levels:
            problems.append(f"src/{folder}: folder is not listed in src/LAYERS")
            continue
        cmake = SRC / folder / "CMakeLists.txt"
        first = cmake.read_text().split("\n", 1)[0] if cmake.exists() else ""
        if not first.startswith("# ") or len(first) <= 2:
            problems.append(f"src/{folder}/CMakeLists.txt:1: needs a one-line comment saying what src/{folder} holds")
    for folder in levels:
        if folder not in folders:
            problems.append(f"src/LAYERS: {folder} is listed but src/{folder} does not exist")

    for path in sorted(SRC.rglob("*")):
        if path.suffix not in (".h", ".cc") or path.name.endswith("_test.cc"):
            continue
        relative = path.relative_to(SRC)
        here = relative.parts[0]
        if len(relative.parts) < 2 or here not in levels:
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            there = match.group(1)
            where = f"src/{relative}:{number}"
            if there not in levels:
                problems.append(f"{where}: includes {there}/, which is not a folder listed in src/LAYERS")
            elif levels[there] > levels[here]:
                problems.append(f"{where}: {here}/ includes {there}/, which is on a higher level")

    if problems:
        print("\n".join(problems), file=sys.stderr)
        print(f"check-layers: {len(problems)} problem(s); the levels are in src/LAYERS", file=sys.stderr)
        return 1
    print(f"check-layers: every include in src/ points down ({len(levels)} folders)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
