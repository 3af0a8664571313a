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
