#!/usr/bin/env bash
# The test command: installs what the build needs, configures, builds and runs every test suite, then runs
# the thread-sensitive suites again under ThreadSanitizer. It prints one line per step and the phase times
# at the end; each step's full output is in build-logs/test/ and is shown when the step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
step_prefix=test
# shellcheck source=scripts/steps.sh
source scripts/steps.sh

jobs=$(nproc 2>/dev/null || echo 2)

run_step "install packages" ./scripts/deps.sh
run_step "check layers" ./scripts/check_layers_test.sh
run_step "check json reads" ./scripts/check_json_parse.sh
# Every file change under src/ goes through foundation/file_changes.h, which asks for the data directory first.
run_step "check file changes" python3 scripts/check_file_changes.py
# The installed library exports what cmake/vanyxsdk.map lists, which must be what the host-facing headers give.
run_step "check exports" python3 scripts/export_map.py --check
# The release build and a build without options stay quiet with g++ 12: every file changed since the last
# recorded pass of the whole tree compiles alone with -Werror in both (scripts/check_gcc_warnings.py). The
# builds below stop on a warning of clang's in project code (VANYX_WERROR).
run_step "check gcc warnings" python3 scripts/check_gcc_warnings.py

# The test builds link the SDK and the testbed as shared libraries: a dozen test programs then do not each
# carry a copy of the whole sanitized library, which keeps the build within small disks. Sanitizers are off
# by default (an installed package carries none), so the test build asks for them.
# Both passes compile with clang: it builds the ASan+UBSan pass in half gcc's CPU time (measured on the
# whole tree, both unoptimised: 800 s against 1,650 s) and the tests run no slower; the ThreadSanitizer pass,
# unoptimised, in 170 s on two cores against 408 s for gcc at -Og, and its suites ran faster too (69 s
# against 83 s). gcc compiled the ThreadSanitizer pass until the build outgrew two cores; a host build with
# gcc still compiles the host-facing headers (the installed-package test). VANYX_CC/VANYX_CXX and
# VANYX_TSAN_CC/VANYX_TSAN_CXX choose other compilers (a build folder configured with another compiler is
# configured afresh).
build_dir=${VANYX_BUILD_DIR:-build}
run_step "configure" cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBUILD_SHARED_LIBS=ON \
  -DVANYX_SANITIZE=ON -DVANYX_WERROR=ON -DCMAKE_C_COMPILER="${VANYX_CC:-clang-19}" -DCMAKE_CXX_COMPILER="${VANYX_CXX:-clang++-19}" "$@"
# ThreadSanitizer pass: only the suites listed in tests/race_suites.txt run, and the build compiles only the
# test files that define them (one program, race_tests). Add a suite's GoogleTest name there to put it under
# the race checker. Its build runs beside the ASan+UBSan build and its tests at the lowest priority, taking
# the CPU they leave idle (the build's serial steps, the tests' waits on their peers), and ends before the
# race suites start: measured on two cores, 1,950 s in all against 2,119 s with the build ended before the
# tests. The suites that failed under that load read their peers before the peers had answered; they wait
# for them now.
# The race build is also the static one: its library is the archive a default configuration (no options)
# installs, so the installed-package test runs there against the static package (pkg-config --static, the
# CMake package's private libraries) at the cost of a link, where a build of its own would compile the
# library a third time.
tsan_suites=()
while read -r suite; do
  [[ -n $suite && $suite != \#* ]] && tsan_suites+=("$suite")
done < tests/race_suites.txt
run_tsan=0
[[ "${VANYX_SKIP_TSAN:-0}" != 1 ]] && run_tsan=1
# Compile jobs per build (VANYX_JOBS, or what the cores and the memory allow); the race build runs beside the
# main build, so the two hold twice as many.
build_jobs=$(steps_build_jobs $((run_tsan + 1)))
trap 'stop_background_step' EXIT
if ((run_tsan)); then
  tsan_dir=${VANYX_TSAN_BUILD_DIR:-build-tsan}
  run_step "configure (TSan)" cmake -S . -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANYX_TSAN=ON -DVANYX_WERROR=ON \
    -DCMAKE_C_COMPILER="${VANYX_TSAN_CC:-clang-19}" -DCMAKE_CXX_COMPILER="${VANYX_TSAN_CXX:-clang++-19}" \
    -DBUILD_SHARED_LIBS=OFF -DVANYX_BUILD_BENCH=OFF -DVANYX_BUILD_EXAMPLES=ON
  # The race program, and what the package test installs and runs against (the tool, the demo world).
  start_background_step "build (TSan)" cmake --build "$tsan_dir" -j "$build_jobs" \
    --target race_tests vanyxsdk vanyx-credential-image vanyx-demo-world
fi

run_build_step "build" cmake --build "$build_dir" -j "$build_jobs"
# The build compiles the SDK, the testbed and the tests in unity batches, where a file that lacks an include
# still compiles when an earlier file of its batch had it. Each source file and header changed since the fork
# from main (on main: since the commit before) is compiled alone, syntax only, with its target's flags and
# precompiled header: a few seconds a file, where the library alone built without batches took 1,690 s of
# compile jobs (measured with -DVANYX_UNITY=OFF, some 14 minutes of two cores, the tests not counted).
# `scripts/check_includes.py <build dir> --all` checks every file, for a periodic run.
# The benchmarks are not built in a sanitized build (bench/CMakeLists.txt); a changed benchmark file compiles
# alone here with their precompiled header, which is all of them this build makes.
run_step "benchmark header" cmake --build "$build_dir" -j "$build_jobs" --target bench/CMakeFiles/vanyx_bench.dir/cmake_pch.hxx.pch
run_step "check includes" python3 scripts/check_includes.py "$build_dir"
# Leaks fail the run: each test program runs LeakSanitizer's check itself after its tests (it leaves with
# quick_exit, which skips the check at exit, and with it the exit-time deadlock once seen here).
# A suite that fails is run again, up to three runs in all, before the run counts it as failed; the run names
# every suite that needed a retry (scripts/steps.sh), so a flaky test is seen, not absorbed.
# Two suites per core: a suite spends much of its time waiting on its peers (broker, test cloud, simulated
# devices), and on two cores one per core left a third of the CPU idle (measured: 736 s against 610 s).
ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}" steps_gtest_reports="$build_dir/tests/gtest-reports" \
  run_tests "tests (ASan+UBSan)" ctest --test-dir "$build_dir" --output-on-failure -j "$((jobs * 2))" \
  -E '^FuzzReplay[.]'
# Each fuzz target, built into a program of its own with the test build (fuzz/replay/CMakeLists.txt), is fed
# its seeds once, as `-runs=0` would: a crash, a sanitizer report or a leak fails the step. One program per
# core: they wait on nothing.
ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}" \
  run_tests "fuzz replay" ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" -R '^FuzzReplay[.]'
if ((run_tsan)); then finish_background_step; fi

if ((run_tsan)); then
  # Two suites per core here too: nothing else runs now, and the suites wait on their peers (on two cores,
  # 83 s against 147 s with one per core).
  # A value-parameterized suite's entry carries its instantiation's prefix ("BlueZ/BleConformanceTest").
  regex="^([A-Za-z0-9_]+/)?($(IFS='|'; echo "${tsan_suites[*]}"))\$|^example[.]InstalledPackageBuildsTheExample\$"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan_suppressions.txt ${TSAN_OPTIONS:-}" \
    steps_gtest_reports="$tsan_dir/tests/gtest-reports" run_tests "tests (TSan)" ctest --test-dir "$tsan_dir" --output-on-failure -j "$((jobs * 2))" -R "$regex"
fi

# Every libFuzzer target (fuzz/*_fuzzer.cpp: frame and packet decoders) is built and replays its seeds in the
# test run above (the FuzzReplay.* entries, fuzz/replay/CMakeLists.txt). With VANYX_RUN_FUZZ=1 they also run
# for a bounded time each, in a fuzz build of their own, where clang with its libFuzzer runtime is installed:
# clang-19 and libclang-rt-19-dev, which the test build installs anyway (VANYX_FUZZ_CC/VANYX_FUZZ_CXX choose
# others).
fuzz_cc=${VANYX_FUZZ_CC:-clang-19}
fuzz_cxx=${VANYX_FUZZ_CXX:-clang++-19}
fuzz_probe=$(mktemp -d)
trap 'stop_background_step; rm -rf "$fuzz_probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' > "$fuzz_probe/p.cpp"
if [[ "${VANYX_RUN_FUZZ:-0}" == 1 ]] && command -v "$fuzz_cxx" >/dev/null 2>&1 &&
   "$fuzz_cxx" -fsanitize=fuzzer "$fuzz_probe/p.cpp" -o "$fuzz_probe/p" >/dev/null 2>&1; then
  fuzz_dir=${VANYX_FUZZ_BUILD_DIR:-build-fuzz}
  run_step "configure (fuzz)" cmake -S . -B "$fuzz_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER="$fuzz_cc" \
    -DCMAKE_CXX_COMPILER="$fuzz_cxx" -DVANYX_FUZZ=ON -DVANYX_BUILD_TESTS=OFF -DVANYX_BUILD_BENCH=OFF \
    -DVANYX_BUILD_EXAMPLES=OFF
  run_step "build (fuzz)" cmake --build "$fuzz_dir" -j "$build_jobs"
  run_step "fuzz" ./scripts/fuzz.sh "$fuzz_dir" "${VANYX_FUZZ_SECONDS:-360}"
else
  echo "[test] fuzz targets replayed their seeds only (set VANYX_RUN_FUZZ=1 for the bounded fuzz run)"
fi

print_phase_times
print_tests_total
