#!/usr/bin/env python3
"""Fails when a source file under src/ includes a folder of a higher layer (scripts/layers.txt).

Usage: check_layers.py [SRC_DIR [LAYERS_FILE]]   (defaults: src/ and scripts/layers.txt of this checkout)
Prints one line per upward include and exits 1 if there is any.

The file gives the top-level order of src/ first, lowest first. A section headed `[room]` then gives the
order of the sub-folders of src/room/, lowest first, checked the same way for every
`#include "room/<folder>/..."` made inside that room; the room's own files (src/room/*.cpp) sit above all
of its sub-folders.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SECTION = re.compile(r'^\[([A-Za-z0-9_]+)\]$')
ROOM_TOP = "."  # the files directly in a room's folder


def read_layers(path):
    """Returns (top-level ranks, {room: ranks of its sub-folders})."""
    top = {}
    rooms = {}
    current = top
    level = 0
    for line in path.read_text().splitlines():
        words = line.split("#", 1)[0].split()
        if not words:
            continue
        section = SECTION.match(words[0]) if len(words) == 1 else None
        if section:
            current = rooms.setdefault(section.group(1), {})
            level = 0
            continue
        for folder in words:
            current[folder] = level
        level += 1
    for ranks in rooms.values():
        ranks[ROOM_TOP] = max(ranks.values(), default=-1) + 1
    return top, rooms


def check(rank, own, target, where, scope, faults):
    if target == own or target not in rank:
        return
    if rank[target] >= rank[own]:
        faults.append(f"{where}: '{scope}{own}' includes '{scope}{target}/', which is not below it")


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    src = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else root / "src"
    layers = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else root / "scripts" / "layers.txt"
    rank, rooms = read_layers(layers)
    faults = []
    for room, ranks in rooms.items():
        if room not in rank:
            faults.append(f"[{room}]: the room has no layer of its own in {layers.name}")
            continue
        for child in sorted((src / room).iterdir()) if (src / room).is_dir() else []:
            if child.is_dir() and child.name not in ranks:
                faults.append(f"{room}/{child.name}: folder has no layer in [{room}] of {layers.name}")
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        parts = path.relative_to(src).parts
        own = parts[0]
        if own not in rank:
            faults.append(f"{path.relative_to(src)}: folder '{own}' has no layer in {layers.name}")
            continue
        room = rooms.get(own)
        own_inner = (parts[1] if len(parts) > 2 else ROOM_TOP) if room is not None else None
        for number, text in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(text)
            if not match:
                continue
            target = match.group(1).split("/")
            where = f"{path.relative_to(src)}:{number}"
            if len(target) < 2:
                continue
            check(rank, own, target[0], where, "", faults)
            if room is not None and target[0] == own:
                inner = target[1] if len(target) > 2 else ROOM_TOP
                if inner in room:
                    check(room, own_inner, inner, where, f"{own}/", faults)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) break the layers in {layers}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
