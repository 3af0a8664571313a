#!/usr/bin/env bash
# Measures what CI pays for the committed tree: clones HEAD into a scratch folder, runs .ci/run there pinned
# to a number of cores (2 by default, as a small CI machine has), and prints the phase times, the ten
# slowest compile steps (from ninja's log) and the ten slowest tests.
#
#   scripts/ci-time.sh            # 2 cores
#   VANYX_CI_CORES=0-3 scripts/ci-time.sh
set -euo pipefail
cd "$(dirname "$0")/.."

cores=${VANYX_CI_CORES:-0,1}
scratch=$(mktemp -d)
# The steps' logs outlive the scratch clone: a suite that passed only on a retry is read there afterwards.
kept_logs=$(mktemp -d -t vanyx-ci-time-logs-XXXXXX)
# The builds' ninja logs too, for the compile steps' times.
keep_logs() {
  cp -r "$scratch"/tree/build-logs/. "$kept_logs"/ 2>/dev/null || true
  # head ends its pipe early: the listings below are read with pipefail off.
set +o pipefail
for dir in build build-tsan; do
    cp "$scratch/tree/$dir/.ninja_log" "$kept_logs/ninja-log-$dir.txt" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap keep_logs EXIT
git clone -q . "$scratch/tree"
echo "[ci-time] running .ci/run on a clean clone of $(git rev-parse --short HEAD), cores $cores"
start=$SECONDS
status=0
(cd "$scratch/tree" && CI=true taskset -c "$cores" bash .ci/run > "$scratch/run.log" 2>&1) || status=$?
echo "[ci-time] wall time: $((SECONDS - start))s (exit $status)"
grep -E '^\[test\]   |passed only on a retry|all test runs' "$scratch/run.log" || tail -n 40 "$scratch/run.log"

# head ends its pipe early: the listings below are read with pipefail off.
set +o pipefail
for dir in build build-tsan; do
  log="$scratch/tree/$dir/.ninja_log"
  [[ -f $log ]] || continue
  echo "[ci-time] slowest compile steps in $dir:"
  awk -F'\t' 'NR > 1 { printf "%8.1fs  %s\n", ($2 - $1) / 1000, $4 }' "$log" | sort -rn | head -n 10
done
echo "[ci-time] slowest tests:"
grep -h -E 'Test +#[0-9]+: .* sec' "$scratch"/tree/build-logs/test/tests*.log 2>/dev/null |
  sed -E 's/.*Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec/\2s  \1/' | sort -rn | head -n 10
echo "[ci-time] the steps' logs are kept in $kept_logs"
exit "$status"
