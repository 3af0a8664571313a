#!/usr/bin/env bash
# Ctrl-C during `scripts/demo.sh --host`: a terminal sends SIGINT to the whole foreground job, the script and
# its host alike. The host ends; the script still stops the world, shows what its devices saw and ends with
# 130. The host here waits for nothing but the interrupt.
#   scripts/demo_host_interrupt_test.sh BUILD_DIR   (a build that holds the demo world)
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=$1
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# A process group of its own with Ctrl-C's default action, as a terminal's foreground job has (a job started
# in the background of a script would ignore SIGINT from the start, and so would everything it runs).
python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setpgid(0, 0)
os.execvp(sys.argv[1], sys.argv[1:])' scripts/demo.sh --build-dir "$build_dir" --no-build --host tail -- -f /dev/null \
  > "$out" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  grep -q '^\[demo\] running tail' "$out" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^\[demo\] running tail' "$out"; then
  cat "$out"; echo "the demo never started its host"; kill -TERM -- "-$pid" 2>/dev/null; exit 1
fi
kill -INT -- "-$pid"
status=0
wait "$pid" || status=$?
cat "$out"
[[ $status == 130 ]] || { echo "the interrupted demo ended with $status, not 130"; exit 1; }
grep -q '^\[demo\] what the devices of the demo world saw:' "$out" || {
  echo "the interrupted demo did not show what the world's devices saw"; exit 1
}
echo "the interrupted demo showed what the world's devices saw and ended with 130"
