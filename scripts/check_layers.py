#!/usr/bin/env python3
"""Fails when a source file under src/ includes a folder of a higher layer (scripts/layers.txt).

Usage: check_layers.py [SRC_DIR [LAYERS_FILE]]   (defaults: src/ and scripts/layers.txt of this checkout)
Prints one line per upward include and exits 1 if there is any.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/')


def read_layers(path):
    rank = {}
    level = 0
    for line in path.read_text().splitlines():
        line = line.split("#", 1)[0].split()
        if not line:
            continue
        for folder in line:
            rank[folder] = level
        level += 1
    return rank


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    src = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else root / "src"
    layers = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else root / "scripts" / "layers.txt"
    rank = read_layers(layers)
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        own = path.relative_to(src).parts[0]
        if own not in rank:
            faults.append(f"{path.relative_to(src)}: folder '{own}' has no layer in {layers.name}")
            continue
        for number, text in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(text)
            if not match:
                continue
            target = match.group(1)
            if target == own or target not in rank:
                continue
            if rank[target] >= rank[own]:
                faults.append(f"{path.relative_to(src)}:{number}: '{own}' includes '{target}/', "
                              "which is not below it")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) break the layers in {layers}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
