#!/usr/bin/env bash
# Checks that a build step of the test and main commands shows the build's progress while it runs: plain
# lines in a log or pipe, each as its step ends, one line rewritten in place on a terminal, and the build's
# own status at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A build of 40 steps, as ninja prints it, that ends with STATUS.
cat > "$scratch/fake_build.sh" <<'EOF'
for i in $(seq 1 40); do echo "[$i/40] Building CXX object src/CMakeFiles/vanyxsdk.dir/Unity/unity_${i}_cxx.cxx.o"; done
exit "$1"
EOF
cat > "$scratch/steps.sh" <<EOF
set -euo pipefail
step_prefix=demo
step_log_dir="$scratch/logs"
source "$PWD/scripts/steps.sh"
run_build_step "build" bash "$scratch/fake_build.sh" "\$1"
EOF

failed=0
fail() { echo "steps progress test: $1"; failed=1; }

out=$(bash "$scratch/steps.sh" 0)
lines=$(grep -c '^\[demo\]   [0-9]*/40 steps' <<< "$out" || true)
[[ $lines == 20 ]] || fail "a log got $lines progress lines, not one per twentieth (20):"$'\n'"$out"
grep -q '^\[demo\]   20/40 steps (50%), now src/Unity/unity_20_cxx$' <<< "$out" || fail "no line names the step count and the batch"
grep -q '^\[demo\] build \.\.\. done' <<< "$out" || fail "the step's closing line is missing"
[[ $(grep -c 'Building CXX' "$scratch/logs/build.log") == 40 ]] || fail "the log does not hold the build's whole output"

status=0
out=$(bash "$scratch/steps.sh" 3) || status=$?
[[ $status == 3 ]] || fail "a failed build ended the step with status $status, not the build's own 3"
grep -q 'FAILED (exit 3' <<< "$out" || fail "a failed build is not reported as failed"

# A slow build through a pipe: each step waits until its progress line has reached the reader, so a filter
# that holds lines back (mawk reading a pipe in blocks) makes the build time out instead of printing late.
mkfifo "$scratch/seen"
cat > "$scratch/slow_build.sh" <<EOF
exec 3<>"$scratch/seen"
for i in \$(seq 1 20); do
  echo "[\$i/20] Building CXX object src/CMakeFiles/vanyxsdk.dir/Unity/unity_\${i}_cxx.cxx.o"
  read -r -t 20 -u 3 _ || { echo "step \$i: its progress line never reached the reader" >&2; exit 7; }
done
EOF
cat > "$scratch/slow_steps.sh" <<EOF
set -euo pipefail
step_prefix=demo
step_log_dir="$scratch/slow-logs"
source "$PWD/scripts/steps.sh"
run_build_step "build" bash "$scratch/slow_build.sh"
EOF
exec 4< <(bash "$scratch/slow_steps.sh")
# Held open for reading too, so a write never waits for a build that already gave up.
exec 5<>"$scratch/seen"
heard=0 closed=0
while IFS= read -r -u 4 line; do
  if [[ $line =~ ^\[demo\]\ \ \ [0-9]+/20\ steps ]]; then
    heard=$((heard + 1))
    echo >&5
  fi
  [[ $line == '[demo] build ... done'* ]] && closed=1
done
exec 4<&- 5>&-
((heard == 20 && closed)) ||
  fail "a slow build through a pipe showed $heard of its 20 steps while it ran (closed: $closed)"

if command -v script >/dev/null 2>&1; then
  tty_out=$(script -qec "bash $scratch/steps.sh 0" /dev/null | tr -d '\r')
  grep -q $'\033\\[K\\[demo\\]   40/40 src/Unity/unity_40_cxx' <<< "$tty_out" ||
    fail "a terminal does not get the line rewritten in place"
  if grep -q 'steps (' <<< "$tty_out"; then fail "a terminal got the log's plain lines"; fi
fi

((failed)) && exit 1
echo "steps progress test: a build step shows its progress in a log and on a terminal"
