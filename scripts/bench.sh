#!/usr/bin/env bash
# Runs every benchmark of bench/ from an optimised build without sanitizers and prints, for each, its time
# and the ratio against the baseline it measures in the same run (counters "ratio*" and "x_*"; the baseline's
# own time is the counter next to it, e.g. "evp_ns", "libmosquitto_us"). Each run is kept as JSON in
# bench-results/, and the ratios are compared with the previous run's when there is one.
#
#   scripts/bench.sh [--benchmark_filter=REGEX]
#
# VANYX_BENCH_JOBS sets the build's parallel jobs (4 by default: the build shares the machine).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh
build_dir=${VANYX_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANYX_SANITIZE=OFF -DVANYX_BUILD_TESTS=OFF \
  -DVANYX_BUILD_EXAMPLES=OFF
cmake --build "$build_dir" --target vanyx_bench -j "${VANYX_BENCH_JOBS:-4}"

mkdir -p bench-results
previous=$(ls -1 bench-results/*.json 2>/dev/null | tail -n 1 || true)
current="bench-results/$(date -u +%Y%m%dT%H%M%SZ).json"
"$build_dir/bench/vanyx_bench" --benchmark_counters_tabular=true --benchmark_out="$current" \
  --benchmark_out_format=json "$@"

python3 - "$current" "$previous" <<'PY'
import json, sys

def ratios(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    out = {}
    for run in runs:
        for key, value in run.items():
            if isinstance(value, (int, float)) and (key.startswith("ratio") or key.startswith("x_")):
                out[f"{run['name']} {key}"] = value
    return out

current = ratios(sys.argv[1])
previous = ratios(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2] else {}
print(f"\n{'benchmark ratio':70} {'now':>9} {'before':>9}")
for name, value in current.items():
    before = previous.get(name)
    print(f"{name:70} {value:9.3f} {before:9.3f}" if before is not None else f"{name:70} {value:9.3f} {'-':>9}")
PY
