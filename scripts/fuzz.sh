#!/usr/bin/env bash
# The bounded fuzz run: every libFuzzer target of a fuzz build (-DVANYX_FUZZ=ON, clang) runs for a fixed time
# on its seed corpus (fuzz/make_seeds.py: the suites' test vectors and the plaintexts of the sealing
# modes), keeping what it finds in <build dir>/fuzz-corpus for the next run.
#   scripts/fuzz.sh <fuzz build dir> [seconds per fuzzer, default $VANYX_FUZZ_SECONDS or 120]
# Exits non-zero at the first fuzzer that reports a crash, a leak or a sanitizer finding.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:?usage: scripts/fuzz.sh <fuzz build dir> [seconds]}
seconds=${2:-${VANYX_FUZZ_SECONDS:-120}}
corpus=$build_dir/fuzz-corpus
python3 fuzz/make_seeds.py "$corpus"

shopt -s nullglob
fuzzers=("$build_dir"/fuzz/*_fuzzer)
if [[ ${#fuzzers[@]} -eq 0 ]]; then
  echo "no fuzz targets in $build_dir/fuzz" >&2
  exit 1
fi
for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer")
  echo "== $name (${seconds} s)"
  mkdir -p "$corpus/$name"
  # The checked-in seeds (fuzz/corpus/<fuzzer>, or the folder without the _fuzzer suffix) are read, never
  # written: libFuzzer adds what it finds to the first folder only.
  seeds=()
  for seed_dir in "fuzz/corpus/$name" "fuzz/corpus/${name%_fuzzer}"; do
    if [[ -d $seed_dir ]]; then seeds+=("$seed_dir"); fi
  done
  # One worker per fuzzer; artifacts (crashing inputs) go next to the corpus.
  "$fuzzer" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$build_dir/fuzz-artifacts-$name-" "$corpus/$name" "${seeds[@]}"
done
