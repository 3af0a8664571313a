#!/usr/bin/env bash
# The test command: installs what the build needs, configures, builds and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh
build_dir=${VANYX_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug "$@"
cmake --build "$build_dir"
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"

# The MQTT decoder's libFuzzer target runs for a bounded time where clang is installed; without clang
# nothing more runs.
if command -v clang++ >/dev/null 2>&1; then
  fuzz_dir=${VANYX_FUZZ_BUILD_DIR:-build-fuzz}
  cmake -S . -B "$fuzz_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVANYX_SANITIZE=OFF -DVANYX_BUILD_FUZZERS=ON -DVANYX_BUILD_TESTS=OFF -DVANYX_BUILD_BENCH=OFF -DVANYX_BUILD_EXAMPLES=OFF
  cmake --build "$fuzz_dir" --target mqtt_decoder_fuzz
  "$fuzz_dir/fuzz/mqtt_decoder_fuzz" -max_total_time="${VANYX_FUZZ_SECONDS:-30}" -max_len=4096
fi
