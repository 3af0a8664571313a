#!/usr/bin/env python3
"""Extracts the host code of the guides (README.md, docs/*.md) for the test that compiles it.

Every C++ block of a guide is host code a reader copies, so each one names itself in its fence's info string,
```cpp host=NAME, and lands in OUT_DIR/NAME.inc with #line directives pointing back at the guide: a compile
error names the guide's own line. The harness (tests/doc_snippets/) includes each NAME.inc where the names
the block leaves to its reader (a delegate, a device id, the callbacks) are declared. A C++ block without a
name, a name given twice, or a block no harness includes fails the extraction, so a new snippet cannot slip
past the test.

  doc_snippets.py SOURCE_DIR OUT_DIR HARNESS...
"""
import glob
import os
import re
import sys

FENCE = re.compile(r"^(```+|~~~+)\s*(.*)$")
CPP_LANGUAGES = {"cpp", "c++", "cxx", "cc"}


def guides(source_dir):
    return [os.path.join(source_dir, "README.md")] + sorted(glob.glob(os.path.join(source_dir, "docs", "*.md")))


def host_blocks(path, source_dir):
    """Yields (name, first line number, lines) for each C++ block of the guide; raises on an unnamed one."""
    relative = os.path.relpath(path, source_dir)
    lines = open(path, encoding="utf-8").read().splitlines()
    i = 0
    while i < len(lines):
        match = FENCE.match(lines[i])
        if not match:
            i += 1
            continue
        fence, info = match.group(1), match.group(2).split()
        start = i + 1
        i = start
        while i < len(lines) and not lines[i].startswith(fence):
            i += 1
        body = lines[start:i]
        i += 1
        if not info or info[0].lower() not in CPP_LANGUAGES:
            continue  # shell commands and output, not host code
        names = [word[len("host="):] for word in info[1:] if word.startswith("host=")]
        if len(names) != 1 or not re.fullmatch(r"[a-z0-9-]+", names[0]):
            raise SystemExit(f"{relative}:{start}: a C++ block names the harness that compiles it: ```cpp host=NAME")
        yield names[0], relative, start + 1, body


def main():
    if len(sys.argv) < 4:
        raise SystemExit(__doc__)
    source_dir, out_dir, harnesses = sys.argv[1], sys.argv[2], sys.argv[3:]
    os.makedirs(out_dir, exist_ok=True)
    included = set()
    for harness in harnesses:
        included |= set(re.findall(r'#include\s+"([a-z0-9-]+)\.inc"', open(harness, encoding="utf-8").read()))
    seen = {}
    for path in guides(source_dir):
        for name, relative, line, body in host_blocks(path, source_dir):
            if name in seen:
                raise SystemExit(f"{relative}:{line}: the block name {name} is taken by {seen[name]}")
            seen[name] = f"{relative}:{line}"
            if name not in included:
                raise SystemExit(f"{relative}:{line}: no harness in tests/doc_snippets/ includes {name}.inc")
            text = f'#line {line} "{os.path.join(source_dir, relative)}"\n' + "\n".join(body) + "\n"
            target = os.path.join(out_dir, f"{name}.inc")
            # Rewritten only when it changed, so a rebuild compiles only what a guide changed.
            if not os.path.exists(target) or open(target, encoding="utf-8").read() != text:
                with open(target, "w", encoding="utf-8") as out:
                    out.write(text)
    missing = sorted(included - set(seen))
    if missing:
        raise SystemExit(f"the harness includes blocks no guide has: {', '.join(missing)}")
    print(f"[doc snippets] {len(seen)} host blocks of the guides: {', '.join(sorted(seen))}")


if __name__ == "__main__":
    main()
