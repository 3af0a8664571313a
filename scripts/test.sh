#!/usr/bin/env bash
# The test command: installs what the build needs, configures, builds and runs every test suite, then runs
# the thread-sensitive suites again under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

build_dir=${VANYX_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug "$@"
cmake --build "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"

# ThreadSanitizer pass: only the test executables below are built, and only the listed test suites run.
# Add a suite's GoogleTest name here (and its executable to tsan_targets) to put it under the race checker.
tsan_targets=(foundation_tests)
tsan_suites=(
  DispatchQueueTest ManualClockTest GCDTimerTest BLEGCDTimerTest DelayedCallsTest TimerGroupTest
  DispatchGroupTest OperationQueueTest OnceCompletionTest NotificationCenterTest VanyxSDKNotificationTest
)
if [[ "${VANYX_SKIP_TSAN:-0}" != 1 ]]; then
  tsan_dir=${VANYX_TSAN_BUILD_DIR:-build-tsan}
  cmake -S . -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANYX_TSAN=ON -DVANYX_BUILD_BENCH=OFF \
    -DVANYX_BUILD_EXAMPLES=OFF
  cmake --build "$tsan_dir" --target "${tsan_targets[@]}"
  regex="^($(IFS='|'; echo "${tsan_suites[*]}"))\\."
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    ctest --test-dir "$tsan_dir" --output-on-failure -j "$jobs" -R "$regex"
fi
