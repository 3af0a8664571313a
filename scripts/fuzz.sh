#!/usr/bin/env bash
# The bounded fuzz run: every libFuzzer target of a fuzz build (-DVANYX_FUZZ=ON, clang) runs for a fixed time
# on its seed corpus (fuzz/make_seeds.py: the suites' test vectors and the plaintexts of the sealing
# modes), keeping what it finds in <build dir>/fuzz-corpus for the next run. Two fuzzers run at a time, one
# per core of a small machine (VANYX_FUZZ_JOBS).
#   scripts/fuzz.sh <fuzz build dir> [seconds per fuzzer, default $VANYX_FUZZ_SECONDS or 360]
# 360 s: measured on one core per fuzzer, every target had found 99% of the edges a 450 s run finds by then
# (most far sooner); later edges come a few per hundred seconds.
# Exits non-zero when a fuzzer reports a crash, a leak or a sanitizer finding (its log is shown).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:?usage: scripts/fuzz.sh <fuzz build dir> [seconds]}
seconds=${2:-${VANYX_FUZZ_SECONDS:-360}}
parallel=${VANYX_FUZZ_JOBS:-2}
corpus=$build_dir/fuzz-corpus
logs=$build_dir/fuzz-logs
python3 fuzz/make_seeds.py "$corpus"
mkdir -p "$logs"

shopt -s nullglob
fuzzers=("$build_dir"/fuzz/*_fuzzer)
if [[ ${#fuzzers[@]} -eq 0 ]]; then
  echo "no fuzz targets in $build_dir/fuzz" >&2
  exit 1
fi

run_one() {
  local fuzzer=$1 name seeds=()
  name=$(basename "$fuzzer")
  mkdir -p "$corpus/$name"
  # The checked-in seeds (fuzz/corpus/<fuzzer>, or the folder without the _fuzzer suffix) are read, never
  # written: libFuzzer adds what it finds to the first folder only.
  for seed_dir in "fuzz/corpus/$name" "fuzz/corpus/${name%_fuzzer}"; do
    if [[ -d $seed_dir ]]; then seeds+=("$seed_dir"); fi
  done
  # Inputs up to 4 KB, unless fuzz/<name>.options names another -max_len (the JSON readers take more than
  # 64 KB, so that nesting far past the depth limit fits).
  local max_len=4096
  if [[ -f fuzz/$name.options ]]; then
    max_len=$(sed -n 's/^-max_len=\([0-9]*\)$/\1/p' "fuzz/$name.options" | tail -n1)
    max_len=${max_len:-4096}
  fi
  # Artifacts (crashing inputs) go next to the corpus.
  if "$fuzzer" -max_total_time="$seconds" -max_len="$max_len" -print_final_stats=1 \
    -artifact_prefix="$build_dir/fuzz-artifacts-$name-" "$corpus/$name" "${seeds[@]}" > "$logs/$name.log" 2>&1; then
    echo "== $name: $(grep -m1 -o 'cov: [0-9]*' "$logs/$name.log" | tail -n1) at start, $(grep -o 'cov: [0-9]*' "$logs/$name.log" | tail -n1) after ${seconds} s"
  else
    echo "== $name: FAILED (log: $logs/$name.log)"
    tail -n 40 "$logs/$name.log"
    return 1
  fi
}

pids=()
for fuzzer in "${fuzzers[@]}"; do
  while (($(jobs -rp | wc -l) >= parallel)); do sleep 1; done
  run_one "$fuzzer" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit "$status"
