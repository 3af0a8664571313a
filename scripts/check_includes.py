#!/usr/bin/env python3
"""Compiles source files one at a time, as a build without unity batches would.

A unity batch compiles two dozen files as one: a file that uses a name without including its header still
compiles there when an earlier file of its batch included it, and fails the day the batches change. This
check compiles each chosen file alone (syntax only) with the flags its target uses, read from the build
folder's compile_commands.json, and each chosen header alone as if it were a source file.

  scripts/check_includes.py <build dir>                 # the files changed since the base (below)
  scripts/check_includes.py <build dir> --all           # every file of src/, tests/, testbed/, bench/, fuzz/
  scripts/check_includes.py <build dir> FILE...         # these files

The base of "changed": $VANYX_INCLUDE_BASE when set; else the fork point with main when the checkout is on
another branch; else the commit before HEAD (on main after a merge: everything the merge brought in).
The build folder must have been built (the files use its precompiled header). VANYX_INCLUDE_CXX names
another compiler to read the files with (its own headers, no precompiled header).
"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ("src/", "tests/", "testbed/", "bench/", "fuzz/")
SOURCE = (".cpp", ".cc")
HEADER = (".h", ".hpp")


def git(*args):
    return subprocess.run(["git", "-C", ROOT, *args], capture_output=True, text=True)


def changed_files():
    base = os.environ.get("VANYX_INCLUDE_BASE", "")
    if not base:
        head = git("rev-parse", "HEAD").stdout.strip()
        base = "HEAD^"
        # A clone has main as a local branch, or only as origin's.
        for ref in ("main", "origin/main"):
            main = git("rev-parse", "--verify", "-q", ref + "^{commit}").stdout.strip()
            if main:
                if main != head:
                    base = git("merge-base", "HEAD", main).stdout.strip() or base
                break
    listed = git("diff", "--name-only", "--diff-filter=AM", base, "HEAD")
    if listed.returncode != 0:
        return []  # a history of one commit: nothing to compare with
    # Uncommitted changes too, when run by hand.
    local = git("diff", "--name-only", "--diff-filter=AM", "HEAD").stdout.split()
    return sorted(set(listed.stdout.split()) | set(local))


def all_files():
    out = []
    for folder in FOLDERS:
        for dirpath, _, names in os.walk(os.path.join(ROOT, folder)):
            for name in names:
                out.append(os.path.relpath(os.path.join(dirpath, name), ROOT))
    return sorted(out)


def commands_by_file(build_dir):
    """Maps each source file to the compile command of its target, through the unity batches that hold it."""
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    by_file = {}
    include = re.compile(r'#include\s+"([^"]+)"')
    for entry in entries:
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        args = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
        command = (entry["directory"], args)
        if re.search(r"/Unity/unity_[^/]*\.cxx$", path):
            with open(path) as f:
                for member in include.findall(f.read()):
                    by_file[os.path.normpath(member)] = command
        elif not path.endswith(".hxx.cxx"):
            by_file[path] = command
    return by_file


def target_of(by_file, path):
    """The command of the file, or for a header (or a file no target compiles) that of a neighbour."""
    absolute = os.path.join(ROOT, path)
    if absolute in by_file:
        return by_file[absolute]
    folder = os.path.dirname(absolute)
    while folder.startswith(ROOT) and folder != ROOT:
        for name, command in by_file.items():
            if os.path.dirname(name) == folder:
                return command
        folder = os.path.dirname(folder)
    return None


def alone(command, path):
    directory, args = command
    # Another compiler (VANYX_INCLUDE_CXX, e.g. Debian's clang++-14) reads the files without the build's
    # precompiled header, which only its own compiler can read.
    other = os.environ.get("VANYX_INCLUDE_CXX", "")
    out = [other] if other else []
    # A header is read without the precompiled header too: one the precompiled header holds would otherwise
    # be read twice, and what a header needs must come from its own includes anyway.
    no_pch = bool(other) or path.endswith(HEADER)
    skip = 0
    for i, arg in enumerate(args):
        if skip:
            skip -= 1
            continue
        if i == 0 and other:
            continue
        if arg in ("-o", "-c"):
            skip = 1
            continue
        if arg.startswith("-o") and len(arg) > 2:
            continue
        if no_pch and arg == "-Xclang" and i + 1 < len(args) and args[i + 1] in ("-include-pch", "-include"):
            skip = 3  # -Xclang -include-pch -Xclang <file>
            continue
        if no_pch and (arg == "-Winvalid-pch" or arg.startswith("-fpch-")):
            continue
        out.append(arg)
    absolute = os.path.join(ROOT, path)
    if path.endswith(HEADER):
        # A header is read as a source file: #pragma once in the main file only warns.
        out += ["-fsyntax-only", "-Wno-pragma-once-outside-header", "-x", "c++", absolute]
    else:
        out += ["-fsyntax-only", absolute]
    return directory, out


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    build_dir = os.path.abspath(args[0])
    rest = args[1:]
    if rest == ["--all"]:
        files = all_files()
    elif rest:
        files = [os.path.relpath(os.path.abspath(f), ROOT) for f in rest]
    else:
        files = changed_files()
    files = [f for f in files if f.startswith(FOLDERS) and f.endswith(SOURCE + HEADER)]
    # Host projects of their own are built by their own tests against the staged headers: the installed-package
    # test's projects, the umbrella-header check and the guides' code.
    files = [f for f in files if not f.startswith(("tests/installed_package/", "tests/umbrella_header/",
                                                   "tests/doc_snippets/"))]
    if not files:
        print("[includes] no source files to check")
        return 0
    by_file = commands_by_file(build_dir)
    jobs = []
    for f in files:
        command = target_of(by_file, f)
        if command is None:
            continue  # a file of a target this build does not have (a fuzz target, a disabled option)
        jobs.append((f, alone(command, f)))
    failed = []

    def run(job):
        f, (directory, command) = job
        result = subprocess.run(command, cwd=directory, capture_output=True, text=True)
        return f, result

    workers = int(os.environ.get("VANYX_INCLUDE_JOBS", os.cpu_count() or 2))
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        for f, result in pool.map(run, jobs):
            if result.returncode != 0:
                failed.append(f)
                sys.stdout.write(result.stderr)
    print(f"[includes] {len(jobs)} files compiled alone, {len(failed)} failed")
    for f in failed:
        print(f"[includes] does not compile alone: {f}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
