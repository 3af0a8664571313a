#!/usr/bin/env python3
"""Fails when code under src/ writes, cuts, moves or removes a file other than through foundation/file_changes.h.

Usage: check_file_changes.py [SRC_DIR]   (default: src/ of this checkout)
Prints one line per such call and exits 1 if there is any.

Every change of a file or folder asks VanyxSDKPaths::mayChangeAt first, so that nothing is written in a data
directory that another process holds, or that this process has left. The one facility asks on each call;
a writer that calls the file system itself could skip the ask, so no other file may.
"""
import pathlib
import re
import sys

# The facility itself, and the files that change what is never in a data directory.
ALLOWED = {
    "foundation/file_changes.cpp": "the facility",
    "foundation/atomic_file.cpp": "crash-safe writes, which ask once per write",
    "foundation/sdk_paths.cpp": "the data directory's own lock file, taken before any ask can answer",
    "platform/system/keychain.cpp": "the key directory, shared by every process of the user by design",
    "platform/system/secret_service_keychain.cpp": "the key directory's lock of the keyring",
}

CHANGES = re.compile(
    r"(?:std::filesystem|\bfs)::(?:remove|remove_all|rename|create_directory|create_directories|copy|copy_file|"
    r"resize_file|create_symlink|create_hard_link|permissions)\s*\("
    r"|(?<![\w:])::(?:unlink|unlinkat|rename|renameat|truncate|link|symlink|mkdir|rmdir|creat)\s*\("
    r"|\bstd::(?:ofstream|fstream)\b|\bfopen\s*\("
)
# An open that may write: its flags, on a line that does not hand them to the facility.
WRITE_FLAGS = re.compile(r"\bO_(?:WRONLY|RDWR|CREAT|TRUNC|APPEND)\b")
FACILITY_OPEN = "vanyxsdk_openFileToChange("
COMMENT = re.compile(r"//.*$")


def main():
    src = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "src"
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".h") or path.relative_to(src).as_posix() in ALLOWED:
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            code = COMMENT.sub("", line)
            if CHANGES.search(code) or (WRITE_FLAGS.search(code) and FACILITY_OPEN not in code):
                found.append(f"{path.relative_to(src.parent)}:{number}: changes a file without "
                             f"foundation/file_changes.h: {line.strip()}")
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
