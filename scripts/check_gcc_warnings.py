#!/usr/bin/env python3
"""The project's code stays quiet with g++ 12, Debian 12's default compiler, in the configurations a user builds.

Two configurations are checked, each configured with g++ 12 into build-gcc-check/ (a few seconds each):
  release   the quick start's build (-DCMAKE_BUILD_TYPE=Release, shared) with the benchmarks and examples (the
            tests are not part of a release build): -O3, where the middle-end warnings (-Warray-bounds,
            -Wstringop-*, -Wmaybe-uninitialized) come out of inlined code;
  default   a build without options (no optimisation), tests included: the front end's warnings and those
            the unoptimised middle end gives (-Wformat-truncation reads the types' whole range there).
Every file of the library, the testbed, the tests, the benchmarks, the fuzz targets, the examples and the
tools is compiled with the flags its target has in that configuration, plus -Wall -Wextra and -Werror (the
examples build as a host would, without the project's warnings: here they get them too).

  scripts/check_gcc_warnings.py                  # the files changed since the last recorded pass (below)
  scripts/check_gcc_warnings.py FILE...          # these files (sources, or headers: their includers)
  scripts/check_gcc_warnings.py --all            # every file: both configurations built whole, in batches
  scripts/check_gcc_warnings.py --all --record   # the same; on a pass, records HEAD as the last pass

"Changed" is measured from the commit written in scripts/gcc_warnings_base, the last commit on which the whole
tree passed (`--all --record` writes it; commit the record): the sources changed since then, committed or not,
and every source that includes a changed header, directly or through other headers. A file that passed once
and has not changed since (nor any header it reads) compiles as it did, so the change is all there is to
check. A change of the build's own flags (cmake/, CMakeLists.txt) is not followed: check it with --all. A
history without the recorded commit (a shallow clone) checks the last commit's files.
Skipped (status 0) without g++-12; VANYX_GCC_CHECK_CXX names another compiler, VANYX_JOBS the jobs.
"""
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BASE_RECORD = os.path.join(ROOT, "scripts", "gcc_warnings_base")
CHECK_DIR = os.path.join(ROOT, "build-gcc-check")
FOLDERS = ("src/", "tests/", "testbed/", "bench/", "fuzz/", "examples/", "tools/")
SOURCE = (".cpp", ".cc")
HEADER = (".h", ".hpp")
WARNINGS = ["-Wall", "-Wextra", "-Wno-unused-parameter", "-Werror"]
CONFIGURATIONS = {
    "release": ["-DCMAKE_BUILD_TYPE=Release", "-DBUILD_SHARED_LIBS=ON", "-DVANYX_BUILD_TESTS=OFF"],
    "default": ["-DVANYX_BUILD_TESTS=ON"],
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def say(text):
    print(f"[gcc-check] {text}", flush=True)


def git(*args):
    return subprocess.run(["git", "-C", ROOT, *args], capture_output=True, text=True)


def compiler():
    name = os.environ.get("VANYX_GCC_CHECK_CXX", "g++-12")
    return shutil.which(name) and name


def jobs():
    if os.environ.get("VANYX_JOBS"):
        return max(1, int(os.environ["VANYX_JOBS"]))
    cores = os.cpu_count() or 2
    try:
        available_kb = int(next(l.split()[1] for l in open("/proc/meminfo") if l.startswith("MemAvailable:")))
    except (OSError, StopIteration, ValueError):
        return cores
    # An optimised compile of one file stays within about a gigabyte; a unity batch (--all) within 1.5.
    return max(1, min(cores, available_kb // (1536 * 1024)))


def tracked_files():
    listed = git("ls-files", "--cached", "--others", "--exclude-standard").stdout.split()
    return [f for f in listed if f.startswith(FOLDERS) and os.path.isfile(os.path.join(ROOT, f))]


def changed_since(base):
    """The files changed between BASE and the work tree (committed, staged, not yet committed, new)."""
    committed = git("diff", "--name-only", "--diff-filter=AMR", base, "HEAD")
    if committed.returncode != 0:
        return None
    local = git("diff", "--name-only", "--diff-filter=AMR", "HEAD").stdout.split()
    new = git("ls-files", "--others", "--exclude-standard").stdout.split()
    return set(committed.stdout.split()) | set(local) | set(new)


def includers(files, headers_changed):
    """Every source among FILES that reads one of HEADERS_CHANGED, directly or through other headers."""
    # An include names a path below one of the include folders (src/, tests/, the root) or the includer's
    # own folder: matching the path's tail may take a same-named header elsewhere too, which only checks
    # a file more.
    by_tail = {}
    for f in files:
        if f.endswith(HEADER):
            parts = f.split("/")
            for i in range(len(parts)):
                by_tail.setdefault("/".join(parts[i:]), set()).add(f)
    read_by = {}
    for f in files:
        if not f.endswith(SOURCE + HEADER):
            continue
        try:
            text = open(os.path.join(ROOT, f), errors="replace").read()
        except OSError:
            continue
        for name in INCLUDE.findall(text):
            for header in by_tail.get(os.path.normpath(name), ()):
                read_by.setdefault(header, set()).add(f)
    seen, todo, sources = set(headers_changed), list(headers_changed), set()
    while todo:
        for reader in read_by.get(todo.pop(), ()):
            if reader.endswith(SOURCE):
                sources.add(reader)
            elif reader not in seen:
                seen.add(reader)
                todo.append(reader)
    return sources


def configure(name, cxx, unity):
    folder = os.path.join(CHECK_DIR, name + ("-unity" if unity else ""))
    cc = re.sub(r"g\+\+", "gcc", cxx)
    command = ["cmake", "-S", ROOT, "-B", folder, "-G", "Ninja", f"-DCMAKE_CXX_COMPILER={cxx}",
               f"-DCMAKE_C_COMPILER={cc}", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON",
               f"-DVANYX_UNITY={'ON' if unity else 'OFF'}", "-DVANYX_SANITIZE=OFF", "-DVANYX_TSAN=OFF",
               "-DVANYX_BUILD_BENCH=ON", "-DVANYX_BUILD_EXAMPLES=ON",
               *CONFIGURATIONS[name]]
    if unity:
        # The whole tree is built, warnings as errors: the project's warnings reach the examples too.
        command.append("-DCMAKE_CXX_FLAGS=" + " ".join(WARNINGS))
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        sys.stdout.write(result.stdout[-4000:] + result.stderr[-4000:])
        raise SystemExit(f"[gcc-check] configuring the {name} build failed")
    return folder


def commands(folder):
    with open(os.path.join(folder, "compile_commands.json")) as f:
        entries = json.load(f)
    out = {}
    for entry in entries:
        path = os.path.relpath(os.path.normpath(os.path.join(entry["directory"], entry["file"])), ROOT)
        if path.startswith(".."):
            continue  # a precompiled header's own source
        args = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
        out[path] = (entry["directory"], args)
    return out


def quiet_command(args):
    """The target's command, its output thrown away, with the project's warnings as errors."""
    out, skip = [], False
    for arg in args:
        if skip:
            skip = False
        elif arg == "-o":
            skip = True
        else:
            out.append(arg)
    # The precompiled header is not built here: g++ reads the header's text instead, with the same warnings.
    return out + WARNINGS + ["-o", "/dev/null"]


def check_files(cxx, sources):
    failed, work = [], []
    folders = {name: configure(name, cxx, unity=False) for name in CONFIGURATIONS}
    for name, folder in folders.items():
        known = commands(folder)
        if any(s.startswith("examples/") for s in sources):
            # The examples include the staged host headers (include/vanyxsdk/), a copy the build makes.
            subprocess.run(["cmake", "--build", folder, "--target", "vanyx_build_tree_layout"],
                           capture_output=True, text=True, check=True)
        for source in sorted(sources):
            if source in known:
                directory, args = known[source]
                work.append((name, source, directory, quiet_command(args)))
    unbuilt = sorted(s for s in sources if not any(w[1] == s for w in work))
    say(f"{len(sources)} files to check: {len(work)} compiles in {len(folders)} configurations, "
        f"{jobs()} at a time")

    def run(item):
        name, source, directory, args = item
        return item, subprocess.run(args, cwd=directory, capture_output=True, text=True)

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs()) as pool:
        for (name, source, _, _), result in pool.map(run, work):
            if result.returncode != 0:
                failed.append(f"{source} ({name})")
                sys.stdout.write(result.stderr[-6000:])
    for source in unbuilt:
        say(f"not compiled by either configuration: {source}")
    return failed


def check_all(cxx):
    failed = []
    for name in CONFIGURATIONS:
        folder = configure(name, cxx, unity=True)
        say(f"building the whole {name} configuration ({jobs()} jobs)")
        log = os.path.join(CHECK_DIR, f"{name}-build.log")
        with open(log, "w") as out:
            result = subprocess.run(["cmake", "--build", folder, "-j", str(jobs()), "--", "-k", "0"],
                                    stdout=out, stderr=subprocess.STDOUT)
        if result.returncode != 0:
            text = open(log, errors="replace").read()
            lines = [l for l in text.splitlines() if not re.match(r"^\[\d+/\d+\] ", l)]
            sys.stdout.write("\n".join(lines[-400:]) + "\n")
            failed.append(f"the {name} build (log: {os.path.relpath(log, ROOT)})")
    return failed


def sources_to_check(args):
    """The sources the arguments name (a header names its includers), or those changed since the last pass
    (since the commit before HEAD where this history lacks the pass)."""
    if args:
        chosen = {os.path.relpath(os.path.abspath(a), ROOT) for a in args}
    else:
        base = open(BASE_RECORD).read().split()[0] if os.path.exists(BASE_RECORD) else ""
        chosen = changed_since(base) if base else None
        if chosen is None:
            # A shallow clone lacks the recorded commit: the whole tree would take hours on a small machine, so
            # the last commit's files are checked, as the include check does.
            chosen = changed_since("HEAD^")
            if chosen is None:
                say(f"the last recorded pass ({base[:12] or 'none'}) and HEAD^ are not in this history: nothing checked")
                return set()
            say(f"the last recorded pass ({base[:12] or 'none'}) is not in this history: checking the last commit's files")
        else:
            say(f"checking the files changed since the last recorded pass, {base[:12]}")
    chosen = {f for f in chosen if f.startswith(FOLDERS)}
    return ({f for f in chosen if f.endswith(SOURCE)} |
            includers(tracked_files(), {f for f in chosen if f.endswith(HEADER)}))


def main():
    args = sys.argv[1:]
    record = "--record" in args
    args = [a for a in args if a != "--record"]
    cxx = compiler()
    if not cxx:
        say(f"{os.environ.get('VANYX_GCC_CHECK_CXX', 'g++-12')} is not installed, nothing checked")
        return 0
    if record and args != ["--all"]:
        say("--record goes with --all: only a pass of the whole tree is a base")
        return 2
    sources = None if args == ["--all"] else sources_to_check(args)
    if sources is None:
        failed, what = check_all(cxx), "the whole tree"
    elif sources:
        failed, what = check_files(cxx, sources), f"{len(sources)} files"
    else:
        failed, what = [], "no changed source"
    if failed:
        for f in failed:
            say(f"warns: {f}")
        return 1
    say(f"{what}: quiet with {cxx} -Werror, release and default configurations")
    if record:
        head = git("rev-parse", "HEAD").stdout.strip()
        if git("status", "--porcelain", "--untracked-files=no").stdout.strip():
            say("not recorded: the work tree has uncommitted changes, so HEAD is not what passed")
            return 1
        with open(BASE_RECORD, "w") as f:
            f.write(head + "\n")
        say(f"recorded {head[:12]} in {os.path.relpath(BASE_RECORD, ROOT)}: commit it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
