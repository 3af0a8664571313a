#!/usr/bin/env python3
"""Turns the export map's patterns (cmake/vanyxsdk.map) into the exact names the SDK's objects define, for
the link of the installed shared library.

Linkers match each of the library's symbols against each pattern of a version script, and the map's
patterns carry inner wildcards (thunks, static locals, guard variables), so a sanitized library of 120,000
symbols took 15 s to link on an idle core and close to a minute in a loaded two-core run. A list of exact
names is a hash look-up per symbol. The patterns stay the reviewed source of what is exported; this only
applies them ahead of the linker, with the same glob rules.

Every pattern names one mangled name ("5vanyx10BleService"), so a symbol can only match the patterns of the
names it spells out: each symbol is tested against those patterns only.

  scripts/export_names.py MAP NM OBJECT_LIST OUTPUT
"""
import fnmatch
import re
import subprocess
import sys

NAMED = re.compile(r"5vanyx(\d+)")


def read_patterns(map_path):
    """The map's global patterns, grouped by the mangled name each spells out."""
    by_name = {}
    in_global = False
    with open(map_path, encoding="utf-8") as handle:
        for line in handle:
            text = line.split("#", 1)[0].strip()
            if text == "global:":
                in_global = True
            elif text.startswith("local:"):
                in_global = False
            elif in_global and text.endswith(";"):
                pattern = text[:-1].strip()
                names = mangled_names(pattern)
                if len(names) != 1:
                    sys.exit(f"export_names: pattern {pattern!r} should name exactly one mangled name")
                by_name.setdefault(names[0], []).append(re.compile(fnmatch.translate(pattern)))
    return by_name


def mangled_names(text):
    """Every "5vanyx<length><name>" the text spells out (a digit run is read whole, as a demangler would)."""
    names = []
    for match in NAMED.finditer(text):
        length = int(match.group(1))
        start = match.end()
        name = text[start:start + length]
        if len(name) == length:
            names.append(match.group(0) + name)
    return names


def defined_symbols(nm, object_list):
    with open(object_list, encoding="utf-8") as handle:
        # The object list also names the precompiled header, which defines nothing.
        objects = [line.strip() for line in handle if line.strip().endswith((".o", ".obj"))]
    out = subprocess.run([nm, "-g", "--defined-only", "-j", *objects], check=True, capture_output=True,
                         text=True).stdout
    # With several objects nm heads each one's list with "file.o:" and a blank line.
    return {line for line in out.splitlines() if line and not line.endswith(":")}


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    map_path, nm, object_list, output = sys.argv[1:]
    by_name = read_patterns(map_path)
    exported = sorted(
        symbol for symbol in defined_symbols(nm, object_list)
        if any(pattern.match(symbol) for name in set(mangled_names(symbol)) for pattern in by_name.get(name, ()))
    )
    text = "# Written at build time by scripts/export_names.py from cmake/vanyxsdk.map.\n{\n  global:\n"
    text += "".join(f"    {symbol};\n" for symbol in exported)
    text += "  local: *;\n};\n"
    try:
        with open(output, encoding="utf-8") as handle:
            if handle.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(output, "w", encoding="utf-8") as handle:
        handle.write(text)


if __name__ == "__main__":
    main()
